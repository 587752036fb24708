/*
 * ddl_actions.h - the semantic routines the DDL grammar's actions call to
 * change the session's schema: constraints on a column or a table, keys,
 * references (bound to the key they refer to, or left waiting for their
 * table), the uniqueness of constraint names, and the lookups and drawers
 * they share with the schema-building actions.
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

#include "ddl_session.h"
#include "ddl_values.h"

KIV_EXTERN_C_BEGIN

/* A constraint written on the current column. */
KIV_EXPORT void ddlSetColumnConstraint(KIV_DDL ddl, const CONSTR_DATA *pCon, const YYTOKPOS *pos);
/* A table constraint (or an index) of the current table. */
KIV_EXPORT void ddlSetTableConstraint(KIV_DDL ddl, const CONSTR_DATA *pCon, const YYTOKPOS *pos);
/* Makes a key of the current table (on the current column when pKData has
 * no columns) named name when given, else by its own name. */
KIV_EXPORT SCH_KEY_INFO AddKey(KIV_DDL ddl, const char *name, const KEY_DATA *pKData, const YYTOKPOS *pos);
/* Makes a reference of the current table (from the current column when
 * pRData has no referencing columns); returns its index. */
KIV_EXPORT KIV_REF_INDEX AddRef(KIV_DDL ddl, const char *name, const REF_DATA *pRData, const YYTOKPOS *pos);
/* Binds the reference ref to the key of pk_ti made of the nopkcols columns
 * named in pkcols (none: its primary key). A key missing from the current
 * table itself leaves the reference waiting when allowMissingPK is set. */
KIV_EXPORT void CheckRef(KIV_DDL ddl, SCH_TBL_INFO pk_ti, DDL_REF *ref, uint16_t nopkcols, const DDL_LIST *pkcols,
                         KIV_BOOL_T allowMissingPK, const YYTOKPOS *pos);
/* Raises eDDL_CONSTRNAME when a constraint of the schema already has the
 * name (without case). */
KIV_EXPORT void CheckConstraintName(KIV_DDL ddl, const char *name, const YYTOKPOS *pos);

/* The table of the session's schema named name (without case), or NULL. */
KIV_EXPORT SCH_TBL_INFO findTable(KIV_DDL_C ddl, const char *name);
/* Adds a drawer of the given type for item srcid of the current table;
 * returns its number (0xFFFFFFFF after a raise outside a statement). */
KIV_EXPORT KIV_DRAWER AddDrawer(KIV_DDL ddl, KIV_INDEX srcid, KIV_DRAWER_TYPE type, const YYTOKPOS *pos);

KIV_EXTERN_C_END

#endif /* KIV_DDL_ACTIONS_H */
