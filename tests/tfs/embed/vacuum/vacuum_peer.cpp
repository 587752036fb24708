// vacuum_peer.cpp - the second process of the vacuum kill tests. It starts
// an embedded file server on a document root, opens (or creates) the
// database "vac" for sharing, durable, with small vacuum chunks, and then:
// - a writer commits numbered transactions n, each writing the slots 0 to
//   7 of drawer 12 and inserting slot n of drawer 13 with its number (so
//   every pack file keeps live items), asks for a new pack file after every
//   30th and for an ID-index flush after every 50th, and writes each number
//   to standard output once its commit has returned;
// - a second login runs one vacuum pass over the oldest pack every few
//   milliseconds, and every tenth time the vacuum operation;
// - the database's own vacuum thread vacuums whenever a commit finds a
//   pack due (at vacuum_percentage 0, one that holds nothing live).
// After each of its passes the vacuumer writes "R id resume": the resume
// position committed for the oldest pack that holds live items.
// A crash point may be armed after a given number of commits; otherwise it
// runs until it is killed (or for at most a minute).
//
//   vacuum_peer ROOT CRASH_POINT ARM_AFTER     CRASH_POINT "-" for none
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tfs/embed/db_rec.h"
#include "psp/psp_lock.h"
#include "psp/system/fault_inject.h"
#include "psp/psp.h"
#include "tfs/embed/tfs_server.h"
#include "tfs/embed/vacuum/vacuum.h"
#include "tx/dispatch/tx_dispatch.h"
#include "tfs_peer_util.h"
#include "tx/handle/tfs_registry.h"

namespace {

using kivtest::peer::committedNumber;
using kivtest::peer::fail;
using kivtest::peer::openShared;
using kivtest::peer::say;

constexpr KIV_DRAWER kDrawer = 12;
constexpr KIV_DRAWER kStaticDrawer = 13;
constexpr uint32_t kSlots = 8;
constexpr const char *kOptions = "storage=ONDISK;durability=DURABLE;vacuum_percentage=0;vacuum_read_chunk_size=4096;"
                                 "vacuum_write_chunk_size=1024;pack_write_chunk_size=512";

// Reports "R id resume" for the oldest pack that holds live items, when it
// differs from the last report: a resume position committed by then.
void reportResume(DBO *dbo) {
    static uint64_t last = 0;
    KIV_PACK_ID id = 0;
    uint64_t resume = 0;
    {
        kiv::psp::SemLock lock(dbo->sem, kiv::psp::LockRank::TfsObject);
        PACK *pack = dbo->data.d->pack;
        const PACK_FILE *f = pack_find_file_or_next(pack, 0);
        uint32_t size = 0, live = 0;
        for (; f != nullptr; f = pack_find_file_or_next(pack, f->pack_id + 1)) {
            if (idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(dbo->idindex, f->pack_id, &size, &live,
                                                                                &resume) != sOKAY)
                return;
            if (live != 0) break;
        }
        if (f == nullptr || resume == last) return;
        id = f->pack_id;
        last = resume;
    }
    say("R " + std::to_string(id) + " " + std::to_string(resume));
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    if (psp_init() != sOKAY) return 3;
    const std::string point = argv[2];
    const long armAfter = std::atol(argv[3]);
    KIV_TFS_CONFIGURATION config;
    b_optionInitializeTFS(&config);
    config.docroot = argv[1];
    DB_TFST *server = nullptr;
    KIV_RETCODE rc = tfst_init(&config, KIV_FALSE, &server);
    if (rc != sOKAY) return fail("init", rc);
    TX_USER u = 0, v = 0;
    TX_DB db = 0, vdb = 0;
    rc = openShared(server, "writer", "vac", kOptions, &u, &db);
    if (rc != sOKAY) return fail("open", rc);
    rc = openShared(server, "vacuumer", "vac", kOptions, &v, &vdb);
    if (rc != sOKAY) return fail("open vacuumer", rc);
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    KIV_BUFFER b{};
    b_buffInit(&b, tag);
    const uint64_t first = committedNumber(u, db, kDrawer, &b) + 1;
    say("START " + std::to_string(first - 1));

    std::atomic<bool> stop{false};
    // One pass at a time over the oldest pack, so that a pack's vacuum
    // spans many of the writer's commits; and now and then the operation
    // itself, looping through the packs that are due.
    DBOI *vdboi = static_cast<USER_DB_XSEC *>(tfs_handleRecord(vdb))->dboi;
    std::thread vacuumer([&] {
        for (uint64_t k = 1; !stop.load(); ++k) {
            const KIV_RETCODE vrc =
                k % 10 == 0 ? tx_dbVacuum(v, vdb, "") : dboi_vacuum(vdboi, "first=true", KIV_FALSE, nullptr);
            if (vrc != sOKAY) {
                (void)fail("vacuum", vrc);
                return;
            }
            reportResume(vdboi->dbo);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    for (uint64_t n = first; std::chrono::steady_clock::now() < until; ++n) {
        if (point != "-" && static_cast<long>(n - first) == armAfter) kiv::fault::armCrashPoint(point.c_str());
        std::string text = std::to_string(n);
        text.resize(160, ' ');
        b_buffReset(&b);
        if (b_buffEmitBytesBulk(&b, text.data(), text.size()) != sOKAY) {
            status = 6;
            break;
        }
        // The hot slots of drawer 12, then slot n of drawer 13: inserts
        // first, updates after them.
        KIV_ITEM items[kSlots + 1]{};
        for (uint32_t s = 0; s <= kSlots; ++s) {
            items[s].drawerId = s < kSlots ? kDrawer : kStaticDrawer;
            items[s].slot = s < kSlots ? s : n;
            items[s].state = KIV_ITEM_EXIST;
            items[s].buffer = &b;
        }
        const bool insert = n == 1;
        KIV_ITEM staticItem = items[kSlots];
        KIV_ITEM *inserted = insert ? items : &staticItem;
        const KIV_DRAWER_UPDATES up[2] = {{kDrawer, insert ? kSlots : 0, insert ? 0 : kSlots, 0},
                                          {kStaticDrawer, 1, 0, 0}};
        // With the first commit all nine are inserts, in one array.
        rc = tx_dbWriteItems(u, db, 2, up, inserted, items, nullptr);
        if (rc == sOKAY) rc = tx_dbOperation(u, db, DB_OP_COMMIT);
        if (rc != sOKAY) {
            status = fail("commit", rc);
            break;
        }
        say(std::to_string(n));
        if (n % 30 == 0) rc = tx_dbOperation(u, db, DB_OP_CREATENEWPACKFILE);
        // Flushes let emptied pack files go.
        if (rc == sOKAY && n % 50 == 0) rc = tx_dbOperation(u, db, DB_OP_FLUSHIDINDEX);
        if (rc != sOKAY) {
            status = fail("new pack", rc);
            break;
        }
    }
    stop.store(true);
    vacuumer.join();
    b_buffTerm(&b);
    PSP_FREE_TAG(tag);
    (void)tx_dbClose(v, vdb, KIV_ENC_NONE, 0, nullptr);
    (void)tx_dbClose(u, db, KIV_ENC_NONE, 0, nullptr);
    (void)txt_logout(v);
    (void)txt_logout(u);
    (void)tfst_term(server);
    psp_term();
    return status;
}
