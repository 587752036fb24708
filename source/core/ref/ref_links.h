/*
 * ref_links.h - the reference floor of the core: linking a member row to an
 * owner row through a reference and unlinking it, the lookup of the owner a
 * member's referencing-column values designate, the owner and member
 * queries of the interface, and the handle's per-reference currencies that
 * the row engine keeps its scratch state in.
 *
 * A link is held twice: in the member row's join slot for the reference
 * (the owner's slot, 0 when unlinked) and in the reference's join index
 * (index/index.h), an entry (owner slot, member's sort values) with the
 * member's slot as id. Invariant: a member row whose join slot names an
 * owner has exactly that entry in its union member's join index, and an
 * unlinked row has none. rowConnect and rowDisconnect change both halves
 * or, when their second half fails, take the first back; assertion builds
 * check the pair after every change (refJoinEntryAgrees). A join entry
 * whose member row claims it (disconnect) but that the index lacks is
 * eDBCORRUPTED.
 *
 * A member's referencing columns read its owner's referenced key (NULL
 * while unlinked), so a link change also changes the member's value in
 * every indexed key of the member table with an element on one of the
 * reference's referencing columns. refRelinkMember is the one step that
 * moves those entries with the link; createConnection, removeConnection
 * and the row floor's unlinking of a deleted owner's members go through
 * it. The row engine's update moves key entries itself and links through
 * rowConnect and rowDisconnect, which leave keys alone.
 *
 * Callers hold the database handle (one thread at a time) and, for the
 * changes, an update transaction holding the write lock of the member
 * table (the join items live with it) and at least a read lock of the
 * owner table; the interface operations (dbConnectMember and the rest)
 * leave the access checks to their callers, as the cursor calls make them.
 * All changes go through the item cache and join the transaction's current
 * mark; a failure returns its code raised on hErr (the handle's when NULL)
 * with the failing function's name. Refusals (eISOWNED, eNOTLINKED,
 * sSETCLASH, a duplicate key value) change nothing; a failure after a
 * change began leaves it in the current mark for the caller's rollback
 * (the interface operations run in a nested mark of their own, the row
 * operations in theirs). C++ only.
 */
#ifndef KIV_CORE_REF_LINKS_H
#define KIV_CORE_REF_LINKS_H

#include "core/index_structs.h"
#include "core/key_structs.h"
#include "core/value_structs.h"

/* ---- join slots of a row (ref_join_slot.cpp) ------------------------------ */

/* The owner slot the row keeps for ri (0: unlinked; a row without join
 * slots reads 0). A compact row is converted to the buffer form first; a
 * row in the value form is eNOTIMPLEMENTED (raised on the row's hErr). */
KIV_NODISCARD KIV_RETCODE row_get_join_owner(KIV_ROW *row, SCH_REF_INFO_C ri, KIV_SLOT *owner);
/* Sets the row's join slot for ri. As row_get_join_owner; a row of a table
 * that is not ri's member table is eSYS_ERROR. */
KIV_NODISCARD KIV_RETCODE row_set_join_owner(KIV_ROW *row, SCH_REF_INFO_C ri, KIV_SLOT owner);

/* ---- link primitives (ref_connect.cpp) ------------------------------------
 * row is the member row at slot member, held for writing by the caller,
 * who writes it (dio_write) after a success; srtv its sort value. */

/* Adds the join entry (newOwner, srtv) for member, then sets the join slot;
 * when the slot cannot be set the entry is removed again. eDUPLICATE for
 * an entry already there; the B-tree's codes. */
KIV_NODISCARD KIV_RETCODE rowConnect(SCH_REF_INFO_C ri, KIV_SLOT newOwner, KIV_SLOT member, KIV_ROW *row,
                                     KIV_SORT_VALUE srtv, KIV_ERR hErr, DB_INSTANCE *dbi);
/* Removes the join entry (oldOwner, srtv) of member, then clears the join
 * slot (the entry is put back when that fails). An entry the index lacks
 * is eDBCORRUPTED ("rowDisconnect"); the B-tree's codes. */
KIV_NODISCARD KIV_RETCODE rowDisconnect(SCH_REF_INFO_C ri, KIV_SLOT oldOwner, KIV_SLOT member, KIV_ROW *row,
                                        KIV_SORT_VALUE srtv, KIV_ERR hErr, DB_INSTANCE *dbi);
/* The row engine's apply step for ri on the row at slot (held for
 * writing): when ri's currency in btJoinInfo has tempInfo.changed, the row
 * is unlinked from its current owner (sort value tempInfo.oldSrtv) and,
 * when tempInfo.newOwner is not 0, linked to it (tempInfo.newSrtv);
 * changed is cleared on success. No currency or changed clear: nothing. */
KIV_NODISCARD KIV_RETCODE applyUpdateJoin(SCH_REF_INFO_C ri, KIV_ROW *row, KIV_SLOT slot, B_BT btJoinInfo, KIV_ERR hErr,
                                          DB_INSTANCE *dbi);
