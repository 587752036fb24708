// vacuum_fixture.h - a database object on disk with small pack files, a
// writing user and a vacuuming instance, and a model of what its drawers
// hold, for the tests of the vacuum.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tfs/embed/commit/pack_commit.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "kivtest.h"
#include "psp/psp_lock.h"
#include "tfs/embed/vacuum/vacuum.h"

namespace vactest {

using Key = std::pair<KIV_DRAWER, KIV_SLOT>;
using Model = std::map<Key, std::string>;

// Pack files of 2 MiB: with the 1 MiB every file keeps in reserve, a file
// takes about 1 MiB of marks before the next one starts.
constexpr uint32_t kSmallPackBlocks = 0x20000;

struct Db {
    explicit Db(const std::string &dir) : name("v"), path(dir) {
        b_optionInitializeDbTFS(&rec.config);
        rec.config.durability = KIV_TRANS_UNSAFE;
        rec.config.pack_file_size = kSmallPackBlocks;
        rec.name = name.data();
        rec.path = path.data();
        rec.magic = DB_REC_MAGIC;
    }
    ~Db() { EXPECT_EQ(sOKAY, close()); }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    KIV_RETCODE open(bool create) {
        KIV_TRY(dbo_open(KIV_PRIVATE_STORE_ON_DISK, &rec, create ? KIV_TRUE : KIV_FALSE, KIV_TRUE, nullptr, &dbo));
        KIV_TRY(dboi_alloc(dbo, &user));
        return dboi_alloc(dbo, &vac);
    }
    KIV_RETCODE close() {
        dboi_free(user);
        dboi_free(vac);
        user = vac = nullptr;
        KIV_RETCODE rc = sOKAY;
        if (dbo != nullptr) rc = dbo_close(dbo, nullptr);
        dbo = nullptr;
        return rc;
    }

    PACK *pack() const { return dbo->data.d->pack; }
    ID_INDEX *ix() const { return dbo->idindex; }
    PACK_MARK *writer() const { return user->data.d->pack_mark; }
    uint64_t end() const { return pack()->current_pack_file->mark_detail.block_offset; }
    KIV_PACK_ID currentPack() const { return pack()->current_pack_file->pack_id; }

    // One transaction: every entry of writes is stored (an empty optional
    // string in dels deletes), committed.
    KIV_RETCODE commit(const std::vector<std::pair<Key, std::string>> &writes, const std::vector<Key> &dels = {}) {
        std::vector<KIV_DRAWER_UPDATES> updates;
        std::vector<KIV_ITEM> up, de;
        std::vector<KIV_BUFFER> bufs(writes.size());
        std::map<KIV_DRAWER, std::pair<std::vector<KIV_ITEM>, std::vector<KIV_ITEM>>> per;
        for (size_t i = 0; i < writes.size(); ++i) {
            b_buffInit(&bufs[i], tag);
            const std::string &s = writes[i].second;
            if (!s.empty()) {
                EXPECT_EQ(sOKAY, b_buffEmitBytesBulk(&bufs[i], s.data(), s.size()));
            }
            KIV_ITEM it{};
            it.drawerId = writes[i].first.first;
            it.slot = writes[i].first.second;
            it.state = KIV_ITEM_EXIST;
            it.buffer = &bufs[i];
            per[it.drawerId].first.push_back(it);
        }
        for (const Key &k : dels) {
            KIV_ITEM it{};
            it.drawerId = k.first;
            it.slot = k.second;
            it.state = KIV_ITEM_DELETED;
            per[k.first].second.push_back(it);
        }
        for (auto &[d, lists] : per) {
            updates.push_back(
                {d, 0, static_cast<uint32_t>(lists.first.size()), static_cast<uint32_t>(lists.second.size())});
            up.insert(up.end(), lists.first.begin(), lists.first.end());
            de.insert(de.end(), lists.second.begin(), lists.second.end());
        }
        KIV_RETCODE rc = dbo_write_items(dbo, user, static_cast<uint32_t>(updates.size()), updates.data(), nullptr,
                                         up.data(), de.data());
        if (rc == sOKAY) rc = dbo_commit(dbo, user);
        for (KIV_BUFFER &b : bufs) b_buffTerm(&b);
        if (rc != sOKAY) (void)dbo_abort(dbo, user); // the test reports rc
        return rc;
    }

