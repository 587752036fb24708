// api_db_open_test.cpp - kiv_dbOpen: the name lists and modes it
// refuses (one table, each refusal also reaching the error callback), a
// read-only union of two databases, a second open of an open handle, the
// per-database module (loaded at the open and unloaded at the close, a
// missing one, a database name that would make the module's name a path),
// and every allocation of an open with a module failing in turn.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db_api_fixture.h"
#include "modules/testdb_module.h"
#include "psp/system/fault_inject.h"

namespace {
namespace api_db_open_test {

using apitest::int32Value;

// The record of a copy of the test module, kept loaded by the test so that
// its counts outlive the core's loads and unloads. A copy at another path is
// another library with a record of its own.
class ModuleRecord {
  public:
    explicit ModuleRecord(const std::string &path) : lib_(dlopen(path.c_str(), RTLD_NOW)) {
        EXPECT_NE(nullptr, lib_) << dlerror();
        if (lib_ != nullptr) fn_ = reinterpret_cast<TestDbRecordFn>(dlsym(lib_, kTestDbRecordFn));
        EXPECT_NE(nullptr, fn_);
    }
    ~ModuleRecord() {
        if (lib_ != nullptr) dlclose(lib_);
    }
    ModuleRecord(const ModuleRecord &) = delete;
    ModuleRecord &operator=(const ModuleRecord &) = delete;

    TestDbRecord now() const {
        return fn_ != nullptr ? *fn_() : TestDbRecord{-1, -1, nullptr, nullptr, nullptr, nullptr};
    }
    const void *address() const { return fn_ != nullptr ? fn_() : nullptr; }

  private:
    void *lib_;
    TestDbRecordFn fn_ = nullptr;
};

struct Reported {
    KIV_RETCODE code;
    std::string message;
};

void recordReport(KIV_DB, KIV_RETCODE code, const char *message, void *data) {
    static_cast<std::vector<Reported> *>(data)->push_back({code, message});
}

class DbOpen : public apitest::DbApiTest {};

TEST_F(DbOpen, RefusedSpecificationsAndModesLeaveTheHandleClosed) {
    make({"o1", "o2"});
    struct Case {
        const char *spec;
        uint32_t mode;
        KIV_RETCODE code;
        const char *codeName;
    };
    const Case cases[] = {
        {"", KIV_OPEN_EXCLUSIVE, eINVDBNAMESPEC, "eINVDBNAMESPEC"},
        {";", KIV_OPEN_EXCLUSIVE, eINVDBNAMESPEC, "eINVDBNAMESPEC"},
        {"o1;o2", KIV_OPEN_EXCLUSIVE, eINVDBNAMESPEC, "eINVDBNAMESPEC"},
        {"o1;", KIV_OPEN_READONLY, eINVDBNAMESPEC, "eINVDBNAMESPEC"},
        {"o1|o2", KIV_OPEN_SHARED, eOPENMODE, "eOPENMODE"},
        {"o1|o2", KIV_OPEN_EXCLUSIVE, eOPENMODE, "eOPENMODE"},
        {"o1", KIV_OPEN_SHARED_CREAT, eOPENMODE, "eOPENMODE"},
        {"o1", KIV_OPEN_EXCLUSIVE_APPEND, eOPENMODE, "eOPENMODE"},
        {"o1", 3, eOPENMODE, "eOPENMODE"},
        {"missing", KIV_OPEN_EXCLUSIVE, eNODB, "eNODB"}, // no catalog to make it with
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.spec + "\" in mode " + std::to_string(c.mode));
        KIV_DB db = handle();
        std::vector<Reported> reports;
        ASSERT_EQ(sOKAY, kiv_dbSetErrorHandler(db, recordReport, &reports));
        EXPECT_EQ(c.code, kiv_dbOpen(db, c.spec, static_cast<KIV_OPEN_MODE>(c.mode)));
        EXPECT_FALSE(db->open);
        EXPECT_EQ(0, db->no_of_unions);
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(c.code, reports[0].code);
        EXPECT_EQ(0u, reports[0].message.rfind(std::string("Error in kiv_dbOpen (") + c.codeName + "): ", 0))
            << reports[0].message;
        // A closed handle refuses what needs an open one.
        EXPECT_EQ(eDBNOTOPEN, kiv_dbFlushIdIndex(db));
    }
    KIV_DB db = handle();
    EXPECT_EQ(eINVNULLARG, kiv_dbOpen(db, nullptr, KIV_OPEN_EXCLUSIVE));
    EXPECT_EQ(eINVNULLARG, kiv_dbOpen(nullptr, "o1", KIV_OPEN_EXCLUSIVE));
    // The same handle opens once it is given a good name.
    EXPECT_EQ(sOKAY, kiv_dbOpen(db, "o1", KIV_OPEN_EXCLUSIVE));
    EXPECT_TRUE(db->open);
}

TEST_F(DbOpen, TwoNamesJoinedByABarOpenAReadOnlyUnion) {
    int32_t id = 1;
    for (const char *name : {"u1", "u2"}) {
        KIV_DB db = opened(name);
        ASSERT_NE(nullptr, db);
        ASSERT_NO_FATAL_FAILURE(addItems(db, {{id++, nullptr}}));
        ASSERT_EQ(sOKAY, kiv_dbClose(db));
    }
    KIV_DB db = handle();
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "u1|u2", KIV_OPEN_READONLY));
    ASSERT_TRUE(db->open);
    ASSERT_EQ(2, db->no_of_unions);
    EXPECT_STREQ("u1", db->db_inst[0].db_name);
    EXPECT_STREQ("u2", db->db_inst[1].db_name);
    ASSERT_NO_FATAL_FAILURE(startRead(db));
    EXPECT_EQ((std::vector<std::string>{"1 null 3", "2 null 3"}), items(db)) << "the rows of both members";
    end(db);
    // A union is read-only: not even an update starts on it.
    KIV_TRANS t = nullptr;
    EXPECT_EQ(eREADONLY, dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
    const KIV_COLUMN_VALUE v[] = {{colId(db, "item", "id"), int32Value(9)}};
    EXPECT_EQ(eINVFORUNION, kiv_dbInsertRowByValue(db, tableId(db, "item"), v, 1, nullptr));
    EXPECT_EQ(sOKAY, kiv_dbClose(db));
    EXPECT_FALSE(db->open);
}

