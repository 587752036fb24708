// dbo_fixture.h - a database object on disk, created in a fresh directory
// for each test and closed after it; the object's semaphore held for a scope;
// what a reader sees of a drawer, as text.
#pragma once

#include <string>
#include <vector>

#include "tfs/embed/dbo/dbo.h"
#include "kivtest.h"
#include "psp/psp_lock.h"

namespace kivtest {

// Holds a database object's semaphore for a scope, as the object's own
// calls do, so that a test may drive its ID index or writers directly (the
// index asserts that its guard is held).
class ObjectLock {
  public:
    explicit ObjectLock(const DBO *dbo) : lock_(dbo->sem, kiv::psp::LockRank::TfsObject) {}

  private:
    kiv::psp::SemLock lock_;
};

class DiskDbo : public TempDirTest {
  protected:
    void SetUp() override {
        b_optionInitializeDbTFS(&rec_.config);
        rec_.config.durability = KIV_TRANS_UNSAFE;
        rec_.name = name_.data();
        rec_.path = path_.data();
        rec_.magic = DB_REC_MAGIC;
        ASSERT_EQ(sOKAY, dbo_open(KIV_PRIVATE_STORE_ON_DISK, &rec_, KIV_TRUE, KIV_TRUE, nullptr, &dbo_));
    }
    void TearDown() override { EXPECT_EQ(sOKAY, dbo_close(dbo_, nullptr)); }

    std::string name_ = "db";
    std::string path_ = tmp_.path() + "/db.kiv";
    DB_REC rec_{};
    DBO *dbo_ = nullptr;
};

// What one read of the slots of drawer d (read makes the call, its result
// first) finds, as "rc:state/length state/length ...".
template <class Read>
std::string readSlots(KIV_DRAWER d, const std::vector<KIV_SLOT> &slots, PSP_MEMTAG tag, Read read) {
    KIV_ITEMS items{};
    items.drawerId = d;
    items.count = static_cast<uint32_t>(slots.size());
    std::vector<KIV_BUFFER> bufs(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        b_buffInit(&bufs[i], tag);
        items.items[i].drawerId = d;
        items.items[i].slot = slots[i];
        items.items[i].buffer = &bufs[i];
    }
    std::string out = std::to_string(read(&items)) + ":";
    for (size_t i = 0; i < slots.size(); ++i) {
        out += std::to_string(items.items[i].state) + "/" + std::to_string(bufs[i].len) + " ";
        b_buffTerm(&bufs[i]);
    }
    return out;
}

// The same of slots 0 to n - 1.
template <class Read>
std::string readSlots(KIV_DRAWER d, uint32_t n, PSP_MEMTAG tag, Read read) {
    std::vector<KIV_SLOT> slots(n);
    for (uint32_t i = 0; i < n; ++i) slots[i] = i;
    return readSlots(d, slots, tag, read);
}

} // namespace kivtest
