/*
 * syscat.h - the system catalog database of a connection: an in-memory
 * database of 16 virtual tables (sys_table ... sys_trigger, table ids
 * 0x10001 to 0x10010 in that order) whose rows nobody stores. Each read is
 * answered by the callbacks registered here: from static type tables
 * (sys_type, sys_type_jdbc, sys_type_ado, sys_tabtype, the always empty
 * sys_colpriv), from the schemas of the connection's databases, from a
 * statement's plan, from the databases' options and from the routines
 * and functions the connection holds, and from the stored triggers.
 *
 * Ids: a column of the catalog is the table's index shifted left by 17
 * plus its position from 0 (SYSCAT_COLUMNS_E), as the core numbers the
 * columns of any table. A callback given a column id outside its table
 * answers eINVCOLID.
 *
 * Cursors: the core gives each cursor on a catalog table a zeroed
 * SYSCAT_CTX_S (its size is registered with the tables) and hands the
 * connection to every callback as registration context. The tables are
 * read-only and forward-only: only Init, CursorFirst, CursorNext,
 * GetCount, ReadColumnIntoValue and Free are filled, and the core answers
 * eNOTIMPLEMENTED for the other slots (inserts and updates included).
 * Moves return sENDOFCURSOR past the last row; a read off a row is
 * eNOCURRENTROW. Texts handed out in values live in the cursor's tag until
 * its Free.
 *
 * The handle: syscatOpenDatabase makes the core handle on the connection's
 * file server, opens it under syscat_name and registers the tables; it
 * reports codes and raises nothing, so it may run inside or outside a
 * framed call. The handle belongs to the caller (the connection's table of
 * open databases, which keeps it as its entry 0).
 *
 * Callers: the thread that uses the connection. C++ only.
 */
#ifndef KIV_ZSQL_SYSCAT_H
#define KIV_ZSQL_SYSCAT_H

#include "base/schema/schema.h"
#include "kivvtab.h"
#include "sql/zsqlsys.h"

KIV_EXTERN_C_BEGIN

/* ---- the database ----------------------------------------------------------------- */

#define SYSCAT_NUM_TABLES 16u

/* The table ids, by table prefix (SYSOPTION is sys_dbinfo). */
typedef enum SYSCAT_TABLES_E {
    SYSTAB_ID = 0x10001,
    SYSCOL_ID,
    SYSKEY_ID,
    SYSFKEY_ID,
    SYSCOLPRIV_ID,
    SYSSPCOL_ID,
    SYSPROC_ID,
    SYSPROCCOL_ID,
    SYSTYPE_ID,
    SYSTYPEJDBC_ID,
    SYSTYPEADO_ID,
    SYSTABTYPE_ID,
    SYSPLAN_ID,
    SYSSTAT_ID,
    SYSOPTION_ID,
    SYSTRIGGER_ID
} SYSCAT_TABLES;

/* The catalog's DDL: one CREATE VIRTUAL TABLE per table, in table order. */
extern const char syscatDdlText[];

