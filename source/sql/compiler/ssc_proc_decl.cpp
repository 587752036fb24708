// ssc_proc_decl.cpp - declarations and the statements that name what they
// declare, inside a routine's compound body: variables, conditions,
// handlers, cursors with OPEN, FETCH and CLOSE, SIGNAL and RESIGNAL, GET
// DIAGNOSTICS, and PREPARE, EXECUTE and DEALLOCATE PREPARE (sql_compiler.h).
//
// Each statement becomes one record (zsql_routine.h) appended to the
// routine's list. A variable is numbered by its slot in the routine's
// variable table; the slots of a block's variables are taken again after
// its END, so the table's high-water mark is what the packet records.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/types/value.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/proc_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/util/sql_values.h"
#include "sql/values/value_ops.h"

namespace {
namespace ssc_proc_decl {

// Adds 7 and clears the low three bits, so 13 becomes 16 while 16 stays 16. Positions inside a
// record are rounded with this; whole record sizes go through sscRound8.
constexpr uint64_t round8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }
// Marks a cursor that has no row variable. Zero would not do, since variable numbers index the
// routine's table from 0.
constexpr uint16_t kNoRowVar = 0xFFFF;

// Code that may also run outside a routine reads psp->proc_c itself instead and tests it for null,
// as targetRef does.
PROC_DATA *routine(PARSE_STATE *psp) { return sscProcData(psp); }

// A caller without a position gets the line number kept in the routine's data.
int32_t lineOf(const YYTOKPOS *pos, const PROC_DATA *pd) { return pos != nullptr ? pos->line : pd->lineno; }

// Bytes of the payload a default value carries after its record.
uint64_t payloadLen(const KIV_VALUE &v) {
    // A value that is not vsOKAY has no bytes to carry, so its KIV_VALUE is written alone.
    if (v.status != vsOKAY) return 0;
    switch (kiv::typeClass(v.type)) {
        case kiv::kClassChar:
        case kiv::kClassBinary:
            // The length is taken as it stands; nothing is added here for a terminator.
            return v.len;
        case kiv::kClassDecimal:
            return sizeof(KIV_BCD_T);
        case kiv::kClassUuid:
            return sizeof(KIV_UUID_T);
        default:
            // A result of 0 means that the KIV_VALUE by itself is enough and nothing follows it. A
            // type whose data lies behind vt.pv must be given its size in this switch, or its
            // bytes would be missing from the record.
            return v.type == KIV_TIMESTAMPTZ ? sizeof(KIV_PACKED_TIMESTAMPTZ_T) : 0;
    }
}

// A DECLARE record of count names (name(i) gives each) of the type of
// like, with a default value or none.
template <class Name>
DECLARE_VAR_STMT *declarePacket(PARSE_STATE *psp, uint16_t count, Name name, const VAR_DESCR &like,
                                const KIV_VALUE *deflt) {
    // The names lie end to end, each with its terminating zero: "a" and "bc" take 2 + 3 = 5 bytes.
    // name(i) is called again when the bytes are copied, so it must give the same string both
    // times or the copy would not fit the size worked out here.
    uint64_t names = 0;
    for (uint16_t i = 0; i < count; i++) names += std::strlen(name(i)) + 1;
    const uint64_t payload = deflt != nullptr ? payloadLen(*deflt) : 0;
    // Counted from data, not from the start of the record. With 5 bytes of names the default
    // starts at 8, and the record's data ends at 8 + sizeof(KIV_VALUE) + payload.
    const uint64_t defltpos = deflt != nullptr ? round8(names) : 0;
    const uint64_t end = deflt != nullptr ? defltpos + sizeof(KIV_VALUE) + payload : names;
    // A DECLARE whose names were all skipped still holds its fixed part.
    const uint64_t size = std::max<uint64_t>(offsetof(DECLARE_VAR_STMT, data) + end, sizeof(DECLARE_VAR_STMT));
    auto *r = sscNewPacket<DECLARE_VAR_STMT>(psp, sscRound8(size));
    r->stype = sqlDECLAREVAR;
    r->scode = sql_diagDECLAREVAR;
    r->data_type = like.type;
    r->dim = like.dim;
    r->prec = like.prec;
    r->scale = like.scale;
    r->novars = count;
    r->defltpos = static_cast<uint32_t>(defltpos);
    // Steps through data in the same order as the sizing loop, so a reader finds the next name
    // just past the zero of the one before.
    uint8_t *at = r->data;
    for (uint16_t i = 0; i < count; i++) {
        const char *n = name(i);
        std::memcpy(at, n, std::strlen(n) + 1);
        at += std::strlen(n) + 1;
    }
    if (deflt != nullptr) {
        // Works on a copy, so that the tag can be cleared in the record while the caller's value
        // keeps its own.
        KIV_VALUE copy = *deflt;
        copy.tag = nullptr;
        std::memcpy(r->data + defltpos, &copy, sizeof copy);
        // The payload goes directly behind the KIV_VALUE. The pv pointer inside the copied value
        // still holds the address it had during compilation; the bytes that belong to the record
        // are these.
        if (payload > 0) std::memcpy(r->data + defltpos + sizeof(KIV_VALUE), deflt->vt.pv, payload);
    }
    return r;
}

// DECLARE record of variables first .. first + count - 1 (all of one type),
// with a default value or none.
void declareRecord(PARSE_STATE *psp, uint16_t first, uint16_t count, const KIV_VALUE *deflt, int32_t line) {
    PROC_DATA *pd = routine(psp);
    // The type comes from slot first alone and the names are read from the table, so the slots
    // must be consecutive and filled in before this call.
    DECLARE_VAR_STMT *r = declarePacket(
        psp, count, [pd, first](uint16_t i) { return pd->procvars[first + i].name; }, pd->procvars[first], deflt);
    (void)sscProcAppend(psp, r, line);
}

// The condition variable (kinds 6 to 8) a name refers to: the newest in
// scope; -1 when none.
int32_t findCondition(const PROC_DATA *pd, const char *name) {
    // Runs from the newest slot down, so a condition of an inner block hides one of the same name
    // further out. The index is signed because an empty table has to start, and end, at -1.
    for (int32_t i = static_cast<int32_t>(pd->novars) - 1; i >= 0; i--) {
        const VAR_DESCR &v = pd->procvars[i];
        // Ordinary variables share the table; one with the same name is passed over and the search
        // goes on.
        if (v.vtype >= varCONDSTATE && v.vtype <= varCONDUSER && strcasecmp(v.name, name) == 0) return i;
    }
    return -1;
}

// A named condition stands for its value: a state or code condition for
// its SQLSTATE or SQLCODE.
COND_VALUE effective(const PROC_DATA *pd, const COND_VALUE &c) {
    // Unnamed conditions already hold their own value. For a named one, v.varno is a slot number
    // in procvars.
    if (c.type != condNAMED) return c;
    const VAR_DESCR &v = pd->procvars[c.v.varno];
    // Starting from a copy means that a user condition, which matches neither case below, comes
    // back still named and with its slot number.
    COND_VALUE e = c;
    if (v.vtype == varCONDSTATE) {
        e.type = condSQLSTATE;
        // sscDeclareCondition stored the characters of the state in the bytes of p. They are read
        // back as characters here, and index 5 is then set to zero to end the five-character
        // state.
        std::memcpy(e.v.sqlstate, reinterpret_cast<const char *>(&v.p), sizeof e.v.sqlstate);
        e.v.sqlstate[5] = 0;
    } else if (v.vtype == varCONDCODE) {
        e.type = condSQLCODE;
        // The code was widened with its sign when it was stored, so narrowing it gives the same
        // number back: -5 is kept as 0xFFFFFFFFFFFFFFFB and returns as -5.
        e.sqlcode = static_cast<int32_t>(static_cast<int64_t>(v.p));
    }
    return e;
}

// These three kinds stand for a whole group of conditions and carry no state or code of their own
// to compare.
bool general(int32_t t) { return t == condEXCEPTION || t == condWARNING || t == condNOTFOUND; }

// A state of five characters ending in 000 stands for its class: "42000" covers class 42, while
// "42S02" is a single state.
bool isClass(const char *s) { return std::strlen(s) == 5 && std::strcmp(s + 2, "000") == 0; }

// The visible result columns of a cursor's query and their headings.
const RCOL_DATA *resultCols(const SELECT_STMT *q) { return reinterpret_cast<const RCOL_DATA *>(q->data); }
// Two steps lead to the text: hdgspos counts from the packet's data to the headings, and hpos
// counts from there to the heading of this column.
const char *heading(const SELECT_STMT *q, const RCOL_DATA &c) {
    return reinterpret_cast<const char *>(q->data) + q->hdgspos + c.hpos;
}
// Hidden columns stay in the packet's column array, so a loop over norcols has to skip them
// wherever columns are matched with variables.
bool visible(const RCOL_DATA &c) { return (c.xflags & ZSQL_XF_HIDDEN) == 0; }
// Three columns of which one is hidden give 2. This is the number of targets a FETCH must name and
// the number of variables a FOR declares.
uint16_t visibleCount(const SELECT_STMT *q) {
    uint16_t n = 0;
    for (uint16_t i = 0; i < q->norcols; i++)
        if (visible(resultCols(q)[i])) n++;
    return n;
}

// Accepts letters, digits and underscores and refuses an empty heading. "total_1" passes, while
// "count(*)" stops at the parenthesis and makes a FOR ask for an alias.
bool plainName(const char *s) {
    if (*s == 0) return false;
    // The cast to unsigned char is needed because isalnum is undefined for negative values, which
    // a plain char above 127 can become.
    for (; *s != 0; s++)
        if (!std::isalnum(static_cast<unsigned char>(*s)) && *s != '_') return false;
    return true;
}

// The cursor's DECLARE record: name, field names and descriptions of its
// row variable (none here: novars 0), the SELECT packet.
void cursorRecord(PARSE_STATE *psp, const char *name, int16_t withReturn, const SELECT_STMT *q, int32_t line,
                  const SELECT_STMT **inRecord) {
    const uint64_t namelen = std::strlen(name) + 1;
    // Positions count from data (offset 36); the field descriptions and
    // the SELECT packet start on a multiple of 8 of the record, so that
    // both are read in place.
    constexpr uint64_t kData = offsetof(DECLARE_CUR_STMT, data);
    // The field names would follow the cursor's name directly. There are none here, so this
    // position marks an empty stretch.
    const uint64_t varnmspos = namelen;
    // The rounding is done on the offset within the record and the 36 taken off again. For the
    // name "c1", namelen is 3, 36 + 3 = 39 rounds to 40, and varspos is 4.
    const uint64_t varspos = round8(kData + varnmspos) - kData;
    // No field descriptions are written, so the SELECT packet takes the same place: 36 + varspos
    // is already a multiple of 8, and for "c1" selpos is 4 as well.
    const uint64_t selpos = round8(kData + varspos) - kData;
    auto *r = sscNewPacket<DECLARE_CUR_STMT>(psp, sscRound8(offsetof(DECLARE_CUR_STMT, data) + selpos + q->pktsz));
    r->stype = sqlDECLARECUR;
    r->scode = sql_diagDECLARECUR;
    r->with_return = withReturn;
    r->novars = 0;
    r->rowvno = kNoRowVar;
    r->varnmspos = static_cast<uint32_t>(varnmspos);
    r->varspos = static_cast<uint32_t>(varspos);
    r->selpos = static_cast<uint32_t>(selpos);
    std::memcpy(r->data, name, namelen);
    // The query is copied whole into the record, and the caller is given the address of that copy,
    // so the cursor's table entry and the record share one packet.
    std::memcpy(r->data + selpos, q, q->pktsz);
    *inRecord = reinterpret_cast<const SELECT_STMT *>(r->data + selpos);
    (void)sscProcAppend(psp, r, line);
}

// The query a cursor or FOR has just compiled leaves the statement record.
const SELECT_STMT *takeQuery(PARSE_STATE *psp) {
    KIV_STMT hstmt = psp->hstmt;
    // The cursor's SELECT must be the last statement compiled, still sitting in the statement
    // record; anything else there means that the calls came in the wrong order.
    if (hstmt->stype != sqlSELECT || hstmt->stmtpkt == nullptr)
        sqlRaiseAt(psp, eSQL_SYSTEM, "cursor without its query", nullptr);
    const auto *q = static_cast<const SELECT_STMT *>(hstmt->stmtpkt);
    // The caller now holds the packet and the statement record is put back to no statement. A
    // second call without another query compiled in between fails the check above.
    hstmt->stmtpkt = nullptr;
    hstmt->stmtsz = 0;
    hstmt->stype = sqlNOSTMT;
    hstmt->scode = sql_diagNA;
    hstmt->nocols = 0;
    psp->selstack = nullptr;
    return q;
}

void addCursor(PARSE_STATE *psp, const char *name, int16_t withReturn, const SELECT_STMT *q) {
    PROC_DATA *pd = routine(psp);
    // Room is made before the reference c is taken. Growing the array afterwards could leave c
    // pointing at its old place.
    kiv::expr::growFor(psp, pd->cursors, pd->maxcursl, pd->nocurs, 5);
    PROC_CURSOR &c = pd->cursors[pd->nocurs++];
    c.name = sscProcCopy(psp, name);
    c.with_return = withReturn;
    c.rowvno = kNoRowVar;
    // The packet is kept by pointer, not copied, so q must last as long as the cursor is in use.
    // Callers pass the copy that lies inside the cursor's DECLARE record.
    c.select = q;
    // The mark moves upwards only, so it holds the largest number of cursors reached even when
    // nocurs falls back later.
    if (pd->nocurs > pd->hiwcurs) pd->hiwcurs = pd->nocurs;
}

void openCloseRecord(PARSE_STATE *psp, uint32_t stype, const char *name, int32_t line) {
    // The size is that of the structure or the end of the name with its zero, whichever is larger,
    // so a short name still leaves a complete OPEN_CLOSE_CUR_STMT.
    auto *r = sscNewPacket<OPEN_CLOSE_CUR_STMT>(
        psp, sscRound8(offsetof(OPEN_CLOSE_CUR_STMT, name) + std::strlen(name) + 1 > sizeof(OPEN_CLOSE_CUR_STMT)
                           ? offsetof(OPEN_CLOSE_CUR_STMT, name) + std::strlen(name) + 1
                           : sizeof(OPEN_CLOSE_CUR_STMT)));
    r->stype = stype;
    r->scode = stype == sqlCUROPEN ? sql_diagOPEN : sql_diagCLOSE;
    std::memcpy(r->name, name, std::strlen(name) + 1);
    (void)sscProcAppend(psp, r, line);
}

// A FETCH record of the cursor into refs (count references).
void fetchRecord(PARSE_STATE *psp, const char *name, const VAR_REF *refs, uint16_t count, int32_t line) {
    // The references follow the name at the next multiple of 8 of data: "cur1" takes 5 bytes, so
    // they start at 8.
    const uint64_t varspos = round8(std::strlen(name) + 1);
    auto *r = sscNewPacket<FETCH_STMT>(psp, sscRound8(offsetof(FETCH_STMT, data) + varspos + sizeof(VAR_REF) * count));
    r->stype = sqlCURFETCH;
    r->scode = sql_diagFETCH;
    // The targets are listed one by one as references, so no row variable is recorded.
    r->has_rowvar = 0;
    r->novars = count;
    r->varspos = static_cast<uint32_t>(varspos);
    std::memcpy(r->data, name, std::strlen(name) + 1);
    // A cursor without visible columns gives a record without references; varspos is set all the
    // same.
    if (count > 0) std::memcpy(r->data + varspos, refs, sizeof(VAR_REF) * count);
    (void)sscProcAppend(psp, r, line);
}

// A reference read as a target: a routine variable or a global variable
// (subscripts are not targets here).
VAR_REF targetRef(PARSE_STATE *psp, const YYSTYPE *name, uint32_t *type) {
    // May be null, because GET DIAGNOSTICS is also compiled outside a routine. Only global
    // variables can be targets then.
    PROC_DATA *pd = static_cast<PROC_DATA *>(psp->proc_c);
    VAR_REF ref{};
    // No subscript. Zero could be mistaken for an element number.
    ref.subno = -1;
    if (pd != nullptr) {
        // The newest slot is looked at first, so a variable of an inner block wins over an older
        // one of the same name, and any routine variable wins over a global one.
        for (int32_t i = static_cast<int32_t>(pd->novars) - 1; i >= 0; i--) {
            const VAR_DESCR &v = pd->procvars[i];
            // Descriptors outside this range do not end the search, so a condition with the same
            // name cannot block the variable or global that is meant.
            if (v.vtype >= varIN_ARG && v.vtype <= varROW && strcasecmp(v.name, name->tok.tid) == 0) {
                ref.type = KIV_PROCVAR;
                ref.varno = static_cast<uint16_t>(i);
                *type = v.type;
                return ref;
            }
        }
    }
    // Reached when no routine variable fits. The result is an index into the connection's globals,
    // which is what varno holds for a KIV_GLOBALVAR reference.
    const int32_t g = sscFindGlobalVar(psp, nullptr, name->tok.tid);
    if (g < 0) sqlRaiseAt(psp, eSQL_UNDECLAREDVARREF, name->tok.tid, &name->pos);
    ref.type = KIV_GLOBALVAR;
    ref.varno = static_cast<uint16_t>(g);
    *type = static_cast<const VAR_DATA *>(psp->hdbc->globals)[g].desc.type;
    return ref;
}

// Gives null for a global variable. Callers use that to skip the checks on argument kinds, which
// apply to the routine's own variables.
const VAR_DESCR *procVarOf(PARSE_STATE *psp, const VAR_REF &ref) {
    if (ref.type != KIV_PROCVAR) return nullptr;
    return &routine(psp)->procvars[ref.varno];
}

} // namespace ssc_proc_decl
} // namespace

