// Pack usage in the ID index: records kept, kept partly and removed, the
// usage page that stores usage and resume position, the order of relative
// usage, and the packs that snapshots hold. Also the in-memory kind's
// lookups and freeing of items.
#include <vector>

#include "idindex_fixture.h"
#include "tfs/embed/tfs_bytes.h"

namespace {

constexpr KIV_PACK_ID kPack = 8191 + 3; // entry 3 of usage page 1

class IdIndexPackUsage : public kivtest::TempDirTest {
  protected:
    void SetUp() override { usagePage_ = index_.page(IDINDEX_DRAWER_PACK_INUSE, 1); }
    struct Usage {
        uint32_t size, in_use;
        uint64_t resume;
    };
    Usage get(KIV_PACK_ID pack) {
        Usage u{};
        EXPECT_EQ(sOKAY, idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(index_.ix, pack, &u.size,
                                                                                         &u.in_use, &u.resume));
        return u;
    }
    KIV_RETCODE set(KIV_PACK_ID pack, uint32_t size, uint32_t in_use, uint64_t resume) {
        return idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(index_.ix, pack, size, in_use, resume);
    }
    // The pack's entry in its usage page and the page's count.
    std::vector<uint32_t> stored(KIV_PACK_ID pack) {
        BCACHE_HANDLE h = nullptr;
        uint8_t *p = nullptr;
        EXPECT_EQ(sOKAY, idindex_access_page(index_.ix, usagePage_, KIV_FALSE, &h, &p));
        const uint8_t *e = p + 8 + 8 * (pack % 8191);
        std::vector<uint32_t> v{kiv::tfs::getBE32(e), kiv::tfs::getBE32(e + 4), kiv::tfs::getBE32(p)};
        idindex_release_page(index_.ix, h, KIV_FALSE);
        return v;
    }
    uint32_t records() const { return b_btCount(index_.ix->data.d.btPackAddress); }

    idxtest::Db db_{tmp_.path()};
    idxtest::Opened index_{&db_.rec};
    uint64_t usagePage_ = 0;
};

TEST_F(IdIndexPackUsage, RecordsAreKeptChangedAndRemoved) {
    const uint64_t first = uint64_t{kPack} << 27;
    Usage u = get(kPack);
    EXPECT_EQ(0u, u.size);
    EXPECT_EQ(0u, u.in_use);
    EXPECT_EQ(first, u.resume) << "no record";

    ASSERT_EQ(sOKAY, set(kPack, IDINDEX_KEEP_U32, 500, first + 40));
    EXPECT_EQ((std::vector<uint32_t>{500, 40, 1}), stored(kPack));
    ASSERT_EQ(sOKAY, set(kPack, 900, IDINDEX_KEEP_U32, IDINDEX_KEEP_U64));
    u = get(kPack);
    EXPECT_EQ(900u, u.size);
    EXPECT_EQ(500u, u.in_use);
    EXPECT_EQ(first + 40, u.resume);
    EXPECT_EQ(1u, b_btCount(index_.ix->data.d.btPackRelativeInUse)) << "a record with a size";

    // Usage 0 moves the resume position back to the pack's first address.
    ASSERT_EQ(sOKAY, set(kPack, IDINDEX_KEEP_U32, 0, IDINDEX_KEEP_U64));
    u = get(kPack);
    EXPECT_EQ(900u, u.size);
    EXPECT_EQ(first, u.resume);
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0}), stored(kPack));
    EXPECT_EQ(1u, records());
    // Size 0 with usage 0 removes the record.
    ASSERT_EQ(sOKAY, set(kPack, 0, IDINDEX_KEEP_U32, IDINDEX_KEEP_U64));
    EXPECT_EQ(0u, records());
    EXPECT_EQ(0u, b_btCount(index_.ix->data.d.btPackRelativeInUse));

    // A usage change needs the usage page: without it nothing changes.
    EXPECT_EQ(sNOTFOUND, set(3, 100, 7, IDINDEX_KEEP_U64));
    EXPECT_EQ(0u, records());
    ASSERT_EQ(sOKAY, set(3, 100, IDINDEX_KEEP_U32, IDINDEX_KEEP_U64)) << "a size alone is not stored";
    EXPECT_EQ(1u, records());
    // The page is asked for through the request callback.
    uint64_t asked = 0;
    auto request = [](KIV_DRAWER drawer, uint64_t seq, void *ctx, uint64_t *pageID) -> KIV_RETCODE {
        *static_cast<uint64_t *>(ctx) = (uint64_t{drawer} << 32) | seq;
        *pageID = IDINDEX_NO_PAGE;
        return sOKAY;
    };
    EXPECT_EQ(sNOTFOUND, idindex_request_pack_size_and_in_use(index_.ix, 3, request, &asked));
    EXPECT_EQ(uint64_t{1} << 32, asked) << "drawer 1, sequence 0";
}

