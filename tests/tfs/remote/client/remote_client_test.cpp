// remote_client_test.cpp - the remote file-server client against a real
// embedded server listening on 127.0.0.1 in the same process, through the
// dispatch (tx_*): logins and the same-machine check, databases, items
// written and read back as an embedded login sees them, locks and time
// stamps, the questions a remote handle answers itself, ping and shutdown.
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/containers/buffer.h"
#include "tfs/embed/db_rec.h"
#include "fault_loop.h"
#include "tfs/hybrid/txh_ops.h"
#include "psp/system/fault_inject.h"
#include "kivtfs.h"
#include "transport/shm/shm_internal.h"
#include "../../../transport/shm/shm_fixture.h"
#include "remote_fixture.h"
#include "psp/tag_new.h"
#include "tfs/embed/txt_ops.h"
#include "tx/handle/tfs_registry.h"

namespace {

using kivtest::RemoteServer;

// Shared, made when missing.
const auto kCreate = static_cast<KIV_OPEN_MODE>(KIV_OPEN_SHARED | DB_OPEN_MODE_CREATE);

class RemoteClient : public RemoteServer {};

class ReadOnlyServer : public RemoteServer {
    void configure() override { config_.rd_only = KIV_TRUE; }
};

// Opens name on login u through the dispatch.
TX_DB openDb(TX_USER u, const char *name) {
    TX_DB db = 0;
    EXPECT_EQ(sOKAY, tx_dbOpen(u, name, kCreate, "", KIV_ENC_NONE, 0, nullptr, &db)) << name;
    return db;
}

// Inserts slots 1 to 4 of drawer 7 in one call (one of them empty, one
// larger than a read piece of the reply).
void writeSample(TX_USER u, TX_DB db) {
    kivtest::Tag tag;
    const std::string big(70000, 'x');
    const char *texts[] = {"first", "", "third item", big.c_str()};
    std::vector<KIV_BUFFER> bufs(4);
    std::vector<KIV_ITEM> items(4);
    for (size_t i = 0; i < items.size(); ++i) {
        b_buffInit(&bufs[i], tag);
        const size_t len = std::strlen(texts[i]);
        if (len != 0) {
            ASSERT_EQ(sOKAY, b_buffEmitBytesBulk(&bufs[i], texts[i], len));
        }
        items[i].drawerId = 7;
        items[i].slot = i + 1;
        items[i].state = KIV_ITEM_EXIST;
        items[i].buffer = &bufs[i];
    }
    const KIV_DRAWER_UPDATES ins{7, 4, 0, 0};
    ASSERT_EQ(sOKAY, tx_dbWriteItems(u, db, 1, &ins, items.data(), nullptr, nullptr));
    for (auto &b : bufs) b_buffTerm(&b);
}

// What login u reads back of the sample: each slot's state and bytes, the
// first existing item among candidates and the first undeleted slot, as
// one text.
std::string readSample(TX_USER u, TX_DB db) {
    std::string seen;
    kivtest::readThrough(u, db, 7, {1, 2, 3, 4, 5}, 0, [&](KIV_SLOT s, KIV_ITEM_STATE st, const std::string &b) {
        seen += std::to_string(s) + ":" + std::to_string(st) + ":" + b + "\n";
    });
    kivtest::Tag tag;
    KIV_BUFFER b{};
    b_buffInit(&b, tag);
    KIV_FIRST_ITEM fi{};
    fi.drawerId = 7;
    fi.slots[0] = 9;
    fi.slots[1] = 3;
    fi.slots[2] = 1;
    fi.count = 3;
    fi.buffer = &b;
    const KIV_RETCODE first = tx_dbReadFirstItem(u, db, &fi);
    seen += "first " + std::to_string(first) + " " + std::to_string(fi.which) + " " +
            std::string(b.data.str == nullptr ? "" : b.data.str, b.len) + "\n";
    b_buffTerm(&b);
    KIV_FIRST_UNDELETED_ITEM_SLOT fu{};
    fu.drawerId = 7;
    fu.firstSlot = 2;
    fu.lastSlot = 100;
    const KIV_RETCODE undeleted = tx_dbGetFirstUndeletedItemSlot(u, db, &fu);
    seen += "undeleted " + std::to_string(undeleted) + " " + std::to_string(fu.foundSlot) + "\n";
    return seen;
}

TEST_F(RemoteClient, ALoginCarriesTheServersAnswersAndProvesTheSameMachine) {
    struct Case {
        const char *id; // NULL: the server makes one up
    };
    for (const Case c : {Case{"alice"}, Case{nullptr}}) {
        SCOPED_TRACE(c.id != nullptr ? c.id : "(made up)");
        KIV_UUID_T uuid{};
        const TX_USER u = remoteLogin(c.id, &uuid);
        ASSERT_NE(0u, u);
        const USER_INFO *r = info(u);
        EXPECT_EQ(TFS_USER_MAGIC, r->magic);
        EXPECT_EQ(TFSINT_TYPE_REMOTE, r->tfsIntType);
        EXPECT_EQ(remote_, r->pTFS);
        EXPECT_STREQ(root(), r->docRoot);
        EXPECT_EQ(std::strlen(root()), r->docRootLen);
        EXPECT_EQ(0, std::memcmp(&uuid, &server_->uuid, sizeof uuid));
        // One shared document root: the proof file was read and removed.
        EXPECT_EQ(1, r->same_machine);
        EXPECT_EQ(0, proofFiles());
        // The id the client knows is the one the server holds.
        const std::string id = r->dbuserid;
        if (c.id != nullptr) {
            EXPECT_EQ(c.id, id);
        }
        ASSERT_NE(nullptr, server_->users);
        EXPECT_EQ(id, server_->users->dbuserid);
        char buf[64] = {};
        uint32_t size = 0;
        ASSERT_EQ(sOKAY, tx_getDbUserId(u, buf, sizeof buf, &size));
        EXPECT_EQ(id, buf);
        EXPECT_EQ(id.size() + 1, size);
        // A short buffer takes what fits; the size says what is needed.
        char small[4] = {'#', '#', '#', '#'};
        ASSERT_EQ(sOKAY, tx_getDocroot(u, small, sizeof small, &size));
        EXPECT_EQ(std::string(root()).substr(0, 3), small);
        EXPECT_EQ(std::strlen(root()) + 1, size);
        const char **ids = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(sOKAY, tx_tfsGetConnections(u, &ids, &count));
        ASSERT_EQ(1u, count);
        EXPECT_EQ(id, ids[0]);
        EXPECT_EQ(ids, remote_->user_list);
        ASSERT_EQ(sOKAY, tx_logout(u));
        EXPECT_EQ(0, serverLogins());
        EXPECT_FALSE(tfs_registryHas(TFS_HANDLE_LOGIN, u));
        EXPECT_EQ(eTFS_INVUSERID, tx_logout(u));
    }
}

// A given id that is taken is the server's refusal; the connection the
// login opened is closed again (no descriptor stays open at either end).
TEST_F(RemoteClient, AGivenIdThatIsTakenIsRefusedAndItsConnectionClosed) {
    const TX_USER first = remoteLogin("bob");
    const int fds = kivtest::faultloop::openDescriptors();
    TX_USER u = 0;
    KIV_UUID_T uuid{};
    EXPECT_EQ(eTFS_DUPUSER, tx_login(remote_, target(), "bob", &u, &uuid));
    EXPECT_EQ(0u, u);
    EXPECT_EQ(0, std::memcmp(&uuid, &server_->uuid, sizeof uuid)) << "the UUID follows the refusal";
    for (int i = 0; i < 500 && kivtest::faultloop::openDescriptors() != fds; ++i) psp_sleep(10);
    EXPECT_EQ(fds, kivtest::faultloop::openDescriptors());
    EXPECT_EQ(1, serverLogins());
    ASSERT_EQ(sOKAY, tx_logout(first));
}

TEST_F(ReadOnlyServer, ALoginToAReadOnlyServerMakesNoProof) {
    const TX_USER u = remoteLogin("carol");
    EXPECT_EQ(0, info(u)->same_machine);
    EXPECT_EQ(0, proofFiles());
    ASSERT_EQ(sOKAY, tx_logout(u));
}

// Databases: items written by a remote login read back as an embedded
// login of the same server reads the same writes in another database.
TEST_F(RemoteClient, ItemsReadBackAsAnEmbeddedLoginSeesThem) {
    const TX_USER u = remoteLogin("dora");
    const TX_DB db = openDb(u, "remote_items");
    ASSERT_NE(0u, db);
    EXPECT_STREQ("remote_items", kiv::tfsr::dbOf(db)->name);
    writeSample(u, db);
    const std::string remote = readSample(u, db);

    const TX_USER e = login("emb");
    TX_DB edb = 0;
    std::thread([&] {
        ASSERT_EQ(sOKAY, txt_dbOpen(e, "embedded_items", kCreate, "", KIV_ENC_NONE, 0, nullptr, &edb));
        writeSample(e, edb);
    }).join();
    const std::string embedded = readSample(e, edb);
    EXPECT_TRUE(remote == embedded) << "remote:\n"
                                    << remote.substr(0, 300) << "\nembedded:\n"
                                    << embedded.substr(0, 300);
    EXPECT_NE(std::string::npos, remote.find("1:4:first")) << remote.substr(0, 300);
    EXPECT_NE(std::string::npos, remote.find(std::string(70000, 'x')));

    ASSERT_EQ(sOKAY, tx_dbClose(u, db, KIV_ENC_NONE, 0, nullptr));
    EXPECT_FALSE(tfs_registryHas(TFS_HANDLE_DB, db));
    std::thread([&] { ASSERT_EQ(sOKAY, txt_dbClose(e, edb, KIV_ENC_NONE, 0, nullptr)); }).join();
    ASSERT_EQ(sOKAY, txt_logout(e));
    ASSERT_EQ(sOKAY, tx_logout(u));
}

// Locks carry the drawers' time stamps back, as does a snapshot start.
TEST_F(RemoteClient, LocksAndSnapshotsBringTheDrawersTimeStamps) {
    const TX_USER u = remoteLogin("eve");
    const TX_DB db = openDb(u, "locks");
    writeSample(u, db);
    uint64_t after = 0;
    ASSERT_EQ(sOKAY, tx_drawerGetTimestamp(u, db, 7, &after));
    EXPECT_NE(0u, after);

    const KIV_LOCK_REQ locks[] = {{5, KIV_LOCK_TYPE_WRITE}, {6, KIV_LOCK_TYPE_READ}};
    KIV_DRAWER_TIMESTAMP stamps[] = {{7, 0}, {8, 0}};
    ASSERT_EQ(sOKAY, tx_lockTables(u, db, 2, locks, 2, stamps));
    EXPECT_EQ(after, stamps[0].timestamp);
    EXPECT_EQ(7u, stamps[0].drawer);
    EXPECT_EQ(8u, stamps[1].drawer);
    EXPECT_NE(0u, stamps[1].timestamp);
    // No stamps asked for: the reply is the result alone.
    ASSERT_EQ(sOKAY, tx_lockTables(u, db, 1, locks, 0, nullptr));
    const KIV_TABLE_ID tables[] = {5, 6};
    stamps[0].timestamp = stamps[1].timestamp = 0;
    ASSERT_EQ(sOKAY, tx_freeTables(u, db, 2, tables, 2, stamps));
    EXPECT_EQ(after, stamps[0].timestamp);

    KIV_DRAWER_TIMESTAMP snap[] = {{7, 0}};
    TXID id = 0;
    ASSERT_EQ(sOKAY, tx_dbSnapshotStart(u, db, 1, snap, &id));
    EXPECT_NE(0u, id);
    EXPECT_EQ(after, snap[0].timestamp);
    ASSERT_EQ(sOKAY, tx_dbSnapshotEnd(u, db, id));

    KIV_PRIVATE_STORAGE_MEDIA media{};
    ASSERT_EQ(sOKAY, tx_dbGetStorageMedia(u, db, &media));
    ASSERT_EQ(sOKAY, tx_dbClose(u, db, KIV_ENC_NONE, 0, nullptr));
    ASSERT_EQ(sOKAY, tx_logout(u));
}

// The record goes whatever the server answers: here the server does not
// know the handle sent (eTFS_INVDBID), and the handle is gone all the same.
TEST_F(RemoteClient, ACloseTheServerRefusesStillFreesTheRecord) {
    const TX_USER u = remoteLogin("fay");
    const TX_DB db = openDb(u, "refused");
    DB_INFO *d = kiv::tfsr::dbOf(db);
    const TX_DB real = d->db;
    d->db = real ^ 0x10; // a handle this connection was not given
    EXPECT_EQ(eTFS_INVDBID, tx_dbClose(u, db, KIV_ENC_NONE, 0, nullptr));
    EXPECT_FALSE(tfs_registryHas(TFS_HANDLE_DB, db));
    EXPECT_EQ(eTFS_INVDBID, tx_dbClose(u, db, KIV_ENC_NONE, 0, nullptr)) << "no second close";
    // The logout closes what the server still holds.
    ASSERT_EQ(sOKAY, tx_logout(u));
}

// Server errors come back unchanged, and the login stays usable.
TEST_F(RemoteClient, ServerFailuresReturnUnchangedAndTheLoginGoesOn) {
    const TX_USER u = remoteLogin("gil");
    TX_DB db = 0;
    EXPECT_NE(sOKAY, tx_dbOpen(u, "missing", KIV_OPEN_SHARED, "", KIV_ENC_NONE, 0, nullptr, &db));
    EXPECT_EQ(0u, db);
    db = openDb(u, "fine");
    uint16_t n = 0;
    const char **names = nullptr;
    EXPECT_EQ(eNOTIMPLEMENTED, tx_dbNames(u, &n, &names));
    EXPECT_EQ(nullptr, names);
    const char **users = nullptr;
    ASSERT_EQ(sOKAY, tx_dbUsers(u, "fine", &n, &users));
    ASSERT_EQ(1u, n);
    EXPECT_STREQ("gil", users[0]);
    ASSERT_EQ(sOKAY, tx_dbUsersFree(u, n, users));
    char value[64] = {};
    size_t size = 0;
    EXPECT_EQ(eINVOPTION, tx_dbGetOption(u, db, "no_such_option", value, sizeof value, &size));
    ASSERT_EQ(sOKAY, tx_dbGetOption(u, db, "storage", value, sizeof value, &size));
    EXPECT_EQ(std::strlen(value) + 1, size);
    ASSERT_EQ(sOKAY, tx_dbClose(u, db, KIV_ENC_NONE, 0, nullptr));
    ASSERT_EQ(sOKAY, tx_logout(u));
}

// The remote handle answers for itself: only "tfstype" has a value.
TEST_F(RemoteClient, OptionsOfTheHandleKnowOnlyItsType) {
    char buf[32] = "kept";
    size_t size = 0;
    EXPECT_EQ(sOPTIONIGNORED, tx_tfsGetOption(remote_, "listen", buf, sizeof buf, &size));
    EXPECT_STREQ("kept", buf);
    EXPECT_EQ(eINVOPTION, tx_tfsGetOption(remote_, "no_such_key", buf, sizeof buf, &size));
    EXPECT_EQ(eINVOPTION, tx_tfsGetOption(remote_, "db_size", buf, sizeof buf, &size));
    buf[0] = '\0';
    ASSERT_EQ(sOKAY, tx_tfsGetOption(remote_, "tfstype", buf, sizeof buf, &size));
    EXPECT_STREQ("REMOTE", buf);
    EXPECT_EQ(7u, size);

    struct Case {
        const char *keys;
        KIV_RETCODE rc;
        const char *text;
    };
    const Case cases[] = {
        {nullptr, sOKAY, "tfstype=REMOTE"},       {"listen;tfstype", sOKAY, "tfstype=REMOTE"},
        {"docroot;verbose", sOKAY, ""},           {"tfstype;bogus", eINVOPTION, "tfstype=REMOTE"},
        {"tfstype=1", eSYNTAX, "tfstype=REMOTE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys != nullptr ? c.keys : "(all)");
        char out[64] = {};
        size = 0;
        EXPECT_EQ(c.rc, tx_tfsGetOptions(remote_, c.keys, out, sizeof out, &size));
        EXPECT_STREQ(c.text, out);
        if (c.rc == sOKAY) {
            EXPECT_EQ(std::strlen(c.text) + 1, size);
        }
    }
    uint16_t major = 0, minor = 0;
    TFS_TYPE type = TFS_TYPE_DEFAULT;
    ASSERT_EQ(sOKAY, tx_tfsGetVersion(remote_, &major, &minor, &type));
    EXPECT_EQ(TFS_TYPE_REMOTE, type);
    KIV_ENCRYPT_C enc = reinterpret_cast<KIV_ENCRYPT_C>(&major);
    ASSERT_EQ(sOKAY, tx_tfsEncryptionGet(remote_, &enc));
    EXPECT_EQ(nullptr, enc);
    EXPECT_EQ(eTFS_INVOPERATION, tx_tfsDisableListener(remote_));
}

TEST_F(RemoteClient, PingAndShutdownReachTheServerNamed) {
    EXPECT_EQ(sOKAY, tx_tfsPing(remote_, target()));
    kivtest::AddressList nobody{kivtest::tcpAddress("127.0.0.1", kivtest::freePort())};
    nobody.ctx.has_tfsloc = KIV_TRUE;
    EXPECT_NE(sOKAY, tx_tfsPing(remote_, &nobody.ctx));
    EXPECT_NE(sOKAY, tx_tfsShutdown(remote_, &nobody.ctx));

    EXPECT_EQ(sOKAY, tx_tfsShutdown(remote_, target()));
    // The listener stops: soon nothing answers at the port.
    KIV_RETCODE rc = sOKAY;
    for (int i = 0; i < 500 && (rc = tx_tfsPing(remote_, target())) == sOKAY; ++i) psp_sleep(10);
    EXPECT_NE(sOKAY, rc);
}

// A login the core left on the handle's list is logged out when the handle
// goes.
TEST_F(RemoteClient, ReleasingTheHandleLogsOutWhatIsLeftOnItsList) {
    const TX_USER u = remoteLogin("hal");
    auto *ci = kiv::tagNew<RT_CONN_INFO>(remote_->tag);
    ASSERT_NE(nullptr, ci);
    ci->userID = u;
    ASSERT_EQ(sOKAY, b_llAddTail(remote_->connList, ci));
    ASSERT_EQ(1, serverLogins());
    ASSERT_EQ(sOKAY, tfsr_term(remote_));
    remote_ = nullptr;
    EXPECT_FALSE(tfs_registryHas(TFS_HANDLE_LOGIN, u));
    for (int i = 0; i < 500 && serverLogins() != 0; ++i) psp_sleep(10);
    EXPECT_EQ(0, serverLogins());
}

// Every allocation of a login (with a given id and with one the server makes
// up) and of a database open can fail: the call returns a code, and neither
// side keeps a login, a database handle or a connection.
TEST_F(RemoteClient, FailedAllocationsOfALoginOrAnOpenLeaveNothing) {
    // The server's threads close their ends a little later, and open and
    // close descriptors of their own meanwhile: the counts are judged on one
    // reading, taken once they have held for three readings in a row.
    auto settled = [&](int fds, int logins) {
        int seenFds = -1;
        int seenLogins = -1;
        for (int i = 0, held = 0; i < 500 && held < 3; ++i) {
            seenFds = kivtest::faultloop::openDescriptors();
            seenLogins = serverLogins();
            held = seenFds == fds && seenLogins == logins ? held + 1 : 0;
            if (held < 3) psp_sleep(5);
        }
        EXPECT_EQ(fds, seenFds);
        EXPECT_EQ(logins, seenLogins);
    };
    // The first connection of the process starts what later ones share (the
    // heartbeat thread and its descriptors): one comes and goes first.
    ASSERT_EQ(sOKAY, tx_logout(remoteLogin("warm")));
    for (const char *id : {"ivy", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(id != nullptr ? id : "(made up)");
        // The baseline too is a count that has held (the server may still be
        // closing the last login's connection).
        int fds = -1;
        for (int i = 0, held = 0; i < 500 && held < 3; ++i) {
            const int now = kivtest::faultloop::openDescriptors();
            held = now == fds && serverLogins() == 0 ? held + 1 : 0;
            fds = now;
            if (held < 3) psp_sleep(5);
        }
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            TX_USER u = 0;
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = tx_login(remote_, target(), id, &u, nullptr);
            const bool fired = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (!fired) {
                ASSERT_EQ(sOKAY, rc);
                ASSERT_EQ(sOKAY, tx_logout(u));
                break;
            }
            if (rc == sOKAY) {
                // A failure the login absorbs (the proof file's name: no
                // proof, same_machine 0) still gives a whole login.
                EXPECT_EQ(0, info(u)->same_machine);
                ASSERT_EQ(sOKAY, tx_logout(u));
            } else {
                EXPECT_EQ(0u, u);
            }
            settled(fds, 0);
            if (HasFailure()) return;
        }
        settled(fds, 0);
    }

    const TX_USER u = remoteLogin("jan");
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("open, allocation " + std::to_string(n));
        TX_DB db = 0;
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = tx_dbOpen(u, "faulty", kCreate, "", KIV_ENC_NONE, 0, nullptr, &db);
        const bool fired = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!fired) {
            ASSERT_EQ(sOKAY, rc);
            ASSERT_EQ(sOKAY, tx_dbClose(u, db, KIV_ENC_NONE, 0, nullptr));
            break;
        }
        EXPECT_NE(sOKAY, rc);
        EXPECT_EQ(0u, db);
        // The login goes on: the database opens on the next try.
        if (HasFailure()) break;
    }
    // No open of the failed tries is left on the server.
    for (const DB_REC *r = server_->dbs; r != nullptr; r = r->next) EXPECT_EQ(0u, r->count) << r->name;
    ASSERT_EQ(sOKAY, tx_logout(u));
}

