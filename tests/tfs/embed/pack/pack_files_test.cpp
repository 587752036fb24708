// The set of pack files: discovery in the directory, opening and its
// errors, choosing the file of the next mark (the new-file rule), deleting,
// dropping, and setting a file's length.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "file_table_wrap.h"
#include "pack_fixture.h"

namespace {

using filetest::exists;
using packtest::blocks;
using packtest::packName;
using packtest::PackTest;

class PackFiles : public PackTest {
  protected:
    bool has(KIV_PACK_ID id) const { return exists(tmp_.file(packName(id))); }
};

TEST_F(PackFiles, OpenFindsThePackFilesOfTheDirectory) {
    filetest::writeFile(tmp_.file("p00000000.pack"), std::string(96, 'a'));
    filetest::writeFile(tmp_.file("p0000000A.pack"), std::string(32, 'b'));
    filetest::writeFile(tmp_.file("p0000000b.pack"), "lower-case hex is no pack file");
    filetest::writeFile(tmp_.file("q00000001.pack"), "another prefix");
    filetest::writeFile(tmp_.file("p00000003.packs"), "another suffix");
    ASSERT_EQ(0, ::mkdir(tmp_.file("p00000002.pack").c_str(), 0700));
    reopen();
    EXPECT_EQ(2u, b_btCount(pack_->packFiles));
    ASSERT_NE(nullptr, pack_find_file(pack_, 0));
    EXPECT_EQ(96u, pack_find_file(pack_, 0)->size);
    EXPECT_EQ(32u, pack_find_file(pack_, 10)->size);
    EXPECT_EQ(128u, pack_->total_pack_size);
    EXPECT_EQ(nullptr, pack_find_file(pack_, 1));
    EXPECT_EQ(10u, pack_find_file_or_next(pack_, 1)->pack_id);
    EXPECT_EQ(0u, pack_find_file_or_next(pack_, 0)->pack_id);
    EXPECT_EQ(nullptr, pack_find_file_or_next(pack_, 11));
    EXPECT_EQ(nullptr, pack_->current_pack_file);

    EXPECT_EQ(eFILEOPEN, pack_open_file(pack_, 5, KIV_FALSE, KIV_TRANS_DURABLE));
    EXPECT_FALSE(has(5));
    ASSERT_EQ(sOKAY, pack_close(pack_));
    EXPECT_EQ(0u, pack_->total_pack_size);
    EXPECT_EQ(0u, b_btCount(pack_->packFiles));
}

TEST_F(PackFiles, AFileWithoutAccessIsInUse) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    filetest::writeFile(tmp_.file("p00000001.pack"), "");
    ASSERT_EQ(0, ::chmod(tmp_.file("p00000001.pack").c_str(), 0));
    reopen(PACK_LOGICAL_BLOCKS, false);
    EXPECT_EQ(eFILEINUSE, pack_open(pack_));
    EXPECT_EQ(eFILEINUSE, pack_open_file(pack_, 1, KIV_TRUE, KIV_TRANS_DURABLE));
}

