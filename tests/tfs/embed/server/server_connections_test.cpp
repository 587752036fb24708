// Ending remote connections of an embedded file server, over real loopback
// connections served by its HTTP server: one login's connection, or all but
// the caller's; the connection's end logs its login out (the server's own
// disconnect callback).
//
// The server's request handlers do not serve logins over the wire yet, so
// the test registers a handler of its own for "TFS" that logs a connection
// in on the embedded server and asks for the endings from inside a request,
// as a remote client would.
#include <algorithm>
#include <string>
#include <vector>

#include "../../../http/http_fixture.h"
#include "server_fixture.h"
#include "tfs/embed/txt_ops.h"

namespace {

using httptest::fromBe32;
using httptest::pseudoRequest;
using kivtest::RawSocket;

std::string remoteId(int32_t n) { return "remote" + std::to_string(n); }

// "login" n logs the connection in as remote<n>; "kill" n ends the
// connection of remote<n>, and "killall" every other connection, for the
// connection's login; "echo" answers. Each answers its code.
KIV_RETCODE remoteHandler(ZHS_CONN_CTX *c) {
    const std::string op = c->pURL;
    int32_t n = 0;
    KIV_TRY(tl_getParamInt32(c->conn, &n));
    KIV_TFS hTFS = c->globalCtx->params->hTFS;
    KIV_RETCODE rc = sOKAY;
    if (op == "login") {
        TX_USER u = TX_USER_NONE;
        rc = txt_login(hTFS, nullptr, remoteId(n).c_str(), &u, nullptr);
        if (rc == sOKAY) c->userID.store(u);
    } else if (op == "kill") {
        rc = txt_tfsKillRemoteConnection(c->userID.load(), remoteId(n).c_str());
    } else if (op == "killall") {
        rc = txt_tfsKillAllRemoteConnections(c->userID.load());
    } else if (op != "echo") {
        return eINVARG;
    }
    KIV_TRY(tl_putParamFcnRet(c->conn, rc));
    return tl_send(c->conn);
}

class ServerConnections : public kivtest::TcpTfsServer {
  protected:
    void SetUp() override {
        TcpTfsServer::SetUp();
        ASSERT_EQ(sOKAY, start());
        ASSERT_EQ(sOKAY, http_addRequestHandler(server_->hZHS, "TFS", remoteHandler));
        ASSERT_EQ(sOKAY, tfst_startListener(server_));
    }
    void TearDown() override {
        if (server_ != nullptr && server_->listenerStatus != TFS_LISTENER_STOPPED) {
            EXPECT_EQ(sOKAY, tfst_stopListener(server_));
        }
        TcpTfsServer::TearDown();
    }

    // One request on s and its answer code.
    static KIV_RETCODE ask(const RawSocket &s, const char *op, int32_t n) {
        s.send(pseudoRequest("TFS", op, static_cast<uint32_t>(n)));
        const std::string reply = s.recv(4);
        if (reply.size() != 4) return eTFS_CONNECT; // the connection ended
        return static_cast<KIV_RETCODE>(fromBe32(reply));
    }
    RawSocket remote(int32_t n) {
        RawSocket s = httptest::tryConnect(port_);
        EXPECT_GE(s.fd, 0);
        EXPECT_EQ(sOKAY, ask(s, "login", n)) << remoteId(n);
        return s;
    }
    // Whether the server ended the connection (nothing more to read).
    static bool ended(const RawSocket &s) { return httptest::readAll(s).empty(); }

    // The ids of the logins, sorted.
    std::vector<std::string> logins(TX_USER q) {
        const char **ids = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(sOKAY, txt_tfsGetConnections(q, &ids, &n));
        std::vector<std::string> out(ids, ids + n);
        std::sort(out.begin(), out.end());
        return out;
    }
    using Ids = std::vector<std::string>;
};

TEST_F(ServerConnections, KillEndsTheConnectionOfOneLogin) {
    const TX_USER q = login("q");
    RawSocket ann = remote(1), bob = remote(2), carl = remote(3);
    EXPECT_EQ((Ids{"q", "remote1", "remote2", "remote3"}), logins(q));

    // Asked by ann over the wire: bob's connection ends and bob is logged
    // out by the time the answer comes.
    EXPECT_EQ(sOKAY, ask(ann, "kill", 2));
    EXPECT_TRUE(ended(bob));
    EXPECT_EQ((Ids{"q", "remote1", "remote3"}), logins(q));

    // An id nobody is logged in with, and a login with no connection (q is
    // local): nothing ends.
    EXPECT_EQ(sOKAY, ask(ann, "kill", 9));
    EXPECT_EQ(sOKAY, txt_tfsKillRemoteConnection(login("r"), "q"));
    EXPECT_EQ(sOKAY, txt_tfsKillRemoteConnection(q, "REMOTE3")); // ids compare exactly
    EXPECT_EQ((Ids{"q", "r", "remote1", "remote3"}), logins(q));
    EXPECT_EQ(sOKAY, ask(carl, "echo", 0));
    // Nor does the caller's own: its request runs on that connection, whose
    // worker would wait for itself.
    EXPECT_EQ(sOKAY, ask(carl, "kill", 3));
    EXPECT_EQ(sOKAY, ask(carl, "echo", 0));

    // Asked by a local login.
    EXPECT_EQ(sOKAY, txt_tfsKillRemoteConnection(q, "remote3"));
    EXPECT_TRUE(ended(carl));
    EXPECT_EQ((Ids{"q", "r", "remote1"}), logins(q));
    EXPECT_EQ(sOKAY, ask(ann, "echo", 0));

    EXPECT_EQ(eINVNULLARG, txt_tfsKillRemoteConnection(q, nullptr));
    EXPECT_EQ(eTFS_INVUSERID, txt_tfsKillRemoteConnection(0, "remote1"));
    EXPECT_EQ(eTFS_INVUSERID, txt_tfsKillAllRemoteConnections(0));
}

TEST_F(ServerConnections, KillAllSparesTheCallersConnection) {
    const TX_USER q = login("q");
    RawSocket ann = remote(1), bob = remote(2), carl = remote(3);
    RawSocket anon = httptest::tryConnect(port_); // a connection without login
    EXPECT_EQ(sOKAY, ask(anon, "echo", 0));

    // Asked by ann from inside her own request: her connection serves the
    // answer and goes on.
    EXPECT_EQ(sOKAY, ask(ann, "killall", 0));
    EXPECT_TRUE(ended(bob));
    EXPECT_TRUE(ended(carl));
    EXPECT_TRUE(ended(anon));
    EXPECT_EQ((Ids{"q", "remote1"}), logins(q));
    EXPECT_EQ(sOKAY, ask(ann, "echo", 0));

    // A local caller has no connection to spare: ann's ends too.
    EXPECT_EQ(sOKAY, txt_tfsKillAllRemoteConnections(q));
    EXPECT_TRUE(ended(ann));
    EXPECT_EQ((Ids{"q"}), logins(q));
}

} // namespace
