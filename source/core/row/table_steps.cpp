// table_steps.cpp - stepping through a table's rows by slot across the
// union members, and counting them.
//
// A step reads each candidate slot through the read-ahead of the item
// floor, which brings the candidate and up to 50 further slots in the
// direction of travel into the cache in one read; the candidates after it
// are then answered from the cache. Forward the read-ahead stops below the
// drawer's next slot. In reverse it stops above slot 2 near the start of
// the drawer (slot 1 is read on its own) and is left out from slot 3 down.
//
// A step that lands on a live row starts loading the rows after it from the
// item cache into the processor's caches, stage by stage, so that a warm
// scan does not wait on each row's cache entry in turn; a forward step
// whose next slot the cache already holds as a live row takes it without
// reading item zero.
//
// A forward step over a table with more slots than half the cache holds
// reads its batches into the member's run instead (dio_scan_run_read), so
// that a walk over a large table neither fills the cache with rows it will
// not read again nor evicts what the cache held; the run answers the steps
// after it while it covers their slots.
#include "core/row/row_engine.h"

#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"

namespace {

constexpr const char *kStepFn = "rec_search";
constexpr int32_t kReadAhead = 50;
// From this slot down the reverse read-ahead is cut to the slots above 2.
constexpr KIV_SLOT kReverseFull = 52;

// The further slots read with a forward candidate: up to kReadAhead, none
// at or beyond the drawer's next slot.
int32_t forwardAhead(KIV_SLOT candidate, KIV_SLOT next) {
    KIV_ASSERT(candidate >= 1 && candidate < next);
    const KIV_SLOT left = next - 1 - candidate;
    return left < static_cast<KIV_SLOT>(kReadAhead) ? static_cast<int32_t>(left) : kReadAhead;
}

// The further slots read with a reverse candidate (as a negative count).
int32_t reverseAhead(KIV_SLOT candidate) {
    KIV_ASSERT(candidate >= 1);
    if (candidate >= kReverseFull) return -kReadAhead;
    if (candidate <= 3) return 0;
    return -static_cast<int32_t>(candidate - 2);
}

// The rows a walk reaches in its next steps, each a stage further in its
// loading every kStageSteps steps (dio_prefetch_rows): the slot kStageSteps
// ahead at the last stage, the one kAheadStages * kStageSteps ahead at the
// first. Only the slots in [1, next) are touched (next: the drawer's next
// slot going forward).
constexpr uint32_t kAheadStages = 5;
constexpr KIV_SLOT kStageSteps = 2;
// No bound on the slots loaded ahead: a slot past the last is not cached,
// and loading it ahead does nothing.
constexpr KIV_SLOT kNoSlotLimit = ~KIV_SLOT{0};

void loadAhead(SCH_TBL_INFO_C ti, KIV_SLOT found, KIV_DIRECTION dir, KIV_SLOT next, DB_INSTANCE *dbi) {
    KIV_SLOT slots[kAheadStages] = {};
    for (uint32_t stage = 0; stage < kAheadStages; ++stage) {
        const KIV_SLOT d = (kAheadStages - stage) * kStageSteps;
        if (dir == KIV_FORWARD ? found + d < next : found > d)
            slots[stage] = dir == KIV_FORWARD ? found + d : found - d;
    }
    dio_prefetch_rows(ti, slots, kAheadStages, dbi);
}

// The drawer's next slot in the member; sNOTFOUND for a drawer that has no
// item zero (no rows).
KIV_RETCODE nextSlot(SCH_TBL_INFO_C ti, KIV_SLOT *next, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_TRY(iz_getnext(sch_tbl_drawer(ti), next, hErr, dbi));
    KIV_ASSERT(*next >= 1);
    return sOKAY;
}

// Reads one candidate with its read-ahead: sOKAY for a live row, eDELETED
// for a slot without one, sNOTFOUND when the member has no more.
KIV_RETCODE readCandidate(SCH_TBL_INFO_C ti, KIV_SLOT candidate, int32_t ahead, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(candidate >= 1 && ahead >= -kReadAhead && ahead <= kReadAhead);
    // Reverse read-ahead never reaches item zero.
    KIV_ASSERT(ahead >= 0 || candidate > static_cast<KIV_SLOT>(-static_cast<int64_t>(ahead)));
    return dio_get_multiple_items(ti, sch_tbl_drawer(ti), candidate, ahead, hErr, dbi);
}

// The first live row at or after *c that the member's run answers for,
// reading a slot the cache gave up since the run was read on its own:
// sOKAY with *found, or sNOTFOUND with *c the first slot past the run (or
// the slot the run does not cover).
KIV_RETCODE fromRun(SCH_TBL_INFO_C ti, KIV_SLOT *c, KIV_SLOT *found, KIV_ERR hErr, DB_INSTANCE *dbi) {
    for (;; ++*c) {
        const uint32_t st = dio_scan_run_state(ti, *c, dbi);
        if (st == 0) return sNOTFOUND;
        if (st == KIV_SCAN_SLOT_DELETED) continue;
        KIV_RETCODE rc = st == KIV_SCAN_SLOT_LIVE ? sOKAY : dio_row_cached(ti, *c, dbi);
        if (rc == sNOTFOUND) rc = readCandidate(ti, *c, 0, hErr, dbi);
        if (rc == sOKAY) {
            *found = *c;
            return sOKAY;
        }
        if (rc != eDELETED) return rc;
    }
}

// The forward step over a table larger than half the cache: its rows come
// in batches into the member's run instead of the cache, from candidate c
// on, below next.
KIV_RETCODE stepThroughRun(SCH_TBL_INFO_C ti, KIV_SLOT c, KIV_SLOT next, KIV_SLOT *found, KIV_ERR hErr,
                           DB_INSTANCE *dbi) {
    while (c < next) {
        KIV_TRY(dio_scan_run_read(ti, c, static_cast<uint32_t>(forwardAhead(c, next)) + 1, hErr, dbi));
        const KIV_RETCODE rc = fromRun(ti, &c, found, hErr, dbi);
        if (rc != sNOTFOUND) return rc;
    }
    return sNOTFOUND;
}

// The first live row of member uno after slot; sNOTFOUND when none.
KIV_RETCODE stepForward(SCH_TBL_INFO_C ti, KIV_SLOT slot, KIV_SLOT *found, KIV_ERR hErr, DB_INSTANCE *dbi) {
    // The run read for an earlier step answers while it covers the slots.
    KIV_SLOT past = slot + 1;
    const KIV_RETCODE fromRunRc = fromRun(ti, &past, found, hErr, dbi);
    if (fromRunRc != sNOTFOUND) return fromRunRc;
    slot = past - 1;
    // A live row the cache holds right after slot is the answer without
    // item zero: slots are handed out in order and never taken back, so a
    // live row's slot lies below the drawer's next one.
    if (dio_row_cached(ti, slot + 1, dbi) == sOKAY) {
        loadAhead(ti, slot + 1, KIV_FORWARD, kNoSlotLimit, dbi);
        *found = slot + 1;
        return sOKAY;
    }
    KIV_SLOT next = 0;
    KIV_TRY(nextSlot(ti, &next, hErr, dbi));
    if (dio_scan_run_suits(ti, next, dbi)) return stepThroughRun(ti, slot + 1, next, found, hErr, dbi);
    for (KIV_SLOT c = slot + 1; c < next; ++c) {
        const KIV_RETCODE rc = readCandidate(ti, c, forwardAhead(c, next), hErr, dbi);
        if (rc == sOKAY) {
            loadAhead(ti, c, KIV_FORWARD, next, dbi);
            *found = c;
            return sOKAY;
        }
        if (rc != eDELETED) return rc;
    }
    return sNOTFOUND;
}

// The last live row of member uno before slot (slot 0: before the drawer's
// next slot); sNOTFOUND when none.
KIV_RETCODE stepReverse(SCH_TBL_INFO_C ti, KIV_SLOT slot, KIV_SLOT *found, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_SLOT start = slot;
    if (start == 0) KIV_TRY(nextSlot(ti, &start, hErr, dbi));
    for (KIV_SLOT c = start - 1; c >= 1; --c) {
        const KIV_RETCODE rc = readCandidate(ti, c, reverseAhead(c), hErr, dbi);
        if (rc == sOKAY) {
            loadAhead(ti, c, KIV_REVERSE, 0, dbi);
            *found = c;
            return sOKAY;
        }
        if (rc != eDELETED) return rc;
    }
    return sNOTFOUND;
}

} // namespace

