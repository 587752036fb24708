// shm_test.cpp - the shared-memory transport: the listen segment's file and
// message, messages larger than a half passing in pieces, closing (which
// removes the files), disabling a listener, the server's check of the
// segment name a client sends, and (with a helper process) a megabyte each
// way, single writes of 1 and 16 MiB, two clients at once, and peers killed
// with SIGKILL while reading, while a send waits for room, while holding the
// login claim and while holding a direction's mutex.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "transport/conn/conn_internal.h"
#include "psp/system/fault_inject.h"
#include "psp/psp_lock.h"
#include "shm_fixture.h"

namespace {
namespace shm_test {

using namespace kivtest;
using kiv::shm::SMEM;

const TX_FCNS &shmT() { return *tl_getShmFunctions(); }
TX_CONNECTION objOf(TX_CONN c) { return c->connection; }

// Writes all of data through the transport while the other side reads.
KIV_RETCODE writeAll(TX_CONN c, const std::string &data) {
    return shmT().write_fcn(objOf(c), data.data(), static_cast<uint32_t>(data.size()));
}

// Reads exactly n bytes (each read blocking up to its slices).
std::string readExactly(TX_CONN c, size_t n, KIV_RETCODE *rc) {
    std::string out(n, '\0');
    size_t got = 0;
    *rc = sOKAY;
    while (got < n) {
        uint32_t len = 0;
        *rc = shmT().read_fcn(objOf(c), out.data() + got, static_cast<uint32_t>(n - got), &len, 5000);
        if (*rc != sOKAY) break;
        got += len;
    }
    out.resize(got);
    return out;
}

std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &ch : s) ch = static_cast<char>(gen());
    return s;
}

// A client connected in this process to `l`, and the server's end.
struct LocalPair {
    TX_CONN client = nullptr;
    TX_CONN server = nullptr;
    LocalPair(const ShmListener &l, const char *name) {
        std::thread t([&] { server = l.accept(); });
        EXPECT_EQ(shmConnect(name, &client), sOKAY);
        t.join();
    }
    ~LocalPair() {
        tl_discon(client);
        tl_discon(server);
    }
};

class Shm : public ShmDirTest {};

TEST_F(Shm, ListenerMakesNamedFileAndSaysItsName) {
    {
        ShmListener l("21553");
        ASSERT_EQ(l.rc, sOKAY);
        EXPECT_STREQ(tl_listenMessage(l.list), "Shared memory: Name = 21553");
        EXPECT_EQ(files(), std::set<std::string>{"KIV_21553"});
        // A second listener on the name finds the first answering.
        const TX_CONN_INFO a = shmAddress("21553");
        TX_LIST second = nullptr;
        TX_CONN probe = nullptr;
        std::thread t([&] { probe = l.accept(); });
        EXPECT_EQ(tl_listen(&a, &second), sDUPLICATE);
        t.join();
        tl_discon(probe);
    }
    EXPECT_TRUE(files().empty());
    // Names that would leave the directory are refused.
    const TX_CONN_INFO bad = shmAddress("../x");
    TX_LIST l = nullptr;
    EXPECT_EQ(tl_listen(&bad, &l), eTX_CONNECT);
}

// 50,000 bytes pass a half of 18,432 bytes in pieces; data sent before a
// close is still read, then the closed peer gives -18002 to a reader and
// -18003 to a writer; no file remains once both sides closed.
TEST_F(Shm, LargeMessagesPassInPiecesAndClosingRemovesFiles) {
    ShmListener l("pieces");
    ASSERT_EQ(l.rc, sOKAY);
    {
        LocalPair p(l, "pieces");
        ASSERT_NE(p.client, nullptr);
        ASSERT_NE(p.server, nullptr);
        // The accepting side knows its peer shares this machine.
        EXPECT_EQ(tl_connPeer(p.server), TX_PEER_SHM);
        EXPECT_EQ(tl_connPeer(p.client), TX_PEER_UNKNOWN);
        EXPECT_EQ(files().size(), 2u); // the listen and the connection segment
        const std::string big = randomBytes(50000, 1);
        KIV_RETCODE wrc = eTX_GENERROR;
        std::thread w([&] { wrc = writeAll(p.client, big); });
        KIV_RETCODE rrc;
        EXPECT_EQ(readExactly(p.server, big.size(), &rrc), big);
        w.join();
        EXPECT_EQ(wrc, sOKAY);
        EXPECT_EQ(rrc, sOKAY);

        ASSERT_EQ(writeAll(p.server, "last"), sOKAY);
        tl_abort(p.server);
        EXPECT_EQ(readExactly(p.client, 4, &rrc), "last");
        uint32_t len = 0;
        char b[8];
        EXPECT_EQ(shmT().read_fcn(objOf(p.client), b, sizeof b, &len, 0), eTX_NETREAD);
        EXPECT_EQ(shmT().write_fcn(objOf(p.client), "x", 1), eTX_NETWRITE);
        // A closed object refuses its own use.
        EXPECT_EQ(shmT().read_fcn(objOf(p.server), b, sizeof b, &len, 0), eTX_NETREAD);
        EXPECT_EQ(shmT().write_fcn(objOf(p.server), "x", 1), eTX_NETWRITE);
    }
    EXPECT_EQ(files(), std::set<std::string>{"KIV_pieces"});
    l.stop();
    EXPECT_TRUE(files().empty());
}

