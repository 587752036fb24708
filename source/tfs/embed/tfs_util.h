/*
 * tfs_util.h - small helpers of the embedded file server's storage layers:
 * a record made on a memory tag of its own (the tag owns everything the
 * record's object allocates and goes with it), and three-way comparison for
 * the B-tree orders.
 */
#ifndef KIV_TFS_UTIL_H
#define KIV_TFS_UTIL_H

#include "kivtypes.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

#ifdef __cplusplus
namespace kiv::tfs {

/* A zeroed T on a new block-allocator tag, its tag in *tag; eNOMEMORY with
 * nothing left behind. */
template <class T>
KIV_RETCODE newOnOwnTag(T **out, PSP_MEMTAG *tag) {
    *out = nullptr;
    PSP_MEMTAG t = nullptr;
    KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &t, __FILE__, __LINE__));
    auto *p = kiv::tagNew<T>(t);
    if (p == nullptr) {
        psp_freeTagMem(t, KIV_TRUE, __FILE__, __LINE__);
        return eNOMEMORY;
    }
    *out = p;
    *tag = t;
    return sOKAY;
}

template <class T>
constexpr KIV_COMPARE threeWay(T x, T y) {
    return x < y ? KIV_LT : (x > y ? KIV_GT : KIV_EQ);
}

} // namespace kiv::tfs
#endif

#endif /* KIV_TFS_UTIL_H */
