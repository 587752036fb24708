/*
 * allocator.h - internal records of the memory layer: the tag record, the
 * eight-slot operation table every allocator fills, the records of the block,
 * list, stack and malloc-backed allocators, the per-request malloc allocator
 * of memory-debug mode, the process-wide large-block allocator with its
 * memory limit, and the pool record.
 *
 * memtag.cpp routes every request through a tag's ALLOCATOR_FCNS; the
 * allocators themselves take no locks (the tag's mutex guards them) except
 * the large-block allocator, which runs under largeBlockSem.
 *
 * Not for use outside libkivpsp (tests link the static archive).
 */
#ifndef KIV_PSP_ALLOCATOR_H
#define KIV_PSP_ALLOCATOR_H

#include <atomic>
#include <cstdint>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_lock.h"

/* ---- the operation table ---------------------------------------------- */

/* Eight operations of an allocator, in slot order. Sizes are 32-bit: a single
 * block holds less than 4 GiB. */
struct ALLOCATOR_FCNS {
    void (*destroy_fcn)(void *rec);
    void *(*alloc_fcn)(uint32_t size, void *rec);
    void *(*realloc_fcn)(void *block, uint32_t newsize, void *rec, KIV_BOOL_T preserve);
    void (*free_fcn)(void *block, void *rec);
    void (*free_all_fcn)(void *rec);
    void (*get_size_fcn)(uint32_t *size, void *block);
    void (*mem_info_fcn)(void *rec, PSP_TAG_MEM_INFO *mem_info);
    /* Frees every block like free_all but may keep some chunks for the
     * next requests; null where the allocator has nothing to keep
     * (psp_recycleTagMem then frees all). */
    void (*recycle_fcn)(void *rec);
};

/* A memory tag. Lives in static_list_tag; linked into the process-wide tag
 * list under tagTabSem. t_jmpbuf keeps its historical name but holds the
 * unwind target an allocation failure is thrown to. */
struct TAG_ENTRY {
    TAG_ENTRY *t_next;
    TAG_ENTRY *t_prev;
    PSP_SEM t_sem;
    PSP_UNWIND_TARGET *t_jmpbuf;
    void *t_allocator;
    ALLOCATOR_FCNS t_fcns;
    PSP_DESTROY_FCN t_destroy_fcn;
    void *t_destroy_ctx;
    /* Where the tag was made: a spare tag goes back to the same place
     * first, its kept chunks the sizes that place asks for. */
    const char *t_file;
    int32_t t_line;
    bool t_spare; /* made with PSP_TAG_SPARE: may wait as a spare when freed */
};

/* ---- accounting helpers ------------------------------------------------ */

inline void memInfoAdd(PSP_MEM_INFO &mi, uint64_t n) {
    KIV_ASSERT(mi.current <= mi.max);
    mi.current += n;
    if (mi.current > mi.max) mi.max = mi.current;
}
/* Sets a count outright (a recycle turning used blocks into free ones),
 * raising its high-water mark with it. */
inline void memInfoSet(PSP_MEM_INFO &mi, uint64_t n) {
    mi.current = n;
    if (mi.current > mi.max) mi.max = mi.current;
}
/* A count never goes below what was added to it. */
inline void memInfoSub(PSP_MEM_INFO &mi, uint64_t n) {
    KIV_ASSERT_MSG(mi.current >= n, "%llu bytes taken off a count of %llu", static_cast<unsigned long long>(n),
                   static_cast<unsigned long long>(mi.current));
    mi.current -= n;
}

/* ---- block allocator (size classes) ------------------------------------ */

/* Classes of 16 bytes, then for each power of two from 32 to 8,192 three
 * quarters of it and itself (24, 32, 48, 64, 96, ... 6,144, 8,192): a
 * request leaves at most a third of its block unused instead of a half. */
constexpr uint32_t kBlockClasses = 19;
constexpr uint32_t kBlockMaxSmall = 8192;
constexpr uint32_t kBlockFirstMult = 2;
/* A class's chunks double up to this many bytes of blocks (128 of the
 * largest class), however small the class: a busy class of small blocks
 * then asks the large-block allocator as seldom as a busy large one. */
