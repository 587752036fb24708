// routine_ddl_test.cpp - CREATE and DROP of procedures, functions and
// triggers as an application runs them: the stored text row and the entry
// of the connection's routine table, usable at once, taken back by
// ROLLBACK and made final by COMMIT; refusals of an existing or absent
// name; several routines made in one transaction (the routine table grows
// under the queued end actions); a second connection seeing a routine
// dropped or written again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivsql.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"
#include "sql/zsqlsys.h"
#include "routine_run.h"

namespace {
namespace routine_ddl_test {

using kivtest::sqlapi::RoutineRunTest;

constexpr char kDdl[] = "CREATE TABLE t (id INTEGER);\n"
                        "CREATE TABLE audit (n INTEGER);\n";

class RoutineDdl : public RoutineRunTest {
  protected:
    const char *ddl() const override { return kDdl; }
    void loadRows() override {}
    // Whether the stored row "p-" name is there, as connection c reads it.
    bool procRow(KIV_SQL c, const char *name, uint64_t *version = nullptr) {
        const KIV_RETCODE rc = CheckSysTableForProc(c, kApiDb, name, version);
        EXPECT_TRUE(rc == sOKAY || rc == sNOTFOUND) << rc;
        return rc == sOKAY;
    }
    // The routine entry of c that calls would find (enabled), or nullptr.
    static PROC_ENTRY *entry(KIV_SQL c, const char *name) { return findProc(c, nullptr, name); }
};

constexpr char kProc[] = "CREATE PROCEDURE p(IN a INT, OUT b INT) SET b = a * 2";

TEST_F(RoutineDdl, CreatedRoutineIsUsableAtOnceAndRollbackTakesItBack) {
    KIV_SQL b = other();
    run({kProc});
    // In the table before any commit, its text stored in this transaction.
    PROC_ENTRY *pe = entry(hdbc_, "P");
    ASSERT_NE(nullptr, pe);
    EXPECT_NE(0u, pe->pDefn->psm_time);
    uint64_t version = 0;
    EXPECT_TRUE(procRow(hdbc_, "P", &version));
    EXPECT_EQ(pe->pDefn->psm_time, version);
    run({"ROLLBACK"});
    EXPECT_EQ(nullptr, entry(hdbc_, "P"));
    EXPECT_FALSE(procRow(hdbc_, "P"));
    catCheckRegistry(hdbc_);

    // Created again and committed: the other connection reads its row.
    EXPECT_FALSE(procRow(b, "P"));
    run({kProc, "COMMIT"});
    ASSERT_NE(nullptr, entry(hdbc_, "P"));
    EXPECT_TRUE(procRow(b, "P"));
}

TEST_F(RoutineDdl, AnExistingNameIsRefusedAndTheStoredRoutineKept) {
    KIV_SQL b = other(); // open before p exists: its table does not know p
    run({kProc, "COMMIT"});
    uint64_t before = 0;
    ASSERT_TRUE(procRow(hdbc_, "P", &before));
    // The other connection's CREATE meets the stored row.
    EXPECT_EQ(eSQL_PROCEXISTS, execOn(b, "CREATE PROCEDURE p(IN a INT, OUT b INT) SET b = a"));
    EXPECT_EQ(eSQL_PROCEXISTS, execOn(b, kProc));
    uint64_t after = 0;
    ASSERT_TRUE(procRow(b, "P", &after));
    EXPECT_EQ(before, after);
    EXPECT_EQ(nullptr, entry(b, "P"));
    // The refused statements leave b's implicit transaction open (with
    // autocommit off, as any failed statement does).
    ASSERT_EQ(sOKAY, execOn(b, "ROLLBACK"));
    // A trigger of a stored name the same way.
    run({"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW INSERT INTO audit VALUES (1)", "COMMIT"});
    EXPECT_EQ(eSQL_TRIGEXISTS,
              execOn(b, "CREATE TRIGGER tr AFTER DELETE ON t FOR EACH ROW INSERT INTO audit VALUES (2)"));
    EXPECT_EQ(nullptr, catFindTrig(b, nullptr, "TR"));
    ASSERT_EQ(sOKAY, execOn(b, "ROLLBACK"));
    // The creating connection refuses it while compiling already.
    EXPECT_EQ(eSQL_DUPPROC, exec(kProc));
}

TEST_F(RoutineDdl, DropDisablesAtOnceCommitRemovesRollbackEnables) {
    KIV_SQL b = other();
    run({kProc, "COMMIT", "DROP PROCEDURE p"});
    EXPECT_EQ(nullptr, entry(hdbc_, "P")); // disabled at once
    EXPECT_FALSE(procRow(hdbc_, "P"));
    run({"ROLLBACK"});
    EXPECT_TRUE(procRow(b, "P"));
    ASSERT_NE(nullptr, entry(hdbc_, "P"));
    EXPECT_TRUE(procRow(hdbc_, "P"));

    run({"DROP PROCEDURE p", "COMMIT"});
    EXPECT_EQ(nullptr, entry(hdbc_, "P"));
    EXPECT_FALSE(procRow(hdbc_, "P"));
    EXPECT_FALSE(procRow(b, "P"));
    catCheckRegistry(hdbc_);
    const uint16_t freeSlots = hdbc_->nodrprocs;
    EXPECT_GE(freeSlots, 1); // the slot is free for the next routine

    // Absent names: refused, or nothing at all with IF EXISTS.
    struct Case {
        const char *sql;
        KIV_RETCODE rc;
    } const cases[] = {
        {"DROP PROCEDURE p", eSQL_NOPROC},        {"DROP FUNCTION nosuch", eSQL_NOPROC},
        {"DROP TRIGGER nosuch", eSQL_NOTRIG},     {"DROP PROCEDURE IF EXISTS p", sOKAY},
        {"DROP TRIGGER IF EXISTS nosuch", sOKAY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(c.rc, exec(c.sql)) << info_;
        EXPECT_EQ(freeSlots, hdbc_->nodrprocs);
        ZSQL_TRANS_TYPE tt = -1;
        EXPECT_EQ(sOKAY, kiv_sqlTransStatus(hdbc_, &tt));
        EXPECT_EQ(transTypeNone, tt); // nothing was started
    }
}

TEST_F(RoutineDdl, DroppedTriggerRowGoesWithCommitAndComesBackWithRollback) {
    KIV_SQL b = other();
    run({"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW INSERT INTO audit VALUES (1)", "COMMIT"});
    PROC_ENTRY *pe = catFindTrig(hdbc_, nullptr, "TR");
    ASSERT_NE(nullptr, pe);
    const uint16_t pno = pe->pno;
    run({"DROP TRIGGER tr"});
    EXPECT_EQ(nullptr, catFindTrig(hdbc_, nullptr, "TR"));
    EXPECT_EQ(KIV_TRUE, hdbc_->trigtable[pno].disabled);
    run({"ROLLBACK"});
    EXPECT_EQ(&hdbc_->trigtable[pno], catFindTrig(hdbc_, nullptr, "TR"));
    run({"DROP TRIGGER tr", "COMMIT"});
    EXPECT_EQ(nullptr, catFindTrig(hdbc_, nullptr, "TR"));
    EXPECT_EQ(nullptr, hdbc_->trigtable[pno].pDefn);
    catCheckRegistry(hdbc_);
    // The row is gone for everyone: the name is free again.
    run({"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW INSERT INTO audit VALUES (1)", "COMMIT"});

    // A trigger stored by another connection, never loaded here, is
    // dropped by its row.
    ASSERT_EQ(sOKAY, execOn(b, "CREATE TRIGGER tr2 AFTER DELETE ON t FOR EACH ROW INSERT INTO audit VALUES (2)"));
    ASSERT_EQ(sOKAY, execOn(b, "COMMIT"));
    run({"DROP TRIGGER tr2", "COMMIT"});
    EXPECT_EQ(eSQL_NOTRIG, exec("DROP TRIGGER tr2"));
}

TEST_F(RoutineDdl, ManyRoutinesMadeInOneTransactionAllGoWithItsRollback) {
    // More routines than the table's growth step: the table moves while
    // the end actions of the first ones are queued.
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("P" + std::to_string(i));
        run({"CREATE PROCEDURE " + names.back() + "(IN a INT, OUT b INT) SET b = a + " + std::to_string(i)});
    }
    for (const auto &n : names) EXPECT_NE(nullptr, entry(hdbc_, n.c_str())) << n;
    run({"ROLLBACK"});
    for (const auto &n : names) {
        EXPECT_EQ(nullptr, entry(hdbc_, n.c_str())) << n;
        EXPECT_FALSE(procRow(hdbc_, n.c_str())) << n;
    }
    catCheckRegistry(hdbc_);

    // And with commit, a drop of each in a second transaction rolled back.
    for (const auto &n : names) run({"CREATE PROCEDURE " + n + "(IN a INT, OUT b INT) SET b = a"});
    run({"COMMIT"});
    for (const auto &n : names) run({"DROP PROCEDURE " + n});
    for (int i = 0; i < 6; ++i) run({"CREATE PROCEDURE Q" + std::to_string(i) + "(IN a INT, OUT b INT) SET b = a"});
    run({"ROLLBACK"});
    for (const auto &n : names) EXPECT_NE(nullptr, entry(hdbc_, n.c_str())) << n;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(nullptr, entry(hdbc_, ("Q" + std::to_string(i)).c_str()));
    catCheckRegistry(hdbc_);
}

TEST_F(RoutineDdl, AnotherConnectionSeesARoutineDroppedOrWrittenAgain) {
    KIV_SQL b = other();
    run({kProc, "COMMIT"});
    // b loads p (by its text) on first use.
    KIV_STMT bs = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlAllocStmt(b, &bs));
    ASSERT_NE(nullptr, catLoadProc(bs, nullptr, "P"));
    const uint64_t first = entry(b, "P")->pDefn->psm_time;

    // Dropped and created again at once (the same second): b reloads the
    // new text, never keeping the former one.
    run({"DROP PROCEDURE p", "CREATE PROCEDURE p(IN a INT, OUT b INT) SET b = a * 3", "COMMIT"});
    PROC_ENTRY *pe = catLoadProc(bs, nullptr, "P");
    ASSERT_NE(nullptr, pe);
    EXPECT_NE(first, pe->pDefn->psm_time);
    EXPECT_EQ(entry(hdbc_, "P")->pDefn->psm_time, pe->pDefn->psm_time);

    // Dropped: b's next use removes it.
    run({"DROP PROCEDURE p", "COMMIT"});
    EXPECT_EQ(nullptr, catLoadProc(bs, nullptr, "P"));
    EXPECT_EQ(nullptr, entry(b, "P"));
    EXPECT_EQ(sOKAY, kiv_stmtFree(bs));
}

} // namespace routine_ddl_test
} // namespace
