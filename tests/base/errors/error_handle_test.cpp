// error_handle_test.cpp - the error handle: what a raise records, the system
// and user handlers, the cleanup callback, the log line, engine catch frames
// (kiv::ErrorFrame) including memory tags that unwind to them, and, through
// error_jmpbuf_test.c, the jump-buffer frames of C callers.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors/errorapi.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {

constexpr size_t kGiB = size_t{1} << 30;

// Calls seen by the handlers and the cleanup callback of one test.
struct Calls {
    KIV_ERR hErr = nullptr;
    std::vector<KIV_RETCODE> user; // codes passed to the user handler
    std::vector<KIV_RETCODE> sys;  // codes passed to the system handler
    int cleanups = 0;
    KIV_RETCODE userResult = sOKAY; // what the user handler answers
    bool userEchoes = true;         // answer the code it was given
    KIV_RETCODE sysResult = sOKAY;
    // What a handler saw when it raised again or tried to close.
    KIV_RETCODE nestedRaise = sOKAY;
    KIV_RETCODE nestedClose = sOKAY;
    bool raiseInside = false;
    bool closeInside = false;
};

KIV_RETCODE userHandler(KIV_ERR hErr, KIV_RETCODE code, void *data) {
    auto *calls = static_cast<Calls *>(data);
    calls->user.push_back(code);
    if (calls->raiseInside) calls->nestedRaise = kivErrorEx(hErr, eSYNTAX, "inner", "inner.sql", 9, 9, "inner.cpp", 99);
    if (calls->closeInside) calls->nestedClose = kivErrorClose(hErr);
    return calls->userEchoes ? code : calls->userResult;
}

KIV_RETCODE sysHandler(KIV_ERR, KIV_RETCODE code, void *data) {
    auto *calls = static_cast<Calls *>(data);
    calls->sys.push_back(code);
    return calls->sysResult;
}

void cleanup(void *data) {
    auto *calls = static_cast<Calls *>(data);
    ++calls->cleanups;
    if (calls->closeInside) calls->nestedClose = kivErrorClose(calls->hErr);
}

KIV_RETCODE raise(KIV_ERR hErr, KIV_RETCODE code, const char *info = nullptr) {
    return kivErrorEx(hErr, code, info, nullptr, 0, 0, "engine.cpp", 17);
}

// Counts its destruction, to see that an unwind runs destructors.
struct Sentinel {
    int *destroyed;
    ~Sentinel() { ++*destroyed; }
};

