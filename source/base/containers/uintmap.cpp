/*
 * uintmap.cpp - B_UINTMAP: keys below arraySize are answered from a direct
 * array of entries, larger keys from an inner B_MAP.
 *
 * The inner map has no mutex of its own; the integer map's mutex, when it
 * has one, covers both. Iteration gives the array keys in ascending order
 * and then the inner map's keys; `curr` equal to arraySize means the walk is
 * in the inner map.
 */
#include "base/containers/map.h"

#include "psp/psp_lock.h"
#include "psp/psp.h"

namespace {

constexpr uint32_t kMinArraySize = 5;
constexpr uint32_t kBeforeFirst = UINT32_MAX;

// Next array entry in use from index `from`; when none, the walk goes on in
// the inner map.
KIV_RETCODE scanFrom(B_UINTMAP m, uint32_t from, B_MAP_KEY *key, B_MAP_VALUE *value) {
    for (uint32_t i = from; i < m->arraySize; ++i) {
        if (m->array[i].inuse) {
            m->curr = i;
            if (key != nullptr) *key = i;
            if (value != nullptr) *value = m->array[i].value;
            return sOKAY;
        }
    }
    m->curr = m->arraySize;
    return b_mapFirst(m->map, key, value);
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE b_uintmapCreateEx(B_UINTMAP *out, uint32_t flags, uint32_t arraySize, B_MAP_KEY_COMPARE cmpFcn,
                                         void *ctx, PSP_MEMTAG tag, const char *file, int32_t line) {
    if (out == nullptr) return eINVNULLARG;
    *out = nullptr;
    if (arraySize < kMinArraySize) arraySize = kMinArraySize;
    auto *m = static_cast<B_UINTMAP>(
        psp_getMem(sizeof(struct b_uintmap), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, file, line));
    if (m == nullptr) return eNOMEMORY;
    m->curr = kBeforeFirst;
    m->arraySize = arraySize;
    m->ctx = ctx;
    m->tag = tag;
    m->sem = PSP_SEM_INVALID;
    KIV_RETCODE rc = sOKAY;
    m->array = static_cast<B_UINTMAP_ENTRY *>(psp_getMem(size_t{arraySize} * sizeof(B_UINTMAP_ENTRY), tag,
                                                         PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, file, line));
    if (m->array == nullptr) rc = eNOMEMORY;
    if (rc == sOKAY && (flags & B_MAP_SYNC) != 0) {
        m->sem = psp_syncCreate(PSP_SYNC_MUTEX);
        if (m->sem == PSP_SEM_INVALID) rc = eNOMEMORY;
    }
    if (rc == sOKAY) rc = b_mapCreateEx(&m->map, 0, cmpFcn, ctx, tag, file, line);
    if (rc != sOKAY) {
        b_uintmapDestroy(m);
        return rc;
    }
    *out = m;
    return sOKAY;
}

KIV_EXPORT void b_uintmapDestroy(B_UINTMAP m) {
    if (m == nullptr) return;
    if (m->sem != PSP_SEM_INVALID) psp_syncDelete(m->sem);
    b_mapDestroy(m->map);
    if (m->array != nullptr) psp_freeMem(m->array, m->tag, __FILE__, __LINE__);
    psp_freeMem(m, m->tag, __FILE__, __LINE__);
}

KIV_EXPORT KIV_RETCODE b_uintmapSet(B_UINTMAP m, B_MAP_KEY key, B_MAP_VALUE value) {
    if (m == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(m->sem, kiv::psp::LockRank::Container);
    if (key < m->arraySize) {
        B_UINTMAP_ENTRY &e = m->array[key];
        if (!e.inuse) {
            e.inuse = KIV_TRUE;
            ++m->count;
        }
        e.value = value;
        return sOKAY;
    }
    return b_mapSet(m->map, key, value);
}

KIV_EXPORT KIV_RETCODE b_uintmapFind(B_UINTMAP m, B_MAP_KEY key, B_MAP_VALUE *value) {
    if (m == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(m->sem, kiv::psp::LockRank::Container);
    if (key < m->arraySize) {
        m->curr = static_cast<uint32_t>(key);
        const B_UINTMAP_ENTRY &e = m->array[key];
        if (!e.inuse) return sNOTFOUND;
        if (value != nullptr) *value = e.value;
        return sOKAY;
    }
    m->curr = m->arraySize;
    return b_mapFind(m->map, key, value);
}

KIV_EXPORT KIV_RETCODE b_uintmapDelete(B_UINTMAP m, B_MAP_KEY key, B_MAP_VALUE *value) {
    if (m == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(m->sem, kiv::psp::LockRank::Container);
    if (key < m->arraySize) {
        B_UINTMAP_ENTRY &e = m->array[key];
        if (!e.inuse) return sNOTFOUND;
        if (value != nullptr) *value = e.value;
        e.inuse = KIV_FALSE;
        e.value = 0;
        --m->count;
        return sOKAY;
    }
    return b_mapDelete(m->map, key, value);
}

KIV_EXPORT KIV_RETCODE b_uintmapDeleteFirst(B_UINTMAP m, B_MAP_KEY *key, B_MAP_VALUE *value) {
    if (m == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(m->sem, kiv::psp::LockRank::Container);
    if (m->count > 0) {
        for (uint32_t i = 0; i < m->arraySize; ++i) {
            B_UINTMAP_ENTRY &e = m->array[i];
            if (!e.inuse) continue;
            if (key != nullptr) *key = i;
            if (value != nullptr) *value = e.value;
            e.inuse = KIV_FALSE;
            e.value = 0;
            --m->count;
            return sOKAY;
        }
    }
    return b_mapDeleteFirst(m->map, key, value);
}

KIV_EXPORT KIV_RETCODE b_uintmapDeleteAll(B_UINTMAP m) {
    if (m == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(m->sem, kiv::psp::LockRank::Container);
    for (uint32_t i = 0; i < m->arraySize; ++i) m->array[i] = B_UINTMAP_ENTRY{KIV_FALSE, 0};
    m->count = 0;
    m->curr = kBeforeFirst;
    return b_mapDeleteAll(m->map);
}

KIV_EXPORT KIV_RETCODE b_uintmapFirst(B_UINTMAP m, B_MAP_KEY *key, B_MAP_VALUE *value) {
    if (m == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(m->sem, kiv::psp::LockRank::Container);
    return scanFrom(m, 0, key, value);
}

KIV_EXPORT KIV_RETCODE b_uintmapNext(B_UINTMAP m, B_MAP_KEY *key, B_MAP_VALUE *value) {
    if (m == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(m->sem, kiv::psp::LockRank::Container);
    if (m->curr == m->arraySize) return b_mapNext(m->map, key, value);
    // Before the first step curr is all ones, so this scan starts at 0.
    return scanFrom(m, m->curr + 1, key, value);
}

KIV_EXPORT KIV_RETCODE b_uintmapCount(B_UINTMAP m, uint32_t *count) {
    if (m == nullptr || count == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(m->sem, kiv::psp::LockRank::Container);
    uint32_t inner = 0;
    KIV_TRY(b_mapCount(m->map, &inner));
    *count = inner + m->count;
    return sOKAY;
}

} // extern "C"
