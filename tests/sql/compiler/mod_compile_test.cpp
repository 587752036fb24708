// mod_compile_test.cpp - INSERT, UPDATE, DELETE, IMPORT and EXPORT through
// kiv_stmtPrepare: the packets they compile into (result columns, their
// code, lock entries) and the errors of their checks with their info
// texts. Every packet a prepare makes is checked with pktValidate.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "select_run.h"
#include "sql/compiler/expr_code.h"
#include "sql/packet/stmt_packet.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

namespace {

// t: plain columns; own owns mc (ON DELETE CASCADE), mn (ON DELETE SET
// NULL, ON UPDATE CASCADE) and mr (ON DELETE RESTRICT); gc is an ON DELETE
// CASCADE member of mc and rc one of mr; an unnamed ON UPDATE action is
// RESTRICT; cc is circular; kt has a key on v.
constexpr char kModDdl[] = "CREATE TABLE t (a INT32, b INT32, c CHAR(10), d DATE, e INT32 NOT NULL);\n"
                           "CREATE TABLE own (id INT32 PRIMARY KEY, name CHAR(8));\n"
                           "CREATE TABLE mc (id INT32 PRIMARY KEY, oid INT32 REFERENCES own ON DELETE CASCADE);\n"
                           "CREATE TABLE mn (x INT32, oid INT32 REFERENCES own ON DELETE SET NULL ON UPDATE CASCADE);\n"
                           "CREATE TABLE mr (id INT32 PRIMARY KEY, oid INT32 REFERENCES own ON DELETE RESTRICT);\n"
                           "CREATE TABLE gc (y INT32, cid INT32 REFERENCES mc ON DELETE CASCADE);\n"
                           "CREATE TABLE rc (z INT32, rid INT32 REFERENCES mr ON DELETE CASCADE);\n"
                           "CREATE CIRCULAR TABLE cc MAXROWS 5 (x INT32);\n"
                           "CREATE TABLE kt (id INT32 PRIMARY KEY, v INT32, w INT32, KEY (v));\n";

// Compiles a statement into its packet, then reads the packet back field by field. The readers
// below look at the packet held by s_, so they hold for the latest prepare on s_ and need it to
// have succeeded. Offsets stored in a packet count from data(), not from the packet's first byte.
class ModCompile : public kivtest::SelectBlockTest {
  protected:
    void SetUp() override {
        SelectBlockTest::SetUp();
        // The name matters to the tests: statements qualify tables as modc.t, and several expected
        // info texts are this database name.
        openDatabase(kModDdl, "modc");
    }

    // Prepares text on s (s_ when NULL): its code; a packet it made must
    // be well formed.
    KIV_RETCODE prepare(const char *text, KIV_STMT s = nullptr) {
        // Tests with several cursors pass their own statement, but the packet readers still look
        // at s_.
        if (s == nullptr) s = s_;
        const KIV_RETCODE rc = kiv_stmtPrepare(s, text);
        // A refused text makes no packet to validate. Its code goes back to the caller, who
        // compares it and may then ask errorInfo().
        if (rc == sOKAY) {
            EXPECT_EQ(sOKAY, pktValidate(s->stmtpkt, s->stmtsz)) << text;
        }
        return rc;
    }
    // The info text of the error the connection holds.
    std::string errorInfo() const {
        // The pointer starts as null, so an error without info text reads as "" and matches the
        // cases that expect an empty info.
        const char *info = nullptr;
        (void)kivErrorInfoEx(hdbc_->hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr);
        return info != nullptr ? info : "";
    }

    const MOD_STMT *mod() const { return static_cast<const MOD_STMT *>(s_->stmtpkt); }
    const uint8_t *data() const { return kiv::sql::packetData(mod()); }
    // The result columns lie at the very start of the data, so entry i is at i times the entry
    // size. The index is not checked here: callers look at norcols first. The entry is copied out,
    // which asks no alignment of the packet.
    RCOL_DATA rcol(uint16_t i) const {
        RCOL_DATA r{};
        std::memcpy(&r, data() + sizeof(RCOL_DATA) * i, sizeof r);
        return r;
    }
    // The index is the tcolno of a result column. A value of -1, which INSERT uses for no
    // reference, must be ruled out before it is passed here.
    TCOL_REF tcol(uint16_t i) const {
        TCOL_REF t{};
        std::memcpy(&t, data() + mod()->tcolpos + sizeof(TCOL_REF) * i, sizeof t);
        return t;
    }
    std::string tableName(uint16_t dbno, uint16_t tblNdx) const {
        return sch_tbl_name(sch_table(hdbc_->dbs[dbno].hDb->sch, tblNdx));
    }
    std::string columnName(uint16_t tblNdx, uint16_t colNdx) const {
        return sch_col_name(sch_get_col_by_index(sch_table(hdbc_->dbs[1].hDb->sch, tblNdx), colNdx));
    }
    // The lock entries as "TABLE:w" in packet order.
    std::vector<std::string> locks() const {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < mod()->noLEntries; ++i) {
            // The lock type is a character code, so it is appended as it stands: 'w' for a written
            // table and 'r' for a read one. Table names come out in upper case, as in "T:w",
            // though the DDL writes them in lower case.
            LOCK_ENTRY l{};
            std::memcpy(&l, data() + mod()->lrpktpos + sizeof l * i, sizeof l);
            out.push_back(tableName(l.dbno, l.tblNdx) + ":" + static_cast<char>(l.type));
        }
        return out;
    }
    // The listing of code bytes [from, to) of the packet's code.
    std::string listing(uint32_t from, uint32_t to) const {
        // Both bounds count from pcodepos, and the byte at to is left out. Cutting out a range
        // lets a test list the code of one column by itself.
        std::vector<uint8_t> code(data() + mod()->pcodepos + from, data() + mod()->pcodepos + to);
        char *text = nullptr;
        const KIV_RETCODE rc = sscCodeListing(code.data(), code.size(), 0, hdbc_->temptag, &text);
        EXPECT_EQ(sOKAY, rc);
        return rc == sOKAY && text != nullptr ? text : "";
    }
    // The listing of the code up to its n-th OP_STORE.
    std::string storesCode(uint16_t n) const {
        // Instructions differ in length, so the end of the n-th store can be found only by
        // decoding from the start and adding up the lengths. With n = 0 the listing is of no
        // bytes. Code that does not decode gives "bad code", which matches no expected listing.
        const uint8_t *code = data() + mod()->pcodepos;
        uint32_t pos = 0;
        for (uint16_t seen = 0; seen < n;) {
            EXPR_INSTR ins{};
            if (sscCodeDecodeAt(code, mod()->pcodelen, pos, &ins) != sOKAY) return "bad code";
            pos += ins.len;
            if (ins.op == OP_STORE) ++seen;
        }
        // At this point pos is just past the n-th store, so whatever code follows the assignments
        // stays out of the comparison.
        return listing(0, pos);
    }
    // The listing of an INSERT's whole code.
    std::string insertCode() const { return listing(0, mod()->pcodelen); }
};

