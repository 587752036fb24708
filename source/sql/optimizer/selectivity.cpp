// selectivity.cpp - statsBasedCost: the selectivity of a predicate on a
// column from the histogram that UPDATE STATS sampled (zsql_stats.h).
//
// A histogram holds up to nodistinct ascending values, each with the
// sampled rows equal to it (eq) and strictly between it and the next (ne).
// An estimate counts the sampled rows a predicate keeps and divides by the
// rows sampled. The statistics come from a document a user may have
// edited, so nothing here trusts them: no sample, a missing record, counts
// above the sample or doubles that are NaN send the question to the
// estimate without statistics, and the answer is always in [0, 1].
#include <cmath>

#include "psp/kiv_assert.h"
#include "sql/optimizer/cost_model.h"
#include "sql/sql_eval.h"
#include "sql/values/like.h"
#include "sql/values/value_ops.h"
#include "sql/zsql_stats.h"
#include "sql/zsqlsys.h"

namespace {

// The column's record in the statistics of the table entry's database, or
// NULL when the statistics hold none (a table created since they were
// made, or a database without them).
const COLSTATS *findColumn(const PARSE_STATE *psp, const TABLE_ACCESS *trp, uint16_t colNdx, const TABSTATS **tab) {
    KIV_SQL hdbc = psp->hdbc;
    if (hdbc == nullptr || trp->dbno >= hdbc->nodbs) return nullptr;
    const DBSTATS *stats = hdbc->dbs[trp->dbno].pStats;
    if (stats == nullptr || stats->ts_data == nullptr) return nullptr;
    for (uint16_t t = 0; t < stats->sd.notabs; ++t) {
        const TABSTATS &ts = stats->ts_data[t];
        if (ts.st.tabnum != trp->tblNdx) continue;
        if (ts.cs_data == nullptr) return nullptr;
        for (uint16_t c = 0; c < ts.st.nocols; ++c) {
            if (ts.cs_data[c].sc.colnum != colNdx) continue;
            *tab = &ts;
            return &ts.cs_data[c];
        }
        return nullptr;
    }
    return nullptr;
}

// One question to one column's histogram. A comparison that fails (a
// value that does not read as the column's type) leaves failed set; the
// caller then answers without statistics.
class Histogram {
  public:
    Histogram(const COLSTATS &cs, double sampled, PARSE_STATE *psp)
        : cs_(cs), S_(sampled), mode_(psp->hdbc->opts.roundingMode), eee_{sOKAY, nullptr, psp->parsetag},
          k_(cs.histoval != nullptr && cs.histo_eq_tot != nullptr && cs.histo_ne_tot != nullptr ? cs.sc.nodistinct
                                                                                                : uint16_t{0}) {
        KIV_ASSERT(S_ > 0.0);
        KIV_ASSERT(k_ <= cs.maxdistinct);
    }

    uint16_t size() const { return k_; }
    bool failed() const { return failed_; }
    double avg() const { return cs_.sc.emultAvg; }
    double nv() const { return cs_.sc.emultNv; }

    // Whether v can be placed among the entries at all: its type goes
    // with the column's.
    bool comparable(const KIV_VALUE *v) {
        if (v == nullptr || v->elts != 0 || valTypeCheck(cs_.sc.kiv_type, v->type) == KIV_NOVAL) failed_ = true;
        return !failed_;
    }

    // -1, 0 or 1 for entry i against v.
    int16_t cmp(uint16_t i, const KIV_VALUE *v) {
        KIV_ASSERT(i < k_);
        const int16_t c = eeeCompare(&cs_.histoval[i], v, mode_, &eee_);
        if (eee_.stat != sOKAY) failed_ = true;
        return c;
    }
    double eq(uint16_t i) const { return cs_.histo_eq_tot[i]; }
    double ne(uint16_t i) const { return cs_.histo_ne_tot[i]; }

    double equal(const KIV_VALUE *v) {
        if (v == nullptr) return avg();
        if (!comparable(v)) return 0.0;
        for (uint16_t i = 0; i < k_; ++i) {
            const int16_t c = cmp(i, v);
            if (c == 0) return eq(i) / S_;
            if (c > 0) break;
        }
        return nv();
    }

    // Entries below v (and the one equal to v when inclusive), each with
    // the rows between it and the entry before.
    double below(const KIV_VALUE *v, bool inclusive) {
        if (v == nullptr) return 0.5;
        if (k_ == 0) return nv();
        if (!comparable(v)) return 0.0;
        double sum = 0.0;
        for (uint16_t i = 0; i < k_; ++i) {
            const int16_t c = cmp(i, v);
            if (c > 0 || (c == 0 && !inclusive)) break;
            sum += eq(i) + (i > 0 ? ne(i - 1) : 0.0);
            if (c == 0) break;
        }
        return sum > 0.0 ? sum / S_ : nv();
    }

    // Entries above v (and the one equal to v when inclusive), from the
    // top, each with the rows after it.
    double above(const KIV_VALUE *v, bool inclusive) {
        if (v == nullptr) return 0.5;
        if (!comparable(v)) return 0.0;
        double sum = 0.0;
        for (uint16_t j = k_; j-- > 0;) {
            const int16_t c = cmp(j, v);
            if (c < 0 || (c == 0 && !inclusive)) break;
            sum += eq(j) + ne(j);
            if (c == 0) break;
        }
        return sum > 0.0 ? sum / S_ : nv();
    }

