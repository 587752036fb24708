// item_encrypt.cpp - how a handle knows its encryption objects and how each
// drawer gets the key objects its items are read and written with.
//
// A handle registers each object it is given (encList, newest first); the
// object keeps the registration and, when it is freed, calls back
// encRemoveFromDb, so that the handle never keeps a pointer to a freed
// object. The handle's database object is its newest registration, else the
// file server's first object. A drawer's own key lies in its item zero,
// enciphered with a database object whose check value item zero keeps too:
// dbiDrawerEncInit finds the object that accepts the check value among the
// handle's objects and then the file server's, unwraps the key and makes the
// drawer's key object from it (enc_in and enc_out, the same object outside a
// re-encryption). enc_close frees the key objects again. A drawer set up
// later keeps its key under the object the database is under (none in a
// plain database), never simply under the handle's first object: a plain
// database would otherwise gain keyed drawers that no open can pass.
#include <cstring>

#include "tx/dispatch/tx_dispatch.h"
#include "base/errors/errorapi.h"
#include "tx/guard/tfs_guard.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "base/stored/encrypt_head.h"
#include "psp/tag_new.h"

namespace {

// Bytes of a drawer key and of a check value.
constexpr uint32_t kKeyBytes = 16;

const KIV_ENCRYPT_HEAD *headOf(KIV_ENCRYPT_C enc) { return reinterpret_cast<const KIV_ENCRYPT_HEAD *>(enc); }

KIV_ERR dbErr(const DB_INSTANCE *dbi) { return dbi->head.db->head.hErr; }

// Frees the drawer's key objects (one object when enc_in is enc_out) and
// forgets its database object.
void releaseDrawerKeys(KIV_DRAWER_INFO *di) {
    if (di->enc_in != nullptr) {
        if (di->enc_out == di->enc_in) di->enc_out = nullptr;
        dio_deleteKeyObject(di->enc_in);
        di->enc_in = nullptr;
    }
    if (di->enc_out != nullptr) {
        dio_deleteKeyObject(di->enc_out);
        di->enc_out = nullptr;
    }
    di->enc_db = nullptr;
}

// The search for the object that unlocks one drawer, over one list of
// registrations (the walk holds the list's mutex where it has one).
struct KeySearch {
    const uint8_t *check;     // the drawer's stored check value
    const uint8_t *wrapped;   // its enciphered key
    KIV_ENC_TYPE encType;     // the type of its key object
    KIV_ENCRYPT_C found;      // the object that unlocked it
    KIV_ENCRYPT made;         // the drawer's key object
    KIV_RETCODE createFailed; // the last failure of a create slot
};

// Any code other than sOKAY stops b_llIterate; the search says what happened.
constexpr KIV_RETCODE kStopWalk = sNOTFOUND;

KIV_RETCODE tryObject(void *item, void *ctx) {
    const auto *reg = static_cast<const DB_ENC_OBJ_S *>(item);
    auto *s = static_cast<KeySearch *>(ctx);
    KIV_ASSERT(reg != nullptr && reg->enc != nullptr);
    const KIV_ENCRYPT_HEAD *h = headOf(reg->enc);
    if (h->chkFcn == nullptr || h->decFcn == nullptr || h->creFcn == nullptr) return sOKAY;
    if (h->chkFcn(h->data, s->check) == 0) return sOKAY;
    uint8_t key[kKeyBytes];
    std::memcpy(key, s->wrapped, sizeof key);
    h->decFcn(h->data, key, sizeof key);
    KIV_ENCRYPT made = nullptr;
    const KIV_RETCODE rc = h->creFcn(s->encType, key, sizeof key, &made);
    std::memset(key, 0, sizeof key); // no clear key left on the stack
    if (rc != sOKAY) {
        // Another object of the list may still make it.
        s->createFailed = rc;
        return sOKAY;
    }
    KIV_ASSERT(made != nullptr);
    s->found = reg->enc;
    s->made = made;
    return kStopWalk;
}

// sOKAY with s->found and s->made set; sNOTFOUND when no object of the list
// accepts the check value; the last create failure when only creating failed.
KIV_RETCODE searchList(B_LL list, KeySearch *s) {
    if (list == nullptr) return sNOTFOUND;
    s->createFailed = sOKAY;
    const KIV_RETCODE rc = b_llIterate(list, tryObject, s);
    if (s->made != nullptr) return sOKAY;
    KIV_ASSERT(rc == sOKAY);
    return s->createFailed != sOKAY ? s->createFailed : sNOTFOUND;
}

// The search for the registered object whose type and digest are the ones
// a member was opened with on its file server.
struct DigestSearch {
    const DB_INSTANCE *dbi;
    KIV_ENCRYPT_C found;
};

KIV_RETCODE matchDigest(void *item, void *ctx) {
    const auto *reg = static_cast<const DB_ENC_OBJ_S *>(item);
    auto *s = static_cast<DigestSearch *>(ctx);
    KIV_ASSERT(reg != nullptr && reg->enc != nullptr);
    const KIV_ENCRYPT_HEAD *h = headOf(reg->enc);
    const DB_INSTANCE *dbi = s->dbi;
    if (h->type != dbi->encType || h->digestSize != dbi->encDigestSize) return sOKAY;
    if (h->digestSize != 0 && (dbi->encDigest == nullptr || std::memcmp(h->digest, dbi->encDigest, h->digestSize) != 0))
        return sOKAY;
    s->found = reg->enc;
    return kStopWalk;
}

// The object the member is open under on its file server: of the handle's
// objects, then of the file server's, the first with the member's type and
// digest; NULL for a member opened without encryption.
KIV_ENCRYPT_C openedUnder(const DB_INSTANCE *dbi) {
    if (dbi->encType == KIV_ENC_NONE) return nullptr;
    KIV_DB_C db = dbi->head.db;
    DigestSearch s{dbi, nullptr};
    // The walk's code only says whether it stopped.
    if (db->encList != nullptr) (void)b_llIterate(db->encList, matchDigest, &s);
    if (s.found == nullptr && db->hTFS != nullptr && db->hTFS->encList != nullptr)
        (void)b_llIterate(db->hTFS->encList, matchDigest, &s);
    return s.found;
}

} // namespace

