// sql_request_test.cpp - "SQL" requests over TCP against a file server made
// in the test's own process (kiv_kivAllocTFS with a listener, as an
// application's server is): the bindings a parameter block makes and keeps,
// every value type through a parameter block and back through "Fetch",
// data at execution, large-object pieces, encryption requests without a
// server object, and eight clients at once on eight workers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../transport/net_fixture.h"
#include "http/http_internal.h"
#include "kivbcd.h"
#include "kivtest.h"
#include "kivtfs.h"
#include "kivuuid.h"
#include "sql_wire_client.h"
#include "tfs/embed/tfs_server.h"
#include "tfs/sql/sql_server.h"

namespace sql_request_test {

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
using sqlwire::WireValue;
using sqlwire::wstr;
using sqlwire::wText;

class SqlServer : public kivtest::TempDirTest {
  protected:
    void SetUp() override {
        port_ = kivtest::freePort();
        const std::string options =
            "docroot='" + tmp_.path() + "';listen=yes;sharedmem=no;name=" + std::to_string(port_);
        ASSERT_EQ(sOKAY, kiv_kivAllocTFS(options.c_str(), &tfs_));
        Client c(port_);
        ASSERT_TRUE(c.ok());
        uint64_t conn = 0, stmt = 0;
        open(c, &conn, &stmt, nullptr);
        ASSERT_EQ(sOKAY, c.execDirect(stmt, "CREATE DATABASE d1"));
        ASSERT_EQ(sOKAY, c.execDirect(stmt, "CREATE TABLE t (id INTEGER, name VARCHAR(20))"));
        for (int i = 1; i <= 9; ++i) {
            const std::string sql = "INSERT INTO t VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')";
            ASSERT_EQ(sOKAY, c.execDirect(stmt, sql.c_str()));
        }
        ASSERT_EQ(sOKAY, c.call("FreeConn", U64{conn}));
    }
    void TearDown() override {
        if (tfs_ != nullptr) {
            EXPECT_EQ(sOKAY, kiv_tfsFree(tfs_));
        }
    }

    // A new connection on c (to db when given) under autocommit, and a
    // statement of it.
    static void open(Client &c, uint64_t *conn, uint64_t *stmt, const char *db = "d1") {
        *conn = c.allocConnect();
        ASSERT_EQ(sOKAY, c.call("SetOption", U64{*conn}, Str{"autocommit"}, Str{"true"}));
        ASSERT_EQ(sOKAY, c.connect(*conn, db));
        *stmt = c.allocStmt(*conn);
    }

    // Waits (at most 10 s) until every worker of the server's HTTP server
    // is idle; their number then.
    uint32_t idleWorkers() const {
        auto *g = static_cast<ZHS_GLOBAL_CTX *>(reinterpret_cast<DB_TFST *>(tfs_)->hZHS);
        uint32_t total = 0, idle = 0;
        for (int i = 0; i < 1000; ++i) {
            kiv::http::workerCounts(g, &total, &idle);
            if (total == idle) break;
            psp_sleep(10);
        }
        EXPECT_EQ(total, idle) << "a worker stayed busy";
        return total;
    }

