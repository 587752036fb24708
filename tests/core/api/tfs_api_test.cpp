// tfs_api_test.cpp - the public calls on a file-server handle: database
// handles made with the handle's default options, the defaults set and
// read back (one table of option texts), dropping databases, the calls
// that reach a server by URI, and freeing the handle with the reference on
// platform support that goes with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "catalog_fixture.h"
#include "core/db/db.h"
#include "core/db/db_access.h"
#include "tx/dispatch/tx_dispatch.h"
#include "base/errors/errorapi.h"
#include "tx/handle/tfs_handle.h"
#include "kivtfs.h"
#include "psp/psp_internal.h"
#include "tfs_forward.h"

namespace kivtest {
namespace {

class TfsApi : public CoreDbTest {
  protected:
    // A database handle made on the server now, freed by the caller.
    KIV_DB made() {
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs(), &db));
        return db;
    }
    static std::string text(const char *s) { return s != nullptr ? s : "(none)"; }

    // A record that is no file-server handle: all zero.
    KIV_TFS_S notAHandle_{};
};

TEST_F(TfsApi, AllocDatabaseMakesAClosedHandleOnTheServer) {
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs(), &db));
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(KIV_DB_MAGIC, db->magic);
    EXPECT_FALSE(db->open);
    EXPECT_EQ(tfs(), db->hTFS);
    EXPECT_EQ(nullptr, dbGetName(db)) << "no member while closed";
    EXPECT_EQ(sOKAY, dbFree(db));
}

TEST_F(TfsApi, AllocDatabaseRefusesBadArguments) {
    KIV_DB db = reinterpret_cast<KIV_DB>(&notAHandle_); // must be left alone on a refusal
    EXPECT_EQ(eINVNULLARG, kiv_tfsAllocDatabase(nullptr, &db));
    EXPECT_EQ(eINVTFSID, kiv_tfsAllocDatabase(&notAHandle_, &db));
    EXPECT_EQ(reinterpret_cast<KIV_DB>(&notAHandle_), db);
    EXPECT_EQ(eINVNULLARG, kiv_tfsAllocDatabase(tfs(), nullptr));
}

// A handle made as an application's allocation makes it holds two
// references on platform support: the server's own free drops one,
// kiv_tfsFree the other. A handle that is not one is refused before
// anything is dropped.
TEST_F(TfsApi, FreeDropsTheAllocationsReferencesAndOnlyForAHandle) {
    const uint32_t before = psp_inited.load();
    ASSERT_EQ(sOKAY, psp_init()); // the allocation's own reference
    KIV_TFS own = nullptr;
    std::filesystem::create_directory(tmp_.file("own"));
    ASSERT_EQ(sOKAY, startOwnedServer(tmp_.file("own"), &own)); // the server's
    ASSERT_EQ(before + 2, psp_inited.load());

    EXPECT_EQ(eINVTFSID, kiv_tfsFree(&notAHandle_));
    EXPECT_EQ(eINVNULLARG, kiv_tfsFree(nullptr));
    EXPECT_EQ(before + 2, psp_inited.load()) << "a refused free leaves platform support running";
    {
        ForwardingFcns fwd(own);
        fwd.failCall(KIV_TFS_SLOT(tfsFree), 1, eTFS_NOTINITIALIZED);
        EXPECT_EQ(eTFS_NOTINITIALIZED, kiv_tfsFree(own));
        EXPECT_EQ(before + 2, psp_inited.load()) << "a server that did not end keeps its reference";
    }

    EXPECT_EQ(sOKAY, kiv_tfsFree(own));
    EXPECT_EQ(before, psp_inited.load());
}

