// core_handle.cpp - the hand-made open and close of a core database handle
// and the embedded server it runs on.
#include "core_handle.h"

#include <cstring>

#include "db/db.h"
#include "dispatch/tx_dispatch.h"
#include "handle/tfs_handle.h"
#include "item/item.h"
#include "options/tfs_config.h"
#include "tag_new.h"
#include "tfs_server.h"

namespace kivtest {
namespace {

KIV_RETCODE plainCstr(void *obj, const void *source, void *) {
    if (source != nullptr)
        std::memcpy(obj, source, sizeof(KIV_DB_OBJ));
    else
        std::memset(obj, 0, sizeof(KIV_DB_OBJ));
    return sOKAY;
}
void plainDstr(void *, void *) {}
KIV_RETCODE plainConvert(void *, void *) { return sOKAY; }
KIV_RETCODE plainFull(uint32_t, void *) { return sOKAY; }
KIV_RETCODE plainCommit(void *, uint64_t, void *, void *) { return sOKAY; }

// What an open makes of one member before its caches: its database opened
// on the server in the spec's mode (created when missing) with the spec's
// options, its schema, its buffers, encoder and decoder.
KIV_RETCODE openMember(KIV_DB db, DB_INSTANCE &m, const char *catalog, const CoreHandleSpec &spec) {
    const PSP_MEMTAG tag = db->head.mtag;
    const auto mode = static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(spec.mode) | kOpenCreate);
    KIV_TRY(dbiSaveEncDigest(&m, spec.enc));
    KIV_TRY(tx_dbOpen(m.tfs_conn->userID, m.db_name, mode, spec.dbOptions.c_str(), m.encType, m.encDigestSize,
                      m.encDigest, &m.dbID));
    KIV_TRY(sch_read_database_schema(&m.sch, nullptr, catalog, db->config.unicode_enabled));
    b_buffInit(&m.encode_buffer, tag);
    b_buffInit(&m.decode_buffer, tag);
    KIV_TRY(b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &m.encode_buffer, tag, &m.encoder));
    return b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &m.decode_buffer, tag, &m.decoder);
}

// The members' one login, at the head of the file-server handle's list as
// an open adds it, each member counted on it; the handle's close gives it
// back.
KIV_RETCODE makeLogin(KIV_DB db, KIV_TFS tfs) {
    RT_CONN_INFO *login = kiv::tagNew<RT_CONN_INFO>(tfs->tag);
    if (login == nullptr) return eNOMEMORY;
    KIV_RETCODE rc = tx_login(tfs, nullptr, db->config.db_user_id, &login->userID, &login->uuid);
    if (rc == sOKAY) {
        rc = b_llAddHead(tfs->connList, login);
        if (rc != sOKAY) (void)tx_logout(login->userID); // the open's failure is the one to report
    }
    if (rc != sOKAY) {
        PSP_FREE_MEM(login, tfs->tag);
        return rc;
    }
    login->db = db;
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        db->db_inst[i].tfs_conn = login;
        login->count++;
    }
    return sOKAY;
}

// The spec's callbacks in place of the core's, while the caches are empty.
void useCallbacks(KIV_DB db, const CacheCallbacks &cb) {
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        BVCACHE c = db->db_inst[i].cache;
        c->cstrfcn = cb.cstr;
        c->dstrfcn = cb.dstr;
        c->convertfcn = cb.convert;
        c->fullfcn = cb.full;
        c->commitfcn = cb.commit;
    }
}

} // namespace

CacheCallbacks plainCacheCallbacks() { return {plainCstr, plainDstr, plainConvert, plainFull, plainCommit}; }

CacheCallbacks coreCacheCallbacks() { return {cache_cstr, cache_dstr, cache_convert, cache_full, cache_commit}; }

