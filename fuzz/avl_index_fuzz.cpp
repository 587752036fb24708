// avl_index_fuzz.cpp - libFuzzer target for the core's AVL index over
// damaged link records: searches, walks both ways, the whole-tree checker,
// an insertion and deletions, on trees whose rows' links the input changes.
//
// Once per run an embedded file server is started and a core handle opened
// on an in-memory database of two tables, each with an AVL key on its int32
// column; each table gets a committed tree of rows stored expanded (values
// repeat, so that rows of one value sit apart in the tree): 20 rows and 300.
//
// Input: byte 0 picks the tree (bit 0) and bit 1 adds an insertion and
// deletions. Then groups of four bytes each change one row's link record
// as the item cache holds it (or the tree's root): the row (1 + byte % the
// tree's rows), the field (byte % 5: the flags, set to value; the left
// link, set to value % (rows + 3), so that a link may name a slot without a
// row; the right link, likewise; the flags, value xored in; the root, set to
// value % (rows + 3)), and a 16-bit value. The changes are written under an
// update transaction, which is rolled back at the end.
//
// Checked:
//  - every call answers sOKAY, sNOTFOUND or an error code (eDBCORRUPTED,
//    eDELETED for a link to a slot without a row, ...), never a crash, an
//    access outside a row or the path (AddressSanitizer), or a hang (walks
//    are stopped after four times the tree's rows: damaged links may loop);
//  - walks both ways, by the links (avl_nodeRead) and by searches
//    (avl_locate for the neighbour of each row), give the tree as built on
//    an input without changes;
//  - when the checker passes the damaged tree, it behaves as a tree: both
//    link walks give the checker's row count in strictly ascending (value,
//    slot) order, one the reverse of the other, each walked row is found
//    again by its value and slot, and an insertion and deletions succeed,
//    leaving a tree that passes the checker;
//  - no hold is left in the item cache after any call, and the rollback
//    restores the tree as built (the checker passes with its row count).
#include <algorithm>
#include <cstdint>
#include <cstring>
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
#include "core/values/values.h"

namespace {

using kivfuzz::check;

// Tables s and l, each of one int32 column with an AVL key on it (no
// drawer: the tree lives in the rows).
const char *const kCatalog = R"JSON({
  "database":{
    "catver":1,
    "dbver":1,
    "encryption":"none",
    "maxdrawers":7,
    "nodrawers":7,
    "nextdrawer":7,
    "maxtabs":3,
    "notabs":3,
    "nexttab":3,
    "drawers":[
      {"dwrid":5,"tabid":"1(s)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"2(l)","srcid":2,"type":"table"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"s","type":"standard","nocols":1,"nextcol":1,"maxcols":1,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[
          {"colid":0,"name":"a","type":{"data_type":"int32"},"keyid":0,"usage":1,"not_null":"nn_sa"}
        ],
        "keys":[
          {"keyid":0,"dwrid":-1,"name":"s_a","type":"nonunique","method":"avl","nocols":1,"cols":[{"colid":"0(a)","order":"asc"}]}
        ]
      },
      {"tabid":2,"dwrid":6,"name":"l","type":"standard","nocols":1,"nextcol":1,"maxcols":1,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[
          {"colid":0,"name":"a","type":{"data_type":"int32"},"keyid":0,"usage":1,"not_null":"nn_la"}
        ],
        "keys":[
          {"keyid":0,"dwrid":-1,"name":"l_a","type":"nonunique","method":"avl","nocols":1,"cols":[{"colid":"0(a)","order":"asc"}]}
        ]
      }
    ]
  }
}
)JSON";

using Entry = std::pair<int32_t, KIV_SLOT>; // (value, slot)

struct Tree {
    SCH_TBL_INFO_C table = nullptr;
    SCH_KEY_INFO_C ki = nullptr;
    SCH_COL_INFO_C col = nullptr;
    KIV_SEARCH_VAL sv = nullptr;
    std::vector<int32_t> values; // by slot (index 0 unused)
    std::vector<Entry> entries;  // as built, sorted
    KIV_SLOT root = 0;
};

