// base_fault_injection_test.cpp - base-service operations whose failure must leave
// things as they were, driven through every allocation (and, for the item
// cache's commit, every file operation) they make; tests/support/fault_loop.h
// holds the loop.
//
// Each case builds its structure, dumps everything a reader of it can see,
// and names the operation. Structures that allocate from a caller's tag also
// run with an unwind target on that tag, so that a failure arrives as an
// unwind instead of a code.
#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/containers/btree.h"
#include "base/containers/buffer.h"
#include "catalog_fixture.h"
#include "fault_loop.h"
#include "file_test_util.h"
#include "base/containers/item_cache.h"
#include "base/stored/item_frame.h"
#include "base/stored/item_zero.h"
#include "kivtest.h"
#include "base/parse/lexer.h"
#include "base/containers/list.h"
#include "base/codec/lzma.h"
#include "base/containers/map.h"
#include "base/stored/node_encoding.h"
#include "parse/grammars/test_grammars.h"
#include "psp/psp.h"
#include "base/stored/row.h"
#include "base/schema/schema.h"
#include "base/containers/strbuilder.h"
#include "base/types/value.h"
#include "base/parse/yyparse.h"

namespace {

using kivtest::FaultCase;
using kivtest::FaultKind;
using kivtest::FaultSubject;

using kivtest::hex;

// A caller's tag, freed with the fixture that owns it.
struct OwnedTag {
    // Fixtures declare their OwnedTag ahead of the structure built on it. A fixture's destructor
    // body destroys the structure first, and the members go after it, so the tag is still there
    // when the structure gives its memory back.
    PSP_MEMTAG tag;
    // The target decides how an allocation failure on this tag shows itself: with null the failing
    // call returns a code, with a target the failure arrives as an unwind. Cases pass on the
    // target they get from make, and tags that serve only the set-up are made without one.
    explicit OwnedTag(PSP_UNWIND_TARGET *target = nullptr)
        : tag(psp_createTagEx(target, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__)) {
        EXPECT_NE(nullptr, tag);
    }
    // KIV_TRUE gives up the tag itself together with whatever was allocated from it.
    // ParseFixture::run passes KIV_FALSE instead, because it empties a tag that it goes on using.
    ~OwnedTag() { psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__); }
    // A copy would hold the same tag and free it a second time, so copying is ruled out. A fixture
    // that needs a tag only in one variant holds it through a unique_ptr.
    OwnedTag(const OwnedTag &) = delete;
    OwnedTag &operator=(const OwnedTag &) = delete;
};

// ---- B-tree ----------------------------------------------------------------

KIV_COMPARE compareInts(const void *a, const void *b, void *) {
    // The two values are compared and not subtracted, so the order is right over the whole range
    // of int. The items are compared by value, which lets treeDelete search with the address of a
    // local int.
    const int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return x < y ? KIV_LT : (x > y ? KIV_GT : KIV_EQ);
}

// A tree of order 3 (so that adds split often) over keys kept in the fixture.
struct TreeFixture {
    // The tree stores pointers to these integers. Each one has its own heap block, so its address
    // stays the same when the vector grows, and the vector outlives the call to b_btDestroy in the
    // destructor body.
    std::vector<std::unique_ptr<int>> keys;
    B_BT tree = nullptr;
    explicit TreeFixture(int n) {
        EXPECT_EQ(sOKAY, B_BT_CREATE("fault tree", compareInts, 3, 0, nullptr, &tree));
        for (int i = 1; i <= n; ++i) EXPECT_EQ(sOKAY, b_btAdd(tree, key(i * 10)));
    }
    ~TreeFixture() { b_btDestroy(tree); }
    // Makes an integer that lives as long as the fixture, whether or not an add of it succeeds.
    // Cases call it in make and not in the operation, so the allocations of the vector and of the
    // integer are not among those of the operation under test.
    int *key(int v) {
        keys.push_back(std::make_unique<int>(v));
        return keys.back().get();
    }
    // Every item in both directions, and the count.
    std::string dump() const {
        // The count is printed next to the items themselves, so a failed add that raised the count
        // without linking its item, or the other way round, changes the text.
        std::string s = "count " + std::to_string(b_btCount(tree)) + ":";
        // This walk moves the tree's own position, since b_btNext takes no other argument than the
        // tree. Going both ways shows an item that can be reached in one direction but not in the
        // other. For a tree of 10, 20 and 30 the text is "count 3: 10 20 30 / 30 20 10".
        for (void *p = b_btFirst(tree); p != nullptr; p = b_btNext(tree))
            s += " " + std::to_string(*static_cast<int *>(p));
        s += " /";
        for (void *p = b_btLast(tree); p != nullptr; p = b_btPrev(tree))
            s += " " + std::to_string(*static_cast<int *>(p));
        return s;
    }
};

// Adds `value` to a tree of keys 10, 20, ... n*10.
FaultCase treeAdd(const char *name, int n, int value) {
    FaultCase c;
    c.name = name;
    // The target is ignored here because b_btCreate is given no caller's tag in the fixture, so
    // failures come back as codes. The values passed for n and value put the new key past the end:
    // 39 keys reach 390 and the case adds 395, 363 keys reach 3630 and the case adds 3635.
    c.make = [n, value](PSP_UNWIND_TARGET *) {
        auto f = std::make_shared<TreeFixture>(n);
        // One key pointer serves the first attempt and any retry, so running the operation again
        // offers the tree the same item and adds nothing to the fixture.
        int *k = f->key(value);
        return FaultSubject{[f, k] { return b_btAdd(f->tree, k); }, [f] { return f->dump(); }, {f->tree->tag}, f};
    };
    return c;
}

FaultCase treeAddMultiple() {
    FaultCase c;
    c.name = "BTreeAddMultipleAllOrNone";
    c.make = [](PSP_UNWIND_TARGET *) {
        auto f = std::make_shared<TreeFixture>(40);
        std::vector<void *> items;
        // The tree holds 10 to 400. Out of order, the batch has two keys above that range (405,
        // 999), four below it (5, 1, 2, 3) and two inside it (155, 235), so a failure part way
        // through can find keys already placed in several parts of the tree. The dump must then
        // show the 40 old keys and none of the eight.
        for (int v : {405, 5, 155, 235, 999, 1, 2, 3}) items.push_back(f->key(v));
        return FaultSubject{
            [f, items] { return b_btAddMultiple(f->tree, static_cast<uint32_t>(items.size()), items.data()); },
            [f] { return f->dump(); },
            {f->tree->tag},
            f};
    };
    return c;
}

// A delete takes no memory, so its loop runs once; it stays here so that a
// delete that starts to allocate is driven through its failures at once.
FaultCase treeDelete() {
    FaultCase c;
    c.name = "BTreeDelete";
    c.make = [](PSP_UNWIND_TARGET *) {
        auto f = std::make_shared<TreeFixture>(40);
        return FaultSubject{[f] {
                                // The probe is a different object from the stored key 150 and
                                // matches through compareInts by value. Since b_btDelete returns
                                // an item and not a code, null is turned into sNOTFOUND, so a
                                // delete that misses its key does not count as a success.
                                int probe = 150;
                                return b_btDelete(f->tree, &probe) != nullptr ? sOKAY : sNOTFOUND;
                            },
                            [f] { return f->dump(); },
                            {f->tree->tag},
                            f};
    };
    return c;
}

FaultCase treeCreate() {
    FaultCase c;
    c.name = "BTreeCreate";
    c.make = [](PSP_UNWIND_TARGET *) {
        // The create cases share this shape: the fixture holds only the out argument, and the dump
        // says whether it was set. After a failure the text must still be "none", which means that
        // the operation did not hand out a half-made structure. No tag is listed because the
        // tree's tag does not exist when the subject is built.
        struct Fixture {
            B_BT tree = nullptr;
            ~Fixture() { b_btDestroy(tree); }
        };
        auto f = std::make_shared<Fixture>();
        return FaultSubject{[f] { return B_BT_CREATE("new", compareInts, 8, B_BT_SYNC, nullptr, &f->tree); },
                            [f] { return std::string(f->tree != nullptr ? "created" : "none"); },
                            {},
                            f};
    };
    return c;
}

// ---- maps and lists --------------------------------------------------------

// 151 keys in ascending order leave the inner B-tree's rightmost leaf full
// (32-slot nodes split 16 + 1 + 16 on the way), so inserting a larger key
// splits it and the insert allocates twice more than its own record.
struct MapFixture {
    // Null in the variant where the map has a tag of its own. It is declared ahead of the map so
    // that it outlives b_mapDestroy in the destructor body.
    std::unique_ptr<OwnedTag> callerTag;
    B_MAP map = nullptr;
    MapFixture(bool ownTag, PSP_UNWIND_TARGET *target) {
        if (!ownTag) callerTag = std::make_unique<OwnedTag>(target);
        EXPECT_EQ(sOKAY, B_MAP_CREATE(&map, 0, nullptr, nullptr, ownTag ? nullptr : callerTag->tag));
        // The keys are 3, 6, up to 453, so the key 1000 that mapSet adds lies past all of them and
        // goes to the rightmost leaf. The count follows from the split: each split leaves 16 + 1 =
        // 17 keys behind, and seven splits plus one full leaf make 7 * 17 + 32 = 151. Changing the
        // loop's end would take the split out of the insert under test.
        for (uint64_t k = 1; k <= 151; ++k) EXPECT_EQ(sOKAY, b_mapSet(map, k * 3, k * 1000));
    }
    ~MapFixture() { b_mapDestroy(map); }
    std::string dump() const {
        uint32_t n = 0;
        EXPECT_EQ(sOKAY, b_mapCount(map, &n));
        std::string s = "count " + std::to_string(n) + ":";
        B_MAP_KEY k = 0;
        B_MAP_VALUE v = 0;
        // The walk ends at the first code other than sOKAY, which includes the normal end of the
        // map. The count printed ahead of the pairs shows up a walk that stopped too early.
        for (KIV_RETCODE rc = b_mapFirst(map, &k, &v); rc == sOKAY; rc = b_mapNext(map, &k, &v))
            s += " " + std::to_string(k) + "=" + std::to_string(v);
        return s;
    }
};

FaultCase mapSet(bool ownTag) {
    FaultCase c;
    c.name = ownTag ? "MapInsertOwnTag" : "MapInsertCallerTag";
    // An unwind variant makes sense only where the caller supplies the tag, since the target sits
    // on that tag. A map on its own tag is never given the target.
    c.unwindVariant = !ownTag;
    c.make = [ownTag](PSP_UNWIND_TARGET *target) {
        auto f = std::make_shared<MapFixture>(ownTag, target);
        // Both the map's tag and the tag of its inner tree are listed, because an insert takes
        // memory for its own record and, when the leaf splits, for the tree's nodes. The value 7
        // appears in the dump as "1000=7" after a success.
        return FaultSubject{
            [f] { return b_mapSet(f->map, 1000, 7); }, [f] { return f->dump(); }, {f->map->tag, f->map->bt->tag}, f};
    };
    return c;
}

FaultCase mapCreate(bool ownTag) {
    FaultCase c;
    c.name = ownTag ? "MapCreateOwnTag" : "MapCreateCallerTag";
    c.unwindVariant = !ownTag;
    c.make = [ownTag](PSP_UNWIND_TARGET *target) {
        struct Fixture {
            std::unique_ptr<OwnedTag> callerTag;
            B_MAP map = nullptr;
            ~Fixture() { b_mapDestroy(map); }
        };
        auto f = std::make_shared<Fixture>();
        if (!ownTag) f->callerTag = std::make_unique<OwnedTag>(target);
        PSP_MEMTAG tag = ownTag ? nullptr : f->callerTag->tag;
        // Only a tag that exists before the call can be listed. In the own-tag variant the map has
        // yet to make its tag, so the list stays empty.
        std::vector<PSP_MEMTAG> tags;
        if (tag != nullptr) tags.push_back(tag);
        return FaultSubject{[f, tag] { return B_MAP_CREATE(&f->map, B_MAP_SYNC, nullptr, nullptr, tag); },
                            [f] { return std::string(f->map != nullptr ? "created" : "none"); }, tags, f};
    };
    return c;
}

FaultCase uintmapSet() {
    FaultCase c;
    c.name = "UIntMapInsertBeyondTheArray";
    c.unwindVariant = true;
    c.make = [](PSP_UNWIND_TARGET *target) {
        struct Fixture {
            // Declared ahead of the map pointer, and freed after the destructor body has destroyed
            // the map that allocates from it.
            OwnedTag owned;
            B_UINTMAP map = nullptr;
            explicit Fixture(PSP_UNWIND_TARGET *t) : owned(t) {
                // Keys 16 to 64 fill the inner map's rightmost leaf (49 keys).
                EXPECT_EQ(sOKAY, B_UINTMAP_CREATE(&map, 0, 16, nullptr, nullptr, owned.tag));
                // The first 16 keys, 0 to 15, have a place in the array, and 16 to 64 go to the
                // inner map. Those 49 keys are 16 + 1 left behind by one split plus a full leaf of
                // 32. The values are k + 1, so key 0 has the value 1 and cannot be mistaken for an
                // entry that was never filled.
                for (uint64_t k = 0; k <= 64; ++k) EXPECT_EQ(sOKAY, b_uintmapSet(map, k, k + 1));
            }
            ~Fixture() { b_uintmapDestroy(map); }
            std::string dump() const {
                uint32_t n = 0;
                EXPECT_EQ(sOKAY, b_uintmapCount(map, &n));
                std::string s = "count " + std::to_string(n) + ":";
                B_MAP_KEY k = 0;
                B_MAP_VALUE v = 0;
                for (KIV_RETCODE rc = b_uintmapFirst(map, &k, &v); rc == sOKAY; rc = b_uintmapNext(map, &k, &v))
                    s += " " + std::to_string(k) + "=" + std::to_string(v);
                return s;
            }
        };
        auto f = std::make_shared<Fixture>(target);
        // Key 1000 is outside the 16-entry array, so it goes to the inner map and splits its full
        // leaf. That is why the tag of the inner map's tree is listed next to the caller's.
        return FaultSubject{[f] { return b_uintmapSet(f->map, 1000, 1); },
                            [f] { return f->dump(); },
                            {f->owned.tag, f->map->map->bt->tag},
                            f};
    };
    return c;
}

