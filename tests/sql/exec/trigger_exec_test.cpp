// trigger_exec_test.cpp - triggers at run time as an application meets
// them: row triggers fired by the core for each row an INSERT, UPDATE or
// DELETE changes (with the row's old and new values), statement triggers
// run once before and once after each statement, whatever its row count;
// a trigger dropped in an open transaction fires no more in it and fires
// again after ROLLBACK; a BEFORE trigger refused a modification; a trigger
// created by another connection firing here after the next schema check;
// a dropped procedure called again after ROLLBACK; a routine paused here
// while another connection writes it again ending on its old definition;
// triggers firing as before after DDL on their table; triggers turned off
// and on again on the database handle; global variables declared outside
// a routine; and a statement failing inside nested row triggers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kivsql.h"
#include "sql/catalog/routine_registry.h"
#include "sql/exec/executor.h"
#include "sql/exec/routine_exec.h"
#include "sql/frame/sql_frame.h"
#include "sql/zsql_routine.h"
#include "sql/zsqlsys.h"
#include "routine_run.h"

namespace {
namespace trigger_exec_test {

using kivtest::sqlapi::RoutineRunTest;

constexpr char kDdl[] = "CREATE TABLE t (id INTEGER, v INTEGER);\n"
                        "CREATE TABLE audit (n INTEGER);\n"
                        "CREATE TABLE src (id INTEGER);\n";

class TriggerRun : public RoutineRunTest {
  protected:
    const char *ddl() const override { return kDdl; }
    void loadRows() override { insertRows("src", {"id"}, {{1}, {2}, {3}}); }
    void SetUp() override {
        RoutineRunTest::SetUp();
        formerLimit_ = cxpSetRoutineStepLimit(10000); // a runaway fails instead of hanging
    }
    void TearDown() override {
        RoutineRunTest::TearDown();
        (void)cxpSetRoutineStepLimit(formerLimit_);
    }

    // The values of one column of a query as "a;b;", in the query's order.
    std::string column(const std::string &sql) {
        const auto got = query(sql);
        EXPECT_EQ(sOKAY, got.rc) << got.failure();
        std::string out;
        for (const auto &r : got.rows) out += r.at(0) + ";";
        return out;
    }
    std::string audit() { return column("SELECT n FROM audit ORDER BY n"); }

