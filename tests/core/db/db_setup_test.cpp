// db_setup_test.cpp - the handle's configuration and the copies of it in
// the handle's head, which row encoding and the DDL compiler read.
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "kivtest.h"
#include "psp/tag_new.h"

namespace {

class DbSetup : public ::testing::Test {
  protected:
    DbSetup() {
        db = kiv::tagNew<KIV_DB_S>(tag);
        db->head.mtag = tag;
        // Values no configuration holds, so a head left alone shows.
        db->head.db.row_format = -7;
        db->head.db.unicode_enabled = KIV_TRUE;
    }
    kivtest::Tag tag;
    KIV_DB db = nullptr;
};

TEST_F(DbSetup, HeadFollowsTheConfiguredRowFormat) {
    struct Case {
        const char *row_format; // option text, nullptr: not given
        KIV_RETCODE rc;
        KIV_ROW_FORMAT want;
    };
    const Case cases[] = {
        {nullptr, sOKAY, KIV_ROW_FORMAT_BUFFER},
        {"value", sOKAY, KIV_ROW_FORMAT_VALUE},
        {"COMPACT", sOKAY, KIV_ROW_FORMAT_COMPACT},
        {"buffer", sOKAY, KIV_ROW_FORMAT_BUFFER},
        // A refused setting leaves the defaults, and the head follows them.
        {"rows", eINVOPTIONVALUE, KIV_ROW_FORMAT_BUFFER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row_format != nullptr ? c.row_format : "(none)");
        db->head.db.row_format = -7;
        db->head.db.unicode_enabled = KIV_TRUE;
        KIV_DB_SETTINGS settings{};
        settings.row_format = const_cast<char *>(c.row_format);
        EXPECT_EQ(c.rc, dbConfigure(db, &settings));
        EXPECT_EQ(c.want, db->config.row_format);
        EXPECT_EQ(static_cast<int32_t>(c.want), db->head.db.row_format);
        EXPECT_EQ(KIV_FALSE, db->head.db.unicode_enabled);
    }
}

TEST_F(DbSetup, WithoutSettingsTheDefaultsReachTheHead) {
    ASSERT_EQ(sOKAY, dbConfigure(db, nullptr));
    EXPECT_EQ(static_cast<int32_t>(KIV_ROW_FORMAT_BUFFER), db->head.db.row_format);
    EXPECT_EQ(KIV_FALSE, db->head.db.unicode_enabled);
    EXPECT_EQ(20000u, db->config.cache_size);
}

TEST_F(DbSetup, HeadFollowsAChangedConfiguration) {
    ASSERT_EQ(sOKAY, dbConfigure(db, nullptr));
    db->config.unicode_enabled = KIV_TRUE;
    db->config.row_format = KIV_ROW_FORMAT_COMPACT;
    dbHeadFollowConfig(db);
    EXPECT_EQ(KIV_TRUE, db->head.db.unicode_enabled);
    EXPECT_EQ(static_cast<int32_t>(KIV_ROW_FORMAT_COMPACT), db->head.db.row_format);
}

} // namespace
