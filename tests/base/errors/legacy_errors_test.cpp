// legacy_errors_test.cpp - the table of older result codes and the two
// translations between the older and the current scheme.
//
// The expected rows below are written out independently of the table in the
// library: each older code with its name and the current code it translates
// to (kNone for none). Both directions are checked over every row and over a
// sweep of codes well beyond the table, so that a row that is missing, added,
// misnamed or mistranslated shows up.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "base/errors/errorapi.h"
#include "base/errors/legacy_errors.h"

namespace {

// Zero could not play this part, because 0 is itself a target: the S_OKAY row translates to 0.
// Code that reads `current` has to test for kNone first, since a row without a twin is expected to
// give eSYS_BADERRCODE and not 1.
constexpr int32_t kNone = 1; // no current twin (1 is no current code's value)

// `legacy` is the key, `name` is compared by content, and `current` is either a code of the
// current scheme or kNone. The sign need not survive translation: -81 goes to 10021, and 4 goes to
// -12042.
struct Expected {
    int32_t legacy;
    const char *name;
    int32_t current;
};

// The rows must stay in ascending order of `legacy`, because TableIsSortedComplete compares them
// with kiv_errors_old index by index; a row added to the library needs its counterpart at the same
// position here. Some numbers have no row, such as -9008, -59, 8 and 9, and
// CodesOutsideTheTableAreNotHeld requires that they are not found. No two rows may share a
// `current` other than kNone, or the reverse map in ToLegacyOverEveryCode would keep only the
// later one.
const Expected kRows[] = {
    {-9021, "SYS_BADHASH", -20005},
    {-9020, "SYS_INV_ZHS_HANDLE", kNone},
    {-9019, "SYS_FILEMODIFIED", kNone},
    {-9018, "SYS_EOF", kNone},
    {-9017, "SYS_DCHAIN", -20003},
    {-9016, "SYS_PZNEXT", kNone},
    {-9015, "SYS_FILESIZE", kNone},
    {-9014, "SYS_INVEXTEND", kNone},
    {-9013, "SYS_PZACCESS", kNone},
    {-9012, "SYS_INVPGSIZE", kNone},
    {-9011, "SYS_INVPGCOUNT", kNone},
    {-9010, "SYS_HASHCYCLE", kNone},
    {-9009, "SYS_INVHOLD", kNone},
    {-9007, "SYS_INVSORT", kNone},
    {-9006, "SYS_INVFLDTYPE", kNone},
    {-9005, "SYS_BADOPTKEY", -20007},
    {-9004, "SYS_BADFREE", -20008},
    {-9003, "SYS_KEYEXIST", -20006},
    {-9002, "SYS_BADTREE", -20004},
    {-966, "S_DBDREAD", -12058},
    {-965, "S_REPLOG_ERROR", -12066},
    {-961, "S_JNIERROR", kNone},
    {-940, "S_EACCESS", -10035},
    {-939, "S_READONLY", -10044},
    {-933, "S_FCN_SEQUENCE", -13004},
    {-932, "S_BUFFER_TOO_SMALL", kNone},
    {-931, "S_INVLOGFILE", -16002},
    {-929, "S_BLOBERR", kNone},
    {-928, "S_BLOBPOS", -12035},
    {-927, "S_BLOBUPD", -12074},
    {-926, "S_NOTBLOB", -12010},
    {-924, "S_INVNULL", -10022},
    {-922, "S_LMBUSY", kNone},
    {-921, "S_DUPUSERID", -10043},
    {-919, "S_BADWRITE", -10038},
    {-918, "S_VARDATAPTR", -12044},
    {-916, "S_DEBUG", -12052},
    {-914, "S_BADREAD", -10037},
    {-911, "S_VARDATALEN", -12043},
    {-910, "S_KEYERR", -12041},
    {-909, "S_RECLIMIT", -10058},
    {-908, "S_BADLOCKS", -12046},
    {-906, "S_COMMITFAILED", -13024},
    {-905, "S_NOFILE", -10029},
    {-904, "S_NOMEMORY", -10000},
    {-903, "S_MKDIR", -10045},
    {-902, "S_FAULT", kNone},
    {-901, "S_SYSERR", -20009},
    {-900, "S_NOSPACE", -10031},
    {-813, "S_QA_NO_GLOBAL_ENC", kNone},
    {-812, "S_QA_ILLEGAL_TFS_COMBINATION", kNone},
    {-811, "S_QA_TEST_TIMEOUT", kNone},
    {-810, "S_QA_ILLEGAL_FILENAME", kNone},
    {-809, "S_QA_ILLEGAL_NAMESPACE", kNone},
    {-808, "S_QA_FEATURE_NOTIMPLEMENTED", kNone},
    {-807, "S_QA_ILLEGAL_USE_OF_STOP_WATCH", kNone},
    {-806, "S_QA_HAS_FLOAT_REQUIRED", kNone},
    {-805, "S_QA_CASE_FAILED", kNone},
    {-804, "S_QA_NEED_DESCRIPTION", kNone},
    {-803, "S_QA_HELP", kNone},
    {-802, "S_QA_MISSING_ARGUMENT", kNone},
    {-801, "S_QA_NO_TESTS_SELECTED", kNone},
    {-800, "S_QA_CASE_DESCRIBED", kNone},
    {-703, "EMBED_CONTENT_DONT_MATCH", kNone},
    {-702, "EMBED_ILLEGAL_NAMESPACE", kNone},
    {-701, "EMBED_UNKNOWN_COMMAND", kNone},
    {-700, "EMBED_FILE_NOT_FOUND", kNone},
    {-512, "DB_IMP_DUPMEM", kNone},
    {-511, "DB_IMP_INVDB", kNone},
    {-510, "DB_IMP_INVREF", kNone},
    {-509, "DB_IMP_INVOWN", kNone},
    {-508, "DB_IMP_INVMEM", kNone},
    {-507, "DB_IMP_NOKEY", kNone},
    {-506, "DB_IMP_NOFLD", kNone},
    {-505, "DB_IMP_FLDSIZE", kNone},
    {-504, "DB_IMP_FLDTYPE", kNone},
    {-503, "DB_IMP_INVSET", kNone},
    {-502, "DB_IMP_INVFLD", kNone},
    {-501, "DB_IMP_INVREC", kNone},
    {-235, "S_TX_DISABLED", -18000},
    {-234, "S_TX_NO_TFS", -13031},
    {-233, "S_TX_NO_SQL", -13030},
    {-232, "S_TX_NO_MIR", -13029},
    {-231, "S_TX_INI_NOTEDITED", -13027},
    {-230, "S_TX_INI_EDITED", -13026},
    {-229, "S_TX_BLOCKED", -13019},
    {-228, "S_TX_IASYNC_ON", -13018},
    {-227, "S_TX_INVTFSTYPE", kNone},
    {-226, "S_TX_NO_REMOTE", -18008},
    {-225, "S_TX_DOCROOT_USED", -13012},
    {-224, "S_TX_TFSNOTINITED", -13002},
    {-223, "S_TX_NO_FILE_ACCESS", -13006},
    {-222, "S_TX_ILLEGAL_MOD", -13005},
    {-221, "S_TX_TXPRECOMMIT", kNone},
    {-220, "S_TX_INVTFS", -13000},
    {-219, "S_TX_DBOPEN", -13022},
    {-218, "S_TX_INVINI", kNone},
    {-217, "S_TX_ACCEPT", -18006},
    {-216, "S_TX_LISTEN", -18007},
    {-215, "S_TX_HOSTNAME", -18005},
    {-214, "S_TX_CONNECT", -18004},
    {-213, "S_TX_DBACTIVE", kNone},
    {-212, "S_TX_INVDB", -13007},
    {-211, "S_TX_TRUNCATED", -18001},
    {-210, "S_TX_INVFILE", -13017},
    {-209, "S_TX_TXNOTACTIVE", -13021},
    {-208, "S_TX_NOTVERIFIED", kNone},
    {-207, "S_TX_INVUSERID", -13008},
    {-206, "S_TX_MAXUSERS", kNone},
    {-205, "S_TX_DUPUSER", -13003},
    {-204, "S_TX_WRITEFAIL", -13016},
    {-203, "S_TX_NETWRITE", -18003},
    {-202, "S_TX_NETREAD", -18002},
    {-201, "S_TX_NOPAGE", -13023},
    {-200, "S_TX_ERROR", -18009},
    {-132, "S_REFINTEGRITY", -10014},
    {-131, "S_LEGACY_API", kNone},
    {-130, "S_CRYPT_MISMATCH", -12054},
    {-129, "S_INVDOCROOT", kNone},
    {-128, "S_INVENCTYPE", kNone},
    {-127, "S_REP_NODB", kNone},
    {-126, "S_REP_INVOP", -12057},
    {-125, "S_LOG_INVATTR", kNone},
    {-124, "S_LOG_INVFLAG", kNone},
    {-123, "S_LOG_OUTDATED", kNone},
    {-122, "S_LOG_SKIPPED", kNone},
    {-121, "S_LOG_NOSCHEMA", kNone},
    {-120, "S_LOG_INVINDEX", kNone},
    {-119, "S_LOG_INVHANDLE", kNone},
    {-118, "S_TYPE_UNKNOWN", kNone},
    {-117, "S_TYPE_MISMATCH", -10055},
    {-116, "S_MULTIPLE_DBS", -12071},
    {-115, "S_INV_KEYLEN", -10049},
    {-114, "S_RECORD_GONE", -12021},
    {-113, "S_BLOB_BAD_SIZE", -12034},
    {-112, "S_UNION_DBDMISMATCH", -12072},
    {-111, "S_INV_ITERATION", -12029},
    {-110, "S_INVCURSOR_REC", kNone},
    {-109, "S_INVCURSOR_FLD", -12031},
    {-108, "S_NOT_ENCRYPTED", -12065},
    {-107, "S_INVENCRYPT", -12053},
    {-106, "S_SET_GONE", -12020},
    {-105, "S_LOST_POSITION", -12030},
    {-104, "S_NOT_RELATED", -12024},
    {-103, "S_INVCURSOR_OP", -12018},
    {-102, "S_NOTSINGLETON", kNone},
    {-101, "S_INVCURSOR", -12003},
    {-100, "S_TRUNCATE", -10036},
    {-99, "S_INVBCD", -10041},
    {-98, "S_INVUTF", -10060},
    {-97, "S_RECISINSET", -12078},
    {-96, "S_FILEISSHARED", kNone},
    {-95, "S_DBA_RANGE", -10056},
    {-94, "S_MIRSYNC_TIMEOUT", -16001},
    {-93, "S_DBDMISMATCH", -12062},
    {-92, "S_NOMIRSERVER", kNone},
    {-91, "S_IN_INIT_TRANS", -12048},
    {-90, "S_IN_CHANGE_TRANS", -12047},
    {-89, "S_MIRSYNC_ERROR", -16000},
    {-88, "S_MIRSYNC_DENIED", kNone},
    {-87, "S_SLAVEREADONLY", -12051},
    {-86, "S_UNOMISMATCH", -10030},
    {-85, "S_REPKIVSERR", kNone},
    {-84, "S_INVDBASLOT", kNone},
    {-83, "S_INVDBAFILE", kNone},
    {-82, "S_INVURLARGFMT", kNone},
    {-81, "S_SHUTDOWN", 10021},
    {-80, "S_DBALREADYOPEN", -10002},
    {-79, "S_INROT", kNone},
    {-78, "S_HASWRITELOCKS", kNone},
    {-77, "S_NOROTACTIVE", -10018},
    {-76, "S_ROTACTIVE", -10017},
    {-75, "S_RECOVERY_FAILED", -10046},
    {-74, "S_REPLOGSTRING", kNone},
    {-73, "S_REPLOGENDIAN", kNone},
    {-72, "S_REPLOGDBA", kNone},
    {-71, "S_REPLOGVER", kNone},
    {-70, "S_INVDBD", kNone},
    {-69, "S_DBACTIVE", -13025},
    {-68, "S_DDLERROR", -14547},
    {-67, "S_TRPRECOMMITTED", -10032},
    {-66, "S_DELCIRC", -10026},
    {-65, "S_INVSTRING", -12060},
    {-64, "S_INVENDIAN", -12059},
    {-63, "S_INVDBA", -12061},
    {-62, "S_INVFILE", -12056},
    {-61, "S_INVTFSSPEC", -10034},
    {-60, "S_REPINVLOCK", kNone},
    {-58, "S_REPBADTYPE", kNone},
    {-57, "S_IMPBADDATA", -12070},
    {-56, "S_IMPBADXML", -12069},
    {-55, "S_DEFUNCT", -12000},
    {-54, "S_NOTIMPLEMENTED", -10020},
    {-53, "S_INVMODE", -10019},
    {-52, "S_INVTASK", -12001},
    {-51, "S_INVFORUNIONDB", -12008},
    {-50, "S_INVID", -10073},
    {-49, "S_INVPTR", kNone},
    {-48, "S_DBCLOSE", -10063},
    {-47, "S_INVINDEX", -12012},
    {-46, "S_NOTYPE", -12077},
    {-45, "S_INVARG", -10064},
    {-44, "S_INVPKEY", -12049},
    {-43, "S_INVREPHANDLE", kNone},
    {-42, "S_BADUSERID", -21006},
    {-41, "S_INVKEY", kNone},
    {-40, "S_INVNUM", -12017},
    {-39, "S_COMKEY", -12040},
    {-38, "S_BADFIELD", kNone},
    {-37, "S_NOTOPTKEY", kNone},
    {-36, "S_INVTRID", -12004},
    {-35, "S_NAMELEN", kNone},
    {-34, "S_USERID", kNone},
    {-33, "S_STATIC", kNone},
    {-32, "S_EXCLUSIVE", -10003},
    {-31, "S_NOTRANS", -10009},
    {-30, "S_DBOPENED", -12076},
    {-29, "S_TRFREE", -12045},
    {-28, "S_DBD_NONAMES", -12064},
    {-27, "S_TRNOTACT", -10008},
    {-26, "S_TRACTIVE", -10006},
    {-25, "S_TRANSID", -12005},
    {-24, "S_NOTLOCKED", -10011},
    {-23, "S_NOTFREE", -10012},
    {-22, "S_DELSYS", kNone},
    {-21, "S_INCOMPAT", -12073},
    {-20, "S_SETPAGES", -12055},
    {-19, "S_INVMEM", -12023},
    {-18, "S_INVOWN", -12022},
    {-17, "S_NOTKEY", -12009},
    {-16, "S_NOTCON", -12028},
    {-15, "S_ISCOMKEY", -12039},
    {-14, "S_ISOWNED", -12037},
    {-13, "S_ISMEM", -12036},
    {-12, "S_HASMEM", -10077},
    {-11, "S_BADTYPE", -12011},
    {-10, "S_KEYREQD", -12013},
    {-9, "S_NOCM", -12027},
    {-8, "S_NOCO", -12026},
    {-7, "S_NOCR", -12025},
    {-6, "S_INVADDR", -10050},
    {-5, "S_INVFLD", -12014},
    {-4, "S_INVDB", -10033},
    {-3, "S_INVREC", -12015},
    {-2, "S_INVSET", -12016},
    {-1, "S_DBOPEN", -10001},
    {0, "S_OKAY", 0},
    {1, "S_EOS", 10026},
    {2, "S_NOTFOUND", 10000},
    {3, "S_DUPLICATE", 10001},
    {4, "S_KEYSEQ", -12042},
    {5, "S_UNAVAIL", -10092},
    {6, "S_DELETED", -12019},
    {7, "S_UPDATED", kNone},
    {10, "S_SETCLASH", 10017},
    {11, "S_EOF", kNone},
    {12, "S_TX_TIMEOUT", 10002},
    {13, "S_REFERENCING", 10013},
    {14, "S_EOC", 10010},
    {15, "S_TX_INI_UPDATED", kNone},
    {16, "S_FILECHANGED", 10014},
    {17, "S_UPDATE_ABORTED", 10018},
    {18, "S_SNAPSHOT_ENDED", 10019},
    {19, "S_READ_ENDED", 10020},
    {20, "S_READ_TRUNCATE", 10012},
    {21, "S_OKAY_WITH_INFO", 10007},
    {22, "S_NOT_IN_CURSOR", -12033},
    {23, "S_REPLOG_EOF", -12067},
    {24, "S_REP_MASTEREMPTY", kNone},
    {25, "S_SKIP", 10015},
    {26, "S_NEEDS_FLUSH", kNone},
    {27, "S_NOMORE_PAGE", 10016},
};

// Older platform-layer codes outside the table, translated both ways.
const std::map<int32_t, int32_t> kPlatformCodes = {
    {1002, -14000}, {1007, -14006}, {1008, -14007}, {1009, -14003}, {1012, -14008}, {1016, -14004}, {1017, -14005},
};

// Current codes that go to another older code than the row that translates to
// them (or that no row translates to).
const std::map<int32_t, int32_t> kToLegacyExceptions = {
    {-10010, -24},  {-10013, 3},    {-10016, -4},   {-10023, -933}, {-10078, -55},  {-10080, -131}, {-12002, -4},
    {-12012, -17},  {-12030, -901}, {-12068, -4},   {-12075, -53},  {-13007, -4},   {-13022, -30},  {-14000, 1002},
    {-14003, 1009}, {-14004, 1016}, {-14005, 1017}, {-14006, 1007}, {-14007, 1008}, {-14008, 1012},
};

// Pins the library's table to kRows: same length, codes, names and order. The current code is not
// compared here, since translation goes through b_errorFromLegacy and is checked by the tests
// below. The order matters because a lookup by bisection misses rows that stand out of place.
TEST(LegacyErrors, TableIsSortedComplete) {
    // This has to end the test on failure: the loop runs to KIV_ERRORS_OLD_COUNT and uses the same
    // index for kRows, so a longer library table would make it read past the end of kRows.
    ASSERT_EQ(std::size(kRows), static_cast<size_t>(KIV_ERRORS_OLD_COUNT));
    // Both ends are written as literals, so a change that shortens or extends the two tables alike
    // still fails here.
    EXPECT_EQ(-9021, kiv_errors_old[0].sStatus);
    EXPECT_EQ(27, kiv_errors_old[KIV_ERRORS_OLD_COUNT - 1].sStatus);
    std::set<std::string> names;
    for (int i = 0; i < KIV_ERRORS_OLD_COUNT; ++i) {
        const KIV_ERROR &row = kiv_errors_old[i];
        SCOPED_TRACE(row.sStatus);
        if (i > 0) {
            // Strictly less, so equal neighbours fail too. Checking each adjacent pair is enough
            // to show that the whole table ascends without duplicates: -9009 followed by -9007
            // passes, a second -9007 would not.
            EXPECT_LT(kiv_errors_old[i - 1].sStatus, row.sStatus) << "order or a duplicate code";
        }
        // A null name must stop the test here, because the set below builds a std::string from it,
        // which is undefined for a null pointer. The message is dereferenced two lines further on.
        ASSERT_NE(nullptr, row.name);
        ASSERT_NE(nullptr, row.errorstring);
        EXPECT_NE('\0', row.errorstring[0]);
        // The insert reports false when the name is already in the set. Names are compared whole,
        // so SYS_EOF at -9018 and S_EOF at 11 count as different.
        EXPECT_TRUE(names.insert(row.name).second) << "duplicate name " << row.name;
        // The table's rows are the expected ones, in the same order.
        EXPECT_EQ(kRows[i].legacy, row.sStatus);
        EXPECT_STREQ(kRows[i].name, row.name);
    }
}

// Every current code a row translates to is a code of the current table,
// and no two rows translate to the same one (so the way back is a function).
TEST(LegacyErrors, TranslationTargetsAreCurrentCodesOnce) {
    std::set<int32_t> targets;
    for (const Expected &e : kRows) {
        // Rows without a twin all carry the same kNone, so without this skip the second of them
        // (-9019, after -9020) would be reported as a duplicate target.
        if (e.current == kNone) continue;
        SCOPED_TRACE(e.name);
        EXPECT_NE(nullptr, ErrorLookup(static_cast<KIV_RETCODE>(e.current)));
        EXPECT_TRUE(targets.insert(e.current).second) << "two rows translate to " << e.current;
    }
    // The map is keyed by current code, so one code cannot have two answers. Several codes may
    // share an older one, though: -10016, -12002, -12068 and -13007 all go to -4.
    for (const auto &[current, legacy] : kToLegacyExceptions) {
        EXPECT_NE(nullptr, ErrorLookup(static_cast<KIV_RETCODE>(current))) << current;
        // The answer may be the fallback -901, a platform code that the table does not hold, or a
        // code with a row. For example, -14000 gives 1002 and passes by the second test, while
        // -10010 gives -24 and passes by the third.
        EXPECT_TRUE(legacy == -901 || kPlatformCodes.count(legacy) == 1 || b_findError(legacy) != nullptr) << legacy;
    }
}

// Runs the lookups on each row and ties them together: the name and message given for a code must
// belong to the row that b_findError returns for it.
TEST(LegacyErrors, EveryRowIsFoundAndTranslated) {
    for (const Expected &e : kRows) {
        SCOPED_TRACE(e.name);
        const KIV_ERROR *row = b_findError(e.legacy);
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(e.legacy, row->sStatus);
        EXPECT_STREQ(e.name, b_errorname(e.legacy));
        // Compares addresses, not characters: b_errorstr has to hand out the very pointer stored
        // in the row. The name above is compared by content, as its expected value is a separate
        // literal.
        EXPECT_EQ(row->errorstring, b_errorstr(e.legacy));
        // A row without a twin is a known code, yet it translates to eSYS_BADERRCODE, the same
        // answer that an unknown code gets. So -9021 gives -20005 and -9020 gives eSYS_BADERRCODE;
        // a caller who must tell the two cases apart needs b_findError.
        EXPECT_EQ(e.current == kNone ? eSYS_BADERRCODE : e.current, b_errorFromLegacy(e.legacy));
    }
}

// Every code between and beyond the rows, including the gaps (-9008, 8, 9)
// and the ends of the bisection's range.
TEST(LegacyErrors, CodesOutsideTheTableAreNotHeld) {
    // Built from kRows and not from the library's table, so that a stray row in the library is not
    // skipped by the sweep.
    std::set<int32_t> held;
    for (const Expected &e : kRows) held.insert(e.legacy);
    // The range takes in every row (-9021 to 27) and the platform codes (1002 to 1017), with room
    // on both sides.
    for (int32_t code = -12000; code <= 12000; ++code) {
        if (held.count(code) != 0) continue;
        SCOPED_TRACE(code);
        // The checks in this loop end the test at the first failure, which keeps one broken lookup
        // from printing thousands of messages.
        ASSERT_EQ(nullptr, b_findError(code));
        ASSERT_EQ(nullptr, b_errorname(code));
        ASSERT_EQ(nullptr, b_errorstr(code));
        // A platform code has neither a row nor a name nor a message, yet it does translate: 1002
        // gives -14000, while 1003, which is in neither table, gives eSYS_BADERRCODE.
        const auto platform = kPlatformCodes.find(code);
        ASSERT_EQ(platform != kPlatformCodes.end() ? platform->second : eSYS_BADERRCODE, b_errorFromLegacy(code));
    }
    // The direct neighbours of the first and last row, and the limits of int32_t, where a
    // comparison done by subtraction would overflow.
    for (int32_t code : {INT32_MIN, INT32_MIN + 1, -9022, 28, INT32_MAX}) {
        EXPECT_EQ(nullptr, b_errorname(code)) << code;
        EXPECT_EQ(eSYS_BADERRCODE, b_errorFromLegacy(code)) << code;
    }
}

// The way back over every current code and a wide sweep of other values:
// the exception when there is one, else the row that translates to the
// code, else S_SYSERR.
TEST(LegacyErrors, ToLegacyOverEveryCode) {
    // The reverse of kRows, from current code to older code. Rows without a twin are left out;
    // otherwise back[1] would end up as 26, the last such row, and the sweep, which passes through
    // 1, would expect that instead of -901.
    std::map<int32_t, int32_t> back;
    for (const Expected &e : kRows)
        if (e.current != kNone) back[e.current] = e.legacy;
    // The order of the two lookups is the rule under test. For -12030 both maps have an entry: row
    // -105 translates to it, but the exception wins and gives -901. -12033 has no exception and
    // gives 22 from its row. -15000 is in neither map and falls through to -901.
    auto expected = [&](int32_t code) {
        if (auto x = kToLegacyExceptions.find(code); x != kToLegacyExceptions.end()) return x->second;
        if (auto b = back.find(code); b != back.end()) return b->second;
        return -901;
    };
    // Walks the library's own list of current codes, so a code added there without a row or an
    // exception is expected to come back as -901.
    for (const KIV_ERRDEFN &row : kiv_errors) EXPECT_EQ(expected(row.code), b_errorToLegacy(row.code)) << row.name;
    for (int32_t code = -32000; code <= 32000; ++code)
        ASSERT_EQ(expected(code), b_errorToLegacy(static_cast<KIV_RETCODE>(code))) << code;
    // Every row with a twin and no exception comes back to itself.
    for (const Expected &e : kRows) {
        // Four rows with a twin drop out here, because their way back leads elsewhere: -47, -105,
        // -212 and -219. For instance, -47 gives -12012, and that gives -17. Rows without a twin
        // cannot return at all, since they all become eSYS_BADERRCODE.
        if (e.current == kNone || kToLegacyExceptions.count(e.current) != 0) continue;
        EXPECT_EQ(e.legacy, b_errorToLegacy(b_errorFromLegacy(e.legacy))) << e.name;
    }
}

// The table test only demands that a message is not empty. Here the wording itself is pinned for a
// selection of rows, among them the first (-9021) and the last (27), so a message reworded in the
// library has to be changed here too.
TEST(LegacyErrors, MessagesOfTheNamedRows) {
    const struct {
        int32_t code;
        const char *message;
    } named[] = {
        {-9021, "hash malformed"},
        {-924, "invalid NULL parameter"},
        {-904, "out of memory"},
        {-901, "system error"},
        {-220, "Invalid TFS handle"},
        {-101, "Invalid KIV cursor"},
        {-85, "Error replicating to KIV Server Slave"},
        {-81, "A server is shutting down"},
        {-1, "database not opened"},
        {0, "normal return, okay"},
        {1, "end of set"},
        {2, "record not found"},
        {3, "duplicate key"},
        {22, "Record is not in the cursor collection"},
        {27, "No more page to obtain"},
        {-235, "HTTP listener is disabled"},
        {-234, "No TFS available for this TFS library"},
        {-233, "No SQL available for this TFS library"},
        {-232, "No MIR available for this TFS library"},
    };
    // EXPECT_STREQ treats a null pointer as a mismatch, so a code that is not found fails here
    // without a crash.
    for (const auto &n : named) EXPECT_STREQ(n.message, b_errorstr(n.code)) << n.code;
    EXPECT_STREQ("S_TX_DISABLED", b_errorname(-235));
    EXPECT_STREQ("SYS_BADHASH", b_errorname(-9021));
}

// The pairs that show how the two directions differ.
TEST(LegacyErrors, DirectionsDiffer) {
    EXPECT_EQ(-10001, b_errorFromLegacy(-1));
    EXPECT_EQ(-1, b_errorToLegacy(static_cast<KIV_RETCODE>(-10001)));
    // The detail is lost on the way back: the exception for -12030 gives the general S_SYSERR and
    // not -105.
    EXPECT_EQ(-12030, b_errorFromLegacy(-105));
    EXPECT_EQ(-901, b_errorToLegacy(static_cast<KIV_RETCODE>(-12030)));
    // Here the way back lands on another row. -30 itself translates to -12076, which returns to
    // -30, so further round trips stay there and never reach -219 again.
    EXPECT_EQ(-13022, b_errorFromLegacy(-219));
    EXPECT_EQ(-30, b_errorToLegacy(static_cast<KIV_RETCODE>(-13022)));
    EXPECT_EQ(sOKAY, b_errorFromLegacy(0));
    EXPECT_EQ(0, b_errorToLegacy(sOKAY));
    // A negative current code can become a positive older one, so a test on the sign cannot be
    // carried over from one scheme to the other.
    EXPECT_EQ(22, b_errorToLegacy(static_cast<KIV_RETCODE>(-12033)));
    // -15000 is neither an exception nor the twin of a row, so it takes the fallback.
    EXPECT_EQ(-901, b_errorToLegacy(static_cast<KIV_RETCODE>(-15000)));
}

} // namespace
