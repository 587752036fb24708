/*
 * transport.h - transport connections: one kind of connection whatever
 * carries it, listening and accepting for servers, connecting for clients,
 * and the typed parameters of requests and replies.
 *
 * A transport is a table of twelve functions (TX_FCNS) over an opaque
 * transport object. TCP addresses are served by the heartbeat table, which
 * runs its handshake and acknowledgements over the plain TCP table;
 * shared-memory addresses by the shared-memory table. A connection (TX_CONN) pairs a transport
 * object with its table and with two buffered typed streams, one for reading
 * and one for writing, both with byte swapping on, so every integer and
 * float travels big-endian. Login, database and file handles, UUIDs and
 * decimals travel as the bytes they are in memory.
 *
 * A request is the request line (tl_putParamFcnID, ended with "\r\n"), the
 * parameters (tl_put*), then tl_sendAndReceive, which returns the int32
 * result the server put first; the caller reads the outputs with tl_get*.
 * The server reads with tl_get*, answers with tl_putParamFcnRet and its
 * outputs, and calls tl_send.
 *
 * A string or byte length a peer announces is never trusted beyond
 * tl_setMaxParamLength (256 MiB unless changed): a longer one ends the
 * connection and gives eTX_NETREAD. Below it a new string is allocated as
 * its bytes arrive, never up front for the announced length.
 *
 * A connection is used by one thread at a time; the one cross-thread call is
 * tl_abort, which closes the transport under a blocked reader.
 */
#ifndef KIV_TRANSPORT_TRANSPORT_H
#define KIV_TRANSPORT_TRANSPORT_H

#include <stdint.h>

#include "transport/uri/conn_uri.h"
#include "kivbcdtypes.h"
#include "kivtypes.h"
#include "kivuuidtypes.h"
#include "kivvaluetypes.h"
#include "psptypes.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

/* ---- transport tables ----------------------------------------------------- */

/* The transport object of one connection or listener, made and owned by one
 * transport table. */
typedef void *TX_CONNECTION;
typedef const void *TX_CONNECTION_C;

/* A file handle on a remote file server; travels like a login handle. */
typedef uint64_t TX_FILE;

typedef struct TX_FCNS_S {
    /* Prepare the transport (the library passes NULL and 0). */
    KIV_RETCODE (*startup_fcn)(const char *docroot, uint32_t diskless);
    /* Undo one startup. */
    void (*cleanup_fcn)(void);
    /* Listen at the address; *msg gets a text that says where (owned by the
     * caller, global tag). */
    KIV_RETCODE (*listen_fcn)(const TX_CONN_INFO *info, TX_CONNECTION *conn, const char **msg);
    /* Wait for and accept one client; sTIMEOUT when none came yet. */
    KIV_RETCODE (*accept_fcn)(TX_CONNECTION_C srv, TX_CONNECTION *conn);
    /* Connect to the address; local_only probes the local machine only. */
    KIV_RETCODE (*connect_fcn)(const TX_CONN_INFO *info, TX_CONNECTION *conn, int32_t local_only);
    /* Close the connection; the object stays. */
    KIV_RETCODE (*discon_fcn)(TX_CONNECTION_C conn);
    /* Read at least one byte and at most size; timeout in milliseconds, 0
     * blocks. */
    KIV_RETCODE (*read_fcn)(TX_CONNECTION conn, void *data, uint32_t size, uint32_t *actual, uint32_t timeout);
    /* Write all size bytes. */
    KIV_RETCODE (*write_fcn)(TX_CONNECTION conn, const void *data, uint32_t size);
    /* The local machine's name as this transport sees it. */
    KIV_RETCODE (*gethostname_fcn)(char *name, int32_t namelen);
    /* Release the transport object. */
    void (*free_fcn)(TX_CONNECTION conn);
    /* Stop accepting on a listening object (it keeps its address). */
    KIV_RETCODE (*disable_fcn)(TX_CONNECTION conn);
    /* Accept again. */
    KIV_RETCODE (*enable_fcn)(TX_CONNECTION conn);
} TX_FCNS;

/* The tables; NULL for a transport that does not exist (named pipes,
 * Unix-domain sockets). */
const TX_FCNS *tl_getTcpFunctions(void);
const TX_FCNS *tl_getHbFunctions(void);
const TX_FCNS *tl_getShmFunctions(void);
const TX_FCNS *tl_getNmpFunctions(void);
const TX_FCNS *tl_getUdFunctions(void);

/* ---- connections and listeners -------------------------------------------- */

typedef struct CONNECTION_S CONNECTION;
typedef CONNECTION *TX_CONN;
typedef const CONNECTION *TX_CONN_C_INT;

typedef struct LISTEN_S {
    TX_CONNECTION_C list; /* the transport's listening object */
    const TX_FCNS *fcns;
    const char *msg; /* the listen message, owned by the record */
} LISTEN;
typedef LISTEN *TX_LIST;
typedef const LISTEN *TX_LIST_C;

