/*
 * sql_options.h - the options of an SQL connection (class 0x4000 of the
 * option vocabulary): autocommit, snapshots, date and time formats, LIKE
 * wildcards, the caches of DISTINCT, GROUP BY and ORDER BY, the optimizer's
 * sort cost, threshold and parameter use, debug output, the default
 * transaction type, open mode and isolation level, import errors, C files
 * of procedures, and the decimal rounding mode.
 *
 * A connection (and a file-server handle, as the default of its
 * connections) keeps them as settings texts (KIV_SQL_SETTINGS) and typed
 * (KIV_SQL_OPTIONS). Settings texts keep words and formats as the caller
 * spelled them and numbers and booleans in one normal form (decimal numbers
 * with any multiplier applied, "true" and "false"), so that options
 * initialised from settings read exactly what was accepted. "key=" restores
 * the default (options) or removes the setting. A refused value leaves the
 * record as it was; a setter given no record only checks the value.
 *
 * Usable from C.
 */
#ifndef KIV_BASE_SQL_OPTIONS_H
#define KIV_BASE_SQL_OPTIONS_H

#include "base/options/keyvalue.h"
#include "kivbcdtypes.h"
#include "kivdatetypes.h"
#include "kivtypes.h"
#include "base/options/option_keys.h"
#include "psptypes.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

/* Kinds of transaction: bit sets of 0x20 update, 0x40 read, 0x80 snapshot
 * with 0x01 nested or 0x02 root. A default transaction is a root. */
typedef enum KIV_TRANS_TYPE_E {
    KIV_TRANS_NESTED_UPDATE = 33,
    KIV_TRANS_ROOT_UPDATE = 34,
    KIV_TRANS_NESTED_READ = 65,
    KIV_TRANS_ROOT_READ = 66,
    KIV_TRANS_NESTED_SNAPSHOT = 129,
    KIV_TRANS_ROOT_SNAPSHOT = 130
} KIV_TRANS_TYPE;

/* Isolation levels of SQL transactions. */
typedef enum ZSQL_TRANS_LEVEL_E {
    transLevelSerializable = 0,
    transLevelReadCommitted = 1,
    transLevelReadUncommitted = 2,
    transLevelRepeatableRead = 3,
    transLevelSnapshot = 4
} ZSQL_TRANS_LEVEL;

/* KIV_OPEN_MODE, the plain modes a database is opened in, is the
 * file-server interface's (txenums.h). */

/* Defaults and limits. */
#define KIV_SQL_DEFAULT_CACHE_SIZE 10000u /* DISTINCT, GROUP BY, ORDER BY */
#define KIV_SQL_MIN_CACHE_SIZE 100u
#define KIV_SQL_DEFAULT_SORT_COST 0.000062
#define KIV_SQL_DEFAULT_CACHE_SLOTS 64u
#define KIV_SQL_MIN_CACHE_SLOTS 5u
#define KIV_SQL_MAX_CACHE_SLOTS 1023u

typedef struct KIV_SQL_OPTIONS_S {
    KIV_BOOL_T autocommit;              /* "autocommit", false */
    KIV_BOOL_T useSnapshot;             /* "snapshotmode" ("auto" true, "manual" false), false */
    KIV_DATE_FORMAT date_format;        /* "dateformat", KIV_YYYYMMDD */
    char date_sep;                      /* "dateformat", '-' */
    KIV_TIME_FORMAT time_format;        /* "timeformat", KIV_HHMMSSFFFF */
    char wildAll;                       /* "wildall": '*' or '%'; '%' */
    char wildOne;                       /* "wildone": '.', '_' or '?'; '_' */
    uint64_t reserveBytes;              /* "reservebytes", 0 */
    uint32_t distinctCacheSize;         /* "distinctcachesize", 100 or more; 10000 */
    uint32_t groupByCacheSize;          /* "groupbycachesize", 100 or more; 10000 */
    uint32_t orderByCacheSize;          /* "orderbycachesize", 100 or more; 10000 */
    double optSortFactor;               /* "sortcostfactor", 0.0 to 1.0; 0.000062 */
    uint32_t cacheSlots;                /* "slotspercachenode", 5 to 1023; 64 */
    int32_t debugOpt;                   /* "debugmode", 0 */
    int32_t optThreshold;               /* "optthreshold", 0 */
    KIV_TRANS_TYPE transDefault;        /* "defaulttransaction", KIV_TRANS_ROOT_UPDATE */
    KIV_OPEN_MODE defaultOpenMode;      /* "defaultopenmode", KIV_OPEN_SHARED */
    KIV_BOOL_T ignoreImpError;          /* "ignoreimporterrors", false */
    KIV_BOOL_T genProcCFile;            /* "generateproccfile", false */
    KIV_BOOL_T optParams;               /* "optimizeparameters", true */
    KIV_BOOL_T debugOptPlan;            /* no key; left to the SQL engine */
    KIV_BOOL_T debugOptTables;          /* no key; left to the SQL engine */
    KIV_BOOL_T debugProc;               /* no key; left to the SQL engine */
    ZSQL_TRANS_LEVEL transIsoLevel;     /* "transactionisolevel", serializable */
    KIV_BCD_ROUNDING_MODE roundingMode; /* "roundingmode", nearest with ties to even */
} KIV_SQL_OPTIONS;

