/*
 * cursor_key.h - key cursors (CURSOR_TYPE_KEY_SCAN): the rows of one table
 * in the order of one of its keys (B-tree, AVL, hash for positioning only,
 * or the row-id key), over the whole key or between a start and an end
 * bound. The cursor walks with a key currency of its own (the context's
 * kc, key/key.h), which merges the members of a union into one order:
 * key value, then member number, then row slot. A key of the row-id method
 * has no index: it is walked in row-id order by the table's row steps (the
 * table-scan moves themselves without bounds), and a row id is its value.
 *
 * Bounds. range_start is where the walk starts and range_end where it
 * stops, in the cursor's own direction: a reverse cursor holds the upper
 * bound in range_start (reversing exchanges them). A bound counts the
 * leading columns it gives (num) and the leading characters of the last
 * one (strlen). Entries equal to a bound belong to the range at either end,
 * open or closed: the builders give a closed start bound closed_cmp -1 and
 * a closed end bound closed_cmp 1, which keeps the equal entries inside, so
 * that a closed bound selects what an open one does. The bounds belong to
 * the cursor (destroyed on close, free and a new filling).
 *
 * Positions (the private statuses of cursor_structs.h, natural key order):
 * CURSOR_STATUS_AT_ROW on curr_row; CURSOR_STATUS_BETWEEN_KEYS after a
 * value sought in vain through the cursor's own key (the currency keeps
 * the value: the position stands, in the walking order, before the entries
 * of that value); CURSOR_STATUS_JUST_BEFORE and CURSOR_STATUS_JUST_AFTER
 * next to curr_row; CURSOR_STATUS_DELETED on a row deleted since (next and
 * previous go on from its place); CURSOR_STATUS_KEY_CHANGED on a row whose
 * key this cursor changed (next and previous go on from the row's new
 * place); the two ends; CURSOR_STATUS_DROPPED once the key is gone.
 *
 * Invariants (keyCursorFault): the context's currency belongs to the key
 * and the cursor's database, walks forward (the cursor's order is passed
 * with each move) and has one instance per union member; the table is the
 * key's; keyCursorFcns holds no bounds and rowIdKeyCursorFcns is for row-id
 * keys only; at an end curr_row is 0, on or next to a row it names the row
 * whose entry the currency handed out last (key cursors other than row-id
 * ones), and that entry lies inside the bounds (after a change of the key
 * through this cursor it may lie anywhere, also once the row is deleted:
 * the walk then goes on from the range's edge or ends); a cursor of the row-id key on,
 * next to or between rows (CURSOR_STATUS_BETWEEN_ROWS, at a row id without
 * live row) names a row id inside the bounds.
 *
 * Callers hold the database handle (one thread at a time) and have checked
 * the table's read lock (the dispatchers do); nothing here takes a lock.
 * Failures are raised on the database's error handle (cursorSetErrorStatus)
 * with the operation's info text; so are the end and not-found results. A
 * failed move leaves the position as it was: the currency is put back on
 * the cursor's row. C++ only.
 */
#ifndef KIV_CORE_CURSOR_KEY_H
#define KIV_CORE_CURSOR_KEY_H

#include "core/cursor/cursor.h"
#include "core/key_structs.h"
#include "core/values/values.h"

/* ---- filling ------------------------------------------------------------------- */

/* Fills cursor as a key cursor over ki (on ki's table, in db): a range
 * cursor (keyRangeCursorFcns) when a bound is given, a row-id key walk
 * (rowIdKeyCursorFcns) for a key of the row-id method, else a key walk
 * (keyCursorFcns); forward, before its first row. The bounds become the
 * cursor's (also on failure, when they are destroyed). With rowId not 0
 * the cursor is put on that row: eNOTINCURSOR for a row id that names no
 * row slot, other dbCheckRowId codes raised again ("_keyCursorMove"); a row
 * that is not live gives eDELETED with the cursor filled (before its first
 * row). cursorInitialize's codes; eNOMEMORY ("initializeKeyCursor"). */
KIV_NODISCARD KIV_RETCODE initializeKeyCursor(KIV_DB db, SCH_KEY_INFO_C ki, KIV_ROWID_T rowId,
                                              KIV_SEARCH_VAL svRangeStart, KIV_SEARCH_VAL svRangeEnd,
                                              KIV_CURSOR cursor);
/* A key cursor over ki without bounds, moved to sv (keyCursorMoveToKey). */
KIV_NODISCARD KIV_RETCODE getRowsByKeyAtKey(KIV_DB db, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv, KIV_CURSOR cursor);

