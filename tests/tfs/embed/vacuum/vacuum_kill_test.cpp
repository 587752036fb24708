// vacuum_kill_test.cpp - a process whose user commits while its vacuum
// thread and a second user vacuum, killed at random moments and at the
// crash point between a vacuum round's partial marks and its commit. After
// recovery every acknowledged commit is there with all its slots, the items
// are those the model holds, recovering again changes nothing, and the next
// vacuum pass goes on from the resume position the last committed round
// left.

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "peer_process.h"
#include "psp/system/fault_inject.h"
#include "vacuum_server_fixture.h"
#include "tfs/embed/vacuum/vacuum.h"

namespace {

constexpr uint32_t kSlots = 8;

class VacuumCrash : public vacreq::VacuumServer {
  protected:
    // One life of the peer, which runs a server of its own on the root
    // (the checker's is stopped meanwhile); the last number it
    // acknowledged.
    uint64_t runPeer(const char *point, long armAfter, int killAfterAcks) {
        close();
        EXPECT_EQ(sOKAY, tfst_term(server_));
        server_ = nullptr;
        uint64_t acked = 0;
        {
            kivtest::PeerProcess peer(KIV_VACUUM_PEER, {root(), point, std::to_string(armAfter)});
            const std::string start = peer.readLine(30000);
            EXPECT_EQ(0u, start.rfind("START ", 0)) << start;
            acked = std::strtoull(start.substr(6).c_str(), nullptr, 10);
            for (int n = 0; killAfterAcks < 0 || n < killAfterAcks;) {
                const std::string line = peer.readLine(30000);
                if (line.empty()) break; // the crash point fired
                EXPECT_NE(0u, line.rfind("ERR", 0)) << line;
                if (line.rfind("R ", 0) == 0) {
                    char *end = nullptr;
                    const auto id = static_cast<KIV_PACK_ID>(std::strtoul(line.c_str() + 2, &end, 10));
                    resumes_[id] = std::max<uint64_t>(resumes_[id], std::strtoull(end, nullptr, 10));
                    continue;
                }
                acked = std::strtoull(line.c_str(), nullptr, 10);
                ++n;
            }
            // At a crash point the peer ends by its own SIGKILL.
            if (killAfterAcks < 0) {
                EXPECT_EQ(-1, peer.wait()) << "the crash point did not fire";
            }
            peer.kill();
        }
        EXPECT_EQ(sOKAY, start());
        user_ = login("checker");
        return acked;
    }

    // The number n of the last commit that slots 0 to 7 hold, each the
    // same; the items the model holds then: slots 1 to n of drawer 13 with
    // their own numbers, and no slot n + 1.
    uint64_t committed() {
        vacreq::Model slots;
        for (uint32_t s = 0; s < kSlots; ++s) slots[s] = "";
        const vacreq::Model got = read(slots);
        const uint64_t n = std::strtoull(got.at(0).c_str(), nullptr, 10);
        for (const auto &[s, b] : got) EXPECT_EQ(n, std::strtoull(b.c_str(), nullptr, 10)) << "slot " << s;
        vacreq::Model statics;
        for (uint64_t s = 1; s <= n + 1; ++s) statics[s] = "";
        for (const auto &[s, b] : read(statics, 13)) {
            if (s <= n) {
                EXPECT_EQ(s, std::strtoull(b.c_str(), nullptr, 10)) << "drawer 13 slot " << s;
            } else {
                EXPECT_EQ("", b) << "drawer 13 holds an item of a commit that is not there";
            }
        }
        return n;
    }

    // The oldest pack that is not being written and still holds live
    // items, with its resume position; false when there is none.
    bool packToVacuum(KIV_PACK_ID *id, uint64_t *resume) {
        DBO *o = dbo();
        kiv::psp::SemLock lock(o->sem, kiv::psp::LockRank::TfsObject);
        PACK *pack = o->data.d->pack;
        for (const PACK_FILE *f = pack_find_file_or_next(pack, 0); f != nullptr && f != pack->current_pack_file;
             f = pack_find_file_or_next(pack, f->pack_id + 1)) {
            uint32_t size = 0, live = 0;
            EXPECT_EQ(sOKAY, idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(o->idindex, f->pack_id,
                                                                                             &size, &live, resume));
            if (live == 0) continue;
            *id = f->pack_id;
            return true;
        }
        return false;
    }

