// rtree_index_fuzz.cpp - libFuzzer target for the core's R-tree index over
// damaged node items: window searches of every kind both ways, a nearest
// search, an insertion, a deletion and the whole-tree checker, on trees whose
// nodes the input changes.
//
// Once per run an embedded file server is started and a core handle opened
// on an in-memory database of one table with two 2-D R-tree keys; each key's
// drawer gets a committed tree of boxes with integral corners in [0, 1000):
// 30 boxes (the root a leaf) and 500 (two levels).
//
// Input: byte 0 picks the tree (bit 0). Then groups of five bytes each change
// one field of a node as the item cache holds it: the node (1 + byte % the
// tree's nodes), the field (byte % 6: the entry count, set to value % 34;
// the level, value % 21; the dimension count, value % 4; a child or row
// slot, value % (nodes + 3), so that a child may name a slot that holds no
// node; a coordinate, the field's index picking entry and coordinate, set to
// the signed value or, for a value with high byte 0xFF, to NaN; an entry's
// lower and upper corner of its first dimension swapped), the field's index,
// and a 16-bit value. The changes are written under an update transaction,
// which is rolled back at the end.
//
// Checked:
//  - every call answers sOKAY, sNOTFOUND or an error code, never a crash, an
//    access outside a node's arrays or the path (AddressSanitizer), or a
//    hang (walks are driven step by step and stopped after four times the
//    tree's entries: a damaged tree may reach a node twice), with no hold
//    left in the item cache;
//  - an input without changes finds exactly what a scan of the boxes as
//    built finds, for each search both ways (one walk the reverse of the
//    other) and for the three nearest boxes;
//  - when the checker passes the damaged tree, it behaves as a tree: both
//    walks of every entry give the checker's entry count, one the reverse
//    of the other, the nearest search gives three results in ascending
//    distance, and a new box goes in and out again, each change leaving a
//    tree that passes the checker with the count it should;
//  - the rollback restores the tree as built (the checker passes with its
//    entry and node counts).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/db_structs.h"
#include "tx/dispatch/tx_dispatch.h"
#include "base/errors/errorapi.h"
#include "fuzz_core_handle.h"
#include "fuzz_files.h"
#include "tx/handle/tfs_handle.h"
#include "index_damage.h"
#include "core/index/index.h"
#include "core/item/item.h"
#include "core/item_structs.h"
#include "base/options/tfs_config.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "psp/tag_new.h"
#include "tfs/embed/tfs_server.h"
#include "core/trans/trans.h"

namespace {

using kivfuzz::check;

// One table t of two double[4] columns, each with a 2-D R-tree key of its
// own (drawers 6 and 7).
const char *const kCatalog = R"JSON({
  "database":{
    "catver":1,
    "dbver":1,
    "encryption":"none",
    "maxdrawers":8,
    "nodrawers":8,
    "nextdrawer":8,
    "maxtabs":2,
    "notabs":2,
    "nexttab":2,
    "drawers":[
      {"dwrid":5,"tabid":"1(t)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"1(t)","srcid":0,"type":"rtree"},
      {"dwrid":7,"tabid":"1(t)","srcid":1,"type":"rtree"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"t","type":"standard","nocols":2,"nextcol":2,"maxcols":2,"nokeys":2,"nextkey":2,"maxkeys":2,
        "columns":[
          {"colid":0,"name":"a","type":{"data_type":"double","noelts":4},"keyid":0,"usage":1},
          {"colid":1,"name":"b","type":{"data_type":"double","noelts":4},"keyid":1,"usage":1}
        ],
        "keys":[
          {"keyid":0,"dwrid":6,"name":"t_a","type":"nonunique","method":"rtree","nocols":1,"cols":[{"colid":"0(a)","order":"asc"}]},
          {"keyid":1,"dwrid":7,"name":"t_b","type":"nonunique","method":"rtree","nocols":1,"cols":[{"colid":"1(b)","order":"asc"}]}
        ]
      }
    ]
  }
}
)JSON";

constexpr uint16_t kDims = 2;
constexpr size_t kCoords = 2 * kDims;
using Box = std::array<double, R_TREE_MAX_COORDS>;

struct Entry {
    Box box;
    KIV_SLOT id;
};

