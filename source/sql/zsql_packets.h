/*
 * zsql_packets.h - the records of statement packets: the common head of
 * every packet, the fixed record of each statement type, the element
 * records of the data area of query and modification packets, and the
 * statement-type and statement-code enumerations.
 *
 * A statement packet is one contiguous, zero-filled block that holds
 * everything its executor needs and no pointer into the compiler's memory:
 * it is copied into routine packets, written to routine cache files and
 * read back in another process, so these records are a stored format. Every
 * size and offset below is fixed and checked by a static_assert; the block
 * is read and written as it lies in memory, which is the file layout on the
 * little-endian 64-bit machines the system runs on (asserted below).
 *
 * Positions: a field named ...pos is a byte offset counted from the first
 * byte of the record's data member (not from the packet's start), so that a
 * packet can be copied anywhere. pktsz is the whole packet's size, a
 * multiple of 8 that covers the fixed record and its data or string tail.
 *
 * Scratch fields: the pointer-sized fields (pVal of TCOL_REF, owners and
 * corrnm of TABLE_ACCESS, pCmpFcn and ctxt of SORTDESCR, and those of
 * XP_STEP in zsql_plan.h) are meaningful only while a packet is compiled or
 * run in one process. A stored packet carries whatever bytes they held;
 * readers never follow them: the executor fills them afresh at run time.
 *
 * The fixed records end in a short string or data member (stmtstr, name,
 * data, ...) that only marks where the tail begins: the tail runs to pktsz,
 * and sizeof gives the smallest record (a tail of one NUL). A packet is
 * checked by pktValidate (packet/stmt_packet.h) before it is trusted.
 *
 * C++ only (static assertions of the layout).
 */
#ifndef KIV_ZSQL_ZSQL_PACKETS_H
#define KIV_ZSQL_ZSQL_PACKETS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kivsqltypes.h"
#include "kivvaluetypes.h"
#include "base/paging/sort.h"

static_assert(std::endian::native == std::endian::little,
              "statement packets are stored as they lie in memory: the layout is little-endian");
static_assert(sizeof(void *) == 8, "the scratch pointer fields of packets are 8 bytes");

KIV_EXTERN_C_BEGIN

/* One past the last statement type (STMT_TYPE runs from sqlNOSTMT to
 * sqlDDL). */
#define sqlMAXSTMT 52

/* Statement codes (SQL_SCODE) that diagnostics report: the positive values
 * are the command codes of the SQL standard, the negative ones the engine's
 * own. */
enum SQL_SCODE_E {
    sql_diagDDL = -26,
    sql_diagDECLAREHLR = -25,
    sql_diagDECLARECUR = -24,
    sql_diagDECLARECOND = -23,
    sql_diagDECLAREROW = -22,
    sql_diagDECLAREVAR = -21,
    sql_diagSETDBENC = -20,
    sql_diagDRENCKEY = -19,
    sql_diagUPDSTATS = -18,
    sql_diagDROPDB = -17,
    sql_diagEXPORT = -16,
    sql_diagIMPORT = -15,
    sql_diagCRCAT = -14,
    sql_diagINITDB = -13,
    sql_diagUNLOCK = -12,
    sql_diagLOCK = -11,
    sql_diagSET = -10,
    sql_diagUNSET = -9,
    sql_diagSETSTATS = -8,
    sql_diagUNSETSTATS = -7,
    sql_diagDRPROC = -6,
    sql_diagCRPROC = -5,
    sql_diagPRECOMMIT = -4,
    sql_diagOPENUNION = -3,
    sql_diagCLOSEDB = -2,
    sql_diagOPENDB = -1,
    sql_diagNA = 0,
    sql_diagASSIGNMENT = 5,
    sql_diagCALL = 7,
    sql_diagCLOSE = 9,
    sql_diagCOMMIT_WORK = 11,
    sql_diagBEGIN_END = 12,
    sql_diagDEALLOC_PREP = 16,
    sql_diagDELETE_CURSOR = 18,
    sql_diagDELETE_WHERE = 19,
    sql_diagSELECT = 21,
    sql_diagDRTRIG = 34,
    sql_diagSELECT_INTO = 41,
    sql_diagEXECUTE = 44,
    sql_diagFETCH = 45,
    sql_diagFOR = 46,
    sql_diagGET_DIAGS = 47,
    sql_diagINSERT = 50,
    sql_diagOPEN = 53,
    sql_diagPREPARE = 56,
    sql_diagRELEASE = 57,
    sql_diagRETURN = 58,
    sql_diagROLLBACK_WORK = 62,
    sql_diagSAVEPOINT = 63,
    sql_diagCRTRIG = 80,
    sql_diagUPDATE_CURSOR = 81,
    sql_diagUPDATE_WHERE = 82,
    sql_diagCASE = 86,
    sql_diagIF = 88,
    sql_diagLEAVE = 89,
    sql_diagLOOP = 90,
    sql_diagRESIGNAL = 91,
    sql_diagSIGNAL = 92,
    sql_diagREPEAT = 95,
    sql_diagWHILE = 97,
    sql_diagITERATE = 102,
    sql_diagSTART = 111,
    sql_diagNULL = 999
};

