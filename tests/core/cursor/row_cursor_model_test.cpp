// row_cursor_model_test.cpp - table-scan and row-range cursors walking
// while rows come and go, against a model (the set of live row ids, whose
// unsigned order is the natural order).
//
// Each walk takes a forward cursor or its reversed clone and moves it with
// next from its walk's start or with previous from its walk's end, so rows
// come out ascending or descending. Between two steps rows are inserted
// (appended, or into the slot of a deleted row), deleted and updated:
// through the row engine, through the walking cursor (its own row) or
// through another open cursor moved to the row, with the cursors' own
// delete and update operations. A union is read only to a deletion through
// a cursor (eINVFORUNION, nothing changes): its rows go through the row
// engine.
// Every step must return the model's first live row beyond the last one
// returned, in the walk's order: nothing skipped, nothing twice. At the end
// the next step is refused (eINVITERATION) and a step back returns the
// model's row nearest that end. Counts agree with the model and the kind's
// checker passes after every step; on one member and on a union of two.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>

#include "core/cursor/cursor_update.h"
#include "row_cursor_fixture.h"

namespace {

class RowCursorModel : public kivtest::RowCursorTest,
                       public ::testing::WithParamInterface<std::tuple<KIV_UNO, KIV_CURSOR_TYPE>> {};

struct Model {
    std::set<KIV_ROWID_T> live;
    KIV_ROWID_T start = 0, end = 0; // a row range's bounds (0: a table scan, all rows)

