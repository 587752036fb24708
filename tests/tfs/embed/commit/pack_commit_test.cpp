// Committing in the pack files: the commit mark and its metadata, usage of
// rounded sizes, page counts of delete ranges, pages created and freed in
// one commit, the flush that a passed threshold brings, commit-more marks,
// the syncs each durability asks for, and failures at every write.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>

#include "../recovery/store_fixture.h"
#include "file_table_wrap.h"
#include "psp/system/fault_inject.h"

namespace {
namespace pack_commit_test {

using rectest::Model;
using rectest::Options;
using rectest::Store;
using rectest::Txn;

struct Decoded {
    MARK_TYPE type = MARK_IGNORE;
    uint64_t txid = 0, partial = 0, meta = 0, end = 0;
};

Decoded decodeAt(PACK *pack, uint64_t m) {
    Decoded d;
    pack->decoderByteOffset = m * PACK_BLOCK_SIZE;
    pack->decoderEndByteOffset = pack->current_pack_file->mark_detail.block_offset * PACK_BLOCK_SIZE;
    EXPECT_EQ(sOKAY, pack_decode_mark(pack, m, &d.type, &d.txid, nullptr, nullptr, nullptr, nullptr, &d.partial,
                                      &d.meta, nullptr, &d.end));
    return d;
}

class PackCommit : public kivtest::TempDirTest {
  protected:
    void open(const Options &o = Options{}) {
        s_ = std::make_unique<Store>(tmp_.path(), o);
        ASSERT_EQ(sOKAY, s_->open(true));
    }
    KIV_RETCODE commit(Txn &t, TXID *txid = nullptr, KIV_TRANS_DURABILITY d = KIV_TRANS_DURABLE) {
        return t.commit(s_->pm, d, &model_, txid);
    }
    uint64_t lastMark() const { return s_->pack->current_pack_file->mark_detail.prev_mark; }
    uint32_t inUse(KIV_PACK_ID p) const {
        uint32_t n = 0;
        EXPECT_EQ(sOKAY,
                  idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(s_->ix, p, nullptr, &n, nullptr));
        return n;
    }
    uint32_t used(KIV_DRAWER d, uint64_t seq) const {
        ID_INDEX_DRAWER_INFO *drawer = nullptr;
        if (d != 0 && idindex_find_drawer(s_->ix, d, &drawer) != sOKAY) return 0;
        uint32_t n = 0;
        EXPECT_EQ(sOKAY, idindex_get_num_used(s_->ix, drawer, seq, &n, nullptr, nullptr, nullptr));
        return n;
    }
    kiv::tfs::CommitMeta meta(uint64_t commitAt) const {
        const Decoded d = decodeAt(s_->pack, commitAt);
        kiv::tfs::CommitMeta m;
        EXPECT_EQ(sOKAY, kiv::tfs::readCommitMeta(s_->pack, d.meta, d.end - d.meta, m));
        return m;
    }

    std::unique_ptr<Store> s_;
    Model model_;
};

// Without changes: a commit mark without partial link, a new transaction id
// each time, nothing added to the changes counted for the next flush.
TEST_F(PackCommit, AnEmptyCommitStillGetsATransactionId) {
    open();
    for (TXID want : {1u, 2u}) {
        Txn t;
        TXID txid = 0;
        ASSERT_EQ(sOKAY, commit(t, &txid));
        EXPECT_EQ(want, txid);
        const Decoded d = decodeAt(s_->pack, lastMark());
        EXPECT_EQ(MARK_COMMIT_NO_PARTTRANS, d.type);
        EXPECT_EQ(want, d.txid);
        EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, d.partial) << "field 2 is 0";
        EXPECT_EQ(0u, s_->ix->data.d.flush_object_count);
        EXPECT_EQ(want, idindex_get_last_txid(s_->ix));
        EXPECT_EQ(0u, s_->pack->current_pack_file->num_trans);
    }
}

// Sizes above 2,114 blocks count as their entries store them; an item of
// 0 bytes counts one block, so that its pack is kept while it lies there.
TEST_F(PackCommit, LargeItemsCountTheirRoundedSize) {
    struct Case {
        uint16_t blocks;
        uint32_t counted;
    };
    const Case cases[] = {{1, 1}, {2114, 2114}, {2115, 2146}, {2146, 2146}, {2147, 2178}, {65506, 65506}, {0, 1}};
    open();
    uint32_t total = 0;
    KIV_SLOT slot = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blocks);
        EXPECT_EQ(c.counted, pack_usage_blocks(c.blocks));
        Txn t;
        t.insert(2, slot++, c.blocks);
        ASSERT_EQ(sOKAY, commit(t));
        total += c.counted;
        EXPECT_EQ(total, inUse(0));
    }
    // An update takes the old size off, a delete all of it.
    Txn u;
    u.update(2, 2, 10);
    u.remove(2, 3);
    ASSERT_EQ(sOKAY, commit(u));
    EXPECT_EQ(total - 2146 + 10 - 2146, inUse(0));
}

