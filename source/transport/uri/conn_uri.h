/*
 * conn_uri.h - connection URIs: where a file server is and which database.
 *
 * A file server is named by a URI, scheme "://" address "/" database, with
 * the schemes "tfs" (shared memory, then TCP), "tfs-tcp", "tfs-shm" and
 * "tfs-uuid" (a server known by its UUID), or by a legacy name: a database,
 * optionally followed by "@" and a TCP address. Either form parses into a
 * connection context (TX_CONN_CTX): the addresses to try in order, the
 * database name, the server part in normalized form (tfsspec, ending in
 * "/"), and whether the text named a server location.
 *
 * A TCP address is written host:port,heartbeat,tos,keepalive with every part
 * optional; an IPv6 host is written in brackets. The default port is 21553,
 * the default shared-memory server name "21553".
 *
 * Memory: a context made by the parser or by tl_createConnectionInfo lives
 * in the global tag, as separate allocations (record, address array, every
 * string) that tl_freeConnectionInfo releases together; a copy lives in the
 * tag its maker names and is released by freeConnectionInfo with that tag.
 * A failing call releases what it made and writes no output.
 */
#ifndef KIV_TRANSPORT_CONN_URI_H
#define KIV_TRANSPORT_CONN_URI_H

#include "base/options/conn_type.h"
#include "kivtypes.h"
#include "kivuuidtypes.h"
#include "psptypes.h"
#include "txconnctx.h"

KIV_EXTERN_C_BEGIN

/* Transport kind of one address: TX_CONN_TYPE_INT (conn_type.h). */

/* Default TCP port, and the default shared-memory server name (the port as
 * text). */
#define TL_DEFAULT_PORT 21553u
#define TL_DEFAULT_SHM_NAME "21553"
/* The host a connection goes to when its address names none. */
#define TL_LOOPBACK_HOST "localhost"

typedef struct TX_TCP_CONN_INFO_S {
    const char *hostname; /* NULL: the loopback host of the connecting side */
    uint16_t port;
    uint32_t heartbeat; /* seconds; 0 to 4 give the heartbeat layer's default */
    int32_t tos;        /* IP type of service, 0 for none */
    int32_t ka_on;      /* non-zero turns TCP keep-alive on */
} TX_TCP_CONN_INFO;

typedef struct TX_SHM_CONN_INFO_S {
    const char *name; /* the shared-memory server name */
    uint32_t seq;     /* 0 as parsed */
} TX_SHM_CONN_INFO;

typedef struct TX_UUID_CONN_INFO_S {
    KIV_UUID_T uuid;
} TX_UUID_CONN_INFO;

/* One address. */
typedef struct TX_CONN_INFO_S {
    TX_CONN_TYPE_INT connType;
    union {
        TX_TCP_CONN_INFO tcp;
        TX_SHM_CONN_INFO shm;
        TX_UUID_CONN_INFO uuid;
    } info;
} TX_CONN_INFO;

/* The parsed target (named in txconnctx.h). */
struct TX_CONN_CTX_S {
    uint32_t num;          /* addresses */
    KIV_BOOL_T has_tfsloc; /* the text named a server location */
    TX_CONN_INFO *info;    /* num addresses, in the order they are tried */
    const char *dbname;    /* database name, NULL when the text names none */
    const char *tfsspec;   /* the server part, normalized, ending in "/" */
};

/* What a listening server or a server starter knows of its transports. */
typedef struct TRANSPORT_PARAMS_S {
    const char *hostname;
    uint16_t port;
    uint32_t heartbeatTimeout; /* seconds */
    int32_t tos;
    int32_t ka_on;
    const char *name;                 /* the server name used for shared memory */
    TX_CONN_TYPE_INT transportBitmap; /* TX_TCP_INT and TX_SHM_INT bits */
} TRANSPORT_PARAMS;

/* The extension is appended to every shared-memory server name built here;
 * portIncrement is not used. */
typedef struct TFS_ANCHOR_OFFSET_S {
    uint16_t portIncrement;
    const char *extension;
} TFS_ANCHOR_OFFSET;

/* portIncrement 0, extension "". */
extern const TFS_ANCHOR_OFFSET quarnAnchorOffset;

/* ---- parsing and contexts ------------------------------------------------ */

/* Parses a URI or legacy name (NULL is taken as ""). On success *connCtx
 * gets the new context, or with connCtx NULL the context is released at
 * once; *has_location (when given) gets whether a server location was
 * named. Failures: eNOMEMORY, eNOTIMPLEMENTED (schemes "tfs-nmp" and
 * "tfs-ud"), eINVTFSSPEC (unknown scheme, bad port, heartbeat, TOS or
 * keep-alive), the UUID parser's code for a bad "tfs-uuid" address. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_parseConnectionUri(const char *uri, TX_CONN_CTX **connCtx,
                                                           KIV_BOOL_T *has_location);
/* Frees a context made by the parser or tl_createConnectionInfo; NULL is
 * accepted. */
