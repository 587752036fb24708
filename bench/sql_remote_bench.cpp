// sql_remote_bench.cpp - what running SQL through the SQL request server
// costs: against moving the same bytes over the same transport, against
// running the statements in process, and from eight clients at once
// against one. A file server made as an application makes it
// (kiv_kivAllocTFS with a listener on a TCP port of 127.0.0.1) holds the
// database sqlb: table r has 1,000 rows (k INTEGER, v VARCHAR(20)); the
// tables t1, t2 and t3 hold the read statements of the SQL mix at a
// smaller scale (kMixRows rows in t1 and t2, 1,000 in t3).
//
// A remote client speaks the request server's protocol as a driver would:
// each statement prepared once ("PrepareEx"), then per execution
// "ExecuteEx" with its parameter block and "FetchScroll" (Next, rowsets of
// kRowset rows) until a rowset comes back short or the end is answered.
// Requests are written with the transport's typed parameters over TCP
// (with the heartbeat) and the replies read back value by value.
//
// BM_OneRow runs SELECT k, v FROM r WHERE k = ? for 100 keys (one row
// each: two round trips), BM_ThousandRows SELECT k, v FROM r (1,000 rows:
// eleven round trips) 5 times, three ways in alternating rounds:
//   remote    the statements through the request server;
//   echo      the same exchange through a bare transport echo: a thread
//             that accepts on the same transport (TCP, heartbeat, framing)
//             and, for each request of the recorded exchange in turn, reads
//             exactly its bytes and writes back as many bytes as the
//             server's reply, without any SQL work; the client writes the
//             recorded request bytes and reads the reply's bytes;
//   embedded  the same prepared statement executed and fetched through
//             kiv_stmtExecute and kiv_stmtFetchScroll on an SQL connection
//             of the same file server in this process.
// The counters "remote/echo" and "remote/embedded" are the medians of the
// per-round time ratios (above 1: remote is slower).
//
// BM_EightClients runs the mix's reads (point by key, a range by the index
// on a, joins of two and three tables driven by that range, and a scan of
// t3 with a filter) from one client and from eight clients at once, each
// on its own TCP connection and SQL connection, in alternating rounds.
// "throughput 8/1" is the median per round of eight clients' statements a
// second over one client's (8 would be perfect scaling; it cannot exceed
// the cores the server and the clients share).
//
// Release build, load average 26 - 38 from other builds (2026-12-16), runs
// on both sides of the two server changes of that day (no difference shows
// through the noise): BM_OneRow (2 trips, 130 bytes a statement)
// remote/echo 1.75 - 2.07, remote/embedded 2.7 - 3.0 (echo 38 - 57 us a
// statement, embedded 24 - 39, remote 69 - 111): the remote statement costs
// about the echo plus the statement's own execution in process, and that
// execution alone exceeds half the echo. BM_ThousandRows (12 trips, 34 KB a
// statement) remote/echo 9.0 - 16.5, remote/embedded 1.12 - 1.47 (echo 0.23 -
// 0.49 ms, embedded 1.8 - 5.5 ms): the engine's fetch of 1,000 rows, not the
// request server, is what the wire's cost is measured against.
// BM_EightClients throughput 8/1 0.80 - 3.62 over fifteen runs, the
// one-client rate itself varying 4x: on a machine this loaded the figure
// says little. Where the server's threads wait (perf sched_switch, eight
// clients): about one sleep on a contended mutex for every two socket
// waits, split between the database object's lock held around every item
// read (dbo_read_items, the pread included) and the process-wide
// large-block lock. Mutex takes a statement call (an execution or a rowset
// fetch) of BM_OneRow (perf probe on pthread_mutex_lock): the file server's
// table-lock map 5, the large-block lock 3.5 for allocations and, for
// frees, 1 where it was 5 before a tag's chunks were freed in batches, the
// tag-record list 4, the database object's lock 1.3 (a point statement
// still reads index nodes through the file server).
//
// Later the same day (load average 15 - 20): every statement had read its
// table again through the file server, because a database opened anew
// (here: after the loading connection closed) answered every drawer's stamp
// with 1, which proves nothing, so each read transaction dropped the
// drawers it locked. With the stamp of the last commit at the open, and the
// row and rowset tags recycled instead of freed: BM_OneRow remote/echo 1.28
// - 1.58 (embedded 7.9 - 17 us a statement); BM_ThousandRows remote/echo
// 3.5 - 8.1, remote/embedded 1.7 - 3.6 (embedded 0.40 - 0.90 ms, echo 0.23
// - 0.37 ms): the fetch of 1,000 rows in process alone is still about twice
// the echo. BM_EightClients throughput 8/1 1.6 - 3.0 (one client 1.2 -
// 2.0k statements a second, eight 2.6 - 4.4k). Where eight clients' server
// threads wait (perf sched_switch, futex waits by caller): the large-block
// lock about two thirds (allocations of cursors and their tags, values of
// rows, the frees of tags at the close of an execution and of a cursor),
// the database object's lock around item reads (rows and index nodes) one
// fifth.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "kivsql.h"
#include "kivtfs.h"
#include "loopback.h"
#include "transport/conn/conn_internal.h"
#include "transport/conn/transport.h"

