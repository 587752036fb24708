// plan_convert.cpp - the best plan of a query block as its XP_STEP array:
// per step the generic fields (table, database, estimates, dependency,
// outer-join flag), the key or reference the step follows, and the
// per-method data: scan bounds, row ids, IN lists, key columns, LIKE
// patterns. Bound values are copied or converted to the type the step
// searches with; xplanvlen counts the value bytes the packet builder
// copies behind the steps (stmt_build.cpp copyPlan walks them in the same
// order).
//
// A bound the conversion cannot write exactly (a fraction on an integer
// key, text longer than the key column, a value outside the key type) is
// widened so the step still reads every row that can satisfy the
// predicate, and the predicate is kept in (or put back into) the WHERE
// condition, so the search's pruning never rests on a bound the step does
// not hold. NULL constants match nothing and leave the lists.
//
// Failures (a virtual-table method) are raised once, after every step has
// been converted, at the block's position.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/optimizer/optimizer.h"
#include "sql/sql_eval.h"
#include "sql/values/value_ops.h"
#include "sql/zsqlsys.h"

namespace {

constexpr uint32_t kClassMask = 0xFu;
constexpr uint32_t kClassPseudo = 0xBu;
constexpr uint32_t kClassText = 0x8u;
constexpr uint32_t kClassBinary = 0x6u;
constexpr uint16_t kNoIndex = 0xFFFFu;

uint32_t typeClass(uint32_t type) { return type & kClassMask; }

// A value known only when the statement runs (parameter, routine or
// global variable, subquery, outer reference): carried as it is and bound
// by the executor.
bool isRunTimeValue(uint32_t type) { return typeClass(type) == kClassPseudo; }

// An estimate as the step's unsigned field: all ones from 2^64 on (and for
// a NaN), 0 below 0.
uint64_t estimate(double v) {
    if (std::isnan(v) || v >= 18446744073709551616.0) return UINT64_MAX;
    if (!(v > 0.0)) return 0;
    return static_cast<uint64_t>(v);
}

// The bytes a value has outside its value word, which the packet carries
// in the plan-value area: text and binary data, decimals, UUIDs and
// timestamps with zone. NULLs and run-time values carry none.
size_t payloadLen(const KIV_VALUE &v) {
    if (v.status != vsOKAY || isRunTimeValue(v.type) || v.elts != 0) return 0;
    switch (typeClass(v.type)) {
        case kClassText:
            if (v.vt.cv == nullptr) return 0;
            return v.len > 0 ? v.len : std::strlen(v.vt.cv) + 1;
        case kClassBinary:
            return v.vt.pv != nullptr ? v.len : 0;
        default:
            break;
    }
    switch (v.type) {
        case KIV_BCD:
            return v.vt.bcd != nullptr ? sizeof(KIV_BCD_T) : 0;
        case KIV_UUID:
            return v.vt.uuid != nullptr ? sizeof(KIV_UUID_T) : 0;
        case KIV_TIMESTAMPTZ:
            return v.vt.tszv != nullptr ? sizeof(KIV_PACKED_TIMESTAMPTZ_T) : 0;
        default:
            return 0;
    }
}

// Characters of UTF-8 text (continuation bytes not counted).
size_t utf8Chars(const char *s, size_t bytes) {
    size_t n = 0;
    for (size_t i = 0; i < bytes && s[i] != '\0'; i++) n += (static_cast<uint8_t>(s[i]) & 0xC0u) != 0x80u ? 1 : 0;
    return n;
}

// What a bound is converted to: the column's type and, for text, its
// declared characters and byte room (0: no limit).
struct Target {
    uint32_t type = KIV_NOVAL;
    size_t chars = 0;
    size_t room = 0;
};

Target columnTarget(SCH_COL_INFO_C col) {
    Target t;
    if (col == nullptr) return t;
    t.type = sch_col_data_type(col);
    const uint32_t len = sch_col_length(col);
    // A text column's length holds four bytes a character and the
    // terminator.
    if (typeClass(t.type) == kClassText && len > 4) {
        t.chars = (len - 1u) / 4u;
        t.room = len;
    }
    return t;
}

class Converter {
  public:
    explicit Converter(SELECT_DATA *sdp) : sdp_(sdp), opt_(optimizerOf(sdp)), tag_(sdp->psp->parsetag) {
        KIV_ASSERT(opt_ != nullptr && opt_->best_plan != nullptr && sdp->nosteps > 0);
        hdbc_ = sdp->psp->hdbc;
        for (uint16_t t = 0; t < sdp->notabs; t++) sdp->tabdata[t].stepno = -1;
        for (int16_t i = 0; i < sdp->nosteps; i++) {
            const OPT_RULE_DATA &r = rule(i);
            KIV_ASSERT(r.rbinds >= 0 && r.rbinds < sdp->notabs);
            KIV_ASSERT(sdp->tabdata[r.rbinds].stepno == -1); // each table once
            sdp->tabdata[r.rbinds].stepno = i;
        }
    }

