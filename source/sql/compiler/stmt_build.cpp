// stmt_build.cpp - the builders of query and modification packets: sizing a
// packet for the current query block and placing its parts
// (sscInitStmtPkt), copying the block's variable parts into it
// (sscCopyStmtVarData, with the function names and the nested subquery
// packets), and the packet of a completed query block with its statement
// extra: headings, group columns, aggregates and sort descriptors
// (sscBuildSelectPacket).
//
// Every position is computed before anything is copied, and every part is
// a multiple of 8 bytes long except the statement extra, whose parts are
// 4-aligned; the packet's size covers the fixed record, the data area and a
// terminator's worth of slack, rounded up to 8. Scratch pointers (a table
// entry's owners and correlation name, a step's handles and owner list) are
// cleared in the copy, so that a packet holds no address of the compiler's
// memory in the fields that name one.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/packet/stmt_packet.h"

namespace {

using kiv::expr::currentBlock;

constexpr uint64_t round8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }
constexpr uint64_t round4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// The statement types whose packet is a query record (SELECT, EXPORT); every
// other statement built here gets a modification record.
bool isQueryRecord(uint32_t stype) {
    const STMT_TYPE_INFO *info = stmtTypeInfo(stype);
    return info != nullptr && info->record == pktSELECT;
}

// Plan steps a block's packet reserves: one per table, one without tables.
uint64_t planSteps(const SELECT_DATA *sdp) { return sdp->notabs > 0 ? sdp->notabs : 1; }

const char *corrName(const TABLE_ACCESS &t) { return t.corrnm != nullptr && t.corrnm[0] != 0 ? t.corrnm : nullptr; }

uint64_t corrNamesLen(const SELECT_DATA *sdp) {
    uint64_t n = 0;
    for (uint16_t i = 0; i < sdp->notabs; i++)
        if (const char *c = corrName(sdp->tabdata[i])) n += std::strlen(c) + 1;
    return n;
}

// A closed slot of the open-database table keeps its place with an empty
// name, so that database numbers stay the positions of the names.
const char *dbName(const OPEN_DB &odb) { return odb.name != nullptr ? odb.name : ""; }

uint64_t dbNamesLen(KIV_SQL hdbc) {
    uint64_t n = 0;
    for (uint16_t i = 0; i < hdbc->nodbs; i++) n += std::strlen(dbName(hdbc->dbs[i])) + 1;
    return n;
}

uint32_t subqPktsz(const SELECT_DATA *subq) {
    KIV_ASSERT(subq != nullptr && subq->subqpkt != nullptr);
    return static_cast<const STMT_HDR *>(subq->subqpkt)->pktsz;
}

uint64_t subqLen(const SELECT_DATA *sdp) {
    uint64_t n = 0;
    for (uint16_t k = 0; k < sdp->nosubqs; k++) n += subqPktsz(sdp->subqs[k]);
    return n;
}

// The statement code a packet starts with; the statement compilers set the
// code of the statement itself.
SQL_SCODE stmtCode(const SELECT_DATA *sdp) {
    const STMT_TYPE_INFO *info = stmtTypeInfo(sdp->stype);
    if (info == nullptr) return sql_diagNA;
    return sdp->cursorName != nullptr && info->posScode != sql_diagNA ? info->posScode : info->scode;
}