namespace {

using kivbench::Pass;

constexpr int kRows = 1000;
constexpr int kRounds = 15;
constexpr int kPointQueries = 100;
constexpr int kScans = 5;
constexpr uint32_t kRowset = 100;
constexpr int kMixRows = 10000;
constexpr int kMixRounds = 7;
constexpr int kClients = 8;

void check(bool ok, const char *what) { benchCheck(ok ? sOKAY : eSYS_ERROR, what); }

// ---- the remote client ------------------------------------------------------------

// One request and its reply as they crossed the wire: the request's bytes
// and the reply's length (its result included).
struct Trip {
    std::string request;
    uint32_t reply = 0;
};

// A TCP connection to the request server that counts the reply bytes it
// reads and can record the exchange.
class Wire {
  public:
    explicit Wire(uint16_t port) {
        TX_CONN_INFO info{};
        info.connType = TX_TCP_INT;
        info.info.tcp.hostname = "127.0.0.1";
        info.info.tcp.port = port;
        info.info.tcp.heartbeat = 30;
        TX_CONN_CTX ctx{};
        ctx.num = 1;
        ctx.info = &info;
        benchCheck(tl_connect(&ctx, &c_), "tl_connect");
    }
    ~Wire() { tl_discon(c_); }
    Wire(const Wire &) = delete;
    Wire &operator=(const Wire &) = delete;

    TX_CONN conn() const { return c_; }
    void op(const char *name) { benchCheck(tl_putParamFcnID(c_, name), "put"); }
    void u16(uint16_t v) { benchCheck(tl_putParamUInt16(c_, v), "put"); }
    void i16(int16_t v) { benchCheck(tl_putParamInt16(c_, v), "put"); }
    void u32(uint32_t v) { benchCheck(tl_putParamUInt32(c_, v), "put"); }
    void i32(int32_t v) { benchCheck(tl_putParamInt32(c_, v), "put"); }
    void u64(uint64_t v) { benchCheck(tl_putParamUInt64(c_, v), "put"); }
    void str(const char *s) { benchCheck(tl_putParamStringWithLength(c_, s), "put"); }

    // Sends the request; the server's result. While recording, the
    // request's bytes are kept (the reply's length is added by close()).
    KIV_RETCODE send() {
        closeTrip();
        if (recording_ != nullptr) {
            const PSP_OUTPUTBUFF ob = c_->outBuff;
            recording_->push_back(Trip{std::string(reinterpret_cast<const char *>(ob->buf), ob->pos), 4});
        }
        replyOpen_ = true;
        return tl_sendAndReceive(c_);
    }
    void get(int16_t *v) { take(tl_getParamInt16(c_, v), 2); }
    void get(uint16_t *v) { take(tl_getParamUInt16(c_, v), 2); }
    void get(uint32_t *v) { take(tl_getParamUInt32(c_, v), 4); }
    void get(int32_t *v) { take(tl_getParamInt32(c_, v), 4); }
    void get(int64_t *v) { take(tl_getParamInt64(c_, v), 8); }
    void get(uint64_t *v) { take(tl_getParamUInt64(c_, v), 8); }
    void get(char *text, size_t size) {
        take(tl_getParamStringWithLength(c_, text, static_cast<uint32_t>(size)),
             4 + static_cast<uint32_t>(std::strlen(text)));
    }

