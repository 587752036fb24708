// key_scan.cpp - moving a key currency through a key across the members of
// a union: finding a value, going to the first or last entry, stepping, and
// finding the place again after the index changed. Each member's instance
// moves in its own index; the entries they stand on are merged into one
// sequence, ordered by value and then, for equal values, by member number
// (ascending forward, descending in reverse); within a member the index
// orders equal values by row slot.
//
// An instance whose entry has not been handed out stays on it until it is
// chosen, so a step moves only the instance chosen last (and the ones that
// turn around). An R-tree has no key order to merge by: the matches of
// several members come member after member (member 0 first going forward,
// the last member first in reverse), each member's in its own walk order.
#include "base/errors/errorapi.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"

namespace {

KIV_DIRECTION applyDir(const KEY_CURR *kc, KIV_DIRECTION dir) {
    KIV_ASSERT(dir == KIV_FORWARD || dir == KIV_REVERSE);
    KIV_ASSERT(kc->keydir == KIV_FORWARD || kc->keydir == KIV_REVERSE);
    return static_cast<KIV_DIRECTION>(static_cast<int>(dir) * static_cast<int>(kc->keydir));
}

void checkCurr(const KEY_CURR *kc, KIV_DB db) {
    KIV_ASSERT(kc != nullptr && kc->ki != nullptr && db != nullptr);
    KIV_ASSERT(kc->db == db && kc->num_inst <= db->no_of_unions);
    KIV_ASSERT(kc->num_inst == 0 || kc->key_inst_curr != nullptr);
    KIV_ASSERT(kc->curr == nullptr || (kc->curr >= kc->key_inst_curr && kc->curr < kc->key_inst_curr + kc->num_inst));
}

bool isRtree(const KEY_CURR *kc) { return sch_key_method(kc->ki) == KIV_KEY_METHOD_RTREE; }

bool ok(KIV_RETCODE rc) { return rc == sOKAY || rc == sNOTFOUND; }

// Whether a comes strictly before b going in dir.
bool before(const KEY_INST_CURR *a, const KEY_INST_CURR *b, KIV_DIRECTION dir) {
    return static_cast<int>(sv_compare_to_key(a->pos.sv, b->pos.sv->values)) * static_cast<int>(dir) == -1;
}

// Whether instance i is visited before instance j going in dir.
bool visitedBefore(KIV_UNO i, KIV_UNO j, KIV_DIRECTION dir) { return dir == KIV_FORWARD ? i < j : i > j; }

// The currency has nothing to stand on: the next step starts at the edges.
void startOver(KEY_CURR *kc) {
    for (KIV_UNO u = 0; u < kc->num_inst; ++u) kc->key_inst_curr[u].lstat = KEYINSTINIT;
    kc->lstat = KEYINIT;
    kc->curr = nullptr;
}

// A step stopped at a limit: the currency keeps where the limit stands.
KIV_RETCODE stopAtLimit(KEY_CURR *kc, KIV_SEARCH_VAL limit) {
    KIV_ASSERT(limit != nullptr && kc->sv != nullptr);
    kc->lstat = KEYNOTFOUND;
    kc->curr = nullptr;
    KIV_TRY(sv_copy(kc->sv, limit));
    return sNOTFOUND;
}

// The R-tree's order across members: the current member's matches are
// walked on, the members before it (in the walk's direction) are done and
// the ones after it have not started. Both stand past an end: the ones
// before past their end in the walk's direction, the ones after past
// their end in the other one, so that a step either way starts exactly the
// members that lie ahead in that direction.
KIV_RETCODE reposRtreeUnion(KEY_CURR *kc, KIV_ERR hErr) {
    KEY_INST_CURR *cur = kc->curr;
    KIV_ASSERT(cur != nullptr);
    const KIV_DIRECTION dir = cur->lastdir;
    const auto at = static_cast<KIV_UNO>(cur - kc->key_inst_curr);
    for (KIV_UNO u = 0; u < kc->num_inst; ++u) {
        KEY_INST_CURR *kic = &kc->key_inst_curr[u];
        if (kic == cur) continue;
        kic->lstat = KEYINSTEOF;
        kic->value_used = KIV_FALSE;
        kic->lastdir = visitedBefore(u, at, dir) ? dir : static_cast<KIV_DIRECTION>(-static_cast<int>(dir));
    }
    return key_repos_inst(cur, dir, hErr);
}

} // namespace

