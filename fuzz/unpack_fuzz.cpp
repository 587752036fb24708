// unpack_fuzz.cpp - libFuzzer target for the unpack operations of every
// storage type: stored column values read from arbitrary bytes.
//
// Byte 0 picks the column type (every storage type, scalar and array kinds),
// the rest is the stored data, held in an exact-sized block. Both forms run:
// unpack into a value and unpack into a field of exactly the column's byte
// length. Checked:
//  - nothing is read past the data or written past the field
//    (AddressSanitizer sees both);
//  - the has-value byte is set exactly when the field was decoded;
//  - a value that decoded packs again and reads back the same, and its
//    blocks go back to the tag when it is freed; a failed unpack keeps no
//    block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "buffer.h"
#include "codec.h"
#include "psp.h"
#include "schema.h"
#include "typeinfo.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

PSP_MEMTAG g_tag = nullptr;

struct Col {
    KIV_TYPE type;
    uint16_t elems;
    uint16_t byteLen;
    uint16_t len;  // declared length, or decimal precision
};

const Col kCols[] = {
    {KIV_BOOL, 0, 4, 0},        {KIV_BOOL, 3, 12, 0},       {KIV_INT8, 0, 1, 0},       {KIV_INT8, 4, 4, 0},
    {KIV_UINT8, 0, 1, 0},       {KIV_UINT8, 2, 2, 0},       {KIV_INT16, 0, 2, 0},      {KIV_INT16, 3, 6, 0},
    {KIV_UINT16, 0, 2, 0},      {KIV_UINT16, 2, 4, 0},      {KIV_INT32, 0, 4, 0},      {KIV_INT32, 3, 12, 0},
    {KIV_UINT32, 0, 4, 0},      {KIV_UINT32, 2, 8, 0},      {KIV_INT64, 0, 8, 0},      {KIV_INT64, 2, 16, 0},
    {KIV_UINT64, 0, 8, 0},      {KIV_UINT64, 2, 16, 0},     {KIV_ROWID, 0, 8, 0},      {KIV_FLOAT, 0, 4, 0},
    {KIV_FLOAT, 2, 8, 0},       {KIV_DOUBLE, 0, 8, 0},      {KIV_DOUBLE, 2, 16, 0},    {KIV_DATE, 0, 4, 0},
    {KIV_TIME, 0, 4, 0},        {KIV_TIMETZ, 0, 8, 0},      {KIV_TIMESTAMP, 0, 8, 0},  {KIV_TIMESTAMPTZ, 0, 12, 0},
    {KIV_UUID, 0, 16, 0},       {KIV_BCD, 0, 37, 10},       {KIV_BCD, 0, 37, 31},      {KIV_CHAR, 0, 9, 2},
    {KIV_VARCHAR, 0, 13, 3},    {KIV_WCHAR, 0, 5, 1},       {KIV_BINARY, 0, 4, 4},     {KIV_VARBINARY, 0, 8, 6},
};

uint64_t tagUse() {
    PSP_TAG_MEM_INFO m{};
    check(psp_getTagMemInfo(g_tag, &m) == sOKAY);
    return m.used.current;
}

struct Reader {
    KIV_BUFFER buf;
    B_DECODER dec = nullptr;
    Reader(const uint8_t *data, size_t size) {
        b_buffInit(&buf, g_tag);
        b_buffSetStatic(&buf, data, size);
        check(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &buf, g_tag, &dec) == sOKAY);
    }
    ~Reader() { b_decoderDestroy(dec); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    static bool inited = [] {
        check(psp_init() == sOKAY);
        g_tag = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
        return g_tag != nullptr;
    }();
    check(inited);
    if (size < 1) return 0;
    const Col &c = kCols[input[0] % (sizeof kCols / sizeof kCols[0])];
    struct _SCH_TYPE_INFO ti;
    memset(&ti, 0, sizeof ti);
    ti.type = c.type;
    ti.elems = c.elems;
    ti.byte_len = c.byteLen;
    ti.type_info = b_typeGetInfo(c.type);
    if (c.type == KIV_BCD) {
        ti.x.dec.prec = static_cast<uint8_t>(c.len);
        ti.x.dec.scale = 2;
    } else {
        ti.x.bin.len = c.len;
    }
    const KIV_TYPE_INFO *ops = ti.type_info;

    // the data in a block of its own size
    size_t n = size - 1;
    auto *data = static_cast<uint8_t *>(malloc(n ? n : 1));
    if (n) memcpy(data, input + 1, n);

    // into a field of exactly the column's byte length
    {
        Reader r(data, n);
        auto *field = static_cast<uint8_t *>(malloc(c.byteLen));
        KIV_HAS_VALUE_T has = 0;
        KIV_RETCODE rc = ops->unpack_to_buff_fcn(&ti, field, &has, r.dec);
        check((rc == sOKAY) == (has == 1));
        free(field);
    }

    // into a value
    {
        Reader r(data, n);
        uint64_t before = tagUse();
        KIV_VALUE v;
        memset(&v, 0, sizeof v);
        KIV_RETCODE rc = ops->unpack_fcn(&ti, &v, g_tag, r.dec);
        if (rc != sOKAY) {
            check(tagUse() == before);
        } else {
            check(v.status == vsOKAY && v.type == c.type && v.elts == c.elems);
            // packs again and reads back as an equal value
            KIV_BUFFER out;
            b_buffInit(&out, g_tag);
            B_ENCODER enc = nullptr;
            check(b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &out, g_tag, &enc) == sOKAY);
            check(ops->pack_fcn(&ti, &v, enc) == sOKAY);
            std::vector<uint8_t> first(out.data.u8, out.data.u8 + out.len);
            b_encoderDestroy(enc);
            b_buffTerm(&out);
            KIV_VALUE w;
            memset(&w, 0, sizeof w);
            {
                Reader again(first.data(), first.size());
                check(ops->unpack_fcn(&ti, &w, g_tag, again.dec) == sOKAY);
                check(again.buf.pos == first.size());
            }
            check(ops->cmp(&ti, 0, &v, &w) == KIV_EQ);
            for (KIV_VALUE *x : {&v, &w}) {
                if (ops->free_fcn != nullptr) {
                    ops->free_fcn(x, g_tag);
                } else if (c.type == KIV_TIMESTAMPTZ) {
                    // its block goes with the tag; returned here to keep the count
                    psp_freeMem(const_cast<KIV_PACKED_TIMESTAMPTZ_T *>(x->vt.tszv), g_tag, __FILE__, __LINE__);
                }
            }
            check(tagUse() == before);
        }
    }
    free(data);
    return 0;
}
