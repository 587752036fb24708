// stack.cpp - B_STACK, the searchable stack of pointers (see stack.h).
//
// Everything a stack allocates (record, name, nodes) comes from a tag of its
// own, so destroying it is one free of the tag. The optional mutex guards
// every operation except create, destroy and count; count is read without it,
// so the counter is updated and read atomically.
//
// Assertion builds check both ends against the count after every change,
// and a short stack whole (b_stackCheck).
#include "base/containers/stack.h"

#include <atomic>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "psp/psp_lock.h"

namespace {

// Stacks of at most this many items are checked whole after each change.
constexpr uint64_t kWholeCheckItems = 64;

uint64_t countOf(const _B_STACK *stack) {
    return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(stack->count)).load(std::memory_order_relaxed);
}

// Top and bottom are both set exactly when there are items, and the bottom
// ends the chain.
void checkEnds(const _B_STACK *stack) {
    const uint64_t count = countOf(stack);
    KIV_ASSERT_MSG((stack->top == nullptr) == (count == 0) && (stack->bottom == nullptr) == (count == 0),
                   "stack %s of %llu items with top %p and bottom %p", stack->name,
                   static_cast<unsigned long long>(count), static_cast<void *>(stack->top),
                   static_cast<void *>(stack->bottom));
    KIV_ASSERT_MSG(stack->bottom == nullptr || stack->bottom->next == nullptr, "stack %s: bottom node has a next",
                   stack->name);
}

// The chain from the top ends at the bottom after `count` nodes.
void checkWhole(const _B_STACK *stack) {
    checkEnds(stack);
    const uint64_t count = countOf(stack);
    uint64_t nodes = 0;
    const B_STACK_NODE *last = nullptr;
    for (const B_STACK_NODE *n = stack->top; n != nullptr; last = n, n = n->next) {
        KIV_ASSERT_MSG(nodes < count, "stack %s longer than its count %llu", stack->name,
                       static_cast<unsigned long long>(count));
        ++nodes;
    }
    KIV_ASSERT_MSG(last == stack->bottom, "stack %s: chain does not end at the bottom", stack->name);
    KIV_ASSERT_MSG(nodes == count, "stack %s of %llu nodes, count says %llu", stack->name,
                   static_cast<unsigned long long>(nodes), static_cast<unsigned long long>(count));
}

void checkAfterChange(const _B_STACK *stack) {
    if (countOf(stack) <= kWholeCheckItems)
        checkWhole(stack);
    else
        checkEnds(stack);
}

// Unlinks `node` (whose upper neighbour is `above`, or NULL at the top) and
// frees it.
void unlinkNode(B_STACK stack, B_STACK_NODE *above, B_STACK_NODE *node) {
    KIV_ASSERT(above != nullptr ? above->next == node : stack->top == node);
    KIV_ASSERT(countOf(stack) > 0);
    if (above == nullptr)
        stack->top = node->next;
    else
        above->next = node->next;
    if (stack->bottom == node) stack->bottom = above;
    std::atomic_ref<uint64_t>(stack->count).fetch_sub(1, std::memory_order_relaxed);
    psp_freeMem(node, stack->tag, __FILE__, __LINE__);
    KIV_CHECK(checkAfterChange(stack));
}

