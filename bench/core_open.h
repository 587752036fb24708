// core_open.h - a core database handle opened by hand for the core's
// benchmarks, on an embedded file server in a directory of its own: the
// steps an open takes, each done directly (the core's own open does not
// exist yet). One member, opened exclusively or shared (created when
// missing), its schema read from a JSON catalog and the file server's
// options given (its durability), the item cache's own callbacks installed
// (a full cache outside a transaction flushes; the commit callback fills
// the write lists of dio_precommit and dio_flush), an LZMA coder for the
// frames, and the pool of transaction marks with the placeholder mark
// excl_mark that counts as no transaction.
//
// open() makes the handle, close() undoes it (the member closed on the
// server, the handle's caches freed); between them the server keeps running,
// so a close and an open give a handle with empty caches on a database the
// server has closed and opened again.
#pragma once

#include <cstring>
#include <string>

#include "bench_check.h"
#include "db/db.h"
#include "db_structs.h"
#include "dispatch/tx_dispatch.h"
#include "handle/tfs_handle.h"
#include "item/item.h"
#include "item_structs.h"
#include "options/tfs_config.h"
#include "schema/schema.h"
#include "tag_new.h"
#include "tfs_server.h"
#include "trans_structs.h"

namespace kivbench {

// One table kv of rows (k int32, v char(96)) in drawer 5: the rows the
// core's benchmarks read and write beside their peers' key-value pairs.
inline const char *const kKvCatalog = R"JSON({
  "database":{
    "catver":1,
    "dbver":1,
    "encryption":"none",
    "maxdrawers":6,
    "nodrawers":6,
    "nextdrawer":6,
    "maxtabs":2,
    "notabs":2,
    "nexttab":2,
    "drawers":[
      {"dwrid":5,"tabid":"1(kv)","srcid":1,"type":"table"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"kv","type":"standard","nocols":2,"nextcol":2,"maxcols":2,"nokeys":0,"nextkey":0,"maxkeys":0,
        "columns":[
          {"colid":0,"name":"k","type":{"data_type":"int32"}},
          {"colid":1,"name":"v","type":{"data_type":"char","length":96}}
        ]
      }
    ]
  }
}
)JSON";

class CoreDb {
  public:
    CoreDb(const std::string &root, const char *catalog, const char *options, KIV_OPEN_MODE mode = KIV_OPEN_EXCLUSIVE)
        : root_(root), catalog_(catalog), options_(options), mode_(mode) {
        KIV_TFS_CONFIGURATION config{};
        b_optionInitializeTFS(&config);
        config.docroot = root_.data();
        benchCheck(tfst_init(&config, KIV_FALSE, &server_), "tfst_init");
    }
    ~CoreDb() {
        if (db_ != nullptr) close();
        benchCheck(tfst_term(server_), "tfst_term");
    }
    CoreDb(const CoreDb &) = delete;
    CoreDb &operator=(const CoreDb &) = delete;

    KIV_TFS tfs() const { return &server_->db_tfs; }
    KIV_DB db() const { return db_; }
    DB_INSTANCE *dbi() const { return &db_->db_inst[0]; }
    KIV_ERR err() const { return db_->head.hErr; }