template <class R>
R *initPacket(uint32_t xtralen, uint16_t nolocks, PARSE_STATE *psp, SELECT_DATA *sdp) {
    const uint64_t plan = sizeof(XP_STEP) * planSteps(sdp);
    const uint64_t subqs = round8(subqLen(sdp));
    const uint64_t corrs = round8(corrNamesLen(sdp));
    const uint64_t dbs = round8(dbNamesLen(psp->hdbc));
    const uint64_t udfs = round8(sscSizeUDFData(psp));
    const uint64_t code = round8(sdp->xbuflen);
    const uint64_t values = round8(sdp->xplanvlen);

    const uint64_t tcolpos = uint64_t{sizeof(RCOL_DATA)} * sdp->norcols;
    const uint64_t tabpos = tcolpos + uint64_t{sizeof(TCOL_REF)} * sdp->notcols;
    const uint64_t arraypos = tabpos + uint64_t{sizeof(TABLE_ACCESS)} * sdp->notabs;
    const uint64_t corrnmspos = arraypos + uint64_t{sizeof(ARRAY_DATA)} * sdp->noarrays;
    const uint64_t xplanpos = corrnmspos + corrs;
    const uint64_t xpvalpos = xplanpos + plan;
    const uint64_t dbspos = xpvalpos + values;
    const uint64_t udfspos = dbspos + dbs;
    const uint64_t lrpktpos = udfspos + udfs;
    const uint64_t subqpos = lrpktpos + uint64_t{sizeof(LOCK_ENTRY)} * nolocks;
    const uint64_t orefspos = subqpos + round8(uint64_t{sizeof(uint32_t)} * sdp->nosubqs);
    const uint64_t subqcodepos = orefspos + uint64_t{sizeof(OUTER_REF)} * sdp->noouterrefs;
    const uint64_t pcodepos = subqcodepos + subqs;
    const uint64_t end = pcodepos + code + xtralen;
    const uint64_t pktsz = round8(end + sizeof(R) - 1);
    if (pktsz > UINT32_MAX) sscExprRaise(psp, eRANGE, nullptr);
    KIV_ASSERT(offsetof(R, data) + end <= pktsz && pktsz % 8 == 0);

    auto *r = static_cast<R *>(psp_getMem(pktsz, psp->hstmt->stmttag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__,
                                          __LINE__)); // unwinds when it fails
    r->stype = sdp->stype;
    r->scode = stmtCode(sdp);
    r->pktsz = static_cast<uint32_t>(pktsz);
    r->lineno = 0; // routine statements take their line from the routine compiler
    // Estimates of an optimizer; a block planned without one has none.
    r->planrows = 1;
    r->plancost = 1.0;
    r->xstacksz = sdp->xstackmax;
    r->noLEntries = nolocks;
    r->wherepos = sdp->where_pos;
    r->pcodelen = static_cast<uint32_t>(code);
    r->subqcodelen = static_cast<uint32_t>(subqs);
    r->tcolpos = static_cast<uint32_t>(tcolpos);
    r->tabpos = static_cast<uint32_t>(tabpos);
    r->arraypos = static_cast<uint32_t>(arraypos);
    r->corrnmspos = static_cast<uint32_t>(corrnmspos);
    r->xplanpos = static_cast<uint32_t>(xplanpos);
    r->xpvalpos = static_cast<uint32_t>(xpvalpos);
    r->dbspos = static_cast<uint32_t>(dbspos);
    r->udfspos = static_cast<uint32_t>(udfspos);
    r->lrpktpos = static_cast<uint32_t>(lrpktpos);
    r->subqpos = static_cast<uint32_t>(subqpos);
    r->orefspos = static_cast<uint32_t>(orefspos);
    r->subqcodepos = static_cast<uint32_t>(subqcodepos);
    r->pcodepos = static_cast<uint32_t>(pcodepos);
    r->flags = sdp->flags;
    r->noudfs = sdp->noudfs;
    r->notcols = sdp->notcols;
    r->nodbs = psp->hdbc->nodbs;
    r->notabs = sdp->notabs;
    r->norcols = sdp->norcols;
    r->noarrays = sdp->noarrays;
    r->nosubqs = sdp->nosubqs;
    r->noouterrefs = sdp->noouterrefs;
    if constexpr (std::is_same_v<R, SELECT_STMT>) r->havingpos = sdp->having_pos;
    return r;
}

