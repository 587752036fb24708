// sql_request_multiprocess_test.cpp - "SQL" requests over TCP against a
// serving file server in a second process (the test tree's peer program):
// the bytes of a query's results, handles that belong to another transport
// connection, a killed client whose SQL connection (and its transaction's
// locks) the server frees, requests whose bytes the server cannot read to
// their end, shutdown, and encrypted databases reached through the
// encryption object of the server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../transport/net_fixture.h"
#include "base/stored/encrypt_head.h"
#include "kivenc.h"
#include "kivtest.h"
#include "serving_peer.h"
#include "sql_wire_client.h"

namespace sql_request_multiprocess_test {

// Declarations, not a directive: they hide helpers of the same names that
// other test files of the unity chunk keep at file scope.
using sqlwire::be16;
using sqlwire::be32;
using sqlwire::be64;
using sqlwire::block;
using sqlwire::Client;
using sqlwire::I16;
using sqlwire::I32;
using sqlwire::param;
using sqlwire::Raw;
using sqlwire::Str;
using sqlwire::U16;
using sqlwire::U32;
using sqlwire::U64;
using sqlwire::wInt32;
using sqlwire::wstr;

class SqlServerMultiprocess : public kivtest::TempDirTest {
  protected:
    void SetUp() override {
        port_ = kivtest::freePort();
        peer_ = std::make_unique<kivtest::ServingPeer>(KIV_TFS_PEER, tmp_.path(), port_, serverArgs());
        ASSERT_TRUE(peer_->ready());
        // The database d1 with the table t: (1, 'one'), (2, NULL), (5, 'five').
        Client c(port_);
        ASSERT_TRUE(c.ok());
        const uint64_t conn = c.allocConnect();
        ASSERT_EQ(sOKAY, c.connect(conn, nullptr));
        ASSERT_EQ(sOKAY, c.call("SetOption", U64{conn}, Str{"autocommit"}, Str{"true"}));
        const uint64_t stmt = c.allocStmt(conn);
        for (const char *sql :
             {"CREATE DATABASE d1", "CREATE TABLE t (id INTEGER, name VARCHAR(20))", "INSERT INTO t VALUES (5, 'five')",
              "INSERT INTO t VALUES (1, 'one')", "INSERT INTO t VALUES (2, NULL)"})
            ASSERT_EQ(sOKAY, c.execDirect(stmt, sql)) << sql;
        ASSERT_EQ(sOKAY, c.call("FreeConn", U64{conn}));
    }
    void TearDown() override { peer_.reset(); }
    // Further arguments of the server program.
    virtual std::vector<std::string> serverArgs() const { return {}; }

    // A new connection on c connected to d1 under autocommit, and a
    // statement of it.
    static void open(Client &c, uint64_t *conn, uint64_t *stmt, const char *options = nullptr) {
        *conn = c.allocConnect();
        if (options != nullptr) {
            ASSERT_EQ(sOKAY, c.call("SetOptions", U64{*conn}, Str{options}));
        }
        ASSERT_EQ(sOKAY, c.call("SetOption", U64{*conn}, Str{"autocommit"}, Str{"true"}));
        ASSERT_EQ(sOKAY, c.connect(*conn, "d1"));
        *stmt = c.allocStmt(*conn);
    }

