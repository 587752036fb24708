// cursor_spatial_set_bench.cpp - the core's R-tree, nearest-neighbour and
// set cursors beside SQLite, boost.geometry and LMDB on the same rows.
//
// The core's rows are made through the row engine (create_row in update
// transactions of 10,000 rows, committed by transEnd) in one database on
// disk with durability=DURABLE, opened exclusively, from this DDL:
//   places  (box FLOAT64 ARRAY[4], KEY USING R_TREE (box))   10^5 boxes
//   owners  (id INT64 PRIMARY KEY)                           10,100 owners
//   members (v INT64, oid INT64 REFERENCES owners)           200,000 members
// (each member linked to its owner by its referencing column oid). The
// boxes are spatial_peers.h's (integer corners in a square of 10^6, sides 1
// to 1,000; box i is row i + 1 everywhere). Owners 1..10,000 have 10
// members each, owners 10,001..10,100 1,000 each; the members are dealt to
// their owners in a shuffled order, so an owner's members lie scattered
// over the table. Member m has v = keyOfEntry(m) (key_rows.h).
//
//  windows    1,000 overlap searches of squares of side 10,000 a pass
//             (about a dozen hits each): the core fills one cursor per
//             query (initializeRtreeCursor, KIV_RTREE_OVERLAP) and walks
//             it through its operation table (first, next; getRowId for
//             each row); SQLite's R*Tree module (virtual table rtree, the
//             same boxes) steps a prepared SELECT id FROM r WHERE x0 <= ?
//             AND x1 >= ? AND y0 <= ? AND y1 >= ?. Checked: the hits of
//             every query, and the ids of every 16th one, agree with a
//             linear scan.
//  nearest 10 1,000 searches a pass for the 10 boxes nearest a point: the
//             core fills a nearest-neighbour cursor (KIV_RTREE_NEAREST,
//             maxNeighbors 10) and walks it the same way; boost.geometry's
//             R-tree (Guttman's linear split, 32 entries, at least 10, as
//             the core's; filled by insertion) runs a nearest query of 10
//             and reads each value's id. Checked: the distances of every
//             query's 10 (from the box of each id) agree with a linear
//             scan.
//  sets       walks of every small owner's 10 members (10,000 walks a pass)
//             or every large owner's 1,000 (100 walks), owners in a new
//             shuffled order each round: the core fills a set cursor per
//             owner (initializeSetCursor on the reference oid) and walks it
//             through its operation table, reading each member's row id
//             (getRowId); SQLite steps a prepared SELECT id FROM member
//             WHERE owner_id = ? ORDER BY id over an index on owner_id (a
//             covering index scan, no sort: the plan is checked); LMDB
//             walks a dup-sorted sub-database owner -> member ids
//             (MDB_SET_KEY, then MDB_NEXT_DUP). The "column" variants also
//             read each member's v: the core through the item floor
//             (dio_get_row, row_get_column: the cursor's own column reads
//             are not built yet), SQLite as SELECT id, v (a lookup of the
//             table row), LMDB with mdb_get in a sub-database member id ->
//             v. Checked: every walk's count, the sums of the ids and of
//             v, and the whole sequence of every 16th walk (members in id
//             order everywhere).
//
// Durability as in the insert benchmark (row_insert_bench.cpp): SQLite in
// WAL mode with synchronous=FULL and a 256 MiB page cache, LMDB with its
// default (synced) flags; every system loaded in transactions of 10,000
// rows. Caches are warm for all: the core's item cache holds every row and
// node, and every system runs one untimed pass of each benchmark before its
// rounds. Each pass is one read transaction. Systems alternate within each
// round (bench_rounds.h); the counters are the medians of the time per
// query or walk and of the per-round ratios core/peer (above 1 the core is
// slower).
//
// Two runs (release build, a shared 8-core machine, load average 4 to 7),
// medians of the per-round ratios core/peer, first run / second run, and
// the second run's medians per query or walk:
//   windows              sqlite 2.79 / 2.85    core 21.8 us, SQLite 7.6
//   nearest 10           boost  1.99 / 2.02    core 31.0 us, boost 15.8
//   sets of 10, ids      sqlite 6.92 / 7.06    core 10.0 us, SQLite 1.40,
//                        lmdb   32.0 / 31.8    LMDB 0.32
//   sets of 1,000, ids   sqlite 8.56 / 8.62    core 694 us, SQLite 81,
//                        lmdb   63.0 / 62.2    LMDB 11.2
//   sets of 10, v too    sqlite 5.40 / 5.59    core 35.4 us, SQLite 6.3,
//                        lmdb   9.77 / 10.2    LMDB 3.4
//   sets of 1,000, v too sqlite 5.85 / 6.44    core 2,836 us, SQLite 449,
//                        lmdb   10.0 / 11.1    LMDB 257
// A whole run takes about 21 seconds, loading and the linear scans included.
//
// Where the core's time goes (perf, call graphs of the core's passes): a
// set cursor's next (joinindex_adjacent) finds its place again from the
// join index's root (btree_locpos) before it steps (btree_adjacent): 70
// to 80% of a walk of ids; every node and row read (dio_get_item,
// dio_get_row) looks its item up in the item cache's version tree
// (b_vcacheFindVersion: b_btFind comparing ids through compareId), a third
// of a window search and of a nearest search and over half of a walk that
// reads v. A nearest search runs whole when the cursor is filled
// (initializeRtreeCursor, 96% of that pass); filling a window or set cursor
// costs 2% or less.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_ddl.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "core/cursor/rtree_cursor.h"
#include "core/cursor/set_cursor.h"
#include "core/index/index.h"
#include "core/key/key.h"
#include "key_rows.h"
#include "kivrowid.h"
#include "core/row/row_engine.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

