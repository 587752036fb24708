/*
 * list.cpp - B_LL, the doubly linked list of caller pointers.
 *
 * Each add allocates one zeroed node from the list's tag and each delete
 * frees it. Removing the node under the cursor leaves no cursor.
 *
 * Assertion builds check the links around every node added or removed, and
 * a short list whole (b_llCheck) after each change.
 */
#include "base/containers/list.h"

#include "psp/kiv_assert.h"
#include "psp/psp_lock.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

// Lists of at most this many nodes are checked whole after each change.
constexpr uint32_t kWholeCheckNodes = 64;

// Both ends agree with the count, the links agree both ways from head to
// tail, the count is the number of nodes, and the cursor is one of them.
void checkWhole(const B_LINKED_LIST *list) {
    // An empty list must have both ends null and a list with nodes must have neither null, so a
    // count of 0 with a leftover tail fails here.
    KIV_ASSERT_MSG((list->head == nullptr) == (list->count == 0) && (list->tail == nullptr) == (list->count == 0),
                   "list of %u nodes with head %p and tail %p", list->count, static_cast<void *>(list->head),
                   static_cast<void *>(list->tail));
    uint32_t nodes = 0;
    // A null cursor is valid and counts as seen; any other must turn up during the walk.
    bool cursorSeen = list->cur == nullptr;
    const B_LL_NODE *prev = nullptr;
    for (const B_LL_NODE *n = list->head; n != nullptr; prev = n, n = n->next) {
        KIV_ASSERT_MSG(n->prev == prev, "list node %u: prev link disagrees with next", nodes);
        // Here nodes still counts only the earlier nodes, so with a count of 3 it is reaching a
        // fourth node that fails, inside the loop and not after it.
        KIV_ASSERT_MSG(nodes < list->count, "list longer than its count %u", list->count);
        if (n == list->cur) cursorSeen = true;
        ++nodes;
    }
    // After the loop prev is the last node reached, or null for an empty list, which is what tail
    // must then be.
    KIV_ASSERT_MSG(list->tail == prev, "list tail is not its last node");
    KIV_ASSERT_MSG(nodes == list->count, "list of %u nodes, count says %u", nodes, list->count);
    KIV_ASSERT_MSG(cursorSeen, "list cursor on no node of the list");
}

// The links around node n, which is in the list.
void checkAround(const B_LINKED_LIST *list, const B_LL_NODE *n) {
    KIV_ASSERT(list->count > 0);
    // A node with no predecessor must be the head, and below, one with no successor must be the
    // tail.
    KIV_ASSERT_MSG(n->prev != nullptr ? n->prev->next == n : list->head == n, "list: link to a node from before");
    KIV_ASSERT_MSG(n->next != nullptr ? n->next->prev == n : list->tail == n, "list: link to a node from after");
}

// Callers update the count first: adding a 65th node skips the whole walk, while removing one of
// 65 leaves 64 and runs it. This keeps the cost of a change bounded on long lists.
void checkAfterChange(const B_LINKED_LIST *list) {
    if (list->count <= kWholeCheckNodes) checkWhole(list);
}

// Both links start null, so the add functions set only the side that has a neighbour. On failure
// it returns null with the list untouched.
B_LL_NODE *newNode(B_LL list, void *ptr) {
    auto *n = kiv::tagNew<B_LL_NODE>(list->tag);
    if (n != nullptr) n->ptr = ptr;
    return n;
}