KIV_RETCODE keyscanMatch_union(KEY_CURR *kc, KIV_DIRECTION dir, KIV_SEARCH_VAL sv, KIV_ROWID_T *result) {
    KIV_ASSERT(kc != nullptr && result != nullptr && (dir == KIV_FORWARD || dir == KIV_REVERSE));
    const bool ordered = !isRtree(kc);
    KEY_INST_CURR *chosen = nullptr;
    for (KIV_UNO i = 0; i < kc->num_inst; ++i) {
        const KIV_UNO u = dir == KIV_FORWARD ? i : static_cast<KIV_UNO>(kc->num_inst - 1 - i);
        KEY_INST_CURR *kic = &kc->key_inst_curr[u];
        if (kic->lstat != KEYINSTFOUND) continue;
        KIV_ASSERT(kic->pos.slot != 0);
        // Equal values stay with the member visited first.
        if (chosen == nullptr || (ordered && before(kic, chosen, dir))) chosen = kic;
    }
    if (chosen != nullptr && sv != nullptr && ordered &&
        static_cast<int>(sv_compare_to_key(sv, chosen->pos.sv->values)) * static_cast<int>(dir) == -1)
        chosen = nullptr; // beyond the limit
    if (chosen == nullptr) {
        kc->lstat = KEYNOTFOUND;
        kc->curr = nullptr;
        return sNOTFOUND;
    }
    chosen->value_used = KIV_TRUE;
    *result = kiv_rowidEncode(chosen->dbi->uno, chosen->pos.slot);
    kc->lstat = KEYFOUND;
    kc->curr = chosen;
    return sOKAY;
}

KIV_RETCODE key_find(KEY_CURR *kc, KIV_DIRECTION dir, KIV_SEARCH_VAL sv, KIV_ROWID_T *result, KIV_ERR hErr, KIV_DB db) {
    checkCurr(kc, db);
    dir = applyDir(kc, dir);
    if (hErr == nullptr) hErr = db->head.hErr;
    if (sv == nullptr) {
        // Nothing to find: every member starts over at its edge.
        const KIV_RETCODE rc = keyscanMatch_union(kc, dir, nullptr, result);
        startOver(kc);
        KIV_ASSERT(rc == sNOTFOUND || kc->num_inst == 0);
        return sNOTFOUND;
    }
    bool found = false;
    for (KIV_UNO u = 0; u < kc->num_inst; ++u) {
        KEY_INST_CURR *kic = &kc->key_inst_curr[u];
        KIV_RETCODE rc = key_locpos(kic, dir, sv, 0, hErr);
        if (!ok(rc)) return rc;
        rc = key_handle_result(kic, dir, rc, OP_KEYFIND, hErr);
        if (!ok(rc)) return rc;
        found = found || rc == sOKAY;
    }
    if (found) {
        const KIV_RETCODE rc = keyscanMatch_union(kc, dir, nullptr, result);
        KIV_ASSERT(rc == sOKAY);
        return rc;
    }
    kc->lstat = KEYNOTFOUND;
    kc->curr = nullptr;
    KIV_TRY(sv_copy(kc->sv, sv));
    return KIV_RAISE(hErr, sNOTFOUND, "key_find");
}

KIV_RETCODE key_firstlast(KEY_CURR *kc, KIV_DIRECTION dir, KIV_SEARCH_VAL ctx, KIV_ROWID_T *result, KIV_ERR hErr,
                          KIV_DB db) {
    checkCurr(kc, db);
    dir = applyDir(kc, dir);
    if (hErr == nullptr) hErr = db->head.hErr;
    if (kc->num_inst == 0) return keyscanMatch_union(kc, dir, nullptr, result);
    bool found = false;
    for (KIV_UNO u = 0; u < kc->num_inst; ++u) {
        KEY_INST_CURR *kic = &kc->key_inst_curr[u];
        KIV_RETCODE rc = key_edge(kic, dir, ctx, hErr);
        if (!ok(rc)) return rc;
        rc = key_handle_result(kic, dir, rc, OP_KEYFRSTLAST, hErr);
        if (!ok(rc)) return rc;
        found = found || rc == sOKAY;
    }
    if (!found) {
        // Every member is empty: a later step looks at the edges again.
        startOver(kc);
        return sNOTFOUND;
    }
    return keyscanMatch_union(kc, dir, nullptr, result);
}

