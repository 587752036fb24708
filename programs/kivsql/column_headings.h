// column_headings.h - the headings of a compiled query's result columns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivsqltypes.h"

namespace kiv::shell {

// The heading of each of the nocols result columns of the statement in
// hstmt, in order: the name kiv_stmtGetColDescr gives (the column's alias,
// its column's name, or the text of its expression), or "COLn" for a
// column that has none or cannot be described.
std::vector<std::string> columnHeadings(KIV_STMT hstmt, uint16_t nocols);

} // namespace kiv::shell
