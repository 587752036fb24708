// core_raise_test.cpp - the core's one raise helper: what reaches the error
// handle and the application's handler for each kind of code, the caller's
// place recorded, a handler's replacement returned, and a catch frame
// reached by unwinding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_raise.h"

namespace {

struct Seen {
    std::vector<KIV_RETCODE> codes;
    KIV_RETCODE replaceWith = sOKAY; // sOKAY: the code stays
};

KIV_RETCODE recordRaise(KIV_ERR, KIV_RETCODE code, void *data) {
    auto *seen = static_cast<Seen *>(data);
    seen->codes.push_back(code);
    return seen->replaceWith != sOKAY ? seen->replaceWith : code;
}

class CoreRaise : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sOKAY, kivErrorOpen(nullptr, &err_));
        ASSERT_EQ(sOKAY, kivErrorSetUserHandler(err_, recordRaise, &seen_));
    }
    void TearDown() override { EXPECT_EQ(sOKAY, kivErrorClose(err_)); }
    std::string info() const {
        const char *text = nullptr;
        (void)kivErrorInfoEx(err_, nullptr, &text, nullptr, nullptr, nullptr, nullptr, nullptr); // the status
        return text != nullptr ? text : "";
    }
    KIV_ERR err_ = nullptr;
    Seen seen_;
};

TEST_F(CoreRaise, EachKindOfCodeReachesTheHandleAndTheHandlerOnce) {
    // A code left by an earlier raise: sOKAY must not touch it.
    constexpr KIV_RETCODE kEarlier = eINVARG;
    struct Case {
        const char *name;
        KIV_RETCODE code;
        const char *info;
        KIV_RETCODE replaceWith; // the handler's answer (sOKAY: keeps the code)
        KIV_RETCODE returned;
        KIV_RETCODE recorded;
        std::string recordedInfo;
        size_t handlerCalls;
    };
    const Case cases[] = {
        {"sOKAY passes through", sOKAY, "update_row", sOKAY, sOKAY, kEarlier, "earlier", 0},
        {"a failure with a function name", eNOMEMORY, "dio_get_first_item", sOKAY, eNOMEMORY, eNOMEMORY,
         "dio_get_first_item", 1},
        {"a failure without info", eDELETED, nullptr, sOKAY, eDELETED, eDELETED, "", 1},
        // Recorded, but the application's handler is shown failures only.
        {"a status is raised too", sSCHEMACHANGE, "dbSendLockPackets", sOKAY, sSCHEMACHANGE, sSCHEMACHANGE,
         "dbSendLockPackets", 0},
        // The handle keeps the code raised; the caller gets the handler's.
        {"the handler's code comes back", eSYS_ERROR, "dbiLockTables", eNOTLOCKED, eNOTLOCKED, eSYS_ERROR,
         "dbiLockTables", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seen_.codes.clear();
        seen_.replaceWith = sOKAY;
        ASSERT_EQ(kEarlier, kivErrorEx(err_, kEarlier, "earlier", nullptr, 0, 0, nullptr, 0));
        seen_.codes.clear();
        seen_.replaceWith = c.replaceWith;
        EXPECT_EQ(c.returned, kiv::raised(err_, c.code, c.info));
        EXPECT_EQ(c.recorded, kivErrorStat(err_));
        EXPECT_EQ(c.recordedInfo, info());
        ASSERT_EQ(c.handlerCalls, seen_.codes.size());
        if (c.handlerCalls == 1) {
            EXPECT_EQ(c.code, seen_.codes[0]);
        }
    }
}

TEST_F(CoreRaise, TheCallersFileAndLineAreRecorded) {
    const int32_t line = __LINE__ + 1;
    ASSERT_EQ(eREADONLY, kiv::raised(err_, eREADONLY, "dbProcessLock"));
    const char *file = nullptr;
    int32_t recordedLine = 0;
    EXPECT_EQ(eREADONLY, kivErrorInfoEx(err_, nullptr, nullptr, nullptr, nullptr, nullptr, &file, &recordedLine));
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(std::string(__FILE__), file);
    EXPECT_EQ(line, recordedLine);
}

TEST_F(CoreRaise, UnderACatchFrameTheRaiseUnwindsToIt) {
    bool passed = false;
    kiv::ErrorFrame frame(err_);
    const KIV_RETCODE rc = frame.run("refRelinkMember", [&] {
        KIV_TRY(kiv::raised(err_, sOKAY, "refRelinkMember"));
        KIV_TRY(kiv::raised(err_, eDELETED, "refRelinkMember"));
        passed = true; // not reached: the raise does not return
        return sOKAY;
    });
    EXPECT_EQ(eDELETED, rc);
    EXPECT_FALSE(passed);
    ASSERT_EQ(1u, seen_.codes.size());
    EXPECT_EQ(eDELETED, seen_.codes[0]);
    EXPECT_EQ("refRelinkMember", info());
}

} // namespace
