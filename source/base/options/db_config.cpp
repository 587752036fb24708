// db_config.cpp - the options of a database handle, typed and as settings
// texts (see db_config.h).
#include "base/options/db_config.h"

#include <array>
#include <cstring>

#include "base/options/config_int.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"

using namespace kiv::opt;

namespace {

// Fills, checks, copies and frees the options of a database handle, held either as typed values or
// as a record of texts. Key/value input reaches the typed record through the setters, or the text
// record after the same checks, made by calling setters with a NULL configuration. A text record
// is later turned into typed values when a handle is initialized, and its texts pass through the
// setters again. Both records own their texts, so one tag must serve for setting, copying and
// cleaning a record.
constexpr int16_t kMaxTimeZone = 840; // minutes either side of UTC

// strchr also finds the terminating NUL of its list, so without the first test a "%" at the end of
// a text would pass as a valid pair.
bool errorFormatLetter(char c) { return c != '\0' && strchr("ACDEFILNSTt", c) != nullptr; }

// Accepts NULL as "no format". Otherwise the length may reach the limit but not exceed it, and
// each "%" must be followed by a listed letter: "%E at %L" passes, while "%x", "%%" and "100%"
// give eINVSTRING.
KIV_RETCODE checkErrorFormat(const char *text) {
    if (text == nullptr) return sOKAY;
    const size_t len = strlen(text);
    if (len > KIV_DB_MAX_ERROR_FORMAT) return eSTRTOOLONG;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] != '%') continue;
        if (!errorFormatLetter(text[i + 1])) return eINVSTRING; // also a "%" at the end
        // Steps over the letter just checked, so the loop goes on behind the pair.
        ++i;
    }
    return sOKAY;
}

// Words match in any letter case. For an unknown word *format is left as it was, so callers must
// look at the result before using it.
KIV_RETCODE itemFormatFromString(const char *text, KIV_ITEM_FORMAT *format) {
    if (text == nullptr) return eINVNULLARG;
    if (equalNoCase(text, "compact"))
        *format = KIV_ITEM_FORMAT_COMPACT;
    else if (equalNoCase(text, "expanded"))
        *format = KIV_ITEM_FORMAT_EXPANDED;
    else
        return eINVOPTIONVALUE;
    return sOKAY;
}

KIV_RETCODE compressMethodFromString(const char *text, KIV_COMPRESS_METHOD *method) {
    if (text == nullptr) return eINVNULLARG;
    if (equalNoCase(text, "NONE"))
        *method = KIV_COMPRESS_NONE;
    else if (equalNoCase(text, "LZMA"))
        *method = KIV_COMPRESS_LZMA;
    else if (equalNoCase(text, "ZERO"))
        *method = KIV_COMPRESS_ZERO;
    else
        return eINVOPTIONVALUE;
    return sOKAY;
}

// The full path of an existing directory named by text, on tag; NULL for an
// empty or missing text.
KIV_RETCODE resolveDirectory(const char *text, PSP_MEMTAG tag, char **full) {
    *full = nullptr;
    // No directory is a success with *full NULL, which lets an empty text clear the field in the
    // procs_dir setters.
    if (text == nullptr || text[0] == '\0') return sOKAY;
    char *path = psp_fullpathEx(text, tag);
    if (path == nullptr) return eNOMEMORY;
    KIV_BOOL_T isDir = KIV_FALSE;
    // The path must both validate and be a directory; an existing plain file is refused just like
    // a missing path. The resolved path is freed here because the caller gets nothing on failure.
    if (psp_fileValidateEx(path, 0, &isDir) == KIV_FALSE || isDir == KIV_FALSE) {
        psp_freeMem(path, tag, __FILE__, __LINE__);
        return eSQL_NODIRECTORY;
    }
    *full = path;
    return sOKAY;
}

