// core_open.h - a core database handle for the core's benchmarks, on an
// embedded file server in a directory of its own, before the core's own
// open exists: the core's handle lifecycle with the open's other steps done
// by hand, as the core's tests do (tests/support/core_handle.h, which
// benchmarks do not build on). One member, opened exclusively or shared
// (created when missing), its schema read from a JSON catalog and the file
// server's options given (its durability); the caches made by the core
// (dbInitializeSubsystems) with the item cache's own callbacks (a full
// cache outside a transaction flushes; the commit callback fills the write
// lists of dio_precommit and dio_flush), and an LZMA coder for the frames.
//
// open() makes the handle (tfsAllocDatabase ... dbInitializeSubsystems),
// close() closes and frees it (dbClose, dbFree: the member closed on the
// server, the login given back, the caches and the coder freed); between
// them the server keeps running, so a close and an open give a handle with
// empty caches on a database the server has closed and opened again.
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
        benchCheck(tfsAllocDatabase(tfs(), &db_), "tfsAllocDatabase");
        const PSP_MEMTAG tag = db_->head.mtag;
        db_->mode = mode_;
        benchCheck(b_lzmaCreate(&db_->lzma), "b_lzmaCreate");
        benchCheck(psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, buffer_constructor, buffer_destructor, tag,
                                    &db_->head.db.bufferPool),
                   "buffer pool");
        db_->db_inst = kiv::tagNewArray<DB_INSTANCE>(tag, 1);
        benchCheck(db_->db_inst != nullptr ? sOKAY : eNOMEMORY, "member");
        db_->no_of_unions = 1;
        DB_INSTANCE &m = db_->db_inst[0];
        m.head.db = db_;
        m.db_name = kiv::tagStrdup(tag, "bench");
        // The member's login, in the file-server handle's list for the close
        // to give back.
        auto *login = kiv::tagNew<RT_CONN_INFO>(tfs()->tag);
        benchCheck(login != nullptr ? sOKAY : eNOMEMORY, "login");
        benchCheck(tx_login(tfs(), nullptr, db_->config.db_user_id, &login->userID, &login->uuid), "tx_login");
        benchCheck(b_llAddHead(tfs()->connList, login), "connList");
        login->db = db_;
        login->count = 1;
        m.tfs_conn = login;
        const auto mode = static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(mode_) | 0x40u); // create when missing
        benchCheck(tx_dbOpen(login->userID, m.db_name, mode, options_, KIV_ENC_NONE, 0, nullptr, &m.dbID), "tx_dbOpen");
        benchCheck(sch_read_database_schema(&m.sch, nullptr, catalog_, db_->config.unicode_enabled), "schema");
        b_buffInit(&m.encode_buffer, tag);
        b_buffInit(&m.decode_buffer, tag);
        benchCheck(b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &m.encode_buffer, tag, &m.encoder), "encoder");
        benchCheck(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &m.decode_buffer, tag, &m.decoder),
                   "decoder");
        db_->sch = m.sch;
        db_->db_read_only = DB_READ_WRITE;
        benchCheck(dbInitializeSubsystems(db_), "dbInitializeSubsystems");
        db_->open = KIV_TRUE;
    }

    void close() {
        benchCheck(dbClose(db_, KIV_FALSE, KIV_TRUE), "dbClose");
        benchCheck(dbFree(db_), "dbFree");
        db_ = nullptr;
    }

  private:
    std::string root_;
    const char *catalog_;
    const char *options_;
    KIV_OPEN_MODE mode_;
    DB_TFST *server_ = nullptr;
    KIV_DB db_ = nullptr;
};

} // namespace kivbench
