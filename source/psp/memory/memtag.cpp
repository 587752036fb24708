// memtag.cpp - memory tags: the heaps every allocation of the engine is
// charged to.
//
// A tag pairs one allocator (allocator_*.cpp) with an optional mutex, an
// optional unwind target and an optional destroy callback; freeing the tag
// frees everything allocated from it in one call. Requests name a tag, a
// mode and the caller's source position; the pseudo-tags 1 and 2 stand for
// the calling thread's own tag and the process-wide global tag. Tag and
// allocator records live in static_list_tag, which start-up builds by hand.
//
// A freed tag made with PSP_TAG_SPARE (tag_spare.h) of the block allocator may be kept, emptied
// (its allocator's small chunks with it, as a recycle keeps them), on a
// short list of spare tags that the next request for such a tag takes: a
// handle made and freed over and over (a cursor, once an execution) then
// asks the process-wide large-block allocator, a mutex and a best-fit
// search each, for neither its records nor its first chunks. A spare tag
// is no live tag (psp_liveTagCount); the last psp_term frees the spares.
//
// An allocation that fails on a tag with an unwind target throws to it
// (kiv::unwindTo with the value 1) after the tag's mutex is released; a
// request that fails validation only returns NULL. Fault injection
// (fault_inject.h) fails chosen requests here, before they reach the
// allocator, on exactly that path.
//
// Lock order: a tag's mutex, then tagTabSem, then static_list_tag's mutex,
// then largeBlockSem (ranks PspTag, PspTagTable, PspStaticTag, PspLargeBlock). The semaphore table takes the global
// tag's mutex inside its own table mutex, so none of these is held while a mutex is created or deleted.
#include <pthread.h>

#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"
#include "psp/psp_internal.h"
#include "psp/tag_new.h"
#include "psp/tag_spare.h"

TAG_ENTRY static_list_tag;
LIST_ALLOCATOR_ENTRY static_list_allocator;

namespace {

constexpr int32_t kModeZero = PSP_MEM_ZERO;
constexpr int32_t kModeCopy = PSP_MEM_COPY;
constexpr int32_t kModeZeroOk = PSP_MEM_ZEROOK | PSP_MEM_ZEROOK2;
constexpr uint32_t kStaticBlockSize = 4096;

// The process-wide tag list, guarded by tagTabSem.
TAG_ENTRY *taglisthead = nullptr;
TAG_ENTRY *taglisttail = nullptr;
std::atomic<PSP_SEM> tagTabSem{PSP_SEM_INVALID};

// Freed tags kept for reuse, linked through t_next; guarded by tagTabSem.
constexpr uint32_t kSpareTagsMax = 8;
TAG_ENTRY *spareTags = nullptr;
uint32_t spareTagCount = 0;

std::atomic<TAG_ENTRY *> tagGlobal{nullptr};
pthread_key_t tagTLSkey;

// A tag's mutex for one scope; skipped while the last psp_term runs, since
// the semaphore table is gone by then.
class TagLock {
  public:
    explicit TagLock(const TAG_ENTRY *t) : lock_(lockable(t), rank(t)) {}
    void release() { lock_.release(); }

