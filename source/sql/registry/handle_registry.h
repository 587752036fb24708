/*
 * handle_registry.h - the registry of the live SQL handles of this process
 * and the entry checks that consult it.
 *
 * Connection and statement handles are addresses of records that a free
 * gives back to the allocator, and applications keep them after that. So no
 * entry check reads through a handle before the registry says that this
 * process handed it out and has not freed it since: a stale handle is
 * refused with eINVHANDLE without touching freed memory.
 *
 * The registry is one process-wide hash set of {handle, kind} (open
 * addressing, linear probing, at most half full), made on first use as a
 * named global of platform support. Every operation holds the registry's
 * mutex (rank SqlRegistry) for a few probes; no other mutex is taken under
 * it except the memory tags' when the table grows. Different connections
 * may be used from different threads at once; one connection and its
 * statements by one thread at a time, so a handle is never freed while a
 * call on it runs.
 *
 * A record is added once it is complete and removed before its memory
 * goes. Adding may fail (eNOMEMORY: the table could not grow) and then
 * leaves the registry as it was.
 *
 * C++ only.
 */
#ifndef KIV_ZSQL_HANDLE_REGISTRY_H
#define KIV_ZSQL_HANDLE_REGISTRY_H

#include "sql/zsqlsys.h"

KIV_EXTERN_C_BEGIN

/* ---- the registry ------------------------------------------------------------ */

/* Registers a live handle of kind (HTYPE_HDBC, HTYPE_HSTMT, HTYPE_HTRANS). eNOMEMORY;
 * eDUPLICATE when it is registered already (nothing changes). */
KIV_NODISCARD KIV_RETCODE sqlRegistryAdd(const void *handle, HANDLE_TYPE kind);
/* Takes a handle out; one not registered is ignored. */
void sqlRegistryRemove(const void *handle);
/* True when handle is registered as kind; reads nothing through it. */
bool sqlRegistryHas(const void *handle, HANDLE_TYPE kind);
/* Handles registered now (tests and checks). */
uint32_t sqlRegistryCount(void);

/* ---- entry checks -------------------------------------------------------------- */

/* eINVHANDLE unless hSql is a registered connection; otherwise the
 * connection becomes the data of its error handle's user handler. */
KIV_NODISCARD KIV_RETCODE hdbc_call_entry(KIV_SQL hSql);
/* eINVHANDLE unless hstmt is a registered statement of a registered
 * connection; otherwise the statement becomes the user-handler data and
 * its connection is returned through phSql when given. */
KIV_NODISCARD KIV_RETCODE hstmt_call_entry(KIV_STMT hstmt, KIV_SQL *phSql);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_HANDLE_REGISTRY_H */
