// Buffered typed streams: byte order of every field, string framing, buffer
// growth and flushing, failures of the write and read functions, truncated
// and allocated strings, and the in-place byte-order reversals.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kivtest.h"
#include "psp/psp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Write function that records every call; fails with failCode while
// failures > 0.
struct Wire {
    // One entry per successful call, so a test can check where the stream flushed as well as which
    // bytes it sent: all() joins the entries, while sizes() keeps the boundaries.
    std::vector<Bytes> writes;
    int failures = 0;
    KIV_RETCODE failCode = eTX_NETWRITE;

    static KIV_RETCODE write(void *ctx, const void *data, uint32_t len) {
        auto *w = static_cast<Wire *>(ctx);
        // A failing call uses up one failure and records nothing, so failures = 1 makes the next
        // write fail and lets the retry through.
        if (w->failures > 0) {
            --w->failures;
            return w->failCode;
        }
        const auto *p = static_cast<const uint8_t *>(data);
        w->writes.emplace_back(p, p + len);
        return sOKAY;
    }
    Bytes all() const {
        Bytes b;
        for (const Bytes &w : writes) b.insert(b.end(), w.begin(), w.end());
        return b;
    }
    std::vector<size_t> sizes() const {
        std::vector<size_t> s;
        for (const Bytes &w : writes) s.push_back(w.size());
        return s;
    }
};

// Read function over a byte string, at most `chunk` bytes per call; at the
// end it fails with endCode.
struct Feed {
    // The stream under test holds a pointer to this object, so its fields can be set and inspected
    // from outside while reads go on. The end is reached when pos equals data.size(); from then on
    // each read returns endCode and leaves *count alone.
    Bytes data;
    size_t pos = 0;
    uint32_t chunk = UINT32_MAX;
    int calls = 0;
    KIV_RETCODE endCode = eTX_NETREAD;

    static KIV_RETCODE read(void *ctx, void *buf, uint32_t size, uint32_t *count, uint32_t timeout) {
        auto *f = static_cast<Feed *>(ctx);
        ++f->calls;
        // Runs on every refill and direct read, so each InputStream test that reads through Feed
        // also checks that the stream passes a timeout of 0.
        EXPECT_EQ(0u, timeout);
        if (f->pos == f->data.size()) return f->endCode;
        // The smallest of three limits: the room offered, the chunk and what is left. With size
        // 4,096, chunk 3 and 43 bytes left it delivers 3. The result is at least 1 here, because
        // the end was handled above and the tests use chunks above 0.
        size_t n = std::min<size_t>({size, f->chunk, f->data.size() - f->pos});
        std::memcpy(buf, f->data.data() + f->pos, n);
        f->pos += n;
        *count = static_cast<uint32_t>(n);
        return sOKAY;
    }
};

class OutputStream : public ::testing::Test {
  protected:
    // Byte swapping is fixed when the buffer is created, so changing it takes a new buffer. wire_
    // is not cleared: bytes already written stay recorded until flushed() takes them.
    void open(int16_t byteswap) {
        if (out_ != nullptr) psp_outputBuffDestroy(out_);
        out_ = nullptr;
        // ASSERT_EQ returns from open() only. A test goes on after a failed creation, with the
        // failure recorded.
        ASSERT_EQ(sOKAY, psp_outputBuffCreate(&Wire::write, &wire_, byteswap, &out_));
    }
    void SetUp() override { open(1); }
    void TearDown() override { psp_outputBuffDestroy(out_); }
    // Returns everything written since the last call, including writes the stream made on its own
    // when it filled up, and then clears the record. Successive calls therefore see separate
    // pieces of output.
    Bytes flushed() {
        EXPECT_EQ(sOKAY, psp_outputBuffFlush(out_));
        Bytes b = wire_.all();
        wire_.writes.clear();
        return b;
    }
    Wire wire_;
    PSP_OUTPUTBUFF out_ = nullptr;
};

