// Tests of the option vocabulary: the table against the documented list of
// keys and identifiers, its invariants (order, classes, restriction bits),
// and the lookup of a key without regard to case.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "base/options/option_keys.h"

namespace {

// Deliberately a plain pair with an integer and not the table's own row type, so the expected
// values are bare numbers that do not pass through the named identifiers.
struct Row {
    const char *name;
    uint32_t value;
};

// The vocabulary as documented, written out independently of the table.
const Row kDocumented[] = {
    {"autocommit", 0x4016},
    {"btreeuse", 0x802B},
    {"bytes_per_utf8_char", 0x12008},
    {"cache_size", 0x2004},
    {"cursortype", 0x802C},
    {"dateformat", 0x4018},
    {"db_size", 0x3010},
    {"dbuserid", 0x1200B},
    {"debugmode", 0x4022},
    {"defaultopenmode", 0x24027},
    {"defaulttransaction", 0x24025},
    {"diskless", 0x1038},
    {"distinctcachesize", 0x401D},
    {"docroot", 0x1033},
    {"drop", 0x13041},
    {"durability", 0x302D},
    {"error_format", 0x2007},
    {"generateproccfile", 0x4029},
    {"groupbycachesize", 0x401E},
    {"idindex_cache_size", 0x3031},
    {"idindex_flush_threshold", 0x3015},
    {"idindex_flush_threshold_on_close", 0x3014},
    {"ignoreimporterrors", 0x4028},
    {"item_format", 0x2005},
    {"keep_alive_on", 0x1044},
    {"listen", 0x1036},
    {"locale", 0x12006},
    {"logfile", 0x103C},
    {"name", 0x103A},
    {"obj_compress_method", 0x2030},
    {"obj_compress_min_size", 0x202F},
    {"optimizeparameters", 0x402A},
    {"optthreshold", 0x4023},
    {"orderbycachesize", 0x401F},
    {"pack_file_size", 0x300F},
    {"pack_write_chunk_size", 0x300E},
    {"procs_dir", 0x52013},
    {"readonly", 0x1037},
    {"rebuild_idindex", 0x13040},
    {"reservebytes", 0x401C},
    {"roundingmode", 0x24042},
    {"sharedmem", 0x103F},
    {"slotspercachenode", 0x4021},
    {"snapshotmode", 0x24017},
    {"sortcostfactor", 0x4020},
    {"stdout_file", 0x103D},
    {"storage", 0x13003},
    {"tcp", 0x103E},
    {"tfstype", 0x1032},
    {"time_zone", 0x12009},
    {"timeformat", 0x4019},
    {"timeout", 0x3001},
    {"tos", 0x1043},
    {"transactionisolevel", 0x24026},
    {"txtest", 0x200C},
    {"unicode_enabled", 0x12002},
    {"vacuum_percentage", 0x3011},
    {"vacuum_read_chunk_size", 0x3012},
    {"vacuum_write_chunk_size", 0x3013},
    {"verbose", 0x1039},
    {"wildall", 0x401A},
    {"wildone", 0x401B},
};

TEST(OptionKeys, TableIsTheDocumentedVocabulary) {
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    // The function must hand out the global table itself and not a copy, since other tests here
    // use kiv_config_opts directly.
    ASSERT_EQ(table, kiv_config_opts);
    ASSERT_EQ(62u, count);
    // Both sizes are asserted before the loop, because i indexes the documented list as well as
    // the table. A new option therefore needs a row in both and a new total above.
    ASSERT_EQ(std::size(kDocumented), count);
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_NE(nullptr, table[i].name) << "row " << i;
        // Rows are compared by position, so the documented list has to stay in the same sorted
        // order as the table.
        EXPECT_STREQ(kDocumented[i].name, table[i].name) << "row " << i;
        EXPECT_EQ(kDocumented[i].value, static_cast<uint32_t>(table[i].value)) << table[i].name;
    }
    // The count is optional; a caller who knows the size may pass null.
    EXPECT_EQ(table, b_optionGetConfigTable(nullptr));
}

