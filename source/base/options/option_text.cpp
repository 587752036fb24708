// option_text.cpp - option values as text and the size protocol of the
// get-option calls (see option_text.h).
#include "base/options/option_text.h"

#include <cstring>

#include "base/options/config_int.h"
#include "base/types/datetime.h"
#include "base/parse/lexer.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"

using namespace kiv::opt;

namespace {

// The caller's key fixes T: value must point at an object of exactly that type, because nothing in
// the pointer tells a uint32_t field from a uint64_t one. A case in b_optionBufferIntoString and
// the field handed to it by a render function therefore have to change together.
template <typename T>
const T &as(const void *value) {
    return *static_cast<const T *>(value);
}

// An enumerated field read as the 32-bit integer it is stored in, so that a
// value outside the enumeration is refused rather than loaded as the
// enumeration type.
int32_t enumValue(const void *value) {
    // The assertion names only two enumerations, yet fields of other enumerated types are read
    // here too. Each of them has to be four bytes wide as well, since the copy below takes that
    // many bytes whatever the field is.
    static_assert(sizeof(KIV_ITEM_FORMAT) == sizeof(int32_t) && sizeof(TFS_TYPE) == sizeof(int32_t));
    int32_t v = 0;
    memcpy(&v, value, sizeof v);
    return v;
}

// The word of an enumerated value, or NULL.
struct Word {
    // Wide enough for any stored 32-bit value, so a number outside the enumeration can be compared
    // without first becoming an enumerator.
    int32_t value;
    const char *word;
};
// N is deduced from the table, so a table needs no closing row and a new word only needs a new
// entry. The search is linear and the first match wins.
template <size_t N>
const char *wordOf(const Word (&words)[N], int32_t value) {
    for (const Word &w : words)
        if (w.value == value) return w.word;
    return nullptr;
}

// The words in these tables are the output text itself. A value without a row is refused by
// wordText, so a new enumerator needs a row here before it can be shown.
constexpr Word kTfsTypes[] = {{TFS_TYPE_EMBED, "EMBED"},
                              {TFS_TYPE_REMOTE, "REMOTE"},
                              {TFS_TYPE_SIMPLE, "SIMPLE"},
                              {TFS_TYPE_HYBRID, "HYBRID"},
                              {TFS_TYPE_DEFAULT, "DEFAULT"}};
constexpr Word kItemFormats[] = {{KIV_ITEM_FORMAT_COMPACT, "COMPACT"}, {KIV_ITEM_FORMAT_EXPANDED, "EXPANDED"}};
constexpr Word kCompressMethods[] = {
    {KIV_COMPRESS_NONE, "NONE"}, {KIV_COMPRESS_LZMA, "LZMA"}, {KIV_COMPRESS_ZERO, "ZERO"}};
constexpr Word kDurabilities[] = {
    {KIV_TRANS_DURABLE, "DURABLE"}, {KIV_TRANS_CONSISTENT, "CONSISTENT"}, {KIV_TRANS_UNSAFE, "UNSAFE"}};
// Words are unique only within their own table: SNAPSHOT here is an isolation level, while in
// kTransTypes it is a kind of transaction. The key decides which table is searched.
constexpr Word kIsoLevels[] = {{transLevelSerializable, "SERIALIZABLE"},
                               {transLevelReadCommitted, "READ_COMMITTED"},
                               {transLevelReadUncommitted, "READ_UNCOMMITTED"},
                               {transLevelRepeatableRead, "REPEATABLE_READ"},
                               {transLevelSnapshot, "SNAPSHOT"}};
constexpr Word kTransTypes[] = {
    {KIV_TRANS_ROOT_UPDATE, "UPDATE"}, {KIV_TRANS_ROOT_READ, "READ"}, {KIV_TRANS_ROOT_SNAPSHOT, "SNAPSHOT"}};
constexpr Word kOpenModes[] = {
    {KIV_OPEN_SHARED, "SHARED"}, {KIV_OPEN_EXCLUSIVE, "EXCLUSIVE"}, {KIV_OPEN_READONLY, "READONLY"}};
constexpr Word kRoundingModes[] = {{KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, "NEAREST_TIES_TO_EVEN"},
                                   {KIV_BCD_ROUND_NEAREST_TIES_AWAY_FROM_ZERO, "NEAREST_TIES_AWAY_FROM_ZERO"},
                                   {KIV_BCD_ROUND_UP, "UP"},
                                   {KIV_BCD_ROUND_DOWN, "DOWN"},
                                   {KIV_BCD_ROUND_TOWARDS_ZERO, "TOWARDS_ZERO"}};

// The storage word of a medium (b_optionStorageMediaToString), for any
// 32-bit value.
KIV_RETCODE storageWord(int32_t medium, PSP_MEMTAG tag, char **text) {
    // Media are searched as a list rather than as a word table, because the text comes from
    // b_optionStorageMediaToString. A medium missing from this list is refused even if that
    // function could name it.
    constexpr KIV_PRIVATE_STORAGE_MEDIA kMedia[] = {KIV_PRIVATE_STORE_UNSPECIFIED,     KIV_PRIVATE_STORE_ON_DISK,
                                                    KIV_PRIVATE_STORE_IN_MEM_VOLATILE, KIV_PRIVATE_STORE_IN_MEM_LOAD,
                                                    KIV_PRIVATE_STORE_IN_MEM_PERSIST,  KIV_PRIVATE_STORE_IN_MEM_KEEP};
    // The listed enumerator is passed on, not the number that was read, so the call receives only
    // media from the list.
    for (KIV_PRIVATE_STORAGE_MEDIA known : kMedia)
        if (medium == known) return b_optionStorageMediaToString(known, text, tag);
    return eINVOPTIONVALUE;
}

// The caller supplies the code for a value without a word, because the keys differ: an unknown
// isolation level or rounding mode gives eINVOPTION, an unknown durability gives eINVOPTIONVALUE.
// In that case *text is not written.
template <size_t N>
KIV_RETCODE wordText(const Word (&words)[N], int32_t value, KIV_RETCODE unknown, PSP_MEMTAG tag, char **text) {
    const char *word = wordOf(words, value);
    if (word == nullptr) return unknown;
    return copyText(word, tag, text);
}

// The settings text of a key, with whether the record has a field for it.
const char *const *dbSettingField(const KIV_DB_SETTINGS *s, KIV_OPTS key) {
    // Two kinds of null are kept apart by returning the field's address. A null result means the
    // record has no such key (eINVOPTION in b_optionSettingsIntoString); a valid address holding a
    // null pointer means the setting was not given (sNOTFOUND).
    switch (key) {
        case KIV_OPT_LOCALE:
            return &s->locale;
        case KIV_OPT_DB_USERID:
            return &s->db_user_id;
        case KIV_OPT_PROCS_DIR:
            return &s->procs_dir;
        case KIV_OPT_ERROR_FORMAT:
            return &s->error_format;
        case KIV_OPT_ITEM_FORMAT:
            return &s->item_format;
        case KIV_OPT_CACHE_SIZE:
            return &s->cache_size;
        case KIV_OPT_TIMEZONE:
            return &s->time_zone;
        case KIV_OPT_UNICODE_ENABLED:
            return &s->unicode_enabled;
        case KIV_OPT_TXTEST:
            return &s->tx_test;
        case KIV_OPT_OBJ_COMPRESS_METHOD:
            return &s->obj_compress_method;
        case KIV_OPT_OBJ_COMPRESS_MIN_SIZE:
            return &s->obj_compress_min_size;
        case KIV_OPT_BYTES_PER_UTF8_CHAR:
            return &s->bytes_per_utf8_char;
        default:
            return nullptr;
    }
}

// Follows the same address convention as dbSettingField, for the keys of class 0x3000. Some field
// names differ from their key: storage is kept in storage_media.
const char *const *dbTfsSettingField(const KIV_DB_TFS_SETTINGS *s, KIV_OPTS key) {
    switch (key) {
        case KIV_OPT_DB_SIZE:
            return &s->db_size;
        case KIV_OPT_VACUUM_PERCENTAGE:
            return &s->vacuum_percentage;
        case KIV_OPT_VACUUM_READ_CHUNK_SIZE:
            return &s->vacuum_read_chunk_size;
        case KIV_OPT_VACUUM_WRITE_CHUNK_SIZE:
            return &s->vacuum_write_chunk_size;
        case KIV_OPT_PACK_WRITE_CHUNK_SIZE:
            return &s->pack_write_chunk_size;
        case KIV_OPT_PACK_FILE_SIZE:
            return &s->pack_file_size;
        case KIV_OPT_IDINDEX_FLUSH_THRESHOLD_ON_CLOSE:
            return &s->idindex_flush_threshold_on_close;
        case KIV_OPT_IDINDEX_FLUSH_THRESHOLD:
            return &s->idindex_flush_threshold;
        case KIV_OPT_IDINDEX_CACHE_SIZE:
            return &s->idindex_cache_size;
        case KIV_OPT_STORAGE:
            return &s->storage_media;
        case KIV_OPT_DURABILITY:
            return &s->durability;
        case KIV_OPT_REBUILD_IDINDEX:
            return &s->rebuild_idindex;
        case KIV_OPT_DROP:
            return &s->drop;
        // The key timeout belongs to the database on a file server (0x3001 & 0xF000 is 0x3000) and
        // is held there as the lock timeout.
        case KIV_OPT_TIMEOUT:
            return &s->lock_timeout;
        default:
            return nullptr;
    }
}

// The SQL counterpart of the two lookups above. Settings are kept as text, so one lookup serves
// every key, whereas renderSql has to know the type of each field.
const char *const *sqlSettingField(const KIV_SQL_SETTINGS *s, KIV_OPTS key) {
    switch (key) {
        case KIV_OPT_AUTOCOMMIT:
            return &s->autocommit;
        case KIV_OPT_SNAPSHOT:
            return &s->useSnapshot;
        case KIV_OPT_DATEFMT:
            return &s->date_format;
        case KIV_OPT_TIMEFMT:
            return &s->time_format;
        case KIV_OPT_WILDALL:
            return &s->wildAll;
        case KIV_OPT_WILDONE:
            return &s->wildOne;
        case KIV_OPT_RESERVEBYTES:
            return &s->reserveBytes;
        case KIV_OPT_DCACHESZ:
            return &s->distinctCacheSize;
        case KIV_OPT_GCACHESZ:
            return &s->groupByCacheSize;
        case KIV_OPT_OCACHESZ:
            return &s->orderByCacheSize;
        case KIV_OPT_SORTCOST:
            return &s->optSortFactor;
        case KIV_OPT_CACHESLOTS:
            return &s->cacheSlots;
        case KIV_OPT_DEBUG:
            return &s->debugOpt;
        case KIV_OPT_THRESHOLD:
            return &s->optThreshold;
        case KIV_OPT_TRANSDEFAULT:
            return &s->transDefault;
        case KIV_OPT_DEFAULTOPENMODE:
            return &s->defaultOpenMode;
        case KIV_OPT_IGNOREIMPERROR:
            return &s->ignoreImpError;
        case KIV_OPT_GENPROCCFILE:
            return &s->genProcCFile;
        case KIV_OPT_OPTIMIZEPARAMS:
            return &s->optParams;
        case KIV_OPT_TRANSISOLEVEL:
            return &s->transIsoLevel;
        case KIV_OPT_ROUNDINGMODE:
            return &s->roundingMode;
        default:
            return nullptr;
    }
}

// Passes the address of the typed field on to b_optionBufferIntoString, which picks the read type
// from the key alone. A key added to this class needs a case here, one in dbSettingField and one
// in b_optionBufferIntoString; without them it gives eINVOPTION, which ends a walk in renderAll.
KIV_RETCODE renderDb(KIV_OPTS key, const KIV_DB_CONFIGURATION *c, char **text, PSP_MEMTAG tag) {
    switch (key) {
        case KIV_OPT_LOCALE:
            return b_optionBufferIntoString(key, &c->locale, text, tag);
        case KIV_OPT_DB_USERID:
            return b_optionBufferIntoString(key, &c->db_user_id, text, tag);
        case KIV_OPT_PROCS_DIR:
            return b_optionBufferIntoString(key, &c->procs_dir, text, tag);
        case KIV_OPT_ERROR_FORMAT:
            return b_optionBufferIntoString(key, &c->error_format, text, tag);
        case KIV_OPT_ITEM_FORMAT:
            return b_optionBufferIntoString(key, &c->item_format, text, tag);
        case KIV_OPT_CACHE_SIZE:
            return b_optionBufferIntoString(key, &c->cache_size, text, tag);
        case KIV_OPT_TIMEZONE: {
            // The time zone is read back as an int32_t, so the field is first copied into a
            // variable of that type and the result does not depend on the field's own width.
            const int32_t minutes = c->time_zone;
            return b_optionBufferIntoString(key, &minutes, text, tag);
        }
        case KIV_OPT_UNICODE_ENABLED:
            return b_optionBufferIntoString(key, &c->unicode_enabled, text, tag);
        case KIV_OPT_TXTEST:
            return b_optionBufferIntoString(key, &c->tx_test, text, tag);
        case KIV_OPT_OBJ_COMPRESS_METHOD:
            return b_optionBufferIntoString(key, &c->obj_compress_method, text, tag);
        case KIV_OPT_OBJ_COMPRESS_MIN_SIZE:
            return b_optionBufferIntoString(key, &c->obj_compress_min_size, text, tag);
        case KIV_OPT_BYTES_PER_UTF8_CHAR:
            return b_optionBufferIntoString(key, &c->bytes_per_utf8_char, text, tag);
        default:
            return eINVOPTION;
    }
}

// Works as renderDb does, except that the pack file size is converted before it is shown.
KIV_RETCODE renderDbTfs(KIV_OPTS key, const KIV_DB_TFS_CONFIGURATION *c, char **text, PSP_MEMTAG tag) {
    switch (key) {
        case KIV_OPT_DB_SIZE:
            return b_optionBufferIntoString(key, &c->db_size, text, tag);
        case KIV_OPT_VACUUM_PERCENTAGE:
            return b_optionBufferIntoString(key, &c->vacuum_percentage, text, tag);
        case KIV_OPT_VACUUM_READ_CHUNK_SIZE:
            return b_optionBufferIntoString(key, &c->vacuum_read_chunk_size, text, tag);
        case KIV_OPT_VACUUM_WRITE_CHUNK_SIZE:
            return b_optionBufferIntoString(key, &c->vacuum_write_chunk_size, text, tag);
        case KIV_OPT_PACK_WRITE_CHUNK_SIZE:
            return b_optionBufferIntoString(key, &c->pack_write_chunk_size, text, tag);
        case KIV_OPT_PACK_FILE_SIZE: {
            // Kept in units of 16 bytes, shown in bytes; the setters keep the
            // units at or below 2^27, so the bytes fit 32 bits.
            const uint32_t bytes = c->pack_file_size << 4;
            // For example, 65536 units become 1048576 bytes. The upper limit of 2^27 units gives
            // 2^31, which an unsigned 32-bit number still holds and "%u" prints as 2147483648;
            // 2^28 units would wrap to 0.
            return b_optionBufferIntoString(key, &bytes, text, tag);
        }
        case KIV_OPT_IDINDEX_FLUSH_THRESHOLD_ON_CLOSE:
            return b_optionBufferIntoString(key, &c->idindex_flush_threshold_on_close, text, tag);
        case KIV_OPT_IDINDEX_FLUSH_THRESHOLD:
            return b_optionBufferIntoString(key, &c->idindex_flush_threshold, text, tag);
        case KIV_OPT_IDINDEX_CACHE_SIZE:
            return b_optionBufferIntoString(key, &c->idindex_cache_size, text, tag);
        case KIV_OPT_STORAGE:
            return b_optionBufferIntoString(key, &c->storage_media, text, tag);
        case KIV_OPT_DURABILITY:
            return b_optionBufferIntoString(key, &c->durability, text, tag);
        case KIV_OPT_REBUILD_IDINDEX:
            return b_optionBufferIntoString(key, &c->rebuild_idindex, text, tag);
        case KIV_OPT_DROP:
            return b_optionBufferIntoString(key, &c->drop, text, tag);
        case KIV_OPT_TIMEOUT:
            return b_optionBufferIntoString(key, &c->lock_timeout, text, tag);
        default:
            return eINVOPTION;
    }
}

// Every field goes on by address in its stored type, apart from the date format, which is spread
// over two fields.
KIV_RETCODE renderSql(KIV_OPTS key, const KIV_SQL_OPTIONS *o, char **text, PSP_MEMTAG tag) {
    switch (key) {
        case KIV_OPT_AUTOCOMMIT:
            return b_optionBufferIntoString(key, &o->autocommit, text, tag);
        case KIV_OPT_SNAPSHOT:
            return b_optionBufferIntoString(key, &o->useSnapshot, text, tag);
        case KIV_OPT_DATEFMT: {
            // The text of a date format needs the separator as well as the format, so both are
            // gathered into the one record that the KIV_OPT_DATEFMT case reads. The temporary only
            // has to live until the call returns.
            const B_OPTION_DATE_FORMAT df{o->date_format, o->date_sep};
            return b_optionBufferIntoString(key, &df, text, tag);
        }
        case KIV_OPT_TIMEFMT:
            return b_optionBufferIntoString(key, &o->time_format, text, tag);
        case KIV_OPT_WILDALL:
            return b_optionBufferIntoString(key, &o->wildAll, text, tag);
        case KIV_OPT_WILDONE:
            return b_optionBufferIntoString(key, &o->wildOne, text, tag);
        case KIV_OPT_RESERVEBYTES:
            return b_optionBufferIntoString(key, &o->reserveBytes, text, tag);
        case KIV_OPT_DCACHESZ:
            return b_optionBufferIntoString(key, &o->distinctCacheSize, text, tag);
        case KIV_OPT_GCACHESZ:
            return b_optionBufferIntoString(key, &o->groupByCacheSize, text, tag);
        case KIV_OPT_OCACHESZ:
            return b_optionBufferIntoString(key, &o->orderByCacheSize, text, tag);
        case KIV_OPT_SORTCOST:
            return b_optionBufferIntoString(key, &o->optSortFactor, text, tag);
        case KIV_OPT_CACHESLOTS:
            return b_optionBufferIntoString(key, &o->cacheSlots, text, tag);
        case KIV_OPT_DEBUG:
            return b_optionBufferIntoString(key, &o->debugOpt, text, tag);
        case KIV_OPT_THRESHOLD:
            return b_optionBufferIntoString(key, &o->optThreshold, text, tag);
        case KIV_OPT_TRANSDEFAULT:
            return b_optionBufferIntoString(key, &o->transDefault, text, tag);
        case KIV_OPT_DEFAULTOPENMODE:
            return b_optionBufferIntoString(key, &o->defaultOpenMode, text, tag);
        case KIV_OPT_IGNOREIMPERROR:
            return b_optionBufferIntoString(key, &o->ignoreImpError, text, tag);
        case KIV_OPT_GENPROCCFILE:
            return b_optionBufferIntoString(key, &o->genProcCFile, text, tag);
        case KIV_OPT_OPTIMIZEPARAMS:
            return b_optionBufferIntoString(key, &o->optParams, text, tag);
        case KIV_OPT_TRANSISOLEVEL:
            return b_optionBufferIntoString(key, &o->transIsoLevel, text, tag);
        case KIV_OPT_ROUNDINGMODE:
            return b_optionBufferIntoString(key, &o->roundingMode, text, tag);
        default:
            return eINVOPTION;
    }
}

// A text rendered on the calling thread's tag, freed when it goes.
class ThreadText {
  public:
    ThreadText() = default;
    // The tag here has to be the one Renderer::render allocates with, PSP_TAG_THREAD, since the
    // text is given back under the tag it was taken from.
    ~ThreadText() { freeText(&text_, PSP_TAG_THREAD); }
    // A copy would hold the same pointer, and both destructors would free it.
    ThreadText(const ThreadText &) = delete;
    ThreadText &operator=(const ThreadText &) = delete;
    // Frees the text held so far before handing out the address, so filling the same object twice
    // leaks nothing. The address is valid only while the object lives.
    char **out() {
        freeText(&text_, PSP_TAG_THREAD);
        return &text_;
    }
    const char *get() const { return text_; }

