// Block addresses of the pack files and page ids of the ID index: the
// arithmetic every stored address depends on, as one table.
#include <gtest/gtest.h>

#include <cstdint>

#include "tfs/embed/idindex/idindex.h"
#include "tfs/embed/pack/pack.h"

namespace {
namespace address_test {

using namespace kiv::tfs;

// A row pairs the result of one address calculation with the value it must have. The test fills a
// table of such rows and then compares them in a single loop, so a new boundary case needs only a
// new row.
struct Case {
    // Printed when the row fails; a text starting with "..." continues the row above it, so such
    // rows must stay in order.
    const char *what;
    // Computed while the table is being built, before any row is compared; isDirectoryPage's
    // answer is held as 1 or 0.
    uint64_t got;
    uint64_t want;
};

TEST(PackAddress, ArithmeticTable) {
    // The rows sit on both sides of each boundary, where an off-by-one shows. A 65,536-byte page
    // has 4,096 blocks of 16 bytes, the first its header, so logical block 4,095 moves to 4,095 +
    // 2 headers = 4,097. Likewise 65,552 bytes are 4,097 blocks less two headers, still 4,095.
    const Case cases[] = {
        {"logical block 0 lies behind page 0's header", physicalBlock(0), 1},
        {"logical block 4,094 is the last of page 0", physicalBlock(4094), 4095},
        {"logical block 4,095 lies behind page 1's header", physicalBlock(4095), 4097},
        {"logical block 8,190 opens page 2", physicalBlock(8190), 8193},
        {"address 0x8000000 is pack 1", packOf(0x8000000), 1},
        {"address 0x8000000 is its logical block 0", relativeBlock(0x8000000), 0},
        {"... at physical block 1", physicalBlock(relativeBlock(0x8000000)), 1},
        {"... at file offset 16", physicalBlock(relativeBlock(0x8000000)) * PACK_BLOCK_SIZE, 16},
        {"address 0x7FFFFFF is the last block of pack 0", packOf(0x7FFFFFF), 0},
        {"pack 3, block 5", blockAddress(3, 5), 0x18000005},
        {"an empty file holds no block", logicalBlocks(0), 0},
        {"a page header alone holds no block", logicalBlocks(16), 0},
        {"65,536 bytes hold 4,095 blocks", logicalBlocks(65536), 4095},
        {"65,552 bytes: page 1's header only, still 4,095", logicalBlocks(65552), 4095},
        {"65,568 bytes hold 4,096 blocks", logicalBlocks(65568), 4096},
        {"131,072 bytes hold 8,190 blocks", logicalBlocks(131072), 8190},
        {"ID-index page 32,767 is in file 0", idindexFileOfPage(32767), 0},
        {"page 32,767 at the file's last 64 KiB", idindexOffsetOfPage(32767), 0x7FFF0000},
        {"page 32,768 is in file 1", idindexFileOfPage(32768), 1},
        {"page 32,768 at offset 0", idindexOffsetOfPage(32768), 0},
        {"page 4,096 is a directory page", isDirectoryPage(4096), 1},
        {"page 4,095 is not", isDirectoryPage(4095), 0},
        {"so the data page after 4,095 is 4,097", dataPageAtOrAfter(4095 + 1), 4097},
        {"page 4,097 is described by directory 4,096", directoryOfPage(4097), 4096},
        {"... in its entry 0", directoryEntryOfPage(4097), 0},
        {"page 8,191 is entry 4,094 of directory 4,096", directoryEntryOfPage(8191), 4094},
        {"slot 8,190 is on the drawer's page 0", pageSeqOfSlot(8190), 0},
        {"slot 8,191 is on the drawer's page 1", pageSeqOfSlot(8191), 1},
        {"... its entry 0", entryOfSlot(8191), 0},
        {"item entry 0 of a page at byte 8", itemEntryOffset(0), 8},
        {"item entry 8,190 ends the page", itemEntryOffset(8190) + IDINDEX_ITEM_ENTRY_SIZE, IDINDEX_PAGE_SIZE},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong row.
    for (const Case &c : cases) EXPECT_EQ(c.want, c.got) << c.what;
}

} // namespace address_test
} // namespace
