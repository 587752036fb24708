// routine_compile_test.cpp - CREATE PROCEDURE, FUNCTION and TRIGGER, CALL,
// RETURN, SET of a variable and DROP PROCEDURE / TRIGGER through
// kiv_stmtPrepare: the routine packet's fields and data area (positions,
// argument descriptions, statement table, the statements' own packets), the
// refusals made while compiling with their codes and texts, and how names
// inside a routine resolve. Every packet made is checked with pktValidate.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/db_structs.h"
#include "sql/api/routine_recompile.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"
#include "select_run.h"
#include "sql/compiler/expr_code.h"
#include "sql/packet/stmt_packet.h"
#include "sql/zsql_packets.h"
#include "sql/zsql_routine.h"
#include "sql/zsqlsys.h"

namespace {
namespace routine_compile_test {

// The tests lean on this column order. A, C, S and N are columns 0 to 3 of t, which become
// arguments 0 to 3 of a trigger's OLD row, and the CHAR(12) and DECIMAL(10,2) sizes come back in
// the argument descriptions. Table u gives the bodies something to modify that is not the
// trigger's own table.
constexpr char kDdl[] = "CREATE TABLE t (a INT32, c INT32, s CHAR(12), n DECIMAL(10,2));\n"
                        "CREATE TABLE u (b INT32);\n";
constexpr char kDdl2[] = "CREATE TABLE w (x INT32);\n";

// The parts of a routine packet, read back through its positions.
struct Routine {
    // A view into the statement's own packet that owns nothing. Preparing another text replaces
    // that packet, so take a new Routine after each prepare.
    const CRPROC_STMT *pkt;
    const uint8_t *data() const { return pkt->data; }
    std::string text(uint32_t pos) const { return reinterpret_cast<const char *>(data() + pos); }
    // Reads n zero-terminated strings stored back to back. The next one starts one byte after the
    // terminator of the last: for "A\0B\0" at pos, the second read is at pos + 2. The count must
    // come from the packet, since nothing marks the end of the list.
    std::vector<std::string> texts(uint32_t pos, uint32_t n) const {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < n; i++) {
            out.push_back(text(pos));
            pos += static_cast<uint32_t>(out.back().size() + 1);
        }
        return out;
    }
    // The entry is copied out of the byte area with memcpy, so the read does not depend on the
    // buffer's alignment. The index is not checked against noargs.
    VAR_DESCR arg(uint32_t i) const {
        VAR_DESCR v;
        std::memcpy(&v, data() + pkt->argspos + sizeof(VAR_DESCR) * i, sizeof v);
        return v;
    }
    STMT_DESCR stmt(uint32_t i) const {
        STMT_DESCR d;
        std::memcpy(&d, data() + pkt->stmtspos + sizeof(STMT_DESCR) * i, sizeof d);
        return d;
    }
    template <class R>
    const R *stmtPacket(uint32_t i) const {
        // Two positions add up here: stmtpktspos counts from the data area, and pktpos counts from
        // stmtpktspos. The result points into the packet itself, unlike arg and stmt, which return
        // copies, and the caller must pick R to match the entry's stype.
        return reinterpret_cast<const R *>(data() + pkt->stmtpktspos + stmt(i).pktpos);
    }
    std::vector<uint16_t> refs(uint32_t pos, uint32_t n) const {
        std::vector<uint16_t> out(n);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes, so a count of 0 skips the copy.
        if (n > 0) std::memcpy(out.data(), data() + pos, sizeof(uint16_t) * n);
        return out;
    }
};

class RoutineCompile : public kivtest::SelectBlockTest {
  protected:
    // The base fixture has to run first because it sets up the connection that openDatabase works
    // on. The tests then find d1 as entry 1 of the connection's dbs.
    void SetUp() override {
        SelectBlockTest::SetUp();
        openDatabase(kDdl, "d1");
    }
    // The schema text is set before the database is opened. A failed ASSERT in here leaves this
    // helper but not the test that called it, as in install and store below.
    void openSecond() {
        ASSERT_EQ(sOKAY, catalogSet(hdbc_, kDdl2));
        ZSQL_DBID n = 0;
        ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "d2", KIV_OPEN_SHARED, &n));
    }

    // Compiles text on the shared statement and, on success, checks that the packet is well formed
    // and that its header agrees with the statement's own type, code and size. The return code is
    // passed back untouched so that refusal tests can compare it; a refused text has no packet to
    // check.
    KIV_RETCODE prepare(const std::string &text) {
        const KIV_RETCODE rc = kiv_stmtPrepare(s_, text.c_str());
        if (rc == sOKAY) {
            EXPECT_EQ(sOKAY, pktValidate(s_->stmtpkt, s_->stmtsz)) << text;
            const auto *hdr = static_cast<const STMT_HDR *>(s_->stmtpkt);
            EXPECT_EQ(static_cast<uint32_t>(s_->stype), hdr->stype) << text;
            EXPECT_EQ(s_->scode, hdr->scode) << text;
            EXPECT_EQ(s_->stmtsz, hdr->pktsz) << text;
        }
        return rc;
    }
    std::string errorInfo() const {
        // The info text starts as null and is turned into an empty string, because building a
        // std::string from a null pointer is undefined.
        const char *info = nullptr;
        (void)kivErrorInfoEx(hdbc_->hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr);
        return info != nullptr ? info : "";
    }
    Routine routine() const {
        // Procedures, functions and triggers share the CRPROC_STMT layout, so one cast serves
        // them. The check does not stop the test: calling this after a failed prepare gives a view
        // with a null pkt.
        EXPECT_TRUE(s_->stype == sqlCRPROC || s_->stype == sqlCRTRIG);
        return Routine{static_cast<const CRPROC_STMT *>(s_->stmtpkt)};
    }
    // Compiles text and installs the routine it defines in the connection's
    // registry.
    void install(const char *text) {
        // Preparing a CREATE does not register the routine, which is why the tests can prepare
        // many different texts named p in a row. A test that needs a name to be taken has to go
        // through this second step.
        ASSERT_EQ(sOKAY, prepare(text)) << text << ": " << errorInfo();
        ASSERT_NE(nullptr, catInstallProc(hdbc_, static_cast<const CRPROC_STMT *>(s_->stmtpkt))) << text;
    }
    // The listing of an expression-carrying statement's code.
    std::string listing(const CALL_STMT *r) {
        // Assignments pass their packets here as well as calls, since both keep their code at
        // pcodepos for pcodelen bytes. If no listing comes back the result is empty, so a caller's
        // search fails as an expectation and does not crash.
        char *text = nullptr;
        EXPECT_EQ(sOKAY, sscCodeListing(r->data + r->pcodepos, r->pcodelen, 0, hdbc_->temptag, &text));
        return text != nullptr ? text : "";
    }
};

