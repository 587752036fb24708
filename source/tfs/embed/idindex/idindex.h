/*
 * idindex.h - the ID index of a database on disk as stored: its files, its
 * 64 KiB pages and their layouts, the 64-bit item entry, and the page cache
 * through which every page is read, created and written back.
 *
 * Files "i%08X.idindex" hold 32,768 pages each; page p lies in file p >> 15
 * at byte (p & 0x7FFF) << 16. Pages come in groups of 4,096 whose first page
 * is the group's directory: entry (p & 0xFFF) - 1 of it names the drawer and
 * sequence that own page p (drawer 0: free). Drawer pages hold 8,191 item
 * entries, pack usage pages (drawer 1) 8,191 usage records. Every integer is
 * big-endian.
 *
 * An item entry keeps the item's address in bits 12 to 62 and its size in
 * blocks as a 12-bit code in bits 0 to 11: sizes up to 2,114 exactly, larger
 * ones rounded up to a multiple of 32 past 2,114, up to 65,506. Bit 63 is
 * reserved; 0 means no item. An item of 0 bytes keeps its address (never 0)
 * with size code 0, so that it reads back as present.
 *
 * Pages are held through a bounded cache. A page released as changed keeps
 * that mark in its own entry and goes back to the cache as an ordinary page,
 * so the cache may evict it: the write-back then writes it first, creating
 * the files up to its own in order. Reading a page beyond the existing ones
 * creates it (all zero, changed) when it is the next one, and fails for any
 * page further on.
 *
 * Usable from C.
 */
#ifndef KIV_TFS_IDINDEX_H
#define KIV_TFS_IDINDEX_H

#include "base/containers/array.h"
#include "base/containers/btree.h"
#include "tfs/embed/db_rec.h"
#include "kivretcodetypes.h"
#include "base/containers/list.h"
#include "base/containers/map.h"
#include "tfs/embed/pack/pack.h"
#include "kivtypes.h"
#include "base/paging/page_cache.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

#define IDINDEX_PAGE_SIZE 65536u
#define IDINDEX_PAGES_PER_FILE 32768u
#define IDINDEX_GROUP_PAGES 4096u /* pages described by one directory page */
#define IDINDEX_DIR_ENTRIES 4095u
#define IDINDEX_PAGE_ENTRIES 8191u /* item entries or usage records per page */
#define IDINDEX_DIR_VERSION 1u
#define IDINDEX_DRAWER_FREE 0u                 /* directory entries of free pages; the directory pages themselves */
#define IDINDEX_DRAWER_PACK_INUSE 1u           /* the pack usage pages */
#define IDINDEX_MAX_ADDRESS 0x8000000000000ull /* addresses must stay below 2^51 */
#define IDINDEX_MAX_BLOCKS 65506u              /* the largest size an entry can carry */
#define IDINDEX_MIN_CACHE_PAGES 16u            /* smaller idindex_cache_size values get this many */

/* Byte offsets within the pages. */
#define IDINDEX_DIR_VERSION_OFFSET 0u
#define IDINDEX_DIR_NUM_USED_OFFSET 4u
#define IDINDEX_DIR_ENTRIES_OFFSET 8u
#define IDINDEX_DIR_ENTRY_SIZE 16u
/* In directory page 0 only, the 8 bytes after the entries: the page count
 * when the index was last flushed (0: never recorded, as in indexes written
 * before it was kept). Files are never shortened, so files that hold fewer
 * whole pages lost some. */
#define IDINDEX_DIR_FLUSHED_PAGES_OFFSET 65528u
#define IDINDEX_PAGE_NUM_USED_OFFSET 0u
#define IDINDEX_PAGE_ENTRIES_OFFSET 8u
#define IDINDEX_ITEM_ENTRY_SIZE 8u

/* One directory entry, decoded. */
typedef struct ID_INDEX_DIR_ENTRY_S {
    uint32_t drawerID; /* 0: the page is free */
    uint32_t dummy;
    uint64_t seq; /* the page's sequence within the drawer */
} ID_INDEX_DIR_ENTRY;

/* One item entry, decoded. */
typedef struct ID_INDEX_DRAWER_ENTRY_S {
    uint64_t block_offset;
    uint32_t num_blocks;
} ID_INDEX_DRAWER_ENTRY;

