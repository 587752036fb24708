// join_index.cpp - the join index kind: the operation table of a
// reference's B-tree (its nodes in the reference's drawer, entries of owner
// slot and sort values), and the queries over one owner's members: first,
// last, next, previous and count.
//
// Entries are read as stored: a node of another kind or entry length, or a
// sort value that its column cannot read, ends the operation with
// eDBCORRUPTED instead of an order made up from bad bytes.
#include <cstdint>
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"
#include "core/values/values.h"

namespace {

const JOIN_INFO *infoOf(const void *ctx) { return static_cast<const JOIN_INFO *>(ctx); }

KIV_SLOT ownerOf(const void *data) {
    KIV_SLOT o = 0;
    std::memcpy(&o, data, sizeof o);
    return o;
}

const uint8_t *sortArea(const void *data) { return static_cast<const uint8_t *>(data) + JOIN_OWNER_BYTES; }

KIV_COMPARE order(uint64_t a, uint64_t b) { return a < b ? KIV_LT : (a > b ? KIV_GT : KIV_EQ); }

uint32_t entryLen(SCH_REF_INFO_C ri) { return JOIN_OWNER_BYTES + sch_ref_sort_byte_len(ri); }

// Sort column i of an entry as a value pointing into the entry (nothing
// allocated); NULL when its has-value byte says so.
KIV_RETCODE sortValueOf(SCH_REF_INFO_C ri, uint16_t i, const void *data, KIV_VALUE *out) {
    SCH_SORT_INFO_C sort = sch_ref_sort(ri, i);
    SCH_COL_INFO_C col = sch_sort_col(sort);
    const uint8_t *area = sortArea(data);
    const KIV_HAS_VALUE_OFFSET hvo = sch_sort_has_value_offset(sort);
    *out = KIV_VALUE{};
    if (hvo != 0 && area[hvo] != 1) {
        out->status = vsNULL;
        out->type = sch_col_data_type(col);
        return sOKAY;
    }
    const KIV_RETCODE rc =
        sch_col_assign_from_buff_fcn(col, out, area + sch_sort_offset(sort), sch_col_byte_len(col), nullptr);
    return rc == sOKAY ? sOKAY : eDBCORRUPTED;
}

KIV_COMPARE directed(SCH_REF_INFO_C ri, uint16_t i, KIV_COMPARE c) {
    return sch_sort_dir(sch_ref_sort(ri, i)) == KIV_REVERSE ? static_cast<KIV_COMPARE>(-c) : c;
}

KIV_RETCODE joinAllocNode(void *ctx, KIV_SLOT *slot, KIV_NODE **node, ITEMHNDL *handle, KIV_ERR hErr) {
    const JOIN_INFO *ji = infoOf(ctx);
    KIV_TRY(dio_allocNextSlot(sch_ref_drawer_ndx(ji->ri), slot, hErr, ji->dbi));
    return dio_new_join_node(ji->ri, *slot, node, handle, hErr, ji->dbi);
}

// The root (slot 1) is made with the reference's drawer (dio_get_tree_node).
KIV_RETCODE joinReadNode(void *ctx, KIV_SLOT slot, KIV_HOLD hold, KIV_NODE **node, ITEMHNDL *handle, KIV_ERR hErr) {
    static const char kFn[] = "join_btree_read_node";
    const JOIN_INFO *ji = infoOf(ctx);
    const KIV_DRAWER drawer = sch_ref_drawer_ndx(ji->ri);
    KIV_DB_OBJ *o = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    // sNOTFOUND: the drawer is not set up, empty to this reader.
    KIV_TRY(dio_get_tree_node(ji->ri, drawer, slot, hold, dio_read_join_node, &o, h.out(), &st, hErr, ji->dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0) return KIV_RAISE(hErr, eDELETED, kFn);
    if (o->obj.node.type != KIV_JOIN_NODE || o->obj.node.slotItemLen != entryLen(ji->ri)) {
        return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    }
    *node = &o->obj.node;
    *handle = h.handOff();
    return sOKAY;
}

// A look at a node: a node kept at hand, unchanged since, is taken as it
// is; any other is read and its hold given back at once (a clean node kept
// for the next look), as the keys' B-trees do.
KIV_RETCODE joinPeekNode(void *ctx, KIV_SLOT slot, KIV_NODE **node, KIV_ERR hErr) {
    const JOIN_INFO *ji = infoOf(ctx);
    const KIV_DRAWER drawer = sch_ref_drawer_ndx(ji->ri);
    if (KIV_DB_OBJ *o = dio_node_at_hand(ji->dbi, drawer, slot); o != nullptr) {
        KIV_ASSERT(o->obj.node.type == KIV_JOIN_NODE && o->obj.node.slotItemLen == entryLen(ji->ri));
        *node = &o->obj.node;
        return sOKAY;
    }
    kiv::ItemGuard h;
    KIV_TRY(joinReadNode(ctx, slot, PGHOLD_R, node, h.out(), hErr));
    KIV_DB_OBJ *o = h.get()->obj;
    const KIV_NODE *n = *node;
    KIV_ASSERT(n == &o->obj.node);
    if (o->status == KIV_DB_OBJ_STATUS_CLEAN && n->used > 0 && n->slotData != nullptr)
        dio_keep_node_at_hand(ji->dbi, drawer, slot, o);
    return sOKAY;
}

KIV_RETCODE joinCompareData(void *ctx, const void *value, KIV_SLOT id, const void *data, KIV_SLOT entry_id,
                            KIV_COMPARE *cmp) {
    const JOIN_INFO *ji = infoOf(ctx);
    const auto *jd = static_cast<const JOIN_DATA *>(value);
    *cmp = order(jd->owner, ownerOf(data));
    if (*cmp != KIV_EQ) return sOKAY;
    if (jd->srtv != nullptr) {
        KIV_ASSERT(jd->srtv->ri == ji->ri || sch_ref_num_sort_cols(jd->srtv->ri) == sch_ref_num_sort_cols(ji->ri));
        for (uint16_t i = 0; i < sch_ref_num_sort_cols(ji->ri); ++i) {
            KIV_VALUE other{};
            KIV_TRY(sortValueOf(ji->ri, i, data, &other));
            const KIV_COMPARE c = sch_col_cmp_fcn(sch_ref_sort_col(ji->ri, i), 0, &jd->srtv->values[i], &other);
            if (c != KIV_EQ) {
                *cmp = directed(ji->ri, i, c);
                return sOKAY;
            }
        }
    }
    *cmp = btree_compare_ids(id, entry_id);
    return sOKAY;
}

// The sort values go in join-buffer form after the owner; a NULL one as
// zero bytes with has-value byte 0. Without sort values the area is zero.
KIV_RETCODE joinInsertData(KIV_NODE *node, const void *value, uint16_t pos) {
    const auto *jd = static_cast<const JOIN_DATA *>(value);
    auto ri = static_cast<SCH_REF_INFO_C>(node->ptr);
    KIV_ASSERT(node->type == KIV_JOIN_NODE && ri != nullptr && node->slotItemLen == entryLen(ri));
    uint8_t *entry = btree_entry(node, pos);
    std::memcpy(entry, &jd->owner, JOIN_OWNER_BYTES);
    uint8_t *area = entry + JOIN_OWNER_BYTES;
    std::memset(area, 0, sch_ref_sort_byte_len(ri));
    if (jd->srtv == nullptr || sch_ref_num_sort_cols(ri) == 0) return sOKAY;
    return sch_ref_copy_sort_cols_to_buff_fcn(ri, jd->srtv->values, area, sch_ref_sort_byte_len(ri));
}

KIV_RETCODE joinCheckData(void *ctx, const void *a, KIV_SLOT aid, const void *b, KIV_SLOT bid, KIV_COMPARE *cmp) {
    const JOIN_INFO *ji = infoOf(ctx);
    *cmp = order(ownerOf(a), ownerOf(b));
    if (*cmp != KIV_EQ) return sOKAY;
    for (uint16_t i = 0; i < sch_ref_num_sort_cols(ji->ri); ++i) {
        KIV_VALUE va{}, vb{};
        KIV_TRY(sortValueOf(ji->ri, i, a, &va));
        KIV_TRY(sortValueOf(ji->ri, i, b, &vb));
        const KIV_COMPARE c = sch_col_cmp_fcn(sch_ref_sort_col(ji->ri, i), 0, &va, &vb);
        if (c != KIV_EQ) {
            *cmp = directed(ji->ri, i, c);
            return sOKAY;
        }
    }
    *cmp = order(aid, bid);
    return sOKAY;
}

// The cached object of the join node at slot, looked at without an item
// handle, or NULL when the node is not in the cache with its content (the
// item floor reads it then). A walk's step reads a few fields of the node
// and is done with it before anything else reaches the cache, so no hold
// needs to keep it there. A node kept at hand is taken without a find; a
// clean node found is kept at hand for the next step.
const KIV_DB_OBJ *cachedNode(const JOIN_INFO *ji, KIV_SLOT slot) {
    const KIV_DRAWER drawer = sch_ref_drawer_ndx(ji->ri);
    if (const KIV_DB_OBJ *o = dio_node_at_hand(ji->dbi, drawer, slot); o != nullptr) return o;
    KIV_DRAWER_INFO *di = nullptr;
    if (get_drawer_info(drawer, ji->dbi, &di) != sOKAY || di->subcache == nullptr) return nullptr;
    void *obj = nullptr;
    BVCACHE_ITEM_HANDLE vh = nullptr;
    if (b_vcacheFindVersion(di->subcache, slot, KIV_FALSE, 0, nullptr, &obj, &vh) != sOKAY) return nullptr;
    b_vcacheRelease(vh);
    auto *o = static_cast<KIV_DB_OBJ *>(obj);
    if ((o->status & KIV_DB_OBJ_CONTENT) == 0) return nullptr;
    if (o->status == KIV_DB_OBJ_STATUS_CLEAN && o->type == KIV_DB_NODE_OBJ && o->obj.node.type == KIV_JOIN_NODE &&
        o->obj.node.used > 0 && o->obj.node.slotData != nullptr)
        dio_keep_node_at_hand(ji->dbi, drawer, slot, o);
    return o;
}

// The node at slot as a walk may trust it without the search's checks: a
// join node of the reference whose shape was checked at a read and that
// has entries; NULL (nothing raised) for any other, which the search then
// meets. A failure of the read is returned as the search would meet it.
// The node is good until the cache is used again.
KIV_RETCODE knownNode(const JOIN_INFO *ji, KIV_SLOT slot, const KIV_NODE **node, KIV_ERR hErr) {
    *node = nullptr;
    const KIV_DB_OBJ *o = cachedNode(ji, slot);
    if (o == nullptr) {
        KIV_DB_OBJ *read = nullptr;
        kiv::ItemGuard h;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        const KIV_RETCODE rc = dio_get_tree_node(ji->ri, sch_ref_drawer_ndx(ji->ri), slot, PGHOLD_R, dio_read_join_node,
                                                 &read, h.out(), &st, hErr, ji->dbi);
        if (rc == sNOTFOUND) return sOKAY; // the drawer is not set up: the search says what that means
        KIV_TRY(rc);
        if ((st & KIV_DB_OBJ_CONTENT) == 0) return sOKAY;
        o = read; // read now: cached, and good until the cache is used again
    }
    const KIV_NODE *n = &o->obj.node;
    if (o->type != KIV_DB_NODE_OBJ || n->type != KIV_JOIN_NODE || n->slotItemLen != entryLen(ji->ri) ||
        n->shapeChecked == 0 || n->used == 0 || n->used > B_TREE_MAX_ENTRIES)
        return sOKAY;
    *node = n;
    return sOKAY;
}

// The neighbour beyond a leaf's edge, from the levels of the path above
// it: a level counts while its node still has the node below as the child
// the position went down through (children[slot] forward, children[slot +
// 1] back, children[0] from the place before the first entry). In a sound
// tree the entry beside that child is the next one across the edge, however
// the tree changed since the path was taken. *stepped stays false when a
// level does not agree or the edge is the tree's own.
KIV_RETCODE stepUp(const JOIN_INFO *ji, KIV_DIRECTION dir, B_TREE_CURR *curr, JOIN_DATA *found, bool *stepped,
                   KIV_ERR hErr) {
    const bool forward = dir == KIV_FORWARD;
    KIV_SLOT below = curr->node_path[curr->level].addr;
    for (uint16_t level = curr->level; level > 0;) {
        --level;
        B_TREE_NODE_PATH &place = curr->node_path[level];
        if (place.addr == 0 || place.addr == below) return sOKAY;
        const KIV_NODE *node = nullptr;
        KIV_TRY(knownNode(ji, place.addr, &node, hErr));
        if (node == nullptr || node->slotData->children[0] == 0) return sOKAY; // not an inner node
        const uint32_t child =
            place.slot == B_TREE_BEFORE_FIRST ? 0u : (forward ? uint32_t{place.slot} : place.slot + 1u);
        if (child > node->used || node->slotData->children[child] != below) return sOKAY;
        if (forward ? child < node->used : child > 0) {
            const auto next = static_cast<uint16_t>(forward ? child : child - 1);
            KIV_TRY(joinindex_found(found, btree_entry(node, next), node->slotItemLen, node->slotData->ids[next]));
            place.slot = next;
            curr->level = level;
            *stepped = true;
            return sOKAY;
        }
        below = place.addr;
    }
    return sOKAY;
}

// The step from curr_member to its neighbour without a search from the
// root, when the node the position ends in still holds curr_member's entry
// exactly at the position's place: entries are unique (owner, sort values,
// slot), so from there the next entry is the node's next one, the first
// one down the child between them, or, beyond a leaf's edge, the one the
// path's upper levels lead to (stepUp), whatever changed elsewhere since
// the position was taken. *stepped false (nothing found, the position
// untouched) when the node does not hold it, or a level above a leaf's
// edge does not agree; a node whose shape was never checked is left to
// the search, which checks it. A failure of a read is returned as the
// search would meet it.
KIV_RETCODE stepFromNode(JOIN_INFO *ji, KIV_DIRECTION dir, const JOIN_DATA *at, KIV_SLOT curr_member, B_TREE_CURR *curr,
                         JOIN_DATA *found, bool *stepped, KIV_ERR hErr) {
    KIV_ASSERT(ji != nullptr && at != nullptr && curr != nullptr && found != nullptr && stepped != nullptr);
    *stepped = false;
    if (curr->level >= B_TREE_MAX_LEVELS) return sOKAY;
    B_TREE_NODE_PATH &place = curr->node_path[curr->level];
    if (place.addr == 0) return sOKAY;
    const KIV_NODE *node = nullptr;
    KIV_TRY(knownNode(ji, place.addr, &node, hErr));
    if (node == nullptr) return sOKAY;
    const uint16_t pos = place.slot;
    if (pos >= node->used || node->slotData->ids[pos] != curr_member) return sOKAY;
    KIV_COMPARE c = KIV_EQ;
    KIV_TRY(joinCompareData(ji, at, curr_member, btree_entry(node, pos), curr_member, &c));
    if (c != KIV_EQ) return sOKAY;
    const bool forward = dir == KIV_FORWARD;
    const KIV_SLOT child = node->slotData->children[forward ? pos + 1 : pos];
    if (child != 0) {
        // An inner entry: the neighbour is the first one down the child
        // between them (the place before the first entry going back).
        place.slot = static_cast<uint16_t>(forward ? pos + 1u : (pos == 0 ? B_TREE_BEFORE_FIRST : pos - 1u));
        *stepped = true;
        return btree_adjacent_down(&join_btree_fcns, ji, curr, dir, child, hErr, joinindex_found, found);
    }
    if (forward ? pos + 1 >= node->used : pos == 0) return stepUp(ji, dir, curr, found, stepped, hErr);
    const auto next = static_cast<uint16_t>(forward ? pos + 1 : pos - 1);
    KIV_TRY(joinindex_found(found, btree_entry(node, next), node->slotItemLen, node->slotData->ids[next]));
    place.slot = next;
    *stepped = true;
    return sOKAY;
}

} // namespace

const B_TREE_FCNS join_btree_fcns = {joinAllocNode, joinReadNode, joinCompareData, joinInsertData,
                                     joinCheckData, nullptr,      nullptr,         joinPeekNode};

KIV_RETCODE joinindex_found(void *ctx, const void *node_data, uint16_t, KIV_SLOT slot) {
    auto *jd = static_cast<JOIN_DATA *>(ctx);
    if (ownerOf(node_data) != jd->owner) {
        jd->member = 0;
        return sOKAY;
    }
    jd->member = slot;
    KIV_SORT_VALUE sv = jd->srtv;
    if (sv == nullptr) return sOKAY;
    for (uint16_t i = 0; i < sch_ref_num_sort_cols(sv->ri); ++i) {
        SCH_COL_INFO_C col = sch_ref_sort_col(sv->ri, i);
        KIV_VALUE in{};
        KIV_TRY(sortValueOf(sv->ri, i, node_data, &in));
        sch_col_free_fcn(col, &sv->values[i], sv->tag);
        if (in.status == vsNULL) {
            sv->values[i] = in;
            continue;
        }
        // Whole: a copy limited to 0 extra bytes leaves a character value
        // without value, and the walk would go on from a wrong place.
        KIV_TRY(sch_col_copy_fcn(col, &sv->values[i], &in, SIZE_MAX, sv->tag));
    }
    return sOKAY;
}

KIV_RETCODE joinindex_boundary(SCH_REF_INFO_C ri, KIV_DIRECTION dir, KIV_SLOT owner, KIV_SLOT *slot,
                               JOIN_CURR_INFO *jc_info, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(ri != nullptr && slot != nullptr && dbi != nullptr);
    JOIN_INFO ji{ri, dbi};
    JOIN_DATA search{owner, 0, nullptr};
    JOIN_DATA found{owner, 0, jc_info != nullptr ? jc_info->srtv : nullptr};
    B_TREE_CURR local;
    B_TREE_CURR *curr = jc_info != nullptr ? &jc_info->btcurr : &local;
    // Among the owner's entries the search finds the first (or last); with
    // none it stops beside them and one step shows another owner's entry.
    KIV_RETCODE rc = btree_locpos(&join_btree_fcns, &ji, curr, dir, &search, 0, hErr, joinindex_found, &found);
    if (rc == sNOTFOUND)
        rc = btree_adjacent(&join_btree_fcns, &ji, curr, dir, KIV_FALSE, hErr, joinindex_found, &found);
    if (rc != sOKAY && rc != sNOTFOUND) return rc;
    if (found.member == 0) return sNOTFOUND;
    *slot = found.member;
    return sOKAY;
}

KIV_RETCODE joinindex_first_members(SCH_REF_INFO_C ri, KIV_SLOT owner, KIV_SLOT *slots, uint32_t cap, uint32_t *n,
                                    KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(ri != nullptr && slots != nullptr && cap > 0 && n != nullptr && dbi != nullptr);
    *n = 0;
    JOIN_INFO ji{ri, dbi};
    JOIN_DATA search{owner, 0, nullptr};
    JOIN_DATA found{owner, 0, nullptr};
    B_TREE_CURR curr;
    KIV_RETCODE rc = btree_locpos(&join_btree_fcns, &ji, &curr, KIV_FORWARD, &search, 0, hErr, joinindex_found, &found);
    if (rc == sNOTFOUND)
        rc = btree_adjacent(&join_btree_fcns, &ji, &curr, KIV_FORWARD, KIV_FALSE, hErr, joinindex_found, &found);
    if (rc != sOKAY && rc != sNOTFOUND) return rc;
    if (found.member == 0) return sOKAY;
    slots[(*n)++] = found.member;
    // In a leaf the owner's next members follow the first one in the node;
    // past an inner entry they lie down its child, for the next call.
    KIV_NODE *node = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(btree_read_node(&join_btree_fcns, &ji, curr.node_path[curr.level].addr, PGHOLD_R, &node, h.out(), hErr));
    const KIV_NODE_SLOT_DATA *d = node->slotData;
    const uint16_t pos = curr.node_path[curr.level].slot;
    if (d->children[0] != 0 || pos >= node->used || d->ids[pos] != found.member) return sOKAY;
    for (uint32_t p = pos + 1u; p < node->used && *n < cap; ++p) {
        if (ownerOf(btree_entry(node, static_cast<uint16_t>(p))) != owner) break;
        slots[(*n)++] = d->ids[p];
    }
    return sOKAY;
}

KIV_RETCODE joinindex_adjacent(SCH_REF_INFO_C ri, KIV_DIRECTION dir, KIV_SLOT owner, KIV_SLOT curr_member,
                               KIV_SLOT *new_member, JOIN_CURR_INFO *jc_info, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(ri != nullptr && new_member != nullptr && jc_info != nullptr && dbi != nullptr);
    JOIN_INFO ji{ri, dbi};
    JOIN_DATA search{owner, 0, jc_info->srtv};
    JOIN_DATA found{owner, 0, jc_info->srtv};
    bool stepped = false;
    KIV_RETCODE rc = stepFromNode(&ji, dir, &search, curr_member, &jc_info->btcurr, &found, &stepped, hErr);
    if (stepped) {
        if (rc != sOKAY && rc != sNOTFOUND) return rc;
        if (rc == sNOTFOUND || found.member == 0) return sNOTFOUND;
        *new_member = found.member;
        return sOKAY;
    }
    if (rc != sOKAY) return rc;
    rc = btree_locpos(&join_btree_fcns, &ji, &jc_info->btcurr, dir, &search, curr_member, hErr, nullptr, nullptr);
    if (rc != sOKAY && rc != sNOTFOUND) return rc;
    // The current member passed over when it is still there; otherwise the
    // failed search already stands on its neighbour.
    const KIV_BOOL_T step = rc == sOKAY ? KIV_TRUE : KIV_FALSE;
    rc = btree_adjacent(&join_btree_fcns, &ji, &jc_info->btcurr, dir, step, hErr, joinindex_found, &found);
    if (rc != sOKAY && rc != sNOTFOUND) return rc;
    if (rc == sNOTFOUND || found.member == 0) return sNOTFOUND;
    *new_member = found.member;
    return sOKAY;
}

KIV_RETCODE joinindex_count(SCH_REF_INFO_C ri, KIV_SLOT owner, uint64_t *pcount, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(ri != nullptr && pcount != nullptr && dbi != nullptr);
    JOIN_INFO ji{ri, dbi};
    JOIN_DATA search{owner, 0, nullptr};
    JOIN_DATA found{owner, 0, nullptr};
    B_TREE_CURR curr;
    *pcount = 0;
    KIV_RETCODE rc = btree_locpos(&join_btree_fcns, &ji, &curr, KIV_FORWARD, &search, 0, hErr, joinindex_found, &found);
    if (rc == sNOTFOUND) return sOKAY; // no entry of the owner
    KIV_TRY(rc);
    uint64_t count = found.member != 0 ? 1 : 0;
    for (;;) {
        found.member = 0;
        rc = btree_adjacent(&join_btree_fcns, &ji, &curr, KIV_FORWARD, KIV_TRUE, hErr, joinindex_found, &found);
        if (rc == sNOTFOUND || (rc == sOKAY && found.member == 0)) break;
        KIV_TRY(rc);
        ++count;
    }
    *pcount = count;
    return sOKAY;
}
