// The disconnect callback of the embedded server's HTTP server: a plain
// connection logs its login out (and says so in the log when asked to), a
// connection that served SQL frees its SQL connection through the hook and
// leaves the login alone.
#include <fstream>
#include <string>

#include "server_fixture.h"
#include "tx/handle/tfs_registry.h"
#include "http/zhs.h"

namespace {

using kivtest::TfsServer;

void *freedSql = nullptr;
KIV_RETCODE recordSqlFree(void *hSql) {
    freedSql = hSql;
    return eSQL_NOTINUDF;
}

class Discon : public TfsServer {
  protected:
    void SetUp() override {
        TfsServer::SetUp();
        log_ = tmp_.file("server.log");
        config_.logfile = log_.data();
        config_.verbose = KIV_TRUE;
        ASSERT_EQ(sOKAY, start());
        global_.params = &server_->params;
        ctx_.globalCtx = &global_;
    }
    void TearDown() override {
        txt_setSqlFreeHook(nullptr);
        TfsServer::TearDown();
    }
    std::string logText() {
        psp_log_closeEx(server_->db_tfs.logCtx); // flushes what was written
        server_->log_opened = 0;
        std::ifstream in(log_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string log_;
    ZHS_GLOBAL_CTX global_{};
    ZHS_CONN_CTX ctx_{};
};

TEST_F(Discon, PlainConnectionLogsTheUserOut) {
    TX_USER u = login("bob");
    ctx_.displayUser = KIV_TRUE;
    EXPECT_EQ(sOKAY, txt_discon_handler(u, &ctx_));
    EXPECT_FALSE(tfs_registryHas(TFS_HANDLE_LOGIN, u));
    EXPECT_EQ(nullptr, server_->users);
    EXPECT_NE(std::string::npos, logText().find("User bob disconnected\n"));
    // No login, or no context: nothing to do.
    EXPECT_EQ(sOKAY, txt_discon_handler(TX_USER_NONE, &ctx_));
    EXPECT_EQ(sOKAY, txt_discon_handler(TX_USER_NONE, nullptr));
}

TEST_F(Discon, SqlConnectionIsFreedThroughTheHook) {
    TX_USER u = login("sql");
    ctx_.sqlConnection = KIV_TRUE;
    // Without an SQL connection there is nothing to free.
    EXPECT_EQ(sOKAY, txt_discon_handler(u, &ctx_));
    int conn = 0;
    ctx_.userdata = &conn;
    EXPECT_EQ(sOKAY, txt_discon_handler(u, &ctx_)); // no hook set: no SQL library
    txt_setSqlFreeHook(recordSqlFree);
    EXPECT_EQ(eSQL_NOTINUDF, txt_discon_handler(u, &ctx_)); // the hook's answer comes back
    EXPECT_EQ(&conn, freedSql);
    EXPECT_TRUE(tfs_registryHas(TFS_HANDLE_LOGIN, u)); // the login stays
    EXPECT_NE(std::string::npos, logText().find("Cleaning up connection on "));
}

} // namespace
