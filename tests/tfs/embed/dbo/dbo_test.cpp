// dbo_test.cpp - database objects: opening on disk (recovery, create with a
// missing parent, the initialize mark, drop without a directory, failures
// that leave nothing behind, the flush mark at close), batch reads with the
// reader's own changes, and the in-memory kind.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "../recovery/store_fixture.h"
#include "tfs/embed/dbo/dbo.h"
#include "tfs/embed/pack/pack_internal.h"
#include "dbo_fixture.h"
#include "fault_loop.h"
#include "file_table_wrap.h"
#include "kivtest.h"
#include "mark_walk.h"

namespace {

// A database record for name under root, as the server would make it.
struct DbRecord {
    DbRecord(const std::string &root, const std::string &name) : name_(name), path_(root + "/" + name + ".kiv") {
        b_optionInitializeDbTFS(&rec.config);
        rec.config.durability = KIV_TRANS_UNSAFE;
        rec.name = name_.data();
        rec.path = path_.data();
        rec.magic = DB_REC_MAGIC;
    }
    DB_REC rec{};
    const std::string &path() const { return path_; }

  private:
    std::string name_, path_;
};

bool isDir(const std::string &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}
size_t entries(const std::string &dir) {
    size_t n = 0;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
        ::closedir(d);
    }
    return n;
}

// The type of the last complete mark of the database's packs.
MARK_TYPE lastMarkType(DB_REC *db) {
    const std::vector<MARK_TYPE> marks = marktest::marksOf(db, true);
    return marks.empty() ? static_cast<MARK_TYPE>(0) : marks.back();
}

class DboTest : public kivtest::TempDirTest {
  protected:
    std::string root() const { return tmp_.path(); }
};

TEST_F(DboTest, CreateMakesMissingParentAndWritesInitializeMark) {
    DbRecord db(root(), "a/b");
    DBO *dbo = nullptr;
    ASSERT_EQ(sOKAY, dbo_open(KIV_PRIVATE_STORE_UNSPECIFIED, &db.rec, KIV_TRUE, KIV_TRUE, nullptr, &dbo));
    EXPECT_EQ(DBO_TYPE_DISK, dbo->type);
    EXPECT_EQ(KIV_PRIVATE_STORE_ON_DISK, dbo->storage_media);
    EXPECT_TRUE(isDir(root() + "/a"));
    EXPECT_TRUE(isDir(db.path()));
    EXPECT_FALSE(dbo->data.d->vacuumThreadEnabled); // the database's open starts it, above the object
    EXPECT_NE(PSP_SEM_INVALID, dbo->data.d->eventSem);
    EXPECT_NE(PSP_SEM_INVALID, dbo->sem);
    ASSERT_EQ(sOKAY, dbo_close(dbo, nullptr));
    EXPECT_EQ(MARK_COMMIT_INITIALIZE, lastMarkType(&db.rec));

    // A database without any commit counts as not there; created again.
    EXPECT_EQ(sDBNOTFOUND, dbo_open(KIV_PRIVATE_STORE_ON_DISK, &db.rec, KIV_FALSE, KIV_TRUE, nullptr, &dbo));
    ASSERT_EQ(sOKAY, dbo_open(KIV_PRIVATE_STORE_ON_DISK, &db.rec, KIV_TRUE, KIV_TRUE, nullptr, &dbo));
    ASSERT_EQ(sOKAY, dbo_close(dbo, nullptr));
}

TEST_F(DboTest, ExclusiveOpenHasNoSemaphoresOrVacuumThread) {
    DbRecord db(root(), "x");
    db.rec.mode = KIV_OPEN_EXCLUSIVE;
    DBO *dbo = nullptr;
    ASSERT_EQ(sOKAY, dbo_open(KIV_PRIVATE_STORE_ON_DISK, &db.rec, KIV_TRUE, KIV_TRUE, nullptr, &dbo));
    EXPECT_EQ(PSP_SEM_INVALID, dbo->sem);
    EXPECT_EQ(PSP_SEM_INVALID, dbo->data.d->eventSem);
    EXPECT_FALSE(dbo->data.d->vacuumThreadEnabled);
    ASSERT_EQ(sOKAY, dbo_close(dbo, nullptr));
}