    uint16_t port_ = 0;
    KIV_TFS tfs_ = nullptr;
};

std::vector<int32_t> ids(Client &c, uint64_t stmt) {
    std::vector<int32_t> out;
    for (const auto &row : c.fetchAll(stmt)) {
        EXPECT_EQ(1u, row.size());
        if (row.empty() || row[0].null || row[0].type != KIV_INT32) return {-1};
        int32_t v = 0;
        for (const char ch : row[0].bytes)
            v = static_cast<int32_t>((static_cast<uint32_t>(v) << 8) | static_cast<uint8_t>(ch));
        out.push_back(v);
    }
    return out;
}

// A block binds each parameter once; an execution with the same types only
// changes the values, a changed type binds again, and an empty block runs
// with the bindings there are.
TEST_F(SqlServer, ParameterBlocksBindOnceAndRebindOnATypeChange) {
    Client c(port_);
    uint64_t conn = 0, stmt = 0;
    open(c, &conn, &stmt);
    ASSERT_EQ(sOKAY, c.call("PrepareEx", U64{stmt}, Str{"SELECT id FROM t WHERE id = ? OR name = ?"}, U32{1}, U16{0}));
    EXPECT_EQ(be32(sqlSELECT) + be16(2) + be16(1), c.bytes(8));

    const struct {
        const char *what;
        std::string block;
        std::vector<int32_t> rows;
        uint64_t binds; // calls of the binding so far
    } steps[] = {
        {"first values", block({param(1, KIV_INT32, be32(3)), param(2, KIV_VARCHAR, wstr("n5"))}), {3, 5}, 2},
        {"same types, new values", block({param(1, KIV_INT32, be32(4)), param(2, KIV_VARCHAR, wstr("n8"))}), {4, 8}, 2},
        {"no parameters: the bindings stay", block({}), {4, 8}, 2},
        {"one type changed", block({param(1, KIV_INT64, be64(6)), param(2, KIV_VARCHAR, wstr("n1"))}), {1, 6}, 3},
        {"a NULL of a bound parameter only marks it", block({param(2, KIV_VARCHAR, "", true)}), {6}, 3},
        {"a longer text grows its buffer", block({param(2, KIV_VARCHAR, wstr("n7-but-longer"))}), {6}, 4},
        {"a shorter text fits the buffer", block({param(2, KIV_CHAR, wstr("n2"))}), {2, 6}, 5},
    };
    // The server's count of bindings, process-wide: this test is its only
    // client.
    const uint64_t before = kiv::tfssql::sqlBindCount();
    for (const auto &s : steps) {
        uint16_t nocols = 0;
        ASSERT_EQ(sOKAY, c.executeEx(stmt, s.block, &nocols)) << s.what;
        EXPECT_EQ(1, nocols);
        EXPECT_EQ(s.rows, ids(c, stmt)) << s.what;
        EXPECT_EQ(s.binds, kiv::tfssql::sqlBindCount() - before) << s.what;
    }
    // A new preparation starts without records: its parameter, of the type
    // the old record had, is bound anew.
    ASSERT_EQ(sOKAY, c.call("Prepare", U64{stmt}, Str{"SELECT id FROM t WHERE id = ?"}));
    ASSERT_EQ(sOKAY, c.executeEx(stmt, block({param(1, KIV_INT64, be64(9))})));
    EXPECT_EQ(std::vector<int32_t>{9}, ids(c, stmt));
    EXPECT_EQ(6u, kiv::tfssql::sqlBindCount() - before);
    // A parameter the statement does not have is refused, and the block is
    // still read to its end: the next request is served.
    EXPECT_EQ(eSQL_PARNUMBER, c.executeEx(stmt, block({param(0, KIV_INT32, be32(1))})));
    EXPECT_NE(sOKAY, c.executeEx(stmt, block({param(7, KIV_INT32, be32(1)), param(1, KIV_INT32, be32(2))})));
    ASSERT_EQ(sOKAY, c.executeEx(stmt, block({param(1, KIV_INT32, be32(2))})));
    EXPECT_EQ(std::vector<int32_t>{2}, ids(c, stmt));
}

// One "FetchScroll" (Next, rowsets of at most most rows, with n length
// limits sent): its result and, on success, the rows' values; each row's
// status must be 0.
KIV_RETCODE fetchRowset(Client &c, uint64_t stmt, uint32_t most, std::vector<std::vector<WireValue>> *rows,
                        uint16_t lengths = 0) {
    std::string limits;
    for (uint16_t i = 0; i < lengths; ++i) limits += be32(8);
    rows->clear();
    const KIV_RETCODE rc = c.call("FetchScroll", U64{stmt}, I16{static_cast<int16_t>(fetchTypeNext)}, I32{0}, U32{most},
                                  U16{lengths}, Raw{limits});
    if (rc != sOKAY) return rc;
    const uint32_t count = c.u32();
    for (uint32_t r = 0; r < count; ++r) {
        EXPECT_EQ(0, c.i16()) << "status of row " << r;
        (void)c.u64(); // the row id locates large objects: none here
        rows->push_back(c.values());
    }
    return rc;
}

// Rows of a query come in rowsets: full ones, then a short one, then the
// end answered without rows. A prepared query runs again with a new block
// while its cursor stands open after a rowset (as a driver running it again
// does) and fetches the new rows; an empty rowset size is refused; the
// length limits a request carries are read, so the next request is served.
TEST_F(SqlServer, RowsetsComeInPiecesAndAQueryRunsAgainFromItsOpenCursor) {
    Client c(port_);
    uint64_t conn = 0, stmt = 0;
    open(c, &conn, &stmt);
    ASSERT_EQ(sOKAY, c.call("PrepareEx", U64{stmt}, Str{"SELECT id, name FROM t WHERE id > ?"}, U32{1}, U16{0}));
    (void)c.bytes(8);
    auto row = [](int32_t id) {
        return std::vector<WireValue>{wInt32(id), wText(KIV_VARCHAR, "n" + std::to_string(id))};
    };
    std::vector<std::vector<WireValue>> rows;
    ASSERT_EQ(sOKAY, c.executeEx(stmt, block({param(1, KIV_INT32, be32(2))})));
    ASSERT_EQ(sOKAY, fetchRowset(c, stmt, 3, &rows));
    EXPECT_EQ((std::vector<std::vector<WireValue>>{row(3), row(4), row(5)}), rows);
    ASSERT_EQ(sOKAY, fetchRowset(c, stmt, 3, &rows, 2));
    EXPECT_EQ((std::vector<std::vector<WireValue>>{row(6), row(7), row(8)}), rows);
    ASSERT_EQ(sOKAY, fetchRowset(c, stmt, 3, &rows));
    EXPECT_EQ(std::vector<std::vector<WireValue>>{row(9)}, rows);
    EXPECT_EQ(sNODATA, fetchRowset(c, stmt, 3, &rows));

    // Again from the open cursor, twice: the second time after a short
    // rowset that did not reach the end.
    for (const int32_t after : {6, 0}) {
        ASSERT_EQ(sOKAY, c.executeEx(stmt, block({param(1, KIV_INT32, be32(static_cast<uint32_t>(after)))})));
        ASSERT_EQ(sOKAY, fetchRowset(c, stmt, after == 0 ? 2 : 100, &rows)) << after;
        EXPECT_EQ((after == 0 ? std::vector<std::vector<WireValue>>{row(1), row(2)}
                              : std::vector<std::vector<WireValue>>{row(7), row(8), row(9)}),
                  rows);
    }
    EXPECT_EQ(eSQL_SQLERROR, fetchRowset(c, stmt, 0, &rows, 1));
    EXPECT_EQ(eINVHANDLE, fetchRowset(c, stmt + 1000, 3, &rows, 3));
    ASSERT_EQ(sOKAY, c.executeEx(stmt, block({param(1, KIV_INT32, be32(8))})));
    ASSERT_EQ(sOKAY, fetchRowset(c, stmt, 5, &rows));
    EXPECT_EQ(std::vector<std::vector<WireValue>>{row(9)}, rows);
}

// Every value type goes in through a parameter block and comes back
// through "Fetch" with the same bytes; a NULL of each comes back as 00 01.
TEST_F(SqlServer, EveryValueTypeRoundTrips) {
    KIV_BCD_T bcd{};
    ASSERT_EQ(sOKAY, kiv_bcdFromString("-12345.678", &bcd));
    const std::string bcdBytes(reinterpret_cast<const char *>(&bcd), sizeof bcd);
    KIV_UUID_T uuid{};
    ASSERT_EQ(sOKAY, kiv_uuidFromString("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", &uuid));
    const std::string uuidBytes(reinterpret_cast<const char *>(&uuid), sizeof uuid);
    const struct {
        const char *ddl;
        KIV_TYPE type;
        std::string value; // as a block carries it and "Fetch" returns it
    } cases[] = {
        {"BOOLEAN", KIV_BOOL, std::string("\x01", 1)},
        {"TINYINT", KIV_INT8, std::string("\xF9", 1)},
        {"UNSIGNED TINYINT", KIV_UINT8, std::string("\xF9", 1)},
        {"SMALLINT", KIV_INT16, be16(0xFF85)},
        {"UNSIGNED SMALLINT", KIV_UINT16, be16(0xFF85)},
        {"INTEGER", KIV_INT32, be32(0xFFFFFF85)},
        {"UNSIGNED INTEGER", KIV_UINT32, be32(0xFFFFFF85)},
        {"BIGINT", KIV_INT64, be64(0xFFFFFFFF00000085ull)},
        {"UNSIGNED BIGINT", KIV_UINT64, be64(0xFFFFFFFF00000085ull)},
        {"REAL", KIV_FLOAT, be32(0x3FC00000)},            // 1.5
        {"DOUBLE", KIV_DOUBLE, be64(0xC004000000000000)}, // -2.5
        {"DATE", KIV_DATE, be32(738000)},
        {"TIME", KIV_TIME, be32(450000000)},
        {"TIMESTAMP", KIV_TIMESTAMP, be32(738000) + be32(450000000)},
        {"TIMETZ", KIV_TIMETZ, be32(450000000) + be16(0xFF88)},
        {"TIMESTAMPTZ", KIV_TIMESTAMPTZ, be32(738000) + be32(450000000) + be16(60)},
        {"DECIMAL(12,3)", KIV_BCD, bcdBytes},
        {"UUID", KIV_UUID, uuidBytes},
        {"VARCHAR(30)", KIV_VARCHAR, wstr("grüße, world")},
        {"VARBINARY(30)", KIV_VARBINARY, be32(5) + std::string("\0\x01\xFF\0\x7F", 5)},
    };
    Client c(port_);
    uint64_t conn = 0, stmt = 0;
    open(c, &conn, &stmt);
    int n = 0;
    for (const auto &t : cases) {
        const std::string table = "v" + std::to_string(n++);
        ASSERT_EQ(sOKAY, c.execDirect(stmt, ("CREATE TABLE " + table + " (k INTEGER, c " + t.ddl + ")").c_str()))
            << t.ddl;
        const std::string insert = "INSERT INTO " + table + " VALUES (?, ?)";
        ASSERT_EQ(sOKAY, c.execDirectEx(stmt, insert.c_str(),
                                        block({param(1, KIV_INT32, be32(1)), param(2, t.type, t.value)})))
            << t.ddl;
        ASSERT_EQ(sOKAY, c.execDirectEx(stmt, insert.c_str(),
                                        block({param(1, KIV_INT32, be32(2)), param(2, t.type, "", true)})))
            << t.ddl;
        ASSERT_EQ(sOKAY, c.execDirectEx(stmt, ("SELECT c FROM " + table + " ORDER BY k").c_str(), be16(0)));
        const auto rows = c.fetchAll(stmt);
        ASSERT_EQ(2u, rows.size()) << t.ddl;
        // Texts and bytes come back with their length first.
        const bool counted = t.type == KIV_VARCHAR || t.type == KIV_VARBINARY;
        const std::string want = counted ? t.value.substr(4) : t.value;
        EXPECT_FALSE(rows[0][0].null) << t.ddl;
        EXPECT_EQ(want, rows[0][0].bytes) << t.ddl << " came back as type " << rows[0][0].type;
        EXPECT_TRUE(rows[1][0].null) << t.ddl;
    }
}

// A large object comes at execution: the execution answers 10008 with the
// statement's type and counts, the data follows, and the object is read
// back in pieces ("GetColumnBlob" with a buffer of 0 answers the total
// length alone).
TEST_F(SqlServer, LargeObjectsAtExecutionAndInPieces) {
    Client c(port_);
    uint64_t conn = 0, stmt = 0;
    open(c, &conn, &stmt);
    ASSERT_EQ(sOKAY, c.execDirect(stmt, "CREATE TABLE b (k INTEGER, data BLOB)"));
    uint32_t stype = 0;
    ASSERT_EQ(sNEEDDATA, c.execDirectEx(stmt, "INSERT INTO b VALUES (1, ?)", block({param(1, KIV_BLOB, "")}), &stype));
    EXPECT_EQ(static_cast<uint32_t>(sqlINSERT), stype);
    ASSERT_EQ(sNEEDDATA, c.call("ParamData", U64{stmt}));
    EXPECT_EQ(1, c.u16());
    const std::string data = "0123456789abcdefghij";
    ASSERT_EQ(sOKAY, c.call("PutData", U64{stmt}, U32{KIV_BLOB}, U32{10}, Raw{data.substr(0, 10)}));
    ASSERT_EQ(sOKAY, c.call("PutData", U64{stmt}, U32{KIV_BLOB}, U32{10}, Raw{data.substr(10)}));
    ASSERT_EQ(sOKAY, c.call("ParamData", U64{stmt}));

    ASSERT_EQ(sOKAY, c.execDirectEx(stmt, "SELECT data FROM b", be16(0)));
    ASSERT_EQ(sOKAY, c.call("Fetch", U64{stmt}));
    const auto row = c.values();
    ASSERT_EQ(1u, row.size());
    EXPECT_EQ(static_cast<uint32_t>(KIV_BLOB), row[0].type);
    EXPECT_EQ("", row[0].bytes) << "a large object's contents do not travel in the row";
    ASSERT_EQ(sOKAY, c.call("GetColumnBlob", U64{stmt}, U16{1}, U64{0}, U64{0}));
    EXPECT_EQ(20u, c.u64());
    ASSERT_EQ(sOKAY, c.call("GetColumnBlob", U64{stmt}, U16{1}, U64{0}, U64{8}));
    EXPECT_EQ(20u, c.u64());
    EXPECT_EQ(8u, c.u64());
    EXPECT_EQ(data.substr(0, 8), c.bytes(8));
    ASSERT_EQ(sOKAY, c.call("GetColumnBlob", U64{stmt}, U16{1}, U64{0}, U64{100}));
    EXPECT_EQ(12u, c.u64());
    EXPECT_EQ(12u, c.u64());
    EXPECT_EQ(data.substr(8), c.bytes(12));
    // A buffer larger than the server gives: refused, with an empty piece.
    EXPECT_EQ(eNOMEMORY, c.call("GetColumnBlob", U64{stmt}, U16{1}, U64{0}, U64{~0ull}));
    EXPECT_EQ(0u, c.u64());
    ASSERT_EQ(sOKAY, c.call("GetNumResultCols", U64{stmt}));
    EXPECT_EQ(1, c.u16());
}

// Texts the server sizes first, options, diagnostics and error messages.
TEST_F(SqlServer, TextsAndDiagnostics) {
    Client c(port_);
    uint64_t conn = 0, stmt = 0;
    open(c, &conn, &stmt);
    ASSERT_EQ(sOKAY, c.call("GetOption", U64{conn}, Str{"autocommit"}));
    const std::string autocommit = c.str();
    EXPECT_TRUE(autocommit == "true" || autocommit == "TRUE" || autocommit == "1") << autocommit;
    ASSERT_EQ(sOKAY, c.call("GetCurrentDbName", U64{conn}));
    EXPECT_EQ("d1", c.str());
    ASSERT_EQ(sOKAY, c.call("PrepareEx", U64{stmt}, Str{"SELECT id AS ident, name FROM t"}, U32{1}, U16{0}));
    (void)c.bytes(8);
    ASSERT_EQ(sOKAY, c.call("GetColDescr", U64{stmt}, U16{1}));
    EXPECT_EQ("IDENT", c.str());
    EXPECT_EQ(static_cast<uint32_t>(KIV_INT32), c.u32());
    (void)c.bytes(2 + 4 * 2);
    ASSERT_EQ(sOKAY, c.call("GetTableName", U64{stmt}, U16{2}));
    const std::string db = c.str();
    EXPECT_NE(std::string::npos, db.find("d1")) << db;
    EXPECT_EQ("T", c.str());
    EXPECT_EQ(eSQL_COLNUMBER, c.call("GetColDescr", U64{stmt}, U16{9}));

    // A failure's code and text, from the connection and the statement.
    EXPECT_EQ(eTABNOTFOUND, c.execDirect(stmt, "SELECT x FROM nosuch"));
    ASSERT_EQ(sOKAY, c.call("GetLastError", U64{conn}, U64{256}));
    EXPECT_EQ(eTABNOTFOUND, c.i32());
    EXPECT_FALSE(c.str().empty());
    ASSERT_EQ(sTRUNCATE, c.call("GetErrorInfo", U64{stmt}, U64{4}));
    EXPECT_EQ(eTABNOTFOUND, c.i32());
    EXPECT_EQ(3u, c.str().size()) << "cut to the buffer, its terminator counted";
    // A code the table lacks still gets its two strings.
    ASSERT_EQ(sOKAY, c.call("GetErrorMsg", I32{eTABNOTFOUND}));
    EXPECT_FALSE(c.str().empty());
    EXPECT_FALSE(c.str().empty());
    const KIV_RETCODE unknown = c.call("GetErrorMsg", I32{-31999});
    EXPECT_NE(sOKAY, unknown);
    (void)c.str();
    (void)c.str();
    ASSERT_EQ(sOKAY, c.call("TransStatus", U64{conn}));
    EXPECT_EQ(transTypeNone, c.i16());
}

// Clients one after another, each served by a worker that has served one
// before it: the handles the last client was given (the same values this
// one would be given) reach nothing, since its SQL connection was freed when
// it went away.
TEST_F(SqlServer, AWorkersNextClientCannotReachTheLastOnesConnection) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_GE(1u, idleWorkers()) << "one client at a time needs one worker";
        Client c(port_);
        ASSERT_TRUE(c.ok());
        // The last client's connection was 1 and its statement 2.
        EXPECT_EQ(eINVHANDLE, c.call("AllocStmt", U64{1}));
        EXPECT_EQ(eINVHANDLE, c.call("Fetch", U64{2}));
        EXPECT_EQ(eINVHANDLE, c.call("FreeConn", U64{1}));
        uint64_t conn = 0, stmt = 0;
        open(c, &conn, &stmt);
        ASSERT_EQ(1u, conn);
        ASSERT_EQ(2u, stmt);
        ASSERT_EQ(sOKAY, c.execDirectEx(stmt, "SELECT id FROM t WHERE id < 3 ORDER BY id", be16(0)));
        ASSERT_EQ(sOKAY, c.call("Fetch", U64{stmt}));
        EXPECT_EQ(wInt32(1), c.values().at(0));
        // Gone with its statement open.
    }
}

