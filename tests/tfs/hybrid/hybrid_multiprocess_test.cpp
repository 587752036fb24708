// The default file-server handle end to end in real processes: a server
// process (tfs_peer serve, serving_peer.h) that opens a database through
// the core and commits rows itself, and client processes (tfs_peer client)
// that open the same database through the core by a URI over TCP or over
// shared memory. Rows are those of peer_rows.h; every process reports what
// it committed and a digest of what it read back in key order.
//
// Covered: writers over both transports and the server's own embedded
// writer at once, equal to an embedded run; the server killed during
// commits (clients fail with a transport code at once, and after a restart
// every acknowledged transaction is whole); a client killed in the middle
// of a transaction (its rows never show, its lock goes); and two clients
// writing one table (the second waits for the first's lock and times out).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../../transport/net_fixture.h"
#include "kivtest.h"
#include "peer_process.h"
#include "peer_rows.h"
#include "psp/psp_retcode.h"
#include "serving_peer.h"

namespace {

namespace rows = kivtest::rows;
using kivtest::PeerProcess;
using kivtest::ServingPeer;
using Clock = std::chrono::steady_clock;

class HybridMultiprocess : public kivtest::TempDirTest {
  protected:
    // The processes this test starts make their shared-memory segments in
    // its own directory (what a killed process leaves goes with it).
    void SetUp() override {
        if (const char *was = std::getenv("KIV_TMPDIR")) oldTmp_ = was;
        ASSERT_EQ(0, ::setenv("KIV_TMPDIR", root("shm").c_str(), 1));
    }
    void TearDown() override {
        if (oldTmp_.empty())
            ::unsetenv("KIV_TMPDIR");
        else
            ::setenv("KIV_TMPDIR", oldTmp_.c_str(), 1);
    }
    // A document root of its own for each process (a root has one server).
    std::string root(const std::string &name) {
        const std::string dir = tmp_.file(name);
        EXPECT_EQ(0, ::mkdir(dir.c_str(), 0700)) << dir;
        return dir;
    }
    std::unique_ptr<ServingPeer> serve(const std::string &serverRoot, const std::vector<std::string> &action = {}) {
        return std::make_unique<ServingPeer>(KIV_TFS_PEER, serverRoot, kivtest::freePort(), action);
    }
    // A client process on a new root of its own: tfs_peer client ... .
    std::unique_ptr<PeerProcess> client(const std::string &spec, const std::string &table, const std::string &action,
                                        int64_t first, int64_t count, const std::string &timeout = "") {
        std::vector<std::string> args{"client",
                                      root("c" + std::to_string(clients_++)),
                                      spec,
                                      table,
                                      action,
                                      std::to_string(first),
                                      std::to_string(count)};
        if (!timeout.empty()) args.push_back(timeout);
        return std::make_unique<PeerProcess>(KIV_TFS_PEER, args);
    }
    // The one line a client's action ends with, after which it ends with
    // status 0.
    std::string lastLine(PeerProcess &p) {
        const std::string line = p.readLine(60000);
        int status = -1;
        EXPECT_TRUE(p.waitFor(30000, &status)) << "the process hangs after " << line;
        EXPECT_EQ(0, status) << "after " << line;
        return line;
    }

