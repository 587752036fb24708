// api_db_alter_test.cpp - live DDL through kiv_dbAlterCatalog on an open
// handle: a new table made in an update, committed, found again after a
// reopen and used; the refusals of changes that existing rows forbid (one
// table of cases), each of which fails the commit and leaves the stored
// catalog as it was; a dropped table whose cursor is dropped and whose rows
// come back with a rollback; a key added again after a drop, filled from
// the rows; an AVL key added over cached rows; a new table's drawers in
// every member of a union.
#include <string>
#include <vector>

#include "db_api_fixture.h"
#include "core/item/item.h"
#include "kivcursor.h"
#include "kivtrans.h"

namespace {

class DbAlter : public apitest::DbApiTest {
  protected:
    static bool hasTable(KIV_DB db, const char *name) {
        return db->sch != nullptr && sch_find_table_by_name(db->sch, name, nullptr) != nullptr;
    }
    static bool hasColumn(KIV_DB db, const char *tbl, const char *col) {
        SCH_TBL_INFO_C ti = db->sch != nullptr ? sch_find_table_by_name(db->sch, tbl, nullptr) : nullptr;
        return ti != nullptr && sch_find_col_by_name(ti, col) != nullptr;
    }
    // The rows of tbl in the order of its key on col, as "col id".
    static std::vector<std::string> keyWalk(KIV_DB db, const char *tbl, const char *col) {
        std::vector<std::string> out;
        SCH_TBL_INFO_C ti = table(db, tbl);
        SCH_KEY_INFO_C key = nullptr;
        for (KIV_KEY_INDEX k = 0; ti != nullptr && k < sch_tbl_num_keys(ti); ++k) {
            SCH_KEY_INFO_C ki = sch_get_key_by_index(ti, k);
            if (ki != nullptr && sch_elem_col(sch_key_elem_c(ki, 0)) == sch_find_col_by_name(ti, col)) key = ki;
        }
        EXPECT_NE(nullptr, key) << "no key on " << col;
        if (key == nullptr) return out;
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRowsByKey(db, sch_key_constant(key), &c));
        if (c == nullptr) return out;
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            KIV_VALUE v{}, id{};
            EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(c, colId(db, tbl, col), SIZE_MAX, &v));
            EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(c, colId(db, tbl, "id"), SIZE_MAX, &id));
            out.push_back(apitest::shown(v) + " " + apitest::shown(id));
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        return out;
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

// An AVL key added over a table whose rows are cached: the rows take the
// new layout first (they read as before), and the filled key walks as the
// same key does when it was there from the start and the same rows were
// inserted one by one; both stay so after a commit and a reopen.
TEST_F(DbAlter, AnAvlKeyAddedOverCachedRowsEqualsOneBuiltRowByRow) {
    const std::vector<std::pair<int32_t, const char *>> rowsIn = {{3, "c"}, {1, "a"}, {4, "b"},
                                                                  {2, "c"}, {5, "a"}, {6, "d"}};
    const std::string withKey = kivtest::catalogFromDdl(
        (std::string(apitest::kItemDdl) + "CREATE INDEX byname USING AVL_TREE ON item (name);").c_str());
    ASSERT_FALSE(withKey.empty());
    KIV_DB built = handle();
    ASSERT_NE(nullptr, built);
    ASSERT_EQ(sOKAY, kiv_dbSetCatalog(built, withKey.c_str()));
    ASSERT_EQ(sOKAY, kiv_dbOpen(built, "avlbuilt", KIV_OPEN_EXCLUSIVE));
    addItems(built, rowsIn);
    const std::vector<std::string> expected = keyWalk(built, "item", "name");
    ASSERT_EQ((std::vector<std::string>{"'a' 1", "'a' 5", "'b' 4", "'c' 3", "'c' 2", "'d' 6"}), expected)
        << "rows of one name in the order they came";

    KIV_DB db = opened("avladded");
    ASSERT_NE(nullptr, db);
    addItems(db, rowsIn);
    const std::vector<std::string> before = items(db); // the rows are cached now
    ASSERT_EQ(rowsIn.size(), before.size());
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, "CREATE INDEX byname USING AVL_TREE ON item (name);")) << recorded(db);
    EXPECT_EQ(before, items(db)) << "the re-laid rows read as before";
    EXPECT_EQ(expected, keyWalk(db, "item", "name"));
    ASSERT_EQ(sOKAY, dbEnd(db)) << recorded(db);
    EXPECT_EQ(expected, keyWalk(db, "item", "name"));
    // Rows inserted afterwards join the key in their place.
    addItems(db, {{7, "b"}});
    addItems(built, {{7, "b"}});
    EXPECT_EQ(keyWalk(built, "item", "name"), keyWalk(db, "item", "name"));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));

    db = reopened("avladded");
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(keyWalk(built, "item", "name"), keyWalk(db, "item", "name"));
}

