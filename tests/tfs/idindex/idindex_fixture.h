// idindex_fixture.h - an ID index on disk over a test's temporary directory,
// with the least of a database record around it: the directory, the open
// mode and the options.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db_tfs_config.h"
#include "file_test_util.h"
#include "idindex.h"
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
        ix.sem = PSP_SEM_INVALID;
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
    // The bytes of a page, read through the cache.
    std::string page(uint64_t id) {
        BCACHE_HANDLE h = nullptr;
        uint8_t *p = nullptr;
        EXPECT_EQ(sOKAY, idindex_access_page(&ix, id, KIV_FALSE, &h, &p));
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

inline std::string pageOf(char c) { return std::string(IDINDEX_PAGE_SIZE, c); }
inline std::string zeroPage() { return std::string(IDINDEX_PAGE_SIZE, '\0'); }

} // namespace idxtest
