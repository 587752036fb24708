// key_rebuild.cpp - rebuilding whole indexes from the rows of their tables:
// the keys asked for, grouped by table, are emptied in every union member
// and filled again from the live rows in slot order, unique keys tested as
// they fill. A B-tree or AVL key is not filled entry by entry: its entries
// are sorted (the paged sort, which spills to temporary files when they do
// not fit in memory) and the tree is built from them, each B-tree node and
// each AVL row written once. The rows are only read, in batches. Used by
// the rebuild calls of the interface and by key creation through live DDL.
//
// A unique key must stop at the second row of a duplicate with the rows
// before it indexed, as when it is filled row by row. Its sorted entries
// show whether any value comes twice; if none does, the built tree is the
// one the rows would have made. If one does, the sorted keys of that kind
// are emptied again and refilled row by row, which stops at that row with
// the code and text of an insertion. The progress reports of such a table
// wait until its keys are built, so that they name only rows indexed.
//
// Everything is checked before the first index is emptied: the key ids,
// the methods (NOVAL and MONO keys cannot be rebuilt) and, when asked, the
// write locks. A failure after that leaves the indexes as far as they got,
// inside the caller's transaction, which rolls them back.
#include <algorithm>
#include <cstring>

#include "base/errors/errorapi.h"
#include "base/paging/sort.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"

