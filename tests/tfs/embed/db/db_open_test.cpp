// db_open_test.cpp - opening and closing databases on the embedded file
// server: the rules for a second opener (media, pass code, names), records
// kept in memory, lock waits set by one user, refused names, the removal of
// a dropped database, exclusive opens, logout, and opens that fail for
// memory.
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>
#include <string>

#include "db_fixture.h"
#include "fault_loop.h"
#include "tfs/embed/db/tfs_db.h"
#include "tx/handle/tfs_registry.h"

namespace {

using kivtest::DbServer;

bool exists(const std::string &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

class DbOpen : public DbServer {};

// A second user opening a database the first has open: the first opener's
// media and pass code bind it.
TEST_F(DbOpen, ReopenRules) {
    struct Case {
        const char *what;
        const char *firstOpts;
        uint8_t firstKey;
        const char *secondOpts;
        uint8_t secondKey;
        KIV_RETCODE want;
    } cases[] = {
        {"on disk, no media asked", "", 0, "", 0, sOKAY},
        {"on disk, on disk asked", "", 0, "storage=ONDISK", 0, sOKAY},
        {"on disk, volatile asked", "", 0, "storage=INMEMORY_VOLATILE", 0, eINMEMMISMATCH},
        {"on disk, keep asked", "", 0, "storage=INMEMORY_KEEP", 0, eINMEMMISMATCH},
        {"volatile, no media asked", "storage=INMEMORY_VOLATILE", 0, "", 0, eINMEMMISMATCH},
        {"volatile, volatile asked", "storage=INMEMORY_VOLATILE", 0, "storage=INMEMORY_VOLATILE", 0, sOKAY},
        {"same pass code", "", 0x5A, "", 0x5A, sOKAY},
        {"another pass code", "", 0x5A, "", 0x33, eINVENCRYPT},
        {"no pass code over one", "", 0x5A, "", 0, eINVENCRYPT},
        {"a pass code over none", "", 0, "", 0x5A, sOKAY},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "reopen" + std::to_string(n++);
        const TX_USER a = user(), b = user();
        TX_DB da = 0, db = 0;
        ASSERT_EQ(sOKAY, open(a, name.c_str(), &da, c.firstOpts, c.firstKey));
        const std::string before = records();
        EXPECT_EQ(c.want, open(b, name.c_str(), &db, c.secondOpts, c.secondKey));
        if (c.want == sOKAY) {
            EXPECT_EQ(recordOf(da), recordOf(db));
            EXPECT_EQ(2u, recordOf(da)->count);
            EXPECT_EQ(sOKAY, close(b, db));
        } else {
            EXPECT_EQ(0u, db);
            EXPECT_EQ(before, records()) << "a failed reopen changed the record";
        }
        EXPECT_EQ(sOKAY, close(a, da));
        EXPECT_EQ("", records());
    }
}

// With no record open, a volatile in-memory open of a database that exists
// on disk is refused too.
TEST_F(DbOpen, VolatileOpenOfADiskDatabaseIsRefused) {
    const TX_USER u = user();
    TX_DB d = 0;
    ASSERT_EQ(sOKAY, open(u, "ondisk", &d));
    ASSERT_EQ(sOKAY, close(u, d));
    EXPECT_EQ(eINMEMMISMATCH, open(u, "ondisk", &d, "storage=INMEMORY_VOLATILE"));
    EXPECT_EQ("", records());
}

TEST_F(DbOpen, BackslashAndSlashNamesShareOneRecord) {
    const TX_USER a = user(), b = user();
    TX_DB da = 0, db = 0;
    ASSERT_EQ(sOKAY, open(a, "dir\\sub", &da));
    ASSERT_EQ(sOKAY, open(b, "dir/sub", &db));
    EXPECT_EQ(recordOf(da), recordOf(db));
    EXPECT_STREQ("dir/sub", recordOf(da)->name);
    EXPECT_EQ("dir/sub:2\n", records());
    EXPECT_TRUE(exists(path("dir/sub.kiv")));
    EXPECT_EQ(sOKAY, close(a, da));
    EXPECT_EQ(sOKAY, close(b, db));
}

TEST_F(DbOpen, NamesThatLeaveTheRootAreRefused) {
    const TX_USER u = user();
    for (const char *name :
         {"..", "../x", "a/../../x", "a\\..\\x", "/abs", "\\abs", "a//b", "a/", "x/..", "./x", "a/./b"}) {
        TX_DB d = 0;
        EXPECT_EQ(eINVDBNAMESPEC, open(u, name, &d)) << name;
        EXPECT_EQ(0u, d);
    }
    EXPECT_EQ("", records());
    EXPECT_FALSE(exists(tmp_.path() + "/../x.kiv"));
    // Dots inside a longer component are a name like any other.
    TX_DB d = 0;
    ASSERT_EQ(sOKAY, open(u, "a..b/.c", &d));
    EXPECT_TRUE(exists(path("a..b/.c.kiv")));
    EXPECT_EQ(sOKAY, close(u, d));
}

// Names too long for the file system: a database of such a name cannot
// exist, so an open without the create bit does not find it, and one with
// the bit cannot make its directory. Nothing is left behind either way; an
// in-memory database needs no directory and opens.
TEST_F(DbOpen, OverLongNamesAreNotFoundOrCannotBeMade) {
    const std::string longPart(300, 'n');
    std::string deep;
    while (deep.size() < 4200) deep += "d/"; // the path beyond PATH_MAX, every part short
    deep += "x";
    const struct Case {
        std::string name;
        const char *opts;
        bool create;
        KIV_RETCODE want;
    } cases[] = {
        {longPart, "", true, eMKDIR},
        {longPart, "", false, sDBNOTFOUND},
        {"a/" + longPart, "", true, eMKDIR},
        {"a/" + longPart, "", false, sDBNOTFOUND},
        {longPart + "/b", "", true, eMKDIR},
        {longPart + "/b", "", false, sDBNOTFOUND},
        {deep, "", true, eMKDIR},
        {deep, "", false, sDBNOTFOUND},
        {std::string(252, 'n'), "", true, eMKDIR}, // 256 with ".kiv", one more than a name may have
        {std::string(251, 'n'), "", true, sOKAY},  // 255: the longest that fits
        {longPart, "storage=INMEMORY_VOLATILE", true, sOKAY},
        {longPart, "storage=INMEMORY_VOLATILE", false, sDBNOTFOUND},
    };
    const TX_USER u = user();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.name.size()) + " characters, " + c.opts + (c.create ? ", create" : ""));
        TX_DB d = 0;
        EXPECT_EQ(c.want, open(u, c.name.c_str(), &d, c.opts, 0, KIV_OPEN_SHARED, c.create));
        if (c.want == sOKAY) {
            ASSERT_NE(0u, d);
            EXPECT_EQ(sOKAY, close(u, d));
        } else {
            EXPECT_EQ(0u, d);
        }
        EXPECT_EQ("", records());
        if (c.want == sOKAY && std::string(c.opts).empty()) {
            EXPECT_TRUE(exists(path(c.name + ".kiv")));
        }
        EXPECT_FALSE(exists(path("a"))) << "a parent made for the database stayed";
        EXPECT_FALSE(exists(path(longPart + ".kiv")));
    }
}

