/*
 * tfs_alloc.cpp - the option walk and the builder of file-server handles
 * (alloc/tfs_alloc.h).
 */
#include "tfs/alloc/tfs_alloc.h"

#include "tfs/remote/client/txr_ops.h"
#include "tfs/hybrid/txh_ops.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "tfs/embed/tfs_server.h"
#include "tfs/sql/sql_server.h"

namespace {

// The handle's records get copies on the handle's tag, so that the handle
// owns them as kiv_tfsSetOptions expects (it replaces them on that tag).
[[nodiscard]] KIV_RETCODE copySettings(KIV_TFS_S *h, const KIV_DB_SETTINGS *db, const KIV_DB_TFS_SETTINGS *dbTfs,
                                       const KIV_SQL_SETTINGS *sql) {
    if (db != nullptr) KIV_TRY(b_optionCopyDbHandleSettings(&h->db_settings, db, h->tag));
    if (dbTfs != nullptr) KIV_TRY(b_optionCopyDbTFSSettings(&h->db_tfs_settings, dbTfs, h->tag));
    if (sql != nullptr) KIV_TRY(b_optionCopySQLSettings(&h->sql_settings, sql, h->tag));
    return sOKAY;
}

} // namespace

extern "C" {

KIV_RETCODE tfsAllocProcessOption(void *ctx, const char *key) {
    auto *c = static_cast<TFS_KV_OPTS *>(ctx);
    KIV_ASSERT(c != nullptr && c->kv != nullptr && c->opts != nullptr);
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    KIV_TRY(b_optionGetKey(key, c->opts, c->num, &row));
    KIV_ASSERT(row != nullptr);
    switch (b_optionClass(row->value)) {
        case KIV_OPT_CLASS_TFS:
            return b_optionProcessTFSConfigKeyValue(c->tfs_config, c->kv, row, c->tag);
        case KIV_OPT_CLASS_DB_TFS:
            return b_optionProcessDbTFSSettingKeyValue(c->db_tfs_settings, c->kv, row, c->tag);
        case KIV_OPT_CLASS_DB:
            return b_optionProcessDbHandleSettingKeyValue(c->db_settings, c->kv, row, c->tag);
        case KIV_OPT_CLASS_SQL:
            return b_optionProcessSQLSettingKeyValue(c->sql_settings, c->kv, row, c->tag);
        default:
            return eINVOPTION; // keys of the SQL SET statement alone
    }
}

KIV_RETCODE tfsAllocReadOptions(const char *pszOptions, TFS_ALLOC_OPTIONS *out) {
    KIV_ASSERT(out != nullptr);
    *out = TFS_ALLOC_OPTIONS{};
    PSP_MEMTAG tag = nullptr;
    if (psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) != sOKAY)
        return eNOMEMORY;
    out->tag = tag;
    b_optionInitializeTFS(&out->config);

    KIV_RETCODE rc = sOKAY;
    if (pszOptions != nullptr && pszOptions[0] != '\0') {
        B_KEYVALUE kv = nullptr;
        rc = b_keyvalueCreate(pszOptions, KIV_FALSE, &kv);
        if (rc == sOKAY) {
            TFS_KV_OPTS ctx{};
            ctx.kv = kv;
            ctx.opts = b_optionGetConfigTable(&ctx.num);
            ctx.tfs_config = &out->config;
            ctx.db_tfs_settings = &out->db_tfs_settings;
            ctx.db_settings = &out->db_settings;
            ctx.sql_settings = &out->sql_settings;
            ctx.tag = tag;
            rc = b_keyvalueIterate(kv, &ctx, tfsAllocProcessOption);
            (void)b_keyvalueDestroy(kv); // always sOKAY
        }
    }
    // A server made from an option string writes its standard output to the
    // console unless the string names a file.
    if (rc == sOKAY && out->config.stdout_file == nullptr) {
        out->config.stdout_file = kiv::tagStrdup(tag, "");
        if (out->config.stdout_file == nullptr) rc = eNOMEMORY;
    }
    if (rc != sOKAY) tfsAllocReleaseOptions(out);
    return rc;
}