KIV_RETCODE dbSetEncryptionContext(KIV_DB db, KIV_ENCRYPT enc) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    if (enc == nullptr) {
        dbRemoveAllEnc(db);
        return sOKAY;
    }
    const KIV_ENCRYPT_HEAD *h = headOf(enc);
    // An object that cannot keep the registration could not tell the handle
    // when it goes.
    if (h->addObjFcn == nullptr || h->removeObjFcn == nullptr) return eINVARG;
    const PSP_MEMTAG tag = db->head.mtag;
    if (db->encList == nullptr) KIV_TRY(b_llCreate(KIV_FALSE, tag, &db->encList));
    KIV_TRY(tfsSetupEncryption(db->hTFS, enc));
    auto *reg = kiv::tagNew<DB_ENC_OBJ_S>(tag);
    if (reg == nullptr) return eNOMEMORY;
    reg->enc = enc;
    reg->obj = db;
    reg->removeFcn = encRemoveFromDb;
    if (const KIV_RETCODE rc = b_llAddHead(db->encList, reg); rc != sOKAY) {
        PSP_FREE_MEM(reg, tag);
        return rc;
    }
    h->addObjFcn(enc, reg);
    return sOKAY;
}

void dbRemoveAllEnc(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    if (db->encList == nullptr) return;
    while (auto *reg = static_cast<DB_ENC_OBJ_S *>(b_llDeleteHead(db->encList))) {
        KIV_ASSERT(reg->obj == db && reg->enc != nullptr);
        const KIV_ENCRYPT_HEAD *h = headOf(reg->enc);
        if (h->removeObjFcn != nullptr) h->removeObjFcn(reg->enc, reg);
        PSP_FREE_MEM(reg, db->head.mtag);
    }
    KIV_ASSERT(b_llGetNodeCount(db->encList) == 0);
}

void encRemoveFromDb(KIV_ENCRYPT enc, void *obj) {
    auto db = static_cast<KIV_DB>(obj);
    if (db == nullptr || db->encList == nullptr) return;
    KIV_ASSERT(db->magic == KIV_DB_MAGIC);
    DB_ENC_OBJ_S *reg = nullptr;
    for (const B_LL_NODE *n = db->encList->head; n != nullptr && reg == nullptr; n = n->next) {
        auto *r = static_cast<DB_ENC_OBJ_S *>(n->ptr);
        if (r->enc == enc) reg = r;
    }
    if (reg == nullptr) return;
    void *removed = b_llRemove(db->encList, reg);
    KIV_ASSERT(removed == reg);
    (void)removed;
    PSP_FREE_MEM(reg, db->head.mtag);
    // Drawers unlocked by the object keep their own key objects, but may no
    // longer reach the object itself.
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u)
        dio_forEachDrawerInfo(&db->db_inst[u], [enc](KIV_DRAWER_INFO *di) {
            if (di->enc_db == enc) di->enc_db = nullptr;
        });
}

