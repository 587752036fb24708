// sql_speed_bench.cpp - a mix of queries in the manner of SQLite's
// speedtest1, run through the public SQL interface of the engine beside
// SQLite's public interface on the same rows.
//
// The data: table t (id INT32 PRIMARY KEY, g INT32, v INT32, name
// VARCHAR(40)) with 100,000 rows: id 1..10^5, g = id % 100, v a
// pseudo-random number below 1000 (NULL in every tenth row), name a text
// made from id. The engine holds it in a database of an SQL connection on
// an embedded file server (rows written through the core); SQLite in a
// database file of its own (a rowid table, the
// same columns, no further index). Both are loaded once and read only, so
// durability plays no part; both are warm. Beside it, table blobs (id
// INT32 PRIMARY KEY, data BLOB): 32 rows with objects of 4 KiB and 32 with
// objects of 256 KiB (SQLite: a rowid table with a BLOB column).
//
// The items, each statement prepared once outside the timing and then
// executed with its parameters bound (the engine: kiv_stmtBindParameter,
// kiv_stmtExecute, kiv_stmtFetch until sNODATA; SQLite: sqlite3_bind_*,
// sqlite3_step until SQLITE_DONE, sqlite3_reset), every value of every row
// read:
//
//   point      SELECT g, v, name FROM t WHERE id = ?      100,000 executions a pass
//   range      SELECT id, v FROM t WHERE id BETWEEN ? AND ?   100 rows each
//   filter     SELECT id, name FROM t WHERE g = ? AND v < 500   a full scan each
//   count(*)   SELECT COUNT(*) FROM t
//   count(v)   SELECT COUNT(v) FROM t
//   functions  SELECT ucase(name), lcase(name), substring(name, 3, 4),
//              replace(name, '1', 'ab'), char_length(name), abs(v - 500),
//              mod(id, 7) FROM t WHERE id BETWEEN ? AND ?   100 rows each
//              (SQLite: upper, lower, substr, replace, length, abs, %)
//   fn-where   SELECT id, v FROM t WHERE char_length(name) = ? AND
//              abs(v - 500) < 100   a full scan each (SQLite: length)
//   prepare    kiv_stmtPrepare beside sqlite3_prepare_v2 + sqlite3_finalize
//              of the point, range and filter texts and of a grouped query
//   group few  SELECT g, COUNT(*), SUM(v), AVG(v), MIN(v), MAX(v) FROM t
//              WHERE id BETWEEN ? AND ? GROUP BY g   10,000 rows, 100 groups
//   group many SELECT v, COUNT(*), SUM(id), AVG(id), MIN(id), MAX(id) FROM t
//              WHERE id BETWEEN ? AND ? GROUP BY v   10,000 rows, about
//              900 groups
//   distinct   SELECT COUNT(DISTINCT v) FROM t WHERE id BETWEEN ? AND ?
//              10,000 rows
//   IN         SELECT id, v FROM t WHERE id BETWEEN ? AND ? AND v IN
//              (SELECT v FROM t WHERE id BETWEEN 1 AND 100)   200 outer rows
//   correlated SELECT a.id FROM t a WHERE a.id BETWEEN ? AND ? AND a.v >
//              (SELECT AVG(b.v) FROM t b WHERE b.g = a.g AND b.id BETWEEN 1
//              AND 200)   200 outer rows, 100 distinct g; the engine with its
//              correlated result cache (the statement's use_btree) on and off
//   blob       the 32 objects of one size read whole in pieces of 4 KiB:
//              the engine fetches them with SELECT data FROM blobs WHERE id
//              BETWEEN ? AND ? and reads each with kiv_stmtGetData; SQLite
//              opens a blob handle on each row (sqlite3_blob_open, then
//              sqlite3_blob_reopen) and reads it with sqlite3_blob_read
//
// The changes, in a database of their own on each side, committed durably:
// the engine's with durability=DURABLE (each commit synced), SQLite's in
// WAL mode with synchronous=FULL. Its tables have t's columns; src and m
// hold 20,000 rows made as t's (written with the engine's own prepared
// INSERT), m is changed, c and d receive rows. Every statement is
// prepared once and executed with its markers bound; the rows each
// execution changed are checked (kiv_stmtGetRowCount, sqlite3_changes),
// and after each item both systems' tables must hold the same rows
// (count and sums):
//
//   insert durable  INSERT INTO d VALUES (?, ?, ?, ?) under autocommit:
//                   40 single rows a pass, each its own synced commit
//   insert batch    the same INSERT 1,000 times in one transaction
//                   (kiv_sqlStartUpdate ... kiv_sqlEnd; BEGIN ... COMMIT)
//   insert select   INSERT INTO c SELECT id, g, v, name FROM src WHERE id
//                   BETWEEN ? AND ?   2,000 rows (c emptied before, untimed)
//   update key      UPDATE m SET v = v + 1 WHERE id BETWEEN ? AND ?
//   update scan     UPDATE m SET v = v + 1 WHERE g BETWEEN ? AND ?
//   delete key      DELETE FROM m WHERE id BETWEEN ? AND ?
//   delete scan     DELETE FROM m WHERE g BETWEEN ? AND ?
//                   each a tenth of m, 2,000 rows: a range of the key, or
//                   ten of the hundred values of the unindexed g (the whole
//                   table read); the deleted rows are put back from src,
//                   untimed, before the next pass
//
// Catalog changes in the same durable database, beside its loaded tables,
// each statement prepared and run inside the timing and committed on its
// own (the engine under autocommit):
//
//   create table    CREATE TABLE x0 .. x9 (t's columns, id the primary
//                   key) a pass, dropped again untimed before the next
//   create index    CREATE INDEX m_g ON m (g) over m's 20,000 rows, dropped
//                   untimed before the next pass; afterwards both answer a
//                   query on g with the same rows
//
// A benchmark runs kRounds rounds of one pass of each system, the order
// rotated each round; the counters are the medians of each system's time
// per operation and of the per-round ratios kiv/sqlite (above 1 the engine
// is slower).
//
// Measured (release build, two runs, 8 cores shared with other builds,
// load average 5 to 14), kiv/sqlite:
//
//   point      3.0        (22 us an execution, SQLite 7.5)
//   range      29 - 30    (5.5 us a row)
//   filter     133 - 138  (0.54 - 0.69 s a full scan of 10^5 rows)
//   count(*)   0.006      (the table's row count; SQLite counts its rows)
//   count(v)   29 - 32    (1.4 - 2.2 us a row)
//   prepare    1.7 - 2.5  (12 - 16 us a text)
//   functions  7.1 - 7.7  (7.6 - 8.5 us a row, SQLite 1.0 - 1.2; the
//                          range item beside it 28 - 30; two runs, load
//                          average 4 to 6)
//   fn-where   79 - 83    (0.78 - 0.80 s a full scan, SQLite 9.4 - 9.9 ms)
//   blob 4K    9.7 - 14   (3.6 - 8.1 us an object, SQLite 0.36 - 0.55;
//                          six runs, load average 4 to 16)
//   blob 256K  0.57 - 0.75 (125 - 185 us an object, SQLite 170 - 306)
//   group few  22 - 25    (53 - 60 ms a query, SQLite 2.4)
//   group many 11 - 14    (73 - 81 ms, SQLite 4.2 - 7.1)
//   distinct   30 - 43    (72 - 74 ms, SQLite 1.7 - 2.5)
//   IN         6.7 - 7.0  (0.30 - 0.46 ms a query, SQLite 0.04 - 0.08)
//   correlated cache on 5.1 - 5.2 (8.5 - 16 ms, SQLite 1.7 - 3.0), off
//              9.9 - 11 (19 - 31 ms): the cache runs the subquery once per
//              distinct g, 100 times a query instead of 200
//   (the grouping and subquery items: two runs, load average 9 to 11)
//
// The changes (release build, five runs: four of these items alone at
// load average 4, one of the whole file at load average 9 - 10 with the
// disk busy writing back the items before; per row changed, the engine
// first):
//
//   insert durable  0.56 - 0.74  (180 - 370 us an insert, SQLite 240 - 870:
//                                 one sync a commit on each side, as strace
//                                 counts them); 0.94 in the whole run
//                                 (3.3 ms, SQLite 2.6 ms)
//   insert batch    2.3 - 4.6    (5.2 - 12 us a row, SQLite 1.2 - 5.3)
//   insert select   13 - 24      (10 - 14 us a row, SQLite 0.50 - 0.92)
//   update key      6.7 - 18     (8.8 - 18 us a row, SQLite 0.52 - 2.7)
//   update scan     3.2 - 4.0    (5.3 - 9.4 us a row, SQLite 1.3 - 3.6)
//   delete key      15 - 30      (8.6 - 9.5 us a row, SQLite 0.30 - 0.72)
//   delete scan     17 - 21      (25 - 31 us a row, SQLite 1.1 - 2.0)
//
// The catalog changes (release build, three runs, load average 10 - 11):
//
//   create table    0.51 - 1.01  (1.9 - 4.4 ms a table, SQLite 4.4 - 4.8:
//                                 both bound by the synced commit)
//   create index    3.1 - 6.5    (45 - 52 ms an index of 20,000 rows,
//                                 SQLite 9.3 - 14)
//
// A durable single-row insert is bound by its sync, and the engine's
// commit is the cheaper while the disk is quiet. The rest is the
// engine's row work: 5 - 18 us a row inserted, updated or deleted (25 -
// 31 for delete by scan) against SQLite's 0.3 - 5. The scans
// cost SQLite the reading of the other nine tenths (whence the lower
// ratios of update scan); the engine's delete by scan costs three times
// its delete by key.
//
// The grouped items cost the engine 5 - 8 us a row of the range, about
// what the range item's fetch costs: reading the rows dominates, not the
// grouping.
//
// Where the time goes (perf): the point query's execution is a fifth of
// the engine's time, its fetch four fifths, of which reading the row's
// columns through the core cursor is half (the items read back from the
// pack files by pread: the item cache holds fewer rows than the table) and
// the key search a third. The scans are the core's table walk throughout
// (pread of pack files, the item cache making room, version lookups); the
// public calls themselves are a few per cent.
//
// Set beside the range item of the same runs (6.3 - 7.1 us a row, SQLite
// 0.21 - 0.24), the seven functions add about 1.3 us a row to the
// engine's fetch and about 0.8 us to SQLite's, whence the lower ratio. A
// 4 KiB object costs the engine about what fetching a row of the range
// item does: its one piece and the call that finds no more are small
// beside the fetch, while SQLite moves its blob handle to the next row
// without a query. At 256 KiB the piece reads dominate in both, and the
// engine's are the faster.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/schema/schema_read.h"
#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core/db_structs.h"
#include "core_open.h"
#include "kivcursor.h"
#include "kivcursorlinks.h"
#include "kivdb.h"
#include "kivsql.h"
#include "kivtrans.h"
#include "kivvalue.h"
#include "sql_engine.h"
#include "sql/zsqlsys.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::Pass;

