// ddl_constraints.cpp - keys, references, CHECK texts and NOT NULL marks
// from the DDL's constraint clauses, the binding of a reference to the key
// it refers to, the uniqueness of constraint names, and the table lookup
// and drawer creation the schema-building actions share.
//
// Each routine raises its failures at the clause's position and returns
// right after a raise: inside a statement the raise does not come back,
// outside one the routine must not run on.
#include <strings.h>

#include <cstring>

#include "ddl/actions/ddl_action_util.h"
#include "ddl/actions/ddl_actions.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"

namespace {

using kiv::ddl::failed;
using kiv::ddl::findColumn;
using kiv::ddl::sameName;

// Doubles as AddDrawer's failure result and as the drawer of a key that is kept without one.
constexpr KIV_DRAWER kNoDrawer = KIV_NO_DRAWER;
// No real slot can equal this value: the range check in newRefSlot keeps the slot count at 65534
// or less.
constexpr KIV_REF_INDEX kNoRef = 0xFFFF;
// The drawer, key and reference arrays grow by a few slots at a time, so that not every clause has
// to resize them.
constexpr KIV_DRAWER kDrawerGrowth = 50;
constexpr KIV_KEY_INDEX kKeyGrowth = 5;
constexpr KIV_REF_INDEX kRefGrowth = 3;
constexpr uint16_t kRtreeMaxElems = 8;

// The name a constraint keeps: a copy in the caller's catalog tag, or in
// the session's tag when the caller gave none.
const char *keepName(KIV_DDL ddl, const char *name, const YYTOKPOS *pos) {
    // An unnamed constraint also gives nullptr, without a raise. The callers therefore test
    // pCon->name as well before they take nullptr for a failure.
    if (name == nullptr) return nullptr;
    CheckConstraintName(ddl, name, pos);
    return ddlStrdup(ddl, ddl->cattag != nullptr ? ddl->cattag : ddl->ddltag, name);
}

// An R-tree key element holds pairs of coordinates: an even count of at most 8.
bool rtreeLengthOk(SCH_COL_INFO_C col) {
    const uint16_t n = sch_col_num_elems(col);
    // fitsItsKeysAndReferences in ddl_alter_column.cpp repeats this rule for a changed type, so
    // the two must stay in step. An element count of 4 passes, 3 and 10 do not.
    return n % 2 == 0 && n <= kRtreeMaxElems;
}

// Names in a list, "(A, B)", after prefix, in the parse tag. The names come
// from a list of texts or from the referencing columns of ref.
const char *listText(KIV_DDL ddl, const char *prefix, const DDL_LIST *names, const DDL_REF *ref) {
    char *s = ddlStrdup(ddl, ddl->parsetag, prefix);
    // The first name brings the opening parenthesis and each later one a comma. With the prefix
    // "T" and the names A and B, s goes from "T(A" to "T(A, B", and the return closes it as "T(A,
    // B)".
    const char *sep = "(";
    auto add = [&](const char *name) {
        s = psp_makeStrVA(__FILE__, __LINE__, ddl->parsetag, "%s%s%s", s, sep, name != nullptr ? name : "?");
        if (s == nullptr) (void)DDL_RAISE(ddl, eNOMEMORY, nullptr, nullptr); // unwinds inside a statement
        sep = ", ";
    };
    if (names != nullptr)
        for (const DDL_LIST_ENTRY *e = names->first; e != nullptr; e = e->next) add(static_cast<const char *>(e->obj));
    // The columns are read through colIds, not from ri, because CheckRef can need this text before
    // it has copied the columns into ri.
    if (ref != nullptr)
        for (uint16_t i = 0; i < ref->numCols; ++i) add(ref->ri->table->cols[ref->colIds[i]]->name);
    return psp_makeStrVA(__FILE__, __LINE__, ddl->parsetag, "%s)", s);
}

// How a reference is named in a message: its constraint name, or its
// table and referencing columns.
const char *refText(KIV_DDL ddl, const DDL_REF *ref) {
    if (ref->ri->name != nullptr) return ref->ri->name;
    return listText(ddl, ref->ri->table->name != nullptr ? ref->ri->table->name : "", nullptr, ref);
}

// The new bits are added to the old ones, so a column that is both a key element and a referencing
// column keeps both marks. The result is true on success, the reverse of failed().
bool addUsage(KIV_DDL ddl, SCH_COL_INFO col, uint16_t bits, const YYTOKPOS *pos) {
    return !failed(ddl, sch_col_set_usage(col, static_cast<uint16_t>(col->usage | bits)), col->name, pos);
}

// The slot a new reference of tbl goes to: the one at the reference count,
// or, when that one is taken (a lower reference was dropped), the first
// free one above it; the array grows when there is none. kNoRef after a
// raise.
KIV_REF_INDEX newRefSlot(KIV_DDL ddl, SCH_TBL_INFO tbl, const char *name, const YYTOKPOS *pos) {
    // With next_ref 3, num_refs 1 and slot 1 taken, the scan moves on to slot 2. Slot 0 is not
    // looked at, even when it is free.
    KIV_REF_INDEX ndx = tbl->num_refs;
    while (ndx < tbl->next_ref && tbl->refs[ndx] != nullptr) ++ndx;
    if (ndx >= tbl->next_ref) {
        // Growth is still allowed at 65531, which gives 65534 slots and a highest index of 65533.
        // That keeps the 16-bit sum from wrapping and each index below kNoRef.
        if (tbl->next_ref > UINT16_MAX - 1 - kRefGrowth) {
            (void)DDL_RAISE(ddl, eRANGE, name, pos);
            return kNoRef;
        }
        // The first slot gained by growing is the old next_ref: when 3 grows to 6, the result is
        // slot 3. The index is taken first because the call changes next_ref.
        ndx = tbl->next_ref;
        if (failed(ddl, sch_tbl_set_next_ref(tbl, static_cast<KIV_REF_INDEX>(tbl->next_ref + kRefGrowth)), name, pos))
            return kNoRef;
    }
    return ndx;
}

} // namespace