// The defaults as one table: each text goes to kiv_tfsSetOptions (or one
// pair to kiv_tfsSetOption), and then the defaults are read back from the
// handle and from a database handle made afterwards. A refusal is recorded
// on the file-server handle's error record; the pairs before it (in key
// order) keep their effect.
TEST_F(TfsApi, DefaultOptionsAsOneTable) {
    // The embedded server made here has no error record; the allocation of
    // an application's handle gives it one.
    ASSERT_EQ(nullptr, tfs()->hErr);
    ASSERT_EQ(sOKAY, kivErrorOpen(tfs()->tag, &tfs()->hErr));
    const std::shared_ptr<void> closeRecord(nullptr, [this](void *) {
        EXPECT_EQ(sOKAY, kivErrorClose(tfs()->hErr));
        tfs()->hErr = nullptr;
    });
    struct Case {
        const char *name;
        std::function<KIV_RETCODE()> set;
        KIV_RETCODE rc;
        bool recorded; // a refusal recorded on the handle's error record
        // What the defaults hold afterwards, checked on a handle made then.
        std::function<void(KIV_DB)> check;
    };
    auto options = [this](const char *t) { return [this, t] { return kiv_tfsSetOptions(tfs(), t); }; };
    auto option = [this](const char *k, const char *v) {
        return [this, k, v] { return kiv_tfsSetOption(tfs(), k, v); };
    };
    const Case cases[] = {
        {"a handle option", options("cache_size=1230"), sOKAY, false,
         [](KIV_DB db) { EXPECT_EQ(1230u, db->config.cache_size); }},
        {"a setting of databases on the server", options("durability=consistent"), sOKAY, false,
         [](KIV_DB db) { EXPECT_EQ("consistent", text(db->tfs_settings.durability)); }},
        {"the storage word sets the media of new handles", options("storage=inmemory_volatile"), sOKAY, false,
         [](KIV_DB db) { EXPECT_EQ(KIV_PRIVATE_STORE_IN_MEM_VOLATILE, db->media); }},
        {"an SQL option", options("autocommit=false"), sOKAY, false,
         [this](KIV_DB) { EXPECT_EQ("false", text(tfs()->sql_settings.autocommit)); }},
        {"the server's document root", options("docroot=/elsewhere"), eTFSOPTIONALLOC, true, nullptr},
        {"the server's listener", options("listen=tcp"), eTFSOPTIONALLOC, true, nullptr},
        {"the server's kind", options("tfstype=embed"), eTFSOPTIONALLOC, true, nullptr},
        {"a key of SQL statements alone", options("btreeuse=true"), eINVOPTION, true, nullptr},
        {"an unknown key", options("no_such_key=1"), eINVOPTION, true, nullptr},
        {"a bad value", options("cache_size=lots"), eINVOPTIONVALUE, true,
         [](KIV_DB db) { EXPECT_EQ(1230u, db->config.cache_size); }},
        {"no option string", options("=1;;"), eINVKEYVALUE, true, nullptr},
        {"pairs before the refused one stay", options("cache_size=7700;docroot=/elsewhere"), eTFSOPTIONALLOC, true,
         [](KIV_DB db) { EXPECT_EQ(7700u, db->config.cache_size); }},
        {"nothing", options(""), sOKAY, false, [](KIV_DB db) { EXPECT_EQ(7700u, db->config.cache_size); }},
        {"NULL", options(nullptr), sOKAY, false, nullptr},
        {"one pair, the key in any case", option("CACHE_SIZE", "4200"), sOKAY, false,
         [](KIV_DB db) { EXPECT_EQ(4200u, db->config.cache_size); }},
        // Never quoted: the ";" ends the value and what follows is a pair of
        // its own.
        {"one pair whose value holds a ';'", option("error_format", "%D;cache_size=5500"), sOKAY, false,
         [](KIV_DB db) {
             EXPECT_EQ("%D", text(db->config.error_format));
             EXPECT_EQ(5500u, db->config.cache_size);
         }},
        {"one pair of a server option", option("docroot", "/x"), eTFSOPTIONALLOC, true, nullptr},
        {"one pair of an unknown key", option("no_such_key", "1"), eINVOPTION, false, nullptr},
        {"one pair without a keyword", option(nullptr, "1"), eINVNULLARG, false, nullptr},
        {"one pair without a value", option("cache_size", nullptr), eINVNULLARG, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sOKAY, kivErrorSetStatus(tfs()->hErr, sOKAY));
        EXPECT_EQ(c.rc, c.set());
        if (c.recorded) {
            EXPECT_EQ(c.rc, kivErrorStat(tfs()->hErr));
            EXPECT_EQ("tfsSetOptions", errorInfo(tfs()->hErr));
        } else {
            EXPECT_EQ(sOKAY, kivErrorStat(tfs()->hErr));
        }
        if (c.check) {
            KIV_DB db = made();
            ASSERT_NE(nullptr, db);
            c.check(db);
            EXPECT_EQ(sOKAY, dbFree(db));
        }
    }
}

