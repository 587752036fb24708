// rule_table.cpp - the access rules of a query block: every way of reaching
// each FROM table (its scan, the full scans of its keys, key lookups by
// equalities, ranges, lists and patterns on a key's first column, lookups
// through a reference from a constant, and the owner and member lookups of
// references joined by equalities), each with the predicates it uses, the
// table that must be bound before it, the key columns it binds, the order
// it delivers and its cost (cost_model.h).
//
// A rule names exactly the predicates its access guarantees: the plan
// search drops those from the WHERE condition. So a key lookup keeps only
// the predicates of the key's leading bound positions (its step searches
// by that prefix alone), and an UPDATE never plans on a key or reference
// whose columns it changes.
//
// Outer joins: the inner table of an outer-join equality keeps only the
// rules that reach it from the preserved table by that equality (outer-join
// rules); an outer-join equality that no such rule serves has no access
// path and fails the compilation (eSQL_BADOUTERJOIN).
#include <algorithm>
#include <cmath>
#include <strings.h>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/optimizer/cost_model.h"
#include "sql/optimizer/optimizer.h"
#include "sql/zsql_stats.h"
#include "sql/zsqlsys.h"

namespace {

constexpr int16_t kNone = -1;
constexpr uint16_t kRuleGrowth = 16;

// ---- the block and its schema ------------------------------------------------------

SCH_INFO_C schemaOf(const SELECT_DATA *sdp, ZSQL_DBID dbno) {
    KIV_SQL hdbc = sdp->psp->hdbc;
    if (dbno >= hdbc->nodbs || hdbc->dbs[dbno].hDb == nullptr) return nullptr;
    return hdbc->dbs[dbno].hDb->sch;
}

SCH_TBL_INFO_C schemaTable(const SELECT_DATA *sdp, int16_t tabdataNdx) {
    KIV_ASSERT(tabdataNdx >= 0 && tabdataNdx < sdp->notabs);
    const TABLE_ACCESS &ta = sdp->tabdata[tabdataNdx];
    SCH_INFO_C sch = schemaOf(sdp, ta.dbno);
    return sch != nullptr ? sch_table(sch, ta.tblNdx) : nullptr;
}

SCH_KEY_INFO_C entryKey(const SELECT_DATA *sdp, const OPT_ACC_DATA *adp) {
    KIV_ASSERT(adp->type != OPT_ACC_REF);
    SCH_TBL_INFO_C tbl = schemaTable(sdp, adp->tabdataNdx);
    return tbl != nullptr ? sch_get_key_by_index(tbl, adp->accNdx) : nullptr;
}

SCH_REF_INFO_C entryRef(const SELECT_DATA *sdp, const OPT_ACC_DATA *adp) {
    KIV_ASSERT(adp->type == OPT_ACC_REF);
    SCH_TBL_INFO_C tbl = schemaTable(sdp, adp->tabdataNdx);
    return tbl != nullptr ? sch_get_ref_by_index(tbl, adp->accNdx) : nullptr;
}

bool isVirtual(const SELECT_DATA *sdp, int16_t tabdataNdx) { return sdp->tabdata[tabdataNdx].vt_flag != 0; }

double tableRows(const SELECT_DATA *sdp, int16_t tabdataNdx) {
    KIV_ASSERT(tabdataNdx >= 0 && tabdataNdx < sdp->notabs);
    return static_cast<double>(sdp->tabdata[tabdataNdx].norows);
}

// Rows of a table that need not be in the FROM list: the statistics'
// count, 1 without statistics.
double statsRows(const SELECT_DATA *sdp, ZSQL_DBID dbno, KIV_TBL_INDEX tblNdx) {
    KIV_SQL hdbc = sdp->psp->hdbc;
    if (dbno >= hdbc->nodbs || hdbc->dbs[dbno].pStats == nullptr) return 1.0;
    const DBSTATS *st = hdbc->dbs[dbno].pStats;
    for (uint16_t i = 0; i < st->sd.notabs; ++i) {
        if (st->ts_data[i].st.tabnum == tblNdx) return static_cast<double>(st->ts_data[i].st.norows);
    }
    return 1.0;
}

// The primary key of one KIV_ROWID element.
bool isRowIdKey(SCH_KEY_INFO_C key) {
    if (key == nullptr || sch_key_type(key) != KIV_KEY_TYPE_PRIMARY || sch_key_num_elems(key) != 1) return false;
    SCH_COL_INFO_C col = sch_elem_col(sch_key_elem_c(key, 0));
    return col != nullptr && sch_col_data_type(col) == KIV_ROWID;
}

bool isUpdateOrDelete(const SELECT_DATA *sdp) { return sdp->stype == sqlUPDATE || sdp->stype == sqlDELETE; }

// The column index of element seqNo of the reference's key (the owner's
// key the reference points at), or -1.
int32_t readPKColNdxAtSeqNo(SCH_REF_INFO_C ref, uint16_t seqNo) {
    SCH_KEY_INFO_C key = ref != nullptr ? sch_ref_key(ref) : nullptr;
    if (key == nullptr || seqNo >= sch_key_num_elems(key)) return -1;
    SCH_COL_INFO_C col = sch_elem_col(sch_key_elem_c(key, seqNo));
    return col != nullptr ? static_cast<int32_t>(sch_col_ndx(col)) : -1;
}

// ---- rules -----------------------------------------------------------------------------

OPT_RULE_DATA &ruleAt(OPTZR_DATA *o, int16_t r) {
    KIV_ASSERT(r >= 0 && r < o->rulesz);
    return o->rule[r];
}

void linkRule(OPTZR_DATA *o, int16_t accno, int16_t r) {
    KIV_ASSERT(accno >= 0 && accno < o->accsz);
    ruleAt(o, r).next = o->access[accno].rules;
    o->access[accno].rules = r;
}

bool isRelational(OP_CODE op) { return op == OP_LT || op == OP_LE || op == OP_GT || op == OP_GE; }
bool isLowBound(OP_CODE op) { return op == OP_GT || op == OP_GE; }

int16_t boundCount(const OPT_RULE_DATA &rp) {
    int16_t n = 0;
    while (n < OPT_MAX_COLS && rp.bindcols[n] >= 0) ++n;
    return n;
}

bool bindsAny(const OPT_RULE_DATA &rp) {
    for (int16_t b : rp.bindcols) {
        if (b >= 0) return true;
    }
    return false;
}

bool usesExpr(const OPT_RULE_DATA &rp, int16_t exprno) {
    for (int16_t e : rp.exprno) {
        if (e == exprno) return true;
    }
    return false;
}

// The selectivity a rule counts for one of its predicates: for a join the
// selectivity of the side whose column the rule does not bind, otherwise
// the column's. Always a number in [0, 1].
double exprSel(const OPTZR_DATA *o, int16_t exprno, int16_t boundcol) {
    KIV_ASSERT(exprno >= 0 && exprno < o->exprcnt);
    const OPT_EXPR_DATA &e = o->expr[exprno];
    double s = e.emult[0];
    if (e.depcols[1] >= 0 && e.depcols[0] == boundcol) s = e.emult[1];
    if (!(s >= 0.0)) return 0.0; // NaN and negatives: nothing known
    return s > 1.0 ? 1.0 : s;
}

double ruleSel(const OPTZR_DATA *o, const OPT_RULE_DATA &rp) {
    double sel = 1.0;
    for (int16_t p = 0; p < OPT_MAX_COLS; ++p) {
        if (rp.exprno[p] >= 0) sel *= exprSel(o, rp.exprno[p], rp.bindcols[p]);
    }
    return sel;
}

// A LIKE rule's pattern begins with a wildcard (the whole key is read).
bool leadingWildcard(const SELECT_DATA *sdp, const OPT_EXPR_DATA &e) {
    const KIV_VALUE *pat = e.loval;
    if (pat == nullptr || pat->type != KIV_CHAR || pat->vt.cv == nullptr) return false;
    const KIV_SQL_OPTIONS &opts = sdp->psp->hdbc->opts;
    const char c = pat->vt.cv[0];
    return c != '\0' && (c == opts.wildAll || c == opts.wildOne);
}

// A full scan of a key other than the row-id key. One that does not cover
// the query reads every row of the table, as the table's own scan does,
// and the key's pages besides: it costs at least that scan plus what the
// key alone costs, so that it wins only where its order spares a sort.
// (The key scan's own estimate counts the rows' pages at 32 rows a page,
// below the scan's 10 rows a unit, and would prefer it to the scan of a
// large table for every filter.)
void fullKeyScanCost(double R, bool covering, double *rmult, double *rcost) {
    ruleCostKeyScan(R, covering, rmult, rcost);
    if (covering) return;
    double scanRows = 0.0, scanCost = 0.0, keyRows = 0.0, keyCost = 0.0;
    ruleCostTableScan(R, &scanRows, &scanCost);
    ruleCostKeyScan(R, true, &keyRows, &keyCost);
    KIV_ASSERT(scanRows == *rmult && keyRows == *rmult);
    *rcost = std::max(*rcost, scanCost + keyCost);
}

// rmult and rcost of rule r from its kind, its table and its predicates;
// recomputed: a key lookup that gained a further bound column (no
// small-table shortcut then).
void costRule(SELECT_DATA *sdp, int16_t r, bool recomputed) {
    OPTZR_DATA *o = optimizerOf(sdp);
    OPT_RULE_DATA &rp = ruleAt(o, r);
    const double R = tableRows(sdp, rp.rbinds);
    const OPT_ACC_DATA *adp = rp.accno >= 0 ? &o->access[rp.accno] : nullptr;
    const char keyType = adp != nullptr ? adp->type : OPT_ACC_KEY;
    const bool covering = adp != nullptr && adp->type == OPT_ACC_KEY && adp->binds_table != 0;
    switch (rp.rtype) {
        case xpVIRTUAL:
            ruleCostVirtual(R, &rp.rmult, &rp.rcost);
            return;
        case xpDBASCAN:
        case xpKEYSCAN:
        case xpKEYLIST:
        case xpDBALIST:
        case xpKEYLIKE:
            if (adp == nullptr) {
                ruleCostTableScan(R, &rp.rmult, &rp.rcost);
            } else if (rp.exprno[0] < 0) {
                if (rp.rtype == xpDBASCAN)
                    ruleCostRowIdScan(R, &rp.rmult, &rp.rcost);
                else
                    fullKeyScanCost(R, covering, &rp.rmult, &rp.rcost);
            } else if (rp.exprno[1] >= 0) {
                const double s = mergedRangeSelectivity(exprSel(o, rp.exprno[0], rp.bindcols[0]),
                                                        exprSel(o, rp.exprno[1], rp.bindcols[0]), R);
                ruleCostMergedRange(R, s, keyType, covering, &rp.rmult, &rp.rcost);
            } else {
                const OPT_EXPR_DATA &e = o->expr[rp.exprno[0]];
                const bool wild = rp.rtype == xpKEYLIKE && leadingWildcard(sdp, e);
                ruleCostKeyRange(R, exprSel(o, rp.exprno[0], rp.bindcols[0]), keyType, wild, covering, &rp.rmult,
                                 &rp.rcost);
            }
            return;
        case xpDBAFIND:
        case xpKEYFIND:
            KIV_ASSERT(adp != nullptr);
            ruleCostKeyFind(R, ruleSel(o, rp), keyType, covering, recomputed, &rp.rmult, &rp.rcost);
            return;
        case xpFINDOWN:
            ruleCostFindOwner(&rp.rmult, &rp.rcost);
            return;
        case xpNEXTMEM:
            ruleCostNextMember(R, tableRows(sdp, rp.rdep), &rp.rmult, &rp.rcost);
            return;
        case xpDBATHRU:
            ruleCostThruRowIdRef(&rp.rmult, &rp.rcost);
            return;
        case xpKEYTHRU: {
            KIV_ASSERT(adp != nullptr);
            SCH_REF_INFO_C ref = entryRef(sdp, adp);
            SCH_KEY_INFO_C key = ref != nullptr ? sch_ref_key(ref) : nullptr;
            const double O =
                ref != nullptr ? statsRows(sdp, sdp->tabdata[rp.rbinds].dbno, sch_ref_owner_tbl_ndx(ref)) : 1;
            const bool hash = key != nullptr && sch_key_method(key) == KIV_KEY_METHOD_HASH;
            ruleCostThruRef(R, O, ruleSel(o, rp), hash, &rp.rmult, &rp.rcost);
            return;
        }
        default:
            KIV_ASSERT_MSG(false, "no cost for access method %d", static_cast<int>(rp.rtype));
            return;
    }
}

// The entry's rule of `method` that uses no predicate yet: its full scan.
int16_t fullScanRule(OPTZR_DATA *o, int16_t accno, int32_t method) {
    for (int16_t r = o->access[accno].rules; r >= 0; r = o->rule[r].next) {
        const OPT_RULE_DATA &rp = o->rule[r];
        if (rp.rtype == method && rp.rdep < 0 && rp.exprno[0] < 0 && !bindsAny(rp)) return r;
    }
    return kNone;
}

// A new rule of method for access entry accno, linked to it.
int16_t newEntryRule(SELECT_DATA *sdp, int32_t method, int16_t accno) {
    OPTZR_DATA *o = optimizerOf(sdp);
    const int16_t r = initAndGetNextRule(o);
    OPT_RULE_DATA &rp = o->rule[r];
    const OPT_ACC_DATA &a = o->access[accno];
    rp.rtype = method;
    rp.rbinds = a.tabdataNdx;
    rp.tblNdx = static_cast<int16_t>(a.tblNdx);
    rp.accNdx = static_cast<int16_t>(a.accNdx);
    rp.accno = accno;
    linkRule(o, accno, r);
    return r;
}

// Whether the access entry may serve referenced column crno: the column
// does not name another key (USING KEY).
bool keyNameAllows(const SELECT_DATA *sdp, const OPT_ACC_DATA *adp, int16_t crno) {
    const char *wanted = sdp->tcols[crno].keyname;
    if (wanted == nullptr || wanted[0] == '\0' || adp->type == OPT_ACC_REF) return true;
    SCH_KEY_INFO_C key = entryKey(sdp, adp);
    const char *name = key != nullptr ? sch_key_name(key) : nullptr;
    return name != nullptr && strcasecmp(wanted, name) == 0;
}

int16_t positionOf(const OPT_ACC_DATA &a, int16_t crno) {
    for (uint16_t p = 0; p < a.nocols && p < OPT_MAX_COLS; ++p) {
        if (a.tcols[p] == crno) return static_cast<int16_t>(p);
    }
    return kNone;
}

// A reference lookup from a constant on reference column tocrno at
// position p: the owner found by the reference's key, then its members.
void thruLookup(SELECT_DATA *sdp, int16_t exprno, int16_t tocrno, int16_t accno, int16_t p) {
    OPTZR_DATA *o = optimizerOf(sdp);
    const OPT_ACC_DATA &a = o->access[accno];
    if ((sdp->tcols[tocrno].accmap & OPT_MAP_REFCOL) == 0 || isUpdateOrDelete(sdp)) return;
    SCH_REF_INFO_C ref = entryRef(sdp, &a);
    if (ref == nullptr) return;
    const KIV_TBL_INDEX owner = sch_ref_owner_tbl_ndx(ref);
    const ZSQL_DBID dbno = sdp->tabdata[a.tabdataNdx].dbno;
    for (uint16_t t = 0; t < sdp->notabs; ++t) {
        // With the owner in the query the owner is joined, not looked up.
        if (sdp->tabdata[t].dbno == dbno && sdp->tabdata[t].tblNdx == owner) return;
    }
    const int32_t method = isRowIdKey(sch_ref_key(ref)) ? xpDBATHRU : xpKEYTHRU;
    const int16_t r = findRule(sdp, method, kNone, accno);
    OPT_RULE_DATA &rp = o->rule[r];
    if (rp.bindcols[p] >= 0) return; // the position is served already
    rp.bindcols[p] = tocrno;
    rp.exprno[p] = exprno;
    costRule(sdp, r, false);
}

// ---- expression rules ----------------------------------------------------------------

// A range, list or pattern on the first column of the row-id key or a key.
void rangeRules(SELECT_DATA *sdp, int16_t exprno) {
    OPTZR_DATA *o = optimizerOf(sdp);
    const OPT_EXPR_DATA e = o->expr[exprno];
    const int16_t col = e.depcols[0];
    const uint16_t map = sdp->tcols[col].accmap;
    const bool isIn = e.op == OP_IN;
    // A subquery's value set is walked in its own (ascending) order and
    // searched in a B-tree key: such a list claims no order of its rows.
    const bool subquerySet = isIn && e.novals == 1 && e.hival != nullptr && e.hival[0].type == KIV_SUBQUERY;
    if ((map & OPT_MAP_SCANCOL) == 0 && !(isIn && (map & OPT_MAP_HASH1) != 0)) return;
    // Only the forms a step can search by; any other predicate stays a
    // filter (its rows are not what a bounded scan would deliver).
    if (!isRelational(e.op) && e.op != OP_BETWEEN && !isIn && e.op != OP_LIKE) return;
    for (uint16_t i = 0; i < o->accsz; ++i) {
        const auto accno = static_cast<int16_t>(i);
        const OPT_ACC_DATA &a = o->access[accno];
        if (a.updated || a.nocols == 0 || a.tcols[0] != col || isVirtual(sdp, a.tabdataNdx)) continue;
        if (!(a.type == OPT_ACC_KEY || a.type == OPT_ACC_ROWID || (isIn && a.type == OPT_ACC_HASH))) continue;
        if (subquerySet && a.type != OPT_ACC_KEY) continue;
        if (!keyNameAllows(sdp, &a, col)) continue;
        const bool rowid = a.type == OPT_ACC_ROWID;
        if (e.op == OP_LIKE && rowid) continue;
        const int32_t scan = rowid ? xpDBASCAN : xpKEYSCAN;

        if (isRelational(e.op)) {
            // A bound joins a one-bound scan whose bound points the other way.
            int16_t join = kNone;
            for (int16_t r = a.rules; r >= 0 && join < 0; r = o->rule[r].next) {
                const OPT_RULE_DATA &rp = o->rule[r];
                if (rp.rtype != scan || rp.rdep >= 0 || rp.exprno[0] < 0 || rp.exprno[1] >= 0 || rp.bindcols[0] != col)
                    continue;
                const OP_CODE other = o->expr[rp.exprno[0]].op;
                if (isRelational(other) && isLowBound(other) != isLowBound(e.op)) join = r;
            }
            if (join >= 0) {
                OPT_RULE_DATA &rp = o->rule[join];
                if (isLowBound(e.op)) {
                    rp.exprno[1] = rp.exprno[0];
                    rp.exprno[0] = exprno;
                } else {
                    rp.exprno[1] = exprno;
                }
                costRule(sdp, join, false);
                continue;
            }
        }

        int32_t method = scan;
        if (e.op == OP_LIKE) method = xpKEYLIKE;
        if (isIn) method = rowid ? xpDBALIST : xpKEYLIST;
        int16_t r = a.type == OPT_ACC_HASH || subquerySet ? kNone : fullScanRule(o, accno, scan);
        if (r < 0) {
            r = newEntryRule(sdp, method, accno);
            if (!subquerySet) indexSortCols(sdp, a.tabdataNdx, accno, &o->rule[r]);
        }
        OPT_RULE_DATA &rp = o->rule[r];
        rp.rtype = method;
        rp.exprno[0] = exprno;
        rp.bindcols[0] = col;
        costRule(sdp, r, false);
    }
}

// Records the pairs of reference `member column = owner key column` that
// expression exprno makes, for every reference of the member's table to the
// owner's table that has the pair at one position.
void referencePairs(SELECT_DATA *sdp, int16_t exprno, int16_t fkcrno, int16_t pkcrno) {
    OPTZR_DATA *o = optimizerOf(sdp);
    const CREF_DATA &fk = sdp->tcols[fkcrno];
    const CREF_DATA &pk = sdp->tcols[pkcrno];
    if ((fk.accmap & OPT_MAP_REFCOL) == 0 || fk.dbno != pk.dbno || fk.tabdataNdx == pk.tabdataNdx) return;
    SCH_TBL_INFO_C tbl = schemaTable(sdp, fk.tabdataNdx);
    if (tbl == nullptr) return;
    const KIV_TBL_INDEX ownerTbl = sdp->tabdata[pk.tabdataNdx].tblNdx;
    for (SCH_REF_INFO_C ref = sch_iterate_refs(tbl, nullptr, KIV_FORWARD); ref != nullptr;
         ref = sch_iterate_refs(tbl, ref, KIV_FORWARD)) {
        if (sch_ref_owner_tbl_ndx(ref) != ownerTbl) continue;
        const uint16_t n = sch_ref_num_cols(ref);
        for (uint16_t pos = 0; pos < n && pos < OPT_MAX_COLS; ++pos) {
            SCH_COL_INFO_C c = sch_ref_col(ref, pos);
            if (c == nullptr || sch_col_ndx(c) != fk.colNdx) continue;
            if (readPKColNdxAtSeqNo(ref, pos) != static_cast<int32_t>(pk.colNdx)) continue;
            if (joinPredicate(&o->joins, fk.dbno, sdp->tabdata[fk.tabdataNdx].tblNdx, sch_ref_ndx(ref), exprno,
                              fk.tabdataNdx, pk.tabdataNdx, pos, pkcrno, fkcrno, sdp->psp->parsetag) == nullptr)
                errSelectDataError(sdp, eNOMEMORY, nullptr);
        }
    }
}

// An equality between columns of two tables.
void joinRules(SELECT_DATA *sdp, int16_t exprno) {
    OPTZR_DATA *o = optimizerOf(sdp);
    const OPT_EXPR_DATA e = o->expr[exprno];
    const int16_t outerCol = e.depcols[0];
    const int16_t innerCol = e.depcols[1];
    const CREF_DATA &oc = sdp->tcols[outerCol];
    const CREF_DATA &ic = sdp->tcols[innerCol];
    const bool outerJoin = e.op == OP_STAREQ;
    if (outerJoin && ic.accmap == 0) {
        // An ON condition's further equality is tested at the inner
        // table's step: the join needs a path through one of them only.
        if (e.onjoin != 0) return;
        errSelectDataError(sdp, eSQL_BADOUTERJOIN, kNoOuterJoinPath);
    }
    if (oc.tabdataNdx == ic.tabdataNdx || oc.tabdataNdx < 0 || ic.tabdataNdx < 0 || oc.outerref >= 0 ||
        ic.outerref >= 0)
        return;
    if (((oc.accmap | ic.accmap) & OPT_MAP_REFCOL) != 0) {
        referencePairs(sdp, exprno, outerCol, innerCol);
        referencePairs(sdp, exprno, innerCol, outerCol);
    }
    constexpr uint16_t kLookup = OPT_MAP_KEYCOL | OPT_MAP_ROWID;
    if ((ic.accmap & kLookup) != 0) indexLookup(sdp, exprno, outerCol, innerCol);
    // An outer join reaches only its inner table from the preserved one.
    if (!outerJoin && (oc.accmap & kLookup) != 0) indexLookup(sdp, exprno, innerCol, outerCol);
}

// ---- reference join rules ------------------------------------------------------------

// The table information of the database records the reference as a path.
bool pathRecorded(const SELECT_DATA *sdp, const OPT_JOIN &j) {
    KIV_SQL hdbc = sdp->psp->hdbc;
    if (j.dbno >= hdbc->nodbs) return false;
    const OPEN_DB &odp = hdbc->dbs[j.dbno];
    for (uint16_t i = 0; i < odp.tiCount; ++i) {
        const ZSQL_TBL_INFO &ti = odp.tblInfo[i];
        for (uint16_t k = 0; k < ti.nopaths; ++k) {
            if (ti.paths[k].r.tblNdx == j.r.tblNdx && ti.paths[k].r.refNdx == j.r.refNdx) return true;
        }
    }
    return false;
}

int16_t findEntry(const OPTZR_DATA *o, char type, int16_t tabdataNdx, uint16_t accNdx) {
    for (uint16_t i = 0; i < o->accsz; ++i) {
        const OPT_ACC_DATA &a = o->access[i];
        if (a.type == type && a.tabdataNdx == tabdataNdx && a.accNdx == accNdx) return static_cast<int16_t>(i);
    }
    return kNone;
}

// Whether a rule reaching table rbinds with these predicates may exist,
// and whether it is an outer-join rule: an outer-join equality lets a rule
// reach its inner table only.
bool outerJoinRole(const SELECT_DATA *sdp, const int16_t *exprnos, int16_t rbinds, bool *outer) {
    const OPTZR_DATA *o = static_cast<const OPTZR_DATA *>(sdp->optdp);
    *outer = false;
    for (int16_t p = 0; p < OPT_MAX_COLS; ++p) {
        if (exprnos[p] < 0) continue;
        const OPT_EXPR_DATA &e = o->expr[exprnos[p]];
        if (e.op != OP_STAREQ) continue;
        if (sdp->tcols[e.depcols[1]].tabdataNdx != rbinds) return false;
        *outer = true;
    }
    return true;
}

// The member columns in the reference's sort order that the query reads,
// up to the first it does not, each complemented when descending.
void memberSortCols(const SELECT_DATA *sdp, SCH_REF_INFO_C ref, int16_t member, OPT_RULE_DATA *rp) {
    rp->nocols = 0;
    const uint16_t n = sch_ref_num_sort_cols(ref);
    for (uint16_t k = 0; k < n && k < OPT_MAX_SORTCOLS; ++k) {
        SCH_SORT_INFO_C s = sch_ref_sort(ref, k);
        SCH_COL_INFO_C c = s != nullptr ? sch_sort_col(s) : nullptr;
        if (c == nullptr) return;
        int16_t crno = kNone;
        for (uint16_t t = 0; t < sdp->notcols && crno < 0; ++t) {
            const CREF_DATA &cr = sdp->tcols[t];
            if (cr.tabdataNdx == member && cr.outerref < 0 && cr.colNdx == sch_col_ndx(c))
                crno = static_cast<int16_t>(t);
        }
        if (crno < 0) return;
        rp->sortcols[k] = sch_sort_dir(s) == KIV_REVERSE ? static_cast<int16_t>(~crno) : crno;
        rp->nocols = static_cast<int16_t>(k + 1);
    }
}

void referenceRule(SELECT_DATA *sdp, const OPT_JOIN &j, int32_t method, int16_t facc, SCH_REF_INFO_C ref) {
    OPTZR_DATA *o = optimizerOf(sdp);
    const bool toOwner = method == xpFINDOWN;
    const int16_t rbinds = toOwner ? j.pkTblNdx : j.fkTblNdx;
    bool outer = false;
    if (!outerJoinRole(sdp, j.exprno, rbinds, &outer)) return;
    const int16_t r = initAndGetNextRule(o);
    OPT_RULE_DATA &rp = o->rule[r];
    rp.rtype = method;
    rp.rdep = toOwner ? j.fkTblNdx : j.pkTblNdx;
    rp.rbinds = rbinds;
    rp.tblNdx = static_cast<int16_t>(j.r.tblNdx);
    rp.accNdx = static_cast<int16_t>(j.r.refNdx);
    // One owner row per member row keeps the order of the steps before.
    // Several member rows per owner row keep it too, but a later step's
    // order would then restart with each member row: an ordering still
    // being built can go on behind the owner lookup only.
    rp.preserve = toOwner ? 1 : 0;
    rp.outer_join = outer;
    for (int16_t p = 0; p < OPT_MAX_COLS; ++p) {
        rp.exprno[p] = j.exprno[p];
        rp.depcols[p] = toOwner ? j.fkcols[p] : j.pkcols[p];
        rp.bindcols[p] = toOwner ? j.pkcols[p] : j.fkcols[p];
    }
    if (!toOwner) memberSortCols(sdp, ref, j.fkTblNdx, &rp);
    if (facc >= 0) {
        rp.accno = facc;
        linkRule(o, facc, r);
    }
    costRule(sdp, r, false);
}

void referenceJoinRules(SELECT_DATA *sdp) {
    OPTZR_DATA *o = optimizerOf(sdp);
    for (const OPT_JOIN *j = o->joins; j != nullptr; j = j->next) {
        if (!pathRecorded(sdp, *j)) continue;
        SCH_TBL_INFO_C tbl = schemaTable(sdp, j->fkTblNdx);
        SCH_REF_INFO_C ref = tbl != nullptr ? sch_get_ref_by_index(tbl, j->r.refNdx) : nullptr;
        if (ref == nullptr || isVirtual(sdp, j->fkTblNdx) || isVirtual(sdp, j->pkTblNdx)) continue;
        const int16_t facc = findEntry(o, OPT_ACC_REF, j->fkTblNdx, j->r.refNdx);
        // A statement that changes the reference's columns never walks it.
        if (facc >= 0 && o->access[facc].updated) continue;
        const uint16_t n = sch_ref_num_cols(ref);
        bool full = n > 0 && n <= OPT_MAX_COLS;
        for (uint16_t p = 0; full && p < n; ++p) full = j->exprno[p] >= 0;
        if (full) {
            referenceRule(sdp, *j, xpFINDOWN, facc, ref);
            referenceRule(sdp, *j, xpNEXTMEM, facc, ref);
            continue;
        }
        // Partly joined: the owner by its key from the joined positions.
        SCH_KEY_INFO_C key = sch_ref_key(ref);
        if (key == nullptr || sch_key_method(key) == KIV_KEY_METHOD_HASH) continue;
        const int16_t kacc = findEntry(o, OPT_ACC_KEY, j->pkTblNdx, sch_key_ndx(key));
        if (kacc < 0 || o->access[kacc].updated) continue;
        bool outer = false;
        if (!outerJoinRole(sdp, j->exprno, j->pkTblNdx, &outer)) continue;
        const int16_t r = findRule(sdp, xpKEYFIND, j->fkTblNdx, kacc);
        OPT_RULE_DATA &rp = o->rule[r];
        bool added = false;
        for (int16_t p = 0; p < OPT_MAX_COLS; ++p) {
            if (j->exprno[p] < 0 || rp.bindcols[p] >= 0) continue;
            rp.bindcols[p] = j->pkcols[p];
            rp.depcols[p] = j->fkcols[p];
            rp.exprno[p] = j->exprno[p];
            added = true;
        }
        if (!added) continue;
        rp.outer_join = rp.outer_join || outer;
        if (rp.nocols == 0) indexSortCols(sdp, j->pkTblNdx, kacc, &rp);
        ruleCostOwnerByKey(tableRows(sdp, j->pkTblNdx), &rp.rmult, &rp.rcost);
    }
}

// ---- completion ------------------------------------------------------------------------

bool isLookup(int32_t rtype) {
    return rtype == xpKEYFIND || rtype == xpDBAFIND || rtype == xpKEYTHRU || rtype == xpDBATHRU;
}

// A key lookup searches by its leading bound positions only: predicates
// past the first free position leave the rule, and a rule left without a
// bound position, or a dependent one without a column of the table it
// depends on, is dropped.
void trimLookups(SELECT_DATA *sdp) {
    OPTZR_DATA *o = optimizerOf(sdp);
    for (uint16_t i = 0; i < o->rulesz; ++i) {
        const auto r = static_cast<int16_t>(i);
        OPT_RULE_DATA &rp = o->rule[r];
        if (!isLookup(rp.rtype)) continue;
        const int16_t n = boundCount(rp);
        bool trimmed = false;
        for (int16_t p = n; p < OPT_MAX_COLS; ++p) {
            trimmed = trimmed || rp.bindcols[p] >= 0 || rp.exprno[p] >= 0;
            rp.bindcols[p] = kNone;
            rp.exprno[p] = kNone;
            rp.depcols[p] = kNone;
        }
        bool depends = false;
        for (int16_t p = 0; p < n; ++p) depends = depends || rp.depcols[p] >= 0;
        if (n == 0 || (rp.rdep >= 0 && !depends)) {
            rp.rtype = ~rp.rtype;
            continue;
        }
        if (trimmed && n > 0 && (rp.rtype == xpKEYFIND || rp.rtype == xpDBAFIND)) costRule(sdp, r, n > 1);
    }
}

// Hash keys and references are searched by every position or not at all.
void completionRule(OPTZR_DATA *o) {
    for (uint16_t i = 0; i < o->accsz; ++i) {
        const OPT_ACC_DATA &a = o->access[i];
        if (a.type != OPT_ACC_HASH && a.type != OPT_ACC_REF) continue;
        for (int16_t r = a.rules; r >= 0; r = o->rule[r].next) {
            OPT_RULE_DATA &rp = o->rule[r];
            for (uint16_t p = 0; p < a.nocols; ++p) {
                if (p >= OPT_MAX_COLS || rp.bindcols[p] < 0) {
                    rp.rtype = xpNORULE;
                    break;
                }
            }
        }
    }
}

// The inner table of an outer join is reached by its outer-join rules
// only; each outer-join equality of the WHERE must be served by one of
// them (one of an ON condition is tested at the inner table's step).
void settleOuterJoins(SELECT_DATA *sdp) {
    OPTZR_DATA *o = optimizerOf(sdp);
    auto *inner = kiv::tagNewArray<bool>(sdp->psp->parsetag, sdp->notabs > 0 ? sdp->notabs : 1u);
    if (inner == nullptr) errSelectDataError(sdp, eNOMEMORY, nullptr);
    bool any = false;
    for (uint16_t x = 0; x < o->exprcnt; ++x) {
        const OPT_EXPR_DATA &e = o->expr[x];
        if (e.op != OP_STAREQ || e.depcols[0] < 0 || e.depcols[1] < 0) continue;
        const int16_t t = sdp->tcols[e.depcols[1]].tabdataNdx;
        if (t < 0 || t >= sdp->notabs) continue;
        inner[t] = true;
        any = true;
    }
    if (!any) return;
    for (uint16_t i = 0; i < o->rulesz; ++i) {
        OPT_RULE_DATA &rp = o->rule[i];
        if (rp.rtype >= 0 && inner[rp.rbinds] && !rp.outer_join) rp.rtype = ~rp.rtype;
    }
    for (uint16_t x = 0; x < o->exprcnt; ++x) {
        const OPT_EXPR_DATA &e = o->expr[x];
        if (e.op != OP_STAREQ || e.depcols[0] < 0 || e.depcols[1] < 0) continue;
        // The equalities of an ON condition are tested at the inner
        // table's step whichever the rule uses; without any rule the
        // search finds no plan.
        if (e.onjoin != 0) continue;
        bool served = false;
        for (uint16_t i = 0; i < o->rulesz && !served; ++i) {
            const OPT_RULE_DATA &rp = o->rule[i];
            served = rp.rtype >= 0 && rp.outer_join && usesExpr(rp, static_cast<int16_t>(x));
        }
        if (!served) errSelectDataError(sdp, eSQL_BADOUTERJOIN, kNoOuterJoinPath);
    }
}

// A merged range counts its two bounds as one selectivity: the lower
// bound's predicate carries it and the upper bound's 1, so that a rule
// that only filters by the two counts the pair once.
void settleMergedRanges(SELECT_DATA *sdp) {
    OPTZR_DATA *o = optimizerOf(sdp);
    if (o->exprcnt == 0) return;
    auto *merged = kiv::tagNewArray<double>(sdp->psp->parsetag, o->exprcnt);
    if (merged == nullptr) errSelectDataError(sdp, eNOMEMORY, nullptr);
    for (uint16_t x = 0; x < o->exprcnt; ++x) merged[x] = -1.0;
    for (uint16_t i = 0; i < o->rulesz; ++i) {
        const OPT_RULE_DATA &rp = o->rule[i];
        const int32_t method = rp.rtype >= 0 ? rp.rtype : ~rp.rtype;
        if ((method != xpKEYSCAN && method != xpDBASCAN) || rp.exprno[0] < 0 || rp.exprno[1] < 0) continue;
        const double s = mergedRangeSelectivity(exprSel(o, rp.exprno[0], rp.bindcols[0]),
                                                exprSel(o, rp.exprno[1], rp.bindcols[0]), tableRows(sdp, rp.rbinds));
        merged[rp.exprno[0]] = s;
        merged[rp.exprno[1]] = 1.0;
    }
    for (uint16_t x = 0; x < o->exprcnt; ++x) {
        if (merged[x] >= 0.0) o->expr[x].emult[0] = merged[x];
    }
}

// ---- table rules and the primary-key shortcut ----------------------------------------

void tableRules(SELECT_DATA *sdp) {
    OPTZR_DATA *o = optimizerOf(sdp);
    for (uint16_t i = 0; i < sdp->notabs; ++i) {
        const auto t = static_cast<int16_t>(i);
        const int16_t r = initAndGetNextRule(o);
        OPT_RULE_DATA &rp = o->rule[r];
        KIV_ASSERT(r == t); // rule t is table t's scan
        rp.rbinds = t;
        rp.tblNdx = static_cast<int16_t>(sdp->tabdata[t].tblNdx);
        // A table the schema does not name has no rows to scan by row id.
        rp.rtype = sdp->tabdata[t].tblNdx == 0xFFFFu ? xpVIRTUAL : xpDBASCAN;
        costRule(sdp, r, false);
        if (rp.rtype != xpDBASCAN || isVirtual(sdp, t)) continue;
        for (uint16_t c = 0; c < sdp->notcols; ++c) {
            const CREF_DATA &cr = sdp->tcols[c];
            if (cr.tabdataNdx == t && cr.outerref < 0 && (cr.accmap & OPT_MAP_ROWID) != 0) {
                rp.nocols = 1;
                rp.sortcols[0] = static_cast<int16_t>(c);
                break;
            }
        }
    }
}

// A block that reads every column of its one table and nothing else: with
// optUsePKey it plans a scan in primary-key order.
bool primaryKeyShortcut(const SELECT_DATA *sdp) {
    if (!sdp->psp->hdbc->optUsePKey || sdp->notabs != 1) return false;
    if (sdp->whereexpr.type != X_NULL || sdp->nosortcols > 0 || sdp->nogroupcols > 0 || sdp->grouplist != nullptr ||
        sdp->nocalcs > 0 || (sdp->flags & ZSQL_SF_AGGREGATES) != 0)
        return false;
    if (sdp->norcols != sdp->notcols) return false;
    for (uint16_t i = 0; i < sdp->norcols; ++i) {
        const int16_t c = sdp->rcols[i].tcolno;
        if (c < 0 || c >= static_cast<int16_t>(sdp->notcols)) return false;
        for (uint16_t k = 0; k < i; ++k) {
            if (sdp->rcols[k].tcolno == c) return false;
        }
    }
    SCH_TBL_INFO_C tbl = schemaTable(sdp, 0);
    if (tbl == nullptr) return false;
    for (SCH_COL_INFO_C col = sch_iterate_cols_active(tbl, nullptr, KIV_FORWARD); col != nullptr;
         col = sch_iterate_cols_active(tbl, col, KIV_FORWARD)) {
        bool read = false;
        for (uint16_t c = 0; c < sdp->notcols && !read; ++c) {
            read =
                sdp->tcols[c].tabdataNdx == 0 && sdp->tcols[c].outerref < 0 && sdp->tcols[c].colNdx == sch_col_ndx(col);
        }
        if (!read) return false;
    }
    return true;
}

// The full scans of the row-id key and of the keys other than hash;
// returns after the first when stopAfterFirst.
void fullKeyScans(SELECT_DATA *sdp, bool stopAfterFirst) {
    OPTZR_DATA *o = optimizerOf(sdp);
    for (uint16_t i = 0; i < o->accsz; ++i) {
        const auto accno = static_cast<int16_t>(i);
        const OPT_ACC_DATA &a = o->access[accno];
        if ((a.type != OPT_ACC_KEY && a.type != OPT_ACC_ROWID) || a.updated || isVirtual(sdp, a.tabdataNdx)) continue;
        const int16_t r = newEntryRule(sdp, a.type == OPT_ACC_ROWID ? xpDBASCAN : xpKEYSCAN, accno);
        indexSortCols(sdp, a.tabdataNdx, accno, &o->rule[r]);
        costRule(sdp, r, false);
        if (stopAfterFirst) return;
    }
}

void expressionRules(SELECT_DATA *sdp) {
    OPTZR_DATA *o = optimizerOf(sdp);
    for (uint16_t x = 0; x < o->exprcnt; ++x) {
        const auto exprno = static_cast<int16_t>(x);
        const OPT_EXPR_DATA &e = o->expr[exprno];
        if (e.optable != OPT_ACCESS || e.depcols[0] < 0) continue;
        const CREF_DATA &cr = sdp->tcols[e.depcols[0]];
        if (cr.outerref >= 0 || cr.tabdataNdx < 0) continue;
        const bool eq = e.op == OP_EQ || e.op == OP_STAREQ;
        if (e.depcols[1] >= 0) {
            if (eq) joinRules(sdp, exprno);
        } else if (eq) {
            if (cr.accmap != 0) indexLookup(sdp, exprno, kNone, e.depcols[0]);
        } else {
            rangeRules(sdp, exprno);
        }
    }
}

// The whole rule table against its invariants: indices in range, every
// rule of an access entry linked to it once, key lookups bound by a prefix
// of their key, merged scans with the lower bound first, sort columns of
// the block's columns.
bool ruleTableIsSound(const SELECT_DATA *sdp, const OPTZR_DATA *o) {
    const auto tabs = static_cast<int16_t>(sdp->notabs);
    const auto cols = static_cast<int16_t>(sdp->notcols);
    const auto exprs = static_cast<int16_t>(o->exprcnt);
    if (o->rulesz > o->rulemax) return false;
    uint32_t linked = 0;
    for (uint16_t i = 0; i < o->accsz; ++i) {
        for (int16_t r = o->access[i].rules; r >= 0; r = o->rule[r].next) {
            if (r >= o->rulesz || o->rule[r].accno != static_cast<int16_t>(i) || ++linked > o->rulesz) return false;
        }
    }
    uint32_t withEntry = 0;
    for (uint16_t i = 0; i < o->rulesz; ++i) {
        const OPT_RULE_DATA &rp = o->rule[i];
        if (rp.rbinds < 0 || rp.rbinds >= tabs || rp.rdep < -1 || rp.rdep >= tabs || rp.rdep == rp.rbinds) return false;
        if (rp.accno < -1 || rp.accno >= static_cast<int16_t>(o->accsz)) return false;
        // Reference rules without an entry are not linked.
        if (rp.accno >= 0) ++withEntry;
        if (rp.nocols < 0 || rp.nocols > OPT_MAX_SORTCOLS) return false;
        for (int16_t k = 0; k < rp.nocols; ++k) {
            const int16_t c = rp.sortcols[k] < 0 ? static_cast<int16_t>(~rp.sortcols[k]) : rp.sortcols[k];
            if (c >= cols) return false;
        }
        for (int16_t p = 0; p < OPT_MAX_COLS; ++p) {
            if (rp.bindcols[p] < -1 || rp.bindcols[p] >= cols || rp.depcols[p] < -1 || rp.depcols[p] >= cols)
                return false;
            if (rp.exprno[p] < -1 || rp.exprno[p] >= exprs) return false;
        }
        if (rp.rtype == xpKEYFIND || rp.rtype == xpDBAFIND) {
            const int16_t n = boundCount(rp);
            if (n == 0) return false;
            for (int16_t p = n; p < OPT_MAX_COLS; ++p) {
                if (rp.bindcols[p] >= 0 || rp.exprno[p] >= 0) return false;
            }
        }
        if ((rp.rtype == xpKEYSCAN || rp.rtype == xpDBASCAN) && rp.exprno[1] >= 0) {
            if (rp.exprno[0] < 0 || !isLowBound(o->expr[rp.exprno[0]].op) || isLowBound(o->expr[rp.exprno[1]].op))
                return false;
        }
    }
    return linked == withEntry;
}

} // namespace