// ---- INSERT ... VALUES -----------------------------------------------------------

TEST_F(ModCompile, InsertValuesPairColumnsWithValues) {
    struct Case {
        const char *text;
        const char *code; // the listing of the packet's code
        // The 0-based table column that the value refers to, or -1 when it refers to none. In (e,
        // a) VALUES (7, e + 1) the entry for a is 4, since e is the fifth column; the entry for e
        // is -1, its value being a constant.
        int16_t tcolno[5];
    };
    // t has five columns: a, b, c, d, e; a column without a value gets a
    // value that has none (its default).
    constexpr char kDefaults[] = "value NOVAL noval";
    // A std::string rather than the array itself, because the listings below join it to string
    // literals with +, which two literals do not allow.
    const std::string d = kDefaults;
    const Case cases[] = {
        {"INSERT INTO t VALUES 1", nullptr, {-1, -1, -1, -1, -1}},
        {"INSERT INTO t VALUES (1, 2)", nullptr, {-1, -1, -1, -1, -1}},
        {"INSERT INTO t VALUES 1, 2", nullptr, {-1, -1, -1, -1, -1}},
        {"INSERT INTO t (a, b) VALUES (b, 2)", nullptr, {1, -1, -1, -1, -1}},
        {"INSERT INTO t (e, a) VALUES (7, e + 1)", nullptr, {4, -1, -1, -1, -1}},
        {"INSERT INTO t DEFAULT VALUES", nullptr, {-1, -1, -1, -1, -1}},
    };
    // Matched to cases by position, so the two arrays must keep the same order and length. An
    // empty entry skips the comparison of the whole code, and the checks per column still run.
    // Values come in table column order, whatever order the INSERT names the columns in.
    const std::string listings[] = {
        "#0 value INT16 1\n#1 store 0\n#2 " + d + "\n#3 store 1\n#4 " + d + "\n#5 store 2\n#6 " + d +
            "\n#7 store 3\n#8 " + d + "\n#9 store 4\n#10 end\n",
        "#0 value INT16 1\n#1 store 0\n#2 value INT16 2\n#3 store 1\n#4 " + d + "\n#5 store 2\n#6 " + d +
            "\n#7 store 3\n#8 " + d + "\n#9 store 4\n#10 end\n",
        "#0 value INT16 1\n#1 store 0\n#2 value INT16 2\n#3 store 1\n#4 " + d + "\n#5 store 2\n#6 " + d +
            "\n#7 store 3\n#8 " + d + "\n#9 store 4\n#10 end\n",
        "#0 fetch 1\n#1 store 0\n#2 value INT16 2\n#3 store 1\n#4 " + d + "\n#5 store 2\n#6 " + d +
            "\n#7 store 3\n#8 " + d + "\n#9 store 4\n#10 end\n",
        "",
        "#0 " + d + "\n#1 store 0\n#2 " + d + "\n#3 store 1\n#4 " + d + "\n#5 store 2\n#6 " + d + "\n#7 store 3\n#8 " +
            d + "\n#9 store 4\n#10 end\n",
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case &c = cases[k];
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text));
        EXPECT_EQ(sqlINSERT, s_->stype);
        EXPECT_EQ(sql_diagINSERT, s_->scode);
        EXPECT_EQ(sqlINSERT, mod()->stype);
        EXPECT_EQ(sql_diagINSERT, mod()->scode);
        EXPECT_EQ(ZSQL_SF_INSERTVALUES, mod()->flags);
        EXPECT_EQ(0, s_->nocols);
        // This must stop the test on a mismatch, because the loops below read five result columns
        // and rcol() does not check its index.
        ASSERT_EQ(5, mod()->norcols);
        EXPECT_EQ(1, mod()->notabs);
        EXPECT_EQ("modc", std::string(reinterpret_cast<const char *>(data() + mod()->dbspos)));
        uint16_t lastxpos = 0;
        for (uint16_t i = 0; i < 5; ++i) {
            const RCOL_DATA r = rcol(i);
            EXPECT_EQ(c.tcolno[i], r.tcolno) << i;
            EXPECT_EQ(i, r.colNdx);
            // Column 0 is left out because its code may begin at offset 0, which is not greater
            // than the starting lastxpos. From column 1 on the offsets must strictly rise, since
            // no column has empty code: even one without a value gets a NOVAL and a store.
            if (i > 0) {
                EXPECT_GT(r.xpos, lastxpos) << i;
            }
            lastxpos = r.xpos;
        }
        // Column 4 is e, the one declared NOT NULL; column 0 is a, which takes NULL.
        EXPECT_EQ(rcol(4).nullable, 0);
        EXPECT_EQ(rcol(0).nullable, 1);
        if (!listings[k].empty()) {
            EXPECT_EQ(listings[k], insertCode());
        }
        // The code of column i begins at its xpos: it ends with its store.
        for (uint16_t i = 0; i < 5; ++i) {
            // The code of a column runs up to the xpos of the next one. The last column has no
            // successor, so its end is the code length less one, which leaves out the closing end
            // instruction.
            const uint32_t end = i + 1 < 5 ? rcol(static_cast<uint16_t>(i + 1)).xpos : mod()->pcodelen - 1;
            const std::string part = listing(rcol(i).xpos, end);
            EXPECT_NE(std::string::npos, part.find("store " + std::to_string(i) + "\n")) << part;
        }
    }
}

