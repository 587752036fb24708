// api_db_alter_drop_test.cpp - what live DDL that drops a table, a key or
// a reference leaves behind: the cursors on what went answer eDROPPED while
// the others go on; the lock the handle held on a dropped table goes when
// its transaction rolls back; a dropped key's
// drawer leaves the file server with the commit; and a rollback brings back
// every row and key entry of a dropped table or key, in the handle's memory
// and on disk.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "db_api_fixture.h"
#include "core/item/item.h"
#include "kivcursor.h"
#include "kivtrans.h"
#include "core/trans/table_lock.h"

namespace {

using apitest::int32Value;
using apitest::shown;

class DbAlterDrop : public apitest::DbApiTest {
  protected:
    // A shared handle on name whose lock requests do not wait.
    KIV_DB shared(const std::string &name) {
        KIV_DB db = handle();
        if (db == nullptr) return nullptr;
        EXPECT_EQ(sOKAY, kiv_dbSetCatalog(db, catalog_.c_str()));
        EXPECT_EQ(sOKAY, kiv_dbSetOption(db, "timeout", "0"));
        const KIV_RETCODE rc = kiv_dbOpen(db, name.c_str(), KIV_OPEN_SHARED);
        EXPECT_EQ(sOKAY, rc) << name;
        return rc == sOKAY ? db : nullptr;
    }

    // Two shared handles on a new database name; *a has dropped part and
    // item in an update it holds open.
    void oneDropsItemAndPart(const std::string &name, KIV_DB *a, KIV_DB *b) {
        ASSERT_NO_FATAL_FAILURE(make({name}));
        *a = shared(name);
        *b = shared(name);
        ASSERT_NE(nullptr, *a);
        ASSERT_NE(nullptr, *b);
        const KIV_TABLE_ID writes[] = {KIV_SYSFILES_TABLE_ID, tableId(*a, "item"), tableId(*a, "part")};
        ASSERT_EQ(sOKAY, kiv_dbStartUpdate(*a, writes, 3, nullptr, 0, nullptr)) << recorded(*a);
        ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(*a, "DROP TABLE part; DROP TABLE item;")) << recorded(*a);
    }

    static SCH_KEY_INFO_C firstKey(KIV_DB db, const char *tbl) {
        SCH_TBL_INFO_C ti = db->sch != nullptr ? sch_find_table_by_name(db->sch, tbl, nullptr) : nullptr;
        return ti != nullptr && sch_tbl_num_keys(ti) != 0 ? sch_get_key_by_index(ti, 0) : nullptr;
    }
    static KIV_KEY_ID keyId(KIV_DB db, const char *tbl) {
        SCH_KEY_INFO_C ki = firstKey(db, tbl);
        EXPECT_NE(nullptr, ki) << tbl;
        return ki != nullptr ? sch_key_constant(ki) : 0;
    }
    // The reference of part to item.
    static SCH_REF_INFO_C partRef(KIV_DB db) {
        SCH_TBL_INFO_C ti = table(db, "part");
        return ti != nullptr && sch_tbl_num_refs(ti) != 0 ? sch_get_ref_by_index(ti, 0) : nullptr;
    }