class InputStream : public ::testing::Test {
  protected:
    // Rewinds the feed and creates a new stream over it, so one test can play several inputs and
    // count the calls of each from 0. Bytes the old stream had read ahead disappear with it.
    void open(Bytes data, uint32_t chunk = UINT32_MAX, int16_t byteswap = 1) {
        if (in_ != nullptr) psp_inputBuffDestroy(in_);
        in_ = nullptr;
        feed_.data = std::move(data);
        feed_.pos = 0;
        feed_.chunk = chunk;
        feed_.calls = 0;
        ASSERT_EQ(sOKAY, psp_inputBuffCreate(&Feed::read, &feed_, byteswap, &in_));
    }
    // A test that never calls open(), such as ReadFunctionCountsAreChecked, passes a null handle
    // here.
    void TearDown() override { psp_inputBuffDestroy(in_); }
    Feed feed_;
    PSP_INPUTBUFF in_ = nullptr;
};

// The left operand is taken by value and extended, so chains such as length + text + length build
// up one message without changing the named parts.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// ---- output ---------------------------------------------------------------

TEST_F(OutputStream, FieldsAreBigEndianWithSwapAndHostOrderWithout) {
    // Writes 1 + 2 + 4 + 8 + 4 + 8 + 4 = 31 bytes. The lambda captures out_ through the fixture,
    // so the second run uses the buffer that open(0) has put in its place.
    auto putAll = [&] {
        EXPECT_EQ(sOKAY, psp_outputBuffPutChar(out_, 'A'));
        EXPECT_EQ(sOKAY, psp_outputBuffPutInt16(out_, 0x0102));
        EXPECT_EQ(sOKAY, psp_outputBuffPutInt32(out_, 0x01020304));
        EXPECT_EQ(sOKAY, psp_outputBuffPutInt64(out_, 0x0102030405060708LL));
        EXPECT_EQ(sOKAY, psp_outputBuffPutFloat32(out_, 1.0f));
        EXPECT_EQ(sOKAY, psp_outputBuffPutFloat64(out_, -2.0));
        EXPECT_EQ(sOKAY, psp_outputBuffPutInt32(out_, -2));
    };
    const Bytes bigEndian = {'A',  1, 2, 1,    2, 3, 4, 1, 2, 3, 4, 5,    6,    7,    8,   0x3F,
                             0x80, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE};
    // This is the host order of a little-endian machine, which the test takes for granted. 1.0f is
    // 3F 80 00 00 and appears as 00 00 80 3F; the single char is the same in both lists.
    const Bytes littleEndian = {'A', 2,    1,    4, 3, 2, 1, 8, 7, 6, 5,    4,    3,    2,    1,   0,
                                0,   0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFE, 0xFF, 0xFF, 0xFF};
    putAll();
    EXPECT_EQ(bigEndian, flushed());
    open(0);
    putAll();
    EXPECT_EQ(littleEndian, flushed());
}

TEST_F(OutputStream, StringsWithAndWithoutLength) {
    EXPECT_EQ(sOKAY, psp_outputBuffPutStringWithLength(out_, nullptr));
    // A NULL string is sent as length -1 and no bytes, which keeps it apart from the empty string
    // with length 0 below. The parentheses stop the macro from splitting its arguments at the
    // commas inside the braces.
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF}), flushed());
    EXPECT_EQ(sOKAY, psp_outputBuffPutStringWithLength(out_, ""));
    EXPECT_EQ((Bytes{0, 0, 0, 0}), flushed());
    EXPECT_EQ(sOKAY, psp_outputBuffPutStringWithLength(out_, "abc"));
    EXPECT_EQ((Bytes{0, 0, 0, 3}) + text("abc"), flushed());
    EXPECT_EQ(sOKAY, psp_outputBuffPutString(out_, "abc"));
    // Without a length there is no way to mark NULL, so it adds nothing: the expected output goes
    // straight from "abc" to 'x'. PutBytes goes by the count of 3 and carries the zero byte
    // through.
    EXPECT_EQ(sOKAY, psp_outputBuffPutString(out_, nullptr));
    EXPECT_EQ(sOKAY, psp_outputBuffPutBytes(out_, "x\0y", 3));
    EXPECT_EQ(text("abc") + Bytes({'x', 0, 'y'}), flushed());

    open(0);
    EXPECT_EQ(sOKAY, psp_outputBuffPutStringWithLength(out_, "abc"));
    EXPECT_EQ((Bytes{3, 0, 0, 0}) + text("abc"), flushed());
}

