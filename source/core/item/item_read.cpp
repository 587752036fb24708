// item_read.cpp - reading items from the file server into the item cache:
// the single-item readers of each kind, the batch reader of a table scan,
// the read-ahead of consecutive rows, the first existing item among
// candidates, and the search for the next live slot of a drawer.
//
// Every read is made at the member's snapshot version. Read buffers come
// from the handle's buffer pool and go back to it before a function
// returns, also when it fails; the stored bytes are unframed (and, except
// in item zero, deciphered) into the member's decode buffer, which the
// decoders read while the read buffer is still held (an uncompressed item's
// plain bytes may be the read buffer's own).
#include <algorithm>
#include <cstring>

#include "tx/dispatch/tx_dispatch.h"
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "base/stored/item_frame.h"
#include "psp/tag_new.h"

namespace {

// The low 56 bits carry the slot; the byte above them is left for the member's uno, which rowidOf
// puts there.
constexpr KIV_ROWID_T kSlotMask = (KIV_ROWID_T{1} << 56) - 1;

// The format of an item whose stored bytes are empty: the unframing names
// none, and no decoder takes it (as in a batch, whose entries start without
// one).
constexpr auto kNoFormat = static_cast<KIV_ITEM_FORMAT>(0);

PSP_POOL bufferPool(const DB_INSTANCE *dbi) { return dbi->head.db->head.db.bufferPool; }
PSP_MEMTAG dbTag(const DB_INSTANCE *dbi) { return dbi->head.db->head.mtag; }
TX_USER login(const DB_INSTANCE *dbi) { return dbi->tfs_conn->userID; }

KIV_BUFFER *takeBuffer(const DB_INSTANCE *dbi) {
    // A pooled buffer may come back used: with size 0 it owns no memory, so its pointer is cleared
    // before the reset, and a reader starts from an empty buffer.
    auto *b = kiv::poolNew<KIV_BUFFER>(bufferPool(dbi), PSP_MEM_PLAIN);
    if (b == nullptr) return nullptr;
    if (b->size == 0) b->data.ptr = nullptr;
    b_buffReset(b);
    return b;
}

// A buffer that owns nothing must not point at bytes it was lent.
void giveBack(const DB_INSTANCE *dbi, KIV_BUFFER *b) {
    if (b == nullptr) return;
    if (b->size == 0) {
        b->data.ptr = nullptr;
        b->len = 0;
        b->pos = 0;
    }
    psp_poolPut(bufferPool(dbi), b);
}

// The reader's own deletion that is not yet committed counts as deleted just like a stored one, so
// the member does not see a row it has removed itself.
bool deletedState(KIV_ITEM_STATE s) { return s == KIV_ITEM_DELETED || s == KIV_ITEM_EVICT_DELETE; }

// The key an answered item is deciphered with. Item zero is never
// enciphered. A stored item has the drawer's reading key; the reader's own
// uncommitted write (an EVICT state, after a precommit) went out with the
// writing key, which differs while the drawer is re-keyed.
KIV_ENCRYPT decipherer(const KIV_DRAWER_INFO *di, KIV_SLOT slot, KIV_ITEM_STATE state) {
    if (slot == 0) return nullptr;
    const bool ownWrite = state == KIV_ITEM_EVICT_UPDATE || state == KIV_ITEM_EVICT_INSERT;
    return ownWrite ? di->enc_out : di->enc_in;
}

// Packs uno and slot into one number: uno 2 and slot 5 give 0x0200000000000005. Slot bits above
// the 56th are cut off, so they cannot spill into the uno byte.
KIV_ROWID_T rowidOf(const DB_INSTANCE *dbi, KIV_SLOT slot) {
    return (KIV_ROWID_T{dbi->uno} << 56) | (slot & kSlotMask);
}

// Reads one item; with content, its plain bytes are in the decode buffer and
// *held is the read buffer, to be given back after decoding.
KIV_RETCODE fetchOne(KIV_DRAWER drawerId, KIV_SLOT slot, KIV_DB_OBJ_STATUS *st, KIV_ITEM_FORMAT *fmt, DB_INSTANCE *dbi,
                     KIV_BUFFER **held) {
    *held = nullptr;
    *fmt = kNoFormat;
    KIV_DRAWER_INFO *di = nullptr;
    // The drawer is looked up before a buffer is taken, so this early return has nothing to give
    // back.
    KIV_TRY(get_drawer_info(drawerId, dbi, &di));
    KIV_BUFFER *buf = takeBuffer(dbi);
    if (buf == nullptr) return eNOMEMORY;
    // A single read uses the same request as a batch, with count 1. Drawer and type are filled in
    // both for the request and for its one entry.
    KIV_ITEMS items{};
    items.drawerType = static_cast<KIV_DRAWER_TYPE>(di->head.drawerType);
    items.drawerId = drawerId;
    items.count = 1;
    items.items[0].drawerType = items.drawerType;
    items.items[0].drawerId = drawerId;
    items.items[0].slot = slot;
    items.items[0].version = dbi->snapshot_txid;
    items.items[0].buffer = buf;
    KIV_RETCODE rc = tx_dbReadItems(login(dbi), dbi->dbID, &items);
    if (rc == sOKAY) {
        // A deleted item is an answer, not an error: the result stays sOKAY, the status says not
        // found, and *held stays null because there are no bytes to decode.
        if (deletedState(items.items[0].state)) {
            *st = KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN;
        } else {
            *st = KIV_DB_OBJ_STATUS_CLEAN;
            // The key depends on the state that came back with the item, so it can be chosen only
            // after the read.
            rc = obj_convert_in(&dbi->decode_buffer, buf, decipherer(di, slot, items.items[0].state), fmt,
                                dbi->head.db->lzma);
        }
    }
    // The read buffer leaves this function only when there is content to decode. On an error or a
    // deleted item it goes back here, and the caller finds *held null.
    if (rc != sOKAY || *st != KIV_DB_OBJ_STATUS_CLEAN) {
        giveBack(dbi, buf);
        return rc;
    }
    *held = buf;
    return sOKAY;
}

// The reader of one kind: status, decode by format (compact true/false),
// and the type in every case.
template <class Decode>
KIV_RETCODE readKind(KIV_DRAWER drawer, KIV_SLOT slot, KIV_DB_OBJ *obj, KIV_DB_OBJ_TYPE type, DB_INSTANCE *dbi,
                     Decode decode) {
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_ITEM_FORMAT fmt = KIV_ITEM_FORMAT_COMPACT;
    KIV_BUFFER *held = nullptr;
    // A failed fetch returns here with obj untouched; status and type are written only after the
    // file server has answered.
    KIV_TRY(fetchOne(drawer, slot, &st, &fmt, dbi, &held));
    KIV_RETCODE rc = sOKAY;
    obj->status = st;
    // A deleted item skips the decoder, so the kind's own part of obj keeps what it held; only
    // status and type change.
    if ((st & KIV_DB_OBJ_CONTENT) != 0) {
        if (fmt == KIV_ITEM_FORMAT_COMPACT || fmt == KIV_ITEM_FORMAT_EXPANDED)
            rc = decode(fmt == KIV_ITEM_FORMAT_COMPACT);
        else
            rc = eSYS_ERROR;
    }
    // This must follow the decoding, since the decoder may be reading straight from the held
    // buffer. For a deleted item held is null, which giveBack accepts.
    giveBack(dbi, held);
    obj->type = type;
    return rc;
}

// The node kinds: a node decoder takes the node's schema and may start the node
// afresh (slot 0), so the node's own slot is set again once it has decoded.
template <typename Node, typename Info, typename Compact, typename Expanded>
KIV_RETCODE readNode(KIV_DRAWER drawer, KIV_SLOT slot, KIV_DB_OBJ *obj, KIV_DB_OBJ_TYPE type, Node *n, Info info,
                     DB_INSTANCE *dbi, Compact unpackCompact, Expanded unpackExpanded) {
    // The slot is written only inside the decode step, so reading a deleted node leaves n->slot as
    // it was.
    return readKind(drawer, slot, obj, type, dbi, [&](bool compact) {
        n->slot = slot;
        const KIV_RETCODE rc = compact ? unpackCompact(n, info, dbi->decoder, dbTag(dbi))
                                       : unpackExpanded(n, info, dbi->decoder, dbTag(dbi));
        n->slot = slot;
        return rc;
    });
}

// Shared by the single reader and the batch reader. The stored bytes are decoded together with a
// rowid built from the slot, and a format that is neither of the two is a system error.
KIV_RETCODE decodeRow(KIV_ROW *row, const KIV_ITEM_FORMAT fmt, SCH_TBL_INFO_C ti, KIV_SLOT slot, KIV_ERR hErr,
                      DB_INSTANCE *dbi) {
    if (fmt == KIV_ITEM_FORMAT_COMPACT)
        return row_unpack_compact(row, dbi->decoder, rowidOf(dbi, slot), ti, dbTag(dbi), hErr, dbi);
    if (fmt == KIV_ITEM_FORMAT_EXPANDED)
        return row_unpack_expanded(row, dbi->decoder, rowidOf(dbi, slot), ti, dbTag(dbi), hErr, dbi);
    return eSYS_ERROR;
}

// Asks the file server for the lowest existing slot from first to last, both ends included. *found
// is written only on success; sNOTFOUND is passed on for the caller to tell an empty range from a
// failure.
KIV_RETCODE firstUndeleted(DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT first, KIV_SLOT last, KIV_SLOT *found) {
    KIV_FIRST_UNDELETED_ITEM_SLOT req{};
    req.drawerId = drawer;
    req.firstSlot = first;
    req.lastSlot = last;
    req.version = dbi->snapshot_txid;
    KIV_TRY(tx_dbGetFirstUndeletedItemSlot(login(dbi), dbi->dbID, &req));
    *found = req.foundSlot;
    return sOKAY;
}

// Only the position of the answer is used: the request needs a buffer for the item's bytes, but
// they are dropped unread. The candidates must be in the order in which they should win, which for
// the slot search is ascending.
KIV_RETCODE firstOfCandidates(DB_INSTANCE *dbi, KIV_DRAWER drawer, const KIV_SLOT *slots, uint32_t n, KIV_SLOT *found) {
    KIV_ASSERT(n >= 1 && n <= KIV_ITEMS_MAX);
    KIV_BUFFER *buf = takeBuffer(dbi);
    if (buf == nullptr) return eNOMEMORY;
    KIV_FIRST_ITEM fi{};
    fi.drawerId = drawer;
    // The copy goes into the request's fixed array, which is why n may not exceed KIV_ITEMS_MAX.
    std::copy(slots, slots + n, fi.slots);
    fi.count = n;
    fi.version = dbi->snapshot_txid;
    fi.buffer = buf;
    const KIV_RETCODE rc = tx_dbReadFirstItem(login(dbi), dbi->dbID, &fi);
    giveBack(dbi, buf);
    if (rc == sOKAY) {
        KIV_ASSERT(fi.which < n);
        *found = slots[fi.which];
    }
    return rc;
}

// An entry that was added to the cache but not read yet has no content status, so it does not pass
// as a live row, and neither does a row cached as deleted.
bool liveRow(const KIV_DB_OBJ *o) { return o->type == KIV_DB_ROW_OBJ && (o->status & KIV_DB_OBJ_CONTENT) != 0; }

} // namespace

