/*
 * save.h - saving an in-memory database into its twin on disk, and loading
 * it back.
 *
 * The twin is an ordinary database directory (pack files and ID index) of
 * the same name. Each call opens it for its own duration, exclusively and
 * on a private copy of the database record (so it has no mutex and no
 * vacuum thread of its own, and no user sees it), and closes it at the end,
 * also on failure.
 *
 * Items cross between the stores re-encoded: both hold the compact item
 * format, framed (LZMA from 4,096 bytes on) and each enciphered with its own
 * store's key of the drawer (made from the drawer's item zero of the store
 * the item comes from and the database's encryption context; item zero
 * itself is never enciphered). The drawer's kind, taken from the schema of
 * the database's JSON catalog, tells how an item decodes.
 *
 * A save is one transaction on the twin: every entry that changed in memory
 * since the last save or load (inserted, updated, deleted) becomes an
 * insert, update or delete of the twin, decided by what the twin holds at
 * the slot. A whole save, after a drop of every drawer in memory, first
 * drops every drawer of the twin in the same transaction and then writes
 * every item the in-memory store holds. A failure aborts the transaction
 * (the twin stays at its previous save, or, when the commit failed after
 * its mark was written, at this one) and leaves the in-memory items
 * unchanged; after a failed commit the next save is a whole one, since the
 * twin may hold this save. Only a save that succeeds marks the saved
 * entries loaded; once its commit stands the save succeeds (a failure of
 * the vacuum or ID-index flush after it is left to the next open and save).
 * A process killed during a save leaves the twin at one of the two.
 *
 * The caller holds no mutex of the in-memory object: save and load take its
 * semaphore themselves, and hold it while they turn its entries into the
 * twin's changes or fill them. Two saves or loads of one database must not
 * run at once (the file server holds the database's mutex around each).
 *
 * Usable from C.
 */
#ifndef KIV_TFS_SAVE_H
#define KIV_TFS_SAVE_H

#include "tfs/embed/dbo/dbo.h"

KIV_EXTERN_C_BEGIN

/* Items at least this long are stored compressed. */
#define SAVE_COMPRESS_MIN_SIZE 4096u

/* Saves the in-memory object dbo_m of the database db into its twin
 * (created when missing), with the schema of db->catalogJSON and the
 * database's encryption context enc (NULL: none). sNOTFOUND when the
 * database has no catalog; eINVARG for an object on disk; eSYS_ERROR for an
 * item of a drawer the schema does not know; eNOTIMPLEMENTED for a drawer
 * kind without an encoding; eINVENCRYPT when enc does not match the pass
 * code of the item zeros; eINVARG for a key without encryption slot; the
 * twin's, the decoders' and the commit's codes unchanged. */
KIV_NODISCARD KIV_RETCODE dbo_save(DBO *dbo_m, KIV_ENCRYPT enc, DB_REC *db);

/* Loads the in-memory object dbo from the twin of db: with loadSysFiles
 * the drawers of the system-files table (2 to 4), otherwise the user
 * drawers (5 and up); with onlyItemZero only slot 0 of each. catalogJSON
 * (NULL: the system drawers alone are known) gives the schema. A slot that
 * already has an entry in memory keeps it, so that a load repeated after
 * one that failed fills in only what is missing. Loaded entries carry the
 * index's last transaction id. sDBNOTFOUND when there is no twin;
 * eSYS_ERROR, eNOTIMPLEMENTED, eINVENCRYPT as for the save; eBADCAT and the
 * catalog loader's codes; the twin's and decoders' codes. The first failure
 * ends the load; what was loaded before it stays. */
KIV_NODISCARD KIV_RETCODE dbo_load(DBO *dbo, KIV_BOOL_T loadSysFiles, KIV_BOOL_T onlyItemZero, const char *catalogJSON,
                                   KIV_ENCRYPT enc, DB_REC *db);

KIV_EXTERN_C_END

#endif /* KIV_TFS_SAVE_H */
