/*
 * idindex_page_arena.cpp - the bytes of new ID-index pages: mappings that
 * the system zero-fills page by page on first touch (idindex.h,
 * ID_INDEX_PAGE_ARENA). A page that comes into being is all zero and mostly
 * stays so (a new drawer's page holds its first entries); taking it from
 * such a mapping costs the few system pages written, where a page from the
 * tag must be zeroed whole, 64 KiB a page, which made an open that redoes
 * the commit of a few hundred drawers mostly zeroing.
 */
#include <sys/mman.h>
#include <string.h>

#include "tfs/embed/idindex/idindex_internal.h"
#include "psp/kiv_assert.h"

namespace {

constexpr size_t kMapBytes = size_t{IDINDEX_ARENA_PAGES} * IDINDEX_PAGE_SIZE;

// Maps a new set of pages and lists it: sNOTFOUND when the system maps
// nothing, eNOMEMORY when the list cannot grow (nothing is left mapped).
KIV_RETCODE mapMore(ID_INDEX *ix, ID_INDEX_PAGE_ARENA &a) {
    void *m = mmap(nullptr, kMapBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return sNOTFOUND;
    // Huge pages would be zeroed whole at the first touch.
    (void)madvise(m, kMapBytes, MADV_NOHUGEPAGE);
    const size_t bytes = (size_t{a.num_maps} + 1) * sizeof(uint8_t *);
    void *maps = a.maps == nullptr
                     ? psp_getMem(bytes, ix->tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__)
                     : psp_extendMem(a.maps, bytes, ix->tag, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__);
    if (maps == nullptr) {
        (void)munmap(m, kMapBytes);
        return eNOMEMORY;
    }
    a.maps = static_cast<uint8_t **>(maps);
    a.maps[a.num_maps++] = static_cast<uint8_t *>(m);
    a.untouched = IDINDEX_ARENA_PAGES;
    return sOKAY;
}

} // namespace

namespace kiv::tfs {

KIV_RETCODE arenaTakeZeroPage(ID_INDEX *ix, uint8_t **page) {
    ID_INDEX_PAGE_ARENA &a = ix->data.d.arena;
    if (psp_memFromSystem() == KIV_FALSE) return sNOTFOUND;
    if (psp_chargeMem(IDINDEX_PAGE_SIZE) == KIV_FALSE) return eNOMEMORY;
    if (a.given_back != nullptr) {
        uint8_t *p = a.given_back;
        memcpy(&a.given_back, p, sizeof a.given_back);
        memset(p, 0, IDINDEX_PAGE_SIZE);
        *page = p;
        return sOKAY;
    }
    if (a.untouched == 0) {
        const KIV_RETCODE rc = mapMore(ix, a);
        if (rc != sOKAY) {
            psp_unchargeMem(IDINDEX_PAGE_SIZE);
            return rc;
        }
    }
    KIV_ASSERT(a.num_maps > 0 && a.untouched > 0 && a.untouched <= IDINDEX_ARENA_PAGES);
    uint8_t *p = a.maps[a.num_maps - 1] + size_t{IDINDEX_ARENA_PAGES - a.untouched} * IDINDEX_PAGE_SIZE;
    --a.untouched;
    // The head of a page (its count and first entries) is written soon:
    // written first, it takes one fault; read first, the system maps its
    // shared zero page and the write then faults again.
    *static_cast<volatile uint8_t *>(p) = 0;
    *page = p;
    return sOKAY;
}

void arenaGiveBack(ID_INDEX *ix, uint8_t *page) {
    ID_INDEX_PAGE_ARENA &a = ix->data.d.arena;
    memcpy(page, &a.given_back, sizeof a.given_back);
    a.given_back = page;
    psp_unchargeMem(IDINDEX_PAGE_SIZE);
}

void arenaFree(ID_INDEX *ix) {
    ID_INDEX_PAGE_ARENA &a = ix->data.d.arena;
    for (uint32_t i = 0; i < a.num_maps; ++i) (void)munmap(a.maps[i], kMapBytes);
    psp_freeMem(a.maps, ix->tag, __FILE__, __LINE__);
    a = ID_INDEX_PAGE_ARENA{};
}

} // namespace kiv::tfs
