// Platform file handles: opening through the two function tables, the
// handle-level transfers and their access checks, locking, the whole-file
// operations, and the read-only and diskless modes (in forked children, since
// both modes are process-wide and never cleared).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "psp/files/file_internal.h"
#include "file_table_wrap.h"
#include "file_test_util.h"
#include "kivtest.h"

namespace {

using filetest::exists;
using filetest::readFile;
using filetest::writeFile;

// Deterministic bytes that differ from block to block.
std::string pattern(size_t n, char seed = 'a') {
    // The multiplier walks through 23 values and i / 1024 shifts the sequence by one more in each
    // block. With the default seed, byte 0 is 'a', byte 1 is 'h' (7), and byte 1024 is (7168 + 1)
    // % 23 = 16, which is 'q'. The default seed yields 'a' to 'w', so a zero byte read back cannot
    // come from the pattern.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + static_cast<int>((i * 7 + i / 1024) % 23));
    return s;
}

// Sets access and modification time alike, to a whole second, so that a later st_mtime can be
// compared for equality.
void setMtime(const std::string &path, time_t when) {
    struct timespec ts[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), ts, 0));
}

time_t mtimeOf(const std::string &path) {
    // Zero-initialised, so a failed stat yields time 0 besides the failed expectation, not a stray
    // value.
    struct stat st {};
    EXPECT_EQ(0, ::stat(path.c_str(), &st));
    return st.st_mtime;
}

class PspFile : public kivtest::TempDirTest {};

TEST_F(PspFile, WriteReadSeekAndLength) {
    const std::string path = tmp_.file("data.bin");
    PSP_FH fh = psp_fileOpen(path.c_str(), O_RDWR | O_CREAT, 0);
    ASSERT_NE(nullptr, fh);
    EXPECT_EQ(&normal_file_fcns, fh->fcns);
    EXPECT_STREQ(path.c_str(), fh->name);
    // After the open only the access mode and the lasting flags remain.
    EXPECT_EQ(O_RDWR, fh->flags);

    const std::string text = "hello, file";
    EXPECT_EQ(text.size(), psp_fileWrite(fh, text.data(), text.size()));
    PSP_FILE_OFFSET at = 99;
    // The write left the offset at 11, so the read below would find nothing without this seek. at
    // starts as 99 to show that the call stores the new position.
    ASSERT_EQ(sOKAY, psp_fileSeek(fh, 0, SEEK_SET, &at));
    EXPECT_EQ(0u, at);
    char buf[64] = {};
    EXPECT_EQ(text.size(), psp_fileRead(fh, buf, sizeof buf)); // a short read is a success
    EXPECT_EQ(text, std::string(buf, text.size()));
    EXPECT_EQ(0u, psp_fileRead(fh, buf, sizeof buf)); // at the end

    // Positional transfers leave a gap of zeros and do not need the offset.
    EXPECT_EQ(4u, psp_fileSeekWrite(fh, 100, "tail", 4));
    // The text ends at byte 11 and "tail" covers bytes 100 to 103, so the length is 104, counting
    // the unwritten bytes 11 to 99.
    EXPECT_EQ(104u, psp_fileLength(fh));
    char tail[8] = {};
    EXPECT_EQ(4u, psp_fileSeekRead(fh, 100, tail, 4));
    EXPECT_STREQ("tail", tail);
    // Filled with ones so that the zeros compared below must have come from the read.
    char gap[4] = {1, 1, 1, 1};
    EXPECT_EQ(4u, psp_fileSeekRead(fh, 50, gap, 4));
    EXPECT_EQ(std::string(4, '\0'), std::string(gap, 4));
    EXPECT_EQ(0u, psp_fileSeekRead(fh, 500, tail, 4));

    // Cutting to 5 keeps "hello", and growing to 3000 must add 2995 zeros. The old bytes, among
    // them "tail" at offset 100, must not come back, which the comparison of the stored file after
    // the close checks.
    EXPECT_EQ(sOKAY, psp_fileSetSize(fh, 5));
    EXPECT_EQ(5u, psp_fileLength(fh));
    EXPECT_EQ(sOKAY, psp_fileSetSize(fh, 3000));
    EXPECT_EQ(3000u, psp_fileLength(fh));
    EXPECT_EQ(sOKAY, psp_fileSync(fh));
    psp_fileClose(fh);
    const std::string stored = readFile(path);
    ASSERT_EQ(3000u, stored.size());
    EXPECT_EQ("hello", stored.substr(0, 5));
    EXPECT_EQ(std::string(2995, '\0'), stored.substr(5));
}