// Failed opens: the code, and no descriptor, thread or file left behind.
TEST_F(DboTest, FailedOpenLeavesNothingBehind) {
    struct Case {
        const char *name;
        KIV_BOOL_T create;
        KIV_BOOL_T drop;
        bool inMissingDir; // the database directory inside a directory that does not exist
        KIV_RETCODE want;
    };
    const Case cases[] = {
        {"missing", KIV_FALSE, KIV_FALSE, false, sDBNOTFOUND},
        {"dropped", KIV_FALSE, KIV_TRUE, false, eNODB},
        {"x", KIV_TRUE, KIV_FALSE, true, eMKDIR}, // no separator in the name: no parent is made
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DbRecord db(c.inMissingDir ? root() + "/missing" : root(), c.name);
        db.rec.config.drop = c.drop;
        const size_t fds = entries("/proc/self/fd");
        const size_t threads = entries("/proc/self/task");
        const size_t files = entries(root());
        DBO *dbo = reinterpret_cast<DBO *>(1);
        EXPECT_EQ(c.want, dbo_open(KIV_PRIVATE_STORE_ON_DISK, &db.rec, c.create, KIV_TRUE, nullptr, &dbo));
        EXPECT_EQ(nullptr, dbo);
        EXPECT_EQ(fds, entries("/proc/self/fd"));
        EXPECT_EQ(threads, entries("/proc/self/task"));
        EXPECT_EQ(files, entries(root()));
        EXPECT_FALSE(exists(db.path()));
    }
}

// Commits through the object's own writer; the model follows.
void commit(DBO *dbo, rectest::Txn &txn, rectest::Model &model) {
    kivtest::ObjectLock lock(dbo);
    ASSERT_EQ(sOKAY, txn.commit(dbo->data.d->dbo_pack_mark, KIV_TRANS_UNSAFE, &model));
}

TEST_F(DboTest, CloseWritesFlushMarkOnlyPastThreshold) {
    for (const uint32_t threshold : {0u, 1000000u}) {
        SCOPED_TRACE(threshold);
        DbRecord db(root(), "f" + std::to_string(threshold));
        db.rec.config.idindex_flush_threshold_on_close = threshold;
        DBO *dbo = nullptr;
        ASSERT_EQ(sOKAY, dbo_open(KIV_PRIVATE_STORE_ON_DISK, &db.rec, KIV_TRUE, KIV_TRUE, nullptr, &dbo));
        rectest::Model model;
        rectest::Txn txn;
        txn.insert(2, 1, 2);
        commit(dbo, txn, model);
        EXPECT_GT(dbo->idindex->data.d.flush_object_count, 0u);
        ASSERT_EQ(sOKAY, dbo_close(dbo, nullptr));
        EXPECT_EQ(threshold == 0 ? MARK_IDINDEX_FLUSH : MARK_COMMIT, lastMarkType(&db.rec));
    }
}

// By default a close flushes whatever the index holds since its last flush:
// commits left to redo (a close above a threshold, like a crash) are redone
// by the next open once, and that open's close leaves nothing for later
// opens.
TEST_F(DboTest, ADefaultCloseLeavesNothingToRedo) {
    DbRecord db(root(), "redo");
    EXPECT_EQ(0u, db.rec.config.idindex_flush_threshold_on_close);
    db.rec.config.idindex_flush_threshold_on_close = UINT32_MAX;
    DBO *dbo = nullptr;
    ASSERT_EQ(sOKAY, dbo_open(KIV_PRIVATE_STORE_ON_DISK, &db.rec, KIV_TRUE, KIV_TRUE, nullptr, &dbo));
    rectest::Model model;
    rectest::Txn txn;
    txn.insert(2, 1, 3);
    commit(dbo, txn, model);
    ASSERT_EQ(sOKAY, dbo_close(dbo, nullptr));
    ASSERT_EQ(MARK_COMMIT, lastMarkType(&db.rec));

    b_optionInitializeDbTFS(&db.rec.config);
    db.rec.config.durability = KIV_TRANS_UNSAFE;
    for (const uint32_t redone : {1u, 0u}) {
        SCOPED_TRACE(redone);
        ASSERT_EQ(sOKAY, dbo_open(KIV_PRIVATE_STORE_ON_DISK, &db.rec, KIV_FALSE, KIV_TRUE, nullptr, &dbo));
        EXPECT_EQ(redone != 0, dbo->idindex->data.d.flush_object_count > 0) << "what the open redid";
        ASSERT_EQ(sOKAY, dbo_close(dbo, nullptr));
        EXPECT_EQ(MARK_IDINDEX_FLUSH, lastMarkType(&db.rec));
    }
}

// ---- batch reads -----------------------------------------------------------