// The open makes a handle's members from nothing; an open handle would lose
// its members, logins and caches to a second one.
TEST_F(DbOpen, AnOpenHandleRefusesASecondOpen) {
    make({"twice"});
    KIV_DB db = opened("twice");
    ASSERT_NE(nullptr, db);
    ASSERT_NO_FATAL_FAILURE(addItems(db, {{4, nullptr}}));
    DB_INSTANCE *members = db->db_inst;
    for (KIV_OPEN_MODE mode : {KIV_OPEN_EXCLUSIVE, KIV_OPEN_READONLY}) {
        EXPECT_EQ(eDBOPEN, kiv_dbOpen(db, "twice", mode));
        EXPECT_EQ("-10002 dbOpen", recorded(db));
    }
    EXPECT_TRUE(db->open);
    EXPECT_EQ(members, db->db_inst);
    EXPECT_EQ((std::vector<std::string>{"4 null 3"}), items(db)) << "the handle works as before";
}

TEST_F(DbOpen, AMissingDatabaseIsMadeOnlyWithACatalog) {
    KIV_DB db = handle();
    EXPECT_EQ(eNODB, kiv_dbOpen(db, "fresh", KIV_OPEN_EXCLUSIVE));
    EXPECT_FALSE(db->open);
    EXPECT_FALSE(std::filesystem::exists(tmp_.file("fresh.kiv")));
    ASSERT_EQ(sOKAY, kiv_dbSetCatalog(db, catalog_.c_str()));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "fresh", KIV_OPEN_EXCLUSIVE));
    EXPECT_TRUE(std::filesystem::exists(tmp_.file("fresh.kiv")));
    EXPECT_NE(nullptr, table(db, "tag"));
}

// ---- the per-database module ------------------------------------------------

class DbModule : public apitest::DbApiTest {
  protected:
    ModuleRecord module_{KIV_TESTDB_MODULE};
};

TEST_F(DbModule, LoadedAtTheOpenAndUnloadedAtTheClose) {
    const TestDbRecord before = module_.now();
    KIV_DB db = opened("testdb");
    ASSERT_NE(nullptr, db);
    TestDbRecord r = module_.now();
    EXPECT_EQ(before.loads + 1, r.loads);
    EXPECT_EQ(before.unloads, r.unloads);
    EXPECT_EQ(db, r.loadedBy);
    EXPECT_EQ(nullptr, r.contextAtLoad) << "a new module starts without context";
    ASSERT_NE(nullptr, db->pVTEntry);
    EXPECT_EQ(module_.address(), db->pVTEntry->userCtx) << "the context the load left";

    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    r = module_.now();
    EXPECT_EQ(before.loads + 1, r.loads);
    EXPECT_EQ(before.unloads + 1, r.unloads);
    EXPECT_EQ(db, r.unloadedBy);
    EXPECT_EQ(module_.address(), r.contextAtUnload) << "the unload gets the context the load left";
    EXPECT_EQ(nullptr, db->pVTEntry);

    // Each open has a module of its own; a drop and a free of an open
    // handle unload it too.
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "testdb", KIV_OPEN_EXCLUSIVE));
    EXPECT_EQ(nullptr, module_.now().contextAtLoad);
    ASSERT_EQ(sOKAY, kiv_dbDrop(db));
    r = module_.now();
    EXPECT_EQ(before.loads + 2, r.loads);
    EXPECT_EQ(before.unloads + 2, r.unloads);
    EXPECT_FALSE(std::filesystem::exists(tmp_.file("testdb.kiv")));

    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "testdb", KIV_OPEN_EXCLUSIVE)); // made again from the catalog
    EXPECT_EQ(before.loads + 3, module_.now().loads);
    ASSERT_EQ(sOKAY, kiv_dbFree(db));
    freed(db);
    EXPECT_EQ(before.unloads + 3, module_.now().unloads);
}

