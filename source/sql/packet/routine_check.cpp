// routine_check.cpp - the layout check of the statement records of routine
// bodies other than the expression-carrying ones (stmt_packet.h):
// declarations, handlers, BEGIN, END, jumps, cursor statements, SIGNAL,
// GET DIAGNOSTICS and dynamic SQL, and the statement numbers they name
// inside their routine.
//
// As in packet_check.cpp, fields are copied out of the bytes before use and
// every position and count is tested against the record's own size first;
// a cursor's SELECT packet is handed back to the packet check.
#include <cstring>
#include <type_traits>

#include "base/types/value.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "sql/packet/stmt_packet.h"
#include "sql/zsql_routine.h"

namespace {
namespace routine_check {

constexpr KIV_RETCODE kBad = eDBCORRUPTED;

// Copies a T out of the record at pos, whatever its alignment. The bounds are only asserted, so a
// caller must already have tested the position with fits, or against fixedSize, and refused the
// record if it failed; a damaged packet should end in kBad, not in this assertion.
template <class T>
T field(const uint8_t *p, uint64_t size, uint64_t pos) {
    static_assert(std::is_trivially_copyable_v<T>);
    KIV_ASSERT(pos <= size && sizeof(T) <= size - pos);
    (void)size;
    T v;
    std::memcpy(&v, p + pos, sizeof v);
    return v;
}

// The subtraction runs only once pos <= size is known, so it cannot wrap, and pos + len is never
// formed. With size 40, pos 32 takes a len of 8 but not 9, and pos 48 fails before 40 - 48 could
// become a huge number.
bool fits(uint64_t size, uint64_t pos, uint64_t len) { return pos <= size && len <= size - pos; }

// A NUL-terminated text at pos that ends before end.
bool textAt(const uint8_t *p, uint64_t pos, uint64_t end) {
    // No record size is known here, so end has to lie within the record before the call. The pos <
    // end test keeps end - pos from wrapping and refuses an empty range; a lone terminator still
    // counts as a text, so empty names pass.
    return pos < end && std::memchr(p + pos, 0, end - pos) != nullptr;
}

// n NUL-terminated texts one after another from pos, ending before end.
bool textsAt(const uint8_t *p, uint64_t pos, uint64_t end, uint32_t n) {
    // A count of zero succeeds without reading anything. Each text takes at least its terminator,
    // so an inflated n runs out of range and fails after at most end - pos rounds.
    for (uint32_t i = 0; i < n; i++) {
        if (!textAt(p, pos, end)) return false;
        // The strlen is bounded because textAt has just found a terminator before end. The texts
        // "ab" and "c" starting at 10 move pos to 13 and then to 15; with end at 13 the second one
        // is refused.
        pos += std::strlen(reinterpret_cast<const char *>(p + pos)) + 1;
    }
    return true;
}

// Used for the conditions of a handler and for that of SIGNAL and RESIGNAL. The sqlstate
// characters are examined only when the type is condSQLSTATE; for the other types nothing in v is
// tested.
bool condOk(const COND_VALUE &c) {
    if (c.type < condUNSPECD || c.type > condNAMED) return false;
    // A state is five characters and its terminator at most.
    return c.type != condSQLSTATE || std::memchr(c.v.sqlstate, 0, sizeof c.v.sqlstate) != nullptr;
}

// Applied to the variable references of FETCH and EXECUTE. PREPARE makes the same test on its own
// vtype, where 0 has a meaning of its own.
bool refOk(const VAR_REF &r) { return r.type == KIV_PROCVAR || r.type == KIV_GLOBALVAR; }

// The bytes of a record's fixed part, tail placeholder included (every
// packet of the record, rounded up to 8, holds them); a type without a
// record here is refused.
uint64_t fixedSize(uint32_t stype) {
    switch (stype) {
        case sqlDECLAREVAR:
            return sizeof(DECLARE_VAR_STMT);
        case sqlDECLARECOND:
            return sizeof(DECLARE_COND_STMT);
        case sqlDECLARECUR:
            return sizeof(DECLARE_CUR_STMT);
        case sqlDECLAREHLR:
            return sizeof(HANDLER_STMT);
        case sqlBEGIN:
            return sizeof(BEGIN_STMT);
        case sqlEND:
            return sizeof(END_STMT);
        case sqlGOTO:
            return sizeof(GOTO_STMT);
        case sqlCUROPEN:
        case sqlCURCLOSE:
            return sizeof(OPEN_CLOSE_CUR_STMT);
        case sqlCURFETCH:
            return sizeof(FETCH_STMT);
        case sqlSIGNAL:
        case sqlRESIGNAL:
            return sizeof(SIGNAL_STMT);
        case sqlGETDIAGS:
            return sizeof(GET_DIAGS_STMT);
        case sqlPREPARE:
            return sizeof(PREPARE_STMT);
        case sqlEXECUTE:
            return sizeof(EXECUTE_STMT);
        case sqlDEALLOC:
            return sizeof(DEALLOC_STMT);
        default:
            // No real record reaches this size, so the single size test at the start of
            // pktCheckRoutineRecord also turns away types not listed here. A new record type needs
            // a case in this switch as well as in that function.
            return UINT64_MAX;
    }
}

} // namespace routine_check
} // namespace

