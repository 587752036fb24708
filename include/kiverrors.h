/*
 * kiverrors.h - the table of result codes and its read-only lookups: each
 * code's enum name, SQLSTATE and message, and the groups of codes.
 *
 * The tables are constant data; the lookups take no lock, allocate nothing
 * and never raise through an error handle: a code or name that the tables do
 * not hold is reported only by the results stated below.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVERRORS_H
#define KIVERRORS_H

#include "kivtypes.h"

KIV_EXTERN_C_BEGIN

/* One row of the table: the code's enum name, the code, its SQLSTATE (five
 * characters, or NULL for none) and its message. */
typedef struct KIV_ERRDEFN {
    const char *name;
    KIV_RETCODE code;
    const char *sqlstate;
    const char *descr;
} KIV_ERRDEFN;

/* A group of codes. For a negative group firstcode is the code nearer zero. */
typedef struct KIV_ERRGROUP {
    const char *name;
    KIV_RETCODE firstcode;
    KIV_RETCODE lastcode;
} KIV_ERRGROUP;

#define KIV_ERRORS_COUNT 615
#define KIV_ERRGROUPS_COUNT 18

/* The rows run: the non-negative codes (29000, 10000 to 10040, 0), then the
 * negative codes in strictly descending order. Lookups by code rely on it. */
KIV_EXPORT extern const KIV_ERRDEFN kiv_errors[KIV_ERRORS_COUNT];
KIV_EXPORT extern const KIV_ERRGROUP kiv_errgroups[KIV_ERRGROUPS_COUNT];

/* The message of a code, or "<unknown error>". */
KIV_EXPORT const char *kivErrorString(KIV_RETCODE code);
/* Message and enum name (each output optional); eSYS_BADERRCODE for a code
 * that is not in the table, outputs untouched. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorCodeDef(KIV_RETCODE code, const char **message, const char **name);
/* The code of an enum name compared without case (output optional);
 * eSYS_BADERRCODE when no row has that name, output untouched. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorCodeByName(const char *name, KIV_RETCODE *code);
/* The SQLSTATE of a code: NULL for a row without one, "RX000" for a code that
 * is not in the table. */
KIV_EXPORT const char *kivErrorSqlstate(KIV_RETCODE code);
/* SQLSTATE (may be NULL) and message, each output optional; eNOTFOUND for a
 * code that is not in the table. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorDetails(KIV_RETCODE code, const char **sqlstate, const char **message);
/* First and last code of a group named without regard to case, each output
 * optional; the status sNOTFOUND when no group has that name. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorGroupRange(const char *group, KIV_RETCODE *first, KIV_RETCODE *last);
/* Name of the first group whose bounds enclose the code, or NULL. */
KIV_EXPORT const char *kivErrorGroup(KIV_RETCODE code);

KIV_EXTERN_C_END

#endif /* KIVERRORS_H */
