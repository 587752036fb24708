// input_source_test.cpp - KIV_INPUT: memory and file sources deliver every
// byte then 0, rewind to points and to the start (a file source also after
// its last block), refuse an unaligned starting offset, and report a file
// that shrank under them as a bad read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "psp/system/fault_inject.h"
#include "base/parse/input_source.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {

// Reads up to the terminating 0 or the first failure and returns the bytes before it, without the
// 0. The last return code goes to *rc, so a caller can tell a failed read from the end of input. A
// 0 byte inside the content would also stop it.
std::string readAll(KIV_INPUT_OBJ in, KIV_RETCODE *rc = nullptr) {
    std::string out;
    B_CHAR c = 0;
    for (;;) {
        const KIV_RETCODE r = in->readFcn(in, &c);
        if (rc != nullptr) *rc = r;
        if (r != sOKAY || c == 0) return out;
        out += static_cast<char>(c);
    }
}

// Letters only, so no byte is mistaken for the end. Each run of 26 holds every letter once, and
// the next run is shifted by one: byte 0 is 'a', byte 1 is 'h', byte 26 is 'b'. Bytes 1024 apart
// always differ, so a block delivered twice or skipped shows up.
std::string pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

class InputSourceTest : public kivtest::TempDirTest {
  protected:
    // Also runs after a failed assertion, when either handle may still be null. The source goes
    // first because it reads through fh_.
    void TearDown() override {
        b_inputClose(in_);
        if (fh_ != nullptr) psp_fileClose(fh_);
    }

    // Leaves the file position behind the content, so a test must seek before it creates a source.
    void writeFile(const std::string &content) {
        fh_ = psp_fileOpen(tmp_.file("in.txt").c_str(), O_RDWR | O_CREAT, 0);
        ASSERT_NE(nullptr, fh_);
        ASSERT_EQ(content.size(), psp_fileWrite(fh_, content.data(), content.size()));
    }

    kivtest::Tag tag_;
    PSP_FH fh_ = nullptr;
    KIV_INPUT_OBJ in_ = nullptr;
};

TEST_F(InputSourceTest, MemorySourceDeliversAndRewinds) {
    const std::string text = "hello\nworld";
    ASSERT_EQ(sOKAY, b_inputCreateFromMemory(&in_, text.data(), text.size(), tag_));
    B_CHAR c = 0;
    ASSERT_EQ(sOKAY, in_->readFcn(in_, &c));
    ASSERT_EQ(sOKAY, in_->readFcn(in_, &c));
    // "he" has been read by now, so this point stands before "llo".
    KIV_REWIND_POINT point{};
    ASSERT_EQ(sOKAY, in_->createRewindPointFcn(in_, &point));
    EXPECT_EQ("llo\nworld", readAll(in_));
    ASSERT_EQ(sOKAY, in_->readFcn(in_, &c));
    EXPECT_EQ(0u, c) << "the end repeats";
    ASSERT_EQ(sOKAY, in_->rewindFcn(in_, &point));
    EXPECT_EQ("llo\nworld", readAll(in_));
    // A null point means the start of the source.
    ASSERT_EQ(sOKAY, in_->rewindFcn(in_, nullptr));
    EXPECT_EQ(text, readAll(in_));
    EXPECT_EQ(eINVNULLARG, b_inputCreateFromMemory(nullptr, text.data(), 1, tag_));
    b_inputClose(nullptr);
}

