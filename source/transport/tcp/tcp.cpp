// tcp.cpp - the TCP transport: plain stream sockets over IPv4 and IPv6.
//
// Never chosen directly for an address: the heartbeat layer wraps this table
// and adds its handshake and acknowledgements. The transport owns the socket
// options a connection URI carries, TCP keep-alive and the IP type of
// service (traffic class on IPv6). A listener takes one IPv6 socket that
// also accepts IPv4 clients where the host has IPv6, else an IPv4 socket.
#include <cerrno>
#include <cstring>
#include <new>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "psp/psp.h"
#include "psp/psp_format.h"
#include "psp/kiv_assert.h"
#include "psp/psp_time.h"
#include "transport/tcp/tcp_internal.h"

namespace {

constexpr int kBacklog = 128;
constexpr int kAcceptPollMs = 10;

TCP_CONNECTION *tcpOf(TX_CONNECTION_C conn) { return static_cast<TCP_CONNECTION *>(const_cast<void *>(conn)); }

uint16_t portOrDefault(uint16_t port) { return port != 0 ? port : static_cast<uint16_t>(TL_DEFAULT_PORT); }

// Closes a descriptor, repeating while interrupted.
int closeSocket(SOCKET s) {
    int rc;
    do {
        rc = ::close(s);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// The address family of a socket, AF_UNSPEC when it cannot be told.
int familyOf(SOCKET s) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(s, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return AF_UNSPEC;
    return ss.ss_family;
}

// Sets the type of service (IPv4) or traffic class (IPv6); nothing for 0.
bool applyTos(SOCKET s, int family, int32_t tos) {
    if (tos == 0) return true;
    const int value = tos;
    if (family == AF_INET6) return ::setsockopt(s, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof value) == 0;
    return ::setsockopt(s, IPPROTO_IP, IP_TOS, &value, sizeof value) == 0;
}

void setKeepAlive(SOCKET s, int32_t ka_on) {
    const int value = ka_on != 0 ? 1 : 0;
    // A socket that refuses keep-alive still works; nothing to report.
    (void)::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value);
}

// A listening socket on every local address at port; *proto names the
// families it serves.
KIV_RETCODE openListener(uint16_t port, SOCKET *out, const char **proto) {
    const int one = 1;
    SOCKET s = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (s >= 0) {
        const int zero = 0;
        (void)::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero); // dual stack where allowed
        (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(port);
        if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            (void)closeSocket(s);
            return eTX_LISTEN;
        }
        *proto = "IPv4,IPv6";
    } else {
        s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s < 0) return eTX_LISTEN;
        (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            (void)closeSocket(s);
            return eTX_LISTEN;
        }
        *proto = "IPv4";
    }
    if (::listen(s, kBacklog) != 0) {
        (void)closeSocket(s);
        return eTX_LISTEN;
    }
    *out = s;
    return sOKAY;
}

TCP_CONNECTION *newConnection(SOCKET s) {
    void *p = PSP_GET_MEM(sizeof(TCP_CONNECTION), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr);
    if (p == nullptr) return nullptr;
    auto *c = new (p) TCP_CONNECTION{};
    c->sock.store(s);
    return c;
}

// Closes the descriptor once, whoever gets here first.
KIV_RETCODE finishClose(TCP_CONNECTION *c) {
    if (c->closed.exchange(1) != 0) return sOKAY;
    KIV_ASSERT((c->state.load() & ~kTcpClosing) == 0); // no call is on the descriptor it closes
    const SOCKET s = c->sock.exchange(-1);
    return s < 0 || closeSocket(s) == 0 ? sOKAY : eTX_GENERROR;
}

// Counts a call in on the descriptor; -1 once a close has begun.
SOCKET enterSocket(TCP_CONNECTION *c) {
    uint32_t st = c->state.load();
    do {
        if ((st & kTcpClosing) != 0) return -1;
    } while (!c->state.compare_exchange_weak(st, st + 1));
    KIV_ASSERT(((st + 1) & kTcpClosing) == 0); // the count of calls stays below the closing bit
    return c->sock.load();
}