constexpr int kRounds = 5;
constexpr int32_t kRows = 100000;
constexpr int32_t kCommitEvery = 20000;
constexpr uint32_t kPointQueries = 100000;
constexpr uint32_t kRangeQueries = 2000;
constexpr int32_t kRangeRows = 100;
constexpr uint32_t kFilterQueries = 10;
constexpr uint32_t kCountQueries = 20;
constexpr uint32_t kPrepares = 5000;
constexpr uint32_t kFuncQueries = 500;
constexpr uint32_t kFuncWhereQueries = 3;
// Grouping: each query groups a range of kGroupRows rows.
constexpr uint32_t kGroupQueries = 5;
constexpr int32_t kGroupRows = 10000;
// Subqueries: the outer query reads a range of kSubqRows rows.
constexpr uint32_t kSubqQueries = 5;
constexpr uint32_t kInQueries = 100; // the IN item, much the cheaper
constexpr int32_t kSubqRows = 200;

constexpr char kSpeedDdl[] = "CREATE TABLE t (id INT32 PRIMARY KEY, g INT32, v INT32, name VARCHAR(40));\n"
                             "CREATE TABLE blobs (id INT32 PRIMARY KEY, data BLOB);\n";

// The objects of table blobs: kBlobRows rows of each size of kBlobSizes,
// the rows of size class k having the ids k * 1000 + 1 onwards; read in
// pieces of kBlobPiece bytes.
constexpr uint32_t kBlobSizes[] = {4u << 10, 256u << 10};
constexpr int32_t kBlobRows = 32;
constexpr size_t kBlobPiece = 4u << 10;
// How often a pass reads the rows of each size class (so that a pass of
// the small objects lasts long enough to time).
constexpr int kBlobRepeats[] = {40, 2};
int32_t blobId(size_t sizeClass, int32_t i) { return static_cast<int32_t>(sizeClass) * 1000 + 1 + i; }
// Byte i of the object of row id.
uint8_t blobByte(int32_t id, size_t i) { return static_cast<uint8_t>(static_cast<size_t>(id) * 31u + i * 7u); }
std::vector<uint8_t> blobOf(int32_t id, size_t size) {
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; ++i) b[i] = blobByte(id, i);
    return b;
}
const char *const kBlobSql = "SELECT data FROM blobs WHERE id BETWEEN ? AND ?";

// Row id's columns, the same for both systems.
int32_t gOf(int32_t id) { return id % 100; }
bool vIsNull(int32_t id) { return id % 10 == 0; }
int32_t vOf(int32_t id) { return static_cast<int32_t>((static_cast<uint64_t>(id) * 2654435761u) % 1000u); }
std::string nameOf(int32_t id) { return "name-" + std::to_string(id * 7919 % 100003); }

const char *const kPointSql = "SELECT g, v, name FROM t WHERE id = ?";
const char *const kRangeSql = "SELECT id, v FROM t WHERE id BETWEEN ? AND ?";
const char *const kFilterSql = "SELECT id, name FROM t WHERE g = ? AND v < 500";
const char *const kCountStarSql = "SELECT COUNT(*) FROM t";
const char *const kCountColSql = "SELECT COUNT(v) FROM t";
// Function-heavy queries, each in both spellings: a select list of string
// and numeric functions over a range of rows, and a full scan filtered on
// functions of the columns.
const char *const kFuncSql = "SELECT ucase(name), lcase(name), substring(name, 3, 4), replace(name, '1', 'ab'), "
                             "char_length(name), abs(v - 500), mod(id, 7) FROM t WHERE id BETWEEN ? AND ?";
