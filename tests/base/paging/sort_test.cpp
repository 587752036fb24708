// sort_test.cpp - B_SORTCB: records sorted against std::sort (the sort is
// not stable, so records with equal keys are compared as a multiset), page
// boundaries, every field type, caller comparisons, field validation and
// calling order, spilling to the temporary files in the test's own
// directory within a bounded memory, and file and memory failures (through
// platform support's fault injection) that come back as codes and leave the
// sort usable for a new start.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/types/bcd.h"
#include "psp/system/fault_inject.h"
#include "fault_loop.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "base/paging/sort.h"
#include "spill_dir.h"

namespace {

using Record = std::vector<uint8_t>;

template <typename T>
void put(Record &r, uint32_t offset, const T &v) {
    memcpy(r.data() + offset, &v, sizeof v);
}

template <typename T>
T get(const Record &r, uint32_t offset) {
    T v;
    memcpy(&v, r.data() + offset, sizeof v);
    return v;
}

SORTDESCR field(SORTCOL_TYPE type, uint32_t offset, uint32_t len, uint32_t keyno, bool desc = false) {
    SORTDESCR f{};
    f.type = type;
    f.offset = offset;
    f.len = len;
    f.keyno = keyno;
    f.desc = desc ? 1 : 0;
    return f;
}

// Start, store, complete and read everything back, `chunk` records per
// read. The first failure is returned.
KIV_RETCODE runAll(B_SORTCB s, const std::vector<SORTDESCR> &fields, const std::vector<Record> &records,
                   std::vector<Record> *out, uint32_t chunk = 7) {
    out->clear();
    KIV_TRY(b_sortStart(s, static_cast<uint32_t>(fields.size()), fields.data()));
    for (const Record &r : records) KIV_TRY(b_sortStore(r.data(), s));
    KIV_TRY(b_sortComplete(s));
    const uint32_t size = s->recSize;
    std::vector<uint8_t> buf(size_t{chunk} * size);
    for (;;) {
        uint32_t got = 0;
        const KIV_RETCODE rc = b_sortRead(chunk, buf.data(), &got, s);
        if (rc == sNODATA) {
            if (got != 0) return eINVFCNARG; // sNODATA must come with nothing read
            return sOKAY;
        }
        KIV_TRY(rc);
        if (got == 0 || got > chunk) return eINVFCNARG;
        for (uint32_t i = 0; i < got; ++i) out->emplace_back(buf.begin() + i * size, buf.begin() + (i + 1) * size);
    }
}

class SortTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (B_SORTCB s : open_) b_sortClose(s);
        EXPECT_TRUE(spill_.files().empty()) << "temporary files outlived their sort";
    }
    B_SORTCB open(uint32_t cache, PSP_MEMTAG tag = nullptr, const B_SORTATTR *attrs = nullptr) {
        B_SORTCB s = nullptr;
        EXPECT_EQ(sOKAY, b_sortOpen(attrs != nullptr ? attrs : noAttrs_, cache, tag, &s));
        if (s != nullptr) open_.push_back(s);
        return s;
    }
    void close(B_SORTCB s) {
        b_sortClose(s);
        open_.erase(std::find(open_.begin(), open_.end(), s));
    }
    std::vector<Record> sorted(B_SORTCB s, const std::vector<SORTDESCR> &fields, const std::vector<Record> &records,
                               uint32_t chunk = 7) {
        std::vector<Record> out;
        EXPECT_EQ(sOKAY, runAll(s, fields, records, &out, chunk));
        return out;
    }

    paging::SpillDir spill_;
    uint32_t fileNo_ = 0;
    B_SORTATTR noAttrs_[1] = {{nullptr, nullptr, &fileNo_}};
    std::vector<B_SORTCB> open_;
};

// ---- against std::sort -------------------------------------------------------

// 24 bytes: an INT32 key ascending at 0, a CHAR(6) key descending at 4, and
// a carried record number at 16.
const std::vector<SORTDESCR> &mixedFields() {
    static const std::vector<SORTDESCR> f = {field(SORT_TYPE_UINT64, 16, 8, 0), field(SORT_TYPE_CHAR, 4, 6, 2, true),
                                             field(SORT_TYPE_INT32, 0, 4, 1)};
    return f;
}