  private:
    char *text_ = nullptr;
};

// One rendering, of settings or of configuration.
struct Renderer {
    // Chooses the source: true reads the three settings records (text as given), false the three
    // configuration records (typed values). It also changes how sNOTFOUND is treated in renderAll
    // and renderOne.
    bool settings;
    // Read only for the tfstype key, and only when rendering configuration; the settings path
    // accepts it without using it.
    KIV_TFS tfs;
    // The records are borrowed, and any of them may be null; a key of that class then renders as
    // sNOTFOUND. The extern "C" functions below fill this struct by position, so the order of its
    // fields must stay in step with their initializer lists.
    const KIV_SQL_SETTINGS *sqlSettings;
    const KIV_DB_SETTINGS *dbSettings;
    const KIV_DB_TFS_SETTINGS *dbTfsSettings;
    const KIV_SQL_OPTIONS *sql;
    const KIV_DB_CONFIGURATION *db;
    const KIV_DB_TFS_CONFIGURATION *dbTfs;

    KIV_RETCODE render(const KIV_CONFIG_OPT_KEY *row, char **text) const {
        // A row of the vocabulary, never a caller's copy.
        KIV_ASSERT(row >= kiv_config_opts && row < kiv_config_opts + KIV_CONFIG_OPT_COUNT);
        // Both calls take the database records before the SQL record, which is not the order of
        // the fields above. The text always comes back on the thread's tag, as ThreadText expects.
        if (settings)
            return b_optionSettingsIntoString(row, tfs, dbSettings, dbTfsSettings, sqlSettings, text, PSP_TAG_THREAD);
        return b_optionConfigurationIntoString(row, tfs, db, dbTfs, sql, text, PSP_TAG_THREAD);
    }

