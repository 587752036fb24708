// core_fixture.cpp - the hand-made open and close of CoreDbTest.
#include "core_fixture.h"

#include <algorithm>
#include <cstring>

#include "db/db.h"
#include "dispatch/tx_dispatch.h"
#include "handle/tfs_handle.h"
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

// Frees what openMember made of one member; safe on a half-made one.
void freeMember(DB_INSTANCE &m) {
    if (m.cache != nullptr) {
        EXPECT_EQ(sOKAY, b_vcacheDestroy(m.cache));
    }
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
}

KIV_RETCODE openMember(KIV_DB db, DB_INSTANCE &m, const char *catalog, const CacheCallbacks &cb,
                       KIV_OPEN_MODE openMode) {
    const PSP_MEMTAG tag = db->head.mtag;
    const auto mode = static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(openMode) | kOpenCreate);
    KIV_TRY(tx_dbOpen(m.tfs_conn->userID, m.db_name, mode, "", KIV_ENC_NONE, 0, nullptr, &m.dbID));
    KIV_TRY(sch_read_database_schema(&m.sch, nullptr, catalog, db->config.unicode_enabled));
    b_buffInit(&m.encode_buffer, tag);
    b_buffInit(&m.decode_buffer, tag);
    KIV_TRY(b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &m.encode_buffer, tag, &m.encoder));
    KIV_TRY(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &m.decode_buffer, tag, &m.decoder));
    // The caches, as an open makes them.
    KIV_TRY(psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, &m.itemEntryPool));
    KIV_TRY(b_vcacheCreate(db->config.cache_size, sizeof(KIV_DB_OBJ), cb.cstr, cb.dstr, cb.convert, cb.full, cb.commit,
                           &m, &m.cache));
    const uint32_t drawers = m.sch != nullptr ? m.sch->max_drawer + 5 : 100;
    KIV_TRY(B_UINTMAP_CREATE(&m.mapDrawers, 0, drawers, nullptr, nullptr, tag));
    return sOKAY;
}

} // namespace

CacheCallbacks plainCacheCallbacks() { return {plainCstr, plainDstr, plainConvert, plainFull, plainCommit}; }

void CoreDbTest::SetUp() {
    KIV_TFS_CONFIGURATION config{};
    b_optionInitializeTFS(&config);
    config.docroot = const_cast<char *>(tmp_.path().c_str());
    ASSERT_EQ(sOKAY, tfst_init(&config, KIV_FALSE, &server_));
}

void CoreDbTest::TearDown() {
    while (!open_.empty()) EXPECT_EQ(sOKAY, closeDb(open_.back()));
    if (server_ != nullptr) {
        EXPECT_EQ(sOKAY, tfst_term(server_));
    }
    server_ = nullptr;
}

KIV_TFS CoreDbTest::tfs() const { return &server_->db_tfs; }

