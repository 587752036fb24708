// trans_exec_run.h - running the executors of transaction and database
// statements by hand: packets built as the statement compiler lays them
// out (COMMIT/SAVEPOINT/RELEASE/ROLLBACK, START TRANSACTION with its
// actions, OPEN/CLOSE, OPEN of a union, INITIALIZE DATABASE, UPDATE
// STATS), put on a statement and executed inside the statement's call
// frame; and execution states with lock lists for the statement-lock
// functions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/containers/stack.h"
#include "base/errors/errorapi.h"
#include "kivdb.h"
#include "kivtrans.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/frame/sql_frame.h"
#include "sql/zsql_exec.h"
#include "sql/zsql_packets.h"
#include "sql/trans/sql_trans.h"
#include "sql/zsqlsys.h"
#include "trans_fixture.h"

namespace kivtest::transexec {

using kivtest::TransTest;

// A packet in 8-byte aligned storage.
class Packet {
  public:
    Packet(STMT_TYPE stype, size_t fixed, size_t tail) : stype_(stype) {
        const size_t size = (fixed + tail + 7) / 8 * 8;
        words_.assign(size / 8, 0);
        hdr()->stype = static_cast<uint32_t>(stype);
        hdr()->pktsz = static_cast<uint32_t>(size);
    }
    template <class T>
    T *as() {
        return reinterpret_cast<T *>(words_.data());
    }
    void *data() { return words_.data(); }
    STMT_TYPE stype() const { return stype_; }

