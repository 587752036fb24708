// tfs_api_test.cpp - the public calls on a file-server handle: database
// handles made on it, and freeing the handle with the reference on
// platform support that goes with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core_fixture.h"
#include "db/db.h"
#include "handle/tfs_handle.h"
#include "kivtfs.h"
#include "psp_internal.h"
#include "tfs_forward.h"

namespace kivtest {
namespace {

class TfsApi : public CoreDbTest {
  protected:
    // A record that is no file-server handle: all zero.
    KIV_TFS_S notAHandle_{};
};

TEST_F(TfsApi, AllocDatabaseMakesAClosedHandleOnTheServer) {
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs(), &db));
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(KIV_DB_MAGIC, db->magic);
    EXPECT_FALSE(db->open);
    EXPECT_EQ(tfs(), db->hTFS);
    EXPECT_EQ(sOKAY, dbFree(db));
}

TEST_F(TfsApi, AllocDatabaseRefusesBadArguments) {
    KIV_DB db = reinterpret_cast<KIV_DB>(&notAHandle_); // must be left alone on a refusal
    EXPECT_EQ(eINVNULLARG, kiv_tfsAllocDatabase(nullptr, &db));
    EXPECT_EQ(eINVTFSID, kiv_tfsAllocDatabase(&notAHandle_, &db));
    EXPECT_EQ(reinterpret_cast<KIV_DB>(&notAHandle_), db);
    EXPECT_EQ(eINVNULLARG, kiv_tfsAllocDatabase(tfs(), nullptr));
}

// A handle made as an application's allocation makes it holds two
// references on platform support: the server's own free drops one,
// kiv_tfsFree the other. A handle that is not one is refused before
// anything is dropped.
TEST_F(TfsApi, FreeDropsTheAllocationsReferencesAndOnlyForAHandle) {
    const uint32_t before = psp_inited.load();
    ASSERT_EQ(sOKAY, psp_init()); // the allocation's own reference
    KIV_TFS own = nullptr;
    std::filesystem::create_directory(tmp_.file("own"));
    ASSERT_EQ(sOKAY, startOwnedServer(tmp_.file("own"), &own)); // the server's
    ASSERT_EQ(before + 2, psp_inited.load());

    EXPECT_EQ(eINVTFSID, kiv_tfsFree(&notAHandle_));
    EXPECT_EQ(eINVNULLARG, kiv_tfsFree(nullptr));
    EXPECT_EQ(before + 2, psp_inited.load()) << "a refused free leaves platform support running";
    {
        ForwardingFcns fwd(own);
        fwd.failCall(KIV_TFS_SLOT(tfsFree), 1, eTFS_NOTINITIALIZED);
        EXPECT_EQ(eTFS_NOTINITIALIZED, kiv_tfsFree(own));
        EXPECT_EQ(before + 2, psp_inited.load()) << "a server that did not end keeps its reference";
    }

    EXPECT_EQ(sOKAY, kiv_tfsFree(own));
    EXPECT_EQ(before, psp_inited.load());
}

} // namespace
} // namespace kivtest