// The plan steps and, in step order, the bytes of their value lists: the
// arrays of a list or key lookup, then the bytes of each value that has any.
// The executor takes the value area in the same order.
void copyPlan(uint8_t *data, uint32_t xplanpos, uint32_t xpvalpos, const SELECT_DATA *sdp) {
    if (sdp->xplan == nullptr) return; // nothing planned: the steps stay zero
    KIV_ASSERT(static_cast<uint64_t>(sdp->nosteps) == planSteps(sdp));
    uint8_t *values = data + xpvalpos;
    uint64_t used = 0;
    auto put = [&](const void *p, uint64_t n) {
        if (n == 0) return;
        KIV_ASSERT(p != nullptr && used + n <= sdp->xplanvlen);
        std::memcpy(values + used, p, n);
        used += n;
    };
    auto putValue = [&](const KIV_VALUE &v) { put(v.vt.pv, v.len); };
    for (uint64_t i = 0; i < planSteps(sdp); i++) {
        XP_STEP s = sdp->xplan[i];
        switch (s.access) {
            case xpDBALIST:
                put(s.data.dbalist.inlist.chkvals,
                    sizeof(INLIST_VALUE) * static_cast<uint64_t>(std::max<int16_t>(s.data.dbalist.inlist.novals, 0)));
                break;
            case xpKEYFIND:
            case xpKEYTHRU:
                put(s.data.keyfind.keyCols, uint64_t{sizeof(KEYBLD_INFO)} * s.data.keyfind.numCols);
                for (uint16_t k = 0; k < s.data.keyfind.numCols; k++) putValue(s.data.keyfind.keyCols[k].chkval);
                break;
            case xpKEYSCAN:
                if (s.data.keyscan.lo_op != 0) putValue(s.data.keyscan.chkvals[0]);
                if (s.data.keyscan.hi_op != 0) putValue(s.data.keyscan.chkvals[1]);
                break;
            case xpKEYLIST: {
                const LIST_VALUE &l = s.data.keylist.inlist;
                const auto n = static_cast<uint64_t>(std::max<int16_t>(l.novals, 0));
                put(l.chkvals, sizeof(INLIST_VALUE) * n);
                for (uint64_t k = 0; k < n; k++) putValue(l.chkvals[k].value);
                break;
            }
            case xpKEYLIKE:
                putValue(s.data.keylike.pattern);
                break;
            default:
                break;
        }
        s.hDb = nullptr;
        s.cursor = nullptr;
        s.owners = nullptr;
        s.pColValues = nullptr;
        std::memcpy(data + xplanpos + sizeof(XP_STEP) * i, &s, sizeof s);
    }
    KIV_ASSERT(used <= sdp->xplanvlen);
}

