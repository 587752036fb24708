// access_table.cpp - the access table of a query block: for each FROM
// table its step (none yet), its estimated rows and the owner tables its
// reference columns read through, then one access entry per key, row-id
// key and reference that some column of the query belongs to, with each
// column's access map. The rule table is made from these entries.
#include <cstring>
#include <strings.h>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivsqltypes.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/optimizer/optimizer.h"
#include "sql/sql_parse.h"
#include "sql/zsql_stats.h"
#include "sql/zsqlsys.h"

namespace {

// Access entries and owner lists grow by this many.
constexpr uint16_t kAccessGrowth = 5;
constexpr uint32_t kOwnerGrowth = 5;

// The schema table of a FROM entry, NULL for a virtual table or an entry
// whose database has no schema open.
SCH_TBL_INFO_C entryTable(const SELECT_DATA *sdp, const TABLE_ACCESS &ta) {
    KIV_SQL hdbc = sdp->psp->hdbc;
    if (ta.vt_flag != 0 || hdbc == nullptr || ta.dbno >= hdbc->nodbs || hdbc->dbs[ta.dbno].hDb == nullptr)
        return nullptr;
    SCH_TBL_INFO_C tbl = sch_table(hdbc->dbs[ta.dbno].hDb->sch, ta.tblNdx);
    // A virtual table has no keys or references to plan with.
    return tbl != nullptr && sch_tbl_type(tbl) != KIV_TABLE_VIRTUAL ? tbl : nullptr;
}

// The rows of table tblNdx of database dbno as its statistics recorded
// them; at least 1, and 1 when the statistics know nothing of the table,
// so that every estimate can divide by it.
uint64_t tableRows(const SELECT_DATA *sdp, ZSQL_DBID dbno, uint16_t tblNdx) {
    KIV_SQL hdbc = sdp->psp->hdbc;
    if (hdbc == nullptr || dbno >= hdbc->nodbs) return 1;
    const DBSTATS *stats = hdbc->dbs[dbno].pStats;
    if (stats == nullptr || stats->ts_data == nullptr) return 1;
    for (uint16_t t = 0; t < stats->sd.notabs; ++t) {
        const TABSTATS &ts = stats->ts_data[t];
        if (ts.st.tabnum == tblNdx) return ts.st.norows > 0 ? ts.st.norows : 1;
    }
    return 1;
}

// Whether referenced column crno is a column of FROM entry t read by this
// block (not an outer reference).
bool isEntryColumn(const SELECT_DATA *sdp, int16_t crno, uint16_t t) {
    const CREF_DATA &c = sdp->tcols[crno];
    return c.outerref < 0 && c.tabdataNdx == static_cast<int16_t>(t);
}

// Whether an UPDATE's SET list changes referenced column crno. The
// targets are the block's ucols (norcols of them: the changed column's
// table and index, or its reference in tcolno); a block may also hold the
// SET list as its result list, each item's tcolno the changed column's
// reference and colno the column's index in the target.
bool setListChanges(const SELECT_DATA *sdp, int16_t crno) {
    if (sdp->stype != sqlUPDATE || (sdp->state & ZSQL_BLK_SUBQUERY) != 0) return false;
    const CREF_DATA &c = sdp->tcols[crno];
    if (c.outerref >= 0 || c.tabdataNdx != 0) return false; // the target is the block's only table
    // A key planned on while its rows move in it would meet rows twice or
    // miss them.
    for (uint16_t i = 0; sdp->ucols != nullptr && i < sdp->norcols; ++i) {
        const RCOL_DATA &u = sdp->ucols[i];
        if (u.tblNdx == c.tblNdx && u.colNdx == c.colNdx) return true;
        if (u.tcolno == crno) return true;
    }
    if (sdp->rcols == nullptr) return false;
    for (uint16_t i = 0; i < sdp->norcols; ++i) {
        const EXPR_DATA &rc = sdp->rcols[i];
        if (rc.colno == c.colNdx) return true;
        if (rc.tcolno >= 0 && rc.tcolno < sdp->notcols) {
            const CREF_DATA &t = sdp->tcols[rc.tcolno];
            if (t.tabdataNdx == c.tabdataNdx && t.colNdx == c.colNdx) return true;
        }
    }
    return false;
}

// Whether a FOR UPDATE OF list names column colNdx of FROM entry t (the
// only table of such a block).
bool forUpdateNames(const SELECT_DATA *sdp, uint16_t t, SCH_COL_INFO_C col) {
    for (const ZSQL_LIST *n = sdp->forupdcols != nullptr ? sdp->forupdcols->first : nullptr; n != nullptr;
         n = n->next) {
        const auto *fc = static_cast<const FORUPD_COL *>(n->obj);
        if (fc == nullptr) continue;
        if (fc->tcolno >= 0 && fc->tcolno < sdp->notcols) {
            const CREF_DATA &c = sdp->tcols[fc->tcolno];
            if (c.tabdataNdx == static_cast<int16_t>(t) && c.colNdx == sch_col_ndx(col)) return true;
        } else if (fc->name != nullptr && strcasecmp(fc->name, sch_col_name(col)) == 0) {
            return true;
        }
    }
    return false;
}

// A free access entry at the end of the table (not yet counted in accsz),
// zeroed; grown by kAccessGrowth when full.
OPT_ACC_DATA *freeEntry(SELECT_DATA *sdp, OPTZR_DATA *optdp) {
    if (optdp->accsz == optdp->accmax) {
        if (optdp->accmax > UINT16_MAX - kAccessGrowth) errSelectDataError(sdp, eRANGE, nullptr);
        const auto max = static_cast<uint16_t>(optdp->accmax + kAccessGrowth);
        auto *grown = kiv::tagNewArray<OPT_ACC_DATA>(sdp->psp->parsetag, max);
        if (grown == nullptr) errSelectDataError(sdp, eNOMEMORY, nullptr);
        if (optdp->accsz > 0) std::memcpy(grown, optdp->access, sizeof(OPT_ACC_DATA) * optdp->accsz);
        optdp->access = grown;
        optdp->accmax = max;
    }
    KIV_ASSERT(optdp->accsz < optdp->accmax);
    OPT_ACC_DATA *adp = &optdp->access[optdp->accsz];
    *adp = OPT_ACC_DATA{};
    return adp;
}

// Counts the entry freeEntry gave when some column was assigned to it.
void keepEntry(OPTZR_DATA *optdp, const OPT_ACC_DATA *adp) {
    KIV_ASSERT(adp == &optdp->access[optdp->accsz]);
    if (adp->tcols != nullptr) optdp->accsz++;
}

// Adds owner table tblNdx to entry ta's owner list once, growing the list
// by kOwnerGrowth.
void addOwner(SELECT_DATA *sdp, TABLE_ACCESS &ta, uint16_t tblNdx) {
    for (uint32_t k = 0; k < ta.numOwners; ++k)
        if (ta.owners[k] == tblNdx) return;
    if (ta.numOwners % kOwnerGrowth == 0) {
        auto *grown = kiv::tagNewArray<uint16_t>(sdp->psp->parsetag, ta.numOwners + kOwnerGrowth);
        if (grown == nullptr) errSelectDataError(sdp, eNOMEMORY, nullptr);
        if (ta.numOwners > 0) std::memcpy(grown, ta.owners, sizeof(uint16_t) * ta.numOwners);
        ta.owners = grown;
    }
    ta.owners[ta.numOwners++] = tblNdx;
}

// The owners that reading reference column col reaches: the table of the
// column it refers to, and on through that column when it refers on.
void addOwnerChain(SELECT_DATA *sdp, TABLE_ACCESS &ta, SCH_COL_INFO_C col) {
    // A chain is at most as long as the schema has tables; a cycle of
    // references ends there too.
    uint32_t guard = 0;
    for (SCH_COL_INFO_C rc = sch_col_refcol(col); rc != nullptr && guard <= UINT16_MAX;
         rc = sch_col_refcol(rc), ++guard) {
        const KIV_TBL_INDEX owner = sch_col_tbl_ndx(rc);
        bool seen = false;
        for (uint32_t k = 0; k < ta.numOwners && !seen; ++k) seen = ta.owners[k] == owner;
        if (seen) return;
        addOwner(sdp, ta, owner);
    }
}

// The kind of access entry of key ki: the row-id key, a hash key, any
// other key; 0 for a key no rule can use in column order (an R-tree).
char keyKind(SCH_KEY_INFO_C ki) {
    if (sch_key_type(ki) == KIV_KEY_TYPE_PRIMARY && sch_key_num_elems(ki) == 1) {
        SCH_ELEM_INFO_C e = sch_key_elem_c(ki, 0);
        SCH_COL_INFO_C col = e != nullptr ? sch_elem_col(e) : nullptr;
        if (col != nullptr && sch_col_data_type(col) == KIV_ROWID) return OPT_ACC_ROWID;
    }
    switch (sch_key_method(ki)) {
        case KIV_KEY_METHOD_HASH:
            return OPT_ACC_HASH;
        case KIV_KEY_METHOD_RTREE:
        case KIV_KEY_METHOD_VIRTUAL:
            return 0;
        default:
            return OPT_ACC_KEY;
    }
}

// The access entries of the keys of FROM entry t.
void keyEntries(SELECT_DATA *sdp, OPTZR_DATA *optdp, uint16_t t, SCH_TBL_INFO_C tbl) {
    // A cursor updatable in every column plans on no key: an update could
    // move a row ahead of a key scan. FOR UPDATE OF gives up the keys that
    // hold a named column.
    const bool forUpdate = (sdp->flags & ZSQL_SF_FORUPDATE) != 0;
    if (forUpdate && sdp->forupdcols == nullptr) return;
    for (KIV_KEY_INDEX k = 0; k < sch_tbl_next_key(tbl); ++k) {
        SCH_KEY_INFO_C ki = sch_get_key_by_index(tbl, k);
        if (ki == nullptr) continue;
        const char kind = keyKind(ki);
        const uint16_t nelems = sch_key_num_elems(ki);
        if (kind == 0 || nelems == 0) continue;
        bool givenUp = false;
        for (uint16_t e = 0; e < nelems && forUpdate && !givenUp; ++e) {
            SCH_ELEM_INFO_C elem = sch_key_elem_c(ki, e);
            SCH_COL_INFO_C col = elem != nullptr ? sch_elem_col(elem) : nullptr;
            givenUp = col != nullptr && forUpdateNames(sdp, t, col);
        }
        if (givenUp) continue;
        OPT_ACC_DATA *adp = freeEntry(sdp, optdp);
        for (uint16_t e = 0; e < nelems; ++e) {
            SCH_ELEM_INFO_C elem = sch_key_elem_c(ki, e);
            SCH_COL_INFO_C col = elem != nullptr ? sch_elem_col(elem) : nullptr;
            if (col == nullptr) continue;
            const KIV_COL_INDEX colNdx = sch_col_ndx(col);
            for (uint16_t c = 0; c < sdp->notcols; ++c) {
                const auto crno = static_cast<int16_t>(c);
                if (isEntryColumn(sdp, crno, t) && sdp->tcols[c].colNdx == colNdx)
                    assignAccess(sdp, adp, kind, static_cast<int16_t>(t), k, nelems, crno, e);
            }
        }
        keepEntry(optdp, adp);
    }
}

// The access entries of the references of FROM entry t, and its owners.
void referenceEntries(SELECT_DATA *sdp, OPTZR_DATA *optdp, uint16_t t, SCH_TBL_INFO_C tbl) {
    TABLE_ACCESS &ta = sdp->tabdata[t];
    for (KIV_REF_INDEX r = 0; r < sch_tbl_next_ref(tbl); ++r) {
        SCH_REF_INFO_C ri = sch_get_ref_by_index(tbl, r);
        if (ri == nullptr) continue;
        const uint16_t ncols = sch_ref_num_cols(ri);
        if (ncols == 0) continue;
        OPT_ACC_DATA *adp = freeEntry(sdp, optdp);
        for (uint16_t i = 0; i < ncols; ++i) {
            SCH_COL_INFO_C col = sch_ref_col(ri, i);
            if (col == nullptr) continue;
            const KIV_COL_INDEX colNdx = sch_col_ndx(col);
            bool read = false;
            for (uint16_t c = 0; c < sdp->notcols; ++c) {
                const auto crno = static_cast<int16_t>(c);
                if (!isEntryColumn(sdp, crno, t) || sdp->tcols[c].colNdx != colNdx) continue;
                assignAccess(sdp, adp, OPT_ACC_REF, static_cast<int16_t>(t), r, ncols, crno, i);
                read = true;
            }
            if (read) addOwnerChain(sdp, ta, col);
        }
        keepEntry(optdp, adp);
    }
}

// binds_table of each key entry that no UPDATE changes: the key holds every
// column the query reads of its table.
void markCoveringKeys(SELECT_DATA *sdp, OPTZR_DATA *optdp) {
    for (uint16_t a = 0; a < optdp->accsz; ++a) {
        OPT_ACC_DATA &acc = optdp->access[a];
        acc.binds_table = 0;
        if (acc.type != OPT_ACC_KEY || acc.updated != 0) continue;
        bool all = true;
        for (uint16_t c = 0; c < sdp->notcols && all; ++c) {
            const auto crno = static_cast<int16_t>(c);
            if (!isEntryColumn(sdp, crno, static_cast<uint16_t>(acc.tabdataNdx))) continue;
            bool held = false;
            for (uint16_t p = 0; p < acc.nocols && !held; ++p) held = acc.tcols[p] == crno;
            all = held;
        }
        acc.binds_table = all ? 1 : 0;
    }
}

// The access table's invariants: each entry names a FROM entry and holds
// at least one column, every column it holds belongs to that entry and
// carries the map bit of its position.
[[maybe_unused]] bool accessTableIsSound(const SELECT_DATA *sdp, const OPTZR_DATA *optdp) {
    if (optdp->accsz > optdp->accmax) return false;
    for (uint16_t a = 0; a < optdp->accsz; ++a) {
        const OPT_ACC_DATA &acc = optdp->access[a];
        if (acc.tabdataNdx < 0 || acc.tabdataNdx >= sdp->notabs || acc.tcols == nullptr || acc.nocols == 0)
            return false;
        if (acc.rules != -1 || (acc.binds_table != 0 && acc.type != OPT_ACC_KEY)) return false;
        bool any = false;
        for (uint16_t p = 0; p < acc.nocols; ++p) {
            const int16_t crno = acc.tcols[p];
            if (crno < 0) continue;
            any = true;
            if (crno >= sdp->notcols || !isEntryColumn(sdp, crno, static_cast<uint16_t>(acc.tabdataNdx))) return false;
            if (sdp->tcols[crno].accmap == 0) return false;
        }
        if (!any) return false;
    }
    return true;
}

} // namespace

