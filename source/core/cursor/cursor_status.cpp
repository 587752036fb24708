// cursor_status.cpp - what a cursor's position means to its callers: the
// result code of a position, the public status (in the walking direction),
// the comparison of positions at either end or against a sentinel, and the
// one place where cursors raise their results on their database's error
// handle.
#include "core/cursor/cursor.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"

// Passes rc and info to kivErrorEx on the error handle of the cursor's database and returns its
// result, so a caller can raise and return in one statement. __FILE__ and __LINE__ name this
// function whoever calls it, so info is what tells the callers apart.
KIV_RETCODE cursorSetErrorStatus(const KIV_CURSOR_S *cursor, KIV_RETCODE rc, const char *info) {
    KIV_ASSERT(cursor != nullptr);
    // A cursor can lack a database; the raise then goes out with a null handle instead of reading
    // through db.
    KIV_ERR hErr = cursor->db != nullptr ? cursor->db->head.hErr : nullptr;
    return kivErrorEx(hErr, rc, info, nullptr, 0, 0, __FILE__, __LINE__);
}

// The clone functions end with this call, so a completed clone can still return something other
// than sOKAY: a reversed row-range clone stands at an end and gives sENDOFCURSOR.
KIV_RETCODE getRetcodeForCursorStatus(const KIV_CURSOR_S *cursor) {
    KIV_ASSERT(cursor != nullptr && cursor->magic == KIV_CURSOR_MAGIC);
    KIV_RETCODE rc = sOKAY;
    switch (cursor->status) {
        case CURSOR_STATUS_ROW_GONE:
            rc = eSINGLETONDELETED;
            break;
        case CURSOR_STATUS_SET_GONE:
            rc = eOWNERDELETED;
            break;
        case CURSOR_STATUS_BETWEEN_KEYS:
        case CURSOR_STATUS_BETWEEN_ROWS:
        case CURSOR_STATUS_DELETED:
        case CURSOR_STATUS_JUST_BEFORE:
        case CURSOR_STATUS_JUST_AFTER:
        case CURSOR_STATUS_KEY_CHANGED:
            rc = sNOTFOUND;
            break;
        case CURSOR_STATUS_BEFORE_FIRST:
        case CURSOR_STATUS_AFTER_LAST:
            rc = sENDOFCURSOR;
            break;
        case CURSOR_STATUS_UNLINKED:
            rc = sNOTINCURSOR;
            break;
        case CURSOR_STATUS_RELINKED:
            rc = sUPDATEDPOSITION;
            break;
        // A status added without a case of its own lands here and fails the assertion; with
        // assertions off it would pass as sOKAY.
        default:
            // On a row, without position, or dropped: nothing to report.
            KIV_ASSERT(cursor->status == CURSOR_STATUS_AT_ROW || cursor->status == CURSOR_STATUS_NOT_AT_ROW ||
                       cursor->status == CURSOR_STATUS_DROPPED);
            return sOKAY;
    }
    return cursorSetErrorStatus(cursor, rc, nullptr);
}

KIV_CURSOR_STATUS cursorPublicStatus(const KIV_CURSOR_S *cursor) {
    KIV_ASSERT(cursor != nullptr && cursor->magic == KIV_CURSOR_MAGIC);
    const bool forward = cursorWalksNaturally(cursor);
    switch (cursor->status) {
        case CURSOR_STATUS_NOT_AT_ROW:
            return CURSOR_NOT_AT_ROW;
        case CURSOR_STATUS_BETWEEN_ROWS:
        case CURSOR_STATUS_BETWEEN_KEYS:
        case CURSOR_STATUS_JUST_BEFORE:
        case CURSOR_STATUS_JUST_AFTER:
            return CURSOR_BETWEEN;
        case CURSOR_STATUS_DELETED:
            return CURSOR_DELETED;
        case CURSOR_STATUS_KEY_CHANGED:
            return CURSOR_CHANGED;
        case CURSOR_STATUS_UNLINKED:
        case CURSOR_STATUS_RELINKED:
            return CURSOR_UNLINKED;
        case CURSOR_STATUS_ROW_GONE:
            return CURSOR_ROW_GONE;
        case CURSOR_STATUS_SET_GONE:
            return CURSOR_SET_GONE;
        case CURSOR_STATUS_DROPPED:
            return CURSOR_DROPPED;
        // The private ends are those of the natural order; the public ones
        // those of the walk.
        case CURSOR_STATUS_BEFORE_FIRST:
            // A reverse walk begins at the natural end: its private AFTER_LAST is reported as
            // CURSOR_BEFORE_FIRST, and this line gives the mirror case.
            return forward ? CURSOR_BEFORE_FIRST : CURSOR_AFTER_LAST;
        case CURSOR_STATUS_AFTER_LAST:
            return forward ? CURSOR_AFTER_LAST : CURSOR_BEFORE_FIRST;
        default:
            return CURSOR_AT_ROW;
    }
}

// Answers in natural order, -1 when c1 lies before c2, whatever c1's direction;
// recCursorComparison then multiplies by the sign of c1's order. A sentinel c2 is known by its
// type and means an end of c1's own walk, while another cursor's end is known by its status and is
// already natural.
KIV_RETCODE compareSpecialPositions(const KIV_CURSOR_S *c1, const KIV_CURSOR_S *c2, KIV_CURSOR_COMPARE *pCompare) {
    KIV_ASSERT(c1 != nullptr && c2 != nullptr && pCompare != nullptr);
    KIV_ASSERT(c1->order == KIV_FORWARD || c1->order == KIV_REVERSE);
    const bool forward = c1->order == KIV_FORWARD;
    const int dir = forward ? 1 : -1;
    const bool toAfterLast = c2->type == CURSOR_TYPE_AFTER_LAST;
    const bool toBeforeFirst = c2->type == CURSOR_TYPE_BEFORE_FIRST;
    int raw = 0;
    if (c1->status == CURSOR_STATUS_AFTER_LAST) {
        // With c1 at the natural end, the after-last sentinel is the same place for a forward walk
        // (0), but the natural start for a reverse one, so c1 lies after it (1).
        if (toAfterLast)
            raw = forward ? 0 : 1;
        else if (toBeforeFirst)
            raw = forward ? 1 : 0;
        else
            raw = c2->status == CURSOR_STATUS_AFTER_LAST ? 0 : 1;
    } else if (c1->status == CURSOR_STATUS_BEFORE_FIRST) {
        if (toAfterLast)
            raw = forward ? -1 : 0;
        else if (toBeforeFirst)
            raw = forward ? 0 : -1;
        else
            raw = c2->status == CURSOR_STATUS_BEFORE_FIRST ? 0 : -1;
    } else if (toAfterLast) {
        // c1 is at neither end from here on. Forward, the after-last sentinel is above it (-1); in
        // reverse it is the natural start, below it (1).
        raw = -dir;
    } else if (toBeforeFirst) {
        raw = dir;
    } else if (c2->status == CURSOR_STATUS_AFTER_LAST) {
        raw = -1;
    } else if (c2->status == CURSOR_STATUS_BEFORE_FIRST) {
        raw = 1;
    } else {
        // Returned unraised and with *pCompare untouched; recCursorComparison takes it as equal.
        return sNOTFOUND; // neither position is special
    }
    *pCompare = static_cast<KIV_CURSOR_COMPARE>(raw);
    return sOKAY;
}
