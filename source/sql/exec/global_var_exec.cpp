// global_var_exec.cpp - DECLARE outside a routine: global variables of the
// connection ("@" names, which no database records) and of a database
// (stored as the row "g-" name of that database, so that every connection
// that opens it later has the variable, and loaded when it opens).
//
// A database global's row text is "type:dim:prec:scale:flag:value", the
// value as text in the connection's date and time settings (flag 0 and an
// empty value for NULL); the loader of stored globals reads it back.
//
// All names of one DECLARE are made first, in slots after the used ones;
// only when every one is made (and every database row stored) does the
// connection's count take them in, so a refused DECLARE leaves no
// variable behind.
#include <cstring>
#include <strings.h>

#include "base/errors/errorapi.h"
#include "base/types/typeinfo.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/sys_text.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/zsql_routine.h"

namespace global_var_exec {
namespace {

using kiv::exec::raise;

// A global's name, cut to this many bytes.
constexpr size_t kNameMax = 256;
// The database number of a connection's own global.
constexpr ZSQL_DBID kConnGlobal = 0xFFFF;

VAR_DATA *globalsOf(KIV_SQL hdbc) { return static_cast<VAR_DATA *>(hdbc->globals); }

// Room for n more globals: the table grows in steps of
// ZSQL_GLOBALS_GROWTH, the new slots zeroed.
void makeRoom(KIV_STMT hstmt, uint32_t n) {
    KIV_SQL hdbc = hstmt->hdbc;
    const uint32_t need = uint32_t{hdbc->noglobals} + n;
    if (need > UINT16_MAX) raise(hstmt, eRANGE, "global variables");
    if (need <= hdbc->maxglobals) return;
    uint32_t room = hdbc->maxglobals;
    while (room < need) room += ZSQL_GLOBALS_GROWTH;
    if (room > UINT16_MAX) room = UINT16_MAX;
    auto *grown = kiv::tagNewArray<VAR_DATA>(hdbc->contag, room);
    if (grown == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    if (hdbc->noglobals > 0) std::memcpy(grown, hdbc->globals, sizeof(VAR_DATA) * hdbc->noglobals);
    if (hdbc->globals != nullptr) PSP_FREE_MEM(hdbc->globals, hdbc->contag);
    hdbc->globals = grown;
    hdbc->maxglobals = static_cast<uint16_t>(room);
}

void freeVar(VAR_DATA *v) {
    if (v->mtag != nullptr) PSP_FREE_TAG(v->mtag);
    std::memset(v, 0, sizeof *v);
}

// The slots made so far (from noglobals up) go again unless kept.
struct Pending {
    KIV_SQL hdbc;
    uint16_t made = 0;
    bool keep = false;
    ~Pending() {
        if (keep) return;
        for (uint16_t i = 0; i < made; ++i) freeVar(&globalsOf(hdbc)[hdbc->noglobals + i]);
    }
};

// Where a declared name belongs: *dbno and the bare name in out.
void placeName(KIV_STMT hstmt, const char *written, ZSQL_DBID *dbno, char *out) {
    KIV_SQL hdbc = hstmt->hdbc;
    char text[kNameMax + 1];
    const size_t len = strnlen(written, kNameMax);
    std::memcpy(text, written, len);
    text[len] = '\0';
    char *dot = std::strchr(text, '.');
    const char *qualifier = nullptr;
    const char *name = text;
    if (dot != nullptr) {
        *dot = '\0';
        qualifier = text;
        name = dot + 1;
    } else if (text[0] == '@') {
        qualifier = "@";
        name = text + 1;
    }
    if (*name == '\0') raise(hstmt, eSQL_UNDECLAREDVARREF, written);
    if (qualifier != nullptr && qualifier[0] == '@') {
        *dbno = kConnGlobal;
    } else {
        OPEN_DB *odp = nullptr;
        const KIV_RETCODE rc =
            qualifier != nullptr ? catGetOpenDbEntryByName(hdbc, qualifier, &odp) : catGetLastOpenDbEntry(hdbc, &odp);
        if (rc != sOKAY || odp == nullptr || odp->hDb == nullptr)
            raise(hstmt, rc < 0 ? rc : eDBNOTOPEN, qualifier != nullptr ? qualifier : written);
        *dbno = odp->dbno;
    }
    std::memcpy(out, name, std::strlen(name) + 1);
}

bool declared(KIV_SQL hdbc, uint16_t upTo, ZSQL_DBID dbno, const char *name) {
    const VAR_DATA *g = globalsOf(hdbc);
    for (uint16_t i = 0; i < upTo; ++i)
        if (g[i].dbno == dbno && g[i].desc.name != nullptr && strcasecmp(g[i].desc.name, name) == 0) return true;
    return false;
}

void globalRow(KIV_STMT hstmt, const char *name, char *row, size_t size) {
    const int n = psp_snprintf(row, size, "%s%s", ZSQL_GLOBAL_PREFIX, name);
    if (n < 0 || static_cast<size_t>(n) >= size) raise(hstmt, eSTRTOOLONG, name);
}

// Whether odp stores the global name: checked for every name before any
// row is stored, so that a refused DECLARE stores none.
bool storedAlready(KIV_STMT hstmt, OPEN_DB *odp, const char *name) {
    char row[ZSQL_SYSTEXT_NAME_MAX + 1];
    globalRow(hstmt, name, row, sizeof row);
    KIV_RETCODE rc = sOKAY;
    {
        kiv::CatchSuspended aside(hstmt->hdbc->hErr);
        rc = catGetSysText(odp, row, nullptr, nullptr, nullptr);
    }
    if (rc < 0) raise(hstmt, rc, name);
    return rc == sOKAY;
}

// Makes the global in the zeroed slot v.
void makeVar(KIV_STMT hstmt, const DECLARE_VAR_STMT *rec, const KIV_VALUE *deflt, ZSQL_DBID dbno, const char *name,
             VAR_DATA *v) {
    KIV_SQL hdbc = hstmt->hdbc;
    if (psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &v->mtag, __FILE__, __LINE__) != sOKAY)
        raise(hstmt, eNOMEMORY, name);
    v->dbno = dbno;
    v->desc.name = kiv::tagStrdup(v->mtag, name);
    if (v->desc.name == nullptr) raise(hstmt, eNOMEMORY, name);
    v->desc.vtype = varSCALAR;
    v->desc.type = rec->data_type;
    v->desc.dim = rec->dim;
    v->desc.prec = rec->prec;
    v->desc.scale = rec->scale;
    v->pVal = KIV_VALUE{};
    v->pVal.tag = v->mtag;
    v->pVal.type = static_cast<KIV_TYPE>(rec->data_type);
    v->pVal.status = vsNULL;
    if (deflt == nullptr || deflt->status == vsNULL) return;
    const KIV_SQL_OPTIONS &o = hdbc->opts;
    KIV_RETCODE rc = sOKAY;
    {
        kiv::CatchSuspended aside(hdbc->hErr);
        rc = kiv_valueConvert(&v->pVal, deflt, static_cast<KIV_TYPE>(rec->data_type), 0, o.date_format, o.date_sep,
                              o.time_format, hdbc->time_zone, v->mtag);
    }
    if (rc < 0) raise(hstmt, rc, name);
}

// The row text of a database global.
char *rowText(KIV_STMT hstmt, const VAR_DATA *v) {
    KIV_SQL hdbc = hstmt->hdbc;
    const auto type = static_cast<KIV_TYPE>(v->desc.type);
    const char *value = "";
    KIV_VALUE text{};
    const bool isNull = v->pVal.status == vsNULL;
    if (!isNull) {
        // Text types keep their whole value; the others are as wide as
        // their display.
        const bool textual = type == KIV_CHAR || type == KIV_VARCHAR;
        const size_t width = textual ? 0 : size_t{b_typeDisplaySize(type, v->desc.dim != 0 ? v->desc.dim : 1)} + 1;
        const KIV_SQL_OPTIONS &o = hdbc->opts;
        KIV_RETCODE rc = sOKAY;
        {
            kiv::CatchSuspended aside(hdbc->hErr);
            rc = kiv_valueConvert(&text, &v->pVal, KIV_CHAR, width, o.date_format, o.date_sep, o.time_format,
                                  hdbc->time_zone, v->mtag);
        }
        if (rc < 0) raise(hstmt, rc, v->desc.name);
        if (text.status != vsNULL && text.vt.cv != nullptr) value = text.vt.cv;
    }
    const size_t size = std::strlen(value) + 64;
    auto *out = kiv::tagNewArray<char>(v->mtag, size, PSP_MEM_PLAIN);
    if (out == nullptr) raise(hstmt, eNOMEMORY, v->desc.name);
    const int n = psp_snprintf(out, size, "%d:%hu:%hu:%hu:%d:%s", static_cast<int>(v->desc.type), v->desc.dim,
                               v->desc.prec, v->desc.scale, isNull ? 0 : 1, value);
    if (n < 0 || static_cast<size_t>(n) >= size) raise(hstmt, eSTRTOOLONG, v->desc.name);
    return out;
}

} // namespace
} // namespace global_var_exec

