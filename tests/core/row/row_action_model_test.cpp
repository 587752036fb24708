// row_action_model_test.cpp - the references' actions (RESTRICT, CASCADE,
// SET NULL) checked against a plain model of owners and members, with the
// referencing columns indexed in the member tables and without.
//
// Table o owns the rows of m and of cc (a circular table); m owns the rows
// of g. Every reference has the same action on delete and on update. Each
// case runs in a mark of its own on the same rows: after it, every row's
// values (a member reads its owner's key through the link), each owner's
// members in join order, every key's entries and the row items the change
// wrote are what the model says; the mark's rollback brings back the rows
// as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "row_action_fixture.h"

namespace {
namespace row_action_model_test {

// ---- the schema ----------------------------------------------------------------

struct TableSpec {
    const char *name;
    std::vector<const char *> cols; // its own INT32 columns
    const char *refCol;             // its referencing column, or NULL
    int owner;                      // the owner table's index in kTables, or -1
    const char *ownerCol;           // the owner's referenced column
    bool circular;
    bool keyed; // the first own column is the primary key
};

const TableSpec kTables[] = {
    {"o", {"id", "name"}, nullptr, -1, nullptr, false, true},
    {"m", {"id", "x"}, "oid", 0, "id", false, true},
    {"g", {"x"}, "mid", 1, "id", false, false},
    {"cc", {"x"}, "oid", 0, "id", true, false},
};
constexpr size_t kO = 0, kM = 1, kG = 2, kCC = 3;

const char *actionWord(KIV_REF_ACTION a) {
    switch (a) {
        case KIV_REF_ACTION_RESTRICT:
            return "RESTRICT";
        case KIV_REF_ACTION_CASCADE:
            return "CASCADE";
        default:
            return "SET NULL";
    }
}

// The schema of kTables, every reference with the action on update and on
// delete, each referencing column keyed in its table when indexed.
std::string actionDdl(KIV_REF_ACTION a, bool indexed) {
    const std::string act = actionWord(a);
    const std::string refs = " ON UPDATE " + act + " ON DELETE " + act;
    auto key = [&](const char *col) { return indexed ? std::string(", KEY (") + col + ")" : std::string(); };
    return "CREATE TABLE o (id INT32 PRIMARY KEY, name INT32);\n"
           "CREATE TABLE m (id INT32 PRIMARY KEY, x INT32, oid INT32 REFERENCES o" +
           refs + key("oid") +
           ");\n"
           "CREATE TABLE g (x INT32, mid INT32 REFERENCES m" +
           refs + key("mid") +
           ");\n"
           "CREATE CIRCULAR TABLE cc MAXROWS 5 (x INT32, oid INT32 REFERENCES o" +
           refs + key("oid") + ");\n";
}

// ---- the model -----------------------------------------------------------------

struct RowModel {
    bool live = true;
    std::vector<int32_t> own; // kTables[t].cols' values
    KIV_SLOT owner = 0;       // 0: no owner, the referencing column NULL
};

struct Model {
    KIV_REF_ACTION action = KIV_REF_ACTION_RESTRICT;
    bool indexed = false;
    std::vector<std::vector<RowModel>> rows; // per table, slot 1 first
    std::set<std::pair<size_t, KIV_SLOT>> written;

    RowModel &row(size_t t, KIV_SLOT s) { return rows[t][s - 1]; }
    const RowModel &row(size_t t, KIV_SLOT s) const { return rows[t][s - 1]; }

    // The live members of owner slot s of table t in table u, by slot.
    std::vector<KIV_SLOT> members(size_t u, size_t t, KIV_SLOT s) const {
        std::vector<KIV_SLOT> out;
        if (kTables[u].owner != static_cast<int>(t)) return out;
        for (KIV_SLOT m = 1; m <= rows[u].size(); ++m) {
            if (row(u, m).live && row(u, m).owner == s) out.push_back(m);
        }
        return out;
    }
    // The value a referencing column of a row of table t reads.
    std::optional<int32_t> referenced(size_t t, const RowModel &r) const {
        if (r.owner == 0) return std::nullopt;
        const auto owner = static_cast<size_t>(kTables[t].owner);
        return row(owner, r.owner).own[0]; // the referenced column is the owner's first
    }

