// import_export_bench.cpp - IMPORT and EXPORT of 10^6 rows as text through
// the public SQL interface, beside SQLite loading the same rows in one
// transaction and writing them as CSV, in one run.
//
// The rows: id 1..10^6, name "name-<id>" (quoted in the file), v a
// pseudo-random number; the text file "id,\"name\",v" a line, written once
// before the rounds. The engine imports it with IMPORT INTO ... FROM FILE
// (one statement, autocommitted) into an empty table of its own each
// round, and exports a loaded table with EXPORT INTO FILE ... FROM SELECT
// id, name, v FROM ...; the export must give back the file imported,
// byte for byte. SQLite reads the same file line by line (its C interface
// has no CSV reader), parses each line and inserts it with a prepared
// INSERT inside BEGIN ... COMMIT (WAL, synchronous=NORMAL), into a table
// created empty before each round; it exports by stepping SELECT id,
// name, v and writing each row as a CSV line (name quoted) with stdio.
// Both are warm; the rounds rotate which runs first.
//
// Measured (release build, load average 7 - 9 from other builds), kiv/sqlite
// of the medians, two runs: IMPORT 3.5 - 4.0 (kiv 3.0 - 4.2 s, SQLite 0.74
// - 1.2 s), EXPORT 2.6 - 2.7 (kiv 0.74 - 1.1 s, SQLite 0.31 - 0.43 s).
// Before the export wrote integers with to_chars and narrow columns without
// a value conversion, its stream a window at a time and its row memory
// recycled per row: IMPORT 4.3, EXPORT 7.5. About 60% of the import is the
// core's insert and commit of the rows.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "kivsql.h"
#include "kivvalue.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::Pass;

constexpr int kRounds = 3;
constexpr int32_t kRows = 1000000;
// Tables the engine imports into: one for the warm-up and one a round.
constexpr int kTables = kRounds + 1;

int32_t vOf(int32_t id) { return static_cast<int32_t>((static_cast<uint64_t>(id) * 2654435761u) % 1000003u); }

std::string ddl() {
    std::string s = "CREATE TABLE src (id INT32, name VARCHAR(20), v INT32);\n";
    for (int t = 0; t < kTables; ++t)
        s += "CREATE TABLE imp" + std::to_string(t) + " (id INT32, name VARCHAR(20), v INT32);\n";
    return s;
}

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeRows(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "w");
    benchCheck(f != nullptr ? sOKAY : eSYS_ERROR, "rows file");
    for (int32_t id = 1; id <= kRows; ++id) std::fprintf(f, "%d,\"name-%d\",%d\n", id, id, vOf(id));
    benchCheck(std::fclose(f) == 0 ? sOKAY : eSYS_ERROR, "rows file");
}

class Engine {
  public:
    explicit Engine(KIV_TFS tfs) {
        benchCheck(kiv_tfsAllocSql(tfs, &h_), "kiv_tfsAllocSql");
        benchCheck(kiv_sqlSetCatalog(h_, ddl().c_str()), "kiv_sqlSetCatalog");
        benchCheck(kiv_sqlConnect(h_, nullptr, "ie", KIV_OPEN_SHARED), "kiv_sqlConnect");
        benchCheck(kiv_sqlSetOption(h_, "autocommit", "1"), "autocommit");
    }
    ~Engine() { benchCheck(kiv_sqlFree(h_), "kiv_sqlFree"); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    uint64_t run(const std::string &sql) {
        KIV_STMT s = nullptr;
        benchCheck(kiv_sqlAllocStmt(h_, &s), "kiv_sqlAllocStmt");
        benchCheck(kiv_stmtPrepare(s, sql.c_str()), sql.c_str());
        benchCheck(kiv_stmtExecute(s), sql.c_str());
        uint64_t rows = 0;
        benchCheck(kiv_stmtGetRowCount(s, &rows), "kiv_stmtGetRowCount");
        benchCheck(kiv_stmtFree(s), "kiv_stmtFree");
        return rows;
    }

  private:
    KIV_SQL h_ = nullptr;
};

#ifdef KIV_HAVE_SQLITE3
class Sqlite : public kivbench::SqliteConn {
  public:
    explicit Sqlite(const std::string &dir) { openPeer(dir); }
    ~Sqlite() { sqlite3_close(db_); }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    void emptyTable() { exec("DROP TABLE IF EXISTS r; CREATE TABLE r (id INTEGER, name TEXT, v INTEGER)"); }