    uint16_t port_ = 0;
    std::unique_ptr<kivtest::ServingPeer> peer_;
};

// The reply bytes of a query and its rows, as the documented encoding has
// them: NULL is 00 01, the INT32 5 is 00 00, 00 00 02 02, 00 00 00 05.
TEST_F(SqlServerMultiprocess, QueryResultsTravelByteForByte) {
    Client c(port_);
    uint64_t conn = 0, stmt = 0;
    open(c, &conn, &stmt);
    ASSERT_EQ(sOKAY,
              c.call("ExecDirectEx", U64{stmt}, I16{0}, Str{"SELECT id, name FROM t ORDER BY id"}, Raw{be16(0)}));
    // Statement type SELECT (4), no parameters, two columns, no output values.
    EXPECT_EQ(be32(sqlSELECT) + be16(0) + be16(2) + be16(0), c.bytes(10));

    ASSERT_EQ(sOKAY, c.call("Fetch", U64{stmt}));
    EXPECT_EQ(be16(2) + std::string("\0\0", 2) + be32(KIV_INT32) + be32(1) + std::string("\0\0", 2) +
                  be32(KIV_VARCHAR) + wstr("one"),
              c.bytes(2 + 10 + 2 + 4 + 4 + 3));
    ASSERT_EQ(sOKAY, c.call("Fetch", U64{stmt}));
    EXPECT_EQ(be16(2) + std::string("\0\0\0\0\x02\x02\0\0\0\x02", 10) + std::string("\0\x01", 2), c.bytes(14));
    ASSERT_EQ(sOKAY, c.call("Fetch", U64{stmt}));
    EXPECT_EQ(be16(2) + std::string("\0\0\0\0\x02\x02\0\0\0\x05", 10), c.bytes(12));
    EXPECT_EQ(std::string("\0\0", 2) + be32(KIV_VARCHAR) + wstr("five"), c.bytes(14));
    // The end: the result alone, and the stream is still in step.
    EXPECT_EQ(sNODATA, c.call("Fetch", U64{stmt}));
    ASSERT_EQ(sOKAY, c.call("Connected", U64{conn}));
    EXPECT_EQ(1, c.i16());
    // Names are matched exactly (an unknown one is answered alone; its
    // parameters, which the server cannot know, are not sent here).
    EXPECT_EQ(eHTTP_BADREQUEST, c.call("fetch"));
    ASSERT_EQ(sOKAY, c.call("GetNumResultCols", U64{stmt}));
    EXPECT_EQ(2, c.u16());
}

// A handle is good only on the transport connection that was given it, and
// only as the kind it was given as.
TEST_F(SqlServerMultiprocess, HandlesOfAnotherConnectionAreRefused) {
    Client a(port_);
    Client b(port_);
    uint64_t conn = 0, stmt = 0;
    open(a, &conn, &stmt);
    ASSERT_EQ(sOKAY, a.execDirectEx(stmt, "SELECT id FROM t ORDER BY id", be16(0)));

    const struct {
        const char *what;
        KIV_RETCODE rc;
    } cases[] = {
        {"another connection's statement", b.call("Fetch", U64{stmt})},
        {"another connection's connection", b.call("AllocStmt", U64{conn})},
        {"a connection where a statement belongs", a.call("Fetch", U64{conn})},
        {"a statement where a connection belongs", a.call("Connected", U64{stmt})},
        {"a made-up handle", a.call("Fetch", U64{stmt + 8})},
        {"another connection's statement, freed", b.call("FreeStmt", U64{stmt})},
    };
    for (const auto &t : cases) EXPECT_EQ(eINVHANDLE, t.rc) << t.what;
    // Refusals leave the owner's statement as it was: its rows are all there.
    const auto rows = a.fetchAll(stmt);
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ(wInt32(5), rows[2][0]);
}

// A client that dies with a transaction open: the disconnect handler frees
// its SQL connection, which ends the transaction and lets its table locks
// go; its uncommitted row is gone.
TEST_F(SqlServerMultiprocess, AKilledClientsConnectionIsFreed) {
    Client killed(port_);
    uint64_t conn = 0, stmt = 0;
    open(killed, &conn, &stmt);
    ASSERT_EQ(sOKAY, killed.call("SetOption", U64{conn}, Str{"autocommit"}, Str{"false"}));
    ASSERT_EQ(sOKAY, killed.call("Start", U64{conn}));
    ASSERT_EQ(sOKAY, killed.execDirect(stmt, "INSERT INTO t VALUES (9, 'nine')"));
    ASSERT_EQ(sOKAY, killed.call("TransStatus", U64{conn}));
    EXPECT_EQ(transTypeUpdate, killed.i16());

    Client other(port_);
    uint64_t conn2 = 0, stmt2 = 0;
    open(other, &conn2, &stmt2, "timeout=1");
    const KIV_RETCODE blocked = other.execDirect(stmt2, "INSERT INTO t VALUES (10, 'ten')");
    EXPECT_NE(sOKAY, blocked) << "the table is write-locked by the open transaction";

    killed.abort();
    KIV_RETCODE rc = blocked;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rc != sOKAY && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rc = other.execDirect(stmt2, "INSERT INTO t VALUES (10, 'ten')");
    }
    ASSERT_EQ(sOKAY, rc) << "the killed client's locks were never let go";
    ASSERT_EQ(sOKAY, other.execDirectEx(stmt2, "SELECT id FROM t ORDER BY id", be16(0)));
    const auto rows = other.fetchAll(stmt2);
    ASSERT_EQ(4u, rows.size());
    EXPECT_EQ(wInt32(5), rows[2][0]);
    EXPECT_EQ(wInt32(10), rows[3][0]) << "row 9 was never committed";
}

