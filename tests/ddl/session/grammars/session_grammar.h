// session_grammar.h - what the test grammar of the DDL session
// (sessiontest.y) shares with the tests that run it: the grammar's record
// and action function, the events its actions note, and the actions
// themselves, written against the session's interface the way the DDL
// grammar's actions are.
//
// The language: one statement per text, ended by the end of the text or by
// ";" and the end of the text:
//   (empty)                           nothing
//   CREATE TABLE name [REFERENCES other]
//       makes the schema when the session has none (the session's own), a
//       table with one NOT NULL INT32 column "id" and its drawer, enters it
//       as the current table, remembers a reference to `other` when no table
//       of that name exists (at the place `other` was written), tells live
//       DDL (createTable: a failure ends the statement here), and completes
//       the references waiting for `name`
//   ALTER TABLE name                  enters an existing table (eTABNOTFOUND
//                                     at the name otherwise) and tells live
//                                     DDL that its layout changes (convertCache)
//   CHECK n                           raises -n at the number
//   SET n                             raises the status n at the number
// Each action notes what it did in events().
#pragma once

#include <strings.h>

#include <string>
#include <vector>

#include "ddl/lexer/ddl_lexer.h"
#include "ddl/session/ddl_session.h"
#include "base/schema/schema.h"
#include "base/parse/yyparse.h"

extern const B_YYTABLES sessiontest_tables;
int16_t sessiontest_actions(B_PYYCONTEXT ctx, B_PYYSTYPE yypvt, int16_t ruleno, B_PYYSTYPE yyval);