TEST_F(Shm, ReadTimesOutAndNullArgumentsAreRefused) {
    ShmListener l("quiet");
    ASSERT_EQ(l.rc, sOKAY);
    LocalPair p(l, "quiet");
    char b[4];
    uint32_t len = 0;
    EXPECT_EQ(shmT().read_fcn(objOf(p.client), b, sizeof b, &len, 20), sTIMEOUT);
    EXPECT_EQ(shmT().read_fcn(objOf(p.client), nullptr, sizeof b, &len, 20), eINVNULLARG);
    EXPECT_EQ(shmT().write_fcn(nullptr, b, 1), eINVNULLARG);
    EXPECT_EQ(shmT().gethostname_fcn(nullptr, 8), eINVNULLARG);
    char host[4];
    EXPECT_EQ(shmT().gethostname_fcn(host, sizeof host), sOKAY);
    EXPECT_STREQ(host, "loc");
}

TEST_F(Shm, DisabledListenerRefusesUntilEnabled) {
    ShmListener l("toggle");
    ASSERT_EQ(l.rc, sOKAY);
    tl_disable(l.list);
    TX_CONN c = nullptr;
    EXPECT_EQ(shmConnect("toggle", &c), eTX_CONNECT);
    EXPECT_EQ(c, nullptr);
    ASSERT_EQ(tl_enable(l.list), sOKAY);
    LocalPair p(l, "toggle");
    EXPECT_NE(p.client, nullptr);
    EXPECT_NE(p.server, nullptr);
    EXPECT_EQ(shmConnect("nobody", &c), eTX_CONNECT); // no listen segment at all
}

// The login wait lasts `ms` while the object lives.
struct LoginWait {
    uint32_t old;
    explicit LoginWait(uint32_t ms) : old(kiv::shm::setLoginWaitMs(ms)) {}
    ~LoginWait() { (void)kiv::shm::setLoginWaitMs(old); }
};

// A connect in a thread of its own; stop() ends the listener if the connect
// has not given up within ten seconds (it would wait for ever otherwise).
struct PendingConnect {
    std::atomic<bool> done{false};
    KIV_RETCODE rc = sNOTFOUND;
    TX_CONN c = nullptr;
    std::thread t;
    explicit PendingConnect(const char *name)
        : t([this, name] {
              rc = shmConnect(name, &c);
              done.store(true);
          }) {}
    // Whether the connect gave up by itself.
    bool finish(ShmListener *l) {
        for (int i = 0; i < 1000 && !done.load(); ++i) psp_sleep(10);
        const bool gaveUp = done.load();
        if (!gaveUp) l->stop(); // a closed server ends the wait
        t.join();
        if (c != nullptr) tl_discon(c);
        return gaveUp;
    }
};

// A server that lives but does not accept, and a live client that keeps the
// login claim, hold a connecting client only for the login wait; a login
// given up is taken back, so the next client gets its own answer.
TEST_F(Shm, LoginGivesUpAfterItsWaitAndTakesItsRecordBack) {
    LoginWait wait(200);
    ShmListener l("quiet");
    ASSERT_EQ(l.rc, sOKAY);
    {
        PendingConnect p("quiet");
        ASSERT_TRUE(p.finish(&l)) << "the login waited for an answer without end";
        EXPECT_EQ(p.rc, eTX_CONNECT);
    }
    SMEM s = nullptr;
    ASSERT_EQ(kiv::shm::smemOpen(tmp_.file("KIV_quiet").c_str(), kiv::shm::kListenDataSize, true, &s), sOKAY);
    {
        // A claim held by a process that lives (this one).
        s->mem->in_use.store(1);
        s->mem->in_use_pid.store(static_cast<uint32_t>(::getpid()));
        PendingConnect p("quiet");
        const bool gaveUp = p.finish(&l);
        s->mem->in_use.store(0);
        ASSERT_TRUE(gaveUp) << "the login waited for the claim without end";
        EXPECT_EQ(p.rc, eTX_CONNECT);
    }
    kiv::shm::smemClose(s);
    // Now with a server that accepts: the client is answered for its own
    // segment, not for one of the logins given up before.
    LocalPair pair(l, "quiet");
    ASSERT_NE(pair.client, nullptr);
    ASSERT_NE(pair.server, nullptr);
    ASSERT_EQ(tl_putParamInt32(pair.client, 7), sOKAY);
    ASSERT_EQ(tl_send(pair.client), sOKAY);
    int32_t got = 0;
    EXPECT_EQ(tl_getParamInt32(pair.server, &got), sOKAY);
    EXPECT_EQ(got, 7);
}

TEST(ShmLoginName, OnlySegmentNamesInTheTemporaryDirectory) {
    const char *tmp = "/t/dir";
    const struct {
        const char *name;
        bool ok;
    } cases[] = {
        {"/t/dir/123_0", true},
        {"/t/dir/4294967295_4294967295", true},
        {"/t/dir/4294967296_1", false},
        {"/t/dir/12_", false},
        {"/t/dir/_1", false},
        {"/t/dir/1_2_3", false},
        {"/t/dir/x_1", false},
        {"/t/dir/../1_2", false},
        {"/t/dir/sub/1_2", false},
        {"/t/dirx/1_2", false},
        {"/t/1_2", false},
        {"/etc/passwd", false},
        {"/t/dir/", false},
        {"", false},
    };
    for (const auto &c : cases) {
        char rec[512] = {};
        std::strcpy(rec, c.name);
        EXPECT_EQ(kiv::shm::loginNameAcceptable(tmp, rec, sizeof rec), c.ok) << c.name;
    }
    // No terminator within the record.
    char full[512];
    std::memset(full, '1', sizeof full);
    std::memcpy(full, "/t/dir/1_", 9);
    EXPECT_FALSE(kiv::shm::loginNameAcceptable(tmp, full, sizeof full));
}

