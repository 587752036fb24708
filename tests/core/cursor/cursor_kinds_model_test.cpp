// cursor_kinds_model_test.cpp - cursors of every key kind open at once over
// one table while random rows are inserted, deleted and given new key
// values through the handle, against a model of the rows.
//
// Table mt has a B-tree key over v, an AVL key over a (a = v), a unique
// hash key over h and an R-tree key over box. The ordered keys are walked
// by cursors going each way, moved first, last, next, previous and to key
// values (found or not); the model is the set of entries (value, slot) in
// key order, and a cursor stands at its start, at its end, on an entry
// (which may have been deleted or changed since: the cursor goes on from
// that entry's place) or between keys at a value (before its entries in
// the walking order). The hash key is not walked: cursors over it are
// moved to values and must find the row holding each one, or nothing. An
// R-tree has no order a change keeps, so its window cursors are walked
// whole between changes and must give the window's rows once each, and
// are moved to a row's exact box.
//
// The seeds are fixed; KIV_MODEL_SEED runs one other seed. Every failure
// names its seed and step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/cursor/rtree_cursor.h"
#include "cursor_key_fixture.h"
#include "key_place_model.h"

namespace {
namespace cursor_kinds_model_test {

using Box = std::array<double, 4>;
// An entry of an ordered key: its value, then its row's slot.
struct Entry {
    int32_t value = 0;
    KIV_SLOT slot = 0;
    bool operator<(const Entry &o) const { return std::pair(value, slot) < std::pair(o.value, o.slot); }
};

const char *const kDdl = "CREATE TABLE mt (v INT32, a INT32, h INT32, box FLOAT64 ARRAY[4], KEY (v),\n"
                         "  KEY USING AVL_TREE (a), UNIQUE USING HASH (h), KEY USING R_TREE (box));\n";

struct Row {
    int32_t v = 0;
    int32_t h = 0;
    Box box{};
};

bool overlaps(const Box &a, const Box &b) { return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3]; }

using Place = kivtest::KeyPlace<Entry>;

struct Walker {
    const char *column; // "v" or "a"
    KIV_CURSOR c = nullptr;
    int dir = 1;
    Place place;
};

class CursorKindsModel : public kivtest::KeyCursorTest {
  protected:
    void TearDown() override {
        for (KIV_CURSOR c : open_) {
            if (c != nullptr && c->magic == KIV_CURSOR_MAGIC) {
                EXPECT_EQ(sOKAY, cursorFree(c));
            }
        }
        open_.clear();
        KeyCursorTest::TearDown();
    }

