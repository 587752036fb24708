// btree_index_fuzz.cpp - libFuzzer target for the core's B-tree algorithm
// over damaged node items: searches, walks both ways, the whole-tree checker,
// an insertion and deletions, on trees whose nodes the input changes.
//
// Once per run an embedded file server is started and a core handle opened
// on an in-memory database of one table with three B-tree keys; each key's
// drawer gets a committed tree through this target's own index kind
// (entries: an int64 in the key buffer and a row id; values repeat, so that
// duplicates span nodes): 20 entries (the root a leaf), 300 (two levels)
// and 1,500 (three levels).
//
// Input: byte 0 picks the tree (bits 0-1, 3 taken as 2) and bit 2 adds an
// insertion and deletions. Then groups of five bytes each change one field
// of a node as the item cache holds it (the stored forms decode only into
// nodes like these, with at most 33 entries): the node (1 + byte % the
// tree's nodes), the field (byte % 4: the entry count, set to value % 34; a
// child, set to value % (nodes + 3), so that a child may name a slot that
// holds no node; an id, set to value; a data byte, the one at index * 8 +
// value's high byte modulo the node's data bytes, value's low byte xored
// in), the field's index, and a 16-bit value. The changes are written under
// an update transaction, which is rolled back at the end.
//
// Checked:
//  - every call answers sOKAY, sNOTFOUND or an error code (eDBCORRUPTED,
//    eDELETED for a child without a node, ...), never a crash, an access
//    outside a node's block or the path (AddressSanitizer), or a hang (walks
//    are driven step by step, each step bounded by the depth, and stopped
//    after four times the tree's entries: a damaged tree may reach a node
//    twice);
//  - when the checker passes the damaged tree, it behaves as a tree: both
//    walks give the checker's entry count in strictly ascending (data, id)
//    order, one the reverse of the other, each walked entry is found again
//    by its value and id, and an insertion and deletions succeed, leaving
//    a tree that passes the checker;
//  - an input without changes walks exactly the tree as built;
//  - no hold is left in the item cache after any call, and the rollback
//    restores the tree as built (the checker passes with its entry count).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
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

// One table t of three int64 columns, each with a B-tree key of its own
// (drawers 6, 7, 8).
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
      {"dwrid":7,"tabid":"1(t)","srcid":1,"type":"btree"},
      {"dwrid":8,"tabid":"1(t)","srcid":2,"type":"btree"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"t","type":"standard","nocols":3,"nextcol":3,"maxcols":3,"nokeys":3,"nextkey":3,"maxkeys":3,
        "columns":[
          {"colid":0,"name":"a","type":{"data_type":"int64"},"keyid":0,"usage":1,"not_null":"nn_a"},
          {"colid":1,"name":"b","type":{"data_type":"int64"},"keyid":1,"usage":1,"not_null":"nn_b"},
          {"colid":2,"name":"c","type":{"data_type":"int64"},"keyid":2,"usage":1,"not_null":"nn_c"}
        ],
        "keys":[
          {"keyid":0,"dwrid":6,"type":"nonunique","method":"btree","nocols":1,"cols":[{"colid":"0(a)","order":"asc"}]},
          {"keyid":1,"dwrid":7,"type":"nonunique","method":"btree","nocols":1,"cols":[{"colid":"1(b)","order":"asc"}]},
          {"keyid":2,"dwrid":8,"type":"nonunique","method":"btree","nocols":1,"cols":[{"colid":"2(c)","order":"asc"}]}
        ]
      }
    ]
  }
}
)JSON";

// ---- the index kind ----------------------------------------------------------

struct Kind {
    SCH_KEY_INFO_C ki = nullptr;
    DB_INSTANCE *dbi = nullptr;
};

int64_t valueOf(SCH_KEY_INFO_C ki, const void *data) {
    int64_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t *>(data) + ki->elems[0].ptr, sizeof v);
    return v;
}

KIV_COMPARE order(int64_t a, int64_t b) { return a < b ? KIV_LT : (a > b ? KIV_GT : KIV_EQ); }

