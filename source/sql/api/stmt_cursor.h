/*
 * stmt_cursor.h - what the result calls of a statement share (fetch,
 * scroll, cursor status and position, close): the statement's open result
 * cursor, the bookkeeping of a row read from the executor, the readers of
 * rowsets and the close of a result.
 *
 * A cursor counts positions from 1 in the order the executor delivers the
 * rows: lastResultRow is the last position read from the executor, curPos
 * the last position delivered to the application (0 before the first row,
 * all ones after the last), startPos the first position of the current
 * rowset. A static cursor caches every row it reads (exec/static_cursor.h),
 * so every position up to lastResultRow can be read again.
 *
 * The functions that read rows run inside the statement's call frame and
 * raise what the executor raises; the rowset readers return their own
 * refusals as codes. Not a contract: api/ only. C++ only.
 */
#ifndef KIV_ZSQL_API_STMT_CURSOR_H
#define KIV_ZSQL_API_STMT_CURSOR_H

#include <stdint.h>

#include "kivsqltypes.h"
#include "sql/zsql_exec.h"
#include "sql/zsqlsys.h"

/* The position "after the last row". */
inline constexpr uint64_t kCursorAfterLast = UINT64_MAX;

/* The open result cursor of the statement's execution, or NULL. */
ZSQL_CURSOR *stmtOpenCursor(KIV_STMT hstmt);

/* The visible result columns of the executor's current row, in order,
 * copied (sharing their payloads) into out (usColCount values). */
void cursorVisibleRow(const ZSQL_CURSOR *cur, KIV_VALUE *out);

/* The executor's current row becomes the cursor's next row read: position
 * lastResultRow + 1, which curPos names too; a static cursor caches vals
 * (its visible values) there. Raises eSTRTOOLONG, naming the column, for a
 * value longer than the cache's room for it; the cache's failures. */
void cursorTakeRow(KIV_STMT hstmt, ZSQL_CURSOR *cur, const KIV_VALUE *vals);

/* The executor has delivered its last row: its sort and grouping closed,
 * its user-defined functions ended and (unless large-object columns still
 * read their rows) its read locks freed; the cursor and its cache stay.
 * Raises a failure of the lock release. */
void cursorExecutorDone(KIV_STMT hstmt, ZSQL_CURSOR *cur);

/* The cursors through which the large objects of the visible values vals
 * (a row read from the cache) are read moved to the rows that hold them,
 * their read offsets back to 0. sOKAY; the core's failure. */
KIV_RETCODE cursorMoveBlobs(ZSQL_CURSOR *cur, const KIV_VALUE *vals);

/* Reads n rows from the executor into pRowset, the first at position
 * startPos: values copied into the cursor's tag, statuses, row ids; a
 * static cursor caches them. The count in *pCount. sOKAY; eTRUNCATED when
 * some rows carry a failure status; sNODATA when the executor had no row
 * left (the cursor goes after the last row); eSQL_SQLERROR for n 0, or
 * when every row failed. */
KIV_RETCODE curFetchRowsetFromTFS(ZSQL_CURSOR *cursor, int64_t startPos, ZSQL_ROW *pRowset, uint32_t n,
                                  uint32_t *pCount);
/* Reads the rows at positions startPos .. startPos + n - 1 from the row
 * cache (a missing position ends the read), moving the large-object
 * cursors to each row in turn. Codes as above; eNOMEMORY; the core's
 * failure to move a cursor. */
KIV_RETCODE curFetchRowsetFromCache(ZSQL_CURSOR *cursor, int64_t startPos, ZSQL_ROW *pRowset, uint32_t n,
                                    uint32_t *pCount);

/* Closes the statement's result: its execution state, then the handle's
 * close (state back to SS_PREPARED for a query). Returns the first failure
 * of the read-lock release; the result is closed all the same. Raises
 * nothing. */
KIV_RETCODE stmtCloseResult(KIV_STMT hstmt);

#endif /* KIV_ZSQL_API_STMT_CURSOR_H */
