// key_maint.cpp - the upkeep of one key's entries for the row engine: the
// per-method dispatch that locates, adds and removes an entry through a
// key's instance currency, the uniqueness rule, and the steps an update and
// a deletion run for every key of their table.
//
// Every index position of a currency is void once the index may have
// changed, and a locate moves the instance's position as well: after each
// such step the currencies over the key become KEYREPOS (keycurr_reset for
// the one used, key_reset for the handle's and the key-scan cursors'), so a
// scan finds its place again by value and slot. That holds for insertions
// of every method: a hash bucket or an R-tree node may split and an AVL
// row gain a new neighbour under a position as much as a B-tree node.
#include "base/errors/errorapi.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "core/trans/trans.h"

namespace {

KIV_DB dbOf(const KEY_INST_CURR *kic) {
    KIV_ASSERT(kic != nullptr && kic->kc != nullptr && kic->kc->db != nullptr && kic->dbi != nullptr);
    return kic->kc->db;
}

SCH_KEY_INFO_C keyOf(const KEY_INST_CURR *kic) {
    KIV_ASSERT(kic != nullptr && kic->kc != nullptr && kic->kc->ki != nullptr);
    return kic->kc->ki;
}

KIV_ERR errOr(KIV_ERR hErr, KIV_DB db) { return hErr != nullptr ? hErr : db->head.hErr; }

bool sameKey(SCH_KEY_INFO_C a, SCH_KEY_INFO_C b) {
    return a == b || (sch_key_tbl_ndx(a) == sch_key_tbl_ndx(b) && sch_key_ndx(a) == sch_key_ndx(b));
}

bool isUniqueKey(SCH_KEY_INFO_C ki) {
    const KIV_KEY_TYPE t = sch_key_type(ki);
    return t == KIV_KEY_TYPE_UNIQUE || t == KIV_KEY_TYPE_PRIMARY;
}

// eDUPLICATE for a value the unique key ki holds already, naming the key.
KIV_RETCODE duplicateIn(SCH_KEY_INFO_C ki, KIV_ERR hErr, const char *fn) {
    return KIV_RAISE_DETAIL(hErr, eDUPLICATE, fn, "key %s", sch_key_name(ki));
}

bool methodIn(KIV_KEY_METHOD m, uint32_t mask) {
    const auto n = static_cast<uint32_t>(m);
    return n <= KEY_METHOD_MAX && ((1u << n) & mask) != 0;
}

// The methods without index work: NOVAL, MONO and VIRTUAL are refused, a
// method number beyond the known ones is a damaged schema.
KIV_RETCODE refuseMethod(KIV_KEY_METHOD m, KIV_ERR hErr, const char *fn) {
    if (static_cast<uint32_t>(m) > KEY_METHOD_MAX) return KIV_RAISE(hErr, eSYS_ERROR, fn);
    KIV_ASSERT(methodIn(m, KEY_METHOD_MASK_UNSUPPORTED));
    return KIV_RAISE(hErr, eNOTIMPLEMENTED, fn);
}

// An R-tree value of NULLs only: no entry, never a duplicate.
bool rtreeNull(KIV_SEARCH_VAL sv) {
    KIV_BOOL_T allNull = KIV_FALSE;
    const KIV_RETCODE rc = sv_is_all_null(sv, &allNull);
    KIV_ASSERT(rc == sOKAY);
    (void)rc; // always sOKAY
    return allNull != KIV_FALSE;
}

// The hash index works through a context of its own; the global depth it
// reads is kept in the instance between calls.
template <class Op>
KIV_RETCODE withHash(KEY_INST_CURR *kic, Op op) {
    HASH_INFO hi{keyOf(kic), kic->dbi, kic->depth, nullptr, nullptr};
    const KIV_RETCODE rc = op(&hi);
    kic->depth = hi.depth;
    return rc;
}

// The search of exactly sv's box, on any row.
KIV_RETCODE rtreeExact(KEY_INST_CURR *kic, KIV_SEARCH_VAL sv, R_TREE_SEARCH *search, KIV_ERR hErr) {
    KIV_ASSERT(sv->num_elems >= 1 && sv->values != nullptr);
    *search = R_TREE_SEARCH{};
    search->type = KIV_RTREE_EXACT;
    search->slot = 0;
    return getBoundaryFromValue(&kic->curr.rt, &sv->values[0], search->box, hErr);
}

// The index of kic's key changed (or its positions moved): every currency
// over it finds its place again before it moves, and learns whether an
// R-tree change moved entries to other nodes on its way.
void voidPositions(KEY_INST_CURR *kic) {
    KIV_DB db = dbOf(kic);
    key_forget_leaf(kic); // the step moved kic's path, and may have changed the leaf
    KIV_BOOL_T reshaped = KIV_FALSE;
    if (sch_key_method(keyOf(kic)) == KIV_KEY_METHOD_RTREE) {
        reshaped = kic->curr.rt.reshaped;
        kic->curr.rt.reshaped = KIV_FALSE;
    }
    if (reshaped)
        keycurr_reshaped(kic->kc, db);
    else
        keycurr_reset(kic->kc, db);
    key_reset_others(keyOf(kic), db, reshaped, kic->kc);
}

// The first instance of ki's currency: kc when it is ki's, else the
// handle's (made on first use).
KIV_RETCODE currencyFor(SCH_KEY_INFO_C ki, KEY_CURR *kc, B_BT btKeyInfo, KIV_DB db, KIV_UNO uno, KEY_INST_CURR **pkic) {
    if (kc == nullptr || kc->ki == nullptr || !sameKey(kc->ki, ki)) {
        KIV_ASSERT(btKeyInfo != nullptr);
        KIV_TRY(getKeyCurr(btKeyInfo, ki, db, db->head.mtag, &kc));
    }
    KIV_ASSERT(kc->db == db && kc->num_inst > uno);
    *pkic = keyInstance(kc, uno);
    return sOKAY;
}

} // namespace

