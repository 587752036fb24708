// Paths: the current directory, absolute and canonical paths, splitting at
// the last '/', and the directory test on a trailing '/'.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "file_test_util.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {

std::string cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Takes a string out of the thread tag.
std::string take(char *s) {
    if (s == nullptr) return "(null)";
    std::string out(s);
    psp_freeMem(s, PSP_TAG_THREAD, __FILE__, __LINE__);
    return out;
}

class PspPath : public kivtest::TempDirTest {};

TEST_F(PspPath, CurrentDirectory) {
    EXPECT_EQ(cwd(), take(psp_currdirEx(PSP_TAG_THREAD)));
    // A long current directory outgrows the first guesses of the buffer.
    std::string deep = tmp_.path();
    for (int i = 0; i < 8; ++i) {
        deep += "/" + std::string(60, static_cast<char>('a' + i));
        ASSERT_EQ(sOKAY, psp_dirCreate(deep.c_str()));
    }
    KIV_EXPECT_CHILD_OK([&] {
        ASSERT_EQ(0, chdir(deep.c_str()));
        EXPECT_EQ(cwd(), take(psp_currdirEx(PSP_TAG_THREAD)));
    });
}

TEST_F(PspPath, FullPath) {
    const std::string here = cwd();
    struct Case {
        const char *path;
        std::string full;
    };
    const Case cases[] = {
        {nullptr, here},
        {"", here},
        {".", here},
        {"./", here},
        {"rel", here + "/rel"},
        {"rel/sub/", here + "/rel/sub"},
        {"/abs/x", "/abs/x"},
        {"/abs/x/", "/abs/x"},
        {"/", "/"},
        {"../up", here + "/../up"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.full, take(psp_fullpathEx(c.path, PSP_TAG_THREAD))) << (c.path ? c.path : "NULL");

    // From the root the join still gives a single '/'.
    KIV_EXPECT_CHILD_OK([] {
        ASSERT_EQ(0, chdir("/"));
        EXPECT_EQ("/x", take(psp_fullpathEx("x", PSP_TAG_THREAD)));
        EXPECT_EQ("/", take(psp_fullpathEx("./", PSP_TAG_THREAD)));
    });
    // Diskless mode: the current directory is "/".
    KIV_EXPECT_CHILD_OK([] {
        psp_nodisk();
        EXPECT_EQ("/", take(psp_currdirEx(PSP_TAG_THREAD)));
        EXPECT_EQ("/db", take(psp_fullpathEx("db", PSP_TAG_THREAD)));
    });
}

// Every spelling of one directory resolves to one text; what does not exist
// resolves to nothing.
TEST_F(PspPath, CanonicalPath) {
    const std::string root = take(psp_realpathEx(tmp_.path().c_str(), PSP_TAG_THREAD));
    ASSERT_EQ('/', root[0]);
    ASSERT_EQ(sOKAY, psp_dirCreate((root + "/dir").c_str()));
    ASSERT_EQ(0, symlink((root + "/dir").c_str(), (root + "/link").c_str()));
    const std::string dir = root + "/dir";
    for (const std::string &spelling :
         {dir, dir + "/", root + "/./dir", root + "//dir//", root + "/dir/../dir", root + "/link", root + "/link/"})
        EXPECT_EQ(dir, take(psp_realpathEx(spelling.c_str(), PSP_TAG_THREAD))) << spelling;

    errno = 0;
    EXPECT_EQ("(null)", take(psp_realpathEx((root + "/missing").c_str(), PSP_TAG_THREAD)));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ("(null)", take(psp_realpathEx("", PSP_TAG_THREAD)));
    EXPECT_EQ("(null)", take(psp_realpathEx(nullptr, PSP_TAG_THREAD)));
}

// Relative names (from another current directory) and diskless mode, in
// forked children so that this process keeps its directory and mode.
TEST_F(PspPath, MultiprocessCanonicalPathInChildren) {
    const std::string root = take(psp_realpathEx(tmp_.path().c_str(), PSP_TAG_THREAD));
    const std::string dir = root + "/dir";
    ASSERT_EQ(sOKAY, psp_dirCreate(dir.c_str()));
    ASSERT_EQ(0, symlink(dir.c_str(), (root + "/link").c_str()));
    KIV_EXPECT_CHILD_OK([&] {
        ASSERT_EQ(0, chdir(root.c_str()));
        EXPECT_EQ(dir, take(psp_realpathEx("dir", PSP_TAG_THREAD)));
        EXPECT_EQ(dir, take(psp_realpathEx("./link/.", PSP_TAG_THREAD)));
    });
    KIV_EXPECT_CHILD_OK([&] {
        psp_nodisk();
        EXPECT_EQ("(null)", take(psp_realpathEx(dir.c_str(), PSP_TAG_THREAD)));
    });
}

TEST(PspPathSplit, SplitsAtTheLastSlash) {
    struct Case {
        const char *path;
        const char *dir;
        const char *file;
    };
    const Case cases[] = {
        {"dir/sub/", "dir/sub/", nullptr},
        {"name", nullptr, "name"},
        {"/a/b.txt", "/a/", "b.txt"},
        {"/", "/", nullptr},
        {"a//b", "a//", "b"},
        {"", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        char *dir = reinterpret_cast<char *>(1);
        char *file = reinterpret_cast<char *>(1);
        ASSERT_EQ(sOKAY, psp_pathSplitEx(c.path, &dir, &file, PSP_TAG_THREAD)) << c.path;
        EXPECT_EQ(c.dir ? c.dir : "(null)", take(dir)) << c.path;
        EXPECT_EQ(c.file ? c.file : "(null)", take(file)) << c.path;
    }
    // Either part may be left out.
    char *file = nullptr;
    ASSERT_EQ(sOKAY, psp_pathSplitEx("x/y", nullptr, &file, PSP_TAG_THREAD));
    EXPECT_EQ("y", take(file));
    char *dir = nullptr;
    ASSERT_EQ(sOKAY, psp_pathSplitEx("x/y", &dir, nullptr, PSP_TAG_THREAD));
    EXPECT_EQ("x/", take(dir));
}

TEST(PspPathIsDir, TrailingSlash) {
    EXPECT_EQ(sOKAY, psp_pathIsDir("a/b/"));
    EXPECT_EQ(sOKAY, psp_pathIsDir("/"));
    EXPECT_EQ(sNOTFOUND, psp_pathIsDir("a/b"));
    EXPECT_EQ(eINVNULLARG, psp_pathIsDir(""));
    EXPECT_EQ(eINVNULLARG, psp_pathIsDir(nullptr));
    const char *p = "c/d";
    EXPECT_EQ(p, psp_pathStripDrive(p));
}

} // namespace
