/*
 * container_lock.h - the guard that the containers (B_BT, B_LL, B_MAP,
 * B_UINTMAP) hold around one call when they were created with a mutex of
 * their own. The platform mutex is re-entrant, so a container call made
 * under the guard may call others of the same container.
 */
#ifndef KIV_BASE_CONTAINER_LOCK_H
#define KIV_BASE_CONTAINER_LOCK_H

#include "psp.h"

namespace kiv {

class ContainerLock {
public:
    explicit ContainerLock(PSP_SEM sem) : sem_(sem) {
        if (sem_ != PSP_SEM_INVALID) (void)psp_syncEnterExcl(sem_); // blocks until held
    }
    ~ContainerLock() {
        if (sem_ != PSP_SEM_INVALID) psp_syncExitExcl(sem_);
    }
    ContainerLock(const ContainerLock &) = delete;
    ContainerLock &operator=(const ContainerLock &) = delete;

private:
    PSP_SEM sem_;
};

} // namespace kiv

#endif /* KIV_BASE_CONTAINER_LOCK_H */