TEST_F(RoutineCompile, ProcedurePacketHoldsArgumentsStatementsAndText) {
    const std::string text = "CREATE PROCEDURE p(IN a INT, OUT b INT) SET b = a * 2";
    ASSERT_EQ(sOKAY, prepare(text)) << errorInfo();
    EXPECT_EQ(sqlCRPROC, s_->stype);
    const Routine r = routine();
    const CRPROC_STMT &p = *r.pkt;
    EXPECT_EQ(sql_diagCRPROC, p.scode);
    EXPECT_STREQ(ZSQL_PROC_VERSION, p.ver);
    EXPECT_EQ(ptPROC_READ, p.ptype);
    EXPECT_EQ(0u, p.rtype);
    EXPECT_EQ(TRIG_NONE, p.ttype);
    EXPECT_EQ(0u, p.psm_time);
    // The body is a single SET without a block, so it declares no locals: the two arguments are
    // the whole variable table and maxvars equals noargs.
    EXPECT_EQ(2u, p.noargs);
    EXPECT_EQ(2u, p.maxvars);
    EXPECT_EQ(1u, p.nostmts);
    EXPECT_EQ(0u, p.noRLocks + p.noWLocks);
    EXPECT_EQ(1u, p.start_line);
    EXPECT_EQ(sch_dbver(hdbc_->dbs[1].hDb->sch), p.dbver);

    // Names, then the argument descriptions on a multiple of 8.
    EXPECT_EQ("P", r.text(0));
    // The routine's name opens the data area, and "P" with its terminator takes bytes 0 and 1, so
    // the database name starts at 2. The routine's name was folded to upper case while "d1" keeps
    // its spelling.
    EXPECT_EQ(2u, p.dbnmpos);
    EXPECT_EQ("d1", r.text(p.dbnmpos));
    // Position 0 belongs to the routine's own name, so an optional name can use 0 to mean that it
    // is absent. No file, table or row alias was given here.
    EXPECT_EQ(0u, p.filenmpos);
    EXPECT_EQ(0u, p.tabnmpos + p.oldnmpos + p.newnmpos);
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), r.texts(p.argnmspos, 2));
    EXPECT_EQ(0u, p.orefspos % 8);
    // An empty array takes no room but still has a position, the same as that of the array after
    // it. With no OLD or NEW column references, both reference lists collapse onto argspos.
    EXPECT_EQ(p.orefspos, p.nrefspos);
    EXPECT_EQ(p.nrefspos, p.argspos);
    EXPECT_EQ(p.argspos + 2 * sizeof(VAR_DESCR), p.lktabspos);
    const VAR_DESCR a = r.arg(0), b = r.arg(1);
    EXPECT_EQ(varIN_ARG, a.vtype);
    EXPECT_EQ(varOUT_ARG, b.vtype);
    EXPECT_EQ(static_cast<uint32_t>(KIV_INT32), a.type);
    EXPECT_EQ(static_cast<uint32_t>(KIV_INT32), b.type);

    // The statement table and the assignment's own packet: the target's
    // name and code that reads argument 0.
    const STMT_DESCR d = r.stmt(0);
    EXPECT_EQ(sqlASSIGN, d.stype);
    EXPECT_EQ(0u, d.pktpos);
    // With one statement, its packet starts at 0 in the packet section and its size equals
    // stmtslen, the length of the whole section.
    EXPECT_EQ(p.stmtslen, d.pktsz);
    EXPECT_EQ(0u, p.stmtspos % 8);
    EXPECT_EQ(p.stmtspos + sizeof(STMT_DESCR), p.stmtpktspos);
    const auto *asg = r.stmtPacket<ASGT_STMT>(0);
    EXPECT_EQ(d.pktsz, asg->pktsz);
    EXPECT_EQ(sql_diagASSIGNMENT, asg->scode);
    EXPECT_EQ(1, asg->lineno);
    EXPECT_EQ(1u, asg->novars);
    EXPECT_STREQ("B", reinterpret_cast<const char *>(asg->data));
    const std::string code = listing(asg);
    // Variables are numbered in argument order, so a is 0 and b is 1. The target b appears in the
    // packet by name, and the code holds the reading of a and the multiplication.
    EXPECT_NE(std::string::npos, code.find("PROCVAR 0")) << code;
    EXPECT_NE(std::string::npos, code.find("mult")) << code;

    // The stored length counts the terminator, so it is one more than the text's size. The text
    // follows the last statement packet directly, without padding.
    EXPECT_EQ(text.size() + 1, p.sqlstrlen);
    EXPECT_EQ(text, r.text(p.sqlstrpos));
    EXPECT_EQ(p.stmtpktspos + p.stmtslen, p.sqlstrpos);
}

