// Reading and writing pack files: appends by address against a byte model of
// the file (page headers included), reads of any range with the tail still
// in the write-behind buffer, reads past the end, the recovery rewrite, the
// mark decoder's byte input and its read-ahead, closing with bytes still
// buffered, and the group sync (failures, the leader's wait).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "base/codec/codec.h"
#include "file_table_wrap.h"
#include "pack_fixture.h"
#include "psp/system/fault_inject.h"
#include "tfs/embed/tfs_bytes.h"

namespace {

using packtest::blocks;
using packtest::PackTest;

// The file a sequence of appends by address should leave: logical blocks,
// and the header each page got when it began.
struct Model {
    std::string data;
    std::vector<std::pair<uint64_t, uint64_t>> headers;

    uint64_t blocksHeld() const { return data.size() / PACK_BLOCK_SIZE; }
    std::string image() const {
        std::string out;
        const uint64_t perPage = uint64_t{PACK_DATA_BLOCKS_PER_PAGE} * PACK_BLOCK_SIZE;
        for (size_t p = 0; p < headers.size(); ++p) {
            uint8_t h[16];
            kiv::tfs::putBE64(h, headers[p].first);
            kiv::tfs::putBE64(h + 8, headers[p].second);
            out.append(reinterpret_cast<const char *>(h), 16);
            out.append(data.substr(p * perPage, perPage));
        }
        return out;
    }
};

class PackIo : public PackTest {
  protected:
    void SetUp() override {
        reopen();
        ASSERT_EQ(sOKAY, pack_open_file(pack_, 0, KIV_TRUE, KIV_TRANS_UNSAFE));
        file_ = pack_find_file(pack_, 0);
    }

    // Appends n blocks at the end of pack 0 under a fresh pair of chain
    // positions, as the model says.
    void appendBlocks(Model &m, uint64_t n, std::mt19937_64 &rng) {
        file_->mark_detail.prev_mark = rng();
        file_->mark_detail.prev_cf_chain = rng();
        const uint64_t at = m.blocksHeld();
        for (uint64_t l = at; l < at + n; ++l)
            if (l % PACK_DATA_BLOCKS_PER_PAGE == 0)
                m.headers.emplace_back(file_->mark_detail.prev_mark, file_->mark_detail.prev_cf_chain);
        const std::string bytes = blocks(n, rng());
        ASSERT_EQ(sOKAY, pack_write_data(pack_, bytes.data(), at, static_cast<uint32_t>(n), PACK_APPEND_FILE));
        m.data += bytes;
    }

    void expectRead(const Model &m, uint64_t start, uint64_t n) {
        std::string got(n * PACK_BLOCK_SIZE, '\0');
        ASSERT_EQ(sOKAY, pack_read_data(pack_, got.data(), start, static_cast<uint32_t>(n)));
        ASSERT_TRUE(got == m.data.substr(start * PACK_BLOCK_SIZE, n * PACK_BLOCK_SIZE))
            << "blocks " << start << " to " << start + n;
    }

