// dbo_info_test.cpp - what the information query reports of a pack file:
// sizes in bytes with a 16-byte page header per 65,520 data bytes begun,
// live bytes, the vacuum's resume position, snapshots, unfinished
// transactions and the last ID-index flush.

#include <string>

#include "dbo_fixture.h"

namespace {

class DboInfo : public kivtest::DiskDbo {
  protected:
    void SetUp() override {
        DiskDbo::SetUp();
        kivtest::ObjectLock lock(dbo_);
        ID_INDEX *ix = dbo_->idindex;
        uint64_t page = 0;
        ASSERT_EQ(sOKAY, idindex_sequence_page(ix, IDINDEX_DRAWER_PACK_INUSE, 0, &page));
        ASSERT_EQ(sOKAY, idindex_create_page(ix, IDINDEX_DRAWER_PACK_INUSE, 0, page));
    }
    KIV_RETCODE setUsage(uint32_t blocks, uint32_t inUse, uint32_t resume) {
        kivtest::ObjectLock lock(dbo_);
        return idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(dbo_->idindex, 0, blocks, inUse, resume);
    }
    DBO_PACK_INFO info(KIV_PACK_ID from = 0) {
        DBO_PACK_INFO p{};
        kivtest::ObjectLock lock(dbo_);
        EXPECT_EQ(sOKAY, dbo_info_pack_file_or_next_disk(dbo_, from, &p));
        return p;
    }
};

TEST_F(DboInfo, SizesCountPageHeaders) {
    PACK_FILE *f = pack_find_file(dbo_->data.d->pack, 0);
    ASSERT_NE(nullptr, f);
    DBO_PACK_INFO p = info();
    EXPECT_EQ(0u, p.pack_file_id);
    EXPECT_EQ(f->size, p.size) << "no usage recorded: the file's own size";

    // 4,095 blocks fill one page (65,520 bytes) exactly; one more begins
    // a second.
    const struct {
        uint32_t blocks, resume;
        uint32_t size, resumeBytes;
    } cases[] = {{4095, 4095, 65536, 65536}, {4096, 1, 16 * 4098, 32}, {1, 0, 32, 0}};
    for (const auto &c : cases) {
        ASSERT_EQ(sOKAY, setUsage(c.blocks, 7, c.resume));
        p = info();
        EXPECT_EQ(c.size, p.size) << c.blocks;
        EXPECT_EQ(112u, p.in_use);
        EXPECT_EQ(c.resumeBytes, p.resume) << c.resume;
    }
}

TEST_F(DboInfo, SnapshotsTransactionsAndFlush) {
    EXPECT_EQ(0u, info().snapshot);
    EXPECT_EQ(0u, info().flush);
    // Two snapshots hold pack 0, one unfinished transaction has marks in
    // it, and the last flush of the ID index lies in a later pack.
    ASSERT_EQ(sOKAY, b_uintmapSet(dbo_->idindex->data.d.packHold, 0, 2));
    pack_find_file(dbo_->data.d->pack, 0)->num_trans = 1;
    dbo_->data.d->pack->flush_packId_plus_one = 1;
    const DBO_PACK_INFO p = info();
    EXPECT_EQ(2u, p.snapshot);
    EXPECT_EQ(1u, p.trans);
    EXPECT_EQ(1u, p.flush);
    pack_find_file(dbo_->data.d->pack, 0)->num_trans = 0;
    ASSERT_EQ(sOKAY, b_uintmapDelete(dbo_->idindex->data.d.packHold, 0, nullptr));

    DBO_PACK_INFO none{};
    EXPECT_EQ(sNOTFOUND, dbo_info_pack_file_or_next_disk(dbo_, 1, &none)) << "no pack at or after 1";
}

} // namespace
