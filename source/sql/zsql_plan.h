/*
 * zsql_plan.h - the access-plan step (XP_STEP), one per table of a query's
 * FROM list in join order (step 0 the outermost table of the nested loop),
 * stored in statement packets at xplanpos (zsql_packets.h) with their value
 * bytes at xpvalpos.
 *
 * A step is 248 bytes in every packet; its fields are part of the stored
 * format, asserted below. The pointer-sized fields (hDb, cursor, owners,
 * pColValues and those of the per-method data) are scratch: meaningful only
 * in the process that compiles or runs the packet, never followed when a
 * packet is read. Values of a step whose bytes lie outside the value word
 * (strings, decimals, UUIDs) have those bytes in the packet's plan-value
 * area, which the executor walks front to back, step by step; the arrays of
 * key columns (KEYBLD_INFO) and list values (INLIST_VALUE) are there too,
 * 48 bytes per element.
 *
 * C++ only (static assertions of the layout).
 */
#ifndef KIV_ZSQL_ZSQL_PLAN_H
#define KIV_ZSQL_ZSQL_PLAN_H

#include <cstddef>
#include <cstdint>

#include "kivhandles.h"
#include "kivrowidtypes.h"
#include "kivvaluetypes.h"
#include "sql/zsql_packets.h"

KIV_EXTERN_C_BEGIN

/* Run-time state of a step; xpINITIAL in a packet. */
typedef enum XP_STATUS_E { xpINITIAL = 0, xpACCESSING = 1, xpNOTFOUND = 2, xpENDOFDATA = 3 } XP_STATUS;

/* Access methods. */
typedef enum ACCESS_METHOD_E {
    xpNOTABLE = -2,
    xpNORULE = -1,
    xpRECTOT = 1,
    xpVIRTUAL = 2,
    xpDBASCAN = 3,
    xpDBAFIND = 4,
    xpDBALIST = 5,
    xpDBATHRU = 6,
    xpFINDOWN = 7,
    xpNEXTMEM = 8,
    xpKEYFIND = 9,
    xpKEYSCAN = 10,
    xpKEYLIST = 11,
    xpKEYLIKE = 12,
    xpKEYTHRU = 13
} ACCESS_METHOD;

/* Step flags. */
#define XP_OUTERJOIN 0x0002  /* the table is the inner side of an outer join */
#define XP_KEYUPDATED 0x0004 /* the key the step searches is one the statement updates */

/* Most key columns a key lookup binds. */
#define XP_MAX_KEYCOLS 8

/* The head of every key method's data. */
typedef struct ALLKEY_INFO_S {
    uint32_t keyId;  /* KIV_KEY_ID */
    uint32_t keyLen; /* byte length of the key */
    uint32_t type;   /* KIV_TYPE of the key's first column */
    int32_t method;  /* KIV_KEY_METHOD */
} ALLKEY_INFO;

/* A reference a step follows. */
typedef struct SET_INFO_S {
    uint32_t tableId; /* KIV_TABLE_ID of the reference's table */
    uint32_t refId;   /* KIV_REF_ID */
    void *refCursor;  /* scratch: execution */
} SET_INFO;

/* One key column of a key lookup (48 bytes, in the plan-value area). */
typedef struct KEYBLD_INFO_S {
    uint32_t type; /* KIV_TYPE */
    uint16_t len;
    uint8_t prec; /* decimals only, else 0 */
    uint8_t scale;
    KIV_VALUE chkval; /* the search value or a column reference */
} KEYBLD_INFO;

/* One value of an IN list (48 bytes, in the plan-value area). */
typedef struct INLIST_VALUE_S {
    int16_t next; /* following entry in search order; -1 at the end */
    uint8_t reserved0[6];
    KIV_VALUE value;
} INLIST_VALUE;

/* An IN list; in a packet startval = currval = -1 and every next is -1. */
typedef struct LIST_VALUE_S {
    int16_t novals;
    int16_t startval;
    int16_t currval;
    uint8_t reserved0[2];
    INLIST_VALUE *chkvals; /* scratch: its bytes are in the plan-value area */
} LIST_VALUE;

