// item_fixture.h - a fixture-opened database with the item cache's own
// callbacks installed, and helpers that put rows and item zero on the file
// server directly (encoded, framed and committed), so that the readers of the
// item floor have something stored to find.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "catalog_fixture.h"
#include "core_fixture.h"
#include "tx/dispatch/tx_dispatch.h"
#include "core/item/item.h"
#include "base/stored/item_frame.h"

namespace kivtest {

// The commit callback of these tests writes nothing: committing is not the
// item floor's business.
inline KIV_RETCODE acceptFull(uint32_t, void *) { return sOKAY; }
inline KIV_RETCODE ignoreCommit(void *, uint64_t, void *, void *) { return sOKAY; }

class ItemTest : public CoreDbTest {
  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        callbacks_ = {cache_cstr, cache_dstr, cache_convert, acceptFull, ignoreCommit};
        ASSERT_EQ(sOKAY, openDb({"items"}, {kReferenceCatalog}, &db_));
        dbi_ = &db_->db_inst[0];
        owner_ = sch_find_table_by_name(dbi_->sch, "owner", nullptr);
        ASSERT_NE(nullptr, owner_);
        rows_ = sch_tbl_drawer(owner_);
    }

    // Closes the database and opens (or creates) the one named instead.
    void useDb(const char *name) {
        ASSERT_EQ(sOKAY, closeDb(db_));
        ASSERT_EQ(sOKAY, openDb({name}, {kReferenceCatalog}, &db_));
        dbi_ = &db_->db_inst[0];
        owner_ = sch_find_table_by_name(dbi_->sch, "owner", nullptr);
        ASSERT_NE(nullptr, owner_);
        rows_ = sch_tbl_drawer(owner_);
    }

    KIV_ERR err() const { return db_->head.hErr; }

    // The last four bytes of a row's buffer carry a test marker; the
    // expanded encoding keeps every byte.
    static void setMark(KIV_ROW *row, uint32_t mark) {
        ASSERT_GE(row->data_len, sizeof mark);
        std::memcpy(static_cast<uint8_t *>(row->row_data) + row->data_len - sizeof mark, &mark, sizeof mark);
    }
    static uint32_t markOf(const KIV_ROW *row) {
        uint32_t mark = 0;
        if (row->row_data != nullptr && row->data_len >= sizeof mark)
            std::memcpy(&mark, static_cast<const uint8_t *>(row->row_data) + row->data_len - sizeof mark, sizeof mark);
        return mark;
    }

    // The stored frame of a row of owner carrying mark; corrupt gives a
    // frame whose row length does not match the table.
    std::vector<uint8_t> rowFrame(KIV_SLOT slot, uint32_t mark, bool corrupt = false) {
        KIV_DB_OBJ o{};
        EXPECT_EQ(sOKAY, dio_create_row(owner_, slot, &o, err(), dbi_));
        setMark(&o.obj.row, mark);
        if (corrupt) o.obj.row.data_len -= 1;
        KIV_BUFFER enc{}, framed{};
        b_buffInit(&enc, db_->head.mtag);
        b_buffInit(&framed, db_->head.mtag);
        B_ENCODER e = nullptr;
        EXPECT_EQ(sOKAY, b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &enc, db_->head.mtag, &e));
        EXPECT_EQ(sOKAY, row_pack_expanded(&o.obj.row, e));
        EXPECT_EQ(sOKAY, obj_compress(db_->lzma, KIV_COMPRESS_NONE, 0, KIV_ITEM_FORMAT_EXPANDED, &enc, &framed));
        std::vector<uint8_t> bytes(framed.data.u8, framed.data.u8 + framed.len);
        if (corrupt) o.obj.row.data_len += 1;
        cache_dstr(&o, dbi_);
        b_encoderDestroy(e);
        b_buffTerm(&enc);
        b_buffTerm(&framed);
        return bytes;
    }

    // One committed transaction on the server: the frames given are
    // written (inserted), the slots in deletes deleted.
    // With commit false the items are written and left uncommitted.
    void storeOnServer(KIV_DRAWER drawer, const std::map<KIV_SLOT, std::vector<uint8_t>> &items,
                       const std::vector<KIV_SLOT> &deletes = {}, bool commit = true) {
        std::vector<KIV_BUFFER> bufs(items.size());
        std::vector<KIV_ITEM> ins, del;
        size_t i = 0;
        for (const auto &[slot, bytes] : items) {
            b_buffInit(&bufs[i], db_->head.mtag);
            ASSERT_EQ(sOKAY, b_buffEmitBytesBulk(&bufs[i], bytes.data(), bytes.size()));
            KIV_ITEM it{};
            it.drawerType = KIV_DRAWER_TABLE;
            it.drawerId = drawer;
            it.slot = slot;
            it.state = KIV_ITEM_EXIST;
            it.buffer = &bufs[i++];
            ins.push_back(it);
        }
        for (KIV_SLOT s : deletes) {
            KIV_ITEM it{};
            it.drawerType = KIV_DRAWER_TABLE;
            it.drawerId = drawer;
            it.slot = s;
            it.state = KIV_ITEM_DELETED;
            del.push_back(it);
        }
        KIV_DRAWER_UPDATES upd{drawer, static_cast<uint32_t>(ins.size()), 0, static_cast<uint32_t>(del.size())};
        ASSERT_EQ(sOKAY, tx_dbWriteItems(dbi_->tfs_conn->userID, dbi_->dbID, 1, &upd, ins.data(), nullptr, del.data()));
        if (commit) {
            ASSERT_EQ(sOKAY, tx_dbOperation(dbi_->tfs_conn->userID, dbi_->dbID, DB_OP_COMMIT));
        }
        for (KIV_BUFFER &b : bufs) b_buffTerm(&b);
    }

    // Stores live rows of owner in the slots given, each marked 1000 + slot.
    void storeRows(const std::vector<KIV_SLOT> &slots) {
        std::map<KIV_SLOT, std::vector<uint8_t>> items;
        for (KIV_SLOT s : slots) items[s] = rowFrame(s, 1000 + static_cast<uint32_t>(s));
        storeOnServer(rows_, items);
    }

    // Item zero of a drawer made in the cache, written under the current mark.
    void makeItemZero(KIV_DRAWER drawer) {
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_new_item(&drawer, drawer, 0, dio_create_iz, &o, &h, err(), dbi_));
        ASSERT_EQ(sOKAY, dio_write(h));
    }

    KIV_DB_OBJ_STATUS statusOf(KIV_DRAWER drawer, KIV_SLOT slot, DIO_READ_FCN reader, const void *ctx) {
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        EXPECT_EQ(sOKAY, dio_get_item(ctx, drawer, slot, NOPGHOLD, reader, nullptr, nullptr, &st, err(), dbi_));
        return st;
    }

    KIV_SLOT total(KIV_DRAWER drawer) {
        KIV_SLOT t = 0;
        EXPECT_EQ(sOKAY, iz_gettotal(drawer, &t, dbi_, err()));
        return t;
    }

    KIV_DB db_ = nullptr;
    DB_INSTANCE *dbi_ = nullptr;
    SCH_TBL_INFO_C owner_ = nullptr;
    KIV_DRAWER rows_ = 0;
};

} // namespace kivtest