KIV_RETCODE dio_read_item(KIV_DRAWER drawerId, KIV_SLOT slot, KIV_DB_OBJ_STATUS *obj_status,
                          KIV_ITEM_FORMAT *item_format, KIV_ERR, DB_INSTANCE *dbi) {
    KIV_BUFFER *held = nullptr;
    // The plain bytes are left in dbi->decode_buffer for the caller to decode, and the next read
    // into that buffer replaces them. A deleted item also returns sOKAY, so the caller must look
    // at *obj_status before decoding.
    KIV_TRY(fetchOne(drawerId, slot, obj_status, item_format, dbi, &held));
    KIV_RETCODE rc = sOKAY;
    KIV_BUFFER &dec = dbi->decode_buffer;
    // A size of 0 with a length above 0 means that the decode buffer is only lent the bytes. If it
    // owns memory, they were already written into it and no copy is needed.
    if (held != nullptr && dec.size == 0 && dec.len != 0) {
        // The plain bytes are the read buffer's: the caller gets a copy.
        const void *bytes = dec.data.ptr;
        const size_t n = dec.len;
        // The lent pointer is dropped before the copy, so that the buffer gets memory of its own
        // instead of writing into the read buffer.
        dec.data.ptr = nullptr;
        dec.len = 0;
        dec.pos = 0;
        rc = b_buffEmitBytesBulk(&dec, bytes, n);
        // The position goes back to the start, where the caller's decoder begins to read.
        dec.pos = 0;
    }
    // Only now may the read buffer go back: until the copy above was made, the decode buffer could
    // still point into it.
    giveBack(dbi, held);
    return rc;
}

