// column_headings.cpp - the result columns' headings, as the statement's
// description of its columns names them (column_headings.h).
#include "column_headings.h"

#include "kiverrors.h"
#include "kivsql.h"

namespace kiv::shell {

std::vector<std::string> columnHeadings(KIV_STMT hstmt, uint16_t nocols) {
    std::vector<std::string> out;
    out.reserve(nocols);
    std::vector<char> name(64);
    for (uint16_t c = 1; c <= nocols; ++c) {
        // The size output counts the terminator; a longer name is read
        // again into a buffer that holds it.
        size_t len = 0;
        KIV_RETCODE rc = kiv_stmtGetColDescr(hstmt, c, name.data(), name.size(), &len, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr);
        if (rc == sTRUNCATE && len > name.size()) {
            name.resize(len);
            rc = kiv_stmtGetColDescr(hstmt, c, name.data(), name.size(), &len, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr);
        }
        if (rc == sOKAY && name[0] != '\0')
            out.emplace_back(name.data());
        else
            out.push_back("COL" + std::to_string(c));
    }
    return out;
}

} // namespace kiv::shell
