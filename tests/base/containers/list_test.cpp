// list_test.cpp - B_LL: ends and cursor, deletes under the cursor, removal
// of a pointer stored more than once, iteration that stops early, the mutex
// of a synchronised list.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/containers/list.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {

// Fixture that gives each test its own list, created with KIV_FALSE, so without the mutex. Items
// are addresses inside letters_, so adding the same letter twice stores the same pointer twice,
// and the duplicate tests depend on that.
class ListTest : public kivtest::TagTest {
  protected:
    void SetUp() override { ASSERT_EQ(sOKAY, b_llCreate(KIV_FALSE, tag_, &list_)); }
    // gtest runs TearDown even after a fatal failure in SetUp, so list_ may still be null here;
    // ListSync checks that b_llDestroy takes a null list.
    void TearDown() override { b_llDestroy(list_); }
    // Contents head to tail, by letter: items are &letters[i].
    std::string contents() {
        std::string s;
        // Both walks move the list's own cursor, and the second one runs off the head. A test that
        // steps the cursor must set it again after calling contents().
        for (void *p = b_llFirst(list_); p != nullptr; p = b_llNext(list_)) s += *static_cast<char *>(p);
        std::string back;
        // Inserting at the front turns the tail-to-head walk back into head-to-tail order: c, b, a
        // becomes "abc". A node linked correctly in one direction only makes the two strings
        // differ.
        for (void *p = b_llLast(list_); p != nullptr; p = b_llPrev(list_))
            back.insert(back.begin(), *static_cast<char *>(p));
        EXPECT_EQ(s, back) << "links disagree";
        EXPECT_EQ(s.size(), b_llGetNodeCount(list_));
        return s;
    }
    // Valid for 'a' to 'z' only, since the letter is the index: item('c') is &letters_[2].
    void *item(char c) { return &letters_[c - 'a']; }

    char letters_[26] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm',
                         'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z'};
    B_LL list_ = nullptr;
};

TEST_F(ListTest, AddsAndDeletesAtBothEnds) {
    EXPECT_EQ(nullptr, b_llGetHead(list_));
    EXPECT_EQ(nullptr, b_llGetTail(list_));
    // Deleting from an empty list returns null; the drain loops in later tests use that as their
    // end condition.
    EXPECT_EQ(nullptr, b_llDeleteHead(list_));
    EXPECT_EQ(nullptr, b_llDeleteTail(list_));
    EXPECT_EQ(nullptr, b_llFirst(list_));
    ASSERT_EQ(sOKAY, b_llAddTail(list_, item('b')));
    ASSERT_EQ(sOKAY, b_llAddHead(list_, item('a')));
    ASSERT_EQ(sOKAY, b_llAddTail(list_, item('c')));
    EXPECT_EQ("abc", contents());
    EXPECT_EQ(item('a'), b_llGetHead(list_));
    EXPECT_EQ(item('c'), b_llGetTail(list_));
    EXPECT_EQ(item('a'), b_llDeleteHead(list_));
    EXPECT_EQ(item('c'), b_llDeleteTail(list_));
    EXPECT_EQ("b", contents());
    // The only node: head and tail both go.
    EXPECT_EQ(item('b'), b_llDeleteHead(list_));
    EXPECT_EQ(nullptr, b_llGetTail(list_));
    EXPECT_EQ("", contents());
    ASSERT_EQ(sOKAY, b_llAddHead(list_, item('z')));
    EXPECT_EQ("z", contents());
}

