/*
 * kivcursorlinks.h - the calls of a cursor's current row that follow and
 * change links between rows (a member row linked to an owner row through a
 * reference), and that read, write and size the large-object columns of the
 * row (KIV_BLOB in bytes; KIV_CLOB, KIV_WCLOB and KIV_WCLOB_UTF8 in
 * characters, held as UTF-8).
 *
 * A cursor is on a row when it stands on one that is not deleted under it
 * (kiv_cursorGetStatus, kivcursor.h); every call here needs that, else
 * eNOCURRENTROW. A second cursor passed in (an owner cursor, a member to
 * add) must be a cursor of the same database handle standing on a row:
 * NULL gives eINVNULLARG, a handle that is no cursor eINVCURSORID, a cursor
 * only allocated or one of the two sentinels eINVCURSOROP, a cursor of
 * another handle eNOTRELATED. A reference id names a reference of the
 * handle's schema (eINVREFID); the cursor's table must be its owner table
 * (eNOTOWNER) or its member table (eNOTMEMBER) as the call says. A column
 * id names a column of the cursor's table (eINVCOLID, and eINVCURSORCOL for
 * one of another table) that is a large object (eNOTBLOB).
 *
 * Locks. Reads need a read lock on the cursor's table (on both tables of
 * the reference for the owner queries), changes of links a write lock on
 * the reference's member table and a read lock on its owner table, blob
 * changes a write lock on the cursor's table; without them eNOSTARTREAD,
 * eNOSTARTUPDATE or eNOTLOCKED.
 *
 * Results. sOKAY, or a code below 0. A NULL pointer where an argument is
 * required answers eINVNULLARG. Failures are recorded on the cursor's
 * database handle and reach its error callback (the handle checks of
 * kivcursor.h come back bare). A refused call changes nothing; a change
 * that fails part-way is taken back whole for links, and for blobs is left
 * in the running transaction for its rollback.
 *
 * Offsets and sizes of large objects (BLOBSIZE_T) count units: bytes of a
 * KIV_BLOB, characters of the character types. A column that is NULL reads
 * and sizes as sNULLVAL with nothing written; writing into it, or giving it
 * a size (0 too), makes it a value.
 *
 * A cursor is used by the thread that uses its database handle.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVCURSORLINKS_H
#define KIVCURSORLINKS_H

#include <stddef.h>
#include <stdint.h>

#include "kivhandles.h"
#include "kivrowidtypes.h"
#include "kivtypes.h"
#include "kivvaluetypes.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

/* The size of, or a unit offset into, a large object. */
typedef uint64_t BLOBSIZE_T;

/* ---- owners and members ---------------------------------------------------- */

/* Whether the current row owns at least one member through the reference.
 * eNOTOWNER when the cursor's table is not the reference's owner table;
 * eINVREFID; eNOCURRENTROW; the read lock's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorHasMembers(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_BOOL_T *out);
/* Whether the current row is linked to an owner through the reference.
 * Reference 0 on a cursor over an owner's members answers KIV_TRUE; on
 * any other cursor eINVREFID. eNOTMEMBER when the cursor's table is not the
 * reference's member table; eNOCURRENTROW; the read lock's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorHasOwner(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_BOOL_T *out);
/* The row id of the current row's owner through the reference. Reference 0
 * on a cursor over an owner's members answers that owner. eNOTLINKED for a
 * row without owner; otherwise as kiv_cursorHasOwner. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetOwnerRowId(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_ROWID_T *out);
/* The id of the reference's owner table. Reference 0 on a cursor over an
 * owner's members means that cursor's reference (eINVREFID on any other
 * cursor). eNOTMEMBER when the cursor's table is not the reference's
 * member table. Needs no current row and no lock. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetOwnerTableId(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_TABLE_ID *out);

/* Links the current row as a member to the row owner stands on. owner must
 * be on a row of the reference's owner table (eNOTOWNER), the cursor on one
 * of its member table (eNOTMEMBER). eISOWNED for a row that has an owner
 * already; eDUPLICATE when the link would give a unique key over the
 * referencing columns a value another row holds; eNOCURRENTROW for either
 * cursor off a row; the second cursor's codes above; the lock's codes.
 * Cursors over the owner's members see the new member. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorLinkRow(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR owner);
/* Moves the current row from its owner to the row owner stands on: the
 * unlink of kiv_cursorUnlinkRow, then the link of kiv_cursorLinkRow, with
 * their codes (eNOTLINKED for a row without owner). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorRelinkRow(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR owner);
/* Unlinks the current row from its owner through the reference; its
 * referencing columns then read NULL. eNOTLINKED for a row without owner;
 * eINVREFID; eNOTMEMBER when the cursor's table is not the reference's
 * member table (eNOTRELATED on a cursor over an owner's members);
 * eINVCURSOROP on a cursor of a virtual table or of bulk-insert statuses;
 * eNOCURRENTROW; the lock's codes. A cursor over the owner's members
 * standing on the row reports CURSOR_UNLINKED. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorUnlinkRow(KIV_CURSOR cursor, KIV_REF_ID refId);

/* Links the row member stands on to the owner of the cursor over an
 * owner's members setCursor, through its reference. eINVCURSOROP when
 * setCursor is not such a cursor; eNOTMEMBER when member's table is not the
 * reference's member table; eNOCURRENTROW for member off a row; the second
 * cursor's codes above; then as kiv_cursorLinkRow. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorAddMember(KIV_CURSOR setCursor, KIV_CURSOR member);
/* Unlinks the row the cursor over an owner's members stands on from that
 * owner; the cursor reports CURSOR_UNLINKED and walks on from the row's
 * place. eINVCURSOROP for another kind of cursor; eNOCURRENTROW; the
 * lock's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorRemoveMember(KIV_CURSOR setCursor);

/* Deletes the current row after cutting every link it takes part in,
 * without the references' delete rules: the members it owns stay, unlinked,
 * and it leaves the members of its owners. The handle's cursors on the row
 * then report CURSOR_DELETED and walk on from its place; cursors over its
 * members report that their owner is gone. eCIRTABDELETE for a row of a
 * circular table; eNOCURRENTROW; the write locks of the row's table, of
 * its owners' tables and of the member tables of its references. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorUnlinkAndDeleteRow(KIV_CURSOR cursor);

/* ---- large objects ------------------------------------------------------------ */