class DboReadTest : public DboTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(sOKAY, dbo_open(KIV_PRIVATE_STORE_ON_DISK, &db_.rec, KIV_TRUE, KIV_TRUE, nullptr, &dbo_));
        for (auto &b : bufs_) b_buffInit(&b, tag_);
    }
    void TearDown() override {
        for (auto &b : bufs_) b_buffTerm(&b);
        if (dbo_ != nullptr) {
            EXPECT_EQ(sOKAY, dbo_close(dbo_, nullptr));
        }
    }
    void reopen() {
        ASSERT_EQ(sOKAY, dbo_close(dbo_, nullptr));
        dbo_ = nullptr;
        ASSERT_EQ(sOKAY, dbo_open(KIV_PRIVATE_STORE_ON_DISK, &db_.rec, KIV_FALSE, KIV_TRUE, nullptr, &dbo_));
    }
    KIV_ITEMS batch(KIV_DRAWER d, const std::vector<KIV_SLOT> &slots) {
        KIV_ITEMS items{};
        items.drawerId = d;
        items.count = static_cast<uint32_t>(slots.size());
        for (size_t i = 0; i < slots.size(); ++i) {
            items.items[i].drawerId = d;
            items.items[i].slot = slots[i];
            items.items[i].buffer = &bufs_[i];
        }
        return items;
    }
    // The bytes the transaction writer gives an item of blocks blocks.
    static std::string bytesOf(KIV_SLOT slot, uint32_t blocks) {
        return std::string(size_t{blocks} * PACK_BLOCK_SIZE, static_cast<char>('a' + slot % 26));
    }
    static std::string text(const KIV_BUFFER *b) {
        return std::string(b->data.str == nullptr ? "" : b->data.str, b->len);
    }

    kivtest::Tag tag_;
    DbRecord db_{tmp_.path(), "r"};
    DBO *dbo_ = nullptr;
    KIV_BUFFER bufs_[KIV_ITEMS_MAX]{};
};

TEST_F(DboReadTest, RandomMixesOfLiveAndDeletedSlots) {
    std::mt19937 rng(7);
    rectest::Model model;
    for (int t = 0; t < 6; ++t) {
        rectest::Txn txn;
        for (KIV_SLOT s = 0; s < 80; ++s) {
            if (rng() % 3 != 0 || txn.touches(3, s)) continue;
            if (model.count({3, s}) == 0) {
                txn.insert(3, s, static_cast<uint16_t>(1 + rng() % 5));
            } else if (rng() % 2 == 0) {
                txn.remove(3, s);
            } else {
                txn.update(3, s, static_cast<uint16_t>(1 + rng() % 5));
            }
        }
        commit(dbo_, txn, model);
    }
    reopen();
    for (int round = 0; round < 20; ++round) {
        std::vector<KIV_SLOT> slots(100);
        for (KIV_SLOT s = 0; s < 100; ++s) slots[s] = s; // slots 80 and up were never written
        std::shuffle(slots.begin(), slots.end(), rng);
        slots.resize(1 + rng() % KIV_ITEMS_MAX);
        KIV_ITEMS items = batch(3, slots);
        ASSERT_EQ(sOKAY, dbo_read_items(dbo_, dbo_->data.d->dboi->data.d, &items));
        for (size_t i = 0; i < slots.size(); ++i) {
            const auto it = model.find({3, slots[i]});
            SCOPED_TRACE(slots[i]);
            if (it == model.end()) {
                EXPECT_EQ(KIV_ITEM_DELETED, items.items[i].state);
                EXPECT_EQ(0u, bufs_[i].len);
            } else {
                EXPECT_EQ(KIV_ITEM_EXIST, items.items[i].state);
                EXPECT_EQ(bytesOf(slots[i], it->second.blocks), text(&bufs_[i]));
            }
        }
    }
}

TEST_F(DboReadTest, AdjacentItemsAreReadWithOneCall) {
    rectest::Model model;
    rectest::Txn txn;
    for (KIV_SLOT s = 0; s < 12; ++s) txn.insert(2, s, static_cast<uint16_t>(1 + s % 3));
    commit(dbo_, txn, model);
    reopen();
    kivtest::WrappedFileTable files;
    // Reopened under the table, so that the pack file's reads are counted.
    reopen();
    struct Case {
        std::vector<KIV_SLOT> slots;
        uint64_t calls;
    };
    const Case cases[] = {
        {{7, 2, 0, 11, 5, 1, 3, 10, 4, 9, 6, 8}, 1}, // every item, shuffled: one run
        {{3, 4, 5, 40}, 1},                          // a run and a missing slot
        {{9, 1, 2, 8}, 1},                           // two runs a few blocks apart: one call
        {{40, 41}, 0},                               // nothing to read
    };
    for (const Case &c : cases) {
        files.clearReads();
        KIV_ITEMS items = batch(2, c.slots);
        ASSERT_EQ(sOKAY, dbo_read_items(dbo_, nullptr, &items));
        EXPECT_EQ(c.calls, files.reads("p00000000.pack")) << c.slots.size() << " items";
        for (size_t i = 0; i < c.slots.size(); ++i) {
            const auto it = model.find({2, c.slots[i]});
            EXPECT_EQ(it == model.end() ? std::string() : bytesOf(c.slots[i], it->second.blocks), text(&bufs_[i]));
        }
    }
}

