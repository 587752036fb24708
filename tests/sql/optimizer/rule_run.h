// rule_run.h - query blocks with their optimizer tables made by hand for
// the tests of the access rules and the ordering: a block over FROM tables
// and referenced columns named "table.column", the access entries of the
// tables' keys and references for those columns (as the access table pass
// makes them: row-id, hash and other keys, references, access maps, the
// entries an UPDATE's target columns mark updated, binds_table), and the
// expression table from a compact list of predicates. The rules are read
// back as one line of text each, so a case compares whole rules.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "../compiler/select_run.h"
#include "base/schema/schema.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivvalue.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/optimizer/optimizer.h"
#include "sql/zsql_optimizer.h"
#include "sql/zsqlsys.h"

namespace kivtest {

// One predicate: `col op rhs` where rhs is another referenced column
// ("t.c") or, when NULL, a constant (an INT32 value, or the pattern of a
// LIKE, or an IN list of `nvals` values).
struct RulePred {
    // The arguments are positional, so a LIKE case has to spell out rhs and both multipliers to
    // reach the pattern, as in {OP_LIKE, "k.s", nullptr, 0.1, 0.1, "ab%"}. The constructor is not
    // explicit, which lets cases write predicates as plain brace lists.
    RulePred(OP_CODE op_, const char *col_, const char *rhs_ = nullptr, double emult0_ = 0.1, double emult1_ = 0.1,
             const char *pattern_ = nullptr, int16_t optable_ = OPT_ACCESS)
        : op(op_), col(col_), rhs(rhs_), emult0(emult0_), emult1(emult1_), pattern(pattern_), optable(optable_) {}
    OP_CODE op;
    const char *col;
    const char *rhs;
    double emult0;
    // Used only when rhs names a column; exprTable stores 0.0 for the right side of a predicate
    // with a constant.
    double emult1;
    // Ignored when rhs is given, because exprTable goes on to the next predicate before it makes
    // any constant.
    const char *pattern;
    int16_t optable;
};

// What a test gives to make a block.
struct RuleBlockDef {
    // Only the first three members can be given in a brace list; a test sets stype, updated, rows
    // and realAccess on the object afterwards. The vectors hold the pointers, not the text, so
    // names must outlive the definition, as string literals do.
    RuleBlockDef(std::vector<const char *> tables_, std::vector<const char *> columns_,
                 std::vector<RulePred> preds_ = {})
        : tables(std::move(tables_)), columns(std::move(columns_)), preds(std::move(preds_)) {}
    std::vector<const char *> tables;  // "table" or "table corr"
    std::vector<const char *> columns; // referenced columns "corr.column"
    std::vector<RulePred> preds;
    uint32_t stype = sqlSELECT;
    // Takes effect on the hand-made access entries only when stype is sqlUPDATE, since isUpdated
    // answers false for other statements.
    std::vector<const char *> updated; // UPDATE targets "corr.column"
    // Matched to tables by position: with two tables and rows = {1000}, the second table gets 1.
    std::vector<uint64_t> rows;        // norows per table (1 when absent)
    bool realAccess = false;           // the access table by buildAccessTable
};

// A test calls makeBlock inside the callback it gives to run, hands the block to buildRuleTable,
// and reads the rules back through activeRules or ruleNamed. The block, its names and its tables
// are allocated on the parse tag, so a test copies out strings or numbers rather than keeping
// pointers into the block.
class RuleBlockTest : public SelectBlockTest {
  protected:
    void openRules(const char *ddl, const char *name) { openDatabase(ddl, name); }

