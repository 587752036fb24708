// item_zero_test.cpp - stored forms of a drawer's header and of R-tree
// nodes: the exact bytes of a fresh header, growing and keeping the AVL root
// array, coordinate conversion to the key column's element type (truncation,
// the upper half of unsigned 64-bit, saturation), round trips and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "base/stored/item_zero.h"
#include "kivtest.h"
#include "schema_fixture.h"
#include "psp/psp.h"
#include "base/schema/schema.h"

namespace {

using kivtest::Bytes;
using kivtest::hex;

// Fixture for the header and R-tree tests. The enc, dec, buf and tag they use come from the base
// fixture: a pack call fills buf through enc, an unpack call reads the same bytes through dec, and
// b_buffReset empties buf before the next form is tried. load() supplies hand-written input where
// a test needs bytes that no pack call made.
class ItemZero : public kivtest::SchemaCodecTest {
  protected:
    // A table with one array column of 2 x dim elements and an R-tree key on it.
    SCH_KEY_INFO rtreeKey(KIV_TYPE type, uint16_t dim) {
        // The column holds 2 * dim elements because a box needs two boundaries per dimension, so
        // dim 2 gives an array of 4.
        SCH_TBL_INFO t = table("t", {{"box", type, true, 0, static_cast<uint16_t>(2 * dim)}});
        SCH_KEY_INFO k = key(t, {0}, KIV_KEY_METHOD_RTREE, KIV_KEY_TYPE_NONUNIQUE);
        // EXPECT is used because gtest's ASSERT macros return without a value, which a function
        // returning a key cannot do.
        EXPECT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
        return k;
    }

