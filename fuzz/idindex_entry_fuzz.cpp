// idindex_entry_fuzz.cpp - libFuzzer target for the item entries of ID-index
// drawer pages.
//
// The input is the start of a page (zero-padded to 64 KiB, as a short read
// would leave it); each of its 8,191 entries is decoded. An entry with bit 63
// set must be refused; every other one must decode to an address below 2^51
// and a size the entry format can carry, and encoding that again must give
// the very same entry.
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
    for (uint32_t i = 0; i < IDINDEX_PAGE_ENTRIES; ++i) {
        const uint64_t entry = kiv::tfs::getBE64(page.data() + kiv::tfs::itemEntryOffset(i));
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
    return 0;
}