/* The column ids of the catalog tables, by table prefix. */
typedef enum SYSCAT_COLUMNS_E {
    /* sys_table */
    SYSTAB_CATALOG = 0x20000,
    SYSTAB_DBNAME = 0x20001,
    SYSTAB_NAME = 0x20002,
    SYSTAB_OWNER = 0x20003,
    SYSTAB_TYPE = 0x20004,
    SYSTAB_REMARKS = 0x20005,
    /* sys_column */
    SYSCOL_CATALOG = 0x40000,
    SYSCOL_DBNAME = 0x40001,
    SYSCOL_TABNAME = 0x40002,
    SYSCOL_NAME = 0x40003,
    SYSCOL_TYPE = 0x40004,
    SYSCOL_TYPE_NAME = 0x40005,
    SYSCOL_JDBC_TYPE = 0x40006,
    SYSCOL_JDBC_TYPE_NAME = 0x40007,
    SYSCOL_ADO_TYPE = 0x40008,
    SYSCOL_ADO_TYPE_NAME = 0x40009,
    SYSCOL_SIZE = 0x4000A,
    SYSCOL_SIZE_JDBC = 0x4000B,
    SYSCOL_BUFFLEN = 0x4000C,
    SYSCOL_DEC_DIGITS = 0x4000D,
    SYSCOL_NUM_PREC_RADIX = 0x4000E,
    SYSCOL_NULLABLE = 0x4000F,
    SYSCOL_COLUMN_USAGE = 0x40010,
    SYSCOL_REMARKS = 0x40011,
    SYSCOL_DEFLT = 0x40012,
    SYSCOL_NONCONCISE_TYPE = 0x40013,
    SYSCOL_SUB_TYPE = 0x40014,
    SYSCOL_OCTET_LEN = 0x40015,
    SYSCOL_COLNO = 0x40016,
    SYSCOL_NULLABLE_STR = 0x40017,
    SYSCOL_SCOPE_CAT = 0x40018,
    SYSCOL_SCOPE_SCHEM = 0x40019,
    SYSCOL_SCOPE_TABLE = 0x4001A,
    SYSCOL_SRC_DATA_TYPE = 0x4001B,
    SYSCOL_IS_AUTOINC = 0x4001C,
    SYSCOL_IS_PSEUDO = 0x4001D,
    /* sys_key */
    SYSKEY_CATALOG = 0x60000,
    SYSKEY_DBNAME = 0x60001,
    SYSKEY_TABNAME = 0x60002,
    SYSKEY_NAME = 0x60003,
    SYSKEY_IS_PRIMARY = 0x60004,
    SYSKEY_COLNAME = 0x60005,
    SYSKEY_COLNO = 0x60006,
    /* sys_fkey */
    SYSFKEY_PKCATALOG = 0x80000,
    SYSFKEY_PKDBNAME = 0x80001,
    SYSFKEY_PKTABNAME = 0x80002,
    SYSFKEY_PKCOLNAME = 0x80003,
    SYSFKEY_FKCATALOG = 0x80004,
    SYSFKEY_FKDBNAME = 0x80005,
    SYSFKEY_FKTABNAME = 0x80006,
    SYSFKEY_FKCOLNAME = 0x80007,
    SYSFKEY_KEY_SEQ = 0x80008,
    SYSFKEY_UPDATE_RULE = 0x80009,
    SYSFKEY_DELETE_RULE = 0x8000A,
    SYSFKEY_FK_NAME = 0x8000B,
    SYSFKEY_PK_NAME = 0x8000C,
    SYSFKEY_DEFERRABILITY = 0x8000D,
    /* sys_colpriv */
    SYSCOLPRIV_CATALOG = 0xA0000,
    SYSCOLPRIV_DBNAME = 0xA0001,
    SYSCOLPRIV_TABNAME = 0xA0002,
    SYSCOLPRIV_NAME = 0xA0003,
    SYSCOLPRIV_GRANTOR = 0xA0004,
    SYSCOLPRIV_GRANTEE = 0xA0005,
    SYSCOLPRIV_PRIVILEGE = 0xA0006,
    SYSCOLPRIV_IS_GRANTABLE = 0xA0007,
    /* sys_spcol */
    SYSSPCOL_CATALOG = 0xC0000,
    SYSSPCOL_DBNAME = 0xC0001,
    SYSSPCOL_TABNAME = 0xC0002,
    SYSSPCOL_IDENTTYPE = 0xC0003,
    SYSSPCOL_NULLABLE = 0xC0004,
    SYSSPCOL_IS_UNIQUE = 0xC0005,
    SYSSPCOL_SYS_SCOPE = 0xC0006,
    SYSSPCOL_NAME = 0xC0007,
    SYSSPCOL_TYPE = 0xC0008,
    SYSSPCOL_TYPE_NAME = 0xC0009,
    SYSSPCOL_JDBC_TYPE = 0xC000A,
    SYSSPCOL_JDBC_TYPE_NAME = 0xC000B,
    SYSSPCOL_SIZE = 0xC000C,
    SYSSPCOL_BUFFLEN = 0xC000D,
    SYSSPCOL_DEC_DIGITS = 0xC000E,
    SYSSPCOL_PSEUDO_COL = 0xC000F,
    /* sys_proc */
    SYSPROC_CATALOG = 0xE0000,
    SYSPROC_DBNAME = 0xE0001,
    SYSPROC_NAME = 0xE0002,
    SYSPROC_NUM_INPUT_PARAMS = 0xE0003,
    SYSPROC_NUM_OUTPUT_PARAMS = 0xE0004,
    SYSPROC_NUM_RESULT_SETS = 0xE0005,
    SYSPROC_REMARKS = 0xE0006,
    SYSPROC_PROCEDURE_TYPE = 0xE0007,
    /* sys_proccol */
    SYSPROCCOL_CATALOG = 0x100000,
    SYSPROCCOL_DBNAME = 0x100001,
    SYSPROCCOL_PROCNAME = 0x100002,
    SYSPROCCOL_NAME = 0x100003,
    SYSPROCCOL_COLUMN_TYPE = 0x100004,
    SYSPROCCOL_DATA_TYPE = 0x100005,
    SYSPROCCOL_TYPE_NAME = 0x100006,
    SYSPROCCOL_JDBC_TYPE = 0x100007,
    SYSPROCCOL_JDBC_TYPE_NAME = 0x100008,
    SYSPROCCOL_COLUMN_SIZE = 0x100009,
    SYSPROCCOL_BUFFER_LENGTH = 0x10000A,
    SYSPROCCOL_DEC_DIGITS = 0x10000B,
    SYSPROCCOL_NUM_PREC_RADIX = 0x10000C,
    SYSPROCCOL_NULLABLE = 0x10000D,
    SYSPROCCOL_REMARKS = 0x10000E,
    SYSPROCCOL_COLUMN_DEF = 0x10000F,
    SYSPROCCOL_SQL_DATA_TYPE = 0x100010,
    SYSPROCCOL_SQL_DATETIME_SUB = 0x100011,
    SYSPROCCOL_CHAR_OCTET_LENGTH = 0x100012,
    SYSPROCCOL_ORDINAL_POSITION = 0x100013,
    SYSPROCCOL_IS_NULLABLE = 0x100014,
    SYSPROCCOL_SPECIFIC_NAME = 0x100015,
    /* sys_type */
    SYSTYPE_TYPE_NAME = 0x120000,
    SYSTYPE_DATA_TYPE = 0x120001,
    SYSTYPE_COLUMN_SIZE = 0x120002,
    SYSTYPE_LITERAL_PREFIX = 0x120003,
    SYSTYPE_LITERAL_SUFFIX = 0x120004,
    SYSTYPE_CREATE_PARAMS = 0x120005,
    SYSTYPE_NULLABLE = 0x120006,
    SYSTYPE_CASE_SENSITIVE = 0x120007,
    SYSTYPE_SEARCHABLE = 0x120008,
    SYSTYPE_UNSIGNED_ATTRIBUTE = 0x120009,
    SYSTYPE_FIXED_PREC_SCALE = 0x12000A,
    SYSTYPE_AUTO_UNIQUE_VALUE = 0x12000B,
    SYSTYPE_LOCAL_TYPE_NAME = 0x12000C,
    SYSTYPE_MINIMUM_SCALE = 0x12000D,
    SYSTYPE_MAXIMUM_SCALE = 0x12000E,
    SYSTYPE_SQL_DATA_TYPE = 0x12000F,
    SYSTYPE_DATETIME_SUB = 0x120010,
    SYSTYPE_NUM_PREC_RADIX = 0x120011,
    SYSTYPE_INTERVAL_PRECISION = 0x120012,
    /* sys_type_jdbc */
    SYSTYPEJDBC_TYPE_NAME = 0x140000,
    SYSTYPEJDBC_DATA_TYPE = 0x140001,
    SYSTYPEJDBC_PRECISION_VAL = 0x140002,
    SYSTYPEJDBC_LITERAL_PREFIX = 0x140003,
    SYSTYPEJDBC_LITERAL_SUFFIX = 0x140004,
    SYSTYPEJDBC_CREATE_PARAMS = 0x140005,
    SYSTYPEJDBC_NULLABLE = 0x140006,
    SYSTYPEJDBC_CASE_SENSITIVE = 0x140007,
    SYSTYPEJDBC_SEARCHABLE = 0x140008,
    SYSTYPEJDBC_UNSIGNED_ATTRIBUTE = 0x140009,
    SYSTYPEJDBC_FIXED_PREC_SCALE = 0x14000A,
    SYSTYPEJDBC_AUTO_INCREMENT = 0x14000B,
    SYSTYPEJDBC_LOCAL_TYPE_NAME = 0x14000C,
    SYSTYPEJDBC_MINIMUM_SCALE = 0x14000D,
    SYSTYPEJDBC_MAXIMUM_SCALE = 0x14000E,
    SYSTYPEJDBC_SQL_DATA_TYPE = 0x14000F,
    SYSTYPEJDBC_SQL_DATETIME_SUB = 0x140010,
    SYSTYPEJDBC_NUM_PREC_RADIX = 0x140011,
    /* sys_type_ado */
    SYSTYPEADO_TYPE_NAME = 0x160000,
    SYSTYPEADO_DATA_TYPE = 0x160001,
    SYSTYPEADO_COLUMN_SIZE = 0x160002,
    SYSTYPEADO_CREATE_FORMAT = 0x160003,
    SYSTYPEADO_CREATE_PARAMETERS = 0x160004,
    SYSTYPEADO_ADO_TYPE = 0x160005,
    SYSTYPEADO_AUTO_INCREMENT = 0x160006,
    SYSTYPEADO_BEST_MATCH = 0x160007,
    SYSTYPEADO_CASE_SENSITIVE = 0x160008,
    SYSTYPEADO_FIXED_LENGTH = 0x160009,
    SYSTYPEADO_FIXED_PREC_SCALE = 0x16000A,
    SYSTYPEADO_LONG_TYPE = 0x16000B,
    SYSTYPEADO_NULLABLE = 0x16000C,
    SYSTYPEADO_SEARCHABLE = 0x16000D,
    SYSTYPEADO_SEARCHABLE_LIKE = 0x16000E,
    SYSTYPEADO_IS_UNSIGNED = 0x16000F,
    SYSTYPEADO_MAX_SCALE = 0x160010,
    SYSTYPEADO_MIN_SCALE = 0x160011,
    SYSTYPEADO_CONCURRENCY_TYPE = 0x160012,
    SYSTYPEADO_SUPPORTS_LITERALS = 0x160013,
    SYSTYPEADO_LITERAL_PREFIX = 0x160014,
    SYSTYPEADO_LITERAL_SUFFIX = 0x160015,
    /* sys_tabtype */
    SYSTABTYPE_NAME = 0x180000,
    /* sys_plan */
    SYSPLAN_STEPNO = 0x1A0000,
    SYSPLAN_CATALOG = 0x1A0001,
    SYSPLAN_DBNAME = 0x1A0002,
    SYSPLAN_TABNAME = 0x1A0003,
    SYSPLAN_METHOD_VAL = 0x1A0004,
    SYSPLAN_KEYCOLUMN = 0x1A0005,
    SYSPLAN_STEPCOST = 0x1A0006,
    SYSPLAN_ROWS_IN = 0x1A0007,
    SYSPLAN_ROWS_OUT = 0x1A0008,
    SYSPLAN_PLANCOST = 0x1A0009,
    /* sys_stat */
    SYSSTAT_CATALOG = 0x1C0000,
    SYSSTAT_DBNAME = 0x1C0001,
    SYSSTAT_TABNAME = 0x1C0002,
    SYSSTAT_NON_UNIQUE = 0x1C0003,
    SYSSTAT_NON_UNIQUE_JDBC = 0x1C0004,
    SYSSTAT_INDEX_QUAL = 0x1C0005,
    SYSSTAT_INDEX_NAME = 0x1C0006,
    SYSSTAT_RETURNED_TYPE = 0x1C0007,
    SYSSTAT_COLNO = 0x1C0008,
    SYSSTAT_NAME = 0x1C0009,
    SYSSTAT_ASC_OR_DESC = 0x1C000A,
    SYSSTAT_S_CARDINALITY = 0x1C000B,
    SYSSTAT_PAGES = 0x1C000C,
    SYSSTAT_FILTER_COND = 0x1C000D,
    /* sys_dbinfo */
    SYSOPTION_DBID = 0x1E0000,
    SYSOPTION_DBNAME = 0x1E0001,
    SYSOPTION_TIMEOUT_VALUE = 0x1E0002,
    SYSOPTION_STORAGE_MEDIA = 0x1E0003,
    SYSOPTION_CACHE_SIZE = 0x1E0004,
    SYSOPTION_ITEM_FORMAT = 0x1E0005,
    SYSOPTION_PACK_WRITE_CHUNK_SIZE = 0x1E0006,
    SYSOPTION_PACK_FILE_SIZE = 0x1E0007,
    SYSOPTION_DB_SIZE = 0x1E0008,
    SYSOPTION_VACUUM_PERCENTAGE = 0x1E0009,
    SYSOPTION_VACUUM_READ_CHUNK_SIZE = 0x1E000A,
    SYSOPTION_VACUUM_WRITE_CHUNK_SIZE = 0x1E000B,
    SYSOPTION_IDINDEX_FLUSH_THRESHOLD_ON_CLOSE = 0x1E000C,
    SYSOPTION_IDINDEX_FLUSH_THRESHOLD = 0x1E000D,
    SYSOPTION_IDINDEX_CACHE_SIZE = 0x1E000E,
    /* sys_trigger */
    SYSTRIGGER_CATALOG = 0x200000,
    SYSTRIGGER_SCHEMANAME = 0x200001,
    SYSTRIGGER_TABNAME = 0x200002,
    SYSTRIGGER_NAME = 0x200003,
    SYSTRIGGER_REMARKS = 0x200004,
} SYSCAT_COLUMNS;

