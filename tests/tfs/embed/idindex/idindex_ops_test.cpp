// ID-index operations on disk: slots set, deleted and looked up on real
// files and found again after a reopen, pages handed out, created and freed
// with their directory entries and used counts, drawer records, the search
// for the first slot holding an item, the object's open and initialize, and
// the guard that serialises it in place of mutexes of its own.
#include <functional>
#include <vector>

#include "fault_loop.h"
#include "file_table_wrap.h"
#include "idindex_fixture.h"
#include "psp/kiv_assert.h"
#include "psp/psp_lock.h"
#include "tfs/embed/tfs_bytes.h"

namespace {

using idxtest::fileName;

class IdIndexOps : public kivtest::TempDirTest {
  protected:
    idxtest::Db db_{tmp_.path()};
};

TEST_F(IdIndexOps, ANewIndexNeedsInitAndAnInitializedOneDoesNot) {
    {
        idxtest::Opened index(&db_.rec);
        EXPECT_EQ(sDBNEEDSINIT, index.openCode);
        EXPECT_EQ(ID_INDEX_TYPE_DISK, index.ix->type);
        EXPECT_EQ(PSP_SEM_INVALID, index.ix->guard) << "the opening thread's until its owner names a guard";
        index.page(2, 0);
        ASSERT_EQ(sOKAY, idindex_flush(index.ix));
    }
    idxtest::Opened again(&db_.rec);
    EXPECT_EQ(sOKAY, again.openCode);
    EXPECT_FALSE(idindex_needs_init(again.ix));

    db_.rec.mode = KIV_OPEN_EXCLUSIVE;
    idxtest::Opened exclusive(&db_.rec);
    ASSERT_EQ(sOKAY, idindex_scan_dir_pages(exclusive.ix));
    ID_INDEX_DRAWER_INFO *d = nullptr;
    ASSERT_EQ(sOKAY, idindex_find_drawer(exclusive.ix, 2, &d)) << "found in the directory";
    ASSERT_EQ(sOKAY, idindex_initialize(exclusive.ix));
    EXPECT_FALSE(filetest::exists(tmp_.file(fileName(0)))) << "initialize deletes the files";
    EXPECT_EQ(0u, exclusive.ix->data.d.num_pages);
    EXPECT_EQ(sNOTFOUND, idindex_find_drawer(exclusive.ix, 2, &d)) << "and forgets the drawers";
}

TEST_F(IdIndexOps, ASlotWithoutPageReadsDeletedWithoutError) {
    idxtest::Opened index(&db_.rec);
    EXPECT_EQ(0u, index.blocksAt(7, 3)) << "drawer without record";
    ID_INDEX_DRAWER_INFO *d = index.drawer(7);
    uint64_t bo = 0;
    EXPECT_EQ(0u, index.blocksAt(7, 3, 0, &bo));
    EXPECT_EQ(IDINDEX_DELETED_OFFSET, bo);

    // A page requested but not created yet reads the same; the request is
    // remembered in the drawer's map.
    int asked = 0;
    auto request = [](KIV_DRAWER drawer, uint64_t seq, void *ctx, uint64_t *pageID) -> KIV_RETCODE {
        EXPECT_EQ(7u, drawer);
        EXPECT_EQ(1u, seq);
        ++*static_cast<int *>(ctx);
        *pageID = IDINDEX_NO_PAGE;
        return sOKAY;
    };
    KIV_BOOL_T deleted = KIV_FALSE;
    uint32_t n = 1;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(sOKAY,
                  idindex_lookup_disk(index.ix, d, IDINDEX_PAGE_ENTRIES + 5, 0, &deleted, &bo, &n, request, &asked));
    EXPECT_TRUE(deleted);
    EXPECT_EQ(1, asked) << "the second lookup finds the request in the map";

    // Changing a slot needs its page.
    EXPECT_EQ(sNOTFOUND, idindex_set_disk(index.ix, d, 3, 100, 1));
}

// Slots land in the pages of their sequence, the directory records the
// pages, and after a flush a fresh index finds everything from the files.
TEST_F(IdIndexOps, SlotsSurviveAFlushAndAReopen) {
    struct Slot {
        KIV_DRAWER drawer;
        KIV_SLOT slot;
        uint64_t offset;
        uint32_t blocks;
        uint32_t reads;
    };
    const std::vector<Slot> slots = {{2, 0, 0x10, 1, 1},
                                     {2, IDINDEX_PAGE_ENTRIES - 1, 0x8000000, 2114, 2114},
                                     {2, IDINDEX_PAGE_ENTRIES, 0x8000123, 2115, 2146}, // rounded up
                                     {3, 5, 0x7FFFFFFFFFFFF, IDINDEX_MAX_BLOCKS, IDINDEX_MAX_BLOCKS}};
    uint64_t pageOfSeq1 = 0;
    {
        idxtest::Opened index(&db_.rec);
        index.page(2, 0);
        pageOfSeq1 = index.page(2, 1);
        index.page(3, 0);
        for (const Slot &s : slots)
            ASSERT_EQ(sOKAY, idindex_set_disk(index.ix, index.drawer(s.drawer), s.slot, s.offset, s.blocks));
        ASSERT_EQ(sOKAY, idindex_set_disk(index.ix, index.drawer(2), 7, 0x20, 3));
        ASSERT_EQ(sOKAY, idindex_delete_disk(index.ix, index.drawer(2), 7));
        EXPECT_EQ(eTFS_IDINDEXLENGTH, idindex_set_disk(index.ix, index.drawer(2), 8, 0x30, IDINDEX_MAX_BLOCKS + 1));
        EXPECT_EQ(eTFS_IDINDEXOFFSET, idindex_set_disk(index.ix, index.drawer(2), 8, IDINDEX_MAX_ADDRESS, 1));
        ASSERT_EQ(sOKAY, idindex_flush(index.ix));
        EXPECT_EQ(0u, index.ix->data.d.flush_object_count);
    }
    idxtest::Opened index(&db_.rec);
    ASSERT_EQ(sOKAY, idindex_scan_dir_pages(index.ix));
    uint64_t found = 0;
    ASSERT_EQ(sOKAY, idindex_find_page(index.drawer(2), 1, &found, nullptr, nullptr));
    EXPECT_EQ(pageOfSeq1, found);
    for (const Slot &s : slots) {
        uint64_t bo = 0;
        EXPECT_EQ(s.reads, index.blocksAt(s.drawer, s.slot, 0, &bo)) << s.slot;
        EXPECT_EQ(s.offset, bo) << s.slot;
    }
    EXPECT_EQ(0u, index.blocksAt(2, 7)) << "deleted";
    EXPECT_EQ(0u, index.blocksAt(2, 8)) << "refused entries wrote nothing";
    // The entry is stored big-endian at 8 + 8 x (slot mod 8,191) of its page.
    BCACHE_HANDLE h = nullptr;
    uint8_t *p = nullptr;
    ASSERT_EQ(sOKAY, idindex_access_page(index.ix, pageOfSeq1, KIV_FALSE, &h, &p));
    EXPECT_EQ((uint64_t{0x8000123} << 12) | 2115u, kiv::tfs::getBE64(p + 8));
    idindex_release_page(index.ix, h, KIV_FALSE);
}

// A run of changes holds a page while the slots stay on it and moves on to
// the next page or drawer; it sets, empties and refuses exactly as the
// one-by-one calls do, carries on after a slot whose page does not exist,
// and what it wrote is found after a flush and a reopen.
TEST_F(IdIndexOps, ARunSetsWhatSlotBySlotSettingSets) {
    const KIV_SLOT far = IDINDEX_PAGE_ENTRIES + 3;
    {
        idxtest::Opened index(&db_.rec);
        index.page(2, 0);
        index.page(2, 1);
        index.page(3, 0);
        ASSERT_EQ(sOKAY, idindex_set_disk(index.ix, index.drawer(2), 6, 0x60, 6)); // emptied by the run
        ID_INDEX_SET_RUN run{};
        ID_INDEX_DRAWER_INFO *two = index.drawer(2), *three = index.drawer(3), *four = index.drawer(4);
        EXPECT_EQ(sOKAY, idindex_set_run_disk(index.ix, &run, two, 1, 0x10, 1));
        EXPECT_EQ(sOKAY, idindex_set_run_disk(index.ix, &run, two, 2, 0x20, 2));
        EXPECT_EQ(sOKAY, idindex_set_run_disk(index.ix, &run, two, 6, 0, 0));
        EXPECT_EQ(eTFS_IDINDEXLENGTH, idindex_set_run_disk(index.ix, &run, two, 7, 0x30, IDINDEX_MAX_BLOCKS + 1));
        EXPECT_EQ(sOKAY, idindex_set_run_disk(index.ix, &run, two, far, 0x40, 4));
        EXPECT_EQ(sOKAY, idindex_set_run_disk(index.ix, &run, three, 1, 0x50, 5));
        EXPECT_EQ(sNOTFOUND, idindex_set_run_disk(index.ix, &run, four, 1, 0x70, 7)) << "no page";
        EXPECT_EQ(sNOTFOUND, idindex_set_run_disk(index.ix, &run, two, 2 * IDINDEX_PAGE_ENTRIES, 0x70, 7));
        EXPECT_EQ(sOKAY, idindex_set_run_disk(index.ix, &run, three, 2, 0x80, 8)) << "after a failed one";
        EXPECT_EQ(sOKAY, idindex_set_run_disk(index.ix, &run, two, 3, 0x90, 9)) << "back to an earlier page";
        idindex_end_run_disk(index.ix, &run);
        EXPECT_EQ(nullptr, run.page_handle);
        ASSERT_EQ(sOKAY, idindex_flush(index.ix));
    }
    idxtest::Opened index(&db_.rec);
    ASSERT_EQ(sOKAY, idindex_scan_dir_pages(index.ix));
    const struct {
        KIV_DRAWER drawer;
        KIV_SLOT slot;
        uint32_t blocks;
    } want[] = {{2, 1, 1}, {2, 2, 2}, {2, 3, 9}, {2, 6, 0}, {2, 7, 0}, {2, far, 4}, {3, 1, 5}, {3, 2, 8}, {4, 1, 0}};
    for (const auto &w : want) EXPECT_EQ(w.blocks, index.blocksAt(w.drawer, w.slot)) << w.drawer << ":" << w.slot;
}

// Page ids: free ones first, else the next after those handed out, never a
// directory page; the directory counts the pages in use; freeing the last
// page of a drawer frees its record.
TEST_F(IdIndexOps, PagesAreHandedOutCreatedAndDestroyed) {
    idxtest::Opened index(&db_.rec);
    ID_INDEX_DISK &d = index.ix->data.d;
    uint64_t a = 0, b = 0;
    ASSERT_EQ(sOKAY, idindex_sequence_page(index.ix, 2, 0, &a));
    ASSERT_EQ(sOKAY, idindex_sequence_page(index.ix, 2, 1, &b));
    EXPECT_EQ(1u, a) << "page 0 is the group's directory";
    EXPECT_EQ(2u, b);
    EXPECT_EQ(3u, d.extra_pages);
    uint64_t again = 0;
    ASSERT_EQ(sOKAY, idindex_sequence_page(index.ix, 2, 1, &again));
    EXPECT_EQ(b, again) << "a sequence keeps its id";
    // Created out of order: the pages before come into being too.
    ASSERT_EQ(sOKAY, idindex_create_page(index.ix, 2, 1, b));
    ASSERT_EQ(sOKAY, idindex_create_page(index.ix, 2, 0, a));
    EXPECT_EQ(3u, d.num_pages);
    EXPECT_EQ(0u, d.extra_pages);
    EXPECT_EQ(eDBCORRUPTED, idindex_create_page(index.ix, 2, 2, IDINDEX_GROUP_PAGES));

    uint32_t used = 0;
    ASSERT_EQ(sOKAY, idindex_get_num_used(index.ix, nullptr, 0, &used, nullptr, nullptr, nullptr));
    EXPECT_EQ(2u, used) << "directory page 0 counts two pages";
    ASSERT_EQ(sOKAY, idindex_set_num_used(index.ix, index.drawer(2), 1, 42));
    uint64_t id = 0;
    ASSERT_EQ(sOKAY, idindex_get_num_used(index.ix, index.drawer(2), 1, &used, &id, nullptr, nullptr));
    EXPECT_EQ(42u, used);
    EXPECT_EQ(b, id);
    ASSERT_EQ(sOKAY, idindex_get_num_used(index.ix, index.drawer(2), 9, &used, &id, nullptr, nullptr));
    EXPECT_EQ(0u, used) << "a page that does not exist";
    EXPECT_EQ(sNOTFOUND, idindex_set_num_used(index.ix, index.drawer(2), 9, 1));

    ID_INDEX_DRAWER_INFO *dr = index.drawer(2);
    EXPECT_EQ(sNOTFOUND, idindex_destroy_page(index.ix, dr, 5, a)) << "not in the map";
    ASSERT_EQ(sOKAY, idindex_destroy_page(index.ix, dr, 1, b));
    ASSERT_EQ(sOKAY, idindex_find_drawer(index.ix, 2, &dr)) << "one page left";
    ASSERT_EQ(sOKAY, idindex_destroy_page(index.ix, dr, 0, a));
    EXPECT_EQ(sNOTFOUND, idindex_find_drawer(index.ix, 2, &dr)) << "the last page took the record";
    ASSERT_EQ(sOKAY, idindex_get_num_used(index.ix, nullptr, 0, &used, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, used);

    // Freed ids come back first, smallest first, and empty.
    ASSERT_EQ(sOKAY, idindex_sequence_page(index.ix, 4, 0, &id));
    EXPECT_EQ(a, id);
    ASSERT_EQ(sOKAY, idindex_create_page(index.ix, 4, 0, id));
    EXPECT_EQ(0u, index.blocksAt(4, 0));

    // The id after the last of a group skips the next directory page.
    d.extra_pages = IDINDEX_GROUP_PAGES - d.num_pages;
    ASSERT_EQ(sOKAY, idindex_sequence_page(index.ix, 4, 1, &id));
    EXPECT_EQ(b, id) << "the other free id";
    ASSERT_EQ(sOKAY, idindex_sequence_page(index.ix, 4, 2, &id));
    EXPECT_EQ(IDINDEX_GROUP_PAGES + 1, id);
}

TEST_F(IdIndexOps, FirstUndeletedSlotWalksPagesBothWays) {
    idxtest::Opened index(&db_.rec);
    index.page(2, 0);
    index.page(2, 2); // sequence 1 never exists
    ID_INDEX_DRAWER_INFO *d = index.drawer(2);
    const KIV_SLOT low = 10, high = 2 * IDINDEX_PAGE_ENTRIES + 3;
    ASSERT_EQ(sOKAY, idindex_set_disk(index.ix, d, low, 1, 1));
    ASSERT_EQ(sOKAY, idindex_set_disk(index.ix, d, high, 2, 1));
    struct Case {
        KIV_SLOT first, last;
        KIV_RETCODE rc;
        KIV_SLOT found;
    } cases[] = {{0, 100, sOKAY, low},         {11, 3 * IDINDEX_PAGE_ENTRIES, sOKAY, high},
                 {high, 0, sOKAY, high},       {high - 1, 0, sOKAY, low},
                 {11, high - 1, sNOTFOUND, 0}, {9, 0, sNOTFOUND, 0},
                 {low, low, sOKAY, low}};
    for (const Case &c : cases) {
        KIV_SLOT found = 0;
        EXPECT_EQ(c.rc, idindex_find_first_undeleted_slot_disk(index.ix, d, c.first, c.last, &found))
            << c.first << ".." << c.last;
        if (c.rc == sOKAY) {
            EXPECT_EQ(c.found, found) << c.first << ".." << c.last;
        }
    }
}

// Flushing writes the changed pages and syncs the files unless the database
// is unsafe.
TEST_F(IdIndexOps, FlushSyncsByDurability) {
    for (const KIV_TRANS_DURABILITY dur : {KIV_TRANS_DURABLE, KIV_TRANS_CONSISTENT, KIV_TRANS_UNSAFE}) {
        SCOPED_TRACE(dur);
        db_.rec.config.durability = dur;
        kivtest::WrappedFileTable wrap;
        idxtest::Opened index(&db_.rec);
        ASSERT_EQ(sOKAY, idindex_initialize(index.ix));
        index.page(2, 0);
        wrap.clearLog();
        ASSERT_EQ(sOKAY, idindex_flush(index.ix));
        EXPECT_EQ(2u, wrap.writeLog().size()) << "the directory and the drawer page";
        const std::vector<std::string> synced = wrap.fileSyncs();
        EXPECT_EQ(dur == KIV_TRANS_UNSAFE ? 0u : 1u, synced.size());
        if (!synced.empty()) {
            EXPECT_EQ(fileName(0), synced[0]);
        }
    }
}

// Opening an index either succeeds or leaves nothing behind, whatever
// allocation or file operation fails.
TEST_F(IdIndexOps, OpenUnderFaultsLeavesNothing) {
    {
        idxtest::Opened index(&db_.rec);
        index.page(2, 0);
        ASSERT_EQ(sOKAY, idindex_flush(index.ix));
    }
    for (const kivtest::FaultKind kind : {kivtest::FaultKind::Alloc, kivtest::FaultKind::FileOp}) {
        struct Holder {
            ID_INDEX *ix = nullptr;
            ~Holder() { idindex_free(ix); }
        };
        kivtest::FaultCase c;
        c.name = "idindex_open";
        c.kind = kind;
        c.codes = {eNOMEMORY, eFILEOPEN, eFILEIO};
        c.make = [this](PSP_UNWIND_TARGET *) {
            auto h = std::make_shared<Holder>();
            kivtest::FaultSubject s;
            s.op = [h, this] { return idindex_open(KIV_PRIVATE_STORE_ON_DISK, &db_.rec, &h->ix); };
            s.dump = [h, this] {
                std::string files;
                for (FILE_REC *f = db_.rec.files; f != nullptr; f = f->next) files += std::string(f->name) + " ";
                return h->ix == nullptr ? files + "none" : files + std::to_string(h->ix->data.d.num_pages) + " pages";
            };
            s.keep = h;
            return s;
        };
        kivtest::runFaultLoop(c);
    }
}

// Changing a slot while a snapshot runs saves the old entry first; when
// that fails for memory, the slot, the saved entries and the snapshot's
// reads are as they were.
TEST_F(IdIndexOps, SetUnderAllocationFailuresLeavesTheSlotAsItWas) {
    struct Fixture {
        explicit Fixture(DB_REC *db) : index(db) {}
        idxtest::Opened index;
        TXID txid = 0;
    };
    kivtest::FaultCase c;
    c.name = "idindex_set_disk";
    c.make = [this](PSP_UNWIND_TARGET *) {
        auto f = std::make_shared<Fixture>(&db_.rec);
        ID_INDEX *ix = f->index.ix;
        f->index.page(2, 0);
        EXPECT_EQ(sOKAY, idindex_set_disk(ix, f->index.drawer(2), 4, 0x40, 2));
        idindex_set_last_txid(ix, 3);
        const KIV_DRAWER_TIMESTAMP d{2, 0};
        ID_INDEX_SNAPSHOT_CTX *snap = nullptr;
        EXPECT_EQ(sOKAY, idindex_snapshot_start(ix, 1, &d, &snap, &f->txid));
        kivtest::FaultSubject s;
        s.op = [f] { return idindex_set_disk(f->index.ix, f->index.drawer(2), 4, 0x80, 7); };
        s.dump = [f] {
            ID_INDEX_DRAWER_INFO *dr = f->index.drawer(2);
            const uint32_t saved = dr->btSnapshotEntries == nullptr ? 0 : b_btCount(dr->btSnapshotEntries);
            return std::to_string(f->index.blocksAt(2, 4)) + " live, " +
                   std::to_string(f->index.blocksAt(2, 4, f->txid)) + " at the snapshot, " + std::to_string(saved) +
                   " saved";
        };
        s.tags = {ix->tag};
        s.keep = f;
        return s;
    };
    kivtest::runFaultLoop(c);
}

// The index takes no mutex: once its owner names a guard (the database
// object's semaphore), every entry point asserts that the caller holds it.
// Under the guard the calls work as before; the last txid is also readable
// without it.
TEST_F(IdIndexOps, EveryEntryPointAssertsTheGuardIsHeld) {
    if (!KIV_ASSERTIONS_ON) GTEST_SKIP() << "assertions are compiled away in this build";
    idxtest::Opened index(&db_.rec);
    ID_INDEX *ix = index.ix;
    const uint64_t pageID = index.page(2, 0);
    PSP_SEM guard = psp_syncCreate(PSP_SYNC_MUTEX);
    ASSERT_NE(PSP_SEM_INVALID, guard);
    idindex_set_guard(ix, guard);

    struct Case {
        const char *name;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"find drawer",
         [&] {
             ID_INDEX_DRAWER_INFO *d = nullptr;
             EXPECT_EQ(sOKAY, idindex_find_drawer(ix, 2, &d));
         }},
        {"access drawer",
         [&] {
             ID_INDEX_DRAWER_INFO *d = nullptr;
             EXPECT_EQ(sOKAY, idindex_access_drawer(ix, 3, &d));
         }},
        {"find page",
         [&] {
             ID_INDEX_DRAWER_INFO *d = nullptr;
             uint64_t id = 0;
             EXPECT_EQ(sOKAY, idindex_find_drawer(ix, 2, &d));
             EXPECT_EQ(sOKAY, idindex_find_page(d, 0, &id, nullptr, nullptr));
             EXPECT_EQ(pageID, id);
         }},
        {"access page",
         [&] {
             BCACHE_HANDLE h = nullptr;
             uint8_t *p = nullptr;
             EXPECT_EQ(sOKAY, idindex_access_page(ix, pageID, KIV_FALSE, &h, &p));
             idindex_release_page(ix, h, KIV_FALSE);
         }},
        {"increment last txid", [&] { (void)idindex_increment_last_txid(ix); }},
    };
    for (const Case &c : cases) {
        EXPECT_DEATH(c.call(), "idindexGuardHeld") << c.name;
        kiv::psp::SemLock lock(guard, kiv::psp::LockRank::TfsObject);
        c.call();
    }
    const TXID last = idindex_get_last_txid(ix); // no guard needed
    EXPECT_EQ(1u, last) << "incremented once under the guard";
    {
        kiv::psp::SemLock lock(guard, kiv::psp::LockRank::TfsObject);
        idindex_set_guard(ix, PSP_SEM_INVALID); // handed back to this thread alone
    }
    EXPECT_EQ(last + 1, idindex_increment_last_txid(ix));
    psp_syncDelete(guard);
}

} // namespace
