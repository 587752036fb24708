// status_cursor.cpp - the cursor over the failed rows of a bulk insert
// (status_cursor.h): its entries, its walk over them, the reads of the
// values given for an entry's input row, clone, close and free, and its
// checker.
//
// The walk steps the entry tree's own cursor. A step from an entry first
// finds that entry again, so anything that moved the tree's cursor in
// between (an entry added, a reversal in place) cannot make it skip or
// repeat one.
#include <algorithm>
#include <cstdint>

#include "core/cursor/cursor.h"
#include "core/cursor/status_cursor.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

constexpr char kInitFn[] = "initializeStatusCursor";
constexpr char kAddFn[] = "statusCursorAddRowStatus";
constexpr char kNextFn[] = "statusCursorNext";
constexpr char kPreviousFn[] = "statusCursorPrevious";
constexpr char kRowStatFn[] = "statusCursorGetRowStat";
constexpr char kColumnFn[] = "cursorReadStatusColumn";
constexpr char kStringFn[] = "cursorReadStatusColumnIntoString";
constexpr char kRowFn[] = "cursorReadStatusRow";
constexpr char kKeyFn[] = "cursorReadStatusKey";
constexpr char kCloneFn[] = "statusCursorClone";

// Entries per node of the entry tree.
constexpr uint32_t kEntrySlots = 32;

DB_STATUS_CURSOR_CTX *ctxOf(const KIV_CURSOR_S *cursor) {
    KIV_ASSERT(cursor != nullptr && cursor->type == CURSOR_TYPE_STATUS && cursor->ctx != nullptr);
    return static_cast<DB_STATUS_CURSOR_CTX *>(cursor->ctx);
}

// The entry the cursor stands on, or NULL. A reversal in place moves the
// cursor to an end without touching its context, so the status decides.
KIV_ROW_STATUS_INFO *current(const KIV_CURSOR_S *cursor) {
    return cursor->status == CURSOR_STATUS_AT_ROW ? ctxOf(cursor)->currRowStatus : nullptr;
}

// The steps in the entries' own order (index ascending).
enum class Natural { First, Next, Last, Previous };

// One step in the entries' own order. Found: the cursor stands on the
// entry. None: it is past the end the step ran towards (after the last
// entry for first and next, before the first for last and previous), with
// sENDOFCURSOR.
KIV_RETCODE natural(KIV_CURSOR cursor, Natural op) {
    DB_STATUS_CURSOR_CTX *ctx = ctxOf(cursor);
    B_BT bt = ctx->btRowStatus;
    const KIV_ROW_STATUS_INFO *from = current(cursor);
    if (from != nullptr) {
        void *again = b_btFind(bt, from); // the tree's cursor back on the entry
        KIV_ASSERT(again == from);
        (void)again;
    }
    void *entry = nullptr;
    const char *info = nullptr;
    switch (op) {
        case Natural::First:
            entry = b_btFirst(bt);
            info = "_statusCursorFirst";
            break;
        case Natural::Next:
            entry = from != nullptr ? b_btNext(bt) : b_btFirst(bt);
            info = "_statusCursorNext";
            break;
        case Natural::Last:
            entry = b_btLast(bt);
            info = "_statusCursorLast";
            break;
        case Natural::Previous:
            entry = from != nullptr ? b_btPrev(bt) : b_btLast(bt);
            info = "_statusCursorPrevious";
            break;
    }
    if (entry != nullptr) {
        ctx->currRowStatus = static_cast<KIV_ROW_STATUS_INFO *>(entry);
        cursor->status = CURSOR_STATUS_AT_ROW;
        KIV_CHECK(statusCursorCheck(cursor));
        return sOKAY;
    }
    ctx->currRowStatus = nullptr;
    const bool ascending = op == Natural::First || op == Natural::Next;
    cursor->status = ascending ? CURSOR_STATUS_AFTER_LAST : CURSOR_STATUS_BEFORE_FIRST;
    KIV_CHECK(statusCursorCheck(cursor));
    return cursorSetErrorStatus(cursor, sENDOFCURSOR, info);
}

