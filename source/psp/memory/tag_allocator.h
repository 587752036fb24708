/*
 * tag_allocator.h - a standard-library allocator backed by the process's
 * global memory tag, and the container aliases built on it.
 *
 * Code that keeps a standard container on a path that promises "a failure
 * leaves things as they were" uses these, so that every allocation the
 * container makes is a tag request: charged to a tag, counted by fault
 * injection (the N-th one fails like any other) and seen by the memory
 * accounting of the fault loops. A refused request throws std::bad_alloc
 * (never an unwind: the global tag has no target), which the function that
 * caused it catches and turns into eNOMEMORY.
 *
 * The allocator is stateless, so containers built on it move and swap as
 * ordinary ones do and may be freed on any thread.
 *
 * TagAllocatorOn is the same on a tag of the caller's (one without an
 * unwind target), for a container that lives no longer than the tag and is
 * used only under the lock that serialises the tag: on a tag made without a
 * mutex its requests take none. Its containers move and swap only with
 * others on the same tag.
 *
 * C++ only.
 */
#ifndef KIV_PSP_TAG_ALLOCATOR_H
#define KIV_PSP_TAG_ALLOCATOR_H

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "psp/psp.h"

namespace kiv {

template <class T>
struct TagAllocator {
    using value_type = T;

    TagAllocator() noexcept = default;
    template <class U>
    TagAllocator(const TagAllocator<U> &) noexcept {}

    T *allocate(size_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
        void *p = psp_getMem(n * sizeof(T), PSP_TAG_GLOBAL, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t) noexcept { psp_freeMem(p, PSP_TAG_GLOBAL, __FILE__, __LINE__); }

    template <class U>
    bool operator==(const TagAllocator<U> &) const noexcept {
        return true;
    }
};

template <class T>
struct TagAllocatorOn {
    using value_type = T;

    explicit TagAllocatorOn(PSP_MEMTAG t) noexcept : tag(t) {}
    template <class U>
    TagAllocatorOn(const TagAllocatorOn<U> &other) noexcept : tag(other.tag) {}

    T *allocate(size_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
        void *p = psp_getMem(n * sizeof(T), tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t) noexcept { psp_freeMem(p, tag, __FILE__, __LINE__); }

    template <class U>
    bool operator==(const TagAllocatorOn<U> &other) const noexcept {
        return tag == other.tag;
    }

    PSP_MEMTAG tag;
};

template <class T>
using TagVector = std::vector<T, TagAllocator<T>>;
template <class T>
using TagVectorOn = std::vector<T, TagAllocatorOn<T>>;
template <class K, class V, class Less = std::less<K>>
using TagMap = std::map<K, V, Less, TagAllocator<std::pair<const K, V>>>;
template <class K, class Less = std::less<K>>
using TagSet = std::set<K, Less, TagAllocator<K>>;

} // namespace kiv

#endif /* KIV_PSP_TAG_ALLOCATOR_H */
