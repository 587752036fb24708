// db_tfs_config.cpp - the options of a database on a file server, typed and
// as settings texts, and the option text sent to the file server (see
// db_tfs_config.h).
#include "base/options/db_tfs_config.h"

#include <array>

#include "base/options/config_int.h"
#include "psp/psp.h"

using namespace kiv::opt;

namespace {

// Carries the options of a database on a file server through three forms: typed configuration,
// settings texts, and the "key=value" text made from one parsed option. Both appliers switch on
// the value of an option key row, read the text under the row's name and pass the result to a
// setter; an empty value restores the default in the configuration and removes the text in the
// settings. Numeric settings setters borrow their range checks from the configuration setters,
// called with a null record. A new text is made on the caller's memory tag before the old one is
// replaced, so a failed step leaves the field unchanged.
struct MediumWord {
    KIV_PRIVATE_STORAGE_MEDIA medium;
    const char *word;
};
// The table is searched both ways, by medium in mediumWord and by word in
// b_storageMediaFromString, and the first match wins, so media and words must each stay unique. A
// medium with no row here is refused by b_configSetStorageMedia as well, so a new medium needs its
// row before it can be set.
constexpr MediumWord kMedia[] = {
    {KIV_PRIVATE_STORE_UNSPECIFIED, ""},
    {KIV_PRIVATE_STORE_ON_DISK, "ONDISK"},
    {KIV_PRIVATE_STORE_IN_MEM_VOLATILE, "INMEMORY_VOLATILE"},
    {KIV_PRIVATE_STORE_IN_MEM_LOAD, "INMEMORY_LOAD"},
    {KIV_PRIVATE_STORE_IN_MEM_PERSIST, "INMEMORY_PERSIST"},
    {KIV_PRIVATE_STORE_IN_MEM_KEEP, "INMEMORY_KEEP"},
};

// A null result means that the medium is unknown, and b_configSetStorageMedia uses just that as
// its validity test. The unspecified medium has a row of its own, so it yields a word and counts
// as valid.
const char *mediumWord(KIV_PRIVATE_STORAGE_MEDIA medium) {
    for (const MediumWord &m : kMedia)
        if (m.medium == medium) return m.word;
    return nullptr;
}

// A settings field set from a checked value: removed with clear, else the
// text that format makes.
template <typename Format>
KIV_RETCODE storeSetting(KIV_DB_TFS_SETTINGS *settings, char *KIV_DB_TFS_SETTINGS::*field, KIV_BOOL_T clear,
                         KIV_RETCODE check, PSP_MEMTAG tag, Format format) {
    // clear is tested before check because callers clear with a placeholder value that may be out
    // of range. An empty pack file size, for example, arrives as 0 with clear set; its check holds
    // eINVOPTIONVALUE, but the field is removed and the result is sOKAY.
    if (clear != KIV_FALSE) {
        if (settings != nullptr) freeText(&(settings->*field), tag);
        return sOKAY;
    }
    KIV_TRY(check);
    // With no record the call ends here as a pure check of the value: nothing is formatted or
    // allocated.
    if (settings == nullptr) return sOKAY;
    char *text = nullptr;
    // The new text is made first and the field changed last, so when format fails the record still
    // owns its old text.
    KIV_TRY(format(&text));
    replaceText(&(settings->*field), text, tag);
    return sOKAY;
}

KIV_RETCODE storeU32(KIV_DB_TFS_SETTINGS *s, char *KIV_DB_TFS_SETTINGS::*field, uint32_t v, KIV_BOOL_T clear,
                     KIV_RETCODE check, PSP_MEMTAG tag) {
    // The format callback captures by reference, which holds because storeSetting calls it before
    // returning and does not keep it.
    return storeSetting(s, field, clear, check, tag, [&](char **out) { return formatText(tag, out, "%u", v); });
}

KIV_RETCODE storeBool(KIV_DB_TFS_SETTINGS *s, char *KIV_DB_TFS_SETTINGS::*field, KIV_BOOL_T v, KIV_BOOL_T clear,
                      PSP_MEMTAG tag) {
    return storeSetting(s, field, clear, sOKAY, tag, [&](char **out) { return booleanText(v, tag, out); });
}

// A settings word checked by parse and kept as written; NULL removes it.
template <typename Parse>
KIV_RETCODE storeWord(KIV_DB_TFS_SETTINGS *settings, char **field, const char *text, PSP_MEMTAG tag, Parse parse) {
    // Here a null text plays the part of the clear flag in storeSetting. field may itself be null
    // when settings is null, so it must not be used before the test of settings, on this path or
    // on the one below.
    if (text == nullptr) {
        if (settings != nullptr) freeText(field, tag);
        return sOKAY;
    }
    // parse only judges the word; its result is dropped and the caller's own spelling is stored.
    // "OnDisk" is thus accepted as a storage medium and kept as "OnDisk", not as the "ONDISK" of
    // the table.
    KIV_TRY(parse(text));
    if (settings == nullptr) return sOKAY;
    char *copy = nullptr;
    // Copying before replaceText matters if text is the very string the field holds now: it is
    // still readable while the copy is made.
    KIV_TRY(copyText(text, tag, &copy));
    replaceText(field, copy, tag);
    return sOKAY;
}

// One key of the settings from a value of type T read from kv: an empty
// value clears the field, a value read is handed to the settings setter.
template <typename T, typename Read, typename Store>
KIV_RETCODE settingValue(Read read, Store store) {
    // v starts at zero so that the clearing call below has a defined value to pass. Setters ignore
    // it then, because storeSetting looks at the clear flag first.
    T v{};
    const KIV_RETCODE rc = read(&v);
    if (rc == sKVNOVALUE) return store(v, KIV_TRUE);
    if (rc != sOKAY) return toSettingValue(rc);
    // Failures of the read and of the setter both go through toSettingValue, so a refused range
    // and an unreadable value are reported in the terms of the settings record. The clearing call
    // above returns its code directly.
    return toSettingValue(store(v, KIV_FALSE));
}

// Being a template over the record type, this serves a const source and a writable destination
// alike. Both arrays come from the same list, so index i names the same field in each, which the
// pairwise copy in b_optionCopyDbTFSSettings depends on.
template <typename Settings>
auto settingsFields(Settings *s) {
    return std::array{&s->db_size,
                      &s->vacuum_percentage,
                      &s->vacuum_read_chunk_size,
                      &s->vacuum_write_chunk_size,
                      &s->vacuum_wait,
                      &s->pack_write_chunk_size,
                      &s->pack_file_size,
                      &s->idindex_flush_threshold_on_close,
                      &s->idindex_flush_threshold,
                      &s->idindex_cache_size,
                      &s->storage_media,
                      &s->durability,
                      &s->rebuild_idindex,
                      &s->drop,
                      &s->lock_timeout};
}
// A field added to the record breaks the build here until the count is changed. The assertion sees
// only the size of the record, not the list above, so the list has to be extended in the same
// step; a field left out of it would be neither copied nor freed by the whole-record functions.
static_assert(sizeof(KIV_DB_TFS_SETTINGS) == 15 * sizeof(char *), "every settings field is in settingsFields");

// The largest text a settings word or the time-out word is read as.
constexpr size_t kWordBuffer = 256;

} // namespace

