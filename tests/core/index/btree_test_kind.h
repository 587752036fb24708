// btree_test_kind.h - an index kind for the B-tree algorithm's own tests:
// entries are (value, id) with a 32-bit value in the first four data bytes
// of a node of the reference catalog's B-tree key (owner's "id"), compared
// as unsigned numbers, then by id. Nodes come from the key's drawer through
// the item floor, as every real kind's do; the table has the checker's
// entry order too.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "base/errors/errorapi.h"
#include "core/index/index.h"

namespace kivtest {

struct TestKind {
    SCH_KEY_INFO_C ki = nullptr;
    DB_INSTANCE *dbi = nullptr;
    void *note = nullptr; // whatever a test's own callbacks keep beside the kind
};

namespace testkind {

inline uint32_t valueOf(const void *data) {
    uint32_t v = 0;
    std::memcpy(&v, data, sizeof v);
    return v;
}

inline KIV_COMPARE order(uint32_t a, uint32_t b) { return a < b ? KIV_LT : (a > b ? KIV_GT : KIV_EQ); }

inline KIV_RETCODE allocNode(void *ctx, KIV_SLOT *slot, KIV_NODE **node, ITEMHNDL *handle, KIV_ERR hErr) {
    auto *k = static_cast<TestKind *>(ctx);
    KIV_TRY(dio_allocNextSlot(sch_key_drawer_ndx(k->ki), slot, hErr, k->dbi));
    return dio_new_index_node(k->ki, *slot, node, handle, hErr, k->dbi);
}

inline KIV_RETCODE readNode(void *ctx, KIV_SLOT slot, KIV_HOLD hold, KIV_NODE **node, ITEMHNDL *handle, KIV_ERR hErr) {
    auto *k = static_cast<TestKind *>(ctx);
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_index_node(k->ki, slot, hold, node, handle, &st, hErr, k->dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0) {
        dio_release(*handle);
        *handle = nullptr;
        return KIV_RAISE(hErr, eDELETED, "readNode");
    }
    return sOKAY;
}

inline KIV_RETCODE compare(void *, const void *value, KIV_SLOT id, const void *data, KIV_SLOT entry_id,
                           KIV_COMPARE *cmp) {
    *cmp = order(*static_cast<const uint32_t *>(value), valueOf(data));
    if (*cmp == KIV_EQ) *cmp = btree_compare_ids(id, entry_id);
    return sOKAY;
}

inline KIV_RETCODE insertData(KIV_NODE *node, const void *value, uint16_t pos) {
    std::memcpy(btree_entry(node, pos), value, sizeof(uint32_t));
    return sOKAY;
}

inline KIV_RETCODE checkData(void *, const void *a, KIV_SLOT aid, const void *b, KIV_SLOT bid, KIV_COMPARE *cmp) {
    *cmp = order(valueOf(a), valueOf(b));
    if (*cmp == KIV_EQ) *cmp = aid < bid ? KIV_LT : (aid > bid ? KIV_GT : KIV_EQ);
    return sOKAY;
}

inline const B_TREE_FCNS kFcns{allocNode, readNode, compare, insertData, checkData, nullptr, nullptr, nullptr};

using Entry = std::pair<uint32_t, KIV_SLOT>;

// Found callback: the entry arrived at.
inline KIV_RETCODE collect(void *ctx, const void *data, uint16_t, KIV_SLOT id) {
    *static_cast<Entry *>(ctx) = {valueOf(data), id};
    return sOKAY;
}

} // namespace testkind
} // namespace kivtest
