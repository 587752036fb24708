/*
 * tfs_db.h - the databases of the embedded file server: closing one user's
 * handle (also at logout), applying an option string to a database's
 * options, the records left at shut-down, and the parts of a database
 * record that open and close share.
 *
 * A database record (DB_REC) is made by the first open of its name and
 * shared by every later opener; each open adds a user handle (USER_DB_XSEC,
 * the TX_DB of the open). The record's media and encryption context are the
 * first opener's and bind every later one. The record goes when its last
 * user closes it, except an in-memory-keep database, which stays (with its
 * data) until a close with the option drop, or the server's shut-down.
 *
 * Lock order (LockRank, threads/psp_lock.h): the server's global mutex
 * (TfsServer, re-entrant), then one mutex of a database record (TfsDatabase:
 * its sem or its lock manager's lmSem, never both, never two records'), then
 * the lock manager's shard mutexes of that record (TfsLockShard, in address
 * order; a call served by the shards alone takes only theirs), then the
 * database object's (TfsObject, one at a time). A user waiting for a lock
 * holds no mutex at all.
 *
 * The operations themselves (txt_dbOpen, txt_dbClose, txt_dbSetOptions,
 * txt_dbGetOption, txt_dbGetOptions, txt_dbGetInfo, txt_dbGetStorageMedia)
 * are declared with the operation table (txt_ops.h).
 *
 * C++ only (the server records).
 */
#ifndef KIV_TFS_DB_H
#define KIV_TFS_DB_H

#include "tfs/embed/db_rec.h"
#include "tfs/embed/tfs_server.h"

KIV_EXTERN_C_BEGIN

/* Closes one user handle: ends its snapshot, takes it off its login's and
 * its record's lists, frees its locks (waking the users granted), frees its
 * connection instance, and gives its use of the record back. The last user
 * of a record frees it (closing the database object with enc, which saves a
 * persisting in-memory database), unless the record is kept in memory and
 * not dropped. The caller holds the server's global mutex and has retired
 * the handle. The first failure is the result; the close goes on. */
KIV_NODISCARD KIV_RETCODE closeUserDb(DB_TFST *pTFS, USER_DB_XSEC *udb_xsec, KIV_ENCRYPT enc);
/* closeUserDb, then frees the handle (in the global memory tag). */
KIV_NODISCARD KIV_RETCODE freeUserDb(DB_TFST *pTFS, USER_DB_XSEC *udb_xsec, KIV_ENCRYPT enc);

/* Applies the option string (key=value pairs separated by ";") to the
 * record's options, or to config when db_rec is NULL. NULL or empty text
 * changes nothing. Each key in turn, stopping at the first failure, which
 * is returned: eINVKEYVALUE for text that is no option string, eINVOPTION
 * for a key that is no option of a database on a file server (keys of the
 * core's database handle are skipped: they are the core's), the option
 * reader's codes for a bad value, eDBOPEN for other media than the
 * record's (an open database keeps its media). With a user handle,
 * "timeout" and "durability" also set its own (the lock manager bounds
 * the wait in milliseconds). tag receives the intermediate texts. */
KIV_NODISCARD KIV_RETCODE dbRecSetConfiguration(DB_REC *db_rec, USER_DB_XSEC *udb_xsec,
                                                KIV_DB_TFS_CONFIGURATION *config, const char *optString,
                                                PSP_MEMTAG tag);

KIV_EXTERN_C_END

namespace kiv::tfs {

// An encryption context from encType and the digest, made through the
// server's own context's creDigFcn: NULL for KIV_ENC_NONE, eTFS_ENCNOTINIT
// when the server has no context, the slot's codes.
[[nodiscard]] KIV_RETCODE makeDbEncryption(DB_TFST *s, KIV_ENC_TYPE encType, uint32_t digestSize, const uint8_t *digest,
                                           KIV_ENCRYPT *out);
// Whether optString names the option opt (text that is no option string
// names none): an opener's own per-user settings are told from defaults so.
[[nodiscard]] bool optionGiven(const char *optString, KIV_OPTS opt);
// Deletes a context made by makeDbEncryption (NULL is ignored).
void deleteDbEncryption(DB_TFST *s, KIV_ENCRYPT enc);

// Frees a record whose database object is closed already: its maps, lock
// tables, mutexes, user list, encryption context and tag.
void freeDbRec(DB_TFST *s, DB_REC *db);

// The end of a record no user has open: unlinked from the server's list,
// its object closed (with enc), its parts freed, and a dropped database's
// directory removed. The caller holds the global mutex.
[[nodiscard]] KIV_RETCODE endDbRec(DB_TFST *s, DB_REC *db, KIV_ENCRYPT enc);

// Shut-down: frees the records no user has open any more (in-memory-keep
// databases). The caller holds the global mutex; every login is gone.
void closeIdleDatabases(DB_TFST *s);

// Closes one entry of a login's database list as a close without
// encryption context does (at logout). The caller holds the global mutex
// and has retired the login.
[[nodiscard]] KIV_RETCODE closeUserDatabase(USER_REC *u, void *entry);

} // namespace kiv::tfs

#endif /* KIV_TFS_DB_H */
