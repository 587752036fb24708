// opt_tables_run.h - the fixture of the access-table and expression-table
// tests: a database with a table of every key kind (row-id primary key, a
// two-column key, a hash key, a descending key, a text key), an owner and
// a member table joined by a reference, and a table without keys; query
// blocks opened and WHERE trees built the way the grammar's actions build
// them, inside a prepare frame; and the optimizer's tables rendered as
// text so that a case states what it expects in one line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "cost_run.h"
#include "kivvalue.h"
#include "psp/tag_new.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/optimizer/optimizer.h"
#include "sql/zsql_optimizer.h"
#include "sql/zsqlsys.h"

namespace kivtest {

inline constexpr char kOptTablesDdl[] =
    "CREATE TABLE t (r ROWID PRIMARY KEY, a INT32, b INT32, h INT32, d INT32, c CHAR(10), w WCHAR(10), n INT32,\n"
    "  KEY (a, b), UNIQUE USING HASH (h), KEY (d DESC), KEY (c));\n"
    "CREATE TABLE o (id INT32 PRIMARY KEY, name CHAR(10));\n"
    "CREATE TABLE m (oid INT32 REFERENCES o, v INT32, x INT32, KEY (v));\n"
    "CREATE TABLE u (p INT32, q INT32);\n"
    "CREATE TABLE g (gid INT32 PRIMARY KEY);\n"
    "CREATE TABLE k2 (kid INT32 PRIMARY KEY, FOREIGN KEY (kid) REFERENCES g);\n"
    "CREATE TABLE j (jk INT32 REFERENCES k2);\n";

class OptTablesTest : public CostTest {
  protected:
    void SetUp() override {
        CostTest::SetUp();
        open(kOptTablesDdl, "opttables");
    }

    // A query block over tables (each "table" or "table correlation"),
    // its WHERE being parsed.
    static SELECT_DATA *block(PARSE_STATE *psp, const std::vector<const char *> &tables, bool subquery = false,
                              uint32_t stype = sqlSELECT) {
        SELECT_DATA *sdp = sscSelectInit(stype, psp);
        if (subquery) sdp->state |= ZSQL_BLK_SUBQUERY;
        enterTables(psp, sdp, tables);
        sdp->state = (sdp->state & ~ZSQL_BLK_SELECT_LIST) | ZSQL_BLK_FROM_WHERE;
        return sdp;
    }

