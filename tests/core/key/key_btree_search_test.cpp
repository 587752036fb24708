// key_btree_search_test.cpp - the descent of a B-tree key by a search whose
// elements are integers compared in place (keyBtreeSearch) against the same
// descent by the general comparison of search values: for keys of every
// integer width and sign, in both directions, over composite keys searched
// whole and by their leading elements, with NULLs among the entries and
// closed bounds, both must end on the same path and report the same entry.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "key_fixture.h"

namespace {
namespace key_btree_search_test {

const char *const kDdl = "CREATE TABLE nt (a INT16, b UINT32, c INT64, d UINT64, e INT32, f UINT16, s CHAR(8),\n"
                         "  KEY (a DESC, b, c), KEY (d), KEY (e DESC), KEY (f), KEY (s));\n";

KIV_VALUE integer(KIV_TYPE type, uint64_t bits) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = type;
    switch (type) {
        case KIV_INT16:
            x.vt.i16v = static_cast<int16_t>(bits);
            break;
        case KIV_UINT16:
            x.vt.u16v = static_cast<uint16_t>(bits);
            break;
        case KIV_INT32:
            x.vt.i32v = static_cast<int32_t>(bits);
            break;
        case KIV_UINT32:
            x.vt.u32v = static_cast<uint32_t>(bits);
            break;
        case KIV_INT64:
            x.vt.i64v = static_cast<int64_t>(bits);
            break;
        default:
            x.vt.u64v = bits;
            break;
    }
    return x;
}

// What a descent ended on.
struct Descent {
    KIV_RETCODE rc = sOKAY;
    B_TREE_CURR curr{};
    KIV_SLOT id = 0;
    std::vector<uint8_t> entry;
    uint32_t len = 0; // the key's entry length
};

class KeyBtreeSearch : public kivtest::KeyTest {
  protected:
    void SetUp() override {
        KeyTest::SetUp();
        dbName_ = "bs";
        openKeys(1, kDdl);
    }
    void TearDown() override {
        for (KIV_SEARCH_VAL sv : values_) sv_destroy(sv);
        KeyTest::TearDown();
    }

    // A value of the column's type: mostly near the small range every
    // column draws from (so that values repeat), sometimes at the type's
    // edges, sometimes NULL when nullOk.
    KIV_VALUE draw(const char *column, bool nullOk) {
        const KIV_TYPE type = sch_col_data_type(col(column, "nt"));
        const auto r = rng_() % 20;
        if (nullOk && r == 0) return kivtest::null(type);
        if (r == 1) return integer(type, 0);
        if (r == 2) return integer(type, ~uint64_t{0});                           // -1, or the largest unsigned
        if (r == 3) return integer(type, uint64_t{1} << (widthOf(type) * 8 - 1)); // the sign bit alone
        return integer(type, static_cast<uint64_t>(static_cast<int64_t>(rng_() % 11) - 5));
    }
    static unsigned widthOf(KIV_TYPE t) {
        return t == KIV_INT16 || t == KIV_UINT16 ? 2u : (t == KIV_INT32 || t == KIV_UINT32 ? 4u : 8u);
    }

    KIV_SEARCH_VAL searchOf(SCH_KEY_INFO_C ki, const std::vector<KIV_VALUE> &vals, uint16_t num) {
        KIV_SEARCH_VAL sv = nullptr;
        EXPECT_EQ(sOKAY, sv_create(&sv, ki, db_->head.mtag));
        values_.push_back(sv);
        for (uint16_t i = 0; i < sch_key_num_elems(ki); ++i)
            EXPECT_EQ(sOKAY, sv_update_col(sv, sch_elem_col(sch_key_elem_c(ki, i)), &vals[i]));
        sv->num = num;
        return sv;
    }

    static KIV_RETCODE keep(void *ctx, const void *data, uint16_t, KIV_SLOT id) {
        auto *d = static_cast<Descent *>(ctx);
        const auto *bytes = static_cast<const uint8_t *>(data);
        d->id = id;
        d->entry.assign(bytes, bytes + d->len);
        return sOKAY;
    }

    Descent descend(SCH_KEY_INFO_C ki, const B_TREE_FCNS *fcns, const void *value, KIV_DIRECTION dir, KIV_SLOT slot) {
        Descent d;
        d.len = sch_key_byte_len(ki);
        d.rc = btree_locpos(fcns, inst(ki), &d.curr, dir, value, slot, err(), keep, &d);
        return d;
    }

