// subquery_oracle.h - random subqueries checked against a reference: over
// the data sets of query_oracle.h (small tables with NULLs), queries of an
// outer table "a" whose WHERE combines IN, NOT IN, comparisons quantified
// with ALL, SOME or ANY, EXISTS, NOT EXISTS and comparisons with value
// subqueries (with AND, OR, NOT and ordinary predicates), whose select
// list may hold value subqueries, or which are grouped. Each subquery
// reads a table "b", filtered by conditions on it and, when correlated, by
// conditions that compare its columns with the outer row's; it selects a
// column (maybe DISTINCT), an aggregate (maybe per group) or a value
// subquery of its own; some hold in their WHERE a subquery of their own
// (table "c") that may read both "b" and "a". A reference evaluator of the
// three-valued rules computes the rows of each query over the rows in
// memory; SQL text, result comparison (multisets) and a shrinker that
// makes a failing query smaller while it still fails the same way.
//
// The rules the reference implements:
// - x IN S is TRUE when some value of S equals x, else UNKNOWN when x is
//   NULL or S holds a NULL (and S is not empty), else FALSE; NOT IN is its
//   negation (so TRUE over an empty S, whatever x is);
// - x op ALL S is FALSE when some value of S compares FALSE, else UNKNOWN
//   when some compares UNKNOWN (a NULL on either side), else TRUE (TRUE
//   over an empty S); x op SOME S (ANY) is TRUE when some value compares
//   TRUE, else UNKNOWN when some compares UNKNOWN, else FALSE (FALSE over
//   an empty S);
// - EXISTS S is TRUE when S has a row (NULLs or not), else FALSE;
// - a value subquery is the value of its only row, NULL without a row, and
//   fails the statement (eSQL_TOOMANYROWS) with two or more rows wherever
//   it is evaluated; an aggregate subquery has one row (MAX and MIN NULL
//   over no values, COUNT 0), with GROUP BY one per group (none over no
//   rows); DISTINCT keeps one of equal values (NULLs one value);
// - a grouped query gives a row per group of the rows WHERE keeps (NULLs
//   one group).
// A value subquery that may yield several rows is generated only where it
// is evaluated for every row: as the whole WHERE condition (or its NOT) or
// in the select list (for the rows WHERE keeps). One that is not
// correlated may be evaluated once before any row is read (as a key
// bound), so when it yields several rows the statement may fail even
// without rows: the reference accepts either outcome then.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "query_oracle.h"

