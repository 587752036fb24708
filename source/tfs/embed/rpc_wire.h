/*
 * rpc_wire.h - what both ends of the remote call protocol share (the
 * request server in server/ and the remote client in source/tfs/remote/).
 *
 * One item on the wire, the same layout in requests and replies:
 * drawerType, drawerId (uint32 each), slot (uint64), state (uint32), then for the
 * states KIV_ITEM_EXIST, KIV_ITEM_EVICT_UPDATE and KIV_ITEM_EVICT_INSERT
 * the content length (uint32, 0 without buffer) and the content. version
 * and format do not travel. Defined in server/rpc_items.cpp.
 *
 * Readers refuse a content length above the transport's maximum parameter
 * length (eTX_NETREAD) and grow the target buffer only as bytes arrive, so
 * a length that claims more than the peer sends ends in a transport failure,
 * not in a large allocation made up front. Nothing here flushes.
 *
 * The id block of the connection listing (ids each ended by a NUL, the block
 * ended by one more) becomes an array of strings with createUserList, in
 * server/server_connections.cpp. C++ only.
 */
#ifndef KIV_TFS_RPC_WIRE_H
#define KIV_TFS_RPC_WIRE_H

#include "base/containers/buffer.h"
#include "transport/conn/transport.h"
#include "psp/psp_retcode.h"
#include "tfstypes.h"

namespace kiv::tfs {

// Writes one item; the transport's codes, eINVNULLARG, eINVARG for content
// the length field cannot say.
[[nodiscard]] KIV_RETCODE send_item(TX_CONN conn, const KIV_ITEM *item);
// Reads one item into *item, whose buffer (required for states that carry
// content) gets the content after a reset. eDBCORRUPTED for a drawer type
// or state no item has; the transport's codes, eNOMEMORY, eINVNULLARG.
[[nodiscard]] KIV_RETCODE recv_item(TX_CONN conn, KIV_ITEM *item);
// Reads a content length and that many bytes into buffer (reset first),
// growing it as the bytes arrive. The transport's codes, eNOMEMORY,
// eINVNULLARG without buffer.
[[nodiscard]] KIV_RETCODE recv_itemContent(TX_CONN conn, KIV_BUFFER *buffer);
// Whether items of state s carry a content length and content.
bool rpcItemHasContent(KIV_ITEM_STATE s);

} // namespace kiv::tfs

// The ids of a block (each ended by a NUL, the block by one more), copied
// into a new array of new strings on tag (NULL and a count of 0 for an
// empty block). eNOMEMORY, with nothing left allocated.
[[nodiscard]] KIV_RETCODE createUserList(const char *block, const char ***list, uint32_t *count, PSP_MEMTAG tag);
// Frees the count strings of list and the array (NULL is ignored).
void freeUserList(const char **list, uint32_t count, PSP_MEMTAG tag);

#endif /* KIV_TFS_RPC_WIRE_H */
