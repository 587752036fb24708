// api_db_maint_test.cpp - the public maintenance and insert calls of a
// database handle: the defunct and missing ones, the small accessors, new
// pack files and the ID index, vacuum, an in-memory database written to
// disk, emptying the database and one table (all or nothing, inside the
// caller's transaction), rebuilding keys, re-encrypting, and the inserts
// (one table of cases: structs and values, row ids, bulk inserts and their
// refusals).
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db_cipher_fixture.h"
#include "tx/handle/tfs_handle.h"
#include "kivcursor.h"
#include "kivrowid.h"
#include "test_cipher.h"

namespace {

using apitest::int32Value;
using apitest::textValue;

// One call of the error callback. The text is copied into a std::string, so a test can look at it
// after the callback has returned.
struct Reported {
    KIV_RETCODE code;
    std::string message;
};

// The data pointer is the vector handed to kiv_dbSetErrorHandler. It has to outlive the
// registration, or a later error would write into a dead object. The message must not be null,
// since a std::string is built from it.
void recordReport(KIV_DB, KIV_RETCODE code, const char *message, void *data) {
    static_cast<std::vector<Reported> *>(data)->push_back({code, message});
}

// Helpers the tests share on top of the base fixture. They are static and work on the handle
// passed in, so a test can use them with several handles at once.
class DbMaint : public apitest::DbCipherTest {
  protected:
    // A row struct of tbl (the handle's bytes per character) with the
    // columns given; the others NULL.
    static std::vector<uint8_t> rowStruct(KIV_DB db, const char *tbl,
                                          const std::vector<std::pair<const char *, KIV_VALUE>> &cols) {
        SCH_TBL_INFO_C ti = table(db, tbl);
        // The bytes start as zero. A column not named in cols keeps a has-value flag of zero, and
        // that is what makes it NULL: a struct of id 6 and name 'six' reads back as "6 'six'
        // null".
        std::vector<uint8_t> buff(sch_tbl_byte_len_ex(ti, db->config.bytes_per_utf8_char));
        for (const auto &[name, v] : cols) {
            SCH_COL_INFO_C ci = sch_find_col_by_name(ti, name);
            EXPECT_NE(nullptr, ci) << name;
            // EXPECT and continue instead of ASSERT: a gtest ASSERT returns without a value, which
            // a function returning a vector can't do.
            if (ci == nullptr) continue;
            uint32_t len = 0;
            // The offset must be computed with the same bytes per character as the buffer's length
            // above. With another factor the columns after a text column would land in the wrong
            // place.
            const uint32_t at = sch_col_offset_with_mult(ci, db->config.bytes_per_utf8_char, &len);
            // The copy takes its size as a pointer to size_t while the offset call gives a
            // uint32_t, hence a second variable, preset to the column's full length.
            size_t size = len;
            // An offset of 0 means the column has no has-value flag in the struct; the copy then
            // gets a null pointer and no byte at offset 0 is touched.
            KIV_HAS_VALUE_T *hv = sch_col_has_value_offset(ci) != 0 ? &buff[sch_col_has_value_offset(ci)] : nullptr;
            EXPECT_EQ(sOKAY, sch_col_copy_to_buff_fcn(ci, &buff[at], &size, hv, &v)) << name;
        }
        return buff;
    }
    // The file server's list of the database's pack files.
    static std::string packInfo(KIV_DB db) {
        size_t need = 0;
        // Two calls: the first, without a buffer, just asks for the size, and the second fills a
        // buffer of exactly that size. Both must name the same size.
        EXPECT_EQ(sOKAY, kiv_dbGetInfo(db, "pack=all", nullptr, 0, &need));
        std::string s(need, 'x');
        size_t out = 0;
        EXPECT_EQ(sOKAY, kiv_dbGetInfo(db, "pack=all", s.data(), s.size(), &out));
        EXPECT_EQ(need, out);
        // Cuts the string at the first zero byte, so that size() is the length of the text and two
        // lists can be compared by length.
        s.resize(std::strlen(s.c_str()));
        EXPECT_FALSE(s.empty());
        return s;
    }
    // The id of the table's first key, at index 0. For tag this is a key that refuses a second row
    // with the same value.
    static KIV_KEY_ID keyOf(KIV_DB db, const char *tbl) {
        return sch_key_constant(sch_get_key_by_index(table(db, tbl), 0));
    }
    static std::vector<std::string> tags(KIV_DB db) { return rows(db, "tag", {"t"}); }
    // Runs in an update of its own, so no other may be meant to stay open around it. Callers wrap
    // it in ASSERT_NO_FATAL_FAILURE, because a failed ASSERT in here leaves just this function and
    // not the test.
    static void addTags(KIV_DB db, const std::vector<int32_t> &ts) {
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        for (int32_t t : ts) {
            const KIV_COLUMN_VALUE v[] = {{colId(db, "tag", "t"), int32Value(t)}};
            // EXPECT, so that a refused insert is reported with its value and the transaction is
            // still ended below.
            EXPECT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "tag"), v, 1, nullptr)) << t;
        }
        end(db);
    }
};