namespace kivtest::suboracle {

using oracle::cmpVal;
using oracle::ColRef;
using oracle::DataSet;
using oracle::Expr;
using oracle::isTextColumn;
using oracle::kColumnNames;
using oracle::kColumns;
using oracle::kFalse;
using oracle::kShapes;
using oracle::kTexts;
using oracle::kTrue;
using oracle::kUnknown;
using oracle::Rng;
using oracle::Row;
using oracle::Rows;
using oracle::TextRows;
using oracle::Truth;
using oracle::Val;

// The engine's code of a value subquery with more than one row.
inline constexpr int kTooManyRows = -15088;

// In conditions, table 0 is the outer table (alias a), table 1 the table
// of a subquery (alias b) and table 2 that of a subquery nested in one
// (alias c).
inline constexpr int kOuter = 0;
inline constexpr int kInner = 1;

// ---- subqueries ----

struct Pred;

// SELECT <what> FROM <table> <alias> [WHERE <conjuncts> [AND <nested>]],
// at level 1 (alias b) or 2 (alias c, inside a subquery of level 1).
struct Sub {
    enum Select { Column, Max, Min, Count, CountStar };
    int level = kInner;
    int shape = 1;
    Select select = Column;
    int col = 0;                 // the column selected (Column, Max, Min, Count)
    std::vector<Expr> where;     // conjuncts over the tables of levels 0..level
    bool byKey = false;          // where[0] is <alias>.id = <outer column or literal>: at most one row
    std::vector<Pred> nested;    // conjuncts with subqueries of the next level
    bool distinct = false;       // SELECT DISTINCT (Column)
    int groupBy = -1;            // GROUP BY this column (an aggregate): a row per group
    std::vector<Sub> value;      // Column: selects this value subquery of the next level (of one row) instead
    std::optional<ColRef> outer; // Column: selects this column of a level above instead
};

inline bool aggregate(const Sub &s) { return s.select != Sub::Column; }
inline bool atMostOneRow(const Sub &s) { return (aggregate(s) && s.groupBy < 0) || s.byKey; }
// Whether the subquery's value is a text.
inline bool textValue(const Sub &s) {
    return (s.select == Sub::Column || s.select == Sub::Max || s.select == Sub::Min) && isTextColumn(s.col);
}

// An outer column (of any level above) or a literal.
struct Operand {
    bool literal = false;
    ColRef col;
    Val lit;
};

inline constexpr const char *kQuantifiers[] = {"ALL", "SOME", "ANY"};

struct Pred {
    enum Kind { Plain, In, NotIn, Quant, Exists, NotExists, ValueCmp, And, Or, Not };
    Kind kind = Plain;
    Expr plain;               // Plain: over the tables of the enclosing levels
    Operand left;             // In, NotIn, Quant: the left operand; ValueCmp: the other side
    std::optional<Sub> other; // a value subquery (of one row) instead of left
    int op = 0;               // Quant, ValueCmp: = <> < <= > >=
    int quant = 0;            // Quant: ALL, SOME, ANY
    bool subFirst = false;    // ValueCmp: the subquery on the left
    Sub sub;
    std::vector<Pred> kids;
};

inline bool hasSub(const Pred &p) {
    return p.kind != Pred::Plain && p.kind != Pred::And && p.kind != Pred::Or && p.kind != Pred::Not;
}

// The tables (levels) a predicate or a subquery reads, as a bit set.
inline unsigned subReads(const Sub &s);
inline unsigned predReads(const Pred &p) {
    unsigned m = 0;
    if (p.kind == Pred::Plain) m |= oracle::exprTables(p.plain);
    if (hasSub(p)) {
        if (p.other)
            m |= subReads(*p.other);
        else if (p.kind != Pred::Exists && p.kind != Pred::NotExists && !p.left.literal)
            m |= 1u << p.left.col.table;
        m |= subReads(p.sub);
    }
    for (const Pred &k : p.kids) m |= predReads(k);
    return m;
}
// Only the levels above its own count for a subquery.
inline unsigned subReads(const Sub &s) {
    unsigned m = 0;
    for (const Expr &e : s.where) m |= oracle::exprTables(e);
    for (const Pred &p : s.nested) m |= predReads(p);
    for (const Sub &v : s.value) m |= subReads(v);
    if (s.outer) m |= 1u << s.outer->table;
    return m & ((1u << s.level) - 1);
}
inline bool correlated(const Sub &s) { return subReads(s) != 0; }

inline std::string operandText(const Operand &o) { return o.literal ? o.lit.literal() : oracle::colText(o.col); }
inline Val operandValue(const Operand &o, const oracle::Joined &ctx) {
    return o.literal ? o.lit : oracle::colValue(ctx, o.col);
}

inline std::string predText(const Pred &p, const DataSet &d);

inline std::string subText(const Sub &s, const DataSet &d, bool star) {
    const std::string alias = oracle::kAliases[s.level];
    const std::string col = alias + "." + kColumnNames[s.col];
    std::string what = star              ? "*"
                       : s.outer         ? oracle::colText(*s.outer)
                       : s.value.empty() ? col
                                         : subText(s.value[0], d, false);
    if (!star) switch (s.select) {
            case Sub::Column:
                break;
            case Sub::Max:
                what = "MAX(" + col + ")";
                break;
            case Sub::Min:
                what = "MIN(" + col + ")";
                break;
            case Sub::Count:
                what = "COUNT(" + col + ")";
                break;
            case Sub::CountStar:
                what = "COUNT(*)";
                break;
        }
    std::string t = std::string("(SELECT ") + (s.distinct && !star ? "DISTINCT " : "") + what + " FROM " +
                    d.tableName(s.shape) + " " + alias;
    size_t n = 0;
    for (const Expr &e : s.where) t += (n++ ? " AND " : " WHERE ") + oracle::exprText(e);
    for (const Pred &p : s.nested) t += (n++ ? " AND " : " WHERE ") + predText(p, d);
    if (s.groupBy >= 0) t += " GROUP BY " + alias + "." + kColumnNames[s.groupBy];
    return t + ")";
}

// The left operand of IN, NOT IN or a quantified comparison, or the other
// side of a comparison with a value subquery.
inline std::string leftText(const Pred &p, const DataSet &d) {
    return p.other ? subText(*p.other, d, false) : operandText(p.left);
}

inline std::string predText(const Pred &p, const DataSet &d) {
    switch (p.kind) {
        case Pred::Plain:
            return oracle::exprText(p.plain);
        case Pred::In:
            return leftText(p, d) + " IN " + subText(p.sub, d, false);
        case Pred::NotIn:
            return leftText(p, d) + " NOT IN " + subText(p.sub, d, false);
        case Pred::Quant:
            return leftText(p, d) + " " + oracle::kOps[p.op] + " " + kQuantifiers[p.quant] + " " +
                   subText(p.sub, d, false);
        case Pred::Exists:
            return "EXISTS " + subText(p.sub, d, true);
        case Pred::NotExists:
            return "NOT EXISTS " + subText(p.sub, d, true);
        case Pred::ValueCmp: {
            const std::string other = leftText(p, d);
            return p.subFirst ? subText(p.sub, d, false) + " " + oracle::kOps[p.op] + " " + other
                              : other + " " + oracle::kOps[p.op] + " " + subText(p.sub, d, false);
        }
        case Pred::Not:
            return "NOT (" + predText(p.kids[0], d) + ")";
        case Pred::And:
        case Pred::Or: {
            std::string out = "(";
            for (size_t k = 0; k < p.kids.size(); ++k)
                out += (k ? (p.kind == Pred::And ? " AND " : " OR ") : "") + predText(p.kids[k], d);
            return out + ")";
        }
    }
    return "?";
}

// ---- the reference's three-valued rules ----

inline Truth compare(int op, const Val &l, const Val &r) {
    if (l.null || r.null) return kUnknown;
    const int c = cmpVal(l, r);
    const bool t[] = {c == 0, c != 0, c<0, c <= 0, c> 0, c >= 0};
    return t[op] ? kTrue : kFalse;
}

inline Truth negate(Truth t) { return t == kUnknown ? kUnknown : t == kTrue ? kFalse : kTrue; }

// x op ALL (all) or x op SOME over vals.
inline Truth quantified(int op, bool all, const Val &x, const std::vector<Val> &vals) {
    bool unknown = false;
    for (const Val &v : vals) {
        const Truth t = compare(op, x, v);
        if (t == (all ? kFalse : kTrue)) return t;
        if (t == kUnknown) unknown = true;
    }
    return unknown ? kUnknown : all ? kTrue : kFalse;
}

// What evaluating a query found besides its truth values: a value subquery
// with several rows.
struct Evaluation {
    const DataSet &d;
    bool tooMany = false;
};

inline Truth evalPred(const Pred &p, const oracle::Joined &ctx, Evaluation &ev);

// The aggregate of a subquery over the rows of one group.
inline Val aggregateOf(const Sub &s, const std::vector<const Row *> &rows) {
    int64_t count = 0;
    std::optional<Val> best;
    for (const Row *r : rows) {
        const Val v = s.select == Sub::CountStar ? Val::num(1) : (*r)[static_cast<size_t>(s.col)];
        if (v.null) continue;
        ++count;
        if (!best || (s.select == Sub::Max ? cmpVal(v, *best) > 0 : cmpVal(v, *best) < 0)) best = v;
    }
    if (s.select == Sub::Count || s.select == Sub::CountStar) return Val::num(count);
    return best ? *best : Val::none();
}

// The rows of the subquery for the rows ctx of the levels above it (its
// values): the rows' column, without duplicates under DISTINCT (NULLs one
// value); an aggregate's one row, or one per group with GROUP BY (none
// over no rows). EXISTS reads rows, not values: its subquery selects a
// column all the same.
inline std::vector<Val> subValues(const Sub &s, const oracle::Joined &ctx, Evaluation &ev) {
    std::vector<const Row *> rows;
    oracle::Joined j = ctx;
    j.resize(static_cast<size_t>(s.level) + 1, nullptr);
    for (const Row &r : ev.d.tables[s.shape]) {
        j[static_cast<size_t>(s.level)] = &r;
        if (std::all_of(s.where.begin(), s.where.end(),
                        [&](const Expr &e) { return oracle::evalExpr(e, j) == kTrue; }) &&
            std::all_of(s.nested.begin(), s.nested.end(), [&](const Pred &p) { return evalPred(p, j, ev) == kTrue; }))
            rows.push_back(&r);
    }
    std::vector<Val> vals;
    auto seen = [&](const Val &v) {
        return std::any_of(vals.begin(), vals.end(), [&](const Val &x) { return cmpVal(x, v) == 0; });
    };
    if (s.select == Sub::Column) {
        for (const Row *r : rows) {
            Val v = s.outer ? oracle::colValue(ctx, *s.outer) : (*r)[static_cast<size_t>(s.col)];
            if (!s.value.empty()) {
                j[static_cast<size_t>(s.level)] = r;
                const std::vector<Val> one = subValues(s.value[0], j, ev);
                if (one.size() > 1) ev.tooMany = true;
                v = one.empty() ? Val::none() : one[0];
            }
            if (!s.distinct || !seen(v)) vals.push_back(v);
        }
        return vals;
    }
    if (s.groupBy < 0) return {aggregateOf(s, rows)};
    std::vector<Val> keys;
    for (const Row *r : rows) {
        const Val &k = (*r)[static_cast<size_t>(s.groupBy)];
        if (std::any_of(keys.begin(), keys.end(), [&](const Val &x) { return cmpVal(x, k) == 0; })) continue;
        keys.push_back(k);
        std::vector<const Row *> group;
        for (const Row *g : rows)
            if (cmpVal((*g)[static_cast<size_t>(s.groupBy)], k) == 0) group.push_back(g);
        vals.push_back(aggregateOf(s, group));
    }
    return vals;
}

// The value of leftText's operand.
inline Val leftValue(const Pred &p, const oracle::Joined &ctx, Evaluation &ev) {
    if (!p.other) return operandValue(p.left, ctx);
    const std::vector<Val> vals = subValues(*p.other, ctx, ev);
    if (vals.size() > 1) ev.tooMany = true;
    return vals.empty() ? Val::none() : vals[0];
}

inline Truth evalPred(const Pred &p, const oracle::Joined &ctx, Evaluation &ev) {
    switch (p.kind) {
        case Pred::Plain:
            return oracle::evalExpr(p.plain, ctx);
        case Pred::In:
        case Pred::NotIn: {
            const Truth t = quantified(0, false, leftValue(p, ctx, ev), subValues(p.sub, ctx, ev));
            return p.kind == Pred::In ? t : negate(t);
        }
        case Pred::Quant:
            return quantified(p.op, p.quant == 0, leftValue(p, ctx, ev), subValues(p.sub, ctx, ev));
        case Pred::Exists:
        case Pred::NotExists: {
            const bool any = !subValues(p.sub, ctx, ev).empty();
            return any == (p.kind == Pred::Exists) ? kTrue : kFalse;
        }
        case Pred::ValueCmp: {
            const std::vector<Val> vals = subValues(p.sub, ctx, ev);
            if (vals.size() > 1) ev.tooMany = true;
            const Val v = vals.empty() ? Val::none() : vals[0];
            const Val o = leftValue(p, ctx, ev);
            return p.subFirst ? compare(p.op, v, o) : compare(p.op, o, v);
        }
        case Pred::Not:
            return negate(evalPred(p.kids[0], ctx, ev));
        case Pred::And:
        case Pred::Or: {
            // Every operand is evaluated: none can fail (a value subquery
            // with several rows is never an operand).
            const Truth decides = p.kind == Pred::And ? kFalse : kTrue;
            Truth out = p.kind == Pred::And ? kTrue : kFalse;
            for (const Pred &k : p.kids) {
                const Truth t = evalPred(k, ctx, ev);
                if (t == decides) out = decides;
                if (t == kUnknown && out != decides) out = kUnknown;
            }
            return out;
        }
    }
    return kUnknown;
}

// ---- queries ----

// A select item: an outer column or a value subquery.
struct Item {
    bool sub = false;
    int col = 0;
    Sub s;
    bool count = false; // COUNT(*) of a grouped query
};

// A sort key: a select item (0-based), descending or not.
struct OrderKey {
    int item = 0;
    bool desc = false;
};

// SELECT <items> FROM <outer table> a [WHERE <where>] [GROUP BY a.<col>]
// [ORDER BY <item numbers>].
// A grouped query selects its group column and COUNT(*).
struct Query {
    int set = 0;
    int shape = 0;
    std::vector<Item> items;
    std::optional<Pred> where;
    int groupBy = -1;
    std::vector<OrderKey> orderBy;
};

inline std::string queryText(const Query &q, const DataSet &d) {
    std::string t = "SELECT ";
    for (size_t k = 0; k < q.items.size(); ++k) {
        const Item &i = q.items[k];
        t += (k ? ", " : "") + (i.count ? "COUNT(*)"
                                : i.sub ? subText(i.s, d, false)
                                        : oracle::colText({kOuter, i.col}));
    }
    t += " FROM " + d.tableName(q.shape) + " a";
    if (q.where) t += " WHERE " + predText(*q.where, d);
    if (q.groupBy >= 0) t += " GROUP BY " + oracle::colText({kOuter, q.groupBy});
    for (size_t k = 0; k < q.orderBy.size(); ++k)
        t += (k ? ", " : " ORDER BY ") + std::to_string(q.orderBy[k].item + 1) + (q.orderBy[k].desc ? " DESC" : "");
    return t;
}

// Every subquery of q (of its select list and its WHERE, nested ones too)
// and every predicate with one.
inline void forEachSub(const Query &q, const std::function<void(const Sub &, const Pred *)> &f) {
    std::function<void(const Sub &)> nested = [&](const Sub &s) {
        for (const Pred &p : s.nested) {
            f(p.sub, &p);
            nested(p.sub);
            if (p.other) f(*p.other, &p), nested(*p.other);
        }
        for (const Sub &v : s.value) f(v, nullptr), nested(v);
    };
    for (const Item &i : q.items)
        if (i.sub) f(i.s, nullptr), nested(i.s);
    std::function<void(const Pred &)> walk = [&](const Pred &p) {
        if (hasSub(p)) f(p.sub, &p), nested(p.sub);
        if (p.other) f(*p.other, &p), nested(*p.other);
        for (const Pred &k : p.kids) walk(k);
    };
    if (q.where) walk(*q.where);
}
// Whether a subquery of the predicate (none: of a select list) is used
// as a value.
inline bool valueUse(const Pred *p) { return p == nullptr || p->kind == Pred::ValueCmp; }

// The reference's outcome of a query: its rows (in order when sorted),
// or that it fails with eSQL_TOOMANYROWS (mayFail: it may fail so, or give
// the rows).
struct Outcome {
    bool fails = false;
    bool mayFail = false;
    Rows rows;
    std::vector<int> sortItems; // the items the rows are sorted by
};

inline Outcome evaluate(const Query &q, const DataSet &d) {
    Evaluation ev{d};
    Outcome out;
    std::vector<const Row *> kept;
    for (const Row &a : d.tables[q.shape]) {
        const oracle::Joined ctx{&a};
        if (!q.where || evalPred(*q.where, ctx, ev) == kTrue) kept.push_back(&a);
    }
    // Grouped: the first row of each group stands for it (NULLs one group).
    std::vector<int64_t> counts(kept.size(), 1);
    if (q.groupBy >= 0) {
        const size_t g = static_cast<size_t>(q.groupBy);
        std::vector<const Row *> firsts;
        counts.clear();
        for (const Row *a : kept) {
            size_t k = 0;
            while (k < firsts.size() && cmpVal((*firsts[k])[g], (*a)[g]) != 0) ++k;
            if (k == firsts.size()) firsts.push_back(a), counts.push_back(0);
            ++counts[k];
        }
        kept = firsts;
    }
    for (size_t n = 0; n < kept.size(); ++n) {
        const Row &a = *kept[n];
        const oracle::Joined ctx{&a};
        Row r;
        for (const Item &i : q.items) {
            if (i.count) {
                r.push_back(Val::num(counts[n]));
            } else if (!i.sub) {
                r.push_back(a[static_cast<size_t>(i.col)]);
            } else {
                const std::vector<Val> vals = subValues(i.s, ctx, ev);
                if (vals.size() > 1) ev.tooMany = true;
                r.push_back(vals.empty() ? Val::none() : vals[0]);
            }
        }
        out.rows.push_back(r);
    }
    out.fails = ev.tooMany;
    forEachSub(q, [&](const Sub &s, const Pred *p) {
        Evaluation once{d};
        if (valueUse(p) && s.level == kInner && !correlated(s) && subValues(s, {nullptr}, once).size() > 1)
            out.mayFail = true;
    });
    if (out.fails) out.rows.clear();
    // NULL sorts first ascending, last descending.
    std::stable_sort(out.rows.begin(), out.rows.end(), [&](const Row &x, const Row &y) {
        for (const OrderKey &o : q.orderBy) {
            const int c = cmpVal(x[static_cast<size_t>(o.item)], y[static_cast<size_t>(o.item)]);
            if (c != 0) return o.desc ? c > 0 : c < 0;
        }
        return false;
    });
    for (const OrderKey &o : q.orderBy) out.sortItems.push_back(o.item);
    return out;
}

// The truth of p for each row of the outer table, as one letter per row
// in table order (T, F or U), observed as the rows kept by WHERE p and by
// WHERE NOT (p); "!" for a row kept by both. Used on the reference and on
// the results of a runner.
inline std::string truthLetters(const Rows &table, const TextRows &kept, const TextRows &keptByNot) {
    std::string out(table.size(), 'U');
    auto mark = [&](const TextRows &rows, char letter) {
        for (const auto &r : rows)
            for (size_t k = 0; k < table.size(); ++k)
                if (table[k][0].render() == r.at(0)) out[k] = out[k] == 'U' ? letter : '!';
    };
    mark(kept, 'T');
    mark(keptByNot, 'F');
    return out;
}

// Queries whose semantics SQLite shares: no quantified comparison (it has
// none) and no value subquery that may yield several rows (it takes the
// first).
inline bool sqliteShares(const Query &q) {
    bool shares = true;
    forEachSub(q, [&](const Sub &s, const Pred *p) {
        if ((valueUse(p) && !atMostOneRow(s)) || (p != nullptr && p->kind == Pred::Quant)) shares = false;
    });
    return shares;
}

// ---- random queries ----

class SubqueryGen {
  public:
    explicit SubqueryGen(Rng &rng) : rng_(rng) {}