// Without an encryption object on the server a connection cannot make one;
// taking objects back, and freeing one never set, answer 0; a digest longer
// than any is refused and read to its end.
TEST_F(SqlServer, EncryptionRequestsWithoutAServerObject) {
    Client c(port_);
    uint64_t conn = 0, stmt = 0;
    open(c, &conn, &stmt);
    const std::string digest(32, '\x5A');
    EXPECT_EQ(eTFS_ENCNOTINIT, c.call("SetEncrypt", U64{conn}, U32{3}, U64{32}, Raw{digest}));
    EXPECT_EQ(sOKAY, c.call("SetEncrypt", U64{conn}, U32{0}));
    EXPECT_EQ(sOKAY, c.call("FreeEncrypt", U64{conn}, U32{3}, U64{32}, Raw{digest}));
    EXPECT_EQ(eINVARG, c.call("SetEncrypt", U64{conn}, U32{3}, U64{33}, Raw{digest + "x"}));
    ASSERT_EQ(sOKAY, c.call("Connected", U64{conn}));
    EXPECT_EQ(1, c.i16());
}

// Eight clients at once each make a table of their own in the same
// database and fill it: every table is made, none lost from the catalog,
// and each holds its own rows.
TEST_F(SqlServer, EightClientsMakeTablesOfOneDatabaseAtOnce) {
    constexpr int kClients = 8;
    std::vector<KIV_RETCODE> made(kClients, eSYS_ERROR);
    std::vector<KIV_RETCODE> filled(kClients, eSYS_ERROR);
    std::vector<std::thread> threads;
    for (int n = 0; n < kClients; ++n) {
        threads.emplace_back([this, n, &made, &filled] {
            Client c(port_);
            if (!c.ok()) return;
            uint64_t conn = 0, stmt = 0;
            open(c, &conn, &stmt);
            const std::string table = "c" + std::to_string(n);
            made[static_cast<size_t>(n)] =
                c.execDirect(stmt, ("CREATE TABLE " + table + " (k INTEGER, v VARCHAR(20))").c_str());
            filled[static_cast<size_t>(n)] =
                c.execDirect(stmt, ("INSERT INTO " + table + " VALUES (" + std::to_string(n) + ", 'x')").c_str());
            (void)c.call("FreeConn", U64{conn});
        });
    }
    for (std::thread &t : threads) t.join();
    Client c(port_);
    uint64_t conn = 0, stmt = 0;
    open(c, &conn, &stmt);
    for (int n = 0; n < kClients; ++n) {
        SCOPED_TRACE("client " + std::to_string(n));
        EXPECT_EQ(sOKAY, made[static_cast<size_t>(n)]);
        EXPECT_EQ(sOKAY, filled[static_cast<size_t>(n)]);
        const std::string q = "SELECT k FROM c" + std::to_string(n);
        ASSERT_EQ(sOKAY, c.execDirectEx(stmt, q.c_str(), be16(0)));
        EXPECT_EQ(std::vector<int32_t>{n}, ids(c, stmt));
    }
}

