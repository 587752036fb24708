/*
 * tag_new.h - the typed way to take memory from a memory tag or a pool:
 * tagNew<T>, tagNewArray<T>, tagStrdup and poolNew<T> in place of a cast of
 * psp_getMem's void pointer at every call.
 *
 * Freeing a tag runs no destructors, so only trivially destructible records
 * may live in tag memory; the helpers check that at compile time. Each
 * request is an ordinary psp_getMem (or psp_poolGetMem) charged to the
 * caller's source position: a failure answers as psp_getMem does (nullptr,
 * or an unwind to the tag's target when it has one), and fault injection
 * counts it like any other allocation. tagNewArray refuses a count whose
 * size does not fit a size_t with nullptr, as a failed allocation would.
 *
 * C++ only; usable from every library that links libkivpsp.
 */
#ifndef KIV_PSP_TAG_NEW_H
#define KIV_PSP_TAG_NEW_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "psp/psp.h"

namespace kiv {

/* Where a helper was called, for the tag's allocation records. The
 * builtins are evaluated where the call is written (as default arguments
 * of here(), itself a default argument of the helpers); std::source_location
 * would do the same but clang's library support for it is missing beside
 * some libstdc++ versions. */
struct CallSite {
    const char *file;
    int32_t line;
    static constexpr CallSite here(const char *file = __builtin_FILE(), int32_t line = __builtin_LINE()) noexcept {
        return {file, line};
    }
};

/* The request mode of a zeroed record, the helpers' default. */
inline constexpr int32_t kTagZeroed = PSP_MEM_PLAIN | PSP_MEM_ZERO;

/* One T on `tag`, zeroed unless `mode` says PSP_MEM_PLAIN alone. */
template <class T>
T *tagNew(PSP_MEMTAG tag, int32_t mode = kTagZeroed, CallSite at = CallSite::here()) {
    static_assert(std::is_trivially_destructible_v<T>, "freeing a tag runs no destructors");
    return static_cast<T *>(psp_getMem(sizeof(T), tag, mode, nullptr, at.file, at.line));
}

/* `n` consecutive T on `tag`; nullptr when n * sizeof(T) overflows. */
template <class T>
T *tagNewArray(PSP_MEMTAG tag, size_t n, int32_t mode = kTagZeroed, CallSite at = CallSite::here()) {
    static_assert(std::is_trivially_destructible_v<T>, "freeing a tag runs no destructors");
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
    return static_cast<T *>(psp_getMem(n * sizeof(T), tag, mode, nullptr, at.file, at.line));
}

/* A copy of the NUL-terminated `s` on `tag`. */
inline char *tagStrdup(PSP_MEMTAG tag, const char *s, CallSite at = CallSite::here()) {
    return static_cast<char *>(psp_getMem(0, tag, PSP_MEM_STRDUP, s, at.file, at.line));
}

/* One T from `pool` (reused or newly allocated on the pool's tag). */
template <class T>
T *poolNew(PSP_POOL pool, int32_t mode = kTagZeroed, CallSite at = CallSite::here()) {
    static_assert(std::is_trivially_destructible_v<T>, "freeing a tag runs no destructors");
    return static_cast<T *>(psp_poolGetMem(pool, sizeof(T), mode, nullptr, at.file, at.line));
}

} // namespace kiv

#endif /* KIV_PSP_TAG_NEW_H */
