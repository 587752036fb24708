// cursor_dispatch_test.cpp - calls into a cursor's kind. On a shared
// handle the dispatchers check the table lock before the slot runs (a
// refusal leaves the slot uncalled), as do key positioning and cloning; a
// set cursor checks its reference. On an exclusive handle: key positioning
// from a key struct and from values, with every refusal and what the kind
// gets; the member count of the current row; the trigger check.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cursor_fixture.h"
#include "base/errors/errorapi.h"
#include "core/key/key.h"
#include "psp/memory/allocator.h"
#include "core/trans/trans.h"

namespace {

using kivtest::calls;
using kivtest::i32;
using kivtest::text;

// ---- locks (shared handle) -------------------------------------------------

class CursorLocks : public kivtest::CursorTest {
  protected:
    // Opens the handle shared, because the refusals tested here come from table locks held by a
    // transaction. ASSERT_NO_FATAL_FAILURE is needed since a fatal assertion inside openCursors
    // would otherwise return only from that helper and let the setup go on. The last check fixes
    // the starting point: no transaction, so no lock is held.
    void SetUp() override {
        CursorTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openCursors(KIV_OPEN_SHARED));
        ASSERT_FALSE(is_trans_active(db_));
    }
    KIV_TABLE_ID id(const char *name) const { return sch_tbl_constant(table(name)); }
    // The list is taken by value so that data() yields a writable array for the call. The
    // transaction handle is dropped on purpose: end() closes whatever db_->trmark names, so a test
    // pairs each successful start with one end().
    KIV_RETCODE startRead(std::vector<KIV_TABLE_ID> tables) {
        KIV_TRANS t = nullptr;
        return dbStartRead(db_, tables.data(), static_cast<uint32_t>(tables.size()), KIV_FALSE, &t);
    }
    KIV_RETCODE startUpdate(std::vector<KIV_TABLE_ID> writes, std::vector<KIV_TABLE_ID> reads = {}) {
        KIV_TRANS t = nullptr;
        // An empty read list is passed as KIV_LOCK_NONE, since data() of an empty vector may or
        // may not be null.
        return dbStartUpdate(db_, writes.data(), static_cast<uint32_t>(writes.size()),
                             reads.empty() ? KIV_LOCK_NONE : reads.data(), static_cast<uint32_t>(reads.size()), &t);
    }
    KIV_RETCODE end() { return transEnd(db_->trmark); }
};

// One row of the dispatcher table. The counter is a pointer to member, so the same loop can read
// the right count out of calls() for whichever slot the call should reach; write picks which of
// the two access checks gives the expected answer.
struct Dispatch {
    const char *name;
    std::function<KIV_RETCODE(KIV_CURSOR)> call;
    int kivtest::KindCalls::*counter;
    bool write;
};

std::vector<Dispatch> dispatchers() {
    // Static, because the lambdas below use these after this function has returned; being static
    // they also need no capture. The contents don't matter to the test, which looks at return
    // codes and slot counts.
    static char buf[8];
    static size_t out = 0;
    static KIV_VALUE value{};
    return {
        {"cursorMoveToFirst", [](KIV_CURSOR c) { return cursorMoveToFirst(c); }, &kivtest::KindCalls::first, false},
        {"cursorMoveToNext", [](KIV_CURSOR c) { return cursorMoveToNext(c); }, &kivtest::KindCalls::next, false},
        {"cursorMoveToRowId", [](KIV_CURSOR c) { return cursorMoveToRowId(c, kiv_rowidEncode(0, 2)); },
         &kivtest::KindCalls::moveToRowId, false},
        {"cursorReadRow", [](KIV_CURSOR c) { return cursorReadRow(c, buf, sizeof buf, &out); },
         &kivtest::KindCalls::readRow, false},
        {"cursorReadColumnIntoValue", [](KIV_CURSOR c) { return cursorReadColumnIntoValue(c, 1, 0, &value); },
         &kivtest::KindCalls::readColValue, false},
        {"cursorUpdateRow", [](KIV_CURSOR c) { return cursorUpdateRow(c, buf, sizeof buf); },
         &kivtest::KindCalls::updateRow, true},
    };
}