// A list of items 0 to 4 with its cursor on item 1. Items 6 and 7 stay out of the list for listAdd
// to insert, and as each item's value equals its index, the dump reads directly as positions in
// the array.
struct ListFixture {
    OwnedTag owned;
    B_LL list = nullptr;
    int items[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    explicit ListFixture(PSP_UNWIND_TARGET *target) : owned(target) {
        EXPECT_EQ(sOKAY, b_llCreate(KIV_FALSE, owned.tag, &list));
        for (int i = 0; i < 5; ++i) EXPECT_EQ(sOKAY, b_llAddTail(list, &items[i]));
        // These two calls put the cursor in the middle of the list. An add that disturbed it would
        // move the star in the dump, while a cursor left unset would give nothing to compare.
        EXPECT_EQ(&items[0], b_llFirst(list));
        EXPECT_EQ(&items[1], b_llNext(list));
    }
    ~ListFixture() { b_llDestroy(list); }
    // The nodes both ways, the count and where the cursor stands.
    std::string dump() const {
        std::string s = "count " + std::to_string(b_llGetNodeCount(list)) + ":";
        // The nodes are followed through their links and not with b_llFirst and b_llNext, which
        // would move the cursor that the dump is meant to report. The untouched fixture reads
        // "count 5: 0 1* 2 3 4 / 4 3 2 1 0".
        for (const B_LL_NODE *n = list->head; n != nullptr; n = n->next)
            s += " " + std::to_string(*static_cast<int *>(n->ptr)) + (n == list->cur ? "*" : "");
        s += " /";
        for (const B_LL_NODE *n = list->tail; n != nullptr; n = n->prev)
            s += " " + std::to_string(*static_cast<int *>(n->ptr));
        return s;
    }
};

FaultCase listAdd(bool head) {
    FaultCase c;
    c.name = head ? "ListAddHead" : "ListAddTail";
    c.unwindVariant = true;
    c.make = [head](PSP_UNWIND_TARGET *target) {
        auto f = std::make_shared<ListFixture>(target);
        // Each end gets its own item, 6 at the head and 7 at the tail, so the text after a success
        // also shows that the item went to the right end.
        return FaultSubject{
            [f, head] { return head ? b_llAddHead(f->list, &f->items[6]) : b_llAddTail(f->list, &f->items[7]); },
            [f] { return f->dump(); },
            {f->owned.tag},
            f};
    };
    return c;
}

FaultCase listCreate() {
    FaultCase c;
    c.name = "ListCreate";
    c.unwindVariant = true;
    c.make = [](PSP_UNWIND_TARGET *target) {
        struct Fixture {
            OwnedTag owned;
            B_LL list = nullptr;
            explicit Fixture(PSP_UNWIND_TARGET *t) : owned(t) {}
            ~Fixture() { b_llDestroy(list); }
        };
        auto f = std::make_shared<Fixture>(target);
        return FaultSubject{[f] { return b_llCreate(KIV_TRUE, f->owned.tag, &f->list); },
                            [f] { return std::string(f->list != nullptr ? "created" : "none"); },
                            {f->owned.tag},
                            f};
    };
    return c;
}

// ---- the item cache ----------------------------------------------------------

struct CacheObj {
    uint64_t id;
    int64_t value;
};

// The owner's side of a cache: objects are made and destroyed in pairs, and
// committed objects go to a file of 8-byte values at id * 8.
struct CacheOwner {
    // The constructor callback raises this and the destructor callback lowers it, so it is the
    // number of objects the cache has alive. The dump prints it, which shows an object that a
    // failed operation built and then forgot, and the fixture expects 0 once the cache is
    // destroyed.
    int live = 0;
    // While this is null, cacheCommit accepts every object without writing it. Only
    // cacheCommitToFile opens a file here.
    PSP_FH file = nullptr;
};

// With a source the new object is a copy of it, as needed for a further version of an entry.
// Without one it gets the id 0 and the value -1, which no case stores as a pair, so an object that
// was added but never filled stands out in the dump. It reports success every time, so failures
// come from the cache and not from this callback.
KIV_RETCODE cacheCstr(void *obj, const void *src, void *ctx) {
    auto *o = static_cast<CacheObj *>(obj);
    if (src != nullptr)
        *o = *static_cast<const CacheObj *>(src);
    else
        *o = CacheObj{0, -1};
    ++static_cast<CacheOwner *>(ctx)->live;
    return sOKAY;
}

void cacheDstr(void *, void *ctx) { --static_cast<CacheOwner *>(ctx)->live; }

KIV_RETCODE cacheFull(uint32_t, void *) { return sOKAY; }

// Writes just the 8-byte value, at the offset given by the id the cache passes: id 5 goes to bytes
// 40 to 47. The result of the write is returned as it is, which is how a failed file operation
// reaches b_vcacheCommit and stops it.
KIV_RETCODE cacheCommit(void *, uint64_t id, void *obj, void *ctx) {
    PSP_FH fh = static_cast<CacheOwner *>(ctx)->file;
    if (fh == nullptr) return sOKAY;
    const int64_t v = static_cast<CacheObj *>(obj)->value;
    return fh->fcns->seek_write(fh->handle, id * 8, &v, sizeof v);
}

int markA, markB; // mark contexts: only their addresses count

// The items of a B-tree in order, read from its nodes without moving its
// cursor (the cache trusts the cursor of a subcache's tree in places).
void btWalk(const B_BTREE_NODE *n, std::vector<const void *> &out) {
    // A leaf has null children, so the recursion ends here. The walk is in order: child i holds
    // the items ahead of item i, and one more child, at index used, holds those after the last
    // item.
    if (n == nullptr) return;
    for (uint32_t i = 0; i < n->used; ++i) {
        btWalk(n->slots[i].child, out);
        out.push_back(n->slots[i].data);
    }
    btWalk(n->slots[n->used].child, out);
}

// The walk starts at the root node that is part of the tree structure itself, so an empty tree
// gives an empty list. It only reads the nodes, which makes it fit for use inside dump.
std::vector<const VCACHE_ENTRY *> btEntries(B_BT_C tree) {
    std::vector<const void *> items;
    btWalk(&tree->root, items);
    std::vector<const VCACHE_ENTRY *> entries;
    for (const void *p : items) entries.push_back(static_cast<const VCACHE_ENTRY *>(p));
    return entries;
}

// A subcache's entries by ascending id, from its id index: its tree holds
// them only once a search has needed their order.
std::vector<const VCACHE_ENTRY *> subcacheEntries(const VSUBCACHE *sc) {
    std::vector<const VCACHE_ENTRY *> entries;
    b_vcacheVisitSubcache(
        sc,
        [](const VCACHE_ENTRY *e, void *ctx) { static_cast<std::vector<const VCACHE_ENTRY *> *>(ctx)->push_back(e); },
        &entries);
    // The order in which the visit meets the entries is not relied on. Sorting by id makes two
    // dumps of the same content equal, whatever happened to the index in between.
    std::sort(entries.begin(), entries.end(),
              [](const VCACHE_ENTRY *a, const VCACHE_ENTRY *b) { return a->id < b->id; });
    return entries;
}

// A cache with two drawers: ids 1..60 of drawer 1 cached, ids 5..53 of them
// changed under the default mark, a nested mark (markA) in which 6 and 7
// changed again, clean entry 58 held, and drawer 2 with ids 100..104 clean.
// The modified set then holds 49 entries in ascending order, which fill the
// B-tree's right leaf exactly (a 32-slot root splits into 16 and 16), so
// the next change of a larger id has to split it and allocate.
struct CacheFixture {
    // The owner and the two drawer heads are handed to the cache by address, and the callbacks get
    // the owner back as their context, so these members have to stay in place for as long as the
    // cache exists.
    CacheOwner owner;
    // The cache reads and writes only the head of the core's drawer record.
    KIV_DRAWER_HEAD drawer1{};
    KIV_DRAWER_HEAD drawer2{};
    BVCACHE cache = nullptr;
    BVSUBCACHE sc1 = nullptr, sc2 = nullptr;
    BVCACHE_ITEM_HANDLE held = nullptr;
    // A find places the subcache's cursor on the entry it found before it
    // takes it, so after a failed find for writing the cursor stands on
    // that entry: such cases leave it out of the dump.
    bool showCursor = true;

    // Builds the state in a fixed order that later cases count on. The clean entries come first,
    // then the changes under the default mark, then markA with its own changes, and the hold comes
    // last. The ids used by the cases are chosen against it: 57 is cached and clean, 8 is changed
    // under the default mark, and 65 to 67 are not cached.
    CacheFixture() {
        drawer1.drawerId = 1;
        drawer1.drawerType = 1;
        drawer2.drawerId = 2;
        drawer2.drawerType = 2;
        EXPECT_EQ(sOKAY, b_vcacheCreate(100, sizeof(CacheObj), cacheCstr, cacheDstr, nullptr, cacheFull, cacheCommit,
                                        &owner, &cache));
        EXPECT_EQ(sOKAY, b_vcacheAddSubcache(cache, &drawer1, &sc1));
        EXPECT_EQ(sOKAY, b_vcacheAddSubcache(cache, &drawer2, &sc2));
        for (uint64_t id = 1; id <= 60; ++id) put(sc1, id, KIV_FALSE, static_cast<int64_t>(id));
        for (uint64_t id = 100; id <= 104; ++id) put(sc2, id, KIV_FALSE, static_cast<int64_t>(id));
        // Gives 49 entries, 5 to 53, the value id * 10, so entry 8 goes from 8 to 80. Ids 1 to 4
        // and 54 to 60 keep their first value and stay clean.
        for (uint64_t id = 5; id <= 53; ++id) change(sc1, id, static_cast<int64_t>(id * 10));
        // The mark has to be set between the two rounds of changes. Entries 6 and 7 then have a
        // value from the default mark (60 and 70) and a newer one from markA (600 and 700), so the
        // dump covers entries with versions under more than one mark.
        EXPECT_EQ(sOKAY, b_vcacheSetMark(cache, &markA));
        change(sc1, 6, 600);
        change(sc1, 7, 700);
        void *obj = nullptr;
        // A hold on an entry makes the hold counts in the dump differ from zero, so an operation
        // that dropped or added a hold on failure is noticed. The handle is kept until the
        // destructor or the case releases it.
        EXPECT_EQ(sOKAY, b_vcacheFindOr(sc1, 58, KIV_FORWARD, KIV_FALSE, &obj, &held));
    }
    // The order matters: the hold is given back first, the changes are then rolled back through
    // all marks, and only then is the cache destroyed. The count of live objects can be checked
    // only after that, since the cache keeps its objects until it goes. A case that released the
    // hold itself has set held to null.
    ~CacheFixture() {
        b_vcacheRelease(held);
        if (cache != nullptr) {
            EXPECT_EQ(sOKAY, b_vcacheRollback(cache, nullptr));
            EXPECT_EQ(sOKAY, b_vcacheDestroy(cache));
        }
        EXPECT_EQ(0, owner.live) << "objects constructed but never destroyed";
        psp_fileClose(owner.file);
    }
    // Adds one entry and fills its object. Both ways out give the handle back, b_vcacheWrite for
    // an entry taken for writing and b_vcacheRelease otherwise. A failing ASSERT leaves only this
    // function, so the constructor that called it goes on.
    void put(BVSUBCACHE sc, uint64_t id, KIV_BOOL_T forWrite, int64_t value) {
        void *obj = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        ASSERT_EQ(sOKAY, b_vcacheAdd(sc, id, forWrite, &obj, &h));
        *static_cast<CacheObj *>(obj) = CacheObj{id, value};
        if (forWrite)
            EXPECT_EQ(sOKAY, b_vcacheWrite(h));
        else
            b_vcacheRelease(h);
    }
    // The set-up's way to change a cached entry, with its expectations built in. The operations
    // under test use changeEntry instead, which returns the code, because there a failure is an
    // expected outcome.
    void change(BVSUBCACHE sc, uint64_t id, int64_t value) {
        void *obj = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        ASSERT_EQ(sOKAY, b_vcacheFindOr(sc, id, KIV_FORWARD, KIV_TRUE, &obj, &h));
        static_cast<CacheObj *>(obj)->value = value;
        EXPECT_EQ(sOKAY, b_vcacheWrite(h));
    }