KIV_RETCODE dio_read_iz(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR, DB_INSTANCE *dbi) {
    // Here the context is a pointer to the drawer number itself, while the other readers get a
    // schema handle and derive the drawer from it.
    const KIV_DRAWER drawer = *static_cast<const KIV_DRAWER *>(ctx);
    KIV_ASSERT(slot == 0);
    return readKind(drawer, slot, db_obj, KIV_DB_IZ_OBJ, dbi, [&](bool compact) {
        // Item zero's object is initialised just before decoding, and so only when there is
        // content; a deleted item zero leaves it as it was.
        iz_init(&db_obj->obj.iz, dbTag(dbi));
        return compact ? iz_unpack_compact(&db_obj->obj.iz, dbi->decoder, dbTag(dbi))
                       : iz_unpack_expanded(&db_obj->obj.iz, dbi->decoder, dbTag(dbi));
    });
}

KIV_RETCODE dio_read_row(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr, DB_INSTANCE *dbi) {
    auto ti = static_cast<SCH_TBL_INFO_C>(ctx);
    return readKind(sch_tbl_drawer(ti), slot, db_obj, KIV_DB_ROW_OBJ, dbi, [&](bool compact) {
        // The flag is turned back into a format because decodeRow also serves the batch reader,
        // which has the format at hand.
        return decodeRow(&db_obj->obj.row, compact ? KIV_ITEM_FORMAT_COMPACT : KIV_ITEM_FORMAT_EXPANDED, ti, slot, hErr,
                         dbi);
    });
}

KIV_RETCODE dio_read_index_node(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR, DB_INSTANCE *dbi) {
    auto ki = static_cast<SCH_KEY_INFO_C>(ctx);
    // The key info serves twice: it names the drawer to read and is the schema the decoder needs.
    return readNode(sch_key_drawer_ndx(ki), slot, db_obj, KIV_DB_NODE_OBJ, &db_obj->obj.node, ki, dbi,
                    node_unpack_compact_index, node_unpack_expanded_index);
}

