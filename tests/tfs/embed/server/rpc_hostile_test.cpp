// The request server against broken and hostile clients on a raw socket:
// truncated parameters, lengths and counts far beyond what the protocol
// carries, lengths below the maximum that the client never backs with
// bytes, and ids longer than the server's buffers. Each ends the connection
// without a reply; meanwhile the server holds no more memory than the bytes
// that came, and a new connection is served. Invented login ids that keep
// colliding are tried a bounded number of times.
#include <sys/socket.h>

#include <functional>
#include <string>

#include "rpc_raw_client.h"
#include "server_fixture.h"
#include "tfs/embed/txt_ops.h"

namespace {
namespace rpc_hostile_test {

using namespace rpctest;

constexpr uint64_t kMiB = 1u << 20;

uint64_t tagBytesNow() {
    uint64_t now = 0;
    psp_getMemUsage(&now, nullptr);
    return now;
}

uint64_t tagBytesPeak() {
    uint64_t peak = 0;
    psp_getMemUsage(nullptr, &peak);
    return peak;
}

std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }

// An item as it travels: type, drawer, slot, state, then length and content
// for a state that carries them.
std::string item(uint32_t drawer, uint64_t slot, uint32_t length, const std::string &content) {
    return be32(KIV_DRAWER_TABLE) + be32(drawer) + be64(slot) + be32(KIV_ITEM_EXIST) + be32(length) + content;
}

class RpcHostile : public kivtest::TcpTfsServer {
  protected:
    void listen() {
        ASSERT_EQ(sOKAY, start());
        ASSERT_EQ(sOKAY, tfst_startListener(server_));
    }
    // A new connection is served whole: a login, an open and a query.
    void expectServed(const std::string &id) const {
        Client c(port_);
        const uint64_t user = c.login(id).user;
        const uint64_t db = c.open(user, id + "db");
        ASSERT_NE(0u, db);
        c.send("TFS dbGetStorageMedia\r\n" + raw(user) + raw(db));
        EXPECT_EQ(be32(0) + be32(KIV_PRIVATE_STORE_IN_MEM_VOLATILE), c.read(8));
    }
};

// Every case is a request on a connection that holds a login and an open
// database; its bytes stop where the case says. The server must close the
// connection without a reply, holding meanwhile no more than a little memory
// for it, and serve the next connection.
TEST_F(RpcHostile, BrokenRequestsEndTheConnectionAndNothingElse) {
    listen();
    const std::string slots3 = be64(1) + be64(0) + be64(2) + be64(0) + be64(3) + be64(0);
    std::string slots64;
    for (uint64_t k = 0; k < 64; ++k) slots64 += be64(k + 1) + be64(0);
    const std::string oneInsert = be32(1) + be32(1) + be32(1) + be32(0) + be32(0); // d = 1: drawer 1, one insert
    struct Case {
        const char *name;
        std::function<std::string(uint64_t user, uint64_t db)> request;
    } cases[] = {
        {"string cut short", [](uint64_t, uint64_t) { return "TFS login\r\n" + be32(10) + "abc"; }},
        {"parameters end after the user", [](uint64_t u, uint64_t) { return "TFS dbOpen\r\n" + raw(u); }},
        {"slot list cut short",
         [&](uint64_t u, uint64_t d) {
             return "TFS dbReadItems\r\n" + raw(u) + raw(d) + be32(1) + be32(3) + slots3.substr(0, 20);
         }},
        {"item content cut short",
         [&](uint64_t u, uint64_t d) {
             return "TFS dbWriteItems\r\n" + raw(u) + raw(d) + oneInsert + item(1, 1, 100, std::string(10, 'c'));
         }},
        {"string length 0xFFFFFFF0 in a login",
         [](uint64_t, uint64_t) { return "TFS login\r\n" + be32(0xFFFFFFF0u) + "abc"; }},
        {"string length 0xFFFFFFF0 in options",
         [](uint64_t u, uint64_t d) { return "TFS dbVacuum\r\n" + raw(u) + raw(d) + be32(0xFFFFFFF0u) + "x"; }},
        {"string of 0x0FFFFFF0 bytes that never come",
         [](uint64_t u, uint64_t d) {
             return "TFS dbVacuum\r\n" + raw(u) + raw(d) + be32(0x0FFFFFF0u) + std::string(1000, 'x');
         }},
        {"catalog of 0x0FFFFFF0 bytes that never come",
         [](uint64_t u, uint64_t d) {
             return "TFS dbLoadInMemory\r\n" + raw(u) + raw(d) + be32(0x0FFFFFF0u) + std::string(1000, '{');
         }},
        {"dbReadItems count 64",
         [&](uint64_t u, uint64_t d) {
             return "TFS dbReadItems\r\n" + raw(u) + raw(d) + be32(1) + be32(64) + slots64;
         }},
        {"dbReadItems count 0x7FFFFFFF",
         [&](uint64_t u, uint64_t d) {
             return "TFS dbReadItems\r\n" + raw(u) + raw(d) + be32(1) + be32(0x7FFFFFFFu) + slots64;
         }},
        {"dbReadFirstItem count 64",
         [&](uint64_t u, uint64_t d) {
             return "TFS dbReadFirstItem\r\n" + raw(u) + raw(d) + be32(1) + be32(64) + slots64;
         }},
        {"item content length of 4 GB",
         [&](uint64_t u, uint64_t d) {
             return "TFS dbWriteItems\r\n" + raw(u) + raw(d) + oneInsert + item(1, 1, 0xFFFFFFFFu, "abc");
         }},
        {"item content of 0x0FFFFFF0 bytes that never come",
         [&](uint64_t u, uint64_t d) {
             return "TFS dbWriteItems\r\n" + raw(u) + raw(d) + oneInsert +
                    item(1, 1, 0x0FFFFFF0u, std::string(1000, 'c'));
         }},
        {"0x7FFFFFFF drawer groups",
         [](uint64_t u, uint64_t d) { return "TFS dbWriteItems\r\n" + raw(u) + raw(d) + be32(0x7FFFFFFFu); }},
        {"items summed past every maximum",
         [](uint64_t u, uint64_t d) {
             return "TFS dbWriteItems\r\n" + raw(u) + raw(d) + be32(2) + be32(1) + be32(0x7FFFFFFFu) + be32(0) +
                    be32(0) + be32(2) + be32(0x7FFFFFFFu) + be32(0) + be32(0);
         }},
        {"0x7FFFFFFF lock requests",
         [](uint64_t u, uint64_t d) { return "TFS dbLockTables\r\n" + raw(u) + raw(d) + be32(0x7FFFFFFFu); }},
        {"0x7FFFFFFF drawers to drop",
         [](uint64_t u, uint64_t d) { return "TFS dbDropDrawers\r\n" + raw(u) + raw(d) + be32(0x7FFFFFFFu); }},
        {"600-byte login id", [](uint64_t, uint64_t) { return "TFS login\r\n" + str(std::string(600, 'i')); }},
    };
    const uint64_t peakBefore = tagBytesPeak();
    const uint64_t atStart = tagBytesNow();
    int n = 0;
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        const std::string id = "hostile" + std::to_string(n++);
        Client c(port_);
        // The request comes on a connection of its own that is already in use.
        const uint64_t user = c.login(id).user;
        const uint64_t db = c.open(user, id + "db");
        ASSERT_NE(0u, db);
        const std::string request = t.request(user, db);
        // The server may close before the whole request is sent.
        (void)::send(c.s.fd, request.data(), request.size(), MSG_NOSIGNAL);
        psp_sleep(100); // the server has read what came and waits for the rest, or has closed
        EXPECT_LT(tagBytesNow(), atStart + 16 * kMiB);
        ::shutdown(c.s.fd, SHUT_WR);
        EXPECT_TRUE(c.closed()) << "no reply, and the connection ends";
        expectServed(id + "next");
    }
    // Whatever was allocated and freed again in between stayed small too.
    EXPECT_LE(tagBytesPeak(), std::max(peakBefore, atStart + 64 * kMiB));
}

