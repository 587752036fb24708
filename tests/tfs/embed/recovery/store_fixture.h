// store_fixture.h - a database directory as the file server keeps it (pack
// layer, ID index, one mark writer), a small transaction writer over
// pack_mark_parttrans and pack_mark_commit, a model of what the ID index
// must hold, and crashes simulated by dropping everything unwritten.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../idindex/idindex_fixture.h"
#include "../pack/pack_fixture.h"
#include "tfs/embed/recovery/pack_recovery.h"

namespace rectest {

constexpr uint32_t kTenMiB = 10u * 65536u; // blocks

struct Item {
    uint64_t at;
    uint32_t blocks;
    bool operator==(const Item &o) const { return at == o.at && blocks == o.blocks; }
};
using Key = std::pair<KIV_DRAWER, KIV_SLOT>;
using Model = std::map<Key, Item>;

struct Options {
    uint32_t packBlocks = PACK_LOGICAL_BLOCKS;
    KIV_TRANS_DURABILITY durability = KIV_TRANS_UNSAFE;
    uint32_t cachePages = 256;
    uint32_t flushThreshold = 0xA0000;
};

// One opening of the directory: what a process holds while it runs.
class Store {
  public:
    Store(const std::string &dir, const Options &o) : db_(dir), o_(o) {
        db_.rec.config.durability = o.durability;
        db_.rec.config.idindex_cache_size = o.cachePages << 16;
        db_.rec.config.idindex_flush_threshold = o.flushThreshold;
    }
    ~Store() { crash(); }
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Opens the files; a new database is initialized when create is set,
    // an existing one recovered.
    KIV_RETCODE open(bool create, bool drop = false, bool rebuild = false) {
        KIV_RETCODE rc = pack_alloc(db_.rec.path, o_.packBlocks, &pack);
        if (rc == sOKAY) rc = pack_open(pack);
        if (rc == sOKAY) {
            rc = idindex_open(KIV_PRIVATE_STORE_ON_DISK, &db_.rec, &ix);
            if (rc == sDBNEEDSINIT) rc = sOKAY;
        }
        if (rc == sOKAY) rc = pack_mark_alloc(&pm);
        if (rc != sOKAY) return rc;
        idindex_set_flush_options(ix);
        pack_mark_open(pm, pack, ix);
        if (create) return pack_mark_commit_initialize(pm, o_.durability);
        return pack_scan_from_last_pack_file_and_roll(pack, ix, pm, o_.durability, drop ? KIV_TRUE : KIV_FALSE,
                                                      rebuild ? KIV_TRUE : KIV_FALSE);
    }
    // The process ends: what it wrote is in the files (as the operating
    // system holds it) and, with keepTail, so is the pack layer's buffered
    // tail; ID-index pages not evicted are lost.
    void crash(bool keepTail = true) {
        if (pack != nullptr && keepTail) (void)pack_flush(pack, KIV_TRANS_UNSAFE);
        if (pack != nullptr && !keepTail) pack->last_file_we_wrote_to = nullptr; // the buffer dies with the process
        pack_mark_free(pm);
        idindex_free(ix);
        pack_free(pack);
        pm = nullptr;
        ix = nullptr;
        pack = nullptr;
    }
    uint64_t end() const { return pack->current_pack_file->mark_detail.block_offset; }
    const Options &options() const { return o_; }

    PACK *pack = nullptr;
    ID_INDEX *ix = nullptr;
    PACK_MARK *pm = nullptr;

  private:
    idxtest::Db db_;
    Options o_;
};

// One transaction: its changes, written as partial marks as it goes.
class Txn {
  public:
    // A change and the bytes of its new item (when empty, a fill of its
    // size made from its slot).
    struct Change {
        KIV_CHANGE_DISK disk;
        std::string bytes;
    };

