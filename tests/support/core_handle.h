// core_handle.h - a core database handle opened on an embedded file
// server through the core's own open (parseDatabaseNames, openDatabase),
// configured as a test asks, and its close. Plain code without GoogleTest,
// so that the core's tests (through CoreDbTest, core_fixture.h) and the
// helper processes that those tests start share one open and one close.
//
// openCoreHandle: a handle on the file server (tfsAllocDatabase) with the
// spec's settings and the server's database options (dbSetOptions), opened
// by openDatabase on the spec's members with the catalog text given, which
// makes a missing database and writes its catalog row. A union opens
// read-only, and a read-only handle writes no catalog: their members, and
// members of different catalogs, are first made each by an open of its own
// in the spec's mode (shared for a read-only spec). The open's mode is then
// set to the spec's (a union in another mode is one a test writes to by
// hand). The spec's encryption objects are offered on the file server's
// list for the open alone. After the open the caches are made anew
// (dbCleanupSubsystems, dbInitializeSubsystems: empty pools, no drawer key
// objects) with the spec's callbacks, and the LZMA coder of a commit's
// frames (db->lzma) is left to the caller to make (the close frees one
// that is left).
// closeCoreHandle is the core's dbClose (no drop, a running transaction
// rolled back) and dbFree.
//
// The file server's headers stay out of the core's tests: this header names
// the server only as an opaque record.
#pragma once

#include <string>
#include <vector>

#include "core/db_structs.h"
#include "core/item_structs.h"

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
    std::vector<std::string> members; // one database per union member
    // Member i's schema, a JSON catalog: made with it when missing, or
    // NULL: its stored catalog.
    std::vector<const char *> catalogs;
    CacheCallbacks callbacks = plainCacheCallbacks();
    // Exclusive (no table locks) or KIV_OPEN_SHARED.
    KIV_OPEN_MODE mode = KIV_OPEN_EXCLUSIVE;
    // The server's database options ("durability=DURABLE;..."), "" for its
    // defaults: set on the handle (dbSetOptions), which sends them.
    std::string dbOptions;
    // The handle's option texts in place of the server's defaults.
    const KIV_DB_SETTINGS *settings = nullptr;
    // The encryption object the members are opened with when their database
    // is encrypted (or made new), or none: offered on the file server's
    // list during the open. The server must know an encryption object
    // first (tfsSetupEncryption).
    KIV_ENCRYPT_C enc = nullptr;
    // Further objects offered after enc, during the open alone: a database
    // whose drawers are kept under several objects (a re-encryption cut
    // short) opens with all of them.
    std::vector<KIV_ENCRYPT_C> offered;
};

// Another embedded server, on docroot, made as an application makes one
// together with its handle: platform support is started once more for it,
// and its free (tx_tfsFree) ends that again. tfst_init's code.
KIV_RETCODE startOwnedServer(const std::string &docroot, KIV_TFS *out);

// Opens a handle on tfs as spec says (a union when more than one member).
// On failure nothing is left open and the code is returned; eINVARG when the
// spec names no member, more than 255, or not one catalog per member.
KIV_RETCODE openCoreHandle(KIV_TFS tfs, const CoreHandleSpec &spec, KIV_DB *out);
// dbClose (destroy false, canAbort true) and dbFree: dbClose's code, sOKAY
// for sTRABORTED (work the caller left was thrown away).
KIV_RETCODE closeCoreHandle(KIV_DB db);

} // namespace kivtest
