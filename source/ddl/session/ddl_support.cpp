// ddl_support.cpp - what the DDL grammar's actions use of a session: raising
// at a position, memory of the session's tags, grammar lists, the tables
// touched with their references, the references waiting for a table, and
// the completion of one table.
//
// A raise inside a statement ends it: kivErrorEx unwinds to the innermost
// catch frame, normally the statement's, and when kivErrorEx returns
// instead (a status code, a raise already in progress) the raise unwinds to
// the statement's frame itself, so that an action never runs on after a
// raise. Outside a statement the raise runs under a frame of its own, so
// that it comes back as a code even when the session's caller has pushed
// frames of its own on the handle.
#include <strings.h>

#include <cstddef>
#include <cstring>

#include "ddl/session/ddl_session.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "base/stored/row.h"

// The core engine fills the callback tables slot by slot in this order.
static_assert(offsetof(DDL_DYNAMIC_FCNS, createTable) == 0 * sizeof(void *));
static_assert(offsetof(DDL_DYNAMIC_FCNS, dropTable) == 1 * sizeof(void *));
static_assert(offsetof(DDL_DYNAMIC_FCNS, createKey) == 2 * sizeof(void *));
static_assert(offsetof(DDL_DYNAMIC_FCNS, createRef) == 3 * sizeof(void *));
static_assert(offsetof(DDL_DYNAMIC_FCNS, dropCol) == 4 * sizeof(void *));
static_assert(offsetof(DDL_DYNAMIC_FCNS, dropKey) == 5 * sizeof(void *));
static_assert(offsetof(DDL_DYNAMIC_FCNS, dropRef) == 6 * sizeof(void *));
static_assert(offsetof(DDL_DYNAMIC_FCNS, dropTrig) == 7 * sizeof(void *));
static_assert(offsetof(DDL_DYNAMIC_FCNS, checkRows) == 8 * sizeof(void *));
static_assert(offsetof(DDL_DYNAMIC_FCNS, checkColRows) == 9 * sizeof(void *));
static_assert(offsetof(DDL_DYNAMIC_FCNS, checkRefRows) == 10 * sizeof(void *));
static_assert(offsetof(DDL_DYNAMIC_FCNS, convertCache) == 11 * sizeof(void *));
static_assert(offsetof(DDL_DYNAMIC_FCNS, fillColumn) == 12 * sizeof(void *));
static_assert(sizeof(DDL_DYNAMIC_FCNS) == 13 * sizeof(void *));

namespace {

// A reference not bound to its key yet: it has no referencing columns.
bool waiting(SCH_REF_INFO_C ref) { return ref->refkey == nullptr && ref->num_cols == 0; }

// The tags a session hands out memory from.
bool sessionTag(KIV_DDL_C ddl, PSP_MEMTAG tag) {
    return tag != nullptr && (tag == ddl->parsetag || tag == ddl->ddltag || tag == ddl->cattag);
}

} // namespace