    // Marks are named by their role and not by address, so dumps of separately built fixtures can
    // be compared. The default mark is recognised by being part of the cache, the others by the
    // address of their context.
    std::string markName(const VCACHE_MARK *m) const {
        if (m == nullptr) return "-";
        if (m == &cache->default_mark) return "D";
        return m->markCtx == &markA ? "A" : (m->markCtx == &markB ? "B" : "?");
    }
    static std::string objText(const void *obj) {
        const auto *o = static_cast<const CacheObj *>(obj);
        return std::to_string(o->id) + ":" + std::to_string(o->value);
    }
    static std::string entryText(const VCACHE_ENTRY *e) { return e != nullptr ? std::to_string(e->id) : "-"; }
    std::string subcacheText(const VSUBCACHE *sc) const {
        std::string s = sc->ordered ? "sub(ordered)" : "sub";
        // The cursor consists of the entry it stands on and, if that entry is gone, the id it had.
        // Both are printed, unless the case has turned them off because a failed find may move the
        // cursor.
        if (showCursor)
            s += "(last " + entryText(sc->last) + (sc->last_gone ? " gone " + std::to_string(sc->gone_id) : "") + ")";
        s += ":";
        for (const VCACHE_ENTRY *e : subcacheEntries(sc)) {
            s +=
                " " + std::to_string(e->id) + "[h" + std::to_string(e->hold_count) + " m" + std::to_string(e->modified);
            // The versions run from the current one to the oldest, each with its mark and its
            // object. For entry 6 the current one reads "A=6:600", so a copy left on top by a
            // failed change would show as one version too many.
            for (const VCACHE_VERSION *v = e->curr_version; v != nullptr; v = v->older)
                s += " " + markName(v->mark) + "=" + objText(v->obj);
            s += "]";
        }
        return s;
    }
    // Everything a user of the cache can observe: counters, every entry of
    // every subcache with its holds and versions, the recently-used order
    // (entries set aside and returned included), the modified set of each
    // subcache in id order, the marks with their versions, and the live objects.
    std::string dump() const {
        // The three counters are printed next to the structures they describe, so an operation
        // that undid its links but not its counts, or the reverse, changes the text.
        std::string s = "entries " + std::to_string(cache->num_entries) + " held " + std::to_string(cache->num_held) +
                        " modified " + std::to_string(cache->num_modified) + "\n";
        for (const VSUBCACHE *sc = cache->subcaches; sc != nullptr; sc = sc->next) s += subcacheText(sc) + "\n";
        s += "lru:";
        // The list is printed in its own order, oldest first, and is not sorted, because the order
        // decides which entry is used next for room and is part of what a failure must leave
        // alone.
        for (const VCACHE_ENTRY *e = cache->oldest; e != nullptr; e = e->newer) s += " " + entryText(e);
        s += " aside:";
        for (const VCACHE_ENTRY *e = cache->aside; e != nullptr; e = e->newer) s += " " + entryText(e);
        s += " returned:";
        // The set of returned entries is a B-tree, and it is read through btEntries so that taking
        // a dump does not move its cursor.
        for (const VCACHE_ENTRY *e : btEntries(cache->btReturned)) s += " " + entryText(e);
        s += "\nset:";
        for (const VSUBCACHE *sc = cache->subcaches; sc != nullptr; sc = sc->next) {
            // A commit walks each list in id order, whatever order it was
            // appended in.
            std::vector<uint64_t> ids;
            for (const VCACHE_ENTRY *e = sc->mod_first; e != nullptr; e = e->newer) ids.push_back(e->id);
            std::sort(ids.begin(), ids.end());
            s += " (";
            for (uint64_t id : ids) s += " " + std::to_string(id);
            s += " )";
        }
        s += "\nmarks:";
        // The marks run from the current one back to the default, and a mark set by a failed call
        // would show as an extra name. The versions under each mark are printed in list order, so
        // one that was linked into its mark and not taken out again is seen here even if its entry
        // no longer leads to it.
        for (const VCACHE_MARK *m = cache->curr_mark; m != nullptr; m = m->older) {
            s += " " + markName(m) + "(";
            for (const VCACHE_VERSION *v = m->versions; v != nullptr; v = v->next_in_mark) s += " " + objText(v->obj);
            s += " )";
        }
        return s + "\nlive objects " + std::to_string(owner.live) + " add_list " + std::to_string(drawer1.add_list) +
               std::to_string(drawer2.add_list);
    }
};

// An operation on the prepared cache, after an optional further step.
FaultCase cacheCase(const char *name, std::function<KIV_RETCODE(CacheFixture &)> op,
                    std::function<void(CacheFixture &)> prepare = nullptr) {
    FaultCase c;
    c.name = name;
    c.make = [op, prepare](PSP_UNWIND_TARGET *) {
        auto f = std::make_shared<CacheFixture>();
        // The further step belongs to make, so what it allocates is not part of the operation, and
        // the state it leaves is the one the dump must show again after a failure.
        if (prepare) prepare(*f);
        return FaultSubject{[f, op] { return op(*f); }, [f] { return f->dump(); }, {f->cache->tag}, f};
    };
    return c;
}

// Adds an id and, on success, fills and gives back the object as the core
// does after reading the item from storage.
KIV_RETCODE addAndFill(BVSUBCACHE sc, uint64_t id, KIV_BOOL_T forWrite) {
    void *obj = nullptr;
    BVCACHE_ITEM_HANDLE h = nullptr;
    const KIV_RETCODE rc = b_vcacheAdd(sc, id, forWrite, &obj, &h);
    // On a failed add there is no handle to give back, so the code is returned at once.
    if (rc != sOKAY) return rc;
    *static_cast<CacheObj *>(obj) = CacheObj{id, static_cast<int64_t>(id) * 7};
    // The object is filled before this call, since b_vcacheWrite ends the hold on it. Its code is
    // passed on, so a failure at this step counts as a failure of the whole operation. Id 65 gets
    // the value 455.
    if (forWrite) return b_vcacheWrite(h);
    b_vcacheRelease(h);
    return sOKAY;
}

// Takes an entry for writing and changes it.
KIV_RETCODE changeEntry(BVSUBCACHE sc, uint64_t id, int64_t value) {
    // Finding the entry for writing is the step that may need a new version. The value is set only
    // after that succeeded, so on a failure the object still holds what the dump showed before.
    void *obj = nullptr;
    BVCACHE_ITEM_HANDLE h = nullptr;
    const KIV_RETCODE rc = b_vcacheFindOr(sc, id, KIV_FORWARD, KIV_TRUE, &obj, &h);
    if (rc != sOKAY) return rc;
    static_cast<CacheObj *>(obj)->value = value;
    return b_vcacheWrite(h);
}

std::vector<FaultCase> cacheCases() {
    std::vector<FaultCase> v;
    v.push_back(cacheCase("ItemCacheAddForReading", [](CacheFixture &f) { return addAndFill(f.sc1, 65, KIV_FALSE); }));
    v.push_back(cacheCase("ItemCacheAddForWriting", [](CacheFixture &f) { return addAndFill(f.sc1, 66, KIV_TRUE); }));
    // Drawer 2 has only clean entries, 100 to 104, so this is the first change in its subcache,
    // and the id 99 sorts ahead of all the ids there.
    v.push_back(cacheCase("ItemCacheAddForWritingOtherDrawer",
                          [](CacheFixture &f) { return addAndFill(f.sc2, 99, KIV_TRUE); }));
    // Entry 57 lies above the changed range 5 to 53, so it has no changed version yet. The cursor
    // is left out of the dump because the find places it on 57 before the write is granted.
    v.push_back(cacheCase(
        "ItemCacheFirstChangeOfACleanEntry", [](CacheFixture &f) { return changeEntry(f.sc1, 57, -57); },
        [](CacheFixture &f) { f.showCursor = false; }));
    // Entry 8 was changed to 80 under the default mark. With markB set on top of markA, a further
    // change must not overwrite that value, as a rollback to the mark has to bring it back, so the
    // cache makes a copy, and the failure strikes while it does.
    v.push_back(cacheCase(
        "ItemCacheCopyOnWriteUnderANestedMark", [](CacheFixture &f) { return changeEntry(f.sc1, 8, -8); },
        [](CacheFixture &f) {
            f.showCursor = false;
            EXPECT_EQ(sOKAY, b_vcacheSetMark(f.cache, &markB));
        }));
    v.push_back(cacheCase(
        "ItemCacheAddForWritingUnderANestedMark", [](CacheFixture &f) { return addAndFill(f.sc1, 67, KIV_TRUE); },
        [](CacheFixture &f) { EXPECT_EQ(sOKAY, b_vcacheSetMark(f.cache, &markB)); }));
    // The first search past a missing id fills the subcache's tree; from
    // then on an add enters the tree too.
    v.push_back(cacheCase("ItemCacheFirstOrderedSearch", [](CacheFixture &f) {
        // The highest cached id is 60, so a search backwards from the missing id 61 has to arrive
        // at 60. Getting there needs the order of the ids, which the id index does not give.
        void *obj = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        KIV_TRY(b_vcacheFindOr(f.sc1, 61, KIV_REVERSE, KIV_FALSE, &obj, &h));
        // The result is judged while the entry is still held. A search that succeeds with the
        // wrong entry returns eDBCORRUPTED, so it cannot pass as a good run.
        const bool right = h->id == 60 && static_cast<CacheObj *>(obj)->id == 60;
        b_vcacheRelease(h);
        return right ? sOKAY : eDBCORRUPTED;
    }));
    v.push_back(cacheCase(
        "ItemCacheAddToAnOrderedSubcache", [](CacheFixture &f) { return addAndFill(f.sc1, 65, KIV_FALSE); },
        [](CacheFixture &f) {
            // Id 0 is not cached, so the search forwards needs the order and fills the subcache's
            // tree. The expectation on ordered makes sure that the add under test really meets an
            // ordered subcache. Without it the case could turn into a repeat of
            // ItemCacheAddForReading unnoticed.
            void *obj = nullptr;
            BVCACHE_ITEM_HANDLE h = nullptr;
            EXPECT_EQ(sOKAY, b_vcacheFindOr(f.sc1, 0, KIV_FORWARD, KIV_FALSE, &obj, &h));
            b_vcacheRelease(h);
            EXPECT_EQ(KIV_TRUE, f.sc1->ordered);
        }));
    v.push_back(cacheCase("ItemCacheSetMark", [](CacheFixture &f) { return b_vcacheSetMark(f.cache, &markB); }));
    // Commit takes no memory (ItemCacheCommitToFile drives its writes); like
    // the B-tree delete it is kept for a commit that starts to allocate.
    v.push_back(cacheCase(
        "ItemCacheCommit", [](CacheFixture &f) { return b_vcacheCommit(BVCACHE_FORWARD, f.cache); },
        [](CacheFixture &f) {
            // Gives back the hold on entry 58 ahead of the commit. Setting held to null keeps the
            // fixture's destructor from releasing the same handle again.
            b_vcacheRelease(f.held);
            f.held = nullptr;
        }));
    v.push_back(cacheCase("ItemCacheAddSubcache", [](CacheFixture &f) {
        // The subcache stays in the cache after the operation returns, and the dump and the
        // destructor still visit it, so its drawer head must outlive this call. Static storage
        // takes care of that.
        static KIV_DRAWER_HEAD third{3, 3, KIV_FALSE};
        BVSUBCACHE sc = nullptr;
        return b_vcacheAddSubcache(f.cache, &third, &sc);
    }));
    return v;
}

FaultCase cacheCreate() {
    FaultCase c;
    c.name = "ItemCacheCreate";
    c.make = [](PSP_UNWIND_TARGET *) {
        struct Fixture {
            CacheOwner owner;
            BVCACHE cache = nullptr;
            ~Fixture() {
                // After a failed create there is no cache to destroy. The owner is declared first
                // because the cache is given its address.
                if (cache != nullptr) {
                    EXPECT_EQ(sOKAY, b_vcacheDestroy(cache));
                }
            }
        };
        auto f = std::make_shared<Fixture>();
        return FaultSubject{[f] {
                                return b_vcacheCreate(0, sizeof(CacheObj), cacheCstr, cacheDstr, nullptr, cacheFull,
                                                      cacheCommit, &f->owner, &f->cache);
                            },
                            [f] { return std::string(f->cache != nullptr ? "created" : "none"); },
                            {},
                            f};
    };
    return c;
}

// Commit writes each changed object to the owner's file. A write that fails
// stops the commit; what was committed is in the file, and everything not yet
// committed is still changed in the cache. So, reading the file back and
// overlaying the changed entries, no change is lost at any point: the dump
// shows every entry's value and whether it is safe (changed in the cache, or
// equal to what the file holds).
FaultCase cacheCommitToFile() {
    FaultCase c;
    c.name = "ItemCacheCommitToFile";
    // The loop fails file operations here and not allocations, and eBADWRITE is the one code the
    // commit may return for it.
    c.kind = FaultKind::FileOp;
    c.codes = {eBADWRITE};
    c.make = [](PSP_UNWIND_TARGET *) {
        // The base class is constructed first, so the whole cache is set up while owner.file is
        // still null. The file is opened afterwards, and only the commit under test writes to it.
        struct Fixture : CacheFixture {
            kivtest::TempDir dir;
            std::string path = dir.file("items.bin");
            Fixture() {
                // Room for 128 values of 8 bytes, 1024 bytes in all. The highest id is 104, whose
                // value lies at bytes 832 to 839, so every id in the cache has its place in the
                // file.
                std::string zeros(8 * 128, '\0');
                // The file starts with the value each clean entry has, which is its id. A clean
                // entry thus counts as safe from the start, while the changed ones differ from the
                // file until they are committed.
                for (uint64_t id = 1; id <= 104; ++id) {
                    const int64_t v = static_cast<int64_t>(id);
                    memcpy(&zeros[id * 8], &v, 8);
                }
                filetest::writeFile(path, zeros);
                owner.file = psp_fileOpen(path.c_str(), O_RDWR, 0);
                EXPECT_NE(nullptr, owner.file);
                b_vcacheRelease(held);
                held = nullptr;
            }
            std::string safety() const {
                // The file is read back by its path each time, so the text reflects what has
                // really been written and not what the cache believes.
                const std::string bytes = filetest::readFile(path);
                std::string s;
                for (const VSUBCACHE *sc = cache->subcaches; sc != nullptr; sc = sc->next) {
                    for (const VCACHE_ENTRY *e : subcacheEntries(sc)) {
                        const int64_t v = static_cast<const CacheObj *>(e->curr_version->obj)->value;
                        int64_t stored = 0;
                        memcpy(&stored, bytes.data() + e->id * 8, 8);
                        // Take entry 5, whose value is 50 while the file holds 5. Before its
                        // commit it is marked as modified, and after it the file holds 50, so both
                        // states give "5=50" and the dump stays the same wherever the commit
                        // stops. An entry whose modified mark was cleared without its value
                        // reaching the file would read "5=50(LOST)".
                        s += " " + std::to_string(e->id) + "=" + std::to_string(v) +
                             (e->modified != 0 || stored == v ? "" : "(LOST)");
                    }
                }
                return s;
            }
        };
        auto f = std::make_shared<Fixture>();
        return FaultSubject{
            [f] { return b_vcacheCommit(BVCACHE_FORWARD, f->cache); }, [f] { return f->safety(); }, {f->cache->tag}, f};
    };
    return c;
}

// ---- buffers and the string builder ----------------------------------------------

struct BufferFixture {
    OwnedTag owned;
    KIV_BUFFER buf{};
    // The memory behind the cases with a static buffer. It belongs to the fixture, so it lasts as
    // long as a buffer that refers to it, and the 26 bytes come in handy for taking just a part.
    std::string staticBytes = "static bytes of the caller";
    explicit BufferFixture(PSP_UNWIND_TARGET *target) : owned(target) { b_buffInit(&buf, owned.tag); }
    ~BufferFixture() { b_buffTerm(&buf); }
    // Fills the buffer one byte at a time with a repeating alphabet, so a byte that is lost,
    // doubled or moved by a growth shows in the text. The size reached depends on this way of
    // filling, which is what the cases below count on.
    void fill(size_t n) {
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(sOKAY, b_buffEmitByte(&buf, static_cast<uint32_t>('a' + i % 26)));
    }
    std::string dump() const {
        // The size is printed as well as the content, because a failed growth must not claim room
        // it did not get. A buffer on the caller's memory is told apart by a size of 0 with a
        // pointer that is not null.
        return "len " + std::to_string(buf.len) + " pos " + std::to_string(buf.pos) + " size " +
               std::to_string(buf.size) + (buf.size == 0 && buf.data.ptr != nullptr ? " static " : " ") +
               std::string(buf.data.str, buf.len);
    }
};

FaultCase bufferCase(const char *name, std::function<void(BufferFixture &)> prepare,
                     std::function<KIV_RETCODE(BufferFixture &)> op) {
    FaultCase c;
    c.name = name;
    c.unwindVariant = true;
    c.make = [prepare, op](PSP_UNWIND_TARGET *target) {
        auto f = std::make_shared<BufferFixture>(target);
        prepare(*f);
        // The preparation has already run on the same tag when the operation starts, so the block
        // it allocated is part of the state that a failure has to keep.
        return FaultSubject{[f, op] { return op(*f); }, [f] { return f->dump(); }, {f->owned.tag}, f};
    };
    return c;
}

std::vector<FaultCase> bufferCases() {
    std::vector<FaultCase> v;
    // 32 single bytes fill two 16-byte steps exactly: the next one grows.
    v.push_back(bufferCase(
        "BufferByteGrowth", [](BufferFixture &f) { f.fill(32); },
        [](BufferFixture &f) { return b_buffEmitByte(&f.buf, 'Z'); }));
    // The 20 bytes present sit in two 16-byte steps, 32 bytes. Another 20 make 40, so the call has
    // to take a larger block before it can copy.
    v.push_back(bufferCase(
        "BufferBulkGrowth", [](BufferFixture &f) { f.fill(20); },
        [](BufferFixture &f) { return b_buffEmitBytesBulk(&f.buf, "0123456789ABCDEFGHIJ", 20); }));
    // Three bytes fit in the first step of 16, and the 19 characters of the text bring the length
    // to 22, past its end.
    v.push_back(bufferCase(
        "BufferStringGrowth", [](BufferFixture &f) { f.fill(3); },
        [](BufferFixture &f) { return b_buffEmitString(&f.buf, "more text than fits"); }));
    v.push_back(bufferCase(
        "BufferIncreaseSize", [](BufferFixture &f) { f.fill(5); },
        [](BufferFixture &f) { return b_buffIncreaseSize(&f.buf, 4000); }));
    v.push_back(bufferCase(
        "BufferAllocateBuffer", [](BufferFixture &f) { f.fill(9); },
        [](BufferFixture &f) {
            void *p = nullptr;
            const KIV_RETCODE rc = b_buffAllocateBuffer(&f.buf, 100, &p);
            // The returned pointer leads to 100 bytes inside the buffer that the caller is to
            // fill. They are set here because the dump prints the whole length and would otherwise
            // show whatever the block held before.
            if (rc == sOKAY) memset(p, '#', 100);
            return rc;
        }));
    v.push_back(bufferCase(
        "BufferPad", [](BufferFixture &f) { f.fill(17); }, [](BufferFixture &f) { return b_buffPad(&f.buf, 64); }));
    // A buffer that refers to caller memory takes a block of its own to grow.
    v.push_back(bufferCase(
        "BufferStaticGrows",
        [](BufferFixture &f) { b_buffSetStatic(&f.buf, f.staticBytes.data(), f.staticBytes.size()); },
        [](BufferFixture &f) { return b_buffEmitString(&f.buf, " and more"); }));
    v.push_back(bufferCase(
        "BufferCopyAppends", [](BufferFixture &f) { f.fill(7); },
        [](BufferFixture &f) {
            // The source only refers to the fixture's bytes, so it owns nothing and needs no
            // b_buffTerm. The first 12 of its 26 bytes, "static bytes", follow the 7 already
            // there, and 19 bytes no longer fit in one step of 16.
            KIV_BUFFER src{};
            b_buffSetStatic(&src, f.staticBytes.data(), f.staticBytes.size());
            return b_buffCopyPartial(&f.buf, &src, 12);
        }));
    return v;
}

struct StrFixture {
    std::unique_ptr<OwnedTag> callerTag;
    B_STR str = nullptr;
    StrFixture(PSP_UNWIND_TARGET *target, bool ownTag) {
        // This tag gets no target even in the unwinding variant. The target goes to b_strCreate in
        // the next step, as the builder does its own reporting.
        if (!ownTag) callerTag = std::make_unique<OwnedTag>();
        EXPECT_EQ(sOKAY, b_strCreate(&str, target, ownTag ? nullptr : callerTag->tag));
        // 500 of the 512 bytes the text has room for.
        for (int i = 0; i < 50; ++i) EXPECT_EQ(sOKAY, b_strAppend(str, "0123456789"));
    }
    ~StrFixture() { b_strDestroy(str); }
    std::string dump() const {
        // The text is taken from the builder's buffer by its length. It may have no terminator
        // yet, and asking b_strString for it would add one and could make the buffer grow, which
        // is just what strTerminate puts to the test.
        return "size " + std::to_string(str->size) + " pos " + std::to_string(str->pos) + " " +
               std::string(str->buffer, str->pos);
    }
};

// The builder reports a failure through its own target when it has one (the
// unwinding variant passes it one), else as a code.
FaultCase strAppend(bool ownTag) {
    FaultCase c;
    c.name = ownTag ? "StringBuilderGrowsOwnTag" : "StringBuilderGrowsCallerTag";
    c.unwindVariant = true;
    c.make = [ownTag](PSP_UNWIND_TARGET *target) {
        auto f = std::make_shared<StrFixture>(target, ownTag);
        // The text has 38 characters and 12 bytes are left, so the append must grow the buffer.
        // The dump afterwards must show the 500 old characters with none of the new ones.
        return FaultSubject{[f] { return b_strAppend(f->str, "this text does not fit in what is left"); },
                            [f] { return f->dump(); },
                            {f->str->tag},
                            f};
    };
    return c;
}

FaultCase strTerminate() {
    FaultCase c;
    c.name = "StringBuilderTerminatesAFullText";
    c.unwindVariant = true;
    c.make = [](PSP_UNWIND_TARGET *target) {
        auto f = std::make_shared<StrFixture>(target, true);
        // Twelve more characters bring the text to exactly 512, so not even the terminator has
        // room. The expectation that size equals pos guards the set-up: if the builder's sizes
        // change, it fails here, and the case does not go on without the growth it is about.
        EXPECT_EQ(sOKAY, b_strAppend(f->str, std::string(512 - 500, 'x').c_str()));
        EXPECT_EQ(f->str->size, f->str->pos);
        // b_strString returns the text and no code, so a null result is translated to eNOMEMORY
        // for the loop.
        return FaultSubject{[f] { return b_strString(f->str) != nullptr ? sOKAY : eNOMEMORY; },
                            [f] { return f->dump(); },
                            {f->str->tag},
                            f};
    };
    return c;
}

// ---- parser driver ---------------------------------------------------------------

// A parse of the expression test grammar nested deep enough that the stacks
// grow twice, on a tag of the parse's own or on the caller's tag (emptied
// before each run, so that a retry starts from the same memory).
struct ParseFixture {
    std::unique_ptr<OwnedTag> callerTag;
    testgrammar::Context ctx;
    B_YYPDATA pd{};
    ParseFixture(PSP_UNWIND_TARGET *target, bool ownTag) {
        if (!ownTag) callerTag = std::make_unique<OwnedTag>(target);
        ctx.tab = &expr_tables;
        // 160 opening brackets, the number 9 and 160 closing brackets give 321 tokens. The parser
        // must keep all the open brackets on its stacks until it reaches the number, so the depth
        // and not the length of the input makes the stacks grow. A parse that went through has the
        // result 9.
        for (int i = 0; i < 160; i++) ctx.tokens.push_back({'(', 0});
        ctx.tokens.push_back({int32_t{tokINTEGER}, 9});
        for (int i = 0; i < 160; i++) ctx.tokens.push_back({')', 0});
        // The parse data points back into this fixture through ctx, so the fixture must stay where
        // it was built, which make_shared ensures. The lambda captures nothing and can therefore
        // serve as a plain function pointer. It only casts the parser's untyped arguments for
        // testgrammar::nextToken.
        pd = B_YYPDATA{sizeof(testgrammar::Value),
                       &ctx,
                       &expr_tables,
                       [](B_PYYCONTEXT p, B_PYYSTYPE v) {
                           return testgrammar::nextToken(*static_cast<testgrammar::Context *>(p),
                                                         static_cast<testgrammar::Value *>(v));
                       },
                       expr_actions,
                       nullptr,
                       ownTag ? B_YYTAG_OWN : callerTag->tag,
                       nullptr,
                       0};
    }
    KIV_RETCODE run() {
        // KIV_FALSE empties the tag but keeps it for the parse that follows. An unwind may have
        // left blocks of the last attempt on it, and without this step a retry would start with
        // them still there.
        if (callerTag) psp_freeTagMem(callerTag->tag, KIV_FALSE, __FILE__, __LINE__);
        // The token position is set back so that a retry reads the input from the start. The
        // result is cleared too, so a failed parse shows 0 and not the 9 of an earlier one.
        ctx.next = 0;
        ctx.result = 0;
        return static_cast<KIV_RETCODE>(b_yyparse(&pd));
    }
    std::string dump() const { return std::to_string(ctx.result); }
};

FaultCase parseGrowing(bool ownTag) {
    FaultCase c;
    c.name = ownTag ? "ParserStacksGrowOwnTag" : "ParserStacksGrowCallerTag";
    c.unwindVariant = !ownTag;
    c.make = [ownTag](PSP_UNWIND_TARGET *target) {
        auto f = std::make_shared<ParseFixture>(target, ownTag);
        std::vector<PSP_MEMTAG> tags;
        if (!ownTag) tags.push_back(f->callerTag->tag);
        return FaultSubject{[f] { return f->run(); }, [f] { return f->dump(); }, tags, f};
    };
    return c;
}

// ---- LZMA --------------------------------------------------------------------

std::string lzmaInput() {
    // 300 short rows with numbers that repeat every 37 rows. The text is the same on each call, so
    // compressed dumps can be compared, and its repetition gives the compressor matches to find.
    std::string s;
    for (int i = 0; i < 300; ++i) s += "row " + std::to_string(i % 37) + " of the table;";
    return s;
}

struct LzmaFixture {
    OwnedTag owned;
    LZMA lzma = nullptr;
    // The source buffer refers to this string without copying it, so the string has to keep its
    // place and content for as long as src is in use.
    std::string input = lzmaInput();
    KIV_BUFFER src{};
    KIV_BUFFER dst{};
    LzmaFixture(PSP_UNWIND_TARGET *target, bool warm) : owned(target) {
        EXPECT_EQ(sOKAY, b_lzmaCreate(&lzma));
        b_buffInit(&dst, owned.tag);
        b_buffSetStatic(&src, input.data(), input.size());
        // The first compression in a context takes memory that later ones reuse, so a warm context
        // fails at other points than a fresh one. The scratch output is given back to the tag
        // straight away, which leaves only the context changed.
        if (warm) {
            // A context that already compressed an item keeps its dictionary.
            KIV_BUFFER scratch{};
            b_buffInit(&scratch, owned.tag);
            EXPECT_EQ(sOKAY, b_lzmaCompress(lzma, &src, &scratch));
            b_buffTerm(&scratch);
        }
        // The output does not start out empty. A failed compression must leave these seven bytes
        // and the length of 7 in place, and a successful one appends behind them.
        EXPECT_EQ(sOKAY, b_buffEmitString(&dst, "prefix:"));
    }
    ~LzmaFixture() {
        b_buffTerm(&dst);
        b_lzmaDestroy(lzma);
    }
    std::string dump() const { return "len " + std::to_string(dst.len) + " " + hex(dst.data.ptr, dst.len); }
};

FaultCase lzmaCompress(bool warm) {
    FaultCase c;
    c.name = warm ? "LzmaCompressWarmContext" : "LzmaCompressFreshContext";
    c.unwindVariant = true;
    c.make = [warm](PSP_UNWIND_TARGET *target) {
        auto f = std::make_shared<LzmaFixture>(target, warm);
        // Both tags take part: the growing output lies on the caller's tag and the working memory
        // on the context's own tag. Only the caller's tag carries the target.
        return FaultSubject{[f] { return b_lzmaCompress(f->lzma, &f->src, &f->dst); },
                            [f] { return f->dump(); },
                            {f->owned.tag, f->lzma->tag},
                            f};
    };
    return c;
}

FaultCase lzmaDecompress() {
    FaultCase c;
    c.name = "LzmaDecompress";
    c.unwindVariant = true;
    c.make = [](PSP_UNWIND_TARGET *target) {
        struct Fixture : LzmaFixture {
            KIV_BUFFER packed{};
            explicit Fixture(PSP_UNWIND_TARGET *t) : LzmaFixture(t, false) {
                b_buffInit(&packed, nullptr);
                // The compressed input gets a tag of its own, without a target, so the memory it
                // occupies does not mix with what decompressing takes from the caller's tag.
                packed.tag = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
                // The context has compressed once but not yet decompressed, so what decompressing
                // needs for itself is still to be allocated in the operation.
                EXPECT_EQ(sOKAY, b_lzmaCompress(lzma, &src, &packed));
            }
            ~Fixture() {
                // The tag is read out first, so that freeing it does not depend on what b_buffTerm
                // leaves in the structure. The buffer goes before its tag.
                PSP_MEMTAG t = packed.tag;
                b_buffTerm(&packed);
                psp_freeTagMem(t, KIV_TRUE, __FILE__, __LINE__);
            }
        };
        auto f = std::make_shared<Fixture>(target);
        return FaultSubject{[f] {
                                const KIV_RETCODE rc = b_lzmaDecompress(f->lzma, &f->packed, &f->dst);
                                if (rc == sOKAY) {
                                    // The output must equal the input exactly, with no "prefix:"
                                    // in front. Decompressing thus replaces what the buffer held,
                                    // unlike compressing, which appends. The check runs in the
                                    // operation, as the dump alone cannot tell whether the text is
                                    // right.
                                    EXPECT_EQ(f->input, std::string(f->dst.data.str, f->dst.len));
                                }
                                return rc;
                            },
                            [f] { return f->dump(); },
                            {f->owned.tag, f->lzma->tag},
                            f};
    };
    return c;
}

FaultCase lzmaCreate() {
    FaultCase c;
    c.name = "LzmaCreate";
    c.make = [](PSP_UNWIND_TARGET *) {
        struct Fixture {
            LZMA lzma = nullptr;
            ~Fixture() { b_lzmaDestroy(lzma); }
        };
        auto f = std::make_shared<Fixture>();
        return FaultSubject{[f] { return b_lzmaCreate(&f->lzma); },
                            [f] { return std::string(f->lzma != nullptr ? "created" : "none"); },
                            {},
                            f};
    };
    return c;
}

// ---- value deep copies -------------------------------------------------------

// The value's fields and its payload: the bytes pointed to for the kinds
// held by pointer (the copies of the cases below), the 8 bytes otherwise.
std::string valueText(const KIV_VALUE &v) {
    std::string s = "status " + std::to_string(v.status) + " type " + std::to_string(v.type) + " elts " +
                    std::to_string(v.elts) + " len " + std::to_string(v.len) + " payload ";
    // Arrays are dealt with first, because for them the type is that of an element and says
    // nothing of where the payload is. Four bytes per element is right for the INT32 array of
    // ValueCopyArray, the one array among these cases.
    if (v.elts > 0) return s + hex(v.vt.pv, v.elts * sizeof(int32_t));
    switch (v.type) {
        case KIV_CHAR:
            return s + v.vt.cv;
        case KIV_BINARY:
            return s + hex(v.vt.pv, v.len);
        case KIV_UUID:
            return s + hex(v.vt.pv, 16);
        default:
            return s + hex(&v.vt, sizeof v.vt);
    }
}

// Copies `src` (made by the function) into a destination that holds an
// integer; a failure leaves the destination as it was.
FaultCase valueCopy(const char *name, std::function<void(KIV_VALUE *, PSP_MEMTAG)> makeSrc, size_t maxLen = 0) {
    FaultCase c;
    c.name = name;
    c.unwindVariant = true;
    c.make = [makeSrc, maxLen](PSP_UNWIND_TARGET *target) {
        struct Fixture {
            // Source and destination have separate tags, and only the destination's gets the
            // target and is listed, since the copy is to allocate from that one. The fixture
            // clears neither value: their payloads go when the two tags are freed.
            OwnedTag srcTag;
            OwnedTag dstTag;
            KIV_VALUE src{};
            KIV_VALUE dst{};
            explicit Fixture(PSP_UNWIND_TARGET *t) : dstTag(t) {}
        };
        auto f = std::make_shared<Fixture>(target);
        makeSrc(&f->src, f->srcTag.tag);
        kiv_valueInit(&f->dst);
        // The destination starts as a plain integer, so there is something to lose. A copy that
        // set the type or length before it had its memory would show in the dump as a changed
        // status, type, length or payload.
        kiv_valueSetInt32(&f->dst, 12345);
        return FaultSubject{[f, maxLen] { return kiv_valueCopyEx(&f->dst, &f->src, maxLen, f->dstTag.tag); },
                            [f] { return valueText(f->dst); },
                            {f->dstTag.tag},
                            f};
    };
    return c;
}

std::vector<FaultCase> valueCases() {
    std::vector<FaultCase> v;
    v.push_back(valueCopy("ValueCopyText", [](KIV_VALUE *s, PSP_MEMTAG tag) {
        kiv_valueInit(s);
        s->tag = tag;
        EXPECT_EQ(sOKAY, kiv_valueSetString(s, "a text to copy"));
    }));
    v.push_back(valueCopy(
        "ValueCopyTextCut",
        [](KIV_VALUE *s, PSP_MEMTAG tag) {
            kiv_valueInit(s);
            s->tag = tag;
            EXPECT_EQ(sOKAY, kiv_valueSetString(s, "a text cut to five"));
        },
        6));
    v.push_back(valueCopy("ValueCopyBinary", [](KIV_VALUE *s, PSP_MEMTAG tag) {
        kiv_valueInit(s);
        s->tag = tag;
        EXPECT_EQ(sOKAY, kiv_valueSetBinary(s, "\x01\x02\x03\x04\x05", 5));
    }));
    v.push_back(valueCopy("ValueCopyUuid", [](KIV_VALUE *s, PSP_MEMTAG tag) {
        kiv_valueInit(s);
        s->tag = tag;
        KIV_UUID_T u{};
        memset(&u, 0x5A, sizeof u);
        EXPECT_EQ(sOKAY, kiv_valueSetUuid(s, &u));
    }));
    v.push_back(valueCopy("ValueCopyArray", [](KIV_VALUE *s, PSP_MEMTAG tag) {
        static const int32_t kArray[4] = {1, -2, 3, -4};
        // PSP_MEM_COPY fills the new block from kArray, so the value points to memory of the
        // source's tag and not to the static array. The fields are then set by hand: an element
        // count above 0 makes it an array, here 4 elements of 4 bytes.
        void *copy = psp_getMem(sizeof kArray, tag, PSP_MEM_PLAIN | PSP_MEM_COPY, kArray, __FILE__, __LINE__);
        kiv_valueInit(s);
        s->status = vsOKAY;
        s->type = KIV_INT32;
        s->elts = 4;
        s->vt.pv = copy;
    }));
    return v;
}

// ---- building the schema model -------------------------------------------------

// Two user tables: owner(id INT32 not null, name VARCHAR(20)) with a B-tree
// key on id, and member(oid INT32, note VARCHAR(10), n INT32) with an AVL
// key on n that is not finalised yet and a reference member -> owner whose
// columns are not set yet. Nothing is finalised except the owner table.
struct SchemaFixture {
    SCH_INFO sch = nullptr;
    SCH_TBL_INFO owner = nullptr, member = nullptr;
    SCH_KEY_INFO ownerKey = nullptr, hashKey = nullptr, avlKey = nullptr;
    SCH_REF_INFO ref = nullptr;

