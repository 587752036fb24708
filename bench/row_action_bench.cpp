// row_action_bench.cpp - referential actions and row updates through the
// core's row engine, beside SQLite and LMDB (when installed) doing the same
// work on the same keys and values.
//
// Owners and members: table o of KIV_BENCH_OWNERS owners (default 100,000),
// table m of kMembersPer members for each, rows of about 100 bytes. Owner i has k = keyOfEntry(i)
// (key_rows.h), keyOfEntry(i + 2^33) after its key changed; member j has
// k = keyOfEntry(j + 2^32) and belongs to owner (j - 1) / kMembersPer + 1.
// One schema for each action, CASCADE or SET NULL, used on delete and on
// update alike:
//
//  the core    o (k INT64 PRIMARY KEY, c CHAR(80)),
//              m (k INT64 PRIMARY KEY, oid INT64 REFERENCES o ON DELETE
//              <action> ON UPDATE <action>, c CHAR(80), KEY (oid)), from
//              that DDL (core_tables.h), durability=DURABLE, opened
//              exclusively, the item cache holding every row and node. Each
//              owner found through o's primary key (key_find), then deleted
//              by delete_row or given its new key by update_row (the new
//              row: the stored one with k changed, rv_update), whose
//              reference does the action on the members, in update
//              transactions write-locking o and m.
//  SQLite      o(k INTEGER PRIMARY KEY, c TEXT), m(k INTEGER PRIMARY KEY,
//              oid INTEGER REFERENCES o(k) ON DELETE <action> ON UPDATE
//              <action>, c TEXT), an index m_oid on m(oid),
//              PRAGMA foreign_keys=ON; DELETE FROM o WHERE k = ? and
//              UPDATE o SET k = ? WHERE k = ?, each changing one owner. WAL,
//              synchronous=FULL, a 256 MiB page cache.
//  LMDB        sub-databases owners (k: the 88 bytes k, c), members (k: the
//              96 bytes k, oid, c; oid 0 is NULL, no key being 0) and by_oid
//              (oid -> member k, sorted duplicates) in one environment
//              synced at every commit; the action done by hand over by_oid:
//              the owner deleted, its member keys read from by_oid and its
//              entry there deleted whole, then each member deleted (CASCADE)
//              or rewritten with oid 0 and put under 0 in by_oid (SET NULL).
//
// Table r (table_r.h) of KIV_BENCH_ROWS rows (default 1,000,000) for the
// row updates: the core finds each row through k and gives update_row the
// stored row with a and c changed; SQLite runs UPDATE r SET a = ?, c = ?
// WHERE k = ?; LMDB reads the row for its old a, replaces that by_a entry
// and rewrites the row.
//
// Benchmarks, each over a database loaded untimed before each pass (owners
// then members, or the rows of r, in transactions of kBatch), the work done
// in transactions of kBatch in one random order:
//   OwnerDelete (CASCADE, SET NULL)   every owner deleted.
//   OwnerKeyUpdate (CASCADE, SET NULL)   every owner's key changed, its
//              members following it (the index on oid moving each) or set
//              NULL (LMDB moves the owner and its by_oid entries by hand,
//              rewriting each member).
//   RowUpdate  a and c of every row of r changed.
// Each pass is checked after it: the owners (count, sum of keys), every
// member's oid against the owner it belongs to, the entries of the index on
// oid (all, NULL, under each owner's key), and in the core the join index;
// table_r.h's checks for r. Systems alternate within each round
// (bench_rounds.h); the counters are the medians of the time per owner (or
// row) and of the per-round ratios (above 1 the first system is slower).
//
// Two runs (release build, a shared 8-core machine under load from other
// builds), medians of the per-round ratios core/lmdb and core/sqlite, first
// run / second run, and the core's, LMDB's and SQLite's time per owner (per
// row) in the second:
//   OwnerDelete CASCADE       lmdb 7.19 / 6.33, sqlite 3.58 / 3.62
//                             (core 310 us, LMDB 51, SQLite 86)
//   OwnerDelete SET NULL      lmdb 5.13 / 4.97, sqlite 2.68 / 2.43
//                             (core 323 us, LMDB 69, SQLite 135)
//   OwnerKeyUpdate CASCADE    lmdb 4.93 / 5.12, sqlite 2.44 / 2.39
//                             (core 316 us, LMDB 65, SQLite 135)
//   OwnerKeyUpdate SET NULL   lmdb 4.63 / 4.61, sqlite 2.03 / 2.10
//                             (core 332 us, LMDB 72, SQLite 158)
//   RowUpdate                 lmdb 2.20 / 2.25, sqlite 1.72 / 1.70
//                             (core 61 us, LMDB 27, SQLite 36)
// A run takes about 33 minutes (three rounds of five benchmarks; the
// untimed loads and checks about half of it).
//
// Later, one run of three rounds each on a machine under heavier load
// (load average 10-15, builds beside), medians of the per-round ratios:
//   RowUpdate                 lmdb 1.56, sqlite 0.90
//                             (core 91 us, LMDB 58, SQLite 86)
//   OwnerDelete CASCADE       sqlite 1.83 before an owner's members were
//                             read a leaf at a time (core 291 us, SQLite
//                             257), 2.17 after (core 807 us, SQLite 311,
//                             with an AddressSanitizer build running
//                             beside): too noisy to show the change.
// The change counted instead (callgrind over delete_row, 3,000 owners of
// 10): CASCADE 1,065 -> 1,012 million instructions, SET NULL 1,313 ->
// 1,259. Where a cascading delete's instructions go after it: removing
// key entries 57% and join entries 21% (in both, the searches from the
// root 38% of the whole, a node that falls below 16 entries reading its
// parent and siblings 19%); every node taken for writing under a member's
// own nested mark is copied into a version of that mark (cache_cstr 8%)
// and merged into the owner's when the mark ends (mergeMark 6%, the older
// copy freed 4%); opening the marks 1.4%; reading the owner's members 4%.
//
// Where the core's time went (perf, on-CPU samples of one core pass of the
// CASCADE and SET NULL deletes, the CASCADE key update and RowUpdate):
// looking items up in the item cache (b_vcacheFindVersion: a B-tree per
// drawer whose compare reads each entry's id through a pointer) takes
// 32-57% of each, mostly for the index nodes that key entry removal and
// insertion read; rv_update, which the member rewrites of SET NULL and of
// the key updates call for each member and RowUpdate for each row, builds
// a map whose tree takes a large block by a best-fit walk of the
// process-wide large-block allocator's free lists (list_allocator_alloc:
// 30% of the SET NULL delete, 36% of the key update, 15% of RowUpdate);
// recording each modified item (markModified) takes 7-16%.
//
// Then the commit's sort of each drawer's modified list by radix (a walk per
// id digit of ten bits that differs, two for a drawer of a million items)
// instead of a natural merge sort (a walk per doubling of the run length:
// about fifteen over the 10^5 scattered members and nodes a batch of
// cascades changes), and a B-tree node that falls below 16 taking half of
// its sibling's surplus instead of one entry. Both builds run side by side
// (2026-12-15; load average 11-22 with builds and tests beside, then 6-9),
// medians of the per-round ratios core/sqlite, before / after, and the
// core's time per owner:
//   OwnerDelete CASCADE       2.70 / 2.25   (core 307 / 236 us; load 15-22)
//                             2.46 / 1.81   (core 253 / 191 us; load 5-11)
//   OwnerDelete SET NULL      1.19 / 0.92   (core 152 / 125 us; load 7-9)
//   OwnerKeyUpdate CASCADE    1.39 / 0.79   (core 227 / 149 us; load 11-17)
//   OwnerKeyUpdate SET NULL   0.95 / 0.68   (core 285 / 197 us; load 11-17)
// (the first SET NULL delete pair, at load 15-22, read 0.58 / 2.29 with
// SQLite's own time at 463 and 350 us: noise.) Where a cascading delete's
// core time goes after them (perf, 30,000 owners): finding items in the
// item cache (b_vcacheFindVersion) 37%, nearly all of it the nodes of the
// member's key entries, which are searched from the root (52% of the
// whole, 14% a node below 16 reading its parent and siblings); the commit
// 16% (the sort 5%, down from a quarter); copying nodes into the members'
// nested marks and merging them back 7%.
//
// Then a cascade's members deleted under their owner's nested mark instead
// of a mark each (a member's failure fails the owner's deletion, whose
// rollback takes the member back with it), and the join index's searches
// taking nodes kept at hand. Two runs of each build in turn (2026-12-15,
// load average 7 to 15, other benchmarks beside; then 2 to 11):
// OwnerDelete CASCADE 1.74 and 1.66 before (core 184 and 157 us an owner,
// SQLite 101 both times), 1.71 and 1.91 after (core 171 and 162, SQLite
// 100 and 90); a run of the new build under perf, 1.61 (core 150, SQLite
// 93). Within the noise: the copies into the members' marks and their
// merges (7% before) are gone from the profile, but the wall clock does
// not show it. Of a cascading delete now (perf): removing key entries 62% and
// finding items in the item cache 43% (b_vcacheFindVersion: each write
// moves the cache's generation, so the nodes a member's key removal reads
// are rarely still at hand and are found by id from the root down), a node
// below 16 entries reading its siblings 16%, the join entries 11%.
//
// Then the item cache's generation kept per drawer, a take for writing
// forgetting only the object taken among those kept at hand (the taken
// hook), and the older objects that nested marks' copies replaced freed at
// the marks' ends without a rise: a member's row deleted, its entries
// removed from the other keys and a node copied under the owner's mark no
// longer distrust the nodes the next removal searches through. Runs of
// each build in turn (2026-12-15), OwnerDelete CASCADE, median of the
// per-round ratios core/sqlite, core's and SQLite's time per owner, load
// average from start to end:
//   before   1.70 (317 / 182 us, load 15-13), 1.56 (148 / 91, 12-14),
//            1.57 (138 / 88, 7-7)
//   after    1.62 (155 / 100, 13-8, the copies' merges still rising),
//            1.65 (127 / 84, 6-5), 1.90 (176 / 96, 7-15), 1.75 (171 /
//            97, 14-10, under perf)
// Within the noise: the core's own time per owner moved from 138-148 to
// 127-176 us at like loads, and the ratio did not move. Finding items by
// id (b_vcacheFindVersion) kept its share of the whole run's samples (7.5%
// before the merges went quiet, 7.7% after), so most of those finds are
// the takes for writing (leaves, rows, join leaves, a node's siblings)
// rather than the searches from the root. One more pair at load 5-7:
// before 1.39 (137 / 97 us), after 1.66 (148 / 91). Reverted: no gain
// shown (the two item-cache commits stay in the branch's history).
//
// 2026-12-16, one run of today's main (release build; load average 25-32
// with builds and an AddressSanitizer build beside), three rounds, medians
// of the per-round ratios and the time per owner:
//   OwnerDelete CASCADE       sqlite 0.94, lmdb 1.40 (core 308 us, SQLite
//                             389, LMDB 243)
//   OwnerKeyUpdate CASCADE    sqlite 0.52, lmdb 1.31 (core 143 us, SQLite
//                             406, LMDB 145)
// Under that load SQLite's own time per owner is three to four times its
// figures above (86-135 us), the core's about twice for the delete (127-176
// us above) and about the same for the key update (149 us above): the
// ratios flatter the core and say nothing of a quiet machine. RowUpdate did
// not end before the session's close (a million rows, three rounds of three
// systems, each loaded untimed).
//
// 2026-12-16, later: the sizes and rounds taken from KIV_BENCH_OWNERS,
// KIV_BENCH_ROWS and KIV_BENCH_ROUNDS. The machine was never quiet (load
// average 17-25 throughout, seven other helpers building and measuring),
// so every wall-clock figure below is under that load. Three rounds each,
// medians of the per-round ratios and the time per row (owner):
//   RowUpdate 10^5 rows       sqlite 0.73, lmdb 1.48 (core 13.8 us, SQLite
//                             19.5, LMDB 9.4; the run 25 s)
//   RowUpdate 10^6 rows       sqlite 0.45, lmdb 0.53 (core 31.2 us, SQLite
//                             66.5, LMDB 56.1; the run 13.5 minutes)
//   30,000 owners of 10 (a run of the four 5.4 minutes, load 20):
//   OwnerDelete CASCADE       sqlite 1.29, lmdb 2.17 (core 99.7, SQLite
//                             73.7, LMDB 42.7)
//   OwnerDelete SET NULL      sqlite 1.04, lmdb 1.69 (core 98.4, SQLite
//                             100.3, LMDB 58.1)
//   OwnerKeyUpdate CASCADE    sqlite 0.47, lmdb 1.59 (core 89.6, SQLite
//                             188.8, LMDB 60.0)
//   OwnerKeyUpdate SET NULL   sqlite 0.44, lmdb 1.71 (core 110.1, SQLite
//                             258.0, LMDB 65.2)
// perf of the CASCADE delete (30,000 owners, one round): on the CPU the
// core's pass took about 59 us an owner and SQLite's 26 (a ratio near 2.3)
// while the wall clock read 138 and 83 (1.67): the rest of both is time off
// the CPU under that load, so the wall-clock ratio of a quiet machine is
// likely nearer the CPU one. Of the core's CPU time: removing key entries
// 46% (btree_locpos 43%, a node below 16 reading its parent and siblings
// 13%), finding items by id (b_vcacheFindVersion) 30%, the commit 14%,
// the join entries (rowDisconnect) 12%; btree_read_node's own 20% of the
// key removals is the first touch of each node (a cache miss). Of the
// finds by id: the searches' looks from the root 31%, the shrinks' parents
// and siblings 15%, the members' rows read once more to learn whether they
// were still linked 14%, the leaves taken for writing 8%.
// Then two changes: (a) the members read together from the join index are
// not read again one by one when nothing can unlink them before their
// turn (the member table owns no reference and no trigger fires); (b) a
// member that its owner's key update or SET NULL deletion rewrites is
// updated under the owner's mark (no trigger firing), as a cascade's
// deleted members already were, instead of a mark of its own. callgrind,
// 3,000 owners of 10, instructions in delete_row / update_row over the
// untimed warm-up pass and one round, before / after:
//   OwnerDelete CASCADE (a)        827.3 / 816.6 million (-1.3%: what (a)
//                                  saves is cache misses, not instructions)
//   OwnerDelete SET NULL (a, b)    1,195 / 1,067 million (-10.8%)
//   OwnerKeyUpdate CASCADE (a, b)  851.1 / 765.7 million (-10.0%)
// The wall clock cannot show it at load 21-25 (SQLite's own time per
// owner 86-1,323 us, up to eight times the figures above). One run of each
// build, after then before, ratios core/sqlite (core, SQLite us an owner):
//   OwnerDelete CASCADE       1.49 (454, 295) / 1.67 (136, 86)
//   OwnerDelete SET NULL      0.98 (349, 411) / 0.92 (208, 317)
//   OwnerKeyUpdate CASCADE    0.45 (291, 637) / 0.66 (598, 940)
//   OwnerKeyUpdate SET NULL   0.45 (143, 446) / 0.49 (728, 1,323)
// What is left in the key update (callgrind): rv_update copying the
// unchanged columns from the row 4.7% and storeColumns writing them back
// 7.4% (the CHAR(80) text both times). A quiet machine is still needed for
// the cascades' wall-clock ratios against the 1.5 target.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_main.h"
#include "bench_rounds.h"
#include "table_r.h"