// The expected result isn't hard-coded: the access check is asked first, and each dispatcher must
// then give the same answer. The counts are never reset between phases, so the fixed numbers after
// each phase are running totals.
TEST_F(CursorLocks, EachDispatcherChecksTheLockBeforeTheSlotRuns) {
    KIV_CURSOR c = fill("own");
    ASSERT_NE(nullptr, c);
    // What the access checks themselves answer in each phase, and whether
    // the slot must then run.
    auto expectPhase = [&](const char *phase) {
        SCOPED_TRACE(phase);
        for (const Dispatch &d : dispatchers()) {
            SCOPED_TRACE(d.name);
            clearRecord();
            // Asked directly, this gives both the code and, through recorded(), the report the
            // dispatcher has to reproduce. The record is cleared again afterwards so that the
            // dispatcher's own report is compared and not this one.
            const KIV_RETCODE allowed = d.write ? dbValidateTableWrite(db_, table("own"), err())
                                                : dbValidateTableRead(db_, table("own"), err());
            const std::string refusal = recorded();
            clearRecord();
            // Set before every call, since a slot that ran for the previous dispatcher may have
            // moved the cursor. It also gives the refused case a known status to compare with.
            c->status = CURSOR_STATUS_BEFORE_FIRST;
            // Compared as a difference because counts carry over: in the update phase, for
            // example, the count for first has already reached 1 in the read phase.
            const int before = calls().*d.counter;
            const KIV_RETCODE rc = d.call(c);
            if (allowed == sOKAY) {
                EXPECT_EQ(before + 1, calls().*d.counter) << "the slot runs once the lock is held";
            } else {
                EXPECT_EQ(allowed, rc);
                EXPECT_EQ(refusal, recorded()) << "the access check's own report";
                EXPECT_EQ(before, calls().*d.counter) << "the slot must not run";
                EXPECT_EQ(CURSOR_STATUS_BEFORE_FIRST, c->status) << "the position is unchanged";
            }
        }
    };
    // No transaction: every dispatcher is refused.
    ASSERT_NE(sOKAY, dbValidateTableRead(db_, table("own"), err()));
    // Guards the phase against passing for the wrong reason: if access were granted here,
    // expectPhase would take its other branch and still succeed.
    ASSERT_NE(sOKAY, dbValidateTableWrite(db_, table("own"), err()));
    expectPhase("no transaction");
    EXPECT_EQ(kivtest::KindCalls{}.first, calls().first);

    // A read of own: the reads run, the update is refused.
    ASSERT_EQ(sOKAY, startRead({id("own")}));
    ASSERT_NE(sOKAY, dbValidateTableWrite(db_, table("own"), err()));
    expectPhase("read transaction");
    // The refused phase left this at 0 and the read phase added one. The update dispatcher has by
    // now been called twice and refused twice, hence the 0 on the next line.
    EXPECT_EQ(1, calls().first);
    EXPECT_EQ(0, calls().updateRow);
    ASSERT_EQ(sOKAY, end());

    // An update of own: everything runs.
    ASSERT_EQ(sOKAY, startUpdate({id("own")}));
    expectPhase("update transaction");
    // The third call of the update dispatcher is the first to reach its slot, as only this phase
    // holds the write lock.
    EXPECT_EQ(1, calls().updateRow);
    ASSERT_EQ(sOKAY, end());

    // A lock request of another kind is not one a table check knows.
    clearRecord();
    EXPECT_EQ(eNOTIMPLEMENTED, cursorTableCheckLocking(c, KIV_LOCK_SNAPSHOT));
    EXPECT_EQ(std::to_string(eNOTIMPLEMENTED) + " cursorTableCheckLocking", recorded());
}

