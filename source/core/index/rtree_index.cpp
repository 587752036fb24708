// rtree_index.cpp - the R-tree index's boxes, node reads and changes:
// insertion with choice of subtree by least growth of a sphere-based volume
// and Guttman's linear split, deletion with reinsertion of underfull nodes,
// and the root that moves when it splits or shrinks.
//
// Every change reads nodes for writing, changes them in place and ends with
// dio_write, so it joins the running mark. A split takes its new node before
// it changes the full one, so that an allocation failure leaves the node as
// it was; the working copy and the reinsert list live in the currency.
#include <cmath>
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"

namespace {

// Volume of the unit n-ball, n = 0..3 (0 for n = 0 on purpose: a box of no
// dimension has no volume).
constexpr double kUnitBall[R_TREE_MAX_DIMS + 1] = {0.0, 2.0, 3.141593, 4.188790};

// A box is stored as all its lows, then all its highs, so one of two dimensions is {xlo, ylo, xhi,
// yhi}, 4 numbers. b[d] and b[dims + d] are the two ends of dimension d throughout.
size_t coords(uint16_t dims) { return size_t{2} * dims; }

void copyBox(uint16_t dims, KIV_RTREE_BOUNDARY *dst, const KIV_RTREE_BOUNDARY *src) {
    std::memcpy(dst, src, coords(dims) * sizeof(KIV_RTREE_BOUNDARY));
}

// The empty box has low 1 above high -1, which no box accepted by validBox can have. It serves as
// the starting value when boxes are added up, because rtreeCombineBoundary ignores an empty
// operand.
void emptyBox(uint16_t dims, KIV_RTREE_BOUNDARY *b) {
    for (uint16_t d = 0; d < dims; ++d) {
        b[d] = 1.0;
        b[dims + d] = -1.0;
    }
}

// Looking at the first dimension is enough, since emptyBox inverts every dimension at once.
bool isEmpty(uint16_t dims, const KIV_RTREE_BOUNDARY *b) { return dims == 0 || b[0] > b[dims]; }

// Low equal to high passes, so points and flat boxes can be indexed.
bool validBox(uint16_t dims, const KIV_RTREE_BOUNDARY *b) {
    for (uint16_t d = 0; d < dims; ++d)
        if (!(b[d] <= b[dims + d])) return false; // NaN is refused too
    return true;
}

// A new empty node at the next free slot, held for writing.
KIV_RETCODE newNode(R_TREE_CURR *curr, uint16_t level, KIV_SLOT *slot, KIV_RTREE_NODE **node, ITEMHNDL *handle,
                    KIV_ERR hErr) {
    // The node comes back empty and not yet written. The caller fills it and ends with write() on
    // the guard that took the handle. dim has to be set before the first appendEntry, because
    // rtreeEntryBox computes its stride from it.
    KIV_TRY(dio_allocNextSlot(sch_key_drawer_ndx(curr->ki), slot, hErr, curr->dbi));
    KIV_TRY(dio_new_rtree_node(curr->ki, *slot, node, handle, hErr, curr->dbi));
    KIV_ASSERT(*node != nullptr && (*node)->used == 0 && (*node)->slotData != nullptr);
    (*node)->level = level;
    (*node)->dim = curr->dims;
    (*node)->slot = *slot;
    return sOKAY;
}

void appendEntry(KIV_RTREE_NODE *node, KIV_SLOT id, const KIV_RTREE_BOUNDARY *box) {
    KIV_ASSERT(node->used < R_TREE_MAX_ENTRIES);
    node->slotData->ids[node->used] = id;
    copyBox(node->dim, rtreeEntryBox(node, node->used), box);
    ++node->used;
}

// Closes the gap and keeps the order of the rest. With 5 entries and i = 1, entries 2 to 4 move
// down to 1 to 3 and place 4 is zeroed. Indexes above i shift, so a caller looping over the
// entries must stop or adjust.
void removeEntry(KIV_RTREE_NODE *node, uint32_t i) {
    KIV_ASSERT(i < node->used && node->used <= R_TREE_MAX_ENTRIES);
    const uint32_t after = node->used - i - 1u;
    const size_t n = coords(node->dim);
    std::memmove(&node->slotData->ids[i], &node->slotData->ids[i + 1], after * sizeof(KIV_SLOT));
    // The source is reached by adding n to the address of box i. Asking rtreeEntryBox for i + 1
    // would fail its assertion when i is the last place of a full node.
    std::memmove(rtreeEntryBox(node, i), rtreeEntryBox(node, i) + n, after * n * sizeof(KIV_RTREE_BOUNDARY));
    --node->used;
    node->slotData->ids[node->used] = 0;
    std::memset(rtreeEntryBox(node, node->used), 0, n * sizeof(KIV_RTREE_BOUNDARY));
}

// The working copy is packed by the tree's own dims, as node boxes are, and not by
// R_TREE_MAX_COORDS. That is what lets nodeAddSlotData fill it with a single memcpy.
const KIV_RTREE_BOUNDARY *branchBox(const R_TREE_CURR *curr, uint32_t i) {
    return &curr->branch.boundary[i * coords(curr->dims)];
}

// Puts entry i of the working copy into group g.
void findGroup(R_TREE_CURR *curr, uint32_t i, int32_t g) {
    KIV_RTREE_PARTITION *p = &curr->partition;
    KIV_ASSERT(!p->taken[i] && (g == 0 || g == 1));
    p->taken[i] = KIV_TRUE;
    p->partition[i] = g;
    // The first entry must replace the group's box. A box of zeros is not empty to isEmpty (0 > 0
    // is false), so combining with it would stretch the group to the origin.
    if (p->count[g] == 0)
        copyBox(curr->dims, p->bounding[g], branchBox(curr, i));
    else
        rtreeCombineBoundary(curr->dims, p->bounding[g], branchBox(curr, i), p->bounding[g]);
    // partitionLinear subtracts this stored volume when it works out growth, so it has to follow
    // every change of the box.
    p->area[g] = rtreeBoundarySphericalVolume(curr->dims, p->bounding[g]);
    ++p->count[g];
}

// Guttman's linear split of the 33 entries of the working copy.
void partitionLinear(R_TREE_CURR *curr) {
    const uint16_t dims = curr->dims;
    KIV_RTREE_PARTITION *p = &curr->partition;
    *p = KIV_RTREE_PARTITION{};
    p->total = R_TREE_SPLIT_ENTRIES;
    p->minfill = curr->minfill;
    // -1 means not yet assigned; nodeAddSlotData asserts that none is left after the split.
    for (int32_t &g : p->partition) g = -1;

    // Seeds: the pair that lies farthest apart, relative to the extent of
    // everything, in one dimension.
    double best = -HUGE_VAL;
    uint32_t seed0 = 0, seed1 = 0;
    for (uint16_t d = 0; d < dims; ++d) {
        // hiLow is the entry with the highest low end, loHigh the one with the lowest high end.
        // For [0,1], [4,5] and [9,10] these are the third and the first, and the separation is (9
        // - 1) / 10 = 0.8. It is negative when all the boxes overlap in this dimension.
        uint32_t hiLow = 0, loHigh = 0;
        for (uint32_t i = 1; i < R_TREE_SPLIT_ENTRIES; ++i) {
            if (branchBox(curr, i)[d] > branchBox(curr, hiLow)[d]) hiLow = i;
            if (branchBox(curr, i)[dims + d] < branchBox(curr, loHigh)[dims + d]) loHigh = i;
        }
        double width = curr->boundingSplit[dims + d] - curr->boundingSplit[d];
        // Zero width means that all boxes share one coordinate here. Dividing by 1 gives a
        // separation of 0, where 0 / 0 would give NaN.
        if (width == 0.0) width = 1.0;
        const double sep = (branchBox(curr, hiLow)[d] - branchBox(curr, loHigh)[dims + d]) / width;
        if (sep > best || d == 0) {
            best = sep;
            seed0 = loHigh;
            seed1 = hiLow;
        }
    }
    // One entry can be both seeds: among [0,10], [4,5] and [1,9], the second has the highest low
    // and the lowest high. Placing it twice would fail the assertion in findGroup, so both groups
    // then start empty and the loop below fills them.
    if (seed0 != seed1) {
        findGroup(curr, seed0, 0);
        findGroup(curr, seed1, 1);
    }
    // A group that reaches this count takes no more, which leaves at least minfill entries for the
    // other. With a minfill of 10 the limit would be 33 - 10 = 23. This works only while minfill
    // is at most 16, half of the 33 entries.
    const int32_t most = p->total - p->minfill;
    for (uint32_t i = 0; i < R_TREE_SPLIT_ENTRIES; ++i) {
        if (p->taken[i]) continue;
        if (p->count[0] >= most) {
            findGroup(curr, i, 1);
            continue;
        }
        if (p->count[1] >= most) {
            findGroup(curr, i, 0);
            continue;
        }
        double growth[2];
        for (int g = 0; g < 2; ++g) {
            // An empty group has no box to grow, so the entry's own volume counts as the growth.
            // This happens only when no seeds were placed.
            if (p->count[g] == 0) {
                growth[g] = rtreeBoundarySphericalVolume(dims, branchBox(curr, i));
            } else {
                KIV_RTREE_BOUNDARY c[R_TREE_MAX_COORDS];
                rtreeCombineBoundary(dims, p->bounding[g], branchBox(curr, i), c);
                growth[g] = rtreeBoundarySphericalVolume(dims, c) - p->area[g];
            }
        }
        // Equal growth goes to the group of smaller volume, then to the one with fewer entries,
        // then to group 1. For 33 identical points every volume is 0 and there are no seeds, so
        // the entries alternate from group 1 on and end as 16 in group 0 and 17 in group 1.
        int32_t g = 1;
        if (growth[0] < growth[1])
            g = 0;
        else if (growth[0] == growth[1]) {
            if (p->area[0] < p->area[1])
                g = 0;
            else if (p->area[0] == p->area[1] && p->count[0] < p->count[1])
                g = 0;
        }
        findGroup(curr, i, g);
    }
    KIV_ASSERT(p->count[0] + p->count[1] == p->total);
    KIV_ASSERT(p->count[0] >= p->minfill && p->count[1] >= p->minfill);
}

// Adds (id, box) to node, held for writing. A full node splits: the new
// node (same level) is written and its slot returned in *sibling (0 when
// no split happened). node stays held either way.
KIV_RETCODE nodeAddSlotData(R_TREE_CURR *curr, KIV_RTREE_NODE *node, KIV_SLOT id, const KIV_RTREE_BOUNDARY *box,
                            KIV_SLOT *sibling, KIV_ERR hErr) {
    *sibling = 0;
    // The changed node is not written here, with or without a split; addBoundary does that once
    // this returns.
    if (node->used < R_TREE_MAX_ENTRIES) {
        appendEntry(node, id, box);
        return sOKAY;
    }
    KIV_ASSERT(node->used == R_TREE_MAX_ENTRIES);
    // The new node first: failing here changes nothing.
    KIV_SLOT nslot = 0;
    KIV_RTREE_NODE *nnode = nullptr;
    kiv::ItemGuard nh;
    KIV_TRY(newNode(curr, node->level, &nslot, &nnode, nh.out(), hErr));

    const uint16_t dims = curr->dims;
    const size_t n = coords(dims);
    std::memcpy(curr->branch.ids, node->slotData->ids, R_TREE_MAX_ENTRIES * sizeof(KIV_SLOT));
    std::memcpy(curr->branch.boundary, rtreeEntryBox(node, 0), R_TREE_MAX_ENTRIES * n * sizeof(KIV_RTREE_BOUNDARY));
    // The new entry takes the last place of the working copy, one more than a node can hold, so it
    // is split on equal terms with the old ones.
    curr->branch.ids[R_TREE_MAX_ENTRIES] = id;
    std::memcpy(&curr->branch.boundary[R_TREE_MAX_ENTRIES * n], box, n * sizeof(KIV_RTREE_BOUNDARY));
    // partitionLinear divides by the extent of this box, so it must cover all 33 entries before
    // the call.
    copyBox(dims, curr->boundingSplit, curr->branch.boundary);
    for (uint32_t i = 1; i < R_TREE_SPLIT_ENTRIES; ++i)
        rtreeCombineBoundary(dims, curr->boundingSplit, branchBox(curr, i), curr->boundingSplit);

    partitionLinear(curr);

    // Emptied only now that the working copy holds everything. Group 0 goes back into this node,
    // so the slot its parent names stays valid, and group 1 goes to the new one.
    node->used = 0;
    std::memset(node->slotData->ids, 0, sizeof node->slotData->ids);
    std::memset(rtreeEntryBox(node, 0), 0, R_TREE_MAX_ENTRIES * n * sizeof(KIV_RTREE_BOUNDARY));
    for (uint32_t i = 0; i < R_TREE_SPLIT_ENTRIES; ++i) {
        const int32_t g = curr->partition.partition[i];
        KIV_ASSERT(g == 0 || g == 1);
        appendEntry(g == 0 ? node : nnode, curr->branch.ids[i], branchBox(curr, i));
    }
    // *sibling is set only after this write succeeds, so a failed write never hands the caller a
    // slot to link.
    KIV_TRY(nh.write());
    *sibling = nslot;
    curr->reshaped = KIV_TRUE; // half of the entries moved to the new node
    return sOKAY;
}

// Least growth of the sphere volume, then least volume, then the first.
uint32_t chooseSubtree(const KIV_RTREE_NODE *node, const KIV_RTREE_BOUNDARY *box) {
    // An empty node also yields 0, which is no valid entry, so addBoundary refuses such a node
    // before calling.
    uint32_t best = 0;
    double bestGrowth = HUGE_VAL, bestVolume = HUGE_VAL;
    for (uint32_t i = 0; i < node->used; ++i) {
        KIV_RTREE_BOUNDARY c[R_TREE_MAX_COORDS];
        const KIV_RTREE_BOUNDARY *e = rtreeEntryBox(node, i);
        rtreeCombineBoundary(node->dim, e, box, c);
        const double vol = rtreeBoundarySphericalVolume(node->dim, e);
        const double growth = rtreeBoundarySphericalVolume(node->dim, c) - vol;
        // The first entry is taken whatever its growth, so that best and its figures always belong
        // together, even if the arithmetic gives infinity or NaN.
        if (i == 0 || growth < bestGrowth || (growth == bestGrowth && vol < bestVolume)) {
            best = i;
            bestGrowth = growth;
            bestVolume = vol;
        }
    }
    return best;
}

KIV_RETCODE coverageOf(R_TREE_CURR *curr, KIV_SLOT slot, uint16_t level, KIV_RTREE_BOUNDARY *cover, KIV_ERR hErr) {
    KIV_RTREE_NODE *n = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(dbi_rtree_read_node(curr, slot, level, PGHOLD_R, &n, h.out(), hErr));
    rtreeNodeGetCoverage(n, cover);
    return sOKAY;
}

// Inserts below node slot (of level, or any level for the root at depth 0)
// at the target level; *sibling the slot of a node split off it.
KIV_RETCODE addBoundary(R_TREE_CURR *curr, KIV_SLOT slot, uint16_t level, uint32_t depth, uint16_t target,
                        const KIV_RTREE_BOUNDARY *box, KIV_SLOT id, KIV_SLOT *sibling, KIV_ERR hErr) {
    *sibling = 0;
    // Bounds the recursion, and with it the number of nodes held at once: each call keeps its node
    // held for writing until the calls below it return.
    if (depth >= R_TREE_MAX_DEPTH) return KIV_RAISE(hErr, eDBCORRUPTED, "rtreeAddBoundary");
    KIV_RTREE_NODE *node = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(dbi_rtree_read_node(curr, slot, level, PGHOLD_W, &node, h.out(), hErr));
    KIV_RETCODE rc = sOKAY;
    if (node->level < target) {
        // The tree is lower than the entry's level: only a damaged tree.
        rc = KIV_RAISE(hErr, eDBCORRUPTED, "rtreeAddBoundary");
    } else if (node->level == target) {
        // The target is level 0 for a new index entry. It is higher when reinsertNodes puts back
        // the children of an inner node, whose subtrees must hang at their old level to keep all
        // leaves at one depth.
        rc = nodeAddSlotData(curr, node, id, box, sibling, hErr);
    } else if (node->used == 0) {
        rc = KIV_RAISE(hErr, eDBCORRUPTED, "rtreeAddBoundary");
    } else {
        const uint32_t i = chooseSubtree(node, box);
        const KIV_SLOT child = node->slotData->ids[i];
        const uint16_t clevel = static_cast<uint16_t>(node->level - 1u);
        KIV_SLOT split = 0;
        rc = addBoundary(curr, child, clevel, depth + 1, target, box, id, &split, hErr);
        if (rc == sOKAY && split == 0) {
            // Without a split the child gained just this box, so widening its entry keeps it the
            // exact cover without reading the child again.
            rtreeCombineBoundary(node->dim, rtreeEntryBox(node, i), box, rtreeEntryBox(node, i));
        } else if (rc == sOKAY) {
            KIV_RTREE_BOUNDARY cover[R_TREE_MAX_COORDS];
            // The split took entries away from the child, so its box may have shrunk and is
            // computed afresh. This must come before nodeAddSlotData, which may split this node
            // too and move entry i elsewhere.
            rc = coverageOf(curr, child, clevel, rtreeEntryBox(node, i), hErr);
            if (rc == sOKAY) rc = coverageOf(curr, split, clevel, cover, hErr);
            if (rc == sOKAY) rc = nodeAddSlotData(curr, node, split, cover, sibling, hErr);
        }
    }
    if (rc != sOKAY) return rc;
    return h.write();
}

// Removes (box, id) below slot; sNOTFOUND when no leaf holds it.
KIV_RETCODE deleteBoundary(R_TREE_CURR *curr, KIV_SLOT slot, uint16_t level, uint32_t depth,
                           const KIV_RTREE_BOUNDARY *box, KIV_SLOT id, KIV_ERR hErr) {
    if (depth >= R_TREE_MAX_DEPTH) return KIV_RAISE(hErr, eDBCORRUPTED, "rtreeDeleteBoundary");
    KIV_RTREE_NODE *node = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(dbi_rtree_read_node(curr, slot, level, PGHOLD_W, &node, h.out(), hErr));
    const size_t bytes = coords(curr->dims) * sizeof(KIV_RTREE_BOUNDARY);
    // An entry matches only if its id and every byte of its box agree, so the caller must pass the
    // box as it was inserted; -0.0 does not match 0.0. Of several identical entries, one is
    // removed per call.
    if (node->level == 0) {
        for (uint32_t i = 0; i < node->used; ++i) {
            if (node->slotData->ids[i] == id && std::memcmp(rtreeEntryBox(node, i), box, bytes) == 0) {
                removeEntry(node, i);
                return h.write();
            }
        }
        return sNOTFOUND;
    }
    const uint16_t clevel = static_cast<uint16_t>(node->level - 1u);
    // Stays sNOTFOUND if no child's box meets the one sought.
    KIV_RETCODE rc = sNOTFOUND;
    for (uint32_t i = 0; i < node->used; ++i) {
        // Sibling boxes may overlap, so several children can qualify. A child that reports
        // sNOTFOUND sends the search on to the next; any other error ends it.
        if (!rtreeBoundaryOverlap(curr->dims, rtreeEntryBox(node, i), box)) continue;
        const KIV_SLOT child = node->slotData->ids[i];
        rc = deleteBoundary(curr, child, clevel, depth + 1, box, id, hErr);
        if (rc == sNOTFOUND) continue;
        if (rc != sOKAY) break;
        KIV_RTREE_NODE *cn = nullptr;
        kiv::ItemGuard ch;
        rc = dbi_rtree_read_node(curr, child, clevel, PGHOLD_R, &cn, ch.out(), hErr);
        if (rc != sOKAY) break;
        // The parent judges its child after the removal below, so the root is never put on the
        // list; rtreeDelete deals with it. A child with too few entries loses its place here but
        // remains stored until reinsertNodes has moved its contents.
        if (cn->used < curr->minfill) {
            KIV_ASSERT(curr->numReinsert < R_TREE_MAX_DEPTH);
            // At most one node per level of the path is added, hence the bound by depth. Lower
            // nodes are added first, as the recursion unwinds, and reinsertNodes takes them from
            // the end, highest level first.
            curr->reinsert[curr->numReinsert++] = child;
            curr->reshaped = KIV_TRUE; // its entries go in anew, anywhere
            removeEntry(node, i);
        } else {
            // Removing an entry can shrink the child, so its box is replaced by the exact cover,
            // which rtree_check demands.
            rtreeNodeGetCoverage(cn, rtreeEntryBox(node, i));
        }
        ch.release();
        return h.write();
    }
    return rc;
}

// Inserts the entries of every node on the reinsert list again at their
// level and deletes the node.
KIV_RETCODE reinsertNodes(R_TREE_CURR *curr, KIV_ERR hErr) {
    while (curr->numReinsert > 0) {
        const KIV_SLOT slot = curr->reinsert[--curr->numReinsert];
        KIV_RTREE_NODE *node = nullptr;
        kiv::ItemGuard h;
        // The list keeps slots only, so the level is read from the node itself.
        KIV_TRY(dbi_rtree_read_node(curr, slot, R_TREE_NO_PATH, PGHOLD_R, &node, h.out(), hErr));
        // A copy: inserting may split nodes and so must not see this one held.
        const uint16_t used = node->used, level = node->level;
        KIV_SLOT ids[R_TREE_MAX_ENTRIES];
        KIV_RTREE_BOUNDARY boxes[R_TREE_MAX_ENTRIES * R_TREE_MAX_COORDS];
        const size_t n = coords(curr->dims);
        std::memcpy(ids, node->slotData->ids, used * sizeof(KIV_SLOT));
        std::memcpy(boxes, rtreeEntryBox(node, 0), used * n * sizeof(KIV_RTREE_BOUNDARY));
        h.release();
        // Each entry returns at the level of the node it came from. The ids in a level 1 node name
        // leaves, so they go into another level 1 node and the leaves stay at level 0.
        for (uint16_t i = 0; i < used; ++i) KIV_TRY(rtreeInsert(curr, &boxes[i * n], level, ids[i], hErr));
        // Read again for writing, as the first hold was given up before the inserts. No parent
        // refers to this node any more, since deleteBoundary took its entry out.
        KIV_TRY(dbi_rtree_read_node(curr, slot, level, PGHOLD_W, &node, h.out(), hErr));
        KIV_TRY(h.remove(hErr));
    }
    return sOKAY;
}

} // namespace

