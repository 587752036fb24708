/*
 * cursor_links.h - the interface's calls on links of a cursor's current
 * row (kivcursorlinks.h): whether it has members or an owner, its owner's
 * row id and table, linking it to the row an owner cursor stands on,
 * moving it to another owner, unlinking it, and a set cursor's members
 * added and removed. The checks are made here; the links are changed by
 * the reference floor (ref/ref_links.h) and the kinds' disconnect slots.
 *
 * A cursor is on a row when its status says the row may be read (on it, or
 * on one whose key changed or that was unlinked or relinked since) and it
 * names it (curr_row not 0): a cursor between rows, next to a row or on a
 * deleted one names a row it does not stand on, which nothing here reads
 * or changes. A set cursor (CURSOR_TYPE_SET_SCAN) keeps its reference and
 * owner in its JOIN_CURR context; reference id 0 means that reference
 * where a call allows it.
 *
 * Invariant kept: a relink is whole or nothing. The unlink and the new
 * link run in one nested mark; when the link is refused (a unique key over
 * the referencing columns, an owner in another union member) the mark is
 * rolled back and the set cursors on the row that the unlink told are told
 * of the old link again.
 *
 * Callers hold the database handle and have passed the entry guard
 * (cursor_enter), so the first cursor is a usable cursor of its database.
 * Every refusal is raised on that database (cursorSetErrorStatus) with the
 * info given below and changes nothing; the access checks and the
 * reference floor raise their own. C++ only.
 */
#ifndef KIV_CORE_CURSOR_LINKS_H
#define KIV_CORE_CURSOR_LINKS_H

#include "core/cursor_structs.h"
#include "kivtypes.h"
#include "kivvaluetypes.h"
#include "txenums.h"

/* Whether the current row has a member through refId: out (eINVNULLARG),
 * the reference (nref_check's code), eNOTOWNER when the cursor's table
 * does not own it, eNOCURRENTROW off a row, all "cursorHasMembers"; the
 * reference's read check; dbRowHasMembers. */
KIV_NODISCARD KIV_RETCODE cursorHasMembers(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_BOOL_T *out);
/* The owner of the current row through refId, read from the member row:
 * refId 0 on a set cursor answers the set's owner at once, on another
 * kind eINVREFID; else the reference (nref_check's code), eNOCURRENTROW off
 * a row, eNOTMEMBER when the cursor's table is not the reference's member
 * table (all with the call's info, "cursorHasOwner" or
 * "cursorGetOwnerRowId"); the reference's read check; read_owner_rowid's
 * codes. HasOwner answers whether there is one; GetOwnerRowId its row id,
 * eNOTLINKED ("getOwnerRowId") when there is none. */
KIV_NODISCARD KIV_RETCODE cursorHasOwner(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_BOOL_T *out);
KIV_NODISCARD KIV_RETCODE cursorGetOwnerRowId(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_ROWID_T *out);
/* The public id of the owner table of refId (0 on a set cursor: its own
 * reference; eINVREFID on another kind); eNOTMEMBER when the cursor's table
 * is not the member table; all "cursorGetOwnerTableId". No lock, no row. */
KIV_NODISCARD KIV_RETCODE cursorGetOwnerTableId(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_TABLE_ID *out);

/* The link checks, with info "cursorConnect" (link) or "cursorRelinkRow":
 * owner NULL (eINVNULLARG), no cursor (eINVCURSORID), only allocated
 * (eINVCURSOROP), all without info; owner a sentinel (eINVCURSOROP) or of
 * another database (eNOTRELATED); the reference (nref_check's code); either
 * cursor off a row (eNOCURRENTROW); owner's table not the reference's owner
 * table (eNOTOWNER), the cursor's not its member table (eNOTMEMBER); the
 * reference's write check. Then the link (dbConnectMember), or the kind's
 * disconnect slot followed by the link, whole or not at all. A key cursor
 * whose key reads the reference's referencing columns is then told that
 * its row's key changed (keyCursorRowLinkChanged). */
KIV_NODISCARD KIV_RETCODE cursorLinkRow(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR owner);
KIV_NODISCARD KIV_RETCODE cursorRelinkRow(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR owner);
/* The reference (nref_check's code) and eNOCURRENTROW, "cursorDisconnect";
 * the reference's write check; the kind's disconnect slot, and a key
 * cursor told as above. */
KIV_NODISCARD KIV_RETCODE cursorUnlinkRow(KIV_CURSOR cursor, KIV_REF_ID refId);

/* member linked to the owner of the set cursor, all refusals
 * "cursorAddMember": member NULL, no cursor or only allocated as for the
 * link checks; member a sentinel or setCursor no set cursor (eINVCURSOROP);
 * setCursor without owner (its owner deleted: eOWNERDELETED); member of
 * another database (eNOTRELATED), off a row (eNOCURRENTROW) or of a table
 * that is not the reference's member table (eNOTMEMBER); the write check;
 * dbConnectMember. */
KIV_NODISCARD KIV_RETCODE cursorAddMember(KIV_CURSOR setCursor, KIV_CURSOR member);
/* The set cursor's row unlinked from its owner: eINVCURSOROP for another
 * kind, eNOCURRENTROW off a row ("cursorRemoveMember"); the write check;
 * setCursorDisconnect. */
KIV_NODISCARD KIV_RETCODE cursorRemoveMember(KIV_CURSOR setCursor);

#endif /* KIV_CORE_CURSOR_LINKS_H */
