// Tests of option values as text: a walk over the whole vocabulary that
// renders every key of every class from the configuration and from the
// settings and reads each rendering back to the same typed value; the
// forms and refusals of the renderer; the size protocol of the get-option
// calls; one key, named keys and whole classes into a caller's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "kivtest.h"

namespace {

using cfgtest::Records;

// One key: the option value that sets it away from its default, and the
// texts it renders as: the default and the set value from the
// configuration, the set value from the settings (nullptr: the settings do
// not take the key). A nullptr set value means the key cannot be set.
struct KeyCase {
    const char *key;
    std::string set;
    const char *renderedDefault;
    std::string renderedSet;
    const char *renderedSetting;
    bool quote = false; // a free text: written between apostrophes in an option string
};

std::vector<KeyCase> keyCases(const std::string &dir) {
    return {
        // database handle
        {"cache_size", "30k", "20000", "30000", "30000"},
        {"item_format", "expanded", "COMPACT", "EXPANDED", "expanded"},
        {"error_format", "'%A: %E'", "", "%A: %E", "%A: %E", true},
        {"txtest", "yes", "false", "true", "true"},
        {"obj_compress_min_size", "1k", "4096", "1000", "1000"},
        {"obj_compress_method", "zero", "LZMA", "ZERO", "zero"},
        {"unicode_enabled", "", "false", "", nullptr},
        {"locale", "'sv_SE'", "", "sv_SE", "sv_SE", true},
        {"bytes_per_utf8_char", "2", "4", "2", nullptr},
        {"time_zone", "-90", "0", "-90", "-90"},
        {"dbuserid", "'ann'", "", "ann", "ann", true},
        {"procs_dir", "'" + dir + "'", "", dir, dir.c_str(), true},
        // database on a file server
        {"db_size", "20g", "21474836480", "20000000000", "20000000000"},
        {"vacuum_percentage", "35", "20", "35", "35"},
        {"vacuum_read_chunk_size", "1m", "655360", "1000000", "1000000"},
        {"vacuum_write_chunk_size", "64k", "65536", "64000", "64000"},
        {"pack_write_chunk_size", "256k", "131072", "256000", "256000"},
        {"pack_file_size", "2g", "2147483648", "2000000000", "2000000000"},
        {"idindex_flush_threshold_on_close", "100k", "0", "100000", "100000"},
        {"idindex_flush_threshold", "200k", "655360", "200000", "200000"},
        {"idindex_cache_size", "10", "65536000", "10", "10"},
        {"storage", "inmemory_load", "", "INMEMORY_LOAD", "inmemory_load"},
        {"durability", "consistent", "DURABLE", "CONSISTENT", "consistent"},
        {"rebuild_idindex", "on", "false", "true", "true"},
        {"drop", "yes", "false", "true", "true"},
        {"timeout", "-1", "10", "-1", "-1"},
        // SQL
        {"autocommit", "yes", "false", "true", "true"},
        {"snapshotmode", "auto", "MANUAL", "AUTO", "auto"},
        {"dateformat", "dd.mm.yyyy", "YYYY-MM-DD", "DD.MM.YYYY", "dd.mm.yyyy"},
        {"timeformat", "hh:mm:ss", "HH:MM:SS.FFFF", "HH:MM:SS", "hh:mm:ss"},
        {"wildall", "*", "'%'", "'*'", "'*'"},
        {"wildone", "?", "'_'", "'?'", "'?'"},
        {"reservebytes", "5g", "0", "5000000000", "5000000000"},
        {"distinctcachesize", "1k", "10000", "1000", "1000"},
        {"groupbycachesize", "2000", "10000", "2000", "2000"},
        {"orderbycachesize", "3000", "10000", "3000", "3000"},
        {"sortcostfactor", "0.25", "6.2E-05", "0.25", "0.250000"},
        {"slotspercachenode", "100", "64", "100", "100"},
        {"debugmode", "-3", "0", "-3", "-3"},
        {"optthreshold", "12", "0", "12", "12"},
        {"defaulttransaction", "snapshot", "UPDATE", "SNAPSHOT", "snapshot"},
        {"defaultopenmode", "readonly", "SHARED", "READONLY", "readonly"},
        {"ignoreimporterrors", "yes", "false", "true", "true"},
        {"generateproccfile", "yes", "false", "true", "true"},
        {"optimizeparameters", "no", "true", "false", "false"},
        {"transactionisolevel", "read_uncommitted", "SERIALIZABLE", "READ_UNCOMMITTED", "read_uncommitted"},
        {"roundingmode", "down", "NEAREST_TIES_TO_EVEN", "DOWN", "down"},
        // file server (no settings record: the file server renders its own)
        {"tfstype", "hybrid", "DEFAULT", "HYBRID", nullptr},
        {"docroot", "'/srv/kiv'", "", "/srv/kiv", nullptr, true},
        {"name", "'server one'", "", "server one", nullptr, true},
        {"logfile", "'/var/log/kiv.log'", "", "/var/log/kiv.log", nullptr, true},
        {"stdout_file", "'/var/log/kiv.out'", "", "/var/log/kiv.out", nullptr, true},
        {"listen", "yes", "false", "true", nullptr},
        {"readonly", "yes", "false", "true", nullptr},
        {"diskless", "yes", "false", "true", nullptr},
        {"verbose", "yes", "false", "true", nullptr},
        {"tcp", "no", "true", "false", nullptr},
        {"sharedmem", "no", "true", "false", nullptr},
        {"tos", "16", "0", "16", nullptr},
        {"keep_alive_on", "yes", "false", "true", nullptr},
    };
}

// The field of a file-server key in its configuration (the file server
// renders these itself, through b_optionBufferIntoString).
const void *tfsField(KIV_OPTS key, const KIV_TFS_CONFIGURATION &c) {
    switch (key) {
        case KIV_OPT_DOCROOT:
            return &c.docroot;
        case KIV_OPT_NAME:
            return &c.name;
        case KIV_OPT_LOGFILE:
            return &c.logfile;
        case KIV_OPT_STDOUT_FILE:
            return &c.stdout_file;
        case KIV_OPT_LISTEN:
            return &c.start_listener;
        case KIV_OPT_READONLY:
            return &c.rd_only;
        case KIV_OPT_DISKLESS:
            return &c.no_disk;
        case KIV_OPT_VERBOSE:
            return &c.verbose;
        case KIV_OPT_TCP:
        case KIV_OPT_SHAREDMEM:
            return &c.transportBitmap;
        case KIV_OPT_TOS:
            return &c.tos;
        case KIV_OPT_KEEP_ALIVE_ON:
            return &c.ka_on;
        default:
            return nullptr;
    }
}

// The value in effect of a key as text: the renderer's, or for the file
// server's own keys the text of the configuration field.
std::string renderConfig(Records &r, const KIV_CONFIG_OPT_KEY *row) {
    char *text = nullptr;
    KIV_RETCODE rc = b_optionConfigurationIntoString(row, r.handle(), &r.db, &r.dbTfs, &r.sql, &text, r.tag);
    EXPECT_EQ(sOKAY, rc);
    if (b_optionClass(row->value) == KIV_OPT_CLASS_TFS && row->value != KIV_OPT_TFS_TYPE) {
        EXPECT_EQ(nullptr, text) << "the file server renders its own keys";
        rc = b_optionBufferIntoString(row->value, tfsField(row->value, r.tfs), &text, r.tag);
        EXPECT_EQ(sOKAY, rc);
    }
    return text != nullptr ? text : "(no text)";
}

std::string renderSetting(Records &r, const KIV_CONFIG_OPT_KEY *row) {
    char *text = nullptr;
    const KIV_RETCODE rc =
        b_optionSettingsIntoString(row, r.handle(), &r.dbSettings, &r.dbTfsSettings, &r.sqlSettings, &text, r.tag);
    if (rc != sOKAY) return "(" + std::to_string(rc) + ")";
    return text != nullptr ? text : "(no text)";
}

// "key=text" as an option string.
std::string optionString(const KeyCase &c, const std::string &text) {
    return std::string(c.key) + "=" + (c.quote ? "'" + text + "'" : text);
}

// Reads rendered text back into fresh records; the handle's kind follows
// the file-server configuration, as the file-server allocation makes it.
void readBack(Records &fresh, const KeyCase &c, const std::string &text, bool intoSettings) {
    ASSERT_EQ(sOKAY, intoSettings ? fresh.applySettingText(optionString(c, text))
                                  : fresh.applyConfigText(optionString(c, text)))
        << optionString(c, text);
    fresh.tfsHead.type = fresh.tfs.type;
}

class OptionVocabulary : public kivtest::TempDirTest {};

TEST_F(OptionVocabulary, EveryKeyRendersAndReadsBack) {
    std::map<std::string, KeyCase> cases;
    for (const KeyCase &c : keyCases(tmp_.path())) cases.emplace(c.key, c);
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    size_t walked = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const KIV_CONFIG_OPT_KEY *row = &table[i];
        SCOPED_TRACE(row->name);
        Records r;
        if (b_optionClass(row->value) == KIV_OPT_CLASS_STMT) {
            // Statement keys belong to the SQL engine's SET executor.
            char *text = nullptr;
            EXPECT_EQ(eINVOPTION,
                      b_optionConfigurationIntoString(row, r.handle(), &r.db, &r.dbTfs, &r.sql, &text, r.tag));
            EXPECT_EQ(eINVOPTION, b_optionSettingsIntoString(row, r.handle(), &r.dbSettings, &r.dbTfsSettings,
                                                             &r.sqlSettings, &text, r.tag));
            const int32_t any = 1;
            EXPECT_EQ(eINVOPTION, b_optionBufferIntoString(row->value, &any, &text, r.tag));
            continue;
        }
        auto found = cases.find(row->name);
        ASSERT_NE(cases.end(), found) << "a key without a case";
        const KeyCase &c = found->second;
        ++walked;

        // The default, and the default read back.
        EXPECT_EQ(c.renderedDefault, renderConfig(r, row));
        if (row->value == KIV_OPT_UNICODE_ENABLED) {
            // The reserved flag renders but can never be set.
            EXPECT_EQ(eNOTIMPLEMENTED, r.applyConfigText(optionString(c, c.renderedDefault)));
            EXPECT_EQ(eNOTIMPLEMENTED, r.applySettingText(optionString(c, c.renderedDefault)));
            EXPECT_EQ("(" + std::to_string(sNOTFOUND) + ")", renderSetting(r, row));
            continue;
        }
        {
            Records fresh;
            readBack(fresh, c, c.renderedDefault, false);
            EXPECT_EQ(r.configs(), fresh.configs());
        }

        // A value set, rendered, read back to the same typed value.
        ASSERT_EQ(sOKAY, r.applyConfigText(std::string(c.key) + "=" + c.set));
        r.tfsHead.type = r.tfs.type;
        const std::string rendered = renderConfig(r, row);
        EXPECT_EQ(c.renderedSet, rendered);
        EXPECT_NE(c.renderedDefault, rendered) << "the case must move the key off its default";
        {
            Records fresh;
            readBack(fresh, c, rendered, false);
            EXPECT_EQ(r.configs(), fresh.configs());
        }

        // The same value as a setting.
        if (b_optionClass(row->value) == KIV_OPT_CLASS_TFS) {
            EXPECT_EQ(row->value == KIV_OPT_TFS_TYPE ? "(" + std::to_string(eINVOPTION) + ")" : "(no text)",
                      renderSetting(r, row));
            continue;
        }
        if (c.renderedSetting == nullptr) {
            EXPECT_EQ(eINVOPTION, r.applySettingText(std::string(c.key) + "=" + c.set));
            EXPECT_EQ("(" + std::to_string(sNOTFOUND) + ")", renderSetting(r, row));
            continue;
        }
        EXPECT_EQ("(" + std::to_string(sNOTFOUND) + ")", renderSetting(r, row)) << "not set yet";
        ASSERT_EQ(sOKAY, r.applySettingText(std::string(c.key) + "=" + c.set));
        const std::string setting = renderSetting(r, row);
        EXPECT_EQ(c.renderedSetting, setting);
        {
            // The setting text reads back to the same setting, and into a
            // configuration to the same typed value.
            Records fresh;
            readBack(fresh, c, setting, true);
            EXPECT_EQ(r.settings(), fresh.settings());
            readBack(fresh, c, setting, false);
            EXPECT_EQ(r.configs(), fresh.configs());
        }
    }
    EXPECT_EQ(cases.size(), walked) << "a case for a key the vocabulary does not hold";
}