// A string that does come whole, just below the maximum a string may have,
// is read: the bound keeps hostile lengths out, not long options.
TEST_F(RpcHostile, LongStringThatArrivesIsServed) {
    listen();
    Client c(port_);
    const uint64_t user = c.login("long").user;
    const uint64_t db = c.open(user, "longdb");
    ASSERT_NE(0u, db);
    const std::string options(4 * kMiB, ';');
    c.send("TFS dbSetOptions\r\n" + raw(user) + raw(db) + str(options));
    const uint32_t result = c.result();
    EXPECT_NE(0xDEADBEEFu, result) << "a reply came";
    c.send("TFS dbGetStorageMedia\r\n" + raw(user) + raw(db));
    EXPECT_EQ(be32(0) + be32(KIV_PRIVATE_STORE_IN_MEM_VOLATILE), c.read(8));
}

// Anyone may log in under the ids the server invents; a login that asks
// for one tries the next ids a bounded number of times, then gives up with
// eTFS_DUPUSER, and the next login that asks gets the first free one.
TEST_F(RpcHostile, InventedIdsThatKeepCollidingAreTriedBoundedly) {
    ASSERT_EQ(sOKAY, start());
    // Logs in under the next count ids the server would invent.
    auto takeNext = [&](uint32_t count) {
        const uint32_t from = server_->idcount;
        for (uint32_t k = 0; k < count; ++k) login(("local" + std::to_string(from + k)).c_str());
    };
    TX_USER u = 0;
    for (const char *empty : {"", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(empty == nullptr ? "NULL" : "empty");
        takeNext(64);
        EXPECT_EQ(eTFS_DUPUSER, txt_login(handle(), nullptr, empty, &u, nullptr));
    }
    // 63 taken ids in a row, then a free one.
    takeNext(63);
    const uint32_t free = server_->idcount + 63;
    ASSERT_EQ(sOKAY, txt_login(handle(), nullptr, "", &u, nullptr));
    EXPECT_EQ("local" + std::to_string(free), idOf(u));
}

} // namespace rpc_hostile_test
} // namespace
