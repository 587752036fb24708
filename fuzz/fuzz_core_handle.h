// fuzz_core_handle.h - the core handle of the index and key fuzz targets:
// the core's handle lifecycle with the open's other steps done by hand, one
// member or a union of several opened exclusively on the embedded server,
// in memory and without syncs, every member's schema read from the target's
// catalog. The handle stays for a whole run; a failure of any step aborts
// through check.
#pragma once

#include <initializer_list>

#include "core/db/db.h"
#include "tx/dispatch/tx_dispatch.h"
#include "fuzz_files.h"
#include "tx/handle/tfs_handle.h"
#include "base/schema/schema.h"
#include "psp/tag_new.h"

namespace kivfuzz {

// Opens the databases names (each created when missing) on the server
// behind tfs as the members of one handle, in the order given; they share
// one login, as an open of a union does. A union opens read-only, one
// member read-write. itemFormat: the form the handle stores items in.
inline KIV_DB openCoreUnion(KIV_TFS tfs, std::initializer_list<const char *> names, const char *catalog,
                            KIV_ITEM_FORMAT itemFormat = KIV_ITEM_FORMAT{}) {
    check(names.size() >= 1 && names.size() <= 255);
    KIV_DB db = nullptr;
    check(tfsAllocDatabase(tfs, &db) == sOKAY);
    const PSP_MEMTAG tag = db->head.mtag;
    db->mode = KIV_OPEN_EXCLUSIVE;
    if (itemFormat != KIV_ITEM_FORMAT{}) db->config.item_format = itemFormat;
    check(b_lzmaCreate(&db->lzma) == sOKAY);
    check(psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, buffer_constructor, buffer_destructor, tag,
                           &db->head.db.bufferPool) == sOKAY);
    const auto members = static_cast<KIV_UNO>(names.size());
    db->db_inst = kiv::tagNewArray<DB_INSTANCE>(tag, members);
    check(db->db_inst != nullptr);
    db->no_of_unions = members;
    auto *login = kiv::tagNew<RT_CONN_INFO>(tfs->tag);
    check(login != nullptr);
    check(tx_login(tfs, nullptr, db->config.db_user_id, &login->userID, &login->uuid) == sOKAY);
    check(b_llAddHead(tfs->connList, login) == sOKAY);
    login->db = db;
    const auto mode = static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(KIV_OPEN_EXCLUSIVE) | 0x40u); // create
    KIV_UNO uno = 0;
    for (const char *name : names) {
        DB_INSTANCE &m = db->db_inst[uno];
        m.head.db = db;
        m.uno = uno++;
        m.db_name = kiv::tagStrdup(tag, name);
        m.tfs_conn = login;
        login->count++;
        check(tx_dbOpen(login->userID, m.db_name, mode, "storage=INMEMORY_VOLATILE;durability=UNSAFE", KIV_ENC_NONE, 0,
                        nullptr, &m.dbID) == sOKAY);
        check(sch_read_database_schema(&m.sch, nullptr, catalog, db->config.unicode_enabled) == sOKAY);
        b_buffInit(&m.encode_buffer, tag);
        b_buffInit(&m.decode_buffer, tag);
        check(b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &m.encode_buffer, tag, &m.encoder) == sOKAY);
        check(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &m.decode_buffer, tag, &m.decoder) == sOKAY);
    }
    db->sch = db->db_inst[0].sch;
    db->db_read_only = members > 1 ? DB_READ_ONLY : DB_READ_WRITE;
    check(dbInitializeSubsystems(db) == sOKAY);
    db->open = KIV_TRUE;
    return db;
}

// Opens database `name` (created when missing) on the server behind tfs.
inline KIV_DB openCoreHandle(KIV_TFS tfs, const char *name, const char *catalog,
                             KIV_ITEM_FORMAT itemFormat = KIV_ITEM_FORMAT{}) {
    return openCoreUnion(tfs, {name}, catalog, itemFormat);
}

} // namespace kivfuzz