namespace {

using kivbench::Pass;
#ifdef KIV_HAVE_LMDB
using kivbench::lmdbCheck;
#endif
#ifdef KIV_HAVE_SQLITE3
using kivbench::sqlCheck;
#endif

// Sizes from the environment, so that a run can end in minutes:
// KIV_BENCH_OWNERS owners (default 100,000) of kMembersPer members each,
// KIV_BENCH_ROWS rows of r (default 1,000,000), KIV_BENCH_ROUNDS rounds of
// each benchmark (default 3).
uint64_t envSize(const char *name, uint64_t byDefault) {
    const char *v = std::getenv(name);
    if (v == nullptr || *v == '\0') return byDefault;
    const uint64_t n = std::strtoull(v, nullptr, 10);
    benchCheck(n != 0 && n < (uint64_t{1} << 28) ? sOKAY : eINVARG, name);
    return n;
}
constexpr uint64_t kMembersPer = 10;
uint64_t ownerCount() {
    static const uint64_t n = envSize("KIV_BENCH_OWNERS", 100000);
    return n;
}
uint64_t memberCount() { return ownerCount() * kMembersPer; }
uint64_t rowCount() {
    static const uint64_t n = envSize("KIV_BENCH_ROWS", 1000000);
    return n;
}
int roundCount() {
    static const int n = static_cast<int>(std::min<uint64_t>(envSize("KIV_BENCH_ROUNDS", 3), 1000));
    return n;
}
constexpr uint64_t kBatch = 10000;
constexpr size_t kText = kivbench::kRTextBytes;

enum class Action { kCascade, kSetNull };
enum class Work { kDelete, kKeyUpdate };

// ---- the rows ----------------------------------------------------------------

struct ORow {
    int64_t k = 0;
    char c[kText] = {};
};
struct MRow {
    int64_t k = 0;
    int64_t oid = 0;
    char c[kText] = {};
};

// Owner i's key, before (version 0) and after (1) its key changed.
int64_t ownerKey(uint64_t i, int version) { return kivbench::keyOfEntry(i + (version == 0 ? 0 : uint64_t{1} << 33)); }
uint64_t ownerOfMember(uint64_t j) { return (j - 1) / kMembersPer + 1; }

ORow ownerRow(uint64_t i) {
    ORow r;
    r.k = ownerKey(i, 0);
    kivbench::rowText(r.c, "own", i, 0);
    return r;
}
MRow memberRow(uint64_t j) {
    MRow r;
    r.k = kivbench::keyOfEntry(j + (uint64_t{1} << 32));
    r.oid = ownerKey(ownerOfMember(j), 0);
    kivbench::rowText(r.c, "mem", j, 0);
    return r;
}
// The member number of a stored member key.
uint64_t memberNumber(int64_t k) {
    const uint64_t e = kivbench::entryOfKey(k);
    const uint64_t j = e - (uint64_t{1} << 32);
    benchCheck(e > (uint64_t{1} << 32) && j <= memberCount() ? sOKAY : eDBCORRUPTED, "key of a member");
    return j;
}

// 1..n in a random order (one seed: every system and round the same).
std::vector<uint64_t> shuffled(uint64_t n) {
    std::vector<uint64_t> v(n);
    std::iota(v.begin(), v.end(), uint64_t{1});
    std::mt19937_64 rng(20240611);
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

const char *actionWord(Action a) { return a == Action::kCascade ? "CASCADE" : "SET NULL"; }

// ---- what a pass leaves --------------------------------------------------------

// What a system holds after a pass, read the same way on every side.
struct ActionState {
    uint64_t owners = 0;
    uint64_t ownerKeySum = 0;     // of the live owners' keys
    uint64_t members = 0;         // live members
    uint64_t nullMembers = 0;     // whose oid is NULL (in the core: unlinked too)
    uint64_t ownedMembers = 0;    // whose oid is their owner's current key (in the core: linked to it)
    uint64_t oidEntries = 0;      // entries of the index on m.oid
    uint64_t oidNullEntries = 0;  // ... of value NULL
    uint64_t oidOwnerEntries = 0; // ... under the owners' current keys
    bool operator==(const ActionState &) const = default;
};

// The state a pass must leave. An owner's current key: its first one after
// deletes (no entry may remain under it), its new one after key updates.
ActionState expected(Action a, Work w) {
    ActionState s;
    const bool cascade = a == Action::kCascade;
    if (w == Work::kKeyUpdate) {
        s.owners = ownerCount();
        for (uint64_t i = 1; i <= ownerCount(); ++i) s.ownerKeySum += static_cast<uint64_t>(ownerKey(i, 1));
    }
    const bool membersStay = !(cascade && w == Work::kDelete);
    s.members = membersStay ? memberCount() : 0;
    s.nullMembers = membersStay && !cascade ? memberCount() : 0;
    s.ownedMembers = cascade && w == Work::kKeyUpdate ? memberCount() : 0;
    s.oidEntries = s.members;
    s.oidNullEntries = s.nullMembers;
    s.oidOwnerEntries = s.ownedMembers;
    return s;
}
int currentKeyVersion(Work w) { return w == Work::kDelete ? 0 : 1; }

void checkState(const char *system, const ActionState &got, const ActionState &want) {
    if (got == want) return;
    std::fprintf(stderr,
                 "%s: owners %" PRIu64 " (want %" PRIu64 "), key sum %" PRIu64 " (%" PRIu64 "), members %" PRIu64
                 " (%" PRIu64 "), NULL %" PRIu64 " (%" PRIu64 "), owned %" PRIu64 " (%" PRIu64 "), oid entries %" PRIu64
                 " (%" PRIu64 "), NULL %" PRIu64 " (%" PRIu64 "), under owners %" PRIu64 " (%" PRIu64 ")\n",
                 system, got.owners, want.owners, got.ownerKeySum, want.ownerKeySum, got.members, want.members,
                 got.nullMembers, want.nullMembers, got.ownedMembers, want.ownedMembers, got.oidEntries,
                 want.oidEntries, got.oidNullEntries, want.oidNullEntries, got.oidOwnerEntries, want.oidOwnerEntries);
    std::abort();
}

// ---- the core ----------------------------------------------------------------

std::string coreDdl(Action a) {
    return std::string("CREATE TABLE o (k INT64 PRIMARY KEY, c CHAR(80));\n"
                       "CREATE TABLE m (k INT64 PRIMARY KEY, oid INT64 REFERENCES o ON DELETE ") +
           actionWord(a) + " ON UPDATE " + actionWord(a) + ", c CHAR(80), KEY (oid));\n";
}

class CoreAction {
  public:
    explicit CoreAction(Action a)
        : ddl_(coreDdl(a)), t_(ddl_.c_str(), cacheObjects(), "storage=ONDISK;durability=DURABLE"), o_(t_.table("o")),
          m_(t_.table("m")), oK_(kivbench::CoreTables::column(o_, "k")), oC_(kivbench::CoreTables::column(o_, "c")),
          mK_(kivbench::CoreTables::column(m_, "k")), mOid_(kivbench::CoreTables::column(m_, "oid")),
          mC_(kivbench::CoreTables::column(m_, "c")), oKey_(kivbench::CoreTables::btreeKeyOn(o_, "k")),
          mKey_(kivbench::CoreTables::btreeKeyOn(m_, "k")), oidKey_(kivbench::CoreTables::btreeKeyOn(m_, "oid")),
          ref_(kivbench::CoreTables::referenceOf(m_, "oid")), ov_(t_, o_), mv_(t_, m_), up_(t_, o_) {}
    CoreAction(const CoreAction &) = delete;
    CoreAction &operator=(const CoreAction &) = delete;

    // Owners, then members in member order (owner i in slot i, member j in
    // slot j).
    void load() {
        for (uint64_t b = 1; b <= ownerCount(); b += kBatch) {
            const KIV_TRANS tr = t_.startUpdate({o_, m_});
            for (uint64_t i = b; i < b + kBatch && i <= ownerCount(); ++i) {
                const ORow r = ownerRow(i);
                ov_.set(ov_.entry(oK_), kivbench::int64Value(r.k));
                ov_.set(ov_.entry(oC_), kivbench::charValue(r.c, kText));
                benchCheck(t_.createRow(o_, ov_.rv()) == i ? sOKAY : eDBCORRUPTED, "owner slot");
            }
            benchCheck(transEnd(tr), "transEnd");
        }
        for (uint64_t b = 1; b <= memberCount(); b += kBatch) {
            const KIV_TRANS tr = t_.startUpdate({o_, m_});
            for (uint64_t j = b; j < b + kBatch && j <= memberCount(); ++j) {
                const MRow r = memberRow(j);
                mv_.set(mv_.entry(mK_), kivbench::int64Value(r.k));
                mv_.set(mv_.entry(mOid_), kivbench::int64Value(r.oid));
                mv_.set(mv_.entry(mC_), kivbench::charValue(r.c, kText));
                benchCheck(t_.createRow(m_, mv_.rv()) == j ? sOKAY : eDBCORRUPTED, "member slot");
            }
            benchCheck(transEnd(tr), "transEnd");
        }
    }

    void deleteOwners(const std::vector<uint64_t> &order) {
        kivbench::KeyFinder byKey(t_, oKey_);
        KIV_DB db = t_.db();
        for (size_t b = 0; b < order.size(); b += kBatch) {
            const KIV_TRANS tr = t_.startUpdate({o_, m_});
            for (size_t n = b; n < b + kBatch && n < order.size(); ++n) {
                const KIV_SLOT slot = byKey.first(ownerKey(order[n], 0));
                benchCheck(slot != 0 ? sOKAY : eNOTFOUND, "owner");
                benchCheck(delete_row(nullptr, o_, slot, db->btKeyInfo, db->btJoinInfo, db->btBlobInfo, KIV_FALSE,
                                      t_.err(), t_.dbi()),
                           "delete_row");
            }
            benchCheck(transEnd(tr), "transEnd");
        }
    }

    // Each owner found through o's primary key, its new row made of the
    // stored one with the new key (rv_update) and given to update_row,
    // whose reference rewrites the members (CASCADE: the new key, moving
    // their entries in the key on oid; SET NULL: unlinked, oid NULL).
    void updateOwnerKeys(const std::vector<uint64_t> &order) {
        kivbench::KeyFinder byKey(t_, oKey_);
        for (size_t b = 0; b < order.size(); b += kBatch) {
            const KIV_TRANS tr = t_.startUpdate({o_, m_});
            for (size_t n = b; n < b + kBatch && n < order.size(); ++n) {
                const KIV_SLOT slot = byKey.first(ownerKey(order[n], 0));
                benchCheck(slot != 0 ? sOKAY : eNOTFOUND, "owner");
                const KIV_COLUMN_VALUE k{sch_col_constant(oK_), kivbench::int64Value(ownerKey(order[n], 1))};
                up_.refill(slot, &k, 1);
                t_.updateRow(o_, slot, up_.rv());
            }
            benchCheck(transEnd(tr), "transEnd");
        }
    }

    // The live rows read one by one (table steps), the keys through their
    // checkers and lookups; the join index must hold the owned members.
    ActionState state(Work w) {
        ActionState s;
        const int version = currentKeyVersion(w);
        const KIV_TRANS tr = t_.startRead({o_, m_});
        s.owners = t_.rowTotal(o_);
        s.members = t_.rowTotal(m_);
        uint64_t seen = 0;
        forEachRow(o_, [&](KIV_SLOT, const kivbench::CoreTables::Row &row) {
            s.ownerKeySum += static_cast<uint64_t>(*row.int64(oK_));
            ++seen;
        });
        forEachRow(m_, [&](KIV_SLOT slot, const kivbench::CoreTables::Row &row) {
            const uint64_t j = memberNumber(*row.int64(mK_));
            benchCheck(j == slot ? sOKAY : eDBCORRUPTED, "member slot");
            const std::optional<int64_t> oid = row.int64(mOid_);
            const KIV_SLOT owner = row.owner(ref_);
            if (!oid && owner == 0) ++s.nullMembers;
            if (oid == ownerKey(ownerOfMember(j), version) && owner == ownerOfMember(j)) ++s.ownedMembers;
            ++seen;
        });
        benchCheck(seen == s.owners + s.members ? sOKAY : eDBCORRUPTED, "rows stepped");
        benchCheck(t_.keyEntries(oKey_) == s.owners && t_.keyEntries(mKey_) == s.members ? sOKAY : eDBCORRUPTED,
                   "primary key entries");
        benchCheck(t_.joinEntries(ref_) == s.ownedMembers ? sOKAY : eDBCORRUPTED, "join index entries");
        s.oidEntries = t_.keyEntries(oidKey_);
        kivbench::KeyFinder byOid(t_, oidKey_);
        s.oidNullEntries = byOid.count(std::nullopt);
        for (uint64_t i = 1; i <= ownerCount(); ++i) s.oidOwnerEntries += byOid.count(ownerKey(i, version));
        benchCheck(transEnd(tr), "transEnd");
        return s;
    }

  private:
    // Every row and node of a pass, with room for the versions a
    // transaction keeps.
    static uint32_t cacheObjects() {
        return static_cast<uint32_t>(std::clamp<uint64_t>(4 * memberCount(), 4000000, UINT32_MAX));
    }

    template <class F>
    void forEachRow(SCH_TBL_INFO_C ti, F f) {
        DB_ROWADDR addr{ti, 0};
        KIV_RETCODE rc = sOKAY;
        while ((rc = dbMoveToAdjacentRow(t_.db(), KIV_FORWARD, &addr, t_.err())) == sOKAY) {
            const KIV_SLOT slot = kiv_rowidDecode(addr.rowId, nullptr);
            const kivbench::CoreTables::Row row(t_, ti, slot);
            benchCheck(row.live() ? sOKAY : eDELETED, "stepped row");
            f(slot, row);
        }
        benchCheck(rc == sNOTFOUND ? sOKAY : rc, "dbMoveToAdjacentRow");
    }

    std::string ddl_;
    kivbench::CoreTables t_;
    SCH_TBL_INFO_C o_, m_;
    SCH_COL_INFO_C oK_, oC_, mK_, mOid_, mC_;
    SCH_KEY_INFO_C oKey_, mKey_, oidKey_;
    SCH_REF_INFO_C ref_;
    kivbench::CoreRowValue ov_, mv_; // the owners and members loaded
    kivbench::CoreRowValue up_;      // the owners updated
};

// ---- LMDB --------------------------------------------------------------------

#ifdef KIV_HAVE_LMDB
class LmdbAction {
  public:
    explicit LmdbAction(Action a) : action_(a) {
        lmdbCheck(mdb_env_create(&env_), "mdb_env_create");
        lmdbCheck(mdb_env_set_mapsize(env_, size_t{4} << 30), "mdb_env_set_mapsize");
        lmdbCheck(mdb_env_set_maxdbs(env_, 3), "mdb_env_set_maxdbs");
        lmdbCheck(mdb_env_open(env_, dir_.path().c_str(), 0, 0644), "mdb_env_open");
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
        lmdbCheck(mdb_dbi_open(txn, "owners", MDB_CREATE | MDB_INTEGERKEY, &owners_), "mdb_dbi_open owners");
        lmdbCheck(mdb_dbi_open(txn, "members", MDB_CREATE | MDB_INTEGERKEY, &members_), "mdb_dbi_open members");
        lmdbCheck(mdb_dbi_open(txn, "by_oid", MDB_CREATE | MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP,
                               &byOid_),
                  "mdb_dbi_open by_oid");
        lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
    }
    ~LmdbAction() { mdb_env_close(env_); }
    LmdbAction(const LmdbAction &) = delete;
    LmdbAction &operator=(const LmdbAction &) = delete;

    void load() {
        for (uint64_t b = 1; b <= ownerCount(); b += kBatch) {
            MDB_txn *txn = begin();
            for (uint64_t i = b; i < b + kBatch && i <= ownerCount(); ++i) {
                ORow r = ownerRow(i);
                MDB_val k{sizeof r.k, &r.k}, v{sizeof r, &r};
                lmdbCheck(mdb_put(txn, owners_, &k, &v, MDB_NOOVERWRITE), "mdb_put owners");
            }
            lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
        }
        for (uint64_t b = 1; b <= memberCount(); b += kBatch) {
            MDB_txn *txn = begin();
            for (uint64_t j = b; j < b + kBatch && j <= memberCount(); ++j) {
                MRow r = memberRow(j);
                MDB_val k{sizeof r.k, &r.k}, v{sizeof r, &r}, oid{sizeof r.oid, &r.oid};
                lmdbCheck(mdb_put(txn, members_, &k, &v, MDB_NOOVERWRITE), "mdb_put members");
                lmdbCheck(mdb_put(txn, byOid_, &oid, &k, 0), "mdb_put by_oid");
            }
            lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
        }
    }

    void deleteOwners(const std::vector<uint64_t> &order) {
        for (size_t b = 0; b < order.size(); b += kBatch) {
            MDB_txn *txn = begin();
            for (size_t n = b; n < b + kBatch && n < order.size(); ++n) {
                int64_t key = ownerKey(order[n], 0);
                MDB_val k{sizeof key, &key};
                lmdbCheck(mdb_del(txn, owners_, &k, nullptr), "mdb_del owners");
                takeMembers(txn, key);
                for (int64_t mk : taken_) {
                    if (action_ == Action::kCascade) {
                        MDB_val m{sizeof mk, &mk};
                        lmdbCheck(mdb_del(txn, members_, &m, nullptr), "mdb_del members");
                    } else {
                        setMemberOid(txn, mk, 0);
                    }
                }
            }
            lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
        }
    }

    // Each owner moved to its new key; its members follow it (CASCADE) or
    // are set NULL.
    void updateOwnerKeys(const std::vector<uint64_t> &order) {
        for (size_t b = 0; b < order.size(); b += kBatch) {
            MDB_txn *txn = begin();
            for (size_t n = b; n < b + kBatch && n < order.size(); ++n) {
                int64_t oldKey = ownerKey(order[n], 0);
                MDB_val k{sizeof oldKey, &oldKey}, v{};
                lmdbCheck(mdb_get(txn, owners_, &k, &v), "mdb_get owners");
                ORow r;
                lmdbCheck(v.mv_size == sizeof r ? MDB_SUCCESS : MDB_CORRUPTED, "owner size");
                std::memcpy(&r, v.mv_data, sizeof r);
                lmdbCheck(mdb_del(txn, owners_, &k, nullptr), "mdb_del owners");
                r.k = ownerKey(order[n], 1);
                k = MDB_val{sizeof r.k, &r.k};
                v = MDB_val{sizeof r, &r};
                lmdbCheck(mdb_put(txn, owners_, &k, &v, MDB_NOOVERWRITE), "mdb_put owners");
                takeMembers(txn, oldKey);
                for (int64_t mk : taken_) setMemberOid(txn, mk, action_ == Action::kCascade ? r.k : 0);
            }
            lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
        }
    }

    ActionState state(Work w) {
        ActionState s;
        const int version = currentKeyVersion(w);
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
        MDB_cursor *cur = nullptr;
        MDB_val k{}, v{};
        lmdbCheck(mdb_cursor_open(txn, owners_, &cur), "mdb_cursor_open");
        for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc != MDB_NOTFOUND;
             rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
            lmdbCheck(rc, "mdb_cursor_get owners");
            ORow r;
            std::memcpy(&r, v.mv_data, sizeof r);
            s.ownerKeySum += static_cast<uint64_t>(r.k);
            ++s.owners;
        }
        mdb_cursor_close(cur);
        lmdbCheck(mdb_cursor_open(txn, members_, &cur), "mdb_cursor_open");
        for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc != MDB_NOTFOUND;
             rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
            lmdbCheck(rc, "mdb_cursor_get members");
            MRow r;
            std::memcpy(&r, v.mv_data, sizeof r);
            const uint64_t j = memberNumber(r.k);
            if (r.oid == 0) ++s.nullMembers;
            if (r.oid == ownerKey(ownerOfMember(j), version)) ++s.ownedMembers;
            ++s.members;
        }
        mdb_cursor_close(cur);
        MDB_stat st{};
        lmdbCheck(mdb_stat(txn, byOid_, &st), "mdb_stat");
        s.oidEntries = st.ms_entries;
        lmdbCheck(mdb_cursor_open(txn, byOid_, &cur), "mdb_cursor_open");
        s.oidNullEntries = dups(cur, 0);
        for (uint64_t i = 1; i <= ownerCount(); ++i) s.oidOwnerEntries += dups(cur, ownerKey(i, version));
        mdb_cursor_close(cur);
        mdb_txn_abort(txn);
        return s;
    }