/* A search value from the caller's struct (KIV_SEARCH_KEY, read with the
 * database's bytes per UTF-8 character) or values (KIV_SEARCH_VALUE), made
 * in the handle's tag (searchValFromStruct, searchValFromValues): NULL (an
 * open end) and sOKAY for a struct without value (a NULL value, or no
 * colValues or numKeyCols 0). Their codes raised with the function's name;
 * *psv is written on success only. */
KIV_NODISCARD KIV_RETCODE createSearchValFromSearchKey(KIV_DB db, SCH_KEY_INFO_C ki, const KIV_SEARCH_KEY *key,
                                                       KIV_SEARCH_VAL *psv);
KIV_NODISCARD KIV_RETCODE createSearchValFromSearchValue(KIV_DB db, SCH_KEY_INFO_C ki, const KIV_SEARCH_VALUE *value,
                                                         KIV_SEARCH_VAL *psv);
/* A bound from the caller's range struct, the same way: NULL (an open end)
 * for a struct without value; range from the struct, closed_cmp -1 for a
 * start and 1 for an end (see above). */
KIV_NODISCARD KIV_RETCODE createSearchValFromRangeKey(KIV_DB db, SCH_KEY_INFO_C ki, const KIV_RANGE_KEY *key,
                                                      KIV_SEARCH_VAL *psv, KIV_BOOL_T isStart);
KIV_NODISCARD KIV_RETCODE createSearchValFromRangeValue(KIV_DB db, SCH_KEY_INFO_C ki, const KIV_RANGE_VALUE *value,
                                                        KIV_SEARCH_VAL *psv, KIV_BOOL_T isStart);

/* ---- fillers (cursor_key_fill.cpp) ----------------------------------------------
 * The key cursors the interface hands out. Each takes the caller's cursor
 * (*pCursor) or allocates one when *pCursor is NULL (dbAllocOrValidateCursor:
 * eINVCURSORID, eCURSORDB for a cursor of another database, eINVCURSOROP for
 * a sentinel, eNOMEMORY), and
 * ends with handleAllocatedCursor: a failed call frees the cursor it
 * allocated and leaves *pCursor as it was; a cursor of the caller stays
 * the caller's (it may have lost its kind then). eINVNULLARG for a NULL
 * pCursor. The key id is checked first (nkey_check, R-tree keys refused:
 * eINVKEYID, eISRTREE raised again with the filler's name); then the
 * arguments; then the read lock of the key's table (dbValidateTableRead,
 * raised by it; a virtual table needs none). */

/* A key cursor over the key (no bounds), moved to the struct's value
 * (getRowsByKeyAtKey): on its first row (sOKAY), or between keys
 * (sNOTFOUND) where the value would stand. eINVNULLARG for no struct or a
 * struct without value and eBADDATALEN for a bytesIn that is not 0 and
 * shorter than the key's struct ("dbGetRowsByKeyAtKey"); validateSearchKey's
 * codes (eINVKEYSPEC); createSearchValFromSearchKey's. */
KIV_NODISCARD KIV_RETCODE dbGetRowsByKeyAtKey(KIV_DB db, KIV_KEY_ID keyId, const KIV_SEARCH_KEY *key,
                                              KIV_CURSOR *pCursor);
/* The same at values: eINVNULLARG for no values, eKEYCOLCOUNTMISMATCH for
 * numKeyCols 0 or above the key's column count
 * ("dbGetRowsByKeyAtSearchValue"); validateSearchValue's codes (eINVKEYSPEC,
 * eTYPEMISMATCH); createSearchValFromSearchValue's. */
KIV_NODISCARD KIV_RETCODE dbGetRowsByKeyAtSearchValue(KIV_DB db, KIV_KEY_ID keyId, const KIV_SEARCH_VALUE *value,
                                                      KIV_CURSOR *pCursor);
/* A key cursor over the entries between startKey and endKey (either may be
 * NULL or without value: an open end), before its first row. Each given
 * bound: validateSearchKey's codes, eBADDATALEN for a bytesIn that is not 0
 * and shorter than the key's struct ("dbGetRowsByKeyInSearchKeyRange" for
 * the start, "dbGetRowsByKeyeInSearchKeyRange" for the end),
 * createSearchValFromSearchKey's; initializeKeyCursor's codes. */
KIV_NODISCARD KIV_RETCODE dbGetRowsByKeyInSearchKeyRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_SEARCH_KEY *startKey,
                                                         const KIV_SEARCH_KEY *endKey, KIV_CURSOR *pCursor);
