// Standard-output, standard-error and log stacks, log contexts and the
// logging functions.
#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_test_util.h"
#include "psp/psp_internal.h"

namespace {

using filetest::readFile;

// Stands for a time stamp "[YYYY-MM-DD hh:mm:ss]" and its two blanks.
const std::string kStamp = "<T>";

// Replaces every stamp in `text` by kStamp.
std::string stampsMarked(const std::string &text) {
    // A '0' in the shape matches any digit and the other characters match only themselves. The 21
    // characters of the stamp and its two blanks make 23.
    static const std::string shape = "[0000-00-00 00:00:00]  ";
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // A stamp is tried only where 23 characters are left, which keeps text[i + k] inside the
        // string. A stamp cut short at the end is copied as plain text.
        bool stamp = i + shape.size() <= text.size();
        for (size_t k = 0; stamp && k < shape.size(); ++k) {
            const char c = text[i + k];
            stamp = shape[k] == '0' ? (c >= '0' && c <= '9') : c == shape[k];
        }
        if (stamp) {
            out += kStamp;
            i += shape.size();
        } else {
            // Moving on by a single byte lets a stamp be found in the middle of a line too, so a
            // misplaced one shows up in the comparison.
            out += text[i++];
        }
    }
    return out;
}

// Marking the stamps first makes the result independent of the clock, while a missing or surplus
// stamp still makes the texts differ.
bool matches(const std::string &text, const std::string &expected) { return stampsMarked(text) == expected; }

// A log context whose console copy and log file both go to files of the
// test's own directory.
class LogCtxTest : public kivtest::TempDirTest {
  protected:
    void SetUp() override {
        // The context must be initialised before a level can be pushed. Both opens then put a file
        // on top of a stack, and these are the levels the tests fall back to after closing their
        // own.
        ASSERT_EQ(sOKAY, psp_log_initCtx(&ctx_));
        ASSERT_EQ(sOKAY, psp_stdout_openEx(&ctx_, console().c_str()));
        ASSERT_EQ(sOKAY, psp_log_openEx(&ctx_, log().c_str()));
    }
    // This runs even when an assertion in SetUp failed. Since ctx_ starts zeroed, ending a context
    // that was not initialised is harmless, as RejectsNullAndIgnoresUninitialisedContext checks.
    void TearDown() override { psp_log_termCtx(&ctx_); }
    std::string console() const { return tmp_.file("console.txt"); }
    std::string log() const { return tmp_.file("log.txt"); }
    PSP_LOG_CTX ctx_{};
};

TEST_F(LogCtxTest, ConsoleCopyIsStampedOnlyWhenAskedLogAlways) {
    // The result counts what the console got: "plain1\n" is 7 characters, and the stamp added in
    // the log file is left out.
    EXPECT_EQ(7, psp_logEx(&ctx_, "plain%d\n", 1));
    int32_t n = psp_logEx_with_time(&ctx_, "stamped %s\n", "line");
    // Here the console copy carries the stamp, so it counts: 21 for the stamp, 2 blanks and 13 for
    // "stamped line\n" give 36.
    EXPECT_EQ(21 + 2 + 13, n);
    EXPECT_TRUE(matches(readFile(console()), "plain1\n" + kStamp + "stamped line\n")) << readFile(console());
    EXPECT_TRUE(matches(readFile(log()), kStamp + "plain1\n" + kStamp + "stamped line\n")) << readFile(log());
}

TEST_F(LogCtxTest, ErrorLinesGoToTheErrorStack) {
    const std::string err = tmp_.file("err.txt");
    ASSERT_EQ(sOKAY, psp_fileStackOpen(&ctx_.psp_stderr_stack, err.c_str()));
    // psp_log_errV_Ex takes a va_list, which only a variadic function can build, hence this
    // wrapper.
    auto logErr = [&](KIV_BOOL_T stamp, const char *fmt, ...) {
        va_list args;
        va_start(args, fmt);
        int32_t n = psp_log_errV_Ex(&ctx_, stamp, fmt, args);
        va_end(args);
        return n;
    };
    // The flag governs only the copy on the error stack: "e42\n" arrives there bare and counts 4,
    // yet the log file gets it stamped.
    EXPECT_EQ(4, logErr(KIV_FALSE, "e%d\n", 42));
    logErr(KIV_TRUE, "t\n");
    EXPECT_TRUE(matches(readFile(err), "e42\n" + kStamp + "t\n")) << readFile(err);
    EXPECT_EQ("", readFile(console()));
    EXPECT_TRUE(matches(readFile(log()), kStamp + "e42\n" + kStamp + "t\n"));
}