// Every entry point is first tried without a transaction, where it must return the read check's
// code and leave the kind's counters at 0. The same value search and clone are then repeated under
// a read lock to show that the lock was the only obstacle.
TEST_F(CursorLocks, KeyPositioningAndCloningCheckTheReadLockFirst) {
    KIV_CURSOR c = fill("own");
    SCH_KEY_INFO_C pk = sch_tbl_primary_key(table("own"));
    ASSERT_NE(nullptr, pk);
    clearRecord();
    const KIV_RETCODE refusal = dbValidateTableRead(db_, table("own"), err());
    ASSERT_NE(sOKAY, refusal);

    const KIV_VALUE v = i32(5);
    const KIV_SEARCH_VALUE byValue{&v, 1, 0};
    EXPECT_EQ(refusal, cursorMoveToValue(c, sch_key_constant(pk), &byValue));
    // Sized for the handle's bytes per character and zero-filled. The contents are irrelevant
    // while the lock check refuses the move.
    std::vector<uint8_t> keyStruct(sch_key_byte_len_with_mult(pk, db_->config.bytes_per_utf8_char));
    // A column count of 0 stands for the whole key and 1 names a single column, so both ways of
    // giving the count are shown to pass through the lock check.
    for (uint16_t numKeyCols : {uint16_t{0}, uint16_t{1}}) {
        SCOPED_TRACE(numKeyCols == 0 ? "the whole key" : "a partial key");
        const KIV_SEARCH_KEY byStruct{keyStruct.data(), keyStruct.size(), numKeyCols, 0};
        clearRecord();
        EXPECT_EQ(refusal, cursorMoveToKey(c, sch_key_constant(pk), &byStruct));
        EXPECT_EQ(std::to_string(refusal) + " dbValidateKeyMove", recorded());
    }
    // Three moves have been refused by now: one by value and two by struct.
    EXPECT_EQ(0, calls().moveToKey);

    // Taken just before the call so that a destination cursor left allocated on the refusal path
    // would show up as a higher count.
    const int64_t tags = psp_liveTagCount();
    KIV_CURSOR copy = nullptr;
    EXPECT_EQ(refusal, cursorGetClone(c, KIV_FALSE, &copy));
    EXPECT_EQ(nullptr, copy);
    EXPECT_EQ(0, calls().clone);
    EXPECT_EQ(tags, psp_liveTagCount()) << "the destination made for the clone was freed";

    ASSERT_EQ(sOKAY, startRead({id("own")}));
    EXPECT_EQ(sOKAY, cursorMoveToValue(c, sch_key_constant(pk), &byValue));
    EXPECT_EQ(1, calls().moveToKey);
    // The end-of-cursor status is the expected answer here and not a failure: a copy is still
    // handed back, as the next line checks. It belongs to a cursor that isn't on a row.
    EXPECT_EQ(sENDOFCURSOR, cursorGetClone(c, KIV_FALSE, &copy)) << "the copy stands before the first row too";
    EXPECT_NE(nullptr, copy);
    EXPECT_EQ(1, calls().clone);
    ASSERT_EQ(sOKAY, end());
}

TEST_F(CursorLocks, AVirtualTableNeedsNoLock) {
    // Static so that the list outlives the test body, whose locals are gone before the fixture is
    // torn down.
    static const std::vector<VTLOADTABLE> vts(1, VTLOADTABLE{sch_tbl_constant(table("vt")), nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr});
    registerVirtual(db_, vts, nullptr, 0);
    KIV_CURSOR c = fill("vt");
    ASSERT_NE(nullptr, c);
    // No transaction was started, so on an ordinary table of this shared handle both this read and
    // the update below would be refused.
    EXPECT_EQ(sOKAY, cursorMoveToFirst(c));
    EXPECT_EQ(sOKAY, cursorUpdateRow(c, "", 0));
    EXPECT_EQ(1, calls().first);
    EXPECT_EQ(1, calls().updateRow);
}

// A set cursor (its context the reference's currency) checks the reference:
// reads need both tables readable, changes the member table writable.
TEST_F(CursorLocks, ASetCursorChecksItsReference) {
    SCH_REF_INFO_C ri = sch_col_ref(col("oid", "mem"));
    ASSERT_NE(nullptr, ri);
    KIV_CURSOR c = fill("mem");
    // The reference's currency is allocated on the cursor's own tag, and the context that fill()
    // made is freed before the pointer is replaced. Freeing after the assignment would release the
    // new one and leak the old.
    auto *jc = kiv::tagNew<JOIN_CURR>(c->tag);
    ASSERT_NE(nullptr, jc);
    jc->ri = ri;
    PSP_FREE_MEM(c->ctx, c->tag);
    c->ctx = jc;
    struct Phase {
        const char *name;
        std::function<KIV_RETCODE()> start; // nullptr: no transaction
        bool read, write;
    };
    // The second phase is the telling one: reading just the member table isn't enough, since the
    // owner can't be read. In the last phase the write lock on the member table also serves for
    // reading it, so both answers are yes.
    const Phase phases[] = {
        {"no transaction", nullptr, false, false},
        {"the member table read", [&] { return startRead({id("mem")}); }, false, false},
        {"both tables read",
         [&] {
             return startRead({id("mem"), id("own")});
         },
         true, false},
        {"the member table written, the owner read", [&] { return startUpdate({id("mem")}, {id("own")}); }, true, true},
    };
    for (const Phase &p : phases) {
        SCOPED_TRACE(p.name);
        if (p.start) {
            ASSERT_EQ(sOKAY, p.start());
        }
        clearRecord();
        const KIV_RETCODE read = setCursorCheckLocking(c, KIV_LOCK_READ);
        EXPECT_EQ(p.read, read == sOKAY) << read;
        if (read != sOKAY) {
            // A refusal has to be left on the error handle as well as returned, and the two codes
            // must agree.
            EXPECT_EQ(read, kivErrorStat(err()));
        }
        EXPECT_EQ(p.write, setCursorCheckLocking(c, KIV_LOCK_WRITE) == sOKAY);
        // An exclusive request is turned down in every phase, whatever locks are held, so the
        // answer doesn't depend on the transaction.
        EXPECT_EQ(eNOTIMPLEMENTED, setCursorCheckLocking(c, KIV_LOCK_EXCLUSIVE));
        if (p.start) {
            ASSERT_EQ(sOKAY, end());
        }
    }
}