TEST_F(DbMaint, DefunctAndMissingCalls) {
    KIV_DB db = handle();
    KIV_USER_STATUS status = 0;
    // The handle has no open database yet, and that answer comes before the one that the call is
    // defunct or not implemented.
    EXPECT_EQ(eDBNOTOPEN, kiv_dbGetUserStatus(db, "someone", &status));
    EXPECT_EQ(eDBNOTOPEN, kiv_dbRepair(db, ""));
    ASSERT_EQ(sOKAY, kiv_dbSetCatalog(db, catalog_.c_str()));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "defunct", KIV_OPEN_EXCLUSIVE));
    std::vector<Reported> reports;
    // Registered after the two calls above, so their errors are not among the reports counted
    // below.
    ASSERT_EQ(sOKAY, kiv_dbSetErrorHandler(db, recordReport, &reports));
    EXPECT_EQ(eDEFUNCT, kiv_dbGetUserStatus(db, "someone", &status));
    // The null pointer is found before the call answers that it is defunct.
    EXPECT_EQ(eINVNULLARG, kiv_dbGetUserStatus(db, "someone", nullptr));
    EXPECT_EQ(eNOTIMPLEMENTED, kiv_dbRepair(db, ""));
    // Repair gives the same answer for null options, while kiv_dbCheck below refuses null as an
    // argument.
    EXPECT_EQ(eNOTIMPLEMENTED, kiv_dbRepair(db, nullptr));
    EXPECT_EQ(eNOTIMPLEMENTED, kiv_dbCheck(db, ""));
    EXPECT_EQ(eINVNULLARG, kiv_dbCheck(db, nullptr));
    // The handle keeps its last error as code and function name; here it is the one of the call
    // just above.
    EXPECT_EQ("-10022 kiv_dbCheck", recorded(db));
    // One report for each failed call since the handler was set: two of kiv_dbGetUserStatus, two
    // of kiv_dbRepair, two of kiv_dbCheck. Index 2 below is therefore the first repair.
    ASSERT_EQ(6u, reports.size());
    EXPECT_EQ(eDEFUNCT, reports[0].code);
    // rfind with position 0 can match at the start alone, so a result of 0 means the message
    // begins with this text. The wording after it is left open.
    EXPECT_EQ(0u, reports[0].message.rfind("Error in kiv_dbGetUserStatus (eDEFUNCT): ", 0)) << reports[0].message;
    EXPECT_EQ(0u, reports[2].message.rfind("Error in kiv_dbRepair (eNOTIMPLEMENTED): ", 0)) << reports[2].message;
    // Removing the callback: no more reports.
    ASSERT_EQ(sOKAY, kiv_dbSetErrorHandler(db, nullptr, nullptr));
    EXPECT_EQ(eDEFUNCT, kiv_dbGetUserStatus(db, "someone", &status));
    EXPECT_EQ(6u, reports.size());
}

TEST_F(DbMaint, SmallAccessors) {
    KIV_DB db = handle();
    KIV_TFS tfsOut = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetTFS(db, &tfsOut));
    EXPECT_EQ(tfs(), tfsOut);
    EXPECT_EQ(eINVNULLARG, kiv_dbGetTFS(db, nullptr));
    TFS_TYPE type = TFS_TYPE_DEFAULT;
    ASSERT_EQ(sOKAY, kiv_dbGetTFSType(db, &type));
    EXPECT_EQ(tfs()->type, type);
    // Set straight in the handle's field and put back right after the check, so that the handle
    // has its file server again for what follows.
    db->hTFS = nullptr; // a handle without file server
    EXPECT_EQ(eTFS_INVHANDLE, kiv_dbGetTFSType(db, &type));
    db->hTFS = tfs();

    KIV_TRIGGERS_STATUS trig = KIV_TRIGGERS_ON;
    // The call that reads the status refuses a null handle before it looks at the output.
    EXPECT_EQ(eINVNULLARG, kiv_dbTriggersStatus(nullptr, &trig));
    db->trigStatus = KIV_TRIGGERS_ON;
    // Any non-null pointer will do here: switching the triggers off has to clear this field along
    // with the status.
    db->trigSQL = &trig; // hooks of the SQL engine
    ASSERT_EQ(sOKAY, kiv_dbTriggersOff(db));
    EXPECT_EQ(KIV_TRIGGERS_OFF, db->trigStatus);
    EXPECT_EQ(nullptr, db->trigSQL);
    // From here on db is a different handle, with a database open. The status is compared with the
    // handle's own field, so the test doesn't depend on which state an opened handle starts in.
    ASSERT_NE(nullptr, db = opened("accessors"));
    ASSERT_EQ(sOKAY, kiv_dbTriggersStatus(db, &trig));
    EXPECT_EQ(db->trigStatus, trig);
    EXPECT_EQ(eINVNULLARG, kiv_dbTriggersStatus(db, nullptr));

    // Preset to a real object, so the null found below must have been written by the call.
    KIV_ENCRYPT enc = cipher(7);
    ASSERT_EQ(sOKAY, kiv_dbGetEncrypt(db, &enc));
    EXPECT_EQ(nullptr, enc) << "no object registered";
    KIV_DB other = handle();
    KIV_ENCRYPT first = cipher(0x21), second = cipher(0x22);
    ASSERT_EQ(sOKAY, kiv_dbSetEncrypt(other, first));
    ASSERT_EQ(sOKAY, kiv_dbSetEncrypt(other, second));
    ASSERT_EQ(sOKAY, kiv_dbGetEncrypt(other, &enc));
    EXPECT_EQ(second, enc) << "the newest registration";
    // Null removes the registration altogether. The first object doesn't come back, as the null
    // below shows.
    ASSERT_EQ(sOKAY, kiv_dbSetEncrypt(other, nullptr));
    ASSERT_EQ(sOKAY, kiv_dbGetEncrypt(other, &enc));
    EXPECT_EQ(nullptr, enc);
    EXPECT_EQ(eINVNULLARG, kiv_dbGetEncrypt(other, nullptr));
}

