/*
 * zsql_trans.h - the records of SQL transactions: one record per SQL-level
 * unit (a transaction, a savepoint, the statement savepoint, a query's
 * read locks, a DDL transaction) on the connection's stack stTrans, each
 * holding one core transaction per database it covers; the routine and
 * trigger catalog changes a record holds until it ends; and the lock
 * lists of one statement.
 *
 * Ownership: a record, its name, its owned table arrays and its queued
 * actions live in the connection's tag (contag) and are freed one by one
 * when the record ends; the core transaction handles are the core's and
 * are ended, rolled back or freed by the record's end. The stack holds
 * the records, innermost on top. A record's table arrays are either owned
 * arrays or one of the table-list values below (never freed).
 *
 * Invariants: the connection's transType and transId name the base record
 * of the current transaction (transTypeNone and NULL when there is none);
 * savepoints and read-lock records never change them. llTrans holds the
 * core handles in the order of the connection's open databases.
 *
 * C++ only (the records embed engine containers).
 */
#ifndef KIV_ZSQL_ZSQL_TRANS_H
#define KIV_ZSQL_ZSQL_TRANS_H

#include <stdint.h>

#include "base/containers/list.h"
#include "kivhandles.h"
#include "kivsqltypes.h"
#include "kivtypes.h"
#include "sql/zsqlsys.h"

KIV_EXTERN_C_BEGIN

/* Kinds of record: ZSQL_TRANS_TYPE, transType... (kivsql.h). As a search
 * key, transTypeNone matches any kind. */

/* The name of every transaction started without one, and of the
 * statement savepoint. */
#define sql_transid "$SQLTRANS"

/* Bits of the connection's transFlags. */
#define ZSQL_TF_POSUPDATE 0x1u /* a positioned update holds its own statement savepoint */
#define ZSQL_TF_AUTOSNAP 0x2u  /* the snapshot was started automatically by a read-only query */
#define ZSQL_TF_TABLES 0x4u    /* the transaction was started with explicit table lists */

/* Table-list values of the core's start calls, in place of an array. */
#define ZSQL_TABLES_NONE ((KIV_TABLE_ID *)(intptr_t)-1)    /* with count 0: no tables */
#define ZSQL_TABLES_CATALOG ((KIV_TABLE_ID *)(intptr_t)-3) /* the catalog table only */

/* What a queued routine or trigger change does when its record ends. */
typedef enum TR_ACT_TYPE_E { actIGNORE = 0, actCOMMIT = 1, actROLLBACK = 2 } TR_ACT_TYPE;

/* A queued routine or trigger catalog change. stype is the statement
 * that queued it: sqlCRPROC, sqlDRPROC, sqlCRTRIG or sqlDRTRIG. The entry
 * is named by its slot number pno in the routine table (sqlCRPROC,
 * sqlDRPROC) or the trigger table: the tables move when they grow, so a
 * pointer to a slot (pProc) is good only until the next routine is
 * registered. */
typedef struct TREND_ACTION_S {
    struct TREND_ACTION_S *next;
    STMT_TYPE stype;
    TR_ACT_TYPE atype;
    PROC_ENTRY *pProc;
    uint16_t pno;
} TREND_ACTION;

/* One SQL-level unit of a connection's transaction stack. */
typedef struct SQL_TRANS_S {
    char *id;             /* the name, an owned copy */
    ZSQL_TRANS_TYPE type; /* transType... */
    B_LL llTrans;         /* KIV_TRANS, one per covered database */
    KIV_SQL hdbc;
    KIV_TABLE_ID *pWTabs; /* write-locked tables named at the start */
    uint32_t noWTabs;
    KIV_TABLE_ID *pRTabs; /* read-locked tables named at the start */
    uint32_t noRTabs;
    bool bFreed;            /* a read-lock record whose query has finished */
    bool bHandedOut;        /* registered as an API handle until freed */
    TREND_ACTION *pActions; /* applied or undone when the record ends */
} SQL_TRANS;

/* KIV_SQL_TRANS (kivsql.h), the API's handle, points at this record. */

/* The tables one statement locks in one database. */
typedef struct TRANS_DATA_S {
    KIV_DB hDb;
    KIV_TABLE_ID *pWLkTabs;
    KIV_TABLE_ID *pRLkTabs;
    uint32_t noRLkTabs;
    uint32_t noWLkTabs;
} TRANS_DATA;

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_ZSQL_TRANS_H */
