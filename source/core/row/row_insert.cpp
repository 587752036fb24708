// row_insert.cpp - inserting one row: the checks that run before anything
// changes (row value, row limit, not-null columns, unique keys, owners),
// then the row, its columns and large objects, key entries and join entries
// made inside a nested update mark, and the insert triggers on either side.
//
// The checks come first so that the common refusals (a duplicate, a missing
// owner, a full table) cost no mark and no rollback. The key values built
// for the uniqueness test (each key's first instance tmpsv1) and the owners
// found (each reference currency's newOwner) are what the apply steps use:
// the row value is not read twice, and nothing between the checks and the
// apply steps writes those scratch fields.
#include "core/row/row_engine.h"

#include "core/blob/blob_io.h"
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "core/ref/ref_links.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

constexpr const char *kCreateFn = "create_row";

bool methodIn(KIV_KEY_METHOD method, unsigned mask) {
    return method <= KEY_METHOD_MAX && (mask & (1u << static_cast<unsigned>(method))) != 0;
}

// The column of a trigger column reference, NULL when the table lacks it.
SCH_COL_INFO_C triggerColumn(SCH_TBL_INFO_C ti, SCH_TRIG_COL_INFO_C tc) {
    return sch_get_col_by_index(ti, sch_trigcol_colid(tc));
}

// Points every new-value column of trig at rv's entry; false when rv lacks
// one (the trigger is then not fired).
bool bindNewValues(SCH_TBL_INFO_C ti, SCH_TRIG_INFO_C trig, KIV_ROW_VALUE rv) {
    for (uint16_t i = 0; i < sch_trig_num_colrefs(trig); ++i) {
        SCH_TRIG_COL_INFO_C tc = sch_trig_colref(trig, i);
        KIV_ASSERT(tc != nullptr);
        // An insert has no old row: a column of either kind reads the new value.
        if (sch_trigcol_ref(tc) == KIV_TRIG_OLD) continue;
        SCH_COL_INFO_C ci = triggerColumn(ti, tc);
        KIV_COL_VALUE *cv = ci != nullptr ? rv_find_col(rv, ci) : nullptr;
        if (cv == nullptr) return false;
        // The trigger's value pointers are the one part of the schema model a
        // row operation sets: they name the values of the row being changed.
        sch_trigcol_set_val(const_cast<SCH_TRIG_COL_INFO>(tc), &cv->value);
    }
    return true;
}

// The row-id primary key column of ti, or NULL.
SCH_COL_INFO_C rowIdKeyColumn(SCH_TBL_INFO_C ti) {
    SCH_KEY_INFO_C pk = sch_tbl_primary_key(ti);
    if (pk == nullptr || sch_key_method(pk) != KIV_KEY_METHOD_ROWID) return nullptr;
    SCH_ELEM_INFO_C e = sch_key_elem_c(pk, 0);
    return e != nullptr ? sch_elem_col(e) : nullptr;
}

// Everything one insert carries from step to step.
struct Insert {
    SCH_TBL_INFO_C ti;
    KIV_ROW_VALUE rv;
    KIV_SLOT slot; // requested, then chosen
    KIV_SLOT slotToDelete;
    KIV_BOOL_T canGrow;
    B_BT btKeyInfo;
    B_BT btJoinInfo;
    B_BT btBlobInfo;
    KIV_ERR hErr;
    DB_INSTANCE *dbi;
    KIV_DB db;
    KIV_DRAWER drawer;
    // Bit i: the i-th active key is a B-tree key whose locate (a unique
    // key's uniqueness test, another's locate at (value, expectedSlot))
    // left its instance's path at the new entry's place.
    uint64_t located;
    // The drawer's next slot when checkKeys ran and the row takes it; 0
    // otherwise.
    KIV_SLOT expectedSlot;
    // The instance of the i-th active key once looked up (the first
    // kKeysKept keys), so that each step of the insert finds it without a
    // search of the key records.
    static constexpr unsigned kKeysKept = 64;
    KEY_INST_CURR *inst[kKeysKept];
};

