// The id block of a connections query turned into an array of ids
// (createUserList) and released again (freeUserList), under injected
// allocation failures too.
#include <string>
#include <vector>

#include "kivtest.h"
#include "tfs/embed/server/server_internal.h"
#include "psp/system/fault_inject.h"

namespace {

// Copies the ids into strings so that the tests compare text, not pointers. With a count of 0 the
// list is not read, so it may be null.
std::vector<std::string> ids(const char *const *list, uint32_t count) {
    std::vector<std::string> v;
    for (uint32_t i = 0; i < count; ++i) v.emplace_back(list[i]);
    return v;
}

TEST(UserList, ABlockBecomesOneCopyPerId) {
    struct Case {
        std::string block; // with its final terminators, as sent
        std::vector<std::string> ids;
    };
    // Lengths are explicit because the blocks hold zero bytes. The local1 block carries one
    // terminator; the zero that std::string keeps after its data supplies the empty id that ends
    // it.
    const Case cases[] = {
        {std::string("a\0bc\0\0", 6), {"a", "bc"}},
        {std::string("local1\0", 7), {"local1"}},
        {std::string("x\0y\0z\0KIV.Iterate.Users\0\0", 26), {"x", "y", "z", "KIV.Iterate.Users"}},
        {std::string("\0", 1), {}},
        {std::string("\0ignored\0\0", 10), {}}, // the first empty id ends the block
    };
    kivtest::Tag tag;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.block);
        const int64_t used = kivtest::tagUsed(tag);
        const char **list = nullptr;
        // A value no case expects, so a call that leaves the count unset is noticed.
        uint32_t count = 99;
        ASSERT_EQ(sOKAY, createUserList(c.block.data(), &list, &count, tag));
        EXPECT_EQ(c.ids, ids(list, count));
        if (c.ids.empty()) {
            EXPECT_EQ(nullptr, list);
        }
        // The first id starts where the block does, so an array pointing into the block instead of
        // at copies fails here.
        for (uint32_t i = 0; i < count; ++i) EXPECT_NE(static_cast<const void *>(c.block.data()), list[i]);
        freeUserList(list, count, tag);
        EXPECT_EQ(used, kivtest::tagUsed(tag));
    }
    freeUserList(nullptr, 3, tag); // nothing to free
}

TEST(UserList, AFailedAllocationLeavesNothing) {
    const std::string block("first\0second\0third\0\0", 20);
    kivtest::Tag tag;
    kiv::fault::reset();
    uint64_t n = 1;
    // Fails the first allocation, then the second, and so on until a call completes untouched. At
    // n = 4 three allocations have already succeeded and must be given back.
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const int64_t used = kivtest::tagUsed(tag);
        const char **list = nullptr;
        uint32_t count = 0;
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = createUserList(block.data(), &list, &count, tag);
        const bool fired = kiv::fault::allocFailed();
        // Ends the injection before the checks and the release; allocFailed is read first, while
        // it still speaks of this call.
        kiv::fault::reset();
        if (!fired) {
            ASSERT_EQ(sOKAY, rc);
            EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), ids(list, count));
            freeUserList(list, count, tag);
            EXPECT_EQ(used, kivtest::tagUsed(tag));
            break;
        }
        ASSERT_EQ(eNOMEMORY, rc);
        EXPECT_EQ(nullptr, list);
        EXPECT_EQ(0u, count);
        EXPECT_EQ(used, kivtest::tagUsed(tag));
    }
    EXPECT_EQ(5u, n) << "the array and three copies, then none fails";
}

} // namespace