KIV_RETCODE dbMoveToAdjacentRow(KIV_DB db, KIV_DIRECTION dir, DB_ROWADDR *addr, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC && addr != nullptr);
    KIV_ASSERT(dir == KIV_FORWARD || dir == KIV_REVERSE);
    if (addr->ti == nullptr) return KIV_RAISE(hErr, eNOCURRTYPE, kStepFn);
    const KIV_UNO members = db->no_of_unions;
    KIV_ASSERT(members >= 1 && db->db_inst != nullptr);
    KIV_UNO uno = 0;
    KIV_SLOT slot = kiv_rowidDecode(addr->rowId, &uno);
    if (uno >= members) return KIV_RAISE(hErr, eINVROWIDVAL, kStepFn);
    if (dir == KIV_FORWARD) {
        for (uint32_t u = uno; u < members; ++u, slot = 0) {
            KIV_SLOT found = 0;
            const KIV_RETCODE rc = stepForward(addr->ti, slot, &found, hErr, &db->db_inst[u]);
            if (rc == sOKAY) {
                addr->rowId = kiv_rowidEncode(static_cast<KIV_UNO>(u), found);
                return sOKAY;
            }
            if (rc != sNOTFOUND) return rc;
        }
        return sNOTFOUND;
    }
    // In reverse, row id 0 stands after the last row of the last member.
    if (addr->rowId == 0) uno = static_cast<KIV_UNO>(members - 1);
    for (int32_t u = uno; u >= 0; --u, slot = 0) {
        KIV_SLOT found = 0;
        const KIV_RETCODE rc = stepReverse(addr->ti, slot, &found, hErr, &db->db_inst[u]);
        if (rc == sOKAY) {
            addr->rowId = kiv_rowidEncode(static_cast<KIV_UNO>(u), found);
            return sOKAY;
        }
        if (rc != sNOTFOUND) return rc;
    }
    return sNOTFOUND;
}

KIV_RETCODE dbGetTableRowCount(KIV_DB db, SCH_TBL_INFO_C ti, uint64_t *total, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC && ti != nullptr && total != nullptr);
    KIV_ASSERT(db->no_of_unions >= 1 && db->db_inst != nullptr);
    uint64_t sum = 0;
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u) {
        KIV_SLOT n = 0;
        const KIV_RETCODE rc = iz_gettotal(sch_tbl_drawer(ti), &n, &db->db_inst[u], hErr);
        if (rc == sNOTFOUND) continue;
        KIV_TRY(rc);
        sum += n;
    }
    *total = sum;
    return sOKAY;
}
