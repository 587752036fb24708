// retcode_api_test.cpp - result codes by name and back, the version text
// with each directive and in buffers too small for it, and the conversions
// of numbers and option words that the engine's libraries share.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "core/api/version_text.h"
#include "core/db/db_access.h"
#include "kiverrors.h"
#include "kivretcode.h"
#include "psp/psp.h"

namespace kivtest {
namespace {

// Lookup by name ignores case but needs the whole name: "enomemory" and "ENOMEMORY" both give
// eNOMEMORY, while "eNOMEMORYX" and a null name give eSYS_BADERRCODE. The first letter still
// counts, since sSCHEMACHANGE and eSCHEMACHANGE differ only there.
TEST(RetcodeApi, CodesByNameAndNamesByCode) {
    const struct {
        const char *name;
        KIV_RETCODE code;
    } byName[] = {
        {"enomemory", eNOMEMORY},         {"eNOMEMORY", eNOMEMORY}, {"ENOMEMORY", eNOMEMORY},
        {"SschemaChange", sSCHEMACHANGE}, {"sOKAY", sOKAY},         {"eSCHEMACHANGE", eSCHEMACHANGE},
        {"eNOMEMORYX", eSYS_BADERRCODE},  {"", eSYS_BADERRCODE},    {"no such code", eSYS_BADERRCODE},
        {nullptr, eSYS_BADERRCODE},
    };
    for (const auto &c : byName) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        EXPECT_EQ(c.code, kiv_retcodeGetCode(c.name));
    }
    // Pins two numeric values at compile time, so renumbering either one stops the build.
    static_assert(eNOMEMORY == -10000 && eINVTRANSID == -12004);
    EXPECT_STREQ("eNOMEMORY", kiv_retcodeGetName(eNOMEMORY));
    EXPECT_STREQ("eINVTRANSID", kiv_retcodeGetName(eINVTRANSID));
    // A code outside the table, negative or positive, gives a null pointer and no placeholder
    // text, so callers must check before printing.
    for (KIV_RETCODE unknown :
         {static_cast<KIV_RETCODE>(-19999), static_cast<KIV_RETCODE>(1), static_cast<KIV_RETCODE>(10999)}) {
        EXPECT_EQ(nullptr, kiv_retcodeGetName(unknown)) << unknown;
        EXPECT_EQ(nullptr, kiv_retcodeGetDescription(unknown)) << unknown;
    }
    // Every code of the table both ways, with its description.
    for (const KIV_ERRDEFN &row : kiv_errors) {
        // Walking the table itself covers a new row without an edit here. It also requires names
        // to be unique regardless of case and codes to be unique: of two rows sharing one, at
        // least one would get the other's answer.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.code, kiv_retcodeGetCode(row.name));
        EXPECT_STREQ(row.name, kiv_retcodeGetName(row.code));
        EXPECT_STREQ(row.descr, kiv_retcodeGetDescription(row.code));
    }
}

// Formats into the first size bytes of a buffer filled with 'x'; the 8 bytes behind them are a
// guard that must come back unchanged. The result is read up to the terminator, so size must be at
// least 1.
std::string version(const char *format, size_t size = 256) {
    std::string buf(size + 8, 'x');
    EXPECT_EQ(sOKAY, kiv_kivGetVersion(format, buf.data(), size));
    EXPECT_EQ(std::string(8, 'x'), buf.substr(size)) << "nothing written past the buffer";
    return buf.substr(0, std::strlen(buf.c_str()));
}

TEST(RetcodeApi, VersionTextOfEachDirective) {
    // The expected numbers come from psp_version, so a new version or build number needs no change
    // to the cases.
    uint16_t major = 0, minor = 0, build = 0;
    psp_version(&major, &minor, &build);
    const std::string v = std::to_string(major) + "." + std::to_string(minor);
    const std::string b = std::to_string(build);
    // The year varies with the build, so the notice is checked by pattern and then reused as the
    // start of the text expected from "%C".
    const std::string notice = version("%c");
    EXPECT_TRUE(std::regex_match(notice, std::regex("Copyright \\(c\\) [0-9]{4}"))) << notice;
    const struct {
        const char *format;
        std::string expected;
    } cases[] = {
        {"%v", v},
        {"v%v", "v" + v},
        {"%b", b},
        {"%n", "kiv"},
        {"%w", "The kiv developers"},
        {"%r", "All rights reserved."},
        {"%C", notice + " The kiv developers. All rights reserved."},
        {"%%", "%"},
        {"100%%!", "100%!"},
        {"%q%", "q"}, // any other character stands for itself; a last % ends
        {"a%", "a"},
        {"", ""},
        {"%n %v Build %b", "kiv " + v + " Build " + b},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(c.expected, version(c.format));
    }
    // The banner: name, version, build and the build date in brackets; a
    // NULL format is the banner.
    const std::string banner = version("%V");
    // The dot of the version is escaped to match only a dot. The day may start with a space,
    // because __DATE__ pads one-digit days that way.
    EXPECT_TRUE(std::regex_match(banner, std::regex("kiv " + std::regex_replace(v, std::regex("\\."), "\\.") +
                                                    " Build " + b + " \\[[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\\]")))
        << banner;
    EXPECT_EQ(banner, version(nullptr));
    // The banner ends in the year and a bracket, so its year is the four characters starting five
    // from the end.
    EXPECT_EQ(notice.substr(notice.size() - 4), banner.substr(banner.size() - 5, 4))
        << "the notice's year is the build's";
}

TEST(RetcodeApi, VersionTextInSmallBuffers) {
    const std::string banner = version(nullptr);
    // The size counts the terminator and a cut text still answers sOKAY: 5 bytes hold the four
    // characters "kiv ", and the whole banner needs its length plus one.
    EXPECT_EQ("", version(nullptr, 1)) << "only the terminator";
    EXPECT_EQ("kiv ", version(nullptr, 5));
    EXPECT_EQ(banner.substr(0, banner.size() - 1), version(nullptr, banner.size()));
    EXPECT_EQ(banner, version(nullptr, banner.size() + 1));
    // A cut may fall inside a directive's text, or before it when literal text has already filled
    // the buffer, as "ab" does with 3 bytes.
    EXPECT_EQ("The", version("%w", 4));
    EXPECT_EQ("ab", version("ab%w", 3));
    // Size 0 writes nothing at all.
    char untouched[4] = {'x', 'x', 'x', 'x'};
    // Called directly because version() relies on a terminator, which size 0 leaves no room for.
    EXPECT_EQ(sOKAY, kiv_kivGetVersion(nullptr, untouched, 0));
    EXPECT_EQ(0, std::memcmp(untouched, "xxxx", 4));
    EXPECT_EQ(eINVNULLARG, kiv_kivGetVersion(nullptr, nullptr, 10));
}

TEST(RetcodeApi, Conversions) {
    KIV_TRANS_TYPE type = KIV_TRANS_NESTED_READ;
    for (uint32_t ok : {34u, 66u, 130u}) {
        EXPECT_EQ(sOKAY, getTransTypeFromUInt32(ok, &type));
        EXPECT_EQ(ok, static_cast<uint32_t>(type));
    }
    // Four of these values lie one beside an accepted one. The accepting loop ended with 130, so
    // type must still hold that value after the refusals.
    for (uint32_t bad : {0u, 33u, 65u, 129u, 131u}) EXPECT_EQ(eINVOPTIONVALUE, getTransTypeFromUInt32(bad, &type));
    EXPECT_EQ(KIV_TRANS_ROOT_SNAPSHOT, type) << "left alone on a refusal";

    KIV_OPEN_MODE mode = KIV_OPEN_SHARED;
    EXPECT_EQ(sOKAY, getKivOpenModeFromUInt32(2, &mode));
    EXPECT_EQ(KIV_OPEN_READONLY, mode);
    // Both refusals must leave the read-only mode set by the accepted 2.
    EXPECT_EQ(eINVOPTIONVALUE, getKivOpenModeFromUInt32(3, &mode));
    EXPECT_EQ(eINVOPTIONVALUE, getKivOpenModeFromUInt32(16, &mode));
    EXPECT_EQ(KIV_OPEN_READONLY, mode);

    uint32_t u = 7;
    int32_t i = 7;
    // Each conversion is tried at or just past its limit: 0x7FFFFFFF fits an int32_t and
    // 0x80000000 does not.
    EXPECT_EQ(eRANGE, getInt32IntoUInt32(-1, &u));
    EXPECT_EQ(sOKAY, getInt32IntoUInt32(INT32_MAX, &u));
    EXPECT_EQ(0x7FFFFFFFu, u);
    EXPECT_EQ(eRANGE, getUInt32IntoInt32(0x80000000u, &i));
    EXPECT_EQ(sOKAY, getUInt32IntoInt32(0x7FFFFFFFu, &i));
    EXPECT_EQ(INT32_MAX, i);
    EXPECT_EQ(eRANGE, getSizeIntoInt32(size_t{0x80000000u}, &i));
    EXPECT_EQ(sOKAY, getSizeIntoInt32(size_t{5}, &i));
    EXPECT_EQ(5, i);
    // This constant is one more than a uint32_t holds; the braces reject narrowing, so the line
    // compiles only where size_t is wider than 32 bits.
    EXPECT_EQ(eRANGE, getSizeIntoUInt32(size_t{0x100000000u}, &u));
    EXPECT_EQ(sOKAY, getSizeIntoUInt32(size_t{0xFFFFFFFFu}, &u));
    EXPECT_EQ(0xFFFFFFFFu, u);

    const struct {
        const char *text;
        KIV_RETCODE rc;
        KIV_PRIVATE_STORAGE_MEDIA medium;
    } media[] = {
        {nullptr, sOKAY, KIV_PRIVATE_STORE_UNSPECIFIED},
        {"", sOKAY, KIV_PRIVATE_STORE_UNSPECIFIED},
        {"ondisk", sOKAY, KIV_PRIVATE_STORE_ON_DISK},
        {"INMEMORY_VOLATILE", sOKAY, KIV_PRIVATE_STORE_IN_MEM_VOLATILE},
        {"InMemory_Load", sOKAY, KIV_PRIVATE_STORE_IN_MEM_LOAD},
        {"inmemory_keep", sOKAY, KIV_PRIVATE_STORE_IN_MEM_KEEP},
        {"inmemory_persist", sOKAY, KIV_PRIVATE_STORE_IN_MEM_PERSIST},
        {"inmemory", eINVOPTIONVALUE, KIV_PRIVATE_STORE_IN_MEM_KEEP},
    };
    for (const auto &m : media) {
        SCOPED_TRACE(m.text != nullptr ? m.text : "(null)");
        // Starts from a value other than unspecified, so the null text must really store its
        // result, and the refused "inmemory" must leave the value alone.
        KIV_PRIVATE_STORAGE_MEDIA got = KIV_PRIVATE_STORE_IN_MEM_KEEP;
        EXPECT_EQ(m.rc, getStorageMediaFromString(m.text, &got));
        EXPECT_EQ(m.medium, got);
        // The output pointer may be null: the word is still checked and gives the same code.
        EXPECT_EQ(m.rc, getStorageMediaFromString(m.text, nullptr));
    }
}

} // namespace
} // namespace kivtest
