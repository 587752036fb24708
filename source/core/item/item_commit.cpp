// item_commit.cpp - how changed items leave the cache: the cache's commit
// and full callbacks, the precommit that sends every member's write lists,
// the flush that commits them, the transaction marks in the members'
// caches, the re-enciphering of one stored item and the list appends.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "tx/dispatch/tx_dispatch.h"
#include "base/errors/errorapi.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "base/stored/encrypt_head.h"
#include "base/stored/item_frame.h"
#include "psp/tag_new.h"

namespace {

// The least growth of the item lists and of the drawer update list; a list
// grows by its own size when that is more, so a transaction's appends cost
// amortised constant time however many items it writes.
constexpr uint32_t kItemListGrowth = 100;
constexpr uint32_t kDrawerListGrowth = 10;
// User drawers are numbered from here; the ones below are the system's.
constexpr KIV_DRAWER kFirstUserDrawer = 5;
// Items a precommit hands to the file server per write (each write adds to
// the one transaction, as a re-encryption's batches do). Their buffers then
// go back to the pool (which keeps 1,000) before the walk goes on, so a
// large commit reuses a batch's worth of warm buffers and list entries
// instead of taking fresh memory for every item it writes.
constexpr uint32_t kCommitBatch = 512;

KIV_BUFFER *takeBuffer(KIV_DB db) {
    auto *b = static_cast<KIV_BUFFER *>(
        psp_poolGetMem(db->head.db.bufferPool, sizeof(KIV_BUFFER), PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
    if (b != nullptr) b_buffReset(b);
    return b;
}

void giveBuffer(KIV_DB db, KIV_BUFFER *b) {
    if (b != nullptr) psp_poolPut(db->head.db.bufferPool, b);
}

KIV_ENCRYPT_HEAD *cipherOf(KIV_ENCRYPT enc) { return reinterpret_cast<KIV_ENCRYPT_HEAD *>(enc); }

// The lists' arrays live on the handle's tag unless an owner chose another.
void bindLists(DB_INSTANCE *dbi) {
    const PSP_MEMTAG tag = dbi->head.db->head.mtag;
    for (KIV_ITEM_LIST *l : {&dbi->itemInsertList, &dbi->itemUpdateList, &dbi->itemDeleteList})
        if (l->tag == nullptr) l->tag = tag;
    if (dbi->drawerUpdateList.tag == nullptr) dbi->drawerUpdateList.tag = tag;
}

// A transaction is active while a mark stands that is not the handle's
// exclusive placeholder.
bool transActive(KIV_DB_C db) { return db->trmark != nullptr && db->trmark != db->excl_mark; }

// Whether a drawer's items are always stored compact, from its schema record.
bool drawerCompact(SCH_DRAWER_INFO_C d) { return d != nullptr && sch_drawer_compact(d) != KIV_FALSE; }

// The stored form of one object: compact when the database asks for it, else
// the form its drawer prescribes (item zero is expanded).
KIV_ITEM_FORMAT chooseFormat(KIV_DB_C db, const KIV_DB_OBJ *obj) {
    if (db->config.item_format == KIV_ITEM_FORMAT_COMPACT) return KIV_ITEM_FORMAT_COMPACT;
    bool compact = false;
    switch (obj->type) {
        case KIV_DB_ROW_OBJ:
            compact = obj->obj.row.ti != nullptr && drawerCompact(sch_tbl_drawer_info(obj->obj.row.ti));
            break;
        case KIV_DB_NODE_OBJ: {
            const KIV_NODE &n = obj->obj.node;
            if (n.ptr == nullptr) break;
            if (n.type == KIV_INDEX_NODE)
                compact = drawerCompact(sch_key_drawer(static_cast<SCH_KEY_INFO_C>(n.ptr)));
            else if (n.type == KIV_JOIN_NODE)
                compact = drawerCompact(sch_ref_drawer(static_cast<SCH_REF_INFO_C>(n.ptr)));
            else
                compact = drawerCompact(sch_col_lob_drawer(static_cast<SCH_COL_INFO_C>(n.ptr)));
            break;
        }
        case KIV_DB_BUCKET_OBJ:
            compact = obj->obj.bucket.ki != nullptr && drawerCompact(sch_key_drawer(obj->obj.bucket.ki));
            break;
        case KIV_DB_RTREE_OBJ:
            compact = obj->obj.rtree.ki != nullptr && drawerCompact(sch_key_drawer(obj->obj.rtree.ki));
            break;
        case KIV_DB_CHUNK_OBJ:
            compact = obj->obj.chunk.unicode != KIV_FALSE;
            break;
        default:
            break;
    }
    return compact ? KIV_ITEM_FORMAT_COMPACT : KIV_ITEM_FORMAT_EXPANDED;
}

KIV_RETCODE encodeObject(KIV_DB_OBJ *obj, bool compact, B_ENCODER enc) {
    switch (obj->type) {
        case KIV_DB_ROW_OBJ:
            return compact ? row_pack_compact(&obj->obj.row, enc) : row_pack_expanded(&obj->obj.row, enc);
        case KIV_DB_NODE_OBJ:
            return compact ? node_pack_compact(&obj->obj.node, enc) : node_pack_expanded(&obj->obj.node, enc);
        case KIV_DB_RTREE_OBJ:
            return compact ? rtree_pack_compact(&obj->obj.rtree, enc) : rtree_pack_expanded(&obj->obj.rtree, enc);
        case KIV_DB_BUCKET_OBJ:
            return compact ? bucket_pack_compact(&obj->obj.bucket, enc) : bucket_pack_expanded(&obj->obj.bucket, enc);
        case KIV_DB_CHUNK_OBJ:
            return compact ? chunk_pack_compact(&obj->obj.chunk, enc) : chunk_pack_expanded(&obj->obj.chunk, enc);
        case KIV_DB_IZ_OBJ:
            return compact ? iz_pack_compact(&obj->obj.iz, enc) : iz_pack_expanded(&obj->obj.iz, enc);
        default:
            return eSYS_ERROR;
    }
}

// Encodes, frames and enciphers one live object into buf.
KIV_RETCODE packObject(DB_INSTANCE *dbi, KIV_DB_OBJ *obj, KIV_ENCRYPT enc, KIV_BUFFER *buf) {
    KIV_DB db = dbi->head.db;
    const KIV_ITEM_FORMAT format = chooseFormat(db, obj);
    b_buffReset(&dbi->encode_buffer);
    b_encoderReset(dbi->encoder);
    KIV_TRY(encodeObject(obj, format == KIV_ITEM_FORMAT_COMPACT, dbi->encoder));
    dbi->encode_buffer.pos = 0;
    KIV_TRY(obj_compress(db->lzma, db->config.obj_compress_method, db->config.obj_compress_min_size, format,
                         &dbi->encode_buffer, buf));
    KIV_ASSERT(buf->len % KIV_ITEM_FRAME_ALIGN == 0);
    if (enc != nullptr && cipherOf(enc)->encFcn != nullptr)
        cipherOf(enc)->encFcn(cipherOf(enc)->data, buf->data.u8, static_cast<uint32_t>(buf->len));
    return sOKAY;
}

void emptyItemList(KIV_DB db, KIV_ITEM_LIST *l) {
    for (uint32_t i = 0; i < l->num; ++i) {
        giveBuffer(db, l->array[i].buffer);
        l->array[i].buffer = nullptr;
    }
    l->num = 0;
}

// Gives every item buffer back to the pool and empties the three item
// lists. The drawer update list is emptied when the whole precommit ends: a
// failure of a later member needs to know which drawers this one wrote.
void emptyItemLists(DB_INSTANCE *dbi) {
    KIV_DB db = dbi->head.db;
    emptyItemList(db, &dbi->itemInsertList);
    emptyItemList(db, &dbi->itemUpdateList);
    emptyItemList(db, &dbi->itemDeleteList);
}

// After a failed write the items of the walked drawers are settled in the
// cache as if stored; drop those drawers' cached items so that the next read
// takes what the file server really holds.
void dropWalkedDrawers(DB_INSTANCE *dbi) {
    const KIV_DRAWER_UPDATE_LIST &dl = dbi->drawerUpdateList;
    for (VSUBCACHE *sc = dbi->cache->subcaches; sc != nullptr; sc = sc->next) {
        const auto *head = static_cast<const KIV_DRAWER_HEAD *>(sc->userdata);
        if (head == nullptr) continue;
        bool walked = false;
        for (uint32_t i = 0; i < dl.num && !walked; ++i) walked = dl.array[i].drawerId == head->drawerId;
        if (!walked) continue;
        // A commit runs with no item held: clearing voids no handle.
        dio_scan_run_drop(dbi);
        KIV_ASSERT(static_cast<const KIV_DRAWER_INFO *>(sc->userdata)->holds == 0);
        // Clearing a subcache cannot fail for a subcache that exists.
        const KIV_RETCODE rc = b_vcacheClearSubcache(sc);
        KIV_ASSERT(rc == sOKAY);
        (void)rc;
    }
}

// Drops every user drawer on the file server and starts a new pack file, for
// a member whose user drawers were all re-initialised in this transaction.
KIV_RETCODE dropUserDrawers(DB_INSTANCE *dbi) {
    KIV_DB db = dbi->head.db;
    const SCH_INFO_C sch = dbi->sch;
    uint32_t n = 0;
    KIV_DRAWER *drawers = nullptr;
    const KIV_DRAWER next = sch != nullptr ? sch_next_drawer(sch) : 0;
    if (next > kFirstUserDrawer) {
        drawers = kiv::tagNewArray<KIV_DRAWER>(db->head.mtag, next - kFirstUserDrawer);
        if (drawers == nullptr) return eNOMEMORY;
        for (KIV_DRAWER d = kFirstUserDrawer; d < next; ++d)
            if (sch_drawer(sch, d) != nullptr) drawers[n++] = d;
    }
    KIV_RETCODE rc = sOKAY;
    if (n > 0) rc = tx_dbDropDrawers(dbi->tfs_conn->userID, dbi->dbID, n, drawers);
    if (drawers != nullptr) PSP_FREE_MEM(drawers, db->head.mtag);
    KIV_TRY(rc);
    return tx_dbOperation(dbi->tfs_conn->userID, dbi->dbID, DB_OP_CREATENEWPACKFILE);
}

// The items listed since the last write, with their drawers' entries, to
// the file server; the item lists are emptied either way, the drawer
// entries stay (a failure drops the cached items of every drawer walked).
KIV_RETCODE sendItems(DB_INSTANCE *dbi) {
    const KIV_DRAWER_UPDATE_LIST &dl = dbi->drawerUpdateList;
    KIV_ASSERT(dbi->drawersSent <= dl.num);
    const uint32_t drawers = dl.num - dbi->drawersSent;
#if KIV_ASSERTIONS_ON
    uint32_t ins = 0, upd = 0, del = 0;
    for (uint32_t i = dbi->drawersSent; i < dl.num; ++i) {
        ins += dl.array[i].num_inserts;
        upd += dl.array[i].num_updates;
        del += dl.array[i].num_deletes;
    }
    KIV_ASSERT(ins == dbi->itemInsertList.num && upd == dbi->itemUpdateList.num && del == dbi->itemDeleteList.num);
#endif
    KIV_RETCODE rc = sOKAY;
    if (drawers > 0)
        rc = tx_dbWriteItems(dbi->tfs_conn->userID, dbi->dbID, drawers, dl.array + dbi->drawersSent,
                             dbi->itemInsertList.array, dbi->itemUpdateList.array, dbi->itemDeleteList.array);
    dbi->drawersSent = dl.num;
    emptyItemLists(dbi);
    return rc;
}

KIV_RETCODE precommitMember(DB_INSTANCE *dbi) {
    KIV_ASSERT(dbi->itemInsertList.num == 0 && dbi->itemUpdateList.num == 0 && dbi->itemDeleteList.num == 0);
    KIV_ASSERT(dbi->drawerUpdateList.num == 0 && dbi->drawersSent == 0);
    if (dbi->initialized) {
        KIV_TRY(dropUserDrawers(dbi));
        dbi->initialized = KIV_FALSE;
        dbi->vacuum = KIV_TRUE;
    }
    bindLists(dbi);
    // Committed items become clean and may leave the cache: a run read
    // before would answer for them with older rows.
    dio_scan_run_drop(dbi);
    KIV_RETCODE rc = b_vcacheCommit(BVCACHE_FORWARD, dbi->cache);
    if (rc == sOKAY) return sendItems(dbi);
    emptyItemLists(dbi);
    return rc;
}

// A precommit that fails is given up on every member it reached: what their
// servers took is discarded, and the drawers they walked leave the cache, in
// which the walk had settled their items as stored. Otherwise a rollback
// (which sends no abort for a transaction that never got precommitted)
// would leave those items waiting on the server for the next commit.
void giveUpPrecommit(KIV_DB db, KIV_UNO reached) {
    for (KIV_UNO j = 0; j < reached; ++j) {
        DB_INSTANCE *dbi = &db->db_inst[j];
        dropWalkedDrawers(dbi);
        // The precommit's own failure is what the caller hears of; a server
        // that cannot abort either fails the transaction's rollback too.
        (void)tx_dbOperation(dbi->tfs_conn->userID, dbi->dbID, DB_OP_ABORT);
    }
}

// Whether the member's innermost cache mark is the newest transaction's.
bool hasCacheMark(const DB_INSTANCE *dbi, KIV_TRANS mark) {
    return mark != nullptr && dbi->cache->curr_mark != nullptr && dbi->cache->curr_mark->markCtx == mark;
}

// The vacuum a re-initialising commit needs: the system drawers, then the ID
// index flushed, on every member.
KIV_RETCODE vacuumAfterReinit(KIV_DB db) {
    char opts[48] = "drawers=";
    const size_t at = std::strlen(opts);
    dio_system_drawers(db, opts + at, sizeof opts - at);
    KIV_TRY(dio_vacuum_members(db, opts[at] != '\0' ? opts : ""));
    return dio_flush_id_index(db);
}

// Grows a write list's array by its size (doubling it), by `least` entries
// while it is smaller than that, in place where the allocator has room
// behind the block, and without zeroing (every entry is written before it
// is counted). A failed growth leaves the list as it was.
template <class List>
KIV_RETCODE growList(List *list, uint32_t least) {
    using Entry = std::remove_pointer_t<decltype(list->array)>;
    static_assert(std::is_trivially_copyable_v<Entry>);
    KIV_ASSERT(list->tag != nullptr && list->num == list->size);
    const size_t want = std::min<size_t>(size_t{list->size} + std::max(least, list->size), UINT32_MAX);
    if (want == list->size) return eNOMEMORY;
    void *grown =
        psp_extendMem(list->array, want * sizeof(Entry), list->tag, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__);
    if (grown == nullptr) return eNOMEMORY;
    list->array = static_cast<Entry *>(grown);
    list->size = static_cast<uint32_t>(want);
    return sOKAY;
}

} // namespace

KIV_RETCODE dio_add_item_to_list(const KIV_ITEM *item, KIV_ITEM_LIST *list) {
    KIV_ASSERT(item != nullptr && list != nullptr && list->num <= list->size);
    if (list->num == list->size) KIV_TRY(growList(list, kItemListGrowth));
    list->array[list->num++] = *item;
    return sOKAY;
}

KIV_RETCODE dio_add_drawer_to_list(KIV_DRAWER drawerId, KIV_DRAWER_UPDATE_LIST *list,
                                   KIV_DRAWER_UPDATES **ppDrawerUpdate) {
    KIV_ASSERT(list != nullptr && ppDrawerUpdate != nullptr && list->num <= list->size);
    if (list->num == list->size) KIV_TRY(growList(list, kDrawerListGrowth));
    KIV_DRAWER_UPDATES *u = &list->array[list->num++];
    *u = KIV_DRAWER_UPDATES{drawerId, 0, 0, 0};
    *ppDrawerUpdate = u;
    return sOKAY;
}

KIV_RETCODE cache_commit(void *group, uint64_t id, void *object, void *ctx) {
    auto *di = static_cast<KIV_DRAWER_INFO *>(group);
    auto *obj = static_cast<KIV_DB_OBJ *>(object);
    auto *dbi = static_cast<DB_INSTANCE *>(ctx);
    KIV_ASSERT(di != nullptr && obj != nullptr && dbi != nullptr);
    if ((obj->status & KIV_DB_OBJ_DIRTY) == 0) return sOKAY;
    KIV_DB db = dbi->head.db;
    bindLists(dbi);
    // A full batch goes out before this item changes anything, so that a
    // failed write leaves the item as the walk found it.
    if (dbi->itemInsertList.num + dbi->itemUpdateList.num + dbi->itemDeleteList.num >= kCommitBatch)
        KIV_TRY(sendItems(dbi));
    const bool deleted = (obj->status & KIV_DB_OBJ_DELETED) != 0;
    const bool inserted = (obj->status & KIV_DB_OBJ_INSERTED) != 0;
    KIV_ITEM_LIST *list = deleted ? &dbi->itemDeleteList : inserted ? &dbi->itemInsertList : &dbi->itemUpdateList;
    // Room first, so that nothing below can fail once the buffer is filled:
    // for every entry of the batch, so that the list grows once.
    if (list->num == list->size)
        KIV_TRY(
            growList(list, std::max(kItemListGrowth, std::min(kCommitBatch, b_vcacheGetModifiedCount(dbi->cache)))));
    KIV_DRAWER_UPDATES *du = nullptr;
    // A drawer whose entry went out with a batch gets a new one.
    const bool newDrawer = di->head.add_list != KIV_FALSE || dbi->drawerUpdateList.num == dbi->drawersSent;
    if (newDrawer) {
        KIV_TRY(dio_add_drawer_to_list(di->head.drawerId, &dbi->drawerUpdateList, &du));
    } else {
        KIV_ASSERT(dbi->drawerUpdateList.num > 0);
        du = &dbi->drawerUpdateList.array[dbi->drawerUpdateList.num - 1];
        KIV_ASSERT(du->drawerId == di->head.drawerId);
    }
    KIV_BUFFER *buf = takeBuffer(db);
    KIV_RETCODE rc = buf != nullptr ? sOKAY : eNOMEMORY;
    const KIV_SLOT slot = static_cast<KIV_SLOT>(id);
    if (rc == sOKAY && !deleted) rc = packObject(dbi, obj, slot != 0 ? di->enc_out : nullptr, buf);
    if (rc != sOKAY) {
        giveBuffer(db, buf);
        if (newDrawer) dbi->drawerUpdateList.num--; // the drawer's first item did not make it
        return rc;
    }
    di->head.add_list = KIV_FALSE;
    const KIV_ITEM item{static_cast<KIV_DRAWER_TYPE>(di->head.drawerType), di->head.drawerId, slot, 0,
                        deleted ? KIV_ITEM_DELETED : KIV_ITEM_EXIST,       KIV_ITEM_FORMAT{}, buf};
    rc = dio_add_item_to_list(&item, list);
    KIV_ASSERT(rc == sOKAY); // room was made above
    (void)rc;
    if (deleted)
        du->num_deletes++;
    else if (inserted)
        du->num_inserts++;
    else
        du->num_updates++;
    obj->status = deleted ? KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN : KIV_DB_OBJ_STATUS_CLEAN;
    return sOKAY;
}

KIV_RETCODE dio_precommit(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    KIV_RETCODE rc = sOKAY;
    KIV_UNO reached = 0;
    for (KIV_UNO i = 0; rc == sOKAY && i < db->no_of_unions; ++i) {
        DB_INSTANCE *dbi = &db->db_inst[i];
        reached = static_cast<KIV_UNO>(i + 1);
        if (b_vcacheGetModifiedCount(dbi->cache) > 0)
            rc = precommitMember(dbi);
        else if (hasCacheMark(dbi, db->trmark))
            rc = b_vcacheReleaseMark(dbi->cache, db->trmark);
        KIV_ASSERT(dbi->itemInsertList.num == 0 && dbi->itemUpdateList.num == 0 && dbi->itemDeleteList.num == 0);
    }
    if (rc != sOKAY) giveUpPrecommit(db, reached);
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        db->db_inst[i].drawerUpdateList.num = 0;
        db->db_inst[i].drawersSent = 0;
    }
    return rc == sOKAY ? sOKAY : KIV_RAISE(db->head.hErr, rc, "dio_precommit");
}

namespace {

// A commit that failed on member `from` is given up on it and the members
// after it: dio_flush clears tr_precommitted, so nothing would ever abort
// what their servers took, and the next commit would make it durable. Their
// cached items, settled as stored by the precommit, leave the cache.
void giveUpCommit(KIV_DB db, KIV_UNO from) {
    for (KIV_UNO j = from; j < db->no_of_unions; ++j) {
        DB_INSTANCE *dbi = &db->db_inst[j];
        dio_scan_run_drop(dbi);
        for (VSUBCACHE *sc = dbi->cache->subcaches; sc != nullptr; sc = sc->next) {
            KIV_ASSERT(sc->userdata == nullptr || static_cast<const KIV_DRAWER_INFO *>(sc->userdata)->holds == 0);
            const KIV_RETCODE rc = b_vcacheClearSubcache(sc);
            KIV_ASSERT(rc == sOKAY);
            (void)rc;
        }
        // The commit's own failure is what the caller hears of.
        (void)tx_dbOperation(dbi->tfs_conn->userID, dbi->dbID, DB_OP_ABORT);
    }
}

} // namespace

KIV_RETCODE dio_flush(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    KIV_RETCODE rc = sOKAY;
    const bool simple = db->hTFS != nullptr && db->hTFS->type == TFS_TYPE_SIMPLE;
    if (db->tr_precommitted == 0 || simple) rc = dio_precommit(db);
    bool vacuum = false;
    for (KIV_UNO i = 0; rc == sOKAY && i < db->no_of_unions; ++i) {
        DB_INSTANCE *dbi = &db->db_inst[i];
        rc = tx_dbOperation(dbi->tfs_conn->userID, dbi->dbID, DB_OP_COMMIT);
        if (rc != sOKAY) {
            giveUpCommit(db, i);
            rc = KIV_RAISE(db->head.hErr, rc, "dio_commit");
            break;
        }
        // The stored items now have the keys they were written with.
        dio_settle_drawer_keys(dbi, KIV_TRUE);
        if (dbi->vacuum) {
            dbi->vacuum = KIV_FALSE;
            vacuum = true;
        }
    }
    if (rc == sOKAY && vacuum) rc = vacuumAfterReinit(db);
    db->tr_precommitted = 0;
    return rc;
}

KIV_RETCODE cache_full(uint32_t num_modified, void *ctx) {
    auto *dbi = static_cast<DB_INSTANCE *>(ctx);
    KIV_ASSERT(dbi != nullptr && dbi->head.db != nullptr);
    KIV_DB db = dbi->head.db;
    if (num_modified == 0 || transActive(db)) return sOKAY;
    return dio_flush(db);
}

KIV_RETCODE dio_set_mark(KIV_DB db, KIV_TRANS mark) {
    KIV_ASSERT(db != nullptr && mark != nullptr);
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) KIV_TRY(b_vcacheSetMark(db->db_inst[i].cache, mark));
    return sOKAY;
}

