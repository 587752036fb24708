// item_access_test.cpp - the handle protocol of the item cache: the status
// moves of cached objects, a missing slot asked for once, item zero's
// accessors, nested marks against a model, and allocation failures that
// leave the cache as it was.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "item_fixture.h"
#include "psp/system/fault_inject.h"
#include "tfs_forward.h"

namespace {

using kivtest::ItemTest;

// ---- the status table -------------------------------------------------------

TEST(ItemStatusTable, MovesOfOneObject) {
    // One row of the table: an object in status `from` meets event `ev` and must end in `to`.
    // UNKNOWN as `to` stands for a move the table does not allow.
    struct Case {
        KIV_DB_OBJ_STATUS from;
        DIO_STATUS_EVENT ev;
        KIV_DB_OBJ_STATUS to;
    };
    // The pairs to watch are those where the file server's row decides. Creating over
    // DELETED_DIRTY gives UPDATED_DIRTY, since the server still holds a row to replace, while
    // creating over INSERTED_DELETED gives INSERTED_DIRTY, since the server has none. Deleting
    // splits the same way. Writing a NOTFOUND_CLEAN object leaves it not found: only a create
    // event brings it into being.
    const Case cases[] = {
        {KIV_DB_OBJ_STATUS_UNKNOWN, DIO_EV_READ_FOUND, KIV_DB_OBJ_STATUS_CLEAN},
        {KIV_DB_OBJ_STATUS_UNKNOWN, DIO_EV_READ_MISSING, KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN},
        {KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, DIO_EV_CREATE, KIV_DB_OBJ_STATUS_INSERTED_DIRTY},
        {KIV_DB_OBJ_STATUS_DELETED_DIRTY, DIO_EV_CREATE_ROW, KIV_DB_OBJ_STATUS_UPDATED_DIRTY},
        {KIV_DB_OBJ_STATUS_INSERTED_DELETED, DIO_EV_CREATE_ROW, KIV_DB_OBJ_STATUS_INSERTED_DIRTY},
        {KIV_DB_OBJ_STATUS_CLEAN, DIO_EV_WRITE, KIV_DB_OBJ_STATUS_UPDATED_DIRTY},
        {KIV_DB_OBJ_STATUS_INSERTED_DIRTY, DIO_EV_WRITE, KIV_DB_OBJ_STATUS_INSERTED_DIRTY},
        {KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, DIO_EV_WRITE, KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN},
        {KIV_DB_OBJ_STATUS_INSERTED_DIRTY, DIO_EV_DELETE, KIV_DB_OBJ_STATUS_INSERTED_DELETED},
        {KIV_DB_OBJ_STATUS_UPDATED_DIRTY, DIO_EV_DELETE, KIV_DB_OBJ_STATUS_DELETED_DIRTY},
        {KIV_DB_OBJ_STATUS_CLEAN, DIO_EV_DELETE, KIV_DB_OBJ_STATUS_DELETED_DIRTY},
        // moves that cannot happen
        {KIV_DB_OBJ_STATUS_CLEAN, DIO_EV_CREATE, KIV_DB_OBJ_STATUS_UNKNOWN},
        {KIV_DB_OBJ_STATUS_CLEAN, DIO_EV_READ_FOUND, KIV_DB_OBJ_STATUS_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " event " + std::to_string(c.ev));
        EXPECT_EQ(c.to, dio_status_after(c.from, c.ev));
    }
    // Whatever a delete leaves is never written unless the file server
    // holds the item.
    EXPECT_EQ(0, KIV_DB_OBJ_STATUS_INSERTED_DELETED & KIV_DB_OBJ_DIRTY);
}

// ---- the same moves through the handle protocol -----------------------------

enum class Step { GetWrite, Write, Delete, CreateRow };

// One run of steps on a slot of its own. The steps share one handle: GetWrite and CreateRow take
// it, Write and Delete give it back, so a scenario has to alternate the two sorts and end on the
// second.
struct Scenario {
    const char *name;
    bool stored; // the file server holds a row in the slot
    std::vector<Step> steps;
    KIV_DB_OBJ_STATUS expect;
    // Compared with the whole total, not with a difference: 10 means no net change, 11 one row
    // more and 9 one row fewer. A row created and then deleted gives 10 + 1 - 1 = 10.
    KIV_SLOT totalDelta; // item zero's total afterwards, from 10
};

class ItemStatusFlow : public ItemTest {};

// Plays the scenarios one after another in the same cache, with no mark set, and compares the
// final status and item zero's total of each.
TEST_F(ItemStatusFlow, StatusesThroughGetWriteDeleteAndCreate) {
    const Scenario scenarios[] = {
        {"created then deleted",
         false,
         {Step::CreateRow, Step::Write, Step::GetWrite, Step::Delete},
         KIV_DB_OBJ_STATUS_INSERTED_DELETED,
         10},
        {"created", false, {Step::CreateRow, Step::Write}, KIV_DB_OBJ_STATUS_INSERTED_DIRTY, 11},
        {"stored then written twice",
         true,
         {Step::GetWrite, Step::Write, Step::GetWrite, Step::Write},
         KIV_DB_OBJ_STATUS_UPDATED_DIRTY,
         10},
        {"stored then deleted", true, {Step::GetWrite, Step::Delete}, KIV_DB_OBJ_STATUS_DELETED_DIRTY, 9},
        {"row created over a deleted row",
         true,
         {Step::GetWrite, Step::Delete, Step::CreateRow, Step::Write},
         KIV_DB_OBJ_STATUS_UPDATED_DIRTY,
         10},
    };
    // Slots are handed out by position, starting at 20, and both loops must count alike. Here the
    // stored scenarios are the third to the fifth, so the server gets rows in slots 22, 23 and 24,
    // while 20 and 21 stay missing.
    KIV_SLOT slot = 20;
    std::map<KIV_SLOT, std::vector<uint8_t>> stored;
    for (const Scenario &s : scenarios) {
        if (s.stored) stored[slot] = rowFrame(slot, 7);
        ++slot;
    }
    storeOnServer(rows_, stored);
    makeItemZero(rows_);
    slot = 20;
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.name);
        // Puts the total back to 10 whatever the scenario before left. The sum is unsigned and
        // wraps: after a total of 11 the increment is 10 - 11, which is all ones, and adding that
        // takes one off.
        ASSERT_EQ(sOKAY, iz_inctotal(rows_, 10 - total(rows_), err(), dbi_));
        ITEMHNDL h = nullptr;
        KIV_DB_OBJ *o = nullptr;
        for (Step st : s.steps) {
            switch (st) {
                case Step::GetWrite:
                    // The hold stays open past this step; the Write or Delete that follows uses
                    // the handle and ends it.
                    ASSERT_EQ(sOKAY,
                              dio_get_item(owner_, rows_, slot, PGHOLD_W, dio_read_row, &o, &h, nullptr, err(), dbi_));
                    break;
                case Step::CreateRow:
                    ASSERT_EQ(sOKAY, dio_new_item(owner_, rows_, slot, dio_create_row, &o, &h, err(), dbi_));
                    EXPECT_EQ(KIV_DB_ROW_OBJ, o->type);
                    // A created row has content at once, before anything is written, so the caller
                    // can fill it in.
                    EXPECT_NE(0, o->status & KIV_DB_OBJ_CONTENT);
                    break;
                case Step::Write:
                    ASSERT_EQ(sOKAY, dio_write(h));
                    // dio_write gives the hold back, so the handle must not be used again.
                    // Clearing it lets the check after the loop catch a scenario that ends with an
                    // object still held.
                    h = nullptr;
                    break;
                case Step::Delete:
                    ASSERT_EQ(sOKAY, dio_delete(h, err()));
                    h = nullptr;
                    break;
            }
        }
        EXPECT_EQ(nullptr, h);
        // Looks the slot up afresh instead of trusting `o`, so the status comes from what the
        // cache now holds for the slot.
        EXPECT_EQ(s.expect, statusOf(rows_, slot, dio_read_row, owner_));
        EXPECT_EQ(s.totalDelta, total(rows_));
        EXPECT_EQ(0u, dbi_->cache->num_held) << "every hold was given back";
        ++slot;
    }
}

