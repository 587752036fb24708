// api_db_alter_test.cpp - live DDL through kiv_dbAlterCatalog on an open
// handle: a new table made in an update, committed, found again after a
// reopen and used; the refusals of changes that existing rows forbid (one
// table of cases), each of which fails the commit and leaves the stored
// catalog as it was; a dropped table whose cursor is dropped and whose rows
// come back with a rollback; a key added again after a drop, filled from
// the rows.
#include <string>
#include <vector>

#include "db_api_fixture.h"
#include "kivcursor.h"

namespace {

class DbAlter : public apitest::DbApiTest {
  protected:
    // A handle on an existing database, opened without a catalog of its own.
    KIV_DB reopened(const std::string &name) {
        KIV_DB db = handle();
        if (db == nullptr) return nullptr;
        const KIV_RETCODE rc = kiv_dbOpen(db, name.c_str(), KIV_OPEN_EXCLUSIVE);
        EXPECT_EQ(sOKAY, rc) << name;
        return rc == sOKAY ? db : nullptr;
    }
    static bool hasTable(KIV_DB db, const char *name) {
        return db->sch != nullptr && sch_find_table_by_name(db->sch, name, nullptr) != nullptr;
    }
    static bool hasColumn(KIV_DB db, const char *tbl, const char *col) {
        SCH_TBL_INFO_C ti = db->sch != nullptr ? sch_find_table_by_name(db->sch, tbl, nullptr) : nullptr;
        return ti != nullptr && sch_find_col_by_name(ti, col) != nullptr;
    }
};

TEST_F(DbAlter, NewTableCommittedReopenedAndUsed) {
    KIV_DB db = opened("grown");
    ASSERT_NE(nullptr, db);
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, "CREATE TABLE gadget (g INT32 PRIMARY KEY, label VARCHAR(8));"));
    ASSERT_TRUE(hasTable(db, "gadget"));
    // The new table takes rows in the same transaction.
    KIV_COLUMN_VALUE v[] = {{colId(db, "gadget", "g"), apitest::int32Value(7)},
                            {colId(db, "gadget", "label"), apitest::textValue("seven")}};
    ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "gadget"), v, 2, nullptr));
    ASSERT_EQ(sOKAY, dbEnd(db));
    EXPECT_EQ(nullptr, db->head.ddl) << "the commit ends the DDL state";
    ASSERT_EQ(sOKAY, kiv_dbClose(db));

    db = reopened("grown");
    ASSERT_NE(nullptr, db);
    ASSERT_TRUE(hasTable(db, "gadget"));
    EXPECT_EQ((std::vector<std::string>{"7 'seven'"}), rows(db, "gadget", {"g", "label"}));
    // And keeps taking them.
    addItems(db, {{1, "one"}});
    KIV_COLUMN_VALUE w[] = {{colId(db, "gadget", "g"), apitest::int32Value(8)}};
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    EXPECT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "gadget"), w, 1, nullptr));
    end(db);
    EXPECT_EQ((std::vector<std::string>{"7 'seven'", "8 null"}), rows(db, "gadget", {"g", "label"}));
}

