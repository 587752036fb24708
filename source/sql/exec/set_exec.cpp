// set_exec.cpp - the executors of SET and UNSET of an option, SET and
// UNSET STATS, and SET DATABASE ... ENCRYPTION. The compiler has checked
// the value's range and stored it in every field of the packet that fits
// it; these apply it to the connection's options (opts), its settings of
// databases on their server (pushed at once to every open user database),
// its debug flags or statistics settings, or to the executing statement's
// cursor type and B-tree use. A refused value changes nothing.
#include <cstdint>

#include "base/options/db_tfs_config.h"
#include "base/options/option_keys.h"
#include "base/options/sql_options.h"
#include "psp/kiv_assert.h"
#include "psp/psp_format.h"
#include "psp/psp_retcode.h"
#include "sql/catalog/open_db.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"

namespace {

using kiv::exec::raise;

// The defaults UNSET restores.
constexpr int32_t kDefaultTimeout = 10;
// Goes with KIV_YYYYMMDD: applyUnset hands both to the date setter in one call, as SET also passes
// a format and a separator together.
constexpr char kDefaultDateSep = '-';
constexpr char kDefaultWildAll = '%';
constexpr char kDefaultWildOne = '_';
// The statistics defaults from here down are written straight into the connection by
// cxpUnsetStats, without a setter that could refuse them.
constexpr uint16_t kDefaultHistosize = 25;
constexpr uint16_t kDefaultSamplingPct = 10;
constexpr uint32_t kDefaultSamplingMin = 1000;
constexpr uint32_t kDefaultSamplingMax = 10000;
constexpr uint16_t kDefaultAutorunPct = 10;
constexpr uint32_t kDefaultAutorunMin = 1000;
// The marker has to be a number other than 0, because 0 is a thread count that can be stored:
// cxpUnsetStats writes it.
constexpr uint16_t kNoThreadCount = 65535; // SET STATS without a thread count

// The refusals that depend on where the statement runs, not on its value.
KIV_RETCODE placeRefusal(KIV_SQL hdbc, uint32_t option) {
    // The option code itself carries the place restrictions as bits, so no table is needed. This
    // test comes first: an option with both bits, met inside a function and a transaction, reports
    // eSQL_NOTINUDF.
    if ((option & KIV_OPT_NOT_IN_UDF) != 0 && hdbc->udfNest > 0) return eSQL_NOTINUDF;
    if ((option & KIV_OPT_NOT_IN_TRANS) != 0 && hdbc->transType != transTypeNone) return eTRACTIVE;
    return sOKAY;
}

// A setting of databases on their server: checked by the setter without a
// record, given to every open user database as "name=value" (the first
// refusal stops it), then stored for the databases opened later.
template <class Check, class Store>
KIV_RETCODE pushSetting(KIV_SQL hdbc, const char *pair, Check check, Store store) {
    // The order matters. Checking first keeps a value out of range from reaching any open
    // database, and storing last keeps a value that an open database refused from being used for
    // databases opened later.
    KIV_TRY(check());
    KIV_TRY(setOptionsOnOpenDbs(hdbc, pair));
    return store();
}

// The settings of databases on their server that take a 32-bit number.
using U32Setting = KIV_RETCODE (*)(KIV_DB_TFS_SETTINGS *, uint32_t, KIV_BOOL_T, PSP_MEMTAG);
using U32Check = KIV_RETCODE (*)(KIV_DB_TFS_CONFIGURATION *, uint32_t);
// One row ties an option to its setting name and two functions that get the same number: check
// runs without a configuration, store writes to the connection's settings. The name is copied
// unchanged into the "name=value" text, so it must be spelled as the databases expect it.
struct ServerU32 {
    uint32_t option;
    const char *name;
    U32Check check;
    U32Setting store;
};
// applySet finds these rows through its default case, so a further 32-bit setting needs a row here
// and no case of its own. An option that has a case in applySet never reaches this table.
constexpr ServerU32 kServerU32[] = {
    {KIV_OPT_PACK_WRITE_CHUNK_SIZE, "pack_write_chunk_size", b_configSetPackWriteChunkSize,
     b_settingsSetPackWriteChunkSize},
    {KIV_OPT_PACK_FILE_SIZE, "pack_file_size", b_configSetPackFileSize, b_settingsSetPackFileSize},
    {KIV_OPT_VACUUM_PERCENTAGE, "vacuum_percentage", b_configSetVacuumPercentage, b_settingsSetVacuumPercentage},
    {KIV_OPT_VACUUM_READ_CHUNK_SIZE, "vacuum_read_chunk_size", b_configSetVacuumReadChunkSize,
     b_settingsSetVacuumReadChunkSize},
    {KIV_OPT_VACUUM_WRITE_CHUNK_SIZE, "vacuum_write_chunk_size", b_configSetVacuumWriteChunkSize,
     b_settingsSetVacuumWriteChunkSize},
    {KIV_OPT_IDINDEX_FLUSH_THRESHOLD_ON_CLOSE, "idindex_flush_threshold_on_close", b_configSetIdindexFlushOnClose,
     b_settingsSetIdindexFlushOnClose},
    {KIV_OPT_IDINDEX_FLUSH_THRESHOLD, "idindex_flush_threshold", b_configSetIdindexFlushThreshold,
     b_settingsSetIdindexFlushThreshold},
};

// Returns nullptr for an option without a row, which applySet takes as nothing to do and not as an
// error.
const ServerU32 *serverU32(uint32_t option) {
    for (const ServerU32 &row : kServerU32) {
        if (row.option == option) return &row;
    }
    return nullptr;
}

KIV_RETCODE setServerU32(KIV_SQL hdbc, const ServerU32 &row, uint32_t value) {
    // The longest name in the table has 32 characters; with the equals sign, ten digits and the
    // terminator that makes 44 bytes, so every 32-bit value fits. A longer name needs this size
    // counted again.
    char pair[50];
    // For example, vacuum_percentage with the value 30 becomes "vacuum_percentage=30".
    if (psp_snprintf(pair, sizeof pair, "%s=%u", row.name, value) < 0) return eSTRTOOLONG;
    return pushSetting(
        hdbc, pair, [&] { return row.check(nullptr, value); },
        [&] { return row.store(&hdbc->db_tfs_settings, value, KIV_FALSE, hdbc->contag); });
}

// Stands apart from the table because the size is a 64-bit number, while the table's functions
// take 32 bits. The sequence of check, push and store is the same.
KIV_RETCODE setDbSize(KIV_SQL hdbc, uint64_t size) {
    char pair[50];
    // The cast makes the argument match %llu on platforms where uint64_t is another type. The
    // longest text is "db_size=" and 20 digits, 29 bytes with the terminator.
    if (psp_snprintf(pair, sizeof pair, "db_size=%llu", static_cast<unsigned long long>(size)) < 0) return eSTRTOOLONG;
    return pushSetting(
        hdbc, pair, [&] { return b_configSetDbSize(nullptr, size); },
        [&] { return b_settingsSetDbSize(&hdbc->db_tfs_settings, size, KIV_FALSE, hdbc->contag); });
}

// A cache size or count given as a signed number: a negative one is below
// every minimum.
uint32_t asCount(int32_t v) { return v < 0 ? 0u : static_cast<uint32_t>(v); }

// The word is turned into a mode before the options are touched, so an unknown word returns its
// error and the old rounding mode stays.
KIV_RETCODE setRoundingMode(KIV_SQL hdbc, const char *word) {
    KIV_BCD_ROUNDING_MODE mode{};
    KIV_TRY(b_optionGetRoundingModeFromString(word, &mode));
    return b_configSetRoundingMode(&hdbc->opts, mode);
}

// Each case picks the one packet field its setter needs: sv, lv, u32v, u64v, dv, cv or str. A new
// case must read a field the compiler fills for that option. Results are returned, not raised;
// cxpSet raises the negative ones.
KIV_RETCODE applySet(KIV_STMT hstmt, const SET_STMT *p) {
    KIV_SQL hdbc = hstmt->hdbc;
    KIV_SQL_OPTIONS *opts = &hdbc->opts;
    // Any nonzero number counts as on, so the setters below get exactly KIV_TRUE or KIV_FALSE.
    const KIV_BOOL_T on = p->sv != 0 ? KIV_TRUE : KIV_FALSE;
    switch (p->option) {
        case KIV_OPT_TIMEOUT:
            return sqlSetTimeout(hdbc, p->sv);
        case KIV_OPT_AUTOCOMMIT:
            return sqlSetAutocommit(hdbc, p->sv != 0);
        case KIV_OPT_TIMEZONE:
            return sqlSetTimezone(hdbc, p->sv);
        case KIV_OPT_PROCS_DIR:
            return sqlSetProcsDir(hdbc, p->str);
        case KIV_OPT_DATEFMT:
            return b_configSetDateFormat(opts, p->sv, p->cv);
        case KIV_OPT_TIMEFMT:
            return b_configSetTimeFormat(opts, p->sv);
        case KIV_OPT_WILDALL:
            return b_configSetWildAll(opts, p->cv);
        case KIV_OPT_WILDONE:
            return b_configSetWildOne(opts, p->cv);
        case KIV_OPT_RESERVEBYTES:
            return b_configSetReserveBytes(opts, p->u32v);
        case KIV_OPT_DCACHESZ:
            // Without asCount a negative size would turn into a huge one: -5 would arrive as
            // 4294967291, where asCount gives 0 and leaves the setter to judge it against its
            // minimum.
            return b_configSetDistinctCacheSize(opts, asCount(p->lv));
        case KIV_OPT_GCACHESZ:
            return b_configSetGroupByCacheSize(opts, asCount(p->lv));
        case KIV_OPT_OCACHESZ:
            return b_configSetOrderByCacheSize(opts, asCount(p->lv));
        case KIV_OPT_SORTCOST:
            return b_configSetSortCost(opts, p->dv);
        case KIV_OPT_CACHESLOTS:
            return b_configSetSlotsPerCacheNode(opts, asCount(p->lv));
        // The threshold is passed on signed, without asCount, so a negative number reaches the
        // setter as it is.
        case KIV_OPT_THRESHOLD:
            return b_configSetOptThreshold(opts, p->lv);
        case KIV_OPT_DEBUG:
            return setDebugMode(hdbc, p->sv);
        case KIV_OPT_IGNOREIMPERROR:
            return b_configSetIgnoreImpError(opts, on);
        case KIV_OPT_GENPROCCFILE:
            return b_configSetGenProcCFile(opts, on);
        case KIV_OPT_OPTIMIZEPARAMS:
            return b_configSetOptimizeParameters(opts, on);
        case KIV_OPT_SNAPSHOT:
            return b_configSetSnapshotMode(opts, on);
        case KIV_OPT_TRANSDEFAULT:
            // The cast only changes the type and checks nothing; the same holds for the isolation
            // level and the open mode below.
            return b_configSetTransDefault(opts, static_cast<KIV_TRANS_TYPE>(p->lv));
        case KIV_OPT_TRANSISOLEVEL:
            return b_configSetTransIsoLevel(opts, static_cast<ZSQL_TRANS_LEVEL>(p->sv));
        case KIV_OPT_DEFAULTOPENMODE:
            return b_configSetDefaultOpenMode(opts, static_cast<KIV_OPEN_MODE>(p->sv));
        case KIV_OPT_ROUNDINGMODE:
            return setRoundingMode(hdbc, p->str);
        case KIV_OPT_STORAGE:
            // Unlike the database size, the medium is only recorded in the connection's settings;
            // nothing is pushed to the databases already open.
            return b_settingsSetStorageMedia(&hdbc->db_tfs_settings, static_cast<KIV_PRIVATE_STORAGE_MEDIA>(p->lv),
                                             KIV_FALSE, hdbc->contag);
        case KIV_OPT_DB_SIZE:
            return setDbSize(hdbc, p->u64v);
        case KIV_OPT_CURSORTYPE:
            // No setter stands behind this option, so the range is tested here, before the number
            // becomes an enum value. A refusal leaves the cursor type as it was.
            if (p->sv != 0 && p->sv != 1) return eINVOPTION;
            // Kept on the statement and not on the connection; cxpSelect reads it there to decide
            // whether the cursor gets a row cache.
            hstmt->cursorType = static_cast<ZSQL_CURSOR_TYPE>(p->sv);
            return sOKAY;
        case KIV_OPT_BTREEUSE:
            hstmt->use_btree = p->sv != 0;
            return sOKAY;
        default:
            // The table is asked last, once no case has matched.
            if (const ServerU32 *row = serverU32(p->option); row != nullptr) return setServerU32(hdbc, *row, p->u32v);
            return sOKAY; // nothing here acts on it
    }
}

// The counterpart of applySet, going through the same setters with fixed values. An option without
// a case, such as KIV_OPT_CURSORTYPE, keeps what SET gave it and the statement still succeeds.
KIV_RETCODE applyUnset(KIV_STMT hstmt, uint32_t option) {
    KIV_SQL hdbc = hstmt->hdbc;
    KIV_SQL_OPTIONS *opts = &hdbc->opts;
    switch (option) {
        case KIV_OPT_TIMEOUT:
            return sqlSetTimeout(hdbc, kDefaultTimeout);
        case KIV_OPT_AUTOCOMMIT:
            return sqlSetAutocommit(hdbc, false);
        case KIV_OPT_TIMEZONE:
            return sqlSetTimezone(hdbc, 0);
        case KIV_OPT_PROCS_DIR:
            return sqlSetProcsDir(hdbc, nullptr);
        case KIV_OPT_DATEFMT:
            return b_configSetDateFormat(opts, KIV_YYYYMMDD, kDefaultDateSep);
        case KIV_OPT_TIMEFMT:
            return b_configSetTimeFormat(opts, KIV_HHMMSSFFFF);
        case KIV_OPT_WILDALL:
            return b_configSetWildAll(opts, kDefaultWildAll);
        case KIV_OPT_WILDONE:
            return b_configSetWildOne(opts, kDefaultWildOne);
        case KIV_OPT_RESERVEBYTES:
            return b_configSetReserveBytes(opts, 0);
        case KIV_OPT_DCACHESZ:
            return b_configSetDistinctCacheSize(opts, KIV_SQL_DEFAULT_CACHE_SIZE);
        case KIV_OPT_GCACHESZ:
            return b_configSetGroupByCacheSize(opts, KIV_SQL_DEFAULT_CACHE_SIZE);
        case KIV_OPT_OCACHESZ:
            return b_configSetOrderByCacheSize(opts, KIV_SQL_DEFAULT_CACHE_SIZE);
        case KIV_OPT_SORTCOST:
            return b_configSetSortCost(opts, KIV_SQL_DEFAULT_SORT_COST);
        case KIV_OPT_CACHESLOTS:
            return b_configSetSlotsPerCacheNode(opts, KIV_SQL_DEFAULT_CACHE_SLOTS);
        case KIV_OPT_THRESHOLD:
            return b_configSetOptThreshold(opts, 0);
        case KIV_OPT_DEBUG:
            return setDebugMode(hdbc, 0);
        case KIV_OPT_IGNOREIMPERROR:
            return b_configSetIgnoreImpError(opts, KIV_FALSE);
        case KIV_OPT_GENPROCCFILE:
            return b_configSetGenProcCFile(opts, KIV_FALSE);
        case KIV_OPT_SNAPSHOT:
            return b_configSetSnapshotMode(opts, KIV_FALSE);
        case KIV_OPT_TRANSDEFAULT:
            return b_configSetTransDefault(opts, KIV_TRANS_ROOT_UPDATE);
        case KIV_OPT_DEFAULTOPENMODE:
            return b_configSetDefaultOpenMode(opts, KIV_OPEN_SHARED);
        case KIV_OPT_ROUNDINGMODE:
            return b_configSetRoundingMode(opts, static_cast<KIV_BCD_ROUNDING_MODE>(0));
        case KIV_OPT_STORAGE:
            return b_settingsSetStorageMedia(&hdbc->db_tfs_settings, KIV_PRIVATE_STORE_UNSPECIFIED, KIV_TRUE,
                                             hdbc->contag);
        case KIV_OPT_BTREEUSE:
            // B-tree use is on by default, and like SET this changes the executing statement
            // alone.
            hstmt->use_btree = true;
            return sOKAY;
        default:
            return sOKAY; // no default kept here
    }
}

} // namespace

