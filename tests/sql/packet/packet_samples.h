// packet_samples.h - statement packets built by hand, laid out the way the
// statement compiler lays them out: the packet-check tests start from them
// and corrupt one field at a time, and the fuzz corpus writer stores them
// as seeds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sql/zsql_packets.h"
#include "sql/zsql_plan.h"
#include "sql/zsql_routine.h"

namespace pktsample {

using Bytes = std::vector<uint8_t>;

inline uint64_t round8(uint64_t n) { return (n + 7) / 8 * 8; }

template <class T>
void put(Bytes &b, size_t at, const T &v) {
    if (b.size() < at + sizeof v) b.resize(at + sizeof v);
    std::memcpy(b.data() + at, &v, sizeof v);
}
template <class T>
T get(const Bytes &b, size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}
inline void putString(Bytes &b, size_t at, const std::string &s) {
    if (b.size() < at + s.size() + 1) b.resize(at + s.size() + 1);
    std::memcpy(b.data() + at, s.c_str(), s.size() + 1);
}

// The head of a record of type T, filled in a zeroed block of size bytes.
template <class T>
Bytes record(uint32_t stype, SQL_SCODE scode, uint64_t size) {
    Bytes b(round8(size), 0);
    STMT_HDR h{stype, scode, static_cast<uint32_t>(b.size()), 0};
    put(b, 0, h);
    return b;
}

// A record whose string tail begins at offset.
template <class T>
Bytes withTail(uint32_t stype, SQL_SCODE scode, size_t offset, const std::string &s) {
    Bytes b = record<T>(stype, scode, std::max<uint64_t>(sizeof(T), offset + s.size() + 1));
    putString(b, offset, s);
    return b;
}

// The packet of record r and the data after its head, in a zeroed block of
// size bytes; r's pktsz becomes size.
template <class R>
Bytes packet(R &r, const Bytes &data, uint64_t size) {
    Bytes b(size, 0);
    r.pktsz = static_cast<uint32_t>(b.size());
    std::memcpy(b.data(), &r, offsetof(R, data));
    std::memcpy(b.data() + offsetof(R, data), data.data(), data.size());
    return b;
}

inline Bytes ddl(ZSQL_DDLTYPE dtype, int16_t ifExists, const std::string &text) {
    Bytes b = withTail<DDL_STMT>(sqlDDL, sql_diagDDL, offsetof(DDL_STMT, stmtstr), text);
    put(b, offsetof(DDL_STMT, dtype), static_cast<uint32_t>(dtype));
    put(b, offsetof(DDL_STMT, if_exists), ifExists);
    return b;
}

inline Bytes trans(STMT_TYPE stype, const std::string &id) {
    return withTail<TRANS_STMT>(stype, sql_diagNULL, offsetof(TRANS_STMT, id), id);
}

inline Bytes setString(uint32_t option, const std::string &value) {
    Bytes b = withTail<SET_STMT>(sqlSET, sql_diagSET, offsetof(SET_STMT, str), value);
    put(b, offsetof(SET_STMT, option), option);
    return b;
}

inline Bytes openDb(int32_t mode, const std::string &name) {
    Bytes b = withTail<DB_STMT>(sqlOPEN, sql_diagOPENDB, offsetof(DB_STMT, name), name);
    put(b, offsetof(DB_STMT, mode), mode);
    return b;
}

inline Bytes dbUnion(const std::string &name, const std::string &members) {
    const uint32_t specpos = static_cast<uint32_t>(name.size() + 1);
    Bytes b = record<DBUNION_STMT>(sqlDBUNION, sql_diagOPENUNION,
                                   offsetof(DBUNION_STMT, data) + specpos + members.size() + 1);
    put(b, offsetof(DBUNION_STMT, specpos), specpos);
    putString(b, offsetof(DBUNION_STMT, data), name);
    putString(b, offsetof(DBUNION_STMT, data) + specpos, members);
    return b;
}

// START TRANSACTION with a name (or none), a database and its actions:
// one mode and table list per action.
struct StartAction {
    uint32_t mode;
    std::vector<uint32_t> tables;
};
inline Bytes start(const std::string &name, const std::string &db, const std::vector<StartAction> &acts) {
    Bytes data;
    uint32_t dbnmpos = 0;
    if (!name.empty()) {
        putString(data, 0, name);
        dbnmpos = static_cast<uint32_t>(round8(data.size()));
    }
    putString(data, dbnmpos, db);
    const auto modepos = static_cast<uint32_t>(round8(data.size()));
    uint16_t notabs = 0;
    for (size_t i = 0; i < acts.size(); i++) put(data, modepos + 4 * i, acts[i].mode);
    const auto notabspos = static_cast<uint32_t>(round8(modepos + 4 * acts.size()));
    for (size_t i = 0; i < acts.size(); i++) {
        put(data, notabspos + 2 * i, static_cast<uint16_t>(acts[i].tables.size()));
        notabs = static_cast<uint16_t>(notabs + acts[i].tables.size());
    }
    const auto tabidspos = static_cast<uint32_t>(round8(notabspos + 2 * acts.size()));
    size_t t = 0;
    for (const StartAction &a : acts)
        for (uint32_t id : a.tables) put(data, tabidspos + 4 * t++, id);
    data.resize(std::max<size_t>(data.size(), tabidspos));

    Bytes b = record<START_STMT>(sqlSTART, sql_diagSTART, offsetof(START_STMT, data) + data.size());
    START_STMT r{};
    std::memcpy(&r, b.data(), offsetof(START_STMT, data));
    r.type = ZSQL_START_UPDATE;
    r.noacts = static_cast<uint16_t>(acts.size());
    r.notabs = notabs;
    r.dbnmpos = dbnmpos;
    r.modepos = modepos;
    r.notabspos = notabspos;
    r.tabidspos = tabidspos;
    std::memcpy(b.data(), &r, offsetof(START_STMT, data));
    std::memcpy(b.data() + offsetof(START_STMT, data), data.data(), data.size());
    return b;
}

inline Bytes lockTables(const std::vector<TAB_LOCK> &locks) {
    Bytes b = record<LOCK_STMT>(sqlLOCK, sql_diagLOCK, offsetof(LOCK_STMT, data) + sizeof(TAB_LOCK) * locks.size());
    put(b, offsetof(LOCK_STMT, nolocks), static_cast<int16_t>(locks.size()));
    put(b, offsetof(LOCK_STMT, tablockpos), uint32_t{0});
    for (size_t i = 0; i < locks.size(); i++) put(b, offsetof(LOCK_STMT, data) + sizeof(TAB_LOCK) * i, locks[i]);
    return b;
}

// A query or modification packet, laid out part by part in the compiler's
// order. Positions are computed by build(); tests then corrupt them.
struct Query {
    uint32_t stype = sqlSELECT;
    std::vector<RCOL_DATA> rcols;
    std::vector<std::string> headings; // SELECT: one per result column
    std::vector<TCOL_REF> tcols;
    std::vector<TABLE_ACCESS> tabs;
    std::vector<ARRAY_DATA> arrays;
    std::vector<std::string> corrnms;
    std::vector<XP_STEP> steps; // one per table, or one for none
    Bytes planValues;
    std::vector<std::string> dbs;
    std::vector<std::string> udfs;
    std::vector<LOCK_ENTRY> locks;
    std::vector<Bytes> subqs;
    std::vector<OUTER_REF> orefs;
    Bytes code;
    std::string cursor; // a positioned UPDATE or DELETE
    std::vector<int16_t> groupcols;
    std::vector<CALC_INFO> calcs;
    bool sorted = false; // one sort descriptor per result column and one more

