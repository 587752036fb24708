/*
 * vtab.h - the virtual-table floor of the core: the registration of an
 * application's virtual tables on a database handle (pVT). The cursor
 * operations that serve the two virtual-table kinds (virtualCursorFcns, a
 * scan; cursorVirtualSingletonFcns, the row just inserted) are cursor kinds
 * like the others and live on the cursor floor (cursor/virtual_cursor.h),
 * below this one.
 *
 * Invariants: a registration (VTAB_DATA_S) lives in the handle's tag from
 * the first registration to the handle's end and is only ever replaced
 * whole; the caller's array is not copied. A cursor keeps the table and
 * registration context it was given, whatever is registered later.
 *
 * Callers hold the database handle (one thread at a time). Failures are
 * named at each call; nothing the core owns changes on a failure. C++ only.
 */
#ifndef KIV_CORE_VTAB_H
#define KIV_CORE_VTAB_H

#include "core/cursor/virtual_cursor.h"
#include "core/db_structs.h"
#include "kivvtab.h"

/* Stores the registration in db's pVT (made, zero-filled, in the handle's
 * tag by the first call): the array, its count, the context and the
 * system-context size, replacing an earlier registration. eINVNULLARG
 * (raised "kiv_dbRegisterVirtualTables") for tables NULL or numTables 0,
 * eNOMEMORY (raised "dbRegisterVirtualTables"); pVT unchanged then. */
KIV_NODISCARD KIV_RETCODE dbRegisterVirtualTables(KIV_DB db, const VTLOADTABLE *tables, uint32_t numTables,
                                                  VTREG_CTX regCtx, size_t sysCtxSize);

#endif /* KIV_CORE_VTAB_H */
