// core_handle.h - a core database handle opened by hand on an embedded file
// server, before the core's own open exists: the steps an open takes, each
// done directly. Plain code without GoogleTest, so that the core's tests
// (through CoreDbTest, core_fixture.h) and the helper processes that those
// tests start share one open and one close.
//
// openCoreHandle makes the handle: its tag, error handle and configuration
// (the head following it), its buffer pool, the marks' pool with the
// placeholder mark excl_mark, one login shared by the members, and one
// DB_INSTANCE per member, each member's database opened in the mode given
// (created when missing) with the server's database options given, its
// schema read from its JSON catalog, its encoder and decoder, and its caches
// as the core makes them when a database opens: the item-handle pool, the
// versioned cache of cache_size objects of KIV_DB_OBJ with the callbacks
// given (the member as their context) and the drawer map sized from the
// schema. closeCoreHandle undoes it all. The LZMA coder of a commit's
// frames (db->lzma) is the caller's to make; closeCoreHandle frees it when
// it is there.
//
// The file server's headers stay out of the core's tests: this header names
// the server only as an opaque record.
#pragma once

#include <string>
#include <vector>

#include "db_structs.h"
#include "item_structs.h"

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
// The item floor's own callbacks: what a database the core opens uses.
CacheCallbacks coreCacheCallbacks();

// The open-mode bit that makes the file server create a missing database.
inline constexpr uint32_t kOpenCreate = 0x40;

// An embedded file server on a document root, running while the object
// lives. ok() tells whether it started; its code is rc().
class CoreServer {
  public:
    explicit CoreServer(const std::string &docroot);
    ~CoreServer();
    CoreServer(const CoreServer &) = delete;
    CoreServer &operator=(const CoreServer &) = delete;

    bool ok() const { return server_ != nullptr; }
    KIV_RETCODE rc() const { return rc_; }
    KIV_TFS tfs() const;
    // Stops the server now (also done by the destructor); its code.
    KIV_RETCODE stop();

  private:
    std::string docroot_;
    _db_tfst *server_ = nullptr;
    KIV_RETCODE rc_ = sOKAY;
};

// How openCoreHandle opens a handle.
struct CoreHandleSpec {
    std::vector<std::string> members;   // one database per union member
    std::vector<const char *> catalogs; // member i's schema, a JSON catalog
    CacheCallbacks callbacks = plainCacheCallbacks();
    // Exclusive (no table locks) or KIV_OPEN_SHARED.
    KIV_OPEN_MODE mode = KIV_OPEN_EXCLUSIVE;
    // The server's database options ("durability=DURABLE;..."), "" for its
    // defaults.
    std::string dbOptions;
    // The handle's option texts in place of the server's defaults.
    const KIV_DB_SETTINGS *settings = nullptr;
    // The encryption object whose type and digest the members are opened
    // with (kept as each member's digest, handed back at close), or none.
    // The server must know an encryption object first (tfsSetupEncryption).
    KIV_ENCRYPT_C enc = nullptr;
};

// Opens a handle on tfs as spec says (a union when more than one member).
// On failure nothing is left open and the code is returned; eINVARG when the
// spec names no member, more than 255, or not one catalog per member.
KIV_RETCODE openCoreHandle(KIV_TFS tfs, const CoreHandleSpec &spec, KIV_DB *out);
// Closes the members on the server, logs out and frees the handle, whatever
// fails on the way; the first failure (eSYS_ERROR when the login's count or
// list entry is not what the open left).
KIV_RETCODE closeCoreHandle(KIV_DB db);

} // namespace kivtest