TEST_F(DbMaint, PackFilesTheIdIndexAndServerInformation) {
    KIV_DB db = opened("packs");
    ASSERT_NE(nullptr, db);
    ASSERT_NO_FATAL_FAILURE(addItems(db, {{1, "one"}, {2, "two"}}));
    const size_t packs = filesOf("packs", ".pack");
    // Guards the count below: with no pack file found, a wrong name pattern would go unnoticed
    // until later.
    ASSERT_GT(packs, 0u);
    const std::string before = packInfo(db);
    ASSERT_EQ(sOKAY, kiv_dbCreateNewPackFile(db));
    EXPECT_EQ(packs + 1, filesOf("packs", ".pack"));
    EXPECT_GT(packInfo(db).size(), before.size()) << "the server lists one pack more: " << before;
    // Row 3 is written after the new pack was made, so the rebuild has to find rows from before
    // and after it.
    ASSERT_NO_FATAL_FAILURE(addItems(db, {{3, "three"}}));
    ASSERT_EQ(sOKAY, kiv_dbFlushIdIndex(db));
    EXPECT_GT(filesOf("packs", ".idindex"), 0u);
    ASSERT_EQ(sOKAY, kiv_dbRebuildIdIndex(db));
    // Without this the rows could come from the cache and say nothing about the rebuilt index.
    ASSERT_EQ(sOKAY, kiv_dbClearCache(db));
    const std::vector<std::string> want{"1 'one' 3", "2 'two' 3", "3 'three' 3"};
    EXPECT_EQ(want, items(db)) << "read again through the rebuilt index";
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    // The same rows once more after a close and open, so the rebuilt index must also hold for a
    // fresh start.
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "packs", KIV_OPEN_EXCLUSIVE));
    EXPECT_EQ(want, items(db));
    char small[4];
    size_t out = 0;
    // Four bytes are too few. The call says so and still reports a size greater than 4, which a
    // caller can use for a second try.
    EXPECT_EQ(eTRUNCATED, kiv_dbGetInfo(db, "pack=all", small, sizeof small, &out));
    EXPECT_GT(out, sizeof small);
    EXPECT_EQ(eINVNULLARG, kiv_dbGetInfo(db, "", small, sizeof small, &out));
    EXPECT_EQ(eINVNULLARG, kiv_dbGetInfo(db, nullptr, small, sizeof small, &out));
    // Asking for the size needs a place to put it; with neither buffer nor output pointer the call
    // has nothing to give back.
    EXPECT_EQ(eINVNULLARG, kiv_dbGetInfo(db, "pack=all", nullptr, 0, nullptr));
    // None of them on a closed handle.
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    EXPECT_EQ(eDBNOTOPEN, kiv_dbGetInfo(db, "pack=all", small, sizeof small, &out));
    EXPECT_EQ(eDBNOTOPEN, kiv_dbCreateNewPackFile(db));
    EXPECT_EQ(eDBNOTOPEN, kiv_dbRebuildIdIndex(db));
}

// A snapshot reads the rows of its start through entries the ID index
// keeps for it. A rebuild would empty the index and leave the snapshot
// reading the latest rows: it waits until no snapshot of the database runs.
TEST_F(DbMaint, TheIdIndexIsNotRebuiltUnderARunningSnapshot) {
    // Made first and then opened as shared by both handles, since writer and reader have to be in
    // the database at the same time.
    make({"snaprebuild"});
    KIV_DB writer = handle();
    KIV_DB reader = handle();
    ASSERT_EQ(sOKAY, kiv_dbOpen(writer, "snaprebuild", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, kiv_dbOpen(reader, "snaprebuild", KIV_OPEN_SHARED));
    ASSERT_NO_FATAL_FAILURE(addItems(writer, {{1, "one"}, {2, "two"}}));
    KIV_TRANS snapshot = nullptr;
    // Started between the first two rows and everything that follows, so rows 1 and 2 are exactly
    // what the snapshot may see.
    ASSERT_EQ(sOKAY, kiv_dbStartSnapshot(reader, KIV_LOCK_ALL, 0, &snapshot));
    ASSERT_NO_FATAL_FAILURE(addItems(writer, {{3, "three"}}));
    ASSERT_NO_FATAL_FAILURE(startUpdate(writer));
    // With row 3 added and then all rows deleted, the latest state is empty. The snapshot's two
    // rows thus can't be mistaken for the current ones.
    ASSERT_EQ(sOKAY, kiv_dbDeleteAllRowsFromTable(writer, tableId(writer, "item")));
    end(writer);

    // The refusal must leave the index as it was: the read below still has to find both rows of
    // the snapshot's start.
    EXPECT_EQ(eSNAPSHOTACTIVE, kiv_dbRebuildIdIndex(writer));
    const std::vector<std::string> atStart{"1 'one' 3", "2 'two' 3"};
    EXPECT_EQ(atStart, items(reader)) << "the snapshot's own rows";
    // Ends the snapshot and with it the obstacle; the same call on the same writer succeeds next.
    ASSERT_EQ(sOKAY, kiv_transEnd(snapshot));

    ASSERT_EQ(sOKAY, kiv_dbRebuildIdIndex(writer)) << recorded(writer);
    // A new read transaction, which sees the current rows instead of those of the ended snapshot.
    startRead(reader);
    EXPECT_TRUE(items(reader).empty()) << "the latest rows after the snapshot";
    end(reader);
}

TEST_F(DbMaint, Vacuum) {
    KIV_DB db = opened("vac");
    ASSERT_NE(nullptr, db);
    ASSERT_NO_FATAL_FAILURE(addItems(db, {{1, "a"}, {2, "b"}, {3, "c"}}));
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    // Refused because the update above is still open. The transaction itself goes on, and the
    // delete below runs in it.
    EXPECT_EQ(eTRACTIVE, kiv_dbVacuum(db, "new_pack=true"));
    ASSERT_EQ(sOKAY, kiv_dbDeleteAllRowsFromTable(db, tableId(db, "item")));
    end(db);
    // One live row after three deleted ones: the vacuum has something to drop and something it
    // must keep.
    ASSERT_NO_FATAL_FAILURE(addItems(db, {{4, "d"}}));
    // Counted right before the vacuum, since the inserts above may have changed the number of
    // files.
    const size_t packs = filesOf("vac", ".pack");
    EXPECT_EQ(sOKAY, kiv_dbVacuum(db, "new_pack=true"));
    EXPECT_EQ(packs + 1, filesOf("vac", ".pack")) << "the vacuum started a new pack";
    EXPECT_EQ(sOKAY, kiv_dbVacuum(db, "tables=item"));
    // Null options are accepted and mean a vacuum without any setting, unlike the unknown key
    // below.
    EXPECT_EQ(sOKAY, kiv_dbVacuum(db, nullptr));
    // An unknown key and an unknown table name in a known key get different codes.
    EXPECT_EQ(eINVOPTION, kiv_dbVacuum(db, "no_such_key=1"));
    EXPECT_EQ(eINVTABID, kiv_dbVacuum(db, "tables=nosuch"));
    // Row 4 has to come from the files the vacuums left, not from the cache.
    ASSERT_EQ(sOKAY, kiv_dbClearCache(db));
    EXPECT_EQ((std::vector<std::string>{"4 'd' 3"}), items(db));
}

// A database kept in memory, written to its twin on disk while open: a
// later open loads the rows from there.
TEST_F(DbMaint, PersistInMemory) {
    KIV_DB db = handle();
    // Set before the open, which then creates the database in memory: no file exists until the
    // persist call below.
    ASSERT_EQ(sOKAY, kiv_dbSetOption(db, "storage", "inmemory_load"));
    ASSERT_EQ(sOKAY, kiv_dbSetCatalog(db, catalog_.c_str()));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "mem", KIV_OPEN_EXCLUSIVE));
    ASSERT_NO_FATAL_FAILURE(addItems(db, {{1, "kept"}}));
    EXPECT_FALSE(std::filesystem::exists(tmp_.file("mem.kiv")));
    ASSERT_EQ(sOKAY, kiv_dbPersistInMemory(db));
    EXPECT_TRUE(std::filesystem::exists(tmp_.file("mem.kiv")));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    // The storage option still stands on this handle, so this open loads the file into memory
    // again.
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "mem", KIV_OPEN_EXCLUSIVE));
    EXPECT_EQ((std::vector<std::string>{"1 'kept' 3"}), items(db));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    // A read-only handle writes nothing.
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "mem", KIV_OPEN_READONLY));
    EXPECT_EQ(eREADONLY, kiv_dbPersistInMemory(db));
}

