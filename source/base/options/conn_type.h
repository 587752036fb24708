/*
 * conn_type.h - the transport kinds of file-server addresses, as bits: a
 * bitmap of them names a set of transports. The file-server options switch
 * TCP and shared memory; the transport defines the others. One definition
 * for both, since a file server reads its configuration and hands the
 * bitmap to its transport.
 *
 * Usable from C.
 */
#ifndef KIV_BASE_CONN_TYPE_H
#define KIV_BASE_CONN_TYPE_H

typedef enum TX_CONN_TYPE_INT_E {
    TX_NONE_INT = 0,
    TX_TCP_INT = 1,      /* TCP through the heartbeat layer */
    TX_SHM_INT = 2,      /* shared memory */
    TX_NMP_INT = 4,      /* named pipes: not implemented */
    TX_UD_INT = 8,       /* Unix-domain sockets: not implemented */
    TX_UUID_INT = 0x8000 /* a file server known only by its UUID */
} TX_CONN_TYPE_INT;

#endif /* KIV_BASE_CONN_TYPE_H */
