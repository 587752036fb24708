// cursor_key_model_test.cpp - key cursors against a model while the table
// changes under them. Four cursors walk one key (B-tree, AVL or the row-id
// key, over one member or a union of two, with or without bounds): one
// forward, one
// turned around in place, and clones (plain and reversed) taken again and
// again from the others. Between their steps rows are inserted, deleted and
// given new key values: through the handle (the row engine, then the
// adjustments a change makes), through one of the walking cursors (its
// current row) or through another open cursor (a table scan moved to the
// row), with the cursors' own delete and update operations (a column, the
// columns, or the row struct). A union is read only to a deletion through a
// cursor (eINVFORUNION, nothing changes): its rows go through the handle.
// Cursors are also moved to key values (found or not), to row ids and
// compared with each other.
//
// The model is the set of entries (value, member, slot) in the key's order
// and, per cursor, its direction and position: at its start, at its end,
// on an entry (which may have been deleted or changed since: the cursor
// goes on from that entry's place), or between keys at a value (before the
// entries of that value in the cursor's walking order). A change of the
// current row's key through the cursor itself moves its position to the
// row's new entry, from which it goes on once the row is gone. The row-id
// key's entries all have value 0, so that they
// go in row-id order; a change of v and a leaves them where they are, and
// a move to a row id that names no live row leaves the cursor between rows
// there (no row ever comes to such a row id: slots are not handed out
// twice, and the far ones are never reached). Every step must give the
// model's entry: nothing skipped, nothing twice, and after every step each
// cursor passes its checker.
#include <gtest/gtest.h>

#include <iterator>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "core/cursor/cursor_update.h"
#include "core/cursor/row_cursors.h"
#include "cursor_key_fixture.h"
#include "key_place_model.h"

namespace {
namespace cursor_key_model_test {

struct Entry {
    int32_t value = 0;
    KIV_UNO uno = 0;
    KIV_SLOT slot = 0;
    auto tie() const { return std::tuple(value, uno, slot); }
    bool operator<(const Entry &o) const { return tie() < o.tie(); }
    bool operator==(const Entry &o) const { return tie() == o.tie(); }
};

std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "(" << e.value << " m" << int{e.uno} << " s" << e.slot << ")";
}

struct ModelCase {
    const char *column; // "v" B-tree, "a" AVL, "rid" the row-id key
    KIV_UNO members;
    bool bounded;
    uint32_t seed;
};

std::string caseName(const ::testing::TestParamInfo<ModelCase> &p) {
    const std::string column = p.param.column;
    return std::string(column == "v"   ? "Btree"
                       : column == "a" ? "Avl"
                                       : "RowId") +
           (p.param.members == 1 ? "One" : "Two") + "Member" + (p.param.bounded ? "Bounded" : "Whole") +
           std::to_string(p.param.seed);
}

// Where a cursor of the model stands.
using Place = kivtest::KeyPlace<Entry>;

struct ModelCursor {
    std::string name;
    KIV_CURSOR c = nullptr;
    int dir = 1; // 1: the key's order, -1: against it
    Place place;
    // After a change of its row's key through it, until it moves, the
    // cursor follows the row: it stands on the row's entry while the row
    // lives, and on the entry the row took by that change once it is gone.
    bool follows = false;
    KIV_ROWID_T row = 0;
    Entry stale;
};

class KeyCursorModel : public kivtest::KeyCursorTest, public ::testing::WithParamInterface<ModelCase> {
  protected:
    static constexpr int32_t kLo = 3;
    static constexpr int32_t kHi = 10;
    // A slot no row reaches.
    static constexpr KIV_SLOT kFarSlot = 1000;

    bool rowIdKey() const { return std::string(GetParam().column) == "rid"; }
    // The row-id key's bounds: from slot 3 of member 0 to slot 40 of it, or
    // to slot 4 of member 1 in a union (both take rows of member 0 and 1).
    KIV_ROWID_T lowRow() const { return rid(3, 0); }
    KIV_ROWID_T highRow() const { return GetParam().members == 2 ? rid(4, 1) : rid(40, 0); }
    static KIV_ROWID_T rowOf(const Entry &e) { return rid(e.slot, e.uno); }
    bool inRange(const Entry &e) const {
        if (!GetParam().bounded) return true;
        if (rowIdKey()) return rowOf(e) >= lowRow() && rowOf(e) <= highRow();
        return e.value >= kLo && e.value <= kHi;
    }
    static bool walksBefore(const Entry &a, const Entry &b, int dir) { return kivtest::walksBefore(a, b, dir); }
    // Whether e lies strictly after (before) the place in the walking order
    // of dir.
    static bool after(const Place &p, const Entry &e, int dir) {
        return kivtest::beyondPlace(p, e, dir, 1, kRowIdBetween);
    }
    static bool before(const Place &p, const Entry &e, int dir) {
        return kivtest::beyondPlace(p, e, dir, -1, kRowIdBetween);
    }