    // Records the trips of what follows into trips, until stopRecording.
    void record(std::vector<Trip> *trips) { recording_ = trips; }
    void stopRecording() {
        closeTrip();
        recording_ = nullptr;
    }

  private:
    void take(KIV_RETCODE rc, uint32_t bytes) {
        benchCheck(rc, "get");
        if (recording_ != nullptr) recording_->back().reply += bytes;
    }
    // The reply read whole: nothing of it may be left unread, or the echo
    // would move fewer bytes than the server sent.
    void closeTrip() {
        if (!replyOpen_) return;
        replyOpen_ = false;
        if (recording_ != nullptr) check(c_->inBuff->pos == c_->inBuff->len, "reply read whole");
    }

    TX_CONN c_ = nullptr;
    std::vector<Trip> *recording_ = nullptr;
    bool replyOpen_ = false;
};

// What a statement's rows came to: how many, and a sum of their integers
// and text lengths, so that every way can be checked to read the same.
struct Rows {
    uint64_t count = 0;
    int64_t sum = 0;
    bool operator==(const Rows &) const = default;
};

void readValue(Wire &w, Rows *rows) {
    int16_t null = 0;
    w.get(&null);
    if (null != 0) return;
    uint32_t type = 0;
    w.get(&type);
    if (type == KIV_INT32) {
        int32_t v = 0;
        w.get(&v);
        rows->sum += v;
    } else if (type == KIV_INT64) {
        int64_t v = 0;
        w.get(&v);
        rows->sum += v;
    } else {
        check(type == KIV_CHAR || type == KIV_VARCHAR, "value type");
        char text[64];
        w.get(text, sizeof text);
        rows->sum += static_cast<int64_t>(std::strlen(text));
    }
}

void readValues(Wire &w, Rows *rows) {
    uint16_t n = 0;
    w.get(&n);
    for (uint16_t i = 0; i < n; ++i) readValue(w, rows);
}

// An SQL connection of the request server on its own TCP connection, with
// prepared statements.
class Remote {
  public:
    explicit Remote(uint16_t port) : w_(port) {
        w_.op("SQL AllocConnect\r\n");
        benchCheck(w_.send(), "AllocConnect");
        w_.get(&conn_);
        w_.op("SQL Connect\r\n");
        w_.u64(conn_);
        w_.str("sqlb");
        w_.i32(KIV_OPEN_SHARED);
        benchCheck(w_.send(), "Connect");
    }
    Remote(const Remote &) = delete;
    Remote &operator=(const Remote &) = delete;

    // A new statement prepared from sql; its number for run().
    size_t prepare(const char *sql) {
        w_.op("SQL AllocStmt\r\n");
        w_.u64(conn_);
        benchCheck(w_.send(), "AllocStmt");
        uint64_t stmt = 0;
        w_.get(&stmt);
        w_.op("SQL PrepareEx\r\n");
        w_.u64(stmt);
        w_.str(sql);
        w_.u32(0);
        w_.u16(0); // no file name
        benchCheck(w_.send(), "PrepareEx");
        uint32_t stype = 0;
        uint16_t nopars = 0, nocols = 0;
        w_.get(&stype);
        w_.get(&nopars);
        w_.get(&nocols);
        stmts_.push_back(stmt);
        return stmts_.size() - 1;
    }