    // The capacities are set before anything is created in them. Table 1 is the owner with drawer
    // 6, table 2 the member with drawer 7, and the owner's two keys take drawers 8 and 9, which
    // leaves the limit for the next drawer at 10. The cases address these slots by number.
    SchemaFixture() {
        EXPECT_EQ(sOKAY, sch_create(&sch));
        EXPECT_EQ(sOKAY, sch_set_name(sch, "faults"));
        EXPECT_EQ(sOKAY, sch_set_max_table(sch, 4));
        EXPECT_EQ(sOKAY, sch_set_next_table(sch, 4)); // slot 3 stays empty
        EXPECT_EQ(sOKAY, sch_set_max_drawer(sch, 12));
        EXPECT_EQ(sOKAY, sch_set_next_drawer(sch, 10));
        owner = table(1, "owner", {{"id", KIV_INT32, 0}, {"name", KIV_VARCHAR, 20}}, 6);
        member = table(2, "member", {{"oid", KIV_INT32, 0}, {"note", KIV_VARCHAR, 10}, {"n", KIV_INT32, 0}}, 7);
        EXPECT_EQ(sOKAY, sch_set_num_tables(sch, 3));

        ownerKey = key(owner, 0, KIV_KEY_METHOD_BTREE, 8, {0});
        EXPECT_EQ(sOKAY, sch_key_set_type(ownerKey, KIV_KEY_TYPE_PRIMARY));
        hashKey = key(owner, 1, KIV_KEY_METHOD_HASH, 9, {0});
        // Comes after both keys of the owner, because it works out the lengths and offsets that
        // depend on them. The decoder cases need those values from ownerKey, hashKey and the
        // columns, so the owner has to be complete even for cases that never change the schema.
        EXPECT_EQ(sOKAY, sch_tbl_finalize(owner, KIV_TRUE));
        // The key on column 2, n, has no drawer. It is left unfinished on purpose, so cases can
        // grow it, set its elements or finalise it themselves.
        avlKey = key(member, 0, KIV_KEY_METHOD_AVL, KIV_NO_DRAWER, {2});

        EXPECT_EQ(sOKAY, sch_tbl_set_next_ref(member, 1));
        EXPECT_EQ(sOKAY, sch_ref_create(member, 0, &ref));
        EXPECT_EQ(sOKAY, sch_tbl_set_num_refs(member, 1));
    }
    ~SchemaFixture() { sch_destroy(sch); }

