// conn_options.cpp - applying an option string to a connection. The
// string is parsed into key=value pairs, applied in key order and stopped
// at the first failure (earlier pairs stay applied). By class: SQL keys go
// to opts ("autocommit" and "debugmode" with their side effects), database
// keys to db_settings (databases opened later), database-on-server keys to
// db_tfs_settings and, unless only settable while closed, at once to every
// open user database; file-server keys are refused (eINVOPTION).
#include <cstring>

#include "base/options/db_config.h"
#include "base/options/db_tfs_config.h"
#include "base/options/keyvalue.h"
#include "base/options/option_keys.h"
#include "base/options/sql_options.h"
#include "kivdb.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"

namespace {

struct OptionCtx {
    KIV_SQL hdbc;
    B_KEYVALUE kv;
};

bool inTransaction(KIV_SQL hdbc) { return hdbc->transType != 0; }

// "key=value" of the pair as given, pushed to the open user databases.
KIV_RETCODE pushToOpenDbs(KIV_SQL hdbc, B_KEYVALUE kv, const char *key) {
    char *value = nullptr;
    const KIV_RETCODE rc = b_keyvalueGetValueString(kv, key, hdbc->temptag, &value);
    if (rc < 0) return rc;
    char *pair = optionPair(hdbc->temptag, key, value != nullptr ? value : "");
    KIV_RETCODE out = eNOMEMORY;
    if (pair != nullptr) {
        out = setOptionsOnOpenDbs(hdbc, pair);
        PSP_FREE_MEM(pair, hdbc->temptag);
    }
    if (value != nullptr) PSP_FREE_MEM(value, hdbc->temptag);
    return out;
}

KIV_RETCODE autocommitRefusal(KIV_SQL hdbc) {
    if (hdbc->udfNest > 0) return eSQL_NOTINUDF;
    if (inTransaction(hdbc)) return eTRACTIVE;
    if (hdbc->lockmode == lmEXPLICIT) return eSQL_LOCKMODE;
    return sOKAY;
}

KIV_RETCODE autocommitFromPair(KIV_SQL hdbc, B_KEYVALUE kv, const KIV_CONFIG_OPT_KEY *row) {
    KIV_TRY(autocommitRefusal(hdbc));
    KIV_TRY(b_optionProcessSQLConfigKeyValue(&hdbc->opts, kv, row, hdbc->contag));
    hdbc->svAutocommit = hdbc->opts.autocommit != KIV_FALSE;
    return sOKAY;
}

// The debug flags that the mode just stored in opts turns on or off.
void followDebugMode(KIV_SQL hdbc) {
    switch (hdbc->opts.debugOpt) {
        case 0:
            hdbc->debugOptPlan = hdbc->debugOptTables = hdbc->debugProc = false;
            break;
        case 2:
            hdbc->debugOptPlan = true;
            break;
        case 3:
            hdbc->debugOptTables = true;
            break;
        case 4:
            hdbc->debugProc = true;
            break;
        default:
            break; // other values set and clear nothing
    }
}

KIV_RETCODE debugFromPair(KIV_SQL hdbc, B_KEYVALUE kv, const KIV_CONFIG_OPT_KEY *row) {
    KIV_TRY(b_optionProcessSQLConfigKeyValue(&hdbc->opts, kv, row, hdbc->contag));
    followDebugMode(hdbc);
    return sOKAY;
}

KIV_RETCODE sqlProcessOption(void *pctx, const char *key) {
    auto *ctx = static_cast<OptionCtx *>(pctx);
    KIV_SQL hdbc = ctx->hdbc;
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    KIV_TRY(b_optionGetKey(key, table, count, &row));
    const uint32_t restrictions = b_optionRestrictions(row->value);
    if ((restrictions & KIV_OPT_NOT_IN_UDF) != 0 && hdbc->udfNest > 0) return eSQL_NOTINUDF;
    if ((restrictions & KIV_OPT_NOT_IN_TRANS) != 0 && inTransaction(hdbc)) return eTRACTIVE;
    if (row->value == KIV_OPT_AUTOCOMMIT) return autocommitFromPair(hdbc, ctx->kv, row);
    if (row->value == KIV_OPT_DEBUG) return debugFromPair(hdbc, ctx->kv, row);
    switch (b_optionClass(row->value)) {
        case KIV_OPT_CLASS_SQL:
            return b_optionProcessSQLConfigKeyValue(&hdbc->opts, ctx->kv, row, hdbc->contag);
        case KIV_OPT_CLASS_DB:
            return b_optionProcessDbHandleSettingKeyValue(&hdbc->db_settings, ctx->kv, row, hdbc->contag);
        case KIV_OPT_CLASS_DB_TFS:
            KIV_TRY(b_optionProcessDbTFSSettingKeyValue(&hdbc->db_tfs_settings, ctx->kv, row, hdbc->contag));
            if ((restrictions & KIV_OPT_ONLY_WHEN_CLOSED) != 0 || hdbc->nodbs <= 1) return sOKAY;
            return pushToOpenDbs(hdbc, ctx->kv, key);
        default:
            return eINVOPTION;
    }
}

} // namespace

