// actions_fixture.h - a DDL session on a schema built in the test, for the
// tests of the semantic routines: they run directly on the session, each
// call under a statement's catch frame as the grammar would run it, and
// the values the grammar builds (keys, references, constraints) are made
// here. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "ddl/actions/ddl_actions.h"
#include "base/errors/errorapi.h"
#include "schema_fixture.h"
#include "../session/session_fixture.h"

namespace kivtest {

class ActionsTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        open(nullptr, b.sch);
        ddl->alter_db = KIV_FALSE; // a database being created, unless a test says otherwise
    }

    // Runs body as a statement would: a raise inside ends it and its code
    // comes back (0 when nothing was raised).
    template <class Body>
    KIV_RETCODE stmt(Body body) {
        kiv::ErrorFrame frame(err.h);
        PSP_UNWIND_TARGET *outer = ddl->stmtFrame;
        ddl->stmtFrame = frame.target();
        const KIV_RETCODE rc = frame.run("test statement", [&] {
            body();
            return sOKAY;
        });
        ddl->stmtFrame = outer;
        return rc;
    }

    // Makes t the current table (created in this session) and column c of it
    // the current column.
    void enter(SCH_TBL_INFO t, KIV_COL_INDEX c = 0, KIV_BOOL_T newTable = KIV_TRUE) {
        ASSERT_NE(nullptr, ddlAddTable(ddl, t, newTable));
        ddl->curCol = t->cols[c];
    }

    char *text(const std::string &s) { return texts.emplace_back(s).data(); }
    DDL_LIST names(const std::vector<std::string> &list) {
        DDL_LIST l{};
        for (const std::string &s : list) AddToList(ddl, &l, text(s));
        return l;
    }
    DDL_LIST sortCols(const std::vector<SORT_COL> &list) {
        DDL_LIST l{};
        for (const SORT_COL &c : list) AddToList(ddl, &l, &sorts.emplace_back(c));
        return l;
    }
    SORT_COL asc(const char *id, bool written = false) {
        return SORT_COL{text(id), KIV_FORWARD, written ? KIV_TRUE : KIV_FALSE};
    }
    KEY_DATA *keyData(KIV_KEY_TYPE type, KIV_KEY_METHOD method, const std::vector<SORT_COL> &cols = {},
                      const char *name = nullptr) {
        return &keys.emplace_back(KEY_DATA{name != nullptr ? text(name) : nullptr, type, method, sortCols(cols)});
    }
    REF_DATA *refData(const char *pktab, const std::vector<std::string> &fk = {},
                      const std::vector<std::string> &pk = {}, const std::vector<SORT_COL> &sort = {},
                      KIV_REF_ACTION onUpd = KIV_REF_ACTION_NOVAL) {
        return &refs.emplace_back(
            REF_DATA{nullptr, text(pktab), names(pk), names(fk), sortCols(sort), onUpd, KIV_REF_ACTION_NOVAL});
    }
    CONSTR_DATA *constraint(CONSTR_TYPE type, const char *name = nullptr, KEY_DATA *key = nullptr,
                            REF_DATA *ref = nullptr, const char *t = nullptr) {
        return &cons.emplace_back(
            CONSTR_DATA{name != nullptr ? text(name) : nullptr, type, t != nullptr ? text(t) : nullptr, key, ref});
    }

    // The last raise the handle saw: its code and text.
    std::pair<KIV_RETCODE, std::string> lastRaise() const {
        if (err.raised.empty()) return {sOKAY, ""};
        return {err.raised.back().code, err.raised.back().info};
    }

    SchemaBuilder b;
    YYTOKPOS pos{"t.sql", 3, 7};

  private:
    std::deque<std::string> texts;
    std::deque<SORT_COL> sorts;
    std::deque<KEY_DATA> keys;
    std::deque<REF_DATA> refs;
    std::deque<CONSTR_DATA> cons;
};

} // namespace kivtest
