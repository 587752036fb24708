// stack_test.cpp - B_STACK: argument checks, last-in first-out order, search
// and removal from the top down (keeping the bottom link right), and the
// mutex of a synchronised stack under concurrent pushes and pops.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "psp/psp.h"
#include "base/containers/stack.h"

namespace {

struct Item {
    int key;
    int id;
};

// Matches on key; counts calls and checks the context it is handed.
struct CompareCtx {
    int calls = 0;
};

KIV_COMPARE compareKey(const void *lookup, const void *item, void *ctx) {
    static_cast<CompareCtx *>(ctx)->calls++;
    const int key = *static_cast<const int *>(lookup);
    const int other = static_cast<const Item *>(item)->key;
    return key < other ? KIV_LT : key > other ? KIV_GT : KIV_EQ;
}

class StackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sOKAY, b_stackCreateEx("test stack", 0, compareKey, &ctx_, __FILE__, __LINE__, &stack_));
    }
    void TearDown() override { b_stackDestroy(stack_); }

    // Pops everything and returns the ids in pop order.
    std::vector<int> drain() {
        std::vector<int> ids;
        void *item = nullptr;
        while (b_stackPop(stack_, &item) == sOKAY) ids.push_back(static_cast<Item *>(item)->id);
        return ids;
    }
    uint64_t count() const {
        uint64_t n = 0;
        EXPECT_EQ(sOKAY, b_stackCount(stack_, &n));
        return n;
    }

    CompareCtx ctx_;
    B_STACK stack_ = nullptr;
};

TEST(StackCreate, RequiredArguments) {
    B_STACK s = reinterpret_cast<B_STACK>(1);
    EXPECT_EQ(eINVNULLARG, b_stackCreateEx(nullptr, 0, compareKey, nullptr, __FILE__, __LINE__, &s));
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ(eINVNULLARG, b_stackCreateEx("s", 0, nullptr, nullptr, __FILE__, __LINE__, &s));
    EXPECT_EQ(eINVNULLARG, b_stackCreateEx("s", 0, compareKey, nullptr, __FILE__, __LINE__, nullptr));
}

TEST(StackCreate, NameIsCopiedAndFlagOneGivesAMutex) {
    char name[] = "original";
    B_STACK plain = nullptr, synced = nullptr;
    ASSERT_EQ(sOKAY, b_stackCreateEx(name, 0, compareKey, nullptr, __FILE__, __LINE__, &plain));
    ASSERT_EQ(sOKAY, b_stackCreateEx(name, 1, compareKey, nullptr, __FILE__, __LINE__, &synced));
    name[0] = 'X';
    EXPECT_STREQ("original", plain->name);
    EXPECT_EQ(PSP_SEM_INVALID, plain->sem);
    EXPECT_NE(PSP_SEM_INVALID, synced->sem);
    b_stackDestroy(plain);
    b_stackDestroy(synced);
}

TEST_F(StackTest, LastInFirstOut) {
    Item items[4] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
    EXPECT_EQ(nullptr, b_stackTop(stack_));
    EXPECT_EQ(nullptr, b_stackTop(nullptr));
    for (Item &it : items) ASSERT_EQ(sOKAY, b_stackPush(stack_, &it));
    EXPECT_EQ(&items[3], b_stackTop(stack_));
    EXPECT_EQ(4u, count());
    EXPECT_EQ(&items[0], stack_->bottom->data);
    EXPECT_EQ(sOKAY, b_stackCount(stack_, nullptr));

    ASSERT_EQ(sOKAY, b_stackPop(stack_, nullptr)); // the item may be dropped
    EXPECT_EQ((std::vector<int>{3, 2, 1}), drain());
    void *item = &items[0];
    EXPECT_EQ(sNODATA, b_stackPop(stack_, &item));
    EXPECT_EQ(&items[0], item);
    EXPECT_EQ(0u, count());
    EXPECT_EQ(nullptr, stack_->bottom);
}

// Search goes from the top down and stops at the first match.
TEST_F(StackTest, FindTakesTheTopmostMatch) {
    Item items[] = {{7, 1}, {8, 2}, {7, 3}, {9, 4}};
    for (Item &it : items) ASSERT_EQ(sOKAY, b_stackPush(stack_, &it));
    int key = 7;
    void *found = nullptr;
    ctx_.calls = 0;
    ASSERT_EQ(sOKAY, b_stackFind(stack_, &key, &found));
    EXPECT_EQ(&items[2], found);
    EXPECT_EQ(2, ctx_.calls); // id 4, then id 3
    EXPECT_EQ(sOKAY, b_stackFind(stack_, &key, nullptr));
    key = 5;
    found = nullptr;
    EXPECT_EQ(sNOTFOUND, b_stackFind(stack_, &key, &found));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(4u, count());
}

