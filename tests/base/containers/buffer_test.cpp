// buffer_test.cpp - KIV_BUFFER: growth and padding sizes, reading with the
// byte callbacks, buffers over caller memory, copies, and allocation
// failures (returned, or unwound by a tag with a target).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/containers/buffer.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {

class BufferTest : public kivtest::TagTest {
  protected:
    void SetUp() override { b_buffInit(&buf_, tag_); }
    void TearDown() override { b_buffTerm(&buf_); }

    std::string contents(const KIV_BUFFER &b) const { return std::string(b.data.str, b.len); }

    KIV_BUFFER buf_{};
};

TEST_F(BufferTest, InitClearsAndKeepsTheTag) {
    KIV_BUFFER b;
    memset(&b, 0xA5, sizeof(b));
    b_buffInit(&b, tag_);
    EXPECT_EQ(nullptr, b.data.ptr);
    EXPECT_EQ(0u, b.size);
    EXPECT_EQ(0u, b.len);
    EXPECT_EQ(0u, b.pos);
    EXPECT_EQ(tag_, b.tag);
}

// Single bytes grow the allocation 16 bytes at a time.
TEST_F(BufferTest, SingleBytesGrowBySixteen) {
    for (int i = 0; i < 17; i++) {
        ASSERT_EQ(sOKAY, b_buffEmitByte(&buf_, static_cast<uint32_t>('a' + i)));
        EXPECT_EQ(i < 16 ? 16u : 32u, buf_.size) << "after byte " << i;
    }
    EXPECT_EQ(17u, buf_.len);
    EXPECT_EQ("abcdefghijklmnopq", contents(buf_));
    // Only the low 8 bits are kept; EmitChar behaves alike.
    ASSERT_EQ(sOKAY, b_buffEmitChar(&buf_, 0x1FF41));
    EXPECT_EQ(0x41, buf_.data.u8[17]);
}

// Bulk writes and allocated room make the allocation exactly what is needed;
// a single byte after that adds 16.
TEST_F(BufferTest, BulkWritesAllocateExactly) {
    ASSERT_EQ(sOKAY, b_buffEmitBytesBulk(&buf_, "hello", 5));
    EXPECT_EQ(5u, buf_.size);
    ASSERT_EQ(sOKAY, b_buffEmitString(&buf_, ", world"));
    EXPECT_EQ(12u, buf_.size);
    EXPECT_EQ("hello, world", contents(buf_));

    void *room = nullptr;
    ASSERT_EQ(sOKAY, b_buffAllocateBuffer(&buf_, 4, &room));
    EXPECT_EQ(buf_.data.u8 + 12, room);
    EXPECT_EQ(16u, buf_.len);
    EXPECT_EQ(16u, buf_.size);
    memcpy(room, "!!!!", 4);

    ASSERT_EQ(sOKAY, b_buffEmitByte(&buf_, '.'));
    EXPECT_EQ(32u, buf_.size);
    EXPECT_EQ("hello, world!!!!.", contents(buf_));

    // Room that is already there is not reallocated.
    b_buffReset(&buf_);
    ASSERT_EQ(sOKAY, b_buffEmitBytesBulk(&buf_, "0123456789", 10));
    EXPECT_EQ(32u, buf_.size);
    EXPECT_EQ(sOKAY, b_buffEmitBytesBulk(&buf_, nullptr, 0));
    EXPECT_EQ(eINVNULLARG, b_buffEmitBytesBulk(&buf_, nullptr, 1));
}

TEST_F(BufferTest, IncreaseSizeOnlyGrows) {
    ASSERT_EQ(sOKAY, b_buffEmitString(&buf_, "abc"));
    ASSERT_EQ(sOKAY, b_buffIncreaseSize(&buf_, 100));
    EXPECT_EQ(100u, buf_.size);
    EXPECT_EQ(3u, buf_.len);
    ASSERT_EQ(sOKAY, b_buffIncreaseSize(&buf_, 50));
    EXPECT_EQ(100u, buf_.size);
    EXPECT_EQ("abc", contents(buf_));
}