const char *const kFuncSqliteSql = "SELECT upper(name), lower(name), substr(name, 3, 4), replace(name, '1', 'ab'), "
                                   "length(name), abs(v - 500), id % 7 FROM t WHERE id BETWEEN ? AND ?";
const char *const kFuncWhereSql = "SELECT id, v FROM t WHERE char_length(name) = ? AND abs(v - 500) < 100";
const char *const kFuncWhereSqliteSql = "SELECT id, v FROM t WHERE length(name) = ? AND abs(v - 500) < 100";
const char *const kGroupSql = "SELECT g, COUNT(*), COUNT(v) FROM t WHERE id > ? GROUP BY g ORDER BY g";
// Grouped aggregates over a range of kGroupRows rows: few groups (g, 100
// of them), many groups (v: about 900 of its values and NULL, about ten rows
// each), and the distinct values of v.
const char *const kGroupFewSql =
    "SELECT g, COUNT(*), SUM(v), AVG(v), MIN(v), MAX(v) FROM t WHERE id BETWEEN ? AND ? GROUP BY g";
const char *const kGroupManySql =
    "SELECT v, COUNT(*), SUM(id), AVG(id), MIN(id), MAX(id) FROM t WHERE id BETWEEN ? AND ? GROUP BY v";
// Subqueries over a range of kSubqRows rows of the outer table: IN over
// the values of v in the first 100 rows (uncorrelated), and a comparison
// with the average of v in the outer row's group among the first 200 rows
// (correlated on g: 100 distinct outer values in a range of 200 rows).
const char *const kInSubqSql =
    "SELECT id, v FROM t WHERE id BETWEEN ? AND ? AND v IN (SELECT v FROM t WHERE id BETWEEN 1 AND 100)";
const char *const kCorrSubqSql = "SELECT a.id FROM t a WHERE a.id BETWEEN ? AND ? AND a.v > "
                                 "(SELECT AVG(b.v) FROM t b WHERE b.g = a.g AND b.id BETWEEN 1 AND 200)";
const char *const kDistinctSql = "SELECT COUNT(DISTINCT v) FROM t WHERE id BETWEEN ? AND ?";

// What a pass read: rows and a sum of their integer values, which both
// systems must agree on.
struct Tally {
    uint64_t rows = 0;
    int64_t sum = 0;
    bool texts = false; // whether text values go into textHash too
    uint64_t textHash = 0;
    bool operator==(const Tally &o) const { return rows == o.rows && sum == o.sum && textHash == o.textHash; }
    // A text value into textHash (FNV-1a over its bytes, then a separator).
    void addText(const char *text) {
        for (const char *p = text; *p != '\0'; ++p) textHash = (textHash ^ static_cast<uint8_t>(*p)) * 1099511628211u;
        textHash = (textHash ^ 0xFFu) * 1099511628211u;
    }
};

// A piece of an object read: its length and its first and last bytes go
// into the sum (the whole object is read; the tally only checks it).
void tallyPiece(const uint8_t *data, size_t len, Tally *t) {
    if (len == 0) return;
    t->sum += static_cast<int64_t>(len) + data[0] + data[len - 1];
}

// ---- the engine ----------------------------------------------------------------------

class Engine {
  public:
    explicit Engine(KIV_TFS tfs) {
        h_ = kivbench::openSql(tfs, kSpeedDdl, "speed");
        KIV_DB db = nullptr;
        benchCheck(kiv_sqlGetDatabase(h_, "speed", &db), "kiv_sqlGetDatabase");
        load(db);
    }
    ~Engine() { benchCheck(kiv_sqlFree(h_), "kiv_sqlFree"); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // A statement with sql prepared and its markers bound to args[0..].
    // cache, when not negative, switches the correlated result cache of
    // the statement on (1) or off (0).
    KIV_STMT prepare(const char *sql, int cache = -1) {
        KIV_STMT s = kivbench::allocStmt(h_);
        if (cache >= 0) s->use_btree = cache != 0;
        benchCheck(kiv_stmtPrepare(s, sql), sql);
        kivbench::bindInt32Markers(s, args, 2);
        return s;
    }
    // Executes s with the current args and fetches every row.
    void run(KIV_STMT s, Tally *t) {
        benchCheck(kiv_stmtExecute(s), "kiv_stmtExecute");
        benchCheck(kivbench::fetchRows(s,
                                       [&](const KIV_VALUE *vals, uint16_t num) {
                                           ++t->rows;
                                           for (uint16_t c = 0; c < num; ++c) {
                                               int64_t n = 0;
                                               if (kivbench::intValue(vals[c], &n))
                                                   t->sum += n;
                                               else if (t->texts && vals[c].status == vsOKAY &&
                                                        (vals[c].type == KIV_VARCHAR || vals[c].type == KIV_CHAR))
                                                   t->addText(vals[c].vt.cv);
                                           }
                                       }),
                   "kiv_stmtFetch");
    }
    // Prepares sql on the scratch statement.
    void prepareOnly(const char *sql) { benchCheck(kiv_stmtPrepare(scratch(), sql), sql); }
    // Executes s (a query of one BLOB column) with the current args and
    // reads the object of every row in pieces of kBlobPiece bytes.
    void readBlobs(KIV_STMT s, Tally *t) {
        benchCheck(kiv_stmtExecute(s), "kiv_stmtExecute");
        KIV_VALUE *vals = nullptr;
        uint16_t num = 0;
        KIV_RETCODE rc;
        while ((rc = kiv_stmtFetch(s, &vals, &num)) == sOKAY) {
            ++t->rows;
            KIV_VALUE piece;
            kiv_valueInit(&piece);
            while ((rc = kiv_stmtGetData(s, 1, &piece, kBlobPiece)) == sOKAY)
                tallyPiece(static_cast<const uint8_t *>(piece.vt.pv), piece.len, t);
            benchCheck(rc == sNODATA ? sOKAY : rc, "kiv_stmtGetData");
        }
        benchCheck(rc == sNODATA ? sOKAY : rc, "kiv_stmtFetch");
    }

    int32_t args[2] = {0, 0};

  private:
    KIV_STMT scratch() {
        if (scratch_ == nullptr) benchCheck(kiv_sqlAllocStmt(h_, &scratch_), "kiv_sqlAllocStmt");
        return scratch_;
    }
    void load(KIV_DB db) {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db->sch, "t", nullptr);
        benchCheck(ti != nullptr ? sOKAY : eTABNOTFOUND, "table t");
        KIV_COLUMN_VALUE v[4]{};
        const char *names[4] = {"id", "g", "v", "name"};
        for (int c = 0; c < 4; ++c) v[c].columnId = sch_col_constant(sch_find_col_by_name(ti, names[c]));
        KIV_TRANS t = nullptr;
        for (int32_t id = 1; id <= kRows; ++id) {
            if (t == nullptr) benchCheck(kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t), "start");
            const std::string name = nameOf(id);
            kiv_valueSetInt32(&v[0].value, id);
            kiv_valueSetInt32(&v[1].value, gOf(id));
            if (vIsNull(id))
                kiv_valueSetNull(&v[2].value);
            else
                kiv_valueSetInt32(&v[2].value, vOf(id));
            benchCheck(kiv_valueSetString(&v[3].value, name.c_str()), "name");
            benchCheck(kiv_dbInsertRowByValue(db, sch_tbl_constant(ti), v, 4, nullptr), "insert");
            if (id % kCommitEvery == 0 || id == kRows) {
                benchCheck(kiv_transEnd(t), "commit");
                t = nullptr;
            }
        }
        loadBlobs(db);
    }
    // The rows of table blobs, each object written through a cursor on
    // its row.
    void loadBlobs(KIV_DB db) {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db->sch, "blobs", nullptr);
        benchCheck(ti != nullptr ? sOKAY : eTABNOTFOUND, "table blobs");
        const KIV_COLUMN_ID idCol = sch_col_constant(sch_find_col_by_name(ti, "id"));
        const KIV_COLUMN_ID dataCol = sch_col_constant(sch_find_col_by_name(ti, "data"));
        for (size_t k = 0; k < std::size(kBlobSizes); ++k) {
            KIV_TRANS t = nullptr;
            benchCheck(kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t), "start");
            for (int32_t i = 0; i < kBlobRows; ++i) {
                const int32_t id = blobId(k, i);
                KIV_COLUMN_VALUE v{};
                v.columnId = idCol;
                kiv_valueSetInt32(&v.value, id);
                KIV_CURSOR c = nullptr;
                benchCheck(kiv_dbInsertRowByValue(db, sch_tbl_constant(ti), &v, 1, &c), "insert blob row");
                const std::vector<uint8_t> data = blobOf(id, kBlobSizes[k]);
                benchCheck(kiv_cursorUpdateBlob(c, dataCol, 0, data.data(), data.size()), "kiv_cursorUpdateBlob");
                benchCheck(kiv_cursorFree(c), "kiv_cursorFree");
            }
            benchCheck(kiv_transEnd(t), "commit");
        }
    }

    KIV_SQL h_ = nullptr;
    KIV_STMT scratch_ = nullptr;
};