/* ---- static type tables ------------------------------------------------------------ */

/* A row of the SQL type table. -1 in a numeric field means "none" or "not
 * applicable" and reads as NULL; sDecDigits -2 stands for the column's
 * scale. */
typedef struct SYSTYPE_S {
    const char *typeName;
    KIV_TYPE kivType;
    int16_t sDataType;     /* ODBC-style data type code */
    int32_t nColSize;      /* -1: none (long data) */
    const char *litPrefix; /* "" when none */
    const char *litSuffix;
    const char *createParams;
    const char *createFormat;
    int16_t nullable;
    int16_t caseSensitive;
    int16_t searchable;
    int16_t isUnsigned;
    int16_t fixedPrecScale;
    int16_t autoIncrement;
    int16_t fixedLength;
    int16_t minScale;
    int16_t maxScale;
    int16_t sSQLDataType;
    int16_t datetimeSub;
    int16_t radix;
    int16_t sDecDigits;
    int32_t dbType; /* ADO type code */
    const char *dbTypeName;
    int16_t bestMatch;
} SYSTYPE;

/* A row of the JDBC type table; -1 as in SYSTYPE. */
typedef struct SYSTYPE_JDBC_S {
    const char *typeName;
    KIV_TYPE kivType;
    int32_t dataType;
    int32_t precision;
    const char *litPrefix;
    const char *litSuffix;
    const char *createParams;
    int16_t nullable;
    int16_t caseSensitive;
    int16_t searchable;
    int16_t isUnsigned;
    int16_t fixedPrecScale;
    int16_t autoIncrement;
    int16_t minScale;
    int16_t maxScale;
    int32_t sqlDataType;
    int32_t datetimeSub;
    int32_t radix;
} SYSTYPE_JDBC;

