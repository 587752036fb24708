// conn_uri_test.cpp - parsing connection URIs and legacy names, and the
// questions asked of the contexts they give.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "conn_uri_fixture.h"
#include "base/codec/uuid.h"

namespace {

using kivtest::describe;
using kivtest::globalBytes;
using kivtest::ParsedCtx;

// The same sixteen bytes as the hex form below. They are kept in the order of the text, so the
// leading group 12345678 is stored as 12 34 56 78 with no byte swap.
constexpr const char *kUuidText = "12345678-9abc-def0-1234-56789abcdef0";
constexpr const char *kUuidHex = "12 34 56 78 9A BC DE F0 12 34 56 78 9A BC DE F0";

struct ParseCase {
    // Borrowed text: the case does not own it, so it has to be a literal or a string that outlives
    // the returned vector.
    const char *uri;
    KIV_RETCODE rc;
    std::string want; // describe() of the context when rc is sOKAY
};

std::vector<ParseCase> parseCases() {
    // Static because one row keeps only the c_str() pointer, which must stay valid after this
    // function returns.
    static const std::string uuid = std::string("tfs-uuid://") + kUuidText + "/x";
    return {
        // URIs: every part of a TCP address, IPv6 hosts, ports.
        {"tfs-tcp://h:1234,30,16,1/sales", sOKAY,
         "loc=1 db='sales' spec='tfs-tcp://h:1234,30,16,1/' tcp(h:1234,30,16,1)"},
        {"tfs-tcp://[::1]:99/x", sOKAY, "loc=1 db='x' spec='tfs-tcp://[::1]:99/' tcp(::1:99,0,0,0)"},
        {"tfs-tcp://::1/x", eINVTFSSPEC, ""}, // empty host, port text ":1"
        {"tfs-tcp://[::1/x", sOKAY, "loc=1 db='x' spec='tfs-tcp://[::1/' tcp([::1:21553,0,0,0)"},
        {"tfs-tcp://h:65535/x", sOKAY, "loc=1 db='x' spec='tfs-tcp://h:65535/' tcp(h:65535,0,0,0)"},
        {"tfs-tcp://h:65536/x", eINVTFSSPEC, ""},
        {"tfs-tcp://h:99999999999999999999999/x", eINVTFSSPEC, ""},
        {"tfs-tcp://h:12a/x", eINVTFSSPEC, ""},
        {"tfs-tcp://h:/x", sOKAY, "loc=1 db='x' spec='tfs-tcp://h:/' tcp(h:21553,0,0,0)"},
        {"tfs-tcp://h:0/x", sOKAY, "loc=1 db='x' spec='tfs-tcp://h:0/' tcp(h:21553,0,0,0)"},
        {"tfs-tcp://h/x", sOKAY, "loc=1 db='x' spec='tfs-tcp://h/' tcp(h:21553,0,0,0)"},
        {"tfs-tcp://h:7,,,/x", sOKAY, "loc=1 db='x' spec='tfs-tcp://h:7,,,/' tcp(h:7,0,0,0)"},
        {"tfs-tcp://h:7,2147483647,1/x", sOKAY,
         "loc=1 db='x' spec='tfs-tcp://h:7,2147483647,1/' tcp(h:7,2147483647,1,0)"},
        {"tfs-tcp://h:7,2147483648/x", eINVTFSSPEC, ""}, // negative as a signed 32-bit value
        {"tfs-tcp://h:7,1,4294967297/x", eINVTFSSPEC, ""},
        {"tfs-tcp://h:7,-1/x", eINVTFSSPEC, ""},
        {"tfs-tcp://h:7,,x/x", eINVTFSSPEC, ""},
        {"tfs-tcp://h:7,,,2/x", eINVTFSSPEC, ""},
        {"tfs-tcp://h:7,,,x/x", eINVTFSSPEC, ""},
        {"tfs-tcp://h:7,,,1,1/x", eINVTFSSPEC, ""},
        // Database names after the address.
        {"tfs-tcp://h:1/", sOKAY, "loc=1 db=- spec='tfs-tcp://h:1/' tcp(h:1,0,0,0)"},
        {"tfs-tcp://h:1", sOKAY, "loc=1 db=- spec='tfs-tcp://h:1/' tcp(h:1,0,0,0)"},
        {"tfs-tcp://h:1/a/b", sOKAY, "loc=1 db='a/b' spec='tfs-tcp://h:1/' tcp(h:1,0,0,0)"},
        {"tfs-tcp://h:1//x", sOKAY, "loc=1 db='x' spec='tfs-tcp://h:1/' tcp(h:1,0,0,0)"},
        {"tfs-tcp://h:1//", sOKAY, "loc=1 db='' spec='tfs-tcp://h:1/' tcp(h:1,0,0,0)"},
        // The other schemes.
        {"tfs:///sales", sOKAY, "loc=1 db='sales' spec='tfs:///' shm(21553) tcp(-:21553,0,0,0)"},
        {"tfs://h:5/db", sOKAY, "loc=1 db='db' spec='tfs://h:5/' shm(h:5) tcp(h:5,0,0,0)"},
        {"tfs-shm://srv/db", sOKAY, "loc=1 db='db' spec='tfs-shm://srv/' shm(srv)"},
        {"tfs-shm:///db", sOKAY, "loc=1 db='db' spec='tfs-shm:///' shm(21553)"},
        {"TFS-TCP://h/x", eINVTFSSPEC, ""},
        {"ftp://h/x", eINVTFSSPEC, ""},
        {"://h/x", eINVTFSSPEC, ""},
        {"tfs-nmp://p/x", eNOTIMPLEMENTED, ""},
        {"tfs-ud://p/x", eNOTIMPLEMENTED, ""},
        {uuid.c_str(), sOKAY, std::string("loc=1 db='x' spec='tfs-uuid://") + kUuidText + "/' uuid(" + kUuidHex + ")"},
        {"tfs-uuid://not-a-uuid/x", ePSP_INVUUID, ""},
        {"tfs-uuid:///x", ePSP_INVUUID, ""},
        // Legacy names.
        {"sales", sOKAY, "loc=0 db='sales' spec='tfs:///' shm(21553) tcp(-:21553,0,0,0)"},
        {"//sales", sOKAY, "loc=0 db='sales' spec='tfs:///' shm(21553) tcp(-:21553,0,0,0)"},
        {"", sOKAY, "loc=0 db=- spec='tfs:///' shm(21553) tcp(-:21553,0,0,0)"},
        {"sales@h:7", sOKAY, "loc=1 db='sales' spec='tfs-tcp://h:7/' tcp(h:7,0,0,0)"},
        {"/sales@[fe80::1]:8,5", sOKAY, "loc=1 db='sales' spec='tfs-tcp://[fe80::1]:8,5/' tcp(fe80::1:8,5,0,0)"},
        {"@h:7", sOKAY, "loc=1 db=- spec='tfs-tcp://h:7/' tcp(h:7,0,0,0)"},
        {"sales@", sOKAY, "loc=1 db='sales' spec='tfs-tcp:///' tcp(-:21553,0,0,0)"},
        {"sales@h:7,,,2", eINVTFSSPEC, ""},
    };
}

TEST(ConnUri, ParsesEachForm) {
    for (const ParseCase &c : parseCases()) {
        SCOPED_TRACE(c.uri);
        ParsedCtx parsed;
        // The flag is 0 or 1 in every expected line, so a surviving 77 proves that a failed parse
        // did not store one.
        KIV_BOOL_T location = 77;
        // A wrong return code ends the test here, because the checks below read through the
        // context pointer.
        ASSERT_EQ(c.rc, tl_parseConnectionUri(c.uri, &parsed.ctx, &location));
        if (c.rc != sOKAY) {
            EXPECT_EQ(nullptr, parsed.ctx) << "a failure wrote the context";
            EXPECT_EQ(77, location) << "a failure wrote the location flag";
            continue;
        }
        EXPECT_EQ(c.want, describe(parsed.ctx));
        // The separate output has to agree with the flag stored in the context.
        EXPECT_EQ(parsed->has_tfsloc, location);
    }
}

// A null text gives the same context as the row with "" in the table.
TEST(ConnUri, NullTextIsTheEmptyName) {
    ParsedCtx parsed;
    ASSERT_EQ(sOKAY, tl_parseConnectionUri(nullptr, &parsed.ctx, nullptr));
    EXPECT_EQ("loc=0 db=- spec='tfs:///' shm(21553) tcp(-:21553,0,0,0)", describe(parsed.ctx));
}

// Nothing stays behind: not after a failure, not when the caller asks for
// no context, not after the context is freed.
TEST(ConnUri, ParsingLeavesNothingAllocated) {
    // Measured once before the loop, so a leak in one row also shows in the rows after it.
    const uint64_t before = globalBytes();
    for (const ParseCase &c : parseCases()) {
        SCOPED_TRACE(c.uri);
        KIV_BOOL_T location = KIV_FALSE;
        // With no place for the context the parse still does its full work and returns the same
        // code, but has to free what it built by itself.
        EXPECT_EQ(c.rc, tl_parseConnectionUri(c.uri, nullptr, &location));
        EXPECT_EQ(before, globalBytes());
        TX_CONN_CTX *ctx = nullptr;
        EXPECT_EQ(c.rc, tl_parseConnectionUri(c.uri, &ctx, nullptr));
        // A context that was made must show up in the global count; otherwise the equal counts
        // around it would prove nothing.
        if (ctx != nullptr) {
            EXPECT_LT(before, globalBytes());
        }
        // Also reached after a failure, when ctx is still null, so the free has to accept a null
        // context.
        tl_freeConnectionInfo(ctx);
        EXPECT_EQ(before, globalBytes());
    }
}

// Empty text reads as 0, and turning 0 into the default port is left to the URI parse. The last
// text is ten times 2^64 plus 1, which wraps to 1 in 64-bit arithmetic and would look like a valid
// port without an overflow check.
TEST(ConnUri, PortNumbers) {
    struct {
        const char *text;
        KIV_RETCODE rc;
        uint16_t port;
    } cases[] = {{"0", sOKAY, 0},
                 {"", sOKAY, 0},
                 {"65535", sOKAY, 65535},
                 {"00080", sOKAY, 80},
                 {"65536", eINVTFSSPEC, 0},
                 {"1a", eINVTFSSPEC, 0},
                 {" 1", eINVTFSSPEC, 0},
                 {"-1", eINVTFSSPEC, 0},
                 {"184467440737095516161", eINVTFSSPEC, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects 4242, so finding it afterwards shows that a refused text left the output
        // alone.
        uint16_t port = 4242;
        EXPECT_EQ(c.rc, tl_parsePortNumber(c.text, &port));
        EXPECT_EQ(c.rc == sOKAY ? c.port : 4242, port);
    }
    // Null text is an error here, unlike empty text and unlike a null URI.
    uint16_t port = 0;
    EXPECT_EQ(eINVNULLARG, tl_parsePortNumber(nullptr, &port));
}

TEST(ConnUri, UuidConnectionIsExactlyOneUuidAddress) {
    ParsedCtx one;
    ASSERT_EQ(sOKAY, tl_parseConnectionUri((std::string("tfs-uuid://") + kUuidText + "/x").c_str(), &one.ctx, nullptr));
    KIV_UUID_T want, got;
    ASSERT_EQ(sOKAY, kiv_uuidFromString(kUuidText, &want));
    // Cleared first, so the match below can come only from bytes the call wrote.
    std::memset(&got, 0, sizeof got);
    EXPECT_EQ(sOKAY, tl_isUuidConnection(one.ctx, &got));
    EXPECT_EQ(0, std::memcmp(&want, &got, sizeof got));
    // The output is optional, so a caller can ask the question without wanting the UUID.
    EXPECT_EQ(sOKAY, tl_isUuidConnection(one.ctx, nullptr));

    for (const char *uri : {"tfs:///x", "tfs-tcp://h/x", "sales"}) {
        SCOPED_TRACE(uri);
        ParsedCtx other;
        ASSERT_EQ(sOKAY, tl_parseConnectionUri(uri, &other.ctx, nullptr));
        // A context of another kind, like the null one below, is answered with a success-class
        // code rather than an error.
        EXPECT_EQ(sNOTFOUND, tl_isUuidConnection(other.ctx, &got));
    }
    EXPECT_EQ(sNOTFOUND, tl_isUuidConnection(nullptr, &got));
}

TEST(ConnUri, Accessors) {
    struct {
        const char *uri;
        KIV_RETCODE dbRc;
        const char *db, *spec, *host;
        uint16_t port;
    } cases[] = {
        {"sales", sOKAY, "sales", "tfs:///", "", 21553},
        {"tfs://h:5/db", sOKAY, "db", "tfs://h:5/", "h", 5},
        {"tfs-shm://s/x", sOKAY, "x", "tfs-shm://s/", "", 0},
        {"tfs-tcp://h:1/", eINVDBNAMESPEC, nullptr, "tfs-tcp://h:1/", "h", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uri);
        ParsedCtx parsed;
        ASSERT_EQ(sOKAY, tl_parseConnectionUri(c.uri, &parsed.ctx, nullptr));
        // A missing database name is an error that leaves the output as it was, so that row must
        // still find this text.
        const char *db = "untouched";
        EXPECT_EQ(c.dbRc, tl_connDbName(parsed.ctx, &db));
        EXPECT_STREQ(c.dbRc == sOKAY ? c.db : "untouched", db);
        EXPECT_STREQ(c.spec, tl_connTfsSpec(parsed.ctx));
        EXPECT_STREQ(c.host, tl_connTcpHostname(parsed.ctx));
        EXPECT_EQ(c.port, tl_connTcpPort(parsed.ctx));
    }
    // Without a context the text accessors return "" rather than null, so their result can be used
    // as a string directly.
    const char *db = nullptr;
    EXPECT_EQ(eINVDBNAMESPEC, tl_connDbName(nullptr, &db));
    EXPECT_STREQ("", tl_connTfsSpec(nullptr));
    EXPECT_STREQ("", tl_connTcpHostname(nullptr));
    EXPECT_EQ(0, tl_connTcpPort(nullptr));
}

} // namespace
