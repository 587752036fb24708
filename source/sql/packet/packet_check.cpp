// packet_check.cpp - pktValidate: the layout check of a statement packet.
//
// Every field is read by copying it out of the bytes (packets read from a
// file need not be aligned), and every position is tested against the
// packet's own size before anything at that position is read. The parts of
// a query or modification packet lie in a fixed order, each at or after the
// end of the one before; nested subquery packets are checked by the same
// function over the bytes that remain of their area, so the recursion ends
// (each nested packet is shorter than the one that holds it) and is bounded
// besides: packets nested deeper than PKT_MAX_NESTING are refused, so that a
// damaged file cannot run the check (or an executor after it) out of
// stack.
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "psp/kiv_assert.h"
#include "sql/packet/stmt_packet.h"
#include "psp/psp_retcode.h"
#include "sql/zsql_plan.h"

namespace {

constexpr KIV_RETCODE kBad = eDBCORRUPTED;

// The bytes of one packet, or of a part of one: [p, p + size); depth is
// the nesting of the packet they belong to (0 for the outermost).
struct Bytes {
    const uint8_t *p;
    uint64_t size;
    uint32_t depth = 0;

    template <class T>
    T at(uint64_t pos) const {
        static_assert(std::is_trivially_copyable_v<T>);
        KIV_ASSERT(pos <= size && sizeof(T) <= size - pos);
        T v;
        std::memcpy(&v, p + pos, sizeof v);
        return v;
    }
    bool fits(uint64_t pos, uint64_t len) const { return pos <= size && len <= size - pos; }
    // A NUL-terminated string begins at pos and ends before end.
    bool stringAt(uint64_t pos, uint64_t end) const {
        return pos < end && end <= size && std::memchr(p + pos, 0, end - pos) != nullptr;
    }
    // At least n NUL-terminated strings lie one after another in [pos, end).
    bool stringsIn(uint64_t pos, uint64_t end, uint32_t n) const {
        for (uint32_t i = 0; i < n; i++) {
            if (!stringAt(pos, end)) return false;
            pos += std::strlen(reinterpret_cast<const char *>(p + pos)) + 1;
        }
        return true;
    }
    Bytes from(uint64_t pos) const { return Bytes{p + pos, size - pos, depth}; }
    // A packet nested in this one, at pos, of at most size bytes.
    Bytes nested(uint64_t pos, uint64_t len) const { return Bytes{p + pos, len, depth + 1}; }
};

// Walks the parts of a data area in their order: each part must begin at
// or after the end of the one before and end inside the area.
struct Parts {
    const Bytes &data;
    uint64_t end = 0;
    bool ok = true;

    void part(uint64_t pos, uint64_t len) {
        if (!ok || pos < end || !data.fits(pos, len)) {
            ok = false;
            return;
        }
        end = pos + len;
        KIV_ASSERT(end <= data.size);
    }
    // A part that runs from pos to where the next one begins.
    uint64_t upTo(uint64_t pos, uint64_t next) {
        if (next < pos) ok = false;
        const uint64_t len = ok ? next - pos : 0;
        part(pos, len);
        return len;
    }
};

[[nodiscard]] KIV_RETCODE checkPacket(Bytes in, uint32_t wantType);

// A packet nested in a routine statement record.
KIV_RETCODE checkNested(const uint8_t *p, uint64_t size, uint32_t depth, uint32_t wantType) {
    return checkPacket(Bytes{p, size, depth}, wantType);
}

// Each nested subquery, found through the offset table, is a query packet
// inside the subquery area (both parts already placed inside data).
template <class R>
[[nodiscard]] KIV_RETCODE checkSubqueries(const Bytes &data, const R &r) {
    const uint64_t subqEnd = uint64_t{r.subqcodepos} + r.subqcodelen;
    for (uint32_t i = 0; i < r.nosubqs; i++) {
        const uint64_t off = data.at<uint32_t>(r.subqpos + uint64_t{sizeof(uint32_t)} * i);
        if (off < r.subqcodepos || off >= subqEnd) return kBad;
        KIV_TRY(checkPacket(data.nested(off, subqEnd - off), sqlSELECT));
    }
    return sOKAY;
}

// The plan steps and their value area: the executor walks the area step by
// step, taking first the arrays of a step (48 bytes an element) and then
// the bytes of each value that has any; every take must stay in the area.
struct ValueWalk {
    Bytes area;
    uint64_t used = 0;