KIV_RETCODE dio_read_join_node(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR, DB_INSTANCE *dbi) {
    auto ri = static_cast<SCH_REF_INFO_C>(ctx);
    return readNode(sch_ref_drawer_ndx(ri), slot, db_obj, KIV_DB_NODE_OBJ, &db_obj->obj.node, ri, dbi,
                    node_unpack_compact_join, node_unpack_expanded_join);
}

KIV_RETCODE dio_read_blob_node(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR, DB_INSTANCE *dbi) {
    auto ci = static_cast<SCH_COL_INFO_C>(ctx);
    return readNode(sch_col_lob_drawer_ndx(ci), slot, db_obj, KIV_DB_NODE_OBJ, &db_obj->obj.node, ci, dbi,
                    node_unpack_compact_blob, node_unpack_expanded_blob);
}

KIV_RETCODE dio_read_rtree_node(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR, DB_INSTANCE *dbi) {
    auto ki = static_cast<SCH_KEY_INFO_C>(ctx);
    // An rtree node has its own object type and its own member of the object, but takes the same
    // path as the other nodes, its slot restored after decoding.
    return readNode(sch_key_drawer_ndx(ki), slot, db_obj, KIV_DB_RTREE_OBJ, &db_obj->obj.rtree, ki, dbi,
                    rtree_unpack_compact, rtree_unpack_expanded);
}

KIV_RETCODE dio_read_bucket(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR, DB_INSTANCE *dbi) {
    auto ki = static_cast<SCH_KEY_INFO_C>(ctx);
    // Buckets go straight to readKind, as there is no slot to set on them before or after
    // decoding.
    return readKind(sch_key_drawer_ndx(ki), slot, db_obj, KIV_DB_BUCKET_OBJ, dbi, [&](bool compact) {
        return compact ? bucket_unpack_compact(&db_obj->obj.bucket, ki, dbi->decoder, dbTag(dbi))
                       : bucket_unpack_expanded(&db_obj->obj.bucket, ki, dbi->decoder, dbTag(dbi));
    });
}

KIV_RETCODE dio_read_chunk(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR, DB_INSTANCE *dbi) {
    auto ci = static_cast<SCH_COL_INFO_C>(ctx);
    const auto type = static_cast<uint32_t>(sch_col_data_type(ci));
    // Of the three bits in 0x1300, the type must have 0x1000 and 0x0100 set and 0x0200 clear:
    // 0x1105 passes, 0x1305 and 0x0105 do not. The database must also have unicode enabled.
    const KIV_BOOL_T unicode =
        (type & 0x1300u) == 0x1100u && dbi->head.db->config.unicode_enabled ? KIV_TRUE : KIV_FALSE;
    return readKind(sch_col_lob_drawer_ndx(ci), slot, db_obj, KIV_DB_CHUNK_OBJ, dbi, [&](bool compact) {
        KIV_CHUNK *c = &db_obj->obj.chunk;
        // The flag is set before decoding so the decoder can use it, and again afterwards so that
        // it holds whatever the decoder did to the chunk.
        c->unicode = unicode;
        const KIV_RETCODE rc = compact ? chunk_unpack_compact(c, dbi->decoder, dbTag(dbi))
                                       : chunk_unpack_expanded(c, dbi->decoder, dbTag(dbi));
        c->unicode = unicode;
        return rc;
    });
}

KIV_RETCODE dio_read_first_item(KIV_DRAWER drawerId, const KIV_SLOT *slots, uint32_t count, uint32_t *pwhich,
                                KIV_ITEM_FORMAT *pformat, DB_INSTANCE *dbi) {
    KIV_ASSERT(count >= 1 && count <= KIV_ITEMS_MAX);
    *pformat = kNoFormat;
    KIV_DRAWER_INFO *di = nullptr;
    // As in the single read, the drawer lookup comes first, so that a failure here leaves no
    // buffer to return.
    KIV_TRY(get_drawer_info(drawerId, dbi, &di));
    KIV_BUFFER *buf = takeBuffer(dbi);
    if (buf == nullptr) return eNOMEMORY;
    KIV_FIRST_ITEM fi{};
    fi.drawerId = drawerId;
    std::copy(slots, slots + count, fi.slots);
    fi.count = count;
    fi.version = dbi->snapshot_txid;
    fi.buffer = buf;
    // When none of the candidates exists, the file server's result is returned as it is: *pwhich
    // is not written and *pformat still names no format.
    KIV_RETCODE rc = tx_dbReadFirstItem(login(dbi), dbi->dbID, &fi);
    if (rc == sOKAY) {
        KIV_ASSERT(fi.which < count);
        *pwhich = fi.which;
        rc = obj_convert_in(&dbi->decode_buffer, buf, di->enc_in, pformat, dbi->head.db->lzma);
        KIV_BUFFER &dec = dbi->decode_buffer;
        // Lent bytes are copied, as in dio_read_item, because the read buffer is given back before
        // the caller decodes.
        if (rc == sOKAY && dec.size == 0 && dec.len != 0) {
            const void *bytes = dec.data.ptr;
            const size_t n = dec.len;
            dec.data.ptr = nullptr;
            dec.len = 0;
            rc = b_buffEmitBytesBulk(&dec, bytes, n);
            dec.pos = 0;
        }
    }
    giveBack(dbi, buf);
    return rc;
}