    // The file's lines parsed and inserted in one transaction.
    uint64_t load(const std::string &path) {
        FILE *f = std::fopen(path.c_str(), "r");
        benchCheck(f != nullptr ? sOKAY : eSYS_ERROR, "open rows");
        sqlite3_stmt *ins = prepare("INSERT INTO r VALUES (?, ?, ?)");
        exec("BEGIN");
        char line[256];
        uint64_t n = 0;
        while (std::fgets(line, sizeof line, f) != nullptr) {
            char *comma = std::strchr(line, ',');
            char *q1 = comma != nullptr ? std::strchr(comma, '"') : nullptr;
            char *q2 = q1 != nullptr ? std::strchr(q1 + 1, '"') : nullptr;
            benchCheck(q2 != nullptr && q2[1] == ',' ? sOKAY : eSQL_SYSTEM, "line");
            sqlite3_bind_int(ins, 1, std::atoi(line));
            sqlite3_bind_text(ins, 2, q1 + 1, static_cast<int>(q2 - q1 - 1), SQLITE_STATIC);
            sqlite3_bind_int(ins, 3, std::atoi(q2 + 2));
            step(ins, "insert");
            ++n;
        }
        exec("COMMIT");
        sqlite3_finalize(ins);
        std::fclose(f);
        return n;
    }

    uint64_t exportCsv(const std::string &path) {
        FILE *f = std::fopen(path.c_str(), "w");
        benchCheck(f != nullptr ? sOKAY : eSYS_ERROR, "open csv");
        sqlite3_stmt *st = prepare("SELECT id, name, v FROM r");
        uint64_t n = 0;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::fprintf(f, "%d,\"%s\",%d\n", sqlite3_column_int(st, 0),
                         reinterpret_cast<const char *>(sqlite3_column_text(st, 1)), sqlite3_column_int(st, 2));
            ++n;
        }
        kivbench::sqlCheck(rc, db_, "step");
        sqlite3_finalize(st);
        benchCheck(std::fclose(f) == 0 ? sOKAY : eSYS_ERROR, "close csv");
        return n;
    }
};
#endif

struct Loaded {
    ScratchDir dir;
    std::string rowsFile = dir.path() + "/rows.txt";
    kivbench::CoreDb server{dir.path(), kivbench::kKvCatalog, ""};
    Engine engine{server.tfs()};
#ifdef KIV_HAVE_SQLITE3
    Sqlite sqlite{dir.path()};
#endif
    Loaded() {
        writeRows(rowsFile);
        benchCheck(engine.run("IMPORT INTO src FROM FILE '" + rowsFile + "'") == kRows ? sOKAY : eSQL_SYSTEM,
                   "src rows");
#ifdef KIV_HAVE_SQLITE3
        sqlite.emptyTable();
        benchCheck(sqlite.load(rowsFile) == kRows ? sOKAY : eSQL_SYSTEM, "sqlite rows");
#endif
    }
};

std::unique_ptr<Loaded> &loaded() {
    static std::unique_ptr<Loaded> l;
    if (!l) l = std::make_unique<Loaded>();
    return l;
}

void BM_ImportText(benchmark::State &state) {
    Loaded &l = *loaded();
    int next = 0;
    std::vector<Pass> p;
    p.push_back({"kiv", nullptr, [&](int) {
                     benchCheck(next < kTables ? sOKAY : eSQL_SYSTEM, "tables left");
                     const std::string sql =
                         "IMPORT INTO imp" + std::to_string(next++) + " FROM FILE '" + l.rowsFile + "'";
                     benchCheck(l.engine.run(sql) == kRows ? sOKAY : eSQL_SYSTEM, "engine rows");
                 }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", [&](int) { l.sqlite.emptyTable(); },
                 [&](int) { benchCheck(l.sqlite.load(l.rowsFile) == kRows ? sOKAY : eSQL_SYSTEM, "sqlite rows"); }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, 1.0, kRounds, "s/import", 1.0);
}

void BM_ExportText(benchmark::State &state) {
    Loaded &l = *loaded();
    const std::string out = l.dir.path() + "/out.txt";
    const std::string csv = l.dir.path() + "/out.csv";
    std::vector<Pass> p;
    p.push_back({"kiv", nullptr, [&](int) {
                     const std::string sql = "EXPORT INTO FILE '" + out + "' FROM SELECT id, name, v FROM src";
                     benchCheck(l.engine.run(sql) == kRows ? sOKAY : eSQL_SYSTEM, "engine rows");
                 }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", nullptr,
                 [&](int) { benchCheck(l.sqlite.exportCsv(csv) == kRows ? sOKAY : eSQL_SYSTEM, "sqlite rows"); }});
#endif
    kivbench::warmUp(p);
    // The export gives back the file imported, and SQLite's CSV the same.
    const std::string in = readAll(l.rowsFile);
    benchCheck(readAll(out) == in ? sOKAY : eSQL_SYSTEM, "export equals the imported file");
#ifdef KIV_HAVE_SQLITE3
    benchCheck(readAll(csv) == in ? sOKAY : eSQL_SYSTEM, "sqlite csv equals the file");
#endif
    kivbench::rounds(state, p, 1.0, kRounds, "s/export", 1.0);
}

} // namespace

BENCHMARK(BM_ImportText)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportText)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(loaded().reset())
