/*
 * row_delete_steps.h - steps of taking a row out of a table that the row
 * floor's two deletions share (row_delete.cpp and
 * row_disconnect_delete.cpp): the removal of the row's blobs, and the
 * unlinking of one member from the owner being deleted.
 *
 * Internal to the row floor. Callers run inside the nested update mark of
 * their deletion, which rolls back whatever a failed step leaves half-done;
 * they hold the database handle and the write locks of the tables changed.
 * Failures are raised on the error handle given (the handle's when NULL)
 * with the step's name. C++ only.
 */
#ifndef KIV_CORE_ROW_DELETE_STEPS_H
#define KIV_CORE_ROW_DELETE_STEPS_H

#include "core/db_structs.h"
#include "core/index_structs.h"
#include "core/key_structs.h"

/* Deletes the chunks and blob-index entries of every large-object column
 * of mod's row (mod->slot of mod->ti in mod->dbi) through the position of
 * (mod->cursor, column) in mod->btBlobInfo, made on the handle's tag when
 * missing; each position is left unbound (slot, pos, size 0, no value).
 * The row itself is not touched. eNOMEMORY ("rowApplyDeleteBlobs"); the
 * blob floor's codes. */
KIV_NODISCARD KIV_RETCODE rowApplyDeleteBlobs(const ROW_MOD_INFO *mod);

/* Unlinks the member row at slot member of ri's member table from owner
 * (its owner through ri) and writes it (refRelinkMember): the join entry
 * goes, the row's referencing columns of ri then read NULL, and the row's
 * entries in every indexed key of the member table over one of those
 * columns move to the new value. jc is ri's currency of the handle (its
 * oldSrtv is scratch). The row must not be held by the caller. eDELETED
 * for a member not live; eNOMEMORY ("rowUnlinkMember"); refRelinkMember's
 * codes (eDUPLICATE for a unique key that holds the unlinked value
 * already). A failure releases the row and leaves the rest to the caller's
 * rollback. */
KIV_NODISCARD KIV_RETCODE rowUnlinkMember(SCH_REF_INFO_C ri, JOIN_CURR *jc, KIV_SLOT owner, KIV_SLOT member,
                                          KIV_ERR hErr, DB_INSTANCE *dbi);

#endif /* KIV_CORE_ROW_DELETE_STEPS_H */