#ifdef KIV_HAVE_LMDB
#include <lmdb.h>
#endif
#include "spatial_peers.h"

namespace {

using kivbench::Pass;
using kivbench::Rect;
#ifdef KIV_HAVE_LMDB
using kivbench::lmdbCheck;
#endif
#ifdef KIV_HAVE_SQLITE3
using kivbench::sqlCheck;
#endif

constexpr size_t kBoxes = 100000;
constexpr size_t kQueries = 1000;
constexpr size_t kNeighbours = 10;
constexpr uint64_t kBatch = 10000;
constexpr size_t kRounds = 7;
constexpr size_t kSampleEvery = 16; // queries and walks whose ids are compared whole

constexpr uint64_t kSmallOwners = 10000, kSmallSet = 10;
constexpr uint64_t kLargeOwners = 100, kLargeSet = 1000;
constexpr uint64_t kOwners = kSmallOwners + kLargeOwners;
constexpr uint64_t kMembers = kSmallOwners * kSmallSet + kLargeOwners * kLargeSet;

const char *const kDdl = "CREATE TABLE places (box FLOAT64 ARRAY[4], KEY USING R_TREE (box));\n"
                         "CREATE TABLE owners (id INT64 PRIMARY KEY);\n"
                         "CREATE TABLE members (v INT64, oid INT64 REFERENCES owners);\n";

uint64_t setSize(uint64_t owner) { return owner <= kSmallOwners ? kSmallSet : kLargeSet; }
int64_t valueOf(uint64_t member) { return kivbench::keyOfEntry(member); }

void expect(bool ok, const char *what) { benchCheck(ok ? sOKAY : eDBCORRUPTED, what); }

// The rows every system holds.
struct Data {
    std::vector<Rect> boxes = kivbench::makeBoxes(kBoxes);
    std::vector<uint64_t> ownerOf;              // of member m at m - 1
    std::vector<std::vector<uint64_t>> members; // of owner o at o - 1, ascending
    Data() {
        for (uint64_t o = 1; o <= kOwners; ++o) ownerOf.insert(ownerOf.end(), setSize(o), o);
        std::shuffle(ownerOf.begin(), ownerOf.end(), std::mt19937_64(11));
        members.resize(kOwners);
        for (uint64_t m = 1; m <= kMembers; ++m) members[ownerOf[m - 1] - 1].push_back(m);
    }
};

// ---- what a pass saw, and what it should have ---------------------------------

// Window searches: the hits of each query, the ids of every kSampleEvery-th.
struct WindowSeen {
    std::vector<uint32_t> hits;
    std::vector<std::vector<uint64_t>> ids;
    void start(size_t queries) {
        hits.assign(queries, 0);
        ids.assign((queries + kSampleEvery - 1) / kSampleEvery, {});
        for (auto &v : ids) v.reserve(64);
    }
    void add(size_t q, uint64_t id) {
        ++hits[q];
        if (q % kSampleEvery == 0) ids[q / kSampleEvery].push_back(id);
    }
    void sortIds() {
        for (auto &v : ids) std::sort(v.begin(), v.end());
    }
};

WindowSeen scanWindows(const std::vector<Rect> &boxes, const std::vector<Rect> &q) {
    WindowSeen s;
    s.start(q.size());
    for (size_t i = 0; i < q.size(); ++i)
        for (size_t b = 0; b < boxes.size(); ++b)
            if (kivbench::overlaps(boxes[b], q[i])) s.add(i, b + 1);
    return s;
}

void checkWindows(WindowSeen &seen, const WindowSeen &want, const char *what) {
    seen.sortIds();
    expect(seen.hits == want.hits, what);
    expect(seen.ids == want.ids, what);
}

// Nearest searches: the squared distances of each query's results, from
// the boxes of their ids.
struct NearSeen {
    std::vector<double> d; // kNeighbours per query
    std::vector<uint32_t> count;
    void start(size_t queries) {
        d.assign(queries * kNeighbours, -1);
        count.assign(queries, 0);
    }
    void add(size_t q, double x) {
        if (count[q] < kNeighbours) d[q * kNeighbours + count[q]] = x;
        ++count[q];
    }
};

NearSeen scanNearest(const std::vector<Rect> &boxes, const std::vector<Rect> &q) {
    NearSeen s;
    s.start(q.size());
    std::vector<double> all(boxes.size());
    for (size_t i = 0; i < q.size(); ++i) {
        for (size_t b = 0; b < boxes.size(); ++b) all[b] = kivbench::dist2(boxes[b], q[i].c[0], q[i].c[1]);
        std::partial_sort(all.begin(), all.begin() + kNeighbours, all.end());
        for (size_t k = 0; k < kNeighbours; ++k) s.add(i, all[k]);
    }
    return s;
}

void checkNearest(NearSeen &seen, const NearSeen &want, const char *what) {
    for (size_t i = 0; i < seen.count.size(); ++i)
        std::sort(seen.d.begin() + static_cast<ptrdiff_t>(i * kNeighbours),
                  seen.d.begin() + static_cast<ptrdiff_t>((i + 1) * kNeighbours));
    expect(seen.count == want.count, what);
    expect(seen.d == want.d, what);
}

// Set walks: the members of each walk, the sums of the ids and of v (when
// read), the whole walk of every kSampleEvery-th.
struct WalkSeen {
    std::vector<uint32_t> counts;
    std::vector<std::vector<uint64_t>> ids;
    uint64_t idSum = 0;
    int64_t valueSum = 0;
    void start(size_t walks, uint64_t set) {
        counts.assign(walks, 0);
        ids.assign((walks + kSampleEvery - 1) / kSampleEvery, {});
        for (auto &v : ids) v.reserve(set);
        idSum = 0;
        valueSum = 0;
    }
    void add(size_t w, uint64_t id) {
        ++counts[w];
        idSum += id;
        if (w % kSampleEvery == 0) ids[w / kSampleEvery].push_back(id);
    }
    void value(int64_t v) { valueSum += v; }
};

WalkSeen expectedWalks(const Data &d, const std::vector<uint64_t> &owners, bool column) {
    WalkSeen s;
    s.start(owners.size(), setSize(owners.front()));
    for (size_t w = 0; w < owners.size(); ++w) {
        for (uint64_t m : d.members[owners[w] - 1]) {
            s.add(w, m);
            if (column) s.value(valueOf(m));
        }
    }
    return s;
}

void checkWalks(const WalkSeen &seen, const WalkSeen &want, const char *what) {
    expect(seen.counts == want.counts && seen.ids == want.ids && seen.idSum == want.idSum &&
               seen.valueSum == want.valueSum,
           what);
}

// ---- the core ------------------------------------------------------------------

class Core {
  public:
    explicit Core(const Data &d)
        : catalog_(kivbench::catalogFromDdl(kDdl)), db_(dir_.path(), catalog_.c_str(), kOptions) {
        db_.setCacheSize(2000000);
        db_.open();
        SCH_INFO_C sch = db_.dbi()->sch;
        place_ = table(sch, "places");
        owner_ = table(sch, "owners");
        member_ = table(sch, "members");
        for (SCH_TBL_INFO_C ti : {place_, owner_, member_}) tables_.push_back(sch_tbl_constant(ti));
        boxCol_ = sch_find_col_by_name(place_, "box");
        idCol_ = sch_find_col_by_name(owner_, "id");
        vCol_ = sch_find_col_by_name(member_, "v");
        oidCol_ = sch_find_col_by_name(member_, "oid");
        expect(boxCol_ != nullptr && idCol_ != nullptr && vCol_ != nullptr && oidCol_ != nullptr, "columns");
        boxKey_ = sch_get_key_by_index(place_, 0);
        ownerKey_ = sch_get_key_by_index(owner_, 0);
        ref_ = sch_col_ref(oidCol_);
        expect(boxKey_ != nullptr && sch_key_method(boxKey_) == KIV_KEY_METHOD_RTREE && ownerKey_ != nullptr &&
                   sch_key_method(ownerKey_) == KIV_KEY_METHOD_BTREE && ref_ != nullptr,
               "keys and reference");

        KIV_TRANS tr = startUpdate();
        db_.initializeDrawers();
        benchCheck(transEnd(tr), "transEnd");
        load(d);

        benchCheck(sv_create(&sv_, boxKey_, tag()), "sv_create");
        benchCheck(dbAllocCursor(db(), &cursor_), "dbAllocCursor");
    }
    ~Core() {
        if (cursor_ != nullptr) (void)cursorFree(cursor_); // always sOKAY
        sv_destroy(sv_);
    }
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    void windows(const std::vector<Rect> &q, WindowSeen &seen) {
        const KIV_TRANS tr = startRead();
        for (size_t i = 0; i < q.size(); ++i) {
            search(q[i].c, KIV_RTREE_OVERLAP, 0);
            walk([&](KIV_ROWID_T id) { seen.add(i, slotOf(id)); });
        }
        benchCheck(transEnd(tr), "transEnd");
    }

