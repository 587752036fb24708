// varint.cpp - the prefix varint encoder and decoder and the zigzag mapping
// (format described in psp_varint.h).
//
// Each length has a row: its first-byte marker, the mask of payload bits the
// first byte carries, and its bias (the first value of its range). A 256-entry
// table maps a first byte to its row, so the decoder knows the length after one
// byte and rejects FB..FF before reading any more.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "psp/psp.h"

static_assert(sizeof(uintmax_t) == sizeof(uint64_t), "varints carry exactly 64 bits");

namespace {

struct VintRow {
    uint32_t size;    // bytes in the encoding
    uint32_t marker;  // fixed high bits of the first byte
    uint32_t topMask; // payload bits held in the first byte
    uint64_t bias;    // first value of the range
    uint64_t last;    // last value of the range
};

constexpr std::array<VintRow, PSP_VINT_MAX_SIZE> kRows = {{
    {1, 0x00, 0x7F, 0x0, 127ULL},
    {2, 0x80, 0x3F, 0x80, 16511ULL},
    {3, 0xC0, 0x1F, 0x4080, 2113663ULL},
    {4, 0xE0, 0x07, 0x204080, 136331391ULL},
    {5, 0xE8, 0x07, 0x8204080, 34496069759ULL},
    {6, 0xF0, 0x07, 0x808204080ULL, 8830589091967ULL},
    {7, 0xF8, 0x00, 0x80808204080ULL, 290305565802623ULL},
    {8, 0xF9, 0x00, 0x1080808204080ULL, 72347899603730559ULL},
    {9, 0xFA, 0x00, 0x101080808204080ULL, UINT64_MAX},
}};

// Each range starts right after the previous one and holds exactly what its
// payload bits can express, so no value has two encodings.
constexpr bool rowsAreContiguous() {
    for (size_t i = 0; i < kRows.size(); ++i) {
        const VintRow &r = kRows[i];
        uint32_t bits = 8 * (r.size - 1) + static_cast<uint32_t>(std::popcount(r.topMask));
        uint64_t span = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
        // The nine-byte row alone is cut short by the end of the 64-bit range.
        bool lastRow = i + 1 == kRows.size();
        if (lastRow ? r.last != UINT64_MAX || r.last - r.bias > span : r.last - r.bias != span) return false;
        if (i > 0 && kRows[i - 1].last + 1 != r.bias) return false;
        if ((r.marker & r.topMask) != 0) return false;
    }
    return true;
}
static_assert(rowsAreContiguous());

// First byte -> row index; 9 to 13 mark the invalid bytes FB..FF.
constexpr std::array<uint8_t, 256> makeFirstByteRows() {
    std::array<uint8_t, 256> t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint8_t row;
        if (b <= 0x7F)
            row = 0;
        else if (b <= 0xBF)
            row = 1;
        else if (b <= 0xDF)
            row = 2;
        else if (b <= 0xE7)
            row = 3;
        else if (b <= 0xEF)
            row = 4;
        else if (b <= 0xF7)
            row = 5;
        else
            row = static_cast<uint8_t>(6 + (b - 0xF8));
        t[b] = row;
    }
    return t;
}
constexpr std::array<uint8_t, 256> kFirstByteRow = makeFirstByteRows();

template <size_t Row>
KIV_RETCODE encodeRow(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, uint64_t val) {
    constexpr VintRow r = kRows[Row];
    uint64_t payload = val - r.bias;
    constexpr uint32_t tailBits = 8 * (r.size - 1);
    // The shift by 64 of the nine-byte row would be undefined; its first byte
    // carries no payload anyway.
    uint32_t top = 0;
    if constexpr (tailBits < 64) top = static_cast<uint32_t>(payload >> tailBits) & r.topMask;
    KIV_TRY(fcn(ctx, r.marker | top));
    for (uint32_t shift = tailBits; shift > 0;) {
        shift -= 8;
        KIV_TRY(fcn(ctx, static_cast<uint32_t>(payload >> shift) & 0xFF));
    }
    return sOKAY;
}

template <size_t Row>
KIV_RETCODE decodeRow(KIV_INPUT_FCN fcn, KIV_INPUT_CTX ctx, uint32_t first, uint64_t *val) {
    constexpr VintRow r = kRows[Row];
    uint64_t payload = first & r.topMask;
    for (uint32_t i = 1; i < r.size; ++i) {
        uint32_t unit = 0;
        KIV_TRY(fcn(ctx, &unit));
        if (unit > 0xFF) return eINVVARINT;
        payload = (payload << 8) | unit;
    }
    // Only the nine-byte payload can exceed what its range holds; adding the
    // bias would wrap to a small value that has its own, shorter encoding.
    if (payload > r.last - r.bias) return eINVVARINT;
    *val = payload + r.bias;
    return sOKAY;
}

} // namespace