    // The block of def with its access and expression tables, built in
    // psp's parse tag.
    SELECT_DATA *makeBlock(PARSE_STATE *psp, const RuleBlockDef &def) {
        auto *sdp = kiv::tagNew<SELECT_DATA>(psp->parsetag);
        sdp->psp = psp;
        sdp->stype = def.stype;
        std::strcpy(sdp->file, "rules");
        sdp->line = 1;
        sdp->column = 1;
        std::vector<const char *> tables = def.tables;
        enterTables(psp, sdp, tables);
        // The cases name every table by what they wrote: a table without
        // a correlation name answers to its name as written.
        for (uint16_t t = 0; t < sdp->notabs; ++t)
            if (sdp->tabdata[t].corrnm == nullptr) sdp->tabdata[t].corrnm = kiv::tagStrdup(psp->parsetag, tables[t]);
        // An entry of rows is looked up only when its position exists, so a short or empty list is
        // valid.
        for (uint16_t t = 0; t < sdp->notabs; ++t) {
            sdp->tabdata[t].stepno = -1;
            sdp->tabdata[t].norows = t < def.rows.size() ? def.rows[t] : 1;
        }
        sdp->notcols = static_cast<uint16_t>(def.columns.size());
        sdp->maxtcols = sdp->notcols;
        // At least one element is allocated, so tcols is an array even for a block without
        // referenced columns.
        sdp->tcols = kiv::tagNewArray<CREF_DATA>(psp->parsetag, std::max<size_t>(sdp->notcols, 1));
        // The correlation names must be filled in before this loop: resolve compares each of them
        // with a std::string, which cannot be compared with a null pointer.
        for (uint16_t c = 0; c < sdp->notcols; ++c) resolve(sdp, def.columns[c], &sdp->tcols[c]);
        if (!def.updated.empty()) {
            sdp->norcols = static_cast<uint16_t>(def.updated.size());
            sdp->ucols = kiv::tagNewArray<RCOL_DATA>(psp->parsetag, sdp->norcols);
            // An updated column need not be among the referenced columns. It is resolved into a
            // scratch CREF_DATA, from which only the table and column indexes are kept.
            for (uint16_t u = 0; u < sdp->norcols; ++u) {
                CREF_DATA cr{};
                resolve(sdp, def.updated[u], &cr);
                sdp->ucols[u].tblNdx = cr.tblNdx;
                sdp->ucols[u].colNdx = cr.colNdx;
                sdp->ucols[u].tcolno = -1;
            }
        }
        OPTZR_DATA *o = nullptr;
        if (def.realAccess) {
            // The access table pass reads an UPDATE's SET list from the
            // result columns: each names the changed column by its index.
            if (!def.updated.empty()) {
                sdp->rcols = kiv::tagNewArray<EXPR_DATA>(psp->parsetag, sdp->norcols);
                for (uint16_t u = 0; u < sdp->norcols; ++u) {
                    sdp->rcols[u].colno = sdp->ucols[u].colNdx;
                    sdp->rcols[u].tcolno = -1;
                }
            }
            // The pass makes the optimizer data itself, so it is fetched afterwards; the other
            // branch has to create it before accessTable can fill it.
            buildAccessTable(sdp);
            o = optimizerOf(sdp);
        } else {
            o = newOptimizer(sdp);
            accessTable(sdp, o);
        }
        // With no predicates the expression table is left alone, so a test can run buildExprTable
        // on a WHERE tree instead.
        if (!def.preds.empty()) exprTable(sdp, o, def.preds);
        return sdp;
    }

    // The referenced column named "corr.column".
    static int16_t crno(const SELECT_DATA *sdp, const char *name) {
        // The result is the column's position in the definition's column list. The name has to
        // match as written there, correlation name included.
        for (uint16_t c = 0; c < sdp->notcols; ++c) {
            if (colName(sdp, static_cast<int16_t>(c)) == name) return static_cast<int16_t>(c);
        }
        ADD_FAILURE() << "no referenced column " << name;
        return -1;
    }

    // "corr.column" of a referenced column, "~corr.column" for ~c.
    static std::string colName(const SELECT_DATA *sdp, int16_t c) {
        // The complement is used rather than the minus sign so that column 0 can be marked too: ~0
        // is -1, and ~(-1) gives 0 back. A descending k.d at index 0 therefore prints as "~k.d".
        if (c < 0) return "~" + colName(sdp, static_cast<int16_t>(~c));
        const CREF_DATA &cr = sdp->tcols[c];
        return std::string(cr.tabname) + "." + cr.colname;
    }

    static std::string tableName(const SELECT_DATA *sdp, int16_t t) {
        // A negative table index means no table, which keeps describe from indexing tabdata with
        // it.
        if (t < 0) return "-";
        const TABLE_ACCESS &ta = sdp->tabdata[t];
        return ta.corrnm != nullptr ? ta.corrnm : "?";
    }