// Points into the node itself, so it may be used only while the node is held, and writing through
// it changes the node. The index is checked against the capacity and not against used, because
// appendEntry and removeEntry address the place just past the last entry.
KIV_RTREE_BOUNDARY *rtreeEntryBox(const KIV_RTREE_NODE *node, uint32_t i) {
    KIV_ASSERT(node != nullptr && node->slotData != nullptr && i < R_TREE_MAX_ENTRIES);
    return &node->slotData->boundary[i * coords(node->dim)];
}

// The volume of the ball around the box, with half the diagonal as radius. For {0, 0, 6, 8} the
// half extents are 3 and 4, the radius is 5 and the result 3.141593 * 25 = 78.54. A flat box such
// as {0, 0, 6, 0} still gets 28.27, where its plain area would be 0, so growth can be compared for
// flat boxes too.
double rtreeBoundarySphericalVolume(uint16_t dims, const KIV_RTREE_BOUNDARY *b) {
    KIV_ASSERT(dims <= R_TREE_MAX_DIMS);
    if (isEmpty(dims, b)) return 0.0;
    double x = 0.0;
    for (uint16_t d = 0; d < dims; ++d) {
        const double h = (b[dims + d] - b[d]) / 2.0;
        x += h * h;
    }
    return kUnitBall[dims] * std::pow(std::sqrt(x), dims);
}

