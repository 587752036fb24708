// set_cursor_fault_test.cpp - every set cursor operation that takes memory
// fails at each allocation in turn (a character sort value copied into the
// context's spare, a sort value read from a row, the context of a new
// cursor) and leaves the cursor where it was: same status, row, owner and
// place, nothing kept that the retry then takes twice; the retry, without
// faults, arrives where a run without faults does.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fault_loop.h"
#include "set_cursor_fixture.h"

namespace {
namespace set_cursor_fault_test {

using kivtest::FaultCase;
using kivtest::FaultSubject;

class SetCursorFault : public kivtest::SetCursorTest {
  protected:
    void SetUp() override {
        SetCursorTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openSets());
        a_ = owner(10);
        const KIV_ROWID_T p = insertRow(0, "sp", {{"id", 7}});
        // Character sort values of several lengths, so that every copy of a
        // place allocates.
        for (const char *t : {"alpha", "be", "gamma", "d", "epsilon"}) m_.push_back(member(2, std::string(t), 10));
        ASSERT_EQ(sOKAY, updateRow(m_[3], {{"pid", 7}}));
        pidOn3_ = setCursor(p, m_[3], ref("pid"));
        // A walk left on a member deleted under it.
        gone_ = member(2, std::string("delta"), 10);
        deletedOn_ = setCursor(a_, gone_);
        ASSERT_EQ(sOKAY, deleteRow(gone_));
        ASSERT_EQ("deleted", kivtest::setStatusName(deletedOn_->status));
        beforeFirst_ = setCursor(a_, m_[2]);
        ASSERT_EQ(sENDOFCURSOR, setCursorPrevious(beforeFirst_)) << "m_[2] comes first";
    }
    // A set cursor of owner a_ made by prepare for one attempt, freed when
    // the attempt ends; its state is the subject's dump.
    FaultCase fault(const std::string &name, std::function<void(KIV_CURSOR)> prepare,
                    std::function<KIV_RETCODE(KIV_CURSOR)> op, KIV_RETCODE success = sOKAY) {
        FaultCase c;
        c.name = name;
        c.make = [this, prepare, op, success](PSP_UNWIND_TARGET *) {
            KIV_CURSOR cursor = setCursor(a_);
            prepare(cursor);
            kivtest::settleErrorRecord(err());
            FaultSubject s;
            s.op = [op, cursor, success] {
                const KIV_RETCODE rc = op(cursor);
                return rc == success ? sOKAY : rc;
            };
            // Every measurement follows a dump: the error record then holds
            // the same text whatever failed last.
            s.dump = [this, cursor] {
                kivtest::settleErrorRecord(err());
                return state(cursor) + (cursor->order == KIV_FORWARD ? " forward" : " reverse");
            };
            s.tags = {cursor->tag};
            s.keep = std::shared_ptr<void>(nullptr, [this, cursor](void *) { release(cursor); });
            return s;
        };
        return c;
    }

