// set_cursor_model_test.cpp - set cursors against a model while the sets
// change under them. Random steps insert members (linked or not), re-sort
// them and relink them to other owners or none, unlink and link them through
// the reference floor, delete members and owners (members unlinked first),
// and walk, move, clone, compare and free cursors. Re-sorts, relinks and
// member deletions go through the row engine, through a set cursor standing
// on the member or through a table scan moved to it, with the cursors' own
// update and delete operations.
//
// The model keeps every member's sort values and owner, and every cursor's
// owner, direction, status and place: the sort values and row id of the
// member it last arrived at (kept when that member is unlinked, re-sorted,
// relinked or deleted). A step of the walk goes to the nearest member of
// the owner's set as it is now beyond the place, so a walk returns the
// owner's members in sort order with no skip and no repeat of a member that
// stays put. After every step each cursor reads as the model says and
// passes its checker; every few steps a fresh walk of every owner and the
// join index itself give the model's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/cursor/cursor_update.h"
#include "core/cursor/row_cursors.h"
#include "set_cursor_fixture.h"

namespace {
namespace set_cursor_model_test {

using kivtest::rowName;
using kivtest::rowNames;

// A member's place in its owner's order: v ascending (NULL first), t
// descending (NULL last), then row id.
struct Place {
    std::optional<int32_t> v;
    std::optional<std::string> t;
    KIV_ROWID_T row = 0;
};

int compareValues(const Place &a, const Place &b) {
    if (a.v != b.v) {
        if (!a.v) return -1;
        if (!b.v) return 1;
        return *a.v < *b.v ? -1 : 1;
    }
    if (a.t != b.t) {
        if (!a.t) return 1;
        if (!b.t) return -1;
        return *a.t > *b.t ? -1 : 1;
    }
    return 0;
}

int compare(const Place &a, const Place &b) {
    if (const int c = compareValues(a, b); c != 0) return c;
    return a.row == b.row ? 0 : (a.row < b.row ? -1 : 1);
}

std::string placeText(const Place &p) {
    return "[" + (p.v ? std::to_string(*p.v) : "null") + " " + (p.t ? "'" + *p.t + "'" : "null") + "]";
}

struct ModelRow {
    Place place; // place.row is the row's own id
    KIV_ROWID_T owner = 0;
};

enum class Pos { BeforeFirst, AfterLast, On };

struct ModelCursor {
    KIV_CURSOR c = nullptr;
    KIV_ROWID_T owner = 0;
    bool gone = false;
    KIV_DIRECTION order = KIV_FORWARD;
    Pos pos = Pos::BeforeFirst;
    std::string status; // on a member: at-row, deleted, unlinked, relinked
    Place place;

    std::string text() const {
        if (gone) return "set-gone - owner -";
        if (pos == Pos::BeforeFirst) return "before-first - owner " + rowName(owner);
        if (pos == Pos::AfterLast) return "after-last - owner " + rowName(owner);
        return status + " " + rowName(place.row) + " owner " + rowName(owner) + " " + placeText(place);
    }
    // The code getRetcodeForCursorStatus gives for the position.
    KIV_RETCODE code() const {
        if (gone) return eOWNERDELETED;
        if (pos != Pos::On) return sENDOFCURSOR;
        if (status == "deleted") return sNOTFOUND;
        if (status == "unlinked") return sNOTINCURSOR;
        if (status == "relinked") return sUPDATEDPOSITION;
        return sOKAY;
    }
};

class SetCursorModel : public kivtest::SetCursorTest, public ::testing::WithParamInterface<uint32_t> {
  protected:
    std::map<KIV_ROWID_T, ModelRow> rows_;    // live members
    std::map<KIV_ROWID_T, int32_t> ownerIds_; // live owners and their ids
    std::vector<ModelCursor> model_;
    std::vector<KIV_ROWID_T> deleted_; // members deleted so far
    std::mt19937 rng_{GetParam()};
    std::string last_;                // the kind of the last step, for messages
    std::map<std::string, int> done_; // steps taken, by kind, for the summary line
    KIV_CURSOR helper_ = nullptr;     // a table scan of the members (freed by TearDown)

