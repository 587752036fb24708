// ssc_set.cpp - the packets of SET and UNSET of the connection's options,
// of SET and UNSET STATISTICS, and the statement-level assignment, which
// has no variable to assign to outside a routine (sql_compiler.h).
//
// SET checks its value where the option has a range and stores the value
// in every field of the packet (sv, lv, u32v, u64v, cv, dv); the SET
// executor reads the field that suits the option.
#include <cstring>

#include "base/options/option_keys.h"
#include "kivbcd.h"
#include "kivdate.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/compiler/select_compile.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/util/sql_values.h"

namespace {

// The record's own size already holds the start of str, so the terminator of a string option needs
// no byte beyond the text length that sscSet adds.
constexpr size_t kSetSize = sizeof(SET_STMT); // before a string option's text
constexpr size_t kUnsetSize = 24;             // the 20-byte record, padded
constexpr size_t kSetStatsSize = 48;          // the 44-byte record, padded
constexpr size_t kUnsetStatsSize = sizeof(UNSETSTATS_STMT);

// 14 hours either side of zero, in minutes.
constexpr int64_t kMaxTimezoneMinutes = 840;
// 2^32 - 1, the largest value that the packet's u32v field can carry unchanged.
constexpr int64_t kMaxSetting32 = 4294967295LL;

// Only these options send text. For any other option sscSet ignores the value's str and the packet
// carries an empty string.
bool isStringOption(uint32_t option) { return option == KIV_OPT_ROUNDINGMODE || option == KIV_OPT_PROCS_DIR; }

// The range checks of SET, by option; raised without position.
void checkSetting(PARSE_STATE *psp, uint32_t option, const SET_VALUE &v) {
    switch (option) {
        case KIV_OPT_DCACHESZ:
        case KIV_OPT_GCACHESZ:
        case KIV_OPT_OCACHESZ:
            if (static_cast<int32_t>(v.iv) < 100) sqlRaiseAt(psp, eSQL_CACHESIZE, nullptr, nullptr);
            break;
        case KIV_OPT_WILDALL:
            if (v.sep != '%' && v.sep != '*') sqlRaiseAt(psp, eBADWILDALL, nullptr, nullptr);
            break;
        case KIV_OPT_WILDONE:
            if (v.sep != '_' && v.sep != '.' && v.sep != '?') sqlRaiseAt(psp, eBADWILDONE, nullptr, nullptr);
            break;
        case KIV_OPT_VACUUM_PERCENTAGE:
        case KIV_OPT_VACUUM_READ_CHUNK_SIZE:
        case KIV_OPT_VACUUM_WRITE_CHUNK_SIZE:
        case KIV_OPT_IDINDEX_FLUSH_THRESHOLD_ON_CLOSE:
        case KIV_OPT_IDINDEX_FLUSH_THRESHOLD:
            // The unsigned comparison refuses both ends at once: -1 becomes 2^64 - 1 and fails
            // just as 4294967296 does, while 0 and 4294967295 pass.
            if (static_cast<uint64_t>(v.iv) > static_cast<uint64_t>(kMaxSetting32))
                sqlRaiseAt(psp, eRANGE, nullptr, nullptr);
            break;
        case KIV_OPT_TIMEZONE:
            if (v.iv < -kMaxTimezoneMinutes || v.iv > kMaxTimezoneMinutes) sqlRaiseAt(psp, eRANGE, nullptr, nullptr);
            break;
        case KIV_OPT_TRANSISOLEVEL:
            // Only serializable and read committed have a locking
            // discipline of their own.
            if (v.iv > transLevelReadCommitted) sqlRaiseAt(psp, eNOTIMPLEMENTED, nullptr, nullptr);
            break;
        case KIV_OPT_SORTCOST:
            // Both bounds are excluded. The test is written as a negation so that a NaN, which
            // fails every comparison, is refused too.
            if (!(v.dv > 0.0 && v.dv < 1.0)) sqlRaiseAt(psp, eSQL_SORTCOST, nullptr, nullptr);
            break;
        case KIV_OPT_DEBUG:
            // 4 (the routine listing) is taken too.
            if (static_cast<uint16_t>(v.iv) > 4) sqlRaiseAt(psp, eSQL_DEBUGMODE, nullptr, nullptr);
            break;
        default:
            break;
    }
}

} // namespace