    int clients_ = 0;
    std::string oldTmp_;
};

std::string digestOf(std::initializer_list<std::pair<int64_t, int64_t>> ranges) {
    rows::Digest d;
    for (const auto &[first, n] : ranges)
        for (int64_t k = first; k < first + n; ++k) d.add(k, rows::rowText(k));
    return d.line();
}

// The server inserts into t0 embedded while one client inserts into t1 over
// TCP and another into t2 over shared memory, 10,000 rows each in one
// transaction; each reads its table back in key order. A run of the TCP
// client's work on an embedded server of its own gives the same rows, and
// the server's rows read over TCP are all there.
TEST_F(HybridMultiprocess, ServerAndClientsOverTcpAndSharedMemoryAtOnce) {
    constexpr int64_t kRows = 10000;
    auto server = serve(root("s"), {"t0", "insert", "0", std::to_string(kRows)});
    ASSERT_TRUE(server->ready());
    auto tcp = client(server->tcpUri(rows::kDbName), "t1", "insert", 100000, kRows);
    auto shm = client(server->shmUri(rows::kDbName), "t2", "insert", 200000, kRows);
    auto embedded = client(rows::kDbName, "t1", "insert", 100000, kRows);

    EXPECT_EQ("OK", server->process().readLine(60000));
    EXPECT_EQ(digestOf({{0, kRows}}), server->process().readLine(60000));
    EXPECT_EQ("OK", tcp->readLine(60000));
    const std::string overTcp = lastLine(*tcp);
    EXPECT_EQ(digestOf({{100000, kRows}}), overTcp);
    EXPECT_EQ("OK", shm->readLine(60000));
    EXPECT_EQ(digestOf({{200000, kRows}}), lastLine(*shm));
    EXPECT_EQ("OK", embedded->readLine(60000));
    EXPECT_EQ(overTcp, lastLine(*embedded)) << "the remote run differs from the embedded one";

    auto reader = client(server->shmUri(rows::kDbName), "t0", "read", 0, 0);
    EXPECT_EQ(digestOf({{0, kRows}}), lastLine(*reader)) << "the server's own commit read over shared memory";
    EXPECT_EQ(0, server->stop());
}

// SIGKILL to the server while it and two clients (TCP, shared memory)
// commit small transactions: each client fails with a transport code within
// about a second and ends. A new server on the same root then holds, in
// each table, every transaction that was acknowledged, whole, and at most
// the one in flight besides.
TEST_F(HybridMultiprocess, ServerKilledDuringCommits) {
    const std::string serverRoot = root("s");
    auto server = serve(serverRoot, {"t0", "commits", "1", "0"});
    ASSERT_TRUE(server->ready());
    std::unique_ptr<PeerProcess> writers[] = {client(server->tcpUri(rows::kDbName), "t1", "commits", 1, 0),
                                              client(server->shmUri(rows::kDbName), "t2", "commits", 1, 0)};
    uint64_t acked[3] = {0, 0, 0}; // t0 (the server), t1, t2
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(kivtest::takeAck(server->process().readLine(30000), &acked[0]));
        for (int w = 0; w < 2; ++w) ASSERT_TRUE(kivtest::takeAck(writers[w]->readLine(30000), &acked[1 + w]));
    }
    server->kill();
    const auto killed = Clock::now();
    acked[0] = kivtest::drainAcks(server->process(), acked[0]);
    for (int w = 0; w < 2; ++w) {
        SCOPED_TRACE(w == 0 ? "over TCP" : "over shared memory");
        std::string line = writers[w]->readLine(10000);
        for (; !line.empty() && line.rfind("ERR", 0) != 0; line = writers[w]->readLine(10000))
            ASSERT_TRUE(kivtest::takeAck(line, &acked[1 + w]));
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
        // "ERR commit <code>": a transport code.
        ASSERT_EQ(0u, line.rfind("ERR commit ", 0)) << "the client did not report the lost server: " << line;
        const long rc = std::stol(line.substr(11));
        EXPECT_TRUE(rc <= eTX_DISABLED && rc >= eTX_GENERROR) << line;
        EXPECT_LT(waited.count(), 2500) << "the client took too long to notice";
        int status = 0;
        EXPECT_TRUE(writers[w]->waitFor(10000, &status)) << "the client hangs";
        EXPECT_EQ(5, status);
    }

    auto again = serve(serverRoot);
    ASSERT_TRUE(again->ready());
    const char *tables[] = {"t0", "t1", "t2"};
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(tables[t]);
        auto check = client(again->tcpUri(rows::kDbName), tables[t], "check", 0, 0);
        const std::string line = lastLine(*check);
        ASSERT_EQ(0u, line.rfind("LAST ", 0)) << line;
        const uint64_t last = std::stoull(line.substr(5));
        EXPECT_GE(last, acked[t]) << "an acknowledged transaction is lost";
        EXPECT_LE(last, acked[t] + 1) << "a transaction that never started is there";
    }
    EXPECT_EQ(0, again->stop());
}

