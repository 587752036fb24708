/*
 * sql_values.cpp - value arrays, array growth and list nodes (see
 * sql_values.h).
 */
#include "sql/util/sql_values.h"

#include <cstring>
#include <limits>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

// Hands out value arrays, grows arrays and appends list nodes, all from the caller's tag. Growing
// and appending store their result only after the last allocation has succeeded, so a NULL from
// the allocator leaves the caller's array or list as it was. The nodes of a list share one count,
// kept in the first node, which each node points to.
KIV_VALUE *allocKivValues(uint32_t n, PSP_MEMTAG tag) {
    if (n == 0) return nullptr;
    return kiv::tagNewArray<KIV_VALUE>(tag, n);
}

KIV_RETCODE extendMemory(void **pArray, uint32_t curItems, uint32_t newItems, size_t itemSize, PSP_MEMTAG tag) {
    KIV_ASSERT(pArray != nullptr && itemSize > 0);
    KIV_ASSERT(*pArray != nullptr || curItems == 0);
    if (newItems == curItems) return sOKAY;
    if (newItems < curItems) return eRANGE;
    // Dividing keeps the test itself from wrapping, so it must stand before the products below.
    if (newItems > std::numeric_limits<size_t>::max() / itemSize) return eNOMEMORY;
    const size_t newSize = size_t{newItems} * itemSize;
    // Growing 4 items of 8 bytes to 10 gives newSize 80 and grown 48, the new tail alone.
    const size_t grown = size_t{newItems - curItems} * itemSize;
    void *p = psp_extendMem(*pArray, newSize, tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, grown, nullptr, __FILE__, __LINE__);
    if (p == nullptr) return eNOMEMORY;
    if (*pArray == nullptr) std::memset(p, 0, newSize); // a first allocation is zeroed whole
    *pArray = p;
    return sOKAY;
}

ZSQL_LIST *listAddObj(ZSQL_LIST *currList, const void *obj, uint32_t len, PSP_MEMTAG tag) {
    auto *node = kiv::tagNew<ZSQL_LIST>(tag);
    if (node == nullptr) return nullptr;
    if (obj != nullptr && len != 0) {
        void *copy = psp_getMem(len, tag, PSP_MEM_PLAIN | PSP_MEM_COPY, obj, __FILE__, __LINE__);
        if (copy == nullptr) {
            // The node is not linked yet, so freeing it undoes everything.
            PSP_FREE_MEM(node, tag);
            return nullptr;
        }
        node->obj = copy;
    } else {
        // Without a copy the caller's object must outlive the node.
        node->obj = const_cast<void *>(obj);
    }
    if (currList == nullptr) {
        node->first = node;
        node->total = 1;
        node->seqno = obj != nullptr ? 0 : len;
        return node;
    }
    // currList may be any node of the list, so the walk finds the real end.
    ZSQL_LIST *last = currList;
    while (last->next != nullptr) last = last->next;
    ZSQL_LIST *first = last->first;
    KIV_ASSERT(first != nullptr && first->total >= 1);
    node->first = first;
    node->prev = last;
    // Read before total is raised: the third node gets 2.
    node->seqno = obj != nullptr ? first->total : len;
    last->next = node;
    ++first->total;
    return node;
}
