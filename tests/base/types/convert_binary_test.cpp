// convert_binary_test.cpp - the binary and UUID converters of the conversion
// matrix: binary data into numbers (through a value's own storage, where the
// room is given as 0, and into callers' buffers), into booleans and into
// UUIDs read piecewise; UUIDs into binary data through the value interface;
// and the row-id rules, whose converters are shared with the numeric and
// text families.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/types/convert.h"
#include "kivtest.h"
#include "base/types/value.h"

namespace {
namespace convert_binary_test {

using kivtest::Bytes;
using kivtest::hex;

class ConvertBinaryTest : public kivtest::TagTest {};

KIV_RETCODE toValue(const KIV_VALUE *src, KIV_VALUE *dst, KIV_TYPE type, size_t maxLen) {
    return b_convertKivValue(src, dst, type, maxLen, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, nullptr);
}

KIV_RETCODE toBuffer(const KIV_VALUE *src, KIV_TYPE type, void *buf, size_t bytesIn, size_t *out) {
    return b_convertKivValueToBuffer(src, type, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, buf, bytesIn, nullptr, out);
}

KIV_RETCODE convert(KIV_VALUE *dst, const KIV_VALUE *src, KIV_TYPE type, size_t maxLen, PSP_MEMTAG tag) {
    return kiv_valueConvert(dst, src, type, maxLen, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, tag);
}

// Binary data copied into tag, so that the value outlives the bytes given.
KIV_VALUE binary(const Bytes &bytes, PSP_MEMTAG tag) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    v.tag = tag;
    EXPECT_EQ(sOKAY, kiv_valueSetBinary(&v, bytes.data(), bytes.size()));
    return v;
}

// A value whose payload union is all 0xAA, to show which bytes are written.
KIV_VALUE stained() {
    KIV_VALUE v;
    kiv_valueInit(&v);
    memset(&v.vt, 0xAA, sizeof v.vt);
    return v;
}

CNVCB context(const void *src, size_t srcLen, void *dst, size_t dstLen) {
    CNVCB cb;
    memset(&cb, 0, sizeof cb);
    cb.pvSrc = src;
    cb.tSrcLen = srcLen;
    cb.pvDst = dst;
    cb.tDstLen = dstLen;
    return cb;
}

// The slots of this family hold its converters; the row-id pairs use the
// uint64 same-type copy.
TEST_F(ConvertBinaryTest, SlotsHoldTheirConverters) {
    const struct {
        KIV_TYPE src, dst;
        CNV_FCN fcn;
    } cases[] = {
        {KIV_BINARY, KIV_INT8, cnv_memcpy},
        {KIV_BINARY, KIV_UINT64, cnv_memcpy},
        {KIV_BINARY, KIV_FLOAT, cnv_memcpy},
        {KIV_BINARY, KIV_DOUBLE, cnv_memcpy},
        {KIV_VARBINARY, KIV_INT32, cnv_memcpy},
        {KIV_BINARY, KIV_BOOL, cnv_binaryToBoolean},
        {KIV_BLOB, KIV_UUID, cnv_binaryToUuid},
        {KIV_UUID, KIV_VARBINARY, cnv_uuidToBinary},
        {KIV_UUID, KIV_UUID, cnv_uuidToUuidTrunc},
        {KIV_BINARY, KIV_BINARY, cnv_memcpyTrunc},
        {KIV_ROWID, KIV_ROWID, cnv_uint64ToUInt64Trunc},
        {KIV_ROWID, KIV_UINT64, cnv_uint64ToUInt64Trunc},
    };
    for (const auto &c : cases) {
        CNVCODE code = 0;
        ASSERT_EQ(sOKAY, b_convertVerify(c.src, c.dst, &code));
        EXPECT_EQ(c.fcn, cnvFcns[code]) << static_cast<int>(c.src) << " -> " << static_cast<int>(c.dst);
    }
    // Binary data has no decimal, date or row-id reading.
    for (KIV_TYPE t : {KIV_BCD, KIV_DATE, KIV_TIMESTAMPTZ, KIV_ROWID})
        EXPECT_EQ(eINVCONVERT, b_convertVerify(KIV_BINARY, t, nullptr)) << static_cast<int>(t);
}

// ---- binary data into numbers ------------------------------------------------

// Through b_convertKivValue with no room given: the value's own storage holds
// one number of the destination type, and nothing past its width is touched.
TEST_F(ConvertBinaryTest, BinaryToNumberInAValuesOwnStorage) {
    const struct {
        Bytes bytes;
        KIV_TYPE type;
        KIV_RETCODE rc;
        Bytes payload; // the union afterwards
    } cases[] = {
        {{0x01, 0x00, 0x00, 0x00}, KIV_INT32, sOKAY, {0x01, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA}},
        // Upper bytes the source does not reach are cleared, up to the width.
        {{0x01, 0x02}, KIV_INT32, sOKAY, {0x01, 0x02, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA}},
        {{0x01, 0x02, 0x03, 0x04, 0x05}, KIV_INT32, eDATALOST, Bytes(8, 0xAA)},
        {{0x7F}, KIV_INT8, sOKAY, {0x7F, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {{0x01, 0x02}, KIV_UINT8, eDATALOST, Bytes(8, 0xAA)},
        {{0xFF}, KIV_UINT16, sOKAY, {0xFF, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {{1, 2, 3, 4, 5, 6, 7, 8}, KIV_UINT64, sOKAY, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{1, 2, 3}, KIV_INT64, sOKAY, {1, 2, 3, 0, 0, 0, 0, 0}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, KIV_DOUBLE, eDATALOST, Bytes(8, 0xAA)},
        // An empty source writes nothing.
        {{}, KIV_INT32, sOKAY, Bytes(8, 0xAA)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(hex(c.bytes) + " -> " + std::to_string(static_cast<int>(c.type)));
        const KIV_VALUE src = binary(c.bytes, tag_);
        KIV_VALUE dst = stained();
        ASSERT_EQ(c.rc, toValue(&src, &dst, c.type, 0));
        EXPECT_EQ(hex(c.payload), hex(&dst.vt, sizeof dst.vt));
        if (c.rc == sOKAY) {
            EXPECT_EQ(c.type, dst.type);
            EXPECT_EQ(c.bytes.size(), dst.len);
        } else {
            EXPECT_EQ(KIV_NOVAL, dst.type);
        }
    }
    // The bytes are read in memory order.
    const KIV_VALUE two = binary({0x01, 0x02}, tag_);
    KIV_VALUE dst = stained();
    ASSERT_EQ(sOKAY, toValue(&two, &dst, KIV_INT32, 0));
    int32_t expect = 0;
    memcpy(&expect, Bytes{0x01, 0x02, 0, 0}.data(), 4);
    EXPECT_EQ(expect, dst.vt.i32v);
    const float f = -1.5f;
    Bytes fb(sizeof f);
    memcpy(fb.data(), &f, sizeof f);
    const KIV_VALUE fbytes = binary(fb, tag_);
    ASSERT_EQ(sOKAY, toValue(&fbytes, &dst, KIV_FLOAT, 0));
    EXPECT_EQ(-1.5f, dst.vt.fv);
}

// A room larger than the value's own storage cannot make it hold more.
TEST_F(ConvertBinaryTest, BinaryToNumberKeepsToTheValuesWidth) {
    const KIV_VALUE src = binary({1, 2, 3, 4, 5, 6, 7, 8}, tag_);
    struct {
        KIV_VALUE value;
        uint8_t after[16];
    } guarded;
    memset(guarded.after, 0x5C, sizeof guarded.after);
    EXPECT_EQ(eDATALOST, convert(&guarded.value, &src, KIV_INT32, 64, tag_));
    EXPECT_EQ(eDATALOST, convert(&guarded.value, &src, KIV_INT16, 0, tag_));
    EXPECT_EQ(hex(Bytes(16, 0x5C)), hex(guarded.after, sizeof guarded.after));

    ASSERT_EQ(sOKAY, convert(&guarded.value, &src, KIV_UINT64, 64, tag_));
    EXPECT_EQ(KIV_UINT64, guarded.value.type);
    EXPECT_EQ(vsOKAY, guarded.value.status);
    uint64_t expect = 0;
    memcpy(&expect, Bytes{1, 2, 3, 4, 5, 6, 7, 8}.data(), 8);
    EXPECT_EQ(expect, guarded.value.vt.u64v);

    const KIV_VALUE two = binary({0x34, 0x12}, tag_);
    ASSERT_EQ(sOKAY, convert(&guarded.value, &two, KIV_UINT16, 0, tag_));
    uint16_t u16 = 0;
    memcpy(&u16, Bytes{0x34, 0x12}.data(), 2);
    EXPECT_EQ(u16, guarded.value.vt.u16v);
}

// Into a caller's buffer: a buffer of 0 bytes takes nothing; a larger
// buffer is cleared and takes the bytes at its start.
TEST_F(ConvertBinaryTest, BinaryToNumberInACallersBuffer) {
    const KIV_VALUE three = binary({1, 2, 3}, tag_);
    size_t n = 0;
    ASSERT_EQ(sOKAY, toBuffer(&three, KIV_INT32, nullptr, 0, &n));
    EXPECT_EQ(3u, n);
    uint8_t buf[12];
    memset(buf, 0xAA, sizeof buf);
    n = 99;
    EXPECT_EQ(eDATALOST, toBuffer(&three, KIV_INT32, buf, 0, &n));
    EXPECT_EQ(99u, n);
    EXPECT_EQ(hex(Bytes(12, 0xAA)), hex(buf, sizeof buf));
    ASSERT_EQ(sOKAY, toBuffer(&three, KIV_INT32, buf, 4, &n));
    EXPECT_EQ(3u, n);
    EXPECT_EQ("01 02 03 00 AA AA AA AA AA AA AA AA", hex(buf, sizeof buf));

    memset(buf, 0xAA, sizeof buf);
    const KIV_VALUE six = binary({1, 2, 3, 4, 5, 6}, tag_);
    ASSERT_EQ(sOKAY, toBuffer(&six, KIV_INT32, buf, 8, &n));
    EXPECT_EQ(6u, n);
    EXPECT_EQ("01 02 03 04 05 06 00 00 AA AA AA AA", hex(buf, sizeof buf));

    // Too long for the room, and too long for one number when none is given.
    n = 99;
    memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(eDATALOST, toBuffer(&six, KIV_INT32, buf, 4, &n));
    EXPECT_EQ(eDATALOST, toBuffer(&six, KIV_INT32, nullptr, 0, &n));
    EXPECT_EQ(99u, n);
    EXPECT_EQ(hex(Bytes(12, 0xAA)), hex(buf, sizeof buf));
}

// Called directly, the converter knows no width but the room it is given.
TEST_F(ConvertBinaryTest, BinaryToNumberConverterOnItsOwn) {
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    uint8_t out[8];
    const struct {
        size_t srcLen, dstLen;
        bool withDst;
        KIV_RETCODE rc;
        size_t size;
        const char *out;
    } cases[] = {
        {4, 4, true, sOKAY, 4, "01 02 03 04 AA AA AA AA"},
        {2, 4, true, sOKAY, 2, "01 02 00 00 AA AA AA AA"},
        {5, 4, true, eDATALOST, 5, "AA AA AA AA AA AA AA AA"},
        // No room given: it cannot tell how much a value may take.
        {1, 0, true, eDATALOST, 1, "AA AA AA AA AA AA AA AA"},
        {0, 0, true, sOKAY, 0, "AA AA AA AA AA AA AA AA"},
        {3, 4, false, sOKAY, 3, "AA AA AA AA AA AA AA AA"},
        {5, 4, false, eDATALOST, 5, "AA AA AA AA AA AA AA AA"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.srcLen) + " into " + std::to_string(c.dstLen));
        memset(out, 0xAA, sizeof out);
        CNVCB cb = context(bytes, c.srcLen, c.withDst ? out : nullptr, c.dstLen);
        cb.tSize = 77;
        EXPECT_EQ(c.rc, cnv_memcpy(&cb));
        EXPECT_EQ(c.size, cb.tSize);
        EXPECT_EQ(c.out, hex(out, sizeof out));
    }
}

// ---- binary data into booleans -------------------------------------------------

TEST_F(ConvertBinaryTest, BinaryToBooleanTakesOneByte) {
    const struct {
        Bytes bytes;
        KIV_RETCODE rc;
        int value;
    } cases[] = {
        {{0x00}, sOKAY, 0}, {{0x01}, sOKAY, 1}, {{0x80}, sOKAY, 1}, {{}, eDATALOST, -1}, {{0x01, 0x00}, eDATALOST, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(hex(c.bytes));
        const KIV_VALUE src = binary(c.bytes, tag_);
        KIV_VALUE dst;
        kiv_valueInit(&dst);
        dst.vt.u8v = 0x55;
        ASSERT_EQ(c.rc, toValue(&src, &dst, KIV_BOOL, 0));
        if (c.rc != sOKAY) {
            EXPECT_EQ(0x55, dst.vt.u8v);
            continue;
        }
        EXPECT_EQ(KIV_BOOL, dst.type);
        EXPECT_EQ(c.value, dst.vt.u8v);
        EXPECT_EQ(1u, dst.len);
    }
    size_t n = 0;
    const KIV_VALUE one = binary({9}, tag_);
    ASSERT_EQ(sOKAY, toBuffer(&one, KIV_BOOL, nullptr, 0, &n));
    EXPECT_EQ(1u, n);
}

// ---- binary data into UUIDs, piecewise ----------------------------------------

TEST_F(ConvertBinaryTest, BinaryToUuidReadsSixteenBytesAtATime) {
    uint8_t data[40];
    for (int i = 0; i < 40; i++) data[i] = static_cast<uint8_t>(i + 1);
    const struct {
        size_t srcLen;
        std::vector<KIV_RETCODE> steps; // one call each; every success takes 16 bytes
    } cases[] = {
        {16, {sOKAY, sNODATA}},
        {32, {sTRUNCATE, sOKAY, sNODATA}},
        {40, {sTRUNCATE, sTRUNCATE, eRANGE}}, // a remainder shorter than a UUID
        {10, {eRANGE}},
        {0, {eRANGE}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.srcLen);
        uint8_t out[16];
        CNVCB cb = context(data, c.srcLen, out, sizeof out);
        size_t at = 0;
        for (KIV_RETCODE rc : c.steps) {
            memset(out, 0, sizeof out);
            ASSERT_EQ(rc, cnv_binaryToUuid(&cb)) << "at " << at;
            if (rc < 0 || rc == sNODATA) {
                EXPECT_EQ(at, cb.offset);
                EXPECT_EQ(hex(Bytes(16, 0)), hex(out, 16));
                continue;
            }
            EXPECT_EQ(16u, cb.tSize);
            EXPECT_EQ(hex(data + at, 16), hex(out, 16));
            at += 16;
            EXPECT_EQ(at, cb.offset);
        }
    }
}

TEST_F(ConvertBinaryTest, BinaryToUuidSizeQueryAndShortRoom) {
    uint8_t data[32] = {7};
    // Without a destination: the size and the status, nothing consumed.
    CNVCB cb = context(data, sizeof data, nullptr, 0);
    EXPECT_EQ(sTRUNCATE, cnv_binaryToUuid(&cb));
    EXPECT_EQ(16u, cb.tSize);
    EXPECT_EQ(0u, cb.offset);
    // A room that says it is smaller than a UUID is not written.
    uint8_t out[16];
    memset(out, 0xAA, sizeof out);
    cb = context(data, sizeof data, out, 8);
    EXPECT_EQ(eDATALOST, cnv_binaryToUuid(&cb));
    EXPECT_EQ(0u, cb.offset);
    EXPECT_EQ(hex(Bytes(16, 0xAA)), hex(out, sizeof out));
    // No room given is a value's own UUID.
    cb = context(data, 16, out, 0);
    EXPECT_EQ(sOKAY, cnv_binaryToUuid(&cb));
    EXPECT_EQ(7, out[0]);
}

TEST_F(ConvertBinaryTest, BinaryToUuidValue) {
    Bytes bytes(32);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(0xF0 - i);
    KIV_VALUE src = binary(bytes, tag_);
    src.type = KIV_VARBINARY;
    KIV_VALUE dst;
    // A longer source gives its first UUID.
    ASSERT_EQ(sTRUNCATE, convert(&dst, &src, KIV_UUID, 0, tag_));
    EXPECT_EQ(KIV_UUID, dst.type);
    EXPECT_EQ(16u, dst.len);
    EXPECT_EQ(hex(bytes.data(), 16), hex(dst.vt.pv, 16));
    const KIV_VALUE shortSrc = binary(Bytes(10, 1), tag_);
    EXPECT_EQ(eRANGE, convert(&dst, &shortSrc, KIV_UUID, 0, tag_));
}

// ---- UUIDs into binary data ----------------------------------------------------

TEST_F(ConvertBinaryTest, UuidToBinaryNeedsSixteenBytes) {
    KIV_UUID_T uuid;
    for (int i = 0; i < 16; i++) reinterpret_cast<uint8_t *>(&uuid)[i] = static_cast<uint8_t>(0x10 + i);
    const struct {
        size_t room;
        KIV_RETCODE rc;
    } cases[] = {{17, sOKAY}, {16, sOKAY}, {15, eDATALOST}, {0, eDATALOST}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.room);
        uint8_t out[20];
        memset(out, 0xAA, sizeof out);
        CNVCB cb = context(&uuid, 0, out, c.room);
        ASSERT_EQ(c.rc, cnv_uuidToBinary(&cb));
        if (c.rc == sOKAY) {
            EXPECT_EQ(16u, cb.tSize);
            EXPECT_EQ(hex(&uuid, 16), hex(out, 16));
        } else {
            EXPECT_EQ(hex(Bytes(16, 0xAA)), hex(out, 16));
        }
        EXPECT_EQ("AA AA AA AA", hex(out + 16, 4));
    }
    CNVCB cb = context(&uuid, 0, nullptr, 0);
    ASSERT_EQ(sOKAY, cnv_uuidToBinary(&cb));
    EXPECT_EQ(16u, cb.tSize);
}

// The value interface gives the binary result exactly 16 bytes, whatever
// the binary kind; the UUID comes back unchanged from the round trip.
TEST_F(ConvertBinaryTest, UuidToBinaryThroughTheValueInterface) {
    KIV_UUID_T uuid;
    for (int i = 0; i < 16; i++) reinterpret_cast<uint8_t *>(&uuid)[i] = static_cast<uint8_t>(0xA0 ^ i);
    KIV_VALUE src;
    kiv_valueInit(&src);
    ASSERT_EQ(sOKAY, kiv_valueSetUuid(&src, &uuid));
    for (KIV_TYPE t : {KIV_BINARY, KIV_VARBINARY, KIV_BLOB}) {
        SCOPED_TRACE(static_cast<int>(t));
        KIV_VALUE bin;
        ASSERT_EQ(sOKAY, convert(&bin, &src, t, 0, tag_));
        EXPECT_EQ(t, bin.type);
        EXPECT_EQ(vsOKAY, bin.status);
        EXPECT_EQ(16u, bin.len);
        EXPECT_EQ(hex(&uuid, 16), hex(bin.vt.pv, 16));

        KIV_VALUE back;
        ASSERT_EQ(sOKAY, convert(&back, &bin, KIV_UUID, 0, tag_));
        EXPECT_EQ(KIV_UUID, back.type);
        EXPECT_EQ(hex(&uuid, 16), hex(back.vt.pv, 16));
    }
    uint8_t buf[16];
    size_t n = 0;
    ASSERT_EQ(sOKAY, toBuffer(&src, KIV_BINARY, buf, sizeof buf, &n));
    EXPECT_EQ(16u, n);
    EXPECT_EQ(hex(&uuid, 16), hex(buf, 16));
}

// ---- row ids -------------------------------------------------------------------

// A row id copies to a row id (and to a uint64) as 8 bytes per element.
TEST_F(ConvertBinaryTest, RowIdCopiesAsEightBytes) {
    KIV_ROWID_T ids[3] = {1, 0xFF00000000000002ull, 3};
    KIV_VALUE src;
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_ROWID);
    src.vt.u64a = ids;
    src.elts = 3;
    KIV_ROWID_T out[3] = {};
    size_t n = 0;
    ASSERT_EQ(sOKAY, toBuffer(&src, KIV_ROWID, out, sizeof out, &n));
    EXPECT_EQ(24u, n);
    EXPECT_EQ(0, memcmp(ids, out, sizeof ids));
    memset(out, 0, sizeof out);
    ASSERT_EQ(sTRUNCATE, toBuffer(&src, KIV_UINT64, out, 16, &n));
    EXPECT_EQ(16u, n);
    EXPECT_EQ(0xFF00000000000002ull, out[1]);
    EXPECT_EQ(0u, out[2]);

    KIV_VALUE one;
    kiv_valueInit(&one);
    kiv_valueSetRowId(&one, 0x0100000000000009ull);
    KIV_VALUE dst = stained();
    ASSERT_EQ(sOKAY, toValue(&one, &dst, KIV_UINT64, 0));
    EXPECT_EQ(0x0100000000000009ull, dst.vt.u64v);
}

// The rules that make up row-id conversion, through the converters of the
// numeric and text families.
TEST_F(ConvertBinaryTest, RowIdRulesThroughSharedConverters) {
    struct Case {
        const char *what;
        KIV_VALUE src;
        KIV_TYPE dst;
        KIV_RETCODE rc;
        uint64_t value; // the integer or row id expected
        const char *text;
    };
    auto rowid = [](KIV_ROWID_T v) {
        KIV_VALUE x;
        kiv_valueInit(&x);
        kiv_valueSetRowId(&x, v);
        return x;
    };
    auto int64 = [](int64_t v) {
        KIV_VALUE x;
        kiv_valueInit(&x);
        kiv_valueSetInt64(&x, v);
        return x;
    };
    auto int8 = [](int8_t v) {
        KIV_VALUE x;
        kiv_valueInit(&x);
        kiv_valueSetInt8(&x, v);
        return x;
    };
    auto uint64 = [](uint64_t v) {
        KIV_VALUE x;
        kiv_valueInit(&x);
        kiv_valueSetUInt64(&x, v);
        return x;
    };
    auto text = [](const char *s) {
        KIV_VALUE x;
        kiv_valueInit(&x);
        EXPECT_EQ(sOKAY, kiv_valueSetString(&x, s));
        return x;
    };
    const Case cases[] = {
        {"row id 0 as text", rowid(0), KIV_CHAR, sOKAY, 0, "0"},
        {"row id as unsigned text", rowid(0xFF00000000000001ull), KIV_CHAR, sOKAY, 0, "18374686479671623681"},
        {"row id to int8", rowid(100), KIV_INT8, sOKAY, 100, nullptr},
        {"row id to int8, too large", rowid(200), KIV_INT8, eRANGE, 0, nullptr},
        {"row id to int64 below 2^63", rowid(0x7FFFFFFFFFFFFFFFull), KIV_INT64, sOKAY, 0x7FFFFFFFFFFFFFFFull, nullptr},
        {"row id to int64 at 2^63", rowid(0x8000000000000000ull), KIV_INT64, eRANGE, 0, nullptr},
        {"int8 1 to row id", int8(1), KIV_ROWID, sOKAY, 1, nullptr},
        {"int8 0 to row id", int8(0), KIV_ROWID, eRANGE, 0, nullptr},
        {"int64 -1 to row id", int64(-1), KIV_ROWID, eRANGE, 0, nullptr},
        {"uint64 max to row id", uint64(UINT64_MAX), KIV_ROWID, sOKAY, UINT64_MAX, nullptr},
        {"text to row id", text("1234"), KIV_ROWID, sOKAY, 1234, nullptr},
        {"text with a fraction to row id", text("12.5"), KIV_ROWID, eTYPEMISMATCH, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CNVCODE code = 0;
        ASSERT_EQ(sOKAY, b_convertVerify(c.src.type, c.dst, &code));
        ASSERT_NE(nullptr, cnvFcns[code]);
        KIV_VALUE dst;
        ASSERT_EQ(c.rc, convert(&dst, &c.src, c.dst, 0, tag_));
        if (c.rc != sOKAY) continue;
        EXPECT_EQ(c.dst, dst.type);
        if (c.text != nullptr) {
            EXPECT_STREQ(c.text, dst.vt.cv);
        } else {
            uint64_t got = 0;
            ASSERT_EQ(sOKAY, kiv_valueGetUInt64(&dst, &got));
            EXPECT_EQ(c.value, got);
        }
    }
}

} // namespace convert_binary_test
} // namespace
