// The request server of an embedded file server over real loopback sockets:
// requests written byte for byte by a plain socket, replies read back byte
// for byte. Dispatch by exact name, the login and proof exchange, the
// per-connection handle table, and the item layout over a transport pair.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "../../../http/http_fixture.h"
#include "base/containers/buffer.h"
#include "tfs/embed/db_rec.h"
#include "fault_loop.h"
#include "transport/conn/conn_internal.h"
#include "tfs/embed/server/server_internal.h"
#include "rpc_raw_client.h"
#include "server_fixture.h"
#include "tfs/embed/txt_ops.h"

namespace {

using namespace rpctest;

class RpcServer : public kivtest::TcpTfsServer {
  protected:
    void listen() {
        ASSERT_EQ(sOKAY, start());
        ASSERT_EQ(sOKAY, tfst_startListener(server_));
    }
    // Whether the listener stops taking connections within five seconds.
    bool listenerGone() const {
        for (int i = 0; i < 500; ++i) {
            if (httptest::tryConnect(port_).fd < 0) return true;
            psp_sleep(10);
        }
        return false;
    }
};

std::string fileBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "(missing)";
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// An empty id: the reply carries a live login handle, the server's document
// root, flags, verify id and UUID; the proof file named after the invented id
// holds the code that "verify" accepts once, and removes.
TEST_F(RpcServer, LoginReplyAndSameMachineProof) {
    listen();
    Client c(port_);
    const Client::Login l = c.login("");
    EXPECT_EQ(std::string(server_->params.docroot), l.docroot);
    EXPECT_EQ(0u, l.rdOnly);
    EXPECT_EQ(static_cast<uint32_t>(server_->params.diskless), l.diskless);
    EXPECT_EQ(0, std::memcmp(&server_->uuid, l.uuid.data(), 16));
    const std::string id = idOf(l.user); // the handle is the server's own login
    ASSERT_FALSE(id.empty());

    const std::string proof = l.docroot + "/" + id + std::to_string(l.verifyId) + ".usr";
    const std::string bytes = fileBytes(proof);
    ASSERT_EQ(4u, bytes.size()) << proof;

    // A wrong code first on a second login: refused, and its file is gone.
    Client other(port_);
    const Client::Login lo = other.login("");
    const std::string otherProof = lo.docroot + "/" + idOf(lo.user) + std::to_string(lo.verifyId) + ".usr";
    std::string wrong = fileBytes(otherProof);
    ASSERT_EQ(4u, wrong.size());
    wrong[0] = static_cast<char>(wrong[0] ^ 1);
    other.send("TFS verify\r\n" + raw(lo.user) + wrong);
    EXPECT_EQ(code(sNOTFOUND), other.result());
    EXPECT_EQ("(missing)", fileBytes(otherProof));

    c.send("TFS verify\r\n" + raw(l.user) + bytes);
    EXPECT_EQ(0u, c.result());
    EXPECT_EQ("(missing)", fileBytes(proof));
    {
        const kiv::tfs::LiveLogin live(l.user);
        ASSERT_NE(nullptr, live.get());
        EXPECT_EQ(1, live.get()->same_machine);
    }
    c.send("TFS verify\r\n" + raw(l.user) + bytes); // nothing pending any more
    EXPECT_EQ(code(sNOTFOUND), c.result());
}

// A read-only server writes no proof file, so no code verifies.
TEST_F(RpcServer, ReadOnlyServerHasNoProof) {
    config_.rd_only = KIV_TRUE;
    listen();
    Client c(port_);
    const Client::Login l = c.login("reader");
    EXPECT_EQ(1u, l.rdOnly);
    EXPECT_EQ("(missing)", fileBytes(l.docroot + "/reader" + std::to_string(l.verifyId) + ".usr"));
    c.send("TFS verify\r\n" + raw(l.user) + std::string(4, '\0'));
    EXPECT_EQ(code(sNOTFOUND), c.result());
    c.send("TFS verify\r\n" + raw(l.user) + std::string(4, '\xFF'));
    EXPECT_EQ(code(sNOTFOUND), c.result());
}

// An id already logged in: -13003, then the 16 UUID bytes and nothing else
// (the next reply on the connection starts right after them).
TEST_F(RpcServer, DuplicateLoginCarriesOnlyTheUuid) {
    listen();
    Client a(port_);
    const Client::Login la = a.login("alice");
    Client b(port_);
    b.send("TFS login\r\n" + str("alice"));
    EXPECT_EQ(code(eTFS_DUPUSER), b.result());
    EXPECT_EQ(la.uuid, b.read(16));
    b.send("TFS dbNames\r\n" + raw(la.user));
    EXPECT_EQ(code(eNOTIMPLEMENTED), b.result());
}

// The second exchange in bytes: a 23-byte request line, user and db; the
// reply is the result and the media code, most significant byte first.
// A closed database's handle is no longer this connection's.
TEST_F(RpcServer, StorageMediaExchangeAndClose) {
    listen();
    Client c(port_);
    const uint64_t user = c.login("media").user;
    const uint64_t db = c.open(user, "mediadb");
    ASSERT_NE(0u, db);
    KIV_PRIVATE_STORAGE_MEDIA expected{};
    ASSERT_EQ(sOKAY, txt_dbGetStorageMedia(user, db, &expected));
    EXPECT_EQ(KIV_PRIVATE_STORE_IN_MEM_VOLATILE, expected);

    const std::string line = "TFS dbGetStorageMedia\r\n";
    ASSERT_EQ(23u, line.size());
    c.send(line + raw(user) + raw(db));
    EXPECT_EQ(be32(0) + be32(static_cast<uint32_t>(expected)), c.read(8));

    c.send("TFS dbClose\r\n" + raw(user) + raw(db) + be32(0));
    EXPECT_EQ(0u, c.result());
    c.send(line + raw(user) + raw(db));
    EXPECT_EQ(code(eTFS_INVDBID), c.result());
    c.send("TFS logout\r\n" + raw(user));
    EXPECT_EQ(0u, c.result());
    c.send(line + raw(user) + raw(db));
    EXPECT_EQ(code(eTFS_INVUSERID), c.result());
}

// Handles given to another connection (or never given) are refused with the
// login or database code, and each request's remaining parameters are read,
// so the next request on the connection is served.
TEST_F(RpcServer, ForeignHandlesAreRefusedInStep) {
    listen();
    Client a(port_);
    const uint64_t userA = a.login("owner").user;
    const uint64_t dbA = a.open(userA, "owned");
    ASSERT_NE(0u, dbA);
    Client b(port_);
    const uint64_t userB = b.login("intruder").user;
    const uint64_t dbB = b.open(userB, "mine");
    ASSERT_NE(0u, dbB);

    const struct {
        const char *what;
        std::string request;
        KIV_RETCODE expected;
    } cases[] = {
        {"other's db", "TFS dbGetStorageMedia\r\n" + raw(userB) + raw(dbA), eTFS_INVDBID},
        {"other's login", "TFS dbGetStorageMedia\r\n" + raw(userA) + raw(dbB), eTFS_INVUSERID},
        {"made-up login", "TFS dbGetStorageMedia\r\n" + raw(12345) + raw(dbB), eTFS_INVUSERID},
        {"vacuum other's db", "TFS dbVacuum\r\n" + raw(userB) + raw(dbA) + str("x"), eTFS_INVDBID},
        {"options other's db", "TFS dbSetOptions\r\n" + raw(userB) + raw(dbA) + kNullStr, eTFS_INVDBID},
        {"close other's db, with digest", "TFS dbClose\r\n" + raw(userB) + raw(dbA) + be32(1) + str("abc"),
         eTFS_INVDBID},
        {"other's logout", "TFS logout\r\n" + raw(userA), eTFS_INVUSERID},
        {"other's id", "TFS getDbUserId\r\n" + raw(userA) + be32(64), eTFS_INVUSERID},
        {"open as other", "TFS dbOpen\r\n" + raw(userA) + str("x") + be32(0) + kNullStr + be32(0), eTFS_INVUSERID},
    };
    for (const auto &t : cases) {
        b.send(t.request);
        EXPECT_EQ(code(t.expected), b.result()) << t.what;
        b.send("TFS dbGetStorageMedia\r\n" + raw(userB) + raw(dbB)); // still in step
        EXPECT_EQ(be32(0) + be32(KIV_PRIVATE_STORE_IN_MEM_VOLATILE), b.read(8)) << t.what;
    }
    // The owner's handles still work for the owner.
    a.send("TFS dbGetStorageMedia\r\n" + raw(userA) + raw(dbA));
    EXPECT_EQ(0u, a.result());
    EXPECT_EQ(4u, a.read(4).size());
}

// Names are matched exactly; unknown names, "MIR" and "SQL" requests are
// answered -21000 and the connection goes on serving.
TEST_F(RpcServer, DispatchByExactName) {
    listen();
    Client c(port_);
    const uint64_t user = c.login("disp").user;
    const struct {
        std::string request;
        KIV_RETCODE expected;
    } cases[] = {
        {"TFS dbnames\r\n", eHTTP_BADREQUEST},
        {"TFS DBNAMES\r\n", eHTTP_BADREQUEST},
        {"TFS dbNames\r\n" + raw(user), eNOTIMPLEMENTED},
        {"TFS noSuchOperation\r\n", eHTTP_BADREQUEST},
        {"MIR dbNames\r\n", eHTTP_BADREQUEST},
        {"SQL allocConnect\r\n", eHTTP_BADREQUEST},
        {"TFS dbNames\r\n" + raw(user), eNOTIMPLEMENTED},
    };
    for (const auto &t : cases) {
        c.send(t.request);
        EXPECT_EQ(code(t.expected), c.result()) << t.request;
    }
    c.send("TFS getDbUserId\r\n" + raw(user) + be32(64));
    EXPECT_EQ(0u, c.result());
    EXPECT_EQ(str("disp") + be32(5), c.read(4 + 4 + 4));
    // Size 0 asks only for the size.
    c.send("TFS getDbUserId\r\n" + raw(user) + be32(0));
    EXPECT_EQ(be32(0) + be32(5), c.read(8));
}

// Option strings: NULL travels as FF FF FF FF, empty as a zero length; the
// server answers what the embedded call answers for the same text.
TEST_F(RpcServer, OptionStringsArriveAsSent) {
    listen();
    Client c(port_);
    const uint64_t user = c.login("opts").user;
    const uint64_t db = c.open(user, "optdb");
    ASSERT_NE(0u, db);
    const struct {
        const char *op;
        std::string wire;
        const char *text;
    } cases[] = {
        {"dbSetOptions", kNullStr, nullptr},
        {"dbSetOptions", str(""), ""},
        {"dbSetOptions", str("nosuchoption=1"), "nosuchoption=1"},
        {"dbVacuum", kNullStr, nullptr},
        {"dbVacuum", str(""), ""},
    };
    for (const auto &t : cases) {
        const bool vacuum = std::string(t.op) == "dbVacuum";
        const KIV_RETCODE local = vacuum ? txt_dbVacuum(user, db, t.text) : txt_dbSetOptions(user, db, t.text);
        c.send(std::string("TFS ") + t.op + "\r\n" + raw(user) + raw(db) + t.wire);
        EXPECT_EQ(code(local), c.result()) << t.op << " " << (t.text ? t.text : "NULL");
    }
    c.send("TFS dbNames\r\n" + raw(user));
    EXPECT_EQ(code(eNOTIMPLEMENTED), c.result());
}

// Strings longer than the server's buffers, and digests larger than any,
// end the connection without a reply; the longest allowed name is served.
TEST_F(RpcServer, OversizedParametersCloseTheConnection) {
    listen();
    {
        Client c(port_);
        const uint64_t user = c.login("long").user;
        EXPECT_NE(0u, c.open(user, std::string(255, 'n')));
        c.send("TFS dbOpen\r\n" + raw(user) + str(std::string(256, 'n')) + be32(0) + kNullStr + be32(0));
        EXPECT_TRUE(c.closed());
    }
    {
        Client c(port_);
        c.send("TFS login\r\n" + str(std::string(513, 'i')));
        EXPECT_TRUE(c.closed());
    }
    {
        Client c(port_);
        const uint64_t user = c.login("digest").user;
        c.send("TFS dbOpen\r\n" + raw(user) + str("d") + be32(0) + kNullStr + be32(1) + be32(0x7FFFFFFF));
        EXPECT_TRUE(c.closed());
    }
}

// Items over the wire: a write of two drawers and a commit, then reads,
// first-item and first-undeleted queries, stamps and a snapshot, each reply
// compared byte for byte with what the embedded calls answer for the same
// handles.
TEST_F(RpcServer, ItemOperationsMatchTheEmbeddedCalls) {
    listen();
    Client c(port_);
    const uint64_t user = c.login("items").user;
    const uint64_t db = c.open(user, "itemdb");
    ASSERT_NE(0u, db);
    auto slot = [](uint64_t v) {
        std::string b(8, '\0');
        for (int i = 0; i < 8; ++i) b[static_cast<size_t>(i)] = static_cast<char>(v >> (56 - 8 * i));
        return b;
    };
    auto item = [&](KIV_DRAWER d, uint64_t s, KIV_ITEM_STATE st, const std::string &content) {
        std::string out = be32(0) + be32(d) + slot(s) + be32(static_cast<uint32_t>(st));
        if (st == KIV_ITEM_EXIST) out += str(content);
        return out;
    };
    // Drawer 12: inserts at 1 and 2 (2 empty); drawer 13: insert at 7.
    c.send("TFS dbWriteItems\r\n" + raw(user) + raw(db) + be32(2) + be32(12) + be32(2) + be32(0) + be32(0) + be32(13) +
           be32(1) + be32(0) + be32(0) + item(12, 1, KIV_ITEM_EXIST, "hello") + item(12, 2, KIV_ITEM_EXIST, "") +
           item(13, 7, KIV_ITEM_EXIST, "seven"));
    ASSERT_EQ(0u, c.result());
    c.send("TFS dbOperation\r\n" + raw(user) + raw(db) + be32(DB_OP_COMMIT));
    ASSERT_EQ(0u, c.result());
    // A deletion of 2, committed.
    c.send("TFS dbWriteItems\r\n" + raw(user) + raw(db) + be32(1) + be32(12) + be32(0) + be32(0) + be32(1) +
           item(12, 2, KIV_ITEM_DELETED, ""));
    ASSERT_EQ(0u, c.result());
    c.send("TFS dbOperation\r\n" + raw(user) + raw(db) + be32(DB_OP_COMMIT));
    ASSERT_EQ(0u, c.result());

    // dbReadItems of 1, 2, 3: the reply built from the embedded read.
    std::string expected = be32(0);
    kivtest::readThrough(user, db, 12, {1, 2, 3}, 0, [&](KIV_SLOT, KIV_ITEM_STATE st, const std::string &bytes) {
        expected += be32(static_cast<uint32_t>(st));
        if (kiv::tfs::rpcItemHasContent(st)) expected += str(bytes);
    });
    ASSERT_EQ(be32(0) + be32(0) + str("hello") + be32(KIV_ITEM_DELETED) + be32(KIV_ITEM_DELETED), expected);
    c.send("TFS dbReadItems\r\n" + raw(user) + raw(db) + be32(12) + be32(3) + slot(1) + slot(0) + slot(2) + slot(0) +
           slot(3) + slot(0));
    EXPECT_EQ(expected, c.read(expected.size()));

    // dbReadFirstItem among 3, 2, 7 of drawer 13: the third.
    c.send("TFS dbReadFirstItem\r\n" + raw(user) + raw(db) + be32(13) + be32(3) + slot(3) + slot(2) + slot(7) +
           slot(0));
    EXPECT_EQ(be32(0) + be32(2) + str("seven"), c.read(4 + 4 + 4 + 5));

    // dbGetFirstUndeletedItemSlot from 2 to 9 of drawer 13.
    KIV_FIRST_UNDELETED_ITEM_SLOT q{13, 2, 9, 0, 0};
    ASSERT_EQ(sOKAY, txt_dbGetFirstUndeletedItemSlot(user, db, &q));
    EXPECT_EQ(7u, q.foundSlot);
    c.send("TFS dbGetFirstUndeletedItemSlot\r\n" + raw(user) + raw(db) + be32(13) + slot(2) + slot(9) + slot(0));
    EXPECT_EQ(be32(0) + slot(7), c.read(12));

    // Stamps, and a snapshot of both drawers.
    uint64_t stamp12 = 0, stamp13 = 0;
    ASSERT_EQ(sOKAY, txt_drawerGetTimestamp(user, db, 12, &stamp12));
    ASSERT_EQ(sOKAY, txt_drawerGetTimestamp(user, db, 13, &stamp13));
    EXPECT_NE(stamp12, stamp13); // the deletion was committed later
    c.send("TFS drawerGetTimestamp\r\n" + raw(user) + raw(db) + be32(12));
    EXPECT_EQ(be32(0) + slot(stamp12), c.read(12));
    c.send("TFS dbSnapshotStart\r\n" + raw(user) + raw(db) + be32(2) + be32(13) + be32(12));
    ASSERT_EQ(0u, c.result());
    const std::string snap = c.read(8);
    ASSERT_EQ(8u, snap.size());
    EXPECT_EQ(slot(stamp13) + slot(stamp12), c.read(16));
    c.send("TFS dbSnapshotEnd\r\n" + raw(user) + raw(db) + snap);
    EXPECT_EQ(0u, c.result());

    // Dropping drawer 13 alone, then 12 as a list.
    c.send("TFS dbDropDrawer\r\n" + raw(user) + raw(db) + be32(13));
    EXPECT_EQ(0u, c.result());
    c.send("TFS dbDropDrawers\r\n" + raw(user) + raw(db) + be32(1) + be32(12));
    EXPECT_EQ(0u, c.result());

    // More slots than a batch holds: the connection ends.
    std::string many;
    for (int i = 0; i < 64; ++i) many += slot(static_cast<uint64_t>(i)) + slot(0);
    c.send("TFS dbReadItems\r\n" + raw(user) + raw(db) + be32(12) + be32(64) + many);
    EXPECT_TRUE(c.closed());
}

// Text queries, lock and free requests and the list of a database's users:
// each reply is what the embedded call answers for the same request.
TEST_F(RpcServer, QueriesMatchTheEmbeddedCalls) {
    listen();
    Client c(port_);
    const uint64_t user = c.login("query").user;
    const uint64_t db = c.open(user, "querydb");
    ASSERT_NE(0u, db);
    Client other(port_);
    const uint64_t user2 = other.login("second").user;
    ASSERT_NE(0u, other.open(user2, "querydb"));

    const struct {
        const char *op;
        const char *key;
        uint32_t size;
    } texts[] = {
        {"dbGetOption", "storage", 64}, {"dbGetOption", "nosuchkey", 64},  {"dbGetOption", "storage", 3},
        {"dbGetInfo", "idindex", 256},  {"dbGetInfo", "pack", 0x7FFFFFFF},
    };
    for (const auto &t : texts) {
        std::string buf(std::min<uint32_t>(t.size, 1u << 20), '\0');
        size_t written = 0;
        const bool info = std::string(t.op) == "dbGetInfo";
        const KIV_RETCODE local = info ? txt_dbGetInfo(user, db, t.key, buf.data(), buf.size(), &written)
                                       : txt_dbGetOption(user, db, t.key, buf.data(), buf.size(), &written);
        std::string expected = be32(code(local));
        if (local == sOKAY) expected += str(buf.c_str()) + be32(static_cast<uint32_t>(written));
        c.send(std::string("TFS ") + t.op + "\r\n" + raw(user) + raw(db) + str(t.key) + be32(t.size));
        EXPECT_EQ(expected, c.read(expected.size())) << t.op << " " << t.key << " " << t.size;
    }

    // dbGetOptions: the reply is what the embedded call writes over the
    // same starting buffer.
    const struct {
        const char *names; // NULL: all
        std::string namesWire;
        uint32_t size;
    } lists[] = {{nullptr, kNullStr, 256}, {"storage", str("storage"), 256}, {"storage", str("storage"), 4}};
    for (const auto &t : lists) {
        std::string buf(t.size, '\0');
        size_t written = 0;
        const KIV_RETCODE local = txt_dbGetOptions(user, db, t.names, buf.data(), buf.size(), &written);
        std::string expected = be32(code(local));
        if (local == sOKAY) expected += str(buf.c_str()) + be32(static_cast<uint32_t>(written));
        c.send("TFS dbGetOptions\r\n" + raw(user) + raw(db) + t.namesWire + str("") + be32(t.size) + be32(0));
        EXPECT_EQ(expected, c.read(expected.size())) << (t.names ? t.names : "NULL") << " " << t.size;
    }

    // Locks: none asked, no stamps: the result alone, and the stream in step.
    const KIV_RETCODE lockLocal = txt_dbLockTables(user, db, 0, nullptr, 0, nullptr);
    c.send("TFS dbLockTables\r\n" + raw(user) + raw(db) + be32(0) + be32(0));
    EXPECT_EQ(code(lockLocal), c.result());
    // Freeing nothing, with a stamp request for drawer 12.
    KIV_DRAWER_TIMESTAMP ts{12, 0}; // the server starts each stamp at 0
    const KIV_RETCODE freeLocal = txt_dbFreeTables(user, db, 0, nullptr, 1, &ts);
    std::string freeReply = be32(code(freeLocal));
    if (freeLocal == sOKAY)
        for (int i = 0; i < 8; ++i) freeReply += static_cast<char>(ts.timestamp >> (56 - 8 * i));
    c.send("TFS dbFreeTables\r\n" + raw(user) + raw(db) + be32(0) + be32(1) + be32(12));
    EXPECT_EQ(freeReply, c.read(freeReply.size()));

    // The users of the database, in the embedded call's order.
    uint16_t n = 0;
    const char **ids = nullptr;
    ASSERT_EQ(sOKAY, txt_dbUsers(user, "querydb", &n, &ids));
    ASSERT_EQ(2u, n);
    std::string expected = be32(0) + std::string(1, '\0') + std::string(1, static_cast<char>(n));
    for (uint16_t k = 0; k < n; ++k) expected += str(ids[k]);
    ASSERT_EQ(sOKAY, txt_dbUsersFree(user, n, ids));
    c.send("TFS dbUsers\r\n" + raw(user) + str("querydb"));
    EXPECT_EQ(expected, c.read(expected.size()));
    c.send("TFS dbUsers\r\n" + raw(user) + str("nobodyhasit"));
    EXPECT_EQ(code(eTFS_INVDBID), c.result());
    c.send("TFS dbNames\r\n" + raw(user));
    EXPECT_EQ(code(eNOTIMPLEMENTED), c.result());
}

// The list of connected logins, and ending the connection of one login or
// of every other login.
TEST_F(RpcServer, ConnectionsListedAndEnded) {
    listen();
    Client boss(port_);
    const uint64_t user = boss.login("boss").user;
    Client victim(port_);
    (void)victim.login("victim");
    Client bystander(port_);
    (void)bystander.login("bystander");

    char *block = nullptr;
    ASSERT_EQ(sOKAY, tfs_user_list(server_, &block));
    std::string list;
    for (const char *p = block; *p != '\0'; p += std::strlen(p) + 1) list += std::string(p) + '\0';
    list += '\0';
    PSP_FREE_MEM(block, PSP_TAG_THREAD);
    EXPECT_NE(std::string::npos, list.find(std::string("victim") + '\0'));
    boss.send("TFS tfsGetConnections\r\n" + raw(user));
    EXPECT_EQ(be32(0) + be32(static_cast<uint32_t>(list.size())) + list, boss.read(8 + list.size()));

    boss.send("TFS tfsKillRemoteConnection\r\n" + raw(user) + str("victim"));
    EXPECT_EQ(0u, boss.result());
    EXPECT_TRUE(victim.closed());
    boss.send("TFS tfsKillAllRemoteConnections\r\n" + raw(user));
    EXPECT_EQ(0u, boss.result());
    EXPECT_TRUE(bystander.closed());
    boss.send("TFS dbNames\r\n" + raw(user)); // the caller's own stays
    EXPECT_EQ(code(eNOTIMPLEMENTED), boss.result());

    boss.send("TFS tfsKillRemoteConnection\r\n" + raw(user) + str(std::string(128, 'k')));
    EXPECT_TRUE(boss.closed());
}

// Every login a connection was given ends with the connection, not only the
// last one, and its pending proof file goes too.
TEST_F(RpcServer, ConnectionEndLogsOutEveryLogin) {
    listen();
    uint64_t first = 0, second = 0;
    std::string proof;
    {
        Client c(port_);
        first = c.login("first").user;
        const Client::Login l = c.login("second");
        second = l.user;
        proof = l.docroot + "/second" + std::to_string(l.verifyId) + ".usr";
        EXPECT_EQ(4u, fileBytes(proof).size());
    }
    auto live = [](uint64_t u) { return kiv::tfs::LiveLogin(u).get() != nullptr; };
    for (int i = 0; i < 500 && (live(first) || live(second)); ++i) ::usleep(10000);
    EXPECT_FALSE(live(first));
    EXPECT_FALSE(live(second));
    EXPECT_EQ("(missing)", fileBytes(proof));
}

// Saving and loading an in-memory database: each request answers what the
// embedded call answers for a twin database opened the same way, with the
// digest (when a type is given) read in step.
TEST_F(RpcServer, SaveAndLoadMatchTheEmbeddedCalls) {
    listen();
    Client c(port_);
    const uint64_t user = c.login("saver").user;
    const int32_t mode = KIV_OPEN_SHARED | DB_OPEN_MODE_CREATE;
    c.send("TFS dbOpen\r\n" + raw(user) + str("remote") + be32(static_cast<uint32_t>(mode)) +
           str("storage=inmemory_persist") + be32(0));
    ASSERT_EQ(0u, c.result());
    const uint64_t db = fromRaw(c.read(8), 0);
    TX_DB twin = 0;
    ASSERT_EQ(sOKAY, txt_dbOpen(user, "local", static_cast<KIV_OPEN_MODE>(mode), "storage=inmemory_persist",
                                KIV_ENC_NONE, 0, nullptr, &twin));
    const uint8_t digest[3] = {'a', 'b', 'c'};
    const struct {
        const char *what;
        std::string wire;
        KIV_RETCODE local;
    } cases[] = {
        {"save, no catalog", "TFS dbSaveInMemory\r\n" + raw(user) + raw(db) + kNullStr + be32(0),
         txt_dbSaveInMemory(user, twin, nullptr, KIV_ENC_NONE, 0, nullptr)},
        {"save, digest",
         "TFS dbSaveInMemory\r\n" + raw(user) + raw(db) + kNullStr + be32(KIV_ENC_XOR) + be32(3) + "abc",
         txt_dbSaveInMemory(user, twin, nullptr, KIV_ENC_XOR, 3, digest)},
        {"load, not a catalog", "TFS dbLoadInMemory\r\n" + raw(user) + raw(db) + str("not a catalog"),
         txt_dbLoadInMemory(user, twin, "not a catalog")},
        {"load, NULL", "TFS dbLoadInMemory\r\n" + raw(user) + raw(db) + kNullStr,
         txt_dbLoadInMemory(user, twin, nullptr)},
    };
    for (const auto &t : cases) {
        c.send(t.wire);
        EXPECT_EQ(code(t.local), c.result()) << t.what;
    }
    c.send("TFS dbNames\r\n" + raw(user));
    EXPECT_EQ(code(eNOTIMPLEMENTED), c.result());
}

// With the server verbose, each served request writes one line naming the
// call, its result, the login by id and the database by name (by number
// when the handle is none of the login's).
TEST_F(RpcServer, VerboseServerLogsEachRequest) {
    const std::string log = tmp_.file("server.log");
    config_.logfile = const_cast<char *>(log.c_str());
    config_.verbose = KIV_TRUE;
    listen();
    uint64_t user = 0, db = 0;
    {
        Client c(port_);
        user = c.login("logger").user;
        db = c.open(user, "logdb");
        ASSERT_NE(0u, db);
        c.send("TFS dbGetStorageMedia\r\n" + raw(user) + raw(db));
        EXPECT_EQ(0u, c.result());
        EXPECT_EQ(4u, c.read(4).size());
        c.send("TFS dbGetStorageMedia\r\n" + raw(user) + raw(12345));
        EXPECT_EQ(code(eTFS_INVDBID), c.result());
        c.send("TFS dbNames\r\n" + raw(user));
        EXPECT_EQ(code(eNOTIMPLEMENTED), c.result());
        c.send("TFS dbClose\r\n" + raw(user) + raw(db) + be32(0));
        EXPECT_EQ(0u, c.result());
        c.send("TFS logout\r\n" + raw(user));
        EXPECT_EQ(0u, c.result());
    }
    ASSERT_EQ(sOKAY, tfst_stopListener(server_));
    psp_log_closeEx(server_->db_tfs.logCtx); // flushes what was written
    server_->log_opened = 0;
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int32_t mode = KIV_OPEN_SHARED | DB_OPEN_MODE_CREATE;
    const std::string lines[] = {
        "0=txt_login(NULL, logger, <" + std::to_string(user) + ">)\n",
        "0=txt_dbOpen(logger, " + std::to_string(mode) + ", 0, logdb>)\n",
        "0=txt_dbGetStorageMedia(logger, logdb)\n",
        "-13007=txt_dbGetStorageMedia(logger, 12345)\n",
        "-10020=txt_dbNames(logger)\n",
        "0=txt_dbClose(logger, " + std::to_string(db) + ")\n",
        "0=txt_logout(" + std::to_string(user) + ")\n",
    };
    size_t at = 0;
    for (const std::string &line : lines) {
        const size_t found = text.find(line, at);
        EXPECT_NE(std::string::npos, found) << line << " in\n" << text;
        if (found != std::string::npos) at = found + line.size();
    }
}

// "shutdown" is answered with 0, then the connection ends and the listener
// stops.
TEST_F(RpcServer, ShutdownAnswersFirst) {
    listen();
    Client c(port_);
    c.send("TFS shutdown\r\n");
    EXPECT_EQ(be32(0), c.read(4));
    EXPECT_TRUE(c.closed());
    EXPECT_TRUE(listenerGone());
}

// "shutdown" from a peer that reached the server through an interface other
// than the loopback one, with no login: refused with -13006, and the server
// and the connection serve on; once that connection holds a login it is
// honoured. (Skipped on a machine with no address but the loopback one.)
TEST_F(RpcServer, ShutdownFromElsewhereNeedsALogin) {
    const std::string outside = kivtest::nonLoopbackAddress();
    if (outside.empty()) GTEST_SKIP() << "no address but the loopback one";
    listen();
    Client c(port_);
    c.s = RawSocket::connectTo(outside.c_str(), port_);
    ASSERT_GE(c.s.fd, 0);
    const timeval tv{10, 0};
    ::setsockopt(c.s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    c.send("TFS shutdown\r\n");
    EXPECT_EQ(code(eTFS_ILLEGALACCESS), c.result());
    Client bystander(port_);
    bystander.login("bystander");
    c.login("admin");
    c.send("TFS shutdown\r\n");
    EXPECT_EQ(be32(0), c.read(4));
    EXPECT_TRUE(c.closed());
    EXPECT_TRUE(listenerGone());
}

// A client over shared memory is on this machine: its "shutdown" is
// honoured without a login, and the server stops listening everywhere.
TEST_F(RpcServer, ShutdownFromASharedMemoryPeer) {
    config_.transportBitmap = TX_TCP_INT | TX_SHM_INT;
    listen();
    TX_CONN_INFO info{};
    info.connType = TX_SHM_INT;
    info.info.shm.name = portText_.c_str();
    TX_CONN_CTX at{};
    at.num = 1;
    at.info = &info;
    TX_CONN c = nullptr;
    ASSERT_EQ(sOKAY, tl_connect(&at, &c));
    ASSERT_EQ(sOKAY, tl_putParamFcnID(c, "TFS shutdown\r\n"));
    EXPECT_EQ(sOKAY, tl_sendAndReceive(c));
    tl_discon(c);
    EXPECT_TRUE(listenerGone());
}

// The decision by what the server's end of the connection says about its
// peer, one case per kind, through the request handler over a real
// connection: the reply, and whether the handler asks the server to stop.
TEST(RpcShutdown, HonouredForPeersOnThisMachineOrWithALogin) {
    ASSERT_EQ(sOKAY, psp_init());
    kivtest::Listener l;
    struct Case {
        TX_PEER_KIND peer;
        bool loggedIn;
        KIV_RETCODE reply, handler;
    } cases[] = {
        {TX_PEER_LOOPBACK, false, sOKAY, sTFS_SHUTDOWN},    {TX_PEER_SHM, false, sOKAY, sTFS_SHUTDOWN},
        {TX_PEER_REMOTE, true, sOKAY, sTFS_SHUTDOWN},       {TX_PEER_UNKNOWN, true, sOKAY, sTFS_SHUTDOWN},
        {TX_PEER_REMOTE, false, eTFS_ILLEGALACCESS, sOKAY}, {TX_PEER_UNKNOWN, false, eTFS_ILLEGALACCESS, sOKAY},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(std::to_string(t.peer) + (t.loggedIn ? " with a login" : " without login"));
        kivtest::ConnPair p(l, "127.0.0.1");
        ASSERT_NE(p.server.c, nullptr);
        ASSERT_EQ(TX_PEER_LOOPBACK, tl_connPeer(p.server));
        p.server.c->peer = t.peer; // as if it had come from there
        ZHS_CONN_CTX ctx{};
        ctx.conn = p.server;
        ctx.pURL = const_cast<char *>("shutdown");
        ctx.userID.store(t.loggedIn ? 42 : TX_USER_NONE);
        EXPECT_EQ(t.handler, rpc_tfs_reqhandler(&ctx));
        EXPECT_EQ(t.reply, tl_sendAndReceive(p.client));
    }
    psp_term();
}

// ---- the handle table --------------------------------------------------------

// Adding a handle either succeeds or leaves the table as it was: for the
// first handle (the table is made) and for the one that grows it.
TEST(RpcHandles, AddLeavesTheTableAsItWasOnFailure) {
    ASSERT_EQ(sOKAY, psp_init());
    using kiv::tfs::RpcHandleKind;
    for (const uint64_t before : {uint64_t{0}, uint64_t{8}}) {
        kivtest::FaultCase c;
        c.name = "add after " + std::to_string(before);
        c.make = [before](PSP_UNWIND_TARGET *) {
            auto ctx = std::shared_ptr<ZHS_CONN_CTX>(new ZHS_CONN_CTX{}, [](ZHS_CONN_CTX *x) {
                kiv::tfs::rpcConnectionEnd(x);
                delete x;
            });
            ctx->userID.store(TX_USER_NONE);
            for (uint64_t v = 1; v <= before; ++v)
                EXPECT_EQ(sOKAY, kiv::tfs::rpcHandleAdd(ctx.get(), RpcHandleKind::Database, v, 77));
            kivtest::FaultSubject sub;
            ZHS_CONN_CTX *raw = ctx.get();
            sub.op = [raw] { return kiv::tfs::rpcHandleAdd(raw, RpcHandleKind::Database, 100, 77); };
            sub.dump = [raw] {
                std::string out;
                for (uint64_t v : {uint64_t{1}, uint64_t{8}, uint64_t{100}})
                    out += kiv::tfs::rpcHandleHeld(raw, RpcHandleKind::Database, v) ? "1" : "0";
                return out;
            };
            sub.tags = {PSP_TAG_GLOBAL};
            sub.keep = ctx;
            return sub;
        };
        kivtest::runFaultLoop(c);
    }
    psp_term();
}

// Forgetting a login forgets the databases opened under it, and nothing of
// another login; a value is held only under the kind it was given as.
TEST(RpcHandles, RemovingALoginRemovesItsDatabases) {
    ASSERT_EQ(sOKAY, psp_init());
    using kiv::tfs::RpcHandleKind;
    {
        ZHS_CONN_CTX ctx{};
        ctx.userID.store(TX_USER_NONE);
        ASSERT_EQ(sOKAY, kiv::tfs::rpcHandleAdd(&ctx, RpcHandleKind::Login, 1, 0));
        ASSERT_EQ(sOKAY, kiv::tfs::rpcHandleAdd(&ctx, RpcHandleKind::Login, 2, 0));
        for (uint64_t d = 10; d < 30; ++d)
            ASSERT_EQ(sOKAY, kiv::tfs::rpcHandleAdd(&ctx, RpcHandleKind::Database, d, d % 2 == 0 ? 1 : 2));
        EXPECT_FALSE(kiv::tfs::rpcHandleHeld(&ctx, RpcHandleKind::Database, 1));
        EXPECT_FALSE(kiv::tfs::rpcHandleHeld(&ctx, RpcHandleKind::Login, 10));
        kiv::tfs::rpcHandleRemove(&ctx, RpcHandleKind::Login, 1);
        EXPECT_FALSE(kiv::tfs::rpcHandleHeld(&ctx, RpcHandleKind::Login, 1));
        EXPECT_TRUE(kiv::tfs::rpcHandleHeld(&ctx, RpcHandleKind::Login, 2));
        for (uint64_t d = 10; d < 30; ++d)
            EXPECT_EQ(d % 2 == 1, kiv::tfs::rpcHandleHeld(&ctx, RpcHandleKind::Database, d)) << d;
        kiv::tfs::rpcConnectionEnd(&ctx);
        EXPECT_EQ(nullptr, ctx.rpcHandles);
        EXPECT_FALSE(kiv::tfs::rpcHandleHeld(&ctx, RpcHandleKind::Login, 2));
    }
    psp_term();
}

// ---- the item layout over a transport pair ----------------------------------

struct ItemCase {
    const char *what;
    KIV_ITEM_STATE state;
    const char *content; // NULL: no buffer
    std::string wire;    // after drawerType, drawerId, slot and state
};

TEST(RpcItem, LayoutAndRoundTrip) {
    ASSERT_EQ(sOKAY, psp_init());
    {
        kivtest::Listener l;
        kivtest::ConnPair p(l, "127.0.0.1");
        kivtest::Tag tag;
        const ItemCase cases[] = {
            {"existing", KIV_ITEM_EXIST, "abc", be32(3) + "abc"},
            {"existing, no buffer", KIV_ITEM_EXIST, nullptr, be32(0)},
            {"deleted", KIV_ITEM_DELETED, "ignored", ""},
            {"evicted delete", KIV_ITEM_EVICT_DELETE, "ignored", ""},
            {"evicted update", KIV_ITEM_EVICT_UPDATE, "u", be32(1) + "u"},
            {"evicted insert", KIV_ITEM_EVICT_INSERT, "", be32(0)},
        };
        for (const auto &t : cases) {
            KIV_BUFFER out{};
            b_buffInit(&out, tag);
            if (t.content != nullptr) b_buffSetStatic(&out, t.content, std::strlen(t.content));
            KIV_ITEM item{};
            item.drawerType = static_cast<KIV_DRAWER_TYPE>(2);
            item.drawerId = 0x01020304u;
            item.slot = 0x1122334455667788ull;
            item.version = 99;
            item.state = t.state;
            item.buffer = t.content != nullptr ? &out : nullptr;
            ASSERT_EQ(sOKAY, kiv::tfs::send_item(p.client, &item)) << t.what;
            ASSERT_EQ(sOKAY, tl_send(p.client));
            const std::string head = be32(2) + be32(0x01020304u) + std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8) +
                                     be32(static_cast<uint32_t>(t.state));
            const std::string expected = head + t.wire;
            std::string got(expected.size(), '\0');
            ASSERT_EQ(sOKAY, tl_getParamBytes(p.server, got.data(), static_cast<uint32_t>(got.size()))) << t.what;
            EXPECT_EQ(expected, got) << t.what;

            // And read back.
            ASSERT_EQ(sOKAY, tl_putParamBytes(p.client, expected.data(), static_cast<uint32_t>(expected.size())));
            ASSERT_EQ(sOKAY, tl_send(p.client));
            KIV_BUFFER in{};
            b_buffInit(&in, tag);
            KIV_ITEM back{};
            back.buffer = &in;
            ASSERT_EQ(sOKAY, kiv::tfs::recv_item(p.server, &back)) << t.what;
            EXPECT_EQ(item.drawerType, back.drawerType);
            EXPECT_EQ(item.drawerId, back.drawerId);
            EXPECT_EQ(item.slot, back.slot);
            EXPECT_EQ(item.state, back.state);
            const std::string content = kiv::tfs::rpcItemHasContent(t.state) && t.content ? t.content : "";
            EXPECT_EQ(content, std::string(in.data.str == nullptr ? "" : in.data.str, in.len)) << t.what;
            b_buffTerm(&in);
            b_buffTerm(&out);
        }
    }
    psp_term();
}

// A drawer type or state that no item has is refused before anything else
// of the item is taken.
TEST(RpcItem, UnknownTypeOrStateIsRefused) {
    ASSERT_EQ(sOKAY, psp_init());
    {
        kivtest::Listener l;
        kivtest::ConnPair p(l, "127.0.0.1");
        kivtest::Tag tag;
        const struct {
            uint32_t type, state;
        } cases[] = {{6, KIV_ITEM_EXIST}, {0xFFFFFFFFu, KIV_ITEM_EXIST}, {KIV_DRAWER_TABLE, 5}, {0, 0x10000u}};
        for (const auto &t : cases) {
            const std::string bytes = be32(t.type) + be32(1) + std::string(8, '\0') + be32(t.state);
            ASSERT_EQ(sOKAY, tl_putParamBytes(p.client, bytes.data(), static_cast<uint32_t>(bytes.size())));
            ASSERT_EQ(sOKAY, tl_send(p.client));
            KIV_BUFFER in{};
            b_buffInit(&in, tag);
            KIV_ITEM back{};
            back.buffer = &in;
            EXPECT_EQ(eDBCORRUPTED, kiv::tfs::recv_item(p.server, &back)) << t.type << " " << t.state;
            EXPECT_EQ(0u, in.len);
        }
    }
    psp_term();
}

// A length that promises more than arrives: the read fails when the peer
// goes, having taken no more than what came.
TEST(RpcItem, ShortContentFails) {
    ASSERT_EQ(sOKAY, psp_init());
    {
        kivtest::Listener l;
        kivtest::ConnPair p(l, "127.0.0.1");
        kivtest::Tag tag;
        const std::string bytes =
            be32(2) + be32(1) + std::string(8, '\0') + be32(KIV_ITEM_EXIST) + be32(0xFFFFFFF0u) + std::string(100, 'x');
        ASSERT_EQ(sOKAY, tl_putParamBytes(p.client, bytes.data(), static_cast<uint32_t>(bytes.size())));
        ASSERT_EQ(sOKAY, tl_send(p.client));
        tl_discon(p.client.c);
        p.client.c = nullptr;
        KIV_BUFFER in{};
        b_buffInit(&in, tag);
        KIV_ITEM back{};
        back.buffer = &in;
        EXPECT_NE(sOKAY, kiv::tfs::recv_item(p.server, &back));
        EXPECT_LE(in.size, size_t{128 * 1024});
        b_buffTerm(&in);
    }
    psp_term();
}

} // namespace
