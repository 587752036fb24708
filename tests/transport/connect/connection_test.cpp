// connection_test.cpp - connections and listeners through the transport
// library: two endpoints in one process over IPv4 and IPv6, connecting over
// a context's addresses in order, listening where something already
// answers, addresses without transport, aborting a blocked reader from
// another thread (the socket closed exactly once), and every allocation of
// connect, accept and listen failed in turn.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../net_fixture.h"
#include "transport/conn/conn_internal.h"
#include "fault_loop.h"
#include "transport/tcp/tcp_internal.h"

namespace {
namespace connection_test {

using namespace kivtest;

TX_CONN_INFO shmAddress() {
    TX_CONN_INFO a{};
    a.connType = TX_SHM_INT;
    a.info.shm.name = "21553";
    return a;
}

uint64_t globalBytes() { return tagInfo(PSP_TAG_GLOBAL).used.current; }

TEST(Connection, RequestAndReplyOverIPv4AndIPv6) {
    Listener l(30);
    EXPECT_NE(std::string(tl_listenMessage(l.list)).find("heartbeat = 30"), std::string::npos);
    for (const char *host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        if (std::string(host) == "::1" && !hasIPv6()) continue;
        ConnPair p(l, host, 30);
        ASSERT_EQ(tl_putParamStringWithLength(p.client, host), sOKAY);
        ASSERT_EQ(tl_send(p.client), sOKAY);
        char b[16];
        ASSERT_EQ(tl_getParamStringWithLength(p.server, b, sizeof b), sOKAY);
        EXPECT_STREQ(b, host);
        ASSERT_EQ(tl_putParamInt32(p.server, 5), sOKAY);
        ASSERT_EQ(tl_send(p.server), sOKAY);
        int32_t v = 0;
        ASSERT_EQ(tl_getParamInt32(p.client, &v), sOKAY);
        EXPECT_EQ(v, 5);
        char name[256];
        EXPECT_EQ(tl_gethostname(p.client, nullptr, 10), eINVNULLARG);
        EXPECT_EQ(tl_gethostname(p.client, name, sizeof name), sOKAY);
    }
}

// An accepted connection knows whether its peer came through the loopback
// interface (IPv4 or IPv6) or through another one, here one of this
// machine's own addresses that is not a loopback one; a connection made by
// connecting cannot tell.
TEST(Connection, AcceptedConnectionsKnowWhereTheirPeerIs) {
    Listener l(30);
    const std::string outside = nonLoopbackAddress();
    struct Case {
        std::string host;
        TX_PEER_KIND peer;
    } cases[] = {{"127.0.0.1", TX_PEER_LOOPBACK}, {"::1", TX_PEER_LOOPBACK}, {outside, TX_PEER_REMOTE}};
    for (const Case &t : cases) {
        SCOPED_TRACE(t.host);
        if ((t.host == "::1" && !hasIPv6()) || t.host.empty()) continue;
        ConnPair p(l, t.host.c_str(), 30);
        ASSERT_NE(p.server.c, nullptr);
        EXPECT_EQ(tl_connPeer(p.server), t.peer);
        EXPECT_EQ(tl_connPeer(p.client), TX_PEER_UNKNOWN);
    }
    EXPECT_EQ(tl_connPeer(nullptr), TX_PEER_UNKNOWN);
}

// Contexts parsed from URIs and legacy names reach the listener.
TEST(Connection, ConnectThroughParsedNames) {
    Listener l;
    const std::string port = std::to_string(l.port);
    std::vector<std::string> names = {"tfs-tcp://127.0.0.1:" + port + ",30,0,1/db", "db@127.0.0.1:" + port};
    if (hasIPv6()) names.push_back("tfs-tcp://[::1]:" + port + "/db");
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        TX_CONN_CTX *ctx = nullptr;
        ASSERT_EQ(tl_parseConnectionUri(name.c_str(), &ctx, nullptr), sOKAY);
        TX_CONN c = nullptr;
        const KIV_RETCODE rc = tl_connect(ctx, &c);
        tl_freeConnectionInfo(ctx);
        ASSERT_EQ(rc, sOKAY);
        Conn client(c);
        Conn server(l.accept());
        ASSERT_EQ(tl_putParamInt64(client, -9), sOKAY);
        ASSERT_EQ(tl_send(client), sOKAY);
        int64_t v = 0;
        EXPECT_EQ(tl_getParamInt64(server, &v), sOKAY);
        EXPECT_EQ(v, -9);
    }
}

// The addresses of a context are tried in order; when all fail the last
// failure comes back, not the code for a context without addresses.
TEST(Connection, ConnectTriesAddressesInOrder) {
    Listener l;
    const uint16_t closed = freePort();
    {
        AddressList addrs{tcpAddress("127.0.0.1", closed), tcpAddress("127.0.0.1", l.port)};
        TX_CONN c = nullptr;
        ASSERT_EQ(tl_connect(&addrs.ctx, &c), sOKAY);
        Conn client(c);
        Conn server(l.accept());
        ASSERT_EQ(tl_putParamUInt8(client, 9), sOKAY);
        ASSERT_EQ(tl_send(client), sOKAY);
        uint8_t v = 0;
        EXPECT_EQ(tl_getParamUInt8(server, &v), sOKAY);
        EXPECT_EQ(v, 9);
    }
    const struct {
        AddressList addrs;
        KIV_RETCODE rc;
    } failing[] = {
        {AddressList{tcpAddress("127.0.0.1", closed), shmAddress()}, eTX_CONNECT},
        {AddressList{shmAddress(), tcpAddress("127.0.0.1", closed)}, eTX_CONNECT},
        {AddressList{tcpAddress("", closed)}, eTX_HOSTNAME},
        {AddressList{}, eTFS_CONNECT},
    };
    for (const auto &f : failing) {
        TX_CONN c = nullptr;
        EXPECT_EQ(tl_connect(&f.addrs.ctx, &c), f.rc);
        EXPECT_EQ(c, nullptr);
    }
}

// Something already answers: 10001, and the failed call leaves nothing
// listening (once the first listener stops, the port is dead).
TEST(Connection, ListenWhereSomethingAnswers) {
    uint16_t port;
    {
        Listener first;
        port = first.port;
        const TX_CONN_INFO a = tcpAddress(nullptr, port);
        TX_LIST second = nullptr;
        EXPECT_EQ(tl_listen(&a, &second), sDUPLICATE);
        EXPECT_EQ(second, nullptr);
        Conn probe(first.accept()); // the probe's connection reached the first listener
    }
    AddressList addrs{tcpAddress("127.0.0.1", port)};
    TX_CONN c = nullptr;
    EXPECT_EQ(tl_connect(&addrs.ctx, &c), eTX_CONNECT);

    TX_LIST l = nullptr;
    TX_CONN_INFO uuid{};
    uuid.connType = TX_UUID_INT;
    EXPECT_EQ(tl_listen(&uuid, &l), eTX_GENERROR);
}

TEST(Connection, DisabledListenerRefusesUntilEnabled) {
    Listener l;
    AddressList addrs{tcpAddress("127.0.0.1", l.port)};
    tl_disable(l.list);
    TX_CONN c = nullptr;
    EXPECT_EQ(tl_connect(&addrs.ctx, &c), eTX_CONNECT);
    ASSERT_EQ(tl_enable(l.list), sOKAY);
    ASSERT_EQ(tl_connect(&addrs.ctx, &c), sOKAY);
    Conn client(c);
    Conn server(l.accept());
}

// A listener disabled and enabled again while its accept loop polls in
// another thread, as a server's accept thread does: the loop sees refusals
// while disabled and gets the client once enabled.
TEST(Connection, DisableAndEnableUnderARunningAcceptLoop) {
    Listener l;
    std::atomic<bool> stop{false};
    std::atomic<TX_CONN> got{nullptr};
    std::thread acceptor([&] {
        while (!stop.load() && got.load() == nullptr) {
            TX_CONN c = nullptr;
            if (tl_accept(l.list, &c) == sOKAY) got.store(c);
        }
    });
    struct Joiner { // also on a failed assertion
        std::atomic<bool> &stop;
        std::thread &t;
        ~Joiner() {
            stop.store(true);
            if (t.joinable()) t.join();
        }
    } joiner{stop, acceptor};
    tl_disable(l.list);
    AddressList addrs{tcpAddress("127.0.0.1", l.port)};
    TX_CONN c = nullptr;
    EXPECT_EQ(tl_connect(&addrs.ctx, &c), eTX_CONNECT);
    ASSERT_EQ(tl_enable(l.list), sOKAY);
    ASSERT_EQ(tl_connect(&addrs.ctx, &c), sOKAY);
    Conn client(c);
    acceptor.join();
    Conn server(got.load());
    ASSERT_NE(server.c, nullptr);
    ASSERT_EQ(tl_putParamInt32(client, 11), sOKAY);
    ASSERT_EQ(tl_send(client), sOKAY);
    int32_t v = 0;
    EXPECT_EQ(tl_getParamInt32(server, &v), sOKAY);
    EXPECT_EQ(v, 11);
}

// tl_abort from another thread ends a read blocked in the owner; the
// owner's tl_discon then does not close the socket a second time (the
// descriptor number, reused meanwhile by a new socket, stays open).
TEST(Connection, AbortEndsABlockedReadAndClosesOnce) {
    Listener l;
    ConnPair p(l, "127.0.0.1");
    const int fd = static_cast<TCP_CONNECTION *>(static_cast<HB_CONNECTION *>(p.server.c->connection)->conn)->sock;
    int32_t v = 0;
    KIV_RETCODE rc = sOKAY;
    std::thread owner([&] { rc = tl_getParamInt32(p.server, &v); });
    psp_sleep(20);
    tl_abort(p.server);
    owner.join();
    EXPECT_EQ(rc, eTX_NETREAD);
    EXPECT_EQ(tl_send(p.server), eTX_NETWRITE);
    tl_abort(p.server); // a second abort does nothing

    const int reused = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(reused, 0);
    Conn gone(p.server.c);
    p.server.c = nullptr;
    tl_discon(gone.c);
    gone.c = nullptr;
    EXPECT_NE(fcntl(reused, F_GETFD), -1) << "the descriptor " << fd << " was closed twice";
    ::close(reused);
}

// Waits (at most 5 s) until the connection's descriptor polls readable.
bool readable(TX_CONN c) {
    pollfd p{tl_pollDescriptor(c), POLLIN, 0};
    return p.fd >= 0 && ::poll(&p, 1, 5000) == 1;
}

std::string peeked(TX_CONN c, KIV_RETCODE *rc) {
    char buf[64];
    uint32_t got = 0;
    *rc = tl_peekInput(c, buf, sizeof buf, &got);
    return std::string(buf, *rc == sOKAY ? got : 0);
}

// A peek shows what the next message read gets, as far as it has come, and
// takes nothing: a heartbeat peer's handshake and the acknowledgements ahead
// of a message are left out, as the reads leave them out.
TEST(Connection, PeekShowsTheNextMessageWithoutTakingIt) {
    ClockScale fast(100); // acknowledgements every 10 ms of quiet
    Listener l;
    ConnPair p(l, "127.0.0.1", 5);
    KIV_RETCODE rc = sNOTFOUND;
    ASSERT_TRUE(readable(p.server)); // the handshake
    EXPECT_EQ(peeked(p.server, &rc), "");
    EXPECT_EQ(rc, sOKAY);
    for (const char *line : {"TFS first\r\n", "SQL second\r\n"}) {
        SCOPED_TRACE(line);
        psp_sleep(60); // the client's acknowledgements come ahead of the message
        ASSERT_EQ(tl_putParamFcnID(p.client, line), sOKAY);
        ASSERT_EQ(tl_send(p.client), sOKAY);
        std::string seen;
        for (int i = 0; i < 500 && seen.size() < strlen(line); ++i) {
            seen = peeked(p.server, &rc);
            ASSERT_EQ(rc, sOKAY);
            psp_sleep(1);
        }
        EXPECT_EQ(seen, line);
        EXPECT_EQ(peeked(p.server, &rc), line) << "the peek took bytes";
        ASSERT_EQ(tl_beginMessage(p.server), sOKAY);
        std::string read;
        for (size_t i = 0; i < strlen(line); ++i) {
            char ch = 0;
            ASSERT_EQ(tl_getParamChar(p.server, &ch), sOKAY);
            read += ch;
        }
        EXPECT_EQ(read, line);
    }

    // A plain client: its bytes as they are, nothing while they may still be
    // a handshake, and the close once nothing is left.
    struct Plain {
        std::string sent;
        std::string seen;
    } plain[] = {{"GE", "GE"}, {std::string("\x7E\x56", 2), ""}, {"", ""}};
    for (const Plain &c : plain) {
        RawSocket raw = RawSocket::connectTo("127.0.0.1", l.port);
        Conn server(l.accept());
        if (!c.sent.empty()) {
            raw.send(c.sent);
            ASSERT_TRUE(readable(server));
        }
        EXPECT_EQ(peeked(server, &rc), c.seen);
        EXPECT_EQ(rc, sOKAY);
        raw = RawSocket();
        ASSERT_TRUE(readable(server));
        EXPECT_EQ(peeked(server, &rc), c.seen);
        EXPECT_EQ(rc, c.sent.empty() ? eTX_NETREAD : sOKAY);
        tl_abort(server);
        EXPECT_EQ(tl_pollDescriptor(server), -1);
        EXPECT_EQ(peeked(server, &rc), "");
        EXPECT_EQ(rc, eTX_NETREAD);
    }
    EXPECT_EQ(tl_pollDescriptor(nullptr), -1);
}

// tl_free lets the record go and leaves the transport alone.
TEST(Connection, FreeLeavesTheTransport) {
    Listener l;
    ConnPair p(l, "127.0.0.1");
    TX_CONNECTION object = p.client.c->connection;
    tl_free(p.client.c);
    p.client.c = nullptr;
    ASSERT_EQ(tl_getHbFunctions()->write_fcn(object, "\0\0\0\x07", 4), sOKAY);
    int32_t v = 0;
    EXPECT_EQ(tl_getParamInt32(p.server, &v), sOKAY);
    EXPECT_EQ(v, 7);
    (void)tl_getHbFunctions()->discon_fcn(object);
    tl_getHbFunctions()->free_fcn(object);
}

// Each allocation of connect, accept and listen failed in turn: eNOMEMORY,
// no memory and no descriptor left, until the call gets through.
TEST(Connection, AllocationFailuresLeaveNothing) {
    Listener l;
    AddressList addrs{tcpAddress("127.0.0.1", l.port)};
    auto loop = [](const char *what, const std::function<KIV_RETCODE()> &op, const std::function<void()> &undo) {
        SCOPED_TRACE(what);
        for (uint64_t n = 1;; ++n) {
            const uint64_t bytes = globalBytes();
            const int fds = faultloop::openDescriptors();
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = op();
            const bool failed = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (rc == sOKAY) { // got through, or absorbed the failure
                undo();
                if (!failed) return;
                continue;
            }
            EXPECT_TRUE(failed);
            EXPECT_EQ(rc, eNOMEMORY) << "allocation " << n;
            EXPECT_EQ(globalBytes(), bytes) << "allocation " << n;
            EXPECT_EQ(faultloop::openDescriptors(), fds) << "allocation " << n;
            ASSERT_LT(n, 100u);
        }
    };
    TX_CONN c = nullptr;
    std::vector<TX_CONN> accepted;
    loop(
        "connect", [&] { return tl_connect(&addrs.ctx, &c); }, [&] { tl_discon(c); });
    for (int i = 0; i < 20; ++i) { // clients waiting to be accepted
        ASSERT_EQ(tl_connect(&addrs.ctx, &c), sOKAY);
        accepted.push_back(c);
    }
    loop(
        "accept",
        [&] {
            KIV_RETCODE rc;
            while ((rc = tl_accept(l.list, &c)) == sTIMEOUT) {
            }
            return rc;
        },
        [&] { tl_discon(c); });
    for (TX_CONN a : accepted) tl_discon(a);
    TX_LIST list = nullptr;
    const TX_CONN_INFO a = tcpAddress(nullptr, freePort());
    loop(
        "listen", [&] { return tl_listen(&a, &list); },
        [&] {
            tl_stoplisten(list);
            tl_freelisten(list);
            PSP_FREE_MEM(list, PSP_TAG_GLOBAL);
        });
}

} // namespace connection_test
} // namespace