typedef struct KEYFIND_INFO_S {
    ALLKEY_INFO keyinfo;
    KIV_VALUE *colValues; /* scratch: execution */
    uint16_t numCols;     /* key columns bound, 1..XP_MAX_KEYCOLS */
    uint8_t reserved0[6];
    KEYBLD_INFO *keyCols; /* scratch: the array is in the plan-value area */
    void *keyVal;         /* scratch: execution */
    uint16_t ownTblNdx;   /* xpKEYTHRU: owner table of the reference */
    uint8_t reserved1[6];
    SET_INFO set_info;
    void *cursor; /* scratch: xpKEYTHRU, the cursor on the owner row */
} KEYFIND_INFO;

typedef struct KEYSCAN_INFO_S {
    ALLKEY_INFO keyinfo;
    int32_t lo_op; /* OP_CODE of the low bound; 0 = none */
    int32_t hi_op; /* OP_CODE of the high bound; 0 = none */
    uint8_t desc;  /* the scan delivers values in descending order */
    uint8_t reserved0;
    int16_t sym;
    uint8_t reserved1[4];
    KIV_VALUE chkvals[2]; /* low and high bound */
    void *stopVal;        /* scratch: execution */
} KEYSCAN_INFO;

typedef struct KEYLIST_INFO_S {
    ALLKEY_INFO keyinfo;
    uint16_t len; /* 0 */
    uint8_t reserved0[6];
    KIV_VALUE colValue; /* scratch: execution */
    uint8_t desc;
    uint8_t reserved1[7];
    LIST_VALUE inlist;
} KEYLIST_INFO;

typedef struct KEYLIKE_INFO_S {
    ALLKEY_INFO keyinfo;
    uint16_t pfxlen; /* execution: characters before the first wildcard */
    uint8_t reserved0[6];
    KIV_VALUE pattern;
    uint32_t firstColId; /* KIV_COLUMN_ID of the key's first column */
    uint8_t reserved1[4];
    void *keyVal; /* scratch: execution */
} KEYLIKE_INFO;

typedef struct DBAFIND_INFO_S {
    KIV_VALUE rid;
    uint16_t ownTblNdx;
    uint8_t reserved0[6];
    SET_INFO set_info;
} DBAFIND_INFO;

typedef struct DBASCAN_INFO_S {
    int32_t lo_op;
    int32_t hi_op;
    KIV_VALUE chkvals[2];
} DBASCAN_INFO;

typedef struct DBALIST_INFO_S {
    LIST_VALUE inlist;
} DBALIST_INFO;

/* Bytes of the per-method data of a step. */
#define XP_DATA_SIZE 120

typedef struct XP_STEP_S {
    int32_t status; /* XP_STATUS */
    int16_t flags;  /* XP_OUTERJOIN, XP_KEYUPDATED */
    ZSQL_DBID dbno;
    uint16_t tabdataNdx; /* table entry of the FROM list */
    uint8_t reserved0[6];
    KIV_DB hDb;        /* scratch */
    KIV_CURSOR cursor; /* scratch: execution */
    uint16_t tblNdx;   /* KIV_TBL_INDEX */
    uint8_t reserved1[6];
    uint16_t *owners; /* scratch: execution does not use them */
    uint32_t numOwners;
    int32_t access;    /* ACCESS_METHOD */
    int32_t scandir;   /* 0 forward, 1 reverse */
    uint32_t wherepos; /* code offset of the step's conditions; 0 = none */
    int16_t depstep;   /* earlier step this one's rows depend on; -1 none */
    uint8_t reserved2[6];
    KIV_ROWID_T rowid;               /* work field */
    KIV_COLUMN_VALUE_EX *pColValues; /* scratch: execution */
    uint32_t numCols;
    uint8_t reserved3[4];
    uint64_t norows;
    uint64_t stepcost;
    uint64_t rows_in;
    uint64_t rows_out;
    union {
        ALLKEY_INFO keyinfo;
        KEYFIND_INFO keyfind;
        KEYSCAN_INFO keyscan;
        KEYLIST_INFO keylist;
        KEYLIKE_INFO keylike;
        DBAFIND_INFO dbafind;
        DBASCAN_INFO dbascan;
        DBALIST_INFO dbalist;
        SET_INFO set;
        uint8_t bytes[XP_DATA_SIZE];
    } data;
} XP_STEP;

KIV_EXTERN_C_END

static_assert(sizeof(KEYBLD_INFO) == 48 && offsetof(KEYBLD_INFO, len) == 4 && offsetof(KEYBLD_INFO, prec) == 6 &&
              offsetof(KEYBLD_INFO, scale) == 7 && offsetof(KEYBLD_INFO, chkval) == 8);
