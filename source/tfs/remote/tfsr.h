/*
 * tfsr.h - the records of the remote file-server client: the login record
 * behind a remote login handle and the database record behind a remote
 * database handle, and the limits its reply readers hold the server to.
 *
 * A remote login owns one transport connection; every call made with the
 * login travels on it, one request at a time (a login handle is never used
 * by two threads at once). The connection's current login (tl_connGetUser)
 * is the server's 8-byte handle of the login; the record itself is what the
 * caller holds. A remote database record keeps the server's database handle
 * and a copy of the name. Both live on the tag of the file-server handle
 * the login was made through (a mutexed tag: logins of different threads
 * share it) until logout, close or a successful drop.
 *
 * C++ only.
 */
#ifndef KIV_TFS_REMOTE_TFSR_H
#define KIV_TFS_REMOTE_TFSR_H

#include <cstddef>
#include <cstdint>

#include "psp/kiv_assert.h"
#include "transport/conn/transport.h"
#include "tx/handle/tfs_registry.h"
#include "tfstypes.h"

/* The remote login record; its head is the common login prefix. */
typedef struct USER_INFO_S {
    uint32_t magic;         /* TFS_USER_MAGIC while the login lives */
    KIV_TFS pTFS;           /* the handle the login was made through (remote or hybrid) */
    TFSINT_TYPE tfsIntType; /* TFSINT_TYPE_REMOTE */
    TX_CONN conn;           /* the login's connection; its user is the server's login handle */
    int32_t same_machine;   /* 1 when the same-machine check succeeded */
    uint32_t diskless;      /* the server's diskless setting at login */
    size_t docRootLen;      /* strlen(docRoot) */
    char *docRoot;          /* the server's document root at login */
    char *dbuserid;         /* the login's user id */
} USER_INFO;

static_assert(offsetof(USER_INFO, magic) == offsetof(TFS_USER, magic));
static_assert(offsetof(USER_INFO, pTFS) == offsetof(TFS_USER, hTFS));
static_assert(offsetof(USER_INFO, tfsIntType) == offsetof(TFS_USER, tfsIntType));
static_assert(sizeof(USER_INFO) == 64);

/* The remote database record. */
typedef struct DB_INFO_S {
    TX_DB db;   /* the server's database handle */
    char *name; /* a copy of the database name */
} DB_INFO;

static_assert(sizeof(DB_INFO) == 16);

namespace kiv::tfsr {

// What a reply may carry: the server never sends more, so a reply that
// claims more is refused (eDBCORRUPTED) before anything is allocated.
constexpr uint32_t kMaxDocroot = 512;      // docroot buffer of a login, terminator included
constexpr uint32_t kMaxUserId = 513;       // a login id (512 bytes) and its terminator
constexpr uint32_t kMaxDbName = 256;       // a database name (255 bytes) and its terminator
constexpr uint32_t kMaxIdBlock = 1u << 24; // the id block of "tfsGetConnections"
constexpr uint32_t kAssignedIdBuffer = 20; // "getDbUserId" at login: at most 19 characters
constexpr uint32_t kMaxNullIdTries = 16;   // logins with a NULL id that meet a taken id

// The login record behind a handle and the database record behind one; a
// database handle is turned into its record only once the caller has
// checked it (not 0, aligned) and pinned it.
inline USER_INFO *userOf(TX_USER user) { return static_cast<USER_INFO *>(tfs_handleRecord(user)); }
inline DB_INFO *dbOf(TX_DB db) {
    KIV_ASSERT(db != 0 && db % alignof(DB_INFO) == 0);
    return static_cast<DB_INFO *>(tfs_handleRecord(db));
}

} // namespace kiv::tfsr

#endif /* KIV_TFS_REMOTE_TFSR_H */
