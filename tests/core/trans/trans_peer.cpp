// trans_peer.cpp - the committing process of the transaction kill test. It
// starts an embedded file server on a document root, opens the database
// "kill" through the core's open (trans_kill.h), reads in a read
// transaction the number of the last transaction that committed, writes
// "START k", and then commits transactions k+1, k+2, ... through the core:
// dbStartUpdate (every table write-locked; an exclusive handle sends no
// locks), the rows of trans_kill.h written through the item cache, transEnd
// on the root. Only after transEnd has returned is the number written to
// standard output. Every odd transaction also runs a nested update mark that
// changes the counter row and inserts the next transaction's row of b, and
// rolls it back: none of it may ever be stored. It runs until it is killed
// (or for at most a minute), or until a crash point of the file server that
// it armed after a number of its commits kills it inside a later commit.
//
//   trans_peer ROOT DURABILITY MODE [CRASH_POINT ARM_AFTER]
//     DURABILITY DURABLE or CONSISTENT; MODE exclusive or shared.
//   Output: "START k", then one number per commit; "ERR what code" and exit
//   status 5 on a failure.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core_handle.h"
#include "peer_output.h"
#include "core/item/item.h"
#include "psp/system/fault_inject.h"
#include "core/trans/trans.h"
#include "trans_kill.h"

namespace {

using transkill::Tables;

// Written where a rolled-back mark changes rows; never stored.
constexpr uint64_t kJunk = 0xDEADBEEFull;

using kivtest::peerFail;
using kivtest::peerSay;

class Writer {
  public:
    Writer(KIV_DB db, const Tables &t) : db_(db), dbi_(&db->db_inst[0]), t_(t) {}

    // The number the counter row holds, 0 before the first commit; read in
    // a read transaction of every table.
    KIV_RETCODE committed(uint64_t *n) {
        KIV_TRANS tr = nullptr;
        KIV_TRY(dbStartRead(db_, KIV_LOCK_ALL, 0, KIV_FALSE, &tr));
        *n = 0;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        KIV_RETCODE rc = dio_get_row(t_.c, transkill::kCounterSlot, PGHOLD_R, &row, &h, &st, err(), dbi_);
        if (rc == sOKAY && (st & KIV_DB_OBJ_CONTENT) != 0) *n = transkill::stampOf(row);
        dio_release(h);
        const KIV_RETCODE end = transEnd(tr);
        return rc != sOKAY ? rc : end;
    }

    // Transaction n, committed.
    KIV_RETCODE commit(uint64_t n) {
        KIV_TRANS tr = nullptr;
        KIV_TRY(dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &tr));
        KIV_RETCODE rc = n == 1 ? makeItemZeros() : sOKAY;
        for (uint64_t k = 0; rc == sOKAY && k < transkill::kRowsOfA; ++k)
            rc = newRow(t_.a, transkill::slotOfA(n, k), n);
        if (rc == sOKAY) rc = newRow(t_.b, transkill::slotOfB(n), n);
        if (rc == sOKAY) rc = n == 1 ? newRow(t_.c, transkill::kCounterSlot, n) : setCounter(n);
        if (rc == sOKAY && n % 2 == 1) rc = undoneMark(n);
        if (rc != sOKAY) {
            (void)transEndRollback(tr); // the failure is the one to report
            return rc;
        }
        return transEnd(tr);
    }

  private:
    KIV_ERR err() const { return db_->head.hErr; }

    KIV_RETCODE makeItemZeros() {
        for (SCH_TBL_INFO_C ti : {t_.a, t_.b, t_.c}) {
            KIV_DRAWER drawer = sch_tbl_drawer(ti);
            KIV_DB_OBJ *o = nullptr;
            ITEMHNDL h = nullptr;
            KIV_TRY(dio_new_item(&drawer, drawer, 0, dio_create_iz, &o, &h, err(), dbi_));
            KIV_TRY(dio_write(h));
        }
        return sOKAY;
    }

    KIV_RETCODE newRow(SCH_TBL_INFO_C ti, KIV_SLOT slot, uint64_t n) {
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        KIV_TRY(dio_new_item(ti, sch_tbl_drawer(ti), slot, dio_create_row, &o, &h, err(), dbi_));
        transkill::stamp(&o->obj.row, n);
        return dio_write(h);
    }

    KIV_RETCODE setCounter(uint64_t n) {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        KIV_TRY(dio_get_row(t_.c, transkill::kCounterSlot, PGHOLD_W, &row, &h, &st, err(), dbi_));
        if ((st & KIV_DB_OBJ_CONTENT) == 0) {
            dio_release(h);
            return eNOTFOUND;
        }
        transkill::stamp(row, n);
        return dio_write(h);
    }

    // A nested update mark inside transaction n that changes the counter
    // and inserts transaction n+1's row of b, rolled back.
    KIV_RETCODE undoneMark(uint64_t n) {
        KIV_TRANS nested = nullptr;
        KIV_TRY(dbStartUpdate(db_, KIV_LOCK_NONE, 0, KIV_LOCK_NONE, 0, &nested));
        KIV_RETCODE rc = setCounter(kJunk);
        if (rc == sOKAY) rc = newRow(t_.b, transkill::slotOfB(n + 1), kJunk);
        const KIV_RETCODE undo = transEndRollback(nested);
        return rc != sOKAY ? rc : undo;
    }

    KIV_DB db_;
    DB_INSTANCE *dbi_;
    Tables t_;
};

// point (nullptr for none) is armed after armAfter commits of this life.
int run(const std::string &root, const std::string &durability, KIV_OPEN_MODE mode, const char *point,
        uint64_t armAfter) {
    kivtest::CoreServer server(root);
    if (!server.ok()) return peerFail("server", server.rc());
    KIV_DB db = nullptr;
    KIV_RETCODE rc = kivtest::openCoreHandle(server.tfs(), transkill::spec(durability, mode), &db);
    if (rc != sOKAY) return peerFail("open", rc);
    db->config.item_format = KIV_ITEM_FORMAT_EXPANDED;
    if ((rc = b_lzmaCreate(&db->lzma)) != sOKAY) return peerFail("lzma", rc);
    const Tables tables(db->sch);
    if (!tables.ok()) return peerFail("schema", eNOTFOUND);
    Writer w(db, tables);
    uint64_t last = 0;
    if ((rc = w.committed(&last)) != sOKAY) return peerFail("read", rc);
    peerSay("START " + std::to_string(last));
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (uint64_t n = last + 1; std::chrono::steady_clock::now() < until; ++n) {
        if (point != nullptr && n - last - 1 == armAfter) kiv::fault::armCrashPoint(point);
        if ((rc = w.commit(n)) != sOKAY) return peerFail("commit", rc);
        peerSay(std::to_string(n));
    }
    b_lzmaDestroy(db->lzma);
    db->lzma = nullptr;
    if ((rc = kivtest::closeCoreHandle(db)) != sOKAY) return peerFail("close", rc);
    return server.stop() == sOKAY ? 0 : 6;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4 && argc != 6) return 2;
    if (psp_init() != sOKAY) return 3;
    const std::string mode = argv[3];
    const int status = run(argv[1], argv[2], mode == "shared" ? KIV_OPEN_SHARED : KIV_OPEN_EXCLUSIVE,
                           argc == 6 ? argv[4] : nullptr, argc == 6 ? std::strtoull(argv[5], nullptr, 10) : 0);
    psp_term();
    return status;
}
