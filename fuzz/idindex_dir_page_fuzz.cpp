// idindex_dir_page_fuzz.cpp - libFuzzer target for the checks of ID-index
// directory pages.
//
// The input is the start of a page (zero-padded to 64 KiB). The check must
// accept exactly the pages of version 1 with at most 4,095 pages counted
// used, call version 0 new, and refuse the rest as corrupted; the entries of
// an accepted page read back as their big-endian fields, and entries past
// the last read as empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "idindex.h"
#include "tfs_bytes.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> page(IDINDEX_PAGE_SIZE, 0);
    std::memcpy(page.data(), data, size < page.size() ? size : page.size());
    const uint32_t version = kiv::tfs::getBE32(page.data());
    const uint32_t used = kiv::tfs::getBE32(page.data() + IDINDEX_DIR_NUM_USED_OFFSET);
    KIV_BOOL_T isNew = KIV_FALSE;
    const KIV_RETCODE rc = idindex_check_dir_page(page.data(), &isNew);
    if (version == 0) {
        check(rc == sOKAY && isNew);
        return 0;
    }
    if (version != IDINDEX_DIR_VERSION || used > IDINDEX_DIR_ENTRIES) {
        check(rc == eDBCORRUPTED);
        return 0;
    }
    check(rc == sOKAY && !isNew);
    for (uint32_t i = 0; i < IDINDEX_DIR_ENTRIES; ++i) {
        const ID_INDEX_DIR_ENTRY e = idindex_dir_entry(page.data(), i);
        const uint8_t *p = page.data() + IDINDEX_DIR_ENTRIES_OFFSET + i * IDINDEX_DIR_ENTRY_SIZE;
        check(e.drawerID == kiv::tfs::getBE32(p) && e.dummy == kiv::tfs::getBE32(p + 4) &&
              e.seq == kiv::tfs::getBE64(p + 8));
    }
    const ID_INDEX_DIR_ENTRY past = idindex_dir_entry(page.data(), IDINDEX_DIR_ENTRIES);
    check(past.drawerID == 0 && past.seq == 0);
    return 0;
}