namespace {

constexpr char kFnRemove[] = "removing existing keys";
constexpr char kFnBuild[] = "dbiBuildKeysForTable";

// The keys of one table being rebuilt: a fresh currency per key index of
// the table (NULL for a key not asked for), in key-index order. Indexes run
// up to the table's next key index, not its key count: a dropped key leaves
// its index empty, and a key added later takes a higher one.
struct RebuildGroup {
    SCH_TBL_INFO_C ti;
    KIV_DB db;
    KEY_CURR **keys;
    KIV_KEY_INDEX numKeys;
    uint64_t reportFrequency;
    KIV_REBUILD_INDEX_REPORT_FCN fcn;
};

// All groups of one rebuild, in the order their tables were first named.
struct RebuildPlan {
    KIV_DB db;
    RebuildGroup *groups; // room for one per key named
    uint32_t count;
    PSP_MEMTAG tag;
};

bool indexed(KIV_KEY_METHOD m) {
    const auto n = static_cast<uint32_t>(m);
    return n <= KEY_METHOD_MAX && ((1u << n) & KEY_METHOD_MASK_INDEXED) != 0;
}

void freePlan(RebuildPlan *plan) {
    for (uint32_t g = 0; g < plan->count; ++g) {
        RebuildGroup &grp = plan->groups[g];
        if (grp.keys == nullptr) continue;
        for (KIV_KEY_INDEX k = 0; k < grp.numKeys; ++k) freeKeyCurr(grp.keys[k]);
        PSP_FREE_MEM(grp.keys, plan->tag);
    }
    if (plan->groups != nullptr) PSP_FREE_MEM(plan->groups, plan->tag);
    *plan = RebuildPlan{};
}

// Puts ki into its table's group (made on first use); a key named twice is
// taken once.
KIV_RETCODE addKey(RebuildPlan *plan, SCH_KEY_INFO_C ki, uint64_t reportFrequency, KIV_REBUILD_INDEX_REPORT_FCN fcn) {
    SCH_TBL_INFO_C ti = sch_key_table(ki);
    KIV_ASSERT(ti != nullptr);
    RebuildGroup *grp = nullptr;
    for (uint32_t g = 0; g < plan->count && grp == nullptr; ++g)
        if (sch_tbl_index(plan->groups[g].ti) == sch_tbl_index(ti)) grp = &plan->groups[g];
    if (grp == nullptr) {
        grp = &plan->groups[plan->count];
        *grp = RebuildGroup{ti, plan->db, nullptr, sch_tbl_next_key(ti), reportFrequency, fcn};
        grp->keys = kiv::tagNewArray<KEY_CURR *>(plan->tag, grp->numKeys);
        if (grp->keys == nullptr) return KIV_RAISE(plan->db->head.hErr, eNOMEMORY, "dbRebuildKeys");
        ++plan->count;
    }
    const KIV_KEY_INDEX k = sch_key_ndx(ki);
    KIV_ASSERT(k < grp->numKeys);
    if (grp->keys[k] != nullptr) return sOKAY;
    const KIV_RETCODE rc = allocKeyCurr(ki, plan->db, plan->tag, &grp->keys[k]);
    return rc == sOKAY ? sOKAY : KIV_RAISE(plan->db->head.hErr, rc, "dbRebuildKeys");
}

// Whether every key of the plan can be emptied and refilled: a key without
// an index of its own is refused before anything changes.
KIV_RETCODE checkMethods(const RebuildPlan *plan) {
    KIV_ERR hErr = plan->db->head.hErr;
    for (uint32_t g = 0; g < plan->count; ++g) {
        const RebuildGroup &grp = plan->groups[g];
        for (KIV_KEY_INDEX k = 0; k < grp.numKeys; ++k) {
            if (grp.keys[k] == nullptr) continue;
            const auto m = static_cast<uint32_t>(sch_key_method(grp.keys[k]->ki));
            if (m > KEY_METHOD_MAX) return KIV_RAISE(hErr, eSYS_ERROR, kFnRemove);
            if (m == KIV_KEY_METHOD_NOVAL || m == KIV_KEY_METHOD_MONO)
                return KIV_RAISE(hErr, eNOTIMPLEMENTED, kFnRemove);
        }
    }
    return sOKAY;
}

// Every table of the plan must be writable in the running transaction.
KIV_RETCODE checkRebuildLocks(const RebuildPlan *plan) {
    for (uint32_t g = 0; g < plan->count; ++g)
        KIV_TRY(dbValidateTableWrite(plan->db, plan->groups[g].ti, plan->db->head.hErr));
    return sOKAY;
}

// ---- emptying an index ------------------------------------------------------
// A B-tree or R-tree index that marks older than the innermost one changed
// is emptied entry by entry through the index's own operations, every
// change a version of the innermost mark, so that a rollback to that mark
// brings its entries back; any other gets a fresh drawer
// (dbiInitializeDrawer). A hash index is always emptied in place, bucket by
// bucket (hash_empty), each bucket a version of the innermost mark.

// The first entry of a B-tree walk: its key bytes and row slot.
struct FirstEntry {
    uint8_t *data;
    uint32_t len;
    KIV_SLOT id;
};

KIV_RETCODE keepFirst(void *ctx, const void *data, uint16_t, KIV_SLOT id) {
    auto *f = static_cast<FirstEntry *>(ctx);
    std::memcpy(f->data, data, f->len);
    f->id = id;
    return sOKAY;
}

// A removal that finds nothing: the walk just showed the entry.
KIV_RETCODE removed(KIV_RETCODE rc, KIV_ERR hErr) {
    return rc == sNOTFOUND ? KIV_RAISE(hErr, eDBCORRUPTED, kFnRemove) : rc;
}

KIV_RETCODE drainBtree(KEY_INST_CURR *kic, uint8_t *buf, KIV_ERR hErr) {
    FirstEntry first{buf, sch_key_byte_len(kic->kc->ki), 0};
    for (;;) {
        B_TREE_CURR c{};
        c.node_path[0].addr = B_TREE_ROOT_SLOT;
        const KIV_RETCODE rc =
            btree_adjacent(&index_btree_fcns, kic, &c, KIV_FORWARD, KIV_FALSE, hErr, keepFirst, &first);
        if (rc == sNOTFOUND) return sOKAY;
        KIV_TRY(rc);
        KIV_ASSERT(first.id != 0);
        if (const KIV_RETCODE arc = sv_assign_from_key_buff(kic->tmpsv1, buf); arc != sOKAY)
            return KIV_RAISE(hErr, arc, kFnRemove);
        KIV_TRY(removed(btree_delete(&index_btree_fcns, kic, &kic->curr.bt, kic->tmpsv1, first.id, hErr), hErr));
    }
}

KIV_RETCODE drainRtree(KEY_INST_CURR *kic, KIV_ERR hErr) {
    R_TREE_CURR *curr = &kic->curr.rt;
    R_TREE_SEARCH all{};
    all.type = KIV_RTREE_ALL;
    for (;;) {
        const KIV_RETCODE rc = rtree_locpos(curr, &all, KIV_FORWARD, hErr);
        if (rc == sNOTFOUND) return sOKAY;
        KIV_TRY(rc);
        KIV_ASSERT(curr->pathlevel < R_TREE_MAX_DEPTH && curr->dims <= R_TREE_MAX_DIMS);
        const R_TREE_NODE_PATH at = curr->node_path[curr->pathlevel];
        KIV_RTREE_NODE *node = nullptr;
        kiv::ItemGuard h;
        KIV_TRY(dio_get_rtree_node(kic->kc->ki, at.addr, PGHOLD_R, &node, h.out(), nullptr, hErr, kic->dbi));
        KIV_ASSERT(at.slot < node->used && node->level == 0);
        KIV_RTREE_BOUNDARY box[R_TREE_MAX_COORDS];
        std::memcpy(box, rtreeEntryBox(node, at.slot), sizeof(KIV_RTREE_BOUNDARY) * 2u * curr->dims);
        const KIV_SLOT id = node->slotData->ids[at.slot];
        h.release();
        KIV_TRY(removed(rtreeDelete(curr, box, id, hErr), hErr));
    }
}

// Empties the key's index of one member entry by entry.
KIV_RETCODE drainIndex(KEY_INST_CURR *kic, KIV_ERR hErr) {
    SCH_KEY_INFO_C ki = kic->kc->ki;
    PSP_MEMTAG tag = kic->kc->tag;
    auto *buf = kiv::tagNewArray<uint8_t>(tag, sch_key_byte_len(ki));
    if (buf == nullptr) return KIV_RAISE(hErr, eNOMEMORY, kFnRemove);
    KIV_RETCODE rc = sOKAY;
    switch (sch_key_method(ki)) {
        case KIV_KEY_METHOD_BTREE:
            rc = drainBtree(kic, buf, hErr);
            break;
        case KIV_KEY_METHOD_RTREE:
            rc = drainRtree(kic, hErr);
            break;
        default:
            KIV_ASSERT(false && "only the tree kinds are drained");
            rc = KIV_RAISE(hErr, eSYS_ERROR, kFnRemove);
    }
    PSP_FREE_MEM(buf, tag);
    return rc;
}

// Empties key k of the group in member uno: a fresh drawer for the tree
// kinds (drained entry by entry when an older mark changed it, see above),
// an empty root for an AVL tree (the rows' old links mean nothing once the
// root is gone: each row's links are written anew when it is linked in
// again). A hash index keeps its buckets, emptied: its look-ups reach a
// bucket by slot, not from a root, so a fresh drawer would find the old
// drawer's stored buckets in the slots it has not split off yet. Row-id
// and virtual keys have nothing.
KIV_RETCODE emptyIndex(const RebuildGroup &grp, KIV_KEY_INDEX k, KIV_UNO uno) {
    KIV_ERR hErr = grp.db->head.hErr;
    SCH_KEY_INFO_C ki = grp.keys[k]->ki;
    DB_INSTANCE *dbi = &grp.db->db_inst[uno];
    switch (sch_key_method(ki)) {
        case KIV_KEY_METHOD_HASH: {
            HASH_INFO hi{ki, dbi, 0, nullptr, nullptr};
            return hash_empty(&hi, hErr);
        }
        case KIV_KEY_METHOD_BTREE:
        case KIV_KEY_METHOD_RTREE:
            KIV_ASSERT(sch_key_drawer(ki) != nullptr);
            if (dio_drawer_changed_under_older_mark(dbi, sch_key_drawer_ndx(ki)))
                return drainIndex(keyInstance(grp.keys[k], uno), hErr);
            return dbiInitializeDrawer(dbi, sch_key_drawer(ki));
        case KIV_KEY_METHOD_AVL:
            return iz_setAvlRoot(sch_tbl_drawer(grp.ti), sch_key_ndx(ki), 0, hErr, dbi);
        case KIV_KEY_METHOD_ROWID:
        case KIV_KEY_METHOD_VIRTUAL:
            return sOKAY;
        default: // refused by checkMethods already
            return KIV_RAISE(hErr, eNOTIMPLEMENTED, kFnRemove);
    }
}

// Empties the group's indexes in every member.
KIV_RETCODE removeExistingKeys(const RebuildGroup &grp) {
    for (KIV_KEY_INDEX k = 0; k < grp.numKeys; ++k) {
        KEY_CURR *kc = grp.keys[k];
        if (kc == nullptr) continue;
        for (KIV_UNO u = 0; u < grp.db->no_of_unions; ++u) KIV_TRY(emptyIndex(grp, k, u));
        key_reset(kc->ki, grp.db);
    }
    return sOKAY;
}

// The application hears of the rows indexed so far; what it answers, or
// throws, changes nothing.
void report(const RebuildGroup &grp, KIV_SLOT slot, KIV_SLOT next) {
    if (grp.fcn == nullptr || grp.reportFrequency == 0 || slot % grp.reportFrequency != 0) return;
    for (KIV_KEY_INDEX k = 0; k < grp.numKeys; ++k) {
        if (grp.keys[k] == nullptr) continue;
        try {
            (void)grp.fcn(sch_tbl_name(grp.ti), sch_key_name(grp.keys[k]->ki), slot, next);
        } catch (...) {
        }
    }
}

// ---- B-tree keys from sorted entries ----------------------------------------

// Pages of each of the sort's two caches: about 32 MiB of entries and as
// much of their index sort in memory before a run goes to a file.
constexpr uint32_t kSortPages = 8192;
// Records read back from the sort at a time.
constexpr uint32_t kReadBatch = 1024;

// The sort of one key's entries in one member. A record is an order word
// (orderWord), the entry's stored bytes padded to 8, then the row slot.
struct SortedKey {
    KEY_INST_CURR *kic = nullptr;
    B_SORTCB sort = nullptr;
    uint32_t len = 0;         // entry bytes
    uint32_t idAt = 0;        // where the slot sits in a record
    bool ordered = false;     // the order word tells values apart
    bool exact = false;       // equal order words are equal entries
    bool packed = false;      // the word holds the value's order and the slot (packedWord)
    uint32_t recSize = 0;     // bytes of a record
    uint64_t count = 0;       // records stored
    uint8_t *rec = nullptr;   // the record being stored
    uint8_t *batch = nullptr; // records read back
    uint32_t have = 0;        // records in batch
    uint32_t next = 0;        // the next of them to hand out
    bool unique = false;      // a value given twice is a duplicate
    bool twice = false;       // a unique key's sorted entries held a value twice
    uint8_t *last = nullptr;  // a unique key's record handed out last (its word and entry)
    uint64_t handed = 0;      // records handed out
    bool filled = false;      // the key is filled already: a walk passes it by
};

// Orders two entries as the tree does (the value, element by element); the
// slot is the sort's second key. Entries made by keyEntryBytes always decode.
KIV_COMPARE compareEntries(const void *a, const void *b, void *ctx) {
    KIV_COMPARE c = KIV_EQ;
    const KIV_RETCODE rc = index_btree_fcns.check_data_fcn(ctx, a, 0, b, 0, &c);
    KIV_ASSERT(rc == sOKAY);
    (void)rc;
    return c;
}

// Where the entry's bytes sit in a sort record, after the order word.
constexpr uint32_t kEntryAt = sizeof(uint64_t);

// The order word of an integer payload of type t (an unsigned number that
// orders as the values do), or false for a type that has none.
bool integerWord(KIV_TYPE t, const KIV_COLUMN &v, uint64_t *w) {
    constexpr uint64_t kSignFlip = uint64_t{1} << 63;
    switch (t) {
        case KIV_INT8:
            *w = static_cast<uint64_t>(int64_t{v.i8v}) ^ kSignFlip;
            return true;
        case KIV_INT16:
            *w = static_cast<uint64_t>(int64_t{v.i16v}) ^ kSignFlip;
            return true;
        case KIV_INT32:
            *w = static_cast<uint64_t>(int64_t{v.i32v}) ^ kSignFlip;
            return true;
        case KIV_INT64:
            *w = static_cast<uint64_t>(v.i64v) ^ kSignFlip;
            return true;
        case KIV_UINT8:
            *w = v.u8v;
            return true;
        case KIV_UINT16:
            *w = v.u16v;
            return true;
        case KIV_UINT32:
            *w = v.u32v;
            return true;
        case KIV_UINT64:
            *w = v.u64v;
            return true;
        default:
            return false;
    }
}

// The type of the key's first element.
KIV_TYPE firstType(SCH_KEY_INFO_C ki) { return sch_col_data_type(sch_elem_col(sch_key_elem_c(ki, 0))); }

// Whether the key's first element has order words.
bool hasOrderWords(SCH_KEY_INFO_C ki) {
    uint64_t w = 0;
    return sch_key_num_elems(ki) > 0 && integerWord(firstType(ki), KIV_COLUMN{}, &w);
}

// Whether the first element's values are narrower than the order word, so
// that a value's word can sit above NULL's (a 64-bit value may take every
// word, NULL's too).
bool narrowWords(KIV_TYPE t) { return t != KIV_INT64 && t != KIV_UINT64; }

// Whether the order word is the whole entry: one element of a narrow
// integer type, whose equal values are equal entries. Such entries sort by
// word and slot alone, with no entry decoded in the comparisons.
bool exactWords(SCH_KEY_INFO_C ki) {
    return sch_key_num_elems(ki) == 1 && hasOrderWords(ki) && narrowWords(firstType(ki));
}

// The order word of an entry of a key that has them: NULL lowest (0), then
// the value's word (one above it for a narrow type, so that no value shares
// NULL's word), all reversed for a descending element. Entries with
// different words are ordered by them alone; the rest go on to the entries'
// own comparison unless the words are exact (exactWords).
uint64_t orderWord(SCH_KEY_INFO_C ki, const uint8_t *entry);

// Bits of a slot in a packed word, below the value's order.
constexpr uint32_t kSlotBits = 31;
// Orders of narrow values run from 0 (NULL) to this.
constexpr uint64_t kNarrowOrders = uint64_t{1} << 32;

// A word that orders an exact key's entries whole (value, then slot) when
// every slot of the table fits below the value's order: the sort then
// compares words alone, with no second field. The value's order takes 33
// bits (NULL 0, a 32-bit value above it), reversed for a descending
// element; the slot, in ascending order either way, the low 31.
uint64_t packedWord(SCH_KEY_INFO_C ki, const uint8_t *entry, KIV_SLOT slot) {
    KIV_ASSERT(slot < (KIV_SLOT{1} << kSlotBits));
    KIV_VALUE v{};
    uint64_t order = 0;
    if (sv_key_elem_from_buff(ki, 0, entry, &v) == sOKAY && v.status == vsOKAY) {
        const KIV_TYPE t = firstType(ki);
        uint64_t w = 0;
        const bool has = integerWord(t, v.vt, &w);
        KIV_ASSERT(has && narrowWords(t)); // only asked for exact keys
        (void)has;
        // A signed value's word lies around the sign bit: moved down to 0.
        const bool isSigned = t == KIV_INT8 || t == KIV_INT16 || t == KIV_INT32;
        if (isSigned) w -= (uint64_t{1} << 63) - (uint64_t{1} << 31);
        KIV_ASSERT(w < kNarrowOrders);
        order = w + 1;
    }
    if (sch_elem_dir(sch_key_elem_c(ki, 0)) == KIV_REVERSE) order = kNarrowOrders - order;
    return order << kSlotBits | slot;
}

// The value's order in a packed word.
uint64_t packedOrder(const uint8_t *rec) {
    uint64_t w = 0;
    std::memcpy(&w, rec, sizeof w);
    return w >> kSlotBits;
}

uint64_t orderWord(SCH_KEY_INFO_C ki, const uint8_t *entry) {
    KIV_VALUE v{};
    if (sv_key_elem_from_buff(ki, 0, entry, &v) != sOKAY) return 0;
    uint64_t w = 0;
    if (v.status == vsOKAY) {
        const KIV_TYPE t = firstType(ki);
        const bool has = integerWord(t, v.vt, &w);
        KIV_ASSERT(has); // only asked for keys that have words
        (void)has;
        if (narrowWords(t)) {
            KIV_ASSERT(w < UINT64_MAX);
            ++w;
        }
    } else {
        KIV_ASSERT(v.status == vsNULL); // the stored form holds a value or NULL
    }
    return sch_elem_dir(sch_key_elem_c(ki, 0)) == KIV_REVERSE ? ~w : w;
}

bool uniqueKey(SCH_KEY_INFO_C ki) {
    const KIV_KEY_TYPE type = sch_key_type(ki);
    return type == KIV_KEY_TYPE_UNIQUE || type == KIV_KEY_TYPE_PRIMARY;
}

bool sortable(SCH_KEY_INFO_C ki) {
    const KIV_KEY_METHOD m = sch_key_method(ki);
    return m == KIV_KEY_METHOD_BTREE || m == KIV_KEY_METHOD_AVL;
}

// Whether the group fills a unique hash or R-tree key row by row: such a
// key stops the walk at its own first duplicate, so the group's unique
// B-tree and AVL keys fill row by row beside it, to stop where the rows
// would.
bool uniqueByRow(const RebuildGroup &grp) {
    for (KIV_KEY_INDEX k = 0; k < grp.numKeys; ++k) {
        const KEY_CURR *kc = grp.keys[k];
        if (kc != nullptr && indexed(sch_key_method(kc->ki)) && uniqueKey(kc->ki) && !sortable(kc->ki)) return true;
    }
    return false;
}

// Whether ki is built from its sorted entries in this group.
bool bulkBuilt(const RebuildGroup &grp, SCH_KEY_INFO_C ki) {
    return sortable(ki) && (!uniqueKey(ki) || !uniqueByRow(grp));
}

void closeSortedKey(SortedKey *sk, PSP_MEMTAG tag) {
    b_sortClose(sk->sort);
    if (sk->rec != nullptr) PSP_FREE_MEM(sk->rec, tag);
    if (sk->batch != nullptr) PSP_FREE_MEM(sk->batch, tag);
    if (sk->last != nullptr) PSP_FREE_MEM(sk->last, tag);
    *sk = SortedKey{};
}

// slotEnd: one past the table's highest slot.
KIV_RETCODE openSortedKey(KEY_INST_CURR *kic, PSP_MEMTAG tag, KIV_SLOT slotEnd, SortedKey *sk) {
    SCH_KEY_INFO_C ki = kic->kc->ki;
    sk->kic = kic;
    sk->len = sch_key_byte_len(ki);
    sk->idAt = kEntryAt + ((sk->len + 7u) & ~7u);
    sk->recSize = sk->idAt + static_cast<uint32_t>(sizeof(KIV_SLOT));
    sk->ordered = hasOrderWords(ki);
    sk->exact = exactWords(ki);
    sk->packed = sk->exact && slotEnd <= (KIV_SLOT{1} << kSlotBits);
    // Temporary files are numbered by the calling thread's counter.
    const B_SORTATTR attrs[] = {{nullptr, nullptr, nullptr}};
    KIV_TRY(b_sortOpen(attrs, kSortPages, tag, &sk->sort));
    // The order word, the entry and the slot, each a key of the sort unless
    // the word decides already: the entry is left out of the comparison
    // when the word is exact, the slot too when the word holds it. Every
    // field is described, compared or not: the record is as long as they.
    SORTDESCR fields[3]{};
    uint32_t keys = 0;
    fields[0].keyno = ++keys;
    fields[0].len = sizeof(uint64_t);
    fields[0].type = SORT_TYPE_UINT64;
    if (!sk->exact) {
        fields[1].pCmpFcn = reinterpret_cast<CMPFUNCTION>(reinterpret_cast<void (*)(void)>(compareEntries));
        fields[1].ctxt = kic;
        fields[1].keyno = ++keys;
    }
    fields[1].len = sk->len;
    fields[1].offset = kEntryAt;
    fields[1].type = SORT_TYPE_BYTES;
    if (!sk->packed) fields[2].keyno = ++keys;
    fields[2].len = sizeof(KIV_SLOT);
    fields[2].offset = sk->idAt;
    fields[2].type = SORT_TYPE_UINT64;
    const uint32_t n = 3;
    KIV_TRY(b_sortStart(sk->sort, n, fields));
    sk->rec = kiv::tagNewArray<uint8_t>(tag, sk->recSize);
    sk->batch = kiv::tagNewArray<uint8_t>(tag, size_t{sk->recSize} * kReadBatch, PSP_MEM_PLAIN);
    if (sk->rec == nullptr || sk->batch == nullptr) return eNOMEMORY;
    sk->unique = uniqueKey(ki);
    if (sk->unique && (sk->last = kiv::tagNewArray<uint8_t>(tag, sk->idAt, PSP_MEM_PLAIN)) == nullptr) return eNOMEMORY;
    return sOKAY;
}

// The row's entry into the key's sort; kic->tmpsv1 holds its value.
KIV_RETCODE storeEntry(SortedKey *sk, KIV_SLOT slot) {
    uint8_t *entry = sk->rec + kEntryAt;
    KIV_TRY(keyEntryBytes(sk->kic->tmpsv1, entry));
    const uint64_t word = sk->packed    ? packedWord(sk->kic->kc->ki, entry, slot)
                          : sk->ordered ? orderWord(sk->kic->kc->ki, entry)
                                        : 0;
    std::memcpy(sk->rec, &word, sizeof word);
    std::memcpy(sk->rec + sk->idAt, &slot, sizeof slot);
    KIV_TRY(b_sortStore(sk->rec, sk->sort));
    ++sk->count;
    return sOKAY;
}

// Hands out the sorted entries one by one.
KIV_RETCODE nextEntry(void *src, const void **data, KIV_SLOT *id) {
    auto *sk = static_cast<SortedKey *>(src);
    if (sk->next == sk->have) {
        sk->have = 0;
        sk->next = 0;
        const KIV_RETCODE rc = b_sortRead(kReadBatch, sk->batch, &sk->have, sk->sort);
        // The sort holds as many entries as the build takes.
        if (rc != sOKAY || sk->have == 0)
            return KIV_RAISE(sk->kic->kc->db->head.hErr, rc == sOKAY || rc == sNODATA ? eSYS_ERROR : rc, kFnBuild);
    }
    const uint8_t *rec = sk->batch + size_t{sk->next++} * sk->recSize;
    *data = rec + kEntryAt;
    std::memcpy(id, rec + sk->idAt, sizeof *id);
    if (sk->unique) {
        // Equal values sort next to each other; different order words are
        // different values, so only equal words are compared whole. Packed
        // words differ by their slots: only their values' orders count.
        if (sk->handed != 0) {
            const bool same =
                sk->packed ? packedOrder(sk->last) == packedOrder(rec)
                           : std::memcmp(sk->last, rec, kEntryAt) == 0 &&
                                 (sk->exact || compareEntries(sk->last + kEntryAt, rec + kEntryAt, sk->kic) == KIV_EQ);
            if (same) sk->twice = true;
        }
        std::memcpy(sk->last, rec, sk->idAt);
    }
    ++sk->handed;
    return sOKAY;
}

// An AVL key's rows linked in the order of its sorted entries.
KIV_RETCODE buildAvl(SortedKey *sk, PSP_MEMTAG tag, KIV_ERR hErr) {
    if (sk->count == 0) return sOKAY;
    auto *slots = kiv::tagNewArray<KIV_SLOT>(tag, sk->count, PSP_MEM_PLAIN);
    if (slots == nullptr) return KIV_RAISE(hErr, eNOMEMORY, kFnBuild);
    KIV_RETCODE rc = sOKAY;
    for (uint64_t i = 0; i < sk->count && rc == sOKAY; ++i) {
        const void *data = nullptr;
        rc = nextEntry(sk, &data, &slots[i]);
    }
    if (rc == sOKAY) rc = avl_build(sk->kic->kc->ki, slots, sk->count, tag, hErr, sk->kic->dbi);
    PSP_FREE_MEM(slots, tag);
    return rc;
}

// The sorted entries of one key made into its (empty) tree.
KIV_RETCODE buildFromSort(SortedKey *sk, PSP_MEMTAG tag) {
    KIV_ERR hErr = sk->kic->kc->db->head.hErr;
    if (const KIV_RETCODE rc = b_sortComplete(sk->sort); rc != sOKAY) return KIV_RAISE(hErr, rc, kFnBuild);
    if (sch_key_method(sk->kic->kc->ki) == KIV_KEY_METHOD_AVL) return buildAvl(sk, tag, hErr);
    return btree_build(&index_btree_fcns, sk->kic, sk->count, nextEntry, sk, hErr);
}

// The entries of one row in every key of the group that has an index and
// is not filled yet: a key built from sorted entries has them stored in its
// sort, any other gets them in its index.
KIV_RETCODE indexRow(const RebuildGroup &grp, KIV_UNO uno, KIV_ROW *row, KIV_SLOT slot, SortedKey *sorted) {
    KIV_ERR hErr = grp.db->head.hErr;
    for (KIV_KEY_INDEX k = 0; k < grp.numKeys; ++k) {
        KEY_CURR *kc = grp.keys[k];
        if (kc == nullptr || !indexed(sch_key_method(kc->ki)) || sorted[k].filled) continue;
        KEY_INST_CURR *kic = keyInstance(kc, uno);
        KIV_ASSERT(kic->dbi == &grp.db->db_inst[uno]);
        if (const KIV_RETCODE rc = sv_assign_from_row(kic->tmpsv1, row); rc != sOKAY)
            return KIV_RAISE(hErr, rc, kFnBuild);
        if (sorted[k].sort != nullptr) {
            if (const KIV_RETCODE rc = storeEntry(&sorted[k], slot); rc != sOKAY) return KIV_RAISE(hErr, rc, kFnBuild);
            continue;
        }
        // A unique key is tested before the row's own entry goes in.
        KIV_TRY(keyInsertEntry(kic, kic->tmpsv1, slot, hErr));
    }
    return sOKAY;
}

// Slots looked at in one step of the walk: the rows not cached among them
// are read from the file server in one call.
constexpr KIV_SLOT kWalkBatch = KIV_ITEMS_MAX;

// One step of the walk: what the cache knew of each slot, and the rows read
// for the walk alone (never entered in the cache: a build reads each row
// once, and a table larger than the cache would only push out what is
// there, each row an eviction).
struct WalkBatch {
    KIV_RETCODE cached[kWalkBatch]; // dio_row_cached's answer per slot
    KIV_DB_OBJ read[kWalkBatch];    // the rows read, at their slots' places
    READ_ITEM_INFO queue[kWalkBatch];
    uint32_t held; // slots of the step looked at, whose rows read are still held
};

// Frees the rows read for the step.
void dropRead(WalkBatch *b) {
    for (uint32_t i = 0; i < b->held; ++i) {
        if (b->cached[i] != sNOTFOUND) continue;
        dbobj_dstr(&b->read[i]);
        b->read[i] = KIV_DB_OBJ{};
    }
    b->held = 0;
}

// The walk's batch, its rows read freed however the walk ends (a raise
// under a catch frame unwinds through it).
class BatchGuard {
  public:
    explicit BatchGuard(PSP_MEMTAG tag) : tag_(tag), b_(kiv::tagNew<WalkBatch>(tag)) {}
    BatchGuard(const BatchGuard &) = delete;
    BatchGuard &operator=(const BatchGuard &) = delete;
    ~BatchGuard() {
        if (b_ == nullptr) return;
        dropRead(b_);
        PSP_FREE_MEM(b_, tag_);
    }
    WalkBatch *get() const { return b_; }

