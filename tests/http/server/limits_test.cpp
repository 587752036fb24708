// limits_test.cpp - clients that try to hold the server: silent connections,
// half request lines, bodies that never come, handlers waiting for
// parameters, idle kept connections, and more connections than workers.
// With the limits set small, well-formed requests keep being answered, the
// threads stay within the worker limit, and threads and memory come back
// down once the clients are gone.
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include "../http_fixture.h"

namespace {

using httptest::be32;
using httptest::eventually;
using httptest::pseudoRequest;
using httptest::readAll;
using httptest::tryConnect;
using kivtest::RawSocket;

const std::string kIndex = "HTTP/1.1 200 OK\r\nContent-type: text/html\r\n\r\nindex";

// Threads of this process now.
int threadCount() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    ADD_FAILURE() << "no thread count in /proc/self/status";
    return -1;
}

uint64_t memoryInUse() {
    uint64_t curr = 0, max = 0;
    psp_getMemUsage(&curr, &max);
    return curr;
}

// Whether the server closed every socket within 20 s: each reads to its end
// (whatever came before it).
bool allClosedByServer(const std::vector<RawSocket> &socks) {
    std::vector<bool> open(socks.size(), true);
    size_t left = socks.size();
    for (int round = 0; round < 2000 && left > 0; ++round) {
        std::vector<pollfd> fds;
        std::vector<size_t> which;
        for (size_t i = 0; i < socks.size(); ++i)
            if (open[i]) {
                fds.push_back({socks[i].fd, POLLIN, 0});
                which.push_back(i);
            }
        if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
        for (size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            char buf[256];
            const ssize_t n = ::recv(fds[k].fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                open[which[k]] = false;
                --left;
            }
        }
    }
    return left == 0;
}

