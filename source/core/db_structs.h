/*
 * db_structs.h - the records of a database handle: the handle (KIV_DB_S,
 * handle KIV_DB), one DB_INSTANCE per union member, the write lists of a
 * precommit, and the hooks that the SQL engine installs in the handle. The
 * file-server login that the members share (RT_CONN_INFO) and the lock,
 * free and snapshot packets are the dispatch's records (tfstypes.h).
 *
 * Heads. Lower libraries read these records through heads that they define
 * and the core embeds first: the handle begins with the DDL compiler's
 * KIV_DB_DDL_HEAD (entry/ddl_entry.h), which itself begins with row
 * encoding's KIV_DB_HEAD, and a union member begins with DB_INSTANCE_HEAD
 * (stored/row.h). Fields of a head are not repeated here: the handle's error
 * handle, memory tag, catalog text, buffer pool and live DDL session are
 * reached through db->head (head.hErr, head.mtag, head.catalog,
 * head.catalogAllocated, head.db.bufferPool, head.ddlptag, head.ddl), the
 * owning handle of a member through dbi->head.db. The head's row_format and
 * unicode_enabled are copies of config's, set whenever the configuration
 * is (db/db_setup.h).
 *
 * Every handle owns one memory tag (head.mtag); the handle, its members and
 * everything they allocate live there, so the records are plain
 * (trivially destructible). A handle is used by one thread at a time.
 * C++ only.
 */
#ifndef KIV_CORE_DB_STRUCTS_H
#define KIV_CORE_DB_STRUCTS_H

#include <cstddef>
#include <type_traits>

#include "base/codec/codec.h"
#include "base/codec/lzma.h"
#include "base/containers/btree.h"
#include "base/containers/buffer.h"
#include "base/containers/item_cache.h"
#include "base/containers/list.h"
#include "base/containers/map.h"
#include "tx/dispatch/tx_dispatch.h"
#include "ddl/entry/ddl_entry.h"
#include "kivdbtypes.h"
#include "kivhandles.h"
#include "kivrowidtypes.h"
#include "kivuuidtypes.h"
#include "kivvtab.h"
#include "base/options/db_config.h"
#include "base/options/db_tfs_config.h"
#include "base/parse/lexer.h"
#include "psp/psp_file.h"
#include "psp/psp_random.h"
#include "psptypes.h"
#include "base/schema/schema.h"
#include "base/stored/row.h"
#include "tfstypes.h"
#include "psp/unwind.h"

KIV_EXTERN_C_BEGIN

/* magic of a valid handle; 0 after it is freed. */
#define KIV_DB_MAGIC 0xA4F73BC9u

/* Number of a union member, 0 first: the top byte of its row ids. */
typedef uint8_t KIV_UNO;

typedef const struct KIV_DB_S *KIV_DB_C;

/* Records owned by later parts of the core; the handle points at them. */
/* KIV_TRANS, a transaction mark, is a public handle (kivhandles.h). */
struct KIV_LOCK_REQUEST_S;
typedef struct KIV_LOCK_REQUEST_S KIV_LOCK_REQUEST; /* a lock request of a transaction start */
struct KEY_CURR_S;
typedef struct KEY_CURR_S KEY_CURR; /* a key currency */
struct VTAB_ENTRY_S;                /* the loaded per-database module */
struct VTAB_DATA_S;                 /* the registered virtual tables */
struct TASK_S;

/* A row of a table: 0 before the first row. */
typedef struct DB_ROWADDR_S {
    SCH_TBL_INFO_C ti;
    KIV_ROWID_T rowId;
} DB_ROWADDR;

typedef enum DB_READ_ONLY_OPTS_E { DB_READ_WRITE = 0, DB_READ_ONLY = 1, DB_RO_BEFORE_ROT = 2 } DB_READ_ONLY_OPTS;

/* Kind of work of the update transaction, cleared when it ends. */
typedef enum TRANS_TYPE_E { TR_UNKNOWN = 0, TR_CHANGE = 1, TR_INIT = 2 } TRANS_TYPE;

/* KIV_TRIGGERS_STATUS and the application's error callback
 * (KIV_ERROR_A_FCN) are public (kivdbtypes.h). */

