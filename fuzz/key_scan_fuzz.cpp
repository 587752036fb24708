// key_scan_fuzz.cpp - libFuzzer target for the core's key scans over a
// union of two members whose indexes the input damages: finds, first and
// last entries, steps both ways with and without a limit, and repositioning
// after a reset, through a key currency with one instance per member.
//
// Once per run an embedded file server is started and a core handle opened
// on a union of two in-memory databases of one table t with a key of each
// indexed method: b (non-unique B-tree, int64), a (non-unique AVL, int32), h
// (unique hash, int64) and box (non-unique 2-D R-tree, double[4]). Member 0
// gets 150 committed rows, member 1 260, stored expanded; values repeat in
// and across the members (b and a), h is unique within a member and shared
// by some rows of the two. Rows are written through the item floor and
// their entries put straight into the indexes (the B-tree through the key
// operation table with the key's instance currency of the member).
//
// Input: byte 0 picks the key (bits 0-1: B-tree, AVL, hash, R-tree) and bit
// 2 makes the currency's key direction reverse. Byte 1 (modulo 33) is the
// number of changes; each change is six bytes: the member (bit 0), the item
// (byte modulo the member's nodes, rows or buckets), the field, its index
// and a 16-bit value, applied to the picked key's index as the item cache
// holds it under an update transaction:
//  - B-tree node (field % 4): the entry count, value % 34; a child, value %
//    (nodes + 3); a row id, 1 + value % 263; a data byte, value's low byte
//    xored in at index * 8 + value's high byte;
//  - AVL link record (field % 5): the flags set; the left link; the right
//    link (value % (rows + 3)); the flags xored; the tree's root;
//  - hash bucket (field % 8): the entry count, value % 33 (or value with its
//    high bit); an entry's cached code, value xored in; its row-slot count,
//    value % 4; its reservation, value % 4 (or value); the depth, value %
//    66; the global depth, value % 66; a key byte xored (the cached code
//    dropped); an entry's first row slot, 1 + value % 263;
//  - R-tree node (field % 6): the entry count, value % 34; the level, value %
//    21; the dimension count, value % 4; a child or row id, 1 + value %
//    (the larger of nodes and rows, plus 3); a coordinate, the signed value
//    or NaN; an entry's lower and upper first corner swapped.
// The bytes after the changes are key operations of three bytes each (at
// most 64): the operation (bits 0-2), the direction (bit 3) and a 16-bit
// argument: key_firstlast; key_find of the argument's value; key_nextprev
// without a limit; key_nextprev with the argument's value as the limit;
// keycurr_reset; up to 1 + argument % 32 steps; a whole scan from the edge;
// a fresh currency. For the R-tree the argument makes the search (its
// relation and window, or a row's own box) that every operation passes.
//
// Checked:
//  - every call answers sOKAY with a row id of member 0 or 1 and a slot in
//    range (the one the currency's current instance stands on), sNOTFOUND
//    or an error code, never a crash, an access out of bounds
//    (AddressSanitizer, UndefinedBehaviorSanitizer) or a hang (scans stop
//    after four times the rows: a damaged index may loop), and leaves no
//    hold in either member's item cache;
//  - an input without changes scans the key as built: every row exactly
//    once in (value, member, slot) order both ways, starting again at the
//    edge after the end, and a reset between steps neither loses nor
//    repeats an entry (a turn after it lands on the entry before); a
//    limited scan is the unlimited one cut at the limit; a find lands on
//    the first entry of its value in the merged order (the hash key: the
//    first member holding it) and a step goes on from there, or from where
//    a missing value would stand; an R-tree search finds exactly the boxes
//    a scan of the rows finds;
//  - when the checkers pass both members' damaged index, a whole scan gives
//    their entry count (in order, for the ordered methods);
//  - the rollback restores every index of both members as built.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "core/db_structs.h"
#include "base/errors/errorapi.h"
#include "fuzz_core_handle.h"
#include "fuzz_files.h"
#include "tx/handle/tfs_handle.h"
#include "index_damage.h"
#include "core/index/index.h"
#include "core/item/item.h"
#include "core/item_structs.h"
#include "core/key/key.h"
#include "kivrowid.h"
#include "base/options/tfs_config.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "tfs/embed/tfs_server.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

using kivfuzz::check;