// A routine prepared at a line of a source file: the head's line stays 0,
// start_line and the file name say where the CREATE was, each statement
// carries its own line.
TEST_F(RoutineCompile, SourcePositionOfARoutine) {
    STMT_TYPE stype = sqlNOSTMT;
    uint16_t nopars = 0, nocols = 0;
    ASSERT_EQ(sOKAY, kiv_stmtPrepareEx(s_, "CREATE PROCEDURE p(IN a INT, OUT b INT)\n  SET b = a", 7, "proc.sql",
                                       &stype, &nopars, &nocols))
        << errorInfo();
    ASSERT_EQ(sqlCRPROC, stype);
    EXPECT_EQ(sOKAY, pktValidate(s_->stmtpkt, s_->stmtsz));
    const Routine r = routine();
    EXPECT_EQ(0, r.pkt->lineno);
    EXPECT_EQ(7u, r.pkt->start_line);
    ASSERT_NE(0u, r.pkt->filenmpos);
    EXPECT_EQ("proc.sql", r.text(r.pkt->filenmpos));
    EXPECT_EQ(8, r.stmtPacket<ASGT_STMT>(0)->lineno);
}

TEST_F(RoutineCompile, RoutineKindsAndHeads) {
    // Without CREATE (and with DECLARE) a procedure is defined all the same.
    for (const char *text : {"PROCEDURE p() SELECT 1", "DECLARE PROC p SELECT 1", "CREATE PROCEDURE p() SELECT 1"}) {
        ASSERT_EQ(sOKAY, prepare(text)) << text << ": " << errorInfo();
        EXPECT_EQ(sqlCRPROC, s_->stype) << text;
        const Routine r = routine();
        EXPECT_EQ(0u, r.pkt->noargs) << text;
        // Without arguments the description array is empty as well, so the reference lists,
        // argspos and lktabspos share one position. DECLARE PROC p shows that the parentheses may
        // be left out too.
        EXPECT_EQ(r.pkt->argspos, r.pkt->orefspos) << text;
        EXPECT_EQ(r.pkt->argspos, r.pkt->lktabspos) << text;
        EXPECT_EQ(sqlSELECT, r.stmt(0).stype) << text;
    }
    // A function's result type and attributes; a procedure that modifies.
    ASSERT_EQ(sOKAY, prepare("CREATE FUNCTION f(x DECIMAL, y CHAR(8)) RETURNS DEC(12,3) DETERMINISTIC READS SQL "
                             "DATA RETURN x + 1"))
        << errorInfo();
    Routine r = routine();
    // The result type is kept in the routine's head and not as an argument, so x and y remain
    // arguments 0 and 1.
    EXPECT_EQ(static_cast<uint32_t>(KIV_BCD), r.pkt->rtype);
    EXPECT_EQ(12u, r.pkt->rprec);
    EXPECT_EQ(1, r.pkt->determ);
    // A bare DECIMAL gets the default precision 32 and scale 0, in contrast to DEC(12,3), which
    // keeps its stated precision of 12 in rprec.
    EXPECT_EQ(32u, r.arg(0).prec);
    EXPECT_EQ(0u, r.arg(0).scale);
    EXPECT_EQ(static_cast<uint32_t>(KIV_CHAR), r.arg(1).type);
    EXPECT_EQ(8u, r.arg(1).prec);
    EXPECT_EQ(sqlRETURN, r.stmt(0).stype);
    EXPECT_EQ(sql_diagRETURN, r.stmtPacket<RETURN_STMT>(0)->scode);

    ASSERT_EQ(sOKAY, prepare("CREATE PROCEDURE m(IN v INT) MODIFIES SQL DATA DYNAMIC RESULT SETS 2 "
                             "UPDATE t SET c = v WHERE a = v"))
        << errorInfo();
    r = routine();
    // MODIFIES SQL DATA is what allows the UPDATE in the body; the Refusals test shows the same
    // kind of body turned down when the clause is missing. A head without DETERMINISTIC leaves
    // determ at 0.
    EXPECT_EQ(ptPROC_MOD, r.pkt->ptype);
    EXPECT_EQ(2u, r.pkt->result_sets);
    EXPECT_EQ(0, r.pkt->determ);
    EXPECT_EQ(sqlUPDATE, r.stmt(0).stype);
}

TEST_F(RoutineCompile, TriggerPacketHoldsTableAliasesColumnsAndWhenTest) {
    ASSERT_EQ(sOKAY, prepare("CREATE TRIGGER tr AFTER UPDATE OF a ON t REFERENCING OLD ROW AS o NEW AS n "
                             "FOR EACH ROW WHEN (n.a > 0) UPDATE u SET b = o.c"))
        << errorInfo();
    EXPECT_EQ(sqlCRTRIG, s_->stype);
    const Routine r = routine();
    const CRPROC_STMT &p = *r.pkt;
    EXPECT_EQ(sql_diagCRTRIG, p.scode);
    EXPECT_EQ(ptPROC_TRIG, p.ptype);
    EXPECT_EQ(TRIG_AFTER_UPDATE, p.ttype);
    EXPECT_EQ(0u, p.foreachstmt);
    EXPECT_EQ("T", r.text(p.tabnmpos));
    EXPECT_EQ("O", r.text(p.oldnmpos));
    EXPECT_EQ("N", r.text(p.newnmpos));
    // For a trigger, varspos leads to the names of the OF columns. For a procedure that uses
    // database globals, the same field leads to the names of the globals, so the routine's kind
    // decides how to read it.
    EXPECT_EQ(1u, p.noucols);
    EXPECT_EQ(std::vector<std::string>{"A"}, r.texts(p.varspos, 1));
    // The OLD row has every column (0-3), the NEW row the OF column (4).
    ASSERT_EQ(5u, p.noargs);
    EXPECT_EQ((std::vector<std::string>{"A", "C", "S", "N", "A"}), r.texts(p.argnmspos, 5));
    EXPECT_EQ(varOLD, r.arg(1).vtype);
    EXPECT_EQ(1u, r.arg(1).p);
    SCH_TBL_INFO_C tbl = sch_find_table_by_name(hdbc_->dbs[1].hDb->sch, "T", nullptr);
    EXPECT_EQ(sch_col_length(sch_get_col_by_index(tbl, 2)), r.arg(2).prec); // CHAR(12): its byte length
    EXPECT_EQ(10u, r.arg(3).prec);
    EXPECT_EQ(2u, r.arg(3).scale);
    EXPECT_EQ(varNEW, r.arg(4).vtype);
    // The columns the body uses.
    EXPECT_EQ(std::vector<uint16_t>{1}, r.refs(p.orefspos, p.nooldcols));
    EXPECT_EQ(std::vector<uint16_t>{4}, r.refs(p.nrefspos, p.nonewcols));
    // The WHEN test skips the action when it fails.
    ASSERT_EQ(2u, p.nostmts);
    EXPECT_EQ(sqlIF, r.stmt(0).stype);
    const auto *test = r.stmtPacket<IF_STMT>(0);
    EXPECT_EQ(sql_diagIF, test->scode);
    // The WHEN test is statement 0 and the UPDATE is statement 1. A jump to 2 equals nostmts, one
    // past the last statement, so a failed test ends the trigger.
    EXPECT_EQ(2u, test->gotostmt);
    EXPECT_EQ(sqlUPDATE, r.stmt(1).stype);

    // A statement trigger without REFERENCING, the default granularity.
    ASSERT_EQ(sOKAY, prepare("CREATE TRIGGER ts BEFORE DELETE ON t DELETE FROM u")) << errorInfo();
    const Routine s = routine();
    EXPECT_EQ(TRIG_BEFORE_DELETE, s.pkt->ttype);
    // Leaving out FOR EACH gives a statement trigger, and without row aliases there are no row
    // columns to pass, hence no arguments and both alias positions at 0.
    EXPECT_EQ(1u, s.pkt->foreachstmt);
    EXPECT_EQ(0u, s.pkt->noargs);
    EXPECT_EQ(0u, s.pkt->oldnmpos + s.pkt->newnmpos);
}