void tfsAllocReleaseOptions(TFS_ALLOC_OPTIONS *out) {
    KIV_ASSERT(out != nullptr);
    if (out->tag != nullptr) PSP_FREE_TAG(out->tag);
    *out = TFS_ALLOC_OPTIONS{};
}

KIV_RETCODE _tfsAllocWithParams(const KIV_TFS_CONFIGURATION *tparams, const KIV_DB_SETTINGS *db_settings,
                                const KIV_DB_TFS_SETTINGS *db_tfs_settings, const KIV_SQL_SETTINGS *sql_settings,
                                KIV_TFS *phTFS) {
    if (phTFS == nullptr) return eINVNULLARG;
    KIV_BOOL_T hybrid = KIV_FALSE;
    switch (tparams != nullptr ? tparams->type : TFS_TYPE_DEFAULT) {
        case TFS_TYPE_EMBED:
            break;
        case TFS_TYPE_HYBRID:
        case TFS_TYPE_DEFAULT:
            hybrid = KIV_TRUE;
            break;
        case TFS_TYPE_REMOTE: {
            KIV_TRY(psp_init()); // the client's reference, dropped by its free operation
            KIV_TFS h = nullptr;
            KIV_RETCODE rc = tfsr_init(tparams, &h);
            if (rc == sOKAY) rc = copySettings(h, db_settings, db_tfs_settings, sql_settings);
            if (rc != sOKAY) {
                if (h != nullptr)
                    (void)txr_tfsFree(h); // drops the reference too
                else
                    psp_term();
                return rc;
            }
            *phTFS = h;
            return sOKAY;
        }
        default:
            return eTFS_INVTYPE;
    }

    // A server made here answers the "SQL" requests of its remote clients.
    kiv::tfssql::sqlServerInstall();
    KIV_TRY(psp_init()); // the server's reference, dropped by its free operation
    DB_TFST *s = nullptr;
    if (const KIV_RETCODE rc = tfst_init(tparams, hybrid, &s); rc != sOKAY) {
        psp_term();
        return rc;
    }
    KIV_TFS h = &s->db_tfs;
    if (hybrid) {
        h->fcns = txh_hybridFcns;
        h->type = TFS_TYPE_HYBRID;
    }
    KIV_RETCODE rc = copySettings(h, db_settings, db_tfs_settings, sql_settings);
    if (rc == sOKAY && tparams != nullptr && tparams->start_listener) rc = tfst_startListener(s);
    if (rc != sOKAY) {
        // The server's own free stops what was started and drops its
        // reference; the handle was never handed out.
        (void)txt_tfsFree(h);
        return rc;
    }
    // A new handle has handed out no connections listing yet: its
    // user_list (NULL) and user_count (0) are filled by the first query.
    KIV_ASSERT(h->magic == KIV_TFS_MAGIC && h->fcns.login != nullptr && h->fcns.drawerGetTimestamp != nullptr);
    KIV_ASSERT(h->user_list == nullptr && h->user_count == 0);
    *phTFS = h;
    return sOKAY;
}

KIV_RETCODE tfsAlloc(const char *pszOptions, KIV_TFS *phTFS) {
    TFS_ALLOC_OPTIONS o{};
    KIV_TRY(tfsAllocReadOptions(pszOptions, &o));
    const KIV_RETCODE rc = _tfsAllocWithParams(&o.config, &o.db_settings, &o.db_tfs_settings, &o.sql_settings, phTFS);
    tfsAllocReleaseOptions(&o);
    return rc;
}

KIV_RETCODE _initializePSP(void *pMemBuf, uint64_t memBufSize) {
    KIV_TRY(psp_setMemLimit(pMemBuf, memBufSize));
    return psp_init();
}

} // extern "C"