  private:
    MDB_txn *begin() {
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
        return txn;
    }
    // The member keys under oid in by_oid into taken_, and that entry
    // deleted whole.
    void takeMembers(MDB_txn *txn, int64_t oid) {
        taken_.clear();
        MDB_cursor *cur = nullptr;
        lmdbCheck(mdb_cursor_open(txn, byOid_, &cur), "mdb_cursor_open");
        MDB_val k{sizeof oid, &oid}, v{};
        int rc = mdb_cursor_get(cur, &k, &v, MDB_SET);
        if (rc != MDB_NOTFOUND) {
            lmdbCheck(rc, "mdb_cursor_get by_oid");
            for (rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST_DUP); rc == MDB_SUCCESS;
                 rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT_DUP)) {
                int64_t mk = 0;
                std::memcpy(&mk, v.mv_data, sizeof mk);
                taken_.push_back(mk);
            }
            lmdbCheck(rc == MDB_NOTFOUND ? MDB_SUCCESS : rc, "mdb_cursor_get dup");
            lmdbCheck(mdb_cursor_del(cur, MDB_NODUPDATA), "mdb_cursor_del by_oid");
        }
        mdb_cursor_close(cur);
    }
    // The member rewritten with oid (0: NULL) and put under it in by_oid.
    void setMemberOid(MDB_txn *txn, int64_t mk, int64_t oid) {
        MDB_val k{sizeof mk, &mk}, v{};
        lmdbCheck(mdb_get(txn, members_, &k, &v), "mdb_get members");
        MRow r;
        lmdbCheck(v.mv_size == sizeof r ? MDB_SUCCESS : MDB_CORRUPTED, "member size");
        std::memcpy(&r, v.mv_data, sizeof r);
        r.oid = oid;
        v = MDB_val{sizeof r, &r};
        lmdbCheck(mdb_put(txn, members_, &k, &v, 0), "mdb_put members");
        MDB_val o{sizeof r.oid, &r.oid};
        lmdbCheck(mdb_put(txn, byOid_, &o, &k, 0), "mdb_put by_oid");
    }
    static uint64_t dups(MDB_cursor *cur, int64_t oid) {
        MDB_val k{sizeof oid, &oid}, v{};
        const int rc = mdb_cursor_get(cur, &k, &v, MDB_SET);
        if (rc == MDB_NOTFOUND) return 0;
        lmdbCheck(rc, "mdb_cursor_get by_oid");
        size_t n = 0;
        lmdbCheck(mdb_cursor_count(cur, &n), "mdb_cursor_count");
        return n;
    }

    Action action_;
    ScratchDir dir_;
    MDB_env *env_ = nullptr;
    MDB_dbi owners_ = 0, members_ = 0, byOid_ = 0;
    std::vector<int64_t> taken_;
};
#endif