// Items updated in random order, a few a transaction, lie scattered with
// some neighbours adjacent and others a transaction's marks apart. A batch
// reads them with one call per run of items at most 256 blocks apart (none
// for a run whose chunks the pack's chunk cache holds) and answers exactly
// as reading them one by one does.
TEST_F(DboReadTest, UpdatedItemsAreReadInRunsOfNearbyItems) {
    constexpr KIV_DRAWER kDrawer = 6;
    constexpr KIV_SLOT kItems = 48;
    std::mt19937 rng(11);
    rectest::Model model;
    std::map<KIV_SLOT, std::string> want;
    auto fill = [](KIV_SLOT slot, uint32_t blocks, int version) {
        return std::string(size_t{blocks} * PACK_BLOCK_SIZE,
                           static_cast<char>('A' + (slot * 7 + static_cast<KIV_SLOT>(version)) % 26));
    };
    {
        rectest::Txn txn;
        for (KIV_SLOT s = 0; s < kItems; ++s) {
            want[s] = fill(s, static_cast<uint32_t>(1 + s % 3), 0);
            txn.put(kDrawer, s, false, want[s]);
        }
        commit(dbo_, txn, model);
    }
    std::vector<KIV_SLOT> order(kItems);
    std::iota(order.begin(), order.end(), KIV_SLOT{0});
    std::shuffle(order.begin(), order.end(), rng);
    KIV_SLOT bigs = 0;
    for (size_t i = 0; i < order.size();) {
        rectest::Txn txn;
        for (size_t n = 1 + rng() % 4; n > 0 && i < order.size(); --n, ++i) {
            const KIV_SLOT s = order[i];
            if (s % 11 == 5) {
                txn.remove(kDrawer, s);
                want.erase(s);
            } else {
                want[s] = fill(s, static_cast<uint32_t>(1 + rng() % 4), 1);
                txn.put(kDrawer, s, true, want[s]);
            }
        }
        commit(dbo_, txn, model);
        if (rng() % 3 == 0) { // a large item in between: the runs either side of it stay apart
            rectest::Txn big;
            big.insert(kDrawer + 1, bigs++, 300);
            commit(dbo_, big, model);
        }
    }
    reopen();
    kivtest::WrappedFileTable files;
    reopen(); // under the table, so that the pack file's reads are counted
    size_t manyRuns = 0;
    for (int round = 0; round < 12; ++round) {
        std::vector<KIV_SLOT> slots(kItems + 8); // slots kItems and up were never written
        std::iota(slots.begin(), slots.end(), KIV_SLOT{0});
        std::shuffle(slots.begin(), slots.end(), rng);
        slots.resize(round == 0 ? KIV_ITEMS_MAX - 1 : 1 + rng() % (KIV_ITEMS_MAX - 1));
        slots.push_back(slots.front()); // a slot twice
        SCOPED_TRACE(round);
        // The runs the batch should be read in, from the items' addresses.
        std::vector<rectest::Item> live;
        for (const KIV_SLOT s : slots)
            if (want.count(s) != 0) live.push_back(model.at({kDrawer, s}));
        std::sort(live.begin(), live.end(), [](const rectest::Item &a, const rectest::Item &b) { return a.at < b.at; });
        uint64_t runs = 0, start = 0, end = 0;
        // Runs the pack's chunk cache does not keep: too long for it, or
        // reaching into the file's last, partial chunk.
        uint64_t pastCache = 0;
        const uint32_t size = pack_find_file(dbo_->data.d->pack, 0)->size;
        auto endRun = [&] {
            if (runs != 0 && ((end - start) * PACK_BLOCK_SIZE > (PACK_CACHE_RUN_CHUNKS - 1) * PACK_CHUNK_SIZE ||
                              (kiv::tfs::physicalBlock(end - 1) + 1) * PACK_BLOCK_SIZE > size - size % PACK_CHUNK_SIZE))
                ++pastCache;
        };
        for (const rectest::Item &it : live) {
            if (runs == 0 || it.at > end + 256) {
                endRun();
                ++runs;
                start = it.at;
                end = it.at + it.blocks;
            } else {
                end = std::max(end, it.at + it.blocks);
            }
        }
        endRun();
        if (runs > 2) ++manyRuns;

        // From an empty chunk cache, one read a run; again, none but for the
        // runs that go past the cache.
        kiv::tfs::dropCachedChunks(dbo_->data.d->pack, 0, 0);
        files.clearReads();
        KIV_ITEMS items = batch(kDrawer, slots);
        ASSERT_EQ(sOKAY, dbo_read_items(dbo_, dbo_->data.d->dboi->data.d, &items));
        EXPECT_EQ(runs, files.reads("p00000000.pack"));
        files.clearReads();
        KIV_ITEMS again = batch(kDrawer, slots);
        ASSERT_EQ(sOKAY, dbo_read_items(dbo_, dbo_->data.d->dboi->data.d, &again));
        EXPECT_EQ(pastCache, files.reads("p00000000.pack"));
        std::vector<std::string> got;
        for (size_t i = 0; i < slots.size(); ++i) got.push_back(text(&bufs_[i]));
        for (size_t i = 0; i < slots.size(); ++i) {
            SCOPED_TRACE(slots[i]);
            const bool present = want.count(slots[i]) != 0;
            EXPECT_EQ(present ? KIV_ITEM_EXIST : KIV_ITEM_DELETED, items.items[i].state);
            EXPECT_EQ(present ? want[slots[i]] : std::string(), got[i]);
            KIV_ITEMS one = batch(kDrawer, {slots[i]});
            ASSERT_EQ(sOKAY, dbo_read_items(dbo_, dbo_->data.d->dboi->data.d, &one));
            EXPECT_EQ(items.items[i].state, one.items[0].state);
            EXPECT_EQ(got[i], text(&bufs_[0]));
        }
    }
    EXPECT_GT(manyRuns, 0u); // the cases did split into runs
}