KIV_RETCODE keyLocateValue(KEY_INST_CURR *kic, KIV_SEARCH_VAL sv, KIV_ERR hErr) {
    static const char kFn[] = "keyLocateValue";
    SCH_KEY_INFO_C ki = keyOf(kic);
    hErr = errOr(hErr, dbOf(kic));
    KIV_ASSERT(sv != nullptr && sv->ki != nullptr && sameKey(sv->ki, ki));
    KIV_RETCODE rc = sOKAY;
    switch (sch_key_method(ki)) {
        case KIV_KEY_METHOD_BTREE: {
            KEY_BTREE_SEARCH s;
            keyBtreeSearch(sv, &s);
            rc = btree_locpos(s.fcns, kic, &kic->curr.bt, KIV_FORWARD, s.value, 0, hErr, nullptr, nullptr);
            break;
        }
        case KIV_KEY_METHOD_HASH:
            rc = withHash(kic, [&](HASH_INFO *hi) {
                HASH_CURR at{}; // only whether the value is there counts
                return hash_locpos(hi, &at, KIV_FORWARD, sv, 0, hErr);
            });
            break;
        case KIV_KEY_METHOD_AVL:
            rc = avl_locpos(ki, &kic->curr.avl, KIV_FORWARD, sv, 0, hErr, kic->dbi);
            break;
        case KIV_KEY_METHOD_RTREE: {
            if (rtreeNull(sv)) return sNOTFOUND; // never indexed
            R_TREE_SEARCH search;
            KIV_TRY(rtreeExact(kic, sv, &search, hErr));
            rc = rtree_locpos(&kic->curr.rt, &search, KIV_FORWARD, hErr);
            break;
        }
        case KIV_KEY_METHOD_ROWID: // the row id is the key: nothing to look up
            return KIV_RAISE(hErr, eNOTIMPLEMENTED, kFn);
        default:
            return refuseMethod(sch_key_method(ki), hErr, kFn);
    }
    voidPositions(kic);
    return rc;
}

