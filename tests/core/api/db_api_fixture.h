// db_api_fixture.h - database handles driven through the public database
// calls (kivdb.h) on the test's embedded file server, for the tests of
// those calls: handles made closed (kiv_tfsAllocDatabase) and freed with
// kiv_dbFree, opened with a catalog of three small tables, and the readers
// that check what a call did (every row of a table through a table-scan
// cursor, the files of a database's directory).
//
// Tables: item (id INT32 primary key, name VARCHAR(20), qty INT32 with the
// default 3), tag (t INT32, with a unique B-tree key) and part (p INT32,
// item_id INT32 referencing item, which keeps a referenced item from being
// deleted).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core_fixture.h"
#include "core/cursor/cursor.h"
#include "core/cursor/row_cursors.h"
#include "core/db/db.h"
#include "ddl_catalog.h"
#include "base/errors/errorapi.h"
#include "kivdb.h"
#include "kivtfs.h"
#include "core/trans/trans.h"

namespace apitest {

inline const char *const kItemDdl = "CREATE TABLE item (id INT32 PRIMARY KEY, name VARCHAR(20), qty INT32 DEFAULT 3);\n"
                                    "CREATE TABLE tag (t INT32, UNIQUE (t));\n"
                                    "CREATE TABLE part (p INT32, item_id INT32 REFERENCES item ON DELETE RESTRICT);\n";

inline KIV_VALUE int32Value(int32_t v) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_INT32;
    x.vt.i32v = v;
    return x;
}

// s must outlive the value.
inline KIV_VALUE textValue(const char *s) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_VARCHAR;
    x.len = std::strlen(s) + 1;
    x.vt.cv = s;
    return x;
}

// "null", the number, or the text between apostrophes.
inline std::string shown(const KIV_VALUE &v) {
    if (v.status == vsNULL) return "null";
    if (v.status != vsOKAY) return "status" + std::to_string(v.status);
    if (v.type == KIV_INT32) return std::to_string(v.vt.i32v);
    if (v.type == KIV_VARCHAR) return std::string("'") + (v.vt.cv != nullptr ? v.vt.cv : "?") + "'";
    return "type" + std::to_string(v.type);
}

