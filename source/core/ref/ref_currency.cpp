// ref_currency.cpp - the handle's reference currencies: one per reference,
// made on first use and kept in btJoinInfo until the reference is dropped
// or the handle closes. The row engine keeps the scratch state of a row
// change in them (the owner to link to, the old and new sort values).
#include "core/index/index.h"
#include "psp/kiv_assert.h"
#include "core/ref/ref_links.h"
#include "psp/tag_new.h"

KIV_RETCODE findJoinCurr(B_BT bt, SCH_REF_INFO_C ri, JOIN_CURR **out) {
    KIV_ASSERT(bt != nullptr && ri != nullptr && out != nullptr);
    JOIN_CURR probe{};
    probe.ri = ri;
    auto *jc = static_cast<JOIN_CURR *>(b_btFind(bt, &probe));
    if (jc == nullptr) return sNOTFOUND;
    KIV_ASSERT(joinCurrCompare(jc, &probe, nullptr) == KIV_EQ);
    *out = jc;
    return sOKAY;
}

KIV_RETCODE getJoinCurr(B_BT bt, SCH_REF_INFO_C ri, PSP_MEMTAG tag, JOIN_CURR **out) {
    KIV_ASSERT(bt != nullptr && ri != nullptr && out != nullptr);
    if (findJoinCurr(bt, ri, out) == sOKAY) return sOKAY;
    auto *jc = kiv::tagNew<JOIN_CURR>(tag);
    if (jc == nullptr) return eNOMEMORY;
    jc->tag = tag; // freeJoinCurr frees from it even when the init fails early
    KIV_RETCODE rc = initJoinCurr(ri, jc, tag);
    if (rc == sOKAY) rc = b_btAdd(bt, jc);
    if (rc != sOKAY) {
        freeJoinCurr(jc);
        return rc;
    }
    *out = jc;
    return sOKAY;
}