/* Number of an open database of a connection (0 is the system catalog). */
typedef uint16_t ZSQL_DBID;

/* What a DDL packet does. */
typedef enum ZSQL_DDLTYPE_E {
    zddlCREATEDB = 0,
    zddlALTERDB = 1,
    zddlCRDOMAIN = 2,
    zddlCRTABLE = 3,
    zddlDROPDB = 4,
    zddlDRDOMAIN = 5,
    zddlDRTABLE = 6,
    zddlALTTABLE = 7,
    zddlCRINDEX = 8,
    zddlDRINDEX = 9
} ZSQL_DDLTYPE;
#define zddlMAXTYPE zddlDRINDEX

/* File format of IMPORT and EXPORT. */
typedef enum FLT_TYPE_E { FLT_UNKNOWN = 0, FLT_ASCII = 1, FLT_UNICODE = 2, FLT_XML = 3 } FLT_TYPE;

/* Unit of a query's row limit. */
typedef enum LIMIT_UNIT_E { uNONE = 0, uROWS = 1, uMINS = 2, uSECS = 3, uMSECS = 4 } LIMIT_UNIT;

/* Lock kinds of LOCK TABLE ("r" read, "w" write). */
typedef enum ZSQL_LOCK_TYPE_E { lockDEFAULT = 0, lockREAD = 114, lockWRITE = 119 } ZSQL_LOCK_TYPE;

/* Statement flags (flags of query and modification packets). The low two
 * bits hold the select quantifier. */
#define ZSQL_SF_QUANTIFIER 0x0003u /* 0 ALL, 1 DISTINCT, 2 FIRST */
#define ZSQL_SF_AGGREGATES 0x0004u
#define ZSQL_SF_SNAPSHOT 0x0008u
#define ZSQL_SF_AGGDISTINCT 0x0010u
#define ZSQL_SF_INSERTQUERY 0x0020u
#define ZSQL_SF_INSERTVALUES 0x0040u
#define ZSQL_SF_FORUPDATE 0x0080u
#define ZSQL_SF_COUNT 0x0100u
#define ZSQL_SF_CORRELATED 0x0200u
#define ZSQL_SF_HIDDENCOLS 0x0400u

/* The common head, first in every packet record. */
typedef struct STMT_HDR_S {
    uint32_t stype;  /* STMT_TYPE */
    SQL_SCODE scode; /* statement code reported by diagnostics */
    uint32_t pktsz;  /* size of the whole packet, a multiple of 8 */
    int32_t lineno;  /* source line inside a routine being compiled; 0 outside */
} STMT_HDR;

/* Element records of the data area of query and modification packets. */

