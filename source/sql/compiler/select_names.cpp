/*
 * select_names.cpp - opening a query block and naming things in it: the
 * block pushed on the parse state's stack with its FROM prescan, column
 * names resolved against the block's tables and then the enclosing blocks'
 * (outer references, correlation), the column references of a block, and
 * its result columns ("*", expressions, the hidden columns that ORDER BY
 * and GROUP BY items add).
 *
 * Resolution order of a name: an INSERT block's own row; an unqualified
 * alias of an expression result column; a reference the block already
 * has; the first table of the FROM list that has the column; then, in a
 * subquery, the same in each enclosing block, nearest first. With the
 * connection's ansi_flag off an unqualified name that two FROM tables have
 * binds to the first of them (FROM order); with it on that is an error
 * (eSQL_AMBIGUOUSCOLREF). Nothing sets ansi_flag yet, so the first rule is
 * what queries get.
 *
 * Names compare without regard to case. Everything lives in the parse tag;
 * failures are raised at the current block's position.
 */
#include <cstring>
#include <strings.h>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/zsqlsys.h"

using kiv::expr::currentBlock;
using kiv::expr::growFor;
using kiv::expr::parseNew;

namespace {

constexpr uint16_t kNone16 = 0xFFFF; // an unresolved database, table or column
constexpr int16_t kNoEntry = -2;     // a reference that reads no table entry of its block
constexpr uint16_t kTcolGrowth = 25;
constexpr uint16_t kRcolGrowth = 20;
constexpr uint16_t kOrefGrowth = 5;

char *parseStrdup(PARSE_STATE *psp, const char *s) {
    if (s == nullptr) return nullptr;
    char *copy = kiv::tagStrdup(psp->parsetag, s);
    if (copy == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    return copy;
}

// "a.b" in the parse tag.
char *dotted(PARSE_STATE *psp, const char *a, const char *b) {
    const size_t la = std::strlen(a);
    const size_t lb = std::strlen(b);
    char *out = kiv::tagNewArray<char>(psp->parsetag, la + lb + 2);
    if (out == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    std::memcpy(out, a, la);
    out[la] = '.';
    std::memcpy(out + la + 1, b, lb + 1);
    return out;
}

bool sameName(const char *a, const char *b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

// The table name a reference answers to: its own qualifier, else the name
// of its table entry.
const char *refTableName(const SELECT_DATA *sdp, const CREF_DATA &c) {
    if (c.tabname != nullptr) return c.tabname;
    if (c.tabdataNdx < 0 || c.tabdataNdx >= sdp->notabs) return nullptr;
    return sscEntryName(sdp->psp, sdp->tabdata[c.tabdataNdx]);
}

// Resolves reference index to column col of table entry tabNdx.
void bindRef(SELECT_DATA *sdp, uint16_t index, int16_t tabNdx, SCH_COL_INFO_C col) {
    CREF_DATA &c = sdp->tcols[index];
    const TABLE_ACCESS &ta = sdp->tabdata[tabNdx];
    c.tabdataNdx = tabNdx;
    c.dbno = ta.dbno;
    c.tblNdx = ta.tblNdx;
    c.colNdx = sch_col_ndx(col);
    c.type = sch_col_data_type(col);
}

// The first table entry (FROM order) that answers to qualifier (any when
// NULL) and has the column; with the connection's ansi_flag on, a second
// one raises eSQL_AMBIGUOUSCOLREF. -1 when none has it.
int16_t tableWithColumn(const char *qualifier, const char *colname, SELECT_DATA *sdp, SCH_COL_INFO_C *colOut) {
    PARSE_STATE *psp = sdp->psp;
    const bool ansi = psp->hdbc != nullptr && psp->hdbc->ansi_flag;
    int16_t found = -1;
    for (uint16_t i = 0; i < sdp->notabs; ++i) {
        const TABLE_ACCESS &ta = sdp->tabdata[i];
        if (qualifier != nullptr && !sameName(qualifier, sscEntryName(psp, ta))) continue;
        SCH_TBL_INFO_C tbl = sscEntryTable(psp, ta);
        SCH_COL_INFO_C col = tbl != nullptr ? sch_find_col_by_name(tbl, colname) : nullptr;
        if (col == nullptr) continue;
        if (found >= 0) sscExprRaise(psp, eSQL_AMBIGUOUSCOLREF, colname);
        found = static_cast<int16_t>(i);
        *colOut = col;
        if (!ansi) break;
    }
    return found;
}

// The byte length of a resolved column, for an outer reference's value.
uint32_t columnByteLen(const PARSE_STATE *psp, const CREF_DATA &c) {
    SCH_COL_INFO_C col = kiv::expr::catalogColumn(psp, c);
    if (col != nullptr) return sch_col_byte_len(col);
    return static_cast<uint32_t>(b_typeGetLength(static_cast<KIV_TYPE>(c.type)));
}

// The reference (existing or new) of sdp to a column that enclosing block
// outer has as reference outerNdx, nest blocks out; marks the blocks in
// between as correlated.
uint16_t addOuterRef(SELECT_DATA *sdp, const char *qualifier, const char *colname, const SEL_STACK *from,
                     SELECT_DATA *outer, uint16_t outerNdx, int16_t nest) {
    PARSE_STATE *psp = sdp->psp;
    const CREF_DATA &oc = outer->tcols[outerNdx];
    const uint16_t index = addColRef(sdp, qualifier, colname);
    CREF_DATA &c = sdp->tcols[index];
    c.dbno = oc.dbno;
    c.tblNdx = oc.tblNdx;
    c.colNdx = oc.colNdx;
    c.type = oc.type;
    // The column is a constant for every row of this block: no table entry
    // of its own (an entry number of the outer block means nothing here).
    c.tabdataNdx = kNoEntry;

    growFor(psp, sdp->orefs, sdp->maxorefs, sdp->noouterrefs, kOrefGrowth);
    if (sdp->noouterrefs >= INT16_MAX) sscExprRaise(psp, eRANGE, nullptr);
    const uint16_t oref = sdp->noouterrefs++;
    sdp->orefs[oref] = OUTER_REF{columnByteLen(psp, oc), nest, static_cast<int16_t>(outerNdx)};
    c.outerref = static_cast<int16_t>(oref);

    // This block and every block between it and outer need a value from
    // outside for each outer row; outer itself does not.
    for (const SEL_STACK *s = from; s != nullptr && s->sdp != outer; s = s->next) {
        s->sdp->flags = static_cast<uint16_t>(s->sdp->flags | ZSQL_SF_CORRELATED);
    }
    return index;
}

// The stack entry of sdp, NULL when sdp is not on the parse state's stack.
const SEL_STACK *stackEntry(const PARSE_STATE *psp, const SELECT_DATA *sdp) {
    for (const SEL_STACK *s = psp->selstack; s != nullptr; s = s->next) {
        if (s->sdp == sdp) return s;
    }
    return nullptr;
}

// An INSERT block: a name is another column of the row being inserted,
// read by its ordinal among the target's active columns. Which column
// takes it, and whether that makes a chain, the INSERT compiler decides.
void insertColRef(const char *colname, SELECT_DATA *sdp, KIV_VALUE *out) {
    if (sdp->notabs == 0 || sdp->valcrefs == nullptr) return;
    SCH_TBL_INFO_C tbl = sscEntryTable(sdp->psp, sdp->tabdata[0]);
    SCH_COL_INFO_C col = tbl != nullptr ? sch_find_col_by_name(tbl, colname) : nullptr;
    if (col == nullptr) return;
    const KIV_COL_INDEX ordinal = sch_find_col_active_ndx(tbl, sch_col_ndx(col));
    if (ordinal == KIV_NO_INDEX || ordinal > INT16_MAX) return;
    kiv_valueSetResultCol(out, static_cast<uint16_t>(ordinal));
}

} // namespace

uint32_t sscInsertColumnType(const SELECT_DATA *sdp, int16_t ordinal) {
    if (sdp == nullptr || sdp->notabs == 0 || ordinal < 0) return 0;
    SCH_TBL_INFO_C tbl = sscEntryTable(sdp->psp, sdp->tabdata[0]);
    int16_t k = 0;
    for (SCH_COL_INFO_C c = tbl != nullptr ? sch_iterate_cols_active(tbl, nullptr, KIV_FORWARD) : nullptr; c != nullptr;
         c = sch_iterate_cols_active(tbl, c, KIV_FORWARD), ++k)
        if (k == ordinal) return sch_col_data_type(c);
    return 0;
}

SCH_TBL_INFO_C sscEntryTable(const PARSE_STATE *psp, const TABLE_ACCESS &ta) {
    KIV_SQL hdbc = psp->hdbc;
    if (hdbc == nullptr || ta.dbno >= hdbc->nodbs || hdbc->dbs[ta.dbno].hDb == nullptr) return nullptr;
    return sch_table(hdbc->dbs[ta.dbno].hDb->sch, ta.tblNdx);
}

const char *sscEntryName(const PARSE_STATE *psp, const TABLE_ACCESS &ta) {
    if (ta.corrnm != nullptr && ta.corrnm[0] != '\0') return ta.corrnm;
    SCH_TBL_INFO_C tbl = sscEntryTable(psp, ta);
    return tbl != nullptr ? sch_tbl_name(tbl) : nullptr;
}

SELECT_DATA *sscSelectInit(uint32_t stype, PARSE_STATE *psp) {
    KIV_ASSERT(psp != nullptr && stype < sqlMAXSTMT);
    auto *sdp = parseNew<SELECT_DATA>(psp);
    sdp->psp = psp;
    sdp->stype = stype;
    sdp->xstackmax = sdp->xstackcur = ZSQL_XSTACK_INITIAL;
    auto *top = parseNew<SEL_STACK>(psp);
    top->sdp = sdp;
    top->next = psp->selstack;
    psp->selstack = top;
    if (stype == sqlSELECT) sdp->tabscanerror = sscTabscan(psp, sdp) ? 0 : 1;
    sdp->state = ZSQL_BLK_SELECT_LIST;
    psp->phase |= ZSQL_PH_PRESCAN;
    return sdp;
}

uint16_t addColRef(SELECT_DATA *sdp, const char *qualifier, const char *colname) {
    KIV_ASSERT(sdp != nullptr && colname != nullptr);
    PARSE_STATE *psp = sdp->psp;
    growFor(psp, sdp->tcols, sdp->maxtcols, sdp->notcols, kTcolGrowth);
    // OP_READ carries the index as an int16.
    if (sdp->notcols >= INT16_MAX) sscExprRaise(psp, eRANGE, colname);
    const uint16_t index = sdp->notcols++;
    CREF_DATA &c = sdp->tcols[index];
    c = CREF_DATA{};
    c.tabname = qualifier != nullptr ? parseStrdup(psp, qualifier) : nullptr;
    c.colname = parseStrdup(psp, colname);
    c.dbno = kNone16;
    c.tabdataNdx = kNoEntry;
    c.tblNdx = kNone16;
    c.colNdx = kNone16;
    c.outerref = -1;
    c.rsltref = -1;
    c.refstate = static_cast<uint16_t>(sdp->state);
    return index;
}

int32_t findTabColRef(const char *qualifier, const char *colname, SELECT_DATA *sdp, uint16_t *index) {
    KIV_ASSERT(sdp != nullptr && colname != nullptr && index != nullptr);
    for (uint16_t i = 0; i < sdp->notcols; ++i) {
        const CREF_DATA &c = sdp->tcols[i];
        if (!sameName(c.colname, colname)) continue;
        if (qualifier != nullptr && !sameName(qualifier, refTableName(sdp, c))) continue;
        *index = i;
        return 0;
    }
    return ZSQL_NOT_FOUND;
}

int32_t checkTabForCol(const char *qualifier, const char *colname, SELECT_DATA *sdp, uint16_t *index) {
    KIV_ASSERT(sdp != nullptr && colname != nullptr && index != nullptr);
    SCH_COL_INFO_C col = nullptr;
    const int16_t tab = tableWithColumn(qualifier, colname, sdp, &col);
    if (tab < 0) return ZSQL_NOT_FOUND;
    *index = addColRef(sdp, qualifier, colname);
    bindRef(sdp, *index, tab, col);
    return 0;
}

void sscSelTabColRef(const char *qualifier, const char *colname, SELECT_DATA *sdp, KIV_VALUE *out) {
    KIV_ASSERT(colname != nullptr && sdp != nullptr && out != nullptr);
    if (sdp->stype == sqlINSERT) {
        insertColRef(colname, sdp, out);
        return;
    }
    if (sdp->stype == sqlSELECT && qualifier == nullptr) {
        for (uint16_t i = 0; i < sdp->norcols; ++i) {
            const EXPR_DATA &rc = sdp->rcols[i];
            if (rc.tcolno < 0 && sameName(rc.name, colname)) {
                kiv_valueSetResultCol(out, i);
                return;
            }
        }
    }

    PARSE_STATE *psp = sdp->psp;
    uint16_t index = 0;
    bool outer = false;
    if (findTabColRef(qualifier, colname, sdp, &index) == 0) {
        // An existing reference answers an unqualified name at once; with
        // ansi_flag on a second table with the column is still an error.
        SCH_COL_INFO_C col = nullptr;
        if (qualifier == nullptr && psp->hdbc != nullptr && psp->hdbc->ansi_flag)
            (void)tableWithColumn(nullptr, colname, sdp, &col); // raises when two tables have it
        outer = sdp->tcols[index].outerref >= 0;
    } else if (checkTabForCol(qualifier, colname, sdp, &index) != 0) {
        if ((sdp->state & ZSQL_BLK_SUBQUERY) == 0) return;
        const SEL_STACK *self = stackEntry(psp, sdp);
        if (self == nullptr) return;
        int16_t nest = 1;
        bool found = false;
        // Outward through the enclosing blocks, up to the first one that is
        // no subquery itself (an INSERT's query does not see the INSERT).
        const SELECT_DATA *inside = sdp;
        for (const SEL_STACK *s = self->next; s != nullptr && !found && (inside->state & ZSQL_BLK_SUBQUERY) != 0;
             inside = s->sdp, s = s->next, ++nest) {
            SELECT_DATA *o = s->sdp;
            uint16_t oindex = 0;
            if (findTabColRef(qualifier, colname, o, &oindex) == 0 ||
                checkTabForCol(qualifier, colname, o, &oindex) == 0) {
                // A reference the enclosing block itself reads from its
                // enclosing blocks is passed on from there.
                if (o->tcols[oindex].outerref >= 0) {
                    const OUTER_REF &via = o->orefs[o->tcols[oindex].outerref];
                    const SEL_STACK *t = s;
                    for (int16_t k = 0; k < via.nestref && t != nullptr; ++k) t = t->next;
                    if (t == nullptr) return;
                    index = addOuterRef(sdp, qualifier, colname, self, t->sdp, static_cast<uint16_t>(via.tcolno),
                                        static_cast<int16_t>(nest + via.nestref));
                } else {
                    index = addOuterRef(sdp, qualifier, colname, self, o, oindex, nest);
                }
                found = true;
            }
        }
        if (!found) return;
        outer = true;
    }
    sdp->tcols[index].refstate = static_cast<uint16_t>(sdp->state);
    kiv_valueSetColRef(out, static_cast<int16_t>(index));
    if (outer) out->type = KIV_OUTERREF;
}

void addResultCol(int16_t tcolno, const char *name, const char *hdg, EXPR_PTR *expr, bool hidden, SELECT_DATA *sdp) {
    KIV_ASSERT(sdp != nullptr && expr != nullptr && tcolno < static_cast<int32_t>(sdp->notcols));
    PARSE_STATE *psp = sdp->psp;
    growFor(psp, sdp->rcols, sdp->maxrcols, sdp->norcols, kRcolGrowth);
    // Result columns are numbered by an int16 in the code (OP_STORE,
    // OP_FETCH) and the sort lists.
    if (sdp->norcols >= INT16_MAX) sscExprRaise(psp, eRANGE, nullptr);
    const uint16_t colno = sdp->norcols++;
    EXPR_DATA &rc = sdp->rcols[colno];
    rc = EXPR_DATA{};
    rc.colno = colno;
    rc.tcolno = tcolno;
    if (name != nullptr && name[0] != '\0')
        rc.name = parseStrdup(psp, name);
    else if (tcolno >= 0)
        rc.name = sdp->tcols[tcolno].colname;
    rc.hdg = parseStrdup(psp, hdg);
    rc.hide_col = hidden;
    if (hidden) sdp->flags = static_cast<uint16_t>(sdp->flags | ZSQL_SF_HIDDENCOLS);
    rc.expr = *expr;
}

void sscSelColStar(const char *qualifier, PARSE_STATE *psp) {
    SELECT_DATA *sdp = currentBlock(psp);
    KIV_ASSERT(sdp != nullptr);
    if (sdp->notabs == 0) sscExprRaise(psp, eSYNTAX, "missing FROM clause?");
    if (qualifier == nullptr) sdp->selstar = 1;
    bool matched = false;
    for (uint16_t i = 0; i < sdp->notabs; ++i) {
        const TABLE_ACCESS &ta = sdp->tabdata[i];
        const char *tname = sscEntryName(psp, ta);
        if (qualifier != nullptr && !sameName(qualifier, tname)) continue;
        matched = true;
        SCH_TBL_INFO_C tbl = sscEntryTable(psp, ta);
        if (tbl == nullptr) sscExprRaise(psp, eTABNOTFOUND, tname);
        for (SCH_COL_INFO_C col = sch_iterate_cols_active(tbl, nullptr, KIV_FORWARD); col != nullptr;
             col = sch_iterate_cols_active(tbl, col, KIV_FORWARD)) {
            // The column of this entry, whatever other tables have a column
            // of the same name.
            uint16_t index = 0;
            bool have = false;
            for (uint16_t r = 0; r < sdp->notcols && !have; ++r) {
                const CREF_DATA &c = sdp->tcols[r];
                if (c.tabdataNdx == static_cast<int16_t>(i) && c.colNdx == sch_col_ndx(col) && c.outerref < 0) {
                    index = r;
                    have = true;
                }
            }
            if (!have) {
                index = addColRef(sdp, nullptr, sch_col_name(col));
                bindRef(sdp, index, static_cast<int16_t>(i), col);
            }
            sdp->tcols[index].refstate = static_cast<uint16_t>(sdp->state);
            KIV_VALUE v;
            kiv_valueInit(&v);
            kiv_valueSetColRef(&v, static_cast<int16_t>(index));
            EXPR_PTR leaf{};
            sscExprLeaf(OP_READ, &v, nullptr, &leaf, psp);
            if (sdp->notabs == 1) {
                addResultCol(static_cast<int16_t>(index), sch_col_name(col), sch_col_name(col), &leaf, false, sdp);
            } else {
                // Headings tell the tables apart by the names the query
                // gives them (correlation names first).
                addResultCol(static_cast<int16_t>(index), nullptr, dotted(psp, tname, sch_col_name(col)), &leaf, false,
                             sdp);
                sdp->rcols[sdp->norcols - 1].name = nullptr;
            }
        }
    }
    if (!matched) sscExprRaise(psp, eTABNOTFOUND, qualifier);
}

void sscSelSortCol(const char *qualifier, const char *colname, char order, SORT_COL *out, PARSE_STATE *psp) {
    SELECT_DATA *sdp = currentBlock(psp);
    KIV_ASSERT(sdp != nullptr && colname != nullptr && out != nullptr);
    out->order = order;
    for (uint16_t i = 0; i < sdp->norcols; ++i) {
        const EXPR_DATA &rc = sdp->rcols[i];
        // Its alias (or name), then the column it reads.
        bool match = qualifier == nullptr && sameName(rc.name, colname);
        if (!match && rc.tcolno >= 0) {
            const CREF_DATA &c = sdp->tcols[rc.tcolno];
            match = sameName(c.colname, colname) && (qualifier == nullptr || sameName(qualifier, refTableName(sdp, c)));
        }
        if (match) {
            out->rcolno = static_cast<int16_t>(i + 1);
            return;
        }
    }

    // Not in the select list: read it into a hidden result column.
    KIV_VALUE v;
    kiv_valueInit(&v);
    sscSelTabColRef(qualifier, colname, sdp, &v);
    if (v.type != KIV_COLREF && v.type != KIV_OUTERREF) sscExprRaise(psp, eSQL_NOCOLUMN, colname);
    const int16_t ref = v.vt.i16v;
    EXPR_PTR leaf{};
    sscExprLeaf(v.type == KIV_OUTERREF ? OP_OREAD : OP_READ, &v, nullptr, &leaf, psp);
    const char *name = qualifier != nullptr ? dotted(psp, qualifier, colname) : colname;
    addResultCol(ref, name, name, &leaf, true, sdp);
    out->rcolno = static_cast<int16_t>(sdp->norcols);
}
