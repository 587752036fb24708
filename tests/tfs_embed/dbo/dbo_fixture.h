// dbo_fixture.h - a database object on disk, created in a fresh directory
// for each test and closed after it.
#pragma once

#include <string>

#include "dbo/dbo.h"
#include "kivtest.h"

namespace kivtest {

class DiskDbo : public TempDirTest {
  protected:
    void SetUp() override {
        b_optionInitializeDbTFS(&rec_.config);
        rec_.config.durability = KIV_TRANS_UNSAFE;
        rec_.name = name_.data();
        rec_.path = path_.data();
        rec_.magic = DB_REC_MAGIC;
        ASSERT_EQ(sOKAY, dbo_open(KIV_PRIVATE_STORE_ON_DISK, &rec_, KIV_TRUE, KIV_TRUE, nullptr, &dbo_));
    }
    void TearDown() override { EXPECT_EQ(sOKAY, dbo_close(dbo_, nullptr)); }

    std::string name_ = "db";
    std::string path_ = tmp_.path() + "/db.kiv";
    DB_REC rec_{};
    DBO *dbo_ = nullptr;
};

} // namespace kivtest
