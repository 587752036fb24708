// convert_test.cpp - the conversion dispatch: the invariants of the type
// table, the matrix of codes and the converter table; code lookup with type
// folding; the three entry points (a value into a prepared value, arrays
// element by element, a value into a caller's buffer); empty slots; and the
// same-type converters with their truncation and piecewise reading rules.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "base/types/convert.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "base/types/value.h"

namespace {
namespace convert_test {

// The code matrix cnv_codes is one flat array of kN rows by kN columns, with the source type
// choosing the row. The table tests walk it by position with this count, so the order of typeData
// decides what each code belongs to.
constexpr int kN = CNV_TYPE_COUNT;

// Finds a type by linear search. Types that the dispatch folds into another, such as KIV_VARCHAR
// or KIV_BLOB, have no row of their own and give -1.
int indexOf(KIV_TYPE t) {
    for (int i = 0; i < kN; i++)
        if (typeData[i].type == t) return i;
    return -1;
}

// Reads the matrix directly, without the folding and the KIV_WCHAR refusal that b_convertVerify
// applies. Both types must be in typeData, because the result of indexOf goes into the index
// unchecked. For KIV_BINARY to itself the row and column are 2, so the entry is 2 * 22 + 2 = 46,
// which holds code 3.
CNVCODE rawCode(KIV_TYPE src, KIV_TYPE dst) { return cnv_codes[indexOf(src) * kN + indexOf(dst)]; }

// Gives a value that starts as KIV_NOVAL. Tests rely on that: a destination that still has this
// type after a refused conversion was not touched.
KIV_VALUE fresh() {
    KIV_VALUE v;
    kiv_valueInit(&v);
    return v;
}

// Fixes the date and time formats so that a test states just the types and the room. maxLen is the
// room behind a pointed-to destination, and 0 stands for a value's own storage or for no stated
// limit. The tag matters for arrays, which are converted into newly allocated memory.
KIV_RETCODE toValue(const KIV_VALUE *src, KIV_VALUE *dst, KIV_TYPE type, size_t maxLen, PSP_MEMTAG tag = nullptr) {
    return b_convertKivValue(src, dst, type, maxLen, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, tag);
}

// The counterpart of toValue for raw memory. Here bytesIn is taken literally, so 0 with a buffer
// means no room at all, while a null buf asks for the size. On success the size goes to out, which
// may be null; on an error out keeps its old content.
KIV_RETCODE toBuffer(const KIV_VALUE *src, KIV_TYPE type, void *buf, size_t bytesIn, size_t *out) {
    return b_convertKivValueToBuffer(src, type, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, buf, bytesIn, nullptr, out);
}

// Fixture for the tests that convert arrays. It supplies tag_, the memory tag under which the new
// destination arrays are allocated; the plain TEST cases need no tag, since their destinations are
// inline or point to the test's own memory.
class ConvertTest : public kivtest::TagTest {};

// ---- tables -------------------------------------------------------------------

TEST(ConvertTables, TypeTableOrder) {
    // The position of a type is its row and column in the matrix. Moving or inserting an entry in
    // typeData without rearranging cnv_codes would make pairs pick up the codes of their
    // neighbours.
    const KIV_TYPE order[kN] = {KIV_CHAR,      KIV_WCHAR,       KIV_BINARY, KIV_BOOL,   KIV_INT8,  KIV_UINT8,
                                KIV_INT16,     KIV_UINT16,      KIV_INT32,  KIV_UINT32, KIV_INT64, KIV_UINT64,
                                KIV_FLOAT,     KIV_DOUBLE,      KIV_BCD,    KIV_DATE,   KIV_TIME,  KIV_TIMETZ,
                                KIV_TIMESTAMP, KIV_TIMESTAMPTZ, KIV_ROWID,  KIV_UUID};
    for (int i = 0; i < kN; i++) EXPECT_EQ(order[i], typeData[i].type) << i;
}

// Counts the matrix in two ways, by pairs and by distinct slots, and then checks that the slots
// split without overlap into those named by ordinary pairs, those named by pairs with KIV_WCHAR
// and those no pair names. A new conversion therefore changes the row count, the total and usually
// one of the set sizes.
TEST(ConvertTables, MatrixCountsAndSlots) {
    // Non-zero entries per source row, in type table order.
    const int perRow[kN] = {22, 22, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 15, 15, 15, 5, 6, 6, 7, 7, 11, 4};
    int total = 0;
    // Sets are used because several pairs can share a slot: KIV_BOOL to KIV_INT32 and to
    // KIV_UINT32 both have code 73. That is how 250 ordinary pairs come down to 227 slots.
    std::set<CNVCODE> named;     // slots that pairs without KIV_WCHAR name
    std::set<CNVCODE> wideSlots; // slots that pairs with KIV_WCHAR name
    const int wide = indexOf(KIV_WCHAR);
    for (int s = 0; s < kN; s++) {
        int row = 0;
        for (int d = 0; d < kN; d++) {
            const CNVCODE c = cnv_codes[s * kN + d];
            // Stops the test at once on a code out of range, since the codes collected here are
            // used further down as indexes into cnvFcns.
            ASSERT_LT(c, CNV_FCN_COUNT);
            if (c == 0) continue;
            row++;
            (s == wide || d == wide ? wideSlots : named).insert(c);
        }
        EXPECT_EQ(perRow[s], row) << "row " << s;
        total += row;
    }
    // The 293 pairs are 250 ordinary ones plus 43 with KIV_WCHAR: its full row of 22 and its
    // column in the other 21 rows. Two of those 43 share a slot, which leaves 42 wide slots.
    EXPECT_EQ(293, total);
    EXPECT_EQ(227u, named.size());
    EXPECT_EQ(42u, wideSlots.size());
    // The wide slots must stay apart from the ordinary ones. If an ordinary pair shared one of
    // these empty slots, it would be listed in the matrix and still have nothing to convert it.
    for (CNVCODE c : wideSlots) {
        EXPECT_EQ(0u, named.count(c)) << c;
        EXPECT_EQ(nullptr, cnvFcns[c]) << c;
    }
    // Slots that no pair names; 219 to 227 are the packed-decimal converters.
    std::vector<CNVCODE> unnamed = {0, 19, 41, 65, 80, 95, 110, 125, 140, 155, 170, 185, 199};
    // Adds 15 slots to the 13 listed above, 28 in all.
    for (CNVCODE c = 213; c <= 227; c++) unnamed.push_back(c);
    for (CNVCODE c : unnamed) {
        EXPECT_EQ(0u, named.count(c)) << c;
        EXPECT_EQ(0u, wideSlots.count(c)) << c;
    }
    // With no overlap between the three groups, their sizes must add up to the whole converter
    // table: 227 + 42 + 28 = 297, which is slots 0 to 296. A slot added to the table but left out
    // of the matrix and of the list above shows up here.
    EXPECT_EQ(size_t{CNV_FCN_COUNT}, named.size() + wideSlots.size() + unnamed.size());
    // A slot that holds a converter is one a pair or the packed decimals name.
    for (int c = 0; c < CNV_FCN_COUNT; c++) {
        // The check in the other direction: a converter placed in a slot that nothing names could
        // not be reached through the matrix. Slots 219 to 227 are the exception allowed for.
        if (cnvFcns[c] == nullptr) continue;
        EXPECT_TRUE(named.count(static_cast<uint16_t>(c)) != 0 || (c >= 219 && c <= 227)) << c;
    }
}

// Spot checks of single entries, which the counts can't replace: two codes swapped within a row
// would leave each total unchanged.
TEST(ConvertTables, DocumentedCodes) {
    // Code 0 in this list means that the pair does not convert, as for KIV_DATE to KIV_INT32. Some
    // codes appear twice on purpose, for example 4 for KIV_BINARY into both KIV_INT8 and
    // KIV_DOUBLE, where one converter serves several destination types.
    const struct {
        KIV_TYPE src, dst;
        CNVCODE code;
    } cases[] = {
        {KIV_CHAR, KIV_CHAR, 1},      {KIV_CHAR, KIV_BINARY, 6},        {KIV_CHAR, KIV_BCD, 18},
        {KIV_CHAR, KIV_DATE, 20},     {KIV_CHAR, KIV_UUID, 26},         {KIV_WCHAR, KIV_CHAR, 27},
        {KIV_WCHAR, KIV_WCHAR, 2},    {KIV_WCHAR, KIV_BCD, 40},         {KIV_WCHAR, KIV_DATE, 42},
        {KIV_WCHAR, KIV_UUID, 48},    {KIV_BINARY, KIV_CHAR, 49},       {KIV_BINARY, KIV_BINARY, 3},
        {KIV_BINARY, KIV_BOOL, 51},   {KIV_BINARY, KIV_INT8, 4},        {KIV_BINARY, KIV_DOUBLE, 4},
        {KIV_BINARY, KIV_BCD, 0},     {KIV_BINARY, KIV_UUID, 52},       {KIV_BOOL, KIV_BINARY, 270},
        {KIV_BOOL, KIV_BOOL, 69},     {KIV_BOOL, KIV_INT32, 73},        {KIV_BOOL, KIV_UINT32, 73},
        {KIV_BOOL, KIV_UINT64, 75},   {KIV_BOOL, KIV_ROWID, 0},         {KIV_UINT8, KIV_UINT32, 74},
        {KIV_UINT8, KIV_UINT64, 76},  {KIV_UINT8, KIV_ROWID, 81},       {KIV_INT8, KIV_BOOL, 268},
        {KIV_INT8, KIV_INT8, 269},    {KIV_INT8, KIV_UINT8, 55},        {KIV_INT8, KIV_ROWID, 66},
        {KIV_INT16, KIV_INT16, 273},  {KIV_INT16, KIV_UINT16, 87},      {KIV_UINT16, KIV_INT16, 102},
        {KIV_INT32, KIV_ROWID, 126},  {KIV_UINT32, KIV_INT32, 134},     {KIV_INT64, KIV_UINT64, 151},
        {KIV_UINT64, KIV_INT64, 166}, {KIV_UINT64, KIV_ROWID, 171},     {KIV_FLOAT, KIV_FLOAT, 285},
        {KIV_FLOAT, KIV_DOUBLE, 183}, {KIV_FLOAT, KIV_ROWID, 0},        {KIV_DOUBLE, KIV_FLOAT, 197},
        {KIV_BCD, KIV_CHAR, 200},     {KIV_BCD, KIV_BCD, 289},          {KIV_DATE, KIV_INT32, 0},
        {KIV_DATE, KIV_DATE, 290},    {KIV_DATE, KIV_TIMESTAMPTZ, 231}, {KIV_TIME, KIV_TIMETZ, 234},
        {KIV_TIMETZ, KIV_TIME, 239},  {KIV_TIMESTAMP, KIV_TIMETZ, 246}, {KIV_TIMESTAMPTZ, KIV_TIMESTAMP, 253},
        {KIV_ROWID, KIV_CHAR, 254},   {KIV_ROWID, KIV_INT8, 256},       {KIV_ROWID, KIV_INT64, 262},
        {KIV_ROWID, KIV_UINT64, 263}, {KIV_ROWID, KIV_ROWID, 295},      {KIV_ROWID, KIV_FLOAT, 0},
        {KIV_UUID, KIV_BINARY, 266},  {KIV_UUID, KIV_UUID, 296},        {KIV_UUID, KIV_INT8, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.code, rawCode(c.src, c.dst)) << static_cast<int>(c.src) << " -> " << static_cast<int>(c.dst);
}

TEST(ConvertTables, SharedAndSameTypeConverters) {
    // Row ids read as uint64: three pairs share one converter.
    EXPECT_EQ(cnvFcns[263], cnvFcns[295]);
    EXPECT_EQ(cnvFcns[283], cnvFcns[295]);
    // Needed beside the two comparisons above, which would also hold if the three slots were all
    // empty.
    EXPECT_NE(nullptr, cnvFcns[295]);
    // Every type but KIV_WCHAR converts into itself through a converter.
    for (int i = 0; i < kN; i++) {
        // Entries of a type into itself lie on the diagonal, kN + 1 apart. The assertion on c
        // comes first because slot 0 is the mark for "no conversion" and must not be looked up as
        // a converter.
        const CNVCODE c = cnv_codes[i * kN + i];
        ASSERT_NE(0, c) << i;
        if (typeData[i].type == KIV_WCHAR)
            EXPECT_EQ(nullptr, cnvFcns[c]);
        else
            EXPECT_NE(nullptr, cnvFcns[c]) << i;
    }
}

// ---- code lookup --------------------------------------------------------------

// The table's invariant: every pair the matrix names converts through a
// converter of its own slot, except the pairs with KIV_WCHAR, whose slots
// stay empty; the dispatch agrees with the table on which pairs convert.
TEST(ConvertTables, EveryNamedPairHasAConverter) {
    // Goes through all pairs and compares three things: the matrix entry, the converter slot and
    // the answer of b_convertVerify. Filling a slot or changing an entry without the others makes
    // one of the comparisons fail.
    const int wide = indexOf(KIV_WCHAR);
    int filled = 0;
    for (int s = 0; s < kN; s++) {
        for (int d = 0; d < kN; d++) {
            const CNVCODE c = cnv_codes[s * kN + d];
            // A pair counts as convertible when it has a code and neither side is KIV_WCHAR. The
            // matrix does list codes for the wide pairs, so a nonzero code alone is not enough.
            const bool named = c != 0 && s != wide && d != wide;
            if (c != 0 && !named) {
                EXPECT_EQ(nullptr, cnvFcns[c]) << "slot " << c;
            }
            if (named) {
                EXPECT_NE(nullptr, cnvFcns[c])
                    << "slot " << c << ": " << typeData[s].type << " -> " << typeData[d].type;
                filled++;
            }
            // The code that comes back is compared just for pairs that convert, because a refused
            // lookup leaves the variable as it was.
            CNVCODE got = 0;
            EXPECT_EQ(named ? sOKAY : eINVCONVERT, b_convertVerify(typeData[s].type, typeData[d].type, &got))
                << typeData[s].type << " -> " << typeData[d].type;
            if (named) {
                EXPECT_EQ(c, got);
            }
        }
    }
    // This counts pairs and not slots: 293 listed pairs less the 43 with KIV_WCHAR. Pairs that
    // share a converter are each counted.
    EXPECT_EQ(250, filled);
    // The packed-decimal converters, which no pair names, are there too.
    for (int c = 219; c <= 227; c++) EXPECT_NE(nullptr, cnvFcns[c]) << c;
}

// Lookup first maps the variants of a type to the one that has a row. KIV_VARCHAR is looked up as
// KIV_CHAR, so its code into KIV_INT32 is 12, and KIV_BLOB into KIV_VARBINARY becomes binary into
// binary with code 3. The UTF-8 wide kinds fold into KIV_CHAR too, unlike plain KIV_WCHAR.
TEST(ConvertLookup, FoldsWideAndLargeKinds) {
    CNVCODE code = 0;
    EXPECT_EQ(sOKAY, b_convertVerify(KIV_VARCHAR, KIV_INT32, &code));
    EXPECT_EQ(12, code);
    EXPECT_EQ(sOKAY, b_convertVerify(KIV_BLOB, KIV_VARBINARY, &code));
    EXPECT_EQ(3, code);
    const KIV_TYPE text[] = {KIV_WCHAR_UTF8, KIV_VARCHAR, KIV_WVARCHAR_UTF8, KIV_CLOB, KIV_WCLOB_UTF8};
    for (KIV_TYPE t : text) {
        EXPECT_EQ(sOKAY, b_convertVerify(t, KIV_CLOB, &code)) << static_cast<int>(t);
        EXPECT_EQ(1, code);
    }
    EXPECT_EQ(sOKAY, b_convertVerify(KIV_ROWID, KIV_ROWID, &code));
    EXPECT_EQ(295, code);
    // Only asking whether a pair converts.
    EXPECT_EQ(sOKAY, b_convertVerify(KIV_BOOL, KIV_UINT32, nullptr));
}

// A refused lookup gives eINVCONVERT and leaves the caller's code alone, whichever side holds the
// type that can't convert. The 77 is a marker that would show a write.
TEST(ConvertLookup, PairsThatDoNotConvert) {
    const KIV_TYPE others[] = {KIV_CHAR, KIV_INT32, KIV_BINARY, KIV_UUID};
    const KIV_TYPE never[] = {KIV_WCHAR, KIV_WVARCHAR, KIV_WCLOB, KIV_SUBQUERY, KIV_NOVAL};
    for (KIV_TYPE n : never) {
        for (KIV_TYPE o : others) {
            CNVCODE code = 77;
            EXPECT_EQ(eINVCONVERT, b_convertVerify(n, o, &code)) << static_cast<int>(n);
            EXPECT_EQ(eINVCONVERT, b_convertVerify(o, n, &code)) << static_cast<int>(n);
            EXPECT_EQ(77, code);
        }
    }
    EXPECT_EQ(eINVCONVERT, b_convertVerify(KIV_WCHAR, KIV_WCHAR, nullptr));
    // Both types of these two pairs have rows in the table, but their matrix entry is 0. They are
    // refused for the pair and not for an unknown type.
    EXPECT_EQ(eINVCONVERT, b_convertVerify(KIV_DATE, KIV_INT32, nullptr));
    EXPECT_EQ(eINVCONVERT, b_convertVerify(KIV_UUID, KIV_DATE, nullptr));
}

// getKivValuePtr goes by the type it is passed and by elts, not by the type stored in the value.
// The same value can thus be asked about as several types, and the answer is either the address of
// vt itself or the pointer kept in it.
TEST(ConvertLookup, PayloadAddress) {
    KIV_VALUE v = fresh();
    kiv_valueSetInt32(&v, 5);
    EXPECT_EQ(static_cast<const void *>(&v.vt), getKivValuePtr(&v, KIV_INT32));
    int32_t arr[2] = {1, 2};
    // The members of vt share storage, so this pointer is also what the later calls find when they
    // ask for text, large objects or a timestamp with zone. Setting elts is what turns the inline
    // integer into an array for KIV_INT32.
    v.vt.i32a = arr;
    v.elts = 2;
    EXPECT_EQ(static_cast<const void *>(arr), getKivValuePtr(&v, KIV_INT32));
    // Dates are always inline, text and the large kinds always pointed to.
    EXPECT_EQ(static_cast<const void *>(&v.vt), getKivValuePtr(&v, KIV_DATE));
    EXPECT_EQ(static_cast<const void *>(arr), getKivValuePtr(&v, KIV_CLOB));
    EXPECT_EQ(static_cast<const void *>(arr), getKivValuePtr(&v, KIV_TIMESTAMPTZ));
    // Wide text has no payload address, in line with the lookup, which refuses these types as
    // well.
    EXPECT_EQ(nullptr, getKivValuePtr(&v, KIV_WCHAR));
    EXPECT_EQ(nullptr, getKivValuePtr(&v, KIV_WVARCHAR));
}

// ---- one value into a prepared value ------------------------------------------

TEST(ConvertValue, SameTypeScalars) {
    KIV_VALUE src = fresh();
    KIV_VALUE dst = fresh();
    kiv_valueSetInt64(&src, -1234567890123LL);
    ASSERT_EQ(sOKAY, toValue(&src, &dst, KIV_INT64, 0));
    EXPECT_EQ(KIV_INT64, dst.type);
    EXPECT_EQ(vsOKAY, dst.status);
    EXPECT_EQ(-1234567890123LL, dst.vt.i64v);
    EXPECT_EQ(8u, dst.len); // bytes produced

    kiv_valueSetFloat(&src, 2.5f);
    ASSERT_EQ(sOKAY, toValue(&src, &dst, KIV_FLOAT, 0));
    EXPECT_EQ(2.5f, dst.vt.fv);

    // A row id with its top bits set is above the largest signed 64-bit number. It must come
    // through the shared uint64 converter bit for bit.
    kiv_valueSetRowId(&src, 0xFF00000000000001ull);
    ASSERT_EQ(sOKAY, toValue(&src, &dst, KIV_ROWID, 0));
    EXPECT_EQ(0xFF00000000000001ull, dst.vt.ridv);

    kiv_valueSetTime(&src, 12345);
    ASSERT_EQ(sOKAY, toValue(&src, &dst, KIV_TIME, 0));
    EXPECT_EQ(KIV_TIME, dst.type);
    EXPECT_EQ(12345u, dst.vt.tmv);

    // A boolean reads as one byte and comes out 0 or 1.
    dst = fresh();
    kiv_valueSetBoolean(&src, 7);
    ASSERT_EQ(sOKAY, toValue(&src, &dst, KIV_BOOL, 0));
    EXPECT_EQ(1, dst.vt.bv);
    EXPECT_EQ(1u, dst.len);

    // The destination takes the source's status, whatever it is.
    kiv_valueSetUInt16(&src, 65535);
    // A status of vsEMPTY does not stop the conversion: the call still gives sOKAY, and the number
    // is carried over together with the status.
    src.status = vsEMPTY;
    ASSERT_EQ(sOKAY, toValue(&src, &dst, KIV_UINT16, 0));
    EXPECT_EQ(vsEMPTY, dst.status);
    EXPECT_EQ(65535, dst.vt.u16v);
}

// For these types vt holds a pointer, so the caller must put the address of its own memory into
// the destination before the call. The converters write through that pointer, and maxLen tells
// them how far they may go.
TEST(ConvertValue, PointedToPayloads) {
    // Text into a prepared buffer: cut with a terminator and sTRUNCATE.
    KIV_VALUE src = fresh();
    ASSERT_EQ(sOKAY, kiv_valueSetString(&src, "conversion"));
    src.type = KIV_VARCHAR;
    char buf[8];
    memset(buf, 'x', sizeof buf);
    KIV_VALUE dst = fresh();
    dst.vt.pv = buf;
    // The room of 5 includes the terminator: four characters and a zero byte are written, and len
    // is 5. The 'x' at index 5 shows that nothing went past the room.
    ASSERT_EQ(sTRUNCATE, toValue(&src, &dst, KIV_CHAR, 5));
    EXPECT_STREQ("conv", buf);
    EXPECT_EQ('x', buf[5]);
    EXPECT_EQ(KIV_CHAR, dst.type);
    EXPECT_EQ(5u, dst.len);

    // Without a buffer only the size is reported.
    dst = fresh();
    // The size counts the terminator, 10 characters + 1 = 11. The null pointer asks for it; the
    // result is sOKAY and not sTRUNCATE, as nothing was cut.
    ASSERT_EQ(sOKAY, toValue(&src, &dst, KIV_CLOB, 0));
    EXPECT_EQ(11u, dst.len);
    EXPECT_EQ(nullptr, dst.vt.pv);

    KIV_BCD_T bcd{};
    bcd.prec = 3;
    bcd.data[1] = 4;
    KIV_BCD_T out{};
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_BCD);
    src.vt.bcd = &bcd;
    dst = fresh();
    dst.vt.bcd = &out;
    ASSERT_EQ(sOKAY, toValue(&src, &dst, KIV_BCD, sizeof out));
    EXPECT_EQ(0, memcmp(&bcd, &out, sizeof out));
    EXPECT_EQ(37u, dst.len);

    const KIV_PACKED_TIMESTAMPTZ_T ts = {738000, 4500, -120};
    KIV_PACKED_TIMESTAMPTZ_T tsOut{};
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_TIMESTAMPTZ);
    src.vt.tszv = &ts;
    dst = fresh();
    dst.vt.tszv = &tsOut;
    // Here the pointer is set and maxLen is 0, which for a fixed-width type means room for exactly
    // one element. A nonzero maxLen below the element size is refused instead.
    ASSERT_EQ(sOKAY, toValue(&src, &dst, KIV_TIMESTAMPTZ, 0));
    EXPECT_EQ(0, memcmp(&ts, &tsOut, sizeof ts));

    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    uint8_t bin[3] = {};
    ASSERT_EQ(sOKAY, kiv_valueSetBinary(&src, bytes, sizeof bytes));
    src.type = KIV_BLOB;
    dst = fresh();
    dst.vt.pv = bin;
    // Binary data has no terminator, so all 3 bytes of room carry data, where text would give up
    // one of them. The result reports the destination type as asked for, KIV_VARBINARY, and not
    // the folded one.
    ASSERT_EQ(sTRUNCATE, toValue(&src, &dst, KIV_VARBINARY, sizeof bin));
    EXPECT_EQ(0, memcmp(bytes, bin, sizeof bin));
    EXPECT_EQ(3u, dst.len);
    EXPECT_EQ(KIV_VARBINARY, dst.type);
}

// A pointed-to destination that says it holds less than one element of a
// fixed-width type gets nothing: the converters would write a whole element.
TEST(ConvertValue, PointedToRoomBelowOneElementIsRefused) {
    const KIV_PACKED_TIMESTAMPTZ_T stamp = {738000, 4500, -120};
    KIV_UUID_T uuid;
    memset(&uuid, 0x5A, sizeof uuid);
    KIV_BCD_T bcd{};
    bcd.prec = 1;
    bcd.exp = 1;
    bcd.data[1] = 7;
    KIV_VALUE stampValue, uuidValue, bcdValue, dateValue, number, uuidText;
    kiv_valueInitWithStatusAndType(&stampValue, vsOKAY, KIV_TIMESTAMPTZ);
    stampValue.vt.tszv = &stamp;
    kiv_valueInitWithStatusAndType(&uuidValue, vsOKAY, KIV_UUID);
    uuidValue.vt.uuid = &uuid;
    kiv_valueInitWithStatusAndType(&bcdValue, vsOKAY, KIV_BCD);
    bcdValue.vt.bcd = &bcd;
    dateValue = fresh();
    kiv_valueSetDate(&dateValue, 738000);
    number = fresh();
    kiv_valueSetInt32(&number, 7);
    uuidText = fresh();
    ASSERT_EQ(sOKAY, kiv_valueSetString(&uuidText, "5a5a5a5a-5a5a-5a5a-5a5a-5a5a5a5a5a5a"));
    // The rooms are set against element sizes of 12 bytes for a timestamp with zone, 16 for a UUID
    // and 37 for a decimal. 11, 15 and 36 are one byte short, the other rooms far below. Copies
    // and real conversions are both listed, because the rule must hold whichever converter runs.
    const struct {
        const char *what;
        const KIV_VALUE *src;
        KIV_TYPE dst;
        size_t room;
    } cases[] = {
        {"timestamp with zone copy", &stampValue, KIV_TIMESTAMPTZ, 5},
        {"timestamp with zone copy, one byte short", &stampValue, KIV_TIMESTAMPTZ, 11},
        {"date to timestamp with zone", &dateValue, KIV_TIMESTAMPTZ, 8},
        {"UUID copy", &uuidValue, KIV_UUID, 15},
        {"text to UUID", &uuidText, KIV_UUID, 4},
        {"decimal copy", &bcdValue, KIV_BCD, 36},
        {"integer to decimal", &number, KIV_BCD, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer is larger than any element used here, so a converter that ignored the room
        // would write inside it and be seen, without damaging other memory. All 64 bytes are
        // compared afterwards.
        std::vector<uint8_t> buf(64, 0xAA);
        KIV_VALUE dst;
        kiv_valueInitWithStatusAndType(&dst, vsNOVAL, KIV_NOVAL);
        dst.vt.pv = buf.data();
        EXPECT_EQ(eDATALOST, toValue(c.src, &dst, c.dst, c.room));
        EXPECT_EQ(std::vector<uint8_t>(64, 0xAA), buf);
        EXPECT_EQ(KIV_NOVAL, dst.type);
        EXPECT_EQ(vsNOVAL, dst.status);
    }

    // The same-type date and time copies themselves: a room below one
    // element is lost data, 0 is one value's own storage.
    std::vector<uint8_t> buf(64, 0xAA);
    // Calls the converter itself, past the dispatch, to show that it applies the rule on its own.
    // The block is cleared first, so each field not set below is zero.
    CNVCB cb;
    memset(&cb, 0, sizeof cb);
    cb.pvSrc = &stamp;
    cb.pvDst = buf.data();
    cb.tDstLen = 5;
    EXPECT_EQ(eDATALOST, cnv_timestampTZToTimestampTZ(&cb));
    EXPECT_EQ(std::vector<uint8_t>(64, 0xAA), buf);
    cb.tDstLen = 0;
    ASSERT_EQ(sOKAY, cnv_timestampTZToTimestampTZ(&cb));
    EXPECT_EQ(0, memcmp(&stamp, buf.data(), sizeof stamp));
    // The first byte after the 12 that were copied: with a room of 0 exactly one element is
    // written.
    EXPECT_EQ(0xAA, buf[sizeof stamp]);
}

// The result fields are filled in after a successful conversion. A caller whose conversion fails
// can go on using the value it had, with its type, status and length as before.
TEST(ConvertValue, FailuresLeaveTheDestinationAlone) {
    KIV_VALUE dst = fresh();
    kiv_valueSetInt8(&dst, 9);
    dst.len = 3;
    const KIV_VALUE before = dst;
    // Compares the fields one by one against the copy taken above. The length of 3 is a value no
    // int8 conversion gives, so a stray update of len would be noticed.
    auto unchanged = [&] {
        EXPECT_EQ(before.status, dst.status);
        EXPECT_EQ(before.type, dst.type);
        EXPECT_EQ(before.elts, dst.elts);
        EXPECT_EQ(before.len, dst.len);
        EXPECT_EQ(before.vt.i8v, dst.vt.i8v);
    };

    // A converter's error: text without its payload.
    KIV_VALUE src;
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_CHAR);
    src.len = 4;
    uint8_t room[4];
    // The pointer takes the place of the int8 number in vt, so this case needs its own copy to
    // compare with. The starting value is put back afterwards for the cases that follow.
    dst.vt.pv = room;
    const KIV_VALUE withRoom = dst;
    EXPECT_EQ(eINVARG, toValue(&src, &dst, KIV_CHAR, sizeof room));
    EXPECT_EQ(withRoom.vt.pv, dst.vt.pv);
    dst = before;
    unchanged();

    // A pair the matrix does not list, and the pairs with KIV_WCHAR.
    kiv_valueSetDate(&src, 738000);
    EXPECT_EQ(eINVCONVERT, toValue(&src, &dst, KIV_INT32, 0));
    unchanged();
    ASSERT_EQ(sOKAY, kiv_valueSetString(&src, "w"));
    EXPECT_EQ(eINVCONVERT, toValue(&src, &dst, KIV_WCHAR, 0));
    unchanged();
    // Relabelling the value is enough to test the other direction: the pair is refused by its
    // types before the text is looked at.
    src.type = KIV_WCHAR;
    EXPECT_EQ(eINVCONVERT, toValue(&src, &dst, KIV_CHAR, 0));
    unchanged();

    EXPECT_EQ(eINVNULLARG, toValue(nullptr, &dst, KIV_INT8, 0));
    EXPECT_EQ(eINVNULLARG, toValue(&src, nullptr, KIV_INT8, 0));
}

// Every pair the matrix lists either has its converter or answers
// eINVCONVERT: an empty slot is never called.
TEST(ConvertValue, EmptySlotsAnswerInvConvert) {
    // Source and destination point to real memory, so that a refusal can come just from the pair
    // and not from a missing payload or too little room.
    alignas(8) uint8_t payload[64] = {1};
    alignas(8) uint8_t out[64];
    int empty = 0;
    for (int s = 0; s < kN; s++) {
        for (int d = 0; d < kN; d++) {
            const CNVCODE c = cnv_codes[s * kN + d];
            // Picks the pairs that have a code but no converter behind it. Calling such a slot
            // would be a call through a null pointer, so both entry points must look at the slot
            // before they use it.
            if (c == 0 || cnvFcns[c] != nullptr) continue;
            empty++;
            KIV_VALUE src;
            kiv_valueInitWithStatusAndType(&src, vsOKAY, typeData[s].type);
            src.vt.pv = payload;
            src.len = 1;
            KIV_VALUE dst = fresh();
            dst.vt.pv = out;
            EXPECT_EQ(eINVCONVERT, toValue(&src, &dst, typeData[d].type, sizeof out)) << s << " -> " << d;
            EXPECT_EQ(KIV_NOVAL, dst.type);
            size_t n = 99;
            EXPECT_EQ(eINVCONVERT, toBuffer(&src, typeData[d].type, out, sizeof out, &n)) << s << " -> " << d;
            EXPECT_EQ(99u, n);
        }
    }
    // The lower bound also guards the loop itself: without it the test would pass when no pair got
    // beyond the filter above.
    EXPECT_GE(empty, 43); // at least every pair with KIV_WCHAR
}

// ---- arrays -------------------------------------------------------------------

TEST_F(ConvertTest, ArraysGoElementByElement) {
    int16_t in[4] = {-32768, -1, 0, 32767};
    KIV_VALUE src;
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_INT16);
    src.vt.i16a = in;
    src.elts = 4;
    KIV_VALUE dst = fresh();
    ASSERT_EQ(sOKAY, toValue(&src, &dst, KIV_INT16, 0, tag_));
    EXPECT_EQ(KIV_INT16, dst.type);
    EXPECT_EQ(vsOKAY, dst.status);
    EXPECT_EQ(4u, dst.elts);
    EXPECT_EQ(0u, dst.len);
    ASSERT_NE(nullptr, dst.vt.i16a);
    EXPECT_NE(in, dst.vt.i16a); // a new array
    EXPECT_EQ(0, memcmp(in, dst.vt.i16a, sizeof in));

