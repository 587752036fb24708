// Recovery and rebuild against a model: random workloads committed through
// the mark writer, a crash (ID-index pages not yet evicted are lost), then
// the roll-forward from the last flush and a full rebuild must each give an
// ID index equal to the model, entry for entry, with the same pack usage.
#include <sys/stat.h>

#include "store_fixture.h"

namespace {

using rectest::Model;
using rectest::Options;
using rectest::Store;

class RecoveryModel : public kivtest::TempDirTest {
  protected:
    void run(uint32_t threshold);
};

// Transactions spanning two 10 MiB packs, a page cache small enough that
// pages are evicted before the crash; flush marks every few dozen changes,
// or none at all (every commit redone on an empty index).
TEST_F(RecoveryModel, CrashThenRecoveryAndRebuildEqualTheModel) {
    for (const uint32_t threshold : {40u, 0xA0000u}) {
        SCOPED_TRACE(threshold);
        run(threshold);
    }
}

void RecoveryModel::run(uint32_t threshold) {
    const std::string dir = tmp_.file(std::to_string(threshold));
    ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
    Options o;
    o.packBlocks = rectest::kTenMiB;
    o.cachePages = 2;
    o.flushThreshold = threshold;
    Model model;
    rectest::Workload w(7, 2000);
    int spanned = 0;
    KIV_PACK_ID newest = 0;
    {
        Store s(dir, o);
        ASSERT_EQ(sOKAY, s.open(true));
        w.run(s, 260, model, &spanned);
        newest = rectest::newestPack(s.pack);
    }
    ASSERT_GE(newest, 2u) << "the data spans more than two packs";
    EXPECT_GT(spanned, 0) << "some transaction left a pack for the next";
    {
        Store r(dir, o);
        ASSERT_EQ(sOKAY, r.open(false));
        SCOPED_TRACE("recovery");
        rectest::expectIndexEquals(r.ix, model, w.keys(), newest);
        ASSERT_EQ(sOKAY, pack_rebuild_idindex(r.pack, r.ix, r.pm, o.durability));
        SCOPED_TRACE("rebuild");
        rectest::expectIndexEquals(r.ix, model, w.keys(), newest);
    }
    {
        Store again(dir, o);
        ASSERT_EQ(sOKAY, again.open(false));
        SCOPED_TRACE("recovery after the rebuild");
        rectest::expectIndexEquals(again.ix, model, w.keys(), newest);
    }
}

} // namespace
