// db_set_options.cpp - setting a handle's options from an option text.
// Keys of the file-server classes are kept as text in tfs_settings (and,
// while the database is open, the whole text goes to every member's file
// server); handle keys are parsed into the typed config, which the head
// follows. Not atomic: pairs before a failing one keep their effect.
#include <cstring>

#include "db/db.h"
#include "dispatch/tx_dispatch.h"
#include "errors/errorapi.h"
#include "kiv_assert.h"
#include "psp_retcode.h"
#include "options/db_config.h"
#include "options/db_tfs_config.h"
#include "options/keyvalue.h"
#include "options/option_keys.h"

namespace {

struct SetOptionsCtx {
    KIV_DB db;
    B_KEYVALUE kv;
    bool serverKey; // some pair was a file-server setting
};

KIV_RETCODE processOption(void *vctx, const char *key) {
    auto *ctx = static_cast<SetOptionsCtx *>(vctx);
    KIV_DB db = ctx->db;
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    if (b_optionGetKey(key, table, count, &row) != sOKAY) return eINVOPTION;
    KIV_ASSERT(row != nullptr);
    const auto opt = static_cast<uint32_t>(row->value);
    if ((opt & KIV_OPT_ONLY_WHEN_CLOSED) != 0 && db->no_of_unions > 0) return eDBOPEN;
    if ((opt & KIV_OPT_CLASS_TFS) != 0) {
        KIV_TRY(b_optionProcessDbTFSSettingKeyValue(&db->tfs_settings, ctx->kv, row, db->head.mtag));
        if (std::strcmp(row->name, "storage") == 0) {
            char media[50];
            const KIV_RETCODE rc = b_keyvalueGetValue(ctx->kv, key, media, sizeof media);
            if (rc == sOKAY) {
                KIV_TRY(b_storageMediaFromString(media, &db->media));
            } else if (rc == sKVNOVALUE || rc == sNOTFOUND) {
                db->media = KIV_PRIVATE_STORE_UNSPECIFIED;
            } else {
                return rc == sTRUNCATE ? eINVOPTIONVALUE : rc;
            }
        }
        ctx->serverKey = true;
        return sOKAY;
    }
    KIV_TRY(b_optionProcessDbHandleConfigKeyValue(&db->config, ctx->kv, row, db->head.mtag));
    dbHeadFollowConfig(db);
    return sOKAY;
}

} // namespace

KIV_RETCODE dbSetOptions(KIV_DB db, const char *optString) {
    KIV_ASSERT(db != nullptr);
    constexpr const char *kFn = "dbSetOptions";
    if (optString == nullptr || *optString == '\0') return sOKAY;
    SetOptionsCtx ctx{db, nullptr, false};
    KIV_RETCODE rc = b_keyvalueCreate(optString, KIV_FALSE, &ctx.kv);
    if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, kFn);
    rc = b_keyvalueIterate(ctx.kv, &ctx, processOption);
    (void)b_keyvalueDestroy(ctx.kv);
    if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, kFn);
    if (ctx.serverKey && db->no_of_unions > 0) {
        rc = dbSetOptionsTFS(db, optString);
        if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, kFn);
    }
    return sOKAY;
}

KIV_RETCODE dbSetOptionsTFS(KIV_DB db, const char *optString) {
    KIV_ASSERT(db != nullptr);
    KIV_RETCODE rc = sOKAY;
    for (KIV_UNO i = 0; i < db->no_of_unions && rc == sOKAY; ++i) {
        const DB_INSTANCE *dbi = &db->db_inst[i];
        KIV_ASSERT(dbi->tfs_conn != nullptr);
        rc = tx_dbSetOptions(dbi->tfs_conn->userID, dbi->dbID, optString);
    }
    return rc;
}