// Single items read one at a time in the order of their addresses (a scan
// in the rows' order) share the pack's read-ahead: a read for the first,
// one to fill the read-ahead, then none. Read backwards, each is read on its
// own. After a commit appends the new versions of some items, reading
// forward again gives the new bytes, never the read-ahead's old ones.
TEST_F(DboReadTest, ForwardSingleReadsShareTheReadAhead) {
    constexpr KIV_DRAWER kDrawer = 4;
    constexpr KIV_SLOT kItems = 60;
    rectest::Model model;
    std::map<KIV_SLOT, std::string> want;
    auto fill = [](KIV_SLOT slot, uint32_t blocks, int version) {
        return std::string(size_t{blocks} * PACK_BLOCK_SIZE,
                           static_cast<char>('a' + (slot * 3 + static_cast<KIV_SLOT>(version)) % 26));
    };
    {
        rectest::Txn txn;
        for (KIV_SLOT s = 0; s < kItems; ++s) {
            want[s] = fill(s, static_cast<uint32_t>(1 + s % 3), 0);
            txn.put(kDrawer, s, false, want[s]);
        }
        commit(dbo_, txn, model);
    }
    reopen();
    kivtest::WrappedFileTable files;
    reopen(); // under the table, so that the pack file's reads are counted
    // The slots in the order of their items' addresses.
    auto byAddress = [&] {
        std::vector<KIV_SLOT> order;
        for (const auto &w : want) order.push_back(w.first);
        std::sort(order.begin(), order.end(), [&](KIV_SLOT a, KIV_SLOT b) {
            return model.at({kDrawer, a}).at < model.at({kDrawer, b}).at;
        });
        return order;
    };
    auto readEach = [&](const std::vector<KIV_SLOT> &order) {
        for (const KIV_SLOT s : order) {
            SCOPED_TRACE(s);
            KIV_ITEMS one = batch(kDrawer, {s});
            ASSERT_EQ(sOKAY, dbo_read_items(dbo_, dbo_->data.d->dboi->data.d, &one));
            EXPECT_EQ(KIV_ITEM_EXIST, one.items[0].state);
            EXPECT_EQ(want[s], text(&bufs_[0]));
        }
    };
    std::vector<KIV_SLOT> order = byAddress();
    files.clearReads();
    readEach(order);
    EXPECT_LE(files.reads("p00000000.pack"), 2u);

    std::reverse(order.begin(), order.end());
    files.clearReads();
    readEach(order);
    EXPECT_EQ(static_cast<uint64_t>(kItems), files.reads("p00000000.pack"));

    // New versions of every third item, appended by a commit while the
    // read-ahead holds the old ones.
    std::reverse(order.begin(), order.end());
    readEach(std::vector<KIV_SLOT>(order.begin(), order.begin() + 5));
    {
        rectest::Txn txn;
        for (KIV_SLOT s = 0; s < kItems; s += 3) {
            want[s] = fill(s, static_cast<uint32_t>(1 + s % 2), 1);
            txn.put(kDrawer, s, true, want[s]);
        }
        commit(dbo_, txn, model);
    }
    readEach(byAddress());
    readEach(order); // the old order: the updated items now lie elsewhere
}