#define SYSTYPE_ROWS 31u      /* row 0 is a placeholder ("Varies") never listed */
#define SYSTYPE_JDBC_ROWS 29u /* all listed */
#define TABTYPE_ROWS 4u

extern const SYSTYPE systypeInfo[SYSTYPE_ROWS];
extern const SYSTYPE_JDBC systypeInfoJDBC[SYSTYPE_JDBC_ROWS];
/* Names of the table types 0 (TABLE) to 3; any other type has none. */
extern const char *const tabtypeInfo[TABTYPE_ROWS];

/* ---- the cursor context ------------------------------------------------------------- */

/* One cursor on a catalog table, zeroed by the core. The item list, the
 * positions in schemas and routines and the routine information serve the
 * tables built from the connection's databases; the static tables use
 * numItems, currentIndex and the type rows. */
typedef struct SYSCAT_CTX_S {
    bool filled; /* the current row is prepared */
    KIV_SQL hdbc;
    KIV_TABLE_ID tableId;
    void *sc;              /* the item list of the table's kind */
    uint32_t numItems;     /* rows (static tables) or items */
    uint32_t currentIndex; /* UINT32_MAX before the first row */
    SCH_TBL_INFO_C curr_ti;
    SCH_KEY_INFO_C curr_ki;
    SCH_REF_INFO_C curr_ri;
    const char *currentProcName;
    int32_t ordinalPos; /* running position within a table, key, reference or routine */
    const SYSTYPE *pST; /* type rows of the current column */
    const SYSTYPE_JDBC *pSTJ;
    const char *tabType;
    void *pProcInfo;
    PSP_MEMTAG tag; /* the texts of the values handed out */
} SYSCAT_CTX;

