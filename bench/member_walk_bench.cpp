// member_walk_bench.cpp - walks of an owner's members through the public
// cursor calls (kivcursor.h) beside SQLite's index lookup of the same rows.
//
// The rows: owners o (k INT64 PRIMARY KEY, c CHAR(80)) and members
// m (k INT64 PRIMARY KEY, oid INT64 REFERENCES o, c CHAR(80)), about 100
// bytes a row. Owners 1..10,000 have 10 members each, owners
// 10,001..10,100 1,000 each (200,000 members); the members are dealt to
// their owners in a shuffled order, so an owner's members lie scattered
// over the table. Owner i has k = keyOfEntry(i) (key_rows.h), member j
// k = keyOfEntry(j + 2^32) and oid its owner's k.
//
//  the core    from that DDL (core_tables.h), durability=DURABLE, opened
//              exclusively, rows made by create_row in update transactions
//              of 10,000 rows (owner i in slot i, member j in slot j), each
//              member linked to its owner by the reference on oid. A walk:
//              an owner cursor (kiv_dbGetRows) put on the owner's row id
//              (kiv_cursorMoveToRowId), the member cursor filled from it
//              (kiv_cursorGetMemberRows, the same cursor filled again for
//              every owner) and walked by kiv_cursorMoveToFirst and
//              kiv_cursorMoveToNext, each member's row id read
//              (kiv_cursorGetRowId) or its row (kiv_cursorReadRow into the
//              row struct, one byte per UTF-8 character).
//  SQLite      o(k INTEGER PRIMARY KEY, c TEXT), m(k INTEGER PRIMARY KEY,
//              oid INTEGER REFERENCES o(k), c TEXT) with an index m_oid on
//              m(oid), PRAGMA foreign_keys=ON, WAL, synchronous=FULL, a 256
//              MiB page cache, loaded in transactions of 10,000 rows. A walk
//              steps a prepared SELECT k FROM m WHERE oid = ? (a covering
//              index search) or SELECT k, c FROM m WHERE oid = ? (the index,
//              then each table row); both plans are checked.
// Each pass walks every small owner (10,000 walks of 10) or every large one
// (100 walks of 1,000), in an order shuffled anew each round (the same for
// both systems), inside one read transaction. Every walk is checked: the
// number of members and the sum of their member numbers (and, reading
// rows, each text's mark) against the owner's. Systems alternate within
// each round (bench_rounds.h); the counters are the medians of the time per
// walk and of the per-round ratios core/sqlite (above 1 the core is
// slower). One untimed pass of each first.
//
// Runs (release build, a shared 8-core machine, load average 9 to 18),
// medians of the per-round ratios core/sqlite: before a walk's step went on
// from the join index node its place was in (each step searched from the
// root), then three runs after, and the last run's medians per walk:
//   10 row ids      2.95   then 2.34 / 2.38 / 2.53   core 14.2 us, SQLite 5.1
//   1,000 row ids   4.54   then 2.21 / 1.73 / 1.94   core 390 us, SQLite 172
//   10 rows         1.50   then 1.25 / 1.47 / 1.40   core 23.8 us, SQLite 17.1
//   1,000 rows      1.50   then 1.30 / 1.18 / 1.48   core 1.81 ms, SQLite 1.23
// Then a step across a leaf's edge going on up the path instead of
// searching from the root: walks of 1,000 row ids 2.06-2.25 before, 1.70-1.80
// after (four alternated runs of each build, load average 17-20); the other
// three moved within the noise.
// Then a move copying only the levels of its join index path in use (two
// copies of the whole path were more than half of the samples in the step's
// own function): callgrind over the cursor calls of one round, 586 -> 576
// million instructions; three alternated runs of each build (load average
// 10-15, another benchmark beside), before / after: 10 row ids 1.94, 3.69,
// 1.58 / 2.06, 2.77, 1.66; 1,000 row ids 1.58, 1.66, 1.90 / 1.50, 1.36,
// 2.30, within the noise.
// Then a step looking at its cached join node without taking an item
// handle for it (each handle was a pool record taken and given back):
// callgrind over the cursor calls of the walks of 10 row ids (six passes),
// 1,113 -> 1,003 million instructions, kiv_cursorMoveToNext 600 -> 491
// million (1,000 -> 818 a step). Five alternated runs of each build
// (2026-12-15, load average 15-20, a row action benchmark and builds
// beside), medians of the per-round ratios, before / after: 10 row ids
// 2.03 / 2.26, 1,000 row ids 1.74 / 1.72, 10 rows 1.42 / 1.27, 1,000 rows
// 1.47 / 1.76; single runs ranged from 0.9 to 3.8, so the wall clock shows
// nothing either way at this load. What is left of a walk of 10 row ids
// (callgrind): the first member 26% (about 4,400 instructions: a search
// from the join index's root, each level read through an item handle), the
// steps 49%, filling the member cursor again 12% (its sort and search
// values made anew each time).
// A run takes about 15 seconds, loading included.
//
// Where the core's time goes (perf, walks of 10 row ids, after the copies
// were cut): the first member (kiv_cursorMoveToFirst: the join index
// searched from its root for the owner) 41%, the steps 34%, the owner
// cursor's move to the owner's row id (dbCheckRowId reading the row) 16%,
// filling the member cursor again 5%; below them, nearly all of it is
// finding each node and row in the item cache (dio_get_tree_node,
// b_vcacheFindVersion).
//
// Then the join index's searches taking the nodes kept at hand (as the
// keys' B-trees do: checked against the item cache's generation, no find
// and no item handle per level), and a step taking its node at hand before
// a find, keeping a clean node it found for the next step. Three
// alternated runs of each build (2026-12-15, load average 9 to 13),
// medians of the per-round ratios, before / after:
//   10 row ids      2.28, 2.01, 2.28 / 1.48, 1.73, 1.59
//   1,000 row ids   1.71, 1.44, 1.57 / 1.30, 1.24, 1.31
//   10 rows         1.13, 1.29, 1.29 / 1.14, 1.20, 1.22
//   1,000 rows      1.15, 1.30, 1.32 / 1.12, 1.29, 1.28
// and two more each on a quiet machine (load average 1 to 2):
//   10 row ids      1.98, 1.85 / 1.58, 1.45
//   1,000 row ids   1.58, 1.39 / 1.18, 1.32
//   10 rows         1.31, 1.26 / 1.18, 1.26
//   1,000 rows      1.28, 1.40 / 1.20, 1.31
// Of a walk of 10 row ids now (perf): the first member's search 31% (most
// of it the misses on each level's node), the steps 33%, the owner
// cursor's move to its row id 23% (a find of the owner's row in the item
// cache, a miss: SQLite's lookup never reads the owner), filling the member
// cursor again 10%.
//
// Then the item cache's generation kept per drawer with a take for writing
// forgetting only the object taken (no change to a walk, which writes
// nothing: measured for regressions). Three runs of each build in turn
// (2026-12-15, load average 8 falling to 5), medians of the per-round
// ratios, before / after:
//   10 row ids      1.81, 1.88, 1.54 / 1.66, 1.55, 1.61
//   1,000 row ids   1.49, 1.51, 1.25 / 1.37, 1.35, 1.31
//   10 rows         1.47, 1.39, 1.37 / 1.31, 1.32, 1.33
//   1,000 rows      1.52, 1.48, 1.33 / 1.32, 1.41, 1.49
// Within the noise, and reverted with the cascade's change; walks of 10
// row ids stay above 1.5 (the first member's search and the owner cursor's
// move, each a miss on a node or row).
// Then a member cursor filled again for the same reference keeping its
// context (the sort and search values made for the reference used again,
// not freed and made anew for every owner). Main and this build in turn
// (2026-12-16, load average 25 to 30, five other helpers building),
// medians of the per-round ratios core/sqlite, main / now:
//   10 row ids      1.23, 1.32, 1.44 / 1.03, 1.00, 1.04
//   1,000 row ids   0.95, 1.01, 1.00 / 1.01, 0.94, 0.89
//   10 rows         1.03, 0.84, 1.15 / 1.21, 1.06, 1.01
//   1,000 rows      0.92, 0.77, 1.06 / 0.99, 1.13, 0.86
// (the core's walk of 10 row ids 2.8 to 4.9 us in both builds: the load
// moved both systems). The walks that read rows move within the noise
// either way; every case is now at or below 1.5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_rounds.h"
#include "kivcursor.h"
#include "kivrowid.h"
#include "table_r.h"

