// type_storage_test.cpp - the storage operations of the type records: one
// property test that takes sample values of every storage type and array
// kind through the value, buffer and packed forms and back; the exact packed
// bytes of a few forms; the copy rules (array and text truncation, UTF-8
// checks); pack of arrays shorter than their column; and the bounds that
// unpack puts on stored lengths and counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/types/bcd.h"
#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "codec_fixture.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "base/types/typeinfo.h"

namespace {

using kivtest::Bytes;
using kivtest::hex;

struct _SCH_TYPE_INFO colType(KIV_TYPE t, uint16_t elems, uint16_t byteLen) {
    struct _SCH_TYPE_INFO ti;
    memset(&ti, 0, sizeof ti);
    ti.type = t;
    ti.elems = elems;
    ti.byte_len = byteLen;
    ti.type_info = b_typeGetInfo(t);
    return ti;
}

class TypeStorageTest : public kivtest::CodecTest {
  protected:
    std::string packed(const struct _SCH_TYPE_INFO &ti, const KIV_VALUE &v) {
        b_buffReset(&buf);
        EXPECT_EQ(sOKAY, ti.type_info->pack_fcn(&ti, &v, enc));
        return hex(written());
    }
    // The buffer form of a value as the field's bytes.
    Bytes field(const struct _SCH_TYPE_INFO &ti, const KIV_VALUE &v) {
        Bytes f(ti.byte_len, 0xEE);
        size_t size = f.size();
        EXPECT_EQ(sOKAY, ti.type_info->copy_to_buff_fcn(&ti, f.data(), &size, &v));
        return f;
    }
};

KIV_VALUE scalar(KIV_TYPE t) {
    KIV_VALUE v;
    memset(&v, 0, sizeof v);
    v.status = vsOKAY;
    v.type = t;
    return v;
}

// A column type and a value of it, with the type's own byte length.
struct Sample {
    std::string name;
    struct _SCH_TYPE_INFO ti;
    KIV_VALUE v;
};

// Sample values of every storage type and array kind; payloads live in the
// returned holder so that the values stay valid.
struct Samples {
    std::vector<Sample> all;
    std::vector<std::vector<uint8_t>> hold;
    KIV_BCD_T bcd{};
    KIV_PACKED_TIMESTAMPTZ_T tstz{};
    KIV_UUID_T uuid{};

    const void *keep(const void *p, size_t n) {
        hold.emplace_back(static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n);
        return hold.back().data();
    }
    template <class T>
    void num(const char *name, KIV_TYPE t, std::vector<T> vals) {
        for (T x : vals) {
            Sample s{name, colType(t, 0, sizeof(T)), scalar(t)};
            memcpy(&s.v.vt, &x, sizeof(T));
            all.push_back(s);
        }
        Sample a{std::string(name) + "[]",
                 colType(t, static_cast<uint16_t>(vals.size()), static_cast<uint16_t>(vals.size() * sizeof(T))),
                 scalar(t)};
        a.v.elts = static_cast<uint32_t>(vals.size());
        a.v.vt.pv = keep(vals.data(), vals.size() * sizeof(T));
        all.push_back(a);
    }
    Samples() {
        hold.reserve(64);
        num<KIV_BOOL_T>("bool", KIV_BOOL, {KIV_TRUE, KIV_FALSE, KIV_TRUE});
        num<int8_t>("int8", KIV_INT8, {-128, 127, -1, 0});
        num<uint8_t>("uint8", KIV_UINT8, {0, 255, 7});
        num<int16_t>("int16", KIV_INT16, {-32768, 32767, -2});
        num<uint16_t>("uint16", KIV_UINT16, {0, 65535, 300});
        num<int32_t>("int32", KIV_INT32, {INT32_MIN, INT32_MAX, -1});
        num<uint32_t>("uint32", KIV_UINT32, {0, UINT32_MAX, 1u << 31});
        num<int64_t>("int64", KIV_INT64, {INT64_MIN, INT64_MAX, -5});
        num<uint64_t>("uint64", KIV_UINT64, {0, UINT64_MAX, 1ull << 40});
        num<uint64_t>("rowid", KIV_ROWID, {1, UINT64_MAX});
        num<float>("float", KIV_FLOAT, {1.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), 3.4e38f});
        num<double>("double", KIV_DOUBLE, {0.1, -1e300, std::numeric_limits<double>::infinity()});

