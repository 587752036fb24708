// server_test.cpp - a started server over real loopback sockets: requests
// end to end, the start and stop sequence, a taken port, a shutdown asked by
// a handler, reuse of the worker threads, ending users' connections, the
// listeners turned off and on, and the handle checks.
#include <thread>

#include "../http_fixture.h"

namespace {
namespace server_test {

using httptest::be32;
using httptest::fromBe32;
using httptest::pseudoRequest;
using httptest::readAll;
using httptest::seen;
using httptest::tryConnect;
using kivtest::RawSocket;

const std::string kIndex = "HTTP/1.1 200 OK\r\nContent-type: text/html\r\n\r\nindex";

// An int32 answer word of the test handlers, then n + 1 and "echo".
void expectEcho(const RawSocket &s, uint32_t word, uint32_t n) {
    const std::string reply = s.recv(16);
    ASSERT_EQ(reply.size(), 16u);
    EXPECT_EQ(fromBe32(reply, 0), word);
    EXPECT_EQ(fromBe32(reply, 4), n + 1);
    EXPECT_EQ(reply.substr(8), be32(4) + "echo");
}

// Waits at most 10 s for cond.
template <typename F>
bool eventually(F cond) {
    for (int i = 0; i < 1000; ++i) {
        if (cond()) return true;
        psp_sleep(10);
    }
    return cond();
}

class ServerTest : public httptest::HttpServerTest {};

TEST_F(ServerTest, ServesPlainRequestsAndKeepsPseudoMethodConnections) {
    ASSERT_EQ(start(), sOKAY);
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n"), kIndex);
    EXPECT_EQ(exchange("GET /missing HTTP/1.1\r\n\r\n"), "HTTP/1.1 404 Not Found\r\n\r\n");
    if (kivtest::hasIPv6()) {
        RawSocket s = RawSocket::connectTo("::1", port_);
        s.send("HEAD / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(readAll(s), kIndex);
    }
    // One connection, request after request, over all three methods.
    RawSocket s = tryConnect(port_);
    ASSERT_GE(s.fd, 0);
    s.send(pseudoRequest("TFS", "echo", 1));
    expectEcho(s, httptest::wireWord(httptest::kTfsWord), 1);
    s.send(pseudoRequest("SQL", "echo", 2));
    expectEcho(s, httptest::wireWord(httptest::kSqlWord), 2);
    s.send(pseudoRequest("MIR", "echo", 3));
    expectEcho(s, httptest::wireWord(httptest::kMirWord), 3);
    // A transport client (with the heartbeat handshake) is served alike.
    kivtest::AddressList addrs{kivtest::tcpAddress("127.0.0.1", port_)};
    TX_CONN c = nullptr;
    ASSERT_EQ(tl_connect(&addrs.ctx, &c), sOKAY);
    kivtest::Conn conn(c);
    ASSERT_EQ(tl_putParamFcnID(conn, "TFS echo\r\n"), sOKAY);
    ASSERT_EQ(tl_putParamInt32(conn, 9), sOKAY);
    EXPECT_EQ(tl_sendAndReceive(conn), httptest::kTfsWord);
    int32_t n = 0;
    ASSERT_EQ(tl_getParamInt32(conn, &n), sOKAY);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(logText().find("Ready!\n") != std::string::npos, true) << logText();
}

// A heartbeat client's acknowledgements stand between its requests on a
// kept connection: in the same write as the request before, split over
// writes with pauses between them. The server skips them where each request
// begins, and reads a request's own bytes as they are, also a parameter
// whose bytes are those of an acknowledgement.
TEST_F(ServerTest, AcknowledgementsBetweenRequestsOnAKeptConnection) {
    ASSERT_EQ(start(), sOKAY);
    const std::string handshake("\x7E\x56\x5D\x1C\x1E\x00\x00\x00", 8); // interval 30
    const std::string ack = "\x72\xF9\xA9\x09";
    RawSocket s = tryConnect(port_);
    ASSERT_GE(s.fd, 0);
    s.send(handshake + ack + pseudoRequest("TFS", "echo", 0x72F9A909u) + ack.substr(0, 1));
    expectEcho(s, httptest::wireWord(httptest::kTfsWord), 0x72F9A909u);
    s.send(ack.substr(1, 2));
    psp_sleep(20);
    s.send(ack.substr(3) + ack + pseudoRequest("SQL", "echo", 5));
    expectEcho(s, httptest::wireWord(httptest::kSqlWord), 5);
}

TEST_F(ServerTest, StartTwiceStopAndStartAgain) {
    EXPECT_EQ(http_stopServer(h_), eINVFCNSEQ);
    ASSERT_EQ(start(), sOKAY);
    EXPECT_EQ(done(), 0);
    EXPECT_EQ(g()->thread_done.load(), 0);
    EXPECT_EQ(http_startServer(h_, KIV_TRUE, nullptr), eINVFCNSEQ);
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n"), kIndex);
    EXPECT_EQ(http_stopServer(h_), sOKAY);
    EXPECT_EQ(done(), 1);
    EXPECT_EQ(g()->thread_done.load(), 1);
    EXPECT_LT(tryConnect(port_).fd, 0) << "still listening after the stop";
    EXPECT_EQ(http_stopServer(h_), eINVFCNSEQ);
    ASSERT_EQ(start(), sOKAY);
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n"), kIndex);
}

class SecondServerTest : public httptest::HttpServerTest {
  protected:
    void TearDown() override {
        if (other_ != nullptr) {
            if (static_cast<ZHS_GLOBAL_CTX *>(other_)->thread.load() != nullptr) (void)http_stopServer(other_);
            http_closeServer(other_);
        }
        HttpServerTest::TearDown();
    }
    ZHS_PARAMS otherParams_{};
    ZHS_HANDLE_INT other_ = nullptr;
};

TEST_F(SecondServerTest, TakenPortGivesDuplicateAndTheObjectCanStartLater) {
    ASSERT_EQ(start(), sOKAY);
    otherParams_ = params_;
    ASSERT_EQ(http_initServer(&otherParams_, nullptr, &other_), sOKAY);
    EXPECT_EQ(http_startServer(other_, KIV_TRUE, nullptr), sDUPLICATE);
    EXPECT_NE(logText().find("Failed to start listening: Port or name already in use\n"), std::string::npos)
        << logText();
    // The failed start has ended its thread: the first server still serves,
    // and the second object starts once the port is free.
    EXPECT_EQ(static_cast<ZHS_GLOBAL_CTX *>(other_)->thread.load(), nullptr);
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n"), kIndex);
    ASSERT_EQ(http_stopServer(h_), sOKAY);
    ASSERT_EQ(http_startServer(other_, KIV_TRUE, nullptr), sOKAY);
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n"), kIndex);
}

// sTFS_SHUTDOWN from a request handler or a URL callback ends every thread
// of the server and sets the done word.
TEST_F(ServerTest, ShutdownResultStopsTheWholeServer) {
    for (const bool viaUrl : {false, true}) {
        SCOPED_TRACE(viaUrl ? "URL callback" : "TFS handler");
        ASSERT_EQ(start(), sOKAY);
        RawSocket idle = tryConnect(port_); // another connection, waiting in its worker
        ASSERT_GE(idle.fd, 0);
        idle.send(pseudoRequest("TFS", "echo", 0));
        expectEcho(idle, httptest::wireWord(httptest::kTfsWord), 0);
        if (viaUrl) {
            EXPECT_EQ(exchange("GET /shutdown HTTP/1.1\r\n\r\n"),
                      "HTTP/1.1 200 OK\r\nContent-type: text/html\r\n\r\nbye");
        } else {
            RawSocket s = tryConnect(port_);
            ASSERT_GE(s.fd, 0);
            s.send("TFS shutdown\r\n");
            EXPECT_EQ(s.recv(4), be32(httptest::wireWord(httptest::kTfsWord)));
        }
        ASSERT_TRUE(eventually([&] { return done() == 1; }));
        EXPECT_EQ(g()->thread_done.load(), 1);
        EXPECT_EQ(g()->serverCtx, nullptr); // every accept thread and worker ended
        EXPECT_EQ(g()->list, nullptr);
        EXPECT_EQ(readAll(idle), ""); // the other connection was closed
        EXPECT_LT(tryConnect(port_).fd, 0);
        EXPECT_EQ(http_stopServer(h_), sOKAY); // joins the ended thread
    }
}

TEST_F(ServerTest, WorkersAreReusedNeverMoreThanThePeakOfConnections) {
    ASSERT_EQ(start(), sOKAY);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n"), kIndex);
        ASSERT_TRUE(waitAllIdle(1));
    }
    // Three at once need three workers; two at once afterwards reuse them.
    for (const int peak : {3, 2}) {
        std::vector<RawSocket> clients;
        for (int i = 0; i < peak; ++i) {
            clients.push_back(tryConnect(port_));
            ASSERT_GE(clients.back().fd, 0);
            clients.back().send("TFS block\r\n");
        }
        ASSERT_TRUE(eventually([&] { return seen().blocked.load() == peak; }));
        uint32_t total = 0, idle = 0;
        workers(&total, &idle);
        EXPECT_EQ(total, 3u);
        EXPECT_EQ(idle, 3u - static_cast<uint32_t>(peak));
        seen().release = 1;
        for (const RawSocket &c : clients) EXPECT_EQ(c.recv(4), be32(httptest::wireWord(httptest::kTfsWord)));
        clients.clear();
        ASSERT_TRUE(waitAllIdle(3));
        seen().release = 0;
    }
}

// The SQL flag and handler data a connection's handlers kept went with its
// disconnection handler: the next connection its worker serves starts
// without them (the SQL request server's data would be freed by then, and a
// second disconnection handler would free it again).
TEST_F(ServerTest, AReusedWorkerStartsTheNextConnectionWithoutTheLastOnesData) {
    ASSERT_EQ(start(), sOKAY);
    {
        RawSocket sql = tryConnect(port_);
        ASSERT_GE(sql.fd, 0);
        sql.send("SQL keep\r\n");
        EXPECT_EQ(sql.recv(4), be32(httptest::wireWord(httptest::kSqlWord)));
    }
    ASSERT_TRUE(eventually([] { return seen().discon.load() == 1; }));
    ASSERT_TRUE(waitAllIdle(1));
    // One worker, idle between the connections: each is served by it.
    int ended = 1;
    for (const char *method : {"TFS", "SQL"}) {
        {
            RawSocket next = tryConnect(port_);
            ASSERT_GE(next.fd, 0);
            next.send(pseudoRequest(method, "echo", 3));
            expectEcho(next, httptest::wireWord(method[0] == 'T' ? httptest::kTfsWord : httptest::kSqlWord), 3);
        }
        ++ended;
        ASSERT_TRUE(eventually([ended] { return seen().discon.load() == ended; }));
        ASSERT_TRUE(waitAllIdle(1));
    }
    uint32_t total = 0, idle = 0;
    workers(&total, &idle);
    EXPECT_EQ(total, 1u);
    std::lock_guard<std::mutex> l(seen().m);
    ASSERT_EQ(seen().kept.size(), 3u);
    EXPECT_EQ(seen().kept[0], std::make_pair(true, static_cast<const void *>(&httptest::kKeptData)));
    for (size_t i = 1; i < 3; ++i)
        EXPECT_EQ(seen().kept[i], std::make_pair(false, static_cast<const void *>(nullptr))) << "connection " << i;
}

// A connection logged in as `user`, its worker waiting for the next request.
RawSocket loggedIn(uint16_t port, uint64_t user) {
    RawSocket s = tryConnect(port);
    std::string req = "TFS login\r\n" + be32(static_cast<uint32_t>(user >> 32)) + be32(static_cast<uint32_t>(user));
    s.send(req);
    EXPECT_EQ(s.recv(4), be32(httptest::wireWord(httptest::kTfsWord)));
    return s;
}

TEST_F(ServerTest, EndConnectionEndsThatUserOnceItsWorkerLetsGo) {
    ASSERT_EQ(start(), sOKAY);
    RawSocket ann = loggedIn(port_, 0x1111);
    RawSocket bob = loggedIn(port_, 0x2222);
    // No connection serves this user: nothing happens.
    EXPECT_EQ(http_endConnection(h_, 0x9999), sOKAY);
    EXPECT_EQ(seen().discon.load(), 0);
    // The worker is blocked reading ann's next request; the call returns
    // once it has let go: the disconnection handler has run by then.
    EXPECT_EQ(http_endConnection(h_, 0x1111), sOKAY);
    EXPECT_EQ(seen().discon.load(), 1);
    EXPECT_EQ(readAll(ann), "");
    EXPECT_NE(logText().find("Disconnection detected (rc = "), std::string::npos) << logText();
    bob.send(pseudoRequest("TFS", "echo", 7));
    expectEcho(bob, httptest::wireWord(httptest::kTfsWord), 7);
}

TEST_F(ServerTest, EndAllConnectionsSparesTheGivenUser) {
    ASSERT_EQ(start(), sOKAY);
    RawSocket ann = loggedIn(port_, 0x1111);
    RawSocket bob = loggedIn(port_, 0x2222);
    RawSocket anon = tryConnect(port_);
    anon.send(pseudoRequest("TFS", "echo", 1));
    expectEcho(anon, httptest::wireWord(httptest::kTfsWord), 1);
    EXPECT_EQ(http_endAllConnections(h_, 0x2222), sOKAY);
    EXPECT_EQ(seen().discon.load(), 2);
    EXPECT_EQ(readAll(ann), "");
    EXPECT_EQ(readAll(anon), "");
    bob.send(pseudoRequest("TFS", "echo", 2));
    expectEcho(bob, httptest::wireWord(httptest::kTfsWord), 2);
}

TEST_F(ServerTest, NotThreadedServerRunsInTheStartersThreadUntilStopped) {
    KIV_RETCODE rc = sNOTFOUND;
    std::thread starter([&] { rc = http_startServer(h_, KIV_FALSE, &done_); });
    ASSERT_TRUE(eventually([&] { return tryConnect(port_).fd >= 0; }));
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n"), kIndex);
    EXPECT_EQ(http_stopServer(h_), sOKAY);
    starter.join();
    EXPECT_EQ(rc, sOKAY);
    EXPECT_EQ(done(), 1);
    EXPECT_EQ(g()->thread.load(), nullptr);
}

TEST_F(ServerTest, DisabledListenerAcceptsNothingUntilEnabled) {
    ASSERT_EQ(start(), sOKAY);
    ASSERT_EQ(http_disableListener(h_), sOKAY);
    EXPECT_LT(tryConnect(port_).fd, 0);
    ASSERT_EQ(http_enableListener(h_), sOKAY);
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n"), kIndex);
    const std::string log = logText();
    EXPECT_NE(log.find("Disabling listening...\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Enabling listening...\n"), std::string::npos) << log;
}

// Over shared memory through the transport: the same server answers a
// transport client on a shared-memory address. Runs once that transport
// exists; until then a shared-memory address answers eTX_GENERROR.
class SharedMemoryServerTest : public httptest::HttpServerTest {
  protected:
    void configure(ZHS_PARAMS &p) override {
        name_ = "kivhttp" + std::to_string(port_);
        p.trparams.name = name_.c_str();
        p.trparams.transportBitmap = static_cast<TX_CONN_TYPE_INT>(TX_SHM_INT | TX_TCP_INT);
    }
    std::string name_;
};

TEST_F(SharedMemoryServerTest, PseudoMethodsAndPlainRequestsOverSharedMemory) {
    TX_SHM_CONN_INFO shm{name_.c_str(), 0};
    TX_CONN_INFO info{};
    info.connType = TX_SHM_INT;
    info.info.shm = shm;
    TX_LIST probe = nullptr;
    const KIV_RETCODE probed = tl_listen(&info, &probe);
    if (probed == sOKAY) {
        tl_stoplisten(probe);
        tl_freelisten(probe);
        PSP_FREE_MEM(probe, PSP_TAG_GLOBAL);
    }
    if (probed == eTX_GENERROR) GTEST_SKIP() << "no shared-memory transport yet: tl_listen gives eTX_GENERROR";
    ASSERT_EQ(start(), sOKAY);
    TX_CONN_CTX *ctx = nullptr;
    TRANSPORT_PARAMS shmOnly = params_.trparams;
    shmOnly.transportBitmap = TX_SHM_INT;
    ASSERT_EQ(tl_createConnectionInfo(&shmOnly, &ctx), sOKAY);
    TX_CONN c = nullptr;
    ASSERT_EQ(tl_connect(ctx, &c), sOKAY);
    {
        kivtest::Conn conn(c);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(tl_putParamFcnID(conn, "TFS echo\r\n"), sOKAY);
            ASSERT_EQ(tl_putParamInt32(conn, 20 + i), sOKAY);
            EXPECT_EQ(tl_sendAndReceive(conn), httptest::kTfsWord);
            int32_t n = 0;
            ASSERT_EQ(tl_getParamInt32(conn, &n), sOKAY);
            EXPECT_EQ(n, 21 + i);
            char op[8] = {};
            ASSERT_EQ(tl_getParamStringWithLength(conn, op, sizeof op), sOKAY);
            EXPECT_STREQ(op, "echo");
        }
    }
    ASSERT_EQ(tl_connect(ctx, &c), sOKAY);
    {
        kivtest::Conn conn(c);
        ASSERT_EQ(tl_putParamString(conn, "GET / HTTP/1.1\r\n\r\n"), sOKAY);
        ASSERT_EQ(tl_send(conn), sOKAY);
        std::string got;
        char ch = 0;
        while (got.size() < kIndex.size() && tl_getParamChar(conn, &ch) == sOKAY) got += ch;
        EXPECT_EQ(got, kIndex);
    }
    tl_freeConnectionInfo(ctx);
}

TEST(ServerHandleTest, CallsOnABadHandleAreRefused) {
    ZHS_GLOBAL_CTX bad{};
    bad.magic = 0x1234;
    for (ZHS_HANDLE_INT h : {static_cast<ZHS_HANDLE_INT>(nullptr), static_cast<ZHS_HANDLE_INT>(&bad)}) {
        KIV_ENCRYPT enc = nullptr;
        const char *docroot = nullptr;
        KIV_BOOL_T diskless = 0;
        EXPECT_EQ(http_addRequestHandler(h, "TFS", nullptr), eHTTP_INVHANDLE);
        EXPECT_EQ(http_startServer(h, KIV_TRUE, nullptr), eHTTP_INVHANDLE);
        EXPECT_EQ(http_stopServer(h), eHTTP_INVHANDLE);
        EXPECT_EQ(http_enableListener(h), eHTTP_INVHANDLE);
        EXPECT_EQ(http_disableListener(h), eHTTP_INVHANDLE);
        EXPECT_EQ(http_endConnection(h, 1), eHTTP_INVHANDLE);
        EXPECT_EQ(http_endAllConnections(h, 1), eHTTP_INVHANDLE);
        EXPECT_EQ(http_setUserLogin(h, "u", enc), eHTTP_INVHANDLE);
        EXPECT_EQ(http_getUserLogin(h, "u", 0, &enc), eHTTP_INVHANDLE);
        EXPECT_EQ(http_removeUserLogin(h, "u"), eHTTP_INVHANDLE);
        EXPECT_EQ(http_getGlobalDocroot(h, &docroot), eHTTP_INVHANDLE);
        EXPECT_EQ(http_getGlobalDiskless(h, &diskless), eHTTP_INVHANDLE);
        http_closeServer(h); // does nothing
    }
    EXPECT_EQ(bad.magic, 0x1234u);
}

TEST(ServerObjectTest, DefaultsHandlersAndOwnerValues) {
    kivtest::TempDir tmp;
    PSP_LOG_CTX log{};
    ASSERT_EQ(psp_log_initCtx(&log), sOKAY);
    ASSERT_EQ(psp_stdout_openEx(&log, tmp.file("console.txt").c_str()), sOKAY);
    ZHS_PARAMS p{};
    p.verbose = 1;
    p.docroot = "/srv/root";
    p.diskless = KIV_TRUE;
    p.pl_ctx = &log;
    ZHS_HANDLE_INT h = nullptr;
    ASSERT_EQ(http_initServer(&p, &p, &h), sOKAY);
    EXPECT_EQ(p.maxContentLen, 65535u);
    EXPECT_EQ(p.maxBufferSize, 4096u);
    auto *g = static_cast<ZHS_GLOBAL_CTX *>(h);
    EXPECT_EQ(g->magic, ZHS_MAGIC);
    EXPECT_EQ(g->thread_done.load(), 1);
    EXPECT_EQ(g->userdata, &p);
    EXPECT_EQ(http_addRequestHandler(h, "tfs", httptest::tfsHandler), sOKAY);
    EXPECT_EQ(g->tfs_reqhandler, httptest::tfsHandler);
    EXPECT_EQ(http_addRequestHandler(h, "GET", httptest::sqlHandler), sOKAY);
    EXPECT_EQ(g->sql_reqhandler, nullptr);
    EXPECT_EQ(g->mir_reqhandler, nullptr);
    EXPECT_EQ(http_addRequestHandler(h, nullptr, httptest::sqlHandler), eINVNULLARG);
    const char *docroot = nullptr;
    KIV_BOOL_T diskless = KIV_FALSE;
    EXPECT_EQ(http_getGlobalDocroot(h, &docroot), sOKAY);
    EXPECT_STREQ(docroot, "/srv/root");
    EXPECT_EQ(http_getGlobalDiskless(h, &diskless), sOKAY);
    EXPECT_EQ(diskless, KIV_TRUE);
    EXPECT_EQ(http_getGlobalDocroot(h, nullptr), eINVNULLARG);
    EXPECT_EQ(http_getGlobalDiskless(h, nullptr), eINVNULLARG);
    http_closeServer(h);
    psp_log_termCtx(&log);
    std::ifstream f(tmp.file("console.txt"));
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_EQ(ss.str(),
              "Document Root: /srv/root\nMaximum Content-length: 65535\nMaximum internal buffer size: 4096\n");
}

} // namespace server_test
} // namespace
