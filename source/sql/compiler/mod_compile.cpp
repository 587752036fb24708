// mod_compile.cpp - the modification compiler: the block of an INSERT,
// UPDATE, DELETE or IMPORT statement on its one target table
// (sscModInit), INSERT ... VALUES, INSERT ... SELECT and IMPORT
// (sscInsert, which lays out its packet itself), searched and positioned
// UPDATE and DELETE (sscUpdateDelete, planned like a query and built with
// the query packet builders), and the file parts of IMPORT and EXPORT.
//
// INSERT code: for each column of the target, in table order, its value's
// code followed by OP_STORE of the column's ordinal; a column without a
// value gets an OP_VALUE of a value that has none (its default); OP_END
// ends the code. A value may name one other column of the row (OP_FETCH
// of that column's ordinal, the column's tcolno), never a column whose own
// value names another. INSERT ... SELECT carries the query's whole packet
// as its code.
//
// UPDATE code: for each assignment k its value's code followed by
// OP_STORE k, then the WHERE code of the plan.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivvalue.h"
#include "psp/psp_format.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/sql_params.h"
#include "sql/values/value_ops.h"
#include "sql/zsqlsys.h"

using kiv::expr::currentBlock;

namespace {

constexpr uint64_t modRound8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }
constexpr uint64_t modRound4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

constexpr KIV_OPEN_MODE kReadOnly = KIV_OPEN_READONLY;

bool isCharacter(uint32_t t) {
    return t == KIV_CHAR || t == KIV_VARCHAR || t == KIV_WCHAR || t == KIV_WVARCHAR || t == KIV_WCHAR_UTF8 ||
           t == KIV_WVARCHAR_UTF8;
}

bool isDateTime(uint32_t t) { return t != 0 && kiv::expr::typeClass(t) == kiv::expr::typeClass(KIV_DATE); }

OPEN_DB *targetDb(PARSE_STATE *psp, const SELECT_DATA *sdp) {
    const ZSQL_DBID dbno = sdp->tabdata[0].dbno;
    KIV_ASSERT(dbno < psp->hdbc->nodbs && psp->hdbc->dbs[dbno].hDb != nullptr);
    return &psp->hdbc->dbs[dbno];
}

const char *dbNameOf(const OPEN_DB *odp) { return odp->name != nullptr ? odp->name : ""; }

// The active columns of a table in table order.
struct ActiveColumns {
    SCH_COL_INFO_C *cols = nullptr;
    uint16_t count = 0;
};

ActiveColumns activeColumns(PARSE_STATE *psp, SCH_TBL_INFO_C tbl) {
    ActiveColumns a;
    uint32_t n = 0;
    for (SCH_COL_INFO_C c = sch_iterate_cols_active(tbl, nullptr, KIV_FORWARD); c != nullptr;
         c = sch_iterate_cols_active(tbl, c, KIV_FORWARD))
        ++n;
    if (n > INT16_MAX) sscExprRaise(psp, eRANGE, sch_tbl_name(tbl));
    a.cols = kiv::tagNewArray<SCH_COL_INFO_C>(psp->parsetag, std::max<uint32_t>(n, 1));
    if (a.cols == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    for (SCH_COL_INFO_C c = sch_iterate_cols_active(tbl, nullptr, KIV_FORWARD); c != nullptr;
         c = sch_iterate_cols_active(tbl, c, KIV_FORWARD))
        a.cols[a.count++] = c;
    return a;
}

// The nodes of a parse list, first to last.
template <class F>
void forEachNode(ZSQL_LIST *list, F &&f) {
    for (ZSQL_LIST *n = list != nullptr ? list->first : nullptr; n != nullptr; n = n->next) f(*n);
}

uint32_t listLength(const ZSQL_LIST *list) {
    return list != nullptr && list->first != nullptr ? list->first->total : 0;
}

// Calls f(ordinal) for each read of another column of the row (OP_FETCH)
// in an INSERT value.
template <class F>
void forEachFetch(const EXPR_PTR &e, F &&f) {
    switch (e.type) {
        case X_NODE:
            forEachFetch(e.p.node->left, f);
            forEachFetch(e.p.node->right, f);
            break;
        case X_LEAF:
            if (e.p.leaf->op == OP_FETCH) f(e.p.leaf->val.vt.i16v);
            forEachFetch(e.p.leaf->expr, f);
            break;
        case X_LIST:
            for (const EXPR_LIST *i = e.p.list; i != nullptr; i = i->next) forEachFetch(i->expr, f);
            break;
        default:
            break;
    }
}

EXPR_PTR defaultLeaf(PARSE_STATE *psp) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    EXPR_PTR leaf{};
    sscExprLeaf(OP_VALUE, &v, nullptr, &leaf, psp);
    return leaf;
}

