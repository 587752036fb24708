// schema_union_test.cpp - whether two schema models may serve one union of
// databases. Each case builds the same small catalog twice (an owner table
// with a primary key, a member table with a decimal, a date, a text column, a
// key and a sorted reference to the owner), changes one point in one or both
// copies, and checks the verdict in both directions where the rule is
// one-sided.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <functional>
#include <ostream>
#include <string>

#include "base/schema/schema.h"
#include "schema_fixture.h"

namespace {

using kivtest::SchemaBuilder;

// Applied to a model before its tables are finalised.
using Change = std::function<void(SCH_INFO)>;

// Checks the union verdict by building two catalogs from one recipe and altering one or both
// before they are finalised. Each row of the case table supplies a change per model and the
// expected verdict; this function is the change that leaves a model alone. The parameterised test
// passes the first model as the first argument, which matters because some differences are
// accepted in one direction only. Two plain tests then cover an extra table and a direct
// comparison of columns.
void noChange(SCH_INFO) {}

// The changes address columns by position: in member, 0 is oid, 1 amount, 2 day, 3 at and 4 note.
// Adding or moving a column here shifts what the rows of the case table alter. A failed ASSERT
// leaves only this function, so the calling test still runs on.
void build(SchemaBuilder &b, const Change &change) {
    SCH_TBL_INFO owner = b.table("owner", {{"id", KIV_INT32, true}, {"label", KIV_CHAR, false, 21}});
    SCH_TBL_INFO member = b.table("member", {{"oid", KIV_INT32, false},
                                             {"amount", KIV_BCD, false, 12},
                                             {"day", KIV_DATE, false},
                                             {"at", KIV_TIME, false},
                                             {"note", KIV_VARCHAR, false, 31}});
    // Both models start with amount at length 12 and scale 2, so the decimal rows, which set 14 or
    // 3 in the second model, each change one property.
    ASSERT_EQ(sOKAY, sch_type_set_scale(&member->cols[1]->type, 2));
    b.key(owner, {0}, KIV_KEY_METHOD_BTREE, KIV_KEY_TYPE_PRIMARY);
    b.key(member, {4});
    b.reference(member, owner, {0}, {2});
    change(b.sch);
    ASSERT_EQ(sOKAY, sch_tbl_finalize(owner, KIV_TRUE));
    ASSERT_EQ(sOKAY, sch_tbl_finalize(member, KIV_TRUE));
}

// Table numbers start at 1, next_table is one past the last, and empty slots are skipped. The
// match is exact in case, so once a change has renamed member to MEMBER, a lookup of the old name
// in that model fails.
SCH_TBL_INFO tbl(SCH_INFO sch, const char *name) {
    for (KIV_TBL_INDEX i = 1; i < sch->next_table; ++i)
        if (sch->tables[i] != nullptr && strcmp(sch->tables[i]->name, name) == 0) return sch->tables[i];
    ADD_FAILURE() << "no table " << name;
    return nullptr;
}
SCH_COL_INFO col(SCH_INFO sch, const char *table, KIV_COL_INDEX c) { return tbl(sch, table)->cols[c]; }

// One row of the table. The expected code holds for the first model passed as the first argument;
// the opposite direction needs a row of its own with the changes swapped.
struct Case {
    const char *what;
    Change first;  // applied to the first model
    Change second; // applied to the second model
    KIV_RETCODE expected;
};

// GoogleTest finds this overload by argument lookup and prints the description in place of the raw
// bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class SchemaUnion : public ::testing::TestWithParam<Case> {};

TEST_P(SchemaUnion, Verdict) {
    const Case &c = GetParam();
    SchemaBuilder a, b;
    build(a, c.first);
    build(b, c.second);
    EXPECT_EQ(c.expected, sch_union_compatible(a.sch, b.sch)) << c.what;
}

// Check and default texts are the one-sided rules: a text held by the first model alone is a
// mismatch, while one held by the second alone passes. That is why each has a pair of rows with
// the same change on opposite sides. Names and check texts that differ only in case pass too. The
// same prec value of 3 is ignored on the date column but refused on the time column, so the
// comparison depends on the column's type.
const Case kCases[] = {
    {"identical catalogs", noChange, noChange, sOKAY},
    {"table name differs only in case", noChange,
     [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_tbl_set_name(tbl(s, "member"), "MEMBER")); }, sOKAY},
    {"table name differs", noChange, [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_tbl_set_name(tbl(s, "member"), "other")); },
     eUNIONCATMISMATCH},
    {"check text only in the first",
     [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_tbl_set_check_str(tbl(s, "member"), "oid > 0")); }, noChange,
     eUNIONCATMISMATCH},
    {"check text only in the second", noChange,
     [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_tbl_set_check_str(tbl(s, "member"), "oid > 0")); }, sOKAY},
    {"check texts that differ in case only",
     [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_tbl_set_check_str(tbl(s, "member"), "OID > 0")); },
     [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_tbl_set_check_str(tbl(s, "member"), "oid > 0")); }, sOKAY},
    {"row limit", noChange, [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_tbl_set_max_rows(tbl(s, "member"), 100)); },
     eUNIONCATMISMATCH},
    {"decimal scale", noChange, [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_type_set_scale(&col(s, "member", 1)->type, 3)); },
     eUNIONCATMISMATCH},
    {"decimal precision", noChange,
     [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_type_set_length(&col(s, "member", 1)->type, 14)); }, eUNIONCATMISMATCH},
    {"date precision field is ignored", noChange, [](SCH_INFO s) { col(s, "member", 2)->type.x.tim.prec = 3; }, sOKAY},
    {"time precision", noChange, [](SCH_INFO s) { col(s, "member", 3)->type.x.tim.prec = 3; }, eUNIONCATMISMATCH},
    {"text length", noChange, [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_type_set_length(&col(s, "member", 4)->type, 41)); },
     eUNIONCATMISMATCH},
    {"column type", noChange,
     [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_type_set_data_type(&col(s, "owner", 0)->type, KIV_UINT32, KIV_TRUE)); },
     eUNIONCATMISMATCH},
    {"column name differs only in case", noChange,
     [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_col_set_name(col(s, "member", 3), "AT")); }, sOKAY},
    {"not null", noChange, [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_col_set_not_null(col(s, "member", 3), nullptr)); },
     eUNIONCATMISMATCH},
    {"default text only in the first",
     [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_col_set_default(col(s, "member", 0), "7")); }, noChange, eUNIONCATMISMATCH},
    {"default text only in the second", noChange,
     [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_col_set_default(col(s, "member", 0), "7")); }, sOKAY},
    {"key name only in the first",
     [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_key_set_name(tbl(s, "member")->keys[0], "k")); }, noChange,
     eUNIONCATMISMATCH},
    {"key method", noChange,
     [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_key_set_method(tbl(s, "member")->keys[0], KIV_KEY_METHOD_HASH)); },
     eUNIONCATMISMATCH},
    {"key element direction", noChange,
     [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_elem_set_order(&tbl(s, "member")->keys[0]->elems[0], KIV_REVERSE)); },
     eUNIONCATMISMATCH},
    {"reference action", noChange,
     [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_ref_set_on_delete(tbl(s, "member")->refs[0], KIV_REF_ACTION_CASCADE)); },
     eUNIONCATMISMATCH},
    {"reference sort order", noChange,
     [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_ref_set_sort_order(tbl(s, "member")->refs[0], 0, KIV_REVERSE)); },
     eUNIONCATMISMATCH},
    {"catalog version", noChange, [](SCH_INFO s) { ASSERT_EQ(sOKAY, sch_set_catver(s, 9)); }, eUNIONCATMISMATCH},
};

