// rtree_test.cpp - B_RT: the first split, searches by overlap and
// containment with forward and backward walks, deletes that dissolve nodes,
// nearest neighbours, refusals, random operations against a plain list of
// rectangles (fixed seeds, the tree's invariants asserted after every
// operation), inserts and deletes under allocation failure, and the mutex of
// a synchronised tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fault_loop.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "base/containers/rtree.h"

namespace {

using Coords = std::vector<B_RTREE_BOUNDARY>;

struct Entry {
    Coords rect;
    uint64_t val;
    bool operator<(const Entry &o) const { return std::tie(rect, val) < std::tie(o.rect, o.val); }
    bool operator==(const Entry &o) const { return rect == o.rect && val == o.val; }
};

// A tree of `dim` dimensions, destroyed with the fixture. Unless `pooled`,
// the tree takes nodes from its memory one at a time rather than in slabs,
// so that a change that needs a node no earlier change freed makes an
// allocation of its own that the fault loops can fail. The sanitizer build
// reports a read of a freed node either way.
struct Tree {
    B_RT t = nullptr;
    uint32_t dim;
    explicit Tree(uint32_t d, uint32_t flags = 0, bool pooled = false) : dim(d) {
        EXPECT_EQ(sOKAY, B_RT_CREATE("test", flags, d, nullptr, &t));
        if (t != nullptr && !pooled) t->slabNodes = 1;
    }
    ~Tree() { b_rtDestroy(t); }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    KIV_RETCODE add(Entry e) {
        B_RTREE_VAL v{e.val, e.rect.data()};
        return b_rtAdd(t, &v);
    }
    KIV_RETCODE del(Entry e) {
        B_RTREE_VAL v{e.val, e.rect.data()};
        return b_rtDelete(t, &v);
    }
    uint64_t count() const {
        uint64_t n = 0;
        EXPECT_EQ(sOKAY, b_rtCount(t, &n));
        return n;
    }
    // The entries a walk returns, in walk order.
    std::vector<Entry> walk(const KIV_SPATIAL_CRITERIA *c, bool forward) {
        std::vector<Entry> out;
        Coords buf(2 * dim);
        B_RTREE_VAL v{0, buf.data()};
        KIV_RETCODE rc = forward ? b_rtFirstCriteria(t, c, &v) : b_rtLastCriteria(t, c, &v);
        while (rc == sOKAY) {
            out.push_back(Entry{buf, v.val});
            rc = forward ? b_rtNextCriteria(t, c, &v) : b_rtPrevCriteria(t, c, &v);
        }
        EXPECT_EQ(sNOTFOUND, rc);
        return out;
    }
    std::vector<Entry> search(KIV_SPATIAL_CODE code, Coords q) {
        KIV_SPATIAL_CRITERIA c{};
        c.val.boundary = q.data();
        c.code = code;
        return walk(&c, true);
    }
    // Asserted invariants, the validation code and the count.
    void sound(size_t expected) {
        b_rtCheck(t);
        EXPECT_EQ(sOKAY, b_rtValidate(t));
        EXPECT_EQ(expected, count());
    }
};

std::vector<Entry> sorted(std::vector<Entry> v) {
    std::sort(v.begin(), v.end());
    return v;
}

bool overlaps(const Coords &r, const Coords &q, uint32_t d) {
    for (uint32_t i = 0; i < d; ++i)
        if (r[i] > q[d + i] || q[i] > r[d + i]) return false;
    return true;
}

bool contains(const Coords &r, const Coords &q, uint32_t d) {
    for (uint32_t i = 0; i < d; ++i)
        if (r[i] > q[i] || q[d + i] > r[d + i]) return false;
    return true;
}

// Squared distance with 64-bit gaps, the reference for the tree's answer.
uint64_t dist(const Coords &p, const Coords &r, uint32_t d) {
    uint64_t s = 0;
    for (uint32_t i = 0; i < d; ++i) {
        const int64_t x = p[i];
        const uint64_t g =
            x < r[i] ? static_cast<uint64_t>(r[i] - x) : (x > r[d + i] ? static_cast<uint64_t>(x - r[d + i]) : 0);
        const uint64_t sq = g * g;
        s = s > UINT64_MAX - sq ? UINT64_MAX : s + sq;
    }
    return s;
}

struct Knn {
    KIV_RETCODE rc;
    std::vector<Entry> found;
};

Knn nearest(Tree &tr, Coords point, uint32_t k) {
    KIV_KNN_CRITERIA c{point.data(), k};
    std::vector<Coords> bufs(k, Coords(2 * tr.dim));
    std::vector<B_RTREE_VAL> vals(k);
    for (uint32_t i = 0; i < k; ++i) vals[i].boundary = bufs[i].data();
    uint32_t n = 99;
    Knn out{b_rtFindNearestNeighbors(tr.t, &c, &n, vals.data()), {}};
    for (uint32_t i = 0; i < n && i < k; ++i) out.found.push_back(Entry{bufs[i], vals[i].val});
    return out;
}

// Every node, depth first: level, fill, rectangles, values. Two trees dump
// alike only when their shapes are the same.
void dumpNode(const B_RTREE *t, const B_RTREE_NODE *n, std::string &s) {
    s += "(" + std::to_string(n->level) + ":" + std::to_string(n->used);
    for (uint32_t i = 0; i < n->used; ++i) {
        s += " [";
        for (uint32_t k = 0; k < 2 * t->dim; ++k) s += std::to_string(n->boundary[i * 2 * t->dim + k]) + ",";
        s += "]";
        if (n->level == 0)
            s += std::to_string(n->data[i]);
        else
            dumpNode(t, n->children[i], s);
    }
    s += ")";
}

std::string dumpTree(const B_RTREE *t) {
    std::string s = "count " + std::to_string(t->count) + " ";
    dumpNode(t, t->root, s);
    return s;
}

Coords box(std::initializer_list<B_RTREE_BOUNDARY> c) { return Coords(c); }

// ---- creation --------------------------------------------------------------

TEST(RTreeCreate, RefusesDimensionsOutsideTheSphereTable) {
    B_RT t = reinterpret_cast<B_RT>(&t);
    EXPECT_EQ(eINVFCNARG, B_RT_CREATE("x", 0, 0, nullptr, &t));
    EXPECT_EQ(nullptr, t);
    EXPECT_EQ(eINVFCNARG, B_RT_CREATE("x", 0, 21, nullptr, &t));
    EXPECT_EQ(eINVNULLARG, B_RT_CREATE("x", 0, 2, nullptr, nullptr));
    for (uint32_t d : {1u, 20u}) {
        Tree tr(d);
        ASSERT_NE(nullptr, tr.t);
        Coords r(2 * d, 5);
        EXPECT_EQ(sOKAY, tr.add(Entry{r, 1}));
        tr.sound(1);
    }
}

TEST(RTreeCreate, CopiesTheNameAndMakesAMutexOnlyForFlagOne) {
    char name[] = "mine";
    B_RT t = nullptr;
    ASSERT_EQ(sOKAY, B_RT_CREATE(name, 0, 2, nullptr, &t));
    name[0] = 'X';
    EXPECT_STREQ("mine", t->name);
    EXPECT_EQ(PSP_SEM_INVALID, t->sem);
    EXPECT_EQ(B_RTREE_MINFILL, t->minfill);
    b_rtDestroy(t);
    ASSERT_EQ(sOKAY, B_RT_CREATE(nullptr, B_RT_SYNC, 2, nullptr, &t));
    EXPECT_NE(PSP_SEM_INVALID, t->sem);
    b_rtDestroy(t);
    b_rtDestroy(nullptr);
}

TEST(RTreeCreate, EmptyTreeAndNullArguments) {
    Tree tr(2);
    tr.sound(0);
    B_RTREE_VAL v{};
    Coords buf(4);
    v.boundary = buf.data();
    EXPECT_EQ(sNOTFOUND, b_rtFirstCriteria(tr.t, nullptr, &v));
    EXPECT_EQ(sNOTFOUND, tr.del(Entry{box({0, 0, 1, 1}), 1}));

    EXPECT_EQ(eINVNULLARG, b_rtAdd(nullptr, &v));
    EXPECT_EQ(eINVNULLARG, b_rtAdd(tr.t, nullptr));
    B_RTREE_VAL noRect{1, nullptr};
    EXPECT_EQ(eINVNULLARG, b_rtAdd(tr.t, &noRect));
    EXPECT_EQ(eINVNULLARG, b_rtDelete(tr.t, &noRect));
    EXPECT_EQ(eINVNULLARG, b_rtFirstCriteria(tr.t, nullptr, nullptr));
    KIV_SPATIAL_CRITERIA noQuery{};
    noQuery.code = KIV_OVERLAP;
    EXPECT_EQ(eINVNULLARG, b_rtFirstCriteria(tr.t, &noQuery, &v));
    EXPECT_EQ(eINVNULLARG, b_rtCount(tr.t, nullptr));
    EXPECT_EQ(eINVNULLARG, b_rtCount(nullptr, nullptr));
    EXPECT_EQ(eINVNULLARG, b_rtValidate(nullptr));
    uint32_t n = 0;
    KIV_KNN_CRITERIA noPoint{nullptr, 1};
    EXPECT_EQ(eINVNULLARG, b_rtFindNearestNeighbors(tr.t, &noPoint, &n, &v));
    EXPECT_EQ(eINVNULLARG, b_rtFindNearestNeighbors(nullptr, nullptr, &n, &v));
}

// ---- insert and shape ---------------------------------------------------------

TEST(RTreeShape, ThirtyThirdRectangleSplitsTheRootLeaf) {
    Tree tr(2);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(sOKAY, tr.add(Entry{box({i * 10, 0, i * 10 + 5, 5}), uint64_t(i)}));
    EXPECT_EQ(0, tr.t->root->level);
    EXPECT_EQ(32u, tr.t->root->used);
    ASSERT_EQ(sOKAY, tr.add(Entry{box({320, 0, 325, 5}), 32}));
    const B_RTREE_NODE *root = tr.t->root;
    ASSERT_EQ(1, root->level);
    ASSERT_EQ(2u, root->used);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(0, root->children[i]->level);
        EXPECT_GE(root->children[i]->used, B_RTREE_MINFILL);
    }
    // Seeds: along x the first square has the least upper bound and the
    // last the greatest lower one. Each square in turn grows the first
    // group's cover less than it would the second's, until the first group
    // holds 33 - 10 = 23; the last ten go to the second group, in the new
    // node.
    const std::vector<uint64_t> first(root->children[0]->data, root->children[0]->data + root->children[0]->used);
    const std::vector<uint64_t> second(root->children[1]->data, root->children[1]->data + root->children[1]->used);
    std::vector<uint64_t> want0(23), want1(10);
    for (uint64_t i = 0; i < 23; ++i) want0[i] = i;
    for (uint64_t i = 0; i < 10; ++i) want1[i] = 23 + i;
    EXPECT_EQ(want0, first);
    EXPECT_EQ(want1, second);
    EXPECT_EQ(box({0, 0, 225, 5}), Coords(root->boundary, root->boundary + 4));
    EXPECT_EQ(box({230, 0, 325, 5}), Coords(root->boundary + 4, root->boundary + 8));
    tr.sound(33);
}

