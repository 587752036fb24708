// The chunk cache of item reads: small reads anywhere in two files agree
// with the files byte for byte while appends go on (the partial chunk at a
// file's end and the write-behind buffer included); a chunk read once is
// served from memory and a large read goes past; every way the layer can
// change the bytes under a cached chunk (a cut, an append taken back, a
// file removed, set aside, dropped or closed) drops it; failures of its
// memory or of a chunk's read leave the layer as it was.
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>

#include "fault_loop.h"
#include "file_table_wrap.h"
#include "pack_fixture.h"

namespace {

using packtest::blocks;
using packtest::PackTest;

constexpr uint64_t kChunkBlocks = PACK_CHUNK_SIZE / PACK_BLOCK_SIZE;

class PackCache : public PackTest {
  protected:
    void SetUp() override {
        reopen();
        ASSERT_EQ(sOKAY, pack_open_file(pack_, 0, KIV_TRUE, KIV_TRANS_UNSAFE));
    }

    // Appends bytes (whole blocks) at the logical end of the file id; the
    // logical block where they begin.
    uint64_t appendData(KIV_PACK_ID id, const std::string &bytes) {
        const PACK_FILE *f = pack_find_file(pack_, id);
        EXPECT_NE(nullptr, f);
        if (f == nullptr) return 0;
        const uint64_t at = kiv::tfs::logicalBlocks(f->size);
        EXPECT_EQ(sOKAY, pack_write_data(pack_, bytes.data(), kiv::tfs::blockAddress(id, at),
                                         static_cast<uint32_t>(bytes.size() / PACK_BLOCK_SIZE), PACK_APPEND_FILE));
        return at;
    }
    // n blocks of file id from logical block l, through the cache.
    std::string cached(KIV_PACK_ID id, uint64_t l, uint64_t n) {
        std::string got(n * PACK_BLOCK_SIZE, '\xEE');
        EXPECT_EQ(sOKAY, pack_read_cached(pack_, got.data(), kiv::tfs::blockAddress(id, l), static_cast<uint32_t>(n)));
        return got;
    }
    // Overwrites bytes of the file id at a physical offset behind the
    // layer's back, as nothing in the database ever does.
    void scribble(KIV_PACK_ID id, uint64_t offset, const std::string &bytes) const {
        const int fd = ::open(tmp_.file(packtest::packName(id)).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(static_cast<ssize_t>(bytes.size()),
                  ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)));
        ::close(fd);
    }
    void recreate(KIV_PACK_ID id) { EXPECT_EQ(sOKAY, pack_open_file(pack_, id, KIV_TRUE, KIV_TRANS_UNSAFE)); }
};

// Two files, appended to in turns (their chunk numbers meet), read at
// random places and lengths, also into the buffered tail and up to 31
// blocks past the end: the cache, the plain read and the model agree.
TEST_F(PackCache, ScatteredReadsOfTwoFilesMatchAModelWhileTheyGrow) {
    ASSERT_EQ(sOKAY, pack_open_file(pack_, 1, KIV_TRUE, KIV_TRANS_UNSAFE));
    std::mt19937_64 rng(20261216);
    std::string model[2];
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const auto id = static_cast<KIV_PACK_ID>(rng() % 2);
        const std::string more = blocks(1 + rng() % (step % 10 == 0 ? 3000 : 90), rng());
        EXPECT_EQ(model[id].size() / PACK_BLOCK_SIZE, appendData(id, more));
        model[id] += more;
        if (rng() % 4 == 0) {
            ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_UNSAFE));
        }
        for (int r = 0; r < 8; ++r) {
            const auto rid = static_cast<KIV_PACK_ID>(rng() % 2);
            const uint64_t held = model[rid].size() / PACK_BLOCK_SIZE;
            if (held == 0) continue;
            // Mostly small runs, at times one past the cache's limit or
            // reaching past the end.
            const uint64_t n = rng() % 10 == 0 ? 1 + rng() % 2000 : 1 + rng() % 90;
            const uint64_t l = rng() % 6 == 0 ? held - std::min(held, n) + rng() % 31 : rng() % held;
            const uint64_t in = l >= held ? 0 : std::min(n, held - l);
            if (l + n > held + 31) continue; // an error either way (see ReadsPastTheEnd)
            std::string plain(n * PACK_BLOCK_SIZE, '\xEE');
            ASSERT_EQ(sOKAY,
                      pack_read_data(pack_, plain.data(), kiv::tfs::blockAddress(rid, l), static_cast<uint32_t>(n)));
            const std::string got = cached(rid, l, n);
            const std::string want =
                (in == 0 ? std::string() : model[rid].substr(l * PACK_BLOCK_SIZE, in * PACK_BLOCK_SIZE)) +
                std::string((n - in) * PACK_BLOCK_SIZE, '\xEE');
            ASSERT_TRUE(got == want) << "file " << rid << " blocks " << l << " + " << n << " of " << held;
            ASSERT_TRUE(plain == want);
        }
    }
    EXPECT_EQ(eFILEIO, pack_read_cached(pack_, std::string(16 * 40, '\0').data(),
                                        kiv::tfs::blockAddress(0, model[0].size() / PACK_BLOCK_SIZE), 32));
    EXPECT_EQ(eFILEIO, pack_read_cached(pack_, std::string(16, '\0').data(), kiv::tfs::blockAddress(7, 0), 1));
}