TEST_F(OutputStream, GrowsTo32KibThenFlushesEachTimeItFills) {
    Bytes sent;
    auto putBytes = [&](size_t n) {
        for (size_t i = 0; i < n; ++i) {
            // Multiplying by 7 alone would repeat every 256 bytes, and a lost or doubled block
            // could go unnoticed. The division shifts the pattern: byte 0 is 0, while byte 256 is
            // 1,792 + 1, which is 1 modulo 256.
            uint8_t b = static_cast<uint8_t>(sent.size() * 7 + sent.size() / 251);
            sent.push_back(b);
            ASSERT_EQ(sOKAY, psp_outputBuffPutChar(out_, static_cast<char>(b)));
        }
    };
    putBytes(40000);
    // 4,096 grows by 1,024 to 31,744 without writing; the step to 32,768
    // flushes at once what had gathered.
    EXPECT_EQ(std::vector<size_t>{31744}, wire_.sizes());
    EXPECT_EQ(32768u, out_->size);
    EXPECT_EQ(40000u - 31744u, out_->pos);

    // Brings the total to 31,744 + 2 * 32,768 + 5 = 97,285 bytes, of which 40,000 are already in.
    // Two more full buffers go out and 5 bytes stay behind for the explicit flush.
    putBytes(31744 + 2 * 32768 + 5 - 40000);
    EXPECT_EQ((std::vector<size_t>{31744, 32768, 32768}), wire_.sizes());
    EXPECT_EQ(sOKAY, psp_outputBuffFlush(out_));
    EXPECT_EQ((std::vector<size_t>{31744, 32768, 32768, 5}), wire_.sizes());
    EXPECT_EQ(sent, wire_.all());
    EXPECT_EQ(sOKAY, psp_outputBuffFlush(out_)); // nothing waiting: no call
    EXPECT_EQ(4u, wire_.writes.size());
}

TEST_F(OutputStream, LargeBlockIsSplitAtTheSameSizes) {
    Bytes block(100000);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i % 253);
    EXPECT_EQ(sOKAY, psp_outputBuffPutBytes(out_, block.data(), static_cast<uint32_t>(block.size())));
    // The first three writes take 97,280 of the 100,000 bytes. The remaining 2,720 are still
    // buffered, and flushed() joins them to the earlier writes, so the next comparison covers the
    // whole block.
    EXPECT_EQ((std::vector<size_t>{31744, 32768, 32768}), wire_.sizes());
    EXPECT_EQ(block, flushed());
}

TEST_F(OutputStream, FailedFlushKeepsTheBytes) {
    EXPECT_EQ(sOKAY, psp_outputBuffPutInt32(out_, 0x01020304));
    wire_.failures = 1;
    EXPECT_EQ(eTX_NETWRITE, psp_outputBuffFlush(out_));
    EXPECT_TRUE(wire_.writes.empty());
    // The retry sends the four bytes once: the failed flush must neither drop them nor leave a
    // second copy behind.
    EXPECT_EQ((Bytes{1, 2, 3, 4}), flushed());

    // A flush caused by a full buffer reports the failure from the put, and
    // the bytes are sent by the next successful flush.
    Bytes big(31745, 0x5A);
    wire_.failures = 1;
    // 31,745 is one byte more than fits before the first automatic flush. That flush fails, so
    // 31,744 bytes stay buffered and the last byte is not stored; a caller must not take an error
    // here to mean that nothing was accepted.
    EXPECT_EQ(eTX_NETWRITE, psp_outputBuffPutBytes(out_, big.data(), 31745));
    EXPECT_TRUE(wire_.writes.empty());
    EXPECT_EQ(31744u, out_->pos);
    EXPECT_EQ(Bytes(31744, 0x5A), flushed());
}

