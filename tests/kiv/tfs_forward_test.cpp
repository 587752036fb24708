// tfs_forward_test.cpp - the forwarding operation table of the core's
// tests: it counts every call per slot, passes it on, and fails exactly the
// chosen call of a slot with the chosen code.
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "core_fixture.h"
#include "dispatch/tx_dispatch.h"
#include "handle/tfs_handle.h"
#include "tfs_forward.h"

#include <array>
#include <cstring>
#include <set>

namespace {

using kivtest::kReferenceCatalog;

class ForwardingTable : public kivtest::CoreDbTest {};

TEST_F(ForwardingTable, CountsTheCallsOfEachSlot) {
    kivtest::ForwardingFcns fwd(tfs());
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, openDb({"a", "b"}, {kReferenceCatalog, kReferenceCatalog}, &db));
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(login)));
    EXPECT_EQ(2u, fwd.calls(KIV_TFS_SLOT(dbOpen)));
    EXPECT_EQ(3u, fwd.totalCalls());
    KIV_PRIVATE_STORAGE_MEDIA media{};
    const TX_USER user = db->db_inst[0].tfs_conn->userID;
    ASSERT_EQ(sOKAY, tx_dbGetStorageMedia(user, db->db_inst[1].dbID, &media));
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbGetStorageMedia)));
    ASSERT_EQ(sOKAY, closeDb(db));
    EXPECT_EQ(2u, fwd.calls(KIV_TFS_SLOT(dbClose)));
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(logout)));
    EXPECT_EQ(0u, fwd.injected());
    fwd.resetCounts();
    EXPECT_EQ(0u, fwd.totalCalls());
}

TEST_F(ForwardingTable, FailsTheChosenCallOnly) {
    kivtest::ForwardingFcns fwd(tfs());
    KIV_DB db = nullptr;
    // The second open fails as the server would refuse it; the first member
    // is closed again and the login given back.
    fwd.failCall(KIV_TFS_SLOT(dbOpen), 2, eTFS_DBINUSE);
    EXPECT_EQ(eTFS_DBINUSE, openDb({"a", "b"}, {kReferenceCatalog, kReferenceCatalog}, &db));
    EXPECT_EQ(1u, fwd.injected());
    EXPECT_EQ(2u, fwd.calls(KIV_TFS_SLOT(dbOpen)));
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbClose)));
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(logout)));
    // The failure fired once: the same open now goes through, and "b" was
    // never opened on the server (its exclusive open succeeds).
    fwd.resetCounts();
    ASSERT_EQ(sOKAY, openDb({"a", "b"}, {kReferenceCatalog, kReferenceCatalog}, &db));
    EXPECT_EQ(2u, fwd.calls(KIV_TFS_SLOT(dbOpen)));
    EXPECT_EQ(1u, fwd.injected());
    ASSERT_EQ(sOKAY, closeDb(db));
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