TEST(IdIndexPackOrder, RelativeUsageOrdersWithSizeZeroLast) {
    auto rec = [](KIV_PACK_ID id, uint32_t size, uint32_t in_use) {
        return ID_INDEX_RELATIVE_IN_USE{id, size, in_use, 0};
    };
    struct Case {
        ID_INDEX_RELATIVE_IN_USE a, b;
        KIV_COMPARE want;
    } cases[] = {
        {rec(1, 100, 10), rec(2, 100, 50), KIV_LT},  {rec(9, 1000, 100), rec(2, 100, 50), KIV_LT}, // 10% before 50%
        {rec(2, 100, 50), rec(1, 200, 100), KIV_GT}, // equal share: by pack id
        {rec(1, 0, 0), rec(2, 100, 100), KIV_GT},    // size 0 last
        {rec(1, 0, 0), rec(2, 0, 5), KIV_LT},        {rec(4, 100, 7), rec(4, 100, 7), KIV_EQ},
    };
    for (const Case &c : cases) EXPECT_EQ(c.want, cmp_pack_relative_in_use(&c.a, &c.b, nullptr)) << c.a.pack_id;
}

// A snapshot holds the lowest pack in use; every transaction sharing it
// holds the same pack; the last release of the lowest held pack says so.
TEST_F(IdIndexPackUsage, SnapshotsHoldTheLowestPackInUse) {
    ASSERT_EQ(sOKAY, set(kPack, IDINDEX_KEEP_U32, 10, IDINDEX_KEEP_U64));
    ASSERT_EQ(sOKAY, set(kPack + 1, IDINDEX_KEEP_U32, 10, IDINDEX_KEEP_U64));
    ASSERT_EQ(sOKAY, set(kPack - 1, 50, IDINDEX_KEEP_U32, IDINDEX_KEEP_U64)); // a size, nothing live
    EXPECT_EQ(kPack, idindex_get_first_pack_with_inuse_gt_zero(index_.ix));
    EXPECT_EQ(IDINDEX_NO_PACK, idindex_lowest_held_pack(index_.ix));

    idindex_set_last_txid(index_.ix, 1);
    const KIV_DRAWER_TIMESTAMP d{2, 0};
    ID_INDEX_SNAPSHOT_CTX *s = nullptr;
    TXID t = 0;
    ASSERT_EQ(sOKAY, idindex_snapshot_start(index_.ix, 1, &d, &s, &t));
    ASSERT_EQ(sOKAY, idindex_pack_hold(index_.ix, s));
    EXPECT_EQ(kPack, s->packId);
    // The lowest pack empties; a second transaction on the same snapshot
    // still holds what the first chose.
    ASSERT_EQ(sOKAY, set(kPack, IDINDEX_KEEP_U32, 0, IDINDEX_KEEP_U64));
    ASSERT_EQ(sOKAY, idindex_snapshot_start(index_.ix, 1, &d, &s, &t));
    ASSERT_EQ(sOKAY, idindex_pack_hold(index_.ix, s));
    EXPECT_EQ(kPack, s->packId);
    EXPECT_EQ(kPack, idindex_lowest_held_pack(index_.ix));

    KIV_PACK_ID held = 0;
    KIV_BOOL_T lowest = KIV_TRUE;
    ASSERT_EQ(sOKAY, idindex_snapshot_end(index_.ix, t, &held));
    EXPECT_EQ(kPack, held);
    idindex_pack_release(index_.ix, held, &lowest);
    EXPECT_FALSE(lowest) << "still held once";
    ASSERT_EQ(sOKAY, idindex_snapshot_end(index_.ix, t, &held));
    idindex_pack_release(index_.ix, held, &lowest);
    EXPECT_TRUE(lowest);
    EXPECT_EQ(IDINDEX_NO_PACK, idindex_lowest_held_pack(index_.ix));
}

