// Item entries and directory pages of the ID index as stored.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tfs/embed/idindex/idindex.h"
#include "tfs/embed/tfs_bytes.h"

namespace {

// Checks the stored form of the index without opening files: 64-bit slot entries, the 12-bit size
// codes inside them, and the header and entries of a directory page. Entries go through encode and
// then decode, so rounding shows up as a larger size read back. The directory test reuses one page
// buffer, and each step builds on the bytes the previous one left.
TEST(IdIndexEntry, SizeCodesAndLimits) {
    struct Case {
        uint64_t address;
        uint32_t blocks;
        KIV_RETCODE rc;
        uint32_t code;
        uint32_t readBack;
    } cases[] = {
        {0x1234, 1, sOKAY, 1, 1},
        {0x1234, 2114, sOKAY, 2114, 2114},
        {0x1234, 2115, sOKAY, 2115, 2146},
        {0x1234, 2146, sOKAY, 2115, 2146},
        {0x1234, 2147, sOKAY, 2116, 2178},
        {0x1234, 65506, sOKAY, 4095, 65506},
        {0x1234, 65507, eTFS_IDINDEXLENGTH, 0, 0},
        {0x7FFFFFFFFFFFFull, 3, sOKAY, 3, 3},
        {0x8000000000000ull, 3, eTFS_IDINDEXOFFSET, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.address) + ", " + std::to_string(c.blocks) + " blocks");
        // A nonzero start value makes a write by a refused encode visible.
        uint64_t entry = 42;
        ASSERT_EQ(c.rc, idindex_entry_encode(c.address, c.blocks, &entry));
        if (c.rc != sOKAY) {
            EXPECT_EQ(42u, entry) << "nothing is written for a refused entry";
            continue;
        }
        // The size code fills the low 12 bits and the address sits above it. Past 2,114 a code
        // step is 32 blocks: 2,147 is 33 over, rounds up to two steps, gets code 2,116 and reads
        // back as 2,114 + 64 = 2,178.
        EXPECT_EQ(c.code, entry & 0xFFF);
        EXPECT_EQ(c.address, entry >> 12);
        ID_INDEX_DRAWER_ENTRY d{};
        ASSERT_EQ(sOKAY, idindex_entry_decode(entry, &d));
        EXPECT_EQ(c.address, d.block_offset);
        EXPECT_EQ(c.readBack, d.num_blocks);
    }
    ID_INDEX_DRAWER_ENTRY d{};
    // A 51-bit address shifted by 12 ends at bit 62, so bit 63 is never set by a valid address,
    // and decode refuses it.
    EXPECT_EQ(eNOTIMPLEMENTED, idindex_entry_decode(uint64_t{1} << 63 | 5, &d));
    ASSERT_EQ(sOKAY, idindex_entry_decode(0, &d));
    EXPECT_EQ(0u, d.num_blocks) << "0 is the empty slot";
}

// Every size reads back as itself or the next step of 32 past 2,114, and
// every code stands for a size that encodes to it again.
TEST(IdIndexEntry, EverySizeReadsBackNoSmallerAndWithinOneStep) {
    for (uint32_t n = 0; n <= IDINDEX_MAX_BLOCKS; ++n) {
        const uint32_t back = idindex_size_of_code(idindex_size_code(n));
        ASSERT_LE(idindex_size_code(n), 4095u) << n;
        // Must come before the next check, whose unsigned difference would wrap if the size read
        // back were smaller.
        ASSERT_GE(back, n) << n;
        ASSERT_LT(back - n, n <= 2114 ? 1u : 32u) << n;
    }
    for (uint32_t c = 0; c <= 4095; ++c) ASSERT_EQ(c, idindex_size_code(idindex_size_of_code(c))) << c;
}

TEST(IdIndexEntry, DirectoryPageChecks) {
    std::string page(IDINDEX_PAGE_SIZE, '\0');
    auto *p = reinterpret_cast<uint8_t *>(page.data());
    KIV_BOOL_T isNew = KIV_FALSE;
    EXPECT_EQ(sOKAY, idindex_check_dir_page(p, &isNew));
    EXPECT_TRUE(isNew) << "version 0: never used";

    // Filling with nonzero bytes proves that init clears the whole page, not just the version.
    page.assign(IDINDEX_PAGE_SIZE, '\x5A');
    idindex_init_dir_page(p);
    // The explicit length 4 is needed because the literal starts with a zero byte.
    EXPECT_EQ(std::string("\0\0\0\1", 4) + std::string(IDINDEX_PAGE_SIZE - 4, '\0'), page);
    EXPECT_EQ(sOKAY, idindex_check_dir_page(p, &isNew));
    EXPECT_FALSE(isNew);

    kiv::tfs::putBE32(p + IDINDEX_DIR_NUM_USED_OFFSET, 4095);
    EXPECT_EQ(sOKAY, idindex_check_dir_page(p, &isNew));
    kiv::tfs::putBE32(p + IDINDEX_DIR_NUM_USED_OFFSET, 4096);
    EXPECT_EQ(eDBCORRUPTED, idindex_check_dir_page(p, &isNew));
    // A valid count again, so only the version can cause the next refusal.
    kiv::tfs::putBE32(p + IDINDEX_DIR_NUM_USED_OFFSET, 1);
    kiv::tfs::putBE32(p, 2);
    EXPECT_EQ(eDBCORRUPTED, idindex_check_dir_page(p, &isNew));

    // Entry 4,094, the last, describes page 4,095 of the group.
    uint8_t *last = p + IDINDEX_DIR_ENTRIES_OFFSET + 4094 * IDINDEX_DIR_ENTRY_SIZE;
    kiv::tfs::putBE32(last, 7);
    kiv::tfs::putBE64(last + 8, 0x0102030405060708ull);
    const ID_INDEX_DIR_ENTRY e = idindex_dir_entry(p, 4094);
    EXPECT_EQ(7u, e.drawerID);
    EXPECT_EQ(0x0102030405060708ull, e.seq);
    EXPECT_EQ(last + IDINDEX_DIR_ENTRY_SIZE, p + IDINDEX_PAGE_SIZE - 8) << "eight zero bytes end the page";
}

} // namespace
