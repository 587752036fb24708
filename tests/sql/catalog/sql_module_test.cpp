// sql_module_test.cpp - the SQL module of a database ("kiv-sql-" + its
// name): loaded when a connection opens the database, its kiv_sqlLoad
// called with the connection while the connection names the entry being
// served; unloaded when the entry closes, by name or with the others; a
// database without a module; a library that will not unload keeping its
// entry open; the functions its load registers belonging to its entry,
// following it as the table of open databases moves it and leaving with
// it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "../sql_fixture.h"
#include "kivsql.h"
#include "modules/sqlmod_d1.h"

namespace {
namespace sql_module_test {

using kivtest::SqlTest;

constexpr char kModDdl[] = "create table t (id integer primary key)";

// The record of the test module, kept loaded by the test so that its counts
// outlive the connection's loads and unloads (the library the connection
// loads by name is this same one).
class ModuleRecord {
  public:
    ModuleRecord() : lib_(dlopen(KIV_SQLMOD_D1, RTLD_NOW)) {
        EXPECT_NE(nullptr, lib_) << dlerror();
        if (lib_ != nullptr) fn_ = reinterpret_cast<SqlModRecordFn>(dlsym(lib_, kSqlModRecordFn));
        EXPECT_NE(nullptr, fn_);
    }
    ~ModuleRecord() {
        if (fn_ != nullptr) fn_()->atLoad = nullptr;
        if (lib_ != nullptr) dlclose(lib_);
    }
    ModuleRecord(const ModuleRecord &) = delete;
    ModuleRecord &operator=(const ModuleRecord &) = delete;

    SqlModRecord now() const { return fn_ != nullptr ? *fn_() : SqlModRecord{-1, -1, {}, {}, {}, {}, {}, {}}; }
    SqlModRecord *live() const { return fn_ != nullptr ? fn_() : nullptr; }

  private:
    void *lib_;
    SqlModRecordFn fn_ = nullptr;
};

// What the connection showed while the module's load ran.
const OPEN_DB *servedAtLoad = nullptr;
KIV_RETCODE noteServedEntry(KIV_SQL hdbc) {
    servedAtLoad = hdbc->udf_odp;
    return sOKAY;
}

// The functions the module registers while it loads.
KIV_RETCODE scalar(KIV_STMT, void *, void *, uint16_t, const KIV_VALUE *, KIV_VALUE *) { return sOKAY; }
KIV_RETCODE count(KIV_STMT, void *, void *, uint16_t, const KIV_VALUE *) { return sOKAY; }
KIV_RETCODE total(KIV_STMT, void *, void *, KIV_VALUE *) { return sOKAY; }
KIV_RETCODE restart(KIV_STMT, void *, void *) { return sOKAY; }
const UDFLOADTABLE kD1Functions[] = {
    {"d1_count", KIV_INT64, nullptr, nullptr, nullptr, nullptr, count, total, restart},
    {"", KIV_INT64, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
KIV_RETCODE registerD1Functions(KIV_SQL hdbc) { return kiv_sqlRegisterUDFs(hdbc, 0, kD1Functions, nullptr, 8); }

class SqlModule : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(hdbc_, kModDdl));
        ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, nullptr, KIV_OPEN_SHARED));
        ASSERT_NE(nullptr, module_.live());
    }

    const OPEN_DB *entry(const char *name) const {
        for (uint16_t i = 0; i < hdbc_->nodbs; ++i) {
            if (std::string(hdbc_->dbs[i].name) == name) return &hdbc_->dbs[i];
        }
        return nullptr;
    }

    ModuleRecord module_;
};

