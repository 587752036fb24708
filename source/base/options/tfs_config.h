/*
 * tfs_config.h - the options of a file server as a whole (class 0x1000 of
 * the option vocabulary): embedded, remote or hybrid, document root, log
 * and standard-output files, name, transports, listening, and read-only,
 * diskless and verbose operation.
 *
 * The file-server allocation reads them from the option string it is given
 * into one typed record, KIV_TFS_CONFIGURATION, with the applier below, and
 * chooses the kind of file server from `type`. Unlike the other classes
 * there is no settings record: the file server renders its own keys. An
 * empty value ("key=") restores the default; a refused value leaves the
 * record as it was; a setter given no record only checks the value. Owned
 * texts live on the tag the caller passes.
 *
 * Usable from C.
 */
#ifndef KIV_BASE_TFS_CONFIG_H
#define KIV_BASE_TFS_CONFIG_H

#include "base/options/conn_type.h" /* the bits of transportBitmap */
#include "base/options/keyvalue.h"
#include "kivtypes.h"
#include "base/options/option_keys.h"
#include "psptypes.h"
#include "base/options/tfs_head.h"

KIV_EXTERN_C_BEGIN

typedef struct KIV_TFS_CONFIGURATION_S {
    KIV_BOOL_T rd_only;        /* "readonly", false */
    KIV_BOOL_T no_disk;        /* "diskless", false */
    KIV_BOOL_T verbose;        /* "verbose", false */
    int32_t tos;               /* "tos": IP type of service, 0 to 255; 0 */
    int32_t keepalive;         /* no key, left to the file server */
    int32_t ka_on;             /* "keep_alive_on": 0 or 1; 0 */
    char *logfile;             /* "logfile", or NULL */
    char *stdout_file;         /* "stdout_file", or NULL */
    char *name;                /* "name", or NULL */
    char *docroot;             /* "docroot", or NULL */
    uint32_t transportBitmap;  /* TX_CONN_TYPE_INT bits: "tcp", "sharedmem"; both */
    TFS_TYPE type;             /* "tfstype", TFS_TYPE_DEFAULT */
    KIV_BOOL_T start_listener; /* "listen", false */
} KIV_TFS_CONFIGURATION;

/* Sets every field but keepalive to its default. */
KIV_EXPORT void b_optionInitializeTFS(KIV_TFS_CONFIGURATION *config);

/* ---- setters ---------------------------------------------------------------- */

KIV_NODISCARD KIV_RETCODE b_configSetReadonly(KIV_TFS_CONFIGURATION *config, KIV_BOOL_T on);
KIV_NODISCARD KIV_RETCODE b_configSetDiskless(KIV_TFS_CONFIGURATION *config, KIV_BOOL_T on);
KIV_NODISCARD KIV_RETCODE b_configSetVerbose(KIV_TFS_CONFIGURATION *config, KIV_BOOL_T on);
KIV_NODISCARD KIV_RETCODE b_configSetListen(KIV_TFS_CONFIGURATION *config, KIV_BOOL_T on);
/* Stores 1 for a true flag, 0 otherwise. */
KIV_NODISCARD KIV_RETCODE b_configSetKeepAliveOn(KIV_TFS_CONFIGURATION *config, KIV_BOOL_T on);
/* 0 to 255, else eINVOPTIONVALUE. */
KIV_NODISCARD KIV_RETCODE b_configSetTOS(KIV_TFS_CONFIGURATION *config, int32_t tos);
/* Set or clear TX_TCP_INT or TX_SHM_INT. */
KIV_NODISCARD KIV_RETCODE b_configSetTCP(KIV_TFS_CONFIGURATION *config, KIV_BOOL_T on);
KIV_NODISCARD KIV_RETCODE b_configSetSharedMemory(KIV_TFS_CONFIGURATION *config, KIV_BOOL_T on);
/* One of the five kinds, else eINVOPTIONVALUE. */
KIV_NODISCARD KIV_RETCODE b_configSetTFSType(KIV_TFS_CONFIGURATION *config, TFS_TYPE type);
/* "EMBED", "REMOTE", "HYBRID" or "DEFAULT" without regard to case; there is
 * no word for the simple kind. eINVOPTIONVALUE for another word,
 * eINVNULLARG for none. */
KIV_NODISCARD KIV_RETCODE b_optionGetTFSTypeFromString(const char *text, TFS_TYPE *type);
KIV_NODISCARD KIV_RETCODE b_configSetTFSTypeFromString(KIV_TFS_CONFIGURATION *config, const char *text);
/* The configuration frees its old text and takes text (allocated on tag,
 * or NULL for none) as its own; without a configuration text stays the
 * caller's. */
KIV_NODISCARD KIV_RETCODE b_configSetDocroot(KIV_TFS_CONFIGURATION *config, char *text, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_configSetLogFile(KIV_TFS_CONFIGURATION *config, char *text, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_configSetName(KIV_TFS_CONFIGURATION *config, char *text, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_configSetStdoutFile(KIV_TFS_CONFIGURATION *config, char *text, PSP_MEMTAG tag);

/* ---- applier and records -------------------------------------------------------- */

/* Applies the key of row, read from kv. Empty values: "tfstype" DEFAULT, the
 * texts none, the flags false, "tcp" and "sharedmem" their bit set, "tos"
 * and "keep_alive_on" 0. A list or a value outside the field's type or
 * range gives eINVOPTIONVALUE, as does a word that is no kind or no
 * boolean; a "tos" that is no number the reader's eINVSTRING; sNOTFOUND
 * when kv lacks the key; a key of another class eINVOPTION. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionProcessTFSConfigKeyValue(KIV_TFS_CONFIGURATION *config, B_KEYVALUE kv,
                                                                      const KIV_CONFIG_OPT_KEY *row, PSP_MEMTAG tag);

/* Builds the destination from the source's rd_only, no_disk, verbose,
 * copies of logfile, stdout_file and name, transportBitmap and
 * start_listener; tos, keepalive and ka_on become 0, docroot none and type
 * TFS_TYPE_EMBED. eNOMEMORY frees the copies made and leaves the destination
 * untouched. */
KIV_NODISCARD KIV_RETCODE b_optionCopyTFSConfig(KIV_TFS_CONFIGURATION *dest, const KIV_TFS_CONFIGURATION *src,
                                                PSP_MEMTAG tag);
/* Frees logfile, stdout_file and name and sets them to none; docroot
 * belongs to whoever took it over and is left alone. */
void b_optionCleanTFSConfig(KIV_TFS_CONFIGURATION *config, PSP_MEMTAG tag);

KIV_EXTERN_C_END

#endif /* KIV_BASE_TFS_CONFIG_H */
