// hook_api_test.cpp - the SQL engine's hooks in a core database handle: a
// handle with triggers on inserts, updates and deletes rows of a database
// without triggers as before, across a close and a reopen; a database that
// holds a trigger text opens and reads, but its rows are not changed
// without the trigger; triggers created through SQL firing for rows the
// core interface changes; the routine check; the refusals of the calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../sql_core_rows.h"
#include "../sql_fixture.h"
#include "core/db/db_catalog.h"
#include "kivsql.h"
#include "kivtfs.h"

namespace {

using kivtest::SqlTest;
namespace rows = kivtest::sqlrows;

class SqlHooks : public SqlTest {
  protected:
    void TearDown() override {
        for (KIV_DB db : handles_) EXPECT_EQ(sOKAY, kiv_dbFree(db));
        SqlTest::TearDown();
    }
    // A closed handle with triggers on (or not), freed after the test.
    KIV_DB handle(bool triggersOn) {
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs(), &db));
        if (db == nullptr) return nullptr;
        handles_.push_back(db);
        if (triggersOn) {
            EXPECT_EQ(sOKAY, kiv_dbTriggersOn(db));
        }
        return db;
    }
    KIV_RETCODE open(KIV_DB db, const char *name) {
        EXPECT_EQ(sOKAY, kiv_dbSetCatalog(db, rows::kRowsDdl));
        return kiv_dbOpen(db, name, KIV_OPEN_SHARED);
    }
    std::vector<KIV_DB> handles_;
};

TEST_F(SqlHooks, AHandleWithTriggersOnChangesRowsAsBefore) {
    KIV_DB db = handle(true);
    ASSERT_NE(nullptr, db);
    EXPECT_TRUE(db->trigOnFcn != nullptr && db->trigInitFcn != nullptr && db->trigTermFcn != nullptr);
    EXPECT_EQ(nullptr, db->procVerify);

    ASSERT_EQ(sOKAY, open(db, "h"));
    KIV_TRIGGERS_STATUS status = KIV_TRIGGERS_UNDEFINED;
    ASSERT_EQ(sOKAY, kiv_dbTriggersStatus(db, &status));
    EXPECT_EQ(KIV_TRIGGERS_ON, status);
    EXPECT_EQ(KIV_FALSE, db->trigCheck); // the database holds no trigger
    ASSERT_EQ(sOKAY, rows::insertRow(db, 1, "one"));
    ASSERT_EQ(sOKAY, rows::insertRow(db, 2, "two"));
    ASSERT_EQ(sOKAY, rows::renameRow(db, 1, "uno"));
    ASSERT_EQ(sOKAY, rows::deleteRow(db, 2));
    EXPECT_EQ(std::vector<std::string>{"1 uno"}, rows::rows(db));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));

    // Reopened: the hooks run again at the open and at the close.
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "h", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, rows::insertRow(db, 3, "three"));
    EXPECT_EQ((std::vector<std::string>{"1 uno", "3 three"}), rows::rows(db));
    EXPECT_NE(nullptr, db->trigSQL); // the open's internal connection
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    EXPECT_EQ(nullptr, db->trigSQL); // freed by the close
}

TEST_F(SqlHooks, ADatabaseWithATriggerTextIsNotChangedWithoutItsTrigger) {
    KIV_DB made = handle(false);
    ASSERT_NE(nullptr, made);
    ASSERT_EQ(sOKAY, open(made, "trig"));
    ASSERT_EQ(sOKAY, rows::insertRow(made, 1, "one"));
    _SYS_FILES row;
    const char text[] = "CREATE TRIGGER audit ...";
    kiv::catalog::fillSysRow(&row, "t-t-audit", text, sizeof text - 1, 1);
    ASSERT_EQ(sOKAY, dbInsertSysText(made, &row, text, sizeof text - 1, KIV_TRUE));
    ASSERT_EQ(sOKAY, kiv_dbClose(made));

    KIV_DB db = handle(true);
    ASSERT_NE(nullptr, db);
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "trig", KIV_OPEN_SHARED));
    EXPECT_EQ(KIV_TRUE, db->trigCheck);
    EXPECT_EQ(std::vector<std::string>{"1 one"}, rows::rows(db));
    // The text does not compile: every change that would fire it fails.
    EXPECT_GT(sOKAY, rows::insertRow(db, 2, "two"));
    EXPECT_GT(sOKAY, rows::renameRow(db, 1, "uno"));
    EXPECT_GT(sOKAY, rows::deleteRow(db, 1));
    EXPECT_EQ(std::vector<std::string>{"1 one"}, rows::rows(db));

    // With triggers off the handle writes, as the core decides.
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    ASSERT_EQ(sOKAY, kiv_dbTriggersOff(db));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "trig", KIV_OPEN_SHARED));
    EXPECT_EQ(sOKAY, rows::insertRow(db, 2, "two"));
}

