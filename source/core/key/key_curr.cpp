// key_curr.cpp - key currencies: their making and freeing, the handle's
// registry of them (btKeyInfo), what a key's drop does to the currencies and
// cursors over it, and placing a currency on a given row.
#include "base/errors/errorapi.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"

namespace {

// Builds, hands out and tears down key currencies, each a KEY_CURR with one KEY_INST_CURR per
// union of the database. getKeyCurr returns the one a tree holds for the key, or has allocKeyCurr
// and initKeyCurr make one and adds it, after which the tree's copy is freed through removeKeyCurr
// or resetKeyInfo. Currencies embedded in cursors are instead emptied in place by dropKeyScan.
// Lookups and drops match keys by table and key index, so a descriptor must stay readable while a
// currency or cursor refers to it.
KIV_COMPARE order(uint32_t a, uint32_t b) { return a < b ? KIV_LT : (a > b ? KIV_GT : KIV_EQ); }

// The table index decides first and the key index breaks ties, so (1, 5) sorts before (2, 0). Two
// descriptors at different addresses still match when both numbers agree.
KIV_COMPARE byKey(SCH_KEY_INFO_C a, SCH_KEY_INFO_C b) {
    const KIV_COMPARE c = order(sch_key_tbl_ndx(a), sch_key_tbl_ndx(b));
    return c != KIV_EQ ? c : order(sch_key_ndx(a), sch_key_ndx(b));
}

void cleanupInstance(KEY_INST_CURR *kic) {
    sv_destroy(kic->pos.sv);
    sv_destroy(kic->tmpsv1);
    sv_destroy(kic->tmpsv2);
    kic->pos.sv = kic->tmpsv1 = kic->tmpsv2 = nullptr;
    if (kic->leaf != nullptr) PSP_FREE_MEM(kic->leaf, kic->kc->tag);
    kic->leaf = nullptr;
    if (kic->ahead != nullptr) {
        sv_destroy(kic->ahead->sv);
        PSP_FREE_MEM(kic->ahead, kic->kc->tag);
    }
    kic->ahead = nullptr;
}

KIV_RETCODE initInstance(KEY_CURR *kc, KIV_UNO uno, KEY_INST_CURR *kic) {
    *kic = KEY_INST_CURR{};
    kic->lstat = KEYINSTINIT;
    kic->lastdir = KIV_FORWARD;
    // This back pointer ties the instance to the address of kc: a KEY_CURR copied or moved after
    // its init would leave its instances pointing at the old one.
    kic->kc = kc;
    kic->dbi = &kc->db->db_inst[uno];
    KIV_RETCODE rc = sv_create(&kic->pos.sv, kc->ki, kc->tag);
    if (rc == sOKAY) rc = sv_create(&kic->tmpsv1, kc->ki, kc->tag);
    if (rc == sOKAY) rc = sv_create(&kic->tmpsv2, kc->ki, kc->tag);
    if (rc == sOKAY && sch_key_method(kc->ki) == KIV_KEY_METHOD_RTREE)
        rc = rtree_curr_init(&kic->curr.rt, kc->ki, kic->dbi, kc->db->head.hErr);
    if (rc != sOKAY) cleanupInstance(kic);
    return rc;
}

// A cursor that walks ki loses its key and its currency and is dropped: a
// key-scan cursor and an R-tree cursor (a nearest-neighbour search has no
// currency, but its key is gone all the same). Other cursors, and ones
// dropped before, are left alone.
KIV_RETCODE dropKeyScan(void *ptr, void *ctx) {
    auto *cursor = static_cast<CURSOR_HEAD *>(ptr);
    auto ki = static_cast<SCH_KEY_INFO_C>(ctx);
    KIV_ASSERT(cursor != nullptr && ki != nullptr);
    if (cursor->ctx == nullptr) return sOKAY;
    SCH_KEY_INFO_C *own = nullptr;
    KEY_CURR *kc = nullptr;
    if (cursor->type == CURSOR_TYPE_KEY_SCAN) {
        auto *kctx = static_cast<DB_KEY_CURSOR_CTX *>(cursor->ctx);
        own = &kctx->ki;
        kc = &kctx->kc;
    } else if (cursor->type == CURSOR_TYPE_RTREE_SCAN) {
        auto *rctx = static_cast<DB_RTREE_CURSOR_CTX *>(cursor->ctx);
        own = &rctx->ki;
        if (rctx->sv.type != KIV_RTREE_NEAREST) kc = &rctx->data.scan.kc;
    } else {
        return sOKAY;
    }
    // An earlier drop leaves *own null, so that test has to come before byKey reads through it.
    if (*own == nullptr || byKey(*own, ki) != KIV_EQ) return sOKAY;
    if (kc != nullptr) {
        // The currency is a member of the cursor's context, so only its contents are released;
        // freeKeyCurr would free memory that was never allocated on its own.
        cleanupKeyCurr(kc);
        kc->ki = nullptr;
    }
    *own = nullptr;
    cursor->status = CURSOR_STATUS_DROPPED;
    return sOKAY;
}

} // namespace