  private:
    STMT_HDR *hdr() { return reinterpret_cast<STMT_HDR *>(words_.data()); }
    STMT_TYPE stype_;
    std::vector<uint64_t> words_;
};

inline size_t round8(size_t n) { return (n + 7) / 8 * 8; }

// COMMIT, SAVEPOINT, RELEASE, ROLLBACK, PRECOMMIT ("" for no name).
inline Packet transPacket(STMT_TYPE stype, const std::string &id = "") {
    Packet p(stype, offsetof(TRANS_STMT, id), id.size() + 1);
    std::memcpy(p.as<TRANS_STMT>()->id, id.c_str(), id.size() + 1);
    return p;
}

// OPEN (sqlOPEN) or CLOSE (sqlCLOSE) of a database, or INITIALIZE
// DATABASE and UPDATE STATS by name.
inline Packet dbPacket(STMT_TYPE stype, const std::string &name, int32_t mode = 0) {
    Packet p(stype, offsetof(DB_STMT, name), name.size() + 1);
    p.as<DB_STMT>()->mode = mode;
    std::memcpy(p.as<DB_STMT>()->name, name.c_str(), name.size() + 1);
    return p;
}
inline Packet initDbPacket(const std::string &name) {
    Packet p(sqlINITDB, offsetof(INITDB_STMT, name), name.size() + 1);
    std::memcpy(p.as<INITDB_STMT>()->name, name.c_str(), name.size() + 1);
    return p;
}
inline Packet updStatsPacket(const std::string &name) {
    Packet p(sqlUPDSTATS, offsetof(UPD_STATS_STMT, name), name.size() + 1);
    std::memcpy(p.as<UPD_STATS_STMT>()->name, name.c_str(), name.size() + 1);
    return p;
}

// OPEN of a union: its name, then the joined specifications at specpos.
inline Packet unionPacket(const std::string &name, const std::string &spec) {
    const size_t specpos = round8(name.size() + 1);
    Packet p(sqlDBUNION, offsetof(DBUNION_STMT, data), specpos + spec.size() + 1);
    auto *u = p.as<DBUNION_STMT>();
    u->specpos = static_cast<uint32_t>(specpos);
    std::memcpy(u->data, name.c_str(), name.size() + 1);
    std::memcpy(u->data + specpos, spec.c_str(), spec.size() + 1);
    return p;
}

// One action of START TRANSACTION: a mode and the ids of its ON list.
struct StartAction {
    uint32_t mode;
    std::vector<uint32_t> ids;
};

// START TRANSACTION [name] of the packet's type, in database dbname ("":
// the latest), with the actions that have a mode.
inline Packet startPacket(uint32_t type, const std::string &name, const std::string &dbname,
                          const std::vector<StartAction> &actions = {}) {
    size_t at = 0;
    const size_t namepos = 0;
    if (!name.empty()) at = round8(name.size() + 1);
    const size_t dbnmpos = at;
    at = round8(at + dbname.size() + 1);
    const size_t modepos = at;
    at = round8(at + 4 * actions.size());
    const size_t notabspos = at;
    at = round8(at + 2 * actions.size());
    const size_t tabidspos = at;
    size_t notabs = 0;
    for (const StartAction &a : actions) notabs += a.ids.size();
    at = round8(at + 4 * notabs);
    Packet p(sqlSTART, offsetof(START_STMT, data), at);
    auto *s = p.as<START_STMT>();
    s->type = type;
    s->noacts = static_cast<uint16_t>(actions.size());
    s->notabs = static_cast<uint16_t>(notabs);
    s->dbnmpos = static_cast<uint32_t>(dbnmpos);
    s->modepos = static_cast<uint32_t>(modepos);
    s->notabspos = static_cast<uint32_t>(notabspos);
    s->tabidspos = static_cast<uint32_t>(tabidspos);
    if (!name.empty()) std::memcpy(s->data + namepos, name.c_str(), name.size() + 1);
    std::memcpy(s->data + dbnmpos, dbname.c_str(), dbname.size() + 1);
    auto *modes = reinterpret_cast<uint32_t *>(s->data + modepos);
    auto *counts = reinterpret_cast<uint16_t *>(s->data + notabspos);
    auto *ids = reinterpret_cast<uint32_t *>(s->data + tabidspos);
    size_t k = 0;
    for (size_t i = 0; i < actions.size(); ++i) {
        modes[i] = actions[i].mode;
        counts[i] = static_cast<uint16_t>(actions[i].ids.size());
        for (uint32_t id : actions[i].ids) ids[k++] = id;
    }
    return p;
}

// What a framed call gave back.
struct Outcome {
    KIV_RETCODE rc = sOKAY;
    std::string info;                 // the raised info text ("" on success)
    STMT_TYPE stypeAfter = sqlNOSTMT; // the statement's type when the call ended
};

inline constexpr ZSQL_STMT_CALL kExecCall{"kiv_stmtExecute", nullptr, nullptr, nullptr};

inline std::string raisedInfo(KIV_SQL hdbc) {
    const char *info = nullptr;
    (void)kivErrorInfoEx(hdbc->hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr);
    return info != nullptr ? info : "";
}

// Runs exec on hstmt with the packet as its compiled statement, inside the
// call frame; the statement is left without a packet.
inline Outcome runExec(KIV_STMT hstmt, Packet &pkt, void (*exec)(KIV_STMT)) {
    Outcome out;
    hstmt->stmtpkt = pkt.data();
    hstmt->stype = pkt.stype();
    out.rc = kiv::sql::framedCall(hstmt, kExecCall, [&](KIV_STMT s, KIV_SQL) -> KIV_RETCODE {
        exec(s);
        return sOKAY;
    });
    out.stypeAfter = hstmt->stype;
    if (out.rc < 0) out.info = raisedInfo(hstmt->hdbc);
    hstmt->stmtpkt = nullptr;
    hstmt->stype = sqlNOSTMT;
    return out;
}

// Runs body(hstmt) inside the statement's call frame.
template <class Body>
Outcome runFramed(KIV_STMT hstmt, Body body) {
    Outcome out;
    out.rc = kiv::sql::framedCall(hstmt, kExecCall, [&](KIV_STMT s, KIV_SQL) -> KIV_RETCODE {
        body(s);
        return sOKAY;
    });
    if (out.rc < 0) out.info = raisedInfo(hstmt->hdbc);
    return out;
}

// The tables one statement locks in one database.
struct LockEntry {
    KIV_DB db;
    std::vector<KIV_TABLE_ID> write;
    std::vector<KIV_TABLE_ID> read;
};

// An execution state on the statement's exectag with its lock lists, as
// the executor builds it for the statement-lock functions.
inline STMT_EXEC *makeExec(KIV_STMT hstmt, const std::vector<LockEntry> &entries, STMT_TYPE stype = sqlSELECT) {
    PSP_MEMTAG tag = hstmt->exectag;
    auto *sxp = kiv::tagNew<STMT_EXEC>(tag);
    EXPECT_NE(nullptr, sxp);
    if (sxp == nullptr) return nullptr;
    sxp->hstmt = hstmt;
    sxp->stype = stype;
    if (entries.empty()) return sxp;
    sxp->pTrans = kiv::tagNewArray<TRANS_DATA>(tag, entries.size());
    sxp->noTrans = static_cast<uint16_t>(entries.size());
    auto copy = [tag](const std::vector<KIV_TABLE_ID> &v) -> KIV_TABLE_ID * {
        if (v.empty()) return nullptr;
        auto *a = kiv::tagNewArray<KIV_TABLE_ID>(tag, v.size());
        std::memcpy(a, v.data(), v.size() * sizeof(KIV_TABLE_ID));
        return a;
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        TRANS_DATA &td = sxp->pTrans[i];
        td.hDb = entries[i].db;
        td.pWLkTabs = copy(entries[i].write);
        td.noWLkTabs = static_cast<uint32_t>(entries[i].write.size());
        td.pRLkTabs = copy(entries[i].read);
        td.noRLkTabs = static_cast<uint32_t>(entries[i].read.size());
    }
    return sxp;
}

// The transaction fixture with one user database ("ta") open by default,
// the first one's handle at hand, and core handles of other users of the
// same databases that take no time to give up on a lock.
class TransExecTest : public TransTest {
  protected:
    void SetUp() override {
        TransTest::SetUp();
        d1_ = db(1);
        ASSERT_NE(nullptr, d1_);
    }
    void TearDown() override {
        for (KIV_DB d : peers_) EXPECT_EQ(sOKAY, kiv_dbFree(d));
        peers_.clear();
        TransTest::TearDown();
    }
    int databases() const override { return 1; }

