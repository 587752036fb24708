/*
 * psp.h - the platform-support interface that the other libraries of the
 * engine call: start-up, named globals, the critical section, memory tags,
 * allocators and pools, semaphores, threads and atomics, and (through the
 * headers included at the end) logging and the other services.
 *
 * Every other library reaches the operating system through these functions.
 */
#ifndef KIV_PSP_H
#define KIV_PSP_H

#include <stdarg.h>

#include "psp/psp_retcode.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* ---- start-up, named globals and the critical section ------------------ */

KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_init(void);
KIV_EXPORT void psp_term(void);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_enterCritSec(void);
KIV_EXPORT void psp_exitCritSec(void);
void psp_rdonly(void);
void psp_nodisk(void);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_globalGet(const char *name, uint64_t size, PSP_GLOBAL_CREATE_FCN create_fcn,
                                                   PSP_GLOBAL_DELETE_FCN delete_fcn, void **pglobal);
void psp_globalTerm(void);
KIV_EXPORT void psp_version(uint16_t *major, uint16_t *minor, uint16_t *build);

/* ---- memory tags ------------------------------------------------------- */

KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_createTagEx_rc(PSP_UNWIND_TARGET *jb, int32_t flags, PSP_ALLOCATOR_TYPE type,
                                                        PSP_DESTROY_FCN destroy_fcn, void *destroy_ctx,
                                                        PSP_MEMTAG *ptag, const char *file, int32_t line);
KIV_EXPORT PSP_MEMTAG psp_createTagEx(PSP_UNWIND_TARGET *jb, int32_t flags, PSP_ALLOCATOR_TYPE type,
                                      PSP_DESTROY_FCN destroy_fcn, void *destroy_ctx, const char *file, int32_t line);
KIV_EXPORT void psp_freeTagMem(PSP_MEMTAG tag, KIV_BOOL_T freetag, const char *file, int32_t line);
/* Frees every block of the tag as psp_freeTagMem(tag, KIV_FALSE) does, but
 * the tag may keep a few small chunks of its allocator for its next
 * requests: for a tag emptied and filled again many times. */
KIV_EXPORT void psp_recycleTagMem(PSP_MEMTAG tag);
KIV_EXPORT void psp_resetTag(PSP_UNWIND_TARGET *jb, PSP_MEMTAG tag);
KIV_EXPORT void *psp_getMem(size_t size, PSP_MEMTAG tag, int32_t mode, const void *data, const char *file,
                            int32_t line);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_getMem_rc(size_t size, PSP_MEMTAG tag, int32_t mode, const void *data,
                                                   void **res, const char *file, int32_t line);
KIV_EXPORT void *psp_extendMem(void *ptr, size_t newsize, PSP_MEMTAG tag, int32_t mode, size_t incsize,
                               const void *data, const char *file, int32_t line);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_extendMem_rc(void *ptr, size_t newsize, PSP_MEMTAG tag, int32_t mode,
                                                      size_t incsize, const void *data, void **res, const char *file,
                                                      int32_t line);
KIV_EXPORT void psp_freeMem(void *ptr, PSP_MEMTAG tag, const char *file, int32_t line);
void *psp_moveMem(void *ptr, size_t size, PSP_MEMTAG ttDest, PSP_MEMTAG ttSrc, const char *file, int32_t line);
KIV_NODISCARD KIV_RETCODE psp_getTagMemInfo(PSP_MEMTAG tag, PSP_TAG_MEM_INFO *mem_info);
void psp_memReport(int32_t flags, const char *format, ...);

/* Shorthands that supply the caller's source position. */
#define PSP_CREATE_TAG(jb, flags, type) psp_createTagEx((jb), (flags), (type), NULL, NULL, __FILE__, __LINE__)
#define PSP_FREE_TAG(tag) psp_freeTagMem((tag), KIV_TRUE, __FILE__, __LINE__)
#define PSP_GET_MEM(size, tag, mode, data) psp_getMem((size), (tag), (mode), (data), __FILE__, __LINE__)
#define PSP_EXTEND_MEM(ptr, newsize, tag, mode, incsize, data)                                                         \
    psp_extendMem((ptr), (newsize), (tag), (mode), (incsize), (data), __FILE__, __LINE__)
#define PSP_FREE_MEM(ptr, tag) psp_freeMem((ptr), (tag), __FILE__, __LINE__)

/* ---- large blocks, limits, pools and alignment ------------------------- */

