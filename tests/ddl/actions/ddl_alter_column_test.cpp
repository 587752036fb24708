// ddl_alter_column_test.cpp - ALTER TABLE ... RENAME and the ALTER COLUMN
// actions RENAME, DROP DEFAULT, DROP NOT NULL, DROP DISPLAY and SET DATA
// TYPE: names that clash, a dropped default that leaves no default behind,
// and the type changes SET DATA TYPE allows in a script (every widening,
// also on a database that exists) and in live DDL on a table with stored
// rows (where the rows keep the column's byte length), each refusal leaving
// the column as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drops_fixture.h"

namespace {

using kivtest::DropsTest;

class DdlAlterColumn : public DropsTest {
  protected:
    // The parameters are not in the order of DATA_TYPE, which takes the elements before the
    // precision. For example, type(KIV_INT32, 0, 0, 5) is an array of five integers and
    // type(KIV_BCD, 12, 4) a decimal of 12 digits with scale 4.
    DATA_TYPE type(KIV_TYPE t, uint16_t prec = 0, uint8_t scale = 0, uint16_t elts = 0) {
        return DATA_TYPE{t, elts, prec, scale};
    }
};

TEST_F(DdlAlterColumn, RenameTableAndColumn) {
    ownerAndMember();
    enter(owner);
    // The by-name lookup is built before the rename.
    ASSERT_EQ(owner, sch_find_table_by_name(b.sch, "owner", nullptr));
    // Names are compared without regard to case, so "OWNER" is the table's own name and no clash.
    // The new spelling is still taken over, as the check after the refused rename shows.
    ASSERT_EQ(sOKAY, stmt([&] { ddlRenameTable(ddl, text("OWNER"), &pos); })) << "its own name again";
    EXPECT_EQ(eDDL_DUPTABNAME, stmt([&] { ddlRenameTable(ddl, text("Member"), &pos); }));
    EXPECT_EQ("Member", lastRaise().second);
    EXPECT_STREQ("OWNER", owner->name);
    // The rename has to reach both lookups, the session's findTable and the schema's by-name
    // lookup. A stale one would still find "owner" or miss "client".
    ASSERT_EQ(sOKAY, stmt([&] { ddlRenameTable(ddl, text("client"), &pos); }));
    EXPECT_EQ(owner, findTable(ddl, "client"));
    EXPECT_EQ(owner, sch_find_table_by_name(b.sch, "client", nullptr));
    EXPECT_EQ(nullptr, sch_find_table_by_name(b.sch, "owner", nullptr));
    EXPECT_EQ(member, sch_find_table_by_name(b.sch, "member", nullptr)) << "the lookup follows the new order";

    // Renaming works on the current column, so b is made current first. "A" then clashes with the
    // first column despite the other case, and b keeps its name.
    enter(member, 1);
    ASSERT_EQ(sOKAY, stmt([&] { ddlRenameColumn(ddl, text("b"), &pos); })) << "its own name again";
    EXPECT_EQ(eDDL_DUPCOLNAME, stmt([&] { ddlRenameColumn(ddl, text("A"), &pos); }));
    EXPECT_EQ("A", lastRaise().second);
    EXPECT_STREQ("b", member->cols[1]->name);
    ASSERT_EQ(sOKAY, stmt([&] { ddlRenameColumn(ddl, text("bee"), &pos); }));
    EXPECT_STREQ("bee", member->cols[1]->name);
}

TEST_F(DdlAlterColumn, DropDefaultLeavesNoDefault) {
    ownerAndMember();
    SCH_DOMAIN_INFO dom = domain("five", KIV_INT32);
    ASSERT_EQ(sOKAY, sch_dom_set_default(dom, "5"));
    // The column gets a default of its own, 9, on top of the domain's 5, so that the two can be
    // told apart after the drop.
    SCH_COL_INFO dc = domainColumn(member, "dc", dom);
    SCH_COL_INFO c = member->cols[2];
    ASSERT_EQ(sOKAY, sch_col_set_default(c, "7"));
    ASSERT_EQ(sOKAY, sch_col_set_default(dc, "9"));

    enter(member, 2);
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropColumnDefault(ddl, &pos); }));
    // Both forms of the default must go, the text and the parsed value.
    EXPECT_EQ(nullptr, sch_col_defstr(c));
    EXPECT_EQ(nullptr, sch_col_def(c)) << "no default at all, not a NULL default";
    // So NOT NULL can follow.
    ASSERT_EQ(sOKAY, stmt([&] { ddlSetColumnConstraint(ddl, constraint(ctNOTNULL), &pos); }));
    EXPECT_TRUE(c->not_null);

    // A domain column falls back on its domain's default.
    ddl->curCol = dc;
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropColumnDefault(ddl, &pos); }));
    ASSERT_NE(nullptr, sch_col_def(dc));
    // The column's own 9 is gone and the domain's 5 shows through, in the parsed value and in the
    // text alike.
    EXPECT_EQ(5, sch_col_def(dc)->vt.i32v);
    EXPECT_STREQ("5", sch_col_defstr(dc));
}