// ---- SQLite --------------------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class Sqlite : public kivbench::SqliteConn {
  public:
    explicit Sqlite(const std::string &dir) {
        openPeer(dir);
        exec("CREATE TABLE t (id INTEGER PRIMARY KEY, g INTEGER, v INTEGER, name TEXT)");
        sqlite3_stmt *ins = SqliteConn::prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
        exec("BEGIN");
        for (int32_t id = 1; id <= kRows; ++id) {
            const std::string name = nameOf(id);
            sqlite3_bind_int(ins, 1, id);
            sqlite3_bind_int(ins, 2, gOf(id));
            if (vIsNull(id))
                sqlite3_bind_null(ins, 3);
            else
                sqlite3_bind_int(ins, 3, vOf(id));
            sqlite3_bind_text(ins, 4, name.c_str(), -1, SQLITE_TRANSIENT);
            step(ins, "insert");
        }
        exec("COMMIT");
        sqlite3_finalize(ins);
        exec("CREATE TABLE blobs (id INTEGER PRIMARY KEY, data BLOB)");
        ins = SqliteConn::prepare("INSERT INTO blobs VALUES (?, ?)");
        exec("BEGIN");
        for (size_t k = 0; k < std::size(kBlobSizes); ++k) {
            for (int32_t i = 0; i < kBlobRows; ++i) {
                const int32_t id = blobId(k, i);
                const std::vector<uint8_t> data = blobOf(id, kBlobSizes[k]);
                sqlite3_bind_int(ins, 1, id);
                sqlite3_bind_blob(ins, 2, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
                step(ins, "insert blob");
            }
        }
        exec("COMMIT");
        sqlite3_finalize(ins);
    }
    ~Sqlite() { sqlite3_close(db_); }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    sqlite3_stmt *prepareQuery(const char *sql) { return SqliteConn::prepare(sql); }
    static void finalize(sqlite3_stmt *st) { sqlite3_finalize(st); }
    // Binds args to st's markers, steps it to its end and resets it.
    void run(sqlite3_stmt *st, Tally *t) {
        for (int p = 0; p < sqlite3_bind_parameter_count(st); ++p) sqlite3_bind_int(st, p + 1, args[p]);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            ++t->rows;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const int type = sqlite3_column_type(st, c);
                if (type == SQLITE_INTEGER)
                    t->sum += sqlite3_column_int64(st, c);
                else if (t->texts && type == SQLITE_TEXT)
                    t->addText(reinterpret_cast<const char *>(sqlite3_column_text(st, c)));
            }
        }
        kivbench::sqlCheck(rc, db_, "step");
        sqlite3_reset(st);
    }
    void prepareOnly(const char *sql) { sqlite3_finalize(SqliteConn::prepare(sql)); }
    // Reads the objects of the rows args[0]..args[1] of table blobs in
    // pieces of kBlobPiece bytes: one blob handle, moved from row to row.
    void readBlobs(Tally *t) {
        sqlite3_blob *blob = nullptr;
        std::vector<uint8_t> buf(kBlobPiece);
        for (int32_t id = args[0]; id <= args[1]; ++id) {
            if (blob == nullptr)
                kivbench::sqlCheck(sqlite3_blob_open(db_, "main", "blobs", "data", id, 0, &blob), db_, "blob open");
            else
                kivbench::sqlCheck(sqlite3_blob_reopen(blob, id), db_, "blob reopen");
            ++t->rows;
            const int size = sqlite3_blob_bytes(blob);
            for (int at = 0; at < size; at += static_cast<int>(kBlobPiece)) {
                const int n = std::min(size - at, static_cast<int>(kBlobPiece));
                kivbench::sqlCheck(sqlite3_blob_read(blob, buf.data(), n, at), db_, "blob read");
                tallyPiece(buf.data(), static_cast<size_t>(n), t);
            }
        }
        sqlite3_blob_close(blob);
    }

    int32_t args[2] = {0, 0};
};
#endif

// ---- the benchmarks ------------------------------------------------------------------

// Both systems with the rows, made by the first benchmark and kept.
struct Loaded {
    ScratchDir dir;
    kivbench::CoreDb server{dir.path(), kivbench::kKvCatalog, ""};
    Engine engine{server.tfs()};
#ifdef KIV_HAVE_SQLITE3
    Sqlite sqlite{dir.path()};
#endif
};

std::unique_ptr<Loaded> &loaded() {
    static std::unique_ptr<Loaded> l;
    if (!l) l = std::make_unique<Loaded>();
    return l;
}