    // Booleans are KIV_BOOL_T elements; a uint8 array becomes 0s and 1s.
    uint8_t bytes[3] = {0, 7, 1};
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_UINT8);
    src.vt.u8a = bytes;
    src.elts = 3;
    ASSERT_EQ(sOKAY, b_convertKivArray(&src, &dst, KIV_BOOL, tag_));
    EXPECT_EQ(KIV_BOOL, dst.type);
    EXPECT_EQ(0, dst.vt.ba[0]);
    EXPECT_EQ(1, dst.vt.ba[1]);
    EXPECT_EQ(1, dst.vt.ba[2]);

    KIV_BOOL_T bools[3] = {1, 0, 5};
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_BOOL);
    src.vt.ba = bools;
    src.elts = 3;
    ASSERT_EQ(sOKAY, b_convertKivArray(&src, &dst, KIV_UINT8, tag_));
    EXPECT_EQ(1, dst.vt.u8a[0]);
    EXPECT_EQ(0, dst.vt.u8a[1]);
    EXPECT_EQ(1, dst.vt.u8a[2]);

    // -1e300 is far beyond the range of a float, so it would not survive a detour through the
    // smaller type.
    double dv[2] = {0.5, -1e300};
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_DOUBLE);
    src.vt.da = dv;
    src.elts = 2;
    ASSERT_EQ(sOKAY, toValue(&src, &dst, KIV_DOUBLE, 0, tag_));
    EXPECT_EQ(0.5, dst.vt.da[0]);
    EXPECT_EQ(-1e300, dst.vt.da[1]);
}

