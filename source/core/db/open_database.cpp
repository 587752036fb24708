// open_database.cpp - openDatabase: a closed handle made open on the
// members of one parsed name list.
//
// The steps: the compressor and buffer pool; the logins; one DB_INSTANCE
// per member; the option text the server receives; each member's database
// opened on its server (last member first); the caches; the catalogs; an
// in-memory database loaded; the encrypted drawers' keys; the trigger
// state. A failure undoes everything made (failOpen): the members opened
// on their servers are closed, their logins given back, the caches,
// schemas, lock records and members freed. Only logins made before a
// failing login stay (connectToTFS).
#include <cstring>

#include "core/db/db.h"
#include "core/db/db_catalog.h"
#include "core/db/open_database.h"
#include "tx/dispatch/tx_dispatch.h"
#include "base/errors/errorapi.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "base/options/option_keys.h"
#include "base/options/option_text.h"
#include "psp/psp_retcode.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"
#include "transport/uri/conn_uri.h"

namespace {

constexpr const char *kFn = "openDatabase";
// The media that load their user drawers from disk at open
// (INMEMORY_LOAD, INMEMORY_PERSIST).
constexpr uint32_t kMediaLoads = 0x40000u;
constexpr char kUserIdKey[] = ";dbuserid=";

bool readOnlyMode(KIV_OPEN_MODE mode) { return (static_cast<uint32_t>(mode) & 3u) == KIV_OPEN_READONLY; }

// Gives one member's hold on its login back.
void releaseLogin(KIV_DB db, RT_CONN_INFO *login) {
    KIV_ASSERT(login->count > 0);
    if (--login->count == 0) remove_connection(login, db->hTFS);
}

// Everything an open made, undone; the handle ends closed with no members.
// The failure's code is passed through.
KIV_RETCODE failOpen(KIV_DB db, KIV_RETCODE rc) {
    KIV_ASSERT(rc != sOKAY && !is_trans_active(db));
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        DB_INSTANCE &m = db->db_inst[i];
        if (m.dbID != 0) {
            // The open's failure is the one to report; a server that cannot
            // close the database ends the login's use of it with the login.
            (void)tx_dbClose(m.tfs_conn->userID, m.dbID, KIV_ENC_NONE, 0, nullptr);
            m.dbID = 0;
        }
        if (m.tfs_conn != nullptr) releaseLogin(db, m.tfs_conn);
        m.tfs_conn = nullptr;
        if (m.db_name != nullptr) PSP_FREE_MEM(m.db_name, db->head.mtag);
        m.db_name = nullptr;
        b_encoderDestroy(m.encoder);
        m.encoder = nullptr;
        b_decoderDestroy(m.decoder);
        m.decoder = nullptr;
        (void)dbiSaveEncDigest(&m, nullptr); // frees at most
    }
    // The cached items are dropped (their versions too), then the blob
    // positions, currencies, the drawers' key objects and the caches go.
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i)
        if (db->db_inst[i].cache != nullptr) (void)dbiClearCache(&db->db_inst[i], KIV_TRUE); // nothing is kept
    dbCleanupSubsystems(db);
    lock_clean(db);
    termfree(db);
    db->open = KIV_FALSE;
    return rc;
}

// Step 4: one member per name, each with its login (the count the login
// holds for it passes from dbinfo to the member), name, buffers, encoder
// and decoder.
KIV_RETCODE makeMembers(KIV_DB db, DB_OPEN_INFO *dbinfo) {
    const PSP_MEMTAG tag = db->head.mtag;
    const KIV_UNO n = dbinfo->no_of_unions;
    db->db_inst = kiv::tagNewArray<DB_INSTANCE>(tag, n);
    if (db->db_inst == nullptr) {
        for (KIV_UNO i = 0; i < n; ++i) {
            releaseLogin(db, dbinfo->db_unions[i].conn_info);
            dbinfo->db_unions[i].conn_info = nullptr;
        }
        return KIV_RAISE(db->head.hErr, eNOMEMORY, "allocating db instance buffer");
    }
    db->no_of_unions = n;
    for (KIV_UNO i = 0; i < n; ++i) {
        DB_INSTANCE &m = db->db_inst[i];
        m.head.db = db;
        m.uno = i;
        m.tfs_conn = dbinfo->db_unions[i].conn_info;
        b_buffInit(&m.encode_buffer, tag);
        b_buffInit(&m.decode_buffer, tag);
        m.itemInsertList.tag = m.itemUpdateList.tag = m.itemDeleteList.tag = tag;
        m.drawerUpdateList.tag = tag;
    }
    for (KIV_UNO i = 0; i < n; ++i) {
        DB_INSTANCE &m = db->db_inst[i];
        const char *name = nullptr;
        KIV_RETCODE rc = tl_connDbName(dbinfo->db_unions[i].connCtx, &name);
        if (rc == sOKAY) {
            m.db_name = kiv::tagStrdup(tag, name);
            if (m.db_name == nullptr) rc = eNOMEMORY;
        }
        if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, "allocating db instance name");
        rc = b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &m.encode_buffer, tag, &m.encoder);
        if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, "allocating instance encoding buffer");
        rc = b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &m.decode_buffer, tag, &m.decoder);
        if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, "allocating instance decoding buffer");
    }
    return sOKAY;
}