KIV_RETCODE key_nextprev(KEY_CURR *kc, KIV_DIRECTION dir, KIV_SEARCH_VAL ctx, KIV_ROWID_T *result, KIV_ERR hErr,
                         KIV_DB db) {
    checkCurr(kc, db);
    dir = applyDir(kc, dir);
    if (hErr == nullptr) hErr = db->head.hErr;
    // An R-tree step's ctx is its search; other keys take it as the limit.
    KIV_SEARCH_VAL limit = isRtree(kc) ? nullptr : ctx;
    if (kc->num_inst == 0) return keyscanMatch_union(kc, dir, limit, result);
    if (kc->num_inst == 1) {
        KEY_INST_CURR *kic = &kc->key_inst_curr[0];
        if (kc->lstat == KEYREPOS) {
            const KIV_DIRECTION at = kc->curr != nullptr ? kc->curr->lastdir : kic->lastdir;
            const KIV_RETCODE rc = key_repos_inst(kic, at, hErr);
            if (!ok(rc)) return rc;
        }
        const KIV_RETCODE rc = key_posnextprev(dir, kic, ctx, hErr);
        if (!ok(rc)) return rc;
        if (rc == sOKAY) {
            KIV_ASSERT(kic->lstat == KEYINSTFOUND);
            if (keyscanMatch_union(kc, dir, limit, result) == sOKAY) {
                if (sch_key_method(kc->ki) == KIV_KEY_METHOD_BTREE) key_read_rows_ahead(kic, dir, limit);
                return sOKAY;
            }
        }
        if (limit != nullptr) return stopAtLimit(kc, limit);
        startOver(kc);
        return sNOTFOUND;
    }
    if (kc->lstat == KEYREPOS) {
        const KIV_RETCODE rc = key_repos_union(kc, db, hErr);
        if (!ok(rc)) return rc;
    }
    for (KIV_UNO u = 0; u < kc->num_inst; ++u) {
        const KIV_RETCODE rc = key_posnextprev(dir, &kc->key_inst_curr[u], ctx, hErr);
        if (!ok(rc)) return rc;
    }
    const KIV_RETCODE rc = keyscanMatch_union(kc, dir, limit, result);
    if (rc == sOKAY) return rc;
    if (limit != nullptr) return stopAtLimit(kc, limit);
    // Every member ran off the end (a step leaves each one on an entry or
    // past its end): the next step starts over.
    for (KIV_UNO u = 0; u < kc->num_inst; ++u) KIV_ASSERT(kc->key_inst_curr[u].lstat == KEYINSTEOF);
    startOver(kc);
    return sNOTFOUND;
}

KIV_RETCODE key_repos_union(KEY_CURR *kc, KIV_DB db, KIV_ERR hErr) {
    checkCurr(kc, db);
    if (hErr == nullptr) hErr = db->head.hErr;
    const KEY_INST_CURR *cur = kc->curr;
    if (cur != nullptr && isRtree(kc) && kc->num_inst > 1) return reposRtreeUnion(kc, hErr);
    const KIV_UNO at = cur != nullptr ? static_cast<KIV_UNO>(cur - kc->key_inst_curr) : 0;
    KIV_RETCODE result = sNOTFOUND;
    bool found = false;
    for (KIV_UNO u = 0; u < kc->num_inst; ++u) {
        KEY_INST_CURR *kic = &kc->key_inst_curr[u];
        KIV_DIRECTION dir = kic->lastdir;
        if (cur != nullptr) {
            // Members before the current one in the merged order have
            // handed out their entries of the value already: they look for
            // it from the other side.
            dir = cur->lastdir;
            if (visitedBefore(u, at, dir)) dir = static_cast<KIV_DIRECTION>(-static_cast<int>(dir));
        }
        const KIV_RETCODE rc = key_repos_inst(kic, dir, hErr);
        if (!ok(rc)) return rc;
        found = found || rc == sOKAY;
        result = rc;
    }
    return found ? sOKAY : result;
}