namespace {

using kivbench::Pass;
#ifdef KIV_HAVE_SQLITE3
using kivbench::sqlCheck;
#endif

constexpr uint64_t kSmallOwners = 10000;
constexpr uint64_t kSmallSet = 10;
constexpr uint64_t kLargeOwners = 100;
constexpr uint64_t kLargeSet = 1000;
constexpr uint64_t kOwners = kSmallOwners + kLargeOwners;
constexpr uint64_t kMembers = kSmallOwners * kSmallSet + kLargeOwners * kLargeSet;
constexpr uint64_t kBatch = 10000;
constexpr int kRounds = 5;
constexpr size_t kText = kivbench::kRTextBytes; // with the terminator
constexpr uint64_t kMemberBase = uint64_t{1} << 32;

int64_t ownerKey(uint64_t i) { return kivbench::keyOfEntry(i); }
int64_t memberKey(uint64_t j) { return kivbench::keyOfEntry(j + kMemberBase); }
uint64_t memberOfKey(int64_t k) { return kivbench::entryOfKey(k) - kMemberBase; }

// Member j's text: its number in a fixed frame, so that a walk can check it.
void memberText(char (&c)[kText], uint64_t j) { kivbench::rowText(c, "mem", j, 0); }
uint64_t textMark(const char *c, size_t bytes) {
    uint64_t m = bytes;
    for (size_t i = 0; i < bytes; i += 8) m = m * 31 + static_cast<unsigned char>(c[i]);
    return m;
}

// Who owns whom: members dealt to owners in a shuffled order.
struct Sets {
    std::vector<uint64_t> ownerOf;   // of member j at j - 1
    std::vector<uint64_t> count;     // of owner i at i - 1
    std::vector<uint64_t> memberSum; // of owner i's member numbers
    std::vector<uint64_t> markSum;   // of owner i's members' text marks
    Sets() {
        ownerOf.reserve(kMembers);
        for (uint64_t o = 1; o <= kOwners; ++o)
            ownerOf.insert(ownerOf.end(), o <= kSmallOwners ? kSmallSet : kLargeSet, o);
        std::mt19937_64 rng(20240917);
        std::shuffle(ownerOf.begin(), ownerOf.end(), rng);
        count.assign(kOwners, 0);
        memberSum.assign(kOwners, 0);
        markSum.assign(kOwners, 0);
        char c[kText] = {};
        for (uint64_t j = 1; j <= kMembers; ++j) {
            const uint64_t o = ownerOf[j - 1];
            ++count[o - 1];
            memberSum[o - 1] += j;
            memberText(c, j);
            markSum[o - 1] += textMark(c, std::strlen(c));
        }
    }
};

const Sets &sets() {
    static const Sets s;
    return s;
}

// What a walk saw; compared with its owner's after each walk.
struct Walk {
    uint64_t members = 0;
    uint64_t memberSum = 0;
    uint64_t markSum = 0;
    void add(uint64_t j) {
        ++members;
        memberSum += j;
    }
    void mustBe(uint64_t owner, bool rows, const char *system) const {
        const Sets &s = sets();
        const bool ok = members == s.count[owner - 1] && memberSum == s.memberSum[owner - 1] &&
                        (!rows || markSum == s.markSum[owner - 1]);
        benchCheck(ok ? sOKAY : eDBCORRUPTED, system);
    }
};

// The owners a pass walks, in round's order.
std::vector<uint64_t> ownersOf(bool large, int round) {
    std::vector<uint64_t> v(large ? kLargeOwners : kSmallOwners);
    std::iota(v.begin(), v.end(), large ? kSmallOwners + 1 : uint64_t{1});
    std::mt19937_64 rng(static_cast<uint64_t>(round) * 7919 + (large ? 1 : 0));
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

// ---- the core ------------------------------------------------------------------

const char kCoreDdl[] = "CREATE TABLE o (k INT64 PRIMARY KEY, c CHAR(80));\n"
                        "CREATE TABLE m (k INT64 PRIMARY KEY, oid INT64 REFERENCES o, c CHAR(80));\n";

class CoreWalks {
  public:
    CoreWalks()
        : t_(kCoreDdl, kCacheObjects, "storage=ONDISK;durability=DURABLE"), o_(t_.table("o")), m_(t_.table("m")),
          ref_(kivbench::CoreTables::referenceOf(m_, "oid")), ov_(t_, o_), mv_(t_, m_) {
        // As an application opening the database with bytes_per_utf8_char=1.
        t_.db()->config.bytes_per_utf8_char = 1;
        checkStructLayout();
        load();
    }
    CoreWalks(const CoreWalks &) = delete;
    CoreWalks &operator=(const CoreWalks &) = delete;

    void walks(const std::vector<uint64_t> &owners, bool rows) {
        const KIV_TRANS tr = t_.startRead({o_, m_});
        KIV_CURSOR oc = nullptr;
        KIV_CURSOR mc = nullptr;
        benchCheck(kiv_dbGetRows(t_.db(), sch_tbl_constant(o_), &oc), "kiv_dbGetRows");
        const KIV_REF_ID refId = sch_ref_constant(ref_);
        for (uint64_t owner : owners) {
            benchCheck(kiv_cursorMoveToRowId(oc, kiv_rowidEncode(0, owner)), "kiv_cursorMoveToRowId");
            benchCheck(kiv_cursorGetMemberRows(oc, refId, &mc), "kiv_cursorGetMemberRows");
            Walk w;
            KIV_RETCODE rc = kiv_cursorMoveToFirst(mc);
            for (; rc == sOKAY; rc = kiv_cursorMoveToNext(mc)) {
                if (rows) {
                    Struct s;
                    benchCheck(kiv_cursorReadRow(mc, &s, sizeof s, nullptr), "kiv_cursorReadRow");
                    benchCheck(s.hasOid == 1 && s.oid == ownerKey(owner) && s.hasC == 1 ? sOKAY : eDBCORRUPTED,
                               "member row");
                    w.add(memberOfKey(s.k));
                    w.markSum += textMark(s.c, std::strlen(s.c));
                } else {
                    KIV_ROWID_T id = 0;
                    benchCheck(kiv_cursorGetRowId(mc, &id), "kiv_cursorGetRowId");
                    w.add(kiv_rowidDecode(id, nullptr));
                }
            }
            benchCheck(rc == sENDOFCURSOR ? sOKAY : rc, "member walk");
            w.mustBe(owner, rows, "core walk");
        }
        benchCheck(kiv_cursorFree(mc), "kiv_cursorFree");
        benchCheck(kiv_cursorFree(oc), "kiv_cursorFree");
        benchCheck(transEnd(tr), "transEnd");
    }

  private:
    // Every row and node, with room to spare.
    static constexpr uint32_t kCacheObjects = 1000000;

    struct Struct {
        int64_t k;
        int64_t oid;
        char c[kText + 1];
        KIV_HAS_VALUE_T hasOid;
        KIV_HAS_VALUE_T hasC;
    };
    void checkStructLayout() const {
        const auto at = [this](const char *name) {
            uint32_t len = 0;
            const uint32_t off = sch_col_offset_with_mult(kivbench::CoreTables::column(m_, name), 1, &len);
            return std::pair<uint32_t, uint32_t>(off, len);
        };
        using P = std::pair<uint32_t, uint32_t>;
        const bool same = at("k") == P(offsetof(Struct, k), 8) && at("oid") == P(offsetof(Struct, oid), 8) &&
                          at("c") == P(offsetof(Struct, c), kText + 1) &&
                          sch_tbl_has_value_offset_with_mult(m_, 1) == offsetof(Struct, hasOid) &&
                          sch_tbl_byte_len_ex(m_, 1) == sizeof(Struct);
        benchCheck(same ? sOKAY : eBADDATALEN, "member struct layout");
    }

    void load() {
        SCH_COL_INFO_C oK = kivbench::CoreTables::column(o_, "k"), oC = kivbench::CoreTables::column(o_, "c");
        SCH_COL_INFO_C mK = kivbench::CoreTables::column(m_, "k"), mOid = kivbench::CoreTables::column(m_, "oid"),
                       mC = kivbench::CoreTables::column(m_, "c");
        char c[kText] = {};
        for (uint64_t b = 1; b <= kOwners; b += kBatch) {
            const KIV_TRANS tr = t_.startUpdate({o_, m_});
            for (uint64_t i = b; i < b + kBatch && i <= kOwners; ++i) {
                kivbench::rowText(c, "own", i, 0);
                ov_.set(ov_.entry(oK), kivbench::int64Value(ownerKey(i)));
                ov_.set(ov_.entry(oC), kivbench::charValue(c, kText));
                benchCheck(t_.createRow(o_, ov_.rv()) == i ? sOKAY : eDBCORRUPTED, "owner slot");
            }
            benchCheck(transEnd(tr), "transEnd");
        }
        const Sets &s = sets();
        for (uint64_t b = 1; b <= kMembers; b += kBatch) {
            const KIV_TRANS tr = t_.startUpdate({o_, m_});
            for (uint64_t j = b; j < b + kBatch && j <= kMembers; ++j) {
                memberText(c, j);
                mv_.set(mv_.entry(mK), kivbench::int64Value(memberKey(j)));
                mv_.set(mv_.entry(mOid), kivbench::int64Value(ownerKey(s.ownerOf[j - 1])));
                mv_.set(mv_.entry(mC), kivbench::charValue(c, kText));
                benchCheck(t_.createRow(m_, mv_.rv()) == j ? sOKAY : eDBCORRUPTED, "member slot");
            }
            benchCheck(transEnd(tr), "transEnd");
        }
        benchCheck(t_.joinEntries(ref_) == kMembers ? sOKAY : eDBCORRUPTED, "join index entries");
    }

    kivbench::CoreTables t_;
    SCH_TBL_INFO_C o_, m_;
    SCH_REF_INFO_C ref_;
    kivbench::CoreRowValue ov_, mv_;
};

// ---- SQLite ------------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class SqliteWalks : public kivbench::SqliteConn {
  public:
    SqliteWalks() {
        sqlCheck(sqlite3_open((dir_.path() + "/w.db").c_str(), &db_), db_, "sqlite3_open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("PRAGMA cache_size=-262144");
        exec("PRAGMA foreign_keys=ON");
        exec("CREATE TABLE o(k INTEGER PRIMARY KEY, c TEXT)");
        exec("CREATE TABLE m(k INTEGER PRIMARY KEY, oid INTEGER REFERENCES o(k), c TEXT)");
        exec("CREATE INDEX m_oid ON m(oid)");
        load();
        checkPlan(kIds, "USING COVERING INDEX m_oid");
        checkPlan(kRows, "USING INDEX m_oid");
        ids_ = prepare(kIds);
        rows_ = prepare(kRows);
    }
    ~SqliteWalks() {
        for (sqlite3_stmt *st : {ids_, rows_}) sqlite3_finalize(st);
        sqlite3_close(db_);
    }
    SqliteWalks(const SqliteWalks &) = delete;
    SqliteWalks &operator=(const SqliteWalks &) = delete;

    void walks(const std::vector<uint64_t> &owners, bool rows) {
        exec("BEGIN");
        sqlite3_stmt *st = rows ? rows_ : ids_;
        for (uint64_t owner : owners) {
            Walk w;
            sqlite3_bind_int64(st, 1, ownerKey(owner));
            int rc = SQLITE_OK;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                w.add(memberOfKey(sqlite3_column_int64(st, 0)));
                if (rows) {
                    const auto *c = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
                    w.markSum += textMark(c, static_cast<size_t>(sqlite3_column_bytes(st, 1)));
                }
            }
            sqlCheck(rc == SQLITE_DONE ? SQLITE_OK : rc, db_, "walk");
            sqlite3_reset(st);
            w.mustBe(owner, rows, "SQLite walk");
        }
        exec("COMMIT");
    }

  private:
    static constexpr const char *kIds = "SELECT k FROM m WHERE oid = ?";
    static constexpr const char *kRows = "SELECT k, c FROM m WHERE oid = ?";

    void load() {
        sqlite3_stmt *owner = prepare("INSERT INTO o(k, c) VALUES(?, ?)");
        sqlite3_stmt *member = prepare("INSERT INTO m(k, oid, c) VALUES(?, ?, ?)");
        char c[kText] = {};
        for (uint64_t b = 1; b <= kOwners; b += kBatch) {
            exec("BEGIN");
            for (uint64_t i = b; i < b + kBatch && i <= kOwners; ++i) {
                kivbench::rowText(c, "own", i, 0);
                sqlite3_bind_int64(owner, 1, ownerKey(i));
                sqlite3_bind_text(owner, 2, c, static_cast<int>(std::strlen(c)), SQLITE_TRANSIENT);
                step(owner, "INSERT o");
            }
            exec("COMMIT");
        }
        const Sets &s = sets();
        for (uint64_t b = 1; b <= kMembers; b += kBatch) {
            exec("BEGIN");
            for (uint64_t j = b; j < b + kBatch && j <= kMembers; ++j) {
                memberText(c, j);
                sqlite3_bind_int64(member, 1, memberKey(j));
                sqlite3_bind_int64(member, 2, ownerKey(s.ownerOf[j - 1]));
                sqlite3_bind_text(member, 3, c, static_cast<int>(std::strlen(c)), SQLITE_TRANSIENT);
                step(member, "INSERT m");
            }
            exec("COMMIT");
        }
        sqlite3_finalize(owner);
        sqlite3_finalize(member);
    }

    ScratchDir dir_;
    sqlite3_stmt *ids_ = nullptr;
    sqlite3_stmt *rows_ = nullptr;
};
#endif

// ---- the benchmarks -----------------------------------------------------------------

struct Loaded {
    std::unique_ptr<CoreWalks> core;
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<SqliteWalks> sql;
#endif
};
Loaded loaded;

Loaded &loadedRows() {
    if (!loaded.core) {
        loaded.core = std::make_unique<CoreWalks>();
#ifdef KIV_HAVE_SQLITE3
        loaded.sql = std::make_unique<SqliteWalks>();
#endif
    }
    return loaded;
}

void BM_MemberWalk(benchmark::State &state) {
    const bool large = state.range(0) == static_cast<int64_t>(kLargeSet);
    const bool rows = state.range(1) != 0;
    Loaded &l = loadedRows();
    std::vector<uint64_t> owners;
    std::vector<Pass> p;
    const auto prepare = [&owners, large](int round) { owners = ownersOf(large, round); };
    p.push_back({"core", prepare, [&](int) { l.core->walks(owners, rows); }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", prepare, [&](int) { l.sql->walks(owners, rows); }});
#endif
    kivbench::warmUp(p);
    const uint64_t walks = large ? kLargeOwners : kSmallOwners;
    kivbench::rounds(state, p, static_cast<double>(walks), kRounds, "us/walk", 1e6);
    state.SetLabel(std::to_string(walks) + " walks of " + std::to_string(large ? kLargeSet : kSmallSet) +
                   (rows ? ", rows" : ", row ids"));
}

} // namespace

BENCHMARK(BM_MemberWalk)
    ->ArgNames({"members", "rows"})
    ->Args({kSmallSet, 0})
    ->Args({kLargeSet, 0})
    ->Args({kSmallSet, 1})
    ->Args({kLargeSet, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

KIV_BENCH_MAIN_THEN(loaded = Loaded{})