// The in-memory kind: slots map straight to items; a slot without one is
// deleted when asked, else sNOTFOUND; a saved copy answers a snapshot
// reader; freeing a drawer's items gives their bytes back.
TEST(IdIndexMem, LookupsAndFreeing) {
    kivtest::TempDir tmp;
    idxtest::Db db(tmp.path());
    kivtest::Tag dbo;
    idxtest::Opened index(&db.rec, KIV_PRIVATE_STORE_IN_MEM_KEEP);
    EXPECT_EQ(sDBNEEDSINIT, index.openCode);
    ASSERT_EQ(ID_INDEX_TYPE_MEM, index.ix->type);
    index.ix->data.m.dbo_tag = dbo;
    ASSERT_EQ(sOKAY, idindex_initialize(index.ix));
    EXPECT_FALSE(idindex_needs_init(index.ix));

    PSP_TAG_MEM_INFO before{};
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(dbo, &before));
    auto item = [&](KIV_SLOT slot, KIV_INMEM_STATUS status, TXID version) {
        auto *e = static_cast<ID_INDEX_DRAWER_ENTRY_MEM *>(psp_getMem(
            sizeof(ID_INDEX_DRAWER_ENTRY_MEM), dbo, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
        e->data =
            static_cast<uint8_t *>(psp_getMem(32, dbo, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
        e->data_len = 32;
        e->slot = slot;
        e->drawerId = 5;
        e->status = status;
        e->data_version = version;
        return e;
    };
    ID_INDEX_DRAWER_INFO *d = index.drawer(5);
    ID_INDEX_DRAWER_ENTRY_MEM *live = item(1, INMEM_STATUS_LOADED, 1);
    ASSERT_EQ(sOKAY, b_mapSet(d->map, 1, reinterpret_cast<B_MAP_VALUE>(live)));
    ASSERT_EQ(sOKAY, b_mapSet(d->map, 2, reinterpret_cast<B_MAP_VALUE>(item(2, INMEM_STATUS_DELETED, 1))));

    ID_INDEX_DRAWER_ENTRY_MEM *got = nullptr;
    KIV_BOOL_T deleted = KIV_TRUE;
    ASSERT_EQ(sOKAY, idindex_lookup_mem(d, 1, 0, &deleted, &got));
    EXPECT_EQ(live, got);
    EXPECT_FALSE(deleted);
    ASSERT_EQ(sOKAY, idindex_lookup_mem(d, 2, 0, &deleted, &got));
    EXPECT_TRUE(deleted);
    ASSERT_EQ(sOKAY, idindex_lookup_mem(d, 3, 0, &deleted, &got));
    EXPECT_TRUE(deleted);
    EXPECT_EQ(nullptr, got);
    EXPECT_EQ(sNOTFOUND, idindex_lookup_mem(d, 3, 0, nullptr, &got));

    // A copy saved for a snapshot at txid 4 answers readers up to 4.
    ASSERT_EQ(sOKAY, B_BT_CREATE("btSnapshotEntries", snapshotEntryMemCmp, 32, 0, nullptr, &d->btSnapshotEntries));
    SNAPSHOT_ENTRY_MEM saved{};
    saved.drawer = d;
    saved.entry.slot = 1;
    saved.entry.data_version = 4;
    ASSERT_EQ(sOKAY, b_btAdd(d->btSnapshotEntries, &saved));
    for (TXID v : {TXID{1}, TXID{4}}) {
        ASSERT_EQ(sOKAY, idindex_lookup_mem(d, 1, v, &deleted, &got));
        EXPECT_EQ(&saved.entry, got) << v;
    }
    ASSERT_EQ(sOKAY, idindex_lookup_mem(d, 1, 5, &deleted, &got));
    EXPECT_EQ(live, got);
    (void)b_btDelete(d->btSnapshotEntries, &saved);

    idindex_remove_drawer_entries(&index.ix->data.m, d);
    PSP_TAG_MEM_INFO after{};
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(dbo, &after));
    EXPECT_EQ(before.used.current, after.used.current) << "every item and its bytes freed";
    EXPECT_EQ(sNOTFOUND, idindex_lookup_mem(d, 1, 0, nullptr, &got));
}

} // namespace