    // Where a slot's item lies (IDINDEX_DELETED_OFFSET when none).
    uint64_t where(KIV_DRAWER d, KIV_SLOT s) {
        kiv::psp::SemLock lock(dbo->sem, kiv::psp::LockRank::TfsObject);
        ID_INDEX_DRAWER_INFO *drawer = nullptr;
        if (idindex_find_drawer(ix(), d, &drawer) != sOKAY) drawer = nullptr;
        KIV_BOOL_T deleted = KIV_TRUE;
        uint64_t at = 0;
        uint32_t n = 0;
        EXPECT_EQ(sOKAY, idindex_lookup_disk(ix(), drawer, s, 0, &deleted, &at, &n, nullptr, nullptr));
        return at;
    }

    // The items of the model's keys, and of every slot up to the highest
    // one of each drawer, as a reader sees them: key -> bytes.
    Model read(const Model &model) {
        Model out;
        std::map<KIV_DRAWER, KIV_SLOT> top;
        for (const auto &[k, v] : model) top[k.first] = std::max(top[k.first], k.second);
        for (const auto &[d, last] : top) {
            for (KIV_SLOT from = 0; from <= last; from += KIV_ITEMS_MAX) {
                KIV_ITEMS items{};
                items.drawerId = d;
                const KIV_SLOT n = std::min<KIV_SLOT>(KIV_ITEMS_MAX, last + 1 - from);
                items.count = static_cast<uint32_t>(n);
                std::vector<KIV_BUFFER> bufs(n);
                for (uint32_t i = 0; i < n; ++i) {
                    b_buffInit(&bufs[i], tag);
                    items.items[i].drawerId = d;
                    items.items[i].slot = from + i;
                    items.items[i].buffer = &bufs[i];
                }
                const KIV_RETCODE rc = dbo_read_items(dbo, nullptr, &items);
                EXPECT_EQ(sOKAY, rc);
                for (uint32_t i = 0; i < n; ++i) {
                    if (rc == sOKAY && items.items[i].state == KIV_ITEM_EXIST) {
                        // Stored in whole blocks: the model's bytes, then zeros.
                        std::string s(bufs[i].data.str, bufs[i].len);
                        const Key k{d, from + i};
                        const auto m = model.find(k);
                        if (m != model.end() && s.size() >= m->second.size() &&
                            s.find_first_not_of('\0', m->second.size()) == std::string::npos)
                            s.resize(m->second.size());
                        out[k] = s;
                    }
                    b_buffTerm(&bufs[i]);
                }
            }
        }
        return out;
    }

    // Pack id -> (size, live blocks) of every usage record.
    std::map<KIV_PACK_ID, std::pair<uint32_t, uint32_t>> usage() const {
        kiv::psp::SemLock lock(dbo->sem, kiv::psp::LockRank::TfsObject);
        std::map<KIV_PACK_ID, std::pair<uint32_t, uint32_t>> u;
        B_BT bt = ix()->data.d.btPackAddress;
        for (auto *r = static_cast<ID_INDEX_RELATIVE_IN_USE *>(b_btFirst(bt)); r != nullptr;
             r = static_cast<ID_INDEX_RELATIVE_IN_USE *>(b_btNext(bt)))
            u[r->pack_id] = {r->size, r->in_use};
        return u;
    }
    std::map<KIV_PACK_ID, uint32_t> liveBlocks() const {
        std::map<KIV_PACK_ID, uint32_t> u;
        for (const auto &[p, su] : usage())
            if (su.second != 0) u[p] = su.second;
        return u;
    }
    // Sets the live blocks the ID index records for pack p.
    KIV_RETCODE setInUse(KIV_PACK_ID p, uint32_t inUse) {
        kiv::psp::SemLock lock(dbo->sem, kiv::psp::LockRank::TfsObject);
        return idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(ix(), p, IDINDEX_KEEP_U32, inUse,
                                                                               IDINDEX_KEEP_U64);
    }
    uint64_t resume(KIV_PACK_ID p) const {
        kiv::psp::SemLock lock(dbo->sem, kiv::psp::LockRank::TfsObject);
        uint64_t r = 0;
        EXPECT_EQ(sOKAY,
                  idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(ix(), p, nullptr, nullptr, &r));
        return r;
    }