// Sends without failing the test when the server has closed already.
void sendQuietly(const RawSocket &s, const std::string &bytes) {
    (void)::send(s.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

class HostileClientsTest : public httptest::HttpServerTest {
  protected:
    void configure(ZHS_PARAMS &p) override {
        p.maxWorkers = kWorkers;
        p.maxWaiting = 4096;
        p.requestTimeout = 200;
        p.idleTimeout = 400;
        p.workerIdleTime = 100;
    }
    static constexpr uint32_t kWorkers = 48;

    uint32_t workerTotal() const {
        uint32_t total = 0, idle = 0;
        workers(&total, &idle);
        return total;
    }
};

// 500 silent connections, half request lines, bodies and headers that never
// end, and a header drip: none holds a worker for ever, no connection gets
// a thread beyond the limit, and well-formed requests keep being answered.
TEST_F(HostileClientsTest, IdleAndSlowClientsNeitherHoldTheServerNorKeepItsThreads) {
    ASSERT_EQ(start(), sOKAY);
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n"), kIndex);
    ASSERT_TRUE(eventually([&] { return workerTotal() == 0; })) << "an idle worker was not given back";
    const int baseThreads = threadCount();
    const uint64_t baseMemory = memoryInUse();

    // Both ends of every connection take a descriptor here.
    rlimit lim{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    const size_t silentCount = std::min<size_t>(500, (lim.rlim_cur - 200) / 2);
    std::vector<RawSocket> hostile;
    for (size_t i = 0; i < silentCount; ++i) {
        hostile.push_back(tryConnect(port_));
        ASSERT_GE(hostile.back().fd, 0);
    }
    const std::string slow[] = {
        "GET /ind",                                                 // half a request line
        "GET / HTTP/1.1\r\nHost: x\r\n",                            // headers never end
        "POST /post HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc",     // the body never comes
        "TFS echo\r\n",                                             // the handler waits for its parameter
        "\x7E\x56\x5D\x1C\x1E\x00\x00\x00" + std::string("TFS ec"), // heartbeat handshake, half a line
    };
    for (int i = 0; i < 4; ++i)
        for (const std::string &request : slow) {
            hostile.push_back(tryConnect(port_));
            ASSERT_GE(hostile.back().fd, 0);
            sendQuietly(hostile.back(), request);
        }
    // A header drip: a byte every 20 ms, so no single read waits long.
    std::vector<RawSocket> drips;
    for (int i = 0; i < 4; ++i) {
        drips.push_back(tryConnect(port_));
        sendQuietly(drips.back(), "GET / HTTP/1.1\r\nX-Slow: ");
    }
    std::atomic<bool> dripping{true};
    std::thread drip([&] {
        for (int n = 0; n < 500 && dripping.load(); ++n) {
            for (const RawSocket &s : drips) sendQuietly(s, "a");
            psp_sleep(20);
        }
    });

    int peak = threadCount();
    uint64_t peakMemory = memoryInUse();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n"), kIndex) << "request " << i;
        peak = std::max(peak, threadCount());
        peakMemory = std::max(peakMemory, memoryInUse());
    }
    // The workers, and no thread per connection (500 connections made 500
    // threads once); a few threads more may be the clients' own.
    EXPECT_LE(peak, baseThreads + static_cast<int>(kWorkers) + 4);
    EXPECT_TRUE(allClosedByServer(hostile)) << "a connection that never completed its request stayed open";
    EXPECT_TRUE(allClosedByServer(drips)) << "a request dripping in stayed open";
    dripping.store(false);
    drip.join();
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n"), kIndex);

    hostile.clear();
    drips.clear();
    EXPECT_TRUE(eventually([&] { return workerTotal() == 0 && threadCount() <= baseThreads; }))
        << "threads " << threadCount() << " (before: " << baseThreads << "), workers " << workerTotal();
#if defined(KIV_TAG_MALLOC)
    // Every worker, connection and waiting record is freed again (while
    // they were held they took megabytes); a little slack for what buffers
    // the platform keeps for reuse. Only with a malloc per tag request does
    // freeing show in the count: pooled tags keep their blocks for reuse.
    EXPECT_TRUE(eventually([&] { return memoryInUse() <= baseMemory + 64 * 1024; }))
        << "memory " << memoryInUse() << " (before: " << baseMemory << ", at the most: " << peakMemory << ")";
#else
    (void)baseMemory;
    (void)peakMemory;
#endif
}

// A kept connection without login is closed once it has been idle for the
// idle time; one that holds a login stays for its next call however long
// it waits.
TEST_F(HostileClientsTest, IdleKeptConnectionsWithoutLoginAreClosed) {
    ASSERT_EQ(start(), sOKAY);
    std::vector<RawSocket> anonymous;
    anonymous.push_back(tryConnect(port_));
    anonymous.back().send(pseudoRequest("TFS", "echo", 1));
    EXPECT_EQ(anonymous.back().recv(16).size(), 16u);
    RawSocket logged = tryConnect(port_);
    logged.send("TFS login\r\n" + be32(0) + be32(77));
    EXPECT_EQ(logged.recv(4), be32(httptest::wireWord(httptest::kTfsWord)));

    EXPECT_TRUE(allClosedByServer(anonymous));
    psp_sleep(3 * params_.idleTimeout);
    logged.send(pseudoRequest("TFS", "echo", 2));
    EXPECT_EQ(logged.recv(16).size(), 16u) << "the connection holding a login was closed";
}

// More requests than workers and waiting places: the one too many is
// closed at once, unanswered (the request time is far longer than this
// test), those waiting are served as workers come free, and no worker is
// made beyond the limit.
class WorkerLimitTest : public httptest::HttpServerTest {
  protected:
    void configure(ZHS_PARAMS &p) override {
        p.maxWorkers = 2;
        p.maxWaiting = 1;
        p.requestTimeout = 600000;
    }
    uint32_t waitingForWorker() const {
        ZHS_SERVER_CTX *s = g()->serverCtx;
        kiv::psp::SemLock lock(s->threadSem, kiv::psp::LockRank::HttpThreads);
        return s->waitCount;
    }
};

TEST_F(WorkerLimitTest, RequestBeyondWorkersAndWaitingPlacesIsRefused) {
    ASSERT_EQ(start(), sOKAY);
    std::vector<RawSocket> busy;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(tryConnect(port_));
        busy.back().send("TFS login\r\n" + be32(0) + be32(static_cast<uint32_t>(i + 1)));
        EXPECT_EQ(busy.back().recv(4), be32(httptest::wireWord(httptest::kTfsWord)));
    }
    RawSocket waiting = tryConnect(port_);
    waiting.send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return waitingForWorker() == 1; }));
    RawSocket refused = tryConnect(port_);
    refused.send("GET / HTTP/1.1\r\n\r\n");
    char byte = 0;
    EXPECT_EQ(::recv(refused.fd, &byte, 1, 0), 0) << "not closed unanswered";
    uint32_t total = 0, idle = 0;
    workers(&total, &idle);
    EXPECT_EQ(total, 2u);
    // A worker that comes free serves the one waiting.
    busy.pop_back();
    EXPECT_EQ(readAll(waiting), kIndex);
}

} // namespace