// Live DDL does not run on a union (read only, writes refused); the
// callback that makes a new table's drawers makes them in every member, and
// each member then takes the table's rows on its own.
TEST_F(DbAlter, ANewTablesDrawersAreMadeInEveryMemberOfAUnion) {
    make({"pub1", "pub2"});
    KIV_DB pub = handle();
    ASSERT_NE(nullptr, pub);
    ASSERT_EQ(sOKAY, kiv_dbOpen(pub, "pub1|pub2", KIV_OPEN_READONLY));
    EXPECT_EQ(eINVFORUNION, kiv_dbAlterCatalog(pub, "CREATE TABLE gadget (g INT32 PRIMARY KEY);"));
    ASSERT_EQ(sOKAY, kiv_dbClose(pub));

    const std::string cat = kivtest::catalogFromDdl(
        (std::string(apitest::kItemDdl) + "CREATE TABLE gadget (g INT32 PRIMARY KEY);").c_str());
    ASSERT_FALSE(cat.empty());
    callbacks_ = {cache_cstr, cache_dstr, cache_convert, cache_full, cache_commit};
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, openDb({"mem1", "mem2"}, {cat.c_str(), cat.c_str()}, &db));
    ASSERT_EQ(2, db->no_of_unions);
    ASSERT_EQ(sOKAY, b_lzmaCreate(&db->lzma));
    db->db_read_only = DB_READ_WRITE; // the callback writes to every member
    SCH_TBL_INFO gadget = const_cast<SCH_TBL_INFO>(table(db, "gadget"));
    ASSERT_NE(nullptr, gadget);
    std::vector<KIV_DRAWER> drawers;
    for (uint32_t i = 0; i < sch_tbl_num_drawers(gadget); ++i)
        if (SCH_DRAWER_INFO_C d = sch_tbl_related_drawer(gadget, i); d != nullptr) drawers.push_back(d->ndx);
    ASSERT_EQ(2u, drawers.size()) << "rows and primary key";
    KIV_TRANS t = nullptr;
    ASSERT_EQ(sOKAY, dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
    for (KIV_UNO u = 0; u < 2; ++u)
        for (KIV_DRAWER d : drawers) {
            KIV_DRAWER_INFO *info = nullptr;
            EXPECT_EQ(sNOTFOUND, check_drawer_info(d, &db->db_inst[u], &info)) << "member " << u << " drawer " << d;
        }
    ASSERT_EQ(sOKAY, dbCreateTable(db, gadget)) << recorded(db);
    for (KIV_UNO u = 0; u < 2; ++u)
        for (KIV_DRAWER d : drawers) {
            KIV_DRAWER_INFO *info = nullptr;
            EXPECT_EQ(sOKAY, check_drawer_info(d, &db->db_inst[u], &info)) << "member " << u << " drawer " << d;
        }
    ASSERT_EQ(sOKAY, transEnd(t));
    ASSERT_EQ(sOKAY, closeDb(db));

    for (const char *member : {"mem1", "mem2"}) {
        SCOPED_TRACE(member);
        KIV_DB m = reopened(member);
        ASSERT_NE(nullptr, m);
        KIV_COLUMN_VALUE v[] = {{colId(m, "gadget", "g"), apitest::int32Value(9)}};
        ASSERT_NO_FATAL_FAILURE(startUpdate(m));
        EXPECT_EQ(sOKAY, kiv_dbInsertRowByValue(m, tableId(m, "gadget"), v, 1, nullptr)) << recorded(m);
        end(m);
        EXPECT_EQ((std::vector<std::string>{"9"}), rows(m, "gadget", {"g"}));
        ASSERT_EQ(sOKAY, kiv_dbClose(m));
    }
}

} // namespace