/* A new listener in the global tag for one address. sDUPLICATE when
 * something already answers there (nothing is left listening);
 * eTX_GENERROR for an address kind without transport. The record is freed
 * by its owner (PSP_FREE_MEM, global tag) after tl_freelisten. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_listen(const TX_CONN_INFO *connInfo, TX_LIST *plist);
/* Waits for one client (sTIMEOUT after a short wait with none) and wraps it
 * in a new connection. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_accept(TX_LIST_C list, TX_CONN *pconn);
/* A connection to the first address of the context that answers; when all
 * fail, the last failure; eTFS_CONNECT for a context without addresses. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_connect(const TX_CONN_CTX *connCtx, TX_CONN *pconn);
/* Closes the transport (once, even after tl_abort) and frees the
 * connection. NULL is accepted. */
KIV_EXPORT void tl_discon(TX_CONN conn);
/* Closes the transport once and marks the connection disconnected; another
 * thread may call it while the owner is blocked reading, which then fails.
 * The owner still frees the connection with tl_discon. */
KIV_EXPORT void tl_abort(TX_CONN conn);
/* Frees the streams and the record without touching the transport. */
void tl_free(TX_CONN conn);
/* Closes the listening object and undoes the startup. */
KIV_EXPORT void tl_stoplisten(TX_LIST_C list);
/* Releases the listening object and the message. */
KIV_EXPORT void tl_freelisten(TX_LIST list);
KIV_EXPORT void tl_disable(TX_LIST_C list);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_enable(TX_LIST_C list);
KIV_EXPORT const char *tl_listenMessage(TX_LIST_C list);
/* eINVNULLARG without buffer, else the transport's answer. */
KIV_NODISCARD KIV_RETCODE tl_gethostname(TX_CONN_C_INT conn, char *name, int32_t namelen);
TX_USER tl_connGetUser(TX_CONN_C_INT conn);
/* The clock time (milliseconds, psp_timeMilliSecs) at which the read the
 * connection's owner is blocked in began, or 0 while it is not reading;
 * another thread may ask (a server ending connections that wait too long). */
KIV_EXPORT uint64_t tl_readWaitingSince(TX_CONN_C_INT conn);
/* For a server that waits on many connections in one thread before it
 * gives any of them a reader: the descriptor that polls readable when input
 * arrives, or -1 for a transport without one (shared memory) and once the
 * connection is closed. */
KIV_EXPORT int32_t tl_pollDescriptor(TX_CONN_C_INT conn);
/* Copies up to size bytes (at least 8) of what the owner's next message
 * read would get, as far as it has arrived, without taking them and without
 * waiting: the unread input, then the transport's, with an accepted peer's
 * handshake and the heartbeat's acknowledgements ahead of the message left
 * out (*got is 0 while only the start of one of them is here). 0 with *got
 * 0 while nothing of the message has come; eTX_NETREAD when the peer has
 * closed with nothing unread; eTX_GENERROR for a transport without
 * descriptor. Called by the connection's owner only. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_peekInput(TX_CONN conn, void *buf, uint32_t size, uint32_t *got);

/* Where the peer of a connection is, as far as the server that accepted it
 * can tell: on this machine through the loopback interface or shared
 * memory, or elsewhere. A connection made by tl_connect, or by a transport
 * that cannot tell, is TX_PEER_UNKNOWN. A server trusts a loopback or
 * shared-memory peer with what it refuses to strangers. */
typedef enum TX_PEER_KIND_E {
    TX_PEER_UNKNOWN = 0,
    TX_PEER_LOOPBACK = 1,
    TX_PEER_SHM = 2,
    TX_PEER_REMOTE = 3
} TX_PEER_KIND;
KIV_EXPORT TX_PEER_KIND tl_connPeer(TX_CONN_C_INT conn);

/* The longest string a peer may announce (default 256 MiB); returns the
 * previous value. Process-wide. */
uint32_t tl_setMaxParamLength(uint32_t maxLength);
/* The current maximum. Readers of lengths and counts that the typed gets do
 * not read themselves (item contents, record counts) hold a peer to it too. */
KIV_EXPORT uint32_t tl_getMaxParamLength(void);

/* ---- message exchange ----------------------------------------------------- */

/* Writes out what the output stream holds; eTX_NETWRITE once the connection
 * is marked disconnected. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_send(TX_CONN conn);
/* Writes out the output stream, drops any unread input, and returns the
 * peer's int32 result (or the write or read failure); the reply is read as
 * tl_beginMessage reads a message. A result that is not in the table of
 * codes gives eSYS_BADERRCODE (the outputs are still there to read). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_sendAndReceive(TX_CONN conn);
/* Called where a message is about to be read (a server before each request):
 * on a connection whose peer runs the heartbeat, drops the acknowledgements
 * that stand ahead of the message, reading (blocking, as the message's own
 * read would) as far as it takes to tell one from the message's first bytes.
 * The bytes of a message are never altered, nor is a message held back for
 * bytes after it. Shared-memory and plain TCP streams are left as they are.
 * 0, or the read failure (eINVNULLARG without connection). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_beginMessage(TX_CONN conn);
/* Drops any unread input. */
void tl_beginReceive(TX_CONN conn);
/* Writes out the output stream, then hands data to the transport without
 * copying it. Size 0 does nothing. */