    // Where m stands now.
    Place placeOf(const ModelCursor &m) const {
        if (!m.follows) return m.place;
        auto it = byRow_.find(m.row);
        return Place{Place::On, it != byRow_.end() ? it->second : m.stale, 0};
    }
    static void settle(ModelCursor &m, Place p) {
        m.place = p;
        m.follows = false;
    }

    // The entry a next (s = 1) or previous (s = -1) must give, if any.
    std::optional<Entry> expected(const ModelCursor &m, int s) const {
        std::optional<Entry> best;
        const int walkDir = m.dir * s;
        const Place at = placeOf(m);
        for (const Entry &e : model_) {
            if (!inRange(e)) continue;
            if (s > 0 ? !after(at, e, m.dir) : !before(at, e, m.dir)) continue;
            if (!best || walksBefore(e, *best, walkDir)) best = e;
        }
        return best;
    }

    Entry entryOf(KIV_ROWID_T r) const {
        auto it = byRow_.find(r);
        EXPECT_NE(byRow_.end(), it) << "row " << r << " is not in the model";
        return it != byRow_.end() ? it->second : Entry{};
    }

    // One move of m and its check against the model.
    void move(ModelCursor &m, int s) {
        const bool atFar = !m.follows && m.place.kind == (s > 0 ? Place::End : Place::Start);
        const std::optional<Entry> want = expected(m, s);
        const KIV_RETCODE rc = s > 0 ? m.c->fcns->next(m.c) : m.c->fcns->previous(m.c);
        SCOPED_TRACE(m.name + (s > 0 ? " next" : " previous"));
        if (atFar) {
            ASSERT_EQ(eINVITERATION, rc);
            return;
        }
        if (!want) {
            ASSERT_EQ(sENDOFCURSOR, rc);
            settle(m, Place{s > 0 ? Place::End : Place::Start, Entry{}, 0});
            return;
        }
        ASSERT_EQ(sOKAY, rc);
        ASSERT_EQ(*want, entryOf(m.c->curr_row));
        settle(m, Place{Place::On, *want, 0});
    }

    // ---- changes ----------------------------------------------------------------

    void insert() {
        const int32_t v = valueNear();
        const KIV_ROWID_T r = addKr(v);
        ASSERT_NE(0u, r);
        const Entry e{rowIdKey() ? 0 : v, 0, slotOf(r)};
        model_.insert(e);
        byRow_[r] = e;
    }
    // A live row of member 0: often the one a cursor stands on.
    std::optional<KIV_ROWID_T> pickRow(ModelCursor *&through) {
        through = nullptr;
        if (coin(0.5)) {
            ModelCursor &m = cursors_[rng_() % cursors_.size()];
            if (!m.follows && m.place.kind == Place::On && m.place.at.uno == 0 && model_.count(m.place.at) != 0 &&
                m.c->status == CURSOR_STATUS_AT_ROW) {
                if (coin(0.5)) through = &m;
                return rid(m.place.at.slot, 0);
            }
        }
        std::vector<KIV_ROWID_T> rows;
        for (const auto &[r, e] : byRow_)
            if (e.uno == 0) rows.push_back(r);
        if (rows.empty()) return std::nullopt;
        return rows[rng_() % rows.size()];
    }
    // The open cursor that is no walking one: a table scan moved to row r.
    KIV_CURSOR helperAt(KIV_ROWID_T r) {
        if (helper_ == nullptr) {
            EXPECT_EQ(sOKAY, dbAllocCursor(db_, &helper_));
            EXPECT_EQ(sOKAY, initializeRecCursor(db_, table("kr"), 0, helper_));
        }
        EXPECT_EQ(sOKAY, helper_->fcns->moveToRowId(helper_, r));
        return helper_;
    }
    // The cursor a change goes through: the walking cursor picked, now and
    // then the helper, else none (the handle).
    KIV_CURSOR changer(ModelCursor *through, KIV_ROWID_T r, std::string *name) {
        if (through != nullptr) {
            *name = through->name;
            return through->c;
        }
        if (coin(0.3)) {
            *name = "a table scan";
            return helperAt(r);
        }
        *name = "the handle";
        return nullptr;
    }