extern "C" {

// Exported through its declaration in psp_varint.h.
const PSP_ENCODE_INFO psp_encoder_fcns[PSP_VINT_MAX_SIZE] = {
#define KIV_VINT_ROW(i)                                                                                                \
    { kRows[i].size, &encodeRow<i>, &decodeRow<i> }
    KIV_VINT_ROW(0), KIV_VINT_ROW(1), KIV_VINT_ROW(2), KIV_VINT_ROW(3), KIV_VINT_ROW(4),
    KIV_VINT_ROW(5), KIV_VINT_ROW(6), KIV_VINT_ROW(7), KIV_VINT_ROW(8),
#undef KIV_VINT_ROW
};

KIV_EXPORT KIV_RETCODE psp_vintEncodeUIntmax(uintmax_t val, KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
    size_t row = 0;
    while (val > kRows[row].last) ++row;
    return psp_encoder_fcns[row].encode_fcn(fcn, ctx, val);
}

KIV_EXPORT KIV_RETCODE psp_vintDecodeUIntmax(KIV_INPUT_FCN fcn, KIV_INPUT_CTX ctx, uintmax_t *val) {
    uint32_t first = 0;
    KIV_TRY(fcn(ctx, &first));
    if (first > 0xFF) return eINVVARINT;
    uint32_t row = kFirstByteRow[first];
    if (row >= PSP_VINT_MAX_SIZE) return eINVVARINT;
    if (row == 0) {
        *val = first;
        return sOKAY;
    }
    uint64_t v = 0;
    KIV_RETCODE rc = psp_encoder_fcns[row].decode_fcn(fcn, ctx, first, &v);
    if (rc == sOKAY) *val = v;
    return rc;
}

KIV_EXPORT KIV_RETCODE psp_vintDecodeBytes(const uint8_t *p, size_t n, uint64_t *val, size_t *used) {
    if (n == 0) return eEOD;
    const uint32_t row = kFirstByteRow[p[0]];
    if (row >= PSP_VINT_MAX_SIZE) return eINVVARINT;
    const VintRow &r = kRows[row];
    if (n < r.size) return eEOD;
    // The bytes after the first, big-endian: one load of the eight that
    // follow it when they are there, else byte by byte.
    const uint32_t tailBytes = r.size - 1;
    uint64_t tail = 0;
    if (tailBytes != 0 && n > 8) {
        uint64_t word = 0;
        std::memcpy(&word, p + 1, sizeof word);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        tail = word >> (64 - 8 * tailBytes);
    } else {
        for (uint32_t i = 1; i <= tailBytes; ++i) tail = (tail << 8) | p[i];
    }
    // The nine-byte row's first byte holds no payload (and a shift by 64
    // would be undefined).
    const uint64_t payload = tailBytes == 8 ? tail : (uint64_t{p[0] & r.topMask} << (8 * tailBytes)) | tail;
    if (payload > r.last - r.bias) return eINVVARINT;
    *val = payload + r.bias;
    *used = r.size;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE psp_vintDecodeUInt32(KIV_INPUT_FCN fcn, KIV_INPUT_CTX ctx, uint32_t *val) {
    uintmax_t v = 0;
    KIV_TRY(psp_vintDecodeUIntmax(fcn, ctx, &v));
    if (v > UINT32_MAX) return eRANGE;
    *val = static_cast<uint32_t>(v);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE psp_vintDecodeSize_t(KIV_INPUT_FCN fcn, KIV_INPUT_CTX ctx, size_t *val) {
    uintmax_t v = 0;
    KIV_TRY(psp_vintDecodeUIntmax(fcn, ctx, &v));
    if (v > SIZE_MAX) return eRANGE;
    *val = static_cast<size_t>(v);
    return sOKAY;
}

KIV_EXPORT uint64_t psp_vintConvertToUnsigned(int64_t val) {
    // Computed on unsigned bits so that the most negative value needs no
    // negation: it maps to all ones.
    uint64_t u = static_cast<uint64_t>(val);
    return (u << 1) ^ (val < 0 ? UINT64_MAX : 0);
}

KIV_EXPORT int64_t psp_vintConvertToSigned(uint64_t val) {
    uint64_t u = (val >> 1) ^ (val & 1 ? UINT64_MAX : 0);
    return static_cast<int64_t>(u);
}

} // extern "C"
