// save_fault_test.cpp - a save failing at whichever allocation or file
// operation: a code comes back, the in-memory store's items are unchanged,
// the twin opens at its previous save (or, for a commit that failed after
// its mark, at this one), and the save repeated without faults brings the
// twin to the in-memory state. A load failing likewise is completed by the next one.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "save_fixture.h"
#include "psp/system/fault_inject.h"

namespace {

using savetest::Codec;
using savetest::Doc;
using savetest::kDocs;
using savetest::readTwin;
using savetest::Store;

enum class Kind { Alloc, FileOp };

class SaveFault : public kivtest::TempDirTest, public ::testing::WithParamInterface<Kind> {
  protected:
    std::map<KIV_SLOT, Doc> decodeTwin(const savetest::Items &items) {
        std::map<KIV_SLOT, Doc> out;
        for (const auto &[key, bytes] : items) {
            uint8_t h = 0;
            out[key.second] = codec_.decode(bytes, nullptr, &h);
        }
        return out;
    }
    std::string row(const Doc &d) { return codec_.row(d, KIV_ITEM_FORMAT_EXPANDED); }
    Codec codec_;
};

TEST_P(SaveFault, AFailedSaveLeavesMemoryAloneAndTheTwinAtASave) {
    const Kind kind = GetParam();
    const std::string big(5200, 'z');
    const std::map<KIV_SLOT, Doc> before{{1, {1, "one"}}, {2, {2, "two"}}, {3, {3, "three"}}};
    const std::map<KIV_SLOT, Doc> after{{2, {2, "TWO"}}, {3, {3, "three"}}, {4, {4, big}}, {5, {5, "five"}}};
    bool done = false;
    int standing = 0; // failed saves whose commit stands
    for (uint64_t n = 1; !done && n < 100000; ++n) {
        SCOPED_TRACE("failing at " + std::to_string(n));
        const std::string dir = tmp_.path() + "/" + std::to_string(n);
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        Store s(dir);
        ASSERT_EQ(sOKAY, s.openRc);
        // A commit whose sync fails after its mark was written stands.
        if (kind == Kind::FileOp) s.rec.config.durability = KIV_TRANS_DURABLE;
        ASSERT_EQ(sOKAY,
                  s.write(kDocs, {{1, row(before.at(1))}, {2, row(before.at(2))}, {3, row(before.at(3))}}, {}, {}));
        ASSERT_EQ(sOKAY, dbo_save(s.dbo, nullptr, &s.rec));
        ASSERT_EQ(sOKAY, s.write(kDocs, {{4, row(after.at(4))}, {5, row(after.at(5))}}, {{2, row(after.at(2))}}, {1}));
        const std::string memory = s.items();

        if (kind == Kind::Alloc)
            kiv::fault::failAllocAt(n);
        else
            kiv::fault::failFileOpAt(n);
        const KIV_RETCODE rc = dbo_save(s.dbo, nullptr, &s.rec);
        const bool fired = kind == Kind::Alloc ? kiv::fault::allocFailed() : kiv::fault::fileOpFailed();
        kiv::fault::reset();

        if (rc != sOKAY) {
            ASSERT_TRUE(fired) << "the save failed with " << rc << " without a fault";
            EXPECT_EQ(memory, s.items());
            const auto twin = readTwin(s.rec);
            ASSERT_EQ(sOKAY, twin.rc);
            const auto got = decodeTwin(twin.items);
            EXPECT_TRUE(got == before || got == after);
            if (got == after) ++standing;
        }
        done = !fired;
        auto expect = after;
        if (rc != sOKAY) {
            // Slot 5, inserted by the failed save, is deleted before the
            // next: also where the failed save's commit stands, it goes.
            ASSERT_EQ(sOKAY, s.write(kDocs, {}, {}, {5}));
            expect.erase(5);
            ASSERT_EQ(sOKAY, dbo_save(s.dbo, nullptr, &s.rec));
        }
        EXPECT_EQ(expect, decodeTwin(readTwin(s.rec).items));
        EXPECT_EQ(std::string::npos, s.dump().find(":" + std::to_string(INMEM_STATUS_INSERTED) + ":"));
        EXPECT_EQ(std::string::npos, s.dump().find(":" + std::to_string(INMEM_STATUS_UPDATED) + ":"));
    }
    EXPECT_TRUE(done);
    // Failing file operations include some after the commit mark.
    if (kind == Kind::FileOp) {
        EXPECT_LT(0, standing);
    }
}

// A load failing at whichever allocation or file operation leaves what it
// loaded before; the load repeated without faults fills in the rest, ending
// where a load without faults ends.
TEST_P(SaveFault, AFailedLoadIsCompletedByTheNext) {
    const Kind kind = GetParam();
    const std::string twinDir = tmp_.path() + "/twin";
    ASSERT_EQ(0, mkdir(twinDir.c_str(), 0700));
    std::string reference;
    {
        Store s(twinDir);
        ASSERT_EQ(sOKAY, s.openRc);
        ASSERT_EQ(sOKAY,
                  s.write(kDocs, {{1, row({1, "one"})}, {2, row({2, std::string(5200, 'y')})}, {3, row({3, "three"})}},
                          {}, {}));
        ASSERT_EQ(sOKAY, dbo_save(s.dbo, nullptr, &s.rec));
    }
    {
        Store ref(twinDir, KIV_FALSE);
        ASSERT_EQ(sOKAY, dbo_load(ref.dbo, KIV_FALSE, KIV_FALSE, savetest::kCatalog, nullptr, &ref.rec));
        reference = ref.dump();
    }
    bool done = false;
    for (uint64_t n = 1; !done && n < 100000; ++n) {
        SCOPED_TRACE("failing at " + std::to_string(n));
        Store s(twinDir, KIV_FALSE);
        ASSERT_EQ(sOKAY, s.openRc);
        if (kind == Kind::Alloc)
            kiv::fault::failAllocAt(n);
        else
            kiv::fault::failFileOpAt(n);
        const KIV_RETCODE rc = dbo_load(s.dbo, KIV_FALSE, KIV_FALSE, savetest::kCatalog, nullptr, &s.rec);
        const bool fired = kind == Kind::Alloc ? kiv::fault::allocFailed() : kiv::fault::fileOpFailed();
        kiv::fault::reset();
        if (rc != sOKAY) {
            ASSERT_TRUE(fired) << "the load failed with " << rc << " without a fault";
            ASSERT_EQ(sOKAY, dbo_load(s.dbo, KIV_FALSE, KIV_FALSE, savetest::kCatalog, nullptr, &s.rec));
        }
        EXPECT_EQ(reference, s.dump());
        done = !fired;
    }
    EXPECT_TRUE(done);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SaveFault, ::testing::Values(Kind::Alloc, Kind::FileOp),
                         [](const ::testing::TestParamInfo<Kind> &p) {
                             return p.param == Kind::Alloc ? "Alloc" : "FileOp";
                         });

} // namespace