void *psp_allocLargeBlock(uint32_t *size, PSP_MEM_INFO *mem_info);
void psp_freeLargeBlock(void *ptr, PSP_MEM_INFO *mem_info);
void *psp_malloc(uint32_t *size, PSP_MEM_INFO *mem_info);
void psp_free(void *ptr, PSP_MEM_INFO *mem_info);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_setMemLimit(void *ptr, uint64_t limit);
KIV_EXPORT void psp_getMemUsage(uint64_t *curr_usage, uint64_t *max_usage);
/* Memory a caller maps from the system itself (pages the system zero-fills
 * as they are first touched) is counted here: psp_chargeMem adds n bytes to
 * the process's use, KIV_FALSE past the limit or when fault injection fails
 * the request (a request like any allocation); psp_unchargeMem gives them
 * back. psp_memFromSystem is KIV_FALSE while the process takes its memory
 * from a caller's area: nothing may then be mapped beside it. */
KIV_NODISCARD KIV_EXPORT KIV_BOOL_T psp_chargeMem(uint64_t n);
KIV_EXPORT void psp_unchargeMem(uint64_t n);
KIV_EXPORT KIV_BOOL_T psp_memFromSystem(void);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_poolCreateEx(PSP_MEMTAG tag, PSP_POOL_SIZE_INFO size_info, const char *semName,
                                                      PSP_POOL_CONSTRUCTOR constructor, PSP_POOL_DESTRUCTOR destructor,
                                                      void *userdata, PSP_POOL *hPool);
KIV_EXPORT void *psp_poolGetMem(PSP_POOL hPool, size_t sz, int32_t mode, const void *data, const char *file,
                                int32_t line);
KIV_EXPORT void psp_poolPut(PSP_POOL hPool, void *ptr);
void psp_poolSetMaxPooled(PSP_POOL hPool, uint32_t max_items);
KIV_EXPORT void psp_poolDestroy(PSP_POOL hPool);

KIV_EXPORT uint32_t psp_align(uint32_t offset, ALIGN_TYPE type);
uint32_t psp_alignBufferSize(uint32_t initialSize);

/* ---- semaphores, threads and atomics ----------------------------------- */

KIV_EXPORT PSP_SEM psp_syncCreate_check(int32_t type, const char *file, int32_t line);
#define psp_syncCreate(type) psp_syncCreate_check((type), __FILE__, __LINE__)
KIV_EXPORT void psp_syncDelete(PSP_SEM sem);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_syncEnterExcl(PSP_SEM sem);
KIV_EXPORT void psp_syncExitExcl(PSP_SEM sem);
KIV_EXPORT void psp_syncStart(PSP_SEM sem);
KIV_EXPORT void psp_syncResume(PSP_SEM sem);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_syncWait(PSP_SEM sem, uint32_t timeout);
int32_t psp_posix_cond_timedwait(pthread_cond_t *c, pthread_mutex_t *m, uint32_t t);
void psp_syncShutdown(void);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_threadBeginEx(PSP_THREAD_FCN fcn, uint32_t stacksize, void *arg,
                                                       psp_thread_t *pThread, int32_t priority, const char *name);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_threadBegin(PSP_THREAD_FCN fcn, uint32_t stacksize, void *arg,
                                                     const char *name, psp_thread_t *pThread);
/* A thread whose start record the caller keeps until it has joined the
 * thread (fcn and arg set before the start): the start returns once the
 * thread is created, without waiting for it to run, since the new thread
 * reads the record whenever it is first scheduled. Join with
 * psp_threadJoin(&launch->thread). ePSP_FAILURE when the thread cannot be
 * created. */
typedef struct PSP_THREAD_LAUNCH {
    PSP_THREAD_FCN fcn;
    void *arg;
    psp_thread_t thread;
} PSP_THREAD_LAUNCH;
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_threadLaunch(PSP_THREAD_LAUNCH *launch, uint32_t stacksize, const char *name);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_threadJoin(psp_thread_t *pThread);
KIV_EXPORT psp_thread_id_t psp_threadId(void);

int32_t psp_atomicSetUInt32(volatile uint32_t *data, uint32_t oldval, uint32_t newval);
void psp_atomicIncrUInt32(volatile uint32_t *data);
void psp_atomicDecrUInt32(volatile uint32_t *data);

KIV_EXTERN_C_END

#include "psp/psp_format.h"
#include "psp/psp_log.h"
#include "psp/psp_utf8.h"
#include "psp/unwind.h"
#include "psp/psp_varint.h"
#include "psp/psp_typedstream.h"
#include "psp/psp_time.h"
#include "psp/psp_random.h"
#include "psp/psp_sysinfo.h"
#include "psp/psp_strutil.h"
#include "psp/psp_file.h"

#endif /* KIV_PSP_H */