/* The options as text, each owned or NULL; date_format holds the whole
 * date-format text (format and separator). */
typedef struct KIV_SQL_SETTINGS_S {
    char *autocommit;
    char *useSnapshot;
    char *date_format;
    char *time_format;
    char *wildAll;
    char *wildOne;
    char *reserveBytes;
    char *distinctCacheSize;
    char *groupByCacheSize;
    char *orderByCacheSize;
    char *optSortFactor;
    char *cacheSlots;
    char *debugOpt;
    char *optThreshold;
    char *transDefault;
    char *defaultOpenMode;
    char *ignoreImpError;
    char *genProcCFile;
    char *optParams;
    char *debugOptPlan;
    char *debugOptTables;
    char *debugProc;
    char *transIsoLevel;
    char *roundingMode;
} KIV_SQL_SETTINGS;

/* ---- typed setters ---------------------------------------------------------- */

KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetAutocommit(KIV_SQL_OPTIONS *options, KIV_BOOL_T on);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetSnapshotMode(KIV_SQL_OPTIONS *options, KIV_BOOL_T on);
/* A valid format (eINVDATEFMT) and separator (eINVDATESEP). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetDateFormat(KIV_SQL_OPTIONS *options, KIV_DATE_FORMAT format,
                                                           char separator);
/* A valid format (eINVTIMEFMT). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetTimeFormat(KIV_SQL_OPTIONS *options, KIV_TIME_FORMAT format);
/* '*' or '%', else eBADWILDALL. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetWildAll(KIV_SQL_OPTIONS *options, char wild);
/* '.', '_' or '?', else eBADWILDONE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetWildOne(KIV_SQL_OPTIONS *options, char wild);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetReserveBytes(KIV_SQL_OPTIONS *options, uint64_t bytes);
/* 100 or more, else eSQL_CACHESIZE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetDistinctCacheSize(KIV_SQL_OPTIONS *options, uint32_t size);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetGroupByCacheSize(KIV_SQL_OPTIONS *options, uint32_t size);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetOrderByCacheSize(KIV_SQL_OPTIONS *options, uint32_t size);
/* 0.0 to 1.0 (both admitted), else eSQL_SORTCOST; so is NaN. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetSortCost(KIV_SQL_OPTIONS *options, double factor);
/* 5 to 1023, else eRANGE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetSlotsPerCacheNode(KIV_SQL_OPTIONS *options, uint32_t slots);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetDebugMode(KIV_SQL_OPTIONS *options, int32_t mode);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetOptThreshold(KIV_SQL_OPTIONS *options, int32_t threshold);
/* KIV_TRANS_ROOT_UPDATE, _READ or _SNAPSHOT, else eINVOPTIONVALUE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetTransDefault(KIV_SQL_OPTIONS *options, KIV_TRANS_TYPE type);
/* One of the three modes, else eINVOPTIONVALUE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetDefaultOpenMode(KIV_SQL_OPTIONS *options, KIV_OPEN_MODE mode);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetIgnoreImpError(KIV_SQL_OPTIONS *options, KIV_BOOL_T on);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetGenProcCFile(KIV_SQL_OPTIONS *options, KIV_BOOL_T on);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetOptimizeParameters(KIV_SQL_OPTIONS *options, KIV_BOOL_T on);
/* One of the five levels, else eINVOPTIONVALUE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetTransIsoLevel(KIV_SQL_OPTIONS *options, ZSQL_TRANS_LEVEL level);
/* One of the five modes, else eINVOPTIONVALUE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetRoundingMode(KIV_SQL_OPTIONS *options, KIV_BCD_ROUNDING_MODE mode);

/* ---- from text ------------------------------------------------------------------
 * Each parses text, then sets as above. Numbers are whole decimal numbers
 * without multipliers (eINVSTRING otherwise, eRANGE beyond 32 bits where the
 * field has 32); booleans are the words of b_keyvalueGetBooleanFromString
 * (eINVOPTIONVALUE). The date and time formats are read by the date module
 * ("YYYY-MM-DD", "HH:MM:SS.FFFF", ...). A wildcard is one character. The
 * sort cost is a decimal number (eINVSTRING for other text and for one that
 * is exactly 0). */

