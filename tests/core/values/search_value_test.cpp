// search_value_test.cpp - the search value of a key: how much of a key it
// compares (num, strlen, descending elements, closed bounds) against values,
// stored key buffers and rows; its cached hash; key structs read and written
// at 1 to 4 bytes per character, and structs too short to read.
#include <gtest/gtest.h>

#include <memory>

#include "core/values/values.h"
#include "schema_fixture.h"
#include "values_fixture.h"

namespace {

using kivtest::i16;
using kivtest::i32;
using kivtest::null;
using kivtest::show;
using kivtest::text;

// An answer no comparison gives: the out argument was not written.
constexpr KIV_COMPARE kUnset = static_cast<KIV_COMPARE>(-2);

class SearchValueTest : public kivtest::ValuesTest {
  protected:
    void SetUp() override {
        ValuesTest::SetUp();
        ASSERT_EQ(sOKAY, sv_create(&sv_, key(), tag_));
    }

    // Fills sv from three values, counting num of them and strlen characters.
    void fill(KIV_SEARCH_VAL sv, const std::vector<KIV_VALUE> &v, uint16_t num = 0, uint16_t strlen = 0) {
        const KIV_SEARCH_VALUE arg{v.data(), static_cast<uint16_t>(v.size()), strlen};
        ASSERT_EQ(sOKAY, sv_assign_from_search_value(sv, &arg));
        sv->num = num;
    }

    // The key value in the stored key-buffer layout.
    std::vector<uint8_t> keyBuffer(const std::vector<KIV_VALUE> &v) {
        std::vector<uint8_t> b(sch_key_byte_len(key()));
        EXPECT_EQ(sOKAY, sch_key_copy_to_buff_fcn(key(), v.data(), b.data(), b.size()));
        return b;
    }

    // The end of the last byte that a struct of the key at mult holds.
    uint32_t usedEnd(uint32_t mult) {
        uint32_t end = 0;
        for (uint16_t i = 0; i < sch_key_num_elems(key()); ++i) {
            SCH_ELEM_INFO_C e = sch_key_elem_c(key(), i);
            uint32_t len = sch_col_byte_len(sch_elem_col(e));
            const uint32_t off = sch_elem_offset_with_mult(e, mult, &len);
            end = std::max(end, off + len);
            const uint32_t hv = sch_elem_has_value_offset_with_mult(e, mult);
            if (hv != 0) end = std::max(end, hv + 1);
        }
        return end;
    }