TEST_F(SqlModule, LoadedAtTheOpenWithTheConnectionAndUnloadedAtTheClose) {
    const SqlModRecord before = module_.now();
    servedAtLoad = nullptr;
    module_.live()->atLoad = noteServedEntry;
    ASSERT_EQ(sOKAY, kiv_sqlOpenDatabase(hdbc_, "d1", KIV_OPEN_SHARED));
    const OPEN_DB *d1 = entry("d1");
    ASSERT_NE(nullptr, d1);
    SqlModRecord r = module_.now();
    EXPECT_EQ(before.loads + 1, r.loads);
    EXPECT_EQ(before.unloads, r.unloads);
    EXPECT_EQ(hdbc_, r.loadedBy);
    EXPECT_EQ(nullptr, r.contextAtLoad) << "a new module starts without context";
    EXPECT_EQ(d1, servedAtLoad) << "the load serves its own entry";
    EXPECT_EQ(nullptr, hdbc_->udf_odp) << "and only while it runs";
    ASSERT_NE(nullptr, d1->pUdf);
    EXPECT_EQ(module_.live(), d1->pUdf->userCtx) << "the context the load left";

    ASSERT_EQ(sOKAY, kiv_sqlCloseDatabase(hdbc_, "d1"));
    r = module_.now();
    EXPECT_EQ(before.loads + 1, r.loads);
    EXPECT_EQ(before.unloads + 1, r.unloads);
    EXPECT_EQ(hdbc_, r.unloadedBy);
    EXPECT_EQ(module_.live(), r.contextAtUnload) << "the unload gets the context the load left";
    EXPECT_EQ(nullptr, hdbc_->dbs[hdbc_->nodbs].pUdf) << "the vacated slot keeps no module";

    // Each open has a module of its own; closing all databases, and
    // disconnecting, unload it too.
    ASSERT_EQ(sOKAY, kiv_sqlOpenDatabase(hdbc_, "d1", KIV_OPEN_SHARED));
    EXPECT_EQ(nullptr, module_.now().contextAtLoad);
    ASSERT_EQ(sOKAY, kiv_sqlCloseAllDatabases(hdbc_));
    EXPECT_EQ(before.unloads + 2, module_.now().unloads);
    ASSERT_EQ(sOKAY, kiv_sqlOpenDatabase(hdbc_, "d1", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, kiv_sqlDisconnect(hdbc_));
    r = module_.now();
    EXPECT_EQ(before.loads + 3, r.loads);
    EXPECT_EQ(before.unloads + 3, r.unloads);
}

TEST_F(SqlModule, ADatabaseWithoutModuleOpensWithoutOne) {
    const SqlModRecord before = module_.now();
    ASSERT_EQ(sOKAY, kiv_sqlOpenDatabase(hdbc_, "d2", KIV_OPEN_SHARED));
    const OPEN_DB *d2 = entry("d2");
    ASSERT_NE(nullptr, d2);
    EXPECT_EQ(nullptr, d2->pUdf);
    ASSERT_EQ(sOKAY, kiv_sqlCloseDatabase(hdbc_, "d2"));
    const SqlModRecord after = module_.now();
    EXPECT_EQ(before.loads, after.loads);
    EXPECT_EQ(before.unloads, after.unloads);
}

// A library that cannot be unloaded (here: a module context whose library
// handle is gone, which psp_unload refuses) fails the close with the
// unload's code, and the entry stays open with its module; once the
// library can go, the close goes through.
TEST_F(SqlModule, ALibraryThatWillNotUnloadKeepsItsEntryOpen) {
    ASSERT_EQ(sOKAY, kiv_sqlOpenDatabase(hdbc_, "d1", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, kiv_sqlOpenDatabase(hdbc_, "d2", KIV_OPEN_SHARED));
    UDF_ENTRY *udf = hdbc_->dbs[1].pUdf;
    ASSERT_NE(nullptr, udf);
    const PSP_MOD_CTX real = udf->modCtx;
    PSP_MOD_CTX_S broken{real->name, nullptr};
    udf->modCtx = &broken;

    EXPECT_EQ(eINVNULLARG, kiv_sqlCloseDatabase(hdbc_, "d1"));
    ASSERT_EQ(3, hdbc_->nodbs);
    const OPEN_DB &d1 = hdbc_->dbs[1];
    EXPECT_STREQ("d1", d1.name);
    EXPECT_NE(nullptr, d1.hDb);
    EXPECT_EQ(udf, d1.pUdf);
    EXPECT_NE(nullptr, d1.tblInfo) << "nothing of the entry was dropped";
    char list[32];
    size_t size = 0;
    ASSERT_EQ(sOKAY, kiv_sqlGetOpenDatabases(hdbc_, list, sizeof list, &size));
    EXPECT_STREQ("d1;d2", list);

    udf->modCtx = real;
    const int unloads = module_.now().unloads;
    ASSERT_EQ(sOKAY, kiv_sqlCloseDatabase(hdbc_, "d1"));
    EXPECT_EQ(unloads + 1, module_.now().unloads);
    ASSERT_EQ(2, hdbc_->nodbs);
    EXPECT_STREQ("d2", hdbc_->dbs[1].name);
}

// A module registered outside any load is the connection's; one registered
// by d1's load is d1's: it follows d1's entry when the table grows and when
// an earlier entry closes, and leaves when d1 closes.
TEST_F(SqlModule, FunctionsTheLoadRegistersBelongToTheDatabase) {
    const UDFLOADTABLE own[] = {{"own", KIV_INT32, nullptr, nullptr, nullptr, scalar, nullptr, nullptr, nullptr}};
    ASSERT_EQ(sOKAY, kiv_sqlRegisterUDFs(hdbc_, 1, own, nullptr, 0));
    module_.live()->atLoad = registerD1Functions;
    module_.live()->atLoadRc = eSYS_ERROR;
    ASSERT_EQ(sOKAY, kiv_sqlOpenDatabase(hdbc_, "d0", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, kiv_sqlOpenDatabase(hdbc_, "d1", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, module_.now().atLoadRc);
    auto mods = [&] { return static_cast<const UDF_MOD *>(hdbc_->udfMods); };
    ASSERT_EQ(2, hdbc_->noUdfMods);
    EXPECT_EQ(nullptr, mods()[0].odp);
    EXPECT_EQ(kD1Functions, mods()[1].udfTable);
    EXPECT_EQ(1, mods()[1].noUDFs);
    EXPECT_EQ(8u, mods()[1].szUdfCtx);
    EXPECT_EQ(&hdbc_->dbs[2], mods()[1].odp);

    const OPEN_DB *table = hdbc_->dbs;
    for (const char *name : {"e1", "e2", "e3"}) ASSERT_EQ(sOKAY, kiv_sqlOpenDatabase(hdbc_, name, KIV_OPEN_SHARED));
    ASSERT_NE(table, hdbc_->dbs) << "the table grew";
    EXPECT_EQ(&hdbc_->dbs[2], mods()[1].odp);

    ASSERT_EQ(sOKAY, kiv_sqlCloseDatabase(hdbc_, "d0"));
    ASSERT_STREQ("d1", hdbc_->dbs[1].name);
    EXPECT_EQ(&hdbc_->dbs[1], mods()[1].odp);
    ASSERT_EQ(2, hdbc_->noUdfMods);

    ASSERT_EQ(sOKAY, kiv_sqlCloseDatabase(hdbc_, "d1"));
    ASSERT_EQ(1, hdbc_->noUdfMods);
    EXPECT_EQ(own, mods()[0].udfTable);
    ASSERT_EQ(sOKAY, kiv_sqlCloseDatabase(hdbc_, "e2"));
    EXPECT_EQ(1, hdbc_->noUdfMods) << "the connection's module stays";
}

} // namespace sql_module_test
} // namespace
