// sql_remote_bench.cpp - what running SQL through the SQL request server
// costs against running it in process. A file server made as an
// application makes it (kiv_kivAllocTFS with a listener on a TCP port of
// 127.0.0.1) holds the database sqlb, whose table r has 1,000 rows
// (k INTEGER, v VARCHAR(20)).
//
// The same statements run two ways in alternating rounds:
//   remote    "ExecDirectEx" of the statement, then "Fetch" until the end,
//             as requests written with the transport's typed parameters
//             over TCP (with the heartbeat), read back value by value;
//   embedded  kiv_stmtExecuteDirectEx and kiv_stmtFetch on an SQL
//             connection of the same file server in this process.
// BM_OneRow runs SELECT k, v FROM r WHERE k = ? for 100 keys (one row
// each), BM_ThousandRows SELECT k, v FROM r (1,000 rows) 5 times. The
// counter "remote/embedded" is the median of the per-round time ratios
// (above 1: remote is slower), beside each way's time per statement.
//
// Release build, load average 7 (2026-12-16): BM_OneRow remote/embedded
// 4.59 (embedded 35.9 us a statement, remote 162.8 us); BM_ThousandRows
// 9.80 (embedded 5.34 ms, remote 52.2 ms). Every "Fetch" is one request
// and one reply, so a remote scan costs about one loopback round trip a
// row; that round trip, not the server's work, is the remote side's cost.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "kivsql.h"
#include "kivtfs.h"
#include "loopback.h"
#include "transport/conn/transport.h"

namespace {

using kivbench::Pass;

constexpr int kRows = 1000;
constexpr int kRounds = 15;
constexpr int kPointQueries = 100;
constexpr int kScans = 5;

// The value bytes of one result value, read and dropped (the client reads
// what it would use).
void readValue(TX_CONN c) {
    int16_t null = 0;
    benchCheck(tl_getParamInt16(c, &null), "null flag");
    if (null != 0) return;
    uint32_t type = 0;
    benchCheck(tl_getParamUInt32(c, &type), "type");
    if (type == KIV_INT32) {
        int32_t v = 0;
        benchCheck(tl_getParamInt32(c, &v), "int32");
        return;
    }
    benchCheck(type == KIV_CHAR || type == KIV_VARCHAR ? sOKAY : eSYS_ERROR, "value type");
    char text[64];
    benchCheck(tl_getParamStringWithLength(c, text, sizeof text), "text");
}

void readValues(TX_CONN c) {
    uint16_t n = 0;
    benchCheck(tl_getParamUInt16(c, &n), "value count");
    for (uint16_t i = 0; i < n; ++i) readValue(c);
}

class Remote {
  public:
    explicit Remote(uint16_t port) {
        TX_CONN_INFO info{};
        info.connType = TX_TCP_INT;
        info.info.tcp.hostname = "127.0.0.1";
        info.info.tcp.port = port;
        info.info.tcp.heartbeat = 30;
        TX_CONN_CTX ctx{};
        ctx.num = 1;
        ctx.info = &info;
        benchCheck(tl_connect(&ctx, &c_), "tl_connect");
        benchCheck(request("AllocConnect"), "AllocConnect");
        benchCheck(tl_getParamUInt64(c_, &conn_), "conn");
        benchCheck(tl_putParamFcnID(c_, "SQL Connect\r\n"), "put");
        benchCheck(tl_putParamUInt64(c_, conn_), "put");
        benchCheck(tl_putParamStringWithLength(c_, "sqlb"), "put");
        benchCheck(tl_putParamInt32(c_, KIV_OPEN_SHARED), "put");
        benchCheck(tl_sendAndReceive(c_), "Connect");
        benchCheck(tl_putParamFcnID(c_, "SQL AllocStmt\r\n"), "put");
        benchCheck(tl_putParamUInt64(c_, conn_), "put");
        benchCheck(tl_sendAndReceive(c_), "AllocStmt");
        benchCheck(tl_getParamUInt64(c_, &stmt_), "stmt");
    }
    ~Remote() { tl_discon(c_); }
    Remote(const Remote &) = delete;
    Remote &operator=(const Remote &) = delete;

    // The statement through "ExecDirectEx" and its rows through "Fetch";
    // the rows read.
    int run(const char *sql) {
        benchCheck(tl_putParamFcnID(c_, "SQL ExecDirectEx\r\n"), "put");
        benchCheck(tl_putParamUInt64(c_, stmt_), "put");
        benchCheck(tl_putParamInt16(c_, 0), "put");
        benchCheck(tl_putParamStringWithLength(c_, sql), "put");
        benchCheck(tl_putParamUInt16(c_, 0), "put"); // no parameter block
        benchCheck(tl_sendAndReceive(c_), "ExecDirectEx");
        uint32_t stype = 0;
        uint16_t nopars = 0, nocols = 0;
        benchCheck(tl_getParamUInt32(c_, &stype), "stype");
        benchCheck(tl_getParamUInt16(c_, &nopars), "nopars");
        benchCheck(tl_getParamUInt16(c_, &nocols), "nocols");
        readValues(c_);
        int rows = 0;
        for (;;) {
            benchCheck(tl_putParamFcnID(c_, "SQL Fetch\r\n"), "put");
            benchCheck(tl_putParamUInt64(c_, stmt_), "put");
            const KIV_RETCODE rc = tl_sendAndReceive(c_);
            if (rc == sNODATA) return rows;
            benchCheck(rc, "Fetch");
            readValues(c_);
            ++rows;
        }
    }