// The identifiers that code names spell the documented values.
TEST(OptionKeys, NamedIdentifiers) {
    // A sample that ties names used in code to key texts, mostly where the two differ, such as
    // KIV_OPT_CACHESLOTS for "slotspercachenode".
    const std::map<std::string, KIV_OPTS> named = {
        {"docroot", KIV_OPT_DOCROOT},       {"procs_dir", KIV_OPT_PROCS_DIR},
        {"timeout", KIV_OPT_TIMEOUT},       {"drop", KIV_OPT_DROP},
        {"dateformat", KIV_OPT_DATEFMT},    {"slotspercachenode", KIV_OPT_CACHESLOTS},
        {"tfstype", KIV_OPT_TFS_TYPE},      {"keep_alive_on", KIV_OPT_KEEP_ALIVE_ON},
        {"cursortype", KIV_OPT_CURSORTYPE}, {"vacuum_write_chunk_size", KIV_OPT_VACUUM_WRITE_CHUNK_SIZE},
    };
    for (const auto &[name, id] : named) {
        const KIV_CONFIG_OPT_KEY *row = nullptr;
        // ASSERT, because row stays null after a failed lookup and is read on the next line.
        ASSERT_EQ(sOKAY, b_optionGetKey(name.c_str(), kiv_config_opts, KIV_CONFIG_OPT_COUNT, &row)) << name;
        EXPECT_EQ(id, row->value) << name;
    }
    // These three have no key in the table. They follow directly after the highest running number
    // there, 0x44 (68) of "keep_alive_on", and the invariants below keep table rows under 69.
    EXPECT_EQ(69, KIV_OPT_DB_INFO_PACK);
    EXPECT_EQ(70, KIV_OPT_DB_INFO_PACK_ID);
    EXPECT_EQ(71, KIV_OPT_DB_INFO_IDINDEX);
}

TEST(OptionKeys, Invariants) {
    std::set<uint32_t> values;
    std::map<uint32_t, int> perClass;
    // Collects the names for each running number, so that the end of the test can tell the one
    // permitted clash from a new one.
    std::map<uint32_t, std::set<std::string>> sharedNumbers;
    for (uint32_t i = 0; i < KIV_CONFIG_OPT_COUNT; ++i) {
        const KIV_CONFIG_OPT_KEY &r = kiv_config_opts[i];
        const uint32_t v = static_cast<uint32_t>(r.value);
        SCOPED_TRACE(r.name);
        // Lower case, so byte order and case-insensitive order agree.
        for (const char *p = r.name; *p != '\0'; ++p) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(*p)));
        if (i > 0) {
            // Strictly less, so a name that appears twice fails here as well as one out of order.
            EXPECT_LT(strcmp(kiv_config_opts[i - 1].name, r.name), 0) << "order";
        }
        // insert reports false in second when the value is already present, which catches a full
        // identifier used by two rows.
        EXPECT_TRUE(values.insert(v).second) << "identifier used twice";
        EXPECT_NE(0u, v & KIV_OPT_NUMBER_MASK);
        EXPECT_LT(v & KIV_OPT_NUMBER_MASK, static_cast<uint32_t>(KIV_OPT_DB_INFO_PACK));
        // The three masks must cover each identifier completely. For "procs_dir", 0x52013 splits
        // into number 0x13, class 0x2000 and restrictions 0x50000.
        EXPECT_EQ(0u, v & ~(KIV_OPT_NUMBER_MASK | KIV_OPT_CLASS_MASK | KIV_OPT_RESTRICT_MASK));
        perClass[b_optionClass(r.value)]++;
        sharedNumbers[v & KIV_OPT_NUMBER_MASK].insert(r.name);
    }
    const std::map<uint32_t, int> expected = {{KIV_OPT_CLASS_TFS, 13},
                                              {KIV_OPT_CLASS_DB, 12},
                                              {KIV_OPT_CLASS_DB_TFS, 14},
                                              {KIV_OPT_CLASS_SQL, 21},
                                              {KIV_OPT_CLASS_STMT, 2}};
    // The counts add up to the 62 rows. Comparing whole maps also fails for a class that is not
    // expected at all, since it would add an entry.
    EXPECT_EQ(expected, perClass);
    // Running numbers are unique but for one pair that the vocabulary has
    // always had; the full identifiers differ by class and restriction.
    for (const auto &[number, names] : sharedNumbers) {
        if (names.size() == 1) continue;
        // The pair is 0x52013 and 0x3013: the same number 0x13, told apart by class and
        // restriction bits. Code that identifies an option by its number alone would mix them up.
        EXPECT_EQ(0x13u, number);
        EXPECT_EQ((std::set<std::string>{"procs_dir", "vacuum_write_chunk_size"}), names);
    }
    // Several restrictions can be set at once: 0x50000 is 0x10000 for closed only together with
    // 0x40000 for not in a transaction.
    EXPECT_EQ(KIV_OPT_ONLY_WHEN_CLOSED | KIV_OPT_NOT_IN_TRANS, b_optionRestrictions(KIV_OPT_PROCS_DIR));
    EXPECT_EQ(KIV_OPT_CLASS_DB, b_optionClass(KIV_OPT_PROCS_DIR));
    EXPECT_EQ(KIV_OPT_ONLY_WHEN_CLOSED, b_optionRestrictions(KIV_OPT_DROP));
    EXPECT_EQ(KIV_OPT_NOT_IN_UDF, b_optionRestrictions(KIV_OPT_ROUNDINGMODE));
}

