// vtab_register.cpp - the registration of an application's virtual tables
// on a database handle. The handle keeps one registration (pVT), made on
// first use and replaced whole by each later call; cursors set on a virtual
// table afterwards take their table and context from it.
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "core/vtab/vtab.h"

KIV_RETCODE dbRegisterVirtualTables(KIV_DB db, const VTLOADTABLE *tables, uint32_t numTables, VTREG_CTX regCtx,
                                    size_t sysCtxSize) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    if (tables == nullptr || numTables == 0)
        return KIV_RAISE(db->head.hErr, eINVNULLARG, "kiv_dbRegisterVirtualTables");
    if (db->pVT == nullptr) {
        auto *vt = kiv::tagNew<VTAB_DATA_S>(db->head.mtag);
        if (vt == nullptr) return KIV_RAISE(db->head.hErr, eNOMEMORY, "dbRegisterVirtualTables");
        db->pVT = vt;
    }
    // Cursors made earlier point at their own table and context, not at
    // this record: replacing it changes only what later cursors get.
    *db->pVT = VTAB_DATA_S{tables, numTables, regCtx, sysCtxSize};
    return sOKAY;
}
