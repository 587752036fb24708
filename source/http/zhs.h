/*
 * zhs.h - the HTTP/1.1 server: one server object per file-server handle,
 * serving the pseudo-methods "TFS", "SQL" and "MIR" (remote calls with
 * typed parameters) and plain GET, POST and HEAD requests for registered URL
 * callbacks, all on the listeners of one set of transport addresses.
 *
 * Threads: "http_srv" (the server thread, or the starter's own thread when
 * not threaded), one "con_srv" accept thread per listener, the intake
 * thread "con_rd", and "con" worker threads made on demand up to maxWorkers
 * and kept for reuse until they have been idle for workerIdleTime. An
 * accepted TCP connection holds no worker until its request has arrived:
 * the intake waits on all of them at once and closes one whose request is
 * not whole within requestTimeout. Each worker serves one connection at a
 * time with its request state (ZHS_CONN_CTX), which the request handlers
 * receive; a request that arrives while every worker is busy and no more
 * may be made waits for one (at most maxWaiting of them; more are closed).
 * The server thread ends connections that keep a worker too long: a
 * request that has not been read whole within requestTimeout, a read
 * inside a handler that waits longer than that, and a kept connection
 * without login that stays idle for idleTimeout. A connection that holds a login may stay idle
 * as long as its client lives: the remote calls keep their connection
 * between calls, and the heartbeat finds a client that has gone.
 *
 * Locks: `sem` (login list, listener array, the thread-list pointer) is
 * never taken while `threadSem` (worker lists and each worker's connection)
 * is held. Flags polled by other threads (stop request, done words,
 * connection states, a worker's served login) are atomics; the starter's own
 * done word is written through std::atomic_ref, so its reader uses one too.
 *
 * Every record lives in the global memory tag. C++ only: the records hold
 * atomics.
 */
#ifndef KIV_HTTP_ZHS_H
#define KIV_HTTP_ZHS_H

#include <stdarg.h>
#include <stdint.h>

#include <atomic>

#include "transport/uri/conn_uri.h"
#include "kivtypes.h"
#include "psp/psp.h"
#include "transport/conn/transport.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

#define ZHS_MAGIC 0x8DEAF807u
#define ZHS_DEFAULT_MAX_CONTENT_LEN 0xFFFFu
#define ZHS_DEFAULT_MAX_BUFFER_SIZE 4096u
#define ZHS_DEFAULT_MAX_WORKERS 128u
#define ZHS_DEFAULT_MAX_WAITING 512u
#define ZHS_DEFAULT_REQUEST_TIMEOUT 30000u
#define ZHS_DEFAULT_IDLE_TIMEOUT 600000u
#define ZHS_DEFAULT_WORKER_IDLE_TIME 60000u
#define ZHS_DEFAULT_MAX_HEADER_LINES 100u
#define ZHS_DEFAULT_MAX_HEADER_SIZE 65536u

/* Methods of a request (ZHS_CONN_CTX.httptype). */
#define HTTP_TYPE_NONE 0
#define HTTP_TYPE_TFS 1
#define HTTP_TYPE_GET 2
#define HTTP_TYPE_POST 3
#define HTTP_TYPE_HEAD 4
#define HTTP_TYPE_MIR 5
#define HTTP_TYPE_SQL 6

/* POST body types (ZHS_CONN_CTX.conttype). */
#define HTTP_CONT_NONE 0
#define HTTP_CONT_URLENCODED 1
#define HTTP_CONT_MULTIPART 2

/* Untyped handle of a server object (a ZHS_GLOBAL_CTX). */
typedef void *ZHS_HANDLE_INT;

typedef struct ZHS_CONN_CTX_S ZHS_CONN_CTX;
typedef struct ZHS_GLOBAL_CTX_S ZHS_GLOBAL_CTX;
typedef struct ZHS_SERVER_CTX_S ZHS_SERVER_CTX;

/* Handler of the requests of one pseudo-method. 0 keeps the connection for
 * the next request, sTFS_SHUTDOWN stops the server, any other code ends the
 * connection. */
typedef KIV_RETCODE (*HTTP_HANDLER)(ZHS_CONN_CTX *connCtx);
/* Called when a connection ends, with the login it served (all ones for
 * none). */
typedef void (*DISCON_HANDLER)(TX_USER userID, ZHS_CONN_CTX *connCtx);

/* ---- URL callbacks ----------------------------------------------------------- */

