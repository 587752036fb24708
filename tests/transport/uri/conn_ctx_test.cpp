// conn_ctx_test.cpp - copying and comparing connection contexts, and the
// listen addresses of a server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "conn_uri_fixture.h"
#include "psp/psp.h"

namespace {

using kivtest::describe;
using kivtest::globalBytes;
using kivtest::ParsedCtx;

// The other TCP fields stay zero, and the address borrows the host text, so callers pass a
// literal. A null host stands for an absent one.
TX_CONN_INFO tcp(const char *host, uint16_t port) {
    TX_CONN_INFO a{};
    a.connType = TX_TCP_INT;
    a.info.tcp.hostname = host;
    a.info.tcp.port = port;
    return a;
}

TX_CONN_INFO shm(const char *name) {
    TX_CONN_INFO a{};
    a.connType = TX_SHM_INT;
    a.info.shm.name = name;
    return a;
}

// Every byte gets the same fill, so two calls with 1 give byte-identical UUIDs, and the unequal
// result expected for them cannot come from the bytes.
TX_CONN_INFO uuid(uint8_t fill) {
    TX_CONN_INFO a{};
    a.connType = TX_UUID_INT;
    std::memset(&a.info.uuid.uuid, fill, sizeof a.info.uuid.uuid);
    return a;
}

// The table fixes only the direction of a result, so any negative or positive value counts as -1
// or 1.
int sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Defaults are resolved before comparing: port 0 equals 21553 and an absent host equals localhost.
// The row "h" against "H" wants -1 although 'h' is the greater byte, so a TCP mismatch does not
// follow byte order. Shared memory names do, and swapping them turns -1 into 1.
TEST(ConnCtx, ComparingAddresses) {
    struct {
        const char *what;
        TX_CONN_INFO a, b;
        int want; // sign of the result
    } cases[] = {
        {"absent host is the loopback host", tcp(nullptr, 7), tcp("localhost", 7), 0},
        {"port 0 is the default port", tcp("h", 0), tcp("h", 21553), 0},
        {"both defaults", tcp(nullptr, 0), tcp("localhost", 21553), 0},
        {"other port", tcp("h", 1), tcp("h", 2), -1},
        {"host names compare with case", tcp("h", 1), tcp("H", 1), -1},
        {"other host", tcp("a", 1), tcp("b", 1), -1},
        {"kinds differ", tcp("h", 1), shm("h"), 1},
        {"absent name is the default name", shm(nullptr), shm("21553"), 0},
        {"shared memory by bytes", shm("a"), shm("b"), -1},
        {"shared memory by bytes, reversed", shm("b"), shm("a"), 1},
        {"UUIDs never compare equal", uuid(1), uuid(1), -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.want, sign(tl_compareConnectionInfo(&c.a, &c.b)));
    }
}

TEST(ConnCtx, ComparingDatabases) {
    struct {
        const char *a, *b;
        int want; // sign of the result; 2: any non-zero
    } cases[] = {
        {"sales", "sales@localhost:21553", 0}, // the local TCP address, host absent
        {"sales", "tfs-shm:///sales", 0},
        {"tfs://h:5/sales", "tfs-tcp://h:5/sales", 0},
        {"tfs-tcp://h:1/x", "tfs-tcp://h:2/x", -1},
        {"a@h:1", "b@h:1", -1},
        {"b@h:1", "a@h:1", 1},
        // Without a database name a context names no database another one
        // could name too; the missing name is never read.
        {"tfs-tcp://h:1/", "tfs-tcp://h:1/", 2},
        {"tfs-tcp://h:1/", "tfs-tcp://h:1/x", 2},
        {"tfs-tcp://h:1/x", "tfs-tcp://h:1/", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        ParsedCtx a, b;
        ASSERT_EQ(sOKAY, tl_parseConnectionUri(c.a, &a.ctx, nullptr));
        ASSERT_EQ(sOKAY, tl_parseConnectionUri(c.b, &b.ctx, nullptr));
        const int32_t got = tl_compareDatabase(a.ctx, b.ctx);
        // These rows promise only that the databases differ, so the sign is left open.
        if (c.want == 2)
            EXPECT_NE(0, got);
        else
            EXPECT_EQ(c.want, sign(got));
    }

    // Same name, but the first context has no address to share.
    ParsedCtx a, b;
    // The pair compares equal first, so the later -1 can come only from the changed address count.
    ASSERT_EQ(sOKAY, tl_parseConnectionUri("tfs-tcp://h:1/x", &a.ctx, nullptr));
    ASSERT_EQ(sOKAY, tl_parseConnectionUri("tfs-tcp://h:1/x", &b.ctx, nullptr));
    EXPECT_EQ(0, tl_compareDatabase(a.ctx, b.ctx));
    // Setting the count to 0 hides the address without freeing it. It goes back to 1 below, so
    // that the next comparison and the destructor work on the context as it was parsed.
    a->num = 0;
    EXPECT_EQ(-1, tl_compareDatabase(a.ctx, b.ctx));
    a->num = 1;
    EXPECT_NE(0, tl_compareDatabase(nullptr, b.ctx));
}

TEST(ConnCtx, CopyKeepsEveryAddressValueInTheCallersTag) {
    for (const char *uri : {"tfs-tcp://h:1234,30,16,1/sales", "tfs://h:5/db", "sales",
                            "tfs-uuid://12345678-9abc-def0-1234-56789abcdef0/", "tfs-tcp://h:1/"}) {
        SCOPED_TRACE(uri);
        ParsedCtx parsed;
        ASSERT_EQ(sOKAY, tl_parseConnectionUri(uri, &parsed.ctx, nullptr));
        kivtest::Tag tag;
        // Taken after the parse, so the bytes of the source context are already in the baseline.
        const uint64_t global = globalBytes();
        TX_CONN_CTX *copy = tl_copyConnectionInfo(parsed.ctx, tag);
        ASSERT_NE(nullptr, copy);
        EXPECT_EQ(global, globalBytes()) << "the copy took global memory";
        // TOS and keep-alive travel too; the location flag does not.
        std::string want = describe(parsed.ctx);
        // The first five characters are "loc=" and a one-digit flag. "loc=1 db='sales'" becomes
        // "loc=0 db='sales'", while the plain name "sales" had 0 already.
        want.replace(0, 5, "loc=0");
        EXPECT_EQ(want, describe(copy));
        // This compares pointers, not text: the copy must own its spec string, because the source
        // may be freed first.
        EXPECT_NE(parsed->tfsspec, copy->tfsspec);
        freeConnectionInfo(copy, tag);
        // The tag was new, so zero bytes here means the copy was freed with all its parts.
        EXPECT_EQ(0u, kivtest::tagInfo(tag).used.current);
    }
    EXPECT_EQ(nullptr, tl_copyConnectionInfo(nullptr, PSP_TAG_GLOBAL));
}

// Null and empty names give the same defaults. The default host is written out as localhost here,
// whereas a parsed context leaves it absent. Shared memory comes before TCP, and no transport at
// all still succeeds, with a context that has no addresses.
TEST(ConnCtx, ListenAddressesOfAServer) {
    struct {
        TRANSPORT_PARAMS params;
        const char *want;
    } cases[] = {
        {{nullptr, 0, 0, 0, 0, nullptr, static_cast<TX_CONN_TYPE_INT>(TX_TCP_INT | TX_SHM_INT)},
         "loc=0 db=- spec=- shm(21553) tcp(localhost:21553,0,0,0)"},
        {{"", 0, 0, 0, 0, "", static_cast<TX_CONN_TYPE_INT>(TX_TCP_INT | TX_SHM_INT)},
         "loc=0 db=- spec=- shm(21553) tcp(localhost:21553,0,0,0)"},
        {{"h", 7, 9, 4, 1, "srv", TX_TCP_INT}, "loc=0 db=- spec=- tcp(h:7,9,4,1)"},
        {{"h", 7, 9, 4, 1, "srv", TX_SHM_INT}, "loc=0 db=- spec=- shm(srv)"},
        {{"h", 7, 9, 4, 1, "srv", TX_NONE_INT}, "loc=0 db=- spec=-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        ParsedCtx made;
        ASSERT_EQ(sOKAY, tl_createConnectionInfo(&c.params, &made.ctx));
        EXPECT_EQ(c.want, describe(made.ctx));
    }
}

} // namespace
