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

#include "buffer.h"
#include "codec.h"
#include "psp.h"
#include "row.h"
#include "schema.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

PSP_MEMTAG g_tag = nullptr;
SCH_INFO g_sch = nullptr;
SCH_TBL_INFO g_tbl = nullptr;
_SCH_KEY_INFO g_avlKeys[3];
_SCH_REF_INFO g_refs[2];

uint64_t tagUse() {
    PSP_TAG_MEM_INFO m{};
    check(psp_getTagMemInfo(g_tag, &m) == sOKAY);
    return m.used.current;
}

KIV_DRAWER newDrawer(KIV_DRAWER_TYPE type, KIV_TBL_INDEX tbl, KIV_INDEX src) {
    const KIV_DRAWER d = g_sch->next_drawer;
    check(sch_set_max_drawer(g_sch, d + 1) == sOKAY && sch_set_next_drawer(g_sch, d + 1) == sOKAY);
    SCH_DRAWER_INFO di = nullptr;
    check(sch_drawer_create(g_sch, d, &di) == sOKAY);
    check(sch_drawer_set_type(di, type) == sOKAY);
    check(sch_drawer_set_source_table(di, tbl) == sOKAY);
    check(sch_drawer_set_source_item(di, src) == sOKAY);
    return d;
}

void buildSchema() {
    check(sch_create(&g_sch) == sOKAY);
    check(sch_set_max_table(g_sch, 2) == sOKAY && sch_set_next_table(g_sch, 2) == sOKAY);
    check(sch_tbl_create(g_sch, 1, &g_tbl) == sOKAY);
    check(sch_tbl_set_name(g_tbl, "t") == sOKAY);
    check(sch_tbl_set_drawer(g_tbl, newDrawer(KIV_DRAWER_TABLE, 1, 1)) == sOKAY);
    const struct {
        const char *name;
        KIV_TYPE type;
        uint32_t len;
        bool notNull;
    } cols[] = {{"a", KIV_INT32, 0, true},    {"s", KIV_VARCHAR, 10, false}, {"gone", KIV_INT64, 0, false},
                {"lob", KIV_BLOB, 0, false},  {"id", KIV_ROWID, 0, true},    {"ref", KIV_INT16, 0, false},
                {"d", KIV_DOUBLE, 0, false}};
    const auto n = static_cast<KIV_COL_INDEX>(sizeof cols / sizeof cols[0]);
    check(sch_tbl_set_max_cols(g_tbl, n) == sOKAY);
    for (KIV_COL_INDEX i = 0; i < n; ++i) {
        SCH_COL_INFO c = nullptr;
        check(sch_col_create(g_tbl, i, &c) == sOKAY);
        check(sch_col_set_name(c, cols[i].name) == sOKAY);
        check(sch_type_set_data_type(&c->type, cols[i].type, KIV_TRUE) == sOKAY);
        if (cols[i].len != 0) check(sch_type_set_length(&c->type, cols[i].len) == sOKAY);
        if (cols[i].notNull) check(sch_col_set_not_null(c, nullptr) == sOKAY);
        if ((cols[i].type & 0x1000) != 0) check(sch_col_set_blob_drawer(c, newDrawer(KIV_DRAWER_BLOB, 1, i)) == sOKAY);
    }
    g_tbl->cols[5]->usage |= SCH_COL_USAGE_REF;
    check(sch_tbl_set_num_cols(g_tbl, n) == sOKAY);
    check(sch_tbl_set_next_col(g_tbl, n) == sOKAY);
    check(sch_tbl_finalize(g_tbl, KIV_TRUE) == sOKAY);
    // Drop column "gone": stored rows may still hold its value.
    g_tbl->cols[2]->name = nullptr;
    check(sch_tbl_set_num_cols(g_tbl, static_cast<KIV_COL_INDEX>(n - 1)) == sOKAY);
    check(sch_tbl_set_max_avls(g_tbl, 3) == sOKAY);
    g_tbl->avls[0] = &g_avlKeys[0];
    g_tbl->avls[2] = &g_avlKeys[2];
    g_tbl->next_avl = 3;
    g_tbl->num_avls = 2;
    check(sch_tbl_set_next_ref(g_tbl, 2) == sOKAY);
    g_tbl->refs[0] = &g_refs[0];
    g_tbl->refs[1] = &g_refs[1];
    g_tbl->num_refs = 2;
    check(sch_tbl_finalize(g_tbl, KIV_TRUE) == sOKAY);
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
        buildSchema();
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
