// alloc_options_test.cpp - the option walk of the file-server allocation:
// where each of the 62 keys of the vocabulary lands (file-server
// configuration, database-storage, database-handle or SQL settings), which
// keys are refused, and that a failed walk keeps nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "tfs/alloc/tfs_alloc.h"
#include "kivtest.h"
#include "psp/memory/allocator.h"
#include "base/options/conn_type.h"
#include "psp/system/fault_inject.h"

namespace {

// Checks how tfsAllocReadOptions spreads an option string over the configuration and the three
// settings records of TFS_ALLOC_OPTIONS. One test runs a table with a row for each key and looks
// at every field of the result, so a value that lands in a second place is noticed too. The others
// cover refused strings, several keys in one string, and a failure of each allocation in turn. A
// successful walk is paired with tfsAllocReleaseOptions, a failed one must already have cleaned
// up, and the live tag count taken before the walk shows whether that held.
enum class Lands { Config, DbTfs, Db, Sql, Refused };

// A settings record as the run of text pointers it is.
template <class Record>
std::vector<const char *> texts(const Record &r) {
    // The size check cannot prove that the fields are all pointers: a record that gains a number
    // or a flag of pointer size would be misread here.
    static_assert(sizeof(Record) % sizeof(char *) == 0);
    const char *const *p = reinterpret_cast<const char *const *>(&r);
    // Copies the pointers, not the texts, so the result is of use only until the options are
    // released.
    return std::vector<const char *>(p, p + sizeof(Record) / sizeof(char *));
}

// Every field of a configuration as "field=value".
std::set<std::string> fields(const KIV_TFS_CONFIGURATION &c) {
    // Null and empty stay distinct, as "(none)" and "''", since the walk is expected to turn a
    // missing stdout_file into an empty text.
    auto text = [](const char *s) { return s == nullptr ? std::string("(none)") : "'" + std::string(s) + "'"; };
    return {"rd_only=" + std::to_string(c.rd_only), "no_disk=" + std::to_string(c.no_disk),
            "verbose=" + std::to_string(c.verbose), "tos=" + std::to_string(c.tos),
            "ka_on=" + std::to_string(c.ka_on),     "logfile=" + text(c.logfile),
            "stdout_file=" + text(c.stdout_file),   "name=" + text(c.name),
            "docroot=" + text(c.docroot),           "transportBitmap=" + std::to_string(c.transportBitmap),
            "type=" + std::to_string(c.type),       "start_listener=" + std::to_string(c.start_listener)};
}

// One row of the key table. An accepted key leaves code at sOKAY; for a configuration or refused
// row, field is not used. A null option stands for procs_dir, whose value is known only at run
// time.
struct KeyCase {
    const char *option; // "key=value"
    Lands lands;
    size_t field;         // index of the settings text (settings rows)
    std::string expected; // the settings text, or the configuration's changed "field=value"
    KIV_RETCODE code = sOKAY;
};

// Byte offset divided by pointer size gives the index into the vector that texts() returns: with
// 8-byte pointers, a field at offset 16 has index 2.
#define DB_TFS(f) offsetof(KIV_DB_TFS_SETTINGS, f) / sizeof(char *)
#define DB(f) offsetof(KIV_DB_SETTINGS, f) / sizeof(char *)
#define SQL(f) offsetof(KIV_SQL_SETTINGS, f) / sizeof(char *)

class AllocOptions : public kivtest::TempDirTest {};

// Each row is walked on its own with a fresh TFS_ALLOC_OPTIONS. A new key needs a row here, or the
// comparison with the library's own key table fails before any walk is made.
TEST_F(AllocOptions, EveryKeyOfTheVocabularyLandsInItsRecordOrIsRefused) {
    const std::string dir = tmp_.path();
    const std::vector<KeyCase> cases = {
        // file-server configuration
        {"tfstype=embed", Lands::Config, 0, "type=0"},
        {"docroot=/srv/kiv", Lands::Config, 0, "docroot='/srv/kiv'"},
        {"listen=yes", Lands::Config, 0, "start_listener=1"},
        {"readonly=yes", Lands::Config, 0, "rd_only=1"},
        {"diskless=on", Lands::Config, 0, "no_disk=1"},
        {"verbose=true", Lands::Config, 0, "verbose=1"},
        {"name=srv1", Lands::Config, 0, "name='srv1'"},
        {"logfile=/srv/kiv.log", Lands::Config, 0, "logfile='/srv/kiv.log'"},
        {"stdout_file=/srv/out.txt", Lands::Config, 0, "stdout_file='/srv/out.txt'"},
        {"tcp=no", Lands::Config, 0, "transportBitmap=" + std::to_string(TX_SHM_INT)},
        {"sharedmem=no", Lands::Config, 0, "transportBitmap=" + std::to_string(TX_TCP_INT)},
        {"tos=16", Lands::Config, 0, "tos=16"},
        {"keep_alive_on=1", Lands::Config, 0, "ka_on=1"},
        // database storage
        {"db_size=1000000", Lands::DbTfs, DB_TFS(db_size), "1000000"},
        {"vacuum_percentage=50", Lands::DbTfs, DB_TFS(vacuum_percentage), "50"},
        {"vacuum_read_chunk_size=65536", Lands::DbTfs, DB_TFS(vacuum_read_chunk_size), "65536"},
        {"vacuum_write_chunk_size=32768", Lands::DbTfs, DB_TFS(vacuum_write_chunk_size), "32768"},
        {"pack_write_chunk_size=16384", Lands::DbTfs, DB_TFS(pack_write_chunk_size), "16384"},
        {"pack_file_size=20000000", Lands::DbTfs, DB_TFS(pack_file_size), "20000000"},
        {"idindex_flush_threshold_on_close=300", Lands::DbTfs, DB_TFS(idindex_flush_threshold_on_close), "300"},
        {"idindex_flush_threshold=200", Lands::DbTfs, DB_TFS(idindex_flush_threshold), "200"},
        {"idindex_cache_size=50", Lands::DbTfs, DB_TFS(idindex_cache_size), "50"},
        {"storage=inmemory_volatile", Lands::DbTfs, DB_TFS(storage_media), "inmemory_volatile"},
        {"durability=consistent", Lands::DbTfs, DB_TFS(durability), "consistent"},
        {"rebuild_idindex=yes", Lands::DbTfs, DB_TFS(rebuild_idindex), "true"},
        {"drop=no", Lands::DbTfs, DB_TFS(drop), "false"},
        {"timeout=30", Lands::DbTfs, DB_TFS(lock_timeout), "30"},
        // database handle
        {"locale=C", Lands::Db, DB(locale), "C"},
        {"dbuserid=alice", Lands::Db, DB(db_user_id), "alice"},
        {nullptr, Lands::Db, DB(procs_dir), dir}, // "procs_dir=" + the test's directory, below
        {"error_format='%E: %D'", Lands::Db, DB(error_format), "%E: %D"},
        {"item_format=compact", Lands::Db, DB(item_format), "compact"},
        {"cache_size=500", Lands::Db, DB(cache_size), "500"},
        {"time_zone=60", Lands::Db, DB(time_zone), "60"},
        {"txtest=yes", Lands::Db, DB(tx_test), "true"},
        {"obj_compress_method=lzma", Lands::Db, DB(obj_compress_method), "lzma"},
        {"obj_compress_min_size=4096", Lands::Db, DB(obj_compress_min_size), "4096"},
        // The two database-handle keys the settings do not take: the flag is
        // reserved, and the character width is set on a handle only.
        {"unicode_enabled=yes", Lands::Refused, 0, "", eNOTIMPLEMENTED},
        {"bytes_per_utf8_char=2", Lands::Refused, 0, "", eINVOPTION},
        // SQL
        {"autocommit=yes", Lands::Sql, SQL(autocommit), "true"},
        {"snapshotmode=auto", Lands::Sql, SQL(useSnapshot), "auto"},
        {"dateformat=YYYY-MM-DD", Lands::Sql, SQL(date_format), "YYYY-MM-DD"},
        {"timeformat=HH:MM:SS", Lands::Sql, SQL(time_format), "HH:MM:SS"},
        {"wildall=%", Lands::Sql, SQL(wildAll), "%"},
        {"wildone=_", Lands::Sql, SQL(wildOne), "_"},
        {"reservebytes=1000", Lands::Sql, SQL(reserveBytes), "1000"},
        {"distinctcachesize=500", Lands::Sql, SQL(distinctCacheSize), "500"},
        {"groupbycachesize=600", Lands::Sql, SQL(groupByCacheSize), "600"},
        {"orderbycachesize=700", Lands::Sql, SQL(orderByCacheSize), "700"},
        {"sortcostfactor=0.5", Lands::Sql, SQL(optSortFactor), "0.500000"},
        {"slotspercachenode=10", Lands::Sql, SQL(cacheSlots), "10"},
        {"debugmode=1", Lands::Sql, SQL(debugOpt), "1"},
        {"optthreshold=5", Lands::Sql, SQL(optThreshold), "5"},
        {"defaulttransaction=read", Lands::Sql, SQL(transDefault), "read"},
        {"defaultopenmode=shared", Lands::Sql, SQL(defaultOpenMode), "shared"},
        {"ignoreimporterrors=yes", Lands::Sql, SQL(ignoreImpError), "true"},
        {"generateproccfile=no", Lands::Sql, SQL(genProcCFile), "false"},
        {"optimizeparameters=yes", Lands::Sql, SQL(optParams), "true"},
        {"transactionisolevel=read_committed", Lands::Sql, SQL(transIsoLevel), "read_committed"},
        {"roundingmode=up", Lands::Sql, SQL(roundingMode), "up"},
        // keys of the SQL SET statement alone
        {"btreeuse=1", Lands::Refused, 0, "", eINVOPTION},
        {"cursortype=1", Lands::Refused, 0, "", eINVOPTION},
    };

    // The table names every key of the vocabulary once.
    std::set<std::string> named;
    for (const KeyCase &c : cases) {
        const std::string option = c.option != nullptr ? c.option : "procs_dir=";
        // Keeps the part before the first '=', so "tos=16" gives "tos"; the set would hide a key
        // listed twice.
        named.insert(option.substr(0, option.find('=')));
    }
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    // With distinct names in the library's table, equal sizes and every name found mean that
    // neither side has a key the other lacks.
    ASSERT_EQ(count, named.size());
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(1u, named.count(table[i].name)) << table[i].name;

    // The thread's own tag (a full path is made on it) exists before tags
    // are counted.
    (void)kivtest::tagUsed(PSP_TAG_THREAD);

    KIV_TFS_CONFIGURATION defaults{};
    b_optionInitializeTFS(&defaults);
    char empty[] = "";
    defaults.stdout_file = empty; // the walk's default: the console
    // The baseline for the comparison below; each walk's configuration is reduced to the strings
    // that are not in this set.
    const std::set<std::string> defaultFields = fields(defaults);

    for (const KeyCase &c : cases) {
        // Keys are found without regard to case.
        std::string option = c.option != nullptr ? c.option : "procs_dir='" + dir + "'";
        option[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(option[0])));
        SCOPED_TRACE(option);
        const uint32_t tags = psp_liveTagCount();
        TFS_ALLOC_OPTIONS o{};
        // Fatal on a mismatch, because the checks that follow read a result that fits the expected
        // code.
        ASSERT_EQ(c.code, tfsAllocReadOptions(option.c_str(), &o));
        if (c.code != sOKAY) {
            // A refused walk must have dropped its tag itself, so the loop goes on without calling
            // release.
            EXPECT_EQ(nullptr, o.tag);
            EXPECT_EQ(tags, psp_liveTagCount());
            continue;
        }
        // Exactly one text is set, in the record and field of the key.
        const std::vector<const char *> records[] = {texts(o.db_tfs_settings), texts(o.db_settings),
                                                     texts(o.sql_settings)};
        // Runs parallel to records: entry r names the kind of record r. Config has no entry, so
        // for a configuration row every settings text must be null.
        const Lands kinds[] = {Lands::DbTfs, Lands::Db, Lands::Sql};
        for (int r = 0; r < 3; ++r) {
            for (size_t f = 0; f < records[r].size(); ++f) {
                if (kinds[r] == c.lands && f == c.field) {
                    // Must stop the test on null, since the next line compares the pointer as a C
                    // string with a std::string.
                    ASSERT_NE(nullptr, records[r][f]);
                    EXPECT_EQ(c.expected, records[r][f]);
                } else {
                    EXPECT_EQ(nullptr, records[r][f]) << "record " << r << " field " << f;
                }
            }
        }
        // The configuration changes in the key's field alone.
        std::set<std::string> changed;
        // A changed field shows up as a string the baseline lacks. A configuration row must
        // therefore use a value other than the default, or the set stays empty and the row fails.
        for (const std::string &f : fields(o.config))
            if (defaultFields.count(f) == 0) changed.insert(f);
        // Comparing whole sets also catches a second field that changed. In the other branch,
        // begin() is dereferenced only when the expectation fails, that is, when the set has an
        // element.
        if (c.lands == Lands::Config)
            EXPECT_EQ(std::set<std::string>{c.expected}, changed);
        else
            EXPECT_TRUE(changed.empty()) << *changed.begin();
        // Release comes after all checks on the texts, because it gives up the tag they belong to;
        // it must also null the tag and bring the count back.
        tfsAllocReleaseOptions(&o);
        EXPECT_EQ(nullptr, o.tag);
        EXPECT_EQ(tags, psp_liveTagCount());
    }
}

