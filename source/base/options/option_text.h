/*
 * option_text.h - option values as text, for the get-option calls of the
 * core, the SQL engine and the file server.
 *
 * A value is rendered either as it is in effect (from the typed
 * configurations: db_config.h, db_tfs_config.h, sql_options.h, and the
 * file-server handle's kind) or as the caller set it (from the settings
 * records). The text of a typed value reads back through the option string
 * parser and the appliers to the same value: numbers in decimal, booleans
 * "true" and "false", words in capitals, wildcards between apostrophes (so
 * that "_" survives the option string), the pack file size in bytes.
 *
 * One key, several keys named in a ";"-separated list, or every key of a
 * class (or of all classes) are put into a caller's buffer as "key=value"
 * items separated by ";", with the size protocol the get-option calls share
 * (b_optionAppendToString): a call without a buffer reports the size to
 * allocate, a call whose buffer is too small returns sTRUNCATE with the
 * items that fitted. Intermediate texts live on the calling thread's tag
 * and are freed on every path.
 *
 * Usable from C.
 */
#ifndef KIV_BASE_OPTION_TEXT_H
#define KIV_BASE_OPTION_TEXT_H

#include "base/options/db_config.h"
#include "base/options/db_tfs_config.h"
#include "kivbcdtypes.h"
#include "kivdatetypes.h"
#include "kivtypes.h"
#include "base/options/option_keys.h"
#include "psptypes.h"
#include "base/options/sql_options.h"
#include "base/options/tfs_config.h"
#include "base/options/tfs_head.h"

KIV_EXTERN_C_BEGIN

/* The typed value of "dateformat": a format with its separator. */
typedef struct B_OPTION_DATE_FORMAT_S {
    KIV_DATE_FORMAT format;
    char separator;
} B_OPTION_DATE_FORMAT;

/* The text of one typed value of key, a new text on tag. value points at
 * the value in the type of its configuration field (uint32_t for the sizes
 * and counts, uint64_t for "db_size" and "reservebytes", int32_t for
 * "timeout", "tos", "time_zone", "debugmode" and "optthreshold", double for
 * "sortcostfactor", char for the wildcards, B_OPTION_DATE_FORMAT,
 * KIV_TIME_FORMAT, KIV_BOOL_T for the flags and "snapshotmode", the
 * transport bits for "tcp" and "sharedmem", char * (NULL for none) for the
 * texts, and the enumerations for the words); "pack_file_size" is in bytes.
 * eINVOPTION for a key no configuration holds and for an isolation level or
 * rounding mode outside its enumeration; eINVOPTIONVALUE for another value
 * outside its enumeration; eINVNULLARG without value or output; eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionBufferIntoString(KIV_OPTS key, const void *value, char **text,
                                                              PSP_MEMTAG tag);

/* "NEAREST_TIES_TO_EVEN", "NEAREST_TIES_AWAY_FROM_ZERO", "UP", "DOWN" or
 * "TOWARDS_ZERO" as a new text on tag; eINVOPTION for another mode. */
KIV_NODISCARD KIV_RETCODE b_optionRoundingModeToString(KIV_BCD_ROUNDING_MODE mode, char **text, PSP_MEMTAG tag);

