// The mark writers on a database: which pack files are deleted as unneeded,
// how a transaction is counted in every file it writes to and taken off at
// abort, and where the flush, drop, initialize and new-file marks land with
// the syncs each durability asks for.
#include <algorithm>
#include <filesystem>
#include <functional>

#include "file_table_wrap.h"
#include "mark_fixture.h"

namespace {

using marktest::Batch;
using marktest::decode;
using marktest::Decoded;

class MarkWriter : public marktest::MarkTest {
  protected:
    // Files 0, 1 and 2 with file 2 current; 0 and 1 unneeded.
    void threeFiles() {
        initialize(KIV_TRANS_UNSAFE);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(sOKAY, pack_mark_request_next_pack(*writer_, KIV_TRANS_UNSAFE));
            // An empty file stays current: give it a mark of an aborted
            // transaction.
            Batch b = Batch::single(2, 1, 1);
            ASSERT_EQ(sOKAY, marktest::writePartial(*writer_, b, KIV_TRANS_UNSAFE));
            ASSERT_EQ(sOKAY, pack_mark_abort(*writer_, nullptr, nullptr, nullptr));
        }
        ASSERT_EQ(2u, pack_->current_pack_file->pack_id);
        pack_->flush_packId_plus_one = 2;
    }
    uint32_t trans(KIV_PACK_ID id) { return pack_find_file(pack_, id)->num_trans; }
};

