// vacuum_request_test.cpp - the vacuum operation: its options (two kinds
// refused, "best" false as no option, unknown keys and bad values, the
// "new_pack" the core sends), "best" and "first" on a pack chosen by them,
// the drawers vacuum, databases in memory, a user with a transaction
// running, and the syncs a vacuum round makes.

#include <gtest/gtest.h>

#include "../items/items_fixture.h"
#include "file_table_wrap.h"
#include "vacuum_server_fixture.h"
#include "tfs/embed/vacuum/vacuum.h"

namespace {
namespace vacuum_request_test {

using vacreq::kDrawer;
using vacreq::Model;

class VacuumRequest : public vacreq::VacuumServer {};

TEST_F(VacuumRequest, OptionsThatCannotBeTakenFailAndChangeNothing) {
    ASSERT_EQ(sOKAY, open());
    Model model;
    const KIV_PACK_ID first = halfDeadFirstPack(model);
    const auto before = packs();
    struct Case {
        const char *opts;
        KIV_RETCODE want;
    };
    const Case cases[] = {
        {"best=true;first=true", eOPTIONINCOMPAT},
        {"first=true;best=yes", eOPTIONINCOMPAT},
        {"drawers=12;first=true", eOPTIONINCOMPAT},
        {"best=1;drawers=12,13", eOPTIONINCOMPAT},
        {"bogus=true", eINVOPTION},
        {"best=true;pack=all", eINVOPTION},
        {"best=maybe", eINVOPTIONVALUE},
        {"drawers=12,x", eINVOPTIONVALUE},
        {"drawers=-3", eINVOPTIONVALUE},
        {"new_pack=sometimes", eINVOPTIONVALUE},
        {"best", eINVKEYVALUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.opts);
        EXPECT_EQ(c.want, vacuum(c.opts));
        EXPECT_EQ(before.at(first).in_use, inUse(first)); // nothing moved
        EXPECT_EQ(before.size(), packs().size());
    }
    EXPECT_EQ(model, read(model));
}

// With the default percentage a half-live pack is not due: the default
// vacuum (no options, or "best" false) leaves it; "best" true takes it all
// the same, and loops until it is done.
TEST_F(VacuumRequest, BestFalseIsTheDefaultVacuumBestTrueEmptiesThePack) {
    ASSERT_EQ(sOKAY, open());
    Model model;
    const KIV_PACK_ID first = halfDeadFirstPack(model);
    const uint32_t live = inUse(first);
    ASSERT_GT(live, 0u);
    for (const char *opts : {"", "best=false", "first=false;best=no", "drawers="}) {
        SCOPED_TRACE(opts);
        EXPECT_EQ(sOKAY, vacuum(opts));
        EXPECT_EQ(live, inUse(first));
    }
    // Small chunks: the pack takes many passes, which the request loops
    // through.
    close();
    ASSERT_EQ(sOKAY, open("vacuum_read_chunk_size=1024;vacuum_write_chunk_size=512;pack_write_chunk_size=512"));
    EXPECT_EQ(sOKAY, vacuum("best=true"));
    EXPECT_EQ(0u, inUse(first));
    EXPECT_EQ(model, read(model));
    // A flush lets the emptied file go.
    ASSERT_EQ(sOKAY, tx_dbOperation(user_, db_, DB_OP_FLUSHIDINDEX));
    EXPECT_EQ(0u, packs().count(first));
    close();
    ASSERT_EQ(sOKAY, open());
    EXPECT_EQ(model, read(model));
}

TEST_F(VacuumRequest, FirstTakesTheOldestPackButNotTheOneBeingWritten) {
    ASSERT_EQ(sOKAY, open());
    Model model;
    ASSERT_EQ(sOKAY, put(model, items(20, "a"), true));
    ASSERT_EQ(sOKAY, put(model, items(20, "b", 2), false));
    const auto one = packs();
    ASSERT_EQ(1u, one.size());
    const std::map<std::string, long> files = itemtest::filesOf(std::string(root()) + "/vac.kiv");
    EXPECT_EQ(sOKAY, vacuum("first=true"));
    EXPECT_EQ(one.begin()->second.in_use, inUse(one.begin()->first));
    EXPECT_EQ(one.begin()->second.size, packs().begin()->second.size); // no mark written
    EXPECT_EQ(files, itemtest::filesOf(std::string(root()) + "/vac.kiv"));

    ASSERT_EQ(sOKAY, newPack());
    ASSERT_EQ(sOKAY, put(model, items(20, "c", 3), false));
    const KIV_PACK_ID oldest = packs().begin()->first;
    ASSERT_GT(inUse(oldest), 0u);
    EXPECT_EQ(sOKAY, vacuum("first=true"));
    EXPECT_EQ(0u, inUse(oldest));
    EXPECT_EQ(model, read(model));
}

// "new_pack" true makes the vacuum's (and then the user's) next mark start
// a new pack file; false starts none.
TEST_F(VacuumRequest, NewPackStartsANewPackFileWhenTrue) {
    ASSERT_EQ(sOKAY, open());
    Model model;
    ASSERT_EQ(sOKAY, put(model, items(10, "a"), true));
    struct Case {
        const char *opts;
        size_t morePacks;
    };
    for (const Case c : {Case{"new_pack=false", 0}, Case{"new_pack=true", 1}, Case{"best=false;new_pack=1", 1}}) {
        SCOPED_TRACE(c.opts);
        const size_t before = packs().size();
        EXPECT_EQ(sOKAY, vacuum(c.opts));
        ASSERT_EQ(sOKAY, put(model, items(10, c.opts), false));
        EXPECT_EQ(before + c.morePacks, packs().size());
    }
    EXPECT_EQ(model, read(model));
}

TEST_F(VacuumRequest, DrawersVacuumMovesTheListedDrawersOnly) {
    ASSERT_EQ(sOKAY, open());
    Model a, b, c;
    ASSERT_EQ(sOKAY, put(a, items(30, "a"), true, 12));
    ASSERT_EQ(sOKAY, put(b, items(30, "b"), true, 13));
    ASSERT_EQ(sOKAY, put(c, items(30, "c"), true, 14));
    ASSERT_EQ(sOKAY, newPack());
    ASSERT_EQ(sOKAY, put(c, items(1, "c2"), false, 14)); // the next pack is the current one
    const auto before = packs();
    ASSERT_EQ(2u, before.size());
    const KIV_PACK_ID first = before.begin()->first;
    const KIV_PACK_ID second = before.rbegin()->first;
    EXPECT_EQ(sOKAY, vacuum("drawers=12,14"));
    const auto after = packs();
    // Both drawers' items (30 x 160 bytes each, less the one updated) left
    // the first pack for the current one; drawer 13's stayed.
    const uint32_t moved = before.at(first).in_use - after.at(first).in_use;
    EXPECT_EQ(59u * 160u, moved);
    EXPECT_EQ(before.at(second).in_use + moved, after.at(second).in_use);
    EXPECT_EQ(a, read(a, 12));
    EXPECT_EQ(b, read(b, 13));
    EXPECT_EQ(c, read(c, 14));
}

// Under a db_size the files exceed, the oldest pack is due as long as it
// exists; emptied and kept (no ID-index flush lets it go), a pass over it
// has nothing left to do. The request and the thread's passes must stop
// there instead of going round for ever.
TEST_F(VacuumRequest, APackThatCannotGoOnEndsTheLoop) {
    ASSERT_EQ(sOKAY, open("db_size=1000"));
    Model model;
    ASSERT_EQ(sOKAY, put(model, items(20, "a"), true));
    ASSERT_EQ(sOKAY, newPack());
    ASSERT_EQ(sOKAY, put(model, items(20, "b"), false));
    const KIV_PACK_ID first = packs().begin()->first;
    EXPECT_EQ(sOKAY, vacuum("")); // returns
    EXPECT_EQ(1u, packs().count(first));
    EXPECT_EQ(0u, inUse(first));
    // One pass at a time, as the thread runs them: soon none reports a
    // vacuum done.
    KIV_BOOL_T vacuumed = KIV_TRUE;
    for (int i = 0; i < 3 && vacuumed; ++i) ASSERT_EQ(sOKAY, dboi_vacuum(dboi(), "", KIV_FALSE, &vacuumed));
    EXPECT_FALSE(vacuumed);
    EXPECT_EQ(model, read(model));
}

TEST_F(VacuumRequest, InMemoryEveryRequestAnswersOkay) {
    ASSERT_EQ(sOKAY, open("", false, "INMEMORY_VOLATILE"));
    Model model;
    ASSERT_EQ(sOKAY, put(model, items(10, "a"), true));
    for (const char *opts : {"", "best=true", "first=true", "drawers=12", "new_pack=true"}) {
        SCOPED_TRACE(opts);
        EXPECT_EQ(sOKAY, vacuum(opts));
    }
    EXPECT_EQ(model, read(model));
}

// A user's own transaction would be committed with the vacuum's moves: a
// request in the middle of one is refused, and the transaction is intact.
TEST_F(VacuumRequest, RefusedWhileTheUsersTransactionRuns) {
    ASSERT_EQ(sOKAY, open());
    Model model;
    const KIV_PACK_ID first = halfDeadFirstPack(model);
    const uint32_t live = inUse(first);
    ASSERT_EQ(sOKAY, write(items(4, "pending"), false));
    for (const char *opts : {"", "best=true", "first=true", "drawers=12"}) {
        SCOPED_TRACE(opts);
        EXPECT_EQ(eTRACTIVE, vacuum(opts));
        EXPECT_EQ(live, inUse(first));
    }
    ASSERT_EQ(sOKAY, tx_dbOperation(user_, db_, DB_OP_ABORT));
    EXPECT_EQ(model, read(model));
    EXPECT_EQ(sOKAY, vacuum("best=true"));
    EXPECT_EQ(0u, inUse(first));
    EXPECT_EQ(model, read(model));
}

TEST_F(VacuumRequest, HandlesAreChecked) {
    ASSERT_EQ(sOKAY, open());
    EXPECT_EQ(eTFS_INVUSERID, tx_dbVacuum(0, db_, ""));
    EXPECT_EQ(eTFS_INVDBID, tx_dbVacuum(user_, 0, ""));
    const TX_USER other = login("other");
    EXPECT_EQ(eTFS_INVDBID, tx_dbVacuum(other, db_, "")); // another login's handle
    EXPECT_EQ(sOKAY, txt_logout(other));
}

// Vacuum commits of a durable database are consistent: rounds that start no
// pack file and bring no ID-index flush sync nothing, while the users'
// durable commits do. The pass that empties the pack brings a flush, which
// syncs and lets the file go.
TEST_F(VacuumRequest, RoundsWithinOneFileSyncNothing) {
    kivtest::WrappedFileTable files;
    ASSERT_EQ(
        sOKAY,
        open("durability=DURABLE;vacuum_read_chunk_size=1024;vacuum_write_chunk_size=512;pack_write_chunk_size=512"));
    Model model;
    const KIV_PACK_ID first = halfDeadFirstPack(model);
    ASSERT_FALSE(files.fileSyncs().empty()); // the users' commits synced
    files.clearLog();
    int passes = 0;
    for (; passes < 100 && inUse(first) != 0; ++passes) {
        ASSERT_EQ(sOKAY, dboi_vacuum(dboi(), "best=true", KIV_FALSE, nullptr)); // one pass
        if (inUse(first) == 0) break;
        EXPECT_FALSE(files.writeLog().empty()); // the moves were written
        EXPECT_TRUE(files.fileSyncs().empty()) << "pass " << passes;
        EXPECT_TRUE(files.dirSyncs().empty());
    }
    EXPECT_GE(passes, 1) << "the pack took one pass only";
    EXPECT_EQ(0u, inUse(first));
    EXPECT_FALSE(files.fileSyncs().empty()) << "the flush after the last pass syncs";
    EXPECT_EQ(0u, packs().count(first));
    EXPECT_EQ(model, read(model));
}

} // namespace vacuum_request_test
} // namespace