// One item: sql executed count times a pass (SQLite running sqliteSql
// instead where its spelling differs), setArgs giving the parameters of
// execution i (the same in every pass of both systems); every pass must
// read what the first pass read, texts included when texts is set. cache
// as for Engine::prepare.
void runItem(benchmark::State &state, const char *sql, uint32_t count,
             void (*setArgs)(uint32_t i, const std::vector<uint64_t> &sample, int32_t *args),
             const char *sqliteSql = nullptr, bool texts = false, int cache = -1) {
    Loaded &l = *loaded();
    std::vector<uint64_t> sample;
    KIV_STMT s = l.engine.prepare(sql, cache);
    Tally first;
    bool haveFirst = false;
    auto check = [&](const Tally &t, const char *what) {
        if (!haveFirst) {
            first = t;
            haveFirst = true;
        }
        benchCheck(t == first && t.rows > 0 ? sOKAY : eSQL_SYSTEM, what);
    };
    std::vector<Pass> p;
    // Every round reads the same sample, so that the tallies agree.
    sample = kivbench::pointSample(count, 0x5EED, kRows);
    p.push_back({"kiv", nullptr, [&](int) {
                     Tally t;
                     t.texts = texts;
                     for (uint32_t i = 0; i < count; ++i) {
                         setArgs(i, sample, l.engine.args);
                         l.engine.run(s, &t);
                     }
                     check(t, "engine tally");
                 }});
#ifdef KIV_HAVE_SQLITE3
    sqlite3_stmt *st = l.sqlite.prepareQuery(sqliteSql != nullptr ? sqliteSql : sql);
    p.push_back({"sqlite", nullptr, [&](int) {
                     Tally t;
                     t.texts = texts;
                     for (uint32_t i = 0; i < count; ++i) {
                         setArgs(i, sample, l.sqlite.args);
                         l.sqlite.run(st, &t);
                     }
                     check(t, "sqlite tally (the same rows and sums as the engine's)");
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, count, kRounds, "us/query", 1e6);
#ifdef KIV_HAVE_SQLITE3
    Sqlite::finalize(st);
#endif
    benchCheck(kiv_stmtFree(s), "kiv_stmtFree");
    state.counters["rows/query"] = static_cast<double>(first.rows) / count;
}

void pointArgs(uint32_t i, const std::vector<uint64_t> &sample, int32_t *args) {
    args[0] = static_cast<int32_t>(sample[i]);
}
void rangeArgs(uint32_t i, const std::vector<uint64_t> &sample, int32_t *args) {
    args[0] = static_cast<int32_t>(sample[i] % (kRows - kRangeRows + 1)) + 1;
    args[1] = args[0] + kRangeRows - 1;
}
void filterArgs(uint32_t i, const std::vector<uint64_t> &, int32_t *args) {
    args[0] = static_cast<int32_t>(i * 37 % 100);
}
void noArgs(uint32_t, const std::vector<uint64_t> &, int32_t *) {}
// The name lengths 7 to 11 in turn.
void lengthArgs(uint32_t i, const std::vector<uint64_t> &, int32_t *args) { args[0] = static_cast<int32_t>(7 + i % 5); }

void groupArgs(uint32_t i, const std::vector<uint64_t> &sample, int32_t *args) {
    args[0] = static_cast<int32_t>(sample[i] % (kRows - kGroupRows + 1)) + 1;
    args[1] = args[0] + kGroupRows - 1;
}

void subqArgs(uint32_t i, const std::vector<uint64_t> &sample, int32_t *args) {
    args[0] = static_cast<int32_t>(sample[i] % (kRows - kSubqRows + 1)) + 1;
    args[1] = args[0] + kSubqRows - 1;
}

void BM_Point(benchmark::State &state) { runItem(state, kPointSql, kPointQueries, pointArgs); }
void BM_Range(benchmark::State &state) { runItem(state, kRangeSql, kRangeQueries, rangeArgs); }
void BM_Filter(benchmark::State &state) { runItem(state, kFilterSql, kFilterQueries, filterArgs); }
// Argument: 0 COUNT(*), 1 COUNT(v).
void BM_Count(benchmark::State &state) {
    runItem(state, state.range(0) == 0 ? kCountStarSql : kCountColSql, kCountQueries, noArgs);
}

// Functions: argument 0 the select list over ranges of 100 rows, 1 the
// filtered full scan.
void BM_Functions(benchmark::State &state) {
    if (state.range(0) == 0)
        runItem(state, kFuncSql, kFuncQueries, rangeArgs, kFuncSqliteSql, true);
    else
        runItem(state, kFuncWhereSql, kFuncWhereQueries, lengthArgs, kFuncWhereSqliteSql, true);
}

// Grouping: argument 0 few groups, 1 many groups, 2 COUNT(DISTINCT v).
void BM_Group(benchmark::State &state) {
    if (state.range(0) == 0)
        runItem(state, kGroupFewSql, kGroupQueries, groupArgs);
    else if (state.range(0) == 1)
        runItem(state, kGroupManySql, kGroupQueries, groupArgs);
    else
        runItem(state, kDistinctSql, kGroupQueries, groupArgs);
}

// Subqueries: argument 0 IN (subquery); 1 and 2 the correlated one with
// the engine's correlated result cache on (1) and off (2).
void BM_Subquery(benchmark::State &state) {
    if (state.range(0) == 0)
        runItem(state, kInSubqSql, kInQueries, subqArgs);
    else
        runItem(state, kCorrSubqSql, kSubqQueries, subqArgs, nullptr, false, state.range(0) == 1 ? 1 : 0);
}

// Preparing alone: the text of argument 0 point, 1 range, 2 filter, 3 the
// grouped query.
void BM_Prepare(benchmark::State &state) {
    static const char *const kTexts[] = {kPointSql, kRangeSql, kFilterSql, kGroupSql};
    const char *sql = kTexts[state.range(0)];
    Loaded &l = *loaded();
    std::vector<Pass> p;
    p.push_back({"kiv", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kPrepares; ++i) l.engine.prepareOnly(sql);
                 }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kPrepares; ++i) l.sqlite.prepareOnly(sql);
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kPrepares, kRounds, "us/prepare", 1e6);
}

