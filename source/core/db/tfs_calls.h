/*
 * tfs_calls.h - the work of the public calls on a file-server handle
 * (kivtfs.h) that is more than one dispatch call: the default options that
 * the database handles and SQL connections made on the handle start from,
 * dropping a database by name, and the calls that reach a server named by
 * a connection URI through a login of their own.
 *
 * Defaults. The handle keeps them as text in db_settings (database-handle
 * options), db_tfs_settings (settings of databases on the server) and
 * sql_settings (SQL connections), on the handle's tag. They can be set at
 * any time and apply to what is made afterwards; options of the file
 * server itself are given only when the handle is made.
 *
 * The caller has checked the handle (tfs_enter) and uses it from one
 * thread. Only tfsSetOptions records its failures (on tfs->hErr); the
 * others return their codes bare, as the public calls do. C++ only.
 */
#ifndef KIV_CORE_TFS_CALLS_H
#define KIV_CORE_TFS_CALLS_H

#include <cstddef>

#include "tfstypes.h"

/* Sets defaults from an option text (NULL or empty: nothing). Pairs are
 * taken in key order: a database-on-server key goes to db_tfs_settings, a
 * database-handle key to db_settings, an SQL key to sql_settings; a key of
 * the file server itself gives eTFSOPTIONALLOC, any other eINVOPTION;
 * values are checked by the settings' setters (eINVOPTIONVALUE, ...). The
 * first failure, or one of parsing the text (eINVKEYVALUE), is raised on
 * tfs->hErr with the info "tfsSetOptions"; pairs before it keep their
 * effect. */
KIV_NODISCARD KIV_RETCODE tfsSetOptions(KIV_TFS tfs, const char *optString);
/* keyword=value as one pair of tfsSetOptions, the key spelled as the
 * vocabulary spells it and the value as given, never quoted (a ";" in it
 * ends the pair). eINVNULLARG for a NULL keyword or value, eINVOPTION for a
 * keyword the vocabulary lacks, eNOMEMORY; else tfsSetOptions'. */
KIV_NODISCARD KIV_RETCODE tfsSetOption(KIV_TFS tfs, const char *keyword, const char *value);
/* One option's value into value (bytesIn bytes, zero-filled first;
 * sTRUNCATE when it does not fit, *bytesOut as the reader of the value
 * gives it). A key of the file server itself is
 * answered by the server, every other from the handle's defaults (an unset
 * one as ""). eINVNULLARG for a NULL or empty keyword or a NULL value,
 * eINVOPTION for an unknown one. */
KIV_NODISCARD KIV_RETCODE tfsGetOption(KIV_TFS tfs, const char *keyword, char *value, size_t bytesIn, size_t *bytesOut);
/* Every option as "key=value;key=value": the handle's own file-server
 * configuration (not for a remote handle), the server's options, then the
 * defaults of databases on the server, of database handles and of SQL
 * connections. With text and bytesIn > 0 the buffer is zero-filled and
 * gets these parts, joined by ";", as far as whole parts fit (sTRUNCATE
 * when one did not; the parts after it are left out too); *bytesOut
 * (when given) the size the whole text needs, terminator included. Without
 * a buffer, bytesOut is required (eINVNULLARG). The first failure of a
 * part; eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE tfsGetOptions(KIV_TFS tfs, char *text, size_t bytesIn, size_t *bytesOut);

/* Drops the database named (not a union, not a list): eINVNULLARG for NULL,
 * eINVDBNAMESPEC for "", else kivDropDatabase with tfs->hErr (a database
 * that does not exist is dropped already: sOKAY). */
KIV_NODISCARD KIV_RETCODE tfsDropDatabase(KIV_TFS tfs, const char *name);

/* The encryption object registered first with the server, NULL when none
 * is. eINVNULLARG for a NULL out. */
KIV_NODISCARD KIV_RETCODE tfsGetEncrypt(KIV_TFS tfs, KIV_ENCRYPT *out);

/* The server at uri answers: tl_parseConnectionUri's codes, the server's. */
KIV_NODISCARD KIV_RETCODE tfsPing(KIV_TFS tfs, const char *uri);
/* The server at uri is reached through a login of its own, logged out
 * again whatever the call gave: the login's codes, then the call's. The
 * user ids of the server's connections (in a list the handle owns until
 * the next such call; eINVNULLARG for a NULL output), made under the login
 * "KIV.Iterate.Users". */
KIV_NODISCARD KIV_RETCODE tfsGetConnections(KIV_TFS tfs, const char *uri, const char ***userIds, uint32_t *count);
/* Ends every remote connection of the server at uri but the one asking. */
KIV_NODISCARD KIV_RETCODE tfsKillAllRemoteConnections(KIV_TFS tfs, const char *uri);
/* Ends the server's connection of the user id (eINVNULLARG for NULL, before
 * any server is reached). */
KIV_NODISCARD KIV_RETCODE tfsKillRemoteConnection(KIV_TFS tfs, const char *uri, const char *userId);

#endif /* KIV_CORE_TFS_CALLS_H */