constexpr uint32_t kBlockMaxChunkBytes = 128u * (kBlockMaxSmall + 8u);
constexpr uint32_t kBlockMaxMult = kBlockMaxChunkBytes / (16u + 8u);
/* What a recycle keeps: chunks of at most this many bytes of blocks, and
 * this many bytes of chunks together. */
constexpr uint32_t kBlockRecycleChunkBytes = 8u * 1024u;
constexpr uint32_t kBlockRecycleBytes = 32u * 1024u;

struct BLOCK_SIZE {
    uint32_t requested;
    uint32_t actual;
};

/* 8 bytes in front of every block: its sizes while in use, the free-list link
 * while free. */
union BLOCK_HDR {
    BLOCK_SIZE size;
    BLOCK_HDR *next;
};
static_assert(sizeof(BLOCK_HDR) == 8);

struct BLOCK_CHUNK_HDR {
    BLOCK_CHUNK_HDR *next;
    BLOCK_CHUNK_HDR *prev;
};
static_assert(sizeof(BLOCK_CHUNK_HDR) == 16);

/* A class: its free list, then the blocks of its newest chunk not yet handed
 * out (carved from `fresh` one at a time, so a refill touches no block). */
struct BLOCK_INFO {
    BLOCK_HDR *avail;
    char *fresh;
    uint32_t fresh_left;
    uint32_t mult;
    /* The class's newest chunk and its block count (null before the first
     * refill and after free-all): what a recycle may keep. */
    BLOCK_CHUNK_HDR *newest;
    uint32_t newest_blocks;
};

struct BLOCK_ALLOCATOR_ENTRY {
    BLOCK_INFO blocks[kBlockClasses];
    BLOCK_CHUNK_HDR *chunks;
    PSP_TAG_MEM_INFO mem_info;
};

void block_allocator_destroy(void *rec);
void *block_allocator_alloc(uint32_t size, void *rec);
void *block_allocator_realloc(void *block, uint32_t newsize, void *rec, KIV_BOOL_T preserve);
void block_allocator_free(void *block, void *rec);
void block_allocator_free_all(void *rec);
/* Frees every block; each class's newest chunk of at most
 * kBlockRecycleChunkBytes of blocks, up to kBlockRecycleBytes together, stays
 * as the class's uncarved blocks, so a tag emptied and filled again the same
 * way (a statement executed over and over) asks the large-block allocator
 * for nothing. */
void block_allocator_recycle(void *rec);
/* Starts the high-water marks again from the counts: a spare tag handed out
 * anew reports the peaks of its own use, not of the tag it was before. */
void block_allocator_restart_marks(void *rec);
void block_allocator_get_size(uint32_t *size, void *block);
void block_allocator_mem_info(void *rec, PSP_TAG_MEM_INFO *mem_info);
/* Resets a zero-filled record: multipliers 2, overhead = the record. */
void block_allocator_init(BLOCK_ALLOCATOR_ENTRY *rec);
extern const ALLOCATOR_FCNS block_allocator_fcns;

/* ---- list allocator (best fit with coalescing) ------------------------- */

/* Where a list allocator gets and returns its chunks. The size is the wanted
 * chunk size in and the size obtained out; the PSP_MEM_INFO (optional) is
 * charged with it. */
typedef void *(*LIST_CHUNK_ALLOC_FCN)(uint32_t *size, PSP_MEM_INFO *mem_info);
typedef void (*LIST_CHUNK_FREE_FCN)(void *chunk, PSP_MEM_INFO *mem_info);

struct LIST_HDR;

struct LIST_CHUNK_HDR {
    uint32_t size; /* payload bytes after this header */
    uint32_t pad_;
    LIST_CHUNK_HDR *next;
    LIST_CHUNK_HDR *prev;
    LIST_HDR *free_hdrs;
};
static_assert(sizeof(LIST_CHUNK_HDR) == 32);

/* 16 bytes in front of every block. `state` (in what would be padding) tells
 * a neighbour whether the block is free, so frees can coalesce. */
struct LIST_HDR {
    uint32_t size; /* payload, a multiple of 16 */
    uint32_t state;
    union {
        LIST_HDR *next;        /* while free */
        LIST_CHUNK_HDR *chunk; /* while in use */
    };
};
static_assert(sizeof(LIST_HDR) == 16);

