// Starting and stopping an embedded file server: the document root and its
// lock file, the error cases of the root, the slot table, the transport
// parameters from the option "name", the log and standard-output files,
// version, ping and shutdown, and start-up failing at every allocation.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/options/docroot_lock.h"
#include "fault_loop.h"
#include "server_fixture.h"
#include "tx/dispatch/tx_dispatch.h"

namespace {

using kivtest::TfsServer;

std::string realPath(const std::string &p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) != nullptr ? buf : "";
}

TEST_F(TfsServer, StartTakesTheRootAndFillsTheHandle) {
    ASSERT_EQ(sOKAY, start());
    EXPECT_TRUE(validateTFS(server_));
    EXPECT_EQ(KIV_TFS_MAGIC, server_->db_tfs.magic);
    EXPECT_EQ(TFS_TYPE_EMBED, server_->db_tfs.type);
    EXPECT_EQ(0, std::memcmp(&server_->db_tfs.fcns, &txt_embeddedFcns, sizeof(TFS_FCNS)));
    const auto *slots = reinterpret_cast<const void *const *>(&server_->db_tfs.fcns);
    for (int i = 0; i < TFS_FCNS_COUNT; ++i) EXPECT_NE(nullptr, slots[i]) << "slot " << i;
    EXPECT_EQ(realPath(tmp_.path()), server_->params.docroot);
    EXPECT_EQ(0, ::access(tmp_.file("quarn.lock").c_str(), F_OK));
    EXPECT_NE(PSP_SEM_INVALID, server_->global_sem);
    EXPECT_EQ(TFS_LISTENER_STOPPED, server_->listenerStatus);
    EXPECT_EQ(server_->db_tfs.logCtx, server_->params.pl_ctx);
    EXPECT_EQ(handle(), server_->params.hTFS);
    EXPECT_EQ(0u, server_->idcount);
    const KIV_UUID_T zero{};
    EXPECT_NE(0, std::memcmp(&zero, &server_->uuid, sizeof zero));

    // A second server on the same root in this process is refused, under
    // another spelling too; once the first has ended the root is free.
    DB_TFST *second = nullptr;
    EXPECT_EQ(eTFS_DOCROOTUSED, tfst_init(&config_, KIV_FALSE, &second));
    std::string other = tmp_.path() + "/.";
    config_.docroot = other.data();
    EXPECT_EQ(eTFS_DOCROOTUSED, tfst_init(&config_, KIV_FALSE, &second));
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(sOKAY, tfst_term(server_));
    server_ = nullptr;
    ASSERT_EQ(sOKAY, start());
}

TEST_F(TfsServer, RootErrors) {
    const std::string file = tmp_.file("plain");
    std::ofstream(file) << "x";
    const std::string missing = tmp_.file("missing");
    // The process-wide table of roots is made by the first lock.
    ASSERT_EQ(sOKAY, b_lockDocroot(root(), KIV_DOCROOT_LOCK_FILE, KIV_FALSE));
    b_unlockDocroot(root());
    struct Case {
        std::string root;
        KIV_RETCODE want;
    } cases[] = {{missing, eTFS_DOCROOTNOTFOUND}, {file, eTFS_DOCROOTINVALID}};
    for (Case &c : cases) {
        const int fds = kivtest::faultloop::openDescriptors();
        const int64_t tags = psp_liveTagCount();
        config_.docroot = c.root.data();
        DB_TFST *s = nullptr;
        EXPECT_EQ(c.want, tfst_init(&config_, KIV_FALSE, &s)) << c.root;
        EXPECT_EQ(nullptr, s);
        EXPECT_EQ(fds, kivtest::faultloop::openDescriptors()) << c.root;
        EXPECT_EQ(tags, psp_liveTagCount()) << c.root;
    }
    EXPECT_EQ(eINVNULLARG, tfst_init(&config_, KIV_FALSE, nullptr));
}