    // The values of col in the order of the key walk (public calls).
    static std::vector<std::string> keyWalk(KIV_DB db, KIV_KEY_ID key, const char *tbl, const char *col) {
        std::vector<std::string> out;
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRowsByKey(db, key, &c));
        if (c == nullptr) return out;
        const KIV_COLUMN_ID colId = DbApiTest::colId(db, tbl, col);
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            KIV_VALUE v{};
            EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(c, colId, SIZE_MAX, &v));
            out.push_back(shown(v));
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        return out;
    }

    // Inserts a row of INT32 columns (the caller runs the update).
    static KIV_RETCODE insertInts(KIV_DB db, const char *tbl,
                                  const std::vector<std::pair<const char *, int32_t>> &cols) {
        std::vector<KIV_COLUMN_VALUE> v;
        for (const auto &[name, value] : cols) v.push_back({colId(db, tbl, name), int32Value(value)});
        return kiv_dbInsertRowByValue(db, tableId(db, tbl), v.data(), static_cast<uint32_t>(v.size()), nullptr);
    }
    // Items 3, 1, 2, tags 30, 10, 20 and, with parts, parts 100 and 101 of
    // item 1.
    static void fill(KIV_DB db, bool parts = true) {
        addItems(db, {{3, "three"}, {1, "one"}, {2, "two"}});
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        for (int32_t t : {30, 10, 20}) EXPECT_EQ(sOKAY, insertInts(db, "tag", {{"t", t}}));
        for (int32_t p : {100, 101}) {
            if (parts) {
                EXPECT_EQ(sOKAY, insertInts(db, "part", {{"p", p}, {"item_id", 1}}));
            }
        }
        end(db);
    }

    // How the file server answers for item zero of drawer d of the first
    // member (read past the handle's drawer records).
    static KIV_DB_OBJ_STATUS itemZero(KIV_DB db, KIV_DRAWER d) {
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        const KIV_DRAWER ctx = d;
        EXPECT_EQ(sOKAY, dio_get_item(&ctx, d, 0, NOPGHOLD, dio_read_iz, nullptr, nullptr, &st, db->head.hErr,
                                      &db->db_inst[0]));
        return st;
    }
    static bool drawerKnown(KIV_DB db, KIV_DRAWER d) {
        KIV_DRAWER_INFO *info = nullptr;
        return check_drawer_info(d, &db->db_inst[0], &info) == sOKAY && info != nullptr;
    }
};

// Each drop drops the cursors on what it removed, and only those: every
// public call on them answers eDROPPED, the other cursors still move. (A
// foreign key is dropped only while no row fills it: its member set is
// empty then, but a set cursor on it all the same.)
TEST_F(DbAlterDrop, DropsLeaveTheirCursorsDroppedAndNoOthers) {
    struct Case {
        const char *what;
        std::string (*ddl)(KIV_DB);
        std::vector<std::string> dropped; // the others stay
        bool parts;                       // part holds rows of item 1
    };
    const Case cases[] = {
        {"a table",
         [](KIV_DB) { return std::string("DROP TABLE part; DROP TABLE item;"); },
         {"item rows", "item by key", "members of item"},
         true},
        {"a key",
         [](KIV_DB db) { return "DROP INDEX tag." + std::string(sch_key_name(firstKey(db, "tag"))) + ";"; },
         {"tag by key"},
         true},
        {"a reference",
         [](KIV_DB db) { return "ALTER TABLE part DROP CONSTRAINT " + std::string(sch_ref_name(partRef(db))) + ";"; },
         {"members of item"},
         false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KIV_DB db = opened("cursors" + std::to_string(++n));
        ASSERT_NE(nullptr, db);
        ASSERT_NO_FATAL_FAILURE(fill(db, c.parts));
        ASSERT_NE(nullptr, partRef(db));
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        std::map<std::string, KIV_CURSOR> cursors;
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "item"), &cursors["item rows"]));
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "tag"), &cursors["tag rows"]));
        ASSERT_EQ(sOKAY, kiv_dbGetRowsByKey(db, keyId(db, "item"), &cursors["item by key"]));
        ASSERT_EQ(sOKAY, kiv_dbGetRowsByKey(db, keyId(db, "tag"), &cursors["tag by key"]));
        for (auto &[name, cur] : cursors) ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(cur)) << name;
        const std::string ddl = c.ddl(db);
        ASSERT_EQ(sOKAY, kiv_cursorGetMemberRows(cursors["item by key"], sch_ref_constant(partRef(db)),
                                                 &cursors["members of item"]));
        EXPECT_EQ(c.parts ? sOKAY : sENDOFCURSOR, kiv_cursorMoveToFirst(cursors["members of item"]));

        ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, ddl.c_str())) << ddl << " " << recorded(db);
        for (auto &[name, cur] : cursors) {
            const bool dropped = std::find(c.dropped.begin(), c.dropped.end(), name) != c.dropped.end();
            KIV_CURSOR_STATUS status{};
            EXPECT_EQ(dropped ? eDROPPED : sOKAY, kiv_cursorGetStatus(cur, &status)) << name;
            const KIV_RETCODE moved = kiv_cursorMoveToNext(cur);
            if (dropped) {
                EXPECT_EQ(eDROPPED, moved) << name;
                EXPECT_EQ(CURSOR_STATUS_DROPPED, static_cast<int>(cur->status)) << name;
            } else {
                EXPECT_LE(0, moved) << name;
            }
        }
        ASSERT_EQ(sOKAY, kiv_dbEndRollback(db));
        for (auto &[name, cur] : cursors) EXPECT_EQ(sOKAY, kiv_cursorFree(cur)) << name;
        ASSERT_EQ(sOKAY, kiv_dbClose(db));
    }
}