/* The same with bounds that say whether they are open or closed (structs,
 * KIV_RANGE_KEY; values, KIV_RANGE_VALUE) or with search values as bounds
 * (KIV_SEARCH_VALUE). Each given bound, start first: a struct's bytesIn
 * that is not 0 and shorter than the key's struct is eBADDATALEN
 * ("dbGetRowsByKeyInRangeKeyRange" for the start,
 * "dbGetRowsByKeyeInRangeKeyRange" for the end); validateRangeKey's,
 * validateRangeValue's or validateSearchValue's codes; the bound builders'
 * codes. A bound without value (or no bound) leaves that side open. Then
 * the read lock and initializeKeyCursor. Other refusals are raised with
 * the filler's name. */
KIV_NODISCARD KIV_RETCODE dbGetRowsByKeyInRangeKeyRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_RANGE_KEY *startKey,
                                                        const KIV_RANGE_KEY *endKey, KIV_CURSOR *pCursor);
KIV_NODISCARD KIV_RETCODE dbGetRowsByKeyInRangeValueRange(KIV_DB db, KIV_KEY_ID keyId,
                                                          const KIV_RANGE_VALUE *startValue,
                                                          const KIV_RANGE_VALUE *endValue, KIV_CURSOR *pCursor);
KIV_NODISCARD KIV_RETCODE dbGetRowsByKeyInSearchValueRange(KIV_DB db, KIV_KEY_ID keyId,
                                                           const KIV_SEARCH_VALUE *startValue,
                                                           const KIV_SEARCH_VALUE *endValue, KIV_CURSOR *pCursor);

/* ---- the slots of the three tables ------------------------------------------- */

/* First (last) row of the range in the walking direction: the start (end)
 * bound found, or the nearest entry after it; no bound: the first (last)
 * entry. None: curr_row 0 and the end that lies that way (AFTER_LAST for
 * first of a forward cursor), sENDOFCURSOR ("keyCursorFirst",
 * "keyCursorLast"). */
KIV_NODISCARD KIV_RETCODE keyCursorFirst(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE keyCursorLast(KIV_CURSOR cursor);
/* One row on (back) in the walking direction, bounded by the end (start)
 * bound. At the end that lies that way eINVITERATION; from the other end
 * as first (last). Running off: curr_row 0, the end, sENDOFCURSOR
 * ("keyCursorNext", "keyCursorPrevious"). eDROPPED for a dropped cursor. */
KIV_NODISCARD KIV_RETCODE keyCursorNext(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE keyCursorPrevious(KIV_CURSOR cursor);
/* To a live row of the table: eNOTINCURSOR for a row id that names no live
 * row or (range cursor) a row whose key value lies outside the bounds
 * ("keyCursorMoveToRowId"). */
KIV_NODISCARD KIV_RETCODE keyCursorMoveToRowId(KIV_CURSOR cursor, KIV_ROWID_T rowId);
/* To the first entry of sv (which may be partial) in the walking direction.
 * eINVCURSORKEY for a key of another table. Through the cursor's own key a
 * miss leaves it CURSOR_STATUS_BETWEEN_KEYS with sNOTFOUND; through another
 * key the row found becomes current (eNOTINCURSOR for a miss, nothing
 * moved). A row-id key takes sv's first value as the row id: a row that is
 * not there leaves a row-id key walk between rows (sNOTFOUND, no info). */
KIV_NODISCARD KIV_RETCODE keyCursorMoveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv);
/* The same for a range cursor: eINVCURSORCOL for a key of another table;
 * eNOTINCURSOR for a value of the own key outside the bounds; through
 * another key the first row of the value whose own key value lies inside
 * the bounds. A value that reaches below the start bound (a prefix of it)
 * gives the first row of the range. */
KIV_NODISCARD KIV_RETCODE keyRangeCursorMoveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv);
/* To another cursor's position: the sentinels and either end; a row (its
 * key value inside the bounds); a position of a key cursor on the same key
 * (between keys or rows, next to a row, on a deleted or changed row). eNOTRELATED
 * for another table or database, eNOTINCURSOR for a position outside the
 * bounds or one only a key cursor on the same key can name, eNOCURRENTROW
 * for a cursor without position. */
KIV_NODISCARD KIV_RETCODE keyCursorMoveToPosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other);
/* The order of the cursor's position against other's in the cursor's
 * walking order: key value, then row id, then which side of a row or value
 * each stands on. eINVCURSOROP for a status or an R-tree cursor,
 * eNOTRELATED for another table or database, eNOTINCURSOR for a position
 * the cursor cannot name. */