KIV_RETCODE allocNode(void *ctx, KIV_SLOT *slot, KIV_NODE **node, ITEMHNDL *handle, KIV_ERR hErr) {
    auto *k = static_cast<Kind *>(ctx);
    KIV_TRY(dio_allocNextSlot(sch_key_drawer_ndx(k->ki), slot, hErr, k->dbi));
    return dio_new_index_node(k->ki, *slot, node, handle, hErr, k->dbi);
}

KIV_RETCODE readNode(void *ctx, KIV_SLOT slot, KIV_HOLD hold, KIV_NODE **node, ITEMHNDL *handle, KIV_ERR hErr) {
    auto *k = static_cast<Kind *>(ctx);
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_index_node(k->ki, slot, hold, node, handle, &st, hErr, k->dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0) {
        dio_release(*handle);
        *handle = nullptr;
        return KIV_RAISE(hErr, eDELETED, "readNode");
    }
    return sOKAY;
}

KIV_RETCODE compareData(void *ctx, const void *value, KIV_SLOT id, const void *data, KIV_SLOT entry_id,
                        KIV_COMPARE *cmp) {
    *cmp = order(*static_cast<const int64_t *>(value), valueOf(static_cast<Kind *>(ctx)->ki, data));
    if (*cmp == KIV_EQ) *cmp = btree_compare_ids(id, entry_id);
    return sOKAY;
}

KIV_RETCODE insertData(KIV_NODE *node, const void *value, uint16_t pos) {
    const auto ki = static_cast<SCH_KEY_INFO_C>(node->ptr);
    uint8_t *entry = btree_entry(node, pos);
    std::memcpy(entry + ki->elems[0].ptr, value, sizeof(int64_t));
    if (ki->elems[0].has_value_off != 0) entry[ki->elems[0].has_value_off] = 1;
    return sOKAY;
}

KIV_RETCODE checkData(void *ctx, const void *a, KIV_SLOT aid, const void *b, KIV_SLOT bid, KIV_COMPARE *cmp) {
    const SCH_KEY_INFO_C ki = static_cast<Kind *>(ctx)->ki;
    *cmp = order(valueOf(ki, a), valueOf(ki, b));
    if (*cmp == KIV_EQ) *cmp = aid < bid ? KIV_LT : (aid > bid ? KIV_GT : KIV_EQ);
    return sOKAY;
}

const B_TREE_FCNS kFcns{allocNode, readNode, compareData, insertData, checkData, nullptr, nullptr, nullptr};

using Entry = std::pair<int64_t, KIV_SLOT>;

struct Found {
    SCH_KEY_INFO_C ki;
    Entry e;
};

KIV_RETCODE collect(void *ctx, const void *data, uint16_t, KIV_SLOT id) {
    auto *f = static_cast<Found *>(ctx);
    f->e = {valueOf(f->ki, data), id};
    return sOKAY;
}

// ---- the handle and its trees ------------------------------------------------

struct Tree {
    Kind kind;
    std::vector<Entry> entries; // as built, sorted
    uint64_t nodes = 0;
};

struct Handle {
    std::string root;
    DB_TFST *server = nullptr;
    KIV_DB db = nullptr;
    KIV_TABLE_ID table = 0;
    Tree trees[3];