    PACK_FILE *file_ = nullptr;
};

TEST_F(PackIo, RandomAppendsAndReadsMatchAByteModelBeforeAndAfterReopening) {
    std::mt19937_64 rng(20261212);
    Model m;
    for (int step = 0; step < 90; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const uint64_t n = 1 + rng() % (step % 3 == 0 ? 10000 : 300);
        appendBlocks(m, n, rng);
        if (HasFatalFailure()) return;
        const uint64_t held = m.blocksHeld();
        EXPECT_EQ(m.image().size(), file_->size);
        EXPECT_EQ(file_->size, pack_->total_pack_size);
        // Anywhere, and a stretch that ends at the buffered tail.
        const uint64_t start = rng() % held;
        expectRead(m, start, 1 + rng() % std::min<uint64_t>(held - start, 20000));
        const uint64_t tail = 1 + rng() % std::min<uint64_t>(held, 700);
        expectRead(m, held - tail, tail);
        if (HasFatalFailure()) return;
        if (rng() % 5 == 0) {
            ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_CONSISTENT));
        }
    }
    ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_DURABLE));
    EXPECT_TRUE(fileBytes(0) == m.image()) << "the file differs from the model";

    reopen();
    file_ = pack_find_file(pack_, 0);
    ASSERT_NE(nullptr, file_);
    EXPECT_EQ(m.image().size(), file_->size);
    EXPECT_EQ(m.blocksHeld(), kiv::tfs::logicalBlocks(file_->size));
    expectRead(m, 0, m.blocksHeld());
    for (size_t p = 0; p < m.headers.size(); ++p) {
        uint8_t h[16];
        ASSERT_EQ(sOKAY, pack_read_blocks(pack_, 0, p * PACK_BLOCKS_PER_PAGE, 1, h));
        EXPECT_EQ(m.headers[p].first, kiv::tfs::getBE64(h)) << "page " << p;
        EXPECT_EQ(m.headers[p].second, kiv::tfs::getBE64(h + 8)) << "page " << p;
    }
    // Appending after the reopen goes on where the file ended.
    std::mt19937_64 more(7);
    appendBlocks(m, 5000, more);
    ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_CONSISTENT));
    EXPECT_TRUE(fileBytes(0) == m.image());
}

// Up to 31 blocks (496 bytes) past the end are tolerated, the tail of the
// buffer left as it was; one block more is an error, and the buffer is then
// left alone entirely. Also across a page header, with the tail still
// buffered, and after reopening.
TEST_F(PackIo, ReadsPastTheEnd) {
    std::mt19937_64 rng(3);
    Model m;
    for (const uint64_t held : {uint64_t{10}, uint64_t{PACK_DATA_BLOCKS_PER_PAGE}}) {
        for (const bool reopened : {false, true}) {
            SCOPED_TRACE(std::to_string(held) + (reopened ? " blocks, reopened" : " blocks, tail buffered"));
            if (!reopened) {
                reopen();
                ASSERT_EQ(sOKAY, pack_delete_file(pack_, 0));
                ASSERT_EQ(sOKAY, pack_open_file(pack_, 0, KIV_TRUE, KIV_TRANS_UNSAFE));
                file_ = pack_find_file(pack_, 0);
                m = Model{};
                appendBlocks(m, held, rng);
            } else {
                reopen();
            }
            const std::string sentinel(40 * PACK_BLOCK_SIZE, '\xEE');
            std::string buf = sentinel;
            ASSERT_EQ(sOKAY, pack_read_data(pack_, buf.data(), held - 1, 32));
            EXPECT_EQ(m.data.substr((held - 1) * PACK_BLOCK_SIZE), buf.substr(0, PACK_BLOCK_SIZE));
            EXPECT_EQ(sentinel.substr(PACK_BLOCK_SIZE), buf.substr(PACK_BLOCK_SIZE));
            buf = sentinel;
            EXPECT_EQ(eFILEIO, pack_read_data(pack_, buf.data(), held - 1, 33));
            EXPECT_EQ(sentinel, buf);

            // By physical block: the file's own blocks plus 496 bytes.
            const uint32_t physical = pack_find_file(pack_, 0)->size / PACK_BLOCK_SIZE;
            std::string raw((physical + 40) * PACK_BLOCK_SIZE, '\xEE');
            EXPECT_EQ(sOKAY, pack_read_blocks(pack_, 0, 0, physical + 31, raw.data()));
            EXPECT_EQ(m.image(), raw.substr(0, physical * PACK_BLOCK_SIZE));
            EXPECT_EQ(eFILEIO, pack_read_blocks(pack_, 0, 0, physical + 32, raw.data()));
            // A range wholly past the end, within the tolerance, reads nothing.
            EXPECT_EQ(sOKAY, pack_read_blocks(pack_, 0, physical + 2, 4, raw.data()));
            if (!reopened) {
                ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_UNSAFE));
            }
        }
    }
}