// The empty name opens a record of the document root without a database
// object.
TEST_F(DbOpen, EmptyNameOpensTheDocumentRoot) {
    const TX_USER u = user();
    TX_DB d = 0;
    ASSERT_EQ(sOKAY, open(u, "", &d));
    EXPECT_EQ(nullptr, recordOf(d)->dbo);
    EXPECT_STREQ(server_->params.docroot, recordOf(d)->path);
    EXPECT_EQ(sOKAY, close(u, d));
}

TEST_F(DbOpen, KeptInMemoryOutlivesItsLastClose) {
    const TX_USER a = user(), b = user();
    TX_DB d = 0;
    ASSERT_EQ(sOKAY, open(a, "kept", &d, "storage=INMEMORY_KEEP"));
    DB_REC *rec = recordOf(d);
    void *dbo = rec->dbo;
    ASSERT_EQ(sOKAY, close(a, d));
    EXPECT_EQ("kept:0\n", records());
    EXPECT_FALSE(exists(path("kept.kiv"))) << "an in-memory database made a directory";
    // Found again, object and all, by the next opener.
    ASSERT_EQ(sOKAY, open(b, "kept", &d, "storage=INMEMORY_KEEP"));
    EXPECT_EQ(rec, recordOf(d));
    EXPECT_EQ(dbo, recordOf(d)->dbo);
    KIV_PRIVATE_STORAGE_MEDIA media{};
    EXPECT_EQ(sOKAY, txt_dbGetStorageMedia(b, d, &media));
    EXPECT_EQ(KIV_PRIVATE_STORE_IN_MEM_KEEP, media);
    EXPECT_EQ(sOKAY, close(b, d));
    EXPECT_EQ("kept:0\n", records());
    // An opener that sets drop ends it with the last close.
    ASSERT_EQ(sOKAY, open(a, "kept", &d, "storage=INMEMORY_KEEP;drop=true"));
    EXPECT_EQ(sOKAY, close(a, d));
    EXPECT_EQ("", records());
}

