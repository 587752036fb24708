/*
 * db_config.h - the options of a database handle (class 0x2000 of the
 * option vocabulary): locale, login user id, procedure directory, format of
 * error messages, row and item formats, cache size, time zone, test flag and
 * the compression of stored items.
 *
 * A database handle (and a file-server handle, as the default of the
 * databases it opens) keeps them twice: KIV_DB_SETTINGS holds them as text
 * in the form an option string gave them, KIV_DB_CONFIGURATION typed, as
 * they are in effect. Settings texts keep words and free texts as the
 * caller spelled them and numbers and booleans in one normal form (decimal
 * numbers with any multiplier applied, "true" and "false"), so that a
 * configuration initialised from settings reads exactly what was accepted.
 * The appliers take one key of a parsed option string (keyvalue.h) into
 * either record; "key=" restores the default (configuration) or removes
 * the setting. The rendering of values as text is option_text.h.
 *
 * Owned texts of both records live on the memory tag the caller passes to
 * every call (the handle's tag). A refused value leaves the record as it
 * was. Records are plain structs that other records embed; one thread uses
 * a record at a time. Wherever a setter is given no record it only checks
 * the value.
 *
 * Usable from C.
 */
#ifndef KIV_BASE_DB_CONFIG_H
#define KIV_BASE_DB_CONFIG_H

#include "base/stored/item_frame.h"
#include "base/options/keyvalue.h"
#include "kivtypes.h"
#include "base/options/option_keys.h"
#include "psptypes.h"
#include "base/stored/row.h"
#include "base/schema/schema.h"

KIV_EXTERN_C_BEGIN

/* The format of one stored object: an item format | a compression method
 * (OBJ_COMPACT_NONE 17 ... OBJ_EXPANDED_ZERO 36, item_frame.h). */
typedef _KIV_OBJ_FORMAT KIV_OBJ_FORMAT;

/* Defaults and limits. */
#define KIV_DB_DEFAULT_CACHE_SIZE 20000u
#define KIV_DB_MIN_CACHE_SIZE 100u
#define KIV_DB_DEFAULT_OBJ_COMPRESS_MIN_SIZE 4096u
#define KIV_DB_MIN_OBJ_COMPRESS_MIN_SIZE 160u
#define KIV_DB_DEFAULT_BYTES_PER_UTF8_CHAR 4u
#define KIV_DB_MAX_ERROR_FORMAT 4095u /* bytes of an error format */

typedef struct KIV_DB_CONFIGURATION_S {
    char *locale;                            /* collation locale, or NULL */
    char *db_user_id;                        /* user id of the login, or NULL */
    char *procs_dir;                         /* full path of the compiled routines, or NULL */
    char *error_format;                      /* format of the core's error messages, or NULL */
    KIV_ROW_FORMAT row_format;               /* KIV_ROW_FORMAT_BUFFER */
    KIV_ITEM_FORMAT item_format;             /* KIV_ITEM_FORMAT_COMPACT */
    uint32_t cache_size;                     /* 20000 */
    int16_t time_zone;                       /* minutes from UTC, 0 */
    KIV_BOOL_T unicode_enabled;              /* reserved, always false */
    KIV_BOOL_T tx_test;                      /* false */
    KIV_COMPRESS_METHOD obj_compress_method; /* KIV_COMPRESS_LZMA */
    uint32_t obj_compress_min_size;          /* 4096 */
    uint32_t bytes_per_utf8_char;            /* 4 */
} KIV_DB_CONFIGURATION;

/* The same thirteen options as text, each owned or NULL. procs_dir holds the
 * full path, time_zone a decimal number. */
typedef struct KIV_DB_SETTINGS_S {
    char *locale;
    char *db_user_id;
    char *procs_dir;
    char *error_format;
    char *row_format;
    char *item_format;
    char *cache_size;
    char *time_zone;
    char *unicode_enabled;
    char *tx_test;
    char *obj_compress_method;
    char *obj_compress_min_size;
    char *bytes_per_utf8_char;
} KIV_DB_SETTINGS;

/* ---- typed setters ------------------------------------------------------- */

/* 100 or more, else eINVOPTIONVALUE. */
KIV_NODISCARD KIV_RETCODE b_configSetCacheSize(KIV_DB_CONFIGURATION *config, uint32_t size);
/* 160 or more, else eINVOPTIONVALUE. */
KIV_NODISCARD KIV_RETCODE b_configSetObjCompressMinSize(KIV_DB_CONFIGURATION *config, uint32_t size);
/* 1 to 4, else eINVOPTIONVALUE. */
KIV_NODISCARD KIV_RETCODE b_configSetBytesPerUTF8Char(KIV_DB_CONFIGURATION *config, uint32_t bytes);
/* -840 to 840 minutes, else eRANGE. */
KIV_NODISCARD KIV_RETCODE b_configSetTimeZone(KIV_DB_CONFIGURATION *config, int16_t minutes);
KIV_NODISCARD KIV_RETCODE b_configSetTxTest(KIV_DB_CONFIGURATION *config, KIV_BOOL_T on);
/* One of the three row formats, else eINVOPTIONVALUE. */
KIV_NODISCARD KIV_RETCODE b_configSetRowFormat(KIV_DB_CONFIGURATION *config, KIV_ROW_FORMAT format);
/* The flag is reserved: always eNOTIMPLEMENTED. */
KIV_NODISCARD KIV_RETCODE b_configSetUnicodeEnabled(KIV_DB_CONFIGURATION *config, KIV_BOOL_T on);
/* "compact" or "expanded" without regard to case, else eINVOPTIONVALUE. */
KIV_NODISCARD KIV_RETCODE b_configSetItemFormat(KIV_DB_CONFIGURATION *config, const char *text);
/* "NONE", "LZMA" or "ZERO" without regard to case, else eINVOPTIONVALUE. */
KIV_NODISCARD KIV_RETCODE b_configSetObjCompressMethod(KIV_DB_CONFIGURATION *config, const char *text);