int16_t initAndGetNextRule(OPTZR_DATA *optdp) {
    KIV_ASSERT(optdp != nullptr && optdp->sdp != nullptr && optdp->rulesz <= optdp->rulemax);
    SELECT_DATA *sdp = optdp->sdp;
    if (optdp->rulesz == optdp->rulemax) {
        // Rule numbers are int16: the table holds at most 32,767 rules.
        const uint32_t want = uint32_t{optdp->rulemax} + kRuleGrowth + optdp->rulemax / 2u;
        const auto room = static_cast<uint16_t>(want > INT16_MAX ? INT16_MAX : want);
        if (room <= optdp->rulemax) errSelectDataError(sdp, eNOMEMORY, nullptr);
        auto *grown = kiv::tagNewArray<OPT_RULE_DATA>(sdp->psp->parsetag, room);
        if (grown == nullptr) errSelectDataError(sdp, eNOMEMORY, nullptr);
        for (uint16_t i = 0; i < optdp->rulesz; ++i) grown[i] = optdp->rule[i];
        optdp->rule = grown;
        optdp->rulemax = room;
    }
    const auto r = static_cast<int16_t>(optdp->rulesz++);
    OPT_RULE_DATA &rp = optdp->rule[r];
    rp = OPT_RULE_DATA{};
    rp.next = kNone;
    rp.rtype = xpNORULE;
    rp.rdep = kNone;
    rp.rbinds = kNone;
    rp.accno = kNone;
    rp.tblNdx = kNone;
    rp.accNdx = kNone;
    for (int16_t p = 0; p < OPT_MAX_COLS; ++p) {
        rp.depcols[p] = kNone;
        rp.bindcols[p] = kNone;
        rp.exprno[p] = kNone;
    }
    return r;
}

