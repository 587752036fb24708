/*
 * kivtfs.h - making a file-server handle (KIV_TFS) from an option string
 * (the file-server library), and the calls of the core library on one:
 * making database handles on it, dropping databases, the
 * default options of what is made on it later, the listener, reaching
 * other servers by URI (ping, listing and ending their remote
 * connections), version and memory figures, and freeing the handle.
 *
 * The file-server library makes the handle; its database handles, made
 * here, must all be freed before the handle is. Every call checks the
 * handle first: NULL gives eINVNULLARG, a pointer that is no file-server
 * handle eINVTFSID, and nothing else is looked at then. The codes come back
 * bare: file-server handles have no error callback; the option setters
 * also record their failures on the handle's error record.
 *
 * Default options. Database handles and SQL connections made on the handle
 * start from its defaults: options of database handles ("cache_size",
 * "error_format", ...), of databases on the server ("durability",
 * "timeout", ...) and of SQL connections. They may be changed at any time
 * and apply to what is made afterwards. Options of the file server itself
 * ("docroot", "listen", "tfstype", ...) are given only when the handle is
 * made (eTFSOPTIONALLOC here).
 *
 * Option texts read back go into a buffer of bytesIn bytes (sTRUNCATE when
 * the text does not fit); *bytesOut, when given, gets the size of the text
 * with its terminator.
 *
 * A file-server handle is used by one thread at a time for these calls.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVTFS_H
#define KIVTFS_H

#include <stddef.h>
#include <stdint.h>

#include "kivhandles.h"
#include "kivsqltypes.h"
#include "kivtypes.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

/* ---- making a file-server handle ----------------------------------------
 *
 * The option string ("key=value;key=value", keys without regard to case)
 * configures the file server ("tfstype", "docroot", "listen", "readonly",
 * "diskless", "verbose", "name", "logfile", "stdout_file", "tcp",
 * "sharedmem", "tos", "keep_alive_on") and sets the handle's default
 * options of databases on the server, of database handles and of SQL
 * connections (see kiv_tfsSetOptions). "btreeuse" and "cursortype" are no
 * options of a file server (eINVOPTION), nor is a key outside the
 * vocabulary; a value a key refuses gives that key's code (eINVOPTIONVALUE,
 * ...); a text that is no option string eINVKEYVALUE. NULL or "" takes
 * every default.
 *
 * "tfstype" chooses the server: "DEFAULT" (or none) and "HYBRID" make a
 * hybrid server, which hosts an embedded server in this process; "EMBED"
 * an embedded server alone; "REMOTE" a client of a file-server process
 * named by the connection URI. With "listen" the server's listener is started
 * (its failure is returned and nothing is kept).
 *
 * Each allocator takes a reference on platform support for the handle (and
 * the server takes one of its own); kiv_tfsFree releases both. After any
 * failure *phTFS is untouched, nothing is kept and platform support holds
 * the references it held before. phTFS NULL: eINVNULLARG. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_kivAllocTFS(const char *pszOptions, KIV_TFS *phTFS);
/* The same, after handing platform support a memory area of its own (or
 * NULL) and a limit on the memory the process takes (0: none). Refused with
 * ePSP_FAILURE, before anything else, for a limit of 1 to 4,195,327 bytes,
 * and for an area once platform support runs. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_kivAllocTFSWithMemBuf(const char *pszOptions, void *pMemBuf,
                                                               uint64_t memBufSize, KIV_TFS *phTFS);
/* A hybrid file server from a file-server configuration the caller filled
 * in (the base library's KIV_TFS_CONFIGURATION); whatever its type says, a
 * hybrid server is made and the record's type is set to TFS_TYPE_HYBRID.
 * The handle starts with no default options. tparams NULL: the default
 * configuration, and nothing is written. */
struct KIV_TFS_CONFIGURATION_S;
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_kivAllocTFSWithParams(struct KIV_TFS_CONFIGURATION_S *tparams, KIV_TFS *phTFS);
/* A closed database handle on a default file server of its own, which the
 * handle frees with itself (kiv_dbFree). pDb NULL: eINVNULLARG; the
 * server's codes; the database handle's codes (the server made for it is
 * freed again). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_kivAllocDatabase(KIV_DB *pDb);
/* An SQL connection on a default file server of its own, which the
 * connection frees with itself (kiv_sqlFree). pHconn NULL: eINVNULLARG; the
 * server's codes; the connection's codes (the server made for it is freed
 * again). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_kivAllocSql(KIV_SQL *pHconn);

/* ---- calls on a file-server handle ---------------------------------------- */