TEST(OptionText, RenderedForms) {
    kivtest::Tag tag;
    auto render = [&](KIV_OPTS key, const void *value) {
        char *text = nullptr;
        const KIV_RETCODE rc = b_optionBufferIntoString(key, value, &text, tag);
        return rc == sOKAY ? std::string(text) : "(" + std::to_string(rc) + ")";
    };
    const int32_t minusOne = -1, ten = 10, minusFive = -5;
    EXPECT_EQ("-1", render(KIV_OPT_TIMEOUT, &minusOne));
    EXPECT_EQ("10", render(KIV_OPT_TIMEOUT, &ten));
    EXPECT_EQ("-5", render(KIV_OPT_DEBUG, &minusFive));
    const uint64_t big = UINT64_MAX;
    EXPECT_EQ("18446744073709551615", render(KIV_OPT_RESERVEBYTES, &big));
    const double half = 0.5, small = 1e-10;
    EXPECT_EQ("0.5", render(KIV_OPT_SORTCOST, &half));
    EXPECT_EQ("1E-10", render(KIV_OPT_SORTCOST, &small));
    const char *none = nullptr;
    EXPECT_EQ("", render(KIV_OPT_LOCALE, &none));
    const uint32_t onlyShm = TX_SHM_INT;
    EXPECT_EQ("false", render(KIV_OPT_TCP, &onlyShm));
    EXPECT_EQ("true", render(KIV_OPT_SHAREDMEM, &onlyShm));
    const TFS_TYPE simple = TFS_TYPE_SIMPLE;
    EXPECT_EQ("SIMPLE", render(KIV_OPT_TFS_TYPE, &simple));
    const B_OPTION_DATE_FORMAT us{KIV_MMDDYYYY, '/'};
    EXPECT_EQ("MM/DD/YYYY", render(KIV_OPT_DATEFMT, &us));
    const ZSQL_TRANS_LEVEL snapshot = transLevelSnapshot;
    EXPECT_EQ("SNAPSHOT", render(KIV_OPT_TRANSISOLEVEL, &snapshot));

    // Values outside their enumerations.
    const int32_t bad = 17, badLevel = 9, nested = KIV_TRANS_NESTED_UPDATE;
    EXPECT_EQ("(" + std::to_string(eINVOPTIONVALUE) + ")", render(KIV_OPT_ITEM_FORMAT, &bad));
    EXPECT_EQ("(" + std::to_string(eINVOPTIONVALUE) + ")", render(KIV_OPT_OBJ_COMPRESS_METHOD, &bad));
    EXPECT_EQ("(" + std::to_string(eINVOPTIONVALUE) + ")", render(KIV_OPT_DURABILITY, &bad));
    EXPECT_EQ("(" + std::to_string(eINVOPTIONVALUE) + ")", render(KIV_OPT_STORAGE, &bad));
    EXPECT_EQ("(" + std::to_string(eINVOPTIONVALUE) + ")", render(KIV_OPT_DEFAULTOPENMODE, &bad));
    EXPECT_EQ("(" + std::to_string(eINVOPTIONVALUE) + ")", render(KIV_OPT_TFS_TYPE, &bad));
    EXPECT_EQ("(" + std::to_string(eINVOPTIONVALUE) + ")", render(KIV_OPT_TRANSDEFAULT, &nested));
    EXPECT_EQ("(" + std::to_string(eINVOPTION) + ")", render(KIV_OPT_TRANSISOLEVEL, &badLevel));
    EXPECT_EQ("(" + std::to_string(eINVOPTION) + ")", render(KIV_OPT_ROUNDINGMODE, &bad));
    EXPECT_EQ("(" + std::to_string(eINVOPTION) + ")", render(KIV_OPT_DB_INFO_PACK, &bad));
    char *text = nullptr;
    EXPECT_EQ(eINVOPTION, b_optionRoundingModeToString(static_cast<KIV_BCD_ROUNDING_MODE>(5), &text, tag));
    EXPECT_EQ(eINVNULLARG, b_optionBufferIntoString(KIV_OPT_CACHE_SIZE, &ten, nullptr, tag));
    EXPECT_EQ(eINVNULLARG, b_optionBufferIntoString(KIV_OPT_CACHE_SIZE, nullptr, &text, tag));
}

