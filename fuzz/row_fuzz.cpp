// row_fuzz.cpp - libFuzzer target for the row decoders, compact and
// expanded.
//
// Byte 0 picks the decoder, the rest is the stored item, held in a block of
// its own size. The table has a dropped column, a large object, a row-id
// column, a referencing column, AVL keys with a dropped index between them
// and two references. Checked:
//  - nothing is read past the item or written past the row buffer
//    (AddressSanitizer sees both);
//  - a failed decode keeps no memory in the tag;
//  - a decoded compact row encodes to bytes that decode and encode to the
//    same bytes again, also after a trip through the COMPACT form;
//  - a decoded expanded row encodes back to the bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "psp/psp.h"
#include "base/stored/row.h"
#include "base/schema/schema.h"
#include "stored_schemas.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

PSP_MEMTAG g_tag = nullptr;
SCH_TBL_INFO g_tbl = nullptr;

uint64_t tagUse() {
    PSP_TAG_MEM_INFO m{};
    check(psp_getTagMemInfo(g_tag, &m) == sOKAY);
    return m.used.current;
}

std::vector<uint8_t> encode(KIV_ROW *row, bool expanded) {
    KIV_BUFFER out;
    b_buffInit(&out, g_tag);
    B_ENCODER enc = nullptr;
    check(b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &out, g_tag, &enc) == sOKAY);
    check((expanded ? row_pack_expanded(row, enc) : row_pack_compact(row, enc)) == sOKAY);
    std::vector<uint8_t> bytes(out.data.u8, out.data.u8 + out.len);
    b_encoderDestroy(enc);
    b_buffTerm(&out);
    return bytes;
}

KIV_RETCODE decode(KIV_ROW *row, const uint8_t *data, size_t n, bool expanded) {
    KIV_BUFFER in;
    b_buffInit(&in, g_tag);
    b_buffSetStatic(&in, data, n);
    B_DECODER dec = nullptr;
    check(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &in, g_tag, &dec) == sOKAY);
    const KIV_RETCODE rc = expanded ? row_unpack_expanded(row, dec, 5, g_tbl, g_tag, nullptr, nullptr)
                                    : row_unpack_compact(row, dec, 5, g_tbl, g_tag, nullptr, nullptr);
    b_decoderDestroy(dec);
    return rc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    static bool inited = [] {
        check(psp_init() == sOKAY);
        g_tag = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
        g_tbl = kivfuzz::rowSchema().tbl;
        return g_tag != nullptr;
    }();
    check(inited);
    if (size < 1) return 0;
    const bool expanded = (input[0] & 1) != 0;
    const size_t n = size - 1;
    auto *data = static_cast<uint8_t *>(malloc(n ? n : 1));
    if (n) memcpy(data, input + 1, n);
    const uint64_t before = tagUse();
    KIV_ROW row;
    if (decode(&row, data, n, expanded) != sOKAY) {
        check(row.row_data == nullptr);
        check(tagUse() == before);
        free(data);
        return 0;
    }
    const std::vector<uint8_t> first = encode(&row, expanded);
    if (expanded) {
        check(first.size() <= n && memcmp(first.data(), data, first.size()) == 0);
    } else {
        KIV_ROW again;
        check(decode(&again, first.data(), first.size(), false) == sOKAY);
        check(encode(&again, false) == first);
        check(row_convert(&again, KIV_ROW_FORMAT_COMPACT) == sOKAY);
        check(encode(&again, false) == first);
        check(row_convert(&again, KIV_ROW_FORMAT_BUFFER) == sOKAY);
        check(encode(&again, false) == first);
        row_free(&again);
    }
    row_free(&row);
    check(tagUse() == before);
    free(data);
    return 0;
}
