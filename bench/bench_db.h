// bench_db.h - what the benchmarks of the embedded file server share: a
// server on a document root of their own with one login and its handle on a
// database on disk, committing and reading items of one drawer through the
// dispatch, and a counter of the files' syncs, writes and reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "bench_check.h"
#include "tfs/embed/db_rec.h"
#include "tx/dispatch/tx_dispatch.h"
#include "psp/psp.h"
#include "psp/psp_file.h"
#include "psp/system/fault_inject.h"
#include "psp/files/ordinary_files.h"
#include "tfs/embed/tfs_server.h"

namespace kivbench {

constexpr size_t kItemBytes = 100;
constexpr KIV_DRAWER kDrawer = 12; // not a system drawer: open checks their item zeros

// Counts the syncs, write calls, bytes written and reads of ordinary files
// while it lives.
class FileCounter {
  public:
    FileCounter() { old_ = kiv::fault::setOrdinaryFileFcns(&table()); }
    ~FileCounter() { (void)kiv::fault::setOrdinaryFileFcns(old_); }
    FileCounter(const FileCounter &) = delete;
    FileCounter &operator=(const FileCounter &) = delete;
    static inline std::atomic<uint64_t> syncs{0}, writes{0}, bytes{0}, reads{0};

  private:
    static const PSP_FILE_FCNS &table() {
        static const PSP_FILE_FCNS t = [] {
            PSP_FILE_FCNS w = normal_file_fcns;
            w.sync = [](PSP_HANDLE h) {
                ++syncs;
                return normal_file_fcns.sync(h);
            };
            w.write = [](PSP_HANDLE h, const void *buf, size_t size) {
                ++writes;
                bytes += size;
                return normal_file_fcns.write(h, buf, size);
            };
            w.seek_write = [](PSP_HANDLE h, PSP_FILE_OFFSET offset, const void *buf, size_t size) {
                ++writes;
                bytes += size;
                return normal_file_fcns.seek_write(h, offset, buf, size);
            };
            w.seek_read = [](PSP_HANDLE h, PSP_FILE_OFFSET offset, void *buf, size_t size, size_t *nread) {
                ++reads;
                return normal_file_fcns.seek_read(h, offset, buf, size, nread);
            };
            return w;
        }();
        return t;
    }
    const PSP_FILE_FCNS *old_ = nullptr;
};

// A server on a document root of its own, one login and its handle on a
// database on disk; everything goes through the dispatch.
class Db {
  public:
    Db(const std::string &dir, KIV_TRANS_DURABILITY d) : root_(dir), durability_(d) {
        KIV_TFS_CONFIGURATION config;
        b_optionInitializeTFS(&config);
        config.docroot = root_.data();
        benchCheck(tfst_init(&config, KIV_FALSE, &server_), "tfst_init");
        benchCheck(txt_login(&server_->db_tfs, nullptr, "bench", &user_, nullptr), "txt_login");
        b_buffInit(&row_, tag_);
        benchCheck(b_buffEmitBytesBulk(&row_, std::string(kItemBytes, 'r').data(), kItemBytes), "row");
    }
    ~Db() {
        close();
        b_buffTerm(&row_);
        (void)txt_logout(user_);
        (void)tfst_term(server_);
        PSP_FREE_TAG(tag_);
    }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    // Options ("key=value;...") every later open adds to its own.
    void setExtraOptions(const std::string &options) { extra_ = options; }

    void open(bool create) {
        const std::string opts = std::string("storage=ONDISK;durability=") +
                                 (durability_ == KIV_TRANS_DURABLE      ? "DURABLE"
                                  : durability_ == KIV_TRANS_CONSISTENT ? "CONSISTENT"
                                                                        : "UNSAFE") +
                                 (extra_.empty() ? "" : ";" + extra_);
        const auto mode =
            static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(KIV_OPEN_SHARED) | (create ? DB_OPEN_MODE_CREATE : 0u));
        benchCheck(tx_dbOpen(user_, "bench", mode, opts.c_str(), KIV_ENC_NONE, 0, nullptr, &db_), "tx_dbOpen");
    }
    void close() {
        if (db_ != 0) benchCheck(tx_dbClose(user_, db_, KIV_ENC_NONE, 0, nullptr), "tx_dbClose");
        db_ = 0;
    }
    // One transaction inserting n items from slot first.
    void commit(KIV_SLOT first, size_t n) {
        std::vector<KIV_SLOT> slots(n);
        std::iota(slots.begin(), slots.end(), first);
        commit(slots, false);
    }
    // One transaction inserting or updating the items of slots, in that order.
    void commit(const std::vector<KIV_SLOT> &slots, bool update) {
        const size_t n = slots.size();
        items_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            items_[i] = KIV_ITEM{};
            items_[i].drawerId = kDrawer;
            items_[i].slot = slots[i];
            items_[i].state = KIV_ITEM_EXIST;
            items_[i].buffer = &row_;
        }
        const KIV_DRAWER_UPDATES u{kDrawer, update ? 0 : static_cast<uint32_t>(n),
                                   update ? static_cast<uint32_t>(n) : 0, 0};
        benchCheck(tx_dbWriteItems(user_, db_, 1, &u, update ? nullptr : items_.data(),
                                   update ? items_.data() : nullptr, nullptr),
                   "tx_dbWriteItems");
        benchCheck(tx_dbOperation(user_, db_, DB_OP_COMMIT), "tx_dbOperation");
    }
    // Reads the count items from slot first (63 by default).
    void read(KIV_SLOT first, uint32_t count = KIV_ITEMS_MAX) {
        KIV_ITEMS items{};
        items.drawerId = kDrawer;
        items.count = count;
        for (uint32_t i = 0; i < count; ++i) {
            b_buffReset(&bufs_[i]);
            items.items[i].drawerId = kDrawer;
            items.items[i].slot = first + i;
            items.items[i].buffer = &bufs_[i];
        }
        benchCheck(tx_dbReadItems(user_, db_, &items), "tx_dbReadItems");
    }
    void readBuffers() {
        for (KIV_BUFFER &b : bufs_) b_buffInit(&b, tag_);
    }
    void freeReadBuffers() {
        for (KIV_BUFFER &b : bufs_) b_buffTerm(&b);
    }

  private:
    std::string root_;
    KIV_TRANS_DURABILITY durability_;
    std::string extra_;
    DB_TFST *server_ = nullptr;
    TX_USER user_ = 0;
    TX_DB db_ = 0;
    PSP_MEMTAG tag_ = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    KIV_BUFFER row_{};
    std::vector<KIV_ITEM> items_;
    KIV_BUFFER bufs_[KIV_ITEMS_MAX]{};
};

} // namespace kivbench