// The reader's own changes, not yet committed, decide the answer.
TEST_F(DboReadTest, OwnChangesAnswerWithEvictStates) {
    rectest::Model model;
    rectest::Txn txn;
    for (KIV_SLOT s = 0; s < 6; ++s) txn.insert(4, s, 2);
    commit(dbo_, txn, model);
    DBOI_DISK *dd = dbo_->data.d->dboi->data.d;
    const rectest::Item five = model.at({4, 5});
    auto change = [&](KIV_SLOT slot, KIV_CHANGE_ACTION a) {
        KIV_CHANGE_DISK c{};
        c.drawerId = 4;
        c.slot = slot;
        c.action = static_cast<uint16_t>(a);
        c.onu.newLoc_num_blocks = static_cast<uint16_t>(five.blocks);
        c.ond.newLoc_block_offset = five.at;
        return c;
    };
    std::vector<KIV_CHANGE_DISK> changes = {
        change(0, KIV_UPDATE_ACTION),        change(1, KIV_DELETE_ACTION),       change(7, KIV_INSERT_ACTION),
        change(8, KIV_INSERT_DELETE_ACTION), change(2, KIV_DELETE_RANGE_ACTION), // covers 2 and 3 (live), and 4 below
    };
    changes.back().ond.num_deleted = 2;
    changes.push_back(change(20, KIV_DELETE_RANGE_ACTION));
    changes.back().ond.num_deleted = 3; // covers 20 to 22, never written
    for (KIV_CHANGE_DISK &c : changes) ASSERT_EQ(sOKAY, b_btAdd(dd->btChanges, &c));
    KIV_ITEMS items = batch(4, {0, 1, 7, 8, 3, 21, 4, 5});
    ASSERT_EQ(sOKAY, dbo_read_items(dbo_, dd, &items));
    const KIV_ITEM_STATE want[] = {KIV_ITEM_EVICT_UPDATE, KIV_ITEM_EVICT_DELETE, KIV_ITEM_EVICT_INSERT,
                                   KIV_ITEM_DELETED,      KIV_ITEM_EVICT_DELETE, KIV_ITEM_DELETED,
                                   KIV_ITEM_EXIST,        KIV_ITEM_EXIST};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(want[i], items.items[i].state) << i;
    EXPECT_EQ(bytesOf(5, five.blocks), text(&bufs_[0]));
    EXPECT_EQ(bytesOf(5, five.blocks), text(&bufs_[2]));
    EXPECT_EQ(0u, bufs_[1].len);
    EXPECT_EQ(bytesOf(4, 2), text(&bufs_[6]));
    // A scratch reader without a change list sees the committed state.
    ASSERT_EQ(sOKAY, dbo_read_items(dbo_, nullptr, &items));
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(items.items[i].slot < 6 ? KIV_ITEM_EXIST : KIV_ITEM_DELETED, items.items[i].state) << i;
    while (b_btDeleteFirst(dd->btChanges) != nullptr) {
    }
}

// ---- in memory -------------------------------------------------------------