KIV_NODISCARD KIV_RETCODE keyCursorComparePosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other,
                                                   KIV_CURSOR_COMPARE *pCompare);
/* The entries of the range (with a currency of its own: the cursor and its
 * currency do not move). Errors raised "keyRangeCursorCount". */
KIV_NODISCARD KIV_RETCODE keyRangeCursorCount(KIV_CURSOR cursor, uint64_t *count);
/* The current row's value of ki as the key's struct: from the currency's
 * entry when ki is the cursor's key and the cursor stands on the entry it
 * found, else the row default (the row is read). */
KIV_NODISCARD KIV_RETCODE keyCursorReadTableKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, void *buffer, size_t bytesIn,
                                                size_t *bytesOut);
/* The row defaults' updates; when the cursor's currency was voided by the
 * update, the cursor becomes CURSOR_STATUS_KEY_CHANGED and its currency is
 * put on the row's new entry. */
KIV_NODISCARD KIV_RETCODE keyCursorUpdateTableColumnByValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId,
                                                            const KIV_VALUE *value);
KIV_NODISCARD KIV_RETCODE keyCursorUpdateTableColumnsByValue(KIV_CURSOR cursor, const KIV_COLUMN_VALUE *values,
                                                             uint32_t count);
KIV_NODISCARD KIV_RETCODE keyCursorUpdateTableRow(KIV_CURSOR cursor, const void *row, size_t bytesIn);
/* The cursor's row was linked, unlinked or moved through ri by a call made
 * through the cursor. The row reads its referencing columns through its
 * owner, so a key cursor whose key has an element on one of ri's
 * referencing columns changed its row's key, as an update through it does:
 * on a row it becomes CURSOR_STATUS_KEY_CHANGED with its currency on the
 * row's new entry. Any other cursor is left alone. */
void keyCursorRowLinkChanged(KIV_CURSOR cursor, SCH_REF_INFO_C ri);
/* dest becomes a key cursor over the same key and rows, with the source's
 * table, bounds, currency, position and direction; reversed: the other
 * direction, bounds exchanged, before its first row. The code of dest's
 * position (getRetcodeForCursorStatus). */
KIV_NODISCARD KIV_RETCODE keyCursorClone(KIV_CURSOR source, KIV_BOOL_T reverse, KIV_CURSOR dest);
/* Free: the bounds, the currency (unless the key was dropped) and the
 * context. Close: the bounds only; the cursor stays a key cursor. */
void keyCursorFree(KIV_CURSOR cursor);
void keyCursorClose(KIV_CURSOR cursor);

/* ---- shared with the R-tree and set cursors ----------------------------------- */

/* The currency kc of the key over the row rowId: its instance of the row's
 * member takes the row's key value and slot and becomes current; kc is
 * marked for repositioning. eDELETED ("setCurrentKey") for a row that is
 * not live; the item floor's codes. */
KIV_NODISCARD KIV_RETCODE setKeyToRowId(KIV_ROWID_T rowId, KEY_CURR *kc, KIV_ERR hErr, KIV_DB db);
/* *psv: a copy of the key value of cursor's position on ki (thread tag;
 * *needsFree true; the caller destroys it), or NULL when it has none (an
 * end). A key cursor on ki: the entry its currency handed out (the row's
 * value for a changed row), the value sought between keys. Another cursor:
 * ki's value of its current row (eDELETED "get_key_from_row" when the row
 * is not live). eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE get_sv(const KIV_CURSOR_S *cursor, SCH_KEY_INFO_C ki, KIV_BOOL_T *needsFree,
                                 KIV_SEARCH_VAL *psv);
/* -1 when sv lies before the cursor's range in its walking direction, 1
 * after, 0 inside (comparing the columns both give). *atStart and *atEnd
 * (may be NULL) tell whether sv equals that bound. */
int isSearchValueInCursorRange(const KIV_CURSOR_S *cursor, KIV_SEARCH_VAL sv, KIV_BOOL_T *atStart, KIV_BOOL_T *atEnd);
/* cursor1's currency of ki takes cursor2's place: a key cursor on ki gives
 * its whole currency (copyKeyCurrencyFromKeyCursor, same database); another
 * cursor its current row (copyKeyCurrencyFromOtherCursor). eNOMEMORY; the
 * item floor's codes. */