/* The held member row at slot member (its join slot through ri
 * oldOwner, 0: unlinked; srtv its sort value) is linked to newOwner (0:
 * unlinked) instead, and its entries in the keys over ri's referencing
 * columns move with it: the row's old and new values are found first and
 * each unique key is tested (a new value held by another row is
 * eDUPLICATE, nothing changed); the old entries leave while the row still
 * reads them (an AVL key finds an entry by reading the row); the link
 * changes; the referencing columns are refreshed from the new owner (NULL
 * without one); the new entries are added. A key whose value stays keeps
 * its entry. The caller writes the row after a success. eDELETED
 * ("refRelinkMember") for a new owner that is not live; the owner table's
 * read check; the join index's, the keys' and the item floor's codes. */
KIV_NODISCARD KIV_RETCODE refRelinkMember(SCH_REF_INFO_C ri, KIV_SLOT member, KIV_ROW *row, KIV_SLOT oldOwner,
                                          KIV_SLOT newOwner, KIV_SORT_VALUE srtv, KIV_ERR hErr, DB_INSTANCE *dbi);
/* Links the member row at slot member to owner (refRelinkMember) and
 * writes it. eDELETED ("createConnection") for a member that is not live;
 * eISOWNED ("createConnection") for one already linked; refRelinkMember's
 * codes (eDUPLICATE: nothing changed). */
KIV_NODISCARD KIV_RETCODE createConnection(SCH_REF_INFO_C ri, KIV_SLOT owner, KIV_SLOT member, KIV_ERR hErr,
                                           DB_INSTANCE *dbi);
/* Unlinks the member row at slot member (refRelinkMember) and writes it;
 * *next (may be NULL) takes the member that followed it in its owner's
 * order (0: none). eDELETED ("removeConnection") for a member that is not
 * live; with owner not 0 and not the row's owner the status sSETCLASH
 * (unraised), nothing changed; with owner 0 and the row unlinked
 * eNOTLINKED ("removeConnection"); refRelinkMember's codes (a unique key
 * over a referencing column and another column can hold the unlinked
 * value already: eDUPLICATE, nothing changed). */
KIV_NODISCARD KIV_RETCODE removeConnection(SCH_REF_INFO_C ri, KIV_SLOT owner, KIV_SLOT member, KIV_SLOT *next,
                                           KIV_ERR hErr, DB_INSTANCE *dbi);
/* Whether the join index of dbi holds the entry (owner, srtv) of member
 * exactly when present says so. The check behind the assertions; a read
 * failure answers true (nothing known against the pair). */
bool refJoinEntryAgrees(SCH_REF_INFO_C ri, KIV_SLOT owner, KIV_SLOT member, KIV_SORT_VALUE srtv, bool present,
                        DB_INSTANCE *dbi);

/* ---- owner lookup (ref_owner.cpp) ------------------------------------------ */

/* The owner row that mod's row value designates through ri's referencing
 * columns, by the method of ri's referenced key: a row-id key through
 * findNewOwnerByRowId, a B-tree, AVL or hash key through jc's tmpkey and
 * findNewOwnerByKey. *owner 0 when every referencing value is NULL.
 * eINVNULLARG without row value; eREFINTEGRITY ("rowFindReferencedRow")
 * for a referencing column the row value lacks and for an owner that does
 * not exist; eSYS_ERROR for another method; the lookups' codes. */
KIV_NODISCARD KIV_RETCODE rowFindReferencedRow(SCH_REF_INFO_C ri, const ROW_MOD_INFO *mod, JOIN_CURR *jc,
                                               KIV_SLOT *owner);
/* value, a row id of ri's owner table: vsNULL gives 0; row id 0 is
 * eINVROWIDVAL ("findNewOwnerByRowId"); otherwise the owner table must be
 * readable and the slot hold a live row (sNOTFOUND, unraised, when not). */
KIV_NODISCARD KIV_RETCODE findNewOwnerByRowId(SCH_REF_INFO_C ri, const KIV_VALUE *value, KIV_SLOT *owner, KIV_ERR hErr,
                                              DB_INSTANCE *dbi);
/* The row of ri's referenced key holding sv, through the key's currency in
 * btKeyInfo (a private position: the currency's own stay as they are).
 * sNOTFOUND (unraised) for none; eSYS_ERROR for a method without index;
 * the owner table's read check; the index's codes. */
KIV_NODISCARD KIV_RETCODE findNewOwnerByKey(SCH_REF_INFO_C ri, KIV_SEARCH_VAL sv, KIV_KEY_METHOD method,
                                            KIV_SLOT *owner, B_BT btKeyInfo, DB_INSTANCE *dbi, KIV_ERR hErr);
/* Found callback of the B-tree lookup: ctx a KIV_SLOT that takes the
 * entry's row slot. */
KIV_NODISCARD KIV_RETCODE foundOwner(void *ctx, const void *node_data, uint16_t offset, KIV_SLOT slot);

