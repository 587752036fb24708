/*
 * config_int.h - what the typed configurations (db_config, db_tfs_config,
 * tfs_config, sql_options) and the option rendering (option_text) share:
 * owned texts on a caller's tag, strict number conversions, word matching,
 * the mapping of reader results onto option codes, and the common shape of
 * the per-key appliers. Internal to the options folder.
 */
#ifndef KIV_BASE_CONFIG_INT_H
#define KIV_BASE_CONFIG_INT_H

#include "base/options/keyvalue.h"
#include "kivretcodetypes.h"
#include "base/options/option_keys.h"
#include "psp/psp_format.h"
#include "psp/psp_retcode.h"
#include "psptypes.h"

namespace kiv::opt {

// ---- owned texts --------------------------------------------------------

// A copy of text on tag; NULL gives NULL. eNOMEMORY leaves *out NULL.
[[nodiscard]] KIV_RETCODE copyText(const char *text, PSP_MEMTAG tag, char **out);
// Frees *field (allocated on tag) and sets it to NULL.
void freeText(char **field, PSP_MEMTAG tag);
// Frees *field and stores text, which the field then owns.
void replaceText(char **field, char *text, PSP_MEMTAG tag);
// A new text on tag, formatted by the engine's printf.
[[nodiscard]] KIV_RETCODE formatText(PSP_MEMTAG tag, char **out, const char *fmt, ...) PSP_PRINTF_LIKE(3, 4);
// "true" or "false" as a new text on tag.
[[nodiscard]] KIV_RETCODE booleanText(KIV_BOOL_T flag, PSP_MEMTAG tag, char **out);

// ---- words and numbers ----------------------------------------------------

// Equal without regard to case (ASCII); a NULL text equals nothing.
bool equalNoCase(const char *text, const char *word);

// The integer conversions of the FromString setters: the whole text must be
// a decimal number with an optional sign ("20x", "1.5", " 7" and "" give
// eINVSTRING); the value goes through platform support's 64-bit conversion,
// whose eRANGE reports overflow. The unsigned forms give eRANGE for a
// negative number rather than letting it wrap. No multipliers: settings
// texts hold plain decimal numbers.
[[nodiscard]] KIV_RETCODE parseUInt64(const char *text, uint64_t *value);
[[nodiscard]] KIV_RETCODE parseInt64(const char *text, int64_t *value);
[[nodiscard]] KIV_RETCODE parseUInt32(const char *text, uint32_t *value);
[[nodiscard]] KIV_RETCODE parseInt32(const char *text, int32_t *value);
[[nodiscard]] KIV_RETCODE parseInt16(const char *text, int16_t *value);

// ---- results of the appliers ----------------------------------------------

// The typed appliers report a list or an out-of-range value as a bad value.
inline KIV_RETCODE toOptionValue(KIV_RETCODE rc) { return rc == eVALUEISLIST || rc == eRANGE ? eINVOPTIONVALUE : rc; }
// The settings appliers also report text that is no number as a bad value.
inline KIV_RETCODE toSettingValue(KIV_RETCODE rc) {
    return rc == eVALUEISLIST || rc == eRANGE || rc == eINVSTRING ? eINVOPTIONVALUE : rc;
}

inline bool ofClass(const KIV_CONFIG_OPT_KEY *row, uint32_t cls) { return b_optionClass(row->value) == cls; }

// One key of a typed configuration: read the value; an empty value resets
// the field; a failed read is returned (lists and out-of-range values as
// eINVOPTIONVALUE); otherwise the setter decides.
template <typename T, typename Read, typename Set, typename Reset>
[[nodiscard]] KIV_RETCODE applyTyped(Read read, Set set, Reset reset) {
    T value{};
    const KIV_RETCODE rc = read(&value);
    if (rc == sKVNOVALUE) {
        reset();
        return sOKAY;
    }
    if (rc != sOKAY) return toOptionValue(rc);
    return toOptionValue(set(value));
}

// The same for a value read as text (a copy on tag). keep(text) tells
// whether the setter took the text; a text it did not take is freed.
template <typename Set, typename Reset>
[[nodiscard]] KIV_RETCODE applyText(B_KEYVALUE kv, const char *key, PSP_MEMTAG tag, Set set, Reset reset) {
    char *text = nullptr;
    const KIV_RETCODE rc = b_keyvalueGetValueString(kv, key, tag, &text);
    if (rc == sKVNOVALUE) {
        reset();
        return sOKAY;
    }
    if (rc != sOKAY) return toOptionValue(rc);
    bool kept = false;
    const KIV_RETCODE setRc = set(text, &kept);
    if (!kept) freeText(&text, tag);
    return toOptionValue(setRc);
}

// One key of a settings record, stored in its normal text form: read and
// check the value; an empty value clears the field; on success the field
// gets the text that format makes of the value.
template <typename T, typename Read, typename Check, typename Format>
[[nodiscard]] KIV_RETCODE settingTyped(char **field, PSP_MEMTAG tag, Read read, Check check, Format format) {
    T value{};
    KIV_RETCODE rc = read(&value);
    if (rc == sKVNOVALUE) {
        freeText(field, tag);
        return sOKAY;
    }
    if (rc != sOKAY) return toSettingValue(rc);
    rc = check(value);
    if (rc != sOKAY) return toSettingValue(rc);
    char *text = nullptr;
    KIV_TRY(format(value, &text));
    replaceText(field, text, tag);
    return sOKAY;
}

// One key of a settings record kept as written: read the text, check it,
// store the copy.
template <typename Check>
[[nodiscard]] KIV_RETCODE settingText(char **field, B_KEYVALUE kv, const char *key, PSP_MEMTAG tag, Check check) {
    char *text = nullptr;
    KIV_RETCODE rc = b_keyvalueGetValueString(kv, key, tag, &text);
    if (rc == sKVNOVALUE) {
        freeText(field, tag);
        return sOKAY;
    }
    if (rc != sOKAY) return toSettingValue(rc);
    rc = check(text);
    if (rc != sOKAY) {
        freeText(&text, tag);
        return toSettingValue(rc);
    }
    replaceText(field, text, tag);
    return sOKAY;
}

// Readers over a key/value object, in the shape applyTyped expects.
inline auto readUInt32(B_KEYVALUE kv, const char *key) {
    return [kv, key](uint32_t *v) { return b_keyvalueGetUIntValue(kv, key, v); };
}
inline auto readUInt64(B_KEYVALUE kv, const char *key) {
    return [kv, key](uint64_t *v) { return b_keyvalueGetUInt64Value(kv, key, v); };
}
inline auto readInt32(B_KEYVALUE kv, const char *key) {
    return [kv, key](int32_t *v) { return b_keyvalueGetIntValue(kv, key, v); };
}
inline auto readInt16(B_KEYVALUE kv, const char *key) {
    return [kv, key](int16_t *v) { return b_keyvalueGetInt16Value(kv, key, v); };
}
inline auto readBoolean(B_KEYVALUE kv, const char *key) {
    return [kv, key](KIV_BOOL_T *v) { return b_keyvalueGetValueBoolean(kv, key, v); };
}

// Formatters of typed values into settings texts, and a check that accepts
// every value, in the shape applySettings expects.
inline auto decimalU32(PSP_MEMTAG tag) {
    return [tag](uint32_t v, char **out) { return formatText(tag, out, "%u", v); };
}
inline auto decimalI32(PSP_MEMTAG tag) {
    return [tag](int32_t v, char **out) { return formatText(tag, out, "%d", static_cast<int>(v)); };
}
inline auto booleanWord(PSP_MEMTAG tag) {
    return [tag](KIV_BOOL_T v, char **out) { return booleanText(v, tag, out); };
}
inline auto acceptAny() {
    return [](auto) { return sOKAY; };
}

} // namespace kiv::opt

#endif /* KIV_BASE_CONFIG_INT_H */
