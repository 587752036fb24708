/*
 * ddl_actions.h - the semantic routines the DDL grammar's actions call to
 * change the session's schema: constraints on a column or a table, keys,
 * references (bound to the key they refer to, or left waiting for their
 * table), the uniqueness of constraint names, and the lookups and drawers
 * they share with the schema-building actions; domains and defaults; drops
 * and column alterations.
 *
 * They work on the session's current table (ddl->curTab) and column
 * (ddl->curCol). Every failure is raised through DDL_RAISE at the clause's
 * position (pos, which may be NULL), with the name concerned as its text;
 * inside a statement the raise ends the statement, outside one the routine
 * returns after it (with NULL or 0xFFFF where it returns a value). In live
 * DDL the core engine is told through the session's callback tables.
 */
#ifndef KIV_DDL_ACTIONS_H
#define KIV_DDL_ACTIONS_H

#include "ddl/session/ddl_session.h"
#include "ddl/ddl_values.h"

KIV_EXTERN_C_BEGIN

/* A constraint written on the current column. */
void ddlSetColumnConstraint(KIV_DDL ddl, const CONSTR_DATA *pCon, const YYTOKPOS *pos);
/* A table constraint (or an index) of the current table. */
void ddlSetTableConstraint(KIV_DDL ddl, const CONSTR_DATA *pCon, const YYTOKPOS *pos);
/* Makes a key of the current table (on the current column when pKData has
 * no columns) named name when given, else by its own name. */
SCH_KEY_INFO AddKey(KIV_DDL ddl, const char *name, const KEY_DATA *pKData, const YYTOKPOS *pos);
/* Makes a reference of the current table (from the current column when
 * pRData has no referencing columns); returns its index. */
KIV_REF_INDEX AddRef(KIV_DDL ddl, const char *name, const REF_DATA *pRData, const YYTOKPOS *pos);
/* Binds the reference ref to the key of pk_ti made of the nopkcols columns
 * named in pkcols (none: its primary key). A key missing from the current
 * table itself leaves the reference waiting when allowMissingPK is set. */
void CheckRef(KIV_DDL ddl, SCH_TBL_INFO pk_ti, DDL_REF *ref, uint16_t nopkcols, const DDL_LIST *pkcols,
              KIV_BOOL_T allowMissingPK, const YYTOKPOS *pos);
/* Raises eDDL_CONSTRNAME when a constraint of the schema already has the
 * name (without case). */
void CheckConstraintName(KIV_DDL ddl, const char *name, const YYTOKPOS *pos);

/* The table of the session's schema named name (without case), or NULL. */
SCH_TBL_INFO findTable(KIV_DDL_C ddl, const char *name);
/* Adds a drawer of the given type for item srcid of the current table;
 * returns its number (0xFFFFFFFF after a raise outside a statement). */
KIV_DRAWER AddDrawer(KIV_DDL ddl, KIV_INDEX srcid, KIV_DRAWER_TYPE type, const YYTOKPOS *pos);

/* ---- databases, tables and columns ------------------------------------------ */

/* The database name a statement means: the session's namespace (if any)
 * followed by name, or by the session's default name when name is NULL or
 * "default" (without case); NULL when there is no name at all. In the
 * session tag. */
char *makeDbName(KIV_DDL ddl, const char *name);
/* Reads the catalog of the database dbname (a name made by makeDbName) into
 * *pSch, named after the database: the file catMakeFileName names, or, when
 * the session has the option "catalog", only the file that option names and
 * only for the database its base name (without folder and extension) names
 * (without case); an empty option reads none. eNODB when there is no such
 * catalog, else the result of the read. */
KIV_NODISCARD KIV_RETCODE ddlReadCatalog(KIV_DDL_C ddl, const char *dbname, SCH_INFO *pSch);
/* CREATE DATABASE [name]: a new schema, owned by the session. */
void ddlCreateDatabaseEx(KIV_DDL ddl, const char *name, const YYTOKPOS *pos);
/* ALTER DATABASE name: the session's schema, or the catalog of that name,
 * is altered from here on. */