/* ---- owners and members on row ids (ref_members.cpp) ----------------------- */

/* Links member to owner: both row ids of one union member, else
 * eUNOMISMATCH ("connectMember"); then createConnection there (the
 * member's key entries move with the link), in a nested mark of its own
 * that a failure rolls back (a join index or key split that fails half-way
 * leaves nothing), and the handle's set cursors on ri at the member are
 * told (refAdjustConnect). createConnection's codes. */
KIV_NODISCARD KIV_RETCODE dbConnectMember(KIV_DB db, SCH_REF_INFO_C ri, KIV_ROWID_T owner, KIV_ROWID_T member,
                                          KIV_ERR hErr);
/* Unlinks member (from owner when not 0: then both of one union member,
 * else eUNOMISMATCH "dbDisconnectMember"); *next_rowid (may be NULL) takes
 * the row id of the member that followed it (slot 0 when none); the set
 * cursors on ri at the member are told (refAdjustDisconnect). logDiscon is
 * the caller's wish to have the unlink logged: kept for the interface, no
 * log is kept here. The unlink runs in a nested mark of its own, as a
 * link does. removeConnection's codes and sSETCLASH. */
KIV_NODISCARD KIV_RETCODE dbDisconnectMember(KIV_DB db, SCH_REF_INFO_C ri, KIV_ROWID_T owner, KIV_ROWID_T member,
                                             KIV_ROWID_T *next_rowid, KIV_BOOL_T logDiscon, KIV_ERR hErr);
/* The owner slot of the member row at slot (read hold). eDELETED
 * ("readSetOwner") for a member that is not live. */
KIV_NODISCARD KIV_RETCODE getOwnerOfSet(SCH_REF_INFO_C ri, KIV_SLOT slot, KIV_SLOT *owner, KIV_ERR hErr,
                                        DB_INSTANCE *dbi);
/* The owner of the member row memberRowId through ri, as a row id of the
 * member's union member: *ownerRowId = 0 when the row has no owner in ri.
 * The member row is read under a read hold (ri's member table, the union
 * member of the row id). eINVROWIDVAL ("read_owner_rowid") for a member
 * number beyond the union or slot 0; eDELETED ("read_owner_rowid") for a
 * row that is not live; the item floor's codes. Nothing is read of the
 * owner. */
KIV_NODISCARD KIV_RETCODE read_owner_rowid(SCH_REF_INFO_C ri, KIV_ROWID_T memberRowId, KIV_ROWID_T *ownerRowId,
                                           KIV_ERR hErr, KIV_DB db);
/* The number of members of the owner row rowId, in its union member. */
KIV_NODISCARD KIV_RETCODE dbGetMemberCount(KIV_DB db, KIV_ROWID_T rowId, SCH_REF_INFO_C ri, uint64_t *total,
                                           KIV_ERR hErr);
/* Whether the owner row rowId has a member. Slot 0 is eNOCURRENTROW
 * ("dbRowHasMembers"); the join index's codes. */
KIV_NODISCARD KIV_RETCODE dbRowHasMembers(KIV_DB db, KIV_ROWID_T rowId, SCH_REF_INFO_C ri, KIV_BOOL_T *hasMembers);

/* The handle's open cursors told of a link change (the walk over
 * db->llCursors). A set cursor (CURSOR_TYPE_SET_SCAN) walks the members of
 * its JOIN_CURR context's owner; its current row is the record's curr_row.
 * Disconnect: such a cursor on ri whose curr_row is member becomes
 * CURSOR_STATUS_UNLINKED. Connect: one on ri at member with status
 * CURSOR_STATUS_UNLINKED becomes CURSOR_STATUS_AT_ROW when owner is its
 * owner, else CURSOR_STATUS_RELINKED. Other cursors, and dropped ones, are
 * left alone. Always sOKAY. */
KIV_NODISCARD KIV_RETCODE refAdjustConnect(KIV_DB db, SCH_REF_INFO_C ri, KIV_ROWID_T member, KIV_ROWID_T owner);
KIV_NODISCARD KIV_RETCODE refAdjustDisconnect(KIV_DB db, SCH_REF_INFO_C ri, KIV_ROWID_T member);

/* ---- the handle's reference currencies (ref_currency.cpp) ------------------ */

/* ri's currency in bt, made in tag (initJoinCurr) and added on first use.
 * eNOMEMORY, with nothing left behind. */
KIV_NODISCARD KIV_RETCODE getJoinCurr(B_BT bt, SCH_REF_INFO_C ri, PSP_MEMTAG tag, JOIN_CURR **out);
/* ri's currency in bt; sNOTFOUND (unraised) when it was never made. */
KIV_NODISCARD KIV_RETCODE findJoinCurr(B_BT bt, SCH_REF_INFO_C ri, JOIN_CURR **out);

#endif /* KIV_CORE_REF_LINKS_H */