// Every entry has a value or is NULL.
KIV_RETCODE validateRowValue(const Insert &in) {
    if (in.rv == nullptr) return KIV_RAISE(in.hErr, eINVNULLARG, kCreateFn);
    for (KIV_COL_INDEX i = 0; i < in.rv->num_values; ++i) {
        const VAL_STATUS st = in.rv->values[i].value.status;
        if (st != vsOKAY && st != vsNULL)
            return KIV_RAISE_DETAIL(in.hErr, eNOCOLUMNVALUE, kCreateFn, "column %s", sch_col_name(in.rv->values[i].ci));
    }
    return sOKAY;
}

// A table at its maximum: a circular one drops its oldest row, another
// refuses.
KIV_RETCODE checkRowLimit(Insert &in) {
    const KIV_SLOT maxRows = sch_tbl_max_rows(in.ti);
    if (maxRows == 0) return sOKAY;
    KIV_SLOT total = 0;
    const KIV_RETCODE rc = iz_gettotal(in.drawer, &total, in.dbi, in.hErr);
    if (rc == sNOTFOUND) return sOKAY; // a drawer without item zero holds no row
    KIV_TRY(rc);
    if (total < maxRows) return sOKAY;
    if (sch_tbl_type(in.ti) != KIV_TABLE_CIRCULAR) return KIV_RAISE(in.hErr, eROWLIMIT, "rowCheckLimit");
    KIV_SLOT next = 0;
    KIV_TRY(iz_getnext(in.drawer, &next, in.hErr, in.dbi));
    KIV_ASSERT(next > maxRows);
    in.slotToDelete = next - maxRows;
    return sOKAY;
}

// Not-null columns have a value; a row-id primary key may be NULL (the row
// id fills it) but must be there.
KIV_RETCODE validateNotNull(const Insert &in) {
    SCH_COL_INFO_C ridCol = rowIdKeyColumn(in.ti);
    for (SCH_COL_INFO_C ci = sch_iterate_cols_active(in.ti, nullptr, KIV_FORWARD); ci != nullptr;
         ci = sch_iterate_cols_active(in.ti, ci, KIV_FORWARD)) {
        if (sch_col_nullable(ci)) continue;
        const KIV_COL_VALUE *cv = rv_find_col(in.rv, ci);
        if (ci == ridCol) {
            if (cv == nullptr) return sNOTFOUND;
            continue;
        }
        if (cv == nullptr || cv->value.status == vsNULL)
            return KIV_RAISE_DETAIL(in.hErr, eNULLCOLUMNVALUE, "rowValidateInsertCol", "column %s", sch_col_name(ci));
    }
    return sOKAY;
}

// The first instance (the one database changes go to) of ki, the n-th
// active key, kept in the insert for its next steps.
KIV_RETCODE keyInstanceOf(Insert &in, unsigned n, SCH_KEY_INFO_C ki, KEY_INST_CURR **kic) {
    if (n < Insert::kKeysKept && in.inst[n] != nullptr) {
        KIV_ASSERT(in.inst[n]->kc->ki == ki);
        *kic = in.inst[n];
        return sOKAY;
    }
    KEY_CURR *kc = nullptr;
    const KIV_RETCODE rc = getKeyCurr(in.btKeyInfo, ki, in.db, in.db->head.mtag, &kc);
    if (rc != sOKAY) return KIV_RAISE(in.hErr, rc, kCreateFn);
    KIV_ASSERT(kc->num_inst >= 1 && kc->key_inst_curr != nullptr);
    *kic = &kc->key_inst_curr[0];
    KIV_ASSERT((*kic)->dbi == in.dbi);
    if (n < Insert::kKeysKept) in.inst[n] = *kic;
    return sOKAY;
}

// A key whose uniqueness test is a B-tree locate of the new value: when it
// finds nothing, its path ends where the new entry goes.
bool locatesEntry(SCH_KEY_INFO_C ki) {
    const KIV_KEY_TYPE t = sch_key_type(ki);
    return sch_key_method(ki) == KIV_KEY_METHOD_BTREE && (t == KIV_KEY_TYPE_UNIQUE || t == KIV_KEY_TYPE_PRIMARY);
}