    KIV_ROWID_T a_ = 0;
    std::vector<KIV_ROWID_T> m_;
    KIV_ROWID_T gone_ = 0;
    KIV_CURSOR pidOn3_ = nullptr;
    KIV_CURSOR deletedOn_ = nullptr;
    KIV_CURSOR beforeFirst_ = nullptr; // a walk of the set before its first member
};

TEST_F(SetCursorFault, EveryMoveFailsWithoutMovingTheCursor) {
    auto at = [this](size_t i) {
        return [this, i](KIV_CURSOR c) { ASSERT_EQ(sOKAY, setCursorMoveToRowId(c, m_[i])); };
    };
    auto fresh = [](KIV_CURSOR) {};
    SCH_KEY_INFO_C v = keyOn("v", "sm");
    KIV_SEARCH_VAL two = nullptr;
    ASSERT_EQ(sOKAY, sv_create(&two, v, db_->head.mtag));
    KIV_VALUE x = kivtest::i32(2);
    ASSERT_EQ(sOKAY, sv_update_col(two, sch_elem_col(sch_key_elem_c(v, 0)), &x));
    const FaultCase cases[] = {
        fault("first", fresh, setCursorFirst),
        fault("last", fresh, setCursorLast),
        fault("next", at(1), setCursorNext),
        fault("previous", at(1), setCursorPrevious),
        fault("next past the last member", at(0), setCursorNext, sENDOFCURSOR),
        fault(
            "to the end of a walk of the set", at(0),
            [this](KIV_CURSOR c) { return setCursorMoveToPosition(c, beforeFirst_); }, sENDOFCURSOR),
        fault(
            "next from a deleted member",
            [this](KIV_CURSOR c) { ASSERT_EQ(sOKAY, setCursorMoveToPosition(c, deletedOn_)); }, setCursorNext),
        fault("to a row id", at(0), [this](KIV_CURSOR c) { return setCursorMoveToRowId(c, m_[4]); }),
        fault("to a key value", at(4), [v, two](KIV_CURSOR c) { return setCursorMoveToKey(c, v, two); }),
        fault("to a walk of the set", at(0), [this](KIV_CURSOR c) { return setCursorMoveToPosition(c, deletedOn_); }),
        fault("to a walk of another reference", at(0),
              [this](KIV_CURSOR c) { return setCursorMoveToPosition(c, pidOn3_); }),
        fault("compared with a walk of another reference", at(0),
              [this](KIV_CURSOR c) {
                  KIV_CURSOR_COMPARE cmp = CURSOR_EQUAL;
                  const KIV_RETCODE rc = setCursorComparePosition(c, pidOn3_, &cmp);
                  return rc == sOKAY && cmp == CURSOR_AFTER ? sOKAY : (rc != sOKAY ? rc : eSYS_ERROR);
              }),
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(kivtest::runFaultLoop(c));
    }
    sv_destroy(two);
}

// Filling a cursor (on a member: its place is read) and cloning one into
// another: a failure leaves the destination valid and without kind.
TEST_F(SetCursorFault, FillingAndCloningFailCleanly) {
    struct Fill {
        const char *name;
        std::function<KIV_RETCODE(KIV_CURSOR dest)> op;
    };
    KIV_CURSOR source = setCursor(a_, m_[2]);
    const Fill fills[] = {
        {"initialised on a member", [this](KIV_CURSOR d) { return initializeSetCursor(db_, ref(), a_, m_[2], d); }},
        {"initialised before the first member",
         [this](KIV_CURSOR d) { return initializeSetCursor(db_, ref(), a_, 0, d); }},
        {"a clone", [source](KIV_CURSOR d) { return refCursorClone(source, KIV_FALSE, d); }},
        {"a reversed clone",
         [source](KIV_CURSOR d) {
             const KIV_RETCODE rc = refCursorClone(source, KIV_TRUE, d);
             return rc == sENDOFCURSOR ? sOKAY : rc;
         }},
    };
    for (const Fill &f : fills) {
        SCOPED_TRACE(f.name);
        FaultCase c;
        c.name = f.name;
        c.make = [this, &f](PSP_UNWIND_TARGET *) {
            KIV_CURSOR d = nullptr;
            EXPECT_EQ(sOKAY, dbAllocCursor(db_, &d));
            kivtest::settleErrorRecord(err());
            FaultSubject s;
            s.op = [&f, d] { return f.op(d); };
            // The kind and position; a failed fill may keep the table it
            // was given (as the framework's initialisation does).
            s.dump = [this, d] {
                kivtest::settleErrorRecord(err());
                cursorCheck(d);
                if (d->type != CURSOR_TYPE_SET_SCAN) return "type " + std::to_string(d->type) + " no kind";
                setCursorCheck(d);
                return state(d);
            };
            s.tags = {d->tag};
            s.keep = std::shared_ptr<void>(nullptr, [d](void *) { EXPECT_EQ(sOKAY, cursorFree(d)); });
            return s;
        };
        ASSERT_NO_FATAL_FAILURE(kivtest::runFaultLoop(c));
    }
}

} // namespace set_cursor_fault_test
} // namespace