/* A result column. */
typedef struct RCOL_DATA_S {
    uint32_t type; /* KIV_TYPE */
    uint32_t reserved0;
    uint64_t maxlen;
    uint16_t width;
    int16_t prec;
    int16_t scale;
    uint16_t elts;
    int16_t nullable;
    uint16_t xpos;       /* code offset where the column's expression begins */
    int16_t xflags;      /* expression flags; 8 = hidden column */
    int16_t tcolno;      /* column reference of a plain column, else -1 */
    uint32_t updateable; /* boolean */
    uint16_t tblNdx;
    uint16_t colNdx;
    uint16_t hpos; /* offset of the column's heading inside the headings */
    uint8_t reserved[6];
} RCOL_DATA;

/* Hidden result column (xflags). */
#define ZSQL_XF_HIDDEN 8

/* A column reference. */
typedef struct TCOL_REF_S {
    ZSQL_DBID dbno;
    uint16_t tabdataNdx; /* table entry */
    uint16_t tblNdx;
    uint16_t colNdx;
    uint32_t type; /* KIV_TYPE */
    uint32_t is_null;
    KIV_VALUE *pVal; /* scratch: run time only */
    int32_t key_offset;
    uint32_t len;
    int16_t blobno;
    uint8_t reserved[6];
} TCOL_REF;

/* A table entry (a table of the FROM list). */
typedef struct TABLE_ACCESS_S {
    ZSQL_DBID dbno; /* index in the database names */
    uint16_t tblNdx;
    uint8_t hascorr; /* 1: the entry's correlation name is the next one packed at corrnmspos */
    uint8_t reserved0[3];
    uint16_t *owners; /* scratch: meaningless in a packet */
    uint32_t numOwners;
    uint8_t reserved1[4];
    char *corrnm;    /* scratch: the names are at corrnmspos */
    uint64_t norows; /* estimated rows */
    uint16_t notcols;
    int16_t stepno; /* plan step that reads the table */
    uint32_t wherepos;
    uint32_t vt_flag; /* virtual table */
    uint8_t reserved2[4];
} TABLE_ACCESS;

/* An array descriptor. */
typedef struct ARRAY_DATA_S {
    uint32_t type; /* element type */
    uint32_t noelts;
} ARRAY_DATA;

/* A lock entry: type is "r" (114) read or "w" (119) write. */
typedef struct LOCK_ENTRY_S {
    ZSQL_DBID dbno;
    uint16_t tblNdx;
    uint32_t type;
} LOCK_ENTRY;

/* An outer reference (correlation). */
typedef struct OUTER_REF_S {
    uint32_t maxlen;
    int16_t nestref;
    int16_t tcolno; /* column reference in the outer query */
} OUTER_REF;

/* An aggregate of a query (statement extra at calcspos). */
typedef struct CALC_INFO_S {
    uint32_t fcode; /* function code */
    uint32_t argxpos;
    int16_t distinct;
    uint8_t reserved0[2];
    uint32_t type; /* argument type */
    uint64_t len;  /* argument length */
} CALC_INFO;

/* Sort fields (statement extra at sortpos) are the external sort's
 * SORTDESCR records (base/paging/sort.h): descriptor i describes result
 * column i; one more locates the null flags. Their pointer fields are
 * scratch, meaningless in a packet. */

/* A table of LOCK TABLE. */
typedef struct TAB_LOCK_S {
    uint16_t tblNdx;
    uint8_t reserved0[2];
    uint32_t type; /* ZSQL_LOCK_TYPE */
} TAB_LOCK;

/* Size of the file path of IMPORT and EXPORT, terminator included. */
#define ZSQL_FPATH_SIZE 512

/* A query (SELECT, EXPORT). The fields up to fltType are shared with
 * MOD_STMT_S at the same offsets. */
