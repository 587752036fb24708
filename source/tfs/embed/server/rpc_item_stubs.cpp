/*
 * rpc_item_stubs.cpp - the stubs of the request server about items and
 * drawers: batch reads, first-item and first-undeleted queries, writes,
 * drawer stamps and drops, snapshots, and table locks. Counts above what a
 * batch record holds (63 slots), or whose records would take more bytes than
 * the transport's maximum parameter length, end the exchange before anything
 * is allocated; arrays grow only as their records arrive.
 */

#include "tfs/embed/server/rpc_stub_support.h"
#include "tfs/embed/txt_ops.h"

using namespace kiv::tfs::rpc;

namespace kiv::tfs {

namespace {

// The drawers of a time-stamp list (a count, then the drawer numbers), on
// tag; the stamps are filled by the operation.
[[nodiscard]] KIV_RETCODE readStampList(TX_CONN conn, PSP_MEMTAG tag, uint32_t *n, KIV_DRAWER_TIMESTAMP **stamps) {
    // The count is read and checked before any array exists for it. The 4 passed to checkCount is
    // the wire size of one record, a drawer number, because the request carries no stamps.
    KIV_TRY(tl_getParamUInt32(conn, n));
    KIV_TRY(checkCount(*n, 4));
    // Only the drawer comes from the request. The timestamp has no meaning until the operation has
    // succeeded, which is why the callers send stamps back only then.
    return readArray(tag, *n, stamps, [&](KIV_DRAWER_TIMESTAMP *ts) { return tl_getParamDrawer(conn, &ts->drawer); });
}

// The stamps of a list read by readStampList, in its order.
[[nodiscard]] KIV_RETCODE putStamps(TX_CONN conn, uint32_t n, const KIV_DRAWER_TIMESTAMP *stamps) {
    // No count goes ahead of the stamps: the client pairs them by position with the drawers it
    // sent, so the order must not change between reading and replying.
    for (uint32_t k = 0; k < n; ++k) KIV_TRY(tl_putParamUInt64(conn, stamps[k].timestamp));
    return sOKAY;
}

} // namespace

// Reads one drawer, a count and that many slot and version pairs, then answers with the result
// code and, on success, one record for each slot in request order. The items and their buffers are
// allocated on the request's tag, so no exit path frees them one by one.
KIV_RETCODE call_dbReadItems(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    KIV_DRAWER drawer = 0;
    uint32_t n = 0;
    // A refused login or database is kept in r.result instead of ending the handler. The remaining
    // parameters are still read, so the stream stays in step and the refusal can be sent as an
    // ordinary reply.
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(tl_getParamDrawer(conn, &drawer));
    KIV_TRY(tl_getParamUInt32(conn, &n));
    if (n > KIV_ITEMS_MAX) return eDBCORRUPTED; // more than a batch holds: the stream cannot go on
    auto *items = kiv::tagNew<KIV_ITEMS>(tag.get());
    if (items == nullptr) return eNOMEMORY;
    items->drawerId = drawer;
    items->count = n;
    for (uint32_t k = 0; k < n; ++k) {
        KIV_ITEM &it = items->items[k];
        // The drawer is on the wire once for the whole batch but each item record has its own
        // field, so it is copied into each.
        it.drawerId = drawer;
        KIV_TRY(tl_getParamSlot(conn, &it.slot));
        KIV_TRY(tl_getParamTxID(conn, &it.version));
        it.buffer = newBuffer(tag.get());
        if (it.buffer == nullptr) return eNOMEMORY;
    }
    // An empty batch is refused only here, after the whole request has been read, so it gets a
    // normal eINVARG reply and the connection can go on.
    if (r.result == sOKAY) r.result = n == 0 ? eINVARG : txt_dbReadItems(r.user, r.db, items);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    if (r.result == sOKAY) {
        for (uint32_t k = 0; k < n; ++k) {
            const KIV_ITEM &it = items->items[k];
            // The state goes first because it tells the client whether content follows. For the
            // states EXIST, DELETED, EXIST the reply holds state, content, state, state, content.
            KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(it.state)));
            if (rpcItemHasContent(it.state)) KIV_TRY(putContent(conn, it.buffer));
        }
    }
    KIV_TRY(tl_send(conn));
    if (verbose(ctx)) {
        uint32_t deleted = 0;
        // The states are counted only after a successful read; after a failure the log shows 0
        // deleted.
        for (uint32_t k = 0; r.result == sOKAY && k < n; ++k) deleted += items->items[k].state == KIV_ITEM_DELETED;
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbReadItems(%s, %s, { %p, %u, (%u deleted) })\n", r.result,
                        UserText(r.user, r.result).text, DbText(r.user, r.db).text, static_cast<void *>(items), n,
                        deleted);
    }
    // The operation's own failure has already been sent to the client, so the return value speaks
    // only for the exchange. Returning r.result could make dispatch send a second reply if it were
    // eHTTP_BADREQUEST.
    return sOKAY;
}