// Creating a row in a slot that already has a created one hands back the existing object with its
// content, not an empty one.
TEST_F(ItemStatusFlow, ACreatedObjectWithContentComesBackUnchanged) {
    makeItemZero(rows_);
    KIV_DB_OBJ *o = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_new_item(owner_, rows_, 3, dio_create_row, &o, &h, err(), dbi_));
    setMark(&o->obj.row, 42);
    ASSERT_EQ(sOKAY, dio_write(h));
    ASSERT_EQ(sOKAY, dio_new_item(owner_, rows_, 3, dio_create_row, &o, &h, err(), dbi_));
    EXPECT_EQ(42u, markOf(&o->obj.row));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_INSERTED_DIRTY, o->status);
    // The second creation is released without a write, yet the total below is 2: counting happens
    // in dio_new_item, not in dio_write.
    dio_release(h);
    EXPECT_EQ(2u, total(rows_)) << "each creation counts";
}

// ---- a slot the file server lacks ------------------------------------------

TEST_F(ItemTest, AMissingSlotIsAskedForOnce) {
    // Stands between the cache and the file server's functions and counts the calls, so the test
    // can tell an answer from the cache from one the server gave.
    kivtest::ForwardingFcns fwd(tfs());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, statusOf(rows_, 7, dio_read_row, owner_));
    ITEMHNDL h = nullptr;
    KIV_DB_OBJ *o = nullptr;
    // A fourth look, this time holding the object. Even a missing slot yields an object with its
    // type set; its status is what tells that there is no row.
    ASSERT_EQ(sOKAY, dio_get_item(owner_, rows_, 7, PGHOLD_R, dio_read_row, &o, &h, nullptr, err(), dbi_));
    EXPECT_EQ(KIV_DB_ROW_OBJ, o->type);
    dio_release(h);
    // Four lookups, one read: the answer "not found" is cached like a row would be.
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbReadItems)));
}