    void run() {
        auto *steps = kiv::tagNewArray<XP_STEP>(tag_, static_cast<size_t>(sdp_->nosteps));
        if (steps == nullptr) errSelectDataError(sdp_, eNOMEMORY, nullptr);
        sdp_->xplan = steps;
        sdp_->xplanvlen = 0;
        for (int16_t i = 0; i < sdp_->nosteps; i++) convertStep(i, steps[i]);
        KIV_ASSERT(vlen_ <= UINT32_MAX);
        sdp_->xplanvlen = static_cast<uint32_t>(vlen_);
        if (error_ != sOKAY) errSelectDataError(sdp_, error_, nullptr);
    }

  private:
    const OPT_RULE_DATA &rule(int16_t step) const {
        const int16_t r = opt_->best_plan[step].ruleno;
        KIV_ASSERT(r >= 0 && r < opt_->rulesz);
        return opt_->rule[r];
    }
    const OPT_EXPR_DATA &expr(int16_t e) const {
        KIV_ASSERT(e >= 0 && e < opt_->exprcnt);
        return opt_->expr[e];
    }
    int16_t tableOfColumn(int16_t crno) const {
        if (crno < 0 || crno >= sdp_->notcols) return ZSQL_TABNO_NONE;
        return sdp_->tcols[crno].tabdataNdx;
    }
    void fail(KIV_RETCODE rc) {
        if (error_ == sOKAY) error_ = rc;
    }

    SCH_TBL_INFO_C schemaTable(ZSQL_DBID dbno, uint16_t tblNdx) const {
        if (hdbc_ == nullptr || dbno >= hdbc_->nodbs || hdbc_->dbs[dbno].hDb == nullptr) return nullptr;
        return sch_table(hdbc_->dbs[dbno].hDb->sch, tblNdx);
    }

    // ---- generic fields -------------------------------------------------

