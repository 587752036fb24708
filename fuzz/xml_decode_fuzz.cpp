// xml_decode_fuzz.cpp - the hexadecimal decoding of binary element text
// against a reference of the target's own: the same byte count or the
// same refusal, the same bytes, the same result decoded in place, and
// never a byte written past the capacity given.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "xml/kivxml.h"

namespace {

using kivfuzz::check;

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// -1, or the bytes.
int64_t reference(const std::string &text, std::vector<unsigned char> *out) {
    std::string digits;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (hexValue(c) < 0) return -1;
        digits += static_cast<char>(c);
    }
    if (digits.size() % 2 != 0) return -1;
    for (size_t i = 0; i < digits.size(); i += 2)
        out->push_back(static_cast<unsigned char>(hexValue(static_cast<unsigned char>(digits[i])) * 16 +
                                                  hexValue(static_cast<unsigned char>(digits[i + 1]))));
    return static_cast<int64_t>(out->size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    // The first byte limits the capacity; the rest is the text.
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t cap = data[0] == 0xFF ? text.size() : data[0];
    std::vector<unsigned char> want;
    int64_t n = reference(text, &want);
    if (n > static_cast<int64_t>(cap)) n = -1;
    std::vector<unsigned char> out(cap + 8, 0xA5);
    const int64_t got = xml_decode(text.data(), text.size(), out.data(), cap);
    check(got == n);
    if (got > 0) check(std::memcmp(out.data(), want.data(), static_cast<size_t>(got)) == 0);
    for (size_t i = cap; i < out.size(); ++i) check(out[i] == 0xA5);
    // In place, with the text's own room: the same bytes as the reference.
    std::vector<unsigned char> full;
    const int64_t whole = reference(text, &full);
    std::string inPlace = text;
    const int64_t again = xml_decode(inPlace.data(), inPlace.size(), inPlace.data(), inPlace.size());
    check(again == whole);
    if (again > 0) check(std::memcmp(inPlace.data(), full.data(), static_cast<size_t>(again)) == 0);
    return 0;
}
