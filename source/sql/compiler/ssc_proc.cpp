// ssc_proc.cpp - the routine compiler's frame: starting a stored procedure,
// function or trigger (its head, parameters, trigger table and row
// variables), collecting the packets of its body's statements, and building
// the routine packet (CRPROC_STMT) from them at its end; DROP PROCEDURE and
// DROP TRIGGER packets (sql_compiler.h).
//
// The routine packet is a stored format (routine cache files): every
// position is computed from the one before, in the order of the layout in
// zsql_routine.h, and the packet passes pktValidate before it is handed out.
#include <strings.h>

#include <cstring>

#include "base/schema/schema.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/proc_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/packet/stmt_packet.h"

namespace {
namespace ssc_proc {

// Positions in the packet are offsets into its data member, so this head size is added once, when
// sscCreateProc works out the total packet size.
constexpr size_t kHeadSize = offsetof(CRPROC_STMT, data);

// Gives the routine being compiled. It exists from sscInitProc until sscCreateProc clears
// psp->proc_c, so the functions that go through here must be called between those two.
PROC_DATA *routine(PARSE_STATE *psp) {
    auto *pd = static_cast<PROC_DATA *>(psp->proc_c);
    KIV_ASSERT(pd != nullptr);
    return pd;
}

// Copies a string under the parse tag, so the copy lives as long as the parse does. A failed
// allocation raises here, which is why callers use the result without a null test.
char *parseCopy(PARSE_STATE *psp, const char *s) {
    char *c = kiv::tagStrdup(psp->parsetag, s);
    if (c == nullptr) sqlRaiseAt(psp, eNOMEMORY, nullptr, nullptr);
    return c;
}

// Records every table a query or modification packet locks.
template <class R>
void recordTableRefs(PARSE_STATE *psp, const R *r, const YYTOKPOS *pos) {
    // lrpktpos counts from the start of the packet's data area, not from the packet itself.
    const auto *entries = reinterpret_cast<const LOCK_ENTRY *>(kiv::sql::packetData(r) + r->lrpktpos);
    for (uint32_t i = 0; i < r->noLEntries; i++) {
        LOCK_ENTRY e;
        std::memcpy(&e, entries + i, sizeof e); // packet fields lie 4-aligned
        // While compiling, a lock entry names the connection's database.
        KIV_SQL hdbc = psp->hdbc;
        // The entry's database number is checked against the connection's table before it is used
        // as an index; a number out of range and a slot without a name both end in the error
        // below.
        const char *db = e.dbno < hdbc->nodbs ? hdbc->dbs[e.dbno].name : nullptr;
        if (db == nullptr) sqlRaiseAt(psp, eSQL_SYSTEM, "lock entry of no database", pos);
        // A lock type other than lockREAD is recorded as a write, since sscProcTableRef accepts
        // just these two values.
        sscProcTableRef(psp, db, e.tblNdx, e.type == lockREAD ? lockREAD : lockWRITE, pos);
    }
}

// An enabled entry of the routine (or trigger) table named name and, when a
// database is named, belonging to it.
bool entryExists(KIV_SQL hdbc, bool trigger, const char *dbname, const char *name) {
    // Triggers and other routines are kept in separate tables, so a trigger and a procedure of the
    // same name do not collide here.
    const PROC_ENTRY *table = trigger ? hdbc->trigtable : hdbc->proctable;
    const uint16_t n = trigger ? hdbc->maxtrigs : hdbc->noprocs;
    for (uint16_t i = 0; table != nullptr && i < n; i++) {
        const PROC_ENTRY &e = table[i];
        if (e.disabled || e.pDefn == nullptr || e.pDefn->name == nullptr) continue;
        if (strcasecmp(e.pDefn->name, name) != 0) continue;
        // Databases are compared when both sides name one. If either name is missing, an equal
        // routine name is already a match: an unqualified CREATE collides with an entry of that
        // name in whatever database.
        if (dbname != nullptr && e.pDefn->dbname != nullptr && strcasecmp(e.pDefn->dbname, dbname) != 0) continue;
        return true;
    }
    return false;
}

// The active columns of a table, in order.
template <class F>
void forEachColumn(SCH_TBL_INFO_C tbl, F f) {
    // A null column starts the iteration, and each column found is passed back in to reach the
    // next. The callback cannot stop the walk, so callers that search must remember their first
    // match themselves.
    for (SCH_COL_INFO_C c = sch_iterate_cols_active(tbl, nullptr, KIV_FORWARD); c != nullptr;
         c = sch_iterate_cols_active(tbl, c, KIV_FORWARD))
        f(c);
}

// Looks the trigger's table up again by the name sscTrigTable stored, so that function must have
// run first and set both the database and the table name.
SCH_TBL_INFO_C triggerTable(PARSE_STATE *psp, const PROC_DATA *pd) {
    KIV_ASSERT(pd->odp != nullptr && pd->odp->hDb != nullptr && pd->tabname != nullptr);
    SCH_TBL_INFO_C tbl = sch_find_table_by_name(pd->odp->hDb->sch, pd->tabname, nullptr);
    if (tbl == nullptr) sqlRaiseAt(psp, eTABNOTFOUND, pd->tabname, nullptr);
    return tbl;
}

// A trigger column variable of kind 9 (OLD) or 10 (NEW) for column col:
// its name and type, the precision and scale of a decimal, the byte length
// of a character or binary column, the column's index.
void trigColVar(PARSE_STATE *psp, int32_t kind, SCH_COL_INFO_C col) {
    PROC_DATA *pd = routine(psp);
    // growFor takes the array pointer by reference and may replace it, so the slot is addressed
    // only after this call; a VAR_DESCR reference taken earlier must not be used past it.
    kiv::expr::growFor(psp, pd->procvars, pd->maxvars, pd->novars, 5);
    VAR_DESCR &v = pd->procvars[pd->novars++];
    v = VAR_DESCR{};
    v.name = parseCopy(psp, sch_col_name(col));
    v.vtype = kind;
    v.type = static_cast<uint32_t>(sch_col_data_type(col));
    if (v.type == KIV_BCD) {
        v.prec = sch_type_prec(sch_col_type_c(col));
        v.scale = sch_col_scale(col);
    } else {
        v.prec = sch_col_length(col);
    }
    // dim is an element count for array columns alone; a column with a single element gets 0, not
    // 1.
    v.dim = sch_col_num_elems(col) > 1 ? sch_col_num_elems(col) : uint16_t{0};
    v.p = sch_col_ndx(col);
}

// The database a routine compiles for: its named one (opened if needed),
// else the latest opened user database.
OPEN_DB *routineDatabase(PARSE_STATE *psp, PROC_DATA *pd) {
    // The result is cached in pd->odp, so a database already resolved by sscInitProc or
    // sscTrigTable is used as it is.
    if (pd->odp != nullptr) return pd->odp;
    OPEN_DB *odp = nullptr;
    const KIV_RETCODE rc = pd->dbname != nullptr ? catOpenAndGetDbEntry(psp->hdbc, pd->dbname, &odp)
                                                 : catGetLastOpenDbEntry(psp->hdbc, &odp);
    // The open can also fail without a negative code, for instance with sOKAY but no handle.
    // Negative codes are passed on as they are and the other cases become eDBNOTOPEN.
    if (rc != sOKAY || odp == nullptr || odp->hDb == nullptr)
        sqlRaiseAt(psp, rc < 0 ? rc : eDBNOTOPEN, pd->dbname, nullptr);
    pd->odp = odp;
    return odp;
}

// Running layout of the data area: each part placed at or after the end of
// the one before.
struct Layout {
    // end is the first free byte of the data area. From empty, place(5) returns 0 and place(3)
    // returns 5, leaving end at 8; a later place(2) returns 8 and leaves 10, which align8 raises
    // to 16.
    uint64_t end = 0;
    uint32_t place(uint64_t len) {
        const uint64_t pos = end;
        end += len;
        return static_cast<uint32_t>(pos);
    }
    void align8() { end = (end + 7) & ~uint64_t{7}; }
};

// Bytes needed with the terminator. A null string takes no room, while an empty one takes 1 byte,
// so the two must not be swapped between measuring and copying.
size_t textLen(const char *s) { return s != nullptr ? std::strlen(s) + 1 : 0; }

// Copies a non-null string with its terminator and returns the byte after it, so that lists of
// names can be written back to back by feeding the result into the next call.
uint8_t *copyText(uint8_t *at, const char *s) {
    const size_t n = std::strlen(s) + 1;
    std::memcpy(at, s, n);
    return at + n;
}

} // namespace ssc_proc
} // namespace