// The place is checked before the value is applied, so a refused statement has changed nothing by
// then. Only negative codes are raised; zero and positive ones count as success.
void cxpSet(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr && hstmt->stmtpkt != nullptr);
    const auto *p = static_cast<const SET_STMT *>(hstmt->stmtpkt);
    KIV_RETCODE rc = placeRefusal(hstmt->hdbc, p->option);
    if (rc >= 0) rc = applySet(hstmt, p);
    if (rc < 0) raise(hstmt, rc, nullptr);
}

// Uses the same place check as cxpSet, so an option that may not be set inside a function or a
// transaction may not be unset there either.
void cxpUnset(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr && hstmt->stmtpkt != nullptr);
    const auto *p = static_cast<const UNSET_STMT *>(hstmt->stmtpkt);
    KIV_RETCODE rc = placeRefusal(hstmt->hdbc, p->option);
    if (rc >= 0) rc = applyUnset(hstmt, p->option);
    if (rc < 0) raise(hstmt, rc, nullptr);
}

// Changes only what the statement gave: a zero size or percentage, or the thread count marker,
// leaves the connection's present value alone.
void cxpSetStats(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr && hstmt->stmtpkt != nullptr);
    KIV_SQL hdbc = hstmt->hdbc;
    const auto *p = static_cast<const SETSTATS_STMT *>(hstmt->stmtpkt);
    if (p->histosize != 0) hdbc->histosize = p->histosize;
    // The percentage decides for all three fields. With 20, 500 and 5000 all are replaced; with a
    // percentage of 0 the packet's row bounds are ignored, whatever they hold.
    if (p->sampling.pctrows != 0) {
        hdbc->sampling.pctrows = p->sampling.pctrows;
        hdbc->sampling.minrows = p->sampling.minrows;
        hdbc->sampling.maxrows = p->sampling.maxrows;
    }
    // Works like sampling, but autorun has no upper row bound to copy.
    if (p->autorun.pctrows != 0) {
        hdbc->autorun.pctrows = p->autorun.pctrows;
        hdbc->autorun.minrows = p->autorun.minrows;
    }
    // A count of 0 is stored like any other; only 65535 keeps the old one.
    if (p->nothreads != kNoThreadCount) hdbc->nothreads = p->nothreads;
}

// Resets every statistics setting at once, including those no SET STATS touched. It reads nothing
// from the packet, so it asserts only the statement.
void cxpUnsetStats(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr);
    KIV_SQL hdbc = hstmt->hdbc;
    hdbc->histosize = kDefaultHistosize;
    hdbc->sampling.pctrows = kDefaultSamplingPct;
    hdbc->sampling.minrows = kDefaultSamplingMin;
    hdbc->sampling.maxrows = kDefaultSamplingMax;
    hdbc->autorun.pctrows = kDefaultAutorunPct;
    hdbc->autorun.minrows = kDefaultAutorunMin;
    hdbc->nothreads = 0;
}

// Refuses every such statement without reading its packet, so no state changes.
void cxpSetDbEncryption(KIV_STMT hstmt) { raise(hstmt, eNOTSUPPORTED, nullptr); }