std::vector<Record> mixedRecords(size_t n, uint32_t seed, int keyRange) {
    std::mt19937 rng(seed);
    std::vector<Record> v(n, Record(24, 0));
    for (size_t i = 0; i < n; ++i) {
        put(v[i], 0,
            static_cast<int32_t>(static_cast<int>(rng() % static_cast<uint32_t>(2 * keyRange + 1)) - keyRange));
        const size_t len = rng() % 6;
        for (size_t c = 0; c < len; ++c) v[i][4 + c] = static_cast<uint8_t>('a' + rng() % 3);
        put(v[i], 16, static_cast<uint64_t>(i));
    }
    return v;
}

bool mixedLess(const Record &a, const Record &b) {
    const int32_t x = get<int32_t>(a, 0), y = get<int32_t>(b, 0);
    if (x != y) return x < y;
    return strncmp(reinterpret_cast<const char *>(b.data() + 4), reinterpret_cast<const char *>(a.data() + 4), 6) < 0;
}

// The keys of a sorted run must be those of std::sort, and the records the
// same multiset (equal keys come back in no particular order).
void expectSortedLike(const std::vector<Record> &got, std::vector<Record> input,
                      bool (*less)(const Record &, const Record &)) {
    ASSERT_EQ(input.size(), got.size());
    std::sort(input.begin(), input.end(), less);
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_FALSE(less(got[i], input[i]) || less(input[i], got[i])) << "keys differ at " << i;
        if (i > 0) {
            ASSERT_FALSE(less(got[i], got[i - 1])) << "out of order at " << i;
        }
    }
    std::vector<Record> a = got;
    std::sort(a.begin(), a.end());
    std::sort(input.begin(), input.end());
    ASSERT_TRUE(a == input) << "records lost, duplicated or changed";
}

TEST_F(SortTest, SortsLikeStdSortWithManyEqualKeys) {
    struct Case {
        size_t n;
        uint32_t cache;
        uint32_t seed;
        int keyRange;
    };
    for (const Case c : {Case{2, 4, 1, 3}, Case{100, 4, 2, 1000}, Case{1000, 64, 3, 40}, Case{5000, 3, 4, 2},
                         Case{20000, 4, 5, 10000}}) {
        SCOPED_TRACE("n " + std::to_string(c.n) + ", cache " + std::to_string(c.cache));
        B_SORTCB s = open(c.cache);
        const std::vector<Record> input = mixedRecords(c.n, c.seed, c.keyRange);
        const std::vector<Record> got = sorted(s, mixedFields(), input, c.seed % 2 ? 7 : 1000);
        expectSortedLike(got, input, mixedLess);
        if (c.n == 20000) {
            EXPECT_GT(spill_.bytes("kivsort"), 0) << "a small cache spilled nothing";
        }
        close(s);
    }
}

// ---- memory and files ----------------------------------------------------------

bool u64Less(const Record &a, const Record &b) { return get<uint64_t>(a, 0) < get<uint64_t>(b, 0); }

std::vector<Record> u64Records(size_t n, size_t size, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<Record> v(n, Record(size, 0));
    for (size_t i = 0; i < n; ++i) {
        put(v[i], 0, rng());
        for (size_t b = 8; b < size; ++b) v[i][b] = static_cast<uint8_t>(i + b);
    }
    return v;
}

TEST_F(SortTest, HoldsMoreRecordsThanItKeepsInMemory) {
    constexpr size_t kRecords = 12000;
    constexpr size_t kSize = 128;
    kivtest::Tag tag;
    B_SORTCB s = open(4, tag);
    const std::vector<SORTDESCR> fields = {field(SORT_TYPE_UINT64, 0, 8, 1), field(SORT_TYPE_BYTES, 8, kSize - 8, 0)};
    const std::vector<Record> input = u64Records(kRecords, kSize, 9);
    std::vector<Record> got;
    ASSERT_EQ(sOKAY, runAll(s, fields, input, &got, 500));
    expectSortedLike(got, input, u64Less);
    // Both files hold pages; memory held at most a small part of the data.
    EXPECT_EQ(2u, spill_.files("kivsort").size());
    EXPECT_GE(spill_.bytes("kivsort"), static_cast<long long>(kRecords * kSize));
    const uint64_t peak = kivtest::tagInfo(tag).used.max;
    EXPECT_LT(peak, kRecords * kSize / 8) << "peak " << peak << " bytes for " << kRecords * kSize << " of records";
    close(s);
    EXPECT_TRUE(spill_.files().empty());
}

