// rule_cost.cpp - rmult and rcost of each kind of access rule, and the
// estimate of a plan that must sort. The access rules fill their records
// through these, so each formula lives here once.
#include <cmath>

#include "psp/kiv_assert.h"
#include "sql/optimizer/cost_model.h"

namespace {

// A NaN fails the comparison, so it comes back as `floor` too.
double atLeast(double v, double floor) { return v > floor ? v : floor; }

// A row count that divides: below one row counts as one.
double divisorRows(double rows) { return atLeast(rows, 1.0); }

bool isKeyType(char keyType) { return keyType == 'k' || keyType == 'h' || keyType == 'd'; }

// NaN fails the first comparison and infinity the second, so neither can reach a formula.
void checkRows(double R) { KIV_ASSERT(R >= 0.0 && std::isfinite(R)); }

void checkSel(double sel) { KIV_ASSERT(sel >= 0.0 && sel <= 1.0); }

// The key's depth and the leaf pages of `entries` index entries, plus the
// pages of `rows` rows unless the key covers the query's columns.
double keyAccessCost(double R, double entries, double rows, bool covering) {
    // Callers pass `entries` and `rows` separately because a lookup can walk more index entries
    // than it delivers rows, as a pattern with a leading wildcard does.
    double cost = calculateDepth(R) + entries / ZSQL_COST_INDEX_ENTRIES;
    if (!covering) cost += pageReadEstimate(nullptr, R, rows);
    return atLeast(cost, 1.0);
}

} // namespace

// Below the small-table limit the cost is the limit itself, so an empty table still has a scan
// cost.
void ruleCostTableScan(double R, double *rmult, double *rcost) {
    checkRows(R);
    *rmult = R;
    *rcost = R < ZSQL_COST_SMALL_TABLE ? ZSQL_COST_SMALL_TABLE : R / ZSQL_COST_SCAN_ROWS;
}

void ruleCostVirtual(double R, double *rmult, double *rcost) {
    checkRows(R);
    *rmult = R;
    *rcost = R;
}

void ruleCostKeyScan(double R, bool covering, double *rmult, double *rcost) {
    checkRows(R);
    *rmult = R;
    *rcost = keyAccessCost(R, R, R, covering);
}

void ruleCostRowIdScan(double R, double *rmult, double *rcost) {
    checkRows(R);
    *rmult = R;
    *rcost = R;
}

// At least one row is assumed: R = 1000 with sel = 0.0001 gives 0.1, which counts as 1.
void ruleCostKeyFind(double R, double sel, char keyType, bool covering, bool recomputed, double *rmult, double *rcost) {
    checkRows(R);
    checkSel(sel);
    KIV_ASSERT(isKeyType(keyType));
    const double rows = atLeast(sel * R, 1.0);
    *rmult = rows;
    // Tested before the key type, so any lookup in a small table costs 1. `recomputed` skips this
    // once a lookup has gained a further bound column, and the formulas below then apply.
    if (!recomputed && R < ZSQL_COST_SMALL_TABLE) {
        *rcost = 1.0;
    } else if (keyType == 'd') {
        *rcost = rows;
    } else if (keyType == 'h') {
        *rcost = atLeast(rows + (covering ? 0.0 : pageReadEstimate(nullptr, R, rows)), 1.0);
    } else {
        *rcost = keyAccessCost(R, rows, rows, covering);
    }
}

// Unlike ruleCostKeyFind, the row count has no floor here: a selectivity of 0 yields an `rmult` of
// 0.
void ruleCostKeyRange(double R, double sel, char keyType, bool leadingWild, bool covering, double *rmult,
                      double *rcost) {
    checkRows(R);
    checkSel(sel);
    KIV_ASSERT(isKeyType(keyType));
    const double rows = R * sel;
    *rmult = rows;
    if (keyType == 'h' || keyType == 'd') {
        *rcost = rows;
    } else if (R < ZSQL_COST_SMALL_TABLE) {
        *rcost = rows + 1.0;
    } else {
        // A pattern that begins with a wildcard reads the whole key.
        *rcost = keyAccessCost(R, leadingWild ? R : rows, rows, covering);
    }
}