// Applies optString to every open user database, stopping at the first
// failure.
char *optionPair(PSP_MEMTAG tag, const char *key, const char *value) {
    const size_t lk = strlen(key), lv = strlen(value);
    char *pair = kiv::tagNewArray<char>(tag, lk + lv + 2);
    if (pair == nullptr) return nullptr;
    memcpy(pair, key, lk);
    pair[lk] = '=';
    memcpy(pair + lk + 1, value, lv + 1);
    return pair;
}

KIV_RETCODE setOptionsOnOpenDbs(KIV_SQL hdbc, const char *optString) {
    for (uint16_t i = 1; i < hdbc->nodbs; ++i) {
        if (hdbc->dbs[i].hDb != nullptr) KIV_TRY(kiv_dbSetOptions(hdbc->dbs[i].hDb, optString));
    }
    return sOKAY;
}

KIV_RETCODE setOptions(KIV_SQL hdbc, const char *optString) {
    KIV_ASSERT(hdbc != nullptr && optString != nullptr);
    if (optString[0] == '\0') return sOKAY;
    OptionCtx ctx{hdbc, nullptr};
    KIV_TRY(b_keyvalueCreate(optString, KIV_FALSE, &ctx.kv));
    const KIV_RETCODE rc = b_keyvalueIterate(ctx.kv, &ctx, sqlProcessOption);
    (void)b_keyvalueDestroy(ctx.kv); // always 0
    return rc;
}

KIV_RETCODE sqlSetAutocommit(KIV_SQL hdbc, bool on) {
    KIV_ASSERT(hdbc != nullptr);
    KIV_TRY(autocommitRefusal(hdbc));
    KIV_TRY(b_configSetAutocommit(&hdbc->opts, on ? KIV_TRUE : KIV_FALSE));
    hdbc->svAutocommit = on;
    return sOKAY;
}

KIV_RETCODE setDebugMode(KIV_SQL hdbc, int32_t mode) {
    KIV_ASSERT(hdbc != nullptr);
    KIV_TRY(b_configSetDebugMode(&hdbc->opts, mode));
    followDebugMode(hdbc);
    return sOKAY;
}

KIV_RETCODE sqlSetTimeout(KIV_SQL hdbc, int32_t timeout) {
    KIV_ASSERT(hdbc != nullptr);
    // Checked before any database takes it, so that a refused value
    // changes nothing anywhere.
    KIV_TRY(b_configSetTimeout(nullptr, timeout));
    char pair[50];
    if (psp_snprintf(pair, sizeof pair, "timeout=%d", timeout) < 0) return eSTRTOOLONG;
    KIV_TRY(setOptionsOnOpenDbs(hdbc, pair));
    return b_settingsSetTimeout(&hdbc->db_tfs_settings, timeout, KIV_FALSE, hdbc->contag);
}

KIV_RETCODE sqlSetTimezone(KIV_SQL hdbc, int16_t minutes) {
    KIV_ASSERT(hdbc != nullptr);
    // An open database's handle takes its time zone only while closed:
    // the databases opened later get the setting, the connection's
    // values use it at once.
    KIV_TRY(b_settingsSetTimeZone(&hdbc->db_settings, minutes, KIV_FALSE, hdbc->contag));
    hdbc->time_zone = minutes;
    return sOKAY;
}

KIV_RETCODE sqlSetProcsDir(KIV_SQL hdbc, const char *dir) {
    KIV_ASSERT(hdbc != nullptr);
    const bool none = dir == nullptr || dir[0] == '\0';
    // Like the time zone, a setting for the databases opened later.
    return b_settingsSetProcsDir(&hdbc->db_settings, none ? nullptr : dir, none ? KIV_TRUE : KIV_FALSE, hdbc->contag);
}
