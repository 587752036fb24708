/*
 * psp_global.h - typed access to a named process-wide object of platform
 * support with its address cached by the caller.
 *
 * psp_globalGet looks the name up under platform support's own lock; a
 * registry consulted on every call keeps the address in an atomic instead.
 * The object's delete function must clear that cache (store nullptr), so
 * that a platform restart makes the object anew. C++ only.
 */
#ifndef KIV_PSP_GLOBAL_H
#define KIV_PSP_GLOBAL_H

#include <atomic>

#include "psp/psp.h"
#include "psp/psp_retcode.h"

namespace kiv {

/* The object named name (made with create on first use, deleted by destroy
 * at platform shut-down), through cache. Codes of psp_globalGet. */
template <class T>
[[nodiscard]] KIV_RETCODE cachedGlobal(std::atomic<T *> &cache, const char *name, PSP_GLOBAL_CREATE_FCN create,
                                       PSP_GLOBAL_DELETE_FCN destroy, T **out) {
    if (T *p = cache.load(std::memory_order_acquire); p != nullptr) {
        *out = p;
        return sOKAY;
    }
    void *global = nullptr;
    KIV_TRY(psp_globalGet(name, sizeof(T), create, destroy, &global));
    *out = static_cast<T *>(global);
    cache.store(*out, std::memory_order_release);
    return sOKAY;
}

} // namespace kiv

#endif /* KIV_PSP_GLOBAL_H */
