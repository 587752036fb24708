// uri_text_test.cpp - contexts printed as URIs, URIs composed, transport
// lists, and what a URI text says about itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conn_uri_fixture.h"
#include "psp/psp.h"

namespace {

using kivtest::globalBytes;
using kivtest::ParsedCtx;

// Copies the strings out before freeing the list, so callers own plain values. The check is
// non-fatal because the function returns a value; if the call fails and leaves the outputs alone,
// the list is null with length 0 and the result is empty.
std::vector<std::string> makeUris(const TX_CONN_CTX *ctx, const char *db) {
    char **uris = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(sOKAY, tl_makeUris(ctx, db, &uris, &n));
    std::vector<std::string> out(uris, uris + n);
    tl_freeUris(uris, n);
    return out;
}

// The given name replaces the one in the context. Printing keeps only host and port, so
// "h:1234,30,16,1" comes out as "h:1234". An IPv6 host gets its brackets back, and an absent host
// prints as nothing before ":21553".
TEST(UriText, PrintsOneUriPerAddressThatParsesBackToIt) {
    using V = std::vector<std::string>;
    struct {
        const char *uri;
        V want;
    } cases[] = {
        {"tfs://h:5/db", V{"tfs-shm://h:5/other", "tfs-tcp://h:5/other"}},
        {"tfs-tcp://h:1234,30,16,1/db", V{"tfs-tcp://h:1234/other"}},
        {"sales", V{"tfs-shm://21553/other", "tfs-tcp://:21553/other"}},
        {"tfs-tcp://[::1]:99/x", V{"tfs-tcp://[::1]:99/other"}},
    };
    const uint64_t before = globalBytes();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uri);
        ParsedCtx parsed;
        ASSERT_EQ(sOKAY, tl_parseConnectionUri(c.uri, &parsed.ctx, nullptr));
        const V uris = makeUris(parsed.ctx, "other");
        EXPECT_EQ(c.want, uris);
        // Each printed URI names the same database at one of the addresses.
        for (const std::string &u : uris) {
            ParsedCtx back;
            ASSERT_EQ(sOKAY, tl_parseConnectionUri(u.c_str(), &back.ctx, nullptr)) << u;
            ParsedCtx named;
            ASSERT_EQ(sOKAY, tl_parseConnectionUri((std::string(tl_connTfsSpec(parsed.ctx)) + "other").c_str(),
                                                   &named.ctx, nullptr));
            EXPECT_EQ(0, tl_compareDatabase(back.ctx, named.ctx)) << u;
        }
    }
    // The contexts and URI lists of every row are gone by now, so any difference is a leak.
    EXPECT_EQ(before, globalBytes());
}

TEST(UriText, WithoutAddressesTheUriIsTheDatabaseName) {
    EXPECT_EQ(std::vector<std::string>{"sales"}, makeUris(nullptr, "sales"));
    // No transport bit is set, so the call succeeds with a context of zero addresses, which must
    // print like the null context above.
    TRANSPORT_PARAMS none{};
    ParsedCtx empty;
    ASSERT_EQ(sOKAY, tl_createConnectionInfo(&none, &empty.ctx));
    EXPECT_EQ(std::vector<std::string>{"x"}, makeUris(empty.ctx, "x"));
}

TEST(UriText, AUuidAddressHasNoUri) {
    ParsedCtx parsed;
    ASSERT_EQ(sOKAY, tl_parseConnectionUri("tfs-uuid://12345678-9abc-def0-1234-56789abcdef0/x", &parsed.ctx, nullptr));
    const uint64_t before = globalBytes();
    // A made-up pointer that is only compared, not followed. With the 99 below it shows that the
    // refused call wrote neither output.
    char **uris = reinterpret_cast<char **>(uintptr_t{8});
    uint32_t n = 99;
    EXPECT_EQ(eINVARG, tl_makeUris(parsed.ctx, "x", &uris, &n));
    EXPECT_EQ(reinterpret_cast<char **>(uintptr_t{8}), uris);
    EXPECT_EQ(99u, n);
    EXPECT_EQ(before, globalBytes());
}

