// varint_fuzz.cpp - libFuzzer target for the prefix varint decoder.
//
// Decodes arbitrary bytes as a sequence of varints. Every accepted encoding
// must be exactly what the encoder writes for its value (one encoding per
// value), every refusal must have its documented cause, the narrow decoders
// must agree with the wide one, and zigzag must round-trip the value.
#include <cstdint>
#include <cstdlib>

#include "psp/psp.h"

namespace {

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t pos;

    static KIV_RETCODE get(KIV_INPUT_CTX ctx, uint32_t *unit) {
        auto *r = static_cast<Reader *>(ctx);
        if (r->pos == r->size) return eEOD;
        *unit = r->data[r->pos++];
        return sOKAY;
    }
};

struct Encoded {
    uint8_t bytes[PSP_VINT_MAX_SIZE];
    size_t size;

    static KIV_RETCODE put(KIV_OUTPUT_CTX ctx, uint32_t unit) {
        auto *e = static_cast<Encoded *>(ctx);
        if (unit > 0xFF || e->size == PSP_VINT_MAX_SIZE) abort();
        e->bytes[e->size++] = static_cast<uint8_t>(unit);
        return sOKAY;
    }
};

void check(bool ok) {
    if (!ok) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t start = 0;
    while (start < size) {
        Reader r{data, size, start};
        uintmax_t v = 0;
        KIV_RETCODE rc = psp_vintDecodeUIntmax(&Reader::get, &r, &v);
        size_t used = r.pos - start;

        Reader r32{data, size, start};
        uint32_t v32 = 0;
        KIV_RETCODE rc32 = psp_vintDecodeUInt32(&Reader::get, &r32, &v32);

        if (rc == sOKAY) {
            Encoded again{};
            check(psp_vintEncodeUIntmax(v, &Encoded::put, &again) == sOKAY);
            check(again.size == used);
            for (size_t i = 0; i < used; ++i) check(again.bytes[i] == data[start + i]);
            check(psp_vintConvertToUnsigned(psp_vintConvertToSigned(v)) == v);
            if (v > UINT32_MAX)
                check(rc32 == eRANGE);
            else
                check(rc32 == sOKAY && v32 == v);
            start += used;
            continue;
        }
        check(rc32 == rc);
        if (rc == eINVVARINT) {
            // A first byte FB..FF is refused alone; a nine-byte form only
            // when its value would pass 2^64 - 1.
            check((used == 1 && data[start] >= 0xFB) || (used == 9 && data[start] == 0xFA));
        } else {
            check(rc == eEOD && r.pos == size);
        }
        start += 1;
    }
    return 0;
}
