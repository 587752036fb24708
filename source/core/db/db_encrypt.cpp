// db_encrypt.cpp - encrypting, re-encrypting and decrypting a whole
// database, one drawer at a time.
//
// Each user drawer is rewritten in a root update of its own, the system
// drawers in one together, so a failure or a crash part-way leaves every
// drawer either all under its old key or all under its new one, item zero
// naming the key its items are under: item zero's new key material and the
// re-enciphered items are committed together, and the system drawers (which
// the file server checks against the object a database is opened with)
// always share one object. A drawer whose key type stays (and that is not to be rewritten
// in full) keeps its key; only the key's wrapping in item zero changes.
//
// Until a drawer's commit has returned, its old key object stays the one
// that reads its items (a failure puts it back), and the re-enciphered items
// already handed to the file server are given up there, so that no later
// commit can make them durable under an item zero that does not name them.
#include <cstring>

#include "core/db/db.h"
#include "tx/dispatch/tx_dispatch.h"
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "base/stored/encrypt_head.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"

namespace {

constexpr uint32_t kKeyBytes = 16;
// Items re-enciphered and handed to the file server per write: bounds the
// memory a large drawer takes.
constexpr uint32_t kRewriteBatch = 1024;
// The largest slot a row id can name.
constexpr KIV_SLOT kLastSlot = (KIV_SLOT{1} << 56) - 1;
constexpr const char *kDrawerTid = "encryptDrawer";

const KIV_ENCRYPT_HEAD *headOf(KIV_ENCRYPT_C enc) { return reinterpret_cast<const KIV_ENCRYPT_HEAD *>(enc); }

void freeObject(KIV_ENCRYPT enc) {
    if (enc != nullptr && headOf(enc)->delFcn != nullptr) headOf(enc)->delFcn(enc);
}

// What one member's drawer had before its rewrite, to put back on failure.
struct DrawerState {
    KIV_DRAWER_INFO *di = nullptr;
    KIV_ENCRYPT oldIn = nullptr;
    KIV_ENCRYPT_C oldDb = nullptr;
    bool rewritten = false; // enc_out is a key object made for this rewrite
    bool sent = false;      // re-enciphered items went to the file server
};

// Sends the list's items (all of the drawer, all updates) and empties it.
KIV_RETCODE sendBatch(DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_ITEM_LIST *list, bool *sent) {
    if (list->num == 0) return sOKAY;
    const KIV_DRAWER_UPDATES upd{drawer, 0, list->num, 0};
    *sent = true;
    const KIV_RETCODE rc = tx_dbWriteItems(dbi->tfs_conn->userID, dbi->dbID, 1, &upd, nullptr, list->array, nullptr);
    // The file server has copied the bytes: the buffers go back to the pool.
    for (uint32_t i = 0; i < list->num; ++i) {
        psp_poolPut(dbi->head.db->head.db.bufferPool, list->array[i].buffer);
        list->array[i].buffer = nullptr;
    }
    list->num = 0;
    return rc;
}

// Re-enciphers the stored items of count slots (none of them item zero),
// read in one call, and appends the live ones to list, as dio_encrypt_item
// does for one slot: the appended buffers are the pool's, the others go
// back to it. eNOMEMORY, or the file server's code.
KIV_RETCODE encryptBatch(DB_INSTANCE *dbi, KIV_DRAWER_INFO *di, const KIV_SLOT *slots, uint32_t count,
                         KIV_ITEM_LIST *list) {
    KIV_ASSERT(count > 0 && count <= KIV_ITEMS_MAX);
    const PSP_POOL pool = dbi->head.db->head.db.bufferPool;
    KIV_ITEMS items{};
    items.drawerType = static_cast<KIV_DRAWER_TYPE>(di->head.drawerType);
    items.drawerId = di->head.drawerId;
    items.count = count;
    KIV_RETCODE rc = sOKAY;
    for (uint32_t i = 0; i < count; ++i) {
        KIV_ASSERT(slots[i] != 0);
        auto *buf = static_cast<KIV_BUFFER *>(
            psp_poolGetMem(pool, sizeof(KIV_BUFFER), PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
        if (buf == nullptr) {
            rc = eNOMEMORY;
            items.count = i;
            break;
        }
        b_buffReset(buf);
        items.items[i] =
            KIV_ITEM{items.drawerType, items.drawerId, slots[i], 0, KIV_ITEM_EXIST, KIV_ITEM_FORMAT{}, buf};
    }
    if (rc == sOKAY) rc = tx_dbReadItems(dbi->tfs_conn->userID, dbi->dbID, &items);
    const KIV_ENCRYPT_HEAD *in = di->enc_in != nullptr ? headOf(di->enc_in) : nullptr;
    const KIV_ENCRYPT_HEAD *out = di->enc_out != nullptr ? headOf(di->enc_out) : nullptr;
    for (uint32_t i = 0; i < items.count; ++i) {
        const KIV_ITEM &item = items.items[i];
        if (rc == sOKAY && item.state == KIV_ITEM_EXIST) {
            KIV_BUFFER *buf = item.buffer;
            const auto len = static_cast<uint32_t>(buf->len);
            if (in != nullptr && in->decFcn != nullptr) in->decFcn(in->data, buf->data.u8, len);
            if (out != nullptr && out->encFcn != nullptr) out->encFcn(out->data, buf->data.u8, len);
            rc = dio_add_item_to_list(&item, list);
            if (rc == sOKAY) continue; // the list has the buffer now
        }
        psp_poolPut(pool, item.buffer);
    }
    return rc;
}

// Re-enciphers every stored item of the drawer but item zero (enc_in to
// enc_out) and hands them to the file server as updates. The walk covers
// the slots up to the larger of item zero's total and its last handed-out
// slot, then asks the file server for any live slot beyond: after deletions
// live items stand above the total, and none may stay under the old key.
// Slots are read a batch at a time.
KIV_RETCODE rewriteItems(DB_INSTANCE *dbi, KIV_DRAWER_INFO *di, bool *sent) {
    const KIV_DRAWER drawer = di->head.drawerId;
    KIV_ERR hErr = dbi->head.db->head.hErr;
    KIV_SLOT total = 0, next = 0;
    KIV_TRY(iz_gettotal(drawer, &total, dbi, hErr));
    KIV_TRY(iz_getnext(drawer, &next, hErr, dbi));
    const KIV_SLOT bound = next > 0 && next - 1 > total ? next - 1 : total;

    KIV_ITEM_LIST list{};
    list.tag = dbi->head.db->head.mtag;
    KIV_SLOT batch[KIV_ITEMS_MAX];
    uint32_t inBatch = 0;
    auto flush = [&]() -> KIV_RETCODE {
        if (inBatch == 0) return sOKAY;
        const KIV_RETCODE rc = encryptBatch(dbi, di, batch, inBatch, &list);
        inBatch = 0;
        KIV_TRY(rc);
        return list.num >= kRewriteBatch ? sendBatch(dbi, drawer, &list, sent) : sOKAY;
    };
    auto one = [&](KIV_SLOT slot) -> KIV_RETCODE {
        batch[inBatch++] = slot;
        return inBatch == KIV_ITEMS_MAX ? flush() : sOKAY;
    };
    KIV_RETCODE rc = sOKAY;
    for (KIV_SLOT slot = 1; rc == sOKAY && slot <= bound; ++slot) rc = one(slot);
    for (KIV_SLOT from = bound + 1; rc == sOKAY && from <= kLastSlot;) {
        KIV_FIRST_UNDELETED_ITEM_SLOT q{drawer, from, kLastSlot, 0, 0};
        rc = tx_dbGetFirstUndeletedItemSlot(dbi->tfs_conn->userID, dbi->dbID, &q);
        if (rc == sNOTFOUND) {
            rc = sOKAY;
            break;
        }
        if (rc != sOKAY) break;
        KIV_ASSERT(q.foundSlot >= from);
        rc = one(q.foundSlot);
        from = q.foundSlot + 1;
    }
    if (rc == sOKAY) rc = flush();
    if (rc == sOKAY) rc = sendBatch(dbi, drawer, &list, sent);
    freeItemList(dbi, &list);
    return rc;
}

// Whether the drawer's items must be rewritten: always in full; when the key
// type changes (encrypting a plain drawer, another type, decrypting); and
// when no object can unwrap the drawer's present key any more.
bool mustRewrite(KIV_ENC_TYPE current, const KIV_DRAWER_INFO *di, KIV_ENCRYPT_C dest, bool full) {
    if (full) return true;
    const bool encrypted = current != KIV_ENC_NONE;
    if (dest == nullptr) return encrypted;
    if (!encrypted || current != headOf(dest)->type) return true;
    return di->enc_db == nullptr;
}

// Puts the member's drawer back as it was: its old key reads (and writes)
// its items, and the items re-enciphered for it are given up on the server.
void restoreDrawer(DB_INSTANCE *dbi, DrawerState &st) {
    KIV_DRAWER_INFO *di = st.di;
    if (di == nullptr) return;
    if (st.rewritten) {
        if (di->enc_out != st.oldIn) freeObject(di->enc_out);
        if (di->enc_in != st.oldIn && di->enc_in != di->enc_out) freeObject(di->enc_in);
        di->enc_in = st.oldIn;
        di->enc_out = st.oldIn;
    }
    di->enc_db = st.oldDb;
    // The failure being handled is the answer; an abort that fails too leaves
    // nothing that a commit of this handle would send again.
    if (st.sent) (void)tx_dbOperation(dbi->tfs_conn->userID, dbi->dbID, DB_OP_ABORT);
}

// One member's part of a drawer's transaction.
KIV_RETCODE encryptMemberDrawer(DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_ENCRYPT_C dest, bool full, DrawerState &st) {
    KIV_DB db = dbi->head.db;
    KIV_ENC_TYPE current = KIV_ENC_NONE;
    KIV_TRY(iz_getEncType(drawer, &current, dbi));
    KIV_DRAWER_INFO *di = nullptr;
    KIV_TRY(get_drawer_info(drawer, dbi, &di));
    st.di = di;
    st.oldIn = di->enc_in;
    st.oldDb = di->enc_db;
    // Outside a re-encryption a drawer reads and writes with one key object.
    KIV_ASSERT(di->enc_in == di->enc_out);
    KIV_ASSERT(current == KIV_ENC_NONE || di->enc_in != nullptr);

    const bool rewrite = mustRewrite(current, di, dest, full);
    uint8_t drawerKey[kKeyBytes] = {};
    KIV_RETCODE rc = sOKAY;
    if (rewrite) {
        rc = drawerSetEncOut(di, dest, drawerKey, db->prand);
        if (rc == sOKAY) {
            st.rewritten = true;
            rc = rewriteItems(dbi, di, &st.sent);
        }
        // From here on the drawer's items are read with the new key; the old
        // one stays alive until the commit.
        if (rc == sOKAY) di->enc_in = di->enc_out;
    }
    if (rc == sOKAY) rc = drawerSetEncItemZero(di, rewrite ? drawerKey : nullptr, dest, dbi);
    std::memset(drawerKey, 0, sizeof drawerKey); // no clear key left on the stack
    if (rc == sOKAY) di->enc_db = dest;
    return rc;
}

// Drawers in one root update, on every member that has them stored.
KIV_RETCODE encryptDrawers(KIV_DB db, const KIV_DRAWER *drawers, uint32_t count, KIV_ENCRYPT_C dest, bool full) {
    KIV_ASSERT(count > 0 && db->no_of_unions > 0);
    KIV_ERR hErr = db->head.hErr;
    const size_t n = size_t{count} * db->no_of_unions;
    auto *states = kiv::tagNewArray<DrawerState>(db->head.mtag, n);
    if (states == nullptr) return KIV_RAISE(hErr, eNOMEMORY, "dbDoEncrypt");
    KIV_TRANS mark = nullptr;
    KIV_RETCODE rc = dbTransBegin(db, kDrawerTid, KIV_TRANS_ROOT_UPDATE, hErr, &mark);
    if (rc != sOKAY) {
        PSP_FREE_MEM(states, db->head.mtag);
        return rc;
    }
    KIV_ASSERT(mark != nullptr && db->trmark == mark);
    for (size_t i = 0; rc == sOKAY && i < n; ++i) {
        DB_INSTANCE *dbi = &db->db_inst[i / count];
        const KIV_DRAWER drawer = drawers[i % count];
        if (sch_drawer(dbi->sch, drawer) == nullptr) continue;
        KIV_SLOT total = 0;
        rc = iz_gettotal(drawer, &total, dbi, hErr);
        if (rc == sNOTFOUND) {
            // Nothing stored yet: the drawer gets its key when it is made.
            rc = sOKAY;
            continue;
        }
        if (rc == sOKAY) rc = encryptMemberDrawer(dbi, drawer, dest, full, states[i]);
    }
    if (rc == sOKAY) rc = dbTransEnd(db, hErr);
    if (rc == sOKAY) {
        // Committed: the old key objects are done with.
        for (size_t i = 0; i < n; ++i) {
            const DrawerState &st = states[i];
            if (st.rewritten && st.oldIn != nullptr && st.oldIn != st.di->enc_in) freeObject(st.oldIn);
        }
    } else {
        for (size_t i = 0; i < n; ++i) restoreDrawer(&db->db_inst[i / count], states[i]);
        // The drawers' own failure is the answer.
        if (is_trans_active(db)) (void)dbTransAbort(db, hErr);
    }
    PSP_FREE_MEM(states, db->head.mtag);
    return rc;
}

} // namespace

KIV_RETCODE dbDoEncrypt(KIV_DB db, KIV_ENCRYPT_C dest, KIV_BOOL_T full) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    KIV_ERR hErr = db->head.hErr;
    if (dest != nullptr) {
        const KIV_ENCRYPT_HEAD *h = headOf(dest);
        if (h->creFcn == nullptr || h->encFcn == nullptr || h->setFcn == nullptr || h->type == KIV_ENC_NONE)
            return KIV_RAISE(hErr, eINVARG, "dbDoEncrypt");
    }
    // Every drawer readable, and every encrypted one with its key objects,
    // before anything is written.
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u) {
        DB_INSTANCE *dbi = &db->db_inst[u];
        for (SCH_DRAWER_INFO_C d = sch_iterate_all_drawers(dbi->sch, nullptr, KIV_FORWARD); d != nullptr;
             d = sch_iterate_all_drawers(dbi->sch, d, KIV_FORWARD)) {
            KIV_SLOT total = 0;
            const KIV_RETCODE rc = iz_gettotal(d->ndx, &total, dbi, hErr);
            if (rc == sNOTFOUND) continue;
            KIV_TRY(rc);
            KIV_ENC_TYPE type = KIV_ENC_NONE;
            KIV_TRY(iz_getEncType(d->ndx, &type, dbi));
            if (type != KIV_ENC_NONE) KIV_TRY(dbiDrawerEncInit(dbi, d->ndx, type));
        }
    }
    KIV_TRY(dbNeedRand(db, "dbDoEncrypt"));
    if (dest != nullptr) {
        for (KIV_UNO u = 0; u < db->no_of_unions; ++u) {
            DB_INSTANCE *dbi = &db->db_inst[u];
            const KIV_RETCODE rc = tx_tfsEncryptionInitialize(dbi->tfs_conn->userID, dest);
            if (rc != sOKAY) return KIV_RAISE(hErr, rc, "tx_tfsEncryptionInitialize");
        }
    }
    // The system drawers change together: the file server opens a database
    // only when all of them hold the check value of the object it is opened
    // with.
    KIV_DRAWER system[8];
    uint32_t numSystem = 0;
    for (SCH_DRAWER_INFO_C d = sch_iterate_system_drawers(db->sch, nullptr, KIV_FORWARD); d != nullptr;
         d = sch_iterate_system_drawers(db->sch, d, KIV_FORWARD)) {
        KIV_ASSERT(numSystem < sizeof system / sizeof system[0]);
        system[numSystem++] = d->ndx;
    }
    if (numSystem > 0) KIV_TRY(encryptDrawers(db, system, numSystem, dest, full != KIV_FALSE));
    for (SCH_DRAWER_INFO_C d = sch_iterate_user_drawers(db->sch, nullptr, KIV_FORWARD); d != nullptr;
         d = sch_iterate_user_drawers(db->sch, d, KIV_FORWARD))
        KIV_TRY(encryptDrawers(db, &d->ndx, 1, dest, full != KIV_FALSE));
    return sOKAY;
}
