/*
 * db_tfs_config.h - the options of a database as a file server keeps it
 * (class 0x3000 of the option vocabulary): size limit, pack files,
 * vacuuming, ID index, storage medium, durability, lock time-out and the
 * drop and rebuild flags.
 *
 * Database and file-server handles keep them as settings texts
 * (KIV_DB_TFS_SETTINGS), in one normal form (decimal numbers, "true" and
 * "false", the time-out -1 for "inf"; storage and durability words as
 * written), and send them to the file server as an option string built by
 * b_optionGetDbTfsConfigOptString; the embedded file server holds them typed
 * (KIV_DB_TFS_CONFIGURATION) for each open database. "key=" restores the
 * default (configuration) or removes the setting. A refused value leaves the
 * record as it was; a setter given no record only checks the value.
 *
 * The pack file size is given in bytes and kept in units of 16 bytes.
 *
 * Usable from C.
 */
#ifndef KIV_BASE_DB_TFS_CONFIG_H
#define KIV_BASE_DB_TFS_CONFIG_H

#include "base/options/keyvalue.h"
#include "kivtypes.h"
#include "base/options/option_keys.h"
#include "psptypes.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

/* KIV_PRIVATE_STORAGE_MEDIA, where a database lives, is the file-server
 * interface's (txenums.h). */

/* How a commit reaches the disk; words "durable", "consistent", "unsafe". */
typedef enum KIV_TRANS_DURABILITY_E {
    KIV_TRANS_DURABLE = 0,
    KIV_TRANS_CONSISTENT = 1,
    KIV_TRANS_UNSAFE = 2
} KIV_TRANS_DURABILITY;

/* Defaults and limits. */
#define KIV_DB_TFS_DEFAULT_DB_SIZE 21474836480ull /* 0x500000000 */
#define KIV_DB_TFS_DEFAULT_VACUUM_PERCENTAGE 20u
#define KIV_DB_TFS_DEFAULT_VACUUM_READ_CHUNK_SIZE 655360u /* 0xA0000 */
#define KIV_DB_TFS_DEFAULT_VACUUM_WRITE_CHUNK_SIZE 65536u /* 0x10000 */
#define KIV_DB_TFS_DEFAULT_VACUUM_WAIT 3600000u
#define KIV_DB_TFS_DEFAULT_PACK_WRITE_CHUNK_SIZE 131072u   /* 0x20000 */
#define KIV_DB_TFS_DEFAULT_PACK_FILE_SIZE 134217728u       /* 0x8000000 units of 16 bytes: 2 GiB */
#define KIV_DB_TFS_MIN_PACK_FILE_BYTES 10485760u           /* 0xA00000 */
#define KIV_DB_TFS_MAX_PACK_FILE_BYTES 2147483648u         /* 0x80000000 */
#define KIV_DB_TFS_DEFAULT_IDINDEX_FLUSH_ON_CLOSE 0u       /* a close leaves nothing to redo */
#define KIV_DB_TFS_DEFAULT_IDINDEX_FLUSH_THRESHOLD 655360u /* 0xA0000 */
#define KIV_DB_TFS_DEFAULT_IDINDEX_CACHE_SIZE 65536000u
#define KIV_DB_TFS_MIN_IDINDEX_CACHE_SIZE 10u
#define KIV_DB_TFS_DEFAULT_LOCK_TIMEOUT 10 /* -1: no limit */

typedef struct KIV_DB_TFS_CONFIGURATION_S {
    uint64_t db_size;                          /* "db_size" */
    uint32_t vacuum_percentage;                /* "vacuum_percentage", 0 to 100 */
    uint32_t vacuum_read_chunk_size;           /* "vacuum_read_chunk_size" */
    uint32_t vacuum_write_chunk_size;          /* "vacuum_write_chunk_size" */
    uint32_t vacuum_wait;                      /* no key */
    uint32_t pack_write_chunk_size;            /* "pack_write_chunk_size" */
    uint32_t pack_file_size;                   /* "pack_file_size", in units of 16 bytes */
    uint32_t idindex_flush_threshold_on_close; /* "idindex_flush_threshold_on_close" */
    uint32_t idindex_flush_threshold;          /* "idindex_flush_threshold" */
    uint32_t idindex_cache_size;               /* "idindex_cache_size", 10 or more */
    KIV_PRIVATE_STORAGE_MEDIA storage_media;   /* "storage" */
    KIV_TRANS_DURABILITY durability;           /* "durability" */
    KIV_BOOL_T rebuild_idindex;                /* "rebuild_idindex" */
    KIV_BOOL_T drop;                           /* "drop" */
    int32_t lock_timeout;                      /* "timeout", -1 or more */
} KIV_DB_TFS_CONFIGURATION;