    static const char *methodName(int32_t m) {
        // These names are the first word of each expected rule text, so renaming one changes what
        // the cases must say. A method without a case here prints as "?" and fails the comparison
        // instead of being hidden.
        switch (m) {
            case xpVIRTUAL:
                return "VIRTUAL";
            case xpDBASCAN:
                return "DBASCAN";
            case xpDBAFIND:
                return "DBAFIND";
            case xpDBALIST:
                return "DBALIST";
            case xpDBATHRU:
                return "DBATHRU";
            case xpFINDOWN:
                return "FINDOWN";
            case xpNEXTMEM:
                return "NEXTMEM";
            case xpKEYFIND:
                return "KEYFIND";
            case xpKEYSCAN:
                return "KEYSCAN";
            case xpKEYLIST:
                return "KEYLIST";
            case xpKEYLIKE:
                return "KEYLIKE";
            case xpKEYTHRU:
                return "KEYTHRU";
            default:
                return "?";
        }
    }

    // One rule as "METHOD table[#key|@ref] [<dep] bind(..) dep(..) expr(..)
    // sort(..) [keep] [rev] [oj]": the key or reference is its index in its
    // table, lists stop at their last entry and show a free position as -.
    static std::string describe(const SELECT_DATA *sdp, const OPT_RULE_DATA &rp) {
        // The cast only satisfies optimizerOf's parameter type; nothing is written through the
        // pointer here.
        const OPTZR_DATA *o = optimizerOf(const_cast<SELECT_DATA *>(sdp));
        std::string s = methodName(rp.rtype);
        s += " " + tableName(sdp, rp.rbinds);
        // accno picks the entry in the block's access table, but the number printed is accNdx, the
        // position within the table's own keys or references. The hash key on g is the fifth key
        // of k, so it prints as k#4 however many entries come before it.
        if (rp.accno >= 0) {
            const OPT_ACC_DATA &a = o->access[rp.accno];
            s += (a.type == OPT_ACC_REF ? "@" : "#") + std::to_string(a.accNdx);
        } else if (rp.rtype == xpFINDOWN || rp.rtype == xpNEXTMEM) {
            // These two methods carry the reference index in the rule itself when accno is unset.
            // For FINDOWN the printed table is the owner while the number counts the member's
            // references: in "FINDOWN o@0 <m" the reference belongs to m.
            s += "@" + std::to_string(rp.accNdx);
        }
        if (rp.rdep >= 0) s += " <" + tableName(sdp, rp.rdep);
        // Appends one labelled list to s, or nothing when all positions are free. With depcols
        // {-1, w, -1, ...} the last used position is 1, so the text is dep(-,m.w): the inner gap
        // stays visible and the free tail is cut. cols selects column names over plain expression
        // numbers.
        auto list = [&](const char *label, const int16_t *v, int n, bool cols) {
            int last = -1;
            for (int i = 0; i < n; ++i) {
                if (v[i] >= 0) last = i;
            }
            if (last < 0) return;
            s += std::string(" ") + label + "(";
            for (int i = 0; i <= last; ++i) {
                if (i > 0) s += ",";
                if (v[i] < 0)
                    s += "-";
                else
                    s += cols ? colName(sdp, v[i]) : std::to_string(v[i]);
            }
            s += ")";
        };
        list("bind", rp.bindcols, OPT_MAX_COLS, true);
        list("dep", rp.depcols, OPT_MAX_COLS, true);
        list("expr", rp.exprno, OPT_MAX_COLS, false);
        // This list cannot go through the lambda above, which takes negative entries as free: a
        // descending sort column is stored as ~c and is negative. The count nocols says where the
        // list ends instead.
        if (rp.nocols > 0) {
            s += " sort(";
            for (int i = 0; i < rp.nocols; ++i) s += (i > 0 ? "," : "") + colName(sdp, rp.sortcols[i]);
            s += ")";
        }
        if (rp.preserve) s += " keep";
        if (rp.reverse) s += " rev";
        if (rp.outer_join) s += " oj";
        return s;
    }