// A chunk is read from the file once, whole, and then served from memory;
// a read of more chunks than the limit, and the file's last, partial
// chunk, go to the file every time.
TEST_F(PackCache, AChunkReadOnceIsServedFromMemory) {
    // Three pages but 100 blocks: the last chunk is partial.
    const std::string data = blocks(3 * PACK_DATA_BLOCKS_PER_PAGE - 100, 5);
    appendData(0, data);
    ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_UNSAFE));
    ASSERT_NE(0u, pack_find_file(pack_, 0)->size % PACK_CHUNK_SIZE);
    kivtest::WrappedFileTable wrap;
    reopen(); // the files opened through the counting table
    const std::string name = packtest::packName(0);
    auto expectReads = [&](uint64_t l, uint64_t n, uint64_t reads) {
        SCOPED_TRACE("blocks " + std::to_string(l) + " + " + std::to_string(n));
        wrap.clearReads();
        EXPECT_TRUE(cached(0, l, n) == data.substr(l * PACK_BLOCK_SIZE, n * PACK_BLOCK_SIZE));
        EXPECT_EQ(reads, wrap.reads(name));
    };
    // Blocks 1000 to 1009 lie in physical chunk 3 (the page header counts).
    expectReads(1000, 10, 1);
    expectReads(1000, 10, 0);
    expectReads(1010, 4, 0);
    // Across a chunk boundary: the next chunk read, the first one not.
    expectReads(1010, kChunkBlocks, 1);
    expectReads(1000, kChunkBlocks + 10, 0);
    // Across the first page's end: its header skipped, both chunks read.
    expectReads(PACK_DATA_BLOCKS_PER_PAGE - 2, 4, 2);
    expectReads(PACK_DATA_BLOCKS_PER_PAGE - 2, 4, 0);
    // Past the limit: read from the file, one piece a page, each time.
    const uint64_t large = PACK_CACHE_RUN_CHUNKS * kChunkBlocks;
    expectReads(20, large, 1);
    expectReads(20, large, 1);
    // The last chunk is partial: not kept.
    const uint64_t last = data.size() / PACK_BLOCK_SIZE - 3;
    expectReads(last, 3, 1);
    expectReads(last, 3, 1);

    // What the cache holds is what it serves: a change behind the layer's
    // back (which nothing in the database makes) goes unseen until the
    // chunk is read again.
    scribble(0, 3 * PACK_CHUNK_SIZE, std::string(PACK_CHUNK_SIZE, 'x'));
    EXPECT_TRUE(cached(0, 1000, 10) == data.substr(1000 * PACK_BLOCK_SIZE, 10 * PACK_BLOCK_SIZE));
    ASSERT_NE(nullptr, pack_->cache);
    EXPECT_GT(pack_->cache->hits, 0u);
}