// A hybrid handle's free logs out the remote logins the core left on its
// list (the embedded server's end knows only its own logins).
TEST_F(RemoteClient, FreeingAHybridHandleLogsOutItsRemoteLogins) {
    kivtest::TempDir own;
    const std::string options = "docroot='" + own.path() + "'";
    KIV_TFS h = nullptr;
    ASSERT_EQ(sOKAY, kiv_kivAllocTFS(options.c_str(), &h));
    TX_USER rem = 0, emb = 0;
    ASSERT_EQ(sOKAY, tx_login(h, target(), "far", &rem, nullptr));
    ASSERT_EQ(sOKAY, tx_login(h, nullptr, "near", &emb, nullptr));
    for (TX_USER u : {rem, emb}) {
        auto *ci = kiv::tagNew<RT_CONN_INFO>(h->tag);
        ASSERT_NE(nullptr, ci);
        ci->userID = u;
        ASSERT_EQ(sOKAY, b_llAddTail(h->connList, ci));
    }
    ASSERT_EQ(1, serverLogins());
    ASSERT_EQ(sOKAY, kiv_tfsFree(h));
    EXPECT_FALSE(tfs_registryHas(TFS_HANDLE_LOGIN, rem));
    EXPECT_FALSE(tfs_registryHas(TFS_HANDLE_LOGIN, emb));
    for (int i = 0; i < 500 && serverLogins() != 0; ++i) psp_sleep(10);
    EXPECT_EQ(0, serverLogins());
}