    void nearest(const std::vector<Rect> &q, const std::vector<Rect> &boxes, NearSeen &seen) {
        const KIV_TRANS tr = startRead();
        for (size_t i = 0; i < q.size(); ++i) {
            const double px = q[i].c[0], py = q[i].c[1];
            const double point[4] = {px, py, px, py};
            search(point, KIV_RTREE_NEAREST, static_cast<uint32_t>(kNeighbours));
            walk([&](KIV_ROWID_T id) { seen.add(i, kivbench::dist2(boxes[slotOf(id) - 1], px, py)); });
        }
        benchCheck(transEnd(tr), "transEnd");
    }

    // One set cursor filled per owner, walked to its end; with column each
    // member's v read from its row.
    void walks(const std::vector<uint64_t> &owners, bool column, WalkSeen &seen) {
        const KIV_TRANS tr = startRead();
        DB_INSTANCE *dbi = db_.dbi();
        for (size_t w = 0; w < owners.size(); ++w) {
            benchCheck(initializeSetCursor(db(), ref_, kiv_rowidEncode(0, owners[w]), 0, cursor_),
                       "initializeSetCursor");
            walk([&](KIV_ROWID_T id) {
                const KIV_SLOT slot = slotOf(id);
                seen.add(w, slot);
                if (!column) return;
                KIV_ROW *row = nullptr;
                ITEMHNDL h = nullptr;
                benchCheck(dio_get_row(member_, slot, PGHOLD_R, &row, &h, nullptr, db_.err(), dbi), "dio_get_row");
                KIV_VALUE v{};
                const KIV_RETCODE rc = row_get_column(row, vCol_, &v);
                dio_release(h);
                benchCheck(rc, "row_get_column");
                seen.value(v.vt.i64v);
            });
        }
        benchCheck(transEnd(tr), "transEnd");
    }

