// sys_text.cpp - the SQL engine's rows of the system-files table: storing,
// reading and removing named texts, the trigger change counter, listing the
// rows of a prefix, and loading the stored global variables of a database
// into the connection.
//
// Rows are written and read through the core's named-text functions, which
// run their own transactions; what must change together (a "t-" row and
// the counter "triggers") runs inside one update transaction of ours, which
// the core's own nest in. Transactions and cursors opened here are held by
// guards, so a failure that the core's error handler raises past this code
// still ends them.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "core/db/db_catalog.h"
#include "core/db_structs.h"
#include "core/sysfiles_structs.h"
#include "kivcursor.h"
#include "kivtrans.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/sys_text.h"

static_assert(ZSQL_SYSTEXT_NAME_MAX + 1 == SYS_FILES_NAME_LEN, "a row name fills the name key with its terminator");

namespace {

constexpr KIV_TABLE_ID kSysTables[1] = {KIV_SYSFILES_TABLE_ID};
// Column identifiers of the system-files table (table index 0).
constexpr KIV_COLUMN_ID kNameColumn = 0;
constexpr KIV_COLUMN_ID kVersionColumn = 3;
// Fields of a global variable's text before its value.
constexpr int kGlobalFields = 5;

// A transaction on the system-files table, rolled back unless ended.
class SysTrans {
  public:
    SysTrans() = default;
    SysTrans(const SysTrans &) = delete;
    SysTrans &operator=(const SysTrans &) = delete;
    ~SysTrans() {
        if (t_ != nullptr) (void)kiv_transEndRollback(t_); // left by a failure: its code is the answer
    }
    // A read that locks the table. Inside a snapshot the snapshot covers
    // the reads, and no transaction is started.
    [[nodiscard]] KIV_RETCODE startRead(KIV_DB db) {
        KIV_ASSERT(t_ == nullptr);
        KIV_RETCODE rc = kiv_dbStartRead(db, kSysTables, 1, &t_);
        if (rc == sSCHEMACHANGE) rc = sOKAY; // running, over the reloaded schema
        if (rc == eSNAPSHOTACTIVE) {
            t_ = nullptr;
            rc = sOKAY;
        }
        if (rc != sOKAY) t_ = nullptr;
        return rc;
    }
    [[nodiscard]] KIV_RETCODE startUpdate(KIV_DB db) {
        KIV_ASSERT(t_ == nullptr);
        KIV_RETCODE rc = kiv_dbStartUpdate(db, kSysTables, 1, nullptr, 0, &t_);
        if (rc == sSCHEMACHANGE) rc = sOKAY;
        if (rc != sOKAY) t_ = nullptr;
        return rc;
    }
    // Commits when rc is sOKAY, else rolls back and returns rc.
    [[nodiscard]] KIV_RETCODE end(KIV_RETCODE rc) {
        KIV_TRANS t = t_;
        t_ = nullptr;
        if (t == nullptr) return rc;
        if (rc == sOKAY) return kiv_transEnd(t);
        (void)kiv_transEndRollback(t); // the failure is the answer
        return rc;
    }

  private:
    KIV_TRANS t_ = nullptr;
};

// A cursor, freed with the guard.
class SysCursor {
  public:
    SysCursor() = default;
    SysCursor(const SysCursor &) = delete;
    SysCursor &operator=(const SysCursor &) = delete;
    ~SysCursor() {
        if (c_ != nullptr) (void)kiv_cursorFree(c_); // freeing a cursor cannot fail
    }
    KIV_CURSOR *out() { return &c_; }
    KIV_CURSOR get() const { return c_; }

