// routine_load.cpp - loading routines and triggers on use: from their cache
// files when those are usable and current, else by compiling their stored
// text again; and the check, on each use, that a loaded routine is still
// the one stored (another connection may have dropped it or created it
// again). A routine the application registered (kiv_sqlRegisterProcedure)
// has no stored row and is used as it is.
//
// Compiling stored text runs the CREATE statement, which belongs to the
// floors above this one: it is reached through the hook the API floor
// installs (catSetRecompileHook), never called directly. Everything this
// file allocates for the length of a load lives in the connection tag and
// is freed here: the recompile runs a statement, whose end empties the
// connection's scratch tag.
#include <cstring>
#include <strings.h>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"

// The installation step that returns its code (routine_registry.cpp).
namespace routine_registry {
KIV_RETCODE installProc(KIV_SQL hdbc, const CRPROC_STMT *pkt, PROC_ENTRY **out);
} // namespace routine_registry

namespace routine_load {
namespace {

ZSQL_RECOMPILE_FCN recompileHook = nullptr;

bool named(const char *s) { return s != nullptr && *s != '\0'; }

// "t-" tabname "-" name, or "p-" name, in the connection tag.
char *rowName(KIV_SQL hdbc, const char *tabname, const char *name) {
    const size_t n = std::strlen(name), t = tabname != nullptr ? std::strlen(tabname) + 1 : 0;
    char *out = kiv::tagNewArray<char>(hdbc->contag, 2 + t + n + 1, PSP_MEM_PLAIN);
    if (out == nullptr) return nullptr;
    char *p = out;
    std::memcpy(p, tabname != nullptr ? ZSQL_TRIG_PREFIX : ZSQL_PROC_PREFIX, 2);
    p += 2;
    if (tabname != nullptr) {
        std::memcpy(p, tabname, t - 1);
        p += t - 1;
        *p++ = '-';
    }
    std::memcpy(p, name, n + 1);
    return out;
}

// Frees what lives in the connection tag for the length of one load.
class LoadScratch {
  public:
    explicit LoadScratch(KIV_SQL hdbc) : hdbc_(hdbc) {}
    LoadScratch(const LoadScratch &) = delete;
    LoadScratch &operator=(const LoadScratch &) = delete;
    ~LoadScratch() {
        for (void *p :
             {static_cast<void *>(path), static_cast<void *>(row), static_cast<void *>(text), static_cast<void *>(pkt)})
            if (p != nullptr) PSP_FREE_MEM(p, hdbc_->contag);
    }
    char *path = nullptr;
    char *row = nullptr;
    char *text = nullptr;
    CRPROC_STMT *pkt = nullptr;

  private:
    KIV_SQL hdbc_;
};

// Whether a cache file's packet fits the database as it is now: it names
// this database and was compiled against the schema version it has.
bool packetCurrent(const CRPROC_STMT *pkt, const OPEN_DB *odp) {
    const char *db = reinterpret_cast<const char *>(pkt->data) + pkt->dbnmpos;
    return odp->name != nullptr && strcasecmp(db, odp->name) == 0 && pkt->dbver == sch_dbver(odp->hDb->sch);
}

KIV_RETCODE raiseOn(KIV_ERR hErr, KIV_RETCODE code, const char *info) {
    return kivErrorEx(hErr, code, info, nullptr, 0, 0, __FILE__, __LINE__); // unwinds inside a frame
}

// Step 4 of catLoadProc: load name from dbname; failures raised with the name.
PROC_ENTRY *loadNamed(KIV_STMT hstmt, const char *dbname, const char *name) {
    PROC_ENTRY *pe = nullptr;
    const KIV_RETCODE rc = loadCompiledMod(hstmt->hdbc, dbname, nullptr, name, &pe);
    if (rc == sNOTFOUND) {
        // No stored routine of that name: a name registered when the
        // database opened goes with its row.
        PROC_ENTRY *stale = findProc(hstmt->hdbc, dbname, name);
        if (stale != nullptr && stale->pDefn->ptype == ptNOTLOADED) catRemoveProcFromTable(hstmt->hdbc, stale->pno);
        return nullptr;
    }
    if (rc != sOKAY) {
        (void)raiseOn(hstmt->hErr, rc, name);
        return nullptr;
    }
    return pe;
}

} // namespace
} // namespace routine_load