// Covers value lists that are missing, have gaps or have the wrong count, then unknown names,
// column references, types, and calculations or subqueries not taken in VALUES. A value may name
// another column of the row only if that column's own value names none: (a, b) VALUES (b, 2)
// compiles, but (a, b, e) VALUES (b, e, 3) does not, because a needs b and b needs e.
TEST_F(ModCompile, InsertValuesErrorsCarryTheirInfo) {
    struct Case {
        const char *text;
        KIV_RETCODE rc;
        const char *info; // compared without regard to case
    };
    const Case cases[] = {
        {"INSERT INTO t VALUES (1, , 3)", eSQL_NOINSERTVALS, ""},
        {"INSERT INTO t VALUES", eSQL_NOINSERTVALS, ""},
        {"INSERT INTO t VALUES ()", eSQL_NOINSERTVALS, ""},
        {"INSERT INTO t DEFAULT VALUES (1)", eSQL_DEFINSERTVALS, ""},
        {"INSERT INTO t DEFAULT VALUES (DEFAULT)", eSQL_DEFINSERTVALS, ""},
        {"INSERT INTO t (a, b) VALUES (1)", eINSERTVALS, "modc"},
        {"INSERT INTO t (a) VALUES (1, 2)", eINSERTVALS, "modc"},
        {"INSERT INTO t VALUES (1, 2, 'x', DEFAULT, 5, 6)", eINSERTVALS, "modc"},
        {"INSERT INTO t (a, zz) VALUES (1, 2)", eSQL_NOCOLUMN, "zz"},
        {"INSERT INTO t (a, a) VALUES (1, 2)", eSQL_NOCOLUMN, "a"},
        {"INSERT INTO t (a) VALUES (zz)", eSQL_NOCOLUMN, "zz"},
        {"INSERT INTO t (a, b, e) VALUES (b, e, 3)", eSQL_INSERTCOLREF, "nested column reference"},
        {"INSERT INTO t (e, b, a) VALUES (3, e, b)", eSQL_INSERTCOLREF, "nested column reference"},
        {"INSERT INTO t (a) VALUES (a)", eSQL_INSERTCOLREF, "nested column reference"},
        {"INSERT INTO t (a, b, e) VALUES (b + e, 1, 2)", eSQL_INSERTCOLREF, "nested column reference"},
        {"INSERT INTO t (d) VALUES (1.5)", eTYPEMISMATCH, "d"},
        {"INSERT INTO t (a) VALUES (DATE '2020-01-02')", eTYPEMISMATCH, "a"},
        {"INSERT INTO nosuch VALUES (1)", eTABNOTFOUND, "nosuch"},
        {"INSERT INTO t (a) VALUES (COUNT(*))", eSQL_WHERECALCS, ""},
        {"INSERT INTO t (a) VALUES ((SELECT MAX(id) FROM own))", eSQL_TBD, "subquery in VALUES not supported"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(c.rc, prepare(c.text));
        EXPECT_EQ(nullptr, s_->stmtpkt);
        // The case of a name is ignored because the info may give it in another case than the
        // statement does.
        EXPECT_EQ(0, strcasecmp(c.info, errorInfo().c_str())) << errorInfo();
    }
    // The structural errors of an INSERT name the database and no position;
    // an unknown name is shown where the statement writes it.
    auto position = [&] {
        // Both start at -1, so that a position of (0, 0) shows that the call stored it and is not
        // just an untouched variable.
        int32_t line = -1;
        int32_t column = -1;
        EXPECT_EQ(sOKAY, kivErrorFileAndPosition(hdbc_->hErr, nullptr, &line, &column));
        return std::make_pair(line, column);
    };
    ASSERT_EQ(eINSERTVALS, prepare("INSERT INTO t (a, b) VALUES (1)"));
    EXPECT_EQ(std::make_pair(0, 0), position());
    ASSERT_EQ(eSQL_NOCOLUMN, prepare("INSERT INTO t (a) VALUES (zz)"));
    // Lines and columns count from 1: 26 characters, up to and including the second opening
    // parenthesis, stand before zz.
    EXPECT_EQ(std::make_pair(1, 27), position());
    ASSERT_EQ(eSQL_NOCOLUMN, prepare("UPDATE t SET a = 1,\n zz = 2"));
    EXPECT_EQ(std::make_pair(2, 2), position());
    // Text for a date and for a one-byte integer is checked when it is
    // stored, not here.
    EXPECT_EQ(sOKAY, prepare("INSERT INTO t (d) VALUES ('2020-01-02')"));
}

// A bare ? has no type of its own, so it takes the type and nullability of the column it is stored
// into: c is a nullable CHAR(10), e an INT32 NOT NULL. Parameters are numbered from 1 in the order
// of the text.
TEST_F(ModCompile, InsertParameterIsDescribedAsItsColumn) {
    ASSERT_EQ(sOKAY, prepare("INSERT INTO t (c, e) VALUES (?, ?)"));
    uint16_t n = 0;
    ASSERT_EQ(sOKAY, kiv_stmtGetNumParams(s_, &n));
    ASSERT_EQ(2, n);
    // The starting values differ from the expected ones, so a call that stores nothing fails the
    // checks.
    KIV_TYPE type = KIV_NOVAL;
    int16_t nullable = -1;
    size_t varlen = 0;
    ASSERT_EQ(sOKAY, kiv_stmtGetParameterDescr(s_, 1, nullptr, &type, &varlen, &nullable));
    EXPECT_EQ(KIV_CHAR, type);
    EXPECT_EQ(1, nullable);
    // Just a lower bound, the ten characters of c: the reported length may be larger.
    EXPECT_GE(varlen, 10u);
    ASSERT_EQ(sOKAY, kiv_stmtGetParameterDescr(s_, 2, nullptr, &type, &varlen, &nullable));
    EXPECT_EQ(KIV_INT32, type);
    EXPECT_EQ(0, nullable);
}

// An INSERT locks its target and the table the target references, one level up and no further: gc
// brings in its owner mc, but not own, which mc references. An UPDATE of gc reaches further, as
// the lock planning test shows.
TEST_F(ModCompile, InsertLocksTheTargetAndItsOwners) {
    ASSERT_EQ(sOKAY, prepare("INSERT INTO t (a) VALUES (1)"));
    EXPECT_EQ(std::vector<std::string>{"T:w"}, locks());
    ASSERT_EQ(sOKAY, prepare("INSERT INTO gc VALUES (1, 2)"));
    EXPECT_EQ((std::vector<std::string>{"GC:w", "MC:w"}), locks());
    ASSERT_EQ(sOKAY, prepare("INSERT INTO modc.mc VALUES (1, 2)"));
    EXPECT_EQ((std::vector<std::string>{"MC:w", "OWN:w"}), locks());
}

TEST_F(ModCompile, InsertIntoAReadOnlyDatabaseIsRefused) {
    // The database opened by SetUp sits at index 1 of the connection. It has to be closed before
    // it can be opened again in read-only mode under the same name.
    ASSERT_EQ(sOKAY, closeDatabase(hdbc_, 1, nullptr, true));
    ZSQL_DBID n = 0;
    ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "modc", KIV_OPEN_READONLY, &n));
    EXPECT_EQ(eREADONLY, prepare("INSERT INTO t (a) VALUES (1)"));
    // The info names the database, not the table, since the refusal is about how the database was
    // opened.
    EXPECT_EQ("modc", errorInfo());
    // Queries still compile.
    EXPECT_EQ(sOKAY, prepare("SELECT a FROM t"));
}

