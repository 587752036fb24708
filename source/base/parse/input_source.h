/*
 * input_source.h - KIV_INPUT, the character source a lexer reads: a string
 * in memory (not copied) or an open file read in 1024-byte blocks.
 *
 * A source delivers bytes one at a time through readFcn and 0 at the end.
 * A rewind point is the offset of the next byte; rewinding to it makes the
 * source deliver from there again. A file source keeps its file handle to
 * the end, so it can be rewound after it has delivered its last block.
 */
#ifndef KIV_BASE_INPUT_SOURCE_H
#define KIV_BASE_INPUT_SOURCE_H

#include "kivtypes.h"
#include "psp/psp_file.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* One input character (a byte value); 0 is the end of input. */
typedef uint32_t B_CHAR;

#define KIV_FILE_INPUT_BLOCK 1024

typedef struct {
    PSP_FH file;
    uint64_t pos;                         /* next offset to deliver */
    uint64_t size;                        /* file length */
    uint64_t startingPos;                 /* offset at creation */
    uint8_t buffer[KIV_FILE_INPUT_BLOCK]; /* the block holding pos */
} KIV_FILE_INPUT;

typedef struct {
    const uint8_t *buffer; /* the caller's bytes */
    uint64_t pos;
    uint64_t size;
} KIV_MEM_INPUT;

typedef struct {
    uint64_t pos;
} KIV_FILE_REWIND_POINT;

typedef struct {
    uint64_t pos;
} KIV_MEM_REWIND_POINT;

typedef union {
    KIV_FILE_REWIND_POINT file;
    KIV_MEM_REWIND_POINT mem;
} KIV_REWIND_POINT;

struct KIV_INPUT_S;
typedef struct KIV_INPUT_S *KIV_INPUT_OBJ;
typedef const struct KIV_INPUT_S *KIV_INPUT_OBJ_C;

/* Stores the next character (0 at the end); a failure code means the source
 * cannot deliver more. */
typedef KIV_RETCODE (*KIV_READ_FCN)(KIV_INPUT_OBJ input, B_CHAR *ch);
/* Returns to a point made by the create function; NULL is the start. */
typedef KIV_RETCODE (*KIV_REWIND_FCN)(KIV_INPUT_OBJ input, const KIV_REWIND_POINT *point);
/* Fills *point with the current position. */
typedef KIV_RETCODE (*KIV_CREATE_REWIND_POINT_FCN)(KIV_INPUT_OBJ input, KIV_REWIND_POINT *point);

typedef struct KIV_INPUT_S {
    union {
        KIV_FILE_INPUT file;
        KIV_MEM_INPUT mem;
    } u;
    KIV_READ_FCN readFcn;
    KIV_REWIND_FCN rewindFcn;
    KIV_CREATE_REWIND_POINT_FCN createRewindPointFcn;
    PSP_MEMTAG tag;
} KIV_INPUT;

/* A source over size bytes at bytes (kept, not copied). eINVNULLARG for a
 * missing out-pointer or NULL bytes with a non-zero size; eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_inputCreateFromMemory(KIV_INPUT_OBJ *input, const void *bytes, size_t size,
                                                             PSP_MEMTAG tag);
/* A source over an open file from its current offset (a multiple of 1024)
 * to its end. eINVALID for an unaligned offset; the seek's failure. */
KIV_NODISCARD KIV_RETCODE b_inputCreateFromFile(KIV_INPUT_OBJ *input, PSP_FH file, PSP_MEMTAG tag);
/* The read function of a memory source: a reader that finds it in readFcn
 * may take the bytes from u.mem directly. */
KIV_NODISCARD KIV_RETCODE b_inputReadMemory(KIV_INPUT_OBJ input, B_CHAR *ch);
/* Frees the source, not the file or the bytes; NULL is ignored. */
KIV_EXPORT void b_inputClose(KIV_INPUT_OBJ input);

KIV_EXTERN_C_END

#endif /* KIV_BASE_INPUT_SOURCE_H */
