// Directories: creation with missing parents, removal, sync, the writability
// probe, listings filtered by name patterns, and the pattern matcher.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>

#include "psp/files/file_internal.h"
#include "file_test_util.h"
#include "kivtest.h"

namespace {

using filetest::exists;
using filetest::isDir;

void touch(const std::string &path, const std::string &bytes = "") { filetest::writeFile(path, bytes); }

// Every name a listing hands out, with its directory flag.
using Names = std::set<std::pair<std::string, bool>>;

// Drains a whole listing into a set, so the order in which entries come out does not matter to the
// caller. A failed open is recorded as a test failure before the empty set is returned; otherwise
// a caller expecting no names would pass on a directory that never opened.
Names list(const std::string &dir, const char *pattern) {
    Names names;
    PSP_DIR d = psp_pathOpen(dir.c_str(), pattern);
    EXPECT_NE(nullptr, d);
    if (d == nullptr) return names;
    KIV_BOOL_T isdir = 7;
    while (const char *name = psp_pathNext(d, &isdir)) names.emplace(name, isdir == KIV_TRUE);
    EXPECT_EQ(nullptr, psp_pathNext(d, &isdir)) << "the end stays the end";
    psp_pathClose(d);
    return names;
}

class PspDir : public kivtest::TempDirTest {};

TEST_F(PspDir, CreateAndRemove) {
    const std::string d = tmp_.file("d");
    EXPECT_EQ(sOKAY, psp_dirCreate(d.c_str()));
    EXPECT_TRUE(isDir(d));
    // An existing directory gives sDUPLICATE rather than ePSP_FAILURE, so a caller can tell
    // "already there" from "cannot be made".
    EXPECT_EQ(sDUPLICATE, psp_dirCreate(d.c_str()));
    EXPECT_EQ(ePSP_FAILURE, psp_dirCreate(tmp_.file("no/parent").c_str()));

    // A file of that name is not the directory the caller asked for.
    const std::string f = tmp_.file("plainfile");
    touch(f);
    EXPECT_EQ(ePSP_FAILURE, psp_dirCreate(f.c_str()));

    touch(d + "/inside");
    EXPECT_EQ(ePSP_FAILURE, psp_dirRemove(d.c_str())) << "a directory with entries stays";
    EXPECT_TRUE(isDir(d));
    ASSERT_EQ(0, unlink((d + "/inside").c_str()));
    EXPECT_EQ(sOKAY, psp_dirRemove(d.c_str()));
    EXPECT_FALSE(exists(d));
    EXPECT_EQ(sOKAY, psp_dirRemove(d.c_str())) << "a missing directory is not an error";

    EXPECT_EQ(sOKAY, psp_dirSync(tmp_.path().c_str()));
    // The directory d was removed above, so this is a sync of a missing path.
    EXPECT_EQ(ePSP_FAILURE, psp_dirSync(d.c_str()));
}

TEST_F(PspDir, CreateAllMakesMissingParents) {
    // Making "a" first lets the next call start from a parent that exists: it has to step over
    // "a", make "b" and "c", and still answer sOKAY. Only an existing last part gives sDUPLICATE.
    ASSERT_EQ(sOKAY, psp_dirCreate(tmp_.file("a").c_str()));
    EXPECT_EQ(sOKAY, psp_dirCreateAll(tmp_.file("a/b/c").c_str()));
    EXPECT_TRUE(isDir(tmp_.file("a/b")));
    EXPECT_TRUE(isDir(tmp_.file("a/b/c")));
    EXPECT_EQ(sDUPLICATE, psp_dirCreateAll(tmp_.file("a/b/c").c_str()));

    // A relative path, from the current directory.
    KIV_EXPECT_CHILD_OK([&] {
        // The working directory belongs to the whole process, so the change is made in a child and
        // the other tests keep theirs.
        ASSERT_EQ(0, chdir(tmp_.path().c_str()));
        EXPECT_EQ(sOKAY, psp_dirCreateAll("r/s/t"));
        EXPECT_TRUE(isDir("r/s/t"));
    });

    // A file in the way stops the walk.
    touch(tmp_.file("blocker"));
    EXPECT_EQ(ePSP_FAILURE, psp_dirCreateAll(tmp_.file("blocker/x/y").c_str()));
    EXPECT_FALSE(exists(tmp_.file("blocker/x")));
}

TEST_F(PspDir, WritableProbeLeavesNothingBehind) {
    EXPECT_EQ(KIV_TRUE, psp_dirWritable(tmp_.path().c_str()));
    EXPECT_EQ(Names{}, list(tmp_.path(), "kiv*"));
    EXPECT_EQ(KIV_FALSE, psp_dirWritable(tmp_.file("missing").c_str()));
    KIV_EXPECT_CHILD_OK([&] {
        // Read-only mode is entered in the child only. The same directory was writable a few lines
        // up, so the mode alone explains the refusal.
        psp_rdonly();
        EXPECT_EQ(KIV_FALSE, psp_dirWritable(tmp_.path().c_str()));
    });
}

TEST_F(PspDir, WritableProbeNeverUsesACutOffName) {
    // Build a directory name so long that the probe's name would be cut off
    // inside an existing directory, and put a file there under the cut-off
    // name: the probe must neither report success nor remove that file.
    std::string base = tmp_.path() + "/" + std::string(200, 'a');
    ASSERT_EQ(0, mkdir(base.c_str(), 0777));
    base += "/" + std::string(200, 'b');
    ASSERT_EQ(0, mkdir(base.c_str(), 0777));
    // With a temporary path of 20 characters, base is 20 + 201 + 201 = 422 long and keep is 511 -
    // 422 - 1 = 88. The victim's path is then 422 + 1 + 88 = 511 characters, exactly what a cut at
    // 511 leaves of the longer name.
    const size_t keep = 511 - base.size() - 1; // characters of the last part that survive the cut
    ASSERT_GT(keep, 0u);
    // Also catches a base too long for the subtraction, which is unsigned and would wrap to a huge
    // number. Below 256 the victim's name fits the usual 255-byte limit for one path component.
    ASSERT_LT(keep, 256u);
    const std::string victim = base + "/" + std::string(keep, 'c');
    touch(victim, "precious");
    // Never created, so the only right answer for it is KIV_FALSE. Its first 511 characters spell
    // the victim's path.
    const std::string longDir = base + "/" + std::string(keep + 50, 'c');

    EXPECT_EQ(KIV_FALSE, psp_dirWritable(longDir.c_str()));
    EXPECT_TRUE(exists(victim));
}

TEST_F(PspDir, ListingsFilterByPatternAndReportDirectories) {
    for (const char *name :
         {"p00000001.pack", "P0000000A.PACK", "p0000000a.pack", "p0000001.pack", "notes.txt", "i00000001.idindex"})
        touch(tmp_.file(name));
    // A directory whose name fits the pattern shows that listings include directories and flag
    // them.
    ASSERT_EQ(0, mkdir(tmp_.file("p00000002.pack").c_str(), 0777));

    // Each '#' takes one digit or upper-case hex letter: "p0000000a.pack" drops out for its small
    // "a" and "p0000001.pack" for having seven digits. The letters outside '#' ignore case, so
    // "P0000000A.PACK" stays.
    EXPECT_EQ((Names{{"p00000001.pack", false}, {"P0000000A.PACK", false}, {"p00000002.pack", true}}),
              list(tmp_.path(), "p########.pack"));
    EXPECT_EQ((Names{{"notes.txt", false}}), list(tmp_.path(), "*.TXT"));
    EXPECT_EQ(Names{}, list(tmp_.path(), "*.kiv"));

    EXPECT_EQ(nullptr, psp_pathOpen(tmp_.file("missing").c_str(), "*"));
    EXPECT_EQ(nullptr, psp_pathOpenEx(tmp_.file("notes.txt").c_str(), 0, "*"));
    psp_pathClose(nullptr);
}

TEST_F(PspDir, ListingClosedHalfwayReleasesEverything) {
    for (int i = 0; i < 5; ++i) touch(tmp_.file("f" + std::to_string(i)));
    PSP_DIR d = psp_pathOpen(tmp_.path().c_str(), "f*");
    ASSERT_NE(nullptr, d);
    // Starts as the opposite of the expected flag, so the check below fails if psp_pathNext does
    // not write it.
    KIV_BOOL_T isdir = KIV_TRUE;
    const char *first = psp_pathNext(d, &isdir);
    ASSERT_NE(nullptr, first);
    // Directory order is unspecified, so only the common first letter can be checked.
    EXPECT_EQ('f', first[0]);
    EXPECT_EQ(KIV_FALSE, isdir);
    psp_pathClose(d); // sanitizers report anything left behind
}

TEST_F(PspDir, DisklessModeHasNoDirectories) {
    const std::string d = tmp_.file("d");
    ASSERT_EQ(0, mkdir(d.c_str(), 0777));
    KIV_EXPECT_CHILD_OK([&] {
        psp_nodisk();
        EXPECT_EQ(ePSP_FAILURE, psp_dirCreate(tmp_.file("new").c_str()));
        EXPECT_EQ(ePSP_FAILURE, psp_dirCreateAll(tmp_.file("new/deeper").c_str()));
        // The directory exists and is empty, so outside this mode the removal would succeed.
        EXPECT_EQ(ePSP_FAILURE, psp_dirRemove(d.c_str()));
        EXPECT_EQ(ePSP_FAILURE, psp_dirSync(d.c_str()));
        EXPECT_EQ(KIV_FALSE, psp_dirWritable(d.c_str()));
        EXPECT_EQ(nullptr, psp_pathOpen(d.c_str(), "*"));
    });
    EXPECT_TRUE(isDir(d));
    EXPECT_FALSE(exists(tmp_.file("new")));
}

TEST(PspMatch, Patterns) {
    struct Case {
        const char *name;
        const char *pattern;
        KIV_BOOL_T match;
    };
    // Each row is name, pattern, expected answer. In "mississippi" against "m*iss*ppi" the first
    // star takes nothing and the second "issi". "abcabd" against "*abd" needs a retry: "ab" fits
    // at the start, "c" does not, and the star grows to "abc". The long row of a's has no "c" to
    // end on, so a matcher that tried every split between its stars would take very long to say
    // no.
    const Case cases[] = {
        // case is ignored, except by '#'
        {"P00000001.PACK", "*.pack", KIV_TRUE},
        {"p00A0F00B", "p########", KIV_TRUE},
        {"p00a0f00b", "p########", KIV_FALSE},
        {"P00A0F00B", "p########", KIV_TRUE},
        {"p0000000G", "p########", KIV_FALSE},
        {"p0000001", "p########", KIV_FALSE},
        {"db.KIV", "*.kiv", KIV_TRUE},
        {"abc", "ABC", KIV_TRUE},
        // empty names and patterns
        {"", "*", KIV_TRUE},
        {"", "", KIV_TRUE},
        {"a", "", KIV_FALSE},
        {"", "?", KIV_FALSE},
        {"", "#", KIV_FALSE},
        // '?' is exactly one character
        {"abc", "a?c", KIV_TRUE},
        {"ac", "a?c", KIV_FALSE},
        {"abbc", "a?c", KIV_FALSE},
        // '*' runs, including empty ones and back-tracking
        {"abc", "a*", KIV_TRUE},
        {"abc", "*c", KIV_TRUE},
        {"abc", "*b", KIV_FALSE},
        {"abc", "a*b*c", KIV_TRUE},
        {"ac", "a*c", KIV_TRUE},
        {"abcabd", "*abd", KIV_TRUE},
        {"mississippi", "m*iss*ppi", KIV_TRUE},
        {"mississippi", "m*iss*ppx", KIV_FALSE},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", KIV_FALSE},
        {"abc", "a**c", KIV_TRUE},
        // wildcards right after '*' keep their meaning
        {"ab", "*?", KIV_TRUE},
        {"a", "*?", KIV_TRUE},
        {"", "*?", KIV_FALSE},
        {"x1", "*#", KIV_TRUE},
        {"x1y", "*#", KIV_FALSE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.match, psp_match(c.name, c.pattern)) << '"' << c.name << "\" against \"" << c.pattern << '"';
}

} // namespace