// An error is no answer, unlike a missing slot: it must not be cached, or the row in slot 4 would
// look missing or broken from then on.
TEST_F(ItemTest, AFailedReadIsAskedForAgain) {
    storeRows({4});
    kivtest::ForwardingFcns fwd(tfs());
    fwd.failCall(KIV_TFS_SLOT(dbReadItems), 1, eTFS_INVDBID);
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    // With NOPGHOLD and no places for the object and the handle, the call reports just the status,
    // and there is nothing to release.
    EXPECT_EQ(eTFS_INVDBID, dio_get_item(owner_, rows_, 4, NOPGHOLD, dio_read_row, nullptr, nullptr, &st, err(), dbi_));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, statusOf(rows_, 4, dio_read_row, owner_));
    // The count includes the read that was made to fail: one failure and one success make two.
    EXPECT_EQ(2u, fwd.calls(KIV_TFS_SLOT(dbReadItems)));
    EXPECT_EQ(0u, dbi_->cache->num_held);
}

// ---- item zero ---------------------------------------------------------------

TEST_F(ItemTest, ItemZeroAccessors) {
    const KIV_DRAWER d = rows_;
    KIV_SLOT v = 0;
    // A handle that may write would set the drawer up (drawer_setup_test).
    db_->db_read_only = DB_READ_ONLY;
    EXPECT_EQ(sNOTFOUND, iz_getnext(d, &v, err(), dbi_)) << "a drawer without item zero";
    // Writing is allowed again before item zero is made, since the rest of the test changes it.
    db_->db_read_only = DB_READ_WRITE;
    makeItemZero(d);
    ASSERT_EQ(sOKAY, iz_getnext(d, &v, err(), dbi_));
    EXPECT_EQ(1u, v);
    // iz_getnext above only looked at the next slot; this call hands it out and moves on. That is
    // why 1 appears twice and the next allocation gives 2.
    ASSERT_EQ(sOKAY, dio_allocNextSlot(d, &v, err(), dbi_));
    EXPECT_EQ(1u, v);
    ASSERT_EQ(sOKAY, dio_allocNextSlot(d, &v, err(), dbi_));
    EXPECT_EQ(2u, v);
    ASSERT_EQ(sOKAY, iz_setnext(d, 40, err(), dbi_));
    ASSERT_EQ(sOKAY, iz_getnext(d, &v, err(), dbi_));
    EXPECT_EQ(40u, v);
    ASSERT_EQ(sOKAY, iz_inctotal(d, 3, err(), dbi_));
    // Adding all ones is how the total goes down: 0 + 3 + (2^64 - 1) wraps to 2.
    ASSERT_EQ(sOKAY, iz_inctotal(d, ~uint64_t{0}, err(), dbi_));
    EXPECT_EQ(2u, total(d));

    uint8_t key[16], back[16];
    // The bytes run from 1 to 106 in steps of 7, all different, so a shifted or shortened copy
    // would not compare equal.
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(sOKAY, dio_setDbKey(d, key, err(), dbi_));
    ASSERT_EQ(sOKAY, iz_getDbKey(d, back, dbi_));
    EXPECT_EQ(0, std::memcmp(key, back, 16));
    ASSERT_EQ(sOKAY, dio_getDrawerKey(d, back, dbi_));
    EXPECT_EQ(0, back[0]);

    // Starts at a value that is not the expected one, so the 0 below has to come from the call.
    KIV_SLOT root = 99;
    ASSERT_EQ(sOKAY, iz_getRtreeRoot(d, &root, dbi_));
    EXPECT_EQ(0u, root) << "no roots reads as root 0";
    // The R-tree root lives in the first place of the same array that iz_setAvlRoot fills, as
    // avlRoots[0] shows below. Setting index 3 afterwards must keep it and fill the places
    // between, 1 and 2, with 0.
    ASSERT_EQ(sOKAY, iz_setRtreeRoot(d, 5, err(), dbi_));
    ASSERT_EQ(sOKAY, iz_setAvlRoot(d, 3, 9, err(), dbi_));
    KIV_ITEM_ZERO *iz = nullptr;
    ITEMHNDL h = nullptr;
    // The pointer leads into the cached object, so the read hold is kept until the last root has
    // been looked at.
    ASSERT_EQ(sOKAY, dio_get_iz(d, PGHOLD_R, &iz, &h, err(), dbi_));
    ASSERT_EQ(4, iz->numAvls) << "index 3 grows the array to four";
    EXPECT_EQ(5u, iz->avlRoots[0]);
    EXPECT_EQ(0u, iz->avlRoots[1]);
    EXPECT_EQ(0u, iz->avlRoots[2]);
    EXPECT_EQ(9u, iz->avlRoots[3]);
    dio_release(h);
}

// ---- nested marks against a model ----------------------------------------------

// Index nodes of one drawer carry a value in their first id; the model keeps
// what each slot holds under each open mark.
class ItemMarks : public ItemTest {
  protected:
    using Model = std::map<KIV_SLOT, uint64_t>; // live slots and their values

    SCH_KEY_INFO_C key() const { return sch_tbl_primary_key(owner_); }
    KIV_DRAWER drawer() const { return sch_key_drawer_ndx(key()); }