    void convertStep(int16_t i, XP_STEP &s) {
        const OPT_PLAN_DATA &pe = opt_->best_plan[i];
        const OPT_RULE_DATA &r = rule(i);
        const TABLE_ACCESS &tab = sdp_->tabdata[r.rbinds];
        s.access = r.rtype;
        s.tabdataNdx = static_cast<uint16_t>(r.rbinds);
        s.scandir = r.reverse != 0 ? 1 : 0;
        s.stepcost = estimate(pe.cost);
        s.rows_in = estimate(pe.instances);
        s.rows_out = estimate(pe.postexpr);
        s.norows = estimate(pe.postexpr);
        // The owners of the table this step reads (its FROM entry, not the
        // entry at the step's position: the join order is the plan's).
        s.owners = tab.owners;
        s.numOwners = tab.numOwners;
        s.flags = 0;
        s.dbno = tab.dbno;
        s.tblNdx = tab.tblNdx;
        s.wherepos = tab.wherepos;
        s.hDb = hdbc_ != nullptr && tab.dbno < hdbc_->nodbs ? hdbc_->dbs[tab.dbno].hDb : nullptr;
        setDependency(i, r, s);

        SCH_TBL_INFO_C tbl = r.tblNdx >= 0 ? schemaTable(tab.dbno, static_cast<uint16_t>(r.tblNdx)) : nullptr;
        SCH_KEY_INFO_C key = nullptr;
        SCH_REF_INFO_C ref = nullptr;
        if (static_cast<uint16_t>(r.accNdx) != kNoIndex && tbl != nullptr) {
            const auto ndx = static_cast<uint16_t>(r.accNdx);
            switch (r.rtype) {
                case xpFINDOWN:
                case xpNEXTMEM:
                    ref = sch_get_ref_by_index(tbl, ndx);
                    break;
                case xpDBATHRU:
                case xpKEYTHRU:
                    ref = sch_get_ref_by_index(tbl, ndx);
                    key = ref != nullptr ? sch_ref_key(ref) : nullptr;
                    break;
                default:
                    key = sch_get_key_by_index(tbl, static_cast<uint16_t>(ndx & 0x7FFFu));
                    break;
            }
        }
        if (r.rtype >= xpKEYFIND && r.rtype <= xpKEYTHRU) setKeyHead(r, key, s);

        switch (r.rtype) {
            case xpVIRTUAL:
                fail(eNOTIMPLEMENTED);
                break;
            case xpDBASCAN:
                setScanInfo(r, Target{KIV_ROWID, 0, 0}, s.data.dbascan.lo_op, s.data.dbascan.hi_op,
                            s.data.dbascan.chkvals, nullptr, false);
                break;
            case xpKEYSCAN:
                setScanInfo(r, keyTarget(key, 0), s.data.keyscan.lo_op, s.data.keyscan.hi_op, s.data.keyscan.chkvals,
                            &s.data.keyscan.sym, true);
                break;
            case xpDBAFIND:
            case xpDBATHRU:
                setDbafindInfo(r, ref, s);
                break;
            case xpDBALIST:
                setListValue(r, Target{KIV_ROWID, 0, 0}, s.data.dbalist.inlist, false);
                break;
            case xpKEYLIST:
                s.data.keylist.len = 0;
                setListValue(r, keyTarget(key, 0), s.data.keylist.inlist, true);
                break;
            case xpFINDOWN:
            case xpNEXTMEM:
                setRefInfo(ref, s.data.set);
                break;
            case xpKEYFIND:
            case xpKEYTHRU:
                setKeyfindInfo(i, r, key, ref, s);
                break;
            case xpKEYLIKE:
                setKeylikeInfo(r, key, s);
                break;
            default:
                // xpRECTOT and xpNOTABLE are planned without the search.
                KIV_ASSERT_MSG(false, "a rule method that no best plan holds");
                fail(eSQL_SYSTEM);
                break;
        }
    }

    // The step whose row this one depends on: the table of its rule's
    // dependency, else the earliest-found join predicate that links its
    // table to a table bound before it. An outer-join rule, or one using an
    // outer-join equality whose inner column is this step's table, makes
    // it an outer-join step.
    void setDependency(int16_t i, const OPT_RULE_DATA &r, XP_STEP &s) const {
        s.depstep = -1;
        if (r.rdep >= 0) {
            KIV_ASSERT(r.rdep < sdp_->notabs);
            s.depstep = sdp_->tabdata[r.rdep].stepno;
            KIV_ASSERT(s.depstep >= 0 && s.depstep < i);
            // Any of the rule's expressions may be the outer-join equality:
            // a constant can bind the key's first position before it.
            bool outer = r.outer_join;
            for (int k = 0; k < OPT_MAX_COLS && !outer; k++) {
                if (r.exprno[k] < 0) continue;
                const OPT_EXPR_DATA &e = expr(r.exprno[k]);
                outer = e.op == OP_STAREQ && tableOfColumn(e.depcols[1]) == r.rbinds;
            }
            if (outer) s.flags |= XP_OUTERJOIN;
            return;
        }
        for (uint16_t k = 0; k < opt_->exprcnt; k++) {
            const OPT_EXPR_DATA &e = opt_->expr[k];
            if (e.join == 0) continue;
            const int16_t t0 = tableOfColumn(e.depcols[0]);
            const int16_t t1 = tableOfColumn(e.depcols[1]);
            int16_t other = -1;
            if (t0 == r.rbinds && t1 >= 0) other = t1;
            if (t1 == r.rbinds && t0 >= 0) other = t0;
            if (other < 0 || other == r.rbinds) continue;
            const int16_t at = sdp_->tabdata[other].stepno;
            if (at >= 0 && at < i) {
                s.depstep = at;
                return;
            }
        }
    }

