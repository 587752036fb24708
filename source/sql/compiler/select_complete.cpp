/*
 * select_complete.cpp - completing a query block (sscSelect): its checks
 * (FOR UPDATE, missing FROM, grouping), its column references in packet
 * form, the records and code of its result columns, its aggregate
 * arguments, its grouping and ordering lists, then the plan with the WHERE
 * code, the HAVING code, the locks and the packet; the packet becomes the
 * statement's, or stays in the block of a subquery for the enclosing
 * block's packet.
 *
 * Code layout of a block: each result column's expression followed by
 * OP_STORE of its number, each aggregate's argument followed by OP_END
 * (argxpos), the WHERE code behind OP_WHERE_BEGIN (plan generation), the
 * HAVING code behind OP_HAVING_BEGIN followed by OP_END.
 *
 * Sorting: a sorted or DISTINCT block gets sort keys here (sortcols);
 * the packet builder describes every result column by a sort field and
 * refuses a column whose type has none (eNOTIMPLEMENTED with its heading),
 * so such a block never sorts by bytes that mean nothing.
 */
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "base/schema/schema_read.h"
#include "base/types/typeinfo.h"
#include "core/db_structs.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/zsqlsys.h"

using kiv::expr::currentBlock;

namespace {

bool isLobType(uint32_t type) {
    return type == KIV_BLOB || type == KIV_CLOB || type == KIV_WCLOB || type == KIV_WCLOB_UTF8;
}

bool isBinaryType(uint32_t type) { return type == KIV_BINARY || type == KIV_VARBINARY; }

// What messages name a result column by: its heading, else its name.
const char *label(const EXPR_DATA &rc) {
    if (rc.hdg != nullptr && rc.hdg[0] != '\0') return rc.hdg;
    return rc.name != nullptr ? rc.name : "";
}

uint16_t clamp16(size_t n) { return static_cast<uint16_t>(std::min<size_t>(n, UINT16_MAX)); }
int16_t clampS16(size_t n) { return static_cast<int16_t>(std::min<size_t>(n, INT16_MAX)); }

// The nodes of a parse list, first to last.
template <class T, class F>
void forEachItem(ZSQL_LIST *list, F &&f) {
    for (ZSQL_LIST *n = list != nullptr ? list->first : nullptr; n != nullptr; n = n->next) {
        if (n->obj != nullptr) f(*static_cast<T *>(n->obj));
    }
}

// The schema column of a plain result column, NULL for an expression.
SCH_COL_INFO_C plainColumn(const PARSE_STATE *psp, const SELECT_DATA *sdp, const EXPR_DATA &rc) {
    if (rc.tcolno < 0 || rc.tcolno >= sdp->notcols) return nullptr;
    return kiv::expr::catalogColumn(psp, sdp->tcols[rc.tcolno]);
}

// Width, precision and scale of an expression result column.
void expressionShape(const EXPR_PTR &e, RCOL_DATA &r) {
    const uint32_t type = e.data_type;
    size_t width = 0;
    if (isBinaryType(type)) {
        width = 2 * r.maxlen + 2;
    } else if (type == KIV_CHAR || type == KIV_VARCHAR || type == KIV_WCHAR_UTF8 || type == KIV_WVARCHAR_UTF8) {
        width = e.data_prec != 0 ? e.data_prec : r.maxlen;
    } else if (type == KIV_WCHAR || type == KIV_WVARCHAR) {
        width = e.data_prec != 0 ? size_t{4} * e.data_prec : r.maxlen;
    } else {
        width = std::max<size_t>(b_typeDisplaySize(static_cast<KIV_TYPE>(type), 0), r.maxlen);
        r.width = clamp16(width);
        r.prec = b_typePrecision(static_cast<KIV_TYPE>(type));
        return;
    }
    r.width = clamp16(width);
    r.prec = clampS16(width);
}

// Type, width, precision, scale and nullability of a plain result column
// from its schema column.
void columnShape(SCH_COL_INFO_C col, RCOL_DATA &r) {
    const uint32_t type = sch_col_data_type(col);
    const size_t bytes = sch_col_byte_len(col);
    r.type = type;
    r.tblNdx = sch_tbl_index(sch_col_table(col));
    r.colNdx = sch_col_ndx(col);
    r.elts = sch_col_num_elems(col);
    r.nullable = sch_col_not_null(col) ? 0 : 1;
    switch (type) {
        case KIV_CHAR:
        case KIV_VARCHAR:
        case KIV_WCHAR:
        case KIV_WVARCHAR:
        case KIV_WCHAR_UTF8:
        case KIV_WVARCHAR_UTF8:
            // Bytes without the terminator (the wide kinds too: a width in
            // characters would depend on the text).
            r.width = clamp16(bytes > 0 ? bytes - 1 : 0);
            r.prec = clampS16(bytes > 0 ? bytes - 1 : 0);
            break;
        case KIV_BINARY:
            r.width = clamp16(bytes);
            r.prec = clampS16(bytes);
            break;
        case KIV_VARBINARY:
            r.width = clamp16(bytes > 2 ? bytes - 2 : 0);
            r.prec = clampS16(bytes > 2 ? bytes - 2 : 0);
            break;
        case KIV_BCD: {
            const uint8_t digits = col->type.x.dec.prec;
            r.width = static_cast<uint16_t>((digits + 2) % 256);
            r.prec = static_cast<int16_t>(digits);
            r.scale = static_cast<int16_t>(col->type.x.dec.scale);
            break;
        }
        default:
            r.prec = b_typePrecision(static_cast<KIV_TYPE>(type));
            r.width = b_typeDisplaySize(static_cast<KIV_TYPE>(type), r.elts);
            break;
    }
}

// FOR UPDATE: the block must be updatable, and the columns it names must
// be in the select list.
void checkForUpdate(PARSE_STATE *psp, SELECT_DATA *sdp, bool orderBy, RCOL_DATA *rcols) {
    if (orderBy || sdp->notabs != 1 || sdp->grouplist != nullptr) sscExprRaise(psp, eSQL_NOTUPDATEABLE, nullptr);
    for (uint16_t i = 0; i < sdp->norcols; ++i) {
        if (sdp->rcols[i].tcolno < 0) sscExprRaise(psp, eSQL_NOTUPDATEABLE, label(sdp->rcols[i]));
    }
    if (sdp->forupdcols == nullptr) {
        for (uint16_t i = 0; i < sdp->norcols; ++i) rcols[i].updateable = 1;
        return;
    }
    forEachItem<FORUPD_COL>(sdp->forupdcols, [&](FORUPD_COL &fc) {
        for (uint16_t i = 0; i < sdp->norcols; ++i) {
            const EXPR_DATA &rc = sdp->rcols[i];
            if (rc.name != nullptr && fc.name != nullptr && strcasecmp(rc.name, fc.name) == 0) {
                rcols[i].updateable = 1;
                fc.tcolno = rc.tcolno;
                fc.rcolno = static_cast<int16_t>(i);
                return;
            }
        }
        sscExprRaise(psp, eSQL_FORUPDCOL, fc.name);
    });
}

// The result columns' records, their code (expression, OP_STORE i) and
// the headings area's size.
void emitResultColumns(PARSE_STATE *psp, SELECT_DATA *sdp, RCOL_DATA *rcols) {
    for (uint16_t i = 0; i < sdp->norcols; ++i) {
        EXPR_DATA &rc = sdp->rcols[i];
        RCOL_DATA &r = rcols[i];
        r.maxlen = sscExprMaxLen(&rc.expr, psp);
        r.tcolno = rc.tcolno;
        r.xpos = sdp->xbuflen;
        r.hpos = sdp->hdgslen;
        r.xflags = static_cast<int16_t>(rc.expr.xflags | (rc.hide_col ? ZSQL_XF_HIDDEN : 0));
        if (SCH_COL_INFO_C col = plainColumn(psp, sdp, rc); col != nullptr) {
            columnShape(col, r);
        } else {
            r.type = rc.expr.data_type;
            r.nullable = 0;
            expressionShape(rc.expr, r);
        }
        // A column with neither a name nor a heading gets an empty one, so
        // that every hpos points at a string.
        const char *h = rc.name != nullptr ? rc.name : rc.hdg != nullptr ? rc.hdg : "";
        const size_t grown = size_t{sdp->hdgslen} + std::strlen(h) + 1;
        if (grown > UINT16_MAX) sscExprRaise(psp, eRANGE, "headings");
        sdp->hdgslen = static_cast<uint16_t>(grown);

        sscExprEmit(&rc.expr, psp);
        KIV_VALUE target;
        kiv_valueInit(&target);
        kiv_valueSetInt16(&target, static_cast<int16_t>(i));
        (void)sscSelEmit(OP_STORE, &target, psp);
    }
}

// A result column number of a list is one of sortcols / groupcols.
bool inList(const int16_t *cols, uint16_t n, uint16_t colno) {
    for (uint16_t k = 0; k < n; ++k) {
        if (cols[k] == colno || cols[k] == -static_cast<int32_t>(colno)) return true;
    }
    return false;
}

// GROUP BY and aggregates: the group columns, and every result column
// either an aggregate or grouped.
void checkGrouping(PARSE_STATE *psp, SELECT_DATA *sdp) {
    if (sdp->grouplist != nullptr) {
        buildSortList(sdp->grouplist, &sdp->nogroupcols, &sdp->groupcols, sdp);
        for (uint16_t k = 0; k < sdp->nogroupcols; ++k) {
            sdp->groupcols[k] = static_cast<int16_t>(sdp->groupcols[k] < 0 ? -sdp->groupcols[k] : sdp->groupcols[k]);
            const EXPR_DATA &rc = sdp->rcols[sdp->groupcols[k] - 1];
            if ((rc.expr.xflags & ZSQL_XF_AGGREGATE) != 0) sscExprRaise(psp, eSQL_GROUPBYAGGFN, label(rc));
        }
    }
    for (uint16_t i = 0; i < sdp->norcols; ++i) {
        const EXPR_DATA &rc = sdp->rcols[i];
        if ((rc.expr.xflags & ZSQL_XF_PARAM) != 0) sscExprRaise(psp, eSQL_GROUPBYPARMS, label(rc));
        if ((rc.expr.xflags & ZSQL_XF_AGGREGATE) == 0 &&
            !inList(sdp->groupcols, sdp->nogroupcols, static_cast<uint16_t>(i + 1)))
            sscExprRaise(psp, eSQL_GROUPRESULT, label(rc));
    }
}

// Each aggregate's argument code, ended by OP_END, at its argxpos.
void emitAggregateArgs(PARSE_STATE *psp, SELECT_DATA *sdp) {
    for (uint16_t k = 0; k < sdp->nocalcs; ++k) {
        if (sdp->calcargs[k].type == X_NULL) continue; // COUNT(*)
        sdp->calcfcns[k].argxpos = sdp->xbuflen;
        sscExprEmit(&sdp->calcargs[k], psp);
        (void)sscSelEmit(OP_END, nullptr, psp);
    }
}

uint16_t quantifier(const SELECT_DATA *sdp) { return static_cast<uint16_t>(sdp->flags & ZSQL_SF_QUANTIFIER); }

void setQuantifier(SELECT_DATA *sdp, uint16_t q) {
    sdp->flags = static_cast<uint16_t>((sdp->flags & ~ZSQL_SF_QUANTIFIER) | q);
}

constexpr uint16_t kDistinct = 1;

uint16_t visibleColumns(const SELECT_DATA *sdp) {
    uint16_t n = 0;
    for (uint16_t i = 0; i < sdp->norcols; ++i) n = static_cast<uint16_t>(n + (sdp->rcols[i].hide_col ? 0 : 1));
    return n;
}

// The sort keys of a block without ORDER BY: none, or for DISTINCT its
// visible columns (all of them when none is hidden), in select-list order.
void distinctKeys(PARSE_STATE *psp, SELECT_DATA *sdp) {
    if (quantifier(sdp) != kDistinct) return;
    // Aggregates without GROUP BY give one row: nothing to make distinct.
    if (sdp->nocalcs > 0 && sdp->nogroupcols == 0) {
        setQuantifier(sdp, 0);
        return;
    }
    sdp->sortcols = kiv::tagNewArray<int16_t>(psp->parsetag, std::max<uint16_t>(visibleColumns(sdp), 1));
    if (sdp->sortcols == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    uint16_t n = 0;
    for (uint16_t i = 0; i < sdp->norcols; ++i) {
        if (!sdp->rcols[i].hide_col) sdp->sortcols[n++] = static_cast<int16_t>(i + 1);
    }
    sdp->nosortcols = n;
}

// The block's tables, references, result columns and lists agree with
// one another: every index names an entry that exists, result columns are
// numbered in order, sort and group numbers name result columns.
bool blockIsSound(const SELECT_DATA *sdp) {
    if (sdp->notcols > sdp->maxtcols || sdp->norcols > sdp->maxrcols || sdp->notabs > sdp->maxtabs) return false;
    if (sdp->noouterrefs > sdp->maxorefs) return false;
    for (uint16_t i = 0; i < sdp->notcols; ++i) {
        const CREF_DATA &c = sdp->tcols[i];
        if (c.colname == nullptr) return false;
        if (c.outerref >= 0) {
            if (c.outerref >= sdp->noouterrefs || c.tabdataNdx != ZSQL_TABNO_NONE) return false;
        } else if (c.tabdataNdx != ZSQL_TABNO_NONE && (c.tabdataNdx < 0 || c.tabdataNdx >= sdp->notabs)) {
            return false;
        }
    }
    for (uint16_t k = 0; k < sdp->noouterrefs; ++k) {
        if (sdp->orefs[k].nestref < 1 || sdp->orefs[k].tcolno < 0) return false;
    }
    for (uint16_t i = 0; i < sdp->norcols; ++i) {
        const EXPR_DATA &rc = sdp->rcols[i];
        if (rc.colno != i || rc.tcolno < -1 || rc.tcolno >= sdp->notcols) return false;
        if (rc.hide_col && (sdp->flags & ZSQL_SF_HIDDENCOLS) == 0) return false;
    }
    for (uint16_t k = 0; k < sdp->nosortcols; ++k) {
        const int32_t c = sdp->sortcols[k] < 0 ? -sdp->sortcols[k] : sdp->sortcols[k];
        if (c < 1 || c > sdp->norcols) return false;
    }
    for (uint16_t k = 0; k < sdp->nogroupcols; ++k) {
        if (sdp->groupcols[k] < 1 || sdp->groupcols[k] > sdp->norcols) return false;
    }
    return true;
}

// A block whose packet an INSERT or IMPORT on the stack below it takes.
bool feedsInsert(const PARSE_STATE *psp) {
    const SEL_STACK *below = psp->selstack != nullptr ? psp->selstack->next : nullptr;
    return below != nullptr && (below->sdp->stype == sqlINSERT || below->sdp->stype == sqlIMPORT);
}

} // namespace

TCOL_REF *sscFetchColRefs(PARSE_STATE *psp, bool orderBy) {
    SELECT_DATA *sdp = currentBlock(psp);
    KIV_ASSERT(sdp != nullptr);
    auto *out = kiv::tagNewArray<TCOL_REF>(psp->parsetag, std::max<uint16_t>(sdp->notcols, 1));
    if (out == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    for (uint16_t i = 0; i < sdp->notcols; ++i) {
        const CREF_DATA &c = sdp->tcols[i];
        TCOL_REF &t = out[i];
        if (c.outerref >= 0) {
            t.type = KIV_OUTERREF;
            continue;
        }
        if (c.dbno == 0xFFFF || c.tblNdx == 0xFFFF || c.colNdx == 0xFFFF || c.tabdataNdx < 0 ||
            c.tabdataNdx >= sdp->notabs)
            sscExprRaise(psp, eSQL_NOCOLUMN, c.colname);
        if (isLobType(c.type)) {
            if (sdp->grouplist != nullptr) sscExprRaise(psp, eSQL_NOBLOBGROUP, c.colname);
            if (orderBy && (c.refstate & ZSQL_BLK_FROM_WHERE) != 0) sscExprRaise(psp, eSQL_NOWHEREBLOB, c.colname);
        }
        SCH_COL_INFO_C col = kiv::expr::catalogColumn(psp, c);
        t.dbno = c.dbno;
        t.tabdataNdx = static_cast<uint16_t>(c.tabdataNdx);
        t.tblNdx = c.tblNdx;
        t.colNdx = c.colNdx;
        t.type = c.type;
        t.is_null = 1;
        t.key_offset = -1;
        t.len = col != nullptr ? sch_col_byte_len(col)
                               : static_cast<uint32_t>(b_typeGetLength(static_cast<KIV_TYPE>(c.type)));
        ++sdp->tabdata[c.tabdataNdx].notcols;
    }
    return out;
}

void buildSortList(ZSQL_LIST *list, uint16_t *count, int16_t **cols, SELECT_DATA *sdp) {
    KIV_ASSERT(count != nullptr && cols != nullptr && sdp != nullptr);
    PARSE_STATE *psp = sdp->psp;
    const uint32_t total = list != nullptr && list->first != nullptr ? list->first->total : 0;
    auto *out = kiv::tagNewArray<int16_t>(psp->parsetag, std::max<uint32_t>(total, 1));
    if (out == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    uint16_t n = 0;
    forEachItem<SORT_COL>(list, [&](const SORT_COL &sc) {
        if (sc.rcolno < 1 || sc.rcolno > sdp->norcols) sscExprRaise(psp, eSQL_SORTCOLREF, nullptr);
        const EXPR_DATA &rc = sdp->rcols[sc.rcolno - 1];
        if (isLobType(rc.expr.data_type)) sscExprRaise(psp, eSQL_NOBLOBSORT, label(rc));
        if (inList(out, n, static_cast<uint16_t>(sc.rcolno))) return;
        KIV_ASSERT(n < total);
        out[n++] = static_cast<int16_t>(sc.order == 'a' ? sc.rcolno : -sc.rcolno);
    });
    *count = n;
    *cols = out;
}

void sscSelect(bool subquery, ZSQL_LIST *orderlist, PARSE_STATE *psp) {
    SELECT_DATA *sdp = currentBlock(psp);
    KIV_ASSERT(sdp != nullptr && psp->hstmt != nullptr);
    KIV_ASSERT(blockIsSound(sdp));
    const bool orderBy = orderlist != nullptr && orderlist->first != nullptr;
    const bool forUpdate = (sdp->flags & ZSQL_SF_FORUPDATE) != 0;
    if (forUpdate && (sdp->flags & ZSQL_SF_HIDDENCOLS) != 0)
        sscExprRaise(psp, eSQL_NOHIDDENCOLS, "HIDE and FOR UPDATE cannot both be specified in SELECT");

    // Outer references need no table of this block; any other reference
    // does.
    if (sdp->notabs == 0) {
        for (uint16_t i = 0; i < sdp->notcols; ++i) {
            if (sdp->tcols[i].outerref < 0) sscExprRaise(psp, eSYNTAX, "missing FROM clause?");
        }
    }
    TCOL_REF *tcols = sdp->notcols > 0 ? sscFetchColRefs(psp, orderBy) : nullptr;

    auto *rcols = kiv::tagNewArray<RCOL_DATA>(psp->parsetag, std::max<uint16_t>(sdp->norcols, 1));
    if (rcols == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    if (forUpdate) checkForUpdate(psp, sdp, orderBy, rcols);
    emitResultColumns(psp, sdp, rcols);

    if (sdp->grouplist != nullptr || sdp->nocalcs > 0) checkGrouping(psp, sdp);
    emitAggregateArgs(psp, sdp);
    if (sdp->grouplist != nullptr && sdp->nocalcs == 0 && sdp->having.type == X_NULL) {
        // Groups without aggregates are the distinct rows.
        setQuantifier(sdp, kDistinct);
        sdp->grouplist = nullptr;
        sdp->nogroupcols = 0;
        sdp->groupcols = nullptr;
    }

    if (orderBy)
        buildSortList(orderlist, &sdp->nosortcols, &sdp->sortcols, sdp);
    else
        distinctKeys(psp, sdp);

    // Array descriptors that no emitted code filled in are still carried.
    if (sdp->noarrays > 0 && sdp->arrays == nullptr) {
        sdp->arrays = kiv::tagNewArray<ARRAY_DATA>(psp->parsetag, sdp->noarrays);
        if (sdp->arrays == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    }

    KIV_ASSERT(blockIsSound(sdp));
    sscGenPlan(psp);
    if (sdp->having.type != X_NULL) {
        (void)sscSelEmit(OP_HAVING_BEGIN, nullptr, psp);
        sscExprEmit(&sdp->having, psp);
        (void)sscSelEmit(OP_END, nullptr, psp);
    }
    const uint16_t nolocks = assignLocksForSelect(psp);
    SELECT_STMT *pkt = sscBuildSelectPacket(rcols, tcols, nolocks, psp);
    KIV_ASSERT(pkt != nullptr);

    // A subquery of an INSERT's values stays a subquery.
    const bool toInsert = !subquery && feedsInsert(psp);
    if (subquery && !toInsert) {
        sdp->subqpkt = pkt;
        psp->selstack = psp->selstack->next;
        return;
    }
    KIV_STMT hstmt = psp->hstmt;
    pkt->scode = sql_diagSELECT;
    hstmt->state = SS_PREPARED;
    hstmt->stype = sqlSELECT;
    hstmt->scode = sql_diagSELECT;
    hstmt->stmtpkt = pkt;
    hstmt->stmtsz = pkt->pktsz;
    hstmt->nocols = visibleColumns(sdp);
    psp->phase &= ~ZSQL_PH_PRESCAN;
    if (!toInsert) psp->selstack = psp->selstack->next;
}
