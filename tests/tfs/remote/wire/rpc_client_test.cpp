// rpc_client_test.cpp - the client's side of the exchange against a
// scripted peer on 127.0.0.1: the requests written byte for byte, the
// bounded retry of a login whose made-up id is taken, the same-machine
// check that finds no proof, and replies that claim more than a server can
// send (refused before anything is allocated).
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../client/remote_fixture.h"
#include "base/containers/buffer.h"
#include "tfs/embed/rpc_wire.h"
#include "tfs/remote/wire/rpc_client.h"

namespace {

using kivtest::RawSocket;

std::string be32(uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    return std::string(b, 4);
}
std::string code(KIV_RETCODE rc) { return be32(static_cast<uint32_t>(rc)); }
std::string str(const std::string &s) { return be32(static_cast<uint32_t>(s.size())) + s; }
constexpr uint64_t kHandle = 0x1122334455667788ull;
std::string raw(uint64_t h) { return std::string(reinterpret_cast<const char *>(&h), sizeof h); }
const std::string kUuid(16, '\x5A');

// A successful "login" reply.
std::string loginOk(const std::string &docroot, uint32_t rdOnly, uint32_t verifyId) {
    return code(sOKAY) + raw(kHandle) + str(docroot) + be32(rdOnly) + be32(0) + be32(verifyId) + kUuid;
}
const std::string kDupUser = code(eTFS_DUPUSER) + kUuid;
std::string loginRequest(const std::string &id) { return "TFS login\r\n" + str(id); }

// One exchange: the request expected (empty: whatever one write brings) and
// the reply sent back.
struct Step {
    std::string request;
    std::string reply;
};

// A peer on a port of its own that takes one client, reads its handshake,
// runs the script, ends its sending side, then reads what else arrives
// until the client closes.
class Peer {
  public:
    explicit Peer(std::vector<Step> steps) : steps_(std::move(steps)) {
        listener_ = RawSocket::listenV4(&port_);
        thread_ = std::thread([this] {
            RawSocket c = listener_.accept();
            (void)c.recv(8); // the heartbeat handshake
            for (const Step &s : steps_) {
                if (s.request.empty()) {
                    char buf[65536];
                    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
                    got_.emplace_back(buf, n > 0 ? static_cast<size_t>(n) : 0);
                } else {
                    got_.push_back(c.recv(s.request.size()));
                }
                c.send(s.reply);
            }
            ::shutdown(c.fd, SHUT_WR); // a reader that wants more sees the end
            char buf[4096];
            for (ssize_t n; (n = ::recv(c.fd, buf, sizeof buf, 0)) > 0;) after_.append(buf, static_cast<size_t>(n));
        });
        addr_.ctx.has_tfsloc = KIV_TRUE;
        addr_.info[0].info.tcp.port = port_;
    }
    ~Peer() { join(); }
    // Waits until the client closed; then compares the script's requests.
    void join() {
        if (!thread_.joinable()) return;
        thread_.join();
        for (size_t i = 0; i < got_.size(); ++i) {
            if (!steps_[i].request.empty()) {
                EXPECT_EQ(steps_[i].request, got_[i]) << "request " << i;
            }
        }
    }
    const TX_CONN_CTX *ctx() const { return &addr_.ctx; }
    const std::string &after() const { return after_; }

  private:
    std::vector<Step> steps_;
    uint16_t port_ = 0;
    RawSocket listener_;
    std::thread thread_;
    std::vector<std::string> got_;
    std::string after_;
    kivtest::AddressList addr_{kivtest::tcpAddress("127.0.0.1", 0)};
};

class RpcClient : public kivtest::TempDirTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(sOKAY, psp_init());
        ASSERT_EQ(sOKAY, tfsr_init(nullptr, &h_));
    }
    void TearDown() override {
        EXPECT_EQ(sOKAY, tfsr_term(h_));
        psp_term();
    }
    KIV_TFS h_ = nullptr;
};

