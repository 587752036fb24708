// utils_test.cpp - the small shared utilities: verbose-level output to the
// standard streams, opening a tool's standard streams, the catalog source
// record, bit access, comparison normalisation and the allocation shortcut.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kivtest.h"
#include "psp/psp.h"
#include "base/util/utils.h"

namespace {

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- verbose-level output ------------------------------------------------------

// Runs in a child whose standard output and error go to files. The levels
// compare as unsigned 16-bit numbers.
TEST(DisplayMessage, PrintsAtOrAboveTheRequiredLevel) {
    kivtest::TempDir dir;
    const std::string out = dir.file("out.txt"), err = dir.file("err.txt");
    KIV_EXPECT_CHILD_OK([&] {
        const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fo, 0);
        ASSERT_GE(fe, 0);
        ASSERT_EQ(STDOUT_FILENO, dup2(fo, STDOUT_FILENO));
        ASSERT_EQ(STDERR_FILENO, dup2(fe, STDERR_FILENO));
        DisplayMessage(2, 1, "below %d|", 1);
        DisplayMessage(2, 2, "equal %d|", 2);
        DisplayMessage(1, 5, "above %s|", "five");
        DisplayMessage(0x8000, 0x7FFF, "signed would print|");
        DisplayMessageNow(0xFFFF, 0xFFFF, "now|");
        DisplayError(3, 2, "below|");
        DisplayError(3, 3, "error %d|", 3);
        DisplayErrorNow(0, 0, "error now|");
        psp_flush();
        psp_flushErr();
    });
    EXPECT_EQ("equal 2|above five|now|", readFile(out));
    EXPECT_EQ("error 3|error now|", readFile(err));
}

// The *Now forms flush at once: the text is in the file before anything else
// flushes the stream.
TEST(DisplayMessage, NowFormsFlush) {
    kivtest::TempDir dir;
    const std::string out = dir.file("out.txt"), err = dir.file("err.txt");
    KIV_EXPECT_CHILD_OK([&] {
        const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(STDOUT_FILENO, dup2(fo, STDOUT_FILENO));
        ASSERT_EQ(STDERR_FILENO, dup2(fe, STDERR_FILENO));
        DisplayMessageNow(1, 1, "message");
        EXPECT_EQ("message", readFile(out));
        DisplayErrorNow(1, 1, "error");
        EXPECT_EQ("error", readFile(err));
    });
}

// ---- a tool's standard streams ---------------------------------------------------

class OpenStdFiles : public kivtest::TempDirTest {
  protected:
    PSP_FILE_STREAM out_ = reinterpret_cast<PSP_FILE_STREAM>(1);
    PSP_FILE_STREAM err_ = reinterpret_cast<PSP_FILE_STREAM>(1);
    PSP_FILE_STREAM in_ = reinterpret_cast<PSP_FILE_STREAM>(1);

    void closeAll() {
        for (PSP_FILE_STREAM *s : {&out_, &err_, &in_}) {
            if (*s != nullptr && *s != reinterpret_cast<PSP_FILE_STREAM>(1)) psp_fclose(*s);
            *s = nullptr;
        }
    }
    void TearDown() override { closeAll(); }
};

TEST_F(OpenStdFiles, NamedFilesAreOpened) {
    const std::string input = tmp_.file("in.txt");
    std::ofstream(input) << "typed input";
    std::ofstream(tmp_.file("out.txt")) << "old contents to be truncated";
    ASSERT_EQ(sOKAY, b_OpenStdFiles(KIV_FALSE, tmp_.file("out.txt").c_str(), &out_, tmp_.file("err.txt").c_str(), &err_,
                                    input.c_str(), &in_));
    ASSERT_NE(nullptr, out_);
    ASSERT_NE(nullptr, err_);
    ASSERT_NE(nullptr, in_);
    psp_fputs("to out", out_);
    psp_fputs("to err", err_);
    char line[32] = {};
    ASSERT_NE(nullptr, psp_fgets(line, sizeof(line), in_));
    EXPECT_STREQ("typed input", line);
    closeAll();
    EXPECT_EQ("to out", readFile(tmp_.file("out.txt")));
    EXPECT_EQ("to err", readFile(tmp_.file("err.txt")));
}

