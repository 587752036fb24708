// The table of files a database keeps open: full names, one record per name
// whatever its case, open failures, and unlinking.
#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tfs/embed/db_rec.h"
#include "file_test_util.h"
#include "kivtest.h"

namespace {

TEST(FileNames, FullFilenames) {
    // The separator is added only when the path lacks one at its end, so "/" gives "/f.idx"; an
    // empty or null path gives the bare name.
    struct Case {
        const char *path;
        const char *want;
    } cases[] = {{"/db/x.kiv", "/db/x.kiv/f.idx"},
                 {"/db/x.kiv/", "/db/x.kiv/f.idx"},
                 {"", "f.idx"},
                 {nullptr, "f.idx"},
                 {"/", "/f.idx"}};
    // One string serves all the cases: each later call receives the previous result, and a single
    // destroy follows the loop.
    B_STR s = nullptr;
    for (const Case &c : cases) {
        ASSERT_EQ(sOKAY, makeFullFilename("f.idx", c.path, &s));
        EXPECT_STREQ(c.want, b_strString(s)) << (c.path ? c.path : "(null)");
    }
    b_strDestroy(s);
}

class FileTable : public kivtest::TempDirTest {
  protected:
    FileTable() {
        b_optionInitializeDbTFS(&db_.config);
        // The record borrows path_'s buffer, so path_ must not be changed or reallocated while db_
        // is in use.
        db_.path = path_.data();
    }
    // The loop ends only because freeFileRec moves db_.files on when it unlinks the head.
    ~FileTable() override {
        while (db_.files != nullptr) freeFileRec(db_.files);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (FILE_REC *f = db_.files; f != nullptr; f = f->next) {
            out.emplace_back(f->name);
            // Each forward link is checked against the prev link coming back, so every call also
            // tests the list's structure.
            if (f->next != nullptr) {
                EXPECT_EQ(f, f->next->prev);
            }
        }
        return out;
    }

    std::string path_ = tmp_.path();
    DB_REC db_{};
};

TEST_F(FileTable, OneRecordPerNameNewestFirst) {
    FILE_REC *a = nullptr, *b = nullptr, *c = nullptr, *again = nullptr;
    ASSERT_EQ(sOKAY, getFileRec("a.dat", O_RDWR | O_CREAT, &db_, &a));
    EXPECT_TRUE(filetest::exists(tmp_.file("a.dat")));
    EXPECT_EQ(FILE_REC_MAGIC, a->magic);
    EXPECT_EQ(0u, a->count);
    EXPECT_EQ(&db_, a->db);
    ASSERT_EQ(sOKAY, getFileRec("b.dat", O_RDWR | O_CREAT, &db_, &b));
    ASSERT_EQ(sOKAY, getFileRec("c.dat", O_RDWR | O_CREAT, &db_, &c));
    // Asked for read-only, yet the existing record comes back, and the write below shows its
    // descriptor is still writable.
    ASSERT_EQ(sOKAY, getFileRec("B.DAT", O_RDONLY, &db_, &again));
    EXPECT_EQ(b, again);
    EXPECT_EQ((std::vector<std::string>{"c.dat", "b.dat", "a.dat"}), names());
    EXPECT_EQ(4u, psp_fileSeekWrite(b->desc, 0, "data", 4));
    EXPECT_EQ("data", filetest::readFile(tmp_.file("b.dat")));

    // The middle record goes first, then the head, covering both ways of unlinking.
    freeFileRec(b);
    EXPECT_EQ((std::vector<std::string>{"c.dat", "a.dat"}), names());
    freeFileRec(c);
    EXPECT_EQ(std::vector<std::string>{"a.dat"}, names());
    EXPECT_EQ(nullptr, a->prev);
}

TEST_F(FileTable, AMissingFileIsAnOpenFailureWithItsReason) {
    // A non-null start value proves that the failing call itself clears the result.
    FILE_REC *f = reinterpret_cast<FILE_REC *>(1);
    EXPECT_EQ(eFILEOPEN, getFileRec("missing.dat", O_RDWR, &db_, &f));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(nullptr, f);
    EXPECT_EQ(nullptr, db_.files);
}

} // namespace