/* A new closed database handle on tfs, configured with the handle's
 * default options (kiv_tfsSetOptions). out NULL: eINVNULLARG; eNOMEMORY;
 * eINVOPTIONVALUE for a default the handle cannot take. On failure *out is
 * NULL. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsAllocDatabase(KIV_TFS tfs, KIV_DB *out);

/* Drops the database named (a single name, no union or list): one that does
 * not exist is dropped already (sOKAY). NULL: eINVNULLARG; "":
 * eINVDBNAMESPEC; eINVFORUNION; eDBOPENED while another user has it open;
 * the server's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsDropDatabase(KIV_TFS tfs, const char *name);

/* Sets default options from an option text ("key=value;key=value"). Pairs
 * are taken in key order; the first failure stops the walk, and the pairs
 * before it keep their effect: eTFSOPTIONALLOC for a file-server option,
 * eINVOPTION for an unknown key, eINVOPTIONVALUE for a bad value,
 * eINVKEYVALUE for a text that is no option string. NULL or "": sOKAY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsSetOptions(KIV_TFS tfs, const char *options);
/* The same for one option: the pair keyword=value, with the value as
 * given and never quoted (so a ";" in it ends the value). keyword or value
 * NULL: eINVNULLARG; eINVOPTION for an unknown keyword. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsSetOption(KIV_TFS tfs, const char *keyword, const char *value);
/* One option's value: a file-server option from the server, any other from
 * the defaults ("" when not set). value is zero-filled over bytesIn first.
 * keyword NULL or "", or value NULL: eINVNULLARG; eINVOPTION. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsGetOption(KIV_TFS tfs, const char *keyword, char *value, size_t bytesIn,
                                                      size_t *bytesOut);
/* Every option as one option text: the handle's own file-server options,
 * the server's, then the defaults of databases on the server, of database
 * handles and of SQL connections, as far as whole parts fit. Without a
 * buffer (text NULL or bytesIn 0) only *bytesOut is set (then required:
 * eINVNULLARG). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsGetOptions(KIV_TFS tfs, char *text, size_t bytesIn, size_t *bytesOut);

/* The encryption object registered first with the server, NULL when none
 * is. out NULL: eINVNULLARG. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsGetEncrypt(KIV_TFS tfs, KIV_ENCRYPT *out);
/* The server's version and kind (each output may be NULL). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsGetVersion(KIV_TFS tfs, uint16_t *major, uint16_t *minor, TFS_TYPE *type);
/* Memory the process has in use now and at most so far (each may be NULL).
 * sOKAY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsGetMemUsage(KIV_TFS tfs, size_t *current, size_t *maximum);

/* Starts the server's listener on the addresses of its "listen" option;
 * the Ex form hands back a flag the server sets once the listener has
 * stopped. The server's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsEnableListener(KIV_TFS tfs);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsEnableListenerEx(KIV_TFS tfs, uint16_t **done);
/* Stops the listener. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsDisableListener(KIV_TFS tfs);

/* Whether the server named by the connection URI answers: eINVTFSSPEC (and
 * the URI parser's other codes) for a URI that names no server; the
 * server's or the connection's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsPing(KIV_TFS tfs, const char *uri);
/* The user ids of the connections of the server named by uri, read through
 * a login of their own ("KIV.Iterate.Users") that is ended again: *count
 * ids in *userIds, owned by the handle until the next such call. Outputs
 * NULL: eINVNULLARG; the URI's, the login's and the server's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsGetConnections(KIV_TFS tfs, const char *uri, const char ***userIds,
                                                           uint32_t *count);
/* Ends every remote connection of the server named by uri, through a login
 * of its own that is ended again. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsKillAllRemoteConnections(KIV_TFS tfs, const char *uri);
/* Ends the connection of userId on the server named by uri (sOKAY when it
 * has none). userId NULL: eINVNULLARG, before any server is reached. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsKillRemoteConnection(KIV_TFS tfs, const char *uri, const char *userId);

/* Frees the handle through its file server (which stops its listener and
 * logs out its users) and then drops the reference on platform support
 * that the handle's allocation took. The server's failure is returned and
 * platform support is left as it was; so it is for a NULL or wrong handle. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsFree(KIV_TFS tfs);

KIV_EXTERN_C_END

#endif /* KIVTFS_H */
