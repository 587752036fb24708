// key_btree.cpp - the B-tree operation table of key indexes: nodes in the
// key's drawer, entries holding the key value in the key's stored buffer
// layout, ordered by value and then by row slot. The context of every call
// is the instance currency of the key in one union member.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"

namespace {

const KEY_INST_CURR *instOf(const void *ctx) {
    const auto *kic = static_cast<const KEY_INST_CURR *>(ctx);
    KIV_ASSERT(kic != nullptr && kic->kc != nullptr && kic->kc->ki != nullptr && kic->dbi != nullptr);
    return kic;
}

SCH_KEY_INFO_C keyOf(const void *ctx) { return instOf(ctx)->kc->ki; }

KIV_RETCODE index_btree_alloc_node(void *ctx, KIV_SLOT *slot, KIV_NODE **node, ITEMHNDL *handle, KIV_ERR hErr) {
    const KEY_INST_CURR *kic = instOf(ctx);
    SCH_KEY_INFO_C ki = kic->kc->ki;
    KIV_TRY(dio_allocNextSlot(sch_key_drawer_ndx(ki), slot, hErr, kic->dbi));
    return dio_new_index_node(ki, *slot, node, handle, hErr, kic->dbi);
}

// The root (slot 1) comes with the key's drawer (dio_get_tree_node).
KIV_RETCODE index_btree_read_node(void *ctx, KIV_SLOT slot, KIV_HOLD hold, KIV_NODE **node, ITEMHNDL *handle,
                                  KIV_ERR hErr) {
    static const char kFn[] = "index_btree_read_node";
    const KEY_INST_CURR *kic = instOf(ctx);
    SCH_KEY_INFO_C ki = kic->kc->ki;
    const KIV_DRAWER drawer = sch_key_drawer_ndx(ki);
    KIV_DB_OBJ *o = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    // sNOTFOUND: the drawer is not set up, empty to this reader.
    KIV_TRY(dio_get_tree_node(ki, drawer, slot, hold, dio_read_index_node, &o, h.out(), &st, hErr, kic->dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0) return KIV_RAISE(hErr, eDELETED, kFn);
    if (o->obj.node.type != KIV_INDEX_NODE || o->obj.node.slotItemLen != sch_key_byte_len(ki)) {
        return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    }
    *node = &o->obj.node;
    *handle = h.handOff();
    return sOKAY;
}

// A look at a node: a node kept at hand, unchanged since, is taken as it
// is; any other is read and its hold given back at once (a clean node kept
// for the next look). A node taken from the table is not touched in the
// cache's recently-used order: while the cache evicts nothing that order
// does not matter, and once it evicts, the generation moves and the next
// look reads (and touches) the node again.
KIV_RETCODE index_btree_peek_node(void *ctx, KIV_SLOT slot, KIV_NODE **node, KIV_ERR hErr) {
    const KEY_INST_CURR *kic = instOf(ctx);
    const KIV_DRAWER drawer = sch_key_drawer_ndx(kic->kc->ki);
    // A node at hand starts loading whole (its children, row ids and
    // entries) before its bisection looks at the first of them.
    const size_t dataBytes =
        offsetof(KIV_NODE_SLOT_DATA, node_data) + KIV_NODE_MAX_ENTRIES * size_t{sch_key_byte_len(kic->kc->ki)};
    if (dio_load_at_hand(kic->dbi, drawer, slot, dataBytes)) {
        KIV_DB_OBJ *o = dio_node_at_hand(kic->dbi, drawer, slot);
        KIV_ASSERT(o != nullptr);
        *node = &o->obj.node;
        return sOKAY;
    }
    // A node the cache holds filled is looked at without a handle; one of
    // another kind or length, or one still to be read, goes the read's way.
    // A node changed in this transaction is kept too when it is its
    // entry's current object (a look finds only that one): it stays in
    // place while the transaction changes it.
    KIV_DB_OBJ *o = dio_look_node(kic->dbi, drawer, slot);
    bool current = true;
    if (o != nullptr && o->obj.node.type == KIV_INDEX_NODE &&
        o->obj.node.slotItemLen == sch_key_byte_len(kic->kc->ki)) {
        *node = &o->obj.node;
    } else {
        kiv::ItemGuard h;
        KIV_TRY(index_btree_read_node(ctx, slot, PGHOLD_R, node, h.out(), hErr));
        o = h.get()->obj;
        current = h.get()->handle->curr_obj == o;
    }
    const KIV_NODE *n = *node;
    KIV_ASSERT(n == &o->obj.node);
    const bool keep = o->status == KIV_DB_OBJ_STATUS_CLEAN || (current && (o->status & KIV_DB_OBJ_CONTENT) != 0);
    if (keep && n->used > 0 && n->slotData != nullptr) dio_keep_node_at_hand(kic->dbi, drawer, slot, o);
    return sOKAY;
}

KIV_RETCODE index_btree_compare_data(void *ctx, const void *value, KIV_SLOT id, const void *data, KIV_SLOT entry_id,
                                     KIV_COMPARE *cmp) {
    (void)keyOf(ctx);
    auto sv = static_cast<KIV_SEARCH_VAL>(const_cast<void *>(value));
    KIV_TRY(sv_compare_to_key_buff(sv, data, cmp));
    if (*cmp == KIV_EQ) *cmp = btree_compare_ids(id, entry_id);
    return sOKAY;
}

KIV_RETCODE index_btree_insert_data(KIV_NODE *node, const void *value, uint16_t pos) {
    auto sv = static_cast<KIV_SEARCH_VAL>(const_cast<void *>(value));
    KIV_ASSERT(node != nullptr && node->type == KIV_INDEX_NODE && sv != nullptr && sv->ki != nullptr);
    KIV_ASSERT(node->slotItemLen == sch_key_byte_len(sv->ki));
    return keyEntryBytes(sv, btree_entry(node, pos));
}

// Two stored entries, element by element in the key's directions, then by
// row slot: the checker's order.
KIV_RETCODE index_btree_check_data(void *ctx, const void *a, KIV_SLOT aid, const void *b, KIV_SLOT bid,
                                   KIV_COMPARE *cmp) {
    SCH_KEY_INFO_C ki = keyOf(ctx);
    for (uint16_t i = 0; i < sch_key_num_elems(ki); ++i) {
        KIV_VALUE va{}, vb{};
        KIV_TRY(sv_key_elem_from_buff(ki, i, a, &va));
        KIV_TRY(sv_key_elem_from_buff(ki, i, b, &vb));
        SCH_ELEM_INFO_C e = sch_key_elem_c(ki, i);
        const KIV_COMPARE c = sch_col_cmp_fcn(sch_elem_col(e), 0, &va, &vb);
        if (c != KIV_EQ) {
            *cmp = sch_elem_dir(e) == KIV_REVERSE ? static_cast<KIV_COMPARE>(-c) : c;
            return sOKAY;
        }
    }
    *cmp = aid < bid ? KIV_LT : (aid > bid ? KIV_GT : KIV_EQ);
    return sOKAY;
}

// A walk arrived at a leaf: the leaf is kept for the steps within it, and
// the rows of the next steps start loading.
void index_btree_ahead(void *ctx, const KIV_NODE *leaf, uint16_t pos, KIV_DIRECTION dir) {
    auto *kic = static_cast<KEY_INST_CURR *>(ctx);
    KIV_ASSERT(instOf(ctx) == kic && leaf != nullptr && leaf->slotData != nullptr && pos < leaf->used);
    key_keep_leaf(kic, leaf);
    keyBtreeRowsAhead(kic, leaf->slotData->ids, leaf->used, pos, dir);
}

// ---- integer searches ----------------------------------------------------------

// The order of (s, id) against the entry key of the row entryId() names;
// the row is asked for only when the values tie (or an element is NULL).
template <class EntryId>
KIV_RETCODE intsOrder(void *ctx, const KEY_BTREE_SEARCH *s, KIV_SLOT id, const uint8_t *key, EntryId entryId,
                      KIV_COMPARE *cmp) {
    KIV_ASSERT(s->n >= 1 && s->n <= KEY_BTREE_INT_ELEMS);
    for (uint16_t i = 0; i < s->n; ++i) {
        const auto &e = s->elems[i];
        if (e.hvo != 0 && key[e.hvo] != 1) return index_btree_compare_data(ctx, s->sv, id, key, entryId(), cmp);
        const KIV_COMPARE c = kiv::storedIntegerOrder(e.type, e.bits, key + e.off);
        if (c != KIV_EQ) {
            *cmp = e.reverse ? static_cast<KIV_COMPARE>(-c) : c;
            return sOKAY;
        }
    }
    *cmp = s->allEqual;
    if (*cmp == KIV_EQ) *cmp = btree_compare_ids(id, entryId());
    return sOKAY;
}

KIV_RETCODE index_btree_compare_ints(void *ctx, const void *value, KIV_SLOT id, const void *data, KIV_SLOT entry_id,
                                     KIV_COMPARE *cmp) {
    return intsOrder(
        ctx, static_cast<const KEY_BTREE_SEARCH *>(value), id, static_cast<const uint8_t *>(data),
        [entry_id] { return entry_id; }, cmp);
}

// The bisection of a key of one integer element of type T: the search's
// value held as a T, each entry's read in place; a NULL entry goes through
// intsOrder, and a tie ends as intsOrder ends it.
template <class T>
KIV_RETCODE bisectOne(void *ctx, const KEY_BTREE_SEARCH *s, KIV_SLOT id, const KIV_NODE *node, int *mid,
                      KIV_COMPARE *cmp) {
    const auto &e = s->elems[0];
    T x;
    std::memcpy(&x, &e.bits, sizeof x); // a scalar lies at the start of the payload
    const KIV_NODE_SLOT_DATA *d = node->slotData;
    const size_t len = node->slotItemLen;
    int lo = 0, hi = node->used - 1, m = 0;
    KIV_COMPARE c = KIV_EQ;
    while (lo <= hi) {
        m = (lo + hi) / 2;
        const auto at = static_cast<uint16_t>(m);
        const uint8_t *key = d->node_data + size_t{at} * len;
        if (e.hvo != 0 && key[e.hvo] != 1) {
            KIV_TRY(intsOrder(
                ctx, s, id, key, [d, at] { return d->ids[at]; }, &c));
        } else {
            T y;
            std::memcpy(&y, key + e.off, sizeof y);
            c = x < y ? KIV_LT : (x > y ? KIV_GT : KIV_EQ);
            if (c != KIV_EQ && e.reverse) c = static_cast<KIV_COMPARE>(-c);
            if (c == KIV_EQ) c = s->allEqual;
            if (c == KIV_EQ) c = btree_compare_ids(id, d->ids[at]);
        }
        if (c == KIV_EQ) break;
        if (c == KIV_LT)
            hi = m - 1;
        else
            lo = m + 1;
    }
    *mid = m;
    *cmp = c;
    return sOKAY;
}

// The search's bisection of a node without a call per entry: the entries'
// row slots are read only where the values tie.
KIV_RETCODE index_btree_bisect_ints(void *ctx, const void *value, KIV_SLOT id, const KIV_NODE *node, int *mid,
                                    KIV_COMPARE *cmp) {
    const auto *s = static_cast<const KEY_BTREE_SEARCH *>(value);
    KIV_ASSERT(node->used > 0 && node->slotData != nullptr);
    if (s->n == 1) {
        switch (s->elems[0].type) {
            case KIV_INT64:
                return bisectOne<int64_t>(ctx, s, id, node, mid, cmp);
            case KIV_UINT64:
                return bisectOne<uint64_t>(ctx, s, id, node, mid, cmp);
            case KIV_INT32:
                return bisectOne<int32_t>(ctx, s, id, node, mid, cmp);
            case KIV_UINT32:
                return bisectOne<uint32_t>(ctx, s, id, node, mid, cmp);
            case KIV_INT16:
                return bisectOne<int16_t>(ctx, s, id, node, mid, cmp);
            case KIV_UINT16:
                return bisectOne<uint16_t>(ctx, s, id, node, mid, cmp);
            default:
                break;
        }
    }
    const KIV_NODE_SLOT_DATA *d = node->slotData;
    int lo = 0, hi = node->used - 1, m = 0;
    KIV_COMPARE c = KIV_EQ;
    while (lo <= hi) {
        m = (lo + hi) / 2;
        const auto at = static_cast<uint16_t>(m);
        KIV_TRY(intsOrder(
            ctx, s, id, btree_entry(node, at), [d, at] { return d->ids[at]; }, &c));
        if (c == KIV_EQ) break;
        if (c == KIV_LT)
            hi = m - 1;
        else
            lo = m + 1;
    }
    *mid = m;
    *cmp = c;
    return sOKAY;
}

// An insertion through the integer search writes the entry of the value
// the search was made from.
KIV_RETCODE index_btree_insert_ints(KIV_NODE *node, const void *value, uint16_t pos) {
    return index_btree_insert_data(node, static_cast<const KEY_BTREE_SEARCH *>(value)->sv, pos);
}

const B_TREE_FCNS kIntSearchFcns = {index_btree_alloc_node,  index_btree_read_node,  index_btree_compare_ints,
                                    index_btree_insert_ints, index_btree_check_data, index_btree_ahead,
                                    index_btree_bisect_ints, index_btree_peek_node};

} // namespace

void keyBtreeSearch(KIV_SEARCH_VAL sv, KEY_BTREE_SEARCH *s) {
    KIV_ASSERT(sv != nullptr && sv->ki != nullptr && s != nullptr);
    s->fcns = &index_btree_fcns;
    s->value = sv;
    s->sv = sv;
    const uint16_t n = sv->num == 0 || sv->num > sv->num_elems ? sv->num_elems : sv->num;
    if (n == 0 || n > KEY_BTREE_INT_ELEMS) return;
    for (uint16_t i = 0; i < n; ++i) {
        SCH_ELEM_INFO_C e = &sv->ki->elems[i];
        const KIV_VALUE &v = sv->values[i];
        if (e->stored_int == KIV_NOVAL || v.status != vsOKAY || v.elts != 0) return;
        auto &to = s->elems[i];
        to.off = e->ptr;
        to.hvo = e->has_value_off;
        to.type = e->stored_int;
        to.reverse = e->dir == KIV_REVERSE ? KIV_TRUE : KIV_FALSE;
        static_assert(sizeof v.vt >= sizeof to.bits);
        std::memcpy(&to.bits, &v.vt, sizeof to.bits);
    }
    s->n = n;
    s->allEqual = sv->range == KIV_RANGE_CLOSED ? sv->closed_cmp : KIV_EQ;
    s->fcns = &kIntSearchFcns;
    s->value = s;
}

namespace {

// Starts loading the bytes of the row at hand in slot that a read of it
// into a struct copies (key_note_row_reads); false for a row not at hand.
bool loadRowAtHand(const KEY_INST_CURR *kic, SCH_TBL_INFO_C ti, KIV_SLOT slot) {
    const KEY_CURR *kc = kic->kc;
    return dio_load_row_data_at_hand(kic->dbi, sch_tbl_drawer(ti), slot, kc->row_head, kc->row_tail_from,
                                     kc->row_tail_to);
}

// The rows a forward walk meets after the leaf it stands in (l, its copy),
// found in two stages a few steps apart so that the second does not wait on
// the next leaf's loads: first the parent's entry beside the leaf, and the
// next leaf starts loading (its row ids); then the next leaf's first
// entries. Each stage needs its node kept at hand; none is found when the
// parent is not at hand or the leaf is its parent's last child. The next
// child of a leaf's parent is a leaf: all leaves lie at one level.
void afterLeafStage(const KEY_INST_CURR *kic, KEY_LEAF_COPY *l) {
    const KIV_DRAWER drawer = sch_key_drawer_ndx(kic->kc->ki);
    if (l->afterStage == 0) {
        l->afterStage = 2;
        l->afterCount = 0;
        const B_TREE_CURR &bt = kic->curr.bt;
        if (bt.level == 0 || bt.level >= B_TREE_MAX_LEVELS) return;
        const B_TREE_NODE_PATH &up = bt.node_path[bt.level - 1];
        const KIV_DB_OBJ *po = dio_node_at_hand(kic->dbi, drawer, up.addr);
        if (po == nullptr) return;
        const KIV_NODE &parent = po->obj.node;
        if (parent.slotData == nullptr || up.slot >= parent.used) return;
        l->after[l->afterCount++] = parent.slotData->ids[up.slot];
        const KIV_SLOT next = parent.slotData->children[up.slot + 1];
        constexpr size_t kIds = offsetof(KIV_NODE_SLOT_DATA, ids);
        if (next == 0 || !dio_load_at_hand(kic->dbi, drawer, next, 0, kIds, kIds + sizeof(KIV_SLOT) * KEY_LEAF_AFTER))
            return;
        l->afterLeaf = next;
        l->afterStage = 1;
        return;
    }
    KIV_ASSERT(l->afterStage == 1);
    l->afterStage = 2;
    const KIV_DB_OBJ *lo = dio_node_at_hand(kic->dbi, drawer, l->afterLeaf);
    if (lo == nullptr || lo->obj.node.slotData == nullptr) return;
    const KIV_NODE &leaf = lo->obj.node;
    for (uint16_t i = 0; i < leaf.used && l->afterCount < KEY_LEAF_AFTER; ++i)
        l->after[l->afterCount++] = leaf.slotData->ids[i];
}

} // namespace

// The rows a walk reaches in its next steps through a leaf start loading
// ahead of their reads. A row kept at hand loads as a pipeline: each step
// starts loading the place in the table of rows at hand of the entry
// kPlaceAhead on, and the column data a struct read copies of the entry
// kRowAhead on (its place loaded kPlaceAhead - kRowAhead steps before), so
// that a step waits on no load of its own; forward, the entries past the
// leaf's end are the rows after the leaf. Where the walk enters a leaf at
// its edge the first entries' places and rows start together (already
// loading when the leaf before looked past its end). Rows not at hand go
// the item cache's way: every kAheadGroup entries (and at the edge) those
// of the group up to the next boundary are taken through all the stages of
// dio_prefetch_row, one stage across the group before the next, so that the
// group's misses of one stage are outstanding together.
constexpr int kPlaceAhead = 16;
constexpr int kRowAhead = 6;
constexpr int kAheadGroup = 16;
constexpr int kAfterLead = 4;
static_assert(kAheadGroup <= BVCACHE_PREFETCH_GROUP && kRowAhead < kPlaceAhead && kPlaceAhead <= KEY_LEAF_AFTER);

void key_note_row_reads(KEY_CURR *kc, uint32_t mult) {
    KIV_ASSERT(kc != nullptr && kc->ki != nullptr);
    SCH_TBL_INFO_C ti = sch_key_table(kc->ki);
    const uint32_t len = sch_tbl_byte_len(ti);
    uint32_t head = len, tailFrom = 0, tailTo = 0;
    // Below the stored layout's bytes a character, each field takes the
    // first bytes of its value and its has-value byte after the values.
    if (const SCH_STRUCT_LAYOUT *layout = sch_tbl_struct_layout(ti, mult);
        layout != nullptr && layout->fields != nullptr) {
        head = 0;
        tailFrom = len;
        for (uint32_t i = 0; i < sch_tbl_num_cols(ti); ++i) {
            const SCH_STRUCT_FIELD &f = layout->fields[i];
            head = std::max(head, f.src + f.len);
            if (f.srcHvo != 0) {
                tailFrom = std::min(tailFrom, f.srcHvo);
                tailTo = std::max(tailTo, f.srcHvo + 1u);
            }
        }
    }
    kc->row_head = head;
    kc->row_tail_from = tailFrom;
    kc->row_tail_to = tailTo;
    kc->rows_ahead = KIV_TRUE;
}

void keyBtreeRowsAhead(const KEY_INST_CURR *kic, const KIV_SLOT *ids, uint16_t used, uint16_t pos, KIV_DIRECTION dir) {
    KIV_ASSERT(kic != nullptr && kic->kc != nullptr && ids != nullptr && pos < used);
    if (kic->kc->rows_ahead == KIV_FALSE) return;
    const bool forward = dir == KIV_FORWARD;
    const int step = forward ? 1 : -1;
    const int p = pos, n = used;
    const bool edge = forward ? p == 0 : p + 1 == n;
    const auto inside = [n](int at) { return at >= 0 && at < n; };
    SCH_TBL_INFO_C ti = sch_key_table(kic->kc->ki);
    const KIV_DRAWER drawer = sch_tbl_drawer(ti);
    const DB_INSTANCE *dbi = kic->dbi;
    // Forward, the entries past the leaf's end are those after the leaf
    // (found once per leaf copy, its stages kAfterLead steps apart), so that
    // the next leaf's first rows load before the walk arrives there.
    const KIV_SLOT *after = nullptr;
    int afterCount = 0;
    if (forward && p + kPlaceAhead + kAfterLead >= n) {
        KEY_LEAF_COPY *l = kic->leaf;
        // The copy of this leaf: the one the step reads, or the one just
        // made on arrival.
        if (l != nullptr && l->used == used && (l->ids == ids || l->fresh != KIV_FALSE)) {
            if (l->afterStage == 0) afterLeafStage(kic, l);
            if (p + kPlaceAhead >= n) {
                if (l->afterStage == 1) afterLeafStage(kic, l);
                after = l->after;
                afterCount = l->afterCount;
            }
        }
    }
    const auto slotAt = [&](int k) -> KIV_SLOT {
        const int at = p + k * step;
        if (inside(at)) return ids[at];
        return at >= n && at - n < afterCount ? after[at - n] : 0;
    };
    for (int k = edge ? 1 : kPlaceAhead; k <= kPlaceAhead; ++k)
        if (const KIV_SLOT slot = slotAt(k); slot != 0) dio_prefetch_at_hand(dbi, drawer, slot);
    for (int k = edge ? 1 : kRowAhead; k <= kRowAhead; ++k)
        if (const KIV_SLOT slot = slotAt(k); slot != 0) (void)loadRowAtHand(kic, ti, slot);
    if (!edge && p % kAheadGroup != 0) return;
    // The group: the entries after pos up to and with the next boundary.
    int first = 0, last = 0;
    if (forward) {
        first = p + 1;
        last = std::min(p - p % kAheadGroup + kAheadGroup, n - 1);
    } else {
        last = p - 1;
        first = std::max(p % kAheadGroup == 0 ? p - kAheadGroup : p - p % kAheadGroup, 0);
    }
    KIV_SLOT missing[kAheadGroup + 1];
    uint32_t count = 0;
    for (int at = first; at <= last; ++at)
        if (dio_row_at_hand(dbi, drawer, ids[at]) == nullptr) missing[count++] = ids[at];
    if (count == 0) return;
    BVSUBCACHE_C rows = dio_row_subcache(ti, dbi);
    if (rows != nullptr) dio_prefetch_row_group(rows, missing, count);
}

// A row kept at hand starts loading the bytes a struct read copies, any
// other at the first stage of its find.
void keyBtreeRowFound(const KEY_INST_CURR *kic, KIV_SLOT slot) {
    KIV_ASSERT(kic != nullptr && kic->kc != nullptr);
    if (kic->kc->rows_ahead == KIV_FALSE || slot == 0) return;
    SCH_TBL_INFO_C ti = sch_key_table(kic->kc->ki);
    if (loadRowAtHand(kic, ti, slot)) return;
    BVSUBCACHE_C rows = dio_row_subcache(ti, kic->dbi);
    if (rows != nullptr) dio_prefetch_row(rows, slot, 0);
}

void keyBtreePrefetchNode(void *ctx, KIV_SLOT slot, uint32_t stage, B_TREE_PREFETCH_STATE *state) {
    const auto *kic = static_cast<const KEY_INST_CURR *>(ctx);
    // Only the first stage looks for the drawer's record; the later ones go
    // on from what it found.
    const KIV_DRAWER drawer = stage == 0 ? sch_key_drawer_ndx(kic->kc->ki) : KIV_NO_DRAWER;
    dio_prefetch_node(kic->dbi, drawer, slot, stage, &state->link, &state->kind);
}

KIV_RETCODE keyEntryBytes(KIV_SEARCH_VAL sv, uint8_t *entry) {
    KIV_ASSERT(sv != nullptr && sv->ki != nullptr && entry != nullptr);
    const uint32_t len = sch_key_byte_len(sv->ki);
    std::memset(entry, 0, len);
    return sch_key_copy_to_buff_fcn(sv->ki, sv->values, entry, len);
}

const B_TREE_FCNS index_btree_fcns = {index_btree_alloc_node,
                                      index_btree_read_node,
                                      index_btree_compare_data,
                                      index_btree_insert_data,
                                      index_btree_check_data,
                                      index_btree_ahead,
                                      nullptr,
                                      index_btree_peek_node};