    // A query over the outer table with a WHERE of subquery predicates
    // (combined with AND, OR, NOT and ordinary predicates) and sometimes a
    // value subquery in its select list.
    Query whereQuery(int set) {
        Query q = base(set);
        if (rng_.chance(20)) {
            // A value subquery that may yield several rows, alone.
            q.where = valueCmp(kInner, false);
        } else {
            q.where = combined(2);
        }
        if (rng_.chance(20)) q.items.push_back(valueItem(true));
        return q;
    }

    // A query whose select list holds value subqueries (some may yield
    // several rows) and whose WHERE is ordinary or absent.
    Query selectQuery(int set) {
        Query q = base(set);
        const int n = 1 + rng_.below(2);
        for (int k = 0; k < n; ++k) q.items.push_back(valueItem(rng_.chance(65)));
        if (rng_.chance(40)) q.where = plain(kOuter + 1);
        // Sometimes sorted, by a subquery's value first.
        if (rng_.chance(40)) {
            q.orderBy.push_back({static_cast<int>(q.items.size()) - 1, rng_.chance(50)});
            if (rng_.chance(50))
                q.orderBy.push_back({rng_.below(static_cast<int>(q.items.size()) - 1), rng_.chance(50)});
        }
        return q;
    }

    // A grouped query: the group column and COUNT(*), its WHERE as
    // whereQuery's, or ordinary, or none. (A subquery in a grouped select
    // list is refused, correlated or not.)
    Query groupQuery(int set) {
        Query q;
        q.set = set;
        q.shape = rng_.below(kShapes);
        q.groupBy = rng_.below(kColumns);
        q.items.push_back({false, q.groupBy, {}, false});
        q.items.push_back({false, 0, {}, true});
        const int where = rng_.below(10);
        if (where < 7) q.where = combined(2);
        if (where == 7) q.where = plain(kOuter + 1);
        if (rng_.chance(50)) std::swap(q.items[0], q.items[1]);
        return q;
    }