  private:
    PSP_MEMTAG tag_;
    WalkBatch *b_;
};

// Whether the walk's rows are wanted in the cache afterwards: an AVL key
// still to fill writes its links into every row, which reading the rows a
// second time would only make slower.
bool rowsWantedAfter(const RebuildGroup &grp, const SortedKey *sorted) {
    for (KIV_KEY_INDEX k = 0; k < grp.numKeys; ++k) {
        const KEY_CURR *kc = grp.keys[k];
        if (kc != nullptr && !sorted[k].filled && sch_key_method(kc->ki) == KIV_KEY_METHOD_AVL) return true;
    }
    return false;
}

// Indexes the live rows of slots first..first+n-1 in slot order: cached
// rows through the cache, held for reading, the others read in one call,
// into the cache when keep is set, else for the step alone.
KIV_RETCODE walkStep(const RebuildGroup &grp, KIV_UNO uno, SortedKey *sorted, bool reportNow, bool keep, KIV_SLOT first,
                     uint32_t n, KIV_SLOT next, WalkBatch *b) {
    KIV_ASSERT(n >= 1 && n <= kWalkBatch);
    KIV_ERR hErr = grp.db->head.hErr;
    DB_INSTANCE *dbi = &grp.db->db_inst[uno];
    KIV_ASSERT(b->held == 0);
    if (keep) {
        const KIV_RETCODE rc =
            dio_get_multiple_items(grp.ti, sch_tbl_drawer(grp.ti), first, static_cast<int32_t>(n - 1), hErr, dbi);
        if (rc != sOKAY && rc != eDELETED) return rc; // raised
    }
    uint32_t q = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const KIV_SLOT s = first + i;
        b->cached[i] = dio_row_cached(grp.ti, s, dbi);
        ++b->held;
        if (b->cached[i] != sNOTFOUND) continue;
        b->read[i] = KIV_DB_OBJ{};
        b->queue[q++] = READ_ITEM_INFO{s, KIV_FALSE, &b->read[i], nullptr};
    }
    KIV_RETCODE rc = q != 0 ? dio_read_rows(grp.ti, b->queue, q, hErr, dbi) : sOKAY;
    if (rc != sOKAY) rc = KIV_RAISE(hErr, rc, kFnBuild);
    for (uint32_t i = 0; i < n && rc == sOKAY; ++i) {
        const KIV_SLOT s = first + i;
        if (b->cached[i] == eDELETED) continue;
        if (b->cached[i] == sOKAY) {
            KIV_ROW *row = nullptr;
            kiv::ItemGuard h;
            KIV_DB_OBJ_STATUS status = KIV_DB_OBJ_STATUS_UNKNOWN;
            rc = dio_get_row(grp.ti, s, PGHOLD_R, &row, h.out(), &status, hErr, dbi);
            if (rc != sOKAY) break;
            // Left out of the cache by the rows indexed before it and read
            // again: deleted meanwhile only if the file lost it.
            if ((status & KIV_DB_OBJ_CONTENT) == 0) continue;
            rc = indexRow(grp, uno, row, s, sorted);
        } else {
            const KIV_DB_OBJ &o = b->read[i];
            if ((o.status & KIV_DB_OBJ_CONTENT) == 0) continue; // the file holds no row there
            KIV_ASSERT(o.type == KIV_DB_ROW_OBJ);
            rc = indexRow(grp, uno, const_cast<KIV_ROW *>(&o.obj.row), s, sorted);
        }
        if (rc == sOKAY && reportNow) report(grp, s, next);
    }
    dropRead(b);
    return rc;
}

