/*
 * tfs_registry.h - the registry of the live login and database handles of
 * the embedded file servers of this process.
 *
 * Login and database handles are addresses of records, and they also arrive
 * from remote clients over the network. A magic number read through such a
 * handle would let a client make the server read any address, so every
 * operation first asks the registry whether the handle is one that a login
 * or an open of this process handed out and that is still live; only then is
 * the record read. A record enters the registry when it is complete and
 * leaves it before it is freed.
 *
 * The registry is one process-wide named global ("tfsHandles") with one
 * re-entrant mutex. A caller that holds it (tfs_registryEnter) may use the
 * record of a handle it found live until tfs_registryExit: no handle leaves
 * the registry meanwhile, so no record is freed under it. Lock order: a
 * server's global_sem before the registry's mutex.
 */
#ifndef KIV_TFS_REGISTRY_H
#define KIV_TFS_REGISTRY_H

#include "kivretcodetypes.h"
#include "kivtypes.h"

KIV_EXTERN_C_BEGIN

typedef enum TFS_HANDLE_KIND_E { TFS_HANDLE_LOGIN = 0, TFS_HANDLE_DB = 1 } TFS_HANDLE_KIND;

/* Registers a live handle. eNOMEMORY; eDUPLICATE when it is registered
 * already. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tfs_registryAdd(TFS_HANDLE_KIND kind, const void *handle);
/* Takes a handle out; one not registered is ignored. */
KIV_EXPORT void tfs_registryRemove(TFS_HANDLE_KIND kind, const void *handle);
/* True when handle is registered as kind; reads nothing through it. */
KIV_EXPORT KIV_BOOL_T tfs_registryHas(TFS_HANDLE_KIND kind, uint64_t handle);

/* Holds the registry's mutex; eNOMEMORY when the registry cannot be made
 * (then nothing is held and no handle is live). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tfs_registryEnter(void);
/* Releases what tfs_registryEnter took. */
KIV_EXPORT void tfs_registryExit(void);

KIV_EXTERN_C_END

#endif /* KIV_TFS_REGISTRY_H */
