// marks_fixture.h - a fixture-opened exclusive handle with the item cache's own
// callbacks (so that commits really write), rows of the table "owner" made
// and committed through the item floor, and readers of what the handle sees
// and of what the file server holds. Exclusive handles take no table locks,
// so transactions here exercise the marks, the caches and the server's
// commit and abort alone. The rows' readers and writers (namespace rows)
// serve handles of any mode.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "core_fixture.h"
#include "core/item/item.h"
#include "core/trans/trans.h"

namespace kivtest {

// Rows of a table of the reference catalog as the item floor keeps them:
// each row holds a test's value in the last four bytes of its buffer (rows
// are stored expanded, so every byte is kept). For any handle, exclusive or
// shared; the caller holds the locks its mode asks for.
namespace rows {

inline constexpr KIV_SLOT kRows = 3; // slots 1..kRows hold rows valued 10, 20, 30

inline bool live(KIV_DB_OBJ_STATUS s) {
    return s == KIV_DB_OBJ_STATUS_CLEAN || s == KIV_DB_OBJ_STATUS_INSERTED_DIRTY ||
           s == KIV_DB_OBJ_STATUS_UPDATED_DIRTY;
}

// The item cache's own callbacks, so that commits really write.
inline CacheCallbacks cacheCallbacks() { return {cache_cstr, cache_dstr, cache_convert, cache_full, cache_commit}; }

inline SCH_TBL_INFO_C table(KIV_DB db, const char *name, KIV_UNO uno = 0) {
    return sch_find_table_by_name(db->db_inst[uno].sch, name, nullptr);
}

// A handle made ready for rows: its compressor, and the expanded format.
// (closeDb destroys the compressor.)
inline KIV_RETCODE prepare(KIV_DB db) {
    KIV_TRY(b_lzmaCreate(&db->lzma));
    db->config.item_format = KIV_ITEM_FORMAT_EXPANDED;
    return sOKAY;
}

// The row's value as the handle sees it; 0 for no row.
inline uint32_t value(KIV_DB db, const char *name, KIV_SLOT slot, KIV_UNO uno = 0) {
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    EXPECT_EQ(sOKAY,
              dio_get_row(table(db, name, uno), slot, PGHOLD_R, &row, &h, &st, db->head.hErr, &db->db_inst[uno]));
    uint32_t v = 0;
    if (row != nullptr && live(st) && row->row_data != nullptr && row->data_len >= sizeof v)
        std::memcpy(&v, static_cast<const uint8_t *>(row->row_data) + row->data_len - sizeof v, sizeof v);
    dio_release(h);
    return v;
}
// Slots 1..kRows + 1 (one past the seeded rows).
inline std::vector<uint32_t> values(KIV_DB db, const char *name, KIV_UNO uno = 0) {
    std::vector<uint32_t> v;
    for (KIV_SLOT s = 1; s <= kRows + 1; ++s) v.push_back(value(db, name, s, uno));
    return v;
}

// Changes the row (making it when the slot has none) under the current
// cache mark. The item floor's codes; eSYS_ERROR for a row too short to
// hold a value.
inline KIV_RETCODE write(KIV_DB db, const char *name, KIV_SLOT slot, uint32_t v, KIV_UNO uno = 0) {
    DB_INSTANCE *dbi = &db->db_inst[uno];
    SCH_TBL_INFO_C ti = table(db, name, uno);
    KIV_DB_OBJ *o = nullptr;
    ITEMHNDL h = nullptr;
    KIV_ROW *row = nullptr;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(ti, slot, PGHOLD_W, &row, &h, &st, db->head.hErr, dbi));
    if (!live(st)) {
        dio_release(h);
        KIV_TRY(dio_new_item(ti, sch_tbl_drawer(ti), slot, dio_create_row, &o, &h, db->head.hErr, dbi));
        row = &o->obj.row;
    }
    if (row->data_len < sizeof v) {
        dio_release(h);
        return eSYS_ERROR;
    }
    std::memcpy(static_cast<uint8_t *>(row->row_data) + row->data_len - sizeof v, &v, sizeof v);
    return dio_write(h);
}

// The table's drawer (its item zero) and rows 1..kRows valued 10 * slot in
// member uno, unless an earlier open made them; written to the cache, for
// the caller's commit.
inline KIV_RETCODE seed(KIV_DB db, const char *name, KIV_UNO uno = 0) {
    DB_INSTANCE *dbi = &db->db_inst[uno];
    SCH_TBL_INFO_C ti = table(db, name, uno);
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(ti, 1, NOPGHOLD, nullptr, nullptr, &st, db->head.hErr, dbi));
    if (live(st)) return sOKAY;
    KIV_DRAWER drawer = sch_tbl_drawer(ti);
    KIV_DB_OBJ *o = nullptr;
    ITEMHNDL h = nullptr;
    KIV_TRY(dio_new_item(&drawer, drawer, 0, dio_create_iz, &o, &h, db->head.hErr, dbi));
    KIV_TRY(dio_write(h));
    for (KIV_SLOT s = 1; s <= kRows; ++s) KIV_TRY(write(db, name, s, static_cast<uint32_t>(10 * s), uno));
    return sOKAY;
}

} // namespace rows