// Walks the live rows of one member in slot order, reporting them as they
// are indexed unless the reports wait (replayReports). A row only gives its
// values: a cached one is held for reading (a write hold would make every
// row a change of the transaction for its commit to walk), one that is not
// is read with its neighbours and dropped once indexed (kept in the cache
// when an AVL build is to write it). The file server's runs of deleted
// slots are passed over.
KIV_RETCODE walkRows(const RebuildGroup &grp, KIV_UNO uno, SortedKey *sorted, bool reportNow) {
    KIV_DB db = grp.db;
    KIV_ERR hErr = db->head.hErr;
    DB_INSTANCE *dbi = &db->db_inst[uno];
    const KIV_DRAWER drawer = sch_tbl_drawer(grp.ti);
    KIV_SLOT next = 0;
    KIV_RETCODE rc = iz_getnext(drawer, &next, hErr, dbi);
    if (rc == sNOTFOUND) return sOKAY; // a drawer without item zero has no rows
    KIV_TRY(rc);
    const BatchGuard batch(db->head.mtag);
    if (batch.get() == nullptr) return KIV_RAISE(hErr, eNOMEMORY, kFnBuild);
    const bool keep = rowsWantedAfter(grp, sorted);
    for (KIV_SLOT slot = 1; slot < next;) {
        KIV_SLOT found = 0;
        rc = dio_get_next_non_deleted_item(drawer, slot, next - 1, &found, dbi);
        if (rc == sNOTFOUND) break;
        if (rc != sOKAY) return KIV_RAISE(hErr, rc, kFnBuild);
        KIV_ASSERT(found >= slot && found < next);
        const auto n = static_cast<uint32_t>(std::min<KIV_SLOT>(kWalkBatch, next - found));
        KIV_TRY(walkStep(grp, uno, sorted, reportNow, keep, found, n, next, batch.get()));
        slot = found + n;
    }
    return sOKAY;
}

