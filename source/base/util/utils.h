/*
 * utils.h - small utilities shared by many parts of the engine: the byte hash
 * behind the hash operations of the value types, verbose-level messages,
 * opening a tool's standard streams, the catalog source record, bit access
 * in byte arrays, comparison normalisation and an allocation shortcut. The
 * debugger hook kiv_gdb is public (kivcmdline.h).
 *
 * The byte hash is part of the stored format: hash indexes keep its codes.
 * What they store is, for a string of at most eight bytes, the XOR of one
 * entry of hashNumbers per byte (by value and position); for a longer string,
 * the same XOR over each block of eight bytes with the running hash spread
 * before every block after the first, and the result put through a 64-bit
 * finalizer (bytehash.cpp). Neither the table nor this function may change
 * once databases store the codes.
 */
#ifndef KIV_BASE_UTILS_H
#define KIV_BASE_UTILS_H

#include "kivtypes.h"
#include "psptypes.h"
#include "psp/psp_format.h"
#include "psp/psp_log.h"

KIV_EXTERN_C_BEGIN

/* ---- the byte hash ------------------------------------------------------ */

/* State of one hash: bytes fed so far and the value. */
typedef struct B_HASHCTX {
    uint32_t offset;
    uint64_t hash;
} B_HASHCTX;

#define B_HASH_NUMBERS_COUNT 2048

/* 256 byte values by 8 positions: entry (byte * 8 + position mod 8). */
extern const uint64_t hashNumbers[B_HASH_NUMBERS_COUNT];

/* Hash and offset 0. */
KIV_EXPORT void b_hashFcnStart(B_HASHCTX *context);
/* At a multiple of 8 other than 0 the hash is spread first; then hash ^=
 * hashNumbers[(offset mod 8) + byte * 8]; offset + 1. */
void b_hashFcnEmit(B_HASHCTX *context, uint8_t byte);
/* The code: the hash itself after at most 8 bytes, else the hash finalized. */
KIV_EXPORT uint64_t b_hashFcnFinish(const B_HASHCTX *context);

/* ---- verbose-level messages ---------------------------------------------- */

/* Format and print when level >= required: DisplayMessage* to standard
 * output, DisplayError* to standard error; the *Now forms then flush. */
void DisplayMessage(uint16_t required, uint16_t level, const char *format, ...) PSP_PRINTF_LIKE(3, 4);
void DisplayMessageNow(uint16_t required, uint16_t level, const char *format, ...) PSP_PRINTF_LIKE(3, 4);
KIV_EXPORT void DisplayError(uint16_t required, uint16_t level, const char *format, ...) PSP_PRINTF_LIKE(3, 4);
KIV_EXPORT void DisplayErrorNow(uint16_t required, uint16_t level, const char *format, ...) PSP_PRINTF_LIKE(3, 4);

/* ---- a tool's standard streams ------------------------------------------- */

/* Opens the requested streams (a NULL out-pointer is not requested); each
 * requested output is first set to NULL. Standard output is opened only when
 * not quiet. A NULL name or "stdout" / "stderr" / "stdin" gives the process's
 * stream; another name a file opened with "w" (outputs) or "r" (input).
 * eFILEOPEN at the first stream that cannot be opened (earlier ones stay
 * open). */
KIV_NODISCARD KIV_RETCODE b_OpenStdFiles(KIV_BOOL_T quiet, const char *stdout_name, PSP_FILE_STREAM *pstdout,
                                         const char *stderr_name, PSP_FILE_STREAM *pstderr, const char *stdin_name,
                                         PSP_FILE_STREAM *pstdin);

/* ---- where a catalog comes from ------------------------------------------ */

typedef enum CAT_TYPE_E {
    catTypeNone = 0,
    catTypeSet = 1,        /* catalog text in val.str, a copy in mtag */
    catTypeSetFromFile = 2 /* val.str holds a file name */
} CAT_TYPE;

typedef struct CAT_INFO {
    CAT_TYPE type;
    union {
        char *str;
    } val;
    PSP_MEMTAG mtag;
} CAT_INFO;

/* With text: holds a copy of it in tag (eNOMEMORY leaves the record as it
 * was) and frees the earlier copy. With NULL: frees it, catTypeNone. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_catalogSet(CAT_INFO *record, const char *catalog, PSP_MEMTAG tag);
/* With a name: holds a copy of it in tag, catTypeSetFromFile. With NULL:
 * catTypeNone. The earlier copy is freed either way. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_catalogSetFromFile(CAT_INFO *record, const char *filename, PSP_MEMTAG tag);

/* ---- bits, comparisons, allocation, debugging ---------------------------- */

/* Bit `position` counted from the most significant bit of byte 0. */
uint8_t b_bit_read(const uint8_t *bytes, uint16_t position);
void b_bit_write(uint8_t *bytes, uint16_t position, int32_t value);

/* KIV_GT, KIV_LT or KIV_EQ by the sign of the value. */
KIV_COMPARE b_intToKivCompare(int64_t value);

/* Size 0: *ptr = NULL and 0. Otherwise a zeroed block from tag, or
 * eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE b_allocMemoryOrSetNull(size_t size, void **ptr, PSP_MEMTAG tag);

KIV_EXTERN_C_END

#endif /* KIV_BASE_UTILS_H */
