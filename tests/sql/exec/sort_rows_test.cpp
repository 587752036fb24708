// sort_rows_test.cpp - the sort record of a result row: one table over
// every column type gives values in ascending order (NULL first) and the
// values that must be one (-0.0 and 0.0, every NaN, 1.5 and 1.50, a time in
// two zones); the key regions must order the same way byte for byte, be
// equal exactly for equal values, and give every value back. Then the
// layout of several columns (key order, descending keys, carried columns)
// and the values an encoding refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../values/value_cases.h"
#include "sql/exec/sort_record.h"
#include "sql/zsql_packets.h"

namespace {
namespace sort_rows_test {

using namespace value_cases;
using kiv::exec::SortLayout;

// A column of type t, and its key descriptor.
struct Column {
    KIV_TYPE type;
    // Length limit in bytes for text and binary columns, without the text terminator: with 3,
    // "abc" fits and "abcd" is refused. It stays 0 for the types that need no limit here.
    uint64_t maxlen = 0;
    // Rank in the sort key, counted from 1. With 0 the column is only carried, unless the layout
    // is built with distinct, which puts it behind the numbered keys. The default of 1 makes a
    // one-column list such as {KIV_INT8} a key without more ado.
    uint32_t keyno = 1;
    bool desc = false;
};

// Fixture for round trips: layout() turns column descriptions into a record layout, encode()
// writes a row by it, and keyOrder() or sortDecodeRow() reads the result. A record has meaning
// only with the layout that encoded it.
class SortRecordTest : public ::testing::Test {
  protected:
    SortLayout *layout(const std::vector<Column> &cols, bool distinct = false) {
        rcols_.assign(cols.size(), RCOL_DATA{});
        // One descriptor more than there are columns; the loop leaves the last one zeroed.
        descr_.assign(cols.size() + 1, SORTDESCR{});
        for (size_t i = 0; i < cols.size(); i++) {
            rcols_[i].type = cols[i].type;
            rcols_[i].maxlen = cols[i].maxlen;
            descr_[i].keyno = cols[i].keyno;
            descr_[i].desc = cols[i].desc ? 1 : 0;
        }
        KIV_RETCODE rc = sOKAY;
        SortLayout *lay = kiv::exec::sortLayoutBuild(rcols_.data(), descr_.data(), static_cast<uint16_t>(cols.size()),
                                                     distinct, store_.tag(), &rc);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in
        // a function that returns one.
        EXPECT_NE(nullptr, lay);
        EXPECT_EQ(sOKAY, rc);
        return lay;
    }
    // The encoder gets a bare pointer to the row, so the caller must pass one value for each
    // column of the layout, in column order.
    std::vector<uint8_t> encode(const SortLayout *lay, const std::vector<KIV_VALUE> &row) {
        std::vector<uint8_t> rec(lay->reclen, 0xAB); // every byte must be written
        uint16_t column = 0;
        EXPECT_EQ(sOKAY, kiv::exec::sortEncodeRow(lay, row.data(), rec.data(), &column)) << "column " << column;
        return rec;
    }
    static int keyOrder(const SortLayout *lay, const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
        // Only the sign of the comparison has meaning. Cutting it to -1, 0 or 1 lets the tests
        // expect exact numbers.
        const int c = kiv::exec::sortKeyCompare(lay, a.data(), b.data());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // The decoded value equals the original (NULL for NULL), with the
    // column's type.
    void expectSame(const KIV_VALUE &got, const KIV_VALUE &want, KIV_TYPE type) {
        if (want.status == vsNULL) {
            EXPECT_EQ(vsNULL, got.status);
            return;
        }
        // Values with another status, such as vsDATALOSS, do not pass here and need their own
        // checks. A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(vsOKAY, got.status);
        EXPECT_EQ(type, got.type);
        EEE_DATA cx = quietContext(store_.tag());
        // Equality by value is the loose part of the check: 1.5 and 1.50 pass as one. The checks
        // by type below add what this comparison cannot see.
        EXPECT_EQ(0, eeeCompare(&got, &want, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &cx));
        if (type == KIV_DOUBLE && std::isnan(want.vt.dv)) {
            EXPECT_TRUE(std::isnan(got.vt.dv));
        }
        if (type == KIV_CHAR || type == KIV_VARCHAR) {
            EXPECT_STREQ(want.vt.cv, got.vt.cv);
            // The decoded length counts the terminator, so "ab" must come back with len 3.
            EXPECT_EQ(std::strlen(want.vt.cv) + 1, got.len);
        }
        if (type == KIV_VARBINARY) {
            ASSERT_EQ(want.len, got.len);
            // An empty value needs no byte comparison, and memcmp must not be given a null pointer
            // even for length 0.
            if (want.len > 0) {
                EXPECT_EQ(0, std::memcmp(want.vt.pv, got.vt.pv, want.len));
            }
        }
        if (type == KIV_BCD) {
            // 1.5 and 1.50 share one key but must come back in their own form, so the key alone is
            // not enough to restore a decimal.
            EXPECT_EQ(0, std::memcmp(want.vt.bcd, got.vt.bcd, sizeof(KIV_BCD_T))) << "as written";
        }
        if (type == KIV_TIMETZ) {
            EXPECT_EQ(want.vt.tmzv.tz, got.vt.tmzv.tz) << "the zone comes back";
        }
    }

    KIV_VALUE bytes(std::initializer_list<uint8_t> b) {
        KIV_VALUE v = typed(KIV_VARBINARY);
        // The extra byte keeps the allocation non-empty for bytes({}); len below counts only the
        // real bytes. The memory belongs to the store's tag, not to the value.
        auto *p = kiv::tagNewArray<uint8_t>(store_.tag(), b.size() + 1);
        size_t i = 0;
        for (uint8_t x : b) p[i++] = x;
        v.vt.pv = p;
        v.len = b.size();
        return v;
    }
    KIV_VALUE uuid(uint8_t first, uint8_t last) {
        auto *u = kiv::tagNew<KIV_UUID_T>(store_.tag());
        auto *p = reinterpret_cast<uint8_t *>(u);
        // Setting the two ends shows which byte weighs more: uuid(0, 1) must sort before uuid(1,
        // 0).
        p[0] = first;
        p[15] = last;
        KIV_VALUE v = typed(KIV_UUID);
        v.vt.uuid = u;
        v.len = sizeof *u;
        return v;
    }
    static KIV_VALUE timeTz(uint32_t time, int16_t tz) {
        KIV_VALUE v = typed(KIV_TIMETZ);
        // The time alone decides the order and the zone is only carried: 600000 with zone 60 and
        // 600000 with zone -120 are one value.
        v.vt.tmzv.time = time;
        v.vt.tmzv.tz = tz;
        return v;
    }
    KIV_VALUE stampTz(uint32_t date, uint32_t time, int16_t tz) {
        auto *t = kiv::tagNew<KIV_PACKED_TIMESTAMPTZ_T>(store_.tag());
        t->date = date;
        t->time = time;
        t->tz = tz;
        KIV_VALUE v = typed(KIV_TIMESTAMPTZ);
        v.vt.tszv = t;
        return v;
    }
    static KIV_VALUE rawOf(KIV_TYPE type, uint64_t bits) {
        KIV_VALUE v = typed(type);
        // Writing the bits through the integer member avoids floating-point operations, which
        // could change a signalling NaN on the way. The same route gives a large object its row
        // id.
        v.vt.u64v = bits;
        return v;
    }

    Store store_;
    // Both arrays are handed to the layout builder by pointer and are refilled by the next
    // layout() call, so a test works with one layout at a time.
    std::vector<RCOL_DATA> rcols_;
    std::vector<SORTDESCR> descr_;
};

// Ascending groups of values; the values of one group are one value.
struct TypeCase {
    const char *name;
    Column col;
    // The outer list must rise strictly, with the NULL group first; the inner lists hold different
    // forms of one value. The first value of a group stands for it when groups are compared.
    std::vector<std::vector<KIV_VALUE>> groups;
};

TEST_F(SortRecordTest, EveryTypeOrdersNullFirstAndEqualValuesAlike) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr float finf = std::numeric_limits<float>::infinity();
    // Differs from 0.0 only in the sign bit, so the two keys can be equal only if the encoder
    // brings them to one form.
    const double negZero = -0.0;
    // The sign bit is set here, yet the value belongs with the other NaNs above infinity and not
    // below the negative numbers.
    const double otherNaN = -std::numeric_limits<double>::quiet_NaN();
    // The values sit where a plain copy of the bytes would sort wrongly. INT8 -1 is 0xFF and 0 is
    // 0x00, so signed numbers need a changed form. In VARBINARY, {0} and {0, 0} would look alike
    // after zero padding, so the length must count too. The text "\xc3\xa9" comes after "b" only
    // if bytes compare as unsigned. CHAR also takes a VARCHAR value, which must give the same key.
    const std::vector<TypeCase> cases = {
        {"INT8", {KIV_INT8}, {{nullOf(KIV_INT8)}, {i8(-128)}, {i8(-1)}, {i8(0)}, {i8(127)}}},
        {"INT16", {KIV_INT16}, {{nullOf(KIV_INT16)}, {i16(-32768)}, {i16(-1)}, {i16(0)}, {i16(300)}}},
        {"INT32",
         {KIV_INT32},
         {{nullOf(KIV_INT32)}, {i32(INT32_MIN)}, {i32(-5)}, {i32(0)}, {i32(7)}, {i32(INT32_MAX)}}},
        {"INT64", {KIV_INT64}, {{nullOf(KIV_INT64)}, {i64(INT64_MIN)}, {i64(-1)}, {i64(0)}, {i64(INT64_MAX)}}},
        {"UINT8", {KIV_UINT8}, {{nullOf(KIV_UINT8)}, {u8(0)}, {u8(1)}, {u8(255)}}},
        {"UINT16", {KIV_UINT16}, {{nullOf(KIV_UINT16)}, {u16(0)}, {u16(65535)}}},
        {"UINT32", {KIV_UINT32}, {{nullOf(KIV_UINT32)}, {u32(0)}, {u32(1)}, {u32(UINT32_MAX)}}},
        {"UINT64", {KIV_UINT64}, {{nullOf(KIV_UINT64)}, {u64(0)}, {u64(1u << 31)}, {u64(UINT64_MAX)}}},
        {"BOOL", {KIV_BOOL}, {{nullOf(KIV_BOOL)}, {boolean(false)}, {boolean(true)}}},
        {"FLOAT",
         {KIV_FLOAT},
         {{nullOf(KIV_FLOAT)},
          {flt(-finf)},
          {flt(-2.5f)},
          {flt(-1.17549435e-38f)},
          {flt(0.0f), flt(-0.0f)},
          {flt(1.17549435e-38f)},
          {flt(2.5f)},
          {flt(finf)},
          {flt(std::nanf("")), flt(-std::nanf("1"))}}},
        {"DOUBLE",
         {KIV_DOUBLE},
         {{nullOf(KIV_DOUBLE)},
          {dbl(-inf)},
          {dbl(-1e300)},
          {dbl(-2.2250738585072014e-308)},
          {dbl(0.0), dbl(negZero)},
          {dbl(2.2250738585072014e-308)},
          {dbl(1.5)},
          {dbl(inf)},
          {dbl(std::nan("")), dbl(otherNaN), rawOf(KIV_DOUBLE, 0x7FF0000000000001ull)}}},
        {"DECIMAL",
         {KIV_BCD},
         {{nullOf(KIV_BCD)},
          {store_.dec("-1000")},
          {store_.dec("-2.5")},
          {store_.dec("-0.001")},
          {store_.dec("0"), store_.dec("0.000")},
          {store_.dec("0.001")},
          {store_.dec("1.5"), store_.dec("1.50")},
          {store_.dec("1.51")},
          {store_.dec("10")},
          {store_.dec("99999999999999999999999999999999")}}},
        {"DATE", {KIV_DATE}, {{nullOf(KIV_DATE)}, {date(1, 1, 1)}, {date(1999, 12, 31)}, {date(2000, 1, 1)}}},
        {"TIME", {KIV_TIME}, {{nullOf(KIV_TIME)}, {timeOfDay(0)}, {timeOfDay(59, 1)}, {timeOfDay(86399)}}},
        {"TIMESTAMP",
         {KIV_TIMESTAMP},
         {{nullOf(KIV_TIMESTAMP)},
          {timestamp(1999, 12, 31, 86399)},
          {timestamp(2000, 1, 1, 0)},
          {timestamp(2000, 1, 1, 1)}}},
        {"TIMETZ",
         {KIV_TIMETZ},
         {{nullOf(KIV_TIMETZ)}, {timeTz(5, 0)}, {timeTz(600000, 60), timeTz(600000, -120)}, {timeTz(600001, 0)}}},
        {"TIMESTAMPTZ",
         {KIV_TIMESTAMPTZ},
         {{nullOf(KIV_TIMESTAMPTZ)}, {stampTz(5, 9, 0)}, {stampTz(6, 0, 30), stampTz(6, 0, -30)}, {stampTz(6, 1, 0)}}},
        {"UUID", {KIV_UUID}, {{nullOf(KIV_UUID)}, {uuid(0, 0)}, {uuid(0, 1)}, {uuid(1, 0)}, {uuid(255, 255)}}},
        {"CHAR(4)",
         {KIV_CHAR, 5},
         {{nullOf(KIV_CHAR)},
          {store_.text("")},
          {store_.text("a")},
          {store_.text("ab"), store_.text("ab", KIV_VARCHAR)},
          {store_.text("abcd")},
          {store_.text("b")},
          {store_.text("\xc3\xa9")}}},
        {"VARBINARY(3)",
         {KIV_VARBINARY, 3},
         {{nullOf(KIV_VARBINARY)}, {bytes({})}, {bytes({0})}, {bytes({0, 0})}, {bytes({0, 1})}, {bytes({1})}}},
    };
    for (const TypeCase &c : cases) {
        for (const bool desc : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (desc ? " DESC" : " ASC"));
            Column col = c.col;
            col.desc = desc;
            // The column is already key 1, so distinct must leave its place and direction as they
            // are.
            const SortLayout *lay = layout({col}, true);
            std::vector<std::vector<uint8_t>> first; // one record per group
            for (const auto &group : c.groups) {
                const std::vector<uint8_t> rec = encode(lay, {group[0]});
                for (size_t k = 1; k < group.size(); k++)
                    EXPECT_EQ(0, keyOrder(lay, rec, encode(lay, {group[k]}))) << "value " << k << " is one value";
                if (!first.empty()) {
                    // Neighbours are enough, since byte order is transitive. Descending turns the
                    // whole order round, NULL included: NULL against -128 gives -1 ascending and 1
                    // descending. This must run before the push below, while back() is still the
                    // previous group and size() the number of this one.
                    EXPECT_EQ(desc ? 1 : -1, keyOrder(lay, first.back(), rec)) << "group " << first.size();
                }
                first.push_back(rec);
                for (const KIV_VALUE &v : group) {
                    // Each member is decoded from its own record, as equal keys may hide different
                    // forms. Keep the record alive while got is read: the decoder is given no
                    // other buffer for text or binary data.
                    std::vector<uint8_t> r = encode(lay, {v});
                    KIV_VALUE got{};
                    kiv::exec::sortDecodeRow(lay, r.data(), &got);
                    // The column's type is expected, not the value's: the VARCHAR "ab" comes back
                    // as CHAR.
                    expectSame(got, v, c.col.type);
                }
            }
        }
    }
}

// Keys by key number whatever the column order, a descending second key,
// a carried column that is no key, and text bytes after the terminator
// zeroed in the record.
TEST_F(SortRecordTest, KeysFollowTheirNumbersAndCarriedColumnsComeBack) {
    const SortLayout *lay = layout({{KIV_CHAR, 8, 0}, {KIV_INT32, 0, 2, true}, {KIV_VARCHAR, 6, 1}});
    // The third column starts the key region because its number is lowest; its position in the row
    // does not matter.
    EXPECT_EQ(0u, lay->fields[2].keyAt) << "key 1 first";
    EXPECT_EQ(kiv::exec::kSortNoPlace, lay->fields[0].keyAt) << "not a key";
    auto row = [&](const char *carried, int32_t k2, const char *k1) {
        return encode(lay, {store_.text(carried), i32(k2), store_.text(k1)});
    };
    const std::vector<uint8_t> a = row("zzz", 5, "b");
    EXPECT_EQ(-1, keyOrder(lay, row("zzz", 5, "a"), a)) << "key 1 decides";
    // The first keys tie on "b", so the second decides: 6 comes before 5 because it is descending.
    EXPECT_EQ(-1, keyOrder(lay, row("aaa", 6, "b"), a)) << "key 2 descending";
    EXPECT_EQ(0, keyOrder(lay, row("aaa", 5, "b"), a)) << "the carried column is no key";
    // "b" in a 7-byte text slot: the terminator and zeros after it.
    for (uint32_t i = 0; i < lay->fields[2].keyWidth; i++) EXPECT_EQ(i == 0 ? 'b' : 0, a[1 + i]) << "byte " << i;
    std::vector<uint8_t> r = a;
    std::vector<KIV_VALUE> got(3);
    kiv::exec::sortDecodeRow(lay, r.data(), got.data());
    EXPECT_STREQ("zzz", got[0].vt.cv);
    EXPECT_EQ(5, got[1].vt.i32v);
    EXPECT_STREQ("b", got[2].vt.cv);
    EXPECT_EQ(KIV_VARCHAR, got[2].type);
}

// DISTINCT makes every column a key, after the numbered ones.
TEST_F(SortRecordTest, DistinctComparesEveryColumn) {
    const SortLayout *lay = layout({{KIV_INT32, 0, 0}, {KIV_INT32, 0, 1}}, true);
    EXPECT_NE(kiv::exec::kSortNoPlace, lay->fields[0].keyAt);
    EXPECT_GT(lay->fields[0].keyAt, lay->fields[1].keyAt);
    // The numbered key ties at 7, so the added column decides with 1 before 2.
    EXPECT_EQ(-1, keyOrder(lay, encode(lay, {i32(1), i32(7)}), encode(lay, {i32(2), i32(7)})));
    // Two NULLs count as equal here, so DISTINCT sees these rows as duplicates.
    EXPECT_EQ(0, keyOrder(lay, encode(lay, {nullOf(KIV_INT32), i32(7)}), encode(lay, {nullOf(KIV_INT32), i32(7)})));
}

// A number that overflowed keeps its data-loss status through the sort,
// and a large object read without its data stays a value (its row id),
// not a NULL.
TEST_F(SortRecordTest, ValueStatusesComeBack) {
    const SortLayout *lay = layout({{KIV_INT64}, {KIV_BLOB, 0, 0}, {KIV_DOUBLE, 0, 0}});
    KIV_VALUE lob = rawOf(KIV_BLOB, 0x1122334455667788ull);
    lob.status = vsNOVAL;
    const std::vector<KIV_VALUE> row = {withStatus(i64(INT64_MIN), vsDATALOSS), lob, dbl(2.5)};
    std::vector<uint8_t> rec = encode(lay, row);
    std::vector<KIV_VALUE> got(3);
    kiv::exec::sortDecodeRow(lay, rec.data(), got.data());
    EXPECT_EQ(vsDATALOSS, got[0].status);
    EXPECT_EQ(INT64_MIN, got[0].vt.i64v);
    EXPECT_EQ(vsNOVAL, got[1].status);
    EXPECT_EQ(KIV_BLOB, got[1].type);
    EXPECT_EQ(0x1122334455667788ull, got[1].vt.u64v);
    EXPECT_EQ(vsOKAY, got[2].status);
    // The second record has a plain status and another double, and still ties: only the INT64
    // column is a key.
    EXPECT_EQ(0, keyOrder(lay, rec, encode(lay, {i64(INT64_MIN), lob, dbl(1.0)}))) << "the status is no key";
}

// Values that do not fit their column are refused, not cut; a value of
// another type is left to the caller to convert.
TEST_F(SortRecordTest, LongValuesAndOtherTypesAreRefused) {
    // The first column is no key, but its type is checked like the others'.
    const SortLayout *lay = layout({{KIV_INT32, 0, 0}, {KIV_CHAR, 3}, {KIV_VARBINARY, 2, 2}});
    std::vector<uint8_t> rec(lay->reclen);
    struct Refusal {
        std::vector<KIV_VALUE> row;
        KIV_RETCODE rc;
        uint16_t column;
    };
    // Each row has one bad value, so the reported zero-based column can have only one cause. The
    // INT64 1 would fit an INT32 by value and is still refused, because the encoder compares types
    // and does not convert.
    const std::vector<Refusal> refusals = {
        {{i32(1), store_.text("abcd"), bytes({1})}, eSQL_SYSTEM, 1},
        {{i32(1), store_.text("abc"), bytes({1, 2, 3})}, eSQL_SYSTEM, 2},
        {{i64(1), store_.text("a"), bytes({1})}, eTYPEMISMATCH, 0},
        {{i32(1), i32(2), bytes({1})}, eTYPEMISMATCH, 1},
    };
    for (const Refusal &r : refusals) {
        // 99 is no column of this layout, so a match proves that the encoder set the number.
        uint16_t column = 99;
        EXPECT_EQ(r.rc, kiv::exec::sortEncodeRow(lay, r.row.data(), rec.data(), &column));
        EXPECT_EQ(r.column, column);
    }
    uint16_t column = 99;
    // Text of 3 bytes and binary of 2 fill their columns exactly; the refused rows above are one
    // byte longer.
    const std::vector<KIV_VALUE> fits = {i32(1), store_.text("abc"), bytes({1, 2})};
    EXPECT_EQ(sOKAY, kiv::exec::sortEncodeRow(lay, fits.data(), rec.data(), &column));
}

} // namespace sort_rows_test
} // namespace