struct LIST_ALLOCATOR_ENTRY {
    LIST_CHUNK_HDR *chunks;
    uint32_t blocksize;
    LIST_CHUNK_ALLOC_FCN alloc_fcn;
    LIST_CHUNK_FREE_FCN free_fcn;
    PSP_TAG_MEM_INFO mem_info;
};

void list_allocator_destroy(void *rec);
void *list_allocator_alloc(uint32_t size, void *rec);
void *list_allocator_realloc(void *block, uint32_t newsize, void *rec, KIV_BOOL_T preserve);
void list_allocator_free(void *block, void *rec);
void list_allocator_free_all(void *rec);
void list_allocator_get_size(uint32_t *size, void *block);
void list_allocator_mem_info(void *rec, PSP_TAG_MEM_INFO *mem_info);
/* Prepares a record with the given chunk size and chunk source. */
void list_allocator_init(LIST_ALLOCATOR_ENTRY *rec, uint32_t blocksize, LIST_CHUNK_ALLOC_FCN alloc_fcn,
                         LIST_CHUNK_FREE_FCN free_fcn);
extern const ALLOCATOR_FCNS list_allocator_fcns;

/* ---- stack allocator (bump, freed only as a whole) --------------------- */

struct STACK_CHUNK_HDR {
    STACK_CHUNK_HDR *prev;
    STACK_CHUNK_HDR *next;
    uint32_t offset;
    uint32_t left;
};
static_assert(sizeof(STACK_CHUNK_HDR) == 24);

struct STACK_ALLOCATOR_ENTRY {
    STACK_CHUNK_HDR *partial_chunks;
    STACK_CHUNK_HDR *full_chunks;
    uint32_t blocksize;
    PSP_TAG_MEM_INFO mem_info;
};

void stack_allocator_destroy(void *rec);
void *stack_allocator_alloc(uint32_t size, void *rec);
void *stack_allocator_realloc(void *block, uint32_t newsize, void *rec, KIV_BOOL_T preserve);
void stack_allocator_free(void *block, void *rec);
void stack_allocator_free_all(void *rec);
void stack_allocator_get_size(uint32_t *size, void *block);
void stack_allocator_mem_info(void *rec, PSP_TAG_MEM_INFO *mem_info);
void stack_allocator_init(STACK_ALLOCATOR_ENTRY *rec);
extern const ALLOCATOR_FCNS stack_allocator_fcns;

/* ---- malloc-backed allocator ------------------------------------------- */

struct LEGACY_HDR {
    LEGACY_HDR *prev;
    LEGACY_HDR *next;
};
static_assert(sizeof(LEGACY_HDR) == 16);

struct LEGACY_ALLOCATOR_ENTRY {
    LEGACY_HDR *a_first;
};

void legacy_allocator_destroy(void *rec);
void *legacy_allocator_alloc(uint32_t size, void *rec);
void *legacy_allocator_realloc(void *block, uint32_t newsize, void *rec, KIV_BOOL_T preserve);
void legacy_allocator_free(void *block, void *rec);
void legacy_allocator_free_all(void *rec);
void legacy_allocator_mem_info(void *rec, PSP_TAG_MEM_INFO *mem_info);
/* A new record from malloc with an empty list, or NULL. */
LEGACY_ALLOCATOR_ENTRY *legacy_allocator_create();
extern const ALLOCATOR_FCNS legacy_allocator_fcns;

/* ---- memory-debug mode: one malloc per request ------------------------- */

/* When set, tags created from now on serve every request with a malloc of its
 * own (the tag still frees everything at once), so that AddressSanitizer sees
 * overflows that pooled blocks would hide. Starts from the build option
 * KIV_TAG_MALLOC; each tag records it when created. */
extern std::atomic<bool> psp_tagMallocDefault;

struct TAG_MALLOC_HDR {
    TAG_MALLOC_HDR *prev;
    TAG_MALLOC_HDR *next;
    uint64_t size;
    uint64_t pad_;
};
static_assert(sizeof(TAG_MALLOC_HDR) == 32);

/* `type` is the allocator the tag asked for: a stack tag still refuses to
 * grow or free single blocks. */
struct TAG_MALLOC_ENTRY {
    TAG_MALLOC_HDR *first;
    PSP_ALLOCATOR_TYPE type;
    PSP_TAG_MEM_INFO mem_info;
};