    // Whether an owner with members may go or change its key; checked for
    // every reference before any acts.
    KIV_RETCODE validate(size_t t, KIV_SLOT s) const {
        for (size_t u = 0; u < std::size(kTables); ++u) {
            if (!members(u, t, s).empty() && action == KIV_REF_ACTION_RESTRICT) return eHASMEMBERS;
        }
        return sOKAY;
    }

    KIV_RETCODE remove(size_t t, KIV_SLOT s) {
        KIV_TRY(validate(t, s));
        for (size_t u = 0; u < std::size(kTables); ++u) {
            for (KIV_SLOT m : members(u, t, s)) {
                if (action == KIV_REF_ACTION_CASCADE) {
                    if (kTables[u].circular) return eCIRTABDELETE;
                    KIV_TRY(remove(u, m));
                } else {
                    row(u, m).owner = 0;
                    written.insert({u, m});
                }
            }
        }
        row(t, s).live = false;
        row(t, s).owner = 0;
        written.insert({t, s});
        return sOKAY;
    }

    // Row s of t takes the own column values given. A changed key is
    // refused while RESTRICT members exist; CASCADE carries it to the
    // members (they read it through the link; those whose referencing
    // column is keyed are rewritten to move their entries); SET NULL
    // unlinks them.
    KIV_RETCODE update(size_t t, KIV_SLOT s, const std::vector<int32_t> &own) {
        const bool keyChanges = own[0] != row(t, s).own[0];
        if (keyChanges) KIV_TRY(validate(t, s));
        row(t, s).own = own;
        written.insert({t, s});
        if (!keyChanges) return sOKAY;
        for (size_t u = 0; u < std::size(kTables); ++u) {
            for (KIV_SLOT m : members(u, t, s)) {
                if (action == KIV_REF_ACTION_SET_NULL) row(u, m).owner = 0;
                if (action == KIV_REF_ACTION_SET_NULL || indexed) written.insert({u, m});
            }
        }
        return sOKAY;
    }