    // Executes statement i with its INTEGER markers set to args and reads
    // every row, in rowsets.
    Rows run(size_t i, std::initializer_list<int32_t> args) {
        const uint64_t stmt = stmts_[i];
        w_.op("SQL ExecuteEx\r\n");
        w_.u64(stmt);
        w_.i16(0); // no generated keys
        w_.u16(static_cast<uint16_t>(args.size()));
        uint16_t parno = 1;
        for (const int32_t a : args) {
            w_.u16(parno++);
            w_.u32(parINPUT);
            w_.i16(0);
            w_.u32(KIV_INT32);
            w_.i32(a);
        }
        benchCheck(w_.send(), "ExecuteEx");
        uint16_t nocols = 0;
        w_.get(&nocols);
        Rows outputs; // none for a query
        readValues(w_, &outputs);
        Rows rows;
        for (;;) {
            w_.op("SQL FetchScroll\r\n");
            w_.u64(stmt);
            w_.i16(static_cast<int16_t>(fetchTypeNext));
            w_.i32(0);
            w_.u32(kRowset);
            w_.u16(0); // no length limits
            const KIV_RETCODE rc = w_.send();
            if (rc == sNODATA) return rows;
            benchCheck(rc, "FetchScroll");
            uint32_t count = 0;
            w_.get(&count);
            for (uint32_t r = 0; r < count; ++r) {
                int16_t status = 0;
                uint64_t rowId = 0;
                w_.get(&status);
                w_.get(&rowId);
                readValues(w_, &rows);
            }
            rows.count += count;
            if (count < kRowset) return rows;
        }
    }
    Wire &wire() { return w_; }

  private:
    Wire w_;
    uint64_t conn_ = 0;
    std::vector<uint64_t> stmts_;
};

// ---- the bare echo ----------------------------------------------------------------

// A thread on the same transport that answers the recorded trips in turn,
// round and round: it reads exactly a request's bytes and writes back as
// many bytes as the server's reply (a result of 0 first). The client
// writes the recorded requests and reads the replies.
class Echo {
  public:
    explicit Echo(std::vector<Trip> trips) : trips_(std::move(trips)), port_(freePort()) {
        TX_CONN_INFO info{};
        info.connType = TX_TCP_INT;
        info.info.tcp.port = port_;
        benchCheck(tl_listen(&info, &list_), "tl_listen");
        uint32_t most = 0;
        for (const Trip &t : trips_) most = std::max({most, t.reply, static_cast<uint32_t>(t.request.size())});
        server_ = std::thread([this, most] {
            TX_CONN s = nullptr;
            KIV_RETCODE rc;
            while ((rc = tl_accept(list_, &s)) == sTIMEOUT) {
            }
            benchCheck(rc, "tl_accept");
            std::vector<char> in(most), out(most, 'r');
            std::fill_n(out.begin(), 4, '\0');
            for (size_t i = 0;; i = (i + 1) % trips_.size()) {
                const Trip &t = trips_[i];
                const auto request = static_cast<uint32_t>(t.request.size());
                if (tl_beginMessage(s) != sOKAY || tl_getParamBytes(s, in.data(), request) != sOKAY ||
                    tl_putParamBytes(s, out.data(), t.reply) != sOKAY || tl_send(s) != sOKAY)
                    break;
            }
            tl_discon(s);
        });
        TX_CONN_INFO to{};
        to.connType = TX_TCP_INT;
        to.info.tcp.hostname = "127.0.0.1";
        to.info.tcp.port = port_;
        to.info.tcp.heartbeat = 30;
        TX_CONN_CTX ctx{};
        ctx.num = 1;
        ctx.info = &to;
        benchCheck(tl_connect(&ctx, &client_), "tl_connect");
        reply_.resize(most);
    }
    ~Echo() {
        tl_discon(client_);
        server_.join();
        tl_stoplisten(list_);
        tl_freelisten(list_);
        PSP_FREE_MEM(list_, PSP_TAG_GLOBAL);
    }
    Echo(const Echo &) = delete;
    Echo &operator=(const Echo &) = delete;

    // Every trip once, in order.
    void exchange() {
        for (const Trip &t : trips_) {
            benchCheck(tl_putParamBytes(client_, t.request.data(), static_cast<uint32_t>(t.request.size())), "put");
            benchCheck(tl_sendAndReceive(client_), "echo");
            benchCheck(tl_getParamBytes(client_, reply_.data(), t.reply - 4), "get");
        }
    }

