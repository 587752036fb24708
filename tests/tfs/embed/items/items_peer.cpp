// items_peer.cpp - the second process of the item crash tests. It starts an
// embedded file server on a document root, opens (or creates) the database
// "crash" through the dispatch and commits numbered transactions, each
// writing the slots 0 to 7 of drawer 12 with its number, and writes every
// number to standard output once its commit has returned. A crash point may
// be armed to fire after a given number of commits; otherwise it runs until
// it is killed (or for at most a minute).
//
//   items_peer ROOT DURABILITY ITEM_BYTES CRASH_POINT ARM_AFTER
//     DURABILITY DURABLE, CONSISTENT or UNSAFE; CRASH_POINT "-" for none.
//   items_peer ROOT DURABILITY ITEM_BYTES - 0 THREADS
//     THREADS users of their own commit at once, user t numbered
//     transactions writing slot 0 of drawer 12 + t, each acknowledged as
//     "t n"; no crash point.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tfs/embed/db_rec.h"
#include "psp/system/fault_inject.h"
#include "psp/psp.h"
#include "tfs/embed/tfs_server.h"
#include "tx/dispatch/tx_dispatch.h"
#include "tfs_peer_util.h"

namespace {

using kivtest::peer::committedNumber;
using kivtest::peer::fail;
using kivtest::peer::openShared;
using kivtest::peer::say;

constexpr KIV_DRAWER kDrawer = 12;
constexpr uint32_t kSlots = 8;

// User t of the concurrent mode: its own login and handle on the opened
// database, its own drawer; commits until the process ends.
int concurrentUser(DB_TFST *server, const std::string &opts, size_t itemBytes, uint32_t t) {
    TX_USER u = 0;
    TX_DB db = 0;
    KIV_RETCODE rc = openShared(server, ("crash" + std::to_string(t)).c_str(), "crash", opts, &u, &db);
    if (rc != sOKAY) return fail("open", rc);
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    KIV_BUFFER b{};
    b_buffInit(&b, tag);
    const KIV_DRAWER drawer = kDrawer + t;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (uint64_t n = 1; std::chrono::steady_clock::now() < until; ++n) {
        std::string text = std::to_string(n);
        text.resize(itemBytes, ' ');
        b_buffReset(&b);
        if (b_buffEmitBytesBulk(&b, text.data(), text.size()) != sOKAY) return 6;
        KIV_ITEM item{};
        item.drawerId = drawer;
        item.slot = 0;
        item.state = KIV_ITEM_EXIST;
        item.buffer = &b;
        const KIV_DRAWER_UPDATES up{drawer, n == 1 ? 1u : 0u, n == 1 ? 0u : 1u, 0};
        rc = tx_dbWriteItems(u, db, 1, &up, &item, &item, nullptr);
        if (rc == sOKAY) rc = tx_dbOperation(u, db, DB_OP_COMMIT);
        if (rc != sOKAY) return fail("commit", rc);
        say(std::to_string(t) + " " + std::to_string(n));
    }
    b_buffTerm(&b);
    PSP_FREE_TAG(tag);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 6 && argc != 7) return 2;
    if (psp_init() != sOKAY) return 3;
    const std::string durability = argv[2];
    const size_t itemBytes = std::strtoull(argv[3], nullptr, 10);
    const std::string point = argv[4];
    const long armAfter = std::atol(argv[5]);
    KIV_TFS_CONFIGURATION config;
    b_optionInitializeTFS(&config);
    config.docroot = argv[1];
    DB_TFST *server = nullptr;
    KIV_RETCODE rc = tfst_init(&config, KIV_FALSE, &server);
    if (rc != sOKAY) return fail("init", rc);
    // Partial marks every few items, a new 10 MiB pack file now and then,
    // and ID-index flush marks among the commits.
    const std::string opts = "storage=ONDISK;durability=" + durability +
                             ";pack_write_chunk_size=4096;pack_file_size=10485760;idindex_flush_threshold=40";
    if (argc == 7) {
        const auto threads = static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10));
        say("START 0");
        std::vector<std::thread> users;
        for (uint32_t t = 0; t < threads; ++t)
            users.emplace_back([&, t] { (void)concurrentUser(server, opts, itemBytes, t); });
        for (std::thread &th : users) th.join();
        return 0; // killed before this, as a rule
    }
    TX_USER u = 0;
    TX_DB db = 0;
    rc = openShared(server, "crash", "crash", opts, &u, &db);
    if (rc != sOKAY) return fail("open", rc);
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    KIV_BUFFER b{};
    b_buffInit(&b, tag);
    const uint64_t first = committedNumber(u, db, kDrawer, &b) + 1;
    say("START " + std::to_string(first - 1));
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (uint64_t n = first; std::chrono::steady_clock::now() < until; ++n) {
        if (point != "-" && static_cast<long>(n - first) == armAfter) kiv::fault::armCrashPoint(point.c_str());
        std::string text = std::to_string(n);
        text.resize(itemBytes, ' ');
        b_buffReset(&b);
        if (b_buffEmitBytesBulk(&b, text.data(), text.size()) != sOKAY) return 6;
        KIV_ITEM items[kSlots]{};
        for (uint32_t s = 0; s < kSlots; ++s) {
            items[s].drawerId = kDrawer;
            items[s].slot = s;
            items[s].state = KIV_ITEM_EXIST;
            items[s].buffer = &b;
        }
        // The first transaction inserts, every later one updates; half of
        // each in a write call of its own.
        const bool insert = n == 1;
        for (uint32_t half = 0; half < 2 && rc == sOKAY; ++half) {
            const KIV_DRAWER_UPDATES up{kDrawer, insert ? kSlots / 2 : 0, insert ? 0 : kSlots / 2, 0};
            KIV_ITEM *part = items + half * (kSlots / 2);
            rc = tx_dbWriteItems(u, db, 1, &up, part, part, nullptr);
        }
        if (rc == sOKAY) rc = tx_dbOperation(u, db, DB_OP_COMMIT);
        if (rc != sOKAY) return fail("commit", rc);
        say(std::to_string(n));
        if (n % 7 == 0) rc = tx_dbOperation(u, db, DB_OP_FLUSHIDINDEX);
    }
    b_buffTerm(&b);
    PSP_FREE_TAG(tag);
    (void)tx_dbClose(u, db, KIV_ENC_NONE, 0, nullptr);
    (void)txt_logout(u);
    (void)tfst_term(server);
    psp_term();
    return 0;
}
