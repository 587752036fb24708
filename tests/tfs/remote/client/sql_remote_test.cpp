// sql_remote_test.cpp - SQL on a remote file server: a connection made to
// the in-process server at its TCP address keeps the databases it creates
// by bare name on that server, beside its system catalog; tables made,
// filled and read there are read back by a second connection; refusals
// (a database made twice, a server that does not answer) come back as
// their codes with the connection still usable.
#include <filesystem>
#include <string>
#include <vector>

#include "kivsql.h"
#include "kivtfs.h"
#include "remote_fixture.h"

namespace sql_remote_test {

using Rows = std::vector<std::vector<std::string>>;

// One value as text: integers and character texts, the types these tables
// hold; anything else shows its type.
std::string textOf(const KIV_VALUE &v) {
    if (v.status == vsNULL) return "NULL";
    switch (v.type) {
        case KIV_INT32:
            return std::to_string(v.vt.i32v);
        case KIV_INT64:
            return std::to_string(v.vt.i64v);
        case KIV_CHAR:
        case KIV_VARCHAR:
            return v.vt.cv != nullptr ? std::string(v.vt.cv) : "";
        default:
            return "type " + std::to_string(static_cast<int>(v.type));
    }
}

class SqlRemote : public kivtest::RemoteServer {
  protected:
    void TearDown() override {
        for (KIV_SQL h : conns_) EXPECT_EQ(sOKAY, kiv_sqlFree(h));
        conns_.clear();
        kivtest::RemoteServer::TearDown();
    }
    std::string location() const { return "tfs-tcp://127.0.0.1:" + portText_ + "/"; }

    // A connection under autocommit that owns a remote file-server handle,
    // connected to location (nothing when empty) with the databases dbs.
    KIV_SQL connect(const std::string &loc, const char *dbs, KIV_RETCODE want = sOKAY) {
        KIV_TFS tfs = nullptr;
        EXPECT_EQ(sOKAY, kiv_kivAllocTFS("tfstype=remote", &tfs));
        if (tfs == nullptr) return nullptr;
        KIV_SQL h = nullptr;
        EXPECT_EQ(sOKAY, kiv_tfsAllocSqlEx(tfs, KIV_TRUE, nullptr, &h));
        if (h == nullptr) {
            EXPECT_EQ(sOKAY, kiv_tfsFree(tfs));
            return nullptr;
        }
        conns_.push_back(h);
        EXPECT_EQ(sOKAY, kiv_sqlSetOption(h, "autocommit", "true"));
        EXPECT_EQ(want, kiv_sqlConnect(h, loc.empty() ? nullptr : loc.c_str(), dbs, KIV_OPEN_SHARED)) << loc;
        return h;
    }

    // Runs sql on h: its code, and the rows of a query.
    static KIV_RETCODE run(KIV_SQL h, const std::string &sql, Rows *rows = nullptr) {
        KIV_STMT s = nullptr;
        KIV_RETCODE rc = kiv_sqlAllocStmt(h, &s);
        if (rc < 0) return rc;
        rc = kiv_stmtPrepare(s, sql.c_str());
        if (rc >= 0) rc = kiv_stmtExecute(s);
        while (rc >= 0 && rows != nullptr) {
            KIV_VALUE *values = nullptr;
            uint16_t num = 0;
            rc = kiv_stmtFetch(s, &values, &num);
            if (rc == sNODATA) {
                rc = sOKAY;
                break;
            }
            if (rc < 0) break;
            std::vector<std::string> row;
            for (uint16_t c = 0; c < num; ++c) row.push_back(textOf(values[c]));
            rows->push_back(row);
        }
        (void)kiv_stmtClose(s); // a result left open by a failed fetch
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return rc;
    }

    // The connection's last error text.
    static std::string lastError(KIV_SQL h) {
        char buf[512] = "";
        KIV_RETCODE last = sOKAY;
        (void)kiv_sqlGetLastError(h, &last, buf, sizeof buf);
        return buf;
    }