typedef struct SELECT_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    int64_t planrows;     /* estimated result rows; 1 when no plan was costed */
    double plancost;      /* estimated cost; 1.0 when no plan was costed */
    uint32_t xstacksz;    /* deepest evaluation stack the code needs */
    uint32_t noLEntries;  /* lock entries */
    uint32_t wherepos;    /* code offset behind OP_WHERE_BEGIN; 0: none */
    uint32_t pcodelen;    /* bytes of the code area, a multiple of 8 */
    uint32_t subqcodelen; /* bytes of the nested subquery packets, a multiple of 8 */
    uint32_t tcolpos;
    uint32_t tabpos;
    uint32_t arraypos;
    uint32_t corrnmspos;
    uint32_t xplanpos;
    uint32_t xpvalpos;
    uint32_t dbspos;
    uint32_t udfspos;
    uint32_t lrpktpos;
    uint32_t subqpos;
    uint32_t orefspos;
    uint32_t subqcodepos;
    uint32_t pcodepos;
    uint16_t flags;      /* ZSQL_SF_... */
    uint16_t xinitialzd; /* run time: plan steps and column references bound */
    uint16_t noudfs;
    uint16_t notcols;
    uint16_t nodbs;
    uint16_t notabs;
    uint16_t norcols;
    uint16_t noarrays;
    uint16_t nosubqs;
    uint16_t noouterrefs;
    char fpath[ZSQL_FPATH_SIZE];
    uint32_t fltType; /* FLT_TYPE */
    uint64_t limit;
    uint32_t sortreclen;
    uint32_t havingpos; /* code offset behind OP_HAVING_BEGIN */
    uint32_t hdgspos;
    uint32_t groupcolspos;
    uint32_t calcspos;
    uint32_t sortpos;
    int16_t nogrsort;
    uint16_t nogroupcols;
    uint16_t nocalcs;
    uint8_t reserved0[2];
    uint32_t unit; /* LIMIT_UNIT */
    uint8_t reserved1[4];
    uint8_t dummy[8];
    uint8_t data[8];
} SELECT_STMT;

/* A modification (INSERT, UPDATE, DELETE, IMPORT). */
typedef struct MOD_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    int64_t planrows;
    double plancost;
    uint32_t xstacksz;
    uint32_t noLEntries;
    uint32_t wherepos;
    uint32_t pcodelen;
    uint32_t subqcodelen;
    uint32_t tcolpos;
    uint32_t tabpos;
    uint32_t arraypos;
    uint32_t corrnmspos;
    uint32_t xplanpos;
    uint32_t xpvalpos;
    uint32_t dbspos;
    uint32_t udfspos;
    uint32_t lrpktpos;
    uint32_t subqpos;
    uint32_t orefspos;
    uint32_t subqcodepos;
    uint32_t pcodepos;
    uint16_t flags;
    uint16_t xinitialzd;
    uint16_t noudfs;
    uint16_t notcols;
    uint16_t nodbs;
    uint16_t notabs;
    uint16_t norcols;
    uint16_t noarrays;
    uint16_t nosubqs;
    uint16_t noouterrefs;
    char fpath[ZSQL_FPATH_SIZE];
    uint32_t fltType;
    uint32_t curpos;      /* cursor name of a positioned UPDATE or DELETE; 0: searched */
    int32_t commit_every; /* rows between commits of IMPORT */
    uint8_t dummy[8];
    uint8_t data[8];
} MOD_STMT;

/* OPEN and CLOSE of a database. */
typedef struct DB_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    int32_t mode; /* 0 shared, 1 exclusive, 2 read-only */
    char name[4];
} DB_STMT;

/* OPEN of a union of databases: its name at data offset 0, the member
 * specifications joined by "|" at specpos. */
typedef struct DBUNION_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    uint32_t specpos;
    uint8_t data[4];
} DBUNION_STMT;

/* INITIALIZE DATABASE. */
typedef struct INITDB_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    char name[8];
} INITDB_STMT;

/* DDL: the database name for CREATE, ALTER and DROP DATABASE, else the
 * whole statement text. if_exists is read for CREATE DATABASE (0 with IF
 * NOT EXISTS, 1 without) and DROP DATABASE (1 with IF EXISTS). */