    void erase() {
        ModelCursor *through = nullptr;
        const auto r = pickRow(through);
        if (!r) return;
        std::string name;
        KIV_CURSOR via = changer(through, *r, &name);
        SCOPED_TRACE("delete through " + name);
        ++done_[through != nullptr ? "delete through a walking cursor"
                : via != nullptr   ? "delete through another cursor"
                                   : "delete through the handle"];
        if (via == nullptr) {
            ASSERT_NO_FATAL_FAILURE(deleteThrough(nullptr, *r));
        } else if (GetParam().members == 1) {
            ASSERT_EQ(sOKAY, cursorDeleteRow(via));
            ASSERT_EQ(CURSOR_STATUS_DELETED, via->status);
        } else {
            const KIV_PRIVATE_CURSOR_STATUS st = via->status;
            ASSERT_EQ(eINVFORUNION, cursorDeleteRow(via));
            ASSERT_EQ(st, via->status) << "a refused deletion moves nothing";
            ASSERT_NO_FATAL_FAILURE(deleteThrough(via, *r));
        }
        model_.erase(byRow_[*r]);
        byRow_.erase(*r);
        deleted_.push_back(*r);
    }
    void change() {
        ModelCursor *through = nullptr;
        const auto r = pickRow(through);
        if (!r) return;
        const Entry old = byRow_[*r];
        const int32_t value = valueNear();
        const Entry now{rowIdKey() ? 0 : value, 0, old.slot};
        std::string name;
        KIV_CURSOR via = changer(through, *r, &name);
        SCOPED_TRACE("update through " + name);
        ++done_[through != nullptr ? "update through a walking cursor"
                : via != nullptr   ? "update through another cursor"
                                   : "update through the handle"];
        const bool sameValues = label(*r, {"v", "a"}, "kr") == std::to_string(value) + ":" + std::to_string(value);
        if (via == nullptr) {
            ASSERT_NO_FATAL_FAILURE(updateThrough(nullptr, *r, value));
        } else {
            ASSERT_NO_FATAL_FAILURE(updateByCursor(via, *r, value));
        }
        model_.erase(old);
        model_.insert(now);
        byRow_[*r] = now;
        // The cursor that changed its row's key goes on from the row.
        if (through != nullptr) {
            // A column set to the value it has changes nothing: the cursor
            // stays on the row's entry, which is where it would follow it.
            if (!sameValues || through->c->status != CURSOR_STATUS_AT_ROW) {
                EXPECT_EQ(CURSOR_STATUS_KEY_CHANGED, through->c->status);
            }
            through->follows = true;
            through->row = *r;
            through->stale = now;
        }
    }
    // v and a of row r (of member 0) both value, through cursor c standing
    // on it, by one of its three update operations.
    void updateByCursor(KIV_CURSOR c, KIV_ROWID_T r, int32_t value) {
        ASSERT_EQ(r, c->curr_row);
        const KIV_COLUMN_ID v = sch_col_constant(col("v", "kr")), a = sch_col_constant(col("a", "kr"));
        const KIV_VALUE x = kivtest::i32(value);
        switch (rng_() % 3) {
            case 0: {
                const KIV_COLUMN_VALUE values[] = {{v, x}, {a, x}};
                ASSERT_EQ(sOKAY, c->fcns->updateColsByValue(c, values, 2));
                break;
            }
            case 1:
                ASSERT_EQ(sOKAY, c->fcns->updateColByValue(c, v, &x));
                ASSERT_EQ(sOKAY, c->fcns->updateColByValue(c, a, &x));
                break;
            default: {
                // The stored row is the table's struct at four bytes per
                // character.
                db_->config.bytes_per_utf8_char = 4;
                SCH_TBL_INFO_C ti = table("kr");
                std::vector<uint8_t> buff(sch_tbl_byte_len(ti));
                KIV_ROW *row = nullptr;
                ITEMHNDL h = nullptr;
                ASSERT_EQ(sOKAY, dio_get_row(ti, slotOf(r), PGHOLD_R, &row, &h, nullptr, err(), dbi()));
                ASSERT_EQ(KIV_ROW_FORMAT_BUFFER, row->format);
                std::memcpy(buff.data(), row->data.buffer.col_data, buff.size());
                dio_release(h);
                for (const char *column : {"v", "a"})
                    std::memcpy(buff.data() + sch_col_offset(col(column, "kr")), &value, sizeof value);
                ASSERT_EQ(sOKAY, c->fcns->updateRow(c, buff.data(), buff.size()));
                break;
            }
        }
        EXPECT_EQ(label(r, {"v", "a"}, "kr"), std::to_string(value) + ":" + std::to_string(value));
    }