TEST_F(DboTest, InMemoryOpens) {
    DbRecord ondisk(root(), "d");
    DBO *dbo = nullptr;
    ASSERT_EQ(sOKAY, dbo_open(KIV_PRIVATE_STORE_ON_DISK, &ondisk.rec, KIV_TRUE, KIV_TRUE, nullptr, &dbo));
    ASSERT_EQ(sOKAY, dbo_close(dbo, nullptr));
    EXPECT_EQ(eINMEMMISMATCH,
              dbo_open(KIV_PRIVATE_STORE_IN_MEM_VOLATILE, &ondisk.rec, KIV_TRUE, KIV_FALSE, nullptr, &dbo));
    EXPECT_EQ(nullptr, dbo);

    DbRecord none(root(), "m");
    EXPECT_EQ(sDBNOTFOUND, dbo_open(KIV_PRIVATE_STORE_IN_MEM_KEEP, &none.rec, KIV_FALSE, KIV_FALSE, nullptr, &dbo));
    // The load kinds start empty, to be filled from disk by the database's open.
    ASSERT_EQ(sOKAY, dbo_open(KIV_PRIVATE_STORE_IN_MEM_LOAD, &none.rec, KIV_FALSE, KIV_FALSE, nullptr, &dbo));
    EXPECT_TRUE(dbo->needsLoad);
    EXPECT_EQ(sOKAY, dbo_close(dbo, nullptr));
    ASSERT_EQ(sOKAY, dbo_open(KIV_PRIVATE_STORE_IN_MEM_VOLATILE, &none.rec, KIV_TRUE, KIV_FALSE, nullptr, &dbo));
    EXPECT_EQ(DBO_TYPE_MEM, dbo->type);
    EXPECT_FALSE(exists(none.path())); // nothing on disk
    kivtest::Tag tag;
    KIV_BUFFER b{};
    b_buffInit(&b, tag);
    KIV_ITEMS items{};
    items.drawerId = 2;
    items.count = 1;
    items.items[0] = KIV_ITEM{};
    items.items[0].drawerId = 2;
    items.items[0].slot = 3;
    items.items[0].buffer = &b;
    ASSERT_EQ(sOKAY, dbo_read_items(dbo, nullptr, &items));
    EXPECT_EQ(KIV_ITEM_DELETED, items.items[0].state);
    EXPECT_EQ(sOKAY, dbo_close(dbo, nullptr));
    b_buffTerm(&b);
}

// Reads in memory hand out copies: the entry's bytes may be freed by a
// later commit while the caller still holds its buffer.
TEST_F(DboTest, InMemoryReadsCopyTheEntryBytes) {
    DbRecord db(root(), "copy");
    DBO *dbo = nullptr;
    ASSERT_EQ(sOKAY, dbo_open(KIV_PRIVATE_STORE_IN_MEM_VOLATILE, &db.rec, KIV_TRUE, KIV_FALSE, nullptr, &dbo));
    DBOI *dboi = nullptr;
    ASSERT_EQ(sOKAY, dboi_alloc(dbo, &dboi));
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    auto put = [&](KIV_SLOT slot, const std::string &committed, const std::string &pending) {
        ID_INDEX_DRAWER_ENTRY_MEM *e = nullptr;
        ASSERT_EQ(sOKAY, dboi_allocate_entry_mem(&e, dboi));
        e->drawerId = 5;
        e->slot = slot;
        e->status = pending.empty() ? INMEM_STATUS_LOADED : INMEM_STATUS_UPDATED;
        auto copy = [&](const std::string &t, uint8_t *&to, uint32_t &len) {
            if (t.empty()) return;
            to = static_cast<uint8_t *>(PSP_GET_MEM(t.size(), dbo->tag, PSP_MEM_PLAIN, nullptr));
            ASSERT_NE(nullptr, to);
            std::memcpy(to, t.data(), t.size());
            len = static_cast<uint32_t>(t.size());
        };
        copy(committed, e->data, e->data_len);
        copy(pending, e->updated_data, e->updated_data_len);
        ASSERT_EQ(sOKAY, b_mapSet(drawer->map, slot, reinterpret_cast<B_MAP_VALUE>(e)));
    };
    {
        kivtest::ObjectLock lock(dbo);
        ASSERT_EQ(sOKAY, idindex_access_drawer(dbo->idindex, 5, &drawer));
        put(1, "committed one", "");
        put(2, "old two", "pending two");
    }
    kivtest::Tag tag;
    KIV_BUFFER bufs[3];
    KIV_ITEMS items{};
    items.drawerId = 5;
    items.count = 3;
    const KIV_SLOT slots[] = {2, 9, 1};
    for (uint32_t i = 0; i < 3; ++i) {
        b_buffInit(&bufs[i], tag);
        items.items[i].drawerId = 5;
        items.items[i].slot = slots[i];
        items.items[i].buffer = &bufs[i];
    }
    ASSERT_EQ(sOKAY, dbo_read_items(dbo, nullptr, &items));
    EXPECT_EQ(KIV_ITEM_EXIST, items.items[0].state);
    EXPECT_EQ(KIV_ITEM_DELETED, items.items[1].state);
    EXPECT_EQ(KIV_ITEM_EXIST, items.items[2].state);
    // The store's bytes go, as a commit would free them.
    {
        kivtest::ObjectLock lock(dbo);
        idindex_remove_drawer_entries(&dbo->idindex->data.m, drawer);
    }
    // Pending bytes are their writer's alone: this reader gets the committed ones.
    EXPECT_EQ("old two", std::string(bufs[0].data.str, bufs[0].len));
    EXPECT_EQ(0u, bufs[1].len);
    EXPECT_EQ("committed one", std::string(bufs[2].data.str, bufs[2].len));
    for (KIV_BUFFER &b : bufs) b_buffTerm(&b);
    dboi_free(dboi);
    EXPECT_EQ(sOKAY, dbo_close(dbo, nullptr));
}

} // namespace

