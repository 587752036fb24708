// fault_inject_test.cpp - the fault-injection mechanism itself: which
// allocation requests and file operations are counted, that an injected
// failure looks exactly like a real one to the caller (NULL and eNOMEMORY,
// the unwind of a tag with a target, the slot's file code with nothing done),
// and that injection is confined to the thread that armed it.
//
// The allocation cases run on pooled tags and on tags in memory-debug mode
// (one malloc per request), whatever the build's default is.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"
#include "file_test_util.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {

namespace fault = kiv::fault;

// Disarms the calling thread when a test ends, also when it fails.
struct Disarm {
    // Arming belongs to the thread and outlives the test body, so without this a failure left
    // armed would strike in the next test on the same thread. A destructor also runs when an
    // ASSERT returns early.
    ~Disarm() { fault::reset(); }
};

// Replaces the process-wide default for new tags and puts the old value back at the end of the
// scope. The default is shared by all threads, so the scope should stay as short as in makeTag,
// which holds it only while the tag is created.
class TagMallocMode {
  public:
    explicit TagMallocMode(bool on) : old_(psp_tagMallocDefault.exchange(on)) {}
    ~TagMallocMode() { psp_tagMallocDefault.store(old_); }

  private:
    bool old_;
};

uint64_t usedBytes(PSP_MEMTAG tag) {
    PSP_TAG_MEM_INFO mi{};
    EXPECT_EQ(sOKAY, psp_getTagMemInfo(tag, &mi));
    return mi.used.current;
}

struct AllocParam {
    PSP_ALLOCATOR_TYPE type;
    bool mallocPerRequest;
};

std::string paramName(const ::testing::TestParamInfo<AllocParam> &info) {
    // Indexed by the enum value, so the order must match PSP_ALLOCATOR_TYPE. A LIST_ALLOCATOR row
    // with the flag set becomes "ListMallocPerRequest"; gtest needs each such name to be unique
    // and free of punctuation.
    static const char *const kNames[] = {"Block", "List", "Stack", "Legacy"};
    return std::string(kNames[info.param.type]) + (info.param.mallocPerRequest ? "MallocPerRequest" : "Pooled");
}

class FaultAlloc : public ::testing::TestWithParam<AllocParam> {
  protected:
    // A tag made without a target reports a failed request by returning NULL; one made with a
    // target unwinds to it. Every tag is recorded so that TearDown frees it. Create tags before
    // arming, because creation counts as a request too.
    PSP_MEMTAG makeTag(PSP_UNWIND_TARGET *jb = nullptr) {
        TagMallocMode mode(GetParam().mallocPerRequest);
        PSP_MEMTAG tag = nullptr;
        EXPECT_EQ(sOKAY, psp_createTagEx_rc(jb, 0, GetParam().type, nullptr, nullptr, &tag, __FILE__, __LINE__));
        tags_.push_back(tag);
        return tag;
    }
    void TearDown() override {
        // Disarmed first, so that no injection is still active while the tags are freed.
        fault::reset();
        for (PSP_MEMTAG t : tags_) psp_freeTagMem(t, KIV_TRUE, __FILE__, __LINE__);
    }
    bool canExtend() const { return GetParam().type != STACK_ALLOCATOR; }

    std::vector<PSP_MEMTAG> tags_;
};

INSTANTIATE_TEST_SUITE_P(Allocators, FaultAlloc,
                         ::testing::Values(AllocParam{BLOCK_ALLOCATOR, false}, AllocParam{BLOCK_ALLOCATOR, true},
                                           AllocParam{LIST_ALLOCATOR, false}, AllocParam{LIST_ALLOCATOR, true},
                                           AllocParam{STACK_ALLOCATOR, false}, AllocParam{STACK_ALLOCATOR, true},
                                           AllocParam{LEGACY_ALLOCATOR, false}),
                         paramName);