    // ---- keys and references -----------------------------------------------

    static SCH_COL_INFO_C keyColumn(SCH_KEY_INFO_C key, uint16_t k) {
        if (key == nullptr || k >= sch_key_num_elems(key)) return nullptr;
        SCH_ELEM_INFO_C el = sch_key_elem_c(key, k);
        return el != nullptr ? sch_elem_col(el) : nullptr;
    }
    static Target keyTarget(SCH_KEY_INFO_C key, uint16_t k) { return columnTarget(keyColumn(key, k)); }

    static void setKeyHead(const OPT_RULE_DATA &r, SCH_KEY_INFO_C key, XP_STEP &s) {
        ALLKEY_INFO &h = s.data.keyinfo;
        if (key == nullptr) return;
        h.keyId = sch_key_constant(key);
        h.method = static_cast<int32_t>(sch_key_method(key));
        h.keyLen = sch_key_byte_len(key);
        SCH_COL_INFO_C first = keyColumn(key, 0);
        h.type = first != nullptr ? static_cast<uint32_t>(sch_col_data_type(first)) : 0;
        if (r.rtype == xpKEYSCAN || r.rtype == xpKEYLIST) {
            SCH_ELEM_INFO_C el = sch_key_elem_c(key, 0);
            const bool descending = el != nullptr && sch_elem_dir(el) == KIV_REVERSE;
            const uint8_t desc = descending != (r.reverse != 0) ? 1 : 0;
            if (r.rtype == xpKEYSCAN)
                s.data.keyscan.desc = desc;
            else
                s.data.keylist.desc = desc;
        }
    }

    static void setRefInfo(SCH_REF_INFO_C ref, SET_INFO &set) {
        if (ref == nullptr) return;
        SCH_TBL_INFO_C t = sch_ref_table(ref);
        set.tableId = t != nullptr ? sch_tbl_constant(t) : 0;
        set.refId = sch_ref_constant(ref);
    }

    // ---- values ---------------------------------------------------------------

    // The value of bound src as the step holds it, converted to target t.
    // Sets *exact false when the written value is not exactly src (the
    // step then reads a superset and the predicate must stay in the WHERE
    // condition); false when no value could be written at all.
    bool boundValue(const KIV_VALUE &src, const Target &t, KIV_VALUE *out, bool *exact) {
        kiv_valueInit(out);
        if (src.status == vsNULL) {
            *exact = false;
            return false;
        }
        if (isRunTimeValue(src.type)) {
            *out = src;
            out->len = 0;
            out->tag = nullptr;
            if (src.type == KIV_OUTERREF) mapOuterRef(out);
            return true;
        }
        KIV_VALUE conv;
        kiv_valueInit(&conv);
        KIV_RETCODE rc = sOKAY;
        if (t.type == KIV_NOVAL || src.type == t.type) {
            rc = kiv_valueCopyEx(&conv, &src, 0, tag_);
            if (rc == sOKAY) conv.len = src.len;
        } else {
            const KIV_SQL_OPTIONS *o = hdbc_ != nullptr ? &hdbc_->opts : nullptr;
            rc = kiv_valueConvert(&conv, &src, static_cast<KIV_TYPE>(t.type), t.room,
                                  o != nullptr ? o->date_format : KIV_YYYYMMDD, o != nullptr ? o->date_sep : '-',
                                  o != nullptr ? o->time_format : KIV_HHMMSSFFFF,
                                  hdbc_ != nullptr ? hdbc_->time_zone : 0, tag_);
        }
        if (rc == eNOMEMORY) errSelectDataError(sdp_, eNOMEMORY, nullptr);
        if (rc < 0 || conv.status != vsOKAY) {
            *exact = false;
            return false;
        }
        if (rc != sOKAY || !sameValue(conv, src)) *exact = false;
        if (typeClass(conv.type) == kClassText && t.chars > 0 && conv.vt.cv != nullptr &&
            utf8Chars(conv.vt.cv, payloadLen(conv)) > t.chars)
            *exact = false;
        conv.len = payloadLen(conv);
        conv.tag = nullptr;
        *out = conv;
        return true;
    }