    // A predicate with a subquery of level (1: in the outer WHERE, 2:
    // nested in a subquery), the kind at random; value subqueries among
    // them yield at most one row.
    Pred subPred(int level) {
        switch (rng_.below(7)) {
            case 0:
            case 1:
                return inPred(level, rng_.chance(50) ? Pred::In : Pred::NotIn);
            case 2:
            case 3:
                return quantPred(level);
            case 4:
                return existsPred(level);
            default:
                return valueCmp(level, true);
        }
    }

  private:
    Query base(int set) {
        Query q;
        q.set = set;
        q.shape = rng_.below(kShapes);
        q.items.push_back({false, 0, {}, false});
        if (rng_.chance(30)) q.items.push_back({false, 1 + rng_.below(kColumns - 1), {}, false});
        return q;
    }

    Val literal(bool text) { return text ? Val::str(kTexts[rng_.below(5)]) : Val::num(rng_.below(5) - 1); }

    // A column of the same type as col: text or integer.
    int sameType(int col) { return isTextColumn(col) ? 3 : rng_.below(3); }

    // A conjunct of the WHERE of a subquery of level: a filter on its
    // table, a comparison of its table with one above (correlated) or,
    // seldom, a filter on a table above alone.
    Expr subConjunct(int level, bool correlate) {
        Expr e;
        e.lhs = {level, rng_.below(kColumns)};
        if (correlate) {
            e.op = rng_.chance(60) ? 0 : rng_.below(6);
            e.rhsCol = true;
            e.rhs = {rng_.below(level), sameType(e.lhs.col)};
            if (rng_.chance(15)) std::swap(e.lhs, e.rhs);
            return e;
        }
        const int pick = rng_.below(10);
        if (pick == 0) {
            e.lhs.table = rng_.below(level);
            e.lit = literal(isTextColumn(e.lhs.col));
            e.op = rng_.below(6);
            return e;
        }
        if (pick <= 2) {
            e.kind = pick == 1 ? Expr::IsNull : Expr::NotNull;
            return e;
        }
        e.op = rng_.below(6);
        e.lit = literal(isTextColumn(e.lhs.col));
        return e;
    }