  private:
    std::vector<Trip> trips_;
    uint16_t port_;
    TX_LIST list_ = nullptr;
    std::thread server_;
    TX_CONN client_ = nullptr;
    std::vector<char> reply_;
};

// ---- in process ---------------------------------------------------------------------

class Embedded {
  public:
    explicit Embedded(KIV_TFS tfs) {
        benchCheck(kiv_tfsAllocSql(tfs, &h_), "kiv_tfsAllocSql");
        benchCheck(kiv_sqlConnect(h_, nullptr, "sqlb", KIV_OPEN_SHARED), "kiv_sqlConnect");
    }
    ~Embedded() { (void)kiv_sqlFree(h_); } // the program ends next
    Embedded(const Embedded &) = delete;
    Embedded &operator=(const Embedded &) = delete;

    // A statement prepared from sql with its one INTEGER marker (if any)
    // bound to arg_; its number for run().
    size_t prepare(const char *sql) {
        KIV_STMT s = nullptr;
        benchCheck(kiv_sqlAllocStmt(h_, &s), "kiv_sqlAllocStmt");
        STMT_TYPE stype = sqlNOSTMT;
        uint16_t nopars = 0, nocols = 0;
        benchCheck(kiv_stmtPrepareEx(s, sql, 0, nullptr, &stype, &nopars, &nocols), "prepare");
        if (nopars == 1) benchCheck(kiv_stmtBindParameter(s, 1, parINPUT, KIV_INT32, &arg_, 0, nullptr), "bind");
        stmts_.push_back(s);
        return stmts_.size() - 1;
    }

    Rows run(size_t i, int32_t arg) {
        KIV_STMT s = stmts_[i];
        arg_ = arg;
        benchCheck(kiv_stmtExecute(s), "execute");
        Rows rows;
        for (;;) {
            ZSQL_ROW *set = nullptr;
            uint32_t count = 0;
            const KIV_RETCODE rc = kiv_stmtFetchScroll(s, fetchTypeNext, 0, kRowset, nullptr, &set, &count);
            if (rc == sNODATA) return rows;
            benchCheck(rc, "kiv_stmtFetchScroll");
            for (uint32_t r = 0; r < count; ++r) {
                for (uint16_t c = 0; c < set[r].usValCount; ++c) {
                    const KIV_VALUE &v = set[r].pVals[c];
                    if (v.status == vsNULL) continue;
                    if (v.type == KIV_INT32)
                        rows.sum += v.vt.i32v;
                    else
                        rows.sum += static_cast<int64_t>(std::strlen(static_cast<const char *>(v.vt.pv)));
                }
            }
            rows.count += count;
            if (count < kRowset) return rows;
        }
    }