TEST_F(PspFile, TruncateImpliesCreateAndEmptiesTheFile) {
    const std::string fresh = tmp_.file("fresh");
    PSP_FH fh = psp_fileOpen(fresh.c_str(), O_WRONLY | O_TRUNC, 0);
    ASSERT_NE(nullptr, fh) << "O_TRUNC must create a missing file";
    // Neither O_TRUNC nor the creation it implies stays in the handle's flags.
    EXPECT_EQ(O_WRONLY, fh->flags);
    psp_fileClose(fh);
    EXPECT_TRUE(exists(fresh));

    const std::string old = tmp_.file("old");
    writeFile(old, "previous contents");
    fh = psp_fileOpen(old.c_str(), O_RDWR | O_TRUNC, 0);
    ASSERT_NE(nullptr, fh);
    EXPECT_EQ(0u, psp_fileLength(fh));
    psp_fileClose(fh);
}

TEST_F(PspFile, AccessModeGuardsTransfers) {
    const std::string path = tmp_.file("guarded");
    writeFile(path, "0123456789");
    char buf[16] = {};

    PSP_FH ro = psp_fileOpen(path.c_str(), O_RDONLY, 0);
    ASSERT_NE(nullptr, ro);
    // The transfers report a byte count, so a refusal shows as 0. Setting the size returns a code
    // instead and can name the reason.
    EXPECT_EQ(0u, psp_fileWrite(ro, "xx", 2));
    EXPECT_EQ(0u, psp_fileSeekWrite(ro, 0, "xx", 2));
    EXPECT_EQ(eBADWRITE, psp_fileSetSize(ro, 2));
    // A zero-length read returns 0 just as a refusal does, and it must leave the offset alone: the
    // next read still gets all ten bytes.
    EXPECT_EQ(0u, psp_fileRead(ro, buf, 0));
    EXPECT_EQ(10u, psp_fileRead(ro, buf, sizeof buf));
    psp_fileClose(ro);

    PSP_FH wo = psp_fileOpen(path.c_str(), O_WRONLY, 0);
    ASSERT_NE(nullptr, wo);
    EXPECT_EQ(0u, psp_fileRead(wo, buf, sizeof buf));
    EXPECT_EQ(0u, psp_fileSeekRead(wo, 0, buf, sizeof buf));
    EXPECT_EQ(0u, psp_fileWrite(wo, "xx", 0));
    // The refused reads must not have moved the offset, so these two bytes land at the start. The
    // open had no O_TRUNC, so "23456789" stays behind them.
    EXPECT_EQ(2u, psp_fileWrite(wo, "ab", 2));
    psp_fileClose(wo);
    EXPECT_EQ("ab23456789", readFile(path));
}

TEST_F(PspFile, FailedOpenKeepsErrnoAndCloseRestoresIt) {
    // Cleared first, so that ENOENT can only come from the failed open.
    errno = 0;
    EXPECT_EQ(nullptr, psp_fileOpen(tmp_.file("missing").c_str(), O_RDONLY, 0));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(nullptr, psp_fileOpen(nullptr, O_RDONLY, 0));

    PSP_FH fh = psp_fileOpen(tmp_.file("f").c_str(), O_RDWR | O_CREAT, 0);
    ASSERT_NE(nullptr, fh);
    // Copied while the handle is still valid, because fh must not be read after the close.
    const int fd = static_cast<int>(fh->handle);
    errno = EACCES;
    psp_fileClose(fh);
    // Has to come before the fcntl below, which sets errno itself when the descriptor is closed.
    EXPECT_EQ(EACCES, errno);
    EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "closing the handle must close its descriptor";
}

TEST_F(PspFile, OrdinaryFileOnDescriptorZeroIsClosed) {
    const std::string path = tmp_.file("zero");
    KIV_EXPECT_CHILD_OK([&] {
        ::close(0);
        // POSIX hands out the lowest free descriptor, so with 0 closed this open receives 0. The
        // assertion on fh->handle confirms that before the close is judged. The child keeps the
        // loss of standard input away from the other tests.
        PSP_FH fh = psp_fileOpen(path.c_str(), O_RDWR | O_CREAT, 0);
        ASSERT_NE(nullptr, fh);
        ASSERT_EQ(0, fh->handle);
        psp_fileClose(fh);
        EXPECT_EQ(-1, fcntl(0, F_GETFD)) << "descriptor 0 of an ordinary file leaked";
    });
}