    uint64_t formerLimit_ = 0;
};

TEST_F(TriggerRun, RowTriggerAddsARowForEachRowAndStopsWhenItsDropCommits) {
    run({"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW INSERT INTO audit VALUES (1)", "COMMIT"});
    run({"INSERT INTO t VALUES (1, 10)", "INSERT INTO t SELECT id, 0 FROM src"});
    EXPECT_EQ("1;1;1;1;", audit());
    run({"COMMIT"});

    // Dropped in an open transaction: rows inserted later in it fire
    // nothing; the rollback makes it fire again.
    run({"DROP TRIGGER tr", "INSERT INTO t VALUES (2, 20)"});
    EXPECT_EQ("1;1;1;1;", audit());
    run({"ROLLBACK", "INSERT INTO t VALUES (3, 30)"});
    EXPECT_EQ("1;1;1;1;1;", audit());
    run({"COMMIT", "DROP TRIGGER tr", "COMMIT", "INSERT INTO t VALUES (4, 40)", "COMMIT"});
    EXPECT_EQ("1;1;1;1;1;", audit());
}

// A row trigger's body with a subquery in its expressions, the new row's
// value in the subquery's condition: the subquery runs for each row, inside
// the statement whose row fired it.
TEST_F(TriggerRun, RowTriggerBodyRunsASubqueryForEachRow) {
    run({"CREATE TRIGGER tq AFTER INSERT ON t REFERENCING NEW AS n FOR EACH ROW BEGIN ATOMIC DECLARE c INT; "
         "SET c = (SELECT COUNT(*) FROM src WHERE id <= n.id); "
         "IF (SELECT MAX(id) FROM src) > n.id THEN SET c = c + 10; END IF; INSERT INTO audit VALUES (c); END",
         "COMMIT"});
    run({"INSERT INTO t VALUES (2, 20)", "INSERT INTO t SELECT id, 0 FROM src", "COMMIT"});
    EXPECT_EQ("3;11;12;12;", audit());
}

TEST_F(TriggerRun, RowTriggersSeeTheOldAndNewValuesOfTheirRow) {
    run({"CREATE TRIGGER ti AFTER INSERT ON t REFERENCING NEW AS n FOR EACH ROW INSERT INTO audit VALUES (n.id)",
         "CREATE TRIGGER tu AFTER UPDATE OF v ON t REFERENCING OLD AS o NEW AS n FOR EACH ROW "
         "INSERT INTO audit VALUES (o.v * 100 + n.v)",
         "CREATE TRIGGER td AFTER DELETE ON t REFERENCING OLD AS o FOR EACH ROW INSERT INTO audit VALUES (-o.id)",
         "COMMIT"});
    run({"INSERT INTO t VALUES (7, 1)", "INSERT INTO t SELECT id, id FROM src WHERE id > 1"});
    EXPECT_EQ("2;3;7;", audit());
    run({"DELETE FROM audit", "UPDATE t SET v = v + 1 WHERE id > 2"});
    EXPECT_EQ("304;102;", column("SELECT n FROM audit ORDER BY n DESC"));
    // An update that does not name v fires nothing of tu.
    run({"DELETE FROM audit", "UPDATE t SET id = id WHERE id = 7"});
    EXPECT_EQ("", audit());
    run({"DELETE FROM t WHERE id < 3"});
    EXPECT_EQ("-2;", audit());
}

// A row trigger whose statement fires another table's row trigger: the
// inner firing runs while the outer one holds the connection's firing
// statement, and each row gets both, with its own row's values, statement
// after statement.
TEST_F(TriggerRun, RowTriggersFireInsideRowTriggers) {
    run({"CREATE TRIGGER ti AFTER INSERT ON t REFERENCING NEW AS n FOR EACH ROW INSERT INTO audit VALUES (n.id)",
         "CREATE TRIGGER ta AFTER INSERT ON audit REFERENCING NEW AS a FOR EACH ROW INSERT INTO src VALUES (a.n * 10)",
         "COMMIT", "INSERT INTO audit VALUES (7)", "INSERT INTO t VALUES (4, 0)", "COMMIT"});
    EXPECT_EQ("4;7;", audit());
    EXPECT_EQ("1;2;3;40;70;", column("SELECT id FROM src ORDER BY id"));
    run({"DELETE FROM audit", "INSERT INTO t VALUES (5, 0)", "INSERT INTO t VALUES (6, 0)", "COMMIT"});
    EXPECT_EQ("5;6;", audit());
    EXPECT_EQ("1;2;3;40;50;60;70;", column("SELECT id FROM src ORDER BY id"));
}

TEST_F(TriggerRun, StatementTriggersRunOncePerStatementBeforeAndAfter) {
    run({"CREATE TRIGGER sa AFTER INSERT ON t INSERT INTO audit VALUES (2)",
         "CREATE TRIGGER su AFTER UPDATE ON t INSERT INTO audit VALUES (3)",
         "CREATE TRIGGER sd AFTER DELETE ON t INSERT INTO audit VALUES (4)", "COMMIT"});
    struct Case {
        const char *sql;
        const char *audit; // what the statement adds
    } const cases[] = {
        {"INSERT INTO t SELECT id, 0 FROM src", "2;"},
        {"INSERT INTO t VALUES (9, 9)", "2;"},
        {"UPDATE t SET v = 1", "3;"},
        {"UPDATE t SET v = 1 WHERE id > 100", "3;"}, // no row: still once
        {"DELETE FROM t WHERE id = 9", "4;"},
        {"DELETE FROM audit", ""}, // another table's statement
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        run({"DELETE FROM audit", c.sql});
        EXPECT_EQ(c.audit, audit());
    }
    // A BEFORE statement trigger runs before any row, also for a statement
    // that changes none: its refused modification fails the statement and
    // leaves every row as it was.
    run({"COMMIT", "CREATE TRIGGER sb BEFORE DELETE ON t INSERT INTO audit VALUES (1)", "COMMIT"});
    EXPECT_EQ(eINVTRIGSTMT, exec("DELETE FROM t WHERE id > 100")) << info_;
    EXPECT_EQ(eINVTRIGSTMT, exec("DELETE FROM t")) << info_;
    run({"ROLLBACK"});
    EXPECT_EQ("1;1;1;", column("SELECT v FROM t ORDER BY v"));
}

TEST_F(TriggerRun, BeforeTriggerRefusesModificationsAndTheRowStaysOut) {
    run({"CREATE TRIGGER bt BEFORE INSERT ON t FOR EACH ROW INSERT INTO audit VALUES (1)", "COMMIT"});
    EXPECT_EQ(eINVTRIGSTMT, exec("INSERT INTO t VALUES (1, 1)")) << info_;
    run({"ROLLBACK"});
    EXPECT_EQ("", column("SELECT id FROM t"));
    EXPECT_EQ("", audit());
}

TEST_F(TriggerRun, TriggerOfAnotherConnectionFiresAfterTheNextSchemaCheck) {
    KIV_SQL b = other();
    run({"INSERT INTO t VALUES (1, 1)", "COMMIT"}); // t's triggers checked here: none
    ASSERT_EQ(sOKAY, execOn(b, "CREATE TRIGGER tb AFTER INSERT ON t FOR EACH ROW INSERT INTO audit VALUES (5)"));
    ASSERT_EQ(sOKAY, execOn(b, "COMMIT"));
    run({"INSERT INTO t VALUES (2, 2)", "COMMIT"});
    EXPECT_EQ("5;", audit());
    // b drops it: this connection stops firing it.
    ASSERT_EQ(sOKAY, execOn(b, "DROP TRIGGER tb"));
    ASSERT_EQ(sOKAY, execOn(b, "COMMIT"));
    run({"INSERT INTO t VALUES (3, 3)", "COMMIT"});
    EXPECT_EQ("5;", audit());
}

TEST_F(TriggerRun, TriggersKeepFiringOnceAfterDdlOnTheirTable) {
    KIV_SQL b = other();
    run({"CREATE TRIGGER sa AFTER INSERT ON t INSERT INTO audit VALUES (2)",
         "CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW INSERT INTO audit VALUES (1)", "COMMIT",
         "INSERT INTO t (id, v) VALUES (0, 0)", "COMMIT"});
    EXPECT_EQ("1;2;", audit());
    // Each change of t's schema, here or by the other connection, reloads
    // the schema here: the next insert of two rows still fires the row
    // trigger twice and the statement trigger exactly once.
    struct Case {
        bool here;
        const char *ddl;
    } const cases[] = {
        {true, "CREATE INDEX t_id ON t (id)"},
        {false, "CREATE INDEX t_v ON t (v)"},
        {true, "ALTER TABLE t ADD COLUMN w INTEGER"},
        {false, "ALTER TABLE t ADD COLUMN x INTEGER"},
        {true, "DROP INDEX t.t_id"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ddl);
        run({"DELETE FROM audit", "COMMIT"});
        ASSERT_EQ(sOKAY, execOn(c.here ? hdbc_ : b, c.ddl)) << info_;
        ASSERT_EQ(sOKAY, execOn(c.here ? hdbc_ : b, "COMMIT")) << info_;
        run({"INSERT INTO t (id, v) SELECT id, 0 FROM src WHERE id < 3", "COMMIT"});
        EXPECT_EQ("1;1;2;", audit());
        // And again, with nothing changed in between.
        run({"DELETE FROM audit", "INSERT INTO t (id, v) VALUES (9, 9)", "COMMIT"});
        EXPECT_EQ("1;2;", audit());
    }
}

TEST_F(TriggerRun, TriggersOffOnTheHandleStopRowAndStatementTriggersUntilTurnedOn) {
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlGetDatabase(hdbc_, kApiDb, &db));
    run({"CREATE TRIGGER sa AFTER INSERT ON t INSERT INTO audit VALUES (2)",
         "CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW INSERT INTO audit VALUES (1)", "COMMIT"});
    KIV_TRIGGERS_STATUS status = KIV_TRIGGERS_UNDEFINED;
    ASSERT_EQ(sOKAY, kiv_dbTriggersOff(db));
    // Off: neither kind fires, also for a trigger created while off, and
    // the handle stays off through the statements.
    run({"INSERT INTO t (id, v) VALUES (1, 1)", "CREATE TRIGGER sb AFTER INSERT ON t INSERT INTO audit VALUES (3)",
         "COMMIT", "INSERT INTO t (id, v) SELECT id, 0 FROM src", "COMMIT"});
    EXPECT_EQ("", audit());
    EXPECT_EQ("1;1;2;3;", column("SELECT id FROM t ORDER BY id")); // the rows went in
    ASSERT_EQ(sOKAY, kiv_dbTriggersStatus(db, &status));
    EXPECT_EQ(KIV_TRIGGERS_OFF, status);
    // On again: both fire, the one created while off too.
    ASSERT_EQ(sOKAY, kiv_dbTriggersOn(db));
    run({"INSERT INTO t (id, v) SELECT id, 0 FROM src WHERE id < 3", "COMMIT"});
    EXPECT_EQ("1;1;2;3;", audit());
    ASSERT_EQ(sOKAY, kiv_dbTriggersStatus(db, &status));
    EXPECT_EQ(KIV_TRIGGERS_ON, status);
}

TEST_F(TriggerRun, DroppedProcedureIsCalledAgainAfterRollback) {
    run({"CREATE PROCEDURE ins(IN x INT) MODIFIES SQL DATA INSERT INTO audit VALUES (x)", "COMMIT", "CALL ins(1)",
         "DROP PROCEDURE ins"});
    EXPECT_EQ(eSQL_NOPROC, exec("CALL ins(2)")) << info_;
    run({"ROLLBACK", "CALL ins(3)", "COMMIT"});
    EXPECT_EQ("3;", audit());
    run({"DROP PROCEDURE ins", "COMMIT"});
    EXPECT_EQ(eSQL_NOPROC, exec("CALL ins(4)"));
}

// The other connection writes p again while p runs here: a function of
// the application that p calls drops p there and creates it with another
// body. The running call ends on the body it started with (its COMMIT
// first lets go of the locks of its look-up, so that the other connection
// may write p's row); the next call here checks the stored row and runs
// the new body.
struct Recreate {
    KIV_SQL other = nullptr;
    std::vector<KIV_RETCODE> codes;
};

KIV_RETCODE recreateP(KIV_STMT, void *regCtx, void *, uint16_t, const KIV_VALUE *, KIV_VALUE *result) {
    auto *r = static_cast<Recreate *>(regCtx);
    for (const char *sql : {"DROP PROCEDURE p",
                            "CREATE PROCEDURE p() MODIFIES SQL DATA BEGIN INSERT INTO audit VALUES (10); "
                            "INSERT INTO audit VALUES (20); END",
                            "COMMIT"}) {
        KIV_STMT s = nullptr;
        KIV_RETCODE rc = kiv_sqlAllocStmt(r->other, &s);
        if (rc == sOKAY) rc = kiv_stmtExecuteDirect(s, sql);
        r->codes.push_back(rc);
        if (s != nullptr) (void)kiv_stmtFree(s); // the statement's code is the one recorded
    }
    kiv_valueSetInt32(result, 2);
    return sOKAY;
}

TEST_F(TriggerRun, RoutineRecreatedElsewhereWhileRunningFinishesOnItsOldBody) {
    Recreate recreate;
    UDFLOADTABLE fn{};
    std::strcpy(fn.udfName, "recreate");
    fn.udfType = KIV_INT32;
    fn.udfScalarCall = recreateP;
    ASSERT_EQ(sOKAY, kiv_sqlRegisterUDFs(hdbc_, 1, &fn, &recreate, 0));
    run({"CREATE PROCEDURE p() MODIFIES SQL DATA BEGIN DECLARE x INT; INSERT INTO audit VALUES (1); COMMIT; "
         "SET x = recreate(); INSERT INTO audit VALUES (x); INSERT INTO audit VALUES (x + 1); END",
         "COMMIT"});
    recreate.other = other();
    // There p's text compiles (to be dropped) with the function known.
    ASSERT_EQ(sOKAY, kiv_sqlRegisterUDFs(recreate.other, 1, &fn, &recreate, 0));
    ASSERT_EQ(sOKAY, exec("CALL p()")) << info_;
    EXPECT_EQ((std::vector<KIV_RETCODE>{sOKAY, sOKAY, sOKAY}), recreate.codes);
    run({"COMMIT"});
    EXPECT_EQ("1;2;3;", audit());
    run({"CALL p()", "COMMIT"});
    EXPECT_EQ("1;2;3;10;20;", audit());
    EXPECT_EQ(3u, recreate.codes.size()); // the new body calls no function
}

// DECLARE outside a routine, its record as the compiler lays it out (the
// names one after another at data 0), run where the executor runs it:
// inside the statement's call frame.
class GlobalDeclare : public TriggerRun {
  protected:
    KIV_RETCODE declare(KIV_SQL c, const std::string &names, int32_t deflt) {
        std::vector<uint64_t> words(8 + names.size() / 8, 0);
        auto *rec = reinterpret_cast<DECLARE_VAR_STMT *>(words.data());
        rec->stype = sqlDECLAREVAR;
        rec->pktsz = static_cast<uint32_t>(words.size() * 8);
        rec->data_type = KIV_INT32;
        std::string packed = names; // ',' separates the names here
        for (char &ch : packed) {
            if (ch == ',') {
                ch = '\0';
                rec->novars++;
            }
        }
        rec->novars++;
        std::memcpy(rec->data, packed.c_str(), packed.size() + 1);
        KIV_VALUE v{};
        kiv_valueSetInt32(&v, deflt);
        KIV_STMT s = nullptr;
        EXPECT_EQ(sOKAY, kiv_sqlAllocStmt(c, &s));
        static constexpr ZSQL_STMT_CALL kCall{"kiv_stmtExecute", nullptr, nullptr, nullptr};
        const KIV_RETCODE rc = kiv::sql::framedCall(s, kCall, [&](KIV_STMT st, KIV_SQL) -> KIV_RETCODE {
            declareGlobalVar(st, rec, &v);
            return sOKAY;
        });
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return rc;
    }
    // The globals of a connection opening the database now.
    std::vector<std::string> storedGlobals() {
        KIV_SQL c = nullptr;
        EXPECT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &c));
        EXPECT_EQ(sOKAY, kiv_sqlConnect(c, nullptr, kApiDb, KIV_OPEN_SHARED));
        std::vector<std::string> out;
        const auto *g = static_cast<const VAR_DATA *>(c->globals);
        for (uint16_t i = 0; i < c->noglobals; ++i)
            out.push_back(std::string(g[i].desc.name) + "=" + std::to_string(g[i].pVal.vt.i32v));
        EXPECT_EQ(sOKAY, kiv_sqlFree(c));
        return out;
    }
};