struct Handle {
    std::string root;
    DB_TFST *server = nullptr;
    KIV_DB db = nullptr;
    KIV_TABLE_ID tables[2] = {0, 0};
    Tree trees[2];

    Handle() {
        check(psp_init() == sOKAY);
        root = kivfuzz::scratchDir("kivfuzz-avl");
        KIV_TFS_CONFIGURATION config{};
        b_optionInitializeTFS(&config);
        config.docroot = root.data();
        check(tfst_init(&config, KIV_FALSE, &server) == sOKAY);
        open();
        const char *const names[2] = {"s", "l"};
        const KIV_SLOT sizes[2] = {20, 300};
        for (int t = 0; t < 2; ++t) {
            Tree &tree = trees[t];
            tree.table = sch_find_table_by_name(dbi()->sch, names[t], nullptr);
            check(tree.table != nullptr);
            tables[t] = sch_tbl_constant(tree.table);
            tree.ki = sch_get_key_by_index(tree.table, 0);
            check(tree.ki != nullptr && sch_key_method(tree.ki) == KIV_KEY_METHOD_AVL);
            tree.col = sch_find_col_by_name(tree.table, "a");
            check(tree.col != nullptr);
            check(sv_create(&tree.sv, tree.ki, db->head.mtag) == sOKAY);
        }
        KIV_TRANS tr = startUpdate();
        for (int t = 0; t < 2; ++t) {
            Tree &tree = trees[t];
            KIV_DRAWER drawer = sch_tbl_drawer(tree.table);
            KIV_DB_OBJ *o = nullptr;
            ITEMHNDL h = nullptr;
            check(dio_new_item(&drawer, drawer, 0, dio_create_iz, &o, &h, err(), dbi()) == sOKAY);
            check(dio_write(h) == sOKAY);
            tree.values.assign(1, 0);
            for (KIV_SLOT i = 1; i <= sizes[t]; ++i) {
                const auto v = static_cast<int32_t>((i * 7919) % (sizes[t] / 2)); // each value about twice
                check(makeRow(tree, i, v) == sOKAY);
                check(avl_insert(tree.ki, value(tree, v), i, err(), dbi()) == sOKAY);
                tree.values.push_back(v);
                tree.entries.emplace_back(v, i);
            }
            std::sort(tree.entries.begin(), tree.entries.end());
        }
        check(transEnd(tr) == sOKAY);
        for (Tree &tree : trees) {
            AVL_CHECK_INFO info{};
            check(avl_check(tree.ki, err(), dbi(), &info) == sOKAY);
            check(info.rows == tree.entries.size());
            check(avl_getRoot(tree.ki, &tree.root, err(), dbi()) == sOKAY && tree.root != 0);
        }
    }
    // The handle stays for the whole run; at exit it is closed and the
    // server stopped, their codes of no use any more.
    ~Handle() {
        for (Tree &tree : trees) sv_destroy(tree.sv);
        (void)dbClose(db, KIV_FALSE, KIV_TRUE);
        (void)dbFree(db);
        (void)tfst_term(server);
    }

    KIV_TFS tfs() const { return &server->db_tfs; }
    DB_INSTANCE *dbi() const { return &db->db_inst[0]; }
    KIV_ERR err() const { return db->head.hErr; }

    KIV_TRANS startUpdate() {
        KIV_TRANS tr = nullptr;
        check(dbStartUpdate(db, tables, 2, KIV_LOCK_NONE, 0, &tr) == sOKAY);
        return tr;
    }

    // Makes row slot with a = v, its column marked present.
    KIV_RETCODE makeRow(const Tree &tree, KIV_SLOT slot, int32_t v) {
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        KIV_TRY(dio_new_item(tree.table, sch_tbl_drawer(tree.table), slot, dio_create_row, &o, &h, err(), dbi()));
        auto *base = static_cast<uint8_t *>(o->obj.row.data.buffer.col_data);
        std::memcpy(base + sch_col_offset(tree.col), &v, sizeof v);
        if (sch_col_has_value_offset(tree.col) != 0) base[sch_col_has_value_offset(tree.col)] = 1;
        o->obj.row.data.buffer.col_status[sch_find_col_active_ndx(tree.table, sch_col_ndx(tree.col))] = vsOKAY;
        return dio_write(h);
    }
    KIV_SEARCH_VAL value(Tree &tree, int32_t v) {
        KIV_VALUE x{};
        x.status = vsOKAY;
        x.type = KIV_INT32;
        x.vt.i32v = v;
        check(sv_update_col(tree.sv, tree.col, &x) == sOKAY);
        return tree.sv;
    }