// A step of the walk towards ascending indexes (a forward cursor's next, a
// reverse cursor's previous): at the end it ran to there is nowhere to go;
// from the other end it starts at the first entry.
KIV_RETCODE ascend(KIV_CURSOR cursor, const char *info) {
    if (cursor->status == CURSOR_STATUS_AFTER_LAST) return cursorSetErrorStatus(cursor, eINVITERATION, info);
    return natural(cursor, cursor->status == CURSOR_STATUS_BEFORE_FIRST ? Natural::First : Natural::Next);
}

// The mirror of ascend.
KIV_RETCODE descend(KIV_CURSOR cursor, const char *info) {
    if (cursor->status == CURSOR_STATUS_BEFORE_FIRST) return cursorSetErrorStatus(cursor, eINVITERATION, info);
    return natural(cursor, cursor->status == CURSOR_STATUS_AFTER_LAST ? Natural::Last : Natural::Previous);
}

// The row value given for the current entry's input row.
KIV_RETCODE entryRowValue(KIV_CURSOR cursor, const char *info, KIV_ROW_VALUE *out) {
    const KIV_ROW_STATUS_INFO *entry = current(cursor);
    if (entry == nullptr) return cursorSetErrorStatus(cursor, eNOCURRENTROW, info);
    const KIV_ROW_VALUE_ARRAY rva = ctxOf(cursor)->rva;
    if (rva == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, info);
    if (entry->index >= rva->num) return cursorSetErrorStatus(cursor, eRANGE, info);
    KIV_ASSERT(rva->rv != nullptr);
    KIV_ROW_VALUE rv = rva->rv[entry->index];
    if (rv == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, info);
    *out = rv;
    return sOKAY;
}

// The value of column colId in the current entry's row value.
KIV_RETCODE entryColumn(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const char *info, KIV_COL_VALUE **out) {
    KIV_ASSERT(cursor->db != nullptr);
    SCH_COL_INFO_C ci = nullptr;
    KIV_TRY(ncol_check(colId, &ci, cursor->db));
    KIV_ROW_VALUE rv = nullptr;
    KIV_TRY(entryRowValue(cursor, info, &rv));
    KIV_COL_VALUE *cv = rv_find_col(rv, ci);
    if (cv == nullptr) return cursorSetErrorStatus(cursor, sNOTFOUND, info);
    *out = cv;
    return sOKAY;
}

// Where a column lies in a row struct laid out for mult bytes per UTF-8
// character: the stored layout for mult 4 and for the system-files table;
// else each value at its offset for mult, with the has-value bytes of the
// nullable columns in one block after the values, in column order. The
// same layout the row values of a bulk insert are read from.
struct FieldPlace {
    uint32_t off;
    uint32_t len;
    uint32_t hvo; // 0: the column has no has-value byte
};

class RowLayout {
  public:
    RowLayout(SCH_TBL_INFO_C ti, uint32_t mult)
        : mult_(mult), stored_(mult == 4 || sch_tbl_index(ti) == SCH_SYSFILES_TABLE_INDEX),
          hvBlock_(sch_tbl_has_value_offset_with_mult(ti, mult)) {}

    // Columns are asked for in column order.
    FieldPlace next(SCH_COL_INFO_C col) {
        const bool nullable = sch_col_has_value_offset(col) != 0;
        FieldPlace p{0, sch_col_byte_len(col), 0};
        if (stored_) {
            p.off = sch_col_offset(col);
            p.hvo = sch_col_has_value_offset(col);
        } else {
            p.off = sch_col_offset_with_mult(col, mult_, &p.len);
            if (nullable) p.hvo = hvBlock_ + hvNext_++;
        }
        return p;
    }

  private:
    uint32_t mult_;
    bool stored_;
    uint32_t hvBlock_;
    uint32_t hvNext_ = 0;
};