// The reports a walk held back, once every row is indexed: the live rows
// whose slots are multiples of the frequency.
KIV_RETCODE replayReports(const RebuildGroup &grp, KIV_UNO uno) {
    if (grp.fcn == nullptr || grp.reportFrequency == 0) return sOKAY;
    KIV_ERR hErr = grp.db->head.hErr;
    DB_INSTANCE *dbi = &grp.db->db_inst[uno];
    const KIV_DRAWER drawer = sch_tbl_drawer(grp.ti);
    KIV_SLOT next = 0;
    KIV_RETCODE rc = iz_getnext(drawer, &next, hErr, dbi);
    if (rc == sNOTFOUND) return sOKAY;
    KIV_TRY(rc);
    for (KIV_SLOT s = grp.reportFrequency; s < next; s += grp.reportFrequency) {
        KIV_SLOT found = 0;
        rc = dio_get_next_non_deleted_item(drawer, s, s, &found, dbi);
        if (rc == sNOTFOUND) continue;
        if (rc != sOKAY) return KIV_RAISE(hErr, rc, kFnBuild);
        KIV_ASSERT(found >= s);
        if (found == s) report(grp, s, next); // a later slot: s itself is gone
    }
    return sOKAY;
}

// A unique key's sorted entries held a value twice: the group's unique
// sorted keys are emptied and filled row by row, which stops at the row
// an insertion would have refused, with its code. The others stay built.
KIV_RETCODE refillUniqueByRow(const RebuildGroup &grp, KIV_UNO uno, SortedKey *sorted, PSP_MEMTAG tag) {
    for (KIV_KEY_INDEX k = 0; k < grp.numKeys; ++k) {
        const bool again = sorted[k].unique;
        if (sorted[k].kic != nullptr) closeSortedKey(&sorted[k], tag);
        sorted[k].filled = !again;
        if (again) KIV_TRY(emptyIndex(grp, k, uno));
    }
    return walkRows(grp, uno, sorted, true);
}