// A request whose bytes the server cannot read to their end (an argument or
// parameter of a type it does not carry) ends the exchange: no reply, the
// connection closes, and nothing after it is taken as the next request -
// here a shutdown that would stop the server.
TEST_F(SqlServerMultiprocess, UnreadableArgumentsEndTheExchange) {
    const std::string shutdown = "SQL shutdown\r\n";
    const struct {
        const char *what;
        std::function<KIV_RETCODE(Client &, uint64_t)> send;
    } cases[] = {
        {"procedure argument of a large-object type",
         [&](Client &c, uint64_t s) {
             // (INT32 7) then a BLOB argument, which the server cannot read.
             return c.call("ExecProc", U64{s}, Str{"p"}, U16{2}, I16{0}, U32{KIV_INT32}, I32{7}, I16{0}, U32{KIV_BLOB},
                           Raw{shutdown});
         }},
        {"procedure argument of an unknown type",
         [&](Client &c, uint64_t s) {
             return c.call("ExecProc", U64{s}, Str{"p"}, U16{1}, I16{1}, U32{0x7777}, Raw{shutdown});
         }},
        {"parameter block entry of an unknown type",
         [&](Client &c, uint64_t s) {
             return c.call("ExecDirectEx", U64{s}, I16{0}, Str{"SELECT id FROM t WHERE id = ?"},
                           Raw{block({param(1, KIV_INT32, be32(1)), param(2, static_cast<KIV_TYPE>(0x7777), "")})},
                           Raw{shutdown});
         }},
        {"parameter block entry of a wide large object",
         [&](Client &c, uint64_t s) {
             return c.call("ExecuteEx", U64{s}, I16{0}, Raw{block({param(1, KIV_WCLOB, "")})}, Raw{shutdown});
         }},
    };
    for (const auto &t : cases) {
        Client c(port_);
        uint64_t conn = 0, stmt = 0;
        open(c, &conn, &stmt);
        const KIV_RETCODE rc = t.send(c, stmt);
        EXPECT_TRUE(rc == eTX_NETREAD || rc == eTX_NETWRITE) << t.what << ": " << rc;
        // The server still serves.
        Client next(port_);
        uint64_t conn2 = 0, stmt2 = 0;
        open(next, &conn2, &stmt2);
        EXPECT_EQ(sOKAY, next.execDirectEx(stmt2, "SELECT id FROM t", be16(0))) << t.what;
    }
}

// "shutdown" is answered 0 on a loopback connection, then the server stops.
TEST_F(SqlServerMultiprocess, ShutdownStopsTheServer) {
    {
        Client c(port_);
        EXPECT_EQ(sOKAY, c.call("shutdown"));
    }
    int status = -1;
    EXPECT_TRUE(peer_->process().waitFor(20000, &status)) << "the server did not stop";
    EXPECT_EQ(0, status);
}

// A server given an encryption object of its own (from a pass code of its
// own, which has nothing to do with its clients').
class SqlServerWithKey : public SqlServerMultiprocess {
  protected:
    std::vector<std::string> serverArgs() const override { return {"--key=AES128:the-server's-own"}; }
};

// What a client sends for a pass code: the type and digest of the object the
// encryption library makes from it.
struct Digest {
    uint32_t type = 0;
    std::string bytes;
};
Digest digestOf(const char *passcode) {
    KIV_ENCRYPT e = nullptr;
    EXPECT_EQ(sOKAY, kiv_allocEncrypt(passcode, &e));
    if (e == nullptr) return {};
    const auto *h = reinterpret_cast<const KIV_ENCRYPT_HEAD *>(e);
    Digest d{static_cast<uint32_t>(h->type), std::string(reinterpret_cast<const char *>(h->digest), h->digestSize)};
    EXPECT_EQ(sOKAY, kiv_encryptFree(e));
    return d;
}

