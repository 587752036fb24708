// item_frame_test.cpp - framing of stored items: the byte layout of
// uncompressed and compressed frames, the compression threshold, round trips
// through obj_convert_in with and without an XOR decryption slot, and the
// answers to unknown headers and damaged frames.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/containers/buffer.h"
#include "psp/system/fault_inject.h"
#include "base/stored/item_frame.h"
#include "kivtest.h"
#include "base/codec/lzma.h"
#include "psp/psp.h"
#include "psp/psp_varint.h"

// A stand-in for the encryption library's object: the head that framing reads
// first, as that library embeds it, then fields of its own, among them the
// encryption slot, which framing must never call.
struct KIV_ENCRYPT_S {
    KIV_ENCRYPT_HEAD head;
    uint32_t magic;
    PSP_MEMTAG tag;
    int32_t type;
    KIV_ENC_DECRYPT_FCN encFcn;
};
static_assert(offsetof(KIV_ENCRYPT_S, head) == 0);

namespace {

using Bytes = std::vector<uint8_t>;

// XOR cipher in the shape of the decryption slot: of n bytes, byte i is
// combined with key byte (n - i) & 7. It is its own inverse, so the test
// enciphers frames with it too.
struct XorKey {
    uint8_t key[8] = {0x5a, 0x13, 0xc7, 0x80, 0x01, 0xfe, 0x66, 0x29};
};

void xorCipher(void *data, uint8_t *bytes, uint32_t len) {
    const auto *k = static_cast<const XorKey *>(data);
    for (uint32_t i = 0; i < len; i++) bytes[i] ^= k->key[(len - i) & 7];
}

// Stands in the object's encryption slot: any call garbles the frame.
void scramble(void *, uint8_t *bytes, uint32_t len) {
    for (uint32_t i = 0; i < len; i++) bytes[i] = static_cast<uint8_t>(bytes[i] * 7 + 1);
}

class ItemFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tag_ = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        ASSERT_NE(tag_, nullptr);
        ASSERT_EQ(b_lzmaCreate(&lzma_), sOKAY);
        enc_.head.data = &key_;
        enc_.head.decFcn = xorCipher;
        enc_.encFcn = scramble;
    }
    void TearDown() override {
        b_lzmaDestroy(lzma_);
        PSP_FREE_TAG(tag_);
    }

    KIV_BUFFER newBuf() {
        KIV_BUFFER b;
        b_buffInit(&b, tag_);
        return b;
    }

    // A buffer over the test's bytes, with a tag for a copy of its own.
    KIV_BUFFER staticBuf(const Bytes &bytes) {
        KIV_BUFFER b;
        b_buffInit(&b, tag_);
        b_buffSetStatic(&b, bytes.data(), bytes.size());
        return b;
    }

    static Bytes bytesOf(const KIV_BUFFER &b) { return b.len == 0 ? Bytes{} : Bytes(b.data.u8, b.data.u8 + b.len); }

    Bytes frame(KIV_COMPRESS_METHOD method, uint32_t minSize, KIV_ITEM_FORMAT format, const Bytes &item) {
        KIV_BUFFER src = staticBuf(item);
        KIV_BUFFER dst = newBuf();
        EXPECT_EQ(obj_compress(lzma_, method, minSize, format, &src, &dst), sOKAY);
        return bytesOf(dst);
    }

    // Reads a frame back; *out gets dst's bytes, *format what was reported
    // (left at 0 when nothing was).
    KIV_RETCODE convert(const Bytes &frameBytes, KIV_ENCRYPT enc, Bytes *out, int *format) {
        KIV_BUFFER in = staticBuf(frameBytes);
        KIV_BUFFER dst = newBuf();
        KIV_ITEM_FORMAT f = static_cast<KIV_ITEM_FORMAT>(0);
        const KIV_RETCODE rc = obj_convert_in(&dst, &in, enc, &f, lzma_);
        EXPECT_EQ(dst.pos, 0u);
        *out = bytesOf(dst);
        *format = static_cast<int>(f);
        b_buffTerm(&in);
        return rc;
    }

    PSP_MEMTAG tag_ = nullptr;
    LZMA lzma_ = nullptr;
    XorKey key_;
    KIV_ENCRYPT_S enc_{};
};

