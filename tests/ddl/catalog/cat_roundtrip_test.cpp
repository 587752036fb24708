// cat_roundtrip_test.cpp - the catalog generator and the catalog loader
// together, over a few hundred random schema models: generating a model,
// loading the document and generating again gives the very same bytes, the
// loaded model holds every field the document carries as the original held
// it, and loading the second document gives the same model as the first.
//
// The models are built the way the DDL compiler builds them, through the
// schema's builders, finalisers and drop operations: several tables, columns
// of every type (arrays, decimals with scale, times with a precision, large
// objects with their drawers, columns declared with a domain), keys of every
// method, references with sort columns and actions, dropped columns, keys,
// references, domains and tables, names, formats and check texts with
// quotes, backslashes and other odd characters, and defaults of every type.
// Each model comes from a fixed seed, so a failure names the seed that
// rebuilds it.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cat_capture.h"
#include "ddl/catalog/cat_generate.h"
#include "catalog_fixture.h"
#include "base/schema/schema.h"
#include "base/types/value.h"

namespace {

using kivtest::generate;

// ---- random choices ---------------------------------------------------------------

class Rng {
  public:
    // std::mt19937 yields a sequence fixed by the C++ standard, and below() reduces it by plain
    // modulo instead of a standard distribution, whose results differ between libraries. A seed
    // therefore gives the same series of raw numbers wherever the test runs.
    explicit Rng(uint32_t seed) : g_(seed) {}
    // The result lies in 0 to n - 1. A count of 0 gives 0 without dividing and without using up a
    // number of the generator. The modulo favours small values slightly, which does not matter for
    // the small ranges used here.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(g_() % n); }
    // True for draws below the percentage: chance(30) holds for 0 to 29 out of 0 to 99, chance(0)
    // never holds and chance(100) always does.
    bool chance(uint32_t percent) { return below(100) < percent; }
    uint32_t bits32() { return static_cast<uint32_t>(g_()); }
    uint64_t bits64() { return (static_cast<uint64_t>(g_()) << 32) | g_(); }
    // The result is a reference into the array. With a braced list, as in pick({"true", "false"}),
    // that array is a temporary that ends with the full expression, so the result has to be copied
    // or converted right there, as the return statements below do.
    template <class T, size_t N>
    const T &pick(const T (&items)[N]) {
        return items[below(N)];
    }

