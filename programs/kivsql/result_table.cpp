// result_table.cpp - rendering a query's values and rows for the shell
// (result_table.h).
#include "result_table.h"

#include <algorithm>

#include "kivsql.h"
#include "kivvalue.h"

namespace kiv::shell {

namespace {

// Both separators are three characters wide, so the "+" of the rule falls under the "|" of the
// rows; keep their lengths equal.
constexpr const char *kSeparator = " | ";
constexpr const char *kRuleSeparator = "-+-";

void pad(std::string *line, size_t n) { line->append(n, ' '); }

void appendCell(std::string *line, const std::string &text, size_t width, bool right, bool last) {
    const size_t w = textWidth(text);
    // The sizes are unsigned: without the test, a text wider than the column would wrap to a huge
    // fill.
    const size_t fill = width > w ? width - w : 0;
    if (right) pad(line, fill);
    line->append(text);
    // The last column is not padded on the right: no trailing blanks.
    if (!right && !last) pad(line, fill);
}

} // namespace

bool isNumberType(KIV_TYPE type) {
    const auto t = static_cast<uint32_t>(type);
    if (type == KIV_BOOL) return false;
    const uint32_t kind = t & 0xFu;
    return kind == 0x2u || kind == 0x3u || kind == 0x5u; // integers, floating values, decimals
}

// Counts the bytes that start a character: "h\xC3\xA9llo" has six bytes and gives 5, as \xA9 is a
// continuation byte.
size_t textWidth(const std::string &text) {
    size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) ++n; // continuation bytes add no character
    return n;
}

KIV_RETCODE valueText(const KIV_VALUE &value, const TextFormats &formats, PSP_MEMTAG tag, std::string *text) {
    if (value.status == vsNULL) {
        *text = "NULL";
        return sOKAY;
    }
    KIV_VALUE out;
    kiv_valueInit(&out);
    KIV_RETCODE rc = kiv_valueConvert(&out, &value, KIV_VARCHAR, 0, formats.dateFormat, formats.dateSep,
                                      formats.timeFormat, formats.timeZone, tag);
    // A code above sOKAY still counts as converted and is passed on with the text.
    if (rc >= 0 && out.status == vsOKAY && out.vt.cv != nullptr) {
        *text = out.vt.cv;
        return rc;
    }
    const char *name = kiv_getSqlTypeStr(value.type);
    *text = std::string("<") + (name != nullptr && name[0] != '\0' ? name : "?") + ">";
    // A conversion that succeeds but leaves no text still returns an error, so the caller can tell
    // the type's name from a value.
    return rc < 0 ? rc : eINVARGTYPE;
}

void ResultTable::addRow(std::vector<std::string> cells, const std::vector<bool> &numbers) {
    // render() reads a cell for each heading unchecked, so a short row gets empty cells here and
    // surplus cells are dropped.
    cells.resize(headings_.size());
    // A flag is set and not cleared again: one number right-aligns the whole column, its heading
    // and earlier rows included.
    for (size_t c = 0; c < numbers.size() && c < rightAligned_.size(); ++c)
        if (numbers[c]) rightAligned_[c] = true;
    rows_.push_back(std::move(cells));
}

std::string ResultTable::render() const {
    const size_t n = headings_.size();
    std::vector<size_t> widths(n);
    // Widths need all rows first, since a late row can widen a column.
    for (size_t c = 0; c < n; ++c) {
        widths[c] = textWidth(headings_[c]);
        for (const auto &row : rows_) widths[c] = std::max(widths[c], textWidth(row[c]));
    }
    std::string out;
    for (size_t c = 0; c < n; ++c) {
        if (c > 0) out += kSeparator;
        appendCell(&out, headings_[c], widths[c], rightAligned_[c], c + 1 == n);
    }
    out += '\n';
    // Widths 2 and 5 give "---+------".
    for (size_t c = 0; c < n; ++c) {
        if (c > 0) out += kRuleSeparator;
        out.append(widths[c], '-');
    }
    out += '\n';
    for (const auto &row : rows_) {
        for (size_t c = 0; c < n; ++c) {
            if (c > 0) out += kSeparator;
            appendCell(&out, row[c], widths[c], rightAligned_[c], c + 1 == n);
        }
        out += '\n';
    }
    return out;
}

} // namespace kiv::shell