    // Whether a walk over the whole vocabulary leaves the key out: the
    // reserved flag, and keys that no record here renders (asking for them
    // by name still gives eINVOPTION).
    bool skippedInWalk(const KIV_CONFIG_OPT_KEY *row) const {
        // Rendering this key would succeed; it is left out of full walks only, and a caller who
        // names it still gets its value.
        if (row->value == KIV_OPT_UNICODE_ENABLED) return true;
        // Covers btreeuse and cursortype. Both would give eINVOPTION, and renderAll stops at the
        // first such code, so the rest of the table would be lost.
        if (b_optionClass(row->value) == KIV_OPT_CLASS_STMT) return true;
        return settings && row->value == KIV_OPT_TFS_TYPE;
    }
};

// Every key of the vocabulary (of the mask's class) in table order.
KIV_RETCODE renderAll(const Renderer &r, uint32_t mask, char *buffer, size_t size, size_t *length) {
    // The mask is one class value compared for equality, not a set of flags: 0x3000 selects
    // databases on a file server, not file server plus database, and 0x2000 | 0x4000 matches no
    // key. Zero selects all classes. Output follows the table's alphabetical order, so without a
    // mask the classes are mixed.
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    for (uint32_t i = 0; i < count; ++i) {
        const KIV_CONFIG_OPT_KEY *row = &table[i];
        if (r.skippedInWalk(row)) continue;
        if (mask != 0 && b_optionClass(row->value) != mask) continue;
        // Declared inside the loop so that each pass frees its own text, whichever way the pass
        // ends.
        ThreadText text;
        const KIV_RETCODE rc = r.render(row, text.out());
        const char *value = text.get();
        // This test has to come before the one for empty values. An unset setting gets "" here and
        // still reaches the append, so it is listed as "name=", while an empty text that came with
        // sOKAY is dropped by the last branch.
        if (rc == sNOTFOUND) {
            if (!r.settings) continue; // no record of this class
            value = "";                // a setting that is not set
        } else if (rc != sOKAY) {
            return rc;
        } else if (value == nullptr || value[0] == '\0') {
            continue; // rendered elsewhere, or nothing to show (a text or medium not set)
        }
        KIV_TRY(b_optionAppendToString(row->name, value, buffer, size, length));
    }
    return sOKAY;
}

// The keys named in keywords, separated by ";".
KIV_RETCODE renderNamed(const Renderer &r, const char *keywords, uint32_t mask, char *buffer, size_t size,
                        size_t *length) {
    // The callback is a plain function pointer, so the lambda cannot capture anything and its
    // state travels through the void pointer. Keeping the record on the stack is enough, because
    // b_optionForEachKeyword makes its calls before it returns.
    struct Ctx {
        const Renderer &r;
        uint32_t mask;
        char *buffer;
        size_t size;
        size_t *length;
    } ctx{r, mask, buffer, size, length};
    return b_optionForEachKeyword(keywords, &ctx, [](void *p, const KIV_CONFIG_OPT_KEY *row) {
        const Ctx &c = *static_cast<const Ctx *>(p);
        // A known key of another class is passed over silently. An unknown name never gets this
        // far: the lookup in b_optionForEachKeyword fails with eINVOPTION and ends the walk.
        if (c.mask != 0 && b_optionClass(row->value) != c.mask) return sOKAY;
        ThreadText text;
        const KIV_RETCODE rc = c.r.render(row, text.out());
        // Any code but sOKAY, sNOTFOUND included, stops the walk and becomes the result. A null
        // text with sOKAY is a file server key, which is skipped without ending the walk.
        if (rc != sOKAY || text.get() == nullptr) return rc;
        // Settings always come with their names; configuration values with
        // their names only within a class.
        const char *name = c.r.settings || c.mask != 0 ? row->name : nullptr;
        return b_optionAppendToString(name, text.get(), c.buffer, c.size, c.length);
    });
}

KIV_RETCODE renderMany(const Renderer &r, const char *keywords, uint32_t mask, char *buffer, size_t size,
                       size_t *length) {
    // The buffer starts as an empty string because b_optionAppendToString finds its place by the
    // length of the text already there. Left-over text would be kept, and the first item joined to
    // it with ";".
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    // Zero is how b_optionAppendToString recognizes the first item while it only measures, so the
    // count must start here.
    if (length != nullptr) *length = 0;
    if (buffer == nullptr && length == nullptr) return eINVNULLARG;
    // A null list means the whole vocabulary. An empty string is a list without keywords and
    // renders nothing.
    if (keywords == nullptr) return renderAll(r, mask, buffer, size, length);
    return renderNamed(r, keywords, mask, buffer, size, length);
}

// One key's value alone into the buffer.
KIV_RETCODE renderOne(const Renderer &r, const char *keyword, char *buffer, size_t size, size_t *length) {
    if (keyword == nullptr) return eINVNULLARG;
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    // The lookup goes to the built-in table, so row points into it, as the assertion in
    // Renderer::render requires.
    KIV_TRY(b_optionGetKey(keyword, kiv_config_opts, KIV_CONFIG_OPT_COUNT, &row));
    KIV_ASSERT(row != nullptr);
    ThreadText text;
    const KIV_RETCODE rc = r.render(row, text.out());
    const char *value = text.get();
    // A setting that was not given, or whose record is missing, reads as an empty text. For
    // configuration the same code is returned to the caller, because there it means that no record
    // of the key's class was passed.
    if (rc == sNOTFOUND && r.settings)
        value = "";
    else if (rc != sOKAY)
        return rc;
    // The value can be null although rendering succeeded: docroot, for example, belongs to the
    // file server, which renders its own keys. Such a key yields an empty text, for which a
    // measuring call reports a length of 1.
    return b_optionAppendToString(nullptr, value != nullptr ? value : "", buffer, size, length);
}

} // namespace