    // Compares the cache with the model slot by slot. Structure and holds are checked first,
    // before the lookups below take holds of their own. Slots absent from the model are read too,
    // so a deleted or rolled back node that still shows content is found.
    void check(const Model &m, const std::string &when) {
        SCOPED_TRACE(when);
        b_vcacheCheck(dbi_->cache);
        EXPECT_EQ(0u, dbi_->cache->num_held);
        for (KIV_SLOT s = 1; s <= kSlots; ++s) {
            KIV_DB_OBJ *o = nullptr;
            ITEMHNDL h = nullptr;
            ASSERT_EQ(sOKAY,
                      dio_get_item(key(), drawer(), s, PGHOLD_R, dio_read_index_node, &o, &h, nullptr, err(), dbi_));
            auto it = m.find(s);
            if (it == m.end()) {
                EXPECT_EQ(0, o->status & KIV_DB_OBJ_CONTENT) << "slot " << s;
            } else {
                // Stops here instead of going on, because the next line reads through slotData,
                // which needs an object with content.
                ASSERT_NE(0, o->status & KIV_DB_OBJ_CONTENT) << "slot " << s;
                EXPECT_EQ(it->second, o->obj.node.slotData->ids[0]) << "slot " << s;
            }
            dio_release(h);
        }
        // Creating a node adds one to item zero's total and deleting takes one off, also across
        // marks, so the total must equal the number of live slots.
        EXPECT_EQ(m.size(), total(drawer()));
    }

    // Few slots for 400 operations a round, so the same slot is soon changed under several nested
    // marks.
    static constexpr KIV_SLOT kSlots = 12;
};

// Runs the same random operations on the cache and on a plain map. The seed is fixed, so a failing
// run can be repeated; the round and operation in the trace tell where it broke.
TEST_F(ItemMarks, RandomNestedMarksAgainstAModel) {
    makeItemZero(drawer());
    std::mt19937 rng(20261213);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        Model model;
        // Its size is the nesting depth, and saved[i] belongs to the mark whose context is
        // &markIds[i]. The two must move together: markIds never changes size, which keeps the
        // addresses valid and limits the depth to eight.
        std::vector<Model> saved;    // the model when each open mark was set
        std::vector<int> markIds(8); // mark contexts: their addresses
        uint64_t nextValue = 1;
        for (int op = 0; op < 400; ++op) {
            // Kinds 0 to 2 work on marks, 3 to 5 write, 6 and 7 delete, 8 and 9 only take and
            // release. A kind that cannot apply falls through to a later branch: releasing with no
            // open mark becomes a write, and deleting a missing slot becomes a take and release.
            const int kind = static_cast<int>(rng() % 10);
            const KIV_SLOT s = 1 + rng() % kSlots;
            const bool live = model.count(s) != 0;
            if (kind == 0 && saved.size() < markIds.size()) {
                ASSERT_EQ(sOKAY, b_vcacheSetMark(dbi_->cache, &markIds[saved.size()]));
                saved.push_back(model);
            } else if (kind == 1 && !saved.empty()) {
                // the mark ends and its changes pass to the enclosing one
                ASSERT_EQ(sOKAY, b_vcacheReleaseMark(dbi_->cache, &markIds[saved.size() - 1]));
                // The saved copy is dropped but the model stays as it is, because releasing a mark
                // keeps its changes.
                saved.pop_back();
            } else if (kind == 2 && !saved.empty()) {
                const size_t to = rng() % saved.size(); // roll back this mark and those inside it
                ASSERT_EQ(sOKAY, b_vcacheRollback(dbi_->cache, &markIds[to]));
                // The copy must be taken before saved is cut. With three marks open and `to` equal
                // to 1, the model returns to saved[1], marks 1 and 2 are gone, and mark 0 stays
                // open.
                model = saved[to];
                saved.resize(to);
            } else if (kind <= 5) {
                KIV_NODE *n = nullptr;
                ITEMHNDL h = nullptr;
                // A live slot is taken for writing and a missing one is created; only the second
                // raises the total.
                if (live) {
                    ASSERT_EQ(sOKAY, dio_get_index_node(key(), s, PGHOLD_W, &n, &h, nullptr, err(), dbi_));
                } else {
                    ASSERT_EQ(sOKAY, dio_new_index_node(key(), s, &n, &h, err(), dbi_));
                }
                n->slotData->ids[0] = nextValue;
                // Values are not used twice within a round, so a version that should have been
                // replaced or rolled back shows up by its number.
                model[s] = nextValue++;
                ASSERT_EQ(sOKAY, dio_write(h));
            } else if (kind <= 7 && live) {
                ITEMHNDL h = nullptr;
                // No node pointer is asked for, since deleting needs just the handle, and
                // dio_delete also ends the hold.
                ASSERT_EQ(sOKAY, dio_get_index_node(key(), s, PGHOLD_W, nullptr, &h, nullptr, err(), dbi_));
                ASSERT_EQ(sOKAY, dio_delete(h, err()));
                model.erase(s);
            } else {
                // taken for writing and given back unwritten: nothing changes
                ITEMHNDL h = nullptr;
                // The slot may be missing here. Taking it for writing still gives a handle, and
                // releasing it must leave no trace in status, content or total.
                ASSERT_EQ(sOKAY, dio_get_index_node(key(), s, PGHOLD_W, nullptr, &h, nullptr, err(), dbi_));
                dio_release(h);
            }
            b_vcacheCheck(dbi_->cache);
            // The structure is checked after every operation; the full comparison, which reads all
            // twelve slots, runs at every fiftieth, eight times a round.
            if (op % 50 == 49) check(model, "op " + std::to_string(op));
        }
        check(model, "end of round");
        // Back to no changes: roll everything back to the round's start.
        if (!saved.empty()) {
            // The outermost mark is the first one, so rolling it back ends the inner ones too and
            // leaves no mark open for the next round.
            ASSERT_EQ(sOKAY, b_vcacheRollback(dbi_->cache, &markIds[0]));
            model = saved[0];
            check(model, "rolled back to the first mark");
        }
        // Start the next round from an empty drawer: delete what is left.
        for (const auto &[s, v] : Model(model)) {
            ITEMHNDL h = nullptr;
            ASSERT_EQ(sOKAY, dio_get_index_node(key(), s, PGHOLD_W, nullptr, &h, nullptr, err(), dbi_));
            ASSERT_EQ(sOKAY, dio_delete(h, err()));
            model.erase(s);
        }
        check(model, "emptied");
    }
}