TEST_F(OutputStream, SendDirectFlushesFirstAndBypassesTheBuffer) {
    EXPECT_EQ(sOKAY, psp_outputBuffPutInt16(out_, 0x0102));
    EXPECT_EQ(sOKAY, psp_outputBuffSendDirect(out_, "", 0));
    EXPECT_TRUE(wire_.writes.empty()); // size 0: nothing at all, not even a flush

    // Two separate writes are expected, the waiting fields first. If the block went out before
    // them, the receiver would get the fields in the wrong order.
    EXPECT_EQ(sOKAY, psp_outputBuffSendDirect(out_, "bulk", 4));
    ASSERT_EQ(2u, wire_.writes.size());
    EXPECT_EQ((Bytes{1, 2}), wire_.writes[0]);
    EXPECT_EQ(text("bulk"), wire_.writes[1]);
    EXPECT_EQ(0u, out_->pos);

    wire_.writes.clear();
    EXPECT_EQ(sOKAY, psp_outputBuffPutChar(out_, 'z'));
    // The single failure hits the flush of 'z', which comes before the direct write. SendDirect
    // has to stop there, so "bulk" is not sent at all and 'z' waits for the next flush.
    wire_.failures = 1;
    EXPECT_EQ(eTX_NETWRITE, psp_outputBuffSendDirect(out_, "bulk", 4));
    EXPECT_TRUE(wire_.writes.empty()); // the data did not overtake the buffer
    EXPECT_EQ(text("z"), flushed());
}

// ---- input ----------------------------------------------------------------