// One member's keys: the rows walked, then each B-tree and AVL key built
// from its sorted entries.
KIV_RETCODE buildMember(const RebuildGroup &grp, KIV_UNO uno, SortedKey *sorted, PSP_MEMTAG tag) {
    KIV_ERR hErr = grp.db->head.hErr;
    KIV_SLOT slotEnd = 0;
    const KIV_RETCODE nrc = iz_getnext(sch_tbl_drawer(grp.ti), &slotEnd, hErr, &grp.db->db_inst[uno]);
    if (nrc != sOKAY && nrc != sNOTFOUND) return nrc; // raised
    bool anyUnique = false;
    for (KIV_KEY_INDEX k = 0; k < grp.numKeys; ++k) {
        const KEY_CURR *kc = grp.keys[k];
        if (kc == nullptr || !bulkBuilt(grp, kc->ki)) continue;
        if (const KIV_RETCODE rc = openSortedKey(keyInstance(grp.keys[k], uno), tag, slotEnd, &sorted[k]); rc != sOKAY)
            return KIV_RAISE(hErr, rc, kFnBuild);
        anyUnique = anyUnique || sorted[k].unique;
    }
    KIV_TRY(walkRows(grp, uno, sorted, !anyUnique));
    bool twice = false;
    for (KIV_KEY_INDEX k = 0; k < grp.numKeys; ++k) {
        if (sorted[k].sort == nullptr) continue;
        KIV_TRY(buildFromSort(&sorted[k], tag));
        KIV_ASSERT(sorted[k].handed == sorted[k].count); // the build took every entry
        twice = twice || sorted[k].twice;
    }
    if (twice) return refillUniqueByRow(grp, uno, sorted, tag);
    return anyUnique ? replayReports(grp, uno) : sOKAY;
}