void ddlAlterDatabase(KIV_DDL ddl, const char *name, const YYTOKPOS *pos);
/* CREATE TABLE [dbname.]name: a new table, the current one. */
void ddlCreateTable(KIV_DDL ddl, KIV_TABLE_TYPE tabtype, const char *dbname, const char *name, const YYTOKPOS *pos);
/* ALTER TABLE [dbname.]name: an existing table becomes the current one. */
void ddlAlterTable(KIV_DDL ddl, const char *dbname, const char *name, const YYTOKPOS *pos);
/* A new column of the current table named name (no type yet). */
SCH_COL_INFO AddColumn(KIV_DDL ddl, const char *name, const YYTOKPOS *pos);
/* A new column of the declared type; it becomes the current column. */
void ddlAddColumnAsType(KIV_DDL ddl, const char *name, const DATA_TYPE *pTypeInfo, const YYTOKPOS *pos);
/* ALTER COLUMN name: the current table's column becomes the current one. */
void ddlAlterColumn(KIV_DDL ddl, const char *name, const YYTOKPOS *pos);
/* DISPLAY width format of the current column. */
void ddlSetColumnDisplay(KIV_DDL ddl, uint16_t width, const char *format, const YYTOKPOS *pos);

/* ---- domains and defaults ---------------------------------------------------- */

/* CREATE DOMAIN name type [DEFAULT] [CHECK] [DISPLAY]: pDefault, checkstr
 * and pDisplay may be NULL. */
void ddlCreateDomain(KIV_DDL ddl, const char *name, const DATA_TYPE *pTypedef, KIV_VALUE *pDefault,
                     const char *checkstr, const DISP_SPEC *pDisplay, const YYTOKPOS *pos);
/* A new column of the current table declared with the domain domname; it
 * becomes the current column. */
void ddlAddColumnAsDomain(KIV_DDL ddl, const char *name, const char *domname, const YYTOKPOS *pos);
/* Checks that the default pDefVal suits the type pi of the column or
 * domain name; a CURRENT default takes the type's own kind, a text default
 * of a date or time type is replaced by the parsed value. */
void ddlValidateDefault(KIV_DDL ddl, SCH_TYPE_INFO_C pi, const char *name, KIV_VALUE *pDefVal, const YYTOKPOS *pos);
/* DEFAULT of the current column (a NULL default clears it). */
void ddlSetColumnDefault(KIV_DDL ddl, KIV_VALUE *pDefVal, const YYTOKPOS *pos);

/* ---- drops and column alterations -------------------------------------------- */

/* Drops the current table's key of index keyndx. */
void DropKey(KIV_DDL ddl, KIV_KEY_INDEX keyndx, const YYTOKPOS *pos);
/* Drops the current table's reference of index refndx. */
void DropRef(KIV_DDL ddl, KIV_REF_INDEX refndx, const YYTOKPOS *pos);
/* ALTER TABLE ... DROP [COLUMN] name. */
void ddlDropColumn(KIV_DDL ddl, const char *name, const YYTOKPOS *pos);
/* ALTER TABLE ... DROP CONSTRAINT name, and DROP INDEX name. */
void ddlDropTableConstraint(KIV_DDL ddl, const char *name, const YYTOKPOS *pos);
/* DROP TABLE [dbname.]name [RESTRICT | CASCADE]: behaviour is
 * KIV_REF_ACTION_RESTRICT or KIV_REF_ACTION_CASCADE. */
void ddlDropTable(KIV_DDL ddl, const char *dbname, const char *name, KIV_REF_ACTION behaviour, const YYTOKPOS *pos);
/* DROP DOMAIN [dbname.]name. */
void ddlDropDomain(KIV_DDL ddl, const char *dbname, const char *name, const YYTOKPOS *pos);
/* ALTER TABLE ... RENAME name: the current table's new name. */
void ddlRenameTable(KIV_DDL ddl, const char *name, const YYTOKPOS *pos);
/* ALTER COLUMN ... RENAME name: the current column's new name. */
void ddlRenameColumn(KIV_DDL ddl, const char *name, const YYTOKPOS *pos);
/* ALTER COLUMN ... DROP DEFAULT, DROP NOT NULL, DROP DISPLAY. */
void ddlDropColumnDefault(KIV_DDL ddl, const YYTOKPOS *pos);
void ddlDropColumnNotNull(KIV_DDL ddl, const YYTOKPOS *pos);
void ddlDropColumnDisplay(KIV_DDL ddl, const YYTOKPOS *pos);
/* ALTER COLUMN ... SET DATA TYPE: a widening of the current column's type. */
void ddlSetColumnDataType(KIV_DDL ddl, const DATA_TYPE *pTypeInfo, const YYTOKPOS *pos);

KIV_EXTERN_C_END

#endif /* KIV_DDL_ACTIONS_H */