KIV_RETCODE keyLocateTogether(KEY_LOCATE *loc, uint32_t n, KIV_ERR hErr) {
    KIV_ASSERT(loc != nullptr || n == 0);
    for (uint32_t first = 0; first < n; first += B_TREE_TOGETHER_MAX) {
        const uint32_t count = n - first < B_TREE_TOGETHER_MAX ? n - first : B_TREE_TOGETHER_MAX;
        // The searches' values may point into their records: they stay put.
        KEY_BTREE_SEARCH s[B_TREE_TOGETHER_MAX];
        B_TREE_SEARCH b[B_TREE_TOGETHER_MAX];
        for (uint32_t i = 0; i < count; ++i) {
            KEY_LOCATE &l = loc[first + i];
            KIV_ASSERT(l.sv != nullptr && sameKey(l.sv->ki, keyOf(l.kic)));
            KIV_ASSERT(sch_key_method(keyOf(l.kic)) == KIV_KEY_METHOD_BTREE);
            keyBtreeSearch(l.sv, &s[i]);
            b[i] = B_TREE_SEARCH{s[i].fcns, l.kic, &l.kic->curr.bt, s[i].value, l.id, keyBtreePrefetchNode, sOKAY};
        }
        const KIV_RETCODE rc = btree_locate_together(b, count, errOr(hErr, dbOf(loc[first].kic)));
        for (uint32_t i = 0; i < count; ++i) {
            loc[first + i].rc = b[i].rc;
            voidPositions(loc[first + i].kic);
        }
        KIV_TRY(rc);
    }
    return sOKAY;
}

KIV_RETCODE keyCheckUnique(KEY_INST_CURR *kic, KIV_SEARCH_VAL sv, KIV_ERR hErr) {
    SCH_KEY_INFO_C ki = keyOf(kic);
    hErr = errOr(hErr, dbOf(kic));
    const KIV_KEY_METHOD m = sch_key_method(ki);
    if (!isUniqueKey(ki) || m == KIV_KEY_METHOD_ROWID) return sOKAY;
    if (m == KIV_KEY_METHOD_RTREE && rtreeNull(sv)) return sOKAY;
    const KIV_RETCODE rc = keyLocateValue(kic, sv, hErr);
    if (rc == sOKAY) return duplicateIn(ki, hErr, "keyCheckUnique");
    return rc == sNOTFOUND ? sOKAY : rc;
}

KIV_RETCODE keyAddEntry(KEY_INST_CURR *kic, KIV_SEARCH_VAL sv, KIV_SLOT slot, KIV_BOOL_T atLocate, KIV_ERR hErr) {
    static const char kFn[] = "keyAddEntry";
    SCH_KEY_INFO_C ki = keyOf(kic);
    hErr = errOr(hErr, dbOf(kic));
    KIV_ASSERT(sv != nullptr && slot != 0);
    KIV_RETCODE rc = sOKAY;
    switch (sch_key_method(ki)) {
        case KIV_KEY_METHOD_BTREE: {
            KEY_BTREE_SEARCH s;
            keyBtreeSearch(sv, &s);
            rc = btree_insert(s.fcns, kic, atLocate ? &kic->curr.bt : nullptr, s.value, slot, hErr);
            break;
        }
        case KIV_KEY_METHOD_HASH:
            rc = withHash(kic, [&](HASH_INFO *hi) { return hash_insert(hi, sv, slot, hErr); });
            // The row's own entry is there already: as with the other
            // methods, an entry is never added twice.
            if (rc == sDUPLICATE) rc = duplicateIn(ki, hErr, kFn);
            break;
        case KIV_KEY_METHOD_AVL:
            rc = avl_insert(ki, sv, slot, hErr, kic->dbi);
            break;
        case KIV_KEY_METHOD_RTREE:
            if (rtreeNull(sv)) return sOKAY;
            rc = rtree_insert(&kic->curr.rt, &sv->values[0], slot, hErr);
            break;
        case KIV_KEY_METHOD_ROWID:
            return sOKAY;
        default:
            return refuseMethod(sch_key_method(ki), hErr, kFn);
    }
    // A failure may have split nodes on its way: positions are void either way.
    voidPositions(kic);
    return rc;
}