    bool holds(KIV_ROWID_T r) const { return start == 0 || (r >= start && r <= end); }
    // The first row beyond pos in the walk's order (0: none).
    KIV_ROWID_T beyond(KIV_ROWID_T pos, bool ascending) const {
        if (ascending) {
            for (auto it = live.upper_bound(pos); it != live.end(); ++it)
                if (holds(*it)) return *it;
        } else {
            for (auto it = std::make_reverse_iterator(live.lower_bound(pos)); it != live.rend(); ++it)
                if (holds(*it)) return *it;
        }
        return 0;
    }
    uint64_t count() const {
        uint64_t n = 0;
        for (KIV_ROWID_T r : live) n += holds(r) ? 1u : 0u;
        return n;
    }
};

TEST_P(RowCursorModel, WalksReturnTheModelsRowsWhileRowsComeAndGo) {
    const auto [members, kind] = GetParam();
    openRows(members);
    std::mt19937 rng(7919u * members + static_cast<unsigned>(kind));
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    Model m;
    std::set<KIV_ROWID_T> dead; // slots a row was deleted from
    int32_t value = 0;
    for (KIV_UNO u = 0; u < members; ++u)
        for (int i = 0; i < 30; ++i) m.live.insert(insert(u, ++value));
    // A range over most of the first member's rows: the rows before and after
    // it, those appended later and the other member's stay outside.
    if (kind == CURSOR_TYPE_REC_RANGE) {
        m.start = rid(0, 4);
        m.end = rid(0, 26);
    }
    ASSERT_FALSE(HasFatalFailure());

    auto randomLive = [&]() -> KIV_ROWID_T {
        auto it = m.live.begin();
        std::advance(it, static_cast<long>(pick(m.live.size())));
        return *it;
    };
    std::map<std::string, int> done; // changes through cursors, by the way they went
    // Another open cursor, moved to the row it changes.
    KIV_CURSOR other = scan();
    ASSERT_NE(nullptr, other);
    auto otherAt = [&](KIV_ROWID_T r) {
        EXPECT_EQ(sOKAY, other->fcns->moveToRowId(other, r));
        return other;
    };
    // A deletion through cursor d standing on row r; a union refuses it
    // and the row engine deletes the row instead.
    auto deleteThrough = [&](KIV_CURSOR d, KIV_ROWID_T r) {
        ASSERT_EQ(r, d->curr_row);
        if (members == 1) {
            ASSERT_EQ(sOKAY, cursorDeleteRow(d));
        } else {
            ASSERT_EQ(eINVFORUNION, cursorDeleteRow(d));
            ASSERT_EQ(CURSOR_STATUS_AT_ROW, d->status) << "a refused deletion moves nothing";
            ASSERT_NO_FATAL_FAILURE(remove(r, d));
        }
        EXPECT_EQ(CURSOR_STATUS_DELETED, d->status);
    };
    // New values of v and h (one value) for row r of the first member
    // through cursor u standing on it, by its column or its row update.
    auto updateThrough = [&](KIV_CURSOR u, KIV_ROWID_T r, int32_t v) {
        ASSERT_EQ(r, u->curr_row);
        const KIV_COLUMN_VALUE values[] = {{sch_col_constant(col("v", "t")), kivtest::i32(v)},
                                           {sch_col_constant(col("h", "t")), kivtest::i32(v)}};
        if (pick(2) == 0) {
            ASSERT_EQ(sOKAY, u->fcns->updateColsByValue(u, values, 2));
        } else {
            ASSERT_EQ(sOKAY, u->fcns->updateColByValue(u, values[0].columnId, &values[0].value));
            ASSERT_EQ(sOKAY, u->fcns->updateColByValue(u, values[1].columnId, &values[1].value));
        }
        EXPECT_EQ(CURSOR_STATUS_AT_ROW, u->status) << "a walk by row id has no key to change";
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY,
                  dio_get_row(table("t"), kiv_rowidDecode(r, nullptr), PGHOLD_R, &row, &h, nullptr, err(), dbi()));
        KIV_VALUE got{};
        EXPECT_EQ(sOKAY, row_get_column(row, col("v", "t"), &got));
        dio_release(h);
        EXPECT_EQ(v, got.vt.i32v) << "the row took the value";
    };
    // Rows come and go between two steps, as many of each on the whole;
    // sometimes the cursor's own row goes, through the cursor.
    auto churn = [&](KIV_CURSOR c) {
        for (size_t n = pick(3); n > 0; --n) {
            switch (pick(5)) {
                case 0: { // append
                    const KIV_UNO u = static_cast<KIV_UNO>(pick(members));
                    m.live.insert(insert(u, ++value));
                    break;
                }
                case 1: { // into a deleted row's slot
                    if (dead.empty()) break;
                    auto it = dead.begin();
                    std::advance(it, static_cast<long>(pick(dead.size())));
                    KIV_UNO u = 0;
                    const KIV_SLOT slot = kiv_rowidDecode(*it, &u);
                    ASSERT_EQ(*it, insert(u, ++value, slot));
                    m.live.insert(*it);
                    dead.erase(it);
                    break;
                }
                case 2:
                case 3: { // delete: the cursor's row now and then, through it
                    if (m.live.size() < 5) break;
                    const bool own = c->status == CURSOR_STATUS_AT_ROW && pick(3) == 0;
                    const KIV_ROWID_T r = own ? c->curr_row : randomLive();
                    if (own) {
                        ++done["delete through the walking cursor"];
                        ASSERT_NO_FATAL_FAILURE(deleteThrough(c, r));
                    } else if (pick(2) == 0) {
                        ++done["delete through another cursor"];
                        ASSERT_NO_FATAL_FAILURE(deleteThrough(otherAt(r), r));
                    } else {
                        ASSERT_NO_FATAL_FAILURE(remove(r));
                    }
                    m.live.erase(r);
                    dead.insert(r);
                    break;
                }
                default: { // update (rows of the first member)
                    const bool own = c->status == CURSOR_STATUS_AT_ROW && c->curr_row < rid(1, 0) && pick(3) == 0;
                    const KIV_ROWID_T r = own ? c->curr_row : randomLive();
                    if (r >= rid(1, 0)) break;
                    ++value;
                    if (own) {
                        ++done["update through the walking cursor"];
                        ASSERT_NO_FATAL_FAILURE(updateThrough(c, r, value));
                    } else if (pick(2) == 0) {
                        ++done["update through another cursor"];
                        ASSERT_NO_FATAL_FAILURE(updateThrough(otherAt(r), r, value));
                    } else {
                        ASSERT_NO_FATAL_FAILURE(update(r, value, value));
                    }
                    break;
                }
            }
        }
    };

