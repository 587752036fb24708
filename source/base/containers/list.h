/*
 * list.h - B_LL, a doubly linked list of caller-owned pointers with one
 * built-in cursor.
 *
 * The list record and its nodes are allocated from the caller's memory tag;
 * the stored pointers are never freed by the list. A list created
 * synchronised has its own mutex, taken by every call except destroy; the
 * cursor is shared by all users, so a caller that steps holds the list for
 * the whole walk.
 *
 * Usable from C.
 */
#ifndef KIV_BASE_LIST_H
#define KIV_BASE_LIST_H

#include "kivtypes.h"
#include "kivretcodetypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

typedef struct S_B_LL_NODE {
    struct S_B_LL_NODE *next;
    struct S_B_LL_NODE *prev;
    void *ptr; /* the stored pointer */
} B_LL_NODE;

typedef struct S_B_LINKED_LIST {
    B_LL_NODE *head;
    B_LL_NODE *tail;
    B_LL_NODE *cur; /* the cursor node, or NULL */
    PSP_SEM sem;    /* the list's mutex, or PSP_SEM_INVALID */
    PSP_MEMTAG tag; /* the caller's tag: list record and nodes */
    uint32_t count;
} B_LINKED_LIST;

typedef B_LINKED_LIST *B_LL;
typedef const B_LINKED_LIST *B_LL_C;

/* Called with each stored pointer; a non-zero result stops the walk. */
typedef KIV_RETCODE (*B_LL_ITERATE)(void *ptr, void *ctx);

/* sync exactly KIV_TRUE gives the list its own mutex. eNOMEMORY when the
 * record or the mutex cannot be made. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_llCreate(KIV_BOOL_T sync, PSP_MEMTAG tag, B_LL *out);
/* Frees the nodes, the mutex and the record, never the pointers. NULL is
 * ignored. */
KIV_EXPORT void b_llDestroy(B_LL list);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_llAddHead(B_LL list, void *ptr);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_llAddTail(B_LL list, void *ptr);

/* First or last pointer without moving the cursor; NULL when empty. */
KIV_EXPORT void *b_llGetHead(B_LL list);
KIV_EXPORT void *b_llGetTail(B_LL list);

/* Cursor moves: the pointer reached, or NULL (and no cursor) at either end. */
KIV_EXPORT void *b_llFirst(B_LL list);
KIV_EXPORT void *b_llLast(B_LL list);
KIV_EXPORT void *b_llNext(B_LL list);
KIV_EXPORT void *b_llPrev(B_LL list);

/* Remove and return the first or last pointer; NULL when empty. */
KIV_EXPORT void *b_llDeleteHead(B_LL list);
void *b_llDeleteTail(B_LL list);
/* Removes the node nearest the head that holds exactly ptr and returns ptr,
 * or NULL when no node holds it. */
KIV_EXPORT void *b_llRemove(B_LL list, const void *ptr);

/* fcn(ptr, ctx) from head to tail (tail to head); the first non-zero result
 * is returned, 0 when every call succeeds or the list is empty. The list's
 * mutex is held for the whole walk. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_llIterate(B_LL list, B_LL_ITERATE fcn, void *ctx);
KIV_NODISCARD KIV_RETCODE b_llIterateBackward(B_LL list, B_LL_ITERATE fcn, void *ctx);

KIV_EXPORT uint32_t b_llGetNodeCount(B_LL_C list);

/* Asserts the list's invariants (see kiv_assert.h): links both ways, both
 * ends, the count, the cursor. Does nothing when assertions are compiled
 * away. */
KIV_EXPORT void b_llCheck(B_LL_C list);

KIV_EXTERN_C_END

#endif /* KIV_BASE_LIST_H */