// Renders the settings of the database-on-server class that are set,
// "key=value" joined by ";": into buffer when given, else only *length.
KIV_RETCODE renderServerSettings(KIV_DB_C db, char *buffer, size_t size, size_t *length) {
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    for (uint32_t i = 0; i < count; ++i) {
        const KIV_CONFIG_OPT_KEY *row = &table[i];
        if (b_optionClass(row->value) != KIV_OPT_CLASS_DB_TFS) continue;
        char *value = nullptr;
        KIV_RETCODE rc =
            b_optionSettingsIntoString(row, db->hTFS, nullptr, &db->tfs_settings, nullptr, &value, PSP_TAG_THREAD);
        if (rc == sNOTFOUND) continue; // not set: the server keeps its own
        if (rc == sOKAY && value != nullptr && value[0] != '\0')
            rc = b_optionAppendToString(row->name, value, buffer, size, length);
        if (value != nullptr) PSP_FREE_MEM(value, PSP_TAG_THREAD);
        KIV_TRY(rc);
    }
    return sOKAY;
}

// Step 6: the option text of the members' opens, a new text on the
// handle's tag: the settings that are set, then ";dbuserid=" and the
// handle's user id when it has one.
KIV_RETCODE buildOptions(KIV_DB db, char **out) {
    size_t length = 0; // the settings' length plus one
    KIV_TRY(renderServerSettings(db, nullptr, 0, &length));
    const char *id = db->config.db_user_id;
    const size_t idLength = id != nullptr ? sizeof kUserIdKey - 1 + std::strlen(id) : 0;
    // One byte of slack beyond the terminator: an appended item must leave
    // a byte free.
    const size_t size = length + idLength + 2;
    auto *text = kiv::tagNewArray<char>(db->head.mtag, size);
    if (text == nullptr) return eNOMEMORY;
    KIV_RETCODE rc = renderServerSettings(db, text, size, nullptr);
    if (rc != sOKAY) {
        PSP_FREE_MEM(text, db->head.mtag);
        return rc;
    }
    if (id != nullptr) {
        const size_t used = std::strlen(text);
        KIV_ASSERT(used + idLength < size);
        std::memcpy(text + used, kUserIdKey, sizeof kUserIdKey - 1);
        std::memcpy(text + used + sizeof kUserIdKey - 1, id, std::strlen(id) + 1);
    }
    *out = text;
    return sOKAY;
}

// Step 7: every member opened on its server, the last one first.
KIV_RETCODE openMembers(KIV_DB db) {
    char *options = nullptr;
    KIV_RETCODE rc = buildOptions(db, &options);
    if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, kFn);
    const auto mode = static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(db->mode) |
                                                 (db->head.catalog != nullptr ? kOpenModeCreate : 0u));
    for (KIV_UNO i = db->no_of_unions; i-- > 0 && rc == sOKAY;) rc = openDatabaseOnTFS(&db->db_inst[i], mode, options);
    PSP_FREE_MEM(options, db->head.mtag);
    return rc;
}

// Step 10: the user drawers of an in-memory database loaded from its disk
// twin, with the handle's catalog text or the one read.
KIV_RETCODE loadInMemory(KIV_DB db, const char *catalogRead) {
    const char *catalog = db->head.catalog != nullptr ? db->head.catalog : catalogRead;
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        const DB_INSTANCE &m = db->db_inst[i];
        const KIV_RETCODE rc = tx_dbLoadInMemory(m.tfs_conn->userID, m.dbID, catalog);
        if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, kFn);
    }
    return sOKAY;
}