KIV_NODISCARD KIV_RETCODE copyKeyCurrency(KIV_CURSOR cursor1, const KIV_CURSOR_S *cursor2, SCH_KEY_INFO_C ki);
KIV_NODISCARD KIV_RETCODE copyKeyCurrencyFromKeyCursor(KEY_CURR *dst, const KEY_CURR *src);
KIV_NODISCARD KIV_RETCODE copyKeyCurrencyFromOtherCursor(KEY_CURR *dst, const KIV_CURSOR_S *cursor2);
/* *pdst: a copy of bound src in tag (NULL for NULL), range and closed_cmp
 * included. eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE copy_range(SCH_KEY_INFO_C ki, KIV_SEARCH_VAL *pdst, KIV_SEARCH_VAL src, PSP_MEMTAG tag);

/* ---- checker ----------------------------------------------------------------------- */

/* NULL when the key cursor keeps the invariants above, else which one it
 * breaks. Reads memory only. */
const char *keyCursorFault(const KIV_CURSOR_S *cursor);
/* Asserts keyCursorFault (assertion builds). */
void keyCursorCheck(const KIV_CURSOR_S *cursor);

/* ---- helpers the kind's files share --------------------------------------------- */

namespace kiv::keycursor {

/* The context of a key cursor (asserted). */
DB_KEY_CURSOR_CTX *context(const KIV_CURSOR_S *cursor);
/* A key cursor on ki whose key is not dropped. */
bool isKeyCursorOn(const KIV_CURSOR_S *cursor, SCH_KEY_INFO_C ki);
bool sameKey(SCH_KEY_INFO_C a, SCH_KEY_INFO_C b);
bool sameTable(SCH_TBL_INFO_C a, SCH_TBL_INFO_C b);
/* The order of a against b over the leading columns both give; the last
 * of them compares the characters both give. *equal: all compared equal. */
KIV_COMPARE keyValueOrder(KIV_SEARCH_VAL a, KIV_SEARCH_VAL b, bool *equal);
/* keyValueOrder of a bound against sv; a closed bound answers its
 * closed_cmp where the values are equal. */
KIV_COMPARE boundOrder(KIV_SEARCH_VAL bound, KIV_SEARCH_VAL sv, bool *equal);
/* boundOrder of a bound of the row-id key against row id rid (reads
 * memory only). */
KIV_COMPARE rowBoundOrder(KIV_SEARCH_VAL bound, KIV_ROWID_T rid);
/* isSearchValueInCursorRange for row id rid on a cursor of the row-id key
 * (reads memory only). */
int rowIdInCursorRange(const KIV_CURSOR_S *cursor, KIV_ROWID_T rid);
/* The bound below (above) the range in the key's natural order. */
KIV_SEARCH_VAL naturalLower(const KIV_CURSOR_S *cursor);
KIV_SEARCH_VAL naturalUpper(const KIV_CURSOR_S *cursor);
/* The row id of the entry an instance stands on. */
KIV_ROWID_T entryRowId(const KEY_INST_CURR *kic);
/* *out (thread tag, the caller destroys it): ki's value of row rowId.
 * eDELETED raised with info for a row that is not live; eINVROWIDVAL for a
 * row id outside the members; the item floor's codes. */
KIV_NODISCARD KIV_RETCODE rowKeyValue(const KIV_CURSOR_S *cursor, SCH_KEY_INFO_C ki, KIV_ROWID_T rowId,
                                      const char *info, KIV_SEARCH_VAL *out);
/* Before a move that may rewrite the currency's value: a copy (thread tag)
 * of the value a cursor between keys stands at, so that a failed move can
 * put it back (nothing for other positions). eNOMEMORY, raised with info;
 * nothing has moved then. */
KIV_NODISCARD KIV_RETCODE saveBetween(KIV_CURSOR cursor, const char *info, ScopedValue *saved);
/* After a failed move: the currency goes back to the cursor's row, or to
 * the value saved by saveBetween (a cursor whose row cannot be read, or
 * whose value cannot be copied back, goes before its first row). */
void restorePosition(KIV_CURSOR cursor, KIV_SEARCH_VAL saved = nullptr);
/* The end of a move that reports code (a not-found or end status, raised
 * with info): once the report went through the cursor takes status and
 * row; a report that failed (the error handle's memory) is returned and
 * leaves the cursor where it stood (restorePosition with saved). */
KIV_NODISCARD KIV_RETCODE settleReported(KIV_CURSOR cursor, KIV_RETCODE code, const char *info,
                                         KIV_PRIVATE_CURSOR_STATUS status, KIV_ROWID_T row,
                                         KIV_SEARCH_VAL saved = nullptr);

} // namespace kiv::keycursor

#endif /* KIV_CORE_CURSOR_KEY_H */
