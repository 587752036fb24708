/*
 * tfs_alloc.h - making file-server handles: the option walk that sorts an
 * option string into a file-server configuration and three settings
 * records, the builder that makes the server the configuration asks for,
 * and the platform start of the exported allocators (kivtfs.h).
 *
 * The walk (tfsAllocReadOptions) runs alone: it starts no server, opens no
 * file and takes no platform reference, and every text it makes lives on a
 * memory tag of its own that tfsAllocReleaseOptions frees. A handle built
 * from it gets copies of the settings on the handle's own tag, where
 * kiv_tfsSetOptions later replaces them.
 *
 * Kinds of server (the configuration's type): TFS_TYPE_DEFAULT and
 * TFS_TYPE_HYBRID make an embedded server without slots of its own whose
 * table becomes the hybrid table (hybrid/txh_ops.h), with the handle's type
 * TFS_TYPE_HYBRID; TFS_TYPE_EMBED an embedded server with its own table;
 * TFS_TYPE_REMOTE the remote client (client/txr_ops.h), with no server in
 * this process; any other value eTFS_INVTYPE. Nothing is made for a
 * refused kind.
 *
 * Platform references: the builder takes one for the server, which the
 * server's free operation drops. The exported allocators take one more
 * (kiv_kivAllocTFSWithMemBuf through _initializePSP, the others, which hand
 * no memory to platform support, through psp_init), which kiv_tfsFree drops. Every failure path drops
 * what its call took, so a failed call leaves the count as it was.
 *
 * Callers: any thread; nothing here is shared between calls. C++ only.
 */
#ifndef KIV_TFS_ALLOC_H
#define KIV_TFS_ALLOC_H

#include "base/options/db_config.h"
#include "base/options/db_tfs_config.h"
#include "base/options/keyvalue.h"
#include "base/options/option_keys.h"
#include "base/options/sql_options.h"
#include "base/options/tfs_config.h"
#include "tfstypes.h"

KIV_EXTERN_C_BEGIN

/* The context of the per-key callback: the parsed option string, the
 * vocabulary, the four records being filled and the tag their texts go on. */
typedef struct TFS_KV_OPTS_S {
    B_KEYVALUE kv;
    const KIV_CONFIG_OPT_KEY *opts;
    uint32_t num;
    KIV_TFS_CONFIGURATION *tfs_config;
    KIV_DB_TFS_SETTINGS *db_tfs_settings;
    KIV_DB_SETTINGS *db_settings;
    KIV_SQL_SETTINGS *sql_settings;
    PSP_MEMTAG tag;
} TFS_KV_OPTS;

/* What an option string asks for: the configuration (its defaults, and
 * stdout_file "" unless the string names one) and the settings, every text
 * on tag. */
typedef struct TFS_ALLOC_OPTIONS_S {
    PSP_MEMTAG tag;
    KIV_TFS_CONFIGURATION config;
    KIV_DB_SETTINGS db_settings;
    KIV_DB_TFS_SETTINGS db_tfs_settings;
    KIV_SQL_SETTINGS sql_settings;
} TFS_ALLOC_OPTIONS;

/* Sorts one key of ctx->kv (a TFS_KV_OPTS) by its class: file-server keys
 * (0x1000) into the configuration, database-storage keys (0x3000) into the
 * database-storage settings, database-handle keys (0x2000) into the
 * database settings, SQL keys (0x4000) into the SQL settings, each through
 * the base library's processor of that record, whose code it returns. A
 * key outside the vocabulary, or of no class a file server takes
 * ("btreeuse", "cursortype"): eINVOPTION. */
KIV_NODISCARD KIV_RETCODE tfsAllocProcessOption(void *ctx, const char *key);

/* The option walk: fills *out from pszOptions (NULL or "" for the
 * defaults), stopping at the first key that fails. eINVKEYVALUE for a text
 * that is no option string, the callback's codes, eNOMEMORY. On failure
 * nothing is left allocated and *out is zeroed. */
KIV_NODISCARD KIV_RETCODE tfsAllocReadOptions(const char *pszOptions, TFS_ALLOC_OPTIONS *out);
/* Frees everything the walk made (out's tag) and zeroes *out. */
void tfsAllocReleaseOptions(TFS_ALLOC_OPTIONS *out);

/* Builds the server tparams asks for (NULL: the defaults, a hybrid server)
 * and stores its handle in *phTFS, with copies of the settings given (NULL
 * leaves the handle's record empty). With start_listener the listener is
 * started; its failure ends the server again and is returned. phTFS NULL:
 * eINVNULLARG; eTFS_INVTYPE as above; the server's codes;
 * eNOMEMORY. On failure nothing is made and no reference is kept. */
KIV_NODISCARD KIV_RETCODE _tfsAllocWithParams(const KIV_TFS_CONFIGURATION *tparams, const KIV_DB_SETTINGS *db_settings,
                                              const KIV_DB_TFS_SETTINGS *db_tfs_settings,
                                              const KIV_SQL_SETTINGS *sql_settings, KIV_TFS *phTFS);

/* The walk, then the builder; the walk's texts are freed in every case. */
KIV_NODISCARD KIV_RETCODE tfsAlloc(const char *pszOptions, KIV_TFS *phTFS);

/* Hands the memory area and limit to platform support (psp_setMemLimit:
 * its ePSP_FAILURE is returned and nothing is started), then takes a
 * platform reference (psp_init's code). On sOKAY the caller owns one
 * reference. */
KIV_NODISCARD KIV_RETCODE _initializePSP(void *pMemBuf, uint64_t memBufSize);

KIV_EXTERN_C_END

#endif /* KIV_TFS_ALLOC_H */