// Step 11: the encrypted user drawers get their key objects, in a read
// transaction; when some drawer has no item zero yet, in an update that
// makes it. A read-only handle cannot make it, nor write to the drawer:
// the drawer is left as it is (an update would only refuse the open).
KIV_RETCODE initDrawerKeys(KIV_DB db) {
    KIV_TRANS t = nullptr;
    KIV_TRY(dbStartRead(db, KIV_LOCK_ALL, 0, KIV_FALSE, &t));
    KIV_RETCODE rc = dbEncInit(db);
    // A read changes nothing: how it ends does not matter.
    (void)transEnd(t);
    if (rc != sNOTFOUND) return rc;
    if (db->db_read_only != DB_READ_WRITE) return sOKAY;
    KIV_TRY(dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
    rc = dbEncInit(db);
    if (rc != sOKAY) {
        // The failure is the one to report.
        (void)transEndRollback(t);
        return rc;
    }
    return transEnd(t);
}

bool hasEncryptionObjects(KIV_DB_C db) {
    return b_llGetNodeCount(db->encList) > 0 ||
           (db->hTFS->encList != nullptr && b_llGetNodeCount(db->hTFS->encList) > 0);
}

// Steps 8 to 12 on a handle whose members are open on their servers.
KIV_RETCODE setUpOpenHandle(KIV_DB db) {
    KIV_TRY(dbInitializeSubsystems(db));
    const bool loads = (static_cast<uint32_t>(db->media) & kMediaLoads) != 0;
    const char *catalogRead = nullptr;
    KIV_TRY(inittab(db, loads && db->head.catalog == nullptr ? &catalogRead : nullptr));
    db->open = KIV_TRUE;
    KIV_RETCODE rc = loads ? loadInMemory(db, catalogRead) : sOKAY;
    if (catalogRead != nullptr) PSP_FREE_MEM(const_cast<char *>(catalogRead), db->head.mtag);
    KIV_TRY(rc);
    if (hasEncryptionObjects(db)) KIV_TRY(initDrawerKeys(db));
    KIV_RETCODE status = sOKAY;
    KIV_TRY(dbTriggersInit(db, &status));
    return status;
}

} // namespace

KIV_RETCODE openDatabase(KIV_DB db, DB_OPEN_INFO *dbinfo, KIV_OPEN_MODE openmode, const void *save) {
    (void)save;
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC && dbinfo != nullptr);
    KIV_ASSERT(!db->open && db->no_of_unions == 0 && db->db_inst == nullptr);
    KIV_ASSERT(dbinfo->no_of_unions > 0 && dbinfo->db_unions != nullptr);
    db->mode = openmode;
    const PSP_MEMTAG tag = db->head.mtag;
    KIV_RETCODE rc = b_lzmaCreate(&db->lzma);
    if (rc != sOKAY) {
        termfree(db);
        return KIV_RAISE(db->head.hErr, rc, "Failed to initialize compression");
    }
    rc = psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, buffer_constructor, buffer_destructor, tag,
                          &db->head.db.bufferPool);
    if (rc != sOKAY) {
        termfree(db);
        return KIV_RAISE(db->head.hErr, eNOMEMORY, kFn);
    }
    if (dbinfo->no_of_unions > 1 && !readOnlyMode(openmode)) {
        termfree(db);
        return KIV_RAISE(db->head.hErr, eOPENMODE, "Unions can only be opened in the readonly mode");
    }
    // A catalog text that does not load is refused before a database is
    // made with it: the catalog row written would keep the database from
    // opening with any other text.
    if (db->head.catalog != nullptr) {
        SCH_INFO checked = nullptr;
        rc = sch_read_database_schema(&checked, nullptr, db->head.catalog, db->config.unicode_enabled);
        sch_destroy(checked);
        if (rc != sOKAY) {
            termfree(db);
            return KIV_RAISE(db->head.hErr, rc, kFn);
        }
    }
    rc = connectToTFS(db, dbinfo);
    if (rc != sOKAY) {
        // The logins made for members before the failing one stay listed,
        // for a later open of the handle to share, but no member holds them
        // now: counted as held they would outlive every later close
        // (dbFree gives back those no open took).
        for (KIV_UNO i = 0; i < dbinfo->no_of_unions; ++i) {
            RT_CONN_INFO *&login = dbinfo->db_unions[i].conn_info;
            if (login == nullptr) continue;
            KIV_ASSERT(login->count > 0 && login->db == db);
            --login->count;
            login = nullptr;
        }
        termfree(db);
        return rc;
    }
    rc = makeMembers(db, dbinfo);
    if (rc == sOKAY) {
        db->db_read_only = dbinfo->no_of_unions > 1 || readOnlyMode(openmode) ? DB_READ_ONLY : DB_READ_WRITE;
        rc = openMembers(db);
    }
    if (rc == sOKAY) rc = setUpOpenHandle(db);
    if (rc == sOKAY) return sOKAY;
    if (rc == sTRIGGERSREADONLY) return KIV_RAISE(db->head.hErr, rc, kFn);
    // The members' logins went with the members.
    for (KIV_UNO i = 0; i < dbinfo->no_of_unions; ++i) dbinfo->db_unions[i].conn_info = nullptr;
    return failOpen(db, rc);
}