using namespace ssc_proc;

// Starts a routine; none may be under compilation yet, and flags must be exactly one of the three
// kinds. The checks that can raise an error come before psp->proc_c is set, so a rejected head
// leaves no half-built routine behind.
void sscInitProc(PARSE_STATE *psp, const char *dbname, const char *name, uint32_t flags, const YYTOKPOS *pos) {
    KIV_ASSERT(psp->proc_c == nullptr && name != nullptr);
    KIV_ASSERT(flags == ZSQL_PH_PROCEDURE || flags == ZSQL_PH_FUNCTION || flags == ZSQL_PH_TRIGGER);
    KIV_SQL hdbc = psp->hdbc;
    // Without a database name this stays null, and the database is chosen later by sscTrigTable or
    // routineDatabase.
    OPEN_DB *odp = nullptr;
    if (dbname != nullptr) {
        const KIV_RETCODE rc = catOpenAndGetDbEntry(hdbc, dbname, &odp);
        if (rc != sOKAY) sqlRaiseAt(psp, rc, dbname, pos);
    }
    const bool trigger = flags == ZSQL_PH_TRIGGER;
    // A recompile of a stored routine meets its own entry.
    if (psp->hstmt->recompile == 0 && entryExists(hdbc, trigger, dbname, name))
        sqlRaiseAt(psp, trigger ? eSQL_TRIGEXISTS : eSQL_DUPPROC, name, pos);
    auto *pd = kiv::tagNew<PROC_DATA>(psp->parsetag);
    if (pd == nullptr) sqlRaiseAt(psp, eNOMEMORY, nullptr, nullptr);
    pd->dbname = dbname != nullptr ? parseCopy(psp, dbname) : nullptr;
    pd->name = parseCopy(psp, name);
    // The spelling from the statement text is kept beside the lexed name. With no position, or
    // when the text there does not match, both are the same string.
    pd->nameWritten = pos != nullptr ? sqlTextAsWritten(psp, pd->name, pos) : pd->name;
    pd->odp = odp;
    // Statement granularity is the default; sscTrigGranularity replaces it when the trigger states
    // its own.
    pd->for_each = 's';
    pd->filename = parseCopy(psp, pos != nullptr ? pos->file : "");
    pd->lineno = pos != nullptr ? pos->line : 0;
    // From here routine() finds the data. The kind flag added to phase is what later bars OUT
    // parameters and result sets, and sscCreateProc removes it again.
    psp->proc_c = pd;
    psp->phase |= flags;
}