// What a database handle's configuration holds once set up (defaults, then
// the settings through the setters): the values each setter admits,
// booleans as KIV_TRUE or KIV_FALSE, and an error format the checker takes.
void checkDbConfig(const KIV_DB_CONFIGURATION *c) {
    KIV_ASSERT(c->row_format == KIV_ROW_FORMAT_BUFFER || c->row_format == KIV_ROW_FORMAT_VALUE ||
               c->row_format == KIV_ROW_FORMAT_COMPACT);
    KIV_ASSERT(c->item_format == KIV_ITEM_FORMAT_COMPACT || c->item_format == KIV_ITEM_FORMAT_EXPANDED);
    KIV_ASSERT(c->obj_compress_method == KIV_COMPRESS_NONE || c->obj_compress_method == KIV_COMPRESS_LZMA ||
               c->obj_compress_method == KIV_COMPRESS_ZERO);
    KIV_ASSERT_MSG(c->cache_size >= KIV_DB_MIN_CACHE_SIZE, "cache size %u", c->cache_size);
    KIV_ASSERT(c->obj_compress_min_size >= KIV_DB_MIN_OBJ_COMPRESS_MIN_SIZE);
    KIV_ASSERT(c->bytes_per_utf8_char >= 1 && c->bytes_per_utf8_char <= 4);
    KIV_ASSERT_MSG(c->time_zone >= -kMaxTimeZone && c->time_zone <= kMaxTimeZone, "time zone %d", c->time_zone);
    KIV_ASSERT(c->tx_test == KIV_TRUE || c->tx_test == KIV_FALSE);
    KIV_ASSERT(c->unicode_enabled == KIV_FALSE); // not settable
    // A NULL error format passes too, so this holds right after the defaults are set.
    KIV_ASSERT(checkErrorFormat(c->error_format) == sOKAY);
}

// Overwrites the text pointers without freeing them, so it may run on uninitialized memory. A
// configuration that already owns texts must go through b_optionCleanDbHandleConfig first, or they
// are lost.
void setDefaults(KIV_DB_CONFIGURATION *config) {
    config->locale = nullptr;
    config->db_user_id = nullptr;
    config->procs_dir = nullptr;
    config->error_format = nullptr;
    config->row_format = KIV_ROW_FORMAT_BUFFER;
    config->item_format = KIV_ITEM_FORMAT_COMPACT;
    config->cache_size = KIV_DB_DEFAULT_CACHE_SIZE;
    config->time_zone = 0;
    config->unicode_enabled = KIV_FALSE;
    config->tx_test = KIV_FALSE;
    config->obj_compress_method = KIV_COMPRESS_LZMA;
    config->obj_compress_min_size = KIV_DB_DEFAULT_OBJ_COMPRESS_MIN_SIZE;
    config->bytes_per_utf8_char = KIV_DB_DEFAULT_BYTES_PER_UTF8_CHAR;
}

// A copy of a settings text handed to a setter that keeps it.
template <typename Set>
KIV_RETCODE setCopy(const char *text, PSP_MEMTAG tag, Set set) {
    char *copy = nullptr;
    KIV_TRY(copyText(text, tag, &copy));
    // The setter takes the copy only when it succeeds; on failure the copy is still ours and is
    // freed below. A setter that stored the text and then failed would leave a dangling pointer in
    // the configuration.
    const KIV_RETCODE rc = set(copy);
    if (rc != sOKAY) freeText(&copy, tag);
    return rc;
}