TEST_F(InputStream, FieldsRoundTripAcrossRefills) {
    // Writer and reader get the same swap setting in each round, so both the swapped and the
    // host-order path must give back the original values.
    for (int16_t swap : {int16_t{0}, int16_t{1}}) {
        SCOPED_TRACE(swap);
        Wire wire;
        PSP_OUTPUTBUFF out = nullptr;
        ASSERT_EQ(sOKAY, psp_outputBuffCreate(&Wire::write, &wire, swap, &out));
        EXPECT_EQ(sOKAY, psp_outputBuffPutChar(out, '\xF0'));
        EXPECT_EQ(sOKAY, psp_outputBuffPutInt16(out, -12345));
        EXPECT_EQ(sOKAY, psp_outputBuffPutInt32(out, INT32_MIN));
        EXPECT_EQ(sOKAY, psp_outputBuffPutInt64(out, -0x0102030405060708LL));
        EXPECT_EQ(sOKAY, psp_outputBuffPutFloat32(out, 3.5f));
        // A value that a double cannot hold exactly, so its mantissa is full of varied bits and
        // the plain equality further down would notice a lost or misplaced byte.
        EXPECT_EQ(sOKAY, psp_outputBuffPutFloat64(out, -1e-300));
        EXPECT_EQ(sOKAY, psp_outputBuffPutStringWithLength(out, "hello"));
        EXPECT_EQ(sOKAY, psp_outputBuffPutStringWithLength(out, nullptr));
        EXPECT_EQ(sOKAY, psp_outputBuffPutBytes(out, "xyz", 3));
        EXPECT_EQ(sOKAY, psp_outputBuffFlush(out));
        psp_outputBuffDestroy(out);

        open(wire.all(), 3, swap); // three bytes per read: fields straddle refills
        char c = 0;
        int16_t i16 = 0;
        int32_t i32 = 0;
        int64_t i64 = 0;
        float f32 = 0;
        double f64 = 0;
        char s[16] = "junk";
        char b[3] = {};
        EXPECT_EQ(sOKAY, psp_inputBuffGetChar(in_, &c));
        EXPECT_EQ('\xF0', c);
        EXPECT_EQ(sOKAY, psp_inputBuffGetInt16(in_, &i16));
        EXPECT_EQ(-12345, i16);
        EXPECT_EQ(sOKAY, psp_inputBuffGetInt32(in_, &i32));
        EXPECT_EQ(INT32_MIN, i32);
        EXPECT_EQ(sOKAY, psp_inputBuffGetInt64(in_, &i64));
        EXPECT_EQ(-0x0102030405060708LL, i64);
        EXPECT_EQ(sOKAY, psp_inputBuffGetFloat32(in_, &f32));
        EXPECT_EQ(3.5f, f32);
        EXPECT_EQ(sOKAY, psp_inputBuffGetFloat64(in_, &f64));
        EXPECT_EQ(-1e-300, f64);
        EXPECT_EQ(sOKAY, psp_inputBuffGetStringWithLength(in_, s, sizeof s));
        EXPECT_STREQ("hello", s);
        EXPECT_EQ(sOKAY, psp_inputBuffGetStringWithLength(in_, s, sizeof s));
        // The reader turns length -1 into an empty string in a caller's buffer, overwriting the
        // "hello" left by the call before. Here NULL and "" can't be told apart;
        // psp_inputBuffGetString keeps them distinct.
        EXPECT_STREQ("", s); // NULL string
        EXPECT_EQ(sOKAY, psp_inputBuffGetBytes(in_, b, 3));
        EXPECT_EQ(0, std::memcmp(b, "xyz", 3));
        // Reaching the end at exactly this point shows that the fields consumed all 43 bytes, with
        // none left over.
        EXPECT_EQ(eTX_NETREAD, psp_inputBuffGetChar(in_, &c)); // the reader's own code at the end
    }
}

TEST_F(InputStream, TruncatedStringLeavesTheStreamAtTheNextField) {
    open((Bytes{0, 0, 0, 10}) + text("abcdefghij") + Bytes{0, 0, 0, 4} + text("wxyz") + Bytes{0, 0, 0, 42}, 4);
    char s[5] = {};
    // The size of 5 leaves room for "abcd" and the terminator. The other 6 of the 10 bytes must
    // still be consumed, or the next call would take "efgh" for a length.
    EXPECT_EQ(eTX_TRUNCATED, psp_inputBuffGetStringWithLength(in_, s, sizeof s));
    EXPECT_STREQ("abcd", s);
    // A string that fills the buffer exactly is not truncated.
    EXPECT_EQ(sOKAY, psp_inputBuffGetStringWithLength(in_, s, sizeof s));
    EXPECT_STREQ("wxyz", s);
    int32_t next = 0;
    EXPECT_EQ(sOKAY, psp_inputBuffGetInt32(in_, &next));
    EXPECT_EQ(42, next);

    // Size 0 has no room for the terminator: refused before reading anything.
    open((Bytes{0, 0, 0, 1}) + text("q"));
    EXPECT_EQ(eINVFCNARG, psp_inputBuffGetStringWithLength(in_, s, 0));
    // Because nothing was read, not even the length, the call after this one still starts at the
    // beginning of the string.
    EXPECT_EQ(0, feed_.calls);
    // A NULL buffer skips the whole string.
    EXPECT_EQ(sOKAY, psp_inputBuffGetStringWithLength(in_, nullptr, 0));
    // The end of the data shows that the skip took both the length and the 'q'.
    EXPECT_EQ(eTX_NETREAD, psp_inputBuffGetChar(in_, nullptr));
}