// Two blocks inside one 4 KiB chunk reach the file only with the next flush,
// or with the next write that completes the chunk.
TEST_F(PackIo, SmallWritesWaitInTheBufferUntilAFlushOrAFullChunk) {
    kivtest::WrappedFileTable wrap;
    reopen();
    ASSERT_EQ(sOKAY, append(0, blocks(2, 1)));
    ASSERT_EQ(sOKAY, append(0, blocks(3, 2)));
    EXPECT_EQ(0u, wrap.writes());
    EXPECT_EQ(0u, filetest::readFile(tmp_.file("p00000000.pack")).size());
    ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_UNSAFE));
    ASSERT_EQ(1u, wrap.writes());
    EXPECT_EQ(blocks(2, 1) + blocks(3, 2), fileBytes(0));

    // 80 bytes are in the file; 4,080 more fill the chunk past its end: the
    // chunk's remaining 4,016 bytes go out in one write, 64 wait.
    ASSERT_EQ(sOKAY, append(0, blocks(255, 3)));
    ASSERT_EQ(2u, wrap.writes());
    EXPECT_EQ(80u, wrap.writeLog()[1].offset);
    EXPECT_EQ(4016u, wrap.writeLog()[1].bytes.size());
    EXPECT_EQ(4096u, fileBytes(0).size());
    ASSERT_EQ(sOKAY, pack_close(pack_));
    EXPECT_EQ(blocks(2, 1) + blocks(3, 2) + blocks(255, 3), fileBytes(0)) << "closing writes the buffered tail";
}

// An append of more than a chunk goes out in one write from the chunk's
// waiting bytes to its end, page headers and partial last chunk included:
// cases start with nothing waiting, with bytes waiting, and mid-page.
TEST_F(PackIo, ALargeAppendIsOneWriteWhateverTheBufferHeld) {
    struct Case {
        uint64_t before;  // blocks appended and flushed first
        uint64_t waiting; // blocks appended next and left in the buffer
        uint64_t large;
    };
    for (const Case c : {Case{0, 0, 65536}, Case{0, 5, 65536}, Case{4095, 7, 70000}, Case{100, 0, 300}}) {
        SCOPED_TRACE(testing::Message() << c.before << "+" << c.waiting << "+" << c.large);
        kivtest::WrappedFileTable wrap;
        reopen();
        (void)pack_delete_file(pack_, 0);
        ASSERT_EQ(sOKAY, pack_open_file(pack_, 0, KIV_TRUE, KIV_TRANS_UNSAFE));
        file_ = pack_find_file(pack_, 0);
        std::mt19937_64 rng(c.large + c.waiting);
        Model m;
        if (c.before != 0) appendBlocks(m, c.before, rng);
        ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_UNSAFE));
        if (c.waiting != 0) appendBlocks(m, c.waiting, rng);
        const size_t writes = wrap.writes();
        appendBlocks(m, c.large, rng);
        ASSERT_EQ(writes + 1, wrap.writes());
        ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_UNSAFE));
        EXPECT_EQ(writes + 1, wrap.writes()) << "nothing is left waiting";
        EXPECT_EQ(m.image().size(), file_->size);
        EXPECT_TRUE(fileBytes(0) == m.image());
        expectRead(m, 0, m.blocksHeld());
    }
}