TEST_F(RoutineCompile, DropPackets) {
    struct Case {
        const char *text;
        STMT_TYPE stype;
        // DROP PROCEDURE and DROP FUNCTION give the same statement type, so fcn is what tells them
        // apart. It is not compared for triggers, whose packet is read through another structure.
        int16_t ifExists, fcn;
        const char *name, *db;
    };
    const Case cases[] = {
        {"DROP PROCEDURE p", sqlDRPROC, 0, 0, "P", nullptr},
        {"DROP PROC IF EXISTS d1.p", sqlDRPROC, 1, 0, "P", "d1"},
        {"DROP FUNCTION f", sqlDRPROC, 0, 1, "F", nullptr},
        {"DROP TRIGGER IF EXISTS tr", sqlDRTRIG, 1, 0, "TR", nullptr},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(sOKAY, prepare(c.text)) << c.text << ": " << errorInfo();
        ASSERT_EQ(c.stype, s_->stype) << c.text;
        // The statement type picks the packet structure. In both, the object's name is at the
        // start of the data area, so a dbnmpos of 0 can mean that the text named no database.
        if (c.stype == sqlDRPROC) {
            const auto *d = static_cast<const DRPROC_STMT *>(s_->stmtpkt);
            EXPECT_EQ(c.ifExists, d->if_exists) << c.text;
            EXPECT_EQ(c.fcn, d->fcn_flag) << c.text;
            EXPECT_STREQ(c.name, reinterpret_cast<const char *>(d->data)) << c.text;
            if (c.db != nullptr)
                EXPECT_STREQ(c.db, reinterpret_cast<const char *>(d->data + d->dbnmpos)) << c.text;
            else
                EXPECT_EQ(0u, d->dbnmpos) << c.text;
        } else {
            const auto *d = static_cast<const DRTRIG_STMT *>(s_->stmtpkt);
            EXPECT_EQ(c.ifExists, d->if_exists) << c.text;
            EXPECT_STREQ(c.name, reinterpret_cast<const char *>(d->data)) << c.text;
        }
    }
}