  private:
    KIV_CURSOR c_ = nullptr;
};

// The name key's value: the name in a zero-filled 1024-byte field.
struct NameKey {
    char buf[SYS_FILES_NAME_LEN];
    KIV_SEARCH_KEY key;
};

// Fills k with the name made of the parts (concatenated); eSTRTOOLONG when
// they are longer than a row name may be.
[[nodiscard]] KIV_RETCODE makeKey(NameKey *k, std::initializer_list<const char *> parts, uint16_t stringLen = 0) {
    std::memset(k->buf, 0, sizeof k->buf);
    size_t len = 0;
    for (const char *p : parts) {
        if (p == nullptr) return eINVNULLARG;
        const size_t n = strnlen(p, ZSQL_SYSTEXT_NAME_MAX + 1);
        if (n > ZSQL_SYSTEXT_NAME_MAX - len) return eSTRTOOLONG;
        std::memcpy(k->buf + len, p, n);
        len += n;
    }
    KIV_ASSERT(len <= ZSQL_SYSTEXT_NAME_MAX && k->buf[len] == '\0');
    k->key = KIV_SEARCH_KEY{k->buf, sizeof k->buf, 0, stringLen};
    return sOKAY;
}

bool isTriggerRow(const char *name) { return std::strncmp(name, ZSQL_TRIG_PREFIX, 2) == 0; }

// Raises the counter "triggers" by 1 (or makes it at 1) inside the
// caller's update transaction.
[[nodiscard]] KIV_RETCODE bumpTrigVersion(KIV_DB db) {
    NameKey k;
    KIV_TRY(makeKey(&k, {ZSQL_TRIGGERS_ROW}));
    KIV_RETCODE rc = sOKAY;
    {
        SysCursor c;
        rc = kiv_dbGetRowsByKeyAtKey(db, KIV_SYSFILES_KEY_ID, k.buf, sizeof k.buf, c.out());
        if (rc == sOKAY) {
            uint64_t version = 0;
            KIV_TRY(kiv_cursorReadColumn(c.get(), kVersionColumn, &version, sizeof version, nullptr));
            ++version;
            return kiv_cursorUpdateColumn(c.get(), kVersionColumn, &version, sizeof version);
        }
    }
    if (rc != sNOTFOUND) return rc;
    auto *row = kiv::tagNew<_SYS_FILES>(db->head.mtag);
    if (row == nullptr) return eNOMEMORY;
    std::memcpy(row->name, ZSQL_TRIGGERS_ROW, sizeof ZSQL_TRIGGERS_ROW);
    row->version = 1;
    rc = dbInsertSysText(db, row, nullptr, 0, KIV_FALSE);
    PSP_FREE_MEM(row, db->head.mtag);
    return rc;
}

// Runs op, and for a trigger row the counter with it, in one update
// transaction of the system-files table.
template <class Op>
[[nodiscard]] KIV_RETCODE withTrigCounter(KIV_DB db, bool trigger, Op op) {
    if (!trigger) return op();
    SysTrans t;
    KIV_RETCODE rc = t.startUpdate(db);
    if (rc == sOKAY) rc = op();
    if (rc == sOKAY) rc = bumpTrigVersion(db);
    return t.end(rc);
}

// A growing array of names (and versions) in the connection tag.
struct NameList {
    KIV_SQL hdbc;
    char **names = nullptr;
    uint64_t *versions = nullptr;
    uint32_t count = 0;
    uint32_t room = 0;
    uint32_t maxlen = 0;