    // A subquery of level over a random table selecting a column of type
    // text or integer; correlated about half of the time; at level 1
    // sometimes with a subquery nested in its WHERE.
    Sub sub(int level, bool text, Sub::Select select) {
        Sub s;
        s.level = level;
        s.shape = rng_.below(kShapes);
        s.select = select;
        s.col = text ? 3 : rng_.below(3);
        const bool correlate = rng_.chance(55);
        const int n = rng_.below(3) + (correlate ? 1 : 0);
        for (int k = 0; k < n; ++k) s.where.push_back(subConjunct(level, correlate && k == 0 ? true : rng_.chance(25)));
        if (level == kInner && rng_.chance(15)) s.nested.push_back(subPred(level + 1));
        // Sometimes a value subquery of the next level selected.
        if (level == kInner && select == Sub::Column && rng_.chance(10))
            s.value.push_back(valueSub(level + 1, true, text ? 1 : 0));
        // Sometimes a column of a level above selected.
        else if (select == Sub::Column && rng_.chance(5))
            s.outer = ColRef{rng_.below(level), s.col};
        return s;
    }

    // A column of a table above level, or a literal.
    Operand operand(int level, bool text) {
        Operand o;
        if (rng_.chance(10)) {
            o.literal = true;
            o.lit = literal(text);
            return o;
        }
        o.col = {rng_.below(level), text ? 3 : rng_.below(3)};
        return o;
    }