    // A column "name" or "qualifier.name" read by the current block.
    static EXPR_PTR col(PARSE_STATE *psp, const char *spec) {
        std::string qual;
        std::string name = spec;
        if (const size_t dot = name.find('.'); dot != std::string::npos) {
            qual = name.substr(0, dot);
            name = name.substr(dot + 1);
        }
        KIV_VALUE v;
        kiv_valueInit(&v);
        sscSelTabColRef(qual.empty() ? nullptr : qual.c_str(), name.c_str(), kiv::expr::currentBlock(psp), &v);
        EXPECT_TRUE(v.type == KIV_COLREF || v.type == KIV_OUTERREF) << spec;
        EXPR_PTR e{};
        sscExprLeaf(v.type == KIV_OUTERREF ? OP_OREAD : OP_READ, &v, nullptr, &e, psp);
        return e;
    }
    static EXPR_PTR num(PARSE_STATE *psp, int32_t n) {
        KIV_VALUE v;
        kiv_valueInit(&v);
        kiv_valueSetInt32(&v, n);
        EXPR_PTR e{};
        sscExprLeaf(OP_VALUE, &v, nullptr, &e, psp);
        return e;
    }
    static EXPR_PTR text(PARSE_STATE *psp, const char *s) {
        KIV_VALUE v;
        sscStringLiteral(kiv::tagStrdup(psp->parsetag, s), &v);
        EXPR_PTR e{};
        sscExprLeaf(OP_VALUE, &v, nullptr, &e, psp);
        return e;
    }
    static EXPR_PTR null(PARSE_STATE *psp) {
        KIV_VALUE v;
        kiv_valueInitAndSetNull(&v);
        EXPR_PTR e{};
        sscExprLeaf(OP_VALUE, &v, nullptr, &e, psp);
        return e;
    }
    static EXPR_PTR param(PARSE_STATE *psp) {
        EXPR_PTR e{};
        const YYTOKPOS pos{};
        sscParamMarker(psp, nullptr, &pos, &e);
        return e;
    }
    static EXPR_PTR node(PARSE_STATE *psp, OP_CODE op, EXPR_PTR l, EXPR_PTR r) {
        EXPR_PTR e{};
        sscExprNode(op, &l, &r, &e, psp);
        return e;
    }
    static EXPR_PTR all(PARSE_STATE *psp, std::initializer_list<EXPR_PTR> terms) {
        EXPR_PTR out{};
        for (EXPR_PTR t : terms) out = out.type == X_NULL ? t : node(psp, OP_AND, out, t);
        return out;
    }
    static EXPR_PTR outerJoin(PARSE_STATE *psp, EXPR_PTR preserved, EXPR_PTR inner) {
        EXPR_PTR e{};
        sscExprOuterJoin(&preserved, &inner, &e, psp);
        return e;
    }
    static EXPR_PTR between(PARSE_STATE *psp, OP_CODE op, bool symmetric, EXPR_PTR v, EXPR_PTR lo, EXPR_PTR hi) {
        EXPR_PTR e{};
        sscBetween(psp, op, symmetric ? 1 : 0, &v, &lo, &hi, &e);
        return e;
    }
    static EXPR_PTR like(PARSE_STATE *psp, EXPR_PTR v, EXPR_PTR pattern, const char *escape = nullptr) {
        EXPR_PTR e{};
        YYSTYPE esc{};
        if (escape != nullptr) esc.tok.tstr = kiv::tagStrdup(psp->parsetag, escape);
        sscLike(psp, OP_LIKE, &v, &pattern, escape != nullptr ? &esc : nullptr, &e);
        return e;
    }
    static EXPR_PTR in(PARSE_STATE *psp, EXPR_PTR v, std::initializer_list<EXPR_PTR> items) {
        EXPR_PTR list{};
        for (EXPR_PTR item : items) sscExprList(&item, list.type == X_NULL ? nullptr : &list, &list, psp);
        EXPR_PTR e{};
        sscExprInOrArray(OP_IN, &v, &list, &e, psp);
        return e;
    }
    static EXPR_PTR nullTest(PARSE_STATE *psp, OP_CODE op, EXPR_PTR v) {
        EXPR_PTR e{};
        sscExprLeaf(op, nullptr, &v, &e, psp);
        return e;
    }

    // Ends the WHERE of sdp with where and builds the access table and the
    // expression table as the plan front does.
    static void tables(SELECT_DATA *sdp, EXPR_PTR where) {
        sdp->whereexpr = where;
        sdp->state &= ~ZSQL_BLK_FROM_WHERE;
        buildAccessTable(sdp);
        buildExprTable(sdp, &sdp->whereexpr, OPT_SELECTIVITY);
    }

    // The referenced column "table.name" of sdp (table: its entry's
    // correlation or table name), -1 when the block does not read it.
    int16_t ref(const SELECT_DATA *sdp, const char *spec) const {
        for (uint16_t i = 0; i < sdp->notcols; ++i)
            if (columnName(sdp, static_cast<int16_t>(i)) == spec) return static_cast<int16_t>(i);
        return -1;
    }

    // "table.name" of referenced column crno, "-" for -1; an outer
    // reference as "^name".
    std::string columnName(const SELECT_DATA *sdp, int16_t crno) const {
        if (crno < 0) return "-";
        const CREF_DATA &c = sdp->tcols[crno];
        if (c.outerref >= 0) return std::string("^") + c.colname;
        return entryName(sdp, c.tabdataNdx) + "." + c.colname;
    }

    std::string entryName(const SELECT_DATA *sdp, int16_t t) const {
        const TABLE_ACCESS &ta = sdp->tabdata[t];
        if (ta.corrnm != nullptr) return ta.corrnm;
        return lower(sch_tbl_name(schemaTable(ta)));
    }