TEST_F(TfsServer, RootFromEnvironmentThenCurrentDirectory) {
    config_.docroot = nullptr;
    const char *old = std::getenv("KIV_DOCROOT");
    const std::string saved = old != nullptr ? old : "";
    ASSERT_EQ(0, ::setenv("KIV_DOCROOT", tmp_.path().c_str(), 1));
    // No configuration at all takes the defaults too.
    const KIV_RETCODE rc = tfst_init(nullptr, KIV_FALSE, &server_);
    if (old != nullptr)
        ::setenv("KIV_DOCROOT", saved.c_str(), 1);
    else
        ::unsetenv("KIV_DOCROOT");
    ASSERT_EQ(sOKAY, rc);
    EXPECT_EQ(realPath(tmp_.path()), server_->params.docroot);
    EXPECT_EQ(sOKAY, tfst_term(server_));
    server_ = nullptr;

    // Neither option nor variable: the current directory.
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
    const std::string sub = tmp_.file("cwd");
    ASSERT_EQ(0, ::mkdir(sub.c_str(), 0700));
    ASSERT_EQ(0, ::chdir(sub.c_str()));
    ::unsetenv("KIV_DOCROOT");
    const KIV_RETCODE rc2 = start();
    ASSERT_EQ(0, ::chdir(cwd));
    if (old != nullptr) ::setenv("KIV_DOCROOT", saved.c_str(), 1);
    ASSERT_EQ(sOKAY, rc2);
    EXPECT_EQ(realPath(sub), server_->params.docroot);
    EXPECT_EQ(0, ::access((sub + "/quarn.lock").c_str(), F_OK));
}

TEST_F(TfsServer, NoFcnsLeavesTheTableEmpty) {
    ASSERT_EQ(sOKAY, start(KIV_TRUE));
    const TFS_FCNS empty{};
    EXPECT_EQ(0, std::memcmp(&empty, &server_->db_tfs.fcns, sizeof empty));
    // The embedded operations work without the table: the hybrid switch
    // calls them directly.
    TX_USER u = login("direct");
    EXPECT_EQ("direct", idOf(u));
    EXPECT_EQ(eTFS_NOTINITIALIZED, tx_logout(u));
    EXPECT_EQ(sOKAY, txt_logout(u));
}

TEST_F(TfsServer, TransportFromName) {
    struct Case {
        const char *name;
        uint32_t bits;
        uint16_t port;
    } cases[] = {{"abc", TX_SHM_INT, 0}, {"21553", TX_TCP_INT | TX_SHM_INT, 21553}, {"0", TX_SHM_INT, 0}};
    for (const Case &c : cases) {
        std::string name = c.name;
        config_.name = name.data();
        ASSERT_EQ(sOKAY, start()) << c.name;
        EXPECT_EQ(c.bits, static_cast<uint32_t>(server_->params.trparams.transportBitmap)) << c.name;
        EXPECT_EQ(c.port, server_->params.trparams.port) << c.name;
        EXPECT_STREQ(c.name, server_->params.trparams.name);
        EXPECT_NE(name.c_str(), server_->params.trparams.name); // a copy of its own
        EXPECT_EQ(sOKAY, tfst_term(server_));
        server_ = nullptr;
    }
    config_.name = nullptr;
    config_.tos = 16;
    config_.ka_on = 1;
    ASSERT_EQ(sOKAY, start());
    EXPECT_EQ(TX_TCP_INT | TX_SHM_INT, static_cast<uint32_t>(server_->params.trparams.transportBitmap));
    EXPECT_EQ(nullptr, server_->params.trparams.name);
    EXPECT_EQ(16, server_->params.trparams.tos);
    EXPECT_EQ(1, server_->params.trparams.ka_on);
}

TEST_F(TfsServer, LogAndStandardOutputFiles) {
    // Verbose with an empty standard-output name: none is opened.
    std::string empty;
    config_.verbose = KIV_TRUE;
    config_.stdout_file = empty.data();
    ASSERT_EQ(sOKAY, start());
    EXPECT_EQ(0, server_->stdout_opened);
    EXPECT_EQ(0, server_->log_opened);
    EXPECT_EQ(1, server_->params.verbose);
    EXPECT_EQ(sOKAY, tfst_term(server_));
    server_ = nullptr;

    std::string log = tmp_.file("server.log");
    std::string out = tmp_.file("server.out");
    config_.logfile = log.data();
    config_.stdout_file = out.data();
    ASSERT_EQ(sOKAY, start());
    EXPECT_EQ(1, server_->stdout_opened);
    EXPECT_EQ(1, server_->log_opened);
    psp_logEx(server_->db_tfs.logCtx, "hello %d\n", 7);
    EXPECT_EQ(sOKAY, tfst_term(server_));
    server_ = nullptr;
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, text.find("hello 7")) << text;

    // A standard-output file that cannot be opened fails the start and
    // leaves the root free.
    std::string bad = tmp_.file("no/such/dir/out");
    config_.stdout_file = bad.data();
    const int64_t tags = psp_liveTagCount();
    EXPECT_EQ(eFILEOPEN, start());
    EXPECT_EQ(nullptr, server_);
    EXPECT_EQ(tags, psp_liveTagCount());
    EXPECT_EQ(sOKAY, b_lockDocroot(root(), KIV_DOCROOT_LOCK_FILE, KIV_FALSE));
    b_unlockDocroot(root());
}