// The recovery rewrite only completes a range that runs past the end and
// starts inside the file; bytes already in the file are never touched.
TEST_F(PackIo, RecoveryRewriteWritesOnlyBeyondTheEnd) {
    const std::string onDisk = blocks(4, 1);
    ASSERT_EQ(sOKAY, append(0, onDisk));
    ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_UNSAFE));
    const std::string other = blocks(8, 2);
    struct Case {
        uint64_t start;
        uint32_t n;
        PACK_WRITE how;
        KIV_RETCODE rc;
        std::string after;
    } cases[] = {
        {1, 2, PACK_REWRITE_FOR_RECOVERY, sOKAY, onDisk},                        // wholly inside
        {5, 2, PACK_REWRITE_FOR_RECOVERY, sOKAY, onDisk},                        // wholly after the end
        {4, 2, PACK_REWRITE_FOR_RECOVERY, sOKAY, onDisk},                        // starting at the end
        {2, 2, PACK_APPEND_FILE, eINVARG, onDisk},                               // an append not at the end
        {2, 4, PACK_REWRITE_FOR_RECOVERY, sOKAY, onDisk + other.substr(32, 32)}, // straddling: the tail only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + ", " + std::to_string(c.n) + " blocks, mode " +
                     std::to_string(c.how));
        EXPECT_EQ(c.rc, pack_write_blocks(pack_, 0, c.start, c.n, other.data(), c.how));
        ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_UNSAFE));
        EXPECT_EQ(c.after, fileBytes(0));
        EXPECT_EQ(c.after.size(), pack_find_file(pack_, 0)->size);
    }
}

// The mark decoder reads logical bytes across a page header, then eEOD.
TEST_F(PackIo, DecoderInputReadsLogicalBytesUpToTheEnd) {
    std::mt19937_64 rng(11);
    Model m;
    appendBlocks(m, PACK_DATA_BLOCKS_PER_PAGE + 3, rng);
    const uint64_t from = (PACK_DATA_BLOCKS_PER_PAGE - 1) * PACK_BLOCK_SIZE + 5;
    pack_->decoderByteOffset = from;
    pack_->decoderEndByteOffset = from + 40;
    std::string got(40, '\0');
    ASSERT_EQ(sOKAY, b_decoderDecodeBytes(pack_->decoder, got.data(), got.size()));
    EXPECT_EQ(m.data.substr(from, 40), got);
    uint32_t unit = 0;
    EXPECT_EQ(eEOD, pack_decode_inputByte(pack_, &unit));
    EXPECT_EQ(from + 40, pack_->decoderByteOffset);
}

// The varints from byte offset `from` to `to` as a decoder over the pack
// reads them: each value or error with the offset after it, to the end.
std::string varintTrace(PACK *pack, B_DECODER dec, uint64_t from, uint64_t to) {
    pack->decoderByteOffset = from;
    pack->decoderEndByteOffset = to;
    std::string t;
    for (;;) {
        uint64_t v = 0;
        const KIV_RETCODE rc = b_decoderDecodeUint64(dec, &v);
        t += std::to_string(rc) + ":" + std::to_string(v) + "@" + std::to_string(pack->decoderByteOffset) + " ";
        if (rc != sOKAY && rc != eINVVARINT) return t;
    }
}

// The mark decoder reads varints in place from the read-ahead. Over random
// bytes (every length of varint, invalid ones among them) it reads what
// the byte callback alone reads, where the end or a page's edge cuts an
// encoding too, and with the read-ahead on another page to begin with.
TEST_F(PackIo, DecoderReadsVarintsInPlaceAsTheByteCallbackDoes) {
    std::mt19937_64 rng(17);
    Model m;
    appendBlocks(m, PACK_DATA_BLOCKS_PER_PAGE + 40, rng);
    ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_UNSAFE));
    kivtest::Tag tag;
    B_DECODER byByte = nullptr; // no view: a byte per callback
    ASSERT_EQ(sOKAY, b_decoderCreate(pack_decode_inputByte, nullptr, pack_, tag, &byByte));
    const uint64_t edge = uint64_t{PACK_DATA_BLOCKS_PER_PAGE} * PACK_BLOCK_SIZE;
    const uint64_t ranges[][2] = {{0, 600},
                                  {edge - 300, edge + 300},
                                  {edge - 5, edge + 3},
                                  {100, 107},
                                  {(PACK_DATA_BLOCKS_PER_PAGE + 30) * PACK_BLOCK_SIZE, m.data.size()}};
    for (const auto &r : ranges) {
        SCOPED_TRACE(std::to_string(r[0]) + " to " + std::to_string(r[1]));
        for (uint64_t skew = 0; skew < 9; ++skew) {
            const std::string want = varintTrace(pack_, byByte, r[0] + skew, r[1]);
            (void)varintTrace(pack_, byByte, edge + 700, edge + 710); // the read-ahead elsewhere
            EXPECT_EQ(want, varintTrace(pack_, pack_->decoder, r[0] + skew, r[1]));
            EXPECT_EQ(want, varintTrace(pack_, pack_->decoder, r[0] + skew, r[1]));
        }
    }
    b_decoderDestroy(byByte);
}

