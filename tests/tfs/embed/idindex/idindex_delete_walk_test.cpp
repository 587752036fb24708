// The delete-range walk of dropping a drawer on disk: one range per page of
// the drawer, in sequence order, the index itself left as it was; what the
// callback does to the drawer or answers, the drawers it refuses, and its
// ranges committed as delete-range changes emptying the drawer.
#include <functional>
#include <utility>
#include <vector>

#include "../recovery/store_fixture.h"
#include "idindex_fixture.h"

namespace {

using Range = std::pair<KIV_SLOT, uint64_t>;

constexpr uint64_t kPage = IDINDEX_PAGE_ENTRIES;
constexpr uint64_t kSlotLimit = uint64_t{1} << 56;

class IdIndexDeleteWalk : public kivtest::TempDirTest {
  protected:
    // Walks drawer d; each request is recorded, then `each` (when given)
    // runs and gives the answer.
    KIV_RETCODE walk(ID_INDEX *ix, KIV_DRAWER d, std::vector<Range> &got,
                     std::function<KIV_RETCODE(KIV_SLOT)> each = {}) {
        struct Ctx {
            KIV_DRAWER drawer;
            std::vector<Range> *got;
            std::function<KIV_RETCODE(KIV_SLOT)> *each;
        } ctx{d, &got, &each};
        return idindex_request_delete_range_disk(
            ix, d,
            [](KIV_DRAWER drawer, KIV_SLOT slot, uint64_t n, void *c) -> KIV_RETCODE {
                auto *x = static_cast<Ctx *>(c);
                EXPECT_EQ(x->drawer, drawer);
                x->got->emplace_back(slot, n);
                return *x->each ? (*x->each)(slot) : sOKAY;
            },
            &ctx);
    }

