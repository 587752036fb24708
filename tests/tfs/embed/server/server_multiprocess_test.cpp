// The document root between processes: a server in a helper process holds
// the root, so a server here gets eTFS_DOCROOTUSED; once the helper is
// killed the root is free. Then the other way round.
#include "peer_process.h"
#include "base/options/docroot_lock.h"
#include "server_fixture.h"

namespace {

using kivtest::TfsServer;

TEST_F(TfsServer, MultiprocessSecondServerOnTheRoot) {
    {
        kivtest::PeerProcess peer(KIV_TFS_PEER, {tmp_.path()});
        ASSERT_EQ("INIT 0", peer.readLine());
        EXPECT_EQ(eTFS_DOCROOTUSED, start());
        EXPECT_EQ(nullptr, server_);
    } // killed with SIGKILL: the kernel lets its lock go
    ASSERT_EQ(sOKAY, start());
    kivtest::PeerProcess peer(KIV_TFS_PEER, {tmp_.path()});
    EXPECT_EQ("INIT " + std::to_string(eTFS_DOCROOTUSED), peer.readLine(20000));
}

} // namespace
