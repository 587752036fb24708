/*
 * tfs_registry.h - the registry of the live login and database handles of
 * the file servers of this process.
 *
 * Login and database handles are addresses of records, and they also arrive
 * from remote clients over the network, or stay in a caller's hands after a
 * logout or close freed their record. A magic number read through such a
 * handle would let a client make the process read any address, so nothing
 * reads through a handle before it is pinned: the registry vouches that a
 * login or an open of this process handed it out and that it is still live,
 * and keeps its record from being freed until the pin is given back. Only
 * then is the record read.
 *
 * Every implementation of the operation table registers its login records
 * (TFS_HANDLE_LOGIN) once complete, and the dispatch (tx_dispatch.h) pins a
 * login before it reads the login's head; that is why the registry lives in
 * the dispatch library, below the file servers. Database handles
 * (TFS_HANDLE_DB) are registered and read by their server alone.
 *
 * A handle is the record's address in its low TFS_HANDLE_ADDRESS_BITS bits
 * and, above them, a generation that tfs_handleMake gives each new handle
 * (1 to 65535, in turn). The registry knows handles by the whole value, so
 * when a freed record's memory comes back as a new record, the handles of
 * the old one stay refused: the new handle differs in its generation (for
 * the same value, 65535 more handles would have to be made in between and
 * the address come back at that very one). A record whose address does not
 * fit below the generation gets its plain address as handle.
 *
 * A record enters the registry when it is complete. To free it, its owner
 * retires the handle: from then on no new pin is granted, the owner waits
 * until the pins of calls still running are given back, and the handle
 * leaves the registry. Calls that wait (a lock request) hold their pins
 * while waiting, not the registry's mutex, so users of other handles are
 * never held up by them.
 *
 * The registry is one process-wide named global ("tfsHandles"). A pin and
 * its unpin take no mutex: they find the handle's slot in a hash table and
 * count the pin in the slot's state word with one atomic operation, so that
 * calls of different handles share no cache line. Adding, removing and
 * retiring take the registry's mutex, which serialises them against each
 * other. Lock order: any other mutex may be held when the registry's is
 * taken; none is taken under it.
 */
#ifndef KIV_TFS_REGISTRY_H
#define KIV_TFS_REGISTRY_H

#include "kivretcodetypes.h"
#include "kivtypes.h"

KIV_EXTERN_C_BEGIN

typedef enum TFS_HANDLE_KIND_E { TFS_HANDLE_LOGIN = 0, TFS_HANDLE_DB = 1 } TFS_HANDLE_KIND;

#define TFS_HANDLE_ADDRESS_BITS 48
#define TFS_HANDLE_ADDRESS_MASK ((UINT64_C(1) << TFS_HANDLE_ADDRESS_BITS) - 1)

/* A new handle of the record at record (not NULL): its address with the
 * next generation above it. Registers nothing. */
KIV_EXPORT uint64_t tfs_handleMake(const void *record);
/* The record a handle names (the caller has pinned it before reading). */
static inline void *tfs_handleRecord(uint64_t handle) { return (void *)(uintptr_t)(handle & TFS_HANDLE_ADDRESS_MASK); }

/* Registers a live handle (from tfs_handleMake; not 0). eNOMEMORY;
 * eDUPLICATE when it is registered already. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tfs_registryAdd(TFS_HANDLE_KIND kind, uint64_t handle);
/* Takes a handle out that nobody can have pinned (a record never handed
 * out, or one whose failed set-up is undone); one not registered is
 * ignored. */
void tfs_registryRemove(TFS_HANDLE_KIND kind, uint64_t handle);
/* True when handle is registered as kind and not retiring; reads nothing
 * through it. */
KIV_BOOL_T tfs_registryHas(TFS_HANDLE_KIND kind, uint64_t handle);

/* Pins a live handle: true when it is registered as kind and not retiring;
 * its record is then not freed until tfs_registryUnpin. Reads nothing
 * through it. */
KIV_BOOL_T tfs_registryPin(TFS_HANDLE_KIND kind, uint64_t handle);
/* Gives a pin back. */
void tfs_registryUnpin(TFS_HANDLE_KIND kind, uint64_t handle);
/* A login and a database handle pinned, and their pins given back: each as
 * tfs_registryPin and tfs_registryUnpin would (a handle the pair call did
 * not pin is left alone when it unpins). */
void tfs_registryPinPair(uint64_t login, uint64_t db, KIV_BOOL_T *loginPinned, KIV_BOOL_T *dbPinned);
void tfs_registryUnpinPair(uint64_t login, KIV_BOOL_T loginPinned, uint64_t db, KIV_BOOL_T dbPinned);
/* The caller holds one pin of handle and is about to free its record: no
 * new pin is granted, the call waits until every other pin is given back,
 * and the handle leaves the registry, the caller's pin with it. False (and
 * the caller's pin untouched) when another caller retires it already. */
KIV_EXPORT KIV_BOOL_T tfs_registryRetire(TFS_HANDLE_KIND kind, uint64_t handle);

KIV_EXTERN_C_END

#ifdef __cplusplus
namespace kiv::tfs {

// One pin, as the registry counts it (opaque): the unpin needs no lookup.
struct RegistryPin;

// tfs_registryPin, returning the pin (NULL: not pinned), and its unpin.
KIV_EXPORT RegistryPin *registryPin(TFS_HANDLE_KIND kind, uint64_t handle);
KIV_EXPORT void registryUnpin(RegistryPin *pin);

// A pin of one handle for the guard's scope (see above).
class PinnedHandle {
  public:
    PinnedHandle(TFS_HANDLE_KIND kind, uint64_t handle)
        : kind_(kind), handle_(handle), pin_(registryPin(kind, handle)) {}
    ~PinnedHandle() { unpin(); }
    PinnedHandle(const PinnedHandle &) = delete;
    PinnedHandle &operator=(const PinnedHandle &) = delete;

    bool pinned() const { return pin_ != nullptr; }
    // Gives the pin back early (the record may be freed from then on).
    void unpin() {
        if (pin_ != nullptr) registryUnpin(pin_);
        pin_ = nullptr;
    }
    // Retires the handle (tfs_registryRetire); on success the pin is gone
    // with it and the caller owns the record.
    bool retire() {
        if (pin_ == nullptr || tfs_registryRetire(kind_, handle_) == KIV_FALSE) return false;
        pin_ = nullptr;
        return true;
    }

  private:
    TFS_HANDLE_KIND kind_;
    uint64_t handle_;
    RegistryPin *pin_;
};

} // namespace kiv::tfs
#endif

#endif /* KIV_TFS_REGISTRY_H */