CoreServer::CoreServer(const std::string &docroot) : docroot_(docroot) {
    KIV_TFS_CONFIGURATION config{};
    b_optionInitializeTFS(&config);
    config.docroot = docroot_.data();
    rc_ = tfst_init(&config, KIV_FALSE, &server_);
    if (rc_ != sOKAY) server_ = nullptr;
}

CoreServer::~CoreServer() { (void)stop(); }

KIV_RETCODE CoreServer::stop() {
    if (server_ == nullptr) return sOKAY;
    const KIV_RETCODE rc = tfst_term(server_);
    server_ = nullptr;
    return rc;
}

KIV_TFS CoreServer::tfs() const { return server_ != nullptr ? &server_->db_tfs : nullptr; }

KIV_RETCODE startOwnedServer(const std::string &docroot, KIV_TFS *out) {
    KIV_TFS_CONFIGURATION config{};
    b_optionInitializeTFS(&config);
    config.docroot = const_cast<char *>(docroot.c_str());
    KIV_TRY(psp_init());
    DB_TFST *server = nullptr;
    const KIV_RETCODE rc = tfst_init(&config, KIV_FALSE, &server);
    if (rc != sOKAY) {
        psp_term();
        return rc;
    }
    *out = &server->db_tfs;
    return sOKAY;
}

KIV_RETCODE openCoreHandle(KIV_TFS tfs, const CoreHandleSpec &spec, KIV_DB *out) {
    const size_t n = spec.members.size();
    if (n == 0 || n > 255 || spec.catalogs.size() != n) return eINVARG;
    KIV_DB db = nullptr;
    KIV_TRY(tfsAllocDatabase(tfs, &db));
    // From here on closeCoreHandle undoes whatever was made.
    const PSP_MEMTAG tag = db->head.mtag;
    KIV_RETCODE rc = spec.settings != nullptr ? dbConfigure(db, spec.settings) : sOKAY;
    db->mode = spec.mode;
    if (rc == sOKAY)
        rc = psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, buffer_constructor, buffer_destructor, tag,
                              &db->head.db.bufferPool);
    if (rc == sOKAY) {
        db->db_inst = kiv::tagNewArray<DB_INSTANCE>(tag, n);
        if (db->db_inst == nullptr) rc = eNOMEMORY;
    }
    if (rc == sOKAY) {
        db->no_of_unions = static_cast<KIV_UNO>(n);
        for (KIV_UNO i = 0; i < db->no_of_unions && rc == sOKAY; ++i) {
            DB_INSTANCE &m = db->db_inst[i];
            m.head.db = db;
            m.uno = i;
            m.db_name = kiv::tagStrdup(tag, spec.members[i].c_str());
            if (m.db_name == nullptr) rc = eNOMEMORY;
        }
    }
    if (rc == sOKAY) rc = makeLogin(db, tfs);
    for (KIV_UNO i = 0; rc == sOKAY && i < db->no_of_unions; ++i)
        rc = openMember(db, db->db_inst[i], spec.catalogs[i], spec);
    if (rc == sOKAY) {
        db->sch = db->db_inst[0].sch;
        db->db_read_only = db->no_of_unions > 1 ? DB_READ_ONLY : DB_READ_WRITE;
        rc = dbInitializeSubsystems(db);
    }
    if (rc == sOKAY) {
        useCallbacks(db, spec.callbacks);
        db->open = KIV_TRUE;
        *out = db;
        return sOKAY;
    }
    (void)closeCoreHandle(db); // the open's failure is the one to report
    return rc;
}

KIV_RETCODE closeCoreHandle(KIV_DB db) {
    // A handle whose open failed half-way is let go all the same. Work
    // left behind (a transaction, kept locks) is thrown away, which the
    // close reports as sTRABORTED: a success here.
    const KIV_RETCODE rc = dbClose(db, KIV_FALSE, KIV_TRUE);
    (void)dbFree(db); // always sOKAY
    return rc == sTRABORTED ? sOKAY : rc;
}

} // namespace kivtest