    // The value reads as src: compared by the evaluator's rules.
    bool sameValue(const KIV_VALUE &a, const KIV_VALUE &b) {
        if (a.type == b.type && a.type == KIV_ROWID) return a.vt.ridv == b.vt.ridv;
        EEE_DATA ctx{sOKAY, nullptr, tag_};
        const int16_t c = eeeCompare(&a, &b, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &ctx);
        return ctx.stat == sOKAY && c == 0;
    }

    // An outer reference names its column of this block (the tree's
    // reference); the step carries the outer-reference number the
    // evaluator looks it up by.
    void mapOuterRef(KIV_VALUE *v) const {
        const int16_t crno = v->vt.i16v;
        if (crno >= 0 && crno < sdp_->notcols && sdp_->tcols[crno].outerref >= 0)
            v->vt.i16v = sdp_->tcols[crno].outerref;
    }

    void account(const KIV_VALUE &v) { vlen_ += v.len; }

    // ---- scans -----------------------------------------------------------------

    // One bound of a scan: op and value, or none when the value cannot
    // be written (the scan is then open on that side).
    void setBound(int32_t op, const KIV_VALUE *val, const Target &t, int32_t &slotOp, KIV_VALUE &slot, bool low,
                  const OPT_EXPR_DATA &e, bool countBytes) {
        if (val == nullptr) {
            // A test without a compared value (IS NULL) is the executor's.
            slotOp = op;
            kiv_valueInitWithStatusAndType(&slot, vsNULL, static_cast<KIV_TYPE>(t.type));
            return;
        }
        bool exact = true;
        if (!boundValue(*val, t, &slot, &exact)) {
            slotOp = 0;
            kiv_valueInit(&slot);
            keepInWhere(e);
            return;
        }
        slotOp = op;
        if (!exact) {
            // A value written with loss bounds a superset only inclusively.
            slotOp = low ? OP_GE : OP_LE;
            keepInWhere(e);
        }
        if (countBytes) account(slot);
    }

    void setScanInfo(const OPT_RULE_DATA &r, const Target &t, int32_t &loOp, int32_t &hiOp, KIV_VALUE *chkvals,
                     int16_t *sym, bool countBytes) {
        loOp = 0;
        hiOp = 0;
        kiv_valueInit(&chkvals[0]);
        kiv_valueInit(&chkvals[1]);
        if (r.exprno[0] < 0) return; // the whole table or key
        const OPT_EXPR_DATA &e0 = expr(r.exprno[0]);
        if (e0.op == OP_BETWEEN) {
            if (sym != nullptr) *sym = e0.symmetric;
            setBound(OP_GE, e0.loval, t, loOp, chkvals[0], true, e0, countBytes);
            setBound(OP_LE, e0.hival, t, hiOp, chkvals[1], false, e0, countBytes);
            return;
        }
        // Each comparison by its direction: a low bound first, then a high
        // one (a merged range lists the low bound first).
        for (int k = 0; k < 2 && r.exprno[k] >= 0; k++) {
            const OPT_EXPR_DATA &e = expr(r.exprno[k]);
            const bool high = e.op == OP_LT || e.op == OP_LE;
            KIV_ASSERT(k == 0 || e.op != e0.op);
            if (high)
                setBound(e.op, e.loval, t, hiOp, chkvals[1], false, e, countBytes);
            else
                setBound(e.op, e.loval, t, loOp, chkvals[0], true, e, countBytes);
        }
        // The packet carries the low bound's bytes first.
        KIV_ASSERT(loOp != 0 || chkvals[0].len == 0);
    }

