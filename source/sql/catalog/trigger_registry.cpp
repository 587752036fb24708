// trigger_registry.cpp - the triggers of a connection's databases: loading
// the stored triggers of a table before it is first changed, the core's
// hooks trigRefresh (after a schema change, triggers changed by another
// connection are dropped so that they load again) and trigDrop (a dropped
// table takes its triggers and their rows with it, and is refused while a
// trigger of another table uses it), and preloading the routine names of a
// database when it opens.
#include <cstring>
#include <strings.h>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "core/sysfiles_structs.h"
#include "kivtrans.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"

namespace trigger_registry {
namespace {

constexpr KIV_TABLE_ID kSysTables[1] = {KIV_SYSFILES_TABLE_ID};

// Names of system-files rows with their versions, freed with the list.
struct RowList {
    explicit RowList(KIV_SQL h) : hdbc(h) {}
    RowList(const RowList &) = delete;
    RowList &operator=(const RowList &) = delete;
    ~RowList() {
        freeSysFilePSMNames(hdbc, count, names);
        if (versions != nullptr) PSP_FREE_MEM(versions, hdbc->contag);
    }
    KIV_SQL hdbc;
    uint32_t count = 0;
    char **names = nullptr;
    uint64_t *versions = nullptr;
};

// The rows of prefix, read in a transaction that locks the system-files
// table (none inside a snapshot, which covers the read).
[[nodiscard]] KIV_RETCODE listRows(KIV_SQL hdbc, KIV_DB db, const char *prefix, RowList *out) {
    KIV_TRANS t = nullptr;
    KIV_RETCODE rc = kiv_dbStartRead(db, kSysTables, 1, &t);
    if (rc == sSCHEMACHANGE) rc = sOKAY;
    if (rc == eSNAPSHOTACTIVE) {
        t = nullptr;
        rc = sOKAY;
    }
    if (rc != sOKAY) return rc;
    uint32_t maxlen = 0;
    rc = getSysFilePSMNames(hdbc, db, prefix, &out->count, &out->names, &maxlen, &out->versions);
    if (t == nullptr) return rc;
    return transEndOrRollback(t, rc);
}

OPEN_DB *entryOf(KIV_SQL hdbc, KIV_DB_C db) {
    for (uint16_t i = 1; i < hdbc->nodbs; ++i)
        if (hdbc->dbs[i].hDb == db && db != nullptr) return &hdbc->dbs[i];
    return nullptr;
}

uint64_t triggersVersion(OPEN_DB *odp) {
    uint64_t v = 0;
    if (catGetSysText(odp, ZSQL_TRIGGERS_ROW, &v, nullptr, nullptr) != sOKAY) return 0; // absent: none stored yet
    return v;
}

// Whether trigger slot pe belongs to the database of odp.
bool ofDatabase(const PROC_ENTRY &pe, const OPEN_DB *odp) {
    return !pe.disabled && pe.pDefn != nullptr && pe.p.trig != nullptr &&
           (pe.pDefn->dbname == nullptr ? false : strcasecmp(pe.pDefn->dbname, odp->name) == 0);
}

// "t-" table "-" name of a trigger slot, compared with a row name.
bool rowIsTrigger(const char *row, const PROC_ENTRY &pe) {
    const char *tab = pe.p.trig->tabname;
    const size_t t = std::strlen(tab);
    return std::strncmp(row, ZSQL_TRIG_PREFIX, 2) == 0 && strncasecmp(row + 2, tab, t) == 0 && row[2 + t] == '-' &&
           strcasecmp(row + 3 + t, pe.pDefn->name) == 0;
}

// Whether row ("t-" table "-" trigger) is a trigger row of table tab, whose
// name is t bytes long (names compare without regard to case).
bool rowOfTable(const char *row, const char *tab, size_t t) {
    return std::strncmp(row, ZSQL_TRIG_PREFIX, 2) == 0 && strncasecmp(row + 2, tab, t) == 0 && row[2 + t] == '-';
}

// Whether one statement packet of a trigger reads or changes table tblNdx.
bool usesTable(const uint8_t *pkts, const STMT_DESCR &sd, KIV_TBL_INDEX tblNdx) {
    if (sd.stype != sqlSELECT && sd.stype != sqlINSERT && sd.stype != sqlUPDATE && sd.stype != sqlDELETE) return false;
    // SELECT and the modifications share the head up to the table list;
    // the validator checked the list's place.
    static_assert(offsetof(SELECT_STMT, tabpos) == offsetof(MOD_STMT, tabpos) &&
                  offsetof(SELECT_STMT, notabs) == offsetof(MOD_STMT, notabs));
    const size_t dataAt = sd.stype == sqlSELECT ? offsetof(SELECT_STMT, data) : offsetof(MOD_STMT, data);
    uint32_t tabpos = 0;
    uint16_t notabs = 0;
    std::memcpy(&tabpos, pkts + sd.pktpos + offsetof(SELECT_STMT, tabpos), sizeof tabpos);
    std::memcpy(&notabs, pkts + sd.pktpos + offsetof(SELECT_STMT, notabs), sizeof notabs);
    // A modification names its target first; a query, every table it reads.
    const uint16_t tables = sd.stype == sqlSELECT ? notabs : (notabs > 0 ? 1 : 0);
    for (uint16_t i = 0; i < tables; ++i) {
        TABLE_ACCESS ta;
        const size_t at = sd.pktpos + dataAt + tabpos + sizeof(TABLE_ACCESS) * i;
        if (at + sizeof ta > size_t{sd.pktpos} + sd.pktsz) return false;
        std::memcpy(&ta, pkts + at, sizeof ta);
        if (ta.tblNdx == tblNdx) return true;
    }
    return false;
}

} // namespace

} // namespace trigger_registry