// The row values copied into another array, in tag.
KIV_RETCODE copyRowValues(KIV_ROW_VALUE_ARRAY src, PSP_MEMTAG tag, KIV_ROW_VALUE_ARRAY *out) {
    KIV_ROW_VALUE_ARRAY dst = nullptr;
    KIV_TRY(rva_create(&dst, src->ti, src->num, tag));
    KIV_RETCODE rc = sOKAY;
    for (uint32_t i = 0; i < src->num && rc == sOKAY; ++i) {
        const KIV_ROW_VALUE from = src->rv[i];
        KIV_ROW_VALUE to = dst->rv[i];
        if (from == nullptr) {
            // An input row without values reads as such in the copy too.
            rv_destroy(to);
            dst->rv[i] = nullptr;
            continue;
        }
        KIV_ASSERT(from->num_values == to->num_values);
        for (KIV_COL_INDEX c = 0; c < to->num_values && rc == sOKAY; ++c) {
            SCH_COL_INFO_C ci = to->values[c].ci;
            KIV_ASSERT(sch_col_ndx(ci) == sch_col_ndx(from->values[c].ci));
            KIV_VALUE *v = &to->values[c].value;
            rc = sch_col_copy_fcn(ci, v, &from->values[c].value, SIZE_MAX, tag);
            if (rc == sOKAY) continue;
            // A copy cut short is no copy: the entry keeps no payload.
            if (rc > 0) {
                sch_col_free_fcn(ci, v, tag);
                rc = eBADDATALEN;
            }
            v->status = vsNOVAL;
            v->vt.u64v = 0;
        }
    }
    if (rc != sOKAY) {
        rva_destroy(dst);
        return rc;
    }
    *out = dst;
    return sOKAY;
}

// b_btVisit's walk over a source's entries into a destination cursor.
struct EntryCopy {
    KIV_CURSOR dest;
    KIV_RETCODE rc;
};

void copyEntry(void *item, void *arg) {
    auto *copy = static_cast<EntryCopy *>(arg);
    if (copy->rc != sOKAY) return;
    const auto *from = static_cast<const KIV_ROW_STATUS_INFO *>(item);
    KIV_CURSOR dest = copy->dest;
    auto *to = kiv::tagNew<KIV_ROW_STATUS_INFO>(dest->tag);
    if (to == nullptr) {
        copy->rc = eNOMEMORY;
        return;
    }
    *to = *from;
    copy->rc = b_btAdd(ctxOf(dest)->btRowStatus, to);
    if (copy->rc != sOKAY) PSP_FREE_MEM(to, dest->tag);
}

struct EntryFind {
    const KIV_ROW_STATUS_INFO *entry;
    bool found;
    uint32_t entries;
};

} // namespace

KIV_COMPARE btCompareRowStatusInfo(const void *a, const void *b, void *) {
    const uint32_t x = static_cast<const KIV_ROW_STATUS_INFO *>(a)->index;
    const uint32_t y = static_cast<const KIV_ROW_STATUS_INFO *>(b)->index;
    return x < y ? KIV_LT : (x > y ? KIV_GT : KIV_EQ);
}

KIV_RETCODE initializeStatusCursor(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROW_VALUE_ARRAY rva, KIV_CURSOR cursor) {
    KIV_ASSERT(db != nullptr && ti != nullptr && cursor != nullptr);
    KIV_ASSERT(rva == nullptr || sch_tbl_index(rva->ti) == sch_tbl_index(ti));
    KIV_TRY(cursorInitialize(cursor, ti, db));
    auto *ctx = kiv::tagNew<DB_STATUS_CURSOR_CTX>(cursor->tag);
    if (ctx == nullptr) return cursorSetErrorStatus(cursor, eNOMEMORY, kInitFn);
    const KIV_RETCODE rc =
        B_BT_CREATE("RowStatusInfo", btCompareRowStatusInfo, kEntrySlots, 0, nullptr, &ctx->btRowStatus);
    if (rc != sOKAY) {
        PSP_FREE_MEM(ctx, cursor->tag);
        return cursorSetErrorStatus(cursor, rc, kInitFn);
    }
    ctx->rva = rva;
    cursor->type = CURSOR_TYPE_STATUS;
    cursor->fcns = &statusCursorFcns;
    cursor->status = CURSOR_STATUS_BEFORE_FIRST;
    cursor->curr_row = 0;
    cursor->ctx = ctx;
    KIV_CHECK(cursorCheck(cursor));
    KIV_CHECK(statusCursorCheck(cursor));
    return sOKAY;
}

