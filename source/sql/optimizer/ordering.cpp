// ordering.cpp - the order a query block wants its rows in, and which
// access rules deliver part of it.
//
// The ordering is GROUP BY's (directions free: a group needs its rows
// together, not in a direction) or, without GROUP BY, ORDER BY's when the
// block is not DISTINCT. Entries are referenced columns (tcols), a
// descending one complemented (~c). GROUP BY keeps its own numbering in
// groupcols (the executor's: 1-based result columns); the ordering holds
// the referenced column behind each group column instead, in the same
// order, so that an ordered plan groups its rows in groupcols' order.
//
// A rule delivers a contiguous run of the ordering: its sort columns, in
// order, equal the run's entries (a column equal to another by a join
// equality counts as that column), forward or, for ORDER BY, all reversed
// (the rule then scans backwards). A run that starts after the first entry
// is in order across the rows only when every row of the steps before it
// has a value of its own for the entries before the run: those entries
// must be exactly the columns of a unique or primary key of the table the
// rule depends on. The rule keeps the run's entries as its sort columns
// and the run's length as nocols; when an entry is delivered by no rule,
// no ordering is required and the rows are sorted instead.
#include <cstdlib>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/optimizer/optimizer.h"
#include "sql/zsqlsys.h"

namespace {

constexpr uint16_t kDistinct = 1; // the select quantifier DISTINCT

int16_t baseCol(int16_t c) { return c < 0 ? static_cast<int16_t>(~c) : c; }

// Two referenced columns are the same value on every row the WHERE keeps:
// the same column, or an equality of the WHERE's conjuncts joins them. An
// equality between columns of different types compares converted values,
// whose order may differ from the column's own ('10' < '9' as text): only
// columns of one type stand for each other.
bool sameValue(const SELECT_DATA *sdp, const OPTZR_DATA *o, int16_t a, int16_t b) {
    if (a == b) return true;
    if (sdp->tcols[a].type != sdp->tcols[b].type) return false;
    for (uint16_t x = 0; x < o->exprcnt; ++x) {
        const OPT_EXPR_DATA &e = o->expr[x];
        if (e.op != OP_EQ || e.optable == OPT_UNUSABLE) continue;
        if ((e.depcols[0] == a && e.depcols[1] == b) || (e.depcols[0] == b && e.depcols[1] == a)) return true;
    }
    return false;
}

// The required ordering, or 0 entries. ordering has room for the longer
// of the group and sort lists.
uint16_t requiredOrdering(const SELECT_DATA *sdp, int16_t *ordering, bool *groupby) {
    *groupby = false;
    if (sdp->nogroupcols > 0 && sdp->groupcols != nullptr) {
        for (uint16_t k = 0; k < sdp->nogroupcols; ++k) {
            const int16_t rc = static_cast<int16_t>(std::abs(sdp->groupcols[k]));
            if (rc < 1 || rc > static_cast<int16_t>(sdp->norcols)) return 0;
            const int16_t c = sdp->rcols[rc - 1].tcolno;
            if (c < 0) return 0; // an expression: no rule delivers it
            ordering[k] = c;
        }
        *groupby = true;
        return sdp->nogroupcols;
    }
    if (sdp->nosortcols == 0 || sdp->sortcols == nullptr || (sdp->flags & ZSQL_SF_QUANTIFIER) == kDistinct) return 0;
    for (uint16_t k = 0; k < sdp->nosortcols; ++k) {
        const int16_t s = sdp->sortcols[k];
        const int16_t rc = static_cast<int16_t>(std::abs(s));
        if (rc < 1 || rc > static_cast<int16_t>(sdp->norcols)) return 0;
        const int16_t c = sdp->rcols[rc - 1].tcolno;
        if (c < 0) return 0;
        ordering[k] = s < 0 ? static_cast<int16_t>(~c) : c;
    }
    return sdp->nosortcols;
}

// The entries before `start` are exactly the columns of a unique or
// primary key of FROM entry tabdataNdx.
bool uniqueSetInstance(const SELECT_DATA *sdp, const int16_t *ordering, uint16_t start, int16_t tabdataNdx) {
    if (tabdataNdx < 0 || tabdataNdx >= static_cast<int16_t>(sdp->notabs)) return false;
    const TABLE_ACCESS &ta = sdp->tabdata[tabdataNdx];
    KIV_SQL hdbc = sdp->psp->hdbc;
    if (ta.dbno >= hdbc->nodbs || hdbc->dbs[ta.dbno].hDb == nullptr) return false;
    SCH_TBL_INFO_C tbl = sch_table(hdbc->dbs[ta.dbno].hDb->sch, ta.tblNdx);
    if (tbl == nullptr) return false;
    // Each entry before the run is a column of that table; count them once.
    uint16_t distinct = 0;
    for (uint16_t k = 0; k < start; ++k) {
        const CREF_DATA &cr = sdp->tcols[baseCol(ordering[k])];
        if (cr.tabdataNdx != tabdataNdx || cr.outerref >= 0) return false;
        bool seen = false;
        for (uint16_t m = 0; m < k && !seen; ++m) seen = sdp->tcols[baseCol(ordering[m])].colNdx == cr.colNdx;
        if (!seen) ++distinct;
    }
    for (SCH_KEY_INFO_C key = sch_iterate_keys(tbl, nullptr, KIV_FORWARD); key != nullptr;
         key = sch_iterate_keys(tbl, key, KIV_FORWARD)) {
        const KIV_KEY_TYPE kt = sch_key_type(key);
        if ((kt != KIV_KEY_TYPE_UNIQUE && kt != KIV_KEY_TYPE_PRIMARY) || sch_key_num_elems(key) != distinct) continue;
        bool all = true;
        for (uint16_t e = 0; e < distinct && all; ++e) {
            SCH_COL_INFO_C col = sch_elem_col(sch_key_elem_c(key, e));
            bool found = false;
            for (uint16_t k = 0; k < start && !found && col != nullptr; ++k)
                found = sdp->tcols[baseCol(ordering[k])].colNdx == sch_col_ndx(col);
            all = found;
        }
        if (all) return true;
    }
    return false;
}

struct Match {
    uint16_t start = 0;
    int16_t count = 0;
    bool reversed = false;
};

// How many of the rule's sort columns, from its first, equal the ordering
// from entry start on.
int16_t runLength(const SELECT_DATA *sdp, const OPTZR_DATA *o, const OPT_RULE_DATA &rp, uint16_t start, bool reversed) {
    int16_t k = 0;
    while (k < rp.nocols && start + k < o->noordcols) {
        const int16_t rc = rp.sortcols[k];
        const int16_t oe = o->ordering[start + k];
        if (!sameValue(sdp, o, baseCol(rc), baseCol(oe))) break;
        const bool desc = (rc < 0) != reversed;
        if (!o->groupby && desc != (oe < 0)) break;
        ++k;
    }
    return k;
}

Match bestMatch(const SELECT_DATA *sdp, const OPTZR_DATA *o, const OPT_RULE_DATA &rp) {
    Match best;
    // A rule without dependency can only be the first step, which starts
    // the ordering; a dependent rule follows a step that delivered at
    // least the first entry, and its run is in order only when the
    // entries before it are a unique key of the table it follows.
    const uint16_t first = rp.rdep >= 0 ? 1 : 0;
    const uint16_t last = rp.rdep >= 0 ? o->noordcols : 1;
    for (uint16_t start = first; start < last; ++start) {
        if (start > 0 && !uniqueSetInstance(sdp, o->ordering, start, rp.rdep)) continue;
        for (int attempt = 0; attempt < (o->groupby ? 1 : 2); ++attempt) {
            const bool reversed = attempt == 1;
            const int16_t n = runLength(sdp, o, rp, start, reversed);
            if (n > best.count) best = Match{start, n, reversed};
        }
    }
    return best;
}

// The ordering and the rules' runs against their invariants: entries of
// the block's columns, GROUP BY's without directions, a run only while an
// ordering is required, reversed only for ORDER BY, and each rule's run
// equal to the ordering from some entry on.
bool orderingIsSound(const SELECT_DATA *sdp, const OPTZR_DATA *o) {
    for (uint16_t k = 0; k < o->noordcols; ++k) {
        if (baseCol(o->ordering[k]) >= static_cast<int16_t>(sdp->notcols)) return false;
        if (o->groupby && o->ordering[k] < 0) return false;
    }
    for (uint16_t i = 0; i < o->rulesz; ++i) {
        const OPT_RULE_DATA &rp = o->rule[i];
        if (rp.nocols > 0 && (o->noordcols == 0 || rp.nocols > static_cast<int16_t>(o->noordcols))) return false;
        if (rp.reverse != 0 && (o->groupby || rp.nocols == 0)) return false;
        if (rp.nocols == 0) continue;
        bool found = false;
        for (uint16_t s = 0; s + rp.nocols <= o->noordcols && !found; ++s) {
            found = true;
            for (int16_t k = 0; k < rp.nocols && found; ++k) {
                int16_t c = rp.sortcols[k];
                if (o->groupby)
                    c = baseCol(c);
                else if (rp.reverse != 0)
                    c = static_cast<int16_t>(~c);
                found = c == o->ordering[s + k];
            }
        }
        if (!found) return false;
    }
    return true;
}

} // namespace

