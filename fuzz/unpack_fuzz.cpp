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

#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "base/types/typeinfo.h"
#include "unpack_columns.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

PSP_MEMTAG g_tag = nullptr;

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
    const kivfuzz::UnpackCol &c = kivfuzz::kUnpackCols[input[0] % kivfuzz::kUnpackColCount];
    struct _SCH_TYPE_INFO ti = kivfuzz::unpackColType(c);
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
