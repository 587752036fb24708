// packet_check_test.cpp - the packet check: well-formed packets of each kind
// pass (whole, inside larger buffers, unaligned); a packet cut short at any
// byte is refused; and one table of single damaged fields, each refused with
// eDBCORRUPTED. Every check runs over a buffer of exactly the size given, so
// AddressSanitizer sees a read past its end.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sql/packet/stmt_packet.h"
#include "packet_samples.h"

namespace {

using pktsample::Bytes;
using pktsample::get;
using pktsample::put;

// Copies the first size bytes of b into storage of their own before calling pktValidate. The
// caller keeps size at or below b.size(), since the end iterator is formed without a check. A size
// of 0 is allowed and hands over an empty vector's data pointer, which may be null.
KIV_RETCODE check(const Bytes &b, size_t size) {
    std::vector<uint8_t> exact(b.begin(), b.begin() + static_cast<ptrdiff_t>(size));
    // Spare capacity would let a read just past the end land in memory the vector owns, so it is
    // given back before the pointer is taken.
    exact.shrink_to_fit();
    return pktValidate(exact.data(), exact.size());
}
KIV_RETCODE check(const Bytes &b) { return check(b, b.size()); }

// Positions stored in a SELECT_STMT, such as tcolpos, count from its data member and not from the
// start of the packet. An edit through such a position therefore adds kSel first.
constexpr size_t kSel = offsetof(SELECT_STMT, data);
// The same base for MOD_STMT packets, whose head has its own length; mixing it up with kSel would
// damage the wrong bytes.
constexpr size_t kMod = offsetof(MOD_STMT, data);

// The sample function returns a Query still to be built, so this wrapper builds it and gives the
// damage table a plain function taking no arguments.
Bytes selectKeyFind() { return pktsample::selectKeyFind().build(); }
Bytes selectJoin() { return pktsample::selectJoin().build(); }
Bytes ddlTable() { return pktsample::ddl(zddlCRTABLE, 0, "CREATE TABLE t (a INT, b CHAR(20))"); }
// Two actions with three table ids in all, so notabs is 3. Counted from data: the name at 0, the
// database at 8, the modes at 16, the per-action counts 2 and 1 at 24, and the ids at 32, ending
// at 44. The damages to the start packet work against these numbers.
Bytes startTwo() {
    return pktsample::start("tx1", "db1", {{ZSQL_START_UPDATE, {0x10001, 0x10002}}, {ZSQL_START_READ, {0x10003}}});
}
// One read and one write lock, so nolocks is 2; the damage table tries -1 and 3 around it.
Bytes lockTwo() { return pktsample::lockTables({{1, {}, lockREAD}, {2, {}, lockWRITE}}); }

// A packet expected to pass, with the name that SCOPED_TRACE prints when a check on it fails.
struct Sample {
    const char *name;
    Bytes bytes;
};

// The join with grouping in plan order: its group columns are still
// 1-based result columns.
Bytes selectJoinPlanGrouped() {
    Bytes b = selectJoin();
    // A nonzero nogrsort marks the grouping as done in plan order. The damage table sets the same
    // flag before it tries bad column numbers.
    pktsample::put(b, offsetof(SELECT_STMT, nogrsort), int16_t{1});
    // The sample has two result columns, so 2 is the highest number a 1-based group column can
    // take; the damage table tries 3 and 0 in the same mode. Only the first group column is
    // overwritten, and the sample has just one.
    pktsample::put(b, kSel + pktsample::get<SELECT_STMT>(b, 0).groupcolspos, int16_t{2});
    return b;
}

// Feeds both the pass test and the cut-short test, so a sample added here is covered by both. It
// must fill its pktsz exactly and be a multiple of 8 long, and no shorter prefix of it may pass.
std::vector<Sample> wellFormed() {
    // Only the head is filled in; the rest of the record stays zero. The size is rounded up to 8
    // by record(), which also stores the rounded value as pktsz.
    Bytes unset = pktsample::record<UNSET_STMT>(sqlUNSET, sql_diagUNSET, sizeof(UNSET_STMT));
    Bytes stats = pktsample::record<SETSTATS_STMT>(sqlSETSTATS, sql_diagSETSTATS, sizeof(SETSTATS_STMT));
    return {
        {"select with a key find, a subquery and a lock", selectKeyFind()},
        {"select of constants", pktsample::selectConstant()},
        {"select of a join with grouping, aggregates and a sort", selectJoin()},
        {"select grouped in plan order", selectJoinPlanGrouped()},
        {"positioned update", pktsample::updatePositioned()},
        {"insert values", pktsample::insert(false)},
        {"insert select", pktsample::insert(true)},
        {"create table", ddlTable()},
        {"create database", pktsample::ddl(zddlCREATEDB, 1, "d")},
        {"commit", pktsample::trans(sqlCOMMIT, "")},
        {"savepoint", pktsample::trans(sqlSAVEPOINT, "sp1")},
        {"set of a string option", pktsample::setString(7, "C:\\temp\\files")},
        {"open", pktsample::openDb(2, "db1")},
        {"open union", pktsample::dbUnion("u", "db1|db2")},
        {"start with actions", startTwo()},
        {"start without a name", pktsample::start("", "db1", {})},
        {"lock tables", lockTwo()},
        {"procedure", pktsample::procedure().build()},
        {"trigger", pktsample::trigger().build()},
        {"assignment", pktsample::assign(sqlASSIGN, {"x"}, {1, 2, 3})},
        {"call", pktsample::call("db1.p2", 3, {1, 2, 3, 4})},
        {"drop procedure", pktsample::drop<DRPROC_STMT>(sqlDRPROC, sql_diagDRPROC, "p1", "db1")},
        {"drop trigger", pktsample::drop<DRTRIG_STMT>(sqlDRTRIG, sql_diagDRTRIG, "t1", "")},
        {"unset", unset},
        {"set stats", stats},
    };
}

// Each sample goes through three placements: a buffer of its exact size, a longer one, and one
// starting at an odd address. pktsz stays the same throughout, so the outcome may not depend on
// where the block lies or how much follows it.
TEST(PacketCheck, WellFormedPacketsPass) {
    for (const Sample &s : wellFormed()) {
        SCOPED_TRACE(s.name);
        // An assertion here ends the whole test at the first sample of uneven size, while the
        // expectations below let the remaining samples run.
        ASSERT_EQ(0u, s.bytes.size() % 8);
        EXPECT_EQ(s.bytes.size(), get<STMT_HDR>(s.bytes, 0).pktsz);
        EXPECT_EQ(sOKAY, check(s.bytes));
        // Bytes behind the packet are not its business.
        Bytes longer = s.bytes;
        // The tail is nonzero and 13 bytes long, so the total is no longer a multiple of 8. A
        // check that applied its size rule to the buffer instead of pktsz would refuse this.
        longer.insert(longer.end(), 13, 0xA5);
        EXPECT_EQ(sOKAY, check(longer));
        // Nor is the alignment of the block.
        std::vector<uint8_t> shifted(s.bytes.size() + 1);
        // Vector storage is aligned, so starting one byte in puts the packet at an odd address.
        // The extra byte sits in front, which leaves the packet ending exactly where the buffer
        // ends.
        std::memcpy(shifted.data() + 1, s.bytes.data(), s.bytes.size());
        EXPECT_EQ(sOKAY, pktValidate(shifted.data() + 1, s.bytes.size()));
    }
}

// The head keeps its full pktsz while the buffer shrinks, so once the head fits, the refusal has
// to come from comparing pktsz with the bytes given.
TEST(PacketCheck, PacketCutShortIsRefused) {
    for (const Sample &s : wellFormed()) {
        SCOPED_TRACE(s.name);
        // Tries each length from 0 to one byte short of the packet, with a fresh copy per length,
        // so the cost grows with the square of the packet size. The failing length is printed with
        // the message.
        for (size_t size = 0; size < s.bytes.size(); size++) ASSERT_EQ(eDBCORRUPTED, check(s.bytes, size)) << size;
    }
    // A null pointer is refused even when the size claims 64 bytes, so the pointer has to be
    // tested before the head is read.
    EXPECT_EQ(eDBCORRUPTED, pktValidate(nullptr, 64));
}

// The smallest packet of each record, with empty strings, passes; 8 bytes
// less is below the record and refused.
TEST(PacketCheck, SmallestPacketOfEachRecord) {
    // Walks the type table itself, so a new statement type is picked up without a change here. A
    // type whose record cannot be valid when zero-filled has to join the exclusions below.
    for (const STMT_TYPE_INFO &t : stmtTypeTable) {
        // Query and routine packets, and the statement records of routine
        // bodies (routine_flow_compile_test has their samples), have
        // parts no empty packet holds.
        if (t.record == pktNONE || t.record == pktSELECT || t.record == pktMOD || t.record == pktCRPROC ||
            t.record == pktROUTINE)
            continue;
        SCOPED_TRACE(t.name);
        const uint32_t size = static_cast<uint32_t>(pktsample::round8(pktRecordSize(t.record)));
        // With zeroed bytes the counts are 0 and a position of 0 leads to the first data byte,
        // itself 0, which reads as an empty string.
        Bytes b(size, 0);
        put(b, 0, STMT_HDR{static_cast<uint32_t>(t.stype), t.scode, size, 0});
        EXPECT_EQ(sOKAY, check(b));
        // For a record of 16 bytes the reduced size would be 8, a case the damage table covers as
        // a size below the head.
        if (size > 16) {
            // Only pktsz shrinks; the buffer keeps its full length. The refusal thus comes from
            // comparing pktsz with the record's size, not from running out of bytes.
            put(b, offsetof(STMT_HDR, pktsz), size - 8);
            EXPECT_EQ(eDBCORRUPTED, check(b));
        }
    }
}

// Subqueries nested to the limit pass; one level more is refused, before
// the check's own recursion could run out of stack. Routines do not nest.
TEST(PacketCheck, NestingIsBounded) {
    pktsample::Query q; // SELECT (subquery): no tables, one reserved step
    // One zeroed step is needed even without tables, as a query reserves a plan step in that case.
    q.steps.resize(1);
    Bytes inner = pktsample::selectConstant();
    // Each pass wraps the packet so far in one more query. After the loop PKT_MAX_NESTING queries
    // surround the innermost constant one.
    for (int level = 1; level <= PKT_MAX_NESTING; level++) {
        // The list is replaced, not extended, so the packets form a single chain and the size
        // grows by a fixed amount per level instead of doubling.
        q.subqs = {inner};
        inner = q.build();
    }
    EXPECT_EQ(sOKAY, check(inner));
    // One further wrap gives PKT_MAX_NESTING + 1 levels around the constant query, the smallest
    // depth that must fail.
    q.subqs = {inner};
    EXPECT_EQ(eDBCORRUPTED, check(q.build()));

    // A routine's body holds no routine, though each alone is well formed.
    const Bytes trigger = pktsample::trigger().build();
    // Both routines are shown to pass alone first, so the refusal at the end can only stem from
    // putting one inside the other.
    ASSERT_EQ(sOKAY, check(trigger));
    pktsample::Routine p = pktsample::procedure();
    ASSERT_EQ(sOKAY, check(p.build()));
    // build() writes a description whose type, size and position match the trigger's packet, so a
    // mismatch there cannot be what gets it refused.
    p.stmts.push_back(trigger);
    EXPECT_EQ(eDBCORRUPTED, check(p.build()));
}

// A damage: a packet and one change to it.
struct Damage {
    // Printed by SCOPED_TRACE, and the only thing that tells one row of the table from another in
    // a failure.
    const char *name;
    // A plain function pointer is enough, since lambdas without captures convert to it. It is
    // called anew for each row, so damages never pile up on one packet.
    Bytes (*make)();
    // Needs std::function because the helpers below return lambdas that capture. An edit should
    // stay inside the packet: put() enlarges the vector when it writes past the end, which would
    // change the buffer size as well as the field.
    std::function<void(Bytes &)> apply;
};

// Edits the head of a query or modification packet in place.
template <class R>
std::function<void(Bytes &)> head(std::function<void(R &)> f) {
    // Holds f by value, as the returned function is run long after head() has returned.
    return [f](Bytes &b) {
        // Reads a full R, data member included, so the packet must be at least sizeof(R) long.
        R r = get<R>(b, 0);
        f(r);
        // Copies back only the bytes before data, so a change f makes to the data member is
        // dropped and the packet's parts stay as built.
        std::memcpy(b.data(), &r, offsetof(R, data));
    };
}
// Names the record type once, because R cannot be deduced from a lambda passed to head().
std::function<void(Bytes &)> sel(std::function<void(SELECT_STMT &)> f) { return head<SELECT_STMT>(std::move(f)); }

// Edits an element of the data area of the SELECT sample.
template <class E>
std::function<void(Bytes &)> selElement(uint32_t SELECT_STMT::*pos, size_t i, std::function<void(E &)> f) {
    // pos selects which position field of the head to follow, and it is read from the packet when
    // the edit runs. The index i is not compared with the element count, so the caller must know
    // the sample.
    return [pos, i, f](Bytes &b) {
        const SELECT_STMT r = get<SELECT_STMT>(b, 0);
        // A null pos stands for the result columns, which start the data area and have no position
        // field. With xplanpos and i = 2, the address is kSel + r.xplanpos + 2 * sizeof(XP_STEP).
        const size_t at = kSel + (pos == nullptr ? 0 : r.*pos) + sizeof(E) * i;
        E e = get<E>(b, at);
        f(e);
        put(b, at, e);
    };
}

constexpr size_t kProc = offsetof(CRPROC_STMT, data);
// Assignment and RETURN packets are CALL_STMT records too, so this base serves them as well as
// calls.
constexpr size_t kExpr = offsetof(CALL_STMT, data);

Bytes procedureBytes() { return pktsample::procedure().build(); }

// Edits the head of a routine packet, or one of its statement descriptions.
std::function<void(Bytes &)> proc(std::function<void(CRPROC_STMT &)> f) { return head<CRPROC_STMT>(std::move(f)); }
// The index follows the order in procedure(): 0 is the assignment, 1 the call, 2 the constant
// query, 3 the RETURN. Assignment and RETURN share one record layout, so swapping their types in a
// description can only be noticed by comparing it with the packet.
std::function<void(Bytes &)> stmtDescr(size_t i, std::function<void(STMT_DESCR &)> f) {
    return [i, f](Bytes &b) {
        const size_t at = kProc + get<CRPROC_STMT>(b, 0).stmtspos + sizeof(STMT_DESCR) * i;
        STMT_DESCR d = get<STMT_DESCR>(b, at);
        f(d);
        put(b, at, d);
    };
}

// Fills the bytes from at to the end of the packet (its string tail).
std::function<void(Bytes &)> fillFrom(size_t at) {
    // Overwrites the zero padding along with the terminator; otherwise a padding byte would still
    // end the string and the packet would stay valid.
    return [at](Bytes &b) { std::memset(b.data() + at, 'x', b.size() - at); };
}

TEST(PacketCheck, DamagedFieldIsRefused) {
    // Bare offsets 0 and 8 are the head's stype and pktsz. Many values lie one step outside what
    // the sample holds: selectKeyFind has two column references and one table, so tcolno 2 and
    // tabdataNdx 1 are the first bad ones.
    const Damage damages[] = {
        // The head.
        {"pktsz not a multiple of 8", ddlTable, [](Bytes &b) { put(b, 8, get<uint32_t>(b, 8) - 4); }},
        {"pktsz past the bytes", ddlTable, [](Bytes &b) { put(b, 8, get<uint32_t>(b, 8) + 8); }},
        {"pktsz below the query record", selectKeyFind, sel([](SELECT_STMT &r) { r.pktsz = 696; })},
        {"pktsz below the head", ddlTable, [](Bytes &b) { put(b, 8, uint32_t{8}); }},
        {"stype past the enumeration", ddlTable, [](Bytes &b) { put(b, 0, uint32_t{sqlMAXSTMT}); }},
        {"stype far out", ddlTable, [](Bytes &b) { put(b, 0, UINT32_MAX); }},
        {"stype with no packet", ddlTable, [](Bytes &b) { put(b, 0, uint32_t{sqlNOSTMT}); }},
        {"stype of DROP DATABASE", ddlTable, [](Bytes &b) { put(b, 0, uint32_t{sqlDROPDB}); }},
        // String records.
        {"DDL text unterminated", ddlTable, fillFrom(offsetof(DDL_STMT, stmtstr))},
        {"DDL kind out of range", ddlTable, [](Bytes &b) { put(b, offsetof(DDL_STMT, dtype), uint32_t{10}); }},
        {"DDL if_exists not a flag", ddlTable, [](Bytes &b) { put(b, offsetof(DDL_STMT, if_exists), int16_t{2}); }},
        {"transaction name unterminated", [] { return pktsample::trans(sqlCOMMIT, "abc"); },
         fillFrom(offsetof(TRANS_STMT, id))},
        {"option string unterminated", [] { return pktsample::setString(7, "abc"); },
         fillFrom(offsetof(SET_STMT, str))},
        {"open mode unknown", [] { return pktsample::openDb(0, "db1"); },
         [](Bytes &b) { put(b, offsetof(DB_STMT, mode), int32_t{3}); }},
        {"union members past the end", [] { return pktsample::dbUnion("u", "a|b"); },
         [](Bytes &b) { put(b, offsetof(DBUNION_STMT, specpos), uint32_t{1000}); }},
        // START and LOCK.
        {"start table counts above notabs", startTwo,
         [](Bytes &b) { put(b, offsetof(START_STMT, notabs), uint16_t{2}); }},
        {"start mode unknown", startTwo,
         [](Bytes &b) {
             // Hits the first action's mode. modepos counts from data, hence the offset added in
             // front.
             put(b, offsetof(START_STMT, data) + get<uint32_t>(b, offsetof(START_STMT, modepos)), uint32_t{9});
         }},
        {"start modes past the end", startTwo,
         [](Bytes &b) { put(b, offsetof(START_STMT, modepos), get<uint32_t>(b, 8)); }},
        {"start table ids past the end", startTwo,
         [](Bytes &b) { put(b, offsetof(START_STMT, tabidspos), get<uint32_t>(b, 8) - 48); }},
        {"lock count negative", lockTwo, [](Bytes &b) { put(b, offsetof(LOCK_STMT, nolocks), int16_t{-1}); }},
        {"lock count above the entries", lockTwo, [](Bytes &b) { put(b, offsetof(LOCK_STMT, nolocks), int16_t{3}); }},
        {"lock type unknown", lockTwo,
         [](Bytes &b) { put(b, offsetof(LOCK_STMT, data) + offsetof(TAB_LOCK, type), uint32_t{'x'}); }},
        // Positions and counts of a query.
        {"column references past the end", selectKeyFind, sel([](SELECT_STMT &r) { r.tcolpos = r.pktsz; })},
        {"column references overlap the result columns", selectKeyFind, sel([](SELECT_STMT &r) { r.tcolpos = 8; })},
        {"too many column references", selectKeyFind, sel([](SELECT_STMT &r) { r.notcols = 60000; })},
        {"too many result columns", selectKeyFind, sel([](SELECT_STMT &r) { r.norcols = 300; })},
        {"too many table entries", selectKeyFind, sel([](SELECT_STMT &r) { r.notabs = 40; })},
        {"plan values end before they begin", selectKeyFind, sel([](SELECT_STMT &r) { r.dbspos = r.xpvalpos - 8; })},
        {"more database names than there are", selectKeyFind, sel([](SELECT_STMT &r) { r.nodbs = 100; })},
        {"function names with no bytes", selectKeyFind, sel([](SELECT_STMT &r) { r.noudfs = 1; })},
        {"too many lock entries", selectKeyFind, sel([](SELECT_STMT &r) { r.noLEntries = 1000; })},
        {"code length not a multiple of 8", selectKeyFind, sel([](SELECT_STMT &r) { r.pcodelen -= 4; })},
        {"code past the end", selectKeyFind, sel([](SELECT_STMT &r) { r.pcodepos = r.pktsz; })},
        {"where position past the code", selectKeyFind, sel([](SELECT_STMT &r) { r.wherepos = r.pcodelen + 1; })},
        {"too many subqueries", selectKeyFind, sel([](SELECT_STMT &r) { r.nosubqs = 20000; })},
        {"file path unterminated", selectKeyFind,
         [](Bytes &b) { std::memset(b.data() + offsetof(SELECT_STMT, fpath), 'a', ZSQL_FPATH_SIZE); }},
        {"limit unit unknown", selectKeyFind, sel([](SELECT_STMT &r) { r.unit = 5; })},
        // Elements that point elsewhere.
        {"result column's reference out of range", selectKeyFind,
         selElement<RCOL_DATA>(nullptr, 1, [](RCOL_DATA &c) { c.tcolno = 2; })},
        {"column reference's table out of range", selectKeyFind,
         selElement<TCOL_REF>(&SELECT_STMT::tcolpos, 0, [](TCOL_REF &t) { t.tabdataNdx = 1; })},
        {"table entry's step out of range", selectKeyFind,
         selElement<TABLE_ACCESS>(&SELECT_STMT::tabpos, 0, [](TABLE_ACCESS &t) { t.stepno = 1; })},
        {"lock entry type unknown", selectKeyFind,
         selElement<LOCK_ENTRY>(&SELECT_STMT::lrpktpos, 0, [](LOCK_ENTRY &l) { l.type = 'x'; })},
        {"heading past the headings", selectKeyFind,
         selElement<RCOL_DATA>(nullptr, 0, [](RCOL_DATA &c) { c.hpos = 4000; })},
        {"correlation names unterminated", selectKeyFind,
         [](Bytes &b) {
             const SELECT_STMT r = get<SELECT_STMT>(b, 0);
             // The single name t1 takes 3 bytes padded to 8, and all 8 are filled. Stopping at
             // xplanpos leaves the plan intact, so the missing terminator is the only damage.
             std::memset(b.data() + kSel + r.corrnmspos, 'x', r.xplanpos - r.corrnmspos);
         }},
        // The plan.
        {"access method unknown", selectKeyFind,
         selElement<XP_STEP>(&SELECT_STMT::xplanpos, 0, [](XP_STEP &s) { s.access = 14; })},
        {"step depends on itself", selectKeyFind,
         selElement<XP_STEP>(&SELECT_STMT::xplanpos, 0, [](XP_STEP &s) { s.depstep = 0; })},
        {"key find of 9 columns", selectKeyFind,
         selElement<XP_STEP>(&SELECT_STMT::xplanpos, 0, [](XP_STEP &s) { s.data.keyfind.numCols = 9; })},
        {"key value longer than the plan values", selectKeyFind,
         selElement<KEYBLD_INFO>(&SELECT_STMT::xpvalpos, 0, [](KEYBLD_INFO &k) { k.chkval.len = 1000; })},
        {"key list longer than the plan values", selectKeyFind,
         selElement<XP_STEP>(&SELECT_STMT::xplanpos, 0,
                             [](XP_STEP &s) {
                                 s.access = xpKEYLIST;
                                 // The step now claims two list values, but the plan values of
                                 // this sample still hold one KEYBLD_INFO and the 4 bytes of its
                                 // key.
                                 s.data.keylist.inlist.novals = 2;
                             })},
        {"scan bound longer than the plan values", selectJoin,
         selElement<XP_STEP>(&SELECT_STMT::xplanpos, 0, [](XP_STEP &s) { s.data.keyscan.chkvals[0].len = 200; })},
        {"scan high bound read when set", selectJoin,
         selElement<XP_STEP>(&SELECT_STMT::xplanpos, 0, [](XP_STEP &s) { s.data.keyscan.hi_op = 2; })},
        {"list value longer than the plan values", selectJoin,
         [](Bytes &b) {
             const SELECT_STMT r = get<SELECT_STMT>(b, 0);
             // The plan values begin with the 2 bytes of the scan bound, then the two list
             // entries. Skipping 2 bytes and one entry reaches the length of the second value, bb.
             // The entries therefore need not be aligned, and put() copies bytewise.
             const size_t at = kSel + r.xpvalpos + 2 + sizeof(INLIST_VALUE) + offsetof(INLIST_VALUE, value.len);
             // The true length is 3. Behind the first value's bytes only 6 bytes and at most 7 of
             // padding remain, so 40 cannot fit.
             put(b, at, uint64_t{40});
         }},
        {"like pattern longer than the plan values", selectJoin,
         selElement<XP_STEP>(&SELECT_STMT::xplanpos, 2, [](XP_STEP &s) { s.data.keylike.pattern.len = 10; })},
        {"step depends on a later step", selectJoin,
         selElement<XP_STEP>(&SELECT_STMT::xplanpos, 1, [](XP_STEP &s) { s.depstep = 2; })},
        {"step's table entry out of range", selectJoin,
         selElement<XP_STEP>(&SELECT_STMT::xplanpos, 2, [](XP_STEP &s) { s.tabdataNdx = 3; })},
        // The statement extra of a query.
        {"group column out of range", selectJoin,
         [](Bytes &b) { put(b, kSel + get<SELECT_STMT>(b, 0).groupcolspos, int16_t{3}); }},
        {"group column 0 (numbers are 1-based)", selectJoin,
         [](Bytes &b) { put(b, kSel + get<SELECT_STMT>(b, 0).groupcolspos, int16_t{0}); }},
        {"group column past the result columns in plan order", selectJoin,
         [](Bytes &b) {
             put(b, offsetof(SELECT_STMT, nogrsort), int16_t{1});
             // The sample has two result columns, so 3 is the first number past them.
             put(b, kSel + get<SELECT_STMT>(b, 0).groupcolspos, int16_t{3});
         }},
        {"group column 0 in plan order", selectJoin,
         [](Bytes &b) {
             put(b, offsetof(SELECT_STMT, nogrsort), int16_t{1});
             // Numbers start at 1 in plan order too, so 0 names no column.
             put(b, kSel + get<SELECT_STMT>(b, 0).groupcolspos, int16_t{0});
         }},
        {"group columns without a position", selectJoin, sel([](SELECT_STMT &r) { r.groupcolspos = 0; })},
        {"more aggregates than there are", selectJoin, sel([](SELECT_STMT &r) { r.nocalcs = 4; })},
        {"aggregate argument past the code", selectJoin,
         [](Bytes &b) {
             // The code is 24 bytes long and the sample's argument starts at 16; 25 is the first
             // offset beyond the code's end.
             put(b, kSel + get<SELECT_STMT>(b, 0).calcspos + offsetof(CALC_INFO, argxpos), uint32_t{25});
         }},
        {"sort descriptors past the end", selectJoin, sel([](SELECT_STMT &r) { r.sortpos += 16; })},
        {"aggregates overlap the group columns", selectJoin,
         sel([](SELECT_STMT &r) { r.calcspos = r.groupcolspos; })},
        {"headings start inside the code", selectJoin, sel([](SELECT_STMT &r) { r.hdgspos = r.pcodepos; })},
        // Nested subqueries.
        {"subquery offset outside its area", selectKeyFind,
         [](Bytes &b) { put(b, kSel + get<SELECT_STMT>(b, 0).subqpos, uint32_t{0}); }},
        {"subquery packet past its area", selectKeyFind,
         [](Bytes &b) {
             const size_t at = kSel + get<SELECT_STMT>(b, 0).subqcodepos;
             // The only subquery fills its area exactly, so 8 more bytes overrun it. The outer
             // query's 16 code bytes follow, so the read would stay inside the outer packet; the
             // bound of the subquery area has to catch this.
             put(b, at + 8, get<uint32_t>(b, at + 8) + 8);
         }},
        {"subquery packet not a query", selectKeyFind,
         [](Bytes &b) { put(b, kSel + get<SELECT_STMT>(b, 0).subqcodepos, uint32_t{sqlINSERT}); }},
        {"subquery's own column count too large", selectKeyFind,
         [](Bytes &b) {
             const size_t at = kSel + get<SELECT_STMT>(b, 0).subqcodepos;
             // The outer head is untouched, so the refusal shows that a nested packet's own counts
             // are checked against its own parts.
             put(b, at + offsetof(SELECT_STMT, norcols), uint16_t{500});
         }},
        // INSERT's own layout.
        {"insert column's value column out of range", [] { return pktsample::insert(false); },
         [](Bytes &b) { put(b, kMod + offsetof(RCOL_DATA, tcolno), int16_t{4}); }},
        {"insert code past the end", [] { return pktsample::insert(false); },
         head<MOD_STMT>([](MOD_STMT &r) { r.pcodelen = 100; })},
        {"insert database name unterminated", [] { return pktsample::insert(false); },
         [](Bytes &b) {
             const MOD_STMT r = get<MOD_STMT>(b, 0);
             // The name db1 and its terminator take 4 bytes padded to 8; filling up to udfspos
             // removes every zero in that area without touching the lock entries behind it.
             std::memset(b.data() + kMod + r.dbspos, 'd', r.udfspos - r.dbspos);
         }},
        {"insert with a read lock", [] { return pktsample::insert(false); },
         [](Bytes &b) { put(b, kMod + get<MOD_STMT>(b, 0).lrpktpos + offsetof(LOCK_ENTRY, type), uint32_t{lockREAD}); }},
        {"insert's query shorter than its code", [] { return pktsample::insert(true); },
         head<MOD_STMT>([](MOD_STMT &r) { r.pcodelen -= 8; })},
        {"insert's query damaged", [] { return pktsample::insert(true); },
         [](Bytes &b) {
             const size_t at = kMod + get<MOD_STMT>(b, 0).pcodepos;
             // The insert's code is a whole query packet here. A dbspos of 1 puts its database
             // names inside its first result column, while the outer insert stays consistent.
             put(b, at + offsetof(SELECT_STMT, dbspos), uint32_t{1});
         }},
        // Routine packets.
        {"routine format tag", procedureBytes, [](Bytes &b) { b[offsetof(CRPROC_STMT, ver) + 6] = '4'; }},
        {"routine kind unknown", procedureBytes,
         [](Bytes &b) { put(b, offsetof(CRPROC_STMT, ptype), int32_t{3}); }},
        {"routine with more arguments than names", procedureBytes,
         proc([](CRPROC_STMT &r) { r.noargs = 40; })},
        {"routine statements past their area", procedureBytes, proc([](CRPROC_STMT &r) { r.nostmts = 5; })},
        {"routine statement packets past the end", procedureBytes,
         proc([](CRPROC_STMT &r) { r.stmtslen += 8; })},
        {"routine text unterminated", procedureBytes, proc([](CRPROC_STMT &r) { r.sqlstrlen -= 1; })},
        {"routine database name past the names", procedureBytes,
         proc([](CRPROC_STMT &r) { r.dbnmpos = r.orefspos; })},
        {"trigger's OLD alias past the names", [] { return pktsample::trigger().build(); },
         proc([](CRPROC_STMT &r) { r.oldnmpos = r.orefspos + 1; })},
        {"trigger's UPDATE OF columns more than named", [] { return pktsample::trigger().build(); },
         proc([](CRPROC_STMT &r) { r.noucols = 40; })},
        {"statement description's type differs from its packet", procedureBytes,
         stmtDescr(0, [](STMT_DESCR &d) { d.stype = sqlRETURN; })},
        {"statement description's size differs from its packet", procedureBytes,
         stmtDescr(1, [](STMT_DESCR &d) { d.pktsz -= 8; })},
        {"statement packet outside the statements", procedureBytes,
         stmtDescr(2, [](STMT_DESCR &d) { d.pktpos += 8; })},
        {"statement packet damaged", procedureBytes,
         [](Bytes &b) {
             const CRPROC_STMT r = get<CRPROC_STMT>(b, 0);
             const auto d = get<STMT_DESCR>(b, kProc + r.stmtspos + 2 * sizeof(STMT_DESCR));
             // Three offsets add up: the data area, the statement packets within it, and this
             // statement's place among them. Statement 2 is the constant query with one result
             // column. Its description still matches in type and size, so only checking the packet
             // itself reveals the 900.
             put(b, kProc + r.stmtpktspos + d.pktpos + offsetof(SELECT_STMT, norcols), uint16_t{900});
         }},
        {"assignment offset past the code", [] { return pktsample::assign(sqlASSIGN, {"x"}, {1, 2, 3}); },
         [](Bytes &b) { put(b, kExpr + get<CALL_STMT>(b, 0).exprspos, uint32_t{100}); }},
        {"assignment with more expressions than offsets",
         [] { return pktsample::assign(sqlASSIGN, {"x"}, {1, 2, 3}); },
         [](Bytes &b) { put(b, offsetof(CALL_STMT, novars), uint16_t{8}); }},
        {"call arguments beyond its own bytes", [] { return pktsample::call("p", 2, {1, 2}); },
         [](Bytes &b) { put(b, offsetof(CALL_STMT, novars), uint16_t{3}); }},
        {"call argument's code past the code", [] { return pktsample::call("p", 2, {1, 2}); },
         [](Bytes &b) {
             // Changes the first argument's code offset to 3, while the call carries only 2 bytes
             // of code.
             put(b, kExpr + get<CALL_STMT>(b, 0).exprspos + offsetof(ARG_DESCR, pcode), uint32_t{3});
         }},
        {"drop name unterminated",
         [] { return pktsample::drop<DRPROC_STMT>(sqlDRPROC, sql_diagDRPROC, "p1", ""); },
         fillFrom(offsetof(DRPROC_STMT, data))},
        {"drop database name past the end",
         [] { return pktsample::drop<DRTRIG_STMT>(sqlDRTRIG, sql_diagDRTRIG, "t1", "db"); },
         [](Bytes &b) { put(b, offsetof(DRTRIG_STMT, dbnmpos), uint32_t{100}); }},
        // A searched or positioned modification.
        {"cursor name past the end", pktsample::updatePositioned,
         head<MOD_STMT>([](MOD_STMT &r) { r.curpos = r.pktsz; })},
        {"cursor name unterminated", pktsample::updatePositioned,
         [](Bytes &b) {
             const MOD_STMT r = get<MOD_STMT>(b, 0);
             // The code is 3 bytes, so the cursor name starts at offset 4 from pcodepos, within
             // the code's padding to 8. Filling from there to the packet's end removes its
             // terminator and the zeros behind it.
             std::memset(b.data() + kMod + r.curpos, 'c', b.size() - kMod - r.curpos);
         }},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.name);
        Bytes b = d.make();
        // Proves the sample valid before the edit, so the refusal below is due to the damage
        // alone. A broken sample stops the whole table here instead of passing unnoticed as a
        // refusal.
        ASSERT_EQ(sOKAY, check(b));
        d.apply(b);
        EXPECT_EQ(eDBCORRUPTED, check(b));
    }
}

} // namespace