void rtreeCombineBoundary(uint16_t dims, const KIV_RTREE_BOUNDARY *b1, const KIV_RTREE_BOUNDARY *b2,
                          KIV_RTREE_BOUNDARY *result) {
    // An empty box must not enter the comparison below: its 1 and -1 would turn [5,7] into [1,7].
    // If both are empty, so is the result.
    if (isEmpty(dims, b1)) {
        // result may be one of the operands, as many callers have it, and memcpy must not be given
        // overlapping memory.
        if (result != b2) copyBox(dims, result, b2);
        return;
    }
    if (isEmpty(dims, b2)) {
        if (result != b1) copyBox(dims, result, b1);
        return;
    }
    for (uint16_t d = 0; d < dims; ++d) {
        result[d] = b1[d] < b2[d] ? b1[d] : b2[d];
        result[dims + d] = b1[dims + d] > b2[dims + d] ? b1[dims + d] : b2[dims + d];
    }
}

// Shared edges count as inside, and a NaN on either side gives false.
bool rtreeBoundaryContains(uint16_t dims, const KIV_RTREE_BOUNDARY *outer, const KIV_RTREE_BOUNDARY *inner) {
    for (uint16_t d = 0; d < dims; ++d) {
        const double lo = outer[d], hi = outer[dims + d];
        if (!(lo <= inner[d] && inner[d] <= hi && lo <= inner[dims + d] && inner[dims + d] <= hi)) return false;
    }
    return true;
}

