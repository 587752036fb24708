/*
 * docroot_lock.cpp - the document-root lock (see docroot_lock.h).
 *
 * A document root is known by its canonical path (platform support
 * resolves symbolic links, "." and ".." and stray slashes), compared byte
 * for byte: on this system two names that differ in letter case are two
 * directories. A root that does not resolve (possible only with the
 * diskless flag) is known by its absolute path instead; its lock file then
 * fails to open anyway.
 *
 * The table's mutex guards adding, finding and removing entries; the wait
 * for another process's file lock runs outside it, so that one root's wait
 * holds up no other root. An entry whose lock is still being taken has no
 * lock file yet and is left alone by b_unlockDocroot, so the thread taking
 * it is the only one that may remove it.
 */
#include "base/options/docroot_lock.h"

#include <fcntl.h>

#include <cstring>

#include "base/options/keyvalue.h"
#include "psp/psp.h"
#include "psp/psp_lock.h"

namespace {

constexpr char kGlobalName[] = "docrootInfo";

// The named global: the table of entries, their tag and the table's mutex.
struct DocrootTable {
    DOCROOT_GLOBALS head;
    PSP_SEM sem;
};

KIV_COMPARE compareEntries(const void *a, const void *b, void *) {
    const int r = strcmp(static_cast<const DOCROOT_ENTRY *>(a)->path, static_cast<const DOCROOT_ENTRY *>(b)->path);
    return r < 0 ? KIV_LT : (r > 0 ? KIV_GT : KIV_EQ);
}

int32_t createTable(void *data) {
    auto *t = static_cast<DocrootTable *>(data);
    PSP_MEMTAG tag = nullptr;
    if (psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) != sOKAY) return 1;
    t->sem = psp_syncCreate(PSP_SYNC_MUTEX);
    if (t->sem == PSP_SEM_INVALID) {
        PSP_FREE_TAG(tag);
        return 1;
    }
    if (B_BT_CREATE("global docroot", compareEntries, 32, 0, nullptr, &t->head.bt) != sOKAY) {
        psp_syncDelete(t->sem);
        PSP_FREE_TAG(tag);
        return 1;
    }
    t->head.tag = tag;
    return 0;
}

// Runs when platform support ends. Roots still held then keep their lock
// files open to the end of the process: their handles belong to the file
// layer, which may be gone already.
void deleteTable(void *data) {
    auto *t = static_cast<DocrootTable *>(data);
    b_btDestroy(t->head.bt);
    psp_syncDelete(t->sem);
    PSP_FREE_TAG(t->head.tag);
}

[[nodiscard]] KIV_RETCODE getTable(DocrootTable **table) {
    void *global = nullptr;
    KIV_TRY(psp_globalGet(kGlobalName, sizeof(DocrootTable), createTable, deleteTable, &global));
    *table = static_cast<DocrootTable *>(global);
    return sOKAY;
}

// The key of a root on tag: its canonical path, else its absolute path.
char *rootKey(const char *docroot, PSP_MEMTAG tag) {
    char *path = psp_realpathEx(docroot, tag);
    return path != nullptr ? path : psp_fullpathEx(docroot, tag);
}

void freeEntry(DocrootTable *t, DOCROOT_ENTRY *e) {
    psp_freeMem(e->path, t->head.tag, __FILE__, __LINE__);
    psp_freeMem(e, t->head.tag, __FILE__, __LINE__);
}

// Takes an entry that b_lockDocroot added out of the table again and frees it.
void dropEntry(DocrootTable *t, DOCROOT_ENTRY *e) {
    {
        kiv::psp::SemLock lock(t->sem, kiv::psp::LockRank::DocrootTable);
        (void)b_btDelete(t->head.bt, e); // the entry itself: only its taker removes it
    }
    freeEntry(t, e);
}

// Opens (creating) and locks the lock file, waiting for another holder as
// long as the lock allows.
[[nodiscard]] KIV_RETCODE takeLockFile(const char *root, const char *lockFileName, PSP_FH *out) {
    char *lockPath = nullptr;
    KIV_TRY(psp_makeStrVA_rc(__FILE__, __LINE__, &lockPath, PSP_TAG_THREAD, "%s%c%s", root, '/', lockFileName));
    // Not inherited by programs this process starts, which would otherwise
    // keep the root locked after this process lets go of it.
    PSP_FH fh = psp_fileOpen(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0);
    psp_freeMem(lockPath, PSP_TAG_THREAD, __FILE__, __LINE__);
    if (fh == nullptr) return eTFS_DOCROOTNOTFOUND;
    for (uint32_t tries = 1;; ++tries) {
        if (psp_fileLock(fh) == sOKAY) break;
        if (tries == KIV_DOCROOT_LOCK_TRIES) {
            psp_fileClose(fh);
            return eTFS_DOCROOTUSED;
        }
        psp_sleep(KIV_DOCROOT_LOCK_PAUSE_MS);
    }
    *out = fh;
    return sOKAY;
}

