// item_guard_test.cpp - the scoped owner of an item hold: each way a hold
// ends through it, a hold handed on staying held, and holds given back when
// a raise unwinds past them.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "base/errors/errorapi.h"
#include "item_fixture.h"
#include "psp/system/fault_inject.h"

namespace {

using kivtest::ItemTest;

enum class End { ScopeExit, Release, Write, Remove, MovedOn, HandOff };

struct GuardCase {
    const char *name;
    End end;
    uint32_t heldAfter;       // holds left once the guard's scope is over
    KIV_DB_OBJ_STATUS status; // the row's status afterwards
    uint32_t mark;            // the row's marker afterwards (0: not read, deleted)
    KIV_SLOT total;           // item zero's total afterwards, from 10
};

// A stored row (marked 7) is taken for writing into a guard and changed
// (marked 99); how the guard ends decides whether the change stays and
// whether the hold is over.
TEST_F(ItemTest, TheGuardEndsAHoldTheWayItIsTold) {
    const GuardCase cases[] = {
        {"scope exit drops the unwritten change", End::ScopeExit, 0, KIV_DB_OBJ_STATUS_CLEAN, 7, 10},
        {"released early", End::Release, 0, KIV_DB_OBJ_STATUS_CLEAN, 7, 10},
        {"written", End::Write, 0, KIV_DB_OBJ_STATUS_UPDATED_DIRTY, 99, 10},
        {"removed", End::Remove, 0, KIV_DB_OBJ_STATUS_DELETED_DIRTY, 0, 9},
        {"moved into a guard that ends", End::MovedOn, 0, KIV_DB_OBJ_STATUS_CLEAN, 7, 10},
        {"handed off", End::HandOff, 1, KIV_DB_OBJ_STATUS_CLEAN, 99, 10},
    };
    std::map<KIV_SLOT, std::vector<uint8_t>> stored;
    for (KIV_SLOT s = 0; s < std::size(cases); ++s) stored[20 + s] = rowFrame(20 + s, 7);
    storeOnServer(rows_, stored);
    makeItemZero(rows_);
    KIV_SLOT slot = 20;
    for (const GuardCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sOKAY, iz_inctotal(rows_, 10 - total(rows_), err(), dbi_));
        ITEMHNDL handedOff = nullptr;
        {
            kiv::ItemGuard g;
            KIV_ROW *row = nullptr;
            ASSERT_EQ(sOKAY, dio_get_row(owner_, slot, PGHOLD_W, &row, g.out(), nullptr, err(), dbi_));
            ASSERT_TRUE(g);
            setMark(row, 99);
            EXPECT_EQ(1u, dbi_->cache->num_held);
            switch (c.end) {
                case End::ScopeExit:
                    break;
                case End::Release:
                    g.release();
                    EXPECT_FALSE(g);
                    EXPECT_EQ(0u, dbi_->cache->num_held) << "before the scope ends";
                    break;
                case End::Write:
                    ASSERT_EQ(sOKAY, g.write());
                    EXPECT_FALSE(g);
                    break;
                case End::Remove:
                    ASSERT_EQ(sOKAY, g.remove(err()));
                    EXPECT_FALSE(g);
                    break;
                case End::MovedOn: {
                    kiv::ItemGuard other(std::move(g));
                    EXPECT_FALSE(g);
                    EXPECT_TRUE(other);
                    EXPECT_EQ(1u, dbi_->cache->num_held) << "one hold, moved";
                    break;
                }
                case End::HandOff:
                    handedOff = g.handOff();
                    EXPECT_FALSE(g);
                    ASSERT_NE(nullptr, handedOff);
                    break;
            }
        }
        EXPECT_EQ(c.heldAfter, dbi_->cache->num_held);
        if (handedOff != nullptr) {
            // The handle still reaches the changed object, and the new
            // owner gives the hold back.
            EXPECT_EQ(99u, markOf(&handedOff->obj->obj.row));
            dio_release(handedOff);
            EXPECT_EQ(0u, dbi_->cache->num_held);
        }
        b_vcacheCheck(dbi_->cache);
        EXPECT_EQ(c.status, statusOf(rows_, slot, dio_read_row, owner_));
        EXPECT_EQ(c.total, total(rows_));
        if (c.mark != 0 && c.end != End::HandOff) {
            kiv::ItemGuard g;
            KIV_ROW *row = nullptr;
            ASSERT_EQ(sOKAY, dio_get_row(owner_, slot, PGHOLD_R, &row, g.out(), nullptr, err(), dbi_));
            EXPECT_EQ(c.mark, markOf(row));
        }
        ++slot;
    }
}

// Moving a guard over one that holds gives the overwritten hold back.
TEST_F(ItemTest, AssigningOverAHeldGuardReleasesIt) {
    storeRows({3, 4});
    kiv::ItemGuard a, b;
    ASSERT_EQ(sOKAY, dio_get_row(owner_, 3, PGHOLD_R, nullptr, a.out(), nullptr, err(), dbi_));
    ASSERT_EQ(sOKAY, dio_get_row(owner_, 4, PGHOLD_R, nullptr, b.out(), nullptr, err(), dbi_));
    ASSERT_EQ(2u, dbi_->cache->num_held);
    const ITEMHNDL held = b.get();
    a = std::move(b);
    EXPECT_EQ(1u, dbi_->cache->num_held);
    EXPECT_FALSE(b);
    EXPECT_EQ(held, a.get());
    EXPECT_EQ(4u, held->handle->id);
}

// A raise below a held item unwinds past its guard. Creating a row under a
// mark holds item zero for writing while the row is got and built; every
// allocation of it fails in turn with the error handle's catch frame pushed.
// Each failure lands in the frame with no hold left, the cache whole and
// item zero's total as it was.
TEST_F(ItemTest, ARaiseCrossingAGuardGivesTheHoldBack) {
    makeItemZero(rows_);
    ASSERT_EQ(sOKAY, iz_inctotal(rows_, 5 - total(rows_), err(), dbi_));
    int mark = 0;
    ASSERT_EQ(sOKAY, b_vcacheSetMark(dbi_->cache, &mark));
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        bool returned = false;
        ITEMHNDL h = nullptr;
        kiv::ErrorFrame frame(err());
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = frame.run(nullptr, [&] {
            const KIV_RETCODE r = dio_new_item(owner_, rows_, 30, dio_create_row, nullptr, &h, err(), dbi_);
            returned = true;
            return r;
        });
        const bool fired = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!fired) {
            ASSERT_EQ(sOKAY, rc);
            ASSERT_TRUE(returned);
            EXPECT_EQ(1u, dbi_->cache->num_held);
            ASSERT_EQ(sOKAY, dio_write(h));
            EXPECT_EQ(6u, total(rows_));
            break;
        }
        EXPECT_EQ(eNOMEMORY, rc);
        EXPECT_FALSE(returned) << "the failure unwound to the frame";
        EXPECT_EQ(nullptr, h);
        EXPECT_EQ(0u, dbi_->cache->num_held);
        b_vcacheCheck(dbi_->cache);
        EXPECT_EQ(5u, total(rows_));
        EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, statusOf(rows_, 30, dio_read_row, owner_));
        ASSERT_LT(n, 100u);
    }
}

} // namespace