TEST_F(ListTest, CursorStepsAndGetHeadLeavesItAlone) {
    for (char c : std::string("abcd")) ASSERT_EQ(sOKAY, b_llAddTail(list_, item(c)));
    EXPECT_EQ(nullptr, b_llNext(list_)); // no cursor yet
    EXPECT_EQ(item('a'), b_llFirst(list_));
    EXPECT_EQ(item('b'), b_llNext(list_));
    // The cursor is on b here. Had b_llGetHead moved it to a, or b_llGetTail to d, the next step
    // would return b or null instead of c.
    EXPECT_EQ(item('a'), b_llGetHead(list_));
    EXPECT_EQ(item('d'), b_llGetTail(list_));
    EXPECT_EQ(item('c'), b_llNext(list_));
    EXPECT_EQ(item('b'), b_llPrev(list_));
    EXPECT_EQ(item('a'), b_llPrev(list_));
    EXPECT_EQ(nullptr, b_llPrev(list_));
    EXPECT_EQ(nullptr, b_llNext(list_)); // running off the end drops the cursor
    EXPECT_EQ(item('d'), b_llLast(list_));
    // Stepping past d drops the cursor, so the b_llPrev that follows returns null and not d.
    EXPECT_EQ(nullptr, b_llNext(list_));
    EXPECT_EQ(nullptr, b_llPrev(list_));
}

TEST_F(ListTest, DeletingTheNodeUnderTheCursorDropsTheCursor) {
    struct Case {
        const char *name;
        void *(*del)(B_LL, void *);
        int pos; // cursor position before the delete
    };
    // pos must name the node that del takes out of "abcd": 0 is a for the head, 3 is d for the
    // tail, 1 is b for the remove.
    const Case cases[] = {
        {"delete head", [](B_LL l, void *) { return b_llDeleteHead(l); }, 0},
        {"delete tail", [](B_LL l, void *) { return b_llDeleteTail(l); }, 3},
        {"remove", [](B_LL l, void *p) { return b_llRemove(l, p); }, 1},
    };
    for (const Case &c : cases) {
        while (b_llDeleteHead(list_) != nullptr) {
        }
        for (char ch : std::string("abcd")) ASSERT_EQ(sOKAY, b_llAddTail(list_, item(ch)));
        void *cur = b_llFirst(list_);
        // b_llFirst already stands at position 0, so pos 3 takes three steps, from a to d.
        for (int i = 0; i < c.pos; ++i) cur = b_llNext(list_);
        EXPECT_EQ(cur, c.del(list_, cur)) << c.name;
        EXPECT_EQ(nullptr, b_llNext(list_)) << c.name;
        EXPECT_EQ(nullptr, b_llPrev(list_)) << c.name;
    }
    // Deleting another node keeps the cursor where it is.
    EXPECT_EQ("acd", contents());
    EXPECT_EQ(item('a'), b_llFirst(list_));
    EXPECT_EQ(item('c'), b_llNext(list_));
    // The cursor is on c while d goes. The step back then gives a, because the last case above
    // removed b.
    EXPECT_EQ(item('d'), b_llRemove(list_, item('d')));
    EXPECT_EQ(item('a'), b_llPrev(list_));
}

TEST_F(ListTest, RemoveTakesTheOccurrenceNearestTheHead) {
    struct Case {
        const char *before;
        char remove;
        const char *after;
        bool found;
    };
    const Case cases[] = {
        {"xaxbx", 'x', "axbx", true}, // head holds it
        {"axbxc", 'x', "abxc", true}, // first of two inner ones
        {"axbx", 'x', "abx", true},   // tail holds it too, but not first
        {"abcx", 'x', "abc", true},   // only the tail
        {"abc", 'x', "abc", false},   {"", 'x', "", false},
    };
    for (const Case &c : cases) {
        while (b_llDeleteHead(list_) != nullptr) {
        }
        for (const char *p = c.before; *p != 0; ++p) ASSERT_EQ(sOKAY, b_llAddTail(list_, item(*p)));
        // The item's own pointer comes back when it was found, null when it was not, including on
        // an empty list.
        EXPECT_EQ(c.found ? item(c.remove) : nullptr, b_llRemove(list_, item(c.remove))) << c.before;
        EXPECT_EQ(c.after, contents()) << c.before;
    }
}

KIV_RETCODE collect(void *p, void *ctx) {
    auto *s = static_cast<std::string *>(ctx);
    *s += *static_cast<char *>(p);
    // The letter is appended before this check, so the item that stops the walk still shows up in
    // the string.
    return *static_cast<char *>(p) == 'c' ? eRANGE : sOKAY;
}