  private:
    KIV_SQL h_ = nullptr;
    std::vector<KIV_STMT> stmts_;
    int32_t arg_ = 0;
};

// ---- the server ---------------------------------------------------------------------

// Executes sql on s; with params, prepared once and run for each row of
// them in one transaction.
void loadRows(KIV_SQL h, KIV_STMT s, const char *sql, int rows, int cols, int32_t (*value)(int row, int col)) {
    STMT_TYPE stype = sqlNOSTMT;
    uint16_t nopars = 0, nocols = 0;
    benchCheck(kiv_stmtPrepareEx(s, sql, 0, nullptr, &stype, &nopars, &nocols), "prepare insert");
    check(nopars == cols, "insert markers");
    std::vector<int32_t> args(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c)
        benchCheck(
            kiv_stmtBindParameter(s, static_cast<uint16_t>(c + 1), parINPUT, KIV_INT32, &args[size_t(c)], 0, nullptr),
            "bind");
    for (int r = 1; r <= rows; ++r) {
        for (int c = 0; c < cols; ++c) args[size_t(c)] = value(r, c);
        benchCheck(kiv_stmtExecute(s), "insert");
    }
    benchCheck(kiv_sqlEnd(h), "commit");
}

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
        for (const char *ddl :
             {"CREATE DATABASE sqlb", "CREATE TABLE r (k INTEGER PRIMARY KEY, v VARCHAR(20))",
              "CREATE TABLE t1 (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c VARCHAR(40))",
              "CREATE INDEX t1_a ON t1 (a)", "CREATE TABLE t2 (id INTEGER PRIMARY KEY, t1id INTEGER, w INTEGER)",
              "CREATE INDEX t2_t1 ON t2 (t1id)", "CREATE TABLE t3 (id INTEGER PRIMARY KEY, name VARCHAR(20))"})
            benchCheck(kiv_stmtExecuteDirect(s, ddl), ddl);
        benchCheck(kiv_sqlSetOption(h, "autocommit", "false"), "autocommit");
        for (int k = 1; k <= kRows; ++k) {
            const std::string sql = "INSERT INTO r VALUES (" + std::to_string(k) + ", 'row " + std::to_string(k) + "')";
            benchCheck(kiv_stmtExecuteDirect(s, sql.c_str()), "insert");
        }
        benchCheck(kiv_sqlEnd(h), "commit");
        // t1: a = id * 7919 mod N (every value once), b = id mod 1000;
        // t2.t1id = id * 13 mod N + 1 (every row of t1 once); t3's ids are
        // t1.b's values.
        loadRows(h, s, "INSERT INTO t1 VALUES (?, ?, ?, 'text')", kMixRows, 3, [](int r, int c) {
            return c == 0 ? r : c == 1 ? static_cast<int32_t>(int64_t{r} * 7919 % kMixRows) : r % 1000;
        });
        loadRows(h, s, "INSERT INTO t2 VALUES (?, ?, ?)", kMixRows, 3, [](int r, int c) {
            return c == 0 ? r : c == 1 ? static_cast<int32_t>(int64_t{r} * 13 % kMixRows + 1) : r % 10;
        });
        loadRows(h, s, "INSERT INTO t3 VALUES (?, 'name')", 1000, 1, [](int r, int) { return r - 1; });
        benchCheck(kiv_sqlFree(h), "free");
        embedded_ = std::make_unique<Embedded>(tfs_);
    }
    ~Served() {
        embedded_.reset();
        (void)kiv_tfsFree(tfs_); // the program ends next
    }
    uint16_t port() const { return port_; }
    Embedded &embedded() { return *embedded_; }

  private:
    ScratchDir dir_;
    uint16_t port_;
    KIV_TFS tfs_ = nullptr;
    std::unique_ptr<Embedded> embedded_;
};

Served *served = nullptr;
Served &server() {
    if (served == nullptr) served = new Served();
    return *served;
}

// ---- remote against the echo and in process -----------------------------------------

// One statement with a marker run for each key (none: keys holds one
// ignored value), three ways. Every way must read the same rows.
void threeWays(benchmark::State &state, const char *sql, const std::vector<int32_t> &keys, uint64_t rowsEach) {
    Served &s = server();
    Remote remote(s.port());
    const bool marker = std::strchr(sql, '?') != nullptr;
    const size_t rs = remote.prepare(sql);
    const size_t es = s.embedded().prepare(sql);
    auto remoteRun = [&](int32_t k) { return marker ? remote.run(rs, {k}) : remote.run(rs, {}); };
    Rows expect;
    for (const int32_t k : keys) {
        const Rows r = s.embedded().run(es, k);
        check(r.count == rowsEach, "rows of each execution");
        expect.count += r.count;
        expect.sum += r.sum;
    }
    auto sum = [&](auto &&one) {
        Rows all;
        for (const int32_t k : keys) {
            const Rows r = one(k);
            all.count += r.count;
            all.sum += r.sum;
        }
        check(all == expect, "the same rows every way");
    };
    // The exchange of one pass, recorded for the echo.
    std::vector<Trip> trips;
    remote.wire().record(&trips);
    sum(remoteRun);
    remote.wire().stopRecording();
    double bytes = 0;
    for (const Trip &t : trips) bytes += static_cast<double>(t.request.size() + t.reply);
    state.counters["trips/stmt"] = static_cast<double>(trips.size()) / static_cast<double>(keys.size());
    state.counters["bytes/stmt"] = bytes / static_cast<double>(keys.size());
    Echo echo(std::move(trips));
    const std::vector<Pass> passes{
        {"remote", nullptr, [&](int) { sum(remoteRun); }},
        {"echo", nullptr, [&](int) { echo.exchange(); }},
        {"embedded", nullptr, [&](int) { sum([&](int32_t k) { return s.embedded().run(es, k); }); }}};
    kivbench::warmUp(passes);
    kivbench::rounds(state, passes, static_cast<double>(keys.size()), kRounds, "us/stmt", 1e6);
}