// The most keys whose B-tree locates run together; the rest locate one by
// one.
constexpr unsigned kTogether = 64;

// Builds each key's value into its tmpsv1 and tests the unique ones. The
// B-tree keys among them keep the test's path for their insertion when
// nothing can move it in between: the owner lookups of a table with
// references search keys too, so their paths are found again. When the row
// takes the drawer's next slot, the other B-tree keys are located too, at
// (value, that slot), so that their insertions need no descent of their
// own; all these locates descend together.
KIV_RETCODE checkKeys(Insert &in) {
    const bool keepPaths = sch_iterate_refs(in.ti, nullptr, KIV_FORWARD) == nullptr;
    in.located = 0;
    in.expectedSlot = 0;
    if (keepPaths && in.slot == 0) {
        KIV_SLOT next = 0;
        const KIV_RETCODE rc = iz_getnext(in.drawer, &next, in.hErr, in.dbi);
        if (rc == sOKAY) {
            in.expectedSlot = next;
            // The new row's place in the item cache's id index starts
            // loading while the keys are searched.
            if (BVSUBCACHE_C rows = dio_row_subcache(in.ti, in.dbi); rows != nullptr) dio_prefetch_row(rows, next, 0);
        } else if (rc != sNOTFOUND) {
            return rc;
        }
    }
    KEY_LOCATE loc[kTogether];
    unsigned locKey[kTogether];
    uint32_t nLoc = 0;
    unsigned n = 0;
    for (SCH_KEY_INFO_C ki = sch_iterate_keys_active(in.ti, nullptr, KIV_FORWARD); ki != nullptr;
         ki = sch_iterate_keys_active(in.ti, ki, KIV_FORWARD), ++n) {
        const KIV_KEY_METHOD method = sch_key_method(ki);
        if (method == KIV_KEY_METHOD_AVL) KIV_TRY(dbCheckReferencedIndex(in.db, ki, in.hErr));
        if (methodIn(method, KEY_METHOD_MASK_UNSUPPORTED)) return KIV_RAISE(in.hErr, eNOTIMPLEMENTED, kCreateFn);
        if (methodIn(method, KEY_METHOD_MASK_ROWID)) continue;
        KEY_INST_CURR *kic = nullptr;
        KIV_TRY(keyInstanceOf(in, n, ki, &kic));
        if (const KIV_RETCODE rc = sv_assign_from_rv(kic->tmpsv1, in.rv); rc != sOKAY)
            return KIV_RAISE(in.hErr, rc, kCreateFn);
        const bool unique = locatesEntry(ki);
        const bool ahead = !unique && method == KIV_KEY_METHOD_BTREE && in.expectedSlot != 0;
        if ((unique || ahead) && nLoc < kTogether && n < 64) {
            loc[nLoc] = KEY_LOCATE{kic, kic->tmpsv1, unique ? 0 : in.expectedSlot, sOKAY};
            locKey[nLoc++] = n;
        }
    }
    KIV_TRY(keyLocateTogether(loc, nLoc, in.hErr));
    // The tests in key order: the first key that refuses is the one named.
    n = 0;
    uint32_t at = 0;
    for (SCH_KEY_INFO_C ki = sch_iterate_keys_active(in.ti, nullptr, KIV_FORWARD); ki != nullptr;
         ki = sch_iterate_keys_active(in.ti, ki, KIV_FORWARD), ++n) {
        if (methodIn(sch_key_method(ki), KEY_METHOD_MASK_ROWID)) continue;
        KEY_INST_CURR *kic = nullptr;
        KIV_TRY(keyInstanceOf(in, n, ki, &kic));
        if (at < nLoc && locKey[at] == n) {
            const KIV_RETCODE rc = loc[at++].rc;
            if (locatesEntry(ki)) {
                if (rc == sOKAY) return keyCheckUnique(kic, kic->tmpsv1, in.hErr); // raises the duplicate
                if (keepPaths) in.located |= uint64_t{1} << n;
            } else if (rc == sNOTFOUND) {
                in.located |= uint64_t{1} << n;
            }
            continue;
        }
        KIV_TRY(keyCheckUnique(kic, kic->tmpsv1, in.hErr));
    }
    return sOKAY;
}