// Each way the layer changes the bytes under a chunk the cache holds: the
// next read through the cache gives the file's new bytes. The file holds A
// (four chunks and more, flushed) and the read at block kAt is cached
// before the change; the change leaves the bytes of B there.
TEST_F(PackCache, EveryChangeOfAFilesBytesDropsItsChunks) {
    constexpr uint64_t kAt = 2 * kChunkBlocks + 7;
    constexpr uint64_t kLen = 12;
    struct Case {
        const char *name;
        // Makes the change; returns what the file's blocks from kAt on are
        // the blocks of (from block 0).
        std::function<std::string(const std::string &b)> change;
    };
    const Case cases[] = {
        {"the file cut by recovery and appended to",
         [this](const std::string &b) {
             PACK_FILE *f = pack_find_file(pack_, 0);
             const auto cut = static_cast<uint32_t>(kiv::tfs::physicalBlock(kChunkBlocks) * PACK_BLOCK_SIZE);
             EXPECT_EQ(sOKAY, pack_set_file_size(pack_, f, f->size, cut));
             appendData(0, b.substr(kChunkBlocks * PACK_BLOCK_SIZE));
             return b;
         }},
        {"an append taken back and written again",
         [this](const std::string &b) {
             // The append of A's last part is taken back (its bytes were in
             // the file and cached) and B's written over them.
             PACK_FILE *f = pack_find_file(pack_, 0);
             const auto before = static_cast<uint32_t>(kiv::tfs::physicalBlock(kChunkBlocks) * PACK_BLOCK_SIZE);
             pack_undo_append(pack_, f, before);
             appendData(0, b.substr(kChunkBlocks * PACK_BLOCK_SIZE));
             return b;
         }},
        {"the file removed and made again",
         [this](const std::string &b) {
             EXPECT_EQ(sOKAY, pack_delete_file(pack_, 0));
             recreate(0);
             appendData(0, b);
             return b;
         }},
        {"the file set aside and made again",
         [this](const std::string &b) {
             EXPECT_EQ(sOKAY, pack_set_aside_file(pack_, 0));
             recreate(0);
             appendData(0, b);
             return b;
         }},
        {"the file dropped and made again",
         [this](const std::string &b) {
             EXPECT_EQ(sOKAY, pack_drop(pack_, 0, KIV_TRANS_UNSAFE));
             recreate(0);
             appendData(0, b);
             return b;
         }},
        {"the files closed, changed and opened again",
         [this](const std::string &b) {
             EXPECT_EQ(sOKAY, pack_close(pack_));
             // B over A's data blocks of the first page, headers kept.
             scribble(0, PACK_BLOCK_SIZE, b.substr(0, 4 * PACK_CHUNK_SIZE));
             EXPECT_EQ(sOKAY, pack_open(pack_));
             return b.substr(0, 4 * PACK_CHUNK_SIZE);
         }},
    };
    std::mt19937_64 rng(77);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file 0 holding A, flushed, its chunk at kAt cached.
        ASSERT_EQ(sOKAY, pack_delete_file(pack_, 0));
        recreate(0);
        const std::string a = blocks(4 * kChunkBlocks + 5, rng());
        const std::string b = blocks(4 * kChunkBlocks + 5, rng());
        appendData(0, a.substr(0, kChunkBlocks * PACK_BLOCK_SIZE));
        appendData(0, a.substr(kChunkBlocks * PACK_BLOCK_SIZE));
        ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_UNSAFE));
        ASSERT_TRUE(cached(0, kAt, kLen) == a.substr(kAt * PACK_BLOCK_SIZE, kLen * PACK_BLOCK_SIZE));
        const std::string now = c.change(b);
        if (HasFailure()) return;
        ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_UNSAFE));
        EXPECT_TRUE(cached(0, kAt, kLen) == now.substr(kAt * PACK_BLOCK_SIZE, kLen * PACK_BLOCK_SIZE))
            << "a cached chunk outlived the change";
        std::string plain(kLen * PACK_BLOCK_SIZE, '\0');
        ASSERT_EQ(sOKAY, pack_read_data(pack_, plain.data(), kAt, kLen));
        EXPECT_TRUE(plain == now.substr(kAt * PACK_BLOCK_SIZE, kLen * PACK_BLOCK_SIZE));
    }
}