// Each condition alone keeps pack 0, and the walk stops there: pack 1,
// deletable itself, stays too.
TEST_F(MarkWriter, UnneededFilesAreDeletedFromTheOldestUpToTheFirstKept) {
    auto usage = [](ID_INDEX *ix, uint32_t size, uint32_t inUse) {
        ASSERT_EQ(sOKAY, idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(ix, 0, size, inUse,
                                                                                         IDINDEX_KEEP_U64));
    };
    struct Case {
        const char *name;
        std::function<void(PACK *, ID_INDEX *)> keep;
    };
    const std::vector<Case> cases = {
        {"nothing keeps them", [](PACK *, ID_INDEX *) {}},
        {"a stored size", [&](PACK *, ID_INDEX *ix) { usage(ix, 100, IDINDEX_KEEP_U32); }},
        {"not below the last flush", [](PACK *pack, ID_INDEX *) { pack->flush_packId_plus_one = 0; }},
        {"live blocks", [&](PACK *, ID_INDEX *ix) { usage(ix, IDINDEX_KEEP_U32, 7); }},
        {"held by a snapshot",
         [](PACK *, ID_INDEX *ix) {
             idindex_set_last_txid(ix, 1);
             const KIV_DRAWER_TIMESTAMP d{2, 0};
             ID_INDEX_SNAPSHOT_CTX *s = nullptr;
             TXID txid = 0;
             ASSERT_EQ(sOKAY, idindex_snapshot_start(ix, 1, &d, &s, &txid));
             ASSERT_EQ(sOKAY, idindex_pack_hold(ix, s)); // nothing in use: pack 0
         }},
        {"a running transaction", [](PACK *pack, ID_INDEX *) { pack_find_file(pack, 0)->num_trans = 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writer_.reset();
        pack_free(pack_); // closes the files of the case before
        pack_ = nullptr;
        for (KIV_PACK_ID id : {0u, 1u, 2u}) (void)std::remove(tmp_.file(packtest::packName(id)).c_str());
        make(PACK_LOGICAL_BLOCKS);
        threeFiles();
        c.keep(pack_, index_.ix);
        ASSERT_EQ(sOKAY, pack_mark_delete_unused_files(*writer_));
        const bool kept = std::string(c.name) != "nothing keeps them";
        const std::vector<std::string> want =
            kept ? std::vector<std::string>{packtest::packName(0), packtest::packName(1), packtest::packName(2)}
                 : std::vector<std::string>{packtest::packName(2)};
        EXPECT_EQ(want, packFiles());
        EXPECT_EQ(!kept, !filetest::exists(tmp_.file(packtest::packName(0))));
    }
}

// A transaction whose partial marks move into a new pack file counts once
// in each file and remembers where it left the old one; abort takes it off
// every count and hands its changes back.
TEST_F(MarkWriter, ATransactionIsCountedOncePerFileAndAbortTakesItOff) {
    initialize();
    marktest::Writer other(pack_, index_.ix);
    Batch a = Batch::single(2, 1, 2), b = Batch::single(2, 2, 2), c = Batch::single(2, 3, 2);
    ASSERT_EQ(sOKAY, marktest::writePartial(*writer_, a));
    const uint64_t first = (*writer_)->localPrevPartTrans;
    EXPECT_EQ(1u, trans(0));
    ASSERT_EQ(sOKAY, pack_mark_request_next_pack(other, KIV_TRANS_DURABLE)); // another user starts pack 1
    EXPECT_EQ(0u, trans(1));
    ASSERT_EQ(sOKAY, marktest::writePartial(*writer_, b));
    const uint64_t second = (*writer_)->localPrevPartTrans;
    EXPECT_EQ(0x8000000u, second) << "the first mark of pack 1";
    ASSERT_EQ(sOKAY, marktest::writePartial(*writer_, c));
    EXPECT_EQ(1u, trans(0));
    EXPECT_EQ(1u, trans(1)) << "once, however many marks";
    B_MAP_VALUE left = 0;
    ASSERT_EQ(sOKAY, b_uintmapFind((*writer_)->packMore, 0, &left));
    EXPECT_EQ(first, left);
    // The partial marks link back across the files.
    Decoded d;
    ASSERT_EQ(sOKAY, decode(pack_, second, d));
    EXPECT_EQ(MARK_PARTTRANS_NEXT, d.type);
    EXPECT_EQ(first, d.prev_partTrans);
    ASSERT_EQ(sOKAY, decode(pack_, (*writer_)->localPrevPartTrans, d));
    EXPECT_EQ(second, d.prev_partTrans);

    // The other writer never wrote: aborting it changes no count.
    ASSERT_EQ(sOKAY, pack_mark_abort(other, nullptr, nullptr, nullptr));
    EXPECT_EQ(1u, trans(0));
    EXPECT_EQ(1u, trans(1));

    kivtest::Tag tag;
    B_BT changes = nullptr;
    auto byPtr = [](const void *x, const void *y, void *) { return x < y ? KIV_LT : (x > y ? KIV_GT : KIV_EQ); };
    ASSERT_EQ(sOKAY, B_BT_CREATE("Change list", byPtr, 32, 0, nullptr, &changes));
    for (KIV_CHANGE_DISK *ch : {&a.changes[0], &b.changes[0], &c.changes[0]}) ASSERT_EQ(sOKAY, b_btAdd(changes, ch));
    int released = 0;
    auto release = [](void *, void *ctx) { ++*static_cast<int *>(ctx); };
    ASSERT_EQ(sOKAY, pack_mark_abort(*writer_, changes, release, &released));
    EXPECT_EQ(3, released);
    EXPECT_EQ(0u, b_btCount(changes));
    b_btDestroy(changes);
    EXPECT_EQ(0u, trans(0));
    EXPECT_EQ(0u, trans(1));
    uint32_t more = 1;
    ASSERT_EQ(sOKAY, b_uintmapCount((*writer_)->packMore, &more));
    EXPECT_EQ(0u, more);
    EXPECT_EQ(PACK_MARK_NO_PARTTRANS, (*writer_)->localPrevPartTrans);
    // Its next mark starts a new transaction.
    ASSERT_EQ(sOKAY, marktest::writePartial(*writer_, a));
    ASSERT_EQ(sOKAY, decode(pack_, (*writer_)->localPrevPartTrans, d));
    EXPECT_EQ(MARK_PARTTRANS_FIRST, d.type);
    EXPECT_EQ(1u, trans(1));
}

// Initialize, flush, new file and drop under each durability: the marks
// land where they must, and the syncs counted through the file table are
// those the durability asks for.
TEST_F(MarkWriter, DatabaseMarksAndTheirSyncs) {
    for (const KIV_TRANS_DURABILITY dur : {KIV_TRANS_DURABLE, KIV_TRANS_CONSISTENT, KIV_TRANS_UNSAFE}) {
        SCOPED_TRACE(dur);
        db_.rec.config.durability = dur;
        make(PACK_LOGICAL_BLOCKS);
        kivtest::WrappedFileTable wrap;
        const size_t syncedDirs = dur == KIV_TRANS_UNSAFE ? 0 : 1;
        const size_t durableSyncs = dur == KIV_TRANS_UNSAFE ? 0 : 1; // consistent raised to durable

        // Initialize: pack 0 created (directory synced), the mark at 0, the
        // file synced even when consistent.
        ASSERT_EQ(sOKAY, pack_mark_commit_initialize(*writer_, dur));
        EXPECT_EQ(syncedDirs, wrap.dirSyncs().size());
        EXPECT_EQ(durableSyncs, std::count(wrap.fileSyncs().begin(), wrap.fileSyncs().end(), packtest::packName(0)));
        Decoded d;
        ASSERT_EQ(sOKAY, decode(pack_, 0, d));
        EXPECT_EQ(MARK_COMMIT_INITIALIZE, d.type);
        EXPECT_EQ(eINVARG, pack_mark_commit_initialize(*writer_, dur)) << "only at address 0";
        index_.page(IDINDEX_DRAWER_PACK_INUSE, 0);
        ASSERT_EQ(sOKAY, idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(index_.ix, 0, IDINDEX_KEEP_U32,
                                                                                         3, IDINDEX_KEEP_U64));

        // A new pack file on request: the old one synced (raised), the new
        // one made durable in the directory; pack 0, with live blocks and no
        // transaction, gets its final size.
        Batch b = Batch::single(2, 1, 3);
        ASSERT_EQ(sOKAY, marktest::writePartial(*writer_, b));
        ASSERT_EQ(sOKAY, pack_mark_abort(*writer_, nullptr, nullptr, nullptr));
        const uint64_t end0 = end();
        wrap.clearLog();
        ASSERT_EQ(sOKAY, pack_mark_request_next_pack(*writer_, dur));
        EXPECT_EQ(1u, pack_->current_pack_file->pack_id);
        EXPECT_EQ(0x8000000u, end());
        EXPECT_EQ(syncedDirs, wrap.dirSyncs().size());
        EXPECT_EQ(std::vector<std::string>(durableSyncs, packtest::packName(0)), wrap.fileSyncs());
        uint32_t size = 0;
        ASSERT_EQ(sOKAY, idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(index_.ix, 0, &size, nullptr,
                                                                                         nullptr));
        EXPECT_EQ(end0, size);
        wrap.clearLog();
        ASSERT_EQ(sOKAY, pack_mark_request_next_pack(*writer_, dur));
        EXPECT_EQ(1u, pack_->current_pack_file->pack_id) << "an empty current file stays";
        EXPECT_TRUE(wrap.fileSyncs().empty());

        // ID-index flush: the ID index written and synced unless unsafe, the
        // mark written and synced unless unsafe.
        ASSERT_EQ(sOKAY, marktest::writePartial(*writer_, b));
        ASSERT_EQ(sOKAY, pack_mark_abort(*writer_, nullptr, nullptr, nullptr));
        const uint64_t atFlush = end();
        wrap.clearLog();
        ASSERT_EQ(sOKAY, pack_mark_idindex_flush(*writer_, dur));
        const auto &fs = wrap.fileSyncs();
        EXPECT_EQ(dur == KIV_TRANS_UNSAFE ? 0 : 1, std::count(fs.begin(), fs.end(), idxtest::fileName(0)));
        EXPECT_EQ(dur == KIV_TRANS_UNSAFE ? 0 : 1, std::count(fs.begin(), fs.end(), packtest::packName(1)))
            << "the flush mark lets older files go: synced unless unsafe";
        EXPECT_EQ(1u, pack_->flush_packId_plus_one);
        ASSERT_EQ(sOKAY, decode(pack_, atFlush, d));
        EXPECT_EQ(MARK_IDINDEX_FLUSH, d.type);
        EXPECT_NE(nullptr, pack_find_file(pack_, 0)) << "pack 0 still has live blocks";

        // Drop: a new pack file with the drop mark at its start, then the ID
        // index and every pack file up to it gone.
        wrap.clearLog();
        ASSERT_EQ(sOKAY, pack_mark_drop(*writer_, dur));
        EXPECT_TRUE(packFiles().empty());
        for (KIV_PACK_ID id : {0u, 1u, 2u}) EXPECT_FALSE(filetest::exists(tmp_.file(packtest::packName(id)))) << id;
        EXPECT_FALSE(filetest::exists(tmp_.file(idxtest::fileName(0))));
        EXPECT_EQ(2u, pack_->flush_packId_plus_one);
        EXPECT_EQ(0u, pack_->last_trans_id);
        EXPECT_EQ(nullptr, (*writer_)->current_pack_file);
        // Pack 2 created, then the directory synced before the drop file
        // goes; the drop file synced with consistent raised to durable.
        EXPECT_EQ(2 * syncedDirs, wrap.dirSyncs().size());
        EXPECT_EQ(durableSyncs, std::count(wrap.fileSyncs().begin(), wrap.fileSyncs().end(), packtest::packName(2)));
        const auto &log = wrap.writeLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(packtest::packName(2), log.back().name) << "the drop mark was the last write";
        EXPECT_EQ(0u, log.back().offset) << "at the start of the drop file";

        // The database starts again from pack 0.
        ASSERT_EQ(sOKAY, pack_mark_commit_initialize(*writer_, dur));
        EXPECT_EQ(0u, pack_->current_pack_file->pack_id);
        // The files go before the next durability.
        writer_.reset();
        pack_free(pack_);
        pack_ = nullptr;
        (void)std::remove(tmp_.file(packtest::packName(0)).c_str());
        ASSERT_EQ(sOKAY, idindex_initialize(index_.ix));
    }
}

// A partial mark cut short by a failed write: nothing of it stays (the
// file's size, next address and previous mark are as before it, the torn
// bytes cut off the file), the transaction can only be aborted, and the
// next transaction's mark goes where the torn one began.
TEST_F(MarkWriter, APartialMarkCutShortLeavesTheTransactionToAbort) {
    kivtest::WrappedFileTable wrap; // before the pack file opens
    initialize();
    Batch big = Batch::single(2, 1, 300); // 4,800 bytes: a write of its own
    const uint64_t at = end();
    const uint32_t size = pack_->current_pack_file->size;
    const uint64_t prevMark = pack_->current_pack_file->mark_detail.prev_mark;
    wrap.failWriteAt(1);
    EXPECT_EQ(eFILEIO, marktest::writePartial(*writer_, big));
    ASSERT_TRUE(wrap.writeFailed());
    EXPECT_EQ(at, end()) << "the next mark goes where the torn one began";
    EXPECT_EQ(size, pack_->current_pack_file->size);
    EXPECT_EQ(prevMark, pack_->current_pack_file->mark_detail.prev_mark) << "never linked as a complete mark";
    EXPECT_EQ(at, (*writer_)->localPrevPartTrans);
    EXPECT_EQ(1u, trans(0));
    ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_DURABLE));
    EXPECT_EQ(size, std::filesystem::file_size(tmp_.file(packtest::packName(0)))) << "the torn bytes were cut off";

    Batch small = Batch::single(2, 2, 1);
    EXPECT_EQ(eINVARG, marktest::writePartial(*writer_, small));
    ASSERT_EQ(sOKAY, pack_mark_abort(*writer_, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, trans(0));

    ASSERT_EQ(sOKAY, marktest::writePartial(*writer_, big));
    ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_DURABLE));
    Decoded d;
    ASSERT_EQ(sOKAY, decode(pack_, at, d));
    EXPECT_EQ(MARK_PARTTRANS_FIRST, d.type);
    std::string bytes(300 * PACK_BLOCK_SIZE, '\0');
    ASSERT_EQ(sOKAY, pack_read_data(pack_, bytes.data(), d.data, 300));
    EXPECT_TRUE(bytes == big.data);
}

} // namespace