KIV_RETCODE dio_read_first_bucket(SCH_KEY_INFO_C ki, const KIV_SLOT *slots, uint32_t count, uint32_t *pwhich,
                                  KIV_DB_OBJ *db_obj, DB_INSTANCE *dbi) {
    KIV_ITEM_FORMAT fmt = KIV_ITEM_FORMAT_COMPACT;
    KIV_TRY(dio_read_first_item(sch_key_drawer_ndx(ki), slots, count, pwhich, &fmt, dbi));
    // The result starts as an error, so a format that neither line below takes, such as that of
    // empty stored bytes, ends in eSYS_ERROR.
    KIV_RETCODE rc = eSYS_ERROR;
    if (fmt == KIV_ITEM_FORMAT_COMPACT) rc = bucket_unpack_compact(&db_obj->obj.bucket, ki, dbi->decoder, dbTag(dbi));
    if (fmt == KIV_ITEM_FORMAT_EXPANDED) rc = bucket_unpack_expanded(&db_obj->obj.bucket, ki, dbi->decoder, dbTag(dbi));
    KIV_TRY(rc);
    // Type and status are set only after a successful decode, so a failure does not mark the
    // object as a clean bucket.
    db_obj->type = KIV_DB_BUCKET_OBJ;
    db_obj->status = KIV_DB_OBJ_STATUS_CLEAN;
    return sOKAY;
}

KIV_RETCODE dio_read_items(const void *ctx, KIV_DRAWER drawerId, READ_ITEM_INFO *riInfo, uint32_t count,
                           DIO_UNPACK_FCN unpack_fcn, KIV_DB_OBJ_TYPE type, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(count <= KIV_ITEMS_MAX);
    // An empty batch succeeds without a call to the file server.
    if (count == 0) return sOKAY;
    KIV_DRAWER_INFO *di = nullptr;
    KIV_TRY(get_drawer_info(drawerId, dbi, &di));
    KIV_ITEMS items{};
    items.drawerType = static_cast<KIV_DRAWER_TYPE>(di->head.drawerType);
    items.drawerId = drawerId;
    items.count = count;
    // Serves the exits before decoding starts. The request begins zeroed, so if taking the fourth
    // buffer fails, entries 0 to 2 are returned and the rest are null, which giveBack ignores.
    auto giveAllBack = [&] {
        for (uint32_t i = 0; i < count; ++i) {
            giveBack(dbi, items.items[i].buffer);
            items.items[i].buffer = nullptr;
        }
    };
    for (uint32_t i = 0; i < count; ++i) {
        KIV_ITEM &it = items.items[i];
        it.buffer = takeBuffer(dbi);
        if (it.buffer == nullptr) {
            giveAllBack();
            return eNOMEMORY;
        }
        it.drawerType = items.drawerType;
        it.drawerId = drawerId;
        it.slot = riInfo[i].slot;
        it.version = dbi->snapshot_txid;
    }
    // One call reads the whole batch. If it fails, no object of the batch has been touched yet,
    // and all the buffers go back.
    KIV_RETCODE rc = tx_dbReadItems(login(dbi), dbi->dbID, &items);
    if (rc != sOKAY) {
        giveAllBack();
        return rc;
    }
    // Entries are finished one at a time because they share the member's one decode buffer: each
    // must be unpacked before the next is converted into it.
    for (uint32_t i = 0; i < count; ++i) {
        READ_ITEM_INFO &r = riInfo[i];
        KIV_ITEM &it = items.items[i];
        // The answers are matched to the requests by position, so the file server must keep their
        // order.
        KIV_ASSERT(r.obj != nullptr && it.slot == r.slot);
        if (deletedState(it.state)) {
            it.state = KIV_ITEM_DELETED;
            r.deleted = KIV_TRUE;
            r.obj->status = KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN;
            r.obj->type = type;
        } else {
            r.deleted = KIV_FALSE;
            r.obj->status = KIV_DB_OBJ_STATUS_CLEAN;
            KIV_RETCODE erc = obj_convert_in(&dbi->decode_buffer, it.buffer, decipherer(di, it.slot, it.state),
                                             &it.format, dbi->head.db->lzma);
            // The unpack function sets the object's type; this loop sets it only for deleted
            // entries, for which the function is not called.
            if (erc == sOKAY) erc = unpack_fcn(ctx, &it, r.obj, hErr, dbi);
            if (erc != sOKAY) {
                // An entry that failed stays empty, so that the next get
                // reads it again instead of answering a half-made object.
                cache_empty_object(r.obj, dbi);
                // The first error is the one returned, but the loop goes on: if entries 2 and 5
                // fail, the error of 2 is reported while 3, 4 and those after 5 are still filled.
                if (rc == sOKAY) rc = erc;
            }
        }
        giveBack(dbi, it.buffer);
        it.buffer = nullptr;
    }
    return rc;
}

