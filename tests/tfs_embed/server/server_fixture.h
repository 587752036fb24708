// server_fixture.h - an embedded file server on a fresh document root for
// the server tests, started with the default configuration and the root
// given as the option "docroot".
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kivtest.h"
#include "psp.h"
#include "tfs_server.h"

namespace kivtest {

class TfsServer : public TempDirTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(sOKAY, psp_init());
        b_optionInitializeTFS(&config_);
        config_.docroot = root();
    }
    void TearDown() override {
        if (server_ != nullptr) {
            EXPECT_EQ(sOKAY, tfst_term(server_));
        }
        psp_term();
    }
    char *root() { return const_cast<char *>(tmp_.path().c_str()); }
    KIV_RETCODE start(KIV_BOOL_T noFcns = KIV_FALSE) { return tfst_init(&config_, noFcns, &server_); }
    KIV_TFS handle() const { return &server_->db_tfs; }
    TX_USER login(const char *id) {
        TX_USER u = 0;
        EXPECT_EQ(sOKAY, txt_login(handle(), nullptr, id, &u, nullptr)) << (id ? id : "(anonymous)");
        return u;
    }
    std::string idOf(TX_USER u) {
        char buf[64] = {};
        EXPECT_EQ(sOKAY, txt_getDbUserId(u, buf, sizeof buf, nullptr));
        return buf;
    }

    KIV_TFS_CONFIGURATION config_{};
    DB_TFST *server_ = nullptr;
};

} // namespace kivtest
