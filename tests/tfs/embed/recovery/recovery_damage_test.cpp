// Damage that recovery must find out instead of opening a database that
// lacks items or carries counts that a later commit would take below zero:
// page counts in a commit's metadata that do not match the entries, a
// database's only pack file whose first mark no longer decodes, ID-index
// files that lost their end, and a commit that a sync covered but that no
// longer decodes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "store_fixture.h"
#include "tfs/embed/tfs_bytes.h"

namespace {
namespace recovery_damage_test {

using rectest::Model;
using rectest::Options;
using rectest::Store;
using rectest::Txn;

class RecoveryDamage : public kivtest::TempDirTest {
  protected:
    std::string makeDir(const char *name) {
        const std::string dir = tmp_.file(name);
        EXPECT_EQ(0, ::mkdir(dir.c_str(), 0700));
        return dir;
    }
};

// The bytes a commit's metadata holds for the count of drawer 2's page 0.
std::string countOfPageZero(uint32_t n) {
    PACK_MARK *pm = nullptr;
    EXPECT_EQ(sOKAY, pack_mark_alloc(&pm));
    B_ENCODER enc = pm->encoderMetaData;
    EXPECT_EQ(sOKAY, b_encoderEncodeUint32(enc, 2));
    EXPECT_EQ(sOKAY, b_encoderEncodeUint64(enc, 1));
    EXPECT_EQ(sOKAY, b_encoderEncodeUint64(enc, 0));
    EXPECT_EQ(sOKAY, b_encoderEncodeUint32(enc, n));
    std::string s(static_cast<const char *>(pm->buffMetaData.data.ptr), pm->buffMetaData.len);
    pack_mark_free(pm);
    return s;
}

// A commit whose metadata counts its page's entries wrong, in a way that
// still decodes, is refused at the open: the count would otherwise stand
// and take a later delete below zero. (The newest commit's counts are not
// checked: it may be torn.)
TEST_F(RecoveryDamage, APageCountInACommitThatDisagreesWithItsEntriesIsRefused) {
    struct Case {
        const char *name;
        uint32_t count; // in place of kItems
    };
    constexpr uint32_t kItems = 200;
    const Case cases[] = {{"OneTooFew", kItems - 1}, {"OneTooMany", kItems + 1}, {"MoreThanAPageHolds", 9000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = makeDir(c.name);
        // Small pack files: the later commit starts pack file 2, so the
        // damaged one lies in an older file, synced before the newest began
        // (damage there is never taken for a torn tail).
        Options o;
        o.packBlocks = PACK_RESERVE_BLOCKS + 300;
        {
            Store s(dir, o);
            ASSERT_EQ(sOKAY, s.open(true));
            Txn t;
            for (KIV_SLOT slot = 0; slot < kItems; ++slot) t.insert(2, slot, 1);
            ASSERT_EQ(sOKAY, t.commit(s.pm, KIV_TRANS_DURABLE, nullptr));
            Txn later; // on a page of its own: the damaged commit is not the newest
            later.insert(4, 0, 200);
            ASSERT_EQ(sOKAY, later.commit(s.pm, KIV_TRANS_DURABLE, nullptr));
        }
        ASSERT_TRUE(filetest::exists(dir + "/" + packtest::packName(2)));
        const std::string pack = dir + "/" + packtest::packName(1); // pack 0 holds the creation
        std::string bytes = filetest::readFile(pack);
        const std::string was = countOfPageZero(kItems);
        const std::string now = countOfPageZero(c.count);
        ASSERT_EQ(was.size(), now.size()) << "the file keeps its layout";
        const size_t at = bytes.find(was);
        ASSERT_NE(std::string::npos, at);
        ASSERT_EQ(std::string::npos, bytes.find(was, at + 1)) << "one place only";
        {
            Store r(dir, o);
            ASSERT_EQ(sOKAY, r.open(false)) << "undamaged, it opens";
        }
        bytes.replace(at, was.size(), now);
        filetest::writeFile(pack, bytes);
        Store r(dir, o);
        EXPECT_EQ(eDBCORRUPTED, r.open(false));
    }
}

// The database's only pack file whose first mark no longer decodes: when it
// held commits the open reports the damage and leaves the file where it is,
// instead of setting it aside and reporting a database that never was (which
// a create would then make anew, empty). A pack 0 that a power loss cut
// during the creation, before anything else was written, still reads as no
// database.
TEST_F(RecoveryDamage, AnOnlyPackFileThatHeldCommitsIsNotSetAside) {
    struct Case {
        const char *name;
        bool commits;
        KIV_RETCODE want;
    };
    const Case cases[] = {{"HeldCommits", true, eDBCORRUPTED}, {"OnlyItsCreation", false, sDBNOTFOUND}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = makeDir(c.name);
        {
            Store s(dir, Options{});
            ASSERT_EQ(sOKAY, s.open(true));
            if (c.commits) {
                Txn t;
                for (KIV_SLOT slot = 0; slot < 4; ++slot) t.insert(2, slot, 3);
                ASSERT_EQ(sOKAY, t.commit(s.pm, KIV_TRANS_DURABLE, nullptr));
            }
        }
        const std::string pack = dir + "/" + packtest::packName(0);
        std::string bytes = filetest::readFile(pack);
        ASSERT_GE(bytes.size(), 2u * PACK_BLOCK_SIZE);
        for (size_t i = PACK_BLOCK_SIZE; i < 2 * PACK_BLOCK_SIZE; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
        filetest::writeFile(pack, bytes);
        Store r(dir, Options{});
        EXPECT_EQ(c.want, r.open(false));
        if (c.want == eDBCORRUPTED) {
            EXPECT_EQ(bytes, filetest::readFile(pack)) << "the file stays, unchanged";
            EXPECT_FALSE(filetest::exists(pack + PACK_SET_ASIDE_SUFFIX));
        }
    }
}

// ID-index files that lost their end since the last flush: the last file
// cut inside its last page, or the last of several files (over 2 GiB of
// index) gone. What is left must not pass for the whole index: the open
// derives it from the pack files again, and every item is there.
TEST_F(RecoveryDamage, AnIndexThatLostItsEndIsRebuilt) {
    enum class Loss { CutInsideTheLastPage, LastOfSeveralFilesGone };
    struct Case {
        const char *name;
        Loss loss;
    };
    const Case cases[] = {{"CutInsideTheLastPage", Loss::CutInsideTheLastPage},
                          {"LastOfSeveralFilesGone", Loss::LastOfSeveralFilesGone}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = makeDir(c.name);
        const std::string index0 = dir + "/" + idxtest::fileName(0);
        Model model;
        std::set<rectest::Key> keys;
        auto commit = [&](Store &s, std::vector<rectest::Key> slots) {
            Txn t;
            for (const auto &k : slots) {
                t.insert(k.first, k.second, 2);
                keys.insert(k);
            }
            ASSERT_EQ(sOKAY, t.commit(s.pm, KIV_TRANS_DURABLE, &model));
            ASSERT_EQ(sOKAY, pack_mark_idindex_flush(s.pm, KIV_TRANS_DURABLE));
        };
        {
            Store s(dir, Options{});
            ASSERT_EQ(sOKAY, s.open(true));
            commit(s, {{2, 0}, {2, 1}, {2, IDINDEX_PAGE_ENTRIES}, {3, 7}});
        }
        if (c.loss == Loss::CutInsideTheLastPage) {
            const std::string bytes = filetest::readFile(index0);
            ASSERT_EQ(0u, bytes.size() % IDINDEX_PAGE_SIZE);
            filetest::writeFile(index0, bytes.substr(0, bytes.size() - IDINDEX_PAGE_SIZE / 2));
        } else {
            // File 0 made full: every page of it past those in use is given
            // to a drawer of empty pages, so that the next page made goes
            // into file 1.
            const uint64_t used = filetest::readFile(index0).size() / IDINDEX_PAGE_SIZE;
            ASSERT_EQ(0, ::truncate(index0.c_str(), off_t{IDINDEX_PAGES_PER_FILE} * IDINDEX_PAGE_SIZE));
            const int fd = ::open(index0.c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            uint64_t seq = 0;
            for (uint64_t dirPage = 0; dirPage < IDINDEX_PAGES_PER_FILE; dirPage += IDINDEX_GROUP_PAGES) {
                std::string page(IDINDEX_PAGE_SIZE, '\0');
                const off_t at = static_cast<off_t>(dirPage * IDINDEX_PAGE_SIZE);
                ASSERT_EQ(ssize_t{IDINDEX_PAGE_SIZE}, ::pread(fd, page.data(), page.size(), at));
                auto *p = reinterpret_cast<uint8_t *>(page.data());
                kiv::tfs::putBE32(p + IDINDEX_DIR_VERSION_OFFSET, IDINDEX_DIR_VERSION);
                for (uint64_t id = std::max(dirPage + 1, used); id < dirPage + IDINDEX_GROUP_PAGES; ++id) {
                    uint8_t *e = p + IDINDEX_DIR_ENTRIES_OFFSET + (id - dirPage - 1) * IDINDEX_DIR_ENTRY_SIZE;
                    kiv::tfs::putBE32(e, 9);
                    kiv::tfs::putBE64(e + 8, seq++);
                }
                kiv::tfs::putBE32(p + IDINDEX_DIR_NUM_USED_OFFSET, IDINDEX_DIR_ENTRIES);
                ASSERT_EQ(ssize_t{IDINDEX_PAGE_SIZE}, ::pwrite(fd, page.data(), page.size(), at));
            }
            ::close(fd);
            {
                Store s(dir, Options{});
                ASSERT_EQ(sOKAY, s.open(false));
                commit(s, {{2, 5 * IDINDEX_PAGE_ENTRIES}, {4, 3}});
                ASSERT_EQ(2u, s.ix->data.d.num_files);
            }
            const std::string index1 = dir + "/" + idxtest::fileName(1);
            ASSERT_TRUE(filetest::exists(index1));
            ASSERT_EQ(0, ::unlink(index1.c_str()));
        }
        Store r(dir, Options{});
        ASSERT_EQ(sOKAY, r.open(false));
        rectest::expectIndexEquals(r.ix, model, keys, 0);
        if (HasFatalFailure()) return;
    }
}

// A commit in the newest file that no longer decodes, although an ID-index
// flush after it was synced (marks written after the flush are there, named
// by a later page's header): damage, reported, and nothing is cut. Without
// such a flush after it, it may be a torn write, cut with what follows.
TEST_F(RecoveryDamage, AnUndecodableCommitBeforeASyncedFlushIsDamage) {
    struct Case {
        const char *name;
        bool flush;
        KIV_RETCODE want;
    };
    const Case cases[] = {{"SyncedFlushAfterIt", true, eDBCORRUPTED}, {"NoFlushAfterIt", false, sOKAY}};
    Options o;
    o.durability = KIV_TRANS_DURABLE;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = makeDir(c.name);
        uint64_t damaged = 0;
        {
            Store s(dir, o);
            ASSERT_EQ(sOKAY, s.open(true));
            for (KIV_SLOT slot = 0; slot < 2; ++slot) {
                Txn t;
                t.insert(2, slot, 1);
                ASSERT_EQ(sOKAY, t.commit(s.pm, o.durability, nullptr));
            }
            damaged = s.pack->current_pack_file->mark_detail.prev_commit;
            if (c.flush) {
                ASSERT_EQ(sOKAY, pack_mark_idindex_flush(s.pm, o.durability));
            }
            for (KIV_SLOT slot = 2; slot < 6; ++slot) { // past the file's first page
                Txn t;
                t.insert(2, slot, 2000);
                ASSERT_EQ(sOKAY, t.commit(s.pm, o.durability, nullptr));
            }
            ASSERT_GT(kiv::tfs::relativeBlock(s.end()), uint64_t{PACK_DATA_BLOCKS_PER_PAGE});
        }
        const std::string pack = dir + "/" + packtest::packName(0);
        std::string bytes = filetest::readFile(pack);
        const size_t at = kiv::tfs::physicalBlock(kiv::tfs::relativeBlock(damaged)) * PACK_BLOCK_SIZE;
        bytes.replace(at, PACK_BLOCK_SIZE, std::string(PACK_BLOCK_SIZE, '\0'));
        filetest::writeFile(pack, bytes);
        Store r(dir, o);
        EXPECT_EQ(c.want, r.open(false));
        if (c.want == eDBCORRUPTED) {
            EXPECT_EQ(bytes.size(), filetest::readFile(pack).size()) << "nothing cut";
        }
    }
}

} // namespace recovery_damage_test
} // namespace