// The decoder's bytes from address as far as it may read, or the error that
// ends them.
KIV_RETCODE decodeFrom(PACK *pack, uint64_t address, uint64_t bytes, std::string &out) {
    pack->decoderByteOffset = address * PACK_BLOCK_SIZE;
    pack->decoderEndByteOffset = pack->decoderByteOffset + bytes;
    out.clear();
    for (uint32_t unit = 0;;) {
        const KIV_RETCODE rc = pack_decode_inputByte(pack, &unit);
        if (rc != sOKAY) return rc == eEOD ? sOKAY : rc;
        out += static_cast<char>(unit);
    }
}

// The read-ahead holds a page of bytes: reads that run from one page into the
// next, go back, or reach past the file's end see the file as it is, also
// right after a write, a cut or a removal changed the bytes it held. One
// read of the file serves a whole page of decoding.
TEST_F(PackIo, DecoderReadAheadServesTheFilesBytesAcrossRefillsCutsAndRemovals) {
    std::mt19937_64 rng(13);
    Model m;
    const uint64_t held = 2 * PACK_DATA_BLOCKS_PER_PAGE + 20;
    appendBlocks(m, held, rng);
    ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_UNSAFE));
    const std::string zeros(31 * PACK_BLOCK_SIZE, '\0');
    std::string got;

    // Across both page boundaries and 31 blocks past the end, which read as
    // zeros; then back into the first page.
    ASSERT_EQ(sOKAY, decodeFrom(pack_, 7, (held - 7 + 31) * PACK_BLOCK_SIZE, got));
    EXPECT_TRUE(got == m.data.substr(7 * PACK_BLOCK_SIZE) + zeros);
    ASSERT_EQ(sOKAY, decodeFrom(pack_, 3, 64, got));
    EXPECT_EQ(m.data.substr(3 * PACK_BLOCK_SIZE, 64), got);
    // A block more than 31 past the end is not there.
    EXPECT_EQ(eFILEIO, decodeFrom(pack_, held + 31, 1, got));

    {
        kivtest::WrappedFileTable wrap;
        reopen();
        file_ = pack_find_file(pack_, 0);
        ASSERT_EQ(sOKAY, decodeFrom(pack_, 0, uint64_t{PACK_DATA_BLOCKS_PER_PAGE} * PACK_BLOCK_SIZE, got));
        EXPECT_TRUE(got == m.data.substr(0, uint64_t{PACK_DATA_BLOCKS_PER_PAGE} * PACK_BLOCK_SIZE));
        EXPECT_EQ(1u, wrap.reads(packtest::packName(0))) << "a page of decoding, one read";
    }

    // Cut the file inside the last page while the read-ahead holds it: the
    // blocks cut off read as zeros, then appended blocks as what they are.
    const uint64_t kept = 2 * PACK_DATA_BLOCKS_PER_PAGE + 5;
    ASSERT_EQ(sOKAY, decodeFrom(pack_, kept - 2, 8 * PACK_BLOCK_SIZE, got));
    EXPECT_EQ(m.data.substr((kept - 2) * PACK_BLOCK_SIZE, 8 * PACK_BLOCK_SIZE), got);
    const uint32_t size = file_->size;
    const auto cut = static_cast<uint32_t>(kiv::tfs::physicalBlock(kept) * PACK_BLOCK_SIZE);
    ASSERT_EQ(sOKAY, pack_set_file_size(pack_, file_, size, cut));
    m.data.resize(kept * PACK_BLOCK_SIZE);
    ASSERT_EQ(sOKAY, decodeFrom(pack_, kept - 2, 8 * PACK_BLOCK_SIZE, got));
    EXPECT_EQ(m.data.substr((kept - 2) * PACK_BLOCK_SIZE) + std::string(6 * PACK_BLOCK_SIZE, '\0'), got);
    appendBlocks(m, 4, rng); // still in the write-behind buffer
    ASSERT_EQ(sOKAY, decodeFrom(pack_, kept - 2, 8 * PACK_BLOCK_SIZE, got));
    EXPECT_EQ(m.data.substr((kept - 2) * PACK_BLOCK_SIZE) + std::string(2 * PACK_BLOCK_SIZE, '\0'), got);

    // A file removed is gone, and one of the same id made again holds other
    // bytes, though the read-ahead held the old file's first page.
    ASSERT_EQ(sOKAY, decodeFrom(pack_, 0, 30 * PACK_BLOCK_SIZE, got));
    EXPECT_EQ(m.data.substr(0, 30 * PACK_BLOCK_SIZE), got);
    ASSERT_EQ(sOKAY, pack_delete_file(pack_, 0));
    EXPECT_EQ(eFILEIO, decodeFrom(pack_, 0, 16, got));
    ASSERT_EQ(sOKAY, pack_open_file(pack_, 0, KIV_TRUE, KIV_TRANS_UNSAFE));
    file_ = pack_find_file(pack_, 0);
    m = Model{};
    appendBlocks(m, 30, rng);
    ASSERT_EQ(sOKAY, decodeFrom(pack_, 0, 30 * PACK_BLOCK_SIZE, got));
    EXPECT_EQ(m.data, got);
}

} // namespace