// ---- UPDATE and DELETE ------------------------------------------------------------

TEST_F(ModCompile, UpdateAndDeleteCompileIntoTheirPackets) {
    struct Case {
        const char *text;
        uint32_t stype;
        SQL_SCODE scode;
        // In an UPDATE, store n means the n-th assignment and read n the n-th column reference,
        // not table columns. SET c = 'k' therefore ends in store 0 though c is the third column,
        // and e * 2 begins with read 0 though e is the fifth.
        const char *code; // the listing of the assignments' code
        bool where;
    };
    const Case cases[] = {
        {"UPDATE t SET a = 1, b = a + 1 WHERE e = 3", sqlUPDATE, sql_diagUPDATE_WHERE,
         "#0 value INT16 1\n#1 store 0\n#2 read 0\n#3 value INT16 1\n#4 add\n#5 store 1\n", true},
        {"UPDATE t AS x SET c = 'k' WHERE x.a > 0", sqlUPDATE, sql_diagUPDATE_WHERE, "#0 value CHAR 'k'\n#1 store 0\n",
         true},
        {"UPDATE modc.t SET e = e * 2", sqlUPDATE, sql_diagUPDATE_WHERE,
         "#0 read 0\n#1 value INT16 2\n#2 mult\n#3 store 0\n", false},
        {"DELETE FROM t WHERE a = 1 OR b = 2", sqlDELETE, sql_diagDELETE_WHERE, "", true},
        {"DELETE FROM t", sqlDELETE, sql_diagDELETE_WHERE, "", false},
        {"DELETE FROM t u WHERE u.e IN (SELECT id FROM own)", sqlDELETE, sql_diagDELETE_WHERE, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text));
        EXPECT_EQ(c.stype, s_->stype);
        EXPECT_EQ(c.scode, s_->scode);
        EXPECT_EQ(c.stype, mod()->stype);
        EXPECT_EQ(c.scode, mod()->scode);
        EXPECT_EQ(0, s_->nocols);
        // A curpos of 0 means that the statement names no cursor; a positioned statement has an
        // offset above 0 here.
        EXPECT_EQ(0u, mod()->curpos);
        EXPECT_EQ(1, mod()->notabs);
        // A wherepos of 0 stands for no condition, and this holds for a DELETE too, which has no
        // assignments. The statement code does not tell the two apart: an UPDATE or DELETE without
        // WHERE still has the _WHERE code.
        EXPECT_EQ(c.where, mod()->wherepos > 0);
        // This holds for the DELETE with a subquery on own as well: the table read by the subquery
        // adds no entry to the outer packet.
        EXPECT_EQ(std::vector<std::string>{"T:w"}, locks());
        // A DELETE stores nothing, so there are no assignments to look at below.
        if (c.stype == sqlDELETE) {
            EXPECT_EQ(0, mod()->norcols);
            continue;
        }
        // Each assignment: its code, its column and its column reference.
        EXPECT_EQ(c.code, storesCode(mod()->norcols));
        EXPECT_EQ(0, rcol(0).xpos);
        for (uint16_t i = 0; i < mod()->norcols; ++i) {
            const RCOL_DATA r = rcol(i);
            // These two bounds must hold before tcol() may read the entry. Unlike an INSERT of
            // constants, an assignment always carries a reference here, the one of the column
            // being set, and the lines below check that both name the same table and column.
            ASSERT_GE(r.tcolno, 0);
            ASSERT_LT(r.tcolno, mod()->notcols);
            const TCOL_REF t = tcol(static_cast<uint16_t>(r.tcolno));
            EXPECT_EQ(r.colNdx, t.colNdx);
            EXPECT_EQ(r.tblNdx, t.tblNdx);
        }
    }
}