  private:
    // The tag of the tag records has a rank of its own (see the order).
    static kiv::psp::LockRank rank(const TAG_ENTRY *t) {
        return t == &static_list_tag ? kiv::psp::LockRank::PspStaticTag : kiv::psp::LockRank::PspTag;
    }
    static PSP_SEM lockable(const TAG_ENTRY *t) {
        return psp_terminating.load(std::memory_order_relaxed) != 0 ? PSP_SEM_INVALID : t->t_sem;
    }
    kiv::psp::SemLock lock_;
};

// Checks a request and returns the size to allocate, or false when it is
// refused outright (such requests never unwind). The string duplication mode
// takes its size from the data.
bool validate(size_t *size, int32_t mode, const void *data) {
    if (!psp_isInited()) return false;
    if (*size == 0 && (mode & kModeZeroOk) == 0) return false;
    if ((mode & kModeCopy) != 0 && data == nullptr) return false;
    if ((mode & PSP_MEM_STRDUP) == PSP_MEM_STRDUP) *size = strlen(static_cast<const char *>(data)) + 1;
    if (*size >= SIZE_MAX - 1) return false;
    return true;
}

// The calling thread's own tag, made on first use.
[[gnu::noinline]] TAG_ENTRY *threadTag() {
    auto *own = static_cast<TAG_ENTRY *>(pthread_getspecific(tagTLSkey));
    if (own != nullptr) return own;
    own = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
    if (own == nullptr) return nullptr;
    if (pthread_setspecific(tagTLSkey, own) != 0) {
        psp_freeTagMem(own, KIV_TRUE, __FILE__, __LINE__);
        return nullptr;
    }
    return own;
}

inline TAG_ENTRY *resolveTag(PSP_MEMTAG tag) {
    if (tag == PSP_TAG_GLOBAL) [[unlikely]]
        return tagGlobal.load(std::memory_order_acquire);
    if (tag == PSP_TAG_THREAD) [[unlikely]]
        return threadTag();
    return tag;
}

inline bool isPseudo(PSP_MEMTAG tag) { return tag == PSP_TAG_THREAD || tag == PSP_TAG_GLOBAL; }

// A tag that has its allocator: every operation a request may need is there
// (the malloc-backed allocator alone answers no size).
inline bool liveTag(const TAG_ENTRY *t) {
    const ALLOCATOR_FCNS &f = t->t_fcns;
    return t->t_allocator != nullptr && f.alloc_fcn != nullptr && f.realloc_fcn != nullptr && f.free_fcn != nullptr &&
           f.free_all_fcn != nullptr && f.destroy_fcn != nullptr && f.mem_info_fcn != nullptr;
}

// One allocation under the tag's mutex. Sizes of 4 GiB or more cannot pass
// the allocators' 32-bit sizes and fail like an exhausted allocator.
inline void *tagAlloc(TAG_ENTRY *t, size_t size) {
    if (size > UINT32_MAX) [[unlikely]]
        return nullptr;
    KIV_ASSERT(liveTag(t));
    kiv::fault::AllocRequest request;
    if (request.fails()) [[unlikely]]
        return nullptr;
    TagLock lock(t);
    return t->t_fcns.alloc_fcn(static_cast<uint32_t>(size), t->t_allocator);
}

// An allocation failed: throw to the tag's unwind target when it has one
// (read under the tag's mutex, which is released before the throw).
[[gnu::noinline, gnu::cold]] void unwindIfTargeted(TAG_ENTRY *t) {
    PSP_UNWIND_TARGET *jb;
    {
        TagLock lock(t);
        jb = t->t_jmpbuf;
    }
    if (jb != nullptr) kiv::unwindTo(jb, 1);
}

void linkTag(TAG_ENTRY *t) {
    kiv::psp::SemLock lock(tagTabSem.load(std::memory_order_acquire), kiv::psp::LockRank::PspTagTable);
    KIV_ASSERT(t != &static_list_tag); // the tag of the tag records is in no list
    KIV_ASSERT((taglisthead == nullptr) == (taglisttail == nullptr));
    KIV_ASSERT(taglisttail == nullptr || taglisttail->t_next == nullptr);
    t->t_next = nullptr;
    t->t_prev = taglisttail;
    if (taglisttail != nullptr)
        taglisttail->t_next = t;
    else
        taglisthead = t;
    taglisttail = t;
}

void unlinkTag(TAG_ENTRY *t) {
    kiv::psp::SemLock lock(tagTabSem.load(std::memory_order_acquire), kiv::psp::LockRank::PspTagTable);
    KIV_ASSERT(t->t_prev == nullptr || t->t_prev->t_next == t);
    KIV_ASSERT(t->t_next == nullptr || t->t_next->t_prev == t);
    if (t->t_prev != nullptr)
        t->t_prev->t_next = t->t_next;
    else if (taglisthead == t)
        taglisthead = t->t_next;
    if (t->t_next != nullptr)
        t->t_next->t_prev = t->t_prev;
    else if (taglisttail == t)
        taglisttail = t->t_prev;
    t->t_next = t->t_prev = nullptr;
}

// Whether a tag being freed can wait as a spare: made with PSP_TAG_SPARE,
// the block allocator's (with its recycle), no mutex, and not during the
// last psp_term.
bool spareable(const TAG_ENTRY *t) {
    return t->t_spare && t->t_fcns.alloc_fcn == block_allocator_fcns.alloc_fcn && t->t_sem == PSP_SEM_INVALID &&
           psp_terminating.load(std::memory_order_relaxed) == 0;
}

// Keeps the emptied, unlinked tag t as a spare; false when the list is full.
bool keepSpare(TAG_ENTRY *t) {
    kiv::psp::SemLock lock(tagTabSem.load(std::memory_order_acquire), kiv::psp::LockRank::PspTagTable);
    KIV_ASSERT(spareTagCount <= kSpareTagsMax);
    if (spareTagCount == kSpareTagsMax) return false;
    t->t_jmpbuf = nullptr;
    t->t_destroy_fcn = nullptr;
    t->t_destroy_ctx = nullptr;
    t->t_prev = nullptr;
    t->t_next = spareTags;
    spareTags = t;
    ++spareTagCount;
    return true;
}

// A spare tag for a block-allocator tag without mutex made at file:line,
// or NULL: the newest made at the same place, else the newest.
TAG_ENTRY *takeSpare(const char *file, int32_t line) {
    kiv::psp::SemLock lock(tagTabSem.load(std::memory_order_acquire), kiv::psp::LockRank::PspTagTable);
    if (spareTags == nullptr) return nullptr;
    TAG_ENTRY **link = &spareTags;
    for (TAG_ENTRY **l = &spareTags; *l != nullptr; l = &(*l)->t_next) {
        if ((*l)->t_line == line && (*l)->t_file == file) {
            link = l;
            break;
        }
    }
    TAG_ENTRY *t = *link;
    KIV_ASSERT(spareTagCount != 0 && liveTag(t));
    *link = t->t_next;
    --spareTagCount;
    t->t_next = nullptr;
    return t;
}

// Builds the allocator record of a new tag. Memory-debug mode replaces the
// pooled allocators (the malloc-backed one already mallocs each block).
bool makeAllocator(TAG_ENTRY *t, PSP_ALLOCATOR_TYPE type) {
    const bool pooled = type == BLOCK_ALLOCATOR || type == LIST_ALLOCATOR || type == STACK_ALLOCATOR;
    if (pooled && psp_tagMallocDefault.load(std::memory_order_relaxed)) {
        TAG_MALLOC_ENTRY *rec = tag_malloc_create(type);
        if (rec == nullptr) return false;
        t->t_allocator = rec;
        t->t_fcns = tag_malloc_fcns;
        return true;
    }
    switch (type) {
        case BLOCK_ALLOCATOR: {
            auto *rec = static_cast<BLOCK_ALLOCATOR_ENTRY *>(psp_staticAlloc(sizeof(BLOCK_ALLOCATOR_ENTRY)));
            if (rec == nullptr) return false;
            block_allocator_init(rec);
            t->t_allocator = rec;
            t->t_fcns = block_allocator_fcns;
            return true;
        }
        case LIST_ALLOCATOR: {
            auto *rec = static_cast<LIST_ALLOCATOR_ENTRY *>(psp_staticAlloc(sizeof(LIST_ALLOCATOR_ENTRY)));
            if (rec == nullptr) return false;
            list_allocator_init(rec, 4096, psp_allocLargeBlock, psp_freeLargeBlock);
            t->t_allocator = rec;
            t->t_fcns = list_allocator_fcns;
            return true;
        }
        case STACK_ALLOCATOR: {
            auto *rec = static_cast<STACK_ALLOCATOR_ENTRY *>(psp_staticAlloc(sizeof(STACK_ALLOCATOR_ENTRY)));
            if (rec == nullptr) return false;
            stack_allocator_init(rec);
            t->t_allocator = rec;
            t->t_fcns = stack_allocator_fcns;
            return true;
        }
        case LEGACY_ALLOCATOR: {
            LEGACY_ALLOCATOR_ENTRY *rec = legacy_allocator_create();
            if (rec == nullptr) return false;
            t->t_allocator = rec;
            t->t_fcns = legacy_allocator_fcns;
            return true;
        }
    }
    return false;
}

void resetStaticListTag() {
    list_allocator_init(&static_list_allocator, kStaticBlockSize, psp_allocLargeBlock, psp_freeLargeBlock);
    static_list_tag = TAG_ENTRY{};
    static_list_tag.t_sem = PSP_SEM_INVALID;
    static_list_tag.t_allocator = &static_list_allocator;
    static_list_tag.t_fcns = list_allocator_fcns;
}

void deleteSem(PSP_SEM sem) {
    if (sem != PSP_SEM_INVALID) psp_syncDelete(sem);
}

} // namespace