    Bytes build() const;
};

inline uint64_t namesLen(const std::vector<std::string> &names) {
    uint64_t n = 0;
    for (const std::string &s : names) n += s.size() + 1;
    return round8(n);
}

template <class R>
R queryHead(const Query &q, uint32_t *extraPos) {
    R r{};
    r.stype = q.stype;
    r.scode = q.stype == sqlSELECT ? sql_diagSELECT : sql_diagINSERT;
    r.planrows = 1;
    r.plancost = 1.0;
    r.xstacksz = 4;
    r.noLEntries = static_cast<uint32_t>(q.locks.size());
    r.pcodelen = static_cast<uint32_t>(round8(q.code.size()));
    uint64_t subqLen = 0;
    for (const Bytes &s : q.subqs) subqLen += s.size();
    r.subqcodelen = static_cast<uint32_t>(round8(subqLen));
    r.noudfs = static_cast<uint16_t>(q.udfs.size());
    r.notcols = static_cast<uint16_t>(q.tcols.size());
    r.nodbs = static_cast<uint16_t>(q.dbs.size());
    r.notabs = static_cast<uint16_t>(q.tabs.size());
    r.norcols = static_cast<uint16_t>(q.rcols.size());
    r.noarrays = static_cast<uint16_t>(q.arrays.size());
    r.nosubqs = static_cast<uint16_t>(q.subqs.size());
    r.noouterrefs = static_cast<uint16_t>(q.orefs.size());
    r.tcolpos = static_cast<uint32_t>(sizeof(RCOL_DATA) * q.rcols.size());
    r.tabpos = static_cast<uint32_t>(r.tcolpos + sizeof(TCOL_REF) * q.tcols.size());
    r.arraypos = static_cast<uint32_t>(r.tabpos + sizeof(TABLE_ACCESS) * q.tabs.size());
    r.corrnmspos = static_cast<uint32_t>(r.arraypos + sizeof(ARRAY_DATA) * q.arrays.size());
    r.xplanpos = static_cast<uint32_t>(r.corrnmspos + namesLen(q.corrnms));
    r.xpvalpos = static_cast<uint32_t>(r.xplanpos + sizeof(XP_STEP) * q.steps.size());
    r.dbspos = static_cast<uint32_t>(r.xpvalpos + round8(q.planValues.size()));
    r.udfspos = static_cast<uint32_t>(r.dbspos + namesLen(q.dbs));
    r.lrpktpos = static_cast<uint32_t>(r.udfspos + namesLen(q.udfs));
    r.subqpos = static_cast<uint32_t>(r.lrpktpos + sizeof(LOCK_ENTRY) * q.locks.size());
    r.orefspos = static_cast<uint32_t>(r.subqpos + round8(4 * q.subqs.size()));
    r.subqcodepos = static_cast<uint32_t>(r.orefspos + sizeof(OUTER_REF) * q.orefs.size());
    r.pcodepos = r.subqcodepos + r.subqcodelen;
    *extraPos = r.pcodepos + r.pcodelen;
    return r;
}

// Writes the parts every query and modification packet has into data.
template <class R>
void queryParts(const Query &q, const R &r, Bytes &data) {
    for (size_t i = 0; i < q.rcols.size(); i++) put(data, sizeof(RCOL_DATA) * i, q.rcols[i]);
    for (size_t i = 0; i < q.tcols.size(); i++) put(data, r.tcolpos + sizeof(TCOL_REF) * i, q.tcols[i]);
    for (size_t i = 0; i < q.tabs.size(); i++) put(data, r.tabpos + sizeof(TABLE_ACCESS) * i, q.tabs[i]);
    for (size_t i = 0; i < q.arrays.size(); i++) put(data, r.arraypos + sizeof(ARRAY_DATA) * i, q.arrays[i]);
    size_t at = r.corrnmspos;
    for (const std::string &s : q.corrnms) {
        putString(data, at, s);
        at += s.size() + 1;
    }
    for (size_t i = 0; i < q.steps.size(); i++) put(data, r.xplanpos + sizeof(XP_STEP) * i, q.steps[i]);
    if (!q.planValues.empty()) std::memcpy(data.data() + r.xpvalpos, q.planValues.data(), q.planValues.size());
    at = r.dbspos;
    for (const std::string &s : q.dbs) {
        putString(data, at, s);
        at += s.size() + 1;
    }
    at = r.udfspos;
    for (const std::string &s : q.udfs) {
        putString(data, at, s);
        at += s.size() + 1;
    }
    for (size_t i = 0; i < q.locks.size(); i++) put(data, r.lrpktpos + sizeof(LOCK_ENTRY) * i, q.locks[i]);
    uint32_t off = r.subqcodepos;
    for (size_t i = 0; i < q.subqs.size(); i++) {
        put(data, r.subqpos + 4 * i, off);
        std::memcpy(data.data() + off, q.subqs[i].data(), q.subqs[i].size());
        off += static_cast<uint32_t>(q.subqs[i].size());
    }
    for (size_t i = 0; i < q.orefs.size(); i++) put(data, r.orefspos + sizeof(OUTER_REF) * i, q.orefs[i]);
    if (!q.code.empty()) std::memcpy(data.data() + r.pcodepos, q.code.data(), q.code.size());
}

inline Bytes Query::build() const {
    uint32_t extra = 0;
    if (stype == sqlSELECT || stype == sqlEXPORT) {
        SELECT_STMT r = queryHead<SELECT_STMT>(*this, &extra);
        // The extra: headings, group columns and aggregates, each padded to 4.
        r.hdgspos = extra;
        uint64_t at = extra;
        std::vector<uint16_t> hpos;
        for (const std::string &h : headings) {
            hpos.push_back(static_cast<uint16_t>(at - extra));
            at += h.size() + 1;
        }
        if (!groupcols.empty()) {
            at = (at + 3) / 4 * 4;
            r.groupcolspos = static_cast<uint32_t>(at);
            r.nogroupcols = static_cast<uint16_t>(groupcols.size());
            at += 2 * groupcols.size();
        }
        if (!calcs.empty()) {
            at = (at + 3) / 4 * 4;
            r.calcspos = static_cast<uint32_t>(at);
            r.nocalcs = static_cast<uint16_t>(calcs.size());
            r.flags |= ZSQL_SF_AGGREGATES;
            at += sizeof(CALC_INFO) * calcs.size();
        }
        if (sorted) {
            at = (at + 3) / 4 * 4;
            r.sortpos = static_cast<uint32_t>(at);
            at += sizeof(SORTDESCR) * (rcols.size() + 1);
        }
        Bytes data(at, 0);
        std::vector<RCOL_DATA> cols = rcols;
        for (size_t i = 0; i < cols.size() && i < hpos.size(); i++) cols[i].hpos = hpos[i];
        Query withHpos = *this;
        withHpos.rcols = cols;
        queryParts(withHpos, r, data);
        for (size_t i = 0; i < headings.size(); i++) putString(data, extra + hpos[i], headings[i]);
        for (size_t i = 0; i < groupcols.size(); i++) put(data, r.groupcolspos + 2 * i, groupcols[i]);
        for (size_t i = 0; i < calcs.size(); i++) put(data, r.calcspos + sizeof(CALC_INFO) * i, calcs[i]);
        if (sorted) {
            for (size_t i = 0; i <= rcols.size(); i++) {
                SORTDESCR d{};
                d.keyno = i < rcols.size() ? static_cast<uint32_t>(i + 1) : 0;
                d.type = i < rcols.size() ? static_cast<SORTCOL_TYPE>(1) : SORT_TYPE_INT8;
                d.len = i < rcols.size() ? 8 : 1;
                d.offset = static_cast<uint32_t>(8 * i);
                put(data, r.sortpos + sizeof(SORTDESCR) * i, d);
            }
            r.sortreclen = static_cast<uint32_t>(8 * rcols.size() + 1);
        }
        return packet(r, data, round8(data.size() + sizeof(SELECT_STMT) - 1));
    }
    MOD_STMT r = queryHead<MOD_STMT>(*this, &extra);
    uint64_t end = extra;
    if (!cursor.empty()) {
        r.curpos = static_cast<uint32_t>(r.pcodepos + (code.size() + 3) / 4 * 4);
        end = std::max<uint64_t>(end, r.curpos + cursor.size() + 1);
    }
    Bytes data(end, 0);
    queryParts(*this, r, data);
    if (!cursor.empty()) putString(data, r.curpos, cursor);
    return packet(r, data, round8(data.size() + sizeof(MOD_STMT) - 1));
}

// A SELECT of constants: no tables, one reserved plan step, one result.
inline Bytes selectConstant() {
    Query q;
    RCOL_DATA c{};
    c.type = 514; // KIV_INT32
    c.tcolno = -1;
    q.rcols.push_back(c);
    q.headings.push_back("1");
    q.steps.push_back(XP_STEP{}); // reserved, zero-filled
    q.dbs = {"syscat", "db1"};
    q.code = {1, 2, 3, 4, 5};
    return q.build();
}

// SELECT a, b FROM t WHERE k = 'abc' AND x IN (SELECT 1): one table read by
// a key find on a text key, a read lock, a heading each, a subquery.
inline Query selectKeyFind() {
    Query q;
    for (int16_t i = 0; i < 2; i++) {
        RCOL_DATA c{};
        c.type = 2056; // KIV_VARCHAR
        c.tcolno = i;
        c.xpos = static_cast<uint16_t>(4 * i);
        q.rcols.push_back(c);
        TCOL_REF t{};
        t.dbno = 1;
        t.colNdx = static_cast<uint16_t>(i);
        t.type = 2056;
        q.tcols.push_back(t);
    }
    q.headings = {"a", "b"};
    TABLE_ACCESS tab{};
    tab.dbno = 1;
    tab.tblNdx = 3;
    tab.notcols = 2;
    tab.stepno = 0;
    tab.wherepos = 8;
    q.tabs.push_back(tab);
    q.corrnms = {"t1"};
    XP_STEP s{};
    s.access = xpKEYFIND;
    s.depstep = -1;
    s.wherepos = 8;
    s.data.keyfind.numCols = 1;
    q.steps.push_back(s);
    KEYBLD_INFO k{};
    k.type = 2056;
    k.len = 4;
    k.chkval.type = KIV_VARCHAR;
    k.chkval.len = 4;
    q.planValues.resize(sizeof k);
    std::memcpy(q.planValues.data(), &k, sizeof k);
    q.planValues.insert(q.planValues.end(), {'a', 'b', 'c', 0});
    q.dbs = {"syscat", "db1"};
    q.locks.push_back(LOCK_ENTRY{1, 3, lockREAD});
    q.subqs.push_back(selectConstant());
    q.code.assign(16, 0);
    return q;
}

// SELECT g, COUNT(*) FROM t1, t2 WHERE t1.k > 'm' AND t2.k IN ('a', 'bb')
// AND t2.n LIKE 'x%' GROUP BY g ORDER BY g, 2: two tables, the outer read
// by a key scan with a low bound, the inner by a key list depending on it,
// a third by a LIKE scan; the plan values hold the bound's bytes, the
// list's values and their bytes, and the pattern's bytes in step order.
inline Query selectJoin() {
    Query q;
    for (int16_t i = 0; i < 2; i++) {
        RCOL_DATA c{};
        c.type = KIV_INT32;
        c.tcolno = static_cast<int16_t>(i == 0 ? 0 : -1);
        q.rcols.push_back(c);
    }
    q.headings = {"g", "COUNT(*)"};
    TCOL_REF t{};
    t.dbno = 1;
    q.tcols.push_back(t);
    for (int16_t i = 0; i < 3; i++) {
        TABLE_ACCESS tab{};
        tab.dbno = 1;
        tab.tblNdx = static_cast<uint16_t>(i);
        tab.stepno = i;
        q.tabs.push_back(tab);
    }
    XP_STEP scan{};
    scan.access = xpKEYSCAN;
    scan.tabdataNdx = 0;
    scan.depstep = -1;
    scan.data.keyscan.lo_op = 1;
    scan.data.keyscan.chkvals[0].type = KIV_VARCHAR;
    scan.data.keyscan.chkvals[0].len = 2;
    scan.data.keyscan.chkvals[1].len = 99; // no high bound: never read
    XP_STEP list{};
    list.access = xpKEYLIST;
    list.tabdataNdx = 1;
    list.depstep = 0;
    list.data.keylist.inlist.novals = 2;
    list.data.keylist.inlist.startval = -1;
    list.data.keylist.inlist.currval = -1;
    XP_STEP like{};
    like.access = xpKEYLIKE;
    like.tabdataNdx = 2;
    like.depstep = 1;
    like.data.keylike.pattern.type = KIV_VARCHAR;
    like.data.keylike.pattern.len = 3;
    q.steps = {scan, list, like};
    Bytes &v = q.planValues;
    v.insert(v.end(), {'m', 0});
    for (const char *s : {"a", "bb"}) {
        INLIST_VALUE e{};
        e.next = -1;
        e.value.type = KIV_VARCHAR;
        e.value.len = std::strlen(s) + 1;
        put(v, v.size(), e);
    }
    v.insert(v.end(), {'a', 0, 'b', 'b', 0, 'x', '%', 0});
    q.dbs = {"syscat", "db1"};
    q.code.assign(24, 0);
    q.groupcols = {1}; // g, the first result column
    CALC_INFO count{};
    count.fcode = 1;
    count.argxpos = 16;
    q.calcs.push_back(count);
    q.sorted = true;
    return q;
}

// UPDATE t SET a = 1 WHERE CURRENT OF c1: a positioned modification.
inline Bytes updatePositioned() {
    Query q;
    q.stype = sqlUPDATE;
    TCOL_REF t{};
    t.dbno = 1;
    q.tcols.push_back(t);
    TABLE_ACCESS tab{};
    tab.dbno = 1;
    tab.stepno = 0;
    q.tabs.push_back(tab);
    XP_STEP s{};
    s.access = xpDBAFIND;
    s.depstep = -1;
    q.steps.push_back(s);
    q.dbs = {"syscat", "db1"};
    q.locks.push_back(LOCK_ENTRY{1, 0, lockWRITE});
    q.code = {7, 7, 7};
    q.cursor = "c1";
    return q.build();
}

// INSERT INTO t VALUES (...) (flag ZSQL_SF_INSERTVALUES) or INSERT INTO t
// SELECT ... (ZSQL_SF_INSERTQUERY, the query's packet as its code), laid
// out as the INSERT compiler lays it out: three columns of the target, one
// table entry, its database name, two write locks (the target and an
// owner), then the code, not rounded.
inline Bytes insert(bool fromQuery) {
    const std::string db = "db1";
    const Bytes code = fromQuery ? selectConstant() : Bytes{1, 2, 3, 4, 5};
    MOD_STMT r{};
    r.stype = sqlINSERT;
    r.scode = sql_diagINSERT;
    r.flags = fromQuery ? ZSQL_SF_INSERTQUERY : ZSQL_SF_INSERTVALUES;
    r.norcols = 3;
    r.notabs = 1;
    r.noLEntries = 2;
    r.tabpos = 3 * sizeof(RCOL_DATA);
    r.arraypos = r.tabpos + sizeof(TABLE_ACCESS);
    r.dbspos = r.arraypos;
    r.udfspos = static_cast<uint32_t>(r.dbspos + round8(db.size() + 1));
    r.lrpktpos = r.udfspos;
    r.pcodepos = r.lrpktpos + 2 * sizeof(LOCK_ENTRY);
    r.pcodelen = static_cast<uint32_t>(code.size());
    Bytes data;
    for (int16_t i = 0; i < 3; i++) {
        RCOL_DATA c{};
        c.colNdx = static_cast<uint16_t>(i);
        c.tcolno = fromQuery ? static_cast<int16_t>(i + 1) : -1;
        c.xpos = fromQuery ? 0 : static_cast<uint16_t>(i);
        put(data, sizeof(RCOL_DATA) * static_cast<size_t>(i), c);
    }
    TABLE_ACCESS tab{};
    tab.dbno = 1;
    tab.tblNdx = 2;
    put(data, r.tabpos, tab);
    putString(data, r.dbspos, db);
    put(data, r.lrpktpos, LOCK_ENTRY{1, 2, lockWRITE});
    put(data, r.lrpktpos + sizeof(LOCK_ENTRY), LOCK_ENTRY{1, 0, lockWRITE});
    data.resize(r.pcodepos);
    data.insert(data.end(), code.begin(), code.end());
    return packet(r, data, round8(data.size() + sizeof(MOD_STMT) - 1));
}

// An assignment (SET a = ..., b = ...) or RETURN: the target names as its
// own bytes, one code offset per expression, the code.
inline Bytes assign(uint32_t stype, const std::vector<std::string> &targets, const Bytes &code) {
    Bytes own;
    for (const std::string &t : targets) putString(own, own.size(), t);
    CALL_STMT r{};
    r.stype = stype;
    r.scode = stype == sqlRETURN ? sql_diagRETURN : sql_diagASSIGNMENT;
    r.novars = static_cast<uint16_t>(stype == sqlRETURN ? 1 : targets.size());
    r.xstacksz = 2;
    r.udfspos = static_cast<uint32_t>(own.size());
    r.exprspos = static_cast<uint32_t>(round8(r.udfspos));
    r.arraypos = static_cast<uint32_t>(round8(r.exprspos + 4 * r.novars));
    r.subqpos = r.arraypos;
    r.subqcodepos = r.subqpos;
    r.pcodepos = r.subqcodepos;
    r.pcodelen = static_cast<uint32_t>(code.size());
    Bytes data = own;
    for (uint32_t i = 0; i < r.novars; i++) put(data, r.exprspos + 4 * i, static_cast<uint32_t>(2 * i));
    data.resize(r.pcodepos);
    data.insert(data.end(), code.begin(), code.end());
    return packet(r, data, round8(sizeof(CALL_STMT) - 8 + data.size()));
}

// CALL db.proc(a, b): the name, then one argument description per argument
// in the own bytes (exprspos points there), the code.
inline Bytes call(const std::string &target, uint16_t args, const Bytes &code) {
    CALL_STMT r{};
    r.stype = sqlCALL;
    r.scode = sql_diagCALL;
    r.novars = args;
    r.exprspos = static_cast<uint32_t>((target.size() + 1 + 3) / 4 * 4);
    r.udfspos = static_cast<uint32_t>(r.exprspos + sizeof(ARG_DESCR) * args);
    r.arraypos = static_cast<uint32_t>(round8(r.udfspos));
    r.subqpos = r.arraypos;
    r.subqcodepos = r.subqpos;
    r.pcodepos = r.subqcodepos;
    r.pcodelen = static_cast<uint32_t>(code.size());
    Bytes data;
    putString(data, 0, target);
    for (uint16_t i = 0; i < args; i++)
        put(data, r.exprspos + sizeof(ARG_DESCR) * i, ARG_DESCR{KIV_INT32, 0, {}, static_cast<uint32_t>(i)});
    data.resize(r.pcodepos);
    data.insert(data.end(), code.begin(), code.end());
    return packet(r, data, round8(sizeof(CALL_STMT) - 8 + data.size()));
}

// DROP PROCEDURE or DROP TRIGGER, with the database's name when db is not
// empty.
template <class R>
Bytes drop(uint32_t stype, SQL_SCODE scode, const std::string &name, const std::string &db) {
    const uint32_t dbnmpos = db.empty() ? 0 : static_cast<uint32_t>(name.size() + 1);
    Bytes b = record<R>(stype, scode, offsetof(R, data) + name.size() + 1 + (db.empty() ? 0 : db.size() + 1));
    put(b, offsetof(R, dbnmpos), dbnmpos);
    putString(b, offsetof(R, data), name);
    if (!db.empty()) putString(b, offsetof(R, data) + dbnmpos, db);
    return b;
}

// A stored routine or trigger, laid out as the routine compiler lays it
// out: the names, the OLD and NEW column references, the argument
// descriptions, the lock tables, the statement table, the statement
// packets each padded to 8, and the CREATE text.
struct Routine {
    uint32_t stype = sqlCRPROC;
    std::string name = "p1";
    std::string db = "db1";
    std::string file;
    std::string table, oldAlias, newAlias; // a trigger's
    std::vector<std::string> vars;         // UPDATE OF columns or global names
    bool updateOf = false;
    std::vector<std::string> args;
    std::vector<uint16_t> oldcols, newcols;
    std::vector<uint16_t> rlocks, wlocks;
    std::vector<Bytes> stmts;
    std::string sql = "CREATE PROCEDURE p1() BEGIN END";

