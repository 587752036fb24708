/*
 * option_keys.h - the option vocabulary: the 62 keys that option strings
 * ("key=value;key=value") may name anywhere in the engine, each with its
 * identifier (KIV_OPTS), and the lookup of a key by name.
 *
 * An identifier holds a running number in bits 0 to 11, the class of the
 * key in bits 12 to 15 (which configuration keeps it: file server, database
 * handle, database on a file server, SQL connection, or the SQL engine's
 * SET executor) and restriction bits 16 to 18 (when the key may be
 * changed). The table kiv_config_opts is sorted by name; names are lower
 * case, so byte order and case-insensitive order agree, and a key is found
 * without regard to case. The typed configurations read their keys' values
 * from a parsed option string (keyvalue.h).
 *
 * Usable from C.
 */
#ifndef KIV_BASE_OPTION_KEYS_H
#define KIV_BASE_OPTION_KEYS_H

#include "kivretcodetypes.h"
#include "kivtypes.h"

KIV_EXTERN_C_BEGIN

/* Classes (bits 12 to 15; a value, not a set of flags). */
#define KIV_OPT_CLASS_MASK 0xF000u
#define KIV_OPT_CLASS_TFS 0x1000u    /* file server: KIV_TFS_CONFIGURATION */
#define KIV_OPT_CLASS_DB 0x2000u     /* database handle: KIV_DB_CONFIGURATION */
#define KIV_OPT_CLASS_DB_TFS 0x3000u /* database on a file server: KIV_DB_TFS_CONFIGURATION */
#define KIV_OPT_CLASS_SQL 0x4000u    /* SQL connection: KIV_SQL_OPTIONS */
#define KIV_OPT_CLASS_STMT 0x8000u   /* acted on by the SQL SET executor; no configuration holds it */

/* Restrictions (bits 16 to 18; flags). */
#define KIV_OPT_RESTRICT_MASK 0x70000u
#define KIV_OPT_ONLY_WHEN_CLOSED 0x10000u /* the database must be closed (eDBOPEN) */
#define KIV_OPT_NOT_IN_UDF 0x20000u       /* not from a user-defined function (eSQL_NOTINUDF) */
#define KIV_OPT_NOT_IN_TRANS 0x40000u     /* not inside a transaction (eTRACTIVE) */

/* The running number (bits 0 to 11). */
#define KIV_OPT_NUMBER_MASK 0x0FFFu

/* Number of rows of kiv_config_opts. */
#define KIV_CONFIG_OPT_COUNT 62