/* Hooks of the SQL engine; the core calls each only when it is set. */
typedef KIV_RETCODE (*TRIGGERS_ON_FCN)(KIV_DB db, SCH_TBL_INFO_C table);
typedef KIV_RETCODE (*INIT_TRIGGERS_FCN)(KIV_DB db);
typedef void (*TERM_TRIGGERS_FCN)(KIV_DB db);
typedef KIV_RETCODE (*FIRE_TRIGGER_FCN)(void *trigSQL, uint16_t trigger, PSP_MEMTAG rowValueTag);
typedef KIV_RETCODE (*REFRESH_TRIGGER_FCN)(void *trigSQL, KIV_DB db);
typedef KIV_RETCODE (*DROP_TRIGGER_FCN)(void *trigSQL, KIV_DB_C db, SCH_TBL_INFO_C table);
typedef KIV_RETCODE (*VERIFY_PROC_FCN)(KIV_DB db, const char *a, const char *b);

/* The catalog floor's answer to a transaction start that met a schema
 * change (db/db_catalog.h: checkForSchemaChange); the transaction floor
 * calls it through the handle. */
typedef KIV_RETCODE (*SCHEMA_CHANGE_FCN)(KIV_DB db, KIV_BOOL_T useSnapshot, KIV_RETCODE original_rc);

/* What the transaction floor asks of live DDL (db/db.h) when a transaction
 * commits or rolls back: the live DDL floor installs its table on the
 * handle when it makes its first DDL state, so the floor below reaches it
 * without including it. */
typedef struct DB_DDL_HOOKS_S {
    KIV_RETCODE (*ddlEnd)(KIV_DB db);         /* finish the DDL state at commit */
    KIV_RETCODE (*commitActions)(KIV_DB db);  /* the commit-time actions the end left */
    KIV_RETCODE (*ddlRollback)(KIV_DB db);    /* discard the DDL state */
    KIV_RETCODE (*restoreCatalog)(KIV_DB db); /* load the stored catalog back into the model */
} DB_DDL_HOOKS;

/* Virtual tables (VTLOADTABLE, the callbacks and their contexts) are
 * public: kivvtab.h. */

/* The handle's registration (pVT, in the handle's tag): the caller's array
 * (not copied; it outlives the handle), the context handed to every
 * callback, and the bytes of system context each cursor gets (0: none, the
 * callbacks then see NULL). */
struct VTAB_DATA_S {
    const VTLOADTABLE *loadTables;
    uint32_t numTables;
    VTREG_CTX regCtx;
    size_t sysCtxSize;
};

/* The loaded per-database module (pVTEntry, in the handle's tag): the
 * library, its two entry points as found (NULL when it does not export
 * them) and the context word that kiv_dbLoad fills and kiv_dbUnload gets
 * back. */
struct VTAB_ENTRY_S {
    PSP_MOD_CTX modCtx;
    VT_LOADFCN loadFcn;
    VT_UNLOADFCN unloadFcn;
    void *userCtx;
};

/* A write list of a precommit: the arrays stay allocated between
 * transactions (item lists grow by 100, the update list by 10) and are
 * emptied (num = 0) after each write. */
typedef struct KIV_ITEM_LIST_S {
    uint32_t num;  /* items used */
    uint32_t size; /* items allocated */
    KIV_ITEM *array;
    PSP_MEMTAG tag; /* owns array */
} KIV_ITEM_LIST;

/* The drawer records a member keeps at hand (DB_INSTANCE.drawerMemo). */
#define DBI_DRAWER_MEMO 8