uint32_t psp_liveTagCount() {
    kiv::psp::SemLock lock(tagTabSem.load(std::memory_order_acquire), kiv::psp::LockRank::PspTagTable);
    uint32_t n = 0;
    for (const TAG_ENTRY *t = taglisthead; t != nullptr; t = t->t_next) {
        KIV_ASSERT(t->t_next != nullptr ? t->t_next->t_prev == t : t == taglisttail); // a well linked list
        KIV_ASSERT(liveTag(t));
        ++n;
    }
    return n;
}

void *psp_staticAlloc(uint32_t size) {
    void *p;
    {
        TagLock lock(&static_list_tag);
        p = list_allocator_alloc(size, &static_list_allocator);
    }
    if (p != nullptr) memset(p, 0, size);
    return p;
}

void psp_staticFree(void *ptr) {
    TagLock lock(&static_list_tag);
    list_allocator_free(ptr, &static_list_allocator);
}

KIV_RETCODE psp_memInit() {
    KIV_ASSERT(psp_isInited() && psp_sync_inited.load() != 0); // inside the first psp_init
    taglisthead = taglisttail = nullptr;
    tagTabSem.store(PSP_SEM_INVALID);
    largeBlockSem.store(PSP_SEM_INVALID);
    resetStaticListTag();

    if (pthread_key_create(&tagTLSkey, nullptr) != 0) {
        list_allocator_free_all(&static_list_allocator);
        return eNOMEMORY;
    }
    pthread_setspecific(tagTLSkey, nullptr);

    TAG_ENTRY *global = nullptr;
    KIV_RETCODE rc = psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &global, __FILE__, __LINE__);
    if (rc != sOKAY) {
        pthread_key_delete(tagTLSkey);
        list_allocator_free_all(&static_list_allocator);
        return rc;
    }
    tagGlobal.store(global, std::memory_order_release);

    // The global tag gets its mutex first: the semaphore table allocates its
    // chunks from the global tag.
    global->t_sem = psp_syncCreate(PSP_SYNC_MUTEX);
    const PSP_SEM tab = psp_syncCreate(PSP_SYNC_MUTEX);
    const PSP_SEM large = psp_syncCreate(PSP_SYNC_MUTEX);
    const PSP_SEM stat = psp_syncCreate(PSP_SYNC_MUTEX);
    if (global->t_sem == PSP_SEM_INVALID || tab == PSP_SEM_INVALID || large == PSP_SEM_INVALID ||
        stat == PSP_SEM_INVALID) {
        const PSP_SEM own = global->t_sem;
        global->t_sem = PSP_SEM_INVALID;
        deleteSem(own);
        deleteSem(tab);
        deleteSem(large);
        deleteSem(stat);
        tagGlobal.store(nullptr);
        psp_freeTagMem(global, KIV_TRUE, __FILE__, __LINE__);
        pthread_key_delete(tagTLSkey);
        list_allocator_free_all(&static_list_allocator);
        return ePSP_FAILURE;
    }
    tagTabSem.store(tab, std::memory_order_release);
    largeBlockSem.store(large, std::memory_order_release);
    static_list_tag.t_sem = stat;
    return sOKAY;
}