// Removing at the top, in the middle and at the bottom keeps the order, the
// count and the bottom link.
TEST_F(StackTest, FindAndDeleteAnywhere) {
    Item items[] = {{1, 1}, {2, 2}, {3, 3}, {2, 4}, {5, 5}};
    struct Case {
        int key;
        std::vector<int> left; // pop order afterwards
        int bottom;
    };
    const Case cases[] = {
        {5, {4, 3, 2, 1}, 1}, // top
        {2, {5, 3, 2, 1}, 1}, // the upper of two matches
        {3, {5, 4, 2, 1}, 1}, // middle
        {1, {5, 4, 3, 2}, 2}, // bottom
    };
    for (const Case &c : cases) {
        for (Item &it : items) ASSERT_EQ(sOKAY, b_stackPush(stack_, &it));
        ASSERT_EQ(sOKAY, b_stackFindAndDelete(stack_, &c.key)) << c.key;
        EXPECT_EQ(4u, count());
        EXPECT_EQ(c.bottom, static_cast<Item *>(stack_->bottom->data)->id) << c.key;
        EXPECT_EQ(c.left, drain()) << c.key;
    }
    int missing = 6;
    EXPECT_EQ(sNOTFOUND, b_stackFindAndDelete(stack_, &missing));

    // Deleting the only item leaves an empty stack that works again.
    ASSERT_EQ(sOKAY, b_stackPush(stack_, &items[0]));
    ASSERT_EQ(sOKAY, b_stackFindAndDelete(stack_, &items[0].key));
    EXPECT_EQ(nullptr, stack_->top);
    EXPECT_EQ(nullptr, stack_->bottom);
    ASSERT_EQ(sOKAY, b_stackPush(stack_, &items[1]));
    EXPECT_EQ(stack_->top, stack_->bottom);
}

// Only a result of 0 is a match; other nonzero values are not.
TEST(StackCompare, OnlyZeroMatches) {
    B_STACK s = nullptr;
    // -2 is the one nonzero value besides KIV_LT and KIV_GT that the enum can hold.
    auto odd = [](const void *, const void *, void *) { return static_cast<KIV_COMPARE>(-2); };
    ASSERT_EQ(sOKAY, b_stackCreateEx("odd", 0, odd, nullptr, __FILE__, __LINE__, &s));
    int x = 0;
    ASSERT_EQ(sOKAY, b_stackPush(s, &x));
    EXPECT_EQ(sNOTFOUND, b_stackFind(s, &x, nullptr));
    b_stackDestroy(s);
}

// Four threads push and pop on one synchronised stack; every item comes off
// exactly once.
TEST(StackThreads, SynchronisedStackLosesNothing) {
    B_STACK s = nullptr;
    ASSERT_EQ(sOKAY, b_stackCreateEx("shared", 1, compareKey, nullptr, __FILE__, __LINE__, &s));
    constexpr size_t kThreads = 4;
    constexpr size_t kPerThread = 2000;
    std::vector<Item> items(kThreads * kPerThread);
    std::vector<std::vector<int>> popped(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < kPerThread; i++) {
                Item &it = items[t * kPerThread + i];
                it.id = static_cast<int>(t * kPerThread + i);
                ASSERT_EQ(sOKAY, b_stackPush(s, &it));
                if (i % 2 == 1) {
                    void *out = nullptr;
                    ASSERT_EQ(sOKAY, b_stackPop(s, &out));
                    popped[t].push_back(static_cast<Item *>(out)->id);
                }
            }
        });
    }
    for (std::thread &th : threads) th.join();
    std::vector<int> seen(items.size(), 0);
    for (const auto &ids : popped)
        for (int id : ids) seen[static_cast<size_t>(id)]++;
    void *out = nullptr;
    while (b_stackPop(s, &out) == sOKAY) seen[static_cast<size_t>(static_cast<Item *>(out)->id)]++;
    for (size_t i = 0; i < seen.size(); i++) ASSERT_EQ(1, seen[i]) << "item " << i;
    uint64_t n = 1;
    EXPECT_EQ(sOKAY, b_stackCount(s, &n));
    EXPECT_EQ(0u, n);
    b_stackDestroy(s);
}

} // namespace