KIV_RETCODE dio_read_rows(SCH_TBL_INFO_C ti, READ_ITEM_INFO *riInfo, uint32_t count, KIV_ERR hErr, DB_INSTANCE *dbi) {
    return dio_read_items(ti, sch_tbl_drawer(ti), riInfo, count, row_unpack, KIV_DB_ROW_OBJ, hErr, dbi);
}

KIV_RETCODE row_unpack(const void *ctx, const KIV_ITEM *item, KIV_DB_OBJ *db_obj, KIV_ERR hErr, DB_INSTANCE *dbi) {
    auto ti = static_cast<SCH_TBL_INFO_C>(ctx);
    db_obj->type = KIV_DB_ROW_OBJ;
    // dio_read_items handles deleted items itself and does not pass them on, so this branch serves
    // callers that hand over an item directly.
    if (deletedState(item->state)) {
        db_obj->status = KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN;
        return sOKAY;
    }
    db_obj->status = KIV_DB_OBJ_STATUS_CLEAN;
    return decodeRow(&db_obj->obj.row, item->format, ti, item->slot, hErr, dbi);
}

namespace {

// The unpack function takes a single context pointer, so the table and the spares travel together.
// The struct need only live as long as the dio_read_items call it is passed to.
struct IntoSpares {
    SCH_TBL_INFO_C ti;
    KIV_ROW_SPARES *spares;
};

KIV_RETCODE unpackIntoSpare(const void *ctx, const KIV_ITEM *item, KIV_DB_OBJ *db_obj, KIV_ERR hErr, DB_INSTANCE *dbi) {
    const auto *c = static_cast<const IntoSpares *>(ctx);
    KIV_ROW_SPARES *sp = c->spares;
    const bool bufferForm = dbi->head.db->head.db.row_format == KIV_ROW_FORMAT_BUFFER;
    // A spare is used only for a compact item in a database with buffer rows, and only if its
    // length is exactly the table's row buffer size. Otherwise the row is unpacked the ordinary
    // way and the spares stay untouched.
    if (deletedState(item->state) || item->format != KIV_ITEM_FORMAT_COMPACT || !bufferForm || sp->spares == 0 ||
        sp->spareLen != c->ti->bufferInfo.row_buffer_size)
        return row_unpack(c->ti, item, db_obj, hErr, dbi);
    db_obj->type = KIV_DB_ROW_OBJ;
    db_obj->status = KIV_DB_OBJ_STATUS_CLEAN;
    // Spares are taken from the end: with 3 in stock, spare[2] goes and the count becomes 2. The
    // emptied place is set to null, so the memory has one owner, and dio_row_spares_free will not
    // free it as well.
    void *mem = sp->spare[--sp->spares];
    sp->spare[sp->spares] = nullptr;
    return row_unpack_compact_into(&db_obj->obj.row, dbi->decoder, rowidOf(dbi, item->slot), c->ti, dbTag(dbi), hErr,
                                   dbi, mem);
}

} // namespace

KIV_RETCODE dio_read_rows_into(SCH_TBL_INFO_C ti, READ_ITEM_INFO *riInfo, uint32_t count, KIV_ROW_SPARES *spares,
                               KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(spares != nullptr && spares->spares <= KIV_ROW_SPARES_MAX);
    const IntoSpares ctx{ti, spares};
    return dio_read_items(&ctx, sch_tbl_drawer(ti), riInfo, count, unpackIntoSpare, KIV_DB_ROW_OBJ, hErr, dbi);
}

namespace {

// Before a run frees the object o: its row's buffer goes to spares where
// it fits (dio_run_objects_empty); the row keeps the rest to free.
void keepSpare(KIV_ROW_SPARES *spares, KIV_DB_OBJ *o, const DB_INSTANCE *dbi) {
    if (o->type != KIV_DB_ROW_OBJ || (o->status & KIV_DB_OBJ_CONTENT) == 0) return;
    KIV_ROW *row = &o->obj.row;
    // The memory tag must be this database's own, because dio_row_spares_free later frees every
    // spare with that tag.
    if (row->format != KIV_ROW_FORMAT_BUFFER || row->row_data == nullptr || row->tag != dbTag(dbi)) return;
    // All spares in stock have one length, set by the first. With two of 512 bytes kept, a row of
    // 640 keeps its own buffer; once the stock is empty, a 640 is accepted and sets the new
    // length.
    if (spares->spares == KIV_ROW_SPARES_MAX || (spares->spares != 0 && spares->spareLen != row->data_len)) return;
    spares->spareLen = row->data_len;
    spares->spare[spares->spares++] = row->row_data;
    // With the pointer cleared, the dbobj_dstr that follows cannot free the buffer that the spares
    // now own.
    row->row_data = nullptr;
}

} // namespace