// Eight clients at once, each on a worker of its own, each with its own
// table of one database: inserts through parameter blocks, queries with
// parameters, transactions rolled back and committed, and statements freed.
TEST_F(SqlServer, EightClientsRunMixedSqlAtOnce) {
    constexpr int kClients = 8;
    constexpr int kRounds = 12;
    {
        // Each client's table, made before they start: the mix is of rows,
        // queries and transactions.
        Client c(port_);
        uint64_t conn = 0, stmt = 0;
        open(c, &conn, &stmt);
        for (int n = 0; n < kClients; ++n) {
            const std::string sql = "CREATE TABLE w" + std::to_string(n) + " (k INTEGER, v VARCHAR(20))";
            ASSERT_EQ(sOKAY, c.execDirect(stmt, sql.c_str()));
        }
        ASSERT_EQ(sOKAY, c.call("FreeConn", U64{conn}));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < kClients; ++n) {
        threads.emplace_back([this, n, &failures] {
            auto check = [&failures, n](bool ok, int line = __builtin_LINE()) {
                if (!ok) {
                    failures.fetch_add(1);
                    ADD_FAILURE() << "client " << n << ", line " << line;
                }
                return ok;
            };
            Client c(port_);
            if (!check(c.ok())) return;
            const uint64_t conn = c.allocConnect();
            if (!check(c.call("SetOption", U64{conn}, Str{"autocommit"}, Str{"true"}) == sOKAY)) return;
            if (!check(c.connect(conn, "d1") == sOKAY)) return;
            uint64_t stmt = c.allocStmt(conn);
            const std::string table = "w" + std::to_string(n);
            const std::string insert = "INSERT INTO " + table + " VALUES (?, ?)";
            int32_t sum = 0;
            for (int r = 0; r < kRounds; ++r) {
                const bool rollback = r % 4 == 3;
                if (rollback) {
                    check(c.call("SetOption", U64{conn}, Str{"autocommit"}, Str{"false"}) == sOKAY);
                    check(c.call("Start", U64{conn}) == sOKAY);
                }
                check(c.execDirectEx(stmt, insert.c_str(),
                                     block({param(1, KIV_INT32, be32(static_cast<uint32_t>(r))),
                                            param(2, KIV_VARCHAR, wstr("r" + std::to_string(r)))})) == sOKAY);
                if (rollback) {
                    check(c.call("EndRollbackEx", U64{conn}, Str{nullptr}) == sOKAY);
                    check(c.call("SetOption", U64{conn}, Str{"autocommit"}, Str{"true"}) == sOKAY);
                } else {
                    sum += r;
                }
                const std::string q = "SELECT k FROM " + table + " WHERE k >= ?";
                check(c.execDirectEx(stmt, q.c_str(), block({param(1, KIV_INT32, be32(0))})) == sOKAY);
                int32_t seen = 0;
                for (int32_t k : ids(c, stmt)) seen += k;
                check(seen == sum);
                if (r % 5 == 4) { // a statement freed and a new one made
                    check(c.call("FreeStmt", U64{stmt}) == sOKAY);
                    stmt = c.allocStmt(conn);
                }
            }
            check(c.call("FreeConn", U64{conn}) == sOKAY);
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(0, failures.load());
}

} // namespace sql_request_test