TEST(UriText, ComposesAUriFromAServerPartAndADatabase) {
    struct {
        const char *info, *db;
        KIV_RETCODE rc;
        const char *want;
    } cases[] = {
        {nullptr, "sales", sOKAY, "sales"},
        {"", "sales", sOKAY, "sales"},
        {"h:7", "sales", sOKAY, "tfs-tcp://h:7/sales"},
        {"@h:7", "sales", sOKAY, "tfs-tcp://h:7/sales"},
        {"tfs://", "sales", sOKAY, "tfs:///sales"},
        {"tfs:///", "sales", sOKAY, "tfs:///sales"},
        {"tfs-tcp://h:1", "s", sOKAY, "tfs-tcp://h:1/s"},
        {"tfs-tcp://h:1/", "s", sOKAY, "tfs-tcp://h:1/s"},
        {"h:7", nullptr, eINVNULLARG, nullptr},
        {"h:7", "", eINVNULLARG, nullptr},
    };
    for (const auto &c : cases) {
        // A std::string cannot be built from a null pointer, so null inputs are shown by name.
        SCOPED_TRACE(std::string(c.info != nullptr ? c.info : "NULL") + " + " + (c.db != nullptr ? c.db : "NULL"));
        char *uri = nullptr;
        ASSERT_EQ(c.rc, tl_createUri(c.info, c.db, &uri));
        if (c.rc != sOKAY) {
            EXPECT_EQ(nullptr, uri);
            continue;
        }
        EXPECT_STREQ(c.want, uri);
        // The composed text belongs to the caller and lives in the calling thread's tag, so it has
        // to be freed with that tag.
        PSP_FREE_MEM(uri, PSP_TAG_THREAD);
    }
    EXPECT_EQ(eINVNULLARG, tl_createUri("h", "x", nullptr));
}

// Case, blanks, empty items and repeats do not matter: "TCP , shm" is 1 | 2 = 3 and "tcp,tcp" is
// 1. One unknown item refuses the whole list, even after a good one.
TEST(UriText, TransportLists) {
    struct {
        const char *list;
        KIV_RETCODE rc;
        uint32_t bitmap;
    } cases[] = {{"TCP , shm", sOKAY, 3}, {"tcp", sOKAY, 1},       {"Shm", sOKAY, 2},
                 {"", sOKAY, 0},          {" , ", sOKAY, 0},       {"tcp,tcp", sOKAY, 1},
                 {"udp", eINVARG, 0},     {"tcp,udp", eINVARG, 0}, {"tcpx", eINVARG, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list);
        // No list in the table yields this bit, so it marks an output that was not written.
        TX_CONN_TYPE_INT bitmap = TX_UUID_INT;
        EXPECT_EQ(c.rc, tl_validateTransports(c.list, &bitmap));
        EXPECT_EQ(c.rc == sOKAY ? c.bitmap : static_cast<uint32_t>(TX_UUID_INT), static_cast<uint32_t>(bitmap));
    }

    // The way back from bits to text has a fixed order, shared memory first. Bits that have no
    // name in a list give a null pointer, not an empty string.
    struct {
        uint32_t bitmap;
        const char *want;
    } lists[] = {{3, "shm,tcp"}, {1, "tcp"}, {2, "shm"}, {0, nullptr}, {TX_UUID_INT | TX_NMP_INT, nullptr}};
    for (const auto &l : lists) {
        SCOPED_TRACE(l.bitmap);
        char *text = tl_transportList(static_cast<TX_CONN_TYPE_INT>(l.bitmap));
        if (l.want == nullptr) {
            EXPECT_EQ(nullptr, text);
            continue;
        }
        EXPECT_STREQ(l.want, text);
        PSP_FREE_MEM(text, PSP_TAG_THREAD);
    }
}

// Text without a scheme counts as legacy. "sales" reports 3 because it stands for shared memory
// and TCP, while "sales@h:1" names a TCP address and reports 1.
TEST(UriText, UriInformation) {
    struct {
        const char *text;
        KIV_RETCODE rc;
        int32_t legacy;
        uint32_t bitmap;
    } cases[] = {
        {"sales", sOKAY, 1, 3},
        {"sales@h:1", sOKAY, 1, 1},
        {"tfs-tcp://h/x", sOKAY, 0, 1},
        {"tfs-shm://s/", sOKAY, 0, 2},
        {"tfs-uuid://12345678-9abc-def0-1234-56789abcdef0/", sOKAY, 0, TX_UUID_INT},
        {"ftp://h/x", eINVTFSSPEC, 0, 0},
        {nullptr, eINVNULLARG, 0, 0},
    };
    const uint64_t before = globalBytes();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "NULL");
        // Start values that no row expects, so a failure that wrote either output would be seen.
        int32_t legacy = 42;
        TX_CONN_TYPE_INT bitmap = TX_NMP_INT;
        EXPECT_EQ(c.rc, tl_uriInformation(c.text, &legacy, &bitmap));
        EXPECT_EQ(c.rc == sOKAY ? c.legacy : 42, legacy);
        EXPECT_EQ(c.rc == sOKAY ? c.bitmap : static_cast<uint32_t>(TX_NMP_INT), static_cast<uint32_t>(bitmap));
        if (c.text != nullptr) {
            // Both outputs are optional, and leaving them out must not change the return code.
            EXPECT_EQ(c.rc, tl_uriInformation(c.text, nullptr, nullptr));
        }
    }
    // The call hands out no context, so whatever it parsed must have been freed inside.
    EXPECT_EQ(before, globalBytes());
}

} // namespace