extern "C" {

SCH_TBL_INFO findTable(KIV_DDL_C ddl, const char *name) {
    SCH_INFO sch = ddl->sch;
    if (sch == nullptr || name == nullptr) return nullptr;
    // Slots can be empty, so the scan runs to next_table and skips null entries instead of
    // trusting num_tables. It reads the tables' present names, which is why ddlRenameTable can use
    // it before and after a rename.
    for (KIV_TBL_INDEX t = 0; t < sch->next_table; ++t)
        if (sch->tables[t] != nullptr && sameName(sch->tables[t]->name, name)) return sch->tables[t];
    return nullptr;
}

// Makes the next drawer of the schema and ties it to its owner: the current table, the key or
// reference index in srcid, and the type that tells which of the two srcid means. It returns
// kNoDrawer after a raise, which callers must test before they store the number.
KIV_DRAWER AddDrawer(KIV_DDL ddl, KIV_INDEX srcid, KIV_DRAWER_TYPE type, const YYTOKPOS *pos) {
    KIV_ASSERT(ddl->sch != nullptr && ddl->curTab != nullptr && ddl->curTab->ti != nullptr);
    SCH_INFO sch = ddl->sch;
    SCH_TBL_INFO tbl = ddl->curTab->ti;
    // Numbers are handed out in rising order from next_drawer. The number is saved here because
    // next_drawer moves on before the drawer is made.
    const KIV_DRAWER d = sch->next_drawer;
    if (sch->max_drawer == d) {
        // After growing, max_drawer is at most kNoDrawer - 1, so the highest number handed out
        // stays below kNoDrawer and cannot be mistaken for a failure.
        if (d > kNoDrawer - 1 - kDrawerGrowth) {
            (void)DDL_RAISE(ddl, eRANGE, tbl->name, pos);
            return kNoDrawer;
        }
        if (failed(ddl, sch_set_max_drawer(sch, d + kDrawerGrowth), tbl->name, pos)) return kNoDrawer;
    }
    SCH_DRAWER_INFO di = nullptr;
    // The slot must be below the next drawer number before it can be made.
    if (failed(ddl, sch_set_next_drawer(sch, d + 1), tbl->name, pos) ||
        failed(ddl, sch_drawer_create(sch, d, &di), tbl->name, pos) ||
        failed(ddl, sch_set_num_drawers(sch, sch->num_drawers + 1), tbl->name, pos) ||
        failed(ddl, sch_drawer_set_source_table(di, tbl->ndx), tbl->name, pos) ||
        failed(ddl, sch_drawer_set_source_item(di, srcid), tbl->name, pos) ||
        failed(ddl, sch_drawer_set_type(di, type), tbl->name, pos))
        return kNoDrawer;
    KIV_ASSERT(di->ndx == d && sch->drawers[d] == di && sch->next_drawer == d + 1);
    return d;
}

// Names are compared across all tables of the schema, not just the current one, so two tables
// cannot share a key or reference name. A null name returns at once: unnamed constraints do not
// clash.
void CheckConstraintName(KIV_DDL ddl, const char *name, const YYTOKPOS *pos) {
    SCH_INFO sch = ddl->sch;
    if (sch == nullptr || name == nullptr) return;
    for (KIV_TBL_INDEX t = 0; t < sch->next_table; ++t) {
        SCH_TBL_INFO tbl = sch->tables[t];
        if (tbl == nullptr) continue;
        for (KIV_COL_INDEX c = 0; c < tbl->next_col; ++c) {
            SCH_COL_INFO col = tbl->cols[c];
            // A column that has the constraint's name as its own is passed over, so its CHECK and
            // NOT NULL names are not compared.
            if (col == nullptr || col->name == nullptr || sameName(col->name, name)) continue;
            if (sameName(sch_col_check_name(col), name) || sameName(col->not_null_cname, name)) {
                (void)DDL_RAISE(ddl, eDDL_CONSTRNAME, name, pos);
                return;
            }
        }
        for (KIV_KEY_INDEX k = 0; k < tbl->next_key; ++k) {
            if (tbl->keys[k] != nullptr && sameName(tbl->keys[k]->name, name)) {
                (void)DDL_RAISE(ddl, eDDL_CONSTRNAME, name, pos);
                return;
            }
        }
        for (KIV_REF_INDEX r = 0; r < tbl->next_ref; ++r) {
            if (tbl->refs[r] != nullptr && sameName(tbl->refs[r]->name, name)) {
                (void)DDL_RAISE(ddl, eDDL_CONSTRNAME, name, pos);
                return;
            }
        }
    }
}

// Adds a key to the current table, on the listed columns or, with an empty list, on the current
// column. The slot is made first, then the method settles whether a drawer is needed, then the
// elements are filled in and the key is finalized. The result is nullptr after a raise.
SCH_KEY_INFO AddKey(KIV_DDL ddl, const char *name, const KEY_DATA *pKData, const YYTOKPOS *pos) {
    KIV_ASSERT(ddl->curTab != nullptr && ddl->curTab->ti != nullptr);
    SCH_TBL_INFO tbl = ddl->curTab->ti;
    SCH_COL_INFO cur = ddl->curCol;
    // The constraint's name wins over the one in the key data. Both may be missing, so keyName can
    // stay null, and some messages below then use the table's name.
    const char *keyName = name != nullptr ? name : pKData->name;
    const uint16_t ncols = pKData->cols.count;
    // The count sizes the key's elements while the loop below follows the links, so the two must
    // agree or the loop would write past the last element.
    KIV_CHECK(ddlCheckList(&pKData->cols));
    // A key without columns is written on the current column, of this table.
    KIV_ASSERT(ncols != 0 || (cur != nullptr && cur->table == tbl));

    // Tested before any slot is taken, so a second primary key is refused with the table
    // unchanged.
    if (pKData->type == KIV_KEY_TYPE_PRIMARY && tbl->pkey != nullptr) {
        (void)DDL_RAISE(ddl, eDDL_HASPRIKEY, keyName != nullptr ? keyName : tbl->name, pos);
        return nullptr;
    }
    if (tbl->max_keys == tbl->next_key) {
        // The same guard as in newRefSlot: growing stops where the 16-bit count could pass 65534.
        if (tbl->max_keys > UINT16_MAX - 1 - kKeyGrowth) {
            (void)DDL_RAISE(ddl, eRANGE, keyName, pos);
            return nullptr;
        }
        if (failed(ddl, sch_tbl_set_max_keys(tbl, static_cast<KIV_KEY_INDEX>(tbl->max_keys + kKeyGrowth)), keyName,
                   pos))
            return nullptr;
    }
    const KIV_KEY_INDEX ndx = tbl->next_key;
    SCH_KEY_INFO key = nullptr;
    // Here the key is made at next_key and the counter moves afterwards. AddDrawer has to do it
    // the other way round, because a drawer's slot must already lie below the counter.
    if (failed(ddl, sch_key_create(tbl, ndx, &key), keyName, pos) ||
        failed(ddl, sch_tbl_set_num_keys(tbl, static_cast<KIV_KEY_INDEX>(tbl->num_keys + 1)), keyName, pos) ||
        failed(ddl, sch_tbl_set_next_key(tbl, static_cast<KIV_KEY_INDEX>(ndx + 1)), keyName, pos))
        return nullptr;
    KIV_ASSERT(key->ndx == ndx && key->table == tbl && tbl->keys[ndx] == key);
    if (keyName != nullptr && failed(ddl, sch_key_set_name(key, keyName), keyName, pos)) return nullptr;
    if (failed(ddl, sch_key_set_type(key, pKData->type), keyName, pos)) return nullptr;

    // A primary key on a single ROWID column is the row identifier itself.
    KIV_KEY_METHOD method = pKData->method;
    // This overrides the method the clause asked for: a primary key on one ROWID column gets no
    // drawer even when a B-tree was requested. A listed column that does not exist leaves only
    // null here and is raised as eCOLNOTFOUND in the column loop below.
    if (pKData->type == KIV_KEY_TYPE_PRIMARY) {
        SCH_COL_INFO only = nullptr;
        if (ncols == 0)
            only = cur;
        else if (ncols == 1)
            only = findColumn(tbl, static_cast<const SORT_COL *>(pKData->cols.first->obj)->id);
        if (only != nullptr && sch_col_data_type(only) == KIV_ROWID) method = KIV_KEY_METHOD_ROWID;
    }
    if (failed(ddl, sch_key_set_method(key, method), keyName, pos)) return nullptr;

    KIV_DRAWER drawer = kNoDrawer;
    // B-tree, hash and R-tree keys each get a drawer of their own. The other methods keep none,
    // and drawer then stays kNoDrawer for the createKey call at the end.
    switch (method) {
        case KIV_KEY_METHOD_BTREE:
        case KIV_KEY_METHOD_HASH:
        case KIV_KEY_METHOD_RTREE: {
            const KIV_DRAWER_TYPE dt = method == KIV_KEY_METHOD_BTREE  ? KIV_DRAWER_BTREE
                                       : method == KIV_KEY_METHOD_HASH ? KIV_DRAWER_HASH
                                                                       : KIV_DRAWER_RTREE;
            // The key's index goes in as the drawer's source item, so the drawer can be traced
            // back to this key.
            drawer = AddDrawer(ddl, ndx, dt, pos);
            if (drawer == kNoDrawer || failed(ddl, sch_key_set_drawer(key, drawer), keyName, pos)) return nullptr;
            break;
        }
        case KIV_KEY_METHOD_ROWID:
        case KIV_KEY_METHOD_AVL:
        case KIV_KEY_METHOD_MONO:
        case KIV_KEY_METHOD_VIRTUAL:
            if (failed(ddl, sch_key_set_drawer(key, kNoDrawer), keyName, pos)) return nullptr;
            break;
        case KIV_KEY_METHOD_NOVAL:
            break;
    }

    // The key written on the current column: one ascending element. Besides the usage mark, the
    // column also records the key's index, which the list form below does not do.
    if (ncols == 0) {
        if (sch_col_is_lob(cur)) {
            (void)DDL_RAISE(ddl, eDDL_NOLOBKEYS, cur->name, pos);
            return nullptr;
        }
        if (method == KIV_KEY_METHOD_RTREE && !rtreeLengthOk(cur)) {
            (void)DDL_RAISE(ddl, eDDL_BADRTREELEN, cur->name, pos);
            return nullptr;
        }
        if (failed(ddl, sch_key_set_num_elems(key, 1), keyName, pos) ||
            failed(ddl, sch_elem_set_col(&key->elems[0], cur->ndx), cur->name, pos) ||
            failed(ddl, sch_elem_set_order(&key->elems[0], KIV_FORWARD), cur->name, pos) ||
            failed(ddl, sch_col_set_key(cur, ndx), cur->name, pos) || !addUsage(ddl, cur, SCH_COL_USAGE_KEY, pos))
            return nullptr;
    } else {
        // An R-tree takes all its coordinates from one array column, so a second column has no
        // place in it.
        if (method == KIV_KEY_METHOD_RTREE && ncols > 1) {
            (void)DDL_RAISE(ddl, eDDL_BADRTREECOLS, keyName != nullptr ? keyName : tbl->name, pos);
            return nullptr;
        }
        // The element count must be set before the loop, which writes key->elems[0] up to
        // key->elems[ncols - 1].
        if (failed(ddl, sch_key_set_num_elems(key, ncols), keyName, pos)) return nullptr;
        uint16_t i = 0;
        for (const DDL_LIST_ENTRY *e = pKData->cols.first; e != nullptr; e = e->next, ++i) {
            const auto *sc = static_cast<const SORT_COL *>(e->obj);
            SCH_COL_INFO col = findColumn(tbl, sc->id);
            if (col == nullptr) {
                (void)DDL_RAISE(ddl, eCOLNOTFOUND, sc->id, pos);
                return nullptr;
            }
            if (sch_col_is_lob(col)) {
                (void)DDL_RAISE(ddl, eDDL_NOLOBKEYS, col->name, pos);
                return nullptr;
            }
            if (method == KIV_KEY_METHOD_RTREE && !rtreeLengthOk(col)) {
                (void)DDL_RAISE(ddl, eDDL_BADRTREELEN, col->name, pos);
                return nullptr;
            }
            if (failed(ddl, sch_elem_set_col(&key->elems[i], col->ndx), col->name, pos)) return nullptr;
            // Hash and R-tree keys have no order of their own.
            if ((method == KIV_KEY_METHOD_HASH || method == KIV_KEY_METHOD_RTREE) && sc->specified) {
                (void)DDL_RAISE(ddl, eDDL_NOHASHORDER, col->name, pos);
                return nullptr;
            }
            if (failed(ddl, sch_elem_set_order(&key->elems[i], sc->order), col->name, pos) ||
                !addUsage(ddl, col, SCH_COL_USAGE_KEY, pos))
                return nullptr;
        }
    }
    // Finalizing needs all elements in place. For a primary key, tbl->pkey must be this key
    // afterwards, and that is what the test at the top finds when another PRIMARY clause comes.
    if (failed(ddl, sch_key_finalize(key), keyName, pos)) return nullptr;
    KIV_ASSERT(key->num_elems == (ncols == 0 ? 1 : ncols));
    KIV_ASSERT(pKData->type != KIV_KEY_TYPE_PRIMARY || tbl->pkey == key);
    // On a live database the index itself is made last, once the key's description is complete.
    if (ddl->alter_db)
        (void)DDL_CALL_DYNAMIC(ddl, createKey, keyName, pos, sch_key_constant(key), drawer); // raises a failure
    return key;
}

// Binds a reference to the key it refers to, or leaves it waiting. A bound reference has
// ri->refkey set, its columns point at the key's columns, and the key counts it. A waiting one has
// none of this yet, so ri->refkey stays null.
void CheckRef(KIV_DDL ddl, SCH_TBL_INFO pk_ti, DDL_REF *ref, uint16_t nopkcols, const DDL_LIST *pkcols,
              KIV_BOOL_T allowMissingPK, const YYTOKPOS *pos) {
    // A reference is bound once: to a table of the session's schema, from
    // referencing columns of its own table.
    KIV_ASSERT(ref->ri != nullptr && ref->ri->refkey == nullptr && pk_ti != nullptr &&
               (pk_ti->sch == ddl->sch || pk_ti->sch == nullptr));
    SCH_REF_INFO ri = ref->ri;
    SCH_TBL_INFO member = ri->table;
    const char *refName = ri->name;
    for (uint16_t i = 0; i < ref->numCols; ++i) KIV_ASSERT(ref->colIds[i] < member->next_col);

    // The key is looked up before anything is bound, so that a reference
    // left waiting is bound once, when its key is there.
    SCH_KEY_INFO key = nullptr;
    if (nopkcols != 0 && pkcols != nullptr && pkcols->first != nullptr) {
        // A key matches when it has the same number of columns with the same names in the same
        // order: a reference to T(B, A) does not find a key on (A, B). The first match is taken.
        for (KIV_KEY_INDEX k = 0; k < pk_ti->next_key && key == nullptr; ++k) {
            SCH_KEY_INFO cand = pk_ti->keys[k];
            if (cand == nullptr || cand->num_elems != nopkcols) continue;
            bool match = true;
            const DDL_LIST_ENTRY *e = pkcols->first;
            // The null guards turn a list shorter than nopkcols into a mismatch instead of a read
            // past its end.
            for (uint16_t i = 0; i < nopkcols && match; ++i, e = e != nullptr ? e->next : nullptr) {
                const SCH_COL_INFO col = cand->elems[i].col;
                match = e != nullptr && col != nullptr && sameName(col->name, static_cast<const char *>(e->obj));
            }
            if (match) key = cand;
        }
    } else {
        key = pk_ti->pkey;
    }
    if (key == nullptr) {
        const SCH_TBL_INFO cur = ddl->curTab != nullptr ? ddl->curTab->ti : nullptr;
        // Waiting is allowed only when the referenced table is the current one, by pointer or by
        // exact name, since a later clause of that table may still add the key. An example is a
        // column that refers to its own table ahead of the PRIMARY KEY clause.
        if (allowMissingPK && cur != nullptr &&
            (cur == pk_ti || (cur->name != nullptr && pk_ti->name != nullptr && strcmp(cur->name, pk_ti->name) == 0))) {
            AddForwardRef(ddl, pk_ti->name, nopkcols, pkcols, ref, pos);
            return;
        }
        // Name the cause: a table without a primary key, or columns that
        // are no key of the table.
        const char *table = pk_ti->name != nullptr ? pk_ti->name : "";
        const bool named = nopkcols != 0 && pkcols != nullptr && pkcols->first != nullptr;
        const char *why = psp_makeStrVA(__FILE__, __LINE__, ddl->parsetag,
                                        named ? "no key of %s has the columns " : "%s has no primary key", table);
        // For a table T this reads "no key of T has the columns (A, B)". The columns are appended
        // only when the clause named some.
        if (named && why != nullptr) why = listText(ddl, why, pkcols, nullptr);
        (void)DDL_RAISE(ddl, eDDL_NOPRIKEY, why != nullptr ? why : table, pos);
        return;
    }
    // Each referencing column pairs with the key element at its position,
    // so the counts must agree whichever way the key was found.
    if (key->num_elems != ref->numCols) {
        (void)DDL_RAISE(ddl, eDDL_FKMISMATCH, refName != nullptr ? refName : refText(ddl, ref), pos);
        return;
    }

    // The column count is set before the columns, since sch_ref_set_col fills positions below it.
    if (failed(ddl, sch_ref_set_reftab(ri, pk_ti->ndx), refName, pos) ||
        failed(ddl, sch_ref_set_num_cols(ri, ref->numCols), refName, pos))
        return;
    for (uint16_t i = 0; i < ref->numCols; ++i)
        if (failed(ddl, sch_ref_set_col(ri, i, ref->colIds[i]), refName, pos)) return;

    for (uint16_t i = 0; i < ref->numCols; ++i) {
        SCH_COL_INFO kc = key->elems[i].col;
        SCH_COL_INFO fc = member->cols[ref->colIds[i]];
        // A column can be a referencing column once only. Because the marks are set within this
        // same loop, it also catches a column listed twice: for (A, A) the first round marks A and
        // the second one raises.
        if (fc->reftab != nullptr || (fc->usage & (SCH_COL_USAGE_REF | SCH_COL_USAGE_SORTREF)) != 0) {
            (void)DDL_RAISE(ddl, eDDL_FKCOLINFK, fc->name, pos);
            return;
        }
        // The same rule as pairs() in ddl_alter_column.cpp, which keeps it true when a type
        // changes later. The referencing column may be longer but not shorter, so that it can hold
        // each key value: against a key of length 10, a length of 12 passes and 8 is refused.
        if (!sch_types_compatible(sch_col_type_c(fc), sch_col_type_c(kc)) || sch_col_length(fc) < sch_col_length(kc) ||
            sch_col_scale(fc) != sch_col_scale(kc) || sch_col_num_elems(fc) != sch_col_num_elems(kc)) {
            (void)DDL_RAISE(ddl, eDDL_FKMISMATCH, refName != nullptr ? refName : refText(ddl, ref), pos);
            return;
        }
        if (failed(ddl, sch_col_set_reftab(fc, pk_ti->ndx), fc->name, pos) ||
            failed(ddl, sch_col_set_refcol(fc, kc->ndx), fc->name, pos) || !addUsage(ddl, fc, SCH_COL_USAGE_REF, pos))
            return;
    }

    // One column that cannot be NULL is enough: a key on (A, B) with only A marked NOT NULL
    // passes. Being an element of the primary key counts as well. If all columns may be NULL, the
    // key cannot be referred to.
    bool notNull = false;
    for (uint16_t i = 0; i < key->num_elems && !notNull; ++i) {
        SCH_COL_INFO kc = key->elems[i].col;
        notNull = kc != nullptr && (kc->not_null || sch_col_is_pkey_elem(kc));
    }
    if (!notNull) {
        (void)DDL_RAISE(ddl, eDDL_REFNULL, key->name, pos);
        return;
    }

    // The key counts the references bound to it. This runs after all checks, so a refused
    // reference is not counted.
    if (failed(ddl, sch_key_set_refcount(key, key->refcount + 1), key->name, pos) ||
        failed(ddl, sch_ref_set_refkey(ri, key->ndx), refName, pos))
        return;
    // The mark is set but not cleared here, so one RESTRICT reference is enough to keep it on the
    // key, whatever the later ones ask for.
    if (ri->on_update == KIV_REF_ACTION_RESTRICT && failed(ddl, sch_key_set_restr(key, KIV_TRUE), key->name, pos))
        return;
    sch_ref_finalize_locking(ri);
    KIV_ASSERT(ri->refkey == key && ri->reftab == pk_ti && ri->num_cols == key->num_elems && key->refcount != 0);
}

// Adds a reference to the current table and returns its slot, or kNoRef when the routine stops
// after a raise. The slot and its drawer come first, then the referencing columns, the binding,
// and last the sort columns.
KIV_REF_INDEX AddRef(KIV_DDL ddl, const char *name, const REF_DATA *pRData, const YYTOKPOS *pos) {
    KIV_ASSERT(ddl->curTab != nullptr && ddl->curTab->ti != nullptr);
    DDL_TABLE *table = ddl->curTab;
    SCH_TBL_INFO tbl = table->ti;
    SCH_COL_INFO cur = ddl->curCol;
    // A reference without columns is written on the current column.
    KIV_ASSERT(pRData->fkcols.count != 0 || (cur != nullptr && cur->table == tbl));

    // Live DDL: the new referencing columns must be NULL in every row, and
    // the table's row layout is about to change.
    (void)DDL_CALL_DYNAMIC(ddl, checkColRows, tbl->name, pos, tbl, &pRData->fkcols); // raises a failure
    (void)DDL_CALL_DYNAMIC(ddl, convertCache, tbl->name, pos, tbl);                  // raises a failure

    // The slot is taken only after the live calls above, so a failure that unwinds from them
    // leaves no half-made reference in the table.
    const KIV_REF_INDEX ndx = newRefSlot(ddl, tbl, name, pos);
    if (ndx == kNoRef) return kNoRef;
    SCH_REF_INFO ri = nullptr;
    if (failed(ddl, sch_ref_create(tbl, ndx, &ri), name, pos)) return kNoRef;
    KIV_ASSERT(ri->ndx == ndx && ri->table == tbl && tbl->refs[ndx] == ri);

    // Allocated in the session's tag and not in the parse tag, because a reference to a table that
    // is not there yet keeps this record until it can be bound.
    auto *dref = static_cast<DDL_REF *>(ddlGetMem(ddl, ddl->ddltag, sizeof(DDL_REF)));
    if (dref == nullptr) return kNoRef;
    const uint16_t nfk = pRData->fkcols.count;
    // With an empty column list there is still room for one entry, the current column.
    dref->colIds =
        static_cast<KIV_COL_INDEX *>(ddlGetMem(ddl, ddl->ddltag, (nfk == 0 ? 1u : nfk) * sizeof(KIV_COL_INDEX)));
    if (dref->colIds == nullptr) return kNoRef;
    dref->ri = ri;
    ddlAddTableRef(ddl, table, dref);
    if (failed(ddl, sch_tbl_set_num_refs(tbl, static_cast<KIV_REF_INDEX>(tbl->num_refs + 1)), name, pos) ||
        failed(ddl, sch_ref_set_on_update(ri, pRData->on_upd), name, pos) ||
        failed(ddl, sch_ref_set_on_delete(ri, pRData->on_del), name, pos))
        return kNoRef;
    if (name != nullptr && failed(ddl, sch_ref_set_name(ri, name), name, pos)) return kNoRef;
    // Each reference has a drawer of its own, with the reference's slot as its source item.
    const KIV_DRAWER drawer = AddDrawer(ddl, ndx, KIV_DRAWER_REF, pos);
    if (drawer == kNoDrawer || failed(ddl, sch_ref_set_drawer(ri, drawer), name, pos)) return kNoRef;

    // The referencing columns, by name or the current column.
    auto takeColumn = [&](SCH_COL_INFO col) {
        // The marks tested here are set when CheckRef binds a reference, or when a sort column is
        // taken. Columns of a reference that still waits carry no mark yet, so CheckRef tests
        // again.
        if ((col->usage & (SCH_COL_USAGE_REF | SCH_COL_USAGE_SORTREF)) != 0) {
            (void)DDL_RAISE(ddl, eDDL_FKCOLINFK, col->name, pos);
            return false;
        }
        dref->colIds[dref->numCols++] = col->ndx;
        return true;
    };
    if (nfk == 0) {
        if (!takeColumn(cur)) return kNoRef;
    } else {
        // The order of the names matters: the first column pairs with the first key element, the
        // second with the second, and so on.
        for (const DDL_LIST_ENTRY *e = pRData->fkcols.first; e != nullptr; e = e->next) {
            const auto *colName = static_cast<const char *>(e->obj);
            SCH_COL_INFO col = findColumn(tbl, colName);
            if (col == nullptr) {
                (void)DDL_RAISE(ddl, eCOLNOTFOUND, colName, pos);
                return kNoRef;
            }
            if (!takeColumn(col)) return kNoRef;
        }
    }

    KIV_ASSERT(dref->numCols == (nfk == 0 ? 1 : nfk));
    SCH_TBL_INFO pk = findTable(ddl, pRData->pktab);
    // A table that exists is bound at once. KIV_TRUE lets a table that refers to itself wait for
    // its own key. An unknown table is an error on a live database, while in a compiled script it
    // may still follow, so the reference waits.
    if (pk != nullptr) {
        CheckRef(ddl, pk, dref, pRData->pkcols.count, &pRData->pkcols, KIV_TRUE, pos);
    } else if (ddl->alter_db) {
        (void)DDL_RAISE(ddl, eDDL_NOREFDTABLE, pRData->pktab, pos);
        return kNoRef;
    } else {
        AddForwardRef(ddl, pRData->pktab, pRData->pkcols.count, &pRData->pkcols, dref, pos);
    }

    const uint16_t nsort = pRData->sortcols.count;
    // Sort columns are taken after the binding, so that the referencing columns already carry
    // their mark and are refused below.
    if (nsort != 0) {
        if (failed(ddl, sch_ref_set_num_sort_cols(ri, nsort), name, pos)) return kNoRef;
        uint16_t i = 0;
        for (const DDL_LIST_ENTRY *e = pRData->sortcols.first; e != nullptr; e = e->next, ++i) {
            const auto *sc = static_cast<const SORT_COL *>(e->obj);
            SCH_COL_INFO col = findColumn(tbl, sc->id);
            if (col == nullptr) {
                (void)DDL_RAISE(ddl, eCOLNOTFOUND, sc->id, pos);
                return kNoRef;
            }
            // Only the REF mark is tested, so this check lets one column sort several references.
            // If the reference still waits, its own columns are unmarked and pass here, but
            // CheckRef then finds the SORTREF mark on them when it binds.
            if ((col->usage & SCH_COL_USAGE_REF) != 0) {
                (void)DDL_RAISE(ddl, eDDL_FKCOLINFK, col->name, pos);
                return kNoRef;
            }
            if (failed(ddl, sch_ref_set_sort_col(ri, i, col->ndx), col->name, pos) ||
                failed(ddl, sch_ref_set_sort_order(ri, i, sc->order), col->name, pos) ||
                !addUsage(ddl, col, SCH_COL_USAGE_SORTREF, pos))
                return kNoRef;
        }
    }

    // The live database makes the reference only when it is fully described, sort columns
    // included, and the table is finalized again after that.
    if (ddl->alter_db) {
        (void)DDL_CALL_DYNAMIC(ddl, createRef, name, pos, ri); // raises a failure
        if (failed(ddl, sch_tbl_finalize(tbl, ddlUnicode(ddl)), tbl->name, pos)) return kNoRef;
    }
    return ndx;
}

void ddlSetColumnConstraint(KIV_DDL ddl, const CONSTR_DATA *pCon, const YYTOKPOS *pos) {
    // A column constraint follows its column, the current one of the
    // current table.
    KIV_ASSERT(ddl->curTab != nullptr && ddl->curTab->ti != nullptr && ddl->curCol != nullptr &&
               ddl->curCol->table == ddl->curTab->ti);
    SCH_COL_INFO col = ddl->curCol;
    SCH_TBL_INFO tbl = ddl->curTab->ti;
    const char *name = keepName(ddl, pCon->name, pos);
    // A name was given but no copy came back, so the copy failed and nothing has been changed yet.
    if (pCon->name != nullptr && name == nullptr) return;

    switch (pCon->type) {
        case ctKEY:
        case ctUNIQUE:
        case ctPRIMARY: {
            // A ROWID column that already carries a reference cannot also become a key. The test
            // relies on col->ref, which the ctFOREIGN case below sets, so that case repeats it
            // against a second reference.
            if (sch_col_data_type(col) == KIV_ROWID && col->ref != nullptr) {
                (void)DDL_RAISE(ddl, eDDL_SYNTAX, "invalid rowid primary key specification", pos);
                return;
            }
            // The clause normally has no column list, and AddKey then uses the current column. The
            // key's index is stored on the column afterwards, so it is there for the list form
            // too.
            SCH_KEY_INFO key = AddKey(ddl, name, pCon->key, pos);
            if (key == nullptr) return;
            (void)failed(ddl, sch_col_set_key(col, key->ndx), col->name, pos);
            return;
        }
        case ctFOREIGN: {
            if (sch_col_data_type(col) == KIV_ROWID && col->ref != nullptr) {
                (void)DDL_RAISE(ddl, eDDL_SYNTAX, "invalid rowid references specification", pos);
                return;
            }
            const KIV_REF_INDEX ndx = AddRef(ddl, name, pCon->ref, pos);
            if (ndx == kNoRef) return;
            (void)failed(ddl, sch_col_set_ref(col, ndx), col->name, pos);
            return;
        }
        case ctCHECK:
            // CHECK is refused in ALTER COLUMN, and also on a column with a domain. The text and
            // name go into the column's own type, and the name may be null.
            if (ddl->stype == ddlALTCOLUMN) {
                (void)DDL_RAISE(ddl, eDDL_ALTERCHECK, col->name, pos);
                return;
            }
            if (col->domain != nullptr) {
                (void)DDL_RAISE(ddl, eDDL_DOMAINCHECK, col->name, pos);
                return;
            }
            if (failed(ddl, sch_type_set_check_str(&col->type, pCon->t), col->name, pos)) return;
            (void)failed(ddl, sch_type_set_check_name(&col->type, name), col->name, pos);
            return;
        case ctNOTNULL: {
            // An explicit NULL default contradicts NOT NULL, so DEFAULT NULL followed by NOT NULL
            // is refused.
            const KIV_VALUE *def = sch_col_def(col);
            if (def != nullptr && def->status == vsNULL) {
                (void)DDL_RAISE(ddl, eDDL_NULLCONFLICT, col->name, pos);
                return;
            }
            // Only a table that existed before can hold rows with a NULL in this column, so a new
            // table or a compiled script skips the scan. The scan comes before convertCache, so a
            // refusal does not convert anything.
            if (ddl->alter_db && ddl->stype != ddlCRTABLE && !ddl->curTab->newTable) {
                KIV_BOOL_T hasNull = KIV_FALSE;
                (void)DDL_CALL_VALIDATE(ddl, checkForNulls, col->name, pos, col, &hasNull); // raises a failure
                if (hasNull) {
                    (void)DDL_RAISE(ddl, eDDL_NULLCONFLICT, col->name, pos);
                    return;
                }
                (void)DDL_CALL_DYNAMIC(ddl, convertCache, tbl->name, pos, tbl); // raises a failure
            }
            // The mark changes the row layout, so the table has to be finalized again right after
            // it.
            if (failed(ddl, sch_col_set_not_null(col, name), col->name, pos)) return;
            (void)failed(ddl, sch_tbl_finalize(tbl, ddlUnicode(ddl)), tbl->name, pos);
            return;
        }
        case ctNOVAL:
            return;
    }
}

// Handles constraints written on the table and not on a column. Keys and references go to the same
// AddKey and AddRef as column constraints, but nothing is recorded on a current column here.
void ddlSetTableConstraint(KIV_DDL ddl, const CONSTR_DATA *pCon, const YYTOKPOS *pos) {
    KIV_ASSERT(ddl->curTab != nullptr && ddl->curTab->ti != nullptr);
    // The grammar gives keys and references their specification.
    KIV_ASSERT(pCon->key != nullptr || (pCon->type != ctKEY && pCon->type != ctUNIQUE && pCon->type != ctPRIMARY));
    KIV_ASSERT(pCon->ref != nullptr || pCon->type != ctFOREIGN);
    SCH_TBL_INFO tbl = ddl->curTab->ti;
    const char *name = keepName(ddl, pCon->name, pos);
    if (pCon->name != nullptr && name == nullptr) return;

    switch (pCon->type) {
        case ctKEY:
            // A hash index finds equal values only: it cannot hold duplicates.
            if (pCon->key->method == KIV_KEY_METHOD_HASH) {
                (void)DDL_RAISE(ddl, eDDL_NONUNIQUEHASH, name != nullptr ? name : tbl->name, pos);
                return;
            }
            (void)AddKey(ddl, name, pCon->key, pos);
            return;
        case ctUNIQUE:
        case ctPRIMARY:
            (void)AddKey(ddl, name, pCon->key, pos);
            return;
        case ctFOREIGN:
            (void)AddRef(ddl, name, pCon->ref, pos);
            return;
        case ctCHECK:
            // The name may be null for an unnamed CHECK; it is stored apart from the text.
            if (failed(ddl, sch_tbl_set_check_name(tbl, name), name, pos)) return;
            (void)failed(ddl, sch_tbl_set_check_str(tbl, pCon->t), name, pos);
            return;
        case ctNOVAL:
        // NOT NULL needs a column, so at table level there is nothing to do.
        case ctNOTNULL:
            return;
    }
}

} // extern "C"