// Table t with one key of each indexed method (drawers 6, 7 and 8; the AVL
// tree lives in the rows).
const char *const kCatalog = R"JSON({
  "database":{
    "catver":1,
    "dbver":1,
    "encryption":"none",
    "maxdrawers":9,
    "nodrawers":9,
    "nextdrawer":9,
    "maxtabs":2,
    "notabs":2,
    "nexttab":2,
    "drawers":[
      {"dwrid":5,"tabid":"1(t)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"1(t)","srcid":0,"type":"btree"},
      {"dwrid":7,"tabid":"1(t)","srcid":2,"type":"hash"},
      {"dwrid":8,"tabid":"1(t)","srcid":3,"type":"rtree"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"t","type":"standard","nocols":4,"nextcol":4,"maxcols":4,"nokeys":4,"nextkey":4,"maxkeys":4,
        "columns":[
          {"colid":0,"name":"b","type":{"data_type":"int64"},"keyid":0,"usage":1,"not_null":"nn_b"},
          {"colid":1,"name":"a","type":{"data_type":"int32"},"keyid":1,"usage":1,"not_null":"nn_a"},
          {"colid":2,"name":"h","type":{"data_type":"int64"},"keyid":2,"usage":1,"not_null":"nn_h"},
          {"colid":3,"name":"box","type":{"data_type":"double","noelts":4},"keyid":3,"usage":1}
        ],
        "keys":[
          {"keyid":0,"dwrid":6,"name":"t_b","type":"nonunique","method":"btree","nocols":1,"cols":[{"colid":"0(b)","order":"asc"}]},
          {"keyid":1,"dwrid":-1,"name":"t_a","type":"nonunique","method":"avl","nocols":1,"cols":[{"colid":"1(a)","order":"asc"}]},
          {"keyid":2,"dwrid":7,"name":"t_h","type":"unique","method":"hash","nocols":1,"cols":[{"colid":"2(h)","order":"asc"}]},
          {"keyid":3,"dwrid":8,"name":"t_box","type":"nonunique","method":"rtree","nocols":1,"cols":[{"colid":"3(box)","order":"asc"}]}
        ]
      }
    ]
  }
}
)JSON";

enum Method : uint8_t { kBtree = 0, kAvl = 1, kHash = 2, kRtree = 3 };
constexpr size_t kMethods = 4;
constexpr KIV_KEY_METHOD kMethodOf[kMethods] = {KIV_KEY_METHOD_BTREE, KIV_KEY_METHOD_AVL, KIV_KEY_METHOD_HASH,
                                                KIV_KEY_METHOD_RTREE};

constexpr KIV_UNO kMembers = 2;
constexpr KIV_SLOT kRows[kMembers] = {150, 260};
constexpr KIV_SLOT kMaxRows = 260;
constexpr KIV_SLOT kRowIds = kMaxRows + 3; // row ids a change may write: 1 .. kRowIds
constexpr int64_t kBValues = 53;           // b in [0, 53)
constexpr int32_t kAValues = 41;           // a in [0, 41)
constexpr size_t kGroup = 6;
constexpr size_t kOpBytes = 3;
constexpr size_t kMaxOps = 64;

using Box = std::array<double, 4>; // lower x, lower y, upper x, upper y

int64_t bOf(KIV_SLOT s) { return static_cast<int64_t>((s * 7919) % kBValues); }
int32_t aOf(KIV_SLOT s) { return static_cast<int32_t>((s * 31) % kAValues); }
int64_t hOf(KIV_UNO u, KIV_SLOT s) { return static_cast<int64_t>(s) * (u == 0 ? 3 : 2); }

struct RowId {
    KIV_UNO uno = 0;
    KIV_SLOT slot = 0;
    auto operator<=>(const RowId &) const = default;
};

RowId split(KIV_ROWID_T rid) {
    RowId r;
    r.slot = kiv_rowidDecode(rid, &r.uno);
    return r;
}

// An entry of an ordered key: its value, then member and slot.
struct Entry {
    int64_t value = 0;
    RowId row;
    auto operator<=>(const Entry &) const = default;
};

struct Member {
    std::vector<Box> boxes; // by slot, [0] unused
    uint64_t btreeNodes = 0;
    uint64_t rtreeNodes = 0;
    std::vector<KIV_SLOT> buckets; // the slots that hold a bucket
    HASH_CHECK_INFO hash{};
};

KIV_VALUE intValue(KIV_TYPE type, int64_t v) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = type;
    if (type == KIV_INT32)
        x.vt.i32v = static_cast<int32_t>(v);
    else
        x.vt.i64v = v;
    return x;
}

// A box value over the four doubles, which must outlive it.
KIV_VALUE boxValue(const Box &b) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_DOUBLE;
    x.elts = 4;
    x.len = sizeof(double) * 4;
    x.vt.da = const_cast<double *>(b.data());
    return x;
}

// ---- the handle and its indexes ------------------------------------------------