int16_t findRule(SELECT_DATA *sdp, int32_t rtype, int16_t rdep, int16_t accno) {
    OPTZR_DATA *o = optimizerOf(sdp);
    KIV_ASSERT(accno >= 0 && accno < o->accsz);
    int16_t base = kNone;
    for (int16_t r = o->access[accno].rules; r >= 0; r = o->rule[r].next) {
        const OPT_RULE_DATA &rp = o->rule[r];
        if (rp.rtype != rtype) continue;
        if (rp.rdep == rdep) return r;
        if (rp.rdep < 0 && base < 0) base = r;
    }
    if (rdep >= 0 && base >= 0) {
        // The dependent rule also binds what the rule without dependency
        // binds by constants.
        const int16_t r = initAndGetNextRule(o);
        o->rule[r] = o->rule[base];
        o->rule[r].rdep = rdep;
        linkRule(o, accno, r);
        return r;
    }
    const int16_t r = newEntryRule(sdp, rtype, accno);
    o->rule[r].rdep = rdep;
    return r;
}

void indexSortCols(SELECT_DATA *sdp, int16_t tabdataNdx, int16_t accno, OPT_RULE_DATA *rp) {
    OPTZR_DATA *o = optimizerOf(sdp);
    KIV_ASSERT(accno >= 0 && accno < o->accsz && o->access[accno].tabdataNdx == tabdataNdx);
    const OPT_ACC_DATA &a = o->access[accno];
    rp->nocols = 0;
    if (a.type == OPT_ACC_ROWID) {
        if (a.nocols > 0 && a.tcols[0] >= 0) {
            rp->sortcols[0] = a.tcols[0];
            rp->nocols = 1;
        }
        return;
    }
    if (a.type != OPT_ACC_KEY) return; // hash keys and references deliver no key order
    SCH_KEY_INFO_C key = entryKey(sdp, &a);
    if (key == nullptr) return;
    for (uint16_t p = 0; p < a.nocols && p < OPT_MAX_SORTCOLS; ++p) {
        const int16_t c = a.tcols[p];
        SCH_ELEM_INFO_C elem = sch_key_elem_c(key, p);
        if (c < 0 || elem == nullptr) return;
        // A descending element delivers its column's values descending.
        rp->sortcols[p] = sch_elem_dir(elem) == KIV_REVERSE ? static_cast<int16_t>(~c) : c;
        rp->nocols = static_cast<int16_t>(p + 1);
    }
}