/* A record from malloc for a tag of the given type, or NULL. */
TAG_MALLOC_ENTRY *tag_malloc_create(PSP_ALLOCATOR_TYPE type);
extern const ALLOCATOR_FCNS tag_malloc_fcns;

/* ---- large blocks and the memory limit --------------------------------- */

constexpr uint32_t kLargeBlockChunk = 4194304;    /* 4 MiB */
constexpr uint64_t kMinMemLimit = 4194304 + 1024; /* smallest nonzero limit */
/* Empty chunks the large-block allocator keeps for reuse: at most this many,
 * and together no more bytes than as many chunks of the standard size (a
 * little over 64 MiB), counting those made for one large block alike. The
 * engine lives in the application's process: what it keeps idle stays
 * bounded by a modest amount. */
constexpr uint32_t kKeptChunksMax = 16;
constexpr uint64_t kKeptBytesMax = uint64_t{kKeptChunksMax} * (kLargeBlockChunk + 4096);

/* Total size (header included) in front of every large block. */
struct LARGE_BLOCK_HDR {
    uint64_t size;
};
static_assert(sizeof(LARGE_BLOCK_HDR) == 8);

/* Bytes in large blocks (and, in memory-debug mode, in malloc'd tag blocks).
 * Atomic: read without a lock by psp_getMemUsage and the limit checks. */
struct PSP_MEM_STATS {
    std::atomic<uint64_t> current{0};
    std::atomic<uint64_t> max{0};
};
extern PSP_MEM_STATS psp_mem_stats;
extern std::atomic<uint64_t> psp_memlimit;

/* The process-wide list allocator behind every large block. */
extern LIST_ALLOCATOR_ENTRY LargeBlock;
/* Guards LargeBlock; invalid until psp_init has made it and during the last
 * psp_term. */
extern std::atomic<PSP_SEM> largeBlockSem;

/* Charges `n` bytes to psp_mem_stats; with `checkLimit`, refuses (false)
 * when that would pass the memory limit. */
bool psp_memStatsCharge(uint64_t n, bool checkLimit);
void psp_memStatsRelease(uint64_t n);

/* Empty chunks kept for reuse now, and handing all of them back to the
 * system (psp_memTerm does, after the last tag is freed). */
uint32_t psp_keptChunkCount();
void psp_releaseKeptChunks();

/* Frees n large blocks (psp_freeLargeBlock each) under one take of
 * largeBlockSem: a tag freeing its chunks takes the process-wide lock once,
 * not once a chunk, so the connections of a server that free their
 * statements' tags at once wait on it less. */
void psp_freeLargeBlocks(void *const *blocks, uint32_t n, PSP_MEM_INFO *mem_info);

/* Resizes a large block to hold at least `size` bytes, keeping its contents;
 * may move it. NULL (the block unchanged) on failure. */
void *psp_reallocLargeBlock(void *ptr, uint32_t size, PSP_MEM_INFO *mem_info);

/* ---- pools --------------------------------------------------------------- */

struct PSP_POOL_HDR {
    PSP_POOL_HDR *next;
    size_t size;
};
static_assert(sizeof(PSP_POOL_HDR) == 16);

struct PSP_POOL_CTX {
    PSP_POOL_HDR *next;
    PSP_MEMTAG tag;
    PSP_SEM sem;
    KIV_BOOL_T local_tag;
    uint32_t count;
    uint32_t max_pooled_items;
    PSP_POOL_SIZE_INFO size_info;
    PSP_POOL_CONSTRUCTOR constructor;
    PSP_POOL_DESTRUCTOR destructor;
    void *userdata;
};

constexpr uint32_t kPoolDefaultMax = 1000;

/* ---- the tag layer's own records (memtag.cpp) ---------------------------- */

/* The tag that holds every tag record and allocator record; built by hand at
 * start-up and not in the tag list. */
extern TAG_ENTRY static_list_tag;
extern LIST_ALLOCATOR_ENTRY static_list_allocator;

/* Number of tags in the tag list (every tag but static_list_tag); tests use
 * it to see that a failed operation left no tag behind. */
uint32_t psp_liveTagCount();

/* Allocate and free records in static_list_tag (zero-filled). */
void *psp_staticAlloc(uint32_t size);
void psp_staticFree(void *ptr);

#endif /* KIV_PSP_ALLOCATOR_H */
