/*
 * row_update_steps.h - the steps that a whole-row update (update_row) and a
 * one-column update (dbiUpdateColumn) share (internal to the row floor; the
 * definitions are in row_update.cpp).
 *
 * A change is described by its new values: a row value carrying the whole
 * new row, or one column with its value over the row's other columns
 * (NewValues). Every step reads the new value of a column through
 * newColumnValue, so the two updates decide "changed" one way: an entry
 * neither vsOKAY nor vsNULL leaves its column, and the column type's
 * compare decides the rest (hasColumnValueChanged).
 *
 * Scratch state. The key currencies' tmpsv1, tmpsv2 and cmp and the
 * reference currencies' tempInfo belong to the handle, so the update of a
 * member that a cascade rewrites overwrites them when its table is the
 * owner's own (a table that references itself). An update whose owner side
 * rewrote members therefore computes its key and member-side state again
 * before it applies them; the owner-side steps read nothing that a
 * member's update could have changed (whether the referenced key changes is
 * computed again, and the walk itself finds the members).
 *
 * Re-entry. A cascade that reaches a row that this change, or one that led
 * to it, is updating (a row that is its own member, owners in a cycle)
 * does not update it again (the row is held for writing by that change,
 * and a nested update would work on another version of the item): its
 * referencing columns take the cascaded values in that change's own row
 * value, which re-validates its keys and member side after its cascades.
 * A CASCADE keeps the row with the owner it came from (whose key the
 * values are) without looking it up. A change that sets those columns
 * itself keeps its values (the row no longer refers to the old key); one
 * whose new values would change a key that references refer to (the
 * cascade would start again from it) is refused with eREFINTEGRITY
 * ("mergeCascadeBack"), and so is a one-column change, which has no row
 * value to take them (eNOTIMPLEMENTED). C++ only.
 */
#ifndef KIV_CORE_ROW_UPDATE_STEPS_H
#define KIV_CORE_ROW_UPDATE_STEPS_H

#include "core/item/item.h"
#include "core/key_structs.h"

