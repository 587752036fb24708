/*
 * cursor.h - the cursor floor of the core: the framework every kind of
 * cursor stands on. A cursor (KIV_CURSOR_S, cursor_structs.h) is bound to
 * one database handle and one table and is of one kind; the kind is a
 * constant operation table of 30 slots (KIV_CURSOR_FUNCTION_TABLE_S) that
 * the kind's initialiser installs. This floor holds the thirteen tables,
 * the invalid handlers that stand in every slot a kind does not provide,
 * the two sentinels (the positions before the first and after the last row
 * of any cursor), the life of a cursor (allocation, linking into the
 * handle's llCursors, the common initialisation, close, free, clone and
 * in-place reversal), the dispatchers that check the table lock before they
 * call a slot, key positioning from the interface's search arguments, and
 * the translation of positions into result codes and comparisons.
 *
 * Invariants (cursorCheck, dbCheckCursors). A valid cursor has magic
 * KIV_CURSOR_MAGIC, a kind type, a known private status, order KIV_FORWARD
 * or KIV_REVERSE and an operation table with every slot filled. A cursor
 * with a database handle appears exactly once in that handle's llCursors;
 * one without is in none. The column-value array (cvp) has one zeroed or
 * filled entry per active column of ti, and is NULL exactly when ti is
 * NULL or has no column. A virtual-table context (vtCtx) belongs to a
 * cursor on a virtual table only. Every blob position of the handle's
 * btBlobInfo belongs to the handle itself or to a cursor linked to it. An
 * allocated cursor (CURSOR_TYPE_ALLOCATED) has invalidFcns and no kind
 * context. The sentinels are constant, never linked, never freed.
 *
 * Callers hold the database handle (one thread at a time); the floor takes
 * no lock and starts nothing. Table locks are the file server's: the
 * dispatchers verify them (checkLocking) before a slot runs. Failures are
 * raised on the error handle of the cursor's database (cursorSetErrorStatus)
 * with the operation's info text and return the code the raise gave back;
 * so are the end and not-found statuses (sENDOFCURSOR, sNOTFOUND, ...),
 * which the error handle records without calling the application's
 * handler. C++ only.
 */
#ifndef KIV_CORE_CURSOR_H
#define KIV_CORE_CURSOR_H

#include "core/blob_structs.h"
#include "core/cursor_structs.h"
#include "kivcursortypes.h"
#include "kivlocktypes.h"
#include "kivsearchtypes.h"
#include "core/value_structs.h"

/* ---- the operation table of a kind --------------------------------------- */

/* Every slot returns a result code except free and close. other is a
 * cursor the slot only reads (it may be a sentinel). */
