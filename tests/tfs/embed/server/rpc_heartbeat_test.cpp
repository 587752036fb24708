// The request server under a client that runs the heartbeat by hand on a
// plain socket, with the heartbeat clock scaled (one second lasts 100 ms):
// requests written one byte per write with acknowledgements ahead of them,
// item contents that hold acknowledgement bytes, pauses long enough for the
// server's own acknowledgements, and a large reply read slowly through a
// small receive buffer. Every request is served as sent and every reply
// arrives byte for byte, acknowledgements only between them.
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "transport/heartbeat/hb_internal.h"
#include "rpc_raw_client.h"
#include "server_fixture.h"

namespace {

using namespace rpctest;

const std::string kAck(reinterpret_cast<const char *>(&hb_ack), sizeof hb_ack);

std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }

// A heartbeat peer of the server on 127.0.0.1: the handshake with its
// interval first; then acknowledgements only where its own messages begin.
struct BeatingClient {
    RawSocket s;
    BeatingClient(uint16_t port, uint32_t seconds, int rcvbuf = 0) : s(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (rcvbuf != 0) ::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, ::connect(s.fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
        const timeval tv{10, 0};
        ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const HB_MESSAGE m{hb_magic, seconds};
        sendAll(std::string(reinterpret_cast<const char *>(&m), sizeof m));
    }
    void sendAll(const std::string &b) const {
        EXPECT_EQ(static_cast<ssize_t>(b.size()), ::send(s.fd, b.data(), b.size(), MSG_NOSIGNAL));
    }
    // Two acknowledgements, then the request, one byte per write, so that
    // the server's reads end at every place.
    void dribble(const std::string &request) const {
        for (const char ch : kAck + kAck + request) {
            sendAll(std::string(1, ch));
            psp_sleep(0);
        }
    }
    // n bytes, read piece bytes at a time; every beatMs an acknowledgement
    // goes out (the client sends no message meanwhile) and after each
    // piece the reader waits pauseMs.
    std::string readExactly(size_t n, size_t piece = 4096, uint32_t pauseMs = 0, uint32_t beatMs = 0) const {
        std::string out;
        auto last = std::chrono::steady_clock::now();
        char buf[4096];
        while (out.size() < n) {
            const ssize_t got = ::recv(s.fd, buf, std::min({sizeof buf, piece, n - out.size()}), 0);
            if (got <= 0) break;
            out.append(buf, static_cast<size_t>(got));
            if (pauseMs != 0) psp_sleep(pauseMs);
            if (beatMs != 0 && std::chrono::steady_clock::now() - last > std::chrono::milliseconds(beatMs)) {
                sendAll(kAck);
                last = std::chrono::steady_clock::now();
            }
        }
        return out;
    }
    // A reply of n bytes, after the acknowledgements ahead of it (no reply
    // begins with the acknowledgement's bytes).
    std::string reply(size_t n, size_t piece = 4096, uint32_t pauseMs = 0, uint32_t beatMs = 0) {
        std::string head = readExactly(4);
        for (; head == kAck; head = readExactly(4)) ++acksSeen;
        return head + readExactly(n - 4, piece, pauseMs, beatMs);
    }
    int acksSeen = 0; // acknowledgements of the server dropped ahead of replies
};

class RpcHeartbeat : public kivtest::TcpTfsServer {
  protected:
    void listen() {
        ASSERT_EQ(sOKAY, start());
        ASSERT_EQ(sOKAY, tfst_startListener(server_));
    }
};

// A login, an open, a write of contents that hold acknowledgement bytes, a
// commit, a pause in which the server sends acknowledgements, then reads:
// each request dribbled byte by byte behind acknowledgements, each reply
// exactly what the operation answers.
TEST_F(RpcHeartbeat, RequestsAndRepliesArriveWholeWhateverTheReadBoundaries) {
    kivtest::ClockScale scale(10);
    listen();
    BeatingClient c(port_, 10); // acknowledgements after 200 ms of quiet, lost after 1 s of silence

    c.dribble("TFS login\r\n" + str("beat"));
    const std::string head = c.reply(12);
    ASSERT_EQ(be32(0), head.substr(0, 4));
    const uint64_t user = fromRaw(head, 4);
    const std::string docroot(server_->params.docroot);
    const std::string rest = c.readExactly(4 + docroot.size() + 12 + 16);
    EXPECT_EQ(str(docroot), rest.substr(0, 4 + docroot.size()));
    EXPECT_EQ(0, std::memcmp(&server_->uuid, rest.data() + rest.size() - 16, 16));

    const int32_t mode = KIV_OPEN_SHARED | DB_OPEN_MODE_CREATE;
    c.dribble("TFS dbOpen\r\n" + raw(user) + str("beatdb") + be32(static_cast<uint32_t>(mode)) +
              str("storage=inmemory_volatile") + be32(0));
    const std::string opened = c.reply(12);
    ASSERT_EQ(be32(0), opened.substr(0, 4));
    const uint64_t db = fromRaw(opened, 4);

    const std::string one = kAck + "x" + kAck.substr(0, 3);
    const std::string two = "ab" + kAck + "cd" + kAck;
    auto item = [](uint64_t slot, const std::string &content) {
        return be32(KIV_DRAWER_TABLE) + be32(12) + be64(slot) + be32(KIV_ITEM_EXIST) + str(content);
    };
    c.dribble("TFS dbWriteItems\r\n" + raw(user) + raw(db) + be32(1) + be32(12) + be32(2) + be32(0) + be32(0) +
              item(1, one) + item(2, two));
    EXPECT_EQ(be32(0), c.reply(4));
    c.dribble("TFS dbOperation\r\n" + raw(user) + raw(db) + be32(DB_OP_COMMIT));
    EXPECT_EQ(be32(0), c.reply(4));

    psp_sleep(500); // the server's sending side quiet: acknowledgements come

    const std::string expected = be32(0) + be32(KIV_ITEM_EXIST) + str(one) + be32(KIV_ITEM_EXIST) + str(two);
    c.dribble("TFS dbReadItems\r\n" + raw(user) + raw(db) + be32(12) + be32(2) + be64(1) + be64(0) + be64(2) + be64(0));
    EXPECT_EQ(expected, c.reply(expected.size()));
    c.dribble("TFS dbReadFirstItem\r\n" + raw(user) + raw(db) + be32(12) + be32(2) + be64(5) + be64(2) + be64(0));
    EXPECT_EQ(be32(0) + be32(1) + str(two), c.reply(8 + 4 + two.size()));
    c.dribble("TFS logout\r\n" + raw(user));
    EXPECT_EQ(be32(0), c.reply(4));
    EXPECT_GT(c.acksSeen, 0) << "the server sent acknowledgements between the replies";
}

// A reply of about a megabyte to a client that reads it a kilobyte at a
// time through a small receive buffer, long past the moments when
// acknowledgements fall due: none lands inside the reply.
TEST_F(RpcHeartbeat, ReaderTakingItsTimeGetsTheReplyWhole) {
    kivtest::ClockScale scale(10);
    listen();
    BeatingClient c(port_, 10, 4096);
    c.dribble("TFS login\r\n" + str("slow"));
    const std::string head = c.reply(12);
    ASSERT_EQ(be32(0), head.substr(0, 4));
    const uint64_t user = fromRaw(head, 4);
    (void)c.readExactly(4 + std::strlen(server_->params.docroot) + 12 + 16);
    const int32_t mode = KIV_OPEN_SHARED | DB_OPEN_MODE_CREATE;
    c.sendAll(kAck + "TFS dbOpen\r\n" + raw(user) + str("slowdb") + be32(static_cast<uint32_t>(mode)) +
              str("storage=inmemory_volatile") + be32(0));
    const std::string opened = c.reply(12);
    ASSERT_EQ(be32(0), opened.substr(0, 4));
    const uint64_t db = fromRaw(opened, 4);

    constexpr uint32_t kItems = KIV_ITEMS_MAX;
    auto contentOf = [](uint32_t k) {
        std::string b(16384, '\0');
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 7 + k) % 253);
        return b.replace(100 + k, 4, kAck); // acknowledgement bytes inside, at a different place in each
    };
    std::string write =
        kAck + "TFS dbWriteItems\r\n" + raw(user) + raw(db) + be32(1) + be32(12) + be32(kItems) + be32(0) + be32(0);
    std::string read = kAck + "TFS dbReadItems\r\n" + raw(user) + raw(db) + be32(12) + be32(kItems);
    std::string expected = be32(0);
    for (uint32_t k = 0; k < kItems; ++k) {
        write += be32(KIV_DRAWER_TABLE) + be32(12) + be64(k + 1) + be32(KIV_ITEM_EXIST) + str(contentOf(k));
        read += be64(k + 1) + be64(0);
        expected += be32(KIV_ITEM_EXIST) + str(contentOf(k));
    }
    c.sendAll(write);
    ASSERT_EQ(be32(0), c.reply(4));
    c.sendAll(kAck + "TFS dbOperation\r\n" + raw(user) + raw(db) + be32(DB_OP_COMMIT));
    ASSERT_EQ(be32(0), c.reply(4));

    c.sendAll(read);
    const std::string got = c.reply(expected.size(), 1024, 1, 100);
    ASSERT_EQ(expected.size(), got.size());
    EXPECT_TRUE(got == expected) << "the reply differs";
    // The connection is still in step.
    c.sendAll(kAck + "TFS dbGetStorageMedia\r\n" + raw(user) + raw(db));
    EXPECT_EQ(be32(0) + be32(KIV_PRIVATE_STORE_IN_MEM_VOLATILE), c.reply(8));
}

} // namespace