// Test names may hold only letters, digits and underscores, so any other character becomes an
// underscore: "row limit" gives row_limit. Descriptions must stay distinct after this, since
// GoogleTest requires unique names. The cast is needed because isalnum is undefined for negative
// char values.
std::string caseName(const ::testing::TestParamInfo<Case> &info) {
    std::string name;
    for (const char *p = info.param.what; *p != '\0'; ++p) name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, SchemaUnion, ::testing::ValuesIn(kCases), caseName);

TEST(SchemaUnionShape, ExtraTableOrColumnIsAMismatch) {
    SchemaBuilder a, b;
    build(a, noChange);
    build(b, noChange);
    // The table is added after build has finalised the other two, so it has to be finalised
    // separately.
    SCH_TBL_INFO extra = b.table("extra", {{"x", KIV_INT32, false}});
    ASSERT_EQ(sOKAY, sch_tbl_finalize(extra, KIV_TRUE));
    EXPECT_EQ(eUNIONCATMISMATCH, sch_union_compatible(a.sch, b.sch));
    // Unlike a check or default text, an additional table is refused whichever model holds it.
    EXPECT_EQ(eUNIONCATMISMATCH, sch_union_compatible(b.sch, a.sch));
    // Comparing the larger model with itself passes, which shows that the mismatches come from the
    // difference between the models and not from the added table.
    EXPECT_EQ(sOKAY, sch_union_compatible(b.sch, b.sch));
}

TEST(SchemaUnionShape, ColumnsCompareDirectly) {
    SchemaBuilder a;
    build(a, noChange);
    SCH_COL_INFO_C amount = col(a.sch, "member", 1);
    SCH_COL_INFO_C day = col(a.sch, "member", 2);
    EXPECT_EQ(sOKAY, sch_col_union_compatible(amount, amount));
    // The two columns differ in both name and type, so this shows that a mismatch is reported but
    // not which property caused it.
    EXPECT_EQ(eUNIONCATMISMATCH, sch_col_union_compatible(amount, day));
}

} // namespace