void dio_run_objects_empty(KIV_DB_OBJ *objs, uint8_t *state, uint32_t count, KIV_ROW_SPARES *spares,
                           const DB_INSTANCE *dbi) {
    KIV_ASSERT(spares != nullptr && spares->spares <= KIV_ROW_SPARES_MAX);
    for (uint32_t i = 0; i < count; ++i) {
        KIV_DB_OBJ *o = &objs[i];
        // A slot marked cached is not destroyed: whatever its object points at is left alone, and
        // only the copy held in the run is wiped below.
        if (state[i] != KIV_SCAN_SLOT_CACHED) {
            // This must come before dbobj_dstr, which would otherwise free the row buffer worth
            // keeping.
            keepSpare(spares, o, dbi);
            dbobj_dstr(o);
        }
        std::memset(o, 0, sizeof *o);
        o->type = KIV_DB_UNKNOWN_OBJ;
        state[i] = 0;
    }
}

void dio_row_spares_free(KIV_ROW_SPARES *spares, const DB_INSTANCE *dbi) {
    KIV_ASSERT(spares != nullptr && spares->spares <= KIV_ROW_SPARES_MAX);
    for (uint32_t i = 0; i < spares->spares; ++i) {
        PSP_FREE_MEM(spares->spare[i], dbTag(dbi));
        spares->spare[i] = nullptr;
    }
    // The length may stay as it is, since keepSpare sets it anew when the stock is empty.
    spares->spares = 0;
}

KIV_RETCODE dio_get_multiple_items(SCH_TBL_INFO_C ti, KIV_DRAWER drawerId, KIV_SLOT slot, int32_t additional,
                                   KIV_ERR hErr, DB_INSTANCE *dbi) {
    static const char kFn[] = "dio_get_items";
    // The bounds keep the walk, the wanted slot included, within KIV_ITEMS_MAX, the size of the
    // queue below.
    KIV_ASSERT(additional >= -(int32_t{KIV_ITEMS_MAX} - 1) && additional <= int32_t{KIV_ITEMS_MAX} - 1);
    KIV_ASSERT(slot != 0);
    const bool up = additional >= 0;
    // The wanted slot counts too: from slot 10, additional 4 covers 10 to 14 and additional -4
    // covers 10 down to 6.
    const uint32_t n = static_cast<uint32_t>(up ? additional : -additional) + 1;
    KIV_DRAWER_INFO *di = nullptr;
    KIV_RETCODE rc = get_drawer_info(drawerId, dbi, &di);
    // The drawer's subcache is made on first use, as the walk below cannot look up or add entries
    // without one.
    if (rc == sOKAY && di->subcache == nullptr) rc = b_vcacheAddSubcache(dbi->cache, di, &di->subcache);
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, kFn);
    READ_ITEM_INFO queued[KIV_ITEMS_MAX];
    uint32_t q = 0;
    KIV_DB_OBJ *result = nullptr;
    BVCACHE_ITEM_HANDLE resultHandle = nullptr;
    for (uint32_t i = 0; i < n && rc == sOKAY; ++i) {
        // Going down, the walk stops before item zero.
        if (!up && i > slot - 1) break;
        // From slot 3 with additional -5 the walk visits 3, 2 and 1; at i = 3 the check above ends
        // it, so the unsigned subtraction never reaches 0 or wraps.
        const KIV_SLOT s = up ? slot + i : slot - i;
        void *o = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        rc = b_vcacheFindVersion(di->subcache, s, KIV_FALSE, 0, nullptr, &o, &h);
        // An entry whose status is still unknown was added but never filled. It falls through to
        // the queue and is read into the object it already has.
        if (rc == sOKAY && static_cast<KIV_DB_OBJ *>(o)->status != KIV_DB_OBJ_STATUS_UNKNOWN) {
            // If the wanted slot is already cached, nothing is read ahead: the queue is still
            // empty and the file server is not asked.
            if (i == 0) {
                result = static_cast<KIV_DB_OBJ *>(o);
                resultHandle = h;
                break;
            }
            b_vcacheRelease(h);
            continue;
        }
        if (rc == sNOTFOUND) rc = b_vcacheAdd(di->subcache, s, KIV_FALSE, &o, &h);
        if (rc != sOKAY) break;
        // The handle stays held while it is queued, because the read decodes straight into the
        // cache entry's object.
        queued[q++] = READ_ITEM_INFO{s, KIV_FALSE, static_cast<KIV_DB_OBJ *>(o), h};
        if (i == 0) {
            result = static_cast<KIV_DB_OBJ *>(o);
            resultHandle = h;
        }
    }
    if (rc == sOKAY && q != 0) rc = dio_read_rows(ti, queued, q, hErr, dbi);
    // The wanted entry is held back from this release because its status is still to be looked at.
    // The loop also runs after an error, so queued handles are returned on that path too.
    for (uint32_t i = 0; i < q; ++i)
        if (queued[i].handle != resultHandle) b_vcacheRelease(queued[i].handle);
    // Taken before the release, after which the object may no longer be used.
    const bool live = result != nullptr && (result->status & KIV_DB_OBJ_CONTENT) != 0;
    b_vcacheRelease(resultHandle);
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, kFn);
    // Only the wanted slot decides between the two answers; a deleted row among those read ahead
    // is no concern of the caller.
    return live ? sOKAY : eDELETED;
}

