// core_fixture.cpp - CoreDbTest: the server of each test and the handles it
// opens, through the core's own open (core_handle.cpp).
#include "core_fixture.h"

#include "base/errors/errorapi.h"

#include <algorithm>

namespace kivtest {

// Runs a core test against its own server and keeps a list of the handles the test opened. SetUp
// starts the server, openDb adds each handle to the list, and closeDb or forget takes it off.
// TearDown closes what is left, and only then stops the server the handles depend on.
void settleErrorRecord(KIV_ERR hErr) {
    (void)KIV_RAISE(hErr, eNOMEMORY, "measuring"); // only fills the record
    (void)kivErrorSetStatus(hErr, sOKAY);
}

std::string errorInfo(KIV_ERR hErr) {
    const char *info = nullptr;
    (void)kivErrorInfoEx(hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr); // the status is read apart
    return info != nullptr ? info : "";
}

void CoreDbTest::SetUp() {
    server_ = std::make_unique<CoreServer>(tmp_.path());
    ASSERT_EQ(sOKAY, server_->rc());
}

// The loop ends even when a close fails, because closeDb takes the handle off the list before
// closing it.
void CoreDbTest::TearDown() {
    while (!open_.empty()) EXPECT_EQ(sOKAY, closeDb(open_.back()));
    if (server_ != nullptr) {
        EXPECT_EQ(sOKAY, server_->stop());
    }
    server_.reset();
}

KIV_TFS CoreDbTest::tfs() const { return server_->tfs(); }

KIV_RETCODE CoreDbTest::openDb(const std::vector<std::string> &members, const std::vector<const char *> &catalogs,
                               KIV_DB *out, const KIV_DB_SETTINGS *settings) {
    EXPECT_EQ(members.size(), catalogs.size());
    EXPECT_TRUE(!members.empty() && members.size() <= 255);
    CoreHandleSpec spec;
    spec.members = members;
    spec.catalogs = catalogs;
    spec.callbacks = callbacks_;
    spec.mode = openMode_;
    spec.enc = openEnc_;
    spec.offered = openOffered_;
    spec.settings = settings;
    spec.dbOptions = dbOptions_;
    KIV_DB db = nullptr;
    KIV_TRY(openCoreHandle(tfs(), spec, &db));
    // Reached only after a successful open, so TearDown never meets a handle that failed to open.
    open_.push_back(db);
    *out = db;
    return sOKAY;
}

bool CoreDbTest::forget(KIV_DB db) {
    auto it = std::find(open_.begin(), open_.end(), db);
    EXPECT_NE(it, open_.end()) << "not a handle of this test";
    if (it == open_.end()) return false;
    open_.erase(it);
    return true;
}

KIV_RETCODE CoreDbTest::closeDb(KIV_DB db) {
    // An unknown handle is refused before beforeClose or the core touches it.
    if (!forget(db)) return eINVARG;
    beforeClose(db);
    return closeCoreHandle(db);
}

} // namespace kivtest