typedef struct KIV_CURSOR_FUNCTION_TABLE_S {
    KIV_RETCODE (*first)(KIV_CURSOR cursor);
    KIV_RETCODE (*last)(KIV_CURSOR cursor);
    KIV_RETCODE (*next)(KIV_CURSOR cursor);
    KIV_RETCODE (*previous)(KIV_CURSOR cursor);
    KIV_RETCODE (*moveToRowId)(KIV_CURSOR cursor, KIV_ROWID_T rowId);
    KIV_RETCODE (*moveToKey)(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv);
    KIV_RETCODE (*moveToPosition)(KIV_CURSOR cursor, const KIV_CURSOR_S *other);
    KIV_RETCODE (*compare)(KIV_CURSOR cursor, const KIV_CURSOR_S *other, KIV_CURSOR_COMPARE *result);
    KIV_RETCODE (*count)(KIV_CURSOR cursor, uint64_t *count);
    KIV_RETCODE (*disconnect)(KIV_CURSOR cursor, SCH_REF_INFO_C ri);
    KIV_RETCODE (*getTableId)(KIV_CURSOR cursor, KIV_TABLE_ID *tableId);
    KIV_RETCODE (*checkLocking)(KIV_CURSOR cursor, KIV_LOCK_STATUS requested);
    KIV_RETCODE (*readRow)(KIV_CURSOR cursor, void *buffer, size_t bytesIn, size_t *bytesOut);
    KIV_RETCODE (*readRowValue)(KIV_CURSOR cursor, KIV_COLUMN_VALUE *values, uint32_t count);
    KIV_RETCODE (*readCol)(KIV_CURSOR cursor, KIV_COLUMN_ID colId, void *buffer, size_t bytesIn, size_t *bytesOut);
    KIV_RETCODE (*readColValue)(KIV_CURSOR cursor, KIV_COLUMN_ID colId, size_t maxExtraBytes, KIV_VALUE *value);
    KIV_RETCODE (*readColsValue)(KIV_CURSOR cursor, KIV_COLUMN_VALUE_EX *values, uint32_t count);
    KIV_RETCODE(*readColString)
    (KIV_CURSOR cursor, KIV_COLUMN_ID colId, char *buffer, size_t bytesIn, size_t *bytesOut);
    KIV_RETCODE (*readKey)(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, void *buffer, size_t bytesIn, size_t *bytesOut);
    KIV_RETCODE (*readKeyValue)(KIV_CURSOR cursor, KIV_KEY_ID keyId, KIV_COLUMN_VALUE *values, uint32_t count);
    KIV_RETCODE (*updateCol)(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const void *buffer, size_t bytesIn);
    KIV_RETCODE (*updateColByValue)(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const KIV_VALUE *value);
    KIV_RETCODE (*updateColsByValue)(KIV_CURSOR cursor, const KIV_COLUMN_VALUE *values, uint32_t count);
    KIV_RETCODE (*updateRow)(KIV_CURSOR cursor, const void *row, size_t bytesIn);
    KIV_RETCODE (*clone)(KIV_CURSOR cursor, KIV_BOOL_T reverse, KIV_CURSOR dest);
    KIV_RETCODE (*getMemberCount)(KIV_CURSOR cursor, KIV_REF_ID refId, uint64_t *count);
    void (*free)(KIV_CURSOR cursor);
    void (*close)(KIV_CURSOR cursor);
    KIV_RETCODE (*getRowId)(KIV_CURSOR cursor, KIV_ROWID_T *rowId);
    KIV_RETCODE (*getRowStat)(KIV_CURSOR cursor, KIV_ROW_STATUS_INFO *info);
} KIV_CURSOR_FUNCTION_TABLE_S;

/* The virtual-table context of a cursor on a virtual table (in the
 * cursor's tag): the registration of its table, the registration context,
 * and the cursor's own zero-filled system context (NULL when the
 * registration asked for none). */
typedef struct KIV_VT_CTX_S {
    const VTLOADTABLE *loadTable;
    VTREG_CTX regCtx;
    VTSYS_CTX sysCtx;
    size_t sysCtxSize;
} KIV_VT_CTX_S;

/* The registration of the virtual table ti in db's registration (pVT),
 * found by the table's public id: its index masked with 0x7FFF, with
 * 0x10000. NULL when db has no registration or none for ti. */
const VTLOADTABLE *dbFindVirtualTable(KIV_DB_C db, SCH_TBL_INFO_C ti);

/* The thirteen tables: invalidFcns (allocated cursors and the sentinels)
 * and one per kind and variant. Slots of kinds not built yet hold that
 * slot's invalid handler. */
extern const KIV_CURSOR_FUNCTION_TABLE_S invalidFcns;
extern const KIV_CURSOR_FUNCTION_TABLE_S standardCursorFcns;         /* table scan */
extern const KIV_CURSOR_FUNCTION_TABLE_S virtualCursorFcns;          /* scan of a virtual table */
extern const KIV_CURSOR_FUNCTION_TABLE_S keyCursorFcns;              /* key walk */
extern const KIV_CURSOR_FUNCTION_TABLE_S rowIdKeyCursorFcns;         /* walk of a row-id key */
extern const KIV_CURSOR_FUNCTION_TABLE_S keyRangeCursorFcns;         /* key walk between bounds */
extern const KIV_CURSOR_FUNCTION_TABLE_S rtreeCursorFcns;            /* R-tree window search */
extern const KIV_CURSOR_FUNCTION_TABLE_S rtreeKNNCursorFcns;         /* nearest-neighbour search */
extern const KIV_CURSOR_FUNCTION_TABLE_S refCursorFcns;              /* members of one owner */
extern const KIV_CURSOR_FUNCTION_TABLE_S cursorSingletonFcns;        /* one row */
extern const KIV_CURSOR_FUNCTION_TABLE_S cursorVirtualSingletonFcns; /* one virtual-table row */
extern const KIV_CURSOR_FUNCTION_TABLE_S recRangeCursorFcns;         /* row-id range */
extern const KIV_CURSOR_FUNCTION_TABLE_S statusCursorFcns;           /* bulk-insert statuses */