TEST_F(GlobalDeclare, ConnectionGlobalsAreStoredNowhereDatabaseGlobalsAreStored) {
    KIV_SQL b = other();
    ASSERT_EQ(sOKAY, declare(hdbc_, "@x,@y", 41));
    ASSERT_EQ(2, hdbc_->noglobals);
    const auto *g = static_cast<const VAR_DATA *>(hdbc_->globals);
    EXPECT_STREQ("x", g[0].desc.name);
    EXPECT_EQ(0xFFFF, g[0].dbno);
    EXPECT_EQ(41, g[1].pVal.vt.i32v);
    EXPECT_EQ(std::vector<std::string>{}, storedGlobals());

    // Unqualified and qualified by the database: its globals, stored.
    ASSERT_EQ(sOKAY, declare(hdbc_, std::string("g1,") + kApiDb + ".g2", 7));
    g = static_cast<const VAR_DATA *>(hdbc_->globals);
    ASSERT_EQ(4, hdbc_->noglobals);
    EXPECT_EQ(g[2].dbno, g[3].dbno);
    EXPECT_NE(0xFFFF, g[2].dbno);
    EXPECT_EQ((std::vector<std::string>{"g1=7", "g2=7"}), storedGlobals());

    // Declared already (here, in the same DECLARE, or stored by another
    // connection): refused, and nothing of the DECLARE is added.
    struct Case {
        KIV_SQL c;
        const char *names;
        KIV_RETCODE rc;
    } const cases[] = {
        {hdbc_, "@x", eDUPLICATE}, {hdbc_, "g3,g3", eDUPLICATE},       {hdbc_, "@z,g1", eDUPLICATE},
        {b, "g9,g1", eDUPLICATE},  {hdbc_, "nosuchdb.g4", eDBNOTOPEN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.names);
        const uint16_t before = c.c->noglobals;
        EXPECT_EQ(c.rc, declare(c.c, c.names, 1));
        EXPECT_EQ(before, c.c->noglobals);
    }
    (void)kiv_sqlEndRollback(b);
    EXPECT_EQ((std::vector<std::string>{"g1=7", "g2=7"}), storedGlobals());
}