TEST_F(DdlAlterColumn, DropNotNullAndDropDisplay) {
    ownerAndMember();
    SCH_DOMAIN_INFO dom = domain("d", KIV_INT32);
    SCH_COL_INFO dc = domainColumn(member, "dc", dom);
    SCH_COL_INFO c = member->cols[2];
    enter(member, 2);
    // Column c has no NOT NULL yet, so there is nothing to drop. The statement is refused and the
    // raise names the column.
    EXPECT_EQ(eDDL_DROPNOTNULL, stmt([&] { ddlDropColumnNotNull(ddl, &pos); }));
    EXPECT_EQ("c", lastRaise().second);
    // The constraint gets a name here so that the drop can be seen to clear the name as well as
    // the flag.
    ASSERT_EQ(sOKAY, sch_col_set_not_null(c, "c_nn"));
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropColumnNotNull(ddl, &pos); }));
    EXPECT_FALSE(c->not_null);
    EXPECT_EQ(nullptr, c->not_null_cname);

    ASSERT_EQ(sOKAY, stmt([&] { ddlSetColumnDisplay(ddl, 12, text("%d"), &pos); }));
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropColumnDisplay(ddl, &pos); }));
    EXPECT_EQ(nullptr, c->format);
    EXPECT_EQ(0, c->width);
    // A column typed by a domain may not have its display dropped by itself. The raise names the
    // clause and not the column.
    ddl->curCol = dc;
    EXPECT_EQ(eDDL_NOTWITHDOMAIN, stmt([&] { ddlDropColumnDisplay(ddl, &pos); }));
    EXPECT_EQ("DISPLAY clause", lastRaise().second);
}