    bool take(uint64_t n) {
        KIV_ASSERT(used <= area.size);
        if (n > area.size - used) return false;
        used += n;
        return true;
    }
    template <class E>
    bool array(uint64_t count, uint64_t (*valueLen)(const E &)) {
        const uint64_t first = used;
        if (!take(count * sizeof(E))) return false;
        for (uint64_t i = 0; i < count; i++)
            if (!take(valueLen(area.at<E>(first + i * sizeof(E))))) return false;
        return true;
    }
};

uint64_t keyColLen(const KEYBLD_INFO &k) { return k.chkval.len; }
uint64_t listValueLen(const INLIST_VALUE &v) { return v.value.len; }
uint64_t noValueBytes(const INLIST_VALUE &) { return 0; }

bool checkStep(const XP_STEP &s, uint32_t stepNo, uint32_t notabs, uint64_t pcodelen, ValueWalk &values) {
    if (s.access < xpNOTABLE || s.access > xpKEYTHRU) return false;
    if (notabs > 0 && s.tabdataNdx >= notabs) return false;
    if (s.depstep < -1 || (s.depstep >= 0 && static_cast<uint32_t>(s.depstep) >= stepNo)) return false;
    if (s.wherepos > pcodelen) return false;
    switch (s.access) {
        case xpDBALIST:
            return s.data.dbalist.inlist.novals >= 0 &&
                   values.array<INLIST_VALUE>(static_cast<uint64_t>(s.data.dbalist.inlist.novals), noValueBytes);
        case xpKEYLIST:
            return s.data.keylist.inlist.novals >= 0 &&
                   values.array<INLIST_VALUE>(static_cast<uint64_t>(s.data.keylist.inlist.novals), listValueLen);
        case xpKEYFIND:
        case xpKEYTHRU:
            return s.data.keyfind.numCols >= 1 && s.data.keyfind.numCols <= XP_MAX_KEYCOLS &&
                   values.array<KEYBLD_INFO>(s.data.keyfind.numCols, keyColLen);
        case xpKEYSCAN:
            return (s.data.keyscan.lo_op == 0 || values.take(s.data.keyscan.chkvals[0].len)) &&
                   (s.data.keyscan.hi_op == 0 || values.take(s.data.keyscan.chkvals[1].len));
        case xpKEYLIKE:
            return values.take(s.data.keylike.pattern.len);
        default:
            return true;
    }
}

// The part shared by query and modification packets: the head, the data
// area's parts in order, the elements that point elsewhere in the packet,
// the plan and the nested subqueries. On success *extra is where the
// statement's extra begins.
template <class R>
[[nodiscard]] KIV_RETCODE checkQuery(const Bytes &in, const R &r, uint64_t *extra) {
    if (std::memchr(in.p + offsetof(R, fpath), 0, ZSQL_FPATH_SIZE) == nullptr) return kBad;
    if (r.fltType > FLT_XML) return kBad;
    if (r.pcodelen % 8 != 0 || r.subqcodelen % 8 != 0) return kBad;
    if (r.wherepos > r.pcodelen) return kBad;

    const Bytes data = in.from(offsetof(R, data));
    const uint64_t nosteps = r.notabs > 0 ? r.notabs : 1;
    Parts parts{data};
    parts.part(0, uint64_t{sizeof(RCOL_DATA)} * r.norcols);
    parts.part(r.tcolpos, uint64_t{sizeof(TCOL_REF)} * r.notcols);
    parts.part(r.tabpos, uint64_t{sizeof(TABLE_ACCESS)} * r.notabs);
    parts.part(r.arraypos, uint64_t{sizeof(ARRAY_DATA)} * r.noarrays);
    const uint64_t corrLen = parts.upTo(r.corrnmspos, r.xplanpos);
    parts.part(r.xplanpos, sizeof(XP_STEP) * nosteps);
    const uint64_t valLen = parts.upTo(r.xpvalpos, r.dbspos);
    parts.upTo(r.dbspos, r.udfspos);
    parts.upTo(r.udfspos, r.lrpktpos);
    parts.part(r.lrpktpos, uint64_t{sizeof(LOCK_ENTRY)} * r.noLEntries);
    parts.part(r.subqpos, uint64_t{sizeof(uint32_t)} * r.nosubqs);
    parts.part(r.orefspos, uint64_t{sizeof(OUTER_REF)} * r.noouterrefs);
    parts.part(r.subqcodepos, r.subqcodelen);
    parts.part(r.pcodepos, r.pcodelen);
    if (!parts.ok) return kBad;

    // Names: the correlation names end with a terminator (the area is
    // padded with zeros); the database and function names are all there.
    if (corrLen > 0 && data.p[r.corrnmspos + corrLen - 1] != 0) return kBad;
    if (!data.stringsIn(r.dbspos, r.udfspos, r.nodbs)) return kBad;
    if (!data.stringsIn(r.udfspos, r.lrpktpos, r.noudfs)) return kBad;

    for (uint32_t i = 0; i < r.norcols; i++) {
        const auto c = data.at<RCOL_DATA>(uint64_t{sizeof(RCOL_DATA)} * i);
        if (c.tcolno < -1 || (c.tcolno >= 0 && c.tcolno >= r.notcols)) return kBad;
        if (c.xpos > r.pcodelen) return kBad;
    }
    for (uint32_t i = 0; i < r.notcols; i++) {
        const auto t = data.at<TCOL_REF>(r.tcolpos + uint64_t{sizeof(TCOL_REF)} * i);
        // An outer reference reads a column of an enclosing query, no table
        // entry of this one (which may have none).
        if (t.type != KIV_OUTERREF && t.tabdataNdx >= r.notabs) return kBad;
    }
    for (uint32_t i = 0; i < r.notabs; i++) {
        const auto t = data.at<TABLE_ACCESS>(r.tabpos + uint64_t{sizeof(TABLE_ACCESS)} * i);
        if (t.stepno < -1 || (t.stepno >= 0 && t.stepno >= r.notabs)) return kBad;
        if (t.wherepos > r.pcodelen) return kBad;
    }
    for (uint32_t i = 0; i < r.noLEntries; i++) {
        const auto l = data.at<LOCK_ENTRY>(r.lrpktpos + uint64_t{sizeof(LOCK_ENTRY)} * i);
        if (l.type != lockREAD && l.type != lockWRITE) return kBad;
    }

    // The steps of the tables (a query without tables reserves one step
    // that nothing reads).
    ValueWalk values{Bytes{data.p + r.xpvalpos, valLen}};
    for (uint32_t i = 0; i < r.notabs; i++) {
        const auto s = data.at<XP_STEP>(r.xplanpos + uint64_t{sizeof(XP_STEP)} * i);
        if (!checkStep(s, i, r.notabs, r.pcodelen, values)) return kBad;
    }

    KIV_TRY(checkSubqueries(data, r));
    *extra = uint64_t{r.pcodepos} + r.pcodelen;
    return sOKAY;
}

[[nodiscard]] KIV_RETCODE checkSelect(const Bytes &in) {
    const auto r = in.at<SELECT_STMT>(0);
    uint64_t extra = 0;
    KIV_TRY(checkQuery(in, r, &extra));
    if (r.unit > uMSECS || r.havingpos > r.pcodelen) return kBad;
    const Bytes data = in.from(offsetof(SELECT_STMT, data));

    // The statement extra: headings, then the group columns, the
    // aggregates and the sort descriptors that are present, in that order.
    if (r.norcols == 0 && r.hdgspos == 0 && r.groupcolspos == 0 && r.calcspos == 0 && r.sortpos == 0) return sOKAY;
    if (r.hdgspos < extra || r.hdgspos > data.size) return kBad;
    uint64_t hdgsEnd = data.size;
    for (uint32_t pos : {r.groupcolspos, r.calcspos, r.sortpos})
        if (pos != 0) {
            hdgsEnd = pos;
            break;
        }
    Parts parts{data};
    parts.upTo(r.hdgspos, hdgsEnd);
    if (r.nogroupcols > 0 && r.groupcolspos == 0) return kBad;
    if (r.groupcolspos != 0) parts.part(r.groupcolspos, uint64_t{sizeof(int16_t)} * r.nogroupcols);
    if (r.nocalcs > 0 && r.calcspos == 0) return kBad;
    if (r.calcspos != 0) parts.part(r.calcspos, uint64_t{sizeof(CALC_INFO)} * r.nocalcs);
    if (r.sortpos != 0) parts.part(r.sortpos, uint64_t{sizeof(SORTDESCR)} * (uint64_t{r.norcols} + 1));
    if (!parts.ok) return kBad;

    for (uint32_t i = 0; i < r.norcols; i++) {
        const auto c = data.at<RCOL_DATA>(uint64_t{sizeof(RCOL_DATA)} * i);
        if (!data.stringAt(r.hdgspos + uint64_t{c.hpos}, hdgsEnd)) return kBad;
    }
    // Group columns are 1-based result columns, also when grouping follows
    // the plan's order (nogrsort: they are then in the order the plan
    // delivers).
    for (uint32_t i = 0; i < r.nogroupcols; i++) {
        const auto g = data.at<int16_t>(r.groupcolspos + uint64_t{sizeof(int16_t)} * i);
        if (g < 1 || g > r.norcols) return kBad;
    }
    for (uint32_t i = 0; i < r.nocalcs; i++) {
        const auto c = data.at<CALC_INFO>(r.calcspos + uint64_t{sizeof(CALC_INFO)} * i);
        if (c.argxpos > r.pcodelen) return kBad;
    }
    return sOKAY;
}

// INSERT and IMPORT lay out their packet themselves: the result columns
// (one per column of the target table), the one table entry, the array
// descriptors, the target's database name, the function names, the lock
// entries and the code, which is not rounded and, for INSERT ... SELECT, is
// the whole packet of the query. A result column's tcolno names another
// result column (VALUES) or a 1-based result column of the query.
[[nodiscard]] KIV_RETCODE checkInsert(const Bytes &in, const MOD_STMT &r) {
    const Bytes data = in.from(offsetof(MOD_STMT, data));
    Parts parts{data};
    parts.part(0, uint64_t{sizeof(RCOL_DATA)} * r.norcols);
    parts.part(r.tabpos, uint64_t{sizeof(TABLE_ACCESS)} * r.notabs);
    parts.part(r.arraypos, uint64_t{sizeof(ARRAY_DATA)} * r.noarrays);
    parts.upTo(r.dbspos, r.udfspos);
    parts.upTo(r.udfspos, r.lrpktpos);
    parts.part(r.lrpktpos, uint64_t{sizeof(LOCK_ENTRY)} * r.noLEntries);
    parts.part(r.pcodepos, r.pcodelen);
    if (!parts.ok || r.notabs != 1) return kBad;
    if (!data.stringAt(r.dbspos, r.udfspos) || !data.stringsIn(r.udfspos, r.lrpktpos, r.noudfs)) return kBad;
    for (uint32_t i = 0; i < r.norcols; i++) {
        const auto c = data.at<RCOL_DATA>(uint64_t{sizeof(RCOL_DATA)} * i);
        if (c.tcolno < -1 || c.tcolno > r.norcols || c.xpos > r.pcodelen) return kBad;
    }
    for (uint32_t i = 0; i < r.noLEntries; i++) {
        const auto l = data.at<LOCK_ENTRY>(r.lrpktpos + uint64_t{sizeof(LOCK_ENTRY)} * i);
        if (l.type != lockWRITE) return kBad;
    }
    if ((r.flags & ZSQL_SF_INSERTQUERY) != 0) {
        const Bytes query = data.from(r.pcodepos);
        KIV_TRY(checkPacket(query.nested(0, r.pcodelen), sqlSELECT));
        if (query.at<STMT_HDR>(0).pktsz != r.pcodelen) return kBad;
    }
    return sOKAY;
}

[[nodiscard]] KIV_RETCODE checkMod(const Bytes &in) {
    const auto r = in.at<MOD_STMT>(0);
    if (std::memchr(in.p + offsetof(MOD_STMT, fpath), 0, ZSQL_FPATH_SIZE) == nullptr || r.fltType > FLT_XML)
        return kBad;
    if (r.stype == sqlINSERT || r.stype == sqlIMPORT) return checkInsert(in, r);
    uint64_t extra = 0;
    KIV_TRY(checkQuery(in, r, &extra));
    const Bytes data = in.from(offsetof(MOD_STMT, data));
    if (r.curpos != 0 && (r.curpos < r.pcodepos || !data.stringAt(r.curpos, data.size))) return kBad;
    return sOKAY;
}

[[nodiscard]] KIV_RETCODE checkStart(const Bytes &in) {
    const auto r = in.at<START_STMT>(0);
    const Bytes data = in.from(offsetof(START_STMT, data));
    if (!data.stringAt(r.dbnmpos, data.size)) return kBad;
    if (r.dbnmpos != 0 && !data.stringAt(0, r.dbnmpos)) return kBad;
    if (!data.fits(r.modepos, uint64_t{sizeof(uint32_t)} * r.noacts) ||
        !data.fits(r.notabspos, uint64_t{sizeof(uint16_t)} * r.noacts) ||
        !data.fits(r.tabidspos, uint64_t{sizeof(uint32_t)} * r.notabs))
        return kBad;
    uint64_t tables = 0;
    for (uint32_t i = 0; i < r.noacts; i++) {
        const auto mode = data.at<uint32_t>(r.modepos + uint64_t{sizeof(uint32_t)} * i);
        if (mode != 0 && mode != ZSQL_START_UPDATE && mode != ZSQL_START_READ && mode != ZSQL_START_SNAPSHOT)
            return kBad;
        tables += data.at<uint16_t>(r.notabspos + uint64_t{sizeof(uint16_t)} * i);
    }
    return tables == r.notabs ? sOKAY : kBad;
}

[[nodiscard]] KIV_RETCODE checkLock(const Bytes &in) {
    const auto r = in.at<LOCK_STMT>(0);
    const Bytes data = in.from(offsetof(LOCK_STMT, data));
    if (r.nolocks < 0 || !data.fits(r.tablockpos, uint64_t{sizeof(TAB_LOCK)} * static_cast<uint64_t>(r.nolocks)))
        return kBad;
    for (int32_t i = 0; i < r.nolocks; i++) {
        const auto l = data.at<TAB_LOCK>(r.tablockpos + uint64_t{sizeof(TAB_LOCK)} * static_cast<uint64_t>(i));
        if (l.type != lockDEFAULT && l.type != lockREAD && l.type != lockWRITE) return kBad;
    }
    return sOKAY;
}

// A stored routine: the names, the column, argument, lock and statement
// tables in their order, the statement packets (each checked as a packet of
// the type its description gives) and the CREATE text.
[[nodiscard]] KIV_RETCODE checkProc(const Bytes &in) {
    const auto r = in.at<CRPROC_STMT>(0);
    if (std::memcmp(r.ver, ZSQL_PROC_VERSION, sizeof r.ver) != 0) return kBad;
    if (r.ptype < ptPROC_READ || r.ptype > ptPROC_TRIG || r.ttype < TRIG_NONE || r.ttype > TRIG_AFTER_DELETE)
        return kBad;
    const Bytes data = in.from(offsetof(CRPROC_STMT, data));
    Parts parts{data};
    parts.part(r.orefspos, uint64_t{sizeof(uint16_t)} * r.nooldcols);
    parts.part(r.nrefspos, uint64_t{sizeof(uint16_t)} * r.nonewcols);
    parts.part(r.argspos, uint64_t{sizeof(VAR_DESCR)} * r.noargs);
    parts.part(r.lktabspos, uint64_t{sizeof(uint16_t)} * (uint64_t{r.noRLocks} + r.noWLocks));
    parts.part(r.stmtspos, uint64_t{sizeof(STMT_DESCR)} * r.nostmts);
    parts.part(r.stmtpktspos, r.stmtslen);
    parts.part(r.sqlstrpos, r.sqlstrlen);
    if (!parts.ok || r.sqlstrlen == 0 || data.p[r.sqlstrpos + r.sqlstrlen - 1] != 0) return kBad;

    // The names lie before the column references.
    const uint64_t names = r.orefspos;
    if (!data.stringAt(0, names) || !data.stringAt(r.dbnmpos, names)) return kBad;
    for (uint32_t pos : {r.filenmpos, r.tabnmpos, r.oldnmpos, r.newnmpos})
        if (pos != 0 && !data.stringAt(pos, names)) return kBad;
    const uint32_t vars = r.noucols > 0 ? r.noucols : r.noglobals;
    if (!data.stringsIn(r.varspos, names, vars) || !data.stringsIn(r.argnmspos, names, r.noargs)) return kBad;

    // The arguments' kinds.
    for (uint32_t i = 0; i < r.noargs; i++) {
        const auto v = data.at<VAR_DESCR>(r.argspos + uint64_t{sizeof(VAR_DESCR)} * i);
        if (v.vtype < varUNREFD || v.vtype > varNEW) return kBad;
    }

    const Bytes pkts{data.p + r.stmtpktspos, r.stmtslen, data.depth};
    for (uint32_t i = 0; i < r.nostmts; i++) {
        const auto d = data.at<STMT_DESCR>(r.stmtspos + uint64_t{sizeof(STMT_DESCR)} * i);
        // A routine's body holds no routine.
        if (d.stype <= sqlNOSTMT || d.stype == sqlCRPROC || d.stype == sqlCRTRIG || !pkts.fits(d.pktpos, d.pktsz))
            return kBad;
        KIV_TRY(checkPacket(pkts.nested(d.pktpos, d.pktsz), static_cast<uint32_t>(d.stype)));
        if (pkts.at<STMT_HDR>(d.pktpos).pktsz != d.pktsz) return kBad;
        // A conditional jump lands on a statement of the routine or just
        // past its last one.
        if (d.stype == sqlIF && pkts.at<IF_STMT>(d.pktpos).gotostmt > r.nostmts) return kBad;
        if (stmtTypeInfo(static_cast<uint32_t>(d.stype))->record == pktROUTINE)
            KIV_TRY(pktCheckRoutineTargets(pkts.p + d.pktpos, d.pktsz, i, r.nostmts));
    }
    // A block's BEGIN and END name each other.
    for (uint32_t i = 0; i < r.nostmts; i++) {
        const auto d = data.at<STMT_DESCR>(r.stmtspos + uint64_t{sizeof(STMT_DESCR)} * i);
        if (d.stype != sqlBEGIN) continue;
        const uint16_t end = pkts.at<BEGIN_STMT>(d.pktpos).endstmt;
        const auto e = data.at<STMT_DESCR>(r.stmtspos + uint64_t{sizeof(STMT_DESCR)} * end);
        if (e.stype != sqlEND || pkts.at<END_STMT>(e.pktpos).beginstmt != i) return kBad;
    }
    return sOKAY;
}

// DROP PROCEDURE and DROP TRIGGER: the name, and the database's when named.
template <class R>
[[nodiscard]] KIV_RETCODE checkDrop(const Bytes &in) {
    const auto r = in.at<R>(0);
    if (r.if_exists != 0 && r.if_exists != 1) return kBad;
    const Bytes data = in.from(offsetof(R, data));
    if (!data.stringAt(0, data.size)) return kBad;
    return r.dbnmpos == 0 || data.stringAt(r.dbnmpos, data.size) ? sOKAY : kBad;
}

// Assignment, CALL, IF and RETURN: the record's own bytes, the function
// names, the expression offsets (a CALL's argument descriptions, inside its
// own bytes), array references, subqueries and code, in that order.
[[nodiscard]] KIV_RETCODE checkExpr(const Bytes &in) {
    const auto r = in.at<CALL_STMT>(0);
    const Bytes data = in.from(offsetof(CALL_STMT, data));
    const bool call = r.stype == sqlCALL;
    Parts parts{data};
    parts.upTo(0, r.udfspos);
    parts.upTo(r.udfspos, call ? r.arraypos : r.exprspos);
    if (!call) parts.upTo(r.exprspos, r.arraypos);
    parts.part(r.arraypos, uint64_t{sizeof(ARRAY_DATA)} * r.noarrays);
    parts.part(r.subqpos, uint64_t{sizeof(uint32_t)} * r.nosubqs);
    parts.part(r.subqcodepos, r.subqcodelen);
    parts.part(r.pcodepos, r.pcodelen);
    if (!parts.ok || !data.stringsIn(r.udfspos, call ? r.arraypos : r.exprspos, r.noudfs)) return kBad;

    // IF keeps the statement to go to in place of the expression count.
    const uint64_t exprs = r.stype == sqlIF ? 0 : r.novars;
    if (call) {
        if (!Bytes{data.p, r.udfspos}.fits(r.exprspos, uint64_t{sizeof(ARG_DESCR)} * exprs)) return kBad;
        for (uint64_t i = 0; i < exprs; i++)
            if (data.at<ARG_DESCR>(r.exprspos + sizeof(ARG_DESCR) * i).pcode > r.pcodelen) return kBad;
    } else {
        if (uint64_t{sizeof(uint32_t)} * exprs > uint64_t{r.arraypos} - r.exprspos) return kBad;
        for (uint64_t i = 0; i < exprs; i++)
            if (data.at<uint32_t>(r.exprspos + sizeof(uint32_t) * i) > r.pcodelen) return kBad;
    }
    KIV_TRY(checkSubqueries(data, r));
    return sOKAY;
}

// A string tail from a fixed offset to the end of the packet.
[[nodiscard]] KIV_RETCODE checkTail(const Bytes &in, size_t offset) {
    return in.stringAt(offset, in.size) ? sOKAY : kBad;
}

[[nodiscard]] KIV_RETCODE checkPacket(Bytes in, uint32_t wantType) {
    if (in.size < sizeof(STMT_HDR) || in.depth > PKT_MAX_NESTING) return kBad;
    const auto hdr = in.at<STMT_HDR>(0);
    if (hdr.pktsz % 8 != 0 || hdr.pktsz > in.size) return kBad;
    const STMT_TYPE_INFO *type = stmtTypeInfo(hdr.stype);
    if (type == nullptr || type->record == pktNONE) return kBad;
    if (wantType != sqlNOSTMT && hdr.stype != wantType) return kBad;
    KIV_ASSERT(pktRecordSize(type->record) >= sizeof(STMT_HDR));
    const uint64_t least = (uint64_t{pktRecordSize(type->record)} + 7) / 8 * 8;
    if (hdr.pktsz < least) return kBad;
    in.size = hdr.pktsz;

    switch (type->record) {
        case pktSELECT:
            return checkSelect(in);
        case pktMOD:
            return checkMod(in);
        case pktDB: {
            const auto r = in.at<DB_STMT>(0);
            if (r.mode < 0 || r.mode > 2) return kBad;
            return checkTail(in, offsetof(DB_STMT, name));
        }
        case pktDBUNION: {
            const auto r = in.at<DBUNION_STMT>(0);
            const Bytes data = in.from(offsetof(DBUNION_STMT, data));
            return data.stringAt(0, data.size) && data.stringAt(r.specpos, data.size) ? sOKAY : kBad;
        }
        case pktDDL: {
            const auto r = in.at<DDL_STMT>(0);
            if (r.dtype > zddlMAXTYPE || (r.if_exists != 0 && r.if_exists != 1)) return kBad;
            return checkTail(in, offsetof(DDL_STMT, stmtstr));
        }
        case pktSTART:
            return checkStart(in);
        case pktLOCK:
            return checkLock(in);
        case pktTRANS:
            return checkTail(in, offsetof(TRANS_STMT, id));
        case pktUNLOCK:
            return checkTail(in, offsetof(UNLOCK_STMT, dbname));
        case pktINITDB:
            return checkTail(in, offsetof(INITDB_STMT, name));
        case pktUPDSTATS:
            return checkTail(in, offsetof(UPD_STATS_STMT, name));
        case pktSETENC:
            return checkTail(in, offsetof(SETENC_STMT, dbname));
        case pktSET:
            return checkTail(in, offsetof(SET_STMT, str));
        case pktCRPROC:
            return checkProc(in);
        case pktDRPROC:
            return checkDrop<DRPROC_STMT>(in);
        case pktDRTRIG:
            return checkDrop<DRTRIG_STMT>(in);
        case pktEXPR:
            return checkExpr(in);
        case pktROUTINE:
            return pktCheckRoutineRecord(in.p, in.size, in.depth, checkNested);
        case pktUNSET:
        case pktSETSTATS:
        case pktUNSETSTATS:
            return sOKAY;
        case pktNONE:
            break;
    }
    return kBad;
}

} // namespace

KIV_RETCODE pktValidate(const void *pkt, size_t size) {
    if (pkt == nullptr) return kBad;
    return checkPacket(Bytes{static_cast<const uint8_t *>(pkt), size}, sqlNOSTMT);
}