/* Serves one GET, POST or HEAD: args and rawargs are what followed "?" in the
 * decoded and the received URL (NULL without "?"), body the POST body of
 * contlen bytes with a zero byte after it (NULL without body). The callback
 * writes the response body (http_printf); the status line is already sent. */
typedef KIV_RETCODE (*TFS_XAPI_FCN_INT)(ZHS_HANDLE_INT hZHS, TX_CONN_C_INT conn, const char *args, const char *rawargs,
                                        const char *body);

typedef struct TFS_XAPI_FCNMAP_INT_S {
    const char *name; /* the URL path served, compared byte-wise */
    TFS_XAPI_FCN_INT fcn;
} TFS_XAPI_FCNMAP_INT;

typedef struct TFS_XAPI_PARAMS_INT_S {
    const TFS_XAPI_FCNMAP_INT *xapifcnmap;
    uint16_t fcnmapsize;
    const char *subdocroot; /* for the callbacks; not read by the server */
} TFS_XAPI_PARAMS_INT;

/* ---- the server's parameters ------------------------------------------------- */

/* Given by the creator, who keeps it alive as long as the server. */
typedef struct ZHS_PARAMS_S {
    const char *docroot;
    KIV_BOOL_T rd_only; /* not read by the server */
    KIV_BOOL_T diskless;
    uint32_t maxContentLen; /* largest request body; 0 becomes 65535 */
    uint32_t maxBufferSize; /* largest line buffer; 0 becomes 4096 */
    uint16_t verbose;       /* log set-up values and every request's URL */
    uint32_t stackSize;     /* of the accept and worker threads; 0 for the default */
    KIV_BOOL_T nostartup;   /* not read by the server */
    TFS_XAPI_PARAMS_INT xapi_params;
    DISCON_HANDLER discon_fcn; /* may be NULL */
    TRANSPORT_PARAMS trparams;
    KIV_TFS hTFS; /* not read by the server */
    PSP_LOG_CTX *pl_ctx;
    /* Limits that keep clients from holding the server; 0 gives the
     * default (ZHS_DEFAULT_*). Times are in milliseconds. */
    uint32_t maxWorkers;     /* worker threads at most */
    uint32_t maxWaiting;     /* requests arrived and waiting for a worker; more are closed at once */
    uint32_t requestTimeout; /* for a request to arrive whole, and for one read inside a handler */
    uint32_t idleTimeout;    /* for the next request on a kept connection without login */
    uint32_t workerIdleTime; /* an idle worker waits this long for a connection, then ends */
    uint32_t maxHeaderLines; /* header lines of one request */
    uint32_t maxHeaderSize;  /* bytes of all header lines of one request */
} ZHS_PARAMS;

/* ---- request state ----------------------------------------------------------- */

/* The request state of one worker, handed to every handler. */
struct ZHS_CONN_CTX_S {
    uint8_t httptype;
    uint8_t conttype;
    uint32_t contlen;
    char *contboundary; /* owned */
    char *pURL;         /* decoded URL, owned; the operation name for TFS, SQL and MIR */
    char *pRawURL;      /* URL as received, owned */
    char *vfyname;      /* same-machine login proof, kept by the handlers */
    uint16_t vfyxflags;
    uint32_t verifyID;
    uint32_t vCode;
    void *rpcHandles; /* the handles given to this connection, kept by the handlers */
    /* The login served on this connection, all ones while none; a handler
     * sets it, other threads read it to end that user's connection. */
    std::atomic<TX_USER> userID;
    KIV_BOOL_T displayUser;
    TX_CONN conn;
    char *line;
    uint32_t linepos;
    uint32_t linesize;
    void *buf; /* scratch buffer for handlers (validateConnBuff) */
    uint32_t bufsize;
    KIV_BOOL_T sqlConnection;
    void *userdata;
    ZHS_GLOBAL_CTX *globalCtx;
    /* Read by the server thread, which ends a connection that keeps its
     * worker too long: the clock time (ms) by which the request under way
     * must have arrived, or the idle connection must have sent its next
     * one (0: none); and, while a handler runs, how long one of its reads
     * may wait (0: no limit). */
    std::atomic<uint64_t> deadline;
    std::atomic<uint32_t> readLimit;
};

/* ---- server object and threads ----------------------------------------------- */

