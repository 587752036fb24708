// uuid_fuzz.cpp - libFuzzer target for the UUID text parser.
//
// Parses arbitrary text. A refusal must leave the result untouched; an
// accepted UUID must format to the canonical text, which parses back to the
// same 16 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/codec/uuid.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size); // stops at an embedded zero
    KIV_UUID_T u;
    std::memset(&u, 0x5A, sizeof u);
    const KIV_RETCODE rc = kiv_uuidFromString(text.c_str(), &u);
    if (rc != sOKAY) {
        check(rc == ePSP_INVUUID);
        for (size_t i = 0; i < sizeof u; ++i) check(reinterpret_cast<const uint8_t *>(&u)[i] == 0x5A);
        return 0;
    }
    for (KIV_BOOL_T braces : {KIV_FALSE, KIV_TRUE}) {
        char buf[40];
        check(kiv_uuidToString(&u, buf, sizeof buf, braces) == sOKAY);
        check(std::strlen(buf) + 1 == kiv_uuidStrLen(&u, braces));
        KIV_UUID_T back;
        check(kiv_uuidFromString(buf, &back) == sOKAY);
        check(std::memcmp(&u, &back, sizeof u) == 0);
    }
    return 0;
}