// A NULL settings field means "not set" and leaves the default in place. The first failure ends
// the run with the earlier fields already changed, so the caller has to undo them.
KIV_RETCODE applySettings(KIV_DB_CONFIGURATION *config, const KIV_DB_SETTINGS *s, PSP_MEMTAG tag) {
    if (s->locale != nullptr)
        KIV_TRY(setCopy(s->locale, tag, [&](char *t) { return b_configSetLocale(config, t, tag); }));
    if (s->db_user_id != nullptr)
        KIV_TRY(setCopy(s->db_user_id, tag, [&](char *t) { return b_configSetDbUserId(config, t, tag); }));
    // No setCopy here: this setter only reads the text and stores a newly allocated full path of
    // its own.
    if (s->procs_dir != nullptr) KIV_TRY(b_configSetProcsDir(config, s->procs_dir, tag));
    if (s->error_format != nullptr)
        KIV_TRY(setCopy(s->error_format, tag, [&](char *t) { return b_configSetErrorFormat(config, t, tag); }));
    if (s->row_format != nullptr) KIV_TRY(b_configSetRowFormatFromString(config, s->row_format));
    if (s->item_format != nullptr) KIV_TRY(b_configSetItemFormat(config, s->item_format));
    if (s->cache_size != nullptr) KIV_TRY(b_configSetCacheSizeFromString(config, s->cache_size));
    if (s->time_zone != nullptr) KIV_TRY(b_configSetTimeZoneFromString(config, s->time_zone));
    // A text in this field ends in an error either way: a bad boolean fails in the parse, and a
    // good one gives eNOTIMPLEMENTED, which makes the whole initialization fail.
    if (s->unicode_enabled != nullptr) KIV_TRY(b_configSetUnicodeEnabledFromString(config, s->unicode_enabled));
    if (s->tx_test != nullptr) KIV_TRY(b_configSetTxTestFromString(config, s->tx_test));
    if (s->obj_compress_min_size != nullptr)
        KIV_TRY(b_configSetObjCompressMinSizeFromString(config, s->obj_compress_min_size));
    if (s->obj_compress_method != nullptr) KIV_TRY(b_configSetObjCompressMethod(config, s->obj_compress_method));
    return sOKAY;
}

// The settings fields in declaration order, for the whole-record copies.
template <typename Settings>
auto settingsFields(Settings *s) {
    // Yields the addresses of the fields, not their values, so one list serves for freeing,
    // reading and writing. Two calls on different records give matching positions.
    return std::array{&s->locale,
                      &s->db_user_id,
                      &s->procs_dir,
                      &s->error_format,
                      &s->row_format,
                      &s->item_format,
                      &s->cache_size,
                      &s->time_zone,
                      &s->unicode_enabled,
                      &s->tx_test,
                      &s->obj_compress_method,
                      &s->obj_compress_min_size,
                      &s->bytes_per_utf8_char};
}
// A field added to the record changes its size and stops the build here, as a reminder to extend
// the list above along with the count.
static_assert(sizeof(KIV_DB_SETTINGS) == 13 * sizeof(char *), "every settings field is in settingsFields");

} // namespace

