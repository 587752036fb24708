// db_set_options.cpp - setting a handle's options from an option text, or
// one option from a keyword and a value, and the handle's switches.
// Keys of the file-server classes are kept as text in tfs_settings (and,
// while the database is open, the whole text goes to every member's file
// server); handle keys are parsed into the typed config, which the head
// follows. Not atomic: pairs before a failing one keep their effect.
#include <cstring>

#include "core/db/db.h"
#include "tx/dispatch/tx_dispatch.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "base/options/db_config.h"
#include "base/options/db_tfs_config.h"
#include "base/options/keyvalue.h"
#include "base/options/option_keys.h"
#include "psp/tag_new.h"

namespace {

struct SetOptionsCtx {
    KIV_DB db;
    B_KEYVALUE kv;
    bool serverKey;     // some pair was a file-server setting
    char failedKey[64]; // the pair that failed, for the message; cut when long
    char failedValue[160];
};

KIV_RETCODE applyOption(SetOptionsCtx *ctx, const char *key);

// Applies one pair; a failure keeps the pair's key and value for the
// message (an option text is gone once the pairs are walked).
KIV_RETCODE processOption(void *vctx, const char *key) {
    auto *ctx = static_cast<SetOptionsCtx *>(vctx);
    const KIV_RETCODE rc = applyOption(ctx, key);
    if (rc == sOKAY) return sOKAY;
    (void)psp_snprintf(ctx->failedKey, sizeof ctx->failedKey, "%s", key); // cut to fit on purpose
    const KIV_RETCODE got = b_keyvalueGetValue(ctx->kv, key, ctx->failedValue, sizeof ctx->failedValue);
    if (got != sOKAY && got != sTRUNCATE) ctx->failedValue[0] = '\0'; // none, or a list
    return rc;
}

// eINVOPTION names the key, a refused value the key and the value.
KIV_RETCODE raiseOption(KIV_DB db, KIV_RETCODE rc, const char *fn, const char *key, const char *value) {
    if (rc == eINVOPTION || value[0] == '\0') return KIV_RAISE_DETAIL(db->head.hErr, rc, fn, "option %s", key);
    return KIV_RAISE_DETAIL(db->head.hErr, rc, fn, "option %s=%s", key, value);
}

KIV_RETCODE applyOption(SetOptionsCtx *ctx, const char *key) {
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

// Whether the value of the key goes between quotes: texts that may hold
// the option string's own separators (";", "=", ",", quotes).
bool quotedKey(KIV_OPTS key) { return key == KIV_OPT_ERROR_FORMAT || key == KIV_OPT_PROCS_DIR; }

// "name=value", or with quoted `name="value"` with every backslash and
// double quote of the value escaped, so that the option parser hands the
// value back as given. A new text on the thread's tag; NULL when memory
// runs out.
char *onePair(const char *name, const char *value, bool quoted) {
    const size_t nameLen = std::strlen(name);
    const size_t valueLen = std::strlen(value);
    size_t escapes = 0;
    if (quoted)
        for (const char *p = value; *p != '\0'; ++p) escapes += (*p == '\\' || *p == '"') ? 1 : 0;
    // name, '=', the value with its escapes, two quotes, the terminator.
    char *text = kiv::tagNewArray<char>(PSP_TAG_THREAD, nameLen + 1 + valueLen + escapes + 3, PSP_MEM_PLAIN);
    if (text == nullptr) return nullptr;
    char *out = text;
    std::memcpy(out, name, nameLen);
    out += nameLen;
    *out++ = '=';
    if (quoted) *out++ = '"';
    for (const char *p = value; *p != '\0'; ++p) {
        if (quoted && (*p == '\\' || *p == '"')) *out++ = '\\';
        *out++ = *p;
    }
    if (quoted) *out++ = '"';
    *out = '\0';
    return text;
}

} // namespace

KIV_RETCODE dbSetOption(KIV_DB db, const char *keyword, const char *value) {
    KIV_ASSERT(db != nullptr && keyword != nullptr && value != nullptr);
    constexpr const char *kFn = "dbSetOption";
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    if (b_optionGetKey(keyword, table, count, &row) != sOKAY) return raiseOption(db, eINVOPTION, kFn, keyword, "");
    KIV_ASSERT(row != nullptr);
    // The table's spelling: the keyword may come in any case.
    char *text = onePair(row->name, value, quotedKey(row->value));
    if (text == nullptr) return KIV_RAISE(db->head.hErr, eNOMEMORY, kFn);
    const KIV_RETCODE rc = dbSetOptions(db, text);
    PSP_FREE_MEM(text, PSP_TAG_THREAD);
    return rc;
}

KIV_RETCODE dbSetOpt(KIV_DB db, uint32_t options, int32_t mode) {
    KIV_ASSERT(db != nullptr);
    if ((options & 0xF0000000u) != 0) return sOKAY;
    if ((options & 0x40u) != 0 && db->open) return KIV_RAISE(db->head.hErr, eDBNOTCLOSED, "dbopt");
    if ((options & 0x20u) != 0) db->config.tx_test = mode == 1 ? KIV_TRUE : KIV_FALSE;
    return sOKAY;
}

KIV_PRIVATE_STORAGE_MEDIA dbGetStorageMedia(KIV_DB_C db) {
    KIV_ASSERT(db != nullptr);
    return db->media;
}

KIV_RETCODE dbSetOptions(KIV_DB db, const char *optString) {
    KIV_ASSERT(db != nullptr);
    constexpr const char *kFn = "dbSetOptions";
    if (optString == nullptr || *optString == '\0') return sOKAY;
    SetOptionsCtx ctx{db, nullptr, false, {}, {}};
    KIV_RETCODE rc = b_keyvalueCreate(optString, KIV_FALSE, &ctx.kv);
    if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, kFn);
    rc = b_keyvalueIterate(ctx.kv, &ctx, processOption);
    (void)b_keyvalueDestroy(ctx.kv);
    if (rc != sOKAY && rc != eNOMEMORY && ctx.failedKey[0] != '\0')
        return raiseOption(db, rc, kFn, ctx.failedKey, ctx.failedValue);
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
