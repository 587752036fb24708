// tcp_test.cpp - the plain TCP transport through its table: the listen
// message, IPv4 and IPv6 clients on one listener, the local probe, resolver
// and connect failures, reads with and without time-out, closes from another
// thread, disabling and enabling a listener.
#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "../net_fixture.h"
#include "transport/tcp/tcp_internal.h"

namespace {

using namespace kivtest;

const TX_FCNS &tcpT() { return *tl_getTcpFunctions(); }

// A TCP listener made through the table, closed and freed with the object.
struct TcpListener {
    TX_CONNECTION obj = nullptr;
    const char *msg = nullptr;
    uint16_t port = 0;
    explicit TcpListener(int32_t ka_on = 0, int32_t tos = 0, uint32_t heartbeat = 0) {
        port = freePort();
        const TX_CONN_INFO a = tcpAddress(nullptr, port, heartbeat, tos, ka_on);
        EXPECT_EQ(tcpT().listen_fcn(&a, &obj, &msg), sOKAY);
    }
    ~TcpListener() {
        if (obj != nullptr) {
            (void)tcpT().discon_fcn(obj);
            tcpT().free_fcn(obj);
        }
        PSP_FREE_MEM(const_cast<char *>(msg), PSP_TAG_GLOBAL);
    }
    TX_CONNECTION accept() const {
        TX_CONNECTION c = nullptr;
        KIV_RETCODE rc;
        while ((rc = tcpT().accept_fcn(obj, &c)) == sTIMEOUT) {
        }
        EXPECT_EQ(rc, sOKAY);
        return c;
    }
};

// A transport object closed and freed with the holder.
struct TcpConn {
    TX_CONNECTION c = nullptr;
    ~TcpConn() {
        if (c != nullptr) {
            (void)tcpT().discon_fcn(c);
            tcpT().free_fcn(c);
        }
    }
};

std::string readSome(TX_CONNECTION c, uint32_t timeout, KIV_RETCODE *rc) {
    char buf[64];
    uint32_t got = 0;
    *rc = tcpT().read_fcn(c, buf, sizeof buf, &got, timeout);
    return *rc == sOKAY ? std::string(buf, got) : std::string();
}

TEST(TcpListen, MessageNamesPortProtocolsAndOptions) {
    const std::string proto = hasIPv6() ? "IPv4,IPv6" : "IPv4";
    {
        TcpListener l(1, 0, 30);
        EXPECT_EQ(std::string(l.msg), "TCP/IP: Port = " + std::to_string(l.port) + " [Protocol(s): " + proto +
                                          "]\n    keepalive is on\n    tos is not specified\n    heartbeat = 30");
    }
    {
        TcpListener l(0, 16, 0);
        EXPECT_EQ(std::string(l.msg), "TCP/IP: Port = " + std::to_string(l.port) + " [Protocol(s): " + proto +
                                          "]\n    keepalive is off\n    tos = 16\n    heartbeat = 0");
    }
}

TEST(TcpListen, PortInUseFails) {
    TcpListener first;
    const TX_CONN_INFO a = tcpAddress(nullptr, first.port);
    TX_CONNECTION obj = nullptr;
    const char *msg = nullptr;
    EXPECT_EQ(tcpT().listen_fcn(&a, &obj, &msg), eTX_LISTEN);
    EXPECT_EQ(obj, nullptr);
}

// Both loopback families reach the one listener; bytes go both ways.
TEST(TcpConnect, IPv4AndIPv6ClientsOnOneListener) {
    TcpListener l;
    for (const char *host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        if (std::string(host) == "::1" && !hasIPv6()) continue;
        const TX_CONN_INFO a = tcpAddress(host, l.port, 0, 16, 1);
        TcpConn client, server;
        ASSERT_EQ(tcpT().connect_fcn(&a, &client.c, 0), sOKAY);
        server.c = l.accept();
        EXPECT_EQ(static_cast<TCP_CONNECTION *>(client.c)->ka_on, 1);
        ASSERT_EQ(tcpT().write_fcn(client.c, "ping", 4), sOKAY);
        KIV_RETCODE rc;
        EXPECT_EQ(readSome(server.c, 0, &rc), "ping");
        ASSERT_EQ(tcpT().write_fcn(server.c, "pong!", 5), sOKAY);
        EXPECT_EQ(readSome(client.c, 5000, &rc), "pong!");
        int ka = 0;
        socklen_t len = sizeof ka;
        ASSERT_EQ(getsockopt(static_cast<TCP_CONNECTION *>(client.c)->sock.load(), SOL_SOCKET, SO_KEEPALIVE, &ka, &len),
                  0);
        EXPECT_NE(ka, 0);
    }
}

// local_only goes to the loopback host whatever the address names: the probe
// a listener makes before it takes an address.
TEST(TcpConnect, LocalOnlyIgnoresTheHost) {
    TcpListener l;
    const TX_CONN_INFO a = tcpAddress("no-such-host.invalid", l.port);
    TcpConn c;
    EXPECT_EQ(tcpT().connect_fcn(&a, &c.c, 0), eTX_HOSTNAME);
    ASSERT_EQ(tcpT().connect_fcn(&a, &c.c, 1), sOKAY);
    TcpConn s;
    s.c = l.accept();
}

TEST(TcpConnect, Failures) {
    TX_CONNECTION c = nullptr;
    const TX_CONN_INFO empty = tcpAddress("", 1234);
    EXPECT_EQ(tcpT().connect_fcn(&empty, &c, 0), eTX_HOSTNAME);
    const HeldPort held; // bound, never listening: the connection is refused
    const TX_CONN_INFO refused = tcpAddress("127.0.0.1", held.port());
    EXPECT_EQ(tcpT().connect_fcn(&refused, &c, 0), eTX_CONNECT);
    EXPECT_EQ(c, nullptr);
}

// A name that resolves to several addresses, the first refusing: "localhost"
// gives [::1] and 127.0.0.1 on most hosts; the listener takes only IPv4.
TEST(TcpConnect, LaterResolvedAddressAnswers) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    ASSERT_EQ(getaddrinfo("localhost", nullptr, &hints, &res), 0);
    const bool v6First = res->ai_family == AF_INET6;
    bool hasV4 = false;
    for (addrinfo *r = res; r != nullptr; r = r->ai_next) hasV4 = hasV4 || r->ai_family == AF_INET;
    freeaddrinfo(res);
    if (!v6First || !hasV4) GTEST_SKIP() << "localhost does not resolve to [::1] before 127.0.0.1 here";
    uint16_t port = 0;
    RawSocket v4 = RawSocket::listenV4(&port);
    const TX_CONN_INFO a = tcpAddress("localhost", port);
    TcpConn c;
    ASSERT_EQ(tcpT().connect_fcn(&a, &c.c, 0), sOKAY);
    RawSocket peer = v4.accept();
    ASSERT_EQ(tcpT().write_fcn(c.c, "v4", 2), sOKAY);
    EXPECT_EQ(peer.recv(2), "v4");
}