/* One pack's usage record, decoded. */
typedef struct ID_INDEX_INUSE_ENTRY_S {
    uint32_t pack_in_use;                         /* blocks holding live items */
    uint32_t resume_vacuum_relative_block_offset; /* where a vacuum goes on, within the pack */
} ID_INDEX_INUSE_ENTRY;

/* What the cache holds for one page. */
typedef struct ID_INDEX_PAGE_ENTRY_S {
    KIV_BOOL_T modified;   /* to be written back */
    KIV_BOOL_T from_arena; /* page is the zero-page arena's (ID_INDEX_PAGE_ARENA), not the tag's */
    BCACHE_HANDLE handle;  /* the cache's handle while held */
    uint8_t *page;         /* IDINDEX_PAGE_SIZE bytes */
} ID_INDEX_PAGE_ENTRY;

/* Where the pages that come into being get their bytes: mappings of
 * IDINDEX_ARENA_PAGES pages that the system zero-fills page by page as they
 * are first touched, so that a new page costs what is written into it (a
 * drawer's first entries), not 64 KiB of zeroing. Recovery and commits that
 * make many drawers create one page each. Every page handed out is charged
 * to the process's memory use (psp_chargeMem). Pages given back are kept for
 * the next new page (zeroed then). The mappings go when the cache goes. */
#define IDINDEX_ARENA_PAGES 64u
typedef struct ID_INDEX_PAGE_ARENA_S {
    uint8_t **maps;      /* the mappings (tag memory) */
    uint32_t num_maps;   /* in maps */
    uint32_t untouched;  /* pages at the end of the last mapping never handed out */
    uint8_t *given_back; /* pages given back, linked through their first bytes */
} ID_INDEX_PAGE_ARENA;

typedef enum ID_INDEX_TYPE_E { ID_INDEX_TYPE_DISK = 1, ID_INDEX_TYPE_MEM = 2 } ID_INDEX_TYPE;

typedef struct _ID_INDEX ID_INDEX;
typedef struct ID_INDEX_SNAPSHOT_CTX_S ID_INDEX_SNAPSHOT_CTX;

/* The paged state of an index on disk. */
typedef struct _ID_INDEX_DISK {
    FILE_REC **files;        /* the open files, by number */
    BCACHE cache;            /* the pages */
    PSP_POOL poolHandle;     /* ID_INDEX_ENTRY_HANDLE records */
    PSP_POOL poolFreeBlocks; /* ID_INDEX_RELATIVE_IN_USE records */
    uint32_t num_files;
    uint32_t flush_object_count;     /* changes committed since the last flush */
    uint32_t flush_object_threshold; /* option idindex_flush_threshold */
    uint64_t num_pages;              /* pages that exist */
    uint64_t extra_pages;            /* page ids handed out beyond num_pages, not created yet */
    uint64_t last_dir;               /* the last directory page scanned */
    B_BT btPackRelativeInUse;        /* usage records with a size, by relative usage */
    B_BT btPackAddress;              /* every usage record, by pack id */
    B_UINTMAP packHold;              /* pack id -> snapshots holding it */
    B_UINTMAP unusedPages;           /* free page ids below num_pages */
    KIV_BOOL_T dirSyncPending;       /* a file was made while the database was unsafe: the next flush that
                                        syncs the files syncs the directory too */
    ID_INDEX_PAGE_ARENA arena;       /* the bytes of new pages */
} ID_INDEX_DISK;

/* The state of an index in memory. */
typedef struct _ID_INDEX_MEM {
    KIV_BOOL_T needsInit;
    KIV_BOOL_T initialized;
    PSP_MEMTAG dbo_tag; /* the database object's tag: owns the items' bytes */
} ID_INDEX_MEM;

/* What an in-memory item is doing. */
typedef enum KIV_INMEM_STATUS_E {
    INMEM_STATUS_UNKNOWN = 0,
    INMEM_STATUS_LOADED = 0x10000,
    INMEM_STATUS_INSERTED = 0x20001,
    INMEM_STATUS_UPDATED = 0x30002,
    INMEM_STATUS_DELETED = 0x30004
} KIV_INMEM_STATUS;