TEST_F(BufferTest, ResetKeepsTheAllocation) {
    ASSERT_EQ(sOKAY, b_buffEmitString(&buf_, "abcdef"));
    uint32_t byte = 0;
    ASSERT_EQ(sOKAY, b_buffInputByte(&buf_, &byte));
    void *data = buf_.data.ptr;
    b_buffReset(&buf_);
    EXPECT_EQ(0u, buf_.len);
    EXPECT_EQ(0u, buf_.pos);
    EXPECT_EQ(6u, buf_.size);
    EXPECT_EQ(data, buf_.data.ptr);
    EXPECT_EQ(0u, b_buffLength(&buf_));
}

TEST_F(BufferTest, PadFillsWithZerosToTheNextMultiple) {
    struct Case {
        size_t len;
        size_t pad;
        size_t padded;
    };
    const Case cases[] = {{13, 8, 16}, {16, 8, 16}, {0, 8, 0}, {1, 16, 16}, {17, 16, 32}, {5, 0, 5}, {7, 1, 7}};
    for (const Case &c : cases) {
        b_buffTerm(&buf_);
        std::string text(c.len, 'x');
        ASSERT_EQ(sOKAY, b_buffEmitBytesBulk(&buf_, text.data(), text.size()));
        ASSERT_EQ(sOKAY, b_buffPad(&buf_, c.pad));
        ASSERT_EQ(c.padded, buf_.len) << c.len << " padded to " << c.pad;
        EXPECT_EQ(text + std::string(c.padded - c.len, '\0'), contents(buf_)) << c.len << " padded to " << c.pad;
    }
}

TEST_F(BufferTest, ReadingByteByByteAndInBulk) {
    ASSERT_EQ(sOKAY, b_buffEmitString(&buf_, "abcdef"));
    uint32_t byte = 0;
    ASSERT_EQ(sOKAY, b_buffInputByte(&buf_, &byte));
    EXPECT_EQ('a', byte);
    ASSERT_EQ(sOKAY, b_buffInputByte(&buf_, &byte));
    EXPECT_EQ('b', byte);

    // Asking for 10 when 4 remain copies the 4, reports 4 and says eEOD.
    char out[10] = {};
    size_t got = 99;
    EXPECT_EQ(eEOD, b_buffInputBytesBulk(&buf_, sizeof(out), out, &got));
    EXPECT_EQ(4u, got);
    EXPECT_EQ("cdef", std::string(out, 4));
    EXPECT_EQ(6u, buf_.pos);
    EXPECT_EQ(eEOD, b_buffInputByte(&buf_, &byte));
    EXPECT_EQ(eEOD, b_buffInputBytesBulk(&buf_, 1, out, &got));
    EXPECT_EQ(0u, got);

    // An exact request succeeds; the count is optional.
    ASSERT_EQ(sOKAY, b_buffSeek(&buf_, 1));
    EXPECT_EQ(sOKAY, b_buffInputBytesBulk(&buf_, 5, out, nullptr));
    EXPECT_EQ("bcdef", std::string(out, 5));
    EXPECT_EQ(sOKAY, b_buffInputBytesBulk(&buf_, 0, nullptr, nullptr));
}

TEST_F(BufferTest, SeekWithinTheData) {
    ASSERT_EQ(sOKAY, b_buffEmitString(&buf_, "abc"));
    EXPECT_EQ(sOKAY, b_buffSeek(&buf_, 3));
    EXPECT_EQ(3u, buf_.pos);
    EXPECT_EQ(eEOD, b_buffSeek(&buf_, 4));
    EXPECT_EQ(3u, buf_.pos);
    EXPECT_EQ(sOKAY, b_buffSeek(&buf_, 0));
    uint32_t byte = 0;
    ASSERT_EQ(sOKAY, b_buffInputByte(&buf_, &byte));
    EXPECT_EQ('a', byte);
}