// What the sort takes from its tag depends on its caches, not on how many
// records it holds: eight times the records need no more memory. And a page
// costs about its own size: nothing in front of a 4096-byte page may push it
// into the allocator's next size class (which doubled the memory of every
// cache). The tag uses the allocator's size classes, as outside the
// sanitizer build.
TEST_F(SortTest, MemoryDependsOnTheCachesNotOnTheRecords) {
    kivtest::TagMallocMode classes(false);
    const std::vector<SORTDESCR> fields = {field(SORT_TYPE_UINT64, 0, 8, 1), field(SORT_TYPE_UINT64, 8, 8, 0)};
    uint64_t footprint[2] = {};
    const size_t counts[2] = {10000, 80000};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(std::to_string(counts[i]) + " records");
        kivtest::Tag tag;
        B_SORTCB s = open(8, tag);
        const std::vector<Record> input = u64Records(counts[i], 16, static_cast<uint32_t>(i + 1));
        std::vector<Record> got;
        ASSERT_EQ(sOKAY, runAll(s, fields, input, &got, 1000));
        expectSortedLike(got, input, u64Less);
        const PSP_TAG_MEM_INFO info = kivtest::tagInfo(tag);
        // The pages in memory at the peak: both caches, a few over their
        // size while held.
        EXPECT_GE(info.used.max, 16u * 4096u);
        EXPECT_LT(info.used.max, 24u * 4096u);
        EXPECT_LT(info.overhead.max, info.used.max / 4)
            << "used " << info.used.max << " bytes, allocator overhead " << info.overhead.max;
        footprint[i] = info.used.max + info.free.max + info.overhead.max;
        close(s);
    }
    EXPECT_LT(footprint[1], footprint[0] + 4096)
        << footprint[0] << " bytes for " << counts[0] << " records, " << footprint[1] << " for " << counts[1];
}

// A cache far larger than the records: the run takes about what the
// records need, not the cache's size (a million pages would be 8 GiB), and
// writes no file. 50,000 records of 16 bytes are 800 KB, with their sort
// entries 1.6 MB; a run grown by doubling holds at most twice that, and for
// a moment the buffers it grew out of.
TEST_F(SortTest, ACacheLargerThanTheRecordsTakesTheRecordsMemory) {
    const std::vector<SORTDESCR> fields = {field(SORT_TYPE_UINT64, 0, 8, 1), field(SORT_TYPE_UINT64, 8, 8, 0)};
    constexpr size_t kRecords = 50000;
    kivtest::Tag tag;
    B_SORTCB s = open(1000000, tag);
    const std::vector<Record> input = u64Records(kRecords, 16, 3);
    std::vector<Record> got;
    ASSERT_EQ(sOKAY, runAll(s, fields, input, &got, 1000));
    expectSortedLike(got, input, u64Less);
    const uint64_t peak = kivtest::tagInfo(tag).used.max;
    EXPECT_LT(peak, uint64_t{kRecords} * 32 * 4) << "peak " << peak << " bytes";
    EXPECT_TRUE(spill_.files("kivsort").empty());
    close(s);
}

// Around page boundaries: 8-byte records fill 511 to a page, 4088-byte ones
// one to a page, 4089-byte ones one to an 8192-byte page. A cache of one
// page makes every page go to the file and back.
TEST_F(SortTest, RecordsFillingPagesExactly) {
    struct Case {
        size_t size, n;
    };
    for (const Case c : {Case{8, 510}, Case{8, 511}, Case{8, 512}, Case{8, 1022}, Case{8, 1023}, Case{4088, 5},
                         Case{4089, 5}, Case{16, 255}, Case{16, 256}}) {
        SCOPED_TRACE("record " + std::to_string(c.size) + " bytes, " + std::to_string(c.n) + " records");
        B_SORTCB s = open(1);
        const std::vector<SORTDESCR> fields = {field(SORT_TYPE_UINT64, 0, 8, 1),
                                               field(SORT_TYPE_NOVAL, 8, static_cast<uint32_t>(c.size - 8), 0)};
        const std::vector<Record> input = u64Records(c.n, c.size, static_cast<uint32_t>(c.n));
        expectSortedLike(sorted(s, fields, input), input, u64Less);
        if (c.size == 8) {
            EXPECT_EQ(511u, s->rcache.perPage);
            EXPECT_EQ(4096u, s->recFile.len);
        }
        if (c.size == 4088) {
            EXPECT_EQ(1u, s->rcache.perPage);
        }
        if (c.size == 4089) {
            EXPECT_EQ(8192u, s->recFile.len);
        }
        EXPECT_EQ(511u, s->icache.perPage);
        close(s);
    }
}