using namespace routine_check;

// Called from checkPacket, which has already cut size down to the packet's own pktsz. The header's
// type selects the least size and then the tests of that record. depth is not compared with a
// limit here, only handed on for a cursor's query. Statement numbers are left to
// pktCheckRoutineTargets, since the routine's statement count is not known here.
KIV_RETCODE pktCheckRoutineRecord(const uint8_t *p, uint64_t size, uint32_t depth, PKT_NESTED_CHECK nested) {
    if (size < sizeof(STMT_HDR)) return kBad;
    const auto hdr = field<STMT_HDR>(p, size, 0);
    // Every record holds its fixed part at least.
    if (size < fixedSize(hdr.stype)) return kBad;
    switch (hdr.stype) {
        case sqlDECLAREVAR: {
            constexpr uint64_t kData = offsetof(DECLARE_VAR_STMT, data);
            if (size < kData) return kBad;
            const auto r = field<DECLARE_VAR_STMT>(p, size, 0);
            // A defltpos of 0 means there is no default value, and the names may then run to the
            // end of the record; otherwise they must end before the value.
            const uint64_t names = r.defltpos != 0 ? kData + r.defltpos : size;
            // defltpos has not been tested yet, so the scan is cut off at size. If the default
            // were placed at 5000 in a record of 96 bytes, the names would be searched up to 96
            // only, and the fits test below would then refuse the record.
            if (!textsAt(p, kData, names > size ? size : names, r.novars)) return kBad;
            if (r.defltpos == 0) return sOKAY;
            if (!fits(size, kData + r.defltpos, sizeof(KIV_VALUE))) return kBad;
            // The value's payload follows it.
            const auto v = field<KIV_VALUE>(p, size, kData + r.defltpos);
            uint64_t payload = 0;
            // Only character and binary values take their length from the value itself; the other
            // classes have a fixed payload, or none.
            switch (kiv::typeClass(v.type)) {
                case kiv::kClassChar:
                case kiv::kClassBinary:
                    payload = v.len;
                    break;
                case kiv::kClassDecimal:
                    payload = sizeof(KIV_BCD_T);
                    break;
                case kiv::kClassUuid:
                    payload = sizeof(KIV_UUID_T);
                    break;
                default:
                    payload = v.type == KIV_TIMESTAMPTZ ? sizeof(KIV_PACKED_TIMESTAMPTZ_T) : 0;
                    break;
            }
            // The payload is required only when the status is vsOKAY. A value with another status
            // passes with just its KIV_VALUE present, whatever length it states.
            if (v.status == vsOKAY && !fits(size, kData + r.defltpos + sizeof(KIV_VALUE), payload)) return kBad;
            return sOKAY;
        }
        case sqlDECLARECOND: {
            const auto r = field<DECLARE_COND_STMT>(p, size, 0);
            if (r.vtype < varCONDSTATE || r.vtype > varCONDUSER) return kBad;
            if (std::memchr(r.sqlstate, 0, sizeof r.sqlstate) == nullptr) return kBad;
            return textAt(p, offsetof(DECLARE_COND_STMT, name), size) ? sOKAY : kBad;
        }
        case sqlDECLARECUR: {
            constexpr uint64_t kData = offsetof(DECLARE_CUR_STMT, data);
            if (size < kData) return kBad;
            const auto r = field<DECLARE_CUR_STMT>(p, size, 0);
            if (r.with_return != 0 && r.with_return != 1) return kBad;
            const uint64_t varnms = kData + r.varnmspos;
            // Positions in the record count from data, but the multiple-of-8 tests below apply to
            // the offset from the start of the record.
            const uint64_t vars = kData + r.varspos;
            const uint64_t sel = kData + r.selpos;
            if (!textAt(p, kData, varnms) || r.varnmspos > r.varspos || vars % 8 != 0 ||
                !fits(size, vars, uint64_t{sizeof(VAR_DESCR)} * r.novars) ||
                sel < vars + uint64_t{sizeof(VAR_DESCR)} * r.novars || sel % 8 != 0 || !fits(size, sel, 16))
                return kBad;
            if (!textsAt(p, varnms, vars, r.novars)) return kBad;
            // The query gets all the bytes left in the record, and checkPacket narrows them to the
            // query's own pktsz. Passing depth + 1 makes a cursor's query count towards
            // PKT_MAX_NESTING like any other nested packet.
            return nested(p + sel, size - sel, depth + 1, sqlSELECT);
        }
        case sqlDECLAREHLR: {
            constexpr uint64_t kConds = offsetof(HANDLER_STMT, conds);
            if (size < kConds) return kBad;
            const auto r = field<HANDLER_STMT>(p, size, 0);
            // The two statement numbers can only be compared with each other here;
            // pktCheckRoutineTargets later ties currstmt to the handler's real place in the
            // routine. A handler without conditions is refused.
            if (r.type < hdlrCONTINUE || r.type > hdlrEXIT || r.noconds == 0 || r.nextstmt <= r.currstmt ||
                !fits(size, kConds, uint64_t{sizeof(COND_VALUE)} * r.noconds))
                return kBad;
            for (uint32_t i = 0; i < r.noconds; i++)
                if (!condOk(field<COND_VALUE>(p, size, kConds + sizeof(COND_VALUE) * i))) return kBad;
            return sOKAY;
        }
        case sqlBEGIN: {
            const auto r = field<BEGIN_STMT>(p, size, 0);
            if (r.type < beginSIMPLE || r.type > beginTRANS || r.handler < hdlrNONE || r.handler > hdlrEXIT)
                return kBad;
            return textAt(p, offsetof(BEGIN_STMT, label), size) ? sOKAY : kBad;
        }
        case sqlEND: {
            const auto r = field<END_STMT>(p, size, 0);
            if (r.handler < hdlrNONE || r.handler > hdlrEXIT) return kBad;
            return textAt(p, offsetof(END_STMT, label), size) ? sOKAY : kBad;
        }
        case sqlGOTO:
            // The size test at the top is all that can be done here; the jump target is tested in
            // pktCheckRoutineTargets.
            return sOKAY;
        case sqlCUROPEN:
        case sqlCURCLOSE:
            return textAt(p, offsetof(OPEN_CLOSE_CUR_STMT, name), size) ? sOKAY : kBad;
        case sqlCURFETCH: {
            constexpr uint64_t kData = offsetof(FETCH_STMT, data);
            const auto r = field<FETCH_STMT>(p, size, 0);
            // The references must start after the cursor name and its terminator: a name of 5
            // characters fills positions 0 to 5, so varspos must be at least 6. textAt comes first
            // because strlen relies on the terminator it finds.
            if (!textAt(p, kData, size) || !fits(size, kData + r.varspos, uint64_t{sizeof(VAR_REF)} * r.novars) ||
                std::strlen(reinterpret_cast<const char *>(p + kData)) + 1 > r.varspos || r.has_rowvar > 1)
                return kBad;
            for (uint32_t i = 0; i < r.novars; i++)
                if (!refOk(field<VAR_REF>(p, size, kData + r.varspos + sizeof(VAR_REF) * i))) return kBad;
            return sOKAY;
        }
        case sqlSIGNAL:
        case sqlRESIGNAL: {
            const auto r = field<SIGNAL_STMT>(p, size, 0);
            if (!condOk(r.cond)) return kBad;
            // condOk lets condUNSPECD through, which only RESIGNAL may carry, so SIGNAL needs this
            // further test.
            if (hdr.stype == sqlSIGNAL && r.cond.type == condUNSPECD) return kBad;
            return textAt(p, offsetof(SIGNAL_STMT, msg), size) ? sOKAY : kBad;
        }
        case sqlGETDIAGS: {
            constexpr uint64_t kAsgts = offsetof(GET_DIAGS_STMT, asgts);
            const auto r = field<GET_DIAGS_STMT>(p, size, 0);
            if ((r.current != 0 && r.current != 1) || r.noasgts == 0 ||
                !fits(size, kAsgts, uint64_t{sizeof(DIAG_ASGT)} * r.noasgts))
                return kBad;
            for (uint32_t i = 0; i < r.noasgts; i++) {
                const auto a = field<DIAG_ASGT>(p, size, kAsgts + sizeof(DIAG_ASGT) * i);
                if (a.code <= diNONE || a.code > diMAXITEM || (a.global != 0 && a.global != 1)) return kBad;
            }
            return sOKAY;
        }
        case sqlPREPARE: {
            constexpr uint64_t kData = offsetof(PREPARE_STMT, data);
            const auto r = field<PREPARE_STMT>(p, size, 0);
            if (!textAt(p, kData, size)) return kBad;
            // With a vtype of 0 a second text must follow the first. If the first one ends on the
            // record's last byte, the start of the second equals size and textAt refuses it.
            if (r.vtype == 0)
                return textAt(p, kData + std::strlen(reinterpret_cast<const char *>(p + kData)) + 1, size) ? sOKAY
                                                                                                           : kBad;
            return r.vtype == KIV_PROCVAR || r.vtype == KIV_GLOBALVAR ? sOKAY : kBad;
        }
        case sqlEXECUTE: {
            constexpr uint64_t kData = offsetof(EXECUTE_STMT, data);
            const auto r = field<EXECUTE_STMT>(p, size, 0);
            // The >= is the same rule as in FETCH, written without the + 1: the name and its
            // terminator must end at or before varpos.
            if (!textAt(p, kData, size) || std::strlen(reinterpret_cast<const char *>(p + kData)) >= r.varpos ||
                !fits(size, kData + r.varpos, 40 * uint64_t{r.novars}))
                return kBad;
            for (uint32_t i = 0; i < r.novars; i++)
                if (!refOk(field<VAR_REF>(p, size, kData + r.varpos + 40 * uint64_t{i}))) return kBad;
            return sOKAY;
        }
        case sqlDEALLOC:
            return textAt(p, offsetof(DEALLOC_STMT, stmtname), size) ? sOKAY : kBad;
        default:
            return kBad;
    }
}

