// cursor_key_check.cpp - the whole-structure checker of a key cursor
// (cursor_key.h): its context, currency, table, bounds, and its status
// against its current row and its currency. The kind's moves run it after
// each change in assertion builds; tests call keyCursorFault after each
// step.
#include "core/cursor/cursor_key.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"

using kiv::keycursor::entryRowId;
using kiv::keycursor::sameKey;
using kiv::keycursor::sameTable;

namespace {

bool keyTable(const KIV_CURSOR_FUNCTION_TABLE_S *f) {
    return f == &keyCursorFcns || f == &rowIdKeyCursorFcns || f == &keyRangeCursorFcns;
}

// Statuses at which the cursor is on or next to curr_row.
bool nearRow(KIV_PRIVATE_CURSOR_STATUS st) {
    switch (st) {
        case CURSOR_STATUS_AT_ROW:
        case CURSOR_STATUS_JUST_BEFORE:
        case CURSOR_STATUS_JUST_AFTER:
        case CURSOR_STATUS_DELETED:
        case CURSOR_STATUS_KEY_CHANGED:
            return true;
        default:
            return false;
    }
}

const char *currencyFault(const KIV_CURSOR_S *cursor, const DB_KEY_CURSOR_CTX *ctx) {
    const KEY_CURR *kc = &ctx->kc;
    if (!sameKey(kc->ki, ctx->ki)) return "the currency belongs to another key";
    if (kc->db != cursor->db) return "the currency belongs to another database";
    if (kc->keydir != KIV_FORWARD) return "the currency does not walk forward";
    if (cursor->db == nullptr || kc->num_inst != cursor->db->no_of_unions || kc->key_inst_curr == nullptr)
        return "the currency lacks an instance per union member";
    if (kc->sv == nullptr) return "the currency has no search value";
    if (kc->curr != nullptr && (kc->curr < kc->key_inst_curr || kc->curr >= kc->key_inst_curr + kc->num_inst))
        return "the currency's current instance is not one of its own";
    for (KIV_UNO u = 0; u < kc->num_inst; ++u) {
        const KEY_INST_CURR *kic = &kc->key_inst_curr[u];
        if (kic->kc != kc || kic->dbi != &cursor->db->db_inst[u] || kic->pos.sv == nullptr)
            return "an instance of the currency is not its member's";
    }
    return nullptr;
}

const char *boundFault(const KIV_CURSOR_S *cursor, const DB_KEY_CURSOR_CTX *ctx) {
    const bool bounds = ctx->range_start != nullptr || ctx->range_end != nullptr;
    if (ctx->range_start != nullptr && !sameKey(ctx->range_start->ki, ctx->ki)) return "a bound of another key";
    if (ctx->range_end != nullptr && !sameKey(ctx->range_end->ki, ctx->ki)) return "a bound of another key";
    const bool rowIdKey = sch_key_method(ctx->ki) == KIV_KEY_METHOD_ROWID;
    if (cursor->fcns == &keyCursorFcns && (bounds || rowIdKey)) return "a plain key walk with bounds or a row-id key";
    if (cursor->fcns == &rowIdKeyCursorFcns && (bounds || !rowIdKey)) return "a row-id walk of another key";
    return nullptr;
}

const char *positionFault(const KIV_CURSOR_S *cursor, const DB_KEY_CURSOR_CTX *ctx) {
    const KIV_PRIVATE_CURSOR_STATUS st = cursor->status;
    const bool rowIdKey = sch_key_method(ctx->ki) == KIV_KEY_METHOD_ROWID;
    switch (st) {
        case CURSOR_STATUS_BEFORE_FIRST:
        case CURSOR_STATUS_AFTER_LAST:
        case CURSOR_STATUS_BETWEEN_KEYS:
            if (cursor->curr_row != 0) return "a position without row names one";
            break;
        case CURSOR_STATUS_BETWEEN_ROWS:
            if (!rowIdKey) return "between rows on a key that is not the row id";
            break;
        default:
            if (!nearRow(st)) return "a status no key cursor takes";
            break;
    }
    // A row-id key's value is the row id: between rows or on a row, it lies
    // inside the bounds.
    if (rowIdKey && (nearRow(st) || st == CURSOR_STATUS_BETWEEN_ROWS) &&
        kiv::keycursor::rowIdInCursorRange(cursor, cursor->curr_row) != 0)
        return "the cursor's row lies outside its bounds";
    if (!nearRow(st)) {
        if (st == CURSOR_STATUS_BETWEEN_KEYS && isSearchValueInCursorRange(cursor, ctx->kc.sv, nullptr, nullptr) != 0)
            return "between keys outside the bounds";
        return nullptr;
    }
    uint8_t uno = 0;
    if (cursor->curr_row == 0 || kiv_rowidDecode(cursor->curr_row, &uno) == 0 || uno >= ctx->kc.num_inst)
        return "a position on a row names no row";
    if (rowIdKey) return nullptr; // walked by row id: the currency is not used
    const KEY_INST_CURR *cur = ctx->kc.curr;
    if (cur == nullptr || entryRowId(cur) != cursor->curr_row) return "the currency is not on the cursor's row";
    // A key changed through this cursor may have carried the row anywhere,
    // and the row may have been deleted since.
    if (st != CURSOR_STATUS_KEY_CHANGED && st != CURSOR_STATUS_DELETED &&
        isSearchValueInCursorRange(cursor, cur->pos.sv, nullptr, nullptr) != 0)
        return "the cursor's row lies outside its bounds";
    return nullptr;
}

} // namespace

const char *keyCursorFault(const KIV_CURSOR_S *cursor) {
    if (cursor == nullptr || cursor->magic != KIV_CURSOR_MAGIC) return "not a valid cursor";
    if (cursor->type != CURSOR_TYPE_KEY_SCAN) return "not a key cursor";
    if (cursor->ctx == nullptr) return "a key cursor without context";
    if (!keyTable(cursor->fcns)) return "a key cursor with another kind's operations";
    if (cursor->order != KIV_FORWARD && cursor->order != KIV_REVERSE) return "a direction that is neither way";
    const auto *ctx = static_cast<const DB_KEY_CURSOR_CTX *>(cursor->ctx);
    if (cursor->status == CURSOR_STATUS_DROPPED) return nullptr; // its key, maybe its table, is gone
    if (ctx->ki == nullptr) return "a key cursor without key that is not dropped";
    if (!sameTable(sch_key_table(ctx->ki), cursor->ti)) return "the key is not one of the cursor's table";
    if (const char *f = currencyFault(cursor, ctx); f != nullptr) return f;
    if (const char *f = boundFault(cursor, ctx); f != nullptr) return f;
    return positionFault(cursor, ctx);
}

void keyCursorCheck(const KIV_CURSOR_S *cursor) {
    if (!KIV_ASSERTIONS_ON) return;
    cursorCheck(cursor);
    const char *fault = keyCursorFault(cursor);
    KIV_ASSERT_MSG(fault == nullptr, "key cursor: %s", fault);
}
