// tfs_alloc_test.cpp - the exported allocators of file-server handles:
// which server each makes, the platform references they take and give
// back, what a refused call leaves (nothing), the memory limit of the
// platform start, the hybrid server built from a ready configuration, and
// the database handle with a server of its own, under injected allocation
// failures too.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "../../transport/net_fixture.h"
#include "tfs/remote/client/txr_ops.h"
#include "tfs/hybrid/txh_ops.h"
#include "tx/dispatch/tx_dispatch.h"
#include "kivdb.h"
#include "kivsql.h"
#include "kivtest.h"
#include "kivtfs.h"
#include "psp/memory/allocator.h"
#include "psp/psp_internal.h"
#include "psp/system/fault_inject.h"
#include "tfs/embed/tfs_server.h"
#include "sql/zsqlsys.h"
#include "fault_loop.h"

namespace {

using kivtest::faultloop::openDescriptors;

// What a call may leave behind: platform references, memory tags, open
// descriptors.
struct Held {
    uint32_t refs = psp_inited.load();
    uint32_t tags = psp_liveTagCount();
    int fds = openDescriptors();
    bool operator==(const Held &o) const { return refs == o.refs && tags == o.tags && fds == o.fds; }
};
std::ostream &operator<<(std::ostream &os, const Held &h) {
    return os << "{refs " << h.refs << ", tags " << h.tags << ", descriptors " << h.fds << "}";
}

bool sameTable(const TFS_FCNS &a, const TFS_FCNS &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool everySlotSet(const TFS_FCNS &f) {
    const auto *slots = reinterpret_cast<const TX_LOGIN_FCN *>(&f);
    for (size_t i = 0; i < TFS_FCNS_COUNT; ++i)
        if (slots[i] == nullptr) return false;
    return true;
}

// Every test starts its servers on a document root of its own: the default
// server takes KIV_DOCROOT, which the fixture sets and puts back.
class TfsAlloc : public kivtest::TempDirTest {
  protected:
    void SetUp() override {
        const char *old = std::getenv("KIV_DOCROOT");
        hadDocroot_ = old != nullptr;
        if (hadDocroot_) oldDocroot_ = old;
        ASSERT_EQ(0, setenv("KIV_DOCROOT", tmp_.path().c_str(), 1));
        // The first server of a process sets up what later ones share (the
        // platform's log stacks, ...): one is made and freed before anything
        // is counted.
        static bool warmedUp = false;
        if (!warmedUp) {
            kivtest::TempDir root;
            const std::string options = "docroot='" + root.path() + "'";
            KIV_TFS h = nullptr;
            ASSERT_EQ(sOKAY, kiv_kivAllocTFS(options.c_str(), &h));
            ASSERT_EQ(sOKAY, kiv_tfsFree(h));
            warmedUp = true;
        }
    }
    void TearDown() override {
        if (hadDocroot_)
            setenv("KIV_DOCROOT", oldDocroot_.c_str(), 1);
        else
            unsetenv("KIV_DOCROOT");
    }
    bool rootEmpty() const { return std::filesystem::is_empty(tmp_.path()); }

    // Fails the 1st, 2nd, ... allocation of op until it gets through; after
    // every failure nothing is held that was not held before. Returns the
    // number of allocations the successful call made.
    uint64_t faultLoop(const std::function<KIV_RETCODE()> &op, const std::function<void()> &release) {
        kiv::fault::reset();
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            const Held before;
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = op();
            const bool fired = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (!fired) {
                EXPECT_EQ(sOKAY, rc);
                if (rc == sOKAY) release();
                EXPECT_EQ(before, Held{});
                return n - 1;
            }
            // A failure the call absorbs (a path that needs no memory) must
            // still give a whole handle back.
            if (rc == sOKAY) release();
            EXPECT_LE(rc, 0);
            EXPECT_EQ(before, Held{}) << "code " << rc;
            if (::testing::Test::HasFailure()) return n;
        }
    }

    // A database handle made with a server of its own, opened on name,
    // closed and freed.
    void openOwnedDatabase(const std::string &name);

    bool hadDocroot_ = false;
    std::string oldDocroot_;
};

// psp_setMemLimit takes an area or a small limit only before platform
// support runs, so each case starts in a child whose platform support has
// been shut down (also when earlier tests of the process started the
// heartbeat thread, which the child does not have).
TEST_F(TfsAlloc, MultiprocessMemoryLimitIsHandedToPlatformSupportBeforeItStarts) {
    struct Case {
        uint64_t limit;
        KIV_RETCODE code;
    };
    const Case cases[] = {{4195327, ePSP_FAILURE}, {1, ePSP_FAILURE}, {4195328, sOKAY}, {0, sOKAY}};
    for (const Case &c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        KIV_EXPECT_CHILD_OK([&] {
            while (psp_inited.load() > 0) psp_term();
            KIV_TFS h = nullptr;
            ASSERT_EQ(c.code, kiv_kivAllocTFSWithMemBuf("", nullptr, c.limit, &h));
            if (c.code != sOKAY) {
                EXPECT_EQ(nullptr, h);
                EXPECT_EQ(0u, psp_inited.load()) << "a refused start keeps a reference";
                return;
            }
            EXPECT_EQ(2u, psp_inited.load());
            EXPECT_EQ(TFS_TYPE_HYBRID, h->type);
            // Platform support runs now: an area of memory is refused.
            static char area[8 << 20];
            KIV_TFS second = nullptr;
            EXPECT_EQ(ePSP_FAILURE, kiv_kivAllocTFSWithMemBuf("", area, sizeof area, &second));
            EXPECT_EQ(nullptr, second);
            EXPECT_EQ(2u, psp_inited.load());
            ASSERT_EQ(sOKAY, kiv_tfsFree(h));
            EXPECT_EQ(0u, psp_inited.load());
        });
    }
}

// Only kiv_kivAllocTFSWithMemBuf hands memory to platform support: the
// other allocators neither lift a limit set before nor fail once an area is
// in use.
TEST_F(TfsAlloc, MultiprocessLaterAllocatorsKeepTheMemoryGiven) {
    static char area[8 << 20];
    struct Case {
        void *area;
        uint64_t limit;
    };
    const Case cases[] = {{nullptr, 64u << 20}, {area, sizeof area}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.area != nullptr ? "area" : "limit");
        KIV_EXPECT_CHILD_OK([&] {
            while (psp_inited.load() > 0) psp_term();
            // The first server on a root of its own, the later ones on the
            // fixture's (one server at a time).
            kivtest::TempDir root;
            const std::string options = "docroot='" + root.path() + "'";
            KIV_TFS first = nullptr;
            ASSERT_EQ(sOKAY, kiv_kivAllocTFSWithMemBuf(options.c_str(), c.area, c.limit, &first));
            KIV_TFS second = nullptr;
            ASSERT_EQ(sOKAY, kiv_kivAllocTFS(nullptr, &second));
            EXPECT_EQ(c.limit, psp_memlimit.load());
            EXPECT_EQ(sOKAY, kiv_tfsFree(second));
            KIV_DB db = nullptr;
            ASSERT_EQ(sOKAY, kiv_kivAllocDatabase(&db));
            EXPECT_EQ(c.limit, psp_memlimit.load());
            EXPECT_EQ(sOKAY, kiv_dbFree(db));
            EXPECT_EQ(sOKAY, kiv_tfsFree(first));
        });
    }
}