    void insert(KIV_DRAWER d, KIV_SLOT s, uint16_t blocks) { add(d, s, KIV_INSERT_ACTION, blocks); }
    void update(KIV_DRAWER d, KIV_SLOT s, uint16_t blocks) { add(d, s, KIV_UPDATE_ACTION, blocks); }
    // An insert, or an update when the slot exists, whose new item is
    // these bytes (whole blocks).
    void put(KIV_DRAWER d, KIV_SLOT s, bool exists, std::string bytes) {
        const auto blocks = static_cast<uint16_t>(bytes.size() / PACK_BLOCK_SIZE);
        add(d, s, exists ? KIV_UPDATE_ACTION : KIV_INSERT_ACTION, blocks);
        all_.back().bytes = std::move(bytes);
    }
    void remove(KIV_DRAWER d, KIV_SLOT s) { add(d, s, KIV_DELETE_ACTION, 0); }
    void range(KIV_DRAWER d, KIV_SLOT s, uint16_t n) {
        add(d, s, KIV_DELETE_RANGE_ACTION, 0);
        all_.back().disk.ond.num_deleted = n;
    }
    // Inserted and deleted again within the transaction: in no partial mark.
    void insertDelete(KIV_DRAWER d, KIV_SLOT s) { all_.push_back({change(d, s, KIV_INSERT_DELETE_ACTION, 0), {}}); }
    bool touches(KIV_DRAWER d, KIV_SLOT s) const {
        for (const Change &ch : all_) {
            const KIV_CHANGE_DISK &c = ch.disk;
            const uint64_t n = c.action == KIV_DELETE_RANGE_ACTION ? c.ond.num_deleted : 1;
            if (c.drawerId == d && s >= c.slot && s < c.slot + n) return true;
        }
        return false;
    }
    // Writes the changes since the last partial mark as one partial mark.
    KIV_RETCODE partial(PACK_MARK *pm, KIV_TRANS_DURABILITY d) {
        if (pending_.empty()) return sOKAY;
        std::vector<KIV_DRAWER> drawers;
        for (const Change *c : pending_)
            if (std::find(drawers.begin(), drawers.end(), c->disk.drawerId) == drawers.end())
                drawers.push_back(c->disk.drawerId);
        kivtest::Tag tag;
        B_ARRAY arr = nullptr;
        EXPECT_EQ(sOKAY, b_arrCreate(&arr, tag));
        std::vector<KIV_DRAWER_UPDATES> updates;
        std::string data;
        for (KIV_DRAWER dr : drawers) {
            KIV_DRAWER_UPDATES u{dr, 0, 0, 0};
            for (int pass = 0; pass < 2; ++pass)
                for (Change *ch : pending_) {
                    KIV_CHANGE_DISK *c = &ch->disk;
                    const bool isDelete = c->action == KIV_DELETE_ACTION || c->action == KIV_DELETE_RANGE_ACTION;
                    if (c->drawerId != dr || isDelete != (pass == 1)) continue;
                    EXPECT_EQ(sOKAY, b_arrAdd(arr, c, nullptr));
                    if (isDelete) {
                        ++u.num_deletes;
                        continue;
                    }
                    ++(c->action == KIV_INSERT_ACTION ? u.num_inserts : u.num_updates);
                    c->ond.newLoc_block_offset = data.size() / PACK_BLOCK_SIZE;
                    if (ch->bytes.empty())
                        data.append(size_t{c->onu.newLoc_num_blocks} * PACK_BLOCK_SIZE,
                                    static_cast<char>('a' + c->slot % 26));
                    else
                        data += ch->bytes;
                }
            updates.push_back(u);
        }
        KIV_BUFFER buf{};
        b_buffSetStatic(&buf, data.data(), data.size());
        const KIV_RETCODE rc =
            pack_mark_parttrans(pm, &buf, arr, updates.data(), static_cast<uint32_t>(updates.size()), d);
        b_arrDestroy(arr);
        pending_.clear();
        return rc;
    }
    // Writes what is pending and commits; the model follows on success.
    // beforeCommit (when given) runs just before pack_mark_commit.
    KIV_RETCODE commit(PACK_MARK *pm, KIV_TRANS_DURABILITY d, Model *model, TXID *txid = nullptr,
                       const std::function<void()> &beforeCommit = {}) {
        KIV_TRY(partial(pm, d));
        auto cmp = [](const void *a, const void *b, void *) {
            const auto *x = static_cast<const KIV_CHANGE_DISK *>(a);
            const auto *y = static_cast<const KIV_CHANGE_DISK *>(b);
            if (x->drawerId != y->drawerId) return x->drawerId < y->drawerId ? KIV_LT : KIV_GT;
            return x->slot < y->slot ? KIV_LT : (x->slot > y->slot ? KIV_GT : KIV_EQ);
        };
        B_BT bt = nullptr;
        EXPECT_EQ(sOKAY, B_BT_CREATE("changes", cmp, 32, 0, nullptr, &bt));
        for (Change &c : all_) EXPECT_EQ(sOKAY, b_btAdd(bt, &c.disk));
        TXID t = 0;
        if (beforeCommit) beforeCommit();
        const KIV_RETCODE rc = pack_mark_commit(pm, bt, d, 0, vacuumPack, &t);
        b_btDestroy(bt);
        if (txid != nullptr) *txid = t;
        if (rc == sOKAY && model != nullptr) apply(*model);
        return rc;
    }
    void apply(Model &m) const {
        for (const Change &ch : all_) {
            const KIV_CHANGE_DISK &c = ch.disk;
            if (kiv::tfs::actionHasNewLocation(c.action)) {
                m[{c.drawerId, c.slot}] = Item{c.ond.newLoc_block_offset, c.onu.newLoc_num_blocks};
            } else if (c.action == KIV_DELETE_ACTION) {
                m.erase({c.drawerId, c.slot});
            } else if (c.action == KIV_DELETE_RANGE_ACTION) {
                for (uint32_t i = 0; i < c.ond.num_deleted; ++i) m.erase({c.drawerId, c.slot + i});
            }
        }
    }
    size_t size() const { return all_.size(); }
    // What the commit names as vacuumed: a pack id, PACK_COMMIT_DRAWER_VACUUM
    // or, for an ordinary commit, PACK_COMMIT_NO_VACUUM.
    KIV_PACK_ID vacuumPack = PACK_COMMIT_NO_VACUUM;
    const std::deque<Change> &changes() const { return all_; }