void *psp_syncChunkAlloc(size_t bytes) { return kiv::tagNewArray<uint8_t>(PSP_TAG_GLOBAL, bytes); }

void psp_syncChunkFree(void *chunk) { psp_freeMem(chunk, PSP_TAG_GLOBAL, __FILE__, __LINE__); }

void psp_memTerm() {
    KIV_ASSERT(psp_terminating.load() != 0); // the last psp_term
    // The semaphore table is already shut down.
    tagTabSem.store(PSP_SEM_INVALID);
    largeBlockSem.store(PSP_SEM_INVALID);
    static_list_tag.t_sem = PSP_SEM_INVALID;

    auto *own = static_cast<TAG_ENTRY *>(pthread_getspecific(tagTLSkey));
    if (own != nullptr) {
        psp_freeTagMem(own, KIV_TRUE, __FILE__, __LINE__);
        pthread_setspecific(tagTLSkey, nullptr);
    }
    TAG_ENTRY *global = tagGlobal.exchange(nullptr);
    if (global != nullptr) psp_freeTagMem(global, KIV_TRUE, __FILE__, __LINE__);
    while (taglisthead != nullptr) psp_freeTagMem(taglisthead, KIV_TRUE, __FILE__, __LINE__);
    KIV_ASSERT(taglisttail == nullptr);
    while (spareTags != nullptr) {
        TAG_ENTRY *t = spareTags;
        spareTags = t->t_next;
        t->t_fcns.free_all_fcn(t->t_allocator);
        t->t_fcns.destroy_fcn(t->t_allocator);
        psp_staticFree(t);
    }
    spareTagCount = 0;
    pthread_key_delete(tagTLSkey);
    list_allocator_free_all(&static_list_allocator);
    psp_releaseKeptChunks();
}