KIV_EXPORT void tl_freeConnectionInfo(TX_CONN_CTX *ctx);
/* Frees a context whose parts live in tag; NULL is accepted. */
KIV_EXPORT void freeConnectionInfo(TX_CONN_CTX *ctx, PSP_MEMTAG tag);
/* A copy in tag (without has_tfsloc), or NULL when memory runs out or ctx is
 * NULL. */
KIV_EXPORT TX_CONN_CTX *tl_copyConnectionInfo(const TX_CONN_CTX *ctx, PSP_MEMTAG tag);
/* The listen addresses of a server: shared memory first (bit TX_SHM_INT),
 * then TCP (bit TX_TCP_INT) on the loopback host when none is given and on
 * port 21553 when 0. No database name, tfsspec or location. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_createConnectionInfo(const TRANSPORT_PARAMS *tparams, TX_CONN_CTX **connCtx);
/* Digits only, at most 65535 (else eINVTFSSPEC); the empty text is 0. */
KIV_NODISCARD KIV_RETCODE tl_parsePortNumber(const char *str, uint16_t *port);

/* ---- questions ------------------------------------------------------------ */

/* Parses tfsspec and reports whether it is a legacy name (1, no "://") and
 * the bitwise or of its addresses' kinds; each output may be NULL and is
 * written only on success. eINVNULLARG without text. */
KIV_NODISCARD KIV_RETCODE tl_uriInformation(const char *tfsspec, int32_t *isLegacy, TX_CONN_TYPE_INT *transportBitmap);
/* sOKAY and the UUID (when uuid is given) for a context that is exactly one
 * UUID address, else sNOTFOUND. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_isUuidConnection(const TX_CONN_CTX *connCtx, KIV_UUID_T *uuid);
/* sOKAY and the database name, or eINVDBNAMESPEC when the context has none. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tl_connDbName(const TX_CONN_CTX *connCtx, const char **dbName);
/* tfsspec, or "" when absent. */
KIV_EXPORT const char *tl_connTfsSpec(const TX_CONN_CTX *connCtx);
/* The first TCP address's host, or "" when there is no TCP address or it has
 * no host. */
const char *tl_connTcpHostname(const TX_CONN_CTX *connCtx);
/* The first TCP address's port, or 0 when there is no TCP address. */
uint16_t tl_connTcpPort(const TX_CONN_CTX *connCtx);

/* 0 when the two addresses are the same: 1 when the kinds differ; TCP: 0
 * when host (absent: the loopback host) and port (0: 21553) are equal, else
 * -1; shared memory: the byte-wise comparison of the names (absent:
 * "21553"); any other kind -1. */
int32_t tl_compareConnectionInfo(const TX_CONN_INFO *info1, const TX_CONN_INFO *info2);
/* 0 when both contexts name the same database on a common address. Different
 * names give their byte-wise comparison; a context without database name
 * names another database than any context (1). Same names: 0 when any
 * address of the first equals any of the second, else -1. */
KIV_EXPORT int32_t tl_compareDatabase(const TX_CONN_CTX *connCtx1, const TX_CONN_CTX *connCtx2);

/* ---- text ----------------------------------------------------------------- */

/* One URI per address, "tfs-tcp://host:port/db" or "tfs-shm://name/db", in
 * the global tag; a NULL context or one without addresses gives one string,
 * the database name. eINVARG for a UUID address, eINVNULLARG without
 * outputs. */
KIV_NODISCARD KIV_RETCODE tl_makeUris(const TX_CONN_CTX *connCtx, const char *dbname, char ***uris, uint32_t *num_uris);
/* Frees each non-NULL string and the array. */
void tl_freeUris(char **uris, uint32_t num_uris);
/* One URI from a server part and a database name, in the calling thread's
 * tag. eINVNULLARG without database name or output. */
KIV_NODISCARD KIV_RETCODE tl_createUri(const char *tfsinfo, const char *dbname, char **uri);
/* "tcp" and "shm" (any case) separated by "," to a bitmap; eINVARG for any
 * other word; the empty list is 0. */
KIV_NODISCARD KIV_RETCODE tl_validateTransports(const char *list, TX_CONN_TYPE_INT *pbitmap);
/* "shm", "tcp" or "shm,tcp" in the calling thread's tag; NULL when the
 * bitmap holds neither or memory runs out. */
char *tl_transportList(TX_CONN_TYPE_INT bitmap);

KIV_EXTERN_C_END

#endif /* KIV_TRANSPORT_CONN_URI_H */