TEST_F(GlobalDeclare, DeclareStatementsReachTheGlobals) {
    run({"DECLARE @w INTEGER DEFAULT 3", "DECLARE g5 INTEGER DEFAULT 5", "COMMIT"});
    ASSERT_EQ(2, hdbc_->noglobals);
    const auto *g = static_cast<const VAR_DATA *>(hdbc_->globals);
    EXPECT_EQ(0xFFFF, g[0].dbno);
    EXPECT_EQ(3, g[0].pVal.vt.i32v);
    EXPECT_NE(0xFFFF, g[1].dbno);
    EXPECT_EQ((std::vector<std::string>{"G5=5"}), storedGlobals());
}

// Row triggers over a keyed table: a trigger's statement that inserts a
// key already there, or a BEFORE trigger that signals, fails inside the
// firing of another row, one or two triggers deep.
class NestedFailureRun : public TriggerRun {
  protected:
    const char *ddl() const override {
        return "CREATE TABLE t (id INTEGER, v INTEGER);\n"
               "CREATE TABLE audit (n INTEGER);\n"
               "CREATE TABLE src (id INTEGER PRIMARY KEY);\n"
               "CREATE TABLE feed (id INTEGER);\n";
    }
    void loadRows() override {
        insertRows("src", {"id"}, {{1}, {2}, {3}});
        insertRows("feed", {"id"}, {{7}, {2}, {8}}); // 7 goes in before 2 fails
    }
};

