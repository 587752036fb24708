// cursor_key_fault_test.cpp - key cursor operations failing at every
// allocation they make: a failed call answers eNOMEMORY and leaves the
// cursor where it stood (its status, row and the rows its walk gives next,
// read through a clone), leaves no tag and no cursor behind, and the same
// call made again ends where a call without failure ends.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cursor_fixture.h"
#include "cursor_key_fixture.h"
#include "fault_loop.h"

namespace {
namespace cursor_key_fault_test {

using kivtest::i32;
using kivtest::text;

class KeyCursorFault : public kivtest::KeyCursorTest {
  protected:
    void SetUp() override {
        KeyCursorTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openKeyCursors());
        const std::vector<std::pair<int32_t, const char *>> rows = {
            {1, "apple"}, {1, "banana"}, {2, "apple"}, {2, "cherry"}, {3, "date"}, {4, "fig"},
        };
        int32_t h = 0;
        for (const auto &[g, name] : rows) ASSERT_NE(0u, addKn(g, name, ++h));
    }

  public:
    // What a reader of a cursor sees: its kind, position and the rows a
    // walk from there gives (through a clone, which leaves it alone).
    std::string show(KIV_CURSOR c) {
        if (c == nullptr) return "none";
        std::string out = std::to_string(c->type) + " " + std::to_string(c->status) + " " +
                          std::to_string(c->curr_row) + " " + fault(c);
        if (c->type != CURSOR_TYPE_KEY_SCAN) return out;
        KIV_CURSOR probe = nullptr;
        if (cursorGetClone(c, KIV_FALSE, &probe) < 0) return out + " no clone";
        std::string walked;
        for (int i = 0; i < 20 && probe->fcns->next(probe) == sOKAY; ++i)
            walked += " " + label(probe->curr_row, {"g", "name"}, "kn");
        (void)cursorFree(probe);
        return out + " |" + walked;
    }
    size_t cursorsListed() const { return kivtest::listed(db_).size(); }
    KIV_DB db() const { return db_; }
};

// The cursors of one attempt, freed when it ends.
struct Attempt {
    KeyCursorFault *t = nullptr;
    std::vector<KIV_CURSOR> cursors;
    KIV_CURSOR made = nullptr; // what the operation made (a clone)
    uint64_t count = 0;
    KIV_SEARCH_VAL sv = nullptr;
    ~Attempt() {
        sv_destroy(sv);
        for (KIV_CURSOR c : cursors) (void)cursorFree(c);
        if (made != nullptr) (void)cursorFree(made);
    }
    std::string dump() const {
        std::string out =
            std::to_string(t->cursorsListed()) + " cursors; made " + t->show(made) + "; count " + std::to_string(count);
        for (KIV_CURSOR c : cursors) out += "\n" + t->show(c);
        return out;
    }
};

struct FaultCase {
    const char *what;
    // Fills the attempt's cursors (and search value).
    std::function<void(Attempt &)> make;
    // The operation; sOKAY when it gave what a call without failure gives.
    std::function<KIV_RETCODE(Attempt &)> op;
};

TEST_F(KeyCursorFault, AFailedOperationLeavesTheCursorWhereItStood) {
    SCH_KEY_INFO_C gName = key("g", "kn");
    SCH_KEY_INFO_C byName = key("name", "kn");
    auto inRange = [this, gName] {
        return keyCursor(gName, boundOf(gName, {i32(1)}, KIV_RANGE_CLOSED, true),
                         boundOf(gName, {i32(3)}, KIV_RANGE_OPEN, false));
    };
    auto onSecond = [](KIV_CURSOR c) {
        EXPECT_EQ(sOKAY, c->fcns->first(c));
        EXPECT_EQ(sOKAY, c->fcns->next(c));
    };
    auto expect = [](KIV_RETCODE rc, KIV_RETCODE want) { return rc == want ? sOKAY : rc; };
    const FaultCase cases[] = {
        {"a clone",
         [&](Attempt &a) {
             a.cursors.push_back(inRange());
             onSecond(a.cursors[0]);
         },
         [](Attempt &a) { return cursorGetClone(a.cursors[0], KIV_FALSE, &a.made); }},
        {"a reversed clone",
         [&](Attempt &a) {
             a.cursors.push_back(inRange());
             onSecond(a.cursors[0]);
         },
         [&](Attempt &a) { return expect(cursorGetClone(a.cursors[0], KIV_TRUE, &a.made), sENDOFCURSOR); }},
        {"a count",
         [&](Attempt &a) {
             a.cursors.push_back(inRange());
             onSecond(a.cursors[0]);
         },
         [](Attempt &a) { return a.cursors[0]->fcns->count(a.cursors[0], &a.count); }},
        {"a move to a prefix no name has",
         [&](Attempt &a) {
             a.cursors.push_back(keyCursor(byName));
             onSecond(a.cursors[0]);
             a.sv = valueOf(byName, {text("cz")}, 2);
         },
         [&](Attempt &a) { return expect(a.cursors[0]->fcns->moveToKey(a.cursors[0], byName, a.sv), sNOTFOUND); }},
        {"a move through another key",
         [&](Attempt &a) {
             a.cursors.push_back(keyCursor(byName));
             onSecond(a.cursors[0]);
             a.sv = valueOf(gName, {i32(2), text("cherry")});
         },
         [&](Attempt &a) { return a.cursors[0]->fcns->moveToKey(a.cursors[0], gName, a.sv); }},
        {"previous from between keys",
         [&](Attempt &a) {
             a.cursors.push_back(keyCursor(byName));
             KIV_SEARCH_VAL sv = valueOf(byName, {text("c")}, 1);
             EXPECT_EQ(sOKAY, a.cursors[0]->fcns->moveToKey(a.cursors[0], byName, sv));
             sv_destroy(sv);
             sv = valueOf(byName, {text("cz")}, 2);
             EXPECT_EQ(sNOTFOUND, a.cursors[0]->fcns->moveToKey(a.cursors[0], byName, sv));
             sv_destroy(sv);
         },
         [](Attempt &a) { return a.cursors[0]->fcns->previous(a.cursors[0]); }},
        {"filling with bounds",
         [&](Attempt &a) {
             KIV_CURSOR c = nullptr;
             EXPECT_EQ(sOKAY, dbAllocCursor(db_, &c));
             a.cursors.push_back(c);
             a.sv = boundOf(gName, {i32(2)}, KIV_RANGE_CLOSED, true);
         },
         [&](Attempt &a) {
             // The cursor takes its bounds: each call hands it a copy.
             KIV_SEARCH_VAL start = nullptr;
             KIV_TRY(copy_range(gName, &start, a.sv, db()->head.mtag));
             return initializeKeyCursor(db(), gName, 0, start, nullptr, a.cursors[0]);
         }},
    };
    for (const FaultCase &k : cases) {
        SCOPED_TRACE(k.what);
        kivtest::AbortLoop<Attempt> loop;
        loop.fresh = [&] {
            auto a = std::make_unique<Attempt>();
            a->t = this;
            k.make(*a);
            return a;
        };
        loop.op = [&](Attempt &a) { return k.op(a); };
        kivtest::AbortLoopCounts counts;
        ASSERT_NO_FATAL_FAILURE(kivtest::runAbortLoop(loop, counts));
        EXPECT_GT(counts.failures, 0u) << "no allocation of the operation failed";
    }
}

} // namespace cursor_key_fault_test
} // namespace
