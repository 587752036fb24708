// option_keys.cpp - the option vocabulary and the lookup of a key (see
// option_keys.h).
//
// The table is a constant expression, so its order and its identifiers are
// checked while the library compiles: a key added out of order, twice, or
// with an identifier outside the classes and restrictions fails the build.
#include "base/options/option_keys.h"

#include <cstddef>

#include "psp/kiv_assert.h"

namespace {

constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Orders two names without regard to case (ASCII), byte-wise otherwise.
constexpr int compareNoCase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        const unsigned char ca = static_cast<unsigned char>(lowerAscii(*a));
        const unsigned char cb = static_cast<unsigned char>(lowerAscii(*b));
        if (ca != cb || ca == 0) return ca < cb ? -1 : (ca > cb ? 1 : 0);
    }
}

constexpr int compareBytes(const char *a, const char *b) {
    for (;; ++a, ++b) {
        const unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca != cb || ca == 0) return ca < cb ? -1 : (ca > cb ? 1 : 0);
    }
}

} // namespace

extern "C" {

constexpr KIV_CONFIG_OPT_KEY kiv_config_opts[KIV_CONFIG_OPT_COUNT] = {
    {"autocommit", KIV_OPT_AUTOCOMMIT},
    {"btreeuse", KIV_OPT_BTREEUSE},
    {"bytes_per_utf8_char", KIV_OPT_BYTES_PER_UTF8_CHAR},
    {"cache_size", KIV_OPT_CACHE_SIZE},
    {"cursortype", KIV_OPT_CURSORTYPE},
    {"dateformat", KIV_OPT_DATEFMT},
    {"db_size", KIV_OPT_DB_SIZE},
    {"dbuserid", KIV_OPT_DB_USERID},
    {"debugmode", KIV_OPT_DEBUG},
    {"defaultopenmode", KIV_OPT_DEFAULTOPENMODE},
    {"defaulttransaction", KIV_OPT_TRANSDEFAULT},
    {"diskless", KIV_OPT_DISKLESS},
    {"distinctcachesize", KIV_OPT_DCACHESZ},
    {"docroot", KIV_OPT_DOCROOT},
    {"drop", KIV_OPT_DROP},
    {"durability", KIV_OPT_DURABILITY},
    {"error_format", KIV_OPT_ERROR_FORMAT},
    {"generateproccfile", KIV_OPT_GENPROCCFILE},
    {"groupbycachesize", KIV_OPT_GCACHESZ},
    {"idindex_cache_size", KIV_OPT_IDINDEX_CACHE_SIZE},
    {"idindex_flush_threshold", KIV_OPT_IDINDEX_FLUSH_THRESHOLD},
    {"idindex_flush_threshold_on_close", KIV_OPT_IDINDEX_FLUSH_THRESHOLD_ON_CLOSE},
    {"ignoreimporterrors", KIV_OPT_IGNOREIMPERROR},
    {"item_format", KIV_OPT_ITEM_FORMAT},
    {"keep_alive_on", KIV_OPT_KEEP_ALIVE_ON},
    {"listen", KIV_OPT_LISTEN},
    {"locale", KIV_OPT_LOCALE},
    {"logfile", KIV_OPT_LOGFILE},
    {"name", KIV_OPT_NAME},
    {"obj_compress_method", KIV_OPT_OBJ_COMPRESS_METHOD},
    {"obj_compress_min_size", KIV_OPT_OBJ_COMPRESS_MIN_SIZE},
    {"optimizeparameters", KIV_OPT_OPTIMIZEPARAMS},
    {"optthreshold", KIV_OPT_THRESHOLD},
    {"orderbycachesize", KIV_OPT_OCACHESZ},
    {"pack_file_size", KIV_OPT_PACK_FILE_SIZE},
    {"pack_write_chunk_size", KIV_OPT_PACK_WRITE_CHUNK_SIZE},
    {"procs_dir", KIV_OPT_PROCS_DIR},
    {"readonly", KIV_OPT_READONLY},
    {"rebuild_idindex", KIV_OPT_REBUILD_IDINDEX},
    {"reservebytes", KIV_OPT_RESERVEBYTES},
    {"roundingmode", KIV_OPT_ROUNDINGMODE},
    {"sharedmem", KIV_OPT_SHAREDMEM},
    {"slotspercachenode", KIV_OPT_CACHESLOTS},
    {"snapshotmode", KIV_OPT_SNAPSHOT},
    {"sortcostfactor", KIV_OPT_SORTCOST},
    {"stdout_file", KIV_OPT_STDOUT_FILE},
    {"storage", KIV_OPT_STORAGE},
    {"tcp", KIV_OPT_TCP},
    {"tfstype", KIV_OPT_TFS_TYPE},
    {"time_zone", KIV_OPT_TIMEZONE},
    {"timeformat", KIV_OPT_TIMEFMT},
    {"timeout", KIV_OPT_TIMEOUT},
    {"tos", KIV_OPT_TOS},
    {"transactionisolevel", KIV_OPT_TRANSISOLEVEL},
    {"txtest", KIV_OPT_TXTEST},
    {"unicode_enabled", KIV_OPT_UNICODE_ENABLED},
    {"vacuum_percentage", KIV_OPT_VACUUM_PERCENTAGE},
    {"vacuum_read_chunk_size", KIV_OPT_VACUUM_READ_CHUNK_SIZE},
    {"vacuum_write_chunk_size", KIV_OPT_VACUUM_WRITE_CHUNK_SIZE},
    {"verbose", KIV_OPT_VERBOSE},
    {"wildall", KIV_OPT_WILDALL},
    {"wildone", KIV_OPT_WILDONE},
};

} // extern "C"