// A delete range lowers the page's count by the entries that existed, and
// the page goes with its last entry.
TEST_F(PackCommit, DeleteRangeCountsOnlyTheSlotsThatHeldItems) {
    open();
    Txn a;
    for (KIV_SLOT s : {0u, 2u, 4u, 10u}) a.insert(3, s, 1);
    a.insert(3, IDINDEX_PAGE_ENTRIES + 1, 1);
    ASSERT_EQ(sOKAY, commit(a));
    EXPECT_EQ(4u, used(3, 0));
    Txn b;
    b.range(3, 0, 6);
    b.range(3, IDINDEX_PAGE_ENTRIES, 5);
    ASSERT_EQ(sOKAY, commit(b));
    EXPECT_EQ(1u, used(3, 0));
    EXPECT_EQ(0u, used(3, 1));
    ID_INDEX_DRAWER_INFO *d = nullptr;
    ASSERT_EQ(sOKAY, idindex_find_drawer(s_->ix, 3, &d));
    uint64_t page = 0;
    EXPECT_EQ(sNOTFOUND, idindex_find_page(d, 1, &page, nullptr, nullptr)) << "its last entry went";
    EXPECT_EQ(1u, inUse(0));
    rectest::expectIndexEquals(s_->ix, model_, {{3, 0}, {3, 2}, {3, 4}, {3, 10}}, 0);
    const kiv::tfs::CommitMeta m = meta(lastMark());
    ASSERT_EQ(1u, m.pages[PAGE_FREE_ACTION].size());
    EXPECT_EQ(3u, m.pages[PAGE_FREE_ACTION][0].drawer);
    EXPECT_EQ(1u, m.pages[PAGE_FREE_ACTION][0].seq);
}

// Everything a commit's metadata record holds, as text.
std::string describe(const kiv::tfs::CommitMeta &m) {
    std::string out = "vacuum " + std::to_string(m.vacuum) + " " + std::to_string(m.vacuumPack) + ";";
    for (const auto &list : m.pages) {
        out += " pages";
        for (const auto &p : list)
            out += " " + std::to_string(p.drawer) + "/" + std::to_string(p.seq) + "@" + std::to_string(p.pageID);
        out += ";";
    }
    out += " usage";
    for (const auto &[pack, n] : m.usage) out += " " + std::to_string(pack) + ":" + std::to_string(n);
    out += "; counts";
    for (const auto &c : m.counts)
        out += " " + std::to_string(c.drawer) + "/" + std::to_string(c.seq) + "=" + std::to_string(c.num_used);
    out += "; resume " + std::to_string(m.resume) + "; more";
    for (const auto &c : m.more)
        out += " " + std::to_string(c.address) + "," + std::to_string(c.markDelta) + "," +
               std::to_string(c.chainDelta) + "," + std::to_string(c.partialDelta);
    out +=
        "; check " + std::to_string(m.checked) + " " + std::to_string(m.check) + " " + std::to_string(m.checkedBytes);
    return out;
}

// Recovery reads commit after commit into one record: read into again, it
// holds the second commit's metadata alone, as a fresh record would, though
// the first filled every list that the second leaves shorter.
TEST_F(PackCommit, MetadataReadIntoAUsedRecordHoldsThatCommitsAlone) {
    open();
    Txn a;
    for (KIV_SLOT s : {0u, 2u}) a.insert(3, s, 1);
    a.insert(3, 5 * IDINDEX_PAGE_ENTRIES, 1);
    a.insert(4, 1, 1);
    ASSERT_EQ(sOKAY, commit(a));
    const uint64_t first = lastMark();
    Txn b;
    b.insert(2, 1, 1);
    ASSERT_EQ(sOKAY, commit(b, nullptr, KIV_TRANS_CONSISTENT));
    const uint64_t second = lastMark();
    const kiv::tfs::CommitMeta fresh = meta(second);
    kiv::tfs::CommitMeta reused = meta(first);
    ASSERT_GT(reused.pages[PAGE_ALLOC_ACTION].size(), fresh.pages[PAGE_ALLOC_ACTION].size());
    ASSERT_GT(reused.counts.size(), fresh.counts.size());
    const Decoded d = decodeAt(s_->pack, second);
    ASSERT_EQ(sOKAY, kiv::tfs::readCommitMeta(s_->pack, d.meta, d.end - d.meta, reused));
    EXPECT_EQ(describe(fresh), describe(reused));
}