// A client of its own making asks the server for a segment by name, through
// the listen segment; the server's answer.
int32_t askForSegment(const std::string &listenFile, const std::string &name) {
    SMEM s = nullptr;
    EXPECT_EQ(kiv::shm::smemOpen(listenFile.c_str(), kiv::shm::kListenDataSize, true, &s), sOKAY);
    if (s == nullptr) return -1;
    uint32_t expected = 0;
    EXPECT_TRUE(s->mem->in_use.compare_exchange_strong(expected, 1));
    kiv::shm::LOGIN_SEND login{};
    std::strncpy(login.name, name.c_str(), sizeof login.name - 1);
    EXPECT_EQ(kiv::shm::smemSend(s, &login, sizeof login), sOKAY);
    kiv::shm::LOGIN_RESPONSE resp{-1};
    uint32_t len = sizeof resp;
    EXPECT_EQ(kiv::shm::smemWait(s, &resp, &len, 10000, true), sOKAY);
    s->mem->in_use.store(0);
    kiv::shm::smemClose(s);
    return resp.connected;
}

// The server makes a segment only under a name of the right form in its own
// directory, never through a link, and never truncates what is there.
TEST_F(Shm, ServerRefusesForeignNamesAndLinks) {
    ShmListener l("guard");
    ASSERT_EQ(l.rc, sOKAY);
    const std::string victim = tmp_.file("victim");
    std::ofstream(victim) << "keep me";
    ASSERT_EQ(::symlink(victim.c_str(), tmp_.file("77_1").c_str()), 0);
    std::ofstream(tmp_.file("77_2")) << "stale file of this user";

    std::vector<TX_CONN> accepted;
    std::atomic<bool> done{false};
    std::thread server([&] {
        while (!done.load()) {
            TX_CONN c = nullptr;
            if (tl_accept(l.list, &c) == sOKAY) accepted.push_back(c);
        }
    });
    const std::string listenFile = tmp_.file("KIV_guard");
    EXPECT_EQ(askForSegment(listenFile, victim), 0);
    EXPECT_EQ(askForSegment(listenFile, tmp_.file("77_1")), 0);
    EXPECT_EQ(askForSegment(listenFile, "/tmp/77_3"), 0);
    EXPECT_EQ(askForSegment(listenFile, tmp_.file("77_2")), 1);
    done.store(true);
    server.join();

    std::string kept;
    std::getline(std::ifstream(victim), kept);
    EXPECT_EQ(kept, "keep me");
    struct stat st {};
    ASSERT_EQ(::lstat(tmp_.file("77_1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(tmp_.file("77_2").c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), sizeof(kiv::shm::SMEM_DATA_CTX) + kiv::shm::kConnDataSize);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ASSERT_EQ(accepted.size(), 1u);
    for (TX_CONN c : accepted) tl_discon(c);
}

// A refused client ends no accept loop: for the listener the try brought
// no client (sTIMEOUT), and the next client is accepted as usual.
TEST_F(Shm, RefusedClientLeavesTheListenerAccepting) {
    LoginWait wait(2000);
    ShmListener l("refuse");
    ASSERT_EQ(l.rc, sOKAY);
    TX_CONN c = nullptr;
    KIV_RETCODE rc = sOKAY;
    // As a server's accept loop: it tries again after sTIMEOUT and ends on
    // any failure.
    std::thread server([&] {
        for (int i = 0; i < 1000 && (rc = tl_accept(l.list, &c)) == sTIMEOUT; ++i) {
        }
    });
    EXPECT_EQ(askForSegment(tmp_.file("KIV_refuse"), "/etc/passwd"), 0);
    EXPECT_EQ(askForSegment(tmp_.file("KIV_refuse"), tmp_.file("1_x")), 0);
    TX_CONN client = nullptr;
    EXPECT_EQ(shmConnect("refuse", &client), sOKAY);
    server.join();
    EXPECT_EQ(rc, sOKAY);
    EXPECT_NE(c, nullptr);
    tl_discon(client);
    tl_discon(c);
}

// The conditions of a new segment take their clock from the platform's
// choice. glibc keeps a condition's clock in bit 1 of __wrefs (the layout is
// glibc's on x86-64 Linux, as the segment header's static assertions say).
TEST_F(Shm, SegmentConditionsFollowTheMonotonicClockChoice) {
    const int32_t old = gUseMonotonicClock.load();
    for (const int32_t choice : {0, 1}) {
        gUseMonotonicClock.store(choice);
        const std::string name = tmp_.file("clock" + std::to_string(choice));
        SMEM s = nullptr;
        ASSERT_EQ(kiv::shm::smemCreate(name.c_str(), 64, &s), sOKAY);
        for (const kiv::shm::SMEM_COND &c : s->mem->cond)
            EXPECT_EQ((c.cond.__data.__wrefs & 2u) != 0, choice > 0) << choice;
        // A timed wait on that clock still ends.
        char b;
        uint32_t len = 1;
        EXPECT_EQ(kiv::shm::smemWait(s, &b, &len, 5), sTIMEOUT);
        kiv::shm::smemClose(s);
    }
    gUseMonotonicClock.store(old);
    EXPECT_TRUE(files().empty());
}

uint64_t globalBytes() { return tagInfo(PSP_TAG_GLOBAL).used.current; }

// Every allocation of listening failed in turn: eNOMEMORY, no listen segment
// left behind and nothing kept in the global tag but, at most, one closed
// transport record waiting for reuse (records are recycled, not freed).
TEST_F(Shm, ListenAllocationFailuresLeaveNothing) {
    const TX_CONN_INFO a = shmAddress("alloc");
    for (uint64_t n = 1;; ++n) {
        ASSERT_LT(n, 100u);
        const uint64_t before = globalBytes();
        TX_LIST l = nullptr;
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = tl_listen(&a, &l);
        const bool failed = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!failed) {
            ASSERT_EQ(rc, sOKAY);
            tl_stoplisten(l);
            tl_freelisten(l);
            PSP_FREE_MEM(l, PSP_TAG_GLOBAL);
            break;
        }
        if (rc == sOKAY) { // the failure was absorbed
            tl_stoplisten(l);
            tl_freelisten(l);
            PSP_FREE_MEM(l, PSP_TAG_GLOBAL);
            continue;
        }
        EXPECT_EQ(rc, eNOMEMORY) << "allocation " << n;
        EXPECT_LE(globalBytes(), before + sizeof(kiv::shm::SHM_CONNECTION)) << "allocation " << n;
        EXPECT_TRUE(files().empty()) << "allocation " << n;
    }
    EXPECT_TRUE(files().empty());
}

// Every allocation of connecting failed in turn: a code comes back, the
// server's end of a half-made connection is closed by the server, and no
// connection segment remains.
TEST_F(Shm, ConnectAllocationFailuresLeaveNoSegment) {
    ShmListener l("allocc");
    ASSERT_EQ(l.rc, sOKAY);
    std::atomic<bool> done{false};
    std::vector<TX_CONN> accepted;
    std::thread server([&] {
        while (!done.load()) {
            TX_CONN c = nullptr;
            if (tl_accept(l.list, &c) == sOKAY) accepted.push_back(c);
        }
    });
    for (uint64_t n = 1;; ++n) {
        ASSERT_LT(n, 100u);
        TX_CONN c = nullptr;
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = shmConnect("allocc", &c);
        const bool failed = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (rc == sOKAY) {
            tl_discon(c);
            if (!failed) break;
            continue;
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(rc, eNOMEMORY) << "allocation " << n;
        EXPECT_EQ(c, nullptr);
    }
    done.store(true);
    server.join();
    for (TX_CONN c : accepted) tl_discon(c);
    EXPECT_EQ(files(), std::set<std::string>{"KIV_allocc"});
}

// ---- two processes ----------------------------------------------------------

class ShmMultiprocess : public ShmDirTest {};

TEST_F(ShmMultiprocess, MegabyteEachWayInRandomChunks) {
    PeerProcess peer(KIV_SHM_PEER, {"server", "21553"});
    ASSERT_EQ(peer.readLine(), "LISTEN Shared memory: Name = 21553");
    EXPECT_TRUE(files().count("KIV_21553"));
    TX_CONN c = nullptr;
    ASSERT_EQ(shmConnect("21553", &c), sOKAY);
    std::mt19937 gen(7);
    const std::string data = randomBytes(1 << 20, 3);
    size_t off = 0;
    int chunks = 0;
    while (off < data.size()) {
        // Up to two halves: the echo of the first piece fits our half while
        // we still write the second.
        size_t n = 1 + gen() % 36000;
        if (n > data.size() - off) n = data.size() - off;
        const std::string chunk = data.substr(off, n);
        ASSERT_EQ(writeAll(c, chunk), sOKAY);
        KIV_RETCODE rc;
        ASSERT_EQ(readExactly(c, n, &rc), chunk) << "at " << off;
        off += n;
        ++chunks;
    }
    EXPECT_GT(chunks, 20);
    tl_discon(c);
    // The server's end sees the close and closes too: only its listen
    // segment stays.
    EXPECT_TRUE(filesBecome({"KIV_21553"}));
}

// Bytes from a 64-bit generator, cheap enough for many megabytes at -O0.
std::string patternBytes(size_t n, uint64_t seed) {
    std::string s(n, '\0');
    uint64_t x = seed * 6364136223846793005ull + 1442695040888963407ull;
    for (size_t i = 0; i < n; i += 8) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        std::memcpy(s.data() + i, &x, n - i < 8 ? n - i : 8);
    }
    return s;
}

// The peer's report of the bytes it read (FNV-1a 64 and count).
std::string sumLine(const std::string &data) {
    uint64_t h = 14695981039346656037ull;
    for (char ch : data) h = (h ^ static_cast<uint8_t>(ch)) * 1099511628211ull;
    char line[64];
    (void)std::snprintf(line, sizeof line, "SUM %016llx %zu", static_cast<unsigned long long>(h), data.size());
    return line;
}

// One write many halves long passes in a single call while the other
// process reads, the sender waiting for room again and again; the bytes
// arrive exact, and so do the same bytes sent back in one write.
TEST_F(ShmMultiprocess, LargeSingleWritesArriveExactBothWays) {
    ShmListener l("sink");
    ASSERT_EQ(l.rc, sOKAY);
    for (const uint32_t size : {1u << 20, 16u << 20}) {
        SCOPED_TRACE(size);
        PeerProcess peer(KIV_SHM_PEER, {"sink", "sink"});
        TX_CONN c = l.accept();
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(peer.readLine(), "CONNECTED 0");
        const std::string data = patternBytes(size, size);
        std::string msg(sizeof size, '\0');
        std::memcpy(msg.data(), &size, sizeof size);
        msg += data;
        EXPECT_EQ(writeAll(c, msg), sOKAY);
        EXPECT_EQ(peer.readLine(), sumLine(data));
        KIV_RETCODE rc;
        const std::string back = readExactly(c, size, &rc);
        EXPECT_EQ(rc, sOKAY);
        EXPECT_EQ(back.size(), data.size());
        EXPECT_TRUE(back == data); // not printed: megabytes
        tl_discon(c);
        EXPECT_EQ(peer.wait(), 0);
    }
    EXPECT_TRUE(filesBecome({"KIV_sink"}));
}

TEST_F(ShmMultiprocess, TwoClientsAtOnceLogInOneAfterTheOther) {
    ShmListener l("pair");
    ASSERT_EQ(l.rc, sOKAY);
    PeerProcess a(KIV_SHM_PEER, {"client", "pair"});
    PeerProcess b(KIV_SHM_PEER, {"client", "pair"});
    std::set<uint32_t> pids;
    std::vector<TX_CONN> conns;
    for (int i = 0; i < 2; ++i) {
        TX_CONN c = l.accept();
        ASSERT_NE(c, nullptr);
        conns.push_back(c);
        uint32_t pid = 0;
        EXPECT_EQ(tl_getParamUInt32(c, &pid), sOKAY);
        pids.insert(pid);
    }
    EXPECT_EQ(a.readLine(), "CONNECTED 0");
    EXPECT_EQ(b.readLine(), "CONNECTED 0");
    EXPECT_EQ(pids, (std::set<uint32_t>{static_cast<uint32_t>(a.pid()), static_cast<uint32_t>(b.pid())}));
    for (TX_CONN c : conns) tl_discon(c);
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);
    EXPECT_TRUE(filesBecome({"KIV_pair"}));
}

// ---- peers killed -----------------------------------------------------------

class ShmCrash : public ShmDirTest {};

TEST_F(ShmCrash, ReaderSeesKilledPeerAndClientSeesKilledServer) {
    {
        ShmListener l("victim");
        ASSERT_EQ(l.rc, sOKAY);
        PeerProcess peer(KIV_SHM_PEER, {"client", "victim"});
        TX_CONN c = l.accept();
        ASSERT_NE(c, nullptr);
        uint32_t pid = 0;
        ASSERT_EQ(tl_getParamUInt32(c, &pid), sOKAY);
        peer.kill();
        char b[4];
        uint32_t len = 0;
        EXPECT_EQ(shmT().read_fcn(objOf(c), b, sizeof b, &len, 0), eTX_CONNECT);
        tl_discon(c);
    }
    EXPECT_TRUE(files().empty()); // the survivor removed the dead peer's segment

    PeerProcess server(KIV_SHM_PEER, {"server", "gone"});
    ASSERT_EQ(server.readLine(), "LISTEN Shared memory: Name = gone");
    server.kill();
    TX_CONN c = nullptr;
    EXPECT_EQ(shmConnect("gone", &c), eTX_CONNECT);
}

TEST_F(ShmCrash, ClientKilledHoldingLoginClaimDelaysTheNextOnly) {
    ShmListener l("claim");
    ASSERT_EQ(l.rc, sOKAY);
    PeerProcess peer(KIV_SHM_PEER, {"claim", "claim"});
    ASSERT_EQ(peer.readLine(), "CLAIMED");
    peer.kill();
    LocalPair p(l, "claim");
    EXPECT_NE(p.client, nullptr);
    EXPECT_NE(p.server, nullptr);
}

TEST_F(ShmCrash, PeerKilledInsideDirectionMutexLeavesNoDeadlock) {
    ShmListener l("locked");
    ASSERT_EQ(l.rc, sOKAY);
    PeerProcess peer(KIV_SHM_PEER, {"lock", "locked"});
    TX_CONN c = l.accept();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(peer.readLine(), "LOCKED");
    peer.kill();
    char b[4];
    uint32_t len = 0;
    EXPECT_EQ(shmT().read_fcn(objOf(c), b, sizeof b, &len, 0), eTX_CONNECT);
    EXPECT_EQ(shmT().write_fcn(objOf(c), "x", 1), eTX_CONNECT);
    tl_discon(c);
}

// A reader killed while a send waits for room in the full half: the send
// ends with eTX_CONNECT instead of waiting for ever.
TEST_F(ShmCrash, SenderWaitingForRoomSeesKilledReader) {
    ShmListener l("stall");
    ASSERT_EQ(l.rc, sOKAY);
    PeerProcess peer(KIV_SHM_PEER, {"idle", "stall"});
    TX_CONN c = l.accept();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(peer.readLine(), "CONNECTED 0");
    SMEM s = static_cast<kiv::shm::SHM_CONNECTION *>(objOf(c))->smem;
    const auto used = [&] { return s->sendUsed->load(); };
    std::atomic<bool> done{false};
    KIV_RETCODE sent = sOKAY;
    std::thread t([&] {
        sent = writeAll(c, std::string(3 * s->halfSize, 'k'));
        done.store(true);
    });
    for (int i = 0; i < 1000 && used() != s->halfSize; ++i) psp_sleep(10);
    EXPECT_EQ(used(), s->halfSize);
    psp_sleep(20); // past the sender's spin, into its wait
    peer.kill();
    for (int i = 0; i < 3000 && !done.load(); ++i) psp_sleep(10);
    if (!done.load()) {
        ADD_FAILURE() << "the send still waits";
        s->otherPid->store(kiv::shm::kClosedPid); // ends it
    }
    t.join();
    EXPECT_EQ(sent, eTX_CONNECT);
    tl_discon(c);
}

// ---- a peer that writes nonsense into the shared header ---------------------

using kiv::shm::SMEM_DATA_CTX;

// Data bytes that make a segment end on a page boundary, so that a copy past
// the opener's half leaves the mapping.
constexpr uint32_t kPageData = 2 * 4096 - sizeof(SMEM_DATA_CTX);
constexpr uint32_t kPageHalf = kPageData / 2;

// Both ends of one segment, each mapped on its own in this process: the
// creator and the opener. Either plays the peer, writing into the header
// through its own mapping.
struct SegmentPair {
    SMEM creator = nullptr;
    SMEM opener = nullptr;
    SegmentPair(const std::string &name, uint32_t dataSize) {
        EXPECT_EQ(kiv::shm::smemCreate(name.c_str(), dataSize, &creator), sOKAY);
        EXPECT_EQ(kiv::shm::smemOpen(name.c_str(), dataSize, false, &opener), sOKAY);
    }
    ~SegmentPair() {
        kiv::shm::smemClose(opener);
        kiv::shm::smemClose(creator);
    }
    bool ok() const { return creator != nullptr && opener != nullptr; }
};

// A waiting count past the half, set by the peer on either direction and
// for either side, breaks the side that reads it: sending and receiving fail
// with eTX_CONNECT from then on, nothing is copied and the count is left as
// the peer wrote it; the segment still closes and its file goes.
TEST_F(Shm, PeerCountPastTheHalfBreaksTheSegment) {
    const uint32_t counts[] = {kPageHalf + 1, kPageHalf + 4096, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu};
    for (const uint32_t bad : counts) {
        for (const bool creatorReads : {true, false}) {
            for (const bool onSend : {true, false}) {
                SCOPED_TRACE("count " + std::to_string(bad) + (creatorReads ? " creator" : " opener") +
                             (onSend ? " sending" : " receiving"));
                {
                    SegmentPair p(tmp_.file("bad"), kPageData);
                    ASSERT_TRUE(p.ok());
                    const SMEM self = creatorReads ? p.creator : p.opener;
                    const SMEM peer = creatorReads ? p.opener : p.creator;
                    std::vector<char> buf(16, 'z');
                    uint32_t len = static_cast<uint32_t>(buf.size());
                    if (onSend) {
                        *peer->recvUsed = bad; // the count of our sending half
                        EXPECT_EQ(kiv::shm::smemSend(self, "abcd", 4), eTX_CONNECT);
                        EXPECT_EQ(kiv::shm::smemWait(self, buf.data(), &len, 0), eTX_CONNECT);
                        EXPECT_EQ(peer->recvUsed->load(), bad);
                    } else {
                        *peer->sendUsed = bad; // the count of our receiving half
                        peer->sendCond->value = 1;
                        EXPECT_EQ(kiv::shm::smemWait(self, buf.data(), &len, 0), eTX_CONNECT);
                        EXPECT_EQ(kiv::shm::smemWait(self, buf.data(), &len, 0, true), eTX_CONNECT);
                        EXPECT_EQ(kiv::shm::smemSend(self, "abcd", 4), eTX_CONNECT);
                        EXPECT_EQ(peer->sendUsed->load(), bad);
                    }
                    EXPECT_EQ(len, buf.size());
                    EXPECT_EQ(std::string(buf.data(), buf.size()), std::string(16, 'z'));
                }
                EXPECT_TRUE(files().empty());
            }
        }
    }
}

// A full half (the count at the half's size) is no fault: the reader takes
// it in pieces no larger than its buffer, and a sender facing it waits until
// the reader made room.
TEST_F(Shm, FullHalfIsReadInPiecesAndWaitedFor) {
    SegmentPair p(tmp_.file("full"), kPageData);
    ASSERT_TRUE(p.ok());
    std::memset(p.opener->sendData, 'f', kPageHalf);
    *p.opener->sendUsed = kPageHalf;
    p.opener->sendCond->value = 1;
    std::vector<char> small(10);
    uint32_t len = static_cast<uint32_t>(small.size());
    ASSERT_EQ(kiv::shm::smemWait(p.creator, small.data(), &len, 0), sOKAY);
    EXPECT_EQ(len, small.size());
    std::vector<char> rest(kPageHalf);
    len = kPageHalf;
    ASSERT_EQ(kiv::shm::smemWait(p.creator, rest.data(), &len, 0), sOKAY);
    EXPECT_EQ(len, kPageHalf - small.size());
    EXPECT_EQ(std::string(rest.data(), len), std::string(len, 'f'));
    EXPECT_EQ(kiv::shm::smemWait(p.creator, rest.data(), &len, 0), sTIMEOUT);

    // The creator's sending half full: the next bytes follow the reader.
    std::memset(p.creator->sendData, 'g', kPageHalf);
    *p.creator->sendUsed = kPageHalf;
    p.creator->sendCond->value = 1;
    KIV_RETCODE sent = eTX_GENERROR;
    std::thread t([&] { sent = kiv::shm::smemSend(p.creator, "12345678", 8); });
    std::string got;
    while (got.size() < kPageHalf + 8) {
        std::vector<char> b(kPageHalf + 8);
        len = static_cast<uint32_t>(b.size() - got.size());
        const KIV_RETCODE rc = kiv::shm::smemWait(p.opener, b.data(), &len, 5000);
        if (rc != sOKAY) {
            ADD_FAILURE() << "read " << rc;
            p.creator->otherPid->store(kiv::shm::kClosedPid); // ends the sender's wait
            break;
        }
        EXPECT_LE(len, kPageHalf);
        got.append(b.data(), len);
    }
    t.join();
    EXPECT_EQ(sent, sOKAY);
    EXPECT_EQ(got, std::string(kPageHalf, 'g') + "12345678");
}

// The reader closing while a send waits for room in the full half ends the
// send with eTX_NETWRITE.
TEST_F(Shm, SenderWaitingForRoomSeesTheReaderClose) {
    SegmentPair p(tmp_.file("closing"), kPageData);
    ASSERT_TRUE(p.ok());
    *p.creator->sendUsed = kPageHalf;
    p.creator->sendCond->value = 1;
    KIV_RETCODE sent = sOKAY;
    std::thread t([&] { sent = kiv::shm::smemSend(p.creator, "x", 1); });
    psp_sleep(20); // past the sender's spin, into its wait
    kiv::shm::smemClose(p.opener);
    p.opener = nullptr;
    t.join();
    EXPECT_EQ(sent, eTX_NETWRITE);
    EXPECT_EQ(p.creator->sendUsed->load(), kPageHalf);
}

// Sets a wait of the transport for a test and puts the old one back.
struct ShortWait {
    uint32_t (*set)(uint32_t);
    uint32_t old;
    ShortWait(uint32_t (*setter)(uint32_t), uint32_t ms) : set(setter), old(setter(ms)) {}
    ~ShortWait() { (void)set(old); }
};

// A segment file cut short under the mapping (anyone who may write the file
// can) ends each side's view with eTX_CONNECT at its next touch, sending or
// receiving, instead of a SIGBUS that ends the process; both ends still
// close and the file goes. A side cut while it held a direction's mutex
// leaves that mutex held in the file for the other side, whose take then
// gives up after the robust bound (short here).
TEST_F(Shm, FileCutUnderTheMappingEndsTheViewWithACode) {
    const ShortWait robust(kiv::psp::setRobustLockWaitMs, 300);
    for (const off_t keep : {off_t{0}, off_t{sizeof(SMEM_DATA_CTX)}, off_t{4096}}) {
        for (const bool sending : {true, false}) {
            SCOPED_TRACE(std::to_string(keep) + " bytes kept" + (sending ? ", sending" : ", receiving"));
            {
                SegmentPair p(tmp_.file("cut"), kPageData);
                ASSERT_TRUE(p.ok());
                ASSERT_EQ(kiv::shm::smemSend(p.opener, "hello", 5), sOKAY); // bytes past the first page
                ASSERT_EQ(::truncate(tmp_.file("cut").c_str(), keep), 0);
                const std::string msg(kPageHalf, 'c');
                char b[64];
                uint32_t len = sizeof b;
                if (sending) {
                    EXPECT_EQ(kiv::shm::smemSend(p.creator, msg.data(), static_cast<uint32_t>(msg.size())),
                              eTX_CONNECT);
                } else {
                    EXPECT_EQ(kiv::shm::smemWait(p.creator, b, &len, 10), eTX_CONNECT);
                    EXPECT_EQ(len, sizeof b);
                }
                EXPECT_EQ(kiv::shm::smemWait(p.creator, b, &len, 0), eTX_CONNECT);
                EXPECT_EQ(kiv::shm::smemSend(p.opener, "x", 1), eTX_CONNECT);
            }
            EXPECT_TRUE(files().empty());
        }
    }
}

// Bytes counted in the half are the reader's whatever the peer left in the
// direction's wake value: a count beside a value of 0 is read, in full and
// in pieces, with and without the condition's wait.
TEST_F(Shm, BytesAreReadWhateverTheWakeValue) {
    for (const bool poll : {false, true}) {
        SCOPED_TRACE(poll ? "polling" : "on the condition");
        SegmentPair p(tmp_.file("wake"), kPageData);
        ASSERT_TRUE(p.ok());
        std::memcpy(p.opener->sendData, "abcdef", 6);
        *p.opener->sendUsed = 6;
        p.opener->sendCond->value = 0;
        char b[8] = {};
        uint32_t len = 4;
        ASSERT_EQ(kiv::shm::smemWait(p.creator, b, &len, 100, poll), sOKAY);
        EXPECT_EQ(std::string(b, len), "abcd");
        len = sizeof b;
        ASSERT_EQ(kiv::shm::smemWait(p.creator, b, &len, 100, poll), sOKAY);
        EXPECT_EQ(std::string(b, len), "ef");
        EXPECT_EQ(kiv::shm::smemWait(p.creator, b, &len, 10, poll), sTIMEOUT);
    }
}

// A live peer that keeps the sender from going on (it never takes bytes out
// of the full half, or holds the direction's mutex without letting go) ends
// the send with eTX_CONNECT after a bounded wait, and the segment stays
// broken: the next receive fails at once.
TEST_F(Shm, LivePeerThatStallsTheSenderEndsTheConnection) {
    const ShortWait stall(kiv::shm::setStallWaitMs, 300);
    const ShortWait robust(kiv::psp::setRobustLockWaitMs, 300);
    for (const bool holdsMutex : {false, true}) {
        SCOPED_TRACE(holdsMutex ? "the mutex held" : "the half full");
        SegmentPair p(tmp_.file("stall"), kPageData);
        ASSERT_TRUE(p.ok());
        std::atomic<bool> letGo{false};
        std::thread holder;
        if (holdsMutex) {
            std::atomic<bool> held{false};
            holder = std::thread([&] {
                pthread_mutex_t *m = &p.opener->recvCond->mutex; // the creator's sending direction
                EXPECT_EQ(pthread_mutex_lock(m), 0);
                held.store(true);
                while (!letGo.load()) psp_sleep(5);
                pthread_mutex_unlock(m);
            });
            while (!held.load()) psp_sleep(1);
        } else {
            *p.creator->sendUsed = kPageHalf;
            p.creator->sendCond->value = 1;
        }
        KIV_RETCODE sent = sOKAY;
        std::atomic<bool> done{false};
        std::thread sender([&] {
            sent = kiv::shm::smemSend(p.creator, "x", 1);
            done.store(true);
        });
        for (int i = 0; i < 1000 && !done.load(); ++i) psp_sleep(10);
        if (!done.load()) {
            ADD_FAILURE() << "the send still waits after 10 seconds";
            letGo.store(true);
            p.creator->otherPid->store(kiv::shm::kClosedPid); // ends a wait for room
        }
        sender.join();
        letGo.store(true);
        if (holder.joinable()) holder.join();
        EXPECT_EQ(sent, eTX_CONNECT);
        char b[4];
        uint32_t len = sizeof b;
        EXPECT_EQ(kiv::shm::smemWait(p.creator, b, &len, 0), eTX_CONNECT);
    }
}

// The half's size is the mapping's, whatever the peer writes into the
// header's size field: a message larger than the half still passes in
// pieces of at most a half, both ways.
TEST_F(Shm, PeerSizeFieldIsNotTrusted) {
    for (const uint32_t size : {kPageHalf + 1, 2 * kPageHalf, 0xFFFFFFFFu}) {
        SCOPED_TRACE("size " + std::to_string(size));
        SegmentPair p(tmp_.file("size"), kPageData);
        ASSERT_TRUE(p.ok());
        p.opener->mem->size = size;
        for (const bool fromOpener : {true, false}) {
            const SMEM from = fromOpener ? p.opener : p.creator;
            const SMEM to = fromOpener ? p.creator : p.opener;
            const std::string msg = randomBytes(kPageHalf + 16, size + (fromOpener ? 1 : 0));
            KIV_RETCODE sent = eTX_GENERROR;
            std::thread t([&] { sent = kiv::shm::smemSend(from, msg.data(), static_cast<uint32_t>(msg.size())); });
            std::string got;
            std::vector<char> b(msg.size());
            while (got.size() < msg.size()) {
                uint32_t len = static_cast<uint32_t>(msg.size() - got.size());
                const KIV_RETCODE rc = kiv::shm::smemWait(to, b.data(), &len, 5000);
                if (rc != sOKAY) {
                    ADD_FAILURE() << "read " << rc;
                    from->otherPid->store(kiv::shm::kClosedPid); // ends the sender's wait
                    break;
                }
                EXPECT_LE(len, kPageHalf);
                got.append(b.data(), len);
            }
            t.join();
            EXPECT_EQ(sent, sOKAY);
            EXPECT_TRUE(got == msg) << got.size() << " bytes came";
        }
    }
}

kiv::shm::SHM_CONNECTION *shmObjOf(TX_CONN c) { return static_cast<kiv::shm::SHM_CONNECTION *>(objOf(c)); }

// Through the transport: a connection whose peer wrote a count past the
// half fails reading and writing with eTX_CONNECT, and both ends close and
// remove the connection segment.
TEST_F(Shm, ConnectionWithCorruptCountFailsAndCloses) {
    ShmListener l("corrupt");
    ASSERT_EQ(l.rc, sOKAY);
    for (const bool readFirst : {true, false}) {
        SCOPED_TRACE(readFirst ? "read first" : "write first");
        {
            LocalPair p(l, "corrupt");
            ASSERT_NE(p.client, nullptr);
            ASSERT_NE(p.server, nullptr);
            const SMEM peer = shmObjOf(p.server)->smem;
            if (readFirst) {
                *peer->sendUsed = 0xFFFFFFFFu;
                peer->sendCond->value = 1;
            } else {
                *peer->recvUsed = 0xFFFFFFFFu;
            }
            char b[8];
            uint32_t len = 0;
            for (int i = 0; i < 2; ++i) {
                if (readFirst == (i == 0))
                    EXPECT_EQ(shmT().read_fcn(objOf(p.client), b, sizeof b, &len, 0), eTX_CONNECT);
                else
                    EXPECT_EQ(shmT().write_fcn(objOf(p.client), "x", 1), eTX_CONNECT);
            }
        }
        EXPECT_TRUE(filesBecome({"KIV_corrupt"}));
    }
}

// A client that writes nonsense into the listen segment's login half (count
// and size) costs the listener one empty try; the next client logs in.
TEST_F(Shm, ListenerSurvivesCorruptLoginHalf) {
    ShmListener l("hostile");
    ASSERT_EQ(l.rc, sOKAY);
    SMEM s = nullptr;
    ASSERT_EQ(kiv::shm::smemOpen(tmp_.file("KIV_hostile").c_str(), kiv::shm::kListenDataSize, true, &s), sOKAY);
    s->mem->size = 0xFFFFFFFFu;
    *s->sendUsed = 0xFFFFFFFFu;
    s->sendCond->value = 1;
    TX_CONN c = nullptr;
    EXPECT_EQ(tl_accept(l.list, &c), sTIMEOUT);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(s->sendUsed->load(), 0u); // the listener dropped what it could not read
    s->mem->size = kiv::shm::kListenDataSize / 2;
    kiv::shm::smemClose(s);
    LocalPair p(l, "hostile");
    EXPECT_NE(p.client, nullptr);
    EXPECT_NE(p.server, nullptr);
}

} // namespace shm_test
} // namespace
