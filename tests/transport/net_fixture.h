// net_fixture.h - real sockets for the transport tests: free ports on the
// loopback host, whether the host has IPv6, plain sockets to play the other
// end of a connection byte by byte, listeners and connection pairs made
// through the transport library, and the heartbeat clock scale.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "transport/uri/conn_uri.h"
#include "transport/heartbeat/hb_internal.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "transport/conn/transport.h"

namespace kivtest {

// Whether a socket can be bound to [::1].
inline bool hasIPv6() {
    const int s = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// A socket bound to a port of the system's choosing on every local address,
// never listening: a connection to the port is refused, and while the
// socket lives no other socket can bind the port and no outgoing connection
// takes it as its source port (which on the loopback host could connect to
// itself). Tests that need "nothing answers on this port" hold one.
class HeldPort {
  public:
    HeldPort() {
        const bool v6 = hasIPv6();
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        EXPECT_GE(fd_, 0);
        sockaddr_storage ss{};
        socklen_t len;
        if (v6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_any;
            len = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            len = sizeof *a;
        }
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&ss), len), 0);
        len = sizeof ss;
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr *>(&ss), &len), 0);
        port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                         : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    }
    ~HeldPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;
    uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A TCP port that nothing uses now on any local address (the system picks
// it), so a listener of the library can take it.
inline uint16_t freePort() { return HeldPort().port(); }

// The first IPv4 address of this machine that is not a loopback one, or "".
inline std::string nonLoopbackAddress() {
    ifaddrs *all = nullptr;
    if (::getifaddrs(&all) != 0) return "";
    std::string found;
    for (const ifaddrs *i = all; i != nullptr && found.empty(); i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) != 0 ||
            (i->ifa_flags & IFF_UP) == 0)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto *a = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
        if (::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) != nullptr) found = text;
    }
    ::freeifaddrs(all);
    return found;
}

// One TCP address.
inline TX_CONN_INFO tcpAddress(const char *host, uint16_t port, uint32_t heartbeat = 0, int32_t tos = 0,
                               int32_t ka_on = 0) {
    TX_CONN_INFO a{};
    a.connType = TX_TCP_INT;
    a.info.tcp.hostname = host;
    a.info.tcp.port = port;
    a.info.tcp.heartbeat = heartbeat;
    a.info.tcp.tos = tos;
    a.info.tcp.ka_on = ka_on;
    return a;
}

// A context over caller-owned addresses (nothing to free).
struct AddressList {
    TX_CONN_INFO info[4]{};
    TX_CONN_CTX ctx{};
    explicit AddressList(std::initializer_list<TX_CONN_INFO> addrs) {
        for (const TX_CONN_INFO &a : addrs) info[ctx.num++] = a;
        ctx.info = info;
    }
};

// A plain socket, closed with the object.
struct RawSocket {
    int fd = -1;
    RawSocket() = default;
    explicit RawSocket(int f) : fd(f) {}
    RawSocket(RawSocket &&o) noexcept : fd(o.fd) { o.fd = -1; }
    RawSocket &operator=(RawSocket &&o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~RawSocket() {
        if (fd >= 0) ::close(fd);
    }

    // Connected to host (a numeric IPv4 or IPv6 address) at port.
    static RawSocket connectTo(const char *host, uint16_t port) {
        sockaddr_storage ss{};
        socklen_t len;
        int family;
        if (std::strchr(host, ':') != nullptr) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            family = AF_INET6;
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port);
            EXPECT_EQ(inet_pton(AF_INET6, host, &a->sin6_addr), 1);
            len = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            family = AF_INET;
            a->sin_family = AF_INET;
            a->sin_port = htons(port);
            EXPECT_EQ(inet_pton(AF_INET, host, &a->sin_addr), 1);
            len = sizeof *a;
        }
        RawSocket s(::socket(family, SOCK_STREAM, 0));
        EXPECT_EQ(::connect(s.fd, reinterpret_cast<sockaddr *>(&ss), len), 0) << host << ":" << port;
        return s;
    }

    // Listening on 127.0.0.1 at a port the system picks (*port).
    static RawSocket listenV4(uint16_t *port) {
        RawSocket s(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(s.fd, 8), 0);
        socklen_t len = sizeof a;
        EXPECT_EQ(::getsockname(s.fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
        *port = ntohs(a.sin_port);
        return s;
    }

    RawSocket accept() const { return RawSocket(::accept(fd, nullptr, nullptr)); }

    void send(const std::string &bytes) const {
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            off += static_cast<size_t>(n);
        }
    }

    // Exactly n bytes, or fewer when the peer closes first.
    std::string recv(size_t n) const {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    }
};

// Bytes from hex pairs: "7E 56" -> "\x7E\x56".
inline std::string unhex(const std::string &h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size();) {
        if (h[i] == ' ') {
            ++i;
            continue;
        }
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

// A listener of the library on a free port, stopped and freed with the
// object.
struct Listener {
    TX_LIST list = nullptr;
    uint16_t port = 0;
    explicit Listener(uint32_t heartbeat = 0) {
        port = freePort();
        const TX_CONN_INFO a = tcpAddress(nullptr, port, heartbeat);
        rc = tl_listen(&a, &list);
        EXPECT_EQ(rc, sOKAY);
    }
    ~Listener() {
        if (list == nullptr) return;
        tl_stoplisten(list);
        tl_freelisten(list);
        PSP_FREE_MEM(list, PSP_TAG_GLOBAL);
    }
    // The next client, waiting as long as the test's time-out allows.
    TX_CONN accept() const {
        TX_CONN c = nullptr;
        KIV_RETCODE r;
        while ((r = tl_accept(list, &c)) == sTIMEOUT) {
        }
        EXPECT_EQ(r, sOKAY);
        return c;
    }
    KIV_RETCODE rc = sOKAY;
};

// A connection closed and freed with the object.
struct Conn {
    TX_CONN c = nullptr;
    Conn() = default;
    explicit Conn(TX_CONN conn) : c(conn) {}
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;
    ~Conn() { tl_discon(c); }
    operator TX_CONN() const { return c; }
};

// A client connected to a listener on the loopback address `host`, and the
// server's end of it.
struct ConnPair {
    Conn client;
    Conn server;
    ConnPair(const Listener &l, const char *host, uint32_t heartbeat = 0) {
        AddressList addrs{tcpAddress(host, l.port, heartbeat)};
        TX_CONN c = nullptr;
        EXPECT_EQ(tl_connect(&addrs.ctx, &c), sOKAY);
        client.c = c;
        server.c = l.accept();
    }
};

// Every heartbeat second lasts 1000/scale ms while the object lives. The
// heartbeat thread is process-wide: started by an earlier test of this
// process, it may be inside a wait of a tick at the old scale and send no
// acknowledgement at the new pace before that wait ends, so the constructor
// lets one old tick pass.
struct ClockScale {
    uint32_t old;
    explicit ClockScale(uint32_t scale) : old(kiv::hb::setClockScale(scale)) { psp_sleep(1000 / old + 50); }
    ~ClockScale() { (void)kiv::hb::setClockScale(old); }
};

} // namespace kivtest