// Boxes that only touch overlap: [0,2] and [2,5] share the point 2.
bool rtreeBoundaryOverlap(uint16_t dims, const KIV_RTREE_BOUNDARY *a, const KIV_RTREE_BOUNDARY *b) {
    for (uint16_t d = 0; d < dims; ++d)
        if (!(a[d] <= b[dims + d] && b[d] <= a[dims + d])) return false;
    return true;
}

// A node without entries gives the empty box. Callers may pass an entry of the parent node as
// cover, which updates the parent in place.
void rtreeNodeGetCoverage(const KIV_RTREE_NODE *node, KIV_RTREE_BOUNDARY *cover) {
    emptyBox(node->dim, cover);
    for (uint32_t i = 0; i < node->used; ++i) rtreeCombineBoundary(node->dim, cover, rtreeEntryBox(node, i), cover);
}

KIV_RETCODE rtree_curr_init(R_TREE_CURR *curr, SCH_KEY_INFO_C ki, DB_INSTANCE *dbi, KIV_ERR hErr) {
    KIV_ASSERT(curr != nullptr && ki != nullptr && dbi != nullptr);
    *curr = R_TREE_CURR{};
    curr->ki = ki;
    curr->dbi = dbi;
    curr->pathlevel = R_TREE_NO_PATH;
    // Split, delete and rtree_check all take the minimum from here, so that they agree on when a
    // node is underfull.
    curr->minfill = R_TREE_MIN_FILL;
    // One array column of 2, 4 or 6 numbers; a scalar column (no elements)
    // would make boxes of no dimension.
    const KIV_RETCODE rc = dio_rtree_dims(ki, &curr->dims);
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, "rtree_curr_init");
    return sOKAY;
}