    // ---- row ids ------------------------------------------------------------------

    void setDbafindInfo(const OPT_RULE_DATA &r, SCH_REF_INFO_C ref, XP_STEP &s) {
        DBAFIND_INFO &d = s.data.dbafind;
        kiv_valueInit(&d.rid);
        if (r.rtype == xpDBATHRU) {
            d.ownTblNdx = ref != nullptr ? sch_ref_owner_tbl_ndx(ref) : 0;
            d.set_info.refId = ref != nullptr ? sch_ref_constant(ref) : 0;
            if (ref != nullptr && sch_ref_table(ref) != nullptr)
                d.set_info.tableId = sch_tbl_constant(sch_ref_table(ref));
        } else {
            d.ownTblNdx = static_cast<uint16_t>(r.tblNdx);
        }
        const int16_t k = firstExprSlot(r);
        if (k < 0) return;
        const OPT_EXPR_DATA &e = expr(r.exprno[k]);
        if (r.depcols[k] >= 0) {
            kiv_valueSetColRef(&d.rid, r.depcols[k]);
            return;
        }
        bool exact = true;
        if (e.loval == nullptr || !boundValue(*e.loval, Target{KIV_ROWID, 0, 0}, &d.rid, &exact)) {
            // No row has this row id: an impossible id, the predicate decides.
            kiv_valueInitWithStatusAndType(&d.rid, vsNULL, KIV_ROWID);
            exact = false;
        }
        if (!exact) keepInWhere(e);
        KIV_ASSERT(d.rid.len == 0);
    }

    static int16_t firstExprSlot(const OPT_RULE_DATA &r) {
        for (int16_t k = 0; k < OPT_MAX_COLS; k++)
            if (r.exprno[k] >= 0) return k;
        return -1;
    }

    // ---- lists -------------------------------------------------------------------------

    // One entry per list value in list order, unlinked (the executor
    // orders them). Constant NULLs match nothing and equal constants are
    // searched once, so they are left out.
    void setListValue(const OPT_RULE_DATA &r, const Target &t, LIST_VALUE &l, bool countValues) {
        l.novals = 0;
        l.startval = -1;
        l.currval = -1;
        l.chkvals = nullptr;
        if (r.exprno[0] < 0) return;
        const OPT_EXPR_DATA &e = expr(r.exprno[0]);
        const uint16_t n = e.novals;
        KIV_ASSERT(n == 0 || e.hival != nullptr);
        auto *vals = kiv::tagNewArray<INLIST_VALUE>(tag_, std::max<size_t>(n, 1));
        if (vals == nullptr) errSelectDataError(sdp_, eNOMEMORY, nullptr);
        bool allExact = true;
        uint16_t used = 0;
        for (uint16_t k = 0; k < n; k++) {
            KIV_VALUE v;
            bool exact = true;
            if (!boundValue(e.hival[k], t, &v, &exact)) {
                if (e.hival[k].status != vsNULL) allExact = false;
                continue;
            }
            allExact = allExact && exact;
            bool dup = false;
            for (uint16_t j = 0; j < used && !dup; j++)
                dup = !isRunTimeValue(v.type) && vals[j].value.type == v.type && sameValue(vals[j].value, v);
            if (dup) continue;
            vals[used].next = -1;
            vals[used].value = v;
            used++;
        }
        if (!allExact) keepInWhere(e);
        l.novals = static_cast<int16_t>(used);
        l.chkvals = vals;
        vlen_ += uint64_t{sizeof(INLIST_VALUE)} * used;
        if (countValues)
            for (uint16_t k = 0; k < used; k++) account(vals[k].value);
        else
            for (uint16_t k = 0; k < used; k++) KIV_ASSERT(vals[k].value.len == 0);
    }

    // ---- key lookups ---------------------------------------------------------------------