TEST_F(TfsAlloc, NoOptionsMakeAHybridServerWithEveryHybridSlot) {
    for (const char *options : {static_cast<const char *>(nullptr), ""}) {
        SCOPED_TRACE(options == nullptr ? "NULL" : "\"\"");
        const Held before;
        KIV_TFS h = nullptr;
        ASSERT_EQ(sOKAY, kiv_kivAllocTFS(options, &h));
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(KIV_TFS_MAGIC, h->magic);
        EXPECT_EQ(TFS_TYPE_HYBRID, h->type);
        EXPECT_TRUE(everySlotSet(h->fcns));
        EXPECT_TRUE(sameTable(txh_hybridFcns, h->fcns));
        TFS_TYPE type = TFS_TYPE_EMBED;
        EXPECT_EQ(sOKAY, kiv_tfsGetVersion(h, nullptr, nullptr, &type));
        EXPECT_EQ(TFS_TYPE_HYBRID, type);
        // The call's reference and the server's.
        EXPECT_EQ(before.refs + 2, psp_inited.load());
        // The embedded server behind it serves the KIV_DOCROOT root.
        EXPECT_STREQ(std::filesystem::canonical(tmp_.path()).c_str(), reinterpret_cast<DB_TFST *>(h)->params.docroot);
        ASSERT_EQ(sOKAY, kiv_tfsFree(h));
        EXPECT_EQ(before, Held{});
    }
}

