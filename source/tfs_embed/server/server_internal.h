/*
 * server_internal.h - what the files of the embedded server share among
 * themselves: the seam to the HTTP server, the encryption clean-up, the
 * rendering of one server option, and the list of logins. The login check
 * (LiveLogin) is in live_db.h, beside the database check that starts with
 * it.
 */
#ifndef KIV_TFS_SERVER_INTERNAL_H
#define KIV_TFS_SERVER_INTERNAL_H

#include "db/tfs_db.h"
#include "live_db.h"
#include "options/option_keys.h"
#include "tfs_server.h"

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
// The ids of a block as tfs_user_list makes it, copied into a new array of
// new strings on tag (NULL and a count of 0 for an empty block). eNOMEMORY,
// with nothing left allocated.
[[nodiscard]] KIV_RETCODE createUserList(const char *block, const char ***list, uint32_t *count, PSP_MEMTAG tag);
// Frees the count strings of list and the array (NULL is ignored).
void freeUserList(const char **list, uint32_t count, PSP_MEMTAG tag);

#endif /* KIV_TFS_SERVER_INTERNAL_H */