// Every integer type to every other: in a script (a database being created
// or one that exists) a wider integer, an unsigned one also a wider signed
// one; in live DDL the same on a table created in the session, and only the
// column's own type on a table with stored rows.
TEST_F(DdlAlterColumn, IntegerWidenings) {
    const KIV_TYPE ints[] = {KIV_INT8, KIV_INT16, KIV_INT32, KIV_INT64, KIV_UINT8, KIV_UINT16, KIV_UINT32, KIV_UINT64};
    // The rank orders integers by width alone, so a signed type and the unsigned one of the same
    // width are equal and neither counts as a widening of the other.
    auto rank = [](KIV_TYPE t) {
        switch (t) {
            case KIV_INT8:
            case KIV_UINT8:
                return 1;
            case KIV_INT16:
            case KIV_UINT16:
                return 2;
            case KIV_INT32:
            case KIV_UINT32:
                return 3;
            default:
                return 4;
        }
    };
    auto isSigned = [](KIV_TYPE t) { return t == KIV_INT8 || t == KIV_INT16 || t == KIV_INT32 || t == KIV_INT64; };
    SCH_TBL_INFO t = b.table("n", {{"v", KIV_INT32, false}});
    SCH_COL_INFO col = t->cols[0];
    enum Where { kNewDatabase, kExistingDatabase, kLiveNewTable, kLiveStoredRows };
    // The order matters: the two script settings run first in the session the fixture opened, and
    // the live ones follow after goLive. The checks after the loop rely on the last setting, a
    // live session on a table with stored rows.
    for (Where where : {kNewDatabase, kExistingDatabase, kLiveNewTable, kLiveStoredRows}) {
        if (where == kLiveNewTable || where == kLiveStoredRows) goLive();
        ddl->alter_db = where == kNewDatabase ? KIV_FALSE : KIV_TRUE;
        // The new-table flag is what tells the session whether the table may hold stored rows, so
        // it is false for the last setting only.
        enter(t, 0, where == kLiveStoredRows ? KIV_FALSE : KIV_TRUE);
        const bool stored = where == kLiveStoredRows;
        for (KIV_TYPE from : ints) {
            for (KIV_TYPE to : ints) {
                SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to) + " where " + std::to_string(where));
                // An allowed change leaves the column with the new type, so the starting type is
                // put back before each pair.
                ASSERT_EQ(sOKAY, sch_type_set_data_type(&col->type, from, KIV_TRUE));
                // UINT8 to INT16 goes from rank 1 to 2 with a signed target and counts. INT8 to
                // UINT16 also gains rank but loses the sign, and UINT32 to INT32 stays at rank 3,
                // so neither counts. With stored rows even a true widening is refused, which
                // leaves only a type set to itself.
                const bool widening = rank(to) > rank(from) && (isSigned(to) || !isSigned(from));
                const bool allowed = from == to || (!stored && widening);
                const DATA_TYPE nt = type(to);
                const KIV_RETCODE rc = stmt([&] { ddlSetColumnDataType(ddl, &nt, &pos); });
                if (allowed) {
                    EXPECT_EQ(sOKAY, rc);
                    EXPECT_EQ(to, col->type.type);
                } else {
                    EXPECT_EQ(eDDL_ALTERTYPE, rc);
                    EXPECT_EQ("v", lastRaise().second);
                    EXPECT_EQ(from, col->type.type);
                }
            }
        }
    }
    // The documented ones by name, on stored rows: unsigned to signed is
    // refused there (stored rows write the two kinds differently).
    ASSERT_EQ(sOKAY, sch_type_set_data_type(&col->type, KIV_UINT32, KIV_TRUE));
    // The session is still the live one with stored rows, so this widening is refused although it
    // gains width.
    const DATA_TYPE i64 = type(KIV_INT64);
    EXPECT_EQ(eDDL_ALTERTYPE, stmt([&] { ddlSetColumnDataType(ddl, &i64, &pos); }));
    EXPECT_EQ(KIV_UINT32, col->type.type);
    const DATA_TYPE i32 = type(KIV_INT32);
    // The same column is tried again as part of a table made in the session. INT32 is still
    // refused, being no wider than UINT32, while INT64 is now accepted.
    goLive();
    enter(t, 0, KIV_TRUE);
    EXPECT_EQ(eDDL_ALTERTYPE, stmt([&] { ddlSetColumnDataType(ddl, &i32, &pos); }));
    EXPECT_EQ(sOKAY, stmt([&] { ddlSetColumnDataType(ddl, &i64, &pos); }));
    EXPECT_EQ(KIV_INT64, col->type.type);
}