/* currentIndex before the first row. */
#define SYSCAT_BEFORE_FIRST UINT32_MAX

/* ---- cursors over a fixed number of rows ----------------------------------------------
 * The static tables and those whose rows are counted when the cursor opens
 * (sys_plan, sys_dbinfo) walk rows 0 .. numItems - 1. */

/* The cursor of a catalog table (asserts its position is in range). */
SYSCAT_CTX *syscatContext(VTSYS_CTX sysCtx);
/* Opens the cursor before the first of rows rows of tableId. */
void syscatRowsInit(VTSYS_CTX sysCtx, VTREG_CTX regCtx, KIV_TABLE_ID tableId, uint32_t rows);
/* Row 0; sENDOFCURSOR when there are none. */
KIV_NODISCARD KIV_RETCODE syscatRowsFirst(VTSYS_CTX sysCtx);
/* The next row (row 0 from before the first); sENDOFCURSOR after the last. */
KIV_NODISCARD KIV_RETCODE syscatRowsNext(VTSYS_CTX sysCtx);

/* ---- value setters --------------------------------------------------------------------
 * Each sets a whole value: status, type and payload (elts and len as the
 * type wants). */

/* A KIV_CHAR value of a copy of text in ctx's tag (made on first use).
 * eNOMEMORY, value unchanged, when the copy fails. */
