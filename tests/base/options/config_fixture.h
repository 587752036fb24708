// config_fixture.h - what the tests of the typed configurations share: the
// four configurations and three settings records on one tag, an option
// string applied to them key by key the way a handle applies it, and dumps
// that show every field of a record (so that "unchanged" and "equal" are
// checked field by field).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "base/options/db_config.h"
#include "base/options/db_tfs_config.h"
#include "base/options/keyvalue.h"
#include "kivtest.h"
#include "base/options/option_keys.h"
#include "base/options/option_text.h"
#include "base/options/sql_options.h"
#include "base/options/tfs_config.h"

namespace cfgtest {

// Releases a parsed option string when its Kv goes out of scope. A deleter has no way to return a
// code, so the result of b_keyvalueDestroy is dropped. unique_ptr does not call the deleter for a
// null pointer, so a Kv that holds nothing is fine to destroy.
struct KvDeleter {
    void operator()(b_keyvalue *kv) const { (void)b_keyvalueDestroy(kv); }
};
using Kv = std::unique_ptr<b_keyvalue, KvDeleter>;

// A parsed option string (keys without regard to case); a text the parser
// refuses fails the test.
inline Kv parse(const std::string &text) {
    // Starts as null so that a refused text does not hand back an indeterminate pointer.
    B_KEYVALUE kv = nullptr;
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning Kv
    // cannot do. After a refusal the function therefore carries on, and a caller that must not
    // continue with null has to check the result, as runCases does.
    EXPECT_EQ(sOKAY, b_keyvalueCreate(text.c_str(), KIV_FALSE, &kv)) << text;
    return Kv(kv);
}

// Finds the vocabulary entry of a key for tests that call an applier directly. A key missing from
// kiv_config_opts fails the test, but the function still returns, with r null unless the lookup
// set it.
inline const KIV_CONFIG_OPT_KEY *row(const char *key) {
    const KIV_CONFIG_OPT_KEY *r = nullptr;
    EXPECT_EQ(sOKAY, b_optionGetKey(key, kiv_config_opts, KIV_CONFIG_OPT_COUNT, &r)) << key;
    return r;
}

// Keeps an absent text apart from an empty one: null gives (none), "" gives two quotes with
// nothing between them, and a text that itself reads (none) appears quoted.
inline std::string str(const char *s) { return s == nullptr ? "(none)" : "'" + std::string(s) + "'"; }

// The labels and the single blanks between fields are matched literally by the expectations of the
// tests, and the test of the defaults compares the whole string. Renaming a label or moving a
// field here means changing those texts too. A field added to the record must be added here, or
// changes to it go unseen.
inline std::string dump(const KIV_DB_CONFIGURATION &c) {
    return "locale=" + str(c.locale) + " db_user_id=" + str(c.db_user_id) + " procs_dir=" + str(c.procs_dir) +
           " error_format=" + str(c.error_format) + " row_format=" + std::to_string(c.row_format) +
           " item_format=" + std::to_string(c.item_format) + " cache_size=" + std::to_string(c.cache_size) +
           " time_zone=" + std::to_string(c.time_zone) + " unicode_enabled=" + std::to_string(c.unicode_enabled) +
           " tx_test=" + std::to_string(c.tx_test) + " obj_compress_method=" + std::to_string(c.obj_compress_method) +
           " obj_compress_min_size=" + std::to_string(c.obj_compress_min_size) +
           " bytes_per_utf8_char=" + std::to_string(c.bytes_per_utf8_char);
}

// Each field of the settings is a text, even the numeric ones, so a setting never given shows as
// (none) and not as a default value. The labels match those of the configuration's dump.
inline std::string dump(const KIV_DB_SETTINGS &s) {
    return "locale=" + str(s.locale) + " db_user_id=" + str(s.db_user_id) + " procs_dir=" + str(s.procs_dir) +
           " error_format=" + str(s.error_format) + " row_format=" + str(s.row_format) +
           " item_format=" + str(s.item_format) + " cache_size=" + str(s.cache_size) +
           " time_zone=" + str(s.time_zone) + " unicode_enabled=" + str(s.unicode_enabled) +
           " tx_test=" + str(s.tx_test) + " obj_compress_method=" + str(s.obj_compress_method) +
           " obj_compress_min_size=" + str(s.obj_compress_min_size) +
           " bytes_per_utf8_char=" + str(s.bytes_per_utf8_char);
}

// Two labels share an ending with a label of the database-handle dump: idindex_cache_size contains
// cache_size. The search in runCases relies on the blank in front of a label to tell such names
// apart.
inline std::string dump(const KIV_DB_TFS_CONFIGURATION &c) {
    return "db_size=" + std::to_string(c.db_size) + " vacuum_percentage=" + std::to_string(c.vacuum_percentage) +
           " vacuum_read_chunk_size=" + std::to_string(c.vacuum_read_chunk_size) +
           " vacuum_write_chunk_size=" + std::to_string(c.vacuum_write_chunk_size) +
           " vacuum_wait=" + std::to_string(c.vacuum_wait) +
           " pack_write_chunk_size=" + std::to_string(c.pack_write_chunk_size) +
           " pack_file_size=" + std::to_string(c.pack_file_size) +
           " idindex_flush_threshold_on_close=" + std::to_string(c.idindex_flush_threshold_on_close) +
           " idindex_flush_threshold=" + std::to_string(c.idindex_flush_threshold) +
           " idindex_cache_size=" + std::to_string(c.idindex_cache_size) +
           " storage_media=" + std::to_string(c.storage_media) + " durability=" + std::to_string(c.durability) +
           " rebuild_idindex=" + std::to_string(c.rebuild_idindex) + " drop=" + std::to_string(c.drop) +
           " lock_timeout=" + std::to_string(c.lock_timeout);
}

inline std::string dump(const KIV_DB_TFS_SETTINGS &s) {
    return "db_size=" + str(s.db_size) + " vacuum_percentage=" + str(s.vacuum_percentage) +
           " vacuum_read_chunk_size=" + str(s.vacuum_read_chunk_size) +
           " vacuum_write_chunk_size=" + str(s.vacuum_write_chunk_size) + " vacuum_wait=" + str(s.vacuum_wait) +
           " pack_write_chunk_size=" + str(s.pack_write_chunk_size) + " pack_file_size=" + str(s.pack_file_size) +
           " idindex_flush_threshold_on_close=" + str(s.idindex_flush_threshold_on_close) +
           " idindex_flush_threshold=" + str(s.idindex_flush_threshold) +
           " idindex_cache_size=" + str(s.idindex_cache_size) + " storage_media=" + str(s.storage_media) +
           " durability=" + str(s.durability) + " rebuild_idindex=" + str(s.rebuild_idindex) + " drop=" + str(s.drop) +
           " lock_timeout=" + str(s.lock_timeout);
}

// The one configuration without a settings counterpart, so there is no second overload for this
// class.
inline std::string dump(const KIV_TFS_CONFIGURATION &c) {
    return "rd_only=" + std::to_string(c.rd_only) + " no_disk=" + std::to_string(c.no_disk) +
           " verbose=" + std::to_string(c.verbose) + " tos=" + std::to_string(c.tos) +
           " keepalive=" + std::to_string(c.keepalive) + " ka_on=" + std::to_string(c.ka_on) +
           " logfile=" + str(c.logfile) + " stdout_file=" + str(c.stdout_file) + " name=" + str(c.name) +
           " docroot=" + str(c.docroot) + " transportBitmap=" + std::to_string(c.transportBitmap) +
           " type=" + std::to_string(c.type) + " start_listener=" + std::to_string(c.start_listener);
}

inline std::string exactDouble(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

// The separator and the two wildcards are single characters, wrapped in a one-character string
// because std::to_string would print their numeric codes.
inline std::string dump(const KIV_SQL_OPTIONS &o) {
    return "autocommit=" + std::to_string(o.autocommit) + " useSnapshot=" + std::to_string(o.useSnapshot) +
           " date_format=" + std::to_string(o.date_format) + " date_sep=" + std::string(1, o.date_sep) +
           " time_format=" + std::to_string(o.time_format) + " wildAll=" + std::string(1, o.wildAll) +
           " wildOne=" + std::string(1, o.wildOne) + " reserveBytes=" + std::to_string(o.reserveBytes) +
           " distinctCacheSize=" + std::to_string(o.distinctCacheSize) +
           " groupByCacheSize=" + std::to_string(o.groupByCacheSize) +
           " orderByCacheSize=" + std::to_string(o.orderByCacheSize) +
           " optSortFactor=" + exactDouble(o.optSortFactor) + " cacheSlots=" + std::to_string(o.cacheSlots) +
           " debugOpt=" + std::to_string(o.debugOpt) + " optThreshold=" + std::to_string(o.optThreshold) +
           " transDefault=" + std::to_string(o.transDefault) + " defaultOpenMode=" + std::to_string(o.defaultOpenMode) +
           " ignoreImpError=" + std::to_string(o.ignoreImpError) + " genProcCFile=" + std::to_string(o.genProcCFile) +
           " optParams=" + std::to_string(o.optParams) + " debugOptPlan=" + std::to_string(o.debugOptPlan) +
           " debugOptTables=" + std::to_string(o.debugOptTables) + " debugProc=" + std::to_string(o.debugProc) +
           " transIsoLevel=" + std::to_string(o.transIsoLevel) + " roundingMode=" + std::to_string(o.roundingMode);
}

// Has no date_sep, unlike the dump of the configuration, so the two SQL dumps do not line up field
// for field.
inline std::string dump(const KIV_SQL_SETTINGS &s) {
    return "autocommit=" + str(s.autocommit) + " useSnapshot=" + str(s.useSnapshot) +
           " date_format=" + str(s.date_format) + " time_format=" + str(s.time_format) + " wildAll=" + str(s.wildAll) +
           " wildOne=" + str(s.wildOne) + " reserveBytes=" + str(s.reserveBytes) +
           " distinctCacheSize=" + str(s.distinctCacheSize) + " groupByCacheSize=" + str(s.groupByCacheSize) +
           " orderByCacheSize=" + str(s.orderByCacheSize) + " optSortFactor=" + str(s.optSortFactor) +
           " cacheSlots=" + str(s.cacheSlots) + " debugOpt=" + str(s.debugOpt) +
           " optThreshold=" + str(s.optThreshold) + " transDefault=" + str(s.transDefault) +
           " defaultOpenMode=" + str(s.defaultOpenMode) + " ignoreImpError=" + str(s.ignoreImpError) +
           " genProcCFile=" + str(s.genProcCFile) + " optParams=" + str(s.optParams) +
           " debugOptPlan=" + str(s.debugOptPlan) + " debugOptTables=" + str(s.debugOptTables) +
           " debugProc=" + str(s.debugProc) + " transIsoLevel=" + str(s.transIsoLevel) +
           " roundingMode=" + str(s.roundingMode);
}

// Every record of the four classes, with defaults, on one tag; the settings
// start empty. A file-server handle's head stands in for the handle.
struct Records {
    // Declared first and so destroyed last: the tag outlives the records whose texts were
    // allocated with it. Records has no destructor that cleans the records one by one.
    kivtest::Tag tag;
    KIV_TFS_HEAD tfsHead{0, TFS_TYPE_DEFAULT};
    // The empty braces zero the record, so its text pointers start as null. The configurations
    // then get their defaults in the constructor, while the settings stay as they are here.
    KIV_TFS_CONFIGURATION tfs{};
    KIV_DB_CONFIGURATION db{};
    KIV_DB_SETTINGS dbSettings{};
    KIV_DB_TFS_CONFIGURATION dbTfs{};
    KIV_DB_TFS_SETTINGS dbTfsSettings{};
    KIV_SQL_OPTIONS sql{};
    KIV_SQL_SETTINGS sqlSettings{};

    // Passing nullptr for the settings asks for plain defaults. The checks are EXPECT because a
    // fatal assertion cannot be used in a constructor.
    Records() {
        b_optionInitializeTFS(&tfs);
        EXPECT_EQ(sOKAY, b_optionInitializeDbHandle(&db, nullptr, tag));
        b_optionInitializeDbTFS(&dbTfs);
        EXPECT_EQ(sOKAY, b_configInitializeSQL(&sql, nullptr, tag));
    }
    // A member-wise copy would share the text pointers of the records, and a handle taken from the
    // original would still point into the original.
    Records(const Records &) = delete;
    Records &operator=(const Records &) = delete;

    // The result points into this object, so it must not be used after the Records is gone.
    KIV_TFS handle() { return reinterpret_cast<KIV_TFS>(&tfsHead); }

    // One line per class, so a single comparison also catches a key that changed the record of
    // another class.
    std::string configs() const { return dump(tfs) + "\n" + dump(db) + "\n" + dump(dbTfs) + "\n" + dump(sql); }
    std::string settings() const { return dump(dbSettings) + "\n" + dump(dbTfsSettings) + "\n" + dump(sqlSettings); }

    // One key of kv into the configuration of its class.
    KIV_RETCODE applyConfig(B_KEYVALUE kv, const KIV_CONFIG_OPT_KEY *r) {
        // The class comes from the key's numeric value, not from its name. The applier's code is
        // passed on unchanged, and a class outside these four gives eINVOPTION. r must not be
        // null, since it is read before any applier sees it.
        switch (b_optionClass(r->value)) {
            case KIV_OPT_CLASS_TFS:
                return b_optionProcessTFSConfigKeyValue(&tfs, kv, r, tag);
            case KIV_OPT_CLASS_DB:
                return b_optionProcessDbHandleConfigKeyValue(&db, kv, r, tag);
            case KIV_OPT_CLASS_DB_TFS:
                return b_optionProcessDbTFSConfigKeyValue(&dbTfs, kv, r, tag);
            case KIV_OPT_CLASS_SQL:
                return b_optionProcessSQLConfigKeyValue(&sql, kv, r, tag);
            default:
                return eINVOPTION;
        }
    }
    // One key of kv into the settings of its class (the file server keeps
    // no settings).
    KIV_RETCODE applySetting(B_KEYVALUE kv, const KIV_CONFIG_OPT_KEY *r) {
        // There is no case for the file-server class, so its keys end in the default branch and
        // are refused with eINVOPTION.
        switch (b_optionClass(r->value)) {
            case KIV_OPT_CLASS_DB:
                return b_optionProcessDbHandleSettingKeyValue(&dbSettings, kv, r, tag);
            case KIV_OPT_CLASS_DB_TFS:
                return b_optionProcessDbTFSSettingKeyValue(&dbTfsSettings, kv, r, tag);
            case KIV_OPT_CLASS_SQL:
                return b_optionProcessSQLSettingKeyValue(&sqlSettings, kv, r, tag);
            default:
                return eINVOPTION;
        }
    }

    // An option string applied key by key, as a handle applies it: each key
    // is looked up in the vocabulary and handed to the applier of its class;
    // the first failure ends it.
    KIV_RETCODE apply(B_KEYVALUE kv, bool toSettings) {
        // The keys first: a lookup moves the object's one cursor.
        std::vector<std::string> keys;
        // The lambda captures nothing, so that it converts to a plain function pointer; the vector
        // travels through the context argument instead. Each key is copied into a std::string and
        // so does not depend on the cursor.
        KIV_TRY(b_keyvalueIterate(kv, &keys, [](void *ctx, const char *key) {
            static_cast<std::vector<std::string> *>(ctx)->push_back(key);
            return sOKAY;
        }));
        // Nothing is undone on failure: keys applied before the refused one keep their new values.
        // A case that expects the record unchanged should therefore hold a single key.
        for (const std::string &key : keys) {
            const KIV_CONFIG_OPT_KEY *r = nullptr;
            KIV_TRY(b_optionGetKey(key.c_str(), kiv_config_opts, KIV_CONFIG_OPT_COUNT, &r));
            KIV_TRY(toSettings ? applySetting(kv, r) : applyConfig(kv, r));
        }
        return sOKAY;
    }
    // The temporary Kv lives until the end of the full expression, so the parsed string exists
    // throughout apply and is destroyed before the caller looks at the records.
    KIV_RETCODE applyConfigText(const std::string &text) { return apply(parse(text).get(), false); }
    KIV_RETCODE applySettingText(const std::string &text) { return apply(parse(text).get(), true); }
};

// One option string applied to a record: the code it gives, and on success
// the fields (as the record's dump shows them, adjacent fields separated by
// a blank) that it must leave; a failure must leave the record as it was.
struct ApplyCase {
    std::string options;
    KIV_RETCODE code;
    // Read only when code is sOKAY, which is why the refusals leave it empty.
    std::string expect;
};

// Lets GoogleTest show a case by its option string instead of as raw bytes.
inline std::ostream &operator<<(std::ostream &os, const ApplyCase &c) { return os << c.options; }

// Runs each case on fresh records: first `start` is applied (to the
// configurations or the settings, as `settings` says), then the case;
// `record` dumps the record under test.
inline void runCases(const std::string &start, const std::vector<ApplyCase> &cases, bool settings,
                     const std::function<std::string(const Records &)> &record) {
    for (const ApplyCase &c : cases) {
        SCOPED_TRACE(c.options);
        // New for each case, so no case depends on what an earlier one left behind.
        Records r;
        // A start string that fails ends the whole run, not just this case, because the fatal
        // assertion returns from runCases.
        ASSERT_EQ(sOKAY, settings ? r.applySettingText(start) : r.applyConfigText(start));
        const std::string before = record(r);
        Kv kv = parse(c.options);
        ASSERT_NE(nullptr, kv);
        EXPECT_EQ(c.code, r.apply(kv.get(), settings));
        const std::string after = record(r);
        if (c.code != sOKAY) {
            EXPECT_EQ(before, after) << "a refused value changed the record";
        } else {
            // The blanks on both sides make the match cover whole fields: "cache_size=100" is not
            // found in "cache_size=1000", nor inside "idindex_cache_size=100". The blanks added
            // around the dump let its first and last fields match as well. Only the fields named
            // in the case are checked after a success.
            EXPECT_NE(std::string::npos, (" " + after + " ").find(" " + c.expect + " "))
                << "expected " << c.expect << " in " << after;
        }
    }
}

} // namespace cfgtest