/* Whether every slot of the table holds a function. */
bool cursorFunctionTableComplete(const KIV_CURSOR_FUNCTION_TABLE_S *fcns);

/* ---- invalid handlers and empty slots -------------------------------------
 * Each invalid handler raises eINVCURSOROP (no info text) on the error
 * handle of the cursor's database (none: returned unraised) and returns
 * what the raise gave back; nothing changes. */
KIV_NODISCARD KIV_RETCODE cursorMoveInvalid(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE cursorMoveToRowIdInvalid(KIV_CURSOR cursor, KIV_ROWID_T rowId);
KIV_NODISCARD KIV_RETCODE cursorMoveToKeyInvalid(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv);
KIV_NODISCARD KIV_RETCODE cursorMoveToPositionInvalid(KIV_CURSOR cursor, const KIV_CURSOR_S *other);
KIV_NODISCARD KIV_RETCODE cursorComparePositionInvalid(KIV_CURSOR cursor, const KIV_CURSOR_S *other,
                                                       KIV_CURSOR_COMPARE *result);
KIV_NODISCARD KIV_RETCODE cursorGetCountInvalid(KIV_CURSOR cursor, uint64_t *count);
KIV_NODISCARD KIV_RETCODE cursorDisconnectInvalid(KIV_CURSOR cursor, SCH_REF_INFO_C ri);
KIV_NODISCARD KIV_RETCODE cursorGetTableIdInvalid(KIV_CURSOR cursor, KIV_TABLE_ID *tableId);
KIV_NODISCARD KIV_RETCODE cursorReadRowInvalid(KIV_CURSOR cursor, void *buffer, size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE cursorReadRowValueInvalid(KIV_CURSOR cursor, KIV_COLUMN_VALUE *values, uint32_t count);
KIV_NODISCARD KIV_RETCODE cursorReadColumnInvalid(KIV_CURSOR cursor, KIV_COLUMN_ID colId, void *buffer, size_t bytesIn,
                                                  size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE cursorReadColumnIntoValueInvalid(KIV_CURSOR cursor, KIV_COLUMN_ID colId, size_t maxExtraBytes,
                                                           KIV_VALUE *value);
KIV_NODISCARD KIV_RETCODE cursorReadColumnsIntoValueInvalid(KIV_CURSOR cursor, KIV_COLUMN_VALUE_EX *values,
                                                            uint32_t count);
KIV_NODISCARD KIV_RETCODE cursorReadColumnIntoStringInvalid(KIV_CURSOR cursor, KIV_COLUMN_ID colId, char *buffer,
                                                            size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE cursorReadKeyInvalid(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, void *buffer, size_t bytesIn,
                                               size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE cursorReadKeyIntoValueInvalid(KIV_CURSOR cursor, KIV_KEY_ID keyId, KIV_COLUMN_VALUE *values,
                                                        uint32_t count);
KIV_NODISCARD KIV_RETCODE cursorUpdateColumnInvalid(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const void *buffer,
                                                    size_t bytesIn);
KIV_NODISCARD KIV_RETCODE cursorUpdateColumnByValueInvalid(KIV_CURSOR cursor, KIV_COLUMN_ID colId,
                                                           const KIV_VALUE *value);
KIV_NODISCARD KIV_RETCODE cursorUpdateColumnsByValueInvalid(KIV_CURSOR cursor, const KIV_COLUMN_VALUE *values,
                                                            uint32_t count);
KIV_NODISCARD KIV_RETCODE cursorUpdateRowInvalid(KIV_CURSOR cursor, const void *row, size_t bytesIn);
KIV_NODISCARD KIV_RETCODE cursorCloneInvalid(KIV_CURSOR cursor, KIV_BOOL_T reverse, KIV_CURSOR dest);
KIV_NODISCARD KIV_RETCODE cursorGetMemberCountInvalid(KIV_CURSOR cursor, KIV_REF_ID refId, uint64_t *count);
KIV_NODISCARD KIV_RETCODE cursorGetRowIdInvalid(KIV_CURSOR cursor, KIV_ROWID_T *rowId);
KIV_NODISCARD KIV_RETCODE cursorGetRowStatInvalid(KIV_CURSOR cursor, KIV_ROW_STATUS_INFO *info);
/* The checkLocking of kinds without table locks: sOKAY. */
KIV_NODISCARD KIV_RETCODE cursorCheckLockingEmpty(KIV_CURSOR cursor, KIV_LOCK_STATUS requested);
/* The free and close of kinds without anything to release: nothing. */
void cursorFreeEmpty(KIV_CURSOR cursor);
void cursorCloseEmpty(KIV_CURSOR cursor);
/* Every slot its invalid handler; checking locks, freeing and closing do
 * nothing: invalidFcns, and where each kind's table starts (tables are
 * built at compile time, so this is constexpr). */
constexpr KIV_CURSOR_FUNCTION_TABLE_S cursorInvalidTable() {
    KIV_CURSOR_FUNCTION_TABLE_S t{};
    t.first = cursorMoveInvalid;
    t.last = cursorMoveInvalid;
    t.next = cursorMoveInvalid;
    t.previous = cursorMoveInvalid;
    t.moveToRowId = cursorMoveToRowIdInvalid;
    t.moveToKey = cursorMoveToKeyInvalid;
    t.moveToPosition = cursorMoveToPositionInvalid;
    t.compare = cursorComparePositionInvalid;
    t.count = cursorGetCountInvalid;
    t.disconnect = cursorDisconnectInvalid;
    t.getTableId = cursorGetTableIdInvalid;
    t.checkLocking = cursorCheckLockingEmpty;
    t.readRow = cursorReadRowInvalid;
    t.readRowValue = cursorReadRowValueInvalid;
    t.readCol = cursorReadColumnInvalid;
    t.readColValue = cursorReadColumnIntoValueInvalid;
    t.readColsValue = cursorReadColumnsIntoValueInvalid;
    t.readColString = cursorReadColumnIntoStringInvalid;
    t.readKey = cursorReadKeyInvalid;
    t.readKeyValue = cursorReadKeyIntoValueInvalid;
    t.updateCol = cursorUpdateColumnInvalid;
    t.updateColByValue = cursorUpdateColumnByValueInvalid;
    t.updateColsByValue = cursorUpdateColumnsByValueInvalid;
    t.updateRow = cursorUpdateRowInvalid;
    t.clone = cursorCloneInvalid;
    t.getMemberCount = cursorGetMemberCountInvalid;
    t.free = cursorFreeEmpty;
    t.close = cursorCloseEmpty;
    t.getRowId = cursorGetRowIdInvalid;
    t.getRowStat = cursorGetRowStatInvalid;
    return t;
}

/* ---- the sentinels ---------------------------------------------------------
 * Constant cursors (in read-only memory) at CURSOR_STATUS_BEFORE_FIRST and
 * CURSOR_STATUS_AFTER_LAST, forward, with invalidFcns and no database: a
 * cursor moves to or compares with them to mean either end of its own
 * walk. The pointer is handed to applications as a KIV_CURSOR; nothing may
 * write through it (every path that would change a cursor refuses them). */
KIV_CURSOR cursorBeforeFirst(void);
KIV_CURSOR cursorAfterLast(void);
/* Type 1 or 2. */
bool cursorIsSentinel(const KIV_CURSOR_S *cursor);
/* Whether the cursor's walk runs in the rows' natural order, so that its
 * start is CURSOR_STATUS_BEFORE_FIRST: a forward cursor, and a singleton
 * in either direction (its moves ignore the direction). */
bool cursorWalksNaturally(const KIV_CURSOR_S *cursor);

/* ---- life of a cursor -------------------------------------------------------- */

/* The handle check of a cursor: eINVCURSORID for NULL or a magic that is
 * not KIV_CURSOR_MAGIC (raised "dbValidateCursor" when db is given, else
 * returned unraised); with db given, eCURSORDB ("dbValidateCursor") for a
 * cursor linked to another database. A sentinel passes. */
KIV_NODISCARD KIV_RETCODE dbValidateCursor(KIV_DB db, const KIV_CURSOR_S *cursor);
/* A new cursor of type CURSOR_TYPE_ALLOCATED with invalidFcns and two tags
 * of its own (tag, which owns the record, and rowtag), linked at the tail
 * of db's llCursors (db NULL: linked nowhere). eNOMEMORY leaves nothing
 * (raised "dbAddCursor" when db is given); *pCursor is written only on
 * success. */
KIV_NODISCARD KIV_RETCODE dbAllocCursor(KIV_DB db, KIV_CURSOR *pCursor);
/* dbAllocCursor when *pCursor is NULL, else dbValidateCursor(db, *pCursor)
 * and eINVCURSOROP for a sentinel (raised "dbAllocOrValidateCursor" when db
 * is given), which nothing may fill. A filler passes its own copy of the
 * caller's pointer and ends with handleAllocatedCursor, which decides what
 * the caller gets. */
KIV_NODISCARD KIV_RETCODE dbAllocOrValidateCursor(KIV_DB db, KIV_CURSOR *pCursor);
/* Links the cursor into db's llCursors (at the tail) and sets its db. A
 * cursor linked to db stays; one linked to another database is moved when
 * legacy is true (its blob positions there are dropped first), else left
 * where it is. eNOMEMORY (unraised) leaves the cursor unlinked. */
KIV_NODISCARD KIV_RETCODE dbAddCursor(KIV_DB db, KIV_CURSOR cursor, KIV_BOOL_T legacy);
/* The end of every call that may have allocated cursor: with no cursor
 * nothing; with no pCursor the cursor is freed; when *pCursor is the cursor
 * (the caller's own) nothing; on a negative rc the cursor (this call's) is
 * freed and *pCursor keeps its value; else *pCursor becomes the cursor.
 * Returns rc. */
KIV_NODISCARD KIV_RETCODE handleAllocatedCursor(KIV_RETCODE rc, KIV_CURSOR cursor, KIV_CURSOR *pCursor);
/* The first step of every kind's initialiser. Releases the previous kind
 * (its free slot, which releases what the kind context holds; a context
 * the slot leaves is freed from tag; then the virtual-table context) and
 * leaves the cursor
 * without kind (CURSOR_TYPE_ALLOCATED, invalidFcns, no context, status
 * CURSOR_STATUS_NOT_AT_ROW, curr_row 0); links it into db (legacy: a cursor
 * of another database moves to db; eNOMEMORY raised "dbAddCursor"); without
 * a table closes it (when it had one) and ends with ti NULL. For a virtual
 * table (KIV_TABLE_VIRTUAL) looks up the registration of its id in db->pVT
 * and gives the cursor a virtual-table context (eVTNOTREGISTERED raised
 * "cursorSetVirtualTableInfoFromDb" when the table is not registered). A
 * table other than the previous one drops the cursor's blob positions and
 * gets a new zeroed column-value array. Ends with the magic set, ti the
 * table and order KIV_FORWARD. The kind's initialiser then installs type,
 * fcns, status, curr_row and ctx. A failure (eNOMEMORY, eVTNOTREGISTERED)
 * leaves the cursor valid and without kind; after a failed allocation of
 * the column-value array ti is NULL. */
KIV_NODISCARD KIV_RETCODE cursorInitialize(KIV_CURSOR cursor, SCH_TBL_INFO_C ti, KIV_DB db);
/* Calls the close slot; then, for a linked cursor, drops its blob
 * positions, clears its column-value scratch (the array stays, sized for
 * ti) and empties rowtag. The kind stays: the cursor can be positioned
 * again. Always sOKAY; a sentinel is left alone. */
KIV_NODISCARD KIV_RETCODE cursorClose(KIV_CURSOR cursor);
/* Closes the cursor, calls its free slot, deletes rowtag, unlinks it from
 * its database, clears the magic and deletes tag (which frees the record).
 * A sentinel is left alone. Always sOKAY. */
KIV_NODISCARD KIV_RETCODE cursorFree(KIV_CURSOR cursor);

namespace kiv {

/* A cursor freed (cursorFree) when it goes out of scope, on every path. */
class CursorGuard {
  public:
    CursorGuard() = default;
    ~CursorGuard() {
        if (c_ != nullptr) (void)cursorFree(c_); // always sOKAY
    }
    CursorGuard(const CursorGuard &) = delete;
    CursorGuard &operator=(const CursorGuard &) = delete;
    KIV_CURSOR *out() { return &c_; }
    KIV_CURSOR get() const { return c_; }

  private:
    KIV_CURSOR c_ = nullptr;
};

} // namespace kiv
/* Removes every blob position of cursor from its database's btBlobInfo
 * and frees it to tag (the handle's tag, where positions are made); the
 * column-value scratch forgets them. */
void cursorResetBlobInfo(KIV_CURSOR cursor, PSP_MEMTAG tag);
/* The column-value scratch holds at least count entries: grown (its
 * entries forgotten) when the cursor's table gained columns since it was
 * made. eCOLCOUNTMISMATCH above UINT16_MAX, eNOMEMORY, raised fn. */
KIV_NODISCARD KIV_RETCODE cursorFitColValues(KIV_CURSOR cursor, uint32_t count, const char *fn);
/* Frees every cursor still linked to db (cursorFree), as the handle's
 * close and free do. */
void dbFreeCursors(KIV_DB db);

/* Clone or reverse. With *pCursor the source itself: reverse false does
 * nothing; reverse true turns it around in place (order negated, curr_row
 * 0, before its first row in the new direction: CURSOR_STATUS_BEFORE_FIRST
 * for a new forward direction and for a singleton,
 * CURSOR_STATUS_AFTER_LAST otherwise; a key cursor exchanges its bounds);
 * a sentinel or an allocated cursor refuses (eINVCURSOROP). Otherwise the
 * destination (*pCursor, or a new cursor on the source's database) takes a
 * copy through the source's clone slot, after the source's read lock check
 * and a check that the destination belongs to the source's database
 * (eCURSORDB). Ends with handleAllocatedCursor. */
KIV_NODISCARD KIV_RETCODE cursorGetClone(KIV_CURSOR source, KIV_BOOL_T reverse, KIV_CURSOR *pCursor);

/* ---- dispatch ------------------------------------------------------------------
 * Each checks the cursor's lock first (checkLocking for KIV_LOCK_READ, for
 * KIV_LOCK_WRITE on an update) and returns its refusal without calling the
 * slot; then calls the slot. */
KIV_NODISCARD KIV_RETCODE cursorMoveToFirst(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE cursorMoveToNext(KIV_CURSOR cursor);
KIV_NODISCARD KIV_RETCODE cursorMoveToRowId(KIV_CURSOR cursor, KIV_ROWID_T rowId);
KIV_NODISCARD KIV_RETCODE cursorReadRow(KIV_CURSOR cursor, void *buffer, size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE cursorReadColumnIntoValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId, size_t maxExtraBytes,
                                                    KIV_VALUE *value);
KIV_NODISCARD KIV_RETCODE cursorUpdateRow(KIV_CURSOR cursor, const void *rowValues, size_t bytesIn);
/* The moveToKey slot, without a lock check. */
KIV_NODISCARD KIV_RETCODE moveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv);

/* Positions on a key value given as the key's struct. The key id is
 * checked (nkey_check, R-tree keys allowed; its code raised again
 * "cursorMoveToKey"); then, all raised "cursorMoveToKey": eINVCURSORKEY
 * for a key of another table than the cursor's, eBADDATALEN for a bytesIn
 * that is not 0 and shorter than the key's struct (the database's bytes
 * per UTF-8 character), eINVKEYSPEC for more numKeyCols than the key has
 * or a stringLen whose last counted column (of the whole key for
 * numKeyCols 0) is not character data. A table that is not virtual must
 * be readable (checkReadPermission, raised again "dbValidateKeyMove"),
 * for a partial key too: the kinds' key moves do not check it. Then a
 * search value built from the struct goes to moveToKey (the value's errors
 * are raised "cursorMoveToKey"). eINVNULLARG for a NULL key; eINVCURSOROP
 * for a cursor without database or table. */
KIV_NODISCARD KIV_RETCODE cursorMoveToKey(KIV_CURSOR cursor, KIV_KEY_ID keyId, const KIV_SEARCH_KEY *key);
/* The same with one value per key column: the key id check (raised again
 * "cursorMoveToKey"); eINVCURSORKEY, eKEYCOLCOUNTMISMATCH for numKeyCols 0
 * or more than the key has, eINVKEYSPEC as above, and the values' own
 * check (validateSearchValue: eINVKEYSPEC for a value neither present nor
 * NULL, eTYPEMISMATCH for one its column cannot compare with), all raised
 * "cursorMoveToValue"; the read lock check (checkLocking); then a search
 * value from the values goes to moveToKey. */
KIV_NODISCARD KIV_RETCODE cursorMoveToValue(KIV_CURSOR cursor, KIV_KEY_ID keyId, const KIV_SEARCH_VALUE *value);

/* ---- search arguments ----------------------------------------------------------
 * The interface's key arguments, a struct laid out as the key
 * (KIV_SEARCH_KEY, KIV_RANGE_KEY) or one value per key column
 * (KIV_SEARCH_VALUE, KIV_RANGE_VALUE), checked against a key and turned into
 * search values: the one place for key positioning, the key fillers and
 * the bound builders. The shape of a struct (column count, prefix length)
 * and the values themselves are checked by validateSearchKey and
 * validateSearchValue (key/key.h), which raise their own codes. The codes
 * here come back unraised: each caller raises them with its info text. */

/* eBADDATALEN for a struct length that is not 0 (0: the key's own length)
 * and shorter than ki's struct with db's bytes per UTF-8 character. */
KIV_NODISCARD KIV_RETCODE searchKeyLengthCheck(KIV_DB_C db, SCH_KEY_INFO_C ki, size_t bytesIn);
/* eKEYCOLCOUNTMISMATCH for values that count no column or more than ki
 * has. */
KIV_NODISCARD KIV_RETCODE searchValueCountCheck(SCH_KEY_INFO_C ki, uint16_t numKeyCols);
/* A search value of ki made in tag from the struct value of bytesIn bytes
 * (0: the key's struct length), read with db's bytes per UTF-8 character:
 * numKeyCols leading columns (0: all), stringLen characters of the last
 * (0: the whole value). sv_create's and sv_assign_user_struct's codes
 * (eINVNULLARG without value, eBADDATALEN for a column outside the struct,
 * eNOMEMORY); *psv is written on success only. */
KIV_NODISCARD KIV_RETCODE searchValFromStruct(KIV_DB_C db, SCH_KEY_INFO_C ki, const void *value, size_t bytesIn,
                                              uint16_t numKeyCols, uint16_t stringLen, PSP_MEMTAG tag,
                                              KIV_SEARCH_VAL *psv);
/* searchValFromStruct into sv, an empty search value of ki (a LocalValue
 * of the caller's): sv_assign_user_struct's codes. */
KIV_NODISCARD KIV_RETCODE searchValAssignStruct(KIV_DB_C db, KIV_SEARCH_VAL sv, const void *value, size_t bytesIn,
                                                uint16_t numKeyCols, uint16_t stringLen);
/* The same from values (copied into tag): sv_create's and
 * sv_assign_from_search_value's codes. */
KIV_NODISCARD KIV_RETCODE searchValFromValues(SCH_KEY_INFO_C ki, const KIV_SEARCH_VALUE *value, PSP_MEMTAG tag,
                                              KIV_SEARCH_VAL *psv);

/* ---- lock checks and row defaults ---------------------------------------------- */

/* The checkLocking of row-based kinds: a virtual table passes; a read is
 * dbValidateTableRead, a write dbValidateTableWrite of the cursor's table;
 * another request is eNOTIMPLEMENTED; a cursor without table eINVCURSOROP
 * (both raised "cursorTableCheckLocking"). */
KIV_NODISCARD KIV_RETCODE cursorTableCheckLocking(KIV_CURSOR cursor, KIV_LOCK_STATUS requested);
/* The same for a set cursor (ctx a JOIN_CURR) through its reference:
 * dbValidateRefRead and dbValidateRefWrite. */
KIV_NODISCARD KIV_RETCODE setCursorCheckLocking(KIV_CURSOR cursor, KIV_LOCK_STATUS requested);
/* The row id of the position: curr_row on a row (AT_ROW, KEY_CHANGED,
 * UNLINKED, RELINKED); eNOCURRENTROW between rows and eDELETED on a
 * deleted row (raised without info); eNOCURRENTROW ("cursorGetRowId")
 * anywhere else. */
KIV_NODISCARD KIV_RETCODE tableGetRowId(KIV_CURSOR cursor, KIV_ROWID_T *pRowId);
/* The members of the current row through the reference refId: the id
 * checked (nref_check, raised again "tableGetMemberCount"); eNOCURRENTROW
 * without a current row and eNOTOWNER when the cursor's table does not own
 * the reference ("cursorGetMemberCount"); dbValidateRefRead; then
 * dbGetMemberCount. */
KIV_NODISCARD KIV_RETCODE tableGetMemberCount(KIV_CURSOR cursor, KIV_REF_ID refId, uint64_t *pCount);
/* The trigger check before a change of ti: the SQL engine's trigOnFcn when
 * the handle checks triggers (trigCheck) and the hook is set; else sOKAY. */
KIV_NODISCARD KIV_RETCODE validateTriggers(KIV_DB db, SCH_TBL_INFO_C ti);

/* ---- positions as result codes and comparisons --------------------------------- */

/* Raises rc on the error handle of the cursor's database with info as the
 * function text and this floor's source position; returns what the raise
 * gave back (rc itself without a database). */
KIV_NODISCARD KIV_RETCODE cursorSetErrorStatus(const KIV_CURSOR_S *cursor, KIV_RETCODE rc, const char *info);
/* The code a position stands for, raised without info: eSINGLETONDELETED
 * (ROW_GONE), eOWNERDELETED (SET_GONE), sNOTFOUND (between rows or keys,
 * just before or after a row, deleted, key changed), sENDOFCURSOR (either
 * end), sNOTINCURSOR (UNLINKED), sUPDATEDPOSITION (RELINKED); sOKAY
 * (unraised) on a row, without position and when dropped. */
KIV_NODISCARD KIV_RETCODE getRetcodeForCursorStatus(const KIV_CURSOR_S *cursor);
/* The public status of the position, in the walking direction. */
KIV_CURSOR_STATUS cursorPublicStatus(const KIV_CURSOR_S *cursor);
/* The raw order of c1 against c2 when either position is special (c2 a
 * sentinel, or either cursor at an end): sOKAY and *pCompare; sNOTFOUND
 * (unraised, *pCompare untouched) when neither is. The kinds apply c1's
 * direction as they need. */
KIV_NODISCARD KIV_RETCODE compareSpecialPositions(const KIV_CURSOR_S *c1, const KIV_CURSOR_S *c2,
                                                  KIV_CURSOR_COMPARE *pCompare);

/* ---- checkers (assertion builds; nothing otherwise) ------------------------------ */

/* Asserts the invariants of one valid cursor (see the top of this file). */
void cursorCheck(const KIV_CURSOR_S *cursor);
/* Asserts them for every cursor of db's llCursors, and that every blob
 * position of db belongs to db or to one of those cursors. */
void dbCheckCursors(KIV_DB_C db);

#endif /* KIV_CORE_CURSOR_H */
