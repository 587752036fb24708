// items_fixture.h - a database opened for the item operations' tests by two
// logins of a running server, and helpers that write, read and end
// transactions through the dispatch (tx_*).
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../dbo/dbo_fixture.h"
#include "../server/server_fixture.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "tx/dispatch/tx_dispatch.h"
#include "tfs/embed/txt_ops.h"
#include "tx/handle/tfs_registry.h"

namespace itemtest {

using Bytes = std::string;
// What a reader sees of a slot: its bytes, or nothing.
using Seen = std::map<KIV_SLOT, std::optional<Bytes>>;

// One drawer's part of a write call.
struct DrawerWrite {
    KIV_DRAWER drawer;
    std::map<KIV_SLOT, Bytes> inserts;
    std::map<KIV_SLOT, Bytes> updates;
    std::set<KIV_SLOT> deletes;
};

// The files of a directory and their sizes (none when it does not exist).
inline std::map<std::string, long> filesOf(const std::string &dir) {
    std::map<std::string, long> out;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            struct stat st {};
            if (e->d_name[0] != '.' && ::stat((dir + "/" + e->d_name).c_str(), &st) == 0) out[e->d_name] = st.st_size;
        }
        ::closedir(d);
    }
    return out;
}

struct Medium {
    const char *name;
    KIV_PRIVATE_STORAGE_MEDIA media;
};
inline const Medium kMedia[] = {{"Disk", KIV_PRIVATE_STORE_ON_DISK}, {"Memory", KIV_PRIVATE_STORE_IN_MEM_VOLATILE}};

class ItemsServer : public kivtest::TfsServer, public ::testing::WithParamInterface<Medium> {
  protected:
    void SetUp() override {
        TfsServer::SetUp();
        ASSERT_EQ(sOKAY, start());
        users_[0] = login("alice");
        users_[1] = login("bob");
        // What the tests read of the files directly: the directory and the
        // defaults of the options they read with.
        b_optionInitializeDbTFS(&probe_.config);
        name_ = "items";
        path_ = std::string(root()) + "/items.kiv";
        probe_.name = name_.data();
        probe_.path = path_.data();
        probe_.magic = DB_REC_MAGIC;
    }
    void TearDown() override {
        closeDb();
        TfsServer::TearDown();
    }
    bool disk() const { return !dbo_media_in_memory(GetParam().media); }