class MarksTest : public CoreDbTest {
  public:
    static constexpr KIV_SLOT kRows = rows::kRows;

  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        callbacks_ = rows::cacheCallbacks();
        open({"marks"});
    }
    void TearDown() override {
        closeHandle();
        CoreDbTest::TearDown();
    }

  public:
    // Opens (creating when missing) the members named, with committed rows
    // 1..kRows valued 10 * slot in each member, unless they are there.
    void open(const std::vector<std::string> &members) {
        names_ = members;
        std::vector<const char *> catalogs(members.size(), kReferenceCatalog);
        ASSERT_EQ(sOKAY, openDb(members, catalogs, &db_));
        ASSERT_EQ(sOKAY, rows::prepare(db_));
        db_->db_read_only = DB_READ_WRITE; // a union opens read-only; these tests write to every member
        for (KIV_UNO u = 0; u < db_->no_of_unions; ++u) ASSERT_EQ(sOKAY, rows::seed(db_, "owner", u));
        ASSERT_EQ(sOKAY, dio_flush(db_));
    }

    void closeHandle() {
        if (db_ == nullptr) return;
        // A test that stopped half-way leaves its transaction: the caches
        // must be free of changes before they go.
        if (db_->trmark != nullptr) {
            EXPECT_EQ(sOKAY, dbTransAbort(db_, err()));
        }
        EXPECT_EQ(sOKAY, closeDb(db_));
        db_ = nullptr;
    }

    // What the file servers hold: the handle is closed (an exclusive opener
    // has the database to itself) and a new one reads the rows.
    std::vector<uint32_t> stored(KIV_UNO uno = 0) {
        closeHandle();
        open(names_);
        std::vector<uint32_t> v;
        for (KIV_SLOT s = 1; s <= kRows + 1; ++s) v.push_back(value(s, uno));
        return v;
    }

    KIV_ERR err() const { return db_->head.hErr; }
    DB_INSTANCE *dbi(KIV_UNO uno = 0) const { return &db_->db_inst[uno]; }

    static bool live(KIV_DB_OBJ_STATUS s) { return rows::live(s); }

    // The row's value as the handle sees it; 0 for no row.
    uint32_t value(KIV_SLOT slot, KIV_UNO uno = 0) { return rows::value(db_, "owner", slot, uno); }
    std::vector<uint32_t> values(KIV_UNO uno = 0) { return rows::values(db_, "owner", uno); }

    // Changes the row (making it when the slot has none) under the current
    // cache mark.
    void set(KIV_SLOT slot, uint32_t v, KIV_UNO uno = 0) { ASSERT_EQ(sOKAY, rows::write(db_, "owner", slot, v, uno)); }

    // The chain, newest first: type, id, cache mark, handed out, freed.
    std::string chain() const {
        std::string s;
        for (KIV_TRANS m = db_->trmark; m != nullptr; m = m->trnext) {
            s += std::to_string(m->transType) + ":" + (m->id != nullptr ? m->id : "?");
            s += m->hasMark ? "+m" : "";
            s += m->freed ? "+f" : "";
            s += " ";
        }
        return s;
    }
    // The members' open cache marks, newest first, as positions in the
    // chain (0 the newest mark); -1 for a mark the chain does not hold.
    std::vector<int> cacheMarks(KIV_UNO uno = 0) const {
        std::vector<int> v;
        const BVCACHE c = db_->db_inst[uno].cache;
        for (const VCACHE_MARK *cm = c->curr_mark; cm != &c->default_mark; cm = cm->older) {
            int at = 0, found = -1;
            for (KIV_TRANS m = db_->trmark; m != nullptr; m = m->trnext, ++at)
                if (cm->markCtx == m) found = at;
            v.push_back(found);
        }
        return v;
    }
    uint32_t modified(KIV_UNO uno = 0) const { return b_vcacheGetModifiedCount(db_->db_inst[uno].cache); }

    // Marks by kind, for readable expectations.
    static constexpr KIV_TRANS_TYPE kRootRead = KIV_TRANS_ROOT_READ;
    static constexpr KIV_TRANS_TYPE kRootUpdate = KIV_TRANS_ROOT_UPDATE;
    static constexpr KIV_TRANS_TYPE kNestedRead = KIV_TRANS_NESTED_READ;
    static constexpr KIV_TRANS_TYPE kNestedUpdate = KIV_TRANS_NESTED_UPDATE;

    KIV_TRANS startUpdate() {
        KIV_TRANS t = nullptr;
        EXPECT_EQ(sOKAY, dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
        return t;
    }
    KIV_TRANS startRead() {
        KIV_TRANS t = nullptr;
        EXPECT_EQ(sOKAY, dbStartRead(db_, KIV_LOCK_ALL, 0, KIV_FALSE, &t));
        return t;
    }

    KIV_DB db_ = nullptr;
    std::vector<std::string> names_;
};

} // namespace kivtest