// The objects of one size class (argument: 0 the 4 KiB ones, 1 the 256
// KiB ones) read whole in pieces of 4 KiB: the engine fetches the rows of a
// range query and reads each object with kiv_stmtGetData; SQLite opens a
// blob handle on each row (sqlite3_blob_open, then sqlite3_blob_reopen) and
// reads with sqlite3_blob_read.
void BM_BlobRead(benchmark::State &state) {
    const auto k = static_cast<size_t>(state.range(0));
    Loaded &l = *loaded();
    const int32_t low = blobId(k, 0), high = blobId(k, kBlobRows - 1);
    KIV_STMT s = l.engine.prepare(kBlobSql);
    l.engine.args[0] = low;
    l.engine.args[1] = high;
    Tally first;
    bool haveFirst = false;
    const int repeats = kBlobRepeats[k];
    auto check = [&](const Tally &t, const char *what) {
        if (!haveFirst) {
            first = t;
            haveFirst = true;
        }
        benchCheck(t == first && t.rows == static_cast<uint64_t>(kBlobRows * repeats) ? sOKAY : eSQL_SYSTEM, what);
    };
    std::vector<Pass> p;
    p.push_back({"kiv", nullptr, [&](int) {
                     Tally t;
                     for (int r = 0; r < repeats; ++r) l.engine.readBlobs(s, &t);
                     check(t, "engine blob tally");
                 }});
#ifdef KIV_HAVE_SQLITE3
    l.sqlite.args[0] = low;
    l.sqlite.args[1] = high;
    p.push_back({"sqlite", nullptr, [&](int) {
                     Tally t;
                     for (int r = 0; r < repeats; ++r) l.sqlite.readBlobs(&t);
                     check(t, "sqlite blob tally (the same pieces as the engine's)");
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kBlobRows * repeats, kRounds, "us/object", 1e6);
    benchCheck(kiv_stmtFree(s), "kiv_stmtFree");
    state.counters["bytes/object"] = kBlobSizes[k];
}

// ---- modifications -------------------------------------------------------------------

// The changes run in a database of their own, committed durably on both
// sides: the engine's with durability=DURABLE (every commit synced), SQLite
// in WAL mode with synchronous=FULL. Its tables have t's columns: src holds
// kModRows rows made as t's, read only; m starts as a copy of src and is
// updated and deleted from (the deleted rows put back from src, untimed,
// before the next pass); c receives INSERT ... SELECT (emptied, untimed,
// before each pass); d receives the single-row and batched INSERTs, ids
// going on from pass to pass.
constexpr char kModDdl[] = "CREATE TABLE src (id INT32 PRIMARY KEY, g INT32, v INT32, name VARCHAR(40));\n"
                           "CREATE TABLE m (id INT32 PRIMARY KEY, g INT32, v INT32, name VARCHAR(40));\n"
                           "CREATE TABLE c (id INT32 PRIMARY KEY, g INT32, v INT32, name VARCHAR(40));\n"
                           "CREATE TABLE d (id INT32 PRIMARY KEY, g INT32, v INT32, name VARCHAR(40));\n";
constexpr int32_t kModRows = 20000;
constexpr int32_t kTenth = kModRows / 10;
constexpr uint32_t kDurableInserts = 40; // each its own synced commit
constexpr uint32_t kBatchRows = 1000;    // in one transaction

// The statements, the same text for both systems; a tenth of the rows
// chosen by a range of the key (id) or of the unindexed column g (ten of
// its hundred values, so the whole table is read).
const char *const kInsertSql = "INSERT INTO d VALUES (?, ?, ?, ?)";
const char *const kInsertSelectSql = "INSERT INTO c SELECT id, g, v, name FROM src WHERE id BETWEEN ? AND ?";
const char *const kUpdateKeySql = "UPDATE m SET v = v + 1 WHERE id BETWEEN ? AND ?";
const char *const kUpdateScanSql = "UPDATE m SET v = v + 1 WHERE g BETWEEN ? AND ?";
const char *const kDeleteKeySql = "DELETE FROM m WHERE id BETWEEN ? AND ?";
const char *const kDeleteScanSql = "DELETE FROM m WHERE g BETWEEN ? AND ?";
const char *const kRestoreKeySql = "INSERT INTO m SELECT id, g, v, name FROM src WHERE id BETWEEN ? AND ?";
const char *const kRestoreScanSql = "INSERT INTO m SELECT id, g, v, name FROM src WHERE g BETWEEN ? AND ?";
const char *const kEmptyCSql = "DELETE FROM c";
// What a table holds, which both systems must agree on after the items.
const char *const kSumSql[] = {"SELECT COUNT(*), SUM(id), SUM(v) FROM m", "SELECT COUNT(*), SUM(id), SUM(v) FROM c",
                               "SELECT COUNT(*), SUM(id), SUM(v) FROM d"};

// The tenth of round r: ids (by key) or values of g (by scan).
void tenthArgs(bool byKey, int r, int32_t *args) {
    const int32_t k = r % 10;
    args[0] = byKey ? k * kTenth + 1 : k * 10;
    args[1] = byKey ? args[0] + kTenth - 1 : args[0] + 9;
}

class ModEngine {
  public:
    explicit ModEngine(KIV_TFS tfs) {
        h_ = kivbench::openSql(tfs, kModDdl, "mods");
        kivbench::durableAutocommit(h_, "mods");
        insert_ = prepare(kInsertSql);
        // Both tables through the engine's own INSERT, a transaction each.
        for (const char *table : {"src", "m"}) {
            KIV_STMT ins = prepare((std::string("INSERT INTO ") + table + " VALUES (?, ?, ?, ?)").c_str());
            benchCheck(kiv_sqlStartUpdate(h_, nullptr, nullptr, nullptr), "kiv_sqlStartUpdate");
            for (int32_t id = 1; id <= kModRows; ++id) insertRow(ins, id);
            benchCheck(kiv_sqlEnd(h_), "kiv_sqlEnd");
            benchCheck(kiv_stmtFree(ins), "kiv_stmtFree");
        }
    }
    ~ModEngine() { benchCheck(kiv_sqlFree(h_), "kiv_sqlFree"); }
    ModEngine(const ModEngine &) = delete;
    ModEngine &operator=(const ModEngine &) = delete;

    // sql prepared, its markers bound to args[0..] as INT32.
    KIV_STMT prepare(const char *sql) {
        KIV_STMT s = nullptr;
        benchCheck(kiv_sqlAllocStmt(h_, &s), "kiv_sqlAllocStmt");
        benchCheck(kiv_stmtPrepare(s, sql), sql);
        uint16_t n = 0;
        benchCheck(kiv_stmtGetNumParams(s, &n), "kiv_stmtGetNumParams");
        for (uint16_t p = 0; p < n && p < 3; ++p)
            benchCheck(kiv_stmtBindParameter(s, static_cast<uint16_t>(p + 1), parINPUT, KIV_INT32, &args[p],
                                             sizeof args[p], n == 4 && p == 2 ? &vLen_ : nullptr),
                       "kiv_stmtBindParameter");
        // An INSERT's v may be NULL (through vLen_), its name is text.
        if (n == 4)
            benchCheck(kiv_stmtBindParameter(s, 4, parINPUT, KIV_VARCHAR, name_, sizeof name_, &nameLen_),
                       "kiv_stmtBindParameter");
        return s;
    }
    // Executes s with the current args; the rows it changed.
    uint64_t change(KIV_STMT s) {
        benchCheck(kiv_stmtExecute(s), "kiv_stmtExecute");
        uint64_t n = 0;
        benchCheck(kiv_stmtGetRowCount(s, &n), "kiv_stmtGetRowCount");
        return n;
    }
    // The row id (made as t's rows) through the INSERT s.
    void insertRow(KIV_STMT s, int32_t id) {
        args[0] = id;
        args[1] = gOf(id);
        args[2] = vOf(id);
        nameLen_ = KIV_PARAM_NTS;
        const std::string name = nameOf(id);
        std::memcpy(name_, name.c_str(), name.size() + 1);
        // v is NULL in every tenth row, as in t.
        vLen_ = vIsNull(id) ? KIV_PARAM_NULL : static_cast<int64_t>(sizeof args[2]);
        benchCheck(change(s) == 1 ? sOKAY : eSQL_SYSTEM, "one row inserted");
    }
    void insertD() { insertRow(insert_, ++nextD_); }
    // Prepares and executes sql on a statement of its own (a DDL statement
    // under autocommit commits at once).
    void exec(const char *sql) {
        KIV_STMT s = nullptr;
        benchCheck(kiv_sqlAllocStmt(h_, &s), "kiv_sqlAllocStmt");
        benchCheck(kiv_stmtPrepare(s, sql), sql);
        benchCheck(kiv_stmtExecute(s), sql);
        benchCheck(kiv_stmtFree(s), "kiv_stmtFree");
    }
    void startUpdate() { benchCheck(kiv_sqlStartUpdate(h_, nullptr, nullptr, nullptr), "kiv_sqlStartUpdate"); }
    void commit() { benchCheck(kiv_sqlEnd(h_), "kiv_sqlEnd"); }
    // The three sums of a kSumSql query.
    std::vector<int64_t> sums(const char *sql) {
        KIV_STMT s = prepare(sql);
        benchCheck(kiv_stmtExecute(s), "kiv_stmtExecute");
        KIV_VALUE *vals = nullptr;
        uint16_t num = 0;
        benchCheck(kiv_stmtFetch(s, &vals, &num), "kiv_stmtFetch");
        std::vector<int64_t> out;
        for (uint16_t c = 0; c < num; ++c) {
            int64_t n = 0;
            if (vals[c].status == vsOKAY) benchCheck(kiv_valueGetInt64(&vals[c], &n), "kiv_valueGetInt64");
            out.push_back(n);
        }
        benchCheck(kiv_stmtFree(s), "kiv_stmtFree");
        return out;
    }

    int32_t args[3] = {0, 0, 0};

  private:
    KIV_SQL h_ = nullptr;
    KIV_STMT insert_ = nullptr;
    int32_t nextD_ = 0;
    char name_[48] = "";
    int64_t nameLen_ = KIV_PARAM_NTS;
    int64_t vLen_ = 0;
};

#ifdef KIV_HAVE_SQLITE3
class ModSqlite : public kivbench::SqliteConn {
  public:
    explicit ModSqlite(const std::string &dir) {
        kivbench::sqlCheck(sqlite3_open((dir + "/mods.db").c_str(), &db_), db_, "open");
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
        for (const char *table : {"src", "m", "c", "d"})
            exec((std::string("CREATE TABLE ") + table + " (id INTEGER PRIMARY KEY, g INTEGER, v INTEGER, name TEXT)")
                     .c_str());
        insert_ = SqliteConn::prepare(kInsertSql);
        for (const char *table : {"src", "m"}) {
            sqlite3_stmt *ins =
                SqliteConn::prepare((std::string("INSERT INTO ") + table + " VALUES (?, ?, ?, ?)").c_str());
            exec("BEGIN");
            for (int32_t id = 1; id <= kModRows; ++id) insertRow(ins, id);
            exec("COMMIT");
            sqlite3_finalize(ins);
        }
    }
    ~ModSqlite() {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    ModSqlite(const ModSqlite &) = delete;
    ModSqlite &operator=(const ModSqlite &) = delete;

    sqlite3_stmt *prepare(const char *sql) { return SqliteConn::prepare(sql); }
    using SqliteConn::exec;
    // Binds args to st's markers and runs it; the rows it changed.
    uint64_t change(sqlite3_stmt *st) {
        for (int p = 0; p < sqlite3_bind_parameter_count(st); ++p) sqlite3_bind_int(st, p + 1, args[p]);
        step(st, "change");
        return static_cast<uint64_t>(sqlite3_changes(db_));
    }
    void insertRow(sqlite3_stmt *st, int32_t id) {
        const std::string name = nameOf(id);
        sqlite3_bind_int(st, 1, id);
        sqlite3_bind_int(st, 2, gOf(id));
        if (vIsNull(id))
            sqlite3_bind_null(st, 3);
        else
            sqlite3_bind_int(st, 3, vOf(id));
        sqlite3_bind_text(st, 4, name.c_str(), -1, SQLITE_TRANSIENT);
        step(st, "insert");
    }
    void insertD() { insertRow(insert_, ++nextD_); }
    void begin() { exec("BEGIN"); }
    void commit() { exec("COMMIT"); }
    std::vector<int64_t> sums(const char *sql) {
        sqlite3_stmt *st = SqliteConn::prepare(sql);
        kivbench::sqlCheck(sqlite3_step(st) == SQLITE_ROW ? SQLITE_OK : SQLITE_ERROR, db_, sql);
        std::vector<int64_t> out;
        for (int c = 0; c < sqlite3_column_count(st); ++c) out.push_back(sqlite3_column_int64(st, c));
        sqlite3_finalize(st);
        return out;
    }

    int32_t args[3] = {0, 0, 0};

  private:
    sqlite3_stmt *insert_ = nullptr;
    int32_t nextD_ = 0;
};
#endif

// Both systems with the modification tables, made by the first
// modification benchmark and kept.
struct Modified {
    ScratchDir dir;
    kivbench::CoreDb server{dir.path(), kivbench::kKvCatalog, ""};
    ModEngine engine{server.tfs()};
#ifdef KIV_HAVE_SQLITE3
    ModSqlite sqlite{dir.path()};
#endif
};

std::unique_ptr<Modified> &modified() {
    static std::unique_ptr<Modified> m;
    if (!m) m = std::make_unique<Modified>();
    return m;
}

// After an item both systems' tables hold the same rows (counts and sums).
void checkSameTables() {
#ifdef KIV_HAVE_SQLITE3
    Modified &w = *modified();
    for (const char *sql : kSumSql) benchCheck(w.engine.sums(sql) == w.sqlite.sums(sql) ? sOKAY : eSQL_SYSTEM, sql);
#endif
}

// Single rows, each INSERT committed durably on its own (autocommit).
void BM_InsertDurable(benchmark::State &state) {
    Modified &w = *modified();
    std::vector<Pass> p;
    p.push_back({"kiv", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kDurableInserts; ++i) w.engine.insertD();
                 }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kDurableInserts; ++i) w.sqlite.insertD();
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kDurableInserts, kRounds, "us/insert", 1e6);
    checkSameTables();
}

// kBatchRows single-row INSERTs in one transaction, committed durably.
void BM_InsertBatch(benchmark::State &state) {
    Modified &w = *modified();
    std::vector<Pass> p;
    p.push_back({"kiv", nullptr, [&](int) {
                     w.engine.startUpdate();
                     for (uint32_t i = 0; i < kBatchRows; ++i) w.engine.insertD();
                     w.engine.commit();
                 }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", nullptr, [&](int) {
                     w.sqlite.begin();
                     for (uint32_t i = 0; i < kBatchRows; ++i) w.sqlite.insertD();
                     w.sqlite.commit();
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kBatchRows, kRounds, "us/row", 1e6);
    checkSameTables();
}

// One statement run on a tenth of the rows a pass (its range by round),
// after prepare; every run must change kTenth rows. restore, when given,
// runs untimed before each pass with the previous pass's range, and once
// after the last.
struct TenthItem {
    const char *sql;
    bool byKey;
    const char *restore; // may be null
    const char *empty;   // may be null: run untimed before each pass
};

void runTenth(benchmark::State &state, const TenthItem &item) {
    Modified &w = *modified();
    KIV_STMT s = w.engine.prepare(item.sql);
    KIV_STMT restore = item.restore != nullptr ? w.engine.prepare(item.restore) : nullptr;
    KIV_STMT empty = item.empty != nullptr ? w.engine.prepare(item.empty) : nullptr;
    int last = -1; // the round whose range the engine's last pass changed
    auto engineBefore = [&](int) {
        if (restore != nullptr && last >= 0) {
            tenthArgs(item.byKey, last, w.engine.args);
            benchCheck(w.engine.change(restore) == static_cast<uint64_t>(kTenth) ? sOKAY : eSQL_SYSTEM, "restored");
        }
        if (empty != nullptr) (void)w.engine.change(empty); // whatever the last pass put there
    };
    std::vector<Pass> p;
    p.push_back({"kiv", engineBefore, [&](int r) {
                     tenthArgs(item.byKey, r, w.engine.args);
                     benchCheck(w.engine.change(s) == static_cast<uint64_t>(kTenth) ? sOKAY : eSQL_SYSTEM, item.sql);
                     last = r;
                 }});
#ifdef KIV_HAVE_SQLITE3
    sqlite3_stmt *st = w.sqlite.prepare(item.sql);
    sqlite3_stmt *sRestore = item.restore != nullptr ? w.sqlite.prepare(item.restore) : nullptr;
    sqlite3_stmt *sEmpty = item.empty != nullptr ? w.sqlite.prepare(item.empty) : nullptr;
    int sLast = -1;
    auto sqliteBefore = [&](int) {
        if (sRestore != nullptr && sLast >= 0) {
            tenthArgs(item.byKey, sLast, w.sqlite.args);
            benchCheck(w.sqlite.change(sRestore) == static_cast<uint64_t>(kTenth) ? sOKAY : eSQL_SYSTEM, "restored");
        }
        if (sEmpty != nullptr) (void)w.sqlite.change(sEmpty);
    };
    p.push_back({"sqlite", sqliteBefore, [&](int r) {
                     tenthArgs(item.byKey, r, w.sqlite.args);
                     benchCheck(w.sqlite.change(st) == static_cast<uint64_t>(kTenth) ? sOKAY : eSQL_SYSTEM, item.sql);
                     sLast = r;
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kTenth, kRounds, "us/row", 1e6);
    engineBefore(0);
    benchCheck(kiv_stmtFree(s), "kiv_stmtFree");
    if (restore != nullptr) benchCheck(kiv_stmtFree(restore), "kiv_stmtFree");
    if (empty != nullptr) benchCheck(kiv_stmtFree(empty), "kiv_stmtFree");
#ifdef KIV_HAVE_SQLITE3
    sqliteBefore(0);
    for (sqlite3_stmt *q : {st, sRestore, sEmpty}) sqlite3_finalize(q);
#endif
    checkSameTables();
    state.counters["rows/statement"] = kTenth;
}

// INSERT ... SELECT of a tenth of src into the emptied c.
void BM_InsertSelect(benchmark::State &state) { runTenth(state, {kInsertSelectSql, true, nullptr, kEmptyCSql}); }
// Argument: 0 the tenth by key, 1 by a scan.
void BM_UpdateTenth(benchmark::State &state) {
    const bool byKey = state.range(0) == 0;
    runTenth(state, {byKey ? kUpdateKeySql : kUpdateScanSql, byKey, nullptr, nullptr});
}
void BM_DeleteTenth(benchmark::State &state) {
    const bool byKey = state.range(0) == 0;
    runTenth(state, {byKey ? kDeleteKeySql : kDeleteScanSql, byKey, byKey ? kRestoreKeySql : kRestoreScanSql, nullptr});
}

// ---- DDL on the loaded database -------------------------------------------------------

// Catalog changes in the database of the changes, beside its loaded
// tables, each statement committed durably on its own (the engine under
// autocommit, SQLite outside a transaction): argument 0 creates kDdlTables
// tables of t's columns with a primary key (dropped again, untimed, before
// the next pass), 1 creates an index on g of m (kModRows rows; dropped,
// untimed, before the next pass). Both texts are the same for both
// systems and are prepared inside the timing on each side.
constexpr uint32_t kDdlTables = 10;
std::string ddlTableSql(uint32_t i) {
    return "CREATE TABLE x" + std::to_string(i) + " (id INT32 PRIMARY KEY, g INT32, v INT32, name VARCHAR(40))";
}
std::string ddlDropSql(uint32_t i) { return "DROP TABLE x" + std::to_string(i); }
const char *const kCreateIndexSql = "CREATE INDEX m_g ON m (g)";
// Dropped untimed; the engine names an index with its table.
const char *const kDropIndexSql = "DROP INDEX m.m_g";
const char *const kDropIndexSqliteSql = "DROP INDEX m_g";
const char *const kIndexedSql = "SELECT COUNT(*), SUM(id), SUM(v) FROM m WHERE g BETWEEN 10 AND 19";

void BM_Ddl(benchmark::State &state) {
    Modified &w = *modified();
    const bool tables = state.range(0) == 0;
    const uint32_t perPass = tables ? kDdlTables : 1;
    // What one pass made is taken away before the next and after the last.
    auto engineUndo = [&](int r) {
        if (r == 0) return;
        if (tables) {
            for (uint32_t i = 0; i < kDdlTables; ++i) w.engine.exec(ddlDropSql(i).c_str());
        } else {
            w.engine.exec(kDropIndexSql);
        }
    };
    std::vector<Pass> p;
    int engineRound = 0;
    p.push_back({"kiv", [&](int) { engineUndo(engineRound); },
                 [&](int) {
                     if (tables) {
                         for (uint32_t i = 0; i < kDdlTables; ++i) w.engine.exec(ddlTableSql(i).c_str());
                     } else {
                         w.engine.exec(kCreateIndexSql);
                     }
                     ++engineRound;
                 }});
#ifdef KIV_HAVE_SQLITE3
    int sqliteRound = 0;
    auto sqliteUndo = [&](int r) {
        if (r == 0) return;
        if (tables) {
            for (uint32_t i = 0; i < kDdlTables; ++i) w.sqlite.exec(ddlDropSql(i).c_str());
        } else {
            w.sqlite.exec(kDropIndexSqliteSql);
        }
    };
    p.push_back({"sqlite", [&](int) { sqliteUndo(sqliteRound); },
                 [&](int) {
                     if (tables) {
                         for (uint32_t i = 0; i < kDdlTables; ++i) w.sqlite.exec(ddlTableSql(i).c_str());
                     } else {
                         w.sqlite.exec(kCreateIndexSql);
                     }
                     ++sqliteRound;
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, perPass, kRounds, tables ? "us/table" : "us/index", 1e6);
    // The index answers the same rows as the table did without it.
    if (!tables) {
#ifdef KIV_HAVE_SQLITE3
        benchCheck(w.engine.sums(kIndexedSql) == w.sqlite.sums(kIndexedSql) ? sOKAY : eSQL_SYSTEM, kIndexedSql);
#endif
    }
    engineUndo(engineRound);
#ifdef KIV_HAVE_SQLITE3
    sqliteUndo(sqliteRound);
#endif
    checkSameTables();
}

} // namespace

BENCHMARK(BM_Point)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Range)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Filter)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Count)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Group)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Subquery)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Prepare)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Functions)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlobRead)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertDurable)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertBatch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertSelect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateTenth)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeleteTenth)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ddl)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(loaded().reset(); modified().reset())