    // Entries from lo up to hi, with the rows after each that lie below hi.
    double between(const KIV_VALUE *lo, const KIV_VALUE *hi) {
        KIV_ASSERT(lo != nullptr && hi != nullptr);
        if (k_ == 0) return nv();
        if (!comparable(lo) || !comparable(hi)) return 0.0;
        double sum = 0.0;
        for (uint16_t i = 0; i < k_ && !failed_; ++i) {
            if (cmp(i, lo) < 0) continue;
            const int16_t c = cmp(i, hi);
            if (c > 0) break;
            sum += eq(i) + (c < 0 ? ne(i) : 0.0);
        }
        return sum > 0.0 ? sum / S_ : nv();
    }

    // The share of the sampled rows whose values match the pattern (do not
    // match it for NOT LIKE). The pattern is compiled once and the entries
    // are matched with the evaluator's own matcher; a faulty pattern is
    // not reported here (execution reports it) but gives no estimate.
    double like(char esc, const KIV_VALUE *pattern, bool negate, KIV_SQL hdbc) {
        const bool textPattern = pattern != nullptr && pattern->status == vsOKAY && pattern->elts == 0 &&
                                 (static_cast<uint32_t>(pattern->type) & 0x100Fu) == 8u && pattern->vt.cv != nullptr;
        const bool textColumn = (static_cast<uint32_t>(cs_.sc.kiv_type) & 0x100Fu) == 8u;
        if (!textPattern || k_ == 0 || !textColumn) return avg();
        kiv::sql::LikePattern pat;
        const char *why = nullptr;
        if (pat.compile(pattern->vt.cv, kiv::sql::LikeWild{hdbc->opts.wildAll, hdbc->opts.wildOne, esc}, hdbc->temptag,
                        &why) != sOKAY) {
            failed_ = true;
            return 0.0;
        }
        double total = 0.0;
        double matched = 0.0;
        for (uint16_t i = 0; i < k_; ++i) {
            const KIV_VALUE &entry = cs_.histoval[i];
            total += eq(i);
            if (entry.status != vsOKAY || entry.vt.cv == nullptr) continue;
            if (pat.matches(entry.vt.cv) != negate) matched += eq(i);
        }
        return total > 0.0 && matched > 0.0 ? matched / total : nv();
    }

  private:
    const COLSTATS &cs_;
    const double S_;
    const KIV_BCD_ROUNDING_MODE mode_;
    EEE_DATA eee_;
    const uint16_t k_;
    bool failed_ = false;
};

} // namespace

double statsBasedCost(OP_CODE op, char esc, const TABLE_ACCESS *trp, uint16_t colNdx, const KIV_VALUE *loval,
                      const KIV_VALUE *hival, PARSE_STATE *psp) {
    KIV_ASSERT(psp != nullptr && psp->hdbc != nullptr && trp != nullptr);
    const TABSTATS *tab = nullptr;
    const COLSTATS *cs = findColumn(psp, trp, colNdx, &tab);
    // Without a sample there is nothing to divide by.
    if (cs == nullptr || tab->st.nosampled == 0) return intrpBasedCost(op, esc, trp, colNdx, loval, hival, psp);
    Histogram h(*cs, tab->st.nosampled, psp);

    double est = 0.5;
    switch (op) {
        case OP_EQ:
        case OP_NE:
        case OP_STAREQ:
        case OP_NOTIS:
        case OP_IS:
            est = h.equal(loval);
            break;
        case OP_LT:
        case OP_LE:
            est = h.below(loval, op == OP_LE);
            break;
        case OP_GT:
        case OP_GE:
            est = h.above(loval, op == OP_GE);
            break;
        case OP_LIKE:
        case OP_NOTLIKE:
            est = h.like(esc, loval, op == OP_NOTLIKE, psp->hdbc);
            break;
        case OP_BETWEEN:
        case OP_NOTBETWEEN:
            if (loval == nullptr || hival == nullptr) return intrpBasedCost(op, esc, trp, colNdx, loval, hival, psp);
            est = h.between(loval, hival);
            break;
        case OP_IN:
        case OP_NOTIN: {
            // loval carries the operand count n; hival the n - 1 values.
            if (loval == nullptr) return intrpBasedCost(op, esc, trp, colNdx, loval, hival, psp);
            const uint16_t n = loval->vt.u16v;
            est = 0.0;
            if (n >= 2) {
                if (hival == nullptr) return intrpBasedCost(op, esc, trp, colNdx, loval, hival, psp);
                for (uint16_t i = 0; i + 1 < n && !h.failed(); ++i) est += h.equal(&hival[i]);
            }
            break;
        }
        default:
            break;
    }
    // A comparison that failed or statistics that give no number: the
    // estimate without them.
    if (h.failed() || !std::isfinite(est)) return intrpBasedCost(op, esc, trp, colNdx, loval, hival, psp);

    if (op == OP_NE || op == OP_NOTIS || op == OP_NOTBETWEEN || op == OP_NOTIN) est = 1.0 - est;
    if (est == 0.0 && trp->norows > 0) {
        const double one = 1.0 / static_cast<double>(trp->norows);
        est = one < 1.0 ? one : 1.0;
    }
    if (est < 0.0) return 0.0;
    return est > 1.0 ? 1.0 : est;
}
