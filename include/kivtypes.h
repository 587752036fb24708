/*
 * kivtypes.h - basic types shared by every public interface of the engine.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVTYPES_H
#define KIVTYPES_H

#include <stddef.h>
#include <stdint.h>

#include "kivretcodetypes.h"

/* Marks a function or object as part of a library's exported interface. The
 * libraries build with hidden visibility, so nothing else leaves them. */
#if defined(__GNUC__)
#define KIV_EXPORT __attribute__((visibility("default")))
#else
#define KIV_EXPORT
#endif

#ifdef __cplusplus
#define KIV_EXTERN_C_BEGIN extern "C" {
#define KIV_EXTERN_C_END }
#else
#define KIV_EXTERN_C_BEGIN
#define KIV_EXTERN_C_END
#endif

/* 32-bit boolean of every interface. */
typedef int32_t KIV_BOOL_T;
#define KIV_FALSE 0
#define KIV_TRUE 1

/* Result of every comparison: type compares, container callbacks, cursor
 * position compares. Only -1 and 1 count as ordered. */
typedef enum KIV_COMPARE_E { KIV_LT = -1, KIV_EQ = 0, KIV_GT = 1 } KIV_COMPARE;

/* Direction of a walk or a sort: forward (ascending) or reverse. */
typedef enum KIV_DIRECTION_E { KIV_REVERSE = -1, KIV_FORWARD = 1 } KIV_DIRECTION;

#endif /* KIVTYPES_H */
