// db_module.cpp - the per-database module: an optional library named after
// the database, loaded once the handle is open and unloaded at its close,
// whose "kiv_dbLoad" and "kiv_dbUnload" bracket the handle's open life (an
// application registers its virtual tables and functions there).
//
// The library's name comes from the database name, which the application
// or a remote peer chose; a "/" in it would turn the library search into a
// path relative to the current directory, so such a name loads nothing.
#include <cstring>

#include "core/db/db.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_file.h"
#include "psp/psp_format.h"
#include "psp/tag_new.h"

namespace {

constexpr const char *kLoadFn = "dbLoadModule";
constexpr const char *kModulePrefix = "kiv-db-";

// The function the module exports under name, NULL when it does not.
void *moduleFunction(PSP_MOD_CTX mod, const char *name) {
    void *fcn = nullptr;
    (void)psp_getFcnAddr(mod, name, &fcn); // always sOKAY; fcn NULL when absent
    return fcn;
}

} // namespace

KIV_RETCODE dbLoadModule(KIV_DB db) {
    KIV_ASSERT(db != nullptr && db->open && db->no_of_unions > 0 && db->db_inst != nullptr);
    KIV_ASSERT(db->pVTEntry == nullptr);
    const char *dbName = db->db_inst[0].db_name;
    if (dbName == nullptr || std::strchr(dbName, '/') != nullptr) return sOKAY;
    char *name = psp_makeStrVA(__FILE__, __LINE__, PSP_TAG_THREAD, "%s%s", kModulePrefix, dbName);
    if (name == nullptr) return KIV_RAISE(db->head.hErr, eNOMEMORY, kLoadFn);
    auto *entry = kiv::tagNew<VTAB_ENTRY_S>(db->head.mtag);
    KIV_RETCODE rc = entry != nullptr ? psp_load(name, &entry->modCtx) : eNOMEMORY;
    PSP_FREE_MEM(name, PSP_TAG_THREAD);
    if (rc != sOKAY) {
        if (entry != nullptr) PSP_FREE_MEM(entry, db->head.mtag);
        // A database without a module is the usual case.
        return rc == sNOTFOUND ? sOKAY : KIV_RAISE(db->head.hErr, rc, kLoadFn);
    }
    KIV_ASSERT(entry->modCtx != nullptr);
    db->pVTEntry = entry;
    entry->loadFcn = reinterpret_cast<VT_LOADFCN>(moduleFunction(entry->modCtx, "kiv_dbLoad"));
    if (entry->loadFcn != nullptr) {
        // The application's code: whatever it throws stays with it.
        try {
            entry->loadFcn(db, &entry->userCtx);
        } catch (...) {
        }
    }
    return sOKAY;
}

void dbUnloadModule(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    VTAB_ENTRY_S *entry = db->pVTEntry;
    if (entry == nullptr) return;
    KIV_ASSERT(entry->modCtx != nullptr);
    entry->unloadFcn = reinterpret_cast<VT_UNLOADFCN>(moduleFunction(entry->modCtx, "kiv_dbUnload"));
    if (entry->unloadFcn != nullptr) {
        try {
            entry->unloadFcn(db, entry->userCtx);
        } catch (...) {
        }
    }
    // A library the system will not close stays mapped; the handle is done
    // with it all the same, so that a later close does not unload it twice.
    (void)psp_unload(entry->modCtx);
    db->pVTEntry = nullptr;
    PSP_FREE_MEM(entry, db->head.mtag);
}