    // ---- moves to values, rows and other cursors ---------------------------------

    void moveToValue(ModelCursor &m) {
        if (rowIdKey()) return moveToRowIdValue(m);
        const int32_t v = valueNear();
        KIV_SEARCH_VAL sv = valueOf(ki_, {kivtest::i32(v)});
        const KIV_RETCODE rc = m.c->fcns->moveToKey(m.c, ki_, sv);
        sv_destroy(sv);
        SCOPED_TRACE(m.name + " to value " + std::to_string(v));
        if (!inRange(Entry{v, 0, 0})) {
            ASSERT_EQ(eNOTINCURSOR, rc);
            return;
        }
        // The first entry of the value in the walking order.
        std::optional<Entry> want;
        for (const Entry &e : model_)
            if (e.value == v && (!want || walksBefore(e, *want, m.dir))) want = e;
        if (!want) {
            ASSERT_EQ(sNOTFOUND, rc);
            ASSERT_EQ(CURSOR_STATUS_BETWEEN_KEYS, m.c->status);
            settle(m, Place{Place::Between, Entry{}, v});
            return;
        }
        ASSERT_EQ(sOKAY, rc);
        ASSERT_EQ(*want, entryOf(m.c->curr_row));
        settle(m, Place{Place::On, *want, 0});
    }
    // The row-id key's value is a row id: a live row's, a deleted row's or
    // one far past the used slots.
    void moveToRowIdValue(ModelCursor &m) {
        const uint32_t pick = rng_() % 4;
        KIV_ROWID_T target = rid(kFarSlot + rng_() % 50, static_cast<KIV_UNO>(rng_() % GetParam().members));
        if (pick < 2 && !byRow_.empty()) {
            auto it = byRow_.begin();
            std::advance(it, static_cast<long>(rng_() % byRow_.size()));
            target = it->first;
        } else if (pick == 2 && !deleted_.empty()) {
            target = deleted_[rng_() % deleted_.size()];
        }
        KIV_VALUE id{};
        id.status = vsOKAY;
        id.type = KIV_ROWID;
        id.vt.ridv = target;
        KIV_SEARCH_VAL sv = valueOf(ki_, {id});
        const KIV_RETCODE rc = m.c->fcns->moveToKey(m.c, ki_, sv);
        sv_destroy(sv);
        SCOPED_TRACE(m.name + " to row id " + std::to_string(target));
        const Entry at{0, unoOf(target), slotOf(target)};
        if (!inRange(at)) {
            ASSERT_EQ(eNOTINCURSOR, rc);
            return;
        }
        if (byRow_.count(target) != 0) {
            ASSERT_EQ(sOKAY, rc);
            ASSERT_EQ(target, m.c->curr_row);
            settle(m, Place{Place::On, at, 0});
            return;
        }
        ASSERT_EQ(sNOTFOUND, rc);
        ASSERT_EQ(CURSOR_STATUS_BETWEEN_ROWS, m.c->status);
        ASSERT_EQ(target, m.c->curr_row);
        settle(m, Place{Place::Between, at, kRowIdBetween});
    }
    void moveToRow(ModelCursor &m) {
        if (byRow_.empty()) return;
        auto it = byRow_.begin();
        std::advance(it, static_cast<long>(rng_() % byRow_.size()));
        const KIV_RETCODE rc = m.c->fcns->moveToRowId(m.c, it->first);
        SCOPED_TRACE(m.name + " to row");
        if (!inRange(it->second)) {
            ASSERT_EQ(eNOTINCURSOR, rc);
            return;
        }
        ASSERT_EQ(sOKAY, rc);
        settle(m, Place{Place::On, it->second, 0});
    }
    // A fresh clone (reversed or not) of a random cursor in slot i.
    void reclone(size_t i, bool reverse) {
        const ModelCursor &src = cursors_[rng_() % 2];
        ModelCursor &m = cursors_[i];
        KIV_CURSOR dest = m.c;
        const KIV_RETCODE rc = cursorGetClone(src.c, reverse ? KIV_TRUE : KIV_FALSE, &dest);
        ASSERT_GE(rc, 0) << m.name << " from " << src.name;
        ASSERT_EQ(m.c, dest);
        m.dir = reverse ? -src.dir : src.dir;
        if (reverse) {
            settle(m, Place{});
        } else {
            m.place = src.place;
            m.follows = src.follows;
            m.row = src.row;
            m.stale = src.stale;
        }
    }
    // m takes n's position (n's state, seen in m's direction).
    void moveTo(ModelCursor &m, const ModelCursor &n) {
        if (&m == &n) return;
        const KIV_RETCODE rc = m.c->fcns->moveToPosition(m.c, n.c);
        SCOPED_TRACE(m.name + " to " + n.name);
        const Place pn = placeOf(n);
        if (pn.kind == Place::On && !inRange(pn.at)) {
            ASSERT_EQ(eNOTINCURSOR, rc);
            return;
        }
        if (pn.kind == Place::Start || pn.kind == Place::End) {
            // n's end, in the natural order, is one of m's ends.
            const bool naturalStart = (pn.kind == Place::Start) == (n.dir > 0);
            ASSERT_EQ(sENDOFCURSOR, rc);
            settle(m, Place{naturalStart == (m.dir > 0) ? Place::Start : Place::End, Entry{}, 0});
            return;
        }
        ASSERT_EQ(n.c->status == CURSOR_STATUS_AT_ROW ? sOKAY : sNOTFOUND, rc);
        ASSERT_EQ(n.c->status, m.c->status);
        m.place = n.place;
        m.follows = n.follows;
        m.row = n.row;
        m.stale = n.stale;
    }