// ---- copies under a mark -------------------------------------------------------

// Each kind is copied deeply when a mark takes its own version: a change
// made under the mark is gone after the rollback, and the two versions
// share nothing (the sanitizers see any double free when both are
// destroyed).
TEST_F(ItemTest, EveryKindIsCopiedDeeplyUnderAMark) {
    using Set = void (*)(KIV_DB_OBJ *, uint64_t);
    using Get = uint64_t (*)(const KIV_DB_OBJ *);
    SCH_INFO_C sch = dbi_->sch;
    // What one kind of cached object needs to go through the common test: where it lives, the
    // context its create and read functions expect, and a way to put a number in and get it out.
    // The number must sit in memory the object points to wherever the kind has such memory, or a
    // shallow copy would pass unnoticed.
    struct KindCase {
        const char *name;
        KIV_DRAWER drawer;
        KIV_SLOT slot;
        const void *ctx;
        DIO_READ_FCN create, read;
        Set set;
        Get get;
    };
    // This drawer is left out when the others get their item zero below, since the last case
    // creates it through dio_new_item.
    const KIV_DRAWER izDrawer = 8;
    const Set setNode = [](KIV_DB_OBJ *o, uint64_t v) { o->obj.node.slotData->ids[0] = v; };
    const Get getNode = [](const KIV_DB_OBJ *o) -> uint64_t { return o->obj.node.slotData->ids[0]; };
    const KindCase cases[] = {
        {"row", rows_, 3, owner_, dio_create_row, dio_read_row,
         [](KIV_DB_OBJ *o, uint64_t v) { setMark(&o->obj.row, static_cast<uint32_t>(v)); },
         [](const KIV_DB_OBJ *o) -> uint64_t { return markOf(&o->obj.row); }},
        {"index node", 6, 2, sch_tbl_primary_key(owner_), dio_create_index_node, dio_read_index_node, setNode, getNode},
        {"join node", 10, 2, sch_drawer_ref(sch_drawer(sch, 10)), dio_create_join_node, dio_read_join_node, setNode,
         getNode},
        {"blob node", 7, 2, sch_drawer_blob_col(sch_drawer(sch, 7)), dio_create_blob_node, dio_read_blob_node, setNode,
         getNode},
        {"chunk", 7, 3, sch_drawer_blob_col(sch_drawer(sch, 7)), dio_create_chunk, dio_read_chunk,
         [](KIV_DB_OBJ *o, uint64_t v) {
             KIV_CHUNK &c = o->obj.chunk;
             // Memory is taken on the first call only. The second, made under the mark, overwrites
             // the same buffer, so a copy that shared it would read 2 instead of 1.
             if (c.bytes == nullptr) {
                 c.bytes = static_cast<uint8_t *>(PSP_GET_MEM(sizeof v, c.tag, PSP_MEM_PLAIN, nullptr));
                 c.len = sizeof v;
             }
             std::memcpy(c.bytes, &v, sizeof v);
         },
         [](const KIV_DB_OBJ *o) -> uint64_t {
             uint64_t v = 0;
             std::memcpy(&v, o->obj.chunk.bytes, sizeof v);
             return v;
         }},
        {"item zero", izDrawer, 0, &izDrawer, dio_create_iz, dio_read_iz,
         [](KIV_DB_OBJ *o, uint64_t v) {
             // As with the chunk, the array grows on the first call only and is then overwritten
             // in place, so sharing it would show.
             if (o->obj.iz.numAvls < 2) {
                 ASSERT_EQ(sOKAY, growAvls(&o->obj.iz, 2, o->obj.iz.tag));
             }
             o->obj.iz.avlRoots[1] = v;
         },
         [](const KIV_DB_OBJ *o) -> uint64_t { return o->obj.iz.avlRoots[1]; }},
    };
    for (KIV_DRAWER d : {rows_, KIV_DRAWER{6}, KIV_DRAWER{7}, KIV_DRAWER{10}}) makeItemZero(d);
    // A mark is known by its context's address, so each case gets its own place in the array.
    int marks[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); ++i) {
        const KindCase &c = cases[i];
        SCOPED_TRACE(c.name);
        // The contexts come from schema lookups; a null one stops the test here rather than inside
        // the cache.
        ASSERT_NE(nullptr, c.ctx);
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_new_item(c.ctx, c.drawer, c.slot, c.create, &o, &h, err(), dbi_));
        c.set(o, 1);
        ASSERT_EQ(sOKAY, dio_write(h));
        ASSERT_EQ(sOKAY, b_vcacheSetMark(dbi_->cache, &marks[i]));
        // The current object stays in place; the mark's copy keeps the
        // content before the change as the older version.
        KIV_DB_OBJ *cur = nullptr;
        // Taking the object for writing is what makes the second version, before anything has
        // changed. The older version is therefore looked at while the hold is still open.
        ASSERT_EQ(sOKAY, dio_get_item(c.ctx, c.drawer, c.slot, PGHOLD_W, c.read, &cur, &h, nullptr, err(), dbi_));
        EXPECT_EQ(o, cur);
        const VCACHE_VERSION *older = h->handle->curr_version->older;
        ASSERT_NE(nullptr, older) << "the mark has a version of its own";
        const auto *copy = static_cast<const KIV_DB_OBJ *>(older->obj);
        EXPECT_NE(o, copy);
        EXPECT_EQ(1u, c.get(cur));
        // Changes the current object only; the copy must still read 1 right after.
        c.set(cur, 2);
        EXPECT_EQ(1u, c.get(copy)) << "the versions share no content";
        ASSERT_EQ(sOKAY, dio_write(h));
        ASSERT_EQ(sOKAY, b_vcacheRollback(dbi_->cache, &marks[i]));
        b_vcacheCheck(dbi_->cache);
        ASSERT_EQ(sOKAY, dio_get_item(c.ctx, c.drawer, c.slot, PGHOLD_R, c.read, &cur, &h, nullptr, err(), dbi_));
        // Pointer identity matters as well as content: the rollback puts the old content back into
        // the object that was created, rather than leaving the mark's copy in its place.
        EXPECT_EQ(o, cur) << "the content before the mark is back in the same object";
        EXPECT_EQ(1u, c.get(cur));
        dio_release(h);
    }
}