KIV_RETCODE catPreloadProcs(KIV_SQL hdbc, OPEN_DB *odp) {
    using namespace trigger_registry;
    KIV_ASSERT(hdbc != nullptr && odp != nullptr);
    RowList rows(hdbc);
    KIV_TRY(listRows(hdbc, odp->hDb, ZSQL_PROC_PREFIX, &rows));
    for (uint32_t i = 0; i < rows.count; ++i) {
        if (catRegisterProc(hdbc, rows.names[i] + 2, nullptr, odp->name) == nullptr) return eNOMEMORY; // raised
    }
    return sOKAY;
}

KIV_RETCODE catTriggersOn(KIV_SQL hdbc, KIV_DB db, SCH_TBL_INFO_C table) {
    using namespace trigger_registry;
    KIV_ASSERT(hdbc != nullptr);
    if (db == nullptr || table == nullptr) return eINVNULLARG;
    OPEN_DB *odp = entryOf(hdbc, db);
    if (odp == nullptr) return eNODB;
    // Turned off by the application (kiv_dbTriggersOff): nothing loads or
    // fires until it turns them on again. Turned on again after that
    // (kiv_dbTriggersOn), the handle gets this connection's hooks back.
    if (db->trigStatus == KIV_TRIGGERS_OFF) return sOKAY;
    if (db->trigSQL == nullptr) {
        // The connection owns the handle: no internal connection is made
        // at a reload or freed at the close.
        catInstallTriggerHooks(hdbc, db);
        db->trigInitFcn = nullptr;
        db->trigTermFcn = nullptr;
    }
    ZSQL_TBL_INFO *info = nullptr;
    for (uint16_t i = 0; i < odp->tiCount && info == nullptr; ++i)
        if (odp->tblInfo[i].tblNdx == sch_tbl_index(table)) info = &odp->tblInfo[i];
    // Loaded since the last change of stored triggers this connection saw:
    // nothing new to load. A table without information (none built yet)
    // is checked each time.
    if (info != nullptr && info->trigsLoaded == odp->trigsver + 1) return sOKAY;
    if (info == nullptr && sch_tbl_triggers(table) != nullptr) return sOKAY;
    KIV_TRY(checkTriggersOn(hdbc, db, table));
    if (info != nullptr) info->trigsLoaded = odp->trigsver + 1;
    return sOKAY;
}

KIV_RETCODE checkTriggersOn(KIV_SQL hdbc, KIV_DB db, SCH_TBL_INFO_C table) {
    using namespace trigger_registry;
    KIV_ASSERT(hdbc != nullptr);
    if (db == nullptr || table == nullptr) return eINVNULLARG;
    OPEN_DB *odp = entryOf(hdbc, db);
    if (odp == nullptr) return eNODB;
    odp->trigsver = triggersVersion(odp);
    const char *tab = sch_tbl_name(table);
    const size_t t = std::strlen(tab);
    // Every trigger row, the table's picked here: table names compare
    // without regard to case, the rows' key does not.
    RowList rows(hdbc);
    KIV_TRY(listRows(hdbc, db, ZSQL_TRIG_PREFIX, &rows));
    // The rows are listed first and loaded after: loading may compile a
    // trigger's text, which runs a statement of its own.
    for (uint32_t i = 0; i < rows.count; ++i) {
        if (!rowOfTable(rows.names[i], tab, t)) continue;
        // The row's own spelling of the table names the row and the file.
        char *rowTab = kiv::tagNewArray<char>(hdbc->contag, t + 1, PSP_MEM_PLAIN);
        if (rowTab == nullptr) return eNOMEMORY;
        std::memcpy(rowTab, rows.names[i] + 2, t);
        rowTab[t] = '\0';
        const KIV_RETCODE rc = loadCompiledMod(hdbc, odp->name, rowTab, rows.names[i] + 3 + t, nullptr);
        PSP_FREE_MEM(rowTab, hdbc->contag);
        KIV_TRY(rc);
    }
    if (db->trigStatus == KIV_TRIGGERS_OFF) return sOKAY; // the application's choice stands
    db->trigSQL = hdbc;
    db->trigStatus = KIV_TRIGGERS_ON;
    db->trigRefresh = [](void *sql, KIV_DB h) { return catTriggersRefresh(static_cast<KIV_SQL>(sql), h); };
    return sOKAY;
}