    [[nodiscard]] KIV_RETCODE add(const char *name, uint64_t version, bool withVersions) {
        PSP_MEMTAG tag = hdbc->contag;
        if (count == room) {
            const uint32_t grown = room + ZSQL_GLOBALS_GROWTH;
            auto *n = kiv::tagNewArray<char *>(tag, grown);
            uint64_t *v = withVersions ? kiv::tagNewArray<uint64_t>(tag, grown) : nullptr;
            if (n == nullptr || (withVersions && v == nullptr)) {
                if (n != nullptr) PSP_FREE_MEM(n, tag);
                if (v != nullptr) PSP_FREE_MEM(v, tag);
                return eNOMEMORY;
            }
            if (count > 0) {
                std::memcpy(n, names, sizeof *n * count);
                if (withVersions) std::memcpy(v, versions, sizeof *v * count);
            }
            if (names != nullptr) PSP_FREE_MEM(names, tag);
            if (versions != nullptr) PSP_FREE_MEM(versions, tag);
            names = n;
            versions = v;
            room = grown;
        }
        char *copy = kiv::tagStrdup(tag, name);
        if (copy == nullptr) return eNOMEMORY;
        names[count] = copy;
        if (withVersions) versions[count] = version;
        ++count;
        maxlen = std::max(maxlen, static_cast<uint32_t>(std::strlen(name) + 1));
        KIV_ASSERT(count <= room);
        return sOKAY;
    }
    void release() {
        freeSysFilePSMNames(hdbc, count, names);
        if (versions != nullptr) PSP_FREE_MEM(versions, hdbc->contag);
        names = nullptr;
        versions = nullptr;
        count = room = maxlen = 0;
    }
};

// ---- global variables ------------------------------------------------------------------

// A decimal number at *p up to the next ':' (a '-' first when negative
// is allowed), within [lo, hi]; *p moves past the ':'.
[[nodiscard]] bool readField(const char **p, int64_t lo, int64_t hi, int64_t *out) {
    const char *s = *p;
    bool negative = false;
    if (*s == '-' && lo < 0) {
        negative = true;
        ++s;
    }
    if (*s < '0' || *s > '9') return false;
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        if (v > hi - lo + 1) return false; // far out of range: stop before it overflows
    }
    if (*s != ':') return false;
    if (negative) v = -v;
    if (v < lo || v > hi) return false;
    *out = v;
    *p = s + 1;
    return true;
}

void freeVar(VAR_DATA *var) {
    if (var->mtag != nullptr) PSP_FREE_TAG(var->mtag);
    std::memset(var, 0, sizeof *var);
}

// Fills the zeroed slot var from the "g-" row rowName of odp. On failure
// the slot is zeroed again.
[[nodiscard]] KIV_RETCODE loadVar(KIV_SQL hdbc, OPEN_DB *odp, const char *rowName, VAR_DATA *var) {
    KIV_ASSERT(var->mtag == nullptr && var->desc.name == nullptr);
    char *text = nullptr;
    KIV_TRY(catGetSysText(odp, rowName, nullptr, &text, hdbc->contag));
    KIV_RETCODE rc = psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &var->mtag, __FILE__, __LINE__);
    if (rc == sOKAY) {
        var->dbno = odp->dbno;
        var->desc.vtype = varSCALAR;
        var->desc.name = kiv::tagStrdup(var->mtag, rowName + std::strlen(ZSQL_GLOBAL_PREFIX));
        if (var->desc.name == nullptr) rc = eNOMEMORY;
    }
    int64_t f[kGlobalFields] = {};
    const char *p = text;
    if (rc == sOKAY) {
        // type:dim:prec:scale:flag:value - the value is the rest, colons and all.
        const bool ok = readField(&p, INT32_MIN, INT32_MAX, &f[0]) && readField(&p, 0, UINT16_MAX, &f[1]) &&
                        readField(&p, 0, UINT16_MAX, &f[2]) && readField(&p, 0, UINT16_MAX, &f[3]) &&
                        readField(&p, INT32_MIN, INT32_MAX, &f[4]);
        if (!ok) rc = eDBCORRUPTED;
    }
    if (rc == sOKAY) {
        const auto type = static_cast<KIV_TYPE>(f[0]);
        var->desc.type = static_cast<uint32_t>(f[0]);
        var->desc.dim = static_cast<uint16_t>(f[1]);
        var->desc.prec = static_cast<uint16_t>(f[2]);
        var->desc.scale = static_cast<uint16_t>(f[3]);
        var->pVal = KIV_VALUE{};
        var->pVal.tag = var->mtag;
        if (f[4] == 0 || *p == '\0') {
            var->pVal.status = vsNULL;
            var->pVal.type = type;
        } else {
            KIV_VALUE src{};
            src.status = vsOKAY;
            src.type = KIV_CHAR;
            src.len = std::strlen(p) + 1;
            src.vt.cv = p;
            const KIV_SQL_OPTIONS &o = hdbc->opts;
            rc = kiv_valueConvert(&var->pVal, &src, type, 0, o.date_format, o.date_sep, o.time_format, hdbc->time_zone,
                                  var->mtag);
            if (rc > 0) rc = sOKAY; // a warning (a value cut to its type) still loads
        }
    }
    PSP_FREE_MEM(text, hdbc->contag);
    if (rc != sOKAY) freeVar(var);
    return rc;
}

