// strbuilder_test.cpp - B_STR: growth in 256-byte steps, the terminated text
// and its characters, reset, and allocation failures that land in the
// caller's catch frame (an error-handle frame or a plain unwind frame) or
// come back as a code when there is none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors/errorapi.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "base/containers/strbuilder.h"

namespace {

TEST(StrBuilder, GrowsInStepsOf256) {
    struct Case {
        std::vector<size_t> appends;
        size_t size; // allocation after the appends
    };
    const Case cases[] = {
        {{300}, 512},    {{1}, 256},        {{256}, 256}, {{255, 1}, 256},
        {{256, 1}, 512}, {{100, 200}, 512}, {{600}, 768}, {{0}, 0},
    };
    for (const Case &c : cases) {
        B_STR s = nullptr;
        ASSERT_EQ(sOKAY, b_strCreate(&s, nullptr, nullptr));
        std::string expected;
        for (size_t i = 0; i < c.appends.size(); i++) {
            const std::string piece(c.appends[i], static_cast<char>('a' + i));
            ASSERT_EQ(sOKAY, b_strAppend(s, piece.c_str()));
            expected += piece;
        }
        EXPECT_EQ(c.size, s->size) << "after " << expected.size() << " bytes";
        EXPECT_EQ(expected.size(), b_strSize(s));
        EXPECT_EQ(expected, b_strString(s));
        b_strDestroy(s);
    }
}

// The terminator needs room of its own: 256 bytes of text take 512.
TEST(StrBuilder, StringIsTerminated) {
    B_STR s = nullptr;
    ASSERT_EQ(sOKAY, b_strCreate(&s, nullptr, nullptr));
    EXPECT_STREQ("", b_strString(s));
    const std::string text(256, 'z');
    ASSERT_EQ(sOKAY, b_strAppend(s, text.c_str()));
    EXPECT_EQ(256u, s->size);
    EXPECT_EQ(text, b_strString(s));
    EXPECT_EQ(512u, s->size);
    b_strDestroy(s);
}

TEST(StrBuilder, CharactersByOffset) {
    B_STR s = nullptr;
    ASSERT_EQ(sOKAY, b_strCreate(&s, nullptr, nullptr));
    EXPECT_EQ('\0', b_strChar(s, 0));
    ASSERT_EQ(sOKAY, b_strAppend(s, "abc"));
    ASSERT_EQ(sOKAY, b_strAppend(s, nullptr));
    ASSERT_EQ(sOKAY, b_strAppend(s, ""));
    EXPECT_EQ('a', b_strChar(s, 0));
    EXPECT_EQ('c', b_strChar(s, 2));
    EXPECT_EQ('\0', b_strChar(s, 3));
    EXPECT_EQ('\0', b_strChar(s, 1000));
    b_strDestroy(s);
}

TEST(StrBuilder, ResetEmptiesAndKeepsTheAllocation) {
    B_STR s = nullptr;
    ASSERT_EQ(sOKAY, b_strCreate(&s, nullptr, nullptr));
    ASSERT_EQ(sOKAY, b_strAppend(s, std::string(300, 'x').c_str()));
    const char *before = b_strString(s);
    b_strReset(s, nullptr);
    EXPECT_EQ(0u, b_strSize(s));
    EXPECT_STREQ("", b_strString(s));
    EXPECT_EQ(512u, s->size);
    ASSERT_EQ(sOKAY, b_strAppend(s, "new"));
    EXPECT_EQ(before, b_strString(s));
    EXPECT_STREQ("new", b_strString(s));
    b_strDestroy(s);
}

// Appending the builder's own text while it has to grow.
TEST(StrBuilder, AppendsItsOwnText) {
    B_STR s = nullptr;
    ASSERT_EQ(sOKAY, b_strCreate(&s, nullptr, nullptr));
    const std::string text(200, 'q');
    ASSERT_EQ(sOKAY, b_strAppend(s, text.c_str()));
    ASSERT_EQ(sOKAY, b_strAppend(s, b_strString(s)));
    EXPECT_EQ(text + text, b_strString(s));
    b_strDestroy(s);
}

// On a caller's tag the builder owns no tag; destroying it gives back what
// it took.
TEST(StrBuilder, OnACallersTag) {
    kivtest::Tag tag;
    PSP_TAG_MEM_INFO before{}, after{};
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(tag, &before));
    B_STR s = nullptr;
    ASSERT_EQ(sOKAY, b_strCreate(&s, nullptr, tag));
    EXPECT_EQ(tag, s->tag);
    EXPECT_FALSE(s->ownTag);
    ASSERT_EQ(sOKAY, b_strAppend(s, std::string(1000, 'm').c_str()));
    b_strDestroy(s);
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(tag, &after));
    EXPECT_EQ(before.used.current, after.used.current);

    EXPECT_EQ(eINVNULLARG, b_strCreate(nullptr, nullptr, nullptr));
}