/* The value in effect of the key of row, from the record of its class, as
 * a new text on tag. "tfstype" is the kind of the file-server handle; the
 * other file-server keys give no text (*text NULL) and 0: the file server
 * renders them. sNOTFOUND when the record (or handle) is missing; eINVOPTION
 * for a key of the SQL engine's statements, which no record holds. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionConfigurationIntoString(const KIV_CONFIG_OPT_KEY *row, KIV_TFS tfs,
                                                                     const KIV_DB_CONFIGURATION *db,
                                                                     const KIV_DB_TFS_CONFIGURATION *dbTfs,
                                                                     const KIV_SQL_OPTIONS *sql, char **text,
                                                                     PSP_MEMTAG tag);

/* A copy on tag of the settings text of the key of row; the wildcards come
 * between apostrophes. sNOTFOUND when the record is missing or the key not
 * set; no text and 0 for file-server keys, but eINVOPTION for "tfstype" and
 * for keys of the SQL engine's statements. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionSettingsIntoString(const KIV_CONFIG_OPT_KEY *row, KIV_TFS tfs,
                                                                const KIV_DB_SETTINGS *db,
                                                                const KIV_DB_TFS_SETTINGS *dbTfs,
                                                                const KIV_SQL_SETTINGS *sql, char **text,
                                                                PSP_MEMTAG tag);

/* Adds one item to a caller's buffer of size bytes that holds a text.
 * With a name: ";name=value" appended when size exceeds the buffer's length
 * plus the item's length plus one, or "name=value" into an empty buffer
 * when size exceeds their lengths plus one; without a name the buffer is
 * replaced by value when size exceeds its length. An item that does not fit
 * leaves the buffer as it was and gives sTRUNCATE (so does a size of 0).
 * *length (when given) gets the buffer's length plus one.
 * Without a buffer the call is a size query and length is required
 * (eINVNULLARG): *length gets value's length plus one, with a name the two
 * lengths plus two, and with a name and a non-zero *length that earlier
 * total plus this amount plus one, so that successive queries add up to
 * enough for the items appended with their ";". */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionAppendToString(const char *name, const char *value, char *buffer,
                                                            size_t size, size_t *length);

/* One key's value alone into the buffer (see b_optionAppendToString for
 * buffer, size and length). eINVOPTION for a keyword the vocabulary does not
 * hold. A setting that is not set, and a key that renders as no text, put
 * the empty text; other results of the rendering are returned (for the
 * configuration also sNOTFOUND). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionGetSettingIntoString(const char *keyword, KIV_TFS tfs,
                                                                  const KIV_SQL_SETTINGS *sql,
                                                                  const KIV_DB_SETTINGS *db,
                                                                  const KIV_DB_TFS_SETTINGS *dbTfs, char *buffer,
                                                                  size_t size, size_t *length);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionGetConfigurationValueIntoString(const char *keyword, KIV_TFS tfs,
                                                                             const KIV_SQL_OPTIONS *sql,
                                                                             const KIV_DB_CONFIGURATION *db,
                                                                             const KIV_DB_TFS_CONFIGURATION *dbTfs,
                                                                             char *buffer, size_t size, size_t *length);

/* Calls fcn with the row of each key named in keywords (names separated by
 * ";", read by the keyword lexer) in order; the first result other than 0
 * ends the walk and is returned. A name that is no identifier gives
 * eSYNTAX, one the vocabulary does not hold eINVOPTION; eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionForEachKeyword(const char *keywords, void *ctx,
                                                            KIV_RETCODE (*fcn)(void *ctx,
                                                                               const KIV_CONFIG_OPT_KEY *row));

/* Several keys as "key=value;key=value" into the buffer, which is emptied
 * first; *length (when given) starts from 0 and gets the total reached.
 * mask is 0 or a class (KIV_OPT_CLASS_*); keys of another class are
 * skipped.
 * Without keywords every key of the vocabulary is visited in table order,
 * except "unicode_enabled", the SQL engine's statement keys and (for
 * settings) "tfstype", which no record here renders. A key that renders as
 * no text is skipped; a setting that is not set appears as "key="; a
 * configuration whose record is missing is skipped.
 * With keywords (names separated by ";"): a name that is no identifier gives
 * eSYNTAX, one the vocabulary does not hold eINVOPTION, and any failure of
 * the rendering (sNOTFOUND among them) ends the call with its code.
 * Configuration values come as bare values (each replacing the buffer) when
 * no mask is given.
 * sTRUNCATE ends the call with the items that fitted; eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionGetSettingsIntoString(const char *keywords, uint32_t mask, KIV_TFS tfs,
                                                                   const KIV_SQL_SETTINGS *sql,
                                                                   const KIV_DB_SETTINGS *db,
                                                                   const KIV_DB_TFS_SETTINGS *dbTfs, char *buffer,
                                                                   size_t size, size_t *length);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionGetConfigurationValuesIntoString(
    const char *keywords, uint32_t mask, KIV_TFS tfs, const KIV_SQL_OPTIONS *sql, const KIV_DB_CONFIGURATION *db,
    const KIV_DB_TFS_CONFIGURATION *dbTfs, char *buffer, size_t size, size_t *length);

KIV_EXTERN_C_END

#endif /* KIV_BASE_OPTION_TEXT_H */