Bytes rowLike(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char *names[] = {"alpha", "bravo", "charlie", "delta"};
        b.push_back(0x03);
        const char *s = names[rng() % 4];
        b.insert(b.end(), s, s + std::strlen(s));
        b.push_back(static_cast<uint8_t>(rng() % 8));
    }
    b.resize(n);
    return b;
}

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &c : b) c = static_cast<uint8_t>(rng());
    return b;
}

TEST_F(ItemFrameTest, ShortItemIsStoredWithHeaderAndPadding) {
    const Bytes item = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Bytes expect = {0x11};
    expect.insert(expect.end(), item.begin(), item.end());
    expect.resize(16, 0);
    EXPECT_EQ(frame(KIV_COMPRESS_LZMA, 64, KIV_ITEM_FORMAT_COMPACT, item), expect);

    // Read back: the item followed by its padding zeros, format compact.
    Bytes out;
    int format = 0;
    ASSERT_EQ(convert(expect, nullptr, &out, &format), sOKAY);
    EXPECT_EQ(out, Bytes(expect.begin() + 1, expect.end()));
    EXPECT_EQ(format, KIV_ITEM_FORMAT_COMPACT);
}

TEST_F(ItemFrameTest, HeaderByteAndThreshold) {
    // An item of exactly the threshold length is compressed; one byte
    // shorter is not.
    struct Case {
        KIV_COMPRESS_METHOD method;
        KIV_ITEM_FORMAT format;
        size_t len;
        uint8_t header;
    } cases[] = {
        {KIV_COMPRESS_LZMA, KIV_ITEM_FORMAT_COMPACT, 100, OBJ_COMPACT_LZMA},
        {KIV_COMPRESS_LZMA, KIV_ITEM_FORMAT_COMPACT, 99, OBJ_COMPACT_NONE},
        {KIV_COMPRESS_ZERO, KIV_ITEM_FORMAT_EXPANDED, 100, OBJ_EXPANDED_ZERO},
        {KIV_COMPRESS_ZERO, KIV_ITEM_FORMAT_EXPANDED, 99, OBJ_EXPANDED_NONE},
        {KIV_COMPRESS_LZMA, KIV_ITEM_FORMAT_EXPANDED, 100, OBJ_EXPANDED_LZMA},
        {KIV_COMPRESS_NONE, KIV_ITEM_FORMAT_EXPANDED, 5000, OBJ_EXPANDED_NONE},
        {KIV_COMPRESS_ZERO, KIV_ITEM_FORMAT_COMPACT, 100, OBJ_COMPACT_ZERO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        const Bytes item = rowLike(c.len, 7);
        const Bytes f = frame(c.method, 100, c.format, item);
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(f[0], c.header);
        EXPECT_EQ(f.size() % 16, 0u);
    }
}

TEST_F(ItemFrameTest, CompressedFrameIsHeaderThenLzmaStreamThenZeros) {
    const Bytes item = rowLike(3000, 11);
    KIV_BUFFER src = staticBuf(item);
    KIV_BUFFER stream = newBuf();
    ASSERT_EQ(b_lzmaCompress(lzma_, &src, &stream), sOKAY);
    Bytes expect = {OBJ_EXPANDED_LZMA};
    const Bytes s = bytesOf(stream);
    expect.insert(expect.end(), s.begin(), s.end());
    while (expect.size() % 16 != 0) expect.push_back(0);

    const Bytes lz = frame(KIV_COMPRESS_LZMA, 0, KIV_ITEM_FORMAT_EXPANDED, item);
    EXPECT_EQ(lz, expect);
    EXPECT_LT(lz.size(), item.size() / 2);

    // ZERO differs from LZMA only in the header byte.
    Bytes zero = frame(KIV_COMPRESS_ZERO, 0, KIV_ITEM_FORMAT_EXPANDED, item);
    ASSERT_EQ(zero.size(), lz.size());
    EXPECT_EQ(zero[0], OBJ_EXPANDED_ZERO);
    zero[0] = OBJ_EXPANDED_LZMA;
    EXPECT_EQ(zero, lz);
}

TEST_F(ItemFrameTest, FrozenFrame) {
    // Stored databases hold these bytes: a change here is a format change.
    const std::string text = "abcabcabcabcabcabcabcabcabcabc row row row";
    const Bytes item(text.begin(), text.end());
    const Bytes f = frame(KIV_COMPRESS_LZMA, 16, KIV_ITEM_FORMAT_COMPACT, item);
    const Bytes golden = {0x12, 0x2a, 0x00, 0x30, 0x98, 0x88, 0xaa, 0xfc, 0x07, 0x24, 0x5e,
                          0x7f, 0xfe, 0xc8, 0x04, 0x0e, 0xc7, 0x20, 0,    0,    0,    0,
                          0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(f, golden);
}

TEST_F(ItemFrameTest, RoundTripsAcrossSizesMethodsAndFormats) {
    const size_t sizes[] = {0, 1, 15, 16, 17, 255, 4096, 16384, 16385, 70000};
    for (size_t n : sizes) {
        for (int kind = 0; kind < 2; kind++) {
            const Bytes item = kind == 0 ? rowLike(n, static_cast<uint32_t>(n)) : randomBytes(n, 99);
            for (KIV_COMPRESS_METHOD m : {KIV_COMPRESS_NONE, KIV_COMPRESS_LZMA, KIV_COMPRESS_ZERO}) {
                for (KIV_ITEM_FORMAT fmt : {KIV_ITEM_FORMAT_COMPACT, KIV_ITEM_FORMAT_EXPANDED}) {
                    SCOPED_TRACE(testing::Message() << "n=" << n << " kind=" << kind << " m=" << m << " f=" << fmt);
                    const Bytes f = frame(m, 0, fmt, item);
                    ASSERT_EQ(f.size() % 16, 0u);
                    Bytes out;
                    int format = 0;
                    ASSERT_EQ(convert(f, nullptr, &out, &format), sOKAY);
                    EXPECT_EQ(format, fmt);
                    if (m == KIV_COMPRESS_NONE) {
                        // The padding comes along; the item is its prefix.
                        ASSERT_EQ(out.size(), f.size() - 1);
                        out.resize(n);
                    }
                    EXPECT_EQ(out, item);
                }
            }
        }
    }
}

TEST_F(ItemFrameTest, DecryptsThroughTheSlotWithoutTouchingCallerBytes) {
    for (KIV_COMPRESS_METHOD m : {KIV_COMPRESS_NONE, KIV_COMPRESS_LZMA}) {
        SCOPED_TRACE(m);
        const Bytes item = rowLike(777, 3);
        Bytes f = frame(m, 0, KIV_ITEM_FORMAT_EXPANDED, item);
        xorCipher(&key_, f.data(), static_cast<uint32_t>(f.size()));
        const Bytes stored = f;

        Bytes out;
        int format = 0;
        ASSERT_EQ(convert(f, &enc_, &out, &format), sOKAY);
        EXPECT_EQ(f, stored); // the caller's bytes are unchanged
        EXPECT_EQ(format, KIV_ITEM_FORMAT_EXPANDED);
        if (m == KIV_COMPRESS_NONE) out.resize(item.size());
        EXPECT_EQ(out, item);

        // Without the slot the enciphered header is not a legal one.
        EXPECT_NE(convert(f, nullptr, &out, &format), sOKAY);
    }
}

// Framing reaches the object only through its head: the cipher context comes
// from head.data, and an object whose head has no decryption slot leaves the
// frame as it is.
TEST_F(ItemFrameTest, DecryptsThroughTheObjectHead) {
    const Bytes item = rowLike(300, 5);
    const Bytes plain = frame(KIV_COMPRESS_LZMA, 0, KIV_ITEM_FORMAT_COMPACT, item);
    Bytes enciphered = plain;
    xorCipher(&key_, enciphered.data(), static_cast<uint32_t>(enciphered.size()));

    Bytes out;
    int format = 0;
    // Another key in the head gives another result.
    XorKey otherKey;
    otherKey.key[0] ^= 0xFF;
    enc_.head.data = &otherKey;
    const KIV_RETCODE rc = convert(enciphered, &enc_, &out, &format);
    EXPECT_TRUE(rc != sOKAY || out != item) << rc;

    enc_.head.data = &key_;
    ASSERT_EQ(convert(enciphered, &enc_, &out, &format), sOKAY);
    EXPECT_EQ(out, item);
    EXPECT_EQ(format, KIV_ITEM_FORMAT_COMPACT);

    KIV_ENCRYPT_S noCipher{};
    noCipher.head.data = &key_;
    noCipher.encFcn = scramble;
    ASSERT_EQ(convert(plain, &noCipher, &out, &format), sOKAY);
    EXPECT_EQ(out, item);
}

TEST_F(ItemFrameTest, UncompressedFrameOverCallerBytesIsNotCopied) {
    const Bytes f = frame(KIV_COMPRESS_NONE, 0, KIV_ITEM_FORMAT_COMPACT, Bytes(40, 0x61));
    KIV_BUFFER in = staticBuf(f);
    KIV_BUFFER dst = newBuf();
    KIV_ITEM_FORMAT fmt{};
    ASSERT_EQ(obj_convert_in(&dst, &in, nullptr, &fmt, lzma_), sOKAY);
    EXPECT_EQ(dst.size, 0u);
    EXPECT_EQ(dst.data.u8, f.data() + 1);
    EXPECT_EQ(dst.len, f.size() - 1);
}

TEST_F(ItemFrameTest, EmptyBufferGivesEmptyResultAndNoFormat) {
    KIV_BUFFER in = newBuf();
    KIV_BUFFER dst = newBuf();
    ASSERT_EQ(b_buffEmitString(&dst, "stale"), sOKAY);
    dst.pos = 3;
    auto fmt = static_cast<KIV_ITEM_FORMAT>(1);
    EXPECT_EQ(obj_convert_in(&dst, &in, &enc_, &fmt, lzma_), sOKAY);
    EXPECT_EQ(dst.len, 0u);
    EXPECT_EQ(dst.pos, 0u);
    EXPECT_EQ(static_cast<int>(fmt), 1);
}

TEST_F(ItemFrameTest, UnknownHeadersAndMethodsAreRefused) {
    // Method bits 3 and 0, format bits 0 and 48: not one of the six values.
    for (uint8_t header : std::initializer_list<uint8_t>{0x13, 0x10, 0x23, 0x01, 0x02, 0x31, 0x7F}) {
        SCOPED_TRACE(header);
        Bytes f(16, 0);
        f[0] = header;
        Bytes out;
        int format = 0;
        EXPECT_EQ(convert(f, nullptr, &out, &format), eSYS_ERROR);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(format, 0);
    }

    // A method the framer does not know fails and leaves dst as it was.
    const Bytes item(200, 7);
    KIV_BUFFER src = staticBuf(item);
    KIV_BUFFER dst = newBuf();
    ASSERT_EQ(b_buffEmitString(&dst, "keep"), sOKAY);
    EXPECT_EQ(obj_compress(lzma_, static_cast<KIV_COMPRESS_METHOD>(3), 0, KIV_ITEM_FORMAT_COMPACT, &src, &dst),
              eSYS_ERROR);
    EXPECT_EQ(bytesOf(dst), Bytes({'k', 'e', 'e', 'p'}));
}

TEST_F(ItemFrameTest, DamagedFramesAreCorrupt) {
    const Bytes item = rowLike(2000, 5);
    const Bytes good = frame(KIV_COMPRESS_LZMA, 0, KIV_ITEM_FORMAT_COMPACT, item);

    // A header varint cut short.
    KIV_BUFFER big = newBuf();
    ASSERT_EQ(psp_vintEncodeUIntmax(0x123456, b_buffEmitByte, &big), sOKAY);
    ASSERT_GT(big.len, 1u);

    const Bytes cases[] = {
        {OBJ_COMPACT_LZMA},                     // nothing after the header
        Bytes(good.begin(), good.begin() + 2),  // stream cut after its length
        Bytes(good.begin(), good.begin() + 40), // stream cut short
        Bytes(big.data.u8, big.data.u8 + 1),    // header cut short
    };
    for (const Bytes &f : cases) {
        SCOPED_TRACE(f.size());
        Bytes out;
        int format = 0;
        EXPECT_EQ(convert(f, nullptr, &out, &format), eDBCORRUPTED);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(format, 0);
    }
}

TEST_F(ItemFrameTest, StaleDestinationIsReplaced) {
    const Bytes item = rowLike(500, 1);
    const Bytes f = frame(KIV_COMPRESS_LZMA, 0, KIV_ITEM_FORMAT_EXPANDED, item);
    KIV_BUFFER in = staticBuf(f);
    in.pos = 9; // the read position is reset, not trusted
    KIV_BUFFER dst = newBuf();
    ASSERT_EQ(b_buffEmitString(&dst, "old contents of the destination"), sOKAY);
    dst.pos = 4;
    KIV_ITEM_FORMAT fmt{};
    ASSERT_EQ(obj_convert_in(&dst, &in, nullptr, &fmt, lzma_), sOKAY);
    EXPECT_EQ(dst.pos, 0u);
    EXPECT_EQ(bytesOf(dst), item);
}

// An allocation that fails on the destination's tag, whose unwind target is a
// frame of the caller's, reaches that frame: framing and LZMA are called by
// the engine itself and must not turn it into a code. Every allocation of a
// call is failed in turn; only the destination's tag has a target, so each
// failure either unwinds (the destination's) or returns eNOMEMORY (the
// compression context's), and the destination always keeps its bytes.
TEST_F(ItemFrameTest, FailureOnTheDestinationsTagReachesTheCallersFrame) {
    const Bytes item = rowLike(3000, 7);
    const Bytes f = frame(KIV_COMPRESS_LZMA, 0, KIV_ITEM_FORMAT_EXPANDED, item);
    struct Case {
        const char *name;
        std::function<KIV_RETCODE(KIV_BUFFER *dst)> call;
    };
    const Case cases[] = {
        {"obj_compress",
         [&](KIV_BUFFER *dst) {
             KIV_BUFFER src = staticBuf(item);
             return obj_compress(lzma_, KIV_COMPRESS_LZMA, 0, KIV_ITEM_FORMAT_EXPANDED, &src, dst);
         }},
        {"obj_convert_in",
         [&](KIV_BUFFER *dst) {
             KIV_BUFFER in = staticBuf(f);
             KIV_ITEM_FORMAT fmt{};
             const KIV_RETCODE rc = obj_convert_in(dst, &in, nullptr, &fmt, lzma_);
             b_buffTerm(&in);
             return rc;
         }},
        {"b_lzmaCompress",
         [&](KIV_BUFFER *dst) {
             KIV_BUFFER src = staticBuf(item);
             return b_lzmaCompress(lzma_, &src, dst);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int unwinds = 0;
        for (uint64_t n = 1;; ++n) {
            kiv::UnwindFrame outer;
            PSP_MEMTAG dstTag = PSP_CREATE_TAG(outer.target(), 0, BLOCK_ALLOCATOR);
            ASSERT_NE(nullptr, dstTag);
            KIV_BUFFER dst;
            b_buffInit(&dst, dstTag);
            ASSERT_EQ(sOKAY, b_buffEmitString(&dst, "kept"));
            KIV_RETCODE rc = sOKAY;
            kiv::fault::failAllocAt(n);
            const int got = outer.run([&] { rc = c.call(&dst); });
            const bool fired = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (!fired) {
                EXPECT_EQ(0, got);
                EXPECT_EQ(sOKAY, rc);
                PSP_FREE_TAG(dstTag);
                break;
            }
            if (got != 0) {
                ++unwinds;
                EXPECT_EQ(1, got); // a tag's target receives 1
            } else {
                EXPECT_EQ(eNOMEMORY, rc);
            }
            if (c.name != std::string("obj_convert_in"))
                EXPECT_EQ("kept", std::string(dst.data.str, dst.len));
            else
                EXPECT_EQ(0u, dst.len); // a failed read leaves the destination empty
            PSP_FREE_TAG(dstTag);
        }
        EXPECT_GT(unwinds, 0) << "no failure on the destination's tag reached the caller's frame";
    }
}

} // namespace