  private:
    std::mt19937 g_;
};

// Pieces of names, formats and texts: the characters the document's strings
// give a meaning (quotes, apostrophes, backslashes, the escapes a backslash
// starts), the ones the "index(name)" references use, printf's percent, a
// comment opener, blanks, line breaks and other control characters, UTF-8
// and a byte that is no UTF-8.
const char *const kOddPieces[] = {"a",
                                  "Zz",
                                  "_",
                                  " ",
                                  "\"",
                                  "'",
                                  "\\",
                                  "(",
                                  ")",
                                  "12",
                                  "%s",
                                  "%d%%",
                                  "/*",
                                  "*/",
                                  ",",
                                  ":",
                                  "{",
                                  "}",
                                  "[",
                                  "]",
                                  "\t",
                                  "\n",
                                  "\\n",
                                  "\\x41",
                                  "\\u0041",
                                  "\\0",
                                  "\"\"",
                                  "''",
                                  "null",
                                  "\xC3\xA9",
                                  "\xE2\x82\xAC",
                                  "\xF0\x9F\x98\x80",
                                  "#",
                                  "\r",
                                  "\x01",
                                  "\x7F",
                                  "\xFF"};

// Joins 1 to maxPieces pieces, so the text is never empty, and a limit of 0 still gives one piece.
// No piece holds a NUL byte ("\\0" is a backslash and the digit zero), so the text passes whole
// through the c_str() calls that hand it to the schema.
std::string oddText(Rng &r, uint32_t maxPieces) {
    std::string s;
    for (uint32_t i = 0, n = 1 + r.below(maxPieces); i < n; ++i) s += r.pick(kOddPieces);
    return s;
}

// A name, unique (without regard to case) through its number.
std::string oddName(Rng &r, const char *stem, uint32_t n) {
    if (r.chance(40)) return std::string(stem) + std::to_string(n);
    // The stem and the number close the name, so the odd text in front cannot make two names
    // equal: number 7 with the stem "col" always ends in "_col7". This relies on callers passing a
    // fresh number each time, which they take from nameNo_.
    return oddText(r, 4) + "_" + stem + std::to_string(n);
}

// Leading zeros are possible and n = 0 gives an empty text. decimalText() therefore draws the
// first digit of an integer part itself and uses this for the rest.
std::string digits(Rng &r, uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += static_cast<char>('0' + r.below(10));
    return s;
}

// With mixedCase the alphabet is drawn anew for each digit, so one text can mix both cases, as in
// "aF3b". Without it the digits are lower case and no draw is spent on the choice.
std::string hexText(Rng &r, uint32_t nibbles, bool mixedCase) {
    static const char lower[] = "0123456789abcdef";
    static const char upper[] = "0123456789ABCDEF";
    std::string s;
    for (uint32_t i = 0; i < nibbles; ++i) s += (mixedCase && r.chance(50) ? upper : lower)[r.below(16)];
    return s;
}

// The declaration stands apart from the definition because GCC does not accept the attribute on a
// function definition. It makes the compiler check the arguments from the second on against the
// format.
std::string textf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string textf(const char *fmt, ...) {
    // vsnprintf cuts the result to 127 characters and a closing NUL, without a sign to the caller.
    // Names, formats and check texts are therefore joined with + through str(), and textf() gets
    // numbers and short fixed words.
    char buf[128];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// The day stops at 28, so each drawn date exists in its month without a calendar check. The fixed
// texts add what this leaves out: a leap day and the last day of the last four-digit year.
std::string dateText(Rng &r) {
    if (r.chance(10)) return r.chance(50) ? "2024-02-29" : "9999-12-31";
    return textf("%04u-%02u-%02u", 1 + r.below(9999), 1 + r.below(12), 1 + r.below(28));
}

// The fraction has four digits with its leading zeros kept, so 57 becomes ".0057". The range runs
// from 00:00:00.0000 to 23:59:59.9999.
std::string timeText(Rng &r) {
    return textf("%02u:%02u:%02u.%04u", r.below(24), r.below(60), r.below(60), r.below(10000));
}

std::string zoneText(Rng &r) {
    if (r.chance(5)) return r.chance(50) ? " +14:00" : " -12:00";
    // Hours run from -12 to 13 and quarters add 0 to 45 minutes, giving -12:00 to +13:45; +14:00
    // comes from the fixed text alone. Hour draw 0 with quarter 3 is -720 + 45 = -675 minutes,
    // printed as " -11:15". The casts to int come before the subtraction because an unsigned draw
    // would wrap.
    const int minutes = (static_cast<int>(r.below(26)) - 12) * 60 + static_cast<int>(r.below(4)) * 15;
    return textf(" %c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60, std::abs(minutes) % 60);
}

// A float or double given bit for bit: as a hexadecimal floating text, which
// the default parser reads exactly, or one of the values at the edges.
std::string realText(Rng &r, bool single) {
    static const char *const specials[] = {"0",   "-0",    "inf", "-inf",      "nan",   "-nan",
                                           "0.1", "-1e-5", "1",   "123456789", "2.5e10"};
    if (r.chance(25)) return r.pick(specials);
    if (single) {
        static const float edges[] = {FLT_MAX, -FLT_MAX, FLT_MIN, FLT_TRUE_MIN, -FLT_TRUE_MIN, 16777217.0f};
        float f = 0;
        if (r.chance(20)) {
            f = r.pick(edges);
        } else {
            // Random bits can form a NaN, whose payload the text from %a need not keep, so such
            // patterns are drawn again; the special texts cover NaN instead. Infinities, zeros and
            // subnormals pass. The memcpy reads the bits as a float without breaking the aliasing
            // rules.
            do {
                const uint32_t b = r.bits32();
                std::memcpy(&f, &b, sizeof f);
            } while (std::isnan(f));
        }
        // Widening a float to double is exact and %a prints a binary value without rounding, so
        // the text names precisely the float that was drawn. An infinity prints as "inf" or
        // "-inf", forms the special texts hold too.
        return textf("%a", static_cast<double>(f));
    }
    // An edge written in decimal is rounded by the compiler to the nearest double first. The text
    // from %a then describes the stored value, not the digits in the source.
    static const double edges[] = {DBL_MAX, -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 9007199254740993.0, 0.1};
    double d = 0;
    if (r.chance(20)) {
        d = r.pick(edges);
    } else {
        do {
            const uint64_t b = r.bits64();
            std::memcpy(&d, &b, sizeof d);
        } while (std::isnan(d));
    }
    return textf("%a", d);
}

std::string decimalText(Rng &r) {
    if (r.chance(10)) return r.pick({"0", "-0.00", "0.0001", "-99999999999999999999999999999999"});
    // At most 17 integer and 13 fraction digits. The precision and scale of the column are not
    // known here, so the text may carry more digits than its type declares.
    const uint32_t intDigits = r.below(18), fracDigits = r.below(14);
    std::string s = r.chance(40) ? "-" : "";
    // The first digit is 1 to 9, so there is no leading zero, and an empty integer part becomes
    // "0" to keep a digit before the point. Three integer and two fraction digits give something
    // like "-407.15". The branch for 0 also keeps intDigits - 1 from wrapping.
    s += intDigits == 0 ? "0" : std::to_string(1 + r.below(9)) + digits(r, intDigits - 1);
    if (fracDigits != 0) s += "." + digits(r, fracDigits);
    return s;
}

// The text of a default for a column or domain of that type, as the DDL
// keeps it; nothing for a NULL default.
std::optional<std::string> defaultText(Rng &r, KIV_TYPE type) {
    // An absent value and an empty text are different defaults: callers turn the first into a null
    // pointer, while "" from the character branch below is a real default of length zero.
    if (r.chance(8)) return std::nullopt;
    const uint32_t cls = kiv::typeClass(type);
    switch (type) {
        case KIV_BOOL:
            return r.pick({"true", "false", "TRUE", "False"});
        case KIV_INT8:
            // The casts in these cases keep the low bits of the draw, so the whole range of the
            // type can occur: low bits 0x80 give -128 here. std::to_string has no overload for the
            // narrow types and promotes them to int, so a number is printed and not a character.
            return std::to_string(static_cast<int8_t>(r.bits32()));
        case KIV_UINT8:
            return std::to_string(static_cast<uint8_t>(r.bits32()));
        case KIV_INT16:
            return std::to_string(static_cast<int16_t>(r.bits32()));
        case KIV_UINT16:
            return std::to_string(static_cast<uint16_t>(r.bits32()));
        case KIV_INT32:
            return std::to_string(static_cast<int32_t>(r.bits32()));
        case KIV_UINT32:
            return std::to_string(r.bits32());
        case KIV_INT64:
            // The smallest value has no positive counterpart in 64 bits, which makes it the hard
            // case for a reader that parses the digits before the sign. Random bits would
            // practically never hit it.
            return r.chance(10) ? "-9223372036854775808" : std::to_string(static_cast<int64_t>(r.bits64()));
        case KIV_UINT64:
            return std::to_string(r.bits64());
        case KIV_FLOAT:
            return realText(r, true);
        case KIV_DOUBLE:
            return realText(r, false);
        case KIV_BCD:
            return decimalText(r);
        case KIV_DATE:
            return r.chance(20) ? "current_date" : dateText(r);
        case KIV_TIME:
            return r.chance(20) ? "CURRENT_TIME" : timeText(r);
        case KIV_TIMETZ:
            return r.chance(20) ? "current_time" : timeText(r) + zoneText(r);
        case KIV_TIMESTAMP:
            return r.chance(20) ? "current_timestamp" : dateText(r) + " " + timeText(r);
        case KIV_TIMESTAMPTZ:
            return r.chance(20) ? "Current_Timestamp" : dateText(r) + " " + timeText(r) + zoneText(r);
        case KIV_UUID:
            // The groups of 8, 4, 4, 4 and 12 digits make 32 digits, the 16 bytes of a UUID. The
            // keyword is the other form a default of this type can take.
            if (r.chance(20)) return "auto";
            return hexText(r, 8, true) + "-" + hexText(r, 4, true) + "-" + hexText(r, 4, true) + "-" +
                   hexText(r, 4, true) + "-" + hexText(r, 12, true);
        case KIV_ROWID:
            return "auto";
        default:
            break;
    }
    // Types without a case of their own are told by their class. The number of digits is doubled
    // to stay even, giving 0 to 8 whole bytes; a draw of 0 makes an empty binary default.
    if (cls == kiv::kClassBinary) return hexText(r, 2 * r.below(9), true);
    if (cls == kiv::kClassChar) return r.chance(15) ? "" : oddText(r, 6);
    return std::nullopt;
}

// A CHECK text: quotes of both kinds, backslashes, line breaks.
std::string checkText(Rng &r) {
    // The odd pieces may themselves hold quotes, so the quotes of the finished text need not pair
    // up. What is tested is that the text is carried unchanged, not that it forms a valid
    // condition.
    return "VALUE <> \"" + oddText(r, 3) + "\" AND x LIKE '" + oddText(r, 3) + "'" +
           (r.chance(30) ? "\nOR y = \"\"" : "");
}

// ---- the model -----------------------------------------------------------------------

const KIV_TYPE kColumnTypes[] = {KIV_BOOL,   KIV_INT8,      KIV_UINT8,  KIV_INT16,   KIV_UINT16,    KIV_INT32,
                                 KIV_UINT32, KIV_INT64,     KIV_UINT64, KIV_FLOAT,   KIV_DOUBLE,    KIV_BCD,
                                 KIV_BCD,    KIV_DATE,      KIV_TIME,   KIV_TIMETZ,  KIV_TIMESTAMP, KIV_TIMESTAMPTZ,
                                 KIV_ROWID,  KIV_UUID,      KIV_CHAR,   KIV_VARCHAR, KIV_WCHAR,     KIV_WVARCHAR,
                                 KIV_BINARY, KIV_VARBINARY, KIV_BLOB,   KIV_CLOB,    KIV_WCLOB,     KIV_VARCHAR};
// Model::key() decides by the method whether the key gets a drawer: BTREE and MONO take a B-tree
// drawer, HASH and RTREE one of their own kind, and the remaining methods none.
const KIV_KEY_METHOD kMethods[] = {KIV_KEY_METHOD_NOVAL, KIV_KEY_METHOD_ROWID,  KIV_KEY_METHOD_BTREE,
                                   KIV_KEY_METHOD_HASH,  KIV_KEY_METHOD_AVL,    KIV_KEY_METHOD_RTREE,
                                   KIV_KEY_METHOD_MONO,  KIV_KEY_METHOD_VIRTUAL};

// A building step that must succeed: its failure is kept in the model's
// `failure` and ends the building step it is in.
#define MODEL_OK(expr)                                                                                                 \
    do {                                                                                                               \
        if (const KIV_RETCODE rc_ = (expr); rc_ != sOKAY) {                                                            \
            fail(#expr, rc_);                                                                                          \
            return;                                                                                                    \
        }                                                                                                              \
    } while (0)
// A part of the model; a failure inside it ends the caller too.
#define MODEL_PART(call)                                                                                               \
    do {                                                                                                               \
        call;                                                                                                          \
        if (!failure.empty()) return;                                                                                  \
    } while (0)

// A random schema model, built, finalised and partly dropped the way the
// DDL compiler does it. Slot arrays grow in steps, so that the counters of
// the document (next and max) differ.
class Model {
  public:
    Model(uint32_t seed) : r_(seed) {}
    // The model owns the schema handle, and the destructor also runs after a build that stopped
    // halfway. Copying is forbidden because two owners would destroy one handle twice.
    ~Model() { sch_destroy(sch); }
    Model(const Model &) = delete;
    Model &operator=(const Model &) = delete;

    // The tables all exist before the first reference is made, because a reference may point to
    // any table, a later one or its own included. The schema is finalised before the drops, and
    // the surviving tables again after them. Callers have to look at `failure` before using sch,
    // since a failed step leaves the model half built.
    void build() {
        // One choice for the whole model: it goes into each setType() and finalise call, and
        // roundTrip() hands the same value to both loads so that the loaded types and layouts are
        // comparable.
        unicode = r_.chance(75) ? KIV_TRUE : KIV_FALSE;
        MODEL_OK(sch_create(&sch));
        MODEL_OK(sch_set_catver(sch, r_.chance(10) ? UINT32_MAX : r_.below(1000)));
        MODEL_OK(sch_set_dbver(sch, r_.bits32()));
        // Every code, the "default" encryption (5) included.
        MODEL_OK(sch_set_encryption(sch, static_cast<KIV_ENC_TYPE>(r_.below(6))));
        if (r_.chance(30)) MODEL_OK(sch_set_locale(sch, r_.chance(50) ? "C" : "POSIX"));
        for (uint32_t i = 0, n = r_.below(4); i < n; ++i) MODEL_PART(domain());
        for (uint32_t i = 0, n = 1 + r_.below(5); i < n; ++i) MODEL_PART(table());
        for (KIV_TBL_INDEX t = 1; t < sch->next_table; ++t)
            for (uint32_t i = 0, n = r_.below(3); i < n; ++i) MODEL_PART(reference(sch->tables[t]));
        // No slot is tested for null here because nothing has been dropped yet. The same loop
        // after drops() needs the test.
        for (KIV_TBL_INDEX t = 1; t < sch->next_table; ++t) MODEL_OK(sch_tbl_finalize(sch->tables[t], unicode));
        MODEL_PART(drops());
        for (KIV_TBL_INDEX t = 1; t < sch->next_table; ++t)
            if (sch->tables[t] != nullptr) MODEL_OK(sch_tbl_finalize(sch->tables[t], unicode));
        MODEL_OK(sch_calc_num_refs(sch));
    }

    SCH_INFO sch = nullptr;
    KIV_BOOL_T unicode = KIV_TRUE;
    std::string failure; // the first step that failed

  private:
    // Later failures are often consequences of the first, so only the first is kept.
    void fail(const char *what, KIV_RETCODE rc) {
        if (failure.empty()) failure = std::string(what) + " gave " + std::to_string(rc);
    }
    // For steps that should go on after a failure: functions that return a value, where the plain
    // return in MODEL_OK would not compile, and messages that need more than the text of the
    // expression. The failure is noticed at the next MODEL_PART around the caller.
    void keep(KIV_RETCODE rc, const char *what) {
        if (rc != sOKAY) fail(what, rc);
    }

    // Takes the next free number and returns it for the owner to store. The source is the table
    // together with the slot of the owning item in it: a column for a blob drawer, a key or a
    // reference for theirs, and for the table's own drawer the table number again.
    KIV_DRAWER newDrawer(KIV_DRAWER_TYPE type, KIV_TBL_INDEX tbl, KIV_INDEX src) {
        const KIV_DRAWER d = sch->next_drawer;
        // Room is made before the counter moves on. With next and max both 8 and a draw of 3, max
        // becomes 8 + 1 + 3 = 12 and next becomes 9, which leaves three spare slots.
        if (d == sch->max_drawer) {
            keep(sch_set_max_drawer(sch, d + 1 + r_.below(8)), "sch_set_max_drawer");
        }
        keep(sch_set_next_drawer(sch, d + 1), "sch_set_next_drawer");
        SCH_DRAWER_INFO di = nullptr;
        keep(sch_drawer_create(sch, d, &di), "sch_drawer_create");
        keep(sch_drawer_set_type(di, type), "sch_drawer_set_type");
        keep(sch_drawer_set_source_table(di, tbl), "sch_drawer_set_source_table");
        keep(sch_drawer_set_source_item(di, src), "sch_drawer_set_source_item");
        keep(sch_set_num_drawers(sch, sch->num_drawers + 1), "sch_set_num_drawers");
        return d;
    }

    // Fills the type of a domain or of a column without one. The data type goes in first, and the
    // optional parts that follow depend on it.
    void setType(SCH_TYPE_INFO ti, KIV_TYPE type) {
        MODEL_OK(sch_type_set_data_type(ti, type, unicode));
        const uint32_t cls = kiv::typeClass(type);
        const bool lob = kiv::isLob(type);
        if ((cls == kiv::kClassBool || cls == kiv::kClassInt || cls == kiv::kClassFloat) && r_.chance(25))
            MODEL_OK(sch_type_set_elems(ti, static_cast<uint16_t>(1 + r_.below(5))));
        if (cls == kiv::kClassChar && !lob) MODEL_OK(sch_type_set_length(ti, 2 + r_.below(60)));
        if (cls == kiv::kClassBinary && !lob) MODEL_OK(sch_type_set_length(ti, 1 + r_.below(60)));
        if (type == KIV_BCD) {
            // The scale is drawn from 0 to the precision and so never exceeds it: a precision of 5
            // allows scales 0 to 5. In the remaining cases the scale is left as setting the data
            // type made it.
            const uint32_t prec = 1 + r_.below(32);
            MODEL_OK(sch_type_set_length(ti, prec));
            if (r_.chance(70)) MODEL_OK(sch_type_set_scale(ti, static_cast<uint8_t>(r_.below(prec + 1))));
        }
        // TIME(p), TIMESTAMP(p) and their zoned forms keep a precision.
        if (cls == kiv::kClassDateTime && type != KIV_DATE && r_.chance(50))
            MODEL_OK(sch_type_set_length(ti, 1 + r_.below(9)));
        if (r_.chance(20)) MODEL_OK(sch_type_set_check_str(ti, checkText(r_).c_str()));
        // A type gets a check name only together with a check text, unlike a table, where the name
        // may stand alone. The stored text is asked because the step above sets it only by chance.
        if (ti->check_str != nullptr && r_.chance(60))
            MODEL_OK(sch_type_set_check_name(ti, oddName(r_, "ck", nameNo_++).c_str()));
    }

    void domain() {
        const KIV_DOM_INDEX ndx = sch->next_domain;
        MODEL_OK(sch_set_next_domain(sch, static_cast<KIV_DOM_INDEX>(ndx + 1)));
        MODEL_OK(sch_set_num_domains(sch, static_cast<KIV_DOM_INDEX>(sch->num_domains + 1)));
        SCH_DOMAIN_INFO dom = nullptr;
        MODEL_OK(sch_dom_create(sch, ndx, &dom));
        MODEL_OK(sch_dom_set_name(dom, oddName(r_, "dom", nameNo_++).c_str()));
        MODEL_PART(setType(&dom->type, r_.pick(kColumnTypes)));
        if (r_.chance(30)) {
            MODEL_OK(sch_dom_set_width(dom, static_cast<uint16_t>(1 + r_.below(255))));
            MODEL_OK(sch_dom_set_format(dom, oddText(r_, 4).c_str()));
        }
        if (r_.chance(60)) {
            // The type is read back from the domain because setType() drew it inside the call. The
            // default can be chosen only after that.
            const auto text = defaultText(r_, dom->type.type);
            // The message carries the default text itself, which the expression alone would not
            // show. The temporary string behind c_str() lives until the call has returned.
            keep(sch_dom_set_default(dom, text ? text->c_str() : nullptr),
                 ("default " + text.value_or("NULL")).c_str());
        }
    }

    // Columns of a new table: own types or live domains, NOT NULL with or
    // without a constraint name, displays, defaults, blob drawers.
    void column(SCH_TBL_INFO t, KIV_COL_INDEX i) {
        // The steps follow their dependencies: the type or domain comes first, the default needs
        // the type, and the blob drawer needs to know whether the column is a large object.
        SCH_COL_INFO c = nullptr;
        MODEL_OK(sch_col_create(t, i, &c));
        MODEL_OK(sch_col_set_name(c, oddName(r_, "col", nameNo_++).c_str()));
        std::vector<KIV_DOM_INDEX> doms;
        for (KIV_DOM_INDEX d = 0; d < sch->next_domain; ++d)
            if (sch->domains[d] != nullptr) doms.push_back(d);
        if (!doms.empty() && r_.chance(25)) {
            MODEL_OK(sch_col_set_domain(c, doms[r_.below(static_cast<uint32_t>(doms.size()))]));
        } else {
            MODEL_PART(setType(&c->type, r_.pick(kColumnTypes)));
            if (r_.chance(20)) {
                MODEL_OK(sch_col_set_width(c, static_cast<uint16_t>(1 + r_.below(255))));
                MODEL_OK(sch_col_set_format(c, oddText(r_, 4).c_str()));
            }
        }
        // Remembered because the default further down depends on it, while the constraint itself
        // may be unnamed: a null name still sets NOT NULL.
        const bool notNull = r_.chance(30);
        if (notNull) MODEL_OK(sch_col_set_not_null(c, r_.chance(50) ? oddName(r_, "nn", nameNo_++).c_str() : nullptr));
        if (r_.chance(45)) {
            // sch_col_type() is asked instead of c->type, since the column may have its type
            // through a domain. A text that is then discarded has still used its draws.
            auto text = defaultText(r_, sch_col_type(c)->type);
            // A NULL default conflicts with NOT NULL: such a column gets none.
            if (text || !notNull) {
                keep(sch_col_set_default(c, text ? text->c_str() : nullptr),
                     ("default " + text.value_or("NULL")).c_str());
            }
        }
        // The question goes to the finished column because its type may have been drawn here or
        // come with a domain.
        if (sch_col_is_lob(c)) MODEL_OK(sch_col_set_blob_drawer(c, newDrawer(KIV_DRAWER_BLOB, t->ndx, i)));
    }

    void table() {
        const KIV_TBL_INDEX ndx = sch->next_table;
        // The new limit lies 1 to 4 above the slot being filled, so up to three slots stay spare.
        // The cast is needed because the sum is computed in a wider type than the index.
        if (ndx == sch->max_table) MODEL_OK(sch_set_max_table(sch, static_cast<KIV_TBL_INDEX>(ndx + 1 + r_.below(4))));
        MODEL_OK(sch_set_next_table(sch, static_cast<KIV_TBL_INDEX>(ndx + 1)));
        MODEL_OK(sch_set_num_tables(sch, static_cast<KIV_TBL_INDEX>(sch->num_tables + 1)));
        SCH_TBL_INFO t = nullptr;
        MODEL_OK(sch_tbl_create(sch, ndx, &t));
        MODEL_OK(sch_tbl_set_name(t, oddName(r_, "tbl", nameNo_++).c_str()));
        MODEL_OK(sch_tbl_set_type(t, static_cast<KIV_TABLE_TYPE>(r_.below(4))));
        // A circular table always gets a row limit, other tables one time in ten. The largest
        // 64-bit value is mixed in to test that the document keeps it exactly.
        if (t->type == KIV_TABLE_CIRCULAR || r_.chance(10))
            MODEL_OK(sch_tbl_set_max_rows(t, r_.chance(20) ? INT64_MAX : 1 + r_.below(100000)));
        if (r_.chance(25)) MODEL_OK(sch_tbl_set_check_str(t, checkText(r_).c_str()));
        // A check name stands without a check text too.
        if (r_.chance(20)) MODEL_OK(sch_tbl_set_check_name(t, oddName(r_, "tck", nameNo_++).c_str()));
        MODEL_OK(sch_tbl_set_drawer(t, newDrawer(KIV_DRAWER_TABLE, ndx, ndx)));

        const auto nCols = static_cast<KIV_COL_INDEX>(1 + r_.below(8));
        // Room for the columns is set before the first is created. Up to two spare slots make the
        // limit differ from the number in use.
        MODEL_OK(sch_tbl_set_max_cols(t, static_cast<KIV_COL_INDEX>(nCols + r_.below(3))));
        for (KIV_COL_INDEX i = 0; i < nCols; ++i) MODEL_PART(column(t, i));
        MODEL_OK(sch_tbl_set_num_cols(t, nCols));
        // plainColumns() walks up to next_col, so the keys below can be built only once this is
        // set.
        MODEL_OK(sch_tbl_set_next_col(t, nCols));

        const auto nKeys = static_cast<KIV_KEY_INDEX>(r_.below(5));
        MODEL_OK(sch_tbl_set_max_keys(t, static_cast<KIV_KEY_INDEX>(nKeys + r_.below(3))));
        // key() makes nothing when the table has no usable column. That is the same for each k of
        // this table, so either all its keys are made or none, and the slots have no gaps.
        for (KIV_KEY_INDEX k = 0; k < nKeys; ++k) MODEL_PART(key(t, k));
    }

    // Active columns of t that can be key elements or referencing columns.
    std::vector<KIV_COL_INDEX> plainColumns(SCH_TBL_INFO_C t) {
        std::vector<KIV_COL_INDEX> out;
        // An empty slot holds no column, and a record without a name is a dropped column, so both
        // are passed over, as are large objects.
        for (KIV_COL_INDEX i = 0; i < t->next_col; ++i)
            if (t->cols[i] != nullptr && t->cols[i]->name != nullptr && !sch_col_is_lob(t->cols[i])) out.push_back(i);
        return out;
    }

    // Draws without putting back. The list is passed by value, so the caller's stays whole, and
    // the order of the result is random. From {0, 2, 3} with n = 2, position 1 takes 2 and leaves
    // {0, 3}, then position 1 takes 3: the result is {2, 3}. A list that runs out gives fewer than
    // n, which callers must allow for.
    std::vector<KIV_COL_INDEX> distinct(std::vector<KIV_COL_INDEX> from, uint32_t n) {
        std::vector<KIV_COL_INDEX> out;
        while (out.size() < n && !from.empty()) {
            const size_t at = r_.below(static_cast<uint32_t>(from.size()));
            out.push_back(from[at]);
            from.erase(from.begin() + static_cast<std::ptrdiff_t>(at));
        }
        return out;
    }

    // The bits already there are passed along, because one column can serve in keys, references
    // and sort orders at once.
    void addUsage(SCH_COL_INFO c, uint16_t bit) {
        MODEL_OK(sch_col_set_usage(c, static_cast<uint16_t>(c->usage | bit)));
    }

    void key(SCH_TBL_INFO t, KIV_KEY_INDEX k) {
        // One to three columns, or fewer if the table has no more. A key takes whatever it gets,
        // whereas a reference needs an exact number.
        const std::vector<KIV_COL_INDEX> cols = distinct(plainColumns(t), 1 + r_.below(3));
        if (cols.empty()) return;
        MODEL_OK(sch_tbl_set_next_key(t, static_cast<KIV_KEY_INDEX>(k + 1)));
        MODEL_OK(sch_tbl_set_num_keys(t, static_cast<KIV_KEY_INDEX>(t->num_keys + 1)));
        SCH_KEY_INFO key = nullptr;
        MODEL_OK(sch_key_create(t, k, &key));
        const KIV_KEY_METHOD method = r_.pick(kMethods);
        MODEL_OK(sch_key_set_method(key, method));
        KIV_KEY_TYPE type = static_cast<KIV_KEY_TYPE>(r_.below(3));
        if (t->pkey == nullptr && r_.chance(40)) type = KIV_KEY_TYPE_PRIMARY;
        MODEL_OK(sch_key_set_type(key, type));
        // The count comes before the elements are filled, since the loop below indexes key->elems
        // up to it.
        MODEL_OK(sch_key_set_num_elems(key, static_cast<uint16_t>(cols.size())));
        for (size_t i = 0; i < cols.size(); ++i) {
            MODEL_OK(sch_elem_set_col(&key->elems[i], cols[i]));
            MODEL_OK(sch_elem_set_order(&key->elems[i], r_.chance(30) ? KIV_REVERSE : KIV_FORWARD));
            MODEL_PART(addUsage(t->cols[cols[i]], SCH_COL_USAGE_KEY));
        }
        if (r_.chance(50)) MODEL_OK(sch_key_set_name(key, oddName(r_, "key", nameNo_++).c_str()));
        if (r_.chance(30)) MODEL_OK(sch_key_set_restr(key, KIV_TRUE));
        // reference() and drops() change this count by one up or down instead of setting it, so
        // the share given here stays. A count above zero therefore does not prove that a reference
        // exists in this schema.
        if (r_.chance(10)) MODEL_OK(sch_key_set_refcount(key, r_.below(5))); // references of other databases
        if (method == KIV_KEY_METHOD_BTREE || method == KIV_KEY_METHOD_MONO)
            MODEL_OK(sch_key_set_drawer(key, newDrawer(KIV_DRAWER_BTREE, t->ndx, k)));
        else if (method == KIV_KEY_METHOD_HASH)
            MODEL_OK(sch_key_set_drawer(key, newDrawer(KIV_DRAWER_HASH, t->ndx, k)));
        else if (method == KIV_KEY_METHOD_RTREE)
            MODEL_OK(sch_key_set_drawer(key, newDrawer(KIV_DRAWER_RTREE, t->ndx, k)));
        // A key declared on its column is that column's own key.
        if (cols.size() == 1 && t->cols[cols[0]]->keyid == KIV_NO_INDEX && r_.chance(50))
            MODEL_OK(sch_col_set_key(t->cols[cols[0]], k));
        // Comes last, when the method, the elements, the names and the drawer are in place for
        // finalising to work from.
        MODEL_OK(sch_key_finalize(key));
    }

    // A reference of `member` to a key of a live table (itself included),
    // matched column by column, with sort columns and actions.
    void reference(SCH_TBL_INFO member) {
        std::vector<SCH_KEY_INFO> keys;
        // Runs before any drop, so each table slot from 1 on is filled and is not tested for null.
        // Keys without elements are left out, as a reference to them would have no columns.
        for (KIV_TBL_INDEX o = 1; o < sch->next_table; ++o)
            for (KIV_KEY_INDEX k = 0; k < sch->tables[o]->next_key; ++k)
                if (sch->tables[o]->keys[k] != nullptr && sch->tables[o]->keys[k]->num_elems != 0)
                    keys.push_back(sch->tables[o]->keys[k]);
        if (keys.empty()) return;
        SCH_KEY_INFO owned = keys[r_.below(static_cast<uint32_t>(keys.size()))];
        SCH_TBL_INFO owner = owned->table;
        const std::vector<KIV_COL_INDEX> cols = distinct(plainColumns(member), owned->num_elems);
        // The columns are matched by number and position; their types are not compared. Giving up
        // here, before any slot or counter of the member table has been touched, leaves nothing to
        // undo.
        if (cols.size() != owned->num_elems) return;
        const KIV_REF_INDEX ndx = member->next_ref;
        MODEL_OK(sch_tbl_set_next_ref(member, static_cast<KIV_REF_INDEX>(ndx + 1)));
        MODEL_OK(sch_tbl_set_num_refs(member, static_cast<KIV_REF_INDEX>(member->num_refs + 1)));
        SCH_REF_INFO ref = nullptr;
        MODEL_OK(sch_ref_create(member, ndx, &ref));
        MODEL_OK(sch_ref_set_drawer(ref, newDrawer(KIV_DRAWER_REF, member->ndx, ndx)));
        if (r_.chance(50)) MODEL_OK(sch_ref_set_name(ref, oddName(r_, "ref", nameNo_++).c_str()));
        MODEL_OK(sch_ref_set_reftab(ref, owner->ndx));
        MODEL_OK(sch_ref_set_refkey(ref, owned->ndx));
        MODEL_OK(sch_ref_set_num_cols(ref, static_cast<uint16_t>(cols.size())));
        // Column i of the reference stands for element i of the owning key. The loop at the end
        // relies on the same order when it gives each column its counterpart.
        for (size_t i = 0; i < cols.size(); ++i) MODEL_OK(sch_ref_set_col(ref, static_cast<uint16_t>(i), cols[i]));
        // Drawn from all plain columns again, so a sort column may also be one of the referencing
        // columns. Zero, one or two are asked for.
        const std::vector<KIV_COL_INDEX> sorts = distinct(plainColumns(member), r_.below(3));
        MODEL_OK(sch_ref_set_num_sort_cols(ref, static_cast<uint16_t>(sorts.size())));
        for (size_t i = 0; i < sorts.size(); ++i) {
            MODEL_OK(sch_ref_set_sort_col(ref, static_cast<uint16_t>(i), sorts[i]));
            MODEL_OK(sch_ref_set_sort_order(ref, static_cast<uint16_t>(i), r_.chance(40) ? KIV_REVERSE : KIV_FORWARD));
            MODEL_PART(addUsage(member->cols[sorts[i]], SCH_COL_USAGE_SORTREF));
        }
        MODEL_OK(sch_ref_set_on_update(ref, static_cast<KIV_REF_ACTION>(r_.below(4))));
        MODEL_OK(sch_ref_set_on_delete(ref, static_cast<KIV_REF_ACTION>(r_.below(4))));
        MODEL_OK(sch_ref_finalize(ref)); // the default name, each column's reference
        for (size_t i = 0; i < cols.size(); ++i) {
            SCH_COL_INFO c = member->cols[cols[i]];
            // These are set anew by each reference that uses the column, so a column can take part
            // in several.
            MODEL_OK(sch_col_set_reftab(c, owner->ndx));
            MODEL_OK(sch_col_set_refcol(c, owned->elems[i].col->ndx));
            MODEL_PART(addUsage(c, SCH_COL_USAGE_REF));
        }
        sch_ref_finalize_locking(ref);
        MODEL_OK(sch_key_set_refcount(owned, owned->refcount + 1));
    }

    // Some references, keys nobody refers to, columns in no key or
    // reference, domains and tables nobody else refers to go, each through
    // the schema's own drop, and the tables are finalised again.
    void drops() {
        // References go first, so that keys lose their users, then keys, so that columns lose
        // theirs, then columns. Domains and whole tables follow once each table has been
        // finalised. Every test ends with the chance, so candidates that are ruled out use no
        // draw.
        for (KIV_TBL_INDEX t = 1; t < sch->next_table; ++t) {
            SCH_TBL_INFO tbl = sch->tables[t];
            for (KIV_REF_INDEX i = 0; i < tbl->next_ref; ++i) {
                SCH_REF_INFO ref = tbl->refs[i];
                if (ref == nullptr || !r_.chance(20)) continue;
                // The key is read before the drop, because the reference must not be used
                // afterwards, and its count still has to go down.
                SCH_KEY_INFO owned = ref->refkey;
                MODEL_OK(sch_ref_drop(tbl, i));
                MODEL_OK(sch_key_set_refcount(owned, owned->refcount - 1));
            }
        }
        for (KIV_TBL_INDEX t = 1; t < sch->next_table; ++t) {
            SCH_TBL_INFO tbl = sch->tables[t];
            for (KIV_KEY_INDEX k = 0; k < tbl->next_key; ++k) {
                SCH_KEY_INFO key = tbl->keys[k];
                // A key without elements is the record an already dropped AVL key leaves behind.
                // Whether a key is in use is found by searching the references, not from its
                // refcount.
                if (key == nullptr || key->num_elems == 0 || keyReferenced(key) || !r_.chance(20)) continue;
                sch_key_drop_fcn(key);
            }
            for (KIV_COL_INDEX c = 0; c < tbl->next_col; ++c) {
                SCH_COL_INFO col = tbl->cols[c];
                // The last column of a table stays. A record without a name has already been
                // dropped, and the three counters keep columns that a key, a reference or a sort
                // order still uses.
                if (col->name == nullptr || tbl->num_cols == 1 || col->num_keys != 0 || col->num_refs != 0 ||
                    col->num_sortrefs != 0 || !r_.chance(15))
                    continue;
                MODEL_OK(sch_tbl_col_drop(col));
            }
            // As the DDL does after each statement: the drawer list, the
            // active columns and the layout follow the drops.
            MODEL_OK(sch_tbl_finalize(tbl, unicode));
        }
        for (KIV_DOM_INDEX d = 0; d < sch->next_domain; ++d)
            if (sch->domains[d] != nullptr && r_.chance(30)) MODEL_OK(sch_dom_drop(sch->domains[d]));
        for (KIV_TBL_INDEX t = 1; t < sch->next_table; ++t) {
            SCH_TBL_INFO tbl = sch->tables[t];
            if (tbl == nullptr || sch->num_tables == 2 || ownsOthers(tbl) || !r_.chance(15)) continue;
            // The drawers are reached through the table, so they have to go while it still exists.
            MODEL_OK(sch_tbl_drawers_drop(tbl));
            MODEL_OK(sch_tbl_drop(tbl));
        }
    }

    // Searches the references of all tables. The refcount cannot answer this, as it may include
    // the made-up references of other databases set in key().
    bool keyReferenced(SCH_KEY_INFO_C key) const {
        for (KIV_TBL_INDEX t = 1; t < sch->next_table; ++t) {
            SCH_TBL_INFO_C tbl = sch->tables[t];
            if (tbl == nullptr) continue;
            for (KIV_REF_INDEX i = 0; i < tbl->next_ref; ++i)
                if (tbl->refs[i] != nullptr && tbl->refs[i]->refkey == key) return true;
        }
        return false;
    }

    // Whether a reference of another table has tbl as its owner.
    bool ownsOthers(SCH_TBL_INFO_C tbl) const {
        // A reference of the table to itself does not count, since it goes together with the
        // table; empty slots of the list are skipped.
        for (KIV_REF_INDEX i = 0; i < tbl->next_own; ++i)
            if (tbl->owners[i] != nullptr && tbl->owners[i]->table != tbl) return true;
        return false;
    }

    // The whole model follows from the order of draws. Adding, removing or moving a single draw
    // changes what comes after it, so a seed noted from an earlier failure then builds another
    // model.
    Rng r_;
    // One counter for names of all kinds, so that no two names in a model share a number, whatever
    // they belong to.
    uint32_t nameNo_ = 0;
};

// ---- what the document carries -------------------------------------------------------------

std::string str(const char *s) {
    // A missing text and an empty one must look different: the first prints as (none), the second
    // as ''. A text that happens to read (none) still has its quotes.
    if (s == nullptr) return "(none)";
    std::string out = "'";
    for (const char *p = s; *p != 0; ++p) {
        // Line breaks are written out because firstDifference() works line by line and each item
        // of the dump has to stay on one line. Other bytes are copied as they are.
        if (*p == '\n')
            out += "\\n";
        else if (*p == '\t')
            out += "\\t";
        else
            out += *p;
    }
    return out + "'";
}

// Shows the bytes in memory order, which depends on the machine. That is enough here, as both
// sides are produced in the same run.
std::string bytes(const void *p, size_t n) {
    std::string out;
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) out += textf("%02x", b[i]);
    return out;
}

// "wclob" names both KIV_WCLOB and KIV_WCLOB_UTF8 and reads back as the
// latter, which serves both with one operation table.
unsigned typeCode(KIV_TYPE t) { return static_cast<unsigned>(t == KIV_WCLOB ? KIV_WCLOB_UTF8 : t); }

// A default value, its payload byte for byte.
std::string value(const KIV_VALUE &v) {
    std::string out = textf("status %d type 0x%x elts %u len %zu", static_cast<int>(v.status), typeCode(v.type),
                            static_cast<unsigned>(v.elts), v.len);
    // With any other status the payload is not looked at, since the union need not hold a value to
    // follow.
    if (v.status != vsOKAY) return out;
    const uint32_t cls = kiv::typeClass(v.type);
    if ((static_cast<uint32_t>(v.type) & 0xFFu) == 0x0B) return out; // a marker, no payload
    if (cls == kiv::kClassChar) return out + " text " + str(v.vt.cv);
    if (cls == kiv::kClassBinary) return out + " bytes " + (v.vt.pv != nullptr ? bytes(v.vt.pv, v.len) : "-");
    // Decimals and UUIDs are held through a pointer, so the target is printed and not the address,
    // which differs between two models. sizeof does not evaluate its operand and gives the size of
    // the target.
    if (v.type == KIV_BCD) return out + " bcd " + bytes(v.vt.bcd, sizeof *v.vt.bcd);
    if (v.type == KIV_UUID) return out + " uuid " + bytes(v.vt.uuid, sizeof *v.vt.uuid);
    // Printed member by member, so that only the values count and not any filling bytes in the
    // structure.
    if (v.type == KIV_TIMESTAMPTZ)
        return out + textf(" tstz %d %d %d", static_cast<int>(v.vt.tszv->date), static_cast<int>(v.vt.tszv->time),
                           v.vt.tszv->tz);
    // What remains lies in the union itself. All of the union is shown, including bytes a smaller
    // type does not use, so the two models have to agree there too.
    return out + " bits " + bytes(&v.vt, sizeof v.vt);
}

std::string type(SCH_TYPE_INFO_C t) {
    return textf("type 0x%x elems %u length %u prec %u scale %u", typeCode(t->type), t->elems, sch_type_length(t),
                 sch_type_prec(t), sch_type_scale(t)) +
           " check " + str(t->check_str) + " " + str(t->check_name);
}

// Links between records are shown as slot numbers throughout the dump, because two models never
// share addresses; a missing link becomes a dash.
std::string drawerNo(SCH_DRAWER_INFO_C d) { return d != nullptr ? std::to_string(d->ndx) : "-"; }

std::string column(SCH_COL_INFO_C c) {
    std::string out =
        textf("  col %u ", c->ndx) + str(c->name) + " nn " + std::to_string(c->not_null) + " " + str(c->not_null_cname);
    // A column with a domain shows just the domain's number here; carried() prints the type once
    // on the domain's own line.
    out += c->domain != nullptr ? " domain " + std::to_string(c->domain->ndx) : " " + type(&c->type);
    out += textf(" keyid %u usage %u", c->keyid, c->usage) + " key " + (c->key ? std::to_string(c->key->ndx) : "-") +
           " ref " + (c->ref ? std::to_string(c->ref->ndx) : "-") + " reftab " +
           (c->reftab ? std::to_string(c->reftab->ndx) : "-") + " refcol " +
           (c->refcol ? std::to_string(c->refcol->ndx) : "-") + " lob " + drawerNo(c->drawer);
    out += textf(" width %u format ", c->width) + str(c->format) + " def " + value(c->def);
    return out + "\n";
}

std::string key(SCH_KEY_INFO_C k) {
    std::string out = textf("  key %u type %d method %d restr %d refcount %u drawer ", k->ndx, k->type, k->method,
                            k->restr, k->refcount) +
                      drawerNo(k->drawer) + " elems";
    // 0xFFFF marks an element without a column, so a link lost in loading shows as a difference
    // instead of ending in a null access.
    for (uint16_t i = 0; i < k->num_elems; ++i)
        out += textf(" %u/%d", k->elems[i].col != nullptr ? k->elems[i].col->ndx : 0xFFFFu, k->elems[i].dir);
    // A key without elements (a dropped AVL key keeps its record) has no
    // name; a key with elements has its own or its columns' name.
    if (k->num_elems != 0) out += " name " + str(k->name) + " inline " + std::to_string(k->inline_key);
    // What finalising made of it (a dropped AVL key's record keeps only its
    // AVL index).
    if (k->num_elems != 0)
        out += textf(" len %u hv %u bucket %zu", k->byte_len, k->has_value_off, k->bufferInfo.buffer_len);
    out += textf(" avl %u", k->avl_ndx);
    return out + "\n";
}

std::string reference(SCH_REF_INFO_C r) {
    std::string out = textf("  ref %u ", r->ndx) + str(r->name) + " drawer " + drawerNo(r->drawer) + " owner " +
                      (r->reftab ? std::to_string(r->reftab->ndx) : "-") + " key " +
                      (r->refkey ? std::to_string(r->refkey->ndx) : "-") +
                      textf(" upd %d del %d sortlen %u cols", r->on_update, r->on_delete, r->sort_byte_len);
    for (uint16_t i = 0; i < r->num_cols; ++i) out += " " + std::to_string(r->cols[i] ? r->cols[i]->ndx : 0xFFFF);
    out += " sort";
    for (uint16_t i = 0; i < r->num_sort_cols; ++i)
        out += textf(" %u/%d", r->sort_cols[i].col ? r->sort_cols[i].col->ndx : 0xFFFFu, r->sort_cols[i].order);
    return out + "\n";
}

// Every field the catalog document carries, and the row layout the loader
// computes from them, in a text that shows the first difference.
std::string carried(SCH_INFO_C sch) {
    // Empty slots print nothing, yet a shifted slot cannot hide: each line carries its own index
    // and the first line holds the counters for used, next and highest numbers.
    std::string out =
        textf("schema catver %u dbver %u enc %d", sch->catver, sch->dbver, sch->encryption) + " locale " +
        str(sch->locale_text) +
        textf(" drawers %u/%u/%u domains %u/%u tables %u/%u/%u\n", sch->num_drawers, sch->next_drawer, sch->max_drawer,
              sch->num_domains, sch->next_domain, sch->num_tables, sch->next_table, sch->max_table);
    for (KIV_DRAWER d = SCH_FIRST_USER_DRAWER; d < sch->next_drawer; ++d)
        if (SCH_DRAWER_INFO_C di = sch->drawers[d]; di != nullptr)
            out += textf("drawer %u type %d src %u/%u\n", d, di->type, di->src_tblid, di->src_id);
    for (KIV_DOM_INDEX i = 0; i < sch->next_domain; ++i)
        if (SCH_DOMAIN_INFO_C d = sch->domains[i]; d != nullptr)
            out += textf("domain %u ", i) + str(d->name) + " " + type(&d->type) + textf(" width %u format ", d->width) +
                   str(d->format) + " def " + value(d->def) + "\n";
    // Starts at 1, like the loops over tables in the model. Within a table the order is columns,
    // keys, references, so a fault in the columns is reported before what follows from it.
    for (KIV_TBL_INDEX i = 1; i < sch->next_table; ++i) {
        SCH_TBL_INFO_C t = sch->tables[i];
        if (t == nullptr) continue;
        out += textf("table %u ", i) + str(t->name) + " drawer " + drawerNo(t->drawer) + " check " + str(t->check_str) +
               " " + str(t->check_name) +
               textf(" type %d maxrows %lld cols %u/%u/%u keys %u/%u/%u refs %u/%u pkey %d", t->type,
                     static_cast<long long>(t->max_rows), t->num_cols, t->next_col, t->max_col, t->num_keys,
                     t->next_key, t->max_keys, t->num_refs, t->next_ref, t->pkey ? t->pkey->ndx : -1) +
               textf(" len %u hv %u rowbuf %zu\n", t->byte_len, t->has_value_off, t->bufferInfo.row_buffer_size);
        for (KIV_COL_INDEX c = 0; c < t->next_col; ++c)
            if (t->cols[c] != nullptr) out += column(t->cols[c]);
        for (KIV_KEY_INDEX k = 0; k < t->next_key; ++k)
            if (t->keys[k] != nullptr) out += key(t->keys[k]);
        for (KIV_REF_INDEX r = 0; r < t->next_ref; ++r)
            if (t->refs[r] != nullptr) out += reference(t->refs[r]);
    }
    return out;
}

// The first line where two texts differ, with its line number.
std::string firstDifference(const std::string &a, const std::string &b) {
    // For "ab\ncd" and "ab\nce" the newline at 2 sets line to 2 and start to 3, and the difference
    // at 4 reports "cd" against "ce". If one text is the beginning of the other, the end of the
    // shorter counts as the difference.
    size_t line = 1, start = 0;
    for (size_t i = 0;; ++i) {
        const bool endA = i >= a.size(), endB = i >= b.size();
        if (endA && endB) return "no difference";
        if (endA || endB || a[i] != b[i]) {
            // Without a further newline find() gives npos, and the large count that results makes
            // substr() take the rest of the text. start never lies beyond either end, because both
            // texts matched up to it.
            const size_t ea = a.find('\n', start), eb = b.find('\n', start);
            return "line " + std::to_string(line) + ":\n  was: " + a.substr(start, ea - start) +
                   "\n  now: " + b.substr(start, eb - start);
        }
        if (a[i] == '\n') {
            ++line;
            start = i + 1;
        }
    }
}

// ---- the property -------------------------------------------------------------------------

struct Loaded {
    // The constructor reports failure through rc instead of throwing. A caller has to test it
    // before using sch; the destructor hands sch back in either case.
    KIV_RETCODE rc = sOKAY;
    SCH_INFO sch = nullptr;
    Loaded(const std::string &doc, KIV_BOOL_T unicode) {
        rc = sch_read_database_schema(&sch, nullptr, doc.c_str(), unicode);
    }
    ~Loaded() { sch_destroy(sch); }
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
};

// What went wrong with the model of one seed; empty when nothing did.
std::string roundTrip(uint32_t seed) {
    // The steps build on each other, and the first that fails ends the run for this seed. Most
    // messages end with the first document, so that the input that failed can be read in the
    // report.
    Model m(seed);
    m.build();
    if (!m.failure.empty()) return "the model could not be built: " + m.failure;
    const std::string doc1 = generate(m.sch);
    Loaded first(doc1, m.unicode);
    if (first.rc != sOKAY) return "the first load failed with " + std::to_string(first.rc) + "\n" + doc1;
    const std::string doc2 = generate(first.sch);
    if (doc1 != doc2) return "generate -> load -> generate differs at " + firstDifference(doc1, doc2) + "\n" + doc1;
    // Equal documents alone do not show that nothing was lost: a field the generator left out
    // would be missing from both. Comparing the original model with the loaded one finds such a
    // field.
    const std::string want = carried(m.sch), got = carried(first.sch);
    if (want != got) return "the loaded model differs at " + firstDifference(want, got) + "\n" + doc1;
    Loaded second(doc2, m.unicode);
    if (second.rc != sOKAY) return "the second load failed with " + std::to_string(second.rc);
    // Here doc2 equals doc1 byte for byte, so a difference means that two loads of the same text
    // gave different models. The original is not part of this comparison; carried() has covered it
    // above.
    const std::string full1 = kivtest::schemaText(first.sch), full2 = kivtest::schemaText(second.sch);
    if (full1 != full2) return "the second load differs at " + firstDifference(full1, full2);
    return "";
}

TEST(CatalogRoundTrip, GenerateLoadGenerateIsAFixedPoint) {
    constexpr uint32_t kModels = 300;
    uint32_t failed = 0;
    // Each seed gets its own generator and model, so a failing one can be run alone through
    // roundTrip() with the same result.
    for (uint32_t seed = 1; seed <= kModels; ++seed) {
        const std::string fault = roundTrip(seed);
        if (fault.empty()) continue;
        // ADD_FAILURE does not end the test, so the remaining seeds still run. Three full reports
        // are printed at most, as each may hold a whole document, while the check after the loop
        // gives the total.
        if (++failed <= 3) ADD_FAILURE() << "seed " << seed << ": " << fault;
    }
    EXPECT_EQ(0u, failed) << "of " << kModels << " models";
}

} // namespace
