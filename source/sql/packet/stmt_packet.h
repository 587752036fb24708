/*
 * stmt_packet.h - what the engine knows of each statement type (the record
 * its packet has, the statement code the compiler gives it), and the check
 * that a block of bytes is a well-formed statement packet.
 *
 * Packets come from the compiler in this process, or from routine cache
 * files written by another one; before a stored packet is used, or in tests
 * after a builder made one, pktValidate checks that the bytes can be read
 * safely: the size is a multiple of 8 and within the bytes given, the type
 * is one that has a packet, and every position, count and string of the
 * record points inside the packet. It checks layout, not meaning: a packet
 * that passes can be walked by its executor without reading outside it,
 * but its tables, columns and code are checked against the catalog and the
 * code's own rules where they are used.
 *
 * The statement-type table is fixed data: row i describes STMT_TYPE i, for
 * i from sqlNOSTMT to sqlDDL.
 *
 * Thread-safe (reads only its arguments and constant data). C++ only.
 */
#ifndef KIV_ZSQL_PACKET_STMT_PACKET_H
#define KIV_ZSQL_PACKET_STMT_PACKET_H

#include <cstddef>
#include <cstdint>

#include "kivretcodetypes.h"
#include "sql/zsql_packets.h"
#include "sql/zsql_routine.h"

KIV_EXTERN_C_BEGIN

/* The record a statement type's packet has. pktROUTINE: a declaration,
 * block, jump, cursor, condition, diagnostics or dynamic-SQL statement of a
 * routine's body, whose records come with the routine compiler: only its
 * head is checked for now. pktEXPR: the expression-carrying statements
 * (assignment, CALL, IF, RETURN). */
typedef enum PKT_RECORD_E {
    pktNONE = 0, /* no packet: sqlNOSTMT, sqlDROPDB (DROP DATABASE is a DDL packet) */
    pktDB,
    pktDBUNION,
    pktSELECT,
    pktMOD,
    pktSTART,
    pktTRANS,
    pktROUTINE,
    pktSET,
    pktUNSET,
    pktSETSTATS,
    pktUNSETSTATS,
    pktLOCK,
    pktUNLOCK,
    pktINITDB,
    pktUPDSTATS,
    pktSETENC,
    pktDDL,
    pktCRPROC,
    pktDRPROC,
    pktDRTRIG,
    pktEXPR
} PKT_RECORD;

/* One statement type. scode is the statement code the statement compiler
 * writes into the packet's head; sql_diagNA where the parse actions or the
 * routine compiler set it instead. UPDATE and DELETE have two: searched
 * (scode) and positioned (posScode); posScode is sql_diagNA for the others. */
typedef struct STMT_TYPE_INFO_S {
    STMT_TYPE stype;
    const char *name; /* the enumerator's name, "sqlSELECT" */
    PKT_RECORD record;
    SQL_SCODE scode;
    SQL_SCODE posScode;
} STMT_TYPE_INFO;

/* Rows sqlNOSTMT .. sqlDDL, in order. */
extern const STMT_TYPE_INFO stmtTypeTable[sqlMAXSTMT];

/* The row of a statement type, or NULL outside the enumeration. */
const STMT_TYPE_INFO *stmtTypeInfo(uint32_t stype);

/* Bytes of the fixed record of a kind (sizeof, not rounded); 0 for
 * pktNONE. A packet is at least this, rounded up to 8. */
uint32_t pktRecordSize(PKT_RECORD record);

/* Deepest nesting of packets in packets (subqueries in subqueries or in an
 * INSERT, the statements of a routine) that pktValidate accepts. */
#define PKT_MAX_NESTING 200

/* Checks the packet in the size bytes at pkt (the packet may be shorter:
 * its pktsz is what it takes). pkt needs no alignment. sOKAY when the
 * packet is well formed, eDBCORRUPTED otherwise (nothing outside the size
 * bytes is read either way). Nested packets are checked as packets of
 * their own, to PKT_MAX_NESTING levels; a routine's body holds no routine. */
KIV_NODISCARD KIV_RETCODE pktValidate(const void *pkt, size_t size);

/* The check of a packet nested at depth, of type wantType (sqlNOSTMT:
 * any), in the size bytes at p. */
typedef KIV_RETCODE (*PKT_NESTED_CHECK)(const uint8_t *p, uint64_t size, uint32_t depth, uint32_t wantType);
/* The fields of a routine statement record (declarations, handlers, BEGIN,
 * END, jumps, cursor statements, SIGNAL, GET DIAGNOSTICS, dynamic SQL)
 * whose pktsz, size here, the caller has checked; a cursor's SELECT goes
 * to nested. sOKAY or eDBCORRUPTED (routine_check.cpp). */
KIV_NODISCARD KIV_RETCODE pktCheckRoutineRecord(const uint8_t *p, uint64_t size, uint32_t depth,
                                                PKT_NESTED_CHECK nested);
/* The statement numbers such a record, number stmtno of a routine of
 * nostmts statements, names: each inside the routine, a block's END after
 * its BEGIN, a handler's body after the handler. */
KIV_NODISCARD KIV_RETCODE pktCheckRoutineTargets(const uint8_t *p, uint64_t size, uint32_t stmtno, uint32_t nostmts);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_PACKET_STMT_PACKET_H */