KIV_NODISCARD KIV_RETCODE b_configSetAutocommitFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetSnapshotModeFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetDateFormatFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetTimeFormatFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetWildAllFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetWildOneFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetReserveBytesFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetDistinctCacheSizeFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetGroupByCacheSizeFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetOrderByCacheSizeFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetSortCostFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetSlotsPerCacheNodeFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetDebugModeFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetOptThresholdFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetGenProcCFileFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetOptimizeParametersFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetIgnoreImpErrorFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetTransDefaultFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetDefaultOpenModeFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetTransIsoLevelFromString(KIV_SQL_OPTIONS *options, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetRoundingModeFromString(KIV_SQL_OPTIONS *options, const char *text);

/* ---- words (without regard to case; eINVNULLARG for no text) --------------------- */

/* "manual" false, "auto" true; else eBADSNAPSHOTMODE. */
KIV_NODISCARD KIV_RETCODE b_optionGetSnapshotModeFromString(const char *text, KIV_BOOL_T *useSnapshot);
/* "UPDATE", "READ", "SNAPSHOT": the root kinds; else eINVOPTIONVALUE. */
KIV_NODISCARD KIV_RETCODE b_optionGetTransTypeFromString(const char *text, KIV_TRANS_TYPE *type);
/* "SERIALIZABLE" (also the empty text), "READ_COMMITTED",
 * "READ_UNCOMMITTED"; else eINVOPTIONVALUE. */
KIV_NODISCARD KIV_RETCODE b_optionGetTransIsoLevelFromString(const char *text, ZSQL_TRANS_LEVEL *level);
/* "NEAREST_TIES_TO_EVEN" (also the empty text), "NEAREST_TIES_AWAY_FROM_ZERO",
 * "UP", "DOWN", "TOWARDS_ZERO"; else eINVOPTIONVALUE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionGetRoundingModeFromString(const char *text, KIV_BCD_ROUNDING_MODE *mode);
/* "SHARED" or "READWRITE" shared, "EXCLUSIVE", "READONLY"; else
 * eINVOPTIONVALUE. */
KIV_NODISCARD KIV_RETCODE b_optionGetOpenModeFromString(const char *text, KIV_OPEN_MODE *mode);

/* ---- records and appliers ------------------------------------------------------- */

/* Sets the defaults (debugOptPlan, debugOptTables and debugProc are left
 * alone), then applies each present setting through its FromString setter
 * in the order autocommit, date_format, time_format, distinctCacheSize,
 * groupByCacheSize, orderByCacheSize, cacheSlots, wildAll, wildOne,
 * optSortFactor, optThreshold, debugOpt, transDefault, defaultOpenMode,
 * reserveBytes, ignoreImpError, genProcCFile, optParams, transIsoLevel,
 * roundingMode, useSnapshot. The first failure is returned. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configInitializeSQL(KIV_SQL_OPTIONS *options, const KIV_SQL_SETTINGS *settings,
                                                           PSP_MEMTAG tag);

/* Applies the key of row, read from kv. An empty value restores the
 * default ("dateformat" resets the format and keeps the separator). A list
 * or a value outside the field's type gives eINVOPTIONVALUE ("dateformat"
 * eINVDATEFMT), as does a slot count outside 5 to 1023; the setters' own
 * codes otherwise (eSQL_CACHESIZE, eSQL_SORTCOST, eBADWILDALL, ...); a
 * number that is no number eINVSTRING; sNOTFOUND when kv lacks the key; a
 * key of another class eINVOPTION. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionProcessSQLConfigKeyValue(KIV_SQL_OPTIONS *options, B_KEYVALUE kv,
                                                                      const KIV_CONFIG_OPT_KEY *row, PSP_MEMTAG tag);
/* The same checks for the settings record, where text that is no number
 * gives eINVOPTIONVALUE too; the field gets the value's text (numbers and
 * booleans in normal form), or none for an empty value. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionProcessSQLSettingKeyValue(KIV_SQL_SETTINGS *settings, B_KEYVALUE kv,
                                                                       const KIV_CONFIG_OPT_KEY *row, PSP_MEMTAG tag);

void b_optionCopySQLConfig(KIV_SQL_OPTIONS *dest, const KIV_SQL_OPTIONS *src);
/* Frees every text of the destination, then copies each present text of the
 * source; the first failed copy (eNOMEMORY) ends it. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionCopySQLSettings(KIV_SQL_SETTINGS *dest, const KIV_SQL_SETTINGS *src,
                                                             PSP_MEMTAG tag);

KIV_EXTERN_C_END

#endif /* KIV_BASE_SQL_OPTIONS_H */