TEST_F(RoutineCompile, Refusals) {
    // The row that creates d2.tr on d1.t needs d2 to be open; otherwise the test would not be
    // comparing two known databases.
    openSecond();
    struct Case {
        const char *text;
        KIV_RETCODE code;
        const char *info; // nullptr: not checked
    };
    // The info text tells whose name is at fault. CALL p(5, 5) reports Y, the called procedure's
    // parameter, because a literal cannot receive an OUT value; CALL p(5, x) reports X, the
    // caller's own argument, because it is IN and may not be written. A procedure with no data
    // clause is treated as one that reads, so its DELETE is refused just like the INSERT under
    // READS SQL DATA.
    const Case cases[] = {
        {"CREATE FUNCTION f(OUT x INT) RETURNS INT RETURN 1", eSQL_OUTARGS, "X"},
        {"CREATE FUNCTION f(INOUT x INT) RETURNS INT RETURN 1", eSQL_OUTARGS, "X"},
        {"CREATE PROCEDURE p() READS SQL DATA INSERT INTO u VALUES (1)", eSQL_MODIFIES, "P"},
        {"CREATE PROCEDURE p() DELETE FROM u", eSQL_MODIFIES, "P"},
        {"CREATE PROCEDURE p(IN a INT) MODIFIES SQL DATA UPDATE u SET b = ?", eSYNTAX,
         "parameter markers not allowed in CREATE PROCEDURE/FUNCTION"},
        {"CREATE FUNCTION f() RETURNS INT RETURN ?", eSYNTAX,
         "parameter markers not allowed in CREATE PROCEDURE/FUNCTION"},
        {"CREATE FUNCTION f() RETURNS INT SELECT a FROM t", eSQL_RESULTSET, nullptr},
        {"CREATE PROCEDURE p() RETURN 1", eSQL_INVRETURN, nullptr},
        {"CREATE FUNCTION f() RETURNS INT RETURN DATE '2020-01-02'", eSQL_RETURNTYPE, nullptr},
        {"CREATE PROCEDURE p(IN a INT) SET a = 1", eSQL_INARGASGT, "A"},
        {"CREATE PROCEDURE p(IN x INT, OUT y INT) CALL p(1, 2, 3)", eSQL_NUMARGS, "P"},
        {"CREATE PROCEDURE p(IN x INT, OUT y INT) CALL p(5, 5)", eSQL_OUTARGCALL, "Y"},
        {"CREATE PROCEDURE p(IN x INT, OUT y INT) CALL p(5, x)", eSQL_INARGASGT, "X"},
        {"CREATE FUNCTION f(x INT) RETURNS INT CALL f(1)", eSQL_CALLFUNCTION, "F"},
        {"CREATE PROCEDURE p() CALL nosuch()", eSQL_NOPROC, "NOSUCH"},
        {"CALL nosuch(1)", eSQL_NOPROC, "NOSUCH"},
        {"CREATE TRIGGER tr AFTER INSERT OF a ON t INSERT INTO u VALUES (1)", eSQL_TRIGCOLLIST, "A"},
        {"CREATE TRIGGER tr BEFORE DELETE OF a ON t DELETE FROM u", eSQL_TRIGCOLLIST, "A"},
        {"CREATE TRIGGER tr AFTER UPDATE OF zz ON d1.t REFERENCING NEW AS n UPDATE u SET b = 1", eCOLNOTFOUND, "ZZ"},
        {"CREATE TRIGGER tr AFTER INSERT ON nosuch INSERT INTO u VALUES (1)", eTABNOTFOUND, "NOSUCH"},
        {"CREATE TRIGGER d2.tr AFTER INSERT ON d1.t INSERT INTO u VALUES (1)", eSQL_TRIGDBMISMATCH, "d1"},
        {"CREATE TRIGGER tr AFTER INSERT ON d1.t START TRANSACTION", eSYNTAX, nullptr},
        {"CREATE PROCEDURE p(OUT a INT, OUT b INT) SET (a, b) = (1)", eSQL_ASGTEXPRCOUNT, nullptr},
        {"CREATE PROCEDURE p(OUT a INT, IN b INT) SET (a, b) = (1, 2)", eSQL_INARGASGT, "B"},
        {"SET x = 1", eSQL_UNDECLAREDVARREF, "X"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.code, prepare(c.text)) << c.text;
        if (c.info != nullptr) {
            EXPECT_EQ(c.info, errorInfo()) << c.text;
        }
        // A refusal must leave the statement without type or packet, so that a later step cannot
        // take a half-built routine for a finished one.
        EXPECT_EQ(sqlNOSTMT, s_->stype) << c.text;
        EXPECT_EQ(nullptr, s_->stmtpkt) << c.text;
    }
}

// Names inside a routine: each text compiles (its code reading the listed
// variable) or fails with its code and the name.
TEST_F(RoutineCompile, NameResolution) {
    struct Case {
        const char *text;
        KIV_RETCODE code;
        const char *want; // the listing holds it (success) or the error's text
    };
    // The qualifier decides which error comes back: p.zz names the routine correctly and fails on
    // ZZ, whereas r.a fails on R, which is no row variable. With UPDATE OF a, the NEW row holds
    // just A, so n.c is not found even though t has a column C. In SELECT d1.t.c, v the name v is
    // no column of t and therefore falls through to the argument.
    const Case cases[] = {
        // Arguments, plain and qualified by the routine's name.
        {"CREATE PROCEDURE p(IN a INT, OUT b INT) SET b = a", sOKAY, "PROCVAR 0"},
        {"CREATE PROCEDURE p(IN a INT, OUT b INT) SET b = p.a", sOKAY, "PROCVAR 0"},
        {"CREATE PROCEDURE p(IN a INT, OUT b INT) SET b = p.zz", eSQL_ARGREF, "ZZ"},
        {"CREATE PROCEDURE p(IN a INT, OUT b INT) SET b = p.a.c", eSQL_BADARGFORM, "P"},
        // Other qualifiers: a row variable, a block label.
        {"CREATE PROCEDURE p(IN a INT, OUT b INT) SET b = r.a", eSQL_NOTROWVAR, "R"},
        {"CREATE PROCEDURE p(IN a INT, OUT b INT) SET b = x.y.z", eSQL_LABELNOTFOUND, "X"},
        {"CREATE PROCEDURE p(IN a INT, OUT b INT) SET b = zz", eSQL_UNDECLAREDVARREF, "ZZ"},
        {"CREATE PROCEDURE p(IN a INT, OUT b INT) SET zz = a", eSQL_UNDECLAREDVARREF, "ZZ"},
        // In a query a column comes first, then the variables.
        {"CREATE PROCEDURE p(IN a INT, IN v INT) SELECT c FROM t WHERE a = v", sOKAY, nullptr},
        {"CREATE PROCEDURE p(IN v INT) SELECT d1.t.c, v FROM t", sOKAY, nullptr},
        {"CREATE PROCEDURE p(IN v INT) SELECT d2.t.c FROM t", eSQL_LABELNOTFOUND, "D2"},
        {"CREATE PROCEDURE p(IN v INT) SELECT zz FROM t", eSQL_NOCOLUMN, "ZZ"},
        // A trigger's rows under their aliases.
        {"CREATE TRIGGER tr AFTER UPDATE ON t REFERENCING OLD AS o NEW AS n UPDATE u SET b = n.c + o.a", sOKAY,
         nullptr},
        {"CREATE TRIGGER tr AFTER UPDATE ON t REFERENCING NEW AS n UPDATE u SET b = n.zz", eCOLNOTFOUND, "ZZ"},
        {"CREATE TRIGGER tr AFTER UPDATE ON t REFERENCING NEW AS n UPDATE u SET b = o.a", eSQL_NOTROWVAR, "O"},
        {"CREATE TRIGGER tr AFTER UPDATE OF a ON t REFERENCING NEW AS n UPDATE u SET b = n.c", eCOLNOTFOUND, "C"},
        // The connection's globals mean nothing to a trigger.
        {"CREATE TRIGGER tr AFTER INSERT ON t UPDATE u SET b = @g", eSQL_GLOBALVARREF, "@G"},
        {"CREATE PROCEDURE p(OUT b INT) SET b = @g", eSQL_UNDECLAREDVARREF, "@G"},
        // A scalar variable takes no subscript.
        {"CREATE PROCEDURE p(IN a INT, OUT b INT) SET b = a[1]", eSQL_NOTARRAY, "A"},
        // A trigger is no routine a CALL names.
        {"CREATE TRIGGER tr AFTER DELETE ON t CALL tr()", eSQL_NOPROC, "TR"},
        // A routine may name itself.
        {"CREATE PROCEDURE p(IN a INT) CALL p(a + 1)", sOKAY, "PROCVAR 0"},
    };
    for (const Case &c : cases) {
        const KIV_RETCODE rc = prepare(c.text);
        // This has to be an ASSERT: if a text expected to compile were refused, the code below
        // would read through a null packet.
        ASSERT_EQ(c.code, rc) << c.text << ": " << errorInfo();
        if (rc != sOKAY) {
            if (c.want != nullptr) {
                EXPECT_EQ(c.want, errorInfo()) << c.text;
            }
            continue;
        }
        const Routine r = routine();
        if (c.want == nullptr) continue;
        // The statement of interest is the last one, at nostmts - 1, which is index 0 for a body
        // of one statement. The type check comes first because the packet is then read as a
        // CALL_STMT, which suits assignments and calls but not a query.
        const STMT_DESCR d = r.stmt(r.pkt->nostmts - 1);
        ASSERT_TRUE(d.stype == sqlASSIGN || d.stype == sqlCALL) << c.text;
        EXPECT_NE(std::string::npos, listing(r.stmtPacket<CALL_STMT>(r.pkt->nostmts - 1)).find(c.want)) << c.text;
    }
}