struct Handle {
    std::string root;
    DB_TFST *server = nullptr;
    KIV_DB db = nullptr;
    SCH_TBL_INFO_C ti = nullptr;
    SCH_KEY_INFO_C keys[kMethods] = {};
    SCH_COL_INFO_C cols[kMethods] = {};
    // The currencies the indexes were filled through; their instances are
    // the B-tree's context and the R-tree's position for the checkers.
    KEY_CURR load[kMethods] = {};
    // The values and searches made from the input: one sought, one a limit.
    KIV_SEARCH_VAL probe[kMethods] = {};
    KIV_SEARCH_VAL limit[kMethods] = {};
    Member members[kMembers];
    std::vector<Entry> ordered[kMethods]; // the B-tree's and AVL's entries as built, sorted

    Handle() {
        check(psp_init() == sOKAY);
        root = kivfuzz::scratchDir("kivfuzz-keyscan");
        KIV_TFS_CONFIGURATION config{};
        b_optionInitializeTFS(&config);
        config.docroot = root.data();
        check(tfst_init(&config, KIV_FALSE, &server) == sOKAY);
        db = kivfuzz::openCoreUnion(&server->db_tfs, {"keyscan0", "keyscan1"}, kCatalog, KIV_ITEM_FORMAT_EXPANDED);
        db->db_read_only = DB_READ_WRITE; // a union opens read-only; the rows are written to every member
        ti = sch_find_table_by_name(db->sch, "t", nullptr);
        check(ti != nullptr);
        for (size_t k = 0; k < kMethods; ++k) {
            keys[k] = sch_get_key_by_index(ti, static_cast<KIV_KEY_INDEX>(k));
            check(keys[k] != nullptr && sch_key_method(keys[k]) == kMethodOf[k]);
            cols[k] = sch_elem_col(sch_key_elem_c(keys[k], 0));
            check(initKeyCurr(keys[k], db, db->head.mtag, &load[k]) == sOKAY && load[k].num_inst == kMembers);
            check(sv_create(&probe[k], keys[k], db->head.mtag) == sOKAY);
            check(sv_create(&limit[k], keys[k], db->head.mtag) == sOKAY);
        }
        KIV_TRANS tr = startUpdate();
        uint64_t seed = 88172645463325252ull;
        for (KIV_UNO u = 0; u < kMembers; ++u) {
            check(dbiInitializeDrawer(dbi(u), sch_drawer(dbi(u)->sch, sch_tbl_drawer(ti))) == sOKAY);
            for (SCH_KEY_INFO_C ki : keys)
                if (sch_key_method(ki) != KIV_KEY_METHOD_AVL)
                    check(dbiInitializeDrawer(dbi(u), sch_drawer(dbi(u)->sch, sch_key_drawer_ndx(ki))) == sOKAY);
            Member &m = members[u];
            m.boxes.assign(1, Box{});
            for (KIV_SLOT s = 1; s <= kRows[u]; ++s) {
                Box b{};
                for (size_t d = 0; d < 2; ++d) {
                    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
                    b[d] = static_cast<double>(seed % 1000);
                    b[2 + d] = b[d] + static_cast<double>((seed >> 20) % 50);
                }
                m.boxes.push_back(b);
                makeRow(u, s);
                for (size_t k = 0; k < kMethods; ++k) indexRow(k, u, s);
                ordered[kBtree].push_back({bOf(s), {u, s}});
                ordered[kAvl].push_back({aOf(s), {u, s}});
            }
        }
        check(transEnd(tr) == sOKAY);
        std::sort(ordered[kBtree].begin(), ordered[kBtree].end());
        std::sort(ordered[kAvl].begin(), ordered[kAvl].end());
        for (KIV_UNO u = 0; u < kMembers; ++u) {
            Member &m = members[u];
            B_TREE_CHECK_INFO bt{};
            check(btreeCheck(u, &bt) == sOKAY && bt.entries == kRows[u] && bt.depth > 1);
            m.btreeNodes = bt.nodes;
            AVL_CHECK_INFO avl{};
            check(avlCheck(u, &avl) == sOKAY && avl.rows == kRows[u]);
            check(hashCheck(u, &m.hash) == sOKAY && m.hash.entries == kRows[u] && m.hash.buckets > 1);
            for (KIV_SLOT s = 1; s <= m.hash.highest; ++s) {
                KIV_DB_OBJ *o = nullptr;
                ITEMHNDL hd = nullptr;
                KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
                check(dio_get_item(keys[kHash], sch_key_drawer_ndx(keys[kHash]), s, PGHOLD_R, dio_read_bucket, &o, &hd,
                                   &st, err(), dbi(u)) == sOKAY);
                if ((st & KIV_DB_OBJ_CONTENT) != 0) m.buckets.push_back(s);
                dio_release(hd);
            }
            check(m.buckets.size() == m.hash.buckets);
            R_TREE_CHECK_INFO rt{};
            check(rtreeCheck(u, &rt) == sOKAY && rt.entries == kRows[u] && rt.nodes > 1);
            m.rtreeNodes = rt.nodes;
        }
    }
    // The handle stays for the whole run; at exit it is closed and the
    // server stopped, their codes of no use any more (the directory goes
    // with the scratch directories).
    ~Handle() {
        for (size_t k = 0; k < kMethods; ++k) {
            cleanupKeyCurr(&load[k]);
            sv_destroy(probe[k]);
            sv_destroy(limit[k]);
        }
        (void)dbClose(db, KIV_FALSE, KIV_TRUE);
        (void)dbFree(db);
        (void)tfst_term(server);
    }

