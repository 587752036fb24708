// result_table.h - a query's rows as the shell prints them: the column
// headings, a rule, then the rows as aligned columns separated by " | ",
// numbers right-aligned, NULL shown as NULL.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kivdatetypes.h"
#include "kivvaluetypes.h"
#include "psptypes.h"

namespace kiv::shell {

// How dates and times become text: the connection's formats.
struct TextFormats {
    KIV_DATE_FORMAT dateFormat{};
    char dateSep = '-';
    KIV_TIME_FORMAT timeFormat{};
    int16_t timeZone = 0;
};

// A value as the shell shows it: "NULL" for SQL NULL, otherwise its text
// as the engine converts it (made in tag). A value that has no text is
// shown as its type's name in angle brackets ("<BLOB>"); the conversion's
// code is returned (eNOMEMORY when tag ran out).
KIV_RETCODE valueText(const KIV_VALUE &value, const TextFormats &formats, PSP_MEMTAG tag, std::string *text);

// Whether values of the type are numbers (right-aligned).
bool isNumberType(KIV_TYPE type);

// The number of characters of a UTF-8 text (its width in the table).
size_t textWidth(const std::string &text);

class ResultTable {
  public:
    explicit ResultTable(std::vector<std::string> headings) : headings_(std::move(headings)) {
        rightAligned_.assign(headings_.size(), false);
    }
    size_t columns() const { return headings_.size(); }
    size_t rows() const { return rows_.size(); }
    // A row of columns() texts; number columns are known by their values.
    void addRow(std::vector<std::string> cells, const std::vector<bool> &numbers);
    // The table as lines of text, each ended by '\n'.
    std::string render() const;

  private:
    std::vector<std::string> headings_;
    std::vector<bool> rightAligned_;
    std::vector<std::vector<std::string>> rows_;
};

} // namespace kiv::shell
