// ddl_grammar.cpp - the value makers and statement steps of the DDL
// grammar's actions (ddl_grammar.h).
#include "ddl/grammar/ddl_grammar.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/types/bcd.h"
#include "ddl/actions/ddl_action_util.h"
#include "ddl/lexer/ddl_lexer.h"
#include "psp/kiv_assert.h"
#include "base/codec/uuid.h"

namespace kiv::ddl::grammar {

namespace {

// The parser's context pointer is the session itself. The cast checks nothing, so the parser must
// have been started with a KIV_DDL as its context.
KIV_DDL session(B_PYYCONTEXT ctx) { return static_cast<KIV_DDL>(ctx); }

// The makers write through the result with no null test, so they count on a failed allocation
// being raised rather than returned. The memory must also arrive zeroed: keySpec() and
// constraint() leave the name unset, and nameConstraint() later reads it to see whether one was
// given.
template <class T>
T *parseMem(KIV_DDL ddl) {
    return static_cast<T *>(ddlGetMem(ddl, ddl->parsetag, sizeof(T)));
}

// Everything but status and type starts at zero. The makers then fill in the payload, and set len
// only for types whose size the type alone does not settle or that are held by pointer.
KIV_VALUE valueOf(KIV_TYPE type) {
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = type;
    return v;
}

// A value of the given type with x, known to fit, in the payload member.
template <auto Member, class T>
KIV_VALUE typed(KIV_TYPE type, T x) {
    KIV_VALUE v = valueOf(type);
    using Field = std::remove_reference_t<decltype(v.vt.*Member)>;
    // The cast narrows silently, so the range must be tested before the call, as unsignedLiteral()
    // and negativeLiteral() do.
    v.vt.*Member = static_cast<Field>(x);
    return v;
}

constexpr uint16_t kMaxDecimalDigits = 32;
// The largest value a uint16_t holds: whatever passes a test against it can be cast to 16 bits
// without loss.
constexpr uint64_t kMaxSize = 65535;
// Room for the text of an error production next to what was expected, and
// the expected tokens named before "...".
constexpr size_t kInfoRoom = 128;
// expected() asks the parser for one code more than this, so a ninth code tells it that the list
// is longer than what it shows.
constexpr size_t kExpectedShown = 8;

// A terminal as a syntax error names it, or NULL for one it leaves out.
const char *tokenName(int32_t code) {
    // The punctuation the grammar uses, each as it is written.
    static constexpr const char *kChars[] = {"'!'", "'%'", "'('", "')'", "'*'", "'+'", "','", "'-'", "'.'",
                                             "'/'", "';'", "'<'", "'='", "'>'", "'?'", "'['", "']'"};
    // Codes 1 to 127 are the characters themselves. name[1] is the character between the
    // apostrophes, so code 40 finds "'('".
    if (code > 0 && code < 128) {
        for (const char *name : kChars)
            if (name[1] == static_cast<char>(code)) return name;
        // A character missing from the table gets no name, and expected() then drops it from the
        // message.
        return nullptr;
    }
    switch (code) {
        case TK_IDENT:
            return "a name";
        case TK_INTEGER_LIT:
            return "an integer";
        case TK_DECIMAL_LIT:
            return "a decimal number";
        case TK_DOUBLE_LIT:
            return "a floating-point number";
        case TK_STRING_LIT:
            return "a string";
        case TK_BINARY_LIT:
            return "a binary literal";
        case TK_END_OF_TEXT:
            return "the end of the statement";
        case TK_FUNCTION:
            return "a function";
        default:
            return ddlKeywordTokenName(code);
    }
}

} // namespace

// ---- errors ---------------------------------------------------------------------

void raise(B_PYYCONTEXT ctx, KIV_RETCODE code, const char *info, const YYTOKPOS &pos) {
    KIV_DDL ddl = session(ctx);
    // The first raise after a syntax error is its error production's: it
    // says what the parser expected.
    char text[sizeof ddl->syntaxExpected + kInfoRoom];
    // expected() left its text in the session before the error production ran. With info "foo" and
    // "expected ';'" the message becomes "foo; expected ';'"; with no info the expected text
    // stands alone.
    if (ddl->syntaxExpected[0] != '\0') {
        // The sizes add up: at most 125 characters of info, 2 for "; ", and the expected text with
        // its terminator, which together stay one byte below the size of text.
        if (info != nullptr && info[0] != '\0')
            (void)psp_snprintf(text, sizeof text, "%.*s; %s", static_cast<int>(kInfoRoom - 3), info,
                               ddl->syntaxExpected); // fits: both parts are bounded
        else
            (void)psp_snprintf(text, sizeof text, "%s", ddl->syntaxExpected);
        // Emptied before the raise, since control does not come back here; otherwise the next
        // error in the session would carry this statement's expectations.
        ddl->syntaxExpected[0] = '\0';
        info = text;
    }
    (void)DDL_RAISE(ddl, code, info, &pos); // unwinds to the statement
    // The grammar runs only inside a statement, whose frame the raise
    // unwinds to; a raise that returns would leave the parser in a state it
    // cannot continue from.
    KIV_ASSERT_MSG(false, "a DDL grammar action ran outside a statement");
    // Keeps the [[noreturn]] promise should the assertion let control through. Callers such as
    // sizedCharType() have no return after a raise and depend on it.
    std::abort();
}

void syntaxError(B_PYYCONTEXT ctx, const YYTOKPOS &pos) {
    // Only the token's text is passed here; raise() adds what expected() stored, if there is
    // anything.
    raise(ctx, eDDL_SYNTAX, b_lexGetTokString(session(ctx)->hLex), pos);
}

void expected(B_PYYCONTEXT ctx, const int16_t *states, size_t count) {
    KIV_DDL ddl = session(ctx);
    int32_t codes[kExpectedShown + 1];
    // Room for nine codes is offered though eight are shown; the ninth only decides whether ",
    // ..." is added.
    const size_t n = b_yyExpected(ddl->yypdata->yytab, states, count, codes, kExpectedShown + 1);
    size_t named = 0;
    const char *names[kExpectedShown + 1];
    // Packs the tokens that have a name to the front of names, so named may be smaller than n. The
    // second bound keeps the reads within codes even if n is larger than the array.
    for (size_t i = 0; i < n && i <= kExpectedShown; ++i)
        if (const char *name = tokenName(codes[i]); name != nullptr) names[named++] = name;
    char *out = ddl->syntaxExpected;
    const size_t room = sizeof ddl->syntaxExpected;
    out[0] = '\0';
    // The buffer is already empty at this point, so raise() will report its info unchanged.
    if (named == 0) return;
    size_t used = static_cast<size_t>(psp_snprintf(out, room, "expected %s", named == 1 ? "" : "one of "));
    // used grows by what psp_snprintf returns. The test against room comes before each write, so
    // out + used stays inside the buffer and room - used cannot wrap around.
    for (size_t i = 0; i < named && i < kExpectedShown && used < room; ++i)
        used += static_cast<size_t>(psp_snprintf(out + used, room - used, "%s%s", i == 0 ? "" : ", ", names[i]));
    // This looks at the codes found, not at those named: nine codes of which two have no name give
    // seven names followed by ", ...".
    if (n > kExpectedShown && used < room) (void)psp_snprintf(out + used, room - used, ", ..."); // cut to the room
    KIV_ASSERT(strlen(out) < room);
}

// ---- names and lists ---------------------------------------------------------------

QUALID_TOK qualified(const char *qual, const char *id) {
    // The const is cast away only to fit the token's fields; both strings are shared with the
    // caller, not copied.
    return QUALID_TOK{const_cast<char *>(qual), const_cast<char *>(id)};
}

// The list header is returned by value, but it holds obj by pointer, so obj has to live as long as
// the list. keep() exists for objects that would not.
DDL_LIST newList(B_PYYCONTEXT ctx, void *obj) {
    DDL_LIST list{};
    AddToList(session(ctx), &list, obj);
    return list;
}

void append(B_PYYCONTEXT ctx, DDL_LIST *list, void *obj) { AddToList(session(ctx), list, obj); }

SORT_COL sortColumn(const char *id, int64_t order) {
    // Only the sign of order counts: -1 gives KIV_REVERSE and 1 gives KIV_FORWARD, both marked as
    // specified.
    return SORT_COL{const_cast<char *>(id), order < 0 ? KIV_REVERSE : KIV_FORWARD, order != 0 ? KIV_TRUE : KIV_FALSE};
}

// Lists hold pointers, while a sort column travels through the grammar by value. The copy is
// shallow: the column's name still points at the caller's string.
SORT_COL *keep(B_PYYCONTEXT ctx, const SORT_COL &col) {
    auto *copy = parseMem<SORT_COL>(session(ctx));
    *copy = col;
    return copy;
}

// ---- literals ------------------------------------------------------------------------

KIV_VALUE textLiteral(const char *text) {
    KIV_VALUE v = valueOf(KIV_CHAR);
    v.vt.cv = text;
    // The length counts the terminator, so 'abc' has length 4 and the empty string length 1.
    v.len = strlen(text) + 1;
    return v;
}

// The tests run from narrow to wide, with the signed type first at each width, so their order
// decides the type: 127 is KIV_INT8, 128 is KIV_UINT8, 256 is KIV_INT16 and 40000 is KIV_UINT16.
KIV_VALUE unsignedLiteral(uint64_t n) {
    if (n <= INT8_MAX) return typed<&KIV_COLUMN::i8v>(KIV_INT8, n);
    if (n <= UINT8_MAX) return typed<&KIV_COLUMN::u8v>(KIV_UINT8, n);
    if (n <= INT16_MAX) return typed<&KIV_COLUMN::i16v>(KIV_INT16, n);
    if (n <= UINT16_MAX) return typed<&KIV_COLUMN::u16v>(KIV_UINT16, n);
    if (n <= INT32_MAX) return typed<&KIV_COLUMN::i32v>(KIV_INT32, n);
    if (n <= UINT32_MAX) return typed<&KIV_COLUMN::u32v>(KIV_UINT32, n);
    if (n <= INT64_MAX) return typed<&KIV_COLUMN::i64v>(KIV_INT64, n);
    return typed<&KIV_COLUMN::u64v>(KIV_UINT64, n);
}

KIV_VALUE negativeLiteral(B_PYYCONTEXT ctx, uint64_t n, const YYTOKPOS &pos) {
    // 2^63 negates to the smallest 64-bit integer, which fits.
    constexpr uint64_t kMagnitudeOfMin = static_cast<uint64_t>(INT64_MAX) + 1u;
    if (n > kMagnitudeOfMin) raise(ctx, eINVLITERAL, "value doesn't fit into int64_t", pos);
    // 2^63 is handled apart because it has no positive int64_t counterpart to negate; every
    // smaller magnitude can be cast first and negated afterwards.
    const int64_t x = n == kMagnitudeOfMin ? INT64_MIN : -static_cast<int64_t>(n);
    // Each type reaches one further below zero than above it: 128 becomes -128 and is still
    // KIV_INT8, while 129 becomes -129 and needs KIV_INT16.
    if (x >= INT8_MIN) return typed<&KIV_COLUMN::i8v>(KIV_INT8, x);
    if (x >= INT16_MIN) return typed<&KIV_COLUMN::i16v>(KIV_INT16, x);
    if (x >= INT32_MIN) return typed<&KIV_COLUMN::i32v>(KIV_INT32, x);
    return typed<&KIV_COLUMN::i64v>(KIV_INT64, x);
}

KIV_VALUE doubleLiteral(double d) {
    KIV_VALUE v = valueOf(KIV_DOUBLE);
    v.vt.dv = d;
    return v;
}

KIV_VALUE decimalLiteral(B_PYYCONTEXT ctx, const KIV_BCD_T *dec, bool negate) {
    KIV_VALUE v = valueOf(KIV_BCD);
    v.len = sizeof(KIV_BCD_T);
    // Without a sign the value points at the caller's decimal. A negated one is written to fresh
    // memory in the parse tag, so the source decimal keeps its sign.
    if (!negate) {
        v.vt.bcd = dec;
        return v;
    }
    auto *neg = parseMem<KIV_BCD_T>(session(ctx));
    if (kiv_bcdChgSign(dec, neg) != sOKAY) { // the lexer made a valid decimal
        KIV_ASSERT_MSG(false, "a decimal literal could not change its sign");
        kiv_bcdCopy(dec, neg);
    }
    v.vt.bcd = neg;
    return v;
}

KIV_VALUE binaryLiteral(const BIN_VAL &bin) {
    KIV_VALUE v = valueOf(KIV_BINARY);
    v.vt.pv = bin.data;
    // The length is the byte count as given; unlike textLiteral() nothing is added for a
    // terminator.
    v.len = bin.len;
    return v;
}

KIV_VALUE boolLiteral(bool b) {
    KIV_VALUE v = valueOf(KIV_BOOL);
    v.vt.bv = b ? KIV_TRUE : KIV_FALSE;
    return v;
}

KIV_VALUE uuidLiteral(B_PYYCONTEXT ctx, const char *text, const YYTOKPOS &pos) {
    // The value holds only a pointer to the UUID, so the UUID needs memory that outlives this
    // call.
    auto *uuid = parseMem<KIV_UUID_T>(session(ctx));
    if (kiv_uuidFromString(text, uuid) != sOKAY) raise(ctx, eINVLITERAL, "invalid uuid/uuid specification", pos);
    KIV_VALUE v = valueOf(KIV_UUID);
    v.vt.uuid = uuid;
    v.len = sizeof(KIV_UUID_T);
    return v;
}

KIV_VALUE dateTimeLiteral(B_PYYCONTEXT ctx, KIV_TYPE type, const char *text, const YYTOKPOS &pos) {
    KIV_VALUE v = valueOf(type);
    const KIV_RETCODE rc = kiv::ddl::parseDateTime(session(ctx), type, text, &v);
    // The code raised is the one parseDateTime() gave, so different kinds of bad text can be told
    // apart; the text itself goes along as info.
    if (rc != sOKAY) raise(ctx, rc, text, pos);
    return v;
}

KIV_VALUE nullLiteral() {
    KIV_VALUE v{};
    // columnClauses() tests this status, not the type, to recognise a NULL default.
    v.status = vsNULL;
    v.type = KIV_NOVAL;
    return v;
}

// The type alone carries the meaning and the payload stays zero. The status is vsOKAY, so
// columnClauses() treats a marker as a default with a value and sets it before NOT NULL.
KIV_VALUE marker(KIV_TYPE type) { return valueOf(type); }

char *checkText(B_PYYCONTEXT ctx, const YYTOKPOS &pos) {
    char *text = b_lexExprGet(session(ctx)->hLex);
    if (text == nullptr) raise(ctx, eNOMEMORY, "CHECK clause", pos);
    return text;
}

// ---- declared types -------------------------------------------------------------------

DATA_TYPE scalarType(KIV_TYPE type, uint16_t elts) { return DATA_TYPE{type, elts, 0, 0}; }

DATA_TYPE decimalType(B_PYYCONTEXT ctx, int nargs, uint64_t prec, uint64_t scale, const YYTOKPOS &pos) {
    // With no arguments both precision and scale take the maximum of 32.
    if (nargs == 0) return DATA_TYPE{KIV_BCD, 0, kMaxDecimalDigits, kMaxDecimalDigits};
    if (prec > kMaxDecimalDigits) raise(ctx, eRANGE, "precision", pos);
    if (nargs == 2 && scale > kMaxDecimalDigits) raise(ctx, eRANGE, "scale", pos);
    // The range tests above make both casts lossless, as 32 fits even the 8-bit scale. With one
    // argument scale is ignored: DECIMAL(10) gives precision 10 and scale 0.
    return DATA_TYPE{KIV_BCD, 0, static_cast<uint16_t>(prec), static_cast<uint8_t>(nargs == 2 ? scale : 0)};
}

uint16_t arraySize(B_PYYCONTEXT ctx, uint64_t n, const YYTOKPOS &pos) {
    // Tested before the cast, since 65536 would otherwise turn into 0.
    if (n > kMaxSize) raise(ctx, eDDL_SYNTAX, "array size too large", pos);
    return static_cast<uint16_t>(n);
}

uint16_t precision(B_PYYCONTEXT ctx, uint64_t n, const YYTOKPOS &pos) {
    // sizedCharType() reads 0 as no length written, so a written zero is refused here rather than
    // passing for a missing one.
    if (n == 0) raise(ctx, eDDL_BADVARPREC, "precision cannot be zero", pos);
    if (n > kMaxSize) raise(ctx, eDDL_BADVARPREC, "precision too large", pos);
    return static_cast<uint16_t>(n);
}

DATA_TYPE sizedCharType(B_PYYCONTEXT ctx, KIV_TYPE type, uint16_t n, const YYTOKPOS &pos) {
    const bool binary = type == KIV_BINARY || type == KIV_VARBINARY;
    if (n != 0) {
        // A character length counts the terminator too; the declared
        // length is at most 65535, so the sum stays within 16 bits but one.
        const uint32_t prec = binary ? n : n + 1u;
        // CHAR(10) is stored with 11. A character length of 65535 comes to 65536 and is refused,
        // while a binary type may have the full 65535.
        if (prec > UINT16_MAX) raise(ctx, eDDL_BADVARPREC, "precision too large", pos);
        return DATA_TYPE{type, 0, static_cast<uint16_t>(prec), 0};
    }
    // Without a length only CHAR and WCHAR have a meaning, that of a single scalar. The other
    // types are errors, and their cases do not fall into one another because raise() never
    // returns.
    switch (type) {
        case KIV_CHAR:
            return DATA_TYPE{KIV_INT8, 0, 0, 0}; // one byte
        case KIV_WCHAR:
            return DATA_TYPE{KIV_UINT32, 0, 0, 0}; // one wide character
        case KIV_BINARY:
            raise(ctx, eDDL_BINLEN, "BINARY", pos);
        case KIV_VARBINARY:
            raise(ctx, eDDL_BINLEN, "VARBINARY", pos);
        case KIV_WVARCHAR:
            raise(ctx, eDDL_VARCHARLEN, "WVARCHAR", pos);
        default:
            raise(ctx, eDDL_VARCHARLEN, "VARCHAR", pos);
    }
}

DATA_TYPE timeType(KIV_TYPE plain, KIV_TYPE withZone, uint16_t prec, bool zone) {
    return DATA_TYPE{zone ? withZone : plain, 0, prec, 0};
}

// ---- keys, references and constraints -------------------------------------------------------

KEY_DATA *keySpec(B_PYYCONTEXT ctx, KIV_KEY_TYPE type, KIV_KEY_METHOD method) {
    // Name and columns are not set here; createIndex(), for one, fills in the columns later.
    auto *key = parseMem<KEY_DATA>(session(ctx));
    key->type = type;
    key->method = method;
    return key;
}

REF_DATA *refSpec(B_PYYCONTEXT ctx, const char *pktab, const DDL_LIST &pkcols, const DDL_LIST &sortcols,
                  const TRIG_ACT &actions) {
    auto *ref = parseMem<REF_DATA>(session(ctx));
    ref->pktab = const_cast<char *>(pktab);
    // Both lists are copied as headers only; their elements stay shared with the caller's lists.
    ref->pkcols = pkcols;
    ref->sortcols = sortcols;
    ref->on_upd = actions.on_upd;
    ref->on_del = actions.on_del;
    return ref;
}

// The parts that a kind of constraint does not use are passed as null: virtualColumn() gives only
// a key, with neither text nor reference. The name is set afterwards.
CONSTR_DATA *constraint(B_PYYCONTEXT ctx, CONSTR_TYPE type, char *text, KEY_DATA *key, REF_DATA *ref) {
    auto *con = parseMem<CONSTR_DATA>(session(ctx));
    con->type = type;
    con->t = text;
    con->key = key;
    con->ref = ref;
    return con;
}

void nameConstraint(B_PYYCONTEXT ctx, CONSTR_DATA *con, char *name, const YYTOKPOS &pos) {
    if (con == nullptr) return; // CONSTRAINT n NULL names nothing
    // A second name is refused instead of replacing the first, and the error carries the rejected
    // name.
    if (con->name != nullptr) raise(ctx, eDDL_CONSTRNAME, name, pos);
    con->name = name;
}

void columnConstraint(B_PYYCONTEXT ctx, const CONSTR_DATA *con, const YYTOKPOS &pos) {
    if (con != nullptr) ddlSetColumnConstraint(session(ctx), con, &pos);
}

void tableConstraint(B_PYYCONTEXT ctx, const CONSTR_DATA *con, const YYTOKPOS &pos) {
    ddlSetTableConstraint(session(ctx), con, &pos);
}

DISP_SPEC display(B_PYYCONTEXT ctx, uint64_t width, char *format, const YYTOKPOS &pos) {
    // The limit is that of the 16-bit width field, so the cast below cannot cut the value.
    if (width > kMaxSize) raise(ctx, eDDL_DISPLAY, "width too large", pos);
    return DISP_SPEC{format, static_cast<uint16_t>(width)};
}

// ---- statements ----------------------------------------------------------------------------

void columnClauses(B_PYYCONTEXT ctx, bool notNull, KIV_VALUE *def, const DISP_SPEC *disp, const YYTOKPOS &pos) {
    KIV_DDL ddl = session(ctx);
    // A default value goes first: a column added to a table with rows
    // holds it in every row by then, so that NOT NULL finds no NULL there.
    // A NULL default comes after NOT NULL, which it then conflicts with.
    const bool valueFirst = def != nullptr && def->status != vsNULL;
    // For NOT NULL DEFAULT 5 the default 5 is set here and NOT NULL follows. For NOT NULL DEFAULT
    // NULL this step is skipped and the default waits until after the constraint.
    if (valueFirst) ddlSetColumnDefault(ddl, def, &pos);
    if (notNull) {
        // Unlike those made by constraint(), this one lives on the stack and is gone after the
        // block, so ddlSetColumnConstraint() must not hold on to the pointer.
        CONSTR_DATA con{};
        con.type = ctNOTNULL;
        ddlSetColumnConstraint(ddl, &con, &pos);
    }
    if (def != nullptr && !valueFirst) ddlSetColumnDefault(ddl, def, &pos);
    if (disp != nullptr) ddlSetColumnDisplay(ddl, disp->width, disp->format, &pos);
}

void createDomain(B_PYYCONTEXT ctx, const char *name, const YYSTYPE &type, KIV_VALUE *def, const char *check,
                  const DISP_SPEC *disp) {
    ddlCreateDomain(session(ctx), name, &type.tok.dtype, def, check, disp, &type.pos);
}

void rowidColumn(B_PYYCONTEXT ctx, const char *name, const YYTOKPOS &pos) {
    const DATA_TYPE rowid{KIV_ROWID, 0, 0, 0};
    ddlAddColumnAsType(session(ctx), name, &rowid, &pos);
}

void virtualColumn(B_PYYCONTEXT ctx, const char *name, const DATA_TYPE &type, bool primary, const YYTOKPOS &pos,
                   const YYTOKPOS &keyPos) {
    KIV_DDL ddl = session(ctx);
    // The column has to be added first: the constraint call below names no column and applies to
    // the current one.
    ddlAddColumnAsType(ddl, name, &type, &pos);
    if (!primary) return;
    CONSTR_DATA *con =
        constraint(ctx, ctPRIMARY, nullptr, keySpec(ctx, KIV_KEY_TYPE_PRIMARY, KIV_KEY_METHOD_VIRTUAL), nullptr);
    ddlSetColumnConstraint(ddl, con, &keyPos);
}

void maxRows(B_PYYCONTEXT ctx, uint64_t n, const YYTOKPOS &pos) {
    KIV_DDL ddl = session(ctx);
    KIV_ASSERT(ddl->curTab != nullptr && ddl->curTab->ti != nullptr); // the table being created
    SCH_TBL_INFO ti = ddl->curTab->ti;
    // Zero is turned away before the schema call, so that it gets an error of its own naming the
    // table.
    if (n == 0) raise(ctx, eDDL_MAXROWSVALUE, ti->name, pos);
    const KIV_RETCODE rc = sch_tbl_set_max_rows(ti, static_cast<KIV_SLOT>(n));
    if (rc != sOKAY) raise(ctx, rc, ti->name, pos);
}

void noMaxRows(B_PYYCONTEXT ctx, const YYTOKPOS &pos) {
    KIV_DDL ddl = session(ctx);
    // The table name is only used for the message, so a missing current table gives an error
    // without a name instead of an assertion, unlike maxRows().
    raise(ctx, eDDL_NOMAXROWS, ddl->curTab != nullptr && ddl->curTab->ti != nullptr ? ddl->curTab->ti->name : nullptr,
          pos);
}

void resolveForwardRefs(B_PYYCONTEXT ctx) {
    KIV_DDL ddl = session(ctx);
    KIV_ASSERT(ddl->curTab != nullptr && ddl->curTab->ti != nullptr && ddl->curTab->newTable);
    SCH_TBL_INFO ti = ddl->curTab->ti;
    // The search starts afresh on each pass because the pass changes the list; the loop ends when
    // no entry for this table's name is left.
    while (FORWARD_REF *f = ddlFindForwardRef(ddl, ti->name)) {
        // Taken off the list first: binding it may leave it waiting again
        // (a self reference whose key comes later), as a new entry.
        ddlRemoveForwardRef(ddl, f);
        // A failure is raised where the reference was written.
        YYTOKPOS at{};
        // at starts zeroed and at most its size less one is copied, so the file name stays
        // terminated even when it is cut.
        if (f->file != nullptr) memcpy(at.file, f->file, strnlen(f->file, sizeof at.file - 1));
        at.line = f->line;
        at.column = f->column;
        // f is still read here and in the assertion below although it is off the list, so
        // ddlRemoveForwardRef() must unlink the entry without releasing it.
        CheckRef(ddl, ti, f->ref, f->nopkcols, &f->pkcols, KIV_FALSE, &at);
        // Not allowed to wait again, it is bound or the statement is over:
        // the loop takes each waiting reference once.
        KIV_ASSERT(f->ref->ri->refkey != nullptr && f->ref->ri->reftab == ti);
    }
}

void tableTail(B_PYYCONTEXT ctx, const YYTOKPOS &pos) {
    KIV_DDL ddl = session(ctx);
    DDL_TABLE *tab = ddl->curTab;
    // The end of a CREATE TABLE may come without a fresh real table to finish; a virtual table or
    // one that is not new is left alone.
    if (tab == nullptr || tab->ti == nullptr || !tab->newTable || tab->ti->type == KIV_TABLE_VIRTUAL) return;
    // Without a createTable callback there is no engine to tell, and the table is not finalized
    // here either.
    if (ddl->dynamicFcns == nullptr || ddl->dynamicFcns->createTable == nullptr) return;
    // Finalizing comes before the callback, so the engine is never handed a table whose finalizing
    // failed.
    if (ddlFinalizeTable(ddl, tab) != sOKAY) raise(ctx, eDDL_ERRORS, tab->ti->name, pos); // raised already
    (void)DDL_CALL_DYNAMIC(ddl, createTable, tab->ti->name, &pos, tab->ti);
}

void alterTail(B_PYYCONTEXT ctx) {
    KIV_DDL ddl = session(ctx);
    DDL_TABLE *tab = ddl->curTab;
    // Unlike tableTail() this asks neither for a new table nor for a callback, so an altered table
    // is finalized in either case.
    if (tab == nullptr || tab->ti == nullptr || tab->ti->type == KIV_TABLE_VIRTUAL) return;
    if (ddlFinalizeTable(ddl, tab) != sOKAY) raise(ctx, eDDL_ERRORS, tab->ti->name, YYTOKPOS{}); // raised already
}

void createIndex(B_PYYCONTEXT ctx, KEY_DATA *index, const QUALID_TOK &table, const DDL_LIST &cols,
                 const YYTOKPOS &pos) {
    KIV_DDL ddl = session(ctx);
    // Makes the indexed table the current one, which ddlSetTableConstraint() below then works on.
    ddlAlterTable(ddl, table.qual, table.id, &pos);
    KIV_ASSERT(ddl->curTab != nullptr && ddl->curTab->ti != nullptr); // found, or the statement is over
    // Saved before the field is cleared, because it moves over to the constraint made below.
    char *name = index->name;
    index->name = nullptr; // the index's name is the constraint's
    index->cols = cols;
    // The cast works only while each index key type has the same number as its matching constraint
    // type; renumbering either enum would create the wrong kind of constraint.
    CONSTR_DATA *con = constraint(ctx, static_cast<CONSTR_TYPE>(index->type), nullptr, index, nullptr);
    con->name = name;
    ddlSetTableConstraint(ddl, con, &pos);
}

void dropIndex(B_PYYCONTEXT ctx, const char *db, const char *table, const char *name, const YYTOKPOS &pos) {
    KIV_DDL ddl = session(ctx);
    // The table is made current only when one was written. Otherwise db is ignored and the drop
    // goes by the index name alone.
    if (table != nullptr) ddlAlterTable(ddl, db, table, &pos);
    ddlDropTableConstraint(ddl, name, &pos);
}

} // namespace kiv::ddl::grammar