TEST_F(DbMaint, DeleteAllRowsFromDatabase) {
    KIV_DB db = opened("wipe");
    ASSERT_NE(nullptr, db);
    ASSERT_NO_FATAL_FAILURE(addItems(db, {{1, "a"}, {2, "b"}}));
    ASSERT_NO_FATAL_FAILURE(addTags(db, {5, 6}));
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    // One call empties both tables filled above; a single update with all the locks covers it.
    ASSERT_EQ(sOKAY, kiv_dbDeleteAllRowsFromDatabase(db));
    end(db);
    EXPECT_TRUE(items(db).empty());
    EXPECT_TRUE(tags(db).empty());
    // The keys went with the rows: the same values go in again.
    ASSERT_NO_FATAL_FAILURE(addTags(db, {5}));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    // The reopen shows that both the emptying and the insert after it reached the disk: no items,
    // and the one tag 5.
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "wipe", KIV_OPEN_EXCLUSIVE));
    EXPECT_TRUE(items(db).empty());
    EXPECT_EQ((std::vector<std::string>{"5"}), tags(db));
    // Not after rows changed in the same transaction.
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    const KIV_COLUMN_VALUE v[] = {{colId(db, "tag", "t"), int32Value(8)}};
    ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "tag"), v, 1, nullptr));
    // The insert just above is an open row change, so emptying the whole database is refused. The
    // transaction survives the refusal and can still be rolled back.
    EXPECT_EQ(eINUPDATE, kiv_dbDeleteAllRowsFromDatabase(db));
    EXPECT_EQ(sOKAY, dbEndRollback(db));
}

