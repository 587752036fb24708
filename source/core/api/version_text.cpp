// version_text.cpp - the version text: a walk over the caller's format that
// copies ordinary characters and replaces each directive by one of the
// library's texts, never writing past the caller's buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/api/version_text.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"

namespace {

constexpr const char *kProductName = "kiv";
constexpr const char *kMaker = "The kiv developers";
constexpr const char *kReservation = "All rights reserved.";
// The compiler's build date, "Mmm dd yyyy"; the year of the notices is its
// last four characters.
constexpr const char *kBuildDate = __DATE__;

// Holds a number or a short composed text.
struct Small {
    char text[64];
};

Small version() {
    uint16_t major = 0, minor = 0, build = 0;
    psp_version(&major, &minor, &build);
    Small s{};
    (void)psp_snprintf(s.text, sizeof s.text, "%u.%u", static_cast<unsigned>(major), static_cast<unsigned>(minor));
    return s;
}

Small buildNumber() {
    uint16_t build = 0;
    psp_version(nullptr, nullptr, &build);
    Small s{};
    (void)psp_snprintf(s.text, sizeof s.text, "%u", static_cast<unsigned>(build));
    return s;
}

Small shortNotice() {
    Small s{};
    (void)psp_snprintf(s.text, sizeof s.text, "Copyright (c) %s", kBuildDate + std::strlen(kBuildDate) - 4);
    return s;
}

// Appends the text of directive d; false for a character that is no
// directive (the caller then appends the character itself).
bool appendDirective(DB_STRING *s, char d) {
    switch (d) {
        case 'V':
            STRcat(s, kProductName);
            STRcat(s, " ");
            STRcat(s, version().text);
            STRcat(s, " Build ");
            STRcat(s, buildNumber().text);
            STRcat(s, " [");
            STRcat(s, kBuildDate);
            STRcat(s, "]");
            return true;
        case 'v':
            STRcat(s, version().text);
            return true;
        case 'b':
            STRcat(s, buildNumber().text);
            return true;
        case 'n':
            STRcat(s, kProductName);
            return true;
        case 'w':
            STRcat(s, kMaker);
            return true;
        case 'c':
            STRcat(s, shortNotice().text);
            return true;
        case 'C':
            STRcat(s, shortNotice().text);
            STRcat(s, " ");
            STRcat(s, kMaker);
            STRcat(s, ". ");
            STRcat(s, kReservation);
            return true;
        case 'r':
            STRcat(s, kReservation);
            return true;
        default:
            return false;
    }
}

} // namespace

extern "C" {

char *STRcat(DB_STRING *s, const char *text) {
    KIV_ASSERT(s != nullptr && s->strbuf != nullptr && s->buflen > 0 && s->strlen < s->buflen);
    if (text == nullptr) return s->strbuf;
    const size_t room = s->buflen - s->strlen - 1; // bytes left before the terminator's place
    const size_t n = std::min(std::strlen(text), room);
    std::memcpy(s->strbuf + s->strlen, text, n);
    s->strlen += n;
    s->strbuf[s->strlen] = '\0';
    return s->strbuf;
}

KIV_RETCODE kivGetVersion(const char *format, char *buf, size_t size) {
    if (size == 0) return sOKAY;
    KIV_ASSERT(buf != nullptr);
    buf[0] = '\0';
    DB_STRING s{buf, size, 0};
    const char *p = format != nullptr ? format : "%V";
    // Room for more than the terminator is what keeps the walk going.
    for (; *p != '\0' && s.buflen - s.strlen > 1; ++p) {
        if (*p == '%') {
            ++p;
            if (*p == '\0') break; // a "%" at the end ends the text
            if (appendDirective(&s, *p)) continue;
        }
        const char one[2] = {*p, '\0'};
        STRcat(&s, one);
    }
    return sOKAY;
}

} // extern "C"
