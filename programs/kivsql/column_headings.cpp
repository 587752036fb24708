// column_headings.cpp - reads the result columns' headings from the
// compiled query packet of a statement. The public interface has no call
// that describes result columns yet, so the shell, which ships with the
// engine, reads the packet the compiler left in the statement: the result
// column records at the start of its data area, each pointing into the
// headings area.
#include "column_headings.h"

#include <cstring>

#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

namespace kiv::shell {

std::vector<std::string> columnHeadings(KIV_STMT hstmt) {
    std::vector<std::string> out;
    if (hstmt == nullptr || hstmt->stype != sqlSELECT || hstmt->stmtpkt == nullptr || hstmt->state < SS_PREPARED)
        return out;
    const auto *pkt = static_cast<const SELECT_STMT *>(hstmt->stmtpkt);
    const uint8_t *data = kiv::sql::packetData(pkt);
    for (uint16_t i = 0; i < pkt->norcols; ++i) {
        RCOL_DATA col;
        std::memcpy(&col, data + sizeof(RCOL_DATA) * i, sizeof col); // the records need not be aligned
        if ((col.xflags & ZSQL_XF_HIDDEN) != 0) continue;
        out.emplace_back(reinterpret_cast<const char *>(data + pkt->hdgspos + col.hpos));
    }
    return out;
}

} // namespace kiv::shell