// A client killed in the middle of an update transaction: the server logs it
// out when its connection ends, so its rows never show and its write lock
// goes; another client then locks the table and commits at once.
TEST_F(HybridMultiprocess, ClientKilledMidTransaction) {
    auto server = serve(root("s"));
    ASSERT_TRUE(server->ready());
    for (const bool shm : {false, true}) {
        SCOPED_TRACE(shm ? "over shared memory" : "over TCP");
        const std::string uri = shm ? server->shmUri(rows::kDbName) : server->tcpUri(rows::kDbName);
        const int64_t base = shm ? 1000 : 0;
        auto victim = client(uri, "t0", "hold", base, 500);
        ASSERT_EQ("HOLD", victim->readLine(30000));
        victim->kill();
        // A wait of 5 seconds at most for the lock.
        auto next = client(uri, "t0", "insert", base + 700, 3, "5");
        EXPECT_EQ("OK", next->readLine(30000));
        const std::string got = lastLine(*next);
        if (shm)
            EXPECT_EQ(digestOf({{700, 3}, {1700, 3}}), got);
        else
            EXPECT_EQ(digestOf({{700, 3}}), got);
    }
    EXPECT_EQ(0, server->stop());
}

// Clients killed at moments spread over their commits (items already sent,
// the commit not yet asked for, or under way): what a dead client had sent
// of a transaction never shows, every transaction it acknowledged stays,
// and the table's lock is free for the next writer.
TEST_F(HybridMultiprocess, ClientKilledDuringCommits) {
    auto server = serve(root("s"));
    ASSERT_TRUE(server->ready());
    uint64_t acked = 0;
    const int delaysMs[] = {0, 7, 23};
    for (const int delay : delaysMs) {
        SCOPED_TRACE("killed " + std::to_string(delay) + " ms after an acknowledgement");
        auto writer = client(server->tcpUri(rows::kDbName), "t2", "commits", static_cast<int64_t>(acked) + 1, 0, "5");
        for (int n = 0; n < 3; ++n) ASSERT_TRUE(kivtest::takeAck(writer->readLine(30000), &acked));
        ::usleep(static_cast<useconds_t>(delay) * 1000);
        writer->kill();
        acked = kivtest::drainAcks(*writer, acked);
        auto check = client(server->tcpUri(rows::kDbName), "t2", "check", 0, 0, "5");
        const std::string line = lastLine(*check);
        ASSERT_EQ(0u, line.rfind("LAST ", 0)) << line;
        const uint64_t last = std::stoull(line.substr(5));
        EXPECT_GE(last, acked) << "an acknowledged transaction is lost";
        EXPECT_LE(last, acked + 1);
        acked = last; // the next life goes on after what is there
    }
    EXPECT_EQ(0, server->stop());
}

// Two clients writing one table: while the first holds its write lock the
// second waits for it and gets the lock time-out; once the first commits,
// the second's transaction goes through after it.
TEST_F(HybridMultiprocess, TwoClientsOnOneTableAreSerialised) {
    auto server = serve(root("s"));
    ASSERT_TRUE(server->ready());
    auto first = client(server->tcpUri(rows::kDbName), "t1", "hold", 0, 10);
    ASSERT_EQ("HOLD", first->readLine(30000));
    const auto started = Clock::now();
    auto second = client(server->shmUri(rows::kDbName), "t1", "insert", 100, 10, "1");
    EXPECT_EQ("ERR commit " + std::to_string(eUNAVAIL), second->readLine(30000));
    int status = -1;
    EXPECT_TRUE(second->waitFor(30000, &status));
    EXPECT_EQ(5, status);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    EXPECT_GE(waited, 1000) << "the second client did not wait for the lock";
    EXPECT_LT(waited, 6000) << "the second client waited longer than its own lock wait";

    ASSERT_TRUE(first->writeLine("commit"));
    EXPECT_EQ("OK", lastLine(*first));
    auto retry = client(server->shmUri(rows::kDbName), "t1", "insert", 100, 10, "1");
    EXPECT_EQ("OK", retry->readLine(30000));
    EXPECT_EQ(digestOf({{0, 10}, {100, 10}}), lastLine(*retry));
    EXPECT_EQ(0, server->stop());
}

} // namespace
