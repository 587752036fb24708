// heartbeat_test.cpp - the heartbeat layer against a plain socket that plays
// the other end byte by byte: the handshake a client sends, acknowledgements
// stripped ahead of a request, plain streams, first chunks shorter than the
// magic number; messages read through the connection calls, with
// acknowledgements between them and acknowledgement bytes inside them,
// whatever the read boundaries, fields around the input buffer's size and
// far larger, and replies read after acknowledgements; and (with the
// heartbeat clock scaled, one second lasting 100 ms) acknowledgements that
// flow, keep a quiet peer alive, never land inside a message, lose a silent
// peer (also one silent inside a large field), and invalidate a connection
// when they cannot be sent.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../net_fixture.h"
#include "transport/tcp/tcp_internal.h"
#include "transport/conn/conn_internal.h"

namespace {

using namespace kivtest;

const TX_FCNS &hbT() { return *tl_getHbFunctions(); }
HB_CONNECTION *hbOf(TX_CONNECTION c) { return static_cast<HB_CONNECTION *>(c); }
int socketOf(TX_CONNECTION c) { return static_cast<TCP_CONNECTION *>(hbOf(c)->conn)->sock.load(); }

const std::string kAck = unhex("72 F9 A9 09");

// With the heartbeat clock scaled, a 5-second interval lasts 500 ms.
constexpr uint32_t kScale = 10;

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
    while (out.size() < n && rc == sOKAY) out += hbRead(c, &rc);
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

// A transport client (tl_connect) of a plain listener on 127.0.0.1, and the
// plain end, past the heartbeat handshake; ready when both went as expected.
struct TransportClientOfRaw {
    uint16_t port = 0;
    RawSocket listener = RawSocket::listenV4(&port);
    Conn client;
    RawSocket peer;
    bool ready = false;
    explicit TransportClientOfRaw(uint32_t heartbeat) {
        AddressList addrs{tcpAddress("127.0.0.1", port, heartbeat)};
        if (tl_connect(&addrs.ctx, &client.c) != sOKAY) return;
        peer = listener.accept();
        ready = hex(peer.recv(8)) == hex(handshake(heartbeat));
    }
};

TEST(HeartbeatHandshake, ClientAnnouncesItsInterval) {
    const struct {
        uint32_t heartbeat;
        const char *bytes;
    } cases[] = {{30, "7E 56 5D 1C 1E 00 00 00"},
                 {5, "7E 56 5D 1C 05 00 00 00"},
                 {0, "7E 56 5D 1C 58 02 00 00"},
                 {1, "7E 56 5D 1C 58 02 00 00"},
                 {4, "7E 56 5D 1C 58 02 00 00"}};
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

// The layer strips acknowledgements only from the front of a chunk: any
// bytes behind it are handed on as they are, acknowledgement bytes and a
// start of one at the end included (before the failure of a stream that ends
// there). Where a message begins is the reader's to know.
TEST(HeartbeatRead, BytesBehindTheFrontOfAChunkAreHandedOnAsTheyAre) {
    HbListener l;
    RawSocket raw = RawSocket::connectTo("127.0.0.1", l.port);
    HbConn server;
    l.accept(&server);
    raw.send(handshake(30) + "order");
    EXPECT_EQ(hbReadAll(server.c, 5), "order");
    raw.send(kAck + "more" + kAck + "\x72\xF9\xA9");
    ::shutdown(raw.fd, SHUT_WR);
    EXPECT_EQ(hex(hbReadAll(server.c, 11)), hex("more" + kAck + "\x72\xF9\xA9"));
    KIV_RETCODE rc;
    (void)hbRead(server.c, &rc);
    EXPECT_EQ(rc, eTX_NETREAD);
}

// ---- messages read through the connection calls -----------------------------

// Messages holding acknowledgement bytes (inside, at a parameter's start,
// at the end), beginning with bytes of one, ending with the start of one;
// and the acknowledgements the peer sent ahead of each.
const std::vector<std::string> kMessages = {"TFS op\r\n" + unhex("00 00 00 04") + kAck + "z", "order" + kAck + "x",
                                            unhex("72 72 F9 A9 08"), unhex("72 F9 00 01") + kAck,
                                            "last" + unhex("72 F9 A9")};
const uint32_t kAcksAhead[] = {1, 2, 1, 0, 1};

std::string messageStream() {
    std::string s;
    for (size_t i = 0; i < kMessages.size(); ++i) {
        for (uint32_t k = 0; k < kAcksAhead[i]; ++k) s += kAck;
        s += kMessages[i];
    }
    return s;
}

// Each message as a reader takes it: tl_beginMessage, then its bytes (the
// reader knows how many). Stops at a failure.
std::vector<std::string> readMessages(TX_CONN c) {
    std::vector<std::string> got;
    for (const std::string &m : kMessages) {
        std::string b(m.size(), '\0');
        KIV_RETCODE rc = tl_beginMessage(c);
        if (rc == sOKAY) rc = tl_getParamBytes(c, b.data(), static_cast<uint32_t>(b.size()));
        EXPECT_EQ(rc, sOKAY);
        if (rc != sOKAY) break;
        got.push_back(hex(b));
    }
    return got;
}

std::vector<std::string> hexMessages() {
    std::vector<std::string> out;
    for (const std::string &m : kMessages) out.push_back(hex(m));
    return out;
}

// The whole stream at once, the input stream reading it in pieces of every
// size from 4 bytes up: its reads end at every kind of place, inside
// acknowledgements, right after them and inside the messages. The peer keeps
// the connection open and sends nothing after the last message, which ends
// with the start of an acknowledgement.
TEST(HeartbeatMessages, ArriveExactlyWhateverTheReadSize) {
    Listener l;
    const std::string stream = messageStream();
    for (uint32_t size = 4; size <= stream.size() + 1; ++size) {
        SCOPED_TRACE(size);
        RawSocket raw = RawSocket::connectTo("127.0.0.1", l.port);
        Conn server(l.accept());
        server.c->inBuff->size = size; // its buffer holds 4096 bytes
        raw.send(handshake(30) + stream);
        EXPECT_EQ(readMessages(server), hexMessages());
    }
}

// The same stream sent in two parts cut at every position, the reader
// waiting in between, so that each cut is where a read ends.
TEST(HeartbeatMessages, ArriveExactlyWhereverTheStreamIsCut) {
    Listener l;
    const std::string stream = messageStream();
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        RawSocket raw = RawSocket::connectTo("127.0.0.1", l.port);
        Conn server(l.accept());
        raw.send(handshake(30));
        std::vector<std::string> got;
        std::thread reader([&] { got = readMessages(server); });
        raw.send(stream.substr(0, cut));
        psp_sleep(3);
        raw.send(stream.substr(cut));
        reader.join();
        EXPECT_EQ(got, hexMessages());
    }
}

// Runs f in a thread and waits for it; a reader that waits for bytes nobody
// sends would hang, so after 10 s the connections are closed under it and
// the test fails.
template <typename F>
void finishes(F f, std::initializer_list<TX_CONN> conns) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        f();
        done.store(true);
    });
    for (int i = 0; i < 1000 && !done.load(); ++i) psp_sleep(10);
    if (!done.load()) {
        ADD_FAILURE() << "a reader still waits";
        for (TX_CONN c : conns) tl_abort(c);
    }
    t.join();
}

