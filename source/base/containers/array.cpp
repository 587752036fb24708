// array.cpp - B_ARRAY, the growable pointer array (see array.h).
//
// Record and slots come from the caller's tag; the slots grow four at a
// time, which keeps the many small arrays of the engine small.
//
// The used slots never outnumber the allocated ones, and there is an
// allocation exactly when slots have been allocated; assertion builds check
// that at every operation.
#include "base/containers/array.h"

#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp.h"

namespace {

constexpr uint32_t kGrowSlots = 4;

// Reads through the pointer, so a caller must have ruled out null first.
inline void checkCounts(const _B_ARRAY *array) {
    KIV_ASSERT_MSG(array->count <= array->size, "array uses %u of %u slots", array->count, array->size);
    KIV_ASSERT_MSG((array->arr == nullptr) == (array->size == 0), "array of %u slots with slots at %p", array->size,
                   static_cast<void *>(array->arr));
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE b_arrCreate(B_ARRAY *parray, PSP_MEMTAG tag) {
    if (parray == nullptr) return eINVNULLARG;
    *parray = nullptr;
    // The zeroed record is already a valid empty array: count 0, size 0 and no slots. The first
    // b_arrAdd allocates them.
    auto *array = static_cast<B_ARRAY>(
        psp_getMem(sizeof(_B_ARRAY), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (array == nullptr) return eNOMEMORY;
    array->tag = tag;
    *parray = array;
    return sOKAY;
}

KIV_EXPORT void b_arrDestroy(B_ARRAY array) {
    if (array == nullptr) return;
    // The tag is copied out because it lives in the record and is still needed to free that
    // record.
    const PSP_MEMTAG tag = array->tag;
    psp_freeMem(array->arr, tag, __FILE__, __LINE__);
    psp_freeMem(array, tag, __FILE__, __LINE__);
}

KIV_EXPORT KIV_RETCODE b_arrAdd(B_ARRAY array, void *item, uint32_t *index) {
    if (array == nullptr) return eINVNULLARG;
    checkCounts(array);
    if (array->count == array->size) {
        // Refuses growth that would wrap the 32-bit slot count: a wrapped size would be smaller
        // than count.
        if (array->size > UINT32_MAX - kGrowSlots) return eNOMEMORY;
        const uint32_t slots = array->size + kGrowSlots;
        // The result stays in a local until it is known to be good, so a failed growth leaves arr,
        // size and count as they were.
        void *grown =
            psp_extendMem(array->arr, static_cast<size_t>(slots) * sizeof(void *), array->tag,
                          PSP_MEM_PLAIN | PSP_MEM_ZERO, kGrowSlots * sizeof(void *), nullptr, __FILE__, __LINE__);
        if (grown == nullptr) return eNOMEMORY;
        array->arr = static_cast<void **>(grown);
        array->size = slots;
    }
    // Written only once a slot is certain, so a failed add leaves *index untouched.
    if (index != nullptr) *index = array->count;
    array->arr[array->count++] = item;
    checkCounts(array);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_arrLookup(B_ARRAY_C array, uint32_t index, void **item) {
    if (array == nullptr || item == nullptr) return eINVNULLARG;
    checkCounts(array);
    if (index >= array->count) return sNOTFOUND;
    *item = array->arr[index];
    return sOKAY;
}

KIV_RETCODE b_arrGetIndex(B_ARRAY_C array, const void *item, uint32_t *index) {
    if (array == nullptr || index == nullptr) return eINVNULLARG;
    checkCounts(array);
    // A linear scan comparing addresses, not contents. A null item can match, since b_arrAdd
    // stores nulls too.
    for (uint32_t i = 0; i < array->count; i++) {
        if (array->arr[i] == item) {
            *index = i;
            return sOKAY;
        }
    }
    return sNOTFOUND;
}

KIV_RETCODE b_arrRemove(B_ARRAY array, uint32_t index) {
    if (array == nullptr) return eINVNULLARG;
    checkCounts(array);
    if (index >= array->count) return sNOTFOUND;
    // The ranges overlap, hence memmove. With count 5 and index 1, the 3 pointers in slots 2 to 4
    // move to 1 to 3; removing the last slot moves nothing.
    memmove(&array->arr[index], &array->arr[index + 1], (array->count - index - 1) * sizeof(void *));
    // Count drops first, so it then indexes the vacated slot, which would otherwise keep a stale
    // copy of the last pointer.
    array->arr[--array->count] = nullptr;
    return sOKAY;
}

KIV_EXPORT void b_arrClear(B_ARRAY array) {
    if (array == nullptr) return;
    checkCounts(array);
    // An array that never grew has a null arr, which memset must not be given even for zero bytes.
    if (array->count != 0) memset(array->arr, 0, array->count * sizeof(void *));
    array->count = 0;
}

KIV_EXPORT uint32_t b_arrCount(B_ARRAY_C array) { return array != nullptr ? array->count : 0; }

KIV_RETCODE b_arrFind(B_ARRAY_C array, B_ARR_ITERATE_FCN fcn, void *ctx, uint32_t *index) {
    if (array == nullptr || fcn == nullptr) return eINVNULLARG;
    checkCounts(array);
    // Count is read again on each pass, so a callback that removes its own slot makes the loop
    // skip the item moved into it.
    for (uint32_t i = 0; i < array->count; i++) {
        const KIV_RETCODE rc = fcn(array->arr[i], ctx);
        if (rc == sOKAY) {
            if (index != nullptr) *index = i;
            return sOKAY;
        }
        if (rc != sNOTFOUND) return rc;
    }
    return sNOTFOUND;
}

KIV_RETCODE b_arrIterate(B_ARRAY_C array, B_ARR_ITERATE_FCN fcn, B_ARR_UNDO_FCN undo_fcn, void *ctx) {
    if (array == nullptr || fcn == nullptr) return eINVNULLARG;
    checkCounts(array);
    for (uint32_t i = 0; i < array->count; i++) {
        const KIV_RETCODE rc = fcn(array->arr[i], ctx);
        // Unlike in b_arrFind, sNOTFOUND has no special meaning here and stops the walk like any
        // other nonzero code.
        if (rc == sOKAY) continue;
        if (undo_fcn != nullptr) {
            // Testing before decrementing lets the unsigned j stop after slot 0. A failure at slot
            // 2 undoes 2, 1, 0, so undo_fcn must cope with an item that fcn did not finish.
            for (uint32_t j = i + 1; j-- > 0;) undo_fcn(array->arr[j], ctx);
        }
        return rc;
    }
    return sOKAY;
}

} // extern "C"