// Emptying the database again in a nested mark that is rolled back leaves
// the first emptying standing, with the keys it gave the drawers of an
// encrypted database: the commit empties the database, and after a reopen
// every drawer reads and takes rows.
TEST_F(DbMaint, ASecondEmptyingRolledBackInANestedMarkKeepsTheFirst) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        // Two names, because both rounds run in the same fixture and the second must not find the
        // first one's database.
        const std::string name = encrypted ? "again_enc" : "again";
        KIV_DB db = opened(name);
        ASSERT_NE(nullptr, db);
        if (encrypted) {
            KIV_ENCRYPT key = cipher(0x3A);
            // The object is registered on the handle as well as passed to the encryption. The
            // registration stays across the close further down, so the reopen finds the key
            // without setting it again.
            ASSERT_EQ(sOKAY, kiv_dbSetEncrypt(db, key));
            ASSERT_EQ(sOKAY, kiv_dbEncrypt(db, key, "full=true")) << recorded(db);
        }
        ASSERT_NO_FATAL_FAILURE(addItems(db, {{1, "a"}, {2, "b"}}));
        ASSERT_NO_FATAL_FAILURE(addTags(db, {5, 6}));
        KIV_TRANS root = nullptr, nested = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &root));
        ASSERT_EQ(sOKAY, kiv_dbDeleteAllRowsFromDatabase(db));
        // Started while root is open, so this is a nested mark inside it and not a transaction of
        // its own.
        ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &nested));
        ASSERT_EQ(sOKAY, kiv_dbDeleteAllRowsFromDatabase(db));
        // Takes back the second emptying alone. Root still holds the first one, whose effect has
        // to wait for root's commit.
        ASSERT_EQ(sOKAY, kiv_transEndRollback(nested));
        KIV_TRANS_STATUS status = KIV_TRANS_NONE;
        ASSERT_EQ(sOKAY, kiv_dbGetTransactionStatus(db, &status));
        // The status tells that an emptying is still pending in root. If the nested rollback had
        // reset it, the commit below would have nothing to carry out.
        EXPECT_EQ(KIV_TRANS_INITIALIZE, status);
        ASSERT_EQ(sOKAY, kiv_transEnd(root)) << recorded(db);
        EXPECT_TRUE(items(db).empty());
        EXPECT_TRUE(tags(db).empty());
        ASSERT_EQ(sOKAY, kiv_dbClose(db));

        ASSERT_EQ(sOKAY, kiv_dbOpen(db, name.c_str(), KIV_OPEN_EXCLUSIVE)) << recorded(db);
        EXPECT_TRUE(items(db).empty());
        EXPECT_TRUE(tags(db).empty());
        ASSERT_NO_FATAL_FAILURE(addItems(db, {{3, "c"}}));
        // Tag 5 was there before the emptying. That it goes in again shows the unique key was
        // emptied with the rows.
        ASSERT_NO_FATAL_FAILURE(addTags(db, {5}));
        EXPECT_EQ((std::vector<std::string>{"3 'c' 3"}), items(db));
        EXPECT_EQ((std::vector<std::string>{"5"}), tags(db));
        ASSERT_EQ(sOKAY, kiv_dbClose(db));
    }
}

TEST_F(DbMaint, DeleteAllRowsFromATable) {
    make({"rows"});
    KIV_DB db = handle();
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "rows", KIV_OPEN_SHARED));
    ASSERT_NO_FATAL_FAILURE(addItems(db, {{1, "a"}, {2, "b"}, {3, "c"}}));
    ASSERT_NO_FATAL_FAILURE(addTags(db, {7}));
    const KIV_TABLE_ID item = tableId(db, "item");
    const std::vector<std::string> all{"1 'a' 3", "2 'b' 3", "3 'c' 3"};
    // A shared handle reads under a lock, so this opens and ends a read transaction around the
    // query. Inside an update the test calls items directly instead.
    auto itemsNow = [&] {
        startRead(db);
        std::vector<std::string> r = items(db);
        end(db);
        return r;
    };

    // Refused before anything is deleted: outside an update, without the
    // table's write lock, an id that is no table.
    EXPECT_EQ(eNOSTARTUPDATE, kiv_dbDeleteAllRowsFromTable(db, item));
    const KIV_TABLE_ID tagOnly = tableId(db, "tag");
    KIV_TRANS t = nullptr;
    // Write-locks tag alone, which leaves item without the lock the delete needs.
    ASSERT_EQ(sOKAY, dbStartUpdate(db, &tagOnly, 1, KIV_LOCK_NONE, 0, &t));
    EXPECT_EQ(eNOTLOCKED, kiv_dbDeleteAllRowsFromTable(db, item));
    EXPECT_EQ(eINVTABID, kiv_dbDeleteAllRowsFromTable(db, item + 100));
    // The error is recorded under the name without the kiv_ prefix, that of the inner function.
    EXPECT_EQ(std::to_string(eINVTABID) + " dbDeleteAllRowsFromTable", recorded(db));
    end(db);
    EXPECT_EQ(all, itemsNow());

    // The deletions join the caller's transaction: a rollback brings the rows
    // back, a commit makes them go.
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    ASSERT_EQ(sOKAY, kiv_dbDeleteAllRowsFromTable(db, item));
    // Read inside the update, which sees its own deletions before they are committed.
    EXPECT_TRUE(items(db).empty());
    EXPECT_EQ((std::vector<std::string>{"7"}), tags(db)) << "other tables stay";
    ASSERT_EQ(sOKAY, dbEndRollback(db));
    EXPECT_EQ(all, itemsNow());

    // All or nothing: a row another row refers to stops the walk, and the
    // rows deleted before it come back.
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    const KIV_COLUMN_VALUE ref[] = {{colId(db, "part", "p"), int32Value(1)},
                                    {colId(db, "part", "item_id"), int32Value(2)}};
    ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "part"), ref, 2, nullptr));
    EXPECT_EQ(eHASMEMBERS, kiv_dbDeleteAllRowsFromTable(db, item));
    // Still inside the transaction: the failed call takes back its own deletions without rolling
    // back the caller's part row, which is deleted by a call of its own below.
    EXPECT_EQ(all, items(db));
    EXPECT_EQ(0u, b_llGetNodeCount(db->llCursors)) << "the walk's cursor is freed";
    // Part goes first. As long as its row refers to item 2, the delete of item would be refused
    // again.
    ASSERT_EQ(sOKAY, kiv_dbDeleteAllRowsFromTable(db, tableId(db, "part")));
    ASSERT_EQ(sOKAY, kiv_dbDeleteAllRowsFromTable(db, item));
    ASSERT_EQ(sOKAY, kiv_dbDeleteAllRowsFromTable(db, item)) << "an empty table";
    end(db);
    EXPECT_TRUE(itemsNow().empty());
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "rows", KIV_OPEN_SHARED));
    EXPECT_TRUE(itemsNow().empty());
}

