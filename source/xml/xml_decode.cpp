/*
 * xml_decode.cpp - hexadecimal text of a binary element back to its bytes.
 * Two digits a byte, high nibble first, white space anywhere ignored (an
 * exported value may be wrapped or indented); anything else, or an odd
 * digit count, refuses the text whole.
 */
#include <cstdint>

#include "xml/kivxml.h"

namespace {
namespace xml_decode_impl {

int nibble(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace xml_decode_impl
} // namespace

extern "C" KIV_EXPORT int64_t xml_decode(const char *text, size_t len, void *dst, size_t cap) {
    using namespace xml_decode_impl;
    if (len > 0 && (text == nullptr || dst == nullptr)) return -1;
    auto *out = static_cast<unsigned char *>(dst);
    size_t n = 0;
    int high = -1;
    // Byte n is written after digit 2n+1 is read, so writing over the text
    // itself never overtakes the reading.
    for (size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (blank(c)) continue;
        const int v = nibble(c);
        if (v < 0) return -1;
        if (high < 0) {
            high = v;
            continue;
        }
        if (n == cap) return -1;
        out[n++] = static_cast<unsigned char>((high << 4) | v);
        high = -1;
    }
    if (high >= 0) return -1;
    return static_cast<int64_t>(n);
}