    // The row totals, the R-tree's and the owner key's entries (their
    // checkers).
    void check() {
        const KIV_TRANS tr = startRead();
        const uint64_t want[] = {kBoxes, kOwners, kMembers};
        const SCH_TBL_INFO_C tis[] = {place_, owner_, member_};
        for (size_t t = 0; t < 3; ++t) {
            uint64_t total = 0;
            benchCheck(dbGetTableRowCount(db(), tis[t], &total, db_.err()), "dbGetTableRowCount");
            expect(total == want[t], "core row total");
        }
        R_TREE_CHECK_INFO ri{};
        benchCheck(rtree_check(&keyInstance(currency(boxKey_), 0)->curr.rt, db_.err(), &ri), "rtree_check");
        expect(ri.entries == kBoxes, "core R-tree entries");
        B_TREE_CHECK_INFO bi{};
        benchCheck(btree_check(&index_btree_fcns, keyInstance(currency(ownerKey_), 0), db_.err(), &bi), "btree_check");
        expect(bi.entries == kOwners, "core owner key entries");
        benchCheck(transEnd(tr), "transEnd");
    }

  private:
    static constexpr const char *kOptions = "storage=ONDISK;durability=DURABLE";

    static SCH_TBL_INFO_C table(SCH_INFO_C sch, const char *name) {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(sch, name, nullptr);
        benchCheck(ti != nullptr ? sOKAY : eNOTFOUND, name);
        return ti;
    }
    static KIV_SLOT slotOf(KIV_ROWID_T id) {
        uint8_t uno = 0;
        return kiv_rowidDecode(id, &uno);
    }
    KIV_DB db() const { return db_.db(); }
    PSP_MEMTAG tag() const { return db()->head.mtag; }
    KEY_CURR *currency(SCH_KEY_INFO_C ki) const {
        KEY_CURR *kc = nullptr;
        benchCheck(getKeyCurr(db()->btKeyInfo, ki, db(), tag(), &kc), "getKeyCurr");
        return kc;
    }
    KIV_TRANS startRead() const {
        KIV_TRANS tr = nullptr;
        benchCheck(dbStartRead(db(), tables_.data(), static_cast<uint32_t>(tables_.size()), KIV_FALSE, &tr),
                   "dbStartRead");
        return tr;
    }
    KIV_TRANS startUpdate() const {
        KIV_TRANS tr = nullptr;
        benchCheck(dbStartUpdate(db(), tables_.data(), static_cast<uint32_t>(tables_.size()), KIV_LOCK_NONE, 0, &tr),
                   "dbStartUpdate");
        return tr;
    }