using namespace ssc_proc_decl;

// ---- handler conditions and cursors in scope ----------------------------------------------

void check_condition_compatibility(PARSE_STATE *psp, bool same, const COND_VALUE &a, const COND_VALUE &b,
                                   const YYTOKPOS *pos) {
    PROC_DATA *pd = routine(psp);
    // Two conditions declared without a value have nothing but their names to compare, so equal
    // names are a duplicate and different names can stand together.
    if (a.type == condNAMED && b.type == condNAMED && pd->procvars[a.v.varno].vtype == varCONDUSER &&
        pd->procvars[b.v.varno].vtype == varCONDUSER) {
        if (strcasecmp(pd->procvars[a.v.varno].name, pd->procvars[b.v.varno].name) == 0)
            sqlRaiseAt(psp, eSQL_DUPCONDITION, pd->procvars[a.v.varno].name, pos);
        return;
    }
    // Resolved first, so that a name and a literal for the same thing are seen as equal: a
    // condition declared for state 42000 clashes with a plain 42000 in another handler of the
    // block.
    const COND_VALUE x = effective(pd, a);
    const COND_VALUE y = effective(pd, b);
    // Different kinds clash in one case: a general condition next to a state or code in the same
    // handler's list. In two separate handlers they may stand side by side, which is why same is
    // passed in.
    if (x.type != y.type) {
        if (same && (general(x.type) || general(y.type)) &&
            (x.type == condSQLSTATE || x.type == condSQLCODE || y.type == condSQLSTATE || y.type == condSQLCODE))
            sqlRaiseAt(psp, eSQL_GENEXCEPTION, nullptr, pos);
        return;
    }
    switch (x.type) {
        case condSQLSTATE:
            if (strcasecmp(x.v.sqlstate, y.v.sqlstate) == 0) sqlRaiseAt(psp, eSQL_DUPCONDITION, x.v.sqlstate, pos);
            // A class overlaps every state that begins with its two characters, whichever side it
            // is on. 42000 and 42S02 clash here, but 42S02 and 42S22 do not, since neither is a
            // class.
            if ((isClass(x.v.sqlstate) || isClass(y.v.sqlstate)) && strncasecmp(x.v.sqlstate, y.v.sqlstate, 2) == 0)
                sqlRaiseAt(psp, eSQL_DUPCONDITION, "for sqlstate class", pos);
            return;
        case condSQLCODE:
            if (x.sqlcode == y.sqlcode) sqlRaiseAt(psp, eSQL_DUPCONDITION, nullptr, pos);
            return;
        case condEXCEPTION:
        case condWARNING:
        case condNOTFOUND:
            // The kinds are equal at this point and general conditions hold no value, so they are
            // the same condition.
            sqlRaiseAt(psp, eSQL_DUPCONDITION, nullptr, pos);
        default:
            return;
    }
}

