/*
 * cursor_structs.h - the head of a cursor record as the floors below the
 * cursors read and write it: a reference's or a key's drop, a row change
 * and a rollback walk the handle's open cursors (the handle's llCursors)
 * and adjust the ones that depend on what changed. The cursor floor embeds
 * this head as its record's first member.
 *
 * Records only; plain (trivially destructible). C++ only.
 */
#ifndef KIV_CORE_CURSOR_STRUCTS_H
#define KIV_CORE_CURSOR_STRUCTS_H

#include <cstdint>
#include <type_traits>

#include "db_structs.h"

KIV_EXTERN_C_BEGIN

/* Kinds of cursor whose context the floors below read. */
#define CURSOR_TYPE_KEY_SCAN 4 /* ctx: DB_KEY_CURSOR_CTX (key_structs.h) */
#define CURSOR_TYPE_SET_SCAN 6 /* ctx: JOIN_CURR (index_structs.h) */
/* The private status of a cursor whose key or reference was dropped. */
#define CURSOR_STATUS_DROPPED 17
/* Statuses of a cursor standing on a row: on it; on a set member that was
 * unlinked since; on one linked again (to another owner than the set's). */
#define CURSOR_STATUS_AT_ROW 413697
#define CURSOR_STATUS_UNLINKED 417802
#define CURSOR_STATUS_RELINKED 417803

/* type: the cursor's kind; status: its private status; ctx: the kind's
 * context, allocated in the cursor's tag. */
typedef struct CURSOR_HEAD_S {
    uint32_t type;
    uint32_t status;
    void *ctx;
    PSP_MEMTAG tag;
} CURSOR_HEAD;

KIV_EXTERN_C_END

static_assert(std::is_trivially_destructible_v<CURSOR_HEAD>);

#endif /* KIV_CORE_CURSOR_STRUCTS_H */
