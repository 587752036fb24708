/*
 * docroot_lock.h - the document-root lock: no two file servers, in one
 * process or in several, work on the same document root.
 *
 * Within the process a table (the named global "docrootInfo") holds the
 * document roots in use, by their canonical path, so that another spelling
 * of the same directory ("./root", "root/", a symbolic link to it) is the
 * same root; a second lock of one root fails at once. Between processes
 * each holder keeps an exclusive lock on a lock file inside the root; a
 * second process retries for about five seconds and then gives up. The
 * embedded file server takes the lock when it starts (lock file
 * "quarn.lock") and releases it when it ends. The lock file stays on disk.
 * A forked child inherits the table and the open lock file: the file lock
 * stays its parent's (psp_file.h), so releasing the root in the child, or
 * the child's end, drops the child's copy only.
 *
 * Usable from C.
 */
#ifndef KIV_BASE_DOCROOT_LOCK_H
#define KIV_BASE_DOCROOT_LOCK_H

#include "base/containers/btree.h"
#include "kivretcodetypes.h"
#include "kivtypes.h"
#include "psp/psp_file.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* The lock file of an embedded file server's document root. */
#define KIV_DOCROOT_LOCK_FILE "quarn.lock"

/* How long another process's hold is waited for: tries, and the pause
 * between them. */
#define KIV_DOCROOT_LOCK_TRIES 500
#define KIV_DOCROOT_LOCK_PAUSE_MS 10

/* The named global "docrootInfo". */
typedef struct DOCROOT_GLOBALS_S {
    B_BT bt;        /* DOCROOT_ENTRY records, "global docroot", by path */
    PSP_MEMTAG tag; /* the entries' tag (with a mutex) */
} DOCROOT_GLOBALS;

/* One document root in use. */
typedef struct DOCROOT_ENTRY_S {
    PSP_FH lockfile; /* the locked lock file, or NULL while it is being taken */
    char *path;      /* canonical path (the key) */
} DOCROOT_ENTRY;

/* Takes the document root for the caller. Unless diskless is set, the root
 * must exist (eTFS_DOCROOTNOTFOUND) and be a directory
 * (eTFS_DOCROOTINVALID). eTFS_DOCROOTUSED when this process holds it
 * already (at once) or another process holds its lock file (after
 * KIV_DOCROOT_LOCK_TRIES tries); eTFS_DOCROOTNOTFOUND when the lock file
 * cannot be opened or created; eNOMEMORY; eINVNULLARG for a missing root or
 * lock-file name. A failure leaves nothing held and nothing open. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_lockDocroot(const char *docroot, const char *lockFileName, KIV_BOOL_T diskless);

/* Releases a document root taken by b_lockDocroot, given in any spelling
 * that names the same directory; one that is not held is ignored. */
KIV_EXPORT void b_unlockDocroot(const char *docroot);

/* When docroot is given, appends the option "docroot=<path>" to *options (a
 * text on the calling thread's tag, or NULL), after a ";" when the text is
 * not empty; *options gets the new text on the calling thread's tag. The
 * path is quoted when an option string would not give it back as it is.
 * eNOMEMORY leaves *options as it was; eINVNULLARG without options. */
KIV_NODISCARD KIV_RETCODE b_getTFSInitDocroot(const char *docroot, char **options);

KIV_EXTERN_C_END

#endif /* KIV_BASE_DOCROOT_LOCK_H */