TEST_P(FaultAlloc, FailsExactlyTheNthRequest) {
    PSP_MEMTAG tag = makeTag();
    // The count starts at 1 with the first request after arming. Only that one request fails: the
    // fourth and fifth succeed, and the failed one is included in the 5 seen.
    fault::failAllocAt(3);
    std::vector<void *> got;
    for (int i = 0; i < 5; ++i) got.push_back(psp_getMem(40, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
    EXPECT_NE(nullptr, got[0]);
    EXPECT_NE(nullptr, got[1]);
    EXPECT_EQ(nullptr, got[2]);
    EXPECT_NE(nullptr, got[3]);
    EXPECT_NE(nullptr, got[4]);
    EXPECT_EQ(5u, fault::allocsSeen());
    EXPECT_TRUE(fault::allocFailed());
}

TEST_P(FaultAlloc, FailedRequestChargesNothing) {
    PSP_MEMTAG tag = makeTag();
    ASSERT_NE(nullptr, psp_getMem(100, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
    const uint64_t before = usedBytes(tag);
    fault::failAllocAt(1);
    // A non-null start value proves that the failing call stores NULL itself and does not leave
    // the pointer alone.
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(eNOMEMORY, psp_getMem_rc(64, tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &p, __FILE__, __LINE__));
    EXPECT_EQ(nullptr, p);
    if (GetParam().type != LEGACY_ALLOCATOR) {
        EXPECT_EQ(before, usedBytes(tag));
    }
}

TEST_P(FaultAlloc, FailedExtendKeepsTheBlock) {
    if (!canExtend()) GTEST_SKIP() << "a stack tag never grows a block";
    PSP_MEMTAG tag = makeTag();
    auto *p = static_cast<char *>(psp_getMem(32, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
    ASSERT_NE(nullptr, p);
    memset(p, 'k', 32);
    fault::failAllocAt(1);
    void *grown = reinterpret_cast<void *>(1);
    // Growing from 32 to 20,000 bytes fails, and the caller still owns p. NULL in grown means "not
    // moved", not "freed", so overwriting the only pointer with it would lose the block.
    EXPECT_EQ(eNOMEMORY, psp_extendMem_rc(p, 20000, tag, PSP_MEM_PLAIN, 0, nullptr, &grown, __FILE__, __LINE__));
    EXPECT_EQ(nullptr, grown);
    // Shrinking is a request too.
    fault::failAllocAt(1);
    EXPECT_EQ(nullptr, psp_extendMem(p, 16, tag, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__));
    // Checked after both failures: neither the refused growth nor the refused shrink to 16 may
    // free or cut the block.
    EXPECT_EQ(std::string(32, 'k'), std::string(p, 32));
    fault::reset();
    grown = psp_extendMem(p, 20000, tag, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__);
    ASSERT_NE(nullptr, grown);
    EXPECT_EQ(std::string(32, 'k'), std::string(static_cast<char *>(grown), 32));
}

TEST_P(FaultAlloc, TagWithTargetUnwinds) {
    kiv::UnwindFrame frame;
    PSP_MEMTAG tag = makeTag(frame.target());
    // Allocated before arming and outside frame.run, since an unwind needs a running frame to land
    // in. The extend case below uses this block.
    void *kept = psp_getMem(24, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
    ASSERT_NE(nullptr, kept);
    bool returned = false;
    fault::failAllocAt(1);
    // run() gives 1 when the body was left by an unwind and 0 when it ran to its end. The flag
    // confirms it: the assignment after the failing request is not reached.
    EXPECT_EQ(1, frame.run([&] {
        (void)psp_getMem(24, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
        returned = true;
    }));
    EXPECT_FALSE(returned);
    if (canExtend()) {
        fault::failAllocAt(1);
        EXPECT_EQ(1, frame.run([&] {
            (void)psp_extendMem(kept, 4000, tag, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__);
            returned = true;
        }));
        EXPECT_FALSE(returned);
    }
    // A refused request still only returns NULL.
    fault::reset();
    // Size 0 is a refused request, not an exhausted allocator, so even a tag with a target returns
    // NULL and the body finishes normally.
    EXPECT_EQ(0,
              frame.run([&] { EXPECT_EQ(nullptr, psp_getMem(0, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__)); }));
}

TEST_P(FaultAlloc, FailedMoveKeepsTheSourceAndNeverUnwinds) {
    kiv::UnwindFrame frame;
    PSP_MEMTAG src = makeTag();
    PSP_MEMTAG dest = makeTag(frame.target());
    // PSP_MEM_STRDUP takes the size from the text, so 0 is passed here. The move below names the 7
    // bytes: six letters and the terminator.
    auto *p = static_cast<char *>(psp_getMem(0, src, PSP_MEM_STRDUP, "moving", __FILE__, __LINE__));
    ASSERT_NE(nullptr, p);
    void *moved = reinterpret_cast<void *>(1);
    fault::failAllocAt(1);
    // The destination has a target, yet a result of 0 is required: a failed move returns NULL and
    // leaves the source block with its old tag.
    EXPECT_EQ(0, frame.run([&] { moved = psp_moveMem(p, 7, dest, src, __FILE__, __LINE__); }));
    EXPECT_EQ(nullptr, moved);
    EXPECT_STREQ("moving", p);
}

TEST_P(FaultAlloc, FirstRequestOfAFreshTagCountsOnce) {
    // The chunk the allocator takes for it is part of the one request.
    PSP_MEMTAG tag = makeTag();
    // Position 0 counts requests without failing any. The count must come to 2 even though the
    // first request makes the new tag fetch memory as well.
    fault::failAllocAt(0);
    ASSERT_NE(nullptr, psp_getMem(20000, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
    ASSERT_NE(nullptr, psp_getMem(16, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
    EXPECT_EQ(2u, fault::allocsSeen());
    EXPECT_FALSE(fault::allocFailed());
}

TEST(FaultInject, TagCreationFails) {
    Disarm disarm;
    // A baseline, not zero, because other tags may be alive in the process. Both failed creations
    // must leave this count unchanged.
    const uint32_t tags = psp_liveTagCount();
    fault::failAllocAt(1);
    PSP_MEMTAG tag = reinterpret_cast<PSP_MEMTAG>(8);
    EXPECT_EQ(eNOMEMORY, psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__));
    EXPECT_EQ(nullptr, tag);
    EXPECT_EQ(1u, fault::allocsSeen());
    // The earlier failure has already fired, so injection is armed again, which also restarts the
    // count. This call returns the tag directly and reports the failure as nullptr.
    fault::failAllocAt(1);
    EXPECT_EQ(nullptr, psp_createTagEx(nullptr, 1, LIST_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__));
    EXPECT_EQ(tags, psp_liveTagCount());
    fault::reset();
    tag = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
    ASSERT_NE(nullptr, tag);
    EXPECT_EQ(tags + 1, psp_liveTagCount());
    psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
    EXPECT_EQ(tags, psp_liveTagCount());
}

TEST(FaultInject, DirectLargeBlocksFail) {
    Disarm disarm;
    uint64_t usage = 0;
    psp_getMemUsage(&usage, nullptr);
    // Sizes are passed by address to both functions. Neither failed call may alter the
    // process-wide usage, which is compared once after the two.
    uint32_t size = 5000;
    fault::failAllocAt(1);
    EXPECT_EQ(nullptr, psp_allocLargeBlock(&size, nullptr));
    uint32_t chunk = 1 << 20;
    fault::failAllocAt(1);
    EXPECT_EQ(nullptr, psp_malloc(&chunk, nullptr));
    uint64_t after = 0;
    psp_getMemUsage(&after, nullptr);
    EXPECT_EQ(usage, after);
    fault::reset();
    void *b = psp_allocLargeBlock(&size, nullptr);
    ASSERT_NE(nullptr, b);
    psp_freeLargeBlock(b, nullptr);
}

TEST(FaultInject, PoolCountsOnlyNewObjects) {
    Disarm disarm;
    PSP_POOL pool = nullptr;
    ASSERT_EQ(sOKAY, psp_poolCreateEx(nullptr, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, &pool));
    void *obj = psp_poolGetMem(pool, 48, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
    ASSERT_NE(nullptr, obj);
    // Puts the object back so that the pool holds exactly one. The first request after arming can
    // then be met from the pool and the second cannot.
    psp_poolPut(pool, obj);
    fault::failAllocAt(1);
    // The pooled object is reused: no allocation, nothing to fail.
    void *again = psp_poolGetMem(pool, 48, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
    EXPECT_EQ(obj, again);
    EXPECT_EQ(0u, fault::allocsSeen());
    // The pool is empty now, so the next object is new and fails.
    EXPECT_EQ(nullptr, psp_poolGetMem(pool, 48, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
    EXPECT_TRUE(fault::allocFailed());
    psp_poolDestroy(pool);
}

TEST(FaultInject, OnlyTheArmingThreadIsAffected) {
    Disarm disarm;
    // Makes sure the thread's own tag exists, so the failure armed below meets the 64-byte request
    // and not the creation of the tag.
    psp_freeMem(psp_getMem(8, PSP_TAG_THREAD, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__), PSP_TAG_THREAD, __FILE__,
                __LINE__);
    fault::failAllocAt(1);
    // armedThreads is visible to all threads, so the other thread runs while it is non-zero. That
    // thread must still find itself unarmed, which is what the test is after.
    EXPECT_NE(0u, fault::armedThreads.load());
    bool otherGot = false;
    std::thread other([&] {
        void *p = psp_getMem(64, PSP_TAG_THREAD, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
        otherGot = p != nullptr;
        psp_freeMem(p, PSP_TAG_THREAD, __FILE__, __LINE__);
        // allocsSeen() is read inside the other thread, because each thread has its own count. The
        // result goes out through otherGot, which is read only after join().
        otherGot = otherGot && fault::allocsSeen() == 0;
    });
    other.join();
    EXPECT_TRUE(otherGot);
    // The other thread's request did not use up the armed failure, so the next request on this
    // thread is still the first and fails.
    EXPECT_EQ(0u, fault::allocsSeen());
    EXPECT_EQ(nullptr, psp_getMem(64, PSP_TAG_THREAD, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
    EXPECT_TRUE(fault::allocFailed());
}

TEST(FaultInject, ResetDisarmsAndCountOnlyFailsNothing) {
    // Compared as a baseline at the end, so threads armed elsewhere would not upset the check.
    const uint32_t armedBefore = fault::armedThreads.load();
    // The thread's own tag exists before counting starts.
    psp_freeMem(psp_getMem(8, PSP_TAG_THREAD, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__), PSP_TAG_THREAD, __FILE__,
                __LINE__);
    fault::failAllocAt(0);
    fault::failFileOpAt(0);
    std::vector<void *> blocks;
    // Sizes run from 16 to 4,916 bytes, and each counts as one request whatever its size.
    for (int i = 0; i < 50; ++i) {
        void *p =
            psp_getMem(16 + static_cast<size_t>(i) * 100, PSP_TAG_THREAD, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
        EXPECT_NE(nullptr, p);
        blocks.push_back(p);
    }
    EXPECT_EQ(50u, fault::allocsSeen());
    EXPECT_FALSE(fault::allocFailed());
    // Without the reset, the second of the three requests below would fail. The one reset also
    // ends the file counting started above.
    fault::failAllocAt(2);
    fault::reset();
    EXPECT_EQ(armedBefore, fault::armedThreads.load());
    EXPECT_EQ(0u, fault::allocsSeen());
    for (int i = 0; i < 3; ++i) {
        void *p = psp_getMem(32, PSP_TAG_THREAD, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
        EXPECT_NE(nullptr, p);
        blocks.push_back(p);
    }
    EXPECT_EQ(0u, fault::allocsSeen());
    for (void *p : blocks) psp_freeMem(p, PSP_TAG_THREAD, __FILE__, __LINE__);
}

// ---- file operations --------------------------------------------------------

class FaultFile : public kivtest::TempDirTest {
  protected:
    void SetUp() override {
        path_ = tmp_.file("f.bin");
        filetest::writeFile(path_, "0123456789");
        fh_ = psp_fileOpen(path_.c_str(), O_RDWR, 0);
        ASSERT_NE(nullptr, fh_);
    }
    void TearDown() override {
        // Must come before the close, because close is itself a counted operation and could meet a
        // failure still armed.
        fault::reset();
        // FailedCloseStillReleasesTheDescriptor frees the record itself and sets fh_ to null to
        // skip this.
        if (fh_ != nullptr) psp_fileClose(fh_);
    }
    std::string path_;
    PSP_FH fh_ = nullptr;
};

// One row per slot that can fail: the call (straight through the table, so
// the slot's own code is seen), the code it must give, and what must still
// hold afterwards because the operation was not done.
struct FileSlotCase {
    const char *name;
    KIV_RETCODE expected;
    std::function<KIV_RETCODE(PSP_FH)> call;
    std::function<void(PSP_FH, const std::string &)> untouched;
};

TEST_F(FaultFile, EachSlotFailsWithItsCodeAndDoesNothing) {
    // Reads the file by its path, independently of the handle, and expects the ten digits written
    // by SetUp.
    auto sameFile = [](PSP_FH, const std::string &path) { EXPECT_EQ("0123456789", filetest::readFile(path)); };
    const FileSlotCase cases[] = {
        {"write", eBADWRITE, [](PSP_FH fh) { return fh->fcns->write(fh->handle, "abc", 3); }, sameFile},
        {"seek_write", eBADWRITE, [](PSP_FH fh) { return fh->fcns->seek_write(fh->handle, 4, "abc", 3); }, sameFile},
        {"read", eBADREAD,
         [](PSP_FH fh) {
             char buf[4];
             // 99 is a marker: a failing slot must leave the output count alone, so callers have
             // to look at the code before using it. The 77 in the seek and length rows does the
             // same.
             size_t n = 99;
             const KIV_RETCODE rc = fh->fcns->read(fh->handle, buf, 4, &n);
             EXPECT_EQ(99u, n);
             return rc;
         },
         // The file offset did not move: the next read starts at 0.
         [](PSP_FH fh, const std::string &) {
             char buf[3] = {};
             EXPECT_EQ(3u, psp_fileRead(fh, buf, 3));
             EXPECT_EQ("012", std::string(buf, 3));
             // The check itself moved the offset to 3. All rows share one handle and the seek row
             // expects offset 0, so it has to be put back.
             EXPECT_EQ(sOKAY, psp_fileSeek(fh, 0, SEEK_SET, nullptr));
         }},
        {"seek_read", eBADREAD,
         [](PSP_FH fh) {
             char buf[4];
             size_t n = 99;
             const KIV_RETCODE rc = fh->fcns->seek_read(fh->handle, 2, buf, 4, &n);
             EXPECT_EQ(99u, n);
             return rc;
         },
         sameFile},
        {"seek", ePSP_FAILURE,
         [](PSP_FH fh) {
             PSP_FILE_OFFSET at = 77;
             const KIV_RETCODE rc = fh->fcns->seek(fh->handle, 5, SEEK_SET, &at);
             EXPECT_EQ(77u, at);
             return rc;
         },
         [](PSP_FH fh, const std::string &) {
             PSP_FILE_OFFSET at = 77;
             // Moving by 0 from the current position only reports it. The failed seek asked for 5,
             // which would show up here.
             ASSERT_EQ(sOKAY, psp_fileSeek(fh, 0, SEEK_CUR, &at));
             EXPECT_EQ(0u, at);
         }},
        {"length", ePSP_FAILURE,
         [](PSP_FH fh) {
             PSP_FILE_OFFSET len = 77;
             const KIV_RETCODE rc = fh->fcns->length(fh->handle, &len);
             EXPECT_EQ(77u, len);
             return rc;
         },
         sameFile},
        {"set_size", ePSP_FAILURE, [](PSP_FH fh) { return fh->fcns->set_size(fh->handle, 2); }, sameFile},
        {"sync", ePSP_FAILURE, [](PSP_FH fh) { return fh->fcns->sync(fh->handle); }, sameFile},
        {"lock", ePSP_FAILURE, [](PSP_FH fh) { return fh->fcns->lock(fh->handle); },
         // Not locked: another handle gets the lock at once.
         [](PSP_FH, const std::string &path) {
             PSP_FH other = psp_fileOpen(path.c_str(), O_RDWR, 0);
             ASSERT_NE(nullptr, other);
             EXPECT_EQ(sOKAY, psp_fileLock(other));
             psp_fileUnlock(other);
             psp_fileClose(other);
         }},
    };
    for (const FileSlotCase &c : cases) {
        SCOPED_TRACE(c.name);
        fault::failFileOpAt(1);
        // Cleared so that the EIO below can only have been set by this call, not left over from an
        // earlier row.
        errno = 0;
        EXPECT_EQ(c.expected, c.call(fh_));
        EXPECT_EQ(EIO, errno);
        EXPECT_TRUE(fault::fileOpFailed());
        // Must come before untouched(), whose own file operations have to run for real.
        fault::reset();
        c.untouched(fh_, path_);
    }
}

TEST_F(FaultFile, HandleLevelCallsSeeTheFailure) {
    fault::failFileOpAt(1);
    // The handle-level calls that return a count or length give 0 on failure, while
    // psp_fileSetSize passes the slot's code on. The 0 from psp_fileLength is therefore no proof
    // of an empty file: this one holds ten bytes.
    EXPECT_EQ(0u, psp_fileWrite(fh_, "abc", 3));
    fault::failFileOpAt(1);
    char buf[4];
    EXPECT_EQ(0u, psp_fileSeekRead(fh_, 0, buf, 4));
    fault::failFileOpAt(1);
    EXPECT_EQ(0u, psp_fileLength(fh_));
    fault::failFileOpAt(1);
    EXPECT_EQ(ePSP_FAILURE, psp_fileSetSize(fh_, 1));
    fault::reset();
    EXPECT_EQ("0123456789", filetest::readFile(path_));
}

TEST_F(FaultFile, FailedOpenCreatesNothing) {
    const std::string fresh = tmp_.file("fresh.bin");
    fault::failFileOpAt(1);
    errno = 0;
    // O_CREAT would create the file if the real open ran, so its absence shows that the failure
    // comes before the system call.
    EXPECT_EQ(nullptr, psp_fileOpen(fresh.c_str(), O_RDWR | O_CREAT, 0));
    EXPECT_EQ(EIO, errno);
    EXPECT_FALSE(filetest::exists(fresh));
}

TEST_F(FaultFile, FailedCloseStillReleasesTheDescriptor) {
    // Kept as a plain number, because it is needed to ask about the descriptor after it has been
    // closed.
    const int fd = static_cast<int>(fh_->handle);
    fault::failFileOpAt(1);
    // Calls the slot directly, so the descriptor is closed but the PSP_FH record stays. Unlike the
    // other slots, a failing close does its work and only reports the error; a caller must not
    // close again, as the number may already belong to another file.
    EXPECT_EQ(ePSP_FAILURE, fh_->fcns->close(fh_->handle));
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
    EXPECT_EQ(EBADF, errno);
    fault::reset();
    // The record still has to go; its descriptor is already closed.
    PSP_FILE_GLOBALS *g = psp_fileGlobals();
    ASSERT_NE(nullptr, g);
    // The name goes first because it is reached through the record. Both were allocated in the
    // file tag and are returned to it.
    psp_freeMem(fh_->name, g->fileTag, __FILE__, __LINE__);
    psp_freeMem(fh_, g->fileTag, __FILE__, __LINE__);
    fh_ = nullptr;
}

TEST_F(FaultFile, CountsTheSlotsThatCanFail) {
    // Armed after SetUp has opened fh_, so that open is not in the count. The expected 4 are open,
    // write, length and close on the second handle.
    fault::failFileOpAt(0);
    PSP_FH fh = psp_fileOpen(path_.c_str(), O_RDWR, 0); // open
    ASSERT_NE(nullptr, fh);
    EXPECT_EQ(3u, psp_fileWrite(fh, "abc", 3));   // write
    EXPECT_EQ(sOKAY, psp_filePageOut(fh, 0, 10)); // never fails: not counted
    void *mapping = nullptr;
    EXPECT_EQ(eNOTIMPLEMENTED, psp_fileMap(fh, 10, &mapping)); // not counted
    EXPECT_EQ(10u, psp_fileLength(fh));                        // length
    psp_fileClose(fh);                                         // close
    EXPECT_EQ(4u, fault::fileOpsSeen());
    EXPECT_FALSE(fault::fileOpFailed());

    // The n-th one fails and later ones run again.
    fault::failFileOpAt(2);
    // All three calls name their offset, so the failed one leaves a gap and does not shift the
    // later write.
    EXPECT_EQ(1u, psp_fileSeekWrite(fh_, 0, "x", 1));
    EXPECT_EQ(0u, psp_fileSeekWrite(fh_, 1, "y", 1));
    EXPECT_EQ(1u, psp_fileSeekWrite(fh_, 2, "z", 1));
    fault::reset();
    // "abc" came from the first handle; the failed write left the 'b'.
    EXPECT_EQ("xbz3456789", filetest::readFile(path_));
}

} // namespace