// A drawer found stale when a lock is granted drops its items: the key
// cursors whose key lives there (an AVL key in its table's drawer) must find
// their place again by key value; others keep theirs.
TEST_F(CursorLocks, AStaleDrawerSendsTheKeyCursorsOverItToFindTheirPlaceAgain) {
    ASSERT_EQ(sOKAY, startUpdate({id("own"), id("mem")}));
    SCH_KEY_INFO_C pk = sch_tbl_primary_key(table("own")), v = sch_get_key_by_index(table("mem"), 0);
    // The test relies on the key's nodes living in a key drawer, which holds for a B-tree key; it
    // would prove nothing about one kept in its table's drawer.
    ASSERT_EQ(KIV_KEY_METHOD_BTREE, sch_key_method(pk));
    // Cursors made key cursors by hand, each over its own currency.
    struct KeyScan {
        const char *name;
        SCH_KEY_INFO_C ki;
        KIV_PRIVATE_CURSOR_STATUS status;
        KEY_STATUS after; // once pk's drawer was found stale
        KIV_CURSOR cursor = nullptr;
    };
    KeyScan scans[] = {
        {"on the stale key", pk, CURSOR_STATUS_AT_ROW, KEYREPOS},
        {"on the stale key, between keys", pk, CURSOR_STATUS_BETWEEN_KEYS, KEYREPOS},
        {"on the stale key, dropped", pk, CURSOR_STATUS_DROPPED, KEYFOUND},
        {"on a key of another drawer", v, CURSOR_STATUS_AT_ROW, KEYFOUND},
    };
    for (KeyScan &k : scans) {
        // The cursor is opened on the key's own table, so the scan over v runs on the member table
        // and the other three on the owner table.
        k.cursor = fill(sch_tbl_name(sch_key_table(k.ki)));
        ASSERT_NE(nullptr, k.cursor);
        auto *kctx = kiv::tagNew<DB_KEY_CURSOR_CTX>(k.cursor->tag);
        ASSERT_NE(nullptr, kctx);
        kctx->ki = k.ki;
        ASSERT_EQ(sOKAY, initKeyCurr(k.ki, db_, k.cursor->tag, &kctx->kc)); // freed with the cursor's tag
        // Starting from KEYFOUND makes a later KEYREPOS attributable to the repositioning call
        // alone.
        kctx->kc.lstat = KEYFOUND;
        PSP_FREE_MEM(k.cursor->ctx, k.cursor->tag);
        k.cursor->ctx = kctx;
        // The type has to agree with the context just installed: the context is read as a key
        // cursor's because of it. The plain cursor below keeps its record scan type and its own
        // context.
        k.cursor->type = CURSOR_TYPE_KEY_SCAN;
        k.cursor->status = k.status;
    }
    KIV_CURSOR plain = fill("own"); // not a key cursor: left alone
    // Called directly with the drawer number, as though it had just been found stale. Of the three
    // cursors over pk, the two at a row or between keys must change to KEYREPOS; the dropped one
    // keeps KEYFOUND even though its key is in that drawer.
    ASSERT_EQ(sOKAY, dbRepositionKeyCursors(db_, sch_key_drawer_ndx(pk)));
    for (const KeyScan &k : scans) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.after, static_cast<DB_KEY_CURSOR_CTX *>(k.cursor->ctx)->kc.lstat);
        EXPECT_EQ(k.status, k.cursor->status) << "the position's status stays";
    }
    EXPECT_EQ(CURSOR_TYPE_REC_SCAN, plain->type);
    // The table's own drawer holds no B-tree key's nodes.
    auto *kctx = static_cast<DB_KEY_CURSOR_CTX *>(scans[3].cursor->ctx);
    // The cursor over v is tried with two drawers in turn. Its table's record drawer must leave it
    // at KEYFOUND, and the drawer of the key itself must then turn it to KEYREPOS.
    ASSERT_EQ(sOKAY, dbRepositionKeyCursors(db_, sch_tbl_drawer(table("mem"))));
    EXPECT_EQ(KEYFOUND, kctx->kc.lstat);
    ASSERT_EQ(sOKAY, dbRepositionKeyCursors(db_, sch_key_drawer_ndx(v)));
    EXPECT_EQ(KEYREPOS, kctx->kc.lstat);
    ASSERT_EQ(sOKAY, end());
}