    KIV_RTREE_NODE makeNode(SCH_KEY_INFO_C k, uint16_t dim, uint16_t used) {
        KIV_RTREE_NODE n{};
        n.used = used;
        n.dim = dim;
        n.tag = tag;
        n.ki = k;
        // Room for 32 slots is reserved whatever used says, each with 2 * dim boundaries, so a
        // test can fill a node up to its capacity without reallocating. The block is zeroed, which
        // makes whole-block memcmp checks meaningful. The caller releases it with rtree_free.
        n.slotData = static_cast<KIV_RTREE_SLOT_DATA *>(PSP_GET_MEM(
            sizeof(KIV_RTREE_SLOT_DATA) + 32 * 2 * dim * sizeof(KIV_RTREE_BOUNDARY), tag, PSP_MEM_ZERO, nullptr));
        return n;
    }
};

// ---- item zero ---------------------------------------------------------------

TEST_F(ItemZero, FreshHeaderBytesInBothForms) {
    KIV_ITEM_ZERO iz;
    iz_init(&iz, tag);
    ASSERT_EQ(sOKAY, iz_pack_compact(&iz, enc));
    // Three one-byte values (the third is the encryption type), then two 16-byte keys, which
    // brings the length to 35, then a root count of 0 as byte 36.
    Bytes expect = {1, 0, 0};
    expect.resize(35, 0);
    expect.push_back(0);
    EXPECT_EQ(hex(expect), hex(written()));
    EXPECT_EQ(36u, buf.len);
    b_buffReset(&buf);
    ASSERT_EQ(sOKAY, iz_pack_expanded(&iz, enc));
    // The expanded form has fixed widths: two 8-byte numbers, a 4-byte encryption type, 32 key
    // bytes and a 2-byte root count, 54 in total.
    EXPECT_EQ(8u + 8 + 4 + 32 + 2, buf.len);
    EXPECT_EQ(1, buf.data.u8[0]);
}

TEST_F(ItemZero, RootArrayGrowsAndIsKept) {
    KIV_ITEM_ZERO src;
    iz_init(&src, tag);
    // Values too large for one or two bytes, so a field read with the wrong width would show up in
    // the comparisons below.
    src.next = 1u << 30;
    src.total = 12345;
    src.encType = KIV_ENC_AES256;
    for (int i = 0; i < 16; ++i) {
        src.dbKey[i] = static_cast<uint8_t>(i + 1);
        src.drawerKey[i] = static_cast<uint8_t>(0xF0 + i);
    }
    // The zero in the middle checks that an absent root keeps its position between two present
    // ones.
    KIV_SLOT roots3[3] = {70000, 0, 1u << 20};
    KIV_SLOT roots1[1] = {9};

    for (bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compact" : "expanded");
        // src only borrows the stack arrays passed in as roots, so it must not go to iz_free. A
        // failed ASSERT here leaves just the lambda; the checks after each call still run.
        auto roundTrip = [&](KIV_ITEM_ZERO &dst, KIV_SLOT *roots, KIV_KEY_INDEX n) {
            src.avlRoots = roots;
            src.numAvls = n;
            b_buffReset(&buf);
            ASSERT_EQ(sOKAY, compact ? iz_pack_compact(&src, enc) : iz_pack_expanded(&src, enc));
            ASSERT_EQ(sOKAY, compact ? iz_unpack_compact(&dst, dec, tag) : iz_unpack_expanded(&dst, dec, tag));
        };
        KIV_ITEM_ZERO dst;
        iz_init(&dst, tag);
        roundTrip(dst, roots1, 1);
        ASSERT_EQ(1u, dst.numAvls);
        EXPECT_EQ(9u, dst.avlRoots[0]);
        roundTrip(dst, roots3, 3); // grows from 1 to 3
        ASSERT_EQ(3u, dst.numAvls);
        EXPECT_EQ(0, memcmp(roots3, dst.avlRoots, sizeof roots3));
        EXPECT_EQ(src.next, dst.next);
        EXPECT_EQ(src.total, dst.total);
        EXPECT_EQ(KIV_ENC_AES256, dst.encType);
        EXPECT_EQ(0, memcmp(src.dbKey, dst.dbKey, 16));
        EXPECT_EQ(0, memcmp(src.drawerKey, dst.drawerKey, 16));
        // dst is reused across the three reads. The last one needs a single root while room for
        // three exists, so the pointer must stay the same and only numAvls drops to 1.
        const KIV_SLOT *kept = dst.avlRoots;
        roundTrip(dst, roots1, 1); // keeps the larger array
        EXPECT_EQ(1u, dst.numAvls);
        EXPECT_EQ(kept, dst.avlRoots);
        EXPECT_EQ(9u, dst.avlRoots[0]);
        iz_free(&dst);
        EXPECT_EQ(nullptr, dst.avlRoots);
    }
}

TEST_F(ItemZero, HostileHeadersAreRefused) {
    Bytes badEnc = {1, 0, 6};
    badEnc.resize(36, 0);
    // In the compact form 0x80 0x00 is the two-byte number 128, so the header announces 128 roots
    // and the input ends right there.
    Bytes manyRoots = {1, 0, 0};
    manyRoots.resize(35, 0);
    manyRoots.push_back(0x80); // 128 roots, none present
    manyRoots.push_back(0);
    // 52 bytes of fixed fields, then a count of 2. Two roots need 16 bytes but only 8 follow.
    Bytes expandedRoots(8 + 8 + 4 + 32, 0);
    expandedRoots.push_back(2); // two roots, one present
    expandedRoots.push_back(0);
    expandedRoots.resize(expandedRoots.size() + 8, 0);
    struct Case {
        const char *what;
        bool compact;
        Bytes bytes;
    };
    const Case cases[] = {
        {"encryption type beyond the known ones", true, badEnc},
        {"more roots than the input holds", true, manyRoots},
        {"expanded roots cut short", false, expandedRoots},
        {"keys cut short", true, Bytes{1, 0, 0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(c.bytes);
        KIV_ITEM_ZERO iz;
        iz_init(&iz, tag);
        EXPECT_EQ(eDBCORRUPTED, c.compact ? iz_unpack_compact(&iz, dec, tag) : iz_unpack_expanded(&iz, dec, tag));
        iz_free(&iz);
    }
}

// ---- R-tree nodes ------------------------------------------------------------------

TEST_F(ItemZero, RtreeInt32TruncatesTowardZero) {
    SCH_KEY_INFO k = rtreeKey(KIV_INT32, 2);
    KIV_RTREE_NODE n = makeNode(k, 2, 1);
    n.slotData->ids[0] = 17;
    // Boundaries are held as doubles in memory whatever the column type. Packing converts them:
    // 1.9 becomes 1 (zigzag 02), -1.9 becomes -1 (01), 3 gives 06 and 4 gives 08.
    const double box[4] = {1.9, -1.9, 3.0, 4.0};
    memcpy(n.slotData->boundary, box, sizeof box);
    ASSERT_EQ(sOKAY, rtree_pack_compact(&n, enc));
    // used, level, id, then the column's array: one group {4, 0}, zigzag values.
    EXPECT_EQ("01 00 11 01 04 00 02 01 06 08", hex(written()));
    KIV_RTREE_NODE back{};
    ASSERT_EQ(sOKAY, rtree_unpack_compact(&back, k, dec, tag));
    // The dimension is not among the stored bytes; the reader takes it from the key, whose column
    // has 4 elements, so 2.
    EXPECT_EQ(2u, back.dim);
    EXPECT_EQ(17u, back.slotData->ids[0]);
    const double expect[4] = {1, -1, 3, 4};
    EXPECT_EQ(0, memcmp(expect, back.slotData->boundary, sizeof expect));
    rtree_free(&back);
    rtree_free(&n);
}

TEST_F(ItemZero, RtreeEmptyNodeSizes) {
    SCH_KEY_INFO k = rtreeKey(KIV_DOUBLE, 4);
    KIV_RTREE_NODE n = makeNode(k, 4, 0);
    n.level = 3;
    ASSERT_EQ(sOKAY, rtree_pack_compact(&n, enc));
    EXPECT_EQ("00 03", hex(written()));
    b_buffReset(&buf);
    ASSERT_EQ(sOKAY, rtree_pack_expanded(&n, enc));
    // Count and level are 16-bit little-endian numbers here, against one byte each in the compact
    // form. With no slots in use, nothing follows them.
    EXPECT_EQ("00 00 03 00", hex(written()));
    KIV_RTREE_NODE back{};
    ASSERT_EQ(sOKAY, rtree_unpack_expanded(&back, k, dec, tag));
    EXPECT_EQ(3u, back.level);
    EXPECT_EQ(0u, back.used);
    rtree_free(&back);
    rtree_free(&n);
}

// Coordinates per element type, through the compact form: what comes back is
// the coordinate converted to the type (out-of-range values saturate).
TEST_F(ItemZero, RtreeCoordinatesPerElementType) {
    // 2^63, the first value that no longer fits a signed 64-bit integer; a double holds it
    // exactly.
    const double two63 = 9223372036854775808.0;
    struct Case {
        KIV_TYPE type;
        double in[2];
        double out[2];
    };
    // Inputs sit on and beyond the limits of each type: 300 saturates to 127 for INT8, -5 to 0 for
    // UINT8. Doubles between 2^63 and 2^64 are 2048 apart, so two63 + 4096 is exact and must come
    // back unchanged. The UINT64 maximum written as a double rounds to 2^64, which is what a
    // saturated 1e30 reads back as.
    const Case cases[] = {
        {KIV_INT8, {-128.7, 300}, {-128, 127}},
        {KIV_UINT8, {-5, 255.9}, {0, 255}},
        {KIV_INT16, {-32768, 1e9}, {-32768, 32767}},
        {KIV_UINT32, {4294967295.0, 2.5}, {4294967295.0, 2}},
        {KIV_INT64, {-1e30, 12.99}, {-two63, 12}},
        {KIV_UINT64, {two63, 1.8e19}, {two63, 1.8e19}},
        {KIV_UINT64, {two63 + 4096, 1e30}, {two63 + 4096, 18446744073709551615.0}},
        {KIV_FLOAT, {0.1, -2.5}, {static_cast<double>(0.1f), -2.5}},
        {KIV_DOUBLE, {0.1, -1e300}, {0.1, -1e300}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        SCH_KEY_INFO k = rtreeKey(c.type, 1);
        KIV_RTREE_NODE n = makeNode(k, 1, 1);
        memcpy(n.slotData->boundary, c.in, sizeof c.in);
        b_buffReset(&buf);
        ASSERT_EQ(sOKAY, rtree_pack_compact(&n, enc));
        KIV_RTREE_NODE back{};
        ASSERT_EQ(sOKAY, rtree_unpack_compact(&back, k, dec, tag));
        // Exact comparison is intended: FLOAT must return 0.1 rounded to float and widened again,
        // not 0.1 itself.
        EXPECT_EQ(c.out[0], back.slotData->boundary[0]);
        EXPECT_EQ(c.out[1], back.slotData->boundary[1]);
        rtree_free(&back);
        rtree_free(&n);
    }
}

TEST_F(ItemZero, RtreeFullNodeRoundTripsInBothForms) {
    SCH_KEY_INFO k = rtreeKey(KIV_DOUBLE, 4);
    KIV_RTREE_NODE n = makeNode(k, 4, 32);
    n.level = 1;
    for (uint32_t i = 0; i < 32; ++i) {
        n.slotData->ids[i] = 1000 + i;
        // Each slot owns 8 consecutive boundaries (2 * 4 dimensions). Multiples of 0.25 of this
        // size are exact in binary, so the bytes can be compared with memcmp.
        for (uint32_t j = 0; j < 8; ++j) n.slotData->boundary[i * 8 + j] = i * 1.5 - j * 0.25;
    }
    const size_t size = sizeof(KIV_RTREE_SLOT_DATA) + 32 * 8 * sizeof(double);
    for (bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compact" : "expanded");
        b_buffReset(&buf);
        ASSERT_EQ(sOKAY, compact ? rtree_pack_compact(&n, enc) : rtree_pack_expanded(&n, enc));
        if (!compact) {
            // 4 bytes of count and level, 32 ids of 8 bytes and 32 slots of 8 doubles: 4 + 256 +
            // 2048 = 2308.
            EXPECT_EQ(4u + 32 * 8 + 32 * 64, buf.len);
        }
        KIV_RTREE_NODE back{};
        ASSERT_EQ(sOKAY,
                  compact ? rtree_unpack_compact(&back, k, dec, tag) : rtree_unpack_expanded(&back, k, dec, tag));
        EXPECT_EQ(1u, back.level);
        EXPECT_EQ(0, memcmp(n.slotData, back.slotData, size));
        rtree_free(&back);
    }
    rtree_free(&n);
}

TEST_F(ItemZero, HostileRtreeNodesAreRefused) {
    SCH_KEY_INFO k = rtreeKey(KIV_INT32, 2);
    // The input is long enough for 33 slots of four 8-byte boundaries, so it is the count that
    // gets it refused and not a lack of bytes.
    Bytes expanded33 = {33, 0, 0, 0};
    expanded33.resize(4 + 33 * 8 + 33 * 32, 0);
    struct Case {
        const char *what;
        bool compact;
        Bytes bytes;
    };
    // The last case is one slot with id 5 whose array group claims 5 elements, while the column of
    // a 2-dimensional key holds 4.
    const Case cases[] = {
        {"compact count above 32", true, {33, 0}},
        {"expanded count above 32", false, expanded33},
        {"expanded boundaries cut short", false, Bytes{1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}},
        {"compact array longer than the column", true, {1, 0, 5, 1, 5, 0, 1, 2, 3, 4, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(c.bytes);
        KIV_RTREE_NODE back{};
        EXPECT_EQ(eDBCORRUPTED,
                  c.compact ? rtree_unpack_compact(&back, k, dec, tag) : rtree_unpack_expanded(&back, k, dec, tag));
        // A refused read leaves no block behind, which is why these loops do not call rtree_free.
        EXPECT_EQ(nullptr, back.slotData);
    }
    // Every cut of a valid compact node fails.
    const Bytes good = {1, 0, 0x11, 1, 4, 0, 2, 1, 6, 8};
    for (size_t cut = 0; cut < good.size(); ++cut) {
        load(Bytes(good.begin(), good.begin() + static_cast<long>(cut)));
        KIV_RTREE_NODE back{};
        EXPECT_NE(sOKAY, rtree_unpack_compact(&back, k, dec, tag)) << cut;
        EXPECT_EQ(nullptr, back.slotData);
    }
}

} // namespace