TEST_F(ConvertTest, ArrayEdges) {
    int32_t in[2] = {1, 2};
    KIV_VALUE src;
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_INT32);
    src.vt.i32a = in;
    src.elts = 2;

    // Only booleans, integers and floating values hold arrays.
    KIV_VALUE dst = fresh();
    // The element type KIV_INT32 does convert to KIV_CHAR as a single value. It is the array that
    // is refused, before the destination is changed.
    EXPECT_EQ(eINVCONVERT, toValue(&src, &dst, KIV_CHAR, 0, tag_));
    EXPECT_EQ(KIV_NOVAL, dst.type);
    EXPECT_EQ(eINVCONVERT, b_convertKivArray(&src, &dst, KIV_DATE, tag_));

    // No elements: no array.
    KIV_VALUE none;
    kiv_valueInitWithStatusAndType(&none, vsOKAY, KIV_INT32);
    dst = fresh();
    ASSERT_EQ(sOKAY, b_convertKivArray(&none, &dst, KIV_INT64, tag_));
    EXPECT_EQ(KIV_INT64, dst.type);
    EXPECT_EQ(0u, dst.elts);
    EXPECT_EQ(nullptr, dst.vt.pv);

    // An array no tag can hold.
    src.elts = UINT32_MAX;
    dst = fresh();
    EXPECT_EQ(eNOMEMORY, b_convertKivArray(&src, &dst, KIV_INT64, tag_));
    EXPECT_EQ(KIV_INT64, dst.type);
    EXPECT_EQ(UINT32_MAX, dst.elts);

    EXPECT_EQ(eINVNULLARG, b_convertKivArray(nullptr, &dst, KIV_INT32, tag_));
    EXPECT_EQ(eINVNULLARG, b_convertKivArray(&src, nullptr, KIV_INT32, tag_));
}