namespace sessiontest {

// What the actions did, in order (one list per thread: each test clears it).
inline std::vector<std::string> &events() {
    thread_local std::vector<std::string> list;
    return list;
}

inline std::string where(const YYTOKPOS &pos) { return std::to_string(pos.line) + ":" + std::to_string(pos.column); }

inline SCH_TBL_INFO findTable(SCH_INFO sch, const char *name) {
    if (sch == nullptr) return nullptr;
    for (KIV_TBL_INDEX t = 1; t < sch->next_table; ++t)
        if (sch->tables[t] != nullptr && sch->tables[t]->name != nullptr && strcasecmp(sch->tables[t]->name, name) == 0)
            return sch->tables[t];
    return nullptr;
}

// Raises a failed building step at pos (ending the statement).
inline void check(KIV_DDL ddl, KIV_RETCODE rc, const YYTOKPOS *pos) {
    if (rc != sOKAY) (void)DDL_RAISE(ddl, rc, "building", pos); // unwinds to the statement
}

// A new drawer of the given type for item src of table tbl.
inline KIV_DRAWER newDrawer(KIV_DDL ddl, KIV_DRAWER_TYPE type, KIV_TBL_INDEX tbl, KIV_INDEX src, const YYTOKPOS *pos) {
    SCH_INFO sch = ddl->sch;
    const KIV_DRAWER d = sch->next_drawer;
    if (sch->max_drawer == d) check(ddl, sch_set_max_drawer(sch, d + 10), pos);
    SCH_DRAWER_INFO di = nullptr;
    check(ddl, sch_set_next_drawer(sch, d + 1), pos);
    check(ddl, sch_drawer_create(sch, d, &di), pos);
    check(ddl, sch_set_num_drawers(sch, sch->num_drawers + 1), pos);
    check(ddl, sch_drawer_set_type(di, type), pos);
    check(ddl, sch_drawer_set_source_table(di, tbl), pos);
    check(ddl, sch_drawer_set_source_item(di, src), pos);
    return d;
}

inline void createTable(B_PYYCONTEXT ctx, const YYSTYPE &name, const YYSTYPE &other) {
    auto ddl = static_cast<KIV_DDL>(ctx);
    const YYTOKPOS *pos = &name.pos;
    if (ddl->sch == nullptr) {
        SCH_INFO sch = nullptr;
        check(ddl, sch_create(&sch), pos);
        ddl->sch = sch;
        ddl->ownsSch = KIV_TRUE;
        ddl->alter_db = KIV_FALSE;
    }
    SCH_INFO sch = ddl->sch;
    if (findTable(sch, name.tok.tid) != nullptr) (void)DDL_RAISE(ddl, eDDL_DUPTABNAME, name.tok.tid, pos);
    const KIV_TBL_INDEX ndx = sch->next_table;
    if (sch->max_table == ndx) check(ddl, sch_set_max_table(sch, static_cast<KIV_TBL_INDEX>(ndx + 10)), pos);
    SCH_TBL_INFO t = nullptr;
    check(ddl, sch_set_next_table(sch, static_cast<KIV_TBL_INDEX>(ndx + 1)), pos);
    check(ddl, sch_tbl_create(sch, ndx, &t), pos);
    check(ddl, sch_set_num_tables(sch, static_cast<KIV_TBL_INDEX>(sch->num_tables + 1)), pos);
    check(ddl, sch_tbl_set_name(t, name.tok.tid), pos);
    check(ddl, sch_tbl_set_drawer(t, newDrawer(ddl, KIV_DRAWER_TABLE, ndx, ndx, pos)), pos);
    check(ddl, sch_tbl_set_max_cols(t, 1), pos);
    SCH_COL_INFO c = nullptr;
    check(ddl, sch_col_create(t, 0, &c), pos);
    check(ddl, sch_col_set_name(c, "id"), pos);
    check(ddl, sch_type_set_data_type(&c->type, KIV_INT32, ddlUnicode(ddl)), pos);
    check(ddl, sch_col_set_not_null(c, nullptr), pos);
    check(ddl, sch_tbl_set_num_cols(t, 1), pos);
    check(ddl, sch_tbl_set_next_col(t, 1), pos);
    ddlAddTable(ddl, t, KIV_TRUE);
    events().push_back(std::string("table ") + name.tok.tid);

    if (other.tok.tid != nullptr && findTable(sch, other.tok.tid) == nullptr) {
        auto *ref = static_cast<DDL_REF *>(ddlGetMem(ddl, ddl->ddltag, sizeof(DDL_REF)));
        AddForwardRef(ddl, other.tok.tid, 0, nullptr, ref, &other.pos);
        events().push_back(std::string("waits for ") + other.tok.tid + " at " + where(other.pos));
    }
    if (DDL_CALL_DYNAMIC(ddl, createTable, name.tok.tid, pos, t)) events().push_back("told createTable");
    while (FORWARD_REF *f = ddlFindForwardRef(ddl, name.tok.tid)) {
        events().push_back(std::string("completes ") + f->pktabname + " from " + std::to_string(f->line) + ":" +
                           std::to_string(f->column));
        ddlRemoveForwardRef(ddl, f);
    }
}

inline void alterTable(B_PYYCONTEXT ctx, const YYSTYPE &name) {
    auto ddl = static_cast<KIV_DDL>(ctx);
    SCH_TBL_INFO t = findTable(ddl->sch, name.tok.tid);
    if (t == nullptr) (void)DDL_RAISE(ddl, eTABNOTFOUND, name.tok.tid, &name.pos);
    ddlAddTable(ddl, t, KIV_FALSE);
    ddl->stype = ddlALTTABLE;
    events().push_back(std::string("alter ") + name.tok.tid);
    if (DDL_CALL_DYNAMIC(ddl, convertCache, name.tok.tid, &name.pos, t)) events().push_back("told convertCache");
}

inline void raise(B_PYYCONTEXT ctx, KIV_RETCODE code, const YYSTYPE &at) {
    auto ddl = static_cast<KIV_DDL>(ctx);
    (void)DDL_RAISE(ddl, code, "raised by the statement", &at.pos);
    events().push_back("went on after the raise");
}

} // namespace sessiontest
