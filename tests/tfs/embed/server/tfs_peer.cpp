// tfs_peer.cpp - the second process of the embedded-server tests and of the
// remote-server tests. One line at a time goes to standard output (the test
// reads it); "ERR <what> <code>" and exit status 5 report a failed step.
//
//   tfs_peer ROOT
//     Starts an embedded file server on ROOT: "INIT <code>", then holds it
//     while the start succeeded, until killed or a minute has passed.
//
//   tfs_peer serve ROOT PORT [--key=PASSCODE] [TABLE ACTION FIRST COUNT]
//     The default file server of an application (kiv_kivAllocTFS) on ROOT,
//     listening on TCP port PORT of every local address and on the shared
//     memory name PORT. With a pass code the server is given an encryption
//     object made from it (kiv_tfsAllocEncrypt), as a server that serves
//     encrypted databases is: it makes the objects of its clients' pass-code
//     digests. It opens the database of peer_rows.h through the core (made
//     when missing, never encrypted), writes "READY <port>", runs ACTION on
//     TABLE when one is named (see below) and serves until a "shutdown"
//     request has stopped its listener (or it is killed); then it closes,
//     frees the object and ends with status 0.
//
//   tfs_peer client ROOT SPEC TABLE ACTION FIRST COUNT [TIMEOUT]
//     The default file server of an application on ROOT (no listener); the
//     database SPEC (a name here, or a URI of a server elsewhere) opened
//     through the core, with a lock wait of TIMEOUT seconds when given.
//
//   Actions:
//     insert   one transaction of the rows FIRST .. FIRST+COUNT-1, "OK",
//              then the table read back in key order: "DIGEST <n> <hash>"
//     read     "DIGEST <n> <hash>" of the table
//     hold     an update transaction inserting those rows, then "HOLD"; a
//              line "commit" on standard input commits ("OK"), anything
//              else (or its end) rolls back ("ROLLBACK")
//     commits  transactions FIRST, FIRST+1, ... (transaction n the rows
//              kPerCommit*n ..), the number written after each commit,
//              for at most a minute (the server: until it is shut down)
//     check    "LAST <n>" when the table holds exactly the whole
//              transactions 1 .. n of commits, else "FAULT <what>"
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>

#include "peer_output.h"
#include "peer_rows.h"
#include "psp/psp.h"
#include "tfs/embed/tfs_server.h"
#include "kivenc.h"
#include "kivtfs.h"

