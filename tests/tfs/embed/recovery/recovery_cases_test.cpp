// Recovery's special cases: an interrupted rebuild finished at the next
// open, commits after a rebuild mark that no flush closed, a rebuild over a
// gap in the pack ids, a drop finished, a database that never committed,
// and a commit-more mark a crash kept from an older pack file.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "psp/system/fault_inject.h"
#include "store_fixture.h"

namespace {

using rectest::Model;
using rectest::Options;
using rectest::Store;
using rectest::Txn;

class RecoveryCases : public kivtest::TempDirTest {
  protected:
    // The bytes of a header-only mark.
    static std::string header(uint64_t f1, uint64_t f2, uint64_t f3, uint64_t f4, uint64_t f5, MARK_TYPE type) {
        PACK_MARK *pm = nullptr;
        EXPECT_EQ(sOKAY, pack_mark_alloc(&pm));
        EXPECT_EQ(sOKAY, pack_mark_encode_headerEx(pm, f1, f2, f3, f4, f5, type));
        std::string s(static_cast<const char *>(pm->buffHeader.data.ptr), pm->buffHeader.len);
        pack_mark_free(pm);
        return s;
    }
    std::string file(KIV_PACK_ID id) const { return tmp_.file(packtest::packName(id)); }
    uint64_t length(KIV_PACK_ID id) const {
        struct stat st {};
        return ::stat(file(id).c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
    }
    // Commits n small transactions; returns the address of the last mark.
    uint64_t build(int n, Options o = Options{}) {
        Store s(tmp_.path(), o);
        EXPECT_EQ(sOKAY, s.open(true));
        w_.run(s, n, model_);
        return s.pack->current_pack_file->mark_detail.prev_mark;
    }
    // Appends a mark's bytes at the logical end of pack 0; its address.
    uint64_t append(const std::string &bytes) {
        const std::string old = filetest::readFile(file(0));
        EXPECT_NE(0u, old.size() % PACK_PAGE_SIZE);
        filetest::writeFile(file(0), old + bytes);
        return kiv::tfs::logicalBlocks(old.size());
    }
    // Decodes the mark at address `at` of r's newest file: its type.
    static KIV_RETCODE markType(Store &r, uint64_t at, MARK_TYPE *type) {
        r.pack->decoderByteOffset = at * PACK_BLOCK_SIZE;
        r.pack->decoderEndByteOffset = r.end() * PACK_BLOCK_SIZE;
        *type = MARK_IGNORE;
        return pack_decode_mark(r.pack, at, type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    }

    rectest::Workload w_{5, 8, false, 2, 2};
    Model model_;
};

// A rebuild mark with nothing after it: the rebuild was cut short, so the
// next open rebuilds (ending with a flush mark), and the one after does not.
TEST_F(RecoveryCases, CrashAfterARebuildMarkRebuildsAtTheNextOpen) {
    build(12);
    const uint64_t at = append(header(0, 0, 0, 0, 0, MARK_REBUILD_IDINDEX));
    uint64_t size = 0;
    {
        Store r(tmp_.path(), Options{});
        ASSERT_EQ(sOKAY, r.open(false));
        rectest::expectIndexEquals(r.ix, model_, w_.keys(), 0);
        MARK_TYPE type = MARK_IGNORE;
        ASSERT_EQ(sOKAY, markType(r, at + 1, &type));
        EXPECT_EQ(MARK_IDINDEX_FLUSH, type) << "the rebuild ended with a flush mark";
        size = length(0);
    }
    Store again(tmp_.path(), Options{});
    ASSERT_EQ(sOKAY, again.open(false));
    EXPECT_EQ(size, length(0)) << "no second rebuild";
    rectest::expectIndexEquals(again.ix, model_, w_.keys(), 0);
}

// A commit after a rebuild mark that no flush mark closed (written by a
// database object that went on committing after its rebuild failed): the
// next open finishes the rebuild from the packs, that commit included, and
// the one after has nothing left to do. (The commit has its metadata, one
// block of empty lists: one without is torn, and cut off.)
TEST_F(RecoveryCases, ACommitAfterARebuildMarkIsRebuiltWithIt) {
    const uint64_t last = build(3);
    const uint64_t rebuild = kiv::tfs::logicalBlocks(filetest::readFile(file(0)).size());
    const std::string mark = header(rebuild - last, 0, 0, 0, 0, MARK_REBUILD_IDINDEX);
    const uint64_t commit = rebuild + mark.size() / PACK_BLOCK_SIZE;
    ASSERT_EQ(rebuild, append(mark + header(commit - rebuild, 0, rebuild - last, 99, 1, MARK_COMMIT_NO_PARTTRANS) +
                              std::string(PACK_BLOCK_SIZE, '\0')));
    uint64_t size = 0;
    {
        Store r(tmp_.path(), Options{});
        ASSERT_EQ(sOKAY, r.open(false));
        rectest::expectIndexEquals(r.ix, model_, w_.keys(), 0);
        EXPECT_EQ(99u, r.pack->last_trans_id);
        const uint64_t flush = r.pack->current_pack_file->mark_detail.prev_mark;
        EXPECT_GT(flush, commit);
        MARK_TYPE type = MARK_IGNORE;
        ASSERT_EQ(sOKAY, markType(r, flush, &type));
        EXPECT_EQ(MARK_IDINDEX_FLUSH, type) << "the rebuild ended with a flush mark";
        size = length(0);
    }
    Store again(tmp_.path(), Options{});
    ASSERT_EQ(sOKAY, again.open(false));
    EXPECT_EQ(size, length(0)) << "no second rebuild";
    EXPECT_EQ(99u, again.pack->last_trans_id);
    rectest::expectIndexEquals(again.ix, model_, w_.keys(), 0);
}

// A rebuild mark is never a link of the commit/flush chain: a commit whose
// chain names one is corruption, rebuild pending or not.
TEST_F(RecoveryCases, ACommitChainedToARebuildMarkIsCorruption) {
    const uint64_t last = build(3);
    const uint64_t rebuild = kiv::tfs::logicalBlocks(filetest::readFile(file(0)).size());
    const std::string mark = header(rebuild - last, 0, 0, 0, 0, MARK_REBUILD_IDINDEX);
    const uint64_t commit = rebuild + mark.size() / PACK_BLOCK_SIZE;
    (void)append(mark + header(commit - rebuild, 0, 0, 99, 1, MARK_COMMIT_NO_PARTTRANS) +
                 std::string(PACK_BLOCK_SIZE, '\0'));
    Store r(tmp_.path(), Options{});
    EXPECT_EQ(eDBCORRUPTED, r.open(false));
}

// The way a store came to hold commits after a rebuild mark: a rebuild
// failed at a file operation after its mark was on disk, and its writer
// went on with the index it left, committing one transaction and writing a
// partial mark of another before the crash. The open rebuilds every commit
// from the packs, the one after the rebuild mark too; the transaction that
// never committed is not applied.
TEST_F(RecoveryCases, CommitsAfterARebuildThatFailedAreRebuiltAtTheNextOpen) {
    const Options o;
    for (uint64_t n = 1;; ++n) {
        ASSERT_LT(n, 50u) << "the rebuild never failed past its mark";
        SCOPED_TRACE("file operation " + std::to_string(n));
        const std::string dir = tmp_.path() + "/f" + std::to_string(n);
        ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
        rectest::Workload w{5, 8, false, 2, 2};
        Model model;
        std::set<rectest::Key> keys;
        {
            Store s(dir, o);
            ASSERT_EQ(sOKAY, s.open(true));
            w.run(s, 6, model);
            keys = w.keys();
            const uint64_t before = s.pack->current_pack_file->mark_detail.prev_mark;
            kiv::fault::failFileOpAt(n);
            const KIV_RETCODE rc = pack_rebuild_idindex(s.pack, s.ix, s.pm, o.durability);
            const bool hit = kiv::fault::fileOpFailed();
            kiv::fault::reset();
            ASSERT_TRUE(hit) << "the rebuild went through: " << rc;
            ASSERT_NE(sOKAY, rc);
            const uint64_t mark = s.pack->current_pack_file->mark_detail.prev_mark;
            struct stat st {};
            ASSERT_EQ(0, ::stat((dir + "/" + packtest::packName(0)).c_str(), &st));
            const uint64_t markEnd = s.pack->current_pack_file->mark_detail.block_offset;
            if (mark == before || static_cast<uint64_t>(st.st_size) < rectest::physicalEnd(markEnd))
                continue; // failed before its mark was in the file
            Txn t;
            t.insert(6, 1, 3);
            t.insert(6, IDINDEX_PAGE_ENTRIES + 2, 2);
            ASSERT_EQ(sOKAY, t.commit(s.pm, o.durability, &model));
            keys.insert({6, 1});
            keys.insert({6, IDINDEX_PAGE_ENTRIES + 2});
            Txn open;
            open.insert(6, 5, 1);
            ASSERT_EQ(sOKAY, open.partial(s.pm, o.durability));
            keys.insert({6, 5});
            ASSERT_GT(s.end(), mark);
        }
        Store r(dir, o);
        ASSERT_EQ(sOKAY, r.open(false));
        rectest::expectIndexEquals(r.ix, model, keys, 0);
        break;
    }
}

// Packs 0, 1, 3 and 4: the rebuild uses 3 and 4 only, and 0 and 1 go.
TEST_F(RecoveryCases, ARebuildReadsOnlyTheNewestRunOfPackIds) {
    Options o;
    o.packBlocks = PACK_RESERVE_BLOCKS + 300;
    std::vector<std::unique_ptr<Txn>> txns;
    std::vector<KIV_PACK_ID> partialPack;
    {
        Store s(tmp_.path(), o);
        ASSERT_EQ(sOKAY, s.open(true));
        for (KIV_SLOT i = 0; rectest::newestPack(s.pack) < 4; ++i) {
            ASSERT_LT(i, 2000u);
            auto t = std::make_unique<Txn>();
            const KIV_SLOT slot = i % 30;
            if (model_.count({2, slot}) == 0) {
                t->insert(2, slot, static_cast<uint16_t>(1 + i % 7));
            } else if (i % 3 == 0) {
                t->remove(2, slot);
            } else {
                t->update(2, slot, static_cast<uint16_t>(1 + i % 5));
            }
            if (i < 5) t->insert(2, 200 + i, 1); // never changed again: lost with packs 0 to 2
            ASSERT_EQ(sOKAY, t->partial(s.pm, o.durability));
            partialPack.push_back(kiv::tfs::packOf(s.pm->localPrevPartTrans));
            ASSERT_EQ(sOKAY, t->commit(s.pm, o.durability, &model_));
            txns.push_back(std::move(t));
        }
        // A few more, so that pack 4 holds more than a commit.
        for (KIV_SLOT i = 0; i < 3; ++i) {
            auto t = std::make_unique<Txn>();
            t->insert(2, 100 + i, 2);
            ASSERT_EQ(sOKAY, t->partial(s.pm, o.durability));
            partialPack.push_back(kiv::tfs::packOf(s.pm->localPrevPartTrans));
            ASSERT_EQ(sOKAY, t->commit(s.pm, o.durability, &model_));
            txns.push_back(std::move(t));
        }
        ASSERT_EQ(4u, rectest::newestPack(s.pack));
    }
    ASSERT_EQ(0, ::unlink(file(2).c_str()));
    Model want;
    std::set<rectest::Key> keys;
    for (size_t i = 0; i < txns.size(); ++i) {
        if (partialPack[i] >= 3) txns[i]->apply(want);
    }
    for (KIV_SLOT i = 0; i < 30; ++i) keys.insert({2, i});
    for (KIV_SLOT i = 200; i < 205; ++i) keys.insert({2, i});
    ASSERT_FALSE(want == model_) << "the lost packs held live items";
    Store r(tmp_.path(), o);
    ASSERT_EQ(sOKAY, r.open(false, false, true));
    rectest::expectIndexEquals(r.ix, want, keys, 4);
    EXPECT_EQ(UINT64_MAX, length(0));
    EXPECT_EQ(UINT64_MAX, length(1));
    EXPECT_NE(UINT64_MAX, length(3));
}

// A drop mark at the start of the newest pack: the drop is finished.
TEST_F(RecoveryCases, ADropMarkStartingTheNewestPackFinishesTheDrop) {
    const uint64_t last = build(4);
    const uint64_t drop = kiv::tfs::blockAddress(1, 0);
    filetest::writeFile(file(1), std::string(PACK_BLOCK_SIZE, '\0') + header(drop - last, 0, 0, 0, 0, MARK_DROP));
    Store r(tmp_.path(), Options{});
    EXPECT_EQ(sDBNOTFOUND, r.open(false));
    EXPECT_EQ(UINT64_MAX, length(0));
    EXPECT_EQ(UINT64_MAX, length(1));
    EXPECT_FALSE(filetest::exists(tmp_.file(idxtest::fileName(0))));
}

// A database that never committed does not exist: its files go.
TEST_F(RecoveryCases, AnInitializeOnlyDatabaseIsNotFound) {
    build(0);
    ASSERT_NE(UINT64_MAX, length(0));
    Store r(tmp_.path(), Options{});
    EXPECT_EQ(sDBNOTFOUND, r.open(false));
    EXPECT_EQ(UINT64_MAX, length(0));
}

// The commit was durable, the crash came before its commit-more mark reached
// the older file: recovery writes it there, so that a rebuild still finds
// the transaction's items in that file.
TEST_F(RecoveryCases, CrashBeforeACommitMoreMarkRecoveryAppendsIt) {
    Options o;
    o.durability = KIV_TRANS_DURABLE;
    o.packBlocks = PACK_RESERVE_BLOCKS + 64;
    std::set<rectest::Key> keys{{2, 1}, {2, 2}, {2, 3}};
    uint64_t before = 0, withMore = 0;
    {
        Store s(tmp_.path(), o);
        ASSERT_EQ(sOKAY, s.open(true));
        Txn t;
        t.insert(2, 1, 30);
        ASSERT_EQ(sOKAY, t.partial(s.pm, o.durability));
        t.insert(2, 2, 40); // pack 1
        ASSERT_EQ(sOKAY, t.partial(s.pm, o.durability));
        before = length(0);
        t.insert(2, 3, 3);
        ASSERT_EQ(sOKAY, t.commit(s.pm, o.durability, &model_));
        withMore = length(0);
    }
    ASSERT_GT(withMore, before);
    ASSERT_EQ(0, ::truncate(file(0).c_str(), static_cast<off_t>(before)));
    Store r(tmp_.path(), o);
    ASSERT_EQ(sOKAY, r.open(false));
    EXPECT_EQ(withMore, length(0)) << "the commit-more mark is back";
    rectest::expectIndexEquals(r.ix, model_, keys, 1);
    ASSERT_EQ(sOKAY, pack_rebuild_idindex(r.pack, r.ix, r.pm, o.durability));
    rectest::expectIndexEquals(r.ix, model_, keys, 1);
}

} // namespace