void declareGlobalVar(KIV_STMT hstmt, const DECLARE_VAR_STMT *rec, const KIV_VALUE *deflt) {
    using namespace global_var_exec;
    KIV_ASSERT(hstmt != nullptr && rec != nullptr);
    KIV_SQL hdbc = hstmt->hdbc;
    if (rec->novars == 0) return;
    makeRoom(hstmt, rec->novars);
    Pending pending{hdbc};
    const char *written = reinterpret_cast<const char *>(rec->data);
    for (uint16_t i = 0; i < rec->novars; ++i, written += std::strlen(written) + 1) {
        ZSQL_DBID dbno = 0;
        char name[kNameMax + 1];
        placeName(hstmt, written, &dbno, name);
        // A name already declared, here or earlier in the same DECLARE.
        if (declared(hdbc, static_cast<uint16_t>(hdbc->noglobals + pending.made), dbno, name))
            raise(hstmt, eDUPLICATE, name);
        // A database global stored already (by another connection too).
        if (dbno != kConnGlobal && storedAlready(hstmt, &hdbc->dbs[dbno], name)) raise(hstmt, eDUPLICATE, name);
        VAR_DATA *v = &globalsOf(hdbc)[hdbc->noglobals + i];
        ++pending.made; // the slot is freed on a failure from here on
        makeVar(hstmt, rec, deflt, dbno, name, v);
    }
    // The database globals' rows, once every variable is made.
    for (uint16_t i = 0; i < rec->novars; ++i) {
        const VAR_DATA *v = &globalsOf(hdbc)[hdbc->noglobals + i];
        if (v->dbno == kConnGlobal) continue;
        char row[ZSQL_SYSTEXT_NAME_MAX + 1];
        globalRow(hstmt, v->desc.name, row, sizeof row);
        const char *text = rowText(hstmt, v);
        KIV_RETCODE rc = sOKAY;
        {
            kiv::CatchSuspended aside(hdbc->hErr);
            rc = catStoreSysText(&hdbc->dbs[v->dbno], row, 0, text);
        }
        if (rc < 0) raise(hstmt, rc, v->desc.name);
    }
    pending.keep = true;
    hdbc->noglobals = static_cast<uint16_t>(hdbc->noglobals + rec->novars);
}
