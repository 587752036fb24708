// sql_options.cpp - the options of an SQL connection, typed and as settings
// texts (see sql_options.h).
#include "base/options/sql_options.h"

#include <array>
#include <cmath>
#include <cstring>

#include "base/options/config_int.h"
#include "base/types/datetime.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"

using namespace kiv::opt;

namespace {

// Any value other than KIV_FALSE becomes KIV_TRUE, so a caller's 5 is stored as KIV_TRUE.
// checkSqlOptions relies on this, since it admits just the two named values for a flag.
KIV_BOOL_T normal(KIV_BOOL_T on) { return on != KIV_FALSE ? KIV_TRUE : KIV_FALSE; }

// The minimum itself is accepted and there is no upper bound. The three cache sizes share this
// rule, so they fail with the same code.
KIV_RETCODE checkCacheSize(uint32_t size) { return size < KIV_SQL_MIN_CACHE_SIZE ? eSQL_CACHESIZE : sOKAY; }

// A decimal number as the sort cost is written: a sign, digits with an
// optional fraction (or a fraction alone), an optional exponent.
bool decimalNumber(const char *p) {
    // p must not be null, and nothing before the sign is skipped, so a leading blank makes the
    // text fail. A minus passes here: "-0.5" is well formed and is refused later, by the range
    // test of b_configSetSortCost.
    if (*p == '+' || *p == '-') ++p;
    // One count covers the digits on both sides of the point, which lets "5." and ".5" through
    // while "." alone ends with a count of 0.
    size_t digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) ++digits;
    if (*p == '.')
        for (++p; *p >= '0' && *p <= '9'; ++p) ++digits;
    // Catches "", "+", "." and "e5" before the exponent is looked at.
    if (digits == 0) return false;
    // Once an "e" is seen at least one digit must follow, after an optional sign: "5e-1" passes,
    // "5e" and "5e+" do not.
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (*p < '0' || *p > '9') return false;
        while (*p >= '0' && *p <= '9') ++p;
    }
    // The scan has to end at the terminator. This refuses trailing characters, and also "0x1",
    // where the scan stops at the "x" after one digit.
    return *p == '\0';
}

// A wildcard option names exactly one character.
KIV_RETCODE oneCharacter(const char *text, KIV_RETCODE bad, char *c) {
    // bad is the code the caller wants for a text of the wrong length, so each wildcard option
    // reports its own error. A null text gives eINVNULLARG instead.
    if (text == nullptr) return eINVNULLARG;
    // text[1] is read only once text[0] is known not to be the terminator, so an empty text is not
    // read past its end. "%%" fails here, and so does a character encoded in more than one byte.
    if (text[0] == '\0' || text[1] != '\0') return bad;
    *c = text[0];
    return sOKAY;
}

// The common path of the FromString setters: parse turns the text into a T, then set hands it to
// the typed setter, which applies the range rules. A failed parse returns its own code before set
// is called, so the record stays as it was.
template <typename T, typename Parse, typename Set>
KIV_RETCODE parseAndSet(const char *text, Parse parse, Set set) {
    T v{};
    KIV_TRY(parse(text, &v));
    return set(v);
}

// Lists the address of each text field in a fixed order. Two records listed this way can be walked
// side by side by index, which is how b_optionCopySQLSettings pairs its fields.
template <typename Settings>
auto settingsFields(Settings *s) {
    return std::array{&s->autocommit,       &s->useSnapshot,      &s->date_format,   &s->time_format,
                      &s->wildAll,          &s->wildOne,          &s->reserveBytes,  &s->distinctCacheSize,
                      &s->groupByCacheSize, &s->orderByCacheSize, &s->optSortFactor, &s->cacheSlots,
                      &s->debugOpt,         &s->optThreshold,     &s->transDefault,  &s->defaultOpenMode,
                      &s->ignoreImpError,   &s->genProcCFile,     &s->optParams,     &s->debugOptPlan,
                      &s->debugOptTables,   &s->debugProc,        &s->transIsoLevel, &s->roundingMode};
}
// A text field added to the record changes its size and stops the build here. The test sees the
// size alone, so whoever raises the 24 must also add the field to the list above; otherwise it
// would be neither freed nor copied.
static_assert(sizeof(KIV_SQL_SETTINGS) == 24 * sizeof(char *), "every settings field is in settingsFields");