VAR_DATA *globalsOf(KIV_SQL hdbc) { return static_cast<VAR_DATA *>(hdbc->globals); }

// The whole table's invariant: used slots hold a named variable, the rest
// are zero.
void checkGlobals(KIV_SQL hdbc) {
    KIV_ASSERT(hdbc->noglobals <= hdbc->maxglobals);
    KIV_ASSERT((hdbc->globals == nullptr) == (hdbc->maxglobals == 0));
    const VAR_DATA *g = globalsOf(hdbc);
    for (uint16_t i = 0; i < hdbc->maxglobals; ++i) {
        const bool used = i < hdbc->noglobals;
        KIV_ASSERT(used == (g[i].desc.name != nullptr));
        KIV_ASSERT(used || g[i].mtag == nullptr);
        (void)used;
    }
    (void)g;
}

// Loads the n rows into the slots after the used ones, growing the table
// aside first; the table changes only when every variable loaded.
[[nodiscard]] KIV_RETCODE loadVars(KIV_SQL hdbc, OPEN_DB *odp, uint32_t n, char **names) {
    const uint32_t used = hdbc->noglobals;
    const uint32_t need = used + n;
    if (need > UINT16_MAX) return eRANGE;
    VAR_DATA *table = globalsOf(hdbc);
    VAR_DATA *grown = nullptr;
    uint32_t room = hdbc->maxglobals;
    if (need > room) {
        while (room < need) room += ZSQL_GLOBALS_GROWTH;
        grown = kiv::tagNewArray<VAR_DATA>(hdbc->contag, std::min<uint32_t>(room, UINT16_MAX));
        if (grown == nullptr) return eNOMEMORY;
        room = std::min<uint32_t>(room, UINT16_MAX);
        if (used > 0) std::memcpy(grown, table, sizeof *grown * used);
        table = grown;
    }
    KIV_RETCODE rc = sOKAY;
    uint32_t loaded = 0;
    for (; loaded < n && rc == sOKAY; ++loaded) rc = loadVar(hdbc, odp, names[loaded], &table[used + loaded]);
    if (rc != sOKAY) {
        for (uint32_t i = 0; i < loaded; ++i) freeVar(&table[used + i]);
        if (grown != nullptr) PSP_FREE_MEM(grown, hdbc->contag);
        checkGlobals(hdbc);
        return rc;
    }
    if (grown != nullptr) {
        if (hdbc->globals != nullptr) PSP_FREE_MEM(hdbc->globals, hdbc->contag);
        hdbc->globals = grown;
        hdbc->maxglobals = static_cast<uint16_t>(room);
    }
    hdbc->noglobals = static_cast<uint16_t>(need);
    checkGlobals(hdbc);
    return sOKAY;
}

} // namespace

// ---- rows ------------------------------------------------------------------------------------