// Fields around the input stream's buffer size, and far larger, each in a
// message of its own with acknowledgements ahead of it: the stream copies
// what it holds and reads the rest straight into the destination, and every
// byte arrives in place, the acknowledgements between the messages dropped.
TEST(HeartbeatMessages, FieldsAroundTheBufferSizeArriveExactly) {
    Listener l;
    RawSocket raw = RawSocket::connectTo("127.0.0.1", l.port);
    Conn server(l.accept());
    const uint32_t sizes[] = {0, 1, 4087, 4088, 4091, 4092, 4095, 4096, 4097, 8192, 1u << 20};
    auto payloadOf = [](uint32_t size) {
        std::string p(size, '\0');
        for (uint32_t i = 0; i < size; ++i) p[i] = static_cast<char>(i % 251 + size);
        return p;
    };
    std::string stream = handshake(30);
    for (uint32_t size : sizes) {
        const uint32_t be = htonl(size);
        stream += kAck + kAck + std::string(reinterpret_cast<const char *>(&be), 4) + payloadOf(size) + "end!";
    }
    std::thread writer([&] { raw.send(stream); });
    finishes(
        [&] {
            for (uint32_t size : sizes) {
                SCOPED_TRACE(size);
                uint32_t n = 0;
                std::string got(size + 1, '#'); // a guard byte behind the field
                std::string tail(4, '\0');
                ASSERT_EQ(tl_beginMessage(server), sOKAY);
                ASSERT_EQ(tl_getParamUInt32(server, &n), sOKAY);
                ASSERT_EQ(n, size);
                ASSERT_EQ(tl_getParamBytes(server, got.data(), size), sOKAY);
                EXPECT_TRUE(got.compare(0, size, payloadOf(size)) == 0);
                EXPECT_EQ(got[size], '#');
                ASSERT_EQ(tl_getParamBytes(server, tail.data(), 4), sOKAY);
                EXPECT_EQ(tail, "end!");
            }
        },
        {server});
    writer.join();
}