KIV_RETCODE keyRemoveEntry(KEY_INST_CURR *kic, KIV_SEARCH_VAL sv, KIV_SLOT slot, KIV_ERR hErr) {
    static const char kFn[] = "keyRemoveEntry";
    SCH_KEY_INFO_C ki = keyOf(kic);
    hErr = errOr(hErr, dbOf(kic));
    KIV_ASSERT(sv != nullptr && slot != 0);
    KIV_RETCODE rc = sOKAY;
    switch (sch_key_method(ki)) {
        case KIV_KEY_METHOD_BTREE:
            rc = btree_delete(&index_btree_fcns, kic, &kic->curr.bt, sv, slot, hErr);
            break;
        case KIV_KEY_METHOD_HASH:
            rc = withHash(kic, [&](HASH_INFO *hi) { return hash_delete(hi, sv, slot, hErr); });
            break;
        case KIV_KEY_METHOD_AVL:
            rc = avl_delete(ki, sv, slot, hErr, kic->dbi);
            break;
        case KIV_KEY_METHOD_RTREE:
            if (rtreeNull(sv)) return sOKAY;
            rc = rtree_delete(&kic->curr.rt, &sv->values[0], slot, hErr);
            break;
        case KIV_KEY_METHOD_ROWID:
            return sOKAY;
        default:
            return refuseMethod(sch_key_method(ki), hErr, kFn);
    }
    voidPositions(kic);
    // Every live row has its entry: one that is missing means the index
    // and the table disagree, which no caller can mend by going on.
    if (rc == sNOTFOUND) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    return rc;
}

KIV_RETCODE keyInsertEntry(KEY_INST_CURR *kic, KIV_SEARCH_VAL sv, KIV_SLOT slot, KIV_ERR hErr) {
    SCH_KEY_INFO_C ki = keyOf(kic);
    hErr = errOr(hErr, dbOf(kic));
    const KIV_KEY_METHOD m = sch_key_method(ki);
    const bool tested =
        isUniqueKey(ki) && methodIn(m, KEY_METHOD_MASK_INDEXED) && !(m == KIV_KEY_METHOD_RTREE && rtreeNull(sv));
    if (!tested) return keyAddEntry(kic, sv, slot, KIV_FALSE, hErr);
    KIV_TRY(keyCheckUnique(kic, sv, hErr));
    // The locate just left a B-tree position at the value's place.
    return keyAddEntry(kic, sv, slot, m == KIV_KEY_METHOD_BTREE ? KIV_TRUE : KIV_FALSE, hErr);
}

KIV_RETCODE dbCheckReferencedIndex(KIV_DB db, SCH_KEY_INFO_C ki, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && ki != nullptr);
    hErr = errOr(hErr, db);
    for (uint16_t i = 0; i < sch_key_num_elems(ki); ++i) {
        SCH_ELEM_INFO_C e = sch_key_elem_c(ki, i);
        KIV_ASSERT(e != nullptr);
        SCH_REF_INFO_C ri = sch_col_ref(sch_elem_col(e));
        if (ri == nullptr) continue;
        KIV_TRY(dbValidateTableRead(db, sch_ref_owner(ri), hErr));
    }
    return sOKAY;
}

KIV_RETCODE compareUpdatedIndex(SCH_KEY_INFO_C ki, KIV_KEY_METHOD method, KEY_INST_CURR *kic, KIV_ERR hErr) {
    static const char kFn[] = "compareUpdatedIndex";
    KIV_ASSERT(ki != nullptr && sameKey(keyOf(kic), ki));
    KIV_ASSERT(kic->tmpsv1 != nullptr && kic->tmpsv2 != nullptr);
    KIV_DB db = dbOf(kic);
    hErr = errOr(hErr, db);
    kic->cmp = sv_compare_to_key(kic->tmpsv1, kic->tmpsv2->values);
    if (kic->cmp == KIV_EQ) return sOKAY;
    if (!methodIn(method, KEY_METHOD_MASK_INDEXED)) return KIV_RAISE(hErr, eSYS_ERROR, kFn);
    if (method == KIV_KEY_METHOD_AVL) KIV_TRY(dbCheckReferencedIndex(db, ki, hErr));
    if (!isUniqueKey(ki)) return sOKAY;
    if (method == KIV_KEY_METHOD_RTREE && rtreeNull(kic->tmpsv2)) return sOKAY;
    const KIV_RETCODE rc = keyLocateValue(kic, kic->tmpsv2, hErr);
    if (rc == sOKAY) return duplicateIn(ki, hErr, kFn);
    return rc == sNOTFOUND ? sOKAY : rc;
}