    Pred inPred(int level, Pred::Kind kind) {
        Pred p;
        p.kind = kind;
        const bool text = rng_.chance(30);
        p.left = operand(level, text);
        // Sometimes over an aggregate: one value, maybe NULL; a count is of
        // another integer type than the columns.
        Sub::Select select = Sub::Column;
        if (rng_.chance(25)) {
            const int pick = rng_.below(text ? 2 : 4);
            select = pick == 0 ? Sub::Max : pick == 1 ? Sub::Min : pick == 2 ? Sub::Count : Sub::CountStar;
        }
        p.sub = sub(level, text, select);
        if (rng_.chance(8)) p.other = valueSub(level, true, text ? 1 : 0);
        // A value per group, or distinct values.
        if (select != Sub::Column && rng_.chance(40)) p.sub.groupBy = rng_.below(kColumns);
        if (select == Sub::Column && rng_.chance(10)) p.sub.distinct = true;
        return p;
    }

    Pred quantPred(int level) {
        Pred p = inPred(level, Pred::Quant);
        p.op = rng_.below(6);
        p.quant = rng_.below(3);
        return p;
    }

    Pred existsPred(int level) {
        Pred p;
        p.kind = rng_.chance(60) ? Pred::Exists : Pred::NotExists;
        p.sub = sub(level, rng_.chance(30), Sub::Column);
        return p;
    }