    void did(const char *kind) {
        last_ = kind;
        ++done_[last_];
    }

    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    bool chance(int percent) { return pick(100) < percent; }

    std::optional<int32_t> anyV() {
        if (chance(15)) return std::nullopt;
        return pick(5);
    }
    std::optional<std::string> anyT() {
        static const char *const texts[] = {"a", "ab", "b", "c", "zz"};
        if (chance(15)) return std::nullopt;
        return std::string(texts[pick(5)]);
    }
    KIV_ROWID_T anyOwner() {
        auto it = ownerIds_.begin();
        std::advance(it, pick(static_cast<int>(ownerIds_.size())));
        return it->first;
    }
    // A live member (0 when there is none).
    KIV_ROWID_T anyMember() {
        if (rows_.empty()) return 0;
        auto it = rows_.begin();
        std::advance(it, pick(static_cast<int>(rows_.size())));
        return it->first;
    }

    // The owner's members in the model's order.
    std::vector<Place> setOf(KIV_ROWID_T owner) const {
        std::vector<Place> out;
        for (const auto &[row, r] : rows_)
            if (r.owner == owner) out.push_back(r.place);
        std::sort(out.begin(), out.end(), [](const Place &a, const Place &b) { return compare(a, b) < 0; });
        return out;
    }
    std::vector<KIV_ROWID_T> rowsOf(KIV_ROWID_T owner) const {
        std::vector<KIV_ROWID_T> out;
        for (const Place &p : setOf(owner)) out.push_back(p.row);
        return out;
    }

    // ---- the model's moves -------------------------------------------------------

    void arrive(ModelCursor &m, const Place &p) {
        m.pos = Pos::On;
        m.status = "at-row";
        m.place = p;
    }
    KIV_RETCODE toEnd(ModelCursor &m, KIV_DIRECTION dir) {
        m.pos = dir == KIV_FORWARD ? Pos::AfterLast : Pos::BeforeFirst;
        return sENDOFCURSOR;
    }
    KIV_RETCODE boundary(ModelCursor &m, KIV_DIRECTION dir) {
        const std::vector<Place> set = setOf(m.owner);
        if (set.empty()) return toEnd(m, dir);
        arrive(m, dir == KIV_FORWARD ? set.front() : set.back());
        return sOKAY;
    }
    KIV_RETCODE adjacent(ModelCursor &m, KIV_DIRECTION dir) {
        if (m.gone) return eOWNERDELETED;
        if (m.pos != Pos::On) {
            if ((dir == KIV_REVERSE && m.pos == Pos::BeforeFirst) || (dir == KIV_FORWARD && m.pos == Pos::AfterLast))
                return eINVITERATION;
            return boundary(m, dir);
        }
        const std::vector<Place> set = setOf(m.owner);
        if (dir == KIV_FORWARD) {
            for (const Place &p : set)
                if (compare(p, m.place) > 0) return arrive(m, p), sOKAY;
        } else {
            for (auto it = set.rbegin(); it != set.rend(); ++it)
                if (compare(*it, m.place) < 0) return arrive(m, *it), sOKAY;
        }
        return toEnd(m, dir);
    }
    static KIV_DIRECTION opposite(KIV_DIRECTION d) { return d == KIV_FORWARD ? KIV_REVERSE : KIV_FORWARD; }

    // ---- steps -------------------------------------------------------------------

    void expectAll(const std::string &step) {
        for (const ModelCursor &m : model_) {
            ASSERT_EQ(m.text(), state(m.c)) << "after " << step << " " << last_;
            ASSERT_EQ(m.order, m.c->order) << "after " << step;
            setCursorCheck(m.c);
        }
    }
    // Every owner's set, walked by a fresh cursor and read from the join
    // index, is the model's.
    void expectSets() {
        for (const auto &[owner, id] : ownerIds_) {
            const std::string want = rowNames(rowsOf(owner));
            ASSERT_EQ(want, rowNames(joinMembers(owner))) << "owner " << id << " in the join index";
            KIV_CURSOR c = setCursor(owner);
            ASSERT_EQ(want, rowNames(walk(c))) << "owner " << id;
            uint64_t n = 0;
            ASSERT_EQ(sOKAY, setCursorGetCount(c, &n));
            ASSERT_EQ(rowsOf(owner).size(), n);
            release(c);
        }
    }