// "SetEncrypt" or "FreeEncrypt" of d (type 0 travels alone).
KIV_RETCODE encryptCall(Client &c, const char *op, uint64_t conn, const Digest &d) {
    if (d.type == 0) return c.call(op, U64{conn}, U32{0});
    return c.call(op, U64{conn}, U32{d.type}, U64{d.bytes.size()}, Raw{d.bytes});
}

constexpr char kSealedText[] = "SEALED-known-text-7731";

// A database made over the wire under the pass code "AES256:secret" opens
// and answers queries with it, and is refused (-12053) with another, with
// none, and once the connection's object is taken back ("FreeEncrypt", or
// "SetEncrypt" of type 0); its files never hold a row's text.
TEST_F(SqlServerWithKey, AnEncryptedDatabaseOpensOnlyWithItsPassCode) {
    const Digest secret = digestOf("AES256:secret");
    ASSERT_EQ(static_cast<uint32_t>(KIV_ENC_AES256), secret.type);
    ASSERT_EQ(32u, secret.bytes.size());
    {
        Client c(port_);
        const uint64_t conn = c.allocConnect();
        ASSERT_EQ(sOKAY, encryptCall(c, "SetEncrypt", conn, secret));
        ASSERT_EQ(sOKAY, c.call("SetOption", U64{conn}, Str{"autocommit"}, Str{"true"}));
        ASSERT_EQ(sOKAY, c.connect(conn, nullptr));
        const uint64_t stmt = c.allocStmt(conn);
        for (const std::string &sql :
             {std::string("CREATE DATABASE sealed"), std::string("CREATE TABLE s (id INTEGER, note VARCHAR(40))"),
              "INSERT INTO s VALUES (1, '" + std::string(kSealedText) + "')"})
            ASSERT_EQ(sOKAY, c.execDirect(stmt, sql.c_str())) << sql;
        ASSERT_EQ(sOKAY, c.call("FreeConn", U64{conn}));
    }
    // Each way of connecting: the objects set (and taken back) first, then
    // the connection's code.
    const struct {
        const char *what;
        std::vector<std::pair<const char *, Digest>> steps; // the operation and its digest
        KIV_RETCODE code;
    } cases[] = {
        {"the pass code", {{"SetEncrypt", secret}}, sOKAY},
        {"its prefix in lower case", {{"SetEncrypt", digestOf("aes256:secret")}}, sOKAY},
        {"another secret", {{"SetEncrypt", digestOf("AES256:other")}}, eINVENCRYPT},
        {"the secret under another type", {{"SetEncrypt", digestOf("AES128:secret")}}, eINVENCRYPT},
        {"no pass code", {}, eINVENCRYPT},
        {"the object taken back", {{"SetEncrypt", secret}, {"FreeEncrypt", secret}}, eINVENCRYPT},
        {"another object taken back", {{"SetEncrypt", secret}, {"FreeEncrypt", digestOf("AES256:other")}}, sOKAY},
        {"every object taken back", {{"SetEncrypt", secret}, {"SetEncrypt", Digest{}}}, eINVENCRYPT},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.what);
        Client c(port_);
        const uint64_t conn = c.allocConnect();
        for (const auto &[op, d] : t.steps) ASSERT_EQ(sOKAY, encryptCall(c, op, conn, d));
        ASSERT_EQ(sOKAY, c.call("SetOption", U64{conn}, Str{"autocommit"}, Str{"true"}));
        ASSERT_EQ(t.code, c.connect(conn, "sealed"));
        if (t.code == sOKAY) {
            const uint64_t stmt = c.allocStmt(conn);
            ASSERT_EQ(sOKAY, c.execDirectEx(stmt, "SELECT note FROM s WHERE id = 1", be16(0)));
            const auto rows = c.fetchAll(stmt);
            ASSERT_EQ(1u, rows.size());
            EXPECT_EQ(sqlwire::wText(KIV_VARCHAR, kSealedText), rows[0][0]);
        }
        EXPECT_EQ(sOKAY, c.call("FreeConn", U64{conn}));
    }
    ASSERT_EQ(0, peer_->stop()) << "the server ends cleanly, its object freed";
    size_t files = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(tmp_.file("sealed.kiv"))) {
        if (!e.is_regular_file()) continue;
        ++files;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(std::string::npos, bytes.find(kSealedText)) << e.path();
    }
    EXPECT_LT(0u, files);
}

} // namespace sql_request_multiprocess_test