typedef struct DDL_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    uint32_t dtype; /* ZSQL_DDLTYPE */
    int16_t if_exists;
    char stmtstr[2];
} DDL_STMT;

/* COMMIT, SAVEPOINT, RELEASE, ROLLBACK, PRECOMMIT: the savepoint or
 * transaction name ("" when none). */
typedef struct TRANS_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    char id[8];
} TRANS_STMT;

/* START TRANSACTION. The data area holds the transaction name at 0 when
 * there is one and the database name at dbnmpos (0 exactly when the
 * transaction has no name); noacts uint32 modes at modepos, noacts uint16
 * table counts at notabspos, notabs uint32 table ids at tabidspos. */
typedef struct START_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    uint32_t type; /* ZSQL_TRANS_TYPE */
    uint16_t noacts;
    uint16_t notabs;
    uint32_t dbnmpos;
    uint32_t modepos;
    uint32_t notabspos;
    uint32_t tabidspos;
    uint8_t data[8];
} START_STMT;

/* Modes of the actions of START TRANSACTION. */
#define ZSQL_START_UPDATE 2
#define ZSQL_START_READ 3
#define ZSQL_START_SNAPSHOT 4

/* LOCK TABLE: nolocks TAB_LOCK records at tablockpos. */
typedef struct LOCK_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    int16_t nolocks;
    uint8_t reserved0[2];
    uint32_t tablockpos;
    uint8_t data[8];
} LOCK_STMT;

/* UNLOCK TABLE; tblNdx 65535 unlocks every table. */
typedef struct UNLOCK_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    uint16_t tblNdx;
    char dbname[6];
} UNLOCK_STMT;
#define ZSQL_UNLOCK_ALL 65535

/* SET of an option: the one value is stored in every field at once; str
 * holds the text of a string option, "" otherwise. */
typedef struct SET_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    uint32_t option;
    int16_t sv;
    uint8_t reserved0[2];
    int32_t lv;
    uint32_t u32v;
    uint64_t u64v;
    char cv;
    uint8_t reserved1[7];
    double dv;
    char str[8];
} SET_STMT;

/* UNSET of an option (20 bytes; its packet is 24). */
typedef struct UNSET_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    uint32_t option;
} UNSET_STMT;

/* SET STATS (44 bytes; its packet is 48). */
typedef struct SETSTATS_SAMPLING_S {
    uint16_t pctrows;
    uint32_t minrows;
    uint32_t maxrows;
} SETSTATS_SAMPLING;
typedef struct SETSTATS_AUTORUN_S {
    uint16_t pctrows;
    uint32_t minrows;
} SETSTATS_AUTORUN;
typedef struct SETSTATS_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    uint16_t histosize;
    SETSTATS_SAMPLING sampling;
    SETSTATS_AUTORUN autorun;
    uint16_t nothreads;
} SETSTATS_STMT;

/* UNSET STATS: the head only. */
typedef STMT_HDR UNSETSTATS_STMT;

/* UPDATE STATS of a database. */
typedef struct UPD_STATS_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    char name[8];
} UPD_STATS_STMT;

/* Encryption of a database switched on or off. */
typedef struct SETENC_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    int16_t sOn;
    int16_t sFullReencrypt;
    char dbname[4];
} SETENC_STMT;

KIV_EXTERN_C_END