// The failing statement takes back its own row and everything the
// triggers of the outer rows did, the outer statement fails with the
// inner condition, and what the transaction did before stays: the next
// statement runs and commits.
TEST_F(NestedFailureRun, AFailingStatementInANestedRowTriggerUndoesTheOuterStatement) {
    constexpr char kToAudit[] =
        "CREATE TRIGGER ti AFTER INSERT ON t REFERENCING NEW AS n FOR EACH ROW INSERT INTO audit VALUES (n.id)";
    constexpr char kToSrc[] =
        "CREATE TRIGGER ta AFTER INSERT ON audit REFERENCING NEW AS n FOR EACH ROW INSERT INTO src VALUES (n.n)";
    constexpr char kTToSrc[] =
        "CREATE TRIGGER ti AFTER INSERT ON t REFERENCING NEW AS n FOR EACH ROW INSERT INTO src VALUES (n.id)";
    // Signals before the key check would refuse the row.
    constexpr char kSignal[] = "CREATE TRIGGER bs BEFORE INSERT ON src REFERENCING NEW AS r FOR EACH ROW "
                               "BEGIN ATOMIC IF r.id = 2 THEN SIGNAL SQLSTATE '45000'; END IF; END";
    struct Case {
        const char *name;
        std::vector<std::string> triggers;
        KIV_RETCODE rc;
        const char *audit; // after the failure and after the next statement's commit
        const char *auditAfter;
    };
    const Case cases[] = {
        {"key, one deep", {kTToSrc}, eDUPLICATE, "", ""},
        {"key, two deep", {kToAudit, kToSrc}, eDUPLICATE, "9;", "9;10;"},
        {"signal, one deep", {kTToSrc, kSignal}, eSQL_SQLSTATESIGNAL, "", ""},
        {"signal, two deep", {kToAudit, kToSrc, kSignal}, eSQL_SQLSTATESIGNAL, "9;", "9;10;"},
    };
    for (const Case &c : cases)
        for (const char *autocommit : {"0", "1"}) {
            SCOPED_TRACE(std::string(c.name) + ", autocommit " + autocommit);
            for (const auto &sql : c.triggers) run({sql});
            run({"COMMIT"});
            ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", autocommit));
            run({"INSERT INTO t VALUES (9, 9)"});
            // A row and a row of several, the failing one after one that went in.
            for (const char *failing : {"INSERT INTO t VALUES (2, 0)", "INSERT INTO t SELECT id, 0 FROM feed"}) {
                EXPECT_EQ(c.rc, exec(failing)) << failing << ": " << info_;
                EXPECT_EQ("9;", column("SELECT id FROM t ORDER BY id"));
                EXPECT_EQ(c.audit, audit());
                EXPECT_EQ("1;2;3;9;", column("SELECT id FROM src ORDER BY id"));
            }
            run({"INSERT INTO t VALUES (10, 0)", "COMMIT"});
            ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "0"));
            EXPECT_EQ("9;10;", column("SELECT id FROM t ORDER BY id"));
            EXPECT_EQ(c.auditAfter, audit());
            EXPECT_EQ("1;2;3;9;10;", column("SELECT id FROM src ORDER BY id"));
            // The next case starts from the loaded rows again, without triggers.
            run({"DROP TRIGGER ti", "DELETE FROM t", "DELETE FROM audit", "DELETE FROM src WHERE id > 3"});
            if (c.triggers.size() > 1 && c.triggers[1] == kToSrc) run({"DROP TRIGGER ta"});
            if (c.triggers.back() == kSignal) run({"DROP TRIGGER bs"});
            run({"COMMIT"});
        }
}

