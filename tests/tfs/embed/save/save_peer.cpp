// save_peer.cpp - the second process of the save kill test. It opens the
// in-memory database of a directory (persisting kind), loads it from its
// twin when there is one, and then saves numbered rounds until it is
// killed (or for at most a minute): round n updates the rows of slots 1 to
// 6 of drawer 5 to the number n (slot 1 a row of about 5,000 bytes), inserts
// slot 100 + n and deletes slot 100 + n - 1, commits that in memory and
// saves; it writes n to standard output once the save has returned. Small
// partial marks make each save write several of them. A crash point may be
// armed after a given number of rounds: the process then kills itself
// there, within a save.
//
//   save_peer DIR [CRASH_POINT ARM_AFTER]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "save_fixture.h"
#include "psp/system/fault_inject.h"
#include "tfs_peer_util.h"

namespace {

using kivtest::peer::fail;
using kivtest::peer::say;

std::string body(uint64_t n, size_t len) {
    std::string b = std::to_string(n) + ":";
    while (b.size() < len) b += static_cast<char>('a' + (b.size() * 7 + n) % 26);
    return b;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2 && argc != 4) return 2;
    const char *point = argc == 4 ? argv[2] : nullptr;
    const long armAfter = argc == 4 ? std::atol(argv[3]) : 0;
    if (psp_init() != sOKAY) return 3;
    savetest::Codec codec;
    savetest::Store s(argv[1]);
    if (s.openRc != sOKAY) return fail("open", s.openRc);
    s.rec.config.pack_write_chunk_size = 1024;
    KIV_RETCODE rc = dbo_load(s.dbo, KIV_TRUE, KIV_FALSE, nullptr, nullptr, &s.rec);
    if (rc == sOKAY || rc == sDBNOTFOUND)
        rc = dbo_load(s.dbo, KIV_FALSE, KIV_FALSE, savetest::kCatalog, nullptr, &s.rec);
    if (rc != sOKAY && rc != sDBNOTFOUND) return fail("load", rc);
    uint64_t n = 0;
    if (const std::string first = s.bytes(savetest::kDocs, 1); first != "-") {
        uint8_t h = 0;
        n = std::strtoull(codec.decode(first, nullptr, &h).body.c_str(), nullptr, 10);
    }
    say("START " + std::to_string(n));
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (long round = 0; std::chrono::steady_clock::now() < until; ++round) {
        if (point != nullptr && round == armAfter) kiv::fault::armCrashPoint(point);
        ++n;
        std::map<KIV_SLOT, std::string> rows, fresh;
        for (KIV_SLOT slot = 1; slot <= 6; ++slot) {
            const savetest::Doc d{static_cast<int32_t>(slot), body(n, slot == 1 ? 5000 : 40)};
            rows[slot] = codec.row(d, KIV_ITEM_FORMAT_EXPANDED);
        }
        fresh[100 + n] = rows[2];
        const bool firstRound = s.bytes(savetest::kDocs, 1) == "-";
        std::vector<KIV_SLOT> gone;
        if (s.bytes(savetest::kDocs, 100 + n - 1) != "-") gone.push_back(100 + n - 1);
        if (firstRound) {
            rows.insert(fresh.begin(), fresh.end());
            rc = s.write(savetest::kDocs, rows, {}, gone);
        } else {
            rc = s.write(savetest::kDocs, fresh, rows, gone);
        }
        if (rc != sOKAY) return fail("write", rc);
        rc = dbo_save(s.dbo, nullptr, &s.rec);
        if (rc != sOKAY) return fail("save", rc);
        say(std::to_string(n));
    }
    return 0;
}