    void insertOwner() {
        const int32_t id = 100 + static_cast<int32_t>(ownerIds_.size()) + static_cast<int32_t>(pick(1000)) * 10;
        for (const auto &entry : ownerIds_)
            if (entry.second == id) return;
        did("new owner");
        const KIV_ROWID_T row = owner(id);
        ASSERT_NE(0u, row);
        ownerIds_[row] = id;
    }
    void insertMember() {
        did("insert");
        ModelRow r;
        r.place.v = anyV();
        r.place.t = anyT();
        r.owner = chance(85) ? anyOwner() : 0;
        const std::optional<int32_t> oid = r.owner != 0 ? std::optional<int32_t>(ownerIds_[r.owner]) : std::nullopt;
        r.place.row = member(r.place.v, r.place.t, oid);
        ASSERT_NE(0u, r.place.row);
        rows_[r.place.row] = r;
    }
    // The cursor a change of member m goes through: a set cursor of the
    // model standing on it, a table scan of the members moved to it, or
    // none (the row engine).
    KIV_CURSOR changer(KIV_ROWID_T m) {
        const int how = pick(3);
        if (how == 0) {
            for (ModelCursor &mc : model_)
                if (!mc.gone && mc.pos == Pos::On && mc.place.row == m) return mc.c;
        }
        if (how == 2) return nullptr;
        if (helper_ == nullptr) {
            EXPECT_EQ(sOKAY, dbAllocCursor(db_, &helper_));
            adopt(helper_);
            EXPECT_EQ(sOKAY, initializeRecCursor(db_, table("sm"), 0, helper_));
        }
        EXPECT_EQ(sOKAY, helper_->fcns->moveToRowId(helper_, m));
        return helper_;
    }
    // A change of member m's columns through cursor c.
    KIV_RETCODE updateThrough(KIV_CURSOR c, const Ints &ints, const Texts &texts) {
        did(c->type == CURSOR_TYPE_SET_SCAN ? "update through a set cursor" : "update through a table scan");
        std::vector<KIV_COLUMN_VALUE> values;
        for (const auto &[name, v] : ints)
            values.push_back({sch_col_constant(col(name, "sm")), v ? kivtest::i32(*v) : kivtest::null(KIV_INT32)});
        for (const auto &[name, t] : texts)
            values.push_back(
                {sch_col_constant(col(name, "sm")), t ? kivtest::text(t->c_str()) : kivtest::null(KIV_CHAR)});
        return c->fcns->updateColsByValue(c, values.data(), static_cast<uint32_t>(values.size()));
    }
    void resort(KIV_ROWID_T m) {
        did("re-sort");
        ModelRow &r = rows_[m];
        r.place.v = anyV();
        r.place.t = anyT();
        if (KIV_CURSOR c = changer(m); c != nullptr) {
            ASSERT_EQ(sOKAY, updateThrough(c, {{"v", r.place.v}}, {{"t", r.place.t}}));
        } else {
            ASSERT_EQ(sOKAY, updateRow(m, {{"v", r.place.v}}, {{"t", r.place.t}}));
        }
    }
    void relinkByUpdate(KIV_ROWID_T m) {
        did("relink by update");
        ModelRow &r = rows_[m];
        r.owner = chance(80) ? anyOwner() : 0;
        const std::optional<int32_t> oid = r.owner != 0 ? std::optional<int32_t>(ownerIds_[r.owner]) : std::nullopt;
        if (KIV_CURSOR c = changer(m); c != nullptr) {
            ASSERT_EQ(sOKAY, updateThrough(c, {{"oid", oid}}, {}));
        } else {
            ASSERT_EQ(sOKAY, updateRow(m, {{"oid", oid}}));
        }
    }
    void unlink(KIV_ROWID_T m) {
        ModelRow &r = rows_[m];
        if (r.owner == 0) {
            EXPECT_EQ(eNOTLINKED, dbDisconnectMember(db_, ref(), 0, m, nullptr, KIV_FALSE, err()));
            return;
        }
        ASSERT_EQ(sOKAY, dbDisconnectMember(db_, ref(), 0, m, nullptr, KIV_FALSE, err()));
        did("unlink");
        r.owner = 0;
        for (ModelCursor &mc : model_)
            if (mc.pos == Pos::On && mc.place.row == m && !mc.gone) mc.status = "unlinked";
    }
    void link(KIV_ROWID_T m) {
        ModelRow &r = rows_[m];
        const KIV_ROWID_T to = anyOwner();
        if (r.owner != 0) {
            EXPECT_EQ(eISOWNED, dbConnectMember(db_, ref(), to, m, err()));
            return;
        }
        ASSERT_EQ(sOKAY, dbConnectMember(db_, ref(), to, m, err()));
        did("link");
        r.owner = to;
        for (ModelCursor &mc : model_)
            if (mc.pos == Pos::On && mc.place.row == m && mc.status == "unlinked")
                mc.status = mc.owner == to ? "at-row" : "relinked";
    }
    void deleteMember(KIV_ROWID_T m) {
        did("delete member");
        if (KIV_CURSOR c = changer(m); c != nullptr) {
            did(c->type == CURSOR_TYPE_SET_SCAN ? "delete through a set cursor" : "delete through a table scan");
            ASSERT_EQ(sOKAY, cursorDeleteRow(c));
            ASSERT_EQ(CURSOR_STATUS_DELETED, c->status);
        } else {
            ASSERT_EQ(sOKAY, deleteRow(m));
        }
        rows_.erase(m);
        deleted_.push_back(m);
        for (ModelCursor &mc : model_)
            if (mc.pos == Pos::On && mc.place.row == m) mc.status = "deleted";
    }
    void deleteAnOwner() {
        if (ownerIds_.size() <= 2 || chance(70)) return;
        const KIV_ROWID_T o = anyOwner();
        ASSERT_EQ(sOKAY, deleteOwner(o));
        did("delete owner");
        ownerIds_.erase(o);
        for (auto &[row, r] : rows_)
            if (r.owner == o) r.owner = 0;
        for (ModelCursor &mc : model_) {
            if (mc.owner != o || mc.gone) continue;
            mc.gone = true;
            mc.owner = 0;
            mc.pos = Pos::BeforeFirst;
        }
    }