    // The core handle of a newly opened database of the connection.
    KIV_DB open(const char *dbname) {
        ZSQL_DBID n = 0;
        EXPECT_EQ(sOKAY, catOpenDatabase(hdbc_, dbname, KIV_OPEN_SHARED, &n)) << dbname;
        return n > 0 ? hdbc_->dbs[n].hDb : nullptr;
    }
    // A table's id in a database of the connection ("ta.t").
    KIV_TABLE_ID tableId(const char *spec) {
        ZSQL_DBID dbno = 0;
        KIV_TBL_INDEX ndx = 0;
        EXPECT_EQ(sOKAY, catGetTableInfo(stmt_, hdbc_, spec, &dbno, &ndx)) << spec;
        return static_cast<KIV_TABLE_ID>(0x10000u | (static_cast<uint32_t>(ndx) & 0x7fffu));
    }
    // Another user of the database: a shared core handle whose lock
    // requests fail at once when they cannot be granted.
    KIV_DB peer(const char *dbname) {
        KIV_DB d = nullptr;
        EXPECT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs(), &d));
        if (d == nullptr) return nullptr;
        peers_.push_back(d);
        EXPECT_EQ(sOKAY, kiv_dbOpen(d, dbname, KIV_OPEN_SHARED)) << dbname;
        EXPECT_EQ(sOKAY, kiv_dbSetOptions(d, "timeout=0"));
        return d;
    }
    // Whether the peer may write the table now (its write lock granted).
    static bool canWrite(KIV_DB peerDb, KIV_TABLE_ID table) {
        KIV_TRANS t = nullptr;
        const KIV_RETCODE rc = kiv_dbStartUpdate(peerDb, &table, 1, KIV_LOCK_NONE, 0, &t);
        if (rc < 0) {
            EXPECT_EQ(eUNAVAIL, rc);
            return false;
        }
        EXPECT_EQ(sOKAY, kiv_transEnd(t));
        return true;
    }

    Outcome exec(Packet pkt, void (*fn)(KIV_STMT)) { return runExec(stmt_, pkt, fn); }

    KIV_DB d1_ = nullptr;
    std::vector<KIV_DB> peers_;
};

} // namespace kivtest::transexec
