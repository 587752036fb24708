/*
 * blob_io.h - the blob floor of the core: the content of large-object
 * columns (KIV_BLOB in bytes; KIV_CLOB, KIV_WCLOB and KIV_WCLOB_UTF8 in
 * UTF-8 characters) kept as chunk items in the column's blob drawer, the
 * blob index over them, and the blob positions through which they are
 * read, written, truncated and deleted.
 *
 * Invariants. A row's blob of n units is chunks of sequences 0 to
 * (n - 1) / 4000, every one but the last holding exactly 4000 units and the
 * last at least one; an empty blob has no chunk. The blob index (a B-tree
 * of node type KIV_BLOB_NODE in the same drawer) holds one entry per chunk,
 * data (row slot, sequence) ordered unsigned, id the chunk's slot; each
 * chunk records the same owner and sequence. A character blob's chunks hold
 * valid UTF-8. A bound position has pos <= size and size equal to the units
 * of its row's chunks; every path that changes chunks keeps size current,
 * and the positions of other cursors bound to the same row and column take
 * the new size (their position is pulled back to it). The positions of
 * every cursor live in the handle's btBlobInfo, so a blob change adjusts
 * them there and needs nothing of the handle's cursor list.
 *
 * Callers hold the database handle (one thread at a time); reads need read
 * access to the column's table in a transaction, changes an update
 * transaction with its write lock (blobwrite checks it). Chunks and stored
 * index nodes are untrusted input: a chunk of more than its share of units,
 * invalid UTF-8 in a character blob or an index entry of another row give
 * a code, never a read beyond a chunk's bytes.
 *
 * Failures are raised on the error handle given, with the function's name,
 * and return their code. A change that fails part-way leaves the chunks and
 * index entries it made in the transaction's current mark: blob changes run
 * in the caller's transaction or nested mark, whose rollback restores the
 * chunks and index (and unbinds the positions, see item/item.h). A failed
 * change leaves the position's pos and size as they were before the
 * change when nothing was written, else what was written. C++ only.
 */
#ifndef KIV_CORE_BLOB_IO_H
#define KIV_CORE_BLOB_IO_H

#include "core/blob_structs.h"
#include "core/index_structs.h"
#include "core/item/item.h"

/* ---- positions (blob_position.cpp) ---------------------------------------- */

/* The handle's order of positions: column (table index, column index), then
 * cursor address. */
KIV_COMPARE biCmp(const void *a, const void *b, void *ctx);
/* The position of (cursor, ci) in bt. Absent: with a tag a zeroed one, for
 * member dbi, is made in tag and added (eNOMEMORY, nothing added); without a
 * tag sNOTFOUND (unraised). */
KIV_NODISCARD KIV_RETCODE blobGetInfo(B_BT bt, CURSOR_HEAD *cursor, SCH_COL_INFO_C ci, DB_INSTANCE *dbi, PSP_MEMTAG tag,
                                      BLOB_INFO **pbi);
/* Binds bi to row slot of member dbi. Already bound there: nothing. Else
 * the row is read: not live gives eDELETED ("checkBlobForNull"); hasValue
 * is whether the column is not NULL; the size comes from the row's last
 * chunk (eDELETED "readLastBlobChunk" for an index entry without its chunk,
 * eDBCORRUPTED for a chunk of another owner, more than 4000 units or
 * invalid UTF-8). pos becomes 0. A failure leaves bi unbound. */
KIV_NODISCARD KIV_RETCODE validateBlobInfo(BLOB_INFO *bi, KIV_SLOT slot, KIV_ERR hErr, DB_INSTANCE *dbi);
/* Moves the position (origin BLOB_ORIGIN; B_END adds offset to the size in
 * unsigned 64-bit arithmetic, so a two's complement offset moves back). A
 * result beyond the size: eBLOBBADPOSITION ("blobseek"), pos unchanged. */
KIV_NODISCARD KIV_RETCODE blobseek(int64_t offset, int origin, BLOB_INFO *bi, KIV_ERR hErr);
/* After a change through bi: every other position of the handle bound to
 * the same member, row and column takes bi's size and hasValue, and a
 * position beyond the new size moves back to it. */
void blobAdjustPositions(const BLOB_INFO *bi);
/* Removes and frees cursor's position of ci, if any (the column is being
 * dropped). */
void blobRemoveFcn(KIV_DB db, CURSOR_HEAD *cursor, SCH_COL_INFO_C ci);

/* ---- reading and changing (blob_rw.cpp) ----------------------------------- */