    ModelCursor *anyCursor() {
        if (model_.empty()) return nullptr;
        return &model_[static_cast<size_t>(pick(static_cast<int>(model_.size())))];
    }
    void newCursor() {
        did("new cursor");
        ModelCursor m;
        m.owner = anyOwner();
        m.c = setCursor(m.owner);
        ASSERT_NE(nullptr, m.c);
        model_.push_back(m);
    }
    void cloneCursor(ModelCursor &src) {
        did("clone");
        const bool reverse = chance(50);
        ModelCursor m = src;
        m.c = nullptr;
        KIV_RETCODE want = src.code();
        if (reverse) {
            m.order = opposite(src.order);
            if (!src.gone) {
                m.pos = m.order == KIV_FORWARD ? Pos::BeforeFirst : Pos::AfterLast;
                want = sENDOFCURSOR;
            }
        }
        ASSERT_EQ(want, cursorGetClone(src.c, reverse ? KIV_TRUE : KIV_FALSE, &m.c));
        if (want < 0) {
            ASSERT_EQ(nullptr, m.c) << "a clone that fails is freed";
            return;
        }
        ASSERT_NE(nullptr, m.c);
        adopt(m.c);
        model_.push_back(m);
    }
    void freeCursor(size_t i) {
        did("free");
        release(model_[i].c);
        model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    void move(ModelCursor &m) {
        KIV_RETCODE got = sOKAY, want = sOKAY;
        switch (pick(7)) {
            case 0:
                want = m.gone ? eOWNERDELETED : boundary(m, m.order);
                got = setCursorFirst(m.c);
                break;
            case 1:
                want = m.gone ? eOWNERDELETED : boundary(m, opposite(m.order));
                got = setCursorLast(m.c);
                break;
            case 2:
            case 3:
                want = adjacent(m, m.order);
                got = setCursorNext(m.c);
                break;
            case 4:
                want = adjacent(m, opposite(m.order));
                got = setCursorPrevious(m.c);
                break;
            case 5: {
                // A live member of any owner, or a deleted one.
                KIV_ROWID_T to = anyMember();
                if (!deleted_.empty() && chance(20))
                    to = deleted_[static_cast<size_t>(pick(static_cast<int>(deleted_.size())))];
                if (to == 0) return;
                const auto it = rows_.find(to);
                if (m.gone)
                    want = eOWNERDELETED;
                else if (it != rows_.end() && it->second.owner == m.owner)
                    arrive(m, it->second.place);
                else
                    want = eNOTINCURSOR;
                got = setCursorMoveToRowId(m.c, to);
                break;
            }
            default: {
                // The first row of a v value in key order (row id) that is
                // the owner's member.
                const int32_t v = pick(5);
                SCH_KEY_INFO_C ki = keyOn("v", "sm");
                KIV_SEARCH_VAL sv = nullptr;
                ASSERT_EQ(sOKAY, sv_create(&sv, ki, db_->head.mtag));
                KIV_VALUE x = kivtest::i32(v);
                ASSERT_EQ(sOKAY, sv_update_col(sv, sch_elem_col(sch_key_elem_c(ki, 0)), &x));
                want = eNOTINCURSOR;
                if (m.gone) {
                    want = eOWNERDELETED;
                } else {
                    for (const auto &[row, r] : rows_) {
                        if (r.place.v == v && r.owner == m.owner) {
                            arrive(m, r.place);
                            want = sOKAY;
                            break;
                        }
                    }
                }
                got = setCursorMoveToKey(m.c, ki, sv);
                sv_destroy(sv);
                break;
            }
        }
        ASSERT_EQ(want, got);
        did(want == sOKAY ? "move to a member" : want == sENDOFCURSOR ? "move to an end" : "move refused");
    }

    // Compares two cursors of one owner (the model's order of positions:
    // before-first, the places, after-last; times the first's direction),
    // or moves the first to the second's position.
    void pair(ModelCursor &a, ModelCursor &b) {
        if (a.gone || b.gone || a.owner != b.owner) return;
        if (chance(50)) {
            KIV_CURSOR_COMPARE cmp = CURSOR_EQUAL;
            ASSERT_EQ(sOKAY, setCursorComparePosition(a.c, b.c, &cmp));
            auto rank = [](const ModelCursor &m) {
                return m.pos == Pos::BeforeFirst ? -1 : m.pos == Pos::AfterLast ? 1 : 0;
            };
            int raw = rank(a) != rank(b) || rank(a) != 0 ? (rank(a) > rank(b)) - (rank(a) < rank(b)) : 0;
            if (rank(a) == 0 && rank(b) == 0 && a.place.row != b.place.row) {
                raw = compareValues(a.place, b.place);
                if (raw == 0) raw = a.place.row < b.place.row ? -1 : 1;
            }
            ASSERT_EQ(raw * static_cast<int>(a.order), static_cast<int>(cmp)) << a.text() << " against " << b.text();
            did("compare");
            return;
        }
        const KIV_RETCODE want = b.pos == Pos::On ? sOKAY : sENDOFCURSOR;
        ASSERT_EQ(want, setCursorMoveToPosition(a.c, b.c));
        did("move to a position");
        a.pos = b.pos;
        a.status = b.status;
        a.place = b.place;
    }

    void step(int i) {
        const int what = pick(100);
        if (what < 8 || rows_.size() < 4) {
            insertMember();
        } else if (what < 10) {
            insertOwner();
        } else if (what < 11) {
            deleteAnOwner();
        } else if (what < 40) {
            const KIV_ROWID_T m = anyMember();
            switch (pick(6)) {
                case 0:
                    resort(m);
                    break;
                case 1:
                    relinkByUpdate(m);
                    break;
                case 2:
                    unlink(m);
                    break;
                case 3:
                    link(m);
                    break;
                case 4:
                    if (chance(50)) deleteMember(m);
                    break;
                default:
                    // The member a cursor stands on, so that changes reach
                    // cursors often.
                    if (ModelCursor *mc = anyCursor();
                        mc != nullptr && mc->pos == Pos::On && rows_.count(mc->place.row)) {
                        const KIV_ROWID_T on = mc->place.row;
                        switch (pick(4)) {
                            case 0:
                                resort(on);
                                break;
                            case 1:
                                unlink(on);
                                break;
                            case 2:
                                link(on);
                                break;
                            default:
                                deleteMember(on);
                                break;
                        }
                    }
                    break;
            }
        } else if (what < 48 || model_.empty()) {
            if (model_.size() < 8) newCursor();
        } else if (what < 50) {
            if (ModelCursor *mc = anyCursor(); mc != nullptr && model_.size() < 10) cloneCursor(*mc);
        } else if (what < 53) {
            // Cursors whose set is gone go first: they have little left to do.
            const auto gone = std::find_if(model_.begin(), model_.end(), [](const ModelCursor &m) { return m.gone; });
            if (gone != model_.end())
                freeCursor(static_cast<size_t>(gone - model_.begin()));
            else if (!model_.empty())
                freeCursor(static_cast<size_t>(pick(static_cast<int>(model_.size()))));
        } else if (what < 60) {
            ModelCursor *a = anyCursor();
            ModelCursor *b = anyCursor();
            if (a != nullptr && b != nullptr) pair(*a, *b);
        } else {
            if (ModelCursor *mc = anyCursor(); mc != nullptr) move(*mc);
        }
        if (HasFatalFailure()) return;
        expectAll("step " + std::to_string(i));
        if (i % 25 == 0 && !HasFatalFailure()) expectSets();
    }
};

TEST_P(SetCursorModel, WalksFollowTheSetsAsTheyChange) {
    ASSERT_NO_FATAL_FAILURE(openSets());
    for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(insertOwner());
    for (int i = 0; i < 12; ++i) ASSERT_NO_FATAL_FAILURE(insertMember());
    for (int i = 1; i <= 1500; ++i) {
        ASSERT_NO_FATAL_FAILURE(step(i)) << "step " << i;
    }
    ASSERT_NO_FATAL_FAILURE(expectSets());
    // Whatever happened, every cursor that is not gone walks its owner's
    // set from first to last exactly.
    for (ModelCursor &m : model_) {
        if (m.gone) continue;
        std::vector<KIV_ROWID_T> want = rowsOf(m.owner);
        if (m.order == KIV_REVERSE) std::reverse(want.begin(), want.end());
        EXPECT_EQ(rowNames(want), rowNames(walk(m.c)));
    }
    std::string summary;
    for (const auto &[kind, n] : done_) summary += (summary.empty() ? "" : ", ") + std::to_string(n) + " " + kind;
    std::cout << "[  model   ] " << summary << "\n";
    for (const char *kind : {"unlink", "link", "delete owner", "re-sort", "delete member", "compare",
                             "move to a position", "update through a set cursor", "update through a table scan",
                             "delete through a set cursor", "delete through a table scan"})
        EXPECT_LT(0, done_[kind]) << kind << " never happened";
}

INSTANTIATE_TEST_SUITE_P(Seeds, SetCursorModel, ::testing::Values(20250611u, 7u, 1234567u));

} // namespace set_cursor_model_test
} // namespace
