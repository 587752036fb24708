// api_ids_test.cpp - the ids of the guarded public calls and the names the
// exit steps report for them: the numbers applications compare, the
// exceptions to the naming rule, and ids that have no name.
#include <gtest/gtest.h>

#include "core/api/api_guard.h"

namespace {

// One id with what is expected of it. The number is written out beside the constant, so that
// inserting or reordering ids, which would shift the values applications rely on, fails the test.
struct IdCase {
    int32_t id;
    int32_t number;
    const char *name; // nullptr: reported without a name
};

// The named ids lie in three ranges, 1000 to 1070, 2000 to 2066 and 8000 to 8004, and the table
// tries both ends of each and the numbers just outside. Two names do not follow from their
// constants: 2033 is reported without the "By" of its constant, and 2066 is a kiv_xml name among
// the kiv_db ones.
TEST(ApiIds, NumbersAndNames) {
    const IdCase cases[] = {
        {KIV_CURSORADDMEMBER, 1000, "kiv_cursorAddMember"},
        {KIV_CURSORCLOSE, 1001, "kiv_cursorClose"},
        {KIV_CURSORFREE, 1004, "kiv_cursorFree"},
        {KIV_CURSORGETDATABASE, 1009, "kiv_cursorGetDatabase"},
        {KIV_CURSORGETSTATUS, 1025, "kiv_cursorGetStatus"},
        {KIV_CURSORGETTYPE, 1028, "kiv_cursorGetType"},
        {KIV_CURSORMOVETONEXT, 1039, "kiv_cursorMoveToNext"},
        {KIV_CURSORREADWCLOB, 1048, "kiv_cursorReadWClob"},
        {KIV_CURSORUPDATEROW, 1070, "kiv_cursorUpdateRow"},
        {KIV_DBALLOCCURSOR, 2000, "kiv_dbAllocCursor"},
        {KIV_DBCALLERRORHANDLER, 2002, "kiv_dbCallErrorHandler"},
        {KIV_DBCLOSE, 2005, "kiv_dbClose"},
        {KIV_DBEXPORT, 2013, "kiv_dbExport"},
        {KIV_DBGETROWSBYRTREESEARCHKEY, 2033, "kiv_dbGetRowsRtreeSearchKey"},
        {KIV_DBGETTRANSACTIONSTATUS, 2036, "kiv_dbGetTransactionStatus"},
        {KIV_DBIMPORT, 2038, "kiv_dbImport"},
        {KIV_DBIMPORTWITHFILE, 2039, "kiv_dbImportWithFile"},
        {KIV_DBOPEN, 2043, "kiv_dbOpen"},
        {KIV_DBSETCATALOG, 2052, "kiv_dbSetCatalog"},
        {KIV_DBSETCATALOGFROMFILE, 2053, "kiv_dbSetCatalogFromFile"},
        {KIV_DBSETERRORHANDLER, 2055, "kiv_dbSetErrorHandler"},
        {KIV_DBREGISTERVIRTUALTABLES, 2061, "kiv_dbRegisterVirtualTables"},
        {KIV_DBTRIGGERSON, 2063, "kiv_dbTriggersOn"},
        {KIV_XMLEXPINIT, 2066, "kiv_xmlExpInit"},
        {KIV_TRANSEND, 8000, "kiv_transEnd"},
        {KIV_TRANSENDROLLBACK, 8001, "kiv_transEndRollback"},
        {KIV_TRANSFREE, 8002, "kiv_transFree"},
        {KIV_TRANSPRECOMMIT, 8003, "kiv_transPrecommit"},
        {KIV_TRANSROLLBACK, 8004, "kiv_transRollback"},
        // The handle-less and file-server families report no names.
        {KIV_KIVALLOCDATABASE, 5000, nullptr},
        {KIV_KIVGETAFTERLAST, 5007, nullptr},
        {KIV_KIVGETBEFOREFIRST, 5008, nullptr},
        {KIV_KIVGETVERSION, 5009, nullptr},
        {KIV_KIVALLOCANDOPENDATABASE, 5011, nullptr},
        {KIV_TFSALLOCDATABASE, 7001, nullptr},
        {KIV_TFSFREE, 7015, nullptr},
        {KIV_TFSGETOPTION, 7020, nullptr},
        // Just outside the named ranges.
        {999, 999, nullptr},
        {1071, 1071, nullptr},
        {1999, 1999, nullptr},
        {2067, 2067, nullptr},
        {7999, 7999, nullptr},
        {8005, 8005, nullptr},
        {-1, -1, nullptr},
    };
    for (const IdCase &c : cases) {
        SCOPED_TRACE(c.number);
        // For the plain numbers at the end of the table both sides are the same literal, so only
        // the name lookup below tests anything there.
        EXPECT_EQ(c.number, c.id);
        const char *name = kivApiName(c.id);
        // An id without a name must give a null pointer, not an empty string.
        if (c.name == nullptr) {
            EXPECT_EQ(nullptr, name);
        } else {
            // An assertion, not an expectation: a missing name ends the test here, and the cases
            // after it do not run.
            ASSERT_NE(nullptr, name);
            EXPECT_STREQ(c.name, name);
        }
    }
}

} // namespace
