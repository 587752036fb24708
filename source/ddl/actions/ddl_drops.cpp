// ddl_drops.cpp - removing schema objects: one key or reference of the
// current table, a column (with the key and reference written on it), a
// constraint by name (also DROP INDEX), a whole table and a domain.
//
// Every check that can refuse a drop runs before the first change, and a
// live-DDL callback that can refuse runs before the schema is touched, so
// that a refused drop leaves the schema as it was. Column usage bits are
// cleared one at a time (keys and references set them by OR). The session's
// own records of a dropped reference or table (its DDL_REF, a waiting
// reference, the table's DDL_TABLE entries) are let go at once, so that the
// end of the session never completes what is gone.
//
// As in ddl_constraints.cpp, each routine returns right after a raise.
#include <strings.h>

#include "ddl/actions/ddl_action_util.h"
#include "ddl/actions/ddl_actions.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"

namespace {

using kiv::ddl::failed;
using kiv::ddl::findColumn;
using kiv::ddl::sameName;

// The words that name the kind of a column's constraint rather than a
// constraint of that name.
enum ConstraintWord { kWordKey = 0, kWordReferences = 1, kWordCheck = 2, kWordNotNull = 3, kNoWord = 4 };
constexpr const char *kConnames[] = {"key", "references", "check", "not null"};

// Raises code with info and tells the caller to stop.
bool refuse(KIV_DDL ddl, KIV_RETCODE code, const char *info, const YYTOKPOS *pos) {
    (void)DDL_RAISE(ddl, code, info, pos); // unwinds inside a statement
    return false;
}

ConstraintWord wordOf(const char *name) {
    for (int i = kWordKey; i < kNoWord; ++i)
        if (sameName(name, kConnames[i])) return static_cast<ConstraintWord>(i);
    return kNoWord;
}

// A live-DDL slot whose refusal stops the drop: true when it refused (the
// code is raised with info at pos). Like DDL_CALL_DYNAMIC, but the caller
// learns of the refusal also outside a statement.
template <class Fcn, class... Args>
bool coreRefuses(KIV_DDL ddl, Fcn DDL_DYNAMIC_FCNS::*slot, const char *info, const YYTOKPOS *pos, Args... args) {
    const DDL_DYNAMIC_FCNS *fcns = ddl->dynamicFcns;
    if (fcns == nullptr || fcns->*slot == nullptr) return false;
    KIV_ASSERT(ddl->sch != nullptr); // the core is told of the session's schema only
    return failed(ddl, (fcns->*slot)(ddl->db, args...), info, pos);
}

// A live-DDL slot told of a drop that goes on whatever it answers.
template <class Fcn, class... Args>
void tellCore(KIV_DDL ddl, Fcn DDL_DYNAMIC_FCNS::*slot, Args... args) {
    KIV_ASSERT(ddl->sch != nullptr);
    const DDL_DYNAMIC_FCNS *fcns = ddl->dynamicFcns;
    if (fcns != nullptr && fcns->*slot != nullptr)
        (void)(fcns->*slot)(ddl->db, args...); // the core drops what it can; the schema drop goes on
}

bool keyHasColumn(SCH_KEY_INFO_C key, SCH_COL_INFO_C col) {
    for (uint16_t i = 0; i < key->num_elems; ++i)
        if (key->elems[i].col == col) return true;
    return false;
}

bool refHasColumn(SCH_REF_INFO_C ref, SCH_COL_INFO_C col) {
    for (uint16_t i = 0; i < ref->num_cols; ++i)
        if (ref->cols[i] == col) return true;
    return false;
}

bool refSortsBy(SCH_REF_INFO_C ref, SCH_COL_INFO_C col) {
    for (uint16_t i = 0; i < ref->num_sort_cols; ++i)
        if (ref->sort_cols[i].col == col) return true;
    return false;
}

// A key of the table with elements (a dropped AVL key keeps an empty record).
SCH_KEY_INFO liveKey(SCH_TBL_INFO tbl, KIV_KEY_INDEX ndx) {
    if (ndx >= tbl->next_key || tbl->keys == nullptr) return nullptr;
    SCH_KEY_INFO key = tbl->keys[ndx];
    return key != nullptr && key->num_elems != 0 ? key : nullptr;
}

SCH_REF_INFO liveRef(SCH_TBL_INFO tbl, KIV_REF_INDEX ndx) {
    if (ndx >= tbl->next_ref || tbl->refs == nullptr) return nullptr;
    return tbl->refs[ndx];
}

// The key written on the column (UNIQUE or PRIMARY KEY on it), or NULL.
SCH_KEY_INFO ownKey(SCH_COL_INFO col) {
    if (col->keyid == KIV_NO_INDEX) return nullptr;
    SCH_KEY_INFO key = liveKey(col->table, col->keyid);
    return key != nullptr && keyHasColumn(key, col) ? key : nullptr;
}

// The reference the column is linked to, or NULL.
SCH_REF_INFO linkedRef(SCH_COL_INFO col) {
    SCH_REF_INFO ref = col->ref;
    if (ref == nullptr || liveRef(col->table, ref->ndx) != ref) return nullptr;
    return ref;
}

// The reference written on the column (REFERENCES on it): the one it is
// linked to, when the column is that reference's only referencing column.
SCH_REF_INFO ownRef(SCH_COL_INFO col) {
    SCH_REF_INFO ref = linkedRef(col);
    return ref != nullptr && ref->num_cols == 1 && ref->cols[0] == col ? ref : nullptr;
}

bool clearUsage(KIV_DDL ddl, SCH_COL_INFO col, uint16_t bit, const char *info, const YYTOKPOS *pos) {
    return !failed(ddl, sch_col_set_usage(col, static_cast<uint16_t>(col->usage & ~bit)), info, pos);
}

// The session lets go of a reference about to be dropped: its DDL_REF is
// emptied (the table's completion skips it) and a waiting one leaves the
// waiting list.
void forgetRef(KIV_DDL ddl, SCH_REF_INFO ref) {
    FORWARD_REF *f = ddl->pFwdRefs;
    while (f != nullptr) {
        FORWARD_REF *next = f->next;
        if (f->ref != nullptr && f->ref->ri == ref) ddlRemoveForwardRef(ddl, f);
        f = next;
    }
    for (uint16_t i = 0; i < ddl->nextTable; ++i) {
        DDL_TABLE *entry = ddl->pTables[i];
        if (entry == nullptr || entry->llRefs == nullptr) continue;
        for (auto *d = static_cast<DDL_REF *>(b_llFirst(entry->llRefs)); d != nullptr;
             d = static_cast<DDL_REF *>(b_llNext(entry->llRefs)))
            if (d->ri == ref) d->ri = nullptr;
    }
    for (const FORWARD_REF *w = ddl->pFwdRefs; w != nullptr; w = w->next) KIV_ASSERT(w->ref->ri != ref);
}

bool dropKey(KIV_DDL ddl, KIV_KEY_INDEX keyndx, const YYTOKPOS *pos) {
    KIV_ASSERT(ddl->curTab != nullptr && ddl->curTab->ti != nullptr);
    SCH_TBL_INFO tbl = ddl->curTab->ti;
    SCH_KEY_INFO key = liveKey(tbl, keyndx);
    if (key == nullptr) return refuse(ddl, eDDL_CONSTRNOTFOUND, nullptr, pos);
    if (key->refcount > 0) return refuse(ddl, eDDL_DROPREFDKEY, key->name, pos);
    if (coreRefuses(ddl, &DDL_DYNAMIC_FCNS::dropKey, key->name, pos, key)) return false;
    for (uint16_t i = 0; i < key->num_elems; ++i) {
        SCH_COL_INFO col = key->elems[i].col;
        if (col == nullptr) continue;
        bool inOther = false;
        for (KIV_KEY_INDEX k = 0; k < tbl->next_key && !inOther; ++k) {
            SCH_KEY_INFO other = liveKey(tbl, k);
            inOther = other != nullptr && other != key && keyHasColumn(other, col);
        }
        if (!inOther && !clearUsage(ddl, col, SCH_COL_USAGE_KEY, key->name, pos)) return false;
        if (col->keyid == key->ndx && failed(ddl, sch_col_set_key(col, KIV_NO_INDEX), key->name, pos)) return false;
    }
    sch_key_drop_fcn(key);
    KIV_ASSERT(liveKey(tbl, keyndx) == nullptr && tbl->pkey != key);
    return true;
}

bool dropRef(KIV_DDL ddl, KIV_REF_INDEX refndx, const YYTOKPOS *pos) {
    KIV_ASSERT(ddl->curTab != nullptr && ddl->curTab->ti != nullptr);
    SCH_TBL_INFO tbl = ddl->curTab->ti;
    SCH_REF_INFO ref = liveRef(tbl, refndx);
    if (ref == nullptr) return refuse(ddl, eDDL_CONSTRNOTFOUND, nullptr, pos);
    const bool dropTable = ddl->stype == ddlDRTABLE;
    const char *name = ref->name;
    if (!dropTable && coreRefuses(ddl, &DDL_DYNAMIC_FCNS::checkRefRows, name, pos, ref)) return false;
    if (coreRefuses(ddl, &DDL_DYNAMIC_FCNS::convertCache, name, pos, tbl)) return false;
    if (!dropTable) {
        for (uint16_t i = 0; i < ref->num_cols; ++i) {
            SCH_COL_INFO col = ref->cols[i];
            if (col != nullptr && (col->usage & SCH_COL_USAGE_KEY) != 0)
                return refuse(ddl, eDDL_DROPFKCOL, col->name, pos);
        }
    }
    if (coreRefuses(ddl, &DDL_DYNAMIC_FCNS::dropRef, name, pos, ref)) return false;

    if (SCH_KEY_INFO key = ref->refkey; key != nullptr && key->refcount > 0) {
        if (failed(ddl, sch_key_set_refcount(key, key->refcount - 1), name, pos)) return false;
        // ON UPDATE RESTRICT restricts the key while such a reference is left.
        if (ref->on_update == KIV_REF_ACTION_RESTRICT && key->restr) {
            bool restricted = false;
            SCH_TBL_INFO owner = key->table;
            for (KIV_REF_INDEX o = 0; o < owner->next_own && !restricted; ++o) {
                SCH_REF_INFO other = owner->owners[o];
                restricted = other != nullptr && other != ref && other->refkey == key &&
                             other->on_update == KIV_REF_ACTION_RESTRICT;
            }
            if (!restricted && failed(ddl, sch_key_set_restr(key, KIV_FALSE), name, pos)) return false;
        }
    }
    for (uint16_t i = 0; i < ref->num_sort_cols; ++i) {
        SCH_COL_INFO col = ref->sort_cols[i].col;
        if (col == nullptr) continue;
        bool inOther = false;
        for (KIV_REF_INDEX r = 0; r < tbl->next_ref && !inOther; ++r) {
            SCH_REF_INFO other = liveRef(tbl, r);
            inOther = other != nullptr && other != ref && refSortsBy(other, col);
        }
        if (!inOther && !clearUsage(ddl, col, SCH_COL_USAGE_SORTREF, name, pos)) return false;
    }
    forgetRef(ddl, ref);
    if (failed(ddl, sch_ref_drop(tbl, refndx), tbl->name, pos) ||
        failed(ddl, sch_calc_num_refs(tbl->sch), tbl->name, pos))
        return false;
    KIV_ASSERT(liveRef(tbl, refndx) == nullptr);
    return !ddl->alter_db || !failed(ddl, sch_tbl_finalize(tbl, ddlUnicode(ddl)), tbl->name, pos);
}

// A column's CHECK goes: its own, not its domain's.
bool dropColumnCheck(KIV_DDL ddl, SCH_COL_INFO col, const char *name, const YYTOKPOS *pos) {
    if (sch_col_check_name(col) == nullptr) return refuse(ddl, eDDL_CONSTRNOTFOUND, name, pos);
    if (col->domain != nullptr) return refuse(ddl, eDDL_COLDOMCONSTR, col->domain->name, pos);
    return !failed(ddl, sch_type_set_check_name(&col->type, nullptr), name, pos) &&
           !failed(ddl, sch_type_set_check_str(&col->type, nullptr), name, pos);
}

// A named NOT NULL constraint of a column goes.
bool dropColumnNotNull(KIV_DDL ddl, SCH_COL_INFO col, const char *name, const YYTOKPOS *pos) {
    SCH_TBL_INFO tbl = col->table;
    if (coreRefuses(ddl, &DDL_DYNAMIC_FCNS::convertCache, name, pos, tbl)) return false;
    if (col->not_null_cname == nullptr) return refuse(ddl, eDDL_CONSTRNOTFOUND, name, pos);
    if (failed(ddl, sch_col_drop_not_null(col), name, pos)) return false;
    return !ddl->alter_db || !failed(ddl, sch_tbl_finalize(tbl, ddlUnicode(ddl)), name, pos);
}

// A constraint word applied to the column: its own constraint of that kind.
void dropByWord(KIV_DDL ddl, SCH_COL_INFO col, ConstraintWord word, const char *name, const YYTOKPOS *pos) {
    switch (word) {
        case kWordKey:
            if (SCH_KEY_INFO key = ownKey(col); key != nullptr) {
                (void)dropKey(ddl, key->ndx, pos); // raises its own failure
                return;
            }
            break;
        case kWordReferences:
            if (SCH_REF_INFO ref = linkedRef(col); ref != nullptr) {
                (void)dropRef(ddl, ref->ndx, pos); // raises its own failure
                return;
            }
            break;
        case kWordCheck:
            (void)dropColumnCheck(ddl, col, name, pos);
            return;
        case kWordNotNull:
            (void)dropColumnNotNull(ddl, col, name, pos);
            return;
        case kNoWord:
            break;
    }
    (void)DDL_RAISE(ddl, eDDL_CONSTRNOTFOUND, name, pos);
}

// The session's entries of a dropped table lose it.
void forgetTable(KIV_DDL ddl, SCH_TBL_INFO tbl) {
    for (uint16_t i = 0; i < ddl->nextTable; ++i)
        if (ddl->pTables[i] != nullptr && ddl->pTables[i]->ti == tbl) ddl->pTables[i]->ti = nullptr;
    if (ddl->curCol != nullptr && ddl->curCol->table == tbl) ddl->curCol = nullptr;
    for (uint16_t i = 0; i < ddl->nextTable; ++i) KIV_ASSERT(ddl->pTables[i]->ti != tbl);
}

// Whether a reference of another table still refers to tbl: its own
// references go with it, so a key they alone refer to does not count.
bool referencedFromOutside(SCH_TBL_INFO tbl) {
    for (KIV_KEY_INDEX k = 0; k < tbl->next_key; ++k) {
        SCH_KEY_INFO key = liveKey(tbl, k);
        if (key == nullptr || key->refcount == 0) continue;
        uint32_t own = 0;
        for (KIV_REF_INDEX r = 0; r < tbl->next_ref; ++r)
            if (SCH_REF_INFO ref = liveRef(tbl, r); ref != nullptr && ref->refkey == key) ++own;
        if (key->refcount > own) return true;
    }
    for (KIV_REF_INDEX o = 0; o < tbl->next_own; ++o)
        if (tbl->owners[o] != nullptr && tbl->owners[o]->table != tbl) return true;
    return false;
}

} // namespace