// A buffer over caller memory reads it in place and never frees it; setting
// it frees an owned allocation first (the tag's usage drops).
TEST_F(BufferTest, StaticBufferRefersToCallerMemory) {
    ASSERT_EQ(sOKAY, b_buffEmitBytesBulk(&buf_, std::string(1000, 'q').data(), 1000));
    PSP_TAG_MEM_INFO before{}, after{};
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(tag_, &before));
    static const char text[] = "caller bytes";
    b_buffSetStatic(&buf_, text, 6);
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(tag_, &after));
    EXPECT_LT(after.used.current, before.used.current);
    EXPECT_EQ(text, buf_.data.str);
    EXPECT_EQ(0u, buf_.size);
    EXPECT_EQ(6u, buf_.len);
    EXPECT_EQ(0u, buf_.pos);
    char out[6];
    ASSERT_EQ(sOKAY, b_buffInputBytesBulk(&buf_, 6, out, nullptr));
    EXPECT_EQ("caller", std::string(out, 6));
    // Terminating forgets the memory without freeing it (a free of a static
    // array would be caught by the sanitizer or the allocator).
    b_buffTerm(&buf_);
    EXPECT_EQ(nullptr, buf_.data.ptr);
    EXPECT_EQ(0u, buf_.len);
    EXPECT_EQ(tag_, buf_.tag);
}

// A static buffer that has to grow takes memory of its own holding the bytes
// it referred to; the caller's memory is not written.
TEST_F(BufferTest, GrowingAStaticBufferCopiesItsBytes) {
    char text[] = "abc";
    struct Grow {
        const char *name;
        KIV_RETCODE (*grow)(KIV_BUFFER *);
        std::string expected;
    };
    const Grow grows[] = {
        {"byte", [](KIV_BUFFER *b) { return b_buffEmitByte(b, 'd'); }, "abcd"},
        {"bulk", [](KIV_BUFFER *b) { return b_buffEmitBytesBulk(b, "de", 2); }, "abcde"},
        {"pad", [](KIV_BUFFER *b) { return b_buffPad(b, 4); }, std::string("abc\0", 4)},
        {"increase", [](KIV_BUFFER *b) { return b_buffIncreaseSize(b, 2); }, "abc"},
    };
    for (const Grow &g : grows) {
        b_buffSetStatic(&buf_, text, 3);
        ASSERT_EQ(sOKAY, g.grow(&buf_)) << g.name;
        EXPECT_NE(text, buf_.data.str) << g.name;
        EXPECT_GE(buf_.size, buf_.len) << g.name;
        EXPECT_EQ(g.expected, contents(buf_)) << g.name;
        EXPECT_STREQ("abc", text) << g.name;
    }
}

// From a buffer over caller memory, an empty dst takes a reference to the
// unread bytes instead of a copy.
TEST_F(BufferTest, CopyFromStaticSharesTheBytes) {
    static const char text[] = "0123456789";
    KIV_BUFFER src;
    b_buffInit(&src, tag_);
    b_buffSetStatic(&src, text, 10);
    ASSERT_EQ(sOKAY, b_buffSeek(&src, 2));

    ASSERT_EQ(sOKAY, b_buffCopy(&buf_, &src));
    EXPECT_EQ(text + 2, buf_.data.str);
    EXPECT_EQ(0u, buf_.size);
    EXPECT_EQ(8u, buf_.len);
    EXPECT_EQ(0u, buf_.pos);
    EXPECT_EQ(2u, src.pos);

    KIV_BUFFER part;
    b_buffInit(&part, tag_);
    ASSERT_EQ(sOKAY, b_buffCopyPartial(&part, &src, 3));
    EXPECT_EQ(text + 2, part.data.str);
    EXPECT_EQ(3u, part.len);
    b_buffTerm(&part);
    b_buffTerm(&src);
}

// A dst that holds data keeps it: the caller's bytes are appended.
TEST_F(BufferTest, CopyFromStaticIntoDataAppends) {
    static const char text[] = "world";
    KIV_BUFFER src;
    b_buffInit(&src, tag_);
    b_buffSetStatic(&src, text, 5);
    ASSERT_EQ(sOKAY, b_buffEmitString(&buf_, "hello "));
    ASSERT_EQ(sOKAY, b_buffCopy(&buf_, &src));
    EXPECT_EQ("hello world", contents(buf_));
    EXPECT_NE(0u, buf_.size);
}