    // Opens (creating) the database for both users through the dispatch,
    // with the medium, unsafe durability and options_ ("key=value;...").
    void openDb(bool create = true) {
        const std::string opts = std::string("storage=") + (disk() ? "ONDISK" : "INMEMORY_VOLATILE") +
                                 ";durability=UNSAFE" + (options_.empty() ? "" : ";" + options_);
        const auto mode =
            static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(KIV_OPEN_SHARED) | (create ? DB_OPEN_MODE_CREATE : 0u));
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(sOKAY,
                      tx_dbOpen(users_[i], name_.c_str(), mode, opts.c_str(), KIV_ENC_NONE, 0, nullptr, &dbs_[i]))
                << "user " << i;
    }
    // Closes user i's handle.
    void closeHandle(int i) {
        if (dbs_[i] == 0) return;
        EXPECT_EQ(sOKAY, tx_dbClose(users_[i], dbs_[i], KIV_ENC_NONE, 0, nullptr));
        dbs_[i] = 0;
    }
    void closeDb() {
        closeHandle(0);
        closeHandle(1);
    }
    void reopen() {
        closeDb();
        openDb(false);
    }

    // The record and object behind the open handles.
    DB_REC *rec() const {
        const TX_DB any = dbs_[0] != 0 ? dbs_[0] : dbs_[1];
        return static_cast<USER_DB_XSEC *>(tfs_handleRecord(any))->db;
    }
    DBO *dbo() const { return rec()->dbo; }

    TX_USER user(int i) const { return users_[i]; }
    TX_DB db(int i) const { return dbs_[i]; }
    DBOI *dboi(int i) const { return static_cast<USER_DB_XSEC *>(tfs_handleRecord(dbs_[i]))->dboi; }

    // One write call of user i; the versions the server stamped go to
    // *versions when given.
    KIV_RETCODE write(int i, const std::vector<DrawerWrite> &drawers, std::vector<TXID> *versions = nullptr) {
        kivtest::Tag tag; // the call's own: users may write from threads of their own
        std::vector<KIV_DRAWER_UPDATES> updates;
        std::vector<KIV_ITEM> ins, upd, del;
        std::vector<std::unique_ptr<KIV_BUFFER, void (*)(KIV_BUFFER *)>> bufs;
        auto item = [&](KIV_DRAWER d, KIV_SLOT s, const Bytes *bytes) {
            KIV_ITEM it{};
            it.drawerId = d;
            it.slot = s;
            it.state = bytes != nullptr ? KIV_ITEM_EXIST : KIV_ITEM_DELETED;
            if (bytes != nullptr) {
                bufs.emplace_back(new KIV_BUFFER{}, [](KIV_BUFFER *b) {
                    b_buffTerm(b);
                    delete b;
                });
                b_buffInit(bufs.back().get(), tag);
                EXPECT_EQ(sOKAY, b_buffEmitBytesBulk(bufs.back().get(), bytes->data(), bytes->size()));
                it.buffer = bufs.back().get();
            }
            return it;
        };
        for (const DrawerWrite &w : drawers) {
            updates.push_back({w.drawer, static_cast<uint32_t>(w.inserts.size()),
                               static_cast<uint32_t>(w.updates.size()), static_cast<uint32_t>(w.deletes.size())});
            for (const auto &[s, b] : w.inserts) ins.push_back(item(w.drawer, s, &b));
            for (const auto &[s, b] : w.updates) upd.push_back(item(w.drawer, s, &b));
            for (KIV_SLOT s : w.deletes) del.push_back(item(w.drawer, s, nullptr));
        }
        const KIV_RETCODE rc = tx_dbWriteItems(user(i), db(i), static_cast<uint32_t>(updates.size()), updates.data(),
                                               ins.data(), upd.data(), del.data());
        if (versions != nullptr) {
            versions->clear();
            for (const auto *v : {&ins, &upd, &del})
                for (const KIV_ITEM &it : *v) versions->push_back(it.version);
        }
        return rc;
    }
    KIV_RETCODE op(int i, KIV_DB_OPERATION o) { return tx_dbOperation(user(i), db(i), o); }

    // What user i reads of the slots (in batches of at most 63).
    Seen read(int i, KIV_DRAWER d, const std::vector<KIV_SLOT> &slots) {
        Seen seen;
        kivtest::readThrough(user(i), db(i), d, slots, 0, [&](KIV_SLOT s, KIV_ITEM_STATE st, const Bytes &bytes) {
            const bool exists = st == KIV_ITEM_EXIST || st == KIV_ITEM_EVICT_UPDATE || st == KIV_ITEM_EVICT_INSERT;
            seen[s] = exists ? std::optional<Bytes>(bytes) : std::nullopt;
        });
        return seen;
    }
    // The bytes a reader gets back for bytes written: on disk whole 16-byte
    // blocks, as many as the ID index can say (larger sizes round up).
    Bytes stored(const Bytes &b) const {
        if (!disk()) return b;
        const auto blocks = static_cast<uint32_t>((b.size() + PACK_BLOCK_SIZE - 1) / PACK_BLOCK_SIZE);
        return b + Bytes(size_t{idindex_size_of_code(idindex_size_code(blocks))} * PACK_BLOCK_SIZE - b.size(), '\0');
    }
    // What a reader must see for a model of slot -> bytes over the slots.
    Seen expect(const std::map<KIV_SLOT, Bytes> &model, const std::vector<KIV_SLOT> &slots) const {
        Seen s;
        for (KIV_SLOT slot : slots) {
            const auto it = model.find(slot);
            s[slot] = it == model.end() ? std::nullopt : std::optional<Bytes>(stored(it->second));
        }
        return s;
    }
    // A drawer's stamp: the last commit that changed it, 1 for none.
    uint64_t stamp(KIV_DRAWER d) const {
        B_MAP_VALUE v = 1;
        (void)b_uintmapFind(rec()->bmDrawerTimestamps, d, &v); // absent: no commit changed it
        return v;
    }

    kivtest::Tag tag_;
    TX_USER users_[2]{};
    TX_DB dbs_[2]{};
    std::string options_; // more options of the open
    DB_REC probe_{};      // the directory, for reading its files
    std::string name_, path_;
};

inline std::string mediumName(const ::testing::TestParamInfo<Medium> &info) { return info.param.name; }

} // namespace itemtest
