// tfs_forward_test.cpp - the forwarding operation table of the core's
// tests: it counts every call per slot, passes it on, and fails exactly the
// chosen call of a slot with the chosen code.
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "core_fixture.h"
#include "tx/dispatch/tx_dispatch.h"
#include "tx/handle/tfs_handle.h"
#include "tfs_forward.h"

#include <array>
#include <cstring>
#include <set>

namespace {

using kivtest::kReferenceCatalog;

class ForwardingTable : public kivtest::CoreDbTest {
  protected:
    // Makes the databases a and b, so that an open of the union a|b without
    // catalog text only opens them (one login, one open each).
    void makeMembers() {
        for (const char *name : {"a", "b"}) {
            KIV_DB db = nullptr;
            ASSERT_EQ(sOKAY, openDb({name}, {kReferenceCatalog}, &db)) << name;
            ASSERT_EQ(sOKAY, closeDb(db)) << name;
        }
    }
};

TEST_F(ForwardingTable, CountsTheCallsOfEachSlot) {
    ASSERT_NO_FATAL_FAILURE(makeMembers());
    kivtest::ForwardingFcns fwd(tfs());
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, openDb({"a", "b"}, {nullptr, nullptr}, &db));
    // The second member's login is refused as the same user's and shares
    // the first one's.
    EXPECT_EQ(2u, fwd.calls(KIV_TFS_SLOT(login)));
    EXPECT_EQ(db->db_inst[0].tfs_conn, db->db_inst[1].tfs_conn);
    EXPECT_EQ(2u, fwd.calls(KIV_TFS_SLOT(dbOpen)));
    // The open also read the catalogs: counted from here on, one call.
    fwd.resetCounts();
    KIV_PRIVATE_STORAGE_MEDIA media{};
    const TX_USER user = db->db_inst[0].tfs_conn->userID;
    ASSERT_EQ(sOKAY, tx_dbGetStorageMedia(user, db->db_inst[1].dbID, &media));
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbGetStorageMedia)));
    EXPECT_EQ(1u, fwd.totalCalls());
    ASSERT_EQ(sOKAY, closeDb(db));
    EXPECT_EQ(2u, fwd.calls(KIV_TFS_SLOT(dbClose)));
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(logout)));
    EXPECT_EQ(0u, fwd.injected());
    fwd.resetCounts();
    EXPECT_EQ(0u, fwd.totalCalls());
}

// A failed server call fails the open, which gives back what it had: the
// members already opened are closed and the login is logged out.
TEST_F(ForwardingTable, FailsTheChosenCallOnly) {
    struct Case {
        size_t slot;
        uint64_t nth;
        KIV_RETCODE code;
        uint64_t opens, closes, logouts; // calls that reached the slots
    };
    const Case cases[] = {
        {KIV_TFS_SLOT(login), 1, eTFS_DOCROOTUSED, 0, 0, 0},
        {KIV_TFS_SLOT(dbOpen), 1, eTFS_DBINUSE, 1, 0, 1},
        {KIV_TFS_SLOT(dbOpen), 2, eTFS_DBINUSE, 2, 1, 1},
    };
    ASSERT_NO_FATAL_FAILURE(makeMembers());
    kivtest::ForwardingFcns fwd(tfs());
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << " call " << c.nth);
        fwd.resetCounts();
        const uint64_t injected = fwd.injected();
        KIV_DB db = nullptr;
        fwd.failCall(c.slot, c.nth, c.code);
        EXPECT_EQ(c.code, openDb({"a", "b"}, {nullptr, nullptr}, &db));
        EXPECT_EQ(injected + 1, fwd.injected());
        EXPECT_EQ(c.opens, fwd.calls(KIV_TFS_SLOT(dbOpen)));
        EXPECT_EQ(c.closes, fwd.calls(KIV_TFS_SLOT(dbClose)));
        EXPECT_EQ(c.logouts, fwd.calls(KIV_TFS_SLOT(logout)));
        // The failure fired once: the same open now goes through, so
        // neither database was left open exclusively.
        ASSERT_EQ(sOKAY, openDb({"a", "b"}, {nullptr, nullptr}, &db));
        EXPECT_EQ(injected + 1, fwd.injected());
        ASSERT_EQ(sOKAY, closeDb(db));
    }
}

TEST_F(ForwardingTable, CountsFromWhenTheFailureIsArmed) {
    kivtest::ForwardingFcns fwd(tfs());
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, openDb({"a"}, {kReferenceCatalog}, &db));
    const TX_USER user = db->db_inst[0].tfs_conn->userID;
    const TX_DB dbID = db->db_inst[0].dbID;
    KIV_PRIVATE_STORAGE_MEDIA media{};
    ASSERT_EQ(sOKAY, tx_dbGetStorageMedia(user, dbID, &media));
    // The third call from now, not the third call counted.
    fwd.failCall(KIV_TFS_SLOT(dbGetStorageMedia), 3, eTFS_NOTINITIALIZED);
    const KIV_RETCODE want[] = {sOKAY, sOKAY, eTFS_NOTINITIALIZED, sOKAY};
    for (KIV_RETCODE w : want) EXPECT_EQ(w, tx_dbGetStorageMedia(user, dbID, &media));
    EXPECT_EQ(5u, fwd.calls(KIV_TFS_SLOT(dbGetStorageMedia)));
    // Another slot's calls do not move the count of the armed one.
    fwd.failCall(KIV_TFS_SLOT(dbGetStorageMedia), 1, eTFS_INVDBID);
    uint64_t stamp = 0;
    (void)tx_drawerGetTimestamp(user, dbID, 1, &stamp); // result not under test
    EXPECT_EQ(eTFS_INVDBID, tx_dbGetStorageMedia(user, dbID, &media));
    EXPECT_EQ(2u, fwd.injected());
}

TEST_F(ForwardingTable, GivesTheRealTableBack) {
    const TFS_FCNS before = tfs()->fcns;
    {
        kivtest::ForwardingFcns fwd(tfs());
        EXPECT_EQ(before.dbReadItems, fwd.real().dbReadItems);
        // Every slot the server filled now goes through a forwarder of its own.
        std::array<uintptr_t, TFS_FCNS_COUNT> real{}, now{};
        std::memcpy(real.data(), &before, sizeof before);
        std::memcpy(now.data(), &tfs()->fcns, sizeof now);
        std::set<uintptr_t> forwarders;
        for (size_t i = 0; i < real.size(); ++i) {
            SCOPED_TRACE(i);
            if (real[i] == 0) {
                EXPECT_EQ(0u, now[i]) << "an empty slot stays empty";
                continue;
            }
            EXPECT_NE(real[i], now[i]);
            EXPECT_TRUE(forwarders.insert(now[i]).second) << "two slots share a forwarder";
        }
    }
    EXPECT_EQ(0, std::memcmp(&before, &tfs()->fcns, sizeof before));
}

} // namespace