    Bytes build() const {
        CRPROC_STMT r{};
        r.stype = stype;
        r.scode = stype == sqlCRTRIG ? sql_diagCRTRIG : sql_diagCRPROC;
        std::memcpy(r.ver, ZSQL_PROC_VERSION, sizeof r.ver);
        r.ptype = stype == sqlCRTRIG ? ptPROC_TRIG : ptPROC_MOD;
        r.ttype = stype == sqlCRTRIG ? TRIG_AFTER_UPDATE : TRIG_NONE;
        r.noucols = updateOf ? static_cast<uint16_t>(vars.size()) : 0;
        r.noglobals = updateOf ? 0 : static_cast<uint16_t>(vars.size());
        r.nooldcols = static_cast<uint16_t>(oldcols.size());
        r.nonewcols = static_cast<uint16_t>(newcols.size());
        r.noargs = static_cast<uint16_t>(args.size());
        r.maxvars = r.noargs; // the arguments are the first variables
        r.noRLocks = static_cast<uint32_t>(rlocks.size());
        r.noWLocks = static_cast<uint32_t>(wlocks.size());
        r.start_line = 1;
        r.nostmts = static_cast<uint32_t>(stmts.size());
        Bytes data;
        putString(data, 0, name);
        r.dbnmpos = static_cast<uint32_t>(data.size());
        putString(data, data.size(), db);
        auto optional = [&data](const std::string &s) -> uint32_t {
            if (s.empty()) return 0;
            const auto at = static_cast<uint32_t>(data.size());
            putString(data, at, s);
            return at;
        };
        r.filenmpos = optional(file);
        r.tabnmpos = optional(table);
        r.oldnmpos = optional(oldAlias);
        r.newnmpos = optional(newAlias);
        r.varspos = static_cast<uint32_t>(data.size());
        for (const std::string &v : vars) putString(data, data.size(), v);
        r.argnmspos = static_cast<uint32_t>(data.size());
        for (const std::string &a : args) putString(data, data.size(), a);
        r.orefspos = static_cast<uint32_t>(round8(data.size()));
        data.resize(r.orefspos);
        for (uint16_t c : oldcols) put(data, data.size(), c);
        r.nrefspos = static_cast<uint32_t>(data.size());
        for (uint16_t c : newcols) put(data, data.size(), c);
        r.argspos = static_cast<uint32_t>(round8(data.size()));
        data.resize(r.argspos);
        for (size_t i = 0; i < args.size(); i++) {
            VAR_DESCR v{};
            // An IN argument, or the OLD or NEW column a trigger uses.
            v.vtype = varIN_ARG;
            for (uint16_t c : oldcols)
                if (c == i) v.vtype = varOLD;
            for (uint16_t c : newcols)
                if (c == i) v.vtype = varNEW;
            v.type = KIV_INT32;
            put(data, r.argspos + sizeof(VAR_DESCR) * i, v);
        }
        r.lktabspos = static_cast<uint32_t>(data.size());
        for (uint16_t t : rlocks) put(data, data.size(), t);
        for (uint16_t t : wlocks) put(data, data.size(), t);
        r.stmtspos = static_cast<uint32_t>(round8(data.size()));
        data.resize(r.stmtspos);
        r.stmtpktspos = static_cast<uint32_t>(r.stmtspos + sizeof(STMT_DESCR) * stmts.size());
        uint32_t pktpos = 0;
        for (size_t i = 0; i < stmts.size(); i++) {
            STMT_DESCR d{};
            d.stype = static_cast<int32_t>(get<STMT_HDR>(stmts[i], 0).stype);
            d.pktsz = static_cast<uint32_t>(stmts[i].size());
            d.pktpos = pktpos;
            put(data, r.stmtspos + sizeof(STMT_DESCR) * i, d);
            data.resize(r.stmtpktspos + pktpos);
            data.insert(data.end(), stmts[i].begin(), stmts[i].end());
            pktpos += static_cast<uint32_t>(round8(stmts[i].size()));
        }
        r.stmtslen = pktpos;
        r.sqlstrpos = r.stmtpktspos + r.stmtslen;
        r.sqlstrlen = static_cast<uint32_t>(sql.size() + 1);
        data.resize(r.sqlstrpos);
        putString(data, r.sqlstrpos, sql);
        return packet(r, data, offsetof(CRPROC_STMT, data) + round8(data.size()));
    }
};

// PROCEDURE p1(a, b): SET x = ..., CALL db1.p2(a), a query, RETURN.
inline Routine procedure() {
    Routine p;
    p.args = {"a", "b"};
    p.vars = {"@g1", "@g2"};
    p.rlocks = {3};
    p.wlocks = {4, 5};
    p.stmts = {assign(sqlASSIGN, {"x", "y"}, {1, 2, 3, 4, 5, 6}), call("db1.p2", 1, {9, 9}), selectConstant(),
               assign(sqlRETURN, {}, {1})};
    return p;
}

// TRIGGER t1 AFTER UPDATE OF c1, c2 ON t REFERENCING OLD o NEW n.
inline Routine trigger() {
    Routine t;
    t.stype = sqlCRTRIG;
    t.name = "t1";
    t.file = "triggers.sql";
    t.table = "t";
    t.oldAlias = "o";
    t.newAlias = "n";
    t.vars = {"c1", "c2"};
    t.updateOf = true;
    t.args = {"c1", "c2", "c3"}; // the row columns it uses
    t.oldcols = {0, 1};
    t.newcols = {2};
    t.stmts = {assign(sqlASSIGN, {"n.c1"}, {1, 2})};
    t.sql = "CREATE TRIGGER t1 AFTER UPDATE OF c1, c2 ON t ...";
    return t;
}

} // namespace pktsample
