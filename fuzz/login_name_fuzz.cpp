// login_name_fuzz.cpp - libFuzzer target for the shared-memory server's
// check of the segment name in a client's 512-byte login record.
//
// Input: the record's bytes (cut or zero-padded to 512). Checks against a
// plain re-reading of the rule: an accepted record holds a terminated name
// "<tmp>/<a>_<b>" with decimal numbers below 2^32, so it can name no file
// outside the server's directory; and every such name is accepted.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transport/shm/smem.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

constexpr const char *kTmp = "/fuzz/tmp";

// A decimal number below 2^32 without sign or blanks.
bool isNumber(const std::string &s) {
    if (s.empty() || s.size() > 10) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return std::stoull(s) <= 0xFFFFFFFFull;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char record[kiv::shm::kLoginSize] = {};
    std::memcpy(record, data, size < sizeof record ? size : sizeof record);
    const bool accepted = kiv::shm::loginNameAcceptable(kTmp, record, sizeof record);

    const size_t len = strnlen(record, sizeof record);
    bool expected = false;
    if (len < sizeof record) {
        const std::string name(record, len);
        const std::string dir = std::string(kTmp) + "/";
        if (name.compare(0, dir.size(), dir) == 0) {
            const std::string last = name.substr(dir.size());
            const size_t sep = last.find('_');
            expected = sep != std::string::npos && isNumber(last.substr(0, sep)) && isNumber(last.substr(sep + 1));
        }
    }
    check(accepted == expected);
    if (accepted)
        check(std::strstr(record, "..") == nullptr && std::strchr(record + std::strlen(kTmp) + 1, '/') == nullptr);
    return 0;
}
