/*
 * psptypes.h - types of the platform-support layer that cross library
 * boundaries: memory tags, memory accounting, semaphores, threads, pools and
 * alignment classes.
 */
#ifndef PSPTYPES_H
#define PSPTYPES_H

#include <pthread.h>

#include "kivtypes.h"

/* ---- memory tags ------------------------------------------------------ */

/* A memory tag: a heap of its own whose blocks are all freed at once. */
typedef struct TAG_ENTRY *PSP_MEMTAG;

/* Pseudo-tags that need no handle: the calling thread's own tag and the
 * process-wide global tag. */
#define PSP_TAG_THREAD ((PSP_MEMTAG)(uintptr_t)1)
#define PSP_TAG_GLOBAL ((PSP_MEMTAG)(uintptr_t)2)

/* Where an allocation failure on a tag unwinds to, in place of a jump buffer.
 * Opaque to C; C++ code owns one through an unwind frame. */
typedef struct psp_unwind_target PSP_UNWIND_TARGET;

typedef enum PSP_ALLOCATOR_TYPE_E {
    BLOCK_ALLOCATOR = 0, /* size classes of 16 to 8,192 bytes, the default */
    LIST_ALLOCATOR = 1,  /* best fit with coalescing */
    STACK_ALLOCATOR = 2, /* bump allocation, freed only as a whole */
    LEGACY_ALLOCATOR = 3 /* one malloc per block */
} PSP_ALLOCATOR_TYPE;

/* Request modes of psp_getMem and psp_extendMem (a bit set). */
#define PSP_MEM_PLAIN 1    /* set in every ordinary request */
#define PSP_MEM_ZERO 2     /* zero-fill (the grown part, when extending) */
#define PSP_MEM_COPY 4     /* copy from the data argument */
#define PSP_MEM_ZEROOK 8   /* a size of 0 is allowed */
#define PSP_MEM_ZEROOK2 16 /* a size of 0 is allowed */
#define PSP_MEM_STRDUP 13  /* duplicate the NUL-terminated data */

typedef struct PSP_MEM_INFO_S {
    uint64_t current;
    uint64_t max;
} PSP_MEM_INFO;

typedef struct PSP_TAG_MEM_INFO_S {
    PSP_MEM_INFO used;
    PSP_MEM_INFO free;
    PSP_MEM_INFO overhead;
} PSP_TAG_MEM_INFO;

typedef void (*PSP_DESTROY_FCN)(void *ctx);

/* ---- named globals ---------------------------------------------------- */

typedef int32_t (*PSP_GLOBAL_CREATE_FCN)(void *data);
typedef void (*PSP_GLOBAL_DELETE_FCN)(void *data);

/* ---- semaphores and threads ------------------------------------------- */

/* A re-entrant mutex or a manual-reset event of the process-wide table. */
typedef struct PSP_SEM_ENTRY *PSP_SEM;
#define PSP_SEM_INVALID ((PSP_SEM)(~(uintptr_t)0))

/* Kinds of semaphore for psp_syncCreate_check. */
#define PSP_SYNC_MUTEX 1
#define PSP_SYNC_EVENT 2

/* Wait without limit. */
#define PSP_WAIT_FOREVER 0xFFFFFFFFu

typedef pthread_t psp_thread_id_t;

typedef struct psp_thread_t {
    pthread_t id;
    KIV_RETCODE rc;
} psp_thread_t;

typedef KIV_RETCODE (*PSP_THREAD_FCN)(void *arg);

/* ---- pools ------------------------------------------------------------ */

typedef struct PSP_POOL_CTX *PSP_POOL;

typedef enum PSP_POOL_SIZE_INFO_E { PSP_POOL_FIXED_SIZE = 0, PSP_POOL_VAR_SIZE = 1 } PSP_POOL_SIZE_INFO;

typedef void (*PSP_POOL_CONSTRUCTOR)(void *userdata, void *object);
typedef void (*PSP_POOL_DESTRUCTOR)(void *userdata, void *object);

/* ---- alignment -------------------------------------------------------- */

typedef enum ALIGN_TYPE_E {
    ALN_CHAR = 0,
    ALN_INT16 = 1,
    ALN_WCHAR = 2,
    ALN_INT32 = 3,
    ALN_FLOAT = 4,
    ALN_INT64 = 5,
    ALN_DOUBLE = 6
} ALIGN_TYPE;

/* ---- byte and code-point callbacks ---------------------------------- */

/* Output callback of the formatting engine, the UTF-8 routines, varints and
 * every other producer of text or bytes: receives one unit (a byte, or a code
 * point for the UTF-8 routines); a nonzero result stops the producer, which
 * returns that code. */
typedef void *KIV_OUTPUT_CTX;
typedef KIV_RETCODE (*KIV_OUTPUT_FCN)(KIV_OUTPUT_CTX ctx, uint32_t unit);

/* Input callback: fills *unit with the next unit and returns 0, or eEOD at
 * the end of the input, or another code on failure. */
typedef void *KIV_INPUT_CTX;
typedef KIV_RETCODE (*KIV_INPUT_FCN)(KIV_INPUT_CTX ctx, uint32_t *unit);

/* Bulk forms, for runs of bytes: the writer takes size bytes; the reader
 * copies up to bytesRequested bytes and reports how many in *bytesRead. */
typedef KIV_RETCODE (*KIV_BULK_OUTPUT_FCN)(KIV_OUTPUT_CTX ctx, const void *data, size_t size);
typedef KIV_RETCODE (*KIV_BULK_INPUT_FCN)(KIV_INPUT_CTX ctx, size_t bytesRequested, void *data, size_t *bytesRead);

#endif /* PSPTYPES_H */
