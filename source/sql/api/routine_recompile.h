/*
 * routine_recompile.h - the step that compiles a stored routine or trigger
 * again from its CREATE text (installed as the routine registry's
 * recompile hook, catalog/routine_registry.h): the text runs on a new
 * statement of hdbc with recompile = version and its own scratch tag, and
 * *stype says what it was. The statement's failure; eSQL_INVPROC when the
 * text is no CREATE PROCEDURE, FUNCTION or TRIGGER. C++ only.
 */
#ifndef KIV_ZSQL_API_ROUTINE_RECOMPILE_H
#define KIV_ZSQL_API_ROUTINE_RECOMPILE_H

#include <cstdint>

#include "sql/zsqlsys.h"

KIV_RETCODE sqlRecompileText(KIV_SQL hdbc, const char *text, uint64_t version, STMT_TYPE *stype);
/* Installs sqlRecompileText as the registry's hook; returns true. Called
 * by the static initializers of the objects every SQL program links (the
 * connect and execute calls), so that a program linking the static
 * library has the step as a shared-library one does. */
bool sqlInstallRecompile();
/* Installs the calls of a routine's dynamic SQL (routine_dynamic_api.cpp);
 * sqlInstallRecompile does so as well. */
void sqlInstallDynamicSql();

#endif
