// select_run.h - query blocks built by hand for the query compiler's
// tests: a connection with one database opened from DDL, a prepare frame
// to build and complete blocks in (its lexer on an empty text), and the
// FROM tables entered into a block the way the prescan enters them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>

#include "../sql_fixture.h"
#include "base/parse/lexer.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/frame/sql_frame.h"
#include "sql/packet/stmt_packet.h"
#include "sql/zsqlsys.h"

namespace kivtest {

class SelectBlockTest : public SqlTest {
  protected:
    // Opens the database name made from ddl, and a statement.
    void openDatabase(const char *ddl, const char *name) {
        ASSERT_EQ(sOKAY, catalogSet(hdbc_, ddl));
        ZSQL_DBID n = 0;
        ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, name, KIV_OPEN_SHARED, &n));
        s_ = newStmt();
    }

    // Runs body(psp) inside a prepare frame on a reset parse state; the
    // frame's code (a raise's code). A packet the statement got must be
    // well formed.
    KIV_RETCODE run(const std::function<void(PARSE_STATE *)> &body) {
        static constexpr ZSQL_STMT_CALL kCall{"kiv_stmtPrepare", stmtCleanupPrepare, nullptr, nullptr};
        s_->stmtpkt = nullptr;
        s_->nocols = 0;
        auto frame = [&](KIV_STMT s, KIV_SQL) -> KIV_RETCODE {
            sqlParseReset(s->psp, "");
            // An empty text: the FROM prescan of a block opened here finds
            // no tables, the test enters them.
            EXPECT_EQ(sOKAY, b_lexInit(s->psp->hLex, "", nullptr, 1, s->psp->parsetag));
            body(s->psp);
            s->psp->selstack = nullptr;
            return sOKAY;
        };
        const KIV_RETCODE rc = kiv::sql::framedCall(s_, kCall, frame);
        if (rc != sOKAY) {
            EXPECT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s_));
        } else if (s_->stmtpkt != nullptr) {
            EXPECT_EQ(sOKAY, pktValidate(s_->stmtpkt, s_->stmtsz));
        }
        return rc;
    }

    // Enters the tables (each "table" or "table correlation") into sdp's
    // FROM list in order.
    static void enterTables(PARSE_STATE *psp, SELECT_DATA *sdp, std::initializer_list<const char *> tables) {
        enterTables<std::initializer_list<const char *>>(psp, sdp, tables);
    }
    template <class Tables>
    static void enterTables(PARSE_STATE *psp, SELECT_DATA *sdp, const Tables &tables) {
        sdp->tabdata = kiv::tagNewArray<TABLE_ACCESS>(psp->parsetag, std::max<size_t>(tables.size(), 1));
        for (const char *spec : tables) {
            std::string name = spec;
            std::string corr;
            if (const size_t sp = name.find(' '); sp != std::string::npos) {
                corr = name.substr(sp + 1);
                name.resize(sp);
            }
            TABLE_ACCESS &ta = sdp->tabdata[sdp->notabs];
            const QUAL_ID qid{name.c_str(), nullptr};
            KIV_TBL_INDEX tbl = 0;
            EXPECT_EQ(sOKAY, catFindTable(psp->hstmt, psp->hdbc, &qid, &ta.dbno, &tbl)) << name;
            ta.tblNdx = tbl;
            ta.stepno = static_cast<int16_t>(sdp->notabs);
            if (!corr.empty()) ta.corrnm = kiv::tagStrdup(psp->parsetag, corr.c_str());
            sdp->notabs++;
        }
        sdp->maxtabs = sdp->notabs;
    }

    KIV_STMT s_ = nullptr;
};

} // namespace kivtest