KIV_RETCODE keyChangeInstance(SCH_KEY_INFO_C ki, KEY_CURR *kc, B_BT btKeyInfo, KIV_DB db, KEY_INST_CURR **kic) {
    KIV_ASSERT(ki != nullptr && db != nullptr && kic != nullptr);
    return currencyFor(ki, kc, btKeyInfo, db, 0, kic);
}

KIV_RETCODE applyUpdateIndex(SCH_KEY_INFO_C ki, KIV_SLOT slot, KEY_CURR *kc, B_BT btKeyInfo, KIV_DB db) {
    static const char kFn[] = "applyUpdateIndex";
    KIV_ASSERT(ki != nullptr && db != nullptr && slot != 0);
    KIV_ERR hErr = db->head.hErr;
    KEY_INST_CURR *kic = nullptr;
    KIV_TRY(currencyFor(ki, kc, btKeyInfo, db, 0, &kic));
    if (kic->cmp != KIV_EQ) {
        if (!methodIn(sch_key_method(ki), KEY_METHOD_MASK_INDEXED)) return KIV_RAISE(hErr, eNOTIMPLEMENTED, kFn);
        KIV_TRY(keyRemoveEntry(kic, kic->tmpsv1, slot, hErr));
        KIV_TRY(keyAddEntry(kic, kic->tmpsv2, slot, KIV_FALSE, hErr));
    }
    voidPositions(kic);
    return sOKAY;
}

KIV_RETCODE rowApplyDeleteIndex(SCH_KEY_INFO_C ki, ROW_MOD_INFO *mod) {
    static const char kFn[] = "rowApplyDeleteIndex";
    KIV_ASSERT(ki != nullptr && mod != nullptr && mod->dbi != nullptr && mod->row != nullptr && mod->slot != 0);
    KIV_DB db = mod->dbi->head.db;
    KIV_ASSERT(db != nullptr);
    KIV_ERR hErr = errOr(mod->hErr, db);
    const KIV_KEY_METHOD m = sch_key_method(ki);
    if (m == KIV_KEY_METHOD_ROWID) return sOKAY;
    if (!methodIn(m, KEY_METHOD_MASK_INDEXED)) return refuseMethod(m, hErr, kFn);
    KEY_INST_CURR *kic = nullptr;
    KIV_TRY(
        currencyFor(ki, mod->kc, mod->btKeyInfo != nullptr ? mod->btKeyInfo : db->btKeyInfo, db, mod->dbi->uno, &kic));
    KIV_ASSERT(kic->dbi == mod->dbi);
    if (const KIV_RETCODE rc = sv_assign_from_row(kic->tmpsv1, mod->row); rc != sOKAY) return KIV_RAISE(hErr, rc, kFn);
    KIV_TRY(keyRemoveEntry(kic, kic->tmpsv1, mod->slot, hErr));
    voidPositions(kic);
    return sOKAY;
}

KIV_RETCODE rowApplyDeleteIndexes(ROW_MOD_INFO *mod) {
    KIV_ASSERT(mod != nullptr && mod->ti != nullptr);
    for (SCH_KEY_INFO_C ki = sch_iterate_keys_active(mod->ti, nullptr, KIV_FORWARD); ki != nullptr;
         ki = sch_iterate_keys_active(mod->ti, ki, KIV_FORWARD))
        KIV_TRY(rowApplyDeleteIndex(ki, mod));
    return sOKAY;
}