KIV_NODISCARD KIV_RETCODE addStringToKivValue(SYSCAT_CTX *ctx, KIV_VALUE *value, const char *text);
/* As addStringToKivValue, or a NULL KIV_CHAR for a NULL or empty text. */
KIV_NODISCARD KIV_RETCODE setStringOrNull(SYSCAT_CTX *ctx, KIV_VALUE *value, const char *text);
/* A SMALLINT, INTEGER or 8-bit integer value, NULL (of that type) for -1. */
void setInt16OrNull(KIV_VALUE *value, int16_t n);
void setInt32OrNull(KIV_VALUE *value, int32_t n);
void setInt8OrNull(KIV_VALUE *value, int8_t n);

/* ---- columns described by the schema tables ------------------------------------------ */

/* pST: the first SQL type row of the type (the placeholder row 0 when
 * there is none); pSTJ: the first JDBC row (NULL when none). The wide
 * kinds that are not held as UTF-8 (KIV_WCHAR, KIV_WVARCHAR, KIV_WCLOB)
 * take the rows of their UTF-8 twins. */
void setupDataTypeLists(SYSCAT_CTX *ctx, KIV_TYPE type);
/* Size: byte length - 1 for the text kinds, the precision of a decimal,
 * else pST's column size (NULL for -1). Needs setupDataTypeLists. */