// The report callback of a key rebuild: the rows it was told of.
std::vector<uint64_t> reportedSlots;
// The callback has no data pointer, so the slots go into a variable outside the test, which must
// be cleared before use. It also expects the table to be tag, so a report for a row of item would
// fail the test.
KIV_RETCODE reportRow(const char *tbl, const char *key, uint64_t slot, uint64_t nextSlot) {
    EXPECT_STRCASEEQ("tag", tbl);
    EXPECT_NE(nullptr, key);
    // nextSlot lies beyond the reported slot, so a report never points back to a row already
    // passed.
    EXPECT_LT(slot, nextSlot);
    reportedSlots.push_back(slot);
    return sOKAY;
}

TEST_F(DbMaint, RebuildKeys) {
    make({"keys"});
    KIV_DB db = handle();
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "keys", KIV_OPEN_SHARED));
    ASSERT_NO_FATAL_FAILURE(addTags(db, {10, 20, 30}));
    ASSERT_NO_FATAL_FAILURE(addItems(db, {{1, "a"}}));
    const KIV_KEY_ID tagKey = keyOf(db, "tag");
    const KIV_KEY_ID itemKey = keyOf(db, "item");

    // Without the table's write lock nothing is rebuilt nor reported.
    reportedSlots.clear();
    // The update locks item for writing and not tag, so the same transaction serves both the
    // refused rebuild and the allowed one.
    const KIV_TABLE_ID itemOnly = tableId(db, "item");
    KIV_TRANS t = nullptr;
    ASSERT_EQ(sOKAY, dbStartUpdate(db, &itemOnly, 1, KIV_LOCK_NONE, 0, &t));
    EXPECT_EQ(eNOTLOCKED, kiv_dbRebuildKey(db, tagKey, 1, reportRow));
    EXPECT_TRUE(reportedSlots.empty());
    EXPECT_EQ(eINVKEYID, kiv_dbRebuildKey(db, tagKey + 7, 1, reportRow));
    // A null array is refused for a count of 1 and accepted for a count of 0, where there is
    // nothing to read.
    EXPECT_EQ(eINVNULLARG, kiv_dbRebuildKeys(db, 1, nullptr, 0, nullptr));
    EXPECT_EQ(sOKAY, kiv_dbRebuildKeys(db, 0, nullptr, 0, nullptr));
    ASSERT_EQ(sOKAY, kiv_dbRebuildKey(db, itemKey, 0, reportRow));
    EXPECT_TRUE(reportedSlots.empty()) << "a frequency of 0 reports nothing";
    end(db);

    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    ASSERT_EQ(sOKAY, kiv_dbRebuildKey(db, tagKey, 1, reportRow));
    // Frequency 1 reports every row: the three tags sit in slots 1, 2 and 3.
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), reportedSlots);
    // Tag's key is listed twice. At frequency 2, item has a single row and reports nothing, and
    // tag reports the second of its three rows. The list grows by one 2; rebuilding the repeated
    // key again would add another.
    const KIV_KEY_ID both[] = {itemKey, tagKey, tagKey};
    ASSERT_EQ(sOKAY, kiv_dbRebuildKeys(db, 3, both, 2, reportRow));
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 2}), reportedSlots) << "each key once, every second row";
    // The rebuilt unique key still knows every value.
    const KIV_COLUMN_VALUE dup[] = {{colId(db, "tag", "t"), int32Value(20)}};
    // A duplicate is found through the key, so this fails only if the rebuilt key holds 20. The
    // insert of 40 below shows it still takes new values.
    EXPECT_EQ(eDUPLICATE, kiv_dbInsertRowByValue(db, tableId(db, "tag"), dup, 1, nullptr));
    const KIV_COLUMN_VALUE fresh[] = {{colId(db, "tag", "t"), int32Value(40)}};
    EXPECT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "tag"), fresh, 1, nullptr));
    end(db);
}

TEST_F(DbMaint, ReencryptingTheDatabase) {
    make({"secret"});
    KIV_ENCRYPT key = cipher(0x5C);
    KIV_DB db = handle();
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "secret", KIV_OPEN_SHARED));
    // Encrypting rewrites the database for one owner: a shared handle is refused, and so are a
    // read-only one and one with an open transaction below.
    EXPECT_EQ(eEXCLUSIVE, kiv_dbEncrypt(db, key, nullptr));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "secret", KIV_OPEN_READONLY));
    EXPECT_EQ(eREADONLY, kiv_dbEncrypt(db, key, nullptr));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "secret", KIV_OPEN_EXCLUSIVE));
    ASSERT_NO_FATAL_FAILURE(addItems(db, {{1, "hidden"}}));
    ASSERT_NO_FATAL_FAILURE(startRead(db));
    EXPECT_EQ(eTRACTIVE, kiv_dbEncrypt(db, key, nullptr));
    end(db);
    // The option's key is known here and its value is not, which has a code of its own.
    EXPECT_EQ(eINVOPTIONVALUE, kiv_dbEncrypt(db, key, "full=maybe"));
    // Registered before encrypting, so that the same handle can open the database again after the
    // close.
    ASSERT_EQ(sOKAY, kiv_dbSetEncrypt(db, key));
    ASSERT_EQ(sOKAY, kiv_dbEncrypt(db, key, "full=true"));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));

    // Only a handle with the object opens it now.
    KIV_DB plain = handle();
    // This handle has no object registered, so the open is refused. The handle db still has one
    // and reads the row.
    EXPECT_EQ(eINVENCRYPT, kiv_dbOpen(plain, "secret", KIV_OPEN_EXCLUSIVE));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "secret", KIV_OPEN_EXCLUSIVE));
    EXPECT_EQ((std::vector<std::string>{"1 'hidden' 3"}), items(db));
}