    // Runs f on a copy; keeps the copy only when f succeeds.
    template <class F>
    KIV_RETCODE apply(F f) {
        Model next = *this;
        next.written.clear();
        const KIV_RETCODE rc = f(next);
        if (rc == sOKAY) *this = std::move(next);
        return rc;
    }
};

// Value text as the fixture reads it.
std::string text(std::optional<int32_t> v) { return v ? std::to_string(*v) : "null"; }

// What a reader sees, one line each: every row ("m 3: id=3 x=13 oid=10",
// "-" for a row not live), each owner's members, every key's entries in
// key order, the rows written under the mark.
std::vector<std::string> expectedView(const Model &md) {
    std::vector<std::string> out;
    for (size_t t = 0; t < std::size(kTables); ++t) {
        const TableSpec &ts = kTables[t];
        for (KIV_SLOT s = 1; s <= md.rows[t].size(); ++s) {
            const RowModel &r = md.row(t, s);
            std::string line = std::string(ts.name) + " " + std::to_string(s) + ":";
            if (!r.live) {
                line += " -";
            } else {
                for (size_t c = 0; c < ts.cols.size(); ++c)
                    line += " " + std::string(ts.cols[c]) + "=" + text(r.own[c]);
                if (ts.refCol != nullptr) {
                    line += " " + std::string(ts.refCol) + "=" + text(md.referenced(t, r));
                    line += " owner=" + std::to_string(r.owner);
                }
            }
            out.push_back(line);
        }
        if (ts.owner >= 0) {
            const auto ot = static_cast<size_t>(ts.owner);
            for (KIV_SLOT s = 1; s <= md.rows[ot].size(); ++s) {
                std::string line =
                    std::string(kTables[ot].name) + " " + std::to_string(s) + " owns in " + ts.name + ":";
                for (KIV_SLOT m : md.members(t, ot, s)) line += " " + std::to_string(m);
                out.push_back(line);
            }
        }
        // Keys: the primary key, the referencing column's when indexed.
        auto keyLine = [&](const char *col, auto valueOf) {
            std::vector<std::tuple<bool, int32_t, KIV_SLOT>> e; // NULL first, then value, then slot
            for (KIV_SLOT s = 1; s <= md.rows[t].size(); ++s) {
                if (!md.row(t, s).live) continue;
                const std::optional<int32_t> v = valueOf(md.row(t, s));
                e.emplace_back(v.has_value(), v.value_or(0), s);
            }
            std::sort(e.begin(), e.end());
            std::string line = "key " + std::string(ts.name) + "." + col + ":";
            for (const auto &[has, v, s] : e)
                line += " " + std::to_string(s) + "=" + text(has ? std::optional<int32_t>(v) : std::nullopt);
            out.push_back(line);
        };
        if (ts.keyed) keyLine(ts.cols[0], [](const RowModel &r) { return std::optional<int32_t>(r.own[0]); });
        if (ts.refCol != nullptr && md.indexed)
            keyLine(ts.refCol, [&](const RowModel &r) { return md.referenced(t, r); });
        std::string line = "written " + std::string(ts.name) + ":";
        for (const auto &[wt, ws] : md.written) {
            if (wt == t) line += " " + std::to_string(ws);
        }
        out.push_back(line);
    }
    return out;
}

// ---- the rows ------------------------------------------------------------------

// Rows of each table in slot order: own column values and owner slot.
// Owner 1 of o has members 1, 3, 5 of m, and they have members in g; owner 2
// has members 2 and 6 of m and member 1 of cc; owner 3 has none. Member 4
// of m, 5 of g and 2 of cc have no owner.
const std::vector<std::vector<RowModel>> kRows = {
    {{true, {10, 101}, 0}, {true, {20, 102}, 0}, {true, {30, 103}, 0}},
    {{true, {1, 11}, 1},
     {true, {2, 12}, 2},
     {true, {3, 13}, 1},
     {true, {4, 14}, 0},
     {true, {5, 15}, 1},
     {true, {6, 16}, 2}},
    {{true, {21}, 1}, {true, {22}, 3}, {true, {23}, 1}, {true, {24}, 2}, {true, {25}, 0}, {true, {26}, 6}},
    {{true, {31}, 2}, {true, {32}, 0}},
};

struct Layout {
    KIV_REF_ACTION action;
    bool indexed;
};

class RowActionModelTest : public kivtest::ActionTest, public testing::WithParamInterface<Layout> {
  protected:
    void SetUp() override {
        ActionTest::SetUp();
        ddl_ = actionDdl(GetParam().action, GetParam().indexed);
        openActions(ddl_.c_str());
        ASSERT_FALSE(HasFatalFailure());
        model_.action = GetParam().action;
        model_.indexed = GetParam().indexed;
        model_.rows = kRows;
        for (size_t t = 0; t < std::size(kTables); ++t) {
            const TableSpec &ts = kTables[t];
            for (const RowModel &r : kRows[t]) {
                std::vector<std::pair<const char *, int32_t>> cols;
                for (size_t c = 0; c < ts.cols.size(); ++c) cols.emplace_back(ts.cols[c], r.own[c]);
                if (r.owner != 0) {
                    const auto ot = static_cast<size_t>(ts.owner);
                    cols.emplace_back(ts.refCol, model_.row(ot, r.owner).own[0]);
                }
                ASSERT_NE(0u, add(ts.name, cols));
            }
        }
    }