TEST_F(SortTest, EmptyOneAndAllEqual) {
    B_SORTCB s = open(2);
    const std::vector<SORTDESCR> fields = {field(SORT_TYPE_INT32, 0, 4, 1), field(SORT_TYPE_UINT32, 4, 4, 0)};
    EXPECT_TRUE(sorted(s, fields, {}).empty());
    uint8_t buf[8];
    uint32_t got = 99;
    EXPECT_EQ(sNODATA, b_sortRead(1, buf, &got, s));
    EXPECT_EQ(0u, got);

    Record one(8);
    put(one, 0, int32_t{-4});
    put(one, 4, uint32_t{77});
    EXPECT_EQ(std::vector<Record>{one}, sorted(s, fields, {one}));
    EXPECT_EQ(sNODATA, b_sortRead(1, buf, &got, s)) << "reading after the last record";
    EXPECT_EQ(0u, got);

    std::vector<Record> same(3000, Record(8));
    for (size_t i = 0; i < same.size(); ++i) {
        put(same[i], 0, int32_t{5});
        put(same[i], 4, static_cast<uint32_t>(i));
    }
    const std::vector<Record> got3 = sorted(s, fields, same, 64);
    std::vector<Record> a = got3, b = same;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_TRUE(a == b) << "all-equal keys: records lost or duplicated";
}

// ---- types and comparisons --------------------------------------------------

template <typename T>
std::vector<Record> images(std::initializer_list<T> values, size_t size = sizeof(T)) {
    std::vector<Record> v;
    for (const T &x : values) {
        Record r(size, 0);
        put(r, 0, x);
        v.push_back(r);
    }
    return v;
}

Record text(const std::string &s, size_t size) {
    Record r(size, 0);
    memcpy(r.data(), s.data(), std::min(s.size(), size));
    return r;
}

Record bytesField(uint32_t len, const std::string &s, size_t size) {
    Record r(size, 0);
    put(r, 0, len);
    memcpy(r.data() + 4, s.data(), std::min(s.size(), size - 4));
    return r;
}

Record bcd(double v) {
    KIV_BCD_T b{};
    EXPECT_EQ(sOKAY, kiv_bcdFromDouble(v, &b));
    Record r(sizeof b);
    memcpy(r.data(), &b, sizeof b);
    return r;
}

// Each type: values in ascending order, shuffled, sorted on one key of that
// type, ascending and descending.
TEST_F(SortTest, EveryTypeSortsByItsComparison) {
    struct Case {
        const char *name;
        SORTCOL_TYPE type;
        std::vector<Record> ascending;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const float finf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {"int8", SORT_TYPE_INT8, images<int8_t>({-128, -1, 0, 1, 127})},
        {"uint8", SORT_TYPE_UINT8, images<uint8_t>({0, 1, 128, 255})},
        {"int16", SORT_TYPE_INT16, images<int16_t>({-32768, -2, 0, 300, 32767})},
        {"uint16", SORT_TYPE_UINT16, images<uint16_t>({0, 2, 40000, 65535})},
        {"int32", SORT_TYPE_INT32, images<int32_t>({INT32_MIN, -5, 0, 7, INT32_MAX})},
        {"uint32", SORT_TYPE_UINT32, images<uint32_t>({0, 5, 0x80000000u, UINT32_MAX})},
        {"int64", SORT_TYPE_INT64, images<int64_t>({INT64_MIN, -1, 0, int64_t{1} << 40, INT64_MAX})},
        {"uint64", SORT_TYPE_UINT64, images<uint64_t>({0, 1, uint64_t{1} << 63, UINT64_MAX})},
        {"float", SORT_TYPE_FLOAT, images<float>({-finf, -1.5f, 0.0f, 2.25f, finf})},
        {"double", SORT_TYPE_DOUBLE, images<double>({-inf, -1e300, -0.5, 0.0, 1e-300, inf})},
        {"rowid", SORT_TYPE_ROWID, images<uint64_t>({0, 9, uint64_t{1} << 63})},
        {"date", SORT_TYPE_DATE, images<uint32_t>({0, 730000, 0x80000000u})},
        {"time", SORT_TYPE_TIME, images<uint32_t>({0, 43200000, 86399999})},
        // Only the time word counts; the zone word behind it does not.
        {"timetz", SORT_TYPE_TIMETZ, images<uint64_t>({0xFFFFFFFF00000001ull, 0x0000000100000002ull, 0x5})},
        {"timestamp", SORT_TYPE_TIMESTAMP,
         images<uint64_t>({1ull | (5ull << 32), 1ull | (9ull << 32), 2ull | (0ull << 32), 0x80000000ull})},
        {"timestamptz", SORT_TYPE_TIMESTAMPTZ, images<uint64_t>({7ull | (1ull << 32), 7ull | (2ull << 32), 8ull})},
        {"bcd", SORT_TYPE_BCD, {bcd(-12.5), bcd(-1), bcd(0), bcd(0.001), bcd(3), bcd(1e20)}},
        {"uuid",
         SORT_TYPE_UUID,
         {text("\x00\x01", 16), text("\x01", 16), text("\x7f\xff", 16), text("\x80", 16), text("\xff\x00", 16)}},
        {"char", SORT_TYPE_CHAR, {text("", 8), text("a", 8), text("ab", 8), text("abc", 8), text("b", 8)}},
        // Lengths beyond the field count as the field's 8 bytes.
        {"bytes",
         SORT_TYPE_BYTES,
         {bytesField(0, "", 12), bytesField(1, "a", 12), bytesField(2, "ab", 12), bytesField(1, "b", 12),
          bytesField(7, "bbbbbbb", 12), bytesField(100, "cccccccc", 12)}},
    };
    for (const Case &c : cases) {
        for (bool desc : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (desc ? " descending" : " ascending"));
            const uint32_t len = static_cast<uint32_t>(c.ascending[0].size());
            B_SORTCB s = open(2);
            std::vector<Record> input = c.ascending;
            std::mt19937 rng(len);
            std::shuffle(input.begin(), input.end(), rng);
            std::vector<Record> want = c.ascending;
            if (desc) std::reverse(want.begin(), want.end());
            EXPECT_EQ(want, sorted(s, {field(c.type, 0, len, 1, desc)}, input));
            close(s);
        }
    }
}