    // Rows first..last of ti made by set(rv, i) then create_row, batch rows
    // a transaction; row i must take slot i.
    template <typename Set>
    void insert(SCH_TBL_INFO_C ti, uint64_t last, Set &&set) {
        KIV_ROW_VALUE rv = nullptr;
        benchCheck(rv_create(&rv, ti, tag()), "rv_create");
        for (uint64_t first = 1; first <= last; first += kBatch) {
            const KIV_TRANS tr = startUpdate();
            for (uint64_t i = first; i < first + kBatch && i <= last; ++i) {
                set(rv, i);
                KIV_SLOT slot = 0;
                benchCheck(create_row(ti, rv, 0, &slot, KIV_FALSE, db()->btKeyInfo, db()->btJoinInfo, db()->btBlobInfo,
                                      db_.err(), db_.dbi()),
                           "create_row");
                expect(slot == i, "row slot");
            }
            benchCheck(transEnd(tr), "transEnd");
        }
        // The box entry points at the caller's data: not the row value's
        // to free.
        for (KIV_COL_INDEX c = 0; c < rv->num_values; ++c) rv->values[c].value = KIV_VALUE{};
        rv_destroy(rv);
    }
    static KIV_VALUE int64Value(int64_t x) {
        KIV_VALUE v{};
        v.status = vsOKAY;
        v.type = KIV_INT64;
        v.vt.i64v = x;
        return v;
    }
    static KIV_VALUE boxValue(const double *c) {
        KIV_VALUE v{};
        v.status = vsOKAY;
        v.type = KIV_DOUBLE;
        v.elts = 4;
        v.len = 4 * sizeof(double);
        v.vt.da = const_cast<double *>(c);
        return v;
    }

    void load(const Data &d) {
        insert(owner_, kOwners, [&](KIV_ROW_VALUE rv, uint64_t i) {
            rv_find_col(rv, idCol_)->value = int64Value(static_cast<int64_t>(i));
        });
        insert(member_, kMembers, [&](KIV_ROW_VALUE rv, uint64_t i) {
            rv_find_col(rv, vCol_)->value = int64Value(valueOf(i));
            rv_find_col(rv, oidCol_)->value = int64Value(static_cast<int64_t>(d.ownerOf[i - 1]));
        });
        insert(place_, kBoxes,
               [&](KIV_ROW_VALUE rv, uint64_t i) { rv_find_col(rv, boxCol_)->value = boxValue(d.boxes[i - 1].c); });
    }

    // The cursor filled as an R-tree cursor for box (a point's lower
    // corner for a nearest search).
    void search(const double *box, KIV_RTREE_TYPE type, uint32_t maxNeighbors) {
        const KIV_VALUE v = boxValue(box);
        benchCheck(sv_update_col(sv_, boxCol_, &v), "sv_update_col");
        sv_->type = type;
        sv_->maxNeighbors = maxNeighbors;
        benchCheck(initializeRtreeCursor(db(), boxKey_, 0, sv_, cursor_), "initializeRtreeCursor");
    }

    // The cursor's rows through its operation table: first, then next to
    // the end, each row's id by getRowId.
    template <typename F>
    void walk(F &&each) {
        const KIV_CURSOR_FUNCTION_TABLE_S *f = cursor_->fcns;
        KIV_RETCODE rc = f->first(cursor_);
        while (rc == sOKAY) {
            KIV_ROWID_T id = 0;
            benchCheck(f->getRowId(cursor_, &id), "getRowId");
            each(id);
            rc = f->next(cursor_);
        }
        benchCheck(rc == sENDOFCURSOR ? sOKAY : rc, "cursor walk");
    }

