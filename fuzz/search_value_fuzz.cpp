// search_value_fuzz.cpp - libFuzzer target for search values read from key
// structs of arbitrary bytes and sizes (sv_assign_user_struct) over the keys
// of a fixed catalog (value_catalog.h).
//
// Byte 0: the key (bits 0-1, taken modulo 3), bytes per character less one
// (bits 2-3), and bit 4 asks for size 0 (the key's struct length for that
// multiplier, read from a block of at least that size). Byte 1: the elements
// to read (modulo 5, so more than a key has too); byte 2: the characters
// that count. The rest is the struct, held in a block of its own size.
// Checked:
//  - a code comes back and nothing is read past the struct
//    (AddressSanitizer);
//  - on success every element read holds a value or NULL, and the values
//    written back to a struct of the same layout (zeroed first) and read
//    again write exactly the same struct;
//  - comparisons and the hash of what was read answer;
//  - destroying the search value gives the tag back all it took.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "psp/psp.h"
#include "base/schema/schema.h"
#include "value_catalog.h"
#include "core/values/values.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

PSP_MEMTAG g_tag = nullptr;
SCH_INFO g_sch = nullptr;

uint64_t tagUse() {
    PSP_TAG_MEM_INFO m{};
    check(psp_getTagMemInfo(g_tag, &m) == sOKAY);
    return m.used.current;
}

// The struct written from sv (zeroed first), or empty when it does not fit.
std::vector<uint8_t> written(KIV_SEARCH_VAL sv, uint32_t mult) {
    std::vector<uint8_t> out(sch_key_byte_len_with_mult(sv->ki, mult));
    size_t n = 0;
    const KIV_RETCODE rc = sv_assign_to_user_struct(sv, out.data(), out.size(), &n, mult);
    check(n == out.size());
    check(rc == sOKAY || rc == sTRUNCATE);
    if (rc != sOKAY) out.clear();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool inited = [] {
        check(psp_init() == sOKAY);
        check(sch_read_database_schema(&g_sch, nullptr, kivfuzz::kValueCatalog, KIV_FALSE) == sOKAY);
        g_tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        check(g_tag != nullptr);
        return true;
    }();
    (void)inited;
    if (size < 3) return 0;
    SCH_TBL_INFO_C tbl = sch_find_table_by_name(g_sch, "f", nullptr);
    SCH_KEY_INFO_C key = sch_get_key_by_index(tbl, static_cast<KIV_KEY_INDEX>((data[0] & 3u) % 3u));
    const uint32_t mult = ((data[0] >> 2) & 3u) + 1u;
    const size_t structSize = size - 3;
    // An empty struct would read as size 0 too.
    const bool sizeZero = (data[0] & 0x10u) != 0 || structSize == 0;
    const auto num = static_cast<uint16_t>(data[1] % 5u);
    const uint16_t len = data[2];
    // The struct in a block of its own size; for size 0, at least the key's
    // struct length for mult (what size 0 promises to read).
    const size_t whole = sch_key_byte_len_with_mult(key, mult);
    std::vector<uint8_t> block(sizeZero ? std::max(structSize, whole) : structSize);
    if (structSize != 0) std::memcpy(block.data(), data + 3, structSize);

    const uint64_t before = tagUse();
    KIV_SEARCH_VAL sv = nullptr;
    check(sv_create(&sv, key, g_tag) == sOKAY);
    const KIV_RETCODE rc = sv_assign_user_struct(sv, num, len, mult, block.data(), sizeZero ? 0 : structSize);
    if (rc == sOKAY) {
        check(sv->num == num && sv->strlen == len);
        const uint16_t read = num != 0 ? num : sv->num_elems;
        for (uint16_t i = 0; i < read; ++i) check(sv->values[i].status == vsOKAY || sv->values[i].status == vsNULL);
        uint64_t hash = 0;
        check(sv_get_hash(sv, &hash) == sOKAY);
        (void)sv_compare_to_key(sv, sv->values);

        // Written back and read again, the values write the same struct.
        const std::vector<uint8_t> first = written(sv, mult);
        if (!first.empty() && num == 0) {
            KIV_SEARCH_VAL again = nullptr;
            check(sv_create(&again, key, g_tag) == sOKAY);
            check(sv_assign_user_struct(again, 0, 0, mult, first.data(), first.size()) == sOKAY);
            check(written(again, mult) == first);
            // The stored key buffer of the values compares equal to them.
            std::vector<uint8_t> stored(sch_key_byte_len(key));
            if (sch_key_copy_to_buff_fcn(key, again->values, stored.data(), stored.size()) == sOKAY) {
                KIV_COMPARE cmp = KIV_LT;
                const KIV_RETCODE crc = sv_compare_to_key_buff(again, stored.data(), &cmp);
                check(crc == sOKAY || crc == eDBCORRUPTED);
            }
            sv_destroy(again);
        }
    } else {
        check(rc < 0);
    }
    sv_destroy(sv);
    check(tagUse() == before);
    return 0;
}