// A default (hybrid) handle holds embedded and remote logins side by side;
// each call follows the kind of its login.
TEST_F(RemoteClient, AHybridHandleServesEmbeddedAndRemoteLoginsSideBySide) {
    kivtest::TempDir own;
    const std::string options = "docroot='" + own.path() + "'";
    KIV_TFS h = nullptr;
    ASSERT_EQ(sOKAY, kiv_kivAllocTFS(options.c_str(), &h));
    ASSERT_EQ(TFS_TYPE_HYBRID, h->type);

    TX_USER emb = 0, rem = 0;
    ASSERT_EQ(sOKAY, tx_login(h, nullptr, "here", &emb, nullptr));
    KIV_UUID_T uuid{};
    ASSERT_EQ(sOKAY, tx_login(h, target(), "there", &rem, &uuid));
    EXPECT_EQ(0, std::memcmp(&uuid, &server_->uuid, sizeof uuid));
    EXPECT_EQ(TFSINT_TYPE_EMBED, static_cast<const TFS_USER *>(tfs_handleRecord(emb))->tfsIntType);
    EXPECT_EQ(TFSINT_TYPE_REMOTE, info(rem)->tfsIntType);
    EXPECT_EQ(h, info(rem)->pTFS);
    EXPECT_EQ(1, serverLogins()) << "only the remote login reached the listening server";

    // Each login reports its own server's document root.
    char buf[512] = {};
    uint32_t size = 0;
    ASSERT_EQ(sOKAY, tx_getDocroot(rem, buf, sizeof buf, &size));
    EXPECT_STREQ(root(), buf);
    ASSERT_EQ(sOKAY, tx_getDocroot(emb, buf, sizeof buf, &size));
    EXPECT_NE(std::string(root()), buf);

    // Databases of both kinds, written and read back alike.
    TX_DB edb = 0;
    std::thread([&] {
        ASSERT_EQ(sOKAY, tx_dbOpen(emb, "side_e", kCreate, "", KIV_ENC_NONE, 0, nullptr, &edb));
        writeSample(emb, edb);
    }).join();
    const TX_DB rdb = openDb(rem, "side_r");
    writeSample(rem, rdb);
    EXPECT_EQ(readSample(emb, edb), readSample(rem, rdb));

    // The embedded side keeps no list of databases and is not asked; the
    // remote server answers the same.
    uint16_t n = 5;
    const char **names = nullptr;
    EXPECT_EQ(eNOTIMPLEMENTED, txh_dbNames(emb, &n, &names));
    EXPECT_EQ(eNOTIMPLEMENTED, tx_dbNames(rem, &n, &names));
    EXPECT_EQ(5u, n);
    EXPECT_EQ(nullptr, names);

    // verify marks an embedded login; a remote one proved itself at login.
    const auto *e = static_cast<const USER_REC *>(tfs_handleRecord(emb));
    EXPECT_EQ(0, e->same_machine);
    ASSERT_EQ(sOKAY, tx_verify(emb));
    EXPECT_EQ(1, e->same_machine);
    const int32_t before = info(rem)->same_machine;
    ASSERT_EQ(sOKAY, tx_verify(rem));
    EXPECT_EQ(before, info(rem)->same_machine);
    EXPECT_EQ(sOKAY, tx_discon(rem, nullptr));
    EXPECT_EQ(sOKAY, tx_tfsEncryptionInitialize(rem, nullptr));

    // Ping and shutdown with a target go to it; without one they stay here.
    EXPECT_EQ(sOKAY, tx_tfsPing(h, target()));
    EXPECT_EQ(sOKAY, tx_tfsPing(h, nullptr));

    std::thread([&] { ASSERT_EQ(sOKAY, tx_dbClose(emb, edb, KIV_ENC_NONE, 0, nullptr)); }).join();
    ASSERT_EQ(sOKAY, tx_dbClose(rem, rdb, KIV_ENC_NONE, 0, nullptr));
    ASSERT_EQ(sOKAY, tx_logout(rem));
    ASSERT_EQ(sOKAY, tx_logout(emb));
    EXPECT_EQ(0, serverLogins());
    EXPECT_EQ(sOKAY, kiv_tfsFree(h));
}

} // namespace