TEST_F(BufferTest, CopyFromOwnedAppendsTheUnreadBytes) {
    KIV_BUFFER src;
    b_buffInit(&src, tag_);
    ASSERT_EQ(sOKAY, b_buffEmitString(&src, "abcdefgh"));
    ASSERT_EQ(sOKAY, b_buffSeek(&src, 3));
    ASSERT_EQ(sOKAY, b_buffEmitString(&buf_, "xy"));

    ASSERT_EQ(sOKAY, b_buffCopyPartial(&buf_, &src, 2));
    EXPECT_EQ("xyde", contents(buf_));
    ASSERT_EQ(sOKAY, b_buffCopy(&buf_, &src));
    EXPECT_EQ("xydedefgh", contents(buf_));
    EXPECT_EQ(9u, buf_.size); // grown to exactly its length plus the bytes
    EXPECT_EQ(3u, src.pos);
    EXPECT_EQ(8u, src.len);

    // A fully read src copies nothing.
    ASSERT_EQ(sOKAY, b_buffSeek(&src, 8));
    ASSERT_EQ(sOKAY, b_buffCopy(&buf_, &src));
    EXPECT_EQ(9u, buf_.len);
    b_buffTerm(&src);
}

TEST_F(BufferTest, CopyOntoItself) {
    ASSERT_EQ(sOKAY, b_buffEmitString(&buf_, "abcd"));
    ASSERT_EQ(sOKAY, b_buffSeek(&buf_, 1));
    ASSERT_EQ(sOKAY, b_buffCopy(&buf_, &buf_));
    EXPECT_EQ("abcdbcd", contents(buf_));
}

// The buffer is an output context of the formatting engine.
TEST_F(BufferTest, TakesFormattedOutput) {
    ASSERT_EQ(sOKAY, psp_fnprintf(b_buffEmitChar, &buf_, "%s=%d;", "answer", 42));
    EXPECT_EQ("answer=42;", contents(buf_));
}

TEST_F(BufferTest, FailedGrowthReturnsAndKeepsTheBuffer) {
    ASSERT_EQ(sOKAY, b_buffEmitString(&buf_, "keep"));
    void *room = nullptr;
    // More than any allocator can serve, and more than size_t can add up.
    EXPECT_EQ(eNOMEMORY, b_buffIncreaseSize(&buf_, size_t{8} << 30));
    EXPECT_EQ(eNOMEMORY, b_buffAllocateBuffer(&buf_, size_t{8} << 30, &room));
    EXPECT_EQ(eNOMEMORY, b_buffAllocateBuffer(&buf_, SIZE_MAX - 1, &room));
    EXPECT_EQ(4u, buf_.len);
    EXPECT_EQ(4u, buf_.size);
    EXPECT_EQ("keep", contents(buf_));
}

// On a tag with an unwind target the failure unwinds there, and the buffer
// is left as it was.
TEST_F(BufferTest, FailedGrowthOnATargetedTagUnwinds) {
    kiv::UnwindFrame frame;
    PSP_MEMTAG tag = PSP_CREATE_TAG(frame.target(), 0, BLOCK_ALLOCATOR);
    ASSERT_NE(nullptr, tag);
    KIV_BUFFER b;
    b_buffInit(&b, tag);
    ASSERT_EQ(sOKAY, b_buffEmitString(&b, "keep"));
    bool returned = false;
    EXPECT_EQ(1, frame.run([&] {
        (void)b_buffIncreaseSize(&b, size_t{8} << 30); // unwinds to the frame, never returns
        returned = true;
    }));
    EXPECT_FALSE(returned);
    EXPECT_EQ(4u, b.len);
    EXPECT_EQ(4u, b.size);
    EXPECT_EQ("keep", contents(b));
    b_buffTerm(&b);
    PSP_FREE_TAG(tag);
}

} // namespace