    struct ColSpec {
        const char *name;
        KIV_TYPE type;
        uint32_t len;
    };
    // Creates a table together with its drawer and columns, and links drawer and table both ways.
    // A length of 0 in a ColSpec stands for a type whose size is fixed, so no length is set for
    // it.
    SCH_TBL_INFO table(KIV_TBL_INDEX ndx, const char *name, const std::vector<ColSpec> &cols, KIV_DRAWER drawer) {
        SCH_TBL_INFO t = nullptr;
        EXPECT_EQ(sOKAY, sch_tbl_create(sch, ndx, &t));
        EXPECT_EQ(sOKAY, sch_tbl_set_name(t, name));
        SCH_DRAWER_INFO d = nullptr;
        EXPECT_EQ(sOKAY, sch_drawer_create(sch, drawer, &d));
        EXPECT_EQ(sOKAY, sch_drawer_set_type(d, KIV_DRAWER_TABLE));
        EXPECT_EQ(sOKAY, sch_drawer_set_source_table(d, ndx));
        EXPECT_EQ(sOKAY, sch_drawer_set_source_item(d, ndx));
        EXPECT_EQ(sOKAY, sch_tbl_set_drawer(t, drawer));
        // One column slot more than needed: the member has columns 0 to 2 and a free slot 3, which
        // SchemaCreateAColumn fills without growing the array. With two key slots the owner is
        // full and the member has one left.
        EXPECT_EQ(sOKAY, sch_tbl_set_max_cols(t, static_cast<KIV_COL_INDEX>(cols.size() + 1)));
        EXPECT_EQ(sOKAY, sch_tbl_set_max_keys(t, 2));
        for (size_t i = 0; i < cols.size(); ++i) {
            SCH_COL_INFO c = nullptr;
            EXPECT_EQ(sOKAY, sch_col_create(t, static_cast<KIV_COL_INDEX>(i), &c));
            EXPECT_EQ(sOKAY, sch_col_set_name(c, cols[i].name));
            EXPECT_EQ(sOKAY, sch_type_set_data_type(&c->type, cols[i].type, KIV_TRUE));
            if (cols[i].len != 0) {
                EXPECT_EQ(sOKAY, sch_type_set_length(&c->type, cols[i].len));
            }
        }
        EXPECT_EQ(sOKAY, sch_tbl_set_num_cols(t, static_cast<KIV_COL_INDEX>(cols.size())));
        EXPECT_EQ(sOKAY, sch_tbl_set_next_col(t, static_cast<KIV_COL_INDEX>(cols.size())));
        return t;
    }
    SCH_KEY_INFO key(SCH_TBL_INFO t, KIV_KEY_INDEX ndx, KIV_KEY_METHOD method, KIV_DRAWER drawer,
                     const std::vector<KIV_COL_INDEX> &cols) {
        SCH_KEY_INFO k = nullptr;
        EXPECT_EQ(sOKAY, sch_key_create(t, ndx, &k));
        // Both numbers are set from this key's index, so the keys of a table must be made in
        // ascending order. Making key 0 after key 1 would set the numbers back to 1.
        EXPECT_EQ(sOKAY, sch_tbl_set_next_key(t, static_cast<KIV_KEY_INDEX>(ndx + 1)));
        EXPECT_EQ(sOKAY, sch_tbl_set_num_keys(t, static_cast<KIV_KEY_INDEX>(ndx + 1)));
        EXPECT_EQ(sOKAY, sch_key_set_method(k, method));
        // Each key starts as unique. The constructor raises the owner's first key to primary
        // afterwards.
        EXPECT_EQ(sOKAY, sch_key_set_type(k, KIV_KEY_TYPE_UNIQUE));
        EXPECT_EQ(sOKAY, sch_key_set_num_elems(k, static_cast<uint16_t>(cols.size())));
        // The element array has to exist before its columns can be set, so this follows
        // sch_key_set_num_elems.
        for (size_t i = 0; i < cols.size(); ++i) EXPECT_EQ(sOKAY, sch_elem_set_col(&k->elems[i], cols[i]));
        if (drawer != KIV_NO_DRAWER) {
            SCH_DRAWER_INFO d = nullptr;
            EXPECT_EQ(sOKAY, sch_drawer_create(sch, drawer, &d));
            EXPECT_EQ(sOKAY,
                      sch_drawer_set_type(d, method == KIV_KEY_METHOD_HASH ? KIV_DRAWER_HASH : KIV_DRAWER_BTREE));
            EXPECT_EQ(sOKAY, sch_drawer_set_source_table(d, t->ndx));
            EXPECT_EQ(sOKAY, sch_drawer_set_source_item(d, ndx));
            EXPECT_EQ(sOKAY, sch_key_set_drawer(k, drawer));
        }
        return k;
    }

