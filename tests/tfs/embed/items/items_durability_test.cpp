// items_durability_test.cpp - commit durability is each user's own: two
// users of one database on disk, each with the durability it gave at open or
// set later, commit through the dispatch while a wrapping file table counts
// the syncs of the pack files. What a user reads back is what its commits do.

#include <algorithm>
#include <filesystem>
#include <string>

#include "file_table_wrap.h"
#include "items_fixture.h"

namespace {

using itemtest::DrawerWrite;
using itemtest::filesOf;
using itemtest::ItemsServer;

class ItemDurabilityTest : public ItemsServer {
  protected:
    void openBoth(const char *a, const char *b) {
        const auto mode = static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(KIV_OPEN_SHARED) | DB_OPEN_MODE_CREATE);
        const char *opts[2] = {a, b};
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(sOKAY, tx_dbOpen(users_[i], name_.c_str(), mode, opts[i], KIV_ENC_NONE, 0, nullptr, &dbs_[i]))
                << "user " << i;
    }
    std::string durability(int i) {
        char buf[32] = {};
        size_t out = 0;
        EXPECT_EQ(sOKAY, tx_dbGetOption(user(i), db(i), "durability", buf, sizeof buf, &out));
        return buf;
    }
    // Syncs of pack files logged so far.
    static size_t packSyncs(const kivtest::WrappedFileTable &wrap) {
        return static_cast<size_t>(
            std::count_if(wrap.fileSyncs().begin(), wrap.fileSyncs().end(), [](const std::string &n) {
                return n.size() > 5 && n[0] == 'p' && n.compare(n.size() - 5, 5, ".pack") == 0;
            }));
    }
};

// Each case: the options each user opens with (the first user opens first
// and makes the record), what each then sets, and the durability each must
// then read back and commit with.
TEST_P(ItemDurabilityTest, EachUserCommitsWithItsOwnDurability) {
    const struct Case {
        const char *what;
        const char *open[2];
        const char *set[2]; // nullptr: nothing set
        const char *want[2];
    } cases[] = {
        {"one user sets unsafe", {"", ""}, {nullptr, "durability=UNSAFE"}, {"DURABLE", "UNSAFE"}},
        {"one user sets durable", {"durability=UNSAFE", ""}, {nullptr, "durability=durable"}, {"UNSAFE", "DURABLE"}},
        {"unsafe given at open", {"", "durability=UNSAFE"}, {nullptr, nullptr}, {"DURABLE", "UNSAFE"}},
        {"durable given at open",
         {"durability=CONSISTENT", "durability=DURABLE"},
         {nullptr, nullptr},
         {"CONSISTENT", "DURABLE"}},
        {"consistent given at open",
         {"durability=UNSAFE", "durability=consistent"},
         {nullptr, nullptr},
         {"UNSAFE", "CONSISTENT"}},
        {"none given: the first opener's", {"durability=UNSAFE", ""}, {nullptr, nullptr}, {"UNSAFE", "UNSAFE"}},
        {"set after open",
         {"durability=UNSAFE", "durability=UNSAFE"},
         {"durability=DURABLE", nullptr},
         {"DURABLE", "UNSAFE"}},
    };
    KIV_DRAWER drawer = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kivtest::WrappedFileTable wrap; // before the pack files open
        openBoth(c.open[0], c.open[1]);
        for (int i = 0; i < 2; ++i) {
            if (c.set[i] != nullptr) {
                ASSERT_EQ(sOKAY, tx_dbSetOptions(user(i), db(i), c.set[i]));
            }
        }
        // Two rounds, so that neither user's commit is only the first.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 2; ++i) {
                SCOPED_TRACE("user " + std::to_string(i) + ", round " + std::to_string(round));
                EXPECT_EQ(c.want[i], durability(i));
                wrap.clearLog();
                ASSERT_EQ(sOKAY, write(i, {DrawerWrite{drawer, {{1, "bytes of " + std::to_string(i)}}, {}, {}}}));
                ASSERT_EQ(sOKAY, op(i, DB_OP_COMMIT));
                // A durable commit syncs its pack file; the others leave the
                // bytes to the system.
                EXPECT_EQ(std::string(c.want[i]) == "DURABLE" ? 1u : 0u, packSyncs(wrap));
                ++drawer;
            }
        }
        closeDb();
    }
}