    void open() { db = kivfuzz::openCoreHandle(tfs(), "avl", kCatalog, KIV_ITEM_FORMAT_EXPANDED); }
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
    explicit Run(Tree &tree) : h_(handle()), tree_(tree) {}

    // The row's value as built; rows made by this run (past the built ones)
    // and slots without rows answer nothing.
    bool valueOf(KIV_SLOT slot, int32_t *v) const {
        if (slot == 0 || slot >= tree_.values.size()) return false;
        *v = tree_.values[slot];
        return true;
    }

    KIV_RETCODE locate(KIV_DIRECTION dir, int32_t v, KIV_SLOT id, KIV_SLOT *addr, KIV_SLOT *next, KIV_SLOT *prev,
                       bool withStack) {
        AVL_STACK st;
        const KIV_RETCODE rc = avl_locate(tree_.ki, withStack ? &st : nullptr, dir, h_.value(tree_, v), id, addr, next,
                                          prev, h_.err(), h_.dbi());
        expectCode(rc);
        if (withStack) check(st.level <= AVL_MAX_LEVELS);
        return rc;
    }
    KIV_RETCODE locpos(KIV_DIRECTION dir, int32_t v, KIV_SLOT id, AVL_CURR *c) {
        const KIV_RETCODE rc = avl_locpos(tree_.ki, c, dir, h_.value(tree_, v), id, h_.err(), h_.dbi());
        expectCode(rc);
        return rc;
    }

    // A row's links, read and released; false (the code noted) on a failure.
    bool links(KIV_SLOT slot, AVL_NODE *n) {
        *n = AVL_NODE{};
        const KIV_RETCODE rc = avl_nodeRead(tree_.ki, slot, PGHOLD_R, n, h_.err(), h_.dbi());
        check(rc == sOKAY || rc < 0);
        if (rc != sOKAY) {
            check(h_.dbi()->cache->num_held == 0);
            return false;
        }
        AVL_NODE copy = *n; // the release clears the node
        avl_nodeRelease(&copy);
        n->handle = nullptr;
        n->row = nullptr;
        expectCode(sOKAY);
        return true;
    }

    // The rows by the links from the root: down the first-side children,
    // then by the other side's children (and down their first-side ones)
    // and threads; stopped after limit rows (damaged links may loop) or at
    // a read failure. complete tells whether it reached a 0 thread.
    std::vector<KIV_SLOT> linkWalk(KIV_DIRECTION dir, size_t limit, bool *complete) {
        const bool fwd = dir == KIV_FORWARD;
        std::vector<KIV_SLOT> out;
        *complete = false;
        KIV_SLOT r = 0;
        const KIV_RETCODE rc = avl_getRoot(tree_.ki, &r, h_.err(), h_.dbi());
        expectCode(rc);
        if (rc != sOKAY) return out;
        if (r == 0) {
            *complete = true;
            return out;
        }
        AVL_NODE n{};
        size_t steps = 0;
        const auto down = [&](KIV_SLOT at) {
            if (!links(at, &n)) return false;
            while ((fwd ? n.has_left : n.has_right) && ++steps < limit)
                if (!links(fwd ? n.left : n.right, &n)) return false;
            return steps < limit;
        };
        if (!down(r)) return out;
        while (out.size() < limit) {
            out.push_back(n.addr);
            const bool child = fwd ? n.has_right : n.has_left;
            const KIV_SLOT link = fwd ? n.right : n.left;
            if (child) {
                if (!down(link)) return out;
            } else if (link != 0) {
                if (!links(link, &n)) return out;
            } else {
                *complete = true;
                break;
            }
        }
        if (!fwd) std::reverse(out.begin(), out.end());
        return out;
    }

