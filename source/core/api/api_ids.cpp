// api_ids.cpp - the names that the exit steps report for the ids of the
// cursor, database and transaction families (kivapiids.h).
//
// Each row pairs an enumerator with its function's name, so the tables are
// checked at compile time: the ids of a family are consecutive from its base
// in table order, and every enumerator is spelled from its name by the
// rule of kivapiids.h (KIV_ and the upper-case name without "kiv_"), with
// the one listed exception. A row missing, doubled or out of place stops
// the build instead of shifting every later name by one.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "core/api/api_guard.h"
#include "psp/kiv_assert.h"

namespace {

// One row of a name table. Only id and name are read at run time; the enumerator's spelling is
// there for the compile-time check in spelledFromNames. Both pointers refer to string literals, so
// a row owns nothing and a name handed out by lookup stays valid for the life of the program.
struct ApiName {
    int32_t id;
    // Made by the # operator from the argument as written in the row, so it holds the identifier's
    // own text and not its value.
    const char *enumerator;
    // The text that kivApiName returns, in the mixed case of the public function.
    const char *name;
};

// Uses its first argument twice, once as the value and once as the text, so a row's id and its
// spelling cannot drift apart. Only the name is typed separately, and spelledFromNames compares it
// with the spelling.
#define API(enumerator, name)                                                                                          \
    ApiName { (enumerator), #enumerator, (name) }

// The row index is the id minus KIV_CURSORADDMEMBER, so kiv_cursorClose at index 1 has the base id
// plus 1. The order is that of the ids and not strictly alphabetical: kiv_cursorReadWClob stands
// between kiv_cursorReadClob and kiv_cursorReadColumn. Sorting the rows would break the build.
constexpr ApiName kCursorNames[] = {
    API(KIV_CURSORADDMEMBER, "kiv_cursorAddMember"),
    API(KIV_CURSORCLOSE, "kiv_cursorClose"),
    API(KIV_CURSORCOMPAREPOSITION, "kiv_cursorComparePosition"),
    API(KIV_CURSORDELETEROW, "kiv_cursorDeleteRow"),
    API(KIV_CURSORFREE, "kiv_cursorFree"),
    API(KIV_CURSORGETBLOBSIZE, "kiv_cursorGetBlobSize"),
    API(KIV_CURSORGETCLOBSIZE, "kiv_cursorGetClobSize"),
    API(KIV_CURSORGETCLONE, "kiv_cursorGetClone"),
    API(KIV_CURSORGETCOUNT, "kiv_cursorGetCount"),
    API(KIV_CURSORGETDATABASE, "kiv_cursorGetDatabase"),
    API(KIV_CURSORGETLOCKSTATUS, "kiv_cursorGetLockStatus"),
    API(KIV_CURSORGETMEMBERCOUNT, "kiv_cursorGetMemberCount"),
    API(KIV_CURSORGETMEMBERROWS, "kiv_cursorGetMemberRows"),
    API(KIV_CURSORGETOWNERROW, "kiv_cursorGetOwnerRow"),
    API(KIV_CURSORGETOWNERROWID, "kiv_cursorGetOwnerRowId"),
    API(KIV_CURSORGETOWNERROWSOFMEMBERS, "kiv_cursorGetOwnerRowsOfMembers"),
    API(KIV_CURSORGETOWNERTABLEID, "kiv_cursorGetOwnerTableId"),
    API(KIV_CURSORGETROWID, "kiv_cursorGetRowId"),
    API(KIV_CURSORGETROWSATPOSITION, "kiv_cursorGetRowsAtPosition"),
    API(KIV_CURSORGETROWSBYKEYATPOSITION, "kiv_cursorGetRowsByKeyAtPosition"),
    API(KIV_CURSORGETROWSINREVERSEORDER, "kiv_cursorGetRowsInReverseOrder"),
    API(KIV_CURSORGETROWSTATUS, "kiv_cursorGetRowStatus"),
    API(KIV_CURSORGETSELF, "kiv_cursorGetSelf"),
    API(KIV_CURSORGETSIBLINGROWS, "kiv_cursorGetSiblingRows"),
    API(KIV_CURSORGETSIBLINGROWSATPOSITION, "kiv_cursorGetSiblingRowsAtPosition"),
    API(KIV_CURSORGETSTATUS, "kiv_cursorGetStatus"),
    API(KIV_CURSORGETTABLE, "kiv_cursorGetTable"),
    API(KIV_CURSORGETTABLEID, "kiv_cursorGetTableId"),
    API(KIV_CURSORGETTYPE, "kiv_cursorGetType"),
    API(KIV_CURSORHASMEMBERS, "kiv_cursorHasMembers"),
    API(KIV_CURSORHASOWNER, "kiv_cursorHasOwner"),
    API(KIV_CURSORISAFTERLAST, "kiv_cursorIsAfterLast"),
    API(KIV_CURSORISBEFOREFIRST, "kiv_cursorIsBeforeFirst"),
    API(KIV_CURSORLINKROW, "kiv_cursorLinkRow"),
    API(KIV_CURSORMOVETOAFTERLAST, "kiv_cursorMoveToAfterLast"),
    API(KIV_CURSORMOVETOBEFOREFIRST, "kiv_cursorMoveToBeforeFirst"),
    API(KIV_CURSORMOVETOFIRST, "kiv_cursorMoveToFirst"),
    API(KIV_CURSORMOVETOKEY, "kiv_cursorMoveToKey"),
    API(KIV_CURSORMOVETOLAST, "kiv_cursorMoveToLast"),
    API(KIV_CURSORMOVETONEXT, "kiv_cursorMoveToNext"),
    API(KIV_CURSORMOVETOPOSITION, "kiv_cursorMoveToPosition"),
    API(KIV_CURSORMOVETOPREVIOUS, "kiv_cursorMoveToPrevious"),
    API(KIV_CURSORMOVETOROWID, "kiv_cursorMoveToRowId"),
    API(KIV_CURSORMOVETOSEARCHKEY, "kiv_cursorMoveToSearchKey"),
    API(KIV_CURSORMOVETOSEARCHVALUE, "kiv_cursorMoveToSearchValue"),
    API(KIV_CURSORMOVETOVALUE, "kiv_cursorMoveToValue"),
    API(KIV_CURSORREADBLOB, "kiv_cursorReadBlob"),
    API(KIV_CURSORREADCLOB, "kiv_cursorReadClob"),
    API(KIV_CURSORREADWCLOB, "kiv_cursorReadWClob"),
    API(KIV_CURSORREADCOLUMN, "kiv_cursorReadColumn"),
    API(KIV_CURSORREADCOLUMNINTOSTRING, "kiv_cursorReadColumnIntoString"),
    API(KIV_CURSORREADCOLUMNINTOVALUE, "kiv_cursorReadColumnIntoValue"),
    API(KIV_CURSORREADCOLUMNSINTOVALUES, "kiv_cursorReadColumnsIntoValues"),
    API(KIV_CURSORREADKEY, "kiv_cursorReadKey"),
    API(KIV_CURSORREADKEYINTOVALUE, "kiv_cursorReadKeyIntoValue"),
    API(KIV_CURSORREADROW, "kiv_cursorReadRow"),
    API(KIV_CURSORREADROWINTOVALUES, "kiv_cursorReadRowIntoValues"),
    API(KIV_CURSORRELINKROW, "kiv_cursorRelinkRow"),
    API(KIV_CURSORREMOVEMEMBER, "kiv_cursorRemoveMember"),
    API(KIV_CURSORSETBLOBSIZE, "kiv_cursorSetBlobSize"),
    API(KIV_CURSORSETCLOBSIZE, "kiv_cursorSetClobSize"),
    API(KIV_CURSORUNLINKANDDELETEROW, "kiv_cursorUnlinkAndDeleteRow"),
    API(KIV_CURSORUNLINKROW, "kiv_cursorUnlinkRow"),
    API(KIV_CURSORUPDATEBLOB, "kiv_cursorUpdateBlob"),
    API(KIV_CURSORUPDATECLOB, "kiv_cursorUpdateClob"),
    API(KIV_CURSORUPDATEWCLOB, "kiv_cursorUpdateWClob"),
    API(KIV_CURSORUPDATECOLUMN, "kiv_cursorUpdateColumn"),
    API(KIV_CURSORUPDATECOLUMNBYSTRING, "kiv_cursorUpdateColumnByString"),
    API(KIV_CURSORUPDATECOLUMNBYVALUE, "kiv_cursorUpdateColumnByValue"),
    API(KIV_CURSORUPDATECOLUMNSBYVALUE, "kiv_cursorUpdateColumnsByValue"),
    API(KIV_CURSORUPDATEROW, "kiv_cursorUpdateRow"),
};

// Ordered by id like the cursor table, so kiv_dbGetRows comes before kiv_dbGetOptions,
// kiv_dbGetOption and kiv_dbGetInfo. The last row, kiv_xmlExpInit, is no "kiv_db" name, but its id
// follows directly on KIV_DBVACUUM and so it belongs to this range. The spelling check accepts it
// because it asks only for the "kiv_" prefix.
constexpr ApiName kDbNames[] = {
    API(KIV_DBALLOCCURSOR, "kiv_dbAllocCursor"),
    API(KIV_DBALTERCATALOG, "kiv_dbAlterCatalog"),
    API(KIV_DBCALLERRORHANDLER, "kiv_dbCallErrorHandler"),
    API(KIV_DBCHECK, "kiv_dbCheck"),
    API(KIV_DBCLEARCACHE, "kiv_dbClearCache"),
    API(KIV_DBCLOSE, "kiv_dbClose"),
    API(KIV_DBCREATENEWPACKFILE, "kiv_dbCreateNewPackFile"),
    API(KIV_DBDELETEALLROWSFROMDATABASE, "kiv_dbDeleteAllRowsFromDatabase"),
    API(KIV_DBDELETEALLROWSFROMTABLE, "kiv_dbDeleteAllRowsFromTable"),
    API(KIV_DBDROP, "kiv_dbDrop"),
    API(KIV_DBENCRYPT, "kiv_dbEncrypt"),
    API(KIV_DBEND, "kiv_dbEnd"),
    API(KIV_DBENDROLLBACK, "kiv_dbEndRollback"),
    API(KIV_DBEXPORT, "kiv_dbExport"),
    API(KIV_DBFLUSHIDINDEX, "kiv_dbFlushIdIndex"),
    API(KIV_DBFREE, "kiv_dbFree"),
    API(KIV_DBGETENCRYPT, "kiv_dbGetEncrypt"),
    API(KIV_DBGETLOCKSTATUS, "kiv_dbGetLockStatus"),
    API(KIV_DBGETROWS, "kiv_dbGetRows"),
    API(KIV_DBGETOPTIONS, "kiv_dbGetOptions"),
    API(KIV_DBGETOPTION, "kiv_dbGetOption"),
    API(KIV_DBGETINFO, "kiv_dbGetInfo"),
    API(KIV_DBGETROWSATROWID, "kiv_dbGetRowsAtRowId"),
    API(KIV_DBGETROWSBYKEY, "kiv_dbGetRowsByKey"),
    API(KIV_DBGETROWSBYKEYATKEY, "kiv_dbGetRowsByKeyAtKey"),
    API(KIV_DBGETROWSBYKEYATVALUE, "kiv_dbGetRowsByKeyAtValue"),
    API(KIV_DBGETROWSBYKEYATSEARCHKEY, "kiv_dbGetRowsByKeyAtSearchKey"),
    API(KIV_DBGETROWSBYKEYATSEARCHVALUE, "kiv_dbGetRowsByKeyAtSearchValue"),
    API(KIV_DBGETROWSBYKEYINKEYRANGE, "kiv_dbGetRowsByKeyInKeyRange"),
    API(KIV_DBGETROWSBYKEYINRANGEKEYRANGE, "kiv_dbGetRowsByKeyInRangeKeyRange"),
    API(KIV_DBGETROWSBYKEYINRANGEVALUERANGE, "kiv_dbGetRowsByKeyInRangeValueRange"),
    API(KIV_DBGETROWSBYKEYINSEARCHKEYRANGE, "kiv_dbGetRowsByKeyInSearchKeyRange"),
    API(KIV_DBGETROWSBYKEYINSEARCHVALUERANGE, "kiv_dbGetRowsByKeyInSearchValueRange"),
    API(KIV_DBGETROWSBYRTREESEARCHKEY, "kiv_dbGetRowsRtreeSearchKey"),
    API(KIV_DBGETTFS, "kiv_dbGetTFS"),
    API(KIV_DBGETTFSTYPE, "kiv_dbGetTFSType"),
    API(KIV_DBGETTRANSACTIONSTATUS, "kiv_dbGetTransactionStatus"),
    API(KIV_DBGETUSERSTATUS, "kiv_dbGetUserStatus"),
    API(KIV_DBIMPORT, "kiv_dbImport"),
    API(KIV_DBIMPORTWITHFILE, "kiv_dbImportWithFile"),
    API(KIV_DBINSERTROW, "kiv_dbInsertRow"),
    API(KIV_DBINSERTROWBYVALUE, "kiv_dbInsertRowByValue"),
    API(KIV_DBINSERTROWS, "kiv_dbInsertRows"),
    API(KIV_DBOPEN, "kiv_dbOpen"),
    API(KIV_DBPERSISTINMEMORY, "kiv_dbPersistInMemory"),
    API(KIV_DBPRECOMMIT, "kiv_dbPrecommit"),
    API(KIV_DBREBUILDIDINDEX, "kiv_dbRebuildIdIndex"),
    API(KIV_DBREBUILDKEY, "kiv_dbRebuildKey"),
    API(KIV_DBREBUILDKEYS, "kiv_dbRebuildKeys"),
    API(KIV_DBREINSERTROW, "kiv_dbReinsertRow"),
    API(KIV_DBREINSERTROWBYVALUE, "kiv_dbReinsertRowByValue"),
    API(KIV_DBREPAIR, "kiv_dbRepair"),
    API(KIV_DBSETCATALOG, "kiv_dbSetCatalog"),
    API(KIV_DBSETCATALOGFROMFILE, "kiv_dbSetCatalogFromFile"),
    API(KIV_DBSETENCRYPT, "kiv_dbSetEncrypt"),
    API(KIV_DBSETERRORHANDLER, "kiv_dbSetErrorHandler"),
    API(KIV_DBSETOPTIONS, "kiv_dbSetOptions"),
    API(KIV_DBSETOPTION, "kiv_dbSetOption"),
    API(KIV_DBSTARTREAD, "kiv_dbStartRead"),
    API(KIV_DBSTARTSNAPSHOT, "kiv_dbStartSnapshot"),
    API(KIV_DBSTARTUPDATE, "kiv_dbStartUpdate"),
    API(KIV_DBREGISTERVIRTUALTABLES, "kiv_dbRegisterVirtualTables"),
    API(KIV_DBTRIGGERSOFF, "kiv_dbTriggersOff"),
    API(KIV_DBTRIGGERSON, "kiv_dbTriggersOn"),
    API(KIV_DBTRIGGERSSTATUS, "kiv_dbTriggersStatus"),
    API(KIV_DBVACUUM, "kiv_dbVacuum"),
    API(KIV_XMLEXPINIT, "kiv_xmlExpInit"),
};

// clang-format off
constexpr ApiName kTransNames[] = {
    API(KIV_TRANSEND, "kiv_transEnd"),
    API(KIV_TRANSENDROLLBACK, "kiv_transEndRollback"),
    API(KIV_TRANSFREE, "kiv_transFree"),
    API(KIV_TRANSPRECOMMIT, "kiv_transPrecommit"),
    API(KIV_TRANSROLLBACK, "kiv_transRollback"),
};
// clang-format on

#undef API

// True when row i holds base + i for each i. The base is passed in instead of being taken from
// rows[0], so a missing first row is noticed too. If the row for base + 2 were left out, index 2
// would hold base + 3 and the check would fail there.
template <size_t N>
constexpr bool consecutiveFrom(const ApiName (&rows)[N], int32_t base) {
    for (size_t i = 0; i < N; ++i)
        if (rows[i].id != base + static_cast<int32_t>(i)) return false;
    return true;
}

constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The one id whose enumerator does not follow from its reported name.
constexpr std::string_view kRtreeEnumerator = "KIV_DBGETROWSBYRTREESEARCHKEY";

// Checks the text of each row, which consecutiveFrom cannot do: a right id beside a wrong name
// would pass there. For "kiv_dbGetTFS" and "KIV_DBGETTFS" both lengths are 12, the prefixes match,
// and the characters from index 4 on are compared after upper-casing the name.
template <size_t N>
constexpr bool spelledFromNames(const ApiName (&rows)[N]) {
    for (const ApiName &row : rows) {
        const std::string_view e = row.enumerator, n = row.name;
        // The reported name, kiv_dbGetRowsRtreeSearchKey, lacks the "By" of its enumerator, so it
        // has 27 characters against 29 and would fail the length test below. Only the spelling
        // check is skipped; the row's id is still checked by consecutiveFrom. The comparison is by
        // text, not by pointer.
        if (e == kRtreeEnumerator) continue;
        // The lengths must be equal before the loop starts, because it indexes e with positions
        // taken from n. substr(0, 4) on a shorter text gives just what is there, so a short name
        // fails the comparison without reading past its end.
        if (n.substr(0, 4) != "kiv_" || e.substr(0, 4) != "KIV_" || e.size() != n.size()) return false;
        for (size_t i = 4; i < n.size(); ++i)
            if (e[i] != upper(n[i])) return false;
    }
    return true;
}

// Pins both ends of the family: 71 consecutive rows from the base put the last one at index 70,
// which must be KIV_CURSORUPDATEROW, the upper bound that kivApiName tests. When the family gets a
// new last id, its row, the count, the last index and enumerator here, and that bound have to
// change together.
static_assert(std::size(kCursorNames) == 71 && consecutiveFrom(kCursorNames, KIV_CURSORADDMEMBER) &&
              spelledFromNames(kCursorNames) && kCursorNames[70].id == KIV_CURSORUPDATEROW);
// The same check for 67 rows, whose last index 66 must be KIV_XMLEXPINIT and not the last of the
// "kiv_db" names.
static_assert(std::size(kDbNames) == 67 && consecutiveFrom(kDbNames, KIV_DBALLOCCURSOR) && spelledFromNames(kDbNames) &&
              kDbNames[66].id == KIV_XMLEXPINIT);
// Five rows, so KIV_TRANSROLLBACK must be KIV_TRANSEND + 4.
static_assert(std::size(kTransNames) == 5 && consecutiveFrom(kTransNames, KIV_TRANSEND) &&
              spelledFromNames(kTransNames) && kTransNames[4].id == KIV_TRANSROLLBACK);

// Finds a name by subtraction instead of a search, which is right only because the assertions
// above prove the ids consecutive. KIV_TRANSFREE less KIV_TRANSEND is 2, and row 2 holds
// "kiv_transFree". The result points into the table's literals and must not be freed.
template <size_t N>
const char *lookup(const ApiName (&rows)[N], int32_t api) {
    const int32_t at = api - rows[0].id;
    // The caller's range test already keeps the index inside the table; this keeps the array
    // access in bounds should a range and its table ever disagree. The sign is tested before the
    // cast to size_t, which would turn a negative index into a huge one.
    if (at < 0 || static_cast<size_t>(at) >= N) return nullptr;
    KIV_ASSERT(rows[at].id == api);
    return rows[at].name;
}

} // namespace

// Picks the table by the family's inclusive id range, whose ends are the table's first and last
// ids, so lookup gets only ids that have a row. A new family needs its own table, assertion and
// range test here.
const char *kivApiName(int32_t api) {
    if (api >= KIV_CURSORADDMEMBER && api <= KIV_CURSORUPDATEROW) return lookup(kCursorNames, api);
    if (api >= KIV_DBALLOCCURSOR && api <= KIV_XMLEXPINIT) return lookup(kDbNames, api);
    if (api >= KIV_TRANSEND && api <= KIV_TRANSROLLBACK) return lookup(kTransNames, api);
    // An id outside the three ranges has no name here, so callers must be ready for null. Passed
    // on to generateErrorMsg as the function name, a null makes %A add nothing to the message.
    return nullptr;
}