    ScratchDir dir_;
    std::string catalog_;
    kivbench::CoreDb db_;
    SCH_TBL_INFO_C place_ = nullptr, owner_ = nullptr, member_ = nullptr;
    std::vector<KIV_TABLE_ID> tables_;
    SCH_COL_INFO_C boxCol_ = nullptr, idCol_ = nullptr, vCol_ = nullptr, oidCol_ = nullptr;
    SCH_KEY_INFO_C boxKey_ = nullptr, ownerKey_ = nullptr;
    SCH_REF_INFO_C ref_ = nullptr;
    KIV_SEARCH_VAL sv_ = nullptr;
    KIV_CURSOR cursor_ = nullptr;
};

// ---- SQLite: owners and members ------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class SetSqlite : public kivbench::SqliteConn {
  public:
    explicit SetSqlite(const Data &d) {
        sqlCheck(sqlite3_open((dir_.path() + "/set.db").c_str(), &db_), db_, "sqlite3_open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("PRAGMA cache_size=-262144");
        exec("CREATE TABLE owner(id INTEGER PRIMARY KEY)");
        exec("CREATE TABLE member(id INTEGER PRIMARY KEY, v INTEGER, owner_id INTEGER REFERENCES owner(id))");
        exec("CREATE INDEX member_owner ON member(owner_id)");
        begin_ = prepare("BEGIN");
        commit_ = prepare("COMMIT");
        sqlite3_stmt *o = prepare("INSERT INTO owner(id) VALUES(?)");
        load(kOwners, [&](uint64_t i) {
            sqlite3_bind_int64(o, 1, static_cast<sqlite3_int64>(i));
            step(o, "insert owner");
        });
        sqlite3_finalize(o);
        sqlite3_stmt *m = prepare("INSERT INTO member(id, v, owner_id) VALUES(?, ?, ?)");
        load(kMembers, [&](uint64_t i) {
            sqlite3_bind_int64(m, 1, static_cast<sqlite3_int64>(i));
            sqlite3_bind_int64(m, 2, valueOf(i));
            sqlite3_bind_int64(m, 3, static_cast<sqlite3_int64>(d.ownerOf[i - 1]));
            step(m, "insert member");
        });
        sqlite3_finalize(m);
        ids_ = prepare(kIds);
        values_ = prepare(kValues);
        // The walk searches the index on owner_id (covering for the ids)
        // and needs no sort.
        checkPlan(kIds, "USING COVERING INDEX member_owner");
        checkPlan(kValues, "USING INDEX member_owner");
    }
    ~SetSqlite() {
        for (sqlite3_stmt *st : {begin_, commit_, ids_, values_}) sqlite3_finalize(st);
        sqlite3_close(db_);
    }
    SetSqlite(const SetSqlite &) = delete;
    SetSqlite &operator=(const SetSqlite &) = delete;

    void walks(const std::vector<uint64_t> &owners, bool column, WalkSeen &seen) {
        sqlite3_stmt *st = column ? values_ : ids_;
        step(begin_, "BEGIN");
        for (size_t w = 0; w < owners.size(); ++w) {
            sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(owners[w]));
            int rc = 0;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                seen.add(w, static_cast<uint64_t>(sqlite3_column_int64(st, 0)));
                if (column) seen.value(sqlite3_column_int64(st, 1));
            }
            sqlCheck(rc, db_, "walk");
            sqlite3_reset(st);
        }
        step(commit_, "COMMIT");
    }

    void check() {
        sqlite3_stmt *st = prepare("SELECT (SELECT count(*) FROM owner), (SELECT count(*) FROM member)");
        sqlCheck(sqlite3_step(st), db_, "count");
        const bool ok = static_cast<uint64_t>(sqlite3_column_int64(st, 0)) == kOwners &&
                        static_cast<uint64_t>(sqlite3_column_int64(st, 1)) == kMembers;
        sqlite3_finalize(st);
        sqlCheck(ok ? SQLITE_OK : SQLITE_CORRUPT, db_, "SQLite rows");
    }

  private:
    static constexpr const char *kIds = "SELECT id FROM member WHERE owner_id = ? ORDER BY id";
    static constexpr const char *kValues = "SELECT id, v FROM member WHERE owner_id = ? ORDER BY id";

    template <typename F>
    void load(uint64_t last, F &&row) {
        for (uint64_t first = 1; first <= last; first += kBatch) {
            step(begin_, "BEGIN");
            for (uint64_t i = first; i < first + kBatch && i <= last; ++i) row(i);
            step(commit_, "COMMIT");
        }
    }

    ScratchDir dir_;
    sqlite3_stmt *begin_ = nullptr;
    sqlite3_stmt *commit_ = nullptr;
    sqlite3_stmt *ids_ = nullptr;
    sqlite3_stmt *values_ = nullptr;
};
#endif

// ---- LMDB: owners and members --------------------------------------------------

#ifdef KIV_HAVE_LMDB
class SetLmdb {
  public:
    explicit SetLmdb(const Data &d) {
        lmdbCheck(mdb_env_create(&env_), "mdb_env_create");
        lmdbCheck(mdb_env_set_mapsize(env_, size_t{1} << 30), "mdb_env_set_mapsize");
        lmdbCheck(mdb_env_set_maxdbs(env_, 2), "mdb_env_set_maxdbs");
        lmdbCheck(mdb_env_open(env_, dir_.path().c_str(), 0, 0644), "mdb_env_open");
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
        lmdbCheck(mdb_dbi_open(txn, "member", MDB_CREATE | MDB_INTEGERKEY, &member_), "mdb_dbi_open member");
        lmdbCheck(mdb_dbi_open(txn, "by_owner",
                               MDB_CREATE | MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP, &byOwner_),
                  "mdb_dbi_open by_owner");
        lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
        for (uint64_t first = 1; first <= kMembers; first += kBatch) {
            lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
            for (uint64_t i = first; i < first + kBatch && i <= kMembers; ++i) {
                uint64_t id = i, owner = d.ownerOf[i - 1];
                int64_t v = valueOf(i);
                MDB_val k{sizeof id, &id}, val{sizeof v, &v}, o{sizeof owner, &owner};
                lmdbCheck(mdb_put(txn, member_, &k, &val, MDB_NOOVERWRITE), "mdb_put member");
                lmdbCheck(mdb_put(txn, byOwner_, &o, &k, 0), "mdb_put by_owner");
            }
            lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
        }
    }
    ~SetLmdb() { mdb_env_close(env_); }
    SetLmdb(const SetLmdb &) = delete;
    SetLmdb &operator=(const SetLmdb &) = delete;