// What an options record holds once set up (defaults, then the
// configuration text through the setters): the values each setter admits,
// and booleans as KIV_TRUE or KIV_FALSE.
void checkSqlOptions(const KIV_SQL_OPTIONS *o) {
    // Compares with both constants instead of testing for non-zero, so a flag written to the
    // record without going through normal() is noticed.
    for (KIV_BOOL_T b : {o->autocommit, o->useSnapshot, o->ignoreImpError, o->genProcCFile, o->optParams})
        KIV_ASSERT(b == KIV_TRUE || b == KIV_FALSE);
    KIV_ASSERT(kiv_dateValidateFormat(o->date_format) == sOKAY);
    KIV_ASSERT(kiv_dateValidateSeparator(o->date_sep) == sOKAY);
    KIV_ASSERT(kiv_timeValidateFormat(o->time_format) == sOKAY);
    // The wildcard sets repeat those in b_configSetWildAll and b_configSetWildOne. A character
    // added to a setter must be added here too, or a record the setter accepted fails this check.
    KIV_ASSERT_MSG(o->wildAll == '*' || o->wildAll == '%', "wildAll '%c'", o->wildAll);
    KIV_ASSERT_MSG(o->wildOne == '.' || o->wildOne == '_' || o->wildOne == '?', "wildOne '%c'", o->wildOne);
    KIV_ASSERT(o->distinctCacheSize >= KIV_SQL_MIN_CACHE_SIZE);
    KIV_ASSERT(o->groupByCacheSize >= KIV_SQL_MIN_CACHE_SIZE);
    KIV_ASSERT(o->orderByCacheSize >= KIV_SQL_MIN_CACHE_SIZE);
    // Both ends belong to the range. A NaN fails as well, because its comparisons are false.
    KIV_ASSERT(o->optSortFactor >= 0.0 && o->optSortFactor <= 1.0);
    KIV_ASSERT(o->cacheSlots >= KIV_SQL_MIN_CACHE_SLOTS && o->cacheSlots <= KIV_SQL_MAX_CACHE_SLOTS);
    KIV_ASSERT(o->transDefault == KIV_TRANS_ROOT_UPDATE || o->transDefault == KIV_TRANS_ROOT_READ ||
               o->transDefault == KIV_TRANS_ROOT_SNAPSHOT);
    KIV_ASSERT(o->defaultOpenMode == KIV_OPEN_SHARED || o->defaultOpenMode == KIV_OPEN_EXCLUSIVE ||
               o->defaultOpenMode == KIV_OPEN_READONLY);
    // Tested as a range, which counts on transLevelSerializable being the lowest enumerator and
    // transLevelSnapshot the highest. The rounding mode below is tested in the same way.
    KIV_ASSERT(o->transIsoLevel >= transLevelSerializable && o->transIsoLevel <= transLevelSnapshot);
    KIV_ASSERT(o->roundingMode >= KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN && o->roundingMode <= KIV_BCD_ROUND_TOWARDS_ZERO);
}

// Gives the starting values that stay in effect for options the settings do not name. The reset
// values in b_optionProcessSQLConfigKeyValue repeat them, so a changed default has to be changed
// in both places, and it must satisfy checkSqlOptions.
void setDefaults(KIV_SQL_OPTIONS *o) {
    o->autocommit = KIV_FALSE;
    o->useSnapshot = KIV_FALSE;
    o->date_format = KIV_YYYYMMDD;
    o->date_sep = '-';
    o->time_format = KIV_HHMMSSFFFF;
    o->wildAll = '%';
    o->wildOne = '_';
    o->reserveBytes = 0;
    o->distinctCacheSize = KIV_SQL_DEFAULT_CACHE_SIZE;
    o->groupByCacheSize = KIV_SQL_DEFAULT_CACHE_SIZE;
    o->orderByCacheSize = KIV_SQL_DEFAULT_CACHE_SIZE;
    o->optSortFactor = KIV_SQL_DEFAULT_SORT_COST;
    o->cacheSlots = KIV_SQL_DEFAULT_CACHE_SLOTS;
    o->debugOpt = 0;
    o->optThreshold = 0;
    o->transDefault = KIV_TRANS_ROOT_UPDATE;
    o->defaultOpenMode = KIV_OPEN_SHARED;
    o->ignoreImpError = KIV_FALSE;
    o->genProcCFile = KIV_FALSE;
    // The one flag that starts as KIV_TRUE; its reset in b_optionProcessSQLConfigKeyValue passes
    // KIV_TRUE for the same reason.
    o->optParams = KIV_TRUE;
    o->transIsoLevel = transLevelSerializable;
    o->roundingMode = KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN;
    KIV_CHECK(checkSqlOptions(o));
}

} // namespace