// The path as an option value on the calling thread's tag: as it is when
// an option string gives it back unchanged (most paths), otherwise between
// apostrophes with apostrophes doubled and backslashes escaped, so that ";",
// ",", blanks, ":" and the like survive.
[[nodiscard]] KIV_RETCODE optionValue(const char *path, char **out) {
    char *probeText = nullptr;
    KIV_TRY(psp_makeStrVA_rc(__FILE__, __LINE__, &probeText, PSP_TAG_THREAD, "docroot=%s", path));
    B_KEYVALUE probe = nullptr;
    const KIV_RETCODE parsed = b_keyvalueCreate(probeText, KIV_TRUE, &probe);
    psp_freeMem(probeText, PSP_TAG_THREAD, __FILE__, __LINE__);
    if (parsed == eNOMEMORY) return eNOMEMORY;
    bool plain = false;
    if (parsed == sOKAY) {
        const B_KV *kv = b_keyvalueFind(probe, "docroot");
        plain = kv != nullptr && kv->num_elems == 1 && strcmp(kv->elems[0].data, path) == 0;
        (void)b_keyvalueDestroy(probe); // always 0
    }
    if (plain) return psp_makeStrVA_rc(__FILE__, __LINE__, out, PSP_TAG_THREAD, "%s", path);

    const size_t len = strlen(path);
    void *mem = nullptr;
    KIV_TRY(psp_getMem_rc(2 * len + 3, PSP_TAG_THREAD, PSP_MEM_PLAIN, nullptr, &mem, __FILE__, __LINE__));
    char *q = static_cast<char *>(mem);
    size_t n = 0;
    q[n++] = '\'';
    for (size_t i = 0; i < len; ++i) {
        if (path[i] == '\'' || path[i] == '\\') q[n++] = path[i];
        q[n++] = path[i];
    }
    q[n++] = '\'';
    q[n] = '\0';
    *out = q;
    return sOKAY;
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE b_lockDocroot(const char *docroot, const char *lockFileName, KIV_BOOL_T diskless) {
    if (docroot == nullptr || lockFileName == nullptr) return eINVNULLARG;
    if (!diskless) {
        KIV_BOOL_T isdir = KIV_FALSE;
        if (!psp_fileValidateEx(docroot, 0, &isdir)) return eTFS_DOCROOTNOTFOUND;
        if (!isdir) return eTFS_DOCROOTINVALID;
    }
    DocrootTable *t = nullptr;
    KIV_TRY(getTable(&t));

    void *mem = nullptr;
    KIV_TRY(psp_getMem_rc(sizeof(DOCROOT_ENTRY), t->head.tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &mem, __FILE__,
                          __LINE__));
    auto *e = static_cast<DOCROOT_ENTRY *>(mem);
    e->path = rootKey(docroot, t->head.tag);
    if (e->path == nullptr) {
        freeEntry(t, e);
        return eNOMEMORY;
    }
    KIV_RETCODE rc;
    {
        kiv::psp::SemLock lock(t->sem, kiv::psp::LockRank::DocrootTable);
        rc = b_btAdd(t->head.bt, e);
    }
    if (rc != sOKAY) {
        freeEntry(t, e);
        return rc == eDUPLICATE ? eTFS_DOCROOTUSED : rc;
    }

    PSP_FH fh = nullptr;
    rc = takeLockFile(e->path, lockFileName, &fh);
    if (rc != sOKAY) {
        dropEntry(t, e);
        return rc;
    }
    kiv::psp::SemLock lock(t->sem, kiv::psp::LockRank::DocrootTable);
    e->lockfile = fh;
    return sOKAY;
}

KIV_EXPORT void b_unlockDocroot(const char *docroot) {
    if (docroot == nullptr) return;
    DocrootTable *t = nullptr;
    if (getTable(&t) != sOKAY) return; // nothing was ever locked
    DOCROOT_ENTRY probe{};
    probe.path = rootKey(docroot, PSP_TAG_THREAD);
    if (probe.path == nullptr) return;
    DOCROOT_ENTRY *e = nullptr;
    {
        kiv::psp::SemLock lock(t->sem, kiv::psp::LockRank::DocrootTable);
        auto *found = static_cast<DOCROOT_ENTRY *>(b_btFind(t->head.bt, &probe));
        if (found != nullptr && found->lockfile != nullptr)
            e = static_cast<DOCROOT_ENTRY *>(b_btDelete(t->head.bt, found));
    }
    psp_freeMem(probe.path, PSP_TAG_THREAD, __FILE__, __LINE__);
    if (e == nullptr) return;
    psp_fileUnlock(e->lockfile);
    psp_fileClose(e->lockfile);
    freeEntry(t, e);
}

KIV_RETCODE b_getTFSInitDocroot(const char *docroot, char **options) {
    if (options == nullptr) return eINVNULLARG;
    if (docroot == nullptr) return sOKAY;
    char *value = nullptr;
    KIV_TRY(optionValue(docroot, &value));
    const char *sep = *options == nullptr || (*options)[0] == '\0' ? "" : ";";
    char *result = nullptr;
    const KIV_RETCODE rc =
        psp_appendStrVA_rc(__FILE__, __LINE__, &result, PSP_TAG_THREAD, *options, "%sdocroot=%s", sep, value);
    psp_freeMem(value, PSP_TAG_THREAD, __FILE__, __LINE__);
    if (rc != sOKAY) return rc;
    *options = result;
    return sOKAY;
}

} // extern "C"