double mergedRangeSelectivity(double s1, double s2, double R) {
    checkSel(s1);
    checkSel(s2);
    checkRows(R);
    // The bounds keep fractions s1 and s2 from opposite ends, so their overlap is s1 + s2 - 1: 0.7
    // and 0.6 leave 0.3. The sum lies in 0 to 2, so the absolute value stays within 0 to 1 even
    // when the fractions add up to less than 1.
    const double s = std::fabs(s1 + s2 - 1.0);
    KIV_ASSERT(s <= 1.0);
    if (s > 0.0) return s;
    // With 0.5 and 0.5 the overlap is 0, so R = 200 gives 0.005. An empty table gives 1, still a
    // valid selectivity.
    return 1.0 / divisorRows(R); // two default bounds: one row
}

void ruleCostMergedRange(double R, double s, char keyType, bool covering, double *rmult, double *rcost) {
    checkRows(R);
    checkSel(s);
    KIV_ASSERT(keyType == 'k' || keyType == 'd');
    const double rows = s * R;
    *rmult = rows;
    // Type 'd' adds no index cost, so a covering one ends at the floor of 1.
    double cost = keyType == 'd' ? 0.0 : calculateDepth(R) + rows / ZSQL_COST_INDEX_ENTRIES;
    if (!covering) cost += pageReadEstimate(nullptr, R, rows);
    *rcost = atLeast(cost, 1.0);
}

void ruleCostFindOwner(double *rmult, double *rcost) {
    *rmult = 1.0;
    *rcost = ZSQL_COST_DEFAULT_SEL;
}

// O is the row count of the owner's table; one key descent plus one unit, for exactly one row.
void ruleCostOwnerByKey(double O, double *rmult, double *rcost) {
    checkRows(O);
    *rmult = 1.0;
    *rcost = calculateDepth(O) + 1.0;
}

void ruleCostNextMember(double M, double O, double *rmult, double *rcost) {
    checkRows(M);
    checkRows(O);
    // Average members per owner: 1000 members and 50 owners give 20. An owner count of 0 divides
    // as 1, and fewer members than owners still counts as one row.
    const double rows = atLeast(M / divisorRows(O), 1.0);
    *rmult = rows;
    *rcost = M < ZSQL_COST_SMALL_TABLE ? ZSQL_COST_DEFAULT_SEL : pageReadEstimate(nullptr, M, rows);
}

void ruleCostThruRowIdRef(double *rmult, double *rcost) {
    *rmult = 1.0;
    *rcost = 2.0;
}

void ruleCostThruRef(double R, double O, double sel, bool hashKey, double *rmult, double *rcost) {
    checkRows(R);
    checkRows(O);
    checkSel(sel);
    const double owners = divisorRows(O);
    const double m = atLeast(O * sel, 1.0);
    // With R = 1000, O = 100 and sel = 0.05, m is 5 owners of 10 members each, so `rmult` is 50.
    const double perOwner = R / owners;
    *rmult = perOwner * m;
    // A hash key replaces the depth and leaf pages by one more unit per owner found.
    const double c = m + (hashKey ? m : calculateDepth(O) + m / ZSQL_COST_INDEX_ENTRIES);
    const double cost = perOwner + ZSQL_COST_DEFAULT_SEL + c;
    *rcost = cost <= 1.0 ? 2.0 : cost;
}

// The plan's cost counts twice, on top of the charge per row: 100 instances at factor 0.5 over a
// plan costing 20 give 90.
double sortEstimate(double instances, double sortFactor, double planCost) {
    KIV_ASSERT(instances >= 0.0 && sortFactor >= 0.0 && planCost >= 0.0);
    return instances * sortFactor + 2.0 * planCost;
}
