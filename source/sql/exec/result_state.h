/*
 * result_state.h - what the result-row producer keeps per execution state
 * besides the documented fields of STMT_EXEC (exec-internal): the sort
 * record layout and the bounded sort, and the buffers that hold the group
 * keys of plan-order grouping from one result row to the next.
 *
 * Lives in the statement's execution tag with its state; built on first
 * use (resultState). C++ only.
 */
#ifndef KIV_ZSQL_EXEC_RESULT_STATE_H
#define KIV_ZSQL_EXEC_RESULT_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "kivvaluetypes.h"
#include "sql/exec/sort_record.h"
#include "sql/zsql_exec.h"

/* A buffer that holds the payload of one kept value. */
struct RESULT_KEYBUF_S {
    uint8_t *data;
    size_t cap;
};

struct RESULT_STATE_S {
    kiv::exec::SortLayout *sort; /* a query with a sort */
    /* Plan-order grouping: the payloads of grkey and grkeytemp. */
    RESULT_KEYBUF_S *keybufs;  /* nogroupcols entries, with grkey */
    RESULT_KEYBUF_S *tempbufs; /* nogroupcols entries, with grkeytemp */
};

namespace kiv::exec {

/* The state's own record, made on first use in the execution tag. */
RESULT_STATE_S *resultState(STMT_EXEC *sxp);

/* *dst becomes src with its payload copied into buf (grown in tag when it
 * is too small), so that it outlives the row it came from. */
void keepValue(STMT_EXEC *sxp, KIV_VALUE *dst, const KIV_VALUE *src, RESULT_KEYBUF_S *buf);

/* Raises a pending cancel of the statement's connection (clearing it). */
void checkCancel(STMT_EXEC *sxp);

/* Whether the state's packet is a query (SELECT, EXPORT) that LIMIT
 * applies to. */
bool limitApplies(const STMT_EXEC *sxp);

} // namespace kiv::exec

#endif /* KIV_ZSQL_EXEC_RESULT_STATE_H */