// The array must already be in box order, lows before highs; two dimensions need exactly 4
// elements. Whether each low is at most its high is checked later, in rtreeInsert.
KIV_RETCODE getBoundaryFromValue(const R_TREE_CURR *curr, const KIV_VALUE *val, KIV_RTREE_BOUNDARY *box, KIV_ERR hErr) {
    const uint32_t n = 2u * curr->dims;
    if (val == nullptr || val->elts != n || val->vt.pv == nullptr)
        return KIV_RAISE(hErr, eDDL_BADRTREELEN, "getBoundaryFromValue");
    for (uint32_t i = 0; i < n; ++i) {
        switch (val->type) {
            case KIV_INT8:
                box[i] = val->vt.i8a[i];
                break;
            case KIV_UINT8:
                box[i] = val->vt.u8a[i];
                break;
            case KIV_INT16:
                box[i] = val->vt.i16a[i];
                break;
            case KIV_UINT16:
                box[i] = val->vt.u16a[i];
                break;
            case KIV_INT32:
                box[i] = val->vt.i32a[i];
                break;
            case KIV_UINT32:
                box[i] = val->vt.u32a[i];
                break;
            case KIV_INT64:
                // Integers beyond 2^53 are rounded: 9007199254740993 becomes 9007199254740992.
                // Insert and delete both convert here, so the byte comparison in deleteBoundary
                // still finds the entry.
                box[i] = static_cast<double>(val->vt.i64a[i]);
                break;
            case KIV_UINT64:
                box[i] = static_cast<double>(val->vt.u64a[i]);
                break;
            case KIV_FLOAT:
                box[i] = val->vt.fa[i];
                break;
            case KIV_DOUBLE:
                box[i] = val->vt.da[i];
                break;
            default:
                return KIV_RAISE(hErr, eTYPEMISMATCH, "getBoundaryFromValue");
        }
    }
    return sOKAY;
}