TEST_F(PspFile, StandardStreamNames) {
    EXPECT_EQ(PSP_STD_HANDLE_IN, check_for_stdio("stdin"));
    EXPECT_EQ(PSP_STD_HANDLE_OUT, check_for_stdio("stdout"));
    EXPECT_EQ(PSP_STD_HANDLE_ERR, check_for_stdio("stderr"));
    EXPECT_EQ(PSP_STD_HANDLE_OUT, check_for_stdio("stdOUT"));
    EXPECT_EQ(PSP_STD_HANDLE_ERR, check_for_stdio("stdErr"));
    // Only the first three letters are tied to lower case in the accepted spellings above. Other
    // capitals, a prefix, a suffix, the empty string and a device path must all give -1.
    for (const char *ordinary : {"STDOUT", "Stdout", "sTdout", "stdout2", "std", "stdoutx", "", "/dev/stdout"})
        EXPECT_EQ(-1, check_for_stdio(ordinary)) << ordinary;

    // A standard-stream handle uses the stream's own descriptor and closing it
    // leaves that descriptor open.
    KIV_BOOL_T console = KIV_TRUE;
    PSP_FH out = psp_fileOpenStd("stdOUT", O_WRONLY, 0, &console);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(&stdio_file_fcns, out->fcns);
    EXPECT_EQ(1, out->handle);
    // console went in as KIV_TRUE, so this also shows that the open stores its answer.
    EXPECT_EQ(KIV_FALSE, console);
    EXPECT_EQ(0u, psp_fileConsoleWrite(out, "x", 1));
    psp_fileClose(out);
    EXPECT_NE(-1, fcntl(1, F_GETFD));

    // Upper-case spellings are ordinary names: here, files that do not exist.
    KIV_EXPECT_CHILD_OK([&] {
        // The names below are relative, so they resolve inside the temporary directory. The
        // working directory belongs to the whole process, hence the child.
        ASSERT_EQ(0, chdir(tmp_.path().c_str()));
        EXPECT_EQ(nullptr, psp_fileOpen("STDOUT", O_RDONLY, 0));
        PSP_FH made = psp_fileOpen("Stdout", O_WRONLY | O_CREAT, 0);
        ASSERT_NE(nullptr, made);
        EXPECT_EQ(&normal_file_fcns, made->fcns);
        psp_fileClose(made);
        EXPECT_TRUE(exists("Stdout"));
    });
}

TEST_F(PspFile, NoFilesAreMapped) {
    const std::string path = tmp_.file("m");
    writeFile(path, pattern(4096));
    PSP_FH fh = psp_fileOpen(path.c_str(), O_RDWR, 0);
    PSP_FH out = psp_fileOpen("stdout", O_WRONLY, 0);
    ASSERT_NE(nullptr, fh);
    ASSERT_NE(nullptr, out);
    // One handle is an ordinary file and the other a standard stream, so the mapping slots of both
    // function tables are covered.
    for (PSP_FH h : {fh, out}) {
        void *map = reinterpret_cast<void *>(1);
        EXPECT_EQ(eNOTIMPLEMENTED, psp_fileMap(h, 4096, &map));
        EXPECT_EQ(eNOTIMPLEMENTED, psp_fileRemap(h, 4096, nullptr, 8192, &map));
        EXPECT_EQ(eNOTIMPLEMENTED, psp_fileUnmap(h, 4096, nullptr));
    }
    psp_fileClose(out);
    psp_fileClose(fh);
}

// A table that records which slots the handle level calls.
int g_syncCalls = 0;
int g_pageOutCalls = 0;
// Returns an error rather than success, so the test can tell the slot's own result, passed up by
// psp_fileSync, from the sOKAY given when the slot is skipped.
KIV_RETCODE countingSync(PSP_HANDLE) {
    ++g_syncCalls;
    return eBADWRITE;
}
KIV_RETCODE countingPageOut(PSP_HANDLE, PSP_FILE_OFFSET, PSP_FILE_OFFSET) {
    ++g_pageOutCalls;
    return eBADREAD;
}