class ErrorHandleTest : public kivtest::TempDirTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(sOKAY, kivErrorOpen(nullptr, &h_));
        calls_.hErr = h_;
        ASSERT_EQ(sOKAY, kivErrorSetUserHandler(h_, userHandler, &calls_));
        ASSERT_EQ(sOKAY, kivErrorSetCleanup(h_, cleanup, &calls_));
    }
    void TearDown() override {
        if (h_ != nullptr) {
            EXPECT_EQ(sOKAY, kivErrorClose(h_));
        }
    }
    // Closes the handle (and with it the log file) and returns what was logged.
    std::string closeAndReadLog() {
        EXPECT_EQ(sOKAY, kivErrorClose(h_));
        h_ = nullptr;
        std::ifstream in(logPath_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void attachLog() {
        logPath_ = tmp_.file("errors.log");
        PSP_FILE_STREAM log = psp_fopen(logPath_.c_str(), "w", PSP_FILE_MODE_UTF8);
        ASSERT_NE(nullptr, log);
        ASSERT_EQ(sOKAY, kivErrorSetLogFile(h_, log));
    }
    // The stack is empty exactly when popping raises eSYS_ERRCATCH.
    bool stackIsEmpty() {
        const size_t before = calls_.user.size();
        const KIV_RETCODE rc = kivErrorCatchPop(h_);
        if (rc == sOKAY) return false;
        EXPECT_EQ(eSYS_ERRCATCH, rc);
        EXPECT_EQ(before + 1, calls_.user.size());
        return true;
    }

    KIV_ERR h_ = nullptr;
    Calls calls_;
    std::string logPath_;
};

// ---- recording ----------------------------------------------------------------

TEST_F(ErrorHandleTest, RaiseRecordsCodeTextsAndPositions) {
    EXPECT_EQ(eNOMEMORY, kivErrorEx(h_, eNOMEMORY, "dbOpen", "script.sql", 3, 7, "core.cpp", 42));
    EXPECT_EQ(eNOMEMORY, kivErrorStat(h_));

    const char *message = nullptr, *info = nullptr, *name = nullptr, *fcnid = "x", *group = nullptr, *file = nullptr;
    int32_t line = 0;
    EXPECT_EQ(eNOMEMORY, kivErrorInfoEx(h_, &message, &info, &name, &fcnid, &group, &file, &line));
    EXPECT_STREQ("Out of memory", message);
    EXPECT_STREQ("dbOpen", info);
    EXPECT_STREQ("eNOMEMORY", name);
    EXPECT_EQ(nullptr, fcnid);
    EXPECT_STREQ("general", group);
    EXPECT_STREQ("core.cpp", file);
    EXPECT_EQ(42, line);

    const char *errfile = nullptr;
    int32_t errline = 0, errcolumn = 0;
    EXPECT_EQ(sOKAY, kivErrorFileAndPosition(h_, &errfile, &errline, &errcolumn));
    EXPECT_STREQ("script.sql", errfile);
    EXPECT_EQ(3, errline);
    EXPECT_EQ(7, errcolumn);

    // A raise without texts keeps the earlier file names and empties the info.
    EXPECT_EQ(eRANGE, kivErrorEx(h_, eRANGE, nullptr, nullptr, 5, 6, nullptr, 0));
    EXPECT_EQ(eRANGE, kivErrorInfoEx(h_, nullptr, &info, nullptr, nullptr, nullptr, &file, &line));
    EXPECT_EQ(nullptr, info);
    EXPECT_STREQ("core.cpp", file);
    EXPECT_EQ(42, line);
    EXPECT_EQ(sOKAY, kivErrorFileAndPosition(h_, &errfile, &errline, nullptr));
    EXPECT_STREQ("script.sql", errfile);
    EXPECT_EQ(5, errline);

    // The shorthand names the raising source position.
    const int32_t here = __LINE__ + 1;
    EXPECT_EQ(eDBOPEN, KIV_RAISE(h_, eDBOPEN, "twice"));
    EXPECT_EQ(eDBOPEN, kivErrorInfoEx(h_, nullptr, &info, nullptr, nullptr, nullptr, &file, &line));
    EXPECT_STREQ("twice", info);
    EXPECT_STREQ(__FILE__, file);
    EXPECT_EQ(here, line);
}

TEST_F(ErrorHandleTest, InfoOfAnUnknownStatusAndLineWithoutFile) {
    EXPECT_EQ(eSYNTAX, raise(h_, eSYNTAX, "x"));
    const char *message = "untouched";
    int32_t line = -99;
    // The line is given only together with the file.
    EXPECT_EQ(eSYNTAX, kivErrorInfoEx(h_, &message, nullptr, nullptr, nullptr, nullptr, nullptr, &line));
    EXPECT_STREQ("Syntax error", message);
    EXPECT_EQ(-99, line);

    ASSERT_EQ(sOKAY, kivErrorSetStatus(h_, static_cast<KIV_RETCODE>(1)));
    message = "untouched";
    const char *file = "untouched";
    EXPECT_EQ(eSYS_BADERRCODE, kivErrorInfoEx(h_, &message, nullptr, nullptr, nullptr, nullptr, &file, &line));
    EXPECT_STREQ("untouched", message);
    EXPECT_STREQ("untouched", file);
    EXPECT_EQ(-99, line);
}

TEST_F(ErrorHandleTest, SetStatusClearsPositionAndInfoButRaisesNothing) {
    EXPECT_EQ(eSYNTAX, kivErrorEx(h_, eSYNTAX, "detail", "in.sql", 4, 5, "src.cpp", 6));
    calls_.user.clear();
    ASSERT_EQ(sOKAY, kivErrorSetStatus(h_, sOKAY));
    EXPECT_EQ(sOKAY, kivErrorStat(h_));
    EXPECT_TRUE(calls_.user.empty());
    const char *info = "untouched";
    EXPECT_EQ(sOKAY, kivErrorInfoEx(h_, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, info);
    const char *errfile = nullptr;
    int32_t errline = -1, errcolumn = -1;
    EXPECT_EQ(sOKAY, kivErrorFileAndPosition(h_, &errfile, &errline, &errcolumn));
    EXPECT_STREQ("in.sql", errfile);
    EXPECT_EQ(0, errline);
    EXPECT_EQ(0, errcolumn);
}

TEST_F(ErrorHandleTest, ErrorStatCopiesIntoTheCallersTag) {
    PSP_MEMTAG tag = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
    ASSERT_NE(nullptr, tag);
    EXPECT_EQ(eINVNULLARG, kivGetErrorStat(h_, nullptr, tag));

    char sentinelFile[] = "keep";
    ERR_STAT stat{};
    stat.srcfile = sentinelFile;
    stat.srcline = 11;
    stat.srccol = 12;
    stat.info = sentinelFile;
    stat.fcnId = sentinelFile;
    // No raise yet: no info buffer, no function id; those fields stay.
    ASSERT_EQ(sOKAY, kivGetErrorStat(h_, &stat, tag));
    EXPECT_EQ(sOKAY, stat.code);
    EXPECT_EQ(sentinelFile, stat.info);
    EXPECT_EQ(sentinelFile, stat.fcnId);

    kiv::ErrorFrame frame(h_);
    EXPECT_EQ(eSYNTAX, frame.run("kiv_stmtExecute",
                                 [&] { return kivErrorEx(h_, eSYNTAX, "near FROM", nullptr, 8, 15, nullptr, 0); }));
    // A second raise without info empties the buffer: none for InfoEx, an
    // empty copy for the status record.
    EXPECT_EQ(eRANGE, kivErrorEx(h_, eRANGE, nullptr, nullptr, 9, 2, nullptr, 0));
    ASSERT_EQ(sOKAY, kivGetErrorStat(h_, &stat, tag));
    EXPECT_EQ(eRANGE, stat.code);
    EXPECT_EQ(9, stat.rowno);
    EXPECT_EQ(2, stat.colno);
    ASSERT_NE(sentinelFile, stat.info);
    EXPECT_STREQ("", stat.info);
    EXPECT_STREQ("kiv_stmtExecute", stat.fcnId);
    EXPECT_EQ(sentinelFile, stat.srcfile);
    EXPECT_EQ(11, stat.srcline);
    EXPECT_EQ(12, stat.srccol);
    const char *info = "untouched";
    EXPECT_EQ(eRANGE, kivErrorInfoEx(h_, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, info);
    psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
}

TEST_F(ErrorHandleTest, SqlstateOverride) {
    EXPECT_EQ(nullptr, kivErrorGetSqlstate(h_));
    std::string state = "45000";
    ASSERT_EQ(sOKAY, kivErrorSetSqlstate(h_, state.c_str()));
    state = "XXXXX"; // the handle keeps its own copy
    EXPECT_STREQ("45000", kivErrorGetSqlstate(h_));
    ASSERT_EQ(sOKAY, kivErrorSetSqlstate(h_, "22012"));
    EXPECT_STREQ("22012", kivErrorGetSqlstate(h_));
    ASSERT_EQ(sOKAY, kivErrorSetSqlstate(h_, nullptr));
    EXPECT_EQ(nullptr, kivErrorGetSqlstate(h_));
}

// ---- handlers, cleanup and the active window -------------------------------------

TEST_F(ErrorHandleTest, NonNegativeCodeIsRecordedOnly) {
    attachLog();
    ASSERT_EQ(sOKAY, kivErrorSetSysHandler(h_, sysHandler, &calls_));
    kiv::ErrorFrame frame(h_);
    KIV_RETCODE raised = eFAIL;
    bool continued = false;
    const KIV_RETCODE rc = frame.run("fcn", [&] {
        raised = raise(h_, sNOTFOUND, "key");
        continued = true;
        return sOKAY;
    });
    EXPECT_EQ(sOKAY, rc);
    EXPECT_TRUE(continued);
    EXPECT_EQ(sNOTFOUND, raised);
    EXPECT_EQ(sNOTFOUND, kivErrorStat(h_));
    EXPECT_EQ(std::vector<KIV_RETCODE>{sNOTFOUND}, calls_.sys); // the system handler sees every raise
    EXPECT_TRUE(calls_.user.empty());
    EXPECT_EQ(0, calls_.cleanups);
    EXPECT_EQ("", closeAndReadLog());
}

TEST_F(ErrorHandleTest, UserHandlerThatAnswersZeroIgnoresTheError) {
    calls_.userEchoes = false;
    calls_.userResult = sOKAY;
    // Without a frame the raise returns sIGNORE and runs the cleanup.
    EXPECT_EQ(sIGNORE, raise(h_, eNOMEMORY));
    EXPECT_EQ(eNOMEMORY, kivErrorStat(h_));
    EXPECT_EQ(1, calls_.cleanups);
    // With a frame it unwinds there with sIGNORE and runs no cleanup.
    kiv::ErrorFrame frame(h_);
    EXPECT_EQ(sIGNORE, frame.run("f", [&] { return raise(h_, eNOMEMORY); }));
    EXPECT_EQ(eNOMEMORY, kivErrorStat(h_));
    EXPECT_EQ(1, calls_.cleanups);
    EXPECT_EQ((std::vector<KIV_RETCODE>{eNOMEMORY, eNOMEMORY}), calls_.user);
}

TEST_F(ErrorHandleTest, HandlersReplaceTheCodeAndSaySo) {
    attachLog();
    ASSERT_EQ(sOKAY, kivErrorSetSysHandler(h_, sysHandler, &calls_));
    calls_.sysResult = eRANGE; // system handler: -10048 becomes -10039
    calls_.userEchoes = false;
    calls_.userResult = eFAIL; // user handler: -10039 becomes -1
    EXPECT_EQ(eFAIL, raise(h_, eSYNTAX));
    EXPECT_EQ(eRANGE, kivErrorStat(h_)); // what the system handler left
    EXPECT_EQ(std::vector<KIV_RETCODE>{eSYNTAX}, calls_.sys);
    EXPECT_EQ(std::vector<KIV_RETCODE>{eRANGE}, calls_.user);
    EXPECT_EQ("system handler changed code from -10048 to -10039\n"
              "Error -10039 (eRANGE): Numeric value out of range  occurred at line 17 in file engine.cpp\n"
              "user handler changed code from -10039 to -1\n",
              closeAndReadLog());
}

TEST_F(ErrorHandleTest, HandlersThatKeepTheCodeChangeNothing) {
    attachLog();
    ASSERT_EQ(sOKAY, kivErrorSetSysHandler(h_, sysHandler, &calls_)); // answers 0: keep
    EXPECT_EQ(eSYNTAX, raise(h_, eSYNTAX));                           // user handler echoes
    EXPECT_EQ(eSYNTAX, kivErrorStat(h_));
    EXPECT_EQ("Error -10048 (eSYNTAX): Syntax error  occurred at line 17 in file engine.cpp\n", closeAndReadLog());
}

TEST_F(ErrorHandleTest, RaiseInsideAHandlerIsLeftAlone) {
    calls_.raiseInside = true;
    EXPECT_EQ(eNOMEMORY, kivErrorEx(h_, eNOMEMORY, "outer", "outer.sql", 1, 2, "outer.cpp", 3));
    EXPECT_EQ(eSYNTAX, calls_.nestedRaise); // returned untouched
    EXPECT_EQ(std::vector<KIV_RETCODE>{eNOMEMORY}, calls_.user);
    EXPECT_EQ(eNOMEMORY, kivErrorStat(h_));
    const char *info = nullptr, *file = nullptr;
    int32_t line = 0;
    EXPECT_EQ(eNOMEMORY, kivErrorInfoEx(h_, nullptr, &info, nullptr, nullptr, nullptr, &file, &line));
    EXPECT_STREQ("outer", info);
    EXPECT_STREQ("outer.cpp", file);
    EXPECT_EQ(3, line);
    // The handle works normally once the raise is over.
    calls_.raiseInside = false;
    EXPECT_EQ(eRANGE, raise(h_, eRANGE));
    EXPECT_EQ(eRANGE, kivErrorStat(h_));
}

TEST_F(ErrorHandleTest, CloseIsRefusedWhileARaiseIsActive) {
    calls_.closeInside = true; // both the user handler and the cleanup try
    EXPECT_EQ(eNOMEMORY, raise(h_, eNOMEMORY));
    EXPECT_EQ(eSYS_ERRACTIVE, calls_.nestedClose);
    EXPECT_EQ(1, calls_.cleanups);
    calls_.closeInside = false;
    EXPECT_EQ(eDBOPEN, raise(h_, eDBOPEN)); // still usable; TearDown closes it
}

TEST_F(ErrorHandleTest, NullHandle) {
    EXPECT_EQ(eSYNTAX, raise(nullptr, eSYNTAX));
    EXPECT_EQ(sNOTFOUND, raise(nullptr, sNOTFOUND));
    EXPECT_EQ(eINVNULLARG, kivErrorClose(nullptr));
    EXPECT_EQ(eINVNULLARG, kivErrorOpen(nullptr, nullptr));
    EXPECT_EQ(eINVNULLARG, kivErrorCatchPop(nullptr));
    EXPECT_EQ(eINVNULLARG, kivErrorCatchPush(h_, nullptr, "f"));
}

// ---- the log line -------------------------------------------------------------

TEST_F(ErrorHandleTest, LogLinePieces) {
    attachLog();
    // Every piece: message, info, function id, position.
    kiv::ErrorFrame frame(h_);
    EXPECT_EQ(eNOMEMORY, frame.run("kiv_dbOpen",
                                   [&] { return kivErrorEx(h_, eNOMEMORY, "dbOpen", nullptr, 0, 0, "core.cpp", 42); }));
    // A code the table does not hold; the info buffer exists but is empty.
    const auto unknown = static_cast<KIV_RETCODE>(-5);
    EXPECT_EQ(unknown, kivErrorEx(h_, unknown, nullptr, nullptr, 0, 0, nullptr, 0));
    // An empty source file name drops the position.
    EXPECT_EQ(eRANGE, kivErrorEx(h_, eRANGE, "x", nullptr, 0, 0, "", 7));
    EXPECT_EQ("Error -10000 (eNOMEMORY): Out of memory  - dbOpen in function kiv_dbOpen  occurred at line 42 in "
              "file core.cpp\n"
              "Bad (undefined) error code -5  -  in function kiv_dbOpen  occurred at line 42 in file core.cpp\n"
              "Error -10039 (eRANGE): Numeric value out of range  - x in function kiv_dbOpen \n",
              closeAndReadLog());
}

TEST_F(ErrorHandleTest, LogLineOfAFreshHandle) {
    attachLog();
    const auto unknown = static_cast<KIV_RETCODE>(-5);
    EXPECT_EQ(unknown, kivErrorEx(h_, unknown, nullptr, nullptr, 0, 0, nullptr, 0));
    EXPECT_EQ("Bad (undefined) error code -5 \n", closeAndReadLog());
}

// An allocation that fails while a raise is recorded turns the code into the
// allocation's code; the raise still completes. Runs in a child: it lowers
// the process-wide memory limit.
TEST(ErrorHandleMemory, FailedCopyWhileRecordingBecomesTheCode) {
    kivtest::TempDir dir;
    const std::string logPath = dir.file("errors.log");
    EXPECT_EQ(0, kivtest::runInChild([&] {
                  psp_term();
                  ASSERT_EQ(sOKAY, psp_setMemLimit(nullptr, 16u << 20));
                  ASSERT_EQ(sOKAY, psp_init());
                  KIV_ERR h = nullptr;
                  ASSERT_EQ(sOKAY, kivErrorOpen(nullptr, &h));
                  PSP_FILE_STREAM log = psp_fopen(logPath.c_str(), "w", PSP_FILE_MODE_UTF8);
                  ASSERT_NE(nullptr, log);
                  ASSERT_EQ(sOKAY, kivErrorSetLogFile(h, log));
                  Calls calls;
                  ASSERT_EQ(sOKAY, kivErrorSetUserHandler(h, userHandler, &calls));
                  EXPECT_EQ(eRANGE, kivErrorEx(h, eRANGE, "first", "a.sql", 1, 1, "first.cpp", 10));

                  const std::string huge(20u << 20, 'i');
                  EXPECT_EQ(eNOMEMORY, kivErrorEx(h, eSYNTAX, huge.c_str(), "b.sql", 2, 3, "second.cpp", 20));
                  EXPECT_EQ(eNOMEMORY, kivErrorStat(h));
                  EXPECT_EQ((std::vector<KIV_RETCODE>{eRANGE, eNOMEMORY}), calls.user);
                  // The steps before the failed copy happened, the ones after it not.
                  const char *errfile = nullptr, *info = nullptr, *file = nullptr;
                  int32_t errline = 0, errcolumn = 0, line = 0;
                  EXPECT_EQ(sOKAY, kivErrorFileAndPosition(h, &errfile, &errline, &errcolumn));
                  EXPECT_STREQ("b.sql", errfile);
                  EXPECT_EQ(2, errline);
                  EXPECT_EQ(3, errcolumn);
                  EXPECT_EQ(eNOMEMORY, kivErrorInfoEx(h, nullptr, &info, nullptr, nullptr, nullptr, &file, &line));
                  EXPECT_STREQ("first", info);
                  EXPECT_STREQ("first.cpp", file);
                  EXPECT_EQ(10, line);
                  ASSERT_EQ(sOKAY, kivErrorClose(h));

                  std::ifstream in(logPath);
                  std::stringstream text;
                  text << in.rdbuf();
                  EXPECT_EQ("Error -10039 (eRANGE): Numeric value out of range  - first  occurred at line 10 in file "
                            "first.cpp\n"
                            "failed to allocate memory and  changed code from -10048 to -10000\n"
                            "Error -10000 (eNOMEMORY): Out of memory  - first  occurred at line 10 in file first.cpp\n",
                            text.str());
              }));
}

// ---- engine catch frames ------------------------------------------------------

TEST_F(ErrorHandleTest, RaiseUnwindsToTheFrameWhichIsThenGone) {
    kiv::ErrorFrame frame(h_);
    int destroyed = 0;
    bool continued = false;
    const KIV_RETCODE rc = frame.run("kiv_stmtFetch", [&] {
        Sentinel s{&destroyed};
        (void)raise(h_, eNOMEMORY); // unwinds to the frame, never returns
        continued = true;
        return sOKAY;
    });
    EXPECT_EQ(eNOMEMORY, rc);
    EXPECT_FALSE(continued);
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(0, calls_.cleanups);
    EXPECT_EQ(std::vector<KIV_RETCODE>{eNOMEMORY}, calls_.user);
    EXPECT_TRUE(stackIsEmpty());
    const char *fcnid = nullptr;
    // The status is now the failed pop's; the function id is still the frame's.
    EXPECT_EQ(eSYS_ERRCATCH, kivErrorInfoEx(h_, nullptr, nullptr, nullptr, &fcnid, nullptr, nullptr, nullptr));
    EXPECT_STREQ("kiv_stmtFetch", fcnid);
}

TEST_F(ErrorHandleTest, WithoutAFrameTheCleanupRunsAndTheCodeIsReturned) {
    EXPECT_EQ(eNOMEMORY, raise(h_, eNOMEMORY));
    EXPECT_EQ(1, calls_.cleanups);
    // A frame that was popped on the direct path no longer catches.
    kiv::ErrorFrame frame(h_);
    EXPECT_EQ(sTRUNCATE, frame.run("f", [] { return sTRUNCATE; }));
    EXPECT_EQ(eRANGE, raise(h_, eRANGE));
    EXPECT_EQ(2, calls_.cleanups);
    EXPECT_EQ(sOKAY, kivErrorRunCleanup(h_));
    EXPECT_EQ(3, calls_.cleanups);
}

TEST_F(ErrorHandleTest, EachRaiseConsumesTheInnermostFrame) {
    kiv::ErrorFrame outer(h_);
    kiv::ErrorFrame inner(h_);
    std::vector<std::string> trail;
    const KIV_RETCODE rc = outer.run("outer", [&] {
        const KIV_RETCODE innerRc = inner.run("inner", [&] {
            (void)raise(h_, eSYNTAX); // unwinds to the inner frame
            trail.push_back("inner continued");
            return sOKAY;
        });
        trail.push_back("outer after inner " + std::to_string(innerRc));
        (void)raise(h_, eRANGE); // unwinds to the outer frame
        trail.push_back("outer continued");
        return sOKAY;
    });
    EXPECT_EQ(eRANGE, rc);
    EXPECT_EQ(std::vector<std::string>{"outer after inner -10048"}, trail);
    EXPECT_TRUE(stackIsEmpty());
}

TEST_F(ErrorHandleTest, PopAndThrowPassesAnErrorToTheNextFrame) {
    kiv::ErrorFrame outer(h_);
    kiv::ErrorFrame inner(h_);
    bool continued = false;
    const KIV_RETCODE rc = outer.run("outer", [&] {
        const KIV_RETCODE innerRc = inner.run("inner", [&] { return raise(h_, eSYNTAX); });
        (void)kivErrorCatchPopAndThrow(h_, innerRc); // unwinds to the outer frame
        continued = true;
        return sOKAY;
    });
    EXPECT_EQ(eSYNTAX, rc);
    EXPECT_FALSE(continued);
    EXPECT_EQ(std::vector<KIV_RETCODE>{eSYNTAX}, calls_.user); // passed on, not raised again
    EXPECT_TRUE(stackIsEmpty());
}

TEST_F(ErrorHandleTest, PoppingAnEmptyStackRaisesThroughTheHandler) {
    calls_.userEchoes = false;
    calls_.userResult = eFAIL;
    EXPECT_EQ(eFAIL, kivErrorCatchPop(h_));
    EXPECT_EQ(eFAIL, kivErrorCatchPopAndThrow(h_, eRANGE));
    EXPECT_EQ((std::vector<KIV_RETCODE>{eSYS_ERRCATCH, eSYS_ERRCATCH}), calls_.user);
    EXPECT_EQ(eSYS_ERRCATCH, kivErrorStat(h_));
}

// A memory tag carrying a frame's target unwinds there with the value 1; the
// frame comes off the stack and no error is raised.
TEST_F(ErrorHandleTest, MemoryTagUnwindsToItsFrame) {
    PSP_MEMTAG tag = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
    ASSERT_NE(nullptr, tag);
    kiv::ErrorFrame frame(h_);
    int destroyed = 0;
    bool continued = false;
    const KIV_RETCODE rc = frame.run("ddlExecDirectEx", [&] {
        psp_resetTag(frame.target(), tag);
        Sentinel s{&destroyed};
        EXPECT_NE(nullptr, psp_getMem(64, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
        psp_getMem(5 * kGiB, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
        continued = true;
        return sOKAY;
    });
    psp_resetTag(nullptr, tag);
    EXPECT_EQ(1, rc);
    EXPECT_FALSE(continued);
    EXPECT_EQ(1, destroyed);
    EXPECT_TRUE(calls_.user.empty());
    EXPECT_TRUE(stackIsEmpty());
    psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
}

// An unwind aimed at an outer frame passes inner frames and takes them off
// the stack on its way.
TEST_F(ErrorHandleTest, UnwindToAnOuterFrameDropsTheInnerOnes) {
    PSP_MEMTAG tag = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
    ASSERT_NE(nullptr, tag);
    kiv::ErrorFrame outer(h_);
    psp_resetTag(outer.target(), tag);
    const KIV_RETCODE rc = outer.run("outer", [&] {
        kiv::ErrorFrame inner(h_);
        const KIV_RETCODE innerRc = inner.run("inner", [&] {
            psp_getMem(5 * kGiB, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
            return sOKAY;
        });
        ADD_FAILURE() << "the inner frame caught " << innerRc;
        return sOKAY;
    });
    psp_resetTag(nullptr, tag);
    EXPECT_EQ(1, rc);
    EXPECT_TRUE(stackIsEmpty());
    psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
}

// Closing the handle inside a frame's body: the frame must not touch the
// freed handle afterwards (AddressSanitizer reports it if it does).
TEST(ErrorHandleClose, InsideAFrameBody) {
    KIV_ERR h = nullptr;
    ASSERT_EQ(sOKAY, kivErrorOpen(nullptr, &h));
    kiv::ErrorFrame frame(h);
    EXPECT_EQ(sOKAY, frame.run("f", [&] { return kivErrorClose(h); }));
}

// A record on the caller's tag gives back everything it took when closed,
// including frames still pushed and every text.
TEST(ErrorHandleClose, OnTheCallersTagReleasesEverything) {
    PSP_MEMTAG tag = psp_createTagEx(nullptr, 0, LIST_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
    ASSERT_NE(nullptr, tag);
    PSP_TAG_MEM_INFO before{};
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(tag, &before));

    KIV_ERR h = nullptr;
    ASSERT_EQ(sOKAY, kivErrorOpen(tag, &h));
    EXPECT_EQ(eSYNTAX, kivErrorEx(h, eSYNTAX, "some info", "file.sql", 1, 2, "src.cpp", 3));
    ASSERT_EQ(sOKAY, kivErrorSetSqlstate(h, "42000"));
    jmp_buf jb;
    ASSERT_EQ(sOKAY, kivErrorCatchPush(h, &jb, "pushed")); // never popped
    PSP_TAG_MEM_INFO during{};
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(tag, &during));
    EXPECT_GT(during.used.current, before.used.current);

    ASSERT_EQ(sOKAY, kivErrorClose(h));
    PSP_TAG_MEM_INFO after{};
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(tag, &after));
    EXPECT_EQ(before.used.current, after.used.current);
    psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
}

} // namespace

// ---- jump-buffer frames of C callers (error_jmpbuf_test.c) ---------------------

// Each returns 0, or the line of the first check that failed.
extern "C" {
int kivtest_c_raise_jumps_to_frame(void);
int kivtest_c_ignored_error_jumps_with_sIGNORE(void);
int kivtest_c_status_does_not_jump(void);
int kivtest_c_pop_and_throw_reaches_outer_frame(void);
int kivtest_c_function_id_of_frame(void);
}

namespace {

TEST(ErrorCatchFromC, RaiseJumpsToTheFrame) { EXPECT_EQ(0, kivtest_c_raise_jumps_to_frame()); }
TEST(ErrorCatchFromC, IgnoredErrorJumpsWithIgnore) { EXPECT_EQ(0, kivtest_c_ignored_error_jumps_with_sIGNORE()); }
TEST(ErrorCatchFromC, StatusDoesNotJump) { EXPECT_EQ(0, kivtest_c_status_does_not_jump()); }
TEST(ErrorCatchFromC, PopAndThrowReachesTheOuterFrame) { EXPECT_EQ(0, kivtest_c_pop_and_throw_reaches_outer_frame()); }
TEST(ErrorCatchFromC, FunctionIdOfTheFrame) { EXPECT_EQ(0, kivtest_c_function_id_of_frame()); }

} // namespace
