// sql_values_test.cpp - value arrays, array growth and list nodes: what
// they keep, what they zero, and that a failed allocation changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kivtest.h"
#include "psp/system/fault_inject.h"
#include "sql/util/sql_values.h"

namespace {

TEST(SqlValues, ValueArraysAreZeroed) {
    kivtest::Tag tag;
    KIV_VALUE *v = allocKivValues(5, tag);
    ASSERT_NE(nullptr, v);
    const std::vector<unsigned char> zero(5 * sizeof(KIV_VALUE), 0);
    EXPECT_EQ(0, std::memcmp(zero.data(), v, zero.size()));
    EXPECT_EQ(nullptr, allocKivValues(0, tag));
    kiv::fault::failAllocAt(1);
    EXPECT_EQ(nullptr, allocKivValues(3, tag));
    kiv::fault::reset();
}

TEST(SqlValues, ExtendMemoryKeepsOldItemsAndZeroesNewOnes) {
    kivtest::Tag tag;
    struct Step {
        uint32_t from, to;
        KIV_RETCODE rc;
    } steps[] = {
        {0, 3, sOKAY},   // first allocation
        {3, 3, sOKAY},   // no change
        {3, 10, sOKAY},  // growth
        {10, 4, eRANGE}, // shrinking is refused
    };
    uint32_t *a = nullptr;
    for (const Step &s : steps) {
        SCOPED_TRACE(std::to_string(s.from) + " -> " + std::to_string(s.to));
        uint32_t *before = a;
        ASSERT_EQ(s.rc, extendMemory(reinterpret_cast<void **>(&a), s.from, s.to, sizeof(uint32_t), tag));
        if (s.rc != sOKAY || s.from == s.to) {
            EXPECT_EQ(before, a);
            continue;
        }
        for (uint32_t i = 0; i < s.from; ++i) EXPECT_EQ(i + 100, a[i]) << i;
        for (uint32_t i = s.from; i < s.to; ++i) EXPECT_EQ(0u, a[i]) << i;
        for (uint32_t i = 0; i < s.to; ++i) a[i] = i + 100;
    }
    // A failed growth leaves the array as it was.
    uint32_t *kept = a;
    kiv::fault::failAllocAt(1);
    EXPECT_EQ(eNOMEMORY, extendMemory(reinterpret_cast<void **>(&a), 10, 5000, sizeof(uint32_t), tag));
    kiv::fault::reset();
    EXPECT_EQ(kept, a);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(i + 100, a[i]);
    // A size beyond what the allocator serves is refused, not wrapped.
    EXPECT_EQ(eNOMEMORY, extendMemory(reinterpret_cast<void **>(&a), 10, UINT32_MAX, 64, tag));
    EXPECT_EQ(kept, a);
}

TEST(SqlValues, ListNodesCountAndNumberTheirList) {
    kivtest::Tag tag;
    int objs[3] = {7, 8, 9};
    ZSQL_LIST *first = listAddObj(nullptr, &objs[0], sizeof(int), tag); // copied
    ASSERT_NE(nullptr, first);
    ZSQL_LIST *second = listAddObj(first, &objs[1], 0, tag); // referenced
    ASSERT_NE(nullptr, second);
    ZSQL_LIST *third = listAddObj(first, nullptr, 42, tag); // no object: seqno carries the length
    ASSERT_NE(nullptr, third);

    EXPECT_EQ(3u, first->total);
    EXPECT_EQ(first, second->first);
    EXPECT_EQ(first, third->first);
    EXPECT_EQ(second, first->next);
    EXPECT_EQ(third, second->next);
    EXPECT_EQ(second, third->prev);
    EXPECT_EQ(0u, first->seqno);
    EXPECT_EQ(1u, second->seqno);
    EXPECT_EQ(42u, third->seqno);
    EXPECT_NE(static_cast<void *>(&objs[0]), first->obj);
    EXPECT_EQ(7, *static_cast<int *>(first->obj));
    EXPECT_EQ(static_cast<void *>(&objs[1]), second->obj);

    // A failed append leaves the list as it was, whichever allocation fails.
    for (uint64_t n = 1; n <= 2; ++n) {
        kiv::fault::failAllocAt(n);
        EXPECT_EQ(nullptr, listAddObj(third, &objs[2], sizeof(int), tag));
        kiv::fault::reset();
        EXPECT_EQ(3u, first->total);
        EXPECT_EQ(nullptr, third->next);
    }
}

} // namespace