    // A missing text and an empty one give different output, null and a pair of quotes, so a name
    // that a failed call cleared is not taken for one that was never set.
    static std::string text(const char *s) { return s != nullptr ? std::string("'") + s + "'" : "null"; }
    static std::string num(uint64_t v) { return std::to_string(v); }
    // Records that refer to each other are shown by name and not by address or content. Addresses
    // would differ between fixtures, and following the links would go round in circles, as a
    // column names its key and the key names its columns.
    static std::string tableName(SCH_TBL_INFO_C t) { return t != nullptr ? text(t->name) : "-"; }
    static std::string colName(SCH_COL_INFO_C c) { return c != nullptr ? text(c->name) : "-"; }
    static std::string keyName(SCH_KEY_INFO_C k) { return k != nullptr ? text(k->name) : "-"; }
    static std::string refName(SCH_REF_INFO_C r) { return r != nullptr ? text(r->name) : "-"; }
    static std::string drawerNum(SCH_DRAWER_INFO_C d) { return d != nullptr ? num(d->ndx) : "-"; }

    // The payload of a character default; the others are shown by type and length.
    static std::string defaultText(SCH_COL_INFO_C c) {
        // The character payload is read only when the status says there is a value, since the
        // pointer means nothing otherwise.
        const bool chr = c->def.type == KIV_CHAR || c->def.type == KIV_VARCHAR;
        return c->def.status == vsOKAY && chr ? text(c->def.vt.cv) : "-";
    }
    // Prints the column's own fields and then its back links: the keys, references and sort
    // references it takes part in. Operations on keys and references update these lists in the
    // columns too, so a failure after the first of several updates shows up here.
    std::string column(SCH_COL_INFO_C c) const {
        std::string s = "  col " + num(c->ndx) + " " + text(c->name) + " type " + num(c->type.type) + " len " +
                        num(c->type.byte_len) + " ptr " + num(c->ptr) + " hv " + num(c->has_value_off) + " usage " +
                        num(c->usage) + " key " + keyName(c->key) + " ref " + refName(c->ref) + " default " +
                        text(c->defstr) + " " + num(c->def.status) + " " + num(c->def.type) + " " + num(c->def.len) +
                        " " + defaultText(c) + " keys";
        for (uint16_t i = 0; i < c->num_keys; ++i) s += " " + keyName(c->keys[i]);
        s += " refs";
        for (uint16_t i = 0; i < c->num_refs; ++i) s += " " + refName(c->refs[i]);
        s += " sortrefs";
        for (uint16_t i = 0; i < c->num_sortrefs; ++i) s += " " + refName(c->sortrefs[i]);
        return s + "\n";
    }
    std::string keyText(SCH_KEY_INFO_C k) const {
        std::string s = "  key " + num(k->ndx) + " " + text(k->name) + " type " + num(k->type) + " method " +
                        num(k->method) + " drawer " + drawerNum(k->drawer) + " avl " + num(k->avl_ndx) + " len " +
                        num(k->byte_len) + " hv " + num(k->has_value_off) + " inline " +
                        num(static_cast<uint64_t>(k->inline_key)) + " elems";
        // One element reads as its index, its column, its offset and its direction. An element
        // that exists but has no column yet shows "-", which is how a grown but unfilled key
        // looks.
        for (uint16_t i = 0; i < k->num_elems; ++i)
            s += " " + num(k->elems[i].ndx) + ":" + colName(k->elems[i].col) + "@" + num(k->elems[i].ptr) + "/" +
                 num(k->elems[i].dir);
        return s + "\n";
    }
    std::string refText(SCH_REF_INFO_C r) const {
        std::string s = "  ref " + num(r->ndx) + " " + text(r->name) + " owner " + tableName(r->reftab) + "#" +
                        num(r->owner_ndx) + " key " + keyName(r->refkey) + " drawer " + drawerNum(r->drawer) +
                        " sortlen " + num(r->sort_byte_len) + " cols";
        // The columns and the values that carry their ids are two parallel arrays set up for the
        // same count, so they are printed in pairs. A pair that does not agree shows that only one
        // of the two was updated.
        for (uint16_t i = 0; i < r->num_cols; ++i)
            s += " " + colName(r->cols[i]) + "=" + num(r->ref_col_vals[i].columnId);
        s += " sort";
        for (uint16_t i = 0; i < r->num_sort_cols; ++i) s += " " + colName(r->sort_cols[i].col);
        return s + "\n";
    }
    std::string tableText(SCH_TBL_INFO_C t) const {
        std::string s =
            "table " + num(t->ndx) + " " + text(t->name) + " drawer " + drawerNum(t->drawer) + " cols " +
            num(t->num_cols) + "/" + num(t->next_col) + "/" + num(t->max_col) + " keys " + num(t->num_keys) + "/" +
            num(t->next_key) + "/" + num(t->max_keys) + " pkey " + keyName(t->pkey) + " refs " + num(t->num_refs) +
            "/" + num(t->next_ref) + " avls " + num(t->num_avls) + "/" + num(t->next_avl) + "/" + num(t->max_avls) +
            " owners " + num(t->num_owns) + "/" + num(t->next_own) + "/" + num(t->max_owns) + " len " +
            num(t->byte_len) + " hv " + num(t->has_value_off) + " row " + num(t->bufferInfo.row_buffer_size) + "\n";
        // The loops over columns and keys run to the capacity and not to the number in use. An
        // array that grew on a failed call would thus add "empty" lines, and a slot filled too
        // early would replace one.
        for (KIV_COL_INDEX i = 0; i < t->max_col; ++i)
            s += t->cols[i] != nullptr ? column(t->cols[i]) : "  col " + num(i) + " empty\n";
        for (KIV_KEY_INDEX i = 0; i < t->max_keys; ++i)
            s += t->keys[i] != nullptr ? keyText(t->keys[i]) : "  key " + num(i) + " empty\n";
        for (KIV_REF_INDEX i = 0; i < t->next_ref; ++i)
            s += t->refs[i] != nullptr ? refText(t->refs[i]) : "  ref " + num(i) + " empty\n";
        s += "  avls";
        for (KIV_KEY_INDEX i = 0; i < t->max_avls; ++i) s += " " + keyName(t->avls[i]);
        s += "\n  owners";
        for (KIV_REF_INDEX i = 0; i < t->max_owns; ++i) s += " " + refName(t->owners[i]);
        s += "\n  drawers";
        for (uint32_t i = 0; i < t->num_drawers; ++i) s += " " + drawerNum(t->drawers[i]);
        s += "\n  active";
        // The array may be missing, and then nothing is printed after the word, which is itself a
        // state the dump can tell from a filled array.
        if (t->active_ndx != nullptr)
            for (KIV_COL_INDEX i = 0; i < t->num_cols; ++i) s += " " + num(t->active_ndx[i]);
        return s + "\n";
    }
    // Every record of the schema reachable from its arrays, with the fields
    // the building operations set.
    std::string dump() const {
        std::string s = "schema " + text(sch->name) + " tables " + num(sch->num_tables) + "/" + num(sch->next_table) +
                        "/" + num(sch->max_table) + " drawers " + num(sch->num_drawers) + "/" + num(sch->next_drawer) +
                        "/" + num(sch->max_drawer) + "\n";
        // Slot 0 is left out and the user tables start at 1. Slot 3, which the fixture keeps free,
        // prints as empty until SchemaCreateATable fills it.
        for (KIV_TBL_INDEX i = 1; i < sch->max_table; ++i)
            s += sch->tables[i] != nullptr ? tableText(sch->tables[i]) : "table " + num(i) + " empty\n";
        for (KIV_DRAWER d = SCH_FIRST_USER_DRAWER; d < sch->max_drawer; ++d) {
            const SCH_DRAWER_INFO_C di = sch->drawers[d];
            // Drawers without a record are skipped. The capacity is in the first line of the dump,
            // so growth of the array is still visible.
            if (di == nullptr) continue;
            s += "drawer " + num(d) + " type " + num(di->type) + " src " + num(di->src_tblid) + "/" + num(di->src_id) +
                 " compact " + num(static_cast<uint64_t>(di->compact)) + " at " + num(di->tbl_ndx) + "\n";
        }
        s += "key list";
        // The list is null until sch_create_key_list has built it. Its nodes are read directly, so
        // the list's cursor stays where it is.
        if (sch->llKeys != nullptr)
            for (const B_LL_NODE *n = sch->llKeys->head; n != nullptr; n = n->next)
                s += " " + keyName(static_cast<SCH_KEY_INFO_C>(n->ptr));
        return s + "\n";
    }
};

FaultCase schemaCase(const char *name, std::function<KIV_RETCODE(SchemaFixture &)> op,
                     std::function<void(SchemaFixture &)> prepare = nullptr) {
    FaultCase c;
    c.name = name;
    c.make = [op, prepare](PSP_UNWIND_TARGET *) {
        auto f = std::make_shared<SchemaFixture>();
        if (prepare) prepare(*f);
        // The schema allocates from its own tag, which the caller gives no target, so these cases
        // run with codes only. The tag is listed because all that the building operations keep
        // belongs to it.
        return FaultSubject{[f, op] { return op(*f); }, [f] { return f->dump(); }, {f->sch->tag}, f};
    };
    return c;
}

// The reference member(oid) -> owner(id), complete but not finalised.
void completeReference(SchemaFixture &f) {
    // The order follows the dependencies: key 0 can be looked up only once the owner table is
    // known, and each column array needs its count before an entry is set. The result refers from
    // column 0 (oid) to table 1, key 0, sorted by column 1 (note).
    EXPECT_EQ(sOKAY, sch_ref_set_reftab(f.ref, 1));
    EXPECT_EQ(sOKAY, sch_ref_set_refkey(f.ref, 0));
    EXPECT_EQ(sOKAY, sch_ref_set_num_cols(f.ref, 1));
    EXPECT_EQ(sOKAY, sch_ref_set_col(f.ref, 0, 0));
    EXPECT_EQ(sOKAY, sch_ref_set_num_sort_cols(f.ref, 1));
    EXPECT_EQ(sOKAY, sch_ref_set_sort_col(f.ref, 0, 1));
}

std::vector<FaultCase> schemaCases() {
    std::vector<FaultCase> v;
    v.push_back(schemaCase("SchemaGrowTheTables", [](SchemaFixture &f) { return sch_set_max_table(f.sch, 9); }));
    // Slot 3 is within the capacity of 4, so no array has to grow and the failures strike the
    // making of the table record. The pointer is dropped, since the table belongs to the schema.
    v.push_back(schemaCase("SchemaCreateATable", [](SchemaFixture &f) {
        SCH_TBL_INFO t = nullptr;
        return sch_tbl_create(f.sch, 3, &t);
    }));
    v.push_back(schemaCase("SchemaGrowTheColumns", [](SchemaFixture &f) { return sch_tbl_set_max_cols(f.member, 8); }));
    v.push_back(schemaCase("SchemaCreateAColumn", [](SchemaFixture &f) {
        SCH_COL_INFO c = nullptr;
        return sch_col_create(f.member, 3, &c);
    }));
    v.push_back(
        schemaCase("SchemaRenameATable", [](SchemaFixture &f) { return sch_tbl_set_name(f.member, "renamed"); }));
    v.push_back(schemaCase("SchemaGrowAKey", [](SchemaFixture &f) { return sch_key_set_num_elems(f.avlKey, 3); }));
    // The key first gets a second element, without a column. The operation then sets that element
    // to column 0, oid, while element 0 on column n has to stay as it is.
    v.push_back(schemaCase(
        "SchemaKeyElementColumn", [](SchemaFixture &f) { return sch_elem_set_col(&f.avlKey->elems[1], 0); },
        [](SchemaFixture &f) { EXPECT_EQ(sOKAY, sch_key_set_num_elems(f.avlKey, 2)); }));
    v.push_back(schemaCase("SchemaFinalizeAnAvlKey", [](SchemaFixture &f) { return sch_key_finalize(f.avlKey); }));
    v.push_back(schemaCase("SchemaReferenceOwner", [](SchemaFixture &f) { return sch_ref_set_reftab(f.ref, 1); }));
    v.push_back(schemaCase(
        "SchemaReferenceColumns", [](SchemaFixture &f) { return sch_ref_set_num_cols(f.ref, 2); },
        [](SchemaFixture &f) { EXPECT_EQ(sOKAY, sch_ref_set_reftab(f.ref, 1)); }));
    // The owner table and room for two columns are prepared, so the operation only has to enter
    // column 2 in the second place. The first place is still unset and must stay so.
    v.push_back(schemaCase(
        "SchemaReferenceColumn", [](SchemaFixture &f) { return sch_ref_set_col(f.ref, 1, 2); },
        [](SchemaFixture &f) {
            EXPECT_EQ(sOKAY, sch_ref_set_reftab(f.ref, 1));
            EXPECT_EQ(sOKAY, sch_ref_set_num_cols(f.ref, 2));
        }));
    v.push_back(schemaCase(
        "SchemaFinalizeAReference", [](SchemaFixture &f) { return sch_ref_finalize(f.ref); }, completeReference));
    // Finalising a table computes its layout, names its keys and builds its
    // drawer list, each step keeping what it computed; what is promised is
    // that finalising again recomputes everything, so a failed call is
    // followed by a successful one.
    v.push_back(schemaCase(
        "SchemaFinalizeATable", [](SchemaFixture &f) { return sch_tbl_finalize(f.member, KIV_TRUE); },
        [](SchemaFixture &f) {
            // Finalising the table relies on its keys and references, so both are brought to their
            // finished state first, the reference only after all its columns are set.
            completeReference(f);
            EXPECT_EQ(sOKAY, sch_key_finalize(f.avlKey));
            EXPECT_EQ(sOKAY, sch_ref_finalize(f.ref));
        }));
    // Applies to the case pushed just above, so it must stay directly behind that push_back. A
    // case inserted in between would get the flag in its place.
    v.back().retryRecovers = true;
    v.push_back(schemaCase("SchemaKeyList", [](SchemaFixture &f) { return sch_create_key_list(f.sch); }));
    // A new default replaces an earlier one only when both its value and its
    // text could be had.
    v.push_back(schemaCase(
        "SchemaReplaceADefault", [](SchemaFixture &f) { return sch_col_set_default(f.member->cols[1], "replaced"); },
        [](SchemaFixture &f) { EXPECT_EQ(sOKAY, sch_col_set_default(f.member->cols[1], "first")); }));
    // A decimal default's value is allocated: running out is eNOMEMORY, not
    // the eBADCAT of a text that is no decimal.
    v.push_back(schemaCase(
        "SchemaDecimalDefault", [](SchemaFixture &f) { return sch_dom_set_default(f.sch->domains[0], "12.50"); },
        [](SchemaFixture &f) {
            SCH_DOMAIN_INFO d = nullptr;
            // The number of domains is raised before domain 0 is created, as the record needs its
            // slot. The type is set to decimal so that setting the default has to convert the
            // text.
            EXPECT_EQ(sOKAY, sch_set_next_domain(f.sch, 1));
            EXPECT_EQ(sOKAY, sch_dom_create(f.sch, 0, &d));
            EXPECT_EQ(sOKAY, sch_type_set_data_type(&d->type, KIV_BCD, KIV_TRUE));
        }));
    return v;
}

FaultCase schemaCreate() {
    FaultCase c;
    c.name = "SchemaCreate";
    c.make = [](PSP_UNWIND_TARGET *) {
        struct Fixture {
            SCH_INFO sch = nullptr;
            ~Fixture() { sch_destroy(sch); }
        };
        auto f = std::make_shared<Fixture>();
        return FaultSubject{[f] { return sch_create(&f->sch); },
                            [f] { return std::string(f->sch != nullptr ? "created" : "none"); },
                            {},
                            f};
    };
    return c;
}

// ---- the catalog loader ----------------------------------------------------------

// Loading the reference catalog from memory (every allocation) or from a file
// (every allocation, then every file operation). A failed load returns its
// code, leaves the out argument unset and keeps nothing: the loader's records
// leave the thread's tag, the reader's and the schema's tags are freed. The
// file source reports a failed read as the end of its input, so a failed file
// operation reads as a document cut short.
FaultCase catalogLoad(bool fromFile, FaultKind kind) {
    FaultCase c;
    // The parts are joined so that each of the three combinations has its own name, for example
    // "SchemaLoadCatalogFromFileFileOps".
    c.name = std::string("SchemaLoadCatalogFrom") + (fromFile ? "File" : "Text") +
             (kind == FaultKind::FileOp ? "FileOps" : "");
    c.kind = kind;
    // From a file, several codes are legitimate, as a cut-short document can fail in the grammar
    // or in the catalog's checks, depending on where it ends. A load from memory keeps the codes
    // that a FaultCase has by default.
    if (fromFile) c.codes = {eNOMEMORY, eSYNTAX, eBADCAT, eBADREAD, ePSP_FAILURE};
    c.make = [fromFile](PSP_UNWIND_TARGET *) {
        struct Fixture {
            kivtest::TempDir dir;
            PSP_FH file = nullptr;
            SCH_INFO sch = nullptr;
            explicit Fixture(bool withFile) {
                // The text variant needs no file and leaves the handle null, which is also how the
                // operation knows which source to use.
                if (!withFile) return;
                filetest::writeFile(dir.file("db.cat"), kivtest::kReferenceCatalog);
                file = psp_fileOpen(dir.file("db.cat").c_str(), O_RDONLY, 0);
                EXPECT_NE(nullptr, file);
            }
            ~Fixture() {
                sch_destroy(sch);
                if (file != nullptr) psp_fileClose(file);
            }
        };
        auto f = std::make_shared<Fixture>(fromFile);
        return FaultSubject{[f] {
                                // A retry reads the file from its start again.
                                PSP_FILE_OFFSET at = 0;
                                // Seeking is a file operation as well and may be the one that
                                // fails. Its code is then returned before the load begins.
                                if (f->file != nullptr) KIV_TRY(psp_fileSeek(f->file, 0, SEEK_SET, &at));
                                // Exactly one of the two sources is given: the file, or the text
                                // when there is no file.
                                return sch_read_database_schema(
                                    &f->sch, f->file, f->file ? nullptr : kivtest::kReferenceCatalog, KIV_TRUE);
                            },
                            [f] { return f->sch != nullptr ? kivtest::schemaText(f->sch) : std::string("none"); },
                            {},
                            f};
    };
    return c;
}

std::vector<FaultCase> catalogLoadCases() {
    // Three of the four combinations are used. A load from memory has no file operations that
    // could fail.
    return {catalogLoad(false, FaultKind::Alloc), catalogLoad(true, FaultKind::Alloc),
            catalogLoad(true, FaultKind::FileOp)};
}

// ---- stored-item decoders and framing ---------------------------------------------

// Bytes to decode, a decoder over them, and the caller's tag the decoders
// allocate from (with the unwinding variant's target on it). Every decoder
// starts at position 0, so a retry reads the same item again.
struct DecodeFixture {
    OwnedTag work;  // encoder, decoder and the item's bytes
    OwnedTag owned; // what the decoder allocates
    KIV_BUFFER buf{};
    B_ENCODER enc = nullptr;
    B_DECODER dec = nullptr;
    explicit DecodeFixture(PSP_UNWIND_TARGET *target) : owned(target) {
        // The encoder and the decoder share this one buffer. The encoder appends the item while
        // the case is being prepared, and the decoder then reads the same bytes in the operation.
        // The buffer lies on the work tag, so its growth does not count towards the decoder's
        // memory.
        b_buffInit(&buf, work.tag);
        EXPECT_EQ(sOKAY, b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &buf, work.tag, &enc));
        EXPECT_EQ(sOKAY, b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &buf, work.tag, &dec));
    }
    // Encoder and decoder hold the address of the buffer, so they go first and the buffer last.
    // The two tags are freed after this body.
    ~DecodeFixture() {
        b_encoderDestroy(enc);
        b_decoderDestroy(dec);
        b_buffTerm(&buf);
    }
};