TEST_F(SortTest, DescendingInt32AndTimestampsOfOneDate) {
    B_SORTCB s = open(2);
    EXPECT_EQ(images<int32_t>({5, 3, 1}),
              sorted(s, {field(SORT_TYPE_INT32, 0, 4, 1, true)}, images<int32_t>({3, 1, 5})));
    // Date word first, then time.
    const auto ts = [](uint32_t date, uint32_t time) { return uint64_t{date} | (uint64_t{time} << 32); };
    EXPECT_EQ(
        images<uint64_t>({ts(99, 99), ts(100, 10), ts(100, 50)}),
        sorted(s, {field(SORT_TYPE_TIMESTAMP, 0, 8, 1)}, images<uint64_t>({ts(100, 50), ts(100, 10), ts(99, 99)})));
}

// A key-0 field is carried and never compared; a NOVAL key compares equal,
// so the next key decides.
TEST_F(SortTest, CarriedFieldsAndNoValueKeys) {
    B_SORTCB s = open(2);
    std::vector<Record> in;
    for (uint32_t i = 0; i < 6; ++i) {
        Record r(12);
        put(r, 0, static_cast<uint32_t>(100 - i)); // carried (keyno 0) or NOVAL key
        put(r, 4, static_cast<int32_t>(i % 3));    // the deciding key
        put(r, 8, static_cast<uint32_t>(i));       // carried
        in.push_back(r);
    }
    for (SORTCOL_TYPE first : {SORT_TYPE_UINT32, SORT_TYPE_NOVAL}) {
        const bool noval = first == SORT_TYPE_NOVAL;
        std::vector<SORTDESCR> fields = {field(first, 0, 4, noval ? 1 : 0), field(SORT_TYPE_INT32, 4, 4, noval ? 2 : 1),
                                         field(SORT_TYPE_UINT32, 8, 4, 0)};
        const std::vector<Record> got = sorted(s, fields, in);
        ASSERT_EQ(in.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(static_cast<int32_t>(i / 2), get<int32_t>(got[i], 4));
            // The carried words still belong together.
            EXPECT_EQ(100 - get<uint32_t>(got[i], 8), get<uint32_t>(got[i], 0));
        }
    }
}

KIV_COMPARE reversedInt32(const void *a, uint32_t la, const void *b, uint32_t lb) {
    EXPECT_EQ(4u, la);
    EXPECT_EQ(4u, lb);
    int32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return x < y ? KIV_GT : (x > y ? KIV_LT : KIV_EQ);
}

// Answers -2 for "different": not an order, so the records count as equal.
KIV_COMPARE notAnOrder(const void *a, uint32_t, const void *b, uint32_t) {
    return memcmp(a, b, 4) != 0 ? static_cast<KIV_COMPARE>(-2) : KIV_EQ;
}

KIV_COMPARE byModulus(const void *a, const void *b, void *ctxt) {
    const int32_t m = *static_cast<const int32_t *>(ctxt);
    int32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return x % m < y % m ? KIV_LT : (x % m > y % m ? KIV_GT : KIV_EQ);
}