template <class R>
void copyVarData(R *r, const RCOL_DATA *rcols, const TCOL_REF *tcols, PARSE_STATE *psp, const SELECT_DATA *sdp) {
    KIV_ASSERT(r->norcols == sdp->norcols && r->notabs == sdp->notabs && r->nosubqs == sdp->nosubqs);
    uint8_t *data = r->data;
    if (sdp->norcols > 0) {
        KIV_ASSERT(rcols != nullptr);
        std::memcpy(data, rcols, sizeof(RCOL_DATA) * sdp->norcols);
    }
    if (sdp->notcols > 0) {
        KIV_ASSERT(tcols != nullptr);
        std::memcpy(data + r->tcolpos, tcols, sizeof(TCOL_REF) * sdp->notcols);
    }
    uint64_t corr = r->corrnmspos;
    for (uint16_t i = 0; i < sdp->notabs; i++) {
        TABLE_ACCESS t = sdp->tabdata[i];
        t.hascorr = 0;
        if (const char *c = corrName(t)) {
            t.hascorr = 1;
            const size_t n = std::strlen(c) + 1;
            KIV_ASSERT(corr + n <= r->xplanpos);
            std::memcpy(data + corr, c, n);
            corr += n;
        }
        t.owners = nullptr;
        t.corrnm = nullptr;
        std::memcpy(data + r->tabpos + sizeof(TABLE_ACCESS) * i, &t, sizeof t);
    }
    if (sdp->noarrays > 0) {
        KIV_ASSERT(sdp->arrays != nullptr);
        std::memcpy(data + r->arraypos, sdp->arrays, sizeof(ARRAY_DATA) * sdp->noarrays);
    }
    copyPlan(data, r->xplanpos, r->xpvalpos, sdp);
    // The names of every open database, so that the executor can find the
    // tables again by name when the connection's numbering has changed. A
    // block without tables needs none (the room stays zero).
    if (sdp->notabs > 0) {
        KIV_SQL hdbc = psp->hdbc;
        uint64_t at = r->dbspos;
        for (uint16_t i = 0; i < hdbc->nodbs; i++) {
            const char *name = dbName(hdbc->dbs[i]);
            const size_t n = std::strlen(name) + 1;
            KIV_ASSERT(at + n <= r->udfspos);
            std::memcpy(data + at, name, n);
            at += n;
        }
    }
    if (sdp->noudfs > 0) sscCopyUDFData(reinterpret_cast<char *>(data + r->udfspos), psp);
    if (r->noLEntries > 0) {
        auto *locks = reinterpret_cast<LOCK_ENTRY *>(data + r->lrpktpos);
        KIV_ASSERT(reinterpret_cast<uintptr_t>(locks) % alignof(LOCK_ENTRY) == 0);
        const auto max = static_cast<uint16_t>(std::min<uint32_t>(r->noLEntries, UINT16_MAX));
        // A modification locks what the lock planners marked; a query, or
        // a block planned without them, what its plan reads.
        [[maybe_unused]] uint16_t n = 0;
        if constexpr (std::is_same_v<R, MOD_STMT>) n = sscCopyLockMarks(psp, sdp, locks, max);
        if (n == 0) n = sscPlanLockTables(sdp, locks, max);
        KIV_ASSERT(n == r->noLEntries);
    }
    if (sdp->noouterrefs > 0) {
        KIV_ASSERT(sdp->orefs != nullptr);
        std::memcpy(data + r->orefspos, sdp->orefs, sizeof(OUTER_REF) * sdp->noouterrefs);
    }
    if (sdp->nosubqs > 0) sscCopySubqData(data, r->subqpos, r->subqcodepos, const_cast<SELECT_DATA *>(sdp));
    if (sdp->xbuflen > 0) {
        KIV_ASSERT(sdp->xbuf != nullptr && sdp->xbuflen <= r->pcodelen);
        std::memcpy(data + r->pcodepos, sdp->xbuf, sdp->xbuflen);
    }
}

// Statements of a routine whose expressions are evaluated once, outside any
// grouping: an aggregate of a function module has no rows to run over.
bool isAssignmentLike(uint32_t stype) {
    return stype == sqlASSIGN || stype == sqlIF || stype == sqlCALL || stype == sqlRETURN;
}

// ---- the statement extra of a query --------------------------------------------