TEST(OptionText, MissingRecordsAndFileServerKeys) {
    kivtest::Tag tag;
    char *text = reinterpret_cast<char *>(1);
    for (const char *key : {"cache_size", "db_size", "autocommit", "tfstype"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(sNOTFOUND,
                  b_optionConfigurationIntoString(cfgtest::row(key), nullptr, nullptr, nullptr, nullptr, &text, tag));
        EXPECT_EQ(nullptr, text);
    }
    for (const char *key : {"cache_size", "db_size", "autocommit"})
        EXPECT_EQ(sNOTFOUND,
                  b_optionSettingsIntoString(cfgtest::row(key), nullptr, nullptr, nullptr, nullptr, &text, tag));
    EXPECT_EQ(sOKAY,
              b_optionConfigurationIntoString(cfgtest::row("docroot"), nullptr, nullptr, nullptr, nullptr, &text, tag));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(sOKAY,
              b_optionSettingsIntoString(cfgtest::row("listen"), nullptr, nullptr, nullptr, nullptr, &text, tag));
    EXPECT_EQ(eINVOPTION,
              b_optionSettingsIntoString(cfgtest::row("tfstype"), nullptr, nullptr, nullptr, nullptr, &text, tag));
}

TEST(OptionText, AppendAndSizeQueries) {
    // Size queries: one item "a=b" needs 4 bytes, a second ";c=d" raises the
    // total to 9 (one byte per item to spare).
    size_t length = 0;
    EXPECT_EQ(sOKAY, b_optionAppendToString("a", "b", nullptr, 0, &length));
    EXPECT_EQ(4u, length);
    EXPECT_EQ(sOKAY, b_optionAppendToString("c", "d", nullptr, 0, &length));
    EXPECT_EQ(9u, length);
    EXPECT_EQ(sOKAY, b_optionAppendToString(nullptr, "abc", nullptr, 0, &length));
    EXPECT_EQ(4u, length); // a bare value replaces, it does not add up
    EXPECT_EQ(eINVNULLARG, b_optionAppendToString("a", "b", nullptr, 0, nullptr));

    // The reported size is enough.
    char buf[9] = "";
    EXPECT_EQ(sOKAY, b_optionAppendToString("a", "b", buf, sizeof buf, &length));
    EXPECT_STREQ("a=b", buf);
    EXPECT_EQ(4u, length);
    EXPECT_EQ(sOKAY, b_optionAppendToString("c", "d", buf, sizeof buf, &length));
    EXPECT_STREQ("a=b;c=d", buf);
    EXPECT_EQ(8u, length);

    // One byte less and the second item stays out; the buffer is unchanged.
    char small[8] = "";
    EXPECT_EQ(sOKAY, b_optionAppendToString("a", "b", small, sizeof small, &length));
    EXPECT_EQ(sTRUNCATE, b_optionAppendToString("c", "d", small, sizeof small, &length));
    EXPECT_STREQ("a=b", small);
    EXPECT_EQ(4u, length);

    // A first item and a bare value need exactly their bytes.
    char four[4] = "";
    EXPECT_EQ(sOKAY, b_optionAppendToString("a", "b", four, sizeof four, nullptr));
    EXPECT_STREQ("a=b", four);
    char three[3] = "";
    EXPECT_EQ(sTRUNCATE, b_optionAppendToString("a", "b", three, sizeof three, &length));
    EXPECT_STREQ("", three);
    EXPECT_EQ(1u, length);
    EXPECT_EQ(sOKAY, b_optionAppendToString(nullptr, "xyz", four, sizeof four, &length));
    EXPECT_STREQ("xyz", four);
    EXPECT_EQ(sTRUNCATE, b_optionAppendToString(nullptr, "wxyz", four, sizeof four, &length));
    EXPECT_STREQ("xyz", four);
    EXPECT_EQ(sTRUNCATE, b_optionAppendToString(nullptr, "", four, 0, &length));
    // A buffer with no terminator within its size takes nothing.
    char full[3] = {'x', 'y', 'z'};
    EXPECT_EQ(sTRUNCATE, b_optionAppendToString("a", "b", full, sizeof full, nullptr));
    EXPECT_EQ('z', full[2]);
}

TEST(OptionText, OneKeyIntoABuffer) {
    Records r;
    ASSERT_EQ(sOKAY, r.applySettingText("wildall=%;cache_size=2k"));
    ASSERT_EQ(sOKAY, r.applyConfigText("cache_size=2k"));
    char buf[64];
    size_t length = 0;
    auto setting = [&](const char *key) {
        strcpy(buf, "junk");
        const KIV_RETCODE rc = b_optionGetSettingIntoString(key, r.handle(), &r.sqlSettings, &r.dbSettings,
                                                            &r.dbTfsSettings, buf, sizeof buf, &length);
        return rc == sOKAY ? std::string(buf) : "(" + std::to_string(rc) + ")";
    };
    auto config = [&](const char *key) {
        strcpy(buf, "junk");
        const KIV_RETCODE rc =
            b_optionGetConfigurationValueIntoString(key, r.handle(), &r.sql, &r.db, &r.dbTfs, buf, sizeof buf, &length);
        return rc == sOKAY ? std::string(buf) : "(" + std::to_string(rc) + ")";
    };
    EXPECT_EQ("'%'", setting("wildall"));
    EXPECT_EQ("'%'", config("WildAll"));
    EXPECT_EQ("2000", setting("cache_size"));
    EXPECT_EQ(5u, length);
    EXPECT_EQ("", setting("db_size")); // not set
    EXPECT_EQ("", setting("docroot")); // the file server's
    EXPECT_EQ("(" + std::to_string(eINVOPTION) + ")", setting("tfstype"));
    EXPECT_EQ("(" + std::to_string(eINVOPTION) + ")", setting("no_such_key"));
    EXPECT_EQ("DEFAULT", config("tfstype"));
    EXPECT_EQ("2147483648", config("pack_file_size"));
    EXPECT_EQ("", config("docroot"));
    EXPECT_EQ("(" + std::to_string(eINVOPTION) + ")", config("cursortype"));
    EXPECT_EQ(sNOTFOUND, b_optionGetConfigurationValueIntoString("cache_size", nullptr, nullptr, nullptr, nullptr, buf,
                                                                 64, nullptr));
    // A size query.
    EXPECT_EQ(sOKAY, b_optionGetConfigurationValueIntoString("db_size", r.handle(), &r.sql, &r.db, &r.dbTfs, nullptr, 0,
                                                             &length));
    EXPECT_EQ(12u, length); // "21474836480"
}

// A whole class or the whole vocabulary into a caller's buffer.
class OptionLists : public ::testing::Test {
  protected:
    Records r;
    std::string configs(const char *keywords, uint32_t mask, size_t size, KIV_RETCODE expected) {
        std::string buf(size, 'J'); // junk: the call empties the buffer first
        size_t length = 99;
        EXPECT_EQ(expected,
                  b_optionGetConfigurationValuesIntoString(keywords, mask, r.handle(), &r.sql, &r.db, &r.dbTfs,
                                                           size ? buf.data() : nullptr, size, &length));
        lastLength = length;
        return size ? std::string(buf.c_str()) : std::string();
    }
    std::string settings(const char *keywords, uint32_t mask, size_t size, KIV_RETCODE expected) {
        std::string buf(size, 'J');
        size_t length = 99;
        EXPECT_EQ(expected,
                  b_optionGetSettingsIntoString(keywords, mask, r.handle(), &r.sqlSettings, &r.dbSettings,
                                                &r.dbTfsSettings, size ? buf.data() : nullptr, size, &length));
        lastLength = length;
        return size ? std::string(buf.c_str()) : std::string();
    }
    size_t lastLength = 0;
};

TEST_F(OptionLists, TruncationLeavesWhatFitted) {
    // The first SQL item, "autocommit=false", does not fit 8 bytes.
    EXPECT_EQ("", configs(nullptr, KIV_OPT_CLASS_SQL, 8, sTRUNCATE));
    EXPECT_EQ("", settings(nullptr, KIV_OPT_CLASS_SQL, 8, sTRUNCATE));
    EXPECT_EQ("autocommit=false", configs(nullptr, KIV_OPT_CLASS_SQL, 30, sTRUNCATE));
    EXPECT_EQ(17u, lastLength);
}

TEST_F(OptionLists, AClassReadsBackWhole) {
    ASSERT_EQ(sOKAY, r.applyConfigText("wildone='?';dateformat=mm/dd/yyyy;sortcostfactor=0.125;roundingmode=up"));
    configs(nullptr, KIV_OPT_CLASS_SQL, 0, sOKAY);
    const size_t needed = lastLength;
    const std::string text = configs(nullptr, KIV_OPT_CLASS_SQL, needed, sOKAY);
    EXPECT_EQ(0u, text.find("autocommit=false;dateformat=MM/DD/YYYY;debugmode=0;")) << text;
    EXPECT_NE(std::string::npos, text.find(";wildall='%';wildone='?'")) << text;
    EXPECT_EQ(text.size() + 1, lastLength);
    // An item after the first needs one byte more than its text.
    EXPECT_EQ(text, configs(nullptr, KIV_OPT_CLASS_SQL, text.size() + 2, sOKAY));
    const std::string cut = configs(nullptr, KIV_OPT_CLASS_SQL, text.size() + 1, sTRUNCATE);
    EXPECT_EQ(text.substr(0, text.rfind(';')), cut);
    // The whole text is an option string that reproduces the options.
    Records fresh;
    ASSERT_EQ(sOKAY, fresh.applyConfigText(text)) << text;
    EXPECT_EQ(cfgtest::dump(r.sql), cfgtest::dump(fresh.sql));

    ASSERT_EQ(sOKAY, r.applyConfigText("cache_size=999;item_format=expanded;locale=en"));
    const std::string db = configs(nullptr, KIV_OPT_CLASS_DB, 1024, sOKAY);
    // Texts that are not set render empty and are left out.
    EXPECT_EQ("bytes_per_utf8_char=4;cache_size=999;item_format=EXPANDED;locale=en;"
              "obj_compress_method=LZMA;obj_compress_min_size=4096;time_zone=0;txtest=false",
              db);
    Records fresh2;
    ASSERT_EQ(sOKAY, fresh2.applyConfigText(db)) << db;
    EXPECT_EQ(cfgtest::dump(r.db), cfgtest::dump(fresh2.db));
}

// Every key of the database-on-file-server configuration: a storage medium
// that is not set renders empty and is left out, not written as "storage=";
// once set it is there, and either text reads back as the same options.
TEST_F(OptionLists, UnsetStorageIsLeftOut) {
    const std::string unset = configs(nullptr, KIV_OPT_CLASS_DB_TFS, 1024, sOKAY);
    EXPECT_EQ(std::string::npos, unset.find("storage")) << unset;
    EXPECT_EQ(std::string::npos, unset.find("=;")) << unset;
    EXPECT_NE('=', unset.back()) << unset;
    Records fresh;
    ASSERT_EQ(sOKAY, fresh.applyConfigText(unset)) << unset;
    EXPECT_EQ(cfgtest::dump(r.dbTfs), cfgtest::dump(fresh.dbTfs));

    ASSERT_EQ(sOKAY, r.applyConfigText("storage=inmemory_load"));
    const std::string set = configs(nullptr, KIV_OPT_CLASS_DB_TFS, 1024, sOKAY);
    EXPECT_NE(std::string::npos, set.find(";storage=INMEMORY_LOAD;")) << set;
    Records fresh2;
    ASSERT_EQ(sOKAY, fresh2.applyConfigText(set)) << set;
    EXPECT_EQ(cfgtest::dump(r.dbTfs), cfgtest::dump(fresh2.dbTfs));
}

TEST_F(OptionLists, SettingsOfAClass) {
    ASSERT_EQ(sOKAY, r.applySettingText("drop=yes;timeout=inf"));
    EXPECT_EQ("db_size=;drop=true;durability=;idindex_cache_size=;idindex_flush_threshold=;"
              "idindex_flush_threshold_on_close=;pack_file_size=;pack_write_chunk_size=;rebuild_idindex=;storage=;"
              "timeout=-1;vacuum_percentage=;vacuum_read_chunk_size=;vacuum_write_chunk_size=",
              settings(nullptr, KIV_OPT_CLASS_DB_TFS, 1024, sOKAY));
    // The file server keeps no settings here: nothing to show.
    EXPECT_EQ("", settings(nullptr, KIV_OPT_CLASS_TFS, 64, sOKAY));
    EXPECT_EQ(0u, lastLength);
}

TEST_F(OptionLists, WholeVocabulary) {
    // Every key of every class, from records that all exist; statement keys,
    // the reserved flag and (for settings) "tfstype" are left out.
    const std::string all = configs(nullptr, 0, 4096, sOKAY);
    EXPECT_EQ(0u, all.find("autocommit=false;bytes_per_utf8_char=4;cache_size=20000;dateformat=YYYY-MM-DD;")) << all;
    EXPECT_NE(std::string::npos, all.find(";tfstype=DEFAULT;")) << all;
    EXPECT_EQ(std::string::npos, all.find("btreeuse")) << all;
    EXPECT_EQ(std::string::npos, all.find("unicode_enabled")) << all;
    EXPECT_EQ(std::string::npos, all.find("docroot")) << all; // rendered by the file server
    // Without the handle and the SQL options those keys are skipped.
    const std::string some = [&] {
        char buf[4096];
        EXPECT_EQ(sOKAY, b_optionGetConfigurationValuesIntoString(nullptr, 0, nullptr, nullptr, &r.db, &r.dbTfs, buf,
                                                                  sizeof buf, nullptr));
        return std::string(buf);
    }();
    EXPECT_EQ(0u, some.find("bytes_per_utf8_char=4;cache_size=20000;db_size=21474836480;")) << some;
    EXPECT_EQ(std::string::npos, some.find("autocommit")) << some;
    EXPECT_EQ(std::string::npos, some.find("tfstype")) << some;

    const std::string unset = settings(nullptr, 0, 4096, sOKAY);
    EXPECT_EQ(0u, unset.find("autocommit=;bytes_per_utf8_char=;cache_size=;dateformat=;")) << unset;
    EXPECT_EQ(std::string::npos, unset.find("tfstype")) << unset;
    EXPECT_EQ(std::string::npos, unset.find("docroot")) << unset;
    // A size query over the same walk is enough for it.
    settings(nullptr, 0, 0, sOKAY);
    EXPECT_GE(lastLength, unset.size() + 1);
    EXPECT_EQ(unset, settings(nullptr, 0, lastLength, sOKAY));
}

TEST_F(OptionLists, NamedKeys) {
    ASSERT_EQ(sOKAY, r.applySettingText("cache_size=300;db_size=1k"));
    EXPECT_EQ("cache_size=300;db_size=1000", settings("cache_size;DB_SIZE", 0, 64, sOKAY));
    EXPECT_EQ("cache_size=300", settings(";cache_size;;db_size;", KIV_OPT_CLASS_DB, 64, sOKAY));
    EXPECT_EQ("cache_size=300", settings("cache_size;locale", 0, 64, sNOTFOUND)); // locale is not set
    // Configuration values alone, each replacing the last, unless a class is named.
    EXPECT_EQ("21474836480", configs("cache_size;db_size", 0, 64, sOKAY));
    EXPECT_EQ("cache_size=20000", configs("cache_size;db_size", KIV_OPT_CLASS_DB, 64, sOKAY));
    EXPECT_EQ("", configs("docroot", 0, 64, sOKAY));
    configs("cache_size;nosuchkey", 0, 64, eINVOPTION);
    configs("cache_size;'db_size'", 0, 64, eSYNTAX);
    configs("1", 0, 64, eSYNTAX);
    settings("tfstype", 0, 64, eINVOPTION);
    configs("btreeuse", 0, 64, eINVOPTION);
    EXPECT_EQ(sNOTFOUND, b_optionGetConfigurationValuesIntoString("autocommit", 0, nullptr, nullptr, &r.db, &r.dbTfs,
                                                                  nullptr, 0, &lastLength));
}

} // namespace
