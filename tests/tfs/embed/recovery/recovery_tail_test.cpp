// Torn and lost tails of the newest pack file: every cut leaves the index
// of the last complete commit, a second recovery changes nothing, a
// zero-filled or torn tail ends the data.
#include <sys/stat.h>
#include <unistd.h>

#include "store_fixture.h"

namespace {

using rectest::Model;
using rectest::Options;
using rectest::Store;

class RecoveryTail : public kivtest::TempDirTest {
  protected:
    struct Point {
        uint64_t bytes; // the newest file's length once this state is in it
        Model model;
    };
    // Pack 0: transactions and a flush; pack 1: a flush mark first, then
    // transactions whose states are remembered. Ends with a crash.
    void build() {
        Store s(tmp_.path(), o_);
        ASSERT_EQ(sOKAY, s.open(true));
        w_.run(s, 15, model_);
        ASSERT_EQ(sOKAY, pack_mark_idindex_flush(s.pm, o_.durability));
        ASSERT_EQ(sOKAY, pack_mark_request_next_pack(s.pm, o_.durability));
        ASSERT_EQ(sOKAY, pack_mark_idindex_flush(s.pm, o_.durability));
        ASSERT_EQ(1u, s.pack->current_pack_file->pack_id);
        points_.push_back({rectest::physicalEnd(s.end()), model_});
        w_.run(s, 20, model_, nullptr, [&] { points_.push_back({rectest::physicalEnd(s.end()), model_}); });
    }
    // The model of the last state whose marks lie within bytes.
    const Model &expected(uint64_t bytes) const {
        const Point *best = &points_.front();
        for (const Point &p : points_)
            if (p.bytes <= bytes) best = &p;
        return best->model;
    }
    std::string pack1() const { return tmp_.file(packtest::packName(1)); }
    uint64_t length(const std::string &path) const {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
    }

    Options o_;
    rectest::Workload w_{11, 12, false, 1, 2};
    Model model_;
    std::vector<Point> points_;
};

// Cuts over the last 4 KiB in whole blocks and at odd lengths, a file of 40
// bytes (cut to 32, its flush mark stands) and of 20 (deleted, recovery goes
// on in pack 0), and the file deleted.
TEST_F(RecoveryTail, CrashWithTornTailRecoversTheLastCompleteCommit) {
    build();
    const std::string full = filetest::readFile(pack1());
    ASSERT_GT(full.size(), 4096u + 64u);
    std::vector<uint64_t> sizes;
    // Every block over the last 1.5 KiB, every fifth over the 2.5 before.
    for (uint64_t cut = 0; cut <= 4096; cut += cut < 1536 ? 16 : 80) sizes.push_back(full.size() - cut);
    for (uint64_t odd : {1u, 5u, 15u, 17u, 1001u, 2047u, 3001u, 4095u}) sizes.push_back(full.size() - odd);
    for (uint64_t small : {40u, 20u, 0u}) sizes.push_back(small);
    sizes.push_back(UINT64_MAX); // no file at all
    for (const uint64_t size : sizes) {
        SCOPED_TRACE(size);
        filetest::writeFile(pack1(), full);
        if (size == UINT64_MAX) {
            ASSERT_EQ(0, ::unlink(pack1().c_str()));
        } else {
            ASSERT_EQ(0, ::truncate(pack1().c_str(), static_cast<off_t>(size)));
        }
        const Model &want = expected(size == UINT64_MAX ? 0 : size);
        uint64_t after = 0;
        {
            Store r(tmp_.path(), o_);
            ASSERT_EQ(sOKAY, r.open(false));
            rectest::expectIndexEquals(r.ix, want, w_.keys(), 1);
            after = length(pack1());
            if (size == 40) {
                EXPECT_EQ(32u, after);
            }
            if (size < 32 || size == UINT64_MAX) {
                EXPECT_EQ(UINT64_MAX, after) << "a file without a mark goes";
            } else {
                EXPECT_EQ(0u, after % PACK_BLOCK_SIZE);
            }
        }
        Store again(tmp_.path(), o_);
        ASSERT_EQ(sOKAY, again.open(false));
        EXPECT_EQ(after, length(pack1())) << "a second recovery changes nothing";
        rectest::expectIndexEquals(again.ix, want, w_.keys(), 1);
        if (HasFailure()) return;
    }
}

// A tail zero-filled after the last commit (a power loss can leave that)
// ends the data and is cut; so does a block after it that is not all zero
// and cannot be a mark (a torn sector): past the last whole commit of the
// newest file, whatever does not decode was never synced.
TEST_F(RecoveryTail, CrashWithZeroFilledOrGarbageTailCutsIt) {
    build();
    const std::string full = filetest::readFile(pack1());
    std::string garbage(16, '\0');
    garbage[0] = 1; // a previous-mark delta, then type 0
    // Zeros over many pages are what a durable writer's extension ahead of
    // the end leaves when the process dies.
    for (const std::string &tail : {std::string(4096, '\0'), garbage, garbage + std::string(4096, '\0') + garbage,
                                    std::string(2 * PACK_EXTEND_STEP - full.size() % PACK_PAGE_SIZE, '\0')}) {
        SCOPED_TRACE(tail.size());
        filetest::writeFile(pack1(), full + tail);
        Store r(tmp_.path(), o_);
        ASSERT_EQ(sOKAY, r.open(false));
        rectest::expectIndexEquals(r.ix, model_, w_.keys(), 1);
        EXPECT_EQ(full.size(), length(pack1()));
    }
}

} // namespace

namespace {

// The newest file's first mark damaged after it was synced looks like a
// file a power loss left torn: recovery goes on from the older files, and
// the file's bytes are kept aside (".torn") instead of being deleted, since
// they may hold commits.
TEST_F(RecoveryTail, ANewestFileWhoseFirstMarkDoesNotDecodeIsSetAside) {
    build();
    std::string damaged = filetest::readFile(pack1());
    for (size_t i = PACK_BLOCK_SIZE; i < 2 * PACK_BLOCK_SIZE; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    filetest::writeFile(pack1(), damaged);
    Store r(tmp_.path(), o_);
    ASSERT_EQ(sOKAY, r.open(false));
    rectest::expectIndexEquals(r.ix, points_.front().model, w_.keys(), 1);
    EXPECT_EQ(UINT64_MAX, length(pack1())) << "the damaged file is out of the database";
    EXPECT_EQ(damaged, filetest::readFile(pack1() + PACK_SET_ASIDE_SUFFIX)) << "its bytes are kept";
}

} // namespace