// The first node from the top matching lookup, and its upper neighbour.
B_STACK_NODE *findNode(B_STACK stack, const void *lookup, B_STACK_NODE **above) {
    B_STACK_NODE *prev = nullptr;
    for (B_STACK_NODE *n = stack->top; n != nullptr; prev = n, n = n->next) {
        if (stack->cmpfcn(lookup, n->data, stack->ctx) == KIV_EQ) {
            if (above != nullptr) *above = prev;
            return n;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE b_stackCreateEx(const char *name, uint32_t flags, B_STACK_COMPARE cmpfcn, void *ctx,
                                       const char *file, int32_t line, B_STACK *pstack) {
    if (pstack != nullptr) *pstack = nullptr;
    if (name == nullptr || cmpfcn == nullptr || pstack == nullptr) return eINVNULLARG;
    PSP_MEMTAG tag = nullptr;
    KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, file, line));
    auto *stack =
        static_cast<B_STACK>(psp_getMem(sizeof(_B_STACK), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, file, line));
    char *copy = static_cast<char *>(psp_getMem(0, tag, PSP_MEM_STRDUP, name, file, line));
    if (stack == nullptr || copy == nullptr) {
        psp_freeTagMem(tag, KIV_TRUE, file, line);
        return eNOMEMORY;
    }
    stack->name = copy;
    stack->ctx = ctx;
    stack->cmpfcn = cmpfcn;
    stack->tag = tag;
    stack->sem = PSP_SEM_INVALID;
    if (flags == 1) {
        stack->sem = psp_syncCreate_check(PSP_SYNC_MUTEX, file, line);
        if (stack->sem == PSP_SEM_INVALID) {
            psp_freeTagMem(tag, KIV_TRUE, file, line);
            return eNOMEMORY;
        }
    }
    *pstack = stack;
    return sOKAY;
}

KIV_EXPORT void b_stackDestroy(B_STACK stack) {
    if (stack == nullptr) return;
    const PSP_SEM sem = stack->sem;
    psp_freeTagMem(stack->tag, KIV_TRUE, __FILE__, __LINE__);
    if (sem != PSP_SEM_INVALID) psp_syncDelete(sem);
}

KIV_EXPORT KIV_RETCODE b_stackPush(B_STACK stack, void *item) {
    if (stack == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(stack->sem, kiv::psp::LockRank::Stack); // when it has one
    auto *node = kiv::tagNew<B_STACK_NODE>(stack->tag);
    if (node == nullptr) return eNOMEMORY;
    node->data = item;
    node->next = stack->top;
    stack->top = node;
    if (stack->bottom == nullptr) stack->bottom = node;
    std::atomic_ref<uint64_t>(stack->count).fetch_add(1, std::memory_order_relaxed);
    KIV_CHECK(checkAfterChange(stack));
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_stackPop(B_STACK stack, void **item) {
    if (stack == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(stack->sem, kiv::psp::LockRank::Stack); // when it has one
    B_STACK_NODE *node = stack->top;
    if (node == nullptr) return sNODATA;
    if (item != nullptr) *item = node->data;
    unlinkNode(stack, nullptr, node);
    return sOKAY;
}

KIV_EXPORT void *b_stackTop(B_STACK stack) {
    if (stack == nullptr) return nullptr;
    kiv::psp::SemLock lock(stack->sem, kiv::psp::LockRank::Stack); // when it has one
    return stack->top != nullptr ? stack->top->data : nullptr;
}

KIV_EXPORT KIV_RETCODE b_stackFind(B_STACK stack, const void *lookup, void **item) {
    if (stack == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(stack->sem, kiv::psp::LockRank::Stack); // when it has one
    B_STACK_NODE *node = findNode(stack, lookup, nullptr);
    if (node == nullptr) return sNOTFOUND;
    if (item != nullptr) *item = node->data;
    return sOKAY;
}

KIV_RETCODE b_stackFindAndDelete(B_STACK stack, const void *lookup) {
    if (stack == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(stack->sem, kiv::psp::LockRank::Stack); // when it has one
    B_STACK_NODE *above = nullptr;
    B_STACK_NODE *node = findNode(stack, lookup, &above);
    if (node == nullptr) return sNOTFOUND;
    unlinkNode(stack, above, node);
    return sOKAY;
}

KIV_EXPORT void b_stackCheck(B_STACK stack) {
    if (stack == nullptr) return;
    kiv::psp::SemLock lock(stack->sem, kiv::psp::LockRank::Stack); // when it has one
    KIV_CHECK(checkWhole(stack));
}

KIV_EXPORT KIV_RETCODE b_stackCount(B_STACK_C stack, uint64_t *count) {
    if (stack == nullptr) return eINVNULLARG;
    if (count != nullptr)
        *count = std::atomic_ref<uint64_t>(const_cast<uint64_t &>(stack->count)).load(std::memory_order_relaxed);
    return sOKAY;
}

} // extern "C"
