/*
 * open_database.h - opening a database handle: the name list
 * split into databases and union members, each member reached through a
 * file-server login (one login shared by the members on one server), each
 * member's database opened on its server (created when the handle carries
 * catalog text, tried with the handle's and then the server's encryption
 * objects when it is encrypted), then the members' caches, the catalogs,
 * an in-memory database loaded, the encrypted drawers' keys and the
 * trigger state.
 *
 * A name list separates databases with ";" and the members of a
 * union with "|"; each member is a connection URI or a legacy name
 * (uri/conn_uri.h). A union is read-only.
 *
 * Memory: the parsed name list (DB_OPEN_INFO array and member arrays)
 * lives in the calling thread's tag, its connection contexts in the global
 * tag; cleanup_dbinfo frees all of it. Logins live in the file-server
 * handle's tag, on its connList; members, buffers and the schema in the
 * handle's tag.
 *
 * Failure: openDatabase leaves the handle closed with no members, no
 * database of it open on a server and none of its open-time objects;
 * logins made for members before a failing login stay on the connList,
 * held by no member (count 0): a later open of the handle shares them, and
 * dbFree gives back those none took. The caller owns the handle (one
 * thread at a time). C++ only.
 */
#ifndef KIV_CORE_OPEN_DATABASE_H
#define KIV_CORE_OPEN_DATABASE_H

#include "core/db_structs.h"
#include "txconnctx.h"

/* The open-mode bit that asks the file server to create a missing
 * database; the core adds it when the handle carries catalog text. */
inline constexpr uint32_t kOpenModeCreate = 0x40u;

/* One member of a union. */
typedef struct DB_UNION_S {
    TX_CONN_CTX *connCtx;    /* parsed member name, in the global tag */
    RT_CONN_INFO *conn_info; /* the member's login; NULL until connected */
} DB_UNION;

/* One database of a name list. */
typedef struct DB_OPEN_INFO_S {
    KIV_UNO no_of_unions;
    KIV_BOOL_T user_provided_location; /* some member named a server location */
    DB_UNION *db_unions;               /* no_of_unions members, as written */
} DB_OPEN_INFO;

/* The pieces of text between delimiters, each a new string in the
 * calling thread's tag; *count = delimiters + 1 (empty pieces included).
 * NULL when memory runs out (nothing is left). */
char **splitNames(const char *text, uint32_t *count, char delimiter);
/* Frees each non-NULL piece and the array (NULL is accepted). */
void freeNameList(char **names, uint32_t count);

/* Parses a name list: *out gets num_dbs entries and one
 * zero-filled entry more, in the calling thread's tag. Codes, raised on
 * hErr: eNOMEMORY ("parseDatabaseNames", "parseUnions"); a member's URI
 * parser code ("parseUnions"); eDBOPEN when a union names one database
 * twice ("parseUnions"); eINVDBNAMESPEC when a union's first member names
 * no database, or a union has more than 255 members. On failure nothing is
 * left and *out is untouched. */
KIV_NODISCARD KIV_RETCODE parseDatabaseNames(const char *text, DB_OPEN_INFO **out, uint32_t *num_dbs, KIV_ERR hErr);
/* Frees the members' connection contexts, the member arrays and the array
 * (NULL is accepted). */
void cleanup_dbinfo(uint32_t num_dbs, DB_OPEN_INFO *dbinfo);

/* Opens the closed handle on the members of dbinfo (one database) in
 * openmode; save is not used. Each member's login is written into its
 * conn_info and passes to the handle's member (cleared again when the open
 * fails after the logins). On success the handle is open, or open and
 * read-only with the status sTRIGGERSREADONLY (raised "openDatabase"): the
 * database has triggers and the handle's trigger status is undefined. A
 * read-only handle leaves drawers without item zero as they are instead of
 * making them for their keys. Codes (raised on the handle): eOPENMODE for a
 * union in a mode other than read-only; the catalog loader's for a catalog
 * text that does not load ("openDatabase"; checked before any server is
 * asked, so no database is made with it); connectToTFS's; eNOMEMORY; eNODB (a
 * missing database and no catalog text); eINVENCRYPT (no encryption object
 * opens it); the file server's, the catalog's (inittab), the transactions'
 * and dbEncInit's codes. */
KIV_NODISCARD KIV_RETCODE openDatabase(KIV_DB db, DB_OPEN_INFO *dbinfo, KIV_OPEN_MODE openmode, const void *save);

/* Logs every member in, in order, into its conn_info. A "tfs-uuid" member
 * shares a login of this handle with that server when there is one, else
 * is given the location registered for the server and logs in. A login
 * is new (at the head of connList, count 1), or, when the server already
 * has one of this user id, the login of this handle with that server
 * (count raised). A handle without user id gets the one the server
 * assigned at the first login; every new login's server is recorded in
 * the process-wide registry. Codes, raised on the handle: eNOTIMPLEMENTED
 * ("connectToTFS") for a server location named to a file server that is
 * neither remote nor hybrid; eINVDBNAMESPEC ("connectToTFS") for a server
 * UUID nobody in this process logged in to; eDUPUSERID for a user id taken
 * by a login that is not this handle's; eNOMEMORY; the login's and
 * getDbUserId's ("getUseridFromServer"). Logins made before a failure
 * stay (with their members' counts). */
KIV_NODISCARD KIV_RETCODE connectToTFS(KIV_DB db, DB_OPEN_INFO *dbinfo);

/* Opens the member's database on its login's server in mode (kOpenModeCreate
 * added when the handle has catalog text) with the option text. Codes,
 * raised with the member's name: eNODB, eINVENCRYPT, the server's. */
KIV_NODISCARD KIV_RETCODE openDatabaseOnTFS(DB_INSTANCE *dbi, KIV_OPEN_MODE mode, const char *options);
/* One open without encryption; on success the member's digest is
 * cleared. The server's code as it comes. */
KIV_NODISCARD KIV_RETCODE openDatabaseWithoutEncryptionOnTFS(DB_INSTANCE *dbi, KIV_OPEN_MODE mode, const char *options);
/* Tries the encryption objects of encList (DB_ENC_OBJ_S registrations) in
 * order: the first the server accepts is saved as the member's digest;
 * eINVENCRYPT moves on; another answer ends the walk. eINVENCRYPT for an
 * empty or exhausted list (NULL is an empty list); eNOMEMORY. The server is
 * called without the list's mutex held (a copy of the list is walked). */
KIV_NODISCARD KIV_RETCODE encOpenDatabaseOnTFS(B_LL encList, DB_INSTANCE *dbi, KIV_OPEN_MODE mode, const char *options);

/* The context of findConnFcn: a login of handle db with the server uuid. */
typedef struct FIND_CONN_CTX_S {
    KIV_DB db;
    KIV_UUID_T uuid;
    RT_CONN_INFO *found;
} FIND_CONN_CTX;
/* connList walk callback: sOKAYWITHINFO (found set) on a match, which
 * stops the walk, else sOKAY. */
KIV_RETCODE findConnFcn(void *item, void *context);

#endif /* KIV_CORE_OPEN_DATABASE_H */