extern "C" {

void DropKey(KIV_DDL ddl, KIV_KEY_INDEX keyndx, const YYTOKPOS *pos) { (void)dropKey(ddl, keyndx, pos); }

void DropRef(KIV_DDL ddl, KIV_REF_INDEX refndx, const YYTOKPOS *pos) { (void)dropRef(ddl, refndx, pos); }

void ddlDropColumn(KIV_DDL ddl, const char *name, const YYTOKPOS *pos) {
    KIV_ASSERT(ddl->curTab != nullptr && ddl->curTab->ti != nullptr);
    SCH_TBL_INFO tbl = ddl->curTab->ti;
    if (coreRefuses(ddl, &DDL_DYNAMIC_FCNS::convertCache, name, pos, tbl)) return;
    if (tbl->num_cols == 1) {
        (void)DDL_RAISE(ddl, eDROPONLYCOL, name, pos);
        return;
    }
    SCH_COL_INFO col = findColumn(tbl, name);
    if (col == nullptr) {
        (void)DDL_RAISE(ddl, eCOLNOTFOUND, name, pos);
        return;
    }
    for (SCH_TRIG_INFO trig = tbl->triggers; trig != nullptr; trig = trig->next) {
        bool named = false;
        for (uint16_t i = 0; i < trig->num_colrefs && !named; ++i) named = trig->colrefs[i].colid == col->ndx;
        for (uint16_t i = 0; i < trig->num_updcols && !named; ++i) named = trig->updcols[i] == col->ndx;
        if (named) {
            (void)DDL_RAISE(ddl, eDROPTRIGCOL, name, pos);
            return;
        }
    }

    // Everything that can refuse is asked before the first change.
    SCH_KEY_INFO key = ownKey(col);
    SCH_REF_INFO ref = ownRef(col);
    if (key != nullptr && key->refcount > 0) {
        (void)DDL_RAISE(ddl, eDDL_DROPREFDKEY, key->name, pos);
        return;
    }
    for (KIV_KEY_INDEX k = 0; k < tbl->next_key; ++k) {
        SCH_KEY_INFO other = liveKey(tbl, k);
        if (other != nullptr && other != key && keyHasColumn(other, col)) {
            (void)DDL_RAISE(ddl, eDDL_DROPCOLUMN, other->name, pos);
            return;
        }
    }
    for (KIV_REF_INDEX r = 0; r < tbl->next_ref; ++r) {
        SCH_REF_INFO other = liveRef(tbl, r);
        if (other != nullptr && other != ref && (refHasColumn(other, col) || refSortsBy(other, col))) {
            (void)DDL_RAISE(ddl, eDDL_DROPCOLUMN, other->name, pos);
            return;
        }
    }

    if (key != nullptr && !dropKey(ddl, key->ndx, pos)) return;
    // The column's own reference goes with it, and then the column too.
    if (ref != nullptr && !dropRef(ddl, ref->ndx, pos)) return;
    tellCore(ddl, &DDL_DYNAMIC_FCNS::dropCol, col);
    if (ddl->curCol == col) ddl->curCol = nullptr;
    if (failed(ddl, sch_tbl_col_drop(col), name, pos)) return;
    KIV_ASSERT(findColumn(tbl, name) == nullptr && ddl->curCol != col);
    if (ddl->alter_db) (void)failed(ddl, sch_tbl_finalize(tbl, ddlUnicode(ddl)), name, pos);
}

void ddlDropTableConstraint(KIV_DDL ddl, const char *name, const YYTOKPOS *pos) {
    if (ddl->sch == nullptr) {
        (void)DDL_RAISE(ddl, eDBNOTOPEN, name, pos);
        return;
    }
    if (ddl->curTab == nullptr || ddl->curTab->ti == nullptr) {
        (void)DDL_RAISE(ddl, eDDL_NEEDTABLE, name, pos);
        return;
    }
    SCH_TBL_INFO tbl = ddl->curTab->ti;
    if (sameName(tbl->check_name, name)) {
        if (failed(ddl, sch_tbl_set_check_name(tbl, nullptr), name, pos)) return;
        (void)failed(ddl, sch_tbl_set_check_str(tbl, nullptr), name, pos);
        return;
    }
    for (KIV_KEY_INDEX k = 0; k < tbl->next_key; ++k) {
        if (SCH_KEY_INFO key = liveKey(tbl, k); key != nullptr && sameName(key->name, name)) {
            (void)dropKey(ddl, k, pos); // raises its own failure
            return;
        }
    }
    for (KIV_REF_INDEX r = 0; r < tbl->next_ref; ++r) {
        if (SCH_REF_INFO ref = liveRef(tbl, r); ref != nullptr && sameName(ref->name, name)) {
            (void)dropRef(ddl, r, pos); // raises its own failure
            return;
        }
    }

    const ConstraintWord word = wordOf(name);
    for (KIV_COL_INDEX c = 0; c < tbl->next_col; ++c) {
        SCH_COL_INFO col = tbl->cols[c];
        if (col == nullptr || col->name == nullptr) continue;
        if (word != kNoWord) {
            // A word means the first column's constraint of that kind.
            dropByWord(ddl, col, word, name, pos);
            return;
        }
        if (SCH_KEY_INFO key = ownKey(col); key != nullptr && sameName(key->name, name)) {
            (void)dropKey(ddl, key->ndx, pos); // raises its own failure
            return;
        }
        if (SCH_REF_INFO ref = linkedRef(col); ref != nullptr && sameName(ref->name, name)) {
            (void)dropRef(ddl, ref->ndx, pos); // raises its own failure
            return;
        }
        if (sameName(sch_col_check_name(col), name)) {
            (void)dropColumnCheck(ddl, col, name, pos);
            return;
        }
        if (sameName(col->not_null_cname, name)) {
            (void)dropColumnNotNull(ddl, col, name, pos);
            return;
        }
    }
    (void)DDL_RAISE(ddl, eDDL_CONSTRNOTFOUND, name, pos);
}

void ddlDropTable(KIV_DDL ddl, const char *dbname, const char *name, KIV_REF_ACTION behaviour, const YYTOKPOS *pos) {
    if (behaviour == KIV_REF_ACTION_CASCADE) {
        (void)DDL_RAISE(ddl, eNOTIMPLEMENTED, "DROP TABLE CASCADE", pos);
        return;
    }
    const uint16_t entries = ddl->nextTable;
    ddlAlterTable(ddl, dbname, name, pos);
    if (ddl->nextTable == entries || ddl->curTab == nullptr || ddl->curTab->ti == nullptr) return; // raised
    ddl->stype = ddlDRTABLE;
    SCH_TBL_INFO tbl = ddl->curTab->ti;
    SCH_INFO sch = tbl->sch;
    KIV_ASSERT(sch == ddl->sch && findTable(ddl, name) == tbl);

    if (referencedFromOutside(tbl)) {
        (void)DDL_RAISE(ddl, eDDL_DROPTABLE, tbl->name, pos);
        return;
    }
    if (coreRefuses(ddl, &DDL_DYNAMIC_FCNS::dropTrig, tbl->name, pos, tbl)) return;
    while (tbl->num_refs > 0) {
        KIV_REF_INDEX r = 0;
        while (r < tbl->next_ref && liveRef(tbl, r) == nullptr) ++r;
        if (r == tbl->next_ref) break; // the count is off: nothing left to drop
        if (!dropRef(ddl, r, pos)) return;
    }
    for (KIV_KEY_INDEX k = 0; k < tbl->next_key; ++k)
        if (liveKey(tbl, k) != nullptr && !dropKey(ddl, k, pos)) return;
    for (KIV_COL_INDEX c = 0; c < tbl->next_col; ++c) {
        SCH_COL_INFO col = tbl->cols[c];
        if (col == nullptr || col->name == nullptr) continue;
        tellCore(ddl, &DDL_DYNAMIC_FCNS::dropCol, col);
        if (failed(ddl, sch_tbl_col_drop(col), name, pos)) return;
    }
    tellCore(ddl, &DDL_DYNAMIC_FCNS::dropTable, tbl);
    // The session lets go of the table before it is freed.
    forgetTable(ddl, tbl);
    const KIV_RETCODE drawers = sch_tbl_drawers_drop(tbl);
    const KIV_RETCODE dropped = sch_tbl_drop(tbl);
    const KIV_RETCODE counted = sch_calc_num_refs(sch);
    (void)(failed(ddl, drawers, name, pos) || failed(ddl, dropped, name, pos) || failed(ddl, counted, name, pos));
}

void ddlDropDomain(KIV_DDL ddl, const char *dbname, const char *name, const YYTOKPOS *pos) {
    if (dbname != nullptr) {
        if (ddl->sch == nullptr) {
            const char *made = makeDbName(ddl, dbname);
            SCH_INFO read = nullptr;
            if (made != nullptr && ddlReadCatalog(ddl, made, &read) == sOKAY) {
                ddl->sch = read;
                ddl->ownsSch = KIV_TRUE;
                ddl->alter_db = KIV_TRUE;
            } else {
                if (read != nullptr) sch_destroy(read); // read, but it could not be named
                ddlCreateDatabaseEx(ddl, dbname, pos);
                if (ddl->sch == nullptr) return;
            }
        } else if (!sameName(ddl->sch->name, dbname) && !sameName(ddl->sch->name, makeDbName(ddl, dbname))) {
            (void)DDL_RAISE(ddl, eDDL_WRONGDB, ddl->sch->name, pos);
            return;
        }
    } else if (ddl->sch == nullptr) {
        (void)DDL_RAISE(ddl, eDBNOTOPEN, name, pos);
        return;
    }
    SCH_INFO sch = ddl->sch;
    SCH_DOMAIN_INFO dom = nullptr;
    for (KIV_DOM_INDEX d = 0; d < sch->next_domain && dom == nullptr; ++d)
        if (sch->domains[d] != nullptr && sameName(sch->domains[d]->name, name)) dom = sch->domains[d];
    if (dom == nullptr) {
        (void)DDL_RAISE(ddl, eDDL_DOMNOTFOUND, name, pos);
        return;
    }
    for (KIV_TBL_INDEX t = 1; t < sch->next_table; ++t) {
        SCH_TBL_INFO tbl = sch->tables[t];
        if (tbl == nullptr) continue;
        for (KIV_COL_INDEX c = 0; c < tbl->next_col; ++c) {
            SCH_COL_INFO col = tbl->cols[c];
            if (col != nullptr && col->name != nullptr && col->domain == dom) {
                (void)DDL_RAISE(ddl, eDDL_DROPDOMAIN, col->name, pos);
                return;
            }
        }
    }
    (void)failed(ddl, sch_dom_drop(dom), name, pos);
}

} // extern "C"