    // A value subquery: an aggregate, a row by its key (a column above or
    // a literal), or (unless single) any column (maybe distinct) or an
    // aggregate per group, maybe several rows.
    Sub valueSub(int level, bool single, int text = -1) {
        const int pick = rng_.below(single ? 5 : 7);
        const bool isText = text < 0 ? rng_.chance(30) : text == 1;
        if (pick == 6 && !isText) {
            Sub s = sub(level, false, rng_.chance(50) ? Sub::CountStar : Sub::Max);
            s.groupBy = rng_.below(kColumns);
            return s;
        }
        if (pick < 3) {
            const Sub::Select sel = pick == 0 ? Sub::Max : pick == 1 || isText ? Sub::Min : Sub::Count;
            Sub s = sub(level, isText, sel);
            if (sel == Sub::Count && rng_.chance(40)) s.select = Sub::CountStar;
            return s;
        }
        Sub s = sub(level, isText, Sub::Column);
        s.distinct = rng_.chance(15);
        if (pick < 5) {
            Expr key;
            key.lhs = {level, 0};
            if (rng_.chance(70)) {
                key.rhsCol = true;
                key.rhs = {rng_.below(level), rng_.below(3)};
            } else {
                key.lit = Val::num(rng_.below(6));
            }
            s.where.insert(s.where.begin(), key);
            s.byKey = true;
        }
        return s;
    }

    Pred valueCmp(int level, bool single) {
        Pred p;
        p.kind = Pred::ValueCmp;
        p.sub = valueSub(level, single);
        p.left = operand(level, textValue(p.sub));
        // Sometimes two value subqueries compared.
        if (rng_.chance(15)) p.other = valueSub(level, true, textValue(p.sub) ? 1 : 0);
        p.op = rng_.below(6);
        p.subFirst = rng_.chance(30);
        return p;
    }

    Item valueItem(bool single) {
        Item i;
        i.sub = true;
        i.s = valueSub(kInner, single);
        return i;
    }

    // An ordinary predicate over the tables below level.
    Pred plain(int level) {
        Pred p;
        p.plain.lhs = {rng_.below(level), rng_.below(kColumns)};
        const int pick = rng_.below(8);
        if (pick < 2) {
            p.plain.kind = pick == 0 ? Expr::IsNull : Expr::NotNull;
            return p;
        }
        p.plain.op = rng_.below(6);
        p.plain.lit = literal(isTextColumn(p.plain.lhs.col));
        return p;
    }

    // A subquery predicate, or an AND, OR or NOT of predicates (at least
    // one of them a subquery's) down to depth.
    Pred combined(int depth) {
        const int pick = rng_.below(10);
        if (depth == 0 || pick < 4) return subPred(kInner);
        Pred p;
        if (pick < 6) {
            p.kind = Pred::Not;
            p.kids.push_back(combined(depth - 1));
            return p;
        }
        p.kind = pick < 8 ? Pred::And : Pred::Or;
        p.kids.push_back(combined(depth - 1));
        p.kids.push_back(rng_.chance(50) ? plain(kOuter + 1) : combined(depth - 1));
        if (rng_.chance(50)) std::swap(p.kids[0], p.kids[1]);
        return p;
    }