    std::vector<KIV_SQL> conns_;
};

TEST_F(SqlRemote, ADatabaseCreatedByNameLivesOnTheConnectionsServer) {
    KIV_SQL h = connect(location(), nullptr);
    ASSERT_NE(nullptr, h);
    for (const char *sql :
         {"CREATE DATABASE d2", "CREATE TABLE t (a INTEGER, b VARCHAR(20))", "INSERT INTO t VALUES (2, 'two')",
          "INSERT INTO t VALUES (1, 'one')", "INSERT INTO t VALUES (3, NULL)"}) {
        ASSERT_EQ(sOKAY, run(h, sql)) << sql << ": " << lastError(h);
    }
    const Rows want{{"1", "one"}, {"2", "two"}, {"3", "NULL"}};
    Rows rows;
    ASSERT_EQ(sOKAY, run(h, "SELECT a, b FROM t ORDER BY a", &rows)) << lastError(h);
    EXPECT_EQ(want, rows);
    rows.clear();
    // The bare name and the database's own name qualify alike.
    ASSERT_EQ(sOKAY, run(h, "SELECT a FROM d2.t WHERE b = 'two'", &rows)) << lastError(h);
    EXPECT_EQ(Rows({{"2"}}), rows);
    // The same name again is the existing database, on the same server.
    EXPECT_EQ(eDBEXISTS, run(h, "CREATE DATABASE d2"));
    ASSERT_EQ(sOKAY, run(h, "CREATE DATABASE IF NOT EXISTS d2")) << lastError(h);
    EXPECT_EQ(sOKAY, run(h, "COMMIT")) << lastError(h);

    // The database's files are in the server's document root, and a
    // second connection to the server opens it by its bare name.
    bool seen = false;
    for (const auto &e : std::filesystem::directory_iterator(root()))
        if (e.path().filename().string().rfind("d2", 0) == 0) seen = true;
    EXPECT_TRUE(seen) << "no file of d2 in " << root();
    KIV_SQL second = connect(location(), "d2");
    ASSERT_NE(nullptr, second);
    rows.clear();
    ASSERT_EQ(sOKAY, run(second, "SELECT a, b FROM t ORDER BY a", &rows)) << lastError(second);
    EXPECT_EQ(want, rows);
    // A second database of the first connection is made on the same server.
    ASSERT_EQ(sOKAY, run(h, "CREATE DATABASE d3")) << lastError(h);
    ASSERT_EQ(sOKAY, run(h, "CREATE TABLE r (a INTEGER)")) << lastError(h);
    ASSERT_EQ(sOKAY, run(h, "INSERT INTO r VALUES (7)")) << lastError(h);
    rows.clear();
    ASSERT_EQ(sOKAY, run(h, "SELECT r.a, t.a FROM r, d2.t WHERE t.a = 1", &rows)) << lastError(h);
    EXPECT_EQ(Rows({{"7", "1"}}), rows);

    // DROP DATABASE by bare name drops it on that server: its file goes,
    // and the name can be made again, empty.
    const auto d3Files = [this] {
        int n = 0;
        for (const auto &e : std::filesystem::directory_iterator(root()))
            if (e.path().stem() == "d3") ++n;
        return n;
    };
    EXPECT_EQ(1, d3Files());
    ASSERT_EQ(sOKAY, run(h, "DROP DATABASE d3")) << lastError(h);
    EXPECT_EQ(0, d3Files());
    ASSERT_EQ(sOKAY, run(h, "DROP DATABASE IF EXISTS d3")) << lastError(h);
    ASSERT_EQ(sOKAY, run(h, "CREATE DATABASE d3")) << lastError(h);
    EXPECT_EQ(eTABNOTFOUND, run(h, "SELECT a FROM r")) << lastError(h);
}

TEST_F(SqlRemote, AServerThatDoesNotAnswerIsRefusedAndTheConnectionStaysUsable) {
    const std::string nobody = "tfs-tcp://127.0.0.1:" + std::to_string(kivtest::freePort()) + "/";
    // The system catalog's server does not answer: the connect fails and
    // leaves the connection unconnected, free to connect elsewhere.
    KIV_SQL lost = connect(nobody, nullptr, eTX_CONNECT);
    ASSERT_NE(nullptr, lost);
    KIV_BOOL_T connected = KIV_TRUE;
    ASSERT_EQ(sOKAY, kiv_sqlConnected(lost, &connected));
    EXPECT_EQ(KIV_FALSE, connected);
    ASSERT_EQ(sOKAY, kiv_sqlConnect(lost, location().c_str(), nullptr, KIV_OPEN_SHARED)) << lastError(lost);
    ASSERT_EQ(sOKAY, kiv_sqlConnected(lost, &connected));
    EXPECT_EQ(KIV_TRUE, connected);
    EXPECT_EQ(sOKAY, run(lost, "CREATE DATABASE d6")) << lastError(lost);

    // A database named on a silent server, from a connection whose catalog
    // is on a live one: the create fails with the transport's code and
    // the connection goes on.
    KIV_SQL h = connect(location(), nullptr);
    ASSERT_NE(nullptr, h);
    const std::string create = "CREATE DATABASE '" + nobody + "d4'";
    EXPECT_EQ(eTX_CONNECT, run(h, create)) << create;
    EXPECT_FALSE(lastError(h).empty());
    ASSERT_EQ(sOKAY, run(h, "CREATE DATABASE d5")) << lastError(h);
    ASSERT_EQ(sOKAY, run(h, "CREATE TABLE q (a INTEGER)")) << lastError(h);
    Rows rows;
    ASSERT_EQ(sOKAY, run(h, "SELECT COUNT(*) FROM q", &rows)) << lastError(h);
    EXPECT_EQ(Rows({{"0"}}), rows);
}

} // namespace sql_remote_test