void setColumnSize(const SYSCAT_CTX *ctx, SCH_COL_INFO_C col, KIV_VALUE *value);
/* Buffer length: the byte length, four times that for the wide kinds. */
void setColumnBufLen(SCH_COL_INFO_C col, KIV_VALUE *value);
/* Decimal digits: pST's; NULL for -1, the column's scale for -2. Needs
 * setupDataTypeLists. */
void setColumnDecDigits(const SYSCAT_CTX *ctx, SCH_COL_INFO_C col, KIV_VALUE *value);
/* 1 when the column may be NULL, else 0. */
void setColumnNullable(SCH_COL_INFO_C col, KIV_VALUE *value);
/* 2 for a row-id column (a pseudo column), else 1. */
void setColumnPseudo(SCH_COL_INFO_C col, KIV_VALUE *value);

/* ---- the tables' callbacks ------------------------------------------------------------- */

/* The registration rows, one per table in table order. */
extern const VTLOADTABLE syscatFcnTable[SYSCAT_NUM_TABLES];

/* The callbacks of the tables with fixed rows, named by the table prefix.
 * Init sets the cursor before its first row; CursorFirst and CursorNext
 * answer sENDOFCURSOR past the last row; GetCount gives the number of rows;
 * ReadColumnIntoValue gives eINVCOLID for a column outside the table and
 * eNOCURRENTROW off a row (always, on sys_colpriv, which has none); Free
 * releases the cursor's texts. */

/* Declares a table's six callbacks, named by its prefix: prefix##Init,
 * CursorFirst, CursorNext, GetCount, ReadColumnIntoValue and Free, each
 * with the type of its registration slot. */
#define SYSCAT_DECLARE_CALLBACKS(prefix)                                                                               \
    KIV_NODISCARD KIV_RETCODE prefix##Init(VTSYS_CTX sysCtx, VTREG_CTX regCtx);                                        \
    KIV_NODISCARD KIV_RETCODE prefix##CursorFirst(VTSYS_CTX sysCtx, VTREG_CTX regCtx);                                 \
    KIV_NODISCARD KIV_RETCODE prefix##CursorNext(VTSYS_CTX sysCtx, VTREG_CTX regCtx);                                  \
    KIV_NODISCARD KIV_RETCODE prefix##GetCount(VTSYS_CTX sysCtx, VTREG_CTX regCtx, uint64_t *count);                   \
    KIV_NODISCARD KIV_RETCODE prefix##ReadColumnIntoValue(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, size_t maxBytes,      \
                                                          KIV_VALUE *value, VTREG_CTX regCtx);                         \
    void prefix##Free(VTSYS_CTX sysCtx, VTREG_CTX regCtx)

SYSCAT_DECLARE_CALLBACKS(systype);     /* sys_type */
SYSCAT_DECLARE_CALLBACKS(systypejdbc); /* sys_type_jdbc */
SYSCAT_DECLARE_CALLBACKS(systypeado);  /* sys_type_ado */
SYSCAT_DECLARE_CALLBACKS(systabtype);  /* sys_tabtype */
SYSCAT_DECLARE_CALLBACKS(syscolpriv);  /* sys_colpriv */