// ---- key positioning, member counts, triggers (exclusive handle) ----------

class CursorDispatch : public kivtest::CursorTest {
  protected:
    // Uses the default open mode, so the tests below need no transaction for their moves and
    // changes. The keys are looked up once here and shared.
    void SetUp() override {
        CursorTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openCursors());
        pk_ = sch_tbl_primary_key(table("own"));
        // The composite key is recognised by having two elements, so its position among the
        // table's keys may change freely. A second two-element key on this table would make the
        // last one win.
        for (KIV_KEY_INDEX k = 0; k < sch_tbl_num_keys(table("own")); ++k) {
            SCH_KEY_INFO_C ki = sch_get_key_by_index(table("own"), k);
            if (sch_key_num_elems(ki) == 2) nameId_ = ki;
        }
        memV_ = sch_get_key_by_index(table("mem"), 0);
        ASSERT_NE(nullptr, pk_);
        ASSERT_NE(nullptr, nameId_);
        ASSERT_NE(nullptr, memV_);
        cursor_ = fill("own");
        ASSERT_NE(nullptr, cursor_);
    }
    // The key's struct (the handle's bytes per character) with the given
    // values: an INT32 element gets ints[0], ints[1], ...; a character
    // element the text.
    std::vector<uint8_t> keyStruct(SCH_KEY_INFO_C ki, int32_t number, const char *chars = "") const {
        // Offsets and lengths depend on the bytes per character, so the same multiplier has to be
        // used for the size, the element offsets and the has-value offsets.
        const uint32_t mult = db_->config.bytes_per_utf8_char;
        std::vector<uint8_t> buf(sch_key_byte_len_with_mult(ki, mult));
        for (uint16_t i = 0; i < sch_key_num_elems(ki); ++i) {
            SCH_ELEM_INFO_C e = sch_key_elem_c(ki, i);
            uint32_t len = 0;
            const uint32_t off = sch_elem_offset_with_mult(e, mult, &len);
            const uint32_t hvo = sch_elem_has_value_offset_with_mult(e, mult);
            if (sch_col_data_type(sch_elem_col(e)) == KIV_INT32) {
                // Every INT32 element receives the same number. Copying bytes avoids assuming that
                // the offset is aligned for an integer.
                std::memcpy(buf.data() + off, &number, sizeof number);
            } else {
                // At most len - 1 bytes are copied into the zero-filled buffer, so the text stays
                // terminated even when it is too long for the element.
                std::memcpy(buf.data() + off, chars, std::min<size_t>(std::strlen(chars), len - 1));
            }
            // An offset of 0 means that the element has no has-value flag; writing there would
            // damage the start of the struct. Where there is a flag, it marks the element as
            // present and not null.
            if (hvo != 0) buf[hvo] = 1;
        }
        return buf;
    }
    SCH_KEY_INFO_C pk_ = nullptr, nameId_ = nullptr, memV_ = nullptr;
    KIV_CURSOR cursor_ = nullptr;
};

