// sql_fixture.h - connections for the SQL library's tests: an embedded file
// server in a fresh document root (the core tests' CoreServer), and a
// connection with statements on it that TearDown releases when a test left
// them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core_handle.h"
#include "kivtest.h"
#include "sql/registry/handle_registry.h"
#include "sql/zsqlsys.h"

namespace kivtest {

class SqlTest : public TempDirTest {
  protected:
    void SetUp() override {
        server_ = std::make_unique<CoreServer>(tmp_.path());
        ASSERT_TRUE(server_->ok()) << server_->rc();
        ASSERT_EQ(sOKAY, kiv_tfsAllocSql(server_->tfs(), &hdbc_));
    }
    void TearDown() override {
        if (hdbc_ != nullptr && sqlRegistryHas(hdbc_, HTYPE_HDBC)) {
            hdbc_->udfNest = 0;
            EXPECT_EQ(sOKAY, kiv_sqlFree(hdbc_));
        }
        server_.reset();
    }

    KIV_TFS tfs() const { return server_->tfs(); }

    // A new statement of the connection.
    KIV_STMT newStmt() {
        KIV_STMT s = nullptr;
        EXPECT_EQ(sOKAY, kiv_sqlAllocStmt(hdbc_, &s));
        return s;
    }

    // The conditions of the connection's current area, newest first.
    std::vector<std::pair<KIV_RETCODE, std::string>> conditions() const {
        std::vector<std::pair<KIV_RETCODE, std::string>> out;
        for (int32_t n = 1;; ++n) {
            KIV_RETCODE code = sOKAY;
            const char *text = nullptr;
            if (kiv_sqlGetDiagRec(hdbc_, n, &code, &text, nullptr, nullptr) != sOKAY) break;
            out.emplace_back(code, text != nullptr ? text : "");
        }
        return out;
    }

    std::unique_ptr<CoreServer> server_;
    KIV_SQL hdbc_ = nullptr;
};

} // namespace kivtest
