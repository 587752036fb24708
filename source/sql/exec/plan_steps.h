/*
 * plan_steps.h - what the nested loop (nested_loop.cpp), the per-step
 * preparation (exec_plan.cpp) and the access methods (access_methods.cpp)
 * share: running one step's access method, the search values a step
 * resolves when it positions, and the ids the core's cursor calls take.
 * Not a contract: only exec/ includes it.
 *
 * A step's values come in two kinds. Constants, parameters and variables
 * are bound once, when the plan is prepared (checkParVal). Column
 * references to earlier steps, outer references and subqueries change
 * with the rows around the step and are resolved each time the step
 * positions (status xpINITIAL), into the step's working values.
 *
 * A search value that is NULL matches no row: a step never returns rows
 * for a NULL key, row id or bound (a comparison with NULL is never true).
 *
 * Failures are raised through the statement; positioning calls answer
 * found or not found.
 *
 * C++ only.
 */
#ifndef KIV_ZSQL_EXEC_PLAN_STEPS_H
#define KIV_ZSQL_EXEC_PLAN_STEPS_H

#include <cstddef>
#include <cstdint>

#include "base/schema/schema_read.h"
#include "kivvaluetypes.h"
#include "sql/zsql_exec.h"
#include "sql/zsql_plan.h"

namespace kiv::exec {

/* The core's ids of a table and of a column of table tblNdx. */
inline uint32_t tableIdOf(uint16_t tblNdx) { return 0x10000u | tblNdx; }
inline uint32_t columnIdOf(uint16_t tblNdx, uint16_t colNdx) {
    return (static_cast<uint32_t>(tblNdx) << 17) | (colNdx & 0x7FFFu);
}

/* Bytes of a large-object column the row read fetches: none for a large
 * object (type bit 0x1000; read later through its own cursor), all of any
 * other column. */
size_t getExtraBytesToRead(SCH_COL_INFO_C sch, const KIV_COLUMN_VALUE_EX *cvp);

/* A value that is known only while rows are read: a column of an earlier
 * step, an outer reference, a subquery. */
bool isLateValue(const KIV_VALUE &v);

/* The current value of src as a search value of type (0: as it is):
 * column references read the current row of their step, outer
 * references the enclosing query, subqueries are run; the result is
 * converted to type when its type class differs (into the execution
 * tag). A NULL stays NULL. */
void resolveSearchValue(STMT_EXEC *sxp, const KIV_VALUE &src, uint32_t type, KIV_VALUE *out);

/* Links the entries of an IN list into search order (ascending, or
 * descending with desc): NULL entries and entries equal to one already
 * linked are left out. startval is the first entry, -1 when none. */
void linkList(STMT_EXEC *sxp, LIST_VALUE &list, bool desc);

/* The working range of a key-range step (its stopVal): the bounds the
 * core's range is given and their comparisons (an OP_CODE; 0 = open). A
 * text bound longer than its column is cut to the column's characters
 * with the comparison that selects the same rows. */
struct KeyRange {
    KIV_VALUE bound[2]; /* low, high */
    int32_t op[2];
};

/* Runs the access method of step xp (first call when its status is
 * xpINITIAL, next call otherwise): true when the step's cursor stands on
 * a row (or, for xpNOTABLE and xpRECTOT, the step's one row is there). */
bool runAccessMethod(STMT_EXEC *sxp, XP_STEP *xp);

/* Positions (first call) or advances a key-equality step: sOKAY when on a
 * row, sNOTFOUND otherwise. */
KIV_RETCODE _keyFind(XP_STEP *xp, STMT_EXEC *sxp, bool first);

} // namespace kiv::exec

#endif /* KIV_ZSQL_EXEC_PLAN_STEPS_H */
