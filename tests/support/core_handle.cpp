// core_handle.cpp - the open of a core database handle through the core's
// own open, configured for a test, its close, and the embedded server it
// runs on.
#include "core_handle.h"

#include <cstring>

#include "core/db/db.h"
#include "core/db/open_database.h"
#include "tx/dispatch/tx_dispatch.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "base/options/tfs_config.h"
#include "psp/tag_new.h"
#include "tfs/embed/tfs_server.h"

namespace kivtest {
namespace {

KIV_RETCODE plainCstr(void *obj, const void *source, void *) {
    if (source != nullptr)
        std::memcpy(obj, source, sizeof(KIV_DB_OBJ));
    else
        std::memset(obj, 0, sizeof(KIV_DB_OBJ));
    return sOKAY;
}
void plainDstr(void *, void *) {}
KIV_RETCODE plainConvert(void *, void *) { return sOKAY; }
KIV_RETCODE plainFull(uint32_t, void *) { return sOKAY; }
KIV_RETCODE plainCommit(void *, uint64_t, void *, void *) { return sOKAY; }

// The name list of the members: a union when more than one.
std::string nameSpec(const std::vector<std::string> &members) {
    std::string spec;
    for (const std::string &m : members) spec += (spec.empty() ? "" : "|") + m;
    return spec;
}

bool sameText(const char *a, const char *b) {
    return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

bool oneCatalog(const CoreHandleSpec &spec) {
    for (const char *c : spec.catalogs)
        if (!sameText(c, spec.catalogs[0])) return false;
    return true;
}

// The open of spec's members by the core with the catalog given (NULL for
// none): parseDatabaseNames and openDatabase on a new handle, configured
// as spec says. The handle is freed again when the open fails.
KIV_RETCODE openThroughCore(KIV_TFS tfs, const CoreHandleSpec &spec, const std::vector<std::string> &members,
                            const char *catalog, KIV_OPEN_MODE mode, KIV_DB *out) {
    KIV_DB db = nullptr;
    KIV_TRY(tfsAllocDatabase(tfs, &db));
    KIV_RETCODE rc = spec.settings != nullptr ? dbConfigure(db, spec.settings) : sOKAY;
    if (rc == sOKAY && !spec.dbOptions.empty()) rc = dbSetOptions(db, spec.dbOptions.c_str());
    DB_OPEN_INFO *info = nullptr;
    uint32_t count = 0;
    if (rc == sOKAY) rc = parseDatabaseNames(nameSpec(members).c_str(), &info, &count, db->head.hErr);
    // The objects the members open with are offered on the file server's
    // list for the open alone: the handle's own objects stay the test's.
    std::vector<DB_ENC_OBJ_S> offered;
    if (spec.enc != nullptr) offered.push_back({const_cast<KIV_ENCRYPT>(spec.enc), tfs, nullptr});
    for (KIV_ENCRYPT_C e : spec.offered) offered.push_back({const_cast<KIV_ENCRYPT>(e), tfs, nullptr});
    size_t added = 0;
    while (rc == sOKAY && added < offered.size()) {
        rc = b_llAddTail(tfs->encList, &offered[added]);
        if (rc == sOKAY) ++added;
    }
    if (rc == sOKAY) {
        db->head.catalog = const_cast<char *>(catalog);
        rc = openDatabase(db, info, mode, nullptr);
        // The handle was given no catalog text to keep.
        db->head.catalog = nullptr;
    }
    for (size_t i = 0; i < added; ++i) (void)b_llRemove(tfs->encList, &offered[i]); // each was added
    cleanup_dbinfo(count, info);
    if (rc != sOKAY) {
        (void)closeCoreHandle(db); // the open's failure is the one to report
        return rc;
    }
    *out = db;
    return sOKAY;
}

// The spec's callbacks in place of the core's, while the caches are empty.
void useCallbacks(KIV_DB db, const CacheCallbacks &cb) {
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        BVCACHE c = db->db_inst[i].cache;
        c->cstrfcn = cb.cstr;
        c->dstrfcn = cb.dstr;
        c->convertfcn = cb.convert;
        c->fullfcn = cb.full;
        c->commitfcn = cb.commit;
    }
}

} // namespace

CacheCallbacks plainCacheCallbacks() { return {plainCstr, plainDstr, plainConvert, plainFull, plainCommit}; }

CacheCallbacks coreCacheCallbacks() { return {cache_cstr, cache_dstr, cache_convert, cache_full, cache_commit}; }

CoreServer::CoreServer(const std::string &docroot) : docroot_(docroot) {
    KIV_TFS_CONFIGURATION config{};
    b_optionInitializeTFS(&config);
    config.docroot = docroot_.data();
    rc_ = tfst_init(&config, KIV_FALSE, &server_);
    if (rc_ != sOKAY) server_ = nullptr;
}

CoreServer::~CoreServer() { (void)stop(); }

KIV_RETCODE CoreServer::stop() {
    if (server_ == nullptr) return sOKAY;
    const KIV_RETCODE rc = tfst_term(server_);
    server_ = nullptr;
    return rc;
}

KIV_TFS CoreServer::tfs() const { return server_ != nullptr ? &server_->db_tfs : nullptr; }

KIV_RETCODE startOwnedServer(const std::string &docroot, KIV_TFS *out) {
    KIV_TFS_CONFIGURATION config{};
    b_optionInitializeTFS(&config);
    config.docroot = const_cast<char *>(docroot.c_str());
    KIV_TRY(psp_init());
    DB_TFST *server = nullptr;
    const KIV_RETCODE rc = tfst_init(&config, KIV_FALSE, &server);
    if (rc != sOKAY) {
        psp_term();
        return rc;
    }
    *out = &server->db_tfs;
    return sOKAY;
}

KIV_RETCODE openCoreHandle(KIV_TFS tfs, const CoreHandleSpec &spec, KIV_DB *out) {
    const size_t n = spec.members.size();
    if (n == 0 || n > 255 || spec.catalogs.size() != n) return eINVARG;
    // A union opens read-only and a read-only handle writes no catalog: the
    // members are made first, each with its own catalog, by an open of
    // their own; so are members of different catalogs. A member without
    // one must have its catalog row already.
    const bool readOnly = (static_cast<uint32_t>(spec.mode) & 3u) == KIV_OPEN_READONLY;
    const bool same = oneCatalog(spec);
    if (n > 1 || readOnly || !same) {
        const KIV_OPEN_MODE makeMode = readOnly ? KIV_OPEN_SHARED : spec.mode;
        for (size_t i = 0; i < n; ++i) {
            if (spec.catalogs[i] == nullptr) continue;
            KIV_DB made = nullptr;
            KIV_TRY(openThroughCore(tfs, spec, {spec.members[i]}, spec.catalogs[i], makeMode, &made));
            KIV_TRY(closeCoreHandle(made));
        }
    }
    KIV_DB db = nullptr;
    const KIV_OPEN_MODE mode = n > 1 ? KIV_OPEN_READONLY : spec.mode;
    KIV_TRY(openThroughCore(tfs, spec, spec.members, same ? spec.catalogs[0] : nullptr, mode, &db));
    // The mode the test asked for: a union in another mode than read-only
    // is one the test writes to by hand.
    db->mode = spec.mode;
    // The LZMA coder of a commit's frames is the caller's to make, and the
    // caches are made anew with the spec's callbacks: empty, their pools
    // too, as a handle's first transaction after the open finds them, and
    // no drawer keeps key objects of the open's.
    b_lzmaDestroy(db->lzma);
    db->lzma = nullptr;
    dbCleanupSubsystems(db);
    KIV_RETCODE rc = dbInitializeSubsystems(db);
    if (rc != sOKAY) {
        (void)closeCoreHandle(db); // the failure to make them is the one to report
        return rc;
    }
    useCallbacks(db, spec.callbacks);
    *out = db;
    return sOKAY;
}

KIV_RETCODE closeCoreHandle(KIV_DB db) {
    // A handle whose open failed half-way is let go all the same. Work
    // left behind (a transaction, kept locks) is thrown away, which the
    // close reports as sTRABORTED: a success here.
    const KIV_RETCODE rc = dbClose(db, KIV_FALSE, KIV_TRUE);
    (void)dbFree(db); // always sOKAY
    return rc == sTRABORTED ? sOKAY : rc;
}

} // namespace kivtest
