// bitmap_test.cpp - the fixed-size bit map: bits at and across the 32-bit
// chunk boundaries, refusal of bits beyond the size, counting, and creation
// that fails cleanly.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/containers/bitmap.h"
#include "fault_loop.h"
#include "kivtest.h"

namespace {

class Bitmap : public kivtest::TagTest {
  protected:
    B_BITMAP make(uint64_t size) {
        B_BITMAP bm = nullptr;
        EXPECT_EQ(sOKAY, b_bmCreate(size, tag_, &bm));
        maps_.emplace_back(bm, b_bmDestroy);
        return bm;
    }

  private:
    std::vector<std::unique_ptr<BITMAP_CTX, void (*)(B_BITMAP)>> maps_;
};

// Every bit near a chunk boundary, in maps whose size ends just before, at
// and just after one: the bit lands in chunk i / 32 at i mod 32 (least
// significant first), and no other bit changes.
TEST_F(Bitmap, BitsAtChunkBoundaries) {
    for (uint64_t size : {1u, 31u, 32u, 33u, 63u, 64u, 65u, 96u}) {
        SCOPED_TRACE(size);
        B_BITMAP bm = make(size);
        ASSERT_NE(nullptr, bm);
        EXPECT_EQ(size, bm->size);
        EXPECT_EQ((size + 31) / 32, bm->numChunks);
        for (uint64_t bit : {0u, 1u, 30u, 31u, 32u, 33u, 62u, 63u, 64u, 95u}) {
            if (bit >= size) continue;
            SCOPED_TRACE(bit);
            EXPECT_EQ(KIV_FALSE, b_bmSetBit(bm, bit));
            EXPECT_EQ(uint32_t{1} << (bit % 32), bm->data[bit / 32]);
            EXPECT_EQ(1u, b_bmCount(bm));
            EXPECT_EQ(KIV_TRUE, b_bmTestBit(bm, bit));
            EXPECT_EQ(KIV_TRUE, b_bmSetBit(bm, bit));
            EXPECT_EQ(KIV_TRUE, b_bmClearBit(bm, bit));
            EXPECT_EQ(KIV_FALSE, b_bmClearBit(bm, bit));
            EXPECT_EQ(0u, b_bmCount(bm));
        }
    }
}

// A bit at or beyond the size changes nothing and answers false, for every
// operation, also in a map whose last chunk has room for it.
TEST_F(Bitmap, BitsBeyondTheSizeAreRefused) {
    B_BITMAP bm = make(33);
    for (uint64_t bit = 0; bit < 33; ++bit) (void)b_bmSetBit(bm, bit); // old values not needed here
    const uint32_t first = bm->data[0], second = bm->data[1];
    for (uint64_t bit : {uint64_t{33}, uint64_t{34}, uint64_t{63}, uint64_t{64}, uint64_t{1} << 40, UINT64_MAX}) {
        SCOPED_TRACE(bit);
        EXPECT_EQ(KIV_FALSE, b_bmSetBit(bm, bit));
        EXPECT_EQ(KIV_FALSE, b_bmNegateBit(bm, bit));
        EXPECT_EQ(KIV_FALSE, b_bmClearBit(bm, bit));
        EXPECT_EQ(KIV_FALSE, b_bmTestBit(bm, bit));
        EXPECT_EQ(KIV_FALSE, setOrClearBit(bm, KIV_SET_BIT, bit));
    }
    EXPECT_EQ(first, bm->data[0]);
    EXPECT_EQ(second, bm->data[1]);
    EXPECT_EQ(33u, b_bmCount(bm));

    B_BITMAP empty = make(0);
    EXPECT_EQ(0u, empty->numChunks);
    EXPECT_EQ(KIV_FALSE, b_bmSetBit(empty, 0));
    EXPECT_EQ(0u, b_bmCount(empty));
    EXPECT_EQ(KIV_FALSE, b_bmSetBit(nullptr, 0));
    EXPECT_EQ(0u, b_bmCount(nullptr));
}

// Inverting returns the old value; twice restores the bit.
TEST_F(Bitmap, NegateTwiceRestores) {
    B_BITMAP bm = make(70);
    (void)b_bmSetBit(bm, 5); // old value not needed here
    for (uint64_t bit : {5u, 6u, 69u}) {
        const KIV_BOOL_T before = b_bmTestBit(bm, bit);
        EXPECT_EQ(before, setOrClearBit(bm, KIV_NEG_BIT, bit));
        EXPECT_NE(before, b_bmTestBit(bm, bit));
        EXPECT_NE(before, b_bmNegateBit(bm, bit));
        EXPECT_EQ(before, b_bmTestBit(bm, bit));
    }
    EXPECT_EQ(1u, b_bmCount(bm));
}

// The count sums every chunk, the last partial one included.
TEST_F(Bitmap, CountSpansEveryChunk) {
    B_BITMAP bm = make(100);
    uint64_t expected = 0;
    for (uint64_t bit = 0; bit < 100; bit += 3, ++expected) (void)b_bmSetBit(bm, bit); // old value not needed
    EXPECT_EQ(expected, b_bmCount(bm));
    for (uint64_t bit = 0; bit < 100; ++bit) (void)b_bmSetBit(bm, bit);
    EXPECT_EQ(100u, b_bmCount(bm));
    EXPECT_EQ(0xFu, bm->data[3]);
}

TEST(BitmapFaults, CreateLeavesNothingBehind) {
    kivtest::FaultCase c;
    c.name = "BitmapCreate";
    c.make = [](PSP_UNWIND_TARGET *) {
        struct Fixture {
            kivtest::Tag tag;
            B_BITMAP bm = nullptr;
            ~Fixture() { b_bmDestroy(bm); }
        };
        auto f = std::make_shared<Fixture>();
        return kivtest::FaultSubject{
            [f] { return b_bmCreate(1000, f->tag, &f->bm); },
            [f] { return f->bm == nullptr ? std::string("none") : std::to_string(f->bm->size); },
            {f->tag.get()},
            f};
    };
    kivtest::runFaultLoop(c);
}

} // namespace