KIV_COMPARE caseless(const char *a, const char *b, uint32_t n) {
    const int c = strncasecmp(a, b, n);
    return c < 0 ? KIV_LT : (c > 0 ? KIV_GT : KIV_EQ);
}

// Compares as text: a byte 0xFF sorts after 0x01.
KIV_COMPARE asText(const char *a, const char *b, uint32_t n) {
    const int c = memcmp(a, b, n);
    return c < 0 ? KIV_LT : (c > 0 ? KIV_GT : KIV_EQ);
}

TEST_F(SortTest, CallerComparisons) {
    B_SORTCB s = open(2);
    SORTDESCR rev = field(SORT_TYPE_INT32, 0, 4, 1);
    rev.pCmpFcn = reversedInt32;
    EXPECT_EQ(images<int32_t>({9, 4, -3}), sorted(s, {rev}, images<int32_t>({4, -3, 9})));

    // A comparison that answers neither -1 nor 1 leaves the order to the
    // next key.
    SORTDESCR odd = field(SORT_TYPE_INT32, 0, 4, 1);
    odd.pCmpFcn = notAnOrder;
    std::vector<Record> in;
    for (int32_t i = 0; i < 5; ++i) {
        Record r(8);
        put(r, 0, 10 - i);
        put(r, 4, i % 2 == 0 ? 50 - i : i);
        in.push_back(r);
    }
    std::vector<Record> got = sorted(s, {odd, field(SORT_TYPE_INT32, 4, 4, 2)}, in);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(get<int32_t>(got[i - 1], 4), get<int32_t>(got[i], 4));

    // With a context the caller's function takes (a, b, context).
    int32_t modulus = 10;
    SORTDESCR mod = field(SORT_TYPE_INT32, 0, 4, 1);
    mod.pCmpFcn = reinterpret_cast<CMPFUNCTION>(reinterpret_cast<void (*)(void)>(byModulus));
    mod.ctxt = &modulus;
    EXPECT_EQ(images<int32_t>({30, 21, 12, 5}), sorted(s, {mod}, images<int32_t>({5, 12, 30, 21})));
}

// A caller's comparison over many runs: the runs are sorted without the
// key word and merged in passes through both files, with the caller's
// function deciding every step.
TEST_F(SortTest, CallerComparisonOverManyRuns) {
    B_SORTCB s = open(2);
    SORTDESCR rev = field(SORT_TYPE_INT32, 0, 4, 1);
    rev.pCmpFcn = reversedInt32;
    const std::vector<SORTDESCR> fields = {rev, field(SORT_TYPE_UINT32, 4, 4, 0)};
    std::mt19937 rng(11);
    std::vector<Record> input(30000, Record(8, 0));
    for (size_t i = 0; i < input.size(); ++i) {
        put(input[i], 0, static_cast<int32_t>(rng() % 5000) - 2500);
        put(input[i], 4, static_cast<uint32_t>(i));
    }
    const auto greater = [](const Record &a, const Record &b) { return get<int32_t>(a, 0) > get<int32_t>(b, 0); };
    expectSortedLike(sorted(s, fields, input, 333), input, greater);
    EXPECT_EQ(2u, spill_.files("kivsort").size()) << "no merge pass into the second file";
}

TEST_F(SortTest, TextAttributes) {
    uint32_t fileNo = 0;
    const B_SORTATTR charCompare[] = {{"char compare", caseless, nullptr}, {nullptr, nullptr, &fileNo}};
    B_SORTCB s = open(2, nullptr, charCompare);
    EXPECT_EQ(s->pStrncmp, caseless);
    EXPECT_EQ(std::vector<Record>({text("Apple", 8), text("banana", 8), text("Cherry", 8)}),
              sorted(s, {field(SORT_TYPE_CHAR, 0, 8, 1)}, {text("Cherry", 8), text("Apple", 8), text("banana", 8)}));

    // The wide-text comparison has no field type left to apply to; INT8 keys,
    // where a text comparison would put -1 after 1, stay numeric.
    const B_SORTATTR wide[] = {{"wide compare", asText, nullptr}, {nullptr, nullptr, nullptr}};
    B_SORTCB w = open(2, nullptr, wide);
    EXPECT_EQ(w->pWStrncmp, asText);
    EXPECT_EQ(images<int8_t>({-1, 1, 2}), sorted(w, {field(SORT_TYPE_INT8, 0, 1, 1)}, images<int8_t>({2, -1, 1})));
}