/* One union member; the handle's db_inst holds them in member order. */
typedef struct DB_INSTANCE_S {
    DB_INSTANCE_HEAD head;     /* the owning handle (head.db); first */
    KIV_UNO uno;               /* member number, 0 first */
    TX_DB dbID;                /* the member's database on the file server; 0 when not open */
    RT_CONN_INFO *tfs_conn;    /* the login the member is reached through */
    int16_t lm_session_active; /* not used */
    uint16_t size_fi;          /* not used */
    BVCACHE cache;             /* the member's item cache */
    PSP_POOL idPool;           /* not used */
    PSP_POOL itemEntryPool;    /* ITEM_ENTRY handles */
    char *db_name;             /* the member's database name, in the handle's tag */
    TXID snapshot_txid;        /* the member's file-server snapshot; 0 when none */
    KIV_BUFFER encode_buffer;  /* scratch buffer of encoder */
    KIV_BUFFER decode_buffer;  /* scratch buffer of decoder */
    KIV_ITEM_LIST itemInsertList;
    KIV_ITEM_LIST itemUpdateList;
    KIV_ITEM_LIST itemDeleteList;
    KIV_DRAWER_UPDATE_LIST drawerUpdateList; /* per-drawer counts, in the order the lists were filled */
    uint32_t drawersSent;                    /* entries of drawerUpdateList this precommit has written */
    SCH_INFO sch;                            /* the member's schema model */
    uint64_t schemaVersion;                  /* version of the catalog row sch was read from */
    B_UINTMAP mapDrawers;                    /* drawer number -> KIV_DRAWER_INFO */
    /* The drawer records found last, by drawer number modulo
     * DBI_DRAWER_MEMO, each checked against its own number: a find of one of
     * them skips the map. A drop takes its record out, the map's end all. */
    struct KIV_DRAWER_INFO_S *drawerMemo[DBI_DRAWER_MEMO];
    B_BT btRowLocks; /* destroyed with the member; never filled */
    B_BT btKeyLocks;
    B_BT btJoinLocks;
    KIV_BOOL_T initialized;         /* the user drawers were re-initialised in this transaction */
    KIV_BOOL_T vacuum;              /* a vacuum is due after the commit */
    B_ENCODER encoder;              /* writes into encode_buffer */
    B_DECODER decoder;              /* reads from decode_buffer */
    KIV_ENC_TYPE encType;           /* encryption type the member was opened with */
    uint32_t encDigestSize;         /* bytes of encDigest */
    uint8_t *encDigest;             /* the encryption object's digest, handed back at close */
    struct KIV_SCAN_RUN_S *scanRun; /* rows a forward table walk read past the cache; NULL until one did */
    struct KIV_KEY_RUN_S *keyRun;   /* rows a key walk read ahead past the cache; NULL until one did */
} DB_INSTANCE;

/* A schema model replaced by a reload inside a transaction (live DDL rolled
 * back to a nested mark): cached rows read under it keep pointing at its
 * tables until the transaction's end drops them, so it is freed then. */
typedef struct RETIRED_MODEL_S {
    SCH_INFO sch;
    struct RETIRED_MODEL_S *next;
} RETIRED_MODEL;

