/*
 * rpc_items.cpp - one item on the wire, the same layout in requests and
 * replies: drawerType, drawerId, slot, state, then for the states that
 * carry content its length and bytes. The reader refuses a length above the
 * transport's maximum parameter length (eTX_NETREAD) and grows the item's
 * buffer only as bytes arrive, so a length that claims more than the peer
 * sends ends in a transport failure, not in a large allocation made up front.
 */
#include "base/containers/buffer.h"
#include "tfs/embed/rpc_wire.h"

namespace {

// Content is read in pieces of this size.
constexpr uint32_t kChunk = 64 * 1024;

} // namespace

namespace kiv::tfs {

bool rpcItemHasContent(KIV_ITEM_STATE s) {
    return s == KIV_ITEM_EXIST || s == KIV_ITEM_EVICT_UPDATE || s == KIV_ITEM_EVICT_INSERT;
}

KIV_RETCODE send_item(TX_CONN conn, const KIV_ITEM *item) {
    if (item == nullptr) return eINVNULLARG;
    KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(item->drawerType)));
    KIV_TRY(tl_putParamDrawer(conn, item->drawerId));
    KIV_TRY(tl_putParamSlot(conn, item->slot));
    KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(item->state)));
    if (!rpcItemHasContent(item->state)) return sOKAY;
    const KIV_BUFFER *b = item->buffer;
    const size_t len = b == nullptr ? 0 : b->len;
    if (len > UINT32_MAX) return eINVARG; // the length field cannot say it
    KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(len)));
    if (len == 0) return sOKAY;
    return tl_putParamBytes(conn, b->data.ptr, static_cast<uint32_t>(len));
}

KIV_RETCODE recv_item(TX_CONN conn, KIV_ITEM *item) {
    if (item == nullptr) return eINVNULLARG;
    uint32_t type = 0;
    uint32_t state = 0;
    KIV_TRY(tl_getParamUInt32(conn, &type));
    KIV_TRY(tl_getParamDrawer(conn, &item->drawerId));
    KIV_TRY(tl_getParamSlot(conn, &item->slot));
    KIV_TRY(tl_getParamUInt32(conn, &state));
    // Values no item has would make the rest of the stream meaningless.
    if (type > KIV_DRAWER_RTREE || state > KIV_ITEM_EVICT_INSERT) return eDBCORRUPTED;
    item->drawerType = static_cast<KIV_DRAWER_TYPE>(type);
    item->state = static_cast<KIV_ITEM_STATE>(state);
    if (!rpcItemHasContent(item->state)) return sOKAY;
    return recv_itemContent(conn, item->buffer);
}

KIV_RETCODE recv_itemContent(TX_CONN conn, KIV_BUFFER *buffer) {
    uint32_t len = 0;
    KIV_TRY(tl_getParamUInt32(conn, &len));
    // A length beyond what any parameter may announce is a broken or hostile
    // peer: refused before anything is allocated, and the connection ends.
    if (len > tl_getMaxParamLength()) return eTX_NETREAD;
    if (buffer == nullptr) return eINVNULLARG;
    b_buffReset(buffer);
    while (len != 0) {
        const uint32_t piece = len < kChunk ? len : kChunk;
        void *at = nullptr;
        KIV_TRY(b_buffAllocateBuffer(buffer, piece, &at));
        KIV_TRY(tl_getParamBytes(conn, at, piece));
        len -= piece;
    }
    return sOKAY;
}

} // namespace kiv::tfs
