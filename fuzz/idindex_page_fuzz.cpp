// idindex_page_fuzz.cpp - libFuzzer target for the stored forms inside
// ID-index pages: item entries and directory pages.
//
// The input is the start of a page, zero-padded to 64 KiB as a short read
// would leave it. Read as a drawer page, each of its 8,191 entries is
// decoded: one with bit 63 set must be refused; every other one must decode
// to an address below 2^51 and a size an entry can carry, and encoding that
// again must give the very same entry. Read as a directory page, the check
// must accept exactly version 1 with at most 4,095 pages counted used, call
// version 0 new and refuse the rest as corrupted; the entries of an accepted
// page read back as their big-endian fields, entries past the last as empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tfs/embed/idindex/idindex.h"
#include "tfs/embed/tfs_bytes.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

void entries(const uint8_t *page) {
    for (uint32_t i = 0; i < IDINDEX_PAGE_ENTRIES; ++i) {
        const uint64_t entry = kiv::tfs::getBE64(page + kiv::tfs::itemEntryOffset(i));
        ID_INDEX_DRAWER_ENTRY d{};
        const KIV_RETCODE rc = idindex_entry_decode(entry, &d);
        if ((entry >> 63) != 0) {
            check(rc == eNOTIMPLEMENTED);
            continue;
        }
        check(rc == sOKAY);
        check(d.block_offset < IDINDEX_MAX_ADDRESS && d.num_blocks <= IDINDEX_MAX_BLOCKS);
        uint64_t again = 0;
        check(idindex_entry_encode(d.block_offset, d.num_blocks, &again) == sOKAY && again == entry);
    }
}

void directory(const uint8_t *page) {
    const uint32_t version = kiv::tfs::getBE32(page);
    const uint32_t used = kiv::tfs::getBE32(page + IDINDEX_DIR_NUM_USED_OFFSET);
    KIV_BOOL_T isNew = KIV_FALSE;
    const KIV_RETCODE rc = idindex_check_dir_page(page, &isNew);
    if (version == 0) {
        check(rc == sOKAY && isNew);
        return;
    }
    if (version != IDINDEX_DIR_VERSION || used > IDINDEX_DIR_ENTRIES) {
        check(rc == eDBCORRUPTED);
        return;
    }
    check(rc == sOKAY && !isNew);
    for (uint32_t i = 0; i < IDINDEX_DIR_ENTRIES; ++i) {
        const ID_INDEX_DIR_ENTRY e = idindex_dir_entry(page, i);
        const uint8_t *p = page + IDINDEX_DIR_ENTRIES_OFFSET + i * IDINDEX_DIR_ENTRY_SIZE;
        check(e.drawerID == kiv::tfs::getBE32(p) && e.dummy == kiv::tfs::getBE32(p + 4) &&
              e.seq == kiv::tfs::getBE64(p + 8));
    }
    const ID_INDEX_DIR_ENTRY past = idindex_dir_entry(page, IDINDEX_DIR_ENTRIES);
    check(past.drawerID == 0 && past.seq == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> page(IDINDEX_PAGE_SIZE, 0);
    std::memcpy(page.data(), data, size < page.size() ? size : page.size());
    entries(page.data());
    directory(page.data());
    return 0;
}