namespace {

// Strictly ascending in byte order and in case-insensitive order, so that
// bisection without regard to case finds every row and no name is there
// twice.
constexpr bool tableSorted() {
    for (size_t i = 1; i < KIV_CONFIG_OPT_COUNT; ++i) {
        if (compareBytes(kiv_config_opts[i - 1].name, kiv_config_opts[i].name) >= 0) return false;
        if (compareNoCase(kiv_config_opts[i - 1].name, kiv_config_opts[i].name) >= 0) return false;
    }
    return true;
}

// Every identifier has a running number, one of the five classes, only the
// three restriction bits above them, and is unique.
constexpr bool identifiersWellFormed() {
    for (size_t i = 0; i < KIV_CONFIG_OPT_COUNT; ++i) {
        const uint32_t v = static_cast<uint32_t>(kiv_config_opts[i].value);
        const uint32_t cls = v & KIV_OPT_CLASS_MASK;
        if ((v & KIV_OPT_NUMBER_MASK) == 0) return false;
        if (cls != KIV_OPT_CLASS_TFS && cls != KIV_OPT_CLASS_DB && cls != KIV_OPT_CLASS_DB_TFS &&
            cls != KIV_OPT_CLASS_SQL && cls != KIV_OPT_CLASS_STMT)
            return false;
        if ((v & ~(KIV_OPT_NUMBER_MASK | KIV_OPT_CLASS_MASK | KIV_OPT_RESTRICT_MASK)) != 0) return false;
        for (size_t j = 0; j < i; ++j)
            if (kiv_config_opts[j].value == kiv_config_opts[i].value) return false;
    }
    return true;
}

static_assert(sizeof(kiv_config_opts) / sizeof(kiv_config_opts[0]) == 62);
static_assert(tableSorted(), "option names must be unique and in ascending order");
static_assert(identifiersWellFormed(), "option identifiers must be unique, classed and restricted by known bits");

} // namespace

extern "C" {

KIV_EXPORT const KIV_CONFIG_OPT_KEY *b_optionGetConfigTable(uint32_t *count) {
    if (count != nullptr) *count = KIV_CONFIG_OPT_COUNT;
    return kiv_config_opts;
}

KIV_EXPORT KIV_RETCODE b_optionGetKey(const char *keyword, const KIV_CONFIG_OPT_KEY *table, uint32_t count,
                                      const KIV_CONFIG_OPT_KEY **row) {
    if (keyword == nullptr || table == nullptr || row == nullptr) return eINVNULLARG;
    // Bisection over [lo, hi): no signed arithmetic, so an empty table and
    // a keyword before the first row need no special case.
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        KIV_ASSERT(mid < hi && hi <= count);
        const int cmp = compareNoCase(keyword, table[mid].name);
        if (cmp == 0) {
            *row = &table[mid];
            return sOKAY;
        }
        if (cmp < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    KIV_ASSERT(lo == hi);
    return eINVOPTION;
}

} // extern "C"
