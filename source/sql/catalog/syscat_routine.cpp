// syscat_routine.cpp - the catalog tables of the routines a connection can
// call: sys_proc, one row per stored routine registered on the connection
// (routine table order) and then one per user-defined function of each UDF
// module (module order, then table order); sys_proccol, one row per
// argument of each routine and one per user-defined function.
//
// A routine registered when its database opened is only a name until it is
// first used: Init loads it then, since the rows need its kind and its
// arguments. A routine that cannot be loaded makes the Init fail with
// eSQL_NOPROC; one whose stored row has gone (another connection dropped
// it) leaves the table while it loads and is not listed.
//
// The rows are copied into the cursor's tag at Init (names, argument
// descriptions): a definition may be reloaded or dropped while the cursor
// is open, which must not pull texts from under it.
#include <cstring>
#include <strings.h>

#include "base/errors/errorapi.h"
#include "base/types/typeinfo.h"
#include "kivsql.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"
#include "sql/catalog/syscat.h"
#include "sql/zsql_routine.h"

namespace {

// sys_proc's procedure_type and the kind of a row.
constexpr int16_t kStoredRoutine = 1;
constexpr int16_t kUdf = 2;

// One row of sys_proc or sys_proccol.
struct SYSCAT_PROC_INFO {
    const char *dbname;
    const char *name;
    const char *tabname;
    int16_t type;      // kStoredRoutine or kUdf
    KIV_TYPE dataType; // the argument's type, or the function's result type
    int32_t procType;  // PROC_TYPE of a routine
    bool hasVar;       // pVarDesc holds an argument (never for a function)
    VAR_DESCR pVarDesc;
    int32_t ordinalPos; // the argument's position from 1; 0 for a function
};

// The rows being listed, grown in the cursor's tag.
struct ProcList {
    SYSCAT_CTX *ctx;
    SYSCAT_PROC_INFO *rows;
    uint32_t count;
    uint32_t room;

    // A copy of text in the cursor's tag (NULL stays NULL).
    KIV_RETCODE copy(const char *text, const char **out) {
        *out = nullptr;
        if (text == nullptr) return sOKAY;
        *out = kiv::tagStrdup(ctx->tag, text);
        return *out != nullptr ? sOKAY : eNOMEMORY;
    }