    idxtest::Db db_{tmp_.path()};
};

// Pages made out of order, with gaps, beside another drawer's pages and a
// page only requested: one whole-page range per created page, ascending;
// no entry or page changes.
TEST_F(IdIndexDeleteWalk, OneRangePerPageInSequenceOrder) {
    idxtest::Opened index(&db_.rec);
    for (uint64_t seq : {9u, 0u, 4u, 1u}) {
        index.page(3, seq);
        index.page(7, seq + 1);
    }
    ID_INDEX_DRAWER_INFO *d = index.drawer(3);
    for (uint64_t seq : {0u, 1u, 4u, 9u}) ASSERT_EQ(sOKAY, idindex_set_disk(index.ix, d, seq * kPage + 5, 100, 2));
    // A page a commit asked for and never created: in the map, holding nothing.
    uint64_t pageID = 0;
    auto request = [](KIV_DRAWER, uint64_t, void *, uint64_t *id) -> KIV_RETCODE {
        *id = IDINDEX_NO_PAGE;
        return sOKAY;
    };
    ASSERT_EQ(sNOTFOUND, idindex_find_page(d, 6, &pageID, request, nullptr));
    const uint64_t pagesBefore = index.ix->data.d.num_pages;

    std::vector<Range> got;
    ASSERT_EQ(sOKAY, walk(index.ix, 3, got));
    EXPECT_EQ((std::vector<Range>{{0, kPage}, {kPage, kPage}, {4 * kPage, kPage}, {9 * kPage, kPage}}), got);

    EXPECT_EQ(pagesBefore, index.ix->data.d.num_pages);
    for (uint64_t seq : {0u, 1u, 4u, 9u}) {
        EXPECT_EQ(2u, index.blocksAt(3, seq * kPage + 5)) << "the walk deletes nothing itself";
        ASSERT_EQ(sOKAY, idindex_find_page(d, seq, &pageID, nullptr, nullptr));
    }
    got.clear();
    ASSERT_EQ(sOKAY, walk(index.ix, 7, got));
    EXPECT_EQ((std::vector<Range>{{kPage, kPage}, {2 * kPage, kPage}, {5 * kPage, kPage}, {10 * kPage, kPage}}), got);
}

// The callback may change the drawer (the walk finds its place by sequence
// again), and a code it answers ends the walk as its result.
TEST_F(IdIndexDeleteWalk, TheCallbackMayChangeTheDrawerOrStopTheWalk) {
    idxtest::Opened index(&db_.rec);
    std::vector<uint64_t> ids;
    for (uint64_t seq : {2u, 3u, 5u, 8u}) ids.push_back(index.page(4, seq));

    // Each request destroys its page, the drawer record going with the last.
    std::vector<Range> got;
    ASSERT_EQ(sOKAY, walk(index.ix, 4, got, [&](KIV_SLOT slot) {
                  ID_INDEX_DRAWER_INFO *d = nullptr;
                  KIV_TRY(idindex_find_drawer(index.ix, 4, &d));
                  const uint64_t seq = slot / kPage;
                  uint64_t pageID = 0;
                  KIV_TRY(idindex_find_page(d, seq, &pageID, nullptr, nullptr));
                  return idindex_destroy_page(index.ix, d, seq, pageID);
              }));
    EXPECT_EQ((std::vector<Range>{{2 * kPage, kPage}, {3 * kPage, kPage}, {5 * kPage, kPage}, {8 * kPage, kPage}}),
              got);
    ID_INDEX_DRAWER_INFO *d = nullptr;
    EXPECT_EQ(sNOTFOUND, idindex_find_drawer(index.ix, 4, &d));

    for (uint64_t seq : {2u, 3u, 5u}) index.page(4, seq);
    got.clear();
    int calls = 0;
    EXPECT_EQ(eNOMEMORY, walk(index.ix, 4, got, [&](KIV_SLOT) { return ++calls == 2 ? eNOMEMORY : sOKAY; }));
    EXPECT_EQ(2u, got.size()) << "no request after the failing one";
}

// Slots end below 2^56: the page that holds the last of them gets a range
// cut there, and a page past it (a damaged directory's) none.
TEST_F(IdIndexDeleteWalk, RangesNeverReachSlotTwoToTheFiftySix) {
    idxtest::Opened index(&db_.rec);
    const uint64_t last = (kSlotLimit - 1) / kPage;
    for (uint64_t seq : {uint64_t{1}, last, last + 1, UINT64_MAX}) index.page(2, seq);
    std::vector<Range> got;
    ASSERT_EQ(sOKAY, walk(index.ix, 2, got));
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(Range(kPage, kPage), got[0]);
    EXPECT_EQ(Range(last * kPage, kSlotLimit - last * kPage), got[1]);
    EXPECT_LT(got[1].second, kPage);
}

// A drawer the index does not know, the index's own drawers, an index in
// memory and missing arguments are refused without a request.
TEST_F(IdIndexDeleteWalk, RefusalsMakeNoRequest) {
    idxtest::Opened index(&db_.rec);
    index.page(IDINDEX_DRAWER_PACK_INUSE, 0);
    std::vector<Range> got;
    EXPECT_EQ(sNOTFOUND, walk(index.ix, 9, got));
    EXPECT_EQ(eINVARG, walk(index.ix, IDINDEX_DRAWER_FREE, got));
    EXPECT_EQ(eINVARG, walk(index.ix, IDINDEX_DRAWER_PACK_INUSE, got));
    EXPECT_EQ(eINVNULLARG, idindex_request_delete_range_disk(index.ix, 2, nullptr, nullptr));
    EXPECT_EQ(eINVNULLARG, walk(nullptr, 2, got));
    idxtest::Opened mem(&db_.rec, KIV_PRIVATE_STORE_IN_MEM_VOLATILE);
    EXPECT_EQ(eINVARG, walk(mem.ix, 2, got));
    EXPECT_TRUE(got.empty());
}

// The drop's use: each range becomes a delete-range change; committed, they
// empty the drawer (every item gone, its pages destroyed, the pack's usage
// back to what the other drawer holds), and recovery redoes the same.
TEST_F(IdIndexDeleteWalk, ItsRangesCommittedEmptyTheDrawer) {
    rectest::Model model;
    std::set<rectest::Key> keys;
    rectest::Options o;
    {
        rectest::Store s(tmp_.path(), o);
        ASSERT_EQ(sOKAY, s.open(true));
        rectest::Txn fill;
        for (KIV_SLOT slot : {KIV_SLOT{0}, kPage - 1, kPage, 3 * kPage + 17, 4 * kPage - 1}) {
            fill.insert(3, slot, 2);
            keys.insert({3, slot});
        }
        for (KIV_SLOT slot : {KIV_SLOT{5}, kPage + 5}) {
            fill.insert(4, slot, 3);
            keys.insert({4, slot});
        }
        ASSERT_EQ(sOKAY, fill.commit(s.pm, o.durability, &model));

        rectest::Txn drop;
        std::vector<Range> got;
        ASSERT_EQ(sOKAY, walk(s.ix, 3, got, [&](KIV_SLOT) {
                      drop.range(3, got.back().first, static_cast<uint16_t>(got.back().second));
                      return sOKAY;
                  }));
        EXPECT_EQ((std::vector<Range>{{0, kPage}, {kPage, kPage}, {3 * kPage, kPage}}), got);
        ASSERT_EQ(sOKAY, drop.commit(s.pm, o.durability, &model));
        EXPECT_EQ(2u, model.size()) << "only drawer 4 is left";
        rectest::expectIndexEquals(s.ix, model, keys, 0);
        ID_INDEX_DRAWER_INFO *d = nullptr;
        EXPECT_EQ(sNOTFOUND, idindex_find_drawer(s.ix, 3, &d)) << "its last page went, and its record";
    }
    rectest::Store r(tmp_.path(), o);
    ASSERT_EQ(sOKAY, r.open(false));
    rectest::expectIndexEquals(r.ix, model, keys, 0);
}

} // namespace
