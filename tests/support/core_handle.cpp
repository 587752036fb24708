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
#include "trans_structs.h"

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

void newBuffer(void *tag, void *object) { b_buffInit(static_cast<KIV_BUFFER *>(object), static_cast<PSP_MEMTAG>(tag)); }
void dropBuffer(void *, void *object) { b_buffTerm(static_cast<KIV_BUFFER *>(object)); }

// Keeps the first failure of a series of steps that all run.
struct FirstFailure {
    KIV_RETCODE rc = sOKAY;
    void keep(KIV_RETCODE r) {
        if (rc == sOKAY) rc = r;
    }
};

// Frees what openMember made of one member; safe on a half-made one.
KIV_RETCODE freeMember(DB_INSTANCE &m) {
    KIV_RETCODE rc = sOKAY;
    if (m.cache != nullptr) rc = b_vcacheDestroy(m.cache);
    m.cache = nullptr;
    b_uintmapDestroy(m.mapDrawers);
    m.mapDrawers = nullptr;
    psp_poolDestroy(m.itemEntryPool);
    m.itemEntryPool = nullptr;
    b_encoderDestroy(m.encoder);
    m.encoder = nullptr;
    b_decoderDestroy(m.decoder);
    m.decoder = nullptr;
    b_buffTerm(&m.encode_buffer);
    b_buffTerm(&m.decode_buffer);
    sch_destroy(m.sch);
    m.sch = nullptr;
    return rc;
}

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
    KIV_TRY(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &m.decode_buffer, tag, &m.decoder));
    // The caches, as an open makes them.
    KIV_TRY(psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, &m.itemEntryPool));
    const CacheCallbacks &cb = spec.callbacks;
    KIV_TRY(b_vcacheCreate(db->config.cache_size, sizeof(KIV_DB_OBJ), cb.cstr, cb.dstr, cb.convert, cb.full, cb.commit,
                           &m, &m.cache));
    const uint32_t drawers = m.sch != nullptr ? m.sch->max_drawer + 5 : 100;
    KIV_TRY(B_UINTMAP_CREATE(&m.mapDrawers, 0, drawers, nullptr, nullptr, tag));
    return sOKAY;
}

// The marks' pool and the placeholder mark that counts as no transaction,
// with a 13-byte identifier of its own.
KIV_RETCODE makeMarks(KIV_DB db) {
    const PSP_MEMTAG tag = db->head.mtag;
    KIV_TRY(psp_poolCreateEx(tag, PSP_POOL_VAR_SIZE, nullptr, nullptr, nullptr, nullptr, &db->trmark_pool));
    db->excl_mark = kiv::poolNew<KIV_TRANS_S>(db->trmark_pool);
    char *id = static_cast<char *>(psp_poolGetMem(db->trmark_pool, 13, kiv::kTagZeroed, nullptr, __FILE__, __LINE__));
    if (db->excl_mark == nullptr || id == nullptr) return eNOMEMORY;
    std::memcpy(id, "exclusive tr", 13);
    db->excl_mark->id = id;
    db->excl_mark->db = db;
    db->excl_mark->magic = KIV_TRANS_MAGIC;
    return sOKAY;
}

// The login lives in the file-server handle's tag and list, as the logins of
// database handles do; every member points at it before it exists on the
// server, so that the close finds it whatever fails next.
KIV_RETCODE makeLogin(KIV_DB db, KIV_TFS tfs) {
    RT_CONN_INFO *login = kiv::tagNew<RT_CONN_INFO>(tfs->tag);
    if (login == nullptr) return eNOMEMORY;
    login->db = db;
    login->userID = TX_USER_NONE;
    if (const KIV_RETCODE rc = b_llAddTail(tfs->connList, login); rc != sOKAY) {
        PSP_FREE_MEM(login, tfs->tag);
        return rc;
    }
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        DB_INSTANCE &m = db->db_inst[i];
        m.head.db = db;
        m.uno = i;
        m.tfs_conn = login;
        login->count++;
    }
    const KIV_RETCODE rc = tx_login(tfs, nullptr, db->config.db_user_id, &login->userID, &login->uuid);
    if (rc != sOKAY) login->userID = TX_USER_NONE;
    return rc;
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