/* The same fifteen options as text, each owned or NULL. */
typedef struct KIV_DB_TFS_SETTINGS_S {
    char *db_size;
    char *vacuum_percentage;
    char *vacuum_read_chunk_size;
    char *vacuum_write_chunk_size;
    char *vacuum_wait;
    char *pack_write_chunk_size;
    char *pack_file_size;
    char *idindex_flush_threshold_on_close;
    char *idindex_flush_threshold;
    char *idindex_cache_size;
    char *storage_media;
    char *durability;
    char *rebuild_idindex;
    char *drop;
    char *lock_timeout;
} KIV_DB_TFS_SETTINGS;

/* Sets every field to its default. */
KIV_EXPORT void b_optionInitializeDbTFS(KIV_DB_TFS_CONFIGURATION *config);

/* ---- typed setters (eINVOPTIONVALUE for a value they refuse) -------------- */

KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetDbSize(KIV_DB_TFS_CONFIGURATION *config, uint64_t size);
/* 0 to 100. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetVacuumPercentage(KIV_DB_TFS_CONFIGURATION *config, uint32_t percent);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetVacuumReadChunkSize(KIV_DB_TFS_CONFIGURATION *config, uint32_t size);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetVacuumWriteChunkSize(KIV_DB_TFS_CONFIGURATION *config, uint32_t size);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetPackWriteChunkSize(KIV_DB_TFS_CONFIGURATION *config, uint32_t size);
/* 10485760 to 2147483648 bytes, stored in units of 16 bytes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetPackFileSize(KIV_DB_TFS_CONFIGURATION *config, uint32_t bytes);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetIdindexFlushOnClose(KIV_DB_TFS_CONFIGURATION *config, uint32_t size);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetIdindexFlushThreshold(KIV_DB_TFS_CONFIGURATION *config, uint32_t size);
/* 10 or more. */
KIV_NODISCARD KIV_RETCODE b_configSetIdindexCacheSize(KIV_DB_TFS_CONFIGURATION *config, uint32_t size);
/* One of the six media. */
KIV_NODISCARD KIV_RETCODE b_configSetStorageMedia(KIV_DB_TFS_CONFIGURATION *config, KIV_PRIVATE_STORAGE_MEDIA medium);
/* One of the three durabilities. */
KIV_NODISCARD KIV_RETCODE b_configSetDurability(KIV_DB_TFS_CONFIGURATION *config, KIV_TRANS_DURABILITY durability);
KIV_NODISCARD KIV_RETCODE b_configSetRebuildIdIndex(KIV_DB_TFS_CONFIGURATION *config, KIV_BOOL_T on);
KIV_NODISCARD KIV_RETCODE b_configSetDrop(KIV_DB_TFS_CONFIGURATION *config, KIV_BOOL_T on);
/* -1 (no limit) or more. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_configSetTimeout(KIV_DB_TFS_CONFIGURATION *config, int32_t timeout);

/* ---- settings setters ------------------------------------------------------
 * With the clear flag the setting is removed. Otherwise the value is checked
 * as by the typed setter and stored as text on tag: decimal numbers (the
 * pack file size in bytes), "true" or "false", the storage word. */

KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_settingsSetDbSize(KIV_DB_TFS_SETTINGS *settings, uint64_t size, KIV_BOOL_T clear,
                                                         PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_settingsSetVacuumPercentage(KIV_DB_TFS_SETTINGS *settings, uint32_t percent,
                                                                   KIV_BOOL_T clear, PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_settingsSetVacuumReadChunkSize(KIV_DB_TFS_SETTINGS *settings, uint32_t size,
                                                                      KIV_BOOL_T clear, PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_settingsSetVacuumWriteChunkSize(KIV_DB_TFS_SETTINGS *settings, uint32_t size,
                                                                       KIV_BOOL_T clear, PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_settingsSetPackWriteChunkSize(KIV_DB_TFS_SETTINGS *settings, uint32_t size,
                                                                     KIV_BOOL_T clear, PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_settingsSetPackFileSize(KIV_DB_TFS_SETTINGS *settings, uint32_t bytes,
                                                               KIV_BOOL_T clear, PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_settingsSetIdindexFlushOnClose(KIV_DB_TFS_SETTINGS *settings, uint32_t size,
                                                                      KIV_BOOL_T clear, PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_settingsSetIdindexFlushThreshold(KIV_DB_TFS_SETTINGS *settings, uint32_t size,
                                                                        KIV_BOOL_T clear, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_settingsSetIdindexCacheSize(KIV_DB_TFS_SETTINGS *settings, uint32_t size, KIV_BOOL_T clear,
                                                        PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_settingsSetTimeout(KIV_DB_TFS_SETTINGS *settings, int32_t timeout,
                                                          KIV_BOOL_T clear, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_settingsSetRebuildIdIndex(KIV_DB_TFS_SETTINGS *settings, KIV_BOOL_T on, KIV_BOOL_T clear,
                                                      PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_settingsSetDrop(KIV_DB_TFS_SETTINGS *settings, KIV_BOOL_T on, KIV_BOOL_T clear,
                                            PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_settingsSetStorageMedia(KIV_DB_TFS_SETTINGS *settings,
                                                               KIV_PRIVATE_STORAGE_MEDIA medium, KIV_BOOL_T clear,
                                                               PSP_MEMTAG tag);
/* The word is checked and a copy of text as written stored; NULL removes
 * the setting. */
KIV_NODISCARD KIV_RETCODE b_settingsSetDurability(KIV_DB_TFS_SETTINGS *settings, const char *text, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_settingsSetStorageMediaFromString(KIV_DB_TFS_SETTINGS *settings, const char *text,
                                                              PSP_MEMTAG tag);

/* ---- words ----------------------------------------------------------------- */

/* The word of a medium as a new text on tag; eINVOPTIONVALUE for a value
 * that is none of the six. */
KIV_NODISCARD KIV_RETCODE b_optionStorageMediaToString(KIV_PRIVATE_STORAGE_MEDIA medium, char **text, PSP_MEMTAG tag);
/* The medium or durability a word names, without regard to case;
 * eINVOPTIONVALUE for another word, eINVNULLARG for none. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_storageMediaFromString(const char *text, KIV_PRIVATE_STORAGE_MEDIA *medium);
KIV_NODISCARD KIV_RETCODE _getDurabilityFromString(const char *text, KIV_TRANS_DURABILITY *durability);

/* ---- appliers ---------------------------------------------------------------- */

/* Applies the key of row, read from kv, to the configuration. An empty value
 * restores the default. Numbers take multipliers ("db_size=20g"); a list or
 * a value outside the field's type or range gives eINVOPTIONVALUE, text that
 * is no number the reader's eINVSTRING ("timeout=inf" among them: the
 * typed time-out is an integer); sNOTFOUND when kv lacks the key; a key of
 * another class eINVOPTION. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionProcessDbTFSConfigKeyValue(KIV_DB_TFS_CONFIGURATION *config, B_KEYVALUE kv,
                                                                        const KIV_CONFIG_OPT_KEY *row, PSP_MEMTAG tag);
/* The same checks for the settings record, where text that is no number
 * gives eINVOPTIONVALUE too, except that the time-out "inf" (any case) is
 * stored as -1. An empty value removes the setting. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionProcessDbTFSSettingKeyValue(KIV_DB_TFS_SETTINGS *settings, B_KEYVALUE kv,
                                                                         const KIV_CONFIG_OPT_KEY *row, PSP_MEMTAG tag);

/* "key=value" of one key in the form the file server reads, a new text on
 * tag: "rebuild_idindex" and "drop" as 1 or 0, "timeout" and the sizes in
 * decimal, "storage", "durability" and "obj_compress_method" with their text.
 * The reader's results are returned as they are (sKVNOVALUE and sNOTFOUND
 * too), lists and out-of-range values as eINVOPTIONVALUE; other keys give
 * eINVOPTION. */
KIV_NODISCARD KIV_RETCODE b_optionGetDbTfsConfigOptString(B_KEYVALUE kv, const KIV_CONFIG_OPT_KEY *row, PSP_MEMTAG tag,
                                                          char **text);

/* ---- whole records ------------------------------------------------------------ */

void b_optionCopyDbTFSConfig(KIV_DB_TFS_CONFIGURATION *dest, const KIV_DB_TFS_CONFIGURATION *src);
/* Each destination field whose source text is present gets a copy of it
 * (its old text freed); the others stay. The first failed copy (eNOMEMORY)
 * ends it. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionCopyDbTFSSettings(KIV_DB_TFS_SETTINGS *dest,
                                                               const KIV_DB_TFS_SETTINGS *src, PSP_MEMTAG tag);
/* Removes every setting of the destination first, then copies. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionClearAndCopyDbTFSSettings(KIV_DB_TFS_SETTINGS *dest,
                                                                       const KIV_DB_TFS_SETTINGS *src, PSP_MEMTAG tag);

KIV_EXTERN_C_END

#endif /* KIV_BASE_DB_TFS_CONFIG_H */