// Unlinks and frees the node; returns its pointer.
void *unlinkNode(B_LL list, B_LL_NODE *n) {
    // This must run before the relinking, after which the neighbours no longer lead to n.
    KIV_CHECK(checkAround(list, n));
    // For the only node both else branches run, here and below, leaving head and tail null.
    if (n->prev != nullptr)
        n->prev->next = n->next;
    else
        list->head = n->next;
    if (n->next != nullptr)
        n->next->prev = n->prev;
    else
        list->tail = n->prev;
    // Otherwise the cursor would point into freed memory at the next step.
    if (list->cur == n) list->cur = nullptr;
    --list->count;
    void *ptr = n->ptr;
    psp_freeMem(n, list->tag, __FILE__, __LINE__);
    // The count and cursor are already updated, as the whole check tests both.
    KIV_CHECK(checkAfterChange(list));
    return ptr;
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE b_llCreate(KIV_BOOL_T sync, PSP_MEMTAG tag, B_LL *out) {
    if (out == nullptr) return eINVNULLARG;
    *out = nullptr;
    auto *list = static_cast<B_LL>(
        psp_getMem(sizeof(B_LINKED_LIST), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (list == nullptr) return eNOMEMORY;
    list->tag = tag;
    // Set explicitly, since b_llDestroy compares against this value to decide whether there is a
    // mutex to delete.
    list->sem = PSP_SEM_INVALID;
    if (sync == KIV_TRUE) {
        list->sem = psp_syncCreate(PSP_SYNC_MUTEX);
        if (list->sem == PSP_SEM_INVALID) {
            psp_freeMem(list, tag, __FILE__, __LINE__);
            return eNOMEMORY;
        }
    }
    *out = list;
    return sOKAY;
}

// Takes no lock, so no other thread may still be using the list.
KIV_EXPORT void b_llDestroy(B_LL list) {
    if (list == nullptr) return;
    B_LL_NODE *n = list->head;
    while (n != nullptr) {
        // The link is read before its node is freed.
        B_LL_NODE *next = n->next;
        psp_freeMem(n, list->tag, __FILE__, __LINE__);
        n = next;
    }
    if (list->sem != PSP_SEM_INVALID) psp_syncDelete(list->sem);
    psp_freeMem(list, list->tag, __FILE__, __LINE__);
}

KIV_EXPORT KIV_RETCODE b_llAddHead(B_LL list, void *ptr) {
    kiv::psp::SemLock lock(list->sem, kiv::psp::LockRank::Container);
    B_LL_NODE *n = newNode(list, ptr);
    if (n == nullptr) return eNOMEMORY;
    // Adding B to a list of A gives B, A: B's next is A, A's prev becomes B and the tail stays. In
    // an empty list the new node becomes both ends.
    n->next = list->head;
    if (list->head != nullptr)
        list->head->prev = n;
    else
        list->tail = n;
    list->head = n;
    ++list->count;
    KIV_CHECK(checkAround(list, n));
    KIV_CHECK(checkAfterChange(list));
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_llAddTail(B_LL list, void *ptr) {
    kiv::psp::SemLock lock(list->sem, kiv::psp::LockRank::Container);
    B_LL_NODE *n = newNode(list, ptr);
    if (n == nullptr) return eNOMEMORY;
    n->prev = list->tail;
    if (list->tail != nullptr)
        list->tail->next = n;
    else
        list->head = n;
    list->tail = n;
    ++list->count;
    KIV_CHECK(checkAround(list, n));
    KIV_CHECK(checkAfterChange(list));
    return sOKAY;
}

// A stored null pointer gives the same result as an empty list; b_llGetNodeCount tells them apart.
KIV_EXPORT void *b_llGetHead(B_LL list) {
    kiv::psp::SemLock lock(list->sem, kiv::psp::LockRank::Container);
    return list->head != nullptr ? list->head->ptr : nullptr;
}

KIV_EXPORT void *b_llGetTail(B_LL list) {
    kiv::psp::SemLock lock(list->sem, kiv::psp::LockRank::Container);
    return list->tail != nullptr ? list->tail->ptr : nullptr;
}

KIV_EXPORT void *b_llFirst(B_LL list) {
    kiv::psp::SemLock lock(list->sem, kiv::psp::LockRank::Container);
    list->cur = list->head;
    return list->cur != nullptr ? list->cur->ptr : nullptr;
}

KIV_EXPORT void *b_llLast(B_LL list) {
    kiv::psp::SemLock lock(list->sem, kiv::psp::LockRank::Container);
    list->cur = list->tail;
    return list->cur != nullptr ? list->cur->ptr : nullptr;
}

// Once the cursor has run off an end, further steps in either direction return null until
// b_llFirst or b_llLast sets it again.
KIV_EXPORT void *b_llNext(B_LL list) {
    kiv::psp::SemLock lock(list->sem, kiv::psp::LockRank::Container);
    list->cur = list->cur != nullptr ? list->cur->next : nullptr;
    return list->cur != nullptr ? list->cur->ptr : nullptr;
}

KIV_EXPORT void *b_llPrev(B_LL list) {
    kiv::psp::SemLock lock(list->sem, kiv::psp::LockRank::Container);
    list->cur = list->cur != nullptr ? list->cur->prev : nullptr;
    return list->cur != nullptr ? list->cur->ptr : nullptr;
}

// A cursor on another node stays where it is.
KIV_EXPORT void *b_llDeleteHead(B_LL list) {
    kiv::psp::SemLock lock(list->sem, kiv::psp::LockRank::Container);
    return list->head != nullptr ? unlinkNode(list, list->head) : nullptr;
}

void *b_llDeleteTail(B_LL list) {
    kiv::psp::SemLock lock(list->sem, kiv::psp::LockRank::Container);
    return list->tail != nullptr ? unlinkNode(list, list->tail) : nullptr;
}

// Takes linear time and removes one node per call: removing A from A, B, A leaves B, A.
KIV_EXPORT void *b_llRemove(B_LL list, const void *ptr) {
    kiv::psp::SemLock lock(list->sem, kiv::psp::LockRank::Container);
    // The first node holding the pointer, counted from the head.
    for (B_LL_NODE *n = list->head; n != nullptr; n = n->next) {
        if (n->ptr == ptr) return unlinkNode(list, n);
    }
    return nullptr;
}

KIV_EXPORT KIV_RETCODE b_llIterate(B_LL list, B_LL_ITERATE fcn, void *ctx) {
    kiv::psp::SemLock lock(list->sem, kiv::psp::LockRank::Container);
    B_LL_NODE *n = list->head;
    while (n != nullptr) {
        // Read the link first: the callback may remove its own node.
        B_LL_NODE *next = n->next;
        // A non-zero result returns from here, and the lock's destructor releases the mutex. The
        // callback must not remove the following node, because next already points to it.
        KIV_TRY(fcn(n->ptr, ctx));
        n = next;
    }
    return sOKAY;
}

KIV_RETCODE b_llIterateBackward(B_LL list, B_LL_ITERATE fcn, void *ctx) {
    kiv::psp::SemLock lock(list->sem, kiv::psp::LockRank::Container);
    B_LL_NODE *n = list->tail;
    while (n != nullptr) {
        // Saved for the same reason as in b_llIterate, so here the callback must leave the
        // preceding node in place.
        B_LL_NODE *prev = n->prev;
        KIV_TRY(fcn(n->ptr, ctx));
        n = prev;
    }
    return sOKAY;
}

KIV_EXPORT void b_llCheck(B_LL_C list) {
    if (list == nullptr) return;
    kiv::psp::SemLock lock(list->sem, kiv::psp::LockRank::Container);
    // Walks the list whatever its length, unlike the check after each change.
    KIV_CHECK(checkWhole(list));
}

// Reads the kept count without walking. On a shared list the number may be out of date once the
// lock is released.
KIV_EXPORT uint32_t b_llGetNodeCount(B_LL_C list) {
    kiv::psp::SemLock lock(list->sem, kiv::psp::LockRank::Container);
    return list->count;
}

} // extern "C"