// ---- clearing, converting and freeing ---------------------------------------------

TEST_F(ItemTest, ClearingADrawerForgetsWhatItCached) {
    storeRows({2});
    EXPECT_EQ(sOKAY, dbiClearDrawerCache(dbi_, 9)) << "a drawer never touched";
    kivtest::ForwardingFcns fwd(tfs());
    EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, statusOf(rows_, 2, dio_read_row, owner_));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, statusOf(rows_, 3, dio_read_row, owner_));
    KIV_DRAWER_INFO *di = nullptr;
    ASSERT_EQ(sOKAY, check_drawer_info(rows_, dbi_, &di));
    // Any value but zero will do; the clear must put it back to 0.
    di->subcache_ts = 12;
    ASSERT_EQ(sOKAY, dbiClearDrawerCache(dbi_, rows_));
    EXPECT_EQ(0u, di->subcache_ts);
    // The count covers the whole cache; it can reach zero because only this drawer was read.
    EXPECT_EQ(0u, dbi_->cache->num_entries);
    EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, statusOf(rows_, 2, dio_read_row, owner_));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, statusOf(rows_, 3, dio_read_row, owner_));
    // Two slots, one present and one missing, each read before and after the clear: 2 x 2 = 4. A
    // forgotten "not found" has to be asked for again as well.
    EXPECT_EQ(4u, fwd.calls(KIV_TFS_SLOT(dbReadItems))) << "both asked again after the clear";
}

// A layout change turns cached rows compact; a compact row is copied under a
// mark like any other (the copy's bytes in a buffer of its own).
TEST_F(ItemTest, ConvertedRowsStayCompactAndCopyDeeply) {
    storeRows({6});
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    // Brings the row into the cache so that the conversion has something to work on, then gives
    // the hold back before it.
    ASSERT_EQ(sOKAY, dio_get_row(owner_, 6, PGHOLD_R, &row, &h, nullptr, err(), dbi_));
    dio_release(h);
    KIV_DRAWER_INFO *di = nullptr;
    ASSERT_EQ(sOKAY, check_drawer_info(rows_, dbi_, &di));
    ASSERT_EQ(sOKAY, b_vcacheConvertSubcache(di->subcache));
    // Written once, the row is the transaction's: the next mark copies it.
    ASSERT_EQ(sOKAY, dio_get_row(owner_, 6, PGHOLD_W, &row, &h, nullptr, err(), dbi_));
    ASSERT_EQ(KIV_ROW_FORMAT_COMPACT, row->format);
    ASSERT_NE(nullptr, row->data.compact.buffer);
    // Remembered to show later that the copy holds as many bytes, though in another buffer.
    const size_t len = row->data.compact.buffer->len;
    ASSERT_EQ(sOKAY, dio_write(h));
    int mark = 0;
    ASSERT_EQ(sOKAY, b_vcacheSetMark(dbi_->cache, &mark));
    // The row stays in place; the mark's copy, the older version, has a
    // buffer of its own.
    KIV_ROW *copy = nullptr;
    ASSERT_EQ(sOKAY, dio_get_row(owner_, 6, PGHOLD_W, &copy, &h, nullptr, err(), dbi_));
    EXPECT_EQ(row, copy);
    const VCACHE_VERSION *older = h->handle->curr_version->older;
    ASSERT_NE(nullptr, older);
    const KIV_ROW *before = &static_cast<const KIV_DB_OBJ *>(older->obj)->obj.row;
    ASSERT_EQ(KIV_ROW_FORMAT_COMPACT, before->format);
    EXPECT_NE(row->data.compact.buffer, before->data.compact.buffer);
    EXPECT_EQ(len, before->data.compact.buffer->len);
    ASSERT_EQ(sOKAY, dio_write(h));
    ASSERT_EQ(sOKAY, b_vcacheRollback(dbi_->cache, &mark));
    b_vcacheCheck(dbi_->cache);
    ASSERT_EQ(sOKAY, dio_get_row(owner_, 6, PGHOLD_R, &copy, &h, nullptr, err(), dbi_));
    EXPECT_EQ(row, copy) << "the version before the mark is back";
    // The rollback undoes only the second write. The first came before the mark, so the row is
    // still dirty and not back to clean.
    EXPECT_EQ(KIV_DB_OBJ_STATUS_UPDATED_DIRTY, statusOf(rows_, 6, dio_read_row, owner_));
    dio_release(h);
}

