// http_fixture.h - an HTTP server object over a free loopback port with its
// own log file, test handlers for the pseudo-methods and test URL
// callbacks, and plain-socket clients that write raw bytes and read what
// comes back.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../transport/net_fixture.h"
#include "fault_loop.h"
#include "http/http_internal.h"
#include "kivtest.h"
#include "http/zhs.h"

namespace httptest {

using kivtest::RawSocket;

// A 4-byte big-endian integer as bytes.
inline std::string be32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return s;
}

inline uint32_t fromBe32(const std::string &s, size_t at = 0) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

// A connected plain socket whose reads give up after 10 seconds, so a test
// that waits for an answer never hangs; -1 when nothing listens.
inline RawSocket tryConnect(uint16_t port) {
    RawSocket s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return RawSocket();
    timeval tv{10, 0};
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

// Everything until the peer closes (or the read time-out).
inline std::string readAll(const RawSocket &s) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Waits at most 20 s for cond.
template <typename F>
bool eventually(F cond) {
    for (int i = 0; i < 2000; ++i) {
        if (cond()) return true;
        psp_sleep(10);
    }
    return cond();
}

// A request of the pseudo-methods: "<method> <op>\r\n" and an int32.
inline std::string pseudoRequest(const char *method, const char *op, uint32_t arg) {
    return std::string(method) + " " + op + "\r\n" + be32(arg);
}

// Runs the fault loop over op on a fresh Made (built by prepare) per
// attempt; Made::dump() shows what a reader of the structure sees and its
// destructor frees it. Allocations are counted in the global tag.
template <typename Made>
void runAllocFaultLoop(const std::string &name, std::function<void(Made &)> prepare,
                       std::function<KIV_RETCODE(Made &)> op) {
    kivtest::FaultCase c;
    c.name = name;
    c.make = [prepare, op](PSP_UNWIND_TARGET *) {
        auto made = std::make_shared<Made>();
        if (prepare) prepare(*made);
        kivtest::FaultSubject s;
        s.op = [made, op] { return op(*made); };
        s.dump = [made] { return made->dump(); };
        s.tags = {PSP_TAG_GLOBAL};
        s.keep = made;
        return s;
    };
    kivtest::runFaultLoop(c);
}

// What the test handlers saw, shared by all tests of the binary.
struct Seen {
    std::mutex m;
    std::string op;   // last operation name of a pseudo-method
    std::string url;  // last URL callback: "<path>|<args>|<rawargs>"
    std::string body; // last POST body handed to a callback
    bool bodyNull = false;
    std::atomic<int> discon{0};
    std::atomic<int> blocked{0}; // handlers now inside "block"
    std::atomic<int> release{0}; // lets every "block" handler return
    // What each call of the disconnection handler found kept for its
    // connection: the SQL flag and the handlers' data, in call order.
    std::vector<std::pair<bool, const void *>> kept;
    void reset() {
        std::lock_guard<std::mutex> l(m);
        op.clear();
        url.clear();
        body.clear();
        bodyNull = false;
        discon = 0;
        blocked = 0;
        release = 0;
        kept.clear();
    }
};
Seen &seen();

// The test handlers: the method's answer word and the operation's effect.
// The words are codes of the table (a transport client refuses any other
// reply word), one per method.
constexpr KIV_RETCODE kTfsWord = sDUPLICATE;
constexpr KIV_RETCODE kSqlWord = sIGNORE;
constexpr KIV_RETCODE kMirWord = sTRABORTED;
// A word as the raw reply carries it.
constexpr uint32_t wireWord(KIV_RETCODE word) { return static_cast<uint32_t>(word); }
// The handler data the "keep" operation leaves on its connection.
extern const char kKeptData;
KIV_RETCODE tfsHandler(ZHS_CONN_CTX *c);
KIV_RETCODE sqlHandler(ZHS_CONN_CTX *c);
KIV_RETCODE mirHandler(ZHS_CONN_CTX *c);
void disconHandler(TX_USER user, ZHS_CONN_CTX *c);
extern const TFS_XAPI_FCNMAP_INT kUrlMap[];
extern const uint16_t kUrlMapSize;

// A server object with the test handlers and callbacks, logging to a file of
// the test's directory; start() listens on a free loopback port.
class HttpServerTest : public kivtest::TempDirTest {
  protected:
    void SetUp() override {
        seen().reset();
        ASSERT_EQ(sOKAY, psp_log_initCtx(&log_));
        ASSERT_EQ(sOKAY, psp_stdout_openEx(&log_, tmp_.file("console.txt").c_str()));
        ASSERT_EQ(sOKAY, psp_log_openEx(&log_, tmp_.file("log.txt").c_str()));
        port_ = kivtest::freePort();
        params_.pl_ctx = &log_;
        params_.trparams.port = port_;
        params_.trparams.transportBitmap = TX_TCP_INT;
        params_.xapi_params.xapifcnmap = kUrlMap;
        params_.xapi_params.fcnmapsize = kUrlMapSize;
        params_.discon_fcn = disconHandler;
        configure(params_);
        ASSERT_EQ(sOKAY, http_initServer(&params_, this, &h_));
        ASSERT_EQ(sOKAY, http_addRequestHandler(h_, "tfs", tfsHandler));
        ASSERT_EQ(sOKAY, http_addRequestHandler(h_, "SQL", sqlHandler));
        ASSERT_EQ(sOKAY, http_addRequestHandler(h_, "Mir", mirHandler));
    }
    void TearDown() override {
        seen().release = 1;
        if (h_ != nullptr) {
            if (g()->thread.load() != nullptr) (void)http_stopServer(h_); // may have ended already
            http_closeServer(h_);
        }
        psp_log_termCtx(&log_);
    }
    // Lets a test change the parameters before the object is made.
    virtual void configure(ZHS_PARAMS &) {}

    KIV_RETCODE start() { return http_startServer(h_, KIV_TRUE, &done_); }
    ZHS_GLOBAL_CTX *g() const { return static_cast<ZHS_GLOBAL_CTX *>(h_); }
    uint16_t done() { return std::atomic_ref<uint16_t>(done_).load(); }

    // One request on a new connection, and everything until the server
    // closes it.
    std::string exchange(const std::string &request) const {
        RawSocket s = tryConnect(port_);
        EXPECT_GE(s.fd, 0);
        if (s.fd < 0) return {};
        s.send(request);
        return readAll(s);
    }

    std::string logText() const {
        std::ifstream f(tmp_.file("log.txt"));
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    void workers(uint32_t *total, uint32_t *idle) const { kiv::http::workerCounts(g(), total, idle); }

    // Waits (at most 10 s) until every worker is idle; false when it never
    // happened.
    bool waitAllIdle(uint32_t expected) const {
        for (int i = 0; i < 1000; ++i) {
            uint32_t t = 0, idle = 0;
            workers(&t, &idle);
            if (t == expected && idle == expected) return true;
            psp_sleep(10);
        }
        return false;
    }

    PSP_LOG_CTX log_{};
    ZHS_PARAMS params_{};
    ZHS_HANDLE_INT h_ = nullptr;
    uint16_t port_ = 0;
    uint16_t done_ = 7;
};

} // namespace httptest