// A decoder case: `encode` writes the item, `decode` reads it into the
// fixture's record and `dump` shows the record (and whether it holds a block,
// which a failed decoder must never leave behind).
template <class Record>
FaultCase decodeCase(const char *name, std::function<void(DecodeFixture &, SchemaFixture &)> encode,
                     std::function<KIV_RETCODE(DecodeFixture &, SchemaFixture &, Record &)> decode,
                     std::function<std::string(const Record &)> dump, std::function<void(Record &)> release) {
    FaultCase c;
    c.name = name;
    c.unwindVariant = true;
    c.make = [encode, decode, dump, release](PSP_UNWIND_TARGET *target) {
        struct Fixture {
            SchemaFixture schema;
            DecodeFixture codec;
            // Starts with all fields zero, so the dump before the operation reads "no block" for
            // the records that hold one. A decoder that fails must give back the block it took and
            // leave this state.
            Record rec{};
            std::function<void(Record &)> release;
            explicit Fixture(PSP_UNWIND_TARGET *t) : codec(t) {}
            // Releases the record while codec, and with it the tag the record's memory came from,
            // is still alive. The function must have been assigned by then, since calling an empty
            // std::function throws.
            ~Fixture() { release(rec); }
        };
        auto f = std::make_shared<Fixture>(target);
        f->release = release;
        // Runs in make on the work tag, so the item is complete before the operation starts, and
        // the operation does nothing but decode.
        encode(f->codec, f->schema);
        return FaultSubject{[f, decode] { return decode(f->codec, f->schema, f->rec); },
                            [f, dump] { return dump(f->rec); },
                            {f->codec.owned.tag},
                            f};
    };
    return c;
}

std::string chunkText(const KIV_CHUNK &c) {
    if (c.bytes == nullptr) return "no block";
    return "owner " + std::to_string(c.owner) + " seq " + std::to_string(c.seq) + " " + hex(c.bytes, c.len);
}

FaultCase chunkDecode(bool compact) {
    return decodeCase<KIV_CHUNK>(
        compact ? "DecodeChunkCompact" : "DecodeChunkExpanded",
        [compact](DecodeFixture &d, SchemaFixture &) {
            // The chunk borrows these bytes from the vector, so the encoder's chunk is not freed
            // with chunk_free. Only the decoded one, which owns its block, is. The bytes step by 7
            // and wrap at 256, so a shift by one position changes the data.
            std::vector<uint8_t> data(300);
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
            KIV_CHUNK ch{};
            ch.owner = 1u << 20;
            ch.seq = 77;
            ch.bytes = data.data();
            ch.len = static_cast<uint32_t>(data.size());
            EXPECT_EQ(sOKAY, compact ? chunk_pack_compact(&ch, d.enc) : chunk_pack_expanded(&ch, d.enc));
        },
        [compact](DecodeFixture &d, SchemaFixture &, KIV_CHUNK &ch) {
            return compact ? chunk_unpack_compact(&ch, d.dec, d.owned.tag)
                           : chunk_unpack_expanded(&ch, d.dec, d.owned.tag);
        },
        chunkText, [](KIV_CHUNK &ch) { chunk_free(&ch); });
}

// Index nodes of the owner table's key on id (a 4-byte key).
std::string nodeText(const KIV_NODE &n) {
    if (n.slotData == nullptr) return "no block";
    std::string s = "used " + std::to_string(n.used) + " type " + std::to_string(n.type) + " len " +
                    std::to_string(n.slotItemLen) + " children";
    // A node with n keys has n + 1 children, hence the loop up to and including used, while ids
    // and keys stop one earlier.
    for (uint32_t i = 0; i <= n.used; ++i) s += " " + std::to_string(n.slotData->children[i]);
    s += " ids";
    for (uint32_t i = 0; i < n.used; ++i) s += " " + std::to_string(n.slotData->ids[i]);
    return s + " data " + hex(n.slotData->node_data, size_t{n.used} * n.slotItemLen);
}

FaultCase nodeDecode(bool compact) {
    return decodeCase<KIV_NODE>(
        compact ? "DecodeIndexNodeCompact" : "DecodeIndexNodeExpanded",
        [compact](DecodeFixture &d, SchemaFixture &sf) {
            const uint32_t len = sf.ownerKey->byte_len;
            KIV_NODE n{};
            n.tag = d.work.tag;
            n.type = KIV_INDEX_NODE;
            n.ptr = sf.ownerKey;
            n.slotItemLen = static_cast<uint16_t>(len);
            n.used = 3;
            // Keys lie behind the fixed part of the block, each len bytes long, so the block is
            // sized for both. It starts as zeros, and only the first three slots are filled.
            n.slotData = static_cast<KIV_NODE_SLOT_DATA *>(
                PSP_GET_MEM(sizeof(KIV_NODE_SLOT_DATA) + 33 * len, d.work.tag, PSP_MEM_ZERO, nullptr));
            for (uint32_t i = 0; i < 3; ++i) {
                n.slotData->ids[i] = 40 + i;
                n.slotData->children[i] = 7 * i;
                // The keys are -5, 995 and 1995, in ascending order as a node needs them, with one
                // negative value among them. The children are 0, 7 and 14, and 99 for the one past
                // the last key.
                const int32_t v = static_cast<int32_t>(i * 1000) - 5;
                memcpy(n.slotData->node_data + i * len, &v, 4);
            }
            n.slotData->children[3] = 99;
            EXPECT_EQ(sOKAY, compact ? node_pack_compact(&n, d.enc) : node_pack_expanded(&n, d.enc));
            // The item is now in the buffer, so the node that served as its source can go. The
            // decoder has to build its own from the bytes.
            node_free(&n);
        },
        [compact](DecodeFixture &d, SchemaFixture &sf, KIV_NODE &n) {
            return compact ? node_unpack_compact_index(&n, sf.ownerKey, d.dec, d.owned.tag)
                           : node_unpack_expanded_index(&n, sf.ownerKey, d.dec, d.owned.tag);
        },
        nodeText, [](KIV_NODE &n) { node_free(&n); });
}

// Buckets of the owner table's hash key on id.
std::string bucketText(const KIV_BUCKET &b) {
    if (b.bucket_data == nullptr) return "no block";
    std::string s = "depth " + std::to_string(b.depth) + " entries " + std::to_string(b.numEntries);
    for (uint32_t i = 0; i < b.numEntries; ++i) {
        const KIV_BUCKET_ENTRY &e = b.entries[i];
        // Both the ids present and the number reserved are printed, because the decoder decides
        // the reserve when it lays out its block.
        s += " [" + hex(e.data, b.ki->byte_len) + " max " + std::to_string(e.maxIds) + " ids";
        for (uint32_t j = 0; j < e.numIds; ++j) s += " " + std::to_string(e.ids[j]);
        s += "]";
    }
    return s;
}