KIV_RETCODE catTriggersRefresh(KIV_SQL hdbc, KIV_DB db) {
    using namespace trigger_registry;
    KIV_ASSERT(hdbc != nullptr);
    OPEN_DB *odp = entryOf(hdbc, db);
    if (odp == nullptr) return eNODB;
    const uint64_t version = triggersVersion(odp);
    if (version == odp->trigsver) return sOKAY;
    // Every table loads its triggers again at its next change (their
    // stamps name the former version).
    odp->trigsver = version;
    RowList rows(hdbc);
    KIV_TRY(listRows(hdbc, db, ZSQL_TRIG_PREFIX, &rows));
    bool *handled = rows.count != 0 ? kiv::tagNewArray<bool>(hdbc->contag, rows.count) : nullptr;
    if (rows.count != 0 && handled == nullptr) return eNOMEMORY;
    for (uint16_t i = 0; i < hdbc->maxtrigs; ++i) {
        PROC_ENTRY &pe = hdbc->trigtable[i];
        if (!ofDatabase(pe, odp)) continue;
        uint32_t r = 0;
        while (r < rows.count && !rowIsTrigger(rows.names[r], pe)) ++r;
        if (r < rows.count && rows.versions[r] == pe.pDefn->psm_time) {
            handled[r] = true;
            continue;
        }
        catDropSSP(hdbc, &pe);
        catRemoveTrigFromTable(hdbc, pe.pno);
        if (r < rows.count) {
            handled[r] = true;
            db->trigCheck = KIV_TRUE; // changed: the core loads it again
        }
    }
    for (uint32_t r = 0; r < rows.count; ++r)
        if (!handled[r]) db->trigCheck = KIV_TRUE; // created elsewhere
    if (handled != nullptr) PSP_FREE_MEM(handled, hdbc->contag);
    KIV_CHECK(catCheckRegistry(hdbc));
    return sOKAY;
}

KIV_RETCODE catTriggersDrop(KIV_SQL hdbc, KIV_DB_C db, SCH_TBL_INFO_C table) {
    using namespace trigger_registry;
    KIV_ASSERT(hdbc != nullptr);
    OPEN_DB *odp = entryOf(hdbc, db);
    if (odp == nullptr) return eNODB;
    if (table == nullptr) return eINVNULLARG;
    const char *tab = sch_tbl_name(table);
    const KIV_TBL_INDEX ndx = sch_tbl_index(table);
    // First the refusal, so that nothing is removed from a drop that fails.
    for (uint16_t i = 0; i < hdbc->maxtrigs; ++i) {
        const PROC_ENTRY &pe = hdbc->trigtable[i];
        if (!ofDatabase(pe, odp) || strcasecmp(pe.p.trig->tabname, tab) == 0) continue;
        const PROC_DEFN *d = pe.pDefn;
        for (uint16_t s = 0; s < d->nostmts; ++s)
            if (usesTable(d->stmtpkts, d->stmts[s], ndx)) return eDDL_TABREFFEDINPL;
    }
    for (uint16_t i = 0; i < hdbc->maxtrigs; ++i) {
        PROC_ENTRY &pe = hdbc->trigtable[i];
        if (!ofDatabase(pe, odp) || strcasecmp(pe.p.trig->tabname, tab) != 0) continue;
        catDropSSP(hdbc, &pe);
        catRemoveTrigFromTable(hdbc, pe.pno);
    }
    // Every stored trigger of the table goes, loaded here or not: a row left
    // behind would attach itself to the next table of that name.
    const size_t t = std::strlen(tab);
    RowList rows(hdbc);
    KIV_TRY(listRows(hdbc, odp->hDb, ZSQL_TRIG_PREFIX, &rows));
    for (uint32_t r = 0; r < rows.count; ++r) {
        if (!rowOfTable(rows.names[r], tab, t)) continue;
        rows.names[r][2 + t] = '\0'; // the row's spelling of the table, then the trigger's name
        KIV_TRY(catRemoveProcFile(hdbc, odp, rows.names[r] + 3 + t, rows.names[r] + 2));
    }
    return sOKAY;
}