TEST_F(ListTest, IterationStopsAtTheFirstNonZeroResult) {
    std::string seen;
    EXPECT_EQ(sOKAY, b_llIterate(list_, collect, &seen));
    EXPECT_EQ(sOKAY, b_llIterateBackward(list_, collect, &seen));
    EXPECT_EQ("", seen);
    for (char c : std::string("abcde")) ASSERT_EQ(sOKAY, b_llAddTail(list_, item(c)));
    EXPECT_EQ(eRANGE, b_llIterate(list_, collect, &seen));
    EXPECT_EQ("abc", seen);
    seen.clear();
    // Backward from e the walk meets c third, which gives "edc"; a and b are not visited.
    EXPECT_EQ(eRANGE, b_llIterateBackward(list_, collect, &seen));
    EXPECT_EQ("edc", seen);
    ASSERT_EQ(item('c'), b_llRemove(list_, item('c')));
    seen.clear();
    EXPECT_EQ(sOKAY, b_llIterate(list_, collect, &seen));
    EXPECT_EQ("abde", seen);
}

struct SelfRemove {
    B_LL list;
    std::string seen;
};

// Removal goes by pointer and takes the match nearest the head. That is the node being visited
// only because the test adds each letter once.
KIV_RETCODE removeSelf(void *p, void *ctx) {
    auto *s = static_cast<SelfRemove *>(ctx);
    s->seen += *static_cast<char *>(p);
    return b_llRemove(s->list, p) == p ? sOKAY : eRANGE;
}

TEST_F(ListTest, CallbackMayRemoveItsOwnNode) {
    for (char c : std::string("abcd")) ASSERT_EQ(sOKAY, b_llAddTail(list_, item(c)));
    SelfRemove ctx{list_, ""};
    // The walk has to reach the next node although the current one is gone after each callback;
    // "abcd" shows that none was skipped or repeated.
    EXPECT_EQ(sOKAY, b_llIterate(list_, removeSelf, &ctx));
    EXPECT_EQ("abcd", ctx.seen);
    EXPECT_EQ("", contents());
}

TEST(ListSync, SynchronisedListKeepsEveryConcurrentAdd) {
    PSP_MEMTAG tag = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
    ASSERT_NE(nullptr, tag);
    B_LL plain = nullptr;
    ASSERT_EQ(sOKAY, b_llCreate(2, tag, &plain)); // only KIV_TRUE asks for a mutex
    EXPECT_EQ(PSP_SEM_INVALID, plain->sem);
    b_llDestroy(plain);

    B_LL list = nullptr;
    ASSERT_EQ(sOKAY, b_llCreate(KIV_TRUE, tag, &list));
    ASSERT_NE(PSP_SEM_INVALID, list->sem);
    constexpr int kThreads = 4;
    constexpr int kPer = 2000;
    // Only the addresses matter: each thread owns one row, so no pointer is added twice. Being
    // static, the array needs no capture in the lambda.
    static char slots[kThreads][kPer];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([list, t] {
            for (int i = 0; i < kPer; ++i) {
                // Alternating ends makes the threads compete for both the head and the tail.
                if (i % 2 == 0)
                    EXPECT_EQ(sOKAY, b_llAddTail(list, &slots[t][i]));
                else
                    EXPECT_EQ(sOKAY, b_llAddHead(list, &slots[t][i]));
            }
            // Each thread removes only pointers it has added itself, 500 of its 2000, while other
            // threads may still be adding.
            for (int i = 0; i < kPer; i += 4) b_llRemove(list, &slots[t][i]);
        });
    }
    for (auto &th : threads) th.join();
    // 4 * (2000 - 500) = 6000 nodes. The formula is exact only while kPer is a multiple of 4.
    EXPECT_EQ(static_cast<uint32_t>(kThreads * (kPer - kPer / 4)), b_llGetNodeCount(list));
    uint32_t walked = 0;
    for (void *p = b_llFirst(list); p != nullptr; p = b_llNext(list)) ++walked;
    // A lost link could leave the counter right but the chain short, so the nodes are counted by
    // walking too.
    EXPECT_EQ(b_llGetNodeCount(list), walked);
    b_llDestroy(list);
    b_llDestroy(nullptr);
    // The tag goes last, since both lists were created with it.
    psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
}

} // namespace