/* One item of an in-memory database. Its bytes belong to the database
 * object's tag (ID_INDEX_MEM.dbo_tag). */
typedef struct ID_INDEX_DRAWER_ENTRY_MEM_S {
    uint8_t *data;
    uint8_t *updated_data; /* an uncommitted change */
    uint32_t data_len;
    uint32_t updated_data_len;
    TXID data_version;
    TXID updated_data_version;
    KIV_DRAWER drawerId;
    uint64_t slot;
    KIV_INMEM_STATUS status;
} ID_INDEX_DRAWER_ENTRY_MEM;

/* One drawer of the index. */
typedef struct ID_INDEX_DRAWER_INFO_S {
    ID_INDEX *id_index;
    KIV_DRAWER drawerID;
    KIV_BOOL_T dropped;
    B_BT btSnapshotEntries; /* entries saved for snapshots; made on first need */
    B_LL llSnapshots;       /* the snapshots that cover the drawer, oldest first */
    B_MAP map;              /* disk: page sequence -> page id; memory: slot -> ID_INDEX_DRAWER_ENTRY_MEM */
} ID_INDEX_DRAWER_INFO;

/* One entry accessed on disk: its page is held until the entry is written
 * or released. */
typedef struct ID_INDEX_ENTRY_HANDLE_S {
    BCACHE_HANDLE page_handle;
    uint8_t *drawer_page;
    ID_INDEX_DRAWER_INFO *drawer;
    uint64_t seq;
    uint32_t offset; /* index of the entry within the page */
    KIV_SLOT slot;
} ID_INDEX_ENTRY_HANDLE;

/* A run of entry changes (a commit's, drawer by drawer in slot order): the
 * page of the slot last set stays held while the next slots fall on it. */
typedef struct ID_INDEX_SET_RUN_S {
    BCACHE_HANDLE page_handle; /* NULL: no page held */
    uint8_t *drawer_page;
    ID_INDEX_DRAWER_INFO *drawer;
    uint64_t seq;
    KIV_BOOL_T modified; /* an entry of the held page was written */
} ID_INDEX_SET_RUN;

/* One pack's usage, kept for every pack with a size or with live blocks. */
typedef struct ID_INDEX_RELATIVE_IN_USE_S {
    KIV_PACK_ID pack_id;
    uint32_t size;                       /* the pack's final logical size in blocks; 0 while written or not measured */
    uint32_t in_use;                     /* live blocks */
    uint64_t resume_vacuum_block_offset; /* where a vacuum goes on; pack_id << 27 when none */
} ID_INDEX_RELATIVE_IN_USE;

/* A running snapshot: every snapshot transaction started at one txid shares
 * it. */
struct ID_INDEX_SNAPSHOT_CTX_S {
    TXID txid;
    B_ARRAY drawers;    /* ID_INDEX_DRAWER_INFO records it covers */
    void *firstEntry;   /* entries saved for it, chained through next */
    KIV_PACK_ID packId; /* the pack it holds; all ones when none */
    uint32_t count;     /* snapshot transactions sharing it */
};

/* An item entry saved for snapshots on disk, ordered by slot and version. */
typedef struct _SNAPSHOT_ENTRY_DISK {
    ID_INDEX_DRAWER_INFO *drawer;
    struct _SNAPSHOT_ENTRY_DISK *next; /* the next entry of the same snapshot */
    KIV_SLOT slot;
    TXID version;   /* the txid of the snapshot it was saved for */
    uint64_t entry; /* the old item entry (its 64-bit value; 0: no item) */
} SNAPSHOT_ENTRY_DISK;

/* An in-memory entry saved for snapshots, ordered by slot and data_version. */
typedef struct _SNAPSHOT_ENTRY_MEM {
    ID_INDEX_DRAWER_INFO *drawer;
    struct _SNAPSHOT_ENTRY_MEM *next;
    ID_INDEX_DRAWER_ENTRY_MEM entry;
} SNAPSHOT_ENTRY_MEM;