void BM_OneRow(benchmark::State &state) {
    std::vector<int32_t> keys;
    for (const uint64_t k : kivbench::pointSample(kPointQueries, 7, kRows)) keys.push_back(static_cast<int32_t>(k));
    threeWays(state, "SELECT k, v FROM r WHERE k = ?", keys, 1);
}
BENCHMARK(BM_OneRow)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ThousandRows(benchmark::State &state) {
    threeWays(state, "SELECT k, v FROM r", std::vector<int32_t>(kScans, 0), kRows);
}
BENCHMARK(BM_ThousandRows)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- eight clients --------------------------------------------------------------------

// The mix's read statements, in the order of kinds below.
const char *const kMixReads[] = {
    "SELECT a, b, c FROM t1 WHERE id = ?",
    "SELECT id, c FROM t1 WHERE a BETWEEN ? AND ?",
    "SELECT t1.id, t1.c, t2.w FROM t1, t2 WHERE t1.a BETWEEN ? AND ? AND t2.t1id = t1.id",
    "SELECT t1.id, t2.w, t3.name FROM t1, t2, t3 WHERE t1.a BETWEEN ? AND ? AND t2.t1id = t1.id AND t3.id = t1.b",
    "SELECT id, name FROM t3 WHERE id + ? = 999",
};
constexpr int kPointsPerPass = 40;
constexpr int kRangesPerPass = 4; // each of the range, the joins and the scan
constexpr int32_t kRangeWidth = 20;

// One client of the mix: its connections and its statements.
class MixClient {
  public:
    explicit MixClient(uint16_t port) : remote_(port) {
        for (const char *sql : kMixReads) (void)remote_.prepare(sql);
    }
    // One pass of the mix with keys drawn from seed; the statements run.
    int pass(uint32_t seed) {
        int statements = 0;
        for (const uint64_t k : kivbench::pointSample(kPointsPerPass, seed, kMixRows)) {
            check(remote_.run(0, {static_cast<int32_t>(k)}).count == 1, "point");
            ++statements;
        }
        for (const uint64_t k : kivbench::pointSample(kRangesPerPass, seed, kMixRows - kRangeWidth)) {
            const auto lo = static_cast<int32_t>(k);
            const int32_t hi = lo + kRangeWidth - 1;
            for (size_t q = 1; q <= 3; ++q) check(remote_.run(q, {lo, hi}).count == kRangeWidth, "range");
            check(remote_.run(4, {lo % 1000}).count == 1, "scan");
            statements += 4;
        }
        return statements;
    }

  private:
    Remote remote_;
};

void BM_EightClients(benchmark::State &state) {
    Served &s = server();
    std::vector<std::unique_ptr<MixClient>> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<MixClient>(s.port()));
    // Statements a second of n clients running one pass each at once.
    auto rate = [&](int n, int round) {
        std::vector<int> done(static_cast<size_t>(n));
        const double t = kivbench::seconds([&] {
            std::vector<std::thread> threads;
            for (int i = 0; i < n; ++i)
                threads.emplace_back([&, i] {
                    done[size_t(i)] = clients[size_t(i)]->pass(static_cast<uint32_t>(round * kClients + i));
                });
            for (std::thread &th : threads) th.join();
        });
        int all = 0;
        for (const int d : done) all += d;
        return all / t;
    };
    (void)rate(kClients, 0);
    std::vector<double> one, eight, ratio;
    for (auto _ : state) {
        for (int r = 1; r <= kMixRounds; ++r) {
            const double a = r % 2 != 0 ? rate(1, r) : 0;
            const double b = rate(kClients, r);
            const double c = r % 2 == 0 ? rate(1, r) : a;
            one.push_back(c);
            eight.push_back(b);
            ratio.push_back(b / c);
        }
    }
    state.counters["stmt/s 1 client"] = kivbench::median(one);
    state.counters["stmt/s 8 clients"] = kivbench::median(eight);
    state.counters["throughput 8/1"] = kivbench::median(ratio);
}
BENCHMARK(BM_EightClients)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

KIV_BENCH_MAIN_THEN(delete served)