// Counts a call out; the last one out after a close closes the descriptor.
void leaveSocket(TCP_CONNECTION *c) {
    const uint32_t before = c->state.fetch_sub(1);
    KIV_ASSERT((before & ~kTcpClosing) != 0);               // only a call that entered leaves
    if (before == (kTcpClosing | 1u)) (void)finishClose(c); // a close error has no one to go to
}

// Shuts the socket down both ways, so blocked calls return, and closes it
// now or (when a call is still on it) when the last call leaves.
KIV_RETCODE closeConnection(TCP_CONNECTION *c) {
    const uint32_t before = c->state.fetch_or(kTcpClosing);
    if ((before & kTcpClosing) != 0) return sOKAY;
    if (const SOCKET s = c->sock.load(); s >= 0) (void)::shutdown(s, SHUT_RDWR);
    return before == 0 ? finishClose(c) : sOKAY;
}

KIV_RETCODE tcp_startup(const char * /*docroot*/, uint32_t /*diskless*/) { return sOKAY; }

void tcp_cleanup(void) {}

KIV_RETCODE tcp_listen(const TX_CONN_INFO *info, TX_CONNECTION *conn, const char **msg) {
    if (info == nullptr || conn == nullptr || msg == nullptr) return eINVNULLARG;
    const TX_TCP_CONN_INFO &tcp = info->info.tcp;
    const uint16_t port = portOrDefault(tcp.port);
    SOCKET s = -1;
    const char *proto = nullptr;
    KIV_TRY(openListener(port, &s, &proto));
    KIV_ASSERT(s >= 0 && proto != nullptr);

    TCP_CONNECTION *c = newConnection(s);
    if (c == nullptr) {
        (void)closeSocket(s);
        return eNOMEMORY;
    }
    c->port = port;
    c->tos = static_cast<uint16_t>(tcp.tos);
    c->ka_on = tcp.ka_on;
    setKeepAlive(s, tcp.ka_on);

    char tosLine[48];
    if (tcp.tos != 0)
        (void)psp_snprintf(tosLine, sizeof tosLine, "\n    tos = %d", tcp.tos);
    else
        (void)psp_snprintf(tosLine, sizeof tosLine, "\n    tos is not specified");
    char *text = psp_makeStrVA(__FILE__, __LINE__, PSP_TAG_GLOBAL,
                               "TCP/IP: Port = %hu [Protocol(s): %s]\n    keepalive is %s%s\n    heartbeat = %u", port,
                               proto, tcp.ka_on != 0 ? "on" : "off", tosLine, tcp.heartbeat);
    if (text == nullptr) {
        (void)closeConnection(c);
        PSP_FREE_MEM(c, PSP_TAG_GLOBAL);
        return eNOMEMORY;
    }
    *conn = c;
    *msg = text;
    return sOKAY;
}

KIV_RETCODE tcp_accept(TX_CONNECTION_C srv, TX_CONNECTION *conn) {
    if (srv == nullptr || conn == nullptr) return eINVNULLARG;
    TCP_CONNECTION *l = tcpOf(srv);
    const SOCKET ls = enterSocket(l);
    if (ls < 0) return eTX_ACCEPT;
    pollfd p{ls, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, kAcceptPollMs);
    } while (n < 0 && errno == EINTR);
    SOCKET s = -1;
    if (n > 0) {
        do {
            s = ::accept(ls, nullptr, nullptr);
        } while (s < 0 && errno == EINTR);
    }
    const int family = s >= 0 ? familyOf(ls) : AF_UNSPEC;
    leaveSocket(l);
    if (n < 0) return eTX_ACCEPT;
    if (n == 0) return sTIMEOUT;
    if (s < 0) return eTX_ACCEPT;
    const int one = 1;
    if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 || !applyTos(s, family, l->tos)) {
        (void)closeSocket(s);
        return eTX_ACCEPT;
    }
    TCP_CONNECTION *c = newConnection(s);
    if (c == nullptr) {
        (void)closeSocket(s);
        return eNOMEMORY;
    }
    *conn = c;
    return sOKAY;
}

