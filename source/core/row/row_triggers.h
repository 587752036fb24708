/*
 * row_triggers.h - the delete and update triggers of one timing, chosen and
 * bound to their values before they fire; shared by row deletion and row
 * update (internal to the row floor).
 *
 * Choosing and firing are apart because the after triggers of both
 * operations read the row's old values, which the operation overwrites (an
 * update's columns) or frees (a deleted row item) before the triggers fire:
 * every trigger column read as old gets a copy of the row's value in a tag
 * of the set's own, made on first need and freed with the set. The other
 * columns of an update trigger point at the new row value's own entries,
 * where a before trigger may still change them.
 *
 * Which triggers: those of the table with the timing and event asked, in
 * schema order. A column the table lacks, or (update) one the row value
 * has no entry for, leaves its trigger unchosen; an update trigger that
 * lists update columns is chosen only when one of them changes
 * (hasColumnValueChanged). A failure to read or copy a value is returned:
 * no trigger is silently left out because memory ran short.
 *
 * The hook is db->trigFcn(db->trigSQL, the trigger's SQL number, tag): the
 * new row value's tag for an update, the set's own for a deletion. No hook
 * installed: nothing is chosen, nothing fires. C++ only.
 */
#ifndef KIV_CORE_ROW_TRIGGERS_H
#define KIV_CORE_ROW_TRIGGERS_H

#include "core/db_structs.h"
#include "core/value_structs.h"

namespace kiv {

class RowTriggers {
  public:
    RowTriggers() = default;
    RowTriggers(const RowTriggers &) = delete;
    RowTriggers &operator=(const RowTriggers &) = delete;
    ~RowTriggers();

    /* Chooses ti's triggers of timing when and event (KIV_TRIG_DELETE with
     * newRv NULL, or KIV_TRIG_UPDATE with the new row value) and binds
     * their values from row. eNOMEMORY; row_get_column's and the copies'
     * codes (nothing is chosen then). */
    KIV_NODISCARD KIV_RETCODE prepare(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROW *row, KIV_ROW_VALUE newRv,
                                      KIV_TRIG_TIMING when, KIV_TRIG_EVENT event);
    /* Calls the hook for each chosen trigger in schema order; the first
     * non-zero answer stops the firing and is returned. */
    KIV_NODISCARD KIV_RETCODE fire(KIV_DB db) const;

  private:
    struct Call;
    KIV_RETCODE choose(SCH_TBL_INFO_C ti, SCH_TRIG_INFO_C trig, KIV_ROW *row, KIV_ROW_VALUE newRv, bool *chosen);

    PSP_MEMTAG tag_ = nullptr;
    Call *first_ = nullptr;
    Call *last_ = nullptr;
    KIV_ROW_VALUE rv_ = nullptr;
};

} // namespace kiv

#endif /* KIV_CORE_ROW_TRIGGERS_H */
