// heartbeat_test.cpp - the heartbeat layer against a plain socket that plays
// the other end byte by byte: the handshake a client sends, acknowledgements
// stripped ahead of a request, plain streams, first chunks shorter than the
// magic number, and (with the heartbeat clock scaled, one second lasting
// 100 ms) acknowledgements that flow, keep a quiet peer alive, never land
// inside a message, lose a silent peer, and invalidate a connection when
// they cannot be sent.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../net_fixture.h"
#include "tcp/tcp_internal.h"

namespace {

using namespace kivtest;

const TX_FCNS &hbT() { return *tl_getHbFunctions(); }
HB_CONNECTION *hbOf(TX_CONNECTION c) { return static_cast<HB_CONNECTION *>(c); }
int socketOf(TX_CONNECTION c) { return static_cast<TCP_CONNECTION *>(hbOf(c)->conn)->sock.load(); }

const std::string kAck = unhex("72 F9 A9 09");

std::string handshake(uint32_t seconds) {
    const HB_MESSAGE m{hb_magic, seconds};
    return std::string(reinterpret_cast<const char *>(&m), sizeof m);
}

// A heartbeat object closed and freed with the holder.
struct HbConn {
    TX_CONNECTION c = nullptr;
    HbConn() = default;
    HbConn(const HbConn &) = delete;
    HbConn &operator=(const HbConn &) = delete;
    ~HbConn() {
        if (c != nullptr) {
            (void)hbT().discon_fcn(c);
            hbT().free_fcn(c);
        }
    }
};

struct HbListener {
    HbConn l;
    const char *msg = nullptr;
    uint16_t port = freePort();
    HbListener() {
        const TX_CONN_INFO a = tcpAddress(nullptr, port);
        EXPECT_EQ(hbT().listen_fcn(&a, &l.c, &msg), sOKAY);
    }
    ~HbListener() { PSP_FREE_MEM(const_cast<char *>(msg), PSP_TAG_GLOBAL); }
    void accept(HbConn *into) const {
        KIV_RETCODE rc;
        while ((rc = hbT().accept_fcn(l.c, &into->c)) == sTIMEOUT) {
        }
        ASSERT_EQ(rc, sOKAY);
    }
};

std::string hbRead(TX_CONNECTION c, KIV_RETCODE *rc) {
    char buf[256];
    uint32_t got = 0;
    *rc = hbT().read_fcn(c, buf, sizeof buf, &got, 0);
    return *rc == sOKAY ? std::string(buf, got) : std::string();
}

// Reads until n bytes arrived (or a failure).
std::string hbReadAll(TX_CONNECTION c, size_t n) {
    std::string out;
    KIV_RETCODE rc = sOKAY;
    while (out.size() < n && rc == sOKAY)
        out += hbRead(c, &rc);
    EXPECT_EQ(rc, sOKAY);
    return out;
}

// A heartbeat client of a plain listener on 127.0.0.1, and the plain end.
struct ClientOfRaw {
    uint16_t port = 0;
    RawSocket listener = RawSocket::listenV4(&port);
    HbConn client;
    RawSocket peer;
    explicit ClientOfRaw(uint32_t heartbeat) {
        const TX_CONN_INFO a = tcpAddress("127.0.0.1", port, heartbeat);
        EXPECT_EQ(hbT().connect_fcn(&a, &client.c, 0), sOKAY);
        peer = listener.accept();
    }
};

TEST(HeartbeatHandshake, ClientAnnouncesItsInterval) {
    const struct {
        uint32_t heartbeat;
        const char *bytes;
    } cases[] = {{30, "7E 56 5D 1C 1E 00 00 00"}, {5, "7E 56 5D 1C 05 00 00 00"}, {0, "7E 56 5D 1C 58 02 00 00"},
                 {1, "7E 56 5D 1C 58 02 00 00"}, {4, "7E 56 5D 1C 58 02 00 00"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.heartbeat);
        ClientOfRaw p(c.heartbeat);
        EXPECT_EQ(hex(p.peer.recv(8)), c.bytes);
        EXPECT_NE(hbOf(p.client.c)->ctx, nullptr); // beating
    }
}

TEST(HeartbeatRead, AcknowledgementsAheadOfARequestAreStripped) {
    HbListener l;
    RawSocket raw = RawSocket::connectTo("127.0.0.1", l.port);
    HbConn server;
    l.accept(&server);
    raw.send(handshake(30) + kAck + kAck + "request");
    KIV_RETCODE rc;
    EXPECT_EQ(hbRead(server.c, &rc), "request");
    EXPECT_EQ(hbOf(server.c)->heartbeat.load(), kiv::hb::intervalMs(30));
    EXPECT_NE(hbOf(server.c)->ctx, nullptr); // the server acknowledges too
    // An acknowledgement alone is no data: the read waits for the next bytes.
    raw.send(kAck);
    psp_sleep(20);
    raw.send("next");
    EXPECT_EQ(hbRead(server.c, &rc), "next");
    EXPECT_EQ(hbT().discon_fcn(server.c), sOKAY);
    EXPECT_EQ(hbOf(server.c)->ctx, nullptr);
}

// Acknowledgements between messages, behind data, in a row, and bytes that
// only begin like one; the data is every message in order.
const std::string kMixed = kAck + "TFS op\r\n\x72\xF9\xA9z" + kAck + kAck + "order" + kAck +
                           "\x72\x72\xF9\xA9\x08" + kAck + "\x72\xF9" + kAck + "last";
const std::string kMixedData = "TFS op\r\n\x72\xF9\xA9zorder\x72\x72\xF9\xA9\x08\x72\xF9last";

// Reads through the heartbeat layer with reads of `size` bytes until n data
// bytes came (or a failure).
std::string hbReadSized(TX_CONNECTION c, uint32_t size, size_t n) {
    std::string out;
    std::vector<char> buf(size);
    while (out.size() < n) {
        uint32_t got = 0;
        const KIV_RETCODE rc = hbT().read_fcn(c, buf.data(), size, &got, 0);
        EXPECT_EQ(rc, sOKAY);
        if (rc != sOKAY) break;
        EXPECT_GE(got, 1u);
        EXPECT_LE(got, size);
        out.append(buf.data(), got);
    }
    return out;
}

// The waits for the rest of an acknowledgement last `ms` while the object
// lives.
struct AckRest {
    uint32_t old;
    explicit AckRest(uint32_t ms) : old(kiv::hb::setAckRestMs(ms)) {}
    ~AckRest() { (void)kiv::hb::setAckRestMs(old); }
};

// The whole stream at once, read in pieces of every size: the reads end at
// every kind of place, inside acknowledgements and right after them.
TEST(HeartbeatRead, AcknowledgementsAnywhereAreStrippedWhateverTheReadSize) {
    HbListener l;
    for (uint32_t size = 1; size <= kMixed.size() + 1; ++size) {
        SCOPED_TRACE(size);
        RawSocket raw = RawSocket::connectTo("127.0.0.1", l.port);
        HbConn server;
        l.accept(&server);
        raw.send(handshake(30) + kMixed);
        EXPECT_EQ(hex(hbReadSized(server.c, size, kMixedData.size())), hex(kMixedData));
    }
}

// The same stream sent in two parts cut at every position, the reader
// waiting in between, so that each cut is where a read ends.
TEST(HeartbeatRead, AcknowledgementsAnywhereAreStrippedWhereverTheStreamIsCut) {
    AckRest rest(10000); // the second part always comes before the wait ends
    HbListener l;
    for (size_t cut = 1; cut < kMixed.size(); ++cut) {
        SCOPED_TRACE(cut);
        RawSocket raw = RawSocket::connectTo("127.0.0.1", l.port);
        HbConn server;
        l.accept(&server);
        raw.send(handshake(30));
        std::string got;
        std::thread reader([&] { got = hbReadSized(server.c, 256, kMixedData.size()); });
        raw.send(kMixed.substr(0, cut));
        psp_sleep(3);
        raw.send(kMixed.substr(cut));
        reader.join();
        EXPECT_EQ(hex(got), hex(kMixedData));
    }
}

// An acknowledgement whose first bytes come alone waits for the rest longer
// than bytes behind data do: a message's last bytes seldom come alone.
TEST(HeartbeatRead, AcknowledgementSplitByAPauseIsStripped) {
    AckRest rest(20); // behind data; bytes that came alone wait at least a second
    HbListener l;
    RawSocket raw = RawSocket::connectTo("127.0.0.1", l.port);
    HbConn server;
    l.accept(&server);
    raw.send(handshake(30) + "data");
    EXPECT_EQ(hbReadSized(server.c, 256, 4), "data");
    std::string got;
    std::thread reader([&] { got = hbReadSized(server.c, 256, 4); });
    psp_sleep(30);
    raw.send(kAck.substr(0, 2));
    psp_sleep(100);
    raw.send(kAck.substr(2) + "next");
    reader.join();
    EXPECT_EQ(hex(got), hex("next"));
}

// Bytes that begin like an acknowledgement and end what the peer sent are
// data: they are handed on once nothing completes them, and before the
// failure of a stream that ends there.
TEST(HeartbeatRead, LeadingBytesOfAnAcknowledgementThatNothingCompletesAreData) {
    AckRest rest(20);
    HbListener l;
    RawSocket raw = RawSocket::connectTo("127.0.0.1", l.port);
    HbConn server;
    l.accept(&server);
    raw.send(handshake(30) + "order");
    EXPECT_EQ(hbReadSized(server.c, 256, 5), "order");
    raw.send(kAck + "more\x72\xF9\xA9");
    ::shutdown(raw.fd, SHUT_WR);
    EXPECT_EQ(hex(hbReadSized(server.c, 256, 7)), hex("more\x72\xF9\xA9"));
    KIV_RETCODE rc;
    (void)hbRead(server.c, &rc);
    EXPECT_EQ(rc, eTX_NETREAD);
}

// A client that opens without the handshake is a plain stream: no time-out,
// no acknowledgements, and bytes that look like one are data.
TEST(HeartbeatRead, PlainStreamForAPeerWithoutHandshake) {
    HbListener l;
    RawSocket raw = RawSocket::connectTo("127.0.0.1", l.port);
    HbConn server;
    l.accept(&server);
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    raw.send(request);
    EXPECT_EQ(hbReadAll(server.c, request.size()), request);
    EXPECT_EQ(hbOf(server.c)->heartbeat.load(), 0u);
    EXPECT_EQ(hbOf(server.c)->ctx, nullptr);
    raw.send(kAck + "body");
    EXPECT_EQ(hex(hbReadAll(server.c, 8)), hex(kAck + "body"));
    ASSERT_EQ(hbT().write_fcn(server.c, "HTTP/1.1 200 OK\r\n", 17), sOKAY);
    EXPECT_EQ(raw.recv(17), "HTTP/1.1 200 OK\r\n");
}

// The first chunk may hold fewer bytes than the magic number: the layer
// waits for 4 (or the close) before it decides.
TEST(HeartbeatRead, FirstChunkShorterThanTheMagicNumber) {
    HbListener l;
    {
        RawSocket raw = RawSocket::connectTo("127.0.0.1", l.port);
        HbConn server;
        l.accept(&server);
        // The reader waits first, so its first chunk is the first 2 bytes.
        KIV_RETCODE rc = sOKAY;
        std::string got;
        std::thread reader([&] { got = hbRead(server.c, &rc); });
        const std::string hs = handshake(30);
        psp_sleep(30);
        raw.send(hs.substr(0, 2));
        psp_sleep(30);
        raw.send(hs.substr(2, 3));
        psp_sleep(30);
        raw.send(hs.substr(5) + "data");
        reader.join();
        EXPECT_EQ(rc, sOKAY);
        EXPECT_EQ(got, "data");
        EXPECT_EQ(hbOf(server.c)->heartbeat.load(), kiv::hb::intervalMs(30));
    }
    {
        RawSocket raw = RawSocket::connectTo("127.0.0.1", l.port);
        HbConn server;
        l.accept(&server);
        raw.send("ab");
        ::shutdown(raw.fd, SHUT_WR);
        KIV_RETCODE rc;
        EXPECT_EQ(hbRead(server.c, &rc), "ab");
        (void)hbRead(server.c, &rc);
        EXPECT_EQ(rc, eTX_NETREAD);
    }
}

// ---- with the heartbeat clock scaled: a 5-second interval lasts 500 ms ------

constexpr uint32_t kScale = 10;

TEST(HeartbeatClock, AcknowledgementsFlowWhenTheClientIsQuiet) {
    ClockScale scale(kScale);
    ClientOfRaw p(5);
    EXPECT_EQ(hex(p.peer.recv(8)), "7E 56 5D 1C 05 00 00 00");
    EXPECT_EQ(hex(p.peer.recv(4)), hex(kAck));
    EXPECT_EQ(hex(p.peer.recv(4)), hex(kAck));
}

// Acknowledgements of a quiet client keep the server's read alive for many
// intervals; a peer that sends nothing at all is lost after one.
TEST(HeartbeatClock, QuietPeerStaysAndSilentPeerIsLost) {
    ClockScale scale(kScale);
    Listener l;
    ConnPair pair(l, "127.0.0.1", 5);
    int32_t got = 0;
    KIV_RETCODE rc = sOKAY;
    std::thread server([&] { rc = tl_getParamInt32(pair.server, &got); });
    psp_sleep(4 * kiv::hb::intervalMs(5));
    ASSERT_EQ(tl_putParamInt32(pair.client, 7), sOKAY);
    ASSERT_EQ(tl_send(pair.client), sOKAY);
    server.join();
    EXPECT_EQ(rc, sOKAY);
    EXPECT_EQ(got, 7);

    RawSocket silent = RawSocket::connectTo("127.0.0.1", l.port);
    Conn lost(l.accept());
    silent.send(handshake(5));
    EXPECT_EQ(tl_getParamInt32(lost, &got), eTX_NETREAD);
}

// A writer that sends 10 MB to a slow reader while acknowledgements fall due
// holds the sending side throughout: the bytes arrive as handshake, maybe
// acknowledgements, the whole message, then acknowledgements again.
TEST(HeartbeatClock, NoAcknowledgementInsideAMessage) {
    ClockScale scale(kScale);
    ClientOfRaw p(5);
    const uint32_t size = 10u * 1024u * 1024u;
    std::vector<char> message(size);
    for (uint32_t i = 0; i < size; ++i)
        message[i] = static_cast<char>((i * 7u + 3u) % 251u);
    KIV_RETCODE wrc = sOKAY;
    std::thread writer([&] { wrc = hbT().write_fcn(p.client.c, message.data(), size); });

    ASSERT_EQ(hex(p.peer.recv(8)), "7E 56 5D 1C 05 00 00 00");
    std::string head = p.peer.recv(4);
    while (head == kAck)
        head = p.peer.recv(4);
    std::string body = head;
    body.reserve(size);
    while (body.size() < size) {
        psp_sleep(2); // slower than the writer: the send blocks while acknowledgements fall due
        body += p.peer.recv(std::min<size_t>(64 * 1024, size - body.size()));
    }
    writer.join();
    EXPECT_EQ(wrc, sOKAY);
    ASSERT_EQ(body.size(), size);
    EXPECT_EQ(std::memcmp(body.data(), message.data(), size), 0);
    EXPECT_EQ(hex(p.peer.recv(4)), hex(kAck)); // the thread was sending all along
}

// An acknowledgement that cannot be sent marks the connection invalid:
// reading then fails at once, even with data waiting, and writing fails.
TEST(HeartbeatClock, FailedAcknowledgementInvalidatesTheConnection) {
    ClockScale scale(kScale);
    ClientOfRaw p(5);
    p.peer.send("data");
    ASSERT_EQ(::shutdown(socketOf(p.client.c), SHUT_WR), 0);
    for (int i = 0; i < 1000 && hbOf(p.client.c)->valid.load() != 0; ++i)
        psp_sleep(10);
    ASSERT_EQ(hbOf(p.client.c)->valid.load(), 0);
    KIV_RETCODE rc;
    (void)hbRead(p.client.c, &rc);
    EXPECT_EQ(rc, eTX_NETREAD);
    EXPECT_EQ(hbT().write_fcn(p.client.c, "x", 1), eTX_NETWRITE);
}

} // namespace