// A request and its reply over a real heartbeat connection on 127.0.0.1:
// parameters holding acknowledgement bytes arrive unchanged, and a message
// that ends with an acknowledgement or with the start of one is delivered
// while its sender keeps the connection open and sends nothing more. Then
// acknowledgements flow both ways while both sides are quiet, and the next
// exchange still reads exactly.
TEST(HeartbeatMessages, AcknowledgementBytesInsideMessagesArriveUnchanged) {
    ClockScale scale(kScale);
    Listener l;
    ConnPair p(l, "127.0.0.1", 5);
    const std::string middle = "ab" + kAck + "cd";
    const std::string atStart = kAck + "tail";
    const std::string atEnd = kAck + unhex("72 F9 A9");
    const std::string answer = "data" + unhex("72 F9 A9");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        int32_t result = 0;
        KIV_RETCODE replyRc = eNOTFOUND;
        std::string reply(answer.size(), '\0');
        std::string line(8, '\0');
        std::string b1(middle.size(), '\0');
        char *str = nullptr;
        uint32_t u = 0;
        std::string b2(atEnd.size(), '\0');
        finishes(
            [&] {
                std::thread client([&] {
                    ASSERT_EQ(tl_putParamFcnID(p.client, "TFS op\r\n"), sOKAY);
                    ASSERT_EQ(tl_putParamBytes(p.client, middle.data(), static_cast<uint32_t>(middle.size())), sOKAY);
                    ASSERT_EQ(tl_putParamStringWithLength(p.client, atStart.c_str()), sOKAY);
                    ASSERT_EQ(tl_putParamUInt32(p.client, 0x72F9A909u), sOKAY); // its bytes, big-endian
                    ASSERT_EQ(tl_putParamBytes(p.client, atEnd.data(), static_cast<uint32_t>(atEnd.size())), sOKAY);
                    result = static_cast<int32_t>(tl_sendAndReceive(p.client));
                    replyRc = tl_getParamBytes(p.client, reply.data(), static_cast<uint32_t>(reply.size()));
                });
                if (tl_beginMessage(p.server) == sOKAY && tl_getParamBytes(p.server, line.data(), 8) == sOKAY &&
                    tl_getParamBytes(p.server, b1.data(), static_cast<uint32_t>(b1.size())) == sOKAY &&
                    tl_getParamString(p.server, &str, PSP_TAG_GLOBAL) == sOKAY &&
                    tl_getParamUInt32(p.server, &u) == sOKAY &&
                    tl_getParamBytes(p.server, b2.data(), static_cast<uint32_t>(b2.size())) == sOKAY &&
                    tl_putParamFcnRet(p.server, sUPDATEDPOSITION) == sOKAY &&
                    tl_putParamBytes(p.server, answer.data(), static_cast<uint32_t>(answer.size())) == sOKAY) {
                    EXPECT_EQ(tl_send(p.server), sOKAY);
                }
                client.join();
            },
            {p.client, p.server});
        EXPECT_EQ(line, "TFS op\r\n");
        EXPECT_EQ(hex(b1), hex(middle));
        ASSERT_NE(str, nullptr);
        EXPECT_EQ(hex(std::string(str)), hex(atStart));
        PSP_FREE_MEM(str, PSP_TAG_GLOBAL);
        EXPECT_EQ(u, 0x72F9A909u);
        EXPECT_EQ(hex(b2), hex(atEnd));
        EXPECT_EQ(result, sUPDATEDPOSITION);
        EXPECT_EQ(replyRc, sOKAY);
        EXPECT_EQ(hex(reply), hex(answer));
        // Both sides quiet for several acknowledgement periods.
        psp_sleep(kiv::hb::intervalMs(5) * 3 / 5);
    }
}