KIV_RETCODE dbi_rtree_read_node(R_TREE_CURR *curr, KIV_SLOT slot, uint16_t level, KIV_HOLD hold, KIV_RTREE_NODE **pnode,
                                ITEMHNDL *phandle, KIV_ERR hErr) {
    static const char kFn[] = "dbi_rtree_read_node";
    KIV_ASSERT(hold != NOPGHOLD && pnode != nullptr && phandle != nullptr);
    *pnode = nullptr;
    *phandle = nullptr;
    if (slot == 0) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    KIV_RTREE_NODE *n = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_rtree_node(curr->ki, slot, hold, &n, h.out(), &st, hErr, curr->dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || n == nullptr) return KIV_RAISE(hErr, eDELETED, kFn);
    // The entry array and count are tested first, because the loop below relies on both. Passing
    // R_TREE_NO_PATH accepts any level, for a root or a listed node whose level the caller does
    // not know yet.
    bool bad = n->slotData == nullptr || n->used > R_TREE_MAX_ENTRIES || n->dim != curr->dims ||
               n->level >= R_TREE_MAX_DEPTH || (level != R_TREE_NO_PATH && n->level != level);
    // In an inner node the ids are slots of other nodes, so 0 or the node's own slot means damage.
    // Ids in a leaf are not looked at.
    for (uint32_t i = 0; !bad && n->level > 0 && i < n->used; ++i) {
        const KIV_SLOT c = n->slotData->ids[i];
        bad = c == 0 || c == slot;
    }
    // The outputs are filled only past this point. Until handOff the local guard owns the hold,
    // and afterwards the caller does.
    if (bad) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    *pnode = n;
    *phandle = h.handOff();
    return sOKAY;
}