TEST(RTreeShape, UndefinedRectangleIsRefusedAndTheTreeKeptAsItWas) {
    Tree tr(2);
    ASSERT_EQ(sOKAY, tr.add(Entry{box({0, 0, 4, 4}), 1}));
    const std::string before = dumpTree(tr.t);
    // First lower bound above the first upper bound: undefined.
    EXPECT_EQ(eINVBOUNDARYVAL, tr.add(Entry{box({5, 0, 4, 4}), 2}));
    EXPECT_EQ(before, dumpTree(tr.t));
    // Inverted in another dimension only: a defined rectangle, stored,
    // covered by its parents and found like any other (the overlap test
    // compares each lower bound with the other's upper bound).
    ASSERT_EQ(sOKAY, tr.add(Entry{box({0, 9, 4, 7}), 3}));
    EXPECT_EQ(1u, tr.search(KIV_OVERLAP, box({1, 7, 1, 9})).size());
    EXPECT_EQ(0u, tr.search(KIV_OVERLAP, box({1, 8, 1, 8})).size());
    EXPECT_EQ(sOKAY, tr.del(Entry{box({0, 9, 4, 7}), 3}));
    tr.sound(1);
}

// ---- searches ------------------------------------------------------------------

class RTreeSearch : public ::testing::Test {
  protected:
    Tree tr{2};
    // A 10 x 10 grid of 3 x 3 squares on a pitch of 10, values 100 * x + y,
    // so the tree has a few levels to prune through.
    void SetUp() override {
        for (int x = 0; x < 10; ++x)
            for (int y = 0; y < 10; ++y)
                ASSERT_EQ(sOKAY, tr.add(Entry{box({x * 10, y * 10, x * 10 + 3, y * 10 + 3}), uint64_t(100 * x + y)}));
        tr.sound(100);
    }
    static std::vector<uint64_t> values(const std::vector<Entry> &v) {
        std::vector<uint64_t> out;
        for (const Entry &e : v) out.push_back(e.val);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(RTreeSearch, OverlapCountsTouchingBoundaries) {
    // Touches square (2,3) at its upper x bound and square (3,3) at its
    // lower one, overlapping neither's inside.
    EXPECT_EQ((std::vector<uint64_t>{203, 303}), values(tr.search(KIV_OVERLAP, box({23, 31, 30, 32}))));
    // A single point on a corner.
    EXPECT_EQ((std::vector<uint64_t>{505}), values(tr.search(KIV_OVERLAP, box({53, 53, 53, 53}))));
    // In the gaps between squares.
    EXPECT_TRUE(tr.search(KIV_OVERLAP, box({4, 4, 9, 9})).empty());
    EXPECT_EQ(100u, tr.search(KIV_ALL, box({0, 0, 0, 0})).size());
    EXPECT_EQ(100u, tr.walk(nullptr, true).size());
}

TEST_F(RTreeSearch, ContainsFindsEnclosingRectanglesNotInnerOnes) {
    ASSERT_EQ(sOKAY, tr.add(Entry{box({0, 0, 50, 50}), 9000}));
    ASSERT_EQ(sOKAY, tr.add(Entry{box({41, 41, 42, 42}), 9001}));
    // The query lies inside square (4,4) and the big rectangle; the small one
    // lies inside the query and is not reported.
    EXPECT_EQ((std::vector<uint64_t>{404, 9000}), values(tr.search(KIV_CONTAINS, box({40, 40, 43, 43}))));
    // A query reaching out of square (4,4) is contained by the big one only.
    EXPECT_EQ((std::vector<uint64_t>{9000}), values(tr.search(KIV_CONTAINS, box({40, 40, 44, 43}))));
    // Any other code matches nothing.
    EXPECT_TRUE(tr.search(static_cast<KIV_SPATIAL_CODE>(3), box({0, 0, 99, 99})).empty());
}

// A code outside the enumeration, as a C caller can store it, is read as an
// integer (never loaded as an enumeration value) and matches nothing, in
// either direction.
TEST_F(RTreeSearch, CodesOutsideTheEnumerationMatchNothing) {
    Coords q = box({0, 0, 99, 99});
    for (uint32_t raw : {4u, 99u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(raw);
        KIV_SPATIAL_CRITERIA c{};
        c.val.boundary = q.data();
        memcpy(&c.code, &raw, sizeof raw);
        EXPECT_TRUE(tr.walk(&c, true).empty());
        EXPECT_TRUE(tr.walk(&c, false).empty());
    }
}

TEST_F(RTreeSearch, BackwardWalkIsTheForwardOneReversedAndStepsTurn) {
    KIV_SPATIAL_CRITERIA c{};
    Coords q = box({15, 15, 65, 45});
    c.val.boundary = q.data();
    c.code = KIV_OVERLAP;
    std::vector<Entry> fwd = tr.walk(&c, true);
    std::vector<Entry> back = tr.walk(&c, false);
    ASSERT_EQ(15u, fwd.size()); // x 2..6, y 2..4
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(fwd, back);

    // Next, then prev, returns to where the walk was.
    Coords buf(4);
    B_RTREE_VAL v{0, buf.data()};
    ASSERT_EQ(sOKAY, b_rtFirstCriteria(tr.t, &c, &v));
    ASSERT_EQ(sOKAY, b_rtNextCriteria(tr.t, &c, &v));
    ASSERT_EQ(sOKAY, b_rtNextCriteria(tr.t, &c, &v));
    EXPECT_EQ(fwd[2].val, v.val);
    ASSERT_EQ(sOKAY, b_rtPrevCriteria(tr.t, &c, &v));
    EXPECT_EQ(fwd[1].val, v.val);
    EXPECT_EQ(fwd[1].rect, buf);
    // A null rectangle buffer takes the value alone.
    B_RTREE_VAL only{0, nullptr};
    ASSERT_EQ(sOKAY, b_rtPrevCriteria(tr.t, &c, &only));
    EXPECT_EQ(fwd[0].val, only.val);
    EXPECT_EQ(sNOTFOUND, b_rtPrevCriteria(tr.t, &c, &v));
    EXPECT_EQ(sNOTFOUND, b_rtNextCriteria(tr.t, &c, &v));
}

TEST_F(RTreeSearch, ValidateFindsABrokenCoverAndAStrayChild) {
    B_RTREE_NODE *root = tr.t->root;
    ASSERT_GT(root->level, 0);
    B_RTREE_BOUNDARY saved = root->boundary[2];
    root->boundary[2] += 1; // branch 0's upper x no longer its child's cover
    EXPECT_EQ(eINVVARINT, b_rtValidate(tr.t));
    root->boundary[2] = saved;
    EXPECT_EQ(sOKAY, b_rtValidate(tr.t));
    B_RTREE_NODE *leaf = root;
    while (leaf->level > 0) leaf = leaf->children[0];
    leaf->children[B_RTREE_BRANCHES - 1] = root;
    EXPECT_EQ(eINVVARINT, b_rtValidate(tr.t));
    leaf->children[B_RTREE_BRANCHES - 1] = nullptr;
    root->children[root->used] = leaf; // a child past the used branches
    EXPECT_EQ(eINVVARINT, b_rtValidate(tr.t));
    root->children[root->used] = nullptr;
    tr.sound(100);
}

TEST_F(RTreeSearch, AChangeEndsTheWalk) {
    B_RTREE_VAL v{0, nullptr};
    EXPECT_EQ(eINVFCNSEQ, b_rtNextCriteria(tr.t, nullptr, &v)); // never started
    ASSERT_EQ(sOKAY, b_rtFirstCriteria(tr.t, nullptr, &v));
    ASSERT_EQ(sOKAY, tr.add(Entry{box({1, 1, 2, 2}), 1}));
    EXPECT_EQ(eINVFCNSEQ, b_rtNextCriteria(tr.t, nullptr, &v));
    ASSERT_EQ(sOKAY, b_rtLastCriteria(tr.t, nullptr, &v));
    ASSERT_EQ(sOKAY, tr.del(Entry{box({1, 1, 2, 2}), 1}));
    EXPECT_EQ(eINVFCNSEQ, b_rtPrevCriteria(tr.t, nullptr, &v));
}

// ---- delete ----------------------------------------------------------------------

TEST(RTreeDelete, NeedsTheExactRectangleAndValue) {
    Tree tr(2);
    ASSERT_EQ(sOKAY, tr.add(Entry{box({0, 0, 4, 4}), 7}));
    ASSERT_EQ(sOKAY, tr.add(Entry{box({0, 0, 4, 4}), 7})); // a duplicate is a second entry
    EXPECT_EQ(sNOTFOUND, tr.del(Entry{box({0, 0, 4, 4}), 8}));
    EXPECT_EQ(sNOTFOUND, tr.del(Entry{box({0, 0, 4, 5}), 7}));
    EXPECT_EQ(sOKAY, tr.del(Entry{box({0, 0, 4, 4}), 7}));
    tr.sound(1);
    EXPECT_EQ(sOKAY, tr.del(Entry{box({0, 0, 4, 4}), 7}));
    EXPECT_EQ(sNOTFOUND, tr.del(Entry{box({0, 0, 4, 4}), 7}));
    tr.sound(0);
}

TEST(RTreeDelete, LeafLeftWithNineIsDissolvedAndEveryEntryStaysFindable) {
    Tree tr(2);
    std::vector<Entry> all;
    for (int i = 0; i < 33; ++i) {
        all.push_back(Entry{box({i * 10, 0, i * 10 + 5, 5}), uint64_t(i)});
        ASSERT_EQ(sOKAY, tr.add(all.back()));
    }
    // The split leaves 23 and 10 (see above); bring the smaller leaf to the
    // minimum fill (it is there already), then delete one more.
    const B_RTREE_NODE *root = tr.t->root;
    ASSERT_EQ(1, root->level);
    const B_RTREE_NODE *small =
        root->children[0]->used <= root->children[1]->used ? root->children[0] : root->children[1];
    auto remove = [&](uint64_t v) {
        const auto it = std::find_if(all.begin(), all.end(), [v](const Entry &e) { return e.val == v; });
        ASSERT_NE(all.end(), it);
        ASSERT_EQ(sOKAY, tr.del(*it));
        all.erase(it);
    };
    while (small->used > B_RTREE_MINFILL) {
        remove(small->data[small->used - 1]);
        tr.sound(all.size());
    }
    ASSERT_EQ(2u, tr.t->root->used);
    remove(small->data[0]);
    // The nine went into the other leaf, which now holds 32, and the root,
    // left with that one branch, gave way to it.
    tr.sound(all.size());
    EXPECT_EQ(0, tr.t->root->level);
    EXPECT_EQ(32u, tr.t->root->used);
    EXPECT_EQ(sorted(all), sorted(tr.walk(nullptr, true)));
    for (const Entry &e : all) {
        std::vector<Entry> hit = tr.search(KIV_CONTAINS, e.rect);
        EXPECT_NE(hit.end(), std::find(hit.begin(), hit.end(), e)) << e.val;
    }
}

// ---- nearest neighbours -------------------------------------------------------

TEST_F(RTreeSearch, NearestNeighboursStartInsideAndGoOutward) {
    // Inside square (4,4): it first, then its neighbours at distance 7^2.
    Knn k = nearest(tr, box({41, 42}), 3);
    ASSERT_EQ(sOKAY, k.rc);
    ASSERT_EQ(3u, k.found.size());
    EXPECT_EQ(404u, k.found[0].val);
    EXPECT_EQ(box({40, 40, 43, 43}), k.found[0].rect);
    EXPECT_EQ(0u, dist(box({41, 42}), k.found[0].rect, 2));
    // Squares (3,4) and (4,5) lie 8 away; (4,3) and (5,4) 9.
    EXPECT_EQ(64u, dist(box({41, 42}), k.found[1].rect, 2));
    EXPECT_EQ(64u, dist(box({41, 42}), k.found[2].rect, 2));
    EXPECT_EQ((std::vector<uint64_t>{304, 405}), values({k.found[1], k.found[2]}));
    Knn five = nearest(tr, box({41, 42}), 5);
    ASSERT_EQ(5u, five.found.size());
    EXPECT_EQ(81u, dist(box({41, 42}), five.found[3].rect, 2));
    EXPECT_EQ(81u, dist(box({41, 42}), five.found[4].rect, 2));
}

TEST(RTreeNeighbours, FewerEntriesThanAskedAndNone) {
    Tree tr(2);
    EXPECT_TRUE(nearest(tr, box({0, 0}), 4).found.empty());
    ASSERT_EQ(sOKAY, tr.add(Entry{box({10, 10, 20, 20}), 1}));
    ASSERT_EQ(sOKAY, tr.add(Entry{box({-20, -20, -10, -10}), 2}));
    Knn k = nearest(tr, box({0, 0}), 5);
    ASSERT_EQ(sOKAY, k.rc);
    ASSERT_EQ(2u, k.found.size());
    // Equal distance: the later candidate comes first.
    EXPECT_EQ(2u, k.found[0].val);
    Coords p = box({0, 0});
    KIV_KNN_CRITERIA zero{p.data(), 0};
    uint32_t n = 7;
    EXPECT_EQ(sOKAY, b_rtFindNearestNeighbors(tr.t, &zero, &n, nullptr));
    EXPECT_EQ(0u, n);
}

// Ties at the edge of a full candidate set: an entry as far as the farthest
// candidate replaces it, and the farthest of equals is the earliest, so of
// entries at one distance the last ones met are kept, the latest first. In a
// single leaf the entries are met in insertion order.
TEST(RTreeNeighbours, TiesKeepTheLatestEntriesLatestFirst) {
    Tree tr(2);
    // Values 1 to 8 lie 5 from the origin (squared 25), value 9 covers it,
    // value 10 lies farther.
    const std::vector<Coords> ring = {box({5, 0, 5, 0}),   box({0, 5, 0, 5}),    box({-5, 0, -5, 0}),
                                      box({0, -5, 0, -5}), box({3, 4, 3, 4}),    box({4, -3, 4, -3}),
                                      box({-3, 4, -3, 4}), box({-4, -3, -4, -3})};
    ASSERT_EQ(sOKAY, tr.add(Entry{box({20, 20, 21, 21}), 10}));
    for (size_t i = 0; i < ring.size(); ++i) ASSERT_EQ(sOKAY, tr.add(Entry{ring[i], i + 1}));
    ASSERT_EQ(sOKAY, tr.add(Entry{box({-1, -1, 1, 1}), 9}));
    const struct {
        uint32_t k;
        std::vector<uint64_t> want;
    } cases[] = {
        {1, {9}},
        {2, {9, 8}},
        {4, {9, 8, 7, 6}},
        {9, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {10, {9, 8, 7, 6, 5, 4, 3, 2, 1, 10}},
        {50, {9, 8, 7, 6, 5, 4, 3, 2, 1, 10}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.k);
        Knn got = nearest(tr, box({0, 0}), c.k);
        ASSERT_EQ(sOKAY, got.rc);
        std::vector<uint64_t> vals;
        for (const Entry &e : got.found) vals.push_back(e.val);
        EXPECT_EQ(c.want, vals);
    }
}

// Searches for more neighbours than a small search keeps room for, between
// small ones, over a tree of a few levels: each answer is the k nearest
// distances of a brute-force scan.
TEST(RTreeNeighbours, LargeAndSmallSearchesAlternate) {
    Tree tr(2);
    std::mt19937 rng(99);
    std::vector<Entry> list;
    for (uint64_t i = 0; i < 2000; ++i) {
        const auto x = static_cast<B_RTREE_BOUNDARY>(rng() % 5000), y = static_cast<B_RTREE_BOUNDARY>(rng() % 5000);
        list.push_back(Entry{box({x, y, x + static_cast<B_RTREE_BOUNDARY>(rng() % 40), y + 3}), i});
        ASSERT_EQ(sOKAY, tr.add(list.back()));
    }
    const Coords point = box({2500, 2400});
    std::vector<uint64_t> all;
    for (const Entry &e : list) all.push_back(dist(point, e.rect, 2));
    std::sort(all.begin(), all.end());
    for (uint32_t k : {5u, 700u, 3u, 1999u, 2000u, 4000u, 12u}) {
        SCOPED_TRACE(k);
        Knn got = nearest(tr, point, k);
        ASSERT_EQ(sOKAY, got.rc);
        std::vector<uint64_t> mine;
        for (const Entry &e : got.found) mine.push_back(dist(point, e.rect, 2));
        EXPECT_EQ(std::vector<uint64_t>(all.begin(),
                                        all.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(k, all.size()))),
                  mine);
    }
}

// Gaps far beyond 46,340 square beyond 32 bits; the distances must still
// order the rectangles by how far they really are.
TEST(RTreeNeighbours, LargeGapsOrderCorrectly) {
    Tree tr(2);
    ASSERT_EQ(sOKAY, tr.add(Entry{box({100000, 0, 100001, 1}), 1}));         // gap 100,000
    ASSERT_EQ(sOKAY, tr.add(Entry{box({70000, 0, 70001, 1}), 2}));           // gap 70,000
    ASSERT_EQ(sOKAY, tr.add(Entry{box({2000000000, 0, 2000000001, 1}), 3})); // gap 2e9
    ASSERT_EQ(sOKAY, tr.add(Entry{box({-2147483647 - 1, 0, -2000000000, 1}), 4}));
    Knn k = nearest(tr, box({0, 0}), 4);
    ASSERT_EQ(sOKAY, k.rc);
    std::vector<uint64_t> order;
    for (const Entry &e : k.found) order.push_back(e.val);
    EXPECT_EQ((std::vector<uint64_t>{2, 1, 4, 3}), order);
    // The corners of the coordinate range: squares of 2^32 - 1 that no sum
    // may wrap.
    Tree far(2);
    ASSERT_EQ(sOKAY, far.add(Entry{box({2147483647, 2147483647, 2147483647, 2147483647}), 1}));
    ASSERT_EQ(sOKAY, far.add(Entry{box({0, 2147483647, 0, 2147483647}), 2}));
    Knn f = nearest(far, box({-2147483647 - 1, -2147483647 - 1}), 1);
    ASSERT_EQ(1u, f.found.size());
    EXPECT_EQ(2u, f.found[0].val);
}

// ---- random operations against a list --------------------------------------------

struct Differential {
    uint32_t dim;
    uint32_t seed;
    int coordRange; // small ranges give many overlaps and duplicates
    int ops;
    bool pooled; // freed nodes kept in the pool and handed out again
};

void PrintTo(const Differential &d, std::ostream *os) {
    *os << d.dim << " dimensions, seed " << d.seed << ", coordinates in " << d.coordRange << ", " << d.ops << " ops"
        << (d.pooled ? ", pooled nodes" : "");
}

class RTreeDifferential : public ::testing::TestWithParam<Differential> {};

TEST_P(RTreeDifferential, MatchesAListOfRectanglesUnderRandomOperations) {
    const Differential p = GetParam();
    std::mt19937 rng(p.seed);
    Tree tr(p.dim, 0, p.pooled);
    std::vector<Entry> list;
    auto coord = [&] {
        return static_cast<B_RTREE_BOUNDARY>(static_cast<int>(rng() % static_cast<uint32_t>(p.coordRange)) -
                                             p.coordRange / 2);
    };
    auto randomRect = [&] {
        Coords r(2 * p.dim);
        for (uint32_t i = 0; i < p.dim; ++i) {
            const B_RTREE_BOUNDARY a = coord(), b = coord();
            r[i] = std::min(a, b);
            r[p.dim + i] = std::max(a, b);
        }
        return r;
    };
    for (int op = 0; op < p.ops; ++op) {
        SCOPED_TRACE(op);
        const auto what = static_cast<uint32_t>(rng() % 100);
        if (what < 55 || list.empty()) {
            Entry e{randomRect(), rng() % 50};
            if (!list.empty() && rng() % 10 == 0) e = list[rng() % list.size()]; // an exact duplicate
            ASSERT_EQ(sOKAY, tr.add(e));
            list.push_back(e);
        } else if (what < 85) {
            const size_t i = rng() % list.size();
            ASSERT_EQ(sOKAY, tr.del(list[i]));
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (what < 90) {
            Entry e{randomRect(), 1000 + rng() % 50}; // values never stored
            ASSERT_EQ(sNOTFOUND, tr.del(e));
        } else if (what < 97) {
            const Coords q = randomRect();
            const auto code = static_cast<KIV_SPATIAL_CODE>(rng() % 3);
            std::vector<Entry> want;
            for (const Entry &e : list)
                if (code == KIV_ALL || (code == KIV_OVERLAP ? overlaps(e.rect, q, p.dim) : contains(e.rect, q, p.dim)))
                    want.push_back(e);
            KIV_SPATIAL_CRITERIA c{};
            Coords qq = q;
            c.val.boundary = qq.data();
            c.code = code;
            std::vector<Entry> fwd = tr.walk(&c, true);
            std::vector<Entry> back = tr.walk(&c, false);
            std::reverse(back.begin(), back.end());
            ASSERT_EQ(fwd, back);
            ASSERT_EQ(sorted(want), sorted(fwd));
        } else {
            Coords point(p.dim);
            for (auto &x : point) x = coord();
            const auto k = static_cast<uint32_t>(1 + rng() % 12);
            Knn got = nearest(tr, point, k);
            ASSERT_EQ(sOKAY, got.rc);
            std::vector<uint64_t> all;
            for (const Entry &e : list) all.push_back(dist(point, e.rect, p.dim));
            std::sort(all.begin(), all.end());
            all.resize(std::min<size_t>(k, all.size()));
            std::vector<uint64_t> mine;
            for (const Entry &e : got.found) {
                ASSERT_NE(list.end(), std::find(list.begin(), list.end(), e));
                mine.push_back(dist(point, e.rect, p.dim));
            }
            ASSERT_EQ(all, mine); // nearest first, and the k nearest
        }
        tr.sound(list.size());
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(sorted(list), sorted(tr.walk(nullptr, true)));
}

INSTANTIATE_TEST_SUITE_P(Seeds, RTreeDifferential,
                         ::testing::Values(Differential{1, 11, 200, 3000, false},
                                           Differential{2, 22, 1000, 4000, false}, Differential{2, 23, 16, 3000, true},
                                           Differential{3, 33, 500, 3000, true}, Differential{7, 77, 100, 1500, false}),
                         [](const ::testing::TestParamInfo<Differential> &i) {
                             return "dim" + std::to_string(i.param.dim) + "_seed" + std::to_string(i.param.seed);
                         });

// A tree three levels deep: grown with a check every few hundred inserts,
// then random inserts and deletes with the invariants asserted after each.
TEST(RTreeDeep, ThreeLevelsStaySoundUnderDeletesThatDissolveInnerNodes) {
    std::mt19937 rng(4242);
    Tree tr(2);
    std::vector<Entry> list;
    auto rect = [&] {
        const int x = static_cast<int>(rng() % 100000), y = static_cast<int>(rng() % 100000);
        return box({x, y, x + static_cast<int>(rng() % 50), y + static_cast<int>(rng() % 50)});
    };
    while (tr.t->root->level < 2 || list.size() < 25000) {
        list.push_back(Entry{rect(), list.size()});
        ASSERT_EQ(sOKAY, tr.add(list.back()));
        if (list.size() % 500 == 0) tr.sound(list.size());
    }
    tr.sound(list.size());
    for (int op = 0; op < 600; ++op) {
        if (rng() % 4 == 0) {
            list.push_back(Entry{rect(), 1000000 + static_cast<uint64_t>(op)});
            ASSERT_EQ(sOKAY, tr.add(list.back()));
        } else {
            const size_t i = rng() % list.size();
            ASSERT_EQ(sOKAY, tr.del(list[i]));
            list[i] = list.back();
            list.pop_back();
        }
        tr.sound(list.size());
    }
    // Deleting most of the tree shrinks it level by level.
    std::shuffle(list.begin(), list.end(), rng);
    while (list.size() > 20) {
        ASSERT_EQ(sOKAY, tr.del(list.back()));
        list.pop_back();
        if (list.size() % 1000 == 0 || list.size() < 400) tr.sound(list.size());
    }
    EXPECT_EQ(0, tr.t->root->level);
    EXPECT_EQ(sorted(list), sorted(tr.walk(nullptr, true)));
}

// ---- allocation failure ----------------------------------------------------------

// A tree built from a seed, with its entries kept beside it.
struct FaultTree {
    Tree tree{2};
    std::vector<Entry> entries;
    std::string dump() const {
        uint64_t n = 0;
        EXPECT_EQ(sOKAY, b_rtCount(tree.t, &n));
        return dumpTree(tree.t) + " validate " + std::to_string(b_rtValidate(tree.t)) + " count " + std::to_string(n);
    }
};

// Nodes freed while the fixture was built are set aside (the node tag still
// frees them with the tree), so that every node the operation takes is an
// allocation the loop can fail.
kivtest::FaultSubject subject(const std::shared_ptr<FaultTree> &f, std::function<KIV_RETCODE()> op) {
    f->tree.t->freeNodes = nullptr;
    return kivtest::FaultSubject{std::move(op), [f] { return f->dump(); }, {f->tree.t->tag}, f};
}

// The root leaf full: the insert splits it and grows a new root.
kivtest::FaultCase insertSplittingTheRoot() {
    kivtest::FaultCase c;
    c.name = "RTreeInsertSplittingTheRoot";
    c.make = [](PSP_UNWIND_TARGET *) {
        auto f = std::make_shared<FaultTree>();
        for (int i = 0; i < 32; ++i) {
            f->entries.push_back(Entry{box({i * 10, 0, i * 10 + 5, 5}), uint64_t(i)});
            EXPECT_EQ(sOKAY, f->tree.add(f->entries.back()));
        }
        return subject(f, [f] { return f->tree.add(Entry{box({15, 1, 16, 2}), 99}); });
    };
    return c;
}

// Finds, by random deletes from a tree of two levels, a state where deleting
// one entry dissolves its leaf and that leaf's parent too.
std::shared_ptr<FaultTree> twoLevelDissolve(Entry *victim) {
    auto f = std::make_shared<FaultTree>();
    std::mt19937 rng(5150);
    for (uint64_t i = 0; i < 1500; ++i) {
        f->entries.push_back(Entry{box({int(rng() % 3000), int(rng() % 3000), 0, 0}), i});
        Entry &e = f->entries.back();
        e.rect[2] = e.rect[0] + 10;
        e.rect[3] = e.rect[1] + 10;
        EXPECT_EQ(sOKAY, f->tree.add(e));
    }
    for (int tries = 0; tries < 20000; ++tries) {
        const B_RTREE_NODE *root = f->tree.t->root;
        EXPECT_EQ(2, root->level);
        for (uint32_t i = 0; i < root->used; ++i) {
            const B_RTREE_NODE *inner = root->children[i];
            if (inner->used != B_RTREE_MINFILL) continue;
            for (uint32_t j = 0; j < inner->used; ++j) {
                const B_RTREE_NODE *leaf = inner->children[j];
                if (leaf->used != B_RTREE_MINFILL) continue;
                *victim = Entry{Coords(leaf->boundary, leaf->boundary + 4), leaf->data[0]};
                return f;
            }
        }
        const size_t k = rng() % f->entries.size();
        EXPECT_EQ(sOKAY, f->tree.del(f->entries[k]));
        f->entries[k] = f->entries.back();
        f->entries.pop_back();
    }
    ADD_FAILURE() << "no two-level dissolve found";
    return f;
}

kivtest::FaultCase deleteDissolving(bool twoLevels) {
    kivtest::FaultCase c;
    c.name = twoLevels ? "RTreeDeleteDissolvingLeafAndParent" : "RTreeDeleteDissolvingALeaf";
    c.make = [twoLevels](PSP_UNWIND_TARGET *) {
        Entry victim;
        std::shared_ptr<FaultTree> f;
        if (twoLevels) {
            f = twoLevelDissolve(&victim);
        } else {
            // The leaf of the 33-entry tree that holds entry 0, brought down
            // to the minimum fill.
            f = std::make_shared<FaultTree>();
            for (int i = 0; i < 33; ++i) {
                f->entries.push_back(Entry{box({i * 10, 0, i * 10 + 5, 5}), uint64_t(i)});
                EXPECT_EQ(sOKAY, f->tree.add(f->entries.back()));
            }
            const B_RTREE_NODE *root = f->tree.t->root;
            const B_RTREE_NODE *leaf = root->children[0]->data[0] == 0 ? root->children[0] : root->children[1];
            while (leaf->used > B_RTREE_MINFILL) {
                const uint64_t v = leaf->data[leaf->used - 1];
                EXPECT_EQ(sOKAY, f->tree.del(f->entries[v]));
            }
            victim = f->entries[0];
        }
        return subject(f, [f, victim] { return f->tree.del(victim); });
    };
    return c;
}

kivtest::FaultCase neighbours() {
    kivtest::FaultCase c;
    c.name = "RTreeNearestNeighbours";
    c.make = [](PSP_UNWIND_TARGET *) {
        auto f = std::make_shared<FaultTree>();
        for (int i = 0; i < 200; ++i) {
            f->entries.push_back(
                Entry{box({(i % 20) * 10, (i / 20) * 10, (i % 20) * 10 + 4, (i / 20) * 10 + 4}), uint64_t(i)});
            EXPECT_EQ(sOKAY, f->tree.add(f->entries.back()));
        }
        return subject(f, [f] { return nearest(f->tree, box({55, 55}), 40).rc; });
    };
    return c;
}

kivtest::FaultCase create() {
    kivtest::FaultCase c;
    c.name = "RTreeCreate";
    c.make = [](PSP_UNWIND_TARGET *) {
        struct Fixture {
            B_RT tree = nullptr;
            ~Fixture() { b_rtDestroy(tree); }
        };
        auto f = std::make_shared<Fixture>();
        return kivtest::FaultSubject{[f] { return B_RT_CREATE("new", B_RT_SYNC, 3, nullptr, &f->tree); },
                                     [f] { return std::string(f->tree != nullptr ? "created" : "none"); },
                                     {},
                                     f};
    };
    return c;
}

class RTreeFaults : public ::testing::TestWithParam<kivtest::FaultCase> {};

TEST_P(RTreeFaults, FailureLeavesTheTreeAsItWas) { kivtest::runFaultLoop(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, RTreeFaults,
                         ::testing::Values(insertSplittingTheRoot(), deleteDissolving(false), deleteDissolving(true),
                                           neighbours(), create()),
                         [](const ::testing::TestParamInfo<kivtest::FaultCase> &p) { return p.param.name; });

// ---- concurrency -----------------------------------------------------------------

TEST(RTreeSync, ConcurrentAddsAndDeletesOnASynchronisedTree) {
    Tree tr(2, B_RT_SYNC);
    constexpr int kThreads = 4, kEach = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&tr, t] {
            for (int i = 0; i < kEach; ++i) {
                Coords r = box({i, t * 1000, i + 3, t * 1000 + 3});
                B_RTREE_VAL v{uint64_t(t * kEach + i), r.data()};
                EXPECT_EQ(sOKAY, b_rtAdd(tr.t, &v));
                if (i % 2 == 1) {
                    Coords prev = box({i - 1, t * 1000, i + 2, t * 1000 + 3});
                    B_RTREE_VAL pv{uint64_t(t * kEach + i - 1), prev.data()};
                    EXPECT_EQ(sOKAY, b_rtDelete(tr.t, &pv));
                }
            }
        });
    }
    for (auto &th : threads) th.join();
    tr.sound(kThreads * kEach / 2);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(size_t(kEach / 2), tr.search(KIV_OVERLAP, box({0, t * 1000, 10000, t * 1000})).size());
}

} // namespace