// Adds one parameter. The assertion that novars equals noargs requires all parameters to be
// declared before any other variable, so they fill slots 0 to noargs - 1, which is the range
// sscCreateProc copies as arguments.
void sscProcParam(PARSE_STATE *psp, int32_t mode, const YYSTYPE *name, uint64_t type) {
    PROC_DATA *pd = routine(psp);
    KIV_ASSERT(mode >= varIN_ARG && mode <= varINOUT_ARG && pd->novars == pd->noargs);
    if ((psp->phase & ZSQL_PH_FUNCTION) != 0 && mode != varIN_ARG)
        sqlRaiseAt(psp, eSQL_OUTARGS, name->tok.tid, &name->pos);
    kiv::expr::growFor(psp, pd->procvars, pd->maxvars, pd->novars, 5);
    VAR_DESCR &v = pd->procvars[pd->novars++];
    v = VAR_DESCR{};
    v.name = parseCopy(psp, name->tok.tid);
    v.vtype = mode;
    // The type word packs three values: the type code in bits 0 to 31, precision in bits 32 to 47
    // and scale in bits 48 to 63. With precision 10 and scale 2 the upper half is 0x0002000A; the
    // cast of type >> 32 keeps 10 and type >> 48 gives 2.
    v.type = static_cast<uint32_t>(type);
    v.prec = static_cast<uint16_t>(type >> 32);
    v.scale = static_cast<uint16_t>(type >> 48);
    pd->noargs = pd->novars;
}

// Maps a type name that arrives as a plain identifier to its type code, ignoring case. An unknown
// name raises a syntax error at its position, so a returned value is one from the table.
uint32_t sscDataTypeName(PARSE_STATE *psp, const YYSTYPE *name) {
    struct TypeName {
        const char *name;
        uint32_t type;
    };
    static constexpr TypeName kNames[] = {
        {"INT8", KIV_INT8},     {"INT16", KIV_INT16},    {"INT32", KIV_INT32},   {"INT64", KIV_INT64},
        {"UINT8", KIV_UINT8},   {"UINT16", KIV_UINT16},  {"UINT32", KIV_UINT32}, {"UINT64", KIV_UINT64},
        {"FLOAT32", KIV_FLOAT}, {"FLOAT64", KIV_DOUBLE}, {"TIMETZ", KIV_TIMETZ}, {"TIMESTAMPTZ", KIV_TIMESTAMPTZ},
    };
    for (const TypeName &t : kNames)
        if (strcasecmp(t.name, name->tok.tid) == 0) return t.type;
    sqlRaiseAt(psp, eSYNTAX, "data type", &name->pos);
}

// Uses the same packing as sscProcParam, type code low and precision from bit 32.
void sscProcReturns(PARSE_STATE *psp, uint64_t type) {
    PROC_DATA *pd = routine(psp);
    pd->rettype = static_cast<uint32_t>(type);
    pd->retprec = static_cast<uint16_t>(type >> 32);
}

void sscProcResultSets(PARSE_STATE *psp, int32_t n) {
    // The count is clamped to what 16 bits hold: -1 becomes 0 and 70000 becomes 65535, instead of
    // wrapping to an unrelated number.
    routine(psp)->result_sets = n < 0 ? 0 : static_cast<uint16_t>(n > UINT16_MAX ? UINT16_MAX : n);
}

PROC_DATA *sscProcData(PARSE_STATE *psp) { return routine(psp); }

char *sscProcCopy(PARSE_STATE *psp, const char *s) { return parseCopy(psp, s); }

// Adds a finished packet to the body and returns its statement number, counted from 0. The array
// keeps the pointer, not a copy, so the record must stay alive until sscCreateProc has copied it.
// Its size must be a multiple of 8, because packets are laid end to end in the routine packet.
uint16_t sscProcAppend(PARSE_STATE *psp, void *record, int32_t line) {
    PROC_DATA *pd = routine(psp);
    auto *hdr = static_cast<STMT_HDR *>(record);
    KIV_ASSERT(hdr != nullptr && hdr->pktsz % 8 == 0 && pd->currstmt == pd->nostmts);
    // Statement numbers are 16-bit in the jump records.
    if (pd->nostmts >= UINT16_MAX - 1) sqlRaiseAt(psp, eSQL_SYSTEM, "too many statements in routine", nullptr);
    // A line number already in the record wins; the caller's line is used when the record has
    // none.
    if (hdr->lineno < 1 && line > 0) hdr->lineno = line;
    kiv::expr::growFor(psp, pd->stmts, pd->maxstmts, pd->nostmts, 5);
    const uint16_t n = pd->nostmts;
    pd->stmts[pd->nostmts++] = hdr;
    pd->currstmt = pd->nostmts;
    return n;
}

