// plan_run.h - the plan tests' fixture: a connection with one database
// opened from DDL, statements prepared through kiv_stmtPrepare, and a
// reader of the plan the packet holds: its steps with their key columns,
// list values and patterns taken from the plan-value area the way the
// executor takes them, and the code of the WHERE condition and of each
// step's condition as a listing ("read 0;value 5;eq").
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../compiler/select_run.h"
#include "kivsql.h"
#include "kivvalue.h"
#include "plan_paths.h"
#include "sql/compiler/expr_code.h"
#include "sql/packet/stmt_packet.h"
#include "sql/zsql_packets.h"
#include "sql/zsql_plan.h"

namespace kivtest {

// A value of a step as the packet carries it: its record, and the bytes
// of a text value from the plan-value area.
struct PlanValue {
    KIV_VALUE v{};
    std::string text;
    int64_t asInt() const {
        int64_t out = 0;
        if (v.type == KIV_ROWID) return static_cast<int64_t>(v.vt.ridv);
        EXPECT_EQ(sOKAY, kiv_valueGetInt64(&v, &out)) << "type " << v.type;
        return out;
    }
};

// One step of a packet's plan with its values.
struct PlanStep {
    XP_STEP s{};
    std::vector<KEYBLD_INFO> keyCols;
    std::vector<PlanValue> keyVals; // per key column
    std::vector<PlanValue> list;    // IN list values
    PlanValue bounds[2];            // scan bounds (when their op is set)
    PlanValue pattern;              // LIKE
    std::string cond;               // the step's condition, "" none
};

class PlanRunTest : public SelectBlockTest {
  protected:
    void open(const char *ddl, const char *name) { openDatabase(ddl, name); }