// A page that gets its first entry and loses it in one commit is created
// and destroyed there; its directory page's count does not move.
TEST_F(PackCommit, APageAllocatedAndFreedInOneCommit) {
    open();
    Txn a;
    a.insert(2, 1, 1);
    ASSERT_EQ(sOKAY, commit(a));
    const uint32_t dirUsed = used(0, 0);
    EXPECT_EQ(2u, dirUsed) << "the drawer's page and the pack usage page";
    Txn b;
    b.insert(2, 2, 1);
    b.insertDelete(2, 5 * IDINDEX_PAGE_ENTRIES);
    ASSERT_EQ(sOKAY, commit(b));
    const kiv::tfs::CommitMeta m = meta(lastMark());
    ASSERT_EQ(1u, m.pages[PAGE_ALLOC_FREE_ACTION].size());
    EXPECT_EQ(5u, m.pages[PAGE_ALLOC_FREE_ACTION][0].seq);
    EXPECT_TRUE(m.pages[PAGE_ALLOC_ACTION].empty());
    EXPECT_EQ(dirUsed, used(0, 0));
    for (const auto &c : m.counts) EXPECT_NE(0u, c.drawer) << "no directory count changes";
    ID_INDEX_DRAWER_INFO *d = nullptr;
    ASSERT_EQ(sOKAY, idindex_find_drawer(s_->ix, 2, &d));
    uint64_t page = 0;
    EXPECT_EQ(sNOTFOUND, idindex_find_page(d, 5, &page, nullptr, nullptr));
    B_MAP_VALUE v = 0;
    EXPECT_EQ(sOKAY, b_uintmapFind(s_->ix->data.d.unusedPages, m.pages[PAGE_ALLOC_FREE_ACTION][0].pageID, &v))
        << "its id is free again";
    EXPECT_EQ(2u, used(2, 0));
}

// The change that passes idindex_flush_threshold brings a flush mark right
// after its commit.
TEST_F(PackCommit, PassingTheFlushThresholdWritesAFlushMark) {
    Options o;
    o.flushThreshold = 5;
    open(o);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Txn t;
        t.insert(2, static_cast<KIV_SLOT>(2 * i), 1);
        t.insert(2, static_cast<KIV_SLOT>(2 * i + 1), 1);
        ASSERT_EQ(sOKAY, commit(t));
        const Decoded d = decodeAt(s_->pack, lastMark());
        EXPECT_EQ(i == 2 ? MARK_IDINDEX_FLUSH : MARK_COMMIT, d.type) << "6 changes pass 5";
        EXPECT_EQ(i == 2 ? 0u : uint32_t(2 * (i + 1)), s_->ix->data.d.flush_object_count);
    }
}