TEST_F(PspFile, SyncAndPageOutReachTheirSlotsOnlyWhenDue) {
    // A copy with two slots replaced, so the remaining operations stay real and the shared table
    // is untouched. The handles keep a pointer to this local, which is why they are pointed back
    // at normal_file_fcns before they are closed.
    PSP_FILE_FCNS counting = normal_file_fcns;
    counting.sync = countingSync;
    counting.page_out = countingPageOut;
    PSP_FH plain = psp_fileOpen(tmp_.file("a").c_str(), O_RDWR | O_CREAT, 0);
    PSP_FH nosync = psp_fileOpen(tmp_.file("b").c_str(), O_RDWR | O_CREAT, PSP_XFLAG_NOSYNC);
    ASSERT_NE(nullptr, plain);
    ASSERT_NE(nullptr, nosync);
    plain->fcns = &counting;
    nosync->fcns = &counting;

    g_syncCalls = g_pageOutCalls = 0;
    EXPECT_EQ(eBADWRITE, psp_fileSync(plain));
    EXPECT_EQ(1, g_syncCalls);
    // PSP_XFLAG_NOSYNC makes this succeed without a call: the count stays at 1.
    EXPECT_EQ(sOKAY, psp_fileSync(nosync));
    EXPECT_EQ(1, g_syncCalls);
    // An empty range is answered at the handle level, so the slot's eBADREAD does not appear until
    // a length of 4096 is passed.
    EXPECT_EQ(sOKAY, psp_filePageOut(plain, 0, 0));
    EXPECT_EQ(0, g_pageOutCalls);
    EXPECT_EQ(eBADREAD, psp_filePageOut(plain, 0, 4096));
    EXPECT_EQ(1, g_pageOutCalls);

    // Read-only mode turns every sync into a no-op.
    KIV_EXPECT_CHILD_OK([&] {
        psp_rdonly();
        EXPECT_EQ(sOKAY, psp_fileSync(plain));
        // The child starts with the parent's count of 1, and it must still be 1 after the sync.
        EXPECT_EQ(1, g_syncCalls);
    });

    // Without a sync slot there is nothing to do.
    counting.sync = nullptr;
    // plain points at counting itself, so clearing the slot there takes effect for a handle that
    // is already open.
    EXPECT_EQ(sOKAY, psp_fileSync(plain));
    plain->fcns = &normal_file_fcns;
    nosync->fcns = &normal_file_fcns;
    psp_fileClose(plain);
    psp_fileClose(nosync);
}

TEST_F(PspFile, PageOutAndPunchHoleKeepTheFileLength) {
    const std::string path = tmp_.file("holes");
    writeFile(path, pattern(64 * 1024));
    PSP_FH fh = psp_fileOpen(path.c_str(), O_RDWR, 0);
    ASSERT_NE(nullptr, fh);
    EXPECT_EQ(sOKAY, psp_filePageOut(fh, 0, 64 * 1024));
    ASSERT_NE(nullptr, fh->fcns->punch_hole);
    // Clears bytes 16384 to 32767. The later read at 32 K begins with the first byte behind the
    // hole, so a range that reached too far would show there.
    EXPECT_EQ(sOKAY, fh->fcns->punch_hole(fh->handle, 16 * 1024, 16 * 1024));
    EXPECT_EQ(64u * 1024, psp_fileLength(fh));
    std::string hole(16 * 1024, 'x');
    ASSERT_EQ(hole.size(), psp_fileSeekRead(fh, 16 * 1024, hole.data(), hole.size()));
    EXPECT_EQ(std::string(16 * 1024, '\0'), hole);
    std::string after(1024, 'x');
    ASSERT_EQ(after.size(), psp_fileSeekRead(fh, 32 * 1024, after.data(), after.size()));
    EXPECT_EQ(pattern(64 * 1024).substr(32 * 1024, 1024), after);
    psp_fileClose(fh);
}

TEST_F(PspFile, LockIsExclusiveAcrossProcessesAndDoesNotWait) {
    const std::string path = tmp_.file("lockfile");
    writeFile(path, "x");
    PSP_FH holder = psp_fileOpen(path.c_str(), O_RDWR, 0);
    ASSERT_NE(nullptr, holder);
    ASSERT_EQ(sOKAY, psp_fileLock(holder));

    // Another process is refused at once.
    KIV_EXPECT_CHILD_OK([&] {
        // The child opens the file anew instead of using holder, because a flock lock belongs to
        // the open file and a forked copy of holder would share it.
        PSP_FH other = psp_fileOpen(path.c_str(), O_RDWR, 0);
        ASSERT_NE(nullptr, other);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ePSP_FAILURE, psp_fileLock(other));
        // Two seconds is a generous limit for a slow machine, yet a lock call that waited for the
        // holder would exceed it, as the parent does not unlock until the child is done.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        psp_fileClose(other);
    });
    // So is a second handle of this process.
    PSP_FH second = psp_fileOpen(path.c_str(), O_RDWR, 0);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(ePSP_FAILURE, psp_fileLock(second));

    psp_fileUnlock(holder);
    KIV_EXPECT_CHILD_OK([&] {
        PSP_FH other = psp_fileOpen(path.c_str(), O_RDWR, 0);
        ASSERT_NE(nullptr, other);
        EXPECT_EQ(sOKAY, psp_fileLock(other));
        // This child opened the file itself, so its lock ends with this close and the parent's
        // second handle can take the lock afterwards.
        psp_fileClose(other);
    });
    EXPECT_EQ(sOKAY, psp_fileLock(second));
    psp_fileClose(second);
    psp_fileClose(holder);
}