// Returns the stored record itself, so a caller can still change fields in it, such as a jump
// target that becomes known later. The change reaches the routine packet if it is made before
// sscCreateProc copies the records.
void *sscProcRecord(PARSE_STATE *psp, uint16_t n) {
    PROC_DATA *pd = routine(psp);
    KIV_ASSERT(n < pd->nostmts);
    return pd->stmts[n];
}

// Adds a cleared variable and reports its slot number. The returned pointer is good until the next
// variable is added, since growth may move the array; the number stays valid.
VAR_DESCR *sscNewProcVar(PARSE_STATE *psp, uint16_t *number) {
    PROC_DATA *pd = routine(psp);
    if (pd->novars >= UINT16_MAX - 1) sqlRaiseAt(psp, eSQL_SYSTEM, "too many variables in routine", nullptr);
    kiv::expr::growFor(psp, pd->procvars, pd->maxvars, pd->novars, 5);
    *number = pd->novars;
    VAR_DESCR *v = &pd->procvars[pd->novars++];
    *v = VAR_DESCR{};
    // hiwvars records the largest count reached, so that maxvars in the packet covers the peak
    // even if novars is smaller by the end.
    if (pd->novars > pd->hiwvars) pd->hiwvars = pd->novars;
    return v;
}

// Notes a table that a transaction routine must lock at its start. The first reference fixes the
// database, and a reference to a different one is an error, so the entries need no database of
// their own.
void sscProcTableRef(PARSE_STATE *psp, const char *dbname, uint16_t tblNdx, uint32_t type, const YYTOKPOS *pos) {
    PROC_DATA *pd = routine(psp);
    PROC_TXNAL *tx = pd->txnal;
    KIV_ASSERT(tx != nullptr && dbname != nullptr && (type == lockREAD || type == lockWRITE));
    if (tx->dbname == nullptr)
        tx->dbname = parseCopy(psp, dbname);
    else if (strcasecmp(tx->dbname, dbname) != 0)
        sqlRaiseAt(psp, eSQL_MULTIDBTRANS, "table reference", pos);
    // Each table has one entry with its strongest lock. Reading table 4 and then writing it turns
    // the entry into a write: noRLocks goes from 1 to 0, noWLocks from 0 to 1 and norefs stays 1.
    // A read after a write changes nothing.
    for (uint16_t i = 0; i < tx->norefs; i++) {
        LOCK_ENTRY &e = tx->pTabRefs[i];
        if (e.tblNdx != tblNdx) continue;
        if (type == lockWRITE && e.type == lockREAD) {
            e.type = lockWRITE;
            tx->noRLocks--;
            tx->noWLocks++;
        }
        return;
    }
    kiv::expr::growFor(psp, tx->pTabRefs, tx->maxrefs, tx->norefs, 5);
    tx->pTabRefs[tx->norefs++] = LOCK_ENTRY{0, tblNdx, type};
    if (type == lockREAD)
        tx->noRLocks++;
    else
        tx->noWLocks++;
}

// Moves the packet just compiled in the statement handle into the routine's body. The handle is
// then reset, so the next body statement, and at the end the routine packet itself, can be
// installed in the same handle.
void sscProcStmt(PARSE_STATE *psp, const YYTOKPOS *pos) {
    PROC_DATA *pd = routine(psp);
    KIV_STMT hstmt = psp->hstmt;
    auto *hdr = static_cast<STMT_HDR *>(hstmt->stmtpkt);
    KIV_ASSERT(hdr != nullptr && hdr->stype == static_cast<uint32_t>(hstmt->stype) && hdr->pktsz % 8 == 0);
    // A query returns a result set, which a function, a trigger and a
    // handler have no caller to give to.
    if (hstmt->stype == sqlSELECT && ((psp->phase & (ZSQL_PH_FUNCTION | ZSQL_PH_TRIGGER)) != 0 || pd->active_hdlrs > 0))
        sqlRaiseAt(psp, eSQL_RESULTSET, nullptr, pos);
    // sscCreateProc reads this mark to reject a routine that modifies data without being declared
    // to do so.
    if (hstmt->stype == sqlINSERT || hstmt->stype == sqlUPDATE || hstmt->stype == sqlDELETE) pd->has_modstmts = 1;
    // A transaction routine locks the tables its statements use when its
    // transaction starts: the statement's own lock entries say which.
    if (pd->txnal != nullptr) {
        if (hstmt->stype == sqlSELECT)
            recordTableRefs(psp, static_cast<const SELECT_STMT *>(hstmt->stmtpkt), pos);
        else if (hstmt->stype == sqlINSERT || hstmt->stype == sqlUPDATE || hstmt->stype == sqlDELETE)
            recordTableRefs(psp, static_cast<const MOD_STMT *>(hstmt->stmtpkt), pos);
    }
    (void)sscProcAppend(psp, hdr, pos != nullptr ? pos->line : 0);
    // The body array now refers to the packet. Dropping the handle's pointer keeps a later
    // statement from treating it as its own.
    hstmt->stmtpkt = nullptr;
    hstmt->stmtsz = 0;
    hstmt->stype = sqlNOSTMT;
    hstmt->scode = sql_diagNA;
    hstmt->nocols = 0;
    psp->selstack = nullptr; // the statement's blocks are done with
}