/* One worker thread. */
typedef struct zhs_thread_ctx {
    ZHS_CONN_CTX connCtx;
    PSP_SEM sem; /* event that wakes it */
    std::atomic<uint16_t> threadDone;
    ZHS_SERVER_CTX *serverCtx;
    struct zhs_thread_ctx *nextThread;
    struct zhs_thread_ctx *nextIdleThread;
    psp_thread_t thread;
    /* 1 from the moment its connection is asked to end until it has let go. */
    std::atomic<uint16_t> connState;
} ZHS_THREAD_CTX;

/* One accept thread. */
typedef struct zhs_conn_thread_ctx {
    std::atomic<uint16_t> connThreadDone;
    TX_LIST_C list;
    psp_thread_t thread;
    ZHS_SERVER_CTX *serverCtx;
    struct zhs_conn_thread_ctx *nextConnThread;
} ZHS_CONN_THREAD_CTX;

/* An accepted connection whose request has not all come yet (the intake). */
typedef struct zhs_intake {
    TX_CONN conn;
    uint64_t deadline; /* clock ms by which the request must be whole */
    struct zhs_intake *prev;
    struct zhs_intake *next;
} ZHS_INTAKE;

/* An accepted connection waiting for a worker. */
typedef struct zhs_waiting {
    TX_CONN conn;
    struct zhs_waiting *next;
} ZHS_WAITING;

struct ZHS_SERVER_CTX_S {
    ZHS_THREAD_CTX *threadList;
    ZHS_THREAD_CTX *threadIdleList;
    ZHS_CONN_THREAD_CTX *connThreadList;
    PSP_SEM threadSem;
    ZHS_GLOBAL_CTX *globalCtx;
    /* Under threadSem: workers on threadList, the connections waiting for
     * a worker (oldest first), and workers that ended idle, waiting to be
     * joined and freed by the server thread. */
    uint32_t workerCount;
    ZHS_WAITING *waitHead;
    ZHS_WAITING *waitTail;
    uint32_t waitCount;
    ZHS_THREAD_CTX *retiredList;
    /* The intake: accepted connections whose request has not all come,
     * oldest first (so in deadline order), waited on together through
     * pollFd (-1 while none is open) by the thread intakeThread. The list
     * is under threadSem; only the intake thread takes entries off it
     * while it runs. peekBuf is that thread's. */
    int32_t pollFd;
    ZHS_INTAKE *intakeHead;
    ZHS_INTAKE *intakeTail;
    psp_thread_t intakeThread;
    KIV_BOOL_T intakeRunning;
    char *peekBuf;
};

/* One entry of the login list. */
typedef struct _userlist {
    char *username;  /* owned */
    KIV_ENCRYPT enc; /* owned: deleted through its delete slot */
    time64_t last_access;
    struct _userlist *next;
} ZHS_USERLIST;

struct ZHS_GLOBAL_CTX_S {
    std::atomic<uint16_t> sigRec;      /* 1 asks every server thread to stop */
    std::atomic<uint16_t> thread_done; /* 1 while no server thread runs */
    uint32_t magic;
    std::atomic<psp_thread_t *> thread; /* the server's thread record, NULL while not started */
    uint16_t *server_done;              /* the starter's done word (written atomically) */
    KIV_BOOL_T bListenDisabled;         /* kept for the owner */
    ZHS_PARAMS *params;
    HTTP_HANDLER tfs_reqhandler;
    HTTP_HANDLER sql_reqhandler;
    HTTP_HANDLER mir_reqhandler;
    uint32_t list_size;
    TX_LIST *list;
    ZHS_SERVER_CTX *serverCtx; /* set and cleared under sem */
    ZHS_USERLIST *accessList;
    PSP_SEM sem;
    PSP_SEM eventSem; /* signalled when the server is ready or has ended */
    KIV_RETCODE fcnRet;
    void *userdata;
    PSP_FILE_STREAM pStdout; /* not used by the server */
    PSP_FILE_STREAM pStderr;
    TX_CONN_CTX *connCtx;
    /* Not threaded: the server runs in the starter's thread, which a stop
     * does not join. */
    KIV_BOOL_T threaded;
    /* Calls that end connections and are still using serverCtx; the server
     * frees its threads only once none is left. */
    std::atomic<uint32_t> endUsers;
};

/* ---- URL arguments ----------------------------------------------------------- */

typedef struct NVPAIRS_S {
    char *name;  /* into argcopy */
    char *value; /* into argcopy */
} NVPAIRS;

typedef struct URLARGS_S {
    ZHS_HANDLE_INT hZHS;
    uint32_t numpairs;
    char *argcopy;    /* owned */
    NVPAIRS *nvpairs; /* owned */
} URLARGS;