    // What the engine shows, in expectedView's lines.
    std::vector<std::string> seen() {
        std::vector<std::string> out;
        for (size_t t = 0; t < std::size(kTables); ++t) {
            const TableSpec &ts = kTables[t];
            const KIV_SLOT rowsMade = kRows[t].size();
            EXPECT_EQ(rowsMade + 1, next(ts.name)) << ts.name;
            uint64_t liveRows = 0;
            for (KIV_SLOT s = 1; s <= rowsMade; ++s) {
                std::string line = std::string(ts.name) + " " + std::to_string(s) + ":";
                if (!live(s, ts.name)) {
                    line += " -";
                } else {
                    ++liveRows;
                    for (const char *c : ts.cols) line += " " + std::string(c) + "=" + column(s, c, ts.name);
                    if (ts.refCol != nullptr) {
                        line += " " + std::string(ts.refCol) + "=" + column(s, ts.refCol, ts.name);
                        line += " owner=" + std::to_string(ownerIn(ts.name, s));
                    }
                }
                out.push_back(line);
            }
            EXPECT_EQ(liveRows, total(ts.name)) << ts.name;
            if (ts.owner >= 0) {
                const auto ot = static_cast<size_t>(ts.owner);
                for (KIV_SLOT s = 1; s <= kRows[ot].size(); ++s) {
                    std::string line =
                        std::string(kTables[ot].name) + " " + std::to_string(s) + " owns in " + ts.name + ":";
                    for (KIV_SLOT m : memberList(s, refOf(ts.name))) line += " " + std::to_string(m);
                    out.push_back(line);
                }
            }
            auto keyLine = [&](const char *col) {
                SCH_KEY_INFO_C ki = keyOn(col, ts.name);
                std::string line = "key " + std::string(ts.name) + "." + col + ":";
                for (const std::string &e : entries(ki)) line += " " + e;
                out.push_back(line);
                EXPECT_EQ(liveRows, checkIndex(ki)) << line;
            };
            if (ts.keyed) keyLine(ts.cols[0]);
            if (ts.refCol != nullptr && GetParam().indexed) keyLine(ts.refCol);
            std::string line = "written " + std::string(ts.name) + ":";
            for (KIV_SLOT s : writtenRows(ts.name)) line += " " + std::to_string(s);
            out.push_back(line);
        }
        EXPECT_EQ(0u, dbi()->cache->num_held);
        return out;
    }

    // The whole new row for an update: the own columns given, the
    // referencing column as it reads now.
    IntCols newRow(size_t t, KIV_SLOT s, const std::vector<int32_t> &own) const {
        const TableSpec &ts = kTables[t];
        IntCols cols;
        for (size_t c = 0; c < ts.cols.size(); ++c) cols.emplace_back(ts.cols[c], own[c]);
        if (ts.refCol != nullptr) {
            if (const std::optional<int32_t> v = model_.referenced(t, model_.row(t, s)))
                cols.emplace_back(ts.refCol, *v);
        }
        return cols;
    }