// A forked child shares the holder's open file: it can neither take the
// parent's lock as its own nor release it, and closing its copy leaves the
// parent holding the lock.
TEST_F(PspFile, LockInheritedThroughForkStaysTheParents) {
    const std::string path = tmp_.file("lockfile");
    writeFile(path, "x");
    PSP_FH holder = psp_fileOpen(path.c_str(), O_RDWR, 0);
    ASSERT_NE(nullptr, holder);
    ASSERT_EQ(sOKAY, psp_fileLock(holder));
    // Opens a fresh handle in whichever process runs it, so it competes as an outsider even inside
    // the child that inherited holder.
    auto othersRefused = [&] {
        PSP_FH other = psp_fileOpen(path.c_str(), O_RDWR, 0);
        ASSERT_NE(nullptr, other);
        EXPECT_EQ(ePSP_FAILURE, psp_fileLock(other));
        psp_fileClose(other);
    };
    KIV_EXPECT_CHILD_OK([&] {
        EXPECT_EQ(ePSP_FAILURE, psp_fileLock(holder));
        // A plain flock unlock on the shared open file would drop the parent's lock too. The check
        // that follows proves that this call leaves it in place.
        psp_fileUnlock(holder);
        othersRefused();
        psp_fileClose(holder);
        othersRefused();
    });
    // Asked again from a new process, after the first child has closed its copy and exited.
    KIV_EXPECT_CHILD_OK(othersRefused);
    // The same call made by the process that took the lock must release it, or the next child's
    // attempt would fail.
    psp_fileUnlock(holder);
    KIV_EXPECT_CHILD_OK([&] {
        PSP_FH other = psp_fileOpen(path.c_str(), O_RDWR, 0);
        ASSERT_NE(nullptr, other);
        EXPECT_EQ(sOKAY, psp_fileLock(other));
        psp_fileClose(other);
    });
    psp_fileClose(holder);
}

TEST_F(PspFile, LockFromManyThreadsMakesOneMutex) {
    PSP_FH fh = psp_fileOpen(tmp_.file("shared").c_str(), O_RDWR | O_CREAT, 0);
    ASSERT_NE(nullptr, fh);
    std::vector<std::thread> threads;
    // Each thread writes its own element, so the vector needs no lock. The start value -1 marks an
    // entry that no thread has filled.
    std::vector<int> results(8, -1);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            results[i] = psp_fileLock(fh);
            psp_fileUnlock(fh);
        });
    for (auto &t : threads) t.join();
    // flock on one descriptor is re-entrant, so every thread gets it.
    for (int rc : results) EXPECT_EQ(sOKAY, rc);
    EXPECT_NE(PSP_SEM_INVALID, fh->lock);
    psp_fileClose(fh);
}

TEST_F(PspFile, HandlesOpenAndCloseFromManyThreads) {
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (size_t t = 0; t < failures.size(); ++t)
        threads.emplace_back([&, t] {
            const std::string path = tmp_.file("t" + std::to_string(t));
            for (int i = 0; i < 100; ++i) {
                // Reopened without O_TRUNC in each round, so the bytes add up: round i writes one
                // 'z' at offset i, and rounds 0 to 99 leave exactly 100 of them.
                PSP_FH fh = psp_fileOpen(path.c_str(), O_RDWR | O_CREAT, 0);
                // The null test comes first so that a failed open is counted without attempting
                // the write.
                if (fh == nullptr || psp_fileSeekWrite(fh, static_cast<PSP_FILE_OFFSET>(i), "z", 1) != 1) ++failures[t];
                psp_fileClose(fh);
            }
        });
    for (auto &th : threads) th.join();
    // Results are checked here, after the joins, so no worker is still writing to failures or to
    // the files.
    for (size_t t = 0; t < failures.size(); ++t) {
        EXPECT_EQ(0, failures[t]);
        EXPECT_EQ(std::string(100, 'z'), readFile(tmp_.file("t" + std::to_string(t))));
    }
}