// Takes a list of candidate slots and answers with a single item: on success the reply has one
// index field and one content, however many slots were asked for. The record is allocated before
// anything is read because the parameters are stored straight into it.
KIV_RETCODE call_dbReadFirstItem(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    uint32_t n = 0;
    auto *first = kiv::tagNew<KIV_FIRST_ITEM>(tag.get());
    if (first == nullptr) return eNOMEMORY;
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(tl_getParamDrawer(conn, &first->drawerId));
    KIV_TRY(tl_getParamUInt32(conn, &n));
    if (n > KIV_ITEMS_MAX) return eDBCORRUPTED; // more than the record holds: the stream cannot go on
    for (uint32_t k = 0; k < n; ++k) KIV_TRY(tl_getParamSlot(conn, &first->slots[k]));
    // One version follows the whole slot list here, whereas call_dbReadItems reads a version after
    // each slot.
    KIV_TRY(tl_getParamTxID(conn, &first->version));
    first->count = n;
    first->buffer = newBuffer(tag.get());
    if (first->buffer == nullptr) return eNOMEMORY;
    if (r.result == sOKAY) r.result = n == 0 ? eINVARG : txt_dbReadFirstItem(r.user, r.db, first);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    if (r.result == sOKAY) {
        KIV_TRY(tl_putParamUInt32(conn, first->which));
        KIV_TRY(putContent(conn, first->buffer));
    }
    KIV_TRY(tl_send(conn));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbReadFirstItem(%s, %s, { %p, %u })\n", r.result,
                        UserText(r.user, r.result).text, DbText(r.user, r.db).text, static_cast<void *>(first), n);
    return sOKAY;
}

KIV_RETCODE call_dbGetFirstUndeletedItemSlot(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    DbRequest r;
    // Zeroed so that foundSlot has a defined value for the log line even when the operation never
    // ran.
    KIV_FIRST_UNDELETED_ITEM_SLOT q{};
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(tl_getParamDrawer(conn, &q.drawerId));
    KIV_TRY(tl_getParamSlot(conn, &q.firstSlot));
    KIV_TRY(tl_getParamSlot(conn, &q.lastSlot));
    KIV_TRY(tl_getParamTxID(conn, &q.version));
    if (r.result == sOKAY) r.result = txt_dbGetFirstUndeletedItemSlot(r.user, r.db, &q);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    // The slot is present only after a success code; the client must look at the code before it
    // reads further.
    if (r.result == sOKAY) KIV_TRY(tl_putParamSlot(conn, q.foundSlot));
    KIV_TRY(tl_send(conn));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbGetFirstUndeletedItem(%s, %s, { %ld, %ld, %ld })\n", r.result,
                        UserText(r.user, r.result).text, DbText(r.user, r.db).text, static_cast<long>(q.firstSlot),
                        static_cast<long>(q.lastSlot), static_cast<long>(q.foundSlot));
    return sOKAY;
}

// The request has two parts: d group headers, each with a drawer and its three counts, then all
// items in one flat run. The run holds the inserts of all groups, then the updates, then the
// deletes, and is passed on as three pointers into one array.
KIV_RETCODE call_dbWriteItems(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    uint32_t d = 0;
    KIV_DRAWER_UPDATES *updates = nullptr;
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(tl_getParamUInt32(conn, &d));
    KIV_TRY(checkCount(d, 16)); // drawer and three counts
    auto readGroup = [&](KIV_DRAWER_UPDATES *u) {
        KIV_TRY(tl_getParamDrawer(conn, &u->drawerId));
        KIV_TRY(tl_getParamUInt32(conn, &u->num_inserts));
        KIV_TRY(tl_getParamUInt32(conn, &u->num_updates));
        return tl_getParamUInt32(conn, &u->num_deletes);
    };
    KIV_TRY(readArray(tag.get(), d, &updates, readGroup));
    // The sums are 64 bits wide because the counts come from the client: in 32 bits, 0xFFFFFFFF
    // and 2 would add up to 1 and slip past the check below.
    uint64_t counts[3] = {0, 0, 0};
    for (uint32_t g = 0; g < d; ++g) {
        counts[0] += updates[g].num_inserts;
        counts[1] += updates[g].num_updates;
        counts[2] += updates[g].num_deletes;
    }
    const uint64_t total = counts[0] + counts[1] + counts[2];
    KIV_TRY(checkCount(total, 20)); // an item without content: type, drawer, slot, state
    KIV_ITEM *items = nullptr;
    // The buffer must be in place before recv_item runs, since recv_itemContent refuses a null
    // one. At this point the item's state is still unknown, so items without content get a buffer
    // too.
    auto readItem = [&](KIV_ITEM *it) {
        it->buffer = newBuffer(tag.get());
        return it->buffer == nullptr ? eNOMEMORY : recv_item(conn, it);
    };
    // Narrowing the total to 32 bits relies on checkCount having limited it first.
    KIV_TRY(readArray(tag.get(), static_cast<uint32_t>(total), &items, readItem));
    if (r.result == sOKAY) {
        // Groups with counts (2, 1, 0) and (1, 0, 3) give sums 3, 1 and 3: inserts start at
        // items[0], updates at items[3], deletes at items[4]. A kind with no items is passed as
        // null, not as a pointer to the next kind's first item.
        KIV_ITEM *inserts = counts[0] != 0 ? items : nullptr;
        KIV_ITEM *updated = counts[1] != 0 ? items + counts[0] : nullptr;
        KIV_ITEM *deletes = counts[2] != 0 ? items + counts[0] + counts[1] : nullptr;
        r.result = txt_dbWriteItems(r.user, r.db, d, updates, inserts, updated, deletes);
    }
    KIV_TRY(put_fcnRet(conn, r.result));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbWriteItems(%s, %s, %u)\n", r.result, UserText(r.user, r.result).text,
                        DbText(r.user, r.db).text, d);
    return sOKAY;
}