    void setKeyfindInfo(int16_t step, const OPT_RULE_DATA &r, SCH_KEY_INFO_C key, SCH_REF_INFO_C ref, XP_STEP &s) {
        KEYFIND_INFO &kf = s.data.keyfind;
        if (r.accno >= 0 && r.accno < opt_->accsz && opt_->access[r.accno].updated != 0) s.flags |= XP_KEYUPDATED;
        uint16_t n = 0;
        while (n < OPT_MAX_COLS && r.bindcols[n] >= 0) n++;
        KIV_ASSERT(n > 0);
        kf.numCols = n;
        if (r.rtype == xpKEYTHRU && ref != nullptr) {
            kf.ownTblNdx = sch_ref_owner_tbl_ndx(ref);
            kf.set_info.refId = sch_ref_constant(ref);
            if (sch_ref_table(ref) != nullptr) kf.set_info.tableId = sch_tbl_constant(sch_ref_table(ref));
        }
        auto *cols = kiv::tagNewArray<KEYBLD_INFO>(tag_, std::max<size_t>(n, 1));
        if (cols == nullptr) errSelectDataError(sdp_, eNOMEMORY, nullptr);
        kf.keyCols = cols;
        vlen_ += uint64_t{sizeof(KEYBLD_INFO)} * n;
        for (uint16_t k = 0; k < n; k++) {
            KEYBLD_INFO &kb = cols[k];
            SCH_COL_INFO_C col = keyColumn(key, k);
            const Target t = columnTarget(col);
            kb.type = t.type;
            kb.len = col != nullptr ? sch_col_byte_len(col) : 0;
            kb.prec = col != nullptr && t.type == KIV_BCD ? sch_type_prec(sch_col_type_c(col)) : 0;
            kb.scale = col != nullptr ? sch_col_scale(col) : 0;
            kiv_valueInit(&kb.chkval);
            if (joinsEarlier(step, r.depcols[k])) {
                kiv_valueSetColRef(&kb.chkval, r.depcols[k]);
                continue;
            }
            KIV_ASSERT(r.exprno[k] >= 0);
            if (r.exprno[k] < 0) continue;
            const OPT_EXPR_DATA &e = expr(r.exprno[k]);
            bool exact = true;
            if (e.loval == nullptr || !boundValue(*e.loval, t, &kb.chkval, &exact)) {
                // Nothing equals it as the key's type: search for NULL and
                // let the predicate, kept in the WHERE, refuse what comes.
                kiv_valueInitWithStatusAndType(&kb.chkval, vsNULL, static_cast<KIV_TYPE>(t.type));
                exact = false;
            }
            if (!exact) keepInWhere(e);
            account(kb.chkval);
        }
    }

    // Column crno belongs to a table bound at a step before this one.
    bool joinsEarlier(int16_t step, int16_t crno) const {
        const int16_t t = tableOfColumn(crno);
        if (t < 0) return false;
        const int16_t at = sdp_->tabdata[t].stepno;
        return at >= 0 && at < step;
    }

    // ---- LIKE ---------------------------------------------------------------------------

    // The pattern the key is searched with: the fixed prefix, escapes
    // resolved, cut at the first wildcard and ended by "%". A character
    // the prefix holds that reads as a wildcard again only shortens the
    // prefix the executor seeks, so the step reads a superset; the LIKE
    // stays in the WHERE condition.
    void setKeylikeInfo(const OPT_RULE_DATA &r, SCH_KEY_INFO_C key, XP_STEP &s) {
        KEYLIKE_INFO &kl = s.data.keylike;
        SCH_COL_INFO_C first = keyColumn(key, 0);
        kl.firstColId = first != nullptr ? sch_col_constant(first) : 0;
        kiv_valueInit(&kl.pattern);
        if (r.exprno[0] < 0) return;
        const OPT_EXPR_DATA &e = expr(r.exprno[0]);
        if (e.loval == nullptr || e.loval->status != vsOKAY || isRunTimeValue(e.loval->type) ||
            typeClass(e.loval->type) != kClassText || e.loval->vt.cv == nullptr) {
            if (e.loval != nullptr && e.loval->status == vsOKAY) {
                kl.pattern = *e.loval;
                kl.pattern.len = payloadLen(kl.pattern);
                kl.pattern.tag = nullptr;
                if (kl.pattern.type == KIV_OUTERREF) mapOuterRef(&kl.pattern);
            }
            account(kl.pattern);
            return;
        }
        const char *p = e.loval->vt.cv;
        const size_t n = std::strlen(p);
        auto *out = kiv::tagNewArray<char>(tag_, n + 2);
        if (out == nullptr) errSelectDataError(sdp_, eNOMEMORY, nullptr);
        size_t o = 0;
        for (size_t i = 0; i < n; i++) {
            const char c = p[i];
            if (e.esc != 0 && c == e.esc && i + 1 < n) {
                out[o++] = p[++i];
                continue;
            }
            if (c == '%' || c == '_') break;
            out[o++] = c;
        }
        out[o++] = '%';
        out[o] = '\0';
        kl.pattern.status = vsOKAY;
        kl.pattern.type = KIV_CHAR;
        kl.pattern.vt.cv = out;
        kl.pattern.len = o + 1;
        account(kl.pattern);
    }