// Builds the routine packet in two passes: the first measures each part and gives it a position,
// the second writes the parts there. Both must agree on which parts exist, their order and their
// lengths, so a part added to one has to be added to the other.
void sscCreateProc(PARSE_STATE *psp, uint32_t stype, int32_t flags) {
    PROC_DATA *pd = routine(psp);
    KIV_STMT hstmt = psp->hstmt;
    KIV_SQL hdbc = psp->hdbc;
    KIV_ASSERT(stype == sqlCRPROC || stype == sqlCRTRIG);
    KIV_ASSERT(pd->noargs <= pd->novars && pd->nostmts > 0);
    // Every block, IF and FOR must be closed by now, as an open one could still have jumps to fill
    // in.
    KIV_ASSERT(pd->blockstack == nullptr && pd->ifstack == nullptr && pd->forstack == nullptr);

    // The trigger flag is tested first, so triggers skip the check on modifying statements. A
    // routine without the trigger or MODIFIES flag is a reader, and one modifying statement in its
    // body is enough to refuse it.
    int32_t ptype = ptPROC_READ;
    if ((flags & ZSQL_PROC_TRIGGER) != 0)
        ptype = ptPROC_TRIG;
    else if ((flags & ZSQL_PROC_MODIFIES) != 0)
        ptype = ptPROC_MOD;
    else if (pd->has_modstmts != 0)
        sqlRaiseAt(psp, eSQL_MODIFIES, pd->name, nullptr);
    OPEN_DB *odp = routineDatabase(psp, pd);
    const char *dbname = odp->name != nullptr ? odp->name : "";

    // A trigger's WHEN test skips the action when it fails.
    if (pd->whenstmt != nullptr) static_cast<IF_STMT *>(pd->whenstmt)->gotostmt = pd->nostmts;

    // The names: UPDATE OF columns, else the connection's globals when the
    // body uses one.
    const char *filename = hstmt->fileName != nullptr && hstmt->fileName[0] != 0 ? hstmt->fileName : nullptr;
    // One list of names serves two uses, told apart by the counts: noucols for UPDATE OF columns,
    // noglobals for the connection's globals. The column list wins, so at most one of the counts
    // is non-zero.
    uint16_t noucols = 0;
    uint64_t varslen = 0;
    uint16_t noglobals = 0;
    for (const ZSQL_LIST *n = pd->upd_cols != nullptr ? pd->upd_cols->first : nullptr; n != nullptr; n = n->next) {
        varslen += textLen(static_cast<const char *>(n->obj));
        noucols++;
    }
    const auto *globals = static_cast<const VAR_DATA *>(hdbc->globals);
    if (noucols == 0 && pd->globalrefs != 0) {
        noglobals = hdbc->noglobals;
        for (uint16_t i = 0; i < noglobals; i++) varslen += textLen(globals[i].desc.name);
    }
    uint64_t argnmslen = 0;
    for (uint16_t i = 0; i < pd->noargs; i++) argnmslen += textLen(pd->procvars[i].name);
    uint64_t stmtslen = 0;
    for (uint16_t i = 0; i < pd->nostmts; i++) stmtslen += static_cast<const STMT_HDR *>(pd->stmts[i])->pktsz;
    const char *text = hstmt->stmtstr != nullptr ? hstmt->stmtstr : "";

    Layout l;
    // The routine name takes position 0. As it holds at least its terminator, later parts start
    // above 0, which leaves 0 free to mean that the file, table, OLD or NEW name is absent.
    l.place(textLen(pd->name));
    const uint32_t dbnmpos = l.place(textLen(dbname));
    const uint32_t filenmpos = filename != nullptr ? l.place(textLen(filename)) : 0;
    const uint32_t tabnmpos = pd->tabname != nullptr ? l.place(textLen(pd->tabname)) : 0;
    const uint32_t oldnmpos = pd->oldrow != nullptr ? l.place(textLen(pd->oldrow)) : 0;
    const uint32_t newnmpos = pd->newrow != nullptr ? l.place(textLen(pd->newrow)) : 0;
    const uint32_t varspos = l.place(varslen);
    const uint32_t argnmspos = l.place(argnmslen);
    // Names end at odd places, so the end is padded before the arrays of numbers and descriptors
    // that follow.
    l.align8();
    const uint32_t orefspos = l.place(uint64_t{sizeof(uint16_t)} * pd->no_oldrefs);
    const uint32_t nrefspos = l.place(uint64_t{sizeof(uint16_t)} * pd->no_newrefs);
    l.align8();
    const uint32_t argspos = l.place(uint64_t{sizeof(VAR_DESCR)} * pd->noargs);
    const PROC_TXNAL *tx = pd->txnal;
    const uint16_t nolocks = tx != nullptr ? tx->norefs : 0;
    // Only table numbers are stored for the locks, two bytes each. Whether a lock is a read or a
    // write follows from the order in which they are written below.
    const uint32_t lktabspos = l.place(uint64_t{sizeof(uint16_t)} * nolocks);
    l.align8();
    const uint32_t stmtspos = l.place(uint64_t{sizeof(STMT_DESCR)} * pd->nostmts);
    const uint32_t stmtpktspos = l.place(stmtslen);
    const uint32_t sqlstrpos = l.place(textLen(text));
    // The whole packet is rounded up to a multiple of 8: a head and data of 1001 bytes together
    // make a packet of 1008.
    const uint64_t size = (kHeadSize + l.end + 7) & ~uint64_t{7};

    auto *pkt = sscNewPacket<CRPROC_STMT>(psp, size);
    std::memcpy(pkt->ver, ZSQL_PROC_VERSION, sizeof pkt->ver);
    pkt->dbver = sch_dbver(odp->hDb->sch);
    pkt->ptype = ptype;
    pkt->rtype = pd->rettype;
    pkt->rprec = pd->retprec;
    pkt->determ = (flags & ZSQL_PROC_DETERMINISTIC) != 0 ? 1 : 0;
    pkt->result_sets = pd->result_sets;
    pkt->ttype = pd->trigtype;
    pkt->noucols = noucols;
    pkt->nooldcols = pd->no_oldrefs;
    pkt->nonewcols = pd->no_newrefs;
    pkt->foreachstmt = pd->for_each == 's' && stype == sqlCRTRIG ? 1 : 0;
    // Parameters and trigger columns raise novars without touching hiwvars, so the larger of the
    // two is the number of slots needed.
    pkt->maxvars = pd->hiwvars > pd->novars ? pd->hiwvars : pd->novars;
    pkt->maxcurs = pd->hiwcurs;
    pkt->maxhdlrs = pd->tothdlrs;
    pkt->maxnest = pd->maxblocks;
    pkt->noglobals = noglobals;
    pkt->noRLocks = tx != nullptr ? tx->noRLocks : 0;
    pkt->noWLocks = tx != nullptr ? tx->noWLocks : 0;
    pkt->noargs = pd->noargs;
    pkt->start_line = hstmt->lineNum != 0 ? hstmt->lineNum : 1;
    pkt->nostmts = pd->nostmts;
    pkt->stmtslen = static_cast<uint32_t>(stmtslen);
    pkt->sqlstrlen = static_cast<uint32_t>(textLen(text));
    pkt->dbnmpos = dbnmpos;
    pkt->filenmpos = filenmpos;
    pkt->tabnmpos = tabnmpos;
    pkt->oldnmpos = oldnmpos;
    pkt->newnmpos = newnmpos;
    pkt->varspos = varspos;
    pkt->argnmspos = argnmspos;
    pkt->orefspos = orefspos;
    pkt->nrefspos = nrefspos;
    pkt->argspos = argspos;
    pkt->lktabspos = lktabspos;
    pkt->stmtspos = stmtspos;
    pkt->stmtpktspos = stmtpktspos;
    pkt->sqlstrpos = sqlstrpos;
    pkt->systype = cpsysNULL;
    pkt->tag = hstmt->stmttag; // a holder beyond the statement copies it

    uint8_t *data = pkt->data;
    copyText(data, pd->name);
    copyText(data + dbnmpos, dbname);
    if (filename != nullptr) copyText(data + filenmpos, filename);
    if (pd->tabname != nullptr) copyText(data + tabnmpos, pd->tabname);
    if (pd->oldrow != nullptr) copyText(data + oldnmpos, pd->oldrow);
    if (pd->newrow != nullptr) copyText(data + newnmpos, pd->newrow);
    // This must take the same choice of columns or globals as the measuring pass, otherwise the
    // names would overrun varslen or leave a gap.
    uint8_t *at = data + varspos;
    if (noucols > 0) {
        for (const ZSQL_LIST *n = pd->upd_cols->first; n != nullptr; n = n->next)
            at = copyText(at, static_cast<const char *>(n->obj));
    } else {
        for (uint16_t i = 0; i < noglobals; i++) at = copyText(at, globals[i].desc.name);
    }
    at = data + argnmspos;
    for (uint16_t i = 0; i < pd->noargs; i++) at = copyText(at, pd->procvars[i].name);
    if (pd->no_oldrefs > 0) std::memcpy(data + orefspos, pd->oldrefs, sizeof(uint16_t) * pd->no_oldrefs);
    if (pd->no_newrefs > 0) std::memcpy(data + nrefspos, pd->newrefs, sizeof(uint16_t) * pd->no_newrefs);
    // Parameters are the first noargs variables, so one block copy takes them. Their names are
    // written separately at argnmspos in the same order, so the n-th name belongs to the n-th
    // descriptor.
    if (pd->noargs > 0) std::memcpy(data + argspos, pd->procvars, sizeof(VAR_DESCR) * pd->noargs);
    // The lock list: the tables read, then the tables written.
    at = data + lktabspos;
    // Two passes over the references sort them by lock type. For table 3 written, 5 read and 7
    // written the list becomes 5, 3, 7, and noRLocks = 1 tells where the writes begin.
    for (uint32_t want : {uint32_t{lockREAD}, uint32_t{lockWRITE}})
        for (uint16_t i = 0; i < nolocks; i++)
            if (tx->pTabRefs[i].type == want) {
                std::memcpy(at, &tx->pTabRefs[i].tblNdx, sizeof(uint16_t));
                at += sizeof(uint16_t);
            }
    // pktpos counts from stmtpktspos, not from the start of data. Packets of 48, 64 and 40 bytes
    // get positions 0, 48 and 112, and the final value 152 equals stmtslen.
    uint32_t pktpos = 0;
    for (uint16_t i = 0; i < pd->nostmts; i++) {
        const auto *h = static_cast<const STMT_HDR *>(pd->stmts[i]);
        STMT_DESCR d{};
        d.stype = static_cast<int32_t>(h->stype);
        d.pktsz = h->pktsz;
        d.pktpos = pktpos;
        // The descriptor is filled in a local variable and copied bytewise, so the write does not
        // depend on how the target is aligned.
        std::memcpy(data + stmtspos + sizeof(STMT_DESCR) * i, &d, sizeof d);
        std::memcpy(data + stmtpktspos + pktpos, h, h->pktsz);
        pktpos += h->pktsz;
    }
    copyText(data + sqlstrpos, text);

    sscInstallPacket(psp, pkt, stype, stype == sqlCRTRIG ? sql_diagCRTRIG : sql_diagCRPROC);
    KIV_ASSERT(pktValidate(pkt, pkt->pktsz) == sOKAY);
    // The packet holds the catalog's name; the C source of a procedure or
    // function is named after the name as written.
    KIV_ASSERT(hstmt->routineNameWritten == nullptr && strcasecmp(pd->nameWritten, pd->name) == 0);
    if (stype == sqlCRPROC) hstmt->routineNameWritten = kiv::tagStrdup(hstmt->stmttag, pd->nameWritten); // unwinds
    hstmt->nocols = 0;
    // The kind flags are cleared and proc_c is reset together. A later sscInitProc asserts that
    // proc_c is null, and a kind flag left behind would apply this routine's restrictions to the
    // next one.
    psp->phase &= ~(ZSQL_PH_PROCEDURE | ZSQL_PH_FUNCTION | ZSQL_PH_TRIGGER);
    psp->proc_c = nullptr;
    sscProcListing(hstmt, pkt);
}