TEST_F(RoutineCompile, AssignmentOfSeveralVariables) {
    ASSERT_EQ(sOKAY, prepare("CREATE PROCEDURE p(IN x INT, OUT a INT, INOUT b INT) SET (b, a) = (x + 1, b * 2)"))
        << errorInfo();
    // The variables are x = 0, a = 1 and b = 2, but the SET list is written (b, a), so the order
    // of the targets can be told apart from the order of the arguments.
    const auto *asg = routine().stmtPacket<ASGT_STMT>(0);
    ASSERT_EQ(2u, asg->novars);
    // Target names are stored in the order of the SET list. "B" and "A" with their terminators
    // take 4 bytes, which is why udfspos, the next part, starts at 4.
    EXPECT_EQ(0, std::memcmp("B\0A\0", asg->data, 4));
    EXPECT_EQ(4u, asg->udfspos);
    // One offset per target, counted from pcodepos, tells where the code of its value begins. The
    // first is 0; the second must lie past the first value's code and still inside pcodelen.
    uint32_t offsets[2];
    std::memcpy(offsets, asg->data + asg->exprspos, sizeof offsets);
    EXPECT_EQ(0u, offsets[0]);
    EXPECT_GT(offsets[1], offsets[0]);
    EXPECT_LT(offsets[1], asg->pcodelen);
    // The second value's code reads b (variable 2).
    char *text = nullptr;
    // The listing starts at the second offset and gets just the remaining length, so the code for
    // x + 1 is left out and PROCVAR 2 can come only from b * 2.
    ASSERT_EQ(sOKAY, sscCodeListing(asg->data + asg->pcodepos + offsets[1], asg->pcodelen - offsets[1], 0,
                                    hdbc_->temptag, &text));
    EXPECT_NE(nullptr, std::strstr(text, "PROCVAR 2")) << text;
}

// A body that uses a global variable of the database records the names of
// all the connection's globals, in the connection's order.
TEST_F(RoutineCompile, GlobalVariablesOfTheDatabase) {
    OPEN_DB *odp = &hdbc_->dbs[1];
    const std::string text = std::to_string(static_cast<int>(KIV_INT32)) + ":0:0:0:1:5";
    for (const char *name : {"g-g1", "g-g2"}) ASSERT_EQ(sOKAY, catStoreSysText(odp, name, 0, text.c_str()));
    // The globals are stored as system texts first and then loaded, which fills the connection's
    // table that the compiler resolves names against.
    ASSERT_EQ(sOKAY, loadGlobalVars(hdbc_, odp));
    ASSERT_EQ(2, hdbc_->noglobals);
    const auto *globals = static_cast<const VAR_DATA *>(hdbc_->globals);
    // The order is read from the connection and not assumed, because the compiled code refers to a
    // global by its index in this table.
    const std::vector<std::string> order{globals[0].desc.name, globals[1].desc.name};

    ASSERT_EQ(sOKAY, prepare("CREATE PROCEDURE p(OUT b INT) SET b = G2 + 1")) << errorInfo();
    Routine r = routine();
    EXPECT_EQ(2u, r.pkt->noglobals);
    EXPECT_EQ(order, r.texts(r.pkt->varspos, 2));
    // If the table holds g1 and then g2, the listing must show GLOBALVAR 1; in the other order it
    // must show GLOBALVAR 0. The text writes G2 while the stored name is g2, so the match does not
    // depend on case.
    const int g2 = order[0] == "g2" ? 0 : 1;
    EXPECT_NE(std::string::npos, listing(r.stmtPacket<CALL_STMT>(0)).find("GLOBALVAR " + std::to_string(g2)));

    // A global as the target; a body without one records none.
    ASSERT_EQ(sOKAY, prepare("CREATE PROCEDURE p(IN a INT) SET g1 = a")) << errorInfo();
    r = routine();
    EXPECT_EQ(2u, r.pkt->noglobals);
    // The target is recorded in the global's stored spelling, unlike an argument such as b, which
    // appears as "B" in an assignment.
    EXPECT_STREQ("g1", reinterpret_cast<const char *>(r.stmtPacket<ASGT_STMT>(0)->data));
    ASSERT_EQ(sOKAY, prepare("CREATE PROCEDURE p(OUT b INT) SET b = 1")) << errorInfo();
    // The connection still has both globals loaded; the count is 0 because this body does not use
    // them.
    EXPECT_EQ(0u, routine().pkt->noglobals);
}

