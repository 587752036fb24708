// drawer_fixture.h - a fixture-opened database with a drawer of every kind and
// the item cache's own callbacks (so that commits really write), for the
// tests of drawer set-up, re-initialisation and dropping. Readers give what
// a handle sees of a drawer (item zero's fields, the status of a slot) and,
// through a handle opened afresh, what the file server holds.
//
// The catalog: table 1 "owner" (rows in drawer 5, a B-tree primary key in
// drawer 6, a blob column in drawer 7, a text column "label"), table 2
// "member" (rows in 8, a hash primary key in 9, a reference to owner in
// 10), table 3 "place" (rows in 11, an R-tree key over a box of four
// double in 12).
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "core/item/item.h"
#include "base/stored/encrypt_head.h"
#include "core/trans/trans.h"

namespace kivtest {

inline const char *const kDrawerCatalog = R"JSON({
  "database":{
    "catver":1,
    "dbver":7,
    "encryption":"none",
    "maxdrawers":13,
    "nodrawers":13,
    "nextdrawer":13,
    "nodoms":0,
    "maxdoms":0,
    "maxtabs":4,
    "notabs":4,
    "nexttab":4,
    "drawers":[
      {"dwrid":5,"tabid":"1(owner)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"1(owner)","srcid":0,"type":"btree"},
      {"dwrid":7,"tabid":"1(owner)","srcid":2,"type":"blob"},
      {"dwrid":8,"tabid":"2(member)","srcid":2,"type":"table"},
      {"dwrid":9,"tabid":"2(member)","srcid":0,"type":"hash"},
      {"dwrid":10,"tabid":"2(member)","srcid":0,"type":"ref"},
      {"dwrid":11,"tabid":"3(place)","srcid":3,"type":"table"},
      {"dwrid":12,"tabid":"3(place)","srcid":0,"type":"rtree"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"owner","type":"standard","nocols":3,"nextcol":3,"maxcols":3,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[
          {"colid":0,"name":"id","type":{"data_type":"int32"},"keyid":0,"usage":1},
          {"colid":1,"name":"label","type":{"data_type":"varchar","length":40}},
          {"colid":2,"name":"photo","type":{"data_type":"blob"},"dwrid":7}
        ],
        "keys":[
          {"keyid":0,"dwrid":6,"type":"primary","method":"btree","refcount":1,"nocols":1,"cols":[{"colid":"0(id)","order":"asc"}]}
        ]
      },
      {"tabid":2,"dwrid":8,"name":"member","type":"standard","nocols":3,"nextcol":3,"maxcols":3,"nokeys":1,"nextkey":1,"maxkeys":1,"norefs":1,"maxrefs":1,
        "columns":[
          {"colid":0,"name":"mid","type":{"data_type":"int64"},"usage":1},
          {"colid":1,"name":"oid","type":{"data_type":"int32"},"refid":0,"r_tabid":"1(owner)","r_colid":"0(id)","usage":3},
          {"colid":2,"name":"amount","type":{"data_type":"int32"},"usage":4}
        ],
        "keys":[
          {"keyid":0,"dwrid":9,"name":"member_pk","type":"primary","method":"hash","nocols":1,"cols":[{"colid":"0(mid)","order":"asc"}]}
        ],
        "refs":[
          {"refid":0,"dwrid":10,"name":"member_oid","otabid":"1(owner)","pkeyid":"0(id)","on_upd":"cascade","on_del":"restrict","nocols":1,"nosortcols":1,"cols":["1(oid)"],"sortcols":[{"colid":"2(amount)","order":"desc"}]}
        ]
      },
      {"tabid":3,"dwrid":11,"name":"place","type":"standard","nocols":2,"nextcol":2,"maxcols":2,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[
          {"colid":0,"name":"pid","type":{"data_type":"int32"}},
          {"colid":1,"name":"box","type":{"data_type":"double","noelts":4},"keyid":0,"usage":1}
        ],
        "keys":[
          {"keyid":0,"dwrid":12,"name":"place_box","type":"nonunique","method":"rtree","nocols":1,"cols":[{"colid":"1(box)","order":"asc"}]}
        ]
      }
    ]
  }
}
)JSON";