// ---- SQLite ------------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class SqliteAction : public kivbench::SqliteConn {
  public:
    explicit SqliteAction(Action a) {
        sqlCheck(sqlite3_open((dir_.path() + "/a.db").c_str(), &db_), db_, "sqlite3_open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("PRAGMA cache_size=-262144");
        exec("PRAGMA foreign_keys=ON");
        exec("CREATE TABLE o(k INTEGER PRIMARY KEY, c TEXT)");
        const std::string m =
            std::string("CREATE TABLE m(k INTEGER PRIMARY KEY, oid INTEGER REFERENCES o(k) ON DELETE ") +
            actionWord(a) + " ON UPDATE " + actionWord(a) + ", c TEXT)";
        exec(m.c_str());
        exec("CREATE INDEX m_oid ON m(oid)");
        begin_ = prepare("BEGIN");
        commit_ = prepare("COMMIT");
    }
    ~SqliteAction() {
        for (sqlite3_stmt *st : {begin_, commit_}) sqlite3_finalize(st);
        sqlite3_close(db_);
    }
    SqliteAction(const SqliteAction &) = delete;
    SqliteAction &operator=(const SqliteAction &) = delete;

    void load() {
        sqlite3_stmt *owner = prepare("INSERT INTO o(k, c) VALUES(?, ?)");
        sqlite3_stmt *member = prepare("INSERT INTO m(k, oid, c) VALUES(?, ?, ?)");
        for (uint64_t b = 1; b <= ownerCount(); b += kBatch) {
            step(begin_, "BEGIN");
            for (uint64_t i = b; i < b + kBatch && i <= ownerCount(); ++i) {
                const ORow r = ownerRow(i);
                sqlite3_bind_int64(owner, 1, r.k);
                sqlite3_bind_text(owner, 2, r.c, static_cast<int>(kText - 1), SQLITE_STATIC);
                step(owner, "INSERT o");
            }
            step(commit_, "COMMIT");
        }
        for (uint64_t b = 1; b <= memberCount(); b += kBatch) {
            step(begin_, "BEGIN");
            for (uint64_t j = b; j < b + kBatch && j <= memberCount(); ++j) {
                const MRow r = memberRow(j);
                sqlite3_bind_int64(member, 1, r.k);
                sqlite3_bind_int64(member, 2, r.oid);
                sqlite3_bind_text(member, 3, r.c, static_cast<int>(kText - 1), SQLITE_STATIC);
                step(member, "INSERT m");
            }
            step(commit_, "COMMIT");
        }
        sqlite3_finalize(owner);
        sqlite3_finalize(member);
    }

    void deleteOwners(const std::vector<uint64_t> &order) {
        sqlite3_stmt *del = prepare("DELETE FROM o WHERE k = ?");
        for (size_t b = 0; b < order.size(); b += kBatch) {
            step(begin_, "BEGIN");
            for (size_t n = b; n < b + kBatch && n < order.size(); ++n) {
                sqlite3_bind_int64(del, 1, ownerKey(order[n], 0));
                step(del, "DELETE");
                sqlCheck(sqlite3_changes(db_) == 1 ? SQLITE_OK : SQLITE_CORRUPT, db_, "DELETE changes");
            }
            step(commit_, "COMMIT");
        }
        sqlite3_finalize(del);
    }

    void updateOwnerKeys(const std::vector<uint64_t> &order) {
        sqlite3_stmt *upd = prepare("UPDATE o SET k = ? WHERE k = ?");
        for (size_t b = 0; b < order.size(); b += kBatch) {
            step(begin_, "BEGIN");
            for (size_t n = b; n < b + kBatch && n < order.size(); ++n) {
                sqlite3_bind_int64(upd, 1, ownerKey(order[n], 1));
                sqlite3_bind_int64(upd, 2, ownerKey(order[n], 0));
                step(upd, "UPDATE");
                sqlCheck(sqlite3_changes(db_) == 1 ? SQLITE_OK : SQLITE_CORRUPT, db_, "UPDATE changes");
            }
            step(commit_, "COMMIT");
        }
        sqlite3_finalize(upd);
    }

    ActionState state(Work w) {
        ActionState s;
        const int version = currentKeyVersion(w);
        sqlite3_stmt *st = prepare("SELECT count(*), sum(k) FROM o");
        sqlCheck(sqlite3_step(st), db_, "owners");
        s.owners = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
        s.ownerKeySum = static_cast<uint64_t>(sqlite3_column_int64(st, 1));
        sqlite3_finalize(st);
        st = prepare("SELECT k, oid FROM m");
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const uint64_t j = memberNumber(sqlite3_column_int64(st, 0));
            if (sqlite3_column_type(st, 1) == SQLITE_NULL)
                ++s.nullMembers;
            else if (sqlite3_column_int64(st, 1) == ownerKey(ownerOfMember(j), version))
                ++s.ownedMembers;
            ++s.members;
        }
        sqlCheck(rc, db_, "members");
        sqlite3_finalize(st);
        s.oidEntries = count("SELECT count(*) FROM m INDEXED BY m_oid");
        s.oidNullEntries = count("SELECT count(*) FROM m INDEXED BY m_oid WHERE oid IS NULL");
        st = prepare("SELECT count(*) FROM m INDEXED BY m_oid WHERE oid = ?");
        for (uint64_t i = 1; i <= ownerCount(); ++i) {
            sqlite3_bind_int64(st, 1, ownerKey(i, version));
            sqlCheck(sqlite3_step(st), db_, "members of an owner");
            s.oidOwnerEntries += static_cast<uint64_t>(sqlite3_column_int64(st, 0));
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        return s;
    }

  private:
    uint64_t count(const char *sql) {
        sqlite3_stmt *st = prepare(sql);
        sqlCheck(sqlite3_step(st), db_, sql);
        const auto n = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
        return n;
    }

    ScratchDir dir_;
    sqlite3_stmt *begin_ = nullptr;
    sqlite3_stmt *commit_ = nullptr;
};
#endif