KIV_RETCODE statusCursorAddRowStatus(KIV_CURSOR cursor, KIV_RETCODE rc, uint32_t index) {
    DB_STATUS_CURSOR_CTX *ctx = ctxOf(cursor);
    auto *entry = kiv::tagNew<KIV_ROW_STATUS_INFO>(cursor->tag);
    if (entry == nullptr) return cursorSetErrorStatus(cursor, eNOMEMORY, kAddFn);
    entry->rc = rc;
    entry->index = index;
    const KIV_RETCODE added = b_btAdd(ctx->btRowStatus, entry);
    if (added != sOKAY) {
        PSP_FREE_MEM(entry, cursor->tag);
        return cursorSetErrorStatus(cursor, added, kAddFn);
    }
    KIV_CHECK(statusCursorCheck(cursor));
    return sOKAY;
}

KIV_RETCODE statusCursorFirst(KIV_CURSOR cursor) {
    return natural(cursor, cursor->order == KIV_FORWARD ? Natural::First : Natural::Last);
}

KIV_RETCODE statusCursorLast(KIV_CURSOR cursor) {
    return natural(cursor, cursor->order == KIV_FORWARD ? Natural::Last : Natural::First);
}

KIV_RETCODE statusCursorNext(KIV_CURSOR cursor) {
    return cursor->order == KIV_FORWARD ? ascend(cursor, kNextFn) : descend(cursor, kNextFn);
}

KIV_RETCODE statusCursorPrevious(KIV_CURSOR cursor) {
    return cursor->order == KIV_FORWARD ? descend(cursor, kPreviousFn) : ascend(cursor, kPreviousFn);
}

KIV_RETCODE statusCursorGetCount(KIV_CURSOR cursor, uint64_t *count) {
    if (count != nullptr) *count = b_btCount(ctxOf(cursor)->btRowStatus);
    return sOKAY;
}

KIV_RETCODE statusCursorGetTableId(KIV_CURSOR cursor, KIV_TABLE_ID *tableId) {
    KIV_ASSERT(cursor != nullptr && cursor->ti != nullptr && tableId != nullptr);
    *tableId = sch_tbl_constant(cursor->ti);
    return sOKAY;
}

KIV_RETCODE statusCursorGetRowStat(KIV_CURSOR cursor, KIV_ROW_STATUS_INFO *info) {
    KIV_ASSERT(info != nullptr);
    const KIV_ROW_STATUS_INFO *entry = current(cursor);
    if (entry == nullptr) return cursorSetErrorStatus(cursor, eNOCURRENTROW, kRowStatFn);
    info->rc = entry->rc;
    info->index = entry->index;
    return sOKAY;
}

KIV_RETCODE cursorReadStatusColumn(KIV_CURSOR cursor, KIV_COLUMN_ID colId, void *buffer, size_t bytesIn,
                                   size_t *bytesOut) {
    KIV_COL_VALUE *cv = nullptr;
    KIV_TRY(entryColumn(cursor, colId, kColumnFn, &cv));
    size_t size = bytesIn;
    KIV_RETCODE rc = sch_col_copy_to_buff_fcn(cv->ci, buffer, &size, nullptr, &cv->value);
    if (rc != sOKAY) rc = cursorSetErrorStatus(cursor, rc, kColumnFn);
    if (rc < 0) return rc;
    // A NULL, a value not given and a large object write nothing here.
    const bool wrote = cv->value.status == vsOKAY && !sch_col_is_lob(cv->ci);
    if (bytesOut != nullptr) *bytesOut = wrote ? size : 0;
    return rc;
}