// Searches from the newest cursor back, so an inner block's cursor hides an outer one of the same
// name. The result points into pd->cursors, which addCursor may grow; use it before another cursor
// is added.
PROC_CURSOR *findProcCursor(PARSE_STATE *psp, const char *name, const YYTOKPOS *pos) {
    PROC_DATA *pd = routine(psp);
    for (int32_t i = static_cast<int32_t>(pd->nocurs) - 1; i >= 0; i--)
        if (strcasecmp(pd->cursors[i].name, name) == 0) return &pd->cursors[i];
    // No return follows, so this function relies on sqlRaiseAt not coming back.
    sqlRaiseAt(psp, eSQL_CURNOTDECLARED, name, pos);
}

// Keeps the routine's own OPEN, CLOSE and FETCH away from the cursor of a FOR loop around them.
// That cursor is in the cursor table too, so findProcCursor alone would accept it; this check has
// to be made as well.
void sscCheckFORCursor(PARSE_STATE *psp, const char *name, const YYTOKPOS *pos) {
    if (psp->for_count == 0) return;
    for (const PROC_FOR *f = routine(psp)->forstack; f != nullptr; f = f->next)
        if (strcasecmp(f->cursor, name) == 0) sqlRaiseAt(psp, eSQL_FORCURSOR, name, pos);
}

// ---- variables --------------------------------------------------------------------------

void sscDeclareRecord(PARSE_STATE *psp, uint16_t n, int32_t line) { declareRecord(psp, n, 1, nullptr, line); }

