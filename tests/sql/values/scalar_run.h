// scalar_run.h - built-in functions called through SQL both ways: folded
// by the compiler (the arguments written as literals in the text) and at
// run time (the same arguments bound to parameter markers). Both ways must
// give the same value, compared as text, or fail with the same code: a
// folded call gives the value the call gives when it runs.
//
//   checkFn("substring(?, ?, ?)", {text("hello"), num(2), num(3)}, is("ell"), __LINE__);
//
// A '?' of the call stands for the next argument. The folded form fails at
// prepare, the run-time form at fetch; only the codes are compared.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../api/sql_api_run.h"
#include "psp/psp.h"

namespace kivtest::scalar {

using kivtest::sqlapi::SqlApiTest;

// One argument: its SQL literal and how it is bound to marker parno.
struct FnArg {
    std::string literal;
    std::function<KIV_RETCODE(KIV_STMT, uint16_t)> bind;
};

// An integer: the literal takes the smallest integer type that holds it,
// the marker a BIGINT.
inline FnArg num(int64_t v) {
    return {std::to_string(v), [v](KIV_STMT s, uint16_t n) { return kiv_stmtAssignInt64Param(s, nullptr, n, v); }};
}
// A DOUBLE (the literal written with an exponent, so that it is no decimal).
inline FnArg real(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.17ge0", v);
    return {buf, [v](KIV_STMT s, uint16_t n) { return kiv_stmtAssignDoubleParam(s, nullptr, n, v); }};
}
// A text (CHAR literal, bound as a string).
inline FnArg text(const std::string &v) {
    std::string lit = "'";
    for (char c : v) lit += c == '\'' ? std::string("''") : std::string(1, c);
    lit += "'";
    return {lit, [v](KIV_STMT s, uint16_t n) { return kiv_stmtAssignStringParam(s, nullptr, n, v.c_str()); }};
}
// SQL NULL.
inline FnArg null() {
    return {"NULL", [](KIV_STMT s, uint16_t n) { return kiv_stmtAssignNullParam(s, nullptr, n); }};
}
// Any other value: its literal and its binding written out.
inline FnArg raw(std::string literal, std::function<KIV_RETCODE(KIV_STMT, uint16_t)> bind) {
    return {std::move(literal), std::move(bind)};
}

// What a call must give: a value's text ("NULL" for NULL), or a failure.
struct Want {
    KIV_RETCODE rc = sOKAY;
    std::string text;
};
inline Want is(std::string t) { return {sOKAY, std::move(t)}; }
inline Want fails(KIV_RETCODE rc) { return {rc, ""}; }

// A connection with a one-table database, for calls without FROM.
class ScalarTest : public SqlApiTest {
  protected:
    const char *ddl() const override { return "create table one (id integer);\n"; }
    void loadRows() override {}

    // The single value of "SELECT call", its markers bound from args when
    // bind is set, as text; or the code of the call that failed.
    Want runOne(const std::string &call, const std::vector<FnArg> &args, bool bind) {
        KIV_STMT s = stmt();
        const std::string sql = "SELECT " + call;
        Want out;
        KIV_RETCODE rc = kiv_stmtPrepare(s, sql.c_str());
        for (uint16_t i = 0; rc == sOKAY && bind && i < args.size(); ++i) rc = args[i].bind(s, i + 1);
        if (rc == sOKAY) rc = kiv_stmtExecute(s);
        KIV_VALUE *vals = nullptr;
        uint16_t num = 0;
        if (rc == sOKAY) rc = kiv_stmtFetch(s, &vals, &num);
        if (rc == sOKAY && num != 1) rc = eINVARG;
        if (rc == sOKAY) rc = render(vals[0], &out.text);
        out.rc = rc;
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return out;
    }

    // The call folded (literals) and run (markers) against want.
    void checkFn(const std::string &call, const std::vector<FnArg> &args, const Want &want, int line) {
        std::string folded;
        size_t next = 0;
        for (char c : call) {
            if (c != '?') {
                folded += c;
                continue;
            }
            ASSERT_LT(next, args.size()) << "line " << line << ": more markers than arguments in " << call;
            folded += args[next++].literal;
        }
        ASSERT_EQ(next, args.size()) << "line " << line << ": more arguments than markers in " << call;
        const Want f = runOne(folded, args, false);
        const Want r = runOne(call, args, true);
        const std::string where = "line " + std::to_string(line) + ": ";
        if (want.rc != sOKAY) {
            EXPECT_EQ(want.rc, f.rc) << where << folded << " gave " << f.text;
            EXPECT_EQ(want.rc, r.rc) << where << call << " at run time gave " << r.text;
            return;
        }
        EXPECT_EQ(sOKAY, f.rc) << where << folded << ": " << lastInfo();
        EXPECT_EQ(want.text, f.text) << where << folded;
        EXPECT_EQ(sOKAY, r.rc) << where << call << " at run time: " << lastInfo();
        EXPECT_EQ(want.text, r.text) << where << call << " at run time";
    }