// A record kept in memory at shut-down goes with the server.
TEST_F(DbOpen, ShutDownFreesKeptRecords) {
    const TX_USER a = user();
    TX_DB d = 0;
    ASSERT_EQ(sOKAY, open(a, "kept", &d, "storage=INMEMORY_KEEP"));
    ASSERT_EQ(sOKAY, close(a, d));
    ASSERT_NE(nullptr, server_->dbs);
    server_->encCtx = nullptr;
    EXPECT_EQ(sOKAY, tfst_term(server_));
    server_ = nullptr; // leaks would show under the sanitizer
}

TEST_F(DbOpen, DisklessServerOpensEverythingInMemory) {
    server_->encCtx = nullptr; // shut-down deletes a server's context; the fixture's is its own
    EXPECT_EQ(sOKAY, tfst_term(server_));
    config_.no_disk = KIV_TRUE;
    ASSERT_EQ(sOKAY, start());
    const TX_USER u = user();
    TX_DB d = 0;
    ASSERT_EQ(sOKAY, open(u, "nodisk", &d, "storage=ONDISK"));
    KIV_PRIVATE_STORAGE_MEDIA media{};
    EXPECT_EQ(sOKAY, txt_dbGetStorageMedia(u, d, &media));
    EXPECT_EQ(KIV_PRIVATE_STORE_IN_MEM_VOLATILE, media);
    EXPECT_FALSE(exists(path("nodisk.kiv")));
    EXPECT_EQ(sOKAY, close(u, d));
}

// "timeout" set by one user changes its own wait and the default of later
// openers, not the wait of users open already.
TEST_F(DbOpen, TimeoutChangesTheSetterAndLaterOpeners) {
    const TX_USER a = user(), b = user(), c = user();
    TX_DB da = 0, db = 0, dc = 0;
    ASSERT_EQ(sOKAY, open(a, "t", &da));
    ASSERT_EQ(sOKAY, open(b, "t", &db));
    ASSERT_EQ(sOKAY, txt_dbSetOptions(a, da, "timeout=30"));
    EXPECT_EQ("30", option(a, da, "timeout"));
    EXPECT_EQ("10", option(b, db, "timeout"));
    ASSERT_EQ(sOKAY, open(c, "t", &dc));
    EXPECT_EQ("30", option(c, dc, "timeout"));
    EXPECT_EQ(30u, static_cast<USER_DB_XSEC *>(tfs_handleRecord(dc))->lockTimeout);

    ASSERT_EQ(sOKAY, txt_dbSetOptions(a, da, "timeout=-1"));
    EXPECT_EQ(0xFFFFFFFFu, static_cast<USER_DB_XSEC *>(tfs_handleRecord(da))->lockTimeout) << "no limit";
    EXPECT_EQ("-1", option(a, da, "timeout"));
    EXPECT_EQ("10", option(b, db, "timeout"));
    for (auto [u, d] : {std::pair{a, da}, {b, db}, {c, dc}}) EXPECT_EQ(sOKAY, close(u, d));
}

// Dropping is an open with the option drop, which finds the database gone:
// its directory loses the server's own files, and goes only when nothing
// else is in it.
TEST_F(DbOpen, DropRemovesOnlyTheServersOwnFiles) {
    const TX_USER u = user();
    for (const bool foreign : {false, true}) {
        SCOPED_TRACE(foreign ? "with a file of the user's" : "only the server's files");
        TX_DB d = 0;
        ASSERT_EQ(sOKAY, open(u, "dropme", &d));
        ASSERT_EQ(sOKAY, close(u, d));
        const std::string dir = path("dropme.kiv");
        ASSERT_TRUE(exists(dir + "/p00000000.pack"));
        if (foreign) std::ofstream(dir + "/notes.txt") << "keep me";
        EXPECT_EQ(sDBNOTFOUND, open(u, "dropme", &d, "drop=true", 0, KIV_OPEN_SHARED, false));
        EXPECT_EQ(0u, d);
        EXPECT_EQ("", records());
        EXPECT_FALSE(exists(dir + "/p00000000.pack"));
        EXPECT_EQ(foreign, exists(dir));
        EXPECT_EQ(foreign, exists(dir + "/notes.txt"));
    }
}