// The other SET functions here all end in this one. The check runs before the packet is created,
// so a refused value never gets as far as a packet.
void sscSet(uint32_t option, const SET_VALUE *value, PARSE_STATE *psp) {
    KIV_ASSERT(value != nullptr && psp != nullptr);
    checkSetting(psp, option, *value);
    const char *str = isStringOption(option) && value->str != nullptr ? value->str : "";
    const size_t len = strlen(str);
    // The text length is rounded up to a multiple of 8: five characters add 8 bytes, an empty text
    // adds none.
    auto *pkt = sscNewPacket<SET_STMT>(psp, kSetSize + (len > 0 ? sscRound8(len) : 0));
    pkt->option = option;
    // Going through unsigned makes each narrower field take the low bits of the same pattern. A
    // timezone of -300 reads as -300 in sv and lv, but as 4294966996 in u32v.
    const auto bits = static_cast<uint64_t>(value->iv);
    pkt->sv = static_cast<int16_t>(bits);
    pkt->lv = static_cast<int32_t>(bits);
    pkt->u64v = bits;
    pkt->u32v = static_cast<uint32_t>(bits);
    // The date format's separator, or the value's first byte.
    pkt->cv = option == KIV_OPT_DATEFMT || option == KIV_OPT_WILDALL || option == KIV_OPT_WILDONE
                  ? value->sep
                  : static_cast<char>(bits);
    pkt->dv = value->dv;
    // Copies the terminator even when the text is empty, so str is a valid C string for every
    // option.
    memcpy(pkt->str, str, len + 1);
    sscInstallPacket(psp, pkt, sqlSET, sql_diagSET);
}

// Fills iv and dv alike, so an option checked as a double works from an integer literal too: a
// sort cost of 1 arrives as 1.0 and is refused.
void sscSetInt(PARSE_STATE *psp, uint32_t option, int64_t value) {
    SET_VALUE v{value, static_cast<double>(value), nullptr, 0};
    sscSet(option, &v, psp);
}

// The integer side is cut toward zero: 0.25 gives iv 0 and dv 0.25, and an integer option given
// 2.7 stores 2.
void sscSetDouble(PARSE_STATE *psp, uint32_t option, double value) {
    SET_VALUE v{static_cast<int64_t>(value), value, nullptr, 0};
    sscSet(option, &v, psp);
}

void sscSetDecimal(PARSE_STATE *psp, uint32_t option, const KIV_BCD_T *value) {
    // A decimal literal is one whose digits no double holds exactly, so
    // the conversion always reports the inexact result (eRANGE) while
    // giving the nearest double: that is the value meant.
    double d = 0;
    const KIV_RETCODE rc = kiv_bcdToDouble(value, &d);
    // Any other failure of the conversion is raised with its own code.
    if (rc < 0 && rc != eRANGE) sqlRaiseAt(psp, rc, nullptr, nullptr);
    sscSetDouble(psp, option, d);
}

// The numeric fields stay zero, and checkSetting still runs on them.
void sscSetString(PARSE_STATE *psp, uint32_t option, const char *text) {
    SET_VALUE v{0, 0, text, 0};
    sscSet(option, &v, psp);
}

// Only the first character counts. It goes through unsigned char so that a byte above 127 does not
// turn iv negative; "%" gives iv 37 and sep '%'. An empty text gives sep 0, which checkSetting
// refuses for both wildcard options.
void sscSetWild(PARSE_STATE *psp, uint32_t option, const char *text) {
    SET_VALUE v{static_cast<unsigned char>(text[0]), 0, nullptr, text[0]};
    sscSet(option, &v, psp);
}

// Turns the text into a number now, so that a malformed one is reported at its token. The range
// check follows in sscSet: 840 minutes pass, 841 are refused without a position.
void sscSetParsed(PARSE_STATE *psp, uint32_t option, const YYSTYPE *text) {
    const char *s = text->tok.tstr;
    SET_VALUE v{0, 0, nullptr, 0};
    KIV_RETCODE rc = sOKAY;
    const char *message = nullptr;
    if (option == KIV_OPT_DATEFMT) {
        KIV_DATE_FORMAT df{};
        // The separator found in the format goes into v.sep, from where sscSet copies it to cv.
        rc = kiv_dateParseFormatString(s, &df, &v.sep);
        v.iv = static_cast<int64_t>(df);
        message = "must be MMxDDxYYYY, DDxMMxYYYY, or YYYYxMMxDD; where x = - or / or _ or | or :";
    } else if (option == KIV_OPT_TIMEFMT) {
        KIV_TIME_FORMAT tf{};
        rc = kiv_timeParseFormatString(s, &tf);
        v.iv = static_cast<int64_t>(tf);
        message = "must be HH[:MM[:SS[.F[F[F[F]]]]]]";
    } else {
        KIV_ASSERT(option == KIV_OPT_TIMEZONE);
        int16_t minutes = 0;
        rc = kiv_timezoneFromString(s, &minutes);
        v.iv = minutes;
        message = "Invalid timezone specification";
    }
    if (rc < 0) sqlRaiseAt(psp, rc, message, &text->pos);
    v.dv = static_cast<double>(v.iv);
    sscSet(option, &v, psp);
}