// Names are looked up in the SET list and in the WHERE condition alike. Once a table has an alias
// its own name no longer qualifies columns, so t.b is unknown in UPDATE t AS x. Rows of a circular
// table cannot be deleted, with or without a condition.
TEST_F(ModCompile, UpdateAndDeleteErrorsCarryTheirInfo) {
    struct Case {
        const char *text;
        KIV_RETCODE rc;
        const char *info; // compared without regard to case
    };
    const Case cases[] = {
        {"UPDATE t SET zz = 1", eSQL_NOCOLUMN, "zz"},
        {"UPDATE t SET a = 1, zz = 2 WHERE b = 1", eSQL_NOCOLUMN, "zz"},
        {"UPDATE t SET d = 1.5", eTYPEMISMATCH, "d"},
        {"UPDATE t SET a = DATE '2020-01-02'", eTYPEMISMATCH, "a"},
        {"UPDATE t SET a = 1 WHERE zz = 2", eSQL_NOCOLUMN, "zz"},
        {"UPDATE t AS x SET a = t.b", eSQL_NOCOLUMN, "t.b"},
        {"UPDATE nosuch SET a = 1", eTABNOTFOUND, "nosuch"},
        {"DELETE FROM nosuch", eTABNOTFOUND, "nosuch"},
        {"DELETE FROM cc", eCIRTABDELETE, "cc"},
        {"DELETE FROM cc WHERE x = 1", eCIRTABDELETE, "cc"},
        {"UPDATE t SET a = COUNT(*)", eSQL_WHERECALCS, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(c.rc, prepare(c.text));
        EXPECT_EQ(nullptr, s_->stmtpkt);
        EXPECT_EQ(0, strcasecmp(c.info, errorInfo().c_str())) << errorInfo();
    }
    // A circular table's rows may be updated.
    EXPECT_EQ(sOKAY, prepare("UPDATE cc SET x = 1 WHERE x = 2"));
}

TEST_F(ModCompile, UpdateParameterIsDescribedAsItsColumn) {
    struct Case {
        const char *text;
        // Counted from 1 in the order of the text, so in SET d = ?, c = ? parameter 2 belongs to c
        // although c comes before d in the table.
        uint16_t parno;
        KIV_TYPE type;
        int16_t nullable;
    };
    const Case cases[] = {
        {"UPDATE t SET a = ? WHERE b = 1", 1, KIV_INT32, 1},
        {"UPDATE t SET e = ? WHERE b = 1", 1, KIV_INT32, 0},
        {"UPDATE t SET d = ?, c = ?", 2, KIV_CHAR, 1},
        {"UPDATE t SET d = ?, c = ?", 1, KIV_DATE, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text));
        KIV_TYPE type = KIV_NOVAL;
        int16_t nullable = -1;
        // The name and length are not wanted here, and null is passed for both.
        ASSERT_EQ(sOKAY, kiv_stmtGetParameterDescr(s_, c.parno, nullptr, &type, nullptr, &nullable));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.nullable, nullable);
    }
}

// Deleting from an owner write-locks the members its ON DELETE actions
// reach, recursively, and reads its RESTRICT members (whose own members
// it never reaches); updating follows every member whose ON UPDATE action
// is not RESTRICT. The marks are gone once the packet holds them.
TEST_F(ModCompile, LockPlanningFollowsTheReferentialActions) {
    struct Case {
        const char *text;
        std::vector<std::string> locks; // in table order
    };
    // The owners of the target count too. DELETE FROM gc goes up through mc to own and then takes
    // what own's actions reach, which includes reading mr. DELETE FROM mr writes mr itself and so
    // also reaches its member rc, which stays out while mr is merely read. UPDATE own leaves out
    // mc and mr, whose ON UPDATE action is not given and so is RESTRICT.
    const Case cases[] = {
        {"DELETE FROM own WHERE id = 1", {"OWN:w", "MC:w", "MN:w", "MR:r", "GC:w"}},
        {"DELETE FROM mr", {"OWN:w", "MC:w", "MN:w", "MR:w", "GC:w", "RC:w"}},
        {"DELETE FROM gc", {"OWN:w", "MC:w", "MN:w", "MR:r", "GC:w"}},
        {"DELETE FROM rc", {"OWN:w", "MC:w", "MN:w", "MR:w", "GC:w", "RC:w"}},
        {"UPDATE own SET name = 'x'", {"OWN:w", "MN:w"}},
        {"UPDATE gc SET y = 1", {"OWN:w", "MC:w", "MN:w", "GC:w"}},
        {"UPDATE mn SET x = 1", {"OWN:w", "MN:w"}},
        {"UPDATE t SET a = 1", {"T:w"}},
        {"DELETE FROM t", {"T:w"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text));
        EXPECT_EQ(c.locks, locks());
        // The marks belong to the connection's open database, not to the statement, so one left
        // behind would still be set when the next statement is prepared.
        const OPEN_DB &odb = hdbc_->dbs[1];
        for (uint16_t i = 0; i < odb.tiCount; ++i) EXPECT_EQ(0, odb.tblInfo[i].locked) << odb.tblInfo[i].name;
    }
}