/* Reads bytesIn bytes of the column's blob from byte offset into value.
 * With bytesOut given, *bytesOut takes the bytes read, which are fewer
 * than bytesIn when the read reaches the blob's end (sOKAY). Without it,
 * a read of fewer bytes than bytesIn is eBLOBBADSIZE. eBLOBBADPOSITION for
 * an offset beyond the end; sNULLVAL for a NULL column. A character column
 * reads as its UTF-8 bytes with offset in characters. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorReadBlob(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T offset,
                                                        void *value, size_t bytesIn, size_t *bytesOut);
/* Reads whole characters of a character large object from character offset
 * as UTF-8 into value of bytesIn bytes (no terminator is added): a
 * character that does not fit ends the read. *bytesOut and *charactersOut
 * (each may be NULL) take the bytes and characters read. With bytesOut
 * given, a read that ends early is sOKAY; without it, fewer bytes than
 * bytesIn is eBLOBBADSIZE. Codes as kiv_cursorReadBlob. The W form is the
 * same call (the text is UTF-8 in both). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorReadClob(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T offset,
                                                        char *value, size_t bytesIn, size_t *bytesOut,
                                                        size_t *charactersOut);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorReadWClob(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T offset,
                                                         char *value, size_t bytesIn, size_t *bytesOut,
                                                         size_t *charactersOut);
/* The size of the column's large object in its units: bytes of a blob,
 * characters of a character type (kiv_cursorGetClobSize counts characters
 * too). sNULLVAL for a NULL column. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetBlobSize(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T *out);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetClobSize(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T *out);

/* Writes bytesIn bytes of value into the column's large object at offset,
 * over what is there and beyond its end; an offset past the end first
 * grows the object with zero units up to it. For a character column value
 * is UTF-8 (eINVUTF for invalid text, nothing written) and offset counts
 * characters. eREADONLYCURSOR for a status cursor; the write lock's codes.
 * The other cursors reading the column start afresh. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorUpdateBlob(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T offset,
                                                          const void *value, size_t bytesIn);
/* The same for a character large object: charsIn bytes of UTF-8 text at
 * character offset. The W form is the same call. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorUpdateClob(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T offset,
                                                          const char *value, size_t charsIn);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorUpdateWClob(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T offset,
                                                           const char *value, size_t charsIn);
/* Gives the column's large object size units: cut there, or grown with
 * zero bytes (NUL characters). Afterwards the column holds a value, an
 * empty one for size 0. The other cursors reading the column start afresh.
 * The write lock's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorSetBlobSize(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T size);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorSetClobSize(KIV_CURSOR cursor, KIV_COLUMN_ID columnId, BLOBSIZE_T size);

KIV_EXTERN_C_END

#endif /* KIVCURSORLINKS_H */
