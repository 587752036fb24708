// ddl_session_fault_test.cpp - a DDL session under failure injection
// (tests/support/fault_loop.h): opening one with options, a compile that
// builds a schema of its own over two statements with a forward reference,
// and live DDL over a schema the caller gives. Every allocation of the call
// fails in turn; each failure must come back as a code, leave no memory tag
// behind and leave the caller's schema as it was, and the call must succeed
// when tried again.
#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <string>

#include "ddl/catalog/cat_generate.h"
#include "catalog_fixture.h"
#include "ddl/session/ddl_session.h"
#include "fault_loop.h"
#include "grammars/session_grammar.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "ddl/entry/ddl_begin.h"

namespace {
namespace ddl_session_fault_test {

using kivtest::FaultCase;
using kivtest::FaultSubject;

// An error handle of its own, closed with the attempt.
struct Handle {
    KIV_ERR h = nullptr;
    KIV_RETCODE open() { return kivErrorOpen(nullptr, &h); }
    ~Handle() {
        if (h != nullptr) {
            EXPECT_EQ(sOKAY, kivErrorClose(h));
        }
    }
};

std::string flag(KIV_BOOL_T b) { return b ? "1" : "0"; }
std::string text(const char *s) { return s != nullptr ? s : "(none)"; }

// The tables of a schema with the layout finalizing gives them.
std::string tablesOf(SCH_INFO sch) {
    if (sch == nullptr) return "no schema";
    std::string out;
    for (KIV_TBL_INDEX t = 1; t < sch->next_table; ++t) {
        SCH_TBL_INFO ti = sch->tables[t];
        if (ti == nullptr) continue;
        out += text(ti->name) + "(" + std::to_string(ti->next_col) + " cols, " + std::to_string(sch_tbl_byte_len(ti)) +
               " bytes) ";
    }
    return out + "refs " + std::to_string(sch->num_refs);
}

// The catalog document of a schema: everything a reader of it sees.
KIV_RETCODE appendPrint(void *catf, const char *format, ...) PSP_PRINTF_LIKE(2, 3);
KIV_RETCODE appendPrint(void *catf, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char buf[4096];
    const int n = psp_vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return eFILEIO;
    static_cast<std::string *>(catf)->append(buf, static_cast<size_t>(n));
    return sOKAY;
}

std::string documentOf(SCH_INFO sch) {
    std::string doc;
    EXPECT_EQ(sOKAY, catGenerate(sch, appendPrint, &doc));
    return doc + "\n" + tablesOf(sch);
}

FaultCase beginCase() {
    FaultCase c;
    c.name = "DdlBeginWithOptions";
    c.make = [](PSP_UNWIND_TARGET *) {
        struct Fixture {
            Handle err;
            KIV_DDL ddl = nullptr;
            ~Fixture() {
                if (ddl != nullptr) (void)ddlEndEx(ddl, KIV_FALSE, nullptr); // nothing built: ends with eBADCAT
            }
        };
        auto fx = std::make_shared<Fixture>();
        EXPECT_EQ(sOKAY, fx->err.open());
        FaultSubject s;
        s.op = [fx] {
            return ddlBegin("db", nullptr, nullptr, nullptr, nullptr, fx->err.h,
                            "namespace=ns_;locale=\"C\";overwrite=yes;unicode=1", nullptr, nullptr, &fx->ddl);
        };
        s.dump = [fx]() -> std::string {
            KIV_DDL d = fx->ddl;
            if (d == nullptr) return "no session";
            return text(d->dbname) + " " + text(d->nmspace) + " " + text(d->locale) + " " + flag(d->overwrite_ok) +
                   flag(d->unicode_enabled) + flag(d->alter_db);
        };
        s.keep = fx;
        return s;
    };
    return c;
}

// A compile: the session makes its own schema over two statements, the
// first referring to the table the second creates, and hands it out.
FaultCase compileCase() {
    FaultCase c;
    c.name = "DdlSessionBuildsItsSchema";
    c.make = [](PSP_UNWIND_TARGET *) {
        struct Fixture {
            SCH_INFO cat = nullptr;
            ~Fixture() { sch_destroy(cat); }
        };
        auto fx = std::make_shared<Fixture>();
        FaultSubject s;
        s.op = [fx] {
            sessiontest::events().clear();
            Handle err;
            KIV_TRY(err.open());
            KIV_DDL ddl = nullptr;
            KIV_TRY(ddlBegin("db", nullptr, nullptr, nullptr, nullptr, err.h, "unicode=1", nullptr, nullptr, &ddl));
            ddl->yypdata->yytab = &sessiontest_tables;
            ddl->yypdata->yyacts = sessiontest_actions;
            KIV_RETCODE rc = ddlExecDirectEx(ddl, "CREATE TABLE a REFERENCES b", 1);
            if (rc == sOKAY) rc = ddlExecDirectEx(ddl, "CREATE TABLE b;", 2);
            // A failed compile still ends its session, handing out nothing.
            const KIV_RETCODE ended = ddlEndEx(ddl, KIV_FALSE, rc == sOKAY ? &fx->cat : nullptr);
            return rc != sOKAY ? rc : ended;
        };
        s.dump = [fx] { return tablesOf(fx->cat); };
        s.keep = fx;
        return s;
    };
    return c;
}

// Live DDL: the caller's schema, a table altered by two statements, the
// session ended with the same schema handed back.
FaultCase liveCase() {
    FaultCase c;
    c.name = "DdlSessionOnTheCallersSchema";
    c.make = [](PSP_UNWIND_TARGET *) {
        struct Fixture {
            SCH_INFO sch = nullptr;
            ~Fixture() { sch_destroy(sch); }
        };
        auto fx = std::make_shared<Fixture>();
        EXPECT_EQ(sOKAY, sch_read_database_schema(&fx->sch, nullptr, kivtest::kReferenceCatalog, KIV_TRUE));
        FaultSubject s;
        s.op = [fx] {
            Handle err;
            KIV_TRY(err.open());
            KIV_DDL ddl = nullptr;
            KIV_TRY(ddlBegin(nullptr, fx->sch, nullptr, nullptr, nullptr, err.h, nullptr, nullptr, nullptr, &ddl));
            ddl->yypdata->yytab = &sessiontest_tables;
            ddl->yypdata->yyacts = sessiontest_actions;
            KIV_RETCODE rc = ddlExecDirectEx(ddl, "ALTER TABLE owner", 1);
            if (rc == sOKAY) rc = ddlExecDirectEx(ddl, "alter table \"OWNER\";", 2);
            SCH_INFO cat = nullptr;
            const KIV_RETCODE ended = ddlEndEx(ddl, KIV_FALSE, &cat);
            if (rc == sOKAY && ended == sOKAY) {
                EXPECT_EQ(fx->sch, cat);
            }
            return rc != sOKAY ? rc : ended;
        };
        s.dump = [fx] { return documentOf(fx->sch); };
        s.tags = {fx->sch->tag};
        s.keep = fx;
        return s;
    };
    return c;
}

class DdlSessionFaultInjection : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DdlSessionFaultInjection, FailureLeavesThingsAsTheyWere) { kivtest::runFaultLoop(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Session, DdlSessionFaultInjection, ::testing::Values(beginCase(), compileCase(), liveCase()),
                         [](const ::testing::TestParamInfo<FaultCase> &p) { return p.param.name; });

} // namespace ddl_session_fault_test
} // namespace
