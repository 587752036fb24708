/*
 * txconnctx.h - the connection context of a file server's location, by
 * name only.
 *
 * The transport library parses connection URIs into a TX_CONN_CTX and
 * defines the record; the file-server dispatch and the core pass pointers
 * to it through without looking inside, so they need only this name.
 */
#ifndef KIV_TXCONNCTX_H
#define KIV_TXCONNCTX_H

typedef struct TX_CONN_CTX_S TX_CONN_CTX;

#endif /* KIV_TXCONNCTX_H */