// Inserts and deletes can move the root, so it is looked up for each operation and not kept in the
// currency.
KIV_RETCODE rtree_root(R_TREE_CURR *curr, KIV_SLOT *root, KIV_ERR hErr) {
    *root = 0;
    KIV_TRY(iz_getRtreeRoot(sch_key_drawer_ndx(curr->ki), root, curr->dbi));
    if (*root == 0) return KIV_RAISE(hErr, eDBCORRUPTED, "rtree_root");
    return sOKAY;
}

KIV_RETCODE rtreeInsert(R_TREE_CURR *curr, const KIV_RTREE_BOUNDARY *box, uint16_t level, KIV_SLOT id, KIV_ERR hErr) {
    KIV_ASSERT(curr->dims >= 1 && curr->dims <= R_TREE_MAX_DIMS);
    if (!validBox(curr->dims, box)) return KIV_RAISE(hErr, eINVBOUNDARYVAL, "rtreeInsert");
    KIV_SLOT root = 0, sibling = 0;
    KIV_TRY(rtree_root(curr, &root, hErr));
    KIV_TRY(addBoundary(curr, root, R_TREE_NO_PATH, 0, level, box, id, &sibling, hErr));
    if (sibling == 0) return sOKAY;

    // The root split: a new root one level up over both halves.
    KIV_RTREE_NODE *old = nullptr;
    kiv::ItemGuard oh;
    // After the split the old root keeps part of its entries, so its cover must be computed anew.
    KIV_TRY(dbi_rtree_read_node(curr, root, R_TREE_NO_PATH, PGHOLD_R, &old, oh.out(), hErr));
    const uint16_t oldLevel = old->level;
    KIV_RTREE_BOUNDARY c0[R_TREE_MAX_COORDS], c1[R_TREE_MAX_COORDS];
    rtreeNodeGetCoverage(old, c0);
    oh.release();
    // dbi_rtree_read_node refuses levels from R_TREE_MAX_DEPTH up, so a root that high could never
    // be read again.
    if (oldLevel + 1u >= R_TREE_MAX_DEPTH) return KIV_RAISE(hErr, eDBCORRUPTED, "rtreeInsert");
    KIV_TRY(coverageOf(curr, sibling, oldLevel, c1, hErr));
    KIV_SLOT nslot = 0;
    KIV_RTREE_NODE *nroot = nullptr;
    kiv::ItemGuard nh;
    KIV_TRY(newNode(curr, static_cast<uint16_t>(oldLevel + 1u), &nslot, &nroot, nh.out(), hErr));
    appendEntry(nroot, root, c0);
    appendEntry(nroot, sibling, c1);
    // The new root is written before it is registered, so if the write fails the registered root
    // is still the old one.
    KIV_TRY(nh.write());
    return iz_setRtreeRoot(sch_key_drawer_ndx(curr->ki), nslot, hErr, curr->dbi);
}