TEST_F(AllocOptions, AFailedWalkStopsAtItsKeyAndKeepsNothing) {
    struct Case {
        const char *options;
        KIV_RETCODE code;
    };
    // The last row shows the order of the checks: "a" is no known key, yet the code is
    // eINVKEYVALUE and not eINVOPTION, so the malformed "$=2" is found before the first key is
    // looked up.
    const Case cases[] = {
        {"autocommit=yes;locale=C;cursortype=1", eINVOPTION}, // the settings before it go too
        {"no_such_key=1", eINVOPTION},
        {"tfstype=simple", eINVOPTIONVALUE},
        {"cache_size=5", eINVOPTIONVALUE},
        {"tos=300", eINVOPTIONVALUE},
        {"docroot=a,b", eINVOPTIONVALUE},
        {"db_size=lots", eINVOPTIONVALUE},
        {"listen", eINVKEYVALUE},
        {"a=1;$=2", eINVKEYVALUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        const uint32_t tags = psp_liveTagCount();
        TFS_ALLOC_OPTIONS o{};
        EXPECT_EQ(c.code, tfsAllocReadOptions(c.options, &o));
        EXPECT_EQ(nullptr, o.tag);
        // A successful walk leaves an empty text here even when the key is absent, so null shows
        // that the configuration was cleared along with the settings.
        EXPECT_EQ(nullptr, o.config.stdout_file);
        EXPECT_EQ(tags, psp_liveTagCount());
    }
}

TEST_F(AllocOptions, KeysOfOneStringLandInTheirRecordsAndTheLastOfARepeatedKeyWins) {
    TFS_ALLOC_OPTIONS o{};
    // Covers blanks around keys and values, mixed case, and a size suffix: "2k" is stored as
    // "2000", so k counts as 1000. The second locale replaces the first.
    ASSERT_EQ(sOKAY, tfsAllocReadOptions(" Locale = C ; AUTOCOMMIT=no;db_size=2k;locale=de_DE;stdout_file=''", &o));
    ASSERT_NE(nullptr, o.db_settings.locale);
    EXPECT_STREQ("de_DE", o.db_settings.locale);
    ASSERT_NE(nullptr, o.sql_settings.autocommit);
    EXPECT_STREQ("false", o.sql_settings.autocommit);
    ASSERT_NE(nullptr, o.db_tfs_settings.db_size);
    EXPECT_STREQ("2000", o.db_tfs_settings.db_size);
    // An empty file name given is the console, as when none is given.
    ASSERT_NE(nullptr, o.config.stdout_file);
    EXPECT_STREQ("", o.config.stdout_file);
    EXPECT_EQ(TFS_TYPE_DEFAULT, o.config.type);
    tfsAllocReleaseOptions(&o);

    // A null string and an empty one both mean no options. The same o is filled again after each
    // release.
    for (const char *none : {static_cast<const char *>(nullptr), ""}) {
        ASSERT_EQ(sOKAY, tfsAllocReadOptions(none, &o));
        ASSERT_NE(nullptr, o.config.stdout_file);
        EXPECT_STREQ("", o.config.stdout_file);
        EXPECT_EQ(TFS_TYPE_DEFAULT, o.config.type);
        // Both transports are on by default; tcp=no or sharedmem=no each leave just the other
        // one's bit.
        EXPECT_EQ(3u, o.config.transportBitmap);
        tfsAllocReleaseOptions(&o);
    }
}

// Fails the first allocation, then the second, and so on, until a walk finishes without meeting
// the failure. Every earlier round must return eNOMEMORY and leave nothing behind.
TEST_F(AllocOptions, TheWalkReleasesEverythingWhenAnAllocationFails) {
    const char *options = "autocommit=yes;locale=C;db_size=1000;logfile=/srv/kiv.log;name=srv";
    kiv::fault::reset();
    uint64_t n = 1;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const uint32_t tags = psp_liveTagCount();
        // The tag count alone would miss a block left on a tag that lives on, so the bytes in use
        // on the global tag are compared too.
        const PSP_TAG_MEM_INFO before = kivtest::tagInfo(PSP_TAG_GLOBAL);
        TFS_ALLOC_OPTIONS o{};
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = tfsAllocReadOptions(options, &o);
        // Read before reset() clears the injection state; the reset then keeps the failure away
        // from the release and the checks below.
        const bool fired = kiv::fault::allocFailed();
        kiv::fault::reset();
        // The failure was set beyond the walk's last allocation, so this round is an ordinary
        // success and ends the loop.
        if (!fired) {
            ASSERT_EQ(sOKAY, rc);
            EXPECT_STREQ("C", o.db_settings.locale);
            tfsAllocReleaseOptions(&o);
            EXPECT_EQ(tags, psp_liveTagCount());
            break;
        }
        ASSERT_EQ(eNOMEMORY, rc);
        EXPECT_EQ(nullptr, o.tag);
        EXPECT_EQ(tags, psp_liveTagCount());
        EXPECT_EQ(before.used.current, kivtest::tagInfo(PSP_TAG_GLOBAL).used.current);
    }
    // n is one more than the number of allocations the walk made, so this asks for at least five
    // and guards against a loop that ended without testing much.
    EXPECT_GT(n, 5u) << "the walk allocates for the parse, the tag and each text";
}

} // namespace
