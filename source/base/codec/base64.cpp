// base64.cpp - the streaming Base64 codec.
//
// Bits accumulate most significant first in a small holding word: encoding
// adds 8 bits per byte and takes 6 per character, decoding the reverse. At
// most 12 bits are ever held, so 16 bits suffice. Decoding is strict about
// padding (only in the last two places of the final group) and rejects every
// character outside the alphabet, so that a malformed binary literal is
// reported instead of silently losing data.
#include "base/codec/base64.h"

#include <cstring>

#include "psp/psp_retcode.h"

extern const char base64_encode[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {
constexpr uint8_t kNotInAlphabet = 128;
} // namespace

// Value of each byte in the alphabet; 128 for every byte outside it.
extern const uint8_t base64_decode[256] = {
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 62,
    128, 128, 128, 63,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  128, 128, 128, 128, 128, 128, 128, 0,
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,
    23,  24,  25,  128, 128, 128, 128, 128, 128, 26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,
    39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
};

extern "C" {

KIV_RETCODE b_base64EncodeStart(B_BASE64 *b64, KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
    std::memset(b64, 0, sizeof *b64);
    b64->fcn = fcn;
    b64->ctx = ctx;
    return sOKAY;
}

KIV_RETCODE b_base64DecodeStart(B_BASE64 *b64, KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
    return b_base64EncodeStart(b64, fcn, ctx);
}

KIV_RETCODE b_base64EncodeByte(B_BASE64 *b64, uint8_t byte) {
    b64->bits = static_cast<uint16_t>(b64->bits << 8 | byte);
    b64->numbits += 8;
    while (b64->numbits >= 6) {
        b64->numbits -= 6;
        const unsigned v = (b64->bits >> b64->numbits) & 0x3F;
        b64->bits = static_cast<uint16_t>(b64->bits & ((1u << b64->numbits) - 1));
        KIV_TRY(b64->fcn(b64->ctx, static_cast<uint8_t>(base64_encode[v])));
    }
    return sOKAY;
}

KIV_RETCODE b_base64EncodeEnd(const B_BASE64 *b64) {
    KIV_RETCODE rc = sOKAY;
    // The last group of 1 or 2 bytes leaves 2 or 4 bits: complete the
    // character with zero bits and pad the group to four characters.
    if (b64->numbits == 2 || b64->numbits == 4) {
        const unsigned v = (b64->bits << (6 - b64->numbits)) & 0x3F;
        rc = b64->fcn(b64->ctx, static_cast<uint8_t>(base64_encode[v]));
        for (uint32_t pad = b64->numbits == 2 ? 2 : 1; rc == sOKAY && pad > 0; --pad) rc = b64->fcn(b64->ctx, '=');
    }
    if (rc == sOKAY) rc = b64->fcn(b64->ctx, 0);
    return rc;
}

KIV_RETCODE b_base64EncodeToBuffer(const uint8_t *input, size_t size, KIV_BUFFER *buff) {
    if (buff == nullptr || (input == nullptr && size > 0)) return eINVNULLARG;
    B_BASE64 b64;
    (void)b_base64EncodeStart(&b64, b_buffEmitChar, buff); // only initialises
    for (size_t i = 0; i < size; ++i) KIV_TRY(b_base64EncodeByte(&b64, input[i]));
    return b_base64EncodeEnd(&b64);
}

KIV_RETCODE b_base64DecodeChar(B_BASE64 *b64, char ch) {
    const size_t at = b64->pos++;
    if (ch == '=') {
        // Padding may only fill the third and fourth places of a group.
        if (at % 4 < 2) return eRANGE;
        b64->done = KIV_TRUE;
        return sOKAY;
    }
    if (b64->done) return eRANGE;
    const uint8_t v = base64_decode[static_cast<uint8_t>(ch)];
    if (v == kNotInAlphabet) return eRANGE;
    b64->bits = static_cast<uint16_t>(b64->bits << 6 | v);
    b64->numbits += 6;
    if (b64->numbits >= 8) {
        b64->numbits -= 8;
        const unsigned byte = (b64->bits >> b64->numbits) & 0xFF;
        b64->bits = static_cast<uint16_t>(b64->bits & ((1u << b64->numbits) - 1));
        return b64->fcn(b64->ctx, byte);
    }
    return sOKAY;
}

KIV_RETCODE b_base64DecodeEnd(const B_BASE64 *b64) { return b64->pos % 4 == 0 ? sOKAY : eRANGE; }

KIV_RETCODE b_base64DecodeFcn(KIV_INPUT_FCN infcn, KIV_INPUT_CTX inctx, KIV_OUTPUT_FCN outfcn, KIV_OUTPUT_CTX outctx) {
    B_BASE64 b64;
    (void)b_base64DecodeStart(&b64, outfcn, outctx); // only initialises
    while (true) {
        uint32_t unit = 0;
        KIV_RETCODE rc = infcn(inctx, &unit);
        if (rc == eEOD || (rc == sOKAY && unit == 0)) break;
        if (rc != sOKAY) return rc;
        // A unit wider than a byte is no Base64 character; cutting it to a
        // byte could turn it into one.
        if (unit > 0xFF) return eRANGE;
        KIV_TRY(b_base64DecodeChar(&b64, static_cast<char>(unit)));
    }
    return b_base64DecodeEnd(&b64);
}

} // extern "C"