// A failed element must not be hidden behind the success of a later one.
TEST_F(ConvertTest, ArrayReportsTheFirstFailure) {
    int16_t in[3] = {1, 2, 3};
    KIV_VALUE src;
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_INT16);
    src.vt.i16a = in;
    src.elts = 3;
    KIV_VALUE dst = fresh();
    in[0] = 200; // out of range for int8; the later elements convert
    ASSERT_EQ(eRANGE, b_convertKivArray(&src, &dst, KIV_INT8, tag_));
    EXPECT_EQ(0, dst.vt.i8a[0]);
    EXPECT_EQ(2, dst.vt.i8a[1]);
    EXPECT_EQ(3, dst.vt.i8a[2]);
}

// ---- into a caller's buffer ---------------------------------------------------

TEST(ConvertToBuffer, ArraysGoWhole) {
    int16_t in[3] = {10, -20, 30};
    KIV_VALUE src;
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_INT16);
    src.vt.i16a = in;
    src.elts = 3;
    int16_t out[4] = {0, 0, 0, 77};
    size_t n = 0;
    ASSERT_EQ(sOKAY, toBuffer(&src, KIV_INT16, out, sizeof out, &n));
    EXPECT_EQ(6u, n);
    EXPECT_EQ(0, memcmp(in, out, sizeof in));
    EXPECT_EQ(77, out[3]);

    // Less room: whole elements only.
    memset(out, 0, sizeof out);
    // 5 bytes hold two whole int16 values, so 4 bytes are written and the fifth is left unused.
    // This counts as a truncation and not as lost data, since at least one element fits.
    ASSERT_EQ(sTRUNCATE, toBuffer(&src, KIV_INT16, out, 5, &n));
    EXPECT_EQ(4u, n);
    EXPECT_EQ(10, out[0]);
    EXPECT_EQ(-20, out[1]);
    EXPECT_EQ(0, out[2]);

    // No buffer: the size needed.
    ASSERT_EQ(sOKAY, toBuffer(&src, KIV_INT16, nullptr, 0, &n));
    EXPECT_EQ(6u, n);
    KIV_VALUE text = fresh();
    ASSERT_EQ(sOKAY, kiv_valueSetString(&text, "hello"));
    // Text reports its terminator too, 5 + 1 = 6, so the number can be used directly as the buffer
    // size for a second call.
    ASSERT_EQ(sOKAY, toBuffer(&text, KIV_VARCHAR, nullptr, 0, &n));
    EXPECT_EQ(6u, n);
    ASSERT_EQ(sOKAY, toBuffer(&text, KIV_VARCHAR, nullptr, 0, nullptr));
}