    // The resume position of a pack that holds live items; 0 otherwise.
    uint64_t recoveredResume(KIV_PACK_ID id) {
        DBO *o = dbo();
        kiv::psp::SemLock lock(o->sem, kiv::psp::LockRank::TfsObject);
        if (pack_find_file(o->data.d->pack, id) == nullptr) return 0;
        uint32_t size = 0, live = 0;
        uint64_t resume = 0;
        EXPECT_EQ(sOKAY, idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(o->idindex, id, &size, &live,
                                                                                         &resume));
        return live == 0 ? 0 : resume;
    }

    // One pass of the pack vacuum over id with the user's instance, chunks
    // as the peer's; the resume position after it, none when the pack was
    // emptied.
    std::optional<uint64_t> passOver(KIV_PACK_ID id) {
        DBO *o = dbo();
        kiv::psp::SemLock lock(o->sem, kiv::psp::LockRank::TfsObject);
        const KIV_RETCODE rc =
            pack_vacuum_pack(o->data.d->pack, dboi()->data.d, o->idindex, id, 512 / 16, 4096 / 16, 1024 / 16,
                             dboi_allocate_change_disk, dboi_free_change_disk, dboi(), KIV_TRANS_DURABLE);
        EXPECT_TRUE(rc == sOKAY || rc == sNOTFOUND) << rc;
        uint32_t size = 0, live = 0;
        uint64_t resume = 0;
        EXPECT_EQ(sOKAY, idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(o->idindex, id, &size, &live,
                                                                                         &resume));
        if (live == 0) return std::nullopt;
        return resume;
    }

    // After a life: the acknowledged commits are there; a second recovery
    // keeps the items and every pack's usage and resume position; one more
    // pass goes on from the resume position recovered.
    void checkAfterCrash(uint64_t acked) {
        ASSERT_EQ(sOKAY, open(kOptions));
        const uint64_t got = committed();
        EXPECT_GE(got, acked) << "an acknowledged commit is lost";
        const auto packsBefore = packs();
        close();
        ASSERT_EQ(sOKAY, open(kOptions));
        EXPECT_EQ(got, committed());
        const auto packsAfter = packs();
        ASSERT_EQ(packsBefore.size(), packsAfter.size()) << "a second recovery changed the packs";
        for (const auto &[id, p] : packsBefore) {
            EXPECT_EQ(p.in_use, packsAfter.at(id).in_use) << "pack " << id;
            EXPECT_EQ(p.resume, packsAfter.at(id).resume) << "pack " << id;
        }
        // A pack that still holds live items resumes where the last round
        // the peer saw committed left it, or later.
        for (const auto &[id, committedResume] : resumes_) {
            const uint64_t at = recoveredResume(id);
            if (at != 0) {
                EXPECT_GE(at, committedResume) << "pack " << id << " lost its resume position";
            }
        }
        KIV_PACK_ID id = 0;
        uint64_t resume = 0;
        if (packToVacuum(&id, &resume)) {
            EXPECT_GE(resume, uint64_t{id} << PACK_ADDRESS_SHIFT);
            // A pass reads at most its read chunk (256 blocks) past where it
            // starts, finishing the mark it is in.
            const std::optional<uint64_t> after = passOver(id);
            if (after) {
                EXPECT_GT(*after, resume) << "the pass did not go on from the recovered position";
                EXPECT_LE(*after, resume + 256 + 512) << "the pass did not start at the recovered position";
            }
        }
        EXPECT_EQ(got, committed());
        close();
    }

    std::map<KIV_PACK_ID, uint64_t> resumes_; // the highest resume position the peer reported per pack
    static constexpr const char *kOptions = "durability=DURABLE;vacuum_read_chunk_size=4096;"
                                            "vacuum_write_chunk_size=1024;pack_write_chunk_size=512";
};

TEST_F(VacuumCrash, KilledAtRandomMoments) {
    std::mt19937 rng(7);
    for (int life = 0; life < 8; ++life) {
        SCOPED_TRACE(life);
        const uint64_t acked = runPeer("-", -1, 5 + static_cast<int>(rng() % 400));
        checkAfterCrash(acked);
        if (HasFatalFailure()) return;
    }
}

TEST_F(VacuumCrash, KilledBetweenARoundsPartialMarksAndItsCommit) {
    std::mt19937 rng(11);
    for (int life = 0; life < 8; ++life) {
        SCOPED_TRACE(life);
        const uint64_t acked = runPeer(kiv::fault::kCrashBeforeVacuumCommit, 3 + static_cast<long>(rng() % 200), -1);
        checkAfterCrash(acked);
        if (HasFatalFailure()) return;
    }
}

} // namespace
