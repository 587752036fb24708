// drawer_keys.cpp - a drawer's own key: a new random key object for writing
// its items, and the key material that its item zero keeps, so that a later
// open can find the key again with the database's encryption object.
//
// Item zero holds the encryption type, the check value of the database
// object's key (dbKey, which tells an open which object unlocks the drawer)
// and the drawer's 16-byte key enciphered with that object (drawerKey). Item
// zero itself is never enciphered. A drawer without encryption has all three
// zero.
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "base/stored/encrypt_head.h"

namespace {

constexpr uint32_t kKeyBytes = 16;

const KIV_ENCRYPT_HEAD *headOf(KIV_ENCRYPT_C enc) { return reinterpret_cast<const KIV_ENCRYPT_HEAD *>(enc); }

} // namespace

KIV_RETCODE drawerSetEncOut(KIV_DRAWER_INFO *drawerInfo, KIV_ENCRYPT_C dest, uint8_t *drawerKey, PSP_RAND prand) {
    KIV_ASSERT(drawerInfo != nullptr);
    KIV_ENCRYPT made = nullptr;
    if (dest != nullptr) {
        KIV_ASSERT(drawerKey != nullptr && prand != nullptr);
        const KIV_ENCRYPT_HEAD *d = headOf(dest);
        if (drawerKey == nullptr || prand == nullptr || d->creFcn == nullptr) return eINVARG;
        for (uint32_t i = 0; i < kKeyBytes; ++i) drawerKey[i] = static_cast<uint8_t>(psp_randGetUInt32(prand) & 0xFFu);
        // The drawer keeps its old key objects when the new one cannot be made.
        KIV_TRY(d->creFcn(d->type, drawerKey, kKeyBytes, &made));
        KIV_ASSERT(made != nullptr);
    }
    // A separate writing key (a re-encryption under way) is this drawer's
    // own; the reading key stays for the caller to settle.
    if (drawerInfo->enc_out != nullptr && drawerInfo->enc_out != drawerInfo->enc_in)
        dio_deleteKeyObject(drawerInfo->enc_out);
    drawerInfo->enc_out = made;
    return sOKAY;
}

// Item zero is changed under one write hold, so a failure leaves all three
// fields as they were.
KIV_RETCODE drawerSetEncItemZero(KIV_DRAWER_INFO *drawerInfo, const uint8_t *drawerKey, KIV_ENCRYPT_C dest,
                                 DB_INSTANCE *dbi) {
    KIV_ASSERT(drawerInfo != nullptr && dbi != nullptr);
    const KIV_DRAWER drawer = drawerInfo->head.drawerId;
    KIV_ERR hErr = dbi->head.db->head.hErr;
    uint8_t check[kKeyBytes] = {};
    uint8_t key[kKeyBytes] = {};
    KIV_ENC_TYPE encType = KIV_ENC_NONE;
    if (dest != nullptr) {
        const KIV_ENCRYPT_HEAD *d = headOf(dest);
        if (d->setFcn == nullptr || d->encFcn == nullptr) return eINVARG;
        // The drawer must have its item zero before anything is computed.
        KIV_TRY(iz_getDbKey(drawer, check, dbi));
        (void)d->setFcn(d->data, check); // writes the 16 bytes; its result carries nothing
        if (drawerKey == nullptr) {
            // Re-wrapping the drawer's present key: only an encrypted drawer
            // has one (neither a new key nor the object of the old one).
            if (drawerInfo->enc_db == nullptr) return eINVARG;
            const KIV_ENCRYPT_HEAD *old = headOf(drawerInfo->enc_db);
            KIV_TRY(dio_getDrawerKey(drawer, key, dbi));
            old->decFcn(old->data, key, kKeyBytes);
        } else {
            std::memcpy(key, drawerKey, kKeyBytes);
        }
        d->encFcn(d->data, key, kKeyBytes);
        encType = d->type;
    }
    KIV_ITEM_ZERO *iz = nullptr;
    kiv::ItemGuard h;
    const KIV_RETCODE rc = dio_get_iz(drawer, PGHOLD_W, &iz, h.out(), hErr, dbi);
    if (rc == sOKAY) {
        iz->encType = encType;
        static_assert(sizeof iz->dbKey == kKeyBytes && sizeof iz->drawerKey == kKeyBytes);
        std::memcpy(iz->dbKey, check, kKeyBytes);
        std::memcpy(iz->drawerKey, key, kKeyBytes);
    }
    // No clear key is left on the stack.
    std::memset(key, 0, sizeof key);
    KIV_TRY(rc);
    return h.write();
}

void dio_settle_drawer_keys(DB_INSTANCE *dbi, KIV_BOOL_T committed) {
    KIV_ASSERT(dbi != nullptr);
    dio_forEachDrawerInfo(dbi, [committed](KIV_DRAWER_INFO *info) {
        if (info->enc_out == info->enc_in) return;
        if (committed) {
            dio_deleteKeyObject(info->enc_in);
            info->enc_in = info->enc_out;
        } else {
            dio_deleteKeyObject(info->enc_out);
            info->enc_out = info->enc_in;
            // A drawer that had no key has no object that unlocks one.
            if (info->enc_in == nullptr) info->enc_db = nullptr;
        }
    });
}

void dio_deleteKeyObject(KIV_ENCRYPT enc) {
    if (enc == nullptr) return;
    const KIV_ENCRYPT_HEAD *h = headOf(enc);
    KIV_ASSERT(h->delFcn != nullptr);
    if (h->delFcn != nullptr) h->delFcn(enc);
}