KIV_NODISCARD KIV_RETCODE tl_putDirect(TX_CONN conn, const void *data, uint32_t size);

/* ---- typed parameters ----------------------------------------------------- */

/* Every put appends to the output stream and returns its result; every get
 * takes the same bytes from the input stream and writes its output only on
 * success. */

/* The text's bytes without length or terminator. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamFcnID(TX_CONN conn, const char *text);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamString(TX_CONN conn, const char *text);
/* A 32-bit length (0xFFFFFFFF for NULL), then the bytes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamStringWithLength(TX_CONN conn, const char *text);
/* A new string in tag, NULL for a NULL string. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamString(TX_CONN conn, char **str, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE tl_getParamConstString(TX_CONN conn, const char **str, PSP_MEMTAG tag);
/* Into a buffer of size bytes (at least 1), terminated; NULL reads as "".
 * A longer string keeps its first size-1 bytes, the rest is read and
 * dropped and eTX_TRUNCATED returned, so the next get reads the byte after
 * the string. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamStringWithLength(TX_CONN conn, char *buf, uint32_t size);

/* 4 bytes big-endian. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamInt32(TX_CONN conn, int32_t val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamUInt32(TX_CONN conn, uint32_t val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamDrawer(TX_CONN conn, KIV_DRAWER val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamFcnRet(TX_CONN conn, KIV_RETCODE val);
KIV_NODISCARD KIV_RETCODE tl_putParamRdzType(TX_CONN conn, KIV_TYPE val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamInt32(TX_CONN conn, int32_t *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamUInt32(TX_CONN conn, uint32_t *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamDrawer(TX_CONN conn, KIV_DRAWER *val);
KIV_NODISCARD KIV_RETCODE tl_getParamRdzType(TX_CONN conn, KIV_TYPE *val);

/* 8 bytes big-endian. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamInt64(TX_CONN conn, int64_t val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamUInt64(TX_CONN conn, uint64_t val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamSlot(TX_CONN conn, KIV_SLOT val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamTxID(TX_CONN conn, TXID val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamInt64(TX_CONN conn, int64_t *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamUInt64(TX_CONN conn, uint64_t *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamSlot(TX_CONN conn, KIV_SLOT *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamTxID(TX_CONN conn, TXID *val);

/* 2 bytes big-endian. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamInt16(TX_CONN conn, int16_t val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamUInt16(TX_CONN conn, uint16_t val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamInt16(TX_CONN conn, int16_t *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamUInt16(TX_CONN conn, uint16_t *val);

/* 1 byte; a boolean sends the low byte of its value and reads back
 * sign-extended. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamUInt8(TX_CONN conn, uint8_t val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamChar(TX_CONN conn, char val);
KIV_NODISCARD KIV_RETCODE tl_putParamBoolean(TX_CONN conn, KIV_BOOL_T val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamUInt8(TX_CONN conn, uint8_t *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamInt8(TX_CONN conn, int8_t *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamChar(TX_CONN conn, char *val);
KIV_NODISCARD KIV_RETCODE tl_getParamBoolean(TX_CONN conn, KIV_BOOL_T *val);

/* The IEEE 754 bits, big-endian. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamFloat32(TX_CONN conn, float val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamFloat64(TX_CONN conn, double val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamFloat32(TX_CONN conn, float *val);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamFloat64(TX_CONN conn, double *val);

/* Login handles, 8 bytes in host order. tl_putParamUser sends the
 * connection's current login for 0; tl_putParamCurrentUser always sends it.
 * tl_getParamUser stores the handle read in *userID, or with userID NULL
 * makes it the connection's current login; tl_getParamCurrentUser always
 * does the latter. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamUser(TX_CONN conn, TX_USER user);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamCurrentUser(TX_CONN conn);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamUser(TX_CONN conn, TX_USER *userID);
KIV_NODISCARD KIV_RETCODE tl_getParamCurrentUser(TX_CONN conn);

/* Database and file handles, 8 bytes in host order. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamDb(TX_CONN conn, TX_DB db);
KIV_NODISCARD KIV_RETCODE tl_putParamFile(TX_CONN conn, TX_FILE file);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamDb(TX_CONN conn, TX_DB *db);
KIV_NODISCARD KIV_RETCODE tl_getParamFile(TX_CONN conn, TX_FILE *file);

/* The 16 bytes of the record as it lies in memory. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamUUID(TX_CONN conn, const KIV_UUID_T *uuid);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamUUID(TX_CONN conn, KIV_UUID_T *uuid);

/* The 37 bytes of the record; read back with tl_getParamBytes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamBCD(TX_CONN conn, const KIV_BCD_T *bcd);

/* size raw bytes; a NULL target on reading skips them. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_putParamBytes(TX_CONN conn, const void *data, uint32_t size);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_getParamBytes(TX_CONN conn, void *data, uint32_t size);

KIV_EXTERN_C_END

#endif /* KIV_TRANSPORT_TRANSPORT_H */