// ---- triggers ---------------------------------------------------------------------

void sscTrigTable(PARSE_STATE *psp, int32_t event, ZSQL_LIST *cols, const YYSTYPE *db, const YYSTYPE *table) {
    // Settles the trigger's event, database and table. This must come before sscTrigColumns, which
    // needs the table name and the column count set here.
    PROC_DATA *pd = routine(psp);
    KIV_ASSERT(event >= TRIG_BEFORE_INSERT && event <= TRIG_AFTER_DELETE);
    // A column list makes sense for the two UPDATE events alone; with INSERT or DELETE the first
    // listed column is named in the error.
    if (cols != nullptr && event != TRIG_BEFORE_UPDATE && event != TRIG_AFTER_UPDATE)
        sqlRaiseAt(psp, eSQL_TRIGCOLLIST, static_cast<const char *>(cols->first->obj), &table->pos);
    // The table's qualifier may repeat the trigger's own database but not differ from it. If the
    // trigger was named without one, the qualifier supplies it.
    const char *qualifier = db != nullptr ? sqlNameAsWritten(psp, db) : nullptr;
    if (qualifier != nullptr && pd->dbname != nullptr && strcasecmp(qualifier, pd->dbname) != 0)
        sqlRaiseAt(psp, eSQL_TRIGDBMISMATCH, qualifier, &db->pos);
    if (pd->dbname == nullptr && qualifier != nullptr) pd->dbname = parseCopy(psp, qualifier);
    OPEN_DB *odp = nullptr;
    const KIV_RETCODE rc = pd->dbname != nullptr ? catOpenAndGetDbEntry(psp->hdbc, pd->dbname, &odp)
                                                 : catGetLastOpenDbEntry(psp->hdbc, &odp);
    if (rc != sOKAY || odp == nullptr || odp->hDb == nullptr)
        sqlRaiseAt(psp, rc < 0 ? rc : eDBNOTOPEN, pd->dbname, &table->pos);
    pd->odp = odp;
    SCH_TBL_INFO_C tbl = sch_find_table_by_name(odp->hDb->sch, table->tok.tid, nullptr);
    if (tbl == nullptr) sqlRaiseAt(psp, eTABNOTFOUND, table->tok.tid, &table->pos);
    pd->trigtype = event;
    pd->upd_cols = cols;
    // The name is taken from the schema rather than from the statement, so the packet carries the
    // catalog's spelling.
    pd->tabname = parseCopy(psp, sch_tbl_name(tbl));
    pd->tabndx = sch_tbl_index(tbl);
    uint16_t n = 0;
    // The active columns are counted by walking them; sscTrigColumns sizes the OLD and NEW
    // reference arrays from this number.
    forEachColumn(tbl, [&n](SCH_COL_INFO_C) { n++; });
    pd->nocols = n;
}

