/*
 * stmt_params.h - the statement calls' own use of parameter bindings:
 * the conversion of a supplied value to the marker's compiled type, the
 * lookup of a named marker, and what prepare and execute do with the
 * bindings (forget them for a new text; read every bound, unassigned input
 * variable before the executor runs).
 *
 * A marker's value (val) never points into the application's memory nor
 * into a call's scratch: a payload held by reference (text, binary data,
 * large-object bytes, decimal, UUID, timestamp with zone) is copied into
 * the binding's own buffer (buf, in stmthndltag), so it stays valid from
 * the assignment or the execute until the next one, whatever the
 * application does with its variables meanwhile. NULL gives a value of
 * status vsNULL with len (size_t)-1; data at execution a value of status
 * vsNOVAL with len (size_t)-2 (the executors read len as int64).
 *
 * All of these run inside a frame on the connection's error handle (the
 * framed statement calls, or the frame the parameter calls push for
 * themselves) and raise their failures there. C++ only.
 */
#ifndef KIV_ZSQL_API_STMT_PARAMS_H
#define KIV_ZSQL_API_STMT_PARAMS_H

#include <cstdint>

#include "kivsqltypes.h"
#include "psptypes.h"
#include "sql/sql_params.h"

/* Converts the value pval of length len (KIV_PARAM_NULL,
 * KIV_PARAM_DATA_AT_EXEC, KIV_PARAM_NTS or bytes) from the binding's ptype
 * to its compiled type into pPar->val. A cut value is accepted; any other
 * conversion failure is raised (the binding is then unchanged): eSQL_NUMPAR
 * for a missing value, eINVARG for a length below KIV_PARAM_NTS, the
 * conversion's code, eNOMEMORY. */
void assignParameterData(KIV_STMT hstmt, PAR_BINDING *pPar, const void *pval, int64_t len);

/* The same with the value's type given (the binding's ptype is left
 * alone) and the conversion's scratch in scratch (a tag the caller
 * empties; nothing in it is kept). */
void assignParamValue(KIV_STMT hstmt, PAR_BINDING *pPar, KIV_TYPE type, const void *pval, int64_t len,
                      PSP_MEMTAG scratch);

/* Whether a value of type with length indicator len may be given to the
 * marker: eSQL_PARMTYPE for a type that is neither compatible with the
 * compiled type nor converts to it (and for no type or an engine pseudo
 * type), eSQL_BLOBPARSONLY for data at execution of a marker that is not a
 * large object, eSQL_DATAATEXEC for it outside INSERT and UPDATE; sOKAY. */
KIV_RETCODE paramCheckType(KIV_STMT hstmt, const PAR_BINDING *pPar, KIV_TYPE type, int64_t len);

/* The first marker named name, compared without regard to case; raises
 * eSQL_NAMEDPARAM (the name as the info text) when none has it. */
PAR_BINDING *findNamedParam(KIV_STMT hstmt, const char *name);

/* Forgets every binding and assignment (a new text is being prepared); the
 * markers themselves are counted again by the compiler. */
void stmtClearParams(KIV_STMT hstmt);

/* Execute's reading of the bindings, for SELECT, INSERT, UPDATE, DELETE
 * and CALL (other statements take no parameters): every bound parameter
 * that is neither assigned nor an output parameter of a CALL is converted
 * from its variable and its length indicator (0 when it has none). A
 * marker without an input value (never bound nor assigned, or bound for
 * output outside a CALL) raises eSQL_NUMPAR; a length beyond the bound
 * variable's size raises eINVARG. The data-at-execution state (curpar,
 * parmdata) starts afresh. */
void stmtAssignBoundParams(KIV_STMT hstmt);

/* A data-at-execution parameter: its value's length reads below -1. */
inline bool paramIsDataAtExec(const PAR_BINDING *pPar) { return static_cast<int64_t>(pPar->val.len) < -1; }

#endif /* KIV_ZSQL_API_STMT_PARAMS_H */