    // The natural position of a cursor standing on an entry, compared.
    void compare(const ModelCursor &a, const ModelCursor &b) {
        const Place pa = placeOf(a), pb = placeOf(b);
        if (pa.kind != Place::On || pb.kind != Place::On) return;
        KIV_CURSOR_COMPARE got = CURSOR_EQUAL;
        const KIV_RETCODE rc = a.c->fcns->compare(a.c, b.c, &got);
        SCOPED_TRACE(a.name + " against " + b.name);
        if (!inRange(pb.at)) {
            ASSERT_EQ(eNOTINCURSOR, rc);
            return;
        }
        ASSERT_EQ(sOKAY, rc);
        const int natural = pa.at < pb.at ? -1 : (pb.at < pa.at ? 1 : 0);
        ASSERT_EQ(natural * a.dir, static_cast<int>(got));
    }

    bool coin(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    int32_t valueNear() { return static_cast<int32_t>(rng_() % 15); }

    // Place::value of a position between rows of the row-id key.
    static constexpr int32_t kRowIdBetween = -1;

    SCH_KEY_INFO_C ki_ = nullptr;
    std::set<Entry> model_;
    std::map<KIV_ROWID_T, Entry> byRow_;
    std::vector<KIV_ROWID_T> deleted_;
    std::vector<ModelCursor> cursors_;
    KIV_CURSOR helper_ = nullptr;
    std::map<std::string, int> done_; // changes made, by the way they went
    std::mt19937 rng_;
};

TEST_P(KeyCursorModel, WalksGiveTheModelsRowsWhileTheTableChanges) {
    const ModelCase &p = GetParam();
    rng_.seed(p.seed);
    ASSERT_NO_FATAL_FAILURE(openKeyCursors(p.members));
    ki_ = key(p.column);
    for (int i = 0; i < 14; ++i) ASSERT_NO_FATAL_FAILURE(insert());
    if (p.members == 2) {
        for (KIV_SLOT s = 1; s <= 8; ++s) {
            const auto v = static_cast<int32_t>(rng_() % 15);
            ASSERT_NO_FATAL_FAILURE(putKr(1, s, v));
            const Entry e{rowIdKey() ? 0 : v, 1, s};
            model_.insert(e);
            byRow_[rid(s, 1)] = e;
        }
    }
    auto bounds = [&](KIV_SEARCH_VAL *start, KIV_SEARCH_VAL *end) {
        *start = *end = nullptr;
        if (!p.bounded) return;
        // One bound closed, the other open: both hold their equal entries.
        KIV_VALUE lo = kivtest::i32(kLo), hi = kivtest::i32(kHi);
        if (rowIdKey()) {
            lo = KIV_VALUE{};
            lo.status = vsOKAY;
            lo.type = KIV_ROWID;
            lo.vt.ridv = lowRow();
            hi = lo;
            hi.vt.ridv = highRow();
        }
        *start = boundOf(ki_, {lo}, KIV_RANGE_CLOSED, true);
        *end = boundOf(ki_, {hi}, KIV_RANGE_OPEN, false);
    };
    const char *names[] = {"F", "R", "C", "X"};
    for (int i = 0; i < 4; ++i) {
        KIV_SEARCH_VAL start = nullptr, end = nullptr;
        bounds(&start, &end);
        ModelCursor m;
        m.name = names[i];
        m.c = keyCursor(ki_, start, end);
        ASSERT_NE(nullptr, m.c);
        cursors_.push_back(m);
    }
    // R turns around in place: before its first row going the other way.
    KIV_CURSOR r = cursors_[1].c;
    ASSERT_EQ(sOKAY, cursorGetClone(r, KIV_TRUE, &r));
    cursors_[1].dir = -1;
    ASSERT_NO_FATAL_FAILURE(reclone(2, false));
    ASSERT_NO_FATAL_FAILURE(reclone(3, true));

    for (int stepNo = 0; stepNo < 700; ++stepNo) {
        SCOPED_TRACE("step " + std::to_string(stepNo));
        const auto op = static_cast<uint32_t>(rng_() % 100);
        ModelCursor &m = cursors_[rng_() % cursors_.size()];
        if (op < 45) {
            ASSERT_NO_FATAL_FAILURE(move(m, coin(0.7) ? 1 : -1));
        } else if (op < 55) {
            ASSERT_NO_FATAL_FAILURE(insert());
        } else if (op < 63) {
            ASSERT_NO_FATAL_FAILURE(erase());
        } else if (op < 73) {
            ASSERT_NO_FATAL_FAILURE(change());
        } else if (op < 79) {
            ASSERT_NO_FATAL_FAILURE(moveToValue(m));
        } else if (op < 83) {
            ASSERT_NO_FATAL_FAILURE(moveToRow(m));
        } else if (op < 88) {
            ASSERT_NO_FATAL_FAILURE(reclone(2 + rng_() % 2, coin(0.5)));
        } else if (op < 93) {
            ASSERT_NO_FATAL_FAILURE(moveTo(m, cursors_[rng_() % cursors_.size()]));
        } else {
            ASSERT_NO_FATAL_FAILURE(compare(m, cursors_[rng_() % cursors_.size()]));
        }
        for (const ModelCursor &c : cursors_) ASSERT_EQ("", fault(c.c)) << c.name;
    }
    // Each cursor finishes its walk with the model's rows to its end.
    for (ModelCursor &m : cursors_) {
        for (int guard = 0; guard < 100 && m.place.kind != Place::End; ++guard) ASSERT_NO_FATAL_FAILURE(move(m, 1));
    }
    if (helper_ != nullptr) {
        ASSERT_EQ(sOKAY, cursorFree(helper_));
    }
    for (const char *way :
         {"delete through a walking cursor", "delete through another cursor", "delete through the handle",
          "update through a walking cursor", "update through another cursor", "update through the handle"})
        EXPECT_LT(0, done_[way]) << way << " never happened";
    // The row-id key has no index: the B-tree key holds member 0's rows.
    EXPECT_EQ(model_.size() - (p.members == 2 ? 8u : 0u), checkIndex(rowIdKey() ? key("v") : ki_));
}

std::vector<ModelCase> modelCases() {
    std::vector<ModelCase> out;
    for (const char *column : {"v", "a", "rid"})
        for (KIV_UNO members : {KIV_UNO{1}, KIV_UNO{2}})
            for (bool bounded : {false, true})
                for (uint32_t seed : {1u, 2u}) out.push_back({column, members, bounded, seed});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyCursorModel, ::testing::ValuesIn(modelCases()), caseName);

} // namespace cursor_key_model_test
} // namespace
