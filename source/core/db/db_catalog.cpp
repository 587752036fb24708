// db_catalog.cpp - the catalog row of each union member: read into the
// member's schema model when a database opens (inittab), written when the
// handle brings a catalog the database lacks, rewritten with a raised
// version, and compared by version when a transaction start learns that the
// catalog drawer changed.
//
// The catalog is the row "catalog" of the member's system-files table. The
// name key holds one such row per member, all of the same name: the walk
// over them picks the one whose row id carries the member's number.
#include <strings.h>

#include <cstring>

#include "core/cursor/cursor.h"
#include "core/db/db_catalog.h"
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"

using namespace kiv::catalog;

namespace {

using kiv::CursorGuard;

constexpr const char *kSetup = "setupSchemaData";

bool readOnlyHandle(KIV_DB_C db) {
    return (static_cast<uint32_t>(db->mode) & 3u) == KIV_OPEN_READONLY || db->db_read_only != DB_READ_WRITE;
}

// Every member's encrypted system drawers get their keys before the first
// catalog is read. A drawer without item zero yet (sNOTFOUND) is set up in
// an update transaction of its own.
KIV_RETCODE initSystemDrawers(KIV_DB db) {
    const auto all = [db] {
        for (KIV_UNO u = 0; u < db->no_of_unions; ++u) KIV_TRY(dbiEncInitSystemDrawers(&db->db_inst[u]));
        return sOKAY;
    };
    const KIV_RETCODE rc = all();
    if (rc != sNOTFOUND) return rc;
    KIV_TRANS t = nullptr;
    KIV_TRY(startSysUpdate(db, &t));
    return endSysUpdate(t, all());
}

// The member's catalog row on the cursor (sNOTFOUND when none).
KIV_RETCODE findCatalogRow(DB_INSTANCE *dbi, CursorGuard *g) {
    KIV_TRY(openNameCursor(dbi->head.db, SYS_FILES_CATALOG_NAME, 0, g->out()));
    return seekMember(g->get(), dbi->uno);
}

// Whether the schema's locale and the handle's locale option agree.
bool localesAgree(SCH_INFO_C sch, const char *option) {
    const char *named = sch_locale_text(sch);
    const bool hasNamed = named != nullptr && *named != '\0';
    const bool hasOption = option != nullptr && *option != '\0';
    if (hasNamed != hasOption) return false;
    return !hasNamed || strcasecmp(named, option) == 0;
}

// Steps of inittab for one member: its text read (written first when the
// database lacks it and the handle may write it), checked against the
// handle's text, loaded and checked. *text is the member's text on
// success, and freed by the caller.
KIV_RETCODE loadMember(KIV_DB db, DB_INSTANCE *dbi, char **text) {
    KIV_ERR hErr = db->head.hErr;
    const PSP_MEMTAG tag = db->head.mtag;
    const char *given = db->head.catalog;
    KIV_RETCODE rc = dbiReadCatalog(dbi, text, tag);
    if (rc == sNOTFOUND) {
        if (given == nullptr || readOnlyHandle(db)) {
            (void)dbiClearCache(dbi, KIV_TRUE); // what is cached of a database that is not there goes
            return KIV_RAISE(hErr, eNODB, kSetup);
        }
        rc = dbiInsertCatalog(dbi, given);
        if (rc == sOKAY || rc == sSCHEMACHANGE) rc = dbiReadCatalog(dbi, text, tag);
        if (rc == sNOTFOUND) rc = eNODB; // written, yet not there to read
    }
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, kSetup);
    KIV_ASSERT(*text != nullptr);
    if (given != nullptr && std::strcmp(given, *text) != 0) return KIV_RAISE(hErr, eCATMISMATCH, kSetup);
    KIV_ASSERT(dbi->sch == nullptr);
    KIV_TRY(sch_read_database_schema(&dbi->sch, nullptr, *text, db->config.unicode_enabled));
    if (!localesAgree(dbi->sch, db->config.locale)) return KIV_RAISE(hErr, eLOCALEMISMATCH, "dbiValidateLocale");
    if (dbi->uno != 0) KIV_TRY(sch_union_compatible(db->db_inst[0].sch, dbi->sch));
    const char *name = sch_name(dbi->sch);
    if (name == nullptr || *name == '\0') KIV_TRY(sch_set_name(dbi->sch, dbi->db_name));
    return sOKAY;
}

} // namespace

KIV_RETCODE dbiReadCatalog(DB_INSTANCE *dbi, char **text, PSP_MEMTAG tag) {
    KIV_ASSERT(dbi != nullptr && dbi->head.db != nullptr && text != nullptr);
    KIV_DB db = dbi->head.db;
    *text = nullptr;
    KIV_TRANS t = nullptr;
    KIV_TRY(startSysRead(db, &t));
    KIV_RETCODE rc = dbi->uno == 0 ? initSystemDrawers(db) : sOKAY;
    uint64_t version = 0;
    char *read = nullptr;
    if (rc == sOKAY) {
        CursorGuard g;
        rc = findCatalogRow(dbi, &g);
        if (rc == sOKAY) rc = readSysRow(g.get(), &version, &read, nullptr, tag);
    }
    rc = endSysRead(t, rc);
    if (rc != sOKAY) {
        if (read != nullptr) PSP_FREE_MEM(read, tag);
        return rc;
    }
    dbi->schemaVersion = version;
    *text = read;
    return sOKAY;
}