// ---- inserts -------------------------------------------------------------------------

TEST_F(DbMaint, Inserts) {
    KIV_DB db = opened("ins");
    ASSERT_NE(nullptr, db);
    const KIV_TABLE_ID item = tableId(db, "item");
    const KIV_TABLE_ID tag = tableId(db, "tag");
    const std::vector<uint8_t> five =
        rowStruct(db, "item", {{"id", int32Value(5)}, {"name", textValue("five")}, {"qty", int32Value(50)}});
    // No qty given, so the struct carries a NULL and the row reads "6 'six' null". An insert by
    // values that leaves qty out gets the column's default 3 instead.
    const std::vector<uint8_t> six = rowStruct(db, "item", {{"id", int32Value(6)}, {"name", textValue("six")}});
    // Three tag structs back to back, as a bulk insert takes them, with the values 1, 2 and 1: the
    // third repeats the key of the first.
    const std::vector<uint8_t> three = [&] {
        std::vector<uint8_t> out;
        for (int32_t t : {1, 2, 1}) {
            const std::vector<uint8_t> s = rowStruct(db, "tag", {{"t", int32Value(t)}});
            out.insert(out.end(), s.begin(), s.end());
        }
        return out;
    }();
    const KIV_COLUMN_VALUE sevenValues[] = {{colId(db, "item", "id"), int32Value(7)},
                                            {colId(db, "item", "name"), textValue("seven")}};
    struct Case {
        const char *what;
        // Gets the address of a cursor, or null when the round wants none, and passes it on to the
        // call under test.
        std::function<KIV_RETCODE(KIV_CURSOR *)> insert;
        KIV_RETCODE code;
        std::vector<std::string> items; // item's rows after the call
        KIV_ROWID_T rowId;              // the new row's id, when a cursor stands on it (0: any)
    };
    // The calls capture the handle and the buffers by reference and run in the loop below, while
    // these still exist. A struct length is checked when given, so one byte short fails, while 0
    // is accepted without such a check. In the row ids the first number is the member, which is 0
    // for item; 1 is refused.
    const std::vector<Case> cases = {
        {"a struct",
         [&](KIV_CURSOR *c) { return kiv_dbInsertRow(db, item, five.data(), five.size(), c); },
         sOKAY,
         {"5 'five' 50"},
         0},
        {"a struct one byte short",
         [&](KIV_CURSOR *c) { return kiv_dbInsertRow(db, item, five.data(), five.size() - 1, c); },
         eBADDATALEN,
         {},
         0},
        {"values, the others by default",
         [&](KIV_CURSOR *c) { return kiv_dbInsertRowByValue(db, item, sevenValues, 2, c); },
         sOKAY,
         {"7 'seven' 3"},
         0},
        {"a struct back at its row id",
         [&](KIV_CURSOR *c) { return kiv_dbReinsertRow(db, item, kiv_rowidEncode(0, 4), six.data(), 0, c); },
         sOKAY,
         {"6 'six' null"},
         kiv_rowidEncode(0, 4)},
        {"values back at their row id",
         [&](KIV_CURSOR *c) { return kiv_dbReinsertRowByValue(db, item, kiv_rowidEncode(0, 9), sevenValues, 2, c); },
         sOKAY,
         {"7 'seven' 3"},
         kiv_rowidEncode(0, 9)},
        {"a row id of another member",
         [&](KIV_CURSOR *c) { return kiv_dbReinsertRowByValue(db, item, kiv_rowidEncode(1, 2), sevenValues, 2, c); },
         eINVROWIDVAL,
         {},
         0},
        {"a table id that is no table",
         [&](KIV_CURSOR *c) { return kiv_dbInsertRowByValue(db, item + 50, sevenValues, 2, c); },
         eINVTABID,
         {},
         0},
        {"a value for a column of another table",
         [&](KIV_CURSOR *c) { return kiv_dbInsertRowByValue(db, tag, sevenValues, 2, c); },
         eINVCOLID,
         {},
         0},
        {"a key value twice",
         [&](KIV_CURSOR *c) {
             // The first insert has to succeed; otherwise its own code is returned and the case
             // fails. It takes no cursor, so the caller's stays null when the second insert breaks
             // the key. The first row remains, as the expected list shows.
             const KIV_RETCODE rc = kiv_dbInsertRow(db, item, five.data(), 0, nullptr);
             return rc != sOKAY ? rc : kiv_dbInsertRow(db, item, five.data(), 0, c);
         },
         eDUPLICATE,
         {"5 'five' 50"},
         0},
    };
    for (const Case &c : cases) {
        // Every case runs twice, since the insert must give the same code and rows whether or not
        // a cursor is asked for.
        for (bool withCursor : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (withCursor ? ", with a cursor" : ""));
            // An update per round, rolled back at its end. Each round so starts with an empty
            // table and can use the same key values again.
            ASSERT_NO_FATAL_FAILURE(startUpdate(db));
            KIV_CURSOR cursor = nullptr;
            EXPECT_EQ(c.code, c.insert(withCursor ? &cursor : nullptr));
            EXPECT_EQ(c.items, items(db));
            if (withCursor && c.code == sOKAY) {
                ASSERT_NE(nullptr, cursor) << "a cursor on the new row";
                if (c.rowId != 0) {
                    EXPECT_EQ(c.rowId, cursor->curr_row);
                }
                KIV_VALUE v{};
                ASSERT_EQ(sOKAY, cursorReadColumnIntoValue(cursor, colId(db, "item", "id"), SIZE_MAX, &v));
                // The row text starts with the id, and one character is enough as the ids in the
                // table have one digit: "5 'five' 50" gives "5".
                EXPECT_EQ(c.items.back().substr(0, 1), apitest::shown(v));
                EXPECT_EQ(sOKAY, cursorFree(cursor));
            } else {
                EXPECT_EQ(nullptr, cursor) << "no cursor from a failed insert";
            }
            ASSERT_EQ(sOKAY, dbEndRollback(db));
        }
    }

    // Many rows at once: the third breaks the unique key, the others go in.
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    KIV_CURSOR status = nullptr, made = nullptr;
    // The length must fit three structs exactly; one byte less is refused before any row goes in.
    EXPECT_EQ(eBADDATALEN, kiv_dbInsertRows(db, tag, three.data(), three.size() - 1, 3, &status, &made));
    EXPECT_EQ(eINVNULLARG, kiv_dbInsertRows(db, tag, nullptr, 0, 3, &status, &made));
    EXPECT_EQ(nullptr, status);
    // A success with information: some rows failed. The status cursor lists the failed ones and
    // the other cursor walks the inserted ones.
    EXPECT_EQ(sOKAYWITHINFO, kiv_dbInsertRows(db, tag, three.data(), three.size(), 3, &status, &made));
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), tags(db));
    ASSERT_NE(nullptr, status);
    std::vector<std::pair<KIV_RETCODE, uint32_t>> failed;
    for (KIV_RETCODE rc = cursorMoveToFirst(status); rc == sOKAY; rc = cursorMoveToNext(status)) {
        KIV_ROW_STATUS_INFO info{};
        ASSERT_EQ(sOKAY, status->fcns->getRowStat(status, &info));
        failed.emplace_back(info.rc, info.index);
    }
    // The index counts from 0, so the third struct, the second one with value 1, is number 2.
    EXPECT_EQ((std::vector<std::pair<KIV_RETCODE, uint32_t>>{{eDUPLICATE, 2}}), failed);
    ASSERT_NE(nullptr, made);
    uint32_t walked = 0;
    for (KIV_RETCODE rc = cursorMoveToFirst(made); rc == sOKAY; rc = cursorMoveToNext(made)) ++walked;
    EXPECT_EQ(2u, walked);
    // One variable for both cursors is refused. The cursor already in it must stay as it is, since
    // it is freed below.
    EXPECT_EQ(eINVARG, kiv_dbInsertRows(db, tag, three.data(), 0, 3, &made, &made));
    EXPECT_EQ(sOKAY, cursorFree(status));
    EXPECT_EQ(sOKAY, cursorFree(made));
    end(db);

    // A shared handle inserts only into tables its update write-locks.
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "ins", KIV_OPEN_SHARED));
    EXPECT_EQ(eNOSTARTUPDATE, kiv_dbInsertRow(db, item, five.data(), 0, nullptr));
    KIV_TRANS t = nullptr;
    // The update write-locks tag, so both inserts into item below are refused although a
    // transaction runs.
    ASSERT_EQ(sOKAY, dbStartUpdate(db, &tag, 1, KIV_LOCK_NONE, 0, &t));
    EXPECT_EQ(eNOTLOCKED, kiv_dbInsertRow(db, item, five.data(), 0, nullptr));
    EXPECT_EQ(eNOTLOCKED, kiv_dbInsertRows(db, item, five.data(), 0, 1, nullptr, nullptr));
    end(db);
}