// Overwrites *kc without releasing anything, so it must not hold a live currency. On failure
// whatever was made is released again, and the caller only disposes of the KEY_CURR itself.
KIV_RETCODE initKeyCurr(SCH_KEY_INFO_C ki, KIV_DB db, PSP_MEMTAG tag, KEY_CURR *kc) {
    KIV_ASSERT(ki != nullptr && db != nullptr && kc != nullptr);
    *kc = KEY_CURR{};
    kc->ki = ki;
    kc->db = db;
    kc->tag = tag;
    kc->keydir = KIV_FORWARD;
    kc->lstat = KEYINIT;
    KIV_TRY(sv_create(&kc->sv, ki, tag));
    if (db->no_of_unions == 0) return sOKAY;
    kc->key_inst_curr = kiv::tagNewArray<KEY_INST_CURR>(tag, db->no_of_unions);
    if (kc->key_inst_curr == nullptr) {
        cleanupKeyCurr(kc);
        return eNOMEMORY;
    }
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u) {
        const KIV_RETCODE rc = initInstance(kc, u, &kc->key_inst_curr[u]);
        if (rc != sOKAY) {
            cleanupKeyCurr(kc); // the instances made so far and the array
            return rc;
        }
        // Counts finished instances only. With three unions and a failure at u = 1, num_inst is 1:
        // cleanupKeyCurr cleans instance 0, instance 1 has cleaned itself, and instance 2 was
        // never set up.
        kc->num_inst = static_cast<KIV_UNO>(u + 1);
    }
    return sOKAY;
}

KIV_RETCODE allocKeyCurr(SCH_KEY_INFO_C ki, KIV_DB db, PSP_MEMTAG tag, KEY_CURR **pkc) {
    KIV_ASSERT(pkc != nullptr);
    auto *kc = kiv::tagNew<KEY_CURR>(tag);
    if (kc == nullptr) return eNOMEMORY;
    const KIV_RETCODE rc = initKeyCurr(ki, db, tag, kc);
    if (rc != sOKAY) {
        PSP_FREE_MEM(kc, tag);
        return rc;
    }
    *pkc = kc;
    return sOKAY;
}

KIV_RETCODE getKeyCurr(B_BT bt, SCH_KEY_INFO_C ki, KIV_DB db, PSP_MEMTAG tag, KEY_CURR **pkc) {
    KIV_ASSERT(bt != nullptr && ki != nullptr && pkc != nullptr);
    // Only ki is filled in, as keyCurrCompare reads nothing else of an entry.
    KEY_CURR probe{};
    probe.ki = ki;
    if (auto *kc = static_cast<KEY_CURR *>(b_btFind(bt, &probe)); kc != nullptr) {
        KIV_ASSERT(kc->ki == ki || byKey(kc->ki, ki) == KIV_EQ);
        *pkc = kc;
        return sOKAY;
    }
    KEY_CURR *kc = nullptr;
    KIV_TRY(allocKeyCurr(ki, db, tag, &kc));
    if (const KIV_RETCODE rc = b_btAdd(bt, kc); rc != sOKAY) {
        // The tree did not take the currency, so it is still owned here.
        freeKeyCurr(kc);
        return rc;
    }
    kc->handle_owned = bt == db->btKeyInfo ? KIV_TRUE : KIV_FALSE;
    *pkc = kc;
    return sOKAY;
}

