// value_test.cpp - the value interface: record layout, initialisation and
// setters (tagged and untagged payloads), getters with their range rules,
// comparison with constants, shallow and deep copies, equality, sign changes,
// type ranges, export into buffers, and the parts of conversion that need no
// converter (copies, the single-character shortcut, destination sizing and
// allocation, same-type conversion of raw bytes).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/types/datetime.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "base/types/typeinfo.h"
#include "base/types/value.h"

namespace {
namespace value_test {

// The cast widens UINT32_MAX to size_t before the addition. In 32-bit arithmetic the sum would
// wrap to 0, and the allocation tests would ask for an empty block instead of 4294967296 bytes.
constexpr size_t kHuge = size_t{UINT32_MAX} + 1; // no tag can hand out a block this large

// A decimal 0.d1d2... x 10^exp built digit by digit.
KIV_BCD_T makeBcd(int8_t sign, int8_t exp, const char *digits) {
    // Digits go to data[1] onward; data[0] and whatever follows the last digit keep the zeros from
    // this initialisation. For example "125" with exp 2 gives prec 3 and data[1..3] = 1, 2, 5,
    // which stands for 0.125 x 10^2 = 12.5.
    KIV_BCD_T b{};
    // The digits are taken as given, without normalising: "1" and "10" with exp 2 both mean 10 but
    // get prec 1 and 2, which the equality test relies on. An empty string gives prec 0, a zero
    // that still carries the sign passed in.
    b.prec = static_cast<uint8_t>(strlen(digits));
    b.exp = exp;
    b.sign = sign;
    for (size_t i = 0; digits[i] != '\0'; ++i) b.data[i + 1] = static_cast<uint8_t>(digits[i] - '0');
    return b;
}

// A value whose every field holds something, to see what an operation leaves.
KIV_VALUE dirty(PSP_MEMTAG tag) {
    // Each field gets something other than what an initialiser leaves, so a forgotten reset shows
    // up. The union holds a plain bit pattern, not a usable address, so the payload must be
    // overwritten before anything follows it as a pointer, although the type says blob.
    KIV_VALUE v;
    v.status = vsTRUNCATE;
    v.type = KIV_BLOB;
    v.elts = 7;
    v.len = 99;
    v.vt.u64v = 0x0123456789ABCDEFull;
    v.tag = tag;
    return v;
}

// The payload is compared as 64 raw bits, so two pointer values match only when they point to the
// same place; the bytes behind them are not read. Comparing field by field also keeps any padding
// in the record out of the result, which memcmp would include.
bool sameFields(const KIV_VALUE &a, const KIV_VALUE &b) {
    return a.status == b.status && a.type == b.type && a.elts == b.elts && a.len == b.len && a.vt.u64v == b.vt.u64v &&
           a.tag == b.tag;
}

// A local KIV_VALUE starts with indeterminate fields, and the pointer setters look at the tag to
// decide whether to copy. Starting here means no tag, so a pointer stored afterwards is borrowed
// until the test assigns one.
KIV_VALUE fresh() {
    KIV_VALUE v;
    kiv_valueInit(&v);
    return v;
}

// Tests that allocate payloads, or that need a non-null tag to watch, use this fixture for tag_;
// the rest are plain tests without one. The blocks that setters and copies take from tag_ are not
// freed one by one in the tests.
class ValueTest : public kivtest::TagTest {};

// ---- layout ---------------------------------------------------------------

TEST(ValueLayout, FortyBytesInDocumentedOrder) {
    // The total follows from the offsets below: the tag pointer starts at 32 and takes 8 bytes,
    // giving 40. The union before it spans 24 to 31, so a wider payload member would move the tag
    // and fail here. The figures hold for 8-byte pointers.
    EXPECT_EQ(40u, sizeof(KIV_VALUE));
    EXPECT_EQ(8u, sizeof(KIV_COLUMN));
    EXPECT_EQ(0u, offsetof(KIV_VALUE, status));
    EXPECT_EQ(4u, offsetof(KIV_VALUE, type));
    EXPECT_EQ(8u, offsetof(KIV_VALUE, elts));
    EXPECT_EQ(16u, offsetof(KIV_VALUE, len));
    EXPECT_EQ(24u, offsetof(KIV_VALUE, vt));
    EXPECT_EQ(32u, offsetof(KIV_VALUE, tag));
    EXPECT_EQ(0u, offsetof(KIV_COLUMN_VALUE, columnId));
    EXPECT_EQ(8u, offsetof(KIV_COLUMN_VALUE, value));
    EXPECT_EQ(4u, sizeof(VAL_STATUS));
    EXPECT_EQ(4u, sizeof(KIV_TYPE));
    // These numbers are pinned as well as the names, so inserting a status in the middle of the
    // enumeration fails here even though the code would still compile.
    EXPECT_EQ(0, vsNOVAL);
    EXPECT_EQ(2, vsNULL);
    EXPECT_EQ(7, vsDATALOSS);
    EXPECT_EQ(8, vsERROR);
}

// ---- initialisation and scalar setters -----------------------------------

TEST_F(ValueTest, InitialisersClearEverythingButStatusAndType) {
    // The table holds plain function pointers. Initialisers that need more arguments are wrapped
    // in lambdas without captures, which convert to the same pointer type, so one loop can run
    // them all.
    struct Case {
        void (*init)(KIV_VALUE *);
        VAL_STATUS status;
        KIV_TYPE type;
    };
    const Case cases[] = {
        {kiv_valueInit, vsNOVAL, KIV_NOVAL},
        {kiv_valueInitAndSetNull, vsNULL, KIV_NOVAL},
        {[](KIV_VALUE *v) { kiv_valueInitWithType(v, KIV_INT32); }, vsNOVAL, KIV_INT32},
        {[](KIV_VALUE *v) { kiv_valueInitWithStatusAndType(v, vsAUTO, KIV_UUID); }, vsAUTO, KIV_UUID},
    };
    for (const Case &c : cases) {
        // Starting from a filled record makes each zero below something the initialiser wrote.
        // From a zeroed record, the checks on elts, len, payload and tag would pass even if it
        // touched nothing but status and type.
        KIV_VALUE v = dirty(tag_);
        c.init(&v);
        EXPECT_EQ(c.status, v.status);
        EXPECT_EQ(c.type, v.type);
        EXPECT_EQ(0u, v.elts);
        EXPECT_EQ(0u, v.len);
        EXPECT_EQ(0u, v.vt.u64v);
        EXPECT_EQ(nullptr, v.tag);
        c.init(nullptr); // ignored
    }
}

TEST_F(ValueTest, ScalarSettersSetTypeAndPayloadAndKeepTag) {
    // Each row pairs a setter with a check that reads the union member belonging to the type it
    // should set. A value written through the wrong member is therefore caught even when the type
    // tag is right. The limits, such as INT64_MIN and 65535, would expose a narrowing on the way.
    struct Case {
        void (*set)(KIV_VALUE *);
        KIV_TYPE type;
        bool (*check)(const KIV_COLUMN &);
    };
    const Case cases[] = {
        {[](KIV_VALUE *v) { kiv_valueSetBoolean(v, KIV_TRUE); }, KIV_BOOL,
         [](const KIV_COLUMN &c) { return c.bv == KIV_TRUE; }},
        {[](KIV_VALUE *v) { kiv_valueSetInt8(v, -7); }, KIV_INT8, [](const KIV_COLUMN &c) { return c.i8v == -7; }},
        {[](KIV_VALUE *v) { kiv_valueSetUInt8(v, 250); }, KIV_UINT8, [](const KIV_COLUMN &c) { return c.u8v == 250; }},
        {[](KIV_VALUE *v) { kiv_valueSetInt16(v, -300); }, KIV_INT16,
         [](const KIV_COLUMN &c) { return c.i16v == -300; }},
        {[](KIV_VALUE *v) { kiv_valueSetUInt16(v, 60000); }, KIV_UINT16,
         [](const KIV_COLUMN &c) { return c.u16v == 60000; }},
        {[](KIV_VALUE *v) { kiv_valueSetInt32(v, INT32_MIN); }, KIV_INT32,
         [](const KIV_COLUMN &c) { return c.i32v == INT32_MIN; }},
        {[](KIV_VALUE *v) { kiv_valueSetUInt32(v, UINT32_MAX); }, KIV_UINT32,
         [](const KIV_COLUMN &c) { return c.u32v == UINT32_MAX; }},
        {[](KIV_VALUE *v) { kiv_valueSetInt64(v, INT64_MIN); }, KIV_INT64,
         [](const KIV_COLUMN &c) { return c.i64v == INT64_MIN; }},
        {[](KIV_VALUE *v) { kiv_valueSetUInt64(v, UINT64_MAX); }, KIV_UINT64,
         [](const KIV_COLUMN &c) { return c.u64v == UINT64_MAX; }},
        {[](KIV_VALUE *v) { kiv_valueSetFloat(v, 1.5f); }, KIV_FLOAT, [](const KIV_COLUMN &c) { return c.fv == 1.5f; }},
        {[](KIV_VALUE *v) { kiv_valueSetDouble(v, -2.25); }, KIV_DOUBLE,
         [](const KIV_COLUMN &c) { return c.dv == -2.25; }},
        {[](KIV_VALUE *v) { kiv_valueSetDate(v, 738000); }, KIV_DATE,
         [](const KIV_COLUMN &c) { return c.dtv == 738000; }},
        {[](KIV_VALUE *v) { kiv_valueSetTime(v, 12345); }, KIV_TIME,
         [](const KIV_COLUMN &c) { return c.tmv == 12345; }},
        {[](KIV_VALUE *v) {
             kiv_valueSetTimeTZ(v, KIV_PACKED_TIMETZ_T{500, -60});
         },
         KIV_TIMETZ, [](const KIV_COLUMN &c) { return c.tmzv.time == 500 && c.tmzv.tz == -60; }},
        {[](KIV_VALUE *v) {
             kiv_valueSetTimestamp(v, KIV_PACKED_TIMESTAMP_T{3, 4});
         },
         KIV_TIMESTAMP, [](const KIV_COLUMN &c) { return c.tsv.date == 3 && c.tsv.time == 4; }},
        {[](KIV_VALUE *v) { kiv_valueSetRowId(v, 0x0500000000000009ull); }, KIV_ROWID,
         [](const KIV_COLUMN &c) { return c.ridv == 0x0500000000000009ull; }},
        {[](KIV_VALUE *v) { kiv_valueSetParamRef(v, 3); }, KIV_PARAMREF,
         [](const KIV_COLUMN &c) { return c.i16v == 3; }},
        {[](KIV_VALUE *v) { kiv_valueSetColRef(v, 4); }, KIV_COLREF, [](const KIV_COLUMN &c) { return c.i16v == 4; }},
        {[](KIV_VALUE *v) { kiv_valueSetProcVar(v, 5); }, KIV_PROCVAR, [](const KIV_COLUMN &c) { return c.i16v == 5; }},
        {[](KIV_VALUE *v) { kiv_valueSetResultCol(v, 65535); }, KIV_RESULTCOL,
         [](const KIV_COLUMN &c) { return c.u16v == 65535; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(c.type));
        // The old elts of 7 and len of 99 must go, because a nonzero elts would make later calls
        // treat the payload as an array pointer. The tag must survive, because it tells the
        // pointer setters whether to copy what they are given.
        KIV_VALUE v = dirty(tag_);
        c.set(&v);
        EXPECT_EQ(vsOKAY, v.status);
        EXPECT_EQ(c.type, v.type);
        EXPECT_EQ(0u, v.elts);
        EXPECT_EQ(0u, v.len);
        EXPECT_EQ(tag_, v.tag);
        EXPECT_TRUE(c.check(v.vt));
        c.set(nullptr); // ignored
    }
}

TEST_F(ValueTest, ErrorNullAndNoValue) {
    KIV_VALUE v = dirty(tag_);
    // The error code goes into the payload, and the type depends on the code: division by zero
    // gets its own type, KIV_ZERODIV, while the eRANGE call below ends with KIV_NOVAL. That second
    // call starts from KIV_ZERODIV, so it also proves that the old type is replaced.
    kiv_valueSetError(&v, eDIVBY0);
    EXPECT_EQ(vsERROR, v.status);
    EXPECT_EQ(KIV_ZERODIV, v.type);
    EXPECT_EQ(eDIVBY0, v.vt.err);
    EXPECT_EQ(0u, v.len);
    EXPECT_EQ(0u, v.elts);
    kiv_valueSetError(&v, eRANGE);
    EXPECT_EQ(KIV_NOVAL, v.type);
    EXPECT_EQ(eRANGE, v.vt.err);

    kiv_valueSetInt32(&v, 42);
    // Setting NULL changes the status alone: the type stays KIV_INT32 and the 42 stays in the
    // union. A reader must therefore look at the status first, as the payload gives no hint that
    // the value is NULL.
    kiv_valueSetNull(&v);
    EXPECT_EQ(vsNULL, v.status);
    EXPECT_EQ(KIV_INT32, v.type);
    EXPECT_EQ(42, v.vt.i32v);
    // This differs from setting NULL in that the type is reset too. The payload is still left
    // alone, so 42 remains readable in the union although the value counts as absent.
    kiv_valueSetNoVal(&v);
    EXPECT_EQ(vsNOVAL, v.status);
    EXPECT_EQ(KIV_NOVAL, v.type);
    EXPECT_EQ(42, v.vt.i32v);
    kiv_valueSetError(nullptr, eRANGE);
    kiv_valueSetNull(nullptr);
    kiv_valueSetNoVal(nullptr);
}

// ---- pointer setters -------------------------------------------------------

TEST_F(ValueTest, SetStringKeepsPointerWithoutTagAndCopiesWithOne) {
    char text[] = "hello";
    KIV_VALUE v = fresh();
    // Without a tag the setter stores the caller's pointer, so the text must outlive the value.
    // The length counts the terminator: five letters and the zero byte make 6.
    ASSERT_EQ(sOKAY, kiv_valueSetString(&v, text));
    EXPECT_EQ(text, v.vt.cv);
    EXPECT_EQ(KIV_CHAR, v.type);
    EXPECT_EQ(vsOKAY, v.status);
    EXPECT_EQ(6u, v.len);

    KIV_VALUE t = fresh();
    // Assigning the tag after initialisation is what switches the setter from borrowing to
    // copying; initialising again would clear it.
    t.tag = tag_;
    ASSERT_EQ(sOKAY, kiv_valueSetString(&t, text));
    EXPECT_NE(text, t.vt.cv);
    // Changing the caller's buffer after the call proves that the tagged value has its own text.
    // Had only the pointer been stored, the next check would read "jello".
    text[0] = 'j';
    EXPECT_STREQ("hello", t.vt.cv);
    EXPECT_EQ(6u, t.len);
    EXPECT_EQ(tag_, t.tag);

    // An empty string still gets a block of one byte for its terminator, so the pointer is usable
    // as text and the length is 1. An empty binary value, by contrast, ends up with a null pointer
    // and length 0.
    ASSERT_EQ(sOKAY, kiv_valueSetString(&t, ""));
    EXPECT_STREQ("", t.vt.cv);
    EXPECT_EQ(1u, t.len);

    EXPECT_EQ(eINVNULLARG, kiv_valueSetString(nullptr, "x"));
    EXPECT_EQ(eINVNULLARG, kiv_valueSetString(&t, nullptr));
    EXPECT_EQ(KIV_CHAR, t.type);
}

TEST_F(ValueTest, SetBinaryAndUuid) {
    const uint8_t bytes[] = {1, 2, 0, 4};
    KIV_VALUE v = fresh();
    // Binary lengths count the bytes given and add no terminator. The zero in the middle of the
    // array shows that the data is not treated as text, which would end after two bytes.
    ASSERT_EQ(sOKAY, kiv_valueSetBinary(&v, bytes, sizeof bytes));
    EXPECT_EQ(bytes, v.vt.pv);
    EXPECT_EQ(KIV_BINARY, v.type);
    EXPECT_EQ(4u, v.len);

    KIV_VALUE t = fresh();
    t.tag = tag_;
    ASSERT_EQ(sOKAY, kiv_valueSetBinary(&t, bytes, sizeof bytes));
    EXPECT_NE(static_cast<const void *>(bytes), t.vt.pv);
    EXPECT_EQ(0, memcmp(bytes, t.vt.pv, 4));
    // An empty binary value needs no block, and may come without a buffer.
    ASSERT_EQ(sOKAY, kiv_valueSetBinary(&t, bytes, 0));
    EXPECT_EQ(nullptr, t.vt.pv);
    EXPECT_EQ(0u, t.len);
    EXPECT_EQ(sOKAY, kiv_valueSetBinary(&v, nullptr, 0));
    // A null buffer is refused only when the length says there is something to read; with length
    // 0, as in the line above, it is accepted.
    EXPECT_EQ(eINVNULLARG, kiv_valueSetBinary(&v, nullptr, 3));

    const KIV_UUID_T uuid = {0x01020304, 0x0506, 0x0708, 0x09, 0x0A, {0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
    // The len field stays 0 for a UUID because its size follows from the type. Code that needs the
    // size must ask kiv_valueLength, which returns 16 here, and not read the field.
    ASSERT_EQ(sOKAY, kiv_valueSetUuid(&t, &uuid));
    EXPECT_EQ(KIV_UUID, t.type);
    EXPECT_EQ(0u, t.len);
    EXPECT_NE(&uuid, t.vt.uuid);
    EXPECT_EQ(0, memcmp(&uuid, t.vt.uuid, 16));
    size_t len = 0;
    ASSERT_EQ(sOKAY, kiv_valueLength(&t, &len));
    EXPECT_EQ(16u, len);
    // This value has no tag, so the same setter stores the address of the caller's record, while
    // the tagged one above received a copy of the 16 bytes.
    ASSERT_EQ(sOKAY, kiv_valueSetUuid(&v, &uuid));
    EXPECT_EQ(&uuid, v.vt.uuid);
    EXPECT_EQ(eINVNULLARG, kiv_valueSetUuid(&v, nullptr));
}

TEST_F(ValueTest, TaggedSetterThatCannotAllocateLeavesValueUnchanged) {
    const uint8_t byte = 7;
    KIV_VALUE v = fresh();
    v.tag = tag_;
    // An int32 with payload 9 is in place first, so that a setter which changed the type, length
    // or pointer before trying to allocate would be noticed. The order required is allocate first,
    // then update the record.
    kiv_valueSetInt32(&v, 9);
    const KIV_VALUE before = v;
    // Only one byte stands behind the pointer while the length claims 2^32. The call must fail at
    // the allocation, before any copying, or it would read far beyond that byte.
    EXPECT_EQ(eNOMEMORY, kiv_valueSetBinary(&v, &byte, kHuge));
    EXPECT_TRUE(sameFields(before, v));
}

// ---- getters -----------------------------------------------------------------

struct Getter {
    const char *what;
    void (*set)(KIV_VALUE *);
    KIV_RETCODE rc;
    uint64_t bits; // the result's bits when rc is sOKAY
};

template <typename T, typename F>
void runGetters(const Getter *cases, size_t n, F get) {
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].what);
        KIV_VALUE v;
        kiv_valueInit(&v);
        cases[i].set(&v);
        T out{};
        ASSERT_EQ(cases[i].rc, get(&v, &out));
        if (cases[i].rc == sOKAY) {
            // The result is copied into a zeroed 64-bit word, so T must not be wider than eight
            // bytes. A negative int64 shows up as its two's complement pattern: -5 reads as 2^64 -
            // 5.
            uint64_t bits = 0;
            memcpy(&bits, &out, sizeof out);
            EXPECT_EQ(cases[i].bits, bits);
        }
    }
}

TEST(ValueGetters, Int64) {
    // Signed sources are sign-extended, so an int8 of -5 stays -5. An unsigned 64-bit value is
    // accepted up to 2^63 - 1, and the next one up gives eRANGE instead of turning negative.
    // Booleans, row ids and doubles are refused by type, even when the number they hold would fit.
    const Getter cases[] = {
        {"int8 -5", [](KIV_VALUE *v) { kiv_valueSetInt8(v, -5); }, sOKAY, static_cast<uint64_t>(-5)},
        {"int16 min", [](KIV_VALUE *v) { kiv_valueSetInt16(v, INT16_MIN); }, sOKAY, static_cast<uint64_t>(-32768)},
        {"int32 -1", [](KIV_VALUE *v) { kiv_valueSetInt32(v, -1); }, sOKAY, UINT64_MAX},
        {"int64 min", [](KIV_VALUE *v) { kiv_valueSetInt64(v, INT64_MIN); }, sOKAY, uint64_t{1} << 63},
        {"uint8 200", [](KIV_VALUE *v) { kiv_valueSetUInt8(v, 200); }, sOKAY, 200},
        {"uint32 max", [](KIV_VALUE *v) { kiv_valueSetUInt32(v, UINT32_MAX); }, sOKAY, UINT32_MAX},
        {"uint64 2^63-1", [](KIV_VALUE *v) { kiv_valueSetUInt64(v, INT64_MAX); }, sOKAY, INT64_MAX},
        {"uint64 2^63", [](KIV_VALUE *v) { kiv_valueSetUInt64(v, uint64_t{1} << 63); }, eRANGE, 0},
        {"row id", [](KIV_VALUE *v) { kiv_valueSetRowId(v, 1); }, eINVARGTYPE, 0},
        {"double", [](KIV_VALUE *v) { kiv_valueSetDouble(v, 1.0); }, eINVARGTYPE, 0},
        {"bool", [](KIV_VALUE *v) { kiv_valueSetBoolean(v, 1); }, eINVARGTYPE, 0},
    };
    runGetters<int64_t>(cases, std::size(cases), kiv_valueGetInt64);
}

TEST(ValueGetters, UInt64ReadsSignedThroughUnsignedOfSameWidth) {
    // Negative integers are not sign-extended to 64 bits: int8 -1 gives 255 and int16 -2 gives
    // 65536 - 2 = 65534. Floating values lose their fraction towards zero, so -2.7 becomes -2,
    // stored as 2^64 - 2. The upper bound is exclusive: 2^64 fails, while 2^64 - 2048, the next
    // smaller double, passes. NaN and infinity count as out of range, not as a wrong type.
    const Getter cases[] = {
        {"int8 -1", [](KIV_VALUE *v) { kiv_valueSetInt8(v, -1); }, sOKAY, 255},
        {"int16 -2", [](KIV_VALUE *v) { kiv_valueSetInt16(v, -2); }, sOKAY, 65534},
        {"int32 -1", [](KIV_VALUE *v) { kiv_valueSetInt32(v, -1); }, sOKAY, UINT32_MAX},
        {"int64 -1", [](KIV_VALUE *v) { kiv_valueSetInt64(v, -1); }, sOKAY, 18446744073709551615ull},
        {"uint64 max", [](KIV_VALUE *v) { kiv_valueSetUInt64(v, UINT64_MAX); }, sOKAY, UINT64_MAX},
        {"row id", [](KIV_VALUE *v) { kiv_valueSetRowId(v, 0xFF00000000000001ull); }, sOKAY, 0xFF00000000000001ull},
        {"float 3.9", [](KIV_VALUE *v) { kiv_valueSetFloat(v, 3.9f); }, sOKAY, 3},
        {"double 2^63", [](KIV_VALUE *v) { kiv_valueSetDouble(v, 9223372036854775808.0); }, sOKAY, uint64_t{1} << 63},
        {"double 1.5e19", [](KIV_VALUE *v) { kiv_valueSetDouble(v, 1.5e19); }, sOKAY, 15000000000000000000ull},
        {"double largest below 2^64", [](KIV_VALUE *v) { kiv_valueSetDouble(v, 18446744073709549568.0); }, sOKAY,
         18446744073709549568ull},
        {"double -2.7", [](KIV_VALUE *v) { kiv_valueSetDouble(v, -2.7); }, sOKAY, static_cast<uint64_t>(-2)},
        {"double 2^64", [](KIV_VALUE *v) { kiv_valueSetDouble(v, 18446744073709551616.0); }, eRANGE, 0},
        {"double NaN", [](KIV_VALUE *v) { kiv_valueSetDouble(v, NAN); }, eRANGE, 0},
        {"float -inf", [](KIV_VALUE *v) { kiv_valueSetFloat(v, -INFINITY); }, eRANGE, 0},
        {"bool", [](KIV_VALUE *v) { kiv_valueSetBoolean(v, 1); }, eINVARGTYPE, 0},
        {"date", [](KIV_VALUE *v) { kiv_valueSetDate(v, 1); }, eINVARGTYPE, 0},
    };
    runGetters<uint64_t>(cases, std::size(cases), kiv_valueGetUInt64);
}

TEST(ValueGetters, SizeTTakesIntegersOnly) {
    // The same-width rule for signed values applies here as well, so int16 -1 gives 65535. Row ids
    // and floats, which kiv_valueGetUInt64 accepts, are refused.
    const Getter cases[] = {
        {"int16 -1", [](KIV_VALUE *v) { kiv_valueSetInt16(v, -1); }, sOKAY, 65535},
        {"uint64", [](KIV_VALUE *v) { kiv_valueSetUInt64(v, 1234567890123ull); }, sOKAY, 1234567890123ull},
        {"row id", [](KIV_VALUE *v) { kiv_valueSetRowId(v, 1); }, eINVARGTYPE, 0},
        {"float", [](KIV_VALUE *v) { kiv_valueSetFloat(v, 1); }, eINVARGTYPE, 0},
    };
    runGetters<size_t>(cases, std::size(cases), kiv_valueGetSizeT);
}

TEST(ValueGetters, Double) {
    struct Case {
        const char *what;
        void (*set)(KIV_VALUE *);
        KIV_RETCODE rc;
        double want;
    };
    // The record is static so that the lambda below can name it without capturing it; a capture
    // would stop the lambda from converting to a plain function pointer.
    static const KIV_BCD_T bcd = makeBcd(-1, 2, "125"); // -12.5
    // UINT64_MAX has no exact double, and the nearest one is 2^64, hence the expected
    // 18446744073709551616. The float row expects 0.1f widened, which differs from the double 0.1.
    // Two error codes are kept apart: eINVARGTYPE for a type that is no number, eINVARG for a
    // decimal whose payload pointer is null.
    const Case cases[] = {
        {"int8", [](KIV_VALUE *v) { kiv_valueSetInt8(v, -128); }, sOKAY, -128.0},
        {"uint64 max", [](KIV_VALUE *v) { kiv_valueSetUInt64(v, UINT64_MAX); }, sOKAY, 18446744073709551616.0},
        {"int64 min", [](KIV_VALUE *v) { kiv_valueSetInt64(v, INT64_MIN); }, sOKAY, -9223372036854775808.0},
        {"float", [](KIV_VALUE *v) { kiv_valueSetFloat(v, 0.1f); }, sOKAY, static_cast<double>(0.1f)},
        {"date", [](KIV_VALUE *v) { kiv_valueSetDate(v, 738000); }, sOKAY, 738000.0},
        {"time", [](KIV_VALUE *v) { kiv_valueSetTime(v, 863999999); }, sOKAY, 863999999.0},
        {"decimal",
         [](KIV_VALUE *v) {
             // The header has to be set before the payload, because the initialiser clears the
             // union and would wipe a pointer stored earlier.
             kiv_valueInitWithStatusAndType(v, vsOKAY, KIV_BCD);
             v->vt.bcd = &bcd;
         },
         sOKAY, -12.5},
        {"timestamp",
         [](KIV_VALUE *v) {
             kiv_valueSetTimestamp(v, KIV_PACKED_TIMESTAMP_T{1, 1});
         },
         eINVARGTYPE, 0},
        {"row id", [](KIV_VALUE *v) { kiv_valueSetRowId(v, 1); }, eINVARGTYPE, 0},
        {"decimal without payload", [](KIV_VALUE *v) { kiv_valueInitWithStatusAndType(v, vsOKAY, KIV_BCD); }, eINVARG,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KIV_VALUE v = fresh();
        c.set(&v);
        // No row expects -1, so a getter that reports success without writing its result is
        // caught.
        double d = -1;
        ASSERT_EQ(c.rc, kiv_valueGetDouble(&v, &d));
        if (c.rc == sOKAY) {
            EXPECT_EQ(c.want, d);
        }
    }
}

TEST(ValueGetters, Sign) {
    struct Case {
        const char *what;
        void (*set)(KIV_VALUE *);
        KIV_RETCODE rc;
        int16_t sign;
    };
    static const KIV_BCD_T neg = makeBcd(-1, 1, "3");
    // A zero with a negative sign: prec is 0 while sign is -1. The expected answer is 0, so the
    // getter has to look for digits before it trusts the sign field.
    static const KIV_BCD_T zero = makeBcd(-1, 0, "");
    // The answer comes from the numeric value, not from the sign bit: -0.0 gives 0. NaN gives 1,
    // so a result of 1 does not prove that a floating value is greater than zero.
    const Case cases[] = {
        {"int8 -1", [](KIV_VALUE *v) { kiv_valueSetInt8(v, -1); }, sOKAY, -1},
        {"int64 0", [](KIV_VALUE *v) { kiv_valueSetInt64(v, 0); }, sOKAY, 0},
        {"int32 9", [](KIV_VALUE *v) { kiv_valueSetInt32(v, 9); }, sOKAY, 1},
        {"uint64 max", [](KIV_VALUE *v) { kiv_valueSetUInt64(v, UINT64_MAX); }, sOKAY, 1},
        {"uint8 0", [](KIV_VALUE *v) { kiv_valueSetUInt8(v, 0); }, sOKAY, 0},
        {"double -0", [](KIV_VALUE *v) { kiv_valueSetDouble(v, -0.0); }, sOKAY, 0},
        {"double NaN", [](KIV_VALUE *v) { kiv_valueSetDouble(v, NAN); }, sOKAY, 1},
        {"float -inf", [](KIV_VALUE *v) { kiv_valueSetFloat(v, -INFINITY); }, sOKAY, -1},
        {"decimal -3",
         [](KIV_VALUE *v) {
             kiv_valueInitWithStatusAndType(v, vsOKAY, KIV_BCD);
             v->vt.bcd = &neg;
         },
         sOKAY, -1},
        {"decimal -0",
         [](KIV_VALUE *v) {
             kiv_valueInitWithStatusAndType(v, vsOKAY, KIV_BCD);
             v->vt.bcd = &zero;
         },
         sOKAY, 0},
        {"bool", [](KIV_VALUE *v) { kiv_valueSetBoolean(v, 1); }, eINVARGTYPE, 0},
        {"row id", [](KIV_VALUE *v) { kiv_valueSetRowId(v, 1); }, eINVARGTYPE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KIV_VALUE v = fresh();
        c.set(&v);
        // 99 lies outside -1, 0 and 1, so an output left unwritten cannot pass for a valid sign.
        int16_t s = 99;
        ASSERT_EQ(c.rc, kiv_valueGetSign(&v, &s));
        if (c.rc == sOKAY) {
            EXPECT_EQ(c.sign, s);
        }
    }
}

// An array's payload is a pointer, not a number.
TEST(ValueGetters, NullArgumentsAndArrays) {
    int32_t elems[2] = {0, 0};
    KIV_VALUE v = fresh();
    kiv_valueSetInt32(&v, 1);
    int64_t i = 0;
    uint64_t u = 0;
    size_t s = 0;
    double d = 0;
    int16_t g = 0;
    EXPECT_EQ(eINVNULLARG, kiv_valueGetInt64(nullptr, &i));
    EXPECT_EQ(eINVNULLARG, kiv_valueGetInt64(&v, nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_valueGetUInt64(&v, nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_valueGetSizeT(nullptr, &s));
    EXPECT_EQ(eINVNULLARG, kiv_valueGetDouble(&v, nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_valueGetSign(nullptr, &g));
    // A nonzero elts turns the same record into an array although its type is still KIV_INT32.
    // Getters have to test elts as well as the type, or they would hand back part of an address as
    // the number.
    v.elts = 2;
    v.vt.i32a = elems;
    EXPECT_EQ(eINVARGTYPE, kiv_valueGetInt64(&v, &i));
    EXPECT_EQ(eINVARGTYPE, kiv_valueGetUInt64(&v, &u));
    EXPECT_EQ(eINVARGTYPE, kiv_valueGetSizeT(&v, &s));
    EXPECT_EQ(eINVARGTYPE, kiv_valueGetDouble(&v, &d));
    EXPECT_EQ(eINVARGTYPE, kiv_valueGetSign(&v, &g));
}

TEST(ValueQueries, IsZero) {
    static const KIV_BCD_T zero = makeBcd(1, 0, "");
    static const KIV_BCD_T one = makeBcd(1, 1, "1");
    KIV_VALUE v = fresh();
    kiv_valueSetInt64(&v, 0);
    EXPECT_TRUE(kiv_valueIsZero(&v));
    kiv_valueSetUInt8(&v, 1);
    EXPECT_FALSE(kiv_valueIsZero(&v));
    // Negative zero counts as zero and NaN does not, which matches ordinary floating comparison
    // with 0. A test of the raw bits would get the first one wrong, since the sign bit is set.
    kiv_valueSetDouble(&v, -0.0);
    EXPECT_TRUE(kiv_valueIsZero(&v));
    kiv_valueSetFloat(&v, NAN);
    EXPECT_FALSE(kiv_valueIsZero(&v));
    kiv_valueInitWithStatusAndType(&v, vsOKAY, KIV_BCD);
    // The zero record has no digits at all. The test swaps only the pointer between this record
    // and the one for 1, so the answer has to come from the record and not from the header.
    v.vt.bcd = &zero;
    EXPECT_TRUE(kiv_valueIsZero(&v));
    v.vt.bcd = &one;
    EXPECT_FALSE(kiv_valueIsZero(&v));
    // Only integer, floating and decimal classes can be zero.
    kiv_valueSetBoolean(&v, KIV_FALSE);
    EXPECT_FALSE(kiv_valueIsZero(&v));
    kiv_valueSetDate(&v, 0);
    EXPECT_FALSE(kiv_valueIsZero(&v));
    kiv_valueSetRowId(&v, 0);
    EXPECT_FALSE(kiv_valueIsZero(&v));
}

TEST_F(ValueTest, Length) {
    static const KIV_BCD_T bcd = makeBcd(1, 1, "5");
    KIV_VALUE v = fresh();
    // The 77 is a marker: a value without a status of having something, whether no value or NULL,
    // gives an error and must leave the caller's variable as it was.
    size_t len = 77;
    EXPECT_EQ(eINVARG, kiv_valueLength(&v, &len));
    kiv_valueInitAndSetNull(&v);
    EXPECT_EQ(eINVARG, kiv_valueLength(&v, &len));
    EXPECT_EQ(77u, len);

    struct Case {
        const char *what;
        KIV_TYPE type;
        size_t len;
        const void *payload;
        size_t want;
    };
    // Where the length comes from depends on the type. Text of the char and varchar kinds is
    // measured with its terminator, so the stored 99 is ignored and the two-byte letter gives 3.
    // Binary and large objects report the len field, as with 12 for "x". Decimal and UUID have
    // fixed sizes of 37 and 16. The remaining rows report 0, even though wide text and zoned
    // timestamps do have a payload.
    const Case cases[] = {
        {"char counts terminator", KIV_CHAR, 0, "abc", 4},
        {"wvarchar utf8", KIV_WVARCHAR_UTF8, 99, "\xc3\xa9", 3},
        {"binary", KIV_BINARY, 5, "xxxxx", 5},
        {"clob", KIV_CLOB, 12, "x", 12},
        {"wide clob", KIV_WCLOB, 8, "x", 8},
        {"decimal 0 reads as 37", KIV_BCD, 0, &bcd, 37},
        {"decimal", KIV_BCD, 37, &bcd, 37},
        {"uuid", KIV_UUID, 0, "0123456789abcdef", 16},
        {"int32", KIV_INT32, 0, nullptr, 0},
        {"wide char", KIV_WCHAR, 0, "abc", 0},
        {"timestamp with zone", KIV_TIMESTAMPTZ, 0, "0123456789ab", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kiv_valueInitWithStatusAndType(&v, vsOKAY, c.type);
        v.len = c.len;
        v.vt.pv = c.payload;
        ASSERT_EQ(sOKAY, kiv_valueLength(&v, &len));
        EXPECT_EQ(c.want, len);
        // The output pointer is optional, so the call can also be used only to find out whether
        // the value has a length to report.
        EXPECT_EQ(sOKAY, kiv_valueLength(&v, nullptr));
    }
}

// ---- comparison with a constant ---------------------------------------------

TEST(ValueCompare, AgainstConstants) {
    KIV_VALUE v = fresh();
    KIV_COMPARE cmp = KIV_EQ;

    kiv_valueSetInt8(&v, -3);
    // The result describes the value relative to the constant, in that order: -3 against -2 is
    // KIV_LT.
    ASSERT_EQ(sOKAY, kiv_valueCompareToInt8(&v, -2, &cmp));
    EXPECT_EQ(KIV_LT, cmp);
    ASSERT_EQ(sOKAY, kiv_valueCompareToInt8(&v, -3, &cmp));
    EXPECT_EQ(KIV_EQ, cmp);
    ASSERT_EQ(sOKAY, kiv_valueCompareToInt8(&v, INT8_MIN, &cmp));
    EXPECT_EQ(KIV_GT, cmp);

    kiv_valueSetUInt64(&v, UINT64_MAX);
    ASSERT_EQ(sOKAY, kiv_valueCompareToUInt64(&v, 1, &cmp));
    EXPECT_EQ(KIV_GT, cmp); // unsigned order, not the bits as signed

    kiv_valueSetUInt32(&v, 5);
    ASSERT_EQ(sOKAY, kiv_valueCompareToUInt32(&v, 6, &cmp));
    EXPECT_EQ(KIV_LT, cmp);
    kiv_valueSetInt16(&v, 5);
    ASSERT_EQ(sOKAY, kiv_valueCompareToInt16(&v, 5, &cmp));
    EXPECT_EQ(KIV_EQ, cmp);
    kiv_valueSetUInt16(&v, 5);
    ASSERT_EQ(sOKAY, kiv_valueCompareToUInt16(&v, 4, &cmp));
    EXPECT_EQ(KIV_GT, cmp);
    kiv_valueSetInt32(&v, -1);
    ASSERT_EQ(sOKAY, kiv_valueCompareToInt32(&v, 0, &cmp));
    EXPECT_EQ(KIV_LT, cmp);
    kiv_valueSetInt64(&v, INT64_MIN);
    // The distance between these two limits does not fit into an int64, so a comparison done by
    // subtracting would overflow. The order has to come from direct comparisons.
    ASSERT_EQ(sOKAY, kiv_valueCompareToInt64(&v, INT64_MAX, &cmp));
    EXPECT_EQ(KIV_LT, cmp);
    kiv_valueSetUInt8(&v, 200);
    ASSERT_EQ(sOKAY, kiv_valueCompareToUInt8(&v, 100, &cmp));
    EXPECT_EQ(KIV_GT, cmp);

    kiv_valueSetFloat(&v, 1.5f);
    ASSERT_EQ(sOKAY, kiv_valueCompareToFloat(&v, 2.5f, &cmp));
    EXPECT_EQ(KIV_LT, cmp);
    // The result is preset to something other than KIV_EQ so that the check sees a value the call
    // wrote. NaN is neither less nor greater than 1.5, and what is left is KIV_EQ. For floating
    // types KIV_EQ thus also means unordered, whereas kiv_valueEqual reports two NaN values as
    // different.
    cmp = KIV_LT;
    ASSERT_EQ(sOKAY, kiv_valueCompareToFloat(&v, NAN, &cmp));
    EXPECT_EQ(KIV_EQ, cmp);

    kiv_valueSetDouble(&v, NAN);
    cmp = KIV_GT;
    ASSERT_EQ(sOKAY, kiv_valueCompareToDouble(&v, 1.0, &cmp));
    EXPECT_EQ(KIV_EQ, cmp);
    kiv_valueSetDouble(&v, 2.0);
    ASSERT_EQ(sOKAY, kiv_valueCompareToDouble(&v, 1.0, &cmp));
    EXPECT_EQ(KIV_GT, cmp);
    cmp = KIV_LT;
    // Passing no result pointer is allowed and still returns the status, which then only tells
    // whether the types match.
    EXPECT_EQ(sOKAY, kiv_valueCompareToDouble(&v, 3.0, nullptr));
    EXPECT_EQ(KIV_LT, cmp);
}

TEST(ValueCompare, TypeMustMatchExactly) {
    KIV_VALUE v = fresh();
    KIV_COMPARE cmp = KIV_GT;
    kiv_valueSetInt32(&v, 1);
    // There is no widening: an int32 holding 1 cannot be compared with an int64 1, even though the
    // numbers are equal. The signed and unsigned forms of one width are also different types.
    EXPECT_EQ(eTYPEMISMATCH, kiv_valueCompareToInt64(&v, 1, &cmp));
    EXPECT_EQ(eTYPEMISMATCH, kiv_valueCompareToUInt32(&v, 1, &cmp));
    kiv_valueSetFloat(&v, 1);
    EXPECT_EQ(eTYPEMISMATCH, kiv_valueCompareToDouble(&v, 1, &cmp));
    kiv_valueSetInt8(&v, 1);
    EXPECT_EQ(eTYPEMISMATCH, kiv_valueCompareToUInt8(&v, 1, nullptr));
    int32_t elems[1] = {1};
    kiv_valueSetInt32(&v, 0);
    // An array of a single element is still an array. The comparison refuses it instead of using
    // the element, and the preset KIV_GT shows that none of these failures wrote a result.
    v.elts = 1;
    v.vt.i32a = elems;
    EXPECT_EQ(eTYPEMISMATCH, kiv_valueCompareToInt32(&v, 1, &cmp));
    EXPECT_EQ(KIV_GT, cmp);
}

// ---- shallow and deep copies -----------------------------------------------

TEST_F(ValueTest, ShallowCopySharesPayloadAndKeepsDestinationLenAndTag) {
    KIV_VALUE src = fresh();
    ASSERT_EQ(sOKAY, kiv_valueSetString(&src, "shared"));
    KIV_VALUE dst = fresh();
    // The copy points to the same text, so it is valid only as long as the source's memory is. Its
    // len stays at its own 0 although the text takes 7 bytes; callers needing the size should use
    // kiv_valueLength.
    ASSERT_EQ(sOKAY, kiv_valueCopy(&dst, &src));
    EXPECT_EQ(src.vt.cv, dst.vt.cv);
    EXPECT_EQ(KIV_CHAR, dst.type);
    EXPECT_EQ(vsOKAY, dst.status);
    EXPECT_EQ(0u, dst.len);
    EXPECT_EQ(nullptr, dst.tag);

    // A filled destination shows which fields the copy leaves alone: len stays 99 and the tag
    // stays, although neither describes the borrowed text. The old elts of 7 is replaced by the
    // source's 0.
    KIV_VALUE other = dirty(tag_);
    ASSERT_EQ(sOKAY, kiv_valueCopy(&other, &src));
    EXPECT_EQ(99u, other.len);
    EXPECT_EQ(tag_, other.tag);
    EXPECT_EQ(0u, other.elts);
    EXPECT_EQ(eINVNULLARG, kiv_valueCopy(nullptr, &src));
    EXPECT_EQ(eINVNULLARG, kiv_valueCopy(&dst, nullptr));
}

TEST_F(ValueTest, DeepCopyWithoutTagSharesAndSetsLength) {
    KIV_VALUE src = fresh();
    ASSERT_EQ(sOKAY, kiv_valueSetString(&src, "abc"));
    src.len = 0; // as left by a shallow copy
    KIV_VALUE dst = dirty(tag_);
    // With no tag passed there is nothing to allocate from, so the text is shared, even though the
    // destination has a tag of its own. Unlike the shallow copy, this one sets len, measuring
    // "abc" with its terminator because the source's field says 0.
    ASSERT_EQ(sOKAY, kiv_valueCopyEx(&dst, &src, 0, nullptr));
    EXPECT_EQ(src.vt.cv, dst.vt.cv);
    EXPECT_EQ(4u, dst.len);
    EXPECT_EQ(tag_, dst.tag); // the destination's tag is never changed here
    EXPECT_EQ(0u, dst.elts);
    EXPECT_EQ(eINVNULLARG, kiv_valueCopyEx(nullptr, &src, 0, tag_));
    EXPECT_EQ(eINVNULLARG, kiv_valueCopyEx(&dst, nullptr, 0, tag_));
}

TEST_F(ValueTest, DeepCopyWithTagOwnsEveryPointedPayload) {
    char text[] = "hello";
    uint8_t bytes[] = {9, 8, 7};
    KIV_BCD_T bcd = makeBcd(1, 2, "42");
    KIV_UUID_T uuid{};
    uuid.node[5] = 0x5A;
    KIV_PACKED_TIMESTAMPTZ_T tstz = {738000, 1000, 120};
    int16_t array[3] = {1, -2, 3};
    char clob[] = "long text";

    // The source's len, the number of bytes to copy and the copy's len are separate columns
    // because they can all differ. The payload pointer is not const, since the loop overwrites the
    // source to test independence.
    struct Case {
        const char *what;
        KIV_TYPE type;
        size_t len;
        uint32_t elts;
        void *payload;
        size_t bytes;  // payload bytes that must be copied
        size_t dstLen; // the copy's len: the source's, or its value length
    };
    // The rows with len 0 are the ones to watch. A decimal copies 37 bytes and records 37. A wide
    // char string is measured as 6 bytes, although kiv_valueLength reports 0 for that type. A
    // zoned timestamp copies 12 bytes and three int16 elements copy 3 x 2 = 6, yet both keep len
    // 0.
    const Case cases[] = {
        {"char", KIV_CHAR, 6, 0, text, 6, 6},
        {"wvarchar utf8", KIV_WVARCHAR_UTF8, 6, 0, text, 6, 6},
        {"wide char", KIV_WCHAR, 0, 0, text, 6, 6},
        {"binary", KIV_BINARY, 3, 0, bytes, 3, 3},
        {"varbinary", KIV_VARBINARY, 3, 0, bytes, 3, 3},
        {"blob", KIV_BLOB, 3, 0, bytes, 3, 3},
        {"clob", KIV_CLOB, 10, 0, clob, 10, 10},
        {"decimal", KIV_BCD, 0, 0, &bcd, 37, 37},
        {"uuid", KIV_UUID, 0, 0, &uuid, 16, 16},
        {"timestamp with zone", KIV_TIMESTAMPTZ, 0, 0, &tstz, 12, 0},
        {"int16 array", KIV_INT16, 0, 3, array, 6, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KIV_VALUE src;
        kiv_valueInitWithStatusAndType(&src, vsOKAY, c.type);
        src.len = c.len;
        src.elts = c.elts;
        src.vt.pv = c.payload;
        KIV_VALUE dst = fresh();
        ASSERT_EQ(sOKAY, kiv_valueCopyEx(&dst, &src, 0, tag_));
        EXPECT_EQ(c.type, dst.type);
        EXPECT_EQ(c.elts, dst.elts);
        EXPECT_EQ(vsOKAY, dst.status);
        // The block comes from the tag passed in, but the new value does not record that tag. A
        // later pointer setter on this value would therefore borrow its argument instead of
        // copying it.
        EXPECT_EQ(nullptr, dst.tag);
        ASSERT_NE(nullptr, dst.vt.pv);
        EXPECT_NE(c.payload, dst.vt.pv);
        EXPECT_EQ(0, memcmp(c.payload, dst.vt.pv, c.bytes));
        EXPECT_EQ(c.dstLen, dst.len);
        // The copy compares equal once its len is the source's.
        dst.len = src.len;
        EXPECT_TRUE(kiv_valueEqual(&src, &dst));
        // It is independent of the source's memory.
        std::vector<unsigned char> original(c.bytes);
        memcpy(original.data(), c.payload, c.bytes);
        memset(c.payload, 0x5C, c.bytes);
        EXPECT_EQ(0, memcmp(original.data(), dst.vt.pv, c.bytes));
        // The source bytes are put back because several rows share one buffer: the first three use
        // the same text, and the three binary rows the same array.
        memcpy(c.payload, original.data(), c.bytes);
    }
}

TEST_F(ValueTest, DeepCopyCutsTextToMaxLen) {
    KIV_VALUE src = fresh();
    ASSERT_EQ(sOKAY, kiv_valueSetString(&src, "hello"));
    struct Case {
        size_t maxLen;
        const char *want;
    };
    // The limit counts the terminator, so 3 leaves two letters and 1 leaves an empty string. A
    // limit of 0 means no limit. Cutting is not reported: the call returns sOKAY in each row, and
    // a caller can only notice it from the shorter len.
    const Case cases[] = {{3, "he"}, {1, ""}, {5, "hell"}, {6, "hello"}, {100, "hello"}, {0, "hello"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxLen);
        KIV_VALUE dst = fresh();
        ASSERT_EQ(sOKAY, kiv_valueCopyEx(&dst, &src, c.maxLen, tag_));
        EXPECT_STREQ(c.want, dst.vt.cv);
        EXPECT_EQ(strlen(c.want) + 1, dst.len);
    }
}

TEST_F(ValueTest, DeepCopyOfValuesWithoutValue) {
    // No value: the destination takes the type and drops its tag; a large
    // object keeps its payload (its id).
    KIV_VALUE src;
    // This initialiser leaves the status at vsNOVAL, so the payload and len assigned next belong
    // to a value that officially has none. Only the payload is carried over to the copy; the 5 in
    // len is not.
    kiv_valueInitWithType(&src, KIV_BLOB);
    src.vt.u64v = 0xABCD;
    src.len = 5;
    KIV_VALUE dst = dirty(tag_);
    ASSERT_EQ(sOKAY, kiv_valueCopyEx(&dst, &src, 0, tag_));
    EXPECT_EQ(vsNOVAL, dst.status);
    EXPECT_EQ(KIV_BLOB, dst.type);
    EXPECT_EQ(0xABCDu, dst.vt.u64v);
    EXPECT_EQ(0u, dst.len);
    EXPECT_EQ(nullptr, dst.tag);

    kiv_valueInitWithType(&src, KIV_INT32);
    // For a plain integer type the leftover payload is not carried over: the copy's union is
    // cleared to 0, in contrast to the large object above.
    src.vt.i32v = 5;
    dst = dirty(tag_);
    ASSERT_EQ(sOKAY, kiv_valueCopyEx(&dst, &src, 0, tag_));
    EXPECT_EQ(KIV_INT32, dst.type);
    EXPECT_EQ(0u, dst.vt.u64v);

    // NULL: header copied, the rest of the destination stays.
    ASSERT_EQ(sOKAY, kiv_valueSetString(&src, "x"));
    kiv_valueSetNull(&src);
    // The destination is filled again so that each field that survives can be told from one that
    // was copied. With NULL the tag, len and payload stay, whereas a source without a value clears
    // the tag.
    dst = dirty(tag_);
    ASSERT_EQ(sOKAY, kiv_valueCopyEx(&dst, &src, 0, tag_));
    EXPECT_EQ(vsNULL, dst.status);
    EXPECT_EQ(KIV_CHAR, dst.type);
    EXPECT_EQ(0u, dst.elts);
    EXPECT_EQ(99u, dst.len);
    EXPECT_EQ(0x0123456789ABCDEFull, dst.vt.u64v);
    EXPECT_EQ(tag_, dst.tag);
}

TEST_F(ValueTest, DeepCopyThatCannotAllocateLeavesDestinationUnchanged) {
    const uint8_t byte = 1;
    KIV_VALUE src = fresh();
    // The source has no tag, so this setter only records the pointer and the huge length without
    // touching memory. The real allocation is attempted by the copy below.
    ASSERT_EQ(sOKAY, kiv_valueSetBinary(&src, &byte, kHuge));
    KIV_VALUE dst = fresh();
    kiv_valueSetInt32(&dst, 3);
    const KIV_VALUE before = dst;
    // The copy must fail before it reads the source, which has one real byte, and before it
    // changes the destination, which still holds its int32 of 3.
    EXPECT_EQ(eNOMEMORY, kiv_valueCopyEx(&dst, &src, 0, tag_));
    EXPECT_TRUE(sameFields(before, dst));
}

// ---- equality ----------------------------------------------------------------

TEST(ValueEqual, HeaderFieldsMustMatch) {
    KIV_VALUE a = fresh();
    KIV_VALUE b = fresh();
    kiv_valueSetInt32(&a, 1);
    kiv_valueSetInt32(&b, 1);
    EXPECT_TRUE(kiv_valueEqual(&a, &b));
    // Equal payloads do not help when the lengths differ, even for an int32, where len has no
    // meaning. Each setter call after this resets len and status, so that only one header field
    // differs in each check.
    b.len = 1;
    EXPECT_FALSE(kiv_valueEqual(&a, &b));
    // The payload bits are 1 on both sides and only the signedness of the type differs, so the
    // type alone decides.
    kiv_valueSetUInt32(&b, 1);
    EXPECT_FALSE(kiv_valueEqual(&a, &b));
    kiv_valueSetInt32(&b, 1);
    b.status = vsAUTO;
    EXPECT_FALSE(kiv_valueEqual(&a, &b));
    kiv_valueSetInt32(&b, 2);
    EXPECT_FALSE(kiv_valueEqual(&a, &b));
    // Without a value the payload is not looked at.
    kiv_valueSetNull(&a);
    kiv_valueSetNull(&b);
    EXPECT_TRUE(kiv_valueEqual(&a, &b));
    // Both records now have a type but no value, and only one has a payload pointer. They compare
    // equal because the status ends the comparison before the pointer is used.
    kiv_valueInitWithType(&a, KIV_CHAR);
    kiv_valueInitWithType(&b, KIV_CHAR);
    a.vt.cv = "dangling"; // never read
    EXPECT_TRUE(kiv_valueEqual(&a, &b));
}

TEST(ValueEqual, ScalarsByType) {
    // One len serves both values, since a difference in length would already make them unequal and
    // hide what the payload comparison does.
    struct Case {
        const char *what;
        KIV_TYPE type;
        size_t len;
        KIV_COLUMN a, b;
        bool equal;
    };
    // The second record differs from the first only in its zone and the third only in its time by
    // one unit, so each row tests a single part.
    static const KIV_PACKED_TIMESTAMPTZ_T ts1 = {738000, 5000, 60}, ts2 = {738000, 5000, -300},
                                          ts3 = {738000, 5001, 60};
    // The last two both mean 10: 0.1 x 10^2 and 0.10 x 10^2. Their prec differs, so a comparison
    // of the raw 37 bytes would call them unequal; the same goes for the two zeros with different
    // signs.
    static const KIV_BCD_T zero = makeBcd(1, 0, ""), negZero = makeBcd(-1, 0, ""), tenA = makeBcd(1, 2, "1"),
                           tenB = makeBcd(1, 2, "10");
    // The two UUIDs differ only in their last byte, so a comparison that stopped early would
    // report them as equal.
    static const uint8_t uuid1[16] = {1}, uuid2[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    // The whole union is zeroed before the chosen member is set. Without that, the bytes that a
    // narrow member does not cover would be indeterminate when the union is copied and compared.
    auto col = [](auto setter) {
        KIV_COLUMN c;
        c.u64v = 0;
        setter(c);
        return c;
    };
    // The int8 row fills more of the union than the type covers: 0xFF05 and 0x0105 share the low
    // byte 5, and only that byte may count. The binary row with len 2 ignores the third character.
    // Empty blobs are equal even when one pointer is null. Pseudo types compare by header alone,
    // so references 1 and 2 count as equal and their numbers need a separate check.
    const Case cases[] = {
        {"double NaN", KIV_DOUBLE, 0, col([](KIV_COLUMN &c) { c.dv = NAN; }), col([](KIV_COLUMN &c) { c.dv = NAN; }),
         false},
        {"double -0 and 0", KIV_DOUBLE, 0, col([](KIV_COLUMN &c) { c.dv = -0.0; }),
         col([](KIV_COLUMN &c) { c.dv = 0.0; }), true},
        {"float", KIV_FLOAT, 0, col([](KIV_COLUMN &c) { c.fv = 1.5f; }), col([](KIV_COLUMN &c) { c.fv = 1.5f; }), true},
        {"int8 ignores upper bytes", KIV_INT8, 0, col([](KIV_COLUMN &c) { c.u64v = 0xFF05; }),
         col([](KIV_COLUMN &c) { c.u64v = 0x0105; }), true},
        {"int64", KIV_INT64, 0, col([](KIV_COLUMN &c) { c.i64v = -1; }), col([](KIV_COLUMN &c) { c.i64v = 1; }), false},
        {"row id", KIV_ROWID, 0, col([](KIV_COLUMN &c) { c.ridv = 1ull << 56; }),
         col([](KIV_COLUMN &c) { c.ridv = 1ull << 56; }), true},
        {"timestamp", KIV_TIMESTAMP, 0, col([](KIV_COLUMN &c) {
             c.tsv = {1, 2};
         }),
         col([](KIV_COLUMN &c) {
             c.tsv = {1, 3};
         }),
         false},
        {"time with zone: UTC time alone", KIV_TIMETZ, 0, col([](KIV_COLUMN &c) {
             c.tmzv = {1000, 60};
         }),
         col([](KIV_COLUMN &c) {
             c.tmzv = {1000, -120};
         }),
         true},
        {"timestamp with zone: zone ignored", KIV_TIMESTAMPTZ, 0, col([](KIV_COLUMN &c) { c.tszv = &ts1; }),
         col([](KIV_COLUMN &c) { c.tszv = &ts2; }), true},
        {"timestamp with zone: time differs", KIV_TIMESTAMPTZ, 0, col([](KIV_COLUMN &c) { c.tszv = &ts1; }),
         col([](KIV_COLUMN &c) { c.tszv = &ts3; }), false},
        {"uuid", KIV_UUID, 0, col([](KIV_COLUMN &c) { c.pv = uuid1; }), col([](KIV_COLUMN &c) { c.pv = uuid2; }),
         false},
        {"binary by len bytes", KIV_BINARY, 2, col([](KIV_COLUMN &c) { c.pv = "abX"; }),
         col([](KIV_COLUMN &c) { c.pv = "abY"; }), true},
        {"varbinary differs", KIV_VARBINARY, 3, col([](KIV_COLUMN &c) { c.pv = "abX"; }),
         col([](KIV_COLUMN &c) { c.pv = "abY"; }), false},
        {"empty blobs", KIV_BLOB, 0, col([](KIV_COLUMN &c) { c.pv = nullptr; }), col([](KIV_COLUMN &c) { c.pv = "x"; }),
         true},
        {"char", KIV_CHAR, 4, col([](KIV_COLUMN &c) { c.cv = "abc"; }), col([](KIV_COLUMN &c) { c.cv = "abd"; }),
         false},
        {"clob", KIV_CLOB, 4, col([](KIV_COLUMN &c) { c.cv = "abc"; }), col([](KIV_COLUMN &c) { c.cv = "abc"; }), true},
        {"wide UTF-8 text differs", KIV_WVARCHAR_UTF8, 4, col([](KIV_COLUMN &c) { c.cv = "abc"; }),
         col([](KIV_COLUMN &c) { c.cv = "xyz"; }), false},
        {"wide clob differs", KIV_WCLOB_UTF8, 4, col([](KIV_COLUMN &c) { c.cv = "abc"; }),
         col([](KIV_COLUMN &c) { c.cv = "xyz"; }), false},
        {"decimal -0 and 0", KIV_BCD, 37, col([](KIV_COLUMN &c) { c.bcd = &negZero; }),
         col([](KIV_COLUMN &c) { c.bcd = &zero; }), true},
        {"decimal 10 in two forms", KIV_BCD, 37, col([](KIV_COLUMN &c) { c.bcd = &tenA; }),
         col([](KIV_COLUMN &c) { c.bcd = &tenB; }), true},
        {"decimal differs", KIV_BCD, 37, col([](KIV_COLUMN &c) { c.bcd = &tenA; }),
         col([](KIV_COLUMN &c) { c.bcd = &zero; }), false},
        {"pseudo types by header", KIV_PARAMREF, 0, col([](KIV_COLUMN &c) { c.i16v = 1; }),
         col([](KIV_COLUMN &c) { c.i16v = 2; }), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KIV_VALUE a, b;
        kiv_valueInitWithStatusAndType(&a, vsOKAY, c.type);
        kiv_valueInitWithStatusAndType(&b, vsOKAY, c.type);
        a.len = b.len = c.len;
        a.vt = c.a;
        b.vt = c.b;
        // The comparison is made in both directions, since a rule applied to only one operand,
        // such as the handling of negative zero, would give answers that depend on the order.
        EXPECT_EQ(c.equal, kiv_valueEqual(&a, &b) == KIV_TRUE);
        EXPECT_EQ(c.equal, kiv_valueEqual(&b, &a) == KIV_TRUE);
    }
}

TEST(ValueEqual, ArraysElementByElement) {
    // The arrays share their first two elements and differ in the third, so the same pointers give
    // opposite answers as elts goes from 2 to 3.
    int16_t a16[3] = {1, 2, 3}, b16[3] = {1, 2, 4};
    double ad[2] = {1.0, NAN}, bd[2] = {1.0, NAN};
    KIV_BOOL_T ab[2] = {1, 0}, bb[2] = {1, 0};
    KIV_VALUE a, b;
    kiv_valueInitWithStatusAndType(&a, vsOKAY, KIV_INT16);
    kiv_valueInitWithStatusAndType(&b, vsOKAY, KIV_INT16);
    a.elts = b.elts = 2;
    a.vt.i16a = a16;
    b.vt.i16a = b16;
    EXPECT_TRUE(kiv_valueEqual(&a, &b)); // only elts elements count
    a.elts = b.elts = 3;
    EXPECT_FALSE(kiv_valueEqual(&a, &b));

    // The type, count and pointers are all replaced together. The type decides how wide an element
    // is, so changing it while the int16 pointers were still in place would read past those
    // arrays.
    a.type = b.type = KIV_DOUBLE;
    a.elts = b.elts = 2;
    a.vt.da = ad;
    b.vt.da = bd;
    EXPECT_FALSE(kiv_valueEqual(&a, &b)); // NaN elements are unequal
    a.elts = b.elts = 1;
    EXPECT_TRUE(kiv_valueEqual(&a, &b));

    a.type = b.type = KIV_BOOL;
    a.elts = b.elts = 2;
    a.vt.ba = ab;
    b.vt.ba = bb;
    EXPECT_TRUE(kiv_valueEqual(&a, &b));
    bb[1] = 1;
    EXPECT_FALSE(kiv_valueEqual(&a, &b));
}

// ---- sign change -------------------------------------------------------------

TEST(ValueChangeSign, ByType) {
    struct Case {
        const char *what;
        void (*set)(KIV_VALUE *);
        KIV_TYPE type;
        VAL_STATUS status;
        uint64_t bits; // of the payload afterwards
    };
    // Unsigned types move to the next wider signed type so that the result fits: uint8 200 becomes
    // int16 -200. A uint64 has no wider type, so up to 2^63 it becomes int64, where 2^63 gives
    // exactly INT64_MIN; one more stays as it was with status vsDATALOSS. A signed minimum has no
    // positive counterpart and stays unchanged with status vsOKAY. A boolean is inverted.
    const Case cases[] = {
        {"int8 5", [](KIV_VALUE *v) { kiv_valueSetInt8(v, 5); }, KIV_INT8, vsOKAY, 0xFB},
        {"int8 min stays", [](KIV_VALUE *v) { kiv_valueSetInt8(v, INT8_MIN); }, KIV_INT8, vsOKAY, 0x80},
        {"int16 -7", [](KIV_VALUE *v) { kiv_valueSetInt16(v, -7); }, KIV_INT16, vsOKAY, 7},
        {"int32 min stays", [](KIV_VALUE *v) { kiv_valueSetInt32(v, INT32_MIN); }, KIV_INT32, vsOKAY, 0x80000000u},
        {"int64 1", [](KIV_VALUE *v) { kiv_valueSetInt64(v, 1); }, KIV_INT64, vsOKAY, UINT64_MAX},
        {"uint8 200", [](KIV_VALUE *v) { kiv_valueSetUInt8(v, 200); }, KIV_INT16, vsOKAY, static_cast<uint16_t>(-200)},
        {"uint16 65535", [](KIV_VALUE *v) { kiv_valueSetUInt16(v, 65535); }, KIV_INT32, vsOKAY,
         static_cast<uint32_t>(-65535)},
        {"uint32 max", [](KIV_VALUE *v) { kiv_valueSetUInt32(v, UINT32_MAX); }, KIV_INT64, vsOKAY,
         static_cast<uint64_t>(-static_cast<int64_t>(UINT32_MAX))},
        {"uint64 2^63-1", [](KIV_VALUE *v) { kiv_valueSetUInt64(v, INT64_MAX); }, KIV_INT64, vsOKAY,
         static_cast<uint64_t>(-INT64_MAX)},
        {"uint64 2^63", [](KIV_VALUE *v) { kiv_valueSetUInt64(v, uint64_t{1} << 63); }, KIV_INT64, vsOKAY,
         uint64_t{1} << 63},
        {"uint64 2^63+1", [](KIV_VALUE *v) { kiv_valueSetUInt64(v, (uint64_t{1} << 63) + 1); }, KIV_UINT64, vsDATALOSS,
         (uint64_t{1} << 63) + 1},
        {"bool", [](KIV_VALUE *v) { kiv_valueSetBoolean(v, KIV_TRUE); }, KIV_BOOL, vsOKAY, KIV_FALSE},
        {"date unchanged", [](KIV_VALUE *v) { kiv_valueSetDate(v, 12); }, KIV_DATE, vsOKAY, 12},
        {"null unchanged",
         [](KIV_VALUE *v) {
             kiv_valueSetUInt64(v, UINT64_MAX);
             kiv_valueSetNull(v);
         },
         KIV_UINT64, vsNULL, UINT64_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KIV_VALUE v = fresh();
        c.set(&v);
        kiv_valueChangeSign(&v);
        EXPECT_EQ(c.type, v.type);
        EXPECT_EQ(c.status, v.status);
        // The whole union is compared, not just the member for the type. For int8 5 the expected
        // 0xFB therefore also requires the seven other bytes to be zero.
        EXPECT_EQ(c.bits, v.vt.u64v);
    }
    kiv_valueChangeSign(nullptr);
}

TEST(ValueChangeSign, FloatingFlipsSignBitAndDecimalNegates) {
    KIV_VALUE v = fresh();
    kiv_valueSetDouble(&v, 0.0);
    kiv_valueChangeSign(&v);
    // The sign bit is tested directly because -0.0 == 0.0 is true, so an ordinary comparison could
    // not see the change. Subtracting the value from zero would not produce it either, as 0.0 -
    // 0.0 is positive.
    EXPECT_TRUE(std::signbit(v.vt.dv));
    kiv_valueSetFloat(&v, -2.5f);
    kiv_valueChangeSign(&v);
    EXPECT_EQ(2.5f, v.vt.fv);
    kiv_valueSetDouble(&v, NAN);
    kiv_valueChangeSign(&v);
    EXPECT_TRUE(std::isnan(v.vt.dv));
    EXPECT_TRUE(std::signbit(v.vt.dv));

    KIV_BCD_T bcd = makeBcd(1, 1, "7");
    kiv_valueInitWithStatusAndType(&v, vsOKAY, KIV_BCD);
    v.vt.bcd = &bcd;
    // The negation is written through the pointer into the caller's record, so that record must be
    // writable, and another value sharing it sees the new sign too. Only the sign changes; prec
    // and the digits stay.
    kiv_valueChangeSign(&v);
    EXPECT_EQ(-1, bcd.sign);
    EXPECT_EQ(1, bcd.prec);
    EXPECT_EQ(7, bcd.data[1]);

    // An array's payload is its pointer: nothing to negate in place.
    int32_t elems[2] = {1, 2};
    kiv_valueSetInt32(&v, 0);
    v.elts = 2;
    v.vt.i32a = elems;
    kiv_valueChangeSign(&v);
    EXPECT_EQ(elems, v.vt.i32a);
}

// ---- type ranges -------------------------------------------------------------

TEST_F(ValueTest, TypeMinAndMax) {
    // The upper limit for dates is the current day and not the end of the calendar, so the
    // expected figure has to be fetched at run time.
    KIV_PACKED_DATE_T today = 0;
    ASSERT_EQ(sOKAY, kiv_dateToday(0, &today));
    // The last moment of a day packs to 24 x 60 x 60 x 10000 - 1 = 863999999, which shows that the
    // packed time counts ten-thousandths of a second since midnight.
    const KIV_TIME_T last = {23, 59, 59, 9999};
    KIV_PACKED_TIME_T lastTime = 0;
    ASSERT_EQ(sOKAY, kiv_timePack(&last, &lastTime));
    EXPECT_EQ(863999999u, lastTime);

    struct Case {
        KIV_TYPE type;
        double min, max;
    };
    // The limits are returned as doubles, so the largest int64 and uint64 appear rounded up to
    // 2^63 and 2^64, which are themselves outside those types. Binary types give the range of one
    // byte and the plain text types that of 7-bit characters. Timestamps use the date part alone.
    // Types without a numeric range here, such as decimal and UUID, give 0 for both ends, so equal
    // limits do not mean that the type holds only zero.
    const Case cases[] = {
        {KIV_INT8, -128, 127},
        {KIV_INT16, -32768, 32767},
        {KIV_INT32, -2147483648.0, 2147483647.0},
        {KIV_INT64, -9223372036854775808.0, 9223372036854775808.0},
        {KIV_UINT8, 0, 255},
        {KIV_BINARY, 0, 255},
        {KIV_VARBINARY, 0, 255},
        {KIV_BLOB, 0, 255},
        {KIV_UINT16, 0, 65535},
        {KIV_UINT32, 0, 4294967295.0},
        {KIV_UINT64, 0, 18446744073709551616.0},
        {KIV_ROWID, 0, 18446744073709551616.0},
        {KIV_FLOAT, -3.4028234663852886e38, 3.4028234663852886e38},
        {KIV_DOUBLE, -DBL_MAX, DBL_MAX},
        {KIV_BOOL, 0, 1},
        {KIV_CHAR, 0, 127},
        {KIV_VARCHAR, 0, 127},
        {KIV_CLOB, 0, 127},
        {KIV_DATE, 0, static_cast<double>(today)},
        {KIV_TIMESTAMP, 0, static_cast<double>(today)},
        {KIV_TIMESTAMPTZ, 0, static_cast<double>(today)},
        {KIV_TIME, 0, static_cast<double>(lastTime)},
        {KIV_TIMETZ, 0, static_cast<double>(lastTime)},
        {KIV_WCHAR_UTF8, 0, 0},
        {KIV_BCD, 0, 0},
        {KIV_UUID, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(c.type));
        KIV_VALUE v = dirty(tag_);
        kiv_valueTypeMin(&v, c.type);
        EXPECT_EQ(KIV_DOUBLE, v.type);
        EXPECT_EQ(vsOKAY, v.status);
        EXPECT_EQ(0u, v.elts);
        EXPECT_EQ(tag_, v.tag);
        EXPECT_EQ(c.min, v.vt.dv);
        // The first call has already turned the record into a valid double, so it is filled again;
        // otherwise the type check after the second call would prove nothing.
        v = dirty(tag_);
        kiv_valueTypeMax(&v, c.type);
        EXPECT_EQ(KIV_DOUBLE, v.type);
        EXPECT_EQ(c.max, v.vt.dv);
    }
}

// ---- export into a buffer ----------------------------------------------------

TEST(ValueToBuffer, FixedWidthTypes) {
    static const KIV_BCD_T bcd = makeBcd(1, 1, "9");
    static const KIV_PACKED_TIMESTAMPTZ_T tstz = {1, 2, 3};
    static const uint8_t uuid[16] = {0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xBB};
    struct Case {
        const char *what;
        void (*set)(KIV_VALUE *);
        size_t size;
        const void *bytes; // NULL: the value's union
    };
    // Scalars are compared with the value's own union and pointer types with the record they point
    // to. The boolean is exported as four bytes, and both timestamp and zoned time as eight.
    const Case cases[] = {
        {"int8", [](KIV_VALUE *v) { kiv_valueSetInt8(v, -2); }, 1, nullptr},
        {"uint16", [](KIV_VALUE *v) { kiv_valueSetUInt16(v, 0xBEEF); }, 2, nullptr},
        {"bool", [](KIV_VALUE *v) { kiv_valueSetBoolean(v, 1); }, 4, nullptr},
        {"float", [](KIV_VALUE *v) { kiv_valueSetFloat(v, 1.25f); }, 4, nullptr},
        {"date", [](KIV_VALUE *v) { kiv_valueSetDate(v, 738000); }, 4, nullptr},
        {"time", [](KIV_VALUE *v) { kiv_valueSetTime(v, 5); }, 4, nullptr},
        {"row id", [](KIV_VALUE *v) { kiv_valueSetRowId(v, 0x0102030405060708ull); }, 8, nullptr},
        {"double", [](KIV_VALUE *v) { kiv_valueSetDouble(v, -1e300); }, 8, nullptr},
        {"timestamp",
         [](KIV_VALUE *v) {
             kiv_valueSetTimestamp(v, KIV_PACKED_TIMESTAMP_T{7, 8});
         },
         8, nullptr},
        {"time with zone",
         [](KIV_VALUE *v) {
             kiv_valueSetTimeTZ(v, KIV_PACKED_TIMETZ_T{7, -8});
         },
         8, nullptr},
        {"timestamp with zone",
         [](KIV_VALUE *v) {
             kiv_valueInitWithStatusAndType(v, vsOKAY, KIV_TIMESTAMPTZ);
             v->vt.tszv = &tstz;
         },
         12, &tstz},
        {"uuid",
         [](KIV_VALUE *v) { EXPECT_EQ(sOKAY, kiv_valueSetUuid(v, reinterpret_cast<const KIV_UUID_T *>(uuid))); }, 16,
         uuid},
        {"decimal",
         [](KIV_VALUE *v) {
             kiv_valueInitWithStatusAndType(v, vsOKAY, KIV_BCD);
             v->vt.bcd = &bcd;
         },
         37, &bcd},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KIV_VALUE v = fresh();
        c.set(&v);
        const void *bytes = c.bytes != nullptr ? c.bytes : &v.vt;
        unsigned char buf[64];
        // The fill byte works as a guard: the byte just behind the exported data must still be
        // 0xEE. The largest row takes 37 bytes, so there is always a guard byte within the 64.
        memset(buf, 0xEE, sizeof buf);
        size_t len = 0;
        ASSERT_EQ(sOKAY, kiv_valueToBuffer(&v, buf, sizeof buf, &len));
        EXPECT_EQ(c.size, len);
        EXPECT_EQ(0, memcmp(bytes, buf, c.size));
        EXPECT_EQ(0xEE, buf[c.size]);
        // Room of exactly the size, or none given.
        ASSERT_EQ(sOKAY, kiv_valueToBuffer(&v, buf, c.size, &len));
        // A room of 0 together with a real buffer means that no limit was stated, so for these
        // types the full size is written. The caller must then know that the buffer is large
        // enough.
        ASSERT_EQ(sOKAY, kiv_valueToBuffer(&v, buf, 0, &len));
        // Only the length.
        len = 0;
        ASSERT_EQ(sOKAY, kiv_valueToBuffer(&v, nullptr, 0, &len));
        EXPECT_EQ(c.size, len);
        // A room too small takes nothing rather than overflowing.
        if (c.size > 1) {
            memset(buf, 0xEE, sizeof buf);
            // Fixed-size data is useless when cut, so it is written whole or not at all, and the
            // first byte still holds the fill. Binary and text behave differently and deliver what
            // fits.
            EXPECT_EQ(eDATALOST, kiv_valueToBuffer(&v, buf, c.size - 1, &len));
            EXPECT_EQ(0xEE, buf[0]);
        }
    }
}

TEST(ValueToBuffer, NullValueReportsAllOnesLength) {
    KIV_VALUE v = fresh();
    kiv_valueSetInt32(&v, 5);
    kiv_valueSetNull(&v);
    char buf[8] = {'z'};
    size_t len = 0;
    // A NULL is reported as success, and only the length tells: SIZE_MAX, with the buffer left
    // alone. A caller must test for that before using the length to size or walk a buffer.
    ASSERT_EQ(sOKAY, kiv_valueToBuffer(&v, buf, sizeof buf, &len));
    EXPECT_EQ(SIZE_MAX, len);
    EXPECT_EQ('z', buf[0]);
    EXPECT_EQ(sOKAY, kiv_valueToBuffer(&v, buf, sizeof buf, nullptr));
}

TEST(ValueToBuffer, BinaryIsCutToTheRoom) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    KIV_VALUE v = fresh();
    ASSERT_EQ(sOKAY, kiv_valueSetBinary(&v, bytes, sizeof bytes));
    uint8_t buf[8] = {};
    size_t len = 0;
    // The three bytes that fit are copied, while the length reports the full 5, so the caller
    // learns how much room to provide for a second call. The fourth byte of the buffer stays 0.
    EXPECT_EQ(sTRUNCATE, kiv_valueToBuffer(&v, buf, 3, &len));
    EXPECT_EQ(5u, len);
    EXPECT_EQ(0, memcmp(bytes, buf, 3));
    EXPECT_EQ(0, buf[3]);
    EXPECT_EQ(sOKAY, kiv_valueToBuffer(&v, buf, 5, &len));
    EXPECT_EQ(0, memcmp(bytes, buf, 5));
    EXPECT_EQ(sOKAY, kiv_valueToBuffer(&v, nullptr, 0, &len));
    EXPECT_EQ(5u, len);
    v.type = KIV_VARBINARY;
    // For binary data a room of 0 with a real buffer is taken literally and counts as truncation,
    // not as the missing limit it means for the fixed-size types.
    EXPECT_EQ(sTRUNCATE, kiv_valueToBuffer(&v, buf, 0, &len));
}

TEST(ValueToBuffer, TextIsTerminatedWithinTheRoom) {
    KIV_VALUE v = fresh();
    ASSERT_EQ(sOKAY, kiv_valueSetString(&v, "hello"));
    struct Case {
        size_t room;
        KIV_RETCODE rc;
        const char *text;
    };
    // The room includes the terminator, but the reported length does not: room 5 gives "hell" and
    // 4. After a cut the length is that of the text delivered, unlike binary, which reports the
    // full size. To learn the full length, call with a null buffer.
    const Case cases[] = {{100, sOKAY, "hello"}, {6, sOKAY, "hello"}, {5, sTRUNCATE, "hell"}, {1, sTRUNCATE, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.room);
        char buf[100];
        memset(buf, 'x', sizeof buf);
        size_t len = 0;
        ASSERT_EQ(c.rc, kiv_valueToBuffer(&v, buf, c.room, &len));
        EXPECT_STREQ(c.text, buf);
        EXPECT_EQ(strlen(c.text), len);
    }
    char untouched = 'q';
    size_t len = 7;
    // With no room at all there is no place even for the terminator, so the byte stays 'q' and the
    // length is 0. A caller must not treat the buffer as a string in this case.
    EXPECT_EQ(sTRUNCATE, kiv_valueToBuffer(&v, &untouched, 0, &len));
    EXPECT_EQ('q', untouched);
    EXPECT_EQ(0u, len);

    v.type = KIV_VARCHAR;
    ASSERT_EQ(sOKAY, kiv_valueToBuffer(&v, nullptr, 0, &len));
    EXPECT_EQ(5u, len);
    // A shallow copy has no len of its own; its length still comes out right.
    KIV_VALUE copy = fresh();
    ASSERT_EQ(sOKAY, kiv_valueCopy(&copy, &v));
    ASSERT_EQ(sOKAY, kiv_valueToBuffer(&copy, nullptr, 0, &len));
    EXPECT_EQ(5u, len);
}

TEST(ValueToBuffer, OtherTypesAreRefused) {
    // Being made of text or bytes is not enough to be exported: the wide UTF-8 kinds and the large
    // objects are refused although kiv_valueLength can size them. The length variable keeps its
    // 42, so it must not be read after an error.
    const KIV_TYPE refused[] = {KIV_WCHAR_UTF8, KIV_WVARCHAR_UTF8, KIV_CLOB, KIV_BLOB, KIV_NOVAL, KIV_PARAMREF};
    for (KIV_TYPE t : refused) {
        SCOPED_TRACE(static_cast<uint32_t>(t));
        KIV_VALUE v;
        kiv_valueInitWithStatusAndType(&v, vsOKAY, t);
        v.vt.cv = "abc";
        v.len = 4;
        size_t len = 42;
        char buf[8];
        EXPECT_EQ(eINVARGTYPE, kiv_valueToBuffer(&v, buf, sizeof buf, &len));
        EXPECT_EQ(42u, len);
    }
    int32_t elems[2] = {1, 2};
    KIV_VALUE a = fresh();
    kiv_valueSetInt32(&a, 0);
    a.elts = 2;
    a.vt.i32a = elems;
    size_t len = 0;
    // The element type int32 could be exported on its own, but elts makes this an array and the
    // union a pointer, which would be meaningless in a buffer. The call is refused even when only
    // the length is asked for.
    EXPECT_EQ(eINVARGTYPE, kiv_valueToBuffer(&a, nullptr, 0, &len));
    // A pointer type without its payload.
    kiv_valueInitWithStatusAndType(&a, vsOKAY, KIV_UUID);
    EXPECT_EQ(eINVARG, kiv_valueToBuffer(&a, nullptr, 0, &len));
    EXPECT_EQ(eINVNULLARG, kiv_valueToBuffer(nullptr, nullptr, 0, &len));
}

// ---- conversion ----------------------------------------------------------------

KIV_RETCODE convert(KIV_VALUE *dst, const KIV_VALUE *src, KIV_TYPE type, size_t maxLen, PSP_MEMTAG tag) {
    // The date and time formats, the separator and the remaining argument are fixed here, so the
    // tests state only the type, the limit and the tag.
    return kiv_valueConvert(dst, src, type, maxLen, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, tag);
}

KIV_RETCODE convertBytes(KIV_VALUE *dst, KIV_TYPE type, size_t maxLen, const void *src, KIV_TYPE srcType, size_t srcLen,
                         PSP_MEMTAG tag) {
    // The destination's type and limit come before the source bytes, and the source length follows
    // its type. For text that length includes the terminator, as in the call that passes 6 for
    // "hello".
    return kiv_valueConvertFromBuffer(dst, type, maxLen, src, srcType, srcLen, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, tag);
}

TEST_F(ValueTest, ConvertSingleCharacterToInt8IsItsCode) {
    KIV_VALUE src = fresh();
    ASSERT_EQ(sOKAY, kiv_valueSetString(&src, "A"));
    KIV_VALUE dst = dirty(tag_);
    // A string of one character is not parsed as a number here: "A" is no digit, yet the call
    // succeeds with 65, its character code. The destination's old tag is dropped, since the result
    // owns no block.
    ASSERT_EQ(sOKAY, convert(&dst, &src, KIV_INT8, 0, tag_));
    EXPECT_EQ(KIV_INT8, dst.type);
    EXPECT_EQ(vsOKAY, dst.status);
    EXPECT_EQ(65, dst.vt.i8v);
    EXPECT_EQ(nullptr, dst.tag);

    // In place: the source is read before the destination is cleared.
    KIV_VALUE same = src;
    ASSERT_EQ(sOKAY, convert(&same, &same, KIV_INT8, 0, tag_));
    EXPECT_EQ(KIV_INT8, same.type);
    EXPECT_EQ(65, same.vt.i8v);
}

TEST_F(ValueTest, ConvertCopiesWhatNeedsNoConversion) {
    // Text kinds that differ only in the wide UTF-8 marking: a copy that keeps
    // the source's type, its text in the given tag.
    const struct {
        KIV_TYPE from, to;
    } pairs[] = {{KIV_VARCHAR, KIV_WVARCHAR_UTF8}, {KIV_WVARCHAR_UTF8, KIV_VARCHAR}, {KIV_CHAR, KIV_WCHAR_UTF8}};
    for (const auto &p : pairs) {
        SCOPED_TRACE(static_cast<uint32_t>(p.from));
        KIV_VALUE src = fresh();
        ASSERT_EQ(sOKAY, kiv_valueSetString(&src, "text"));
        // The setter marks the text as KIV_CHAR, so the type under test has to be written
        // afterwards.
        src.type = p.from;
        KIV_VALUE dst = fresh();
        ASSERT_EQ(sOKAY, convert(&dst, &src, p.to, 2, tag_));
        // The caller asked for the other type but receives the source's, so code after a
        // successful conversion should look at the type it got and not assume the one it
        // requested.
        EXPECT_EQ(p.from, dst.type);
        EXPECT_STREQ("text", dst.vt.cv); // the source's len bounds the copy, not dstMaxLen
        EXPECT_NE(src.vt.cv, dst.vt.cv);
        EXPECT_EQ(5u, dst.len);
    }

    KIV_VALUE src = fresh();
    kiv_valueSetInt32(&src, -9);
    KIV_VALUE dst = fresh();
    ASSERT_EQ(sOKAY, convert(&dst, &src, KIV_INT32, 0, tag_));
    EXPECT_EQ(KIV_INT32, dst.type);
    EXPECT_EQ(-9, dst.vt.i32v);

    // A NULL converts to a NULL of its own type, whatever was asked.
    kiv_valueSetNull(&src);
    ASSERT_EQ(sOKAY, convert(&dst, &src, KIV_CHAR, 0, tag_));
    EXPECT_EQ(vsNULL, dst.status);
    EXPECT_EQ(KIV_INT32, dst.type);

    EXPECT_EQ(eINVNULLARG, convert(nullptr, &src, KIV_INT32, 0, tag_));
    EXPECT_EQ(eINVNULLARG, convert(&dst, nullptr, KIV_INT32, 0, tag_));
}

TEST_F(ValueTest, ConvertPairWithoutConverterLeavesNoValue) {
    KIV_VALUE src = fresh();
    kiv_valueSetDate(&src, 738000);
    KIV_VALUE dst = dirty(tag_);
    // A date can be read as a number through kiv_valueGetDouble, but there is no conversion from
    // it to int32. After the failure the destination is reset and no longer has its tag, so the
    // tag must be set again before the value is reused with a copying setter.
    EXPECT_EQ(eINVCONVERT, convert(&dst, &src, KIV_INT32, 0, tag_));
    EXPECT_EQ(vsNOVAL, dst.status);
    EXPECT_EQ(nullptr, dst.tag);
}

TEST_F(ValueTest, ConvertSizingAndAllocationFailures) {
    // Binary from a type without a length cannot be sized.
    KIV_VALUE src;
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_ZERODIV);
    KIV_VALUE dst = dirty(tag_);
    // The sizing step fails before any memory is requested, which is why the error is a type
    // mismatch and not a lack of memory. The destination is already cleared at that point and does
    // not keep its former content.
    EXPECT_EQ(eTYPEMISMATCH, convert(&dst, &src, KIV_BINARY, 0, tag_));
    EXPECT_EQ(vsNOVAL, dst.status);
    EXPECT_EQ(KIV_NOVAL, dst.type);
    EXPECT_EQ(nullptr, dst.tag);

    // Text of a size no tag can hand out.
    KIV_VALUE text = fresh();
    ASSERT_EQ(sOKAY, kiv_valueSetString(&text, "abc"));
    // The limit, not the three letters of text, decides how much is requested here, so a very
    // large limit makes even a short conversion fail.
    EXPECT_EQ(eNOMEMORY, convert(&dst, &text, KIV_VARCHAR, kHuge, tag_));
    EXPECT_EQ(vsNOVAL, dst.status);

    // A subquery is left to the SQL engine: no value, no error.
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_SUBQUERY);
    dst = dirty(tag_);
    // The return code alone does not show that there is a result: it is sOKAY while the status is
    // vsNOVAL. Callers have to check both.
    EXPECT_EQ(sOKAY, convert(&dst, &src, KIV_INT32, 0, tag_));
    EXPECT_EQ(vsNOVAL, dst.status);
    EXPECT_EQ(KIV_NOVAL, dst.type);
}

TEST_F(ValueTest, ConvertFromBufferOfTheSameType) {
    // Raw bytes need not be aligned.
    alignas(8) unsigned char raw[16] = {};
    const int32_t n = -123456;
    // The buffer is aligned to 8, so an offset of 1 is certain to be misaligned for an int32. The
    // conversion has to copy the bytes; reading them through an int32 pointer would be undefined
    // behaviour.
    memcpy(raw + 1, &n, sizeof n);
    KIV_VALUE dst = dirty(tag_);
    ASSERT_EQ(sOKAY, convertBytes(&dst, KIV_INT32, 0, raw + 1, KIV_INT32, sizeof n, tag_));
    EXPECT_EQ(KIV_INT32, dst.type);
    EXPECT_EQ(vsOKAY, dst.status);
    EXPECT_EQ(n, dst.vt.i32v);
    EXPECT_EQ(0u, dst.len);
    EXPECT_EQ(nullptr, dst.tag);

    // Text into a smaller room is cut and terminated.
    ASSERT_EQ(sTRUNCATE, convertBytes(&dst, KIV_CHAR, 4, "hello", KIV_CHAR, 6, tag_));
    EXPECT_EQ(KIV_CHAR, dst.type);
    EXPECT_EQ(vsOKAY, dst.status);
    EXPECT_STREQ("hel", dst.vt.cv);
    EXPECT_EQ(4u, dst.len);

    const uint8_t uuid[16] = {0xDE, 0xAD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xEF};
    // The bytes are copied into the tag, so the caller's array may go away afterwards. The len
    // field becomes 16 here, while kiv_valueSetUuid leaves it at 0; as equality compares len,
    // values made in these two ways can differ in that field alone.
    ASSERT_EQ(sOKAY, convertBytes(&dst, KIV_UUID, 0, uuid, KIV_UUID, sizeof uuid, tag_));
    EXPECT_EQ(KIV_UUID, dst.type);
    EXPECT_NE(static_cast<const void *>(uuid), dst.vt.pv);
    EXPECT_EQ(0, memcmp(uuid, dst.vt.pv, 16));
    EXPECT_EQ(16u, dst.len);

    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(sOKAY, convertBytes(&dst, KIV_VARBINARY, 0, bytes, KIV_VARBINARY, 3, tag_));
    EXPECT_EQ(3u, dst.len);
    EXPECT_EQ(0, memcmp(bytes, dst.vt.pv, 3));

    // The source has the right number of bytes for an int32, but its declared type decides, and a
    // date has no conversion to that type. The result from the previous call is discarded and the
    // destination is left without a value.
    EXPECT_EQ(eINVCONVERT, convertBytes(&dst, KIV_INT32, 0, raw, KIV_DATE, 4, tag_));
    EXPECT_EQ(vsNOVAL, dst.status);
    EXPECT_EQ(eINVNULLARG, convertBytes(nullptr, KIV_INT32, 0, raw, KIV_INT32, 4, tag_));
    EXPECT_EQ(eINVNULLARG, convertBytes(&dst, KIV_INT32, 0, nullptr, KIV_INT32, 4, tag_));
}

TEST(ConvertDispatch, NullArguments) {
    KIV_VALUE v = fresh();
    kiv_valueSetInt8(&v, 1);
    // The dispatcher checks both pointers itself and so can be called directly, not only through
    // kiv_valueConvert. The null tag plays no part, since the call ends before anything is
    // allocated.
    EXPECT_EQ(eINVNULLARG, b_convertKivValue(nullptr, &v, KIV_INT8, 0, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, nullptr));
    EXPECT_EQ(eINVNULLARG, b_convertKivValue(&v, nullptr, KIV_INT8, 0, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, nullptr));
}

} // namespace value_test
} // namespace