    void open() {
        PSP_MEMTAG tag = nullptr;
        benchCheck(psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__), "tag");
        db_ = kiv::tagNew<KIV_DB_S>(tag);
        benchCheck(db_ != nullptr ? sOKAY : eNOMEMORY, "handle");
        db_->head.mtag = tag;
        db_->hTFS = tfs();
        db_->magic = KIV_DB_MAGIC;
        benchCheck(kivErrorOpen(tag, &db_->head.hErr), "kivErrorOpen");
        benchCheck(dbConfigure(db_, &tfs()->db_settings), "dbConfigure");
        benchCheck(b_lzmaCreate(&db_->lzma), "b_lzmaCreate");
        benchCheck(
            psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, newBuffer, dropBuffer, tag, &db_->head.db.bufferPool),
            "buffer pool");
        openMarks();
        db_->db_inst = kiv::tagNewArray<DB_INSTANCE>(tag, 1);
        benchCheck(db_->db_inst != nullptr ? sOKAY : eNOMEMORY, "members");
        login_ = kiv::tagNew<RT_CONN_INFO>(tfs()->tag);
        benchCheck(login_ != nullptr ? sOKAY : eNOMEMORY, "login");
        login_->db = db_;
        login_->userID = TX_USER_NONE;
        benchCheck(b_llAddTail(tfs()->connList, login_), "connList");
        db_->no_of_unions = 1;
        DB_INSTANCE &m = db_->db_inst[0];
        m.head.db = db_;
        m.uno = 0;
        m.tfs_conn = login_;
        login_->count = 1;
        benchCheck(tx_login(tfs(), nullptr, db_->config.db_user_id, &login_->userID, &login_->uuid), "tx_login");
        m.db_name = kiv::tagStrdup(tag, "bench");
        const auto mode = static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(mode_) | 0x40u);
        benchCheck(tx_dbOpen(login_->userID, m.db_name, mode, options_, KIV_ENC_NONE, 0, nullptr, &m.dbID),
                   "tx_dbOpen");
        benchCheck(sch_read_database_schema(&m.sch, nullptr, catalog_, db_->config.unicode_enabled), "schema");
        b_buffInit(&m.encode_buffer, tag);
        b_buffInit(&m.decode_buffer, tag);
        benchCheck(b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &m.encode_buffer, tag, &m.encoder), "encoder");
        benchCheck(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &m.decode_buffer, tag, &m.decoder),
                   "decoder");
        benchCheck(psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, &m.itemEntryPool),
                   "item pool");
        benchCheck(b_vcacheCreate(db_->config.cache_size, sizeof(KIV_DB_OBJ), cache_cstr, cache_dstr, cache_convert,
                                  cache_full, cache_commit, &m, &m.cache),
                   "b_vcacheCreate");
        benchCheck(B_UINTMAP_CREATE(&m.mapDrawers, 0, m.sch->max_drawer + 5, nullptr, nullptr, tag), "drawer map");
        db_->sch = m.sch;
        db_->open = KIV_TRUE;
        db_->mode = mode_;
        db_->db_read_only = DB_READ_WRITE;
    }

    void close() {
        DB_INSTANCE &m = db_->db_inst[0];
        dio_free_db(db_);
        b_encoderDestroy(m.encoder);
        b_decoderDestroy(m.decoder);
        b_buffTerm(&m.encode_buffer);
        b_buffTerm(&m.decode_buffer);
        sch_destroy(m.sch);
        benchCheck(tx_dbClose(login_->userID, m.dbID, KIV_ENC_NONE, 0, nullptr), "tx_dbClose");
        benchCheck(tx_logout(login_->userID), "tx_logout");
        b_llRemove(tfs()->connList, login_);
        PSP_FREE_MEM(login_, tfs()->tag);
        login_ = nullptr;
        psp_poolDestroy(db_->head.db.bufferPool);
        db_->trmark = db_->excl_mark = nullptr;
        psp_poolDestroy(db_->trmark_pool);
        b_lzmaDestroy(db_->lzma);
        benchCheck(kivErrorClose(db_->head.hErr), "kivErrorClose");
        PSP_MEMTAG tag = db_->head.mtag;
        db_->magic = 0;
        PSP_FREE_TAG(tag);
        db_ = nullptr;
    }

  private:
    // The marks' pool and excl_mark, with an identifier of its own.
    void openMarks() {
        benchCheck(
            psp_poolCreateEx(db_->head.mtag, PSP_POOL_VAR_SIZE, nullptr, nullptr, nullptr, nullptr, &db_->trmark_pool),
            "marks pool");
        KIV_TRANS mark = kiv::poolNew<KIV_TRANS_S>(db_->trmark_pool);
        static constexpr char kId[] = "exclusive tr";
        auto *id = static_cast<char *>(
            psp_poolGetMem(db_->trmark_pool, sizeof kId, kiv::kTagZeroed, nullptr, __FILE__, __LINE__));
        benchCheck(mark != nullptr && id != nullptr ? sOKAY : eNOMEMORY, "excl_mark");
        std::memcpy(id, kId, sizeof kId);
        mark->magic = KIV_TRANS_MAGIC;
        mark->db = db_;
        mark->id = id;
        db_->excl_mark = mark;
    }

    static void newBuffer(void *tag, void *object) {
        b_buffInit(static_cast<KIV_BUFFER *>(object), static_cast<PSP_MEMTAG>(tag));
    }
    static void dropBuffer(void *, void *object) { b_buffTerm(static_cast<KIV_BUFFER *>(object)); }

    std::string root_;
    const char *catalog_;
    const char *options_;
    KIV_OPEN_MODE mode_;
    DB_TFST *server_ = nullptr;
    KIV_DB db_ = nullptr;
    RT_CONN_INFO *login_ = nullptr;
};

} // namespace kivbench