KIV_RETCODE cursorReadStatusColumnIntoString(KIV_CURSOR cursor, KIV_COLUMN_ID colId, char *buffer, size_t bytesIn,
                                             size_t *bytesOut) {
    KIV_COL_VALUE *cv = nullptr;
    KIV_TRY(entryColumn(cursor, colId, kStringFn, &cv));
    size_t size = bytesIn;
    KIV_RETCODE rc = sch_col_copy_to_str_fcn(cv->ci, cursor->db->config.time_zone, buffer, &size, nullptr, &cv->value);
    if (rc != sOKAY) rc = cursorSetErrorStatus(cursor, rc, kStringFn);
    if (rc < 0) return rc;
    if (bytesOut != nullptr) *bytesOut = size;
    return rc;
}

KIV_RETCODE cursorReadStatusRow(KIV_CURSOR cursor, void *buffer, size_t bytesIn, size_t *bytesOut) {
    KIV_ROW_VALUE rv = nullptr;
    KIV_TRY(entryRowValue(cursor, kRowFn, &rv));
    if (buffer == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kRowFn);
    KIV_ASSERT(cursor->db != nullptr && cursor->ti != nullptr);
    const uint32_t mult = cursor->db->config.bytes_per_utf8_char;
    KIV_ASSERT(mult >= 1 && mult <= 4);
    const size_t rowLen = sch_tbl_byte_len_ex(cursor->ti, mult);
    if (bytesIn == 0) bytesIn = rowLen;
    auto *bytes = static_cast<uint8_t *>(buffer);
    RowLayout layout(cursor->ti, mult);
    KIV_RETCODE result = sOKAY;
    for (KIV_COL_INDEX i = 0; i < rv->num_values; ++i) {
        SCH_COL_INFO_C col = rv->values[i].ci;
        const KIV_VALUE *value = &rv->values[i].value;
        const FieldPlace p = layout.next(col);
        KIV_ASSERT(p.off + p.len <= rowLen && (p.hvo == 0 || p.hvo < rowLen));
        KIV_HAS_VALUE_T *hv = nullptr;
        if (p.hvo != 0) {
            if (p.hvo < bytesIn)
                hv = bytes + p.hvo;
            else
                result = sTRUNCATE;
        }
        if (value->status == vsNOVAL) {
            // Not given: nothing to write, read back as NULL.
            if (hv != nullptr) *hv = 0;
            continue;
        }
        KIV_RETCODE rc = sOKAY;
        if (sch_col_is_lob(col)) {
            // A large object lives outside the row: only its has-value byte.
            rc = sch_col_copy_to_buff_fcn(col, nullptr, nullptr, hv, value);
        } else if (p.off >= bytesIn) {
            rc = sTRUNCATE;
        } else {
            // The field's room, and never past the buffer (a room of 0 would
            // let the copy write the whole value).
            KIV_ASSERT(p.len != 0);
            size_t room = std::min<size_t>(p.len, bytesIn - p.off);
            rc = sch_col_copy_to_buff_fcn(col, bytes + p.off, &room, hv, value);
        }
        if (rc < 0) return cursorSetErrorStatus(cursor, rc, kRowFn);
        if (rc != sOKAY) result = rc;
    }
    if (bytesOut != nullptr) *bytesOut = std::min(bytesIn, rowLen);
    return result == sOKAY ? sOKAY : cursorSetErrorStatus(cursor, result, kRowFn);
}

KIV_RETCODE cursorReadStatusKey(KIV_CURSOR cursor, SCH_KEY_INFO_C, void *, size_t, size_t *) {
    return cursorSetErrorStatus(cursor, eNOTIMPLEMENTED, kKeyFn);
}