TEST_F(InputStream, ReadFailureInsideAStringKeepsWhatArrived) {
    open((Bytes{0, 0, 0, 10}) + text("abc"));
    char s[16];
    std::memset(s, 'X', sizeof s);
    EXPECT_EQ(eTX_NETREAD, psp_inputBuffGetStringWithLength(in_, s, sizeof s));
    // The prefilled 'X' bytes make the terminator visible: it must be written after the third byte
    // even though the read failed, or the string would run on into the X's.
    EXPECT_STREQ("abc", s);
}

TEST_F(InputStream, NullDestinationsSkip) {
    // The last two bytes come out as 0x7F10 only if the three skips consume exactly 8, 3 and 4 + 2
    // bytes.
    open((Bytes{1, 2, 3, 4, 5, 6, 7, 8}) + Bytes{9, 9, 9} + Bytes{0, 0, 0, 2} + text("hi") + Bytes{0x7F, 0x10});
    EXPECT_EQ(sOKAY, psp_inputBuffGetInt64(in_, nullptr));
    EXPECT_EQ(sOKAY, psp_inputBuffGetBytes(in_, nullptr, 3));
    EXPECT_EQ(sOKAY, psp_inputBuffGetString(in_, nullptr, PSP_TAG_THREAD));
    int16_t v = 0;
    EXPECT_EQ(sOKAY, psp_inputBuffGetInt16(in_, &v));
    EXPECT_EQ(0x7F10, v);
}

TEST_F(InputStream, ResetDropsTheBytesReadAhead) {
    open(Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}, 8);
    int32_t v = 0;
    EXPECT_EQ(sOKAY, psp_inputBuffGetInt32(in_, &v));
    EXPECT_EQ(1, v);
    EXPECT_EQ(1, feed_.calls);
    // Only the stream's buffer is emptied; feed_.pos stays at 8. The next read therefore begins at
    // the third integer.
    psp_inputBuffReset(in_);
    EXPECT_EQ(sOKAY, psp_inputBuffGetInt32(in_, &v));
    EXPECT_EQ(2, feed_.calls);
    EXPECT_EQ(3, v); // 2 had been read ahead and was dropped
}

// Read functions that misbehave end the read instead of looping or
// overrunning the buffer.
TEST_F(InputStream, ReadFunctionCountsAreChecked) {
    // Reports a count without touching the buffer: 0, or one byte more than the room offered when
    // count is UINT32_MAX.
    struct Bad {
        uint32_t count;
        int calls = 0;
        static KIV_RETCODE read(void *ctx, void *, uint32_t size, uint32_t *count, uint32_t) {
            auto *b = static_cast<Bad *>(ctx);
            ++b->calls;
            *count = b->count == UINT32_MAX ? size + 1 : b->count;
            return sOKAY;
        }
    };
    for (auto [count, code] : {std::pair{0u, eEOD}, std::pair{UINT32_MAX, eBADREAD}}) {
        Bad bad{count};
        PSP_INPUTBUFF in = nullptr;
        ASSERT_EQ(sOKAY, psp_inputBuffCreate(&Bad::read, &bad, 1, &in));
        int32_t v = 0;
        EXPECT_EQ(code, psp_inputBuffGetInt32(in, &v));
        EXPECT_EQ(1, bad.calls);
        // A rejected count must not reach len, or later gets would hand out bytes that were never
        // delivered.
        EXPECT_EQ(0u, in->len);
        psp_inputBuffDestroy(in);
    }
}

TEST_F(InputStream, ReadsAheadInBlocksOf4096) {
    open(Bytes(10000, 0xAB));
    char c = 0;
    EXPECT_EQ(sOKAY, psp_inputBuffGetChar(in_, &c));
    EXPECT_EQ(4096u, feed_.pos);
    // 4,095 bytes are left after the char, so skipping 4,096 needs one byte more and causes
    // exactly one further refill, up to 8,192.
    EXPECT_EQ(sOKAY, psp_inputBuffGetBytes(in_, nullptr, 4096));
    EXPECT_EQ(2, feed_.calls);
    EXPECT_EQ(8192u, feed_.pos);
}