// A group sync that fails fails every commit it covered, however late the
// commit looks: a second failed sync does not make the first one's commits
// succeed. Nor does a sync that would work after them: the first failure
// may have lost pages that no later sync brings back, so the layer refuses
// writes and fails every later ticket until it is closed.
TEST_F(PackIo, AFailedGroupSyncIsNotForgottenByALaterOne) {
    PACK_FILE *f = nullptr;
    ASSERT_EQ(sOKAY, pack_access_pack_file(pack_, PACK_CURRENT_FILE, 1, MARK_PARTTRANS_FIRST, KIV_TRANS_DURABLE, &f,
                                           nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(nullptr, pack_->current_pack_file);
    const uint64_t first = pack_defer_sync(pack_);
    const uint64_t second = pack_defer_sync(pack_);
    kiv::fault::failFileOpAt(1);
    EXPECT_EQ(eFILEIO, pack_group_sync(pack_, second)); // leads: one sync for both, and it fails
    kiv::fault::reset();
    const uint64_t third = pack_defer_sync(pack_);
    kiv::fault::failFileOpAt(1);
    EXPECT_EQ(eFILEIO, pack_group_sync(pack_, third));
    kiv::fault::reset();
    EXPECT_EQ(eFILEIO, pack_group_sync(pack_, first)) << "the first sync's other commit, looking last";
    EXPECT_EQ(eFILEIO, pack_writes_allowed(pack_));
    const uint64_t fourth = pack_defer_sync(pack_);
    EXPECT_EQ(eFILEIO, pack_group_sync(pack_, fourth));
    const uint8_t block[PACK_BLOCK_SIZE] = {};
    EXPECT_EQ(eFILEIO, pack_write_data(pack_, block, 0, 1, PACK_APPEND_FILE));
    EXPECT_EQ(eFILEIO, pack_flush(pack_, KIV_TRANS_DURABLE));
}

namespace {

constexpr uint64_t kMinuteNs = uint64_t{60} * 1000 * 1000 * 1000;

// Whether flag turns true within 20 seconds.
bool turnsTrue(const std::function<bool()> &flag) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!flag() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    return flag();
}

} // namespace

// A group sync's leader waits for a committer on its way to a ticket, and
// its sync covers that commit too. (Syncs are taken to last a minute, so
// that the leader's wait, half a sync, cannot run out first.)
TEST_F(PackIo, AGroupSyncLeaderWaitsForACommitterOnItsWay) {
    PACK_FILE *f = nullptr;
    ASSERT_EQ(sOKAY, pack_access_pack_file(pack_, PACK_CURRENT_FILE, 1, MARK_PARTTRANS_FIRST, KIV_TRANS_DURABLE, &f,
                                           nullptr, nullptr, nullptr, nullptr));
    pack_->sync_ns = kMinuteNs;
    pack_sync_arrive(pack_);
    const uint64_t first = pack_defer_sync(pack_);
    KIV_RETCODE led = eFILEIO;
    std::thread leader([&] { led = pack_group_sync(pack_, first); });
    // Once the other leads, the committer takes its ticket and arrives.
    EXPECT_TRUE(turnsTrue([&] { return __atomic_load_n(&pack_->sync_leading, __ATOMIC_ACQUIRE) == 1; }));
    const uint64_t second = pack_defer_sync(pack_);
    pack_sync_arrived(pack_);
    leader.join();
    EXPECT_EQ(sOKAY, led);
    EXPECT_EQ(second, __atomic_load_n(&pack_->sync_done, __ATOMIC_ACQUIRE)) << "one sync for both commits";
    EXPECT_EQ(sOKAY, pack_group_sync(pack_, second));
}

// A leader with nobody to wait for syncs at once, and one whose wait finds
// nobody coming gives up after half a sync: no commit waits long for
// committers that do not come. (A wait that does not end fails the check
// after 20 seconds.)
TEST_F(PackIo, AGroupSyncLeaderWaitsNoLongerThanItMust) {
    struct Case {
        const char *what;
        uint64_t lastGroup; // tickets the last sync covered
        uint64_t syncNs;    // how long a sync takes
        bool onTheWay;      // a committer announced itself and stays away
    };
    const Case cases[] = {
        {"a lone committer, syncs of a minute", 1, kMinuteNs, false},
        {"the first lone committer after a group of eight", 8, 2000000, false},
        {"a committer on its way that does not come", 1, 2000000, true},
    };
    PACK_FILE *f = nullptr;
    ASSERT_EQ(sOKAY, pack_access_pack_file(pack_, PACK_CURRENT_FILE, 1, MARK_PARTTRANS_FIRST, KIV_TRANS_DURABLE, &f,
                                           nullptr, nullptr, nullptr, nullptr));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pack_->sync_last_group = c.lastGroup;
        pack_->sync_ns = c.syncNs;
        if (c.onTheWay) pack_sync_arrive(pack_);
        const uint64_t ticket = pack_defer_sync(pack_);
        KIV_RETCODE rc = eFILEIO;
        std::atomic<bool> returned{false};
        std::thread committer([&] {
            rc = pack_group_sync(pack_, ticket);
            returned = true;
        });
        EXPECT_TRUE(turnsTrue([&] { return returned.load(); }));
        committer.join();
        EXPECT_EQ(sOKAY, rc);
        EXPECT_EQ(ticket, __atomic_load_n(&pack_->sync_done, __ATOMIC_ACQUIRE));
        if (c.onTheWay) pack_sync_arrived(pack_);
    }
}