    std::string ddl_;
    Model model_;
};

enum class Op { kDelete, kUpdate };

// Each case with the code it ends in under RESTRICT, CASCADE and SET NULL.
struct Case {
    const char *name;
    Op op;
    size_t table;
    KIV_SLOT slot;
    std::vector<int32_t> values; // an update's own column values
    KIV_RETCODE code[3];
};

const Case kCases[] = {
    {"delete an owner whose members have members", Op::kDelete, kO, 1, {}, {eHASMEMBERS, sOKAY, sOKAY}},
    {"delete an owner with a member in the circular table",
     Op::kDelete,
     kO,
     2,
     {},
     {eHASMEMBERS, eCIRTABDELETE, sOKAY}},
    {"delete an owner without members", Op::kDelete, kO, 3, {}, {sOKAY, sOKAY, sOKAY}},
    {"delete a member with members", Op::kDelete, kM, 1, {}, {eHASMEMBERS, sOKAY, sOKAY}},
    {"delete a member without members", Op::kDelete, kM, 5, {}, {sOKAY, sOKAY, sOKAY}},
    {"change the key of an owner whose members have members",
     Op::kUpdate,
     kO,
     1,
     {15, 101},
     {eHASMEMBERS, sOKAY, sOKAY}},
    {"change the key of an owner with a member in the circular table",
     Op::kUpdate,
     kO,
     2,
     {25, 102},
     {eHASMEMBERS, sOKAY, sOKAY}},
    {"change the key of an owner without members", Op::kUpdate, kO, 3, {35, 103}, {sOKAY, sOKAY, sOKAY}},
    {"change another column of an owner with members", Op::kUpdate, kO, 1, {10, 999}, {sOKAY, sOKAY, sOKAY}},
    {"change the key of a member with members", Op::kUpdate, kM, 1, {7, 11}, {eHASMEMBERS, sOKAY, sOKAY}},
};

size_t actionColumn(KIV_REF_ACTION a) { return a == KIV_REF_ACTION_RESTRICT ? 0 : a == KIV_REF_ACTION_CASCADE ? 1 : 2; }

TEST_P(RowActionModelTest, EveryChangeAgreesWithTheModel) {
    const std::vector<std::string> initial = expectedView(model_);
    KIV_TRANS mark = nullptr;
    ASSERT_EQ(sOKAY, dbTransMark(db_, "case", KIV_TRANS_NESTED_UPDATE, err(), &mark));
    ASSERT_EQ(initial, seen()) << "the rows made";
    ASSERT_EQ(sOKAY, transEndRollback(mark));
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Model after = model_;
        KIV_RETCODE want = sOKAY;
        switch (c.op) {
            case Op::kDelete:
                want = after.apply([&](Model &md) { return md.remove(c.table, c.slot); });
                break;
            case Op::kUpdate:
                want = after.apply([&](Model &md) { return md.update(c.table, c.slot, c.values); });
                break;
        }
        ASSERT_EQ(c.code[actionColumn(GetParam().action)], want) << "the model";
        ASSERT_EQ(sOKAY, dbTransMark(db_, "case", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        KIV_RETCODE rc = sOKAY;
        switch (c.op) {
            case Op::kDelete:
                rc = del(kTables[c.table].name, c.slot);
                break;
            case Op::kUpdate: {
                KIV_ROW_VALUE rv = rowValueOf(kTables[c.table].name, newRow(c.table, c.slot, c.values));
                rc = update(rv, c.slot);
                rv_destroy(rv);
                break;
            }
        }
        EXPECT_EQ(want, rc);
        EXPECT_EQ(expectedView(after), seen());
        ASSERT_EQ(sOKAY, transEndRollback(mark));
        ASSERT_EQ(sOKAY, dbTransMark(db_, "case", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        EXPECT_EQ(initial, seen()) << "after the rollback";
        ASSERT_EQ(sOKAY, transEndRollback(mark));
    }
}

std::string layoutName(const testing::TestParamInfo<Layout> &info) {
    std::string a = actionWord(info.param.action);
    a.erase(std::remove(a.begin(), a.end(), ' '), a.end());
    return a + (info.param.indexed ? "Indexed" : "NotIndexed");
}

INSTANTIATE_TEST_SUITE_P(Actions, RowActionModelTest,
                         testing::Values(Layout{KIV_REF_ACTION_RESTRICT, false}, Layout{KIV_REF_ACTION_RESTRICT, true},
                                         Layout{KIV_REF_ACTION_CASCADE, false}, Layout{KIV_REF_ACTION_CASCADE, true},
                                         Layout{KIV_REF_ACTION_SET_NULL, false}, Layout{KIV_REF_ACTION_SET_NULL, true}),
                         layoutName);

} // namespace row_action_model_test
} // namespace
