// marks_fixture.h - a hand-opened exclusive handle with the item cache's own
// callbacks (so that commits really write), rows of the table "owner" made
// and committed through the item floor, and readers of what the handle sees
// and of what the file server holds. Exclusive handles take no table locks,
// so transactions here exercise the marks, the caches and the server's
// commit and abort alone.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "core_fixture.h"
#include "item/item.h"
#include "trans/trans.h"

namespace kivtest {

class MarksTest : public CoreDbTest {
  public:
    static constexpr KIV_SLOT kRows = 3; // slots 1..kRows hold rows valued 10, 20, 30

  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        callbacks_ = {cache_cstr, cache_dstr, cache_convert, cache_full, cache_commit};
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
        ASSERT_EQ(sOKAY, b_lzmaCreate(&db_->lzma));
        // Expanded rows keep every byte of the row buffer, the test's value
        // in its last four bytes included.
        db_->config.item_format = KIV_ITEM_FORMAT_EXPANDED;
        db_->db_read_only = DB_READ_WRITE; // a union opens read-only; these tests write to every member
        for (KIV_UNO u = 0; u < db_->no_of_unions; ++u) {
            KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
            ASSERT_EQ(sOKAY, dio_get_row(owner(u), 1, NOPGHOLD, nullptr, nullptr, &st, err(), dbi(u)));
            if (live(st)) continue; // made by an earlier open
            KIV_DRAWER drawer = rows(u);
            KIV_DB_OBJ *o = nullptr;
            ITEMHNDL h = nullptr;
            ASSERT_EQ(sOKAY, dio_new_item(&drawer, drawer, 0, dio_create_iz, &o, &h, err(), dbi(u)));
            ASSERT_EQ(sOKAY, dio_write(h));
            for (KIV_SLOT s = 1; s <= kRows; ++s) set(s, static_cast<uint32_t>(10 * s), u);
        }
        ASSERT_EQ(sOKAY, dio_flush(db_));
    }

    void closeHandle() {
        if (db_ == nullptr) return;
        // A test that stopped half-way leaves its transaction: the caches
        // must be free of changes before they go.
        if (db_->trmark != nullptr) {
            EXPECT_EQ(sOKAY, dbTransAbort(db_, err()));
        }
        b_lzmaDestroy(db_->lzma);
        db_->lzma = nullptr;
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
    SCH_TBL_INFO_C owner(KIV_UNO uno = 0) const { return sch_find_table_by_name(dbi(uno)->sch, "owner", nullptr); }
    KIV_DRAWER rows(KIV_UNO uno = 0) const { return sch_tbl_drawer(owner(uno)); }

    static bool live(KIV_DB_OBJ_STATUS s) {
        return s == KIV_DB_OBJ_STATUS_CLEAN || s == KIV_DB_OBJ_STATUS_INSERTED_DIRTY ||
               s == KIV_DB_OBJ_STATUS_UPDATED_DIRTY;
    }

    // The row's value as the handle sees it; 0 for no row.
    uint32_t value(KIV_SLOT slot, KIV_UNO uno = 0) {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        EXPECT_EQ(sOKAY, dio_get_row(owner(uno), slot, PGHOLD_R, &row, &h, &st, err(), dbi(uno)));
        uint32_t v = 0;
        if (row != nullptr && live(st) && row->row_data != nullptr && row->data_len >= sizeof v)
            std::memcpy(&v, static_cast<const uint8_t *>(row->row_data) + row->data_len - sizeof v, sizeof v);
        dio_release(h);
        return v;
    }
    std::vector<uint32_t> values(KIV_UNO uno = 0) {
        std::vector<uint32_t> v;
        for (KIV_SLOT s = 1; s <= kRows + 1; ++s) v.push_back(value(s, uno));
        return v;
    }

    // Changes the row (making it when the slot has none) under the current
    // cache mark.
    void set(KIV_SLOT slot, uint32_t v, KIV_UNO uno = 0) {
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        KIV_ROW *row = nullptr;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        ASSERT_EQ(sOKAY, dio_get_row(owner(uno), slot, PGHOLD_W, &row, &h, &st, err(), dbi(uno)));
        if (!live(st)) {
            dio_release(h);
            ASSERT_EQ(sOKAY, dio_new_item(owner(uno), rows(uno), slot, dio_create_row, &o, &h, err(), dbi(uno)));
            row = &o->obj.row;
        }
        ASSERT_GE(row->data_len, sizeof v);
        std::memcpy(static_cast<uint8_t *>(row->row_data) + row->data_len - sizeof v, &v, sizeof v);
        ASSERT_EQ(sOKAY, dio_write(h));
    }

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