KIV_RETCODE statusCursorClone(KIV_CURSOR source, KIV_BOOL_T reverse, KIV_CURSOR dest) {
    KIV_ASSERT(dest != nullptr && dest != source);
    const DB_STATUS_CURSOR_CTX *from = ctxOf(source);
    KIV_TRY(initializeStatusCursor(source->db, source->ti, nullptr, dest));
    DB_STATUS_CURSOR_CTX *to = ctxOf(dest);
    EntryCopy copy{dest, sOKAY};
    b_btVisit(from->btRowStatus, copyEntry, &copy);
    KIV_RETCODE rc = copy.rc;
    if (rc == sOKAY && from->rva != nullptr) rc = copyRowValues(from->rva, dest->tag, &to->rva);
    if (rc != sOKAY) {
        statusCursorClose(dest);
        return cursorSetErrorStatus(dest, rc, kCloneFn);
    }
    if (reverse) {
        dest->order = source->order == KIV_FORWARD ? KIV_REVERSE : KIV_FORWARD;
        dest->status = dest->order == KIV_FORWARD ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
    } else {
        dest->order = source->order;
        dest->status = source->status;
        // The copy stands on the copy of the source's entry.
        if (const KIV_ROW_STATUS_INFO *at = current(source); at != nullptr) {
            to->currRowStatus = static_cast<KIV_ROW_STATUS_INFO *>(b_btFind(to->btRowStatus, at));
            KIV_ASSERT(to->currRowStatus != nullptr);
        }
    }
    KIV_CHECK(statusCursorCheck(dest));
    return getRetcodeForCursorStatus(dest);
}

void statusCursorClose(KIV_CURSOR cursor) {
    DB_STATUS_CURSOR_CTX *ctx = ctxOf(cursor);
    while (void *entry = b_btDeleteFirst(ctx->btRowStatus)) PSP_FREE_MEM(entry, cursor->tag);
    ctx->currRowStatus = nullptr;
    cursor->status = cursor->order == KIV_FORWARD ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
    KIV_CHECK(statusCursorCheck(cursor));
}

void statusCursorFree(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr && cursor->type == CURSOR_TYPE_STATUS);
    if (cursor->ctx == nullptr) return;
    statusCursorClose(cursor);
    DB_STATUS_CURSOR_CTX *ctx = ctxOf(cursor);
    b_btDestroy(ctx->btRowStatus);
    rva_destroy(ctx->rva);
    PSP_FREE_MEM(ctx, cursor->tag);
    cursor->ctx = nullptr;
}

void statusCursorCheck(const KIV_CURSOR_S *cursor) {
    if (!KIV_ASSERTIONS_ON) return;
    const DB_STATUS_CURSOR_CTX *ctx = ctxOf(cursor);
    KIV_ASSERT(cursor->magic == KIV_CURSOR_MAGIC && cursor->fcns == &statusCursorFcns);
    KIV_ASSERT(cursor->ti != nullptr && cursor->curr_row == 0);
    KIV_ASSERT(cursor->order == KIV_FORWARD || cursor->order == KIV_REVERSE);
    KIV_ASSERT(ctx->btRowStatus != nullptr);
    b_btCheck(ctx->btRowStatus);
    switch (cursor->status) {
        case CURSOR_STATUS_AT_ROW: {
            EntryFind find{ctx->currRowStatus, false, 0};
            b_btVisit(
                ctx->btRowStatus,
                [](void *item, void *arg) {
                    auto *f = static_cast<EntryFind *>(arg);
                    f->found = f->found || item == f->entry;
                    ++f->entries;
                },
                &find);
            KIV_ASSERT_MSG(find.found, "a status cursor on an entry stands on one of its own");
            KIV_ASSERT(find.entries == b_btCount(ctx->btRowStatus));
            break;
        }
        case CURSOR_STATUS_BEFORE_FIRST:
        case CURSOR_STATUS_AFTER_LAST:
        case CURSOR_STATUS_DROPPED:
            break;
        default:
            KIV_ASSERT_MSG(false, "status cursor status 0x%x", static_cast<unsigned>(cursor->status));
            break;
    }
    if (const _KIV_ROW_VALUE_ARRAY *rva = ctx->rva; rva != nullptr) {
        KIV_ASSERT(sch_tbl_index(rva->ti) == sch_tbl_index(cursor->ti));
        KIV_ASSERT(rva->num == 0 || rva->rv != nullptr);
        for (uint32_t i = 0; i < rva->num; ++i) {
            const _KIV_ROW_VALUE *rv = rva->rv[i];
            if (rv == nullptr) continue;
            KIV_ASSERT(sch_tbl_index(rv->ti) == sch_tbl_index(cursor->ti));
            KIV_ASSERT(rv->num_values == sch_tbl_num_cols(cursor->ti));
        }
    }
}
