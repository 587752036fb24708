// The listener of an embedded file server over real loopback sockets: on
// and off through the table, a port another server holds, a request
// answered over the wire, freeing a listening server,
// running the HTTP server directly, and the URL callbacks.
#include <atomic>
#include <cstring>
#include <string>

#include "../../../http/http_fixture.h"
#include "server_fixture.h"
#include "tx/dispatch/tx_dispatch.h"
#include "http/zhs.h"

namespace {

using kivtest::RawSocket;

using httptest::fromBe32;

// Sends one request of a method with an int32 argument and reads the 4-byte
// reply (less when the server ends the connection first; reads give up after
// ten seconds).
std::string exchange(uint16_t port, const char *method, const char *op) {
    const RawSocket s = httptest::tryConnect(port);
    if (s.fd < 0) return "no connection";
    const std::string req = httptest::pseudoRequest(method, op, 1);
    if (::send(s.fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return "not sent";
    std::string out;
    char buf[4];
    while (out.size() < sizeof buf) {
        const ssize_t n = ::recv(s.fd, buf, sizeof buf - out.size(), 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

class Listener : public kivtest::TcpTfsServer {};

TEST_F(Listener, OnAndOff) {
    ASSERT_EQ(sOKAY, start());
    // Disabling a listener that never started does nothing.
    EXPECT_EQ(sOKAY, tx_tfsDisableListener(handle()));
    EXPECT_EQ(TFS_LISTENER_STOPPED, server_->listenerStatus);

    uint16_t *done = nullptr;
    ASSERT_EQ(sOKAY, tx_tfsEnableListener(handle(), &done));
    EXPECT_EQ(&server_->tfs_done, done);
    EXPECT_EQ(TFS_LISTENER_ENABLED, server_->listenerStatus);
    EXPECT_EQ(sOKAY, tx_tfsEnableListener(handle(), nullptr)); // twice
    EXPECT_EQ(TFS_LISTENER_ENABLED, server_->listenerStatus);

    // An operation the server does not offer: -21000, and the connection
    // stays open until the client goes (the read times out).
    const std::string reply = exchange(port_, "TFS", "noSuchOperation");
    ASSERT_EQ(4u, reply.size());
    EXPECT_EQ(static_cast<uint32_t>(eHTTP_BADREQUEST), fromBe32(reply));

    EXPECT_EQ(sOKAY, tx_tfsDisableListener(handle()));
    EXPECT_EQ(TFS_LISTENER_STARTED, server_->listenerStatus);
    EXPECT_EQ(sOKAY, tx_tfsDisableListener(handle()));
    EXPECT_EQ(TFS_LISTENER_STARTED, server_->listenerStatus);
    EXPECT_EQ(sOKAY, tx_tfsEnableListener(handle(), nullptr));
    EXPECT_EQ(TFS_LISTENER_ENABLED, server_->listenerStatus);

    ASSERT_EQ(sOKAY, tfst_stopListener(server_));
    EXPECT_EQ(TFS_LISTENER_STOPPED, server_->listenerStatus);
    EXPECT_NE(0, server_->tfs_done);
    EXPECT_EQ("no connection", exchange(port_, "TFS", "login"));

    // And again after a stop.
    ASSERT_EQ(sOKAY, tfst_startListener(server_));
    EXPECT_EQ(TFS_LISTENER_ENABLED, server_->listenerStatus);
}

// A port that another server listens on: eTFS_NAMEINUSE, and the listener
// stays STOPPED; once the other has stopped it starts.
TEST_F(Listener, TakenPortIsNameInUse) {
    kivtest::TempDir otherRoot;
    KIV_TFS_CONFIGURATION other = config_;
    other.docroot = const_cast<char *>(otherRoot.path().c_str());
    DB_TFST *first = nullptr;
    ASSERT_EQ(sOKAY, tfst_init(&other, KIV_FALSE, &first));
    ASSERT_EQ(sOKAY, tfst_startListener(first));

    ASSERT_EQ(sOKAY, start());
    EXPECT_EQ(eTFS_NAMEINUSE, tfst_startListener(server_));
    EXPECT_EQ(TFS_LISTENER_STOPPED, server_->listenerStatus);
    EXPECT_EQ(eTFS_NAMEINUSE, tx_tfsEnableListener(handle(), nullptr));
    EXPECT_EQ(TFS_LISTENER_STOPPED, server_->listenerStatus);

    ASSERT_EQ(sOKAY, tfst_stopListener(first));
    EXPECT_EQ(sOKAY, tfst_term(first));
    EXPECT_EQ(sOKAY, tfst_startListener(server_));
    EXPECT_EQ(TFS_LISTENER_ENABLED, server_->listenerStatus);
}

// Freeing a listening server through the table stops the listener first.
TEST_F(Listener, FreeStopsTheListener) {
    ASSERT_EQ(sOKAY, start());
    ASSERT_EQ(sOKAY, psp_init()); // the reference the free slot drops
    ASSERT_EQ(sOKAY, tfst_startListener(server_));
    ASSERT_EQ(sOKAY, tx_tfsFree(handle()));
    server_ = nullptr;
    EXPECT_EQ("no connection", exchange(port_, "TFS", "login"));
}

TEST_F(Listener, RunAndStopDirectly) {
    ASSERT_EQ(sOKAY, start());
    EXPECT_EQ(eTFS_INVHANDLE, tfst_run(nullptr, KIV_TRUE, nullptr));
    EXPECT_EQ(eTFS_INVHANDLE, tfst_stop(nullptr));
    uint16_t done = 0;
    ASSERT_EQ(sOKAY, tfst_run(server_, KIV_TRUE, &done));
    EXPECT_EQ(TFS_LISTENER_STOPPED, server_->listenerStatus); // not the listener's state
    EXPECT_EQ(4u, exchange(port_, "SQL", "x").size());
    EXPECT_EQ(sOKAY, tfst_stop(server_));
    EXPECT_EQ(1, std::atomic_ref<uint16_t>(done).load());
}

KIV_RETCODE page(ZHS_HANDLE_INT, TX_CONN_C_INT, const char *, const char *, const char *) { return sOKAY; }

TEST_F(Listener, UrlCallbacks) {
    ASSERT_EQ(sOKAY, start());
    static const TFS_XAPI_FCNMAP_INT map[] = {{"/page", page}};
    std::string sub = "sub/root";
    const TFS_XAPI_PARAMS_INT x{map, 1, sub.c_str()};
    ASSERT_EQ(sOKAY, tfst_xapiParams(server_, &x));
    EXPECT_EQ(map, server_->params.xapi_params.xapifcnmap);
    EXPECT_EQ(1, server_->params.xapi_params.fcnmapsize);
    EXPECT_STREQ("sub/root", server_->params.xapi_params.subdocroot);
    EXPECT_NE(sub.c_str(), server_->params.xapi_params.subdocroot); // a copy of its own
    ASSERT_EQ(sOKAY, tfst_xapiParams(server_, nullptr));
    EXPECT_EQ(nullptr, server_->params.xapi_params.xapifcnmap);
    EXPECT_EQ(0, server_->params.xapi_params.fcnmapsize);
    EXPECT_EQ(nullptr, server_->params.xapi_params.subdocroot);
    EXPECT_EQ(eTFS_INVHANDLE, tfst_xapiParams(nullptr, &x));
}

} // namespace
