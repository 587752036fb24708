// intake_test.cpp - connections hold no worker until their request has
// arrived: silent connections, as many as the workers and many more, leave
// plain requests answered at once; the intake closes them after the request
// time; requests that come in small pieces over time are still served.
#include <sys/resource.h>

#include <chrono>
#include <vector>

#include "../http_fixture.h"

namespace {
namespace intake_test {

using httptest::be32;
using httptest::eventually;
using httptest::readAll;
using httptest::seen;
using httptest::tryConnect;
using kivtest::RawSocket;
using Clock = std::chrono::steady_clock;

const std::string kIndex = "HTTP/1.1 200 OK\r\nContent-type: text/html\r\n\r\nindex";

int64_t msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Raises the soft limit of open descriptors to at least `want` (as far as
// the hard limit lets it) and puts it back at the end: tests of the same
// process run after this one.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t want) {
        ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
        if (ok_ && saved_.rlim_cur < want) {
            rlimit raised = saved_;
            raised.rlim_cur = std::min(want, saved_.rlim_max);
            raised_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
        }
    }
    ~DescriptorLimit() {
        if (raised_) (void)::setrlimit(RLIMIT_NOFILE, &saved_); // back as it was
    }
    rlim_t current() const {
        rlimit now{};
        return ::getrlimit(RLIMIT_NOFILE, &now) == 0 ? now.rlim_cur : 0;
    }

  private:
    rlimit saved_{};
    bool ok_ = false;
    bool raised_ = false;
};

class IntakeTest : public httptest::HttpServerTest {
  protected:
    // Workers now serving a connection.
    uint32_t busyWorkers() const {
        uint32_t total = 0, idle = 0;
        workers(&total, &idle);
        return total - idle;
    }
    uint32_t inIntake() const { return kiv::http::intakeCount(g()); }