// Calls the planners directly, without a prepare, so the marks they set stay and can be counted.
// The return value is the number of tables newly marked by that call.
TEST_F(ModCompile, LockPlannersCountNewMarksOnly) {
    OPEN_DB *odp = &hdbc_->dbs[1];
    auto index = [&](const char *name) {
        const QUAL_ID qid{name, nullptr};
        ZSQL_DBID dbno = 0;
        KIV_TBL_INDEX tbl = 0;
        EXPECT_EQ(sOKAY, catFindTable(s_, hdbc_, &qid, &dbno, &tbl));
        return tbl;
    };
    // No packet is made here that would end with the marks cleared, so the test resets them itself
    // between its groups of calls.
    auto clear = [&] {
        for (uint16_t i = 0; i < odp->tiCount; ++i) odp->tblInfo[i].locked = 0;
    };
    // own, mc, mn, gc written and mr read: five new marks.
    EXPECT_EQ(5, assignLocksForDelete(s_, odp, index("own")));
    // The same plan again finds its five tables marked already and adds none.
    EXPECT_EQ(0, assignLocksForDelete(s_, odp, index("own")));
    // Updating a table a delete planned adds nothing.
    EXPECT_EQ(0, assignLocksForUpdate(s_, odp, index("mc")));
    clear();
    // An update's marks are taken over by a delete without counting them
    // again; only the delete's new tables count.
    EXPECT_EQ(1, assignLocksForUpdate(s_, odp, index("t")));
    // t has no owners or members, so the update marked just one table. The delete changes that
    // mark to its own kind, as the next line shows, and still returns 0.
    EXPECT_EQ(0, assignLocksForDelete(s_, odp, index("t")));
    // Entry 0 is t, the first table of the DDL.
    EXPECT_EQ(ZSQL_LOCK_DELETE, odp->tblInfo[0].locked);
    // gc, its owner mc, mc's owner own and own's ON UPDATE CASCADE member mn.
    EXPECT_EQ(4, assignLocksForUpdate(s_, odp, index("gc")));
    clear();
}

// ---- positioned UPDATE and DELETE ---------------------------------------------

TEST_F(ModCompile, PositionedUpdateAndDeleteCheckTheirCursor) {
    // This cursor selects a, b and c but may update a and c alone, so that setting b shows the FOR
    // UPDATE list decides, not the select list. The cursors are prepared and named but not
    // executed: the checks belong to compiling.
    KIV_STMT cur = newStmt();
    ASSERT_EQ(sOKAY, prepare("SELECT a, b, c FROM t FOR UPDATE OF a, c", cur));
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorName(cur, "cur1"));
    // A query without FOR UPDATE. The refusal names the cursor, where a column missing from a FOR
    // UPDATE list is refused by the column's name.
    KIV_STMT plain = newStmt();
    ASSERT_EQ(sOKAY, prepare("SELECT a FROM t", plain));
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorName(plain, "cur2"));
    // An updatable cursor, but on another table than the statements below change.
    KIV_STMT other = newStmt();
    ASSERT_EQ(sOKAY, prepare("SELECT id FROM own FOR UPDATE", other));
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorName(other, "cur3"));
    // A statement that has a cursor name without being a query, so finding the name is not enough.
    KIV_STMT notq = newStmt();
    ASSERT_EQ(sOKAY, prepare("DELETE FROM t WHERE a = 1", notq));
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorName(notq, "cur4"));

    struct Case {
        const char *text;
        KIV_RETCODE rc;
        const char *info; // compared without regard to case
        // Compared for accepted statements alone; the refused ones carry sql_diagNA as a filler.
        SQL_SCODE scode;
    };
    const Case cases[] = {
        {"UPDATE t SET a = 1, c = 'z' WHERE CURRENT OF cur1", sOKAY, "", sql_diagUPDATE_CURSOR},
        {"DELETE FROM t WHERE CURRENT OF Cur1", sOKAY, "", sql_diagDELETE_CURSOR},
        {"UPDATE t SET b = 1 WHERE CURRENT OF cur1", eSQL_NOTUPDATEABLE, "b", sql_diagNA},
        {"UPDATE t SET e = 1 WHERE CURRENT OF cur1", eSQL_NOTUPDATEABLE, "e", sql_diagNA},
        {"UPDATE t SET a = 1 WHERE CURRENT OF cur2", eSQL_NOTUPDATEABLE, "cur2", sql_diagNA},
        {"DELETE FROM t WHERE CURRENT OF nocur", eSQL_INVCURSOR, "nocur", sql_diagNA},
        {"DELETE FROM t WHERE CURRENT OF cur3", eSQL_CURSORTAB, "cur3", sql_diagNA},
        {"DELETE FROM t WHERE CURRENT OF cur4", eSQL_NOTSELECT, "cur4", sql_diagNA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(c.rc, prepare(c.text));
        if (c.rc != sOKAY) {
            EXPECT_EQ(0, strcasecmp(c.info, errorInfo().c_str())) << errorInfo();
            // The checks below read the packet through mod(), and a refused statement has none to
            // read.
            continue;
        }
        EXPECT_EQ(c.scode, s_->scode);
        EXPECT_EQ(c.scode, mod()->scode);
        ASSERT_GT(mod()->curpos, 0u);
        // The cursor name is placed on a 4-byte boundary in the data.
        EXPECT_EQ(0u, mod()->curpos % 4);
        // The second case writes Cur1: cursor names match without regard to case, both when the
        // cursor is looked up and in this check.
        EXPECT_EQ(0, strcasecmp("cur1", reinterpret_cast<const char *>(data() + mod()->curpos)));
        EXPECT_EQ(std::vector<std::string>{"T:w"}, locks());
    }
}

TEST_F(ModCompile, UpdateAndDeleteOfAReadOnlyDatabaseAreRefused) {
    ASSERT_EQ(sOKAY, closeDatabase(hdbc_, 1, nullptr, true));
    ZSQL_DBID n = 0;
    ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "modc", KIV_OPEN_READONLY, &n));
    // One text without a condition and one with: both are refused while compiling, before any row
    // is looked for.
    for (const char *text : {"UPDATE t SET a = 1", "DELETE FROM t WHERE a = 2"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(eREADONLY, prepare(text));
        EXPECT_EQ("modc", errorInfo());
    }
}

