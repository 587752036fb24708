// cursor_check.cpp - the whole-structure checkers of cursors: one cursor's
// record, and a database handle's list of cursors with the blob positions
// that name them. The life functions run them after each change in
// assertion builds; in release builds they do nothing.
#include "core/blob_structs.h"
#include "core/cursor/cursor.h"
#include "psp/kiv_assert.h"

namespace {

// Accepts only the values named here, so an undefined flag combination fails even when its single
// bits look plausible. A new status must be added to this list, or cursorCheck will assert on a
// cursor that holds it.
bool knownStatus(KIV_PRIVATE_CURSOR_STATUS s) {
    switch (s) {
        case CURSOR_STATUS_NOT_AT_ROW:
        case CURSOR_STATUS_AT_ROW:
        case CURSOR_STATUS_BETWEEN_ROWS:
        case CURSOR_STATUS_BETWEEN_KEYS:
        case CURSOR_STATUS_JUST_BEFORE:
        case CURSOR_STATUS_JUST_AFTER:
        case CURSOR_STATUS_BEFORE_FIRST:
        case CURSOR_STATUS_AFTER_LAST:
        case CURSOR_STATUS_DELETED:
        case CURSOR_STATUS_KEY_CHANGED:
        case CURSOR_STATUS_UNLINKED:
        case CURSOR_STATUS_RELINKED:
        case CURSOR_STATUS_ROW_GONE:
        case CURSOR_STATUS_SET_GONE:
        case CURSOR_STATUS_DROPPED:
            return true;
        default:
            return false;
    }
}

// Relies on the enum order: a new kind passes only if its value lies between the two ends of the
// range. CURSOR_TYPE_ALLOCATED is tested on its own.
bool kindType(KIV_CURSOR_TYPE t) {
    return (t >= CURSOR_TYPE_BEFORE_FIRST && t <= CURSOR_TYPE_STATUS) || t == CURSOR_TYPE_ALLOCATED;
}

// How often the list holds cursor.
uint32_t timesListed(B_LL_C list, const KIV_CURSOR_S *cursor) {
    uint32_t n = 0;
    // Walks to the end instead of stopping at the first match, so a cursor linked twice gives 2
    // and fails the callers' test for exactly 1.
    for (const B_LL_NODE *node = list->head; node != nullptr; node = node->next)
        if (node->ptr == cursor) ++n;
    return n;
}

// Carries the database through the untyped ctx argument of b_btVisit to checkBlobOwner.
struct BlobOwners {
    KIV_DB_C db;
};

void checkBlobOwner(void *item, void *ctx) {
    const auto *bi = static_cast<const BLOB_INFO *>(item);
    const auto *owners = static_cast<const BlobOwners *>(ctx);
    if (bi->cursor == nullptr) return; // the handle's own position
    // Listed first: a cursor that is not may be gone, and must not be read.
    KIV_ASSERT_MSG(timesListed(owners->db->llCursors, bi->cursor) == 1,
                   "a blob position names a cursor that is not linked to its database");
    KIV_ASSERT(bi->cursor->magic == KIV_CURSOR_MAGIC && bi->cursor->db == owners->db);
}

} // namespace

void cursorCheck(const KIV_CURSOR_S *cursor) {
    if (!KIV_ASSERTIONS_ON) return;
    KIV_ASSERT(cursor != nullptr && cursor->magic == KIV_CURSOR_MAGIC);
    KIV_ASSERT_MSG(kindType(cursor->type), "cursor type %d", static_cast<int>(cursor->type));
    KIV_ASSERT_MSG(knownStatus(cursor->status), "cursor status 0x%x", static_cast<unsigned>(cursor->status));
    KIV_ASSERT(cursor->order == KIV_FORWARD || cursor->order == KIV_REVERSE);
    KIV_ASSERT(cursorFunctionTableComplete(cursor->fcns));
    // Sentinels have neither database nor tag, so this branch must return before the tag assertion
    // below, which they would fail.
    if (cursorIsSentinel(cursor)) {
        KIV_ASSERT(cursor->db == nullptr && cursor->tag == nullptr && cursor->fcns == &invalidFcns);
        KIV_ASSERT(cursor->status ==
                   (cursor->type == CURSOR_TYPE_BEFORE_FIRST ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST));
        return;
    }
    KIV_ASSERT(cursor->tag != nullptr && cursor->rowtag != nullptr);
    if (cursor->type == CURSOR_TYPE_ALLOCATED) KIV_ASSERT(cursor->fcns == &invalidFcns && cursor->ctx == nullptr);
    // A cursor without a database is accepted here, and the list test is then skipped.
    if (cursor->db != nullptr) {
        KIV_ASSERT(cursor->db->magic == KIV_DB_MAGIC && cursor->db->llCursors != nullptr);
        KIV_ASSERT_MSG(timesListed(cursor->db->llCursors, cursor) == 1, "a linked cursor is listed once");
    }
    // The comparison works both ways: a table with columns needs the array, while no table, or one
    // with zero columns, requires it to be null.
    const bool hasColumns = cursor->ti != nullptr && sch_tbl_num_cols(cursor->ti) != 0;
    KIV_ASSERT_MSG(hasColumns == (cursor->cvp != nullptr), "the column-value array follows the table");
    if (cursor->vtCtx != nullptr) {
        KIV_ASSERT(cursor->ti != nullptr && sch_tbl_type(cursor->ti) == KIV_TABLE_VIRTUAL);
        KIV_ASSERT(cursor->vtCtx->loadTable != nullptr);
        // Only the low 15 bits are compared, so 0x8003 and 0x0003 both reduce to 3 and match.
        KIV_ASSERT((cursor->vtCtx->loadTable->tableId & 0x7FFFu) == (sch_tbl_index(cursor->ti) & 0x7FFFu));
        // Pointer and size go together: a null sysCtx with size 16 fails, and so does a non-null
        // one with size 0.
        KIV_ASSERT((cursor->vtCtx->sysCtx == nullptr) == (cursor->vtCtx->sysCtxSize == 0));
    }
}

// Cost grows with the square of the list length, since cursorCheck searches the whole list for
// each cursor: 100 cursors mean 10,000 node visits.
void dbCheckCursors(KIV_DB_C db) {
    if (!KIV_ASSERTIONS_ON) return;
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    // Without a list the blob positions are not visited either; checkBlobOwner needs the list to
    // search.
    if (db->llCursors == nullptr) return;
    b_llCheck(db->llCursors);
    for (const B_LL_NODE *node = db->llCursors->head; node != nullptr; node = node->next) {
        const auto *cursor = static_cast<const KIV_CURSOR_S *>(node->ptr);
        // Settles the back pointer first, because cursorCheck would skip its list test for a null
        // db.
        KIV_ASSERT(cursor != nullptr && cursor->db == db);
        cursorCheck(cursor);
    }
    if (db->btBlobInfo != nullptr) {
        BlobOwners owners{db};
        b_btVisit(db->btBlobInfo, checkBlobOwner, &owners);
    }
}