    KIV_CURSOR keep(KIV_CURSOR c) {
        if (c != nullptr) open_.push_back(c);
        return c;
    }
    KIV_CURSOR keyCursor(const char *column) {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbAllocCursor(db_, &c));
        EXPECT_EQ(sOKAY, initializeKeyCursor(db_, key(column, "mt"), 0, nullptr, nullptr, c));
        return keep(c);
    }
    KIV_CURSOR windowCursor(const Box &window) {
        KIV_SEARCH_VAL sv = boxValue(window);
        sv->type = KIV_RTREE_OVERLAP;
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbAllocCursor(db_, &c));
        EXPECT_EQ(sOKAY, initializeRtreeCursor(db_, key("box", "mt"), 0, sv, c));
        sv_destroy(sv);
        return keep(c);
    }
    KIV_SEARCH_VAL intValue(const char *column, int32_t v) {
        KIV_SEARCH_VAL sv = nullptr;
        EXPECT_EQ(sOKAY, sv_create(&sv, key(column, "mt"), PSP_TAG_THREAD));
        const KIV_VALUE value = kivtest::i32(v);
        EXPECT_EQ(sOKAY, sv_update_col(sv, col(column, "mt"), &value));
        return sv;
    }
    KIV_SEARCH_VAL boxValue(const Box &b) {
        KIV_SEARCH_VAL sv = nullptr;
        EXPECT_EQ(sOKAY, sv_create(&sv, key("box", "mt"), PSP_TAG_THREAD));
        const KIV_VALUE value = kivtest::boxValue(b);
        EXPECT_EQ(sOKAY, sv_update_col(sv, col("box", "mt"), &value));
        return sv;
    }

    // ---- the model ------------------------------------------------------------------

    int32_t randomValue() { return static_cast<int32_t>(rng_() % 25); }
    Box randomBox() {
        const double x = static_cast<double>(rng_() % 30), y = static_cast<double>(rng_() % 30);
        return Box{x, y, x + static_cast<double>(rng_() % 5), y + static_cast<double>(rng_() % 5)};
    }
    std::set<Entry> entries() const {
        std::set<Entry> out;
        for (const auto &[slot, r] : rows_) out.insert(Entry{r.v, slot});
        return out;
    }
    static bool walksBefore(const Entry &a, const Entry &b, int dir) { return kivtest::walksBefore(a, b, dir); }
    // No place of this model stands between rows: no value marks one.
    static constexpr int32_t kNoRowIdPlace = INT32_MIN;
    static bool after(const Place &p, const Entry &e, int dir) {
        return kivtest::beyondPlace(p, e, dir, 1, kNoRowIdPlace);
    }
    static bool before(const Place &p, const Entry &e, int dir) {
        return kivtest::beyondPlace(p, e, dir, -1, kNoRowIdPlace);
    }
    // The entry a next (s 1) or previous (s -1) of w must give.
    std::optional<Entry> expected(const Walker &w, int s) const {
        std::optional<Entry> best;
        for (const Entry &e : entries()) {
            if (s > 0 ? !after(w.place, e, w.dir) : !before(w.place, e, w.dir)) continue;
            if (!best || walksBefore(e, *best, w.dir * s)) best = e;
        }
        return best;
    }
    // The first entry of the walk going s (first: 1, last: -1).
    std::optional<Entry> edge(const Walker &w, int s) const {
        Walker from = w;
        from.place.kind = s > 0 ? Place::Start : Place::End;
        return expected(from, s);
    }
    void landed(Walker &w, KIV_RETCODE rc, const std::optional<Entry> &want, int s) {
        if (!want) {
            ASSERT_EQ(sENDOFCURSOR, rc);
            w.place = Place{s > 0 ? Place::End : Place::Start, {}, 0};
            return;
        }
        ASSERT_EQ(sOKAY, rc);
        ASSERT_EQ(rid(want->slot), w.c->curr_row) << "value " << want->value;
        w.place = Place{Place::On, *want, 0};
    }

    // ---- steps ---------------------------------------------------------------------------

    void insertRow() {
        Row r;
        r.v = randomValue();
        r.h = nextH_++;
        r.box = randomBox();
        const KIV_SLOT s = add("mt", {{"v", r.v}, {"a", r.v}, {"h", r.h}}, {{"box", kivtest::boxValue(r.box)}});
        ASSERT_NE(0u, s);
        rows_[s] = r;
    }
    std::optional<KIV_SLOT> someRow() {
        if (rows_.empty()) return std::nullopt;
        auto it = rows_.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(rng_() % rows_.size()));
        return it->first;
    }
    void deleteRow() {
        const auto s = someRow();
        if (!s) return;
        ASSERT_NO_FATAL_FAILURE(deleteThrough(nullptr, rid(*s), "mt"));
        rows_.erase(*s);
    }
    void updateRow() {
        const auto s = someRow();
        if (!s) return;
        Row &r = rows_[*s];
        r.v = randomValue();
        if (rng_() % 2 == 0) r.h = nextH_++;
        if (rng_() % 2 == 0) r.box = randomBox();
        KIV_ROW_VALUE rv = current(*s, "mt");
        ASSERT_NE(nullptr, rv);
        set(rv, "v", kivtest::i32(r.v));
        set(rv, "a", kivtest::i32(r.v));
        set(rv, "h", kivtest::i32(r.h));
        // The stored box goes; the new one is the caller's memory, which
        // the row value must not free.
        KIV_COL_VALUE *box = rv_find_col(rv, col("box", "mt"));
        ASSERT_NE(nullptr, box);
        sch_col_free_fcn(box->ci, &box->value, rv->tag);
        box->value = kivtest::boxValue(r.box);
        const KIV_RETCODE rc = update(rv, *s);
        box->value = kivtest::null(sch_col_data_type(box->ci));
        rv_destroy(rv);
        ASSERT_EQ(sOKAY, rc);
        for (const char *column : {"v", "a", "h", "box"}) {
            ASSERT_EQ(sOKAY, adjustCursorsForKey(db_, nullptr, key(column, "mt")));
        }
    }

    void moveWalker(Walker &w) {
        const auto op = static_cast<unsigned>(rng_() % 6);
        if (op == 0 || op == 1) {
            const int s = op == 0 ? 1 : -1;
            const std::optional<Entry> want = edge(w, s);
            const KIV_RETCODE rc = s > 0 ? w.c->fcns->first(w.c) : w.c->fcns->last(w.c);
            ASSERT_NO_FATAL_FAILURE(landed(w, rc, want, s));
        } else if (op == 5) {
            const int32_t v = randomValue();
            KIV_SEARCH_VAL sv = intValue(w.column, v);
            const KIV_RETCODE rc = w.c->fcns->moveToKey(w.c, key(w.column, "mt"), sv);
            sv_destroy(sv);
            std::optional<Entry> found;
            for (const Entry &e : entries())
                if (e.value == v && (!found || walksBefore(e, *found, w.dir))) found = e;
            if (found) {
                ASSERT_EQ(sOKAY, rc) << "value " << v;
                ASSERT_EQ(rid(found->slot), w.c->curr_row);
                w.place = Place{Place::On, *found, 0};
            } else {
                ASSERT_EQ(sNOTFOUND, rc) << "value " << v;
                w.place = Place{Place::Between, {}, v};
            }
        } else {
            const int s = op <= 3 ? 1 : -1;
            const bool atFar = w.place.kind == (s > 0 ? Place::End : Place::Start);
            const std::optional<Entry> want = expected(w, s);
            const KIV_RETCODE rc = s > 0 ? w.c->fcns->next(w.c) : w.c->fcns->previous(w.c);
            if (atFar) {
                ASSERT_EQ(eINVITERATION, rc);
                return;
            }
            ASSERT_NO_FATAL_FAILURE(landed(w, rc, want, s));
        }
        keyCursorCheck(w.c);
    }

    void findByHash(KIV_CURSOR c) {
        // A value held now and then, else one that was given up or never
        // given.
        int32_t h = static_cast<int32_t>(rng_() % static_cast<unsigned>(nextH_ + 5));
        if (rng_() % 2 == 0) {
            if (const auto s = someRow(); s) h = rows_[*s].h;
        }
        std::optional<KIV_SLOT> holder;
        for (const auto &[slot, r] : rows_)
            if (r.h == h) holder = slot;
        KIV_SEARCH_VAL sv = intValue("h", h);
        const KIV_RETCODE rc = c->fcns->moveToKey(c, key("h", "mt"), sv);
        sv_destroy(sv);
        if (holder) {
            ASSERT_EQ(sOKAY, rc) << "h " << h;
            ASSERT_EQ(rid(*holder), c->curr_row) << "h " << h;
        } else {
            ASSERT_EQ(sNOTFOUND, rc) << "h " << h;
        }
    }

    void walkWindow(KIV_CURSOR c, const Box &window) {
        std::vector<KIV_ROWID_T> want, got;
        for (const auto &[slot, r] : rows_)
            if (overlaps(r.box, window)) want.push_back(rid(slot));
        const bool fromLast = rng_() % 2 == 0;
        KIV_RETCODE rc = fromLast ? c->fcns->last(c) : c->fcns->first(c);
        for (size_t guard = 0; rc == sOKAY && guard < 10000; ++guard) {
            got.push_back(c->curr_row);
            rc = fromLast ? c->fcns->previous(c) : c->fcns->next(c);
        }
        ASSERT_EQ(sENDOFCURSOR, rc);
        std::sort(got.begin(), got.end());
        ASSERT_EQ(want, got) << "the window's rows once each";
        // A row of the window found again by its exact box.
        if (want.empty()) return;
        const KIV_ROWID_T pick = want[rng_() % want.size()];
        KIV_SEARCH_VAL sv = boxValue(rows_[static_cast<KIV_SLOT>(kiv_rowidDecode(pick, nullptr))].box);
        sv->type = KIV_RTREE_EXACT;
        rc = c->fcns->moveToKey(c, key("box", "mt"), sv);
        sv_destroy(sv);
        ASSERT_EQ(sOKAY, rc);
        const Box &found = rows_[static_cast<KIV_SLOT>(kiv_rowidDecode(c->curr_row, nullptr))].box;
        ASSERT_EQ(rows_[static_cast<KIV_SLOT>(kiv_rowidDecode(pick, nullptr))].box, found);
    }

    void run(uint32_t seed, int steps) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (KIV_MODEL_SEED=" + std::to_string(seed) + " repeats it)");
        rng_.seed(seed);
        for (int i = 0; i < 40; ++i) ASSERT_NO_FATAL_FAILURE(insertRow());
        std::vector<Walker> walkers = {{"v", keyCursor("v"), 1, {}},
                                       {"v", keyCursor("v"), 1, {}},
                                       {"a", keyCursor("a"), 1, {}},
                                       {"a", keyCursor("a"), 1, {}}};
        // One of each key walks against the key's order.
        for (size_t i : {1u, 3u}) {
            KIV_CURSOR reversed = nullptr;
            // Before its first row: the code of that position.
            ASSERT_EQ(sENDOFCURSOR, cursorGetClone(walkers[i].c, KIV_TRUE, &reversed));
            walkers[i].c = keep(reversed);
            walkers[i].dir = -1;
        }
        const KIV_CURSOR hashCursors[] = {keyCursor("h"), keyCursor("h")};
        const Box windows[] = {{0, 0, 40, 40}, {5, 5, 15, 20}};
        const KIV_CURSOR windowCursors[] = {windowCursor(windows[0]), windowCursor(windows[1])};
        std::map<std::string, int> done;
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const auto op = static_cast<unsigned>(rng_() % 20);
            if (op < 3) {
                ASSERT_NO_FATAL_FAILURE(insertRow());
                ++done["insert"];
            } else if (op < 5) {
                ASSERT_NO_FATAL_FAILURE(deleteRow());
                ++done["delete"];
            } else if (op < 8) {
                ASSERT_NO_FATAL_FAILURE(updateRow());
                ++done["update"];
            } else if (op < 16) {
                Walker &w = walkers[rng_() % walkers.size()];
                SCOPED_TRACE(std::string("walk of ") + w.column + (w.dir > 0 ? " forward" : " reverse"));
                ASSERT_NO_FATAL_FAILURE(moveWalker(w));
                ++done["ordered move"];
            } else if (op < 18) {
                ASSERT_NO_FATAL_FAILURE(findByHash(hashCursors[rng_() % 2]));
                ++done["hash find"];
            } else {
                const size_t i = rng_() % 2;
                ASSERT_NO_FATAL_FAILURE(walkWindow(windowCursors[i], windows[i]));
                ++done["window walk"];
            }
        }
        for (const char *what : {"insert", "delete", "update", "ordered move", "hash find", "window walk"}) {
            EXPECT_GT(done[what], 0) << what;
        }
    }

    std::mt19937 rng_;
    std::map<KIV_SLOT, Row> rows_;
    int32_t nextH_ = 1;
    std::vector<KIV_CURSOR> open_;
};

TEST_F(CursorKindsModel, EveryKindAgainstTheModelWhileTheTableChanges) {
    ASSERT_NO_FATAL_FAILURE(openKeys(1, kDdl));
    std::vector<uint32_t> seeds = {1, 2, 3};
    if (const char *env = std::getenv("KIV_MODEL_SEED"); env != nullptr)
        seeds = {static_cast<uint32_t>(std::strtoul(env, nullptr, 10))};
    for (uint32_t seed : seeds) {
        // Each seed on a table of its own rows.
        for (const auto &[slot, r] : rows_) ASSERT_NO_FATAL_FAILURE(deleteThrough(nullptr, rid(slot), "mt"));
        rows_.clear();
        ASSERT_NO_FATAL_FAILURE(run(seed, 1500));
    }
}

} // namespace cursor_kinds_model_test
} // namespace
