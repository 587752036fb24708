// slt_result.h - a query's formatted values as a record expects them:
// sorted by the record's sort mode, shown as one value a line or, above
// the hash threshold, as "N values hashing to MD5", and compared with the
// record's expected lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "slt_record.h"

namespace kiv::slt {

// The MD5 digest of data in lower-case hex.
std::string md5Hex(const std::string &data);

// values holds rows of columns values each (row after row). rowsort sorts
// the rows by their values in order with strcmp, valuesort every value.
void sortValues(std::vector<std::string> *values, size_t columns, SortMode mode);

// MD5 over every value followed by a line end.
std::string valuesHash(const std::vector<std::string> &values);

// The lines a record's results are written as: the values, or the hash
// line when there are more values than threshold (0: never).
std::vector<std::string> resultLines(const std::vector<std::string> &values, unsigned threshold);

// Whether the sorted values match the expected lines: as a hash line when
// that is what they are, else line by line.
bool resultsMatch(const std::vector<std::string> &values, const std::vector<std::string> &expected);

} // namespace kiv::slt
