/*
 * sql_params.h - PAR_BINDING, the binding of one parameter marker of a
 * statement: params[0 .. nopars-1] of the statement record, in stmthndltag,
 * growing in steps of 3 (maxpars entries allocated).
 *
 * The compiler numbers the markers (getParamRef, lexer/ssc_lex.h) and sets
 * the expected type; the application binds its variables; execute assigns
 * the values the executors read (val). A named marker keeps a copy of its
 * name in stmthndltag, so the name outlives the statement tag that each
 * prepare empties.
 *
 * C++ only (it embeds engine records).
 */
#ifndef KIV_ZSQL_SQL_PARAMS_H
#define KIV_ZSQL_SQL_PARAMS_H

#include "kivhandles.h"
#include "kivsqltypes.h"
#include "kivvaluetypes.h"

KIV_EXTERN_C_BEGIN

typedef struct PAR_BINDING_S {
    char *name;         /* a named marker's name (stmthndltag), else NULL */
    PAR_TYPE partype;   /* direction */
    KIV_TYPE xtype;     /* type the compiler expects, 0 when none */
    KIV_TYPE ptype;     /* type of the application's value */
    bool p_isnull;      /* the bound value is null */
    KIV_TYPE data_type; /* large-object column type of a data-at-execution parameter */
    size_t varlen;      /* maximum length */
    int16_t nullable;   /* may be null (from the compiler) */
    bool assigned;      /* the value was assigned */
    void *pval;         /* the bound variable or the assigned value */
    size_t maxlen;      /* size of the bound variable */
    int64_t *plen;      /* the bound length indicator (KIV_PARAM_NULL, ...) */
    void *buf;          /* copy of an assigned value, owned by the binding */
    size_t buflen;      /* its size */
    KIV_COLUMN_ID blobColId;
    KIV_CURSOR blobCursor;
    uint64_t blobPos;
    KIV_VALUE val; /* the value the executors read */
} PAR_BINDING;

/* Entries the binding array grows by. */
#define ZSQL_PARAMS_STEP 3

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_SQL_PARAMS_H */
