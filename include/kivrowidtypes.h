/*
 * kivrowidtypes.h - the row id of the public interface.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVROWIDTYPES_H
#define KIVROWIDTYPES_H

#include <stdint.h>

/* Identifies a row: the union member number in the top 8 bits and the row's
 * slot in the low 56 bits. */
typedef uint64_t KIV_ROWID_T;

#endif /* KIVROWIDTYPES_H */