// The field a value type takes in a sort record: its kind and length (0:
// the column's own length).
struct SortField {
    uint32_t type; // KIV_TYPE
    SORTCOL_TYPE sortType;
    uint32_t len;
};
constexpr SortField kSortFields[] = {
    {KIV_NOVAL, SORT_TYPE_NOVAL, 0},
    {KIV_CHAR, SORT_TYPE_CHAR, 0},
    {KIV_VARCHAR, SORT_TYPE_CHAR, 0},
    {KIV_WCHAR, SORT_TYPE_WCHAR, 0},
    {KIV_WVARCHAR, SORT_TYPE_WCHAR, 0},
    {KIV_BINARY, SORT_TYPE_BYTES, 0},
    {KIV_VARBINARY, SORT_TYPE_BYTES, 0},
    {KIV_BOOL, SORT_TYPE_UINT8, 1},
    {KIV_UINT8, SORT_TYPE_UINT8, 1},
    {KIV_INT8, SORT_TYPE_INT8, 1},
    {KIV_INT16, SORT_TYPE_INT16, 2},
    {KIV_UINT16, SORT_TYPE_UINT16, 2},
    {KIV_INT32, SORT_TYPE_INT32, 4},
    {KIV_UINT32, SORT_TYPE_UINT32, 4},
    {KIV_INT64, SORT_TYPE_INT64, 8},
    {KIV_UINT64, SORT_TYPE_UINT64, 8},
    {KIV_FLOAT, SORT_TYPE_FLOAT, 4},
    {KIV_DOUBLE, SORT_TYPE_DOUBLE, 8},
    {KIV_BCD, SORT_TYPE_BCD, 37},
    {KIV_DATE, SORT_TYPE_DATE, 4},
    {KIV_TIME, SORT_TYPE_TIME, 4},
    {KIV_TIMETZ, SORT_TYPE_TIMETZ, 8},
    {KIV_TIMESTAMP, SORT_TYPE_TIMESTAMP, 8},
    {KIV_TIMESTAMPTZ, SORT_TYPE_TIMESTAMPTZ, 12},
    {KIV_UUID, SORT_TYPE_UUID, 16},
    {KIV_ROWID, SORT_TYPE_ROWID, 8},
    {KIV_CLOB, SORT_TYPE_ROWID, 8},
    {KIV_WCLOB, SORT_TYPE_ROWID, 8},
    {KIV_BLOB, SORT_TYPE_ROWID, 8},
};

const SortField *sortFieldOf(uint32_t type) {
    for (const SortField &f : kSortFields)
        if (f.type == type) return &f;
    return nullptr;
}

// What the headings area shows for result column i: its name, else its
// heading, else nothing.
const char *headingOf(const SELECT_DATA *sdp, uint16_t i) {
    const EXPR_DATA &c = sdp->rcols[i];
    if (c.name != nullptr && c.name[0] != 0) return c.name;
    return c.hdg != nullptr ? c.hdg : "";
}

// Where the parts of the statement extra lie, from its start.
struct ExtraLayout {
    uint64_t hdgsLen = 0;
    uint64_t group = 0, calcs = 0, sort = 0; // 0: absent
    uint64_t size = 0;
};

ExtraLayout extraLayout(const SELECT_DATA *sdp, const RCOL_DATA *rcols) {
    ExtraLayout x;
    // The headings lie where the result columns say; the area is at least
    // long enough for each of them.
    x.hdgsLen = sdp->hdgslen;
    for (uint16_t i = 0; i < sdp->norcols; i++)
        x.hdgsLen = std::max<uint64_t>(x.hdgsLen, uint64_t{rcols[i].hpos} + std::strlen(headingOf(sdp, i)) + 1);
    uint64_t at = x.hdgsLen;
    if (sdp->nogroupcols > 0) {
        x.group = at = round4(at);
        at += uint64_t{sizeof(int16_t)} * sdp->nogroupcols;
    }
    if (sdp->nocalcs > 0) {
        x.calcs = at = round4(at);
        at += uint64_t{sizeof(CALC_INFO)} * sdp->nocalcs;
    }
    if (sdp->nosortcols > 0 && sdp->norcols > 0) {
        x.sort = at = round4(at);
        at += uint64_t{sizeof(SORTDESCR)} * (uint64_t{sdp->norcols} + 1);
    }
    x.size = at;
    return x;
}