void indexLookup(SELECT_DATA *sdp, int16_t exprno, int16_t frcrno, int16_t tocrno) {
    OPTZR_DATA *o = optimizerOf(sdp);
    KIV_ASSERT(tocrno >= 0 && tocrno < static_cast<int16_t>(sdp->notcols));
    const CREF_DATA &to = sdp->tcols[tocrno];
    const int16_t rdep = frcrno >= 0 ? sdp->tcols[frcrno].tabdataNdx : kNone;
    KIV_ASSERT(rdep != to.tabdataNdx);
    for (uint16_t i = 0; i < o->accsz; ++i) {
        const auto accno = static_cast<int16_t>(i);
        const OPT_ACC_DATA &a = o->access[accno];
        if (a.updated || a.tabdataNdx != to.tabdataNdx || isVirtual(sdp, a.tabdataNdx)) continue;
        const int16_t p = positionOf(a, tocrno);
        if (p < 0) continue;
        if (a.type == OPT_ACC_REF) {
            if (frcrno < 0) thruLookup(sdp, exprno, tocrno, accno, p);
            continue;
        }
        const bool usable = (a.type == OPT_ACC_KEY && (to.accmap & OPT_MAP_ORDERED) != 0) ||
                            (a.type == OPT_ACC_HASH && (to.accmap & OPT_MAP_HASHCOL) != 0) ||
                            (a.type == OPT_ACC_ROWID && (to.accmap & OPT_MAP_ROWID) != 0);
        if (!usable || !keyNameAllows(sdp, &a, tocrno)) continue;
        const int32_t method = a.type == OPT_ACC_ROWID ? xpDBAFIND : xpKEYFIND;
        if (frcrno < 0) {
            // A constant binds the position in every lookup of the key.
            for (int16_t r = a.rules; r >= 0; r = o->rule[r].next) {
                OPT_RULE_DATA &rp = o->rule[r];
                if (rp.rtype != method || rp.bindcols[p] >= 0) continue;
                const bool had = bindsAny(rp);
                rp.bindcols[p] = tocrno;
                rp.exprno[p] = exprno;
                costRule(sdp, r, had);
            }
        }
        const int16_t r = findRule(sdp, method, rdep, accno);
        OPT_RULE_DATA &rp = o->rule[r];
        if (rp.bindcols[p] >= 0) continue; // bound already: a further predicate only filters
        const bool had = bindsAny(rp);
        rp.bindcols[p] = tocrno;
        rp.exprno[p] = exprno;
        if (frcrno >= 0) {
            rp.depcols[p] = frcrno;
            o->expr[exprno].join = 1;
            if (o->expr[exprno].op == OP_STAREQ) rp.outer_join = true;
        }
        costRule(sdp, r, had);
        if (rp.nocols == 0) indexSortCols(sdp, a.tabdataNdx, accno, &rp);
    }
}