// Logging out closes the login's databases; the other users keep theirs.
TEST_F(DbOpen, LogoutClosesTheLoginsDatabases) {
    const TX_USER a = login("a");
    const TX_USER b = user();
    TX_DB d1 = 0, d2 = 0, d3 = 0;
    ASSERT_EQ(sOKAY, open(a, "one", &d1));
    ASSERT_EQ(sOKAY, open(a, "two", &d2));
    ASSERT_EQ(sOKAY, open(b, "two", &d3));
    EXPECT_EQ(sOKAY, txt_logout(a));
    EXPECT_EQ("two:1\n", records());
    EXPECT_FALSE(tfs_registryHas(TFS_HANDLE_DB, d1));
    EXPECT_FALSE(tfs_registryHas(TFS_HANDLE_DB, d2));
    EXPECT_EQ("10", option(b, d3, "timeout"));
    EXPECT_EQ(sOKAY, close(b, d3));
}

// Handles are checked: the login first, then the handle, which must be a
// live one of that login.
TEST_F(DbOpen, HandlesAreChecked) {
    const TX_USER a = user(), b = user();
    TX_DB d = 0;
    ASSERT_EQ(sOKAY, open(a, "h", &d));
    EXPECT_EQ(eTFS_INVUSERID, txt_dbClose(0, d, KIV_ENC_NONE, 0, nullptr));
    EXPECT_EQ(eTFS_INVDBID, txt_dbClose(b, d, KIV_ENC_NONE, 0, nullptr)) << "another login's handle";
    EXPECT_EQ(eTFS_INVDBID, txt_dbClose(a, d + 8, KIV_ENC_NONE, 0, nullptr));
    EXPECT_EQ(sOKAY, close(a, d));
    EXPECT_EQ(eTFS_INVDBID, txt_dbClose(a, d, KIV_ENC_NONE, 0, nullptr)) << "closed already";
    TX_DB x = 0;
    EXPECT_EQ(eTFS_INVUSERID, txt_dbOpen(0, "h", KIV_OPEN_SHARED, "", KIV_ENC_NONE, 0, nullptr, &x));
    EXPECT_EQ(eINVKEYVALUE, txt_dbOpen(a, "h", KIV_OPEN_SHARED, "timeout", KIV_ENC_NONE, 0, nullptr, &x));
    EXPECT_EQ(eINVOPTION, txt_dbOpen(a, "h", KIV_OPEN_SHARED, "docroot=/x", KIV_ENC_NONE, 0, nullptr, &x));
    EXPECT_EQ(sDBNOTFOUND, txt_dbOpen(a, "nothere", KIV_OPEN_SHARED, "", KIV_ENC_NONE, 0, nullptr, &x));
    EXPECT_EQ("", records());
}

TEST_F(DbOpen, PassCodeNeedsTheServersContext) {
    server_->encCtx = nullptr;
    const TX_USER u = user();
    TX_DB d = 0;
    EXPECT_EQ(eTFS_ENCNOTINIT, open(u, "enc", &d, "", 0x5A));
    ASSERT_EQ(sOKAY, open(u, "enc", &d));
    const uint8_t digest[20] = {0x5A};
    EXPECT_EQ(eTFS_ENCNOTINIT, txt_dbClose(u, d, KIV_ENC_XOR, 20, digest)) << "the close goes on";
    EXPECT_EQ("", records());
}

// An exclusive opener waits out its lock time-out (a handle takes it from
// the record, so from the first opener) while another user has the
// database open, and fails; that user's handle keeps working.
TEST_F(DbOpen, ExclusiveOpenWaitsForOtherUsers) {
    const TX_USER a = user(), b = user();
    TX_DB da = 0, db = 0;
    ASSERT_EQ(sOKAY, open(a, "x", &da, "timeout=1"));
    EXPECT_EQ(eUNAVAIL, open(b, "x", &db, "", 0, KIV_OPEN_EXCLUSIVE));
    EXPECT_EQ(0u, db);
    EXPECT_EQ("x:1\n", records());
    EXPECT_EQ("1", option(a, da, "timeout"));
    char info[64];
    size_t out = 0;
    EXPECT_EQ(sOKAY, txt_dbGetInfo(a, da, "idindex=false", info, sizeof info, &out));
    EXPECT_EQ(sOKAY, close(a, da));
    // Alone, the exclusive opener gets it, and a shared one then fails at
    // once with a time-out of 0.
    ASSERT_EQ(sOKAY, open(b, "x", &db, "timeout=0", 0, KIV_OPEN_EXCLUSIVE));
    EXPECT_EQ(eUNAVAIL, open(a, "x", &da));
    EXPECT_EQ(0u, da);
    EXPECT_EQ("x:1\n", records());
    EXPECT_EQ(sOKAY, close(b, db));
}