TEST_F(ItemTest, FreeingTheDatabaseGivesBackTheCaches) {
    makeItemZero(rows_);
    // Puts an entry from a second drawer into the cache, so there is more than item zero to free.
    EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, statusOf(6, 1, dio_read_index_node, sch_tbl_primary_key(owner_)));
    dio_free_db(db_);
    EXPECT_EQ(nullptr, dbi_->cache);
    EXPECT_EQ(nullptr, dbi_->mapDrawers);
    EXPECT_EQ(nullptr, dbi_->itemEntryPool);
}

// ---- allocation failures ------------------------------------------------------

// Every allocation of a get for writing under a mark (the drawer record, the
// entry, the deep copy, the handle) fails in turn: each failure gives
// eNOMEMORY, no hold, and the object as it was under the enclosing mark.
TEST_F(ItemTest, FailedGetsLeaveTheCacheAsItWas) {
    makeItemZero(rows_);
    KIV_DB_OBJ *o = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_new_item(owner_, rows_, 2, dio_create_row, &o, &h, err(), dbi_));
    setMark(&o->obj.row, 77);
    ASSERT_EQ(sOKAY, dio_write(h));
    int mark = 0;
    ASSERT_EQ(sOKAY, b_vcacheSetMark(dbi_->cache, &mark));
    // the schema's other table, so the drawer record is made in the loop too
    SCH_TBL_INFO_C member = sch_find_table_by_name(dbi_->sch, "member", nullptr);
    ASSERT_NE(nullptr, member);
    // The usual form of these loops: the nth allocation fails, n grows by one each time, and the
    // first run in which no failure fires has passed them all and must succeed.
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = dio_get_item(owner_, rows_, 2, PGHOLD_W, dio_read_row, &o, &h, nullptr, err(), dbi_);
        // Asked before the reset, which must in turn come before the checks, since they read
        // through the cache and should not meet a planned failure.
        const bool fired = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!fired) {
            ASSERT_EQ(sOKAY, rc);
            // Only the run that succeeds changes the row, so up to then 77 is the right content;
            // afterwards 78 exists under the mark alone.
            setMark(&o->obj.row, 78);
            ASSERT_EQ(sOKAY, dio_write(h));
            break;
        }
        ASSERT_EQ(eNOMEMORY, rc);
        EXPECT_EQ(0u, dbi_->cache->num_held);
        b_vcacheCheck(dbi_->cache);
        KIV_ROW *row = nullptr;
        ASSERT_EQ(sOKAY, dio_get_row(owner_, 2, PGHOLD_R, &row, &h, nullptr, err(), dbi_));
        EXPECT_EQ(77u, markOf(row));
        dio_release(h);
        // Ends the loop if the failures never stop firing.
        ASSERT_LT(n, 100u);
    }
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        kiv::fault::failAllocAt(n);
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        const KIV_RETCODE rc =
            dio_get_item(member, sch_tbl_drawer(member), 1, NOPGHOLD, dio_read_row, nullptr, nullptr, &st, err(), dbi_);
        const bool fired = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!fired) {
            ASSERT_EQ(sOKAY, rc);
            EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, st);
            break;
        }
        // Any error will do here, while the loop above insists on eNOMEMORY: this get also asks
        // the file server for the slot.
        EXPECT_NE(sOKAY, rc);
        EXPECT_EQ(0u, dbi_->cache->num_held);
        b_vcacheCheck(dbi_->cache);
        ASSERT_LT(n, 100u);
    }
    ASSERT_EQ(sOKAY, b_vcacheRollback(dbi_->cache, &mark));
    KIV_ROW *row = nullptr;
    ASSERT_EQ(sOKAY, dio_get_row(owner_, 2, PGHOLD_R, &row, &h, nullptr, err(), dbi_));
    EXPECT_EQ(77u, markOf(row)) << "the rollback restores the version before the mark";
    dio_release(h);
}