// Each case either reaches the kind once with the column count and prefix length unchanged, or is
// refused with one recorded report and no call to the kind.
TEST_F(CursorDispatch, MovingToAKeyStructChecksItBeforeTheKindSeesASearchValue) {
    const std::vector<uint8_t> pkStruct = keyStruct(pk_, 42), nameStruct = keyStruct(nameId_, 7, "abc");
    const std::string bad = " cursorMoveToKey";
    struct Case {
        const char *name;
        KIV_KEY_ID key;
        const std::vector<uint8_t> *data;
        size_t bytesIn;
        uint16_t numKeyCols, stringLen;
        std::string result; // code and info recorded ("0": the kind was asked)
    };
    // A string prefix is allowed only when the last column used is text. For nameId_ with a prefix
    // length of 2, one column ends in the name and passes; two columns end in the id and fail. A
    // count of 0 means the whole key, which also ends in the id, so it fails the same way.
    const Case cases[] = {
        {"the whole primary key", sch_key_constant(pk_), &pkStruct, pkStruct.size(), 0, 0, "0"},
        {"bytesIn 0 means the key's length", sch_key_constant(pk_), &pkStruct, 0, 0, 0, "0"},
        {"a struct one byte short", sch_key_constant(pk_), &pkStruct, pkStruct.size() - 1, 0, 0,
         std::to_string(eBADDATALEN) + bad},
        {"an unknown key", sch_make_key_id(sch_tbl_index(table("own")), 9), &pkStruct, 0, 0, 0,
         std::to_string(eINVKEYID) + bad},
        {"a key of another table", sch_key_constant(memV_), &pkStruct, 0, 0, 0, std::to_string(eINVCURSORKEY) + bad},
        {"more columns than the key has", sch_key_constant(nameId_), &nameStruct, 0, 3, 0,
         std::to_string(eINVKEYSPEC) + bad},
        {"a prefix of the leading name", sch_key_constant(nameId_), &nameStruct, 0, 1, 2, "0"},
        {"a prefix of the id", sch_key_constant(nameId_), &nameStruct, 0, 2, 2, std::to_string(eINVKEYSPEC) + bad},
        {"a prefix of a whole key ending in the id", sch_key_constant(nameId_), &nameStruct, 0, 0, 2,
         std::to_string(eINVKEYSPEC) + bad},
        {"a prefix of an integer key", sch_key_constant(pk_), &pkStruct, 0, 0, 1, std::to_string(eINVKEYSPEC) + bad},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearRecord();
        // Resetting the whole record keeps a refused case from being compared with the key, count
        // or length left by the case before it.
        calls() = kivtest::KindCalls{};
        const KIV_SEARCH_KEY key{c.data->data(), c.bytesIn, c.numKeyCols, c.stringLen};
        const KIV_RETCODE rc = cursorMoveToKey(cursor_, c.key, &key);
        // The return code decides which side is compared: a success becomes "0" without looking at
        // the record, and a refusal must match the recorded code and function name.
        EXPECT_EQ(c.result, rc == sOKAY ? "0" : recorded());
        EXPECT_EQ(rc == sOKAY ? 1 : 0, calls().moveToKey);
        if (rc == sOKAY) {
            EXPECT_EQ(c.key, sch_key_constant(calls().ki));
            EXPECT_EQ(c.numKeyCols, calls().num);
            EXPECT_EQ(c.stringLen, calls().strlen);
        }
    }
    // The value the kind got is the struct's.
    calls() = kivtest::KindCalls{};
    // The cases above compare the key and the counts but not the data, so this move follows the
    // number 42 from the struct into the first search value the kind receives.
    const KIV_SEARCH_KEY whole{pkStruct.data(), 0, 0, 0};
    ASSERT_EQ(sOKAY, cursorMoveToKey(cursor_, sch_key_constant(pk_), &whole));
    EXPECT_EQ(vsOKAY, calls().firstValue.status);
    EXPECT_EQ(42, calls().firstValue.vt.i32v);
    // Both calls are refused up front: one has no search key at all, the other uses a valid key on
    // a cursor that belongs to no database.
    EXPECT_EQ(eINVNULLARG, cursorMoveToKey(cursor_, sch_key_constant(pk_), nullptr));
    EXPECT_EQ(eINVCURSOROP, cursorMoveToKey(cursorAfterLast(), sch_key_constant(pk_), &whole)) << "no database";
}

