// dbo_drop_test.cpp - dropping drawers on a database object under
// allocation failures: whichever allocation of the transaction that writes,
// drops and commits fails, the failure gives a code, nothing is committed,
// the abort leaves every item where it was, and the same transaction then
// commits as it would have.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../items/items_fixture.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "dbo_fixture.h"
#include "fault_loop.h"

namespace {

constexpr KIV_SLOT kPage = IDINDEX_PAGE_ENTRIES;
// Drawer 12 over four ID-index pages, one item of 13 and of the system-files
// table's drawer 2 (not slot 0: that is an item zero there).
const std::vector<std::pair<KIV_DRAWER, std::vector<KIV_SLOT>>> kCommitted = {
    {2, {1}}, {12, {1, 2, kPage + 1, 2 * kPage + 3, 3 * kPage}}, {13, {1}}};
const std::vector<KIV_SLOT> kRead = {1, 2, 7, kPage + 1, 2 * kPage + 3, 3 * kPage, 5 * kPage};

struct DropStore {
    DropStore(const std::string &dir, KIV_PRIVATE_STORAGE_MEDIA media) : name("d"), path(dir) {
        b_optionInitializeDbTFS(&rec.config);
        rec.config.durability = KIV_TRANS_UNSAFE;
        rec.config.pack_write_chunk_size = 64; // 4 changes: partial marks within the drop
        rec.name = name.data();
        rec.path = path.data();
        rec.magic = DB_REC_MAGIC;
        b_buffInit(&bytes, tag);
        EXPECT_EQ(sOKAY, b_buffEmitBytesBulk(&bytes, std::string(20, 'x').data(), 20));
        EXPECT_EQ(sOKAY, B_UINTMAP_CREATE(&rec.bmDrawerTimestamps, B_MAP_SYNC, 0, nullptr, nullptr, tag));
        EXPECT_EQ(sOKAY, dbo_open(media, &rec, KIV_TRUE, KIV_TRUE, nullptr, &dbo));
        for (DBOI *&u : users) EXPECT_EQ(sOKAY, dboi_alloc(dbo, &u));
        for (const auto &[d, slots] : kCommitted) EXPECT_EQ(sOKAY, write(0, d, slots, {}));
        EXPECT_EQ(sOKAY, dbo_commit(dbo, users[0]));
    }
    ~DropStore() {
        for (DBOI *u : users) dboi_free(u);
        EXPECT_EQ(sOKAY, dbo_close(dbo, nullptr));
        b_uintmapDestroy(rec.bmDrawerTimestamps);
        b_buffTerm(&bytes);
    }
    bool disk() const { return dbo->type == DBO_TYPE_DISK; }

    KIV_RETCODE write(int u, KIV_DRAWER d, const std::vector<KIV_SLOT> &ins, const std::vector<KIV_SLOT> &upd) {
        std::vector<KIV_ITEM> in, up;
        for (KIV_SLOT s : ins) in.push_back(item(d, s));
        for (KIV_SLOT s : upd) up.push_back(item(d, s));
        const KIV_DRAWER_UPDATES du{d, static_cast<uint32_t>(in.size()), static_cast<uint32_t>(up.size()), 0};
        return dbo_write_items(dbo, users[u], 1, &du, in.data(), up.data(), nullptr);
    }
    KIV_ITEM item(KIV_DRAWER d, KIV_SLOT s) {
        KIV_ITEM it{};
        it.drawerId = d;
        it.slot = s;
        it.state = KIV_ITEM_EXIST;
        it.buffer = &bytes;
        return it;
    }
    KIV_RETCODE drop(int u) {
        static const KIV_DRAWER drawers[] = {12};
        DBOI *x = users[u];
        return disk() ? dbo_drop_drawers_disk(dbo, x->data.d, 1, drawers, dboi_allocate_change_disk,
                                              dboi_free_change_disk, x)
                      : dbo_initialize_mem(dbo, x->data.m);
    }
    // Everything both users read of the drawers, and whether a commit
    // stamped each.
    std::string dump() {
        std::string out;
        for (DBOI *u : users) {
            for (const auto &[d, slots] : kCommitted) {
                out += std::to_string(d) + " " + kivtest::readSlots(d, kRead, tag, [&](KIV_ITEMS *items) {
                           return disk() ? dbo_read_items(dbo, u->data.d, items)
                                         : dbo_read_items_mem(dbo, u->data.m, items);
                       });
                B_MAP_VALUE v = 1;
                (void)b_uintmapFind(rec.bmDrawerTimestamps, d, &v); // absent reads as 1, no commit changed it
                out += "stamp " + std::to_string(v != 1) + "\n";
            }
        }
        return out;
    }