uint16_t sscDeclareScalarVar(PARSE_STATE *psp, ZSQL_LIST *names, uint64_t type, int32_t dim, const KIV_VALUE *deflt,
                             const YYTOKPOS *pos) {
    PROC_DATA *pd = routine(psp);
    KIV_ASSERT(names != nullptr);
    psp->phase &= ~ZSQL_PH_DECLARE;
    // The names must land in consecutive slots from here on, because declareRecord finds them
    // again by counting up from first. Nothing else may take a slot during the loop.
    const uint16_t first = pd->novars;
    uint16_t count = 0;
    for (const ZSQL_LIST *n = names->first; n != nullptr; n = n->next) {
        uint16_t no = 0;
        VAR_DESCR *v = sscNewProcVar(psp, &no);
        v->name = sscProcCopy(psp, static_cast<const char *>(n->obj));
        v->vtype = varSCALAR;
        // The 64-bit type packs three things: the type in the low 32 bits, the precision in the
        // next 16 and the scale in the top 16. With 0x0002000A in the upper half, the shift by 32
        // cut to 16 bits gives precision 10, and the shift by 48 gives scale 2.
        v->type = static_cast<uint32_t>(type);
        v->prec = static_cast<uint16_t>(type >> 32);
        v->scale = static_cast<uint16_t>(type >> 48);
        v->dim = static_cast<uint16_t>(dim);
        count++;
    }
    // The default is a value of its own type; NULL of the declared type
    // is what a missing default gives too.
    const KIV_VALUE *d = deflt != nullptr && deflt->status == vsOKAY ? deflt : nullptr;
    // One record serves the whole list: two names in one DECLARE give a single record with novars
    // 2 and one default for both.
    declareRecord(psp, first, count, d, lineOf(pos, pd));
    return first;
}

void sscDeclareGlobals(PARSE_STATE *psp, ZSQL_LIST *names, uint64_t type, int32_t dim, const KIV_VALUE *deflt,
                       const YYTOKPOS *pos) {
    // Used outside a routine only, as the assertion on proc_c demands; inside one,
    // sscDeclareScalarVar does the work.
    KIV_ASSERT(names != nullptr && psp->proc_c == nullptr);
    psp->phase &= ~ZSQL_PH_DECLARE;
    // The names kept: one that names an existing global is skipped under
    // IF NOT EXISTS and refused otherwise.
    auto *kept = kiv::tagNewArray<const char *>(psp->parsetag, names->first->total);
    if (kept == nullptr) sqlRaiseAt(psp, eNOMEMORY, nullptr, nullptr);
    // Counts the names kept, which may be fewer than the list holds. If every name is skipped it
    // stays 0 and a record without names is still installed.
    uint16_t count = 0;
    for (const ZSQL_LIST *n = names->first; n != nullptr; n = n->next) {
        const auto *full = static_cast<const char *>(n->obj);
        const char *dot = std::strchr(full, '.');
        // Filled with zeros, so the copied part needs no terminator of its own. sscGlobalName
        // limits a qualifier to 128 characters, which leaves room to spare.
        char qualifier[260] = {};
        if (dot != nullptr) std::memcpy(qualifier, full, static_cast<size_t>(dot - full));
        const int32_t g = sscFindGlobalVar(psp, dot != nullptr ? qualifier : nullptr, dot != nullptr ? dot + 1 : full);
        if (g >= 0) {
            // A nonzero if_exists refuses the duplicate, and zero goes on to skip it.
            if (psp->if_exists != 0) sqlRaiseAt(psp, eSQL_DUPVARREF, full, pos);
            continue;
        }
        kept[count++] = full;
    }
    // Globals have no slot in a routine's table, so a descriptor holding just the type is made up
    // for declarePacket to read.
    VAR_DESCR like{};
    like.type = static_cast<uint32_t>(type);
    like.prec = static_cast<uint16_t>(type >> 32);
    like.scale = static_cast<uint16_t>(type >> 48);
    like.dim = static_cast<uint16_t>(dim);
    const KIV_VALUE *d = deflt != nullptr && deflt->status == vsOKAY ? deflt : nullptr;
    DECLARE_VAR_STMT *r = declarePacket(
        psp, count, [kept](uint16_t i) { return kept[i]; }, like, d);
    // There is no routine list to append to, so the record becomes the statement itself.
    sscInstallPacket(psp, r, sqlDECLAREVAR, sql_diagDECLAREVAR);
}

ZSQL_LIST *sscGlobalName(PARSE_STATE *psp, ZSQL_LIST *list, const char *qualifier, const YYSTYPE *name) {
    // qualifier.name, each part kept short enough for a 256-character name.
    const char *n = name->tok.tid;
    // An empty qualifier counts as none, so no leading dot is written.
    const size_t ql = qualifier != nullptr ? strnlen(qualifier, 128) : 0;
    // The dot is counted with the qualifier: one of 10 characters leaves 256 - 11 = 245 for the
    // name, and a longer name is cut there.
    const size_t nl = strnlen(n, 256 - (ql > 0 ? ql + 1 : 0));
    // The two extra bytes are for the dot and the terminating zero.
    auto *full = static_cast<char *>(kiv::tagNewArray<char>(psp->parsetag, ql + nl + 2));
    if (full == nullptr) sqlRaiseAt(psp, eNOMEMORY, nullptr, nullptr);
    size_t at = 0;
    if (ql > 0) {
        std::memcpy(full, qualifier, ql);
        full[ql] = '.';
        at = ql + 1;
    }
    std::memcpy(full + at, n, nl);
    full[at + nl] = 0;
    ZSQL_LIST *node = listAddObj(list, full, 0, psp->parsetag);
    if (node == nullptr) sqlRaiseAt(psp, eNOMEMORY, nullptr, nullptr);
    // The first call has no list and returns the new node as its head; later calls return the head
    // they were given. The caller must store the result of the first call.
    return list != nullptr ? list : node;
}

// Elements may be booleans, integers or floating-point numbers. Any other type is refused before
// the bound is looked at.
uint32_t sscArrayBound(PARSE_STATE *psp, uint64_t type, int64_t bound, const YYTOKPOS *pos) {
    switch (static_cast<uint32_t>(type)) {
        case KIV_BOOL:
        case KIV_INT8:
        case KIV_UINT8:
        case KIV_INT16:
        case KIV_UINT16:
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_INT64:
        case KIV_UINT64:
        case KIV_FLOAT:
        case KIV_DOUBLE:
            break;
        default:
            sqlRaiseAt(psp, eSYNTAX, "data type cannot be an ARRAY", pos);
    }
    // A negative bound gives 0xFFFF. An explicit bound therefore ends at 65534, as 65535 could not
    // be told apart from it.
    if (bound < 0) return 0xFFFF;
    if (bound == 0 || bound > 65534) sqlRaiseAt(psp, eSYNTAX, "exceeds max array dimension", pos);
    return static_cast<uint32_t>(bound);
}

// ---- conditions -------------------------------------------------------------------------

