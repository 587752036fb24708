// guard_fixture.h - database handles in the states the guards tell apart
// (closed, open, precommitted) and a recording error callback, for the
// tests of the entry guards, the exit steps and the error message.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/api_guard.h"
#include "catalog_fixture.h"
#include "core_fixture.h"
#include "core/db/db.h"
#include "base/errors/errorapi.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"

namespace kivtest {

// One call of the application's error callback.
struct CallbackCall {
    KIV_DB db;
    KIV_RETCODE code;
    std::string message;
    bool messageWasNull;
};

class GuardTest : public CoreDbTest {
  protected:
    // A closed handle on the test's server; freed by TearDown.
    KIV_DB closedDb() {
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, tfsAllocDatabase(tfs(), &db));
        if (db != nullptr) closed_.push_back(db);
        return db;
    }
    // An open handle (database "guards", the reference catalog); closed by
    // TearDown.
    KIV_DB openDbHandle(const std::string &name = "guards") {
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, openDb({name}, {kReferenceCatalog}, &db));
        return db;
    }
    // An open handle whose update transaction (every table write-locked) is
    // precommitted; the close rolls it back. The mark comes back in *mark.
    KIV_DB precommittedDb(KIV_TRANS *mark = nullptr) {
        KIV_DB db = openDbHandle("guards_precommitted");
        if (db == nullptr) return nullptr;
        KIV_TRANS t = nullptr;
        EXPECT_EQ(sOKAY, dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
        EXPECT_EQ(sOKAY, dbTransPrecommit(db, db->head.hErr));
        EXPECT_NE(0, db->tr_precommitted);
        if (mark != nullptr) *mark = t;
        return db;
    }

    // Installs the recording callback on db.
    void record(KIV_DB db) {
        db->errorProc = recordCall;
        db->errorData = &calls_;
    }
    // The handle's format, set as it stands: the builder must take any text,
    // also one the option's own check would refuse.
    static void setFormat(KIV_DB db, const std::string &format) {
        db->config.error_format = kiv::tagStrdup(db->head.mtag, format.c_str());
        ASSERT_NE(nullptr, db->config.error_format);
    }
    static KIV_RETCODE status(KIV_DB db) { return kivErrorStat(db->head.hErr); }
    // The default message of code in function fcn, without info text.
    static std::string defaultMessage(const char *fcn, KIV_RETCODE code) {
        const char *descr = nullptr, *name = nullptr;
        EXPECT_EQ(sOKAY, kivErrorCodeDef(code, &descr, &name));
        return std::string(code < 0 ? "Error" : "Warning") + " in " + fcn + " (" + name + "): " + descr;
    }

    void TearDown() override {
        for (KIV_DB db : closed_) EXPECT_EQ(sOKAY, dbFree(db));
        closed_.clear();
        CoreDbTest::TearDown();
    }

    std::vector<CallbackCall> calls_;

  private:
    static void recordCall(KIV_DB db, KIV_RETCODE code, const char *message, void *data) {
        static_cast<std::vector<CallbackCall> *>(data)->push_back(
            CallbackCall{db, code, message != nullptr ? message : "", message == nullptr});
    }

    std::vector<KIV_DB> closed_;
};

} // namespace kivtest
