// key_scan_model_test.cpp - a scan against a model while its key changes
// under it. Between steps, rows are inserted, deleted and given new key
// values (often the row the scan stands on, or values next to it), each
// change made with the raw index operations and voiding the scan's
// position, as the row engine does. The model is the ordered set of
// (value, member, slot) in the merged order; each step must return the
// model's next entry after the one returned last: nothing skipped, nothing
// twice, turning around at random, starting over after either end.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "key_scan_fixture.h"

namespace {
namespace key_scan_model_test {

using kivtest::Hit;

struct ModelCase {
    const char *column; // "v": B-tree, "a": AVL
    KIV_UNO members;
    KIV_DIRECTION start;
    uint32_t seed;
};

std::string caseName(const ::testing::TestParamInfo<ModelCase> &p) {
    return std::string(p.param.column[0] == 'v' ? "Btree" : "Avl") + std::to_string(p.param.members) + "Members" +
           (p.param.start == KIV_FORWARD ? "Forward" : "Reverse");
}

class KeyScanModel : public kivtest::KeyScanTest, public ::testing::WithParamInterface<ModelCase> {
  protected:
    // The entry after last in d, or the first in d when there is no last.
    std::optional<Hit> expectNext(KIV_DIRECTION d, const std::optional<Hit> &last) const {
        if (model_.empty()) return std::nullopt;
        if (d == KIV_FORWARD) {
            auto it = last ? model_.upper_bound(*last) : model_.begin();
            if (it == model_.end()) return std::nullopt;
            return *it;
        }
        auto it = last ? model_.lower_bound(*last) : model_.end();
        if (it == model_.begin()) return std::nullopt;
        return *std::prev(it);
    }

    // A row of the model: the last one returned when it is still there and
    // the coin says so, else one at random.
    Hit pick(const std::optional<Hit> &last) {
        if (last && model_.count(*last) != 0 && coin(0.4)) return *last;
        auto it = model_.begin();
        std::advance(it, static_cast<long>(rng_() % model_.size()));
        return *it;
    }
    bool coin(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    int32_t valueNear(const std::optional<Hit> &last) {
        if (last && coin(0.7)) return last->value + static_cast<int32_t>(rng_() % 3) - 1;
        return static_cast<int32_t>(rng_() % 15);
    }

    void change(SCH_KEY_INFO_C ki, const char *column, const std::optional<Hit> &last) {
        const auto op = static_cast<uint32_t>(rng_() % 10); // 0-3 insert, 4-6 delete, 7-9 update
        if (op < 4 || model_.empty()) {
            const auto uno = static_cast<KIV_UNO>(rng_() % GetParam().members);
            const Hit h{valueNear(last), uno, nextSlot_[uno]++};
            insertRow(ki, column, h.uno, h.slot, h.value);
            model_.insert(h);
            return;
        }
        const Hit h = pick(last);
        model_.erase(h);
        if (op < 7) {
            deleteRow(ki, h.uno, h.slot);
            return;
        }
        Hit moved = h;
        moved.value = valueNear(last);
        updateRow(ki, column, h.uno, h.slot, moved.value);
        model_.insert(moved);
    }

    std::mt19937 rng_; // draws taken modulo small counts
    std::set<Hit> model_;
    std::vector<KIV_SLOT> nextSlot_;
};

TEST_P(KeyScanModel, StepsFollowTheModelWhileTheKeyChangesAroundThem) {
    const ModelCase &c = GetParam();
    rng_.seed(c.seed);
    openKeys(c.members);
    SCH_KEY_INFO_C ki = keyOn(c.column);
    nextSlot_.assign(c.members, 1);
    for (KIV_UNO u = 0; u < c.members; ++u)
        for (int i = 0; i < 60; ++i) {
            const Hit h{static_cast<int32_t>(rng_() % 15), u, nextSlot_[u]++};
            putRow(ki, c.column, u, h.slot, h.value);
            model_.insert(h);
        }
    if (sch_key_method(ki) == KIV_KEY_METHOD_BTREE) {
        B_TREE_CHECK_INFO info{};
        ASSERT_EQ(sOKAY, btree_check(&index_btree_fcns, inst(ki, 0), err(), &info));
        ASSERT_GT(info.depth, 1u) << "steps cross nodes";
    }
    scan(ki);

    KIV_DIRECTION d = c.start;
    std::optional<Hit> last;
    uint32_t ends = 0, turns = 0, changes = 0;
    for (int stepNo = 0; stepNo < 600; ++stepNo) {
        if (coin(0.6)) {
            const auto n = static_cast<uint32_t>(1 + rng_() % 3);
            for (uint32_t i = 0; i < n; ++i) change(ki, c.column, last);
            changes += n;
        }
        // Mostly the way the case starts, so that the walk meets both ends.
        if (coin(d == c.start ? 0.12 : 0.4)) {
            d = d == KIV_FORWARD ? KIV_REVERSE : KIV_FORWARD;
            ++turns;
        }
        const std::optional<Hit> want = expectNext(d, last);
        Hit got;
        const KIV_RETCODE rc = step(d, &got);
        SCOPED_TRACE("step " + std::to_string(stepNo));
        if (!want) {
            ASSERT_EQ(sNOTFOUND, rc) << "got " << got;
            last.reset(); // the next step starts over at the edge
            ++ends;
            continue;
        }
        ASSERT_EQ(sOKAY, rc) << "wanted " << *want;
        ASSERT_EQ(*want, got);
        last = got;
    }
    // The walk met what it was meant to meet.
    EXPECT_GT(ends, 0u);
    EXPECT_GT(turns, 10u);
    EXPECT_GT(changes, 200u);
    // The changes left sound trees behind.
    for (KIV_UNO u = 0; u < c.members; ++u) {
        if (sch_key_method(ki) == KIV_KEY_METHOD_BTREE)
            ASSERT_EQ(sOKAY, btree_check(&index_btree_fcns, inst(ki, u), err(), nullptr));
        else
            ASSERT_EQ(sOKAY, avl_check(ki, err(), dbi(u), nullptr));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyScanModel,
                         ::testing::Values(ModelCase{"v", 1, KIV_FORWARD, 11}, ModelCase{"v", 1, KIV_REVERSE, 12},
                                           ModelCase{"v", 2, KIV_FORWARD, 13}, ModelCase{"v", 2, KIV_REVERSE, 14},
                                           ModelCase{"a", 1, KIV_FORWARD, 15}, ModelCase{"a", 1, KIV_REVERSE, 16},
                                           ModelCase{"a", 2, KIV_FORWARD, 17}, ModelCase{"a", 2, KIV_REVERSE, 18}),
                         caseName);

} // namespace key_scan_model_test
} // namespace