TEST_F(DbModule, ADatabaseWithoutModuleOpens) {
    const TestDbRecord before = module_.now();
    KIV_DB db = opened("testdb2");
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(nullptr, db->pVTEntry);
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    const TestDbRecord after = module_.now();
    EXPECT_EQ(before.loads, after.loads);
    EXPECT_EQ(before.unloads, after.unloads);
}

// The module's name is built from the database name, and a library name
// holding "/" is a path relative to the current directory: a database
// "sub/testdb" would load "libkiv-db-sub/testdb.so" from there.
TEST_F(DbModule, ADatabaseNameHoldingASlashLoadsNoModule) {
    const std::filesystem::path work = tmp_.file("work");
    std::filesystem::create_directories(work / "libkiv-db-sub");
    std::filesystem::copy_file(KIV_TESTDB_MODULE, work / "libkiv-db-sub" / "testdb.so");
    std::filesystem::create_directories(tmp_.file("sub"));
    // The working directory is the process's: it is put back on every way
    // out of the test.
    struct WorkIn {
        std::filesystem::path was = std::filesystem::current_path();
        explicit WorkIn(const std::filesystem::path &dir) { std::filesystem::current_path(dir); }
        ~WorkIn() { std::filesystem::current_path(was); }
    } in(work);
    {
        // The copy is there to be loaded by that name, and keeps its own
        // record while the test holds it.
        ModuleRecord copy("libkiv-db-sub/testdb.so");
        const TestDbRecord before = module_.now();
        KIV_DB db = opened("sub/testdb");
        ASSERT_NE(nullptr, db);
        EXPECT_STREQ("sub/testdb", db->db_inst[0].db_name);
        EXPECT_EQ(nullptr, db->pVTEntry);
        EXPECT_EQ(0, copy.now().loads) << "the library was loaded by a path";
        EXPECT_EQ(before.loads, module_.now().loads);
        EXPECT_EQ(sOKAY, kiv_dbClose(db));
        EXPECT_EQ(0, copy.now().unloads);
    }
}

// A failed open leaves the handle closed whatever failed, the module's load
// among them: the module is never left loaded, and the same open succeeds
// afterwards. The allocations of the open's last steps fail in turn (those
// of the members' open before them are openDatabase's, which its own tests
// fail one by one).
TEST_F(DbModule, TheLastAllocationsOfAnOpenFailingInTurn) {
    make({"testdb"});
    KIV_DB db = handle();
    // The handle's trees and the server's record of the database are made
    // once for good by a first open; the second counts the allocations.
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "testdb", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    kiv::fault::failAllocAt(0);
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "testdb", KIV_OPEN_SHARED));
    const uint64_t total = kiv::fault::allocsSeen();
    kiv::fault::reset();
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    ASSERT_GT(total, 40u);

    const TestDbRecord start = module_.now();
    uint64_t failures = 0;
    bool moduleFailed = false;
    for (uint64_t n = total - 40;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = kiv_dbOpen(db, "testdb", KIV_OPEN_SHARED);
        const bool fired = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (rc < 0) {
            ++failures;
            EXPECT_TRUE(fired) << "a failure without a fault: " << rc;
            moduleFailed = moduleFailed || recorded(db) == "-10000 dbLoadModule";
            EXPECT_FALSE(db->open);
            EXPECT_EQ(0, db->no_of_unions);
            EXPECT_EQ(nullptr, db->pVTEntry);
            ASSERT_EQ(sOKAY, kiv_dbOpen(db, "testdb", KIV_OPEN_SHARED));
        }
        ASSERT_TRUE(db->open);
        ASSERT_EQ(sOKAY, kiv_dbClose(db));
        const TestDbRecord now = module_.now();
        EXPECT_EQ(now.loads - start.loads, now.unloads - start.unloads) << "every load has its unload";
        if (!fired) break;
    }
    EXPECT_GT(failures, 3u);
    EXPECT_TRUE(moduleFailed) << "no failure reached the module's load";
}

} // namespace api_db_open_test
} // namespace