// ---- validation and calling order ----------------------------------------------

TEST_F(SortTest, FieldsThatDescribeNoRecordAreRefused) {
    struct Case {
        const char *name;
        std::vector<SORTDESCR> fields;
    };
    const std::vector<Case> bad = {
        {"second starts inside the first", {field(SORT_TYPE_INT32, 0, 4, 1), field(SORT_TYPE_INT16, 2, 2, 2)}},
        {"first starts inside the second", {field(SORT_TYPE_INT16, 4, 2, 1), field(SORT_TYPE_INT64, 0, 8, 0)}},
        {"keys 1 and 3 without 2",
         {field(SORT_TYPE_INT32, 0, 4, 1), field(SORT_TYPE_INT32, 4, 4, 3), field(SORT_TYPE_INT32, 8, 4, 0)}},
        {"key 2 without 1", {field(SORT_TYPE_INT32, 0, 4, 2), field(SORT_TYPE_INT32, 4, 4, 0)}},
        {"key number above the field count", {field(SORT_TYPE_INT32, 0, 4, 2)}},
        {"two fields with key 1", {field(SORT_TYPE_INT32, 0, 4, 1), field(SORT_TYPE_INT32, 4, 4, 1)}},
        {"wide text", {field(SORT_TYPE_WCHAR, 0, 8, 1)}},
        {"unknown type", {field(static_cast<SORTCOL_TYPE>(12345), 0, 8, 1)}},
        {"key shorter than its type", {field(SORT_TYPE_INT32, 0, 2, 1)}},
        {"decimal key shorter than a decimal", {field(SORT_TYPE_BCD, 0, 8, 1)}},
        {"no bytes at all", {field(SORT_TYPE_NOVAL, 0, 0, 0)}},
        {"no fields", {}},
    };
    B_SORTCB s = open(2);
    for (const Case &c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eINVFCNARG, b_sortStart(s, static_cast<uint32_t>(c.fields.size()), c.fields.data()));
        EXPECT_EQ(SORT_ERROR, s->state);
        EXPECT_EQ(eINVFCNSEQ, b_sortComplete(s));
    }
    // A start after the error works.
    EXPECT_EQ(images<int32_t>({1, 2}), sorted(s, {field(SORT_TYPE_INT32, 0, 4, 1)}, images<int32_t>({2, 1})));
}

TEST_F(SortTest, CallsOutOfOrderAreRefused) {
    B_SORTCB s = open(2);
    EXPECT_EQ(SORT_COMPLETED, s->state);
    const Record r(4);
    uint8_t buf[4];
    uint32_t got = 0;
    EXPECT_EQ(eINVFCNSEQ, b_sortStore(r.data(), s)) << "store before start";
    EXPECT_EQ(eINVFCNSEQ, b_sortComplete(s));
    EXPECT_EQ(sNODATA, b_sortRead(1, buf, &got, s)) << "nothing stored yet";
    const SORTDESCR f = field(SORT_TYPE_INT32, 0, 4, 1);
    ASSERT_EQ(sOKAY, b_sortStart(s, 1, &f));
    EXPECT_EQ(eINVFCNSEQ, b_sortStart(s, 1, &f)) << "start while started";
    EXPECT_EQ(eINVFCNSEQ, b_sortRead(1, buf, &got, s)) << "read before complete";
    ASSERT_EQ(sOKAY, b_sortStore(r.data(), s));
    ASSERT_EQ(sOKAY, b_sortComplete(s));
    EXPECT_EQ(eINVFCNSEQ, b_sortStore(r.data(), s)) << "store after complete";

    EXPECT_EQ(eINVNULLARG, b_sortStore(nullptr, s));
    EXPECT_EQ(eINVNULLARG, b_sortRead(1, nullptr, &got, s));
    EXPECT_EQ(eINVNULLARG, b_sortStart(nullptr, 1, &f));
    EXPECT_EQ(eINVNULLARG, b_sortComplete(nullptr));
    B_SORTCB none = nullptr;
    EXPECT_EQ(eINVNULLARG, b_sortOpen(nullptr, 2, nullptr, &none));
    EXPECT_EQ(eINVNULLARG, b_sortOpen(noAttrs_, 2, nullptr, nullptr));
    b_sortClose(nullptr);
}

