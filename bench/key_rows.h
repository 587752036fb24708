// key_rows.h - the core's side of the key benchmarks: a database handle of
// one member or a union of several (CoreDb) whose table kv holds rows
// (k int64, a int64) with a B-tree key on k and an AVL key on a, both
// columns holding the entry's key, so that each key has the same entries as
// the peers' index on (key, id). Entries 1..n are split evenly over the
// members: member u holds entries u*n/m + 1 ... (u+1)*n/m in slots 1 ...
// n/m. The rows are written through the item floor (dio_allocNextSlot,
// dio_new_item), the B-tree entries put straight in with btree_insert
// through the key's operation table (its instance currency of the handle's
// btKeyInfo as context), the AVL entries with avl_insert; committed every
// batch rows. No uniqueness test and no row engine: the loading is not
// measured.
#pragma once

#include <cstdint>
#include <memory>

#include "bench_check.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "core/item/item.h"
#include "core/key/key.h"
#include "kivrowid.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace kivbench {

// Entry i (1-based): a key that the odd multiplier spreads over [0, 2^40),
// distinct for every i below 2^40 (so the keys come in random order), and
// the row id i in the peers.
inline int64_t keyOfEntry(uint64_t i) {
    return static_cast<int64_t>((i * 0x9E3779B97F4A7C15ull) & ((uint64_t{1} << 40) - 1));
}

// The entry i below 2^40 whose key is k: k times the multiplier's inverse
// modulo 2^64 (Newton's iteration, each step doubling the correct low
// bits), taken modulo 2^40. The checks map a peer's stored keys back to
// the entries they belong to with it.
inline uint64_t entryOfKey(int64_t k) {
    constexpr uint64_t m = 0x9E3779B97F4A7C15ull;
    uint64_t inv = m; // right in the low 3 bits: m * m = 1 mod 8 for odd m
    for (int step = 0; step < 5; ++step) inv *= 2 - m * inv;
    return (static_cast<uint64_t>(k) * inv) & ((uint64_t{1} << 40) - 1);
}

// Table kv (k int64 not null, a int64 not null) in drawer 5, a non-unique
// B-tree key on k in drawer 6 and a non-unique AVL key on a.
inline const char *const kKeyCatalog = R"JSON({
  "database":{
    "catver":1,
    "dbver":1,
    "encryption":"none",
    "maxdrawers":7,
    "nodrawers":7,
    "nextdrawer":7,
    "maxtabs":2,
    "notabs":2,
    "nexttab":2,
    "drawers":[
      {"dwrid":5,"tabid":"1(kv)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"1(kv)","srcid":0,"type":"btree"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"kv","type":"standard","nocols":2,"nextcol":2,"maxcols":2,"nokeys":2,"nextkey":2,"maxkeys":2,
        "columns":[
          {"colid":0,"name":"k","type":{"data_type":"int64"},"keyid":0,"usage":1,"not_null":"nn_k"},
          {"colid":1,"name":"a","type":{"data_type":"int64"},"keyid":1,"usage":1,"not_null":"nn_a"}
        ],
        "keys":[
          {"keyid":0,"dwrid":6,"type":"nonunique","method":"btree","nocols":1,"cols":[{"colid":"0(k)","order":"asc"}]},
          {"keyid":1,"dwrid":-1,"type":"nonunique","method":"avl","nocols":1,"cols":[{"colid":"1(a)","order":"asc"}]}
        ]
      }
    ]
  }
}
)JSON";

class KeyRows {
  public:
    // entries must be a multiple of members. No durability (UNSAFE), as
    // the peers (LMDB MDB_NOSYNC, SQLite synchronous=OFF); the item cache
    // holds every row and node.
    KeyRows(uint64_t entries, KIV_UNO members, uint32_t cacheObjects)
        : entries_(entries), members_(members), db_(dir_.path(), kKeyCatalog, "storage=ONDISK;durability=UNSAFE") {
        benchCheck(members != 0 && entries % members == 0 ? sOKAY : eINVARG, "entries per member");
        perMember_ = entries / members;
        db_.setMembers(members);
        db_.setCacheSize(cacheObjects);
        db_.open();
        ti_ = sch_find_table_by_name(db_.dbi()->sch, "kv", nullptr);
        benchCheck(ti_ != nullptr ? sOKAY : eNOTFOUND, "table kv");
        table_ = sch_tbl_constant(ti_);
        colK_ = sch_find_col_by_name(ti_, "k");
        colA_ = sch_find_col_by_name(ti_, "a");
        btree_ = sch_get_key_by_index(ti_, 0);
        avl_ = sch_get_key_by_index(ti_, 1);
        benchCheck(btree_ != nullptr && sch_key_method(btree_) == KIV_KEY_METHOD_BTREE && avl_ != nullptr &&
                           sch_key_method(avl_) == KIV_KEY_METHOD_AVL && colK_ != nullptr && colA_ != nullptr
                       ? sOKAY
                       : eNOTFOUND,
                   "keys");
        benchCheck(sv_create(&svK_, btree_, tag()), "sv_create");
        benchCheck(sv_create(&svA_, avl_, tag()), "sv_create");
    }
    ~KeyRows() {
        sv_destroy(svK_);
        sv_destroy(svA_);
    }
    KeyRows(const KeyRows &) = delete;
    KeyRows &operator=(const KeyRows &) = delete;

