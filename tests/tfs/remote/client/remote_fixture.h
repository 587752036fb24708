// remote_fixture.h - an embedded file server listening on TCP at a free
// port of 127.0.0.1 in the test's own process, and a remote file-server
// handle (the client) with a connection context that names it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../embed/server/server_fixture.h"
#include "tfs/remote/client/txr_ops.h"
#include "tx/handle/tfs_registry.h"
#include "tfs/remote/tfsr.h"

namespace kivtest {

class RemoteServer : public TcpTfsServer {
  protected:
    void SetUp() override {
        TcpTfsServer::SetUp();
        configure();
        ASSERT_EQ(sOKAY, start());
        ASSERT_EQ(sOKAY, tfst_startListener(server_));
        listening_ = true;
        ASSERT_EQ(sOKAY, tfsr_init(nullptr, &remote_));
        target_.info[0].info.tcp.port = port_;
        target_.ctx.has_tfsloc = KIV_TRUE;
    }
    void TearDown() override {
        if (remote_ != nullptr) {
            EXPECT_EQ(sOKAY, tfsr_term(remote_));
        }
        if (listening_ && server_->listenerStatus != 0) {
            EXPECT_EQ(sOKAY, tfst_stopListener(server_));
        }
        TcpTfsServer::TearDown();
    }
    // Changes the server's configuration before it starts.
    virtual void configure() {}

    const TX_CONN_CTX *target() const { return &target_.ctx; }
    // A remote login with id (NULL: one the server makes up).
    TX_USER remoteLogin(const char *id, KIV_UUID_T *uuid = nullptr) {
        TX_USER u = 0;
        EXPECT_EQ(sOKAY, tx_login(remote_, target(), id, &u, uuid)) << (id ? id : "(made up)");
        return u;
    }
    static USER_INFO *info(TX_USER u) { return kiv::tfsr::userOf(u); }
    // The proof files left in the document root.
    int proofFiles() const {
        int n = 0;
        for (const auto &e : std::filesystem::directory_iterator(tmp_.path()))
            if (e.path().extension() == ".usr") ++n;
        return n;
    }
    // The number of logins the server holds.
    int serverLogins() const {
        int n = 0;
        for (const USER_REC *u = server_->users; u != nullptr; u = u->next) ++n;
        return n;
    }

    KIV_TFS remote_ = nullptr;
    bool listening_ = false;
    AddressList target_{tcpAddress("127.0.0.1", 0)}; // the port is set once chosen
};

} // namespace kivtest