// The ID index is the database's, flushed by whichever user asks: its files
// sync as that user's durability says. The other user flushes first and so
// makes the index's file, unsynced in the directory while the database's
// own setting is unsafe; the syncing flush makes it durable there too.
TEST_P(ItemDurabilityTest, IndexFlushSyncsAsTheFlushingUserAsks) {
    const struct Case {
        const char *what;
        const char *open[2];
        const char *setByOther; // the second user's setting, the database's from then on
        size_t fileSyncs;       // of the index's files, at the first user's flush
        size_t dirSyncs;
    } cases[] = {
        {"durable user, database unsafe", {"", ""}, "durability=UNSAFE", 1, 1},
        {"unsafe user, database durable", {"durability=UNSAFE", ""}, "durability=DURABLE", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path_); // a new database: its index has no file yet
        kivtest::WrappedFileTable wrap;
        openBoth(c.open[0], c.open[1]);
        ASSERT_EQ(sOKAY, tx_dbSetOptions(user(1), db(1), c.setByOther));
        for (const int i : {1, 0}) {
            ASSERT_EQ(sOKAY, write(i, {DrawerWrite{20, {{static_cast<KIV_SLOT>(1 + i), "some bytes"}}, {}, {}}}));
            ASSERT_EQ(sOKAY, op(i, DB_OP_COMMIT));
            wrap.clearLog();
            ASSERT_EQ(sOKAY, op(i, DB_OP_FLUSHIDINDEX));
            ASSERT_TRUE(filesOf(path_).count("i00000000.idindex") == 1) << "the flush made the index's file";
        }
        EXPECT_EQ(c.fileSyncs, static_cast<size_t>(std::count(wrap.fileSyncs().begin(), wrap.fileSyncs().end(),
                                                              std::string("i00000000.idindex"))));
        EXPECT_EQ(c.dirSyncs, wrap.dirSyncs().size());
        closeDb();
    }
}

// A durable open syncs the newest pack file before it scans it, so that
// nothing is written on top of bytes read unsynced; an open that only reads
// writes nothing and leaves that sync to the first write, whoever makes it.
TEST_P(ItemDurabilityTest, ReadOnlyOpenLeavesItsSyncToTheFirstWrite) {
    openBoth("", "");
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{30, {{1, "before"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    closeDb();
    for (const KIV_OPEN_MODE mode : {KIV_OPEN_READONLY, KIV_OPEN_SHARED}) {
        SCOPED_TRACE(mode == KIV_OPEN_READONLY ? "read-only first" : "shared first");
        kivtest::WrappedFileTable wrap;
        ASSERT_EQ(sOKAY, tx_dbOpen(users_[0], name_.c_str(), mode, "", KIV_ENC_NONE, 0, nullptr, &dbs_[0]));
        EXPECT_EQ(mode == KIV_OPEN_READONLY ? 0u : 1u, packSyncs(wrap)) << "at the open";
        ASSERT_EQ(sOKAY, tx_dbOpen(users_[1], name_.c_str(), KIV_OPEN_SHARED, "", KIV_ENC_NONE, 0, nullptr, &dbs_[1]));
        wrap.clearLog();
        ASSERT_EQ(sOKAY, write(1, {DrawerWrite{31, {{1, "after"}}, {}, {}}}));
        ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
        // The commit's own sync, after the one left pending (before any
        // write of the commit reached a pack file).
        ASSERT_EQ(mode == KIV_OPEN_READONLY ? 2u : 1u, packSyncs(wrap));
        if (mode == KIV_OPEN_READONLY) {
            EXPECT_EQ(0u, wrap.fileSyncPositions().front());
        }
        closeDb();
    }
}

INSTANTIATE_TEST_SUITE_P(Media, ItemDurabilityTest, ::testing::Values(itemtest::kMedia[0]), itemtest::mediumName);

} // namespace