void assignAccess(SELECT_DATA *sdp, OPT_ACC_DATA *adp, char type, int16_t tabdataNdx, uint16_t accNdx, uint16_t nocols,
                  int16_t crno, uint16_t keycno) {
    KIV_ASSERT(sdp != nullptr && adp != nullptr && crno >= 0 && crno < sdp->notcols);
    KIV_ASSERT(keycno < nocols && tabdataNdx >= 0 && tabdataNdx < sdp->notabs);
    KIV_ASSERT(type == OPT_ACC_KEY || type == OPT_ACC_HASH || type == OPT_ACC_ROWID || type == OPT_ACC_REF);
    if (adp->tcols == nullptr) {
        auto *tcols = kiv::tagNewArray<int16_t>(sdp->psp->parsetag, nocols);
        if (tcols == nullptr) errSelectDataError(sdp, eNOMEMORY, nullptr);
        for (uint16_t p = 0; p < nocols; ++p) tcols[p] = -1;
        adp->type = type;
        adp->tabdataNdx = tabdataNdx;
        adp->tblNdx = sdp->tabdata[tabdataNdx].tblNdx;
        adp->accNdx = accNdx;
        adp->nocols = nocols;
        adp->tcols = tcols;
        adp->binds_table = 0;
        adp->updated = 0;
        adp->rules = -1;
    }
    KIV_ASSERT(adp->type == type && adp->tabdataNdx == tabdataNdx && adp->accNdx == accNdx && adp->nocols == nocols);
    adp->tcols[keycno] = crno;
    if (setListChanges(sdp, crno)) adp->updated = 1;

    uint16_t &map = sdp->tcols[crno].accmap;
    const bool first = keycno == 0;
    switch (type) {
        case OPT_ACC_ROWID:
            map = OPT_MAP_ROWID;
            break;
        case OPT_ACC_HASH:
            map = static_cast<uint16_t>(map | (first ? OPT_MAP_HASH1 : OPT_MAP_HASHN));
            break;
        case OPT_ACC_REF:
            map = static_cast<uint16_t>(map | (first ? OPT_MAP_REF1 : OPT_MAP_REFN));
            break;
        default:
            map = static_cast<uint16_t>(map | (first ? OPT_MAP_KEY1 : OPT_MAP_KEYN));
            break;
    }
}

void buildAccessTable(SELECT_DATA *sdp) {
    KIV_ASSERT(sdp != nullptr && sdp->psp != nullptr && (sdp->notabs == 0 || sdp->tabdata != nullptr));
    OPTZR_DATA *optdp = newOptimizer(sdp);
    optdp->accsz = 0;
    // The maps are the access table's: a block planned again starts over.
    for (uint16_t c = 0; c < sdp->notcols; ++c) sdp->tcols[c].accmap = 0;

    for (uint16_t t = 0; t < sdp->notabs; ++t) {
        TABLE_ACCESS &ta = sdp->tabdata[t];
        ta.stepno = -1;
        ta.norows = tableRows(sdp, ta.dbno, ta.tblNdx);
        ta.owners = nullptr;
        ta.numOwners = 0;
        SCH_TBL_INFO_C tbl = entryTable(sdp, ta);
        if (tbl == nullptr) continue;
        keyEntries(sdp, optdp, t, tbl);
        referenceEntries(sdp, optdp, t, tbl);
    }
    markCoveringKeys(sdp, optdp);
    KIV_ASSERT(accessTableIsSound(sdp, optdp));
}
