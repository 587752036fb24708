// syscat_trigger.cpp - the catalog table sys_trigger: one row per stored
// trigger of each user database (entries 1 ... of the open-database
// table, in that order), from the database's system-files rows named
// "t-" table "-" trigger, in key order.
//
// The rows are listed at Init, each database's names read in a read
// transaction of its own that locks the system-files table (inside a
// snapshot, which covers the read, none is started), and the names copied
// into the cursor's tag; moves and counts are then those of a table with
// fixed rows. A failure to read a database's names fails the Init.
#include <cstring>

#include "base/schema/schema.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivtrans.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/sys_text.h"
#include "sql/catalog/syscat.h"

namespace {

constexpr size_t kNameKept = 128; // longer table and trigger names are cut

struct TriggerRow {
    const char *schema;
    const char *table; // "" when the row name has none
    const char *name;
};

struct TriggerList {
    SYSCAT_CTX *ctx;
    TriggerRow *rows;
    uint32_t count;
    uint32_t room;

    // A copy of the n bytes at text, cut to kNameKept.
    const char *copy(const char *text, size_t n) {
        n = n < kNameKept ? n : kNameKept;
        char *out = kiv::tagNewArray<char>(ctx->tag, n + 1, PSP_MEM_PLAIN);
        if (out == nullptr) return nullptr;
        memcpy(out, text, n);
        out[n] = '\0';
        return out;
    }

    // Adds the row of the stored name "t-" table "-" trigger.
    KIV_RETCODE add(const char *schema, const char *rowName) {
        if (count == room) {
            const uint32_t more = room == 0 ? 16 : room * 2;
            void *grown = nullptr;
            KIV_TRY(psp_extendMem_rc(rows, more * sizeof(TriggerRow), ctx->tag, PSP_MEM_PLAIN, 0, nullptr, &grown,
                                     __FILE__, __LINE__));
            rows = static_cast<TriggerRow *>(grown);
            room = more;
        }
        const size_t prefix = strlen(ZSQL_TRIG_PREFIX);
        const char *rest = strncmp(rowName, ZSQL_TRIG_PREFIX, prefix) == 0 ? rowName + prefix : rowName;
        const char *dash = strchr(rest, '-');
        const size_t tabLen = dash != nullptr ? static_cast<size_t>(dash - rest) : strlen(rest);
        const char *trig = dash != nullptr ? dash + 1 : "";
        TriggerRow r{schema, copy(rest, tabLen), copy(trig, strlen(trig))};
        if (r.table == nullptr || r.name == nullptr) return eNOMEMORY;
        rows[count++] = r;
        return sOKAY;
    }
};

// The "t-" rows of db, added to list.
KIV_RETCODE databaseRows(KIV_SQL hdbc, KIV_DB db, TriggerList &list) {
    static const KIV_TABLE_ID kSysFiles[1] = {KIV_SYSFILES_TABLE_ID};
    KIV_TRANS t = nullptr;
    KIV_RETCODE rc = kiv_dbStartRead(db, kSysFiles, 1, &t);
    if (rc == eSNAPSHOTACTIVE) {
        t = nullptr;
        rc = sOKAY;
    }
    if (rc < 0) return rc;
    uint32_t count = 0;
    uint32_t maxlen = 0;
    char **names = nullptr;
    rc = getSysFilePSMNames(hdbc, db, ZSQL_TRIG_PREFIX, &count, &names, &maxlen, nullptr);
    if (t != nullptr) {
        const KIV_RETCODE ended = rc < 0 ? kiv_transEndRollback(t) : kiv_transEnd(t);
        if (rc >= 0 && ended < 0) rc = ended;
    }
    const char *schema = db->sch != nullptr ? sch_name(db->sch) : nullptr;
    for (uint32_t i = 0; rc >= 0 && i < count; ++i) rc = list.add(schema, names[i]);
    if (names != nullptr) freeSysFilePSMNames(hdbc, count, names);
    return rc < 0 ? rc : sOKAY;
}

void setNull(KIV_VALUE *value, KIV_TYPE type) { kiv_valueInitWithStatusAndType(value, vsNULL, type); }

} // namespace

KIV_RETCODE systriggerInit(VTSYS_CTX sysCtx, VTREG_CTX regCtx) {
    syscatRowsInit(sysCtx, regCtx, SYSTRIGGER_ID, 0);
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    ctx->sc = nullptr;
    if (ctx->tag == nullptr)
        KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &ctx->tag, __FILE__, __LINE__));
    KIV_SQL hdbc = ctx->hdbc;
    TriggerList list{ctx, nullptr, 0, 0};
    for (uint16_t d = 1; d < hdbc->nodbs; ++d)
        if (hdbc->dbs[d].hDb != nullptr) KIV_TRY(databaseRows(hdbc, hdbc->dbs[d].hDb, list));
    ctx->sc = list.rows;
    ctx->numItems = list.count;
    return sOKAY;
}

KIV_RETCODE systriggerCursorFirst(VTSYS_CTX sysCtx, VTREG_CTX) { return syscatRowsFirst(sysCtx); }
KIV_RETCODE systriggerCursorNext(VTSYS_CTX sysCtx, VTREG_CTX) { return syscatRowsNext(sysCtx); }

KIV_RETCODE systriggerGetCount(VTSYS_CTX sysCtx, VTREG_CTX, uint64_t *count) {
    KIV_ASSERT(count != nullptr);
    *count = syscatContext(sysCtx)->numItems;
    return sOKAY;
}

KIV_RETCODE systriggerReadColumnIntoValue(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    if (colId < static_cast<KIV_COLUMN_ID>(SYSTRIGGER_CATALOG) ||
        colId > static_cast<KIV_COLUMN_ID>(SYSTRIGGER_REMARKS))
        return eINVCOLID;
    if (value == nullptr) return eINVNULLARG;
    if (ctx->currentIndex >= ctx->numItems) return eNOCURRENTROW;
    const TriggerRow &r = static_cast<const TriggerRow *>(ctx->sc)[ctx->currentIndex];
    switch (static_cast<SYSCAT_COLUMNS>(colId)) {
        case SYSTRIGGER_SCHEMANAME:
            return setStringOrNull(ctx, value, r.schema);
        case SYSTRIGGER_TABNAME:
            return setStringOrNull(ctx, value, r.table);
        case SYSTRIGGER_NAME:
            return setStringOrNull(ctx, value, r.name);
        default: // catalog, remarks
            setNull(value, KIV_CHAR);
            return sOKAY;
    }
}

void systriggerFree(VTSYS_CTX sysCtx, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    if (ctx->tag != nullptr) PSP_FREE_TAG(ctx->tag);
    ctx->tag = nullptr;
    ctx->sc = nullptr;
    ctx->numItems = 0;
    ctx->currentIndex = SYSCAT_BEFORE_FIRST;
    ctx->filled = false;
}