TEST_F(TfsServer, VersionPingShutdown) {
    ASSERT_EQ(sOKAY, start());
    uint16_t major = 0xFFFF, minor = 0xFFFF, wantMajor = 0, wantMinor = 0;
    TFS_TYPE type = TFS_TYPE_DEFAULT;
    psp_version(&wantMajor, &wantMinor, nullptr);
    EXPECT_EQ(sOKAY, tx_tfsGetVersion(handle(), &major, &minor, &type));
    EXPECT_EQ(wantMajor, major);
    EXPECT_EQ(wantMinor, minor);
    EXPECT_EQ(TFS_TYPE_EMBED, type);
    EXPECT_EQ(sOKAY, tfst_getVersion(nullptr, nullptr, nullptr));
    EXPECT_EQ(sOKAY, tx_tfsPing(handle(), nullptr));
    EXPECT_EQ(sOKAY, tx_tfsShutdown(handle(), nullptr));
    EXPECT_EQ(sOKAY, tfst_ping(nullptr));
    EXPECT_EQ(sOKAY, tfst_shutdown(nullptr));
    EXPECT_TRUE(validateTFS(server_));
    EXPECT_FALSE(validateTFS(nullptr));
    DB_TFST fake{};
    EXPECT_FALSE(validateTFS(&fake));
}

TEST_F(TfsServer, FreeThroughTheTable) {
    ASSERT_EQ(sOKAY, start());
    ASSERT_EQ(sOKAY, psp_init()); // the reference the free slot drops
    TX_USER u = login("left");
    ASSERT_EQ(sOKAY, tx_tfsFree(handle()));
    server_ = nullptr;
    EXPECT_EQ(eTFS_INVUSERID, txt_logout(u)); // shut-down ended the login
    EXPECT_EQ(sOKAY, b_lockDocroot(root(), KIV_DOCROOT_LOCK_FILE, KIV_FALSE));
    b_unlockDocroot(root());
}

// Start-up failing at each allocation in turn: a code comes back, nothing
// is left held (memory, tags, descriptors, the root's lock), and the next
// attempt starts.
TEST_F(TfsServer, StartFailsCleanlyAtEveryAllocation) {
    // Process-wide objects made once (the root table, the handle registry)
    // are made before counting.
    ASSERT_EQ(sOKAY, start());
    (void)login("warm");
    ASSERT_EQ(sOKAY, tfst_term(server_));
    server_ = nullptr;
    std::string log = tmp_.file("f.log");
    config_.logfile = log.data();
    const kivtest::FaultSubject none{};
    for (uint64_t n = 1;; ++n) {
        const auto before = kivtest::faultloop::measure(none);
        kiv::fault::failAllocAt(n);
        DB_TFST *s = nullptr;
        const KIV_RETCODE rc = tfst_init(&config_, KIV_FALSE, &s);
        const bool fired = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (rc == sOKAY) {
            ASSERT_EQ(sOKAY, tfst_term(s));
            if (!fired) break;
            continue; // a failure start-up absorbs (the log file)
        }
        ASSERT_TRUE(fired) << n;
        // The log context reports a standard stream it could not set up as
        // eFILEOPEN, the root lock a lock file it could not open as a
        // missing root.
        EXPECT_TRUE(rc == eNOMEMORY || rc == eTFS_GENERROR || rc == eFILEOPEN || rc == eTFS_DOCROOTNOTFOUND)
            << n << ": " << rc;
        EXPECT_EQ(nullptr, s);
        EXPECT_EQ(before, kivtest::faultloop::measure(none)) << "allocation " << n;
        ASSERT_EQ(sOKAY, b_lockDocroot(root(), KIV_DOCROOT_LOCK_FILE, KIV_FALSE)) << n;
        b_unlockDocroot(root());
        ASSERT_LT(n, 500u);
    }
}

} // namespace