// Syncs of pack files counted through the file table: durable syncs each
// commit; consistent only when a flush mark follows or the transaction
// spans files (then the older file's commit-more too); unsafe never.
TEST_F(PackCommit, EachDurabilitySyncsWhatItMust) {
    struct Case {
        const char *name;
        KIV_TRANS_DURABILITY d;
        bool span, flush;
        size_t syncs; // pack file syncs during the commit
    };
    const Case cases[] = {
        {"durable", KIV_TRANS_DURABLE, false, false, 1},
        {"consistent", KIV_TRANS_CONSISTENT, false, false, 0},
        {"consistent, flush follows", KIV_TRANS_CONSISTENT, false, true, 2},
        {"consistent, spans files", KIV_TRANS_CONSISTENT, true, false, 2},
        {"unsafe, spans files, flush follows", KIV_TRANS_UNSAFE, true, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        s_.reset();
        for (KIV_PACK_ID id : {0u, 1u}) (void)std::remove(tmp_.file(packtest::packName(id)).c_str());
        Options o;
        o.durability = c.d;
        o.packBlocks = PACK_RESERVE_BLOCKS + 64;
        o.flushThreshold = c.flush ? 0 : 1000;
        kivtest::WrappedFileTable wrap; // before the files are opened
        open(o);
        Txn t;
        t.insert(2, 1, 40);
        ASSERT_EQ(sOKAY, t.partial(s_->pm, c.d));
        if (c.span) {
            t.insert(2, 2, 40); // no longer fits: a new file
            ASSERT_EQ(sOKAY, t.partial(s_->pm, c.d));
        }
        wrap.clearLog();
        ASSERT_EQ(sOKAY, commit(t, nullptr, c.d));
        const auto &fs = wrap.fileSyncs();
        const size_t packSyncs = static_cast<size_t>(std::count_if(
            fs.begin(), fs.end(), [](const std::string &n) { return n.find(".pack") != std::string::npos; }));
        EXPECT_EQ(c.syncs, packSyncs);
        EXPECT_EQ(c.span ? 1u : 0u, s_->pack->current_pack_file->pack_id);
        if (c.span) {
            // The older file ends with the transaction's commit-more mark.
            PACK_FILE *old = pack_find_file(s_->pack, 0);
            const Decoded d = decodeAt(s_->pack, old->mark_detail.prev_mark);
            EXPECT_EQ(MARK_COMMIT_MORE, d.type);
            EXPECT_EQ(s_->pack->last_trans_id, d.txid);
            EXPECT_EQ(0u, old->num_trans);
            EXPECT_EQ(1u, meta(s_->pack->current_pack_file->mark_detail.prev_commit).more.size());
        }
        EXPECT_EQ(0u, s_->pack->current_pack_file->num_trans);
        rectest::expectIndexEquals(s_->ix, model_, {}, 1);
        model_.clear();
    }
}

// A write that fails anywhere in a commit: the commit is either not there
// after a crash (its mark incomplete) or whole, and recovery gives the
// index of one or the other.
TEST_F(PackCommit, CrashAfterAFailedWriteRecoversBeforeOrAfterTheCommit) {
    Options o;
    o.durability = KIV_TRANS_DURABLE;
    o.packBlocks = PACK_RESERVE_BLOCKS + 64;
    o.flushThreshold = 3;
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        ASSERT_LT(k, 200u);
        s_.reset();
        for (KIV_PACK_ID id : {0u, 1u}) (void)std::remove(tmp_.file(packtest::packName(id)).c_str());
        (void)std::remove(tmp_.file(idxtest::fileName(0)).c_str());
        model_.clear();
        open(o);
        Txn a;
        a.insert(2, 1, 3);
        a.insert(2, 9000, 3);
        ASSERT_EQ(sOKAY, commit(a));
        const Model before = model_;
        Txn t;
        t.update(2, 1, 30);
        ASSERT_EQ(sOKAY, t.partial(s_->pm, o.durability));
        t.remove(2, 9000);
        t.insert(3, 5, 30); // spans into pack 1
        ASSERT_EQ(sOKAY, t.partial(s_->pm, o.durability));
        KIV_RETCODE rc = sOKAY;
        Model after = before;
        t.apply(after);
        {
            kivtest::WrappedFileTable wrap;
            wrap.failWriteAt(k);
            rc = t.commit(s_->pm, o.durability, nullptr);
            if (!wrap.writeFailed()) {
                EXPECT_EQ(sOKAY, rc);
            } else {
                EXPECT_NE(sOKAY, rc);
            }
        }
        s_->crash(false);
        Store r(tmp_.path(), o);
        ASSERT_EQ(sOKAY, r.open(false));
        const std::set<rectest::Key> keys{{2, 1}, {2, 9000}, {3, 5}};
        // Which of the two the files hold shows in the slot updated.
        const Model &want =
            r.ix != nullptr &&
                    [&] {
                        ID_INDEX_DRAWER_INFO *d = nullptr;
                        EXPECT_EQ(sOKAY, idindex_find_drawer(r.ix, 2, &d));
                        KIV_BOOL_T del = KIV_TRUE;
                        uint64_t at = 0;
                        uint32_t n = 0;
                        EXPECT_EQ(sOKAY, idindex_lookup_disk(r.ix, d, 1, 0, &del, &at, &n, nullptr, nullptr));
                        return n == 30;
                    }()
                ? after
                : before;
        if (rc == sOKAY) {
            EXPECT_EQ(&want, &after) << "a commit reported done is there";
        }
        rectest::expectIndexEquals(r.ix, want, keys, 1);
        if (rc == sOKAY || HasFailure()) break;
    }
}