void sscUnset(uint32_t option, PARSE_STATE *psp, const YYTOKPOS *pos) {
    auto *pkt = sscNewPacket<UNSET_STMT>(psp, kUnsetSize);
    pkt->lineno = pos != nullptr ? pos->line : 0;
    pkt->option = option;
    sscInstallPacket(psp, pkt, sqlUNSET, sql_diagUNSET);
}

// The order of the numbers is what sscSetStats relies on: percent, minimum, maximum for sampling;
// percent, minimum for autorun, whose third number is not read.
ZSQL_LIST *sscStatsNumbers(PARSE_STATE *psp, uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t numbers[3] = {a, b, c};
    ZSQL_LIST *node = listAddObj(nullptr, numbers, sizeof numbers, psp->parsetag);
    if (node == nullptr) sqlRaiseAt(psp, eNOMEMORY, nullptr, nullptr);
    return node;
}

void sscSetStats(PARSE_STATE *psp, int32_t histosize, ZSQL_LIST *sampling, ZSQL_LIST *autorun, int32_t threads) {
    // A clause that was not given leaves zeros, and zero passes each check below, so the executor
    // receives 0 for it.
    uint32_t smp[3] = {};
    uint32_t aut[3] = {};
    if (sampling != nullptr) memcpy(smp, sampling->obj, sizeof smp);
    if (autorun != nullptr) memcpy(aut, autorun->obj, sizeof aut);
    if (histosize != 0 && (histosize < 10 || histosize > 100))
        sqlRaiseAt(psp, eRANGE, "histosize must be between 10 and 100", nullptr);
    if (smp[0] > 100) sqlRaiseAt(psp, eRANGE, "sampling percent must be > 0 <= 100", nullptr);
    // A minimum needs a maximum at least as large: 500 with 400, or with 0, is refused. With a
    // minimum of 0 the maximum is not checked.
    if (smp[1] != 0 && (smp[1] < 100 || smp[1] > smp[2]))
        sqlRaiseAt(psp, eRANGE, "sampling minimum must be between 100 and the maximum", nullptr);
    if (aut[0] != 0 && (aut[0] < 5 || aut[0] > 100))
        sqlRaiseAt(psp, eRANGE, "autorun percent must be >= 5 and <= 100", nullptr);
    if (aut[1] != 0 && aut[1] < 100) sqlRaiseAt(psp, eRANGE, "autorun minimum must be >= 100", nullptr);
    auto *pkt = sscNewPacket<SETSTATS_STMT>(psp, kSetStatsSize);
    // The checks above keep histosize and both percentages at 100 or less, so these casts to 16
    // bits lose nothing.
    pkt->histosize = static_cast<uint16_t>(histosize);
    pkt->sampling.pctrows = static_cast<uint16_t>(smp[0]);
    pkt->sampling.minrows = smp[1];
    pkt->sampling.maxrows = smp[2];
    pkt->autorun.pctrows = static_cast<uint16_t>(aut[0]);
    pkt->autorun.minrows = aut[1];
    pkt->nothreads = static_cast<uint16_t>(threads);
    sscInstallPacket(psp, pkt, sqlSETSTATS, sql_diagSETSTATS);
}

void sscUnsetStats(PARSE_STATE *psp, const YYTOKPOS *pos) {
    auto *pkt = sscNewPacket<UNSETSTATS_STMT>(psp, kUnsetStatsSize);
    pkt->lineno = pos != nullptr ? pos->line : 0;
    sscInstallPacket(psp, pkt, sqlUNSETSTATS, sql_diagUNSETSTATS);
}

// Starts the statement's select data and records its position there. Unlike in the UNSET
// functions, pos must not be null.
void sscAssignOpen(PARSE_STATE *psp, const YYTOKPOS *pos) {
    SELECT_DATA *sdp = sscSelectInit(sqlASSIGN, psp);
    // A file name longer than the buffer is cut to leave room for the terminator set below.
    const size_t n = strnlen(pos->file, sizeof sdp->file - 1);
    memcpy(sdp->file, pos->file, n);
    sdp->file[n] = 0;
    sdp->line = pos->line;
    sdp->column = pos->column;
}
