/*
 * db_options.cpp - the options of a database on the embedded file server:
 * applying an option string, setting options on an open database, reading
 * one or several back as text, and the database's storage media.
 *
 * The options of class file server and database live in the record and are
 * shared by its users, except the lock wait ("timeout") and the commit
 * durability ("durability"): each user has its own, taken from the record
 * at open (a durability the opener gives is its own); setting them changes
 * the setting user's and, through the record, the default of later openers
 * only. Each user's commits sync as its own durability says.
 *
 * Lock order (LockRank, threads/psp_lock.h): the record's sem alone; the server's global
 * mutex is not taken.
 */
#include <cstring>

#include "psp/psp_lock.h"
#include "tfs/embed/lock/live_db.h"
#include "base/options/option_text.h"
#include "tfs/embed/db/tfs_db.h"
#include "tfs/embed/txt_ops.h"
#include "psp/tag_new.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;

// A key of the core's database handle that is no file-server option.
bool coreOnly(const KIV_CONFIG_OPT_KEY *row) { return b_optionClass(row->value) == KIV_OPT_CLASS_DB; }
// A key of a database at all (the core's handle or the file server's).
bool ofDatabase(const KIV_CONFIG_OPT_KEY *row) { return (b_optionClass(row->value) & KIV_OPT_CLASS_DB) != 0; }

struct ApplyCtx {
    B_KEYVALUE kv;
    KIV_DB_TFS_CONFIGURATION *config;
    USER_DB_XSEC *udb;
    PSP_MEMTAG tag;
    bool open; // the configuration is an open database's
};

KIV_RETCODE applyKey(void *ctx, const char *key) {
    auto *a = static_cast<ApplyCtx *>(ctx);
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    KIV_TRY(b_optionGetKey(key, kiv_config_opts, KIV_CONFIG_OPT_COUNT, &row));
    // The media of an open database bind its later openers and decide what
    // its last close does: they are the first opener's for good.
    const KIV_PRIVATE_STORAGE_MEDIA media = a->config->storage_media;
    const KIV_RETCODE rc = b_optionProcessDbTFSConfigKeyValue(a->config, a->kv, row, a->tag);
    if (rc == sOKAY && a->open && a->config->storage_media != media) {
        a->config->storage_media = media;
        return eDBOPEN;
    }
    if (rc == eINVOPTION && coreOnly(row)) return sOKAY; // the core's own
    KIV_TRY(rc);
    const KIV_DB_TFS_CONFIGURATION *c = a->config;
    if (a->udb != nullptr && row->value == KIV_OPT_TIMEOUT)
        a->udb->lockTimeout = static_cast<uint32_t>(c->lock_timeout);
    if (a->udb != nullptr && row->value == KIV_OPT_DURABILITY) a->udb->durability = c->durability;
    return sOKAY;
}

// The configuration as this user sees it: its own wait and durability.
KIV_DB_TFS_CONFIGURATION userView(const USER_DB_XSEC *udb) {
    KIV_DB_TFS_CONFIGURATION c = udb->db->config;
    c.lock_timeout = static_cast<int32_t>(udb->lockTimeout);
    c.durability = udb->durability;
    return c;
}

// The value of one key as a new text on the thread's tag.
KIV_RETCODE renderValue(const KIV_CONFIG_OPT_KEY *row, const KIV_DB_TFS_CONFIGURATION &c, char **text) {
    *text = nullptr;
    KIV_TRY(b_optionConfigurationIntoString(row, nullptr, nullptr, &c, nullptr, text, PSP_TAG_THREAD));
    return *text != nullptr ? sOKAY : eSYS_ERROR;
}

// The named keys as "key=value;..." (see txt_dbGetOptions).
KIV_RETCODE renderNamed(const char *keywords, const KIV_DB_TFS_CONFIGURATION &c, char *buffer, size_t size,
                        size_t *length) {
    struct Ctx {
        const KIV_DB_TFS_CONFIGURATION &c;
        char *buffer;
        size_t size;
        size_t *length;
    } ctx{c, buffer, size, length};
    return b_optionForEachKeyword(keywords, &ctx, [](void *p, const KIV_CONFIG_OPT_KEY *row) {
        const Ctx &x = *static_cast<const Ctx *>(p);
        if (!ofDatabase(row)) return eINVOPTION;
        if (coreOnly(row)) return sOKAY; // the core's handle answers for it
        char *text = nullptr;
        KIV_RETCODE rc = renderValue(row, x.c, &text);
        if (rc == sOKAY) rc = b_optionAppendToString(row->name, text, x.buffer, x.size, x.length);
        if (text != nullptr) PSP_FREE_MEM(text, PSP_TAG_THREAD);
        return rc;
    });
}

} // namespace

namespace kiv::tfs {

bool optionGiven(const char *optString, KIV_OPTS opt) {
    if (optString == nullptr || optString[0] == '\0') return false;
    B_KEYVALUE kv = nullptr;
    if (b_keyvalueCreate(optString, KIV_FALSE, &kv) != sOKAY) return false;
    struct Ctx {
        KIV_OPTS opt;
        bool found;
    } ctx{opt, false};
    (void)b_keyvalueIterate(kv, &ctx, [](void *p, const char *key) { // only stops the walk early
        auto *c = static_cast<Ctx *>(p);
        const KIV_CONFIG_OPT_KEY *row = nullptr;
        c->found = b_optionGetKey(key, kiv_config_opts, KIV_CONFIG_OPT_COUNT, &row) == sOKAY && row->value == c->opt;
        return c->found ? sNOTFOUND : sOKAY;
    });
    (void)b_keyvalueDestroy(kv); // always 0
    return ctx.found;
}

} // namespace kiv::tfs