    // A fetched value as text in the connection's date and time formats;
    // NULL as "NULL".
    KIV_RETCODE render(const KIV_VALUE &v, std::string *out) {
        if (v.status == vsNULL) {
            *out = "NULL";
            return sOKAY;
        }
        if (v.status != vsOKAY) {
            *out = "<status " + std::to_string(static_cast<int>(v.status)) + ">";
            return sOKAY;
        }
        KIV_DATE_FORMAT df{};
        char ds = '-';
        KIV_TIME_FORMAT tf{};
        int16_t tz = 0;
        KIV_RETCODE rc = kiv_sqlGetDateTimeFormat(hdbc_, &df, &ds, &tf, &tz);
        if (rc != sOKAY) return rc;
        PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        if (tag == nullptr) return eNOMEMORY;
        KIV_VALUE t;
        kiv_valueInit(&t);
        rc = kiv_valueConvert(&t, &v, KIV_VARCHAR, 0, df, ds, tf, tz, tag);
        if (rc >= 0) *out = t.status == vsOKAY && t.vt.cv != nullptr ? t.vt.cv : "<no text>";
        PSP_FREE_TAG(tag);
        return rc < 0 ? rc : sOKAY;
    }
};

} // namespace kivtest::scalar

// ---- date and time arguments -------------------------------------------
// Literals in the form DATE 'yyyy-mm-dd', TIME 'hh:mm:ss.ffff' and
// DATETIME 'yyyy-mm-dd hh:mm:ss.ffff'; markers bound with the packed
// value. A date that does not pack fails the binding with its code.

#include "kivdate.h"

namespace kivtest::scalar {

inline FnArg dateArg(int32_t y, uint16_t m, uint16_t d) {
    char lit[64];
    std::snprintf(lit, sizeof lit, "DATE '%04d-%02u-%02u'", y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    const KIV_DATE_T du{y, m, d};
    KIV_PACKED_DATE_T day = 0;
    const KIV_RETCODE packed = kiv_datePack(&du, &day);
    return {lit, [packed, day](KIV_STMT s, uint16_t n) {
                return packed != sOKAY ? packed : kiv_stmtAssignDateParam(s, nullptr, n, day);
            }};
}

inline FnArg timeArg(uint16_t h, uint16_t mi, uint16_t sec, uint16_t frac = 0) {
    char lit[64];
    std::snprintf(lit, sizeof lit, "TIME '%02u:%02u:%02u.%04u'", static_cast<unsigned>(h), static_cast<unsigned>(mi),
                  static_cast<unsigned>(sec), static_cast<unsigned>(frac));
    const KIV_TIME_T tu{h, mi, sec, frac};
    KIV_PACKED_TIME_T t = 0;
    const KIV_RETCODE packed = kiv_timePack(&tu, &t);
    return {lit, [packed, t](KIV_STMT s, uint16_t n) {
                return packed != sOKAY ? packed : kiv_stmtAssignTimeParam(s, nullptr, n, t);
            }};
}

inline FnArg stampArg(int32_t y, uint16_t m, uint16_t d, uint16_t h, uint16_t mi, uint16_t sec, uint16_t frac = 0) {
    char lit[96];
    std::snprintf(lit, sizeof lit, "DATETIME '%04d-%02u-%02u %02u:%02u:%02u.%04u'", y, static_cast<unsigned>(m),
                  static_cast<unsigned>(d), static_cast<unsigned>(h), static_cast<unsigned>(mi),
                  static_cast<unsigned>(sec), static_cast<unsigned>(frac));
    const KIV_TIMESTAMP_T tsu{y, m, d, h, mi, sec, frac};
    KIV_PACKED_TIMESTAMP_T ts{};
    const KIV_RETCODE packed = kiv_timestampPack(&tsu, &ts);
    return {lit, [packed, ts](KIV_STMT s, uint16_t n) {
                return packed != sOKAY ? packed : kiv_stmtAssignTimestampParam(s, nullptr, n, ts);
            }};
}

} // namespace kivtest::scalar