COND_VALUE *sscCondValue(PARSE_STATE *psp, int32_t kind, const YYSTYPE *value) {
    auto *c = kiv::expr::parseNew<COND_VALUE>(psp);
    c->type = kind;
    switch (kind) {
        case condSQLSTATE: {
            const char *s = value->tok.tstr;
            // Checked before the copy, as v.sqlstate has room for five characters and the
            // terminator. A shorter state is accepted here.
            if (std::strlen(s) > 5) sqlRaiseAt(psp, eSQL_NOOERRCODE, s, &value->pos);
            std::memcpy(c->v.sqlstate, s, std::strlen(s) + 1);
            // A condition given by its state still needs a code, and all such conditions share
            // this one. sscDeclareCondition writes the same code into its record.
            c->sqlcode = eSQL_SQLSTATESIGNAL;
            break;
        }
        case condSQLCODE:
            c->sqlcode = value->tok.ti32;
            break;
        case condNAMED: {
            // The name is resolved now and the slot number kept, so the condition must be declared
            // before it is used.
            const int32_t n = findCondition(routine(psp), value->tok.tid);
            if (n < 0) sqlRaiseAt(psp, eSQL_NOTCONDITION, value->tok.tid, &value->pos);
            c->v.varno = static_cast<uint16_t>(n);
            break;
        }
        default:
            // The general kinds need no value; the type set above says everything.
            KIV_ASSERT(kind >= condEXCEPTION && kind <= condNOTFOUND);
            break;
    }
    return c;
}

// Turns the name of an error code into its number during compilation. An unknown name raises an
// error at the name's own position.
int32_t sscCodeByName(PARSE_STATE *psp, const YYSTYPE *name) {
    KIV_RETCODE code = sOKAY;
    if (kivErrorCodeByName(name->tok.tid, &code) != sOKAY) sqlRaiseAt(psp, eSQL_NOOERRCODE, name->tok.tid, &name->pos);
    return code;
}

void sscDeclareCondition(PARSE_STATE *psp, const YYSTYPE *name, const COND_VALUE *value) {
    PROC_DATA *pd = routine(psp);
    psp->phase &= ~ZSQL_PH_DECLARE;
    uint16_t n = 0;
    // Conditions take slots in the same table as variables. The kind set below is what keeps them
    // apart in findCondition and targetRef.
    VAR_DESCR *v = sscNewProcVar(psp, &n);
    v->name = sscProcCopy(psp, name->tok.tid);
    auto *r = sscNewPacket<DECLARE_COND_STMT>(
        psp,
        sscRound8(std::max(sizeof(DECLARE_COND_STMT), offsetof(DECLARE_COND_STMT, name) + std::strlen(v->name) + 1)));
    r->stype = sqlDECLARECOND;
    r->scode = sql_diagDECLARECOND;
    if (value == nullptr) {
        // Without a value the condition is known by its name alone, so the precision is the length
        // of the name with its zero: "stop" gives 5.
        v->vtype = varCONDUSER;
        v->type = KIV_CHAR;
        v->prec = static_cast<uint16_t>(std::strlen(v->name) + 1);
    } else if (value->type == condSQLSTATE) {
        v->vtype = varCONDSTATE;
        v->type = KIV_CHAR;
        // Five characters of the state and its terminator.
        v->prec = 6;
        // The state is kept with the variable for the handler checks.
        std::memcpy(&v->p, value->v.sqlstate, sizeof value->v.sqlstate);
        std::memcpy(r->sqlstate, value->v.sqlstate, sizeof r->sqlstate);
        r->sqlcode = eSQL_SQLSTATESIGNAL;
    } else {
        // A condition cannot be declared in terms of another name or a general kind, so a code is
        // all that is left here.
        KIV_ASSERT(value->type == condSQLCODE);
        v->vtype = varCONDCODE;
        v->type = KIV_INT16;
        // Widened through int64_t so that a negative code keeps its sign; effective narrows it
        // again.
        v->p = static_cast<uint64_t>(static_cast<int64_t>(value->sqlcode));
        r->sqlcode = value->sqlcode;
    }
    r->vtype = v->vtype;
    std::memcpy(r->name, v->name, std::strlen(v->name) + 1);
    (void)sscProcAppend(psp, r, pd->lineno);
}

// ---- handlers ---------------------------------------------------------------------------

void sscHandlerOpen(PARSE_STATE *psp, int32_t type, ZSQL_LIST *conds, const YYTOKPOS *pos) {
    PROC_DATA *pd = routine(psp);
    KIV_ASSERT(type >= hdlrCONTINUE && type <= hdlrEXIT && conds != nullptr);
    // The handler belongs to the nearest BEGIN on the stack, and entries of other kinds, such as a
    // loop, are stepped over.
    PROC_BLOCK *block = pd->blockstack;
    while (block != nullptr && block->stype != sqlBEGIN) block = block->next;
    if (block == nullptr) sqlRaiseAt(psp, eSQL_SYSTEM, "handler outside a block", pos);
    // UNDO rolls back to the savepoint of its block: a plain block has
    // none.
    if (type == hdlrUNDO && block->pBegin->type == beginSIMPLE)
        sqlRaiseAt(psp, eSQL_UNDONOTATOMIC, block->label != nullptr ? block->label : "", pos);
    uint16_t noconds = 0;
    for (const ZSQL_LIST *a = conds->first; a != nullptr; a = a->next) {
        const auto *ca = static_cast<const COND_VALUE *>(a->obj);
        // Each condition is compared with those after it, so every pair in the list is looked at
        // once.
        for (const ZSQL_LIST *b = a->next; b != nullptr; b = b->next)
            check_condition_compatibility(psp, true, *ca, *static_cast<const COND_VALUE *>(b->obj), pos);
        // Starts at the block's own mark, so handlers of outer blocks are left out and an inner
        // block may handle a condition again. With a mark of 2 and 4 handlers in all, numbers 2
        // and 3 are compared.
        for (uint16_t h = block->nohdlrs; h < pd->nohdlrs; h++) {
            const auto *other = static_cast<const HANDLER_STMT *>(pd->handlers[h]);
            for (uint16_t k = 0; k < other->noconds; k++)
                check_condition_compatibility(psp, false, *ca, other->conds[k], pos);
        }
        noconds++;
    }
    const size_t size = sscRound8(offsetof(HANDLER_STMT, conds) + sizeof(COND_VALUE) * noconds);
    auto *r = sscNewPacket<HANDLER_STMT>(psp, size);
    r->stype = sqlDECLAREHLR;
    r->scode = sql_diagDECLAREHLR;
    r->type = type;
    // Taken before the record is appended; the block entry below copies the same number.
    r->currstmt = pd->currstmt;
    r->noconds = noconds;
    // Records how many variables and cursors exist at this point, before the handler's body can
    // declare its own.
    r->novars = pd->novars;
    r->nocurs = pd->nocurs;
    uint16_t k = 0;
    for (const ZSQL_LIST *a = conds->first; a != nullptr; a = a->next)
        std::memcpy(&r->conds[k++], a->obj, sizeof(COND_VALUE));
    (void)sscProcAppend(psp, r, pos->line);
    kiv::expr::growFor(psp, pd->handlers, pd->maxhdlrsl, pd->nohdlrs, 5);
    // Entered in the table after the checks above, so a handler is not compared with itself.
    pd->handlers[pd->nohdlrs++] = r;
    pd->tothdlrs++;
    // Counts the handler bodies now being compiled. While it is above 0, sscDeclareCursor refuses
    // a cursor WITH RETURN; sscHandlerClose takes it down again.
    pd->active_hdlrs++;
    // The handler's scope, then its body's block: a single statement and a
    // compound one alike are wrapped in a plain BEGIN ... END whose END
    // carries the handler type.
    auto *h = kiv::expr::parseNew<PROC_BLOCK>(psp);
    h->next = pd->blockstack;
    h->stype = sqlDECLAREHLR;
    h->stmtno = r->currstmt;
    h->novars = pd->novars;
    h->nocurs = pd->nocurs;
    // The handler has been registered already, so this mark includes it.
    h->nohdlrs = pd->nohdlrs;
    h->handler = type;
    // Lets sscHandlerClose fill in nextstmt, which is not known until the body has been compiled.
    h->pHdlr = r;
    pd->blockstack = h;
    sscBeginStmt(psp, nullptr, beginSIMPLE, pos);
}