    // Every row and both keys' entries, batch rows a transaction.
    void load(uint64_t batch) {
        for (KIV_UNO u = 0; u < members_; ++u) {
            for (uint64_t first = 1; first <= perMember_; first += batch) {
                const KIV_TRANS tr = startUpdate();
                if (first == 1) {
                    SCH_INFO_C sch = db_.dbi(u)->sch;
                    benchCheck(dbiInitializeDrawer(db_.dbi(u), sch_drawer(sch, sch_tbl_drawer(ti_))), "table drawer");
                    benchCheck(dbiInitializeDrawer(db_.dbi(u), sch_drawer(sch, sch_key_drawer_ndx(btree_))),
                               "key drawer");
                }
                for (uint64_t s = first; s < first + batch && s <= perMember_; ++s) addRow(u, s);
                benchCheck(transEnd(tr), "transEnd");
            }
        }
    }

    // Both indexes hold every entry, soundly (their checkers).
    void check() {
        const KIV_TRANS tr = startRead();
        for (KIV_UNO u = 0; u < members_; ++u) {
            B_TREE_CHECK_INFO bi{};
            benchCheck(btree_check(&index_btree_fcns, instance(btree_, u), db_.err(), &bi), "btree_check");
            benchCheck(bi.entries == perMember_ ? sOKAY : eDBCORRUPTED, "B-tree entries");
            AVL_CHECK_INFO ai{};
            benchCheck(avl_check(avl_, db_.err(), db_.dbi(u), &ai), "avl_check");
            benchCheck(ai.rows == perMember_ ? sOKAY : eDBCORRUPTED, "AVL entries");
        }
        benchCheck(transEnd(tr), "transEnd");
    }

    KIV_DB db() const { return db_.db(); }
    KIV_ERR err() const { return db_.err(); }
    PSP_MEMTAG tag() const { return db_.db()->head.mtag; }
    SCH_KEY_INFO_C btreeKey() const { return btree_; }
    SCH_KEY_INFO_C avlKey() const { return avl_; }
    // The key's column (its only element).
    SCH_COL_INFO_C column(SCH_KEY_INFO_C ki) const { return ki == btree_ ? colK_ : colA_; }
    uint64_t entries() const { return entries_; }

    // The handle's currency of ki (made on first use).
    KEY_CURR *currency(SCH_KEY_INFO_C ki) const {
        KEY_CURR *kc = nullptr;
        benchCheck(getKeyCurr(db()->btKeyInfo, ki, db(), tag(), &kc), "getKeyCurr");
        return kc;
    }
    KEY_INST_CURR *instance(SCH_KEY_INFO_C ki, KIV_UNO uno) const { return keyInstance(currency(ki), uno); }

    // The entry number of a row id of kv.
    uint64_t entryOf(KIV_ROWID_T rid) const {
        uint8_t uno = 0;
        const uint64_t slot = kiv_rowidDecode(rid, &uno);
        return uno * perMember_ + slot;
    }

    KIV_TRANS startRead() const {
        KIV_TRANS tr = nullptr;
        benchCheck(dbStartRead(db(), &table_, 1, KIV_FALSE, &tr), "dbStartRead");
        return tr;
    }
    KIV_TRANS startUpdate() const {
        KIV_TRANS tr = nullptr;
        benchCheck(dbStartUpdate(db(), &table_, 1, KIV_LOCK_NONE, 0, &tr), "dbStartUpdate");
        return tr;
    }

  private:
    // The row takes the drawer's next slot, as an insertion does (item
    // zero's next slot is where a rebuild's walk of the rows ends).
    void addRow(KIV_UNO u, uint64_t s) {
        KIV_SLOT slot = 0;
        benchCheck(dio_allocNextSlot(sch_tbl_drawer(ti_), &slot, err(), db_.dbi(u)), "dio_allocNextSlot");
        benchCheck(slot == s ? sOKAY : eDBCORRUPTED, "slot");
        KIV_VALUE v{};
        v.status = vsOKAY;
        v.type = KIV_INT64;
        v.vt.i64v = keyOfEntry(u * perMember_ + s);
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        benchCheck(dio_new_item(ti_, sch_tbl_drawer(ti_), slot, dio_create_row, &o, &h, err(), db_.dbi(u)), "row");
        setColumn(&o->obj.row, colK_, v);
        setColumn(&o->obj.row, colA_, v);
        benchCheck(dio_write(h), "dio_write");
        benchCheck(sv_update_col(svK_, colK_, &v), "sv_update_col");
        benchCheck(btree_insert(&index_btree_fcns, instance(btree_, u), nullptr, svK_, slot, err()), "btree_insert");
        benchCheck(sv_update_col(svA_, colA_, &v), "sv_update_col");
        benchCheck(avl_insert(avl_, svA_, slot, err(), db_.dbi(u)), "avl_insert");
    }
    void setColumn(KIV_ROW *row, SCH_COL_INFO_C ci, const KIV_VALUE &v) const {
        auto *data = static_cast<uint8_t *>(row->data.buffer.col_data);
        size_t len = sch_col_byte_len(ci);
        KIV_HAS_VALUE_T *hv = sch_col_has_value_offset(ci) != 0 ? data + sch_col_has_value_offset(ci) : nullptr;
        benchCheck(sch_col_copy_to_buff_fcn(ci, data + sch_col_offset(ci), &len, hv, &v), "column");
        row->data.buffer.col_status[sch_find_col_active_ndx(ti_, sch_col_ndx(ci))] = vsOKAY;
    }

    uint64_t entries_;
    KIV_UNO members_;
    uint64_t perMember_ = 0;
    ScratchDir dir_;
    CoreDb db_;
    SCH_TBL_INFO_C ti_ = nullptr;
    KIV_TABLE_ID table_ = 0;
    SCH_COL_INFO_C colK_ = nullptr;
    SCH_COL_INFO_C colA_ = nullptr;
    SCH_KEY_INFO_C btree_ = nullptr;
    SCH_KEY_INFO_C avl_ = nullptr;
    KIV_SEARCH_VAL svK_ = nullptr;
    KIV_SEARCH_VAL svA_ = nullptr;
};

} // namespace kivbench