        Sample d{"date", colType(KIV_DATE, 0, 4), scalar(KIV_DATE)};
        d.v.vt.dtv = 738000;
        all.push_back(d);
        Sample tm{"time", colType(KIV_TIME, 0, 4), scalar(KIV_TIME)};
        tm.v.vt.tmv = 863999999;
        all.push_back(tm);
        Sample tz{"timetz", colType(KIV_TIMETZ, 0, 8), scalar(KIV_TIMETZ)};
        tz.v.vt.tmzv.time = 123456;
        tz.v.vt.tmzv.tz = -330;
        all.push_back(tz);
        Sample ts{"timestamp", colType(KIV_TIMESTAMP, 0, 8), scalar(KIV_TIMESTAMP)};
        ts.v.vt.tsv.date = 3652059;
        ts.v.vt.tsv.time = 1;
        all.push_back(ts);
        tstz.date = 1;
        tstz.time = 500;
        tstz.tz = 840;
        Sample tt{"timestamptz", colType(KIV_TIMESTAMPTZ, 0, 12), scalar(KIV_TIMESTAMPTZ)};
        tt.v.vt.tszv = &tstz;
        all.push_back(tt);

        for (int i = 0; i < 16; ++i) reinterpret_cast<uint8_t *>(&uuid)[i] = static_cast<uint8_t>(i * 17 + 3);
        Sample u{"uuid", colType(KIV_UUID, 0, 16), scalar(KIV_UUID)};
        u.v.vt.uuid = &uuid;
        all.push_back(u);

        EXPECT_EQ(sOKAY, kiv_bcdFromString("-12345.67", &bcd));
        Sample b{"decimal", colType(KIV_BCD, 0, sizeof(KIV_BCD_T)), scalar(KIV_BCD)};
        b.ti.x.dec.prec = 12;
        b.ti.x.dec.scale = 2;
        b.v.vt.bcd = &bcd;
        all.push_back(b);

        for (KIV_TYPE t : {KIV_CHAR, KIV_VARCHAR, KIV_WCHAR, KIV_WVARCHAR}) {
            for (const char *text : {"", "plain", "h\xC3\xA9llo \xF0\x9F\x98\x80"}) {
                Sample c{"char", colType(t, 0, 4 * 12 + 1), scalar(t)};
                c.ti.x.chr.len = 12;
                c.v.vt.cv = text;
                c.v.len = strlen(text) + 1;
                all.push_back(c);
            }
        }
        static const uint8_t bin[] = {0x0A, 0xFF, 0x00, 0x80, 0x01};
        Sample bn{"binary", colType(KIV_BINARY, 0, 5), scalar(KIV_BINARY)};
        bn.ti.x.bin.len = 5;
        bn.v.vt.pv = bin;
        bn.v.len = 5;
        all.push_back(bn);
        for (size_t n : {size_t{0}, size_t{5}}) {
            Sample vb{"varbinary", colType(KIV_VARBINARY, 0, 2 + 10), scalar(KIV_VARBINARY)};
            vb.ti.x.bin.len = 10;
            vb.v.vt.pv = n ? bin : nullptr;
            vb.v.len = n;
            all.push_back(vb);
        }
    }
};

