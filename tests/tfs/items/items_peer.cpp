// items_peer.cpp - the second process of the item crash tests. It opens (or
// creates) a database on disk and commits numbered transactions, each
// writing the slots 0 to 7 of drawer 2 with its number, and writes every
// number to standard output once its commit has returned. A crash point may
// be armed to fire after a given number of commits; otherwise it runs until
// it is killed (or for at most a minute).
//
//   items_peer DIR DURABILITY ITEM_BYTES CRASH_POINT ARM_AFTER
//     DURABILITY 0 durable, 1 consistent, 2 unsafe; CRASH_POINT "-" for none.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "dbo_write.h"
#include "fault_inject.h"
#include "psp.h"

namespace {

constexpr KIV_DRAWER kDrawer = 2;
constexpr uint32_t kSlots = 8;

void say(const std::string &line) { (void)!::write(1, (line + "\n").data(), line.size() + 1); }

// The number slot 0 holds, 0 when none.
uint64_t committedNumber(DBO *dbo, DBOI *dboi, KIV_BUFFER *b) {
    KIV_ITEMS items{};
    items.drawerId = kDrawer;
    items.count = 1;
    items.items[0].drawerId = kDrawer;
    items.items[0].buffer = b;
    if (dbo_read_items(dbo, dboi->data.d, &items) != sOKAY || items.items[0].state != KIV_ITEM_EXIST) return 0;
    return std::strtoull(std::string(b->data.str, b->len).c_str(), nullptr, 10);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 6) return 2;
    if (psp_init() != sOKAY) return 3;
    std::string dir = argv[1], name = "crash";
    DB_REC rec{};
    b_optionInitializeDbTFS(&rec.config);
    rec.config.durability = static_cast<KIV_TRANS_DURABILITY>(std::atoi(argv[2]));
    rec.config.pack_write_chunk_size = 4096;
    rec.config.pack_file_size = 10u << 16; // 10 MiB
    rec.config.idindex_flush_threshold = 40; // flush marks now and then
    rec.name = name.data();
    rec.path = dir.data();
    rec.magic = DB_REC_MAGIC;
    const size_t itemBytes = std::strtoull(argv[3], nullptr, 10);
    const std::string point = argv[4];
    const long armAfter = std::atol(argv[5]);
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    if (tag == nullptr || B_UINTMAP_CREATE(&rec.bmDrawerTimestamps, B_MAP_SYNC, 0, nullptr, nullptr, tag) != sOKAY)
        return 4;
    DBO *dbo = nullptr;
    DBOI *dboi = nullptr;
    KIV_RETCODE rc = dbo_open(KIV_PRIVATE_STORE_ON_DISK, &rec, KIV_TRUE, KIV_TRUE, nullptr, &dbo);
    if (rc == sOKAY) rc = dboi_alloc(dbo, &dboi);
    if (rc != sOKAY) {
        say("ERR " + std::to_string(rc));
        return 5;
    }
    KIV_BUFFER b{};
    b_buffInit(&b, tag);
    const uint64_t first = committedNumber(dbo, dboi, &b) + 1;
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
            const KIV_DRAWER_UPDATES u{kDrawer, insert ? kSlots / 2 : 0, insert ? 0 : kSlots / 2, 0};
            KIV_ITEM *part = items + half * (kSlots / 2);
            rc = dbo_write_items(dbo, dboi, 1, &u, part, part, nullptr);
        }
        if (rc == sOKAY) rc = dbo_commit(dbo, dboi);
        if (rc != sOKAY) {
            say("ERR " + std::to_string(rc));
            return 7;
        }
        say(std::to_string(n));
        if (n % 7 == 0) rc = dbo_flush_idindex_disk(dbo, dboi->data.d->pack_mark);
    }
    b_buffTerm(&b);
    dboi_free(dboi);
    (void)dbo_close(dbo, nullptr);
    b_uintmapDestroy(rec.bmDrawerTimestamps);
    PSP_FREE_TAG(tag);
    psp_term();
    return 0;
}