ZSQL_RECOMPILE_FCN catSetRecompileHook(ZSQL_RECOMPILE_FCN fcn) {
    const ZSQL_RECOMPILE_FCN former = routine_load::recompileHook;
    routine_load::recompileHook = fcn;
    return former;
}

KIV_RETCODE CheckSysTableForProc(KIV_SQL hdbc, const char *dbname, const char *name, uint64_t *version) {
    KIV_ASSERT(hdbc != nullptr);
    if (name == nullptr) return eINVNULLARG;
    OPEN_DB *odp = nullptr;
    if (routine_load::named(dbname))
        KIV_TRY(catGetOpenDbEntryByName(hdbc, dbname, &odp));
    else
        KIV_TRY(catGetLastOpenDbEntry(hdbc, &odp));
    char *row = routine_load::rowName(hdbc, nullptr, name);
    if (row == nullptr) return eNOMEMORY;
    uint64_t v = 0;
    const KIV_RETCODE rc = catGetSysText(odp, row, &v, nullptr, hdbc->contag);
    PSP_FREE_MEM(row, hdbc->contag);
    if (rc == sOKAY && version != nullptr) *version = v;
    return rc;
}

KIV_RETCODE loadCompiledMod(KIV_SQL hdbc, const char *dbname, const char *tabname, const char *name, PROC_ENTRY **pe) {
    using namespace routine_load;
    KIV_ASSERT(hdbc != nullptr);
    if (pe != nullptr) *pe = nullptr;
    if (name == nullptr) return eINVNULLARG;
    OPEN_DB *odp = nullptr;
    if (named(dbname))
        KIV_TRY(catOpenAndGetDbEntry(hdbc, dbname, &odp));
    else
        KIV_TRY(catGetLastOpenDbEntry(hdbc, &odp));
    KIV_ASSERT(odp != nullptr && odp->hDb != nullptr);
    LoadScratch s(hdbc);
    // The cache file, when there is one that can be used.
    bool fileSeen = false;
    const char *dir = hdbc->db_settings.procs_dir;
    if (named(dir)) {
        s.path = catMakeSSPName(dir, odp->name, name, tabname, hdbc->contag);
        if (s.path != nullptr) {
            const KIV_RETCODE rc = catReadSSP(s.path, name, tabname, hdbc->contag, &s.pkt);
            if (rc == eNOMEMORY) return rc;
            // Any other failure makes the file one to compile again, never
            // a failure of the load.
            fileSeen = rc != sNOTFOUND;
            if (s.pkt != nullptr && !packetCurrent(s.pkt, odp)) {
                PSP_FREE_MEM(s.pkt, hdbc->contag);
                s.pkt = nullptr;
            }
        }
    }
    s.row = rowName(hdbc, tabname, name);
    if (s.row == nullptr) return eNOMEMORY;
    uint64_t version = 0;
    const KIV_RETCODE rc = catGetSysText(odp, s.row, &version, &s.text, hdbc->contag);
    if (rc != sOKAY) {
        // Dropped: its cache file goes too.
        if (fileSeen) (void)psp_fileRemove(s.path); // a file that is gone already is what is wanted
        return rc;
    }
    if (s.pkt != nullptr && s.pkt->psm_time == version) {
        PROC_ENTRY *out = nullptr;
        KIV_TRY(routine_registry::installProc(hdbc, s.pkt, &out));
        if (pe != nullptr) *pe = out;
        return sOKAY;
    }
    // A file that cannot be used is stale: it goes before the compile
    // writes the new one.
    if (fileSeen) (void)psp_fileRemove(s.path);
    PROC_ENTRY *out = nullptr;
    KIV_TRY(recompileProcOrTrigger(hdbc, odp->name, name, version, tabname != nullptr, s.text, &out));
    if (pe != nullptr) *pe = out;
    return sOKAY;
}