KIV_ENCRYPT_C dbGetEncryptObject(KIV_DB_C db) {
    if (db == nullptr) return nullptr;
    if (db->encList != nullptr) {
        if (const auto *reg = static_cast<const DB_ENC_OBJ_S *>(b_llGetHead(db->encList))) return reg->enc;
    }
    if (db->hTFS != nullptr && db->hTFS->encList != nullptr) {
        // The file server's list holds registrations whose first word is
        // the object.
        if (const auto *reg = static_cast<const DB_ENC_OBJ_S *>(b_llGetHead(db->hTFS->encList))) return reg->enc;
    }
    return nullptr;
}

KIV_RETCODE dbiNewDrawerObject(DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_ENCRYPT_C *out) {
    static const char kFn[] = "dbiNewDrawerObject";
    KIV_ASSERT(dbi != nullptr && dbi->head.db != nullptr && out != nullptr);
    *out = nullptr;
    if (drawer != SCH_SYSFILES_TABLE_DRAWER) {
        // The system-files drawer tells what the database is under: its
        // system drawers always share one object (the file server opens a
        // database only then), and every drawer follows them.
        KIV_ENC_TYPE type = KIV_ENC_NONE;
        const KIV_RETCODE rc = iz_getEncType(SCH_SYSFILES_TABLE_DRAWER, &type, dbi);
        if (rc == sOKAY) {
            if (type == KIV_ENC_NONE) return sOKAY; // a plain database stays plain
            KIV_TRY(dbiDrawerEncInit(dbi, SCH_SYSFILES_TABLE_DRAWER, type));
            KIV_DRAWER_INFO *di = nullptr;
            KIV_TRY(check_drawer_info(SCH_SYSFILES_TABLE_DRAWER, dbi, &di));
            // The object was freed since it unlocked the drawer: no key can
            // be kept under it any more.
            if (di->enc_db == nullptr) return KIV_RAISE(dbErr(dbi), eINVENCRYPT, kFn);
            *out = di->enc_db;
            return sOKAY;
        }
        if (rc != sNOTFOUND) return rc;
    }
    // No system drawer stored yet (a database being made): the object the
    // member was opened, and so created, with.
    *out = openedUnder(dbi);
    return sOKAY;
}

KIV_RETCODE dbNeedRand(KIV_DB db, const char *fn) {
    KIV_ASSERT(db != nullptr);
    if (db->prand != nullptr) return sOKAY;
    db->prand = psp_randCreateNoSem(psp_seed());
    return db->prand != nullptr ? sOKAY : KIV_RAISE(db->head.hErr, eNOMEMORY, fn);
}

KIV_RETCODE dbiSaveEncDigest(DB_INSTANCE *dbi, KIV_ENCRYPT_C enc) {
    KIV_ASSERT(dbi != nullptr && dbi->head.db != nullptr);
    const PSP_MEMTAG tag = dbi->head.db->head.mtag;
    if (enc == nullptr) {
        dbi->encType = KIV_ENC_NONE;
        dbi->encDigestSize = 0;
        if (dbi->encDigest != nullptr) PSP_FREE_MEM(dbi->encDigest, tag);
        dbi->encDigest = nullptr;
        return sOKAY;
    }
    const KIV_ENCRYPT_HEAD *h = headOf(enc);
    if (h->digestSize > sizeof h->digest) return eINVARG;
    if (dbi->encDigestSize != h->digestSize || (dbi->encDigest == nullptr && h->digestSize != 0)) {
        uint8_t *grown = nullptr;
        if (h->digestSize != 0) {
            grown = kiv::tagNewArray<uint8_t>(tag, h->digestSize);
            if (grown == nullptr) return eNOMEMORY;
        }
        if (dbi->encDigest != nullptr) PSP_FREE_MEM(dbi->encDigest, tag);
        dbi->encDigest = grown;
    }
    if (h->digestSize != 0) std::memcpy(dbi->encDigest, h->digest, h->digestSize);
    dbi->encDigestSize = h->digestSize;
    dbi->encType = h->type;
    return sOKAY;
}

