/*
 * db_structs.h - records of the core engine: the database handle, its union
 * members and the drawer record.
 *
 * Only the fields that the base services read are declared so far: the
 * drawer record that the item cache carries as a subcache's user data, the
 * member's back pointer to its handle, and the handle's pool of byte buffers.
 *
 * Usable from C.
 */
#ifndef KIV_CORE_DB_STRUCTS_H
#define KIV_CORE_DB_STRUCTS_H

#include "item_cache.h"
#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

struct KIV_ENCRYPT_S;

/* One drawer of a database instance. The item cache reads drawerType (its
 * commit order puts larger types first) and sets add_list when a commit
 * reaches the drawer's first changed item: both stay where they are. */
typedef struct KIV_DRAWER_INFO_S {
    uint32_t drawerId;
    uint32_t drawerType;
    BVSUBCACHE subcache;       /* NULL until the first item is cached */
    uint64_t lockmanager_ts;   /* last change stamp from the lock manager */
    uint64_t subcache_ts;      /* stamp that the cached items reflect */
    uint64_t subcache_ts_time;
    struct KIV_ENCRYPT_S *enc_in;  /* decrypts items read */
    struct KIV_ENCRYPT_S *enc_out; /* encrypts items written */
    struct KIV_ENCRYPT_S *enc_db;  /* the database's object, read only */
    KIV_BOOL_T add_list;
} KIV_DRAWER_INFO;

/* The database handle. */
typedef struct KIV_DB_S *KIV_DB;

struct KIV_DB_S {
    PSP_POOL bufferPool; /* KIV_BUFFER records lent for item bytes */
    int32_t row_format;  /* option row_format: KIV_ROW_FORMAT of rows read */
};

/* One union member of a database handle. */
typedef struct DB_INSTANCE_S {
    KIV_DB db; /* the owning handle */
} DB_INSTANCE;

KIV_EXTERN_C_END

#endif /* KIV_CORE_DB_STRUCTS_H */
