// Tests of the options of a database on a file server: codes and values
// kept, typed and as settings text, with units and multipliers; the "inf"
// time-out; the option text for the file server; settings copies.
#include <gtest/gtest.h>

#include <string>

#include "config_fixture.h"
#include "kivtest.h"

namespace {
namespace db_tfs_config_test {

using cfgtest::Records;

// Settings that the case tables start from. The numbers differ from the defaults checked in the
// Defaults test, so an option given with an empty value, such as "timeout=", visibly moves from 30
// back to 10 instead of merely looking untouched. Keep them different when a default or a value
// here changes. vacuum_wait has a default but is not set here.
const char kStart[] = "db_size=1g;vacuum_percentage=50;vacuum_read_chunk_size=1000;vacuum_write_chunk_size=2000;"
                      "pack_write_chunk_size=3000;pack_file_size=100m;idindex_flush_threshold_on_close=4000;"
                      "idindex_flush_threshold=5000;idindex_cache_size=6000;storage=ondisk;durability=unsafe;"
                      "rebuild_idindex=yes;drop=yes;timeout=30";

// Chooses the typed record for the cases run with false as the fourth argument of runCases.
std::string dbTfsConfig(const Records &r) { return cfgtest::dump(r.dbTfs); }
// Chooses the settings strings for the cases run with true as the fourth argument of runCases.
std::string dbTfsSettings(const Records &r) { return cfgtest::dump(r.dbTfsSettings); }

// Pins the values of a fresh record before any option text is applied; the empty-value cases in
// the next test must end at these same numbers.
TEST(DbTfsConfig, Defaults) {
    Records r;
    // pack_file_size is held in units of 16 bytes, so 134217728 stands for 2147483648 bytes, the
    // largest size accepted. db_size is held in bytes: 21474836480 is 20 * 1024^3.
    EXPECT_EQ("db_size=21474836480 vacuum_percentage=20 vacuum_read_chunk_size=655360 vacuum_write_chunk_size=65536 "
              "vacuum_wait=3600000 pack_write_chunk_size=131072 pack_file_size=134217728 "
              "idindex_flush_threshold_on_close=0 idindex_flush_threshold=655360 idindex_cache_size=65536000 "
              "storage_media=0 durability=0 rebuild_idindex=0 drop=0 lock_timeout=10",
              cfgtest::dump(r.dbTfs));
}

// Applies options to the typed record. An accepted value is stored as a number, an empty one
// restores the default, and a refused one gives a code that depends on the reason: eINVSTRING for
// a word where a number is due, eINVOPTIONVALUE for a bad suffix, a list, an unknown word or a
// number out of range.
TEST(DbTfsConfig, ValuesAndRefusals) {
    // Multipliers are decimal, so "20g" is 20000000000 and not the default of 21474836480. The
    // limits of pack_file_size are inclusive and apply to bytes, before the division into units:
    // 10485760 / 16 = 655360 is accepted, while 10485759 is refused. "2g" gives 2000000000 / 16 =
    // 125000000. For the time-out, -1 is the lowest value taken, and 3000000000 is refused because
    // it exceeds a signed 32-bit integer. Words for storage and durability match in either letter
    // case.
    cfgtest::runCases(kStart,
                      {
                          {"db_size=20g", sOKAY, "db_size=20000000000"},
                          {"db_size=18446744073709551615", sOKAY, "db_size=18446744073709551615"},
                          {"db_size=", sOKAY, "db_size=21474836480"},
                          {"db_size=2gb", eINVOPTIONVALUE, ""},
                          {"db_size=99999999999999999k", eINVOPTIONVALUE, ""}, // beyond 64 bits
                          {"db_size=big", eINVSTRING, ""},
                          {"db_size=1,2", eINVOPTIONVALUE, ""},
                          {"vacuum_percentage=0", sOKAY, "vacuum_percentage=0"},
                          {"vacuum_percentage=100", sOKAY, "vacuum_percentage=100"},
                          {"vacuum_percentage=101", eINVOPTIONVALUE, ""},
                          {"vacuum_percentage=", sOKAY, "vacuum_percentage=20"},
                          {"vacuum_read_chunk_size=1m", sOKAY, "vacuum_read_chunk_size=1000000"},
                          {"vacuum_read_chunk_size=", sOKAY, "vacuum_read_chunk_size=655360"},
                          {"vacuum_write_chunk_size=", sOKAY, "vacuum_write_chunk_size=65536"},
                          {"vacuum_write_chunk_size=5t", eINVOPTIONVALUE, ""},
                          {"pack_write_chunk_size=", sOKAY, "pack_write_chunk_size=131072"},
                          {"pack_file_size=10485760", sOKAY, "pack_file_size=655360"},
                          {"pack_file_size=2147483648", sOKAY, "pack_file_size=134217728"},
                          {"pack_file_size=2g", sOKAY, "pack_file_size=125000000"},
                          {"pack_file_size=", sOKAY, "pack_file_size=134217728"},
                          {"pack_file_size=10485759", eINVOPTIONVALUE, ""},
                          {"pack_file_size=2147483649", eINVOPTIONVALUE, ""},
                          {"idindex_flush_threshold_on_close=", sOKAY, "idindex_flush_threshold_on_close=0"},
                          {"idindex_flush_threshold=", sOKAY, "idindex_flush_threshold=655360"},
                          {"idindex_cache_size=10", sOKAY, "idindex_cache_size=10"},
                          {"idindex_cache_size=9", eINVOPTIONVALUE, ""},
                          {"idindex_cache_size=", sOKAY, "idindex_cache_size=65536000"},
                          {"storage=inmemory_load", sOKAY, "storage_media=393216"},
                          {"storage=INMEMORY_KEEP", sOKAY, "storage_media=1179648"},
                          {"storage=", sOKAY, "storage_media=0"},
                          {"storage=floppy", eINVOPTIONVALUE, ""},
                          {"durability=Consistent", sOKAY, "durability=1"},
                          {"durability=", sOKAY, "durability=0"},
                          {"durability=sloppy", eINVOPTIONVALUE, ""},
                          {"rebuild_idindex=no", sOKAY, "rebuild_idindex=0"},
                          {"rebuild_idindex=", sOKAY, "rebuild_idindex=0"},
                          {"drop=maybe", eINVOPTIONVALUE, ""},
                          {"drop=", sOKAY, "drop=0"},
                          {"timeout=-1", sOKAY, "lock_timeout=-1"},
                          {"timeout=0", sOKAY, "lock_timeout=0"},
                          {"timeout=", sOKAY, "lock_timeout=10"},
                          {"timeout=-2", eINVOPTIONVALUE, ""},
                          {"timeout=inf", eINVSTRING, ""}, // the typed time-out is an integer
                          {"timeout=3000000000", eINVOPTIONVALUE, ""},
                      },
                      false, dbTfsConfig);
}

// Applies options to the settings record, which holds strings. Numbers are rewritten as plain
// decimals and yes/no words as "true" or "false", while the durability word keeps its spelling.
// The ranges of the typed form still hold, yet a word in place of a number gives eINVOPTIONVALUE
// here, not eINVSTRING.
TEST(DbTfsConfig, SettingsKeepTheNormalForm) {
    // Three differences from the typed table matter: an empty value leaves the field unset instead
    // of writing the default, pack_file_size stays in bytes rather than units of 16, and "inf" is
    // accepted in either letter case and stored as "-1". A multiplier works on the time-out as
    // well, so "5k" becomes "5000".
    cfgtest::runCases(kStart,
                      {
                          {"db_size=20g", sOKAY, "db_size='20000000000'"},
                          {"db_size=", sOKAY, "db_size=(none)"},
                          {"db_size=big", eINVOPTIONVALUE, ""},
                          {"vacuum_percentage=101", eINVOPTIONVALUE, ""},
                          {"pack_file_size=2g", sOKAY, "pack_file_size='2000000000'"}, // bytes
                          {"pack_file_size=10485759", eINVOPTIONVALUE, ""},
                          {"idindex_cache_size=9", eINVOPTIONVALUE, ""},
                          {"storage=inmemory_load", sOKAY, "storage_media='inmemory_load'"},
                          {"storage=", sOKAY, "storage_media=(none)"},
                          {"storage=floppy", eINVOPTIONVALUE, ""},
                          {"durability=Consistent", sOKAY, "durability='Consistent'"},
                          {"durability=sloppy", eINVOPTIONVALUE, ""},
                          {"drop=yes", sOKAY, "drop='true'"},
                          {"drop=0", sOKAY, "drop='false'"},
                          {"rebuild_idindex=maybe", eINVOPTIONVALUE, ""},
                          {"timeout=inf", sOKAY, "lock_timeout='-1'"},
                          {"timeout=INF", sOKAY, "lock_timeout='-1'"},
                          {"timeout=5k", sOKAY, "lock_timeout='5000'"},
                          {"timeout=", sOKAY, "lock_timeout=(none)"},
                          {"timeout=forever", eINVOPTIONVALUE, ""},
                          {"timeout=-2", eINVOPTIONVALUE, ""},
                          {"timeout=1,2", eINVOPTIONVALUE, ""},
                      },
                      true, dbTfsSettings);
}

// Separates two refusals: eINVOPTION for a key that belongs to another class, and sNOTFOUND for a
// key of this class that the text does not hold.
TEST(DbTfsConfig, OtherClassesAndAbsentKeys) {
    Records r;
    // Holds three of the four foreign keys. The fourth, cursortype, is absent and must still give
    // eINVOPTION, so the class has to be judged before the key is looked up.
    cfgtest::Kv kv = cfgtest::parse("cache_size=300;autocommit=yes;docroot=/x");
    for (const char *key : {"cache_size", "autocommit", "docroot", "cursortype"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(eINVOPTION, b_optionProcessDbTFSConfigKeyValue(&r.dbTfs, kv.get(), cfgtest::row(key), r.tag));
        EXPECT_EQ(eINVOPTION,
                  b_optionProcessDbTFSSettingKeyValue(&r.dbTfsSettings, kv.get(), cfgtest::row(key), r.tag));
    }
    // "drop" is a key of this class but does not occur in the text, which is reported as a status
    // and not as an error.
    EXPECT_EQ(sNOTFOUND, b_optionProcessDbTFSConfigKeyValue(&r.dbTfs, kv.get(), cfgtest::row("drop"), r.tag));
    // "drop" and "storage" carry restriction bits (0x13041, 0x13003) and are
    // still keys of this class.
    EXPECT_EQ(sOKAY, r.applyConfigText("drop=1;storage=ondisk"));
    EXPECT_EQ(KIV_TRUE, r.dbTfs.drop);
    EXPECT_EQ(KIV_PRIVATE_STORE_ON_DISK, r.dbTfs.storage_media);
}

// Turns one parsed option at a time into "key=value" text. Switches become 1 or 0 and multipliers
// are expanded, but words such as "UNSAFE" pass through as written.
TEST(DbTfsConfig, OptionTextForTheFileServer) {
    kivtest::Tag tag;
    // The short keys e, l and t are not real options; they serve the hand-made rows at the end of
    // the test, which pair them with the identity of a real option.
    cfgtest::Kv kv =
        cfgtest::parse("drop=yes;rebuild_idindex=off;timeout=-1;db_size=20g;pack_file_size=2g;vacuum_percentage=30;"
                       "idindex_cache_size=1k;obj_compress_min_size=4096;storage=inmemory_load;durability=UNSAFE;"
                       "obj_compress_method=lzma;e=;l=1,2;cache_size=5;t=inf");
    struct Case {
        const char *key;
        KIV_RETCODE code;
        const char *text;
    };
    // pack_file_size must come out in bytes, since the reader of this text does the division by 16
    // itself. The last three rows cover failure: a key of the class missing from the text, a
    // foreign key present in it, and a foreign key that is absent too.
    const Case cases[] = {
        {"drop", sOKAY, "drop=1"},
        {"rebuild_idindex", sOKAY, "rebuild_idindex=0"},
        {"timeout", sOKAY, "timeout=-1"},
        {"db_size", sOKAY, "db_size=20000000000"},
        {"pack_file_size", sOKAY, "pack_file_size=2000000000"},
        {"vacuum_percentage", sOKAY, "vacuum_percentage=30"},
        {"idindex_cache_size", sOKAY, "idindex_cache_size=1000"},
        {"obj_compress_min_size", sOKAY, "obj_compress_min_size=4096"},
        {"storage", sOKAY, "storage=inmemory_load"},
        {"durability", sOKAY, "durability=UNSAFE"},
        {"obj_compress_method", sOKAY, "obj_compress_method=lzma"},
        {"vacuum_read_chunk_size", sNOTFOUND, nullptr},
        {"cache_size", eINVOPTION, nullptr},
        {"autocommit", eINVOPTION, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // Starts as a non-null pointer that must never be dereferenced, so the null check on the
        // failure path proves that the call itself reset the output.
        char *text = reinterpret_cast<char *>(1);
        EXPECT_EQ(c.code, b_optionGetDbTfsConfigOptString(kv.get(), cfgtest::row(c.key), tag, &text));
        if (c.code == sOKAY) {
            ASSERT_NE(nullptr, text);
            EXPECT_STREQ(c.text, text);
        } else {
            EXPECT_EQ(nullptr, text);
        }
    }
    // Rows whose names the string holds with an empty value, a list or a word.
    const KIV_CONFIG_OPT_KEY emptyRow{"e", KIV_OPT_DB_SIZE}, listRow{"l", KIV_OPT_TIMEOUT},
        infRow{"t", KIV_OPT_TIMEOUT};
    char *text = nullptr;
    // An empty value has its own status here; it neither produces "e=" nor falls back to a
    // default.
    EXPECT_EQ(sKVNOVALUE, b_optionGetDbTfsConfigOptString(kv.get(), &emptyRow, tag, &text));
    EXPECT_EQ(eINVOPTIONVALUE, b_optionGetDbTfsConfigOptString(kv.get(), &listRow, tag, &text));
    // "inf" is not understood at this stage. The settings step has to turn it into "-1" first, as
    // the next test does.
    EXPECT_EQ(eINVSTRING, b_optionGetDbTfsConfigOptString(kv.get(), &infRow, tag, &text));
}

// Follows three options along the whole path: settings text, settings strings, option text, typed
// record. Each stage must be able to read what the one before it wrote.
TEST(DbTfsConfig, SettingsTextTravelsToTheFileServer) {
    // drop=yes is kept as "true"; the text handed to the file server says 1,
    // and the file server's applier reads it back.
    Records r;
    ASSERT_EQ(sOKAY, r.applySettingText("drop=yes;timeout=inf;pack_file_size=2g"));
    // Builds "drop=true;timeout=-1;pack_file_size=2000000000". The three fields must be set by the
    // step above, because appending a null pointer to a std::string is undefined.
    const std::string fromSettings = std::string("drop=") + r.dbTfsSettings.drop +
                                     ";timeout=" + r.dbTfsSettings.lock_timeout +
                                     ";pack_file_size=" + r.dbTfsSettings.pack_file_size;
    cfgtest::Kv kv = cfgtest::parse(fromSettings);
    std::string optionString;
    for (const char *key : {"drop", "timeout", "pack_file_size"}) {
        char *text = nullptr;
        ASSERT_EQ(sOKAY, b_optionGetDbTfsConfigOptString(kv.get(), cfgtest::row(key), r.tag, &text)) << key;
        // Puts the separator before each entry except the first, so the text neither starts nor
        // ends with ";".
        optionString += std::string(optionString.empty() ? "" : ";") + text;
    }
    EXPECT_EQ("drop=1;timeout=-1;pack_file_size=2000000000", optionString);
    ASSERT_EQ(sOKAY, r.applyConfigText(optionString));
    EXPECT_EQ(KIV_TRUE, r.dbTfs.drop);
    EXPECT_EQ(-1, r.dbTfs.lock_timeout);
    // The division into units happens once, at this last stage: 2000000000 / 16 = 125000000. Had
    // the text already carried units, the result would be 7812500.
    EXPECT_EQ(2000000000u / 16, r.dbTfs.pack_file_size);
}

// Calls the setters and word converters directly, without option text. A refused value must leave
// the field as it was, and a cleared field must be null.
TEST(DbTfsConfig, SettersAndWords) {
    kivtest::Tag tag;
    KIV_DB_TFS_SETTINGS s{};
    EXPECT_EQ(sOKAY, b_settingsSetStorageMedia(&s, KIV_PRIVATE_STORE_IN_MEM_PERSIST, KIV_FALSE, tag));
    EXPECT_STREQ("INMEMORY_PERSIST", s.storage_media);
    // 0x30000 is not a known storage medium; the check after it shows that the earlier word
    // survives the refusal.
    EXPECT_EQ(eINVOPTIONVALUE,
              b_settingsSetStorageMedia(&s, static_cast<KIV_PRIVATE_STORAGE_MEDIA>(0x30000), KIV_FALSE, tag));
    EXPECT_STREQ("INMEMORY_PERSIST", s.storage_media);
    // With KIV_TRUE as the third argument the field is cleared, although the value passed is a
    // valid one.
    EXPECT_EQ(sOKAY, b_settingsSetStorageMedia(&s, KIV_PRIVATE_STORE_ON_DISK, KIV_TRUE, tag));
    EXPECT_EQ(nullptr, s.storage_media);
    // The value needs more than 32 bits, so a narrowing anywhere on the way would change the
    // digits.
    EXPECT_EQ(sOKAY, b_settingsSetDbSize(&s, 21474836480ull, KIV_FALSE, tag));
    EXPECT_STREQ("21474836480", s.db_size);
    EXPECT_EQ(sOKAY, b_settingsSetTimeout(&s, -1, KIV_FALSE, tag));
    EXPECT_STREQ("-1", s.lock_timeout);
    EXPECT_EQ(eINVOPTIONVALUE, b_settingsSetTimeout(&s, -2, KIV_FALSE, tag));
    // One byte below the lower limit: this setter takes bytes, as the settings text does, not
    // units of 16.
    EXPECT_EQ(eINVOPTIONVALUE, b_settingsSetPackFileSize(&s, 10485759, KIV_FALSE, tag));
    EXPECT_EQ(sOKAY, b_settingsSetRebuildIdIndex(&s, KIV_TRUE, KIV_FALSE, tag));
    EXPECT_STREQ("true", s.rebuild_idindex);
    EXPECT_EQ(sOKAY, b_settingsSetDurability(&s, "Unsafe", tag));
    EXPECT_STREQ("Unsafe", s.durability);
    EXPECT_EQ(eINVOPTIONVALUE, b_settingsSetDurability(&s, "fast", tag));
    // The durability setter has no clearing flag; a null word does that job.
    EXPECT_EQ(sOKAY, b_settingsSetDurability(&s, nullptr, tag));
    EXPECT_EQ(nullptr, s.durability);

    char *word = nullptr;
    // The unspecified medium and the empty string convert into each other, here and in the reverse
    // call below.
    EXPECT_EQ(sOKAY, b_optionStorageMediaToString(KIV_PRIVATE_STORE_UNSPECIFIED, &word, tag));
    EXPECT_STREQ("", word);
    EXPECT_EQ(eINVOPTIONVALUE, b_optionStorageMediaToString(static_cast<KIV_PRIVATE_STORAGE_MEDIA>(1), &word, tag));
    // Starts at another medium so that the change to unspecified can be seen.
    KIV_PRIVATE_STORAGE_MEDIA m = KIV_PRIVATE_STORE_ON_DISK;
    EXPECT_EQ(sOKAY, b_storageMediaFromString("", &m));
    EXPECT_EQ(KIV_PRIVATE_STORE_UNSPECIFIED, m);
    // Null is an error, unlike the empty string just above.
    EXPECT_EQ(eINVNULLARG, b_storageMediaFromString(nullptr, &m));
    KIV_TRANS_DURABILITY d = KIV_TRANS_DURABLE;
    // The whole word has to match; a known word with letters added is refused.
    EXPECT_EQ(eINVOPTIONVALUE, _getDurabilityFromString("durableish", &d));
    // The bad value is reported even though the record is null, so the value must be checked
    // before the record is used.
    EXPECT_EQ(eINVOPTIONVALUE, b_configSetDurability(nullptr, static_cast<KIV_TRANS_DURABILITY>(3)));
}

// Covers the two ways to copy settings, merging and replacing, and the plain copy of the typed
// record.
TEST(DbTfsConfig, SettingsCopies) {
    Records r;
    ASSERT_EQ(sOKAY, r.applySettingText("db_size=1g;drop=yes"));
    KIV_DB_TFS_SETTINGS dest{};
    ASSERT_EQ(sOKAY, b_optionCopyDbTFSSettings(&dest, &r.dbTfsSettings, r.tag));
    EXPECT_EQ(cfgtest::dump(r.dbTfsSettings), cfgtest::dump(dest));
    // Equal text at different addresses: the copy holds its own string, so changing or releasing
    // one record cannot affect the other.
    EXPECT_NE(r.dbTfsSettings.db_size, dest.db_size);
    // Fields the source does not hold stay; the others are replaced.
    Records other;
    // This source has no "drop", which lets the merge show that the "true" from the first copy is
    // kept while db_size goes from 1000000000 to 2000000000.
    ASSERT_EQ(sOKAY, other.applySettingText("db_size=2g;timeout=5"));
    ASSERT_EQ(sOKAY, b_optionCopyDbTFSSettings(&dest, &other.dbTfsSettings, r.tag));
    EXPECT_STREQ("2000000000", dest.db_size);
    EXPECT_STREQ("true", dest.drop);
    EXPECT_STREQ("5", dest.lock_timeout);
    // Clear-and-copy leaves only what the source holds.
    ASSERT_EQ(sOKAY, b_optionClearAndCopyDbTFSSettings(&dest, &other.dbTfsSettings, r.tag));
    // The same source as in the merge, but now the old "true" must be gone.
    EXPECT_EQ(nullptr, dest.drop);
    EXPECT_EQ(cfgtest::dump(other.dbTfsSettings), cfgtest::dump(dest));

    // Starts zeroed while the source is filled from kStart, so a field the copy skipped would show
    // up in the comparison. The copy function's result is not checked; only the dumps tell whether
    // it worked.
    KIV_DB_TFS_CONFIGURATION copy{};
    ASSERT_EQ(sOKAY, r.applyConfigText(kStart));
    b_optionCopyDbTFSConfig(&copy, &r.dbTfs);
    EXPECT_EQ(cfgtest::dump(r.dbTfs), cfgtest::dump(copy));
}

} // namespace db_tfs_config_test
} // namespace
