// concat_test.cpp - the || operator over texts and arrays, and its
// failures.
#include <gtest/gtest.h>

#include "value_cases.h"

namespace {
namespace concat_test {

using namespace value_cases;

// The result of || is written to the value passed third and its address is returned, so each
// successful call is checked by comparing pointers first.
TEST(ValueConcat, TextsAndTheirFailures) {
    Store s;
    EEE_DATA cx = quietContext(s.tag());
    KIV_VALUE res;
    kiv_valueInit(&res);
    const KIV_VALUE a = s.text("ab", KIV_VARCHAR);
    const KIV_VALUE b = s.text("\xc3\xa9", KIV_WCHAR_UTF8);
    ASSERT_EQ(&res, eeeCatVal(&a, &b, &res, &cx));
    EXPECT_EQ(KIV_CHAR, res.type);
    EXPECT_STREQ("ab\xc3\xa9", res.vt.cv);
    // The length counts bytes and the terminator: 2 for "ab", 2 for the one accented letter in
    // UTF-8, and 1 for the closing zero.
    EXPECT_EQ(5u, res.len);

    // The result may be written over the left operand.
    KIV_VALUE l = s.text("x");
    ASSERT_EQ(&l, eeeCatVal(&l, &l, &l, &cx));
    EXPECT_STREQ("xx", l.vt.cv);

    const KIV_VALUE n = nullOf(KIV_VARCHAR);
    // A NULL operand is not a failure: the call still returns the result, which is NULL but keeps
    // a text type.
    ASSERT_EQ(&res, eeeCatVal(&n, &a, &res, &cx));
    EXPECT_EQ(vsNULL, res.status);
    EXPECT_EQ(KIV_VARCHAR, res.type);

    struct Failure {
        const char *name;
        KIV_VALUE l, r;
        KIV_RETCODE rc;
    } failures[] = {
        {"number", s.text("a"), i32(1), eTYPEMISMATCH},
        {"scalar with array", s.text("a"), s.array<int32_t>(KIV_INT32, {1}), eSQL_NOTARRAY},
        {"array with scalar", s.array<int32_t>(KIV_INT32, {1}), i8(1), eSQL_NOTARRAY},
    };
    for (const Failure &f : failures) {
        // Each row gets fresh evaluation data, so the code found in stat can only come from that
        // row's call.
        EEE_DATA fx = quietContext(s.tag());
        EXPECT_EQ(nullptr, eeeCatVal(&f.l, &f.r, &res, &fx)) << f.name;
        EXPECT_EQ(f.rc, fx.stat) << f.name;
    }
}

TEST(ValueConcat, ArraysWidenTheNarrowerElements) {
    Store s;
    EEE_DATA cx = quietContext(s.tag());
    const KIV_VALUE small = s.array<int16_t>(KIV_INT16, {1, -2});
    const KIV_VALUE big = s.array<int64_t>(KIV_INT64, {INT64_MAX});
    KIV_VALUE res;
    kiv_valueInit(&res);
    // The INT16 elements are widened to the INT64 of the right operand, and the order stays left
    // before right: 1, -2, then INT64_MAX.
    ASSERT_EQ(&res, eeeCatVal(&small, &big, &res, &cx));
    ASSERT_EQ(KIV_INT64, res.type);
    ASSERT_EQ(3u, res.elts);
    EXPECT_EQ(1, res.vt.i64a[0]);
    EXPECT_EQ(-2, res.vt.i64a[1]);
    EXPECT_EQ(INT64_MAX, res.vt.i64a[2]);

    const KIV_VALUE reals = s.array<double>(KIV_DOUBLE, {0.5});
    ASSERT_EQ(&res, eeeCatVal(&reals, &small, &res, &cx));
    ASSERT_EQ(KIV_DOUBLE, res.type);
    ASSERT_EQ(3u, res.elts);
    EXPECT_EQ(0.5, res.vt.da[0]);
    // Here the narrower array is on the right, so its 1 and -2 follow 0.5 and the last element is
    // -2.0.
    EXPECT_EQ(-2.0, res.vt.da[2]);
    EXPECT_EQ(sOKAY, cx.stat);
}

} // namespace concat_test
} // namespace