    Handle() {
        check(psp_init() == sOKAY);
        root = kivfuzz::scratchDir("kivfuzz-btree");
        KIV_TFS_CONFIGURATION config{};
        b_optionInitializeTFS(&config);
        config.docroot = root.data();
        check(tfst_init(&config, KIV_FALSE, &server) == sOKAY);
        open();
        SCH_TBL_INFO_C ti = sch_find_table_by_name(dbi()->sch, "t", nullptr);
        check(ti != nullptr);
        table = sch_tbl_constant(ti);
        const uint32_t sizes[3] = {20, 300, 1500};
        KIV_TRANS tr = startUpdate();
        for (uint32_t t = 0; t < 3; ++t) {
            Tree &tree = trees[t];
            tree.kind.ki = ti->keys[t];
            tree.kind.dbi = dbi();
            check(tree.kind.ki != nullptr && sch_key_byte_len(tree.kind.ki) >= sizeof(int64_t));
            for (uint32_t i = 1; i <= sizes[t]; ++i) {
                const int64_t v = (int64_t{i} * 7919) % (sizes[t] / 2); // each value about twice
                check(btree_insert(&kFcns, &tree.kind, nullptr, &v, i, err()) == sOKAY);
                tree.entries.emplace_back(v, i);
            }
            std::sort(tree.entries.begin(), tree.entries.end());
        }
        check(transEnd(tr) == sOKAY);
        for (Tree &tree : trees) {
            B_TREE_CHECK_INFO info{};
            check(btree_check(&kFcns, &tree.kind, err(), &info) == sOKAY);
            check(info.entries == tree.entries.size());
            tree.nodes = info.nodes;
        }
        check(trees[0].nodes == 1 && trees[2].nodes > trees[1].nodes);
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

    void open() { db = kivfuzz::openCoreHandle(tfs(), "btree", kCatalog); }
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
    explicit Run(Tree &tree) : h_(handle()), kind_(&tree.kind) {}

    KIV_RETCODE locate(KIV_DIRECTION dir, int64_t v, KIV_SLOT id, B_TREE_CURR *c, Found *f) {
        const KIV_RETCODE rc = btree_locpos(&kFcns, kind_, c, dir, &v, id, h_.err(), collect, f);
        expectCode(rc);
        return rc;
    }
    KIV_RETCODE step(KIV_DIRECTION dir, bool incr, B_TREE_CURR *c, Found *f) {
        const KIV_RETCODE rc = btree_adjacent(&kFcns, kind_, c, dir, incr ? KIV_TRUE : KIV_FALSE, h_.err(), collect, f);
        expectCode(rc);
        return rc;
    }

    // The entries of a walk from before every entry (after, backward),
    // stopped after limit steps; complete tells whether it reached the end
    // without an error.
    std::vector<Entry> walk(KIV_DIRECTION dir, size_t limit, bool *complete) {
        std::vector<Entry> out;
        B_TREE_CURR c{};
        Found f{kind_->ki, {}};
        *complete = false;
        KIV_RETCODE rc = locate(dir, dir == KIV_FORWARD ? INT64_MIN : INT64_MAX, 0, &c, &f);
        if (rc == sOKAY) out.push_back(f.e);
        if (rc < 0) return out;
        rc = step(dir, rc == sOKAY, &c, &f);
        while (rc == sOKAY && out.size() < limit) {
            out.push_back(f.e);
            rc = step(dir, true, &c, &f);
        }
        *complete = rc == sNOTFOUND;
        if (dir == KIV_REVERSE) std::reverse(out.begin(), out.end());
        return out;
    }

    // The checker's answer, with the entries it counted.
    KIV_RETCODE checkTree(B_TREE_CHECK_INFO *info) {
        const KIV_RETCODE rc = btree_check(&kFcns, kind_, h_.err(), info);
        expectCode(rc);
        check(rc != sNOTFOUND);
        return rc;
    }

    KIV_RETCODE insert(int64_t v, KIV_SLOT id) {
        const KIV_RETCODE rc = btree_insert(&kFcns, kind_, nullptr, &v, id, h_.err());
        expectCode(rc);
        return rc;
    }
    KIV_RETCODE remove(int64_t v, KIV_SLOT id) {
        B_TREE_CURR c{};
        const KIV_RETCODE rc = btree_delete(&kFcns, kind_, &c, &v, id, h_.err());
        expectCode(rc);
        return rc;
    }

    // Searches for each probe both ways, with id 0 and with an id.
    void probe(const std::vector<int64_t> &values) {
        for (int64_t v : values)
            for (KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE})
                for (KIV_SLOT id : {KIV_SLOT{0}, KIV_SLOT{1}, KIV_SLOT{7}}) {
                    B_TREE_CURR c{};
                    Found f{kind_->ki, {}};
                    const KIV_RETCODE rc = locate(dir, v, id, &c, &f);
                    if (rc == sOKAY) check(f.e.first == v && (id == 0 || f.e.second == id));
                    // A walk of a few steps on from where the search stood.
                    if (rc == sOKAY || rc == sNOTFOUND) {
                        KIV_RETCODE s = step(dir, rc == sOKAY, &c, &f);
                        for (int n = 0; n < 3 && s == sOKAY; ++n) s = step(dir, true, &c, &f);
                    }
                }
    }