// checkProc calls this once checkPacket has accepted the same bytes, so the fixed part of each
// record is known to be present and is not tested again. stmtno is the statement's 0-based index
// in the routine.
KIV_RETCODE pktCheckRoutineTargets(const uint8_t *p, uint64_t size, uint32_t stmtno, uint32_t nostmts) {
    KIV_ASSERT(size >= sizeof(STMT_HDR) && stmtno < nostmts);
    const auto hdr = field<STMT_HDR>(p, size, 0);
    switch (hdr.stype) {
        case sqlDECLAREHLR: {
            // The body follows the record and ends before nextstmt.
            const auto r = field<HANDLER_STMT>(p, size, 0);
            // For a handler at statement 3 of 10, nextstmt may be 5 to 10: 4 would leave no body,
            // and 10 means that the body runs to the end of the routine.
            return r.currstmt == stmtno && r.nextstmt <= nostmts && r.nextstmt > stmtno + 1 ? sOKAY : kBad;
        }
        case sqlBEGIN: {
            const auto r = field<BEGIN_STMT>(p, size, 0);
            // For a BEGIN at statement 2 of 10, endstmt may be 3 to 9. checkProc then uses endstmt
            // as an index into the statement table without testing it again, so the strict upper
            // limit must stay.
            return r.endstmt > stmtno && r.endstmt < nostmts ? sOKAY : kBad;
        }
        case sqlEND: {
            const auto r = field<END_STMT>(p, size, 0);
            // Only the direction is tested here. That a BEGIN and its END name each other is
            // checked in checkProc, in a second pass after all statements have been accepted.
            return r.beginstmt < stmtno ? sOKAY : kBad;
        }
        case sqlGOTO: {
            const auto r = field<GOTO_STMT>(p, size, 0);
            // A jump may land just past the last statement: the end.
            return r.gotostmt <= nostmts && r.beginstmtno < nostmts ? sOKAY : kBad;
        }
        // IF is not handled here because it is not a pktROUTINE record; checkProc tests its
        // gotostmt itself, with the same limit as GOTO.
        default:
            return sOKAY;
    }
}
