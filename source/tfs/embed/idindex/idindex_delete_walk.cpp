/*
 * idindex_delete_walk.cpp - the page walk of dropping a drawer on disk:
 * everything a drawer holds lies in the pages of its page map, so the drop
 * asks for one delete range per page, the page's whole run of slots, in
 * ascending sequence. Entries are not read: a range over slots that are
 * already empty costs the commit nothing, and the walk stays one step per
 * page however full the pages are.
 */
#include "tfs/embed/idindex/idindex_internal.h"
#include "psp/kiv_assert.h"

namespace {

// Slots lie below 2^56: a page at or past it (only a damaged directory can
// name one) holds nothing a range may reach.
constexpr uint64_t kSlotLimit = uint64_t{1} << 56;

} // namespace

extern "C" {

KIV_RETCODE idindex_request_delete_range_disk(ID_INDEX *id_index, KIV_DRAWER drawerID,
                                              ID_INDEX_DELETE_RANGE_REQUESTED requested, void *request_context) {
    if (id_index == nullptr || requested == nullptr) return eINVNULLARG;
    if (id_index->type != ID_INDEX_TYPE_DISK || drawerID <= IDINDEX_DRAWER_PACK_INUSE) return eINVARG;
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    KIV_TRY(idindex_find_drawer(id_index, drawerID, &drawer)); // sNOTFOUND: the index does not know it
    // The map is looked up afresh for each page, from the sequence after the
    // last one requested: the callback may write marks, flush pages or even
    // change the drawer without the walk losing its place.
    for (B_MAP_KEY seq = 0;;) {
        if (idindex_find_drawer(id_index, drawerID, &drawer) != sOKAY) return sOKAY; // its last page went
        B_MAP_VALUE pageID = 0;
        const KIV_RETCODE rc = b_mapFindOrNext(drawer->map, &seq, &pageID);
        if (rc == sNOTFOUND) return sOKAY;
        KIV_TRY(rc);
        if (seq >= kSlotLimit / IDINDEX_PAGE_ENTRIES + 1) return sOKAY; // ascending: the rest lie beyond too
        const KIV_SLOT first = seq * IDINDEX_PAGE_ENTRIES;
        if (first >= kSlotLimit) return sOKAY;
        const uint64_t count = kSlotLimit - first < IDINDEX_PAGE_ENTRIES ? kSlotLimit - first : IDINDEX_PAGE_ENTRIES;
        KIV_ASSERT(count > 0 && first + count <= kSlotLimit);
        // A page requested by a commit and never created holds nothing.
        if (pageID != IDINDEX_NO_PAGE) KIV_TRY(requested(drawerID, first, count, request_context));
        ++seq; // below the limit: no wrap
    }
}

} // extern "C"