// One object, sorts of different record sizes in turn: the pages of the one
// before are dropped, not reused at the wrong size.
TEST_F(SortTest, StartingAgainSortsAnotherRecordSize) {
    B_SORTCB s = open(2);
    const std::vector<Record> small = u64Records(3000, 8, 1);
    expectSortedLike(sorted(s, {field(SORT_TYPE_UINT64, 0, 8, 1)}, small), small, u64Less);
    // 5000-byte records take 8192-byte pages.
    const std::vector<Record> large = u64Records(300, 5000, 2);
    const std::vector<SORTDESCR> f = {field(SORT_TYPE_UINT64, 0, 8, 1), field(SORT_TYPE_UUID, 8, 4992, 0)};
    expectSortedLike(sorted(s, f, large), large, u64Less);
    // And again half-read: a start drops what was not read.
    ASSERT_EQ(sOKAY, b_sortStart(s, 2, f.data()));
    for (const Record &r : large) ASSERT_EQ(sOKAY, b_sortStore(r.data(), s));
    ASSERT_EQ(sOKAY, b_sortComplete(s));
    EXPECT_EQ(8192u, s->recFile.len);
    std::vector<uint8_t> buf(5000 * 10);
    ASSERT_EQ(sOKAY, b_sortRead(10, buf.data(), nullptr, s));
    expectSortedLike(sorted(s, {field(SORT_TYPE_UINT64, 0, 8, 1)}, small), small, u64Less);
}

// ---- failures ------------------------------------------------------------------

// The whole pipeline with its n-th file operation (or allocation) failing,
// for n = 1, 2, ... until it gets through. A failure comes back from the
// call that met it as a code and puts the sort into SORT_ERROR; a new start
// then sorts correctly, and closing leaves no file and no descriptor.
void failEveryStep(paging::SpillDir &spill, kivtest::FaultKind kind) {
    // Nearly sorted, with swaps that give the run sorts work; a cache of two
    // pages makes many runs and a merge pass.
    std::vector<Record> input = mixedRecords(700, 77, 500);
    std::sort(input.begin(), input.end(), mixedLess);
    std::mt19937 rng(5);
    for (int i = 0; i < 25; ++i) std::swap(input[rng() % input.size()], input[rng() % input.size()]);
    uint32_t fileNo = 0;
    const B_SORTATTR attrs[] = {{nullptr, nullptr, &fileNo}};
    int failures = 0, absorbed = 0;
    const int fds = kivtest::faultloop::openDescriptors();
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("failing step " + std::to_string(n));
        B_SORTCB s = nullptr;
        ASSERT_EQ(sOKAY, b_sortOpen(attrs, 2, nullptr, &s));
        std::vector<Record> got;
        kivtest::faultloop::arm(kind, n);
        const KIV_RETCODE rc = [&] {
            // Fault injection counts this thread only; the sort runs here.
            std::vector<Record> out;
            const KIV_RETCODE r = runAll(s, mixedFields(), input, &out);
            got = std::move(out);
            return r;
        }();
        const bool fired = kivtest::faultloop::fired(kind);
        kiv::fault::reset();
        if (rc == sOKAY) {
            expectSortedLike(got, input, mixedLess);
            b_sortClose(s);
            if (!fired) break;
            ++absorbed;
            continue;
        }
        ++failures;
        ASSERT_TRUE(fired) << "code " << rc << " without a failure";
        ASSERT_TRUE(rc == eFILEIO || rc == eNOMEMORY) << "code " << rc;
        ASSERT_EQ(SORT_ERROR, s->state);
        ASSERT_EQ(sOKAY, runAll(s, mixedFields(), input, &got)) << "no new start after the failure";
        expectSortedLike(got, input, mixedLess);
        b_sortClose(s);
        ASSERT_TRUE(spill.files().empty()) << "files left after a failure";
        ASSERT_EQ(fds, kivtest::faultloop::openDescriptors()) << "descriptor left after a failure";
        if (::testing::Test::HasFatalFailure()) return;
    }
    // The sort takes a handful of buffers (the run, its entries, the
    // staging buffer, the list of runs, the merge cursors) and makes many
    // file calls while it spills and merges.
    EXPECT_GT(failures, kind == kivtest::FaultKind::Alloc ? 5 : 10);
    std::cout << "[  fault   ] paged sort, " << (kind == kivtest::FaultKind::Alloc ? "allocations" : "file operations")
              << ": " << failures << " failures, " << absorbed << " absorbed\n";
}

TEST_F(SortTest, FileFailuresComeBackAsCodesAndANewStartWorks) { failEveryStep(spill_, kivtest::FaultKind::FileOp); }

TEST_F(SortTest, AllocationFailuresComeBackAsCodesAndANewStartWorks) {
    failEveryStep(spill_, kivtest::FaultKind::Alloc);
}

} // namespace