    DB_INSTANCE *dbi(KIV_UNO u) const { return &db->db_inst[u]; }
    KIV_ERR err() const { return db->head.hErr; }
    KEY_INST_CURR *loader(size_t k, KIV_UNO u) { return &load[k].key_inst_curr[u]; }

    KIV_TRANS startUpdate() {
        KIV_TRANS tr = nullptr;
        check(dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &tr) == sOKAY);
        return tr;
    }

    void setColumn(KIV_ROW *row, SCH_COL_INFO_C ci, const KIV_VALUE &v) {
        auto *data = static_cast<uint8_t *>(row->data.buffer.col_data);
        size_t len = sch_col_byte_len(ci);
        KIV_HAS_VALUE_T *hv = sch_col_has_value_offset(ci) != 0 ? data + sch_col_has_value_offset(ci) : nullptr;
        check(sch_col_copy_to_buff_fcn(ci, data + sch_col_offset(ci), &len, hv, &v) == sOKAY);
        row->data.buffer.col_status[sch_find_col_active_ndx(ti, sch_col_ndx(ci))] = vsOKAY;
    }
    void makeRow(KIV_UNO u, KIV_SLOT s) {
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        check(dio_new_item(ti, sch_tbl_drawer(ti), s, dio_create_row, &o, &h, err(), dbi(u)) == sOKAY);
        KIV_ROW *row = &o->obj.row;
        setColumn(row, cols[kBtree], intValue(KIV_INT64, bOf(s)));
        setColumn(row, cols[kAvl], intValue(KIV_INT32, aOf(s)));
        setColumn(row, cols[kHash], intValue(KIV_INT64, hOf(u, s)));
        setColumn(row, cols[kRtree], boxValue(members[u].boxes[s]));
        check(dio_write(h) == sOKAY);
    }
    // The row's entry in key k of member u, its value taken from the row.
    void indexRow(size_t k, KIV_UNO u, KIV_SLOT s) {
        KEY_INST_CURR *kic = loader(k, u);
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        check(dio_get_row(ti, s, PGHOLD_R, &row, &h, nullptr, err(), dbi(u)) == sOKAY);
        check(sv_assign_from_row(kic->tmpsv1, row) == sOKAY);
        dio_release(h);
        KIV_SEARCH_VAL sv = kic->tmpsv1;
        switch (k) {
            case kBtree:
                check(btree_insert(&index_btree_fcns, kic, nullptr, sv, s, err()) == sOKAY);
                break;
            case kAvl:
                check(avl_insert(keys[k], sv, s, err(), dbi(u)) == sOKAY);
                break;
            case kHash: {
                HASH_INFO hi{keys[k], dbi(u), 0, nullptr, nullptr};
                check(hash_insert(&hi, sv, s, err()) == sOKAY);
                break;
            }
            default:
                check(rtree_insert(&kic->curr.rt, &sv->values[0], s, err()) == sOKAY);
                break;
        }
    }

    // The whole-index checkers of member u.
    KIV_RETCODE btreeCheck(KIV_UNO u, B_TREE_CHECK_INFO *info) {
        return btree_check(&index_btree_fcns, loader(kBtree, u), err(), info);
    }
    KIV_RETCODE avlCheck(KIV_UNO u, AVL_CHECK_INFO *info) { return avl_check(keys[kAvl], err(), dbi(u), info); }
    KIV_RETCODE hashCheck(KIV_UNO u, HASH_CHECK_INFO *info) {
        HASH_INFO hi{keys[kHash], dbi(u), 0, nullptr, nullptr};
        return hash_check(&hi, err(), info);
    }
    KIV_RETCODE rtreeCheck(KIV_UNO u, R_TREE_CHECK_INFO *info) {
        *info = R_TREE_CHECK_INFO{};
        return rtree_check(&loader(kRtree, u)->curr.rt, err(), info);
    }
    // Member u's entry count of key k by its checker; false when the
    // checker refuses the index.
    bool entries(size_t k, KIV_UNO u, uint64_t *n) {
        KIV_RETCODE rc = sOKAY;
        switch (k) {
            case kBtree: {
                B_TREE_CHECK_INFO info{};
                rc = btreeCheck(u, &info);
                *n = info.entries;
                break;
            }
            case kAvl: {
                AVL_CHECK_INFO info{};
                rc = avlCheck(u, &info);
                *n = info.rows;
                break;
            }
            case kHash: {
                HASH_CHECK_INFO info{};
                rc = hashCheck(u, &info);
                *n = info.entries;
                break;
            }
            default: {
                R_TREE_CHECK_INFO info{};
                rc = rtreeCheck(u, &info);
                *n = info.entries;
                break;
            }
        }
        check(rc == sOKAY || rc < 0);
        noHolds();
        return rc == sOKAY;
    }

    void noHolds() const {
        for (KIV_UNO u = 0; u < kMembers; ++u) check(dbi(u)->cache->num_held == 0);
    }
};