KIV_RETCODE tcp_connect(const TX_CONN_INFO *info, TX_CONNECTION *conn, int32_t local_only) {
    if (info == nullptr || conn == nullptr) return eINVNULLARG;
    const TX_TCP_CONN_INFO &tcp = info->info.tcp;
    const char *host = local_only != 0 || tcp.hostname == nullptr ? TL_LOOPBACK_HOST : tcp.hostname;
    const uint16_t port = portOrDefault(tcp.port);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *addrs = nullptr;
    if (host[0] == '\0' || ::getaddrinfo(host, nullptr, &hints, &addrs) != 0) return eTX_HOSTNAME;

    SOCKET s = -1;
    for (addrinfo *a = addrs; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET)
            reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_port = htons(port);
        else if (a->ai_family == AF_INET6)
            reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_port = htons(port);
        else
            continue;
        s = ::socket(a->ai_family, SOCK_STREAM, IPPROTO_TCP);
        if (s < 0) break; // no socket at all: give up at once
        int rc = applyTos(s, a->ai_family, tcp.tos) ? 0 : -1;
        if (rc == 0) {
            do {
                rc = ::connect(s, a->ai_addr, a->ai_addrlen);
            } while (rc != 0 && errno == EINTR);
        }
        if (rc == 0) break;
        (void)closeSocket(s);
        s = -1;
    }
    ::freeaddrinfo(addrs);
    if (s < 0) return eTX_CONNECT;

    TCP_CONNECTION *c = newConnection(s);
    if (c == nullptr) {
        (void)closeSocket(s);
        return eNOMEMORY;
    }
    c->tos = static_cast<uint16_t>(tcp.tos);
    c->ka_on = tcp.ka_on;
    setKeepAlive(s, tcp.ka_on);
    *conn = c;
    return sOKAY;
}

KIV_RETCODE tcp_discon(TX_CONNECTION_C conn) {
    if (conn == nullptr) return eINVNULLARG;
    return closeConnection(tcpOf(conn));
}