/* The head: every record begins with the four fields of STMT_HDR. */
#define ZSQL_ASSERT_HEAD(R)                                                                                            \
    static_assert(offsetof(R, stype) == 0 && offsetof(R, scode) == 4 && offsetof(R, pktsz) == 8 &&                     \
                      offsetof(R, lineno) == 12,                                                                       \
                  #R " begins with the statement head")
static_assert(sizeof(STMT_HDR) == 16);
ZSQL_ASSERT_HEAD(STMT_HDR);

/* The element records. */
static_assert(sizeof(RCOL_DATA) == 48);
static_assert(offsetof(RCOL_DATA, maxlen) == 8 && offsetof(RCOL_DATA, width) == 16 && offsetof(RCOL_DATA, prec) == 18 &&
              offsetof(RCOL_DATA, scale) == 20 && offsetof(RCOL_DATA, elts) == 22 &&
              offsetof(RCOL_DATA, nullable) == 24 && offsetof(RCOL_DATA, xpos) == 26 &&
              offsetof(RCOL_DATA, xflags) == 28 && offsetof(RCOL_DATA, tcolno) == 30 &&
              offsetof(RCOL_DATA, updateable) == 32 && offsetof(RCOL_DATA, tblNdx) == 36 &&
              offsetof(RCOL_DATA, colNdx) == 38 && offsetof(RCOL_DATA, hpos) == 40);
static_assert(sizeof(TCOL_REF) == 40);
static_assert(offsetof(TCOL_REF, tabdataNdx) == 2 && offsetof(TCOL_REF, tblNdx) == 4 &&
              offsetof(TCOL_REF, colNdx) == 6 && offsetof(TCOL_REF, type) == 8 && offsetof(TCOL_REF, is_null) == 12 &&
              offsetof(TCOL_REF, pVal) == 16 && offsetof(TCOL_REF, key_offset) == 24 && offsetof(TCOL_REF, len) == 28 &&
              offsetof(TCOL_REF, blobno) == 32);
static_assert(sizeof(TABLE_ACCESS) == 56);
static_assert(offsetof(TABLE_ACCESS, tblNdx) == 2 && offsetof(TABLE_ACCESS, hascorr) == 4 &&
              offsetof(TABLE_ACCESS, owners) == 8 && offsetof(TABLE_ACCESS, numOwners) == 16 &&
              offsetof(TABLE_ACCESS, corrnm) == 24 && offsetof(TABLE_ACCESS, norows) == 32 &&
              offsetof(TABLE_ACCESS, notcols) == 40 && offsetof(TABLE_ACCESS, stepno) == 42 &&
              offsetof(TABLE_ACCESS, wherepos) == 44 && offsetof(TABLE_ACCESS, vt_flag) == 48);
static_assert(sizeof(ARRAY_DATA) == 8 && offsetof(ARRAY_DATA, noelts) == 4);
static_assert(sizeof(LOCK_ENTRY) == 8 && offsetof(LOCK_ENTRY, tblNdx) == 2 && offsetof(LOCK_ENTRY, type) == 4);
static_assert(sizeof(OUTER_REF) == 8 && offsetof(OUTER_REF, nestref) == 4 && offsetof(OUTER_REF, tcolno) == 6);
static_assert(sizeof(CALC_INFO) == 24 && offsetof(CALC_INFO, argxpos) == 4 && offsetof(CALC_INFO, distinct) == 8 &&
              offsetof(CALC_INFO, type) == 12 && offsetof(CALC_INFO, len) == 16);
static_assert(sizeof(SORTDESCR) == 40 && offsetof(SORTDESCR, ctxt) == 8 && offsetof(SORTDESCR, keyno) == 16 &&
              offsetof(SORTDESCR, len) == 20 && offsetof(SORTDESCR, offset) == 24 && offsetof(SORTDESCR, desc) == 28 &&
              offsetof(SORTDESCR, type) == 32);
static_assert(sizeof(TAB_LOCK) == 8 && offsetof(TAB_LOCK, type) == 4);

/* Query and modification packets: the shared part, then their own. */
#define ZSQL_ASSERT_QUERY_HEAD(R)                                                                                      \
    ZSQL_ASSERT_HEAD(R);                                                                                               \
    static_assert(offsetof(R, planrows) == 16 && offsetof(R, plancost) == 24 && offsetof(R, xstacksz) == 32 &&         \
                      offsetof(R, noLEntries) == 36 && offsetof(R, wherepos) == 40 && offsetof(R, pcodelen) == 44 &&   \
                      offsetof(R, subqcodelen) == 48 && offsetof(R, tcolpos) == 52 && offsetof(R, tabpos) == 56 &&     \
                      offsetof(R, arraypos) == 60 && offsetof(R, corrnmspos) == 64 && offsetof(R, xplanpos) == 68 &&   \
                      offsetof(R, xpvalpos) == 72 && offsetof(R, dbspos) == 76 && offsetof(R, udfspos) == 80 &&        \
                      offsetof(R, lrpktpos) == 84 && offsetof(R, subqpos) == 88 && offsetof(R, orefspos) == 92 &&      \
                      offsetof(R, subqcodepos) == 96 && offsetof(R, pcodepos) == 100 && offsetof(R, flags) == 104 &&   \
                      offsetof(R, xinitialzd) == 106 && offsetof(R, noudfs) == 108 && offsetof(R, notcols) == 110 &&   \
                      offsetof(R, nodbs) == 112 && offsetof(R, notabs) == 114 && offsetof(R, norcols) == 116 &&        \
                      offsetof(R, noarrays) == 118 && offsetof(R, nosubqs) == 120 &&                                   \
                      offsetof(R, noouterrefs) == 122 && offsetof(R, fpath) == 124 && offsetof(R, fltType) == 636,     \
                  #R " shares the query head")
ZSQL_ASSERT_QUERY_HEAD(SELECT_STMT);
ZSQL_ASSERT_QUERY_HEAD(MOD_STMT);
static_assert(sizeof(SELECT_STMT) == 704 && offsetof(SELECT_STMT, data) == 696);
static_assert(offsetof(SELECT_STMT, limit) == 640 && offsetof(SELECT_STMT, sortreclen) == 648 &&
              offsetof(SELECT_STMT, havingpos) == 652 && offsetof(SELECT_STMT, hdgspos) == 656 &&
              offsetof(SELECT_STMT, groupcolspos) == 660 && offsetof(SELECT_STMT, calcspos) == 664 &&
              offsetof(SELECT_STMT, sortpos) == 668 && offsetof(SELECT_STMT, nogrsort) == 672 &&
              offsetof(SELECT_STMT, nogroupcols) == 674 && offsetof(SELECT_STMT, nocalcs) == 676 &&
              offsetof(SELECT_STMT, unit) == 680 && offsetof(SELECT_STMT, dummy) == 688);
static_assert(sizeof(MOD_STMT) == 664 && offsetof(MOD_STMT, data) == 656);
static_assert(offsetof(MOD_STMT, curpos) == 640 && offsetof(MOD_STMT, commit_every) == 644 &&
              offsetof(MOD_STMT, dummy) == 648);

/* The other records. */
ZSQL_ASSERT_HEAD(DB_STMT);
static_assert(offsetof(DB_STMT, mode) == 16 && offsetof(DB_STMT, name) == 20 && sizeof(DB_STMT) == 24);
ZSQL_ASSERT_HEAD(DBUNION_STMT);
static_assert(offsetof(DBUNION_STMT, specpos) == 16 && offsetof(DBUNION_STMT, data) == 20 &&
              sizeof(DBUNION_STMT) == 24);
ZSQL_ASSERT_HEAD(INITDB_STMT);
static_assert(offsetof(INITDB_STMT, name) == 16 && sizeof(INITDB_STMT) == 24);
ZSQL_ASSERT_HEAD(DDL_STMT);
static_assert(offsetof(DDL_STMT, dtype) == 16 && offsetof(DDL_STMT, if_exists) == 20 &&
              offsetof(DDL_STMT, stmtstr) == 22 && sizeof(DDL_STMT) == 24);
ZSQL_ASSERT_HEAD(TRANS_STMT);
static_assert(offsetof(TRANS_STMT, id) == 16 && sizeof(TRANS_STMT) == 24);
ZSQL_ASSERT_HEAD(START_STMT);
static_assert(offsetof(START_STMT, type) == 16 && offsetof(START_STMT, noacts) == 20 &&
              offsetof(START_STMT, notabs) == 22 && offsetof(START_STMT, dbnmpos) == 24 &&
              offsetof(START_STMT, modepos) == 28 && offsetof(START_STMT, notabspos) == 32 &&
              offsetof(START_STMT, tabidspos) == 36 && offsetof(START_STMT, data) == 40 && sizeof(START_STMT) == 48);
ZSQL_ASSERT_HEAD(LOCK_STMT);
static_assert(offsetof(LOCK_STMT, nolocks) == 16 && offsetof(LOCK_STMT, tablockpos) == 20 &&
              offsetof(LOCK_STMT, data) == 24 && sizeof(LOCK_STMT) == 32);
ZSQL_ASSERT_HEAD(UNLOCK_STMT);
static_assert(offsetof(UNLOCK_STMT, tblNdx) == 16 && offsetof(UNLOCK_STMT, dbname) == 18 && sizeof(UNLOCK_STMT) == 24);
ZSQL_ASSERT_HEAD(SET_STMT);
static_assert(sizeof(SET_STMT) == 64 && offsetof(SET_STMT, option) == 16 && offsetof(SET_STMT, sv) == 20 &&
              offsetof(SET_STMT, lv) == 24 && offsetof(SET_STMT, u32v) == 28 && offsetof(SET_STMT, u64v) == 32 &&
              offsetof(SET_STMT, cv) == 40 && offsetof(SET_STMT, dv) == 48 && offsetof(SET_STMT, str) == 56);
ZSQL_ASSERT_HEAD(UNSET_STMT);
static_assert(sizeof(UNSET_STMT) == 20 && offsetof(UNSET_STMT, option) == 16);
ZSQL_ASSERT_HEAD(SETSTATS_STMT);
static_assert(sizeof(SETSTATS_STMT) == 44 && offsetof(SETSTATS_STMT, histosize) == 16 &&
              offsetof(SETSTATS_STMT, sampling) == 20 && offsetof(SETSTATS_STMT, sampling.minrows) == 24 &&
              offsetof(SETSTATS_STMT, sampling.maxrows) == 28 && offsetof(SETSTATS_STMT, autorun) == 32 &&
              offsetof(SETSTATS_STMT, autorun.minrows) == 36 && offsetof(SETSTATS_STMT, nothreads) == 40);
static_assert(sizeof(UNSETSTATS_STMT) == 16);
ZSQL_ASSERT_HEAD(UPD_STATS_STMT);
static_assert(offsetof(UPD_STATS_STMT, name) == 16 && sizeof(UPD_STATS_STMT) == 24);
ZSQL_ASSERT_HEAD(SETENC_STMT);
static_assert(offsetof(SETENC_STMT, sOn) == 16 && offsetof(SETENC_STMT, sFullReencrypt) == 18 &&
              offsetof(SETENC_STMT, dbname) == 20 && sizeof(SETENC_STMT) == 24);

namespace kiv::sql {

/* The data area of a packet record: its offsets run past the record's
 * declared data member, so the start is taken from the record's address,
 * never by indexing that member. */
template <class R>
inline uint8_t *packetData(R *r) {
    return reinterpret_cast<uint8_t *>(r) + offsetof(R, data);
}
template <class R>
inline const uint8_t *packetData(const R *r) {
    return reinterpret_cast<const uint8_t *>(r) + offsetof(R, data);
}

/* The name a query or modification packet gives its database number dbno
 * (the names are packed one after the other from dbspos up to udfspos; ""
 * for a slot that was closed when it was compiled), or NULL past its names. */
template <class R>
inline const char *packetDbName(const R *r, ZSQL_DBID dbno) {
    if (dbno >= r->nodbs) return nullptr;
    const auto *p = reinterpret_cast<const char *>(packetData(r) + r->dbspos);
    const auto *end = reinterpret_cast<const char *>(packetData(r) + r->udfspos);
    for (ZSQL_DBID i = 0; i < dbno && p < end; ++i) p += std::char_traits<char>::length(p) + 1;
    return p < end ? p : nullptr;
}

} // namespace kiv::sql

#endif /* KIV_ZSQL_ZSQL_PACKETS_H */