// Undoes sscHandlerOpen from the inside out: the body's block must be ended first, because it lies
// on top of the handler's entry, and only then can that entry be popped.
void sscHandlerClose(PARSE_STATE *psp, const YYTOKPOS *pos) {
    PROC_DATA *pd = routine(psp);
    sscEndStmt(psp, nullptr, pos);
    PROC_BLOCK *h = blockPop(psp, sqlDECLAREHLR, 0);
    // The body's END has been added by now, so currstmt marks the place just past the handler.
    h->pHdlr->nextstmt = pd->currstmt;
    pd->active_hdlrs--;
}

// ---- SIGNAL and RESIGNAL --------------------------------------------------------------------

void sscSignalAppend(PARSE_STATE *psp, uint32_t stype, const COND_VALUE *cond, const char *msg, int32_t line) {
    const size_t msglen = msg != nullptr ? std::strlen(msg) + 1 : 0;
    const size_t size = msg != nullptr ? sscRound8(offsetof(SIGNAL_STMT, msg) + msglen) : 40;
    // A record without a message must still hold the whole SIGNAL_STMT, so the size is raised to
    // that when it falls short.
    auto *r = sscNewPacket<SIGNAL_STMT>(psp, size < sizeof(SIGNAL_STMT) ? sscRound8(sizeof(SIGNAL_STMT)) : size);
    r->stype = stype;
    r->scode = stype == sqlSIGNAL ? sql_diagSIGNAL : sql_diagRESIGNAL;
    // Without a condition, this part of the record stays as sscNewPacket made it.
    if (cond != nullptr) r->cond = *cond;
    if (msg != nullptr) std::memcpy(r->msg, msg, msglen);
    (void)sscProcAppend(psp, r, line);
}

void sscSignalStmt(PARSE_STATE *psp, uint32_t stype, const COND_VALUE *cond, const YYSTYPE *item, const YYSTYPE *text,
                   const YYTOKPOS *pos) {
    // MESSAGE_TEXT, in upper or lower case, is the one item that can be set; another name is
    // refused at its own position.
    if (item != nullptr && strcasecmp(item->tok.tid, "message_text") != 0)
        sqlRaiseAt(psp, eSQL_MSGTEXT, item->tok.tid, &item->pos);
    sscSignalAppend(psp, stype, cond, text != nullptr ? text->tok.tstr : nullptr, pos->line);
}

// ---- cursors --------------------------------------------------------------------------------

void sscDeclareCursor(PARSE_STATE *psp, const YYSTYPE *name, int16_t withReturn, const YYTOKPOS *pos) {
    PROC_DATA *pd = routine(psp);
    psp->phase &= ~ZSQL_PH_DECLARE;
    if (withReturn != 0) {
        // A returned result set is refused in functions, in triggers and anywhere inside a
        // handler's body.
        if ((psp->phase & (ZSQL_PH_FUNCTION | ZSQL_PH_TRIGGER)) != 0 || pd->active_hdlrs > 0)
            sqlRaiseAt(psp, eSQL_RESULTSET, nullptr, pos);
        // The routine must also have announced result sets, or a cursor WITH RETURN has nowhere to
        // go.
        if (pd->result_sets == 0) sqlRaiseAt(psp, eSQL_NORESULTSETS, name->tok.tid, pos);
    }
    const SELECT_STMT *q = takeQuery(psp);
    const SELECT_STMT *kept = nullptr;
    // Copies the query into the DECLARE record and gives back the address of the copy. The cursor
    // entry keeps that one, as sscFetch and sscForFetch read the columns from it later.
    cursorRecord(psp, name->tok.tid, withReturn, q, pos->line, &kept);
    addCursor(psp, name->tok.tid, withReturn, kept);
}

void sscOpenCloseCursor(PARSE_STATE *psp, uint32_t stype, const YYSTYPE *name, const YYTOKPOS *pos) {
    // Comes before the lookup, which would find a FOR's cursor and accept it.
    sscCheckFORCursor(psp, name->tok.tid, &name->pos);
    (void)findProcCursor(psp, name->tok.tid, &name->pos);
    openCloseRecord(psp, stype, name->tok.tid, pos->line);
}

// Makes neither of the checks of sscOpenCloseCursor, so it can close a FOR's own cursor. The
// caller must know that the name is right.
void sscCursorClose(PARSE_STATE *psp, const char *name, const YYTOKPOS *pos) {
    openCloseRecord(psp, sqlCURCLOSE, name, pos->line);
}

void sscFetch(PARSE_STATE *psp, const YYSTYPE *cursor, ZSQL_LIST *targets, const YYTOKPOS *pos) {
    sscCheckFORCursor(psp, cursor->tok.tid, &cursor->pos);
    const PROC_CURSOR *c = findProcCursor(psp, cursor->tok.tid, &cursor->pos);
    const SELECT_STMT *q = c->select;
    const uint16_t want = visibleCount(q);
    const uint16_t have = targets != nullptr ? static_cast<uint16_t>(targets->first->total) : 0;
    // Compared before the loop below, so targets and visible columns run out together.
    if (have != want) sqlRaiseAt(psp, eSQL_FETCHVARS, cursor->tok.tid, &cursor->pos);
    auto *refs = kiv::tagNewArray<VAR_REF>(psp->parsetag, have > 0 ? have : 1);
    if (refs == nullptr) sqlRaiseAt(psp, eNOMEMORY, nullptr, nullptr);
    const ZSQL_LIST *t = targets != nullptr ? targets->first : nullptr;
    uint16_t k = 0;
    // Columns and targets are walked in step, and a hidden column moves only i. With columns a, a
    // hidden one and b, and targets x and y, x receives a and y receives b.
    for (uint16_t i = 0; i < q->norcols && t != nullptr; i++) {
        const RCOL_DATA &col = resultCols(q)[i];
        if (!visible(col)) continue;
        const auto *name = static_cast<const YYSTYPE *>(t->obj);
        uint32_t type = 0;
        refs[k] = targetRef(psp, name, &type);
        const VAR_DESCR *v = procVarOf(psp, refs[k]);
        // An IN argument cannot be assigned to. For a global variable v is null and the test is
        // passed over.
        if (v != nullptr && (v->vtype == varIN_ARG || v->vtype > varROW))
            sqlRaiseAt(psp, eSQL_INARGASGT, name->tok.tid, &name->pos);
        // A type of 0 on either side cannot be checked here, so the pair is let through.
        if (type != 0 && col.type != 0 &&
            valTypeCheck(static_cast<KIV_TYPE>(type), static_cast<KIV_TYPE>(col.type)) == KIV_NOVAL)
            sqlRaiseAt(psp, eSQL_FETCHVARDATATYPE, name->tok.tid, &name->pos);
        k++;
        t = t->next;
    }
    fetchRecord(psp, cursor->tok.tid, refs, have, pos->line);
}

ZSQL_LIST *sscTargetList(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *name) {
    // The list stores pointers, so the name gets a copy of its own that does not depend on the
    // parser's value staying unchanged.
    auto *copy = kiv::expr::parseNew<YYSTYPE>(psp);
    *copy = *name;
    ZSQL_LIST *node = listAddObj(list, copy, 0, psp->parsetag);
    if (node == nullptr) sqlRaiseAt(psp, eNOMEMORY, nullptr, nullptr);
    return list != nullptr ? list : node;
}

