// encrypt_kill_test.cpp - a process re-encrypting a database again and
// again through the core (encrypt_peer.cpp), killed with SIGKILL at random
// moments: after each kill the database, reopened through the core, opens
// with one object for all its system drawers, and every drawer reads back
// whole under the key its item zero names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "peer_process.h"
#include "encrypt_fixture.h"

namespace kivtest {
namespace {

class EncryptCrash : public EncryptTest {};

TEST_F(EncryptCrash, KilledWhileReencrypting) {
    KIV_ENCRYPT a = cipher(KIV_ENC_XOR, 0x5A);
    KIV_ENCRYPT b = cipher(KIV_ENC_AES128, 0x3C);
    rows_ = 300;
    ASSERT_EQ(sOKAY, openHandle(a, {a}, "kill"));
    populate(a);
    closeHandle();
    // The peer's file server has the document root to itself.
    CoreDbTest::TearDown();

    std::mt19937 rng(20261213);
    uint64_t passes = 0;
    for (int life = 0; life < 8; ++life) {
        SCOPED_TRACE("life " + std::to_string(life));
        {
            PeerProcess peer(KIV_ENCRYPT_PEER, {tmp_.path()});
            ASSERT_EQ("START", peer.readLine(30000));
            // Every other life finishes a pass first, so that the kills
            // also fall after whole passes.
            if (life % 2 == 1) {
                const std::string line = peer.readLine(30000);
                ASSERT_EQ(0u, line.rfind("DONE", 0)) << line;
                ++passes;
            }
            ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, 150000)(rng)));
            peer.kill();
            for (std::string line = peer.readLine(0); !line.empty(); line = peer.readLine(0)) {
                ASSERT_EQ(0u, line.rfind("DONE", 0)) << line;
                ++passes;
            }
        }
        CoreDbTest::SetUp();
        ASSERT_NO_FATAL_FAILURE([&] {
            KIV_RETCODE rc = openHandle(b, {a, b}, "kill");
            if (rc == eINVENCRYPT) rc = openHandle(a, {a, b}, "kill");
            ASSERT_EQ(sOKAY, rc);
        }());
        EXPECT_EQ(expectedRows(), readRows());
        expectStoredUnderItemZeroKeys();
        const uint8_t sys = dbKeyOf(material(SCH_SYSFILES_TABLE_DRAWER));
        for (KIV_DRAWER d : drawers()) {
            const uint8_t k = dbKeyOf(material(d));
            EXPECT_TRUE(k == 0x5A || k == 0x3C) << "drawer " << d;
            if (d <= SCH_SYSFILES_BLOB_DRAWER) {
                EXPECT_EQ(sys, k) << "drawer " << d;
            }
        }
        closeHandle();
        if (HasFatalFailure()) return;
        CoreDbTest::TearDown();
    }
    CoreDbTest::SetUp();
    EXPECT_GT(passes, 0u) << "the peer re-encrypted the database in full at least once";
}

} // namespace
} // namespace kivtest