  private:
    static KIV_CHANGE_DISK change(KIV_DRAWER d, KIV_SLOT s, uint16_t action, uint16_t blocks) {
        KIV_CHANGE_DISK c{};
        c.drawerId = d;
        c.slot = s;
        c.action = action;
        c.onu.newLoc_num_blocks = blocks;
        return c;
    }
    void add(KIV_DRAWER d, KIV_SLOT s, uint16_t action, uint16_t blocks) {
        all_.push_back({change(d, s, action, blocks), {}});
        pending_.push_back(&all_.back());
    }
    std::deque<Change> all_;
    std::vector<Change *> pending_;
};

// Every slot the model or `keys` names reads as the model says, every page
// counts the model's entries in it, and every pack's usage is the model's.
inline void expectIndexEquals(ID_INDEX *ix, const Model &model, const std::set<Key> &keys, KIV_PACK_ID maxPack) {
    std::set<Key> all = keys;
    for (const auto &kv : model) all.insert(kv.first);
    std::map<std::pair<KIV_DRAWER, uint64_t>, uint32_t> perPage;
    std::map<KIV_PACK_ID, uint64_t> usage;
    for (const auto &[k, item] : model) {
        ++perPage[{k.first, k.second / IDINDEX_PAGE_ENTRIES}];
        usage[kiv::tfs::packOf(item.at)] += pack_usage_blocks(item.blocks);
    }
    int wrong = 0;
    for (const Key &k : all) {
        ID_INDEX_DRAWER_INFO *d = nullptr;
        const KIV_RETCODE f = idindex_find_drawer(ix, k.first, &d);
        ASSERT_TRUE(f == sOKAY || f == sNOTFOUND) << f;
        KIV_BOOL_T deleted = KIV_TRUE;
        uint64_t at = 0;
        uint32_t n = 0;
        ASSERT_EQ(sOKAY, idindex_lookup_disk(ix, d, k.second, 0, &deleted, &at, &n, nullptr, nullptr));
        const auto it = model.find(k);
        const Item want = it == model.end() ? Item{IDINDEX_DELETED_OFFSET, 0} : it->second;
        const uint32_t wantBlocks = idindex_size_of_code(idindex_size_code(want.blocks));
        if ((n != 0 ? Item{at, n} : Item{IDINDEX_DELETED_OFFSET, 0}) != Item{want.at, wantBlocks} && wrong++ < 5)
            ADD_FAILURE() << "drawer " << k.first << " slot " << k.second << ": " << at << "/" << n << " wanted "
                          << want.at << "/" << wantBlocks;
    }
    for (const Key &k : all) {
        const uint64_t seq = k.second / IDINDEX_PAGE_ENTRIES;
        ID_INDEX_DRAWER_INFO *d = nullptr;
        (void)idindex_find_drawer(ix, k.first, &d);
        uint32_t used = 0;
        if (d != nullptr) {
            ASSERT_EQ(sOKAY, idindex_get_num_used(ix, d, seq, &used, nullptr, nullptr, nullptr));
        }
        const auto it = perPage.find({k.first, seq});
        EXPECT_EQ(it == perPage.end() ? 0u : it->second, used) << "drawer " << k.first << " page " << seq;
        if (it == perPage.end() && d != nullptr) {
            uint64_t pageID = 0;
            EXPECT_EQ(sNOTFOUND, idindex_find_page(d, seq, &pageID, nullptr, nullptr))
                << "an empty page is destroyed: drawer " << k.first << " page " << seq;
        }
    }
    for (KIV_PACK_ID p = 0; p <= maxPack; ++p) {
        uint32_t inUse = 0;
        ASSERT_EQ(sOKAY,
                  idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(ix, p, nullptr, &inUse, nullptr));
        EXPECT_EQ(usage[p], inUse) << "pack " << p;
    }
}

// A random workload over drawers 2 to 5, slots on eight pages each, with
// updates, deletes, delete ranges and pages created and freed in one commit.
class Workload {
  public:
    // Items of 1 to maxBlocks blocks, and with big one in five of about
    // 2,100 (counted rounded up); drawers 2 up to 2 + drawers, pages pages each.
    Workload(uint64_t seed, uint16_t maxBlocks, bool big = true, uint32_t drawers = 4, uint32_t pages = 8)
        : rng_(seed), maxBlocks_(maxBlocks), big_(big), drawers_(drawers), pages_(pages) {}