typedef enum KIV_OPTS_E {
    KIV_OPT_TIMEOUT = 0x3001,
    KIV_OPT_UNICODE_ENABLED = 0x12002,
    KIV_OPT_STORAGE = 0x13003,
    KIV_OPT_CACHE_SIZE = 0x2004,
    KIV_OPT_ITEM_FORMAT = 0x2005,
    KIV_OPT_LOCALE = 0x12006,
    KIV_OPT_ERROR_FORMAT = 0x2007,
    KIV_OPT_BYTES_PER_UTF8_CHAR = 0x12008,
    KIV_OPT_TIMEZONE = 0x12009,
    KIV_OPT_DB_USERID = 0x1200B,
    KIV_OPT_TXTEST = 0x200C,
    KIV_OPT_PACK_WRITE_CHUNK_SIZE = 0x300E,
    KIV_OPT_PACK_FILE_SIZE = 0x300F,
    KIV_OPT_DB_SIZE = 0x3010,
    KIV_OPT_VACUUM_PERCENTAGE = 0x3011,
    KIV_OPT_VACUUM_READ_CHUNK_SIZE = 0x3012,
    KIV_OPT_VACUUM_WRITE_CHUNK_SIZE = 0x3013,
    KIV_OPT_PROCS_DIR = 0x52013,
    KIV_OPT_IDINDEX_FLUSH_THRESHOLD_ON_CLOSE = 0x3014,
    KIV_OPT_IDINDEX_FLUSH_THRESHOLD = 0x3015,
    KIV_OPT_AUTOCOMMIT = 0x4016,
    KIV_OPT_SNAPSHOT = 0x24017,
    KIV_OPT_DATEFMT = 0x4018,
    KIV_OPT_TIMEFMT = 0x4019,
    KIV_OPT_WILDALL = 0x401A,
    KIV_OPT_WILDONE = 0x401B,
    KIV_OPT_RESERVEBYTES = 0x401C,
    KIV_OPT_DCACHESZ = 0x401D,
    KIV_OPT_GCACHESZ = 0x401E,
    KIV_OPT_OCACHESZ = 0x401F,
    KIV_OPT_SORTCOST = 0x4020,
    KIV_OPT_CACHESLOTS = 0x4021,
    KIV_OPT_DEBUG = 0x4022,
    KIV_OPT_THRESHOLD = 0x4023,
    KIV_OPT_TRANSDEFAULT = 0x24025,
    KIV_OPT_TRANSISOLEVEL = 0x24026,
    KIV_OPT_DEFAULTOPENMODE = 0x24027,
    KIV_OPT_IGNOREIMPERROR = 0x4028,
    KIV_OPT_GENPROCCFILE = 0x4029,
    KIV_OPT_OPTIMIZEPARAMS = 0x402A,
    KIV_OPT_BTREEUSE = 0x802B,
    KIV_OPT_CURSORTYPE = 0x802C,
    KIV_OPT_DURABILITY = 0x302D,
    KIV_OPT_OBJ_COMPRESS_MIN_SIZE = 0x202F,
    KIV_OPT_OBJ_COMPRESS_METHOD = 0x2030,
    KIV_OPT_IDINDEX_CACHE_SIZE = 0x3031,
    KIV_OPT_TFS_TYPE = 0x1032,
    KIV_OPT_DOCROOT = 0x1033,
    KIV_OPT_LISTEN = 0x1036,
    KIV_OPT_READONLY = 0x1037,
    KIV_OPT_DISKLESS = 0x1038,
    KIV_OPT_VERBOSE = 0x1039,
    KIV_OPT_NAME = 0x103A,
    KIV_OPT_LOGFILE = 0x103C,
    KIV_OPT_STDOUT_FILE = 0x103D,
    KIV_OPT_TCP = 0x103E,
    KIV_OPT_SHAREDMEM = 0x103F,
    KIV_OPT_REBUILD_IDINDEX = 0x13040,
    KIV_OPT_DROP = 0x13041,
    KIV_OPT_ROUNDINGMODE = 0x24042,
    KIV_OPT_TOS = 0x1043,
    KIV_OPT_KEEP_ALIVE_ON = 0x1044,
    /* Database information items; they have no key. */
    KIV_OPT_DB_INFO_PACK = 69,
    KIV_OPT_DB_INFO_PACK_ID = 70,
    KIV_OPT_DB_INFO_IDINDEX = 71
} KIV_OPTS;

/* One row of the vocabulary. */
typedef struct KIV_CONFIG_OPT_KEY_S {
    const char *name; /* lower case */
    KIV_OPTS value;
} KIV_CONFIG_OPT_KEY;

/* The vocabulary, sorted by name. */
KIV_EXPORT extern const KIV_CONFIG_OPT_KEY kiv_config_opts[KIV_CONFIG_OPT_COUNT];

/* The vocabulary and (when count is given) its number of rows. */
KIV_EXPORT const KIV_CONFIG_OPT_KEY *b_optionGetConfigTable(uint32_t *count);

/* Finds the row named keyword, without regard to case, by bisection of a
 * table of count rows sorted by name. eINVOPTION when no row has that name;
 * eINVNULLARG for a missing keyword, table or row output. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionGetKey(const char *keyword, const KIV_CONFIG_OPT_KEY *table,
                                                    uint32_t count, const KIV_CONFIG_OPT_KEY **row);

/* The class (KIV_OPT_CLASS_*) and the restriction bits of an identifier. */
static inline uint32_t b_optionClass(KIV_OPTS opt) { return (uint32_t)opt & KIV_OPT_CLASS_MASK; }
static inline uint32_t b_optionRestrictions(KIV_OPTS opt) { return (uint32_t)opt & KIV_OPT_RESTRICT_MASK; }

KIV_EXTERN_C_END

#endif /* KIV_BASE_OPTION_KEYS_H */