TEST(OptionKeys, LookupIgnoresCase) {
    for (const Row &r : kDocumented) {
        std::string upper = r.name;
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char may hold. Digits and underscores pass unchanged.
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string &spelling : {std::string(r.name), upper}) {
            const KIV_CONFIG_OPT_KEY *row = nullptr;
            ASSERT_EQ(sOKAY, b_optionGetKey(spelling.c_str(), kiv_config_opts, KIV_CONFIG_OPT_COUNT, &row)) << spelling;
            EXPECT_EQ(r.value, static_cast<uint32_t>(row->value)) << spelling;
        }
    }
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    ASSERT_EQ(sOKAY, b_optionGetKey("DocRoot", kiv_config_opts, KIV_CONFIG_OPT_COUNT, &row));
    // The row carries the table's own spelling, not the one that was asked for.
    EXPECT_STREQ("docroot", row->name);

    // Names that sort before, between and after the rows, and near misses.
    for (const char *missing : {"", "a", "aaa", "autocommitx", "docroo", "docroot_", "zzz", "~", "docroot "}) {
        // Cleared before each lookup, so that a row from an earlier hit cannot hide what a miss
        // leaves in the output.
        row = nullptr;
        EXPECT_EQ(eINVOPTION, b_optionGetKey(missing, kiv_config_opts, KIV_CONFIG_OPT_COUNT, &row)) << missing;
        EXPECT_EQ(nullptr, row) << missing;
    }
    // The lookup has to respect the row count it is given: with 0 rows even a known key is missed,
    // and with 1 row the first key is still found.
    EXPECT_EQ(eINVOPTION, b_optionGetKey("docroot", kiv_config_opts, 0, &row));
    EXPECT_EQ(sOKAY, b_optionGetKey("autocommit", kiv_config_opts, 1, &row));
    // Each of these calls has exactly one null argument and is otherwise valid, so each check is
    // proved separately.
    EXPECT_EQ(eINVNULLARG, b_optionGetKey(nullptr, kiv_config_opts, KIV_CONFIG_OPT_COUNT, &row));
    EXPECT_EQ(eINVNULLARG, b_optionGetKey("tos", nullptr, KIV_CONFIG_OPT_COUNT, &row));
    EXPECT_EQ(eINVNULLARG, b_optionGetKey("tos", kiv_config_opts, KIV_CONFIG_OPT_COUNT, nullptr));
}

} // namespace
