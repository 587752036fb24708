// uuid.cpp - version-4 UUIDs: creation, formatting and parsing.
//
// Every UUID of the process is drawn from one MT19937 generator held in the
// named global "pspuuid", created on first use and destroyed with the other
// named globals when platform support ends. The generator carries its own
// mutex, so any thread may create UUIDs.
//
// The integer fields of KIV_UUID_T are kept in network byte order, so the 16
// bytes in memory are the UUID's bytes in text order; formatting and parsing
// convert at the edge.
#include "base/codec/uuid.h"

#include <arpa/inet.h>

#include <cstring>
#include <string_view>

#include "psp/psp.h"

static_assert(sizeof(KIV_UUID_T) == KIV_UUID_SIZE, "a UUID is 16 bytes");
static_assert(offsetof(KIV_UUID_T, time_mid) == 4 && offsetof(KIV_UUID_T, time_high_and_version) == 6 &&
                  offsetof(KIV_UUID_T, clock_seq_high_and_reserved) == 8 && offsetof(KIV_UUID_T, clock_seq_low) == 9 &&
                  offsetof(KIV_UUID_T, node) == 10,
              "the RFC 4122 field layout");

namespace {

// Blanks of the text form: spaces and tabs.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly `digits` hex digits, most significant first.
bool parseHex(std::string_view s, size_t digits, uint64_t *value) {
    if (s.size() != digits) return false;
    uint64_t v = 0;
    for (char c : s) {
        const int d = hexValue(c);
        if (d < 0) return false;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    *value = v;
    return true;
}

bool validHexUInt16(std::string_view s, uint16_t *value) {
    uint64_t v = 0;
    if (!parseHex(s, 4, &v)) return false;
    *value = static_cast<uint16_t>(v);
    return true;
}

// Exactly two hex digits per byte.
bool validHexBytes(std::string_view s, uint8_t *bytes, size_t count) {
    if (s.size() != 2 * count) return false;
    for (size_t i = 0; i < count; ++i) {
        uint64_t v = 0;
        if (!parseHex(s.substr(2 * i, 2), 2, &v)) return false;
        bytes[i] = static_cast<uint8_t>(v);
    }
    return true;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

} // namespace

int32_t psp_uuidInit(void *data) {
    auto *g = static_cast<PSP_UUID_GLOBALS *>(data);
    // Mix what differs between processes, threads and start times, so that
    // two processes started together still draw different UUIDs.
    const auto pid = static_cast<uint64_t>(psp_get_pid());
    const auto tid = static_cast<uint64_t>(psp_threadId());
    const uint32_t seed =
        static_cast<uint32_t>(pid) ^ static_cast<uint32_t>(tid) ^ psp_seed() ^ static_cast<uint32_t>(pid >> 32);
    g->uuidRand = psp_randCreate(seed);
    return g->uuidRand != nullptr ? 0 : 1;
}

void psp_uuidTerm(void *data) {
    auto *g = static_cast<PSP_UUID_GLOBALS *>(data);
    if (g->uuidRand != nullptr) psp_randDestroy(g->uuidRand);
    g->uuidRand = nullptr;
}

extern "C" {

KIV_EXPORT void kiv_uuidCreate(KIV_UUID_T *uuid) {
    if (uuid == nullptr) return;
    void *global = nullptr;
    if (psp_globalGet(PSP_UUID_GLOBAL_NAME, sizeof(PSP_UUID_GLOBALS), psp_uuidInit, psp_uuidTerm, &global) != sOKAY ||
        global == nullptr)
        return;
    PSP_RAND rnd = static_cast<PSP_UUID_GLOBALS *>(global)->uuidRand;
    const uint64_t draws[2] = {psp_randGetUInt64(rnd), psp_randGetUInt64(rnd)};
    KIV_UUID_T u;
    std::memcpy(&u, draws, sizeof u);
    u.clock_seq_high_and_reserved = static_cast<uint8_t>((u.clock_seq_high_and_reserved & 0x3F) | 0x80);
    u.time_high_and_version = static_cast<uint16_t>((u.time_high_and_version & 0x0FFF) | 0x4000);
    u.time_low = htonl(u.time_low);
    u.time_mid = htons(u.time_mid);
    u.time_high_and_version = htons(u.time_high_and_version);
    *uuid = u;
}

KIV_EXPORT KIV_RETCODE kiv_uuidFromString(const char *str, KIV_UUID_T *uuid) {
    if (str == nullptr || uuid == nullptr) return eINVNULLARG;
    std::string_view s(str);
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    if (!s.empty() && s.front() == '{') {
        while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
        if (s.size() < 2 || s.back() != '}') return ePSP_INVUUID;
        s = s.substr(1, s.size() - 2);
    }

    // Split at '-'; empty groups (after trimming) are skipped.
    std::string_view parts[5];
    size_t n = 0;
    while (true) {
        const size_t dash = s.find('-');
        const std::string_view part = trimBlanks(s.substr(0, dash));
        if (!part.empty()) {
            if (n == 5) return ePSP_INVUUID;
            parts[n++] = part;
        }
        if (dash == std::string_view::npos) break;
        s.remove_prefix(dash + 1);
    }
    if (n != 5) return ePSP_INVUUID;

    KIV_UUID_T u;
    uint64_t timeLow = 0;
    uint16_t timeMid = 0;
    uint16_t timeHigh = 0;
    uint8_t clockSeq[2];
    if (!parseHex(parts[0], 8, &timeLow) || !validHexUInt16(parts[1], &timeMid) ||
        !validHexUInt16(parts[2], &timeHigh) || !validHexBytes(parts[3], clockSeq, 2) ||
        !validHexBytes(parts[4], u.node, 6))
        return ePSP_INVUUID;
    u.time_low = htonl(static_cast<uint32_t>(timeLow));
    u.time_mid = htons(timeMid);
    u.time_high_and_version = htons(timeHigh);
    u.clock_seq_high_and_reserved = clockSeq[0];
    u.clock_seq_low = clockSeq[1];
    *uuid = u;
    return sOKAY;
}

KIV_RETCODE b_uuidFormat(const KIV_UUID_T *uuid, KIV_BOOL_T braces, KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
    if (uuid == nullptr || fcn == nullptr) return eINVNULLARG;
    return psp_fnprintf(fcn, ctx, "%s%8.8x-%4.4x-%4.4x-%2.2x%2.2x-%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x%s", braces ? "{" : "",
                        ntohl(uuid->time_low), static_cast<unsigned>(ntohs(uuid->time_mid)),
                        static_cast<unsigned>(ntohs(uuid->time_high_and_version)),
                        static_cast<unsigned>(uuid->clock_seq_high_and_reserved),
                        static_cast<unsigned>(uuid->clock_seq_low), static_cast<unsigned>(uuid->node[0]),
                        static_cast<unsigned>(uuid->node[1]), static_cast<unsigned>(uuid->node[2]),
                        static_cast<unsigned>(uuid->node[3]), static_cast<unsigned>(uuid->node[4]),
                        static_cast<unsigned>(uuid->node[5]), braces ? "}" : "");
}

KIV_EXPORT KIV_RETCODE kiv_uuidToString(const KIV_UUID_T *uuid, char *str, size_t len, KIV_BOOL_T braces) {
    if (str == nullptr && len > 0) return eINVNULLARG;
    KIV_OUTPUT_BUFF out;
    psp_utf8BuffInit(&out, str, len);
    const KIV_RETCODE rc = b_uuidFormat(uuid, braces, psp_emitCharAsUtf8, &out);
    psp_utf8BuffTerm(&out);
    if (rc != sOKAY) return rc;
    return out.needed_chars > len ? sTRUNCATE : sOKAY;
}

KIV_EXPORT size_t kiv_uuidStrLen(const KIV_UUID_T *uuid, KIV_BOOL_T braces) {
    KIV_OUTPUT_BUFF out;
    psp_utf8BuffInit(&out, nullptr, 0);
    if (b_uuidFormat(uuid, braces, psp_emitCharAsUtf8, &out) != sOKAY) return static_cast<size_t>(-1);
    psp_utf8BuffTerm(&out);
    return out.needed_chars;
}

} // extern "C"