// A made-up id that is taken is asked for again on the same connection
// until the server grants one; the id granted is then fetched.
TEST_F(RpcClient, AMadeUpIdThatIsTakenIsAskedForAgain) {
    const std::string user = raw(kHandle);
    Peer peer({{loginRequest(""), kDupUser},
               {loginRequest(""), kDupUser},
               {loginRequest(""), kDupUser},
               {loginRequest(""), loginOk("/srv", 1, 7)},
               {"TFS getDbUserId\r\n" + user + be32(20), code(sOKAY) + str("made-up") + be32(8)},
               {"TFS logout\r\n" + user, code(sOKAY)}});
    TX_USER u = 0;
    KIV_UUID_T uuid{};
    ASSERT_EQ(sOKAY, tx_login(h_, peer.ctx(), nullptr, &u, &uuid));
    EXPECT_EQ(0, std::memcmp(kUuid.data(), &uuid, sizeof uuid));
    const USER_INFO *r = kiv::tfsr::userOf(u);
    EXPECT_STREQ("made-up", r->dbuserid);
    EXPECT_STREQ("/srv", r->docRoot);
    EXPECT_EQ(0, r->same_machine) << "a read-only server is not asked to verify";
    EXPECT_EQ(kHandle, tl_connGetUser(r->conn));
    ASSERT_EQ(sOKAY, tx_logout(u));
    peer.join();
    EXPECT_EQ("", peer.after());
}

// The retry is bounded: a server that never grants an id gets its answer
// back after the last try, and the connection is closed.
TEST_F(RpcClient, TheRetryOfAMadeUpIdEnds) {
    std::vector<Step> steps(kiv::tfsr::kMaxNullIdTries, Step{loginRequest(""), kDupUser});
    Peer peer(steps);
    TX_USER u = 0;
    EXPECT_EQ(eTFS_DUPUSER, tx_login(h_, peer.ctx(), nullptr, &u, nullptr));
    EXPECT_EQ(0u, u);
    peer.join();
    EXPECT_EQ("", peer.after()) << "no further request";
}

// A proof file that cannot be read here: the code 0 is sent, the server's
// refusal leaves same_machine 0 and the login stands.
TEST_F(RpcClient, AProofThatCannotBeReadLeavesTheLoginOnAnotherMachine) {
    const std::string user = raw(kHandle);
    Peer peer({{loginRequest("zed"), loginOk(tmp_.path() + "/missing", 0, 42)},
               {"TFS verify\r\n" + user + std::string(4, '\0'), code(sNOTFOUND)},
               {"TFS logout\r\n" + user, code(eTFS_INVUSERID)}});
    TX_USER u = 0;
    ASSERT_EQ(sOKAY, tx_login(h_, peer.ctx(), "zed", &u, nullptr));
    EXPECT_EQ(0, kiv::tfsr::userOf(u)->same_machine);
    // The logout's answer comes back, and the login is gone all the same.
    EXPECT_EQ(eTFS_INVUSERID, tx_logout(u));
    EXPECT_FALSE(tfs_registryHas(TFS_HANDLE_LOGIN, u));
}

// A login whose follow-up fails is ended on the server and refused here.
TEST_F(RpcClient, ALoginWhoseIdCannotBeFetchedIsEnded) {
    const std::string user = raw(kHandle);
    Peer peer({{loginRequest(""), loginOk("/srv", 1, 7)},
               {"TFS getDbUserId\r\n" + user + be32(20), code(sOKAY) + str(std::string(25, 'q')) + be32(26)},
               {"TFS logout\r\n" + user, code(sOKAY)}});
    TX_USER u = 0;
    EXPECT_EQ(eTX_TRUNCATED, tx_login(h_, peer.ctx(), nullptr, &u, nullptr));
    EXPECT_EQ(0u, u);
    peer.join();
}