// A shared handle that dropped a table holds no lock on it once its
// transaction rolled back: its record of the table went with the drop, and
// another handle write-locks the table at once (its requests do not wait)
// and writes to it.
TEST_F(DbAlterDrop, TheDroppedTablesLockGoesWhenTheTransactionEnds) {
    KIV_DB a = nullptr, b = nullptr;
    ASSERT_NO_FATAL_FAILURE(oneDropsItemAndPart("lockr", &a, &b));
    const KIV_TABLE_ID item = tableId(b, "item");
    EXPECT_EQ(nullptr, kiv::lock::findRecord(a, item)) << "the record named the dropped table";
    // While a holds it, b waits in vain.
    EXPECT_EQ(eUNAVAIL, kiv_dbStartUpdate(b, &item, 1, nullptr, 0, nullptr));
    ASSERT_EQ(sOKAY, kiv_dbEndRollback(a)) << recorded(a);
    KIV_TABLE_LOCK_INFO_C rec = kiv::lock::findRecord(a, item);
    EXPECT_TRUE(rec == nullptr || (static_cast<uint32_t>(rec->lockStatus) & KIV_LOCK_KIND_MASK) == 0);

    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(b, &item, 1, nullptr, 0, nullptr)) << recorded(b);
    EXPECT_EQ(sOKAY, insertInts(b, "item", {{"id", 5}}));
    ASSERT_EQ(sOKAY, kiv_dbEnd(b));
    // And a sees b's row.
    ASSERT_EQ(sOKAY, kiv_dbStartRead(a, &item, 1, nullptr)) << recorded(a);
    EXPECT_EQ((std::vector<std::string>{"5"}), rows(a, "item", {"id"}));
    ASSERT_EQ(sOKAY, kiv_dbEnd(a));
    ASSERT_EQ(sOKAY, kiv_dbClose(a));
    ASSERT_EQ(sOKAY, kiv_dbClose(b));
}

// Dropping a key drops its drawer: the handle forgets it at once and the
// file server no longer holds it once the drop is committed.
TEST_F(DbAlterDrop, ADroppedKeysDrawerLeavesWithTheCommit) {
    KIV_DB db = opened("keydrawer");
    ASSERT_NE(nullptr, db);
    ASSERT_NO_FATAL_FAILURE(fill(db));
    SCH_KEY_INFO_C ki = firstKey(db, "tag");
    ASSERT_NE(nullptr, ki);
    const KIV_DRAWER d = sch_key_drawer_ndx(ki);
    const KIV_KEY_ID id = sch_key_constant(ki);
    const std::string ddl = "DROP INDEX tag." + std::string(sch_key_name(ki)) + ";";
    ASSERT_EQ(KIV_DB_OBJ_STATUS_CLEAN, itemZero(db, d));
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, ddl.c_str())) << recorded(db);
    EXPECT_FALSE(drawerKnown(db, d));
    EXPECT_EQ(nullptr, sch_find_key_by_constant(db->sch, id));
    ASSERT_EQ(sOKAY, dbEnd(db)) << recorded(db);
    ASSERT_EQ(sOKAY, kiv_dbClose(db));

    db = reopened("keydrawer");
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(nullptr, sch_find_key_by_constant(db->sch, id));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, itemZero(db, d)) << "the server dropped the drawer";
    // The table keeps its rows, and without the unique key takes a twin.
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    EXPECT_EQ(sOKAY, insertInts(db, "tag", {{"t", 20}}));
    end(db);
    EXPECT_EQ((std::vector<std::string>{"30", "10", "20", "20"}), rows(db, "tag", {"t"}));
}