/* The operations that differ between the two kinds. */
typedef struct ID_INDEX_FCNS_S {
    KIV_RETCODE (*openFcn)(ID_INDEX *id_index);
    KIV_RETCODE (*initFcn)(ID_INDEX *id_index);
    void (*closeFcn)(ID_INDEX *id_index);
    void (*freeFcn)(ID_INDEX *id_index);
    KIV_BOOL_T (*needsInitFcn)(ID_INDEX *id_index);
    KIV_RETCODE (*syncFcn)(ID_INDEX *id_index);
    void (*snapshotRemoveEntriesFcn)(ID_INDEX *id_index, ID_INDEX_SNAPSHOT_CTX *snapshot);
} ID_INDEX_FCNS;

/* The index takes no mutex of its own: its maps, trees, pools, tag and page
 * cache are made unsynchronised, since every use of the index is serialised
 * by the semaphore of the database object that owns it (guard). The guard is
 * set once the object is open and may be shared, and cleared when its close
 * begins; before and after, only the opening or closing thread uses the
 * index. A database open exclusively has no such semaphore: its single user
 * calls one at a time, by contract. Assertion builds check at the index's
 * entry points that the guard, when set, is held. */
struct _ID_INDEX {
    DB_REC *db;                 /* directory, open mode and options */
    PSP_SEM guard;              /* the owning object's semaphore; PSP_SEM_INVALID while unshared */
    TXID last_txid;             /* the last transaction whose entries are in the index; changed under the
                                   guard, read and written whole (atomically) so that it may be read without */
    PSP_MEMTAG tag;             /* owns the object, its file list and its pages */
    PSP_POOL poolSnapshotEntry; /* saved entries */
    B_BT btSnapshots;           /* running snapshots by txid */
    B_UINTMAP mapDrawers;       /* drawer number -> ID_INDEX_DRAWER_INFO */
    uint32_t dropped_drawers;   /* drawers whose dropped flag may be set: 0 lets the end of a transaction skip
                                   clearing them (changed under the guard, read atomically without it) */
    ID_INDEX_TYPE type;
    ID_INDEX_FCNS fcns;
    union {
        ID_INDEX_DISK d;
        ID_INDEX_MEM m;
    } data;
};

/* ---- item entries and directory pages ----------------------------------- */

/* The entry of an item of num_blocks blocks at block_offset.
 * eTFS_IDINDEXOFFSET for an address of 2^51 or more, eTFS_IDINDEXLENGTH for
 * more than 65,506 blocks; *entry is then left as it was. */
KIV_NODISCARD KIV_RETCODE idindex_entry_encode(uint64_t block_offset, uint32_t num_blocks, uint64_t *entry);
/* The address and size an entry carries; sizes above 2,114 come back
 * rounded up. eNOTIMPLEMENTED for an entry with bit 63 set. */
KIV_NODISCARD KIV_RETCODE idindex_entry_decode(uint64_t entry, ID_INDEX_DRAWER_ENTRY *out);
/* The size code of n blocks (n at most 65,506) and the size a code stands for. */
uint32_t idindex_size_code(uint32_t num_blocks);
uint32_t idindex_size_of_code(uint32_t code);
/* Checks a directory page: version 1 is in use, version 0 a page never used
 * (*is_new true; the caller initialises it), any other version, or more
 * pages counted used than the group has, eDBCORRUPTED. */
KIV_NODISCARD KIV_RETCODE idindex_check_dir_page(const uint8_t *page, KIV_BOOL_T *is_new);
/* Entry i (0 to 4,094) of a directory page. */
ID_INDEX_DIR_ENTRY idindex_dir_entry(const uint8_t *page, uint32_t i);
/* Clears a directory page and sets its version to 1. */
void idindex_init_dir_page(uint8_t *page);

/* ---- files -------------------------------------------------------------- */

/* Opens "i00000000.idindex", "i00000001.idindex", ... through the database's
 * file table until one does not exist, and counts the pages. When a file
 * after the missing one exists, or the files hold fewer whole pages than the
 * last flush recorded (the last files, or the end of one, are gone), the
 * index is incomplete and keeps no file (it then needs init). Any other
 * failure closes what was opened and is returned. */