Handle &handle() {
    static Handle h;
    return h;
}

// ---- the changes ----------------------------------------------------------------

// Applies one change to key k's index as the item cache holds it: the
// member, then the item, field, index and value of the change.
void damage(size_t k, const uint8_t *g) {
    Handle &h = handle();
    const auto u = static_cast<KIV_UNO>(g[0] & 1);
    const kivfuzz::ItemChange c{g[1], g[2], g[3], kivfuzz::changeValue(g + 4)};
    const Member &m = h.members[u];
    const KIV_SLOT id = 1 + c.value % kRowIds;
    switch (k) {
        case kBtree:
            kivfuzz::damageBtreeNode(h.keys[kBtree], m.btreeNodes, c, id, h.err(), h.dbi(u));
            break;
        case kAvl:
            kivfuzz::damageAvlLink(h.ti, h.keys[kAvl], kRows[u], c, h.err(), h.dbi(u));
            break;
        case kHash: {
            HASH_INFO hi{h.keys[kHash], h.dbi(u), 0, nullptr, nullptr};
            kivfuzz::damageHashBucket(&hi, m.buckets, c, id, h.err());
            break;
        }
        default:
            kivfuzz::damageRtreeNode(h.keys[kRtree], m.rtreeNodes, 2, c,
                                     1 + c.value % (std::max<uint64_t>(m.rtreeNodes, kMaxRows) + 3), h.err(), h.dbi(u));
            break;
    }
}

// ---- the scans ------------------------------------------------------------------

// One input's currency over key k and the calls made through it.
class Scan {
  public:
    Scan(size_t k, bool reverseKey, bool damaged)
        : h_(handle()), k_(k), ki_(h_.keys[k]), reverseKey_(reverseKey), damaged_(damaged) {
        fresh();
        search(h_.probe[k_], 0); // an R-tree search of everything
    }
    ~Scan() { cleanupKeyCurr(&kc_); }
    Scan(const Scan &) = delete;
    Scan &operator=(const Scan &) = delete;

    // A new currency in place of the old one.
    void fresh() {
        if (made_) cleanupKeyCurr(&kc_);
        check(initKeyCurr(ki_, h_.db, h_.db->head.mtag, &kc_) == sOKAY && kc_.num_inst == kMembers);
        made_ = true;
        if (reverseKey_) kc_.keydir = KIV_REVERSE;
    }

    // The checks every answer passes: a code, a row id the current
    // instance stands on, no hold.
    KIV_RETCODE answer(KIV_RETCODE rc, KIV_ROWID_T rid, RowId *row) {
        check(rc == sOKAY || rc == sNOTFOUND || rc < 0);
        h_.noHolds();
        ++calls_;
        if (rc != sOKAY) return rc;
        *row = split(rid);
        check(row->uno < kMembers && row->slot >= 1);
        // Slot 0 is never a row; a change writes row ids up to kRowIds, and
        // an entry count raised over a node's or bucket's unused room can
        // only bring back ids it held before.
        check(row->slot <= (damaged_ ? kRowIds : kRows[row->uno]));
        check(kc_.curr != nullptr && kc_.curr == &kc_.key_inst_curr[row->uno] && kc_.curr->pos.slot == row->slot);
        return rc;
    }