OPT_JOIN *joinPredicate(OPT_JOIN **joins, ZSQL_DBID dbno, uint16_t tblNdx, uint16_t refNdx, int16_t exprno,
                        int16_t fkTblNdx, int16_t pkTblNdx, uint16_t keycol, int16_t pkcrno, int16_t fkcrno,
                        PSP_MEMTAG mtag) {
    KIV_ASSERT(joins != nullptr && keycol < OPT_MAX_COLS);
    OPT_JOIN *j = *joins;
    for (; j != nullptr; j = j->next) {
        if (j->dbno != dbno || j->r.tblNdx != tblNdx || j->r.refNdx != refNdx || j->fkTblNdx != fkTblNdx ||
            j->pkTblNdx != pkTblNdx)
            continue;
        // The position is free, or holds the same pair (a repeated equality).
        if (j->exprno[keycol] < 0 || (j->pkcols[keycol] == pkcrno && j->fkcols[keycol] == fkcrno)) break;
    }
    if (j == nullptr) {
        j = kiv::tagNew<OPT_JOIN>(mtag);
        if (j == nullptr) return nullptr;
        j->dbno = dbno;
        j->r.tblNdx = tblNdx;
        j->r.refNdx = refNdx;
        j->fkTblNdx = fkTblNdx;
        j->pkTblNdx = pkTblNdx;
        for (int16_t p = 0; p < OPT_MAX_COLS; ++p) {
            j->exprno[p] = kNone;
            j->pkcols[p] = kNone;
            j->fkcols[p] = kNone;
        }
        j->next = *joins;
        *joins = j;
    }
    if (j->exprno[keycol] >= 0) return j; // the first equality of the pair serves
    j->exprno[keycol] = exprno;
    j->pkcols[keycol] = pkcrno;
    j->fkcols[keycol] = fkcrno;
    return j;
}