// Every storage type and array kind: value -> packed -> value, packed ->
// field (with its has-value byte), value -> field -> value (copy and
// assign), and copy, all give back the value: equal under the type's
// comparison and with the same field bytes.
TEST_F(TypeStorageTest, EveryTypeRoundTripsThroughEveryForm) {
    Samples s;
    for (const Sample &c : s.all) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.v.elts));
        const struct _SCH_TYPE_INFO &ti = c.ti;
        const KIV_TYPE_INFO *ops = ti.type_info;
        ASSERT_NE(ops, nullptr);
        Bytes want = field(ti, c.v);
        auto same = [&](const KIV_VALUE &got) {
            EXPECT_EQ(KIV_EQ, ops->cmp(&ti, 0, &c.v, &got));
            EXPECT_EQ(want, field(ti, got));
        };

        // packed form
        b_buffReset(&buf);
        ASSERT_EQ(sOKAY, ops->pack_fcn(&ti, &c.v, enc));
        size_t packedLen = buf.len;
        KIV_VALUE back;
        memset(&back, 0, sizeof back);
        buf.pos = 0;
        ASSERT_EQ(sOKAY, ops->unpack_fcn(&ti, &back, tag, dec));
        EXPECT_EQ(packedLen, buf.pos);
        EXPECT_EQ(vsOKAY, back.status);
        EXPECT_EQ(ti.type, back.type);
        EXPECT_EQ(ti.elems, back.elts);
        same(back);

        // packed form straight into a field, with its has-value byte
        Bytes f(ti.byte_len, 0xEE);
        KIV_HAS_VALUE_T has = 0;
        buf.pos = 0;
        ASSERT_EQ(sOKAY, ops->unpack_to_buff_fcn(&ti, f.data(), &has, dec));
        EXPECT_EQ(1, has);
        size_t used = ti.type == KIV_VARBINARY       ? 2 + c.v.len
                      : (ti.type & 0xFF) == KIV_CHAR ? strlen(c.v.vt.cv) + 1
                                                     : f.size();
        EXPECT_EQ(hex(want.data(), used), hex(f.data(), used));
        buf.pos = 0;
        EXPECT_EQ(sOKAY, ops->unpack_to_buff_fcn(&ti, f.data(), nullptr, dec));

        // a packed form cut short gives an error and no has-value byte
        if (packedLen > 1) {
            buf.len = packedLen - 1;
            buf.pos = 0;
            has = 0;
            EXPECT_NE(sOKAY, ops->unpack_to_buff_fcn(&ti, f.data(), &has, dec));
            EXPECT_EQ(0, has);
        }

        // buffer form back into values
        KIV_VALUE copied, assigned;
        memset(&copied, 0, sizeof copied);
        memset(&assigned, 0, sizeof assigned);
        ASSERT_EQ(sOKAY, ops->copy_from_buff_fcn(&ti, &copied, want.data(), want.size(), tag));
        ASSERT_EQ(sOKAY, ops->assign_from_buff_fcn(&ti, &assigned, want.data(), want.size()));
        same(copied);
        same(assigned);

        // an independent copy, and free
        KIV_VALUE dup;
        memset(&dup, 0, sizeof dup);
        ASSERT_EQ(sOKAY, ops->copy_fcn(&ti, &dup, &c.v, 1 << 16, tag));
        same(dup);
        if (ops->free_fcn != nullptr) {
            ops->free_fcn(&back, tag);
            ops->free_fcn(&copied, tag);
            ops->free_fcn(&dup, tag);
            bool pointed = c.v.elts != 0 || (ti.type & 0xFF) == KIV_CHAR || ti.type == KIV_BCD || ti.type == KIV_UUID ||
                           ti.type == KIV_TIMESTAMPTZ || ti.type == KIV_BINARY || ti.type == KIV_VARBINARY;
            if (pointed) {
                EXPECT_EQ(nullptr, back.vt.pv);
                EXPECT_EQ(nullptr, dup.vt.pv);
            }
        }
    }
}