extern "C" {

KIV_EXPORT KIV_RETCODE psp_createTagEx_rc(PSP_UNWIND_TARGET *jb, int32_t flags, PSP_ALLOCATOR_TYPE type,
                                          PSP_DESTROY_FCN destroy_fcn, void *destroy_ctx, PSP_MEMTAG *ptag,
                                          const char *file, int32_t line) {
    if (ptag == nullptr) return eINVNULLARG;
    *ptag = nullptr;
    if (!psp_isInited()) return ePSP_FAILURE;
    kiv::fault::AllocRequest request;
    if (request.fails()) return eNOMEMORY;
    // A spare serves only where a new tag would get the same allocator.
    TAG_ENTRY *t = nullptr;
    if (type == BLOCK_ALLOCATOR && flags == PSP_TAG_SPARE && !psp_tagMallocDefault.load(std::memory_order_relaxed))
        t = takeSpare(file, line);
    if (t != nullptr) {
        KIV_ASSERT(t->t_spare && t->t_sem == PSP_SEM_INVALID && t->t_fcns.alloc_fcn == block_allocator_fcns.alloc_fcn);
        t->t_jmpbuf = jb;
        t->t_destroy_fcn = destroy_fcn;
        t->t_destroy_ctx = destroy_ctx;
        t->t_file = file;
        t->t_line = line;
        block_allocator_restart_marks(t->t_allocator);
        *ptag = t;
        linkTag(t);
        return sOKAY;
    }
    t = static_cast<TAG_ENTRY *>(psp_staticAlloc(sizeof(TAG_ENTRY)));
    if (t == nullptr) return eNOMEMORY;
    if (!makeAllocator(t, type)) {
        psp_staticFree(t);
        return ePSP_FAILURE;
    }
    KIV_ASSERT(liveTag(t));
    t->t_jmpbuf = jb;
    t->t_destroy_fcn = destroy_fcn;
    t->t_destroy_ctx = destroy_ctx;
    t->t_file = file;
    t->t_line = line;
    t->t_spare = flags == PSP_TAG_SPARE;
    t->t_sem = PSP_SEM_INVALID;
    if (flags == 1) t->t_sem = psp_syncCreate(PSP_SYNC_MUTEX);
    *ptag = t;
    linkTag(t);
    return sOKAY;
}

KIV_EXPORT PSP_MEMTAG psp_createTagEx(PSP_UNWIND_TARGET *jb, int32_t flags, PSP_ALLOCATOR_TYPE type,
                                      PSP_DESTROY_FCN destroy_fcn, void *destroy_ctx, const char *file, int32_t line) {
    PSP_MEMTAG tag = nullptr;
    if (psp_createTagEx_rc(jb, flags, type, destroy_fcn, destroy_ctx, &tag, file, line) != sOKAY) return nullptr;
    return tag;
}

KIV_EXPORT void psp_freeTagMem(PSP_MEMTAG tag, KIV_BOOL_T freetag, const char *, int32_t) {
    // Pseudo-tags name tags this call must not free.
    if (!psp_isInited() || tag == nullptr || isPseudo(tag)) return;
    TAG_ENTRY *t = tag;
    KIV_ASSERT(t != &static_list_tag && liveTag(t));
    if (freetag && t->t_destroy_fcn != nullptr) t->t_destroy_fcn(t->t_destroy_ctx);
    TagLock lock(t);
    if (freetag && spareable(t)) {
        t->t_fcns.recycle_fcn(t->t_allocator);
        unlinkTag(t);
        if (keepSpare(t)) return;
        t->t_fcns.free_all_fcn(t->t_allocator);
    } else {
        t->t_fcns.free_all_fcn(t->t_allocator);
        if (!freetag) return;
        unlinkTag(t);
    }
    t->t_fcns.destroy_fcn(t->t_allocator);
    const PSP_SEM sem = t->t_sem;
    psp_staticFree(t);
    lock.release();
    if (psp_terminating.load() == 0) deleteSem(sem);
}

KIV_EXPORT void psp_recycleTagMem(PSP_MEMTAG tag) {
    if (!psp_isInited() || tag == nullptr || isPseudo(tag)) return;
    TAG_ENTRY *t = tag;
    KIV_ASSERT(t != &static_list_tag && liveTag(t));
    TagLock lock(t);
    if (t->t_fcns.recycle_fcn != nullptr)
        t->t_fcns.recycle_fcn(t->t_allocator);
    else
        t->t_fcns.free_all_fcn(t->t_allocator);
}

KIV_EXPORT void psp_resetTag(PSP_UNWIND_TARGET *jb, PSP_MEMTAG tag) {
    if (!psp_isInited()) return;
    TAG_ENTRY *t = resolveTag(tag);
    if (t == nullptr) return;
    TagLock lock(t);
    t->t_jmpbuf = jb;
}

KIV_EXPORT void *psp_getMem(size_t size, PSP_MEMTAG tag, int32_t mode, const void *data, const char *, int32_t) {
    if (!validate(&size, mode, data)) return nullptr;
    TAG_ENTRY *t = resolveTag(tag);
    if (t == nullptr) return nullptr;
    void *p = tagAlloc(t, size);
    if (p == nullptr) [[unlikely]] {
        unwindIfTargeted(t);
        return nullptr;
    }
    if ((mode & kModeZero) != 0)
        memset(p, 0, size);
    else if ((mode & kModeCopy) != 0)
        memcpy(p, data, size);
    return p;
}

KIV_EXPORT KIV_RETCODE psp_getMem_rc(size_t size, PSP_MEMTAG tag, int32_t mode, const void *data, void **res,
                                     const char *file, int32_t line) {
    if (res == nullptr) return eINVNULLARG;
    *res = psp_getMem(size, tag, mode, data, file, line);
    return *res != nullptr ? sOKAY : eNOMEMORY;
}

KIV_EXPORT void *psp_extendMem(void *ptr, size_t newsize, PSP_MEMTAG tag, int32_t mode, size_t incsize,
                               const void *data, const char *file, int32_t line) {
    if (ptr == nullptr) return psp_getMem(newsize, tag, mode, data, file, line);
    if (!validate(&newsize, mode, data)) return nullptr;
    // The grown part is written at the end of the block; it cannot be longer
    // than the block.
    if ((mode & (kModeZero | kModeCopy)) != 0 && incsize > newsize) return nullptr;
    TAG_ENTRY *t = resolveTag(tag);
    if (t == nullptr) return nullptr;
    // Only a copy of the whole block (no incsize) replaces the old contents;
    // appended data keeps them.
    const KIV_BOOL_T preserve = (mode & kModeCopy) == 0 || incsize != 0;
    KIV_ASSERT(liveTag(t));
    void *p = nullptr;
    kiv::fault::AllocRequest request;
    if (newsize <= UINT32_MAX && !request.fails()) {
        TagLock lock(t);
        p = t->t_fcns.realloc_fcn(ptr, static_cast<uint32_t>(newsize), t->t_allocator, preserve);
    }
    if (p == nullptr) {
        unwindIfTargeted(t);
        return nullptr;
    }
    char *bytes = static_cast<char *>(p);
    if ((mode & kModeZero) != 0) {
        memset(bytes + newsize - incsize, 0, incsize);
    } else if ((mode & kModeCopy) != 0) {
        if (incsize != 0)
            memcpy(bytes + newsize - incsize, data, incsize);
        else
            memcpy(bytes, data, newsize);
    }
    return p;
}

KIV_EXPORT KIV_RETCODE psp_extendMem_rc(void *ptr, size_t newsize, PSP_MEMTAG tag, int32_t mode, size_t incsize,
                                        const void *data, void **res, const char *file, int32_t line) {
    if (res == nullptr) return eINVNULLARG;
    *res = psp_extendMem(ptr, newsize, tag, mode, incsize, data, file, line);
    return *res != nullptr ? sOKAY : eNOMEMORY;
}

KIV_EXPORT void psp_freeMem(void *ptr, PSP_MEMTAG tag, const char *, int32_t) {
    if (ptr == nullptr || !psp_isInited()) return;
    TAG_ENTRY *t = resolveTag(tag);
    if (t == nullptr) return;
    KIV_ASSERT(liveTag(t));
    TagLock lock(t);
    t->t_fcns.free_fcn(ptr, t->t_allocator);
}

void *psp_moveMem(void *ptr, size_t size, PSP_MEMTAG ttDest, PSP_MEMTAG ttSrc, const char *file, int32_t line) {
    if (!psp_isInited()) return nullptr;
    if (ptr == nullptr || ttDest == ttSrc) return ptr;
    TAG_ENTRY *dest = resolveTag(ttDest);
    TAG_ENTRY *src = resolveTag(ttSrc);
    if (dest == nullptr || src == nullptr || size == 0) return nullptr;
    if (dest == src) return ptr;
    void *copy = tagAlloc(dest, size);
    if (copy == nullptr) return nullptr;
    memcpy(copy, ptr, size);
    psp_freeMem(ptr, src, file, line);
    return copy;
}

KIV_RETCODE psp_getTagMemInfo(PSP_MEMTAG tag, PSP_TAG_MEM_INFO *mem_info) {
    if (mem_info == nullptr) return eINVNULLARG;
    if (!psp_isInited()) return ePSP_FAILURE;
    TAG_ENTRY *t = resolveTag(tag);
    if (t == nullptr) return ePSP_FAILURE;
    TagLock lock(t);
    t->t_fcns.mem_info_fcn(t->t_allocator, mem_info);
    return sOKAY;
}

void psp_memReport(int32_t, const char *, ...) {}

} // extern "C"