// The optimizer never plans an UPDATE on a key whose column the SET list
// changes (its rows would move under the scan); other keys serve.
TEST_F(ModCompile, UpdatePlansOnNoKeyItChanges) {
    // Copies the first step of the plan. These statements read one table, so that step shows how
    // its rows are found.
    auto access = [&]() {
        XP_STEP st{};
        std::memcpy(&st, data() + mod()->xplanpos, sizeof st);
        return st.access;
    };
    ASSERT_EQ(sOKAY, prepare("UPDATE kt SET w = 1 WHERE v = 3"));
    EXPECT_EQ(xpKEYFIND, access());
    // The key on v would fit the condition but v is being changed, and the primary key does not
    // help because nothing fixes id. What remains is the full scan.
    ASSERT_EQ(sOKAY, prepare("UPDATE kt SET v = v + 1 WHERE v = 3"));
    EXPECT_EQ(xpDBASCAN, access());
    // A DELETE has no SET list that could rule the key out, so the same condition uses it again.
    ASSERT_EQ(sOKAY, prepare("DELETE FROM kt WHERE v = 3"));
    EXPECT_EQ(xpKEYFIND, access());
}

// ---- INSERT ... SELECT, IMPORT, EXPORT ----------------------------------------

TEST_F(ModCompile, InsertFromAQueryCarriesTheQueryPacket) {
    struct Case {
        const char *text;
        int16_t tcolno[5]; // 1-based source among the query's columns, 0: none
    };
    // In the second case id is the query's column 1 and goes to e, while oid is column 2 and goes
    // to a, giving {2, 0, 0, 0, 1}. Note that 0 means no source here, where INSERT ... VALUES uses
    // -1. The FROM before SELECT is optional and changes nothing.
    const Case cases[] = {
        {"INSERT INTO t (a, b) SELECT id, oid FROM mc", {1, 2, 0, 0, 0}},
        {"INSERT INTO t (e, A) SELECT id, oid FROM mc WHERE id > 1", {2, 0, 0, 0, 1}},
        {"INSERT INTO t SELECT * FROM t", {1, 2, 3, 4, 5}},
        {"INSERT INTO t FROM SELECT * FROM t", {1, 2, 3, 4, 5}},
        {"INSERT INTO t (a) SELECT id FROM own LIMIT 3 ROWS", {1, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text));
        EXPECT_EQ(sqlINSERT, s_->stype);
        EXPECT_EQ(0, s_->nocols);
        EXPECT_EQ(ZSQL_SF_INSERTQUERY, mod()->flags);
        ASSERT_EQ(5, mod()->norcols);
        for (uint16_t i = 0; i < 5; ++i) EXPECT_EQ(c.tcolno[i], rcol(i).tcolno) << i;
        // Tables that the query reads, such as mc or own, are not among the lock entries of the
        // INSERT.
        EXPECT_EQ(std::vector<std::string>{"T:w"}, locks());
        STMT_HDR q{};
        // In this form the code section holds the whole packet of the query instead of expression
        // code. Its header is enough to see that it is a SELECT and that its size fills the
        // section exactly.
        std::memcpy(&q, data() + mod()->pcodepos, sizeof q);
        EXPECT_EQ(sqlSELECT, q.stype);
        EXPECT_EQ(q.pktsz, mod()->pcodelen);
    }
}