KIV_RETCODE rtree_insert(R_TREE_CURR *curr, const KIV_VALUE *val, KIV_SLOT id, KIV_ERR hErr) {
    KIV_RTREE_BOUNDARY box[R_TREE_MAX_COORDS];
    KIV_TRY(getBoundaryFromValue(curr, val, box, hErr));
    return rtreeInsert(curr, box, 0, id, hErr);
}

KIV_RETCODE rtreeDelete(R_TREE_CURR *curr, const KIV_RTREE_BOUNDARY *box, KIV_SLOT id, KIV_ERR hErr) {
    KIV_ASSERT(curr->dims >= 1 && curr->dims <= R_TREE_MAX_DIMS);
    KIV_SLOT root = 0;
    KIV_TRY(rtree_root(curr, &root, hErr));
    // The list lives in the currency and outlasts this call, so it is cleared at the start and
    // again on each way out.
    curr->numReinsert = 0;
    const KIV_RETCODE rc = deleteBoundary(curr, root, R_TREE_NO_PATH, 0, box, id, hErr);
    // sNOTFOUND passes through here as well; in that case no node has been changed.
    if (rc != sOKAY) {
        curr->numReinsert = 0;
        return rc;
    }
    const KIV_RETCODE rr = reinsertNodes(curr, hErr);
    curr->numReinsert = 0;
    KIV_TRY(rr);

    // A root of one child gives way to it (the reinsertion may have split
    // nodes, so this is looked at last).
    for (uint32_t depth = 0; depth < R_TREE_MAX_DEPTH; ++depth) {
        KIV_TRY(rtree_root(curr, &root, hErr));
        KIV_RTREE_NODE *node = nullptr;
        kiv::ItemGuard h;
        KIV_TRY(dbi_rtree_read_node(curr, root, R_TREE_NO_PATH, PGHOLD_W, &node, h.out(), hErr));
        // A leaf root stays even when it is empty, which is how an empty tree is kept.
        if (node->level == 0 || node->used != 1) return sOKAY;
        const KIV_SLOT child = node->slotData->ids[0];
        // The child becomes the root before the old root is removed, so the registered slot does
        // not name a removed node in between.
        const KIV_RETCODE ri = iz_setRtreeRoot(sch_key_drawer_ndx(curr->ki), child, hErr, curr->dbi);
        if (ri != sOKAY) return ri;
        KIV_TRY(h.remove(hErr));
    }
    // Each round lowers the root by one level, so a sound tree reaches a leaf within the loop's
    // limit.
    return KIV_RAISE(hErr, eDBCORRUPTED, "rtreeDelete");
}

KIV_RETCODE rtree_delete(R_TREE_CURR *curr, const KIV_VALUE *val, KIV_SLOT id, KIV_ERR hErr) {
    KIV_RTREE_BOUNDARY box[R_TREE_MAX_COORDS];
    KIV_TRY(getBoundaryFromValue(curr, val, box, hErr));
    return rtreeDelete(curr, box, id, hErr);
}