KIV_RETCODE openCoreHandle(KIV_TFS tfs, const CoreHandleSpec &spec, KIV_DB *out) {
    const size_t n = spec.members.size();
    if (n == 0 || n > 255 || spec.catalogs.size() != n) return eINVARG;
    PSP_MEMTAG tag = nullptr;
    KIV_TRY(psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__));
    KIV_DB db = kiv::tagNew<KIV_DB_S>(tag);
    if (db == nullptr) {
        PSP_FREE_TAG(tag);
        return eNOMEMORY;
    }
    db->head.mtag = tag;
    db->hTFS = tfs;
    db->magic = KIV_DB_MAGIC;
    // From here on closeCoreHandle undoes whatever was made.
    KIV_RETCODE rc = kivErrorOpen(tag, &db->head.hErr);
    if (rc == sOKAY) rc = dbConfigure(db, spec.settings != nullptr ? spec.settings : &tfs->db_settings);
    if (rc == sOKAY)
        rc = psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, newBuffer, dropBuffer, tag, &db->head.db.bufferPool);
    if (rc == sOKAY) rc = makeMarks(db);
    if (rc == sOKAY) {
        db->db_inst = kiv::tagNewArray<DB_INSTANCE>(tag, n);
        if (db->db_inst == nullptr) rc = eNOMEMORY;
    }
    if (rc == sOKAY) {
        db->no_of_unions = static_cast<KIV_UNO>(n);
        rc = makeLogin(db, tfs);
        if (rc != sOKAY && db->db_inst[0].tfs_conn == nullptr) db->no_of_unions = 0; // no login to give back
    }
    for (KIV_UNO i = 0; rc == sOKAY && i < db->no_of_unions; ++i) {
        DB_INSTANCE &m = db->db_inst[i];
        m.db_name = kiv::tagStrdup(tag, spec.members[i].c_str());
        rc = m.db_name != nullptr ? openMember(db, m, spec.catalogs[i], spec) : eNOMEMORY;
    }
    if (rc == sOKAY) {
        db->sch = db->db_inst[0].sch;
        db->open = KIV_TRUE;
        db->mode = spec.mode;
        db->db_read_only = db->no_of_unions > 1 ? DB_READ_ONLY : DB_READ_WRITE;
        *out = db;
        return sOKAY;
    }
    (void)closeCoreHandle(db); // the open's failure is the one to report
    return rc;
}

KIV_RETCODE closeCoreHandle(KIV_DB db) {
    KIV_TFS tfs = db->hTFS;
    FirstFailure first;
    RT_CONN_INFO *login = nullptr;
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        DB_INSTANCE &m = db->db_inst[i];
        login = m.tfs_conn;
        first.keep(freeMember(m));
        if (m.dbID != 0) first.keep(tx_dbClose(login->userID, m.dbID, m.encType, m.encDigestSize, m.encDigest));
        m.dbID = 0;
        login->count--;
    }
    if (login != nullptr) {
        if (login->count != 0) first.keep(eSYS_ERROR);
        if (login->userID != TX_USER_NONE) first.keep(tx_logout(login->userID));
        if (b_llRemove(tfs->connList, login) != login) first.keep(eSYS_ERROR);
        PSP_FREE_MEM(login, tfs->tag);
    }
    db->no_of_unions = 0;
    db->sch = nullptr;
    if (db->lzma != nullptr) b_lzmaDestroy(db->lzma);
    db->lzma = nullptr;
    psp_poolDestroy(db->head.db.bufferPool);
    // Marks and lock records live in the pool and the tag freed below.
    db->trmark = nullptr;
    db->excl_mark = nullptr;
    psp_poolDestroy(db->trmark_pool);
    db->trmark_pool = nullptr;
    if (db->head.hErr != nullptr) first.keep(kivErrorClose(db->head.hErr));
    db->magic = 0;
    PSP_FREE_TAG(db->head.mtag);
    return first.rc;
}

} // namespace kivtest
