// error_lookup.cpp - read-only lookups over the table of result codes and the
// table of code groups (errors_table.cpp): by code, by enum name, by group.
//
// The tables are constants, so every lookup is reentrant, takes no lock and
// allocates nothing. A code or name the tables do not hold is reported only
// through the result; nothing is raised.
#include <strings.h>

#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"

namespace {

bool sqlstateShaped(const char *s) {
    for (int i = 0; i < 5; ++i) {
        const char c = s[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return s[5] == '\0';
}

// The order the lookups rely on and what every row and group must hold:
// the non-negative head rows, then strictly descending negative codes; a
// name, a message and a well-formed SQLSTATE (or none) on every row; every
// group's bounds codes of the table on one side of zero, the negative ones
// with the code nearer zero first. Run once, by the first lookup, in
// assertion builds.
void checkErrorTables() {
    int32_t i = 0;
    for (; i < KIV_ERRORS_COUNT && kiv_errors[i].code >= 0; ++i) {
    }
    KIV_ASSERT_MSG(i > 0 && i < KIV_ERRORS_COUNT, "%d non-negative head rows", i);
    for (const KIV_ERRDEFN &row : kiv_errors) {
        KIV_ASSERT(row.name != nullptr && row.name[0] != '\0');
        KIV_ASSERT_MSG(row.descr != nullptr && row.descr[0] != '\0', "%s has no message", row.name);
        KIV_ASSERT_MSG(row.sqlstate == nullptr || sqlstateShaped(row.sqlstate), "%s: SQLSTATE %s", row.name,
                       row.sqlstate);
    }
    for (int32_t k = i; k < KIV_ERRORS_COUNT; ++k) {
        KIV_ASSERT_MSG(kiv_errors[k].code < 0, "%s after the head rows", kiv_errors[k].name);
        KIV_ASSERT_MSG(k == i || kiv_errors[k].code < kiv_errors[k - 1].code, "%s out of order", kiv_errors[k].name);
    }
    for (const KIV_ERRGROUP &g : kiv_errgroups) {
        KIV_ASSERT(g.name != nullptr);
        KIV_ASSERT_MSG((g.firstcode < 0) == (g.lastcode < 0), "group %s spans zero", g.name);
        KIV_ASSERT_MSG(g.firstcode >= 0 || g.firstcode >= g.lastcode, "group %s starts away from zero", g.name);
    }
}

} // namespace

// Lookup by code: walk the non-negative head rows, then bisect the tail,
// whose codes descend strictly.
const KIV_ERRDEFN *ErrorLookup(KIV_RETCODE code) {
    if (KIV_ASSERTIONS_ON) {
        static const bool checked = (checkErrorTables(), true);
        (void)checked;
    }
    int32_t i = 0;
    const KIV_ERRDEFN *found = nullptr;
    for (; i < KIV_ERRORS_COUNT && kiv_errors[i].code >= 0; ++i) {
        if (kiv_errors[i].code == code) found = &kiv_errors[i];
    }
    if (found != nullptr) return found;
    int32_t low = i;
    int32_t high = KIV_ERRORS_COUNT - 1;
    while (low <= high) {
        const int32_t middle = (low + high) / 2;
        const KIV_RETCODE c = kiv_errors[middle].code;
        if (c == code) return &kiv_errors[middle];
        KIV_ASSERT(c < 0); // the bisection stays in the descending tail
        if (code > c)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return nullptr;
}

extern "C" {

KIV_EXPORT const char *kivErrorString(KIV_RETCODE code) {
    const KIV_ERRDEFN *row = ErrorLookup(code);
    return row != nullptr ? row->descr : "<unknown error>";
}

KIV_EXPORT KIV_RETCODE kivErrorCodeDef(KIV_RETCODE code, const char **message, const char **name) {
    const KIV_ERRDEFN *row = ErrorLookup(code);
    if (row == nullptr) return eSYS_BADERRCODE;
    if (message != nullptr) *message = row->descr;
    if (name != nullptr) *name = row->name;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kivErrorCodeByName(const char *name, KIV_RETCODE *code) {
    if (name == nullptr) return eSYS_BADERRCODE;
    for (const KIV_ERRDEFN &row : kiv_errors) {
        if (strcasecmp(row.name, name) == 0) {
            if (code != nullptr) *code = row.code;
            return sOKAY;
        }
    }
    return eSYS_BADERRCODE;
}

KIV_EXPORT const char *kivErrorSqlstate(KIV_RETCODE code) {
    const KIV_ERRDEFN *row = ErrorLookup(code);
    return row != nullptr ? row->sqlstate : "RX000";
}

KIV_EXPORT KIV_RETCODE kivErrorDetails(KIV_RETCODE code, const char **sqlstate, const char **message) {
    const KIV_ERRDEFN *row = ErrorLookup(code);
    if (row == nullptr) return eNOTFOUND;
    if (sqlstate != nullptr) *sqlstate = row->sqlstate;
    if (message != nullptr) *message = row->descr;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kivErrorGroupRange(const char *group, KIV_RETCODE *first, KIV_RETCODE *last) {
    if (group == nullptr) return sNOTFOUND;
    for (const KIV_ERRGROUP &g : kiv_errgroups) {
        if (strcasecmp(g.name, group) == 0) {
            if (first != nullptr) *first = g.firstcode;
            if (last != nullptr) *last = g.lastcode;
            return sOKAY;
        }
    }
    return sNOTFOUND;
}

KIV_EXPORT const char *kivErrorGroup(KIV_RETCODE code) {
    for (const KIV_ERRGROUP &g : kiv_errgroups) {
        const KIV_RETCODE low = g.firstcode < g.lastcode ? g.firstcode : g.lastcode;
        const KIV_RETCODE high = g.firstcode < g.lastcode ? g.lastcode : g.firstcode;
        if (code >= low && code <= high) return g.name;
    }
    return nullptr;
}

} // extern "C"