// A commit of live DDL keeps the cached rows of the tables whose layout it
// left as it was, and drops those of a table whose layout changed (a new
// column, an AVL key's links in the rows) or that may point at a model
// loaded anew (DDL rolled back to a nested mark). Either way the rows read
// as the catalog says, before and after a reopen.
TEST_F(DbAlter, ACommitKeepsTheCachedRowsOfTablesWhoseLayoutStayed) {
    struct Case {
        const char *what;
        const char *before; // DDL committed before the rows are read, or NULL
        const char *ddl;
        const char *rolledBack; // DDL run and rolled back in a nested mark first, or NULL
        bool itemKept;          // item's rows still cached after the commit
        std::vector<std::string> after;
    };
    const std::vector<std::string> plain{"1 'pear' 3", "2 'fig' 3"};
    const Case cases[] = {
        {"a B-tree key", nullptr, "CREATE INDEX item_name ON item (name);", nullptr, true, plain},
        {"a key of another table", nullptr, "CREATE INDEX tag_t2 ON tag (t);", nullptr, true, plain},
        {"a new table", nullptr, "CREATE TABLE gadget (g INT32 PRIMARY KEY);", nullptr, true, plain},
        {"a key dropped", "CREATE INDEX item_name ON item (name);", "DROP INDEX item.item_name;", nullptr, true, plain},
        {"a column", nullptr, "ALTER TABLE item ADD COLUMN extra INT32;", nullptr, false, plain},
        {"an AVL key", nullptr, "CREATE INDEX byname USING AVL_TREE ON item (name);", nullptr, false, plain},
        {"a B-tree key after a rolled back one", nullptr, "CREATE INDEX item_name ON item (name);",
         "CREATE INDEX item_qty ON item (qty);", false, plain},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "kept" + std::to_string(++n);
        KIV_DB db = opened(name);
        ASSERT_NE(nullptr, db);
        if (c.before != nullptr) {
            ASSERT_NO_FATAL_FAILURE(startUpdate(db));
            ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, c.before)) << recorded(db);
            ASSERT_EQ(sOKAY, dbEnd(db)) << recorded(db);
        }
        ASSERT_NO_FATAL_FAILURE(addItems(db, {{1, "pear"}, {2, "fig"}}));
        ASSERT_EQ(plain, rows(db, "item", {"id", "name", "qty"})); // the rows are cached now
        SCH_TBL_INFO_C item = table(db, "item");
        ASSERT_EQ(sOKAY, dio_row_cached(item, 1, &db->db_inst[0]));
        KIV_TRANS root = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &root));
        if (c.rolledBack != nullptr) {
            KIV_TRANS nested = nullptr;
            ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &nested));
            ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, c.rolledBack)) << recorded(db);
            ASSERT_EQ(sOKAY, kiv_transEndRollback(nested)) << recorded(db);
            item = table(db, "item");
        }
        ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, c.ddl)) << recorded(db);
        ASSERT_EQ(sOKAY, kiv_transEnd(root)) << recorded(db);
        item = table(db, "item");
        ASSERT_NE(nullptr, item);
        EXPECT_EQ(c.itemKept ? sOKAY : sNOTFOUND, dio_row_cached(item, 1, &db->db_inst[0]));
        EXPECT_EQ(c.after, rows(db, "item", {"id", "name", "qty"}));
        ASSERT_EQ(sOKAY, kiv_dbClose(db));
        db = reopened(name);
        ASSERT_NE(nullptr, db);
        EXPECT_EQ(c.after, rows(db, "item", {"id", "name", "qty"})) << "stored";
    }
}

namespace {

// A table made and rolled back leaves no drawer record: a key made next
// takes the same drawer number and is set up as a key's drawer, filled from
// the rows, in memory and on disk.
TEST_F(DbAlter, AKeyAfterARolledBackTableGetsAFreshDrawer) {
    KIV_DB db = opened("undone");
    ASSERT_NE(nullptr, db);
    addItems(db, {{1, "pear"}, {2, "apple"}, {3, "fig"}});
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, "CREATE TABLE q (a INT32, b VARCHAR(9));")) << recorded(db);
    SCH_TBL_INFO_C q = table(db, "q");
    ASSERT_NE(nullptr, q);
    const KIV_DRAWER undone = sch_tbl_drawer(q);
    ASSERT_EQ(sOKAY, kiv_dbEndRollback(db));
    ASSERT_FALSE(hasTable(db, "q"));
    KIV_DRAWER_INFO *info = nullptr;
    EXPECT_EQ(sNOTFOUND, check_drawer_info(undone, &db->db_inst[0], &info)) << "record of the rolled-back drawer";

    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, "CREATE INDEX item_name ON item (name);")) << recorded(db);
    SCH_KEY_INFO_C ki = sch_find_key_by_name(db->sch, "item_name");
    ASSERT_NE(nullptr, ki);
    ASSERT_EQ(undone, sch_drawer_id(sch_key_drawer(ki))) << "the key takes the rolled-back table's drawer number";
    ASSERT_EQ(sOKAY, dbEnd(db)) << recorded(db);
    const std::vector<std::string> want{"'apple' 2", "'fig' 3", "'pear' 1"};
    EXPECT_EQ(want, keyWalk(db, "item", "name"));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    db = reopened("undone");
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(want, keyWalk(db, "item", "name")) << "stored key";
}