/* Reads from the position into buf (len bytes of room): sNOTFOUND at the
 * end (nothing read); len 0: sOKAY, nothing read. A character blob copies
 * whole characters only: a buffer too small for the next one ends the read
 * there (possibly with nothing read). *bytesRead and *itemsRead (units) give
 * the totals and pos advances by the units. eDELETED ("blobchunk_read") for
 * a missing chunk, eINVUTF for invalid stored UTF-8, eINVCOLID for a column
 * that is no large object; the index's codes. */
KIV_NODISCARD KIV_RETCODE blobread(void *buf, size_t len, size_t *bytesRead, size_t *itemsRead, BLOB_INFO *bi,
                                   KIV_ERR hErr);
/* Writes len bytes of data at the position, overwriting the units there and
 * appending the rest in new chunks; for a character column data must be
 * valid UTF-8 (eINVUTF, nothing written) and counts in whole characters.
 * pos advances by the units written, size follows. Then the row's column is
 * marked not NULL (vsOKAY, or vsNOVAL for an empty blob): eDELETED
 * ("setBlobNullCol") for a row that is gone, eNOTIMPLEMENTED
 * ("row_set_blob_null_col") for a row in the value form. The write check
 * of the table (dbValidateTableWrite); the item floor's and index's codes. */
KIV_NODISCARD KIV_RETCODE blobwrite(BLOB_INFO *bi, KIV_ERR hErr, const void *data, size_t len);
/* Cuts the blob at the position: the chunks after it go with their index
 * entries and the chunk of the position is shortened; size becomes pos. A
 * cut at 0 leaves no chunk and marks the column as an empty value (vsNOVAL,
 * not NULL). eDELETED ("blobchunk_truncate"); the write check; the item
 * floor's and index's codes. */
KIV_NODISCARD KIV_RETCODE blobtruncate(BLOB_INFO *bi, KIV_ERR hErr);
/* Deletes every chunk of the bound row with its index entry, last first;
 * size, pos and hasValue become 0 (the row is not touched: the row engine
 * sets the column NULL or deletes the row). eDELETED ("blobchunk_delete"). */
KIV_NODISCARD KIV_RETCODE doBlobDelete(BLOB_INFO *bi, KIV_ERR hErr);
/* Removes the chunks of sequences seq, seq + 1, ... of the bound row with
 * their index entries. */
KIV_NODISCARD KIV_RETCODE blobDeleteExtraChunks(BLOB_INFO *bi, uint64_t seq, KIV_ERR hErr);

/* ---- resizing and replacing (blob_resize.cpp) ----------------------------- */

/* Sets the blob's size to size units. The same size does nothing; a
 * smaller one truncates there (blobtruncate) and the position has a value;
 * a larger one appends zero units (expand_blob). The position ends at the
 * new end after growth, at the cut after a truncation. blobseek's,
 * blobtruncate's and blobwrite's codes. */
KIV_NODISCARD KIV_RETCODE dbiSetBlobSize(BLOB_INFO *bi, uint64_t size, KIV_ERR hErr);
/* Appends zero units (bytes, or NUL characters) at the blob's end until it
 * holds size units; a blob of size units or more is left. The first
 * failure stops it (the zeros appended before stay, for the caller's mark
 * to undo). blobwrite's codes. */
KIV_NODISCARD KIV_RETCODE expand_blob(BLOB_INFO *bi, KIV_ERR hErr, uint64_t size);
/* Binds bi to row slot of member dbi (validateBlobInfo) and makes value
 * (bytesIn bytes; valid UTF-8 for a character column) the whole blob: it
 * is written over the blob from position 0 and whatever lay beyond it is
 * cut off, so each chunk is written once (no zero fill to the new length
 * first). The row's column then holds a value (vsOKAY, vsNOVAL when
 * empty). validateBlobInfo's, blobwrite's and blobtruncate's codes. */
KIV_NODISCARD KIV_RETCODE dbiReplaceBlob(DB_INSTANCE *dbi, BLOB_INFO *bi, KIV_SLOT slot, const void *value,
                                         size_t bytesIn, KIV_ERR hErr);

/* ---- chunks (blob_chunk.cpp) ---------------------------------------------- */

/* Whether the column counts characters (UTF-8) rather than bytes. */
bool blobIsCharType(SCH_COL_INFO_C ci);
/* The byte offset of unit offset in chunk: the offset for KIV_BLOB, the
 * bytes of the first offset characters for character types (all bytes when
 * the chunk holds fewer; SIZE_MAX for invalid UTF-8), 0 for other types. */
size_t findByteOffset(SCH_COL_INFO_C ci, const KIV_CHUNK *chunk, uint64_t offset);
/* The units a chunk holds: its length, or its UTF-8 characters.
 * eDBCORRUPTED for invalid UTF-8 or more than 4000 units. */