// A field longer than what is buffered takes the buffered bytes and reads the
// rest straight into the destination, never past the field: the next field
// comes through intact, and a large field costs a few reads, not a refill per
// 4,096 bytes.
TEST_F(InputStream, LargeFieldsAreReadStraightIntoTheDestination) {
    // The leading integer uses 4 of the first 4,096 bytes and leaves 4,092 buffered. The sizes
    // therefore lie around that edge, where a field just fits or runs over, and around the
    // multiples of 4,096. Size 0 checks that an empty field consumes nothing.
    for (uint32_t size : {0u, 1u, 4091u, 4092u, 4095u, 4096u, 4097u, 8192u, 8193u, 1u << 20}) {
        SCOPED_TRACE(size);
        Bytes payload(size);
        for (uint32_t i = 0; i < size; ++i) payload[i] = static_cast<unsigned char>(i * 7 + i / 251);
        open((Bytes{0, 0, 0, 5}) + payload + Bytes{0x12, 0x34, 0x56, 0x78});
        int32_t head = 0, tail = 0;
        Bytes got(size + 1, 0xEE); // one guard byte after the field
        EXPECT_EQ(sOKAY, psp_inputBuffGetInt32(in_, &head));
        EXPECT_EQ(5, head);
        EXPECT_EQ(sOKAY, psp_inputBuffGetBytes(in_, got.data(), size));
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), got.begin()));
        // A direct read that asked for more than the field needs would overwrite this byte and
        // swallow the start of the tail.
        EXPECT_EQ(0xEE, got[size]);
        EXPECT_EQ(sOKAY, psp_inputBuffGetInt32(in_, &tail));
        EXPECT_EQ(0x12345678, tail);
        EXPECT_LE(feed_.calls, 3); // first refill, one direct read, the tail's refill
    }
}

// The direct read goes on through short reads and keeps what arrived when
// the reader fails part way.
TEST_F(InputStream, DirectReadsContinueThroughShortReadsAndKeepWhatArrived) {
    // The length is 0x3000 = 12,288. The first refill brings 4,092 bytes of the string, so the
    // other 8,196 need two direct reads, of 5,000 and 3,196 bytes, before the b's are due.
    open((Bytes{0, 0, 0x30, 0}) + Bytes(0x3000, 'a') + Bytes(100, 'b'), 5000);
    std::string s(0x3001, 'X');
    EXPECT_EQ(sOKAY, psp_inputBuffGetStringWithLength(in_, s.data(), 0x3001));
    EXPECT_EQ(std::string(0x3000, 'a'), std::string(s.c_str()));
    Bytes rest(100);
    EXPECT_EQ(sOKAY, psp_inputBuffGetBytes(in_, rest.data(), 100));
    EXPECT_EQ(Bytes(100, 'b'), rest);

    open((Bytes{0, 0, 0x30, 0}) + Bytes(0x2000, 'c'), 3000); // 8,192 of 12,288 bytes arrive
    s.assign(0x3001, 'X');
    // Reads of 3,000, 3,000 and 2,196 bytes deliver the length and 8,192 characters, then the
    // reader fails. The c_str() below ends at the terminator, which must follow the last byte that
    // arrived, not the announced length.
    EXPECT_EQ(eTX_NETREAD, psp_inputBuffGetStringWithLength(in_, s.data(), 0x3001));
    EXPECT_EQ(std::string(0x2000, 'c'), std::string(s.c_str()));
}

class InputStringTest : public InputStream {
  protected:
    // Owns the strings the stream allocates, so the tests don't free them one by one. It is
    // destroyed after TearDown has destroyed the stream.
    kivtest::Tag tag_;
};

