// core_fixture.h - a database handle opened by hand for the core's tests,
// on an embedded file server in a fresh document root, before the core's
// own open exists: the steps an open takes, each done directly.
//
// CoreDbTest starts the server in SetUp. openDb then makes a handle on it:
// its tag, error handle and configuration (the head following it), its
// buffer pool, one login shared by the members, and one DB_INSTANCE per
// member, each member's database opened exclusively (created when missing),
// its schema read from the JSON catalog given for it (in openMode_), its encoder and
// decoder, and its caches made as the core makes them when a database
// opens: the item-handle pool, the versioned cache of cache_size objects of
// KIV_DB_OBJ with the callbacks given (the member as their context), and
// the drawer map sized from the schema, and the handle's pool of
// transaction marks with its placeholder mark excl_mark. closeDb undoes it all; TearDown
// closes what a test left open and stops the server.
//
// The file server's headers stay out of the core's tests: this header names
// the server only as an opaque record.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_structs.h"
#include "item_structs.h"
#include "kivtest.h"

struct _db_tfst;

namespace kivtest {

// The callbacks of the members' versioned caches.
struct CacheCallbacks {
    BVCACHE_CSTR cstr;
    BVCACHE_DSTR dstr;
    BVCACHE_CONVERT convert;
    BVCACHE_FULL full;
    BVCACHE_COMMIT commit;
};

// Callbacks that only move bytes: a new object is zeroed, a copy-on-write
// version is a byte copy, a full cache is accepted and a commit writes
// nothing. For tests of the handle's set-up, not of the items.
CacheCallbacks plainCacheCallbacks();

// The open-mode bit that makes the file server create a missing database.
inline constexpr uint32_t kOpenCreate = 0x40;

class CoreDbTest : public TempDirTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The server's file-server handle.
    KIV_TFS tfs() const;

    // Opens a handle on the members named (a union when more than one),
    // member i's schema read from catalogs[i]. settings, when given, are
    // the handle's option texts in place of the server's defaults. On
    // failure nothing is left open and the code is returned.
    KIV_RETCODE openDb(const std::vector<std::string> &members, const std::vector<const char *> &catalogs, KIV_DB *out,
                       const KIV_DB_SETTINGS *settings = nullptr);
    // Closes the members on the server, logs out and frees the handle.
    KIV_RETCODE closeDb(KIV_DB db);

    CacheCallbacks callbacks_ = plainCacheCallbacks();
    // The mode openDb opens members and handles in: exclusive (no table
    // locks) unless a test sets KIV_OPEN_SHARED before opening.
    KIV_OPEN_MODE openMode_ = KIV_OPEN_EXCLUSIVE;

  private:
    _db_tfst *server_ = nullptr;
    std::vector<KIV_DB> open_;
};

} // namespace kivtest
