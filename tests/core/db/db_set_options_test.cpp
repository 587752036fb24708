// db_set_options_test.cpp - setting a handle's options from an option text:
// file-server keys kept as text (the storage key also setting the medium)
// and sent whole to the server while open, handle keys parsed into the
// typed configuration, closed-only keys refused while open, and a failing
// pair leaving the pairs before it applied.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db/db.h"
#include "drawer_fixture.h"
#include "tfs_forward.h"

namespace kivtest {
namespace {

class DbSetOptionsTest : public DrawerDbTest {
  protected:
    static std::vector<std::string> sentTexts(const ForwardingFcns &fwd) {
        std::vector<std::string> out;
        for (const auto &s : fwd.sent(KIV_TFS_SLOT(dbSetOptions))) out.push_back(s.text);
        return out;
    }
};

TEST_F(DbSetOptionsTest, AClosedHandleKeepsEveryClass) {
    ForwardingFcns fwd(tfs());
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, tfsAllocDatabase(tfs(), &db));
    EXPECT_EQ(sOKAY, dbSetOptions(db, nullptr));
    EXPECT_EQ(sOKAY, dbSetOptions(db, ""));
    EXPECT_EQ(sOKAY, dbSetOptions(db, "storage=inmemory_volatile;Cache_Size=1234;vacuum_percentage=25"));
    EXPECT_EQ(KIV_PRIVATE_STORE_IN_MEM_VOLATILE, db->media);
    ASSERT_NE(nullptr, db->tfs_settings.storage_media);
    EXPECT_EQ(1234u, db->config.cache_size);
    ASSERT_NE(nullptr, db->tfs_settings.vacuum_percentage);
    EXPECT_STREQ("25", db->tfs_settings.vacuum_percentage);
    EXPECT_TRUE(sentTexts(fwd).empty()) << "nothing goes to a server while closed";

    EXPECT_EQ(eINVOPTIONVALUE, dbSetOptions(db, "storage=on_the_moon"));
    EXPECT_EQ("dbSetOptions: option storage=on_the_moon", errorInfo(db->head.hErr));
    EXPECT_EQ(KIV_PRIVATE_STORE_IN_MEM_VOLATILE, db->media);
    EXPECT_EQ(sOKAY, dbFree(db));
}

TEST_F(DbSetOptionsTest, AnOpenHandleSendsServerKeysAndRefusesClosedOnlyOnes) {
    KIV_DB db = open("o");
    ASSERT_NE(nullptr, db);
    ForwardingFcns fwd(tfs());
    const KIV_PRIVATE_STORAGE_MEDIA media = db->media;

    EXPECT_EQ(sOKAY, dbSetOptions(db, "cache_size=3000"));
    EXPECT_EQ(3000u, db->config.cache_size);
    EXPECT_TRUE(sentTexts(fwd).empty()) << "a handle key is the handle's alone";

    EXPECT_EQ(sOKAY, dbSetOptions(db, "vacuum_percentage=20;cache_size=3500"));
    EXPECT_EQ(std::vector<std::string>{"vacuum_percentage=20;cache_size=3500"}, sentTexts(fwd));
    EXPECT_EQ(3500u, db->config.cache_size);

    fwd.resetCounts();
    EXPECT_EQ(eDBOPEN, dbSetOptions(db, "storage=inmemory_volatile"));
    EXPECT_EQ("dbSetOptions: option storage=inmemory_volatile", errorInfo(db->head.hErr));
    EXPECT_EQ(media, db->media);
    EXPECT_TRUE(sentTexts(fwd).empty());

    // Not atomic: the pair walked before the unknown key stays applied.
    EXPECT_EQ(eINVOPTION, dbSetOptions(db, "cache_size=4000;zzz=1"));
    EXPECT_EQ(4000u, db->config.cache_size);
    EXPECT_EQ(eINVKEYVALUE, dbSetOptions(db, "cache_size"));

    // The server's refusal comes back.
    fwd.failCall(KIV_TFS_SLOT(dbSetOptions), 1, eTFS_INVDBID);
    EXPECT_EQ(eTFS_INVDBID, dbSetOptions(db, "vacuum_percentage=21"));
    EXPECT_EQ("dbSetOptions", errorInfo(db->head.hErr));
}

} // namespace
} // namespace kivtest
