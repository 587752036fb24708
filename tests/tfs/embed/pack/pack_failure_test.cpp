// Pack files when writes fail and what reaches the disk when: a write cut
// short leaves the size as it was and the buffered chunk whole, so the next
// flush writes the file's own bytes and nothing stale; syncs of files and of
// the directory follow the durability.
#include <cerrno>
#include <vector>

#include "fault_loop.h"
#include "file_table_wrap.h"
#include "pack_fixture.h"

namespace {

using packtest::blocks;
using packtest::PackTest;

class PackFailure : public PackTest {};

// Each write the flush made holds the bytes the model has at that place.
void expectWritesFrom(const std::vector<kivtest::WrappedFileTable::Write> &log, size_t from, const std::string &model) {
    for (size_t i = from; i < log.size(); ++i) {
        const auto &w = log[i];
        ASSERT_LE(w.offset + w.bytes.size(), model.size()) << "a write past the file's size";
        EXPECT_TRUE(w.bytes == model.substr(w.offset, w.bytes.size())) << "stale bytes at " << w.offset;
    }
}

// Three states before an append that crosses a chunk boundary: bytes waiting
// in the buffer, nothing waiting in the middle of a chunk, and a file of an
// earlier session whose chunk the buffer does not hold yet. The append's
// k-th write is cut short, k = 1, 2, ... until it goes through.
TEST_F(PackFailure, AWriteCutShortKeepsTheSizeAndTheNextFlushWritesNoStaleBytes) {
    enum Setup { kPending, kFlushed, kEarlierSession };
    for (const Setup setup : {kPending, kFlushed, kEarlierSession}) {
        for (uint64_t k = 1;; ++k) {
            SCOPED_TRACE("setup " + std::to_string(setup) + ", write " + std::to_string(k) + " cut short");
            kivtest::WrappedFileTable wrap;
            reopen();
            ASSERT_EQ(sOKAY, pack_delete_file(pack_, 0));
            ASSERT_EQ(sOKAY, pack_open_file(pack_, 0, KIV_TRUE, KIV_TRANS_UNSAFE));
            std::string model = blocks(5, 1);
            ASSERT_EQ(sOKAY, append(0, model));
            if (setup != kPending) {
                ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_UNSAFE));
            }
            if (setup == kEarlierSession) reopen();
            PACK_FILE *f = pack_find_file(pack_, 0);
            const uint32_t sizeBefore = f->size;
            const uint64_t totalBefore = pack_->total_pack_size;

            const std::string more = blocks(700, 2); // 80 + 11,200 bytes: two chunks and a tail
            wrap.failWriteAt(k);
            const KIV_RETCODE rc = append(0, more);
            if (!wrap.writeFailed()) {
                ASSERT_EQ(sOKAY, rc);
                ASSERT_GT(k, 1u) << "the append wrote nothing";
                break;
            }
            EXPECT_EQ(eFILEIO, rc);
            EXPECT_EQ(0u, pack_->last_write_buf_offset);
            EXPECT_EQ(sizeBefore, f->size);
            EXPECT_EQ(totalBefore, pack_->total_pack_size);

            const size_t logged = wrap.writeLog().size();
            ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_UNSAFE));
            expectWritesFrom(wrap.writeLog(), logged, model);
            EXPECT_TRUE(fileBytes(0).substr(0, model.size()) == model);
            std::string read(model.size(), '\0');
            ASSERT_EQ(sOKAY, pack_read_blocks(pack_, 0, 0, 5, read.data()));
            EXPECT_EQ(model, read);

            // Trying again puts everything in its place.
            ASSERT_EQ(sOKAY, append(0, more));
            model += more;
            ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_UNSAFE));
            EXPECT_TRUE(fileBytes(0) == model);
            if (HasFailure()) return;
        }
    }
}

// A failed flush keeps the tail waiting; the next flush writes it.
TEST_F(PackFailure, AFailedFlushKeepsTheTail) {
    kivtest::WrappedFileTable wrap;
    reopen();
    ASSERT_EQ(sOKAY, pack_open_file(pack_, 0, KIV_TRUE, KIV_TRANS_UNSAFE));
    const std::string bytes = blocks(7, 3);
    ASSERT_EQ(sOKAY, append(0, bytes));
    wrap.failWriteAt(1);
    EXPECT_EQ(eFILEIO, pack_flush(pack_, KIV_TRANS_DURABLE));
    EXPECT_TRUE(wrap.fileSyncs().empty());
    EXPECT_EQ(pack_find_file(pack_, 0), pack_->last_file_we_wrote_to);
    ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_DURABLE));
    EXPECT_EQ(bytes, fileBytes(0));
    EXPECT_EQ(std::vector<std::string>{"p00000000.pack"}, wrap.fileSyncs());
}

// Durable flushes sync the file, consistent and unsafe ones do not; a
// durable flush after a consistent one still syncs what that one wrote.
// Creating a file syncs the directory unless the database is unsafe.
TEST_F(PackFailure, SyncsFollowTheDurability) {
    struct Case {
        KIV_TRANS_DURABILITY d;
        size_t dirSyncs;
        size_t fileSyncs;
    } cases[] = {{KIV_TRANS_DURABLE, 1, 1}, {KIV_TRANS_CONSISTENT, 1, 0}, {KIV_TRANS_UNSAFE, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE("durability " + std::to_string(c.d));
        kivtest::WrappedFileTable wrap;
        reopen();
        ASSERT_EQ(sOKAY, pack_delete_file(pack_, 0));
        wrap.clearLog();
        ASSERT_EQ(sOKAY, pack_open_file(pack_, 0, KIV_TRUE, c.d));
        EXPECT_EQ(c.dirSyncs, wrap.dirSyncs().size());
        ASSERT_EQ(sOKAY, append(0, blocks(3, 4)));
        ASSERT_EQ(sOKAY, pack_flush(pack_, c.d));
        EXPECT_EQ(c.fileSyncs, wrap.fileSyncs().size());
        EXPECT_EQ(blocks(3, 4), fileBytes(0));
        // Nothing new: a durable flush syncs only what no sync has covered.
        ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_DURABLE));
        EXPECT_EQ(std::vector<std::string>{"p00000000.pack"}, wrap.fileSyncs());
        ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_DURABLE));
        EXPECT_EQ(1u, wrap.fileSyncs().size());
    }
}

// Making the layer either succeeds or leaves no memory behind.
TEST(PackAllocFaults, AllocationFailuresLeaveNothing) {
    kivtest::TempDir dir;
    struct Holder {
        PACK *pack = nullptr;
        ~Holder() { pack_free(pack); }
    };
    kivtest::FaultCase c;
    c.name = "pack_alloc";
    c.make = [&dir](PSP_UNWIND_TARGET *) {
        auto h = std::make_shared<Holder>();
        kivtest::FaultSubject s;
        s.op = [h, &dir] { return pack_alloc(dir.path().c_str(), 0xA0000, &h->pack); };
        s.dump = [h] {
            return h->pack == nullptr ? std::string("none")
                                      : std::string(h->pack->path) + " " + std::to_string(h->pack->pack_file_size_max);
        };
        s.keep = h;
        return s;
    };
    kivtest::runFaultLoop(c);
}

} // namespace