TEST_F(PspFile, CopyRewritesOnlyWhatDiffers) {
    const std::string src = tmp_.file("src");
    const std::string dest = tmp_.file("dest");
    const std::string data = pattern(3000);
    writeFile(src, data);

    // Missing destination: created.
    ASSERT_EQ(sOKAY, psp_fileCopy(src.c_str(), dest.c_str()));
    EXPECT_EQ(data, readFile(dest));

    // Identical destination: not written at all.
    setMtime(dest, 1000000000);
    ASSERT_EQ(sOKAY, psp_fileCopy(src.c_str(), dest.c_str()));
    // A write of any kind would have moved the time to the present, so the old value shows that
    // equal blocks are skipped and the size is not set needlessly.
    EXPECT_EQ(1000000000, mtimeOf(dest));

    struct Case {
        const char *what;
        std::string before;
    };
    std::string middle = data;
    // With blocks of 1024 bytes, index 1500 lies in the second block (1024 to 2047) and index 2999
    // is the final byte of the third, which holds only 952. XOR with a nonzero value guarantees a
    // difference without changing the length.
    middle[1500] ^= 0x55;
    std::string lastBlock = data;
    lastBlock[2999] ^= 0x55;
    const Case cases[] = {
        {"one byte differs in the middle block", middle},
        {"one byte differs in the last, partial block", lastBlock},
        {"longer destination is cut", data + pattern(5000, 'k')},
        {"longer by one block exactly", data + pattern(1024, 'k')},
        {"shorter destination is extended", data.substr(0, 1024)},
        {"empty destination", ""},
    };
    for (const Case &c : cases) {
        // Resets the destination for each case, so that no case profits from the copy before it.
        writeFile(dest, c.before);
        EXPECT_EQ(sOKAY, psp_fileCopyEx(src.c_str(), 0, dest.c_str(), 0)) << c.what;
        EXPECT_EQ(data, readFile(dest)) << c.what;
    }

    // An empty source empties the destination.
    const std::string empty = tmp_.file("empty");
    writeFile(empty, "");
    EXPECT_EQ(sOKAY, psp_fileCopy(empty.c_str(), dest.c_str()));
    EXPECT_EQ("", readFile(dest));

    EXPECT_EQ(ePSP_FAILURE, psp_fileCopy(tmp_.file("none").c_str(), dest.c_str()));
    // The parent directories of this destination do not exist, so the file cannot be created even
    // though the source is readable.
    EXPECT_EQ(ePSP_FAILURE, psp_fileCopy(src.c_str(), tmp_.file("no/such/dir").c_str()));
}

TEST_F(PspFile, CompareFiles) {
    const std::string a = tmp_.file("a");
    const std::string b = tmp_.file("b");
    struct Case {
        const char *what;
        std::string left, right;
        KIV_RETCODE rc;
    };
    // Exactly one block, so in the case with "x" added the source ends on a block boundary. The
    // comparison must still notice the byte that follows in the destination.
    const std::string block = pattern(1024);
    std::string changed = pattern(2500);
    changed[2400] ^= 1;
    const Case cases[] = {
        {"both empty", "", "", sOKAY},
        {"same bytes over several blocks", pattern(2500), pattern(2500), sOKAY},
        {"same whole block", block, block, sOKAY},
        {"a byte differs", pattern(2500), changed, ePSP_FAILURE},
        {"destination longer by one byte after a whole block", block, block + "x", ePSP_FAILURE},
        {"destination longer", pattern(10), pattern(11), ePSP_FAILURE},
        {"destination shorter", pattern(2500), pattern(2499), ePSP_FAILURE},
        {"source empty, destination not", "", "x", ePSP_FAILURE},
    };
    for (const Case &c : cases) {
        writeFile(a, c.left);
        writeFile(b, c.right);
        EXPECT_EQ(c.rc, psp_fileCmp(a.c_str(), b.c_str())) << c.what;
    }
    // Both files still exist from the last case, so the missing name alone decides which of the
    // two codes is returned.
    EXPECT_EQ(ePSP_NOSOURCE, psp_fileCmp(tmp_.file("none").c_str(), b.c_str()));
    EXPECT_EQ(ePSP_NODEST, psp_fileCmp(a.c_str(), tmp_.file("none").c_str()));
}