KIV_RETCODE dbiDrawerEncInit(DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_ENC_TYPE encType) {
    static const char kFn[] = "dbiDrawerEncInit";
    KIV_ASSERT(dbi != nullptr && encType != KIV_ENC_NONE);
    KIV_DB db = dbi->head.db;
    KIV_DRAWER_INFO *di = nullptr;
    KIV_RETCODE rc = check_drawer_info(drawer, dbi, &di);
    if (rc == sNOTFOUND) return KIV_RAISE(dbErr(dbi), eINVENCRYPT, kFn);
    KIV_TRY(rc);
    if (di->enc_in != nullptr && di->enc_out != nullptr) return sOKAY;

    uint8_t check[kKeyBytes];
    uint8_t wrapped[kKeyBytes];
    rc = iz_getDbKey(drawer, check, dbi);
    if (rc == sNOTFOUND) return KIV_RAISE(dbErr(dbi), eINVENCRYPT, kFn);
    KIV_TRY(rc);
    // Item zero is cached by now: its drawer key is read once, before the
    // walk, so that no read happens under a list's mutex.
    KIV_TRY(dio_getDrawerKey(drawer, wrapped, dbi));

    KeySearch s{check, wrapped, encType, nullptr, nullptr, sOKAY};
    const bool own = db->encList != nullptr && b_llGetNodeCount(db->encList) != 0;
    rc = own ? searchList(db->encList, &s) : sNOTFOUND;
    if (rc == sNOTFOUND && db->hTFS != nullptr) rc = searchList(db->hTFS->encList, &s);
    if (rc == sNOTFOUND) return KIV_RAISE(dbErr(dbi), eINVENCRYPT, kFn);
    KIV_TRY(rc);
    KIV_ASSERT(s.made != nullptr && s.found != nullptr);
    // A half-set drawer (one key object without the other) gives its
    // leftover up for the object just made.
    releaseDrawerKeys(di);
    di->enc_out = s.made;
    di->enc_in = s.made;
    di->enc_db = s.found;
    return sOKAY;
}

KIV_RETCODE dbiEncInitSystemDrawers(DB_INSTANCE *dbi) {
    KIV_ASSERT(dbi != nullptr && dbi->tfs_conn != nullptr);
    const KIV_ENCRYPT_C enc = dbGetEncryptObject(dbi->head.db);
    if (enc == nullptr) return sOKAY;
    const KIV_RETCODE rc = tx_tfsEncryptionInitialize(dbi->tfs_conn->userID, enc);
    if (rc != sOKAY) return KIV_RAISE(dbErr(dbi), rc, "tx_tfsEncryptionInitialize");
    for (SCH_DRAWER_INFO_C d = sch_iterate_system_drawers(dbi->sch, nullptr, KIV_FORWARD); d != nullptr;
         d = sch_iterate_system_drawers(dbi->sch, d, KIV_FORWARD)) {
        KIV_ENC_TYPE type = KIV_ENC_NONE;
        const KIV_RETCODE got = iz_getEncType(d->ndx, &type, dbi);
        if (got == sNOTFOUND) continue; // a drawer without item zero holds nothing
        KIV_TRY(got);
        if (type != KIV_ENC_NONE) KIV_TRY(dbiDrawerEncInit(dbi, d->ndx, type));
    }
    return sOKAY;
}

KIV_RETCODE dbEncInit(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u) {
        DB_INSTANCE *dbi = &db->db_inst[u];
        for (SCH_DRAWER_INFO_C d = sch_iterate_user_drawers(dbi->sch, nullptr, KIV_FORWARD); d != nullptr;
             d = sch_iterate_user_drawers(dbi->sch, d, KIV_FORWARD)) {
            KIV_ENC_TYPE type = KIV_ENC_NONE;
            // sNOTFOUND (no item zero yet) goes back to the open as it is.
            KIV_TRY(iz_getEncType(d->ndx, &type, dbi));
            if (type != KIV_ENC_NONE) KIV_TRY(dbiDrawerEncInit(dbi, d->ndx, type));
        }
    }
    return sOKAY;
}

void enc_close(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    // Every record of the map, also of drawers that a new schema no longer
    // has: their key objects would be lost otherwise.
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u) dio_forEachDrawerInfo(&db->db_inst[u], releaseDrawerKeys);
}

void freeItemList(DB_INSTANCE *dbi, KIV_ITEM_LIST *list) {
    KIV_ASSERT(dbi != nullptr && list != nullptr && list->num <= list->size);
    const PSP_POOL pool = dbi->head.db->head.db.bufferPool;
    for (uint32_t i = 0; i < list->num; ++i) {
        if (list->array[i].buffer != nullptr) psp_poolPut(pool, list->array[i].buffer);
        list->array[i].buffer = nullptr;
    }
    if (list->array != nullptr) {
        KIV_ASSERT(list->tag != nullptr);
        PSP_FREE_MEM(list->array, list->tag);
    }
    list->array = nullptr;
    list->num = 0;
    list->size = 0;
}