extern "C" {

KIV_RETCODE ddlRaiseAt(KIV_DDL ddl, KIV_RETCODE code, const char *info, const char *errfile, int32_t errline,
                       int32_t errcolumn, const char *file, int32_t line) {
    if (ddl->stmtFrame == nullptr) {
        kiv::ErrorFrame frame(ddl->hErr);
        return frame.run(nullptr,
                         [&] { return kivErrorEx(ddl->hErr, code, info, errfile, errline, errcolumn, file, line); });
    }
    const KIV_RETCODE rc = kivErrorEx(ddl->hErr, code, info, errfile, errline, errcolumn, file, line);
    kiv::unwindTo(ddl->stmtFrame, rc);
}

KIV_RETCODE ddlRaiseEx(KIV_DDL ddl, KIV_RETCODE code, const char *info, const YYTOKPOS *pos, const char *file,
                       int32_t line) {
    // Only a failure or a status is raised: a raise of 0 would end a
    // statement that nothing stopped.
    KIV_ASSERT_MSG(code != sOKAY, "raise of no code at %s:%d", file, static_cast<int>(line));
    // A file name goes with every raise, empty when there is none: the
    // handle keeps the last one it was given.
    if (pos == nullptr) return ddlRaiseAt(ddl, code, info, "", 0, 0, file, line);
    return ddlRaiseAt(ddl, code, info, pos->file, pos->line, pos->column, file, line);
}

void *ddlGetMem(KIV_DDL ddl, PSP_MEMTAG tag, size_t size) {
    KIV_ASSERT(sessionTag(ddl, tag));
    void *mem = nullptr;
    if (psp_getMem_rc(size, tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &mem, __FILE__, __LINE__) != sOKAY)
        (void)DDL_RAISE(ddl, eNOMEMORY, nullptr, nullptr); // unwinds inside a statement
    return mem;
}

char *ddlStrdup(KIV_DDL ddl, PSP_MEMTAG tag, const char *text) {
    KIV_ASSERT(sessionTag(ddl, tag));
    if (text == nullptr) return nullptr;
    void *mem = nullptr;
    if (psp_getMem_rc(0, tag, PSP_MEM_STRDUP, text, &mem, __FILE__, __LINE__) != sOKAY)
        (void)DDL_RAISE(ddl, eNOMEMORY, nullptr, nullptr); // unwinds inside a statement
    return static_cast<char *>(mem);
}

KIV_BOOL_T ddlUnicode(KIV_DDL_C ddl) {
    if (ddl->db != nullptr) return reinterpret_cast<const KIV_DB_HEAD *>(ddl->db)->unicode_enabled;
    return ddl->unicode_enabled;
}

void AddToList(KIV_DDL pDdl, DDL_LIST *pList, void *obj) {
    // Head, tail and count agree: a list is empty in all three or in none.
    KIV_ASSERT((pList->first == nullptr) == (pList->count == 0) && (pList->last == nullptr) == (pList->count == 0));
    KIV_ASSERT(pList->last == nullptr || pList->last->next == nullptr);
    if (pList->count == UINT16_MAX) {
        (void)DDL_RAISE(pDdl, eRANGE, "list", nullptr);
        return;
    }
    auto *entry = static_cast<DDL_LIST_ENTRY *>(ddlGetMem(pDdl, pDdl->parsetag, sizeof(DDL_LIST_ENTRY)));
    if (entry == nullptr) return;
    entry->obj = obj;
    if (pList->last != nullptr)
        pList->last->next = entry;
    else
        pList->first = entry;
    pList->last = entry;
    pList->count++;
    KIV_ASSERT(pList->first != nullptr && pList->last == entry && entry->next == nullptr);
}

void AddForwardRef(KIV_DDL ddl, const char *pktab, uint16_t nopkcols, const DDL_LIST *pkcols, DDL_REF *ref,
                   const YYTOKPOS *pos) {
    // Only a reference that is not bound yet waits for its table.
    KIV_ASSERT(ref != nullptr && (ref->ri == nullptr || ref->ri->refkey == nullptr));
    // Everything is made before the record joins the list, so that a failure
    // leaves the list as it was.
    auto *fref = static_cast<FORWARD_REF *>(ddlGetMem(ddl, ddl->ddltag, sizeof(FORWARD_REF)));
    if (fref == nullptr) return;
    fref->ref = ref;
    fref->pktabname = ddlStrdup(ddl, ddl->ddltag, pktab != nullptr ? pktab : "");
    if (fref->pktabname == nullptr) return;
    fref->nopkcols = nopkcols;
    for (const DDL_LIST_ENTRY *e = pkcols != nullptr ? pkcols->first : nullptr; e != nullptr; e = e->next) {
        auto *entry = static_cast<DDL_LIST_ENTRY *>(ddlGetMem(ddl, ddl->ddltag, sizeof(DDL_LIST_ENTRY)));
        if (entry == nullptr) return;
        entry->obj = ddlStrdup(ddl, ddl->ddltag, static_cast<const char *>(e->obj));
        if (e->obj != nullptr && entry->obj == nullptr) return;
        if (fref->pkcols.last != nullptr)
            fref->pkcols.last->next = entry;
        else
            fref->pkcols.first = entry;
        fref->pkcols.last = entry;
        fref->pkcols.count++;
    }
    if (pos != nullptr) {
        if (pos->file[0] != 0) {
            fref->file = ddlStrdup(ddl, ddl->ddltag, pos->file);
            if (fref->file == nullptr) return;
        }
        fref->line = pos->line;
        fref->column = pos->column;
    }
    KIV_ASSERT(fref->pkcols.count == (pkcols != nullptr ? pkcols->count : 0));
    KIV_CHECK(ddlCheckList(&fref->pkcols));
    fref->next = ddl->pFwdRefs;
    ddl->pFwdRefs = fref;
}

FORWARD_REF *ddlFindForwardRef(KIV_DDL_C ddl, const char *name) {
    if (name == nullptr) return nullptr;
    for (FORWARD_REF *f = ddl->pFwdRefs; f != nullptr; f = f->next)
        if (strcasecmp(f->pktabname, name) == 0) return f;
    return nullptr;
}

void ddlRemoveForwardRef(KIV_DDL ddl, FORWARD_REF *fref) {
    for (FORWARD_REF **link = &ddl->pFwdRefs; *link != nullptr; link = &(*link)->next) {
        if (*link == fref) {
            *link = fref->next;
            fref->next = nullptr;
            KIV_ASSERT(ddlFindForwardRef(ddl, fref->pktabname) != fref);
            return;
        }
    }
    // Callers take off only what they found on the list.
    KIV_ASSERT_MSG(false, "a reference to %s is not waiting", fref->pktabname);
}

DDL_TABLE *ddlAddTable(KIV_DDL ddl, SCH_TBL_INFO ti, KIV_BOOL_T newTable) {
    // A touched table is one of the session's schema (a new one is made
    // after its entry; the shared system-files table names no schema).
    KIV_ASSERT(ddl->sch != nullptr && (ti == nullptr || ti->sch == ddl->sch || ti->sch == nullptr));
    if (ddl->nextTable == UINT16_MAX) {
        (void)DDL_RAISE(ddl, eRANGE, "tables of the session", nullptr);
        return nullptr;
    }
    if (ddl->nextTable == ddl->maxTables) {
        const uint32_t room = ddl->maxTables == 0 ? 8u : ddl->maxTables * 2u;
        const auto grown = static_cast<uint16_t>(room > UINT16_MAX ? UINT16_MAX : room);
        auto *tables = static_cast<DDL_TABLE **>(ddlGetMem(ddl, ddl->ddltag, grown * sizeof(DDL_TABLE *)));
        if (tables == nullptr) return nullptr;
        if (ddl->nextTable != 0) memcpy(tables, ddl->pTables, ddl->nextTable * sizeof(DDL_TABLE *));
        if (ddl->pTables != nullptr) psp_freeMem(ddl->pTables, ddl->ddltag, __FILE__, __LINE__);
        ddl->pTables = tables;
        ddl->maxTables = grown;
    }
    auto *entry = static_cast<DDL_TABLE *>(ddlGetMem(ddl, ddl->ddltag, sizeof(DDL_TABLE)));
    if (entry == nullptr) return nullptr;
    entry->ti = ti;
    entry->newTable = newTable;
    ddl->pTables[ddl->nextTable++] = entry;
    ddl->curTab = entry;
    KIV_ASSERT(ddl->nextTable <= ddl->maxTables && ddl->pTables[ddl->nextTable - 1] == entry);
    return entry;
}

void ddlAddTableRef(KIV_DDL ddl, DDL_TABLE *table, DDL_REF *ref) {
    // A reference is listed under the entry of its own (member) table.
    KIV_ASSERT(ref != nullptr && ref->ri != nullptr && table->ti != nullptr && ref->ri->table == table->ti);
    if (table->llRefs == nullptr) {
        B_LL list = nullptr;
        const KIV_RETCODE rc = b_llCreate(KIV_FALSE, ddl->ddltag, &list);
        if (rc != sOKAY) {
            (void)DDL_RAISE(ddl, rc, nullptr, nullptr);
            return;
        }
        table->llRefs = list;
    }
    const KIV_RETCODE rc = b_llAddTail(table->llRefs, ref);
    if (rc != sOKAY) (void)DDL_RAISE(ddl, rc, nullptr, nullptr);
}

KIV_RETCODE ddlFinalizeTable(KIV_DDL ddl, DDL_TABLE *table) {
    if (ddl == nullptr || table == nullptr) return eINVFCNARG;
    SCH_TBL_INFO ti = table->ti;
    if (ti == nullptr) return sOKAY;
    auto fail = [&](KIV_RETCODE rc) { return DDL_RAISE(ddl, rc, ti->name, nullptr); };
    // A reference leaves the list only once it is finalized, so that a
    // failure leaves it to be completed again. A reference still waiting for
    // its table or key (a table created later, a self reference whose key
    // comes later in the same CREATE TABLE) has no columns yet: it stays on
    // the list and is finalized once it is bound.
    if (table->llRefs != nullptr) {
        for (auto *ref = static_cast<DDL_REF *>(b_llFirst(table->llRefs)); ref != nullptr;) {
            if (ref->ri != nullptr && waiting(ref->ri)) {
                ref = static_cast<DDL_REF *>(b_llNext(table->llRefs));
                continue;
            }
            if (ref->ri != nullptr) {
                const KIV_RETCODE rc = sch_ref_finalize(ref->ri);
                if (rc != sOKAY) return fail(rc);
            }
            (void)b_llRemove(table->llRefs, ref); // the DDL_REF stays in the session tag
            ref = static_cast<DDL_REF *>(b_llFirst(table->llRefs));
        }
    }
    for (KIV_COL_INDEX c = 0; c < ti->next_col; ++c) {
        if (ti->cols[c] == nullptr) continue;
        const KIV_RETCODE rc = sch_col_finalize(ti->cols[c]);
        if (rc != sOKAY) return fail(rc);
    }
    for (KIV_REF_INDEX r = 0; r < ti->next_ref; ++r) {
        if (ti->refs[r] == nullptr || waiting(ti->refs[r])) continue;
        const KIV_RETCODE rc = sch_ref_finalize_name(ti->refs[r]);
        if (rc != sOKAY) return fail(rc);
    }
    const KIV_RETCODE rc = sch_tbl_finalize(ti, ddlUnicode(ddl));
    if (rc != sOKAY) return fail(rc);
    // What stays listed is waiting for its table or key, to be completed
    // once it is bound.
    if (table->llRefs != nullptr)
        for (auto *ref = static_cast<const DDL_REF *>(b_llFirst(table->llRefs)); ref != nullptr;
             ref = static_cast<const DDL_REF *>(b_llNext(table->llRefs)))
            KIV_ASSERT(ref->ri != nullptr && waiting(ref->ri));
    return sOKAY;
}

} // extern "C"