    for (int walk = 0; walk < 16; ++walk) {
        const bool reversed = (walk & 1) != 0; // the forward cursor's reversed clone
        const bool backward = (walk & 2) != 0; // previous from the walk's end
        const bool ascending = reversed == backward;
        SCOPED_TRACE(std::string("walk ") + std::to_string(walk) + (reversed ? " reversed clone" : " forward") +
                     (backward ? " with previous" : " with next"));
        KIV_CURSOR base = kind == CURSOR_TYPE_REC_RANGE ? range(m.start, m.end) : scan();
        ASSERT_NE(nullptr, base);
        KIV_CURSOR c = base;
        if (reversed) {
            c = nullptr;
            ASSERT_EQ(sENDOFCURSOR, cursorGetClone(base, KIV_TRUE, &c));
            EXPECT_EQ(KIV_REVERSE, c->order);
            EXPECT_EQ(CURSOR_STATUS_AFTER_LAST, c->status) << "the start of a reverse walk";
            if (kind == CURSOR_TYPE_REC_RANGE) {
                EXPECT_EQ(m.start, bounds(c).start_row);
                EXPECT_EQ(m.end, bounds(c).end_row);
            }
        }
        // To the walk's end, for a walk with previous: the after-last
        // sentinel is the end of the cursor's own walk, in reverse too.
        if (backward) {
            ASSERT_LE(0, c->fcns->moveToPosition(c, cursorAfterLast()));
            EXPECT_EQ(reversed ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST, c->status);
        }
        auto step = [&] { return backward ? c->fcns->previous(c) : c->fcns->next(c); };

        KIV_ROWID_T pos = ascending ? 0 : ~KIV_ROWID_T{0};
        bool first = true;
        for (int guard = 0;; ++guard) {
            ASSERT_LT(guard, 5000) << "the walk does not end";
            const KIV_ROWID_T want = m.beyond(pos, ascending);
            const KIV_RETCODE rc = step();
            check(c);
            if (first && want != 0 && kind == CURSOR_TYPE_REC_RANGE) {
                // The first row found narrows the range to it.
                (ascending ? m.start : m.end) = want;
            }
            first = false;
            if (want == 0) {
                ASSERT_EQ(sENDOFCURSOR, rc) << "a row where the model has none: " << std::hex << c->curr_row;
                EXPECT_EQ(0u, c->curr_row);
                EXPECT_EQ(ascending ? CURSOR_STATUS_AFTER_LAST : CURSOR_STATUS_BEFORE_FIRST, c->status);
                break;
            }
            ASSERT_EQ(sOKAY, rc) << "expected row " << std::hex << want;
            ASSERT_EQ(want, c->curr_row) << "skipped or repeated a row";
            ASSERT_EQ(CURSOR_STATUS_AT_ROW, c->status);
            pos = want;
            ASSERT_NO_FATAL_FAILURE(churn(c));
            check(c);
        }
        // Past the end nothing moves further; a step back finds the row
        // nearest the end.
        EXPECT_EQ(eINVITERATION, step());
        const KIV_ROWID_T nearest = m.beyond(ascending ? ~KIV_ROWID_T{0} : 0, !ascending);
        const KIV_RETCODE back = backward ? c->fcns->next(c) : c->fcns->previous(c);
        check(c);
        if (nearest == 0) {
            EXPECT_EQ(sENDOFCURSOR, back);
        } else {
            EXPECT_EQ(sOKAY, back);
            EXPECT_EQ(nearest, c->curr_row);
            // A range's last (first) row found from its end narrows it.
            if (kind == CURSOR_TYPE_REC_RANGE) (ascending ? m.end : m.start) = nearest;
        }
        uint64_t n = 0;
        ASSERT_EQ(sOKAY, c->fcns->count(c, &n));
        EXPECT_EQ(m.count(), n);
        dbCheckCursors(db_);
        if (c != base) {
            ASSERT_EQ(sOKAY, cursorFree(c));
        }
        ASSERT_EQ(sOKAY, cursorFree(base));
    }
    ASSERT_EQ(sOKAY, cursorFree(other));
    for (const char *way : {"delete through the walking cursor", "delete through another cursor",
                            "update through the walking cursor", "update through another cursor"})
        EXPECT_LT(0, done[way]) << way << " never happened";
}

INSTANTIATE_TEST_SUITE_P(KindsAndMembers, RowCursorModel,
                         ::testing::Combine(::testing::Values(KIV_UNO{1}, KIV_UNO{2}),
                                            ::testing::Values(CURSOR_TYPE_REC_SCAN, CURSOR_TYPE_REC_RANGE)),
                         [](const auto &p) {
                             return std::string(std::get<1>(p.param) == CURSOR_TYPE_REC_SCAN ? "Scan" : "Range") +
                                    (std::get<0>(p.param) == 1 ? "OneMember" : "TwoMembers");
                         });

} // namespace