KIV_RETCODE catStoreSysText(OPEN_DB *odp, const char *name, uint64_t version, const char *text) {
    if (odp == nullptr || odp->hDb == nullptr || name == nullptr) return eINVNULLARG;
    if (strnlen(name, ZSQL_SYSTEXT_NAME_MAX + 1) > ZSQL_SYSTEXT_NAME_MAX) return eSTRTOOLONG;
    KIV_DB db = odp->hDb;
    auto *row = kiv::tagNew<_SYS_FILES>(db->head.mtag);
    if (row == nullptr) return eNOMEMORY;
    std::strcpy(row->name, name);
    row->version = version;
    const size_t len = text != nullptr ? std::strlen(text) : 0;
    if (text != nullptr && len < SYS_FILES_DATA_LEN) {
        // Short texts, the empty one too, live inline.
        std::memcpy(row->data, text, len);
        row->data_len = len;
        row->_data_has_value = 1;
    } else if (text != nullptr) {
        row->_blob_data_has_value = 1;
    }
    const KIV_RETCODE rc =
        withTrigCounter(db, isTriggerRow(name), [&] { return dbInsertSysText(db, row, text, len, KIV_TRUE); });
    PSP_FREE_MEM(row, db->head.mtag);
    return rc;
}

KIV_RETCODE catGetSysText(OPEN_DB *odp, const char *name, uint64_t *version, char **text, PSP_MEMTAG tag) {
    if (odp == nullptr || odp->hDb == nullptr || name == nullptr) return eINVNULLARG;
    NameKey k;
    KIV_TRY(makeKey(&k, {name}));
    KIV_DB db = odp->hDb;
    if (text != nullptr) {
        *text = nullptr;
        return dbReadSysText(db, &k.key, version, text, tag);
    }
    // The version alone, of any row (one without a text too).
    SysTrans t;
    KIV_TRY(t.startRead(db));
    KIV_RETCODE rc = sOKAY;
    {
        SysCursor c;
        rc = kiv_dbGetRowsByKeyAtKey(db, KIV_SYSFILES_KEY_ID, k.buf, sizeof k.buf, c.out());
        uint64_t v = 0;
        if (rc == sOKAY) rc = kiv_cursorReadColumn(c.get(), kVersionColumn, &v, sizeof v, nullptr);
        if (rc == sOKAY && version != nullptr) *version = v;
    }
    return t.end(rc);
}

KIV_RETCODE catRemoveProcFile(KIV_SQL hdbc, OPEN_DB *odp, const char *name, const char *tabname) {
    KIV_ASSERT(hdbc != nullptr);
    if (name == nullptr) return eINVNULLARG;
    if (odp == nullptr) KIV_TRY(catGetLastOpenDbEntry(hdbc, &odp));
    if (odp->hDb == nullptr) return eNODB;
    NameKey k;
    if (tabname != nullptr)
        KIV_TRY(makeKey(&k, {ZSQL_TRIG_PREFIX, tabname, "-", name}));
    else
        KIV_TRY(makeKey(&k, {ZSQL_PROC_PREFIX, name}));
    KIV_DB db = odp->hDb;
    return withTrigCounter(db, tabname != nullptr, [&] { return dbRemoveSysText(db, &k.key); });
}

void updateTrigVersion(OPEN_DB *odp) {
    if (odp == nullptr || odp->hDb == nullptr) return;
    (void)withTrigCounter(odp->hDb, true, [] { return sOKAY; }); // the counter is a hint: a failure is dropped
}

// ---- listing ----------------------------------------------------------------------------------