// What a search must answer, by a scan of the entries: the relation on
// every dimension, and the row when the search names one.
bool matches(const Entry &entry, const R_TREE_SEARCH &sv) {
    const Box &e = entry.box;
    bool all = sv.slot == 0 || entry.id == sv.slot;
    for (uint16_t d = 0; d < kDims; ++d) {
        const double lo = e[d], hi = e[kDims + d], qlo = sv.box[d], qhi = sv.box[kDims + d];
        switch (sv.type) {
            case KIV_RTREE_ALL:
                break;
            case KIV_RTREE_EXACT:
                all = all && lo == qlo && hi == qhi;
                break;
            case KIV_RTREE_OVERLAP:
                all = all && lo <= qhi && qlo <= hi;
                break;
            case KIV_RTREE_CONTAINS:
                all = all && qlo <= lo && hi <= qhi;
                break;
            default:
                all = false;
        }
    }
    return all;
}

double distance(const Box &e, const double *p) {
    double s = 0;
    for (uint16_t d = 0; d < kDims; ++d) {
        const double g = p[d] < e[d] ? e[d] - p[d] : (p[d] > e[kDims + d] ? p[d] - e[kDims + d] : 0.0);
        s += g * g;
    }
    return s;
}

// ---- the handle and its trees ------------------------------------------------

struct Tree {
    SCH_KEY_INFO_C ki = nullptr;
    std::vector<Entry> entries; // as built
    uint64_t nodes = 0;
};

struct Handle {
    std::string root;
    DB_TFST *server = nullptr;
    KIV_DB db = nullptr;
    KIV_TABLE_ID table = 0;
    Tree trees[2];

    Handle() {
        check(psp_init() == sOKAY);
        root = kivfuzz::scratchDir("kivfuzz-rtree");
        KIV_TFS_CONFIGURATION config{};
        b_optionInitializeTFS(&config);
        config.docroot = root.data();
        check(tfst_init(&config, KIV_FALSE, &server) == sOKAY);
        open();
        SCH_TBL_INFO_C ti = sch_find_table_by_name(dbi()->sch, "t", nullptr);
        check(ti != nullptr);
        table = sch_tbl_constant(ti);
        const uint32_t sizes[2] = {30, 500};
        KIV_TRANS tr = startUpdate();
        uint64_t seed = 88172645463325252ull;
        for (uint32_t t = 0; t < 2; ++t) {
            Tree &tree = trees[t];
            tree.ki = ti->keys[t];
            check(dbiInitializeDrawer(dbi(), sch_drawer(dbi()->sch, sch_key_drawer_ndx(tree.ki))) == sOKAY);
            R_TREE_CURR curr{};
            check(rtree_curr_init(&curr, tree.ki, dbi(), err()) == sOKAY && curr.dims == kDims);
            for (KIV_SLOT i = 1; i <= sizes[t]; ++i) {
                Entry e{{}, i};
                for (uint16_t d = 0; d < kDims; ++d) {
                    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
                    e.box[d] = static_cast<double>(seed % 1000);
                    e.box[kDims + d] = e.box[d] + static_cast<double>((seed >> 20) % 50);
                }
                check(rtreeInsert(&curr, e.box.data(), 0, e.id, err()) == sOKAY);
                tree.entries.push_back(e);
            }
        }
        check(transEnd(tr) == sOKAY);
        for (Tree &tree : trees) {
            R_TREE_CURR curr{};
            check(rtree_curr_init(&curr, tree.ki, dbi(), err()) == sOKAY);
            R_TREE_CHECK_INFO info{};
            check(rtree_check(&curr, err(), &info) == sOKAY);
            check(info.entries == tree.entries.size());
            tree.nodes = info.nodes;
        }
        check(trees[0].nodes == 1 && trees[1].nodes > 1);
    }
    // The handle stays for the whole run; at exit it is closed and the
    // server stopped, their codes of no use any more (the directory goes
    // with the scratch directories).
    ~Handle() {
        (void)dbClose(db, KIV_FALSE, KIV_TRUE);
        (void)dbFree(db);
        (void)tfst_term(server);
    }

    KIV_TFS tfs() const { return &server->db_tfs; }
    DB_INSTANCE *dbi() const { return &db->db_inst[0]; }
    KIV_ERR err() const { return db->head.hErr; }