KIV_RETCODE dio_cleanup_mark(KIV_DB db, KIV_TRANS mark) {
    KIV_ASSERT(db != nullptr && mark != nullptr);
    KIV_RETCODE first = sOKAY;
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        const KIV_RETCODE rc = b_vcacheReleaseMark(db->db_inst[i].cache, mark);
        if (first == sOKAY) first = rc;
    }
    return first;
}

KIV_RETCODE dio_rollback(KIV_DB db, KIV_TRANS mark) {
    KIV_ASSERT(db != nullptr && mark != nullptr);
    dio_scan_runs_drop(db);
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) KIV_TRY(b_vcacheRollback(db->db_inst[i].cache, mark));
    return sOKAY;
}

KIV_RETCODE dio_encrypt_item(DB_INSTANCE *dbi, KIV_DRAWER_INFO *drawerInfo, KIV_SLOT slot, KIV_ITEM_LIST *itemList) {
    KIV_ASSERT(dbi != nullptr && drawerInfo != nullptr && itemList != nullptr);
    KIV_DB db = dbi->head.db;
    if (itemList->tag == nullptr) itemList->tag = db->head.mtag;
    KIV_BUFFER *buf = takeBuffer(db);
    if (buf == nullptr) return eNOMEMORY;
    KIV_ITEMS items{};
    items.drawerType = static_cast<KIV_DRAWER_TYPE>(drawerInfo->head.drawerType);
    items.drawerId = drawerInfo->head.drawerId;
    items.count = 1;
    items.items[0] = KIV_ITEM{items.drawerType, items.drawerId, slot, 0, KIV_ITEM_EXIST, KIV_ITEM_FORMAT{}, buf};
    KIV_RETCODE rc = tx_dbReadItems(dbi->tfs_conn->userID, dbi->dbID, &items);
    const KIV_ITEM item = items.items[0];
    KIV_ASSERT(item.buffer == buf);
    if (rc == sOKAY && item.state == KIV_ITEM_EXIST) {
        if (slot != 0) {
            const auto len = static_cast<uint32_t>(buf->len);
            if (drawerInfo->enc_in != nullptr && cipherOf(drawerInfo->enc_in)->decFcn != nullptr)
                cipherOf(drawerInfo->enc_in)->decFcn(cipherOf(drawerInfo->enc_in)->data, buf->data.u8, len);
            if (drawerInfo->enc_out != nullptr && cipherOf(drawerInfo->enc_out)->encFcn != nullptr)
                cipherOf(drawerInfo->enc_out)->encFcn(cipherOf(drawerInfo->enc_out)->data, buf->data.u8, len);
        }
        rc = dio_add_item_to_list(&item, itemList);
        if (rc == sOKAY) return sOKAY;
    }
    giveBuffer(db, buf);
    return rc;
}

