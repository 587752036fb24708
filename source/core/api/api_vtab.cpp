// api_vtab.cpp - the public registration of virtual tables (kivvtab.h): its
// guard, the virtual-table floor's registration (vtab/vtab.h) and its exit.
#include "core/api/api_call.h"
#include "kivvtab.h"
#include "core/vtab/vtab.h"

extern "C" {

KIV_EXPORT KIV_RETCODE kiv_dbRegisterVirtualTables(KIV_DB db, const VTLOADTABLE *tables, uint32_t numTables,
                                                   VTREG_CTX regCtx, size_t sysCtxSize) {
    return kiv::dbCall(db, KIV_DBREGISTERVIRTUALTABLES,
                       [&] { return dbRegisterVirtualTables(db, tables, numTables, regCtx, sysCtxSize); });
}

} // extern "C"
