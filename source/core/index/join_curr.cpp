// join_curr.cpp - join currencies: the per-reference position of a
// database handle in its join index (current owner and member, the
// member's sort values and the B-tree position), their lifecycle in the
// handle's btJoinInfo, and what a reference's drop does to the set scans
// that walk it.
#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"
#include "core/values/values.h"

namespace {

KIV_COMPARE order(uint32_t a, uint32_t b) { return a < b ? KIV_LT : (a > b ? KIV_GT : KIV_EQ); }

KIV_COMPARE byReference(SCH_REF_INFO_C a, SCH_REF_INFO_C b) {
    const KIV_COMPARE c = order(sch_ref_tbl_ndx(a), sch_ref_tbl_ndx(b));
    return c != KIV_EQ ? c : order(sch_ref_ndx(a), sch_ref_ndx(b));
}

} // namespace

KIV_RETCODE initJoinCurr(SCH_REF_INFO_C ri, JOIN_CURR *jc, PSP_MEMTAG tag) {
    KIV_ASSERT(ri != nullptr && jc != nullptr);
    jc->ri = ri;
    jc->tag = tag;
    KIV_RETCODE rc = srtv_create(&jc->info.srtv, ri, tag);
    if (rc == sOKAY) rc = srtv_create(&jc->tempInfo.newSrtv, ri, tag);
    if (rc == sOKAY) rc = srtv_create(&jc->tempInfo.oldSrtv, ri, tag);
    if (rc == sOKAY) rc = sv_create(&jc->tempInfo.tmpkey, sch_ref_key(ri), tag);
    if (rc != sOKAY) cleanupJoinCurr(jc); // the record stays usable for a free
    return rc;
}

void cleanupJoinCurr(JOIN_CURR *jc) {
    KIV_ASSERT(jc != nullptr);
    srtv_destroy(jc->info.srtv);
    srtv_destroy(jc->tempInfo.newSrtv);
    srtv_destroy(jc->tempInfo.oldSrtv);
    sv_destroy(jc->tempInfo.tmpkey);
    jc->info.srtv = nullptr;
    jc->tempInfo.newSrtv = nullptr;
    jc->tempInfo.oldSrtv = nullptr;
    jc->tempInfo.tmpkey = nullptr;
}

void freeJoinCurr(JOIN_CURR *jc) {
    if (jc == nullptr) return;
    cleanupJoinCurr(jc);
    PSP_FREE_MEM(jc, jc->tag);
}

KIV_RETCODE removeJoinCurr(B_BT bt, SCH_REF_INFO_C ri) {
    KIV_ASSERT(bt != nullptr && ri != nullptr);
    JOIN_CURR key{};
    key.ri = ri;
    freeJoinCurr(static_cast<JOIN_CURR *>(b_btDelete(bt, &key)));
    return sOKAY;
}

void join_close(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    if (db->btJoinInfo == nullptr) return;
    while (void *jc = b_btDeleteFirst(db->btJoinInfo)) freeJoinCurr(static_cast<JOIN_CURR *>(jc));
    b_btDestroy(db->btJoinInfo);
    db->btJoinInfo = nullptr;
}

KIV_COMPARE joinCurrCompare(const void *p1, const void *p2, void *) {
    return byReference(static_cast<const JOIN_CURR *>(p1)->ri, static_cast<const JOIN_CURR *>(p2)->ri);
}

KIV_RETCODE refRemoveFcn(void *ptr, void *ctx) {
    auto *cursor = static_cast<CURSOR_HEAD *>(ptr);
    auto ri = static_cast<SCH_REF_INFO_C>(ctx);
    KIV_ASSERT(cursor != nullptr && ri != nullptr);
    if (cursor->type != CURSOR_TYPE_SET_SCAN || cursor->ctx == nullptr) return sOKAY;
    auto *jc = static_cast<JOIN_CURR *>(cursor->ctx);
    if (byReference(jc->ri, ri) != KIV_EQ) return sOKAY;
    cleanupJoinCurr(jc);
    PSP_FREE_MEM(cursor->ctx, cursor->tag);
    cursor->ctx = nullptr;
    cursor->status = CURSOR_STATUS_DROPPED;
    return sOKAY;
}
