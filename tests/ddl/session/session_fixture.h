// session_fixture.h - a DDL session for the tests of the session and of the
// DDL lexer: its own error handle (which records every raise it sees
// through a user handler), a catalog tag, and the session running on the
// test grammar sessiontest.y. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ddl/entry/ddl_entry.h"
#include "ddl/entry/ddl_begin.h"
#include "ddl/session/ddl_session.h"
#include "base/errors/errorapi.h"
#include "grammars/session_grammar.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "base/stored/row.h"

// A stand-in for the core engine's database handle: the head the DDL
// compiler reads comes first, as the core embeds it (its own first member is
// row encoding's head).
struct KIV_DB_S {
    KIV_DB_DDL_HEAD head;
    const char *name;
};
static_assert(offsetof(KIV_DB_S, head) == 0);

namespace kivtest {

// One raise as the error handle's user handler saw it.
struct Raised {
    KIV_RETCODE code;
    std::string info;
    std::string file;
    int32_t line;
    int32_t column;
};

// The error handle a session raises on.
class ErrorHandle {
  public:
    ErrorHandle() {
        EXPECT_EQ(sOKAY, kivErrorOpen(nullptr, &h));
        EXPECT_EQ(sOKAY, kivErrorSetUserHandler(h, record, this));
    }
    ~ErrorHandle() { EXPECT_EQ(sOKAY, kivErrorClose(h)); }
    ErrorHandle(const ErrorHandle &) = delete;
    ErrorHandle &operator=(const ErrorHandle &) = delete;

    // The info text, file, line and column the handle holds now.
    Raised last() const {
        const char *info = nullptr, *file = nullptr;
        int32_t line = -1, column = -1;
        (void)kivErrorInfoEx(h, nullptr, &info, nullptr, nullptr, nullptr, nullptr,
                             nullptr); // the status is read below
        EXPECT_EQ(sOKAY, kivErrorFileAndPosition(h, &file, &line, &column));
        return Raised{kivErrorStat(h), info != nullptr ? info : "", file != nullptr ? file : "", line, column};
    }

    KIV_ERR h = nullptr;
    std::vector<Raised> raised;
    std::optional<KIV_RETCODE> replaceWith; // what the handler returns instead of the code

  private:
    static KIV_RETCODE record(KIV_ERR hErr, KIV_RETCODE code, void *data) {
        auto *self = static_cast<ErrorHandle *>(data);
        Raised r = self->last();
        r.code = code;
        (void)hErr;
        self->raised.push_back(r);
        return self->replaceWith.value_or(code);
    }
};

// A session on the test grammar.
class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override { sessiontest::events().clear(); }
    void TearDown() override {
        if (ddl != nullptr) (void)ddlEndEx(ddl, KIV_FALSE, nullptr); // drops the session, whatever it holds
    }

    void open(const char *options = nullptr, SCH_INFO sch = nullptr, PSP_FILE_STREAM log = nullptr,
              const DDL_DYNAMIC_FCNS *dynamic = nullptr, const DDL_VALIDATE_FCNS *validate = nullptr) {
        ASSERT_EQ(sOKAY, ddlBegin("db", sch, cattag, log, nullptr, err.h, options, validate, dynamic, &ddl));
        ddl->yypdata->yytab = &sessiontest_tables;
        ddl->yypdata->yyacts = sessiontest_actions;
    }
    KIV_RETCODE exec(const char *text, uint32_t line = 1) { return ddlExecDirectEx(ddl, text, line); }
    // Ends the session (keep 0): it is gone afterwards.
    KIV_RETCODE end(SCH_INFO *cat) {
        KIV_DDL d = ddl;
        ddl = nullptr;
        return ddlEndEx(d, KIV_FALSE, cat);
    }

    ErrorHandle err;
    Tag cattag;
    KIV_DDL ddl = nullptr;
};

} // namespace kivtest
