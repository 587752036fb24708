/*
 * server_internal.h - what the files of the embedded server share among
 * themselves: the seam to the HTTP server, the encryption clean-up, the
 * rendering of one server option, and the list of logins. The login check
 * (LiveLogin) is in lock/live_db.h, beside the database check that starts with
 * it.
 */
#ifndef KIV_TFS_SERVER_INTERNAL_H
#define KIV_TFS_SERVER_INTERNAL_H

#include "tfs/embed/db/tfs_db.h"
#include "tfs/embed/lock/live_db.h"
#include "base/options/option_keys.h"
#include "tfs/embed/rpc_wire.h"
#include "tfs/embed/tfs_server.h"

namespace kiv::tfs {

// The HTTP server of s: created at start-up (with the request handlers
// registered), started, stopped, listeners on and off, closed at shut-down.
// serverHttpClose does nothing when there is none.
[[nodiscard]] KIV_RETCODE serverHttpCreate(DB_TFST *s);
void serverHttpClose(DB_TFST *s);
[[nodiscard]] KIV_RETCODE serverHttpStart(DB_TFST *s, KIV_BOOL_T threaded, uint16_t *done);
[[nodiscard]] KIV_RETCODE serverHttpStop(DB_TFST *s);
[[nodiscard]] KIV_RETCODE serverHttpEnable(DB_TFST *s);
[[nodiscard]] KIV_RETCODE serverHttpDisable(DB_TFST *s);

// Logs out the login userID of s: retires its handle (waiting for the
// login's calls still running), closes its databases (the first failure is
// the result), unlinks and frees it. eTFS_INVUSERID when it is no live
// login of s (any more), or another thread logs it out already.
KIV_RETCODE logoutRecord(DB_TFST *s, TX_USER userID);

// Unlinks the server from the encryption objects registered with it.
void serverRemoveEncryption(DB_TFST *s);
// Deletes the server's own encryption context through its delete slot and
// clears it (shut-down, after the last database is closed).
void serverDeleteEncryption(DB_TFST *s);

} // namespace kiv::tfs

// The text of the value of a file-server option of hTFS (a valid server),
// a new text on the thread's tag; eINVOPTION for a key the server does not
// report, b_optionBufferIntoString's codes.
[[nodiscard]] KIV_RETCODE _tfsGetOptionIntoString(KIV_TFS_C hTFS, KIV_OPTS option, char **str);

// The ids of the server's logins (those not empty), each followed by a NUL,
// the block ended by one more NUL, as one new block on the thread's tag;
// read under the global mutex. eNOMEMORY.
[[nodiscard]] KIV_RETCODE tfs_user_list(DB_TFST *pTFS, char **list);
// createUserList, freeUserList: rpc_wire.h.

// ---- the request server ----------------------------------------------------
//
// Requests of remote clients arrive on the HTTP server's worker threads, one
// at a time per connection. Each connection keeps the login and database
// handles it was given (ZHS_CONN_CTX.rpcHandles, touched only by its own
// worker); a handle value that a request names is accepted only when it is
// in that table. The table is freed when the connection ends.

namespace kiv::tfs {

// The kinds of handle a connection is given.
enum class RpcHandleKind : uint8_t { Login = 1, Database = 2 };

// Records value (of kind, given under the login owner; 0 for a login) in the
// table of ctx. eNOMEMORY, with the table as it was.
[[nodiscard]] KIV_RETCODE rpcHandleAdd(ZHS_CONN_CTX *ctx, RpcHandleKind kind, uint64_t value, uint64_t owner);
// Whether value of kind was given to this connection and is still held.
bool rpcHandleHeld(const ZHS_CONN_CTX *ctx, RpcHandleKind kind, uint64_t value);
// Forgets value of kind; forgetting a login forgets its databases too.
void rpcHandleRemove(ZHS_CONN_CTX *ctx, RpcHandleKind kind, uint64_t value);
// Connection end: logs out the logins given to the connection other than
// the one it serves now (ctx->userID, which the disconnect handler logs
// out), frees the table and removes a proof file still pending.
void rpcConnectionEnd(ZHS_CONN_CTX *ctx);

// One item on the wire (send_item, recv_item): rpc_wire.h.

// Writes the int32 result and flushes; the transport's codes.
[[nodiscard]] KIV_RETCODE put_fcnRet(TX_CONN conn, KIV_RETCODE result);

// The stubs of the rows of tfsFcns. Each reads its parameters, calls the
// embedded operation, writes and flushes the reply, and returns 0 when the
// reply went out, the transport code when a parameter or the reply failed
// to transfer, eNOMEMORY when its temporaries could not be made, and
// sTFS_SHUTDOWN from call_tfs_shutdown.
//
// "shutdown" carries no login, so it is honoured (answered 0, then
// sTFS_SHUTDOWN stops the listener) only on a connection whose peer is on
// this machine (loopback TCP or shared memory, tl_connPeer) or that holds a
// login; any other peer is answered eTFS_ILLEGALACCESS (-13006) and the
// connection stays open.
[[nodiscard]] KIV_RETCODE call_login(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_logout(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_verify(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_getDbUserId(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_tfs_shutdown(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbOpen(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbClose(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbNames(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbGetStorageMedia(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbVacuum(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbSetOptions(ZHS_CONN_CTX *ctx);
// dbReadItems and dbReadFirstItem end the exchange (eDBCORRUPTED) for a
// count above KIV_ITEMS_MAX; dbWriteItems for item counts whose sum does not
// fit 32 bits. Arrays grow only as their records arrive.
[[nodiscard]] KIV_RETCODE call_dbReadItems(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbReadFirstItem(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbGetFirstUndeletedItemSlot(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbWriteItems(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_drawerGetTimestamp(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbOperation(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbDropDrawer(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbDropDrawers(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbSnapshotStart(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbSnapshotEnd(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbSaveInMemory(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbLoadInMemory(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbLockTables(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbFreeTables(ZHS_CONN_CTX *ctx);
// dbGetOption, dbGetOptions and dbGetInfo allocate at most 1 MiB whatever
// size is asked.
[[nodiscard]] KIV_RETCODE call_dbGetOption(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbGetOptions(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbGetInfo(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_dbUsers(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_tfsGetConnections(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_tfsKillRemoteConnection(ZHS_CONN_CTX *ctx);
[[nodiscard]] KIV_RETCODE call_tfsKillAllRemoteConnections(ZHS_CONN_CTX *ctx);

} // namespace kiv::tfs

#endif /* KIV_TFS_SERVER_INTERNAL_H */
