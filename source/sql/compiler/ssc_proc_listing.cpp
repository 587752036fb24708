// ssc_proc_listing.cpp - the listing of a compiled routine that the
// connection's debug mode 4 (SET DEBUG 4) asks for: one file "debug.%03d"
// per routine, numbered by the connection's callCount, with a line per body
// statement (its source line, its number, its type, and for handlers,
// blocks, loops and jumps where they lead).
//
// The listing reads the routine packet that sscCreateProc has just built,
// through its statement table, so it shows what is stored and run.
#include <cstring>
#include <string_view>

#include "psp/kiv_assert.h"
#include "psp/psp_log.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/optimizer/debug_listing.h"
#include "sql/zsql_routine.h"

namespace {
namespace ssc_proc_listing {

template <class R>
R recordAt(const CRPROC_STMT *pkt, const STMT_DESCR &d) {
    KIV_ASSERT(d.pktsz >= sizeof(STMT_HDR) && d.pktpos + uint64_t{d.pktsz} <= pkt->stmtslen);
    R r;
    std::memcpy(&r, pkt->data + pkt->stmtpktspos + d.pktpos, sizeof r < d.pktsz ? sizeof r : d.pktsz);
    return r;
}

// The label of a BEGIN or END record: the text at offset of the record,
// ending at its terminator or at the record's end.
std::string_view labelOf(const CRPROC_STMT *pkt, const STMT_DESCR &d, size_t offset) {
    if (d.pktsz <= offset) return {};
    const auto *at = reinterpret_cast<const char *>(pkt->data + pkt->stmtpktspos + d.pktpos + offset);
    return {at, strnlen(at, d.pktsz - offset)};
}

// "(NAME) " for a statement code that has a command text, else nothing.
void commandText(PSP_FILE_STREAM f, SQL_SCODE code) {
    const char *text = sqlCommandText(code);
    if (text != nullptr) (void)psp_fprintf(f, "(%s) ", text);
}

void statementLine(PSP_FILE_STREAM f, const CRPROC_STMT *pkt, uint32_t i) {
    STMT_DESCR d;
    std::memcpy(&d, pkt->data + pkt->stmtspos + sizeof(STMT_DESCR) * i, sizeof d);
    const auto head = recordAt<STMT_HDR>(pkt, d);
    (void)psp_fprintf(f, "  %.4d    %.4d: %s ", head.lineno, static_cast<int>(i),
                      stmtTypeText(static_cast<uint32_t>(d.stype)));
    switch (d.stype) {
        case sqlIF: {
            const auto r = recordAt<IF_STMT>(pkt, d);
            commandText(f, r.scode);
            (void)psp_fprintf(f, "on false goto stmt # %d", static_cast<int>(r.gotostmt));
            break;
        }
        case sqlDECLAREHLR:
            (void)psp_fprintf(f, "following stmt # %d", static_cast<int>(recordAt<HANDLER_STMT>(pkt, d).nextstmt));
            break;
        case sqlBEGIN: {
            const auto r = recordAt<BEGIN_STMT>(pkt, d);
            if (r.scode == sql_diagREPEAT) (void)psp_fprintf(f, "(REPEAT) ");
            if (r.scode == sql_diagWHILE) (void)psp_fprintf(f, "(WHILE) ");
            if (r.scode == sql_diagLOOP) (void)psp_fprintf(f, "(LOOP) ");
            const std::string_view label = labelOf(pkt, d, offsetof(BEGIN_STMT, label));
            if (!label.empty()) (void)psp_fprintf(f, "label: %.*s", static_cast<int>(label.size()), label.data());
            (void)psp_fprintf(f, ", end @ stmt # %d", static_cast<int>(r.endstmt));
            break;
        }
        case sqlEND: {
            const auto r = recordAt<END_STMT>(pkt, d);
            const std::string_view label = labelOf(pkt, d, offsetof(END_STMT, label));
            if (!label.empty()) (void)psp_fprintf(f, "label: %.*s", static_cast<int>(label.size()), label.data());
            (void)psp_fprintf(f, ", begin @ stmt # %d", static_cast<int>(r.beginstmt));
            break;
        }
        case sqlGOTO: {
            const auto r = recordAt<GOTO_STMT>(pkt, d);
            commandText(f, r.scode);
            (void)psp_fprintf(f, "stmt # %d", static_cast<int>(r.gotostmt));
            break;
        }
        default:
            break;
    }
    (void)psp_fprintf(f, "\n");
}

} // namespace ssc_proc_listing
} // namespace

void sscProcListing(KIV_STMT hstmt, const CRPROC_STMT *pkt) {
    KIV_ASSERT(hstmt != nullptr && pkt != nullptr);
    KIV_SQL hdbc = hstmt->hdbc;
    if (!hdbc->debugProc) return;
    char name[24];
    (void)psp_snprintf(name, sizeof name, "debug.%03d", static_cast<int>(hdbc->callCount));
    ++hdbc->callCount;
    PSP_FILE_STREAM f = OpenDebugFile(name, hstmt);
    (void)psp_fprintf(f, pkt->rtype != 0 ? "FUNCTION %s\n" : "PROCEDURE %s\n",
                      reinterpret_cast<const char *>(pkt->data));
    (void)psp_fprintf(f, "---------------------------------------------------\n");
    (void)psp_fprintf(f, "Line #  Stmt #  Statement\n");
    (void)psp_fprintf(f, "------  ------  -------------------------------------\n");
    for (uint32_t i = 0; i < pkt->nostmts; i++) ssc_proc_listing::statementLine(f, pkt, i);
    CloseDebugFile(hdbc);
}