// A client reads its reply after acknowledgements the server sent ahead of
// it: whole ones, one split by a pause, one whose first byte came with the
// previous reply (and waited unread in the input stream). Bytes of an
// earlier reply that the client left unread are dropped, also when they look
// like the start of an acknowledgement.
TEST(HeartbeatMessages, ReplyReadAfterAcknowledgementsAheadOfIt) {
    TransportClientOfRaw raw(30);
    ASSERT_TRUE(raw.ready);
    Conn &client = raw.client;
    RawSocket &peer = raw.peer;

    // An acknowledgement and the start of one, then after a pause the rest,
    // the reply, and the first byte of the next acknowledgement.
    int32_t result = 0; // a misread word is no code and comes back eSYS_BADERRCODE
    int32_t out = 0;
    finishes(
        [&] {
            std::thread reader([&] {
                ASSERT_EQ(tl_putParamInt32(client, 1), sOKAY);
                result = static_cast<int32_t>(tl_sendAndReceive(client));
                EXPECT_EQ(tl_getParamInt32(client, &out), sOKAY);
            });
            EXPECT_EQ(hex(peer.recv(4)), "00 00 00 01");
            peer.send(kAck + kAck.substr(0, 2));
            psp_sleep(20);
            peer.send(kAck.substr(2) + unhex("00 00 27 17 00 00 00 64") + kAck.substr(0, 1));
            reader.join();
        },
        {client});
    EXPECT_EQ(result, sOKAYWITHINFO);
    EXPECT_EQ(out, 100);

    // The rest of that acknowledgement ahead of the next reply, which ends
    // with a byte the client leaves unread; that byte is dropped with the
    // request after it.
    peer.send(kAck.substr(1) + unhex("00 00 27 18 00 00 00 C8 72"));
    finishes(
        [&] {
            ASSERT_EQ(tl_putParamInt32(client, 2), sOKAY);
            EXPECT_EQ(tl_sendAndReceive(client), sNEEDDATA);
            EXPECT_EQ(tl_getParamInt32(client, &out), sOKAY);
            EXPECT_EQ(out, 200);
            EXPECT_EQ(hex(peer.recv(4)), "00 00 00 02");
            peer.send(unhex("00 00 27 19"));
            ASSERT_EQ(tl_putParamInt32(client, 3), sOKAY);
            EXPECT_EQ(tl_sendAndReceive(client), sNODATA);
        },
        {client});
    EXPECT_EQ(hex(peer.recv(4)), "00 00 00 03");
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

TEST(HeartbeatClock, AcknowledgementsFlowWhenTheClientIsQuiet) {
    ClockScale scale(kScale);
    ClientOfRaw p(5);
    EXPECT_EQ(hex(p.peer.recv(8)), "7E 56 5D 1C 05 00 00 00");
    EXPECT_EQ(hex(p.peer.recv(4)), hex(kAck));
    EXPECT_EQ(hex(p.peer.recv(4)), hex(kAck));
}

// Acknowledgements of a quiet client keep the server's read alive for many
// intervals (the server waits for the next message, where they are
// stripped); a peer that sends nothing at all is lost after one.
TEST(HeartbeatClock, QuietPeerStaysAndSilentPeerIsLost) {
    ClockScale scale(kScale);
    Listener l;
    ConnPair pair(l, "127.0.0.1", 5);
    int32_t got = 0;
    KIV_RETCODE rc = sOKAY;
    std::thread server([&] {
        rc = tl_beginMessage(pair.server);
        if (rc == sOKAY) rc = tl_getParamInt32(pair.server, &got);
    });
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

// A peer that falls silent part way through a large field, which the input
// stream reads straight into the destination, is lost after one interval
// like a peer silent between messages.
TEST(HeartbeatClock, PeerSilentInsideALargeFieldIsLost) {
    ClockScale scale(kScale);
    Listener l;
    RawSocket raw = RawSocket::connectTo("127.0.0.1", l.port);
    Conn server(l.accept());
    raw.send(handshake(5) + unhex("00 00 20 00") + std::string(5000, 'p')); // 5,000 of 8,192 bytes
    uint32_t n = 0;
    std::string field(8192, '\0');
    ASSERT_EQ(tl_beginMessage(server), sOKAY);
    ASSERT_EQ(tl_getParamUInt32(server, &n), sOKAY);
    ASSERT_EQ(n, 8192u);
    EXPECT_EQ(tl_getParamBytes(server, field.data(), n), eTX_NETREAD);
    EXPECT_EQ(field.substr(0, 5000), std::string(5000, 'p'));
}

// A writer that sends 10 MB to a slow reader while acknowledgements fall due
// holds the sending side throughout: the bytes arrive as handshake, maybe
// acknowledgements, the whole message, then acknowledgements again.
TEST(HeartbeatClock, NoAcknowledgementInsideAMessage) {
    ClockScale scale(kScale);
    ClientOfRaw p(5);
    const uint32_t size = 10u * 1024u * 1024u;
    std::vector<char> message(size);
    for (uint32_t i = 0; i < size; ++i) message[i] = static_cast<char>((i * 7u + 3u) % 251u);
    KIV_RETCODE wrc = sOKAY;
    std::thread writer([&] { wrc = hbT().write_fcn(p.client.c, message.data(), size); });

    ASSERT_EQ(hex(p.peer.recv(8)), "7E 56 5D 1C 05 00 00 00");
    std::string head = p.peer.recv(4);
    while (head == kAck) head = p.peer.recv(4);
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
    for (int i = 0; i < 1000 && hbOf(p.client.c)->valid.load() != 0; ++i) psp_sleep(10);
    ASSERT_EQ(hbOf(p.client.c)->valid.load(), 0);
    KIV_RETCODE rc;
    (void)hbRead(p.client.c, &rc);
    EXPECT_EQ(rc, eTX_NETREAD);
    EXPECT_EQ(hbT().write_fcn(p.client.c, "x", 1), eTX_NETWRITE);
}

// Replies that the peer writes one byte per write, with acknowledgements
// ahead of each and acknowledgement bytes inside: the client reads each
// reply's result and its string exactly, wherever its reads end.
TEST(HeartbeatMessages, RepliesWrittenByteByByteArriveExactly) {
    TransportClientOfRaw raw(30);
    ASSERT_TRUE(raw.ready);
    Conn &client = raw.client;
    RawSocket &peer = raw.peer;
    auto be32 = [](uint32_t v) {
        const uint32_t be = htonl(v);
        return std::string(reinterpret_cast<const char *>(&be), 4);
    };
    const std::string payloads[] = {"", kAck, "a" + kAck.substr(0, 3), kAck + kAck, std::string(300, '\x72')};
    int32_t request = 0;
    for (const std::string &payload : payloads) {
        SCOPED_TRACE(hex(payload.substr(0, 8)));
        ++request;
        int32_t result = 0;
        char *text = nullptr;
        KIV_RETCODE textRc = eNOTFOUND;
        ASSERT_EQ(tl_putParamInt32(client, request), sOKAY);
        finishes(
            [&] {
                std::thread reader([&] {
                    result = static_cast<int32_t>(tl_sendAndReceive(client));
                    textRc = tl_getParamString(client, &text, PSP_TAG_GLOBAL);
                });
                EXPECT_EQ(hex(peer.recv(4)), hex(be32(static_cast<uint32_t>(request))));
                const std::string reply = kAck + kAck + be32(static_cast<uint32_t>(request) + 10000) +
                                          be32(static_cast<uint32_t>(payload.size())) + payload;
                for (const char ch : reply) {
                    peer.send(std::string(1, ch));
                    psp_sleep(1);
                }
                reader.join();
            },
            {client});
        EXPECT_EQ(result, request + 10000);
        ASSERT_EQ(textRc, sOKAY);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(hex(std::string(text)), hex(payload));
        PSP_FREE_MEM(text, PSP_TAG_GLOBAL);
    }
}

// A child forked while the heartbeat thread runs has no such thread: ending
// platform support there must not wait for it (nor for its condition), so
// the child's last psp_term returns.
TEST(HeartbeatFork, ChildForkedAfterAListenerEndsPlatformSupport) {
    HbListener l;
    ASSERT_NE(l.l.c, nullptr);
    psp_sleep(50); // the thread sleeps in its wait now
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        psp_term();
        _exit(0);
    }
    int status = -1;
    pid_t r = 0;
    for (int i = 0; i < 1000 && (r = ::waitpid(pid, &status, WNOHANG)) == 0; ++i) psp_sleep(10);
    if (r == 0) {
        (void)::kill(pid, SIGKILL);
        (void)::waitpid(pid, &status, 0);
        FAIL() << "the child's psp_term still waits after 10 seconds";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
