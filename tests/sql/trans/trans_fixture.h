// trans_fixture.h - a connection with user databases open for the tests of
// SQL transactions: two databases ("ta" and "tb", each with the table t of
// sql_core_rows.h and a table u) opened on the connection, a framed call
// to run raising functions in, readers of the transaction stack, rows
// written and read through the core on the connection's own handles, a
// second core handle that sees only what was committed, and a forwarding
// file-server table with an ordered log of the item writes and database
// operations it passes on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../sql_core_rows.h"
#include "../sql_fixture.h"
#include "core/db_structs.h"
#include "kivdb.h"
#include "kivtfs.h"
#include "kivtrans.h"
#include "psp/psp.h"
#include "sql/catalog/open_db.h"
#include "sql/frame/sql_frame.h"
#include "sql/zsql_trans.h"
#include "tfs_forward.h"
#include "tx/handle/tfs_handle.h"

namespace kivtest {

// The table t of sqlrows and a table u, in every database the fixture opens.
inline constexpr char kTransDdl[] = "create table t (id integer primary key, name varchar(40));\n"
                                    "create table u (id integer primary key);\n";

// One call that reached the file server while an OpLog was installed.
struct SentOp {
    bool write;          // dbWriteItems (true) or dbOperation (false)
    TX_DB db;            // the server's database
    KIV_DB_OPERATION op; // dbOperation only
};

// Logs the dbWriteItems and dbOperation calls in their order, on top of a
// ForwardingFcns (which still counts and fails them). One at a time;
// destroy it before the ForwardingFcns.
class OpLog {
  public:
    explicit OpLog(KIV_TFS hTFS) : hTFS_(hTFS) {
        EXPECT_EQ(nullptr, active());
        active() = this;
        write_ = hTFS->fcns.dbWriteItems;
        op_ = hTFS->fcns.dbOperation;
        hTFS->fcns.dbWriteItems = &OpLog::onWrite;
        hTFS->fcns.dbOperation = &OpLog::onOperation;
    }
    ~OpLog() {
        hTFS_->fcns.dbWriteItems = write_;
        hTFS_->fcns.dbOperation = op_;
        active() = nullptr;
    }
    OpLog(const OpLog &) = delete;
    OpLog &operator=(const OpLog &) = delete;

    std::vector<SentOp> ops() const {
        std::lock_guard<std::mutex> g(mutex_);
        return ops_;
    }
    void clear() {
        std::lock_guard<std::mutex> g(mutex_);
        ops_.clear();
    }
    // The log as text: "W1" for a write to db1, "C2" for a commit of db2,
    // "A1" an abort, "O1" any other operation; dbs numbers the servers'
    // databases (dbs[0] is 1), other databases are "?".
    std::string show(const std::vector<TX_DB> &dbs) const {
        std::string s;
        for (const SentOp &o : ops()) {
            std::string n = "?";
            for (size_t i = 0; i < dbs.size(); ++i)
                if (dbs[i] == o.db) n = std::to_string(i + 1);
            char kind = 'W';
            if (!o.write) kind = o.op == DB_OP_COMMIT ? 'C' : o.op == DB_OP_ABORT ? 'A' : 'O';
            if (!s.empty()) s += ' ';
            s += kind;
            s += n;
        }
        return s;
    }

  private:
    static OpLog *&active() {
        static OpLog *log = nullptr;
        return log;
    }
    void note(SentOp o) {
        std::lock_guard<std::mutex> g(mutex_);
        ops_.push_back(o);
    }
    static KIV_RETCODE onWrite(TX_USER user, TX_DB db, uint32_t n, const KIV_DRAWER_UPDATES *upd, KIV_ITEM *ins,
                               KIV_ITEM *chg, KIV_ITEM *del) {
        OpLog *self = active();
        self->note(SentOp{true, db, DB_OP_COMMIT});
        return self->write_(user, db, n, upd, ins, chg, del);
    }
    static KIV_RETCODE onOperation(TX_USER user, TX_DB db, KIV_DB_OPERATION op) {
        OpLog *self = active();
        self->note(SentOp{false, db, op});
        return self->op_(user, db, op);
    }