    kivtest::Tag tag;
    std::string name, path;
    DB_REC rec{};
    DBO *dbo = nullptr;
    DBOI *users[2]{};
    KIV_BUFFER bytes{};
};

// The operation: user 1 changes drawer 12 (in pages the index holds and in
// one it does not) and an item of the system-files table, drops drawer 12,
// writes to it again and commits; aborted when any step fails.
KIV_RETCODE writeDropCommit(DropStore &st) {
    KIV_RETCODE rc = st.write(1, 12, {5 * kPage}, {1});
    if (rc == sOKAY) rc = st.write(1, 2, {}, {1}); // in memory it moves to the prepared index
    if (rc == sOKAY) rc = st.drop(1);
    if (rc == sOKAY) rc = st.write(1, 12, {7}, {});
    if (rc == sOKAY) rc = dbo_commit(st.dbo, st.users[1]);
    if (rc != sOKAY) {
        EXPECT_EQ(sOKAY, dbo_abort(st.dbo, st.users[1]));
    }
    return rc;
}

class DboDropFaultTest : public kivtest::TempDirTest, public ::testing::WithParamInterface<itemtest::Medium> {
  protected:
    void SetUp() override { ASSERT_EQ(sOKAY, psp_init()); }
    void TearDown() override { psp_term(); }
};

// What the transaction does without faults: drawer 12 holds only the item
// written after the drop (in memory every drawer but the system-files
// table's is gone too).
TEST_P(DboDropFaultTest, DropCommitsToAnEmptyDrawer) {
    DropStore st(tmp_.path() + "/ref", GetParam().media);
    const std::string before = st.dump();
    ASSERT_EQ(sOKAY, writeDropCommit(st));
    const std::string after = st.dump();
    EXPECT_NE(before, after);
    // Drawer 12 reads, for both users, as a drawer that only ever held
    // slot 7; in memory drawer 13 went too, drawer 2 stayed.
    const auto reads = [](const std::string &dump, const std::string &drawer) {
        std::string out;
        std::istringstream in(dump);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(drawer + " ", 0) == 0) out += line.substr(0, line.find(" stamp")) + "\n";
        return out;
    };
    const auto only = [&](const std::string &drawer, std::optional<KIV_SLOT> live) {
        std::string line = drawer + " 0:";
        for (const KIV_SLOT s : kRead)
            line += s == live ? "0/" + std::to_string(st.disk() ? 32 : 20) + " " : "1/0 "; // stored whole blocks
        line.pop_back(); // the dump's line ends before " stamp"
        return line + "\n" + line + "\n";
    };
    EXPECT_EQ(only("12", 7), reads(after, "12"));
    EXPECT_EQ(reads(before, "2"), reads(after, "2"));
    EXPECT_EQ(st.disk() ? reads(before, "13") : only("13", std::nullopt), reads(after, "13"));
}

// Fails the 1st, 2nd, ... allocation of the transaction until it gets
// through. After each failure: eNOMEMORY, both users read what they read
// before, no tag or descriptor is left, and the same transaction then
// commits to the state the run without faults reached (on disk, unless the
// failure came after the commit mark: the object then refuses writes).
TEST_P(DboDropFaultTest, FailedDropAbortsToWhereItWas) {
    int attempt = 0;
    kivtest::AbortLoop<DropStore> loop;
    loop.fresh = [&] {
        return std::make_unique<DropStore>(tmp_.path() + "/db" + std::to_string(attempt++), GetParam().media);
    };
    loop.op = writeDropCommit;
    // The failure came after the commit mark reached the file: the object
    // refuses writes until a reopen lets recovery decide.
    loop.refusesRetry = [](DropStore &st, KIV_RETCODE again) { return again == eFILEIO && st.disk(); };
    kivtest::AbortLoopCounts counts;
    ASSERT_NO_FATAL_FAILURE(kivtest::runAbortLoop(loop, counts));
    EXPECT_GT(counts.failures, 10u);
    EXPECT_LT(counts.refused, counts.failures) << "most failures come before the commit mark";
}

INSTANTIATE_TEST_SUITE_P(Media, DboDropFaultTest, ::testing::ValuesIn(itemtest::kMedia), itemtest::mediumName);

} // namespace
