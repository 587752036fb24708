// vacuum_server_fixture.h - a database "vac" on a running server for the tests of
// vacuum requests and of the vacuum thread: opened by one login (shared or
// exclusive), items of 160 bytes (whole blocks, so a read gives back what was
// written) written and committed through the dispatch, a new pack file on
// request, and the pack files as the object reports them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../server/server_fixture.h"
#include "tfs/embed/dbo/dbo.h"
#include "psp/psp_lock.h"
#include "tx/dispatch/tx_dispatch.h"
#include "tfs/embed/txt_ops.h"
#include "tx/handle/tfs_registry.h"

namespace vacreq {

constexpr KIV_DRAWER kDrawer = 12;
using Model = std::map<KIV_SLOT, std::string>;

// Bytes of an item: its tag repeated up to 160 bytes.
inline std::string itemBytes(const std::string &tag) {
    std::string b;
    while (b.size() < 160) b += tag + ";";
    b.resize(160);
    return b;
}

class VacuumServer : public kivtest::TfsServer {
  protected:
    void SetUp() override {
        TfsServer::SetUp();
        ASSERT_EQ(sOKAY, start());
        user_ = login("vac");
    }
    void TearDown() override {
        close();
        TfsServer::TearDown();
    }

    // Opens (creating) "vac" with storage, unsafe durability unless more
    // says otherwise, and more options.
    KIV_RETCODE open(const std::string &more = "", bool exclusive = false, const char *storage = "ONDISK") {
        const std::string opts =
            std::string("storage=") + storage + ";durability=UNSAFE" + (more.empty() ? "" : ";" + more);
        const auto mode = static_cast<KIV_OPEN_MODE>(
            static_cast<uint32_t>(exclusive ? KIV_OPEN_EXCLUSIVE : KIV_OPEN_SHARED) | DB_OPEN_MODE_CREATE);
        return tx_dbOpen(user_, "vac", mode, opts.c_str(), KIV_ENC_NONE, 0, nullptr, &db_);
    }
    void close() {
        if (db_ == 0) return;
        EXPECT_EQ(sOKAY, tx_dbClose(user_, db_, KIV_ENC_NONE, 0, nullptr));
        db_ = 0;
    }
    DB_REC *rec() const { return static_cast<USER_DB_XSEC *>(tfs_handleRecord(db_))->db; }
    DBO *dbo() const { return rec()->dbo; }
    DBOI *dboi() const { return static_cast<USER_DB_XSEC *>(tfs_handleRecord(db_))->dboi; }

    // One write call of the items (inserts or updates) of drawer, without
    // a commit.
    KIV_RETCODE write(const Model &items, bool insert, KIV_DRAWER drawer = kDrawer, TX_USER u = 0, TX_DB db = 0) {
        kivtest::Tag tag;
        std::vector<KIV_BUFFER> bufs(items.size());
        std::vector<KIV_ITEM> its;
        size_t k = 0;
        for (const auto &[slot, bytes] : items) {
            b_buffInit(&bufs[k], tag);
            EXPECT_EQ(sOKAY, b_buffEmitBytesBulk(&bufs[k], bytes.data(), bytes.size()));
            KIV_ITEM it{};
            it.drawerId = drawer;
            it.slot = slot;
            it.state = KIV_ITEM_EXIST;
            it.buffer = &bufs[k++];
            its.push_back(it);
        }
        const auto n = static_cast<uint32_t>(its.size());
        const KIV_DRAWER_UPDATES up{drawer, insert ? n : 0u, insert ? 0u : n, 0};
        const KIV_RETCODE rc =
            tx_dbWriteItems(u != 0 ? u : user_, db != 0 ? db : db_, 1, &up, its.data(), its.data(), nullptr);
        for (KIV_BUFFER &b : bufs) b_buffTerm(&b);
        return rc;
    }
    // Writes and commits; the model learns the items.
    KIV_RETCODE put(Model &model, const Model &items, bool insert, KIV_DRAWER drawer = kDrawer) {
        KIV_TRY(write(items, insert, drawer));
        KIV_TRY(tx_dbOperation(user_, db_, DB_OP_COMMIT));
        for (const auto &[s, b] : items) model[s] = b;
        return sOKAY;
    }
    // n items tagged tag in slots 0 to n - 1.
    static Model items(uint32_t n, const std::string &tag, uint32_t every = 1) {
        Model m;
        for (uint32_t s = 0; s < n; s += every) m[s] = itemBytes(tag + std::to_string(s));
        return m;
    }
    // What the user reads of the model's slots (absent ones as "").
    Model read(const Model &model, KIV_DRAWER drawer = kDrawer, TX_USER u = 0, TX_DB db = 0) {
        Model seen;
        std::vector<KIV_SLOT> slots;
        for (const auto &[s, b] : model) slots.push_back(s);
        kivtest::readThrough(u != 0 ? u : user_, db != 0 ? db : db_, drawer, slots, 0,
                             [&](KIV_SLOT s, KIV_ITEM_STATE st, const std::string &bytes) {
                                 seen[s] = st == KIV_ITEM_EXIST ? bytes : std::string();
                             });
        return seen;
    }
    KIV_RETCODE newPack() { return tx_dbOperation(user_, db_, DB_OP_CREATENEWPACKFILE); }
    KIV_RETCODE vacuum(const char *opts) { return tx_dbVacuum(user_, db_, opts); }

    // The pack files of the object, by id.
    std::map<KIV_PACK_ID, DBO_PACK_INFO> packs() const {
        std::map<KIV_PACK_ID, DBO_PACK_INFO> out;
        DBO *o = dbo();
        kiv::psp::SemLock lock(o->sem, kiv::psp::LockRank::TfsObject);
        DBO_PACK_INFO info{};
        for (KIV_PACK_ID id = 0; dbo_info_pack_file_or_next_disk(o, id, &info) == sOKAY; id = info.pack_file_id + 1)
            out[info.pack_file_id] = info;
        return out;
    }
    // The live bytes of a pack, 0 when it is gone.
    uint32_t inUse(KIV_PACK_ID id) const {
        const auto all = packs();
        const auto it = all.find(id);
        return it == all.end() ? 0 : it->second.in_use;
    }
    // A pack file whose items are all live is followed by a new current
    // one; then every second item of the first is updated there, so the
    // first holds half dead versions. The first pack's id.
    KIV_PACK_ID halfDeadFirstPack(Model &model, uint32_t n = 40) {
        EXPECT_EQ(sOKAY, put(model, items(n, "a"), true));
        EXPECT_EQ(sOKAY, newPack());
        EXPECT_EQ(sOKAY, put(model, items(n, "b", 2), false));
        const auto all = packs();
        EXPECT_EQ(2u, all.size());
        return all.empty() ? 0 : all.begin()->first;
    }

    TX_USER user_ = 0;
    TX_DB db_ = 0;
};

} // namespace vacreq