// No name, or the stream's own name, gives the process's stream.
TEST_F(OpenStdFiles, StandardNamesGiveTheProcessStreams) {
    for (const char *name : {static_cast<const char *>(nullptr), "std"}) {
        const std::string o = name ? "stdout" : "", e = name ? "stderr" : "", i = name ? "stdin" : "";
        ASSERT_EQ(sOKAY, b_OpenStdFiles(KIV_FALSE, name ? o.c_str() : nullptr, &out_, name ? e.c_str() : nullptr, &err_,
                                        name ? i.c_str() : nullptr, &in_));
        ASSERT_NE(nullptr, out_);
        ASSERT_NE(nullptr, err_);
        ASSERT_NE(nullptr, in_);
        EXPECT_TRUE(psp_fIsStdIn(in_));
        closeAll();
    }
    // None of those names made a file.
    for (const char *file : {"stdout", "stderr", "stdin"}) EXPECT_NE(0, access(file, F_OK)) << file;
}

// Quiet mode leaves standard output unopened but still opens the error
// stream; unrequested streams are not touched.
TEST_F(OpenStdFiles, QuietSkipsOnlyStandardOutput) {
    ASSERT_EQ(sOKAY, b_OpenStdFiles(KIV_TRUE, tmp_.file("out.txt").c_str(), &out_, tmp_.file("err.txt").c_str(), &err_,
                                    nullptr, nullptr));
    EXPECT_EQ(nullptr, out_);
    EXPECT_NE(nullptr, err_);
    EXPECT_EQ(reinterpret_cast<PSP_FILE_STREAM>(1), in_);
    EXPECT_NE(0, access(tmp_.file("out.txt").c_str(), F_OK));
}

// A stream that cannot be opened stops at once with eFILEOPEN; the streams
// opened before stay open, the later ones are set to none.
TEST_F(OpenStdFiles, FailureStopsAtTheFirstStream) {
    const std::string bad = tmp_.file("missing/dir/file");
    EXPECT_EQ(eFILEOPEN, b_OpenStdFiles(KIV_FALSE, tmp_.file("out.txt").c_str(), &out_, bad.c_str(), &err_,
                                        tmp_.file("in.txt").c_str(), &in_));
    EXPECT_NE(nullptr, out_);
    EXPECT_EQ(nullptr, err_);
    EXPECT_EQ(nullptr, in_);
    closeAll();
    EXPECT_EQ(eFILEOPEN, b_OpenStdFiles(KIV_FALSE, nullptr, &out_, nullptr, &err_, bad.c_str(), &in_));
    EXPECT_EQ(nullptr, in_);
}

// ---- the catalog source record ---------------------------------------------------

class CatalogRecord : public kivtest::TagTest {
  protected:
    void SetUp() override { empty_ = kivtest::tagInfo(tag_); }
    uint64_t used() { return kivtest::tagInfo(tag_).used.current; }

    PSP_TAG_MEM_INFO empty_{};
    CAT_INFO cat_{catTypeNone, {nullptr}, nullptr};
};

TEST_F(CatalogRecord, TextIsCopiedAndReplaced) {
    char text[] = "create table t (a int)";
    ASSERT_EQ(sOKAY, b_catalogSet(&cat_, text, tag_));
    EXPECT_EQ(catTypeSet, cat_.type);
    EXPECT_EQ(tag_, cat_.mtag);
    EXPECT_NE(text, cat_.val.str);
    text[0] = 'X';
    EXPECT_STREQ("create table t (a int)", cat_.val.str);
    const uint64_t one = used();

    // Replacing frees the earlier copy: usage does not pile up.
    for (int i = 0; i < 10; i++) ASSERT_EQ(sOKAY, b_catalogSet(&cat_, "create table u (b int)", tag_));
    EXPECT_STREQ("create table u (b int)", cat_.val.str);
    EXPECT_EQ(one, used());
    // The record's own text can be set again.
    ASSERT_EQ(sOKAY, b_catalogSet(&cat_, cat_.val.str, tag_));
    EXPECT_STREQ("create table u (b int)", cat_.val.str);

    ASSERT_EQ(sOKAY, b_catalogSet(&cat_, nullptr, tag_));
    EXPECT_EQ(catTypeNone, cat_.type);
    EXPECT_EQ(nullptr, cat_.val.str);
    EXPECT_EQ(nullptr, cat_.mtag);
    EXPECT_EQ(empty_.used.current, used());
}