void buildOrdering(SELECT_DATA *sdp) {
    OPTZR_DATA *o = optimizerOf(sdp);
    KIV_ASSERT(o != nullptr && o->sdp == sdp);
    o->noordcols = 0;
    o->ordcolcnt = 0;
    o->groupby = false;
    const uint16_t room = sdp->nogroupcols > sdp->nosortcols ? sdp->nogroupcols : sdp->nosortcols;
    uint16_t n = 0;
    if (room > 0) {
        o->ordering = kiv::tagNewArray<int16_t>(sdp->psp->parsetag, room);
        if (o->ordering == nullptr) errSelectDataError(sdp, eNOMEMORY, nullptr);
        bool groupby = false;
        n = requiredOrdering(sdp, o->ordering, &groupby);
        o->groupby = n > 0 && groupby;
    }
    o->noordcols = n;

    bool *covered = nullptr;
    if (n > 0) {
        covered = kiv::tagNewArray<bool>(sdp->psp->parsetag, n);
        if (covered == nullptr) errSelectDataError(sdp, eNOMEMORY, nullptr);
    }
    for (uint16_t i = 0; i < o->rulesz; ++i) {
        OPT_RULE_DATA &rp = o->rule[i];
        rp.reverse = 0;
        if (n == 0 || rp.rtype < 0 || rp.nocols <= 0) {
            rp.nocols = 0;
            continue;
        }
        const Match m = bestMatch(sdp, o, rp);
        for (int16_t k = 0; k < m.count; ++k) {
            // The run's own entries, in the rule's direction: the search
            // compares them with the ordering from the run's start.
            const int16_t oe = o->ordering[m.start + k];
            const bool flip = o->groupby ? rp.sortcols[k] < 0 : m.reversed;
            rp.sortcols[k] = flip ? static_cast<int16_t>(~oe) : oe;
            covered[m.start + k] = true;
        }
        rp.nocols = m.count;
        rp.reverse = m.reversed ? 1 : 0;
    }
    KIV_ASSERT(n <= room);
    for (uint16_t k = 0; k < n; ++k) {
        if (covered[k]) continue;
        // Some entry no rule delivers: the rows are sorted.
        o->noordcols = 0;
        o->groupby = false;
        for (uint16_t i = 0; i < o->rulesz; ++i) {
            o->rule[i].nocols = 0;
            o->rule[i].reverse = 0;
        }
        break;
    }
    KIV_ASSERT(orderingIsSound(sdp, o));
}