TEST_F(LogCtxTest, BackgroundProcessWritesOnlyTheLogFile) {
    KIV_EXPECT_CHILD_OK([&] {
        // The flag belongs to the whole process, so it is set in a child and the other tests keep
        // their console output. The result is 0 because nothing reaches the console, although the
        // log file gets the line.
        psp_background.store(1);
        EXPECT_EQ(0, psp_logEx_with_time(&ctx_, "quiet\n"));
    });
    EXPECT_EQ("", readFile(console()));
    EXPECT_TRUE(matches(readFile(log()), kStamp + "quiet\n"));
}

TEST_F(LogCtxTest, ClosingRestoresThePreviousTarget) {
    const std::string second = tmp_.file("second.txt");
    // This pushes a second level above log.txt. Output goes to the top level only, so each file
    // ends up with just the line written while it was on top.
    ASSERT_EQ(sOKAY, psp_log_openEx(&ctx_, second.c_str()));
    psp_logEx(&ctx_, "to second\n");
    psp_log_closeEx(&ctx_);
    psp_logEx(&ctx_, "to first\n");
    EXPECT_TRUE(matches(readFile(second), kStamp + "to second\n"));
    EXPECT_TRUE(matches(readFile(log()), kStamp + "to first\n"));
}

TEST_F(LogCtxTest, LevelsNamingTheSameFileShareIt) {
    const std::string lower = tmp_.file("shared.txt");
    std::string upper = lower;
    // "shared.txt" has 10 characters, so only the file name changes case and the directory part
    // stays as it was.
    upper.replace(upper.size() - 10, 10, "SHARED.TXT");
    ASSERT_EQ(sOKAY, psp_log_openEx(&ctx_, lower.c_str()));
    ASSERT_EQ(sOKAY, psp_log_openEx(&ctx_, upper.c_str()));
    // Both levels point to one info record whose count is the number of levels using it. A close
    // must therefore drop one use and leave the file open for the other level.
    EXPECT_EQ(2u, ctx_.psp_log_stack.root->info->count);
    EXPECT_EQ(ctx_.psp_log_stack.root->info, ctx_.psp_log_stack.root->next->info);
    psp_log_closeEx(&ctx_);
    // The remaining level still writes to the file, which was not reopened
    // (reopening would truncate it).
    psp_logEx(&ctx_, "after one close\n");
    psp_log_closeEx(&ctx_);
    EXPECT_TRUE(matches(readFile(lower), kStamp + "after one close\n")) << readFile(lower);
}

TEST_F(LogCtxTest, UnopenableFileLeavesStackUnchanged) {
    // The root pointer is kept to show that a failed open pushes no level, not even an unusable
    // one.
    PSP_FILE_ENTRY *top = ctx_.psp_log_stack.root;
    EXPECT_EQ(eFILEOPEN, psp_log_openEx(&ctx_, tmp_.file("no/such/dir/log.txt").c_str()));
    EXPECT_EQ(top, ctx_.psp_log_stack.root);
    // createEx reports success even when the file cannot be opened.
    EXPECT_EQ(sOKAY, psp_log_createEx(&ctx_, tmp_.file("missing").c_str(), "x.log"));
    EXPECT_EQ(top, ctx_.psp_log_stack.root);
    ASSERT_EQ(sOKAY, psp_log_createEx(&ctx_, tmp_.path().c_str(), "made.log"));
    psp_logEx(&ctx_, "made\n");
    EXPECT_TRUE(matches(readFile(tmp_.file("made.log")), kStamp + "made\n"));
}

TEST_F(LogCtxTest, EmptyNameGivesALevelThatSwallowsOutput) {
    ASSERT_EQ(sOKAY, psp_stdout_openEx(&ctx_, ""));
    // While the level opened above is on top it hides console.txt, and the call reports 0. After
    // the close the earlier level is back and "visible\n" counts 8.
    EXPECT_EQ(0, psp_logEx(&ctx_, "swallowed\n"));
    psp_stdout_closeEx(&ctx_);
    EXPECT_EQ(8, psp_logEx(&ctx_, "visible\n"));
    EXPECT_EQ("visible\n", readFile(console()));
}