    // One pass of the pack vacuum over pack p with the vacuum's instance,
    // under the object's semaphore as its callers hold it.
    KIV_RETCODE pass(KIV_PACK_ID p) {
        kiv::psp::SemLock lock(dbo->sem, kiv::psp::LockRank::TfsObject);
        KIV_TRY(lock.status());
        const KIV_DB_TFS_CONFIGURATION &c = rec.config;
        return pack_vacuum_pack(pack(), vac->data.d, ix(), p, c.pack_write_chunk_size / PACK_BLOCK_SIZE,
                                c.vacuum_read_chunk_size / PACK_BLOCK_SIZE, c.vacuum_write_chunk_size / PACK_BLOCK_SIZE,
                                dboi_allocate_change_disk, dboi_free_change_disk, vac, c.durability);
    }
    // Whether a vacuum is due and of which pack.
    std::pair<bool, KIV_PACK_ID> check() {
        kiv::psp::SemLock lock(dbo->sem, kiv::psp::LockRank::TfsObject);
        EXPECT_EQ(sOKAY, lock.status());
        KIV_BOOL_T due = KIV_FALSE;
        KIV_PACK_ID p = 0;
        EXPECT_EQ(sOKAY, pack_vacuum_check(pack(), ix(), rec.config.vacuum_percentage, rec.config.db_size, &due, &p));
        return {due != KIV_FALSE, p};
    }
    // Passes over p until it has nothing left to do; the number of passes.
    int vacuumPack(KIV_PACK_ID p, int limit = 100000) {
        for (int n = 1; n <= limit; ++n) {
            const KIV_RETCODE rc = pass(p);
            if (rc == sNOTFOUND) return n;
            EXPECT_EQ(sOKAY, rc);
            if (rc != sOKAY) return -1;
        }
        ADD_FAILURE() << "the vacuum of pack " << p << " does not end";
        return -1;
    }
    // Vacuums whatever the check finds due until it finds nothing.
    void vacuumWhileDue(int limit = 100000) {
        for (int n = 0; n < limit; ++n) {
            const auto [due, p] = check();
            if (!due) return;
            const KIV_RETCODE rc = pass(p);
            if (rc != sOKAY && rc != sNOTFOUND) {
                ADD_FAILURE() << "pass over pack " << p << ": " << rc;
                return;
            }
        }
        ADD_FAILURE() << "a vacuum stays due";
    }

    KIV_RETCODE nextPack() { return dbo_request_next_pack_disk(dbo, writer(), KIV_TRANS_UNSAFE); }
    KIV_RETCODE flush() { return dbo_flush_idindex_disk(dbo, writer(), KIV_TRANS_UNSAFE); }
    KIV_RETCODE rebuild() { return dbo_rebuild_idindex_disk(dbo, writer(), KIV_TRANS_UNSAFE); }

    kivtest::Tag tag;
    std::string name, path;
    DB_REC rec{};
    DBO *dbo = nullptr;
    DBOI *user = nullptr;
    DBOI *vac = nullptr;
};

// Random writes against the model: inserts and overwrites of random sizes
// (some of 0 bytes) and deletes, over `slots` slots of two drawers, in
// transactions of up to 8 changes.
inline void churn(Db &db, Model &model, std::mt19937 &rng, int transactions, KIV_SLOT slots, size_t maxBytes) {
    const KIV_DRAWER drawers[] = {40, 41};
    for (int t = 0; t < transactions; ++t) {
        std::vector<std::pair<Key, std::string>> writes;
        std::vector<Key> dels;
        std::map<Key, int> touched;
        const int n = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < n; ++i) {
            const Key k{drawers[rng() % 2], rng() % slots};
            if (touched[k]++ != 0) continue;
            if (rng() % 5 == 0 && model.count(k) != 0) {
                dels.push_back(k);
                continue;
            }
            const size_t len = rng() % 16 == 0 ? 0 : 1 + rng() % maxBytes;
            std::string s(len, '\0');
            for (char &ch : s) ch = static_cast<char>('a' + rng() % 26);
            writes.emplace_back(k, s);
        }
        ASSERT_EQ(sOKAY, db.commit(writes, dels));
        for (const auto &[k, s] : writes) model[k] = s;
        for (const Key &k : dels) model.erase(k);
    }
}

} // namespace vactest