KIV_NODISCARD KIV_RETCODE idindex_open_disk(ID_INDEX *id_index);
/* Appends a file record to the list, counting the use. */
KIV_NODISCARD KIV_RETCODE idindex_add_file_to_list(ID_INDEX *id_index, FILE_REC *rec);
/* Gives every file record of the list back (freed at its last use). */
void idindex_close_files(ID_INDEX *id_index);
/* Closes the files and removes every "i########.idindex" of the directory;
 * the first failure to remove one is returned after trying them all. */
KIV_NODISCARD KIV_RETCODE idindex_delete_files(ID_INDEX *id_index);

/* ---- pages -------------------------------------------------------------- */

/* Cache pages for an idindex_cache_size in bytes: its high 16 bits, at
 * least IDINDEX_MIN_CACHE_PAGES. */
uint32_t idindex_cache_pages(uint32_t idindex_cache_size);
/* Makes the page cache from the database's options, without a mutex: it is
 * used under the index's guard only. */
KIV_NODISCARD KIV_RETCODE idindex_pages_alloc(ID_INDEX *id_index);
/* Drops the cache and every page in it without writing anything back, and
 * makes it afresh. */
KIV_NODISCARD KIV_RETCODE idindex_pages_initialize(ID_INDEX *id_index);
/* Frees the cache and its pages, writing changed pages back first when
 * write_back is true (the first failure is returned, every page is freed). */
KIV_NODISCARD KIV_RETCODE idindex_pages_free(ID_INDEX *id_index, KIV_BOOL_T write_back);
/* Holds page page_index and gives its bytes. Without add a page at or past
 * num_pages is sNOTFOUND; with add the page num_pages is created and any
 * further one is eTFS_INVIDINDEX. */
KIV_NODISCARD KIV_RETCODE idindex_access_page(ID_INDEX *id_index, uint64_t page_index, KIV_BOOL_T add,
                                              BCACHE_HANDLE *handle, uint8_t **page);
/* Gives a held page back, to be written back some time when modified is
 * true. A null handle is ignored. */
void idindex_release_page(ID_INDEX *id_index, BCACHE_HANDLE handle, KIV_BOOL_T modified);
void idindex_release_page_entry(ID_INDEX *id_index, ID_INDEX_PAGE_ENTRY *entry);
/* The cache's loader and write-back; ctx is the ID_INDEX. */
KIV_NODISCARD KIV_RETCODE idindex_page_loader(BCACHE_ID id, void **entry, void *ctx);
KIV_NODISCARD KIV_RETCODE idindex_page_zapper(BCACHE_ID id, void *entry, KIV_BOOL_T free_entry, void *ctx);

KIV_EXTERN_C_END

#ifdef __cplusplus
namespace kiv::tfs {

constexpr uint64_t idindexFileOfPage(uint64_t page) { return page / IDINDEX_PAGES_PER_FILE; }
constexpr uint64_t idindexOffsetOfPage(uint64_t page) { return (page % IDINDEX_PAGES_PER_FILE) * IDINDEX_PAGE_SIZE; }
constexpr bool isDirectoryPage(uint64_t page) { return page % IDINDEX_GROUP_PAGES == 0; }
/* The directory page of a page's group, and the page's entry in it. */
constexpr uint64_t directoryOfPage(uint64_t page) { return page - page % IDINDEX_GROUP_PAGES; }
constexpr uint32_t directoryEntryOfPage(uint64_t page) { return static_cast<uint32_t>(page % IDINDEX_GROUP_PAGES) - 1; }
/* The first page id at or after page that can hold data. */
constexpr uint64_t dataPageAtOrAfter(uint64_t page) { return isDirectoryPage(page) ? page + 1 : page; }
/* The page sequence and entry of a slot (or of a pack in the usage pages). */
constexpr uint64_t pageSeqOfSlot(uint64_t slot) { return slot / IDINDEX_PAGE_ENTRIES; }
constexpr uint32_t entryOfSlot(uint64_t slot) { return static_cast<uint32_t>(slot % IDINDEX_PAGE_ENTRIES); }
/* Byte offset of item entry i in a drawer page. */
constexpr uint32_t itemEntryOffset(uint32_t i) { return IDINDEX_PAGE_ENTRIES_OFFSET + i * IDINDEX_ITEM_ENTRY_SIZE; }

} // namespace kiv::tfs
#endif

#endif /* KIV_TFS_IDINDEX_H */