KIV_RETCODE dio_get_next_non_deleted_item(KIV_DRAWER drawerId, KIV_SLOT start_slot, KIV_SLOT end_slot,
                                          KIV_SLOT *found_slot, DB_INSTANCE *dbi) {
    KIV_DRAWER_INFO *di = nullptr;
    // A drawer not yet known to this member is no error: di stays null, there is no cache to
    // consult, and the file server is asked for the whole range.
    KIV_RETCODE rc = check_drawer_info(drawerId, dbi, &di);
    if (rc != sOKAY && rc != sNOTFOUND) return rc;
    const BVSUBCACHE sc = di != nullptr ? di->subcache : nullptr;
    // Item zero is never an answer.
    KIV_SLOT b = std::max<KIV_SLOT>(start_slot, 1);
    // Each round looks at the cache first, then settles the open slots in ascending order: those
    // below the first cached entry, the gaps between entries, the live cached row, and the rest.
    // The order matters, as the first hit is returned.
    for (;;) {
        KIV_SLOT cand[KIV_ITEMS_MAX];
        uint32_t nc = 0;
        bool haveC0 = false, full = false, liveCached = false;
        KIV_SLOT c0 = 0, p = 0, live = 0;
        if (sc != nullptr) {
            void *o = nullptr;
            BVCACHE_ITEM_HANDLE h = nullptr;
            rc = b_vcacheFindOr(sc, b, KIV_FORWARD, KIV_FALSE, &o, &h);
            if (rc != sOKAY && rc != sNOTFOUND) return rc;
            if (rc == sOKAY) {
                haveC0 = true;
                c0 = h->id;
                // The search gives the entry at b or the nearest one above it; what lies between b
                // and c0 is not cached and is asked for below.
                KIV_ASSERT(c0 >= b);
                // A live row cached at the very start answers without any call to the file server.
                if (c0 == b && liveRow(static_cast<KIV_DB_OBJ *>(o))) {
                    b_vcacheRelease(h);
                    *found_slot = b;
                    return sOKAY;
                }
                // p is the last slot the walk has dealt with; the gap before the next row entry
                // starts at p + 1.
                p = c0;
                // The walk over the cached entries from c0 upwards.
                for (;;) {
                    const auto *obj = static_cast<const KIV_DB_OBJ *>(o);
                    // A later entry that is not a row does not move p, so its slot falls into the
                    // gap before the next row entry and is put to the file server.
                    if (obj->type == KIV_DB_ROW_OBJ) {
                        const KIV_SLOT c = h->id;
                        // Collects the uncached slots between two entries. With 10 and 13 cached
                        // as deleted and 15 live, the candidates are 11, 12 and 14, and 15 answers
                        // only if none of them exists.
                        for (KIV_SLOT s = p + 1; s < c && !full; ++s) {
                            if (nc == KIV_ITEMS_MAX)
                                full = true;
                            else
                                cand[nc++] = s;
                        }
                        // A live row counts only if the whole gap before it fitted among the
                        // candidates; otherwise a lower slot that was left out could be missed.
                        if (!full && liveRow(obj)) {
                            liveCached = true;
                            live = c;
                        }
                        if (!full && !liveCached) p = c;
                    }
                    b_vcacheRelease(h);
                    if (full || liveCached) break;
                    rc = b_vcacheNext(sc, KIV_FORWARD, KIV_FALSE, &o, &h);
                    if (rc == sNOTFOUND) break;
                    if (rc != sOKAY) return rc;
                }
            }
        }
        KIV_SLOT found = 0;
        // These slots lie below every candidate, so they are asked first. With b = 10 and c0 = 14
        // the range is 10 to 13.
        if (haveC0 && c0 > b) {
            rc = firstUndeleted(dbi, drawerId, b, c0 - 1, &found);
            if (rc == sOKAY) {
                *found_slot = found;
                return sOKAY;
            }
            if (rc != sNOTFOUND) return rc;
        }
        if (nc != 0) {
            rc = firstOfCandidates(dbi, drawerId, cand, nc, &found);
            if (rc == sOKAY) {
                *found_slot = found;
                return sOKAY;
            }
            if (rc != sNOTFOUND) return rc;
        }
        if (liveCached) {
            *found_slot = live;
            return sOKAY;
        }
        if (full) {
            // The next round must start higher than this one did, or the loop would not end. Every
            // candidate lies above c0, which is at least b.
            KIV_ASSERT(cand[nc - 1] > b);
            // None of the collected candidates exists, so the search resumes at the last one and
            // gathers the slots that did not fit.
            b = cand[nc - 1];
            continue;
        }
        // The cached entries ran out: the file server knows the rest.
        if (end_slot <= p) return sNOTFOUND;
        // Without a cached entry p is 0 and the range starts at b; after a walk that ended at 13
        // it starts at 14.
        return firstUndeleted(dbi, drawerId, std::max<KIV_SLOT>(p + 1, b), end_slot, found_slot);
    }
}
