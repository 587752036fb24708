// tfs_peer_util.h - what the second processes of the file server's kill and
// crash tests share: the lines they write to standard output (the test reads
// them), opening a database for sharing through the dispatch, and reading
// back the number the last commit they acknowledged wrote.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tfs/embed/db_rec.h"
#include "tfs/embed/tfs_server.h"
#include "tx/dispatch/tx_dispatch.h"

namespace kivtest::peer {

// One line to standard output, unbuffered: the process may be killed any
// moment after it.
inline void say(const std::string &line) {
    const std::string out = line + "\n";
    (void)!::write(1, out.data(), out.size()); // the test reads it; nothing to do when it cannot
}

// Reports "ERR what code" and gives the process's exit status.
inline int fail(const char *what, KIV_RETCODE rc) {
    say(std::string("ERR ") + what + " " + std::to_string(rc));
    return 5;
}

// Logs `who` in and opens (or creates) the database `name` for sharing.
inline KIV_RETCODE openShared(DB_TFST *server, const char *who, const char *name, const std::string &options,
                              TX_USER *u, TX_DB *db) {
    KIV_TRY(txt_login(&server->db_tfs, nullptr, who, u, nullptr));
    const auto mode = static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(KIV_OPEN_SHARED) | DB_OPEN_MODE_CREATE);
    return tx_dbOpen(*u, name, mode, options.c_str(), KIV_ENC_NONE, 0, nullptr, db);
}

// The number slot 0 of the drawer holds (written as its leading digits), 0
// when none.
inline uint64_t committedNumber(TX_USER u, TX_DB db, KIV_DRAWER drawer, KIV_BUFFER *b) {
    KIV_ITEMS items{};
    items.drawerId = drawer;
    items.count = 1;
    items.items[0].drawerId = drawer;
    items.items[0].buffer = b;
    if (tx_dbReadItems(u, db, &items) != sOKAY || items.items[0].state != KIV_ITEM_EXIST) return 0;
    return std::strtoull(std::string(b->data.str, b->len).c_str(), nullptr, 10);
}

} // namespace kivtest::peer