// One sort descriptor per result column and the closing one of the
// null-flag bytes; the sort record's length.
uint32_t fillSortDescr(PARSE_STATE *psp, const SELECT_DATA *sdp, const RCOL_DATA *rcols, SORTDESCR *d) {
    uint64_t offset = 0;
    for (uint16_t i = 0; i < sdp->norcols; i++) {
        const RCOL_DATA &c = rcols[i];
        const SortField *f = sortFieldOf(c.type);
        if (f == nullptr) sscExprRaise(psp, eNOTIMPLEMENTED, headingOf(sdp, i));
        uint64_t len = f->len;
        if (len == 0) {
            len = c.maxlen;
            const bool binary = c.type == KIV_BINARY || c.type == KIV_VARBINARY;
            if (c.tcolno >= 0 && binary) len += 4;
        }
        if (len > UINT32_MAX) sscExprRaise(psp, eRANGE, headingOf(sdp, i));
        d[i] = SORTDESCR{};
        d[i].type = f->sortType;
        d[i].len = static_cast<uint32_t>(len);
        d[i].offset = static_cast<uint32_t>(offset);
        offset += round4(len);
        if (offset > UINT32_MAX) sscExprRaise(psp, eRANGE, headingOf(sdp, i));
    }
    // The keys in their order; a DISTINCT block then compares every other
    // column too.
    uint32_t keyno = 0;
    for (uint16_t k = 0; k < sdp->nosortcols; k++) {
        const int16_t s = sdp->sortcols[k];
        KIV_ASSERT(s != 0 && (s > 0 ? s : -s) <= sdp->norcols);
        SORTDESCR &key = d[(s > 0 ? s : -s) - 1];
        if (key.keyno != 0) continue; // named twice: the first order holds
        key.keyno = ++keyno;
        key.desc = s < 0 ? 1 : 0;
    }
    if ((sdp->flags & ZSQL_SF_QUANTIFIER) == 1)
        for (uint16_t i = 0; i < sdp->norcols; i++)
            if (d[i].keyno == 0) d[i].keyno = ++keyno;
    SORTDESCR &nulls = d[sdp->norcols];
    nulls = SORTDESCR{};
    nulls.type = SORT_TYPE_INT8;
    nulls.offset = static_cast<uint32_t>(offset);
    nulls.len = (sdp->norcols - 1u) / 8u + 1u;
    const uint64_t reclen = offset + nulls.len;
    if (reclen > UINT32_MAX) sscExprRaise(psp, eRANGE, nullptr);
    return static_cast<uint32_t>(reclen);
}

} // namespace

void *sscInitStmtPkt(uint32_t xtralen, uint16_t nolocks, PARSE_STATE *psp) {
    SELECT_DATA *sdp = currentBlock(psp);
    KIV_ASSERT(sdp != nullptr && psp->hdbc != nullptr && psp->hstmt != nullptr);
    if (isQueryRecord(sdp->stype)) return initPacket<SELECT_STMT>(xtralen, nolocks, psp, sdp);
    return initPacket<MOD_STMT>(xtralen, nolocks, psp, sdp);
}

void sscCopyStmtVarData(void *pkt, const RCOL_DATA *rcols, const TCOL_REF *tcols, PARSE_STATE *psp) {
    const SELECT_DATA *sdp = currentBlock(psp);
    KIV_ASSERT(sdp != nullptr && pkt != nullptr);
    KIV_ASSERT(static_cast<const STMT_HDR *>(pkt)->stype == sdp->stype);
    if (isQueryRecord(sdp->stype))
        copyVarData(static_cast<SELECT_STMT *>(pkt), rcols, tcols, psp, sdp);
    else
        copyVarData(static_cast<MOD_STMT *>(pkt), rcols, tcols, psp, sdp);
}

uint32_t sscSizeUDFData(PARSE_STATE *psp) {
    const SELECT_DATA *sdp = currentBlock(psp);
    KIV_ASSERT(sdp != nullptr && (sdp->noudfs == 0 || sdp->udfrefs != nullptr));
    uint64_t n = 0;
    for (uint16_t i = 0; i < sdp->noudfs; i++) {
        const UDF_INFO &u = sdp->udfrefs[i];
        KIV_ASSERT(u.name != nullptr);
        if (isAssignmentLike(sdp->stype) && u.c_based != 0 && u.is_agg != 0)
            sscExprRaise(psp, eSQL_NOAGGINASGT, u.name);
        n += std::strlen(u.name) + 1;
    }
    if (n > UINT32_MAX) sscExprRaise(psp, eRANGE, nullptr);
    return static_cast<uint32_t>(n);
}