void cleanupKeyCurr(KEY_CURR *kc) {
    if (kc == nullptr) return;
    if (kc->key_inst_curr != nullptr) {
        // A failed init leaves the instance it stopped at cleaned already.
        for (KIV_UNO u = 0; u < kc->num_inst; ++u) cleanupInstance(&kc->key_inst_curr[u]);
        PSP_FREE_MEM(kc->key_inst_curr, kc->tag);
    }
    sv_destroy(kc->sv);
    kc->key_inst_curr = nullptr;
    kc->num_inst = 0;
    // It pointed into the instance array just freed.
    kc->curr = nullptr;
    kc->sv = nullptr;
}

void freeKeyCurr(KEY_CURR *kc) {
    if (kc == nullptr) return;
    cleanupKeyCurr(kc);
    // The tag is still valid here because cleanupKeyCurr leaves ki, db and tag as they were.
    PSP_FREE_MEM(kc, kc->tag);
}

// A key without a currency in the tree also gives sOKAY, since freeKeyCurr ignores null.
KIV_RETCODE removeKeyCurr(B_BT bt, SCH_KEY_INFO_C ki) {
    KIV_ASSERT(bt != nullptr && ki != nullptr);
    KEY_CURR probe{};
    probe.ki = ki;
    freeKeyCurr(static_cast<KEY_CURR *>(b_btDelete(bt, &probe)));
    return sOKAY;
}

// Each currency leaves the tree before it is freed, so the tree never compares against freed
// memory. The emptied tree itself stays.
void resetKeyInfo(B_BT bt) {
    if (bt == nullptr) return;
    while (void *kc = b_btDeleteFirst(bt)) freeKeyCurr(static_cast<KEY_CURR *>(kc));
    KIV_ASSERT(b_btCount(bt) == 0);
}

KIV_RETCODE dbRemoveKey(KIV_DB db, SCH_KEY_INFO_C ki) {
    KIV_ASSERT(db != nullptr && ki != nullptr);
    if (db->btKeyInfo != nullptr) KIV_TRY(removeKeyCurr(db->btKeyInfo, ki));
    if (db->llCursors != nullptr) KIV_TRY(b_llIterate(db->llCursors, dropKeyScan, const_cast<SCH_KEY_INFO>(ki)));
    return sOKAY;
}

// No index is searched: only the row's value and slot are stored, and KEYREPOS makes the next move
// find the place from them. If taking the value fails, kc->curr and kc->lstat keep their old
// state.
KIV_RETCODE dbiSetCurrentKeyFromRow(DB_INSTANCE *dbi, KEY_CURR *kc, KIV_ROW *row, KIV_SLOT slot) {
    KIV_ASSERT(dbi != nullptr && kc != nullptr && row != nullptr && slot != 0);
    KEY_INST_CURR *kic = keyInstance(kc, dbi->uno);
    KIV_ASSERT(kic->dbi == dbi);
    KIV_TRY(sv_assign_from_row(kic->pos.sv, row));
    kic->pos.slot = slot;
    kc->curr = kic;
    kc->lstat = KEYREPOS;
    return sOKAY;
}

// An entry's ki must be non-null and keep its table and key index while the entry is in a tree, or
// the order breaks.
KIV_COMPARE keyCurrCompare(const void *p1, const void *p2, void *) {
    return byKey(static_cast<const KEY_CURR *>(p1)->ki, static_cast<const KEY_CURR *>(p2)->ki);
}

// The pointer is good until cleanupKeyCurr frees the array.
KEY_INST_CURR *keyInstance(KEY_CURR *kc, KIV_UNO uno) {
    KIV_ASSERT(kc != nullptr && uno < kc->num_inst && kc->key_inst_curr != nullptr);
    return &kc->key_inst_curr[uno];
}