    // The in-place descent of sv ends where the general one does, both ways
    // for the slot given (0: the first entry of the value); inPlace is
    // whether sv must take the in-place comparison.
    void expectSameDescent(SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv, bool inPlace, KIV_SLOT slot) {
        KEY_BTREE_SEARCH s;
        keyBtreeSearch(sv, &s);
        ASSERT_EQ(inPlace, s.fcns != &index_btree_fcns);
        for (KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE}) {
            const Descent want = descend(ki, &index_btree_fcns, sv, dir, slot);
            const Descent got = descend(ki, s.fcns, s.value, dir, slot);
            ASSERT_TRUE(want.rc == sOKAY || want.rc == sNOTFOUND) << want.rc;
            ASSERT_EQ(want.rc, got.rc);
            ASSERT_EQ(want.curr.level, got.curr.level);
            for (uint16_t l = 0; l <= want.curr.level; ++l) {
                EXPECT_EQ(want.curr.node_path[l].addr, got.curr.node_path[l].addr) << "level " << l;
                EXPECT_EQ(want.curr.node_path[l].slot, got.curr.node_path[l].slot) << "level " << l;
            }
            EXPECT_EQ(want.id, got.id);
            EXPECT_EQ(want.entry, got.entry);
            ++checked_[want.rc == sOKAY ? 1 : 0];
        }
    }

    std::mt19937 rng_{20261214};
    std::vector<KIV_SEARCH_VAL> values_;
    unsigned checked_[2] = {0, 0}; // descents that found nothing, and that found an entry
};

TEST_F(KeyBtreeSearch, IntegersComparedInPlaceDescendAsTheGeneralComparisonDoes) {
    constexpr KIV_SLOT kRows = 700; // a tree of several levels for every key
    for (KIV_SLOT slot = 1; slot <= kRows; ++slot) {
        ASSERT_EQ(sOKAY, addRow(0, slot,
                                {{"a", draw("a", true)},
                                 {"b", draw("b", true)},
                                 {"c", draw("c", true)},
                                 {"d", draw("d", true)},
                                 {"e", draw("e", true)},
                                 {"f", draw("f", true)},
                                 {"s", kivtest::text("x")}},
                                "nt"));
    }
    const SCH_KEY_INFO_C composite = keyOn("a", "nt");
    const std::vector<SCH_KEY_INFO_C> singles = {keyOn("d", "nt"), keyOn("e", "nt"), keyOn("f", "nt")};
    for (int round = 0; round < 300; ++round) {
        const auto slot = static_cast<KIV_SLOT>(round % 3 == 0 ? 1 + rng_() % kRows : 0);
        // The composite key whole and by its leading one and two elements.
        const std::vector<KIV_VALUE> abc = {draw("a", false), draw("b", false), draw("c", false)};
        for (uint16_t num : {uint16_t{0}, uint16_t{1}, uint16_t{2}}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " num " << num);
            expectSameDescent(composite, searchOf(composite, abc, num), true, slot);
        }
        for (SCH_KEY_INFO_C ki : singles) {
            const char *column = sch_col_name(sch_elem_col(sch_key_elem_c(ki, 0)));
            KIV_SEARCH_VAL sv = searchOf(ki, {draw(column, false)}, 0);
            expectSameDescent(ki, sv, true, slot);
            // A closed bound answers its own order where the values are equal.
            sv->range = KIV_RANGE_CLOSED;
            sv->closed_cmp = round % 2 == 0 ? KIV_LT : KIV_GT;
            expectSameDescent(ki, sv, true, slot);
        }
    }
    // Both kinds of outcome were met often.
    EXPECT_GT(checked_[0], 100u);
    EXPECT_GT(checked_[1], 100u);
}

TEST_F(KeyBtreeSearch, SearchesTheEntriesCannotAnswerInPlaceTakeTheGeneralComparison) {
    for (KIV_SLOT slot = 1; slot <= 40; ++slot)
        ASSERT_EQ(
            sOKAY,
            addRow(0, slot, {{"e", kivtest::i32(static_cast<int32_t>(slot % 7))}, {"s", kivtest::text("m")}}, "nt"));
    // A NULL sought, and a key of character data.
    const SCH_KEY_INFO_C e = keyOn("e", "nt");
    expectSameDescent(e, searchOf(e, {kivtest::null(KIV_INT32)}, 0), false, 0);
    const SCH_KEY_INFO_C s = keyOn("s", "nt");
    expectSameDescent(s, searchOf(s, {kivtest::text("m")}, 0), false, 0);
    EXPECT_GT(checked_[1], 0u);
}

} // namespace key_btree_search_test
} // namespace