TEST_F(DdlAlterColumn, LengthsElementsAndScales) {
    struct Case {
        const char *what;
        kivtest::Col col; // the column before
        // Set on the column in a separate step after the table is built; 0 means that no scale is
        // set.
        uint8_t scale;
        DATA_TYPE to;
        KIV_BOOL_T stored; // live DDL on a table with stored rows
        KIV_RETCODE want;
        // For a refused change, this and the fields below repeat the state before it, so each
        // refusal is also checked to have changed nothing.
        KIV_TYPE type; // the column after
        // For text, len is in bytes while the precision in the new type counts one more than the
        // characters: type(KIV_VARCHAR, 21) is 20 characters and gives 4 * 20 + 1 = 81. An elems
        // of 0 is a scalar. A new type without elements keeps those of the column, so INT8 with 3
        // elements becomes INT16 with 3.
        uint16_t len, elems, scaleAfter;
    };
    // VARCHAR(n) is stored as 4n + 1 bytes.
    const std::vector<Case> cases = {
        {"longer text",
         {"v", KIV_VARCHAR, false, 41},
         0,
         type(KIV_VARCHAR, 21),
         KIV_FALSE,
         sOKAY,
         KIV_VARCHAR,
         81,
         0,
         0},
        {"same text", {"v", KIV_VARCHAR, false, 41}, 0, type(KIV_VARCHAR, 11), KIV_TRUE, sOKAY, KIV_VARCHAR, 41, 0, 0},
        {"longer text, stored rows",
         {"v", KIV_VARCHAR, false, 41},
         0,
         type(KIV_VARCHAR, 21),
         KIV_TRUE,
         eDDL_ALTERTYPE,
         KIV_VARCHAR,
         41,
         0,
         0},
        {"shorter text",
         {"v", KIV_VARCHAR, false, 41},
         0,
         type(KIV_VARCHAR, 6),
         KIV_FALSE,
         eDDL_ALTERTYPE,
         KIV_VARCHAR,
         41,
         0,
         0},
        {"text to char",
         {"v", KIV_VARCHAR, false, 41},
         0,
         type(KIV_CHAR, 11),
         KIV_FALSE,
         eDDL_ALTERTYPE,
         KIV_VARCHAR,
         41,
         0,
         0},
        {"longer binary", {"v", KIV_BINARY, false, 8}, 0, type(KIV_BINARY, 16), KIV_FALSE, sOKAY, KIV_BINARY, 16, 0, 0},
        {"longer binary, stored rows",
         {"v", KIV_BINARY, false, 8},
         0,
         type(KIV_BINARY, 16),
         KIV_TRUE,
         eDDL_ALTERTYPE,
         KIV_BINARY,
         8,
         0,
         0},
        {"more elements",
         {"v", KIV_INT32, false, 0, 3},
         0,
         type(KIV_INT32, 0, 0, 5),
         KIV_FALSE,
         sOKAY,
         KIV_INT32,
         0,
         5,
         0},
        {"more elements, stored rows",
         {"v", KIV_INT32, false, 0, 3},
         0,
         type(KIV_INT32, 0, 0, 5),
         KIV_TRUE,
         eDDL_ALTERTYPE,
         KIV_INT32,
         0,
         3,
         0},
        {"fewer elements",
         {"v", KIV_INT32, false, 0, 5},
         0,
         type(KIV_INT32, 0, 0, 3),
         KIV_FALSE,
         eDDL_ALTERTYPE,
         KIV_INT32,
         0,
         5,
         0},
        {"elements of a scalar",
         {"v", KIV_INT32, false},
         0,
         type(KIV_INT32, 0, 0, 3),
         KIV_FALSE,
         eDDL_ALTERTYPE,
         KIV_INT32,
         0,
         0,
         0},
        {"wider array", {"v", KIV_INT8, false, 0, 3}, 0, type(KIV_INT16), KIV_FALSE, sOKAY, KIV_INT16, 0, 3, 0},
        {"more decimal digits and scale",
         {"v", KIV_BCD, false, 10},
         2,
         type(KIV_BCD, 12, 4),
         KIV_TRUE,
         sOKAY,
         KIV_BCD,
         12,
         0,
         4},
        {"fewer decimal digits",
         {"v", KIV_BCD, false, 10},
         2,
         type(KIV_BCD, 8, 2),
         KIV_FALSE,
         eDDL_ALTERTYPE,
         KIV_BCD,
         10,
         0,
         2},
        {"smaller scale",
         {"v", KIV_BCD, false, 10},
         4,
         type(KIV_BCD, 10, 2),
         KIV_FALSE,
         eDDL_ALTERTYPE,
         KIV_BCD,
         10,
         0,
         4},
        {"scale of an integer",
         {"v", KIV_INT32, false},
         0,
         type(KIV_INT32, 0, 2),
         KIV_FALSE,
         eDDL_ALTERTYPE,
         KIV_INT32,
         0,
         0,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a schema of its own, so a change made by one case cannot affect the next.
        kivtest::SchemaBuilder sb;
        SCH_TBL_INFO t = sb.table("t", {c.col});
        SCH_COL_INFO col = t->cols[0];
        if (c.scale != 0) {
            ASSERT_EQ(sOKAY, sch_type_set_scale(&col->type, c.scale));
        }
        // The fixture's session works on b.sch and has to end before one can be opened on this
        // case's schema.
        ASSERT_EQ(sOKAY, end(nullptr));
        // Outside stored rows, a database that exists (the ALTER of a
        // script) changes nothing.
        if (c.stored)
            open(nullptr, sb.sch, nullptr, &live.dyn, &live.val);
        else
            open(nullptr, sb.sch);
        // Set after open, because it belongs to the session just opened. All cases run as an ALTER
        // of an existing database, so stored rows are the only difference in setting between them.
        ddl->alter_db = KIV_TRUE;
        enter(t, 0, c.stored ? KIV_FALSE : KIV_TRUE);
        EXPECT_EQ(c.want, stmt([&] { ddlSetColumnDataType(ddl, &c.to, &pos); }));
        EXPECT_EQ(c.type, col->type.type);
        EXPECT_EQ(c.len, sch_type_length(&col->type));
        EXPECT_EQ(c.elems, col->type.elems);
        EXPECT_EQ(c.scaleAfter, sch_type_scale(&col->type));
        // The case's schema goes away at the end of the iteration, so its session ends first. The
        // fixture's session is then opened again, so that the next case, or the teardown, finds
        // one as usual.
        ASSERT_EQ(sOKAY, end(nullptr));
        open(nullptr, b.sch);
    }
}

TEST_F(DdlAlterColumn, SetDataTypeKeepsReferencesAndDomainsWhole) {
    ownerAndMember();
    // The reference ties the first column of member to the owner's key column, both INT32.
    ASSERT_NE(nullptr, columnRef(member, 0, "fk", "owner"));
    SCH_COL_INFO dc = domainColumn(member, "dc", domain("d", KIV_INT8));
    const DATA_TYPE i64 = type(KIV_INT64);
    // The referencing column and the key column it refers to must keep
    // types that pair.
    enter(owner);
    // INT32 to INT64 is a plain widening that a column without a reference is allowed, so the
    // refusal comes from the reference. Changing either side alone would leave an INT64 paired
    // with an INT32.
    EXPECT_EQ(eDDL_ALTERTYPE, stmt([&] { ddlSetColumnDataType(ddl, &i64, &pos); }));
    EXPECT_EQ("id", lastRaise().second);
    EXPECT_EQ(KIV_INT32, owner->cols[0]->type.type);
    enter(member);
    EXPECT_EQ(eDDL_ALTERTYPE, stmt([&] { ddlSetColumnDataType(ddl, &i64, &pos); }));
    EXPECT_EQ(KIV_INT32, member->cols[0]->type.type);
    // A column free of both widens.
    ddl->curCol = member->cols[1];
    EXPECT_EQ(sOKAY, stmt([&] { ddlSetColumnDataType(ddl, &i64, &pos); }));
    EXPECT_EQ(KIV_INT64, member->cols[1]->type.type);

    ddl->curCol = dc;
    // INT8 to INT64 would also be a widening, but the type belongs to the domain. This refusal has
    // its own code and names the column.
    EXPECT_EQ(eDDL_NOTWITHDOMAIN, stmt([&] { ddlSetColumnDataType(ddl, &i64, &pos); }));
    EXPECT_EQ("dc", lastRaise().second);
}

// ---- live DDL ---------------------------------------------------------------------

TEST_F(DdlAlterColumn, DropNotNullTellsTheCoreFirst) {
    SCH_TBL_INFO t = b.table("t", {{"x", KIV_INT32, true}, {"y", KIV_INT32, false}});
    goLive();
    enter(t, 0, KIV_FALSE);
    live.fail("convertCache", eNOMEMORY);
    EXPECT_EQ(eNOMEMORY, stmt([&] { ddlDropColumnNotNull(ddl, &pos); }));
    EXPECT_EQ("x", lastRaise().second);
    // The flag is still set after the failure, so the core is asked before the schema model
    // changes. In the other order the model would allow NULLs that the core had not agreed to.
    EXPECT_TRUE(t->cols[0]->not_null);
    // Both the prepared failure and the recorded calls are cleared, so the second try can succeed
    // and the list below holds its calls alone: a single one, for table t.
    live.results.clear();
    live.calls.clear();
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropColumnNotNull(ddl, &pos); }));
    EXPECT_EQ((std::vector<std::string>{"convertCache t"}), live.calls);
    EXPECT_FALSE(t->cols[0]->not_null);
}

} // namespace