/* From settings texts. Numbers are whole decimal numbers without
 * multipliers (eINVSTRING otherwise, eRANGE beyond the field's type), then
 * set as above; booleans are the words of b_keyvalueGetBooleanFromString.
 * The row format reads "buffer", "value" or "compact" without regard to
 * case; there is no option key for it, it comes only from settings. */
KIV_NODISCARD KIV_RETCODE b_configSetRowFormatFromString(KIV_DB_CONFIGURATION *config, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetCacheSizeFromString(KIV_DB_CONFIGURATION *config, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetObjCompressMinSizeFromString(KIV_DB_CONFIGURATION *config, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetTimeZoneFromString(KIV_DB_CONFIGURATION *config, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetTxTestFromString(KIV_DB_CONFIGURATION *config, const char *text);
KIV_NODISCARD KIV_RETCODE b_configSetUnicodeEnabledFromString(KIV_DB_CONFIGURATION *config, const char *text);

/* Texts. The configuration frees its old text and takes text (allocated on
 * tag, or NULL for none) as its own. Without a configuration, or when the
 * result is not 0, text stays the caller's. */
KIV_NODISCARD KIV_RETCODE b_configSetLocale(KIV_DB_CONFIGURATION *config, char *text, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE b_configSetDbUserId(KIV_DB_CONFIGURATION *config, char *text, PSP_MEMTAG tag);
/* At most 4095 bytes (eSTRTOOLONG), and every "%" followed by one of the
 * letters A C D E F I L N S T t (eINVSTRING). */
KIV_NODISCARD KIV_RETCODE b_configSetErrorFormat(KIV_DB_CONFIGURATION *config, char *text, PSP_MEMTAG tag);

/* The procedure directory: an empty or missing text gives none; otherwise
 * the full path of text must name an existing directory (eSQL_NODIRECTORY)
 * and is stored, a new text on tag. eNOMEMORY when the path cannot be had.
 * The settings form takes the clear flag to remove the setting. */
KIV_NODISCARD KIV_RETCODE b_configSetProcsDir(KIV_DB_CONFIGURATION *config, const char *text, PSP_MEMTAG tag);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_settingsSetProcsDir(KIV_DB_SETTINGS *settings, const char *text,
                                                           KIV_BOOL_T clear, PSP_MEMTAG tag);
/* The clear flag removes the setting; otherwise -840 to 840 (eRANGE),
 * stored in decimal. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_settingsSetTimeZone(KIV_DB_SETTINGS *settings, int16_t minutes, KIV_BOOL_T clear,
                                                           PSP_MEMTAG tag);

/* ---- records ------------------------------------------------------------- */

/* Sets every field of a fresh configuration to its default (its texts are
 * not freed), then, when settings are given, applies the present settings in
 * the order locale, db_user_id, procs_dir, error_format, row_format,
 * item_format, cache_size, time_zone, unicode_enabled, tx_test,
 * obj_compress_min_size, obj_compress_method (bytes_per_utf8_char is not
 * applied). The first failure is returned, and the configuration is left
 * with the defaults and no texts. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionInitializeDbHandle(KIV_DB_CONFIGURATION *config,
                                                                const KIV_DB_SETTINGS *settings, PSP_MEMTAG tag);

/* Applies the key of row, read from kv, to the configuration. An empty
 * value restores the default (none for texts). A list or a value outside
 * the field's type or range gives eINVOPTIONVALUE; a number that is no
 * number eINVSTRING; the codes above for error formats, procedure
 * directories and unicode_enabled (eNOTIMPLEMENTED, even when empty);
 * sNOTFOUND when kv lacks the key; a key of another class eINVOPTION. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionProcessDbHandleConfigKeyValue(KIV_DB_CONFIGURATION *config, B_KEYVALUE kv,
                                                                           const KIV_CONFIG_OPT_KEY *row,
                                                                           PSP_MEMTAG tag);
/* The same checks for the settings record, where text that is no number
 * and a bad error-format letter give eINVOPTIONVALUE too. The field gets
 * the value's text (numbers and booleans in normal form, time_zone in
 * decimal, procs_dir as its full path), or none for an empty value;
 * unicode_enabled may only be emptied (else eNOTIMPLEMENTED);
 * bytes_per_utf8_char is no key here (eINVOPTION). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionProcessDbHandleSettingKeyValue(KIV_DB_SETTINGS *settings, B_KEYVALUE kv,
                                                                            const KIV_CONFIG_OPT_KEY *row,
                                                                            PSP_MEMTAG tag);

/* Copies source into a fresh (or cleaned) destination, its four texts as
 * new copies on tag. eNOMEMORY frees the copies made and leaves the
 * destination untouched. */
KIV_NODISCARD KIV_RETCODE b_optionCopyDbHandleConfig(KIV_DB_CONFIGURATION *dest, const KIV_DB_CONFIGURATION *src,
                                                     PSP_MEMTAG tag);
/* Frees the four texts and sets them to none. */
KIV_EXPORT void b_optionCleanDbHandleConfig(KIV_DB_CONFIGURATION *config, PSP_MEMTAG tag);
/* Frees every text of the destination, then copies each present text of
 * the source; the first failed copy (eNOMEMORY) ends it. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_optionCopyDbHandleSettings(KIV_DB_SETTINGS *dest, const KIV_DB_SETTINGS *src,
                                                                  PSP_MEMTAG tag);

KIV_EXTERN_C_END

#endif /* KIV_BASE_DB_CONFIG_H */
