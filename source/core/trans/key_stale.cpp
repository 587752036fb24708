// key_stale.cpp - voiding the index positions of key currencies: the
// handle's currency of a key and the currencies of the cursors that walk it
// (key-scan and R-tree window cursors) turn KEYREPOS whenever the key's
// index may have changed under them, and a table's ends of locks and
// rollbacks void every key of it.
#include "psp/kiv_assert.h"
#include "core/trans/trans.h"

namespace {

bool sameKey(SCH_KEY_INFO_C a, SCH_KEY_INFO_C b) {
    return a == b || (sch_key_tbl_ndx(a) == sch_key_tbl_ndx(b) && sch_key_ndx(a) == sch_key_ndx(b));
}

struct ResetCtx {
    SCH_KEY_INFO_C ki;
    KIV_DB db;
    KIV_BOOL_T reshaped;
};

void resetCurr(KEY_CURR *kc, KIV_DB db, KIV_BOOL_T reshaped) {
    if (reshaped)
        keycurr_reshaped(kc, db);
    else
        keycurr_reset(kc, db);
}

KIV_RETCODE resetKeyScan(void *ptr, void *ctx) {
    auto *cursor = static_cast<CURSOR_HEAD *>(ptr);
    const auto *r = static_cast<const ResetCtx *>(ctx);
    KIV_ASSERT(cursor != nullptr && r != nullptr);
    SCH_KEY_INFO_C ki = nullptr;
    if (KEY_CURR *kc = cursorScanCurr(cursor, &ki); kc != nullptr && sameKey(ki, r->ki))
        resetCurr(kc, r->db, r->reshaped);
    return sOKAY;
}

} // namespace

KEY_CURR *cursorScanCurr(CURSOR_HEAD *cursor, SCH_KEY_INFO_C *pki) {
    KIV_ASSERT(cursor != nullptr && pki != nullptr);
    *pki = nullptr;
    if (cursor->ctx == nullptr || cursor->status == CURSOR_STATUS_DROPPED) return nullptr;
    KEY_CURR *kc = nullptr;
    if (cursor->type == CURSOR_TYPE_KEY_SCAN) {
        auto *kctx = static_cast<DB_KEY_CURSOR_CTX *>(cursor->ctx);
        *pki = kctx->ki;
        kc = &kctx->kc;
    } else if (cursor->type == CURSOR_TYPE_RTREE_SCAN) {
        auto *rctx = static_cast<DB_RTREE_CURSOR_CTX *>(cursor->ctx);
        if (rctx->sv.type == KIV_RTREE_NEAREST) return nullptr;
        *pki = rctx->ki;
        kc = &rctx->data.scan.kc;
    } else {
        return nullptr;
    }
    if (*pki == nullptr) return nullptr;
    // A currency not made yet (a context being filled) has no position to void.
    KIV_ASSERT(kc->ki == nullptr || sameKey(kc->ki, *pki));
    return kc->ki != nullptr ? kc : nullptr;
}

void keycurr_reset(KEY_CURR *kc, KIV_DB db) {
    KIV_ASSERT(kc != nullptr && db != nullptr);
    KIV_ASSERT(kc->db == db || kc->db == nullptr);
    if (kc->lstat == KEYFOUND || kc->lstat == KEYNOTFOUND) kc->lstat = KEYREPOS;
    if (kc->ki != nullptr && sch_key_method(kc->ki) == KIV_KEY_METHOD_HASH)
        for (KIV_UNO u = 0; u < kc->num_inst; ++u) kc->key_inst_curr[u].depth = 0;
}

void keycurr_reshaped(KEY_CURR *kc, KIV_DB db) {
    keycurr_reset(kc, db);
    kc->reshaped = KIV_TRUE;
}

void key_reset(SCH_KEY_INFO_C ki, KIV_DB db) { key_reset_entries(ki, db, KIV_TRUE); }

void key_reset_entries(SCH_KEY_INFO_C ki, KIV_DB db, KIV_BOOL_T reshaped) {
    key_reset_others(ki, db, reshaped, nullptr);
}

void key_reset_others(SCH_KEY_INFO_C ki, KIV_DB db, KIV_BOOL_T reshaped, const KEY_CURR *done) {
    KIV_ASSERT(ki != nullptr && db != nullptr);
    KIV_ASSERT(done == nullptr || sameKey(done->ki, ki));
    // The handle holds one currency per key: when done is it, the search
    // would find done again.
    const bool handleDone = done != nullptr && done->handle_owned;
    KIV_ASSERT(!handleDone || done->db == db);
    if ((!handleDone || KIV_ASSERTIONS_ON) && db->btKeyInfo != nullptr && b_btCount(db->btKeyInfo) != 0) {
        KEY_CURR probe{};
        probe.ki = ki;
        auto *kc = static_cast<KEY_CURR *>(b_btFind(db->btKeyInfo, &probe));
        KIV_ASSERT(!handleDone || kc == done);
        if (kc != nullptr && !handleDone) resetCurr(kc, db, reshaped);
    }
    if (db->llCursors != nullptr) {
        ResetCtx ctx{ki, db, reshaped};
        const KIV_RETCODE rc = b_llIterate(db->llCursors, resetKeyScan, &ctx);
        KIV_ASSERT(rc == sOKAY);
        (void)rc; // the walk's callback never fails
    }
}
