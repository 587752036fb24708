// Damage that recovery must find out instead of opening a database that
// lacks items or carries counts that a later commit would take below zero:
// page counts in a commit's metadata that do not match the entries, and a
// database's only pack file whose first mark no longer decodes.
#include <sys/stat.h>

#include "store_fixture.h"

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
        {
            Store s(dir, Options{});
            ASSERT_EQ(sOKAY, s.open(true));
            Txn t;
            for (KIV_SLOT slot = 0; slot < kItems; ++slot) t.insert(2, slot, 1);
            ASSERT_EQ(sOKAY, t.commit(s.pm, KIV_TRANS_DURABLE, nullptr));
            Txn later; // on a page of its own: the damaged commit is not the newest
            later.insert(4, 0, 1);
            ASSERT_EQ(sOKAY, later.commit(s.pm, KIV_TRANS_DURABLE, nullptr));
        }
        const std::string pack = dir + "/" + packtest::packName(0);
        std::string bytes = filetest::readFile(pack);
        const std::string was = countOfPageZero(kItems);
        const std::string now = countOfPageZero(c.count);
        ASSERT_EQ(was.size(), now.size()) << "the file keeps its layout";
        const size_t at = bytes.find(was);
        ASSERT_NE(std::string::npos, at);
        ASSERT_EQ(std::string::npos, bytes.find(was, at + 1)) << "one place only";
        {
            Store r(dir, Options{});
            ASSERT_EQ(sOKAY, r.open(false)) << "undamaged, it opens";
        }
        bytes.replace(at, was.size(), now);
        filetest::writeFile(pack, bytes);
        Store r(dir, Options{});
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

} // namespace recovery_damage_test
} // namespace