TEST_F(TfsApi, ReadingOptionsBack) {
    ASSERT_EQ(sOKAY, kiv_tfsSetOptions(tfs(), "cache_size=4200;timeout=9"));
    ForwardingFcns fwd(tfs());
    char value[64];
    size_t out = 0;
    // A default: from the handle's text, the server not asked.
    ASSERT_EQ(sOKAY, kiv_tfsGetOption(tfs(), "Cache_Size", value, sizeof value, &out));
    EXPECT_STREQ("4200", value);
    EXPECT_EQ(5u, out);
    ASSERT_EQ(sOKAY, kiv_tfsGetOption(tfs(), "timeout", value, sizeof value, &out));
    EXPECT_STREQ("9", value);
    ASSERT_EQ(sOKAY, kiv_tfsGetOption(tfs(), "locale", value, sizeof value, &out));
    EXPECT_STREQ("", value) << "not set";
    EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(getOption)));
    // The server's own option: asked of the server.
    char direct[64] = {};
    ASSERT_EQ(sOKAY, tx_tfsGetOption(tfs(), "tfstype", direct, sizeof direct, nullptr));
    std::memset(value, 'x', sizeof value);
    ASSERT_EQ(sOKAY, kiv_tfsGetOption(tfs(), "TFSTYPE", value, sizeof value, &out));
    EXPECT_STREQ(direct, value);
    EXPECT_NE('\0', value[0]);
    EXPECT_EQ(2u, fwd.calls(KIV_TFS_SLOT(getOption)));
    // Too small: sTRUNCATE, and the buffer left empty.
    std::memset(value, 'x', sizeof value);
    EXPECT_EQ(sTRUNCATE, kiv_tfsGetOption(tfs(), "cache_size", value, 2, &out));
    EXPECT_EQ('\0', value[0]);
    EXPECT_EQ('\0', value[1]);
    EXPECT_EQ('x', value[2]) << "nothing past the buffer";
    EXPECT_EQ(eINVOPTION, kiv_tfsGetOption(tfs(), "no_such_key", value, sizeof value, &out));
    EXPECT_EQ(eINVNULLARG, kiv_tfsGetOption(tfs(), "", value, sizeof value, &out));
    EXPECT_EQ(eINVNULLARG, kiv_tfsGetOption(tfs(), nullptr, value, sizeof value, &out));
    EXPECT_EQ(eINVNULLARG, kiv_tfsGetOption(tfs(), "cache_size", nullptr, 0, &out));

    // All of them: a size query first, then the text in a buffer of that
    // size; a buffer one byte short holds whole parts only.
    size_t need = 0;
    ASSERT_EQ(sOKAY, kiv_tfsGetOptions(tfs(), nullptr, 0, &need));
    ASSERT_GT(need, 1u);
    std::string all(need + 4, 'x');
    size_t again = 0;
    ASSERT_EQ(sOKAY, kiv_tfsGetOptions(tfs(), all.data(), need, &again));
    EXPECT_EQ(need, again);
    EXPECT_EQ(need - 1, std::strlen(all.c_str()));
    EXPECT_EQ("xxxx", all.substr(need)) << "nothing past the buffer";
    const std::string whole = all.c_str();
    EXPECT_EQ(0u, whole.find(std::string("tfstype=") + direct)) << whole;
    EXPECT_NE(std::string::npos, whole.find(";timeout=9")) << whole;
    EXPECT_NE(std::string::npos, whole.find(";cache_size=4200")) << whole;
    std::string shorter(need - 1, 'x');
    EXPECT_EQ(sTRUNCATE, kiv_tfsGetOptions(tfs(), shorter.data(), need - 1, &again));
    EXPECT_EQ(need, again);
    const std::string part = shorter.c_str();
    EXPECT_LT(part.size(), whole.size());
    EXPECT_EQ(part, whole.substr(0, part.size()));
    EXPECT_TRUE(whole[part.size()] == ';') << "cut between parts";
    EXPECT_EQ(eINVNULLARG, kiv_tfsGetOptions(tfs(), nullptr, 0, nullptr));
}

TEST_F(TfsApi, DroppingDatabases) {
    KIV_DB db = nullptr;
    openMode_ = KIV_OPEN_EXCLUSIVE;
    ASSERT_EQ(sOKAY, openDb({"to_drop"}, {kReferenceCatalog}, &db));
    ASSERT_EQ(sOKAY, closeDb(db));
    const std::string dir = tmp_.file("to_drop.kiv");
    ASSERT_TRUE(std::filesystem::exists(dir));
    EXPECT_EQ(sOKAY, kiv_tfsDropDatabase(tfs(), "to_drop"));
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_EQ(sOKAY, kiv_tfsDropDatabase(tfs(), "to_drop")) << "dropped already";
    EXPECT_EQ(sOKAY, kiv_tfsDropDatabase(tfs(), "never_made"));
    EXPECT_EQ(eINVDBNAMESPEC, kiv_tfsDropDatabase(tfs(), ""));
    EXPECT_EQ(eINVNULLARG, kiv_tfsDropDatabase(tfs(), nullptr));
    EXPECT_EQ(eINVFORUNION, kiv_tfsDropDatabase(tfs(), "a|b"));
    EXPECT_EQ(eINVDBNAMESPEC, kiv_tfsDropDatabase(tfs(), "a;b"));
    EXPECT_EQ(eINVTFSID, kiv_tfsDropDatabase(&notAHandle_, "to_drop"));
}