TEST(ConvertToBuffer, RefusalsWriteNothing) {
    KIV_VALUE src = fresh();
    kiv_valueSetInt32(&src, 0x11223344);
    uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    size_t n = 99;
    // A buffer that says it is smaller than one element.
    EXPECT_EQ(eDATALOST, toBuffer(&src, KIV_INT32, out, 2, &n));
    EXPECT_EQ(0xAA, out[0]);
    EXPECT_EQ(99u, n);
    EXPECT_EQ(eINVCONVERT, toBuffer(&src, KIV_DATE, out, sizeof out, &n));
    EXPECT_EQ(eINVCONVERT, toBuffer(&src, KIV_WCHAR, out, sizeof out, &n));
    EXPECT_EQ(99u, n);
    // A converter's error does not report a size.
    KIV_VALUE text;
    // The value claims 3 bytes of text but has no pointer to them. The pair converts, so the
    // dispatch lets it through and the error comes from the converter.
    kiv_valueInitWithStatusAndType(&text, vsOKAY, KIV_CHAR);
    text.len = 3;
    EXPECT_EQ(eINVARG, toBuffer(&text, KIV_CHAR, out, sizeof out, &n));
    EXPECT_EQ(99u, n);
    EXPECT_EQ(eINVNULLARG, toBuffer(nullptr, KIV_INT32, out, sizeof out, &n));

    // A date that does not fit whole has lost data.
    const KIV_PACKED_TIMESTAMP_T stamp = {1, 2};
    KIV_VALUE ts;
    kiv_valueInitWithStatusAndType(&ts, vsOKAY, KIV_TIMESTAMP);
    ts.vt.tsv = stamp;
    KIV_PACKED_TIMESTAMP_T got{};
    // A room of exactly one element is enough, and both halves of the timestamp arrive.
    ASSERT_EQ(sOKAY, toBuffer(&ts, KIV_TIMESTAMP, &got, sizeof got, &n));
    EXPECT_EQ(1u, got.date);
    EXPECT_EQ(2u, got.time);
}