// The counterpart of the struct test, with the values given one by one. Here the caller supplies
// types and presence too, so a wrong type or a missing value must be caught as well.
TEST_F(CursorDispatch, MovingToKeyValuesChecksCountsPrefixesAndTypes) {
    const KIV_VALUE five = i32(5), ab = text("ab"), none{};
    const std::string info = " cursorMoveToValue";
    struct Case {
        const char *name;
        KIV_KEY_ID key;
        std::vector<KIV_VALUE> values;
        uint16_t numKeyCols, stringLen;
        std::string result;
    };
    // An explicit column count is required here: 0 is refused as a mismatch, whereas in a key
    // struct it means the whole key. The unknown key is the one case reported under
    // cursorMoveToKey.
    const Case cases[] = {
        {"the primary key", sch_key_constant(pk_), {five}, 1, 0, "0"},
        {"a prefix of the leading name", sch_key_constant(nameId_), {ab}, 1, 1, "0"},
        {"both columns", sch_key_constant(nameId_), {ab, five}, 2, 0, "0"},
        {"an unknown key",
         sch_make_key_id(sch_tbl_index(table("own")), 9),
         {five},
         1,
         0,
         std::to_string(eINVKEYID) + " cursorMoveToKey"},
        {"a key of another table", sch_key_constant(memV_), {five}, 1, 0, std::to_string(eINVCURSORKEY) + info},
        {"no column", sch_key_constant(pk_), {five}, 0, 0, std::to_string(eKEYCOLCOUNTMISMATCH) + info},
        {"more columns than the key has",
         sch_key_constant(pk_),
         {five, five},
         2,
         0,
         std::to_string(eKEYCOLCOUNTMISMATCH) + info},
        {"a prefix of the id", sch_key_constant(nameId_), {ab, five}, 2, 1, std::to_string(eINVKEYSPEC) + info},
        {"a text for the integer", sch_key_constant(pk_), {ab}, 1, 0, std::to_string(eTYPEMISMATCH) + info},
        {"a value that is not there", sch_key_constant(pk_), {none}, 1, 0, std::to_string(eINVKEYSPEC) + info},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearRecord();
        calls() = kivtest::KindCalls{};
        // The count comes from the case and not from the vector's size. That is how "no column"
        // can pass one value with a count of 0.
        const KIV_SEARCH_VALUE value{c.values.data(), c.numKeyCols, c.stringLen};
        const KIV_RETCODE rc = cursorMoveToValue(cursor_, c.key, &value);
        EXPECT_EQ(c.result, rc == sOKAY ? "0" : recorded());
        EXPECT_EQ(rc == sOKAY ? 1 : 0, calls().moveToKey);
        if (rc == sOKAY) {
            EXPECT_EQ(c.numKeyCols, calls().num);
            EXPECT_EQ(c.stringLen, calls().strlen);
        }
    }
    calls() = kivtest::KindCalls{};
    const KIV_SEARCH_VALUE value{&five, 1, 0};
    // Repeated outside the table to check that the value itself arrives: 5 goes in and the kind
    // must see 5.
    ASSERT_EQ(sOKAY, cursorMoveToValue(cursor_, sch_key_constant(pk_), &value));
    EXPECT_EQ(5, calls().firstValue.vt.i32v);
    EXPECT_EQ(eINVNULLARG, cursorMoveToValue(cursor_, sch_key_constant(pk_), nullptr));
}