    // Prepares text: its code; a packet it made must be well formed and
    // its plan one the executor can run.
    KIV_RETCODE prepare(const char *text) {
        const KIV_RETCODE rc = kiv_stmtPrepare(s_, text);
        if (rc == sOKAY) {
            EXPECT_EQ(sOKAY, pktValidate(s_->stmtpkt, s_->stmtsz)) << text;
            EXPECT_EQ("", kivplan::planProblem(pkt(), hdbc_)) << text;
        } else {
            EXPECT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s_));
        }
        return rc;
    }
    const SELECT_STMT *pkt() const { return static_cast<const SELECT_STMT *>(s_->stmtpkt); }

    // The code from pos to its OP_END as a listing.
    std::string codeAt(uint32_t pos) const {
        const SELECT_STMT *r = pkt();
        const uint8_t *code = r->data + r->pcodepos;
        std::string out;
        for (size_t at = pos; pos != 0 && at < r->pcodelen;) {
            EXPR_INSTR ins{};
            if (sscCodeDecodeAt(code, r->pcodelen, at, &ins) != sOKAY) return out + "<bad code>";
            if (ins.op == OP_END) break;
            if (!out.empty()) out += ';';
            out += sscCodeOpName(ins.op);
            if (ins.op == OP_READ) out += " " + std::to_string(ins.operand);
            if (ins.op == OP_VALUE) {
                KIV_VALUE v;
                kiv_valueInit(&v);
                sscValueRecordValue(&ins.val, &v);
                int64_t n = 0;
                if ((static_cast<uint32_t>(v.type) & 0xFu) == 0x8u && v.vt.cv != nullptr)
                    out += std::string(" '") + v.vt.cv + "'";
                else if (kiv_valueGetInt64(&v, &n) == sOKAY)
                    out += " " + std::to_string(n);
            }
            at += ins.len;
        }
        return out;
    }
    std::string whereCode() const { return codeAt(pkt()->wherepos); }

    // The plan's steps, their values read from the plan-value area in the
    // executor's order.
    std::vector<PlanStep> plan() const { return plan(pkt()); }
    std::vector<PlanStep> plan(const SELECT_STMT *r) const {
        const uint8_t *area = r->data + r->xpvalpos;
        const size_t areaLen = r->dbspos - r->xpvalpos;
        size_t used = 0;
        auto take = [&](void *to, size_t n) {
            EXPECT_LE(used + n, areaLen);
            if (used + n > areaLen) return false;
            if (to != nullptr) std::memcpy(to, area + used, n);
            used += n;
            return true;
        };
        auto value = [&](const KIV_VALUE &v) {
            PlanValue pv;
            pv.v = v;
            if (v.len > 0) {
                std::string bytes(v.len, '\0');
                if (take(bytes.data(), v.len)) pv.text = bytes.c_str();
                pv.v.vt.cv = nullptr;
            }
            return pv;
        };
        std::vector<PlanStep> out;
        const uint32_t n = r->notabs > 0 ? r->notabs : 1;
        for (uint32_t i = 0; i < n; i++) {
            PlanStep p;
            p.s = kivplan::packetElement<XP_STEP>(r, r->xplanpos, i);
            switch (p.s.access) {
                case xpKEYFIND:
                case xpKEYTHRU:
                    p.keyCols.resize(p.s.data.keyfind.numCols);
                    take(p.keyCols.data(), sizeof(KEYBLD_INFO) * p.keyCols.size());
                    for (const KEYBLD_INFO &k : p.keyCols) p.keyVals.push_back(value(k.chkval));
                    break;
                case xpKEYSCAN:
                    if (p.s.data.keyscan.lo_op != 0) p.bounds[0] = value(p.s.data.keyscan.chkvals[0]);
                    if (p.s.data.keyscan.hi_op != 0) p.bounds[1] = value(p.s.data.keyscan.chkvals[1]);
                    break;
                case xpDBASCAN:
                    p.bounds[0].v = p.s.data.dbascan.chkvals[0];
                    p.bounds[1].v = p.s.data.dbascan.chkvals[1];
                    break;
                case xpKEYLIST:
                case xpDBALIST: {
                    const LIST_VALUE &l = p.s.access == xpKEYLIST ? p.s.data.keylist.inlist : p.s.data.dbalist.inlist;
                    std::vector<INLIST_VALUE> vals(static_cast<size_t>(std::max<int16_t>(l.novals, 0)));
                    take(vals.data(), sizeof(INLIST_VALUE) * vals.size());
                    for (const INLIST_VALUE &v : vals) {
                        EXPECT_EQ(-1, v.next);
                        p.list.push_back(value(v.value));
                    }
                    break;
                }
                case xpKEYLIKE:
                    p.pattern = value(p.s.data.keylike.pattern);
                    break;
                default:
                    break;
            }
            if (r == pkt()) p.cond = codeAt(p.s.wherepos);
            out.push_back(p);
        }
        EXPECT_LE(r->dbspos - r->xpvalpos - used, 7u) << "value bytes no step took";
        return out;
    }
    // The k-th subquery packet nested in the statement's packet.
    const SELECT_STMT *subquery(uint16_t k) const {
        const uint32_t off = kivplan::packetElement<uint32_t>(pkt(), pkt()->subqpos, k);
        return reinterpret_cast<const SELECT_STMT *>(pkt()->data + off);
    }
    // The schema index of table name (as the lexer gives it) in the
    // database opened last.
    KIV_TBL_INDEX tableIndexOf(const char *name) const {
        uint32_t pos = 0;
        SCH_TBL_INFO_C tbl = sch_find_table_by_name(hdbc_->dbs[hdbc_->nodbs - 1].hDb->sch, name, &pos);
        EXPECT_NE(nullptr, tbl) << name;
        return tbl != nullptr ? sch_tbl_index(tbl) : 0;
    }
    // The step that reads FROM entry t.
    static const PlanStep &stepOf(const std::vector<PlanStep> &p, uint16_t t) {
        for (const PlanStep &s : p)
            if (s.s.tabdataNdx == t) return s;
        ADD_FAILURE() << "no step reads entry " << t;
        return p.front();
    }
};

} // namespace kivtest
