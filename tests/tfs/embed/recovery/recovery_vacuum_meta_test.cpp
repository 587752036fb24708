// The vacuum part of a commit's metadata: what a pack vacuum, a drawer
// vacuum and an ordinary commit write there, read back by recovery as it
// redoes the commit (the parts after it must be read from the right place),
// and a flag no commit writes refused as corruption.
#include <sys/stat.h>

#include "store_fixture.h"

namespace {

using rectest::Key;
using rectest::Model;
using rectest::Options;
using rectest::Store;
using rectest::Txn;

class RecoveryVacuumMeta : public kivtest::TempDirTest {
  protected:
    // Small packs, so that the commits after the one under test reach a
    // newer pack file and recovery meets it only through the commit chain.
    static Options options() {
        Options o;
        o.packBlocks = PACK_RESERVE_BLOCKS + 300;
        return o;
    }

    // Where the metadata of the commit mark at `at` begins, and its blocks.
    static std::pair<uint64_t, uint64_t> metaOf(PACK *pack, uint64_t at) {
        pack->decoderByteOffset = at * PACK_BLOCK_SIZE;
        pack->decoderEndByteOffset = pack->current_pack_file->mark_detail.block_offset * PACK_BLOCK_SIZE;
        MARK_TYPE type = MARK_IGNORE;
        uint64_t meta = 0, end = 0;
        EXPECT_EQ(sOKAY, pack_decode_mark(pack, at, &type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &meta,
                                          nullptr, &end));
        EXPECT_EQ(MARK_COMMIT, type);
        return {meta, end - meta};
    }

    // A database in dir: a few commits, then one that names `vacuum` and
    // moves items onto a page of its own (so that its metadata has page
    // actions, usage and counts after the vacuum part), then commits until a
    // newer pack file holds the last of them. Gives the commit's address.
    uint64_t build(const std::string &dir, KIV_PACK_ID vacuum) {
        Store s(dir, options());
        EXPECT_EQ(sOKAY, s.open(true));
        rectest::Workload w(11, 6, false, 2, 2);
        w.run(s, 4, model_);
        keys_ = w.keys();
        Txn t;
        for (KIV_SLOT slot = 0; slot < 3; ++slot) {
            const KIV_SLOT moved = 5 * IDINDEX_PAGE_ENTRIES + slot;
            t.insert(3, moved, static_cast<uint16_t>(2 + slot));
            keys_.insert({3, moved});
        }
        t.vacuumPack = vacuum;
        EXPECT_EQ(sOKAY, t.commit(s.pm, s.options().durability, &model_));
        const uint64_t at = s.pack->current_pack_file->mark_detail.prev_mark;
        EXPECT_EQ(0u, kiv::tfs::packOf(at));

        // Written as the commit was asked: the flag, and the id after it.
        const auto [meta, blocks] = metaOf(s.pack, at);
        meta_ = meta;
        kiv::tfs::CommitMeta m;
        EXPECT_EQ(sOKAY, kiv::tfs::readCommitMeta(s.pack, meta, blocks, m));
        EXPECT_EQ(vacuum != PACK_COMMIT_NO_VACUUM, m.vacuum);
        EXPECT_EQ(uint64_t{vacuum}, m.vacuumPack);
        EXPECT_FALSE(m.pages[PAGE_ALLOC_ACTION].empty()) << "the moved items' page is allocated";

        for (int i = 0; rectest::newestPack(s.pack) == 0; ++i) {
            EXPECT_LT(i, 200);
            if (i >= 200) break;
            w.run(s, 1, model_);
        }
        for (const Key &k : w.keys()) keys_.insert(k);
        maxPack_ = rectest::newestPack(s.pack);
        return at; // the crash: ID-index pages never written, no flush mark
    }

    Model model_;
    std::set<Key> keys_;
    KIV_PACK_ID maxPack_ = 0;
    uint64_t meta_ = 0; // where the metadata of the commit under test begins
};

// Every commit since the database began is redone from its metadata, the
// vacuum commit's included: its pages, usage and counts are read after the
// vacuum part whatever that holds.
TEST_F(RecoveryVacuumMeta, AVacuumCommitIsRedoneFromItsMetadata) {
    const struct {
        const char *name;
        KIV_PACK_ID vacuum;
    } cases[] = {
        {"pack vacuum of pack 0", 0},
        {"pack vacuum of a pack id of four bytes", 0xFFFFFFF0u},
        {"drawer vacuum", PACK_COMMIT_DRAWER_VACUUM},
        {"ordinary commit", PACK_COMMIT_NO_VACUUM},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp_.file("db" + std::to_string(n++));
        ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
        model_.clear();
        build(dir, c.vacuum);
        ASSERT_GE(maxPack_, 1u);
        Store r(dir, options());
        ASSERT_EQ(sOKAY, r.open(false));
        rectest::expectIndexEquals(r.ix, model_, keys_, maxPack_);
    }
}

// A vacuum flag of 2 is written by no commit: recovery, undoing the commits
// since the last flush, refuses the database instead of reading on.
TEST_F(RecoveryVacuumMeta, AVacuumFlagAboveOneIsCorruption) {
    for (KIV_PACK_ID vacuum : {KIV_PACK_ID{0}, PACK_COMMIT_NO_VACUUM}) {
        SCOPED_TRACE(vacuum);
        const std::string dir = tmp_.file(vacuum == 0 ? "vacuum" : "ordinary");
        ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
        model_.clear();
        build(dir, vacuum);
        const std::string pack0 = dir + "/" + packtest::packName(0);
        std::string bytes = filetest::readFile(pack0);
        const uint64_t flag = kiv::tfs::physicalBlock(kiv::tfs::relativeBlock(meta_)) * PACK_BLOCK_SIZE;
        ASSERT_LT(flag, bytes.size());
        ASSERT_EQ(vacuum == 0 ? 1 : 0, bytes[flag]) << "the flag is the metadata's first byte";
        bytes[flag] = 2;
        filetest::writeFile(pack0, bytes);
        Store r(dir, options());
        EXPECT_EQ(eDBCORRUPTED, r.open(false));
    }
}

} // namespace