TEST_F(PspFile, RemoveValidateAndModificationTime) {
    const std::string f = tmp_.file("f");
    writeFile(f, "x");
    // 7 is neither truth value, so the checks below show that isdir is stored for a file as well
    // as for a directory.
    KIV_BOOL_T isdir = 7;
    EXPECT_EQ(KIV_TRUE, psp_fileValidateEx(f.c_str(), 0, &isdir));
    EXPECT_EQ(KIV_FALSE, isdir);
    EXPECT_EQ(KIV_TRUE, psp_fileValidateEx(tmp_.path().c_str(), 0, &isdir));
    EXPECT_EQ(KIV_TRUE, isdir);
    EXPECT_EQ(KIV_FALSE, psp_fileValidate(tmp_.file("none").c_str()));

    setMtime(f, 1234567890);
    int64_t when = 0;
    EXPECT_EQ(sOKAY, psp_fileModTimeStat(f.c_str(), 0, &when));
    EXPECT_EQ(1234567890, when);
    EXPECT_EQ(eFILEOPEN, psp_fileModTimeStat(tmp_.file("none").c_str(), 0, &when));
    // Here a path component is a regular file. That counts as absent, like a missing name, whereas
    // the overlong name below exceeds NAME_MAX and gives eINVFILE.
    EXPECT_EQ(eFILEOPEN, psp_fileModTimeStat((f + "/under-a-file").c_str(), 0, &when));
    const std::string tooLong = tmp_.path() + "/" + std::string(NAME_MAX + 10, 'n');
    EXPECT_EQ(eINVFILE, psp_fileModTimeStat(tooLong.c_str(), 0, &when));

    EXPECT_EQ(sOKAY, psp_fileRemove(f.c_str()));
    EXPECT_FALSE(exists(f));
    EXPECT_EQ(sOKAY, psp_fileRemove(f.c_str())) << "a missing file is not an error";
    const std::string dir = tmp_.file("d");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0777));
    EXPECT_EQ(ePSP_FAILURE, psp_fileRemoveEx(dir.c_str(), 0));
    EXPECT_TRUE(exists(dir));
}

TEST_F(PspFile, ReadOnlyModeRefusesWritingOrdinaryFiles) {
    const std::string f = tmp_.file("f");
    const std::string copy = tmp_.file("copy");
    writeFile(f, "keep me");
    KIV_EXPECT_CHILD_OK([&] {
        psp_rdonly();
        struct Case {
            int32_t flags;
            bool opens;
        };
        // O_CREAT and O_TRUNC are refused even with O_RDONLY and although the file exists: the
        // flags decide, not whether anything would really change.
        const Case cases[] = {
            {O_RDONLY, true},
            {O_RDWR, false},
            {O_WRONLY, false},
            {O_RDONLY | O_CREAT, false},
            {O_RDONLY | O_TRUNC, false},
        };
        for (const Case &c : cases) {
            PSP_FH fh = psp_fileOpen(f.c_str(), c.flags, 0);
            EXPECT_EQ(c.opens, fh != nullptr) << "flags " << c.flags;
            // Also reached with a null handle, after each refused open.
            psp_fileClose(fh);
        }
        EXPECT_EQ("keep me", readFile(f));
        EXPECT_EQ(nullptr, psp_fileOpen(tmp_.file("new").c_str(), O_WRONLY | O_CREAT, 0));
        EXPECT_FALSE(exists(tmp_.file("new")));

        // The standard streams open in any mode.
        PSP_FH out = psp_fileOpen("stdout", O_WRONLY, 0);
        EXPECT_NE(nullptr, out);
        psp_fileClose(out);

        EXPECT_EQ(ePSP_FAILURE, psp_fileRemove(f.c_str()));
        EXPECT_TRUE(exists(f));
        EXPECT_EQ(ePSP_FAILURE, psp_fileCopy(f.c_str(), copy.c_str()));
        EXPECT_FALSE(exists(copy));
        // Comparing only reads, so it still works in this mode, unlike removing and copying.
        EXPECT_EQ(sOKAY, psp_fileCmp(f.c_str(), f.c_str()));
    });
}

TEST_F(PspFile, DisklessModeHasNoOrdinaryFiles) {
    const std::string f = tmp_.file("f");
    writeFile(f, "keep me");
    KIV_EXPECT_CHILD_OK([&] {
        psp_nodisk();
        EXPECT_EQ(nullptr, psp_fileOpen(f.c_str(), O_RDONLY, 0));
        PSP_FH err = psp_fileOpen("stderr", O_WRONLY, 0);
        EXPECT_NE(nullptr, err);
        psp_fileClose(err);
        EXPECT_EQ(KIV_FALSE, psp_fileValidate(f.c_str()));
        EXPECT_EQ(KIV_FALSE, psp_fileValidate(tmp_.path().c_str()));
        int64_t when = 0;
        EXPECT_EQ(eFILEOPEN, psp_fileModTimeStat(f.c_str(), 0, &when));
        EXPECT_EQ(ePSP_FAILURE, psp_fileRemove(f.c_str()));
        // Both names are the same existing file, and the source is the one reported as missing.
        EXPECT_EQ(ePSP_NOSOURCE, psp_fileCmp(f.c_str(), f.c_str()));
        EXPECT_EQ(ePSP_FAILURE, psp_fileCopy(f.c_str(), tmp_.file("copy").c_str()));
    });
    // Checked in the parent, where ordinary files can still be read. The child could not tell an
    // untouched file from one it is unable to open.
    EXPECT_EQ("keep me", readFile(f));
    EXPECT_FALSE(exists(tmp_.file("copy")));
}