TEST_F(RoutineCompile, CallRecordOfSelfCall) {
    ASSERT_EQ(sOKAY, prepare("CREATE PROCEDURE p(IN a INT, INOUT b INT) CALL p(a * 2, b)")) << errorInfo();
    const Routine r = routine();
    ASSERT_EQ(sqlCALL, r.stmt(0).stype);
    const auto *call = r.stmtPacket<CALL_STMT>(0);
    EXPECT_EQ(sql_diagCALL, call->scode);
    EXPECT_EQ(2u, call->novars);
    // The text says just p, but the call records the name with its database, so it does not depend
    // on which database is the default later.
    EXPECT_STREQ("d1.P", reinterpret_cast<const char *>(call->data));
    ARG_DESCR args[2];
    std::memcpy(args, call->data + call->exprspos, sizeof args);
    // IN: the parameter's type; INOUT: the variable that receives it.
    EXPECT_EQ(static_cast<uint32_t>(KIV_INT32), args[0].type);
    EXPECT_EQ(0u, args[0].varno);
    // pcode is where an argument's code starts. a * 2 comes first, at 0, and b's code follows it,
    // so its start is above 0 and below pcodelen. An INOUT argument needs both parts: code that
    // passes its value in, and varno 1, the variable that takes the result.
    EXPECT_EQ(0u, args[0].pcode);
    EXPECT_EQ(static_cast<uint32_t>(KIV_PROCVAR), args[1].type);
    EXPECT_EQ(1u, args[1].varno);
    EXPECT_GT(args[1].pcode, 0u);
    EXPECT_LT(args[1].pcode, call->pcodelen);
}

} // namespace routine_compile_test
} // namespace

namespace {
namespace routine_compile_test {

// The layout check refuses a routine packet whose argument kinds, statement
// table or jump targets are out of place.
TEST_F(RoutineCompile, DamagedRoutinePacketsAreRefused) {
    ASSERT_EQ(sOKAY, prepare("CREATE TRIGGER tr AFTER UPDATE ON t REFERENCING OLD AS o NEW AS n FOR EACH ROW "
                             "WHEN (n.a > 0) UPDATE u SET b = o.c"))
        << errorInfo();
    // The packet is copied so that damage is done to bytes the test owns. The copy is validated
    // once unchanged, which shows that the refusals below come from the damage and not from the
    // copying.
    const std::vector<uint8_t> good(static_cast<const uint8_t *>(s_->stmtpkt),
                                    static_cast<const uint8_t *>(s_->stmtpkt) + s_->stmtsz);
    ASSERT_EQ(sOKAY, pktValidate(good.data(), good.size()));
    // head refers into good, and the damage functions read their positions from it while they
    // write to another vector. good must therefore stay unmodified until the loop is done.
    const auto &head = *reinterpret_cast<const CRPROC_STMT *>(good.data());
    const uint32_t data = offsetof(CRPROC_STMT, data);
    auto put16 = [](std::vector<uint8_t> &b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, sizeof v); };
    auto put32 = [](std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, sizeof v); };
    struct Damage {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> apply;
    };
    // Each entry breaks one rule and leaves the rest intact. The trigger has two statements, so a
    // jump to 2 means its end and 3 is the first target out of range. Overwriting the last byte of
    // the stored text removes its terminator, and a count of 1000 claims far more table entries
    // than the packet holds.
    const Damage damages[] = {
        {"format tag", [](std::vector<uint8_t> &b) { b[offsetof(CRPROC_STMT, ver) + 6] = '4'; }},
        {"argument kind", [&](std::vector<uint8_t> &b) { put32(b, data + head.argspos + 8, 11); }},
        {"jump past the routine",
         [&](std::vector<uint8_t> &b) {
             // The IF packet is found the way a reader finds it: the first table entry gives
             // pktpos, which counts from stmtpktspos, and gotostmt lies at its offset within that
             // packet.
             STMT_DESCR d;
             std::memcpy(&d, b.data() + data + head.stmtspos, sizeof d);
             put16(b, data + head.stmtpktspos + d.pktpos + offsetof(IF_STMT, gotostmt), 3);
         }},
        {"statement past the packets",
         [&](std::vector<uint8_t> &b) { put32(b, data + head.stmtspos + 8, head.stmtslen); }},
        {"a routine inside a routine", [&](std::vector<uint8_t> &b) { put32(b, data + head.stmtspos, sqlCRPROC); }},
        {"statement count", [&](std::vector<uint8_t> &b) { put32(b, offsetof(CRPROC_STMT, nostmts), 1000); }},
        {"text without its end", [&](std::vector<uint8_t> &b) { b[data + head.sqlstrpos + head.sqlstrlen - 1] = 'x'; }},
    };
    for (const Damage &d : damages) {
        // A new copy for each damage keeps the faults from adding up, so a refusal can be credited
        // to the one named in what.
        std::vector<uint8_t> bad = good;
        d.apply(bad);
        EXPECT_EQ(eDBCORRUPTED, pktValidate(bad.data(), bad.size())) << d.what;
    }
}

} // namespace routine_compile_test
} // namespace