// An alias also decides whether that row is available: sscTrigColumns makes variables for a row
// only when it has been named, so aliases must be set before it runs.
void sscTrigAlias(PARSE_STATE *psp, int32_t kind, const YYSTYPE *name) {
    PROC_DATA *pd = routine(psp);
    (kind == varOLD ? pd->oldrow : pd->newrow) = parseCopy(psp, name->tok.tid);
}

// Turns the table's columns into the trigger's first variables, the OLD row before the NEW row.
// For columns a and b with UPDATE OF b and both rows named, the slots are OLD a, OLD b and NEW b,
// so noargs is 3.
void sscTrigColumns(PARSE_STATE *psp) {
    PROC_DATA *pd = routine(psp);
    KIV_ASSERT(pd->novars == 0 && pd->tabname != nullptr);
    SCH_TBL_INFO_C tbl = triggerTable(psp, pd);
    if (pd->oldrow != nullptr) forEachColumn(tbl, [psp](SCH_COL_INFO_C c) { trigColVar(psp, varOLD, c); });
    if (pd->newrow != nullptr) {
        if (pd->upd_cols == nullptr) {
            forEachColumn(tbl, [psp](SCH_COL_INFO_C c) { trigColVar(psp, varNEW, c); });
        } else {
            // With an OF list the NEW variables follow the order of that list, not the order of
            // columns in the table.
            for (const ZSQL_LIST *n = pd->upd_cols->first; n != nullptr; n = n->next) {
                const auto *colname = static_cast<const char *>(n->obj);
                SCH_COL_INFO_C found = nullptr;
                forEachColumn(tbl, [&found, colname](SCH_COL_INFO_C c) {
                    if (found == nullptr && strcasecmp(sch_col_name(c), colname) == 0) found = c;
                });
                if (found == nullptr) sqlRaiseAt(psp, eCOLNOTFOUND, colname, nullptr);
                trigColVar(psp, varNEW, found);
            }
        }
    } else if (pd->upd_cols != nullptr) {
        // The OF names are checked even when no NEW row is named.
        for (const ZSQL_LIST *n = pd->upd_cols->first; n != nullptr; n = n->next) {
            const auto *colname = static_cast<const char *>(n->obj);
            bool found = false;
            forEachColumn(tbl, [&found, colname](SCH_COL_INFO_C c) {
                found = found || strcasecmp(sch_col_name(c), colname) == 0;
            });
            if (!found) sqlRaiseAt(psp, eCOLNOTFOUND, colname, nullptr);
        }
    }
    // Column variables count as the trigger's arguments, so sscCreateProc writes them where a
    // procedure's parameters would go. Variables of the body are added after them.
    pd->noargs = pd->novars;
    // One element is allocated even for a count of zero, so a null result can only mean that
    // memory ran out.
    pd->oldrefs = kiv::tagNewArray<uint16_t>(psp->parsetag, pd->nocols > 0 ? pd->nocols : 1);
    pd->newrefs = kiv::tagNewArray<uint16_t>(psp->parsetag, pd->nocols > 0 ? pd->nocols : 1);
    if (pd->oldrefs == nullptr || pd->newrefs == nullptr) sqlRaiseAt(psp, eNOMEMORY, nullptr, nullptr);
}