namespace {

// The same client over the shared-memory transport: the server listens on
// a named segment in a temporary directory of the test's own.
class RemoteOverShm : public RemoteServer {
  protected:
    void configure() override {
        tmpDir_.emplace(shmDir_.path());
        config_.transportBitmap = TX_SHM_INT;
        target_.info[0] = kivtest::shmAddress(portText_.c_str());
    }
    // The server first, then the directory it listened in.
    void TearDown() override {
        RemoteServer::TearDown();
        tmpDir_.reset();
    }
    kivtest::TempDir shmDir_;
    std::optional<kivtest::ShmTmpDirScope> tmpDir_;
};

TEST_F(RemoteOverShm, ALoginWritesAndReadsOverSharedMemory) {
    KIV_UUID_T uuid{};
    const TX_USER u = remoteLogin("shm-user", &uuid);
    ASSERT_NE(0u, u);
    EXPECT_EQ(0, std::memcmp(&uuid, &server_->uuid, sizeof uuid));
    EXPECT_EQ(1, info(u)->same_machine);
    const TX_DB db = openDb(u, "over_shm");
    writeSample(u, db);
    const std::string seen = readSample(u, db);
    EXPECT_NE(std::string::npos, seen.find("1:4:first")) << seen.substr(0, 300);
    EXPECT_NE(std::string::npos, seen.find(std::string(70000, 'x')));
    ASSERT_EQ(sOKAY, tx_dbClose(u, db, KIV_ENC_NONE, 0, nullptr));
    ASSERT_EQ(sOKAY, tx_logout(u));
    EXPECT_EQ(0, serverLogins());
}

} // namespace