/* The database handle. */
struct KIV_DB_S {
    KIV_DB_DDL_HEAD head;           /* hErr, tag, catalog, buffer pool, live DDL session; first */
    PSP_UNWIND_TARGET NoMemoryExit; /* where a tag naming it unwinds when memory runs out */
    uint32_t magic;                 /* KIV_DB_MAGIC while valid */
    KIV_UUID_T uuid;                /* not used */
    KIV_BOOL_T open;
    KIV_OPEN_MODE mode; /* low two bits: 0 shared, 1 exclusive, 2 read-only */
    KIV_BOOL_T legacy;  /* never set: with it a linked member could not be deleted */
    uint32_t dbn;       /* not used */
    KIV_DB_CONFIGURATION config;
    KIV_PRIVATE_STORAGE_MEDIA media;
    KIV_DB_TFS_SETTINGS tfs_settings;
    SCH_INFO sch; /* the schema in use: the first member's */
    KIV_SNAPSHOT_REQ_PKT snapshotReqPkt;
    KIV_LOCK_REQ_PKT lockReqPkt;
    KIV_LOCK_FREE_PKT lockFreePkt;
    KIV_DRAWER *drawers; /* not used */
    KIV_LOCK_REQUEST *lr;
    uint32_t num_lock_reqs;  /* entries of lr in use */
    uint32_t size_lock_reqs; /* entries of lr allocated */
    KIV_BOOL_T catalogWriteLocked;
    /* Set once the catalog is loaded; NULL: a start's code stands. */
    SCHEMA_CHANGE_FCN schemaChangeFcn;
    DB_ROWADDR curr;    /* current row; cleared when a catalog is loaded */
    DB_ROWADDR recnext; /* next row of a scan; cleared with curr */
    uint32_t keyl_cnt;  /* not used */
    uint32_t no_of_keys;
    uint32_t no_of_hashs;
    B_BT btBlobInfo; /* blob positions per cursor and column */
    B_BT btKeyInfo;  /* key currencies */
    KEY_CURR *curkey;
    B_BT btJoinInfo;       /* reference currencies */
    B_UINTMAP bumLockInfo; /* table lock information per table */
    PSP_RAND prand;        /* made on first need */
    B_BT btSetKey;         /* not used */
    int16_t db_ver;        /* not used */
    char endian;           /* not used */
    char dba_type;
    char string_format;
    uint16_t db_flags;
    DB_READ_ONLY_OPTS db_read_only;
    KIV_BOOL_T rot; /* a snapshot of the whole database is active */
    KIV_TFS hTFS;
    struct TASK_S *task_legacy; /* not used */
    KIV_BOOL_T defaultTFS;      /* the handle owns hTFS and frees it with itself */
    LZMA lzma;                  /* made at open */
    KIV_UNO no_of_unions;       /* 0 while closed */
    DB_INSTANCE *db_inst;       /* no_of_unions members */
    char *enc_buff;             /* not used */
    B_LL encList;               /* DB_ENC_OBJ_S links to the handle's encryption objects */
    int16_t tr_precommitted;    /* the update transaction was precommitted */
    TRANS_TYPE tr_type;
    KIV_TRANS trmark;    /* newest transaction mark */
    KIV_TRANS excl_mark; /* a chain whose newest mark is this one counts as no transaction */
    PSP_POOL trmark_pool;
    /* Records of marks the application held, retired with magic 0 and
     * reused oldest first once more than KIV_TRANS_RETIRED_KEPT wait
     * (trans_mark.cpp); linked through trnext, in the handle's tag. */
    KIV_TRANS retiredMarks;    /* the oldest */
    KIV_TRANS retiredMarksEnd; /* the newest */
    uint32_t numRetiredMarks;
    B_LL llCursors;
    B_LEX hLex;        /* lexer of the live DDL state */
    PSP_MEMTAG cattag; /* catalog tag of the live DDL state */
    B_LL llDroppedTables;
    const DB_DDL_HOOKS *ddlHooks;             /* NULL until the first live DDL state */
    KIV_RETCODE ddlFailed;                    /* first failure of live DDL in the transaction; 0 none */
    struct ALTER_ACTION_S *ddlActions;        /* commit-time actions of the DDL end, in the handle's tag */
    KIV_BOOL_T ddlDroppedDrawers;             /* live DDL dropped drawers on the servers in this transaction:
                                                 a rollback aborts there too */
    uint64_t *ddlRowLayouts;                  /* row layout of each table when live DDL began changing the model
                                                 (dio_note_row_layouts), by table index; NULL when not noted */
    KIV_TBL_INDEX ddlRowLayoutCount;          /* entries of ddlRowLayouts */
    KIV_BOOL_T ddlModelReloaded;              /* the model was loaded anew inside this transaction: its rows'
                                                 layouts are not noted, and its commit drops every cached item */
    struct RETIRED_MODEL_S *ddlRetiredModels; /* models replaced inside the transaction, kept while cached
                                                 rows may point at their tables (dio_retire_model) */
    KIV_BOOL_T ddlFillsDefaults;              /* live DDL that adds a column with a default to a table with
                                                 rows writes the default into them instead of refusing (the
                                                 SQL engine sets it around its statements) */
    int32_t cnt_open_files;                   /* not used */
    PSP_POOL usedkeypage_pool;                /* made and destroyed with the handle; never taken from */
    void *errorData;
    const char *errorMsg; /* last formatted error message, in the handle's tag */
    KIV_ERROR_A_FCN errorProc;
    struct VTAB_ENTRY_S *pVTEntry;
    struct VTAB_DATA_S *pVT;
    KIV_TRIGGERS_STATUS trigStatus;
    TRIGGERS_ON_FCN trigOnFcn;
    INIT_TRIGGERS_FCN trigInitFcn;
    TERM_TRIGGERS_FCN trigTermFcn;
    FIRE_TRIGGER_FCN trigFcn;
    REFRESH_TRIGGER_FCN trigRefresh;
    DROP_TRIGGER_FCN trigDrop;
    void *trigSQL;        /* the SQL engine's context of trigFcn, trigRefresh, trigDrop */
    KIV_BOOL_T trigCheck; /* row operations call trigOnFcn first */
    VERIFY_PROC_FCN procVerify;
};

KIV_EXTERN_C_END

static_assert(offsetof(struct KIV_DB_S, head) == 0, "the DDL compiler reads the handle through its head");
static_assert(offsetof(struct KIV_DB_S, head.db) == 0, "row encoding reads the handle through its head");
static_assert(offsetof(DB_INSTANCE, head) == 0, "row encoding reads a member through its head");
static_assert(std::is_trivially_destructible_v<struct KIV_DB_S> && std::is_trivially_destructible_v<DB_INSTANCE>,
              "records in tag memory run no destructors");
static_assert(std::is_trivially_destructible_v<struct VTAB_DATA_S>, "lives in the handle's tag");
static_assert(std::is_trivially_destructible_v<struct VTAB_ENTRY_S>, "lives in the handle's tag");

#endif /* KIV_CORE_DB_STRUCTS_H */