KIV_RETCODE call_drawerGetTimestamp(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    DbRequest r;
    KIV_DRAWER drawer = 0;
    // Starts at 0 because the log line prints it even when the request was refused.
    uint64_t stamp = 0;
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(tl_getParamDrawer(conn, &drawer));
    if (r.result == sOKAY) r.result = txt_drawerGetTimestamp(r.user, r.db, drawer, &stamp);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    if (r.result == sOKAY) KIV_TRY(tl_putParamUInt64(conn, stamp));
    KIV_TRY(tl_send(conn));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_drawerGetTimestamp(%s, %s , %hu, %lu)\n", r.result,
                        UserText(r.user, r.result).text, DbText(r.user, r.db).text, static_cast<unsigned short>(drawer),
                        num(stamp));
    return sOKAY;
}

// The reply is the result code alone, so put_fcnRet both writes and sends it.
KIV_RETCODE call_dbDropDrawer(ZHS_CONN_CTX *ctx) {
    DbRequest r;
    KIV_DRAWER drawer = 0;
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(tl_getParamDrawer(ctx->conn, &drawer));
    if (r.result == sOKAY) r.result = txt_dbDropDrawer(r.user, r.db, drawer);
    KIV_TRY(put_fcnRet(ctx->conn, r.result));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbDropDrawer(%s, %s, %d)\n", r.result, UserText(r.user, r.result).text,
                        DbText(r.user, r.db).text, static_cast<int>(drawer));
    return sOKAY;
}

KIV_RETCODE call_dbDropDrawers(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    uint32_t n = 0;
    KIV_DRAWER *drawers = nullptr;
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(tl_getParamUInt32(conn, &n));
    KIV_TRY(checkCount(n, 4));
    auto readDrawer = [&](KIV_DRAWER *dr) { return tl_getParamDrawer(conn, dr); };
    KIV_TRY(readArray(tag.get(), n, &drawers, readDrawer));
    // Unlike in call_dbReadItems, a count of 0 is not refused here but handed to the operation,
    // whose result is the answer.
    if (r.result == sOKAY) r.result = txt_dbDropDrawers(r.user, r.db, n, drawers);
    KIV_TRY(put_fcnRet(conn, r.result));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbDropDrawers(%s, %s, %d)\n", r.result, UserText(r.user, r.result).text,
                        DbText(r.user, r.db).text, static_cast<int>(n));
    return sOKAY;
}

// The client lists the drawers it wants stamps for. A successful reply carries the snapshot's id,
// then one stamp for each listed drawer in the same order.
KIV_RETCODE call_dbSnapshotStart(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    uint32_t t = 0;
    KIV_DRAWER_TIMESTAMP *stamps = nullptr;
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(readStampList(conn, tag.get(), &t, &stamps));
    TXID snapshot = 0;
    if (r.result == sOKAY) r.result = txt_dbSnapshotStart(r.user, r.db, t, stamps, &snapshot);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    if (r.result == sOKAY) {
        KIV_TRY(tl_putParamTxID(conn, snapshot));
        KIV_TRY(putStamps(conn, t, stamps));
    }
    KIV_TRY(tl_send(conn));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_ROTbegin(%s, %s, <%lu>)\n", r.result, UserText(r.user, r.result).text,
                        DbText(r.user, r.db).text, num(snapshot));
    return sOKAY;
}