// Users opening and closing one database at once, some setting options,
// share one record, which goes with the last of them.
TEST_F(DbOpen, ConcurrentUsersShareOneRecord) {
    constexpr size_t kUsers = 6;
    constexpr int kRounds = 20;
    std::vector<TX_USER> users;
    for (size_t i = 0; i < kUsers; ++i) users.push_back(user());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kUsers; ++i)
        threads.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r) {
                TX_DB d = 0;
                const uint32_t mode = DB_OPEN_MODE_CREATE;
                if (txt_dbOpen(users[i], "shared", static_cast<KIV_OPEN_MODE>(mode), "", KIV_ENC_NONE, 0, nullptr,
                               &d) != sOKAY) {
                    ++failures;
                    continue;
                }
                if (i % 2 == 0 && txt_dbSetOptions(users[i], d, "timeout=5;db_size=30g") != sOKAY) ++failures;
                char buf[64];
                size_t out = 0;
                if (txt_dbGetOption(users[i], d, "db_size", buf, sizeof buf, &out) != sOKAY) ++failures;
                if (txt_dbClose(users[i], d, KIV_ENC_NONE, 0, nullptr) != sOKAY) ++failures;
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ("", records());
}

// A failed open leaves no record and no handle behind; a failed reopen
// leaves the record as it was. The record of the document root (the empty
// name) has every part of a record but the database object, whose own
// failures its tests cover.
TEST_F(DbOpen, OpenUnderAllocationFailuresLeavesNothingBehind) {
    for (const bool reopen : {false, true}) {
        struct Fixture {
            TX_USER u = 0, other = 0;
            TX_DB d = 0, od = 0;
        };
        kivtest::FaultCase c;
        c.name = reopen ? "dbOpen of an open database" : "dbOpen";
        c.make = [this, reopen](PSP_UNWIND_TARGET *) {
            auto f = std::make_shared<Fixture>();
            f->u = login(nullptr);
            if (reopen) {
                f->other = login(nullptr);
                // In this thread: a helper thread's memory would be counted.
                EXPECT_EQ(sOKAY, txt_dbOpen(f->other, "", KIV_OPEN_SHARED, "", KIV_ENC_NONE, 0, nullptr, &f->od));
            }
            kivtest::FaultSubject s;
            s.op = [f] {
                f->d = 0;
                return txt_dbOpen(f->u, "", KIV_OPEN_SHARED, "timeout=3", KIV_ENC_NONE, 0, nullptr, &f->d);
            };
            s.dump = [this, f] {
                std::string out = records();
                auto *login = static_cast<USER_REC *>(tfs_handleRecord(f->u));
                for (void *p = b_llFirst(login->dbList); p != nullptr; p = b_llNext(login->dbList))
                    out += "handle " + std::to_string(static_cast<USER_DB_XSEC *>(p)->lockTimeout) + "\n";
                if (server_->dbs != nullptr) {
                    uint32_t users = 0;
                    for (void *p = b_llFirst(server_->dbs->userList); p != nullptr;
                         p = b_llNext(server_->dbs->userList))
                        ++users;
                    out += "users " + std::to_string(users) + "\n";
                }
                return out + (f->d != 0 && tfs_registryHas(TFS_HANDLE_DB, f->d) ? "registered\n" : "");
            };
            // Logging out closes what the attempt opened, so that every
            // attempt starts from the same server.
            s.keep = std::shared_ptr<void>(f.get(), [f](void *) {
                EXPECT_EQ(sOKAY, txt_logout(f->u));
                if (f->other != 0) {
                    EXPECT_EQ(sOKAY, txt_logout(f->other));
                }
            });
            return s;
        };
        kivtest::runFaultLoop(c);
    }
}

} // namespace