extern "C" {

// Writes every field without reading any, so the record may be uninitialised memory on entry.
KIV_EXPORT void b_optionInitializeDbTFS(KIV_DB_TFS_CONFIGURATION *config) {
    if (config == nullptr) return;
    config->db_size = KIV_DB_TFS_DEFAULT_DB_SIZE;
    config->vacuum_percentage = KIV_DB_TFS_DEFAULT_VACUUM_PERCENTAGE;
    config->vacuum_read_chunk_size = KIV_DB_TFS_DEFAULT_VACUUM_READ_CHUNK_SIZE;
    config->vacuum_write_chunk_size = KIV_DB_TFS_DEFAULT_VACUUM_WRITE_CHUNK_SIZE;
    config->vacuum_wait = KIV_DB_TFS_DEFAULT_VACUUM_WAIT;
    // The defaults are assigned directly and skip the setters. For the pack file size this means
    // that the constant must already count units of 16 bytes, because the shift done in
    // b_configSetPackFileSize is not applied to it.
    config->pack_write_chunk_size = KIV_DB_TFS_DEFAULT_PACK_WRITE_CHUNK_SIZE;
    config->pack_file_size = KIV_DB_TFS_DEFAULT_PACK_FILE_SIZE;
    config->idindex_flush_threshold_on_close = KIV_DB_TFS_DEFAULT_IDINDEX_FLUSH_ON_CLOSE;
    config->idindex_flush_threshold = KIV_DB_TFS_DEFAULT_IDINDEX_FLUSH_THRESHOLD;
    config->idindex_cache_size = KIV_DB_TFS_DEFAULT_IDINDEX_CACHE_SIZE;
    config->storage_media = KIV_PRIVATE_STORE_UNSPECIFIED;
    config->durability = KIV_TRANS_DURABLE;
    config->rebuild_idindex = KIV_FALSE;
    config->drop = KIV_FALSE;
    config->lock_timeout = KIV_DB_TFS_DEFAULT_LOCK_TIMEOUT;
}

// ---- typed setters ----

KIV_RETCODE b_configSetDbSize(KIV_DB_TFS_CONFIGURATION *config, uint64_t size) {
    if (config != nullptr) config->db_size = size;
    return sOKAY;
}

// The value is unsigned, so only the upper end needs a test: 0 and 100 pass, 101 is refused.
KIV_RETCODE b_configSetVacuumPercentage(KIV_DB_TFS_CONFIGURATION *config, uint32_t percent) {
    if (percent > 100) return eINVOPTIONVALUE;
    if (config != nullptr) config->vacuum_percentage = percent;
    return sOKAY;
}

// There is no limit to check, yet the function returns a code because the configuration applier
// calls all its 32-bit setters through one function pointer type.
KIV_RETCODE b_configSetVacuumReadChunkSize(KIV_DB_TFS_CONFIGURATION *config, uint32_t size) {
    if (config != nullptr) config->vacuum_read_chunk_size = size;
    return sOKAY;
}

KIV_RETCODE b_configSetVacuumWriteChunkSize(KIV_DB_TFS_CONFIGURATION *config, uint32_t size) {
    if (config != nullptr) config->vacuum_write_chunk_size = size;
    return sOKAY;
}

KIV_RETCODE b_configSetPackWriteChunkSize(KIV_DB_TFS_CONFIGURATION *config, uint32_t size) {
    if (config != nullptr) config->pack_write_chunk_size = size;
    return sOKAY;
}

// The limits apply to bytes, but the field holds units of 16 bytes. A size of 1048576, if the
// limits admit it, is stored as 65536, and 1048583 gives the same 65536 because the low four bits
// are dropped. Code that reads the field has to multiply by 16 to get bytes again.
KIV_RETCODE b_configSetPackFileSize(KIV_DB_TFS_CONFIGURATION *config, uint32_t bytes) {
    if (bytes < KIV_DB_TFS_MIN_PACK_FILE_BYTES || bytes > KIV_DB_TFS_MAX_PACK_FILE_BYTES) return eINVOPTIONVALUE;
    if (config != nullptr) config->pack_file_size = bytes >> 4;
    return sOKAY;
}

KIV_RETCODE b_configSetIdindexFlushOnClose(KIV_DB_TFS_CONFIGURATION *config, uint32_t size) {
    if (config != nullptr) config->idindex_flush_threshold_on_close = size;
    return sOKAY;
}

KIV_RETCODE b_configSetIdindexFlushThreshold(KIV_DB_TFS_CONFIGURATION *config, uint32_t size) {
    if (config != nullptr) config->idindex_flush_threshold = size;
    return sOKAY;
}

KIV_RETCODE b_configSetIdindexCacheSize(KIV_DB_TFS_CONFIGURATION *config, uint32_t size) {
    if (size < KIV_DB_TFS_MIN_IDINDEX_CACHE_SIZE) return eINVOPTIONVALUE;
    if (config != nullptr) config->idindex_cache_size = size;
    return sOKAY;
}

KIV_RETCODE b_configSetStorageMedia(KIV_DB_TFS_CONFIGURATION *config, KIV_PRIVATE_STORAGE_MEDIA medium) {
    if (mediumWord(medium) == nullptr) return eINVOPTIONVALUE;
    if (config != nullptr) config->storage_media = medium;
    return sOKAY;
}

// The three values are compared one by one because a caller can pass any integer cast to the
// enumeration; anything else is refused before the record is touched.
KIV_RETCODE b_configSetDurability(KIV_DB_TFS_CONFIGURATION *config, KIV_TRANS_DURABILITY durability) {
    if (durability != KIV_TRANS_DURABLE && durability != KIV_TRANS_CONSISTENT && durability != KIV_TRANS_UNSAFE)
        return eINVOPTIONVALUE;
    if (config != nullptr) config->durability = durability;
    return sOKAY;
}

KIV_RETCODE b_configSetRebuildIdIndex(KIV_DB_TFS_CONFIGURATION *config, KIV_BOOL_T on) {
    // Any value other than KIV_FALSE is stored as KIV_TRUE, so later code may compare the field
    // with either constant.
    if (config != nullptr) config->rebuild_idindex = on != KIV_FALSE ? KIV_TRUE : KIV_FALSE;
    return sOKAY;
}

KIV_RETCODE b_configSetDrop(KIV_DB_TFS_CONFIGURATION *config, KIV_BOOL_T on) {
    if (config != nullptr) config->drop = on != KIV_FALSE ? KIV_TRUE : KIV_FALSE;
    return sOKAY;
}

KIV_RETCODE b_configSetTimeout(KIV_DB_TFS_CONFIGURATION *config, int32_t timeout) {
    // -1 is the lowest value let through and stands for waiting without limit: the settings
    // applier turns the word "inf" into it. -2 and below are refused.
    if (timeout < -1) return eINVOPTIONVALUE;
    if (config != nullptr) config->lock_timeout = timeout;
    return sOKAY;
}

// ---- settings setters ----

KIV_RETCODE b_settingsSetDbSize(KIV_DB_TFS_SETTINGS *settings, uint64_t size, KIV_BOOL_T clear, PSP_MEMTAG tag) {
    return storeSetting(settings, &KIV_DB_TFS_SETTINGS::db_size, clear, sOKAY, tag, [&](char **out) {
        // uint64_t is not the same type as unsigned long long on every platform, so the cast makes
        // the argument match "%llu".
        return formatText(tag, out, "%llu", static_cast<unsigned long long>(size));
    });
}

KIV_RETCODE b_settingsSetVacuumPercentage(KIV_DB_TFS_SETTINGS *settings, uint32_t percent, KIV_BOOL_T clear,
                                          PSP_MEMTAG tag) {
    // With a null record the configuration setter only checks, which keeps the limit in one place.
    // The check runs even when clear is set, but storeSetting then ignores it: 150 without clear
    // gives eINVOPTIONVALUE, while 150 with clear removes the setting and gives sOKAY.
    return storeU32(settings, &KIV_DB_TFS_SETTINGS::vacuum_percentage, percent, clear,
                    b_configSetVacuumPercentage(nullptr, percent), tag);
}

KIV_RETCODE b_settingsSetVacuumReadChunkSize(KIV_DB_TFS_SETTINGS *settings, uint32_t size, KIV_BOOL_T clear,
                                             PSP_MEMTAG tag) {
    // sOKAY as the check says that every 32-bit value is valid, in step with
    // b_configSetVacuumReadChunkSize. If a limit is ever added there, this call has to pass that
    // setter's result instead.
    return storeU32(settings, &KIV_DB_TFS_SETTINGS::vacuum_read_chunk_size, size, clear, sOKAY, tag);
}

KIV_RETCODE b_settingsSetVacuumWriteChunkSize(KIV_DB_TFS_SETTINGS *settings, uint32_t size, KIV_BOOL_T clear,
                                              PSP_MEMTAG tag) {
    return storeU32(settings, &KIV_DB_TFS_SETTINGS::vacuum_write_chunk_size, size, clear, sOKAY, tag);
}

KIV_RETCODE b_settingsSetPackWriteChunkSize(KIV_DB_TFS_SETTINGS *settings, uint32_t size, KIV_BOOL_T clear,
                                            PSP_MEMTAG tag) {
    return storeU32(settings, &KIV_DB_TFS_SETTINGS::pack_write_chunk_size, size, clear, sOKAY, tag);
}

KIV_RETCODE b_settingsSetPackFileSize(KIV_DB_TFS_SETTINGS *settings, uint32_t bytes, KIV_BOOL_T clear, PSP_MEMTAG tag) {
    // The text keeps the size in bytes, as the caller gave it, and not in the 16-byte units of the
    // configuration field; the value returned by the setter here is only its verdict on the range.
    return storeU32(settings, &KIV_DB_TFS_SETTINGS::pack_file_size, bytes, clear,
                    b_configSetPackFileSize(nullptr, bytes), tag);
}

KIV_RETCODE b_settingsSetIdindexFlushOnClose(KIV_DB_TFS_SETTINGS *settings, uint32_t size, KIV_BOOL_T clear,
                                             PSP_MEMTAG tag) {
    return storeU32(settings, &KIV_DB_TFS_SETTINGS::idindex_flush_threshold_on_close, size, clear, sOKAY, tag);
}

KIV_RETCODE b_settingsSetIdindexFlushThreshold(KIV_DB_TFS_SETTINGS *settings, uint32_t size, KIV_BOOL_T clear,
                                               PSP_MEMTAG tag) {
    return storeU32(settings, &KIV_DB_TFS_SETTINGS::idindex_flush_threshold, size, clear, sOKAY, tag);
}

KIV_RETCODE b_settingsSetIdindexCacheSize(KIV_DB_TFS_SETTINGS *settings, uint32_t size, KIV_BOOL_T clear,
                                          PSP_MEMTAG tag) {
    return storeU32(settings, &KIV_DB_TFS_SETTINGS::idindex_cache_size, size, clear,
                    b_configSetIdindexCacheSize(nullptr, size), tag);
}

KIV_RETCODE b_settingsSetTimeout(KIV_DB_TFS_SETTINGS *settings, int32_t timeout, KIV_BOOL_T clear, PSP_MEMTAG tag) {
    return storeSetting(settings, &KIV_DB_TFS_SETTINGS::lock_timeout, clear, b_configSetTimeout(nullptr, timeout), tag,
                        [&](char **out) { return formatText(tag, out, "%d", static_cast<int>(timeout)); });
}

KIV_RETCODE b_settingsSetRebuildIdIndex(KIV_DB_TFS_SETTINGS *settings, KIV_BOOL_T on, KIV_BOOL_T clear,
                                        PSP_MEMTAG tag) {
    return storeBool(settings, &KIV_DB_TFS_SETTINGS::rebuild_idindex, on, clear, tag);
}

KIV_RETCODE b_settingsSetDrop(KIV_DB_TFS_SETTINGS *settings, KIV_BOOL_T on, KIV_BOOL_T clear, PSP_MEMTAG tag) {
    return storeBool(settings, &KIV_DB_TFS_SETTINGS::drop, on, clear, tag);
}

// Stores the spelling of the table, unlike b_settingsSetStorageMediaFromString, which keeps the
// caller's. An unknown medium is already refused by the check, before b_optionStorageMediaToString
// would refuse it again.
KIV_RETCODE b_settingsSetStorageMedia(KIV_DB_TFS_SETTINGS *settings, KIV_PRIVATE_STORAGE_MEDIA medium, KIV_BOOL_T clear,
                                      PSP_MEMTAG tag) {
    return storeSetting(settings, &KIV_DB_TFS_SETTINGS::storage_media, clear, b_configSetStorageMedia(nullptr, medium),
                        tag, [&](char **out) { return b_optionStorageMediaToString(medium, out, tag); });
}

KIV_RETCODE b_settingsSetDurability(KIV_DB_TFS_SETTINGS *settings, const char *text, PSP_MEMTAG tag) {
    // The address of the field is formed only when there is a record. Without one, storeWord still
    // runs the parser, so the call serves as a check of the word.
    return storeWord(settings, settings != nullptr ? &settings->durability : nullptr, text, tag, [](const char *t) {
        KIV_TRANS_DURABILITY d = KIV_TRANS_DURABLE;
        return _getDurabilityFromString(t, &d);
    });
}

KIV_RETCODE b_settingsSetStorageMediaFromString(KIV_DB_TFS_SETTINGS *settings, const char *text, PSP_MEMTAG tag) {
    return storeWord(settings, settings != nullptr ? &settings->storage_media : nullptr, text, tag, [](const char *t) {
        KIV_PRIVATE_STORAGE_MEDIA m = KIV_PRIVATE_STORE_UNSPECIFIED;
        return b_storageMediaFromString(t, &m);
    });
}

// ---- words ----

KIV_RETCODE b_optionStorageMediaToString(KIV_PRIVATE_STORAGE_MEDIA medium, char **text, PSP_MEMTAG tag) {
    if (text == nullptr) return eINVNULLARG;
    const char *word = mediumWord(medium);
    if (word == nullptr) return eINVOPTIONVALUE;
    return copyText(word, tag, text);
}

// Case is ignored, and *medium is written only on a match, so a caller's earlier value survives a
// refused word.
KIV_EXPORT KIV_RETCODE b_storageMediaFromString(const char *text, KIV_PRIVATE_STORAGE_MEDIA *medium) {
    if (text == nullptr || medium == nullptr) return eINVNULLARG;
    for (const MediumWord &m : kMedia)
        if (equalNoCase(text, m.word)) {
            *medium = m.medium;
            return sOKAY;
        }
    return eINVOPTIONVALUE;
}

// Case is ignored, as for storage media, but there is no word for an unspecified durability, so an
// empty text is refused here. The appliers deal with an empty option value before they reach this
// function. *durability keeps its old value on failure.
KIV_RETCODE _getDurabilityFromString(const char *text, KIV_TRANS_DURABILITY *durability) {
    if (text == nullptr || durability == nullptr) return eINVNULLARG;
    if (equalNoCase(text, "durable"))
        *durability = KIV_TRANS_DURABLE;
    else if (equalNoCase(text, "consistent"))
        *durability = KIV_TRANS_CONSISTENT;
    else if (equalNoCase(text, "unsafe"))
        *durability = KIV_TRANS_UNSAFE;
    else
        return eINVOPTIONVALUE;
    return sOKAY;
}

// ---- appliers ----

KIV_EXPORT KIV_RETCODE b_optionProcessDbTFSConfigKeyValue(KIV_DB_TFS_CONFIGURATION *config, B_KEYVALUE kv,
                                                          const KIV_CONFIG_OPT_KEY *row, PSP_MEMTAG tag) {
    if (config == nullptr || kv == nullptr || row == nullptr) return eINVNULLARG;
    // The class is tested before the switch looks at row->value, so a row of another class is
    // refused whatever its value.
    if (!ofClass(row, KIV_OPT_CLASS_DB_TFS)) return eINVOPTION;
    const char *key = row->name;
    // A 32-bit size with its setter and default.
    auto u32 = [&](KIV_RETCODE (*set)(KIV_DB_TFS_CONFIGURATION *, uint32_t), uint32_t *field, uint32_t dflt) {
        // The reset writes the field itself and does not go through set, since the two may use
        // different units: b_configSetPackFileSize takes bytes and shifts them, whereas the
        // default is stored as it is.
        return applyTyped<uint32_t>(
            readUInt32(kv, key), [&](uint32_t v) { return set(config, v); }, [&] { *field = dflt; });
    };
    // A word read as text and handed to set, which does not keep it.
    auto word = [&](auto set, auto reset) {
        return applyText(
            kv, key, tag,
            [&](char *text, bool *kept) {
                *kept = false;
                return set(text);
            },
            reset);
    };
    switch (row->value) {
        case KIV_OPT_DB_SIZE:
            return applyTyped<uint64_t>(
                readUInt64(kv, key), [&](uint64_t v) { return b_configSetDbSize(config, v); },
                [&] { config->db_size = KIV_DB_TFS_DEFAULT_DB_SIZE; });
        case KIV_OPT_VACUUM_PERCENTAGE:
            return u32(b_configSetVacuumPercentage, &config->vacuum_percentage, KIV_DB_TFS_DEFAULT_VACUUM_PERCENTAGE);
        case KIV_OPT_VACUUM_READ_CHUNK_SIZE:
            return u32(b_configSetVacuumReadChunkSize, &config->vacuum_read_chunk_size,
                       KIV_DB_TFS_DEFAULT_VACUUM_READ_CHUNK_SIZE);
        case KIV_OPT_VACUUM_WRITE_CHUNK_SIZE:
            return u32(b_configSetVacuumWriteChunkSize, &config->vacuum_write_chunk_size,
                       KIV_DB_TFS_DEFAULT_VACUUM_WRITE_CHUNK_SIZE);
        case KIV_OPT_PACK_WRITE_CHUNK_SIZE:
            return u32(b_configSetPackWriteChunkSize, &config->pack_write_chunk_size,
                       KIV_DB_TFS_DEFAULT_PACK_WRITE_CHUNK_SIZE);
        case KIV_OPT_PACK_FILE_SIZE:
            return u32(b_configSetPackFileSize, &config->pack_file_size, KIV_DB_TFS_DEFAULT_PACK_FILE_SIZE);
        case KIV_OPT_IDINDEX_FLUSH_THRESHOLD_ON_CLOSE:
            return u32(b_configSetIdindexFlushOnClose, &config->idindex_flush_threshold_on_close,
                       KIV_DB_TFS_DEFAULT_IDINDEX_FLUSH_ON_CLOSE);
        case KIV_OPT_IDINDEX_FLUSH_THRESHOLD:
            return u32(b_configSetIdindexFlushThreshold, &config->idindex_flush_threshold,
                       KIV_DB_TFS_DEFAULT_IDINDEX_FLUSH_THRESHOLD);
        case KIV_OPT_IDINDEX_CACHE_SIZE:
            return u32(b_configSetIdindexCacheSize, &config->idindex_cache_size, KIV_DB_TFS_DEFAULT_IDINDEX_CACHE_SIZE);
        case KIV_OPT_STORAGE:
            return word(
                [&](const char *t) {
                    KIV_PRIVATE_STORAGE_MEDIA m = KIV_PRIVATE_STORE_UNSPECIFIED;
                    // The word is parsed into a local first, so an unknown one returns from here
                    // with config->storage_media unchanged.
                    KIV_TRY(b_storageMediaFromString(t, &m));
                    return b_configSetStorageMedia(config, m);
                },
                [&] { config->storage_media = KIV_PRIVATE_STORE_UNSPECIFIED; });
        case KIV_OPT_DURABILITY:
            return word(
                [&](const char *t) {
                    KIV_TRANS_DURABILITY d = KIV_TRANS_DURABLE;
                    KIV_TRY(_getDurabilityFromString(t, &d));
                    return b_configSetDurability(config, d);
                },
                [&] { config->durability = KIV_TRANS_DURABLE; });
        case KIV_OPT_REBUILD_IDINDEX:
            return applyTyped<KIV_BOOL_T>(
                readBoolean(kv, key), [&](KIV_BOOL_T v) { return b_configSetRebuildIdIndex(config, v); },
                [&] { config->rebuild_idindex = KIV_FALSE; });
        case KIV_OPT_DROP:
            return applyTyped<KIV_BOOL_T>(
                readBoolean(kv, key), [&](KIV_BOOL_T v) { return b_configSetDrop(config, v); },
                [&] { config->drop = KIV_FALSE; });
        case KIV_OPT_TIMEOUT:
            return applyTyped<int32_t>(
                readInt32(kv, key), [&](int32_t v) { return b_configSetTimeout(config, v); },
                [&] { config->lock_timeout = KIV_DB_TFS_DEFAULT_LOCK_TIMEOUT; });
        default:
            return eINVOPTION;
    }
}

KIV_EXPORT KIV_RETCODE b_optionProcessDbTFSSettingKeyValue(KIV_DB_TFS_SETTINGS *settings, B_KEYVALUE kv,
                                                           const KIV_CONFIG_OPT_KEY *row, PSP_MEMTAG tag) {
    if (settings == nullptr || kv == nullptr || row == nullptr) return eINVNULLARG;
    if (!ofClass(row, KIV_OPT_CLASS_DB_TFS)) return eINVOPTION;
    const char *key = row->name;
    using U32Setter = KIV_RETCODE (*)(KIV_DB_TFS_SETTINGS *, uint32_t, KIV_BOOL_T, PSP_MEMTAG);
    auto u32 = [&](U32Setter set) {
        // An empty value reaches set as 0 with the clear flag, and a value that was read comes
        // with the flag off. The setter can therefore tell "VACUUM_PERCENTAGE=0", which stores
        // "0", from an empty value, which removes the text.
        return settingValue<uint32_t>(readUInt32(kv, key),
                                      [&](uint32_t v, KIV_BOOL_T clear) { return set(settings, v, clear, tag); });
    };
    using BoolSetter = KIV_RETCODE (*)(KIV_DB_TFS_SETTINGS *, KIV_BOOL_T, KIV_BOOL_T, PSP_MEMTAG);
    auto flag = [&](BoolSetter set) {
        return settingValue<KIV_BOOL_T>(readBoolean(kv, key),
                                        [&](KIV_BOOL_T v, KIV_BOOL_T clear) { return set(settings, v, clear, tag); });
    };
    // A word read as text of at most 255 bytes and stored as written.
    auto word = [&](KIV_RETCODE (*set)(KIV_DB_TFS_SETTINGS *, const char *, PSP_MEMTAG)) {
        // A stack buffer is enough because the settings setters copy the word onto tag before they
        // store it.
        char text[kWordBuffer];
        KIV_RETCODE rc = b_keyvalueGetValue(kv, key, text, sizeof text);
        // A null text is the request of storeWord to remove the setting, so an empty value ends
        // here and is not parsed as a word.
        if (rc == sKVNOVALUE) return set(settings, nullptr, tag);
        if (rc == sTRUNCATE) return eINVOPTIONVALUE; // longer than any word
        if (rc != sOKAY) return toSettingValue(rc);
        return toSettingValue(set(settings, text, tag));
    };
    switch (row->value) {
        case KIV_OPT_DB_SIZE:
            return settingValue<uint64_t>(readUInt64(kv, key), [&](uint64_t v, KIV_BOOL_T clear) {
                return b_settingsSetDbSize(settings, v, clear, tag);
            });
        case KIV_OPT_VACUUM_PERCENTAGE:
            return u32(b_settingsSetVacuumPercentage);
        case KIV_OPT_VACUUM_READ_CHUNK_SIZE:
            return u32(b_settingsSetVacuumReadChunkSize);
        case KIV_OPT_VACUUM_WRITE_CHUNK_SIZE:
            return u32(b_settingsSetVacuumWriteChunkSize);
        case KIV_OPT_PACK_WRITE_CHUNK_SIZE:
            return u32(b_settingsSetPackWriteChunkSize);
        case KIV_OPT_PACK_FILE_SIZE:
            return u32(b_settingsSetPackFileSize);
        case KIV_OPT_IDINDEX_FLUSH_THRESHOLD_ON_CLOSE:
            return u32(b_settingsSetIdindexFlushOnClose);
        case KIV_OPT_IDINDEX_FLUSH_THRESHOLD:
            return u32(b_settingsSetIdindexFlushThreshold);
        case KIV_OPT_IDINDEX_CACHE_SIZE:
            return u32(b_settingsSetIdindexCacheSize);
        case KIV_OPT_STORAGE:
            return word(b_settingsSetStorageMediaFromString);
        case KIV_OPT_DURABILITY:
            return word(b_settingsSetDurability);
        case KIV_OPT_REBUILD_IDINDEX:
            return flag(b_settingsSetRebuildIdIndex);
        case KIV_OPT_DROP:
            return flag(b_settingsSetDrop);
        case KIV_OPT_TIMEOUT: {
            int32_t timeout = 0;
            // The integer is tried first, and only eINVSTRING leads on to the word. For "inf" the
            // second read sets rc to sOKAY and timeout becomes -1, so the code falls through to
            // the setter and the stored text is "-1", not "inf". Any other word, or one too long
            // for the buffer, gives eINVOPTIONVALUE.
            KIV_RETCODE rc = b_keyvalueGetIntValue(kv, key, &timeout);
            if (rc == eINVSTRING) {
                // Not an integer: the one word allowed is "inf", no limit.
                char text[kWordBuffer];
                rc = b_keyvalueGetValue(kv, key, text, sizeof text);
                if (rc != sOKAY || !equalNoCase(text, "inf")) return eINVOPTIONVALUE;
                timeout = -1;
            }
            // The 0 is a placeholder that goes unused because the clear flag is set.
            if (rc == sKVNOVALUE) return b_settingsSetTimeout(settings, 0, KIV_TRUE, tag);
            if (rc != sOKAY) return toSettingValue(rc);
            // The lower bound is left to the setter: "-5" reads as a valid integer and is refused
            // there by b_configSetTimeout.
            return toSettingValue(b_settingsSetTimeout(settings, timeout, KIV_FALSE, tag));
        }
        default:
            return eINVOPTION;
    }
}

// Reads the value under row->name and returns it as a new text on tag, which the caller has to
// free. *text is set to null before anything can fail after the argument check. Values are parsed
// but not held against the limits of the setters, so a percentage of 150 is rendered here like any
// other number.
KIV_RETCODE b_optionGetDbTfsConfigOptString(B_KEYVALUE kv, const KIV_CONFIG_OPT_KEY *row, PSP_MEMTAG tag, char **text) {
    if (kv == nullptr || row == nullptr || text == nullptr) return eINVNULLARG;
    *text = nullptr;
    const char *key = row->name;
    // Unlike the appliers, this switch is not preceded by a class test, since it also covers the
    // compression method and minimum size, which are fields of KIV_DB_CONFIGURATION and not of the
    // records handled above.
    switch (row->value) {
        case KIV_OPT_REBUILD_IDINDEX:
        case KIV_OPT_DROP: {
            KIV_BOOL_T on = KIV_FALSE;
            KIV_TRY(toOptionValue(b_keyvalueGetValueBoolean(kv, key, &on)));
            // Booleans are sent as digits, "key=1" or "key=0", whereas the settings record keeps
            // them as the text that booleanText makes.
            return formatText(tag, text, "%s=%d", key, on != KIV_FALSE ? 1 : 0);
        }
        case KIV_OPT_TIMEOUT: {
            int32_t timeout = 0;
            const KIV_RETCODE rc = b_keyvalueGetIntValue(kv, key, &timeout);
            if (rc != sOKAY) return toOptionValue(rc);
            return formatText(tag, text, "%s=%d", key, static_cast<int>(timeout));
        }
        case KIV_OPT_DB_SIZE: {
            uint64_t size = 0;
            const KIV_RETCODE rc = b_keyvalueGetUInt64Value(kv, key, &size);
            if (rc != sOKAY) return toOptionValue(rc);
            return formatText(tag, text, "%s=%llu", key, static_cast<unsigned long long>(size));
        }
        case KIV_OPT_PACK_WRITE_CHUNK_SIZE:
        case KIV_OPT_PACK_FILE_SIZE:
        case KIV_OPT_VACUUM_PERCENTAGE:
        case KIV_OPT_VACUUM_READ_CHUNK_SIZE:
        case KIV_OPT_VACUUM_WRITE_CHUNK_SIZE:
        case KIV_OPT_IDINDEX_FLUSH_THRESHOLD_ON_CLOSE:
        case KIV_OPT_IDINDEX_FLUSH_THRESHOLD:
        case KIV_OPT_IDINDEX_CACHE_SIZE:
        case KIV_OPT_OBJ_COMPRESS_MIN_SIZE: {
            uint32_t size = 0;
            const KIV_RETCODE rc = b_keyvalueGetUIntValue(kv, key, &size);
            if (rc != sOKAY) return toOptionValue(rc);
            // The text is made from the parsed number and not from the option's own spelling, so
            // the receiver gets plain decimal digits.
            return formatText(tag, text, "%s=%u", key, size);
        }
        case KIV_OPT_STORAGE:
        case KIV_OPT_DURABILITY:
        case KIV_OPT_OBJ_COMPRESS_METHOD: {
            char word[kWordBuffer];
            const KIV_RETCODE rc = b_keyvalueGetValue(kv, key, word, sizeof word);
            if (rc == sTRUNCATE) return eINVOPTIONVALUE; // longer than any word
            if (rc != sOKAY) return toOptionValue(rc);
            // Words go out as they were spelled; they are not looked up in the tables of media and
            // durabilities here.
            return formatText(tag, text, "%s=%s", key, word);
        }
        default:
            return eINVOPTION;
    }
}

// ---- whole records ----

void b_optionCopyDbTFSConfig(KIV_DB_TFS_CONFIGURATION *dest, const KIV_DB_TFS_CONFIGURATION *src) {
    // A plain assignment is a complete copy because the configuration holds numbers, enumerations
    // and flags and owns no text, so no tag is needed. If either record is null, nothing happens.
    if (dest != nullptr && src != nullptr) *dest = *src;
}

KIV_EXPORT KIV_RETCODE b_optionCopyDbTFSSettings(KIV_DB_TFS_SETTINGS *dest, const KIV_DB_TFS_SETTINGS *src,
                                                 PSP_MEMTAG tag) {
    if (dest == nullptr || src == nullptr) return eINVNULLARG;
    const auto to = settingsFields(dest);
    const auto from = settingsFields(src);
    for (size_t i = 0; i < to.size(); ++i) {
        // A setting absent from the source leaves the destination's own text in place, so this
        // merges rather than mirrors: with drop "true" in dest and none in src, dest keeps "true".
        // b_optionClearAndCopyDbTFSSettings is the one that makes dest match src.
        if (*from[i] == nullptr) continue;
        char *copy = nullptr;
        // A failed copy ends the loop here. Fields before i already hold the new texts and the
        // rest still hold their old ones; each field stays properly owned, but the record is then
        // a mix of both.
        KIV_TRY(copyText(*from[i], tag, &copy));
        replaceText(to[i], copy, tag);
    }
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_optionClearAndCopyDbTFSSettings(KIV_DB_TFS_SETTINGS *dest, const KIV_DB_TFS_SETTINGS *src,
                                                         PSP_MEMTAG tag) {
    // Both pointers are checked before anything is freed, so a null source does not cost the
    // destination its texts.
    if (dest == nullptr || src == nullptr) return eINVNULLARG;
    // All the old texts go before src is read, so src must be a different record from dest. If a
    // copy then fails, dest is left with the fields copied so far and its former texts are gone.
    for (char **field : settingsFields(dest)) freeText(field, tag);
    return b_optionCopyDbTFSSettings(dest, src, tag);
}

} // extern "C"