TEST_F(CatalogRecord, FileNameIsCopied) {
    ASSERT_EQ(sOKAY, b_catalogSet(&cat_, "text first", tag_));
    char name[] = "schema.cat";
    ASSERT_EQ(sOKAY, b_catalogSetFromFile(&cat_, name, tag_));
    EXPECT_EQ(catTypeSetFromFile, cat_.type);
    EXPECT_NE(name, cat_.val.str);
    EXPECT_STREQ("schema.cat", cat_.val.str);
    ASSERT_EQ(sOKAY, b_catalogSetFromFile(&cat_, nullptr, tag_));
    EXPECT_EQ(catTypeNone, cat_.type);
    EXPECT_EQ(nullptr, cat_.val.str);
    EXPECT_EQ(empty_.used.current, used());
}

// A copy that cannot be made leaves the record as it was. In a child: it
// lowers the process-wide memory limit.
TEST(CatalogRecordMemory, FailedCopyLeavesTheRecord) {
    KIV_EXPECT_CHILD_OK([] {
        psp_term();
        ASSERT_EQ(sOKAY, psp_setMemLimit(nullptr, 16u << 20));
        ASSERT_EQ(sOKAY, psp_init());
        kivtest::Tag tag;
        CAT_INFO cat{catTypeNone, {nullptr}, nullptr};
        ASSERT_EQ(sOKAY, b_catalogSet(&cat, "small", tag));
        const std::string huge(20u << 20, 'c');
        EXPECT_EQ(eNOMEMORY, b_catalogSet(&cat, huge.c_str(), tag));
        EXPECT_EQ(eNOMEMORY, b_catalogSetFromFile(&cat, huge.c_str(), tag));
        EXPECT_EQ(catTypeSet, cat.type);
        EXPECT_STREQ("small", cat.val.str);
        EXPECT_EQ(tag, cat.mtag);
    });
}

// ---- bits, comparisons, allocation -----------------------------------------------

TEST(Bits, CountedFromTheTopBitOfByteZero) {
    uint8_t bytes[8192] = {};
    struct Case {
        uint16_t position;
        size_t byte;
        uint8_t mask;
    };
    const Case cases[] = {{0, 0, 0x80}, {7, 0, 0x01}, {9, 1, 0x40}, {15, 1, 0x01}, {65535, 8191, 0x01}};
    for (const Case &c : cases) {
        b_bit_write(bytes, c.position, 1);
        EXPECT_EQ(c.mask, bytes[c.byte]) << c.position;
        EXPECT_EQ(1, b_bit_read(bytes, c.position));
        bytes[c.byte] = static_cast<uint8_t>(~c.mask);
        EXPECT_EQ(0, b_bit_read(bytes, c.position));
        b_bit_write(bytes, c.position, -7); // any nonzero value sets
        EXPECT_EQ(0xFF, bytes[c.byte]) << c.position;
        b_bit_write(bytes, c.position, 0);
        EXPECT_EQ(static_cast<uint8_t>(~c.mask), bytes[c.byte]) << c.position;
        bytes[c.byte] = 0;
    }
}

TEST(IntToKivCompare, SignOfTheValue) {
    const struct {
        int64_t value;
        KIV_COMPARE cmp;
    } cases[] = {{INT64_MIN, KIV_LT}, {-1, KIV_LT}, {0, KIV_EQ}, {1, KIV_GT}, {INT64_MAX, KIV_GT}, {256, KIV_GT}};
    for (const auto &c : cases) EXPECT_EQ(c.cmp, b_intToKivCompare(c.value)) << c.value;
}

TEST(AllocMemoryOrSetNull, ZeroGivesNullOtherwiseAZeroedBlock) {
    kivtest::Tag tag;
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(sOKAY, b_allocMemoryOrSetNull(0, &p, tag));
    EXPECT_EQ(nullptr, p);
    // Dirty the allocator's memory first so that the zeroing shows.
    void *dirty = psp_getMem(100, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
    memset(dirty, 0xEE, 100);
    psp_freeMem(dirty, tag, __FILE__, __LINE__);
    ASSERT_EQ(sOKAY, b_allocMemoryOrSetNull(100, &p, tag));
    ASSERT_NE(nullptr, p);
    for (int i = 0; i < 100; i++) ASSERT_EQ(0, static_cast<uint8_t *>(p)[i]);
    EXPECT_EQ(eNOMEMORY, b_allocMemoryOrSetNull(size_t{8} << 30, &p, tag));
    EXPECT_EQ(eINVNULLARG, b_allocMemoryOrSetNull(1, nullptr, tag));
}

} // namespace