    // The schema keeps names in capitals; the cases write them as queries do.
    static std::string lower(const char *name) {
        std::string out = name != nullptr ? name : "";
        for (char &ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return out;
    }

    SCH_TBL_INFO_C schemaTable(const TABLE_ACCESS &ta) const {
        return sch_table(hdbc_->dbs[ta.dbno].hDb->sch, ta.tblNdx);
    }

    // One access entry as "k t[a,b]: a -": its kind, its table, the
    // columns of its key or reference in the schema and the query's column
    // at each position; " covers" when binds_table, " updated" when so.
    std::string accessText(const SELECT_DATA *sdp, const OPT_ACC_DATA &acc) const {
        std::string out(1, acc.type);
        const TABLE_ACCESS &ta = sdp->tabdata[acc.tabdataNdx];
        out += " " + entryName(sdp, acc.tabdataNdx) + "[";
        SCH_TBL_INFO_C tbl = schemaTable(ta);
        if (acc.type == OPT_ACC_REF) {
            SCH_REF_INFO_C ri = sch_get_ref_by_index(tbl, acc.accNdx);
            for (uint16_t i = 0; ri != nullptr && i < sch_ref_num_cols(ri); ++i)
                out += std::string(i > 0 ? "," : "") + lower(sch_col_name(sch_ref_col(ri, i)));
        } else {
            SCH_KEY_INFO_C ki = sch_get_key_by_index(tbl, acc.accNdx);
            for (uint16_t i = 0; ki != nullptr && i < sch_key_num_elems(ki); ++i)
                out += std::string(i > 0 ? "," : "") + lower(sch_col_name(sch_elem_col(sch_key_elem_c(ki, i))));
        }
        out += "]:";
        for (uint16_t p = 0; p < acc.nocols; ++p) {
            const int16_t crno = acc.tcols[p];
            out += " " + (crno < 0 ? std::string("-") : std::string(sdp->tcols[crno].colname));
        }
        if (acc.binds_table != 0) out += " covers";
        if (acc.updated != 0) out += " updated";
        return out;
    }

    std::vector<std::string> accessTexts(const SELECT_DATA *sdp) const {
        std::vector<std::string> out;
        const OPTZR_DATA *optdp = optimizerOf(const_cast<SELECT_DATA *>(sdp));
        for (uint16_t a = 0; optdp != nullptr && a < optdp->accsz; ++a)
            out.push_back(accessText(sdp, optdp->access[a]));
        return out;
    }

    // The access maps of the block's columns as "name=0x0004 ...", columns
    // without a map left out.
    std::string mapsText(const SELECT_DATA *sdp) const {
        std::string out;
        for (uint16_t i = 0; i < sdp->notcols; ++i) {
            const CREF_DATA &c = sdp->tcols[i];
            if (c.accmap == 0) continue;
            char hex[8];
            static const char digits[] = "0123456789abcdef";
            hex[0] = '0';
            hex[1] = 'x';
            for (int k = 0; k < 4; ++k) hex[2 + k] = digits[(c.accmap >> (12 - 4 * k)) & 0xF];
            hex[6] = '\0';
            if (!out.empty()) out += " ";
            out += columnName(sdp, static_cast<int16_t>(i)) + "=" + hex;
        }
        return out;
    }

    // One expression entry as "2 = t.a -": usability, operator, the
    // columns of its sides, " join" for a join and " <n" for a copy of
    // entry n.
    std::string exprText(const SELECT_DATA *sdp, const OPT_EXPR_DATA &e) const {
        std::string out = std::to_string(e.optable) + " " + opName(e.op) + " " + columnName(sdp, e.depcols[0]) + " " +
                          columnName(sdp, e.depcols[1]);
        if (e.join != 0) out += " join";
        if (e.redundant >= 0) out += " <" + std::to_string(e.redundant);
        return out;
    }

    std::vector<std::string> exprTexts(const SELECT_DATA *sdp) const {
        std::vector<std::string> out;
        const OPTZR_DATA *optdp = optimizerOf(const_cast<SELECT_DATA *>(sdp));
        for (uint16_t i = 0; optdp != nullptr && i < optdp->exprcnt; ++i) out.push_back(exprText(sdp, optdp->expr[i]));
        return out;
    }

    static std::string opName(OP_CODE op) {
        switch (op) {
            case OP_EQ:
                return "=";
            case OP_NE:
                return "<>";
            case OP_LT:
                return "<";
            case OP_LE:
                return "<=";
            case OP_GT:
                return ">";
            case OP_GE:
                return ">=";
            case OP_STAREQ:
                return "*=";
            case OP_LIKE:
                return "LIKE";
            case OP_BETWEEN:
                return "BETWEEN";
            case OP_NOTBETWEEN:
                return "NOTBETWEEN";
            case OP_IN:
                return "IN";
            case OP_IS:
                return "IS";
            case OP_NOTIS:
                return "NOTIS";
            default:
                return "op" + std::to_string(static_cast<int>(op));
        }
    }

    static int32_t intOf(const KIV_VALUE *v) {
        EXPECT_NE(nullptr, v);
        return v != nullptr ? v->vt.i32v : 0;
    }
};

} // namespace kivtest