// A value for a column: unchecked while its type is open (NULL, DEFAULT,
// a parameter marker), text for a date or time, text for a one-byte
// integer; else value and column must have a common type.
bool valueFitsColumn(uint32_t vtype, uint32_t ctype) {
    if (vtype == 0 || kiv::expr::isMarkerType(vtype)) return true;
    if (isDateTime(ctype) && isCharacter(vtype)) return true;
    if (isCharacter(vtype) && ctype == KIV_INT8) return true;
    return valTypeCheck(static_cast<KIV_TYPE>(vtype), static_cast<KIV_TYPE>(ctype)) != KIV_NOVAL;
}

void emitStore(PARSE_STATE *psp, int16_t target) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetInt16(&v, target);
    (void)sscSelEmit(OP_STORE, &v, psp);
}

void allocArrays(PARSE_STATE *psp, SELECT_DATA *sdp) {
    if (sdp->noarrays > 0 && sdp->arrays == nullptr) {
        sdp->arrays = kiv::tagNewArray<ARRAY_DATA>(psp->parsetag, sdp->noarrays);
        if (sdp->arrays == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    }
}

// Aggregates have no rows to run over in a modification.
void refuseAggregates(PARSE_STATE *psp, const SELECT_DATA *sdp) {
    if (sdp->nocalcs > 0) sscExprRaise(psp, eSQL_WHERECALCS, nullptr);
}

// The lock entries of an INSERT into out (room for the target and one
// per reference): the target, then the owner table of each of its
// references, each table once.
uint16_t insertLocks(const TABLE_ACCESS &target, SCH_TBL_INFO_C tbl, LOCK_ENTRY *out) {
    uint16_t n = 0;
    auto add = [&](KIV_TBL_INDEX t) {
        for (uint16_t i = 0; i < n; ++i)
            if (out[i].tblNdx == t) return;
        out[n++] = LOCK_ENTRY{target.dbno, t, lockWRITE};
    };
    add(target.tblNdx);
    for (SCH_REF_INFO_C r = sch_iterate_refs(tbl, nullptr, KIV_FORWARD); r != nullptr;
         r = sch_iterate_refs(tbl, r, KIV_FORWARD))
        add(sch_ref_owner_tbl_ndx(r));
    return n;
}

// The packet of INSERT, INSERT ... SELECT or IMPORT.
MOD_STMT *buildInsertPacket(PARSE_STATE *psp, SELECT_DATA *ins, const RCOL_DATA *rcols, uint16_t norcols,
                            const void *code, uint32_t codelen, uint16_t flags) {
    const TABLE_ACCESS &target = ins->tabdata[0];
    SCH_TBL_INFO_C tbl = sscEntryTable(psp, target);
    KIV_ASSERT(tbl != nullptr);
    const char *dbname = dbNameOf(targetDb(psp, ins));
    const bool values = (flags & ZSQL_SF_INSERTQUERY) == 0;
    // The function names are the INSERT block's own (a query's are in its
    // packet).
    const uint64_t udfs = values ? modRound8(sscSizeUDFData(psp)) : 0;
    // Each lock table once, gathered in scratch room.
    auto *scratch = kiv::tagNewArray<LOCK_ENTRY>(psp->parsetag, uint64_t{sch_tbl_num_refs(tbl)} + 1);
    if (scratch == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    const uint16_t nolocks = insertLocks(target, tbl, scratch);

    const uint64_t tabpos = uint64_t{sizeof(RCOL_DATA)} * norcols;
    const uint64_t arraypos = tabpos + sizeof(TABLE_ACCESS);
    const uint64_t dbspos = arraypos + uint64_t{sizeof(ARRAY_DATA)} * ins->noarrays;
    const uint64_t udfspos = dbspos + modRound8(std::strlen(dbname) + 1);
    const uint64_t lrpktpos = udfspos + udfs;
    const uint64_t pcodepos = lrpktpos + uint64_t{sizeof(LOCK_ENTRY)} * nolocks;
    const uint64_t end = pcodepos + codelen;
    const uint64_t pktsz = modRound8(end + sizeof(MOD_STMT) - 1);
    if (pktsz > UINT32_MAX) exitWithInsertError(psp->hstmt, eRANGE, dbname, ins);

    auto *r = static_cast<MOD_STMT *>(psp_getMem(pktsz, psp->hstmt->stmttag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr,
                                                 __FILE__, __LINE__)); // unwinds when it fails
    r->stype = sqlINSERT;
    r->scode = sql_diagINSERT;
    r->pktsz = static_cast<uint32_t>(pktsz);
    r->lineno = 0;
    r->planrows = 1;
    r->plancost = 1.0;
    r->xstacksz = ins->xstackmax;
    r->noLEntries = nolocks;
    r->wherepos = 0;
    r->pcodelen = codelen;
    r->tcolpos = static_cast<uint32_t>(tabpos);
    r->tabpos = static_cast<uint32_t>(tabpos);
    r->arraypos = static_cast<uint32_t>(arraypos);
    r->dbspos = static_cast<uint32_t>(dbspos);
    r->udfspos = static_cast<uint32_t>(udfspos);
    r->lrpktpos = static_cast<uint32_t>(lrpktpos);
    r->pcodepos = static_cast<uint32_t>(pcodepos);
    r->flags = flags;
    r->noudfs = values ? ins->noudfs : 0;
    r->notcols = 0;
    r->nodbs = 0; // the one name at dbspos; executors go by the table entry's database number
    r->notabs = 1;
    r->norcols = norcols;
    r->noarrays = ins->noarrays;

    uint8_t *data = kiv::sql::packetData(r);
    if (norcols > 0) std::memcpy(data, rcols, sizeof(RCOL_DATA) * norcols);
    TABLE_ACCESS t = target;
    t.owners = nullptr;
    t.corrnm = nullptr;
    t.hascorr = 0;
    std::memcpy(data + tabpos, &t, sizeof t);
    if (ins->noarrays > 0) std::memcpy(data + arraypos, ins->arrays, sizeof(ARRAY_DATA) * ins->noarrays);
    std::memcpy(data + dbspos, dbname, std::strlen(dbname) + 1);
    if (values && ins->noudfs > 0) sscCopyUDFData(reinterpret_cast<char *>(data + udfspos), psp);
    std::memcpy(data + lrpktpos, scratch, sizeof(LOCK_ENTRY) * nolocks);
    if (codelen > 0) std::memcpy(data + pcodepos, code, codelen);
    return r;
}

// The statement takes the packet; the blocks of the statement are done.
void takePacket(PARSE_STATE *psp, void *pkt, uint32_t stype, SQL_SCODE scode) {
    KIV_STMT hstmt = psp->hstmt;
    const auto *hdr = static_cast<const STMT_HDR *>(pkt);
    hstmt->stype = static_cast<STMT_TYPE>(stype);
    hstmt->scode = scode;
    hstmt->stmtpkt = pkt;
    hstmt->stmtsz = hdr->pktsz;
    hstmt->nocols = 0;
    hstmt->state = SS_PREPARED;
    psp->selstack = nullptr;
    psp->phase &= ~(ZSQL_PH_PRESCAN | ZSQL_PH_TARGET);
}

// INSERT ... VALUES: pairs each active column with its value, checks the
// values and emits the code. rcols gets one record per active column.
void insertValues(PARSE_STATE *psp, SELECT_DATA *ins, const ActiveColumns &ac, ZSQL_LIST *cols, EXPR_PTR *values,
                  RCOL_DATA *rcols) {
    // The values in order, and which of them a column took.
    const uint16_t nvalues = kiv::expr::listCount(*values);
    auto *items = kiv::tagNewArray<EXPR_PTR>(psp->parsetag, std::max<uint16_t>(nvalues, 1));
    auto *taken = kiv::tagNewArray<bool>(psp->parsetag, std::max<uint16_t>(nvalues, 1));
    auto *colValue = kiv::tagNewArray<EXPR_PTR>(psp->parsetag, std::max<uint16_t>(ac.count, 1));
    if (items == nullptr || taken == nullptr || colValue == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    uint16_t k = 0;
    for (const EXPR_LIST *i = values->type == X_LIST ? values->p.list : nullptr; i != nullptr; i = i->next)
        items[k++] = i->expr;
    KIV_ASSERT(k == nvalues);

    // The listed names, each matched once (names compare without regard
    // to case).
    const uint32_t nnames = listLength(cols);
    const char **names = nullptr;
    if (nnames > 0) {
        names = kiv::tagNewArray<const char *>(psp->parsetag, nnames);
        if (names == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
        uint32_t n = 0;
        forEachNode(cols, [&](ZSQL_LIST &node) { names[n++] = static_cast<const char *>(node.obj); });
    }
    uint16_t next = 0;
    for (uint16_t c = 0; c < ac.count; ++c) {
        const char *cname = sch_col_name(ac.cols[c]);
        int32_t at = -1;
        if (names != nullptr) {
            for (uint32_t j = 0; j < nnames && at < 0; ++j)
                if (names[j] != nullptr && !taken[j] && strcasecmp(names[j], cname) == 0) at = static_cast<int32_t>(j);
        } else if (next < nvalues) {
            at = next++;
        }
        if (at >= 0) {
            taken[at] = true;
            colValue[c] = items[at];
        } else {
            colValue[c] = defaultLeaf(psp);
        }
    }
    // A name that matched no column (or a column named twice).
    for (uint32_t j = 0; j < nnames; ++j)
        if (!taken[j]) exitWithInsertError(psp->hstmt, eSQL_NOCOLUMN, names[j], ins);

    // The column each value names, and no chains.
    for (uint16_t c = 0; c < ac.count; ++c) {
        forEachFetch(colValue[c], [&](int16_t named) {
            KIV_ASSERT(named >= 0 && named < ac.count);
            if (named == c || (ins->valcrefs[c] != -1 && ins->valcrefs[c] != named))
                exitWithInsertError(psp->hstmt, eSQL_INSERTCOLREF, "nested column reference", ins);
            ins->valcrefs[c] = named;
        });
    }
    for (uint16_t c = 0; c < ac.count; ++c) {
        const int16_t named = ins->valcrefs[c];
        if (named >= 0 && ins->valcrefs[named] != -1)
            exitWithInsertError(psp->hstmt, eSQL_INSERTCOLREF, "nested column reference", ins);
    }

    for (uint16_t c = 0; c < ac.count; ++c) {
        SCH_COL_INFO_C col = ac.cols[c];
        EXPR_PTR &value = colValue[c];
        const uint32_t ctype = sch_col_data_type(col);
        if (!valueFitsColumn(value.data_type, ctype))
            exitWithInsertError(psp->hstmt, eTYPEMISMATCH, sch_col_name(col), ins);
        sscDescribeMarker(psp, &value, col);
        RCOL_DATA &r = rcols[c];
        r.type = ctype;
        r.maxlen = sch_col_byte_len(col);
        r.elts = sch_col_num_elems(col);
        r.nullable = sch_col_not_null(col) ? 0 : 1;
        r.tblNdx = ins->tabdata[0].tblNdx;
        r.colNdx = sch_col_ndx(col);
        r.tcolno = ins->valcrefs[c];
        r.xpos = ins->xbuflen;
        sscExprEmit(&value, psp);
        emitStore(psp, static_cast<int16_t>(c));
    }
    (void)sscSelEmit(OP_END, nullptr, psp);
}

// INSERT ... SELECT: each column's 1-based source among the query's
// result columns (0: none, the default).
void insertFromQuery(PARSE_STATE *psp, SELECT_DATA *ins, const ActiveColumns &ac, ZSQL_LIST *cols, RCOL_DATA *rcols) {
    const uint32_t nnames = listLength(cols);
    const char **names = nullptr;
    bool *taken = nullptr;
    if (nnames > 0) {
        names = kiv::tagNewArray<const char *>(psp->parsetag, nnames);
        taken = kiv::tagNewArray<bool>(psp->parsetag, nnames);
        if (names == nullptr || taken == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
        uint32_t n = 0;
        forEachNode(cols, [&](ZSQL_LIST &node) { names[n++] = static_cast<const char *>(node.obj); });
    }
    for (uint16_t c = 0; c < ac.count; ++c) {
        SCH_COL_INFO_C col = ac.cols[c];
        RCOL_DATA &r = rcols[c];
        r.type = sch_col_data_type(col);
        r.maxlen = sch_col_byte_len(col);
        r.elts = sch_col_num_elems(col);
        r.nullable = sch_col_not_null(col) ? 0 : 1;
        r.tblNdx = ins->tabdata[0].tblNdx;
        r.colNdx = sch_col_ndx(col);
        if (names == nullptr) {
            r.tcolno = static_cast<int16_t>(c + 1);
            continue;
        }
        r.tcolno = 0;
        for (uint32_t j = 0; j < nnames; ++j) {
            if (!taken[j] && strcasecmp(names[j], sch_col_name(col)) == 0) {
                taken[j] = true;
                r.tcolno = static_cast<int16_t>(j + 1);
                break;
            }
        }
    }
    for (uint32_t j = 0; j < nnames; ++j)
        if (!taken[j]) exitWithInsertError(psp->hstmt, eSQL_NOCOLUMN, names[j], ins);
}

// The statement of the cursor a positioned UPDATE or DELETE names: an
// updatable query of the connection whose first table is the target.
const SELECT_STMT *positionedCursor(PARSE_STATE *psp, const SELECT_DATA *sdp, SCH_TBL_INFO_C tbl) {
    const char *name = sdp->cursorName;
    KIV_STMT found = nullptr;
    for (KIV_STMT s = psp->hdbc->hstmtlist; s != nullptr && found == nullptr; s = s->next)
        if (s != psp->hstmt && s->cursorName[0] != '\0' && strcasecmp(s->cursorName, name) == 0) found = s;
    if (found == nullptr) sqlRaiseAt(psp, eSQL_INVCURSOR, name, nullptr);
    const auto *q = static_cast<const SELECT_STMT *>(found->stmtpkt);
    if (found->stype != sqlSELECT || q == nullptr || q->stype != sqlSELECT)
        sqlRaiseAt(psp, eSQL_NOTSELECT, name, nullptr);
    if ((q->flags & ZSQL_SF_FORUPDATE) == 0 || q->notabs == 0) sqlRaiseAt(psp, eSQL_NOTUPDATEABLE, name, nullptr);
    TABLE_ACCESS first{};
    std::memcpy(&first, kiv::sql::packetData(q) + q->tabpos, sizeof first);
    const TABLE_ACCESS &target = sdp->tabdata[0];
    const OPEN_DB &cdb = psp->hdbc->dbs[first.dbno < psp->hdbc->nodbs ? first.dbno : 0];
    const bool sameDb =
        first.dbno == target.dbno || (cdb.name != nullptr && strcasecmp(cdb.name, dbNameOf(targetDb(psp, sdp))) == 0);
    if (!sameDb || first.tblNdx != sch_tbl_index(tbl)) sqlRaiseAt(psp, eSQL_CURSORTAB, name, nullptr);
    return q;
}

// A positioned UPDATE sets only columns the cursor selects as updatable.
void checkCursorColumn(PARSE_STATE *psp, const SELECT_STMT *cursor, KIV_TBL_INDEX tblNdx, const UPDATE_ITEM *item) {
    for (uint16_t i = 0; i < cursor->norcols; ++i) {
        RCOL_DATA r{};
        std::memcpy(&r, kiv::sql::packetData(cursor) + sizeof(RCOL_DATA) * i, sizeof r);
        if (r.tcolno >= 0 && r.tblNdx == tblNdx && r.colNdx == item->colNdx) {
            if (r.updateable == 0) break;
            return;
        }
    }
    sqlRaiseAt(psp, eSQL_NOTUPDATEABLE, item->name, nullptr);
}

} // namespace

void sscDescribeMarker(PARSE_STATE *psp, const EXPR_PTR *value, SCH_COL_INFO_C col) {
    int16_t paramno = -1;
    if (!kiv::expr::isParamMarker(*value, &paramno)) return;
    KIV_STMT s = psp->hstmt;
    if (paramno < 0 || paramno >= s->nopars || s->params == nullptr) return;
    PAR_BINDING &par = static_cast<PAR_BINDING *>(s->params)[paramno];
    par.xtype = static_cast<KIV_TYPE>(sch_col_data_type(col));
    par.nullable = sch_col_not_null(col) ? 0 : 1;
    par.varlen = valGetVarLen(col);
}

void exitWithInsertError(KIV_STMT hstmt, KIV_RETCODE code, const char *info, SELECT_DATA *sdp) {
    (void)sdp;
    KIV_ASSERT(hstmt != nullptr && hstmt->psp != nullptr);
    sqlRaiseAt(hstmt->psp, code, info, nullptr);
}

void sscModInit(uint32_t stype, const QUAL_ID *table, const char *alias, PARSE_STATE *psp, const YYTOKPOS *pos) {
    KIV_ASSERT(table != nullptr && psp != nullptr && pos != nullptr);
    KIV_ASSERT(stype == sqlINSERT || stype == sqlUPDATE || stype == sqlDELETE);
    ZSQL_DBID dbno = 0;
    KIV_TBL_INDEX tblNdx = 0;
    const KIV_RETCODE rc = catFindTable(psp->hstmt, psp->hdbc, table, &dbno, &tblNdx);
    if (rc != sOKAY) sqlRaiseAt(psp, rc, table->id, pos);

    SELECT_DATA *sdp = sscSelectInit(stype, psp);
    sdp->tabdata = kiv::tagNewArray<TABLE_ACCESS>(psp->parsetag, 1);
    if (sdp->tabdata == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    TABLE_ACCESS &ta = sdp->tabdata[0];
    ta.dbno = dbno;
    ta.tblNdx = tblNdx;
    ta.stepno = 0;
    if (alias != nullptr && alias[0] != '\0') {
        ta.corrnm = kiv::tagStrdup(psp->parsetag, alias);
        if (ta.corrnm == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    }
    sdp->notabs = 1;
    sdp->maxtabs = 1;
    sdp->tabseqno = 1;
    const size_t n = strnlen(pos->file, sizeof sdp->file - 1);
    std::memcpy(sdp->file, pos->file, n);
    sdp->file[n] = '\0';
    sdp->line = pos->line;
    sdp->column = pos->column;

    SCH_TBL_INFO_C tbl = sscEntryTable(psp, ta);
    KIV_ASSERT(tbl != nullptr);
    ta.vt_flag = sch_tbl_type(tbl) == KIV_TABLE_VIRTUAL ? 1 : 0;
    if (stype == sqlINSERT) {
        const ActiveColumns ac = activeColumns(psp, tbl);
        sdp->valcrefs = kiv::tagNewArray<int16_t>(psp->parsetag, std::max<uint16_t>(ac.count, 1));
        if (sdp->valcrefs == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
        for (uint16_t i = 0; i < ac.count; ++i) sdp->valcrefs[i] = -1;
    }
}

void sscInsert(ZSQL_LIST *cols, EXPR_PTR *values, PARSE_STATE *psp) {
    KIV_ASSERT(psp->selstack != nullptr);
    SELECT_DATA *ins = nullptr;
    SELECT_DATA *query = nullptr;
    if (values != nullptr) {
        ins = psp->selstack->sdp;
    } else if (psp->selstack->next != nullptr) {
        query = psp->selstack->sdp;
        ins = psp->selstack->next->sdp;
    } else {
        ins = psp->selstack->sdp;
    }
    KIV_ASSERT(ins->stype == sqlINSERT && ins->notabs == 1);
    KIV_STMT hstmt = psp->hstmt;
    const OPEN_DB *odp = targetDb(psp, ins);
    const char *dbname = dbNameOf(odp);
    if (odp->kivOpenMode == kReadOnly) exitWithInsertError(hstmt, eREADONLY, dbname, ins);

    SCH_TBL_INFO_C tbl = sscEntryTable(psp, ins->tabdata[0]);
    KIV_ASSERT(tbl != nullptr);
    const ActiveColumns ac = activeColumns(psp, tbl);
    const uint32_t nnames = listLength(cols);
    if (values != nullptr) {
        const uint16_t nvalues = kiv::expr::listCount(*values);
        // More values than columns would be dropped unseen.
        if ((cols != nullptr && nnames != nvalues) || (cols == nullptr && nvalues > ac.count))
            exitWithInsertError(hstmt, eINSERTVALS, dbname, ins);
        // A value names a column of the row, never a table column read
        // from anywhere (as from a subquery of the value).
        if (ins->notcols > 0) exitWithInsertError(hstmt, eSQL_NOCOLUMN, ins->tcols[0].colname, ins);
        refuseAggregates(psp, ins);
        // The packet of an INSERT has no room for nested queries.
        if (ins->nosubqs > 0) exitWithInsertError(hstmt, eSQL_TBD, "subquery in VALUES not supported", ins);
    } else if (query != nullptr) {
        const uint16_t visible = hstmt->nocols;
        if (visible != (cols != nullptr ? nnames : ac.count)) exitWithInsertError(hstmt, eSQL_SELECTCOLS, dbname, ins);
    }

    auto *rcols = kiv::tagNewArray<RCOL_DATA>(psp->parsetag, std::max<uint16_t>(ac.count, 1));
    if (rcols == nullptr) exitWithInsertError(hstmt, eNOMEMORY, dbname, ins);

    MOD_STMT *pkt = nullptr;
    if (values != nullptr) {
        insertValues(psp, ins, ac, cols, values, rcols);
        allocArrays(psp, ins);
        pkt = buildInsertPacket(psp, ins, rcols, ac.count, ins->xbuf, ins->xbuflen, ZSQL_SF_INSERTVALUES);
    } else if (query != nullptr) {
        insertFromQuery(psp, ins, ac, cols, rcols);
        const auto *qpkt = static_cast<const STMT_HDR *>(hstmt->stmtpkt);
        KIV_ASSERT(qpkt != nullptr && qpkt->stype == sqlSELECT);
        // The INSERT block is current for the packet's function names.
        psp->selstack = psp->selstack->next;
        pkt = buildInsertPacket(psp, ins, rcols, ac.count, qpkt, qpkt->pktsz, ZSQL_SF_INSERTQUERY);
    } else {
        // IMPORT: the executor fills every column from the file.
        for (uint16_t c = 0; c < ac.count; ++c) {
            rcols[c].type = sch_col_data_type(ac.cols[c]);
            rcols[c].tblNdx = ins->tabdata[0].tblNdx;
            rcols[c].colNdx = sch_col_ndx(ac.cols[c]);
            rcols[c].tcolno = -1;
        }
        (void)sscSelEmit(OP_END, nullptr, psp);
        allocArrays(psp, ins);
        pkt = buildInsertPacket(psp, ins, rcols, ac.count, ins->xbuf, ins->xbuflen, ZSQL_SF_INSERTVALUES);
    }
    takePacket(psp, pkt, sqlINSERT, sql_diagINSERT);
}

void sscImport(PARSE_STATE *psp, FLT_TYPE type, const char *path, int32_t commitEvery) {
    KIV_ASSERT(path != nullptr && psp->selstack != nullptr && psp->selstack->next == nullptr);
    sscInsert(nullptr, nullptr, psp);
    auto *pkt = static_cast<MOD_STMT *>(psp->hstmt->stmtpkt);
    KIV_ASSERT(pkt != nullptr);
    pkt->fltType = type;
    const char *prefix = psp->hstmt->file_path != nullptr ? psp->hstmt->file_path : "";
    (void)psp_snprintf(pkt->fpath, sizeof pkt->fpath, "%s%s", prefix, path);
    pkt->stype = sqlIMPORT;
    pkt->commit_every = commitEvery;
    psp->hstmt->stype = sqlIMPORT;
}

void sscExport(PARSE_STATE *psp, FLT_TYPE type, const char *path) {
    KIV_STMT hstmt = psp->hstmt;
    auto *pkt = static_cast<SELECT_STMT *>(hstmt->stmtpkt);
    KIV_ASSERT(pkt != nullptr && pkt->stype == sqlSELECT && path != nullptr);
    pkt->fltType = type;
    const char *prefix = hstmt->file_path != nullptr ? hstmt->file_path : "";
    (void)psp_snprintf(pkt->fpath, sizeof pkt->fpath, "%s%s", prefix, path);
    pkt->stype = sqlEXPORT;
    hstmt->stype = sqlEXPORT;
    hstmt->nocols = 0;
}

void sscUpdateDelete(uint32_t stype, ZSQL_LIST *setlist, PARSE_STATE *psp) {
    KIV_ASSERT(stype == sqlUPDATE || stype == sqlDELETE);
    SELECT_DATA *sdp = currentBlock(psp);
    KIV_ASSERT(sdp != nullptr && sdp->stype == stype && sdp->notabs == 1);
    KIV_STMT hstmt = psp->hstmt;
    OPEN_DB *odp = targetDb(psp, sdp);
    const TABLE_ACCESS &target = sdp->tabdata[0];
    SCH_TBL_INFO_C tbl = sscEntryTable(psp, target);
    KIV_ASSERT(tbl != nullptr);
    if (odp->kivOpenMode == kReadOnly) sqlRaiseAt(psp, eREADONLY, dbNameOf(odp), nullptr);
    if (stype == sqlDELETE && (sch_tbl_circular(tbl) || sch_tbl_max_rows(tbl) > 0))
        sqlRaiseAt(psp, eCIRTABDELETE, sch_tbl_name(tbl), nullptr);
    refuseAggregates(psp, sdp);

    const bool positioned = sdp->cursorName != nullptr;
    const SELECT_STMT *cursor = positioned ? positionedCursor(psp, sdp, tbl) : nullptr;

    allocArrays(psp, sdp);
    TCOL_REF *tcols = sdp->notcols > 0 ? sscFetchColRefs(psp, false) : nullptr;

    // The assignments: their records and code.
    const uint32_t nitems = listLength(setlist);
    if (nitems > INT16_MAX) sscExprRaise(psp, eRANGE, nullptr);
    auto *rcols = kiv::tagNewArray<RCOL_DATA>(psp->parsetag, std::max<uint32_t>(nitems, 1));
    auto *setcols = kiv::tagNewArray<EXPR_DATA>(psp->parsetag, std::max<uint32_t>(nitems, 1));
    if (rcols == nullptr || setcols == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    uint16_t k = 0;
    forEachNode(setlist, [&](ZSQL_LIST &node) {
        auto *item = static_cast<UPDATE_ITEM *>(node.obj);
        if (cursor != nullptr) checkCursorColumn(psp, cursor, target.tblNdx, item);
        SCH_COL_INFO_C col = sch_get_col_by_index(tbl, item->colNdx);
        KIV_ASSERT(col != nullptr);
        RCOL_DATA &r = rcols[k];
        const uint32_t vtype = item->value.data_type;
        r.type = vtype != 0 && !kiv::expr::isMarkerType(vtype) ? vtype : static_cast<uint32_t>(sch_col_data_type(col));
        r.maxlen = sch_col_byte_len(col);
        r.nullable = sch_col_not_null(col) ? 0 : 1;
        r.tblNdx = target.tblNdx;
        r.colNdx = item->colNdx;
        r.xpos = sdp->xbuflen;
        r.tcolno = item->tcolno;
        sscExprEmit(&item->value, psp);
        emitStore(psp, static_cast<int16_t>(k));
        EXPR_DATA &sc = setcols[k];
        sc.colno = item->colNdx;
        sc.tcolno = item->tcolno;
        sc.name = item->name;
        sc.expr = item->value;
        ++k;
    });
    // The SET list is the block's result list: the optimizer must not plan
    // on a key whose columns it changes (rows would move under the scan).
    sdp->rcols = setcols;
    sdp->ucols = rcols;
    sdp->norcols = sdp->maxrcols = k;

    sscGenPlan(psp);
    KIV_ASSERT(sdp->xplan != nullptr && sdp->nosteps == 1);

    for (uint16_t i = 0; i < odp->tiCount; ++i) odp->tblInfo[i].locked = 0;
    const uint16_t nolocks = stype == sqlUPDATE || (sdp->flags & ZSQL_SF_FORUPDATE) != 0
                                 ? assignLocksForUpdate(hstmt, odp, target.tblNdx)
                                 : assignLocksForDelete(hstmt, odp, target.tblNdx);

    const size_t curlen = positioned ? std::strlen(sdp->cursorName) + 1 : 0;
    const auto xtralen = static_cast<uint32_t>(modRound4(curlen));
    auto *pkt = static_cast<MOD_STMT *>(sscInitStmtPkt(xtralen, nolocks, psp));
    sscCopyStmtVarData(pkt, rcols, tcols, psp);
    if (positioned) {
        pkt->curpos = static_cast<uint32_t>(pkt->pcodepos + modRound4(sdp->xbuflen));
        KIV_ASSERT(offsetof(MOD_STMT, data) + uint64_t{pkt->curpos} + curlen <= pkt->pktsz);
        std::memcpy(kiv::sql::packetData(pkt) + pkt->curpos, sdp->cursorName, curlen);
    }
    takePacket(psp, pkt, stype, pkt->scode);
}