// Finds the owner of every reference of the table into its currency's
// newOwner (0: unlinked).
KIV_RETCODE findOwners(const Insert &in) {
    ROW_MOD_INFO mod{};
    mod.ti = in.ti;
    mod.rv = in.rv;
    mod.btKeyInfo = in.btKeyInfo;
    mod.btJoinInfo = in.btJoinInfo;
    mod.btBlobInfo = in.btBlobInfo;
    mod.hErr = in.hErr;
    mod.dbi = in.dbi;
    for (SCH_REF_INFO_C ri = sch_iterate_refs(in.ti, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_refs(in.ti, ri, KIV_FORWARD)) {
        JOIN_CURR *jc = nullptr;
        if (const KIV_RETCODE rc = getJoinCurr(in.btJoinInfo, ri, in.db->head.mtag, &jc); rc != sOKAY)
            return KIV_RAISE(in.hErr, rc, kCreateFn);
        KIV_SLOT owner = 0;
        KIV_TRY(rowFindReferencedRow(ri, &mod, jc, &owner));
        jc->tempInfo.newOwner = owner;
    }
    return sOKAY;
}

// The slot of the new row: the next one, or the one asked for.
KIV_RETCODE chooseSlot(Insert &in) {
    if (in.slot == 0) return dio_allocNextSlot(in.drawer, &in.slot, in.hErr, in.dbi);
    KIV_SLOT next = 0;
    KIV_TRY(iz_getnext(in.drawer, &next, in.hErr, in.dbi));
    if (in.slot < next) {
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        KIV_TRY(
            dio_get_item(in.ti, in.drawer, in.slot, NOPGHOLD, dio_read_row, nullptr, nullptr, &st, in.hErr, in.dbi));
        if ((st & KIV_DB_OBJ_CONTENT) != 0) return KIV_RAISE(in.hErr, eDUPLICATE, "rowid is already in use");
        return sOKAY;
    }
    if (in.canGrow != KIV_TRUE)
        return KIV_RAISE(in.hErr, eINVROWIDVAL, "rowid is larger than the next valid rowId value for the table");
    return iz_setnext(in.drawer, in.slot + 1, in.hErr, in.dbi);
}

// A large object's content written through the handle's position of the
// column, bound to the new row.
KIV_RETCODE writeLargeObject(const Insert &in, KIV_ROW *row, SCH_COL_INFO_C ci, const KIV_VALUE &value) {
    // A new row holds its columns in the buffer form, every one without value.
    if (row->format != KIV_ROW_FORMAT_BUFFER) return KIV_RAISE(in.hErr, eNOTIMPLEMENTED, "row_set_column_no_value");
    BLOB_INFO *bi = nullptr;
    if (const KIV_RETCODE rc = blobGetInfo(in.btBlobInfo, nullptr, ci, in.dbi, in.db->head.mtag, &bi); rc != sOKAY)
        return KIV_RAISE(in.hErr, rc, kCreateFn);
    KIV_TRY(validateBlobInfo(bi, in.slot, in.hErr, in.dbi));
    if (blobseek(0, B_START, bi, in.hErr) != sOKAY) bi->size = 0;
    KIV_ASSERT(value.len == 0 || value.vt.pv != nullptr);
    return blobwrite(bi, in.hErr, value.vt.pv, value.len);
}

// Every active column from its entry.
KIV_RETCODE storeColumns(const Insert &in, KIV_ROW *row) {
    for (SCH_COL_INFO_C ci = sch_iterate_cols_active(in.ti, nullptr, KIV_FORWARD); ci != nullptr;
         ci = sch_iterate_cols_active(in.ti, ci, KIV_FORWARD)) {
        const KIV_COL_VALUE *cv = rv_find_col(in.rv, ci);
        if (cv == nullptr) return sNOTFOUND;
        KIV_ASSERT(cv->value.status == vsOKAY || cv->value.status == vsNULL);
        if (sch_col_is_lob(ci) != KIV_TRUE) {
            KIV_TRY(row_update_column(row, ci, &cv->value));
        } else if (cv->value.status == vsNULL) {
            KIV_TRY(row_set_blob_null_col_buffer(row, ci, 0, 0));
        } else {
            KIV_TRY(writeLargeObject(in, row, ci, cv->value));
        }
    }
    return sOKAY;
}

// The entries of the values checkKeys built, each unique B-tree key's at
// the place its test found.
KIV_RETCODE addKeyEntries(Insert &in) {
    unsigned n = 0;
    for (SCH_KEY_INFO_C ki = sch_iterate_keys_active(in.ti, nullptr, KIV_FORWARD); ki != nullptr;
         ki = sch_iterate_keys_active(in.ti, ki, KIV_FORWARD), ++n) {
        const KIV_KEY_METHOD method = sch_key_method(ki);
        if (methodIn(method, KEY_METHOD_MASK_UNSUPPORTED)) return KIV_RAISE(in.hErr, eNOTIMPLEMENTED, kCreateFn);
        if (methodIn(method, KEY_METHOD_MASK_ROWID)) continue;
        if (!methodIn(method, KEY_METHOD_MASK_INDEXED)) return KIV_RAISE(in.hErr, eSYS_ERROR, "unknown index type");
        KEY_INST_CURR *kic = nullptr;
        KIV_TRY(keyInstanceOf(in, n, ki, &kic));
        // A key located at the expected slot keeps its place only if the
        // row took that slot.
        const bool atLocate =
            n < 64 && (in.located & (uint64_t{1} << n)) != 0 && (locatesEntry(ki) || in.slot == in.expectedSlot);
        KIV_ASSERT(!atLocate || sch_key_method(ki) == KIV_KEY_METHOD_BTREE);
        KIV_TRY(keyAddEntry(kic, kic->tmpsv1, in.slot, atLocate ? KIV_TRUE : KIV_FALSE, in.hErr));
    }
    return sOKAY;
}

// Links the new row to every owner found.
KIV_RETCODE connectOwners(const Insert &in, KIV_ROW *row) {
    for (SCH_REF_INFO_C ri = sch_iterate_refs(in.ti, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_refs(in.ti, ri, KIV_FORWARD)) {
        JOIN_CURR *jc = nullptr;
        KIV_TRY(findJoinCurr(in.btJoinInfo, ri, &jc));
        if (jc->tempInfo.newOwner == 0) continue;
        if (const KIV_RETCODE rc = srtv_assign_from_rv(jc->tempInfo.newSrtv, in.rv); rc != sOKAY)
            return KIV_RAISE(in.hErr, rc, kCreateFn);
        KIV_TRY(rowConnect(ri, jc->tempInfo.newOwner, in.slot, row, jc->tempInfo.newSrtv, in.hErr, in.dbi));
    }
    return sOKAY;
}

// Steps run under the nested mark: the row item, its columns, key and join
// entries, the write, the circular drop and the after triggers.
KIV_RETCODE insertUnderMark(Insert &in) {
    KIV_TRY(chooseSlot(in));
    KIV_ASSERT(in.slot != 0);
    KIV_DB_OBJ *obj = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(dio_new_item(in.ti, in.drawer, in.slot, dio_create_row, &obj, h.out(), in.hErr, in.dbi));
    KIV_ROW *row = &obj->obj.row;
    KIV_RETCODE rc = storeColumns(in, row);
    if (rc == sOKAY) rc = addKeyEntries(in);
    if (rc == sOKAY) rc = connectOwners(in, row);
    if (rc != sOKAY) return rc; // the mark's rollback takes the row and the total back
    KIV_TRY(h.write());
    if (in.slotToDelete != 0) {
        KIV_TRY(delete_row(nullptr, in.ti, in.slotToDelete, in.btKeyInfo, in.btJoinInfo, in.btBlobInfo, KIV_TRUE,
                           in.hErr, in.dbi));
    }
    if (in.db->trigStatus == KIV_TRIGGERS_ON) {
        rc = rowFireInsertTrig(in.db, in.ti, in.rv, KIV_TRIG_AFTER);
        if (rc != sOKAY) return KIV_RAISE(in.hErr, rc, "rowFireInsertTrig");
    }
    return sOKAY;
}

} // namespace

KIV_RETCODE getPrimaryKeyRowIdValue(SCH_TBL_INFO_C ti, KIV_ROW_VALUE rv, KIV_VALUE **value) {
    if (rv == nullptr || value == nullptr) return eINVNULLARG;
    KIV_ASSERT(ti != nullptr);
    SCH_COL_INFO_C ci = rowIdKeyColumn(ti);
    KIV_COL_VALUE *cv = ci != nullptr ? rv_find_col(rv, ci) : nullptr;
    if (cv == nullptr) return sNOTFOUND;
    *value = &cv->value;
    return sOKAY;
}

KIV_RETCODE rowFireInsertTrig(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROW_VALUE rv, KIV_TRIG_TIMING when) {
    if (rv == nullptr) return eINVNULLARG;
    KIV_ASSERT(db != nullptr && ti != nullptr && rv->ti == ti);
    KIV_ASSERT(when == KIV_TRIG_BEFORE || when == KIV_TRIG_AFTER);
    if (db->trigFcn == nullptr) return sOKAY;
    for (SCH_TRIG_INFO_C trig = sch_tbl_triggers(ti); trig != nullptr; trig = trig->next) {
        if (sch_trig_timing(trig) != when || sch_trig_event(trig) != KIV_TRIG_INSERT) continue;
        if (!bindNewValues(ti, trig, rv)) continue;
        KIV_TRY(db->trigFcn(db->trigSQL, sch_trig_sqltrig(trig), rv->tag));
    }
    return sOKAY;
}

KIV_RETCODE create_row(SCH_TBL_INFO_C ti, KIV_ROW_VALUE rv, KIV_SLOT slot, KIV_SLOT *new_slot, KIV_BOOL_T canGrow,
                       B_BT btKeyInfo, B_BT btJoinInfo, B_BT btBlobInfo, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(ti != nullptr && dbi != nullptr && new_slot != nullptr);
    KIV_DB db = dbi->head.db;
    KIV_ASSERT(db != nullptr);
    Insert in{};
    in.ti = ti;
    in.rv = rv;
    in.slot = slot;
    in.canGrow = canGrow;
    in.btKeyInfo = btKeyInfo;
    in.btJoinInfo = btJoinInfo;
    in.btBlobInfo = btBlobInfo;
    in.hErr = hErr != nullptr ? hErr : db->head.hErr;
    in.dbi = dbi;
    in.db = db;
    in.drawer = sch_tbl_drawer(ti);
    KIV_ASSERT(in.drawer != KIV_NO_DRAWER);

    if (db->trigStatus == KIV_TRIGGERS_ON) {
        if (const KIV_RETCODE rc = rowFireInsertTrig(db, ti, rv, KIV_TRIG_BEFORE); rc != sOKAY)
            return KIV_RAISE(in.hErr, rc, "rowFireInsertTrig");
        // A before trigger may have set the row id.
        KIV_VALUE *rid = nullptr;
        if (getPrimaryKeyRowIdValue(ti, rv, &rid) == sOKAY && rid->status == vsOKAY)
            in.slot = static_cast<KIV_SLOT>(rid->vt.ridv);
    }
    KIV_TRY(validateRowValue(in));
    KIV_TRY(checkRowLimit(in));
    KIV_TRY(validateNotNull(in));
    KIV_TRY(checkKeys(in));
    KIV_TRY(findOwners(in));

    KIV_TRANS mark = nullptr;
    KIV_TRY(dbTransMark(db, kCreateFn, KIV_TRANS_NESTED_UPDATE, in.hErr, &mark));
    const KIV_RETCODE rc = insertUnderMark(in);
    if (rc != sOKAY) {
        // The rollback's own failure cannot be told apart from the insert's;
        // the insert's code is the one the caller acts on.
        (void)transEndRollback(mark);
        return rc;
    }
    KIV_TRY(transFree(mark));
    *new_slot = in.slot;
    return sOKAY;
}