    // A plain GET on a new connection, with the time its answer took.
    std::string timedGet(int64_t *ms) const {
        const Clock::time_point t = Clock::now();
        std::string answer = exchange("GET / HTTP/1.1\r\n\r\n");
        *ms = msSince(t);
        return answer;
    }
};

// With the default limits (128 workers, 30 s to send a request), silent
// connections, as many as the workers or 500, take no worker, and a plain
// GET beside them is answered within a second.
TEST_F(IntakeTest, SilentConnectionsHoldNoWorkerAndAGetBesideThemIsAnsweredAtOnce) {
    ASSERT_EQ(params_.maxWorkers, 128u);
    ASSERT_EQ(start(), sOKAY);
    for (const size_t silent : {size_t{128}, size_t{500}}) {
        SCOPED_TRACE(silent);
        // Both ends of every connection are descriptors of this process.
        DescriptorLimit limit(2 * silent + 256);
        ASSERT_GE(limit.current(), 2 * silent + 100) << "too few descriptors for the silent connections";
        std::vector<RawSocket> idle;
        for (size_t i = 0; i < silent; ++i) {
            idle.push_back(tryConnect(port_));
            ASSERT_GE(idle.back().fd, 0);
        }
        ASSERT_TRUE(eventually([&] { return inIntake() == silent; })) << inIntake() << " in the intake";
        EXPECT_EQ(busyWorkers(), 0u) << "a silent connection took a worker";
        int64_t ms = 0;
        EXPECT_EQ(timedGet(&ms), kIndex);
        EXPECT_LT(ms, 1000) << "the answer took " << ms << " ms";
        // The server is still serving: a second request too.
        EXPECT_EQ(timedGet(&ms), kIndex);
        EXPECT_LT(ms, 1000) << "the answer took " << ms << " ms";
        EXPECT_EQ(inIntake(), silent);
        idle.clear();
        // Connections closed by their clients leave the intake.
        EXPECT_TRUE(eventually([&] { return inIntake() == 0; })) << inIntake() << " left in the intake";
    }
}

class ShortRequestTimeTest : public IntakeTest {
  protected:
    void configure(ZHS_PARAMS &p) override { p.requestTimeout = kRequestMs; }
    static constexpr int64_t kRequestMs = 400;
};

// Silent connections, and ones whose request never completes, are closed
// by the intake once the request time has passed, not before, and never
// get a worker.
TEST_F(ShortRequestTimeTest, UnfinishedRequestsAreClosedAfterTheRequestTime) {
    ASSERT_EQ(start(), sOKAY);
    const std::string partial[] = {
        "",                                                     // silent
        "GET / HTT",                                            // half a request line
        "GET / HTTP/1.1\r\nHost: x\r\n",                        // headers never end
        "POST /post HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", // the body never comes
        "\x7E\x56\x5D\x1C\x1E\x00\x00\x00" + std::string("TF"), // heartbeat handshake, half a method
    };
    std::vector<RawSocket> socks;
    const Clock::time_point t0 = Clock::now();
    for (int round = 0; round < 4; ++round)
        for (const std::string &bytes : partial) {
            socks.push_back(tryConnect(port_));
            ASSERT_GE(socks.back().fd, 0);
            if (!bytes.empty()) socks.back().send(bytes);
        }
    ASSERT_TRUE(eventually([&] { return inIntake() == socks.size(); }));
    for (RawSocket &s : socks) {
        char byte = 0;
        EXPECT_EQ(::recv(s.fd, &byte, 1, 0), 0) << "not closed unanswered";
        const int64_t ms = msSince(t0);
        EXPECT_GE(ms, kRequestMs - 50) << "closed before the request time";
        EXPECT_LT(ms, kRequestMs + 3000) << "closed long after the request time";
    }
    EXPECT_EQ(inIntake(), 0u);
    uint32_t total = 0, idle = 0;
    workers(&total, &idle);
    EXPECT_EQ(total, 0u) << "an unfinished request took a worker";
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n"), kIndex);
}

class SlowClientTest : public IntakeTest {
  protected:
    void configure(ZHS_PARAMS &p) override { p.requestTimeout = 5000; }
};

// A request that comes a few bytes at a time is served once it is whole,
// and takes no worker before: plain requests, a POST whose body trickles in,
// and a pseudo-method behind the heartbeat's handshake, which gets its
// worker with its request line (its handler reads the parameters) and keeps
// its connection (the first 8 bytes of the reply are compared).
TEST_F(SlowClientTest, RequestsInSmallPiecesAreServedOnceWhole) {
    ASSERT_EQ(start(), sOKAY);
    struct Case {
        std::string request;
        size_t piece;
        size_t whole; // bytes that make it whole (0: all)
        std::string answer;
        bool kept;
    };
    const std::string handshake("\x7E\x56\x5D\x1C\x1E\x00\x00\x00", 8);
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: here\r\n\r\n", 1, 0, kIndex, false},
        {"HEAD /missing HTTP/1.1\r\n\r\n", 3, 0, "HTTP/1.1 404 Not Found\r\n\r\n", false},
        {"POST /post HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world", 2, 0,
         "HTTP/1.1 200 OK\r\nContent-type: text/html\r\n\r\ngot 11", false},
        {handshake + "TFS echo\r\n" + be32(41), 3, 18, be32(httptest::wireWord(httptest::kTfsWord)) + be32(42), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        RawSocket s = tryConnect(port_);
        ASSERT_GE(s.fd, 0);
        const size_t whole = c.whole != 0 ? c.whole : c.request.size();
        // Piece by piece, with pauses between them; no worker until the
        // last byte that makes it whole.
        for (size_t at = 0; at < c.request.size(); at += c.piece) {
            const size_t end = std::min(at + c.piece, c.request.size());
            if (end >= whole && at < whole) {
                s.send(c.request.substr(at, whole - 1 - at));
                psp_sleep(50);
                EXPECT_EQ(busyWorkers(), 0u) << "a part of a request took a worker";
                s.send(c.request.substr(whole - 1, end - (whole - 1)));
            } else {
                s.send(c.request.substr(at, end - at));
            }
            psp_sleep(15);
        }
        if (c.kept)
            EXPECT_EQ(s.recv(16).substr(0, 8), c.answer);
        else
            EXPECT_EQ(readAll(s), c.answer);
        s = RawSocket();
        ASSERT_TRUE(eventually([&] { return busyWorkers() == 0; }));
    }
    std::lock_guard<std::mutex> l(seen().m);
    EXPECT_EQ(seen().body, "hello world");
}

} // namespace intake_test
} // namespace