// pack_file_size of 10 MiB is 0xA0000 blocks; less the reserve of 0x10000,
// a mark must end by relative block 589,824 to stay in its file.
TEST_F(PackFiles, NewFileRule) {
    struct Case {
        uint64_t rel;
        uint64_t estimate;
        MARK_TYPE type;
        KIV_PACK_ID want;
    } cases[] = {
        {589724, 100, MARK_PARTTRANS_FIRST, 0},     // ends exactly at 589,824
        {589725, 100, MARK_PARTTRANS_FIRST, 1},     // one block more
        {0, PACK_LOGICAL_BLOCKS, MARK_DROP, 0},     // an empty file keeps any mark
        {600000, 100, MARK_IGNORE, 0},              // positioning only never switches
        {1, 0xA0000 - 0x10000 - 1, MARK_COMMIT, 0}, // fills the file to its limit
        {1, 0xA0000 - 0x10000, MARK_COMMIT, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("rel " + std::to_string(c.rel) + ", estimate " + std::to_string(c.estimate));
        reopen(0xA0000);
        for (KIV_PACK_ID id : {0u, 1u}) ASSERT_EQ(sOKAY, pack_delete_file(pack_, id));
        EXPECT_EQ(0xA0000u, pack_->pack_file_size_max);
        PACK_FILE *f = nullptr;
        ASSERT_EQ(sOKAY, pack_access_pack_file(pack_, PACK_CURRENT_FILE, 1, MARK_PARTTRANS_FIRST, KIV_TRANS_UNSAFE, &f,
                                               nullptr, nullptr, nullptr, nullptr));
        ASSERT_EQ(0u, f->pack_id);
        f->mark_detail.block_offset = c.rel;
        uint64_t bo = 0;
        ASSERT_EQ(sOKAY, pack_access_pack_file(pack_, PACK_CURRENT_FILE, c.estimate, c.type, KIV_TRANS_UNSAFE, &f, &bo,
                                               nullptr, nullptr, nullptr));
        EXPECT_EQ(c.want, f->pack_id);
        EXPECT_EQ(c.want == 0 ? c.rel : 0x8000000u, bo);
        EXPECT_EQ(f, pack_->current_pack_file);
    }
}

// Switching flushes the old file (a consistent database's sync raised to
// durable), creates the new one durably, and carries the mark chain over.
TEST_F(PackFiles, SwitchingFlushesTheOldFileAndCopiesItsMarkDetail) {
    kivtest::WrappedFileTable wrap;
    reopen(0xA0000);
    PACK_FILE *f = nullptr;
    ASSERT_EQ(sOKAY, pack_access_pack_file(pack_, PACK_CURRENT_FILE, 1, MARK_PARTTRANS_FIRST, KIV_TRANS_CONSISTENT, &f,
                                           nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(1u, wrap.dirSyncs().size()) << "pack 0 created";
    EXPECT_EQ(0u, f->mark_detail.block_offset);
    const std::string bytes = blocks(3, 9);
    ASSERT_EQ(sOKAY, pack_write_data(pack_, bytes.data(), 0, 3, PACK_APPEND_FILE));
    f->mark_detail = PACK_MARK_DETAIL{589725, 111, 222, 333};
    f->num_trans = 4;

    uint64_t bo = 0, pm = 0, pcf = 0, pc = 0;
    ASSERT_EQ(sOKAY, pack_access_pack_file(pack_, PACK_CURRENT_FILE, 100, MARK_COMMIT, KIV_TRANS_CONSISTENT, &f, &bo,
                                           &pm, &pcf, &pc));
    EXPECT_EQ(1u, f->pack_id);
    EXPECT_EQ(0u, f->num_trans);
    EXPECT_EQ(0x8000000u, bo);
    EXPECT_EQ(111u, pm);
    EXPECT_EQ(222u, pcf);
    EXPECT_EQ(333u, pc);
    EXPECT_EQ(4u, pack_find_file(pack_, 0)->num_trans);
    EXPECT_EQ(std::string(16, '\0') + bytes, fileBytes(0));
    EXPECT_EQ(std::vector<std::string>{"p00000000.pack"}, wrap.fileSyncs());
    EXPECT_EQ(2u, wrap.dirSyncs().size()) << "pack 1 created";
    EXPECT_TRUE(has(1));
    EXPECT_EQ(nullptr, pack_->last_file_we_wrote_to);
    EXPECT_EQ(0u, pack_->last_write_buf_offset);

    // A named file answers with its own detail and changes nothing.
    ASSERT_EQ(sOKAY, pack_access_pack_file(pack_, 0, 1u << 30, MARK_COMMIT_MORE, KIV_TRANS_DURABLE, &f, &bo, nullptr,
                                           nullptr, nullptr));
    EXPECT_EQ(0u, f->pack_id);
    EXPECT_EQ(589725u, bo);
    EXPECT_EQ(1u, pack_->current_pack_file->pack_id);
    EXPECT_EQ(eINVARG, pack_access_pack_file(pack_, 7, 1, MARK_COMMIT_MORE, KIV_TRANS_DURABLE, &f, nullptr, nullptr,
                                             nullptr, nullptr));
}

// The drop deletes the files before the drop file, makes that durable, and
// only then deletes the drop file itself; files after it stay.
TEST_F(PackFiles, DropDeletesTheDropFileLast) {
    for (const KIV_TRANS_DURABILITY d : {KIV_TRANS_DURABLE, KIV_TRANS_UNSAFE}) {
        SCOPED_TRACE("durability " + std::to_string(d));
        kivtest::WrappedFileTable wrap;
        reopen();
        for (KIV_PACK_ID id : {2u, 3u, 5u, 7u}) ASSERT_EQ(sOKAY, pack_open_file(pack_, id, KIV_TRUE, KIV_TRANS_UNSAFE));
        pack_->current_pack_file = pack_find_file(pack_, 7);
        ASSERT_EQ(sOKAY, append(5, blocks(2, 5)));
        std::vector<std::vector<bool>> atSync;
        wrap.onDirSync = [&](const std::string &) { atSync.push_back({has(2), has(3), has(5), has(7)}); };
        ASSERT_EQ(sOKAY, pack_drop(pack_, 5, d));
        if (d == KIV_TRANS_UNSAFE) {
            EXPECT_TRUE(atSync.empty());
        } else {
            EXPECT_EQ((std::vector<std::vector<bool>>{{false, false, true, true}}), atSync);
        }
        EXPECT_FALSE(has(2));
        EXPECT_FALSE(has(3));
        EXPECT_FALSE(has(5));
        EXPECT_TRUE(has(7));
        EXPECT_EQ(nullptr, pack_->current_pack_file);
        EXPECT_EQ(nullptr, pack_->last_file_we_wrote_to) << "the drop file's tail went with it";
        EXPECT_EQ(1u, b_btCount(pack_->packFiles));
        EXPECT_EQ(0u, pack_->total_pack_size);
        ASSERT_EQ(sOKAY, pack_delete_file(pack_, 7));
    }
}

TEST_F(PackFiles, DeleteClosesAndRemovesOneFile) {
    reopen();
    PACK_FILE *f = nullptr;
    ASSERT_EQ(sOKAY, pack_access_pack_file(pack_, PACK_CURRENT_FILE, 1, MARK_PARTTRANS_FIRST, KIV_TRANS_UNSAFE, &f,
                                           nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(sOKAY, append(0, blocks(4, 1)));
    EXPECT_EQ(64u, pack_->total_pack_size);
    ASSERT_EQ(sOKAY, pack_delete_file(pack_, 0));
    EXPECT_FALSE(has(0));
    EXPECT_EQ(0u, pack_->total_pack_size);
    EXPECT_EQ(nullptr, pack_->current_pack_file);
    EXPECT_EQ(nullptr, pack_->last_file_we_wrote_to);
    EXPECT_EQ(sOKAY, pack_delete_file(pack_, 0)) << "a file that is not there";
}

// Setting the length writes the buffered tail first, then truncates and
// syncs; appends go on at the new end.
TEST_F(PackFiles, SetFileSizeTruncatesAndSyncs) {
    kivtest::WrappedFileTable wrap;
    reopen();
    ASSERT_EQ(sOKAY, pack_open_file(pack_, 0, KIV_TRUE, KIV_TRANS_UNSAFE));
    const std::string bytes = blocks(10, 2);
    ASSERT_EQ(sOKAY, append(0, bytes));
    PACK_FILE *f = pack_find_file(pack_, 0);
    ASSERT_EQ(sOKAY, pack_set_file_size(pack_, f, f->size, 64));
    EXPECT_EQ(64u, f->size);
    EXPECT_EQ(64u, pack_->total_pack_size);
    EXPECT_EQ(bytes.substr(0, 64), fileBytes(0));
    EXPECT_EQ(std::vector<std::string>{"p00000000.pack"}, wrap.fileSyncs());
    ASSERT_EQ(sOKAY, append(0, blocks(1, 3)));
    ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_UNSAFE));
    EXPECT_EQ(bytes.substr(0, 64) + blocks(1, 3), fileBytes(0));
}

} // namespace

// Zeros put ahead of the current file's end: the file's size, reads and the
// total stay at its bytes; later appends land over the zeros without
// changing the file's length until half a step is left; the zeros go, with
// one sync, when the next file starts, and on close.
TEST_F(PackFiles, ZerosAheadOfTheEndAreNoPartOfTheFile) {
    kivtest::WrappedFileTable wrap;
    reopen(0xA0000);
    PACK_FILE *f = nullptr;
    ASSERT_EQ(sOKAY, pack_access_pack_file(pack_, PACK_CURRENT_FILE, 1, MARK_PARTTRANS_FIRST, KIV_TRANS_DURABLE, &f,
                                           nullptr, nullptr, nullptr, nullptr));
    const std::string first = blocks(3, 1);
    ASSERT_EQ(sOKAY, pack_write_data(pack_, first.data(), 0, 3, PACK_APPEND_FILE));
    ASSERT_EQ(sOKAY, pack_extend_ahead(pack_));
    ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_DURABLE));
    const uint32_t size = 16 + 48;
    EXPECT_EQ(size, f->size);
    EXPECT_EQ(size, pack_->total_pack_size);
    EXPECT_EQ(2u * PACK_EXTEND_STEP, f->allocated);
    std::string disk = fileBytes(0);
    ASSERT_EQ(2u * PACK_EXTEND_STEP, disk.size());
    EXPECT_EQ(std::string(16, '\0') + first, disk.substr(0, size));
    EXPECT_EQ(std::string(disk.size() - size, '\0'), disk.substr(size));
    std::string past(PACK_MAX_READ_EXCESS + 32, 'x');
    EXPECT_EQ(eFILEIO, pack_read_blocks(pack_, 0, 4, static_cast<uint32_t>(past.size() / 16), past.data()))
        << "the zeros are past the end";

    // Appends up to just over a step: written over the zeros, no extension
    // yet (more than half a step is left); the next one past 1.5 steps adds
    // a step.
    const uint64_t more = (PACK_EXTEND_STEP + PACK_EXTEND_STEP / 4) / 16;
    const std::string second = blocks(more, 2);
    ASSERT_EQ(sOKAY, pack_write_data(pack_, second.data(), 3, static_cast<uint32_t>(more), PACK_APPEND_FILE));
    ASSERT_EQ(sOKAY, pack_extend_ahead(pack_));
    EXPECT_EQ(2u * PACK_EXTEND_STEP, f->allocated);
    const uint64_t third = PACK_EXTEND_STEP / 4 / 16;
    const std::string bytes3 = blocks(third, 3);
    ASSERT_EQ(sOKAY, pack_write_data(pack_, bytes3.data(), 3 + more, static_cast<uint32_t>(third), PACK_APPEND_FILE));
    ASSERT_EQ(sOKAY, pack_extend_ahead(pack_));
    EXPECT_EQ(3u * PACK_EXTEND_STEP, f->allocated);
    ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_DURABLE));
    EXPECT_EQ(3u * PACK_EXTEND_STEP, fileBytes(0).size());
    std::string all((3 + more + third) * 16, '\0');
    ASSERT_EQ(sOKAY, pack_read_data(pack_, all.data(), 0, static_cast<uint32_t>(3 + more + third)));
    EXPECT_TRUE(all == first + second + bytes3);
    const uint32_t end0 = f->size;

    // The next file: the old one cut back to its bytes and synced once.
    wrap.clearLog();
    f->mark_detail.block_offset = 3 + more + third;
    ASSERT_EQ(sOKAY, pack_access_pack_file(pack_, PACK_CURRENT_FILE, 0xA0000, MARK_COMMIT, KIV_TRANS_DURABLE, &f,
                                           nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(1u, f->pack_id);
    EXPECT_EQ(std::vector<std::string>{"p00000000.pack"}, wrap.fileSyncs());
    EXPECT_EQ(end0, fileBytes(0).size());
    EXPECT_EQ(end0, pack_find_file(pack_, 0)->allocated);

    // Closing cuts the current file back too.
    const std::string fourth = blocks(2, 4);
    ASSERT_EQ(sOKAY, pack_write_data(pack_, fourth.data(), 0x8000000, 2, PACK_APPEND_FILE));
    ASSERT_EQ(sOKAY, pack_extend_ahead(pack_));
    ASSERT_EQ(sOKAY, pack_flush(pack_, KIV_TRANS_DURABLE));
    EXPECT_EQ(2u * PACK_EXTEND_STEP, fileBytes(1).size());
    ASSERT_EQ(sOKAY, pack_close(pack_));
    EXPECT_EQ(std::string(16, '\0') + fourth, fileBytes(1));
}