    KIV_RETCODE firstlast(KIV_DIRECTION dir, RowId *row) {
        KIV_ROWID_T rid = 0;
        const KIV_RETCODE rc = key_firstlast(&kc_, dir, rtreeSearch(), &rid, h_.err(), h_.db);
        return answer(rc, rid, row);
    }
    KIV_RETCODE find(KIV_DIRECTION dir, RowId *row) {
        KIV_ROWID_T rid = 0;
        const KIV_RETCODE rc = key_find(&kc_, dir, h_.probe[k_], &rid, h_.err(), h_.db);
        return answer(rc, rid, row);
    }
    KIV_RETCODE next(KIV_DIRECTION dir, bool limited, RowId *row) {
        KIV_ROWID_T rid = 0;
        KIV_SEARCH_VAL ctx = k_ == kRtree ? h_.probe[k_] : (limited ? h_.limit[k_] : nullptr);
        const KIV_RETCODE rc = key_nextprev(&kc_, dir, ctx, &rid, h_.err(), h_.db);
        return answer(rc, rid, row);
    }
    void reset() {
        keycurr_reset(&kc_, h_.db);
        check(kc_.lstat == KEYREPOS || kc_.lstat == KEYINIT);
    }

    // The value of the entry the currency handed out last.
    int64_t currentValue() const {
        check(kc_.curr != nullptr && kc_.curr->pos.sv != nullptr && kc_.curr->pos.sv->values != nullptr);
        const KIV_VALUE &v = kc_.curr->pos.sv->values[0];
        return k_ == kAvl ? v.vt.i32v : v.vt.i64v;
    }

    // The rows of a scan from the edge in dir, the values they were handed
    // out with, and whether it ended at sNOTFOUND (not at an error or the
    // budget).
    // With resetAt, the currency is reset after that many rows (its place
    // found again by the next step).
    bool whole(KIV_DIRECTION dir, std::vector<Entry> *out, size_t resetAt = 0) {
        out->clear();
        const size_t budget = 4 * (kRows[0] + kRows[1]) + 16;
        RowId row;
        KIV_RETCODE rc = firstlast(dir, &row);
        while (rc == sOKAY && out->size() < budget) {
            out->push_back({k_ == kRtree ? 0 : currentValue(), row});
            if (out->size() == resetAt) reset();
            rc = next(dir, false, &row);
        }
        return rc == sNOTFOUND;
    }

    // Sets sv (the probe or the limit) from a 16-bit argument: a value of
    // the key, or for the R-tree a search (a relation and a window, or with
    // the top bit a row's own box).
    void search(KIV_SEARCH_VAL sv, uint16_t arg) {
        if (k_ != kRtree) {
            int64_t v = 0;
            if (k_ == kBtree)
                v = static_cast<int64_t>(arg % (kBValues + 4)) - 2;
            else if (k_ == kAvl)
                v = static_cast<int64_t>(arg % (kAValues + 4)) - 2;
            else
                v = static_cast<int64_t>(arg % 560);
            const KIV_VALUE x = intValue(k_ == kAvl ? KIV_INT32 : KIV_INT64, v);
            check(sv_update_col(sv, h_.cols[k_], &x) == sOKAY);
            return;
        }
        sv->type = static_cast<KIV_RTREE_TYPE>(arg % 4);
        if ((arg & 0x8000u) != 0) {
            const Member &m = h_.members[arg & 1];
            box_ = m.boxes[1 + (arg >> 1) % (m.boxes.size() - 1)];
        } else {
            const double x = ((arg >> 2) & 31) * 32.0, y = ((arg >> 7) & 31) * 32.0, w = ((arg >> 12) & 7) * 64.0;
            box_ = {x, y, x + w, y + w};
        }
        const KIV_VALUE x = boxValue(box_);
        check(sv_update_col(sv, h_.cols[k_], &x) == sOKAY);
    }
    KIV_SEARCH_VAL rtreeSearch() const { return k_ == kRtree ? h_.probe[k_] : nullptr; }

    // One operation of the input.
    void op(const uint8_t *o) {
        const KIV_DIRECTION dir = (o[0] & 8) != 0 ? KIV_REVERSE : KIV_FORWARD;
        const auto arg = static_cast<uint16_t>((o[1] << 8) | o[2]);
        RowId row;
        switch (o[0] & 7) {
            case 0:
                if (k_ == kRtree) search(h_.probe[k_], arg);
                (void)firstlast(dir, &row);
                break;
            case 1:
                search(h_.probe[k_], arg);
                (void)find(dir, &row);
                break;
            case 2:
                (void)next(dir, false, &row);
                break;
            case 3:
                search(k_ == kRtree ? h_.probe[k_] : h_.limit[k_], arg);
                (void)next(dir, true, &row);
                break;
            case 4:
                reset();
                break;
            case 5:
                for (uint16_t i = 0; i <= arg % 32 && next(dir, false, &row) == sOKAY; ++i) {
                }
                break;
            case 6: {
                if (k_ == kRtree) search(h_.probe[k_], arg);
                std::vector<Entry> rows;
                (void)whole(dir, &rows);
                break;
            }
            default:
                fresh();
                break;
        }
    }