TEST_F(InputSourceTest, FileSourceAcrossBlocksAndRewindAfterTheEnd) {
    // Empty, tiny, one byte either side of a 1024-byte block, exactly one block, and two full
    // blocks with a partial third.
    for (size_t size : {0u, 1u, 1023u, 1024u, 1025u, 3000u}) {
        SCOPED_TRACE(size);
        const std::string content = pattern(size);
        writeFile(content);
        PSP_FILE_OFFSET at = 0;
        ASSERT_EQ(sOKAY, psp_fileSeek(fh_, 0, SEEK_SET, &at));
        ASSERT_EQ(sOKAY, b_inputCreateFromFile(&in_, fh_, tag_));
        EXPECT_EQ(content, readAll(in_));
        // Rewinding to the start and to points inside and across blocks
        // works after the last block was delivered.
        ASSERT_EQ(sOKAY, in_->rewindFcn(in_, nullptr));
        // For 3000 bytes the cuts are 0, 1000, 1024 and 3000; a cut beyond a smaller file is
        // skipped.
        for (size_t cut : {size_t{0}, size / 3, size_t{1024}, size}) {
            if (cut > size) continue;
            ASSERT_EQ(sOKAY, in_->rewindFcn(in_, nullptr));
            for (size_t i = 0; i < cut; i++) {
                B_CHAR c = 0;
                ASSERT_EQ(sOKAY, in_->readFcn(in_, &c));
            }
            KIV_REWIND_POINT point{};
            ASSERT_EQ(sOKAY, in_->createRewindPointFcn(in_, &point));
            EXPECT_EQ(content.substr(cut), readAll(in_));
            // The source now stands at the end, so with 3000 bytes and cut 1000 this goes back
            // from the third block to the first.
            ASSERT_EQ(sOKAY, in_->rewindFcn(in_, &point));
            EXPECT_EQ(content.substr(cut), readAll(in_)) << "cut " << cut;
        }
        b_inputClose(in_);
        // Cleared so that TearDown does not close the handles a second time.
        in_ = nullptr;
        psp_fileClose(fh_);
        fh_ = nullptr;
        ASSERT_EQ(sOKAY, psp_fileRemove(tmp_.file("in.txt").c_str()));
    }
}

TEST_F(InputSourceTest, FileSourceStartsAtAnAlignedOffset) {
    const std::string content = pattern(2500);
    writeFile(content);
    PSP_FILE_OFFSET at = 0;
    ASSERT_EQ(sOKAY, psp_fileSeek(fh_, 100, SEEK_SET, &at));
    EXPECT_EQ(eINVALID, b_inputCreateFromFile(&in_, fh_, tag_));
    ASSERT_EQ(sOKAY, psp_fileSeek(fh_, 1024, SEEK_SET, &at));
    ASSERT_EQ(sOKAY, b_inputCreateFromFile(&in_, fh_, tag_));
    EXPECT_EQ(content.substr(1024), readAll(in_));
    ASSERT_EQ(sOKAY, in_->rewindFcn(in_, nullptr));
    EXPECT_EQ(content.substr(1024), readAll(in_)) << "the start is the starting offset";
}

TEST_F(InputSourceTest, FileThatShrankIsABadRead) {
    const std::string content = pattern(2000);
    writeFile(content);
    PSP_FILE_OFFSET at = 0;
    ASSERT_EQ(sOKAY, psp_fileSeek(fh_, 0, SEEK_SET, &at));
    ASSERT_EQ(sOKAY, b_inputCreateFromFile(&in_, fh_, tag_));
    // The first block is still whole, but the second now holds 476 bytes instead of 976. None of
    // those 476 may be delivered.
    ASSERT_EQ(sOKAY, psp_fileSetSize(fh_, 1500));
    KIV_RETCODE rc = sOKAY;
    EXPECT_EQ(content.substr(0, 1024), readAll(in_, &rc));
    EXPECT_EQ(eBADREAD, rc);
}

TEST_F(InputSourceTest, FailedBlockReadCanBeRetriedByRewinding) {
    const std::string content = pattern(1500);
    writeFile(content);
    PSP_FILE_OFFSET at = 0;
    ASSERT_EQ(sOKAY, psp_fileSeek(fh_, 0, SEEK_SET, &at));
    ASSERT_EQ(sOKAY, b_inputCreateFromFile(&in_, fh_, tag_));
    B_CHAR c = 0;
    // Armed only once the source exists, so that the failure hits the first block read, and reset
    // before the rewind so that the retry can succeed.
    kiv::fault::failFileOpAt(1);
    const KIV_RETCODE rc = in_->readFcn(in_, &c);
    kiv::fault::reset();
    EXPECT_EQ(eBADREAD, rc);
    ASSERT_EQ(sOKAY, in_->rewindFcn(in_, nullptr));
    EXPECT_EQ(content, readAll(in_));
}

} // namespace