TEST_F(InputStringTest, StringsAreAllocatedInTheTag) {
    std::string big(200000, 'q');
    // Letters placed every 997 bytes break up the run of q's, so a piece that is lost or copied to
    // the wrong place changes the result.
    for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
    Bytes len = {0x00, 0x03, 0x0D, 0x40}; // 200,000
    open((Bytes{0xFF, 0xFF, 0xFF, 0xFF}) + Bytes{0, 0, 0, 0} + Bytes{0, 0, 0, 2} + text("ok") + len + text(big), 1000);
    // Starts as a non-null value, so the nullptr check proves that the call stored the NULL for
    // length -1. Length 0 must give a real empty string instead.
    char *s = reinterpret_cast<char *>(1);
    EXPECT_EQ(sOKAY, psp_inputBuffGetString(in_, &s, tag_));
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ(sOKAY, psp_inputBuffGetString(in_, &s, tag_));
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("", s);
    EXPECT_EQ(sOKAY, psp_inputBuffGetString(in_, &s, tag_));
    EXPECT_STREQ("ok", s);
    EXPECT_EQ(sOKAY, psp_inputBuffGetString(in_, &s, tag_));
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(big, std::string(s));
}

// The length field decodes to 4,294,967,280. Memory has to grow with the bytes that arrive, and a
// failed read must hand back NULL, not a partial string.
TEST_F(InputStringTest, AnnouncedLengthIsNotTrustedForMemory) {
    // Claims almost 4 GiB and sends ten bytes.
    open((Bytes{0xFF, 0xFF, 0xFF, 0xF0}) + text("0123456789"));
    char *s = reinterpret_cast<char *>(1);
    EXPECT_EQ(eTX_NETREAD, psp_inputBuffGetString(in_, &s, tag_));
    EXPECT_EQ(nullptr, s);
    PSP_TAG_MEM_INFO info{};
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(tag_, &info));
    // Checks the maximum, not the current use, since a huge block freed again on failure would
    // show only there. The limit is 1 MiB.
    EXPECT_LT(info.used.max, uint64_t{1} << 20);
}

// ---- byte order ---------------------------------------------------------------

TEST(SwapOrder, ReversesInPlace) {
    uint16_t u16 = 0x0102;
    int16_t i16 = -2; // FF FE
    uint32_t u32 = 0x01020304;
    // The reversal moves 0x80 to the top, so a positive number becomes negative; the sign bit must
    // travel like any other bit.
    int32_t i32 = 0x7F000080;
    uint64_t u64 = 0x0102030405060708ULL;
    int64_t i64 = -2;
    psp_swaporderUInt16(&u16);
    psp_swaporderInt16(&i16);
    psp_swaporderUInt32(&u32);
    psp_swaporderInt32(&i32);
    psp_swaporderUInt64(&u64);
    psp_swaporderInt64(&i64);
    EXPECT_EQ(0x0201, u16);
    EXPECT_EQ(static_cast<int16_t>(0xFEFF), i16);
    EXPECT_EQ(0x04030201u, u32);
    EXPECT_EQ(static_cast<int32_t>(0x8000007F), i32);
    EXPECT_EQ(0x0807060504030201ULL, u64);
    EXPECT_EQ(static_cast<int64_t>(0xFEFFFFFFFFFFFFFFULL), i64);

    float f = 1.0f; // 3F 80 00 00
    psp_swaporderFloat(&f);
    uint32_t fb;
    // The reversed bytes are no longer a meaningful number, so the check compares the bit pattern.
    // memcpy reads it without breaking the aliasing rules.
    std::memcpy(&fb, &f, 4);
    EXPECT_EQ(0x0000803Fu, fb);
    double d = 1.0; // 3F F0 00 .. 00
    psp_swaporderDouble(&d);
    uint64_t db;
    std::memcpy(&db, &d, 8);
    EXPECT_EQ(0x000000000000F03FULL, db);
    // Reversing twice restores the original value.
    psp_swaporderDouble(&d);
    EXPECT_EQ(1.0, d);
}

} // namespace
