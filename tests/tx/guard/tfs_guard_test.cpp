// tfs_guard_test.cpp - tfs_enter/tfs_exit and tfsSetupEncryption over a
// recording file server.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../dispatch/recording_tfs.h"
#include "kivtest.h"
#include "base/containers/list.h"
#include "tx/guard/tfs_guard.h"

namespace {

using kivtest::asWord;
using kivtest::RecordingTfs;
using kivtest::SlotCall;

// These must equal the numbers KIV_TFS_SLOTS gives login, logout and encInit, because each
// recorder reports the N it was instantiated with.
constexpr int kLoginSlot = 0, kLogoutSlot = 1, kEncInitSlot = 2;

TEST(TfsGuard, EnterChecksTheHandleAndExitPassesTheCodeOn) {
    RecordingTfs server;
    EXPECT_EQ(sOKAY, tfs_enter(&server.tfs, KIV_TFSPING));
    EXPECT_EQ(eINVNULLARG, tfs_enter(nullptr, KIV_TFSFREE));
    server.tfs.magic = 0;
    // A public call answers a bad handle with its own code, not the
    // entry points' eTFS_INVHANDLE.
    EXPECT_EQ(eINVTFSID, tfs_enter(&server.tfs, KIV_TFSGETOPTION));
    // The magic is still 0 here, so this also shows that tfs_exit hands the code back unchanged
    // for a handle tfs_enter refuses.
    for (KIV_RETCODE code : {sOKAY, sNOTFOUND, eTFS_BLOCKED}) EXPECT_EQ(code, tfs_exit(&server.tfs, code));
    EXPECT_TRUE(server.rec.calls.empty());
}

// A server with open logins in its connList (the core's RT_CONN_INFO items).
class SetupEncryption : public kivtest::TagTest {
  protected:
    // The recorders only store the pointer as a word and the tests only compare it, so a made-up
    // address will do.
    KIV_ENCRYPT_C enc = reinterpret_cast<KIV_ENCRYPT_C>(uintptr_t{0xE0C0});

    void openLogins(RecordingTfs &server, int n) {
        ASSERT_EQ(sOKAY, b_llCreate(KIV_TRUE, tag_, &server.tfs.connList));
        for (int i = 0; i < n; ++i) {
            auto conn = std::make_unique<RT_CONN_INFO>();
            conn->userID = server.newLogin();
            conn->count = 1;
            // The list gets the raw address while conns_ owns the record. Moving the unique_ptr
            // afterwards doesn't move the record, so that address stays good.
            ASSERT_EQ(sOKAY, b_llAddTail(server.tfs.connList, conn.get()));
            conns_.push_back(std::move(conn));
        }
    }
    ~SetupEncryption() override {
        for (RecordingTfs *s : servers_) b_llDestroy(s->tfs.connList);
    }
    RecordingTfs &track(RecordingTfs &s) {
        servers_.push_back(&s);
        return s;
    }

