/*
 * stmt_prepare.h - the compilation shared by kiv_stmtPrepareEx and the
 * re-compilation that kiv_stmtExecuteEx runs when a statement's tables
 * changed (or its plan depends on its parameter values).
 *
 * Both run inside the caller's framed call and raise their failures on the
 * connection's error handle. A failed prepare leaves no packet behind:
 * the statement goes to SS_LIMBO with its parse memory emptied
 * (stmtCleanupPrepare); a failed re-compilation inside execute puts the
 * packet it was replacing back and marks the statement to compile again
 * (stmt_execute.cpp).
 *
 * C++ only.
 */
#ifndef KIV_ZSQL_API_STMT_PREPARE_H
#define KIV_ZSQL_API_STMT_PREPARE_H

#include <cstdint>

#include "sql/zsqlsys.h"

/* Compiles the statement's text (stmtstr). lineNum non-zero replaces the
 * statement's line number; fileName, when given, becomes its file name (a
 * copy in stmthndltag; none given: the statement keeps none). bInExecute:
 * a re-compilation inside execute, which keeps the parameter bindings and
 * the statement's source position, and does not ask again whether the
 * catalog changed (execute has just asked); otherwise the catalog is
 * checked first unless the text is "select 1". The packet compiled before
 * is forgotten, not freed (execute keeps it until the new one is there).
 * Leaves SS_PREPARED. */
void stmtPrepare(KIV_STMT hstmt, bool bInExecute, uint32_t lineNum, const char *fileName);

/* Whether the text is "select 1" in any letter case: the statement that
 * runs without the catalog check (a connection's keep-alive). */
bool stmtIsSelectOne(const char *text);

#endif /* KIV_ZSQL_API_STMT_PREPARE_H */
