// server_ctl_test.cpp - pinging, querying, starting and stopping a server:
// the helper program's control server, started through the shell in the
// background, answers on TCP and shared memory; with nothing running, ping
// answers 0 and stopping logs "was not running"; a program that never
// listens is given up after 50 pings with both hints.
#include <gtest/gtest.h>

#include <string>

#include "../shm/shm_fixture.h"
#include "base/errors/errorapi.h"
#include "transport/server/server_ctl.h"

namespace {

using namespace kivtest;

struct Params {
    TRANSPORT_PARAMS p{};
    Params(uint16_t port, TX_CONN_TYPE_INT bits, const char *shmName = "ctl") {
        p.port = port;
        p.name = shmName;
        p.transportBitmap = bits;
    }
    operator const TRANSPORT_PARAMS *() const { return &p; }
};

class ServerCtlMultiprocess : public ShmDirTest {};

TEST_F(ServerCtlMultiprocess, StartPingQueryAndStop) {
    const uint16_t port = freePort();
    const Params tcp(port, TX_TCP_INT);
    const Params both(port, static_cast<TX_CONN_TYPE_INT>(TX_SHM_INT | TX_TCP_INT));
    const Params shmOnly(0, TX_SHM_INT);

    EXPECT_EQ(tl_server_ping(both), sOKAY);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tl_server_query("kiv server", tcp), eTX_CONNECT);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("The kiv server is not running\n"), std::string::npos);
    testing::internal::CaptureStderr();
    EXPECT_EQ(tl_server_stop("kiv server", "TFS", both), sOKAY);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("The kiv server was not running\n"), std::string::npos);

    const std::string opts = "ctlserver ctl " + std::to_string(port) + " >/dev/null &";
    testing::internal::CaptureStdout();
    const KIV_RETCODE started = tl_server_start(KIV_SHM_PEER, opts.c_str(), tcp);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(started, sOKAY);
    EXPECT_NE(out.find(std::string("Started the ") + KIV_SHM_PEER + " successfully\n"), std::string::npos) << out;

    EXPECT_EQ(tl_server_ping(tcp), sDUPLICATE);
    EXPECT_EQ(tl_server_ping(shmOnly), sDUPLICATE);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tl_server_query("kiv server", both), sOKAY);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("The kiv server is running\n"), std::string::npos);

    testing::internal::CaptureStdout();
    EXPECT_EQ(tl_server_stop("kiv server", "TFS", both), sOKAY);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("kiv server shut down successfully\n"), std::string::npos);
    EXPECT_EQ(tl_server_ping(tcp), sOKAY);
    EXPECT_EQ(tl_server_ping(shmOnly), sOKAY);
    EXPECT_TRUE(filesBecome({})); // the server removed its listen segment
}

// "true" runs and ends at once without listening: 50 pings 200 ms apart,
// then the failure and the two hints. The port stays bound (not listening)
// throughout, so no other test's server can take it meanwhile.
TEST(ServerCtlSlow, StartOfProgramThatNeverListensGivesUp) {
    const HeldPort held;
    const Params tcp(held.port(), TX_TCP_INT);
    testing::internal::CaptureStderr();
    EXPECT_EQ(tl_server_start("true", "", tcp), eUNAVAIL);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error: Failure starting the true: no response\n"), std::string::npos) << err;
    for (const KIV_RETCODE code : {eTFS_DOCROOTUSED, eTFS_NAMEINUSE}) {
        const char *message = nullptr;
        const char *name = nullptr;
        ASSERT_EQ(kivErrorCodeDef(code, &message, &name), sOKAY);
        EXPECT_NE(err.find(std::string(name) + ": " + message + "\n"), std::string::npos) << name;
    }
    EXPECT_NE(err.find("info: A common error condition for this is eTFS_DOCROOTUSED: "), std::string::npos);
    EXPECT_NE(err.find("info: Another common error condition for this is eTFS_NAMEINUSE: "), std::string::npos);
}

} // namespace