extern "C" {

// Calls fcn once per keyword in the order of the text, and a repeated keyword is called again.
// Each name is looked up just before its call, so in "name;nosuchkey" the callback has already run
// for name when eINVOPTION is returned; effects of earlier calls are not undone.
KIV_EXPORT KIV_RETCODE b_optionForEachKeyword(const char *keywords, void *ctx,
                                              KIV_RETCODE (*fcn)(void *ctx, const KIV_CONFIG_OPT_KEY *row)) {
    if (keywords == nullptr || fcn == nullptr) return eINVNULLARG;
    B_LEX lex = b_lexOpen("parseKeywords", KIV_FALSE, KIV_FALSE, PSP_TAG_THREAD);
    if (lex == nullptr) return eNOMEMORY;
    KIV_RETCODE rc = b_lexInit(lex, keywords, nullptr, 0, PSP_TAG_THREAD);
    while (rc == sOKAY) {
        B_TOKEN tok{};
        const B_TOKTYPE type = b_lexGet(lex, &tok);
        // Separators are skipped wherever they stand, so doubled, leading and trailing semicolons
        // are accepted.
        if (type == tokSEMI) continue;
        if (type == tokEOS) break;
        if (type != tokIDENTIFIER) {
            // Lack of memory inside the lexer arrives as an error token and is told apart by its
            // message, so that it is not reported as a syntax error. The test reads the token and
            // therefore comes before the token is freed.
            rc = type == tokERROR && tok.v.str == kiv::kLexMsgNoMemory ? eNOMEMORY : eSYNTAX;
            b_lexTokenFree(lex, &tok);
            break;
        }
        const KIV_CONFIG_OPT_KEY *row = nullptr;
        rc = b_optionGetKey(tok.v.id, kiv_config_opts, KIV_CONFIG_OPT_COUNT, &row);
        // The token can be freed before the callback runs, because row points into the table and
        // not into the keyword's text.
        b_lexTokenFree(lex, &tok);
        if (rc == sOKAY) rc = fcn(ctx, row); // a failure ends the loop
    }
    // Every way out of the loop, and a failed b_lexInit, arrives here, so the lexer is closed
    // exactly once. A return inside the loop would leak it.
    b_lexClose(lex);
    return rc;
}

// Turns one typed value into newly allocated text, which the caller frees under the same tag. The
// key alone decides how the bytes behind value are read. *text is cleared first, so a key without
// a case leaves it null.
KIV_EXPORT KIV_RETCODE b_optionBufferIntoString(KIV_OPTS key, const void *value, char **text, PSP_MEMTAG tag) {
    if (value == nullptr || text == nullptr) return eINVNULLARG;
    *text = nullptr;
    switch (key) {
        case KIV_OPT_CACHE_SIZE:
        case KIV_OPT_OBJ_COMPRESS_MIN_SIZE:
        case KIV_OPT_PACK_WRITE_CHUNK_SIZE:
        case KIV_OPT_PACK_FILE_SIZE:
        case KIV_OPT_VACUUM_PERCENTAGE:
        case KIV_OPT_VACUUM_READ_CHUNK_SIZE:
        case KIV_OPT_VACUUM_WRITE_CHUNK_SIZE:
        case KIV_OPT_IDINDEX_FLUSH_THRESHOLD_ON_CLOSE:
        case KIV_OPT_IDINDEX_FLUSH_THRESHOLD:
        case KIV_OPT_IDINDEX_CACHE_SIZE:
        case KIV_OPT_BYTES_PER_UTF8_CHAR:
        case KIV_OPT_DCACHESZ:
        case KIV_OPT_GCACHESZ:
        case KIV_OPT_OCACHESZ:
        case KIV_OPT_CACHESLOTS:
            return formatText(tag, text, "%u", as<uint32_t>(value));
        // These two are the 64-bit sizes; in the group above they would be read as 32 bits and
        // lose their upper half.
        case KIV_OPT_DB_SIZE:
        case KIV_OPT_RESERVEBYTES:
            return formatText(tag, text, "%llu", static_cast<unsigned long long>(as<uint64_t>(value)));
        case KIV_OPT_TIMEOUT: {
            const int32_t timeout = as<int32_t>(value);
            // Only -1 is shown with a sign. Every other value is printed as unsigned, so a stored
            // -2 appears as 4294967294, and timeouts above 2^31 - 1 keep their true size.
            if (timeout == -1) return copyText("-1", tag, text);
            return formatText(tag, text, "%u", static_cast<uint32_t>(timeout));
        }
        case KIV_OPT_TOS:
        case KIV_OPT_TIMEZONE:
        case KIV_OPT_DEBUG:
        case KIV_OPT_THRESHOLD:
            return formatText(tag, text, "%d", static_cast<int>(as<int32_t>(value)));
        case KIV_OPT_SORTCOST:
            // "%G" shows at most six significant digits and drops trailing zeros: 1.0 becomes 1,
            // 0.25 stays 0.25 and 1000000.0 becomes 1E+06. The text is therefore not always an
            // exact copy of the factor.
            return formatText(tag, text, "%G", as<double>(value));
        case KIV_OPT_WILDALL:
        case KIV_OPT_WILDONE:
            // The wildcard is put in single quotes, so a percent sign is shown as three
            // characters. b_optionSettingsIntoString quotes its wildcards in the same way, which
            // keeps both outputs alike.
            return formatText(tag, text, "'%c'", as<char>(value));
        case KIV_OPT_DATEFMT: {
            const B_OPTION_DATE_FORMAT &df = as<B_OPTION_DATE_FORMAT>(value);
            return kiv_dateCreateFormatString(df.format, df.separator, text, tag);
        }
        case KIV_OPT_TIMEFMT:
            return kiv_timeCreateFormatString(as<KIV_TIME_FORMAT>(value), text, tag);
        case KIV_OPT_AUTOCOMMIT:
        case KIV_OPT_TXTEST:
        case KIV_OPT_UNICODE_ENABLED:
        case KIV_OPT_REBUILD_IDINDEX:
        case KIV_OPT_DROP:
        case KIV_OPT_KEEP_ALIVE_ON:
        case KIV_OPT_LISTEN:
        case KIV_OPT_READONLY:
        case KIV_OPT_DISKLESS:
        case KIV_OPT_VERBOSE:
        case KIV_OPT_IGNOREIMPERROR:
        case KIV_OPT_GENPROCCFILE:
        case KIV_OPT_OPTIMIZEPARAMS:
            return booleanText(as<KIV_BOOL_T>(value), tag, text);
        case KIV_OPT_TCP:
            // This key and sharedmem each show one bit of a 32-bit set of transports. The value
            // passed for either is the whole set, not a boolean.
            return booleanText((as<uint32_t>(value) & TX_TCP_INT) != 0 ? KIV_TRUE : KIV_FALSE, tag, text);
        case KIV_OPT_SHAREDMEM:
            return booleanText((as<uint32_t>(value) & TX_SHM_INT) != 0 ? KIV_TRUE : KIV_FALSE, tag, text);
        case KIV_OPT_DOCROOT:
        case KIV_OPT_NAME:
        case KIV_OPT_LOGFILE:
        case KIV_OPT_STDOUT_FILE:
        case KIV_OPT_ERROR_FORMAT:
        case KIV_OPT_LOCALE:
        case KIV_OPT_DB_USERID:
        case KIV_OPT_PROCS_DIR: {
            // The value is the address of the string pointer, not the string itself. A null string
            // becomes an empty text, which renderAll leaves out of its list.
            const char *s = as<const char *>(value);
            return copyText(s != nullptr ? s : "", tag, text);
        }
        case KIV_OPT_TFS_TYPE:
            return wordText(kTfsTypes, enumValue(value), eINVOPTIONVALUE, tag, text);
        case KIV_OPT_ITEM_FORMAT:
            return wordText(kItemFormats, enumValue(value), eINVOPTIONVALUE, tag, text);
        case KIV_OPT_OBJ_COMPRESS_METHOD:
            return wordText(kCompressMethods, enumValue(value), eINVOPTIONVALUE, tag, text);
        case KIV_OPT_DURABILITY:
            return wordText(kDurabilities, enumValue(value), eINVOPTIONVALUE, tag, text);
        case KIV_OPT_STORAGE:
            return storageWord(enumValue(value), tag, text);
        case KIV_OPT_TRANSISOLEVEL:
            // An unknown level is reported as eINVOPTION, and so is an unknown rounding mode
            // below; the other word tables in this switch use eINVOPTIONVALUE.
            return wordText(kIsoLevels, enumValue(value), eINVOPTION, tag, text);
        case KIV_OPT_SNAPSHOT:
            // Kept as a boolean but shown as a word, so it cannot share the boolean cases above.
            return copyText(as<KIV_BOOL_T>(value) != KIV_FALSE ? "AUTO" : "MANUAL", tag, text);
        case KIV_OPT_TRANSDEFAULT:
            return wordText(kTransTypes, enumValue(value), eINVOPTIONVALUE, tag, text);
        case KIV_OPT_DEFAULTOPENMODE:
            return wordText(kOpenModes, enumValue(value), eINVOPTIONVALUE, tag, text);
        case KIV_OPT_ROUNDINGMODE:
            return wordText(kRoundingModes, enumValue(value), eINVOPTION, tag, text);
        default:
            return eINVOPTION;
    }
}

// Gives the same word as the KIV_OPT_ROUNDINGMODE case above for callers that hold the mode
// itself. For a mode without a word *text is not written, so the code must be checked before the
// text is used.
KIV_RETCODE b_optionRoundingModeToString(KIV_BCD_ROUNDING_MODE mode, char **text, PSP_MEMTAG tag) {
    if (text == nullptr) return eINVNULLARG;
    return wordText(kRoundingModes, mode, eINVOPTION, tag, text);
}

// Chooses the record by the key's class and reads the typed field from it. Three outcomes need
// telling apart: sNOTFOUND when the record for the class was not passed, sOKAY with a null text
// for keys the file server renders itself, and eINVOPTION for a key no record holds.
KIV_EXPORT KIV_RETCODE b_optionConfigurationIntoString(const KIV_CONFIG_OPT_KEY *row, KIV_TFS tfs,
                                                       const KIV_DB_CONFIGURATION *db,
                                                       const KIV_DB_TFS_CONFIGURATION *dbTfs,
                                                       const KIV_SQL_OPTIONS *sql, char **text, PSP_MEMTAG tag) {
    if (row == nullptr || text == nullptr) return eINVNULLARG;
    *text = nullptr;
    // The mask removes the restriction bits as well as the running number. For locale, 0x12006 &
    // 0xF000 is 0x2000, so the key goes to the database record although it also carries the
    // restriction 0x10000.
    switch (b_optionClass(row->value)) {
        case KIV_OPT_CLASS_TFS: {
            if (row->value != KIV_OPT_TFS_TYPE) return sOKAY; // the file server renders its own keys
            if (tfs == nullptr) return sNOTFOUND;
            // The handle is read through its common head, which relies on every file server object
            // beginning with a KIV_TFS_HEAD.
            const TFS_TYPE type = reinterpret_cast<const KIV_TFS_HEAD *>(tfs)->type;
            return b_optionBufferIntoString(row->value, &type, text, tag);
        }
        case KIV_OPT_CLASS_DB:
            if (db == nullptr) return sNOTFOUND;
            return renderDb(row->value, db, text, tag);
        case KIV_OPT_CLASS_DB_TFS:
            if (dbTfs == nullptr) return sNOTFOUND;
            return renderDbTfs(row->value, dbTfs, text, tag);
        case KIV_OPT_CLASS_SQL:
            if (sql == nullptr) return sNOTFOUND;
            return renderSql(row->value, sql, text, tag);
        default:
            return eINVOPTION;
    }
}

// Returns the settings text as it was given, without reading or checking its value; only wildcards
// are changed, by adding quotes. The file server handle is accepted to match the configuration
// call and is not used.
KIV_EXPORT KIV_RETCODE b_optionSettingsIntoString(const KIV_CONFIG_OPT_KEY *row, KIV_TFS, const KIV_DB_SETTINGS *db,
                                                  const KIV_DB_TFS_SETTINGS *dbTfs, const KIV_SQL_SETTINGS *sql,
                                                  char **text, PSP_MEMTAG tag) {
    if (row == nullptr || text == nullptr) return eINVNULLARG;
    *text = nullptr;
    const char *const *field = nullptr;
    switch (b_optionClass(row->value)) {
        case KIV_OPT_CLASS_TFS:
            // tfstype is an error here because no settings record holds it, while the other file
            // server keys succeed with a null text, just as they do for configuration.
            return row->value == KIV_OPT_TFS_TYPE ? eINVOPTION : sOKAY;
        case KIV_OPT_CLASS_DB:
            if (db == nullptr) return sNOTFOUND;
            field = dbSettingField(db, row->value);
            break;
        case KIV_OPT_CLASS_DB_TFS:
            if (dbTfs == nullptr) return sNOTFOUND;
            field = dbTfsSettingField(dbTfs, row->value);
            break;
        case KIV_OPT_CLASS_SQL:
            if (sql == nullptr) return sNOTFOUND;
            field = sqlSettingField(sql, row->value);
            break;
        default:
            return eINVOPTION;
    }
    // The order matters: the first test asks whether the record has a field for the key, and only
    // then may the field be read to see whether it was set.
    if (field == nullptr) return eINVOPTION;
    if (*field == nullptr) return sNOTFOUND;
    if (row->value == KIV_OPT_WILDALL || row->value == KIV_OPT_WILDONE) return formatText(tag, text, "'%s'", *field);
    return copyText(*field, tag, text);
}

// Adds an item whole or not at all: when it does not fit, the buffer keeps its text and the result
// is sTRUNCATE. Named items are joined with ";", while a value without a name replaces what the
// buffer holds. The buffer must already contain a terminated string. A null buffer asks only for
// the size.
KIV_EXPORT KIV_RETCODE b_optionAppendToString(const char *name, const char *value, char *buffer, size_t size,
                                              size_t *length) {
    if (value == nullptr) return eINVNULLARG;
    const size_t valueLen = strlen(value);
    const size_t nameLen = name != nullptr ? strlen(name) : 0;
    if (buffer == nullptr) {
        if (length == nullptr) return eINVNULLARG;
        // A first item "a=1" counts 1 + 1 + 2 = 4 bytes: both texts, "=" and the terminator. Each
        // further item adds its ";" and "=" and one spare byte, so "b=2" brings the total to 9.
        // That spare byte matches the strict comparison made when writing, so a buffer of the
        // measured size is large enough.
        if (name == nullptr)
            *length = valueLen + 1;
        else if (*length == 0)
            *length = valueLen + nameLen + 2;
        else
            *length += valueLen + nameLen + 2 + 1;
        return sOKAY;
    }
    // Nothing may be written or examined in a buffer of no bytes, and *length stays as it was.
    if (size == 0) return sTRUNCATE;
    // The bounded search keeps the read inside the buffer even when it holds no terminator; the
    // result then equals size.
    const size_t used = strnlen(buffer, size);
    KIV_RETCODE rc = sOKAY;
    if (used == size) {
        rc = sTRUNCATE; // no terminator within size: nothing can be added
    } else if (name != nullptr && used > 0) {
        const size_t itemLen = 1 + nameLen + 1 + valueLen; // ";name=value"
        // With "a=1" in the buffer, used is 3 and ";b=2" has an itemLen of 4, so size must be
        // above 8. The resulting text needs 8 bytes with its terminator, which leaves one byte
        // over.
        if (size > used + itemLen + 1)
            (void)psp_snprintf(buffer + used, size - used, ";%s=%s", name, value); // fits: checked above
        else
            rc = sTRUNCATE;
    } else if (name != nullptr) {
        // The first item has no leading ";". For "a=1" size must be above 3, which leaves room for
        // exactly three characters and the terminator.
        if (size > nameLen + valueLen + 1)
            (void)psp_snprintf(buffer, size, "%s=%s", name, value); // fits: checked above
        else
            rc = sTRUNCATE;
    } else {
        // Being larger than valueLen is the same as having room for the terminator, which the copy
        // includes. The value must not lie inside the buffer, since memcpy does not allow overlap.
        if (size > valueLen)
            memcpy(buffer, value, valueLen + 1);
        else
            rc = sTRUNCATE;
    }
    // Whatever was added left the text terminated inside the buffer.
    KIV_ASSERT(rc != sOKAY || strnlen(buffer, size) < size);
    // Reports the bytes now in use, terminator included, and not the bytes that would have been
    // needed. After sTRUNCATE this still describes the old text; the full size comes only from a
    // call with a null buffer.
    if (length != nullptr) *length = strnlen(buffer, size) + 1;
    return rc;
}

// Fills the settings half of the Renderer and leaves the configuration half null, which is never
// read while the flag is true. A setting that was not given succeeds with an empty text.
KIV_EXPORT KIV_RETCODE b_optionGetSettingIntoString(const char *keyword, KIV_TFS tfs, const KIV_SQL_SETTINGS *sql,
                                                    const KIV_DB_SETTINGS *db, const KIV_DB_TFS_SETTINGS *dbTfs,
                                                    char *buffer, size_t size, size_t *length) {
    const Renderer r{true, tfs, sql, db, dbTfs, nullptr, nullptr, nullptr};
    return renderOne(r, keyword, buffer, size, length);
}

// The configuration counterpart: the null pointers now stand in the settings half. If the record
// for the key's class is null, the caller gets sNOTFOUND and the buffer is left alone.
KIV_EXPORT KIV_RETCODE b_optionGetConfigurationValueIntoString(const char *keyword, KIV_TFS tfs,
                                                               const KIV_SQL_OPTIONS *sql,
                                                               const KIV_DB_CONFIGURATION *db,
                                                               const KIV_DB_TFS_CONFIGURATION *dbTfs, char *buffer,
                                                               size_t size, size_t *length) {
    const Renderer r{false, tfs, nullptr, nullptr, nullptr, sql, db, dbTfs};
    return renderOne(r, keyword, buffer, size, length);
}

// Meant to be called twice when the size is not known: first with a null buffer to get the length,
// then with a buffer of that size. Items are always written as "name=value"; a walk over all keys
// lists unset settings as "name=".
KIV_EXPORT KIV_RETCODE b_optionGetSettingsIntoString(const char *keywords, uint32_t mask, KIV_TFS tfs,
                                                     const KIV_SQL_SETTINGS *sql, const KIV_DB_SETTINGS *db,
                                                     const KIV_DB_TFS_SETTINGS *dbTfs, char *buffer, size_t size,
                                                     size_t *length) {
    const Renderer r{true, tfs, sql, db, dbTfs, nullptr, nullptr, nullptr};
    return renderMany(r, keywords, mask, buffer, size, length);
}

// Names appear when keywords is null or a class mask is given; with a keyword list and a mask of
// zero only bare values are written. In a walk over all keys, classes whose record is null are
// left out instead of failing.
KIV_EXPORT KIV_RETCODE b_optionGetConfigurationValuesIntoString(const char *keywords, uint32_t mask, KIV_TFS tfs,
                                                                const KIV_SQL_OPTIONS *sql,
                                                                const KIV_DB_CONFIGURATION *db,
                                                                const KIV_DB_TFS_CONFIGURATION *dbTfs, char *buffer,
                                                                size_t size, size_t *length) {
    const Renderer r{false, tfs, nullptr, nullptr, nullptr, sql, db, dbTfs};
    return renderMany(r, keywords, mask, buffer, size, length);
}

} // extern "C"