KIV_NODISCARD KIV_RETCODE blobchunk_units(SCH_COL_INFO_C ci, const KIV_CHUNK *chunk, uint64_t *units);
/* Writes data (len bytes) into the chunk in slot at unit offset (below
 * 4000), at most up to unit 4000, keeping the units after the overwritten
 * ones. *bytes and *items: what was taken from data. eDELETED
 * ("blobchunk_write"); eNOMEMORY; the item floor's codes. */
KIV_NODISCARD KIV_RETCODE blobchunk_write(SCH_COL_INFO_C ci, KIV_SLOT slot, const uint8_t *data, size_t len,
                                          uint64_t offset, size_t *bytes, size_t *items, KIV_ERR hErr,
                                          DB_INSTANCE *dbi);
/* Deletes the chunk item in slot: eDELETED ("blobchunk_delete") when there
 * is none. */
KIV_NODISCARD KIV_RETCODE blobchunk_delete(SCH_COL_INFO_C ci, KIV_SLOT slot, KIV_ERR hErr, DB_INSTANCE *dbi);
/* Shortens the chunk in slot to its first units units. eDELETED
 * ("blobchunk_truncate"). */
KIV_NODISCARD KIV_RETCODE blobchunk_truncate(SCH_COL_INFO_C ci, KIV_SLOT slot, uint64_t units, KIV_ERR hErr,
                                             DB_INSTANCE *dbi);

/* ---- blob index (blob_index.cpp) ------------------------------------------ */

/* The operation table; ctx a BLOB_INDEX_INFO, values KIV_BLOB_NODE_DATA.
 * A stored node of another type or entry length is eDBCORRUPTED. */
extern const B_TREE_FCNS blobindex_btree_fcns;
/* Found callback (context BLOB_INDEX_FOUND): found, seq and chunkSlot for
 * an entry of the row sought, found false for another row's. */
KIV_NODISCARD KIV_RETCODE blobindex_found(void *ctx, const void *node_data, uint16_t offset, KIV_SLOT id);
/* The chunk slot of (rowSlot, seq): sNOTFOUND (unraised) when absent. */
KIV_NODISCARD KIV_RETCODE blobindex_find(SCH_COL_INFO_C ci, KIV_SLOT rowSlot, uint64_t seq, KIV_SLOT *chunkSlot,
                                         KIV_ERR hErr, DB_INSTANCE *dbi);
/* The row's highest sequence and its chunk: sNOTFOUND (unraised) for a row
 * without chunks. */
KIV_NODISCARD KIV_RETCODE blobindex_last(SCH_COL_INFO_C ci, KIV_SLOT rowSlot, uint64_t *seq, KIV_SLOT *chunkSlot,
                                         KIV_ERR hErr, DB_INSTANCE *dbi);
/* Adds or removes the entry (rowSlot, seq) with id chunkSlot. Insert:
 * eDUPLICATE (raised). Delete: sNOTFOUND (unraised) when absent. */
KIV_NODISCARD KIV_RETCODE blobindex_insert(SCH_COL_INFO_C ci, KIV_SLOT rowSlot, uint64_t seq, KIV_SLOT chunkSlot,
                                           KIV_ERR hErr, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE blobindex_delete(SCH_COL_INFO_C ci, KIV_SLOT rowSlot, uint64_t seq, KIV_SLOT chunkSlot,
                                           KIV_ERR hErr, DB_INSTANCE *dbi);

/* ---- whole-structure checker (blob_check.cpp) ----------------------------- */

/* Checks column ci of member dbi: the index as a B-tree (btree_check), then
 * every entry: its chunk exists with the entry's owner and sequence, each
 * row's sequences run 0, 1, 2, ... without a gap, every chunk but a row's
 * last holds exactly 4000 units and the last at least one (character
 * chunks valid UTF-8). sOKAY with *info (may be NULL); eDBCORRUPTED (raised
 * "blob_check") at the first fault; read failures. Read holds only. A drawer
 * without item zero is an empty column. */
KIV_NODISCARD KIV_RETCODE blob_check(SCH_COL_INFO_C ci, KIV_ERR hErr, DB_INSTANCE *dbi, BLOB_CHECK_INFO *info);
/* The same checks of one row's chunks only (the tree's shape is not read). */
KIV_NODISCARD KIV_RETCODE blob_check_row(SCH_COL_INFO_C ci, KIV_SLOT rowSlot, KIV_ERR hErr, DB_INSTANCE *dbi,
                                         BLOB_CHECK_INFO *info);

#endif /* KIV_CORE_BLOB_IO_H */
