/*
 * ddl_begin.h - opening a DDL session (ddlBegin), on the entry floor of the
 * DDL compiler: the session it makes reads statements with the DDL lexer and
 * parses them with the DDL grammar, both of which stand below this floor.
 * Running statements in the session and ending it are the session floor's
 * (session/ddl_session.h). Usable from C.
 */
#ifndef KIV_DDL_BEGIN_H
#define KIV_DDL_BEGIN_H

#include "ddl/session/ddl_session.h"

KIV_EXTERN_C_BEGIN

/* Opens a session. dbname is the default database name (copied), sch a
 * schema to work on (the caller's: never destroyed by the session), cattag
 * the caller's tag for names that must outlive the session, logfile a stream
 * that receives every statement run, hLex the shared lexer to read
 * statements with (NULL: the session opens its own "ddlLex" lexer with SQL
 * identifiers and double-quoted identifiers), hErr the error handle errors
 * are raised on (required), options a key=value string read for
 * "namespace", "locale" (texts), "overwrite" (a value beginning with Y or y
 * sets overwrite_ok), "unicode" (a value beginning with 1 sets
 * unicode_enabled) and "catalog" (the one catalog file a statement naming
 * a database may read, empty for none: see ddlReadCatalog); validateFcns and dynamicFcns the core engine's callback
 * tables (NULL: none). *pDdl receives the session.
 * eINVFCNARG without pDdl or hErr; the option string's own parse error;
 * eNOMEMORY. On failure nothing is left allocated. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE ddlBegin(const char *dbname, SCH_INFO sch, PSP_MEMTAG cattag,
                                              PSP_FILE_STREAM logfile, B_LEX hLex, KIV_ERR hErr, const char *options,
                                              const DDL_VALIDATE_FCNS *validateFcns,
                                              const DDL_DYNAMIC_FCNS *dynamicFcns, KIV_DDL *pDdl);

KIV_EXTERN_C_END

#endif /* KIV_DDL_BEGIN_H */
