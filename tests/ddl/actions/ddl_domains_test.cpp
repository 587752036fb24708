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

#include "actions_fixture.h"
#include "datetime.h"
#include "live_fake.h"
#include "value.h"

namespace {

using kivtest::Col;

// The values the grammar hands over as defaults.
KIV_VALUE value(KIV_TYPE t) {
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = t;
    return v;
}
KIV_VALUE integer(KIV_TYPE t, int64_t x) {
    KIV_VALUE v = value(t);
    switch (t) {
    case KIV_INT8: v.vt.i8v = static_cast<int8_t>(x); break;
    case KIV_UINT8: v.vt.u8v = static_cast<uint8_t>(x); break;
    case KIV_INT16: v.vt.i16v = static_cast<int16_t>(x); break;
    case KIV_UINT16: v.vt.u16v = static_cast<uint16_t>(x); break;
    case KIV_INT32: v.vt.i32v = static_cast<int32_t>(x); break;
    case KIV_UINT32: v.vt.u32v = static_cast<uint32_t>(x); break;
    case KIV_INT64: v.vt.i64v = x; break;
    default: v.vt.u64v = static_cast<uint64_t>(x); break;
    }
    return v;
}
KIV_VALUE real(double d) {
    KIV_VALUE v = value(KIV_DOUBLE);
    v.vt.dv = d;
    return v;
}
KIV_VALUE chars(const char *s, KIV_TYPE t = KIV_CHAR) {
    KIV_VALUE v = value(t);
    v.vt.cv = s;
    v.len = std::strlen(s) + 1;
    return v;
}
const uint8_t kBytes[] = {0xAB, 0x01};
KIV_VALUE bytes() {
    KIV_VALUE v = value(KIV_BINARY);
    v.vt.pv = kBytes;
    v.len = sizeof kBytes;
    return v;
}
KIV_VALUE null() {
    KIV_VALUE v{};
    v.status = vsNULL;
    return v;
}

DATA_TYPE type(KIV_TYPE t, uint16_t prec = 0, uint8_t scale = 0, uint16_t elts = 0) {
    return DATA_TYPE{t, elts, prec, scale};
}

class DdlDomains : public kivtest::ActionsTest {
protected:
    // A new table t of this session, the current one.
    SCH_TBL_INFO newTable(const char *name = "t") {
        EXPECT_EQ(sOKAY, stmt([&] { ddlCreateTable(ddl, KIV_TABLE_STANDARD, nullptr, name, &pos); }));
        return ddl->curTab->ti;
    }
    SCH_DOMAIN_INFO domain(const char *name) {
        for (KIV_DOM_INDEX d = 0; d < b.sch->next_domain; ++d)
            if (b.sch->domains[d] != nullptr && std::strcmp(b.sch->domains[d]->name, name) == 0)
                return b.sch->domains[d];
        return nullptr;
    }
    KIV_RETCODE createDomain(const char *name, DATA_TYPE t, KIV_VALUE *def = nullptr, const char *check = nullptr,
                             const DISP_SPEC *disp = nullptr) {
        return stmt([&] { ddlCreateDomain(ddl, name, &t, def, check, disp, &pos); });
    }
};

// Every column type against the defaults it takes or refuses, through
// DEFAULT of a new column: the code raised, and for an accepted default the
// text stored and the type of the stored value.
TEST_F(DdlDomains, DefaultsSuitTheirColumnType) {
    struct Case {
        const char *label;
        DATA_TYPE col;
        KIV_VALUE def;
        KIV_RETCODE want;
        const char *defstr = nullptr; // stored text when accepted (nullptr: a NULL default)
        KIV_TYPE stored = KIV_NOVAL;  // type of the stored value when accepted
        bool notNull = false;
        KIV_DATE_FORMAT fmt = KIV_YYYYMMDD;
    };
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
        {"current_date date", type(KIV_DATE), value(KIV_DEFAULT_CURRDATE), sOKAY, "current_date",
         KIV_DEFAULT_CURRDATE},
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
    SCH_TBL_INFO t = newTable();
    std::map<std::string, SCH_COL_INFO> made;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = "c" + std::to_string(n++);
        ASSERT_EQ(sOKAY, stmt([&] { ddlAddColumnAsType(ddl, name.c_str(), &c.col, &pos); }));
        SCH_COL_INFO col = ddl->curCol;
        made[c.label] = col;
        if (c.notNull) {
            ASSERT_EQ(sOKAY, stmt([&] { ddlSetColumnConstraint(ddl, constraint(ctNOTNULL), &pos); }));
        }
        ddl->dateFormat = c.fmt;
        KIV_VALUE def = c.def;
        EXPECT_EQ(c.want, stmt([&] { ddlSetColumnDefault(ddl, &def, &pos); }));
        if (c.want != sOKAY) {
            EXPECT_EQ(name, lastRaise().second);
            EXPECT_EQ(nullptr, col->defstr) << "nothing stored";
            EXPECT_NE(vsOKAY, col->def.status);
            continue;
        }
        if (c.defstr == nullptr) {
            EXPECT_EQ(nullptr, col->defstr);
            EXPECT_EQ(vsNULL, col->def.status);
            continue;
        }
        ASSERT_NE(nullptr, col->defstr);
        EXPECT_STREQ(c.defstr, col->defstr);
        EXPECT_EQ(c.stored, col->def.type);
    }
    EXPECT_EQ(n, t->next_col);
    // Stored values, not only their texts.
    EXPECT_EQ(200, made["200 int16"]->def.vt.i16v);
    EXPECT_EQ(-5, made["-5 int8"]->def.vt.i8v);
    EXPECT_EQ(4000000000, made["uint32 int64"]->def.vt.i64v);
    KIV_PACKED_DATE_T jan31 = 0;
    ASSERT_EQ(sOKAY, kiv_dateFromString("2024-01-31", KIV_YYYYMMDD, &jan31));
    EXPECT_EQ(jan31, made["text date"]->def.vt.dtv);
    EXPECT_EQ(jan31, made["text date mdy"]->def.vt.dtv);
}