    // Runs n transactions of up to three partial marks each; spanned counts
    // those whose partial marks lie in more than one pack file.
    // after (when given) is called after each commit.
    void run(Store &s, int n, Model &model, int *spanned = nullptr, const std::function<void()> &after = {}) {
        for (int t = 0; t < n; ++t) {
            Txn txn;
            const uint32_t parts = 1 + pick(3);
            for (uint32_t p = 0; p < parts; ++p) {
                const uint32_t changes = 1 + pick(6);
                for (uint32_t c = 0; c < changes; ++c) change(txn, model);
                ASSERT_EQ(sOKAY, txn.partial(s.pm, s.options().durability));
            }
            if (pick(6) == 0) {
                const Key k{2 + static_cast<KIV_DRAWER>(pick(drawers_)), 9 * IDINDEX_PAGE_ENTRIES + pick(50)};
                keys_.insert(k);
                txn.insertDelete(k.first, k.second);
            }
            uint32_t more = 0;
            ASSERT_EQ(sOKAY, b_uintmapCount(s.pm->packMore, &more));
            if (spanned != nullptr && more != 0) ++*spanned;
            ASSERT_EQ(sOKAY, txn.commit(s.pm, s.options().durability, &model));
            if (after) after();
        }
    }
    const std::set<Key> &keys() const { return keys_; }
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  private:
    uint16_t size() {
        if (big_ && pick(5) == 0) return static_cast<uint16_t>(2100 + pick(100)); // sizes counted rounded up
        return static_cast<uint16_t>(1 + pick(maxBlocks_));
    }
    void change(Txn &txn, const Model &model) {
        const KIV_DRAWER d = 2 + static_cast<KIV_DRAWER>(pick(drawers_));
        const KIV_SLOT s = pick(pages_) * IDINDEX_PAGE_ENTRIES + pick(24);
        if (txn.touches(d, s)) return;
        keys_.insert({d, s});
        const bool present = model.count({d, s}) != 0;
        if (pick(8) == 0) {
            const uint16_t n = static_cast<uint16_t>(2 + pick(6));
            for (uint16_t i = 0; i < n; ++i)
                if (txn.touches(d, s + i)) return;
            for (uint16_t i = 0; i < n; ++i) keys_.insert({d, s + i});
            txn.range(d, s, n);
        } else if (!present) {
            txn.insert(d, s, size());
        } else if (pick(3) == 0) {
            txn.remove(d, s);
        } else {
            txn.update(d, s, size());
        }
    }
    std::mt19937_64 rng_;
    uint16_t maxBlocks_;
    bool big_;
    uint32_t drawers_, pages_;
    std::set<Key> keys_;
};

// The byte length a pack file needs to hold everything before address.
inline uint64_t physicalEnd(uint64_t address) {
    const uint64_t rel = kiv::tfs::relativeBlock(address);
    return rel == 0 ? 0 : (kiv::tfs::physicalBlock(rel - 1) + 1) * PACK_BLOCK_SIZE;
}

inline KIV_PACK_ID newestPack(PACK *pack) { return static_cast<PACK_FILE *>(b_btLast(pack->packFiles))->pack_id; }

} // namespace rectest