extern "C" {

// With a NULL config this is a pure check that stores nothing; the settings functions use it that
// way, so both forms of the option share one limit. The other numeric and word setters follow the
// same pattern.
KIV_RETCODE b_configSetCacheSize(KIV_DB_CONFIGURATION *config, uint32_t size) {
    if (size < KIV_DB_MIN_CACHE_SIZE) return eINVOPTIONVALUE;
    if (config != nullptr) config->cache_size = size;
    return sOKAY;
}

KIV_RETCODE b_configSetObjCompressMinSize(KIV_DB_CONFIGURATION *config, uint32_t size) {
    if (size < KIV_DB_MIN_OBJ_COMPRESS_MIN_SIZE) return eINVOPTIONVALUE;
    if (config != nullptr) config->obj_compress_min_size = size;
    return sOKAY;
}

KIV_RETCODE b_configSetBytesPerUTF8Char(KIV_DB_CONFIGURATION *config, uint32_t bytes) {
    if (bytes < 1 || bytes > 4) return eINVOPTIONVALUE;
    if (config != nullptr) config->bytes_per_utf8_char = bytes;
    return sOKAY;
}

KIV_RETCODE b_configSetTimeZone(KIV_DB_CONFIGURATION *config, int16_t minutes) {
    // Both ends are allowed: -840 and 840 pass, 841 does not. The result is eRANGE, unlike the
    // other setters; the key/value functions turn it into eINVOPTIONVALUE, but direct callers and
    // the handle initialization see eRANGE itself.
    if (minutes < -kMaxTimeZone || minutes > kMaxTimeZone) return eRANGE;
    if (config != nullptr) config->time_zone = minutes;
    return sOKAY;
}

KIV_RETCODE b_configSetTxTest(KIV_DB_CONFIGURATION *config, KIV_BOOL_T on) {
    // Any nonzero value is stored as KIV_TRUE, since checkDbConfig admits exactly the two
    // constants.
    if (config != nullptr) config->tx_test = on != KIV_FALSE ? KIV_TRUE : KIV_FALSE;
    return sOKAY;
}

KIV_RETCODE b_configSetRowFormat(KIV_DB_CONFIGURATION *config, KIV_ROW_FORMAT format) {
    // An enum parameter can carry any number a caller casts to it, so the value is compared with
    // the known formats before it is stored.
    if (format != KIV_ROW_FORMAT_BUFFER && format != KIV_ROW_FORMAT_VALUE && format != KIV_ROW_FORMAT_COMPACT)
        return eINVOPTIONVALUE;
    if (config != nullptr) config->row_format = format;
    return sOKAY;
}

KIV_RETCODE b_configSetUnicodeEnabled(KIV_DB_CONFIGURATION *, KIV_BOOL_T) { return eNOTIMPLEMENTED; }

KIV_RETCODE b_configSetItemFormat(KIV_DB_CONFIGURATION *config, const char *text) {
    KIV_ITEM_FORMAT format = KIV_ITEM_FORMAT_COMPACT;
    // The word is converted before config is looked at, so a NULL config still reports a bad word.
    KIV_TRY(itemFormatFromString(text, &format));
    if (config != nullptr) config->item_format = format;
    return sOKAY;
}

KIV_RETCODE b_configSetObjCompressMethod(KIV_DB_CONFIGURATION *config, const char *text) {
    KIV_COMPRESS_METHOD method = KIV_COMPRESS_LZMA;
    KIV_TRY(compressMethodFromString(text, &method));
    if (config != nullptr) config->obj_compress_method = method;
    return sOKAY;
}

KIV_RETCODE b_configSetRowFormatFromString(KIV_DB_CONFIGURATION *config, const char *text) {
    if (text == nullptr) return eINVNULLARG;
    if (equalNoCase(text, "buffer")) return b_configSetRowFormat(config, KIV_ROW_FORMAT_BUFFER);
    if (equalNoCase(text, "value")) return b_configSetRowFormat(config, KIV_ROW_FORMAT_VALUE);
    if (equalNoCase(text, "compact")) return b_configSetRowFormat(config, KIV_ROW_FORMAT_COMPACT);
    return eINVOPTIONVALUE;
}

KIV_RETCODE b_configSetCacheSizeFromString(KIV_DB_CONFIGURATION *config, const char *text) {
    uint32_t v = 0;
    // Text that is no number gives eINVSTRING and one too large for 32 bits gives eRANGE; only a
    // number that parses meets the minimum, whose failure is eINVOPTIONVALUE.
    KIV_TRY(parseUInt32(text, &v));
    return b_configSetCacheSize(config, v);
}

KIV_RETCODE b_configSetObjCompressMinSizeFromString(KIV_DB_CONFIGURATION *config, const char *text) {
    uint32_t v = 0;
    KIV_TRY(parseUInt32(text, &v));
    return b_configSetObjCompressMinSize(config, v);
}

KIV_RETCODE b_configSetTimeZoneFromString(KIV_DB_CONFIGURATION *config, const char *text) {
    int16_t v = 0;
    // Two limits apply in turn: "40000" does not fit 16 bits and fails here, while "900" parses
    // and is refused by the setter. Both give eRANGE.
    KIV_TRY(parseInt16(text, &v));
    return b_configSetTimeZone(config, v);
}

KIV_RETCODE b_configSetTxTestFromString(KIV_DB_CONFIGURATION *config, const char *text) {
    KIV_BOOL_T on = KIV_FALSE;
    KIV_TRY(b_keyvalueGetBooleanFromString(text, &on));
    return b_configSetTxTest(config, on);
}

KIV_RETCODE b_configSetUnicodeEnabledFromString(KIV_DB_CONFIGURATION *config, const char *text) {
    KIV_BOOL_T on = KIV_FALSE;
    // Parsed although no value can be set, so a text that is no boolean is reported as such and
    // not as eNOTIMPLEMENTED.
    KIV_TRY(b_keyvalueGetBooleanFromString(text, &on));
    return b_configSetUnicodeEnabled(config, on);
}

// On success with a config, text belongs to the configuration and the previous one is freed; both
// must have been allocated on tag. With a NULL config nothing is stored and text stays with the
// caller.
KIV_RETCODE b_configSetLocale(KIV_DB_CONFIGURATION *config, char *text, PSP_MEMTAG tag) {
    if (config != nullptr) replaceText(&config->locale, text, tag);
    return sOKAY;
}

KIV_RETCODE b_configSetDbUserId(KIV_DB_CONFIGURATION *config, char *text, PSP_MEMTAG tag) {
    if (config != nullptr) replaceText(&config->db_user_id, text, tag);
    return sOKAY;
}

KIV_RETCODE b_configSetErrorFormat(KIV_DB_CONFIGURATION *config, char *text, PSP_MEMTAG tag) {
    // The check comes before the replacement, so a bad format leaves the old one in force and text
    // with the caller, as setCopy and applyText expect when they free it.
    KIV_TRY(checkErrorFormat(text));
    if (config != nullptr) replaceText(&config->error_format, text, tag);
    return sOKAY;
}

KIV_RETCODE b_configSetProcsDir(KIV_DB_CONFIGURATION *config, const char *text, PSP_MEMTAG tag) {
    char *full = nullptr;
    // A failed lookup returns before the field is touched, so the former directory stays. A NULL
    // or empty text succeeds with full NULL, and the replacement below then clears the field.
    KIV_TRY(resolveDirectory(text, tag, &full));
    if (config != nullptr)
        replaceText(&config->procs_dir, full, tag);
    else
        freeText(&full, tag);
    return sOKAY;
}

// When clear is set, text is ignored and the field is emptied. Otherwise the record receives the
// resolved full path, not the text as written; initializing a handle from it later resolves the
// path again and fails if the directory has gone by then.
KIV_RETCODE b_settingsSetProcsDir(KIV_DB_SETTINGS *settings, const char *text, KIV_BOOL_T clear, PSP_MEMTAG tag) {
    if (clear != KIV_FALSE) {
        if (settings != nullptr) freeText(&settings->procs_dir, tag);
        return sOKAY;
    }
    char *full = nullptr;
    KIV_TRY(resolveDirectory(text, tag, &full));
    if (settings != nullptr)
        replaceText(&settings->procs_dir, full, tag);
    else
        freeText(&full, tag);
    return sOKAY;
}

KIV_RETCODE b_settingsSetTimeZone(KIV_DB_SETTINGS *settings, int16_t minutes, KIV_BOOL_T clear, PSP_MEMTAG tag) {
    if (clear != KIV_FALSE) {
        if (settings != nullptr) freeText(&settings->time_zone, tag);
        return sOKAY;
    }
    // Borrows the setter's range check by passing no configuration. It runs before the test for
    // NULL settings, so a call without a record still validates the minutes.
    KIV_TRY(b_configSetTimeZone(nullptr, minutes));
    if (settings == nullptr) return sOKAY;
    char *text = nullptr;
    // The text form is one that parseInt16 reads back: -330 becomes "-330".
    KIV_TRY(formatText(tag, &text, "%d", static_cast<int>(minutes)));
    // The old text is dropped only once the new one exists, so running out of memory leaves the
    // setting unchanged.
    replaceText(&settings->time_zone, text, tag);
    return sOKAY;
}

// Treats config as raw memory: the defaults go in first, and any texts it owned before are not
// freed. NULL settings leave it at the defaults. When a setting fails, its code is returned and
// the configuration is again a valid set of defaults.
KIV_EXPORT KIV_RETCODE b_optionInitializeDbHandle(KIV_DB_CONFIGURATION *config, const KIV_DB_SETTINGS *settings,
                                                  PSP_MEMTAG tag) {
    if (config == nullptr) return eINVNULLARG;
    setDefaults(config);
    KIV_CHECK(checkDbConfig(config));
    if (settings == nullptr) return sOKAY;
    const KIV_RETCODE rc = applySettings(config, settings, tag);
    if (rc != sOKAY) {
        // Nothing taken from the settings stays behind half-applied.
        b_optionCleanDbHandleConfig(config, tag);
        // Cleaning frees the texts but leaves numbers and formats as they were, so those need the
        // defaults again. If a locale and an item format were applied and cache_size then fails,
        // the locale is freed and the item format goes back to compact.
        setDefaults(config);
    }
    KIV_CHECK(checkDbConfig(config));
    return rc;
}

KIV_EXPORT KIV_RETCODE b_optionProcessDbHandleConfigKeyValue(KIV_DB_CONFIGURATION *config, B_KEYVALUE kv,
                                                             const KIV_CONFIG_OPT_KEY *row, PSP_MEMTAG tag) {
    if (config == nullptr || kv == nullptr || row == nullptr) return eINVNULLARG;
    // Refuses rows of other option classes before their value is matched against the cases below.
    if (!ofClass(row, KIV_OPT_CLASS_DB)) return eINVOPTION;
    const char *key = row->name;
    // Setters of texts that the configuration keeps; *kept tells.
    auto keep = [&](auto setter) {
        // The setter is captured by value because it is a parameter of the outer lambda, which has
        // returned by the time this one runs. config and tag outlive the call, so references to
        // them are enough. *kept tells applyText whether to free the text it read.
        return [&, setter](char *text, bool *kept) {
            const KIV_RETCODE rc = setter(config, text, tag);
            *kept = rc == sOKAY;
            return rc;
        };
    };
    // Setters of words that are read and let go.
    auto word = [&](auto setter) {
        // Leaving *kept false makes applyText free the text after the call, whether or not the
        // setter accepted it.
        return [&, setter](char *text, bool *kept) {
            *kept = false;
            return setter(config, text);
        };
    };
    // An empty value puts an option back to the default that setDefaults gives it, so the reset
    // lambdas and setDefaults must be changed together. Values outside a setter's limits come back
    // as eINVOPTIONVALUE and leave the field as it was.
    switch (row->value) {
        case KIV_OPT_CACHE_SIZE:
            return applyTyped<uint32_t>(
                readUInt32(kv, key), [&](uint32_t v) { return b_configSetCacheSize(config, v); },
                [&] { config->cache_size = KIV_DB_DEFAULT_CACHE_SIZE; });
        case KIV_OPT_ITEM_FORMAT:
            return applyText(kv, key, tag, word(b_configSetItemFormat),
                             [&] { config->item_format = KIV_ITEM_FORMAT_COMPACT; });
        case KIV_OPT_ERROR_FORMAT:
            return applyText(kv, key, tag, keep(b_configSetErrorFormat), [&] { freeText(&config->error_format, tag); });
        case KIV_OPT_TXTEST:
            return applyTyped<KIV_BOOL_T>(
                readBoolean(kv, key), [&](KIV_BOOL_T v) { return b_configSetTxTest(config, v); },
                [&] { config->tx_test = KIV_FALSE; });
        case KIV_OPT_OBJ_COMPRESS_MIN_SIZE:
            return applyTyped<uint32_t>(
                readUInt32(kv, key), [&](uint32_t v) { return b_configSetObjCompressMinSize(config, v); },
                [&] { config->obj_compress_min_size = KIV_DB_DEFAULT_OBJ_COMPRESS_MIN_SIZE; });
        case KIV_OPT_OBJ_COMPRESS_METHOD:
            return applyText(kv, key, tag, word(b_configSetObjCompressMethod),
                             [&] { config->obj_compress_method = KIV_COMPRESS_LZMA; });
        case KIV_OPT_UNICODE_ENABLED:
            return eNOTIMPLEMENTED; // reserved: not even an empty value sets it
        case KIV_OPT_LOCALE:
            return applyText(kv, key, tag, keep(b_configSetLocale), [&] { freeText(&config->locale, tag); });
        case KIV_OPT_BYTES_PER_UTF8_CHAR:
            return applyTyped<uint32_t>(
                readUInt32(kv, key), [&](uint32_t v) { return b_configSetBytesPerUTF8Char(config, v); },
                [&] { config->bytes_per_utf8_char = KIV_DB_DEFAULT_BYTES_PER_UTF8_CHAR; });
        case KIV_OPT_TIMEZONE:
            // A value of 900 is read without trouble, then refused by the setter with eRANGE,
            // which applyTyped reports as eINVOPTIONVALUE.
            return applyTyped<int16_t>(
                readInt16(kv, key), [&](int16_t v) { return b_configSetTimeZone(config, v); },
                [&] { config->time_zone = 0; });
        case KIV_OPT_DB_USERID:
            return applyText(kv, key, tag, keep(b_configSetDbUserId), [&] { freeText(&config->db_user_id, tag); });
        case KIV_OPT_PROCS_DIR:
            // The lambda supplies the tag that the two-argument form has no room for. The
            // configuration keeps the resolved path, so the text that was read can be freed like
            // any other word.
            return applyText(kv, key, tag, word([tag](KIV_DB_CONFIGURATION *c, const char *t) {
                                 return b_configSetProcsDir(c, t, tag);
                             }),
                             [&] { freeText(&config->procs_dir, tag); });
        default:
            return eINVOPTION;
    }
}

// The counterpart for the text record: values are checked by the setters with a NULL
// configuration, then stored as text. An empty value removes the setting, so a later
// initialization uses the default. Numbers and booleans are stored in normal form, words as the
// user wrote them.
KIV_EXPORT KIV_RETCODE b_optionProcessDbHandleSettingKeyValue(KIV_DB_SETTINGS *settings, B_KEYVALUE kv,
                                                              const KIV_CONFIG_OPT_KEY *row, PSP_MEMTAG tag) {
    if (settings == nullptr || kv == nullptr || row == nullptr) return eINVNULLARG;
    if (!ofClass(row, KIV_OPT_CLASS_DB)) return eINVOPTION;
    const char *key = row->name;
    switch (row->value) {
        case KIV_OPT_CACHE_SIZE:
            return settingTyped<uint32_t>(
                &settings->cache_size, tag, readUInt32(kv, key),
                [](uint32_t v) { return b_configSetCacheSize(nullptr, v); }, decimalU32(tag));
        case KIV_OPT_ITEM_FORMAT:
            // Stored as written: "Compact" passes the check and keeps its capital, which does no
            // harm because the later conversion ignores case.
            return settingText(&settings->item_format, kv, key, tag,
                               [](const char *t) { return b_configSetItemFormat(nullptr, t); });
        case KIV_OPT_ERROR_FORMAT:
            return settingText(&settings->error_format, kv, key, tag,
                               [](const char *t) { return checkErrorFormat(t); });
        case KIV_OPT_TXTEST:
            // Reading already limits the value to a boolean, so there is nothing more to check;
            // the stored text is "true" or "false" whatever spelling was read.
            return settingTyped<KIV_BOOL_T>(&settings->tx_test, tag, readBoolean(kv, key), acceptAny(),
                                            booleanWord(tag));
        case KIV_OPT_OBJ_COMPRESS_MIN_SIZE:
            return settingTyped<uint32_t>(
                &settings->obj_compress_min_size, tag, readUInt32(kv, key),
                [](uint32_t v) { return b_configSetObjCompressMinSize(nullptr, v); }, decimalU32(tag));
        case KIV_OPT_OBJ_COMPRESS_METHOD:
            return settingText(&settings->obj_compress_method, kv, key, tag,
                               [](const char *t) { return b_configSetObjCompressMethod(nullptr, t); });
        case KIV_OPT_UNICODE_ENABLED: {
            // A one-byte buffer tells an empty value (sKVNOVALUE) from any other
            // (cut to fit).
            char none[1];
            const KIV_RETCODE rc = b_keyvalueGetValue(kv, key, none, sizeof none);
            // Any text that does not fit the one-byte buffer is a real value and is refused; other
            // failures are passed on as setting errors. Only the empty value goes on to clear the
            // field.
            if (rc != sKVNOVALUE) return rc == sTRUNCATE ? eNOTIMPLEMENTED : toSettingValue(rc);
            freeText(&settings->unicode_enabled, tag);
            return sOKAY;
        }
        case KIV_OPT_LOCALE:
            return settingText(&settings->locale, kv, key, tag, acceptAny());
        case KIV_OPT_TIMEZONE: {
            int16_t minutes = 0;
            const KIV_RETCODE rc = b_keyvalueGetInt16Value(kv, key, &minutes);
            // The clear flag removes the setting; the 0 is ignored and does not mean UTC.
            if (rc == sKVNOVALUE) return b_settingsSetTimeZone(settings, 0, KIV_TRUE, tag);
            if (rc != sOKAY) return toSettingValue(rc);
            // The setter checks the range and formats the text itself, so settingTyped is not
            // needed; its eRANGE becomes eINVOPTIONVALUE here.
            return toSettingValue(b_settingsSetTimeZone(settings, minutes, KIV_FALSE, tag));
        }
        case KIV_OPT_DB_USERID:
            return settingText(&settings->db_user_id, kv, key, tag, acceptAny());
        case KIV_OPT_PROCS_DIR: {
            char *text = nullptr;
            KIV_RETCODE rc = b_keyvalueGetValueString(kv, key, tag, &text);
            if (rc == sKVNOVALUE) return b_settingsSetProcsDir(settings, nullptr, KIV_TRUE, tag);
            if (rc != sOKAY) return toSettingValue(rc);
            rc = b_settingsSetProcsDir(settings, text, KIV_FALSE, tag);
            // Freed on success as well as on failure, since the record holds the resolved path and
            // not this text.
            freeText(&text, tag);
            return toSettingValue(rc);
        }
        default:
            return eINVOPTION; // bytes_per_utf8_char among them
    }
}

// All four texts are copied before dest is touched, so running out of memory leaves dest as it
// was. The texts dest held before are overwritten without being freed, so it must not own any when
// this is called.
KIV_RETCODE b_optionCopyDbHandleConfig(KIV_DB_CONFIGURATION *dest, const KIV_DB_CONFIGURATION *src, PSP_MEMTAG tag) {
    if (dest == nullptr || src == nullptr) return eINVNULLARG;
    const char *from[] = {src->locale, src->db_user_id, src->procs_dir, src->error_format};
    char *copies[4] = {};
    for (size_t i = 0; i < 4; ++i) {
        if (copyText(from[i], tag, &copies[i]) != sOKAY) {
            // Frees only the copies made before the failing one; copyText has left that one NULL.
            for (size_t j = 0; j < i; ++j) freeText(&copies[j], tag);
            return eNOMEMORY;
        }
    }
    *dest = *src;
    // The record assignment has just made dest point at the texts of src. These four lines must
    // replace every such pointer, or cleaning one record would free the texts of the other; a new
    // text field needs its place here and in both arrays.
    dest->locale = copies[0];
    dest->db_user_id = copies[1];
    dest->procs_dir = copies[2];
    dest->error_format = copies[3];
    return sOKAY;
}

// Frees the texts and leaves the other values alone. The pointers become NULL, so a second call
// does nothing.
KIV_EXPORT void b_optionCleanDbHandleConfig(KIV_DB_CONFIGURATION *config, PSP_MEMTAG tag) {
    if (config == nullptr) return;
    freeText(&config->locale, tag);
    freeText(&config->db_user_id, tag);
    freeText(&config->procs_dir, tag);
    freeText(&config->error_format, tag);
}

// Unlike the configuration copy, this frees what dest holds, so dest must be a valid record,
// zeroed or filled earlier, and not src itself, whose texts would be gone before they are copied.
KIV_EXPORT KIV_RETCODE b_optionCopyDbHandleSettings(KIV_DB_SETTINGS *dest, const KIV_DB_SETTINGS *src, PSP_MEMTAG tag) {
    if (dest == nullptr || src == nullptr) return eINVNULLARG;
    const auto to = settingsFields(dest);
    const auto from = settingsFields(src);
    for (char **field : to) freeText(field, tag);
    // If a copy fails, the fields before it hold their new texts and the rest are NULL. The old
    // contents are gone, but dest can still be cleaned or copied into again.
    for (size_t i = 0; i < to.size(); ++i) KIV_TRY(copyText(*from[i], tag, to[i]));
    return sOKAY;
}

} // extern "C"