    // Kept in list order, so conns_[i]->userID is the login expected in the i-th encInit call.
    std::vector<std::unique_ptr<RT_CONN_INFO>> conns_;
    std::vector<RecordingTfs *> servers_;
};

TEST_F(SetupEncryption, EveryOpenLoginGetsTheObjectOnce) {
    RecordingTfs server;
    openLogins(track(server), 3);
    EXPECT_EQ(sOKAY, tfsSetupEncryption(&server.tfs, enc));
    EXPECT_EQ(KIV_TRUE, server.tfs.encInitialized);
    ASSERT_EQ(3u, server.rec.calls.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(kEncInitSlot, server.rec.calls[i].slot);
        EXPECT_EQ((std::vector<uint64_t>{conns_[i]->userID, asWord(enc)}), server.rec.calls[i].args);
    }
    // Pushed already: a second call calls nothing.
    server.rec.calls.clear();
    EXPECT_EQ(sOKAY, tfsSetupEncryption(&server.tfs, enc));
    EXPECT_TRUE(server.rec.calls.empty());
}

TEST_F(SetupEncryption, TheWalkStopsAtTheFirstFailingLogin) {
    RecordingTfs server;
    openLogins(track(server), 3);
    const TX_USER failing = conns_[1]->userID;
    // With logins open, encInit is the only slot reached, and its first argument is the login. The
    // first login gets sOKAY and the second the error, which makes two calls.
    server.rec.hook = [&](const SlotCall &c) { return c.args[0] == failing ? eTFS_ENCNOTINIT : sOKAY; };
    EXPECT_EQ(eTFS_ENCNOTINIT, tfsSetupEncryption(&server.tfs, enc));
    EXPECT_EQ(KIV_FALSE, server.tfs.encInitialized);
    ASSERT_EQ(2u, server.rec.calls.size()) << "the third login was still called";

    // Nothing counts as pushed: the next call walks again.
    server.rec.hook = nullptr;
    // Without a hook the recorder returns result[slot], which is sOKAY by default. Three calls are
    // then expected, so the first login, which had already accepted the object, gets it again.
    server.rec.calls.clear();
    EXPECT_EQ(sOKAY, tfsSetupEncryption(&server.tfs, enc));
    EXPECT_EQ(3u, server.rec.calls.size());
    EXPECT_EQ(KIV_TRUE, server.tfs.encInitialized);
}

TEST_F(SetupEncryption, ARemoteHandleWithoutLoginsIsMarkedWithoutACall) {
    // Without a list connList stays null from the constructor's memset; with one, it is a created
    // list of zero items. Both must count as having no logins.
    for (bool withList : {false, true}) {
        SCOPED_TRACE(withList ? "empty connList" : "no connList");
        RecordingTfs server(TFS_TYPE_REMOTE);
        if (withList) openLogins(track(server), 0);
        EXPECT_EQ(sOKAY, tfsSetupEncryption(&server.tfs, enc));
        EXPECT_EQ(KIV_TRUE, server.tfs.encInitialized);
        EXPECT_TRUE(server.rec.calls.empty());
        EXPECT_EQ(sOKAY, tfsSetupEncryption(&server.tfs, enc));
        EXPECT_TRUE(server.rec.calls.empty());
    }
}

// Without open logins an embedded (or hybrid, or default) server gets the
// object through a temporary login "test", which is always logged out.
TEST_F(SetupEncryption, AnEmbeddedHandleUsesATemporaryLogin) {
    for (TFS_TYPE type : {TFS_TYPE_EMBED, TFS_TYPE_HYBRID, TFS_TYPE_DEFAULT}) {
        for (KIV_RETCODE encResult : {sOKAY, eTFS_ENCNOTINIT}) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", encInit " << encResult);
            RecordingTfs server(type);
            // newLogin goes through no slot, so the recorded calls still begin with the login made
            // by tfsSetupEncryption.
            const TX_USER temp = server.newLogin();
            server.rec.hook = [&](const SlotCall &c) {
                // Argument 3 of the login slot is the address for the new login handle. Writing
                // temp there lets the later encInit and logout calls be matched against it.
                if (c.slot == kLoginSlot) *reinterpret_cast<TX_USER *>(static_cast<uintptr_t>(c.args[3])) = temp;
                if (c.slot == kEncInitSlot) return encResult;
                if (c.slot == kLogoutSlot) return eTFS_GENERROR; // ignored
                return sOKAY;
            };
            // The hook makes logout fail in all six runs, yet the result must be that of encInit:
            // sOKAY stays sOKAY.
            EXPECT_EQ(encResult, tfsSetupEncryption(&server.tfs, enc));
            EXPECT_EQ(encResult == sOKAY ? KIV_TRUE : KIV_FALSE, server.tfs.encInitialized);

            const auto &calls = server.rec.calls;
            ASSERT_EQ(3u, calls.size());
            EXPECT_EQ(kLoginSlot, calls[0].slot);
            EXPECT_EQ(asWord(&server.tfs), calls[0].args[0]);
            EXPECT_EQ(0u, calls[0].args[1]) << "a connection context was given";
            // The recorder kept the address of the name, not its text, so the string is read here
            // after the call has returned.
            EXPECT_STREQ("test", reinterpret_cast<const char *>(static_cast<uintptr_t>(calls[0].args[2])));
            EXPECT_EQ(0u, calls[0].args[4]) << "a UUID output was given";
            EXPECT_EQ((std::vector<uint64_t>{temp, asWord(enc)}), calls[1].args);
            EXPECT_EQ(kEncInitSlot, calls[1].slot);
            EXPECT_EQ(kLogoutSlot, calls[2].slot);
            // The braces matter: they build a vector with temp as its one element, where
            // parentheses would take temp as a length.
            EXPECT_EQ(std::vector<uint64_t>{temp}, calls[2].args);
        }
    }
}

TEST_F(SetupEncryption, AFailedTemporaryLoginEndsIt) {
    RecordingTfs server;
    server.rec.result[kLoginSlot] = eTFS_DUPUSER;
    EXPECT_EQ(eTFS_DUPUSER, tfsSetupEncryption(&server.tfs, enc));
    EXPECT_EQ(KIV_FALSE, server.tfs.encInitialized);
    // A login that failed leaves nothing to log out, so neither encInit nor logout may follow.
    ASSERT_EQ(1u, server.rec.calls.size());
    EXPECT_EQ(kLoginSlot, server.rec.calls[0].slot);

    // An empty login slot fails the same way, through the entry point.
    server.emptyAllSlots();
    // result[kLoginSlot] still holds eTFS_DUPUSER, so a different code shows that the recorder was
    // not reached.
    EXPECT_EQ(eTFS_NOTINITIALIZED, tfsSetupEncryption(&server.tfs, enc));
}

TEST_F(SetupEncryption, ABadHandleIsRefusedBeforeAnyFieldIsRead) {
    EXPECT_EQ(eINVNULLARG, tfsSetupEncryption(nullptr, enc));
    RecordingTfs server;
    server.tfs.magic = 0;
    EXPECT_EQ(eTFS_INVHANDLE, tfsSetupEncryption(&server.tfs, enc));
    EXPECT_EQ(KIV_FALSE, server.tfs.encInitialized);
    // A valid embedded handle without logins would have called the login slot, so no calls means
    // the magic was checked first.
    EXPECT_TRUE(server.rec.calls.empty());
}

} // namespace