// ---- allocation failures -----------------------------------------------------
//
// These run in a child: they lower the process-wide memory limit so that a
// 20 MiB text cannot be had.

constexpr uint64_t kLimit = 16u << 20;
const size_t kHuge = 20u << 20;

void lowerMemoryLimit() {
    psp_term();
    ASSERT_EQ(sOKAY, psp_setMemLimit(nullptr, kLimit));
    ASSERT_EQ(sOKAY, psp_init());
}

// Counts its destruction, to see that the unwind ran destructors on its way.
struct Sentinel {
    int *count;
    ~Sentinel() { ++*count; }
};

// A builder made without a tag carries the error frame's target: the failed
// growth lands in the frame with eNOMEMORY, skipping the rest of the body.
// The builder keeps its text and stays usable.
TEST(StrBuilderMemory, FailureLandsInTheErrorFrame) {
    KIV_EXPECT_CHILD_OK([] {
        lowerMemoryLimit();
        KIV_ERR h = nullptr;
        ASSERT_EQ(sOKAY, kivErrorOpen(nullptr, &h));
        const std::string huge(kHuge, 'h');
        for (bool ownTag : {true, false}) {
            kiv::ErrorFrame frame(h);
            PSP_MEMTAG tag = ownTag ? nullptr : PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
            B_STR s = nullptr;
            int destroyed = 0;
            bool returned = false;
            const KIV_RETCODE rc = frame.run("build", [&]() -> KIV_RETCODE {
                Sentinel sentinel{&destroyed};
                EXPECT_EQ(sOKAY, b_strCreate(&s, frame.target(), tag));
                EXPECT_EQ(sOKAY, b_strAppend(s, "kept"));
                (void)b_strAppend(s, huge.c_str()); // unwinds to the frame, never returns
                returned = true;
                return sOKAY;
            });
            EXPECT_EQ(eNOMEMORY, rc) << "own tag " << ownTag;
            EXPECT_FALSE(returned);
            EXPECT_EQ(1, destroyed);
            ASSERT_NE(nullptr, s);
            EXPECT_EQ(ownTag ? KIV_TRUE : KIV_FALSE, s->ownTag);
            EXPECT_STREQ("kept", b_strString(s));
            // Another frame can take over: the next failure lands there.
            kiv::UnwindFrame second;
            b_strReset(s, second.target());
            EXPECT_EQ(eNOMEMORY, second.run([&] { (void)b_strAppend(s, huge.c_str()); })); // unwinds
            b_strDestroy(s);
            if (tag != nullptr) PSP_FREE_TAG(tag);
        }
        ASSERT_EQ(sOKAY, kivErrorClose(h));
    });
}

// A builder's own tag carries the target too, so the frame sees eNOMEMORY
// whichever allocation of the builder fails first; after a reset without a
// target the failure is a returned code again.
TEST(StrBuilderMemory, WithoutATargetTheCodeIsReturned) {
    KIV_EXPECT_CHILD_OK([] {
        lowerMemoryLimit();
        const std::string huge(kHuge, 'h');
        B_STR s = nullptr;
        ASSERT_EQ(sOKAY, b_strCreate(&s, nullptr, nullptr));
        ASSERT_EQ(sOKAY, b_strAppend(s, "abc"));
        EXPECT_EQ(eNOMEMORY, b_strAppend(s, huge.c_str()));
        EXPECT_STREQ("abc", b_strString(s));

        kiv::UnwindFrame frame;
        b_strReset(s, frame.target());
        EXPECT_EQ(eNOMEMORY, frame.run([&] { (void)b_strAppend(s, huge.c_str()); })); // unwinds
        b_strReset(s, nullptr);
        EXPECT_EQ(eNOMEMORY, b_strAppend(s, huge.c_str()));
        b_strDestroy(s);
    });
}

} // namespace