TEST_F(CursorDispatch, TheMemberCountOfTheCurrentRowIsTheOwnersOnly) {
    SCH_REF_INFO_C ri = sch_col_ref(col("oid", "mem"));
    ASSERT_NE(nullptr, ri);
    // Two owners go into slots 1 and 2 with ids 10 and 20, and three members into slots 1 to 3.
    // Members 1 and 2 are then connected to owner 1, leaving owner 2 and member 3 without a
    // connection, so the expected counts are 2 and 0.
    for (KIV_SLOT s = 1; s <= 2; ++s) {
        ASSERT_EQ(sOKAY, addRow(0, s, {{"id", i32(static_cast<int32_t>(10 * s))}}, "own"));
    }
    for (KIV_SLOT m = 1; m <= 3; ++m) {
        ASSERT_EQ(sOKAY, makeRow(0, m, {{"v", i32(static_cast<int32_t>(m))}}, "mem"));
    }
    for (KIV_SLOT m = 1; m <= 2; ++m) {
        ASSERT_EQ(sOKAY, dbConnectMember(db_, ri, kiv_rowidEncode(0, 1), kiv_rowidEncode(0, m), err()));
    }
    KIV_CURSOR member = fill("mem");
    const KIV_REF_ID ref = sch_ref_constant(ri);
    struct Case {
        const char *name;
        KIV_CURSOR cursor;
        KIV_PRIVATE_CURSOR_STATUS status;
        KIV_SLOT row;
        KIV_REF_ID ref;
        KIV_RETCODE rc;
        uint64_t count;
        std::string recorded;
    };
    const std::string noRow = std::to_string(eNOCURRENTROW) + " cursorGetMemberCount";
    // An unlinked position still names its row, so it counts like an ordinary one, while a deleted
    // row and a place before the first row are no current row. An unknown reference is reported by
    // the outer function, the other refusals by cursorGetMemberCount.
    const Case cases[] = {
        {"an owner with two members", cursor_, CURSOR_STATUS_AT_ROW, 1, ref, sOKAY, 2, "0"},
        {"an owner without members", cursor_, CURSOR_STATUS_AT_ROW, 2, ref, sOKAY, 0, "0"},
        {"on a row unlinked elsewhere", cursor_, CURSOR_STATUS_UNLINKED, 1, ref, sOKAY, 2, "0"},
        {"an unknown reference", cursor_, CURSOR_STATUS_AT_ROW, 1, ref + 5, eINVREFID, 0,
         std::to_string(eINVREFID) + " tableGetMemberCount"},
        {"before the first row", cursor_, CURSOR_STATUS_BEFORE_FIRST, 1, ref, eNOCURRENTROW, 0, noRow},
        {"on a deleted row", cursor_, CURSOR_STATUS_DELETED, 1, ref, eNOCURRENTROW, 0, noRow},
        {"a member row", member, CURSOR_STATUS_AT_ROW, 1, ref, eNOTOWNER, 0,
         std::to_string(eNOTOWNER) + " cursorGetMemberCount"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearRecord();
        // Status and row are set by hand, which reaches positions such as unlinked or deleted
        // without staging the changes that lead to them. Both are set for every case because the
        // cases share the same cursors.
        c.cursor->status = c.status;
        c.cursor->curr_row = kiv_rowidEncode(0, c.row);
        // A marker that no case expects as a count. It must still be there after a refusal, which
        // shows that the output is written on success only.
        uint64_t count = 77;
        EXPECT_EQ(c.rc, tableGetMemberCount(c.cursor, c.ref, &count));
        EXPECT_EQ(c.rc == sOKAY ? c.count : 77u, count);
        EXPECT_EQ(c.recorded, recorded());
    }
}

KIV_RETCODE triggerHook(KIV_DB db, SCH_TBL_INFO_C table) {
    static_cast<std::vector<SCH_TBL_INFO_C> *>(db->trigSQL)->push_back(table);
    return eINVTRIGSTMT;
}

TEST_F(CursorDispatch, TheTriggerCheckAsksTheHookOnlyWhenTriggersAreChecked) {
    std::vector<SCH_TBL_INFO_C> asked;
    db_->trigSQL = &asked;
    struct Case {
        bool check;
        TRIGGERS_ON_FCN hook;
        KIV_RETCODE rc;
    };
    // Covers the four combinations of flag and hook. Only with both present is the hook asked; a
    // missing hook counts as no objection even when checking is on.
    for (const Case c : {Case{false, nullptr, sOKAY}, Case{false, triggerHook, sOKAY}, Case{true, nullptr, sOKAY},
                         Case{true, triggerHook, eINVTRIGSTMT}}) {
        SCOPED_TRACE(std::string(c.check ? "checked" : "not checked") + (c.hook ? ", hook" : ", no hook"));
        asked.clear();
        db_->trigCheck = c.check ? KIV_TRUE : KIV_FALSE;
        db_->trigOnFcn = c.hook;
        EXPECT_EQ(c.rc, validateTriggers(db_, table("mem")));
        // Comparing the whole list shows that the hook was asked exactly once and about the right
        // table, or not at all.
        EXPECT_EQ(c.rc == sOKAY ? std::vector<SCH_TBL_INFO_C>{} : std::vector<SCH_TBL_INFO_C>{table("mem")}, asked);
    }
    // The vector is local to this test, so the handle must not keep a pointer to it or to the hook
    // once the body ends and the fixture closes the database.
    db_->trigCheck = KIV_FALSE;
    db_->trigOnFcn = nullptr;
    db_->trigSQL = nullptr;
}

} // namespace