// Replies that a server cannot send are refused, by the request builders
// on a plain connection to the peer.
TEST_F(RpcClient, RepliesBeyondTheServersLimitsAreRefused) {
    kivtest::Tag tag;
    struct Case {
        const char *what;
        std::string reply;
        std::function<KIV_RETCODE(TX_CONN)> call;
        KIV_RETCODE rc;
    };
    KIV_BUFFER buf{};
    b_buffInit(&buf, tag);
    auto readOne = [&](TX_CONN c) {
        KIV_ITEMS items{};
        items.drawerId = 3;
        items.count = 1;
        items.items[0].slot = 1;
        items.items[0].buffer = &buf;
        return rpc_dbReadItems(c, 1, &items);
    };
    auto firstOf2 = [&](TX_CONN c) {
        KIV_FIRST_ITEM fi{};
        fi.count = 2;
        fi.buffer = &buf;
        return rpc_dbReadFirstItem(c, 1, &fi);
    };
    const char **list = nullptr;
    uint32_t n32 = 0;
    uint16_t n16 = 0;
    auto connections = [&](TX_CONN c) { return rpc_tfsGetConnections(c, tag, &list, &n32); };
    auto users = [&](TX_CONN c) { return rpc_dbUsers(c, "db", tag, &n16, &list); };
    const Case cases[] = {
        {"item state no item has", code(sOKAY) + be32(9), readOne, eDBCORRUPTED},
        {"content shorter than its length", code(sOKAY) + be32(0) + be32(100) + "short", readOne, eTX_NETREAD},
        {"found slot not among those asked", code(sOKAY) + be32(2) + be32(0), firstOf2, eDBCORRUPTED},
        {"empty id block", code(sOKAY) + be32(0), connections, eDBCORRUPTED},
        {"id block over the limit", code(sOKAY) + be32(kiv::tfsr::kMaxIdBlock + 1), connections, eDBCORRUPTED},
        {"id block not terminated", code(sOKAY) + be32(2) + "ab", connections, eDBCORRUPTED},
        {"user id longer than a login id", code(sOKAY) + std::string("\0\1", 2) + str(std::string(600, 'u')), users,
         eDBCORRUPTED},
        {"more users than sent", code(sOKAY) + std::string("\xFF\xFF", 2) + str("one"), users, eTX_NETREAD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer({{"", c.reply}});
        TX_CONN conn = nullptr;
        ASSERT_EQ(sOKAY, tl_connect(peer.ctx(), &conn));
        const KIV_RETCODE rc = c.call(conn);
        if (c.rc == eTX_NETREAD) {
            EXPECT_LT(rc, 0);
        } else {
            EXPECT_EQ(c.rc, rc);
        }
        EXPECT_EQ(nullptr, list);
        tl_discon(conn);
    }
    // The well-formed answers of the same requests.
    struct Good {
        std::string reply;
        std::function<void(TX_CONN)> check;
    };
    const Good goods[] = {
        {code(sOKAY) + be32(5) + std::string("a\0bc\0\0", 6),
         [&](TX_CONN c) {
             ASSERT_EQ(sOKAY, connections(c));
             ASSERT_EQ(2u, n32);
             EXPECT_STREQ("a", list[0]);
             EXPECT_STREQ("bc", list[1]);
             freeUserList(list, n32, tag);
             list = nullptr;
         }},
        {code(sOKAY) + std::string("\0\2", 2) + str("x") + str("yy"),
         [&](TX_CONN c) {
             ASSERT_EQ(sOKAY, users(c));
             ASSERT_EQ(2u, n16);
             EXPECT_STREQ("yy", list[1]);
             freeUserList(list, n16, tag);
             list = nullptr;
         }},
        {code(sOKAY) + be32(0) + be32(3) + "abc",
         [&](TX_CONN c) {
             ASSERT_EQ(sOKAY, readOne(c));
             EXPECT_EQ("abc", std::string(buf.data.str, buf.len));
         }},
    };
    for (const Good &g : goods) {
        Peer peer({{"", g.reply}});
        TX_CONN conn = nullptr;
        ASSERT_EQ(sOKAY, tl_connect(peer.ctx(), &conn));
        g.check(conn);
        tl_discon(conn);
    }
    b_buffTerm(&buf);
}

} // namespace
