/*
 * stmt_params.h - the statement calls' own use of parameter bindings:
 * the conversion of a supplied value to the marker's compiled type, the
 * lookup of a named marker, and what prepare and execute do with the
 * bindings (forget them for a new text; read every bound, unassigned input
 * variable before the executor runs).
 *
 * All of these run inside a statement call's frame and raise their
 * failures on the connection's error handle (the frame returns the code).
 * C++ only.
 */
#ifndef KIV_ZSQL_API_STMT_PARAMS_H
#define KIV_ZSQL_API_STMT_PARAMS_H

#include <cstdint>

#include "kivsqltypes.h"
#include "sql/sql_params.h"

/* Converts the value pval of length len (KIV_PARAM_NULL,
 * KIV_PARAM_DATA_AT_EXEC, KIV_PARAM_NTS or bytes) from the binding's ptype
 * to its compiled type into pPar->val. A cut value is accepted; any other
 * conversion failure is raised. */
void assignParameterData(KIV_STMT hstmt, PAR_BINDING *pPar, const void *pval, int64_t len);

/* The first marker named name, compared without regard to case; raises
 * eSQL_NAMEDPARAM (the name as the info text) when none has it. */
PAR_BINDING *findNamedParam(KIV_STMT hstmt, const char *name);

/* Forgets every binding and assignment (a new text is being prepared); the
 * markers themselves are counted again by the compiler. */
void stmtClearParams(KIV_STMT hstmt);

/* Execute's reading of the bindings: every bound parameter that is neither
 * assigned nor an output parameter is converted from its variable and its
 * length indicator (0 when it has none). */
void stmtAssignBoundParams(KIV_STMT hstmt);

#endif /* KIV_ZSQL_API_STMT_PARAMS_H */
