/*
 * cat_ddl.h - the DDL regenerator: writes a schema model, typically one just
 * read from a catalog file, back out as DDL text (CREATE DOMAIN and CREATE
 * TABLE statements) on a buffered text stream.
 *
 * Quoted texts are written so that the DDL lexer reads them back unchanged:
 * between apostrophes, each apostrophe doubled and each backslash written as
 * two (the lexer reads a backslash as the start of an escape). This holds
 * for character defaults and for display formats; the latter go between
 * apostrophes too, because the DDL lexer reads a double-quoted text as a
 * name, not as a string.
 *
 * A failed write ends the output: nothing more is written to the stream, so
 * the stream holds a prefix of the text and never a text with a piece
 * missing in the middle, and the function reports eFILEIO. The stream
 * itself does not remember the failure (closing it may still succeed), so
 * the result is the caller's only word that the text was cut short.
 */
#ifndef KIV_DDL_CAT_DDL_H
#define KIV_DDL_CAT_DDL_H

#include "kivretcodetypes.h"
#include "kivtypes.h"
#include "psp/psp_log.h"
#include "base/schema/schema.h"

KIV_EXTERN_C_BEGIN

/* The DDL text of sch: one CREATE DOMAIN per domain, then one CREATE TABLE
 * per table, both in index order. sqlType picks the SQL type names instead
 * of the DDL ones for columns declared without a domain. A schema without
 * domains and tables writes nothing. 0; eFILEIO when a write failed (the
 * stream holds a prefix of the text); eINVNULLARG for a NULL schema or
 * stream, with nothing written. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE catGenerateDDLFromFile(SCH_INFO_C sch, KIV_BOOL_T sqlType, PSP_FILE_STREAM ddlf);

/* The key clause of a key: " UNIQUE" or " PRIMARY" by its type, then
 * " KEY" and the method (USING HASH, USING AVL_TREE, USING R_TREE, MONOTONIC).
 * Results as catGenerateDDLFromFile (eINVNULLARG for a NULL key). */
KIV_NODISCARD KIV_RETCODE GenKeySpec(PSP_FILE_STREAM ddlf, SCH_KEY_INFO_C key);

/* The REFERENCES clause of ref: the owner table, the referenced key's
 * columns (a unique key's as well as the primary key's),
 * the ORDER BY of the sort columns and the ON UPDATE / ON DELETE actions.
 * Results as catGenerateDDLFromFile (eINVNULLARG for a NULL reference). */
KIV_NODISCARD KIV_RETCODE GenRefsSpec(PSP_FILE_STREAM ddlf, SCH_REF_INFO_C ref);

KIV_EXTERN_C_END

#endif /* KIV_DDL_CAT_DDL_H */