void buildRuleTable(SELECT_DATA *sdp) {
    OPTZR_DATA *o = optimizerOf(sdp);
    KIV_ASSERT(o != nullptr && o->sdp == sdp && o->rulesz == 0);
    sdp->nosteps = static_cast<int16_t>(sdp->notabs);

    // Room for the usual case: a scan per table, a rule or two per access
    // entry, one per usable predicate and five per join.
    uint32_t estimate = uint32_t{sdp->notabs} + 2u * o->accsz;
    for (uint16_t x = 0; x < o->exprcnt; ++x) {
        if (o->expr[x].optable == OPT_ACCESS) estimate += o->expr[x].depcols[1] >= 0 ? 5u : 1u;
    }
    const auto room = static_cast<uint16_t>(estimate > INT16_MAX ? INT16_MAX : (estimate > 0 ? estimate : 1u));
    o->rule = kiv::tagNewArray<OPT_RULE_DATA>(sdp->psp->parsetag, room);
    if (o->rule == nullptr) errSelectDataError(sdp, eNOMEMORY, nullptr);
    o->rulemax = room;
    o->rulesz = 0;
    for (uint16_t i = 0; i < o->accsz; ++i) o->access[i].rules = kNone;

    tableRules(sdp);
    if (primaryKeyShortcut(sdp)) {
        if (o->rule[0].nocols == 0) fullKeyScans(sdp, true); // else the scan delivers the row-id order
        KIV_ASSERT(ruleTableIsSound(sdp, o));
        return;
    }
    fullKeyScans(sdp, false);
    expressionRules(sdp);
    referenceJoinRules(sdp);
    trimLookups(sdp);
    completionRule(o);
    settleOuterJoins(sdp);
    settleMergedRanges(sdp);
    KIV_ASSERT(ruleTableIsSound(sdp, o));
}