namespace {
namespace routine_compile_test {

// Adds to the fixture what is needed to call routines that exist only as stored text. While a test
// runs, sqlRecompileText is the hook through which the registry gets such a text compiled; without
// it a CALL would have no compiled routine to check its arguments against.
class RoutineCall : public RoutineCompile {
  protected:
    void SetUp() override {
        RoutineCompile::SetUp();
        // The hook is set without naming a connection, so it outlives this test's connection. The
        // former one is kept and put back in TearDown, before the base fixture takes the
        // connection down.
        former_ = catSetRecompileHook(sqlRecompileText);
    }
    void TearDown() override {
        (void)catSetRecompileHook(former_);
        RoutineCompile::TearDown();
    }
    // Stores a routine's text as CREATE stores it; the registry compiles it
    // when a statement names it.
    void store(const char *name, const char *text) {
        // The key is "p-" followed by the name. Callers pass the name in upper case, since that is
        // how the compiler folds the name in a CALL.
        ASSERT_EQ(sOKAY, catStoreSysText(&hdbc_->dbs[1], (std::string("p-") + name).c_str(), 5, text));
    }
    ZSQL_RECOMPILE_FCN former_ = nullptr;
};

// CALL of stored routines, and routines named twice.
TEST_F(RoutineCall, CallsOfStoredRoutines) {
    store("P", "CREATE PROCEDURE p(IN x INT, OUT y INT) SET y = x");
    store("F", "CREATE FUNCTION f(x INT) RETURNS INT RETURN x");
    store("M", "CREATE PROCEDURE m() MODIFIES SQL DATA DELETE FROM u");
    struct Case {
        const char *text;
        KIV_RETCODE code;
        const char *info;
    };
    // The order matters: the two eSQL_DUPPROC rows work because the calls before them have loaded
    // P and F. An OUT argument must be something that can receive a value, so 1 + ? is refused
    // while a bare ? is accepted further down. For q calling m the error names Q, the caller whose
    // head lacks MODIFIES SQL DATA.
    const Case cases[] = {
        {"CALL p(1, 2, 3)", eSQL_NUMARGS, "P"},
        {"CALL p(1)", eSQL_NUMARGS, "P"},
        {"CALL p(5, 5)", eSQL_OUTARGCALL, "Y"},
        {"CALL p(5, 1 + ?)", eSQL_OUTARGCALL, "Y"},
        {"CALL f(1)", eSQL_CALLFUNCTION, "F"},
        {"CALL d1.nosuch", eSQL_NOPROC, "NOSUCH"},
        {"CREATE PROCEDURE q(IN a INT) CALL p(1, a)", eSQL_INARGASGT, "A"},
        {"CREATE PROCEDURE q() CALL m()", eSQL_MODIFIES, "Q"},
        // Loaded by the calls above, they are in the connection's table.
        {"CREATE PROCEDURE p() SELECT 1", eSQL_DUPPROC, "P"},
        {"CREATE FUNCTION d1.f() RETURNS INT RETURN 1", eSQL_DUPPROC, "F"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.code, prepare(c.text)) << c.text;
        EXPECT_EQ(c.info, errorInfo()) << c.text;
    }

    // Parameter markers pass values in and take them out at statement level.
    ASSERT_EQ(sOKAY, prepare("CALL p(?, ?)")) << errorInfo();
    EXPECT_EQ(sqlCALL, s_->stype);
    EXPECT_EQ(2u, s_->nopars);
    const auto *call = static_cast<const CALL_STMT *>(s_->stmtpkt);
    EXPECT_STREQ("d1.P", reinterpret_cast<const char *>(call->data));
    ARG_DESCR args[2];
    std::memcpy(args, call->data + call->exprspos, sizeof args);
    // The marker for the IN argument is described by the parameter's type, INT32. The one for the
    // OUT argument is marked KIV_PARAMREF, so the result goes back to the marker and not to a
    // routine variable.
    EXPECT_EQ(static_cast<uint32_t>(KIV_INT32), args[0].type);
    EXPECT_EQ(static_cast<uint32_t>(KIV_PARAMREF), args[1].type);
    // A procedure that calls one that modifies data is declared so.
    ASSERT_EQ(sOKAY, prepare("CREATE PROCEDURE q() MODIFIES SQL DATA CALL m")) << errorInfo();
    EXPECT_EQ(ptPROC_MOD, routine().pkt->ptype);
    // Compiling a stored routine's text again meets its own entry.
    s_->recompile = 7;
    EXPECT_EQ(sOKAY, prepare("CREATE PROCEDURE p(IN x INT, OUT y INT) SET y = x")) << errorInfo();
    s_->recompile = 0;
}

TEST_F(RoutineCompile, TriggerNamedTwice) {
    // The trigger has to be installed, not just prepared, for its name to be taken. The second tr
    // differs in event and body and is still refused, so the name alone decides; tr2 with the same
    // event and body compiles.
    install("CREATE TRIGGER tr AFTER INSERT ON t INSERT INTO u VALUES (1)");
    EXPECT_EQ(eSQL_TRIGEXISTS, prepare("CREATE TRIGGER tr AFTER DELETE ON t DELETE FROM u"));
    EXPECT_EQ("TR", errorInfo());
    EXPECT_EQ(sOKAY, prepare("CREATE TRIGGER tr2 AFTER DELETE ON t DELETE FROM u")) << errorInfo();
}

} // namespace routine_compile_test
} // namespace

namespace {
namespace routine_compile_test {

using RoutineNoDatabase = kivtest::SqlTest;

// A routine belongs to a database: with none open there is none to give it.
TEST_F(RoutineNoDatabase, RoutineWithoutAnOpenDatabase) {
    // This fixture opens no database, so the statement is made here and prepared directly, without
    // the helper that the other tests share. Both a procedure and a function are tried, since
    // neither has a database to belong to.
    KIV_STMT s = newStmt();
    EXPECT_EQ(eDBNOTOPEN, kiv_stmtPrepare(s, "CREATE PROCEDURE p(IN a INT) SELECT a"));
    EXPECT_EQ(nullptr, s->stmtpkt);
    EXPECT_EQ(eDBNOTOPEN, kiv_stmtPrepare(s, "CREATE FUNCTION f() RETURNS INT RETURN 1"));
}

} // namespace routine_compile_test
} // namespace