TEST_F(TfsAlloc, ARefusedCallMakesNothingAndGivesBackItsReferences) {
    struct Case {
        const char *options;
        KIV_RETCODE code;
    };
    const Case cases[] = {
        {"cursortype=1", eINVOPTION},      {"btreeuse=0", eINVOPTION},         {"locale=C;no_such_key=1", eINVOPTION},
        {"cache_size=1", eINVOPTIONVALUE}, {"verbose=maybe", eINVOPTIONVALUE}, {"x", eINVKEYVALUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        const Held before;
        int untouched = 0;
        const KIV_TFS sentinel = reinterpret_cast<KIV_TFS>(&untouched); // a value no call may replace
        KIV_TFS h = sentinel;
        EXPECT_EQ(c.code, kiv_kivAllocTFS(c.options, &h));
        EXPECT_EQ(sentinel, h);
        EXPECT_EQ(before, Held{});
        EXPECT_TRUE(rootEmpty()) << "a server was started";
    }
    const Held before;
    EXPECT_EQ(eINVNULLARG, kiv_kivAllocTFS(nullptr, nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_kivAllocTFS("tfstype=embed", nullptr));
    EXPECT_EQ(before, Held{});
}

// "tfstype=remote" makes a client handle: the remote table, the settings of
// the options, no server (nothing in the document root, no listener even
// when asked for); freeing it gives back every reference, tag and
// descriptor, under injected allocation failures too.
TEST_F(TfsAlloc, ARemoteTypeMakesAClientHandleWithNoServer) {
    for (const char *options : {"tfstype=remote", "tfstype=remote;listen=yes;locale=C"}) {
        SCOPED_TRACE(options);
        const Held before;
        KIV_TFS h = nullptr;
        ASSERT_EQ(sOKAY, kiv_kivAllocTFS(options, &h));
        EXPECT_EQ(KIV_TFS_MAGIC, h->magic);
        EXPECT_EQ(TFS_TYPE_REMOTE, h->type);
        EXPECT_TRUE(sameTable(txr_remoteFcns, h->fcns));
        EXPECT_TRUE(everySlotSet(h->fcns));
        EXPECT_TRUE(rootEmpty());
        if (std::strstr(options, "locale") != nullptr) {
            ASSERT_NE(nullptr, h->db_settings.locale);
            EXPECT_STREQ("C", h->db_settings.locale);
        }
        TFS_TYPE type = TFS_TYPE_DEFAULT;
        EXPECT_EQ(sOKAY, tx_tfsGetVersion(h, nullptr, nullptr, &type));
        EXPECT_EQ(TFS_TYPE_REMOTE, type);
        EXPECT_EQ(sOKAY, kiv_tfsFree(h));
        EXPECT_EQ(before, Held{});
    }
    faultLoop(
        [] {
            KIV_TFS h = nullptr;
            const KIV_RETCODE rc = kiv_kivAllocTFS("tfstype=remote;locale=C", &h);
            if (rc == sOKAY) {
                EXPECT_EQ(sOKAY, kiv_tfsFree(h));
            }
            return rc;
        },
        [] {});
}

TEST_F(TfsAlloc, AnEmbeddedServerKeepsItsOwnTableAndTheSettingsOfItsOptions) {
    kivtest::TempDir other;
    const std::string options =
        "tfstype=embed;docroot='" + other.path() + "';autocommit=yes;db_size=1000000;locale=C;cache_size=500";
    const Held before;
    KIV_TFS h = nullptr;
    ASSERT_EQ(sOKAY, kiv_kivAllocTFS(options.c_str(), &h));
    EXPECT_EQ(TFS_TYPE_EMBED, h->type);
    EXPECT_TRUE(sameTable(txt_embeddedFcns, h->fcns));
    ASSERT_NE(nullptr, h->sql_settings.autocommit);
    EXPECT_STREQ("true", h->sql_settings.autocommit);
    ASSERT_NE(nullptr, h->db_tfs_settings.db_size);
    EXPECT_STREQ("1000000", h->db_tfs_settings.db_size);
    ASSERT_NE(nullptr, h->db_settings.locale);
    EXPECT_STREQ("C", h->db_settings.locale);
    ASSERT_NE(nullptr, h->db_settings.cache_size);
    EXPECT_STREQ("500", h->db_settings.cache_size);

    // The handle owns its settings: the setter replaces them on its tag, and
    // a database handle made on it starts from them.
    ASSERT_EQ(sOKAY, kiv_tfsSetOption(h, "locale", "de_DE"));
    char value[32] = {};
    ASSERT_EQ(sOKAY, kiv_tfsGetOption(h, "locale", value, sizeof value, nullptr));
    EXPECT_STREQ("de_DE", value);
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocDatabase(h, &db));
    ASSERT_EQ(sOKAY, kiv_dbGetOption(db, "cache_size", value, sizeof value, nullptr));
    EXPECT_STREQ("500", value);
    ASSERT_EQ(sOKAY, kiv_dbFree(db));

    // The option's document root, not KIV_DOCROOT.
    TX_USER u = 0;
    ASSERT_EQ(sOKAY, tx_login(h, nullptr, "alloc", &u, nullptr));
    char root[512] = {};
    ASSERT_EQ(sOKAY, tx_getDocroot(u, root, sizeof root, nullptr));
    EXPECT_STREQ(std::filesystem::canonical(other.path()).c_str(), root);
    ASSERT_EQ(sOKAY, tx_logout(u));
    EXPECT_TRUE(rootEmpty());

    ASSERT_EQ(sOKAY, kiv_tfsFree(h));
    EXPECT_EQ(before, Held{});
}

TEST_F(TfsAlloc, AReadyConfigurationAlwaysMakesAHybridServer) {
    const TFS_TYPE kinds[] = {TFS_TYPE_EMBED, TFS_TYPE_REMOTE, TFS_TYPE_SIMPLE, TFS_TYPE_HYBRID, TFS_TYPE_DEFAULT};
    for (TFS_TYPE kind : kinds) {
        SCOPED_TRACE("record type " + std::to_string(kind));
        KIV_TFS_CONFIGURATION config{};
        b_optionInitializeTFS(&config);
        config.type = kind;
        const Held before;
        KIV_TFS h = nullptr;
        ASSERT_EQ(sOKAY, kiv_kivAllocTFSWithParams(&config, &h));
        EXPECT_EQ(TFS_TYPE_HYBRID, config.type);
        EXPECT_EQ(TFS_TYPE_HYBRID, h->type);
        EXPECT_TRUE(sameTable(txh_hybridFcns, h->fcns));
        EXPECT_EQ(nullptr, h->db_settings.locale); // no settings records given
        EXPECT_EQ(before.refs + 2, psp_inited.load());
        ASSERT_EQ(sOKAY, kiv_tfsFree(h));
        EXPECT_EQ(before, Held{});
    }
    const Held before;
    KIV_TFS h = nullptr;
    ASSERT_EQ(sOKAY, kiv_kivAllocTFSWithParams(nullptr, &h));
    EXPECT_EQ(TFS_TYPE_HYBRID, h->type);
    ASSERT_EQ(sOKAY, kiv_tfsFree(h));
    KIV_TFS_CONFIGURATION config{};
    b_optionInitializeTFS(&config);
    config.type = TFS_TYPE_EMBED;
    EXPECT_EQ(eINVNULLARG, kiv_kivAllocTFSWithParams(&config, nullptr));
    EXPECT_EQ(TFS_TYPE_HYBRID, config.type);
    EXPECT_EQ(before, Held{});
}

// Memory tags are not compared here: every thread the listener starts
// keeps a tag of its own after it ends. The listener's sockets close on its
// threads, so descriptors are given a moment.
TEST_F(TfsAlloc, ListenStartsTheListenerAndAPortInUseKeepsNothing) {
    auto descriptorsBackTo = [](int fds) {
        for (int i = 0; i < 200 && openDescriptors() != fds; ++i) usleep(10000);
        return openDescriptors();
    };
    const std::string options = "listen=yes;sharedmem=no;name=" + std::to_string(kivtest::freePort());
    const Held before;
    KIV_TFS first = nullptr;
    ASSERT_EQ(sOKAY, kiv_kivAllocTFS(options.c_str(), &first));
    EXPECT_EQ(TFS_LISTENER_ENABLED, reinterpret_cast<DB_TFST *>(first)->listenerStatus);

    // A second server on the same port: its listener cannot start, and the
    // server made for it goes again.
    kivtest::TempDir otherRoot;
    const std::string second = options + ";docroot='" + otherRoot.path() + "'";
    const Held between;
    KIV_TFS h = nullptr;
    EXPECT_EQ(eTFS_NAMEINUSE, kiv_kivAllocTFS(second.c_str(), &h));
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(between.refs, psp_inited.load());
    EXPECT_EQ(between.fds, descriptorsBackTo(between.fds));

    ASSERT_EQ(sOKAY, kiv_tfsFree(first)); // stops the listener first
    EXPECT_EQ(before.refs, psp_inited.load());
    EXPECT_EQ(before.fds, descriptorsBackTo(before.fds));
}

TEST_F(TfsAlloc, ADatabaseHandleOwnsTheServerMadeForIt) {
    // The first open in a process sets up what every later open shares;
    // the second round counts.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        openOwnedDatabase("owned" + std::to_string(round));
    }
    const Held before;
    EXPECT_EQ(eINVNULLARG, kiv_kivAllocDatabase(nullptr));
    EXPECT_EQ(before, Held{});
}

