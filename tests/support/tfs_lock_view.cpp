// tfs_lock_view.cpp - the granted locks of a database, read from the lock
// manager's tables under LmLock (lmSem and every shard mutex).
#include "tfs_lock_view.h"

#include <algorithm>

#include "tfs/embed/lock/lock_internal.h"
#include "tx/handle/tfs_registry.h"

namespace kivtest {

// Walks the database's table records while LmLock is held and renders the granted locks of each as
// text. The visitor callback captures nothing, so the names and the list being filled reach it
// through the context pointer. That list is emptied for each table and then sorted, so the text
// does not depend on the order of the lock tree.
std::string serverLocks(TX_DB db, const std::vector<std::pair<TX_USER, char>> &names) {
    DB_REC *rec = static_cast<USER_DB_XSEC *>(tfs_handleRecord(db))->db;
    struct Visit {
        const std::vector<std::pair<TX_USER, char>> *names;
        std::vector<std::string> held;
    } visit{&names, {}};
    kiv::tfs::LmLock lm(rec);
    std::string out;
    for (auto *t = static_cast<TABLE_REC *>(b_btFirst(rec->lmData.btTables)); t != nullptr;
         t = static_cast<TABLE_REC *>(b_btNext(rec->lmData.btTables))) {
        if (t->id == LM_OPEN_PSEUDO_TABLE) continue;
        visit.held.clear();
        b_btVisit(
            t->btLocksActive,
            [](void *item, void *ctx) {
                auto *v = static_cast<Visit *>(ctx);
                const auto *l = static_cast<const LOCK_REC *>(item);
                char who = '?';
                for (const auto &[user, letter] : *v->names)
                    if (static_cast<USER_REC *>(tfs_handleRecord(user)) == l->user) who = letter;
                // Braces make a string of these two characters, such as "ar"; parentheses would
                // mean a repeat count.
                v->held.push_back(std::string{who, static_cast<char>(l->type)});
            },
            &visit);
        if (visit.held.empty()) continue;
        std::sort(visit.held.begin(), visit.held.end());
        if (!out.empty()) out += ' ';
        // The mask keeps the low 15 bits: id 0x8003 prints as 3.
        out += std::to_string(t->id & 0x7FFFu) + ':';
        for (size_t i = 0; i < visit.held.size(); ++i) out += (i ? "," : "") + visit.held[i];
    }
    return out;
}

} // namespace kivtest