    // The rows by searches: the first row, then each row's neighbour found
    // by a search for the place just past it.
    std::vector<KIV_SLOT> searchWalk(KIV_DIRECTION dir, size_t limit, bool *complete) {
        const bool fwd = dir == KIV_FORWARD;
        std::vector<KIV_SLOT> out;
        *complete = false;
        KIV_SLOT addr = 0, next = 0, prev = 0;
        KIV_RETCODE rc = locate(dir, fwd ? INT32_MIN : INT32_MAX, 0, &addr, &next, &prev, true);
        KIV_SLOT at = rc == sOKAY ? addr : (rc == sNOTFOUND ? next : 0);
        while (rc >= 0 && at != 0 && out.size() < limit) {
            out.push_back(at);
            int32_t v = 0;
            if (!valueOf(at, &v)) return out; // a row this run did not build
            if (fwd)
                rc = locate(dir, v, at + 1, &addr, &next, &prev, false);
            else if (at > 1)
                rc = locate(dir, v, at - 1, &addr, &next, &prev, false);
            else
                rc = locate(dir, v - 1, 0, &addr, &next, &prev, false);
            at = rc == sOKAY ? addr : (rc == sNOTFOUND ? next : 0);
        }
        *complete = rc >= 0 && at == 0;
        if (!fwd) std::reverse(out.begin(), out.end());
        return out;
    }

    KIV_RETCODE checkTree(AVL_CHECK_INFO *info) {
        const KIV_RETCODE rc = avl_check(tree_.ki, h_.err(), h_.dbi(), info);
        expectCode(rc);
        check(rc != sNOTFOUND);
        return rc;
    }

    KIV_RETCODE insert(KIV_SLOT slot, int32_t v) {
        check(h_.makeRow(tree_, slot, v) == sOKAY);
        const KIV_RETCODE rc = avl_insert(tree_.ki, h_.value(tree_, v), slot, h_.err(), h_.dbi());
        expectCode(rc);
        return rc;
    }
    KIV_RETCODE remove(KIV_SLOT slot, int32_t v) {
        const KIV_RETCODE rc = avl_delete(tree_.ki, h_.value(tree_, v), slot, h_.err(), h_.dbi());
        expectCode(rc);
        return rc;
    }

    // Searches for each probe both ways, with id 0 and with slots, by
    // avl_locate and avl_locpos.
    void probe(const std::vector<int32_t> &values) {
        for (int32_t v : values)
            for (KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE})
                for (KIV_SLOT id : {KIV_SLOT{0}, KIV_SLOT{1}, KIV_SLOT{7}}) {
                    KIV_SLOT addr = 0, next = 0, prev = 0;
                    const KIV_RETCODE rc = locate(dir, v, id, &addr, &next, &prev, true);
                    int32_t got = 0;
                    if (rc == sOKAY && valueOf(addr, &got)) check(got == v && (id == 0 || addr == id));
                    AVL_CURR c{};
                    const KIV_RETCODE pc = locpos(dir, v, id, &c);
                    if (pc == sOKAY && valueOf(c.current, &got)) check(got == v && (id == 0 || c.current == id));
                    if (pc == sOKAY) (void)locpos(dir, v, c.current, &c); // stays on its row
                }
    }

  private:
    Handle &h_;
    Tree &tree_;
};

// Applies one change to a row's link record as the item cache holds it, or
// to the tree's root.
void damage(Tree &tree, const uint8_t *g) {
    Handle &h = handle();
    const kivfuzz::ItemChange c{g[0], g[1], 0, kivfuzz::changeValue(g + 2)};
    kivfuzz::damageAvlLink(tree.table, tree.ki, static_cast<KIV_SLOT>(tree.entries.size()), c, h.err(), h.dbi());
}