// Changes that the rows already stored forbid. Each is refused, the commit
// answers the refusal and rolls back, and the database keeps its catalog.
TEST_F(DbAlter, ChangesTheRowsForbid) {
    struct Case {
        const char *what;
        const char *ddl;
        bool withRow; // item holds one row (id 1, name 'one')
        KIV_RETCODE code;
        const char *column; // a column the statement would have made
    };
    const Case cases[] = {
        {"a column with a default into an empty table", "ALTER TABLE item ADD COLUMN extra INT32 DEFAULT 5;", false,
         sOKAY, "extra"},
        {"a column with a default into a table with a row", "ALTER TABLE item ADD COLUMN extra INT32 DEFAULT 5;", true,
         eDDL_COLWITHDEFVAL, "extra"},
        {"a column without a default into a table with a row", "ALTER TABLE item ADD COLUMN plain INT32;", true, sOKAY,
         "plain"},
        {"a foreign key over a column holding a value", "ALTER TABLE item ADD FOREIGN KEY (qty) REFERENCES item;", true,
         eDDL_INVCHGFORKEY, nullptr},
        {"a foreign key over a column of an empty table", "ALTER TABLE item ADD FOREIGN KEY (qty) REFERENCES item;",
         false, sOKAY, nullptr},
        {"a foreign key over an unknown column", "ALTER TABLE item ADD FOREIGN KEY (nosuch) REFERENCES item;", true,
         eCOLNOTFOUND, nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "forbid" + std::to_string(++n);
        KIV_DB db = opened(name);
        ASSERT_NE(nullptr, db);
        if (c.withRow) addItems(db, {{1, "one"}});
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        const KIV_RETCODE rc = kiv_dbAlterCatalog(db, c.ddl);
        EXPECT_EQ(c.code, rc) << recorded(db);
        EXPECT_EQ(c.code, dbEnd(db)) << "the commit answers the DDL's failure";
        EXPECT_EQ(nullptr, db->head.ddl);
        if (c.column != nullptr) {
            EXPECT_EQ(c.code == sOKAY, hasColumn(db, "item", c.column));
        }
        ASSERT_EQ(sOKAY, kiv_dbClose(db));
        db = reopened(name);
        ASSERT_NE(nullptr, db);
        if (c.column != nullptr) {
            EXPECT_EQ(c.code == sOKAY, hasColumn(db, "item", c.column)) << "stored catalog";
        }
        EXPECT_EQ(c.withRow ? 1u : 0u, items(db).size());
        ASSERT_EQ(sOKAY, kiv_dbClose(db));
    }
}

// A dropped table's cursor is dropped; the rollback brings the table, its
// rows and the stored catalog back, in memory and on disk.
TEST_F(DbAlter, DropTableRolledBack) {
    KIV_DB db = opened("dropped");
    ASSERT_NE(nullptr, db);
    addItems(db, {{1, "one"}, {2, "two"}});
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "item"), &c));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(c));
    ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, "DROP TABLE part; DROP TABLE item;"));
    EXPECT_FALSE(hasTable(db, "item"));
    KIV_CURSOR_STATUS status{};
    EXPECT_EQ(eDROPPED, kiv_cursorGetStatus(c, &status));
    EXPECT_EQ(CURSOR_STATUS_DROPPED, static_cast<int>(c->status));
    EXPECT_GT(0, kiv_cursorMoveToNext(c));
    ASSERT_EQ(sOKAY, kiv_dbEndRollback(db));
    EXPECT_EQ(nullptr, db->head.ddl) << "a rollback leaves no DDL state";
    ASSERT_TRUE(hasTable(db, "item"));
    EXPECT_EQ((std::vector<std::string>{"1 'one' 3", "2 'two' 3"}), items(db));
    EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    // Another transaction's commit must not carry the drop out.
    addItems(db, {{3, "three"}});
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    db = reopened("dropped");
    ASSERT_NE(nullptr, db);
    ASSERT_TRUE(hasTable(db, "item"));
    EXPECT_EQ((std::vector<std::string>{"1 'one' 3", "2 'two' 3", "3 'three' 3"}), items(db));
}

// A key dropped and added again takes a key index past the table's key
// count (the dropped one stays empty); it is filled from the rows all the
// same, in memory and on disk.
TEST_F(DbAlter, KeyAddedAgainAfterDropIsFilled) {
    KIV_DB db = opened("rekeyed");
    ASSERT_NE(nullptr, db);
    addItems(db, {{1, "pear"}, {2, "apple"}, {3, "fig"}});
    const auto byName = [](KIV_DB d) {
        std::vector<std::string> out;
        SCH_KEY_INFO_C ki = sch_find_key_by_name(d->sch, "item_name");
        EXPECT_NE(nullptr, ki);
        if (ki == nullptr) return out;
        startRead(d);
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRowsByKey(d, sch_key_constant(ki), &c));
        if (c != nullptr) {
            KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
            for (; rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
                KIV_VALUE v{};
                EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(c, colId(d, "item", "name"), SIZE_MAX, &v));
                out.push_back(apitest::shown(v));
            }
            EXPECT_EQ(sENDOFCURSOR, rc);
            EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        }
        end(d);
        return out;
    };
    const std::vector<std::string> want{"'apple'", "'fig'", "'pear'"};
    for (const char *ddl : {"CREATE INDEX item_name ON item (name);", "DROP INDEX item.item_name;",
                            "CREATE INDEX item_name ON item (name);"}) {
        SCOPED_TRACE(ddl);
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, ddl)) << recorded(db);
        ASSERT_EQ(sOKAY, dbEnd(db));
    }
    EXPECT_EQ(want, byName(db));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    db = reopened("rekeyed");
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(want, byName(db)) << "stored key";
}

} // namespace