extern "C" {

KIV_RETCODE dbRecSetConfiguration(DB_REC *db_rec, USER_DB_XSEC *udb_xsec, KIV_DB_TFS_CONFIGURATION *config,
                                  const char *optString, PSP_MEMTAG tag) {
    if (optString == nullptr || optString[0] == '\0') return sOKAY;
    KIV_DB_TFS_CONFIGURATION *target = db_rec != nullptr ? &db_rec->config : config;
    if (target == nullptr) return eINVNULLARG;
    B_KEYVALUE kv = nullptr;
    KIV_TRY(b_keyvalueCreate(optString, KIV_FALSE, &kv));
    ApplyCtx ctx{kv, target, udb_xsec, tag, db_rec != nullptr};
    const KIV_RETCODE rc = b_keyvalueIterate(kv, &ctx, applyKey);
    (void)b_keyvalueDestroy(kv); // always 0
    return rc;
}

KIV_RETCODE txt_dbSetOptions(TX_USER userID, TX_DB dbID, const char *optString) {
    const kiv::tfs::LiveDb live(userID, dbID);
    KIV_TRY(live.status());
    DB_REC *db = live.db();
    SemLock sem(db->sem, LockRank::TfsDatabase);
    return dbRecSetConfiguration(db, live.udb(), nullptr, optString, db->tag);
}

KIV_RETCODE txt_dbGetOption(TX_USER userID, TX_DB dbID, const char *optString, char *valueString, size_t bytesIn,
                            size_t *bytesOut) {
    const kiv::tfs::LiveDb live(userID, dbID);
    KIV_TRY(live.status());
    if (optString == nullptr) return eINVNULLARG;
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    KIV_TRY(b_optionGetKey(optString, kiv_config_opts, KIV_CONFIG_OPT_COUNT, &row));
    if (b_optionClass(row->value) != KIV_OPT_CLASS_DB_TFS) return eINVOPTION;
    char *text = nullptr;
    {
        SemLock sem(live.db()->sem, LockRank::TfsDatabase);
        KIV_TRY(renderValue(row, userView(live.udb()), &text));
    }
    const size_t need = std::strlen(text) + 1;
    KIV_RETCODE rc = sTRUNCATE; // nothing is copied into a buffer too small
    if (valueString != nullptr && bytesIn >= need) {
        std::memcpy(valueString, text, need);
        rc = sOKAY;
    }
    PSP_FREE_MEM(text, PSP_TAG_THREAD);
    if (bytesOut != nullptr) *bytesOut = need;
    return rc;
}

KIV_RETCODE txt_dbGetOptions(TX_USER userID, TX_DB dbID, const char *keywords, char *valueString, size_t bytesIn,
                             size_t *bytesOut) {
    const kiv::tfs::LiveDb live(userID, dbID);
    KIV_TRY(live.status());
    KIV_DB_TFS_CONFIGURATION c;
    {
        SemLock sem(live.db()->sem, LockRank::TfsDatabase);
        c = userView(live.udb());
    }
    auto render = [&](char *buffer, size_t size, size_t *length) {
        return keywords == nullptr
                   ? b_optionGetConfigurationValuesIntoString(nullptr, KIV_OPT_CLASS_DB_TFS, nullptr, nullptr, nullptr,
                                                              &c, buffer, size, length)
                   : renderNamed(keywords, c, buffer, size, length);
    };
    // The option layer's measure leaves a byte of room per pair, and its
    // appends ask for that byte too; so the whole text is made first, and
    // as many whole pairs as fit are copied from it.
    size_t room = 0;
    KIV_TRY(render(nullptr, 0, &room));
    auto *text = kiv::tagNewArray<char>(PSP_TAG_THREAD, room + 1, PSP_MEM_PLAIN);
    if (text == nullptr) return eNOMEMORY;
    text[0] = '\0';
    size_t length = 0;
    KIV_RETCODE rc = render(text, room + 1, &length);
    length = std::strlen(text);
    if (rc == sOKAY && valueString != nullptr && bytesIn != 0) {
        if (length >= bytesIn) {
            // The pairs before the first that does not fit.
            length = 0;
            for (size_t i = 0; i < bytesIn && text[i] != '\0'; ++i)
                if (text[i] == ';') length = i;
            rc = sTRUNCATE;
        }
        std::memcpy(valueString, text, length);
        valueString[length] = '\0';
    }
    PSP_FREE_MEM(text, PSP_TAG_THREAD);
    if (bytesOut != nullptr) *bytesOut = length + 1;
    return rc;
}

KIV_RETCODE txt_dbGetStorageMedia(TX_USER userID, TX_DB dbID, KIV_PRIVATE_STORAGE_MEDIA *storageMedia) {
    const kiv::tfs::LiveDb live(userID, dbID);
    KIV_TRY(live.status());
    if (storageMedia != nullptr) *storageMedia = live.db()->config.storage_media;
    return sOKAY;
}

} // extern "C"