/* The tables of the open databases' schemas (entry 0, the catalog,
 * included), in open-database, table, column, key and reference order:
 * sys_table one row per table; sys_column one per active column, colno
 * 1, 2, ... without gaps for dropped columns; sys_key one per key column;
 * sys_fkey one per referencing column (update_rule and delete_rule: 0
 * cascade, 2 set null, 3 restrict or no action). The rows are listed at
 * Init; the count is theirs. */
SYSCAT_DECLARE_CALLBACKS(systab);  /* sys_table */
SYSCAT_DECLARE_CALLBACKS(syscol);  /* sys_column */
SYSCAT_DECLARE_CALLBACKS(syskey);  /* sys_key */
SYSCAT_DECLARE_CALLBACKS(sysfkey); /* sys_fkey */

/* sys_spcol: one row per key column, as sys_key lists them. sys_stat: per
 * table, one table row (s_cardinality: its row count), then one row per
 * key column (s_cardinality: the key's entry count for a unique or primary
 * key, else NULL). The counts are live: each read of s_cardinality counts
 * in a read transaction of its own on the table's database handle, whose
 * failure is the read's. */
SYSCAT_DECLARE_CALLBACKS(sysspcol); /* sys_spcol */
SYSCAT_DECLARE_CALLBACKS(sysstat);  /* sys_stat */

/* sys_proc: one row per routine of the connection's routine table (slot
 * order; a routine registered but not loaded is loaded at Init, one that
 * cannot be fails the Init with eSQL_NOPROC, one whose stored row has gone
 * is dropped from the table and not listed), then one per function of each
 * UDF module (module order, then table order); procedure_type 1 for a
 * routine, 2 for a function. sys_proccol: one row per argument of each
 * routine (ordinal_position 1, 2, ...; column_type 1 IN, 4 OUT, 2 INOUT),
 * then one per function (column_type 5, ordinal_position 0, empty name). */
SYSCAT_DECLARE_CALLBACKS(sysproc);    /* sys_proc */
SYSCAT_DECLARE_CALLBACKS(sysproccol); /* sys_proccol */

/* sys_trigger: one row per stored trigger of each user database (open
 * order, then the key order of the stored rows), listed at Init; the
 * failure to read a database's rows fails the Init. */
SYSCAT_DECLARE_CALLBACKS(systrigger); /* sys_trigger */

/* sys_plan: the steps of the plan of the reading statement's plan
 * statement (showplan), none without one; a name over 255 characters
 * reads as sTRUNCATE. sys_dbinfo: one row per entry of the open-database
 * table with the options of its handle; an option that cannot be read or
 * is not a number is the read's failure. */
SYSCAT_DECLARE_CALLBACKS(sysplan);   /* sys_plan */
SYSCAT_DECLARE_CALLBACKS(sysdbinfo); /* sys_dbinfo */

/* ---- the handle ---------------------------------------------------------------------- */

/* Makes a core handle on hdbc's file server with the catalog's DDL and
 * in-memory volatile storage, opens it shared under hdbc->syscat_name and
 * registers the catalog tables on it (hdbc as registration context, a
 * SYSCAT_CTX_S per cursor). While the server answers eTFS_DBINUSE (another
 * connection is creating or dropping the database) the open is tried again
 * after a short sleep, for at most about a second, then eSQL_TIMEOUT;
 * eUNAVAIL is eSQL_TIMEOUT too. Other failures come back as the core gave
 * them. On success *out is the open handle, the caller's to close and
 * free; on failure nothing is left and *out is NULL. */
KIV_NODISCARD KIV_RETCODE syscatOpenDatabase(KIV_SQL hdbc, KIV_DB *out);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_SYSCAT_H */