TEST_F(LogCtxTest, LinesFromThreadsNeverInterleave) {
    // Each line is longer than a stream's window, so it is written out in
    // several pieces; the stack's mutex must keep the pieces together.
    constexpr int kThreads = 4, kLines = 60, kWidth = 1500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            // Each thread repeats a letter of its own, so a line mixed from two threads contains
            // two different letters.
            const std::string body(kWidth, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) psp_logEx(&ctx_, "%s\n", body.c_str());
        });
    }
    for (auto &th : threads) th.join();
    for (const std::string &file : {console(), log()}) {
        std::istringstream in(stampsMarked(readFile(file)));
        int counts[kThreads] = {};
        for (std::string line; std::getline(in, line);) {
            // Only the log file has stamps. Removing them lets the same checks serve both files.
            if (line.rfind(kStamp, 0) == 0) line.erase(0, kStamp.size());
            // The length is asserted before line[0] is used, and the range of t before it indexes
            // counts.
            ASSERT_EQ(static_cast<size_t>(kWidth), line.size()) << file;
            const int t = line[0] - 'a';
            ASSERT_TRUE(t >= 0 && t < kThreads);
            ASSERT_EQ(std::string(kWidth, line[0]), line);
            ++counts[t];
        }
        // A count other than 60 would mean that lines of that thread were lost or written twice.
        for (int c : counts) EXPECT_EQ(kLines, c) << file;
    }
}

TEST(LogCtx, RejectsNullAndIgnoresUninitialisedContext) {
    EXPECT_EQ(eINVNULLARG, psp_log_initCtx(nullptr));
    PSP_LOG_CTX never{};
    psp_log_termCtx(&never);
    psp_log_termCtx(nullptr);
}

TEST(ProcessLog, ChunksBecomeOneLine) {
    kivtest::TempDir tmp;
    const std::string log = tmp.file("process.log");
    // A null context selects the process-wide stacks. Other tests in this process share them, so
    // each level opened here is closed again below.
    ASSERT_EQ(sOKAY, psp_log_openEx(nullptr, log.c_str()));
    ASSERT_EQ(sOKAY, psp_stdout_openEx(nullptr, tmp.file("out.txt").c_str()));
    PSP_LOG_CHUNK chunk = psp_log_chunk_init();
    ASSERT_NE(nullptr, chunk);
    psp_log_chunk(chunk, "a%d", 1);
    psp_log_chunk(chunk, "-%s-", "b");
    // The last call adds its own text and ends the line. The three pieces get a single stamp in
    // the log file, and psp_log starts a new line with its own.
    psp_log_chunk_end(chunk, "c\n");
    psp_log("%s\n", "next");
    psp_stdout_closeEx(nullptr);
    psp_log_closeEx(nullptr);
    EXPECT_TRUE(matches(readFile(log), kStamp + "a1-b-c\n" + kStamp + "next\n")) << readFile(log);
    EXPECT_EQ("a1-b-c\nnext\n", readFile(tmp.file("out.txt")));
}

TEST(ProcessLog, PrintfGoesToTheTopOfTheStandardOutputStack) {
    kivtest::TempDir tmp;
    ASSERT_EQ(sOKAY, psp_stdout_openEx(nullptr, tmp.file("out.txt").c_str()));
    EXPECT_EQ(4, psp_printf("%03d\n", 7));
    // Closing the level writes out the text still held in its buffer, so the file can be read
    // without a flush.
    psp_stdout_closeEx(nullptr);
    EXPECT_EQ("007\n", readFile(tmp.file("out.txt")));
}

TEST(ProcessLog, PrintfTextWaitsForTheFlush) {
    kivtest::TempDir tmp;
    const std::string out = tmp.file("out.txt");
    ASSERT_EQ(sOKAY, psp_stdout_openEx(nullptr, out.c_str()));
    EXPECT_EQ(3, psp_printf("out"));
    EXPECT_EQ("", readFile(out));
    psp_flush();
    EXPECT_EQ("out", readFile(out));
    psp_stdout_closeEx(nullptr);

    // The process-wide standard-error stack starts on descriptor 2.
    const std::string err = tmp.file("err.txt");
    KIV_EXPECT_CHILD_OK([&] {
        // Descriptor 2 is redirected inside the child only, so the parent's error output is
        // untouched.
        filetest::Redirect toFile(STDERR_FILENO, err);
        auto printErr = [](const char *fmt, ...) {
            va_list args;
            va_start(args, fmt);
            int32_t n = psp_printfErrV(fmt, args);
            va_end(args);
            return n;
        };
        EXPECT_EQ(3, printErr("%s", "err"));
        EXPECT_EQ("", readFile(err));
        psp_flushErr();
        EXPECT_EQ("err", readFile(err));
    });
}

} // namespace
