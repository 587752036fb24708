// api_kill_peer.cpp - the inserting process of the kill test of the public
// interface. It runs an embedded file server on a document root, as an
// application with the server inside it does, opens the database of
// api_kill.h through the public calls, finds the last transaction stored
// (the highest owner id, through the owner key), writes "START k", and then
// runs transactions k+1, k+2, ...: kiv_dbStartUpdate, the owner and member
// rows of api_kill.h inserted with kiv_dbInsertRowByValue (the members
// linked through their foreign-key column, the CLOBs given as values),
// kiv_dbEnd. Only after kiv_dbEnd has returned is the number written to
// standard output. It runs until it is killed (or for at most a minute).
//
//   api_kill_peer ROOT DURABILITY MODE
//     DURABILITY DURABLE or CONSISTENT; MODE exclusive or shared.
//   Output: "START k", then one number per commit; "ERR what code" and exit
//   status 5 on a failure.
#include <chrono>
#include <string>
#include <vector>

#include "api_kill.h"
#include "core_handle.h"
#include "peer_output.h"
#include "psp/psp.h"

namespace {

using kivtest::peerFail;
using kivtest::peerSay;

// The highest owner id stored, 0 for none; read in a read transaction
// through the owner key.
KIV_RETCODE lastStored(KIV_DB db, const apikill::Ids &ids, int64_t *last) {
    *last = 0;
    KIV_TRANS tr = nullptr;
    KIV_TRY(kiv_dbStartRead(db, KIV_LOCK_ALL, 0, &tr));
    KIV_CURSOR c = nullptr;
    KIV_RETCODE rc = kiv_dbGetRowsByKey(db, ids.ownerKey, &c);
    if (rc == sOKAY) {
        rc = kiv_cursorMoveToLast(c);
        if (rc == sOKAY) {
            KIV_VALUE v{};
            rc = kiv_cursorReadColumnIntoValue(c, ids.id, 0, &v);
            if (rc == sOKAY) *last = v.vt.i64v;
        } else if (rc == sENDOFCURSOR) {
            rc = sOKAY; // no owner yet
        }
        const KIV_RETCODE freed = kiv_cursorFree(c);
        if (rc == sOKAY) rc = freed;
    }
    const KIV_RETCODE end = kiv_dbEnd(db);
    return rc != sOKAY ? rc : end;
}

// Transaction k, committed.
KIV_RETCODE commit(KIV_DB db, const apikill::Ids &ids, int64_t k) {
    KIV_TRANS tr = nullptr;
    KIV_TRY(kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &tr));
    const std::string note = apikill::clobText(k, -1);
    KIV_COLUMN_VALUE owner[] = {{ids.id, apikill::int64Value(k)}, {ids.note, apikill::clobValue(note)}};
    KIV_RETCODE rc = kiv_dbInsertRowByValue(db, ids.owner, owner, 2, nullptr);
    for (int64_t i = 0; rc == sOKAY && i < apikill::kMembers; ++i) {
        const std::string body = apikill::clobText(k, i);
        KIV_COLUMN_VALUE member[] = {{ids.mid, apikill::int64Value(apikill::memberKey(k, i))},
                                     {ids.oid, apikill::int64Value(k)},
                                     {ids.body, apikill::clobValue(body)}};
        rc = kiv_dbInsertRowByValue(db, ids.member, member, 3, nullptr);
    }
    if (rc != sOKAY) {
        (void)kiv_dbEndRollback(db); // the insert's failure is the one to report
        return rc;
    }
    return kiv_dbEnd(db);
}

int run(const std::string &root, const std::string &durability, KIV_OPEN_MODE mode) {
    kivtest::CoreServer server(root);
    if (!server.ok()) return peerFail("server", server.rc());
    KIV_DB db = nullptr;
    KIV_RETCODE rc = apikill::openDatabase(server.tfs(), mode, durability, &db);
    if (rc != sOKAY) return peerFail("open", rc);
    const apikill::Ids ids(db);
    if (!ids.ok()) return peerFail("schema", eNOTFOUND);
    int64_t last = 0;
    if ((rc = lastStored(db, ids, &last)) != sOKAY) return peerFail("read", rc);
    peerSay("START " + std::to_string(last));
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (int64_t k = last + 1; std::chrono::steady_clock::now() < until; ++k) {
        if ((rc = commit(db, ids, k)) != sOKAY) return peerFail("commit", rc);
        peerSay(std::to_string(k));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    const std::string mode = argv[3];
    if (mode != "exclusive" && mode != "shared") return 2;
    if (psp_init() != sOKAY) return 3;
    const int status = run(argv[1], argv[2], mode == "shared" ? KIV_OPEN_SHARED : KIV_OPEN_EXCLUSIVE);
    psp_term();
    return status;
}