TEST_F(TfsApi, VersionMemoryEncryptionAndPing) {
    uint16_t major = 0, minor = 0, pmajor = 1, pminor = 1;
    TFS_TYPE type = TFS_TYPE_DEFAULT;
    psp_version(&pmajor, &pminor, nullptr);
    ASSERT_EQ(sOKAY, kiv_tfsGetVersion(tfs(), &major, &minor, &type));
    EXPECT_EQ(pmajor, major);
    EXPECT_EQ(pminor, minor);
    EXPECT_EQ(TFS_TYPE_EMBED, type);

    size_t now = 0, peak = 0;
    ASSERT_EQ(sOKAY, kiv_tfsGetMemUsage(tfs(), &now, &peak));
    EXPECT_GT(now, 0u);
    EXPECT_LE(now, peak);
    EXPECT_EQ(sOKAY, kiv_tfsGetMemUsage(tfs(), nullptr, nullptr));

    KIV_ENCRYPT enc = reinterpret_cast<KIV_ENCRYPT>(&notAHandle_);
    ASSERT_EQ(sOKAY, kiv_tfsGetEncrypt(tfs(), &enc));
    EXPECT_EQ(nullptr, enc) << "no object registered";
    EXPECT_EQ(eINVNULLARG, kiv_tfsGetEncrypt(tfs(), nullptr));

    EXPECT_EQ(sOKAY, kiv_tfsPing(tfs(), ""));
    EXPECT_EQ(eINVTFSSPEC, kiv_tfsPing(tfs(), "nosuchscheme://host"));
    EXPECT_EQ(eINVTFSID, kiv_tfsPing(&notAHandle_, ""));
}

// The connection calls log in to the server for themselves and out again,
// whatever the call gave; a NULL user id is refused before any server is
// reached.
TEST_F(TfsApi, ConnectionsThroughALoginOfTheirOwn) {
    TX_USER watcher = 0;
    ASSERT_EQ(sOKAY, tx_login(tfs(), nullptr, "watcher", &watcher, nullptr));
    ForwardingFcns fwd(tfs());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const char **ids = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(sOKAY, kiv_tfsGetConnections(tfs(), "", &ids, &count));
        std::vector<std::string> users(ids, ids + count);
        EXPECT_NE(users.end(), std::find(users.begin(), users.end(), "watcher"));
    }
    EXPECT_EQ(2u, fwd.calls(KIV_TFS_SLOT(login)));
    EXPECT_EQ(2u, fwd.calls(KIV_TFS_SLOT(logout)));

    const char **ids = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(eINVNULLARG, kiv_tfsGetConnections(tfs(), "", nullptr, &count));
    EXPECT_EQ(eINVNULLARG, kiv_tfsGetConnections(tfs(), "", &ids, nullptr));
    fwd.resetCounts();
    EXPECT_EQ(eINVNULLARG, kiv_tfsKillRemoteConnection(tfs(), "", nullptr));
    EXPECT_EQ(eINVTFSSPEC, kiv_tfsKillAllRemoteConnections(tfs(), "nosuchscheme://host"));
    EXPECT_EQ(0u, fwd.totalCalls()) << "no server reached";

    // No remote connection to end; the login made for the call is gone.
    EXPECT_EQ(sOKAY, kiv_tfsKillAllRemoteConnections(tfs(), ""));
    EXPECT_EQ(sOKAY, kiv_tfsKillRemoteConnection(tfs(), "", "nobody"));
    EXPECT_EQ(2u, fwd.calls(KIV_TFS_SLOT(login)));
    EXPECT_EQ(2u, fwd.calls(KIV_TFS_SLOT(logout)));
    // A failing call still logs out.
    fwd.failCall(KIV_TFS_SLOT(getConnections), 1, eNOMEMORY);
    EXPECT_EQ(eNOMEMORY, kiv_tfsGetConnections(tfs(), "", &ids, &count));
    EXPECT_EQ(3u, fwd.calls(KIV_TFS_SLOT(logout)));
    EXPECT_EQ(sOKAY, tx_logout(watcher));
}

} // namespace
} // namespace kivtest