KIV_RETCODE dbiBuildKeysForTable(const RebuildGroup &grp, KIV_UNO uno) {
    KIV_DB db = grp.db;
    const PSP_MEMTAG tag = db->head.mtag;
    auto *sorted = kiv::tagNewArray<SortedKey>(tag, grp.numKeys);
    if (sorted == nullptr) return KIV_RAISE(db->head.hErr, eNOMEMORY, kFnBuild);
    const KIV_RETCODE rc = buildMember(grp, uno, sorted, tag);
    for (KIV_KEY_INDEX k = 0; k < grp.numKeys; ++k)
        if (sorted[k].kic != nullptr) closeSortedKey(&sorted[k], tag);
    PSP_FREE_MEM(sorted, tag);
    return rc;
}

KIV_RETCODE rebuildKeysForTable(const RebuildGroup &grp) {
    KIV_ASSERT(grp.ti != nullptr && grp.keys != nullptr);
    KIV_TRY(removeExistingKeys(grp));
    for (KIV_UNO u = 0; u < grp.db->no_of_unions; ++u) KIV_TRY(dbiBuildKeysForTable(grp, u));
    return sOKAY;
}

KIV_RETCODE runPlan(RebuildPlan *plan, uint32_t numKeys, const KIV_KEY_ID *keyIds, KIV_BOOL_T checkLocks,
                    uint64_t reportFrequency, KIV_REBUILD_INDEX_REPORT_FCN fcn) {
    KIV_DB db = plan->db;
    for (uint32_t i = 0; i < numKeys; ++i) {
        SCH_KEY_INFO_C ki = nullptr;
        KIV_TRY(key_check(keyIds[i], &ki, db));
        KIV_ASSERT(ki != nullptr);
        KIV_TRY(addKey(plan, ki, reportFrequency, fcn));
    }
    KIV_ASSERT(plan->count <= numKeys);
    KIV_TRY(checkMethods(plan));
    if (checkLocks != KIV_FALSE) KIV_TRY(checkRebuildLocks(plan));
    for (uint32_t g = 0; g < plan->count; ++g) KIV_TRY(rebuildKeysForTable(plan->groups[g]));
    return sOKAY;
}

} // namespace