// Stores the pointer it is given, without a copy, so cond must last until the handler has been
// compiled. sscCondValue allocates each one separately.
ZSQL_LIST *sscCondList(PARSE_STATE *psp, ZSQL_LIST *list, COND_VALUE *cond) {
    ZSQL_LIST *node = listAddObj(list, cond, 0, psp->parsetag);
    if (node == nullptr) sqlRaiseAt(psp, eNOMEMORY, nullptr, nullptr);
    return list != nullptr ? list : node;
}

// ---- FOR's cursor ---------------------------------------------------------------------------

void sscForCursor(PARSE_STATE *psp, const char *cursor, const YYTOKPOS *pos) {
    PROC_DATA *pd = routine(psp);
    const SELECT_STMT *q = takeQuery(psp);
    // One variable per visible column, named as the column: every column
    // must have a plain name for the loop's body to reach it.
    for (uint16_t i = 0; i < q->norcols; i++) {
        const RCOL_DATA &col = resultCols(q)[i];
        if (!visible(col)) continue;
        const char *h = heading(q, col);
        // Checked before a slot is taken for the column, so the error names the heading that needs
        // an alias.
        if (!plainName(h)) sqlRaiseAt(psp, eSQL_ALIASEDCOLSREQD, h, pos);
        uint16_t n = 0;
        VAR_DESCR *v = sscNewProcVar(psp, &n);
        v->name = sscProcCopy(psp, h);
        v->vtype = varSCALAR;
        v->type = col.type;
        v->prec = static_cast<uint16_t>(col.prec);
        v->scale = static_cast<uint16_t>(col.scale);
        // Column types differ, so each variable has a record of its own instead of one for the
        // whole list.
        declareRecord(psp, n, 1, nullptr, pos->line);
    }
    const SELECT_STMT *kept = nullptr;
    // The order in the routine's list is variables, cursor, OPEN: the cursor has to be declared
    // before the record that opens it.
    cursorRecord(psp, cursor, 0, q, pos->line, &kept);
    addCursor(psp, cursor, 0, kept);
    openCloseRecord(psp, sqlCUROPEN, cursor, pos->line);
    (void)pd;
}

// Must follow sscForCursor before another cursor or variable is declared, since it finds both by
// counting back from the end of their tables.
void sscForFetch(PARSE_STATE *psp, const char *cursor, const YYTOKPOS *pos) {
    PROC_DATA *pd = routine(psp);
    const PROC_CURSOR &c = pd->cursors[pd->nocurs - 1];
    KIV_ASSERT(strcasecmp(c.name, cursor) == 0);
    const uint16_t n = visibleCount(c.select);
    // The loop's variables are the last n declared in the FOR's block.
    auto *refs = kiv::tagNewArray<VAR_REF>(psp->parsetag, n > 0 ? n : 1);
    if (refs == nullptr) sqlRaiseAt(psp, eNOMEMORY, nullptr, nullptr);
    // With 7 variables and 3 visible columns the loop's variables are slots 4, 5 and 6, in column
    // order.
    const uint16_t first = static_cast<uint16_t>(pd->novars - n);
    for (uint16_t i = 0; i < n; i++) {
        refs[i].type = KIV_PROCVAR;
        refs[i].varno = static_cast<uint16_t>(first + i);
        refs[i].subno = -1;
    }
    fetchRecord(psp, cursor, refs, n, pos->line);
}

// ---- GET DIAGNOSTICS ------------------------------------------------------------------------

namespace {
namespace ssc_proc_decl {

struct DiagName {
    const char *name;
    // Must not be 0, because the search in sscGetDiagnostics takes 0 to mean not found.
    int32_t code;
};
// Items about the statement as a whole, searched when no condition number above 0 is given.
constexpr DiagName kStmtItems[] = {{"COMMAND_FUNCTION", diCMDFUNCTION},
                                   {"COMMAND_FUNCTION_CODE", diCMDFUNCCODE},
                                   {"MORE", diMORE},
                                   {"NUMBER", diNUMBER},
                                   {"ROW_COUNT", diROWCOUNT},
                                   {"TRANSACTION_ACTIVE", diTRACTIVE},
                                   {"DYNAMIC_FUNCTION", diDYNFUNCTION},
                                   {"DYNAMIC_FUNCTION_CODE", diDYNFUNCCODE}};
// Items about one condition, searched when the condition number is above 0. An item from the other
// table is refused as unknown.
constexpr DiagName kCondItems[] = {
    {"RETURNED_SQLCODE", diSQLCODE},   {"RETURNED_SQLSTATE", diSQLSTATE}, {"MESSAGE_TEXT", diMSGTEXT},
    {"MESSAGE_LENGTH", diMSGLEN},      {"SQLCODE_NAME", diCODENAME},      {"CONDITION_IDENTIFIER", diCONDIDENT},
    {"CONDITION_NUMBER", diCONDIDNUM}, {"CURSOR_NAME", diCURNAME},        {"ROUTINE_NAME", diPROCNAME},
    {"SOURCE_FILE", diSOURCE},         {"STATEMENT_NUMBER", diSTMTNUM},   {"LINE_NUMBER", diLINENUM},
    {"COLUMN_NUMBER", diCOLNUM}};

// The value type of an item.
KIV_TYPE diagItemType(int32_t code) {
    // Whatever is not listed counts as text. A new numeric item must get a case here, or it would
    // be accepted for text variables and refused for numbers.
    switch (code) {
        case diROWCOUNT:
            return KIV_INT64;
        case diLINENUM:
        case diCOLNUM:
            return KIV_INT32;
        case diCMDFUNCCODE:
        case diDYNFUNCCODE:
        case diNUMBER:
        case diTRACTIVE:
        case diSQLCODE:
        case diMSGLEN:
        case diCONDIDNUM:
        case diSTMTNUM:
            return KIV_INT16;
        default:
            return KIV_VARCHAR;
    }
}

} // namespace ssc_proc_decl
} // namespace

// Adds two nodes, the target and then the item. sscGetDiagnostics relies on this order and on the
// even count that results.
ZSQL_LIST *sscDiagItem(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *target, const YYSTYPE *item) {
    list = sscTargetList(psp, list, target);
    return sscTargetList(psp, list, item);
}