// Triggers created through SQL fire for rows changed through the core
// interface on a handle with triggers on, inside the application's own
// transaction; off, they do not.
TEST_F(SqlHooks, ACoreHandleRunsTheTriggersOfItsDatabase) {
    constexpr char kDdl[] = "create table t (id integer primary key, name varchar(40));\n"
                            "create table audit (n integer, kind varchar(10));\n";
    KIV_DB made = handle(false);
    ASSERT_NE(nullptr, made);
    ASSERT_EQ(sOKAY, kiv_dbSetCatalog(made, kDdl));
    ASSERT_EQ(sOKAY, kiv_dbOpen(made, "trg", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, kiv_dbClose(made));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, "trg", KIV_OPEN_SHARED));
    for (const char *sql : {"CREATE TRIGGER ti AFTER INSERT ON t REFERENCING NEW AS r FOR EACH ROW "
                            "INSERT INTO audit VALUES (r.id, 'ins')",
                            "CREATE TRIGGER td AFTER DELETE ON t REFERENCING OLD AS r FOR EACH ROW "
                            "INSERT INTO audit VALUES (r.id, 'del')",
                            "COMMIT"}) {
        KIV_STMT s = newStmt();
        ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, sql)) << sql;
        ASSERT_EQ(sOKAY, kiv_stmtFree(s));
    }
    ASSERT_EQ(sOKAY, kiv_sqlDisconnect(hdbc_));
    // The audit rows as "n kind;" in order, read through SQL.
    const auto audit = [&] {
        EXPECT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, "trg", KIV_OPEN_SHARED));
        KIV_STMT s = newStmt();
        EXPECT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "SELECT n, kind FROM audit ORDER BY n, kind"));
        std::string out;
        KIV_VALUE *vals = nullptr;
        uint16_t num = 0;
        while (kiv_stmtFetch(s, &vals, &num) == sOKAY && num == 2)
            out += std::to_string(vals[0].vt.i32v) + " " + (vals[1].vt.cv != nullptr ? vals[1].vt.cv : "?") + ";";
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        EXPECT_EQ(sOKAY, kiv_sqlDisconnect(hdbc_));
        return out;
    };

    KIV_DB db = handle(true);
    ASSERT_NE(nullptr, db);
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "trg", KIV_OPEN_SHARED));
    EXPECT_NE(nullptr, db->trigSQL); // the open made its internal connection
    ASSERT_EQ(sOKAY, rows::insertRow(db, 1, "one"));
    ASSERT_EQ(sOKAY, rows::insertRow(db, 2, "two"));
    ASSERT_EQ(sOKAY, rows::deleteRow(db, 1));
    // A change rolled back takes its trigger's rows with it.
    ASSERT_EQ(eSQL_SYSTEM, rows::inUpdate(db, [&] {
                  KIV_COLUMN_VALUE v[1]{};
                  v[0].columnId = rows::colId(db, "id");
                  kiv_valueSetInt32(&v[0].value, 7);
                  const KIV_RETCODE rc = kiv_dbInsertRowByValue(db, rows::tableId(db), v, 1, nullptr);
                  return rc != sOKAY ? rc : eSQL_SYSTEM;
              }));
    EXPECT_EQ(std::vector<std::string>{"2 two"}, rows::rows(db));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    EXPECT_EQ(nullptr, db->trigSQL); // freed with the close
    EXPECT_EQ("1 del;1 ins;2 ins;", audit());

    // Off: rows change without their triggers, across a reopen too.
    ASSERT_EQ(sOKAY, kiv_dbTriggersOff(db));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "trg", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, rows::insertRow(db, 3, "three"));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    EXPECT_EQ("1 del;1 ins;2 ins;", audit());
    // On again: they fire again from the next open.
    ASSERT_EQ(sOKAY, kiv_dbTriggersOn(db));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "trg", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, rows::deleteRow(db, 3));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    EXPECT_EQ("1 del;1 ins;2 ins;3 del;", audit());
    // Turned on while open (after an open with them off): the next change
    // fires them; no change goes through without its triggers.
    ASSERT_EQ(sOKAY, kiv_dbTriggersOff(db));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "trg", KIV_OPEN_SHARED));
    EXPECT_EQ(nullptr, db->trigSQL);
    ASSERT_EQ(sOKAY, kiv_dbTriggersOn(db));
    ASSERT_EQ(sOKAY, rows::insertRow(db, 4, "four"));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    EXPECT_EQ("1 del;1 ins;2 ins;3 del;4 ins;", audit());
}

TEST_F(SqlHooks, TheRoutineCheckAndTheRefusals) {
    KIV_DB db = handle(false);
    ASSERT_NE(nullptr, db);
    ASSERT_EQ(sOKAY, kiv_dbProcVerify(db));
    ASSERT_NE(nullptr, db->procVerify);
    EXPECT_EQ(eNOTIMPLEMENTED, db->procVerify(db, "p", "create procedure p() begin end"));
    EXPECT_EQ(eINVNULLARG, db->procVerify(db, nullptr, "text"));
    EXPECT_EQ(nullptr, db->trigOnFcn); // the trigger hooks are another call's

    EXPECT_EQ(eINVNULLARG, kiv_dbTriggersOn(nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_dbProcVerify(nullptr));
    KIV_DB_S notADatabase{};
    EXPECT_EQ(eINVDBID, kiv_dbTriggersOn(&notADatabase));
    EXPECT_EQ(eINVDBID, kiv_dbProcVerify(&notADatabase));
    EXPECT_EQ(nullptr, notADatabase.trigOnFcn);
}

} // namespace