    Rng &rng_;
};

// ---- shrinking ----

inline std::vector<Pred> smallerPreds(const Pred &p);

inline std::vector<Sub> smallerSubs(const Sub &s) {
    std::vector<Sub> out;
    if (s.distinct || s.groupBy >= 0 || !s.value.empty() || s.outer) {
        Sub t = s;
        t.distinct = false;
        t.groupBy = -1;
        t.value.clear();
        t.outer.reset();
        out.push_back(t);
    }
    // The key conjunct of a subquery by key stays: without it the
    // subquery may yield several rows.
    for (size_t k = s.byKey ? 1 : 0; k < s.where.size(); ++k) {
        Sub t = s;
        t.where.erase(t.where.begin() + static_cast<long>(k));
        out.push_back(t);
    }
    for (size_t k = 0; k < s.nested.size(); ++k) {
        Sub t = s;
        t.nested.erase(t.nested.begin() + static_cast<long>(k));
        out.push_back(t);
        for (const Pred &p : smallerPreds(s.nested[k])) {
            t = s;
            t.nested[k] = p;
            out.push_back(t);
        }
    }
    return out;
}

inline std::vector<Pred> smallerPreds(const Pred &p) {
    std::vector<Pred> out;
    if (hasSub(p))
        for (const Sub &s : smallerSubs(p.sub)) {
            Pred t = p;
            t.sub = s;
            out.push_back(t);
        }
    if (p.other) {
        Pred t = p;
        t.other.reset();
        out.push_back(t);
        for (const Sub &s : smallerSubs(*p.other)) {
            t = p;
            t.other = s;
            out.push_back(t);
        }
    }
    if (p.kind == Pred::And || p.kind == Pred::Or || p.kind == Pred::Not)
        for (const Pred &k : p.kids) out.push_back(k);
    for (size_t k = 0; k < p.kids.size(); ++k)
        for (const Pred &s : smallerPreds(p.kids[k])) {
            Pred t = p;
            t.kids[k] = s;
            out.push_back(t);
        }
    return out;
}

// Smaller variants of q: its WHERE left out or made smaller, a select item
// left out, a subquery's conjunct left out.
inline std::vector<Query> smallerQueries(const Query &q) {
    std::vector<Query> out;
    if (q.where) {
        Query s = q;
        s.where.reset();
        out.push_back(s);
        for (const Pred &p : smallerPreds(*q.where)) {
            s = q;
            s.where = p;
            out.push_back(s);
        }
    }
    for (size_t k = 0; k < q.orderBy.size(); ++k) {
        Query s = q;
        s.orderBy.erase(s.orderBy.begin() + static_cast<long>(k));
        out.push_back(s);
    }
    for (size_t i = 1; i < q.items.size(); ++i) {
        Query s = q;
        s.items.erase(s.items.begin() + static_cast<long>(i));
        s.orderBy.clear();
        for (OrderKey o : q.orderBy) {
            if (o.item == static_cast<int>(i)) continue;
            if (o.item > static_cast<int>(i)) --o.item;
            s.orderBy.push_back(o);
        }
        out.push_back(s);
        if (q.items[i].sub)
            for (const Sub &t : smallerSubs(q.items[i].s)) {
                s = q;
                s.items[i].s = t;
                out.push_back(s);
            }
    }
    return out;
}

inline Query shrinkQuery(Query q, const std::function<bool(const Query &)> &fails) {
    return oracle::shrinkGreedy(std::move(q), smallerQueries, fails);
}

// The rows of the tables q reads, as the case to reproduce a failure.
inline std::string dataText(const Query &q, const DataSet &d) {
    std::set<int> shapes{q.shape};
    forEachSub(q, [&](const Sub &s, const Pred *) { shapes.insert(s.shape); });
    std::string out;
    for (int t : shapes)
        out += d.tableName(t) + " (id, x, y, s):\n" + oracle::rowsText(oracle::renderRows(d.tables[t]));
    return out;
}

// ---- checking a query ----

// What is wrong with got (and the failure error, "" when none) as the
// result of a query whose reference outcome is want; "" when nothing is.
// Rows compare as multisets.
inline std::string compareOutcome(const Outcome &want, const TextRows &got, const std::string &error) {
    const std::string tooMany = "code " + std::to_string(kTooManyRows);
    const bool failedTooMany = error.rfind(tooMany, 0) == 0;
    if (want.fails) return failedTooMany ? "" : error.empty() ? "no failure, expected " + tooMany : "failed: " + error;
    if (want.mayFail && failedTooMany) return "";
    if (!error.empty()) return "failed: " + error;
    TextRows a = got, b = oracle::renderRows(want.rows);
    if (a.size() != b.size()) return "row count " + std::to_string(a.size()) + ", expected " + std::to_string(b.size());
    // Sorted: the sort keys in want's order (rows of equal keys in any).
    for (size_t r = 0; r < a.size(); ++r)
        for (const int k : want.sortItems)
            if (a[r].at(static_cast<size_t>(k)) != b[r].at(static_cast<size_t>(k)))
                return "sort keys differ at row " + std::to_string(r + 1);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b ? "" : "the rows differ";
}

// What is wrong with run's result of q ("" when nothing), and the report of
// it: the query, the failure, both results.
inline std::string checkOnce(const Query &q, const DataSet &d, const oracle::Runner &run, const char *name,
                             std::string *report) {
    std::string error;
    const std::string sql = queryText(q, d);
    const TextRows got = run(sql, &error);
    const Outcome want = evaluate(q, d);
    const std::string what = compareOutcome(want, got, error);
    if (!what.empty() && report != nullptr) {
        *report = sql + "\n" + what + "\n" + name + ":\n" + oracle::rowsText(got) + "reference:\n";
        *report += want.fails
                       ? "  fails with code " + std::to_string(kTooManyRows) + "\n"
                       : oracle::rowsText(oracle::renderRows(want.rows)) +
                             (want.mayFail ? "  (or fails with code " + std::to_string(kTooManyRows) + ")\n" : "");
    }
    return what;
}

// "" when run gives q's result; otherwise the report of the mismatch, of
// the smallest query that still fails the same way, and the rows of the
// tables read.
inline std::string checkQuery(const Query &q, const DataSet &d, const oracle::Runner &run, const char *name) {
    std::string report;
    const std::string what = checkOnce(q, d, run, name, &report);
    if (what.empty()) return "";
    const Query small = shrinkQuery(q, [&](const Query &s) {
        const std::string again = checkOnce(s, d, run, name, nullptr);
        return !again.empty() && oracle::failureKind(again) == oracle::failureKind(what);
    });
    std::string shrunk;
    (void)checkOnce(small, d, run, name, &shrunk);
    return report + "shrunk to:\n" + shrunk + dataText(small, d);
}

// q with its WHERE negated: WHERE NOT (p); q itself without a WHERE.
inline Query negated(const Query &q) {
    Query n = q;
    if (q.where) {
        Pred p;
        p.kind = Pred::Not;
        p.kids.push_back(*q.where);
        n.where = p;
    }
    return n;
}

} // namespace kivtest::suboracle