FaultCase bucketDecode(bool compact) {
    return decodeCase<KIV_BUCKET>(
        compact ? "DecodeBucketCompact" : "DecodeBucketExpanded",
        [compact](DecodeFixture &d, SchemaFixture &sf) {
            SCH_KEY_INFO k = sf.hashKey;
            const KIV_BUCKET_BUFFER_INFO &bi = k->bufferInfo;
            const uint32_t reserve[3] = {3, 1, 2};
            KIV_BUCKET b{};
            b.tag = d.work.tag;
            b.ki = k;
            // The room for ids is the sum of all reserves: 3 + 1 + 2 for the three used entries
            // and 1 for each of the other 28, so 34 ids of 8 bytes or 272 bytes. If the key's
            // usual id area is larger, that size is taken.
            b.bucket_data_len = bi.bucket_len + bi.data_len + std::max<size_t>((3 + 1 + 2 + 28) * 8, bi.id_len);
            b.bucket_data = PSP_GET_MEM(b.bucket_data_len, d.work.tag, PSP_MEM_ZERO, nullptr);
            // The entry array is at the start of the block and is reached through the raw pointer,
            // as b.entries is not set yet.
            auto *entries = static_cast<KIV_BUCKET_ENTRY *>(b.bucket_data);
            for (uint32_t i = 0; i < 31; ++i) entries[i].maxIds = i < 3 ? reserve[i] : 1;
            // Must follow the loop that sets maxIds, since the place of each entry's ids depends
            // on the reserves of those ahead of it. It must also come before the loop that fills
            // data and ids, which uses the pointers it sets.
            bucket_set_offsets(&b);
            b.depth = 2;
            b.numEntries = 3;
            for (uint32_t i = 0; i < 3; ++i) {
                auto *data = static_cast<uint8_t *>(b.entries[i].data);
                // The three keys are 1, 12 and 23, with the ids 0 to 2, then 100, then 200 and
                // 201. Each entry is filled exactly to its reserve.
                const int32_t v = static_cast<int32_t>(i) * 11 + 1;
                memcpy(data + k->elems[0].ptr, &v, 4);
                if (k->elems[0].has_value_off != 0) data[k->elems[0].has_value_off] = 1;
                b.entries[i].numIds = reserve[i];
                for (uint32_t j = 0; j < reserve[i]; ++j) b.entries[i].ids[j] = 100 * i + j;
            }
            EXPECT_EQ(sOKAY, compact ? bucket_pack_compact(&b, d.enc) : bucket_pack_expanded(&b, d.enc));
            bucket_free(&b);
        },
        [compact](DecodeFixture &d, SchemaFixture &sf, KIV_BUCKET &b) {
            return compact ? bucket_unpack_compact(&b, sf.hashKey, d.dec, d.owned.tag)
                           : bucket_unpack_expanded(&b, sf.hashKey, d.dec, d.owned.tag);
        },
        bucketText, [](KIV_BUCKET &b) { bucket_free(&b); });
}

// Rows of the owner table (id INT32 not null, name VARCHAR(20)).
std::string rowText(const KIV_ROW &r) {
    if (r.row_data == nullptr) return "no block";
    std::string s = "rowid " + std::to_string(r.rowid) + " form " + std::to_string(r.format) + " status";
    // One status per column, then the column data over the table's whole row length, so the bytes
    // between the values are compared as well.
    for (KIV_COL_INDEX i = 0; i < r.ti->num_cols; ++i) s += " " + std::to_string(r.data.buffer.col_status[i]);
    return s + " data " + hex(r.data.buffer.col_data, r.ti->byte_len);
}

FaultCase rowDecode(bool compact) {
    return decodeCase<KIV_ROW>(
        compact ? "DecodeRowCompact" : "DecodeRowExpanded",
        [compact](DecodeFixture &d, SchemaFixture &sf) {
            // An empty row as the row engine makes one, then two values.
            KIV_BUFFER empty;
            b_buffInit(&empty, d.work.tag);
            // Three zero bytes are decoded as a row without values. This yields a row with its
            // buffers allocated and laid out, which would be laborious to build by hand.
            uint8_t terminators[3] = {0, 0, 0};
            b_buffSetStatic(&empty, terminators, sizeof terminators);
            B_DECODER ed = nullptr;
            EXPECT_EQ(sOKAY, b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &empty, d.work.tag, &ed));
            KIV_ROW r{};
            EXPECT_EQ(sOKAY, row_unpack_compact(&r, ed, 77, sf.owner, d.work.tag, nullptr, nullptr));
            // The helper decoder is done once the row exists. The row itself lives on until
            // row_free, after it has been packed.
            b_decoderDestroy(ed);
            auto *data = static_cast<uint8_t *>(r.data.buffer.col_data);
            const int32_t id = 4242;
            memcpy(data + sf.owner->cols[0]->ptr, &id, 4);
            r.data.buffer.col_status[0] = vsOKAY;
            strcpy(reinterpret_cast<char *>(data + sf.owner->cols[1]->ptr), "a name");
            // The flag that says a value is present exists only for columns with an offset for it,
            // and 0 means there is none. The status is set as well, so both agree that the name
            // has a value.
            if (sf.owner->cols[1]->has_value_off != 0) data[sf.owner->cols[1]->has_value_off] = 1;
            r.data.buffer.col_status[1] = vsOKAY;
            EXPECT_EQ(sOKAY, compact ? row_pack_compact(&r, d.enc) : row_pack_expanded(&r, d.enc));
            row_free(&r);
        },
        [compact](DecodeFixture &d, SchemaFixture &sf, KIV_ROW &r) {
            return compact ? row_unpack_compact(&r, d.dec, 77, sf.owner, d.owned.tag, nullptr, nullptr)
                           : row_unpack_expanded(&r, d.dec, 77, sf.owner, d.owned.tag, nullptr, nullptr);
        },
        rowText, [](KIV_ROW &r) { row_free(&r); });
}

// Item zero is read into a record that an earlier read prepared; the decoder
// refreshes it field by field and grows the root array when the item has more
// roots, so a failure may leave the fields read before it: what is promised
// is that reading again gives the item, with nothing lost on the way.
FaultCase itemZeroDecode(bool compact) {
    FaultCase c = decodeCase<KIV_ITEM_ZERO>(
        compact ? "DecodeItemZeroCompact" : "DecodeItemZeroExpanded",
        [compact](DecodeFixture &d, SchemaFixture &) {
            KIV_ITEM_ZERO iz;
            // The source record is on the work tag, so iz_free can give back its root array there.
            // Its three roots are 10, 11 and 12, while the record the decoder fills starts without
            // any, so the decoder has to allocate the array.
            iz_init(&iz, d.work.tag);
            iz.next = 1000;
            iz.total = 321;
            iz.encType = KIV_ENC_AES128;
            // The two keys get different patterns, so a decoder that mixed them up or read one
            // twice would give a different dump.
            memset(iz.dbKey, 0xA5, sizeof iz.dbKey);
            memset(iz.drawerKey, 0x5A, sizeof iz.drawerKey);
            iz.numAvls = 3;
            iz.avlRoots = static_cast<KIV_SLOT *>(PSP_GET_MEM(3 * sizeof(KIV_SLOT), d.work.tag, PSP_MEM_ZERO, nullptr));
            for (uint32_t i = 0; i < 3; ++i) iz.avlRoots[i] = 10 + i;
            EXPECT_EQ(sOKAY, compact ? iz_pack_compact(&iz, d.enc) : iz_pack_expanded(&iz, d.enc));
            iz_free(&iz);
        },
        [compact](DecodeFixture &d, SchemaFixture &, KIV_ITEM_ZERO &iz) {
            // A null tag means that the record was never prepared. The first attempt prepares it
            // and a retry does not, so the retry really works on what the failed attempt left,
            // including a root array it may already have grown.
            if (iz.tag == nullptr) iz_init(&iz, d.owned.tag);
            return compact ? iz_unpack_compact(&iz, d.dec, d.owned.tag) : iz_unpack_expanded(&iz, d.dec, d.owned.tag);
        },
        [](const KIV_ITEM_ZERO &iz) {
            std::string s = "next " + std::to_string(iz.next) + " total " + std::to_string(iz.total) + " enc " +
                            std::to_string(iz.encType) + " keys " + hex(iz.dbKey, 16) + hex(iz.drawerKey, 16) +
                            " roots";
            for (uint32_t i = 0; i < iz.numAvls; ++i) s += " " + std::to_string(iz.avlRoots[i]);
            return s;
        },
        [](KIV_ITEM_ZERO &iz) {
            // If the operation never got as far as preparing the record, there is nothing to free.
            if (iz.tag != nullptr) iz_free(&iz);
        });
    c.retryRecovers = true;
    return c;
}

// Framing: obj_compress appends a frame (here with the item compressed) and
// leaves dst's length as it was when it fails; obj_convert_in turns a frame
// back into the item and leaves dst empty and the format unwritten when it
// fails.
FaultCase frameCompress() {
    FaultCase c;
    c.name = "FrameCompress";
    c.unwindVariant = true;
    c.make = [](PSP_UNWIND_TARGET *target) {
        struct Fixture : LzmaFixture {
            explicit Fixture(PSP_UNWIND_TARGET *t) : LzmaFixture(t, false) {}
        };
        auto f = std::make_shared<Fixture>(target);
        // The output holds "prefix:" from the base fixture, so a failed call must bring the length
        // back to 7 after it has possibly written part of a frame.
        return FaultSubject{
            [f] { return obj_compress(f->lzma, KIV_COMPRESS_LZMA, 64, KIV_ITEM_FORMAT_COMPACT, &f->src, &f->dst); },
            [f] { return f->dump(); },
            {f->owned.tag, f->lzma->tag},
            f};
    };
    return c;
}

FaultCase frameConvertIn(bool compressed) {
    FaultCase c;
    c.name = compressed ? "FrameConvertInCompressed" : "FrameConvertInPlain";
    c.unwindVariant = true;
    c.make = [compressed](PSP_UNWIND_TARGET *target) {
        struct Fixture : LzmaFixture {
            OwnedTag frameTag;
            KIV_BUFFER frame{};
            KIV_BUFFER out{};
            // Starts as 0, so the text shows "format 0" for as long as the operation has not
            // written it.
            KIV_ITEM_FORMAT format = static_cast<KIV_ITEM_FORMAT>(0);
            // The base is built with no target, because making the frame and the other set-up must
            // not unwind. The caller's tag gets the target only at the end of this constructor.
            Fixture(PSP_UNWIND_TARGET *t, bool packed) : LzmaFixture(nullptr, false) {
                b_buffInit(&frame, frameTag.tag);
                EXPECT_EQ(sOKAY, obj_compress(lzma, packed ? KIV_COMPRESS_LZMA : KIV_COMPRESS_NONE, 64,
                                              KIV_ITEM_FORMAT_EXPANDED, &src, &frame));
                // The item comes back into a buffer of the caller's tag,
                // which carries the unwinding variant's target.
                psp_resetTag(t, owned.tag);
                b_buffInit(&out, owned.tag);
            }
            ~Fixture() {
                b_buffTerm(&out);
                b_buffTerm(&frame);
            }
            // Shows the buffer the item comes back into, together with its position and the
            // format. The dst of the base plays no part in these two cases.
            std::string text() const {
                return "format " + std::to_string(format) + " pos " + std::to_string(out.pos) + " len " +
                       std::to_string(out.len) + " " + hex(out.data.ptr, out.len);
            }
        };
        auto f = std::make_shared<Fixture>(target, compressed);
        // The same frame is the input of each attempt, so a retry after a failure only works if
        // the failed call left the frame readable.
        return FaultSubject{[f] { return obj_convert_in(&f->out, &f->frame, nullptr, &f->format, f->lzma); },
                            [f] { return f->text(); },
                            {f->owned.tag, f->lzma->tag},
                            f};
    };
    return c;
}

std::vector<FaultCase> storedCases() {
    std::vector<FaultCase> v;
    // Each decoder has a compact and an expanded form with code of its own, so each kind of record
    // appears twice, and the flag picks matching pack and unpack functions.
    for (bool compact : {true, false}) {
        v.push_back(chunkDecode(compact));
        v.push_back(nodeDecode(compact));
        v.push_back(bucketDecode(compact));
        v.push_back(rowDecode(compact));
        v.push_back(itemZeroDecode(compact));
    }
    v.push_back(frameCompress());
    v.push_back(frameConvertIn(true));
    v.push_back(frameConvertIn(false));
    return v;
}

std::vector<FaultCase> allCases() {
    // Building this list creates no fixture. A FaultCase only carries the functions that do so,
    // and trees, caches and schemas come into being when the loop calls make. That keeps a failing
    // set-up inside its own test, and new cases should likewise do nothing outside make.
    std::vector<FaultCase> v = {
        treeAdd("BTreeAddSplittingToTheRoot", 39, 395),
        treeAdd("BTreeAddGrowingTheCursorPath", 363, 3635),
        treeAddMultiple(),
        treeDelete(),
        treeCreate(),
        mapSet(true),
        mapSet(false),
        mapCreate(true),
        mapCreate(false),
        uintmapSet(),
        listAdd(true),
        listAdd(false),
        listCreate(),
        cacheCreate(),
        cacheCommitToFile(),
        strAppend(true),
        strAppend(false),
        strTerminate(),
        lzmaCompress(false),
        lzmaCompress(true),
        lzmaDecompress(),
        lzmaCreate(),
        schemaCreate(),
        parseGrowing(true),
        parseGrowing(false),
    };
    // The groups hold several cases each and are appended one by one. A new group of cases runs
    // only once it is named here.
    for (auto &group : {cacheCases(), bufferCases(), valueCases(), schemaCases(), catalogLoadCases(), storedCases()})
        for (const FaultCase &c : group) v.push_back(c);
    return v;
}

class BaseFaultInjection : public ::testing::TestWithParam<FaultCase> {};

// One body serves all cases. What differs between them, the operation, the dump, the accepted
// codes and the kind of fault, comes from the FaultCase.
TEST_P(BaseFaultInjection, FailureLeavesThingsAsTheyWere) { kivtest::runFaultLoop(GetParam()); }

// The case's name becomes part of the test's name. GoogleTest asks for names that are unique
// within the suite and made of letters, digits and underscores only, so a new case needs a name of
// that form.
INSTANTIATE_TEST_SUITE_P(Cases, BaseFaultInjection, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<FaultCase> &p) { return p.param.name; });

} // namespace