static_assert(sizeof(INLIST_VALUE) == 48 && offsetof(INLIST_VALUE, value) == 8);
static_assert(sizeof(ALLKEY_INFO) == 16 && sizeof(SET_INFO) == 16 && sizeof(LIST_VALUE) == 16);
static_assert(offsetof(LIST_VALUE, startval) == 2 && offsetof(LIST_VALUE, currval) == 4 &&
              offsetof(LIST_VALUE, chkvals) == 8);
static_assert(offsetof(KEYFIND_INFO, colValues) == 16 && offsetof(KEYFIND_INFO, numCols) == 24 &&
              offsetof(KEYFIND_INFO, keyCols) == 32 && offsetof(KEYFIND_INFO, keyVal) == 40 &&
              offsetof(KEYFIND_INFO, ownTblNdx) == 48 && offsetof(KEYFIND_INFO, set_info) == 56 &&
              offsetof(KEYFIND_INFO, cursor) == 72 && sizeof(KEYFIND_INFO) == 80);
static_assert(offsetof(KEYSCAN_INFO, lo_op) == 16 && offsetof(KEYSCAN_INFO, hi_op) == 20 &&
              offsetof(KEYSCAN_INFO, desc) == 24 && offsetof(KEYSCAN_INFO, sym) == 26 &&
              offsetof(KEYSCAN_INFO, chkvals) == 32 && offsetof(KEYSCAN_INFO, stopVal) == 112 &&
              sizeof(KEYSCAN_INFO) == 120);
static_assert(offsetof(KEYLIST_INFO, len) == 16 && offsetof(KEYLIST_INFO, colValue) == 24 &&
              offsetof(KEYLIST_INFO, desc) == 64 && offsetof(KEYLIST_INFO, inlist) == 72 && sizeof(KEYLIST_INFO) == 88);
static_assert(offsetof(KEYLIKE_INFO, pfxlen) == 16 && offsetof(KEYLIKE_INFO, pattern) == 24 &&
              offsetof(KEYLIKE_INFO, firstColId) == 64 && offsetof(KEYLIKE_INFO, keyVal) == 72 &&
              sizeof(KEYLIKE_INFO) == 80);
static_assert(offsetof(DBAFIND_INFO, ownTblNdx) == 40 && offsetof(DBAFIND_INFO, set_info) == 48 &&
              sizeof(DBAFIND_INFO) == 64);
static_assert(offsetof(DBASCAN_INFO, chkvals) == 8 && sizeof(DBASCAN_INFO) == 88);
static_assert(sizeof(XP_STEP) == 248);
static_assert(offsetof(XP_STEP, flags) == 4 && offsetof(XP_STEP, dbno) == 6 && offsetof(XP_STEP, tabdataNdx) == 8 &&
              offsetof(XP_STEP, hDb) == 16 && offsetof(XP_STEP, cursor) == 24 && offsetof(XP_STEP, tblNdx) == 32 &&
              offsetof(XP_STEP, owners) == 40 && offsetof(XP_STEP, numOwners) == 48 &&
              offsetof(XP_STEP, access) == 52 && offsetof(XP_STEP, scandir) == 56 &&
              offsetof(XP_STEP, wherepos) == 60 && offsetof(XP_STEP, depstep) == 64 && offsetof(XP_STEP, rowid) == 72 &&
              offsetof(XP_STEP, pColValues) == 80 && offsetof(XP_STEP, numCols) == 88 &&
              offsetof(XP_STEP, norows) == 96 && offsetof(XP_STEP, stepcost) == 104 &&
              offsetof(XP_STEP, rows_in) == 112 && offsetof(XP_STEP, rows_out) == 120 &&
              offsetof(XP_STEP, data) == 128);

/* The display names of the access methods, indexed by ACCESS_METHOD 0 .. 13:
 * what plan listings and the plan table of the system catalog show. */
inline constexpr const char *method_names[14] = {
    "UNDEFINED", "ROW COUNT", "VIRTUAL TABLE", "ROWID SCAN", "ROWID FIND", "ROWID LIST", "FK THRU PK RID",
    "FK TO PK",  "PK TO FK",  "KEY FIND",      "KEY SCAN",   "KEY LIST",   "KEY LIKE",   "FK THRU PK KEY"};

#endif /* KIV_ZSQL_ZSQL_PLAN_H */