// An exclusive handle changes rows outside transactions: each change runs
// in the row engine's own nested mark, which is then the whole chain, and
// what the changes left in the cache is committed by the next start or the
// close.
TEST_F(DbMaint, AnExclusiveHandleChangesRowsOutsideTransactions) {
    KIV_DB db = opened("loose");
    ASSERT_NE(nullptr, db);
    const KIV_TABLE_ID item = tableId(db, "item");
    const KIV_COLUMN_ID id = colId(db, "item", "id");
    for (int32_t n : {1, 2, 3}) {
        const KIV_COLUMN_VALUE v[] = {{id, int32Value(n)}};
        // No update was started. An exclusive handle may do this, where a shared one gets
        // eNOSTARTUPDATE.
        ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, item, v, 1, nullptr)) << n;
    }
    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, item, &c));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(c));
    const KIV_VALUE name = textValue("one");
    EXPECT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(c, colId(db, "item", "name"), &name));
    // The cursor stands on row 1 after its update and moves on to row 2, which is deleted. Rows 1
    // and 3 are left, the latter with a NULL name and the default qty of 3.
    ASSERT_EQ(sOKAY, kiv_cursorMoveToNext(c));
    EXPECT_EQ(sOKAY, kiv_cursorDeleteRow(c));
    EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    EXPECT_EQ(std::vector<std::string>({"1 'one' 3", "3 null 3"}), items(db));

    // A transaction after loose changes commits them first; its rollback
    // takes back only its own change.
    KIV_TRANS t = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
    const KIV_COLUMN_VALUE four[] = {{id, int32Value(4)}};
    ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, item, four, 1, nullptr));
    // Row 4 goes away, while the loose changes made before the start stay.
    EXPECT_EQ(sOKAY, kiv_transEndRollback(t));
    EXPECT_EQ(std::vector<std::string>({"1 'one' 3", "3 null 3"}), items(db));

    // A loose insert with no transaction after it, so it is left to the close to commit it.
    const KIV_COLUMN_VALUE five[] = {{id, int32Value(5)}};
    ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, item, five, 1, nullptr));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    // Opened as shared this time, so the rows are read in a read transaction. Row 5 being there
    // shows that the close wrote it.
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "loose", KIV_OPEN_SHARED));
    startRead(db);
    EXPECT_EQ(std::vector<std::string>({"1 'one' 3", "3 null 3", "5 null 3"}), items(db));
    end(db);
}

} // namespace