// A dropped table takes its reference's and its large-object column's
// drawers along, and a large-object column dropped on its own takes its
// drawer: the handle forgets them at once and the file server no longer
// holds them once the drop is committed. What was not dropped stays.
TEST_F(DbAlterDrop, DroppedReferenceAndLargeObjectDrawersLeaveWithTheCommit) {
    const std::string ddl =
        std::string(apitest::kItemDdl) + "CREATE TABLE note (n INT32, body CLOB, item_id INT32 REFERENCES item);\n";
    catalog_ = kivtest::catalogFromDdl(ddl.c_str());
    ASSERT_FALSE(catalog_.empty());
    struct Case {
        const char *what;
        const char *drop;
        bool refDrawerGoes; // the large-object drawer goes in every case
    };
    const Case cases[] = {
        {"the table", "DROP TABLE note;", true},
        {"the large-object column", "ALTER TABLE note DROP COLUMN body;", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "lobref" + std::to_string(++n);
        KIV_DB db = opened(name);
        ASSERT_NE(nullptr, db);
        SCH_TBL_INFO_C note = table(db, "note");
        ASSERT_NE(nullptr, note);
        ASSERT_EQ(1, sch_tbl_num_refs(note));
        SCH_COL_INFO_C body = sch_find_col_by_name(note, "body");
        ASSERT_NE(nullptr, body);
        const KIV_DRAWER ref = sch_ref_drawer_ndx(sch_get_ref_by_index(note, 0));
        const KIV_DRAWER lob = sch_col_lob_drawer_ndx(body);
        ASSERT_NE(KIV_NO_DRAWER, ref);
        ASSERT_NE(KIV_NO_DRAWER, lob);
        // A note on item 1 with a body: both drawers hold items.
        addItems(db, {{1, "one"}});
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        const std::string text(5000, 'b');
        KIV_VALUE value{};
        value.status = vsOKAY;
        value.type = KIV_CLOB;
        value.len = text.size();
        value.vt.pv = text.data();
        const KIV_COLUMN_VALUE row[] = {{colId(db, "note", "n"), int32Value(7)},
                                        {colId(db, "note", "body"), value},
                                        {colId(db, "note", "item_id"), int32Value(1)}};
        ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "note"), row, 3, nullptr)) << recorded(db);
        end(db);
        ASSERT_EQ(KIV_DB_OBJ_STATUS_CLEAN, itemZero(db, ref));
        ASSERT_EQ(KIV_DB_OBJ_STATUS_CLEAN, itemZero(db, lob));

        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, c.drop)) << recorded(db);
        EXPECT_FALSE(drawerKnown(db, lob));
        if (c.refDrawerGoes) {
            EXPECT_FALSE(drawerKnown(db, ref));
        }
        ASSERT_EQ(sOKAY, dbEnd(db)) << recorded(db);
        ASSERT_EQ(sOKAY, kiv_dbClose(db));

        db = reopened(name);
        ASSERT_NE(nullptr, db);
        EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, itemZero(db, lob)) << "the server dropped the drawer";
        EXPECT_EQ(c.refDrawerGoes ? KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN : KIV_DB_OBJ_STATUS_CLEAN, itemZero(db, ref));
        ASSERT_EQ(sOKAY, kiv_dbClose(db));
    }
}