// A buffer of 0 bytes takes nothing: not the one element that fixed-width
// converters count on, nor the text that text converters write without a
// limit. Only a result of no bytes fits it.
TEST(ConvertToBuffer, BufferOfNoBytesTakesNothing) {
    KIV_VALUE i32 = fresh();
    kiv_valueSetInt32(&i32, -7);
    int32_t arr[3] = {1, 2, 3};
    KIV_VALUE array;
    kiv_valueInitWithStatusAndType(&array, vsOKAY, KIV_INT32);
    array.vt.i32a = arr;
    array.elts = 3;
    KIV_VALUE date = fresh();
    kiv_valueSetDate(&date, 738000);
    KIV_VALUE dbl = fresh();
    kiv_valueSetDouble(&dbl, 2.5);
    KIV_VALUE text = fresh();
    ASSERT_EQ(sOKAY, kiv_valueSetString(&text, "42"));
    uint8_t sixteen[16];
    memset(sixteen, 1, sizeof sixteen);
    KIV_VALUE bin16 = fresh();
    ASSERT_EQ(sOKAY, kiv_valueSetBinary(&bin16, sixteen, sizeof sixteen));
    KIV_VALUE flag = fresh();
    kiv_valueSetBoolean(&flag, KIV_TRUE);
    // All sources are valid for their destination, such as the text "42" for an integer or exactly
    // 16 bytes for a UUID. The missing room is then the one reason left for a refusal.
    const struct {
        const char *what;
        const KIV_VALUE *src;
        KIV_TYPE dst;
    } cases[] = {
        {"integer into an integer", &i32, KIV_INT32},
        {"integer as text", &i32, KIV_CHAR},
        {"array into an array", &array, KIV_INT16},
        {"array as text", &array, KIV_VARCHAR},
        {"date as text", &date, KIV_CHAR},
        {"double into a decimal", &dbl, KIV_BCD},
        {"text into an integer", &text, KIV_INT32},
        {"text into text", &text, KIV_CHAR},
        {"binary into a UUID", &bin16, KIV_UUID},
        {"binary as text", &bin16, KIV_CHAR},
        {"binary into binary", &bin16, KIV_BINARY},
        {"boolean into a boolean", &flag, KIV_BOOL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t buf[64];
        memset(buf, 0xAA, sizeof buf);
        size_t n = 99;
        EXPECT_EQ(eDATALOST, toBuffer(c.src, c.dst, buf, 0, &n));
        EXPECT_EQ(99u, n);
        for (uint8_t b : buf) ASSERT_EQ(0xAA, b);
    }

    // An empty binary value needs no bytes at all.
    KIV_VALUE empty = fresh();
    // The buffer pointer is not null, so this is a real conversion and not a question for the
    // size. It succeeds because 0 bytes are needed and 0 are there.
    ASSERT_EQ(sOKAY, kiv_valueSetBinary(&empty, sixteen, 0));
    uint8_t buf[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    size_t n = 99;
    EXPECT_EQ(sOKAY, toBuffer(&empty, KIV_VARBINARY, buf, 0, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(0xAA, buf[0]);
}

// ---- the same-type converters -------------------------------------------------

CNVCB context(const void *src, size_t srcLen, void *dst, size_t dstLen) {
    CNVCB cb;
    memset(&cb, 0, sizeof cb);
    cb.pvSrc = src;
    cb.tSrcLen = srcLen;
    cb.pvDst = dst;
    cb.tDstLen = dstLen;
    return cb;
}

// Each call writes the next piece and ends it with a terminator, so 4 bytes of room move the
// reading on by 3 characters.
TEST(ConvertSameType, TextInPieces) {
    const char text[] = "abcdefgh";
    char out[4];
    // sizeof text is 9 with the terminator. The pieces are "abc" and "def" with 4 bytes each, then
    // "gh" with 3. sTRUNCATE says that more is to come, sOKAY marks the last piece and sNODATA
    // follows when the value is used up.
    CNVCB cb = context(text, sizeof text, out, sizeof out);
    const struct {
        KIV_RETCODE rc;
        const char *piece;
        size_t size;
    } steps[] = {{sTRUNCATE, "abc", 4}, {sTRUNCATE, "def", 4}, {sOKAY, "gh", 3}};
    for (const auto &s : steps) {
        ASSERT_EQ(s.rc, cnv_strcpyTrunc(&cb));
        EXPECT_STREQ(s.piece, out);
        EXPECT_EQ(s.size, cb.tSize);
    }
    EXPECT_EQ(sNODATA, cnv_strcpyTrunc(&cb));

    // One byte of room: the next character alone.
    cb = context(text, sizeof text, out, 1);
    ASSERT_EQ(sOKAY, cnv_strcpyTrunc(&cb));
    EXPECT_EQ('a', out[0]);
    ASSERT_EQ(sOKAY, cnv_strcpyTrunc(&cb));
    EXPECT_EQ('b', out[0]);
    EXPECT_EQ(2u, cb.tSize);

    // No room at all: nothing written.
    out[0] = 'z';
    // With no room the reading can't advance either, but the caller still learns from sTRUNCATE
    // that text is waiting.
    cb = context(text, sizeof text, out, 0);
    EXPECT_EQ(sTRUNCATE, cnv_strcpyTrunc(&cb));
    EXPECT_EQ('z', out[0]);
    EXPECT_EQ(0u, cb.tSize);

    // Text without a length brings its own.
    char all[16];
    // A source length of 0 does not mean empty text. The length is then taken from the terminator,
    // giving 8 + 1 = 9.
    cb = context(text, 0, all, sizeof all);
    ASSERT_EQ(sOKAY, cnv_strcpyTrunc(&cb));
    EXPECT_STREQ(text, all);
    EXPECT_EQ(9u, cb.tSize);
}

// The same protocol as for text, without terminators: 100 bytes in pieces of 40 come as 40, 40 and
// 20. The source bytes are all different, so a piece taken from the wrong place fails the
// comparison.
TEST(ConvertSameType, BinaryInPieces) {
    uint8_t data[100];
    for (int i = 0; i < 100; i++) data[i] = static_cast<uint8_t>(i);
    uint8_t out[40];
    CNVCB cb = context(data, sizeof data, out, sizeof out);
    const struct {
        KIV_RETCODE rc;
        size_t size;
    } steps[] = {{sTRUNCATE, 40}, {sTRUNCATE, 40}, {sOKAY, 20}};
    size_t at = 0;
    for (const auto &s : steps) {
        ASSERT_EQ(s.rc, cnv_memcpyTrunc(&cb));
        ASSERT_EQ(s.size, cb.tSize);
        EXPECT_EQ(0, memcmp(data + at, out, s.size));
        at += s.size;
    }
    EXPECT_EQ(sNODATA, cnv_memcpyTrunc(&cb));

    // An empty value is no error on the first read.
    cb = context(data, 0, out, sizeof out);
    EXPECT_EQ(sOKAY, cnv_memcpyTrunc(&cb));
    EXPECT_EQ(0u, cb.tSize);
}

// A reader calls again until sNODATA. An empty value is read as one empty
// piece, and then the reading ends like that of any other value.
TEST(ConvertPiecewise, EmptyValuesEndTheReading) {
    const char emptyText[] = "";
    const char noDigits[] = "0x";
    const uint8_t noBytes[1] = {0};
    // What counts as empty depends on the types. Empty text has length 1 for its terminator, and
    // "0x" with length 3 is hexadecimal text without digits. Empty binary as text still yields
    // that prefix, 2 characters and a terminator, so its size is 3.
    const struct {
        const char *what;
        KIV_TYPE src, dst;
        const void *value;
        size_t srcLen;
        size_t room;
        size_t size;      // tSize of the one piece
        const char *text; // its text, for text destinations
    } cases[] = {
        {"text into text", KIV_CHAR, KIV_CHAR, emptyText, 1, 16, 1, ""},
        {"text into one byte", KIV_VARCHAR, KIV_CHAR, emptyText, 1, 1, 1, ""},
        {"binary into binary", KIV_BINARY, KIV_BLOB, noBytes, 0, 16, 0, nullptr},
        {"binary as text", KIV_VARBINARY, KIV_CHAR, noBytes, 0, 16, 3, "0x"},
        {"hexadecimal text into binary", KIV_CHAR, KIV_VARBINARY, noDigits, 3, 16, 0, nullptr},
        {"empty text into binary", KIV_CHAR, KIV_BINARY, emptyText, 1, 16, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CNVCODE code = 0;
        // The converter is found through the lookup, so the folded kinds in the list, such as
        // KIV_VARCHAR and KIV_BLOB, reach the same converters as KIV_CHAR and KIV_BINARY.
        ASSERT_EQ(sOKAY, b_convertVerify(c.src, c.dst, &code));
        char out[16];
        memset(out, 'x', sizeof out);
        CNVCB cb = context(c.value, c.srcLen, out, c.room);
        ASSERT_EQ(sOKAY, cnvFcns[code](&cb));
        EXPECT_EQ(c.size, cb.tSize);
        if (c.text != nullptr) {
            EXPECT_STREQ(c.text, out);
        }
        int calls = 0;
        KIV_RETCODE rc = sOKAY;
        // The limit of 3 calls keeps a converter that never reports the end from hanging the test.
        while (rc == sOKAY && calls < 3) {
            rc = cnvFcns[code](&cb);
            calls++;
        }
        EXPECT_EQ(sNODATA, rc);
        EXPECT_EQ(1, calls);
        // The end is lasting: asking once more does not start the value over.
        EXPECT_EQ(sNODATA, cnvFcns[code](&cb));
    }
}

// Fixed-width converters take their extent from the element count and not from tSrcLen, which is 0
// throughout. The room is rounded down to whole elements.
TEST(ConvertSameType, FixedWidthRoom) {
    int16_t in[5] = {1, 2, 3, 4, 5};
    int16_t out[5] = {};
    // 7 bytes of room hold 3 elements.
    CNVCB cb = context(in, 0, out, 7);
    cb.uSrcNumElems = 5;
    ASSERT_EQ(sTRUNCATE, cnv_int16ToInt16Trunc(&cb));
    EXPECT_EQ(6u, cb.tSize);
    EXPECT_EQ(3, out[2]);
    EXPECT_EQ(0, out[3]);
    // A room below one element is a value's own storage: one element.
    int16_t one = 0;
    cb = context(in, 0, &one, 0);
    ASSERT_EQ(sOKAY, cnv_int16ToInt16Trunc(&cb));
    EXPECT_EQ(1, one);
    EXPECT_EQ(2u, cb.tSize);
    // Size only.
    cb = context(in, 0, nullptr, 0);
    cb.uSrcNumElems = 5;
    ASSERT_EQ(sOKAY, cnv_int16ToInt16Trunc(&cb));
    EXPECT_EQ(10u, cb.tSize);

    // Dates and times cut short have lost data.
    KIV_PACKED_DATE_T dates[2] = {100, 200};
    KIV_PACKED_DATE_T dout[2] = {};
    // Room for one date of two. Where integers would give sTRUNCATE, dates give eDATALOST, so the
    // caller must offer room for all elements at once.
    cb = context(dates, 0, dout, sizeof dout[0]);
    cb.uSrcNumElems = 2;
    EXPECT_EQ(eDATALOST, cnv_dateToDate(&cb));
    cb = context(dates, 0, dout, sizeof dout);
    cb.uSrcNumElems = 2;
    ASSERT_EQ(sOKAY, cnv_dateToDate(&cb));
    EXPECT_EQ(200u, dout[1]);

    // UUIDs in whole units.
    uint8_t uuids[32];
    // Values from 1 to 32 leave no zero byte in the source. The zero at uout[16] therefore proves
    // that the second UUID was not begun in the 4 bytes left over from the room of 20.
    for (int i = 0; i < 32; i++) uuids[i] = static_cast<uint8_t>(i + 1);
    uint8_t uout[40] = {};
    cb = context(uuids, 0, uout, 20);
    cb.uSrcNumElems = 2;
    ASSERT_EQ(sTRUNCATE, cnv_uuidToUuidTrunc(&cb));
    EXPECT_EQ(16u, cb.tSize);
    EXPECT_EQ(0, memcmp(uuids, uout, 16));
    EXPECT_EQ(0, uout[16]);
}

// Text that is not a number and a null pointer both give 0.0, so the result alone does not tell
// them from a real zero. The two numbers used are exact in a double, which allows the comparison
// without a tolerance.
TEST(ConvertMisc, AsciiToDouble) {
    EXPECT_EQ(12.5, b_convertAsciiToDouble("12.5"));
    EXPECT_EQ(-3e10, b_convertAsciiToDouble("-3e10"));
    EXPECT_EQ(0.0, b_convertAsciiToDouble("abc"));
    EXPECT_EQ(0.0, b_convertAsciiToDouble(nullptr));
}

} // namespace convert_test
} // namespace