extern "C" {

// ---- typed setters ----

KIV_RETCODE b_configSetAutocommit(KIV_SQL_OPTIONS *options, KIV_BOOL_T on) {
    // A null record means there is nowhere to store, and the call still succeeds or fails on the
    // value alone. The typed setters share this convention, and b_optionProcessSQLSettingKeyValue
    // depends on it to check a value without having an options record.
    if (options != nullptr) options->autocommit = normal(on);
    return sOKAY;
}

// KIV_TRUE corresponds to the word "auto" and KIV_FALSE to "manual", as
// b_optionGetSnapshotModeFromString maps them.
KIV_RETCODE b_configSetSnapshotMode(KIV_SQL_OPTIONS *options, KIV_BOOL_T on) {
    if (options != nullptr) options->useSnapshot = normal(on);
    return sOKAY;
}

// Format and separator are both validated before either is stored, so a bad separator cannot leave
// a new format beside the old separator.
KIV_RETCODE b_configSetDateFormat(KIV_SQL_OPTIONS *options, KIV_DATE_FORMAT format, char separator) {
    KIV_TRY(kiv_dateValidateFormat(format));
    KIV_TRY(kiv_dateValidateSeparator(separator));
    if (options != nullptr) {
        options->date_format = format;
        options->date_sep = separator;
    }
    return sOKAY;
}

KIV_RETCODE b_configSetTimeFormat(KIV_SQL_OPTIONS *options, KIV_TIME_FORMAT format) {
    KIV_TRY(kiv_timeValidateFormat(format));
    if (options != nullptr) options->time_format = format;
    return sOKAY;
}

// The test comes before the null check on the record, so a bad character is reported even when the
// call is made just to validate.
KIV_RETCODE b_configSetWildAll(KIV_SQL_OPTIONS *options, char wild) {
    if (wild != '*' && wild != '%') return eBADWILDALL;
    if (options != nullptr) options->wildAll = wild;
    return sOKAY;
}

KIV_RETCODE b_configSetWildOne(KIV_SQL_OPTIONS *options, char wild) {
    if (wild != '.' && wild != '_' && wild != '?') return eBADWILDONE;
    if (options != nullptr) options->wildOne = wild;
    return sOKAY;
}

// Any 64-bit amount is admitted, which is why the settings path can use acceptAny() for this
// option and needs no check through this setter.
KIV_RETCODE b_configSetReserveBytes(KIV_SQL_OPTIONS *options, uint64_t bytes) {
    if (options != nullptr) options->reserveBytes = bytes;
    return sOKAY;
}

// A size below the minimum returns eSQL_CACHESIZE and the earlier size stays in effect. The
// setters for the group-by and order-by caches work alike on their own fields.
KIV_RETCODE b_configSetDistinctCacheSize(KIV_SQL_OPTIONS *options, uint32_t size) {
    KIV_TRY(checkCacheSize(size));
    if (options != nullptr) options->distinctCacheSize = size;
    return sOKAY;
}

KIV_RETCODE b_configSetGroupByCacheSize(KIV_SQL_OPTIONS *options, uint32_t size) {
    KIV_TRY(checkCacheSize(size));
    if (options != nullptr) options->groupByCacheSize = size;
    return sOKAY;
}

KIV_RETCODE b_configSetOrderByCacheSize(KIV_SQL_OPTIONS *options, uint32_t size) {
    KIV_TRY(checkCacheSize(size));
    if (options != nullptr) options->orderByCacheSize = size;
    return sOKAY;
}

KIV_RETCODE b_configSetSortCost(KIV_SQL_OPTIONS *options, double factor) {
    // Written as a negated range on purpose: a NaN makes both comparisons false, so the negation
    // refuses it. The form "factor < 0.0 || factor > 1.0" would let it through. Exactly 0.0 and
    // 1.0 are accepted.
    if (!(factor >= 0.0 && factor <= 1.0)) return eSQL_SORTCOST; // NaN too
    if (options != nullptr) options->optSortFactor = factor;
    return sOKAY;
}

KIV_RETCODE b_configSetSlotsPerCacheNode(KIV_SQL_OPTIONS *options, uint32_t slots) {
    // Both limits are themselves valid slot counts. The error is eRANGE, not the eSQL_CACHESIZE of
    // the cache sizes.
    if (slots < KIV_SQL_MIN_CACHE_SLOTS || slots > KIV_SQL_MAX_CACHE_SLOTS) return eRANGE;
    if (options != nullptr) options->cacheSlots = slots;
    return sOKAY;
}

// The whole int32_t range is stored as given, negative numbers included, so this call has no
// failing case.
KIV_RETCODE b_configSetDebugMode(KIV_SQL_OPTIONS *options, int32_t mode) {
    if (options != nullptr) options->debugOpt = mode;
    return sOKAY;
}

KIV_RETCODE b_configSetOptThreshold(KIV_SQL_OPTIONS *options, int32_t threshold) {
    if (options != nullptr) options->optThreshold = threshold;
    return sOKAY;
}

KIV_RETCODE b_configSetTransDefault(KIV_SQL_OPTIONS *options, KIV_TRANS_TYPE type) {
    // The three root types are named one by one, so other values of KIV_TRANS_TYPE are refused
    // wherever they stand in the enumeration.
    if (type != KIV_TRANS_ROOT_UPDATE && type != KIV_TRANS_ROOT_READ && type != KIV_TRANS_ROOT_SNAPSHOT)
        return eINVOPTIONVALUE;
    if (options != nullptr) options->transDefault = type;
    return sOKAY;
}

KIV_RETCODE b_configSetDefaultOpenMode(KIV_SQL_OPTIONS *options, KIV_OPEN_MODE mode) {
    // Listed by name for the same reason as the transaction types: a further open mode is refused
    // until it is added here and in checkSqlOptions.
    if (mode != KIV_OPEN_SHARED && mode != KIV_OPEN_EXCLUSIVE && mode != KIV_OPEN_READONLY) return eINVOPTIONVALUE;
    if (options != nullptr) options->defaultOpenMode = mode;
    return sOKAY;
}

KIV_RETCODE b_configSetIgnoreImpError(KIV_SQL_OPTIONS *options, KIV_BOOL_T on) {
    if (options != nullptr) options->ignoreImpError = normal(on);
    return sOKAY;
}

KIV_RETCODE b_configSetGenProcCFile(KIV_SQL_OPTIONS *options, KIV_BOOL_T on) {
    if (options != nullptr) options->genProcCFile = normal(on);
    return sOKAY;
}

KIV_RETCODE b_configSetOptimizeParameters(KIV_SQL_OPTIONS *options, KIV_BOOL_T on) {
    if (options != nullptr) options->optParams = normal(on);
    return sOKAY;
}

KIV_RETCODE b_configSetTransIsoLevel(KIV_SQL_OPTIONS *options, ZSQL_TRANS_LEVEL level) {
    // Relies on the order of the enumerators, as checkSqlOptions does. A level added outside these
    // two ends needs both tests changed.
    if (level < transLevelSerializable || level > transLevelSnapshot) return eINVOPTIONVALUE;
    if (options != nullptr) options->transIsoLevel = level;
    return sOKAY;
}

KIV_RETCODE b_configSetRoundingMode(KIV_SQL_OPTIONS *options, KIV_BCD_ROUNDING_MODE mode) {
    // The ends of the range are the first and last rounding modes known here.
    // b_optionGetRoundingModeFromString yields modes inside this range, so the refusal concerns
    // typed callers.
    if (mode < KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN || mode > KIV_BCD_ROUND_TOWARDS_ZERO) return eINVOPTIONVALUE;
    if (options != nullptr) options->roundingMode = mode;
    return sOKAY;
}

// ---- words ----

KIV_RETCODE b_optionGetSnapshotModeFromString(const char *text, KIV_BOOL_T *useSnapshot) {
    // The output is written only on a match, so after an error the caller's variable still has its
    // old value. The other word readers below behave the same way.
    if (text == nullptr || useSnapshot == nullptr) return eINVNULLARG;
    if (equalNoCase(text, "manual"))
        *useSnapshot = KIV_FALSE;
    else if (equalNoCase(text, "auto"))
        *useSnapshot = KIV_TRUE;
    else
        return eBADSNAPSHOTMODE;
    return sOKAY;
}

KIV_RETCODE b_optionGetTransTypeFromString(const char *text, KIV_TRANS_TYPE *type) {
    // There is no default for an empty text here: it matches none of the words and gives
    // eINVOPTIONVALUE, unlike the isolation level and the rounding mode.
    if (text == nullptr || type == nullptr) return eINVNULLARG;
    if (equalNoCase(text, "UPDATE"))
        *type = KIV_TRANS_ROOT_UPDATE;
    else if (equalNoCase(text, "READ"))
        *type = KIV_TRANS_ROOT_READ;
    else if (equalNoCase(text, "SNAPSHOT"))
        *type = KIV_TRANS_ROOT_SNAPSHOT;
    else
        return eINVOPTIONVALUE;
    return sOKAY;
}

KIV_RETCODE b_optionGetTransIsoLevelFromString(const char *text, ZSQL_TRANS_LEVEL *level) {
    if (text == nullptr || level == nullptr) return eINVNULLARG;
    // An empty text counts as SERIALIZABLE, the same level that setDefaults stores. A changed
    // default would have to be changed here as well.
    if (text[0] == '\0' || equalNoCase(text, "SERIALIZABLE"))
        *level = transLevelSerializable;
    else if (equalNoCase(text, "READ_COMMITTED"))
        *level = transLevelReadCommitted;
    else if (equalNoCase(text, "READ_UNCOMMITTED"))
        *level = transLevelReadUncommitted;
    else
        return eINVOPTIONVALUE;
    return sOKAY;
}

KIV_RETCODE b_optionGetRoundingModeFromString(const char *text, KIV_BCD_ROUNDING_MODE *mode) {
    if (text == nullptr || mode == nullptr) return eINVNULLARG;
    // An empty text selects the default mode, in step with setDefaults.
    if (text[0] == '\0' || equalNoCase(text, "NEAREST_TIES_TO_EVEN"))
        *mode = KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN;
    else if (equalNoCase(text, "NEAREST_TIES_AWAY_FROM_ZERO"))
        *mode = KIV_BCD_ROUND_NEAREST_TIES_AWAY_FROM_ZERO;
    else if (equalNoCase(text, "UP"))
        *mode = KIV_BCD_ROUND_UP;
    else if (equalNoCase(text, "DOWN"))
        *mode = KIV_BCD_ROUND_DOWN;
    else if (equalNoCase(text, "TOWARDS_ZERO"))
        *mode = KIV_BCD_ROUND_TOWARDS_ZERO;
    else
        return eINVOPTIONVALUE;
    return sOKAY;
}

KIV_RETCODE b_optionGetOpenModeFromString(const char *text, KIV_OPEN_MODE *mode) {
    if (text == nullptr || mode == nullptr) return eINVNULLARG;
    // SHARED and READWRITE are two words for one mode, so the typed record cannot tell which of
    // them was written.
    if (equalNoCase(text, "SHARED") || equalNoCase(text, "READWRITE"))
        *mode = KIV_OPEN_SHARED;
    else if (equalNoCase(text, "EXCLUSIVE"))
        *mode = KIV_OPEN_EXCLUSIVE;
    else if (equalNoCase(text, "READONLY"))
        *mode = KIV_OPEN_READONLY;
    else
        return eINVOPTIONVALUE;
    return sOKAY;
}

// ---- from text ----

KIV_RETCODE b_configSetAutocommitFromString(KIV_SQL_OPTIONS *options, const char *text) {
    // The lambda captures options by reference, which is sound because parseAndSet calls it before
    // returning and does not store it. options may be null; the text is then parsed and checked
    // without being stored.
    return parseAndSet<KIV_BOOL_T>(text, b_keyvalueGetBooleanFromString,
                                   [&](KIV_BOOL_T v) { return b_configSetAutocommit(options, v); });
}

// An unknown word is refused by the parser with eBADSNAPSHOTMODE. The typed setter behind it has
// no failing case.
KIV_RETCODE b_configSetSnapshotModeFromString(KIV_SQL_OPTIONS *options, const char *text) {
    return parseAndSet<KIV_BOOL_T>(text, b_optionGetSnapshotModeFromString,
                                   [&](KIV_BOOL_T v) { return b_configSetSnapshotMode(options, v); });
}

// The parser yields two values, format and separator, so this does not go through parseAndSet,
// which carries one. Both reach the record through a single call of the typed setter.
KIV_RETCODE b_configSetDateFormatFromString(KIV_SQL_OPTIONS *options, const char *text) {
    // The starting values are the pair that setDefaults uses.
    KIV_DATE_FORMAT format = KIV_YYYYMMDD;
    char separator = '-';
    KIV_TRY(kiv_dateParseFormatString(text, &format, &separator));
    return b_configSetDateFormat(options, format, separator);
}

KIV_RETCODE b_configSetTimeFormatFromString(KIV_SQL_OPTIONS *options, const char *text) {
    return parseAndSet<KIV_TIME_FORMAT>(text, kiv_timeParseFormatString,
                                        [&](KIV_TIME_FORMAT v) { return b_configSetTimeFormat(options, v); });
}

// eBADWILDALL can come from either step: "%%" fails in oneCharacter because of its length, "x"
// fails in b_configSetWildAll because of its value.
KIV_RETCODE b_configSetWildAllFromString(KIV_SQL_OPTIONS *options, const char *text) {
    char c = 0;
    KIV_TRY(oneCharacter(text, eBADWILDALL, &c));
    return b_configSetWildAll(options, c);
}

KIV_RETCODE b_configSetWildOneFromString(KIV_SQL_OPTIONS *options, const char *text) {
    char c = 0;
    KIV_TRY(oneCharacter(text, eBADWILDONE, &c));
    return b_configSetWildOne(options, c);
}

KIV_RETCODE b_configSetReserveBytesFromString(KIV_SQL_OPTIONS *options, const char *text) {
    return parseAndSet<uint64_t>(text, parseUInt64, [&](uint64_t v) { return b_configSetReserveBytes(options, v); });
}

// Two kinds of failure are possible: a text that is no number returns the code of parseUInt32, and
// a number below the minimum returns eSQL_CACHESIZE from the typed setter.
KIV_RETCODE b_configSetDistinctCacheSizeFromString(KIV_SQL_OPTIONS *options, const char *text) {
    return parseAndSet<uint32_t>(text, parseUInt32,
                                 [&](uint32_t v) { return b_configSetDistinctCacheSize(options, v); });
}

KIV_RETCODE b_configSetGroupByCacheSizeFromString(KIV_SQL_OPTIONS *options, const char *text) {
    return parseAndSet<uint32_t>(text, parseUInt32,
                                 [&](uint32_t v) { return b_configSetGroupByCacheSize(options, v); });
}

KIV_RETCODE b_configSetOrderByCacheSizeFromString(KIV_SQL_OPTIONS *options, const char *text) {
    return parseAndSet<uint32_t>(text, parseUInt32,
                                 [&](uint32_t v) { return b_configSetOrderByCacheSize(options, v); });
}

KIV_RETCODE b_configSetSortCostFromString(KIV_SQL_OPTIONS *options, const char *text) {
    // Tested here because decimalNumber reads through the pointer at once.
    if (text == nullptr) return eINVNULLARG;
    // The whole text must be the number: "0.5x" is refused, not read as 0.5.
    if (!decimalNumber(text)) return eINVSTRING;
    double factor = 0;
    KIV_TRY(psp_strtod(text, &factor));
    // Zero in whatever spelling, such as "0", "0.0" or "0e5", is refused as a text with
    // eINVSTRING, although the typed setter accepts 0.0.
    if (factor == 0.0) return eINVSTRING;
    // The range is left to the typed setter: "0.5" is stored, while "1.5" passes the form test, is
    // read as 1.5 and returns eSQL_SORTCOST.
    return b_configSetSortCost(options, factor);
}

// A number outside the slot limits gives the eRANGE of the typed setter, after the text itself has
// been read successfully.
KIV_RETCODE b_configSetSlotsPerCacheNodeFromString(KIV_SQL_OPTIONS *options, const char *text) {
    return parseAndSet<uint32_t>(text, parseUInt32,
                                 [&](uint32_t v) { return b_configSetSlotsPerCacheNode(options, v); });
}

KIV_RETCODE b_configSetDebugModeFromString(KIV_SQL_OPTIONS *options, const char *text) {
    return parseAndSet<int32_t>(text, parseInt32, [&](int32_t v) { return b_configSetDebugMode(options, v); });
}

KIV_RETCODE b_configSetOptThresholdFromString(KIV_SQL_OPTIONS *options, const char *text) {
    return parseAndSet<int32_t>(text, parseInt32, [&](int32_t v) { return b_configSetOptThreshold(options, v); });
}

KIV_RETCODE b_configSetGenProcCFileFromString(KIV_SQL_OPTIONS *options, const char *text) {
    return parseAndSet<KIV_BOOL_T>(text, b_keyvalueGetBooleanFromString,
                                   [&](KIV_BOOL_T v) { return b_configSetGenProcCFile(options, v); });
}

// Takes the same boolean words as the other flags, since they all read through
// b_keyvalueGetBooleanFromString. A word added there is accepted by each of them.
KIV_RETCODE b_configSetOptimizeParametersFromString(KIV_SQL_OPTIONS *options, const char *text) {
    return parseAndSet<KIV_BOOL_T>(text, b_keyvalueGetBooleanFromString,
                                   [&](KIV_BOOL_T v) { return b_configSetOptimizeParameters(options, v); });
}

KIV_RETCODE b_configSetIgnoreImpErrorFromString(KIV_SQL_OPTIONS *options, const char *text) {
    return parseAndSet<KIV_BOOL_T>(text, b_keyvalueGetBooleanFromString,
                                   [&](KIV_BOOL_T v) { return b_configSetIgnoreImpError(options, v); });
}

// The word reader can yield only the three types the typed setter admits, so a failure comes from
// the text.
KIV_RETCODE b_configSetTransDefaultFromString(KIV_SQL_OPTIONS *options, const char *text) {
    return parseAndSet<KIV_TRANS_TYPE>(text, b_optionGetTransTypeFromString,
                                       [&](KIV_TRANS_TYPE v) { return b_configSetTransDefault(options, v); });
}

KIV_RETCODE b_configSetDefaultOpenModeFromString(KIV_SQL_OPTIONS *options, const char *text) {
    return parseAndSet<KIV_OPEN_MODE>(text, b_optionGetOpenModeFromString,
                                      [&](KIV_OPEN_MODE v) { return b_configSetDefaultOpenMode(options, v); });
}

// An empty text is not an error here: the word reader turns it into transLevelSerializable.
KIV_RETCODE b_configSetTransIsoLevelFromString(KIV_SQL_OPTIONS *options, const char *text) {
    return parseAndSet<ZSQL_TRANS_LEVEL>(text, b_optionGetTransIsoLevelFromString,
                                         [&](ZSQL_TRANS_LEVEL v) { return b_configSetTransIsoLevel(options, v); });
}

KIV_RETCODE b_configSetRoundingModeFromString(KIV_SQL_OPTIONS *options, const char *text) {
    return parseAndSet<KIV_BCD_ROUNDING_MODE>(text, b_optionGetRoundingModeFromString, [&](KIV_BCD_ROUNDING_MODE v) {
        return b_configSetRoundingMode(options, v);
    });
}

// ---- records and appliers ----

KIV_EXPORT KIV_RETCODE b_configInitializeSQL(KIV_SQL_OPTIONS *options, const KIV_SQL_SETTINGS *settings, PSP_MEMTAG) {
    if (options == nullptr) return eINVNULLARG;
    // The defaults go in before any text is read, so a setting that is null simply keeps its
    // default. Swapping the order would wipe the settings out.
    setDefaults(options);
    // Having no settings record is a normal case and leaves the pure defaults.
    if (settings == nullptr) return sOKAY;
    using FromString = KIV_RETCODE (*)(KIV_SQL_OPTIONS *, const char *);
    // Pairs one settings text with the setter that understands it, so the loop below can treat the
    // options alike.
    struct Step {
        const char *text;
        FromString set;
    };
    // A settings text takes effect only if it has a row here. No two rows write the same option,
    // so their order decides just which error is reported when several texts are bad.
    const Step steps[] = {
        {settings->autocommit, b_configSetAutocommitFromString},
        {settings->date_format, b_configSetDateFormatFromString},
        {settings->time_format, b_configSetTimeFormatFromString},
        {settings->distinctCacheSize, b_configSetDistinctCacheSizeFromString},
        {settings->groupByCacheSize, b_configSetGroupByCacheSizeFromString},
        {settings->orderByCacheSize, b_configSetOrderByCacheSizeFromString},
        {settings->cacheSlots, b_configSetSlotsPerCacheNodeFromString},
        {settings->wildAll, b_configSetWildAllFromString},
        {settings->wildOne, b_configSetWildOneFromString},
        {settings->optSortFactor, b_configSetSortCostFromString},
        {settings->optThreshold, b_configSetOptThresholdFromString},
        {settings->debugOpt, b_configSetDebugModeFromString},
        {settings->transDefault, b_configSetTransDefaultFromString},
        {settings->defaultOpenMode, b_configSetDefaultOpenModeFromString},
        {settings->reserveBytes, b_configSetReserveBytesFromString},
        {settings->ignoreImpError, b_configSetIgnoreImpErrorFromString},
        {settings->genProcCFile, b_configSetGenProcCFileFromString},
        {settings->optParams, b_configSetOptimizeParametersFromString},
        {settings->transIsoLevel, b_configSetTransIsoLevelFromString},
        {settings->roundingMode, b_configSetRoundingModeFromString},
        {settings->useSnapshot, b_configSetSnapshotModeFromString},
    };
    // The first bad text ends the call with its code. Nothing is rolled back: options from earlier
    // rows keep their new values and those from later rows keep their defaults, so after a failure
    // the record is a mixture.
    for (const Step &step : steps)
        if (step.text != nullptr) KIV_TRY(step.set(options, step.text));
    KIV_CHECK(checkSqlOptions(options));
    return sOKAY;
}

// Applies one key of kv to the typed record. row selects the case by its value and supplies the
// name under which kv is read. Each case gives a helper two callables, one that stores the value
// through the setter with its checks and one that puts the default back.
KIV_RETCODE b_optionProcessSQLConfigKeyValue(KIV_SQL_OPTIONS *options, B_KEYVALUE kv, const KIV_CONFIG_OPT_KEY *row,
                                             PSP_MEMTAG tag) {
    if (options == nullptr || kv == nullptr || row == nullptr) return eINVNULLARG;
    // A row of another class is refused before its value is compared with the SQL options.
    if (!ofClass(row, KIV_OPT_CLASS_SQL)) return eINVOPTION;
    const char *key = row->name;
    using FromString = KIV_RETCODE (*)(KIV_SQL_OPTIONS *, const char *);
    // A value read as text and handed to its FromString setter.
    auto text = [&](FromString set, auto reset) {
        // kept is set to false because the setters turn the text into a typed value: options holds
        // no pointer to t, so ownership of t does not pass to the record.
        return applyText(
            kv, key, tag,
            [&](char *t, bool *kept) {
                *kept = false;
                return set(options, t);
            },
            reset);
    };
    // The reset runs through the setter as well, so the helper needs no field address, and one
    // lambda serves the four flags that are read as booleans.
    auto flag = [&](KIV_RETCODE (*set)(KIV_SQL_OPTIONS *, KIV_BOOL_T), KIV_BOOL_T dflt) {
        return applyTyped<KIV_BOOL_T>(
            readBoolean(kv, key), [&](KIV_BOOL_T v) { return set(options, v); },
            [&] {
                (void)set(options, dflt); /* flag setters cannot fail */
            });
    };
    // Takes the setter and the field because they serve different ends: a value from kv passes the
    // setter's range test, while the reset writes dflt straight into the field. dflt must
    // therefore be valid by itself.
    auto u32 = [&](KIV_RETCODE (*set)(KIV_SQL_OPTIONS *, uint32_t), uint32_t *field, uint32_t dflt) {
        return applyTyped<uint32_t>(
            readUInt32(kv, key), [&](uint32_t v) { return set(options, v); }, [&] { *field = dflt; });
    };
    // Both options that use this have 0 as their default in setDefaults, so the reset value is not
    // a parameter.
    auto i32 = [&](KIV_RETCODE (*set)(KIV_SQL_OPTIONS *, int32_t), int32_t *field) {
        return applyTyped<int32_t>(
            readInt32(kv, key), [&](int32_t v) { return set(options, v); }, [&] { *field = 0; });
    };
    switch (row->value) {
        case KIV_OPT_AUTOCOMMIT:
            return flag(b_configSetAutocommit, KIV_FALSE);
        case KIV_OPT_IGNOREIMPERROR:
            return flag(b_configSetIgnoreImpError, KIV_FALSE);
        case KIV_OPT_GENPROCCFILE:
            return flag(b_configSetGenProcCFile, KIV_FALSE);
        case KIV_OPT_OPTIMIZEPARAMS:
            return flag(b_configSetOptimizeParameters, KIV_TRUE);
        case KIV_OPT_SNAPSHOT:
            return text(b_configSetSnapshotModeFromString, [&] { options->useSnapshot = KIV_FALSE; });
        case KIV_OPT_DATEFMT:
            // "dd,mm,yyyy" reads as a list; to this key it is a bad date format.
            if (b_keyvalueGetValue(kv, key, nullptr, 0) == eVALUEISLIST) return eINVDATEFMT;
            return text(b_configSetDateFormatFromString, [&] { options->date_format = KIV_YYYYMMDD; });
        case KIV_OPT_TIMEFMT:
            return text(b_configSetTimeFormatFromString, [&] { options->time_format = KIV_HHMMSSFFFF; });
        case KIV_OPT_WILDALL:
            return text(b_configSetWildAllFromString, [&] { options->wildAll = '%'; });
        case KIV_OPT_WILDONE:
            return text(b_configSetWildOneFromString, [&] { options->wildOne = '_'; });
        case KIV_OPT_RESERVEBYTES:
            // Spelled out in place because this is the one 64-bit option in the switch.
            return applyTyped<uint64_t>(
                readUInt64(kv, key), [&](uint64_t v) { return b_configSetReserveBytes(options, v); },
                [&] { options->reserveBytes = 0; });
        case KIV_OPT_DCACHESZ:
            return u32(b_configSetDistinctCacheSize, &options->distinctCacheSize, KIV_SQL_DEFAULT_CACHE_SIZE);
        case KIV_OPT_GCACHESZ:
            return u32(b_configSetGroupByCacheSize, &options->groupByCacheSize, KIV_SQL_DEFAULT_CACHE_SIZE);
        case KIV_OPT_OCACHESZ:
            return u32(b_configSetOrderByCacheSize, &options->orderByCacheSize, KIV_SQL_DEFAULT_CACHE_SIZE);
        case KIV_OPT_CACHESLOTS:
            return u32(b_configSetSlotsPerCacheNode, &options->cacheSlots, KIV_SQL_DEFAULT_CACHE_SLOTS);
        case KIV_OPT_SORTCOST:
            // Read as text and not as a number, so that the form test and the refusal of zero in
            // b_configSetSortCostFromString apply here too.
            return text(b_configSetSortCostFromString, [&] { options->optSortFactor = KIV_SQL_DEFAULT_SORT_COST; });
        case KIV_OPT_DEBUG:
            return i32(b_configSetDebugMode, &options->debugOpt);
        case KIV_OPT_THRESHOLD:
            return i32(b_configSetOptThreshold, &options->optThreshold);
        case KIV_OPT_TRANSDEFAULT:
            return text(b_configSetTransDefaultFromString, [&] { options->transDefault = KIV_TRANS_ROOT_UPDATE; });
        case KIV_OPT_DEFAULTOPENMODE:
            return text(b_configSetDefaultOpenModeFromString, [&] { options->defaultOpenMode = KIV_OPEN_SHARED; });
        case KIV_OPT_TRANSISOLEVEL:
            return text(b_configSetTransIsoLevelFromString, [&] { options->transIsoLevel = transLevelSerializable; });
        case KIV_OPT_ROUNDINGMODE:
            return text(b_configSetRoundingModeFromString,
                        [&] { options->roundingMode = KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN; });
        // Reached by a row of the SQL class that has no typed option in this switch.
        default:
            return eINVOPTION;
    }
}

// The counterpart of b_optionProcessSQLConfigKeyValue for the record of texts. It accepts the same
// keys and applies the same rules by calling the setters with a null options record. For example,
// "sortcostfactor" with the text "1.5" reaches b_configSetSortCost, which returns eSQL_SORTCOST.
KIV_EXPORT KIV_RETCODE b_optionProcessSQLSettingKeyValue(KIV_SQL_SETTINGS *settings, B_KEYVALUE kv,
                                                         const KIV_CONFIG_OPT_KEY *row, PSP_MEMTAG tag) {
    if (settings == nullptr || kv == nullptr || row == nullptr) return eINVNULLARG;
    if (!ofClass(row, KIV_OPT_CLASS_SQL)) return eINVOPTION;
    const char *key = row->name;
    using FromString = KIV_RETCODE (*)(KIV_SQL_OPTIONS *, const char *);
    // Text checked by its FromString setter and kept as written.
    auto text = [&](char **field, FromString check) {
        return settingText(field, kv, key, tag, [check](const char *t) { return check(nullptr, t); });
    };
    auto flag = [&](char **field) {
        // acceptAny() is enough because a boolean that could be read has no further range to
        // satisfy. The stored text is made from the typed value, not taken from the caller's
        // spelling.
        return settingTyped<KIV_BOOL_T>(field, tag, readBoolean(kv, key), acceptAny(), booleanWord(tag));
    };
    auto u32 = [&](char **field, KIV_RETCODE (*check)(KIV_SQL_OPTIONS *, uint32_t)) {
        // The number is read first, then checked by the typed setter with no record, and its text
        // is produced from the number by decimalU32.
        return settingTyped<uint32_t>(
            field, tag, readUInt32(kv, key), [check](uint32_t v) { return check(nullptr, v); }, decimalU32(tag));
    };
    // No check is passed because b_configSetDebugMode and b_configSetOptThreshold admit every
    // int32_t.
    auto i32 = [&](char **field) {
        return settingTyped<int32_t>(field, tag, readInt32(kv, key), acceptAny(), decimalI32(tag));
    };
    switch (row->value) {
        case KIV_OPT_AUTOCOMMIT:
            return flag(&settings->autocommit);
        case KIV_OPT_IGNOREIMPERROR:
            return flag(&settings->ignoreImpError);
        case KIV_OPT_GENPROCCFILE:
            return flag(&settings->genProcCFile);
        case KIV_OPT_OPTIMIZEPARAMS:
            return flag(&settings->optParams);
        case KIV_OPT_SNAPSHOT:
            return text(&settings->useSnapshot, b_configSetSnapshotModeFromString);
        case KIV_OPT_DATEFMT:
            // Called without a buffer since only the result code matters: a value such as
            // "dd,mm,yyyy" is seen as a list and must give the same eINVDATEFMT as in the typed
            // path.
            if (b_keyvalueGetValue(kv, key, nullptr, 0) == eVALUEISLIST) return eINVDATEFMT;
            return text(&settings->date_format, b_configSetDateFormatFromString);
        case KIV_OPT_TIMEFMT:
            return text(&settings->time_format, b_configSetTimeFormatFromString);
        case KIV_OPT_WILDALL:
            return text(&settings->wildAll, b_configSetWildAllFromString);
        case KIV_OPT_WILDONE:
            return text(&settings->wildOne, b_configSetWildOneFromString);
        case KIV_OPT_RESERVEBYTES:
            return settingTyped<uint64_t>(&settings->reserveBytes, tag, readUInt64(kv, key), acceptAny(),
                                          [tag](uint64_t v, char **out) {
                                              // uint64_t is unsigned long on some platforms and
                                              // unsigned long long on others, so the cast is what
                                              // makes the argument match "%llu" everywhere.
                                              return formatText(tag, out, "%llu", static_cast<unsigned long long>(v));
                                          });
        case KIV_OPT_DCACHESZ:
            return u32(&settings->distinctCacheSize, b_configSetDistinctCacheSize);
        case KIV_OPT_GCACHESZ:
            return u32(&settings->groupByCacheSize, b_configSetGroupByCacheSize);
        case KIV_OPT_OCACHESZ:
            return u32(&settings->orderByCacheSize, b_configSetOrderByCacheSize);
        case KIV_OPT_CACHESLOTS:
            return u32(&settings->cacheSlots, b_configSetSlotsPerCacheNode);
        case KIV_OPT_SORTCOST:
            return text(&settings->optSortFactor, b_configSetSortCostFromString);
        case KIV_OPT_DEBUG:
            return i32(&settings->debugOpt);
        case KIV_OPT_THRESHOLD:
            return i32(&settings->optThreshold);
        case KIV_OPT_TRANSDEFAULT:
            return text(&settings->transDefault, b_configSetTransDefaultFromString);
        case KIV_OPT_DEFAULTOPENMODE:
            return text(&settings->defaultOpenMode, b_configSetDefaultOpenModeFromString);
        case KIV_OPT_TRANSISOLEVEL:
            return text(&settings->transIsoLevel, b_configSetTransIsoLevelFromString);
        case KIV_OPT_ROUNDINGMODE:
            return text(&settings->roundingMode, b_configSetRoundingModeFromString);
        // The cases above must stay in step with those of the typed switch; a key handled in just
        // one of them could be set in one record and refused for the other.
        default:
            return eINVOPTION;
    }
}

// The typed options set in this code are plain values, so an assignment copies them without memory
// to allocate or free. With either pointer null the call does nothing.
void b_optionCopySQLConfig(KIV_SQL_OPTIONS *dest, const KIV_SQL_OPTIONS *src) {
    if (dest != nullptr && src != nullptr) *dest = *src;
}

// Makes dest own copies of its own on tag. dest must already hold valid fields, because its old
// texts are released first, and those texts must belong to the same tag. dest and src have to be
// two different records, since the release comes before the copying.
KIV_EXPORT KIV_RETCODE b_optionCopySQLSettings(KIV_SQL_SETTINGS *dest, const KIV_SQL_SETTINGS *src, PSP_MEMTAG tag) {
    if (dest == nullptr || src == nullptr) return eINVNULLARG;
    const auto to = settingsFields(dest);
    const auto from = settingsFields(src);
    for (char **field : to) freeText(field, tag);
    // Index i names the same field in both lists because both come from settingsFields. If a copy
    // fails, its code is returned and the copies made so far stay in dest, to be freed by whoever
    // owns that record.
    for (size_t i = 0; i < to.size(); ++i) KIV_TRY(copyText(*from[i], tag, to[i]));
    return sOKAY;
}

} // extern "C"