KIV_RETCODE call_dbSnapshotEnd(ZHS_CONN_CTX *ctx) {
    DbRequest r;
    TXID snapshot = 0;
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(tl_getParamTxID(ctx->conn, &snapshot));
    if (r.result == sOKAY) r.result = txt_dbSnapshotEnd(r.user, r.db, snapshot);
    KIV_TRY(put_fcnRet(ctx->conn, r.result));
    logUserDb(ctx, "txt_ROTend", r.user, r.db, r.result);
    return sOKAY;
}

// The request holds two lists, each with its own count: the locks, then the drawers whose stamps
// are wanted. The locks are not echoed; a successful reply adds only the stamps.
KIV_RETCODE call_dbLockTables(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    uint32_t nLocks = 0;
    uint32_t nStamps = 0;
    KIV_LOCK_REQ *locks = nullptr;
    KIV_DRAWER_TIMESTAMP *stamps = nullptr;
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(tl_getParamUInt32(conn, &nLocks));
    // A lock takes 8 bytes on the wire: a 4-byte table id and a 4-byte type.
    KIV_TRY(checkCount(nLocks, 8));
    auto readLock = [&](KIV_LOCK_REQ *l) {
        // The type is read into a variable of the wire's width and then converted, so the size of
        // the enum does not matter to the protocol.
        int32_t type = 0;
        KIV_TRY(tl_getParamUInt32(conn, &l->tableId));
        KIV_TRY(tl_getParamInt32(conn, &type));
        l->type = static_cast<KIV_LOCK_TYPE>(type);
        return sOKAY;
    };
    KIV_TRY(readArray(tag.get(), nLocks, &locks, readLock));
    KIV_TRY(readStampList(conn, tag.get(), &nStamps, &stamps));
    if (r.result == sOKAY) r.result = txt_dbLockTables(r.user, r.db, nLocks, locks, nStamps, stamps);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    if (r.result == sOKAY) KIV_TRY(putStamps(conn, nStamps, stamps));
    KIV_TRY(tl_send(conn));
    if (verbose(ctx)) {
        // UserText and DbText are temporaries that last until the end of this statement, so their
        // text has to be used inside the call.
        char line[1024];
        psp_snprintf(line, sizeof line, "%d=txt_dbLockTables(%s, %s, %u", r.result, UserText(r.user, r.result).text,
                     DbText(r.user, r.db).text, nLocks);
        for (uint32_t k = 0; k < nLocks; ++k)
            append(line, sizeof line, ", {%u, '%c'}", locks[k].tableId, static_cast<int>(locks[k].type));
        append(line, sizeof line, ", %u", nStamps);
        for (uint32_t k = 0; k < nStamps; ++k) append(line, sizeof line, ", %u", stamps[k].drawer);
        (void)psp_logEx(logCtx(ctx), "%s)\n", line);
    }
    return sOKAY;
}

// The counterpart of call_dbLockTables, with the same request and reply shape, except that its
// first list holds bare table ids.
KIV_RETCODE call_dbFreeTables(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    uint32_t nTables = 0;
    uint32_t nStamps = 0;
    KIV_TABLE_ID *tables = nullptr;
    KIV_DRAWER_TIMESTAMP *stamps = nullptr;
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(tl_getParamUInt32(conn, &nTables));
    KIV_TRY(checkCount(nTables, 4));
    auto readTable = [&](KIV_TABLE_ID *t) { return tl_getParamUInt32(conn, t); };
    KIV_TRY(readArray(tag.get(), nTables, &tables, readTable));
    KIV_TRY(readStampList(conn, tag.get(), &nStamps, &stamps));
    if (r.result == sOKAY) r.result = txt_dbFreeTables(r.user, r.db, nTables, tables, nStamps, stamps);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    if (r.result == sOKAY) KIV_TRY(putStamps(conn, nStamps, stamps));
    KIV_TRY(tl_send(conn));
    if (verbose(ctx)) {
        char line[1024];
        psp_snprintf(line, sizeof line, "%d=txt_dbFreeTables(%s, %s, %u", r.result, UserText(r.user, r.result).text,
                     DbText(r.user, r.db).text, nTables);
        // Each list is logged after its count, which keeps the two apart: tables 5 and 9 with one
        // stamp for drawer 3 end the line with "2, 5, 9, 1, 3".
        for (uint32_t k = 0; k < nTables; ++k) append(line, sizeof line, ", %u", tables[k]);
        append(line, sizeof line, ", %u", nStamps);
        for (uint32_t k = 0; k < nStamps; ++k) append(line, sizeof line, ", %u", stamps[k].drawer);
        (void)psp_logEx(logCtx(ctx), "%s)\n", line);
    }
    return sOKAY;
}

} // namespace kiv::tfs