    KIV_RETCODE add(const SYSCAT_PROC_INFO &r) {
        if (count == room) {
            const uint32_t more = room == 0 ? 16 : room * 2;
            void *grown = nullptr;
            KIV_TRY(psp_extendMem_rc(rows, more * sizeof(SYSCAT_PROC_INFO), ctx->tag, PSP_MEM_PLAIN, 0, nullptr, &grown,
                                     __FILE__, __LINE__));
            rows = static_cast<SYSCAT_PROC_INFO *>(grown);
            room = more;
        }
        rows[count++] = r;
        return sOKAY;
    }
};

// Loads the routine of slot pno when it is only a registered name. sOKAY
// with *listed false when its stored row has gone (the slot is emptied);
// eSQL_NOPROC when it cannot be loaded.
KIV_RETCODE loadSlot(SYSCAT_CTX *ctx, uint16_t pno, bool *listed) {
    *listed = true;
    KIV_SQL hdbc = ctx->hdbc;
    PROC_DEFN *d = hdbc->proctable[pno].pDefn;
    if (d->ptype != ptNOTLOADED) return sOKAY;
    // The placeholder, and the names it holds, goes when the loaded
    // routine is installed in its slot: the load works on copies.
    const char *dbname = d->dbname != nullptr ? kiv::tagStrdup(ctx->tag, d->dbname) : nullptr;
    const char *name = kiv::tagStrdup(ctx->tag, d->name);
    if (name == nullptr || (dbname == nullptr && d->dbname != nullptr)) return eNOMEMORY;
    // The load may raise (a compile of the stored text that fails): its
    // own frame turns that into a code, so nothing unwinds through the
    // core's cursor open that called us.
    kiv::ErrorFrame frame(hdbc->hErr);
    PROC_ENTRY *pe = nullptr;
    const KIV_RETCODE rc =
        frame.run("sys_proc", [&]() -> KIV_RETCODE { return loadCompiledMod(hdbc, dbname, nullptr, name, &pe); });
    if (rc == sNOTFOUND) {
        // Dropped elsewhere: the name goes with its row.
        PROC_ENTRY &slot = hdbc->proctable[pno];
        if (!slot.disabled && slot.pDefn != nullptr && slot.pDefn->ptype == ptNOTLOADED)
            catRemoveProcFromTable(hdbc, pno);
        *listed = false;
        return sOKAY;
    }
    if (rc < 0 || pe == nullptr || pe->pDefn == nullptr || pe->pDefn->ptype < 0) return eSQL_NOPROC;
    return sOKAY;
}

// The routine of slot pno as a row (its arguments not included).
KIV_RETCODE routineRow(ProcList &list, const PROC_DEFN *d, SYSCAT_PROC_INFO *r) {
    *r = SYSCAT_PROC_INFO{};
    KIV_TRY(list.copy(d->dbname, &r->dbname));
    KIV_TRY(list.copy(d->name, &r->name));
    KIV_TRY(list.copy(d->tabname, &r->tabname));
    r->type = kStoredRoutine;
    r->dataType = static_cast<KIV_TYPE>(d->rtype);
    r->procType = d->ptype;
    return sOKAY;
}

// The functions of every UDF module of the connection, one row each.
KIV_RETCODE udfRows(ProcList &list, KIV_SQL hdbc) {
    const auto *mods = static_cast<const UDF_MOD *>(hdbc->udfMods);
    for (uint16_t m = 0; m < hdbc->noUdfMods; ++m) {
        const UDF_MOD &mod = mods[m];
        const char *dbname = mod.odp != nullptr ? mod.odp->name : nullptr;
        for (uint16_t i = 0; i < mod.noUDFs; ++i) {
            const UDFLOADTABLE &u = mod.udfTable[i];
            SYSCAT_PROC_INFO r{};
            KIV_TRY(list.copy(dbname, &r.dbname));
            KIV_TRY(list.copy(u.udfName, &r.name));
            r.type = kUdf;
            r.dataType = u.udfType;
            KIV_TRY(list.add(r));
        }
    }
    return sOKAY;
}

// Lists the rows of sys_proc (withArgs false) or sys_proccol.
KIV_RETCODE procInit(VTSYS_CTX sysCtx, VTREG_CTX regCtx, KIV_TABLE_ID tableId, bool withArgs) {
    syscatRowsInit(sysCtx, regCtx, tableId, 0);
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    ctx->sc = nullptr;
    ctx->currentProcName = nullptr;
    ctx->ordinalPos = 0;
    if (ctx->tag == nullptr)
        KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &ctx->tag, __FILE__, __LINE__));
    KIV_SQL hdbc = ctx->hdbc;
    ProcList list{ctx, nullptr, 0, 0};
    // The table may shrink while routines load (a stale name is removed),
    // never grow: a load installs into the slot of its name.
    for (uint16_t pno = 0; pno < hdbc->noprocs; ++pno) {
        const PROC_ENTRY *pe = &hdbc->proctable[pno];
        if (pe->disabled || pe->pDefn == nullptr) continue;
        bool listed = true;
        KIV_TRY(loadSlot(ctx, pno, &listed));
        pe = &hdbc->proctable[pno]; // the load may have grown the table
        if (!listed || pe->disabled || pe->pDefn == nullptr) continue;
        const PROC_DEFN *d = pe->pDefn;
        SYSCAT_PROC_INFO r{};
        KIV_TRY(routineRow(list, d, &r));
        if (!withArgs) {
            KIV_TRY(list.add(r));
            continue;
        }
        for (uint16_t a = 0; a < d->noargs; ++a) {
            SYSCAT_PROC_INFO arg = r;
            arg.hasVar = true;
            arg.pVarDesc = d->args[a];
            const char *argName = nullptr;
            KIV_TRY(list.copy(d->args[a].name, &argName));
            arg.pVarDesc.name = const_cast<char *>(argName); // the row's copy, never written
            arg.dataType = static_cast<KIV_TYPE>(d->args[a].type);
            arg.ordinalPos = a + 1;
            KIV_TRY(list.add(arg));
        }
    }
    KIV_TRY(udfRows(list, hdbc));
    ctx->sc = list.rows;
    ctx->numItems = list.count;
    return sOKAY;
}

KIV_RETCODE procCount(VTSYS_CTX sysCtx, uint64_t *count) {
    KIV_ASSERT(count != nullptr);
    *count = syscatContext(sysCtx)->numItems;
    return sOKAY;
}