    KIV_TRANS startUpdate() {
        KIV_TRANS tr = nullptr;
        check(dbStartUpdate(db, &table, 1, KIV_LOCK_NONE, 0, &tr) == sOKAY);
        return tr;
    }

    void open() { db = kivfuzz::openCoreHandle(tfs(), "rtree", kCatalog); }
};

Handle &handle() {
    static Handle h;
    return h;
}

// ---- the operations ------------------------------------------------------------

// A code of an operation: success, not found, or an error; and no hold
// left behind.
void expectCode(KIV_RETCODE rc) {
    check(rc == sOKAY || rc == sNOTFOUND || rc < 0);
    check(handle().dbi()->cache->num_held == 0);
}

class Run {
  public:
    explicit Run(Tree &tree) : h_(handle()) { check(rtree_curr_init(&curr_, tree.ki, h_.dbi(), h_.err()) == sOKAY); }

    // The rows of a walk from locpos on in direction dir, stopped after
    // limit steps; complete tells whether it reached the end without an
    // error. Reverse walks are given back in forward order.
    std::vector<KIV_SLOT> walk(const R_TREE_SEARCH &sv, KIV_DIRECTION dir, size_t limit, bool *complete) {
        std::vector<KIV_SLOT> out;
        KIV_RETCODE rc = rtree_locpos(&curr_, &sv, dir, h_.err());
        expectCode(rc);
        while (rc == sOKAY && out.size() < limit) {
            out.push_back(curr_.current);
            rc = rtree_next(&curr_, &sv, dir, h_.err());
            expectCode(rc);
        }
        *complete = rc == sNOTFOUND;
        if (dir == KIV_REVERSE) std::reverse(out.begin(), out.end());
        return out;
    }

    KIV_RETCODE nearest(const double *point, KIV_RTREE_NEIGHBOR_RESULT (&res)[3], uint32_t *count) {
        DB_RTREE_KNN_CTX ctx{res, 3, 0};
        const KIV_RETCODE rc = rtree_neighbors(&curr_, point, &ctx, h_.err());
        expectCode(rc);
        check(rc != sNOTFOUND && ctx.count <= 3);
        *count = ctx.count;
        return rc;
    }

    KIV_RETCODE checkTree(R_TREE_CHECK_INFO *info) {
        *info = R_TREE_CHECK_INFO{};
        const KIV_RETCODE rc = rtree_check(&curr_, h_.err(), info);
        expectCode(rc);
        check(rc != sNOTFOUND);
        return rc;
    }
    KIV_RETCODE insert(const Box &box, KIV_SLOT id) {
        const KIV_RETCODE rc = rtreeInsert(&curr_, box.data(), 0, id, h_.err());
        expectCode(rc);
        check(rc != sNOTFOUND);
        return rc;
    }
    KIV_RETCODE remove(const Box &box, KIV_SLOT id) {
        const KIV_RETCODE rc = rtreeDelete(&curr_, box.data(), id, h_.err());
        expectCode(rc);
        return rc;
    }

  private:
    Handle &h_;
    R_TREE_CURR curr_{};
};