class DbApiTest : public kivtest::CoreDbTest {
  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        catalog_ = kivtest::catalogFromDdl(kItemDdl);
        ASSERT_FALSE(catalog_.empty());
    }
    void TearDown() override {
        for (KIV_DB db : handles_) EXPECT_EQ(sOKAY, kiv_dbFree(db));
        handles_.clear();
        CoreDbTest::TearDown();
    }

    // A new closed handle on the test's server; TearDown frees it.
    KIV_DB handle() {
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs(), &db));
        if (db != nullptr) handles_.push_back(db);
        return db;
    }
    // The test freed the handle itself.
    void freed(KIV_DB db) { std::erase(handles_, db); }

    // A handle open on name in mode, the database made with the catalog of
    // item and tag when missing.
    KIV_DB opened(const std::string &name, KIV_OPEN_MODE mode = KIV_OPEN_EXCLUSIVE) {
        KIV_DB db = handle();
        if (db == nullptr) return nullptr;
        EXPECT_EQ(sOKAY, kiv_dbSetCatalog(db, catalog_.c_str()));
        const KIV_RETCODE rc = kiv_dbOpen(db, name.c_str(), mode);
        EXPECT_EQ(sOKAY, rc) << name;
        return rc == sOKAY ? db : nullptr;
    }
    // A shared handle on name, the database made with the test's catalog
    // when missing, its item cache of cacheSize items (nullptr: the
    // default).
    KIV_DB openedShared(const std::string &name, const char *cacheSize) {
        KIV_DB db = handle();
        if (db == nullptr) return nullptr;
        EXPECT_EQ(sOKAY, kiv_dbSetCatalog(db, catalog_.c_str()));
        if (cacheSize != nullptr) {
            EXPECT_EQ(sOKAY, kiv_dbSetOption(db, "cache_size", cacheSize));
        }
        const KIV_RETCODE rc = kiv_dbOpen(db, name.c_str(), KIV_OPEN_SHARED);
        EXPECT_EQ(sOKAY, rc) << name;
        return rc == sOKAY ? db : nullptr;
    }
    // A handle on an existing database, opened exclusively without a catalog
    // of its own (the stored one is loaded).
    KIV_DB reopened(const std::string &name) {
        KIV_DB db = handle();
        if (db == nullptr) return nullptr;
        const KIV_RETCODE rc = kiv_dbOpen(db, name.c_str(), KIV_OPEN_EXCLUSIVE);
        EXPECT_EQ(sOKAY, rc) << name;
        return rc == sOKAY ? db : nullptr;
    }
    // Makes the databases, closed again.
    void make(const std::vector<std::string> &names) {
        for (const std::string &n : names) {
            KIV_DB db = opened(n);
            ASSERT_NE(nullptr, db);
            ASSERT_EQ(sOKAY, kiv_dbClose(db));
        }
    }

    // Starts an update transaction that write-locks every table (an
    // exclusive handle takes no locks); end() commits it.
    static void startUpdate(KIV_DB db) {
        KIV_TRANS t = nullptr;
        ASSERT_EQ(sOKAY, dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
    }
    static void end(KIV_DB db) { EXPECT_EQ(sOKAY, dbEnd(db)); }
    // Starts a read transaction on every table.
    static void startRead(KIV_DB db) {
        KIV_TRANS t = nullptr;
        ASSERT_EQ(sOKAY, dbStartRead(db, KIV_LOCK_ALL, 0, KIV_FALSE, &t));
    }
    // Inserts items (id, name) in an update transaction of their own.
    static void addItems(KIV_DB db, const std::vector<std::pair<int32_t, const char *>> &rows) {
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        for (const auto &[id, name] : rows) {
            std::vector<KIV_COLUMN_VALUE> v{{colId(db, "item", "id"), int32Value(id)}};
            if (name != nullptr) v.push_back({colId(db, "item", "name"), textValue(name)});
            EXPECT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "item"), v.data(), static_cast<uint32_t>(v.size()),
                                                    nullptr))
                << id;
        }
        end(db);
    }

    static SCH_TBL_INFO_C table(KIV_DB db, const char *name) {
        SCH_TBL_INFO_C ti = db->sch != nullptr ? sch_find_table_by_name(db->sch, name, nullptr) : nullptr;
        EXPECT_NE(nullptr, ti) << name;
        return ti;
    }
    static KIV_TABLE_ID tableId(KIV_DB db, const char *name) {
        SCH_TBL_INFO_C ti = table(db, name);
        return ti != nullptr ? sch_tbl_constant(ti) : 0;
    }
    static KIV_COLUMN_ID colId(KIV_DB db, const char *tbl, const char *name) {
        SCH_TBL_INFO_C ti = table(db, tbl);
        SCH_COL_INFO_C ci = ti != nullptr ? sch_find_col_by_name(ti, name) : nullptr;
        EXPECT_NE(nullptr, ci) << name;
        return ci != nullptr ? sch_col_constant(ci) : 0;
    }

    // Every row of tbl as the values of cols separated by blanks, in table
    // order ("-" for a column that does not read). Reads need a lock on a
    // shared handle: the caller holds one.
    static std::vector<std::string> rows(KIV_DB db, const char *tbl, const std::vector<const char *> &cols) {
        std::vector<std::string> out;
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbGetRows(db, tableId(db, tbl), &c));
        if (c == nullptr) return out;
        for (KIV_RETCODE rc = cursorMoveToFirst(c); rc == sOKAY; rc = cursorMoveToNext(c)) {
            std::string row;
            for (const char *name : cols) {
                KIV_VALUE v{};
                const KIV_RETCODE read = cursorReadColumnIntoValue(c, colId(db, tbl, name), SIZE_MAX, &v);
                row += (row.empty() ? "" : " ") + (read == sOKAY ? shown(v) : std::string("-"));
            }
            out.push_back(row);
        }
        EXPECT_EQ(sOKAY, cursorFree(c));
        return out;
    }
    static std::vector<std::string> items(KIV_DB db) { return rows(db, "item", {"id", "name", "qty"}); }

    // The code recorded on the handle and its info text: "-10004
    // dbSetCatalogFromFile".
    static std::string recorded(KIV_DB db) {
        const std::string info = kivtest::errorInfo(db->head.hErr);
        return std::to_string(kivErrorStat(db->head.hErr)) + (info.empty() ? "" : " " + info);
    }

    // Files of the database's directory whose names end in ending.
    size_t filesOf(const std::string &name, const std::string &ending) const {
        size_t n = 0;
        const std::filesystem::path dir = tmp_.file(name + ".kiv");
        if (!std::filesystem::is_directory(dir)) return 0;
        for (const auto &e : std::filesystem::directory_iterator(dir)) {
            const std::string f = e.path().filename().string();
            if (f.size() >= ending.size() && f.compare(f.size() - ending.size(), ending.size(), ending) == 0) ++n;
        }
        return n;
    }

    std::string catalog_; // JSON of kItemDdl; handles keep pointing at it
    std::vector<KIV_DB> handles_;
};

} // namespace apitest