namespace {

using kivtest::peerFail;
using kivtest::peerSay;
namespace rows = kivtest::rows;

int holdServer(const char *root) {
    if (psp_init() != sOKAY) return 3;
    KIV_TFS_CONFIGURATION config;
    b_optionInitializeTFS(&config);
    config.docroot = const_cast<char *>(root);
    DB_TFST *server = nullptr;
    const KIV_RETCODE rc = tfst_init(&config, KIV_FALSE, &server);
    peerSay("INIT " + std::to_string(rc));
    if (rc == sOKAY) {
        for (int i = 0; i < 600; ++i) ::usleep(100000);
        (void)tfst_term(server);
    }
    psp_term();
    return 0;
}

struct Action {
    std::string table, name;
    int64_t first = 0, count = 0;
};

// "LAST n" when the rows are exactly those of transactions 1 .. n of the
// commit loop, each whole; else "FAULT ...".
std::string checkWhole(KIV_DB db, const rows::Table &t, KIV_RETCODE *rc) {
    int64_t next = rows::kPerCommit; // transaction 1's first row
    std::string fault;
    *rc = rows::walk(db, t, [&](int64_t k, const std::string &text) {
        if (!fault.empty()) return;
        if (k != next)
            fault = "row " + std::to_string(k) + " where " + std::to_string(next) + " belongs";
        else if (text != rows::rowText(k))
            fault = "the text of row " + std::to_string(k);
        next = k + 1;
    });
    if (!fault.empty()) return "FAULT " + fault;
    if (next % rows::kPerCommit != 0)
        return "FAULT transaction " + std::to_string(next / rows::kPerCommit) + " is partial";
    return "LAST " + std::to_string(next / rows::kPerCommit - 1);
}

// Runs a on db; stop() ends a commit loop early. The process's status.
int runAction(KIV_DB db, const Action &a, const std::function<bool()> &stop) {
    const rows::Table t(db, a.table.c_str());
    if (!t.ok()) return peerFail("schema", eNOTFOUND);
    KIV_RETCODE rc = sOKAY;
    auto digest = [&] {
        rows::Digest d;
        if ((rc = rows::walk(db, t, [&d](int64_t k, const std::string &text) { d.add(k, text); })) != sOKAY)
            return peerFail("read", rc);
        peerSay(d.line());
        return 0;
    };
    if (a.name == "insert") {
        if ((rc = rows::commitRows(db, t, a.first, a.count)) != sOKAY) return peerFail("commit", rc);
        peerSay("OK");
        return digest();
    }
    if (a.name == "read") return digest();
    if (a.name == "hold") {
        KIV_TRANS tr = nullptr;
        if ((rc = kiv_dbStartUpdate(db, &t.id, 1, KIV_LOCK_NONE, 0, &tr)) != sOKAY) return peerFail("start", rc);
        if ((rc = rows::insert(db, t, a.first, a.count)) != sOKAY) return peerFail("insert", rc);
        peerSay("HOLD");
        std::string line;
        if (std::getline(std::cin, line) && line == "commit") {
            if ((rc = kiv_dbEnd(db)) != sOKAY) return peerFail("commit", rc);
            peerSay("OK");
        } else {
            if ((rc = kiv_dbEndRollback(db)) != sOKAY) return peerFail("rollback", rc);
            peerSay("ROLLBACK");
        }
        return 0;
    }
    if (a.name == "commits") {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (int64_t n = a.first; !stop() && std::chrono::steady_clock::now() < until; ++n) {
            if ((rc = rows::commitRows(db, t, rows::kPerCommit * n, rows::kPerCommit)) != sOKAY)
                return peerFail("commit", rc);
            peerSay(std::to_string(n));
        }
        return 0;
    }
    if (a.name == "check") {
        const std::string line = checkWhole(db, t, &rc);
        if (rc != sOKAY) return peerFail("read", rc);
        peerSay(line);
        return 0;
    }
    return peerFail("action", eINVARG);
}

const char *const kDbOptions = "storage=ONDISK;durability=DURABLE";

// Closes and frees db, then frees tfs; the first failure's code.
KIV_RETCODE closeAll(KIV_TFS tfs, KIV_DB db) {
    KIV_RETCODE rc = sOKAY;
    if (db != nullptr) {
        rc = kiv_dbClose(db);
        const KIV_RETCODE freed = kiv_dbFree(db);
        if (rc == sOKAY) rc = freed;
    }
    const KIV_RETCODE freed = kiv_tfsFree(tfs);
    return rc != sOKAY ? rc : freed;
}

int serve(const std::string &root, const std::string &port, const char *passcode, const Action *action) {
    KIV_TFS tfs = nullptr;
    const std::string options = "docroot='" + root + "';listen=yes;name=" + port;
    KIV_RETCODE rc = kiv_kivAllocTFS(options.c_str(), &tfs);
    if (rc != sOKAY) return peerFail("server", rc);
    KIV_ENCRYPT enc = nullptr;
    if (passcode != nullptr && (rc = kiv_tfsAllocEncrypt(tfs, passcode, &enc)) != sOKAY)
        return peerFail("encryption", rc);
    // The default handle is an embedded server record; its HTTP server sets
    // tfs_done once a "shutdown" request has ended its thread.
    auto *server = reinterpret_cast<DB_TFST *>(tfs);
    auto shutDown = [server] { return std::atomic_ref<uint16_t>(server->tfs_done).load() != 0; };
    KIV_DB db = nullptr;
    if ((rc = rows::open(tfs, rows::kDbName, kDbOptions, &db)) != sOKAY) return peerFail("open", rc);
    peerSay("READY " + port);
    if (action != nullptr) {
        const int status = runAction(db, *action, shutDown);
        if (status != 0) return status;
    }
    while (!shutDown()) ::usleep(20000);
    if ((rc = closeAll(tfs, db)) != sOKAY) return peerFail("close", rc);
    // Freed after its server, which let go of it.
    if (enc != nullptr && (rc = kiv_encryptFree(enc)) != sOKAY) return peerFail("encryption", rc);
    return 0;
}

int client(const std::string &root, const std::string &spec, const Action &action, const std::string &timeout) {
    KIV_TFS tfs = nullptr;
    const std::string options = "docroot='" + root + "'";
    KIV_RETCODE rc = kiv_kivAllocTFS(options.c_str(), &tfs);
    if (rc != sOKAY) return peerFail("alloc", rc);
    KIV_DB db = nullptr;
    if ((rc = rows::open(tfs, spec, kDbOptions, &db)) != sOKAY) return peerFail("open", rc);
    // Set on the open handle, the wait is this login's own (at the open it
    // would be the database's, which its first opener set).
    if (!timeout.empty() && (rc = kiv_dbSetOptions(db, ("timeout=" + timeout).c_str())) != sOKAY)
        return peerFail("options", rc);
    const int status = runAction(db, action, [] { return false; });
    if (status != 0) return status;
    if ((rc = closeAll(tfs, db)) != sOKAY) return peerFail("close", rc);
    return 0;
}

Action actionOf(char **argv) {
    Action a;
    a.table = argv[0];
    a.name = argv[1];
    a.first = std::stoll(argv[2]);
    a.count = std::stoll(argv[3]);
    return a;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2) return holdServer(argv[1]);
    if (argc < 4) return 2;
    const std::string mode = argv[1];
    if (mode == "serve") {
        const char *passcode = nullptr;
        constexpr std::string_view kKey = "--key=";
        if (argc > 4 && std::string_view(argv[4]).starts_with(kKey)) {
            passcode = argv[4] + kKey.size();
            --argc;
            std::copy(argv + 5, argv + argc + 1, argv + 4);
        }
        if (argc != 4 && argc != 8) return 2;
        const Action a = argc == 8 ? actionOf(argv + 4) : Action{};
        return serve(argv[2], argv[3], passcode, argc == 8 ? &a : nullptr);
    }
    if (mode == "client" && (argc == 8 || argc == 9))
        return client(argv[2], argv[3], actionOf(argv + 4), argc == 9 ? argv[8] : "");
    return 2;
}