// Applies one change to a node as the item cache holds it (none to a slot
// that holds no node).
void damage(const Tree &tree, const uint8_t *g) {
    Handle &h = handle();
    const kivfuzz::ItemChange c{g[0], g[1], g[2], kivfuzz::changeValue(g + 3)};
    kivfuzz::damageRtreeNode(tree.ki, tree.nodes, kDims, c, c.value % (tree.nodes + 3), h.err(), h.dbi());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    Handle &h = handle();
    Tree &tree = h.trees[data[0] & 1];
    Run run(tree);

    (void)h.startUpdate(); // ended by the rollback below
    constexpr size_t kGroup = 5;
    size_t groups = 0;
    for (size_t at = 1; at + kGroup <= size && groups < 64; at += kGroup, ++groups) damage(tree, data + at);

    // Windows: everything, a middle window, a point, one entry's own box
    // (with and without its row), and one from the last bytes.
    const Entry &some = tree.entries[data[0] % tree.entries.size()];
    std::vector<R_TREE_SEARCH> windows;
    const std::array<Box, 4> boxes{Box{0, 0, 1100, 1100}, Box{300, 250, 600, 700}, Box{500, 500, 500, 500},
                                   Box{static_cast<double>(data[size - 1]) * 4, static_cast<double>(data[0]) * 4,
                                       static_cast<double>(data[size - 1]) * 4 + 100,
                                       static_cast<double>(data[0]) * 4 + 300}};
    for (KIV_RTREE_TYPE type : {KIV_RTREE_ALL, KIV_RTREE_EXACT, KIV_RTREE_OVERLAP, KIV_RTREE_CONTAINS}) {
        for (const Box &b : boxes) {
            R_TREE_SEARCH sv{};
            sv.type = type;
            std::copy(b.begin(), b.end(), sv.box);
            windows.push_back(sv);
        }
        R_TREE_SEARCH own{};
        own.type = type;
        std::copy(some.box.begin(), some.box.end(), own.box);
        windows.push_back(own);
        own.slot = some.id;
        windows.push_back(own);
    }

    const size_t limit = 4 * tree.entries.size() + 64;
    for (const R_TREE_SEARCH &sv : windows) {
        bool fwdDone = false, revDone = false;
        const std::vector<KIV_SLOT> fwd = run.walk(sv, KIV_FORWARD, limit, &fwdDone);
        const std::vector<KIV_SLOT> rev = run.walk(sv, KIV_REVERSE, limit, &revDone);
        if (groups == 0) {
            // The intact tree answers as a scan of its boxes.
            std::vector<KIV_SLOT> want;
            for (const Entry &e : tree.entries)
                if (matches(e, sv)) want.push_back(e.id);
            std::vector<KIV_SLOT> got = fwd;
            std::sort(got.begin(), got.end());
            check(fwdDone && revDone && fwd == rev && got == want);
        }
    }

    const double point[kDims] = {static_cast<double>(data[0]) * 4, static_cast<double>(data[size - 1]) * 4};
    KIV_RTREE_NEIGHBOR_RESULT res[3];
    uint32_t found = 0;
    const KIV_RETCODE knn = run.nearest(point, res, &found);
    if (knn == sOKAY)
        for (uint32_t i = 1; i < found; ++i) check(!(res[i].distance < res[i - 1].distance));
    if (groups == 0) {
        std::vector<double> want;
        for (const Entry &e : tree.entries) want.push_back(distance(e.box, point));
        std::sort(want.begin(), want.end());
        check(knn == sOKAY && found == 3);
        for (uint32_t i = 0; i < found; ++i) check(res[i].distance == want[i]);
    }

    R_TREE_CHECK_INFO info{};
    const bool sound = run.checkTree(&info) == sOKAY;
    if (groups == 0) check(sound && info.entries == tree.entries.size() && info.nodes == tree.nodes);
    if (sound) {
        // The checker passed: the tree must behave as one.
        R_TREE_SEARCH all{};
        all.type = KIV_RTREE_ALL;
        bool fwdDone = false, revDone = false;
        const std::vector<KIV_SLOT> fwd = run.walk(all, KIV_FORWARD, limit, &fwdDone);
        const std::vector<KIV_SLOT> rev = run.walk(all, KIV_REVERSE, limit, &revDone);
        check(fwdDone && revDone && fwd == rev && fwd.size() == info.entries);
        check(knn == sOKAY && found == std::min<uint64_t>(3, info.entries));
    }

    // A new box goes in and out again.
    const Box fresh{static_cast<double>(data[0]), 7, static_cast<double>(data[0]) + 20, 9};
    const KIV_SLOT id = 1000000 + groups;
    const uint64_t before = info.entries;
    const KIV_RETCODE ins = run.insert(fresh, id);
    if (sound) check(ins == sOKAY && run.checkTree(&info) == sOKAY && info.entries == before + 1);
    const KIV_RETCODE del = run.remove(fresh, id);
    if (sound) check(del == sOKAY && run.checkTree(&info) == sOKAY && info.entries == before);
    if (ins != sOKAY && sound) check(del == sNOTFOUND);
    // A box never inserted is not found.
    if (sound) check(run.remove(Box{2000, 2000, 2001, 2001}, 1) == sNOTFOUND);

    // The rollback brings the tree back as built.
    check(dbTransAbort(h.db, h.err()) == sOKAY);
    check(h.dbi()->cache->num_held == 0 && b_vcacheGetModifiedCount(h.dbi()->cache) == 0);
    Run after(tree);
    check(after.checkTree(&info) == sOKAY && info.entries == tree.entries.size() && info.nodes == tree.nodes);
    return 0;
}