// A handler of the trigger catches its statement's failure and the
// trigger goes on: the failed statement takes back the row it had put in
// before its failing one, and only that; the trigger's other changes and
// the firing row stay, through the commit.
TEST_F(NestedFailureRun, AFailureCaughtInARowTriggerTakesBackOnlyItsStatement) {
    run({"CREATE TRIGGER ti AFTER INSERT ON t REFERENCING NEW AS n FOR EACH ROW BEGIN ATOMIC "
         "DECLARE CONTINUE HANDLER FOR SQLEXCEPTION INSERT INTO audit VALUES (-n.id); "
         "INSERT INTO src SELECT id FROM feed; INSERT INTO audit VALUES (n.id); END",
         "COMMIT"});
    for (const char *autocommit : {"0", "1"}) {
        SCOPED_TRACE(std::string("autocommit ") + autocommit);
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", autocommit));
        run({"INSERT INTO t VALUES (5, 0)", "COMMIT"});
        EXPECT_EQ("5;", column("SELECT id FROM t ORDER BY id"));
        EXPECT_EQ("-5;5;", audit());
        EXPECT_EQ("1;2;3;", column("SELECT id FROM src ORDER BY id"));
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "0"));
        run({"DELETE FROM t", "DELETE FROM audit", "COMMIT"});
    }
}

} // namespace trigger_exec_test
} // namespace