    // The active rules, each described, sorted.
    static std::vector<std::string> activeRules(const SELECT_DATA *sdp) {
        // Sorting makes the comparison independent of the order in which rules are made. Equal
        // descriptions are kept, so a rule made twice shows up as a difference.
        const OPTZR_DATA *o = optimizerOf(const_cast<SELECT_DATA *>(sdp));
        std::vector<std::string> out;
        for (uint16_t i = 0; i < o->rulesz; ++i) {
            // A negative rtype marks a slot that holds no live rule; such slots stay in the array
            // and are skipped.
            if (o->rule[i].rtype >= 0) out.push_back(describe(sdp, o->rule[i]));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The active rule of that description's start ("METHOD table..."),
    // which must be the only one.
    static const OPT_RULE_DATA *ruleNamed(const SELECT_DATA *sdp, const std::string &prefix) {
        // Returns a pointer into the rule array, so it is to be used once the rules are built, as
        // the array can grow while rules are added. Without a match the result is null and the
        // caller must check it before reading fields.
        const OPTZR_DATA *o = optimizerOf(const_cast<SELECT_DATA *>(sdp));
        const OPT_RULE_DATA *found = nullptr;
        for (uint16_t i = 0; i < o->rulesz; ++i) {
            // rfind with position 0 tests only the start of the text. The prefix "KEYFIND k#0"
            // therefore matches both a lookup by constants and one that depends on another table,
            // and a caller that has both needs a longer prefix.
            if (o->rule[i].rtype < 0 || describe(sdp, o->rule[i]).rfind(prefix, 0) != 0) continue;
            EXPECT_EQ(nullptr, found) << "two rules " << prefix;
            found = &o->rule[i];
        }
        EXPECT_NE(nullptr, found) << "no rule " << prefix;
        return found;
    }

  private:
    static SCH_TBL_INFO_C schemaTable(const SELECT_DATA *sdp, int16_t t) {
        const TABLE_ACCESS &ta = sdp->tabdata[t];
        // Here t is the position in FROM, while tblNdx is the table's index in the schema of its
        // database; the two are not interchangeable.
        return sch_table(sdp->psp->hdbc->dbs[ta.dbno].hDb->sch, ta.tblNdx);
    }

    // The return type has to be void because the ASSERT macros leave the function with a plain
    // return.
    static void resolve(SELECT_DATA *sdp, const char *name, CREF_DATA *cr) {
        const std::string full = name;
        const size_t dot = full.find('.');
        ASSERT_NE(std::string::npos, dot) << name;
        const std::string corr = full.substr(0, dot);
        const std::string col = full.substr(dot + 1);
        *cr = CREF_DATA{};
        cr->outerref = -1;
        cr->rsltref = -1;
        // The starting value is negative so that the check after the loop catches a correlation
        // name that matches no table.
        cr->tabdataNdx = -2;
        for (uint16_t t = 0; t < sdp->notabs; ++t) {
            if (corr == sdp->tabdata[t].corrnm) cr->tabdataNdx = static_cast<int16_t>(t);
        }
        ASSERT_GE(cr->tabdataNdx, 0) << name;
        const TABLE_ACCESS &ta = sdp->tabdata[cr->tabdataNdx];
        SCH_COL_INFO_C c = sch_find_col_by_name(schemaTable(sdp, cr->tabdataNdx), col.c_str());
        ASSERT_NE(nullptr, c) << name;
        // tabname takes the correlation name, not the table's name, so colName gives back the text
        // that the test wrote and crno can find it.
        cr->tabname = kiv::tagStrdup(sdp->psp->parsetag, corr.c_str());
        cr->colname = kiv::tagStrdup(sdp->psp->parsetag, col.c_str());
        cr->dbno = ta.dbno;
        cr->tblNdx = ta.tblNdx;
        cr->colNdx = static_cast<uint16_t>(sch_col_ndx(c));
        cr->type = sch_col_data_type(c);
    }

    static bool isUpdated(const SELECT_DATA *sdp, const CREF_DATA &cr) {
        if (sdp->stype != sqlUPDATE) return false;
        for (uint16_t u = 0; u < sdp->norcols; ++u) {
            // The comparison uses the schema's table index, not the position in FROM, so a table
            // listed twice counts as updated under both correlation names.
            if (sdp->ucols[u].tblNdx == cr.tblNdx && sdp->ucols[u].colNdx == cr.colNdx) return true;
        }
        return false;
    }

    // Records referenced column c at position p of a new or open entry.
    static void assign(SELECT_DATA *sdp, OPT_ACC_DATA *a, char type, int16_t t, uint16_t accNdx, uint16_t nocols,
                       int16_t c, uint16_t p) {
        // A null tcols marks a slot that is not open yet, so the header is filled on the first
        // matching column and later columns only add their position. This relies on the array's
        // elements starting out zeroed.
        if (a->tcols == nullptr) {
            a->type = type;
            a->tabdataNdx = t;
            a->tblNdx = sdp->tabdata[t].tblNdx;
            a->accNdx = accNdx;
            // This is the full width of the key or reference, not the number of referenced
            // columns. Key (a, b, c) with only k.a and k.c referenced gives tcols {a, -1, c}.
            a->nocols = nocols;
            a->rules = -1;
            a->tcols = kiv::tagNewArray<int16_t>(sdp->psp->parsetag, nocols);
            for (uint16_t k = 0; k < nocols; ++k) a->tcols[k] = -1;
        }
        a->tcols[p] = c;
        CREF_DATA &cr = sdp->tcols[c];
        // One changed column marks the whole entry, and later columns do not clear the mark.
        if (isUpdated(sdp, cr)) a->updated = 1;
        switch (type) {
            case OPT_ACC_ROWID:
                // This assignment replaces bits set by earlier entries, whereas the other types
                // add theirs, so a column in several keys collects a bit from each.
                cr.accmap = OPT_MAP_ROWID;
                break;
            case OPT_ACC_HASH:
                // The first position gets its own bit, apart from the later ones, because a lookup
                // can start only at the first column of an ordered key.
                cr.accmap |= p == 0 ? OPT_MAP_HASH1 : OPT_MAP_HASHN;
                break;
            case OPT_ACC_REF:
                cr.accmap |= p == 0 ? OPT_MAP_REF1 : OPT_MAP_REFN;
                break;
            default:
                cr.accmap |= p == 0 ? OPT_MAP_KEY1 : OPT_MAP_KEYN;
                break;
        }
    }

    static void accessTable(SELECT_DATA *sdp, OPTZR_DATA *o) {
        // The array does not grow here, so a test block may use at most 32 keys and references
        // that contain a referenced column.
        o->accmax = 32;
        o->access = kiv::tagNewArray<OPT_ACC_DATA>(sdp->psp->parsetag, o->accmax);
        for (uint16_t i = 0; i < sdp->notabs; ++i) {
            const auto t = static_cast<int16_t>(i);
            SCH_TBL_INFO_C tbl = schemaTable(sdp, t);
            // Entries are made table by table, keys before references, in the schema's iteration
            // order.
            for (SCH_KEY_INFO_C key = sch_iterate_keys(tbl, nullptr, KIV_FORWARD); key != nullptr;
                 key = sch_iterate_keys(tbl, key, KIV_FORWARD)) {
                const uint16_t n = sch_key_num_elems(key);
                SCH_COL_INFO_C first = sch_elem_col(sch_key_elem_c(key, 0));
                char type = sch_key_method(key) == KIV_KEY_METHOD_HASH ? OPT_ACC_HASH : OPT_ACC_KEY;
                // All three conditions are needed: r (rid ROWID PRIMARY KEY) passes, while o (id
                // INT32 PRIMARY KEY) is an ordinary key entry, and so is a primary key of two
                // columns.
                if (sch_key_type(key) == KIV_KEY_TYPE_PRIMARY && n == 1 && sch_col_data_type(first) == KIV_ROWID)
                    type = OPT_ACC_ROWID;
                // The slot is only borrowed until a column matches. If none does, accsz stays as
                // it is and the next key uses the same slot.
                OPT_ACC_DATA *a = &o->access[o->accsz];
                for (uint16_t p = 0; p < n; ++p) {
                    const KIV_COL_INDEX colNdx = sch_col_ndx(sch_elem_col(sch_key_elem_c(key, p)));
                    for (uint16_t c = 0; c < sdp->notcols; ++c) {
                        if (sdp->tcols[c].tabdataNdx == t && sdp->tcols[c].colNdx == colNdx)
                            assign(sdp, a, type, t, sch_key_ndx(key), n, static_cast<int16_t>(c), p);
                    }
                }
                if (a->tcols != nullptr) o->accsz++;
            }
            // References are taken from the table that declares them. Their columns are matched
            // against that table's referenced columns, so an owner gets no entry for references
            // that point at it.
            for (SCH_REF_INFO_C ref = sch_iterate_refs(tbl, nullptr, KIV_FORWARD); ref != nullptr;
                 ref = sch_iterate_refs(tbl, ref, KIV_FORWARD)) {
                const uint16_t n = sch_ref_num_cols(ref);
                OPT_ACC_DATA *a = &o->access[o->accsz];
                for (uint16_t p = 0; p < n; ++p) {
                    const KIV_COL_INDEX colNdx = sch_col_ndx(sch_ref_col(ref, p));
                    for (uint16_t c = 0; c < sdp->notcols; ++c) {
                        if (sdp->tcols[c].tabdataNdx == t && sdp->tcols[c].colNdx == colNdx)
                            assign(sdp, a, OPT_ACC_REF, t, sch_ref_ndx(ref), n, static_cast<int16_t>(c), p);
                    }
                }
                if (a->tcols != nullptr) o->accsz++;
            }
        }
        // This runs as a second step because it needs the finished tcols and updated mark of each
        // entry.
        for (uint16_t i = 0; i < o->accsz; ++i) {
            OPT_ACC_DATA &a = o->access[i];
            if (a.type != OPT_ACC_KEY || a.updated) continue;
            bool all = true;
            for (uint16_t c = 0; c < sdp->notcols; ++c) {
                if (sdp->tcols[c].tabdataNdx != a.tabdataNdx) continue;
                // The entry must contain each referenced column of its table. Key (a, b, c) binds
                // the table for k.a and k.b; one more reference to k.d makes it 0. Columns of
                // other tables are passed over above.
                all = all && std::find(a.tcols, a.tcols + a.nocols, static_cast<int16_t>(c)) != a.tcols + a.nocols;
            }
            a.binds_table = all ? 1 : 0;
        }
    }

    static void exprTable(SELECT_DATA *sdp, OPTZR_DATA *o, const std::vector<RulePred> &preds) {
        PSP_MEMTAG tag = sdp->psp->parsetag;
        o->exprsz = static_cast<int16_t>(std::max<size_t>(preds.size(), 1));
        o->expr = kiv::tagNewArray<OPT_EXPR_DATA>(tag, static_cast<size_t>(o->exprsz));
        for (const RulePred &p : preds) {
            // Expressions are stored in the order of preds, so expr(1,0) in a rule text means the
            // second predicate followed by the first.
            OPT_EXPR_DATA &e = o->expr[o->exprcnt++];
            e.op = p.op;
            e.optable = p.optable;
            e.applied = -1;
            e.redundant = -1;
            e.depcols[0] = crno(sdp, p.col);
            e.depcols[1] = p.rhs != nullptr ? crno(sdp, p.rhs) : int16_t{-1};
            // Two columns alone do not make a join; they must come from different tables.
            // Something like k.a = k.b keeps both dependency columns but has join 0.
            e.join = static_cast<int16_t>(p.rhs != nullptr &&
                                          sdp->tcols[e.depcols[0]].tabdataNdx != sdp->tcols[e.depcols[1]].tabdataNdx);
            e.emult[0] = p.emult0;
            e.emult[1] = p.rhs != nullptr ? p.emult1 : 0.0;
            if (p.rhs != nullptr) continue;
            auto *v = kiv::tagNew<KIV_VALUE>(tag);
            kiv_valueInit(v);
            if (p.pattern != nullptr) {
                // The pattern is copied to the parse tag so that the value does not depend on the
                // caller's string.
                EXPECT_EQ(sOKAY, kiv_valueSetString(v, kiv::tagStrdup(tag, p.pattern)));
                e.esc = '\\';
            } else {
                // Each constant that is not a pattern has the same value. Cases of this table
                // therefore test the form of the predicates, not their contents: a range with k.a
                // > 5 and k.a < 5 is still expected to make one scan.
                kiv_valueSetInt32(v, 5);
            }
            e.loval = v;
            // Both bounds point at the same value object, so changing one through its pointer
            // would change the other.
            if (p.op == OP_BETWEEN) e.hival = v;
            if (p.op == OP_IN) {
                // An IN list made here has exactly one value, which serves as both its low and
                // high end.
                e.novals = 1;
                e.hival = v;
            }
        }
    }
};

} // namespace kivtest