  private:
    KIV_RETCODE request(const char *op) {
        KIV_TRY(tl_putParamFcnID(c_, (std::string("SQL ") + op + "\r\n").c_str()));
        return tl_sendAndReceive(c_);
    }
    TX_CONN c_ = nullptr;
    uint64_t conn_ = 0;
    uint64_t stmt_ = 0;
};

class Embedded {
  public:
    explicit Embedded(KIV_TFS tfs) {
        benchCheck(kiv_tfsAllocSql(tfs, &h_), "kiv_tfsAllocSql");
        benchCheck(kiv_sqlConnect(h_, nullptr, "sqlb", KIV_OPEN_SHARED), "kiv_sqlConnect");
        benchCheck(kiv_sqlAllocStmt(h_, &s_), "kiv_sqlAllocStmt");
    }
    ~Embedded() { (void)kiv_sqlFree(h_); } // the program ends next
    Embedded(const Embedded &) = delete;
    Embedded &operator=(const Embedded &) = delete;

    int run(const char *sql) {
        STMT_TYPE stype = sqlNOSTMT;
        uint16_t nopars = 0, nocols = 0;
        KIV_GENKEY_T gk{};
        benchCheck(kiv_stmtExecuteDirectEx(s_, sql, &stype, &nopars, &nocols, &gk), "execute");
        int rows = 0;
        for (;;) {
            KIV_VALUE *vals = nullptr;
            uint16_t n = 0;
            const KIV_RETCODE rc = kiv_stmtFetch(s_, &vals, &n);
            if (rc == sNODATA) return rows;
            benchCheck(rc, "fetch");
            benchCheck(n == 2 ? sOKAY : eSYS_ERROR, "columns");
            ++rows;
        }
    }

  private:
    KIV_SQL h_ = nullptr;
    KIV_STMT s_ = nullptr;
};

// The server with its database, made once for the program.
class Served {
  public:
    Served() : port_(freePort()) {
        const std::string options =
            "docroot='" + dir_.path() + "';listen=yes;sharedmem=no;name=" + std::to_string(port_);
        benchCheck(kiv_kivAllocTFS(options.c_str(), &tfs_), "kiv_kivAllocTFS");
        KIV_SQL h = nullptr;
        benchCheck(kiv_tfsAllocSql(tfs_, &h), "kiv_tfsAllocSql");
        benchCheck(kiv_sqlSetOption(h, "autocommit", "true"), "autocommit");
        benchCheck(kiv_sqlConnect(h, nullptr, nullptr, KIV_OPEN_SHARED), "connect");
        KIV_STMT s = nullptr;
        benchCheck(kiv_sqlAllocStmt(h, &s), "alloc");
        benchCheck(kiv_stmtExecuteDirect(s, "CREATE DATABASE sqlb"), "create database");
        benchCheck(kiv_stmtExecuteDirect(s, "CREATE TABLE r (k INTEGER PRIMARY KEY, v VARCHAR(20))"), "create table");
        benchCheck(kiv_sqlSetOption(h, "autocommit", "false"), "autocommit");
        for (int k = 1; k <= kRows; ++k) {
            const std::string sql = "INSERT INTO r VALUES (" + std::to_string(k) + ", 'row " + std::to_string(k) + "')";
            benchCheck(kiv_stmtExecuteDirect(s, sql.c_str()), "insert");
        }
        benchCheck(kiv_sqlEnd(h), "commit");
        benchCheck(kiv_sqlFree(h), "free");
        remote_ = std::make_unique<Remote>(port_);
        embedded_ = std::make_unique<Embedded>(tfs_);
    }
    ~Served() {
        remote_.reset();
        embedded_.reset();
        (void)kiv_tfsFree(tfs_); // the program ends next
    }
    Remote &remote() { return *remote_; }
    Embedded &embedded() { return *embedded_; }

  private:
    ScratchDir dir_;
    uint16_t port_;
    KIV_TFS tfs_ = nullptr;
    std::unique_ptr<Remote> remote_;
    std::unique_ptr<Embedded> embedded_;
};

Served *served = nullptr;
Served &server() {
    if (served == nullptr) served = new Served();
    return *served;
}

std::vector<std::string> pointQueries() {
    std::vector<std::string> q;
    for (uint64_t k : kivbench::pointSample(kPointQueries, 7, kRows))
        q.push_back("SELECT k, v FROM r WHERE k = " + std::to_string(k));
    return q;
}

void BM_OneRow(benchmark::State &state) {
    Served &s = server();
    const std::vector<std::string> queries = pointQueries();
    auto pass = [&queries](auto &way) {
        return [&queries, &way](int) {
            for (const std::string &q : queries) benchCheck(way.run(q.c_str()) == 1 ? sOKAY : eSYS_ERROR, "one row");
        };
    };
    const std::vector<Pass> passes{{"remote", nullptr, pass(s.remote())}, {"embedded", nullptr, pass(s.embedded())}};
    kivbench::warmUp(passes);
    kivbench::rounds(state, passes, kPointQueries, kRounds, "us/stmt", 1e6);
}
BENCHMARK(BM_OneRow)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ThousandRows(benchmark::State &state) {
    Served &s = server();
    auto pass = [](auto &way) {
        return [&way](int) {
            for (int i = 0; i < kScans; ++i)
                benchCheck(way.run("SELECT k, v FROM r") == kRows ? sOKAY : eSYS_ERROR, "1,000 rows");
        };
    };
    const std::vector<Pass> passes{{"remote", nullptr, pass(s.remote())}, {"embedded", nullptr, pass(s.embedded())}};
    kivbench::warmUp(passes);
    kivbench::rounds(state, passes, kScans, kRounds, "us/stmt", 1e6);
}
BENCHMARK(BM_ThousandRows)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

KIV_BENCH_MAIN_THEN(delete served)