// ---- the systems side by side --------------------------------------------------

// Each system's database of the current round; prepare checks the previous
// one and drops it before it loads a new one, so that two are never held
// at once.
template <class System>
Pass actionPass(const char *name, std::unique_ptr<System> &sys, Action a, Work w, const std::vector<uint64_t> &order) {
    return {name,
            [&sys, name, a, w](int) {
                if (sys) checkState(name, sys->state(w), expected(a, w));
                sys.reset();
                sys = std::make_unique<System>(a);
                sys->load();
            },
            [&sys, w, &order](int) {
                if (w == Work::kDelete)
                    sys->deleteOwners(order);
                else
                    sys->updateOwnerKeys(order);
            }};
}

void runActions(benchmark::State &state, Action a, Work w) {
    const std::vector<uint64_t> order = shuffled(ownerCount());
    std::vector<Pass> p;
    std::unique_ptr<CoreAction> core;
    p.push_back(actionPass("core", core, a, w, order));
#ifdef KIV_HAVE_LMDB
    std::unique_ptr<LmdbAction> lmdb;
    p.push_back(actionPass("lmdb", lmdb, a, w, order));
#endif
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<SqliteAction> sql;
    p.push_back(actionPass("sqlite", sql, a, w, order));
#endif
    kivbench::rounds(state, p, static_cast<double>(ownerCount()), roundCount(), "us/owner", 1e6);
    checkState("core", core->state(w), expected(a, w));
#ifdef KIV_HAVE_LMDB
    checkState("lmdb", lmdb->state(w), expected(a, w));
#endif
#ifdef KIV_HAVE_SQLITE3
    checkState("sqlite", sql->state(w), expected(a, w));
#endif
    state.SetLabel(std::to_string(ownerCount()) + " owners of " + std::to_string(kMembersPer) + " members, " +
                   std::to_string(kBatch) + " a commit");
}