// A root array that cannot grow leaves item zero as it was.
TEST_F(ItemTest, FailedRootGrowthLeavesItemZero) {
    makeItemZero(rows_);
    ASSERT_EQ(sOKAY, iz_setAvlRoot(rows_, 0, 4, err(), dbi_));
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        kiv::fault::failAllocAt(n);
        // Index 2 needs three places where there is one, so the array has to grow; the earlier
        // root 4 at index 0 must survive each failed try.
        const KIV_RETCODE rc = iz_setAvlRoot(rows_, 2, 8, err(), dbi_);
        const bool fired = kiv::fault::allocFailed();
        kiv::fault::reset();
        KIV_ITEM_ZERO *iz = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_get_iz(rows_, PGHOLD_R, &iz, &h, err(), dbi_));
        if (!fired) {
            ASSERT_EQ(sOKAY, rc);
            ASSERT_EQ(3, iz->numAvls);
            EXPECT_EQ(8u, iz->avlRoots[2]);
            dio_release(h);
            break;
        }
        EXPECT_EQ(eNOMEMORY, rc);
        ASSERT_EQ(1, iz->numAvls);
        EXPECT_EQ(4u, iz->avlRoots[0]);
        dio_release(h);
        EXPECT_EQ(0u, dbi_->cache->num_held);
        ASSERT_LT(n, 50u);
    }
}

// Creating a row over a row deleted before the mark, and deleting it again,
// with every allocation failing in turn: a failure leaves the slot's status
// and item zero's total as they were.
TEST_F(ItemTest, FailedCreatesAndDeletesLeaveSlotAndTotal) {
    storeRows({5});
    makeItemZero(rows_);
    // Starts the total at 5; the delete below brings it to 4, which is what the first operation
    // expects to find.
    ASSERT_EQ(sOKAY, iz_inctotal(rows_, 5, err(), dbi_));
    ITEMHNDL h = nullptr;
    KIV_DB_OBJ *o = nullptr;
    ASSERT_EQ(sOKAY, dio_get_item(owner_, rows_, 5, PGHOLD_W, dio_read_row, &o, &h, nullptr, err(), dbi_));
    ASSERT_EQ(sOKAY, dio_delete(h, err()));
    int mark = 0;
    ASSERT_EQ(sOKAY, b_vcacheSetMark(dbi_->cache, &mark));
    // An operation that can be run again and again until it succeeds, with the slot's status and
    // the total before and after it. The order of the list matters: the second starts where the
    // first ends, at UPDATED_DIRTY and 5.
    struct Op {
        const char *name;
        std::function<KIV_RETCODE()> run;
        KIV_DB_OBJ_STATUS before, after;
        KIV_SLOT totalBefore, totalAfter;
    };
    const Op ops[] = {
        {"create over the deleted row",
         [&] {
             ITEMHNDL g = nullptr;
             KIV_DB_OBJ *n = nullptr;
             // A failed step returns its code at once, with no release here: the failed call must
             // have given back its own holds, which the num_held check confirms.
             KIV_TRY(dio_new_item(owner_, rows_, 5, dio_create_row, &n, &g, err(), dbi_));
             setMark(&n->obj.row, 55);
             return dio_write(g);
         },
         KIV_DB_OBJ_STATUS_DELETED_DIRTY, KIV_DB_OBJ_STATUS_UPDATED_DIRTY, 4, 5},
        {"delete it again",
         [&] {
             ITEMHNDL g = nullptr;
             KIV_TRY(dio_get_item(owner_, rows_, 5, PGHOLD_W, dio_read_row, nullptr, &g, nullptr, err(), dbi_));
             return dio_delete(g, err());
         },
         KIV_DB_OBJ_STATUS_UPDATED_DIRTY, KIV_DB_OBJ_STATUS_DELETED_DIRTY, 5, 4},
    };
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        // Each operation under a mark of its own, so that every change it
        // makes needs a new version of the row and of item zero.
        int inner = 0;
        ASSERT_EQ(sOKAY, b_vcacheSetMark(dbi_->cache, &inner));
        // Declared outside the loop because the check after it needs the final count: n above 2
        // means at least two allocations were made to fail.
        uint64_t n = 1;
        for (;; ++n) {
            SCOPED_TRACE(n);
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = op.run();
            const bool fired = kiv::fault::allocFailed();
            kiv::fault::reset();
            // Checked after success and failure alike, since neither may leave a hold behind.
            EXPECT_EQ(0u, dbi_->cache->num_held);
            b_vcacheCheck(dbi_->cache);
            if (!fired) {
                ASSERT_EQ(sOKAY, rc);
                EXPECT_EQ(op.after, statusOf(rows_, 5, dio_read_row, owner_));
                EXPECT_EQ(op.totalAfter, total(rows_));
                break;
            }
            ASSERT_EQ(eNOMEMORY, rc);
            EXPECT_EQ(op.before, statusOf(rows_, 5, dio_read_row, owner_));
            EXPECT_EQ(op.totalBefore, total(rows_));
            ASSERT_LT(n, 100u);
        }
        EXPECT_GT(n, 2u) << "the operation allocates: its failures were tried";
        // Released, not rolled back: the changes pass to the outer mark, so the next operation
        // finds them and the final rollback can undo both.
        ASSERT_EQ(sOKAY, b_vcacheReleaseMark(dbi_->cache, &inner));
    }
    ASSERT_EQ(sOKAY, b_vcacheRollback(dbi_->cache, &mark));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_DELETED_DIRTY, statusOf(rows_, 5, dio_read_row, owner_));
    EXPECT_EQ(4u, total(rows_));
}

} // namespace