std::vector<KIV_SLOT> slotsOf(const std::vector<Entry> &entries) {
    std::vector<KIV_SLOT> out;
    for (const Entry &e : entries) out.push_back(e.second);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    Handle &h = handle();
    Tree &tree = h.trees[data[0] & 1];
    const bool change = (data[0] & 2) != 0;
    Run run(tree);
    const auto rows = static_cast<KIV_SLOT>(tree.entries.size());
    const int32_t top = tree.entries.back().first;

    (void)h.startUpdate(); // ended by the rollback below
    constexpr size_t kGroup = 4;
    std::vector<int32_t> probes{INT32_MIN, -1, 0, top / 2, top, INT32_MAX};
    size_t groups = 0;
    for (size_t at = 1; at + kGroup <= size && groups < 64; at += kGroup, ++groups) {
        damage(tree, data + at);
        probes.push_back(static_cast<int32_t>((data[at + 2] << 8) | data[at + 3]) % (top + 2));
    }

    run.probe(probes);
    const size_t limit = 4 * tree.entries.size();
    bool fwdDone = false, revDone = false, sFwdDone = false, sRevDone = false;
    const std::vector<KIV_SLOT> fwd = run.linkWalk(KIV_FORWARD, limit, &fwdDone);
    const std::vector<KIV_SLOT> rev = run.linkWalk(KIV_REVERSE, limit, &revDone);
    const std::vector<KIV_SLOT> sFwd = run.searchWalk(KIV_FORWARD, limit, &sFwdDone);
    const std::vector<KIV_SLOT> sRev = run.searchWalk(KIV_REVERSE, limit, &sRevDone);
    if (groups == 0) {
        const std::vector<KIV_SLOT> built = slotsOf(tree.entries);
        check(fwdDone && revDone && fwd == built && rev == built);
        check(sFwdDone && sRevDone && sFwd == built && sRev == built);
    }

    AVL_CHECK_INFO info{};
    const bool sound = run.checkTree(&info) == sOKAY;
    std::vector<Entry> walked;
    if (sound) {
        // The checker passed: the tree must behave as one.
        check(fwdDone && revDone && fwd == rev && fwd.size() == info.rows);
        for (KIV_SLOT s : fwd) {
            int32_t v = 0;
            check(run.valueOf(s, &v));
            walked.emplace_back(v, s);
        }
        check(std::adjacent_find(walked.begin(), walked.end(),
                                 [](const Entry &a, const Entry &b) { return !(a < b); }) == walked.end());
        for (size_t i = 0; i < walked.size(); i += 1 + walked.size() / 32) {
            KIV_SLOT addr = 0, next = 0, prev = 0;
            check(run.locate(KIV_FORWARD, walked[i].first, walked[i].second, &addr, &next, &prev, true) == sOKAY &&
                  addr == walked[i].second);
        }
    }
    if (change) {
        // A row with a fresh slot goes in and comes out again; then the
        // first, a middle and the last walked row are deleted (leaves and
        // inner rows, rebalancing on the way).
        const int32_t v = probes.back();
        const KIV_SLOT slot = rows + 1 + static_cast<KIV_SLOT>(groups);
        const KIV_RETCODE ins = run.insert(slot, v);
        if (sound) check(ins == sOKAY);
        if (ins == sOKAY) {
            const KIV_RETCODE del = run.remove(slot, v);
            if (sound) check(del == sOKAY && run.checkTree(&info) == sOKAY && info.rows == walked.size());
        }
        std::vector<Entry> gone;
        if (!walked.empty())
            gone = {walked.front(), walked[walked.size() / 2], walked.back()};
        else if (!fwd.empty()) {
            // A damaged tree: delete what the walk met, whatever the answer.
            for (KIV_SLOT s : {fwd.front(), fwd.back()}) {
                int32_t w = 0;
                if (run.valueOf(s, &w)) (void)run.remove(s, w);
            }
        }
        gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
        for (size_t i = 0; i < gone.size(); ++i) {
            const KIV_RETCODE del = run.remove(gone[i].second, gone[i].first);
            check(del == sOKAY && run.checkTree(&info) == sOKAY && info.rows == walked.size() - i - 1);
        }
    }

    // The rollback brings the tree back as built.
    check(dbTransAbort(h.db, h.err()) == sOKAY);
    check(h.dbi()->cache->num_held == 0 && b_vcacheGetModifiedCount(h.dbi()->cache) == 0);
    Run after(tree);
    KIV_SLOT r = 0;
    check(avl_getRoot(tree.ki, &r, h.err(), h.dbi()) == sOKAY && r == tree.root);
    check(after.checkTree(&info) == sOKAY && info.rows == tree.entries.size());
    return 0;
}