    KIV_SEARCH_VAL sv_ = nullptr;
};

// One table of cases for the three comparisons: the search value
// (1, "abcdef", 5) against a key value, counting num elements and strlen
// characters of the last counted one; code is descending.
struct CompareCase {
    const char *what;
    uint16_t num, strlen;
    int32_t grp;
    const char *name;
    int16_t code;
    KIV_COMPARE expect;
};

const CompareCase kCompareCases[] = {
    {"all equal", 0, 0, 1, "abcdef", 5, KIV_EQ},
    {"descending element turns the sign", 0, 0, 1, "abcdef", 6, KIV_GT},
    {"descending element turns the sign (other way)", 0, 0, 1, "abcdef", 4, KIV_LT},
    {"first element decides", 0, 0, 0, "zzz", 0, KIV_GT},
    {"num 2 ignores the third element", 2, 0, 1, "abcdef", 99, KIV_EQ},
    {"num 2 compares the second", 2, 0, 1, "abcxyz", 99, KIV_LT},
    {"strlen 3 compares three characters", 2, 3, 1, "abcxyz", 99, KIV_EQ},
    {"strlen 3 still orders within them", 2, 3, 1, "abd", 99, KIV_LT},
    {"num 1 counts the first only", 1, 0, 1, "", -1, KIV_EQ},
    {"strlen only on the last counted element", 3, 3, 1, "abcxyz", 5, KIV_LT},
};

TEST_F(SearchValueTest, ComparesTheCountedElementsWithValuesBuffersAndRows) {
    KIV_ROW row = kivtest::handRow(item(), tag_);
    for (const CompareCase &c : kCompareCases) {
        SCOPED_TRACE(c.what);
        fill(sv_, {i32(1), text("abcdef"), i16(5)}, c.num, c.strlen);
        const std::vector<KIV_VALUE> other{i32(c.grp), text(c.name), i16(c.code)};
        EXPECT_EQ(c.expect, sv_compare_to_key(sv_, other.data()));

        const std::vector<uint8_t> buf = keyBuffer(other);
        KIV_COMPARE cmp = kUnset;
        ASSERT_EQ(sOKAY, sv_compare_to_key_buff(sv_, buf.data(), &cmp));
        EXPECT_EQ(c.expect, cmp);

        kivtest::setColumn(&row, col("grp"), other[0]);
        kivtest::setColumn(&row, col("name"), other[1]);
        kivtest::setColumn(&row, col("code"), other[2]);
        cmp = kUnset;
        ASSERT_EQ(sOKAY, sv_compare_to_row(sv_, &row, &cmp));
        EXPECT_EQ(c.expect, cmp);
    }
}

TEST_F(SearchValueTest, EqualKeysAnswerClosedCmpOnlyForAClosedBound) {
    const std::vector<KIV_VALUE> same{i32(1), text("abcdef"), i16(5)};
    const std::vector<KIV_VALUE> bigger{i32(2), text("abcdef"), i16(5)};
    fill(sv_, same);
    const std::vector<uint8_t> buf = keyBuffer(same);
    for (const KIV_COMPARE closed : {KIV_LT, KIV_GT}) {
        sv_->closed_cmp = closed;
        sv_->range = KIV_RANGE_OPEN;
        EXPECT_EQ(KIV_EQ, sv_compare_to_key(sv_, same.data()));
        sv_->range = KIV_RANGE_CLOSED;
        EXPECT_EQ(closed, sv_compare_to_key(sv_, same.data()));
        KIV_COMPARE cmp = KIV_EQ;
        ASSERT_EQ(sOKAY, sv_compare_to_key_buff(sv_, buf.data(), &cmp));
        EXPECT_EQ(closed, cmp);
        // An unequal element decides whatever the bound.
        EXPECT_EQ(KIV_LT, sv_compare_to_key(sv_, bigger.data()));
    }
}

TEST_F(SearchValueTest, NullSortsFirstInBuffersAndValues) {
    fill(sv_, {i32(1), null(KIV_VARCHAR), i16(5)});
    const std::vector<KIV_VALUE> withName{i32(1), text(""), i16(5)};
    const std::vector<KIV_VALUE> withNull{i32(1), null(KIV_VARCHAR), i16(5)};
    EXPECT_EQ(KIV_LT, sv_compare_to_key(sv_, withName.data()));
    EXPECT_EQ(KIV_EQ, sv_compare_to_key(sv_, withNull.data()));
    KIV_COMPARE cmp = KIV_GT;
    ASSERT_EQ(sOKAY, sv_compare_to_key_buff(sv_, keyBuffer(withNull).data(), &cmp));
    EXPECT_EQ(KIV_EQ, cmp);
    ASSERT_EQ(sOKAY, sv_compare_to_key_buff(sv_, keyBuffer(withName).data(), &cmp));
    EXPECT_EQ(KIV_LT, cmp);
}

// A value that cannot be read is a failure of the comparison, never an order.
TEST_F(SearchValueTest, UnreadableValuesFailTheComparison) {
    fill(sv_, {i32(1), text("abc"), i16(5)});
    // A stored key whose text fills its field without terminator.
    std::vector<uint8_t> buf = keyBuffer({i32(1), text("abc"), i16(5)});
    SCH_ELEM_INFO_C nameElem = sch_key_elem_c(key(), 1);
    std::memset(buf.data() + sch_elem_offset(nameElem), 'x', sch_col_byte_len(col("name")));
    KIV_COMPARE cmp = kUnset;
    EXPECT_EQ(eDBCORRUPTED, sv_compare_to_key_buff(sv_, buf.data(), &cmp));
    EXPECT_EQ(kUnset, cmp);

    // A row in the value form cannot be read (raised on the row's handle).
    KIV_ROW row = kivtest::handRow(item(), tag_);
    row.format = KIV_ROW_FORMAT_VALUE;
    EXPECT_EQ(eNOTIMPLEMENTED, sv_compare_to_row(sv_, &row, &cmp));
    EXPECT_EQ(kUnset, cmp);
    // Nor a row whose text column lost its terminator.
    row = kivtest::handRow(item(), tag_);
    kivtest::setColumn(&row, col("grp"), i32(1));
    kivtest::setColumn(&row, col("name"), text("abc"));
    std::memset(static_cast<uint8_t *>(row.data.buffer.col_data) + sch_col_offset(col("name")), 'x',
                sch_col_byte_len(col("name")));
    EXPECT_EQ(eBADDATALEN, sv_compare_to_row(sv_, &row, &cmp));
    EXPECT_EQ(kUnset, cmp);
}

TEST_F(SearchValueTest, HashIsCachedUntilAValueChanges) {
    fill(sv_, {i32(1), text("abcdef"), i16(5)});
    uint64_t h1 = 0, h2 = 0;
    ASSERT_EQ(sOKAY, sv_get_hash(sv_, &h1));
    EXPECT_TRUE(sv_->hashCodeIsValid);
    // A second call answers the cache: a planted value shows it was not
    // computed again.
    sv_->hashCode = h1 ^ 0x5555;
    ASSERT_EQ(sOKAY, sv_get_hash(sv_, &h2));
    EXPECT_EQ(h1 ^ 0x5555, h2);

    // A change computes it again, equal to a fresh search value's.
    const KIV_VALUE other = i16(6);
    ASSERT_EQ(sOKAY, sv_update_col(sv_, col("code"), &other));
    EXPECT_FALSE(sv_->hashCodeIsValid);
    KIV_SEARCH_VAL fresh = nullptr;
    ASSERT_EQ(sOKAY, sv_create(&fresh, key(), tag_));
    fill(fresh, {i32(1), text("abcdef"), i16(6)});
    uint64_t h3 = 0, hf = 0;
    ASSERT_EQ(sOKAY, sv_get_hash(sv_, &h3));
    ASSERT_EQ(sOKAY, sv_get_hash(fresh, &hf));
    EXPECT_EQ(hf, h3);
    EXPECT_NE(h1, h3);
    sv_destroy(fresh);
}

TEST_F(SearchValueTest, EverySetterInvalidatesTheHash) {
    KIV_SEARCH_VAL src = nullptr;
    ASSERT_EQ(sOKAY, sv_create(&src, key(), tag_));
    fill(src, {i32(2), text("b"), i16(2)});
    std::vector<uint8_t> st(sch_key_byte_len(key()));
    ASSERT_EQ(sOKAY, sv_assign_to_user_struct(src, st.data(), st.size(), nullptr, 4));
    KIV_ROW row = kivtest::handRow(item(), tag_);
    kivtest::setColumn(&row, col("grp"), i32(3));
    kivtest::setColumn(&row, col("name"), text("c"));
    kivtest::setColumn(&row, col("code"), i16(3));
    KIV_ROW_VALUE rv = nullptr;
    ASSERT_EQ(sOKAY, rv_create(&rv, item(), tag_));
    ASSERT_EQ(sOKAY, rv_update(rv, &row, nullptr, 0));
    const KIV_VALUE v = i32(9);
    const KIV_SEARCH_VALUE arg{&v, 1, 0};

    const std::vector<std::pair<const char *, std::function<KIV_RETCODE()>>> setters{
        {"from a search value", [&] { return sv_assign_from_search_value(sv_, &arg); }},
        {"from a user struct", [&] { return sv_assign_user_struct(sv_, 0, 0, 4, st.data(), st.size()); }},
        {"from a row", [&] { return sv_assign_from_row(sv_, &row); }},
        {"from a row value", [&] { return sv_assign_from_rv(sv_, rv); }},
        {"one column", [&] { return sv_update_col(sv_, col("grp"), &v); }},
        {"released",
         [&] {
             sv_release_value_memory(sv_);
             return sOKAY;
         }},
    };
    for (const auto &[what, set] : setters) {
        SCOPED_TRACE(what);
        fill(sv_, {i32(1), text("a"), i16(1)});
        uint64_t h = 0;
        ASSERT_EQ(sOKAY, sv_get_hash(sv_, &h));
        ASSERT_TRUE(sv_->hashCodeIsValid);
        ASSERT_EQ(sOKAY, set());
        EXPECT_FALSE(sv_->hashCodeIsValid);
    }
    sv_destroy(src);
}

TEST_F(SearchValueTest, FillsFromRowsAndRowValues) {
    KIV_ROW row = kivtest::handRow(item(), tag_);
    kivtest::setColumn(&row, col("grp"), i32(7));
    kivtest::setColumn(&row, col("name"), text("seven"));
    kivtest::setColumn(&row, col("code"), null(KIV_INT16));
    sv_->num = 2;
    sv_->strlen = 1;
    ASSERT_EQ(sOKAY, sv_assign_from_row(sv_, &row));
    EXPECT_EQ("7 'seven' null", show(sv_->values, 3));
    EXPECT_EQ(0, sv_->num);
    EXPECT_EQ(0, sv_->strlen);

    KIV_ROW_VALUE rv = nullptr;
    ASSERT_EQ(sOKAY, rv_create(&rv, item(), tag_));
    ASSERT_EQ(sOKAY, rv_update(rv, &row, nullptr, 0));
    KIV_SEARCH_VAL other = nullptr;
    ASSERT_EQ(sOKAY, sv_create(&other, key(), tag_));
    ASSERT_EQ(sOKAY, sv_assign_from_rv(other, rv));
    EXPECT_EQ("7 'seven' null", show(other->values, 3));
    EXPECT_EQ(eINVNULLARG, sv_assign_from_rv(other, nullptr));

    // A row value of another table lacks the key's columns.
    KIV_ROW_VALUE foreign = nullptr;
    ASSERT_EQ(sOKAY, rv_create(&foreign, sch_find_table_by_name(sch_, "seqt", nullptr), tag_));
    EXPECT_EQ(sNOTFOUND, sv_assign_from_rv(other, foreign));
    EXPECT_EQ("- - -", show(other->values, 3));
    rv_destroy(foreign);
    rv_destroy(rv);
    sv_destroy(other);
}

TEST_F(SearchValueTest, SearchValueArgumentsAndColumnUpdates) {
    const std::vector<KIV_VALUE> v{i32(1), text("ab"), i16(3), i32(4)};
    KIV_SEARCH_VALUE arg{v.data(), 2, 1};
    ASSERT_EQ(sOKAY, sv_assign_from_search_value(sv_, &arg));
    EXPECT_EQ("1 'ab' -", show(sv_->values, 3));
    EXPECT_EQ(2, sv_->num);
    EXPECT_EQ(1, sv_->strlen);
    arg.numKeyCols = 4;
    EXPECT_EQ(eKEYCOLCOUNTMISMATCH, sv_assign_from_search_value(sv_, &arg));
    const KIV_VALUE none{};
    arg.colValues = &none;
    arg.numKeyCols = 1;
    EXPECT_EQ(eINVKEYSPEC, sv_assign_from_search_value(sv_, &arg)) << "a value without status";
    arg.colValues = nullptr;
    EXPECT_EQ(eINVNULLARG, sv_assign_from_search_value(sv_, &arg));

    const KIV_VALUE q = i32(5);
    EXPECT_EQ(eINVCOLID, sv_update_col(sv_, col("qty"), &q));
    EXPECT_EQ(eINVCOLID, sv_update_col(sv_, col("v", "seqt"), &q));

    KIV_BOOL_T all = KIV_TRUE;
    ASSERT_EQ(sOKAY, sv_is_all_null(sv_, &all));
    EXPECT_FALSE(all);
    for (const char *name : {"grp", "name", "code"}) {
        const KIV_VALUE n = null(sch_col_data_type(col(name)));
        ASSERT_EQ(sOKAY, sv_update_col(sv_, col(name), &n));
    }
    ASSERT_EQ(sOKAY, sv_is_all_null(sv_, &all));
    EXPECT_TRUE(all);

    // The walk stops at the first non-zero answer and returns it.
    int calls = 0;
    auto stopAtSecond = [](SCH_COL_INFO_C, const KIV_VALUE *, void *ctx) -> KIV_RETCODE {
        return ++*static_cast<int *>(ctx) == 2 ? sNOTFOUND : sOKAY;
    };
    EXPECT_EQ(sNOTFOUND, sv_iterate_elems(sv_, stopAtSecond, &calls));
    EXPECT_EQ(2, calls);

    EXPECT_EQ(eINVNULLARG, sv_create(nullptr, key(), tag_));
    EXPECT_EQ(eINVNULLARG, sv_create(&sv_, nullptr, tag_));
}

TEST_F(SearchValueTest, CopyTakesValuesAndCountsButNotTheBound) {
    fill(sv_, {i32(1), text("abc"), null(KIV_INT16)}, 2, 1);
    sv_->type = KIV_RTREE_OVERLAP;
    uint64_t h = 0;
    ASSERT_EQ(sOKAY, sv_get_hash(sv_, &h));
    KIV_SEARCH_VAL dst = nullptr;
    ASSERT_EQ(sOKAY, sv_create(&dst, key(), tag_));
    dst->range = KIV_RANGE_CLOSED;
    dst->closed_cmp = KIV_GT;
    dst->maxNeighbors = 9;
    ASSERT_EQ(sOKAY, sv_copy(dst, sv_));
    EXPECT_EQ("1 'abc' null", show(dst->values, 3));
    EXPECT_NE(sv_->values[1].vt.cv, dst->values[1].vt.cv) << "the text is copied, not shared";
    EXPECT_EQ(2, dst->num);
    EXPECT_EQ(1, dst->strlen);
    EXPECT_EQ(KIV_RTREE_OVERLAP, dst->type);
    EXPECT_EQ(h, dst->hashCode);
    EXPECT_TRUE(dst->hashCodeIsValid);
    EXPECT_EQ(KIV_RANGE_CLOSED, dst->range);
    EXPECT_EQ(KIV_GT, dst->closed_cmp);
    EXPECT_EQ(9u, dst->maxNeighbors);
    // The source goes, the copy stays.
    sv_destroy(sv_);
    sv_ = nullptr;
    EXPECT_EQ("1 'abc' null", show(dst->values, 3));
    sv_destroy(dst);
}

// Written to a key struct at 1 to 4 bytes per character and read back, the
// values come back as they were, NULL included.
TEST_F(SearchValueTest, UserStructsRoundTripAtEveryCharacterWidth) {
    const char *const names[] = {"abcdefghij",
                                 "\xc3\xa4"
                                 "bc",
                                 ""};
    for (uint32_t mult = 1; mult <= 4; ++mult) {
        for (const char *name : names) {
            for (const bool codeNull : {false, true}) {
                SCOPED_TRACE("mult " + std::to_string(mult) + " name '" + name + "' null " + std::to_string(codeNull));
                fill(sv_, {i32(-3), text(name), codeNull ? null(KIV_INT16) : i16(12)}, 0, 0);
                const size_t size = sch_key_byte_len_with_mult(key(), mult);
                auto buf = std::make_unique<uint8_t[]>(size);
                std::memset(buf.get(), 0xEE, size);
                size_t out = 0;
                ASSERT_EQ(sOKAY, sv_assign_to_user_struct(sv_, buf.get(), size, &out, mult));
                EXPECT_EQ(size, out);

                KIV_SEARCH_VAL back = nullptr;
                ASSERT_EQ(sOKAY, sv_create(&back, key(), tag_));
                ASSERT_EQ(sOKAY, sv_assign_user_struct(back, 0, 0, mult, buf.get(), size));
                EXPECT_EQ(show(sv_->values, 3), show(back->values, 3));
                EXPECT_EQ(KIV_EQ, sv_compare_to_key(back, sv_->values));
                // A size of 0 reads the key's struct length for mult.
                ASSERT_EQ(sOKAY, sv_assign_user_struct(back, 2, 1, mult, buf.get(), 0));
                EXPECT_EQ(show(sv_->values, 2), show(back->values, 2));
                EXPECT_EQ(2, back->num);
                EXPECT_EQ(1, back->strlen);
                sv_destroy(back);
            }
        }
    }
}

// A struct shorter than the elements it is read for is refused before any
// byte past it is read (the buffers are exact, so AddressSanitizer would see
// a read past them).
TEST_F(SearchValueTest, StructTooShortForItsElementsIsRefused) {
    for (uint32_t mult = 1; mult <= 4; ++mult) {
        SCOPED_TRACE("mult " + std::to_string(mult));
        const uint32_t end = usedEnd(mult);
        ASSERT_LE(end, sch_key_byte_len_with_mult(key(), mult));
        auto full = std::make_unique<uint8_t[]>(end);
        fill(sv_, {i32(1), text("ab"), i16(2)});
        const bool padded = end < sch_key_byte_len_with_mult(key(), mult);
        ASSERT_EQ(padded ? sTRUNCATE : sOKAY, sv_assign_to_user_struct(sv_, full.get(), end, nullptr, mult));

        auto shortBuf = std::make_unique<uint8_t[]>(end - 1);
        std::memcpy(shortBuf.get(), full.get(), end - 1);
        EXPECT_EQ(eBADDATALEN, sv_assign_user_struct(sv_, 0, 0, mult, shortBuf.get(), end - 1));
        EXPECT_EQ("- - -", show(sv_->values, 3)) << "nothing kept of a refused struct";

        // The elements a search counts are all that must fit.
        SCH_ELEM_INFO_C second = sch_key_elem_c(key(), 1);
        uint32_t len = sch_col_byte_len(col("name"));
        const uint32_t off = sch_elem_offset_with_mult(second, mult, &len);
        ASSERT_EQ(sOKAY, sv_assign_user_struct(sv_, 1, 0, mult, shortBuf.get(), off));
        EXPECT_EQ("1 - -", show(sv_->values, 3));
    }
    EXPECT_EQ(eINVARG, sv_assign_user_struct(sv_, 0, 0, 5, sv_, 4));
    EXPECT_EQ(eKEYCOLCOUNTMISMATCH, sv_assign_user_struct(sv_, 4, 0, 4, sv_, 4));
}

TEST_F(SearchValueTest, WritingAShortStructTruncates) {
    fill(sv_, {i32(1), text("abcdefghij"), i16(2)});
    // Room for grp and part of name at one byte per character.
    const size_t size = 8;
    auto buf = std::make_unique<uint8_t[]>(size);
    size_t out = 0;
    EXPECT_EQ(sTRUNCATE, sv_assign_to_user_struct(sv_, buf.get(), size, &out, 1));
    EXPECT_EQ(size, out);
    int32_t grp = 0;
    std::memcpy(&grp, buf.get(), sizeof grp);
    EXPECT_EQ(1, grp);
    EXPECT_EQ(0, std::memcmp(buf.get() + 4, "abcd", 4));

    // Ten two-byte characters do not fit a field of ten bytes.
    fill(sv_, {i32(1), text("\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4"), i16(2)});
    const size_t whole = sch_key_byte_len_with_mult(key(), 1);
    auto all = std::make_unique<uint8_t[]>(whole);
    EXPECT_EQ(sTRUNCATE, sv_assign_to_user_struct(sv_, all.get(), whole, &out, 1));
    EXPECT_EQ(whole, out);
}

// Integer elements of every width and signedness, one of them descending,
// compared with stored key bytes and read back from them: each element
// varied over its edges (the least and greatest values, those around zero,
// NULL) while the others are equal, every answer the order the values
// themselves give and every value read back the one the type reads.
TEST(SearchValueIntegers, StoredKeysOrderAsTheirValues) {
    kivtest::SchemaBuilder b;
    SCH_TBL_INFO t = b.table("ints", {{"s64", KIV_INT64, false},
                                      {"u64", KIV_UINT64, false},
                                      {"s32", KIV_INT32, true},
                                      {"u32", KIV_UINT32, false},
                                      {"s16", KIV_INT16, false},
                                      {"u16", KIV_UINT16, true}});
    SCH_KEY_INFO k = b.key(t, {0, 1, 2, 3, 4, 5}, KIV_KEY_METHOD_BTREE, KIV_KEY_TYPE_NONUNIQUE);
    ASSERT_EQ(sOKAY, sch_elem_set_order(&k->elems[3], KIV_REVERSE));
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    ASSERT_NE(nullptr, tag);
    KIV_SEARCH_VAL sv = nullptr;
    ASSERT_EQ(sOKAY, sv_create(&sv, k, tag));
    KIV_SEARCH_VAL back = nullptr; // the stored keys read back
    ASSERT_EQ(sOKAY, sv_create(&back, k, tag));

    const auto value = [](KIV_TYPE type, uint64_t bits) {
        KIV_VALUE v{};
        v.status = vsOKAY;
        v.type = type;
        v.vt.u64v = 0;
        switch (type) {
            case KIV_INT64:
            case KIV_UINT64:
                v.vt.u64v = bits;
                break;
            case KIV_INT32:
            case KIV_UINT32:
                v.vt.u32v = static_cast<uint32_t>(bits);
                break;
            default:
                v.vt.u16v = static_cast<uint16_t>(bits);
                break;
        }
        return v;
    };
    const KIV_TYPE types[] = {KIV_INT64, KIV_UINT64, KIV_INT32, KIV_UINT32, KIV_INT16, KIV_UINT16};
    // The bit patterns of each element's edges: least, -1 (or 1), 0, 1, greatest.
    const std::vector<std::vector<uint64_t>> edges = {
        {uint64_t{1} << 63, ~uint64_t{0}, 0, 1, ~uint64_t{0} >> 1},
        {0, 1, uint64_t{1} << 63, ~uint64_t{0} - 1, ~uint64_t{0}},
        {0x80000000u, 0xFFFFFFFFu, 0, 1, 0x7FFFFFFFu},
        {0, 1, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu},
        {0x8000u, 0xFFFFu, 0, 1, 0x7FFFu},
        {0, 1, 0x8000u, 0xFFFEu, 0xFFFFu},
    };
    const std::vector<KIV_VALUE> base = {value(KIV_INT64, 7),  value(KIV_UINT64, 7), value(KIV_INT32, 7),
                                         value(KIV_UINT32, 7), value(KIV_INT16, 7),  value(KIV_UINT16, 7)};
    int decided = 0;
    for (size_t e = 0; e < base.size(); ++e) {
        std::vector<KIV_VALUE> places;
        for (uint64_t bits : edges[e]) places.push_back(value(types[e], bits));
        if (e != 2 && e != 5) places.push_back(null(types[e])); // s32 and u16 are not null
        for (const KIV_VALUE &mine : places) {
            for (const KIV_VALUE &stored : places) {
                std::vector<KIV_VALUE> a = base, other = base;
                a[e] = mine;
                other[e] = stored;
                const KIV_SEARCH_VALUE arg{a.data(), static_cast<uint16_t>(a.size()), 0};
                ASSERT_EQ(sOKAY, sv_assign_from_search_value(sv, &arg));
                std::vector<uint8_t> buf(sch_key_byte_len(k));
                ASSERT_EQ(sOKAY, sch_key_copy_to_buff_fcn(k, other.data(), buf.data(), buf.size()));
                KIV_COMPARE cmp = kUnset;
                ASSERT_EQ(sOKAY, sv_compare_to_key_buff(sv, buf.data(), &cmp));
                EXPECT_EQ(sv_compare_to_key(sv, other.data()), cmp)
                    << "element " << e << ": " << mine.vt.u64v << " against " << stored.vt.u64v;
                if (cmp != KIV_EQ) ++decided;
                // Read back, each element is the value the type reads.
                ASSERT_EQ(sOKAY, sv_assign_from_key_buff(back, buf.data()));
                EXPECT_EQ(KIV_EQ, sv_compare_to_key(back, other.data()));
                for (uint16_t j = 0; j < sch_key_num_elems(k); ++j) {
                    KIV_VALUE want{};
                    ASSERT_EQ(sOKAY, sv_key_elem_from_buff(k, j, buf.data(), &want));
                    const KIV_VALUE &got = back->values[j];
                    EXPECT_TRUE(got.status == want.status && got.type == want.type && got.elts == want.elts &&
                                got.len == want.len && got.vt.u64v == want.vt.u64v)
                        << "element " << j << " read back as " << got.vt.u64v << ", not " << want.vt.u64v;
                }
            }
        }
    }
    // Every pair of distinct places was ordered.
    EXPECT_EQ(4 * (6 * 5) + 2 * (5 * 4), decided);

    // And the orders themselves: signed below zero first, unsigned above
    // the sign bit last, the descending element turned.
    const auto order = [&](size_t e, uint64_t mine, uint64_t stored) {
        std::vector<KIV_VALUE> a = base, other = base;
        a[e] = value(types[e], mine);
        other[e] = value(types[e], stored);
        const KIV_SEARCH_VALUE arg{a.data(), static_cast<uint16_t>(a.size()), 0};
        EXPECT_EQ(sOKAY, sv_assign_from_search_value(sv, &arg));
        std::vector<uint8_t> buf(sch_key_byte_len(k));
        EXPECT_EQ(sOKAY, sch_key_copy_to_buff_fcn(k, other.data(), buf.data(), buf.size()));
        KIV_COMPARE cmp = kUnset;
        EXPECT_EQ(sOKAY, sv_compare_to_key_buff(sv, buf.data(), &cmp));
        return cmp;
    };
    EXPECT_EQ(KIV_LT, order(0, ~uint64_t{0}, 1));  // -1 < 1
    EXPECT_EQ(KIV_GT, order(1, ~uint64_t{0}, 1));  // UINT64_MAX > 1
    EXPECT_EQ(KIV_LT, order(2, 0x80000000u, 0));   // INT32_MIN < 0
    EXPECT_EQ(KIV_LT, order(3, 0xFFFFFFFFu, 1));   // descending: UINT32_MAX first
    EXPECT_EQ(KIV_LT, order(4, 0xFFFFu, 0));       // -1 < 0
    EXPECT_EQ(KIV_GT, order(5, 0x8000u, 0x7FFFu)); // 32768 > 32767
    sv_destroy(back);
    sv_destroy(sv);
    PSP_FREE_TAG(tag);
}

} // namespace