  private:
    Handle &h_;
    Kind *kind_;
};

// Applies one change to a node as the item cache holds it.
void damage(Tree &tree, const uint8_t *g) {
    Handle &h = handle();
    const kivfuzz::ItemChange c{g[0], g[1], g[2], kivfuzz::changeValue(g + 3)};
    kivfuzz::damageBtreeNode(tree.kind.ki, tree.nodes, c, c.value, h.err(), h.dbi());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    Handle &h = handle();
    Tree &tree = h.trees[std::min(data[0] & 3, 2)];
    const bool change = (data[0] & 4) != 0;
    Run run(tree);

    (void)h.startUpdate(); // ended by the rollback below
    constexpr size_t kGroup = 5;
    std::vector<int64_t> probes{INT64_MIN, -1, 0, tree.entries.back().first / 2, tree.entries.back().first, INT64_MAX};
    size_t groups = 0;
    for (size_t at = 1; at + kGroup <= size && groups < 64; at += kGroup, ++groups) {
        damage(tree, data + at);
        probes.push_back(static_cast<int64_t>((data[at + 3] << 8) | data[at + 4]) % (tree.entries.back().first + 2));
    }

    run.probe(probes);
    const size_t limit = 4 * tree.entries.size() + 64;
    bool fwdDone = false, revDone = false;
    const std::vector<Entry> fwd = run.walk(KIV_FORWARD, limit, &fwdDone);
    const std::vector<Entry> rev = run.walk(KIV_REVERSE, limit, &revDone);
    if (groups == 0) check(fwdDone && revDone && fwd == tree.entries && rev == tree.entries);

    B_TREE_CHECK_INFO info{};
    const bool sound = run.checkTree(&info) == sOKAY;
    if (sound) {
        // The checker passed: the tree must behave as one.
        check(fwdDone && revDone && fwd == rev && fwd.size() == info.entries);
        check(std::adjacent_find(fwd.begin(), fwd.end(), [](const Entry &a, const Entry &b) { return !(a < b); }) ==
              fwd.end());
        for (size_t i = 0; i < fwd.size(); i += 1 + fwd.size() / 64) {
            B_TREE_CURR c{};
            Found f{tree.kind.ki, {}};
            check(run.locate(KIV_FORWARD, fwd[i].first, fwd[i].second, &c, &f) == sOKAY && f.e == fwd[i]);
        }
    }
    if (change) {
        // An entry with a fresh id goes in and comes out again; then the
        // first, a middle and the last walked entry are deleted (leaf and
        // inner entries, rebalancing on the way).
        const int64_t v = probes.back();
        const KIV_SLOT id = 1000000 + groups;
        const KIV_RETCODE ins = run.insert(v, id);
        if (sound) check(ins == sOKAY);
        if (ins == sOKAY) {
            const KIV_RETCODE del = run.remove(v, id);
            if (sound) check(del == sOKAY && run.checkTree(&info) == sOKAY && info.entries == fwd.size());
        }
        std::vector<Entry> gone;
        if (!fwd.empty()) gone = {fwd.front(), fwd[fwd.size() / 2], fwd.back()};
        gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
        for (size_t i = 0; i < gone.size(); ++i) {
            const KIV_RETCODE del = run.remove(gone[i].first, gone[i].second);
            if (sound) check(del == sOKAY && run.checkTree(&info) == sOKAY && info.entries == fwd.size() - i - 1);
        }
    }

    // The rollback brings the tree back as built.
    check(dbTransAbort(h.db, h.err()) == sOKAY);
    check(h.dbi()->cache->num_held == 0 && b_vcacheGetModifiedCount(h.dbi()->cache) == 0);
    Run after(tree);
    check(after.checkTree(&info) == sOKAY && info.entries == tree.entries.size() && info.nodes == tree.nodes);
    return 0;
}