    KIV_TFS hTFS_;
    TX_DBWRITEITEMS_FCN write_ = nullptr;
    TX_DBOPERATION_FCN op_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<SentOp> ops_;
};

class TransTest : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        ASSERT_EQ(sOKAY, catalogSet(hdbc_, kTransDdl));
        for (int i = 0; i < databases(); ++i) {
            ZSQL_DBID n = 0;
            ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, name(i + 1), KIV_OPEN_SHARED, &n)) << name(i + 1);
            ASSERT_EQ(i + 1, n);
        }
        stmt_ = newStmt();
        ASSERT_NE(nullptr, stmt_);
    }
    void TearDown() override {
        log_.reset();
        fwd_.reset();
        for (KIV_DB &d : readers_) {
            if (d != nullptr) {
                EXPECT_EQ(sOKAY, kiv_dbFree(d));
            }
            d = nullptr;
        }
        SqlTest::TearDown();
    }

    // How many user databases SetUp opens (a subclass may open one).
    virtual int databases() const { return 2; }
    // The name of user database n (1 or 2).
    static const char *name(int n) { return n == 1 ? "ta" : "tb"; }
    // The connection's core handle of user database n (its entry number).
    KIV_DB db(int n) const { return hdbc_->dbs[n].hDb; }
    // The file server's database of entry n.
    TX_DB serverDb(int n) const { return db(n)->db_inst[0].dbID; }

    // Runs body inside a framed call on the fixture's statement: a raise
    // comes back as the frame's code, and the conditions stay on the
    // connection for conditions().
    KIV_RETCODE inFrame(const std::function<KIV_RETCODE()> &body) {
        static constexpr ZSQL_STMT_CALL kCall{"kiv_stmtExecute", restoreState, nullptr, nullptr};
        return kiv::sql::framedCall(stmt_, kCall, [&](KIV_STMT, KIV_SQL) { return body(); });
    }

    // What the core handle runs.
    static KIV_TRANS_STATUS statusOf(KIV_DB d) {
        KIV_TRANS_STATUS st = KIV_TRANS_UNKNOWN;
        EXPECT_EQ(sOKAY, kiv_dbGetTransactionStatus(d, &st));
        return st;
    }
    // Bytes in use in the connection's tag.
    int64_t contagUsed() const {
        PSP_TAG_MEM_INFO mi{};
        EXPECT_EQ(sOKAY, psp_getTagMemInfo(hdbc_->contag, &mi));
        return static_cast<int64_t>(mi.used.current);
    }

    // ---- the stack, from the top ------------------------------------------------------

    uint64_t stackCount() const {
        uint64_t n = 0;
        if (hdbc_->stTrans != nullptr) {
            EXPECT_EQ(sOKAY, b_stackCount(hdbc_->stTrans, &n));
        }
        return n;
    }
    std::vector<SQL_TRANS *> records() const {
        std::vector<SQL_TRANS *> out;
        if (hdbc_->stTrans == nullptr) return out;
        for (B_STACK_NODE *n = hdbc_->stTrans->top; n != nullptr; n = n->next)
            out.push_back(static_cast<SQL_TRANS *>(n->data));
        return out;
    }
    std::vector<ZSQL_TRANS_TYPE> kinds() const {
        std::vector<ZSQL_TRANS_TYPE> out;
        for (SQL_TRANS *t : records()) out.push_back(t->type);
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (SQL_TRANS *t : records()) out.emplace_back(t->id != nullptr ? t->id : "(null)");
        return out;
    }
    // The stack as "kind:name kind:name ..." from the top, then the
    // connection's state "| type:id flags"; "" for the stack when empty.
    std::string stackText() const {
        std::string s;
        for (SQL_TRANS *t : records()) {
            if (!s.empty()) s += ' ';
            s += std::to_string(t->type) + ':' + (t->id != nullptr ? t->id : "(null)") + '/' +
                 std::to_string(t->llTrans != nullptr ? t->llTrans->count : 0);
        }
        s += " | " + std::to_string(hdbc_->transType) + ':' + (hdbc_->transId != nullptr ? hdbc_->transId : "-") + ' ' +
             std::to_string(hdbc_->transFlags) + (hdbc_->opts.autocommit ? " auto" : "");
        return s;
    }

    // ---- rows -----------------------------------------------------------------------------

    // Rows of t in user database n as its connection handle sees them
    // (inside the connection's transaction, when one runs), as "id name"
    // in ascending order of the text.
    std::vector<std::string> rowsSeen(int n) { return sorted(sqlrows::rows(db(n))); }
    // Rows of t in user database n as committed: read through a handle of
    // its own (opened on first use).
    std::vector<std::string> rowsCommitted(int n) {
        KIV_DB &r = readers_[static_cast<size_t>(n - 1)];
        if (r == nullptr) {
            EXPECT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs(), &r));
            EXPECT_EQ(sOKAY, kiv_dbOpen(r, name(n), KIV_OPEN_SHARED));
        }
        return sorted(sqlrows::rows(r));
    }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    // The same read in the transaction that runs (a snapshot, where no
    // other transaction may start).
    std::vector<std::string> rowsInRunning(int n) {
        std::vector<std::string> out;
        KIV_DB d = db(n);
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRows(d, sqlrows::tableId(d), &c));
        for (KIV_RETCODE rc = c != nullptr ? kiv_cursorMoveToFirst(c) : eINVCURSORID; rc == sOKAY;
             rc = kiv_cursorMoveToNext(c)) {
            KIV_VALUE id{}, text{};
            EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(c, sqlrows::colId(d, "id"), 0, &id));
            EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(c, sqlrows::colId(d, "name"), SIZE_MAX, &text));
            out.push_back(std::to_string(id.vt.i32v) + " " + (text.vt.cv != nullptr ? text.vt.cv : "?"));
        }
        if (c != nullptr) {
            EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        }
        return sorted(out);
    }
    KIV_RETCODE insert(int n, int32_t id, const char *text) { return sqlrows::insertRow(db(n), id, text); }

    // ---- the file server ------------------------------------------------------------------

    // Wraps the file server in a forwarding table and an ordered log.
    ForwardingFcns &forward() {
        if (fwd_ == nullptr) {
            fwd_ = std::make_unique<ForwardingFcns>(tfs());
            log_ = std::make_unique<OpLog>(tfs());
        }
        return *fwd_;
    }
    OpLog &opLog() {
        (void)forward();
        return *log_;
    }
    // The log with the fixture's databases numbered 1 and 2.
    std::string opText() { return opLog().show({serverDb(1), databases() > 1 ? serverDb(2) : TX_DB{}}); }

    KIV_STMT stmt_ = nullptr;
    std::unique_ptr<ForwardingFcns> fwd_;
    std::unique_ptr<OpLog> log_;
    KIV_DB readers_[2] = {nullptr, nullptr};

  private:
    static void restoreState(void *data) {
        auto hstmt = static_cast<KIV_STMT>(data);
        hstmt->state = hstmt->svState;
        stmtSetCleanup(hstmt, nullptr);
    }
};

// The same with one user database open.
class TransOneDbTest : public TransTest {
  protected:
    int databases() const override { return 1; }
};

} // namespace kivtest
