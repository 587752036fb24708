/*
 * idindex_entry.cpp - the stored forms inside ID-index pages: the 64-bit
 * item entry with its 12-bit size code, and the directory page's header and
 * entries.
 *
 * Size codes: n blocks up to 2,114 are their own code; beyond that code
 * 2,114 + k stands for 2,114 + 32k blocks, so a size is rounded up to the
 * next such step and never reads back smaller than written. Code 4,095 is
 * the last, 65,506 blocks.
 */
#include <string.h>

#include "tfs/embed/idindex/idindex.h"
#include "tfs/embed/tfs_bytes.h"

namespace {

constexpr uint32_t kExactCodes = 2114;
constexpr uint32_t kMaxCode = 4095;
constexpr unsigned kCodeBits = 12;
constexpr uint64_t kReservedBit = uint64_t{1} << 63;

} // namespace

extern "C" {

uint32_t idindex_size_code(uint32_t num_blocks) {
    return num_blocks <= kExactCodes ? num_blocks : ((num_blocks - 2083) >> 5) + kExactCodes;
}

uint32_t idindex_size_of_code(uint32_t code) { return code <= kExactCodes ? code : code * 32 - 65534; }

KIV_RETCODE idindex_entry_encode(uint64_t block_offset, uint32_t num_blocks, uint64_t *entry) {
    if (entry == nullptr) return eINVNULLARG;
    if (block_offset >= IDINDEX_MAX_ADDRESS) return eTFS_IDINDEXOFFSET;
    if (num_blocks > IDINDEX_MAX_BLOCKS) return eTFS_IDINDEXLENGTH;
    *entry = (block_offset << kCodeBits) | idindex_size_code(num_blocks);
    return sOKAY;
}

KIV_RETCODE idindex_entry_decode(uint64_t entry, ID_INDEX_DRAWER_ENTRY *out) {
    if (out == nullptr) return eINVNULLARG;
    if ((entry & kReservedBit) != 0) return eNOTIMPLEMENTED;
    out->block_offset = entry >> kCodeBits;
    out->num_blocks = idindex_size_of_code(static_cast<uint32_t>(entry & kMaxCode));
    return sOKAY;
}

KIV_RETCODE idindex_check_dir_page(const uint8_t *page, KIV_BOOL_T *is_new) {
    if (page == nullptr || is_new == nullptr) return eINVNULLARG;
    const uint32_t version = kiv::tfs::getBE32(page + IDINDEX_DIR_VERSION_OFFSET);
    *is_new = version == 0 ? KIV_TRUE : KIV_FALSE;
    if (version == 0) return sOKAY;
    if (version != IDINDEX_DIR_VERSION) return eDBCORRUPTED;
    if (kiv::tfs::getBE32(page + IDINDEX_DIR_NUM_USED_OFFSET) > IDINDEX_DIR_ENTRIES) return eDBCORRUPTED;
    return sOKAY;
}

ID_INDEX_DIR_ENTRY idindex_dir_entry(const uint8_t *page, uint32_t i) {
    ID_INDEX_DIR_ENTRY e{};
    if (page == nullptr || i >= IDINDEX_DIR_ENTRIES) return e;
    const uint8_t *p = page + IDINDEX_DIR_ENTRIES_OFFSET + i * IDINDEX_DIR_ENTRY_SIZE;
    e.drawerID = kiv::tfs::getBE32(p);
    e.dummy = kiv::tfs::getBE32(p + 4);
    e.seq = kiv::tfs::getBE64(p + 8);
    return e;
}

void idindex_init_dir_page(uint8_t *page) {
    if (page == nullptr) return;
    memset(page, 0, IDINDEX_PAGE_SIZE);
    kiv::tfs::putBE32(page + IDINDEX_DIR_VERSION_OFFSET, IDINDEX_DIR_VERSION);
}

} // extern "C"