// Each change in its own transaction on one handle, exclusive or shared: a
// table made after a drop (of another table, of the last one, of one of the
// same name) stays in the handle's model, as the same table, through the
// commit and the transactions after it, and takes rows.
TEST_F(DbAlter, ATableMadeAfterADropStaysInTheModel) {
    struct Case {
        const char *first; // a statement before the drop, or NULL
        const char *drop;
        const char *made; // the table CREATE makes: (g INT32 PRIMARY KEY, label VARCHAR(8))
        const char *gone; // the dropped table when it is not made again
    };
    const Case cases[] = {
        {nullptr, "DROP TABLE tag;", "gadget", "tag"},
        {nullptr, "DROP TABLE part;", "gadget", "part"},
        {nullptr, "DROP TABLE tag;", "tag", nullptr},
        {"CREATE TABLE extra (e INT32);", "DROP TABLE extra;", "gadget", "extra"},
    };
    int n = 0;
    for (const Case &c : cases) {
        for (const KIV_OPEN_MODE mode : {KIV_OPEN_EXCLUSIVE, KIV_OPEN_SHARED}) {
            SCOPED_TRACE(std::string(c.drop) + " " + c.made + (mode == KIV_OPEN_SHARED ? " shared" : " exclusive"));
            const std::string name = "remade" + std::to_string(++n);
            ASSERT_NO_FATAL_FAILURE(make({name}));
            KIV_DB db = handle();
            ASSERT_NE(nullptr, db);
            ASSERT_EQ(sOKAY, kiv_dbSetCatalog(db, catalog_.c_str()));
            ASSERT_EQ(sOKAY, kiv_dbOpen(db, name.c_str(), mode));
            addItems(db, {{1, "one"}});
            const std::string create =
                std::string("CREATE TABLE ") + c.made + " (g INT32 PRIMARY KEY, label VARCHAR(8));";
            for (const char *ddl : {c.first, c.drop, create.c_str()}) {
                if (ddl == nullptr) continue;
                SCOPED_TRACE(ddl);
                ASSERT_NO_FATAL_FAILURE(startUpdate(db));
                ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, ddl)) << recorded(db);
                ASSERT_EQ(sOKAY, dbEnd(db)) << recorded(db);
            }
            ASSERT_TRUE(hasTable(db, c.made)) << "after its commit";
            const KIV_TABLE_ID made = tableId(db, c.made);
            const KIV_TBL_INDEX at = sch_tbl_index(table(db, c.made));
            // The next update names the new table alone.
            ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, &made, 1, nullptr, 0, nullptr)) << recorded(db);
            ASSERT_TRUE(hasTable(db, c.made)) << "in the next transaction";
            EXPECT_EQ(made, tableId(db, c.made)) << "the same table";
            EXPECT_EQ(at, sch_tbl_index(table(db, c.made))) << "at the same place";
            KIV_COLUMN_VALUE v[] = {{colId(db, c.made, "g"), apitest::int32Value(7)}};
            EXPECT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, c.made), v, 1, nullptr)) << recorded(db);
            ASSERT_EQ(sOKAY, dbEnd(db));
            if (c.gone != nullptr) {
                EXPECT_FALSE(hasTable(db, c.gone));
            }
            ASSERT_NO_FATAL_FAILURE(startRead(db));
            EXPECT_EQ((std::vector<std::string>{"7 null"}), rows(db, c.made, {"g", "label"}));
            EXPECT_EQ((std::vector<std::string>{"1 'one' 3"}), items(db));
            end(db);
            ASSERT_EQ(sOKAY, kiv_dbClose(db));
            db = reopened(name);
            ASSERT_NE(nullptr, db);
            if (c.gone != nullptr) {
                EXPECT_FALSE(hasTable(db, c.gone));
            }
            EXPECT_EQ((std::vector<std::string>{"7 null"}), rows(db, c.made, {"g", "label"})) << "stored";
            ASSERT_EQ(sOKAY, kiv_dbClose(db));
        }
    }
}

} // namespace