KIV_RETCODE CoreDbTest::openDb(const std::vector<std::string> &members, const std::vector<const char *> &catalogs,
                               KIV_DB *out, const KIV_DB_SETTINGS *settings) {
    EXPECT_EQ(members.size(), catalogs.size());
    EXPECT_TRUE(!members.empty() && members.size() <= 255);
    PSP_MEMTAG tag = nullptr;
    KIV_TRY(psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__));
    KIV_DB db = kiv::tagNew<KIV_DB_S>(tag);
    if (db == nullptr) {
        PSP_FREE_TAG(tag);
        return eNOMEMORY;
    }
    db->head.mtag = tag;
    db->hTFS = tfs();
    db->magic = KIV_DB_MAGIC;
    open_.push_back(db);
    // From here on closeDb undoes whatever was made.
    KIV_RETCODE rc = kivErrorOpen(tag, &db->head.hErr);
    if (rc == sOKAY) rc = dbConfigure(db, settings != nullptr ? settings : &tfs()->db_settings);
    if (rc == sOKAY)
        rc = psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, newBuffer, dropBuffer, tag, &db->head.db.bufferPool);
    // The marks' pool and the placeholder mark that counts as no
    // transaction, with a 13-byte identifier of its own.
    if (rc == sOKAY)
        rc = psp_poolCreateEx(tag, PSP_POOL_VAR_SIZE, nullptr, nullptr, nullptr, nullptr, &db->trmark_pool);
    if (rc == sOKAY) {
        db->excl_mark = kiv::poolNew<KIV_TRANS_S>(db->trmark_pool);
        char *id =
            static_cast<char *>(psp_poolGetMem(db->trmark_pool, 13, kiv::kTagZeroed, nullptr, __FILE__, __LINE__));
        if (db->excl_mark == nullptr || id == nullptr) {
            rc = eNOMEMORY;
        } else {
            std::memcpy(id, "exclusive tr", 13);
            db->excl_mark->id = id;
            db->excl_mark->db = db;
            db->excl_mark->magic = KIV_TRANS_MAGIC;
        }
    }
    if (rc == sOKAY) {
        db->db_inst = kiv::tagNewArray<DB_INSTANCE>(tag, members.size());
        if (db->db_inst == nullptr) rc = eNOMEMORY;
    }
    // The login lives in the file-server handle's tag and list, as the
    // logins of database handles do.
    RT_CONN_INFO *login = rc == sOKAY ? kiv::tagNew<RT_CONN_INFO>(tfs()->tag) : nullptr;
    if (rc == sOKAY && login == nullptr) rc = eNOMEMORY;
    if (rc == sOKAY) {
        login->db = db;
        login->userID = TX_USER_NONE;
        rc = b_llAddTail(tfs()->connList, login);
        if (rc != sOKAY) PSP_FREE_MEM(login, tfs()->tag);
    }
    if (rc == sOKAY) {
        // Every member points at the login before it exists on the server,
        // so that closeDb finds it whatever fails next.
        db->no_of_unions = static_cast<KIV_UNO>(members.size());
        for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
            DB_INSTANCE &m = db->db_inst[i];
            m.head.db = db;
            m.uno = i;
            m.tfs_conn = login;
            login->count++;
        }
        rc = tx_login(tfs(), nullptr, db->config.db_user_id, &login->userID, &login->uuid);
        if (rc != sOKAY) login->userID = TX_USER_NONE;
    }
    for (KIV_UNO i = 0; rc == sOKAY && i < db->no_of_unions; ++i) {
        DB_INSTANCE &m = db->db_inst[i];
        m.db_name = kiv::tagStrdup(tag, members[i].c_str());
        rc = m.db_name != nullptr ? openMember(db, m, catalogs[i], callbacks_, openMode_) : eNOMEMORY;
    }
    if (rc == sOKAY) {
        db->sch = db->db_inst[0].sch;
        db->open = KIV_TRUE;
        db->mode = openMode_;
        db->db_read_only = db->no_of_unions > 1 ? DB_READ_ONLY : DB_READ_WRITE;
        *out = db;
        return sOKAY;
    }
    EXPECT_EQ(sOKAY, closeDb(db));
    return rc;
}

KIV_RETCODE CoreDbTest::closeDb(KIV_DB db) {
    auto it = std::find(open_.begin(), open_.end(), db);
    EXPECT_NE(it, open_.end()) << "not a handle of this test";
    if (it == open_.end()) return eINVARG;
    open_.erase(it);
    KIV_RETCODE first = sOKAY;
    auto keep = [&first](KIV_RETCODE rc) {
        if (first == sOKAY) first = rc;
    };
    RT_CONN_INFO *login = nullptr;
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        DB_INSTANCE &m = db->db_inst[i];
        login = m.tfs_conn;
        freeMember(m);
        if (m.dbID != 0) keep(tx_dbClose(login->userID, m.dbID, KIV_ENC_NONE, 0, nullptr));
        m.dbID = 0;
        login->count--;
    }
    if (login != nullptr) {
        EXPECT_EQ(0u, login->count);
        if (login->userID != TX_USER_NONE) keep(tx_logout(login->userID));
        EXPECT_EQ(login, b_llRemove(tfs()->connList, login));
        PSP_FREE_MEM(login, tfs()->tag);
    }
    db->no_of_unions = 0;
    db->sch = nullptr;
    psp_poolDestroy(db->head.db.bufferPool);
    // Marks and lock records live in the pool and the tag freed below.
    db->trmark = nullptr;
    db->excl_mark = nullptr;
    psp_poolDestroy(db->trmark_pool);
    db->trmark_pool = nullptr;
    if (db->head.hErr != nullptr) keep(kivErrorClose(db->head.hErr));
    db->magic = 0;
    PSP_FREE_TAG(db->head.mtag);
    return first;
}

} // namespace kivtest