// An allocation failing anywhere in a commit that makes ID-index pages (new
// drawers, a page far out): a commit reported failed is not in the files
// (recovery gives the index before it) and leaves later commits writing; a
// commit reported done is there whole. The pages are made before the commit
// mark, so no failure after it turns a durable commit into a reported
// failure.
TEST_F(PackCommit, AnAllocationFailingInACommitThatMakesPagesLeavesItWholeOrAbsent) {
    Options o;
    o.durability = KIV_TRANS_DURABLE;
    uint64_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 2000u);
        s_.reset();
        (void)std::remove(tmp_.file(packtest::packName(0)).c_str());
        (void)std::remove(tmp_.file(idxtest::fileName(0)).c_str());
        model_.clear();
        open(o);
        Txn a;
        a.insert(2, 1, 3);
        ASSERT_EQ(sOKAY, commit(a));
        const Model before = model_;
        Txn t;
        t.insert(2, 2, 1);
        t.insert(7, 0, 1);                         // a drawer new to the index
        t.insert(8, 40 * IDINDEX_PAGE_ENTRIES, 2); // its page beyond a directory page
        const KIV_RETCODE rc = t.commit(s_->pm, o.durability, nullptr, nullptr, [&] { kiv::fault::failAllocAt(n); });
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        Model after = before; // the items' places are known once written
        t.apply(after);
        const std::set<rectest::Key> keys{{2, 1}, {2, 2}, {2, 3}, {7, 0}, {8, 40 * IDINDEX_PAGE_ENTRIES}};
        Model want = rc == sOKAY ? after : before;
        if (rc != sOKAY) {
            ++failures;
            EXPECT_EQ(eNOMEMORY, rc);
            // The writer goes on: the next commit is taken.
            Txn next;
            next.insert(2, 3, 1);
            EXPECT_EQ(sOKAY, next.commit(s_->pm, o.durability, &want));
        }
        s_->crash(false);
        Store r(tmp_.path(), o);
        ASSERT_EQ(sOKAY, r.open(false));
        rectest::expectIndexEquals(r.ix, want, keys, 1);
        if (!hit || HasFailure()) break;
    }
    EXPECT_GT(failures, 0u);
}

// An index whose count of a page's entries, or of a pack's live blocks, is
// below what a commit takes away is damaged: the commit is refused before
// its mark, nothing is clamped, and the items stay as they were.
TEST_F(PackCommit, TakingMoreThanTheIndexCountsIsRefused) {
    struct Damage {
        const char *name;
        std::function<void(ID_INDEX *)> apply;
    };
    const Damage damages[] = {
        {"PageCount",
         [](ID_INDEX *ix) {
             ID_INDEX_DRAWER_INFO *d = nullptr;
             ASSERT_EQ(sOKAY, idindex_find_drawer(ix, 2, &d));
             ASSERT_EQ(sOKAY, idindex_set_num_used(ix, d, 0, 1));
         }},
        {"PackUsage",
         [](ID_INDEX *ix) {
             ASSERT_EQ(sOKAY, idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(ix, 0, IDINDEX_KEEP_U32,
                                                                                              3, IDINDEX_KEEP_U64));
         }},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        const std::string dir = tmp_.file(damage.name);
        ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
        Store s(dir, Options{});
        ASSERT_EQ(sOKAY, s.open(true));
        Txn a;
        for (KIV_SLOT slot = 0; slot < 3; ++slot) a.insert(2, slot, 2);
        ASSERT_EQ(sOKAY, a.commit(s.pm, KIV_TRANS_DURABLE, nullptr));
        damage.apply(s.ix);
        if (HasFatalFailure()) return;
        const uint64_t before = s.pack->current_pack_file->mark_detail.prev_commit;
        Txn b;
        b.range(2, 0, 3);
        EXPECT_EQ(eDBCORRUPTED, b.commit(s.pm, KIV_TRANS_DURABLE, nullptr));
        EXPECT_EQ(before, s.pack->current_pack_file->mark_detail.prev_commit) << "no commit mark";
        ID_INDEX_DRAWER_INFO *d = nullptr;
        ASSERT_EQ(sOKAY, idindex_find_drawer(s.ix, 2, &d));
        for (KIV_SLOT slot = 0; slot < 3; ++slot) {
            KIV_BOOL_T deleted = KIV_TRUE;
            uint64_t at = 0;
            uint32_t n = 0;
            ASSERT_EQ(sOKAY, idindex_lookup_disk(s.ix, d, slot, 0, &deleted, &at, &n, nullptr, nullptr));
            EXPECT_FALSE(deleted) << "slot " << slot;
            EXPECT_EQ(2u, n) << "slot " << slot;
        }
    }
}

} // namespace pack_commit_test
} // namespace