void procFree(VTSYS_CTX sysCtx) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    if (ctx->tag != nullptr) PSP_FREE_TAG(ctx->tag);
    ctx->tag = nullptr;
    ctx->sc = nullptr;
    ctx->pProcInfo = nullptr;
    ctx->numItems = 0;
    ctx->currentIndex = SYSCAT_BEFORE_FIRST;
    ctx->filled = false;
}

// The row a read of colId is on: eINVCOLID outside [first, last],
// eNOCURRENTROW off the rows. Sets up the row's type rows once per row.
KIV_RETCODE rowOf(SYSCAT_CTX *ctx, KIV_COLUMN_ID colId, SYSCAT_COLUMNS first, SYSCAT_COLUMNS last, KIV_VALUE *value,
                  const SYSCAT_PROC_INFO **out) {
    if (colId < static_cast<KIV_COLUMN_ID>(first) || colId > static_cast<KIV_COLUMN_ID>(last)) return eINVCOLID;
    if (value == nullptr) return eINVNULLARG;
    if (ctx->currentIndex >= ctx->numItems) return eNOCURRENTROW;
    const SYSCAT_PROC_INFO *row = &static_cast<const SYSCAT_PROC_INFO *>(ctx->sc)[ctx->currentIndex];
    if (!ctx->filled) {
        setupDataTypeLists(ctx, row->dataType);
        ctx->pProcInfo = const_cast<SYSCAT_PROC_INFO *>(row);
        ctx->currentProcName = row->name;
        ctx->ordinalPos = row->ordinalPos;
        ctx->filled = true;
    }
    *out = row;
    return sOKAY;
}

void setNull(KIV_VALUE *value, KIV_TYPE type) { kiv_valueInitWithStatusAndType(value, vsNULL, type); }

// sys_proccol.column_type of a row.
int16_t columnType(const SYSCAT_PROC_INFO *r) {
    if (r->type == kUdf) return 5;
    switch (r->pVarDesc.vtype) {
        case varIN_ARG:
            return 1;
        case varOUT_ARG:
            return 4;
        case varINOUT_ARG:
            return 2;
        default:
            return 0;
    }
}

// sys_proccol.nullable of a row: a function's result and the arguments of
// a routine that may change data can be NULL.
bool nullable(const SYSCAT_PROC_INFO *r) { return r->type == kUdf || r->procType != ptPROC_READ; }

} // namespace

// ---- sys_proc ------------------------------------------------------------------------------

KIV_RETCODE sysprocInit(VTSYS_CTX sysCtx, VTREG_CTX regCtx) { return procInit(sysCtx, regCtx, SYSPROC_ID, false); }
KIV_RETCODE sysprocCursorFirst(VTSYS_CTX sysCtx, VTREG_CTX) { return syscatRowsFirst(sysCtx); }
KIV_RETCODE sysprocCursorNext(VTSYS_CTX sysCtx, VTREG_CTX) { return syscatRowsNext(sysCtx); }
KIV_RETCODE sysprocGetCount(VTSYS_CTX sysCtx, VTREG_CTX, uint64_t *count) { return procCount(sysCtx, count); }
void sysprocFree(VTSYS_CTX sysCtx, VTREG_CTX) { procFree(sysCtx); }

KIV_RETCODE sysprocReadColumnIntoValue(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    const SYSCAT_PROC_INFO *r = nullptr;
    KIV_TRY(rowOf(ctx, colId, SYSPROC_CATALOG, SYSPROC_PROCEDURE_TYPE, value, &r));
    switch (static_cast<SYSCAT_COLUMNS>(colId)) {
        case SYSPROC_DBNAME:
            return setStringOrNull(ctx, value, r->dbname);
        case SYSPROC_NAME:
            return setStringOrNull(ctx, value, r->name);
        case SYSPROC_NUM_INPUT_PARAMS:
        case SYSPROC_NUM_OUTPUT_PARAMS:
        case SYSPROC_NUM_RESULT_SETS:
            setNull(value, KIV_INT32);
            return sOKAY;
        case SYSPROC_PROCEDURE_TYPE:
            kiv_valueSetInt16(value, r->type);
            return sOKAY;
        default: // catalog, remarks
            setNull(value, KIV_CHAR);
            return sOKAY;
    }
}

// ---- sys_proccol ---------------------------------------------------------------------------