KIV_RETCODE recompileProcOrTrigger(KIV_SQL hdbc, const char *dbname, const char *name, uint64_t version, bool isTrig,
                                   const char *text, PROC_ENTRY **pe) {
    KIV_ASSERT(hdbc != nullptr);
    if (pe != nullptr) *pe = nullptr;
    if (name == nullptr || text == nullptr) return eINVNULLARG;
    if (routine_load::recompileHook == nullptr) return eNOTIMPLEMENTED;
    // While the text compiles, the entry says so: a look-up of the routine
    // from inside its own text finds it and starts no second load. A loaded
    // definition (compiled again because its row changed) is held, so it
    // stays whole while it is replaced, and gets its kind back afterwards.
    PROC_ENTRY *e = isTrig ? catFindTrig(hdbc, dbname, name) : findProc(hdbc, dbname, name);
    PROC_DEFN *marked = e != nullptr ? e->pDefn : nullptr;
    int32_t kind = 0;
    const bool held = marked != nullptr && marked->ssptag != nullptr;
    if (marked != nullptr) {
        kind = marked->ptype;
        if (held) catHoldProc(marked);
        marked->ptype = ptLOADING;
    }
    const uint16_t slot = e != nullptr ? e->pno : 0;
    STMT_TYPE stype = sqlNOSTMT;
    const KIV_RETCODE rc = routine_load::recompileHook(hdbc, text, version, &stype);
    // The table may have moved (grown) while the text compiled.
    if (marked != nullptr) {
        if (held) {
            marked->ptype = kind;
            catReleaseProc(hdbc, marked);
        } else if (!isTrig && slot < hdbc->noprocs && hdbc->proctable[slot].pDefn == marked &&
                   hdbc->proctable[slot].pDefn->ssptag == nullptr) {
            // A placeholder still in its slot (the compile failed); one that
            // was replaced is freed already and not touched.
            marked->ptype = kind;
        }
    }
    KIV_TRY(rc);
    PROC_ENTRY *out = stype == sqlCRPROC ? findProc(hdbc, dbname, name) : catFindTrig(hdbc, dbname, name);
    if (out == nullptr || out->pDefn == nullptr || out->pDefn->ptype < ptPROC_READ) return sNOTFOUND;
    if (pe != nullptr) *pe = out;
    return sOKAY;
}

PROC_ENTRY *catLoadProc(KIV_STMT hstmt, const char *dbname, const char *name) {
    using namespace routine_load;
    KIV_ASSERT(hstmt != nullptr && hstmt->hdbc != nullptr);
    KIV_SQL hdbc = hstmt->hdbc;
    if (name == nullptr) return nullptr;
    PROC_ENTRY *pe = findProc(hdbc, dbname, name);
    PROC_DEFN *d = pe != nullptr ? pe->pDefn : nullptr;
    if (d != nullptr && d->ptype >= ptLOADING) {
        OPEN_DB *odp = nullptr;
        if (catOpenAndGetDbEntry(hdbc, d->dbname, &odp) != sOKAY) {
            (void)raiseOn(hstmt->hErr, eDBNOTOPEN, dbname);
            return nullptr;
        }
        if (d->ptype == ptLOADING) return pe; // being compiled: its row is what it is made from
        if (pe->registered) return pe;        // the application's: no row stands behind it
        uint64_t version = 0;
        const KIV_RETCODE rc = CheckSysTableForProc(hdbc, odp->name, name, &version);
        if (rc == sNOTFOUND) {
            // Dropped by another connection: its entry and its cache file go.
            catDropSSP(hdbc, pe);
            catRemoveProcFromTable(hdbc, pe->pno);
            return nullptr;
        }
        if (rc != sOKAY) {
            (void)raiseOn(hstmt->hErr, rc, "CheckSysTableForProc");
            return nullptr;
        }
        if (version == d->psm_time) return pe;
        return loadNamed(hstmt, odp->name, name); // created again elsewhere
    }
    if (!named(dbname)) {
        if (d != nullptr && named(d->dbname)) return d->ptype != ptNOTLOADED ? pe : loadNamed(hstmt, d->dbname, name);
        OPEN_DB *odp = nullptr;
        if (const KIV_RETCODE rc = catGetLastOpenDbEntry(hdbc, &odp); rc != sOKAY) {
            (void)raiseOn(hstmt->hErr, rc, dbname);
            return nullptr;
        }
        if (d != nullptr && d->ptype != ptNOTLOADED) return pe;
        return loadNamed(hstmt, odp->name, name);
    }
    if (d != nullptr && d->ptype != ptNOTLOADED) return pe;
    return loadNamed(hstmt, dbname, name);
}
