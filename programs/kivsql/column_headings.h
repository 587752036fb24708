// column_headings.h - the headings of a compiled query's result columns.
#pragma once

#include <string>
#include <vector>

#include "kivsqltypes.h"

namespace kiv::shell {

// The name of each visible result column of the compiled query in hstmt
// (its alias, its column's name, or the text of its expression), in
// order; empty for a statement that is no compiled query.
std::vector<std::string> columnHeadings(KIV_STMT hstmt);

} // namespace kiv::shell