KIV_RETCODE getSysFilePSMNames(KIV_SQL hdbc, KIV_DB db, const char *prefix, uint32_t *count, char ***names,
                               uint32_t *maxlen, uint64_t **versions) {
    KIV_ASSERT(hdbc != nullptr && count != nullptr && names != nullptr);
    *count = 0;
    *names = nullptr;
    if (maxlen != nullptr) *maxlen = 0;
    if (versions != nullptr) *versions = nullptr;
    if (db == nullptr || prefix == nullptr) return eINVNULLARG;
    const size_t plen = std::strlen(prefix);
    if (plen < 2) return eINVARG;
    // The key search selects the rows by the prefix's first two characters;
    // the rest of the prefix is matched here.
    NameKey k;
    KIV_TRY(makeKey(&k, {prefix}, 2));
    NameList list{hdbc};
    SysCursor c;
    KIV_RETCODE rc = kiv_dbGetRowsByKeyAtSearchKey(db, KIV_SYSFILES_KEY_ID, &k.key, c.out());
    char name[SYS_FILES_NAME_LEN];
    while (rc == sOKAY) {
        std::memset(name, 0, sizeof name);
        rc = kiv_cursorReadColumn(c.get(), kNameColumn, name, sizeof name, nullptr);
        if (rc != sOKAY) break;
        name[sizeof name - 1] = '\0';
        // The rows of the two characters stand together in key order.
        if (strncasecmp(name, prefix, 2) != 0) break;
        if (std::strncmp(name, prefix, plen) == 0) {
            uint64_t version = 0;
            if (versions != nullptr)
                rc = kiv_cursorReadColumn(c.get(), kVersionColumn, &version, sizeof version, nullptr);
            if (rc == sOKAY) rc = list.add(name, version, versions != nullptr);
            if (rc != sOKAY) break;
        }
        rc = kiv_cursorMoveToNext(c.get());
    }
    if (rc == sNOTFOUND || rc == sENDOFCURSOR) rc = sOKAY;
    if (rc != sOKAY) {
        list.release();
        return rc;
    }
    *count = list.count;
    *names = list.names;
    if (maxlen != nullptr) *maxlen = list.maxlen;
    if (versions != nullptr) *versions = list.versions;
    return sOKAY;
}

void freeSysFilePSMNames(KIV_SQL hdbc, uint32_t count, char **names) {
    KIV_ASSERT(hdbc != nullptr);
    if (names == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) PSP_FREE_MEM(names[i], hdbc->contag);
    PSP_FREE_MEM(names, hdbc->contag);
}

KIV_RETCODE getGlobalVarFileNames(KIV_SQL hdbc, OPEN_DB *odp, uint32_t *count, char ***names) {
    KIV_ASSERT(hdbc != nullptr && odp != nullptr && count != nullptr && names != nullptr);
    uint32_t n = 0;
    char **all = nullptr;
    KIV_TRY(getSysFilePSMNames(hdbc, odp->hDb, ZSQL_GLOBAL_PREFIX, &n, &all, nullptr, nullptr));
    // Drop the variables the connection has of this database already.
    const VAR_DATA *g = globalsOf(hdbc);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const char *var = all[i] + std::strlen(ZSQL_GLOBAL_PREFIX);
        bool known = false;
        for (uint16_t j = 0; j < hdbc->noglobals && !known; ++j)
            known = g[j].dbno == odp->dbno && strcasecmp(g[j].desc.name, var) == 0;
        if (known)
            PSP_FREE_MEM(all[i], hdbc->contag);
        else
            all[kept++] = all[i];
    }
    *count = kept;
    *names = all;
    return sOKAY;
}

KIV_RETCODE loadGlobalVars(KIV_SQL hdbc, OPEN_DB *odp) {
    KIV_ASSERT(hdbc != nullptr && odp != nullptr);
    if (odp->hDb == nullptr) return eNODB;
    checkGlobals(hdbc);
    SysTrans t;
    KIV_TRY(t.startRead(odp->hDb));
    uint32_t n = 0;
    char **names = nullptr;
    KIV_RETCODE rc = getGlobalVarFileNames(hdbc, odp, &n, &names);
    if (rc == sOKAY && n > 0) rc = loadVars(hdbc, odp, n, names);
    freeSysFilePSMNames(hdbc, n, names);
    return t.end(rc);
}

void catFreeGlobals(KIV_SQL hdbc) {
    KIV_ASSERT(hdbc != nullptr);
    auto *g = globalsOf(hdbc);
    for (uint16_t i = 0; i < hdbc->noglobals; ++i) freeVar(&g[i]);
    if (g != nullptr) PSP_FREE_MEM(g, hdbc->contag);
    hdbc->globals = nullptr;
    hdbc->noglobals = hdbc->maxglobals = 0;
}
