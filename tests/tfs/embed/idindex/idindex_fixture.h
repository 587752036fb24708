// idindex_fixture.h - an ID index on disk over a test's temporary directory,
// with the least of a database record around it: the directory, the open
// mode and the options.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/options/db_tfs_config.h"
#include "file_test_util.h"
#include "tfs/embed/idindex/idindex.h"
#include "tfs/embed/idindex/idindex_ops.h"
#include "kivtest.h"

namespace idxtest {

inline std::string fileName(uint32_t n) {
    char name[32];
    std::snprintf(name, sizeof name, "i%08X.idindex", n);
    return name;
}

// A record of the database in dir, with default options.
class Db {
  public:
    explicit Db(const std::string &dir) : path_(dir) {
        b_optionInitializeDbTFS(&rec.config);
        rec.path = path_.data();
        rec.name = name_.data();
        rec.magic = DB_REC_MAGIC;
    }
    DB_REC rec{};

  private:
    std::string path_;
    std::string name_ = "test";
};

// The disk part of an index on db, made and opened; freed without writing
// back unless close(true) came first.
class Index {
  public:
    explicit Index(DB_REC *db) {
        ix.db = db;
        ix.tag = tag_;
        ix.guard = PSP_SEM_INVALID;
        ix.type = ID_INDEX_TYPE_DISK;
    }
    ~Index() { (void)close(false); }
    Index(const Index &) = delete;
    Index &operator=(const Index &) = delete;

    KIV_RETCODE open() {
        KIV_RETCODE rc = idindex_pages_alloc(&ix);
        if (rc == sOKAY) rc = idindex_open_disk(&ix);
        return rc;
    }
    KIV_RETCODE close(bool writeBack) {
        const KIV_RETCODE rc = idindex_pages_free(&ix, writeBack ? KIV_TRUE : KIV_FALSE);
        idindex_close_files(&ix);
        return rc;
    }
    // The bytes of a page, read through the cache (add: the next page,
    // made).
    std::string page(uint64_t id, KIV_BOOL_T add = KIV_FALSE) {
        BCACHE_HANDLE h = nullptr;
        uint8_t *p = nullptr;
        EXPECT_EQ(sOKAY, idindex_access_page(&ix, id, add, &h, &p));
        if (p == nullptr) return "";
        std::string s(reinterpret_cast<const char *>(p), IDINDEX_PAGE_SIZE);
        idindex_release_page(&ix, h, KIV_FALSE);
        return s;
    }
    // Creates or changes a page so that it holds `bytes` at its start.
    KIV_RETCODE write(uint64_t id, const std::string &bytes, bool add = true) {
        BCACHE_HANDLE h = nullptr;
        uint8_t *p = nullptr;
        const KIV_RETCODE rc = idindex_access_page(&ix, id, add ? KIV_TRUE : KIV_FALSE, &h, &p);
        if (rc != sOKAY) return rc;
        std::memcpy(p, bytes.data(), bytes.size());
        idindex_release_page(&ix, h, KIV_TRUE);
        return sOKAY;
    }

    ID_INDEX ix{};

  private:
    kivtest::Tag tag_;
};

// A whole index made by idindex_open over db, freed with the object.
class Opened {
  public:
    explicit Opened(DB_REC *db, KIV_PRIVATE_STORAGE_MEDIA media = KIV_PRIVATE_STORE_ON_DISK) : db_(db), media_(media) {
        open();
    }
    ~Opened() { idindex_free(ix); }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;

    // Frees the index (pages unwritten unless flushed) and opens it again.
    void reopen() {
        idindex_free(ix);
        ix = nullptr;
        open();
    }
    ID_INDEX_DRAWER_INFO *drawer(KIV_DRAWER id) {
        ID_INDEX_DRAWER_INFO *d = nullptr;
        EXPECT_EQ(sOKAY, idindex_access_drawer(ix, id, &d));
        return d;
    }
    // Gives the drawer's page seq an id and creates it.
    uint64_t page(KIV_DRAWER id, uint64_t seq) {
        uint64_t pageID = 0;
        EXPECT_EQ(sOKAY, idindex_sequence_page(ix, id, seq, &pageID));
        EXPECT_EQ(sOKAY, idindex_create_page(ix, id, seq, pageID));
        return pageID;
    }
    // The slot as a reader at version sees it: its size, 0 when deleted.
    uint32_t blocksAt(KIV_DRAWER id, KIV_SLOT slot, TXID version = 0, uint64_t *offset = nullptr) {
        ID_INDEX_DRAWER_INFO *d = nullptr;
        const KIV_RETCODE found = idindex_find_drawer(ix, id, &d);
        EXPECT_TRUE(found == sOKAY || found == sNOTFOUND) << found;
        KIV_BOOL_T deleted = KIV_FALSE;
        uint64_t bo = 0;
        uint32_t n = 0;
        EXPECT_EQ(sOKAY, idindex_lookup_disk(ix, d, slot, version, &deleted, &bo, &n, nullptr, nullptr));
        EXPECT_EQ(deleted != KIV_FALSE, n == 0);
        if (offset != nullptr) *offset = bo;
        return n;
    }

    ID_INDEX *ix = nullptr;
    KIV_RETCODE openCode = sOKAY;

  private:
    void open() {
        openCode = idindex_open(media_, db_, &ix);
        EXPECT_TRUE(openCode == sOKAY || openCode == sDBNEEDSINIT) << openCode;
    }
    DB_REC *db_;
    KIV_PRIVATE_STORAGE_MEDIA media_;
};

inline std::string pageOf(char c) { return std::string(IDINDEX_PAGE_SIZE, c); }
inline std::string zeroPage() { return std::string(IDINDEX_PAGE_SIZE, '\0'); }

} // namespace idxtest
