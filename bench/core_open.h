// core_open.h - a core database handle for the core's benchmarks, on an
// embedded file server in a directory of its own, before the core's own
// open exists: the core's handle lifecycle with the open's other steps done
// by hand, as the core's tests do (tests/support/core_handle.h, which
// benchmarks do not build on). One member by default, or a union of several
// (setMembers: databases "bench", "bench1", ... of the same catalog, on one
// login, each writable), opened exclusively or shared (created when
// missing), each member's schema read from a JSON catalog and the file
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
// initializeDrawers() sets up every drawer of a member's tables.
#pragma once

#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "bench_check.h"
#include "core/db/db.h"
#include "core/db_structs.h"
#include "tx/dispatch/tx_dispatch.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "core/item_structs.h"
#include "base/options/tfs_config.h"
#include "base/schema/schema.h"
#include "base/stored/row.h"
#include "base/stored/item_frame.h"
#include "psp/tag_new.h"
#include "tfs/embed/tfs_server.h"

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

    // The file server the next open goes to: this object's embedded server
    // unless loginThrough named another handle (a remote client, say).
    KIV_TFS tfs() const { return client_ != nullptr ? client_ : &server_->db_tfs; }
    // Opens go through handle tfs, whose login connects by ctx (kept by the
    // caller); the handle stays the caller's.
    void loginThrough(KIV_TFS tfs, const TX_CONN_CTX *ctx) {
        client_ = tfs;
        connCtx_ = ctx;
    }
    KIV_DB db() const { return db_; }
    DB_INSTANCE *dbi(KIV_UNO uno = 0) const { return &db_->db_inst[uno]; }
    KIV_ERR err() const { return db_->head.hErr; }
    // The item cache's size in objects for the next open (0: the default).
    void setCacheSize(uint32_t objects) { cacheSize_ = objects; }
    // The number of union members of the next open (1 to 255).
    void setMembers(KIV_UNO members) { members_ = members; }

    // The stored bytes (expanded, framed, uncompressed) of a row of ti in
    // slot: the slot in its last four bytes.
    std::vector<uint8_t> rowFrame(SCH_TBL_INFO_C ti, KIV_SLOT slot) const {
        const PSP_MEMTAG tag = db_->head.mtag;
        KIV_DB_OBJ o{};
        benchCheck(dio_create_row(ti, slot, &o, err(), dbi()), "dio_create_row");
        const auto mark = static_cast<uint32_t>(slot);
        std::memcpy(static_cast<uint8_t *>(o.obj.row.row_data) + o.obj.row.data_len - sizeof mark, &mark, sizeof mark);
        KIV_BUFFER enc{}, framed{};
        b_buffInit(&enc, tag);
        b_buffInit(&framed, tag);
        B_ENCODER e = nullptr;
        benchCheck(b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &enc, tag, &e), "encoder");
        benchCheck(row_pack_expanded(&o.obj.row, e), "row_pack_expanded");
        benchCheck(obj_compress(db_->lzma, KIV_COMPRESS_NONE, 0, KIV_ITEM_FORMAT_EXPANDED, &enc, &framed),
                   "obj_compress");
        std::vector<uint8_t> bytes(framed.data.u8, framed.data.u8 + framed.len);
        cache_dstr(&o, dbi());
        b_encoderDestroy(e);
        b_buffTerm(&enc);
        b_buffTerm(&framed);
        return bytes;
    }

    // Rows 1..rows of ti written to the server directly (rowFrame), 1,000 a
    // write call, committed every commitEvery rows and at the end.
    void writeRowsDirect(SCH_TBL_INFO_C ti, KIV_SLOT rows, KIV_SLOT commitEvery) const {
        const PSP_MEMTAG tag = db_->head.mtag;
        const KIV_DRAWER drawer = sch_tbl_drawer(ti);
        constexpr KIV_SLOT kPerWrite = 1000;
        std::vector<KIV_BUFFER> bufs(kPerWrite);
        std::vector<KIV_ITEM> ins(kPerWrite);
        for (KIV_SLOT first = 1; first <= rows; first += kPerWrite) {
            const KIV_SLOT n = std::min(kPerWrite, rows - first + 1);
            for (KIV_SLOT i = 0; i < n; ++i) {
                const std::vector<uint8_t> bytes = rowFrame(ti, first + i);
                b_buffInit(&bufs[i], tag);
                benchCheck(b_buffEmitBytesBulk(&bufs[i], bytes.data(), bytes.size()), "row bytes");
                ins[i] = KIV_ITEM{};
                ins[i].drawerType = KIV_DRAWER_TABLE;
                ins[i].drawerId = drawer;
                ins[i].slot = first + i;
                ins[i].state = KIV_ITEM_EXIST;
                ins[i].buffer = &bufs[i];
            }
            KIV_DRAWER_UPDATES upd{drawer, static_cast<uint32_t>(n), 0, 0};
            benchCheck(tx_dbWriteItems(dbi()->tfs_conn->userID, dbi()->dbID, 1, &upd, ins.data(), nullptr, nullptr),
                       "tx_dbWriteItems");
            const KIV_SLOT last = first + n - 1;
            if (last % commitEvery == 0 || last == rows)
                benchCheck(tx_dbOperation(dbi()->tfs_conn->userID, dbi()->dbID, DB_OP_COMMIT), "commit");
            for (KIV_SLOT i = 0; i < n; ++i) b_buffTerm(&bufs[i]);
        }
    }

    // Sets up the drawers of every table of member u: the table's own, its
    // B-tree, hash and R-tree keys' and its references', inside the
    // caller's update.
    void initializeDrawers(KIV_UNO u = 0) const {
        DB_INSTANCE *m = dbi(u);
        for (KIV_TBL_INDEX i = 1; i <= sch_max_table(m->sch); ++i) {
            SCH_TBL_INFO_C ti = sch_table(m->sch, i);
            if (ti == nullptr) continue;
            benchCheck(dbiInitializeDrawer(m, sch_drawer(m->sch, sch_tbl_drawer(ti))), "table drawer");
            for (KIV_KEY_INDEX k = 0; k < sch_tbl_num_keys(ti); ++k) {
                SCH_KEY_INFO_C ki = sch_get_key_by_index(ti, k);
                const KIV_KEY_METHOD method = ki != nullptr ? sch_key_method(ki) : KIV_KEY_METHOD_AVL;
                if (method == KIV_KEY_METHOD_BTREE || method == KIV_KEY_METHOD_HASH || method == KIV_KEY_METHOD_RTREE)
                    benchCheck(dbiInitializeDrawer(m, sch_key_drawer(ki)), "key drawer");
            }
            for (SCH_REF_INFO_C ri = sch_iterate_refs(ti, nullptr, KIV_FORWARD); ri != nullptr;
                 ri = sch_iterate_refs(ti, ri, KIV_FORWARD))
                benchCheck(dbiInitializeDrawer(m, sch_drawer(m->sch, sch_ref_drawer_ndx(ri))), "reference drawer");
        }
    }

    void open() {
        benchCheck(tfsAllocDatabase(tfs(), &db_), "tfsAllocDatabase");
        const PSP_MEMTAG tag = db_->head.mtag;
        db_->mode = mode_;
        if (cacheSize_ != 0) db_->config.cache_size = cacheSize_;
        benchCheck(b_lzmaCreate(&db_->lzma), "b_lzmaCreate");
        benchCheck(psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, buffer_constructor, buffer_destructor, tag,
                                    &db_->head.db.bufferPool),
                   "buffer pool");
        benchCheck(members_ != 0 ? sOKAY : eINVARG, "members");
        db_->db_inst = kiv::tagNewArray<DB_INSTANCE>(tag, members_);
        benchCheck(db_->db_inst != nullptr ? sOKAY : eNOMEMORY, "member");
        db_->no_of_unions = members_;
        // The members' one login, in the file-server handle's list for the
        // close to give back, counted once per member.
        auto *login = kiv::tagNew<RT_CONN_INFO>(tfs()->tag);
        benchCheck(login != nullptr ? sOKAY : eNOMEMORY, "login");
        benchCheck(tx_login(tfs(), connCtx_, db_->config.db_user_id, &login->userID, &login->uuid), "tx_login");
        benchCheck(b_llAddHead(tfs()->connList, login), "connList");
        login->db = db_;
        const auto mode = static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(mode_) | 0x40u); // create when missing
        for (KIV_UNO u = 0; u < members_; ++u) {
            DB_INSTANCE &m = db_->db_inst[u];
            m.head.db = db_;
            m.uno = u;
            m.db_name = kiv::tagStrdup(tag, u == 0 ? "bench" : ("bench" + std::to_string(u)).c_str());
            benchCheck(m.db_name != nullptr ? sOKAY : eNOMEMORY, "member name");
            m.tfs_conn = login;
            login->count++;
            benchCheck(tx_dbOpen(login->userID, m.db_name, mode, options_, KIV_ENC_NONE, 0, nullptr, &m.dbID),
                       "tx_dbOpen");
            benchCheck(sch_read_database_schema(&m.sch, nullptr, catalog_, db_->config.unicode_enabled), "schema");
            b_buffInit(&m.encode_buffer, tag);
            b_buffInit(&m.decode_buffer, tag);
            benchCheck(b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &m.encode_buffer, tag, &m.encoder),
                       "encoder");
            benchCheck(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &m.decode_buffer, tag, &m.decoder),
                       "decoder");
        }
        db_->sch = db_->db_inst[0].sch;
        // A union opens read-only; the benchmarks write into every member.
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
    uint32_t cacheSize_ = 0;
    KIV_UNO members_ = 1;
    DB_TFST *server_ = nullptr;
    KIV_TFS client_ = nullptr;
    const TX_CONN_CTX *connCtx_ = nullptr;
    KIV_DB db_ = nullptr;
};

} // namespace kivbench