KIV_RETCODE sysproccolInit(VTSYS_CTX sysCtx, VTREG_CTX regCtx) { return procInit(sysCtx, regCtx, SYSPROCCOL_ID, true); }
KIV_RETCODE sysproccolCursorFirst(VTSYS_CTX sysCtx, VTREG_CTX) { return syscatRowsFirst(sysCtx); }
KIV_RETCODE sysproccolCursorNext(VTSYS_CTX sysCtx, VTREG_CTX) { return syscatRowsNext(sysCtx); }
KIV_RETCODE sysproccolGetCount(VTSYS_CTX sysCtx, VTREG_CTX, uint64_t *count) { return procCount(sysCtx, count); }
void sysproccolFree(VTSYS_CTX sysCtx, VTREG_CTX) { procFree(sysCtx); }

KIV_RETCODE sysproccolReadColumnIntoValue(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    const SYSCAT_PROC_INFO *r = nullptr;
    KIV_TRY(rowOf(ctx, colId, SYSPROCCOL_CATALOG, SYSPROCCOL_SPECIFIC_NAME, value, &r));
    const SYSTYPE *st = ctx->pST;
    const SYSTYPE_JDBC *stj = ctx->pSTJ;
    switch (static_cast<SYSCAT_COLUMNS>(colId)) {
        case SYSPROCCOL_DBNAME:
            return setStringOrNull(ctx, value, r->dbname);
        case SYSPROCCOL_PROCNAME:
        case SYSPROCCOL_SPECIFIC_NAME:
            return setStringOrNull(ctx, value, r->name);
        case SYSPROCCOL_NAME:
            // A function's row has an empty name, not a NULL one.
            return addStringToKivValue(ctx, value, r->hasVar && r->pVarDesc.name != nullptr ? r->pVarDesc.name : "");
        case SYSPROCCOL_COLUMN_TYPE:
            kiv_valueSetInt16(value, columnType(r));
            return sOKAY;
        case SYSPROCCOL_DATA_TYPE:
            kiv_valueSetInt16(value, st->sDataType);
            return sOKAY;
        case SYSPROCCOL_TYPE_NAME:
            return addStringToKivValue(ctx, value, st->typeName);
        case SYSPROCCOL_JDBC_TYPE:
            if (stj == nullptr)
                setNull(value, KIV_INT32);
            else
                kiv_valueSetInt32(value, stj->dataType);
            return sOKAY;
        case SYSPROCCOL_JDBC_TYPE_NAME:
            return setStringOrNull(ctx, value, stj != nullptr ? stj->typeName : nullptr);
        case SYSPROCCOL_COLUMN_SIZE:
            setInt32OrNull(value, st->nColSize);
            return sOKAY;
        case SYSPROCCOL_BUFFER_LENGTH:
            if (r->hasVar) {
                const size_t len = b_typeGetLength(r->dataType);
                if (len == 0 || len > INT32_MAX)
                    setNull(value, KIV_INT32);
                else
                    kiv_valueSetInt32(value, static_cast<int32_t>(len));
            } else {
                setInt32OrNull(value, st->nColSize);
            }
            return sOKAY;
        case SYSPROCCOL_DEC_DIGITS:
            setInt16OrNull(value, st->sDecDigits == -2 ? int16_t{32} : st->sDecDigits);
            return sOKAY;
        case SYSPROCCOL_NUM_PREC_RADIX:
            setInt16OrNull(value, st->radix);
            return sOKAY;
        case SYSPROCCOL_NULLABLE:
            kiv_valueSetInt16(value, nullable(r) ? 1 : 0);
            return sOKAY;
        case SYSPROCCOL_SQL_DATA_TYPE:
            kiv_valueSetInt16(value, st->sSQLDataType);
            return sOKAY;
        case SYSPROCCOL_SQL_DATETIME_SUB:
            setInt16OrNull(value, st->datetimeSub);
            return sOKAY;
        case SYSPROCCOL_ORDINAL_POSITION:
            kiv_valueSetInt32(value, r->ordinalPos);
            return sOKAY;
        case SYSPROCCOL_IS_NULLABLE:
            return addStringToKivValue(ctx, value, nullable(r) ? "YES" : "NO");
        case SYSPROCCOL_CHAR_OCTET_LENGTH:
            setNull(value, KIV_INT32);
            return sOKAY;
        default: // catalog, remarks, column_def
            setNull(value, KIV_CHAR);
            return sOKAY;
    }
}