    void walks(const std::vector<uint64_t> &owners, bool column, WalkSeen &seen) {
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
        MDB_cursor *cur = nullptr;
        lmdbCheck(mdb_cursor_open(txn, byOwner_, &cur), "mdb_cursor_open");
        for (size_t w = 0; w < owners.size(); ++w) {
            uint64_t owner = owners[w];
            MDB_val key{sizeof owner, &owner}, val{};
            int rc = mdb_cursor_get(cur, &key, &val, MDB_SET_KEY);
            for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(cur, &key, &val, MDB_NEXT_DUP)) {
                uint64_t id = 0;
                std::memcpy(&id, val.mv_data, sizeof id);
                seen.add(w, id);
                if (!column) continue;
                MDB_val k{sizeof id, &id}, row{};
                lmdbCheck(mdb_get(txn, member_, &k, &row), "mdb_get member");
                int64_t v = 0;
                std::memcpy(&v, row.mv_data, sizeof v);
                seen.value(v);
            }
            lmdbCheck(rc == MDB_NOTFOUND ? MDB_SUCCESS : rc, "mdb_cursor_get");
        }
        mdb_cursor_close(cur);
        mdb_txn_abort(txn);
    }

    void check() {
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
        for (MDB_dbi d : {member_, byOwner_}) {
            MDB_stat st{};
            lmdbCheck(mdb_stat(txn, d, &st), "mdb_stat");
            lmdbCheck(st.ms_entries == kMembers ? MDB_SUCCESS : MDB_CORRUPTED, "LMDB entries");
        }
        mdb_txn_abort(txn);
    }

  private:
    ScratchDir dir_;
    MDB_env *env_ = nullptr;
    MDB_dbi member_ = 0, byOwner_ = 0;
};
#endif

// ---- boost.geometry ------------------------------------------------------------

#ifdef KIV_HAVE_BOOST_GEOMETRY
void boostNearest(const kivbench::BoostRtree<double>::Tree &t, const std::vector<Rect> &q,
                  const std::vector<Rect> &boxes, NearSeen &seen) {
    namespace bgi = boost::geometry::index;
    using Point = kivbench::BoostRtree<double>::Point;
    for (size_t i = 0; i < q.size(); ++i) {
        const double px = q[i].c[0], py = q[i].c[1];
        for (auto it = t.qbegin(bgi::nearest(Point(px, py), static_cast<unsigned>(kNeighbours))); it != t.qend(); ++it)
            seen.add(i, kivbench::dist2(boxes[it->second - 1], px, py));
    }
}
#endif

// ---- the systems side by side --------------------------------------------------

struct World {
    Data data;
    std::unique_ptr<Core> core;
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<kivbench::RtreeSqlite> rtreeSql;
    std::unique_ptr<SetSqlite> setSql;
#endif
#ifdef KIV_HAVE_LMDB
    std::unique_ptr<SetLmdb> setLmdb;
#endif
#ifdef KIV_HAVE_BOOST_GEOMETRY
    std::unique_ptr<kivbench::BoostRtree<double>::Tree> boost;
#endif
    World() {
        core = std::make_unique<Core>(data);
        core->check();
#ifdef KIV_HAVE_SQLITE3
        rtreeSql = std::make_unique<kivbench::RtreeSqlite>(data.boxes, kBatch, "FULL");
        setSql = std::make_unique<SetSqlite>(data);
        setSql->check();
#endif
#ifdef KIV_HAVE_LMDB
        setLmdb = std::make_unique<SetLmdb>(data);
        setLmdb->check();
#endif
#ifdef KIV_HAVE_BOOST_GEOMETRY
        boost = std::make_unique<kivbench::BoostRtree<double>::Tree>(kivbench::boostTreeOf(data.boxes));
        expect(boost->size() == kBoxes, "boost entries");
#endif
    }
};
std::unique_ptr<World> g_world;

World &world() {
    if (!g_world) g_world = std::make_unique<World>();
    return *g_world;
}

// A system's pass over round r's queries, recorded in seen[r] (round 0
// twice: the warm-up, then the first round).
template <typename Seen>
Pass recorded(const char *name, std::vector<Seen> &seen, std::function<void(Seen &)> start,
              std::function<void(size_t, Seen &)> run) {
    return {name, [&seen, start](int r) { start(seen[static_cast<size_t>(r)]); },
            [&seen, run](int r) { run(static_cast<size_t>(r), seen[static_cast<size_t>(r)]); }};
}

void BM_Window(benchmark::State &state) {
    World &w = world();
    std::vector<std::vector<Rect>> q(kRounds);
    std::vector<WindowSeen> want(kRounds);
    for (size_t r = 0; r < kRounds; ++r) {
        q[r] = kivbench::makeWindows(900u + static_cast<uint32_t>(r), kQueries);
        want[r] = scanWindows(w.data.boxes, q[r]);
    }
    const auto start = [](WindowSeen &s) { s.start(kQueries); };
    std::vector<WindowSeen> core(kRounds);
    std::vector<Pass> p;
    p.push_back(recorded<WindowSeen>("core", core, start, [&](size_t r, WindowSeen &s) { w.core->windows(q[r], s); }));
#ifdef KIV_HAVE_SQLITE3
    std::vector<WindowSeen> sql(kRounds);
    p.push_back(recorded<WindowSeen>("sqlite", sql, start, [&](size_t r, WindowSeen &s) {
        w.rtreeSql->begin();
        for (size_t i = 0; i < kQueries; ++i)
            w.rtreeSql->window(q[r][i], [&](sqlite3_int64 id) { s.add(i, static_cast<uint64_t>(id)); });
        w.rtreeSql->commit();
    }));
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kQueries, static_cast<int>(kRounds), "us/query", 1e6);
    for (size_t r = 0; r < kRounds; ++r) {
        checkWindows(core[r], want[r], "core window hits");
#ifdef KIV_HAVE_SQLITE3
        checkWindows(sql[r], want[r], "SQLite window hits");
#endif
    }
    uint64_t hits = 0;
    for (uint32_t h : want[0].hits) hits += h;
    state.counters["hits/query"] = static_cast<double>(hits) / kQueries;
}

