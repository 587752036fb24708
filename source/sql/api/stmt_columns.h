/*
 * stmt_columns.h - what the result-column calls share: the statement a
 * column call works on, a visible column number mapped to the packet's
 * result column, and the value of a column in the current row.
 *
 * Frameless helpers: they return refusals as codes and raise nothing.
 * Not a contract: api/ only. C++ only.
 */
#ifndef KIV_ZSQL_API_STMT_COLUMNS_H
#define KIV_ZSQL_API_STMT_COLUMNS_H

#include <stdint.h>

#include "kivsqltypes.h"
#include "kivvaluetypes.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

/* The statement the column calls of hstmt answer for: a called
 * procedure's open cursor statement, else hstmt itself. */
KIV_STMT colStmt(KIV_STMT hstmt);

/* The result columns of a compiled query's packet (norcols entries). */
const RCOL_DATA *colResultCols(const SELECT_STMT *q);

/* The packet index of visible result column colno (from 1) of the query q
 * into *ndx: colno - 1, or the colno-th column that is not hidden.
 * sOKAY; eSQL_COLNUMBER for 0 or beyond the last visible column. */
KIV_NODISCARD KIV_RETCODE colResultIndex(const SELECT_STMT *q, uint16_t colno, uint16_t *ndx);

/* The row of the current rowset that the cursor of s stands on (its
 * curPos), when the last fetch of s was a rowset fetch; NULL when the
 * current row is the executor's (a row-at-a-time fetch, no cursor). */
ZSQL_ROW *colRowsetRow(KIV_STMT s);

/* The value of visible column colno of the current row of s, a query in
 * SS_FETCHING, into *ppVal: of the rowset's current row after a rowset
 * fetch, else of the executor's current row. sOKAY; eSQL_COLNUMBER;
 * eSQL_CURSTATE for a rowset row without values. */
KIV_NODISCARD KIV_RETCODE colCurrentValue(KIV_STMT s, uint16_t colno, KIV_VALUE **ppVal);

#endif /* KIV_ZSQL_API_STMT_COLUMNS_H */
