// routine_define.cpp - a routine definition handed in by the application
// (kiv_sqlRegisterProcedure), such as the static data that generated
// routine source defines, entered in the connection's routine table.
//
// The definition is laid out again as the routine packet it was compiled
// from and installed like one (catInstallProc): it passes the same checks
// as a packet read from a cache file (every statement packet is validated),
// and the connection runs its own copy, in a tag of its own, so the
// application's data is never written (run-time state lives in the
// statement descriptions) and two connections can register the same one.
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/catalog/routine_registry.h"
#include "sql/zsql_routine.h"

// The installation step that returns its code (routine_registry.cpp).
namespace routine_registry {
KIV_RETCODE installProc(KIV_SQL hdbc, const CRPROC_STMT *pkt, PROC_ENTRY **out);
} // namespace routine_registry

namespace routine_define {
namespace {

constexpr size_t kHead = offsetof(CRPROC_STMT, data);

uint64_t textLen(const char *s) { return s != nullptr ? std::strlen(s) + 1 : 0; }
uint64_t round8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// What a definition must hold before it is read: its format tag, a
// procedure or function, its name, and the arrays its counts promise.
bool readable(const PROC_DEFN *d) {
    if (std::memcmp(d->ver, ZSQL_PROC_VERSION, sizeof d->ver) != 0) return false;
    if (d->ptype != ptPROC_READ && d->ptype != ptPROC_MOD) return false;
    if (d->name == nullptr || d->name[0] == '\0') return false;
    if (d->noglobals > 0 && d->globals == nullptr) return false;
    for (uint16_t i = 0; i < d->noglobals; i++)
        if (d->globals[i] == nullptr) return false;
    if (d->noargs > 0 && d->args == nullptr) return false;
    for (uint16_t i = 0; i < d->noargs; i++)
        if (d->args[i].name == nullptr) return false;
    if ((d->noRLocks > 0 && d->rlocktabs == nullptr) || (d->noWLocks > 0 && d->wlocktabs == nullptr)) return false;
    if (d->noRLocks > UINT16_MAX || d->noWLocks > UINT16_MAX) return false;
    if (d->nostmts == 0 || d->stmts == nullptr || d->stmtpkts == nullptr) return false;
    return d->stmtszlen <= d->stmtslen;
}

struct Layout {
    uint64_t end = 0;
    uint32_t place(uint64_t len) {
        const uint64_t pos = end;
        end += len;
        return static_cast<uint32_t>(pos);
    }
};

uint8_t *copyText(uint8_t *at, const char *s) {
    const size_t n = std::strlen(s) + 1;
    std::memcpy(at, s, n);
    return at + n;
}

// The routine packet of d, in tag; NULL when it cannot be made.
CRPROC_STMT *packetOf(const PROC_DEFN *d, PSP_MEMTAG tag) {
    const char *dbname = d->dbname != nullptr ? d->dbname : "";
    const char *file = d->filename != nullptr && d->filename[0] != '\0' ? d->filename : nullptr;
    uint64_t globalsLen = 0, argnmsLen = 0;
    for (uint16_t i = 0; i < d->noglobals; i++) globalsLen += textLen(d->globals[i]);
    for (uint16_t i = 0; i < d->noargs; i++) argnmsLen += textLen(d->args[i].name);
    const uint32_t locks = d->noRLocks + d->noWLocks;

    Layout l;
    l.place(textLen(d->name));
    const uint32_t dbnmpos = l.place(textLen(dbname));
    const uint32_t filenmpos = file != nullptr ? l.place(textLen(file)) : 0;
    const uint32_t varspos = l.place(globalsLen);
    const uint32_t argnmspos = l.place(argnmsLen);
    l.end = round8(l.end);
    const uint32_t orefspos = l.place(0);
    l.end = round8(l.end);
    const uint32_t argspos = l.place(uint64_t{sizeof(VAR_DESCR)} * d->noargs);
    const uint32_t lktabspos = l.place(uint64_t{sizeof(uint16_t)} * locks);
    l.end = round8(l.end);
    const uint32_t stmtspos = l.place(uint64_t{sizeof(STMT_DESCR)} * d->nostmts);
    const uint32_t stmtpktspos = l.place(d->stmtslen);
    const uint32_t sqlstrpos = l.place(1); // no text: the routine was not made here
    const uint64_t size = round8(kHead + l.end);
    if (size > UINT32_MAX) return nullptr;

    auto *pkt = static_cast<CRPROC_STMT *>(
        psp_getMem(static_cast<size_t>(size), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (pkt == nullptr) return nullptr;
    pkt->stype = sqlCRPROC;
    pkt->scode = sql_diagCRPROC;
    pkt->pktsz = static_cast<uint32_t>(size);
    std::memcpy(pkt->ver, d->ver, sizeof pkt->ver);
    pkt->psm_time = d->psm_time;
    pkt->ptype = d->ptype;
    pkt->rtype = d->rtype;
    pkt->rprec = d->rprec;
    pkt->determ = d->determ;
    pkt->result_sets = d->result_sets;
    pkt->maxcurs = d->maxcurs;
    pkt->maxhdlrs = d->maxhdlrs;
    pkt->maxvars = d->maxvars;
    pkt->maxnest = d->maxnest;
    pkt->noglobals = d->noglobals;
    pkt->noargs = d->noargs;
    pkt->noRLocks = d->noRLocks;
    pkt->noWLocks = d->noWLocks;
    pkt->start_line = d->start_line;
    pkt->nostmts = d->nostmts;
    pkt->stmtszlen = d->stmtszlen;
    pkt->stmtslen = d->stmtslen;
    pkt->sqlstrlen = 1;
    pkt->dbnmpos = dbnmpos;
    pkt->filenmpos = filenmpos;
    pkt->varspos = varspos;
    pkt->argnmspos = argnmspos;
    pkt->orefspos = orefspos;
    pkt->nrefspos = orefspos;
    pkt->argspos = argspos;
    pkt->lktabspos = lktabspos;
    pkt->stmtspos = stmtspos;
    pkt->stmtpktspos = stmtpktspos;
    pkt->sqlstrpos = sqlstrpos;
    pkt->systype = cpsysNULL;

    uint8_t *data = pkt->data;
    copyText(data, d->name);
    copyText(data + dbnmpos, dbname);
    if (file != nullptr) copyText(data + filenmpos, file);
    uint8_t *at = data + varspos;
    for (uint16_t i = 0; i < d->noglobals; i++) at = copyText(at, d->globals[i]);
    at = data + argnmspos;
    for (uint16_t i = 0; i < d->noargs; i++) at = copyText(at, d->args[i].name);
    for (uint16_t i = 0; i < d->noargs; i++) {
        VAR_DESCR v = d->args[i];
        v.name = nullptr; // the names are at argnmspos
        std::memcpy(data + argspos + sizeof(VAR_DESCR) * i, &v, sizeof v);
    }
    // Lock lists hold table indexes; the definition holds table ids.
    for (uint32_t i = 0; i < locks; i++) {
        const KIV_TABLE_ID id = i < d->noRLocks ? d->rlocktabs[i] : d->wlocktabs[i - d->noRLocks];
        const auto index = static_cast<uint16_t>(id & 0x7FFFu);
        std::memcpy(data + lktabspos + sizeof(uint16_t) * i, &index, sizeof index);
    }
    for (uint32_t i = 0; i < d->nostmts; i++) {
        STMT_DESCR s = d->stmts[i];
        s.sxp = nullptr;
        std::memcpy(data + stmtspos + sizeof(STMT_DESCR) * i, &s, sizeof s);
    }
    if (d->stmtslen > 0) std::memcpy(data + stmtpktspos, d->stmtpkts, d->stmtslen);
    return pkt;
}

} // namespace
} // namespace routine_define

KIV_RETCODE catRegisterDefinition(KIV_SQL hdbc, const PROC_DEFN *defn, PROC_ENTRY **out) {
    KIV_ASSERT(hdbc != nullptr && defn != nullptr && out != nullptr);
    *out = nullptr;
    if (!routine_define::readable(defn)) return eSQL_INVPROC;
    CRPROC_STMT *pkt = routine_define::packetOf(defn, hdbc->temptag);
    if (pkt == nullptr) return eNOMEMORY;
    struct Free {
        CRPROC_STMT *pkt;
        PSP_MEMTAG tag;
        ~Free() { PSP_FREE_MEM(pkt, tag); }
    } free{pkt, hdbc->temptag};
    KIV_TRY(routine_registry::installProc(hdbc, pkt, out));
    (*out)->registered = KIV_TRUE;
    return sOKAY;
}
