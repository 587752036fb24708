/*
 * kivtrans.h - transactions of a database handle: starting read, update and
 * snapshot transactions with the table locks they take, committing,
 * precommitting and rolling back, the transaction handle (KIV_TRANS), and
 * what a handle holds (its transaction status, the lock on a table).
 *
 * All reading and writing happens inside transactions. A start without a
 * running transaction makes a root; a start inside one makes a nested
 * mark (an update inside a read transaction is a root update of its own;
 * nothing nests inside a snapshot). The table list of a start is an array
 * of table ids or one of KIV_LOCK_NONE, KIV_LOCK_ALL and KIV_LOCK_SCHEMA
 * (kivlocktypes.h). Other handles are kept apart by the file server's
 * table locks: a lock that cannot be had in the database's time-out gives
 * eUNAVAIL. An exclusively opened handle takes no locks.
 *
 * Schema changes. A start that finds the catalog changed by another handle
 * reloads the handle's schema and starts again: the transaction then runs
 * and the start answers the status sSCHEMACHANGE (10029), so that the
 * caller knows its table, column and key ids may have changed. A repeated
 * start that fails, or one that still meets a change after a few repeats
 * (another handle changing the catalog without pause), answers
 * eSCHEMACHANGE with no transaction started.
 *
 * Transaction handles. A start hands its mark out through out (which may
 * be NULL). The handle stays valid until kiv_transFree or until its
 * transaction ends (through it or through the database handle); a call on
 * it after that answers eINVTRANSID, with nothing recorded and no error
 * callback, at least until many more transactions of the database handle
 * have been handed out and gone. A freed nested mark is merged into the
 * enclosing one (its changes commit or roll back with it); a freed root, or
 * a mark holding locks, stays until its transaction ends. After the
 * database handle is freed its transaction handles must not be used.
 *
 * Precommit. A precommitted update has written its changes to the file
 * server without committing them; until it commits or rolls back the
 * database handle only closes, ends, rolls back, frees, tells its
 * transaction status and takes an error handler (ePRECOMMITTED otherwise),
 * while the kiv_trans* calls stay open.
 *
 * Failures of the kiv_db* and kiv_trans* calls are recorded on the
 * database handle and reach its error callback, except those on a handle
 * that is not usable (NULL: eINVNULLARG; a wrong database handle:
 * eINVDBID; a freed or wrong transaction handle: eINVTRANSID; a cursor
 * that is none: eINVCURSORID), which come back bare. A handle is used by
 * one thread at a time, with its transactions and cursors.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVTRANS_H
#define KIVTRANS_H

#include <stdint.h>

#include "kivhandles.h"
#include "kivlocktypes.h"
#include "kivtypes.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

/* What kiv_dbGetTransactionStatus tells. */
typedef enum KIV_TRANS_STATUS_E {
    KIV_TRANS_READ = 1,       /* a read transaction, or read locks kept after one */
    KIV_TRANS_UPDATE = 2,     /* an update transaction that changed rows */
    KIV_TRANS_INITIALIZE = 3, /* an update transaction that emptied the database */
    KIV_TRANS_SNAPSHOT = 4,   /* a snapshot */
    KIV_TRANS_NONE = 5,       /* nothing running, no lock held */
    KIV_TRANS_UNKNOWN = 6     /* an update transaction that has changed nothing yet */
} KIV_TRANS_STATUS;

/* ---- starting and ending through the database handle -------------------- */

/* A read transaction that read-locks the tables (count ids, or a list
 * marker) and the catalog. sSCHEMACHANGE with the transaction running
 * after a reload; eSCHEMACHANGE; eSNAPSHOTACTIVE inside a snapshot;
 * eINVTABID; eUNAVAIL; eNOMEMORY; eDBNOTOPEN. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbStartRead(KIV_DB db, const KIV_TABLE_ID *tables, uint32_t count,
                                                     KIV_TRANS *out);
/* An update transaction that write-locks writeTables and read-locks
 * readTables and the catalog. Codes as kiv_dbStartRead, and eREADONLY on a
 * handle that may not write. Passes a closed handle's guard: the start
 * itself decides. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbStartUpdate(KIV_DB db, const KIV_TABLE_ID *writeTables, uint32_t writeCount,
                                                       const KIV_TABLE_ID *readTables, uint32_t readCount,
                                                       KIV_TRANS *out);
/* A snapshot of the tables (and the catalog) as they are now; with
 * KIV_LOCK_ALL of the whole database. eTRACTIVE inside another transaction,
 * eSNAPSHOTACTIVE inside a snapshot; the codes of kiv_dbStartRead. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbStartSnapshot(KIV_DB db, const KIV_TABLE_ID *tables, uint32_t count,
                                                         KIV_TRANS *out);
/* Commits the running transaction and ends it with all its marks; sOKAY
 * without one and on a closed handle. A failed commit leaves the marks for
 * a rollback. The file server's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbEnd(KIV_DB db);
/* Rolls the running transaction back and ends it; sOKAY without one and on
 * a closed handle. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbEndRollback(KIV_DB db);
/* Precommits the running update transaction: eNOSTART without one; the
 * file server's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbPrecommit(KIV_DB db);

/* ---- what a handle holds ------------------------------------------------ */

/* The handle's transaction status. Without a transaction: KIV_TRANS_NONE on
 * an exclusive handle, else KIV_TRANS_READ while read locks are kept and
 * KIV_TRANS_NONE when none is. In one: KIV_TRANS_SNAPSHOT in a snapshot,
 * KIV_TRANS_READ without an update, else by what the update did. out NULL:
 * eINVNULLARG. Works while precommitted. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetTransactionStatus(KIV_DB db, KIV_TRANS_STATUS *out);
/* What the handle holds on the table. out NULL: eINVNULLARG; eINVTABID. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetLockStatus(KIV_DB db, KIV_TABLE_ID table, KIV_LOCK_STATUS *out);
/* What the cursor's database holds on the cursor's table. out NULL:
 * eINVNULLARG; eINVCURSOROP for a cursor without a table. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_cursorGetLockStatus(KIV_CURSOR cursor, KIV_LOCK_STATUS *out);

/* ---- transaction handles ------------------------------------------------ */

/* Ends the transaction or nested mark: a root update commits, a root
 * snapshot ends its snapshot, a nested mark keeps its changes in the
 * enclosing one (an update started inside a read commits when the read
 * ends). The handle is invalid afterwards. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_transEnd(KIV_TRANS trans);
/* Rolls the transaction or mark back (with every newer mark) and ends it.
 * The handle is invalid afterwards. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_transEndRollback(KIV_TRANS trans);
/* Releases the handle; see the opening comment for what becomes of the
 * mark. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_transFree(KIV_TRANS trans);
/* Precommits a root update transaction and ends the marks nested in it.
 * eNOTROOTUPDATETRANS for any other mark; the file server's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_transPrecommit(KIV_TRANS trans);
/* Rolls the changes made since the mark's start back (newer marks are
 * rolled back and ended) and keeps the mark running. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_transRollback(KIV_TRANS trans);

KIV_EXTERN_C_END

#endif /* KIVTRANS_H */