    // ---- the checks of a key as built ----

    // The entries in the order of a scan in dir: forward, reversed by the
    // key direction and by dir.
    std::vector<Entry> expected(KIV_DIRECTION dir) const {
        std::vector<Entry> e = h_.ordered[k_];
        if ((dir == KIV_REVERSE) != reverseKey_) std::reverse(e.begin(), e.end());
        return e;
    }
    bool ascending(KIV_DIRECTION dir) const { return (dir == KIV_REVERSE) == reverseKey_; }

    void intactOrdered() {
        for (KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE}) {
            const std::vector<Entry> want = expected(dir);
            std::vector<Entry> got;
            check(whole(dir, &got) && got == want);
            // Past the end the next step starts again at the edge.
            RowId row;
            check(next(dir, false, &row) == sOKAY && row == want.front().row);
        }
        // Finds land on the first entry of the value in the scan's order and
        // a step goes on from there; a missing value's step goes on from
        // where it would stand.
        const std::vector<Entry> want = expected(KIV_FORWARD);
        const bool up = ascending(KIV_FORWARD);
        const int64_t top = k_ == kBtree ? kBValues : kAValues;
        for (int64_t v = -1; v <= top; ++v) {
            search(h_.probe[k_], static_cast<uint16_t>(v + 2));
            const auto at = std::find_if(want.begin(), want.end(),
                                         [&](const Entry &e) { return up ? e.value >= v : e.value <= v; });
            RowId row;
            const KIV_RETCODE rc = find(KIV_FORWARD, &row);
            auto after = at;
            if (at != want.end() && at->value == v) {
                check(rc == sOKAY && row == at->row && currentValue() == v);
                ++after;
            } else {
                check(rc == sNOTFOUND);
            }
            const KIV_RETCODE step = next(KIV_FORWARD, false, &row);
            if (after == want.end())
                check(step == sNOTFOUND);
            else
                check(step == sOKAY && row == after->row);
        }
        // A reset between steps loses nothing and repeats nothing: the scan
        // goes on after the entry handed out last, or turns to the one
        // before it.
        for (size_t cut : {size_t{1}, want.size() / 3, want.size() / 2 + 1, want.size() - 1}) {
            std::vector<Entry> got;
            check(whole(KIV_FORWARD, &got, cut) && got == want);
            RowId row;
            check(firstlast(KIV_FORWARD, &row) == sOKAY);
            for (size_t i = 1; i < cut; ++i) check(next(KIV_FORWARD, false, &row) == sOKAY);
            check(row == want[cut - 1].row);
            reset();
            const KIV_RETCODE back = next(KIV_REVERSE, false, &row);
            if (cut == 1)
                check(back == sNOTFOUND);
            else
                check(back == sOKAY && row == want[cut - 2].row);
        }
        // A limited scan is the unlimited one cut at the limit: it holds
        // every entry before the limit's value and none beyond it.
        for (int64_t lim : {int64_t{-1}, top / 3, top / 2, top}) {
            search(h_.limit[k_], static_cast<uint16_t>(lim + 2));
            std::vector<Entry> got;
            RowId row;
            KIV_RETCODE rc = firstlast(KIV_FORWARD, &row);
            check(rc == sOKAY);
            got.push_back({currentValue(), row});
            while ((rc = next(KIV_FORWARD, true, &row)) == sOKAY && got.size() <= want.size())
                got.push_back({currentValue(), row});
            check(rc == sNOTFOUND && kc_.lstat == KEYNOTFOUND && got.size() <= want.size());
            check(std::equal(got.begin(), got.end(), want.begin()));
            for (size_t i = 1; i < got.size(); ++i) check(up ? got[i].value <= lim : got[i].value >= lim);
            for (size_t i = got.size(); i < want.size(); ++i) check(up ? want[i].value >= lim : want[i].value <= lim);
        }
    }

    void intactHash() {
        // Each value is found in the first member holding it in the scan's
        // order, and nowhere when none does.
        for (KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE})
            for (uint16_t v = 0; v < 560; ++v) {
                search(h_.probe[k_], v);
                std::vector<RowId> holders;
                for (KIV_UNO u = 0; u < kMembers; ++u) {
                    const int64_t m = u == 0 ? 3 : 2;
                    if (v > 0 && v % m == 0 && static_cast<KIV_SLOT>(v / m) <= kRows[u])
                        holders.push_back({u, static_cast<KIV_SLOT>(v / m)});
                }
                if ((dir == KIV_REVERSE) != reverseKey_) std::reverse(holders.begin(), holders.end());
                RowId row;
                const KIV_RETCODE rc = find(dir, &row);
                if (holders.empty())
                    check(rc == sNOTFOUND);
                else
                    check(rc == sOKAY && row == holders.front());
            }
    }

    // The rows of a whole R-tree scan for the search made of arg, as a set
    // (each row at most once).
    bool rtreeRows(KIV_DIRECTION dir, uint16_t arg, std::set<RowId> *rows, size_t resetAt = 0) {
        search(h_.probe[k_], arg);
        std::vector<Entry> got;
        const bool done = whole(dir, &got, resetAt);
        rows->clear();
        for (const Entry &e : got) check(rows->insert(e.row).second);
        return done;
    }

    void intactRtree(uint16_t arg) {
        for (uint16_t a : {uint16_t{0}, arg, static_cast<uint16_t>(arg ^ 0x8000u)}) {
            search(h_.probe[k_], a);
            const R_TREE_SEARCH sv{h_.probe[k_]->type, 0, {box_[0], box_[1], box_[2], box_[3]}};
            std::set<RowId> want;
            for (KIV_UNO u = 0; u < kMembers; ++u)
                for (KIV_SLOT s = 1; s <= kRows[u]; ++s)
                    if (rtBranchMatchesCriteria(2, h_.members[u].boxes[s].data(), s, true, &sv)) want.insert({u, s});
            for (KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE}) {
                std::set<RowId> got;
                check(rtreeRows(dir, a, &got) && got == want);
                // A reset half-way loses and repeats nothing.
                check(rtreeRows(dir, a, &got, want.size() / 2 + 1) && got == want);
            }
        }
    }

    // With the checkers passing both members' damaged index: a whole scan
    // gives their entry count, in order for the ordered methods.
    void sound() {
        uint64_t total = 0;
        for (KIV_UNO u = 0; u < kMembers; ++u) {
            uint64_t n = 0;
            if (!h_.entries(k_, u, &n)) return;
            total += n;
        }
        if (k_ == kHash) return; // no order to scan by
        search(h_.probe[k_], 0);
        for (KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE}) {
            std::vector<Entry> got;
            check(whole(dir, &got) && got.size() == total);
            if (k_ == kRtree) continue;
            const bool up = ascending(dir);
            for (size_t i = 1; i < got.size(); ++i) {
                const Entry &p = got[i - 1], &e = got[i];
                const std::pair<int64_t, RowId> pk{p.value, p.row}, ek{e.value, e.row};
                check(up ? pk < ek : ek < pk);
            }
        }
    }

    size_t calls() const { return calls_; }

  private:
    Handle &h_;
    size_t k_;
    SCH_KEY_INFO_C ki_;
    bool reverseKey_;
    bool damaged_;
    KEY_CURR kc_{};
    bool made_ = false;
    Box box_{};
    size_t calls_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    Handle &h = handle();
    const size_t k = data[0] & 3;
    const bool reverseKey = (data[0] & 4) != 0;

    (void)h.startUpdate(); // ended by the rollback below
    const size_t wanted = size > 1 ? data[1] % 33 : 0;
    size_t at = 2, groups = 0;
    for (; groups < wanted && at + kGroup <= size; at += kGroup, ++groups) damage(k, data + at);

    {
        Scan scan(k, reverseKey, groups > 0);
        if (groups == 0) {
            if (k == kHash)
                scan.intactHash();
            else if (k == kRtree)
                scan.intactRtree(size > 3 ? static_cast<uint16_t>((data[size - 2] << 8) | data[size - 1]) : 0x1234);
            else
                scan.intactOrdered();
        } else {
            scan.sound();
        }
        scan.fresh();
        for (size_t ops = 0; at + kOpBytes <= size && ops < kMaxOps; at += kOpBytes, ++ops) scan.op(data + at);
    }

    // The rollback brings every index of both members back as built.
    check(dbTransAbort(h.db, h.err()) == sOKAY);
    for (KIV_UNO u = 0; u < kMembers; ++u) {
        check(h.dbi(u)->cache->num_held == 0 && b_vcacheGetModifiedCount(h.dbi(u)->cache) == 0);
        for (size_t m = 0; m < kMethods; ++m) {
            uint64_t n = 0;
            check(h.entries(m, u, &n) && n == kRows[u]);
        }
    }
    return 0;
}