typedef enum URL_STATE_E { BEFORE_KEY = 0, IN_KEY = 1, BEFORE_VAL = 2, IN_VAL = 3 } URL_STATE;

/* ---- the server object ------------------------------------------------------- */

/* Every call on a handle returns eHTTP_INVHANDLE for NULL or a wrong magic,
 * except http_closeServer, which then does nothing. */

/* A new server object; the defaults are written into params. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE http_initServer(ZHS_PARAMS *params, void *userdata, ZHS_HANDLE_INT *hZHS);
/* Registers the handler of "TFS", "SQL" or "MIR" (without case); any other
 * label is accepted and ignored. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE http_addRequestHandler(ZHS_HANDLE_INT hZHS, const char *label,
                                                            HTTP_HANDLER reqhandler);
/* Starts listening and serving; returns the set-up result. Threaded: in the
 * server's own thread; else in the calling thread, returning when the server
 * has ended. server_done (may be NULL) is cleared now and set to 1 when the
 * server has ended. eINVFCNSEQ when started already. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE http_startServer(ZHS_HANDLE_INT hZHS, KIV_BOOL_T threaded, uint16_t *server_done);
/* Stops the server and waits until it has ended; eINVFCNSEQ when not
 * started. The object may be started again. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE http_stopServer(ZHS_HANDLE_INT hZHS);
/* Waits until no server thread runs, then frees the object. */
KIV_EXPORT void http_closeServer(ZHS_HANDLE_INT hZHS);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE http_enableListener(ZHS_HANDLE_INT hZHS);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE http_disableListener(ZHS_HANDLE_INT hZHS);
/* Ends the connection serving userID and waits (at most 20 s) until its
 * worker has let go of it. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE http_endConnection(ZHS_HANDLE_INT hZHS, TX_USER userID);
/* Ends every connection that does not serve userID. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE http_endAllConnections(ZHS_HANDLE_INT hZHS, TX_USER userID);

/* ---- login list -------------------------------------------------------------- */

/* Ties username to enc, which the list then owns (an entry's previous object
 * is replaced, not deleted). */
KIV_NODISCARD KIV_RETCODE http_setUserLogin(ZHS_HANDLE_INT hZHS, const char *username, KIV_ENCRYPT enc);
/* The object of username, or NULL when the entry was not used for more than
 * timeout seconds (0: no time-out); sNOTFOUND without entry. */
KIV_NODISCARD KIV_RETCODE http_getUserLogin(ZHS_HANDLE_INT hZHS, const char *username, uint32_t timeout,
                                            KIV_ENCRYPT *enc);
KIV_NODISCARD KIV_RETCODE http_removeUserLogin(ZHS_HANDLE_INT hZHS, const char *username);
KIV_NODISCARD KIV_RETCODE http_getGlobalDocroot(ZHS_HANDLE_INT hZHS, const char **docroot);
KIV_NODISCARD KIV_RETCODE http_getGlobalDiskless(ZHS_HANDLE_INT hZHS, KIV_BOOL_T *diskless);

/* ---- for handlers and callbacks ---------------------------------------------- */

/* The request state's scratch buffer, grown to at least size bytes (to
 * exactly size when it must grow), or NULL when memory runs out. */
void *validateConnBuff(ZHS_CONN_CTX *connCtx, uint32_t size);
/* Formats the text with the engine's formatter and appends it raw to the
 * connection's output; nothing is flushed. */
KIV_NODISCARD KIV_RETCODE http_printf(TX_CONN_C_INT conn, const char *fmt, ...) PSP_PRINTF_LIKE(2, 3);
/* Decodes url in place: "%" and two hex digits become that byte, "+" a
 * blank; a "%" without two hex digits ends the text. *result_len (may be
 * NULL) gets the bytes kept. */
void http_URLDecode(char *url, uint32_t *result_len);
/* Parses name=value pairs joined by "&"; eHTTP_INVURLARGFMT for a text not
 * of that form. Values are not decoded. */
KIV_NODISCARD KIV_RETCODE http_initURLArgs(ZHS_HANDLE_INT hZHS, const char *args, URLARGS **urlargs);
/* The value of the first pair named keyword (without case) that has one;
 * sNOTFOUND and NULL otherwise. */
KIV_NODISCARD KIV_RETCODE http_getURLArgValue(const char *keyword, const URLARGS *urlargs, const char **ppValue);
void http_freeURLArgs(URLARGS *urlargs);

KIV_EXTERN_C_END

#endif /* KIV_HTTP_ZHS_H */