// Under a memory limit below sixteen times the cache no cache is made and
// the reads go to the files; without one it is made. In a child: the limit
// is the process's.
TEST_F(PackCache, NoCacheUnderASmallMemoryLimit) {
    const std::string data = blocks(3 * kChunkBlocks, 4);
    appendData(0, data);
    ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_UNSAFE));
    KIV_EXPECT_CHILD_OK([&] {
        for (const uint64_t limit : {uint64_t{32} << 20, uint64_t{0}}) {
            SCOPED_TRACE(limit);
            ASSERT_EQ(sOKAY, psp_setMemLimit(nullptr, 0));
            reopen();
            ASSERT_EQ(sOKAY, psp_setMemLimit(nullptr, limit));
            EXPECT_TRUE(cached(0, 300, 20) == data.substr(300 * PACK_BLOCK_SIZE, 20 * PACK_BLOCK_SIZE));
            EXPECT_EQ(limit == 0, pack_->cache != nullptr);
            EXPECT_TRUE(cached(0, 310, 20) == data.substr(310 * PACK_BLOCK_SIZE, 20 * PACK_BLOCK_SIZE));
        }
    });
}

// The cache's memory or a chunk's read failing: a failed read leaves the
// layer as it was (the next read gives the file's bytes), a failed
// allocation is absorbed by reading past the cache.
TEST(PackCacheFaults, FailuresLeaveTheLayerAsItWas) {
    for (const kivtest::FaultKind kind : {kivtest::FaultKind::Alloc, kivtest::FaultKind::FileOp}) {
        kivtest::TempDir dir;
        const std::string data = blocks(3 * kChunkBlocks, 9);
        struct Holder {
            PACK *pack = nullptr;
            std::string got;
            ~Holder() { pack_free(pack); }
        };
        kivtest::FaultCase c;
        c.name = kind == kivtest::FaultKind::Alloc ? "pack_read_cached, memory" : "pack_read_cached, file";
        c.kind = kind;
        c.codes = {eFILEIO};
        c.make = [&dir, &data, kind](PSP_UNWIND_TARGET *) {
            auto h = std::make_shared<Holder>();
            kivtest::FaultSubject s;
            (void)::unlink(dir.file(packtest::packName(0)).c_str());
            EXPECT_EQ(sOKAY, pack_alloc(dir.path().c_str(), PACK_LOGICAL_BLOCKS, &h->pack));
            EXPECT_EQ(sOKAY, pack_open_file(h->pack, 0, KIV_TRUE, KIV_TRANS_UNSAFE));
            EXPECT_EQ(sOKAY, pack_write_data(h->pack, data.data(), 0, 3 * kChunkBlocks, PACK_APPEND_FILE));
            EXPECT_EQ(sOKAY, pack_flush(h->pack, KIV_TRANS_UNSAFE));
            // The operation reads two chunks. For the file's failures the
            // first is cached before it: the second is its only read.
            if (kind == kivtest::FaultKind::FileOp) {
                std::string warm(PACK_BLOCK_SIZE, '\0');
                EXPECT_EQ(sOKAY, pack_read_cached(h->pack, warm.data(), 10, 1));
            }
            s.op = [h] {
                std::string buf(40 * PACK_BLOCK_SIZE, '\0');
                const KIV_RETCODE rc = pack_read_cached(h->pack, buf.data(), kChunkBlocks - 20, 40);
                if (rc == sOKAY) h->got = buf;
                return rc;
            };
            // The file's bytes read past the cache (a read through it would
            // fill it) and what the operation read.
            s.dump = [h] {
                std::string again(40 * PACK_BLOCK_SIZE, '\0');
                const KIV_RETCODE rc = pack_read_data(h->pack, again.data(), kChunkBlocks - 20, 40);
                return std::to_string(rc) + " " + again + " / " + h->got;
            };
            s.keep = h;
            return s;
        };
        kivtest::runFaultLoop(c);
    }
}

} // namespace
