// ddl_domains_test.cpp - domains and default values from the DDL: which
// defaults suit which column types and how they are stored (the CURRENT
// and AUTO markers, text defaults of date and time types, NULL defaults),
// CREATE DOMAIN with its type, default, check and display, columns declared
// with a domain, and the live-DDL rule that a column with a default goes
// only into an empty table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../catalog/cat_capture.h"
#include "actions_fixture.h"
#include "base/types/datetime.h"
#include "live_fake.h"
#include "base/types/value.h"

namespace {

using kivtest::Col;

// The values the grammar hands over as defaults.
KIV_VALUE value(KIV_TYPE t) {
    // The braces zero all members first, so whatever a caller leaves unset is zero. The marker
    // defaults such as KIV_DEFAULT_AUTO and KIV_DEFAULT_CURRENT use this result as it is, because
    // the type alone carries their meaning.
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = t;
    return v;
}
// One int64_t argument serves all widths, and the cast to the member chosen by t narrows it
// without a check. The caller must pass an x that fits: 200 with KIV_UINT8 stays 200, whereas with
// KIV_INT8 it would become -56.
KIV_VALUE integer(KIV_TYPE t, int64_t x) {
    KIV_VALUE v = value(t);
    switch (t) {
        case KIV_INT8:
            v.vt.i8v = static_cast<int8_t>(x);
            break;
        case KIV_UINT8:
            v.vt.u8v = static_cast<uint8_t>(x);
            break;
        case KIV_INT16:
            v.vt.i16v = static_cast<int16_t>(x);
            break;
        case KIV_UINT16:
            v.vt.u16v = static_cast<uint16_t>(x);
            break;
        case KIV_INT32:
            v.vt.i32v = static_cast<int32_t>(x);
            break;
        case KIV_UINT32:
            v.vt.u32v = static_cast<uint32_t>(x);
            break;
        case KIV_INT64:
            v.vt.i64v = x;
            break;
        // KIV_UINT64 has no case of its own and lands here. So does a non-integer type passed by
        // mistake, which would then carry its number in the wrong member.
        default:
            v.vt.u64v = static_cast<uint64_t>(x);
            break;
    }
    return v;
}
// The type is fixed at KIV_DOUBLE, so a default for a KIV_FLOAT or KIV_BCD column has to be
// converted on its way into the schema.
KIV_VALUE real(double d) {
    KIV_VALUE v = value(KIV_DOUBLE);
    v.vt.dv = d;
    return v;
}
// The value holds the pointer and not a copy, so s must outlive it; the callers here pass string
// literals. The length counts the terminator: "hi" gives 3 and "" gives 1.
KIV_VALUE chars(const char *s, KIV_TYPE t = KIV_CHAR) {
    KIV_VALUE v = value(t);
    v.vt.cv = s;
    v.len = std::strlen(s) + 1;
    return v;
}
// Kept at namespace scope because bytes() hands out a pointer to it that must stay valid after the
// function returns.
const uint8_t kBytes[] = {0xAB, 0x01};
KIV_VALUE bytes() {
    KIV_VALUE v = value(KIV_BINARY);
    v.vt.pv = kBytes;
    // The length is 2, the bare number of bytes. Unlike chars(), nothing is added for a
    // terminator.
    v.len = sizeof kBytes;
    return v;
}
KIV_VALUE null() {
    KIV_VALUE v{};
    v.status = vsNULL;
    return v;
}

// The parameters are not in the order of the DATA_TYPE members: the element count comes last here
// but second in the struct. For character and binary types prec carries the length, so
// type(KIV_VARCHAR, 11) stands for ten characters and a terminator.
DATA_TYPE type(KIV_TYPE t, uint16_t prec = 0, uint8_t scale = 0, uint16_t elts = 0) {
    return DATA_TYPE{t, elts, prec, scale};
}

class DdlDomains : public kivtest::ActionsTest {
  protected:
    // A new table t of this session, the current one.
    SCH_TBL_INFO newTable(const char *name = "t") {
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not
        // compile in a function that returns one. After a failure the line below is still reached.
        EXPECT_EQ(sOKAY, stmt([&] { ddlCreateTable(ddl, KIV_TABLE_STANDARD, nullptr, name, &pos); }));
        return ddl->curTab->ti;
    }
    // Walks all slots up to next_domain and skips the null ones, since a dropped domain leaves a
    // hole and num_domains may be smaller than the highest slot in use. The comparison is
    // case-sensitive, and nullptr means that no domain has the name.
    SCH_DOMAIN_INFO domain(const char *name) {
        for (KIV_DOM_INDEX d = 0; d < b.sch->next_domain; ++d)
            if (b.sch->domains[d] != nullptr && std::strcmp(b.sch->domains[d]->name, name) == 0)
                return b.sch->domains[d];
        return nullptr;
    }
    // A null def means that no DEFAULT was given, which is not the same as a value with status
    // vsNULL. The type is taken by value, so that its address can be passed on while the statement
    // runs.
    KIV_RETCODE createDomain(const char *name, DATA_TYPE t, KIV_VALUE *def = nullptr, const char *check = nullptr,
                             const DISP_SPEC *disp = nullptr) {
        return stmt([&] { ddlCreateDomain(ddl, name, &t, def, check, disp, &pos); });
    }
};

// Every column type against the defaults it takes or refuses, through
// DEFAULT of a new column: the code raised, and for an accepted default the
// text stored and the type of the stored value.
TEST_F(DdlDomains, DefaultsSuitTheirColumnType) {
    // The member initialisers let a refused case end after its return code, because the fields
    // that follow are read for accepted defaults or have a usual value.
    struct Case {
        const char *label;
        DATA_TYPE col;
        KIV_VALUE def;
        KIV_RETCODE want;
        const char *defstr = nullptr; // stored text when accepted (nullptr: a NULL default)
        KIV_TYPE stored = KIV_NOVAL;  // type of the stored value when accepted
        // When set, the column is made NOT NULL before its default is given.
        bool notNull = false;
        // The format in which a text date is read. The stored text does not follow it:
        // "01/31/2024" read as KIV_MMDDYYYY is expected back as "2024-01-31".
        KIV_DATE_FORMAT fmt = KIV_YYYYMMDD;
    };
    // Integer defaults are judged first by their declared type and not by their size: a KIV_INT64
    // of 1 is refused for an INT32 column although the number would fit. The value matters when a
    // signed default meets an unsigned column, where a KIV_INT8 of 5 is taken and one of -1 is
    // refused.
    const Case cases[] = {
        // NULL: taken by any nullable column, refused by a NOT NULL one.
        {"null", type(KIV_INT8), null(), sOKAY, nullptr, KIV_NOVAL},
        {"null not null", type(KIV_INT32), null(), eDDL_NULLCONFLICT, nullptr, KIV_NOVAL, true},
        {"not null value", type(KIV_INT32), integer(KIV_INT32, 4), sOKAY, "4", KIV_INT32, true},
        // AUTO only for row ids and UUIDs.
        {"auto uuid", type(KIV_UUID), value(KIV_DEFAULT_AUTO), sOKAY, "auto", KIV_DEFAULT_AUTO},
        {"auto rowid", type(KIV_ROWID), value(KIV_DEFAULT_AUTO), sOKAY, "auto", KIV_ROWID},
        {"auto int64", type(KIV_INT64), value(KIV_DEFAULT_AUTO), eDDL_DEFAUTO},
        // CURRENT takes the kind of the date or time type; the named kinds
        // go only with their own types.
        {"current date", type(KIV_DATE), value(KIV_DEFAULT_CURRENT), sOKAY, "current_date", KIV_DEFAULT_CURRDATE},
        {"current time", type(KIV_TIME, 4), value(KIV_DEFAULT_CURRENT), sOKAY, "current_time", KIV_DEFAULT_CURRTIME},
        {"current timetz", type(KIV_TIMETZ, 4), value(KIV_DEFAULT_CURRENT), sOKAY, "current_time",
         KIV_DEFAULT_CURRTIME},
        {"current timestamp", type(KIV_TIMESTAMP, 4), value(KIV_DEFAULT_CURRENT), sOKAY, "current_timestamp",
         KIV_DEFAULT_CURRTIMESTAMP},
        {"current timestamptz", type(KIV_TIMESTAMPTZ, 4), value(KIV_DEFAULT_CURRENT), sOKAY, "current_timestamp",
         KIV_DEFAULT_CURRTIMESTAMP},
        {"current int32", type(KIV_INT32), value(KIV_DEFAULT_CURRENT), eDDL_DEFCURRENT},
        {"current_date date", type(KIV_DATE), value(KIV_DEFAULT_CURRDATE), sOKAY, "current_date", KIV_DEFAULT_CURRDATE},
        {"current_time timetz", type(KIV_TIMETZ, 4), value(KIV_DEFAULT_CURRTIME), sOKAY, "current_time",
         KIV_DEFAULT_CURRTIME},
        {"current_date timestamp", type(KIV_TIMESTAMP, 4), value(KIV_DEFAULT_CURRDATE), eDDL_DEFCURRENT},
        {"current_timestamp char", type(KIV_CHAR, 11), value(KIV_DEFAULT_CURRTIMESTAMP), eDDL_DEFCURRENT},
        // Integers: a wider signed type takes any narrower integer, an
        // unsigned one a narrower unsigned and a non-negative signed one.
        {"200 int16", type(KIV_INT16), integer(KIV_UINT8, 200), sOKAY, "200", KIV_INT16},
        {"200 int8", type(KIV_INT8), integer(KIV_UINT8, 200), eDDL_INVDEF},
        {"-5 int8", type(KIV_INT8), integer(KIV_INT8, -5), sOKAY, "-5", KIV_INT8},
        {"uint16 int32", type(KIV_INT32), integer(KIV_UINT16, 65535), sOKAY, "65535", KIV_INT32},
        {"int64 int32", type(KIV_INT32), integer(KIV_INT64, 1), eDDL_INVDEF},
        {"uint32 int64", type(KIV_INT64), integer(KIV_UINT32, 4000000000), sOKAY, "4000000000", KIV_INT64},
        {"uint64 int64", type(KIV_INT64), integer(KIV_UINT64, 1), eDDL_INVDEF},
        {"5 uint8", type(KIV_UINT8), integer(KIV_INT8, 5), sOKAY, "5", KIV_UINT8},
        {"-1 uint8", type(KIV_UINT8), integer(KIV_INT8, -1), eDDL_INVDEF},
        {"uint16 uint8", type(KIV_UINT8), integer(KIV_UINT16, 1), eDDL_INVDEF},
        {"300 uint16", type(KIV_UINT16), integer(KIV_INT16, 300), sOKAY, "300", KIV_UINT16},
        {"-3 uint16", type(KIV_UINT16), integer(KIV_INT16, -3), eDDL_INVDEF},
        {"int32 uint16", type(KIV_UINT16), integer(KIV_INT32, 5), eDDL_INVDEF},
        {"uint16 uint32", type(KIV_UINT32), integer(KIV_UINT16, 9), sOKAY, "9", KIV_UINT32},
        {"7 uint64", type(KIV_UINT64), integer(KIV_INT64, 7), sOKAY, "7", KIV_UINT64},
        {"-7 uint64", type(KIV_UINT64), integer(KIV_INT64, -7), eDDL_INVDEF},
        {"int bool", type(KIV_BOOL), integer(KIV_INT8, 1), eDDL_INVDEF},
        // Floating and decimal types take any number.
        {"int32 double", type(KIV_DOUBLE), integer(KIV_INT32, 7), sOKAY, "7", KIV_DOUBLE},
        {"double float", type(KIV_FLOAT), real(0.5), sOKAY, "0.5", KIV_FLOAT},
        {"double decimal", type(KIV_BCD, 10, 2), real(2.5), sOKAY, "2.5", KIV_BCD},
        {"text double", type(KIV_DOUBLE), chars("1"), eDDL_INVDEF},
        // A number the column cannot hold is refused when it is stored.
        {"1e300 float", type(KIV_FLOAT), real(1e300), eBADCAT},
        // Bytes for binary types, narrower text for character types.
        {"bytes varbinary", type(KIV_VARBINARY, 8), bytes(), sOKAY, "AB01", KIV_VARBINARY},
        {"text blob", type(KIV_BLOB), chars("x"), eDDL_INVDEF},
        {"char varchar", type(KIV_VARCHAR, 11), chars("hi"), sOKAY, "hi", KIV_VARCHAR},
        {"empty varchar", type(KIV_VARCHAR, 11), chars(""), sOKAY, "", KIV_VARCHAR},
        {"varchar char", type(KIV_CHAR, 11), chars("hi", KIV_VARCHAR), eDDL_INVDEF},
        {"wchar wclob", type(KIV_WCLOB), chars("w", KIV_WCHAR), sOKAY, "w", KIV_WCLOB},
        {"wchar varchar", type(KIV_VARCHAR, 11), chars("w", KIV_WCHAR), eDDL_INVDEF},
        {"char clob", type(KIV_CLOB), chars("long"), sOKAY, "long", KIV_CLOB},
        {"char uuid", type(KIV_UUID), chars("x"), eDDL_INVDEF},
        {"char timestamptz", type(KIV_TIMESTAMPTZ, 4), chars("2024-01-31 10:00:00 +00:00"), eDDL_INVDEF},
        // Text defaults of date and time types are parsed into the type.
        {"text date", type(KIV_DATE), chars("2024-01-31"), sOKAY, "2024-01-31", KIV_DATE},
        {"text date mdy", type(KIV_DATE), chars("01/31/2024"), sOKAY, "2024-01-31", KIV_DATE, false, KIV_MMDDYYYY},
        {"bad date", type(KIV_DATE), chars("2024-13-01"), eBASE_INVDATE},
        {"text time", type(KIV_TIME, 4), chars("10:20:30"), sOKAY, "10:20:30.0000", KIV_TIME},
        {"text timestamp", type(KIV_TIMESTAMP, 4), chars("2024-01-31 10:20:30"), sOKAY, "2024-01-31 10:20:30.0000",
         KIV_TIMESTAMP},
        {"int date", type(KIV_DATE), integer(KIV_INT32, 20240131), eDDL_INVDEF},
        // A type the rules do not name takes any default.
        {"int wclob_utf8", type(KIV_WCLOB_UTF8), integer(KIV_INT32, 12), sOKAY, "12", KIV_WCLOB_UTF8},
    };
    // All cases share this table and each adds a column to it. A refused default leaves its column
    // standing, which the count after the loop relies on.
    SCH_TBL_INFO t = newTable();
    // Keeps the columns by label for the checks after the loop. Labels must therefore be unique,
    // or a later case would replace an earlier one here.
    std::map<std::string, SCH_COL_INFO> made;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The names run c0, c1, c2 and so on. They must differ because a table refuses a second
        // column of the same name, and the name is also what a refused default is expected to
        // report.
        const std::string name = "c" + std::to_string(n++);
        ASSERT_EQ(sOKAY, stmt([&] { ddlAddColumnAsType(ddl, name.c_str(), &c.col, &pos); }));
        // The add leaves the new column as the current one, and the constraint and default
        // statements below act on it without naming it.
        SCH_COL_INFO col = ddl->curCol;
        made[c.label] = col;
        // The constraint has to come before the default. In the case "null not null" the conflict
        // is raised by the default statement, which can see it only if the column is already NOT
        // NULL.
        if (c.notNull) {
            ASSERT_EQ(sOKAY, stmt([&] { ddlSetColumnConstraint(ddl, constraint(ctNOTNULL), &pos); }));
        }
        // Set in each round, so that the month-first format of one case does not carry over to the
        // next.
        ddl->dateFormat = c.fmt;
        // The cases are const and the action takes a pointer to a plain KIV_VALUE, so each round
        // hands over its own copy.
        KIV_VALUE def = c.def;
        EXPECT_EQ(c.want, stmt([&] { ddlSetColumnDefault(ddl, &def, &pos); }));
        if (c.want != sOKAY) {
            EXPECT_EQ(name, lastRaise().second);
            EXPECT_EQ(nullptr, col->defstr) << "nothing stored";
            // The exact status is left open, because a default can be refused at the type check or
            // later while it is being stored, as with 1e300 for a float. What counts is that the
            // column does not end up with a usable value.
            EXPECT_NE(vsOKAY, col->def.status);
            continue;
        }
        // A null defstr in the case stands for a NULL default. An empty text is something else:
        // "empty varchar" expects a stored string of length zero and so goes on to the checks
        // below.
        if (c.defstr == nullptr) {
            EXPECT_EQ(nullptr, col->defstr);
            EXPECT_EQ(vsNULL, col->def.status);
            continue;
        }
        ASSERT_NE(nullptr, col->defstr);
        EXPECT_STREQ(c.defstr, col->defstr);
        EXPECT_EQ(c.stored, col->def.type);
    }
    // Here n is the number of cases, refused ones included, so a default that took its column away
    // with it would show up as a shortfall.
    EXPECT_EQ(n, t->next_col);
    // Stored values, not only their texts.
    EXPECT_EQ(200, made["200 int16"]->def.vt.i16v);
    EXPECT_EQ(-5, made["-5 int8"]->def.vt.i8v);
    EXPECT_EQ(4000000000, made["uint32 int64"]->def.vt.i64v);
    // The packed form comes from the library's own parser, so the checks do not depend on how a
    // date is packed. Both spellings of the day, year first and month first, must give this one
    // value.
    KIV_PACKED_DATE_T jan31 = 0;
    ASSERT_EQ(sOKAY, kiv_dateFromString("2024-01-31", KIV_YYYYMMDD, &jan31));
    EXPECT_EQ(jan31, made["text date"]->def.vt.dtv);
    EXPECT_EQ(jan31, made["text date mdy"]->def.vt.dtv);
}

