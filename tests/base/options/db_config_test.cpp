// Tests of the database-handle options: the exact code of every refusal and
// the value kept, typed and as settings text; resets by "key="; the strict
// conversions of settings texts; initialisation from settings; copies.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "config_fixture.h"
#include "kivtest.h"

namespace {

using cfgtest::ApplyCase;
using cfgtest::Records;

// A configuration away from every default, so that resets show.
const char kStart[] = "cache_size=500;item_format=expanded;locale=de;error_format='%A';time_zone=60;txtest=yes;"
                      "obj_compress_method=none;obj_compress_min_size=200;bytes_per_utf8_char=2;dbuserid=bob";

// runCases takes a function of the whole Records, while dump is overloaded; this wrapper and the
// next pick the record under test.
std::string dbConfig(const Records &r) { return cfgtest::dump(r.db); }
std::string dbSettings(const Records &r) { return cfgtest::dump(r.dbSettings); }

// Compares the complete dump, so a change to any default shows. The numbers tie in with the words
// tested below: 16 is the compact item format and 2 is the LZMA compression method.
TEST(DbConfig, Defaults) {
    Records r;
    EXPECT_EQ("locale=(none) db_user_id=(none) procs_dir=(none) error_format=(none) row_format=1 item_format=16 "
              "cache_size=20000 time_zone=0 unicode_enabled=0 tx_test=0 obj_compress_method=2 "
              "obj_compress_min_size=4096 bytes_per_utf8_char=4",
              cfgtest::dump(r.db));
}

// Typed values through the option string. An empty value resets to the default, and since kStart
// holds other values, "cache_size=" giving 20000 instead of 500 proves that the reset happened.
// Two codes divide the refused numbers: eINVSTRING for a text that is not a whole number,
// eINVOPTIONVALUE for one outside the limits or with a misplaced separator or multiplier.
TEST(DbConfig, ValuesAndRefusals) {
    // One character past the limit for error_format; the 4095 characters of the next string are
    // the longest text accepted.
    const std::string tooLong(4096, 'x');
    const std::string longest(4095, 'x');
    // The multipliers are decimal: 20k is 20000, not 20480, and 5g is 5000000000, above the 32-bit
    // maximum of 4294967295. Limits are tested on both sides, such as 100 and 99 for cache_size,
    // or 160 and 159 for obj_compress_min_size. Passing false sends both the start string and the
    // cases to the configuration.
    cfgtest::runCases(kStart,
                      {
                          {"cache_size=100", sOKAY, "cache_size=100"},
                          {"cache_size=20k", sOKAY, "cache_size=20000"},
                          {"cache_size=", sOKAY, "cache_size=20000"},
                          {"cache_size=99", eINVOPTIONVALUE, ""},
                          {"cache_size=1,2", eINVOPTIONVALUE, ""},
                          {"cache_size=5g", eINVOPTIONVALUE, ""},  // beyond 32 bits
                          {"cache_size=-1", eINVOPTIONVALUE, ""},  // no negative sizes
                          {"cache_size=2kb", eINVOPTIONVALUE, ""}, // a multiplier must end the text
                          {"cache_size=abc", eINVSTRING, ""},      // never read as 0
                          {"cache_size=1.5", eINVSTRING, ""},
                          {"item_format=EXPANDED", sOKAY, "item_format=32"},
                          {"item_format=Compact", sOKAY, "item_format=16"},
                          {"item_format=", sOKAY, "item_format=16"},
                          {"item_format=wide", eINVOPTIONVALUE, ""},
                          {"error_format='%A %t: %E'", sOKAY, "error_format='%A %t: %E'"},
                          {"error_format='" + longest + "'", sOKAY, "error_format='" + longest + "'"},
                          {"error_format=", sOKAY, "error_format=(none)"},
                          {"error_format='%x'", eINVSTRING, ""},
                          {"error_format='100%'", eINVSTRING, ""},
                          {"error_format='%%'", eINVSTRING, ""},
                          {"error_format='" + tooLong + "'", eSTRTOOLONG, ""},
                          {"txtest=no", sOKAY, "tx_test=0"},
                          {"txtest=ON", sOKAY, "tx_test=1"},
                          {"txtest=", sOKAY, "tx_test=0"},
                          {"txtest=maybe", eINVOPTIONVALUE, ""},
                          {"txtest=2", eINVOPTIONVALUE, ""},
                          {"obj_compress_min_size=160", sOKAY, "obj_compress_min_size=160"},
                          {"obj_compress_min_size=159", eINVOPTIONVALUE, ""},
                          {"obj_compress_min_size=", sOKAY, "obj_compress_min_size=4096"},
                          {"obj_compress_method=zero", sOKAY, "obj_compress_method=4"},
                          {"obj_compress_method=LZMA", sOKAY, "obj_compress_method=2"},
                          {"obj_compress_method=", sOKAY, "obj_compress_method=2"},
                          {"obj_compress_method=gzip", eINVOPTIONVALUE, ""},
                          {"unicode_enabled=no", eNOTIMPLEMENTED, ""},
                          {"unicode_enabled=", eNOTIMPLEMENTED, ""},
                          {"locale=fr_FR", sOKAY, "locale='fr_FR'"},
                          {"locale=", sOKAY, "locale=(none)"},
                          {"bytes_per_utf8_char=1", sOKAY, "bytes_per_utf8_char=1"},
                          {"bytes_per_utf8_char=4", sOKAY, "bytes_per_utf8_char=4"},
                          {"bytes_per_utf8_char=0", eINVOPTIONVALUE, ""},
                          {"bytes_per_utf8_char=5", eINVOPTIONVALUE, ""},
                          {"bytes_per_utf8_char=", sOKAY, "bytes_per_utf8_char=4"},
                          {"time_zone=-840", sOKAY, "time_zone=-840"},
                          {"time_zone=840", sOKAY, "time_zone=840"},
                          {"time_zone=", sOKAY, "time_zone=0"},
                          {"time_zone=841", eINVOPTIONVALUE, ""},
                          {"time_zone=65596", eINVOPTIONVALUE, ""}, // would wrap to 60 in 16 bits
                          {"time_zone=1h", eINVSTRING, ""},         // never read as its leading digits
                          {"dbuserid='ann smith'", sOKAY, "db_user_id='ann smith'"},
                          {"dbuserid=", sOKAY, "db_user_id=(none)"},
                          {"DbUserId=carl", sOKAY, "db_user_id='carl'"},
                      },
                      false, dbConfig);
}

// The settings hold texts where the configuration holds values, so the same input can end
// differently. An empty value removes the setting instead of storing a default, and
// "unicode_enabled=" is accepted here though the configuration refuses it. Codes differ too:
// "cache_size=abc" gives eINVOPTIONVALUE here and eINVSTRING for the configuration.
TEST(DbConfig, SettingsKeepTheTextAccepted) {
    // Numbers and booleans are rewritten before they are stored: 1k becomes '1000', Y becomes
    // 'true' and off becomes 'false'. Words such as Zero keep the case they were written in. The
    // start string sets only some keys, so the others begin as (none).
    cfgtest::runCases("cache_size=500;locale=de;txtest=yes;time_zone=60",
                      {
                          {"cache_size=20k", sOKAY, "cache_size='20000'"}, // numbers in decimal
                          {"cache_size=", sOKAY, "cache_size=(none)"},     // removed
                          {"cache_size=99", eINVOPTIONVALUE, ""},
                          {"cache_size=abc", eINVOPTIONVALUE, ""},
                          {"cache_size=1,2", eINVOPTIONVALUE, ""},
                          {"item_format=EXPANDED", sOKAY, "item_format='EXPANDED'"}, // words as written
                          {"item_format=wide", eINVOPTIONVALUE, ""},
                          {"error_format='%A %t'", sOKAY, "error_format='%A %t'"},
                          {"error_format='%x'", eINVOPTIONVALUE, ""},
                          {"error_format='" + std::string(4096, 'x') + "'", eSTRTOOLONG, ""},
                          {"txtest=off", sOKAY, "tx_test='false'"},
                          {"txtest=Y", sOKAY, "tx_test='true'"},
                          {"txtest=", sOKAY, "tx_test=(none)"},
                          {"txtest=maybe", eINVOPTIONVALUE, ""},
                          {"obj_compress_min_size=1k", sOKAY, "obj_compress_min_size='1000'"},
                          {"obj_compress_min_size=100", eINVOPTIONVALUE, ""},
                          {"obj_compress_method=Zero", sOKAY, "obj_compress_method='Zero'"},
                          {"unicode_enabled=", sOKAY, "unicode_enabled=(none)"},
                          {"unicode_enabled=no", eNOTIMPLEMENTED, ""},
                          {"locale=", sOKAY, "locale=(none)"},
                          {"time_zone=-840", sOKAY, "time_zone='-840'"},
                          {"time_zone=841", eINVOPTIONVALUE, ""},
                          {"time_zone=65596", eINVOPTIONVALUE, ""},
                          {"time_zone=", sOKAY, "time_zone=(none)"},
                          {"dbuserid=bob", sOKAY, "db_user_id='bob'"},
                          {"bytes_per_utf8_char=2", eINVOPTION, ""}, // no key of the settings
                      },
                      true, dbSettings);
}

// Calls the appliers directly, because Records::apply would hide both situations: it picks the
// applier by class, and it takes its keys from the string itself, so it never asks for an absent
// one.
TEST(DbConfig, OtherClassesAndAbsentKeys) {
    Records r;
    cfgtest::Kv kv = cfgtest::parse("cache_size=300;autocommit=yes;docroot=/x;db_size=1g;btreeuse=1");
    for (const char *key : {"autocommit", "docroot", "db_size", "btreeuse"}) {
        SCOPED_TRACE(key);
        // The string does hold these keys, so the refusal comes from their class and not from a
        // failed search.
        EXPECT_EQ(eINVOPTION, b_optionProcessDbHandleConfigKeyValue(&r.db, kv.get(), cfgtest::row(key), r.tag));
        EXPECT_EQ(eINVOPTION,
                  b_optionProcessDbHandleSettingKeyValue(&r.dbSettings, kv.get(), cfgtest::row(key), r.tag));
    }
    // A key of this class that the string does not hold.
    EXPECT_EQ(sNOTFOUND, b_optionProcessDbHandleConfigKeyValue(&r.db, kv.get(), cfgtest::row("locale"), r.tag));
    // sNOTFOUND, not eINVOPTION: the key belongs to this class and is merely absent from the
    // string.
    EXPECT_EQ(sNOTFOUND,
              b_optionProcessDbHandleSettingKeyValue(&r.dbSettings, kv.get(), cfgtest::row("locale"), r.tag));
    // Restriction bits do not change the class: locale (0x12006) is a
    // database-handle key that may be set only while the database is closed.
    EXPECT_EQ(KIV_OPT_ONLY_WHEN_CLOSED, b_optionRestrictions(KIV_OPT_LOCALE));
    // Goes through the dispatch in Records::applyConfig, which would answer eINVOPTION if the
    // restriction bits leaked into the class.
    EXPECT_EQ(sOKAY, r.applyConfigText("locale=sv"));
    EXPECT_STREQ("sv", r.db.locale);
    // The appliers insist on a record and a key, unlike the single setters, which accept a null
    // record and then only check the value.
    EXPECT_EQ(eINVNULLARG, b_optionProcessDbHandleConfigKeyValue(nullptr, kv.get(), cfgtest::row("cache_size"), r.tag));
    EXPECT_EQ(eINVNULLARG, b_optionProcessDbHandleConfigKeyValue(&r.db, kv.get(), nullptr, r.tag));
}

// Supplies the temporary directory tmp_. procs_dir is checked against the file system, so these
// tests need real paths.
class DbProcsDir : public kivtest::TempDirTest {};

// Covers the configuration and the settings side by side, as both must check the directory and
// both must keep the old one after a refusal.
TEST_F(DbProcsDir, MustNameAnExistingDirectory) {
    const std::string file = tmp_.file("plain");
    // The stream is a temporary, closed at the end of this statement, so the file is there before
    // it is offered as a directory.
    std::ofstream(file) << "x";
    Records r;
    const std::string dir = "procs_dir='" + tmp_.path() + "'";
    ASSERT_EQ(sOKAY, r.applyConfigText(dir));
    ASSERT_EQ(sOKAY, r.applySettingText(dir));
    EXPECT_EQ(tmp_.path(), r.db.procs_dir);
    EXPECT_EQ(tmp_.path(), r.dbSettings.procs_dir);
    // Two ways to fail with the same code: a path that exists but is a plain file, and a path that
    // does not exist. The earlier valid directory must survive each attempt in both records.
    for (const std::string &bad : {file, tmp_.file("missing")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(eSQL_NODIRECTORY, r.applyConfigText("procs_dir='" + bad + "'"));
        EXPECT_EQ(eSQL_NODIRECTORY, r.applySettingText("procs_dir='" + bad + "'"));
        EXPECT_EQ(tmp_.path(), r.db.procs_dir);
        EXPECT_EQ(tmp_.path(), r.dbSettings.procs_dir);
    }
    // An empty value skips the directory check and leaves a null pointer, not an empty string.
    ASSERT_EQ(sOKAY, r.applyConfigText("procs_dir="));
    ASSERT_EQ(sOKAY, r.applySettingText("procs_dir="));
    EXPECT_EQ(nullptr, r.db.procs_dir);
    EXPECT_EQ(nullptr, r.dbSettings.procs_dir);
}

TEST_F(DbProcsDir, RelativeDirectoryIsKeptAsFullPath) {
    // The current directory is process-wide: change it in a child.
    const std::string root = tmp_.path();
    // Made by its full path in the parent, so the child only has to change directory and name it
    // relatively.
    ASSERT_EQ(0, mkdir((root + "/procs").c_str(), 0700));
    KIV_EXPECT_CHILD_OK([&] {
        ASSERT_EQ(0, chdir(root.c_str()));
        // Given a null buffer, getcwd allocates one itself, hence the free below. The expected
        // path is built from this answer and not from root, since the two can differ when the
        // temporary path runs through a symbolic link.
        char *cwd = getcwd(nullptr, 0); // the current directory as the system spells it
        ASSERT_NE(nullptr, cwd);
        const std::string expected = std::string(cwd) + "/procs";
        free(cwd);
        Records r;
        ASSERT_EQ(sOKAY, r.applyConfigText("procs_dir=procs"));
        ASSERT_EQ(sOKAY, r.applySettingText("procs_dir=procs"));
        // The stored path is absolute, so it keeps its meaning if the process changes directory
        // later.
        EXPECT_EQ(expected, r.db.procs_dir);
        EXPECT_EQ(expected, r.dbSettings.procs_dir);
    });
}

// These functions read the settings texts, and are stricter than the option-string parser: the
// whole text must be one decimal number, with no blank, multiplier or exponent.
TEST(DbConfig, FromStringReadsWholeDecimalNumbers) {
    struct Case {
        const char *text;
        KIV_RETCODE code;
        uint32_t cacheSize; // when the code is 0
    };
    // The edges of 32 bits: 4294967295 is accepted and 4294967296 gives eRANGE. 99 fits the type
    // but lies below the minimum of 100, so its code is eINVOPTIONVALUE. Leading zeros do not mean
    // octal, so 0020000 is 20000 and not 8192. A wrapping conversion would turn -5 into
    // 4294967291, which looks like a valid size.
    const Case cases[] = {
        {"100", sOKAY, 100},        {"0020000", sOKAY, 20000},
        {"+300", sOKAY, 300},       {"4294967295", sOKAY, 4294967295u},
        {"4294967296", eRANGE, 0},  {"99999999999999999999999", eRANGE, 0},
        {"99", eINVOPTIONVALUE, 0}, {"-5", eRANGE, 0}, // would wrap in a plain conversion
        {"200k", eINVSTRING, 0},                       // no multipliers in settings texts
        {"20x", eINVSTRING, 0},                        // never read as its leading digits
        {" 300", eINVSTRING, 0},    {"", eINVSTRING, 0},
        {"1e3", eINVSTRING, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        KIV_DB_CONFIGURATION config{};
        // 7 is below the minimum, so no accepted text can produce it; finding it afterwards proves
        // that a refused text wrote nothing.
        config.cache_size = 7;
        EXPECT_EQ(c.code, b_configSetCacheSizeFromString(&config, c.text));
        EXPECT_EQ(c.code == sOKAY ? c.cacheSize : 7u, config.cache_size);
    }
    KIV_DB_CONFIGURATION config{};
    EXPECT_EQ(sOKAY, b_configSetTimeZoneFromString(&config, "-840"));
    EXPECT_EQ(-840, config.time_zone);
    // The same 841 gives eINVOPTIONVALUE when it comes through an option string. 32768 in the next
    // check is the first value a signed 16-bit integer cannot hold.
    EXPECT_EQ(eRANGE, b_configSetTimeZoneFromString(&config, "841"));
    EXPECT_EQ(eRANGE, b_configSetTimeZoneFromString(&config, "32768"));
    EXPECT_EQ(eINVSTRING, b_configSetTimeZoneFromString(&config, "-"));
    // Still the value set first: none of the three refusals touched it.
    EXPECT_EQ(-840, config.time_zone);
    EXPECT_EQ(eINVOPTIONVALUE, b_configSetObjCompressMinSizeFromString(&config, "159"));
    EXPECT_EQ(eINVOPTIONVALUE, b_configSetTxTestFromString(&config, "yess"));
    EXPECT_EQ(eINVOPTIONVALUE, b_configSetUnicodeEnabledFromString(&config, "maybe"));
    // "no" is a well-formed boolean and so gets past the check that refuses "maybe", but switching
    // Unicode off is not supported.
    EXPECT_EQ(eNOTIMPLEMENTED, b_configSetUnicodeEnabledFromString(&config, "no"));
}

// The words are matched without regard to case, as COMPACT shows. The last check confirms that the
// vocabulary has no row_format key, so no option string can reach this field.
TEST(DbConfig, RowFormatComesFromTheSettingsOnly) {
    KIV_DB_CONFIGURATION config{};
    const std::pair<const char *, int> words[] = {
        {"value", KIV_ROW_FORMAT_VALUE}, {"COMPACT", KIV_ROW_FORMAT_COMPACT}, {"buffer", KIV_ROW_FORMAT_BUFFER}};
    for (const auto &[word, format] : words) {
        EXPECT_EQ(sOKAY, b_configSetRowFormatFromString(&config, word)) << word;
        EXPECT_EQ(format, config.row_format) << word;
    }
    EXPECT_EQ(eINVOPTIONVALUE, b_configSetRowFormatFromString(&config, "rows"));
    // 0 is what a zeroed record holds, and it is not a valid format. After both refusals the field
    // still has the last word accepted, buffer.
    EXPECT_EQ(eINVOPTIONVALUE, b_configSetRowFormat(&config, static_cast<KIV_ROW_FORMAT>(0)));
    EXPECT_EQ(KIV_ROW_FORMAT_BUFFER, config.row_format);
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    EXPECT_EQ(eINVOPTION, b_optionGetKey("row_format", kiv_config_opts, KIV_CONFIG_OPT_COUNT, &row));
}

// With a null record a setter validates its argument and stores nothing, so a value can be tested
// before it is kept. The codes are those a real record would give.
TEST(DbConfig, SettersWithoutARecordOnlyCheck) {
    EXPECT_EQ(sOKAY, b_configSetCacheSize(nullptr, 100));
    EXPECT_EQ(eINVOPTIONVALUE, b_configSetCacheSize(nullptr, 99));
    EXPECT_EQ(eINVOPTIONVALUE, b_configSetBytesPerUTF8Char(nullptr, 0));
    EXPECT_EQ(eRANGE, b_configSetTimeZone(nullptr, -841));
    EXPECT_EQ(eINVOPTIONVALUE, b_configSetItemFormat(nullptr, "wide"));
    // A null record is allowed but a null text is not; the two arguments are told apart.
    EXPECT_EQ(eINVNULLARG, b_configSetItemFormat(nullptr, nullptr));
    EXPECT_EQ(eNOTIMPLEMENTED, b_configSetUnicodeEnabled(nullptr, KIV_FALSE));
    char percent[] = "%";
    // No tag is needed either: the format is refused, so there is no text to allocate.
    EXPECT_EQ(eINVSTRING, b_configSetErrorFormat(nullptr, percent, nullptr));
}

TEST(DbConfig, InitialisedFromSettingsAsAppliedDirectly) {
    // The same option string into the configuration, and into the settings
    // from which a second configuration is initialised: the two agree.
    const char options[] =
        "locale=nl;dbuserid=eve;error_format='%N: %E';item_format=EXPANDED;cache_size=30k;time_zone=-90;"
        "txtest=on;obj_compress_min_size=2k;obj_compress_method=Zero";
    // The settings path depends on the rewriting of numbers: cache_size=30k is stored as "30000",
    // which the strict conversion can read, while "30k" itself would be refused with eINVSTRING.
    // The string leaves out bytes_per_utf8_char, which the settings do not accept as a key.
    Records r;
    ASSERT_EQ(sOKAY, r.applyConfigText(options));
    ASSERT_EQ(sOKAY, r.applySettingText(options));
    KIV_DB_CONFIGURATION fromSettings{};
    ASSERT_EQ(sOKAY, b_optionInitializeDbHandle(&fromSettings, &r.dbSettings, r.tag));
    EXPECT_EQ(cfgtest::dump(r.db), cfgtest::dump(fromSettings));
    // Equal dumps would not reveal a mistake made on both paths, so one value is also checked
    // against a known number.
    EXPECT_EQ(30000u, fromSettings.cache_size);

    // row_format has no key; a settings text sets it.
    char value[] = "value";
    // Points the record at a local array that was not allocated on the tag. It is set back to null
    // at the end so that the record keeps no pointer to it.
    r.dbSettings.row_format = value;
    ASSERT_EQ(sOKAY, b_optionInitializeDbHandle(&fromSettings, &r.dbSettings, r.tag));
    EXPECT_EQ(KIV_ROW_FORMAT_VALUE, fromSettings.row_format);
    r.dbSettings.row_format = nullptr;
}

// The locale is valid and the cache size is not, so initialisation fails although part of the
// settings could be used.
TEST(DbConfig, FailedInitialisationKeepsNothing) {
    kivtest::Tag tag;
    char locale[] = "de";
    char badSize[] = "20x";
    KIV_DB_SETTINGS settings{};
    settings.locale = locale;
    settings.cache_size = badSize;
    KIV_DB_CONFIGURATION config{};
    // Memory use of the tag before the call, compared afterwards to show that a locale copied
    // before the failure does not stay allocated.
    const PSP_TAG_MEM_INFO before = kivtest::tagInfo(tag);
    EXPECT_EQ(eINVSTRING, b_optionInitializeDbHandle(&config, &settings, tag));
    EXPECT_EQ(nullptr, config.locale);
    // The failed call leaves the default of 20000 here, not the zero the record started with.
    EXPECT_EQ(20000u, config.cache_size);
    EXPECT_EQ(before.used.current, kivtest::tagInfo(tag).used.current);
    char unicode[] = "no";
    // The bad size is taken out first, so unicode_enabled is the only setting left that can cause
    // the refusal.
    settings.cache_size = nullptr;
    settings.unicode_enabled = unicode;
    EXPECT_EQ(eNOTIMPLEMENTED, b_optionInitializeDbHandle(&config, &settings, tag));
}

TEST(DbConfig, CopiesAreDeepAndCleanFreesTexts) {
    Records r;
    ASSERT_EQ(sOKAY, r.applyConfigText(kStart));
    // A separate string is needed because kStart contains bytes_per_utf8_char, which the settings
    // refuse with eINVOPTION.
    ASSERT_EQ(sOKAY, r.applySettingText("cache_size=500;item_format=expanded;locale=de;dbuserid=bob"));
    KIV_DB_CONFIGURATION copy{};
    ASSERT_EQ(sOKAY, b_optionCopyDbHandleConfig(&copy, &r.db, r.tag));
    EXPECT_EQ(cfgtest::dump(r.db), cfgtest::dump(copy));
    // The dumps compare contents; this compares addresses, and shows that the copy has its own
    // text.
    EXPECT_NE(r.db.locale, copy.locale);
    // Cleaning the source sets its texts to null, and the copy must still read "de" afterwards.
    b_optionCleanDbHandleConfig(&r.db, r.tag);
    EXPECT_EQ(nullptr, r.db.locale);
    EXPECT_EQ(nullptr, r.db.error_format);
    EXPECT_STREQ("de", copy.locale);

    KIV_DB_SETTINGS settings{};
    // Replaces the "de" applied above, so the copy has to show the current text of the source.
    ASSERT_EQ(sOKAY, r.applySettingText("locale=xx"));
    ASSERT_EQ(sOKAY, b_optionCopyDbHandleSettings(&settings, &r.dbSettings, r.tag));
    EXPECT_EQ(cfgtest::dump(r.dbSettings), cfgtest::dump(settings));
    // A second copy replaces everything the destination held.
    KIV_DB_SETTINGS empty{};
    // Copying an empty record clears the destination as well: texts such as 'xx' must turn into
    // (none) and not linger because the source has nothing to put there.
    ASSERT_EQ(sOKAY, b_optionCopyDbHandleSettings(&settings, &empty, r.tag));
    EXPECT_EQ(cfgtest::dump(empty), cfgtest::dump(settings));
}

} // namespace