void sscGetDiagnostics(PARSE_STATE *psp, int32_t current, int32_t condno, ZSQL_LIST *items, const YYTOKPOS *pos) {
    KIV_ASSERT(items != nullptr && items->first->total % 2 == 0);
    const uint16_t n = static_cast<uint16_t>(items->first->total / 2);
    auto *r = sscNewPacket<GET_DIAGS_STMT>(psp, sscRound8(offsetof(GET_DIAGS_STMT, asgts) + sizeof(DIAG_ASGT) * n));
    r->stype = sqlGETDIAGS;
    r->scode = sql_diagGET_DIAGS;
    r->current = current;
    r->condno = static_cast<uint16_t>(condno);
    r->noasgts = n;
    uint16_t k = 0;
    // Steps over a pair at a time: four nodes make two assignments. The assertion on the even
    // count is what makes t->next valid for each t.
    for (const ZSQL_LIST *t = items->first; t != nullptr; t = t->next->next) {
        const auto *target = static_cast<const YYSTYPE *>(t->obj);
        const auto *item = static_cast<const YYSTYPE *>(t->next->obj);
        int32_t code = 0;
        const DiagName *table = condno > 0 ? kCondItems : kStmtItems;
        const size_t count = condno > 0 ? std::size(kCondItems) : std::size(kStmtItems);
        for (size_t i = 0; i < count && code == 0; i++)
            if (strcasecmp(table[i].name, item->tok.tid) == 0) code = table[i].code;
        if (code == 0) sqlRaiseAt(psp, eSQL_INVDIAGITEM, item->tok.tid, &item->pos);
        uint32_t type = 0;
        const VAR_REF ref = targetRef(psp, target, &type);
        const VAR_DESCR *v = procVarOf(psp, ref);
        if (v != nullptr && (v->vtype == varIN_ARG || v->vtype > varROW))
            sqlRaiseAt(psp, eSQL_INARGASGT, target->tok.tid, &target->pos);
        // Asks first whether the item's type can be converted to the variable's at all; the
        // stricter test on text and numbers comes after it.
        if (type != 0 && valTypeCheck(static_cast<KIV_TYPE>(type), diagItemType(code)) == KIV_NOVAL)
            sqlRaiseAt(psp, eTYPEMISMATCH, target->tok.tid, &target->pos);
        // A text item goes only into text; a number only into a number.
        const bool textItem = diagItemType(code) == KIV_VARCHAR;
        const bool textVar = kiv::typeClass(static_cast<KIV_TYPE>(type)) == kiv::kClassChar;
        // Refuses a mix even where a conversion exists, so ROW_COUNT does not go into a VARCHAR
        // nor MESSAGE_TEXT into an INT.
        if (type != 0 && textItem != textVar) sqlRaiseAt(psp, eTYPEMISMATCH, target->tok.tid, &target->pos);
        r->asgts[k].global = ref.type == KIV_GLOBALVAR ? 1 : 0;
        r->asgts[k].varno = ref.varno;
        r->asgts[k].code = code;
        k++;
    }
    // Inside a routine the record joins the list; outside one it becomes the statement to run.
    if (psp->proc_c != nullptr) {
        (void)sscProcAppend(psp, r, pos->line);
    } else {
        sscInstallPacket(psp, r, sqlGETDIAGS, sql_diagGET_DIAGS);
    }
}

// ---- dynamic SQL ----------------------------------------------------------------------------

void sscPrepareStmt(PARSE_STATE *psp, const YYSTYPE *name, const YYSTYPE *var, const YYSTYPE *text,
                    const YYTOKPOS *pos) {
    // A transaction routine locks its tables when it starts: a statement
    // prepared while it runs could name any table.
    const PROC_BLOCK *outer = routine(psp)->blockstack;
    while (outer != nullptr && outer->next != nullptr) outer = outer->next;
    // The loop above stops at the bottom of the stack, which is the outermost block. A BEGIN
    // further in does not matter for this test.
    if (outer != nullptr && outer->pBegin != nullptr && outer->pBegin->type == beginTRANS)
        sqlRaiseAt(psp, eSQL_ATOMIC, "prepare", pos);
    const char *stmt = name->tok.tid;
    const size_t namelen = std::strlen(stmt) + 1;
    const size_t textlen = text != nullptr ? std::strlen(text->tok.tstr) + 1 : 0;
    // Stays zero when the statement is given as a literal, and the record then carries the text
    // itself.
    VAR_REF ref{};
    if (var != nullptr) {
        uint32_t type = 0;
        ref = targetRef(psp, var, &type);
        const VAR_DESCR *v = procVarOf(psp, ref);
        // The variable is read here, not written, so an OUT argument is refused while an IN
        // argument is allowed, the reverse of the rule in sscFetch.
        if (v != nullptr && v->vtype == varOUT_ARG) sqlRaiseAt(psp, eSQL_PREPVAROUT, var->tok.tid, &var->pos);
        if (v != nullptr && v->vtype == varROW) sqlRaiseAt(psp, eSQL_PREPVARROW, var->tok.tid, &var->pos);
        // The text must come from a character variable; a number is not converted.
        if (type != KIV_CHAR && type != KIV_VARCHAR && type != KIV_WCHAR_UTF8 && type != KIV_WVARCHAR_UTF8)
            sqlRaiseAt(psp, eSQL_PREPVARTYPE, var->tok.tid, &var->pos);
    }
    auto *r = sscNewPacket<PREPARE_STMT>(psp, sscRound8(offsetof(PREPARE_STMT, data) + namelen + textlen));
    r->stype = sqlPREPARE;
    r->scode = sql_diagPREPARE;
    r->vtype = ref.type;
    r->varno = ref.varno;
    std::memcpy(r->data, stmt, namelen);
    // Follows the name's terminator without padding: for the name "s1" the text starts at data +
    // 3.
    if (text != nullptr) std::memcpy(r->data + namelen, text->tok.tstr, textlen);
    (void)sscProcAppend(psp, r, pos->line);
}

void sscExecuteStmt(PARSE_STATE *psp, const YYSTYPE *name, ZSQL_LIST *targets, const YYTOKPOS *pos) {
    const char *stmt = name->tok.tid;
    // For the name "ins" the 4 bytes round up to 8, so two references lie at data + 8 and data +
    // 48. The size before its own rounding is 27 + 8 + 80 = 115.
    const uint64_t varpos = round8(std::strlen(stmt) + 1);
    const uint16_t n = targets != nullptr ? static_cast<uint16_t>(targets->first->total) : 0;
    // 40 bytes are kept per INTO reference, the first 8 hold it.
    auto *r = sscNewPacket<EXECUTE_STMT>(psp, sscRound8(27 + varpos + 40 * uint64_t{n}));
    r->stype = sqlEXECUTE;
    r->scode = sql_diagEXECUTE;
    r->varpos = static_cast<uint32_t>(varpos);
    r->novars = n;
    std::memcpy(r->data, stmt, std::strlen(stmt) + 1);
    uint16_t k = 0;
    for (const ZSQL_LIST *t = targets != nullptr ? targets->first : nullptr; t != nullptr; t = t->next) {
        const auto *target = static_cast<const YYSTYPE *>(t->obj);
        uint32_t type = 0;
        const VAR_REF ref = targetRef(psp, target, &type);
        const VAR_DESCR *v = procVarOf(psp, ref);
        // INTO writes to the variable, so an IN argument is refused, and a row variable as well,
        // since each reference receives a single value.
        if (v != nullptr && (v->vtype == varIN_ARG || v->vtype == varROW || v->vtype > varROW))
            sqlRaiseAt(psp, eSQL_BADINTOVARTYPE, target->tok.tid, &target->pos);
        std::memcpy(r->data + varpos + 40 * uint64_t{k}, &ref, sizeof ref);
        k++;
    }
    (void)sscProcAppend(psp, r, pos->line);
}

// Carries just the name. Whether a statement of that name has been prepared is not looked at here,
// and sscExecuteStmt does not ask either.
void sscDeallocStmt(PARSE_STATE *psp, const YYSTYPE *name, const YYTOKPOS *pos) {
    const size_t len = std::strlen(name->tok.tid) + 1;
    auto *r = sscNewPacket<DEALLOC_STMT>(
        psp, sscRound8(std::max(sizeof(DEALLOC_STMT), offsetof(DEALLOC_STMT, stmtname) + len)));
    r->stype = sqlDEALLOC;
    r->scode = sql_diagDEALLOC_PREP;
    std::memcpy(r->stmtname, name->tok.tid, len);
    (void)sscProcAppend(psp, r, pos->line);
}
