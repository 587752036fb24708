// base64_fuzz.cpp - libFuzzer target for the Base64 decoder.
//
// Decodes arbitrary bytes. Accepted text must give exactly three bytes per
// group of four characters less one per '=', and those bytes must come back
// unchanged from encoding and decoding again; the encoder's text must be
// accepted. Nothing may be read or written outside the input and output.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/codec/base64.h"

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

KIV_RETCODE collect(KIV_OUTPUT_CTX ctx, uint32_t unit) {
    if (unit > 0xFF) abort();
    static_cast<std::string *>(ctx)->push_back(static_cast<char>(unit));
    return sOKAY;
}

void check(bool ok) {
    if (!ok) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size, 0};
    std::string bytes;
    if (b_base64DecodeFcn(Reader::get, &in, collect, &bytes) != sOKAY) return 0;

    size_t chars = 0;
    size_t pads = 0;
    while (chars < size && data[chars] != 0) pads += data[chars++] == '=';
    check(chars % 4 == 0);
    check(bytes.size() == chars / 4 * 3 - pads);

    B_BASE64 b64;
    std::string text;
    check(b_base64EncodeStart(&b64, collect, &text) == sOKAY);
    for (char c : bytes) check(b_base64EncodeByte(&b64, static_cast<uint8_t>(c)) == sOKAY);
    check(b_base64EncodeEnd(&b64) == sOKAY);
    check(!text.empty() && text.back() == '\0');

    Reader again{reinterpret_cast<const uint8_t *>(text.data()), text.size(), 0};
    std::string back;
    check(b_base64DecodeFcn(Reader::get, &again, collect, &back) == sOKAY);
    check(back == bytes);
    return 0;
}
