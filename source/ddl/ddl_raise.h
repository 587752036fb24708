/*
 * ddl_raise.h - raising an error in a DDL session: the one way every floor of
 * the DDL compiler (the lexer, the session, the grammar's actions) reports a
 * failure at a place in the statement text. session/ddl_support.cpp
 * defines them; the lexer, on the floor below the session, raises through
 * them too.
 */
#ifndef KIV_DDL_RAISE_H
#define KIV_DDL_RAISE_H

#include "ddl/ddl_structs.h"
#include "ddl/ddl_yystype.h"

KIV_EXTERN_C_BEGIN

/* Raises code with the text info at pos (NULL: no position) on the
 * session's error handle, whose error file becomes the position's file name
 * (empty when there is none). Inside a statement it does not return: the
 * statement ends with the code the handlers left, also when kivErrorEx
 * itself returns (a status code, a raise already in progress). Outside a
 * statement it returns that code. file and line name the raising source. */
KIV_RETCODE ddlRaiseEx(KIV_DDL ddl, KIV_RETCODE code, const char *info, const YYTOKPOS *pos, const char *file,
                       int32_t line);
/* The same with the position given as file name, line and column. */
KIV_RETCODE ddlRaiseAt(KIV_DDL ddl, KIV_RETCODE code, const char *info, const char *errfile, int32_t errline,
                       int32_t errcolumn, const char *file, int32_t line);

#define DDL_RAISE(ddl, code, info, pos) ddlRaiseEx((ddl), (code), (info), (pos), __FILE__, __LINE__)

KIV_EXTERN_C_END

#endif /* KIV_DDL_RAISE_H */
