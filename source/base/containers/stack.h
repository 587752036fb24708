/*
 * stack.h - B_STACK, a searchable stack of caller-owned pointers.
 *
 * Each stack has a memory tag of its own holding the record, the copied name
 * and the nodes. Created with flag value 1 it also has a mutex, entered by
 * every operation except create, destroy and count. Searches walk from the
 * top down and use the stack's compare callback; only a result of 0 is a
 * match.
 */
#ifndef KIV_BASE_STACK_H
#define KIV_BASE_STACK_H

#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* Compares a lookup key with a stacked item; 0 means "this one". */
typedef KIV_COMPARE (*B_STACK_COMPARE)(const void *lookup, const void *item, void *ctx);

typedef struct _b_stack_node {
    void *data;
    struct _b_stack_node *next; /* towards the bottom */
} B_STACK_NODE;

typedef struct _B_STACK {
    char *name;
    void *ctx;
    B_STACK_COMPARE cmpfcn;
    PSP_MEMTAG tag;
    PSP_SEM sem; /* PSP_SEM_INVALID without a mutex */
    uint64_t count;
    B_STACK_NODE *top;
    B_STACK_NODE *bottom;
} * B_STACK;
typedef const struct _B_STACK *B_STACK_C;

/* name, cmpfcn and pstack are required (eINVNULLARG); flag value 1 gives a
 * mutex. file and line name the creator. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_stackCreateEx(const char *name, uint32_t flags, B_STACK_COMPARE cmpfcn,
                                                     void *ctx, const char *file, int32_t line, B_STACK *pstack);
/* Frees the tag with every node, and the mutex. */
KIV_EXPORT void b_stackDestroy(B_STACK stack);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_stackPush(B_STACK stack, void *item);
/* Takes the top item off (into *item when given); sNODATA when empty. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_stackPop(B_STACK stack, void **item);
/* The top item; NULL when empty or when stack is NULL. */
KIV_EXPORT void *b_stackTop(B_STACK stack);
/* The first item from the top that compares 0 with lookup (into *item when
 * given); sNOTFOUND when none does. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_stackFind(B_STACK stack, const void *lookup, void **item);
/* Removes that item; sNOTFOUND when none matches. */
KIV_NODISCARD KIV_RETCODE b_stackFindAndDelete(B_STACK stack, const void *lookup);
/* The number of items into *count (a NULL count is ignored). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_stackCount(B_STACK_C stack, uint64_t *count);
/* Asserts the stack's invariants (see kiv_assert.h): both ends, the chain
 * and the count. Does nothing when assertions are compiled away. */
KIV_EXPORT void b_stackCheck(B_STACK stack);

KIV_EXTERN_C_END

#endif /* KIV_BASE_STACK_H */