KIV_RETCODE tcp_read(TX_CONNECTION conn, void *data, uint32_t size, uint32_t *actual, uint32_t timeout) {
    if (conn == nullptr || data == nullptr || actual == nullptr) return eINVNULLARG;
    TCP_CONNECTION *c = tcpOf(conn);
    const SOCKET s = enterSocket(c);
    if (s < 0) return eTX_NETREAD;
    ssize_t got = -1;
    if (timeout != 0) {
        // Data that is already there is taken at once; only a read that
        // would block waits in poll, so a stream of large reads costs one
        // system call each instead of two.
        do {
            got = ::recv(s, data, size, MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{s, POLLIN, 0};
            int n;
            do {
                n = ::poll(&p, 1, timeout > 0x7FFFFFFFu ? -1 : static_cast<int>(timeout));
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                leaveSocket(c);
                return n < 0 ? eTX_NETREAD : sTIMEOUT;
            }
            do {
                got = ::recv(s, data, size, 0);
            } while (got < 0 && errno == EINTR);
        }
    } else {
        do {
            got = ::recv(s, data, size, 0);
        } while (got < 0 && errno == EINTR);
    }
    leaveSocket(c);
    if (got <= 0) return eTX_NETREAD;
    KIV_ASSERT(static_cast<size_t>(got) <= size);
    *actual = static_cast<uint32_t>(got);
    return sOKAY;
}

KIV_RETCODE tcp_write(TX_CONNECTION conn, const void *data, uint32_t size) {
    if (conn == nullptr || (data == nullptr && size != 0)) return eINVNULLARG;
    TCP_CONNECTION *c = tcpOf(conn);
    const SOCKET s = enterSocket(c);
    if (s < 0) return eTX_NETWRITE;
    const auto *p = static_cast<const char *>(data);
    uint32_t left = size;
    KIV_RETCODE rc = sOKAY;
    while (left > 0) {
        // MSG_NOSIGNAL: a peer that has gone is a write failure, not SIGPIPE.
        const ssize_t sent = ::send(s, p, left, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            rc = eTX_NETWRITE;
            break;
        }
        KIV_ASSERT(static_cast<size_t>(sent) <= left);
        p += sent;
        left -= static_cast<uint32_t>(sent);
    }
    leaveSocket(c);
    return rc;
}

KIV_RETCODE tcp_gethostname(char *name, int32_t namelen) {
    if (name == nullptr) return eINVNULLARG;
    if (namelen <= 0) return eTX_GENERROR;
    if (::gethostname(name, static_cast<size_t>(namelen)) != 0) return eTX_GENERROR;
    name[namelen - 1] = '\0';
    return sOKAY;
}

void tcp_free(TX_CONNECTION conn) {
    if (conn == nullptr) return;
    TCP_CONNECTION *c = tcpOf(conn);
    // An object freed without a close still owns its descriptor; no call
    // is on it any more, so the close happens now.
    (void)closeConnection(c);
    KIV_ASSERT((c->state.load() & ~kTcpClosing) == 0 && c->closed.load() != 0);
    PSP_FREE_MEM(c, PSP_TAG_GLOBAL);
}

KIV_RETCODE tcp_disable(TX_CONNECTION conn) {
    if (conn == nullptr) return eINVNULLARG;
    return closeConnection(tcpOf(conn));
}

KIV_RETCODE tcp_enable(TX_CONNECTION conn) {
    if (conn == nullptr) return eINVNULLARG;
    TCP_CONNECTION *c = tcpOf(conn);
    if ((c->state.load() & kTcpClosing) == 0) return sOKAY; // still listening
    // A call still on the old socket (an accept polls for 10 ms at most)
    // leaves soon, since the close shut the socket down.
    for (int i = 0; i < 1000 && c->closed.load() == 0; ++i) psp_sleep(1);
    if (c->closed.load() == 0) return eTX_LISTEN;
    SOCKET s = -1;
    const char *proto = nullptr;
    KIV_ASSERT(c->sock.load() < 0); // the old descriptor is closed
    KIV_TRY(openListener(c->port, &s, &proto));
    setKeepAlive(s, c->ka_on);
    c->sock.store(s);
    c->closed.store(0);
    c->state.store(0);
    return sOKAY;
}

constexpr TX_FCNS tcpFcns = {tcp_startup, tcp_cleanup, tcp_listen,      tcp_accept, tcp_connect, tcp_discon,
                             tcp_read,    tcp_write,   tcp_gethostname, tcp_free,   tcp_disable, tcp_enable};

} // namespace

extern "C" const TX_FCNS *tl_getTcpFunctions(void) { return &tcpFcns; }

namespace kiv::tcp {

bool peerIsLoopback(TX_CONNECTION_C conn) {
    if (conn == nullptr) return false;
    const SOCKET sock = static_cast<const TCP_CONNECTION *>(conn)->sock.load();
    if (sock < 0) return false;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return false;
    if (addr.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&addr);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (addr.ss_family == AF_INET6) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(&addr)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
    }
    return false;
}

int32_t descriptor(TX_CONNECTION_C conn) {
    const TCP_CONNECTION *c = static_cast<const TCP_CONNECTION *>(conn);
    if (c == nullptr || (c->state.load() & kTcpClosing) != 0) return -1;
    return c->sock.load();
}

KIV_RETCODE peek(TX_CONNECTION conn, void *data, uint32_t size, uint32_t *got) {
    if (conn == nullptr || data == nullptr || got == nullptr) return eINVNULLARG;
    TCP_CONNECTION *c = tcpOf(conn);
    const SOCKET s = enterSocket(c);
    if (s < 0) return eTX_NETREAD;
    ssize_t n;
    do {
        n = ::recv(s, data, size, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    leaveSocket(c);
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK))
        n = 0;
    else if (n <= 0)
        return eTX_NETREAD; // closed by the peer, or failed
    KIV_ASSERT(static_cast<size_t>(n) <= size);
    *got = static_cast<uint32_t>(n);
    return sOKAY;
}

} // namespace kiv::tcp