namespace kiv::rowupdate {

/* The new values of one change: the whole row's (rv), or one column ci
 * taking value (rv NULL). */
struct NewValues {
    KIV_ROW_VALUE rv;
    SCH_COL_INFO_C ci;
    const KIV_VALUE *value;
};

/* The most references through which a cascade that came back may keep a
 * row with its owner. */
constexpr uint16_t kKeptOwners = 8;

/* One row change from step to step. mod.row is the row held for writing
 * through h; fn names the operation in its failures. */
struct Update {
    ROW_MOD_INFO mod;
    NewValues nv;
    KIV_DB db;
    kiv::ItemGuard h;
    const Update *parent; /* the change whose cascade this one is, or NULL */
    const char *fn;
    /* References (besides mod.ri_mem_ignore) in which the row keeps its
     * owner: a cascade that came back set their referencing columns. */
    SCH_REF_INFO_C keptOwners[kKeptOwners];
    uint16_t numKeptOwners;
    bool quiet; /* no trigger fires (a one-column change done whole) */
};

/* *value = the new value of ci, or NULL when the change leaves ci as it
 * is. sNOTFOUND (unraised) for a row value without an entry for ci. */
KIV_NODISCARD KIV_RETCODE newColumnValue(const NewValues &nv, SCH_COL_INFO_C ci, const KIV_VALUE **value);
/* *changes = ci's new value differs from the row's (row_get_column's
 * codes, unraised). */
KIV_NODISCARD KIV_RETCODE columnChanges(const Update &up, SCH_COL_INFO_C ci, bool *changes);

/* The instance of ki a change runs through (keyChangeInstance), failures
 * raised with up.fn. Then its tmpsv1 takes the row's key value and tmpsv2
 * the new one (keyValues). */
KIV_NODISCARD KIV_RETCODE keyInstanceFor(const Update &up, SCH_KEY_INFO_C ki, KEY_INST_CURR **kic);
KIV_NODISCARD KIV_RETCODE keyValues(const Update &up, KEY_INST_CURR *kic);
/* Whether the value of a row-id key ki changes: unchanged when the new
 * value of its column is the row's own id (or is not given). eINVNULLARG
 * for a key without column; sNOTFOUND for a row value without its entry. */
KIV_NODISCARD KIV_RETCODE rowIdKeyChanges(const Update &up, SCH_KEY_INFO_C ki, bool *changes);

/* Owner side, validation, for one reference ri owned by the table: clears
 * its currency's hasMembers; when the referenced key's value changes, an
 * owner with members is refused (eHASMEMBERS) by NOVAL and RESTRICT, and
 * needs the member table writable for SET NULL and for a CASCADE whose
 * members must be rewritten (sch_ref_requires_write_for_update), which
 * sets hasMembers and *rewrites. eNOTIMPLEMENTED for a referenced key of
 * the NOVAL, MONO or VIRTUAL method, eSYS_ERROR for another one without
 * index; the checks' codes. */
KIV_NODISCARD KIV_RETCODE checkOwnerRef(const Update &up, SCH_REF_INFO_C ri, bool *rewrites);
/* Owner side, apply, for one such reference: when the referenced key's
 * value changes, every member is rewritten in join order by
 * updateReferencingCols, with NULL referencing columns (SET NULL) or the
 * owner's new key values (CASCADE). The reference's column-value array is
 * filled before each member (a member's own cascade may use it) and left
 * empty. */
KIV_NODISCARD KIV_RETCODE rewriteMembers(const Update &up, SCH_REF_INFO_C ri);

/* The owner the new referencing values of ri name (the row's value for a
 * column the change leaves): 0 when all are NULL; a row-id key through
 * findNewOwnerByRowId, another through ri's currency's tmpkey and
 * findNewOwnerByKey. eREFINTEGRITY raised with fn for an owner that does
 * not exist; eSYS_ERROR for a key method without lookup. */
KIV_NODISCARD KIV_RETCODE findNewOwner(const Update &up, SCH_REF_INFO_C ri, JOIN_CURR *jc, const char *fn,
                                       KIV_SLOT *owner);
/* *changes = one of ri's sort columns changes. */
KIV_NODISCARD KIV_RETCODE sortColumnsChange(const Update &up, SCH_REF_INFO_C ri, bool *changes);
/* Marks jc changed with newOwner and takes its oldSrtv from the row and
 * its newSrtv from the new values. */
KIV_NODISCARD KIV_RETCODE markJoinChange(const Update &up, JOIN_CURR *jc, KIV_SLOT newOwner);

/* Stores value into column ci of the held row: a column of the row, or a
 * large object deleted (vsNULL) or replaced (vsOKAY, dbiReplaceBlob). */
KIV_NODISCARD KIV_RETCODE storeColumn(const Update &up, SCH_COL_INFO_C ci, const KIV_VALUE &value);

/* Holds the row at up.mod.slot (PGHOLD_R or PGHOLD_W) into up.mod.row and
 * up.h; a row that is not live (no content, or deleted) is eDELETED raised
 * with up.fn, no hold kept. */
KIV_NODISCARD KIV_RETCODE holdRow(Update &up, KIV_HOLD hold);
/* update_row with no trigger firing: a one-column change whose cascades
 * rewrite members runs whole, so that one coming back can take values
 * into its row value. */
KIV_NODISCARD KIV_RETCODE updateRowQuietly(CURSOR_HEAD *cursor, SCH_TBL_INFO_C ti, KIV_SLOT slot, KIV_ROW_VALUE rv,
                                           KEY_CURR *kc, B_BT btKeyInfo, B_BT btJoinInfo, B_BT btBlobInfo, KIV_ERR hErr,
                                           DB_INSTANCE *dbi);

/* updateReferencingCols for a member of a row that the caller is deleting
 * under a nested update mark, which the caller rolls back when this fails:
 * with triggers off the member's update opens no mark of its own (as a
 * cascade's members under their owner's change). */
KIV_NODISCARD KIV_RETCODE updateMemberUnderOwner(SCH_REF_INFO_C ri, SCH_TBL_INFO_C ti, KIV_SLOT member,
                                                 KIV_ROW_VALUE rv, const KIV_COLUMN_VALUE *colVals, uint16_t numCols,
                                                 KIV_BOOL_T setNull, DB_INSTANCE *dbi, KIV_ERR hErr);

/* Opens a nested update mark named up.fn and runs steps under it. When
 * they succeed, a row they left held (up.h, for writing) is written and
 * the mark is freed into the enclosing one (endMark false: transFree) or
 * ended (true: transEnd); a failure releases the row and rolls the mark
 * back, so the change leaves nothing. */
KIV_NODISCARD KIV_RETCODE runUnderMark(Update &up, KIV_RETCODE (*steps)(Update &), bool endMark);

} // namespace kiv::rowupdate

#endif /* KIV_CORE_ROW_UPDATE_STEPS_H */