// ---- live DDL ---------------------------------------------------------------------------

class DdlDomainsLive : public DdlDomains {
protected:
    void SetUp() override {
        kivtest::SessionTest::SetUp();
        open(nullptr, b.sch, nullptr, &live.dyn, &live.val);
        ddl->alter_db = KIV_TRUE;
        t = b.table("t", {{"id", KIV_INT32, false}, {"code", KIV_CHAR, false, 10}});
        EXPECT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
        enter(t, 0, KIV_FALSE);
    }
    kivtest::LiveFake live;
    SCH_TBL_INFO t = nullptr;
};

TEST_F(DdlDomainsLive, AColumnWithADefaultGoesOnlyIntoAnEmptyTable) {
    const DATA_TYPE i32 = type(KIV_INT32);
    KIV_VALUE five = integer(KIV_INT8, 5);
    live.fail("checkRows", eDDL_COLWITHDEFVAL);
    EXPECT_EQ(eDDL_COLWITHDEFVAL, stmt([&] {
                  ddlAddColumnAsType(ddl, "extra", &i32, &pos);
                  ddlSetColumnDefault(ddl, &five, &pos);
              }));
    EXPECT_EQ("extra", lastRaise().second);
    EXPECT_EQ(2, t->num_cols) << "the new column is dropped again";
    EXPECT_EQ(nullptr, t->cols[2]->name);
    EXPECT_NE(live.calls.end(), std::find(live.calls.begin(), live.calls.end(), "checkRows t"));
    EXPECT_NE(live.calls.end(), std::find(live.calls.begin(), live.calls.end(), "dropCol extra"));

    // An empty table takes it.
    live.fail("checkRows", sOKAY);
    live.calls.clear();
    ASSERT_EQ(sOKAY, stmt([&] {
                  ddlAddColumnAsType(ddl, "more", &i32, &pos);
                  ddlSetColumnDefault(ddl, &five, &pos);
              }));
    EXPECT_STREQ("5", ddl->curCol->defstr);
    EXPECT_EQ((std::vector<std::string>{"convertCache t", "checkRows t"}), live.calls);

    // A new default of an existing column does not touch the rows.
    live.fail("checkRows", eDDL_COLWITHDEFVAL);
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
    ASSERT_EQ(sOKAY, stmt([&] { (void)AddKey(ddl, nullptr, keyData(KIV_KEY_TYPE_PRIMARY, KIV_KEY_METHOD_BTREE), &pos); }));
    enter(t, 0, KIV_FALSE);
    const DATA_TYPE i32 = type(KIV_INT32);
    KIV_VALUE five = integer(KIV_INT8, 5);
    live.fail("checkRows", eDDL_COLWITHDEFVAL);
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
