// conn_encrypt.cpp - the encryption objects of a connection (encList).
//
// The connection registers itself with each object it is given (a
// DB_ENC_OBJ_S in contag, appended to encList and handed to the object's
// addObjFcn), so that an object freed first calls back encRemoveFromSql
// and the connection never keeps a pointer to a freed object. The objects
// are offered, in list order, to every database the connection opens
// afterwards (allocDatabase); those core handles make registrations of
// their own, which go with the handles. Releasing the connection takes its
// registrations off every object still alive.
#include "base/stored/encrypt_head.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/handle/sql_handle.h"

namespace {

const KIV_ENCRYPT_HEAD *headOf(KIV_ENCRYPT_C enc) { return reinterpret_cast<const KIV_ENCRYPT_HEAD *>(enc); }

// Every registration on the list is the connection's own and names an object.
void checkList(KIV_SQL hdbc) {
#if KIV_ASSERTIONS_ON
    for (const B_LL_NODE *n = hdbc->encList->head; n != nullptr; n = n->next) {
        const auto *reg = static_cast<const DB_ENC_OBJ_S *>(n->ptr);
        KIV_ASSERT(reg != nullptr && reg->enc != nullptr && reg->obj == hdbc && reg->removeFcn == encRemoveFromSql);
    }
#else
    (void)hdbc;
#endif
}

} // namespace

KIV_RETCODE sqlAddEncrypt(KIV_SQL hdbc, KIV_ENCRYPT enc) {
    KIV_ASSERT(hdbc != nullptr && hdbc->encList != nullptr && enc != nullptr);
    const KIV_ENCRYPT_HEAD *h = headOf(enc);
    // An object that cannot keep the registration could not tell the
    // connection when it goes.
    if (h->addObjFcn == nullptr || h->removeObjFcn == nullptr) return eINVARG;
    auto *reg = kiv::tagNew<DB_ENC_OBJ_S>(hdbc->contag);
    if (reg == nullptr) return eNOMEMORY;
    reg->enc = enc;
    reg->obj = hdbc;
    reg->removeFcn = encRemoveFromSql;
    if (const KIV_RETCODE rc = b_llAddTail(hdbc->encList, reg); rc != sOKAY) {
        PSP_FREE_MEM(reg, hdbc->contag);
        return rc;
    }
    h->addObjFcn(enc, reg);
    checkList(hdbc);
    return sOKAY;
}

void sqlRemoveAllEncrypts(KIV_SQL hdbc) {
    KIV_ASSERT(hdbc != nullptr);
    if (hdbc->encList == nullptr) return;
    checkList(hdbc);
    while (auto *reg = static_cast<DB_ENC_OBJ_S *>(b_llGetTail(hdbc->encList))) {
        void *removed = b_llRemove(hdbc->encList, reg);
        KIV_ASSERT(removed == reg);
        (void)removed;
        headOf(reg->enc)->removeObjFcn(reg->enc, reg);
        PSP_FREE_MEM(reg, hdbc->contag);
    }
    KIV_ASSERT(b_llGetNodeCount(hdbc->encList) == 0);
}

void encRemoveFromSql(KIV_ENCRYPT enc, void *ctx) {
    auto hdbc = static_cast<KIV_SQL>(ctx);
    if (hdbc == nullptr || hdbc->encList == nullptr) return;
    KIV_ASSERT(hdbc->hzsql.htype == HTYPE_HDBC);
    DB_ENC_OBJ_S *reg = nullptr;
    for (const B_LL_NODE *n = hdbc->encList->head; n != nullptr && reg == nullptr; n = n->next) {
        auto *r = static_cast<DB_ENC_OBJ_S *>(n->ptr);
        if (r->enc == enc) reg = r;
    }
    if (reg == nullptr) return;
    void *removed = b_llRemove(hdbc->encList, reg);
    KIV_ASSERT(removed == reg);
    (void)removed;
    PSP_FREE_MEM(reg, hdbc->contag);
    checkList(hdbc);
}