TEST_F(TypeStorageTest, PackedBytesOfScalarsAndArrays) {
    struct Case {
        KIV_TYPE type;
        uint16_t elems;
        std::function<void(KIV_VALUE &)> set;
        const char *bytes;
    };
    static const int16_t i16[] = {1, -1, 2};
    static const uint8_t none[] = {0};
    const Case cases[] = {
        {KIV_INT32, 0, [](KIV_VALUE &v) { v.vt.i32v = -1; }, "01"},
        {KIV_UINT32, 0, [](KIV_VALUE &v) { v.vt.u32v = UINT32_MAX; }, nullptr}, // five bytes
        {KIV_FLOAT, 0, [](KIV_VALUE &v) { v.vt.fv = 1.0f; }, "3F 80 00 00"},
        {KIV_VARBINARY, 0, [](KIV_VALUE &v) { v.len = 0, v.vt.pv = none; }, "00"},
        {KIV_INT16, 3, [](KIV_VALUE &v) { v.elts = 3, v.vt.i16a = const_cast<int16_t *>(i16); }, "01 03 00 02 01 04"},
        {KIV_CHAR, 0, [](KIV_VALUE &v) { v.vt.cv = ""; }, "00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        auto ti = colType(c.type, c.elems, 16);
        KIV_VALUE v = scalar(c.type);
        c.set(v);
        std::string got = packed(ti, v);
        if (c.bytes != nullptr) {
            EXPECT_EQ(c.bytes, got);
        } else {
            EXPECT_EQ(5u, buf.len) << got;
        }
    }
}

// An array value with fewer elements than its column packs the ones it has
// and zeros after them, for every type whose array length follows the
// column; AddressSanitizer sees any read past the value's own elements.
TEST_F(TypeStorageTest, PackOfShortArrayReadsOnlyItsElements) {
    struct Case {
        KIV_TYPE type;
        size_t width;
    };
    for (Case c : {Case{KIV_UINT32, 4}, Case{KIV_INT64, 8}, Case{KIV_UINT64, 8}, Case{KIV_INT32, 4},
                   Case{KIV_DOUBLE, 8}, Case{KIV_BOOL, 4}}) {
        SCOPED_TRACE(c.type);
        auto ti = colType(c.type, 4, static_cast<uint16_t>(4 * c.width));
        KIV_VALUE v = scalar(c.type);
        auto *two = static_cast<uint8_t *>(PSP_GET_MEM(2 * c.width, tag, PSP_MEM_PLAIN, nullptr));
        memset(two, 0, 2 * c.width);
        two[0] = 1;
        two[c.width] = 1;
        v.elts = 2;
        v.vt.pv = two;
        b_buffReset(&buf);
        ASSERT_EQ(sOKAY, ti.type_info->pack_fcn(&ti, &v, enc));
        KIV_VALUE back;
        memset(&back, 0, sizeof back);
        buf.pos = 0;
        ASSERT_EQ(sOKAY, ti.type_info->unpack_fcn(&ti, &back, tag, dec));
        ASSERT_EQ(4u, back.elts);
        Bytes got(static_cast<const uint8_t *>(back.vt.pv), static_cast<const uint8_t *>(back.vt.pv) + 4 * c.width);
        Bytes want(4 * c.width, 0);
        memcpy(want.data(), two, 2 * c.width);
        EXPECT_EQ(want, got);
        // the buffer form zero-fills the field behind the value's elements
        Bytes f(ti.byte_len, 0xEE);
        size_t size = 0;
        ASSERT_EQ(sOKAY, ti.type_info->copy_to_buff_fcn(&ti, f.data(), &size, &v));
        EXPECT_EQ(want, f);
    }
}

TEST_F(TypeStorageTest, CopyTruncatesArraysToWholeElements) {
    auto ti = colType(KIV_INT32, 4, 16);
    static const int32_t four[] = {1, 2, 3, 4};
    KIV_VALUE src = scalar(KIV_INT32);
    src.elts = 4;
    src.vt.pv = four;
    KIV_VALUE dst;
    memset(&dst, 0, sizeof dst);
    EXPECT_EQ(sTRUNCATE, ti.type_info->copy_fcn(&ti, &dst, &src, 11, tag));
    ASSERT_EQ(2u, dst.elts);
    EXPECT_EQ(1, dst.vt.i32a[0]);
    EXPECT_EQ(2, dst.vt.i32a[1]);
    EXPECT_EQ(sOKAY, ti.type_info->copy_fcn(&ti, &dst, &src, 0, tag));
    EXPECT_EQ(vsNOVAL, dst.status);
    EXPECT_EQ(eBADDATALEN, ti.type_info->copy_fcn(&ti, &dst, &src, 3, tag));
    // an array longer than the field
    auto narrow = colType(KIV_INT32, 2, 8);
    EXPECT_EQ(eBADDATALEN, narrow.type_info->copy_fcn(&narrow, &dst, &src, 100, tag));
}

TEST_F(TypeStorageTest, CharCopyChecksUtf8AndCountsCharacters) {
    auto ti = colType(KIV_CHAR, 0, 9); // (9 - 1) / 4 = 2 characters
    struct Case {
        const char *text;
        KIV_RETCODE rc;
    };
    const Case cases[] = {
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x81", sOKAY}, // two four-byte characters, nine bytes
        {"ab", sOKAY},
        {"abc", eSTRTOOLONG},
        {"\xFF", eINVUTF},
        {"\xC3", eINVUTF}, // lead byte without its follower
        {"\xC3"
         "a",
         eINVUTF}, // follower that is no continuation byte
        {"\x80", eINVUTF},
        {"abcdefghij", eBADDATALEN}, // longer than the field
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        KIV_VALUE src = scalar(KIV_CHAR);
        src.vt.cv = c.text;
        KIV_VALUE dst;
        memset(&dst, 0, sizeof dst);
        dst.status = vsNULL;
        EXPECT_EQ(c.rc, ti.type_info->copy_fcn(&ti, &dst, &src, 100, tag));
        if (c.rc == sOKAY) {
            EXPECT_STREQ(c.text, dst.vt.cv);
        } else {
            EXPECT_EQ(vsNULL, dst.status);
        }
    }
    // A schema whose locale is not UTF-8 takes the bytes unchecked.
    struct _SCH_INFO sch;
    memset(&sch, 0, sizeof sch);
    char latin[] = "de_DE.ISO-8859-1";
    sch.locale_text = latin;
    ti.sch = &sch;
    KIV_VALUE src = scalar(KIV_CHAR), dst;
    src.vt.cv = "\xFF\xFE";
    EXPECT_EQ(sOKAY, ti.type_info->copy_fcn(&ti, &dst, &src, 100, tag));
}

TEST_F(TypeStorageTest, CharTruncationKeepsWholeCharacters) {
    auto ti = colType(KIV_VARCHAR, 0, 41);
    struct Case {
        size_t maxExtra;
        const char *kept;
    };
    // "a", then a two-byte, a three-byte and a four-byte character
    const char *text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const Case cases[] = {{2, "a"},
                          {3, "a"},
                          {4, "a\xC3\xA9"},
                          {6, "a\xC3\xA9"},
                          {7, "a\xC3\xA9\xE2\x82\xAC"},
                          {10, "a\xC3\xA9\xE2\x82\xAC"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxExtra);
        KIV_VALUE src = scalar(KIV_VARCHAR), dst;
        src.vt.cv = text;
        EXPECT_EQ(sTRUNCATE, ti.type_info->copy_fcn(&ti, &dst, &src, c.maxExtra, tag));
        EXPECT_STREQ(c.kept, dst.vt.cv);
        EXPECT_LE(dst.len, c.maxExtra);
    }
    KIV_VALUE src = scalar(KIV_VARCHAR), dst;
    src.vt.cv = text;
    EXPECT_EQ(sOKAY, ti.type_info->copy_fcn(&ti, &dst, &src, 11, tag));
    EXPECT_STREQ(text, dst.vt.cv);
}

TEST_F(TypeStorageTest, BufferFormSizesAndRooms) {
    // int64 scalar: a short size stores nothing; size 0 reads the full width
    auto i64 = colType(KIV_INT64, 0, 8);
    int64_t x = -77;
    KIV_VALUE v = scalar(KIV_INT64);
    v.vt.i64v = 5;
    EXPECT_EQ(sTRUNCATE, i64.type_info->copy_from_buff_fcn(&i64, &v, &x, 4, tag));
    EXPECT_EQ(5, v.vt.i64v);
    EXPECT_EQ(sOKAY, i64.type_info->copy_from_buff_fcn(&i64, &v, &x, 0, tag));
    EXPECT_EQ(-77, v.vt.i64v);
    // a NULL destination only reports the size
    size_t size = 0;
    EXPECT_EQ(sOKAY, i64.type_info->copy_to_buff_fcn(&i64, nullptr, &size, &v));
    EXPECT_EQ(8u, size);

    // varbinary: a room of 1 writes nothing, of 2 only the length
    auto vb = colType(KIV_VARBINARY, 0, 12);
    static const uint8_t bytes[] = {1, 2, 3};
    KIV_VALUE b = scalar(KIV_VARBINARY);
    b.vt.pv = bytes;
    b.len = 3;
    uint8_t f[12];
    memset(f, 0xEE, sizeof f);
    size = 1;
    EXPECT_EQ(sTRUNCATE, vb.type_info->copy_to_buff_fcn(&vb, f, &size, &b));
    EXPECT_EQ(0xEE, f[0]);
    size = 2;
    EXPECT_EQ(sTRUNCATE, vb.type_info->copy_to_buff_fcn(&vb, f, &size, &b));
    EXPECT_EQ("03 00 EE", hex(f, 3));
    // stored length beyond the given size
    EXPECT_EQ(eBADDATALEN, vb.type_info->copy_from_buff_fcn(&vb, &b, f, 4, tag));
    EXPECT_EQ(eBADDATALEN, vb.type_info->copy_from_buff_fcn(&vb, &b, f, 1, tag));
    // a value longer than its field
    KIV_VALUE big = scalar(KIV_VARBINARY);
    static const uint8_t eleven[11] = {};
    big.vt.pv = eleven;
    big.len = 11;
    EXPECT_EQ(eBADDATALEN, vb.type_info->copy_to_buff_fcn(&vb, f, nullptr, &big));

    // char from a buffer: no terminator within the size
    auto ch = colType(KIV_CHAR, 0, 8);
    const char abc[] = {'a', 'b', 'c'};
    KIV_VALUE c = scalar(KIV_CHAR);
    EXPECT_EQ(eBADDATALEN, ch.type_info->copy_from_buff_fcn(&ch, &c, abc, 3, tag));
    EXPECT_EQ(sOKAY, ch.type_info->copy_from_buff_fcn(&ch, &c, "ab\0zz", 5, tag));
    EXPECT_STREQ("ab", c.vt.cv);
    EXPECT_EQ(3u, c.len);

    // free of a varbinary of length 0 leaves a NULL payload
    KIV_VALUE empty = scalar(KIV_VARBINARY);
    empty.vt.pv = bytes;
    vb.type_info->free_fcn(&empty, tag);
    EXPECT_EQ(nullptr, empty.vt.pv);
}

// Stored lengths and counts that do not fit the field or the column give
// eDBCORRUPTED, and nothing is written past the field.
TEST_F(TypeStorageTest, UnpackBoundsStoredLengthsAndCounts) {
    struct Case {
        const char *name;
        struct _SCH_TYPE_INFO ti;
        Bytes in;
    };
    auto ch = colType(KIV_CHAR, 0, 4);
    auto vb = colType(KIV_VARBINARY, 0, 6);
    auto arr = colType(KIV_INT16, 3, 6);
    auto i32 = colType(KIV_INT32, 2, 8);
    auto bin = colType(KIV_BINARY, 0, 2);
    bin.x.bin.len = 4;
    const Case cases[] = {
        {"char longer than field", ch, {4, 'a', 'b', 'c', 'd'}},
        {"varbinary longer than field", vb, {5, 1, 2, 3, 4, 5}},
        {"array count beyond column", arr, {1, 4, 0, 2, 2, 2, 2}},
        {"array gap beyond column", arr, {1, 2, 5, 2, 2}},
        {"two groups past the end", arr, {2, 2, 0, 2, 2, 2, 0, 2, 2}},
        {"int32 array count", i32, {1, 3, 0, 2, 2, 2}},
        {"binary declared wider than field", bin, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f(c.ti.byte_len + 8, 0xEE);
        KIV_HAS_VALUE_T has = 0;
        load(c.in);
        EXPECT_EQ(eDBCORRUPTED, c.ti.type_info->unpack_to_buff_fcn(&c.ti, f.data(), &has, dec));
        EXPECT_EQ(0, has);
        for (size_t i = c.ti.byte_len; i < f.size(); ++i) EXPECT_EQ(0xEE, f[i]);
    }
    // the fresh-value form of the array bounds the count as well
    KIV_VALUE v;
    memset(&v, 0, sizeof v);
    load({1, 4, 0, 2, 2, 2, 2});
    EXPECT_EQ(eDBCORRUPTED, arr.type_info->unpack_fcn(&arr, &v, tag, dec));
    EXPECT_EQ(nullptr, v.vt.pv);
}

TEST_F(TypeStorageTest, DecimalThatDoesNotFitItsColumnIsRefused) {
    auto ti = colType(KIV_BCD, 0, sizeof(KIV_BCD_T));
    ti.x.dec.prec = 4;
    ti.x.dec.scale = 2;
    KIV_BCD_T b;
    ASSERT_EQ(sOKAY, kiv_bcdFromString("12345", &b));
    KIV_VALUE v = scalar(KIV_BCD);
    v.vt.bcd = &b;
    b_buffReset(&buf);
    EXPECT_EQ(eINVBCD, ti.type_info->pack_fcn(&ti, &v, enc));
    EXPECT_EQ(0u, buf.len);
    // a nibble above 9 in the stored bytes
    load({0xFA, 0xAA, 0xAA});
    KIV_VALUE back;
    memset(&back, 0, sizeof back);
    EXPECT_EQ(eINVBCD, ti.type_info->unpack_fcn(&ti, &back, tag, dec));
    EXPECT_EQ(nullptr, back.vt.pv);
}

TEST(TypeInfoSlots, EveryStorageTypeFillsItsSlots) {
    for (KIV_TYPE t : {KIV_BOOL,   KIV_INT8,      KIV_UINT8,       KIV_INT16,    KIV_UINT16, KIV_INT32,  KIV_UINT32,
                       KIV_INT64,  KIV_UINT64,    KIV_FLOAT,       KIV_DOUBLE,   KIV_BCD,    KIV_DATE,   KIV_TIME,
                       KIV_TIMETZ, KIV_TIMESTAMP, KIV_TIMESTAMPTZ, KIV_ROWID,    KIV_UUID,   KIV_BINARY, KIV_VARBINARY,
                       KIV_CHAR,   KIV_VARCHAR,   KIV_WCHAR,       KIV_WVARCHAR, KIV_BLOB,   KIV_CLOB,   KIV_WCLOB}) {
        SCOPED_TRACE(t);
        const KIV_TYPE_INFO *r = b_typeGetInfo(t);
        ASSERT_NE(nullptr, r);
        bool lob = (t & 0x1000) != 0;
        // Times are inline but for the timestamp with zone, whose 12-byte
        // block a copy takes from the tag and free gives back.
        bool timeKind = (t & 0xFF) == 0x04 && t != KIV_TIMESTAMPTZ;
        EXPECT_NE(nullptr, r->copy_fcn);
        EXPECT_NE(nullptr, r->copy_from_buff_fcn);
        EXPECT_NE(nullptr, r->assign_from_buff_fcn);
        EXPECT_EQ(timeKind, r->free_fcn == nullptr);
        for (const void *slot : {(const void *)r->tostring, (const void *)r->fromstring, (const void *)r->cmp,
                                 (const void *)r->hashfcn, (const void *)r->copy_to_buff_fcn, (const void *)r->pack_fcn,
                                 (const void *)r->unpack_fcn, (const void *)r->unpack_to_buff_fcn})
            EXPECT_EQ(lob, slot == nullptr);
    }
    EXPECT_EQ(b_typeGetInfo(KIV_UINT32)->hashfcn, b_typeGetInfo(KIV_DATE)->hashfcn);
    EXPECT_EQ(b_typeGetInfo(KIV_UINT64)->pack_fcn, b_typeGetInfo(KIV_ROWID)->pack_fcn);
}

TEST_F(TypeStorageTest, LargeObjectCopies) {
    auto ti = colType(KIV_BLOB, 0, 8);
    static const uint8_t bytes[] = {9, 8, 7, 6};
    KIV_VALUE src = scalar(KIV_BLOB), dst;
    src.vt.pv = bytes;
    src.len = 4;
    EXPECT_EQ(sTRUNCATE, ti.type_info->copy_fcn(&ti, &dst, &src, 3, tag));
    EXPECT_EQ(3u, dst.len);
    EXPECT_EQ(0, memcmp(bytes, dst.vt.pv, 3));
    ti.type_info->free_fcn(&dst, tag);
    EXPECT_EQ(nullptr, dst.vt.pv);
    EXPECT_EQ(sOKAY, ti.type_info->copy_from_buff_fcn(&ti, &dst, bytes, 0, tag));
    EXPECT_EQ(vsNOVAL, dst.status);
    EXPECT_EQ(sOKAY, ti.type_info->assign_from_buff_fcn(&ti, &dst, bytes, 4));
    EXPECT_EQ(bytes, dst.vt.pv);
    EXPECT_EQ(4u, dst.len);
}

} // namespace