// The drawers of kDrawerCatalog.
inline constexpr KIV_DRAWER kOwnerRows = 5, kOwnerKey = 6, kPhotos = 7, kMemberRows = 8, kMemberKey = 9,
                            kMemberRef = 10, kPlaceRows = 11, kPlaceKey = 12;
inline const std::vector<KIV_DRAWER> kUserDrawers{kOwnerRows, kOwnerKey,  kPhotos,    kMemberRows,
                                                  kMemberKey, kMemberRef, kPlaceRows, kPlaceKey};
inline constexpr KIV_TABLE_ID kOwner = 0x10001, kMember = 0x10002, kPlace = 0x10003;

// What a handle sees of a drawer's item zero.
struct IzView {
    KIV_RETCODE rc = eNOTIMPLEMENTED; // of dio_get_iz
    KIV_SLOT next = 0;
    KIV_SLOT total = 0;
    KIV_ENC_TYPE encType = KIV_ENC_NONE;
    std::vector<uint8_t> dbKey, drawerKey;
    KIV_SLOT root = 0; // avlRoots[0], 0 without roots
};

class DrawerDbTest : public CoreDbTest {
  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        callbacks_ = {cache_cstr, cache_dstr, cache_convert, cache_full, cache_commit};
    }
    void TearDown() override {
        while (!handles_.empty()) close(handles_.back());
        CoreDbTest::TearDown();
    }

    // Opens (creating) the database name in openMode_ with kDrawerCatalog;
    // items are written expanded and uncompressed, so that a row's bytes
    // stand in the pack file as they are (unless enciphered).
    KIV_DB open(const std::string &name) {
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, openDb({name}, {kDrawerCatalog}, &db));
        if (db == nullptr) return nullptr;
        EXPECT_EQ(sOKAY, b_lzmaCreate(&db->lzma));
        db->config.item_format = KIV_ITEM_FORMAT_EXPANDED;
        db->config.obj_compress_method = KIV_COMPRESS_NONE;
        handles_.push_back(db);
        return db;
    }

    // Gives up a transaction left open, frees the drawers' key objects (the
    // open-time code that would is not the business of these tests) and
    // closes the handle.
    void close(KIV_DB db) {
        auto it = std::find(handles_.begin(), handles_.end(), db);
        ASSERT_NE(handles_.end(), it);
        handles_.erase(it);
        if (is_trans_active(db)) {
            EXPECT_EQ(sOKAY, dbTransAbort(db, db->head.hErr));
        }
        dropKeyObjects(db);
        if (db->prand != nullptr) psp_randDestroy(db->prand);
        db->prand = nullptr;
        b_lzmaDestroy(db->lzma);
        db->lzma = nullptr;
        EXPECT_EQ(sOKAY, closeDb(db));
    }

  public:
    static void dropKeyObjects(KIV_DB db) {
        DB_INSTANCE *dbi = &db->db_inst[0];
        for (KIV_DRAWER d = 0; d < 64; ++d) {
            KIV_DRAWER_INFO *info = nullptr;
            if (check_drawer_info(d, dbi, &info) != sOKAY) continue;
            if (info->enc_out != nullptr && info->enc_out != info->enc_in) deleteKey(info->enc_out);
            deleteKey(info->enc_in);
            info->enc_in = info->enc_out = nullptr;
        }
    }
    static void deleteKey(KIV_ENCRYPT enc) {
        if (enc != nullptr) reinterpret_cast<const KIV_ENCRYPT_HEAD *>(enc)->delFcn(enc);
    }

    static DB_INSTANCE *dbi(KIV_DB db) { return &db->db_inst[0]; }
    static SCH_DRAWER_INFO_C drawer(KIV_DB db, KIV_DRAWER d) { return sch_drawer(db->sch, d); }

    static KIV_TRANS startUpdate(KIV_DB db, const KIV_TABLE_ID *tables = KIV_LOCK_ALL, uint32_t count = 0) {
        KIV_TRANS t = nullptr;
        EXPECT_EQ(sOKAY, dbStartUpdate(db, tables, count, KIV_LOCK_NONE, 0, &t));
        return t;
    }

    static IzView iz(KIV_DB db, KIV_DRAWER d) {
        IzView v;
        KIV_ITEM_ZERO *z = nullptr;
        ITEMHNDL h = nullptr;
        v.rc = dio_get_iz(d, PGHOLD_R, &z, &h, db->head.hErr, dbi(db));
        if (v.rc != sOKAY) return v;
        v.next = z->next;
        v.total = z->total;
        v.encType = z->encType;
        v.dbKey.assign(z->dbKey, z->dbKey + 16);
        v.drawerKey.assign(z->drawerKey, z->drawerKey + 16);
        v.root = z->numAvls != 0 ? z->avlRoots[0] : 0;
        dio_release(h);
        return v;
    }

    // The status of a slot as the handle sees it, read with the reader of
    // the drawer's kind; the object stays in the cache.
    static KIV_DB_OBJ_STATUS status(KIV_DB db, KIV_DRAWER d, KIV_SLOT slot) {
        SCH_DRAWER_INFO_C di = drawer(db, d);
        const void *ctx = nullptr;
        DIO_READ_FCN reader = nullptr;
        switch (sch_drawer_type(di)) {
            case KIV_DRAWER_BTREE:
                ctx = sch_drawer_key(di), reader = dio_read_index_node;
                break;
            case KIV_DRAWER_HASH:
                ctx = sch_drawer_key(di), reader = dio_read_bucket;
                break;
            case KIV_DRAWER_REF:
                ctx = sch_drawer_ref(di), reader = dio_read_join_node;
                break;
            case KIV_DRAWER_BLOB:
                ctx = sch_drawer_blob_col(di), reader = dio_read_blob_node;
                break;
            case KIV_DRAWER_TABLE:
                ctx = sch_drawer_table(di), reader = dio_read_row;
                break;
            case KIV_DRAWER_RTREE:
                ctx = sch_drawer_key(di), reader = dio_read_rtree_node;
                break;
        }
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        EXPECT_EQ(sOKAY, dio_get_item(ctx, d, slot, NOPGHOLD, reader, nullptr, nullptr, &st, db->head.hErr, dbi(db)));
        return st;
    }
    static bool has(KIV_DB_OBJ_STATUS s) { return (s & KIV_DB_OBJ_CONTENT) != 0; }

    // A new row of owner in the next slot, its label column holding text.
    static KIV_SLOT addOwnerRow(KIV_DB db, const char *text) {
        SCH_TBL_INFO_C owner = sch_find_table_by_name(db->sch, "owner", nullptr);
        KIV_SLOT slot = 0;
        EXPECT_EQ(sOKAY, dio_allocNextSlot(kOwnerRows, &slot, db->head.hErr, dbi(db)));
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        EXPECT_EQ(sOKAY, dio_new_item(owner, kOwnerRows, slot, dio_create_row, &o, &h, db->head.hErr, dbi(db)));
        if (h == nullptr) return 0;
        SCH_COL_INFO_C label = sch_get_col_by_index(owner, 1);
        std::memcpy(static_cast<uint8_t *>(o->obj.row.data.buffer.col_data) + sch_col_offset(label), text,
                    std::strlen(text) + 1);
        EXPECT_EQ(sOKAY, dio_write(h));
        return slot;
    }
    // The label of an owner row; "" for no row.
    static std::string ownerLabel(KIV_DB db, KIV_SLOT slot) {
        SCH_TBL_INFO_C owner = sch_find_table_by_name(db->sch, "owner", nullptr);
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        EXPECT_EQ(sOKAY, dio_get_row(owner, slot, PGHOLD_R, &row, &h, &st, db->head.hErr, dbi(db)));
        std::string s;
        if (has(st) && row->data.buffer.col_data != nullptr)
            s = reinterpret_cast<const char *>(static_cast<const uint8_t *>(row->data.buffer.col_data) +
                                               sch_col_offset(sch_get_col_by_index(owner, 1)));
        dio_release(h);
        return s;
    }

    // The database's directory in the document root and every byte of its
    // pack files.
    std::string dbDir(const std::string &name) const { return tmp_.path() + "/" + name + ".kiv"; }
    std::string packBytes(const std::string &name) const {
        std::string all;
        DIR *d = opendir(dbDir(name).c_str());
        if (d == nullptr) return all;
        while (const dirent *e = readdir(d)) {
            const std::string f = e->d_name;
            if (f.size() < 5 || f.compare(f.size() - 5, 5, ".pack") != 0) continue;
            std::ifstream in(dbDir(name) + "/" + f, std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        closedir(d);
        return all;
    }

  protected:
    std::vector<KIV_DB> handles_;
};

} // namespace kivtest