// Table r's systems: prepare checks the previous round's updated rows and
// loads a new table.
template <class System>
Pass rowPass(const char *name, std::unique_ptr<System> &sys, const std::vector<uint64_t> &order) {
    return {name,
            [&sys](int) {
                if (sys) sys->check(rowCount(), 1);
                sys.reset();
                if constexpr (std::is_same_v<System, kivbench::CoreR>)
                    sys = std::make_unique<System>(
                        static_cast<uint32_t>(std::clamp<uint64_t>(3 * rowCount(), 3000000, UINT32_MAX)));
                else
                    sys = std::make_unique<System>();
                sys->insert(1, rowCount(), kBatch);
            },
            [&sys, &order](int) { sys->update(order, kBatch); }};
}

void runRowUpdates(benchmark::State &state) {
    const std::vector<uint64_t> order = shuffled(rowCount());
    std::vector<Pass> p;
    std::unique_ptr<kivbench::CoreR> core;
    p.push_back(rowPass("core", core, order));
#ifdef KIV_HAVE_LMDB
    std::unique_ptr<kivbench::LmdbR> lmdb;
    p.push_back(rowPass("lmdb", lmdb, order));
#endif
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<kivbench::SqliteR> sql;
    p.push_back(rowPass("sqlite", sql, order));
#endif
    kivbench::rounds(state, p, static_cast<double>(rowCount()), roundCount(), "us/row", 1e6);
    core->check(rowCount(), 1);
#ifdef KIV_HAVE_LMDB
    lmdb->check(rowCount(), 1);
#endif
#ifdef KIV_HAVE_SQLITE3
    sql->check(rowCount(), 1);
#endif
    state.SetLabel(std::to_string(rowCount()) + " rows, " + std::to_string(kBatch) + " a commit");
}

void BM_OwnerDeleteCascade(benchmark::State &state) { runActions(state, Action::kCascade, Work::kDelete); }
void BM_OwnerDeleteSetNull(benchmark::State &state) { runActions(state, Action::kSetNull, Work::kDelete); }
void BM_OwnerKeyUpdateCascade(benchmark::State &state) { runActions(state, Action::kCascade, Work::kKeyUpdate); }
void BM_OwnerKeyUpdateSetNull(benchmark::State &state) { runActions(state, Action::kSetNull, Work::kKeyUpdate); }
void BM_RowUpdate(benchmark::State &state) { runRowUpdates(state); }

} // namespace

BENCHMARK(BM_OwnerDeleteCascade)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OwnerDeleteSetNull)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OwnerKeyUpdateCascade)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OwnerKeyUpdateSetNull)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RowUpdate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN()