void BM_Nearest10(benchmark::State &state) {
    World &w = world();
    std::vector<std::vector<Rect>> q(kRounds);
    std::vector<NearSeen> want(kRounds);
    for (size_t r = 0; r < kRounds; ++r) {
        q[r] = kivbench::makeWindows(950u + static_cast<uint32_t>(r), kQueries);
        want[r] = scanNearest(w.data.boxes, q[r]);
    }
    const auto start = [](NearSeen &s) { s.start(kQueries); };
    std::vector<NearSeen> core(kRounds);
    std::vector<Pass> p;
    p.push_back(recorded<NearSeen>("core", core, start,
                                   [&](size_t r, NearSeen &s) { w.core->nearest(q[r], w.data.boxes, s); }));
#ifdef KIV_HAVE_BOOST_GEOMETRY
    std::vector<NearSeen> boost(kRounds);
    p.push_back(recorded<NearSeen>("boost", boost, start,
                                   [&](size_t r, NearSeen &s) { boostNearest(*w.boost, q[r], w.data.boxes, s); }));
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kQueries, static_cast<int>(kRounds), "us/query", 1e6);
    for (size_t r = 0; r < kRounds; ++r) {
        checkNearest(core[r], want[r], "core neighbour distances");
#ifdef KIV_HAVE_BOOST_GEOMETRY
        checkNearest(boost[r], want[r], "boost neighbour distances");
#endif
    }
}

// Args: the set size (10 or 1,000) and whether v is read too.
void BM_SetWalk(benchmark::State &state) {
    World &w = world();
    const bool small = state.range(0) == static_cast<int64_t>(kSmallSet);
    const bool column = state.range(1) != 0;
    const uint64_t firstOwner = small ? 1 : kSmallOwners + 1, owners = small ? kSmallOwners : kLargeOwners;
    std::vector<std::vector<uint64_t>> order(kRounds);
    std::vector<WalkSeen> want(kRounds);
    for (size_t r = 0; r < kRounds; ++r) {
        order[r].resize(owners);
        std::iota(order[r].begin(), order[r].end(), firstOwner);
        std::shuffle(order[r].begin(), order[r].end(), std::mt19937_64(500u + static_cast<uint32_t>(r)));
        want[r] = expectedWalks(w.data, order[r], column);
    }
    const uint64_t set = setSize(firstOwner);
    const auto start = [&](WalkSeen &s) { s.start(owners, set); };
    std::vector<WalkSeen> core(kRounds);
    std::vector<Pass> p;
    p.push_back(
        recorded<WalkSeen>("core", core, start, [&](size_t r, WalkSeen &s) { w.core->walks(order[r], column, s); }));
#ifdef KIV_HAVE_LMDB
    std::vector<WalkSeen> lmdb(kRounds);
    p.push_back(
        recorded<WalkSeen>("lmdb", lmdb, start, [&](size_t r, WalkSeen &s) { w.setLmdb->walks(order[r], column, s); }));
#endif
#ifdef KIV_HAVE_SQLITE3
    std::vector<WalkSeen> sql(kRounds);
    p.push_back(
        recorded<WalkSeen>("sqlite", sql, start, [&](size_t r, WalkSeen &s) { w.setSql->walks(order[r], column, s); }));
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, static_cast<double>(owners), static_cast<int>(kRounds), "us/walk", 1e6);
    for (size_t r = 0; r < kRounds; ++r) {
        checkWalks(core[r], want[r], "core set walks");
#ifdef KIV_HAVE_LMDB
        checkWalks(lmdb[r], want[r], "LMDB set walks");
#endif
#ifdef KIV_HAVE_SQLITE3
        checkWalks(sql[r], want[r], "SQLite set walks");
#endif
    }
    state.SetLabel(std::to_string(owners) + " walks of " + std::to_string(set) + (column ? ", ids and v" : ", ids"));
}

} // namespace

BENCHMARK(BM_Window)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Nearest10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetWalk)
    ->ArgNames({"members", "column"})
    ->Args({10, 0})
    ->Args({1000, 0})
    ->Args({10, 1})
    ->Args({1000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

KIV_BENCH_MAIN_THEN(g_world.reset())
