// conn_options.cpp - applying an option string to a connection. The
// string is parsed into key=value pairs, applied in key order and stopped
// at the first failure (earlier pairs stay applied). By class: SQL keys go
// to opts ("autocommit" and "debugmode" with their side effects), database
// keys to db_settings (databases opened later), database-on-server keys to
// db_tfs_settings and, unless only settable while closed, at once to every
// open user database; file-server keys are refused (eINVOPTION).
#include <cstring>

#include "base/options/keyvalue.h"
#include "base/options/option_keys.h"
#include "kivdb.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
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

KIV_RETCODE sqlSetAutocommit(KIV_SQL hdbc, B_KEYVALUE kv, const KIV_CONFIG_OPT_KEY *row) {
    if (hdbc->udfNest > 0) return eSQL_NOTINUDF;
    if (inTransaction(hdbc)) return eTRACTIVE;
    if (hdbc->lockmode == lmEXPLICIT) return eSQL_LOCKMODE;
    KIV_TRY(b_optionProcessSQLConfigKeyValue(&hdbc->opts, kv, row, hdbc->contag));
    hdbc->svAutocommit = hdbc->opts.autocommit != KIV_FALSE;
    return sOKAY;
}

KIV_RETCODE setDebugMode(KIV_SQL hdbc, B_KEYVALUE kv, const KIV_CONFIG_OPT_KEY *row) {
    KIV_TRY(b_optionProcessSQLConfigKeyValue(&hdbc->opts, kv, row, hdbc->contag));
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
    if (row->value == KIV_OPT_AUTOCOMMIT) return sqlSetAutocommit(hdbc, ctx->kv, row);
    if (row->value == KIV_OPT_DEBUG) return setDebugMode(hdbc, ctx->kv, row);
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