TEST(TcpAccept, NoClientTimesOut) {
    TcpListener l;
    TX_CONNECTION c = nullptr;
    EXPECT_EQ(tcpT().accept_fcn(l.obj, &c), sTIMEOUT);
    EXPECT_EQ(c, nullptr);
}

TEST(TcpRead, TimeOutPeerCloseAndWriteFailure) {
    TcpListener l;
    const TX_CONN_INFO a = tcpAddress("127.0.0.1", l.port);
    TcpConn client, server;
    ASSERT_EQ(tcpT().connect_fcn(&a, &client.c, 0), sOKAY);
    server.c = l.accept();
    KIV_RETCODE rc;
    (void)readSome(server.c, 100, &rc);
    EXPECT_EQ(rc, sTIMEOUT);
    char b;
    uint32_t got = 0;
    EXPECT_EQ(tcpT().read_fcn(nullptr, &b, 1, &got, 0), eINVNULLARG);
    EXPECT_EQ(tcpT().read_fcn(server.c, nullptr, 1, &got, 0), eINVNULLARG);

    EXPECT_EQ(tcpT().discon_fcn(client.c), sOKAY);
    (void)readSome(server.c, 0, &rc);
    EXPECT_EQ(rc, eTX_NETREAD);
    // Writing to a peer that has gone fails once the reset arrives.
    KIV_RETCODE w = sOKAY;
    for (int i = 0; i < 100 && w == sOKAY; ++i) w = tcpT().write_fcn(server.c, "x", 1);
    EXPECT_EQ(w, eTX_NETWRITE);
    EXPECT_EQ(tcpT().write_fcn(client.c, "x", 1), eTX_NETWRITE); // closed here
}