// A rollback brings back every row and key entry of a dropped table or
// key: the key walks give them in order and find them by value, in memory
// right after the rollback and on disk after a reopen; a unique key refuses
// a twin again.
TEST_F(DbAlterDrop, RollbackBringsBackTheRowsAndKeyEntriesOfWhatWasDropped) {
    struct Case {
        const char *what;
        bool dropTable; // else drop tag's key
        const char *tbl, *col;
        std::vector<std::string> walk;
    };
    const Case cases[] = {
        {"a table", true, "item", "id", {"1", "2", "3"}},
        {"a key", false, "tag", "t", {"10", "20", "30"}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "back" + std::to_string(++n);
        KIV_DB db = opened(name);
        ASSERT_NE(nullptr, db);
        ASSERT_NO_FATAL_FAILURE(fill(db));
        SCH_KEY_INFO_C ki = firstKey(db, c.tbl);
        ASSERT_NE(nullptr, ki);
        const KIV_KEY_ID key = sch_key_constant(ki);
        const KIV_DRAWER d = sch_key_drawer_ndx(ki);
        ASSERT_EQ(c.walk, keyWalk(db, key, c.tbl, c.col));
        const std::string ddl =
            c.dropTable ? "DROP TABLE part; DROP TABLE item;" : "DROP INDEX tag." + std::string(sch_key_name(ki)) + ";";
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, ddl.c_str())) << recorded(db);
        EXPECT_EQ(nullptr, sch_find_key_by_constant(db->sch, key));
        EXPECT_FALSE(drawerKnown(db, d));
        ASSERT_EQ(sOKAY, kiv_dbEndRollback(db));

        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "in memory" : "after a reopen");
            EXPECT_EQ(c.walk, keyWalk(db, key, c.tbl, c.col));
            const KIV_VALUE middle = int32Value(c.dropTable ? 2 : 20);
            KIV_CURSOR at = nullptr;
            ASSERT_EQ(sOKAY, kiv_dbGetRowsByKeyAtValue(db, key, &middle, 1, &at));
            KIV_VALUE v{};
            EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(at, colId(db, c.tbl, c.col), SIZE_MAX, &v));
            EXPECT_EQ(c.walk[1], shown(v));
            EXPECT_EQ(sOKAY, kiv_cursorFree(at));
            ASSERT_NO_FATAL_FAILURE(startUpdate(db));
            EXPECT_GT(0, insertInts(db, c.tbl, {{c.col, middle.vt.i32v}})) << "the unique key holds the value";
            ASSERT_EQ(sOKAY, kiv_dbEndRollback(db));
            ASSERT_EQ(sOKAY, kiv_dbClose(db));
            db = reopened(name);
            ASSERT_NE(nullptr, db);
        }
    }
}

// After a commit of the drop another handle's next start reloads the
// model (answering sSCHEMACHANGE with its transaction running), no longer
// knows the table and, the lock being gone, makes a table of that name.
TEST_F(DbAlterDrop, AnotherHandleSeesACommittedDropAtItsNextStart) {
    KIV_DB a = nullptr, b = nullptr;
    ASSERT_NO_FATAL_FAILURE(oneDropsItemAndPart("seen", &a, &b));
    ASSERT_EQ(sOKAY, kiv_dbEnd(a)) << recorded(a);

    ASSERT_NE(nullptr, sch_find_table_by_name(b->sch, "item", nullptr));
    ASSERT_EQ(sSCHEMACHANGE, kiv_dbStartUpdate(b, KIV_LOCK_ALL, 0, nullptr, 0, nullptr)) << recorded(b);
    EXPECT_EQ(nullptr, sch_find_table_by_name(b->sch, "item", nullptr));
    EXPECT_EQ(sOKAY, kiv_dbAlterCatalog(b, "CREATE TABLE item (id INT32 PRIMARY KEY);")) << recorded(b);
    ASSERT_EQ(sOKAY, kiv_dbEnd(b)) << recorded(b);
    ASSERT_EQ(sSCHEMACHANGE, kiv_dbStartRead(a, KIV_LOCK_ALL, 0, nullptr)) << recorded(a);
    EXPECT_NE(nullptr, sch_find_table_by_name(a->sch, "item", nullptr));
    EXPECT_EQ(nullptr, sch_find_table_by_name(a->sch, "part", nullptr));
    ASSERT_EQ(sOKAY, kiv_dbEnd(a));
    ASSERT_EQ(sOKAY, kiv_dbClose(a));
    ASSERT_EQ(sOKAY, kiv_dbClose(b));
}

} // namespace