void TfsAlloc::openOwnedDatabase(const std::string &name) {
    const Held before;
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, kiv_kivAllocDatabase(&db));
    ASSERT_NE(nullptr, db);
    // Only the server's reference remains.
    EXPECT_EQ(before.refs + 1, psp_inited.load());
    // The database works through the hybrid server.
    ASSERT_EQ(sOKAY, kiv_dbSetCatalog(db, "CREATE TABLE solo (s INT32);"));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, name.c_str(), KIV_OPEN_EXCLUSIVE));
    EXPECT_TRUE(std::filesystem::is_directory(tmp_.path() + "/" + name + ".kiv"));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    ASSERT_EQ(sOKAY, kiv_dbFree(db));
    if (name != "owned0") {
        EXPECT_EQ(before, Held{});
    }
    EXPECT_EQ(before.refs, psp_inited.load());
}

// With no other platform reference in the process (an application that
// starts with this call), freeing the database ends platform support with
// the server: nothing may touch the handle's record after that. Opened or
// not, round after round.
TEST_F(TfsAlloc, MultiprocessADatabaseAloneInTheProcessIsFreedCleanly) {
    KIV_EXPECT_CHILD_OK([&] {
        while (psp_inited.load() > 0) psp_term();
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            KIV_DB db = nullptr;
            ASSERT_EQ(sOKAY, kiv_kivAllocDatabase(&db));
            EXPECT_EQ(1u, psp_inited.load()); // the server's reference alone
            ASSERT_EQ(sOKAY, kiv_dbFree(db));
            EXPECT_EQ(0u, psp_inited.load());

            ASSERT_EQ(sOKAY, kiv_kivAllocDatabase(&db));
            ASSERT_EQ(sOKAY, kiv_dbSetCatalog(db, "CREATE TABLE solo (s INT32);"));
            ASSERT_EQ(sOKAY, kiv_dbOpen(db, ("alone" + std::to_string(round)).c_str(), KIV_OPEN_EXCLUSIVE));
            if (round != 1) {
                ASSERT_EQ(sOKAY, kiv_dbClose(db)); // round 1 frees it open
            }
            ASSERT_EQ(sOKAY, kiv_dbFree(db));
            EXPECT_EQ(0u, psp_inited.load());
        }
    });
}