// The choice reaches the packet as foreachstmt, which sscCreateProc sets for 's' and only when it
// builds a trigger.
void sscTrigGranularity(PARSE_STATE *psp, char kind) {
    KIV_ASSERT(kind == 'r' || kind == 's');
    routine(psp)->for_each = kind;
}

// ---- DROP ---------------------------------------------------------------------------

template <class R>
R *dropPacket(PARSE_STATE *psp, const char *dbname, const char *name) {
    // Lengths include the terminators, so the two names lie back to back in data, the object's
    // name at 0 and the database's after it. For the name "addr" the database name starts at 5.
    const size_t namelen = std::strlen(name) + 1;
    const size_t dblen = dbname != nullptr ? std::strlen(dbname) + 1 : 0;
    auto *pkt = sscNewPacket<R>(psp, sscRound8(offsetof(R, data) + namelen + dblen));
    pkt->if_exists = psp->if_exists != 0 ? 1 : 0;
    std::memcpy(pkt->data, name, namelen);
    if (dbname != nullptr) {
        // This position is at least 1 because of the name's terminator, so it cannot be confused
        // with the name's own position 0.
        pkt->dbnmpos = static_cast<uint32_t>(namelen);
        std::memcpy(pkt->data + namelen, dbname, dblen);
    }
    return pkt;
}

// Procedures and functions share one packet type, and fcn_flag tells which of them the statement
// named; a non-zero argument is stored as 1.
void sscDropProc(PARSE_STATE *psp, const char *dbname, const char *name, int16_t function) {
    auto *pkt = dropPacket<DRPROC_STMT>(psp, dbname, name);
    pkt->fcn_flag = function != 0 ? 1 : 0;
    sscInstallPacket(psp, pkt, sqlDRPROC, sql_diagDRPROC);
}

// Does not look the trigger up; the names and the if_exists flag simply travel in the packet.
void sscDropTrig(PARSE_STATE *psp, const char *dbname, const char *name) {
    auto *pkt = dropPacket<DRTRIG_STMT>(psp, dbname, name);
    sscInstallPacket(psp, pkt, sqlDRTRIG, sql_diagDRTRIG);
}