namespace {

// Every file and directory under dir with its size, sorted.
std::string listTree(const std::string &dir) {
    std::vector<std::string> out;
    std::vector<std::string> todo{""};
    while (!todo.empty()) {
        const std::string rel = todo.back();
        todo.pop_back();
        DIR *d = ::opendir((dir + rel).c_str());
        if (d == nullptr) continue;
        while (const dirent *e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            struct stat st {};
            const std::string p = rel + "/" + n;
            if (::stat((dir + p).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                out.push_back(p + "/");
                todo.push_back(p);
            } else {
                out.push_back(p + " " + std::to_string(st.st_size));
            }
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    std::string s;
    for (const std::string &e : out) s += e + "\n";
    return s;
}

// Opening a database, made or found, failing at every allocation and every
// file operation: the failed open leaves no memory, descriptor, thread,
// directory or file, and opening again succeeds.
TEST(DboOpenFaults, AFailedOpenLeavesNothingBehind) {
    struct Holder {
        kivtest::TempDir dir;
        DbRecord db{dir.path(), "a/b"};
        DBO *dbo = nullptr;
        size_t threads = 0;
        ~Holder() { dbo_free(dbo); }
    };
    for (const kivtest::FaultKind kind : {kivtest::FaultKind::Alloc, kivtest::FaultKind::FileOp}) {
        // {the database exists, the open may create it, its index was
        // flushed at its close (or its commit is left to redo)}: a failure
        // must never pass an existing database for a missing one and make it
        // anew.
        struct Shape {
            bool exists, create, flushed;
        };
        for (const auto &[exists, create, flushed] :
             {Shape{false, true, false}, {true, false, false}, {true, true, false}, {true, false, true}}) {
            kivtest::FaultCase c;
            c.kind = kind;
            c.name = std::string(kind == kivtest::FaultKind::Alloc ? "alloc" : "fileop") +
                     (exists ? " existing" : " created") + (create ? " with create" : "") +
                     (flushed ? ", index flushed" : "");
            // A vacuum thread that cannot start answers as the platform does.
            c.codes = {eNOMEMORY, ePSP_FAILURE};
            if (kind == kivtest::FaultKind::FileOp)
                c.codes = {eNOMEMORY, eFILEIO, eFILEOPEN, eFILEINUSE, eMKDIR, eBADREAD};
            c.make = [exists = exists, create = create, flushed = flushed](PSP_UNWIND_TARGET *) {
                auto h = std::make_shared<Holder>();
                if (exists) {
                    h->db.rec.config.idindex_flush_threshold_on_close = flushed ? 0 : UINT32_MAX;
                    EXPECT_EQ(sOKAY,
                              dbo_open(KIV_PRIVATE_STORE_ON_DISK, &h->db.rec, KIV_TRUE, KIV_TRUE, nullptr, &h->dbo));
                    rectest::Txn txn; // a database exists once it holds a commit
                    rectest::Model model;
                    txn.insert(2, 1, 2);
                    commit(h->dbo, txn, model);
                    dbo_free(h->dbo);
                    h->dbo = nullptr;
                }
                h->threads = entries("/proc/self/task");
                kivtest::FaultSubject s;
                s.op = [h, create] {
                    const KIV_RETCODE rc = dbo_open(KIV_PRIVATE_STORE_ON_DISK, &h->db.rec,
                                                    create ? KIV_TRUE : KIV_FALSE, KIV_TRUE, nullptr, &h->dbo);
                    // A failed open leaves no vacuum thread running (a thread
                    // joined just before may still be listed, never a new one).
                    if (rc != sOKAY) {
                        EXPECT_LE(entries("/proc/self/task"), h->threads);
                    }
                    return rc;
                };
                s.dump = [h] { return listTree(h->dir.path()); };
                s.keep = h;
                return s;
            };
            SCOPED_TRACE(c.name);
            kivtest::runFaultLoop(c);
        }
    }
}

} // namespace