KIV_RETCODE dbiInsertCatalog(DB_INSTANCE *dbi, const char *text) {
    KIV_ASSERT(dbi != nullptr && dbi->head.db != nullptr);
    KIV_DB db = dbi->head.db;
    if (text == nullptr) return KIV_RAISE(db->head.hErr, eINVNULLARG, "dbiInsertCatalog");
    const size_t len = std::strlen(text);
    auto *row = kiv::tagNew<_SYS_FILES>(db->head.mtag);
    if (row == nullptr) return KIV_RAISE(db->head.hErr, eNOMEMORY, "dbiInsertCatalog");
    fillSysRow(row, SYS_FILES_CATALOG_NAME, text, len, 1);
    KIV_TRANS t = nullptr;
    KIV_RETCODE rc = startSysUpdate(db, &t);
    if (rc == sOKAY) {
        rc = writeSysRow(dbi, row, text, len, 0, nullptr);
        // Another user wrote the row first: reading it tells whether it is
        // the same catalog.
        if (rc == eDUPLICATE || rc == sDUPLICATE) rc = sOKAY;
        rc = endSysUpdate(t, rc);
    }
    PSP_FREE_MEM(row, db->head.mtag);
    return rc;
}

KIV_RETCODE dbiUpdateCatalog(DB_INSTANCE *dbi, const char *text) {
    KIV_ASSERT(dbi != nullptr && dbi->head.db != nullptr);
    KIV_DB db = dbi->head.db;
    if (text == nullptr) return KIV_RAISE(db->head.hErr, eINVNULLARG, "dbiUpdateCatalog");
    const size_t len = std::strlen(text);
    auto *row = kiv::tagNew<_SYS_FILES>(db->head.mtag);
    if (row == nullptr) return KIV_RAISE(db->head.hErr, eNOMEMORY, "dbiUpdateCatalog");
    KIV_TRANS t = nullptr;
    KIV_RETCODE rc = startSysUpdate(db, &t);
    uint64_t version = 1;
    if (rc == sOKAY) {
        CursorGuard g;
        rc = findCatalogRow(dbi, &g);
        KIV_SLOT slot = 0;
        if (rc == sOKAY) {
            rc = readSysRow(g.get(), &version, nullptr, nullptr, nullptr);
            slot = kiv_rowidDecode(g.get()->curr_row, nullptr);
            ++version;
        } else if (rc == sNOTFOUND) {
            rc = sOKAY; // none yet: the first version is written
        }
        if (rc == sOKAY) {
            fillSysRow(row, SYS_FILES_CATALOG_NAME, text, len, version);
            rc = writeSysRow(dbi, row, text, len, slot, nullptr);
        }
        rc = endSysUpdate(t, rc);
    }
    PSP_FREE_MEM(row, db->head.mtag);
    if (rc == sOKAY) dbi->schemaVersion = version;
    return rc;
}

KIV_RETCODE dbiCheckForCatalogReload(DB_INSTANCE *dbi, KIV_BOOL_T *changed) {
    KIV_ASSERT(dbi != nullptr && changed != nullptr);
    CursorGuard g;
    KIV_TRY(findCatalogRow(dbi, &g));
    uint64_t version = 0;
    KIV_TRY(readSysRow(g.get(), &version, nullptr, nullptr, nullptr));
    *changed = version != dbi->schemaVersion ? KIV_TRUE : KIV_FALSE;
    return sOKAY;
}

KIV_RETCODE inittab(KIV_DB db, const char **catalogOut) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    if (catalogOut != nullptr) *catalogOut = nullptr;
    const PSP_MEMTAG tag = db->head.mtag;
    char *text = nullptr;
    KIV_RETCODE rc = sOKAY;
    for (KIV_UNO u = 0; u < db->no_of_unions && rc == sOKAY; ++u) {
        if (text != nullptr) PSP_FREE_MEM(text, tag); // only the last member's is handed back
        text = nullptr;
        rc = loadMember(db, &db->db_inst[u], &text);
    }
    if (rc != sOKAY) {
        if (text != nullptr) PSP_FREE_MEM(text, tag);
        for (KIV_UNO u = 0; u < db->no_of_unions; ++u) {
            sch_destroy(db->db_inst[u].sch);
            db->db_inst[u].sch = nullptr;
        }
        db->sch = nullptr;
        return KIV_RAISE(db->head.hErr, rc, "inittab");
    }
    if (catalogOut != nullptr)
        *catalogOut = text;
    else if (text != nullptr)
        PSP_FREE_MEM(text, tag);
    db->curr = DB_ROWADDR{};
    db->recnext = DB_ROWADDR{};
    db->sch = db->no_of_unions != 0 ? db->db_inst[0].sch : nullptr;
    // From now on a transaction start that meets a changed catalog reloads.
    db->schemaChangeFcn = checkForSchemaChange;
    return sOKAY;
}

void termtab(KIV_DB db, SCH_INFO *keep) {
    KIV_ASSERT(db != nullptr);
    SCH_INFO kept = db->sch;
    if (keep != nullptr) *keep = kept;
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u) {
        DB_INSTANCE &m = db->db_inst[u];
        if (m.sch == nullptr) continue;
        if (db->head.ddl != nullptr && db->head.ddl->sch == m.sch) db->head.ddl->sch = nullptr;
        if (db->sch == m.sch) db->sch = nullptr;
        if (keep == nullptr || m.sch != kept) sch_destroy(m.sch);
        m.sch = nullptr;
    }
    db->sch = nullptr;
}