TEST_F(ModCompile, InsertFromAQueryErrors) {
    struct Case {
        const char *text;
        KIV_RETCODE rc;
        const char *info;
    };
    // Without a column list the query must supply all five columns of t, and with one as many as
    // it names. ORDER BY is a syntax error in this place although LIMIT is accepted, and the info
    // shows the word where parsing stopped.
    const Case cases[] = {
        {"INSERT INTO t SELECT a FROM t", eSQL_SELECTCOLS, "modc"},
        {"INSERT INTO t (a, b) SELECT a FROM t", eSQL_SELECTCOLS, "modc"},
        {"INSERT INTO t (a, zz) SELECT a, b FROM t", eSQL_NOCOLUMN, "zz"},
        {"INSERT INTO t (a) SELECT id FROM own ORDER BY id", eSYNTAX, "ORDER"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(c.rc, prepare(c.text));
        EXPECT_EQ(nullptr, s_->stmtpkt);
        EXPECT_EQ(0, strcasecmp(c.info, errorInfo().c_str())) << errorInfo();
    }
}

TEST_F(ModCompile, ImportParsesEveryForm) {
    struct Case {
        const char *text;
        FLT_TYPE type;
        // 0 without AUTOCOMMIT, 1 for AUTOCOMMIT alone, otherwise the number after EVERY. The case
        // of 70000 would not fit in 16 bits.
        int32_t commitEvery;
    };
    const Case cases[] = {
        {"IMPORT INTO t FROM FILE 'in.txt'", FLT_ASCII, 0},
        {"IMPORT INTO t FROM CHAR FILE 'in.txt' AUTOCOMMIT", FLT_ASCII, 1},
        {"IMPORT INTO t FROM ASCII FILE 'in.txt' AUTOCOMMIT EVERY 2", FLT_ASCII, 2},
        {"IMPORT INTO t FROM WCHARACTER FILE 'in.txt' AUTOCOMMIT EVERY 100 ROWS", FLT_UNICODE, 100},
        {"IMPORT INTO modc.t FROM UNICODE FILE 'in.txt' AUTOCOMMIT EVERY 70000 ROWS", FLT_UNICODE, 70000},
        {"IMPORT INTO t FROM XML FILE 'in.txt'", FLT_XML, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text));
        EXPECT_EQ(sqlIMPORT, s_->stype);
        EXPECT_EQ(sqlIMPORT, mod()->stype);
        EXPECT_EQ(static_cast<uint32_t>(c.type), mod()->fltType);
        EXPECT_EQ(c.commitEvery, mod()->commit_every);
        EXPECT_STREQ("in.txt", mod()->fpath);
        // One column per table column, filled from the file: no code but
        // its end.
        ASSERT_EQ(5, mod()->norcols);
        for (uint16_t i = 0; i < 5; ++i) EXPECT_EQ(i, rcol(i).colNdx);
        EXPECT_EQ("#0 end\n", insertCode());
        EXPECT_EQ(std::vector<std::string>{"T:w"}, locks());
    }
    // An explicit EVERY must be at least 2. The value 1 is refused here even though a plain
    // AUTOCOMMIT is stored as 1.
    for (const char *text : {"IMPORT INTO t FROM FILE 'in.txt' AUTOCOMMIT EVERY 1 ROWS",
                             "IMPORT INTO t FROM FILE 'in.txt' AUTOCOMMIT EVERY 0"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(eRANGE, prepare(text));
        EXPECT_EQ("must be > 1", errorInfo());
    }
    EXPECT_EQ(eTABNOTFOUND, prepare("IMPORT INTO nosuch FROM FILE 'in.txt'"));
    // 5000000000 does not fit in 32 bits and is refused as a syntax error, not with the range
    // error of the small values above.
    EXPECT_EQ(eSYNTAX, prepare("IMPORT INTO t FROM FILE 'in.txt' AUTOCOMMIT EVERY 5000000000"));
}

TEST_F(ModCompile, ExportTurnsTheQueryPacketIntoAnExport) {
    ASSERT_EQ(sOKAY, prepare("EXPORT INTO XML FILE 'out.xml' FROM SELECT a, b FROM t WHERE a > 1 ORDER BY b"));
    EXPECT_EQ(sqlEXPORT, s_->stype);
    // An EXPORT keeps the layout of a query packet, so it is read as a SELECT_STMT and not through
    // mod(). Only the type, file type and path mark it as an export.
    const auto *q = static_cast<const SELECT_STMT *>(s_->stmtpkt);
    EXPECT_EQ(sqlEXPORT, q->stype);
    EXPECT_EQ(static_cast<uint32_t>(FLT_XML), q->fltType);
    EXPECT_STREQ("out.xml", q->fpath);
    EXPECT_EQ(2, q->norcols);
    // Unlike the query of an INSERT, this one may have an ORDER BY, and a sort position other than
    // 0 shows that it was kept.
    EXPECT_NE(0u, q->sortpos);

    // The statement's file path goes in front; a path too long is cut to
    // 511 characters.
    ASSERT_EQ(sOKAY, kiv_stmtSetFilePath(s_, "/data/"));
    ASSERT_EQ(sOKAY, prepare("EXPORT INTO FILE 'out.txt' FROM SELECT * FROM own"));
    // The pointer is fetched again after each prepare, since the statement then holds a new
    // packet.
    q = static_cast<const SELECT_STMT *>(s_->stmtpkt);
    EXPECT_EQ(static_cast<uint32_t>(FLT_ASCII), q->fltType);
    EXPECT_STREQ("/data/out.txt", q->fpath);
    const std::string longPath(600, 'p');
    ASSERT_EQ(sOKAY, prepare(("EXPORT INTO WCHARACTER FILE '" + longPath + "' FROM SELECT * FROM own").c_str()));
    q = static_cast<const SELECT_STMT *>(s_->stmtpkt);
    EXPECT_EQ(static_cast<uint32_t>(FLT_UNICODE), q->fltType);
    // The path set above still applies: its 6 characters and the first 505 of the 600 make 511.
    EXPECT_EQ("/data/" + longPath.substr(0, 505), std::string(q->fpath));
    ASSERT_EQ(sOKAY, prepare(("IMPORT INTO t FROM FILE '" + longPath + "'").c_str()));
    // The IMPORT on the same statement also gets the prefix and is cut at the same length.
    EXPECT_EQ(511u, std::strlen(mod()->fpath));
}

// A subquery of a SET value or of the WHERE condition is nested whole in
// the packet; a correlated one reads the row being changed.
TEST_F(ModCompile, SubqueriesNestInUpdateAndDeletePackets) {
    struct Case {
        const char *text;
        bool correlated;
    };
    const Case cases[] = {
        {"UPDATE t SET a = (SELECT MAX(id) FROM own)", false},
        {"UPDATE t SET a = (SELECT MAX(id) FROM own WHERE own.id < t.b)", true},
        {"DELETE FROM t WHERE EXISTS (SELECT * FROM t x WHERE x.a = t.b)", true},
        {"UPDATE t SET a = a WHERE a = ANY (SELECT id FROM own)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text));
        ASSERT_EQ(1, mod()->nosubqs);
        uint32_t off = 0;
        // The data at subqpos is a list of 32-bit offsets, one for each subquery, and they count
        // from data() like the others.
        std::memcpy(&off, data() + mod()->subqpos, sizeof off);
        SELECT_STMT q{};
        // Copies the fixed part alone, up to the data member: the variable part behind it has no
        // room in a local SELECT_STMT.
        std::memcpy(&q, data() + off, offsetof(SELECT_STMT, data));
        EXPECT_EQ(sqlSELECT, q.stype);
        // The flag and the count of outer references must agree. In the second case t.b comes from
        // the row being updated, which makes the subquery correlated; MAX(id) over all of own
        // needs nothing from outside.
        EXPECT_EQ(c.correlated, (q.flags & ZSQL_SF_CORRELATED) != 0);
        EXPECT_EQ(c.correlated, q.noouterrefs > 0);
    }
    EXPECT_EQ(eSYNTAX, prepare("UPDATE t SET a = (SELECT * FROM own)"));
}

} // namespace