    // ---- the WHERE condition ------------------------------------------------------------

    static bool contains(const EXPR_PTR &tree, const EXPR_PTR &x) {
        if (tree.type == X_NULL) return false;
        if (tree.type == x.type) {
            if (tree.type == X_NODE && tree.p.node == x.p.node) return true;
            if (tree.type == X_LEAF && tree.p.leaf == x.p.leaf) return true;
        }
        if (tree.type == X_NODE && (tree.p.node->op == OP_AND || tree.p.node->op == OP_OR || tree.p.node->op == OP_NOT))
            return contains(tree.p.node->left, x) || contains(tree.p.node->right, x);
        return false;
    }

    static void setParent(EXPR_PTR &child, const void *parent) {
        if (child.type == X_NODE) child.p.node->parent = parent;
        if (child.type == X_LEAF) child.p.leaf->parent = parent;
    }

    // The predicate is tested by the WHERE condition: when pruning took it
    // out, it is and-ed back in at the root.
    void keepInWhere(const OPT_EXPR_DATA &e) {
        // An ON condition's predicate is never pruned: its inner table's
        // step tests it, and the WHERE must not.
        if (e.onjoin != 0) return;
        EXPR_PTR x = e.relx;
        if (x.type != X_NODE && x.type != X_LEAF) return;
        EXPR_PTR &where = sdp_->whereexpr;
        if (contains(where, x)) return;
        if (where.type == X_NULL) {
            setParent(x, nullptr);
            where = x;
            return;
        }
        auto *node = kiv::tagNew<EXPR_NODE>(tag_);
        if (node == nullptr) errSelectDataError(sdp_, eNOMEMORY, nullptr);
        node->op = OP_AND;
        node->parent = nullptr;
        node->left = where;
        node->right = x;
        setParent(node->left, node);
        setParent(node->right, node);
        EXPR_PTR out = where;
        out.type = X_NODE;
        out.p.node = node;
        out.data_type = 0;
        out.xstr = nullptr;
        out.emult = -1.0;
        out.xflags = static_cast<int16_t>(where.xflags | x.xflags);
        const uint16_t below = std::max(where.depth, x.depth);
        out.depth = below < UINT16_MAX ? static_cast<uint16_t>(below + 1) : below;
        if (where.tabno == ZSQL_TABNO_NONE)
            out.tabno = x.tabno;
        else if (x.tabno != ZSQL_TABNO_NONE && x.tabno != where.tabno)
            out.tabno = ZSQL_TABNO_MANY;
        where = out;
    }

    SELECT_DATA *sdp_;
    OPTZR_DATA *opt_;
    PSP_MEMTAG tag_;
    KIV_SQL hdbc_ = nullptr;
    uint64_t vlen_ = 0;
    KIV_RETCODE error_ = sOKAY;
};

} // namespace

void xpoConvertPlan(SELECT_DATA *sdp) {
    KIV_ASSERT(sdp != nullptr && sdp->psp != nullptr && sdp->optdp != nullptr);
    Converter(sdp).run();
    KIV_ASSERT(sdp->xplan != nullptr);
}