TEST_F(PspFile, NothingOpensBeforeStartUp) {
    const std::string f = tmp_.file("f");
    writeFile(f, "x");
    KIV_EXPECT_CHILD_OK([&] {
        psp_term();
        // The refusals below mean something only if the count has really dropped to zero.
        ASSERT_EQ(0u, psp_inited.load());
        EXPECT_EQ(nullptr, psp_fileOpen(f.c_str(), O_RDONLY, 0));
        EXPECT_EQ(nullptr, psp_fileOpen("stdout", O_WRONLY, 0));
        // Start-up must work a second time in the same process. The psp_term at the end of the
        // child balances it.
        ASSERT_EQ(sOKAY, psp_init());
        PSP_FH fh = psp_fileOpen(f.c_str(), O_RDONLY, 0);
        EXPECT_NE(nullptr, fh) << "files open again after a fresh start";
        psp_fileClose(fh);
        psp_term();
    });
}

} // namespace

// A table installed for the tests binds the ordinary files opened after it
// (not the standard streams, not files opened before), and directory syncs
// go through it too; removing it restores the plain table.
TEST_F(PspFile, InstalledTableBindsOrdinaryFilesAndDirectorySyncs) {
    PSP_FH before = psp_fileOpen(tmp_.file("before").c_str(), O_RDWR | O_CREAT, 0);
    ASSERT_NE(nullptr, before);
    {
        kivtest::WrappedFileTable wrap;
        PSP_FH fh = psp_fileOpen(tmp_.file("f").c_str(), O_RDWR | O_CREAT, 0);
        ASSERT_NE(nullptr, fh);
        PSP_FH out = psp_fileOpen("stdout", O_WRONLY, 0);
        ASSERT_NE(nullptr, out);
        EXPECT_EQ(&stdio_file_fcns, out->fcns);
        EXPECT_EQ(&normal_file_fcns, before->fcns);
        EXPECT_NE(&normal_file_fcns, fh->fcns);

        EXPECT_EQ(4u, psp_fileSeekWrite(fh, 0, "abcd", 4));
        EXPECT_EQ(4u, psp_fileSeekWrite(before, 0, "wxyz", 4));
        EXPECT_EQ(sOKAY, psp_fileSync(fh));
        EXPECT_EQ(sOKAY, psp_dirSync(tmp_.path().c_str()));
        // Only the write through fh is logged. The one to before goes through the plain table that
        // handle was bound to when it was opened.
        ASSERT_EQ(1u, wrap.writeLog().size());
        EXPECT_EQ("f", wrap.writeLog()[0].name);
        EXPECT_EQ(std::vector<std::string>{"f"}, wrap.fileSyncs());
        EXPECT_EQ(std::vector<std::string>{tmp_.path()}, wrap.dirSyncs());

        // One write has gone through the wrapper already, and the next one is to fail. Half of
        // "efgh" reaches the file at offset 4, giving "abcdef", while the caller is told 0 bytes.
        wrap.failWriteAt(1);
        EXPECT_EQ(0u, psp_fileSeekWrite(fh, 4, "efgh", 4));
        EXPECT_TRUE(wrap.writeFailed());
        EXPECT_EQ("abcdef", readFile(tmp_.file("f"))); // half of the failed write landed
        // Closed inside the block, while the table this handle points to is still installed.
        psp_fileClose(fh);
        psp_fileClose(out);
    }
    // Opened after wrap has gone out of scope, so it shows that leaving the block puts the plain
    // table back.
    PSP_FH after = psp_fileOpen(tmp_.file("after").c_str(), O_RDWR | O_CREAT, 0);
    ASSERT_NE(nullptr, after);
    EXPECT_EQ(&normal_file_fcns, after->fcns);
    psp_fileClose(after);
    psp_fileClose(before);
}
