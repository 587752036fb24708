/*
 * expr_listing.cpp - reading expression code back: the value record reader
 * the evaluator shares, the opcode names of the debug listing, the
 * instruction decoder and segment check, and the listing text.
 *
 * The decoder trusts nothing in the bytes: every length is checked against
 * what is left of the segment before it is used.
 */
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "base/containers/strbuilder.h"
#include "base/types/typeinfo.h"
#include "kivbcd.h"
#include "kivuuid.h"
#include "psp/kiv_assert.h"
#include "psp/psp_format.h"
#include "psp/tag_new.h"
#include "sql/compiler/expr_code.h"
#include "sql/sql_expr.h"

namespace {

// The listing texts of the opcodes the compiler writes.
struct OpName {
    // The key the table is sorted by; sscCodeOpName searches on it.
    uint8_t op;
    const char *text;
};

// Entries stand in order of opcode value, not of name. The table is also the decoder's list of
// valid opcodes: one without an entry here makes sscCodeDecodeAt return eDBCORRUPTED, so a new
// opcode needs its row.
constexpr OpName kOpNames[] = {
    {OP_NOOP, "no op"},
    {OP_ADD, "add"},
    {OP_SUB, "sub"},
    {OP_MULT, "mult"},
    {OP_DIV, "div"},
    {OP_CHGSIGN, "chg sign"},
    {OP_CAT, "cat"},
    {OP_MODULO, "mod"},
    {OP_SCALAR, "scalar"},
    {OP_AGG, "aggregate"},
    {OP_AGGDIST, "aggregate distinct"},
    {OP_SYSUDF, "system udf"},
    {OP_UDF, "udf"},
    {OP_IF, "if"},
    {OP_CONVERT, "convert"},
    {OP_CONVERT_FMT, "convert formatted"},
    {OP_CAST, "cast"},
    {OP_EQ, "eq"},
    {OP_NE, "ne"},
    {OP_LT, "lt"},
    {OP_LE, "le"},
    {OP_GT, "gt"},
    {OP_GE, "ge"},
    {OP_STAREQ, "star eq"},
    {OP_LIKE, "like"},
    {OP_BETWEEN, "between"},
    {OP_IN, "in"},
    {OP_BETWEENSYM, "between symmetric"},
    {OP_SUBQUERY, "subquery"},
    {OP_NOTIS, "is not null"},
    {OP_NOTBETWEEN, "not between"},
    {OP_NOTIN, "not in"},
    {OP_IS, "is null"},
    {OP_NOTLIKE, "not like"},
    {OP_NOTBETWEENSYM, "not between symmetric"},
    {OP_WHERE_BEGIN, "where"},
    {OP_HAVING_BEGIN, "having"},
    {OP_AND, "and"},
    {OP_SKIPIF_0, "skipif 0"},
    {OP_OR, "or"},
    {OP_SKIPIF_1, "skipif 1"},
    {OP_FOUND, "found"},
    {OP_NOTFOUND, "not found"},
    {OP_READ, "read"},
    {OP_STORE, "store"},
    {OP_VALUE, "value"},
    {OP_OREAD, "outer ref read"},
    {OP_ARRAYREF, "array reference"},
    {OP_ARRAY, "array"},
    {OP_FETCH, "fetch"},
    {OP_ARRAYELT, "array element"},
    {OP_DONECASE, "done case"},
    {OP_ENDCASE, "end case"},
    {OP_END, "end"},
};

constexpr bool opNamesAscending() {
    for (size_t i = 1; i < sizeof kOpNames / sizeof kOpNames[0]; i++) {
        // Strict ascent between neighbours covers the whole table, and >= refuses a duplicate as
        // well as a wrong order.
        if (kOpNames[i - 1].op >= kOpNames[i].op) return false;
    }
    return true;
}
static_assert(opNamesAscending(), "the opcode names are sorted and unique");

uint32_t getU32(const uint8_t *p) {
    uint32_t x;
    // Copied rather than read through a cast, because fields follow one-byte opcodes and can start
    // at any address. The bytes are taken in the machine's own order.
    std::memcpy(&x, p, sizeof x);
    return x;
}

int16_t getI16(const uint8_t *p) {
    int16_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// The type's name without its KIV_ prefix.
const char *typeName(KIV_TYPE type) {
    const char *s = b_typeGetStr(type);
    // Types for which the type table gives an empty name are named here; whatever is left shows as
    // "?".
    if (*s == 0) {
        switch (type) {
            case KIV_SUBQUERY:
                return "SUBQUERY";
            case KIV_OUTERREF:
                return "OUTERREF";
            case KIV_AUTOGEN:
                return "AUTOGEN";
            case KIV_WCHAR_UTF8:
                return "WCHAR_UTF8";
            case KIV_WVARCHAR_UTF8:
                return "WVARCHAR_UTF8";
            case KIV_WCLOB_UTF8:
                return "WCLOB_UTF8";
            case KIV_DEFAULT_AUTO:
                return "DEFAULT_AUTO";
            case KIV_DEFAULT_CURRENT:
                return "DEFAULT_CURRENT";
            case KIV_DEFAULT_CURRDATE:
                return "DEFAULT_CURRDATE";
            case KIV_DEFAULT_CURRTIME:
                return "DEFAULT_CURRTIME";
            case KIV_DEFAULT_CURRTIMESTAMP:
                return "DEFAULT_CURRTIMESTAMP";
            default:
                return "?";
        }
    }
    // KIV_INT32 becomes INT32; a name without the prefix passes unchanged.
    return std::strncmp(s, "KIV_", 4) == 0 ? s + 4 : s;
}

const char *statusName(VAL_STATUS status) {
    // Indexed by the status value, so the order must follow VAL_STATUS up to vsERROR.
    static constexpr const char *kNames[] = {"noval", "okay",     "null",     "current", "auto",
                                             "empty", "truncate", "dataloss", "error"};
    // The unsigned cast turns a negative status into a large number, so one comparison guards both
    // ends of the table.
    return static_cast<uint32_t>(status) <= vsERROR ? kNames[status] : "?";
}

// Moves *at past the n characters psp_snprintf reported, as far as the
// buffer (size bytes, kept terminated) held them.
void advance(size_t size, size_t *at, int n) {
    // With size 16, *at 10 and n 9 the sum 19 is cut to 15, the place of the terminator; later
    // additions then have one byte left and add no text. A negative n leaves *at alone. size must
    // not be 0, or size - 1 wraps.
    if (n > 0) *at = std::min(*at + static_cast<size_t>(n), size - 1);
}

} // namespace

// Appends formatted text to buf (size bytes) at *at (at most size - 1).
#define LIST_ADD(buf, size, at, ...) advance((size), (at), psp_snprintf((buf) + *(at), (size) - *(at), __VA_ARGS__))

namespace {

// One fixed-size scalar of the type, n bytes at p.
void addScalar(char *buf, size_t size, size_t *at, KIV_TYPE type, const uint8_t *p, size_t n) {
    KIV_COLUMN c{};
    KIV_ASSERT(n <= sizeof c);
    // The source lies at any alignment inside the segment, so it is copied before a typed member
    // is read.
    std::memcpy(&c, p, n);
    switch (type) {
        case KIV_BOOL:
            LIST_ADD(buf, size, at, "%" PRId32, c.bv);
            break;
        case KIV_INT8:
            LIST_ADD(buf, size, at, "%d", c.i8v);
            break;
        case KIV_UINT8:
            LIST_ADD(buf, size, at, "%u", c.u8v);
            break;
        case KIV_INT16:
            LIST_ADD(buf, size, at, "%d", c.i16v);
            break;
        case KIV_UINT16:
            LIST_ADD(buf, size, at, "%u", c.u16v);
            break;
        case KIV_INT32:
            LIST_ADD(buf, size, at, "%" PRId32, c.i32v);
            break;
        // Dates and times are listed as their raw stored numbers, not as calendar text.
        case KIV_UINT32:
        case KIV_DATE:
        case KIV_TIME:
            LIST_ADD(buf, size, at, "%" PRIu32, c.u32v);
            break;
        case KIV_INT64:
            LIST_ADD(buf, size, at, "%" PRId64, c.i64v);
            break;
        case KIV_UINT64:
        case KIV_ROWID:
        case KIV_TIMESTAMP:
            LIST_ADD(buf, size, at, "%" PRIu64, c.u64v);
            break;
        case KIV_FLOAT:
            // Nine significant digits are enough to read a float back exactly, as seventeen are
            // for a double below.
            LIST_ADD(buf, size, at, "%.9g", static_cast<double>(c.fv));
            break;
        case KIV_DOUBLE:
            LIST_ADD(buf, size, at, "%.17g", c.dv);
            break;
        case KIV_TIMETZ:
            // The plus flag forces a sign, which also separates the two numbers: time 3600 with
            // zone 60 prints 3600+60.
            LIST_ADD(buf, size, at, "%" PRIu32 "%+d", c.tmzv.time, c.tmzv.tz);
            break;
        // A fixed-size type added without a case of its own would also end up here and be shown as
        // a 16-bit number.
        default: // the reference types
            LIST_ADD(buf, size, at, "%d", c.i16v);
            break;
    }
}

// Walks from the instruction at pos towards target; true when an
// instruction starts exactly there, with the instructions stepped over in
// *steps.
bool landsOn(const uint8_t *code, size_t len, size_t pos, size_t target, size_t *steps) {
    size_t n = 0;
    // With a 3-byte instruction at 10, target 13 is reached after one step, while target 12 is
    // overshot to 13 and fails the final comparison. A target equal to pos succeeds with 0 steps,
    // and one equal to len is reached without decoding there.
    while (pos < target) {
        EXPR_INSTR ins;
        if (sscCodeDecodeAt(code, len, pos, &ins) != sOKAY) return false;
        pos += ins.len;
        n++;
    }
    *steps = n;
    return pos == target;
}

// The offset a checked jump lands on.
size_t jumpTarget(const EXPR_INSTR &ins) { return size_t{ins.pos} + ins.len + static_cast<uint16_t>(ins.operand); }

} // namespace

// A record is a status byte, a 32-bit element count at offset 1, a 32-bit type at offset 5, then
// the payload. rec->data points into buf, so buf must outlive the record. After an error rec may
// be partly filled.
KIV_RETCODE sscValueRecordRead(const uint8_t *buf, size_t len, EXPR_VALREC *rec) {
    // The length test comes first so that the header bytes exist, and the status is bounded before
    // it is cast to the enumeration.
    if (len < EXPR_VALREC_HEAD || buf[0] > vsERROR) return eDBCORRUPTED;
    rec->status = static_cast<VAL_STATUS>(buf[0]);
    rec->elts = getU32(buf + 1);
    const uint32_t type = getU32(buf + 5);
    size_t fixed = 0;
    // Status, type and count together decide the payload's form. The functions that later turn a
    // record into a value or text ask the same question, so all three agree on how data is to be
    // read.
    const EXPR_PAYLOAD kind = sscValueRecordShape(rec->status, type, rec->elts, &fixed);
    if (kind == exprPayloadBad) return eDBCORRUPTED;
    rec->type = static_cast<KIV_TYPE>(type); // a code of the enumeration: the shape knows it
    const uint8_t *p = buf + EXPR_VALREC_HEAD;
    const size_t left = len - EXPR_VALREC_HEAD;
    size_t used = 0;
    rec->data = p;
    switch (kind) {
        case exprPayloadBad:
            return eDBCORRUPTED;
        case exprPayloadNone:
            rec->datalen = 0;
            break;
        case exprPayloadText: {
            // The search stops at the end of the segment. The terminator is part of the length:
            // the text ab gives datalen 3.
            const void *end = std::memchr(p, 0, left);
            if (end == nullptr) return eDBCORRUPTED;
            rec->datalen = static_cast<size_t>(static_cast<const uint8_t *>(end) - p) + 1;
            used = rec->datalen;
            break;
        }
        case exprPayloadBinary: {
            if (left < sizeof(uint16_t)) return eDBCORRUPTED;
            uint16_t n;
            std::memcpy(&n, p, sizeof n);
            // Subtracting on the left cannot wrap, since left was just found to hold the prefix.
            // With left 5 and n 4, 3 < 4 refuses the record.
            if (left - sizeof n < n) return eDBCORRUPTED;
            rec->data = p + sizeof n;
            rec->datalen = n;
            // The prefix counts as consumed but not as data: n 4 gives datalen 4 and uses 6 bytes.
            used = sizeof n + n;
            break;
        }
        case exprPayloadFixed:
        case exprPayloadPointed:
            if (left < fixed) return eDBCORRUPTED;
            rec->datalen = fixed;
            used = fixed;
            break;
    }
    // The decoder steps over the record by this length. Bytes after it are no error, because len
    // usually reaches to the end of the segment.
    rec->reclen = EXPR_VALREC_HEAD + used;
    return sOKAY;
}

// Expects a record filled by sscValueRecordRead. Text, binary and pointed values keep pointing
// into the record's bytes, which must therefore outlive v; only fixed payloads are copied.
void sscValueRecordValue(const EXPR_VALREC *rec, KIV_VALUE *v) {
    *v = KIV_VALUE{};
    v->status = rec->status;
    v->type = rec->type;
    v->elts = rec->elts;
    size_t fixed = 0;
    switch (sscValueRecordShape(rec->status, rec->type, rec->elts, &fixed)) {
        case exprPayloadBad:
        case exprPayloadNone:
            break;
        case exprPayloadText:
            v->vt.cv = reinterpret_cast<const char *>(rec->data);
            v->len = rec->datalen;
            break;
        case exprPayloadBinary:
            v->vt.pv = rec->data;
            v->len = rec->datalen;
            break;
        case exprPayloadFixed:
            std::memcpy(&v->vt, rec->data, rec->datalen);
            break;
        case exprPayloadPointed:
            v->vt.pv = rec->data;
            // Of the pointed values only a single decimal gets a length; the others keep the 0
            // from the reset above.
            if (rec->type == KIV_BCD && rec->elts == 0) v->len = rec->datalen;
            break;
    }
}

// Binary search over the half-open range lo to hi. NULL means the opcode is unknown, and the
// decoder relies on that answer to refuse it.
const char *sscCodeOpName(uint8_t op) {
    size_t lo = 0;
    size_t hi = sizeof kOpNames / sizeof kOpNames[0];
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (kOpNames[mid].op == op) return kOpNames[mid].text;
        if (kOpNames[mid].op < op) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

// The operand of these three is a forward distance in bytes, which checkSegment follows; other
// operands are not treated as positions.
bool sscCodeOpIsJump(uint8_t op) { return op == OP_SKIPIF_0 || op == OP_SKIPIF_1 || op == OP_DONECASE; }

// An instruction is an opcode byte followed by a value record, a 16-bit operand or nothing. Only
// the one at pos is examined, so a jump's target is not verified here. After an error *ins may be
// partly filled.
KIV_RETCODE sscCodeDecodeAt(const uint8_t *code, size_t len, size_t pos, EXPR_INSTR *ins) {
    // Besides guarding the read of code[pos], this keeps positions and lengths within the 32-bit
    // fields of EXPR_INSTR.
    if (pos >= len || len > UINT32_MAX) return eDBCORRUPTED;
    const uint8_t op = code[pos];
    if (sscCodeOpName(op) == nullptr) return eDBCORRUPTED;
    *ins = EXPR_INSTR{};
    ins->pos = static_cast<uint32_t>(pos);
    ins->op = op;
    const size_t left = len - pos - 1;
    size_t operandLen = 0;
    // Tested before the odd-opcode rule below, because these two carry a whole record whatever
    // their lowest bit says.
    if (op == OP_VALUE || op == OP_OREAD) {
        KIV_TRY(sscValueRecordRead(code + pos + 1, left, &ins->val));
        // An outer reference must be a single, non-array KIV_OUTERREF value with status okay.
        if (op == OP_OREAD && (ins->val.type != KIV_OUTERREF || ins->val.status != vsOKAY || ins->val.elts != 0)) {
            return eDBCORRUPTED;
        }
        operandLen = ins->val.reclen;
    } else if ((op & 1) != 0) {
        if (left < sizeof(int16_t)) return eDBCORRUPTED;
        ins->operand = getI16(code + pos + 1);
        // Jumps only go forward, so a distance is 0 to 32767.
        if (sscCodeOpIsJump(op) && ins->operand < 0) return eDBCORRUPTED;
        operandLen = sizeof(int16_t);
    }
    // At least 1, so the loops that advance by it always make progress.
    ins->len = static_cast<uint32_t>(1 + operandLen);
    KIV_ASSERT(pos + ins->len <= len);
    return sOKAY;
}

namespace {

// Decodes every instruction; each jump must land on an instruction, or with
// openEnd also at the very end of the segment.
KIV_RETCODE checkSegment(const uint8_t *code, size_t len, bool openEnd, size_t *count) {
    // An empty segment passes with a count of 0. *count is written only on success.
    size_t n = 0;
    for (size_t pos = 0; pos < len; n++) {
        EXPR_INSTR ins;
        KIV_TRY(sscCodeDecodeAt(code, len, pos, &ins));
        // Moved on before the jump test, since a distance counts from the byte after the jump.
        pos += ins.len;
        if (sscCodeOpIsJump(ins.op)) {
            // A 3-byte jump at 20 with operand 7 targets 30, and the walk there starts at 23.
            const size_t target = jumpTarget(ins);
            size_t steps = 0;
            // The target must be a real instruction start, not the middle of an operand, hence the
            // decoding walk instead of a plain range test.
            if (target > len || (target == len && !openEnd) || !landsOn(code, len, pos, target, &steps)) {
                return eDBCORRUPTED;
            }
        }
    }
    if (count != nullptr) *count = n;
    return sOKAY;
}

} // namespace

KIV_RETCODE sscCodeCheck(const uint8_t *code, size_t len, size_t *count) {
    // No instruction starts at the end of a complete segment, so a jump there is refused.
    return checkSegment(code, len, false, count);
}

// For a piece of code that others may follow: in one of 12 bytes a jump to 12 is accepted here,
// though sscCodeCheck refuses it.
KIV_RETCODE sscCodeCheckExpr(const uint8_t *code, size_t len) { return checkSegment(code, len, true, nullptr); }

void sscValueRecordText(const EXPR_VALREC *rec, char *buf, size_t size) {
    // There is no room even for a terminator, and advance needs a size above 0.
    if (size == 0) return;
    buf[0] = 0;
    size_t at = 0;
    LIST_ADD(buf, size, &at, "%s", typeName(rec->type));
    size_t fixed = 0;
    const EXPR_PAYLOAD kind = sscValueRecordShape(rec->status, rec->type, rec->elts, &fixed);
    if (rec->elts > 0) LIST_ADD(buf, size, &at, "[%" PRIu32 "]", rec->elts);
    // Any other status is shown by name in place of the payload, as in INT32 null.
    if (rec->status != vsOKAY) {
        LIST_ADD(buf, size, &at, " %s", statusName(rec->status));
        return;
    }
    switch (kind) {
        case exprPayloadBad:
        case exprPayloadNone:
            break;
        case exprPayloadText:
            // Printing with %s depends on the terminator that sscValueRecordRead found inside the
            // segment.
            LIST_ADD(buf, size, &at, " '%s'", reinterpret_cast<const char *>(rec->data));
            break;
        case exprPayloadBinary:
            LIST_ADD(buf, size, &at, " X'");
            // Once the buffer is full the remaining rounds add nothing, so long data is cut, not
            // overrun.
            for (size_t i = 0; i < rec->datalen; i++) LIST_ADD(buf, size, &at, "%02X", rec->data[i]);
            LIST_ADD(buf, size, &at, "'");
            break;
        case exprPayloadFixed:
            LIST_ADD(buf, size, &at, " ");
            addScalar(buf, size, &at, rec->type, rec->data, rec->datalen);
            break;
        case exprPayloadPointed:
            if (rec->elts > 0) {
                // The width of one element: three INT32 elements in 12 bytes give 4, and the text
                // reads INT32[3] {1, 2, 3}.
                const size_t w = rec->datalen / rec->elts;
                LIST_ADD(buf, size, &at, " {");
                for (uint32_t i = 0; i < rec->elts; i++) {
                    if (i > 0) LIST_ADD(buf, size, &at, ", ");
                    addScalar(buf, size, &at, rec->type, rec->data + w * i, w);
                }
                LIST_ADD(buf, size, &at, "}");
            } else if (rec->type == KIV_BCD) {
                KIV_BCD_T bcd;
                std::memcpy(&bcd, rec->data, sizeof bcd);
                char text[80];
                size_t out = 0;
                if (kiv_bcdToString(&bcd, KIV_FALSE, text, sizeof text, &out) >= sOKAY) {
                    LIST_ADD(buf, size, &at, " %s", text);
                } else {
                    // This function returns no status, so a decimal that cannot be converted is
                    // marked in the text itself.
                    LIST_ADD(buf, size, &at, " (bad decimal)");
                }
            } else if (rec->type == KIV_UUID) {
                KIV_UUID_T uuid;
                std::memcpy(&uuid, rec->data, sizeof uuid);
                char text[40];
                (void)kiv_uuidToString(&uuid, text, sizeof text, KIV_FALSE); // 40 bytes always hold it
                LIST_ADD(buf, size, &at, " %s", text);
            } else {
                // Every remaining pointed type is read as a packed timestamp with zone; another
                // such type would need its own branch before this one.
                KIV_PACKED_TIMESTAMPTZ_T ts;
                std::memcpy(&ts, rec->data, sizeof ts);
                LIST_ADD(buf, size, &at, " %" PRIu32 ":%" PRIu32 "%+d", ts.date, ts.time, ts.tz);
            }
            break;
    }
}

// On success the caller owns *text, allocated under tag. If the check or the creation of the
// string fails, *text is not touched.
KIV_RETCODE sscCodeListing(const uint8_t *code, size_t len, uint32_t flags, PSP_MEMTAG tag, char **text) {
    // Checking the whole segment first lets the loop below treat decoding and jump targets as
    // certain.
    KIV_TRY(sscCodeCheck(code, len, nullptr));
    B_STR out = nullptr;
    KIV_TRY(b_strCreate(&out, nullptr, tag));
    KIV_RETCODE rc = sOKAY;
    const bool offsets = (flags & EXPR_LIST_OFFSETS) != 0;
    size_t n = 0;
    for (size_t pos = 0; pos < len && rc == sOKAY; n++) {
        EXPR_INSTR ins;
        rc = sscCodeDecodeAt(code, len, pos, &ins);
        KIV_ASSERT(rc == sOKAY); // the segment was checked
        pos += ins.len;
        char line[512];
        size_t at = 0;
        line[0] = 0;
        if (offsets) {
            LIST_ADD(line, sizeof line, &at, "%5" PRIu32 "  %s", ins.pos, sscCodeOpName(ins.op));
        } else {
            LIST_ADD(line, sizeof line, &at, "#%zu %s", n, sscCodeOpName(ins.op));
        }
        if (ins.op == OP_VALUE || ins.op == OP_OREAD) {
            // Smaller than line on purpose: a value cut at 399 characters still leaves room for
            // the number, the opcode name and the newline.
            char val[400];
            sscValueRecordText(&ins.val, val, sizeof val);
            LIST_ADD(line, sizeof line, &at, " %s", val);
        } else if (sscCodeOpIsJump(ins.op)) {
            size_t steps = 0;
            // pos is already past the jump, so steps counts the instructions that the jump skips.
            const bool lands = landsOn(code, len, pos, jumpTarget(ins), &steps);
            KIV_ASSERT(lands);
            (void)lands;
            if (offsets) {
                LIST_ADD(line, sizeof line, &at, " -> %zu", jumpTarget(ins));
            } else {
                // n + 1 is the instruction after the jump: jump #4 skipping 2 lands on #7.
                LIST_ADD(line, sizeof line, &at, " -> #%zu", n + 1 + steps);
            }
        } else if ((ins.op & 1) != 0) {
            LIST_ADD(line, sizeof line, &at, " %d", ins.operand);
        }
        LIST_ADD(line, sizeof line, &at, "\n");
        // A failed append ends the loop through its rc condition, and the string is still
        // destroyed below.
        rc = b_strAppend(out, line);
    }
    if (rc == sOKAY) {
        const char *s = b_strString(out);
        *text = s != nullptr ? kiv::tagStrdup(tag, s) : nullptr;
        // A missing string and a failed copy are both reported as lack of memory, with *text left
        // NULL.
        if (*text == nullptr) rc = eNOMEMORY;
    }
    b_strDestroy(out);
    return rc;
}