void sscCopyUDFData(char *dest, PARSE_STATE *psp) {
    const SELECT_DATA *sdp = currentBlock(psp);
    KIV_ASSERT(sdp != nullptr && dest != nullptr);
    for (uint16_t i = 0; i < sdp->noudfs; i++) {
        const size_t n = std::strlen(sdp->udfrefs[i].name) + 1;
        std::memcpy(dest, sdp->udfrefs[i].name, n);
        dest += n;
    }
}

void sscCopySubqData(uint8_t *data, uint32_t subqpos, uint32_t subqcodepos, SELECT_DATA *sdp) {
    KIV_ASSERT(data != nullptr && sdp != nullptr && (sdp->nosubqs == 0 || sdp->subqs != nullptr));
    uint32_t off = subqcodepos;
    for (uint16_t k = 0; k < sdp->nosubqs; k++) {
        const uint32_t sz = subqPktsz(sdp->subqs[k]);
        std::memcpy(data + subqpos + sizeof(uint32_t) * k, &off, sizeof off);
        std::memcpy(data + off, sdp->subqs[k]->subqpkt, sz);
        off += sz;
    }
}

SELECT_STMT *sscBuildSelectPacket(const RCOL_DATA *rcols, const TCOL_REF *tcols, uint16_t nolocks, PARSE_STATE *psp) {
    SELECT_DATA *sdp = currentBlock(psp);
    KIV_ASSERT(sdp != nullptr && isQueryRecord(sdp->stype));
    KIV_ASSERT(sdp->norcols == 0 || rcols != nullptr);
    const ExtraLayout x = extraLayout(sdp, rcols);
    if (x.size > UINT32_MAX) sscExprRaise(psp, eRANGE, nullptr);
    auto *r = static_cast<SELECT_STMT *>(sscInitStmtPkt(static_cast<uint32_t>(x.size), nolocks, psp));
    sscCopyStmtVarData(r, rcols, tcols, psp);

    uint8_t *data = r->data;
    const uint32_t extra = r->pcodepos + r->pcodelen;
    KIV_ASSERT(offsetof(SELECT_STMT, data) + uint64_t{extra} + x.size <= r->pktsz);
    r->hdgspos = extra;
    for (uint16_t i = 0; i < sdp->norcols; i++) {
        const char *h = headingOf(sdp, i);
        std::memcpy(data + extra + rcols[i].hpos, h, std::strlen(h) + 1);
    }
    if (x.group != 0) {
        KIV_ASSERT(sdp->groupcols != nullptr);
        r->groupcolspos = static_cast<uint32_t>(extra + x.group);
        std::memcpy(data + r->groupcolspos, sdp->groupcols, sizeof(int16_t) * sdp->nogroupcols);
    }
    if (x.calcs != 0) {
        KIV_ASSERT(sdp->calcfcns != nullptr);
        r->calcspos = static_cast<uint32_t>(extra + x.calcs);
        std::memcpy(data + r->calcspos, sdp->calcfcns, sizeof(CALC_INFO) * sdp->nocalcs);
    }
    if (x.sort != 0) {
        // The descriptors are 4-aligned in the packet: built apart, then
        // copied.
        r->sortpos = static_cast<uint32_t>(extra + x.sort);
        auto *d = kiv::tagNewArray<SORTDESCR>(psp->parsetag, sdp->norcols + 1u);
        if (d == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
        r->sortreclen = fillSortDescr(psp, sdp, rcols, d);
        std::memcpy(data + r->sortpos, d, sizeof(SORTDESCR) * (sdp->norcols + 1u));
    }
    r->limit = sdp->limits.amount;
    r->unit = static_cast<uint32_t>(sdp->limits.unit);
    r->nocalcs = sdp->nocalcs;
    r->nogroupcols = sdp->nogroupcols;
    r->nogrsort = sdp->nogrsort;
    if (sdp->nocalcs > 0) r->flags |= ZSQL_SF_AGGREGATES;
    if (sdp->nodistincts > 0) r->flags |= ZSQL_SF_AGGDISTINCT;
    return r;
}