KIV_RETCODE dbRebuildKeys(KIV_DB db, uint32_t numKeys, const KIV_KEY_ID *keyIds, KIV_BOOL_T checkLocks,
                          uint64_t reportFrequency, KIV_REBUILD_INDEX_REPORT_FCN fcn) {
    KIV_ASSERT(db != nullptr);
    if (numKeys == 0) return sOKAY;
    if (keyIds == nullptr) return KIV_RAISE(db->head.hErr, eINVNULLARG, "dbRebuildKeys");
    RebuildPlan plan{db, nullptr, 0, db->head.mtag};
    plan.groups = kiv::tagNewArray<RebuildGroup>(plan.tag, numKeys);
    if (plan.groups == nullptr) return KIV_RAISE(db->head.hErr, eNOMEMORY, "dbRebuildKeys");
    const KIV_RETCODE rc = runPlan(&plan, numKeys, keyIds, checkLocks, reportFrequency, fcn);
    // Positions over the keys are void whatever happened to the indexes.
    for (uint32_t g = 0; g < plan.count; ++g)
        for (KIV_KEY_INDEX k = 0; k < plan.groups[g].numKeys; ++k)
            if (const KEY_CURR *kc = plan.groups[g].keys[k]; kc != nullptr) key_reset(kc->ki, db);
    freePlan(&plan);
    return rc;
}