// With a time-out, bytes already there are taken without waiting, a read
// that finds none waits for the next ones, and the peer's close while one
// waits or after its last bytes is a read failure, not a time-out.
TEST(TcpRead, WithTimeOutTakesWaitingBytesAndWaitsForLaterOnes) {
    TcpListener l;
    const TX_CONN_INFO a = tcpAddress("127.0.0.1", l.port);
    TcpConn client, server;
    ASSERT_EQ(tcpT().connect_fcn(&a, &client.c, 0), sOKAY);
    server.c = l.accept();
    KIV_RETCODE rc;
    ASSERT_EQ(tcpT().write_fcn(client.c, "ready", 5), sOKAY);
    std::string got;
    while (got.size() < 5 && (got += readSome(server.c, 10000, &rc), rc == sOKAY)) {
    }
    EXPECT_EQ(got, "ready");

    std::thread late([&] {
        psp_sleep(20);
        EXPECT_EQ(tcpT().write_fcn(client.c, "late", 4), sOKAY);
        psp_sleep(20);
        ::shutdown(static_cast<TCP_CONNECTION *>(client.c)->sock.load(), SHUT_WR);
    });
    got.clear();
    while (got.size() < 4 && (got += readSome(server.c, 10000, &rc), rc == sOKAY)) {
    }
    EXPECT_EQ(got, "late");
    (void)readSome(server.c, 10000, &rc); // waits, then sees the close
    EXPECT_EQ(rc, eTX_NETREAD);
    late.join();
    (void)readSome(server.c, 10000, &rc); // closed already: fails at once
    EXPECT_EQ(rc, eTX_NETREAD);
}

// Another thread's close makes a blocked read return.
TEST(TcpRead, CloseFromAnotherThreadEndsBlockedRead) {
    TcpListener l;
    const TX_CONN_INFO a = tcpAddress("127.0.0.1", l.port);
    TcpConn client, server;
    ASSERT_EQ(tcpT().connect_fcn(&a, &client.c, 0), sOKAY);
    server.c = l.accept();
    KIV_RETCODE rc = sOKAY;
    std::thread reader([&] { (void)readSome(server.c, 0, &rc); });
    psp_sleep(20);
    EXPECT_EQ(tcpT().discon_fcn(server.c), sOKAY);
    reader.join();
    EXPECT_EQ(rc, eTX_NETREAD);
}

TEST(TcpListen, DisableAndEnable) {
    TcpListener l(1);
    const TX_CONN_INFO a = tcpAddress("127.0.0.1", l.port);
    EXPECT_EQ(tcpT().disable_fcn(l.obj), sOKAY);
    TcpConn c;
    EXPECT_EQ(tcpT().connect_fcn(&a, &c.c, 0), eTX_CONNECT);
    ASSERT_EQ(tcpT().enable_fcn(l.obj), sOKAY);
    EXPECT_EQ(static_cast<TCP_CONNECTION *>(l.obj)->port, l.port);
    ASSERT_EQ(tcpT().connect_fcn(&a, &c.c, 0), sOKAY);
    TcpConn s;
    s.c = l.accept();
}

TEST(TcpHostname, NameOfTheMachine) {
    char name[256];
    EXPECT_EQ(tcpT().gethostname_fcn(nullptr, 10), eINVNULLARG);
    ASSERT_EQ(tcpT().gethostname_fcn(name, sizeof name), sOKAY);
    char expected[256];
    ASSERT_EQ(gethostname(expected, sizeof expected), 0);
    EXPECT_STREQ(name, expected);
}

} // namespace