TEST_F(TfsAlloc, AFailedDatabaseAllocationFreesTheServerMadeForIt) {
    // How many allocations the server alone takes: the loop must fail
    // allocations beyond them, in the database handle's making.
    KIV_TFS h = nullptr;
    kiv::fault::reset();
    kiv::fault::failAllocAt(0);
    ASSERT_EQ(sOKAY, kiv_kivAllocTFS(nullptr, &h));
    const uint64_t serverAllocs = kiv::fault::allocsSeen();
    kiv::fault::reset();
    ASSERT_EQ(sOKAY, kiv_tfsFree(h));

    KIV_DB db = nullptr;
    const uint64_t allocs =
        faultLoop([&] { return kiv_kivAllocDatabase(&db); }, [&] { EXPECT_EQ(sOKAY, kiv_dbFree(db)); });
    EXPECT_GT(allocs, serverAllocs);
}

TEST_F(TfsAlloc, AnSqlConnectionOwnsTheServerMadeForIt) {
    KIV_SQL warm = nullptr; // the first connection sets up what later ones share
    ASSERT_EQ(sOKAY, kiv_kivAllocSql(&warm));
    ASSERT_EQ(sOKAY, kiv_sqlFree(warm));

    const Held before;
    KIV_SQL hdbc = nullptr;
    ASSERT_EQ(sOKAY, kiv_kivAllocSql(&hdbc));
    ASSERT_NE(nullptr, hdbc);
    EXPECT_EQ(before.refs + 2, psp_inited.load()); // as a server from kiv_kivAllocTFS holds
    EXPECT_TRUE(hdbc->b_tfs_internal);
    EXPECT_EQ(TFS_TYPE_HYBRID, hdbc->tfsType);
    KIV_STMT hstmt = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlAllocStmt(hdbc, &hstmt));
    ASSERT_EQ(sOKAY, kiv_sqlFree(hdbc)); // frees the statement and the server
    EXPECT_EQ(before, Held{});

    EXPECT_EQ(eINVNULLARG, kiv_kivAllocSql(nullptr));
    EXPECT_EQ(before, Held{});

    // A connection that cannot be made leaves no server behind.
    faultLoop([&] { return kiv_kivAllocSql(&hdbc); }, [&] { EXPECT_EQ(sOKAY, kiv_sqlFree(hdbc)); });
}

TEST_F(TfsAlloc, AFailedAllocationOfAServerFromOptionsLeavesNothing) {
    KIV_TFS h = nullptr;
    faultLoop([&] { return kiv_kivAllocTFS("autocommit=yes;locale=C;db_size=2000;name=srv", &h); },
              [&] {
                  EXPECT_STREQ("C", h->db_settings.locale);
                  EXPECT_EQ(sOKAY, kiv_tfsFree(h));
              });
}

} // namespace