// ---- CREATE DOMAIN --------------------------------------------------------------------

TEST_F(DdlDomains, ADomainKeepsItsDeclaredType) {
    struct Case {
        const char *name;
        DATA_TYPE type;
        // Kept apart from the declared type because the two can differ: KIV_WVARCHAR is stored as
        // KIV_WVARCHAR_UTF8 here.
        KIV_TYPE stored;
        uint16_t length; // sch_type_length: character and binary lengths, decimal precision
        // A prec of 0 means that the loop does not compare the precision. The scale and the
        // element count are compared in all cases.
        uint8_t prec, scale;
        uint16_t elems;
    } const cases[] = {
        // Character lengths as declared: the characters and the terminator.
        {"name", type(KIV_VARCHAR, 11), KIV_VARCHAR, 11, 0, 0, 0},
        {"code", type(KIV_CHAR, 3), KIV_CHAR, 3, 0, 0, 0},
        {"wide", type(KIV_WVARCHAR, 5), KIV_WVARCHAR_UTF8, 5, 0, 0, 0}, // the session is not unicode
        {"bin", type(KIV_BINARY, 16), KIV_BINARY, 16, 0, 0, 0},
        {"money", type(KIV_BCD, 12, 2), KIV_BCD, 12, 12, 2, 0},
        {"stamp", type(KIV_TIMESTAMP, 6), KIV_TIMESTAMP, 0, 6, 0, 0},
        {"day", type(KIV_DATE, 9), KIV_DATE, 0, 0, 0, 0},
        {"vec", type(KIV_INT32, 0, 0, 3), KIV_INT32, 0, 0, 0, 3},
        {"doc", type(KIV_BLOB, 100), KIV_BLOB, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset in each round, so that the check after the statement shows that this very CREATE
        // DOMAIN set the type and not the one before it.
        ddl->stype = ddlBENIGN;
        ASSERT_EQ(sOKAY, createDomain(c.name, c.type));
        EXPECT_EQ(ddlCRDOMAIN, ddl->stype);
        SCH_DOMAIN_INFO dom = domain(c.name);
        ASSERT_NE(nullptr, dom);
        EXPECT_EQ(c.stored, dom->type.type);
        EXPECT_EQ(c.length, sch_type_length(&dom->type));
        if (c.prec != 0) {
            EXPECT_EQ(c.prec, sch_type_prec(&dom->type));
        }
        EXPECT_EQ(c.scale, sch_type_scale(&dom->type));
        EXPECT_EQ(c.elems, sch_type_num_elems(&dom->type));
        EXPECT_EQ(nullptr, dom->defstr);
        // vsNOVAL stands for a domain without a DEFAULT clause. An explicit DEFAULT NULL gives
        // vsNULL instead, and code that reads a default has to keep the two apart.
        EXPECT_EQ(vsNOVAL, dom->def.status) << "no default given";
    }
    EXPECT_EQ(9, b.sch->num_domains);
}

TEST_F(DdlDomains, ADomainKeepsItsDefaultCheckAndDisplay) {
    // Deliberately narrower than the domain's INT32. The checks below read i32v, so they hold only
    // if the default was converted to the domain's type and not copied with its own.
    KIV_VALUE five = integer(KIV_INT8, 5);
    char fmt[] = "%8d";
    DISP_SPEC disp{fmt, 8};
    ASSERT_EQ(sOKAY, createDomain("price", type(KIV_INT32), &five, "VALUE > 0", &disp));
    SCH_DOMAIN_INFO dom = domain("price");
    ASSERT_NE(nullptr, dom);
    EXPECT_STREQ("5", dom->defstr);
    EXPECT_EQ(KIV_INT32, dom->def.type);
    EXPECT_EQ(5, dom->def.vt.i32v);
    // The check text hangs on the domain's type, whereas the default and the display format sit on
    // the domain itself.
    EXPECT_STREQ("VALUE > 0", dom->type.check_str);
    EXPECT_EQ(8, dom->width);
    EXPECT_STREQ("%8d", dom->format);

    // The general CURRENT marker is resolved against the type at declaration: for a date it
    // becomes KIV_DEFAULT_CURRDATE. What is stored is still a marker and not the date of the day.
    KIV_VALUE now = value(KIV_DEFAULT_CURRENT);
    ASSERT_EQ(sOKAY, createDomain("today", type(KIV_DATE), &now));
    EXPECT_STREQ("current_date", domain("today")->defstr);
    EXPECT_EQ(KIV_DEFAULT_CURRDATE, domain("today")->def.type);

    KIV_VALUE day = chars("2024-01-31");
    ASSERT_EQ(sOKAY, createDomain("start", type(KIV_DATE), &day));
    EXPECT_STREQ("2024-01-31", domain("start")->defstr);
    EXPECT_EQ(KIV_DATE, domain("start")->def.type);

    // An explicit NULL leaves no text but sets the status to vsNULL, which sets this domain apart
    // from one without a default.
    KIV_VALUE none = null();
    ASSERT_EQ(sOKAY, createDomain("opt", type(KIV_INT16), &none));
    EXPECT_EQ(nullptr, domain("opt")->defstr);
    EXPECT_EQ(vsNULL, domain("opt")->def.status);
}

// A domain whose default is refused, at the check or when it is stored,
// is not left in the schema half made.
TEST_F(DdlDomains, AFailedDomainLeavesNothingBehind) {
    // The cases fail at different points: 200 does not suit INT8, AUTO does not suit a timestamp,
    // month 13 does not parse, and 1e300 passes the type check but cannot be stored in a float.
    struct Case {
        const char *name;
        DATA_TYPE type;
        KIV_VALUE def;
        KIV_RETCODE want;
    } const cases[] = {
        {"small", type(KIV_INT8), integer(KIV_UINT8, 200), eDDL_INVDEF},
        {"stamp", type(KIV_TIMESTAMP, 4), value(KIV_DEFAULT_AUTO), eDDL_DEFAUTO},
        {"day", type(KIV_DATE), chars("2024-13-01"), eBASE_INVDATE},
        {"huge", type(KIV_FLOAT), real(1e300), eBADCAT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KIV_VALUE def = c.def;
        EXPECT_EQ(c.want, createDomain(c.name, c.type, &def));
        EXPECT_EQ(c.name, lastRaise().second);
        EXPECT_EQ(nullptr, domain(c.name));
        // Expected to be 0 in each round, so a domain left over from an earlier case would show
        // here too.
        EXPECT_EQ(0, b.sch->num_domains);
    }
    ASSERT_EQ(sOKAY, createDomain("fine", type(KIV_INT8)));
    EXPECT_EQ(0, domain("fine")->ndx) << "the slot of the failed ones is free";
    EXPECT_EQ(1, b.sch->num_domains);
}

// The domain count is the number of domains in the schema, also when a new
// domain takes the slot of a dropped one: the catalog carries the count and
// the loader checks it.
TEST_F(DdlDomains, DomainSlotsGrowAndAreReused) {
    (void)end(nullptr);
    open(); // no schema yet: CREATE DOMAIN makes the session's database
    // Twelve domains are enough to pass the first ten slots: d0 to d9 fill them and d10 makes the
    // array grow again.
    for (int i = 0; i < 12; ++i) {
        const std::string name = "d" + std::to_string(i);
        ASSERT_EQ(sOKAY, createDomain(name.c_str(), type(KIV_INT32)));
    }
    // The schema is the session's own here and not b.sch, so the helper domain(), which searches
    // b.sch, cannot be used in this test.
    SCH_INFO sch = ddl->sch;
    ASSERT_NE(nullptr, sch);
    EXPECT_STREQ("db", sch->name);
    // next_domain is the extent of the slot array and not the number of domains. With 12 domains
    // in 20 slots the rest are empty, so a loop up to next_domain has to test for null.
    EXPECT_EQ(20, sch->next_domain) << "grown by 10 twice";
    EXPECT_EQ(12, sch->num_domains);

    // Dropping d3 empties slot 3 and lowers the count from 12 to 11 while the array keeps its 20
    // slots. The next domain must fill that hole and bring the count back to 12.
    ASSERT_EQ(sOKAY, sch_dom_drop(sch->domains[3]));
    EXPECT_EQ(11, sch->num_domains);
    ASSERT_EQ(sOKAY, createDomain("again", type(KIV_VARCHAR, 5)));
    ASSERT_NE(nullptr, sch->domains[3]);
    EXPECT_STREQ("again", sch->domains[3]->name);
    EXPECT_EQ(12, sch->num_domains);
    EXPECT_EQ(20, sch->next_domain);

    // The schema is written out as a catalog and read back, so a count that disagrees with the
    // domains present makes the load fail. The document is printed in that case.
    SCH_INFO loaded = nullptr;
    const std::string doc = kivtest::generate(sch);
    EXPECT_EQ(sOKAY, sch_read_database_schema(&loaded, nullptr, doc.c_str(), KIV_FALSE)) << doc;
    // The check above does not stop the test, so the pointer may still be null here. A schema that
    // was loaded belongs to this test and has to be destroyed by it.
    if (loaded != nullptr) {
        EXPECT_EQ(12, loaded->num_domains);
        sch_destroy(loaded);
    }
}

// ---- columns declared with a domain -------------------------------------------------------

TEST_F(DdlDomains, AColumnTakesItsDomain) {
    KIV_VALUE five = integer(KIV_INT8, 5);
    ASSERT_EQ(sOKAY, createDomain("name", type(KIV_VARCHAR, 11)));
    ASSERT_EQ(sOKAY, createDomain("doc", type(KIV_BLOB)));
    ASSERT_EQ(sOKAY, createDomain("money", type(KIV_BCD, 12, 2), &five));
    SCH_TBL_INFO t = newTable();

    // The domain was created as "name" and is asked for as "NAME", so the lookup ignores case.
    ASSERT_EQ(sOKAY, stmt([&] { ddlAddColumnAsDomain(ddl, "n", "NAME", &pos); }));
    SCH_COL_INFO n = ddl->curCol;
    ASSERT_NE(nullptr, n);
    EXPECT_STREQ("n", n->name);
    // The column points at the schema's domain object itself, which is why a domain cannot simply
    // be removed while a column uses it.
    EXPECT_EQ(domain("name"), n->domain);
    EXPECT_EQ(KIV_VARCHAR, sch_col_data_type(n));
    // A column declared VARCHAR(10) has the same length and takes as many
    // bytes in the row.
    const DATA_TYPE vc = type(KIV_VARCHAR, 11);
    ASSERT_EQ(sOKAY, stmt([&] { ddlAddColumnAsType(ddl, "m", &vc, &pos); }));
    SCH_COL_INFO m = ddl->curCol;
    EXPECT_EQ(41, sch_col_length(n));
    EXPECT_EQ(sch_col_length(m), sch_col_length(n));

    ASSERT_EQ(sOKAY, stmt([&] { ddlAddColumnAsDomain(ddl, "d", "doc", &pos); }));
    SCH_COL_INFO d = ddl->curCol;
    // A column of a BLOB type needs a drawer of its own, and it must get one also when the type
    // comes through a domain. The drawer refers back to the column by its index.
    ASSERT_NE(nullptr, d->drawer);
    EXPECT_EQ(KIV_DRAWER_BLOB, d->drawer->type);
    EXPECT_EQ(d->ndx, d->drawer->src_id);

    ASSERT_EQ(sOKAY, stmt([&] { ddlAddColumnAsDomain(ddl, "p", "money", &pos); }));
    SCH_COL_INFO p = ddl->curCol;
    EXPECT_STREQ("5", sch_col_defstr(p)) << "the domain's default";
    // The column now has a default of its own, which sch_col_defstr prefers to the domain's "5".
    // The double suits the domain's decimal type, while the text tried next does not.
    KIV_VALUE half = real(2.5);
    ASSERT_EQ(sOKAY, stmt([&] { ddlSetColumnDefault(ddl, &half, &pos); }));
    EXPECT_STREQ("2.5", sch_col_defstr(p)) << "the column's own default, checked against the domain's type";
    KIV_VALUE word = chars("x");
    EXPECT_EQ(eDDL_INVDEF, stmt([&] { ddlSetColumnDefault(ddl, &word, &pos); }));

    // Byte lengths and offsets are compared after the table has been finalized. As n and m are the
    // first two columns, the distance between their offsets is the room that n takes.
    ASSERT_EQ(sOKAY, ddlFinalizeTable(ddl, ddl->curTab));
    EXPECT_EQ(sch_col_byte_len(m), sch_col_byte_len(n));
    EXPECT_EQ(sch_col_offset(m) - sch_col_offset(n), sch_col_byte_len(n)) << "n takes the bytes of VARCHAR(10)";

    // Taken before the two refused statements, an unknown domain and a column name that differs
    // from an existing one only in case. Neither may use up a column slot.
    const KIV_COL_INDEX cols = t->next_col;
    EXPECT_EQ(eDDL_BADDATATYPE, stmt([&] { ddlAddColumnAsDomain(ddl, "x", "nosuch", &pos); }));
    EXPECT_EQ("nosuch", lastRaise().second);
    EXPECT_EQ(eDDL_DUPCOLUMN, stmt([&] { ddlAddColumnAsDomain(ddl, "N", "name", &pos); }));
    EXPECT_EQ(cols, t->next_col);
}

TEST_F(DdlDomains, ADomainColumnOfAnExistingDatabaseFinalizesItsTable) {
    ASSERT_EQ(sOKAY, createDomain("big", type(KIV_INT64)));
    SCH_TBL_INFO t = b.table("t", {{"id", KIV_INT32, false}});
    // Lays out the row of the existing table, so that byte_len has a meaningful value to compare
    // with after the column is added.
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    enter(t, 0, KIV_FALSE);
    ddl->alter_db = KIV_TRUE;
    const uint32_t before = t->byte_len;
    ASSERT_EQ(sOKAY, stmt([&] { ddlAddColumnAsDomain(ddl, "total", "big", &pos); }));
    // At least 8 bytes more, the size of an INT64. The comparison is not exact, which leaves room
    // for padding or other bytes in the row.
    EXPECT_GE(t->byte_len, before + 8) << "the row holds the new column";
}

// ---- live DDL ---------------------------------------------------------------------------

class DdlDomainsLive : public DdlDomains {
  protected:
    // Calls the set-up of SessionTest by name, which bypasses that of the classes in between,
    // because the session here is opened with the callback tables of the fake.
    void SetUp() override {
        kivtest::SessionTest::SetUp();
        open(nullptr, b.sch, nullptr, &live.dyn, &live.val);
        ddl->alter_db = KIV_TRUE;
        t = b.table("t", {{"id", KIV_INT32, false}, {"code", KIV_CHAR, false, 10}});
        EXPECT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
        enter(t, 0, KIV_FALSE);
    }
    // Records the callbacks in calls and answers them as told by fail(). Being a member, it exists
    // before SetUp opens the session and lasts beyond the end of the test body.
    kivtest::LiveFake live;
    SCH_TBL_INFO t = nullptr;
};

TEST_F(DdlDomainsLive, AColumnWithADefaultGoesOnlyIntoAnEmptyTable) {
    const DATA_TYPE i32 = type(KIV_INT32);
    KIV_VALUE five = integer(KIV_INT8, 5);
    // The fake refuses the row check, which plays the part of a table that already has rows.
    live.fail("checkRows", eDDL_COLWITHDEFVAL);
    // Both steps run as one statement. The column has already been added when its default is
    // refused, so the failure must also undo the first step.
    EXPECT_EQ(eDDL_COLWITHDEFVAL, stmt([&] {
                  ddlAddColumnAsType(ddl, "extra", &i32, &pos);
                  ddlSetColumnDefault(ddl, &five, &pos);
              }));
    EXPECT_EQ("extra", lastRaise().second);
    // The table had id and code, so the count is back at 2. Slot 2 remains in the array, and its
    // null name marks it as dropped.
    EXPECT_EQ(2, t->num_cols) << "the new column is dropped again";
    EXPECT_EQ(nullptr, t->cols[2]->name);
    EXPECT_NE(live.calls.end(), std::find(live.calls.begin(), live.calls.end(), "checkRows t"));
    EXPECT_NE(live.calls.end(), std::find(live.calls.begin(), live.calls.end(), "dropCol extra"));

    // An empty table takes it.
    live.fail("checkRows", sOKAY);
    // Forgets the calls of the refused statement, so that the exact comparison below covers this
    // one alone and would also catch a stray dropCol.
    live.calls.clear();
    ASSERT_EQ(sOKAY, stmt([&] {
                  ddlAddColumnAsType(ddl, "more", &i32, &pos);
                  ddlSetColumnDefault(ddl, &five, &pos);
              }));
    EXPECT_STREQ("5", ddl->curCol->defstr);
    EXPECT_EQ((std::vector<std::string>{"convertCache t", "checkRows t"}), live.calls);

    // A new default of an existing column does not touch the rows.
    live.fail("checkRows", eDDL_COLWITHDEFVAL);
    // The row check is set to refuse again, so the statement succeeds only because it does not
    // ask. The empty call list shows the same directly.
    live.calls.clear();
    KIV_VALUE seven = integer(KIV_INT8, 7);
    ASSERT_EQ(sOKAY, stmt([&] {
                  ddlAlterColumn(ddl, "id", &pos);
                  ddlSetColumnDefault(ddl, &seven, &pos);
              }));
    EXPECT_STREQ("7", t->cols[0]->defstr);
    EXPECT_TRUE(live.calls.empty());
}

// A new column that references another table loses its reference with it.
TEST_F(DdlDomainsLive, ARefusedColumnGoesWithItsOwnReference) {
    SCH_TBL_INFO o = b.table("owner", {{"id", KIV_INT32, true}});
    enter(o, 0, KIV_FALSE);
    // The reference below names the table "owner" and no columns, so owner needs a primary key
    // that it can refer to.
    ASSERT_EQ(sOKAY,
              stmt([&] { (void)AddKey(ddl, nullptr, keyData(KIV_KEY_TYPE_PRIMARY, KIV_KEY_METHOD_BTREE), &pos); }));
    // Makes t the current table again, since the new column goes into whichever table is current.
    enter(t, 0, KIV_FALSE);
    const DATA_TYPE i32 = type(KIV_INT32);
    KIV_VALUE five = integer(KIV_INT8, 5);
    live.fail("checkRows", eDDL_COLWITHDEFVAL);
    // The reference is complete before the default is refused. Undoing the column therefore has to
    // remove the reference too, or t would keep one whose column is gone.
    EXPECT_EQ(eDDL_COLWITHDEFVAL, stmt([&] {
                  ddlAddColumnAsType(ddl, "oid", &i32, &pos);
                  ddlSetColumnConstraint(ddl, constraint(ctFOREIGN, nullptr, nullptr, refData("owner")), &pos);
                  ddlSetColumnDefault(ddl, &five, &pos);
              }));
    EXPECT_EQ("oid", lastRaise().second);
    EXPECT_EQ(2, t->num_cols);
    EXPECT_EQ(nullptr, t->cols[2]->name);
    EXPECT_EQ(0, t->num_refs);
}

} // namespace