void dio_system_drawers(KIV_DB db, char *buf, size_t size) {
    KIV_ASSERT(db != nullptr && buf != nullptr && size >= 32);
    static_assert(kFirstUserDrawer <= 10, "system drawer numbers are single digits");
    size_t at = 0;
    for (KIV_DRAWER d = 0; d < kFirstUserDrawer; ++d) {
        if (db->sch == nullptr || sch_drawer(db->sch, d) == nullptr) continue;
        if (at != 0) buf[at++] = ',';
        buf[at++] = static_cast<char>('0' + d);
    }
    buf[at] = '\0';
}

KIV_RETCODE dio_vacuum_members(KIV_DB db, const char *request) {
    KIV_ASSERT(db != nullptr && request != nullptr);
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        const DB_INSTANCE *dbi = &db->db_inst[i];
        const KIV_RETCODE rc = tx_dbVacuum(dbi->tfs_conn->userID, dbi->dbID, request);
        if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, "dbiVacuum");
    }
    return sOKAY;
}

KIV_RETCODE dio_flush_id_index(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        const DB_INSTANCE *dbi = &db->db_inst[i];
        const KIV_RETCODE rc = tx_dbOperation(dbi->tfs_conn->userID, dbi->dbID, DB_OP_FLUSHIDINDEX);
        if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, "dbiFlushIdIndex");
    }
    return sOKAY;
}
