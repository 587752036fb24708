/*
 * convert_text.h - how the converters from text read their source, shared by
 * convert_from_text.cpp (numbers, booleans, row ids) and
 * convert_from_text_literals.cpp (dates, times, decimals, hexadecimal
 * binary, UUIDs).
 *
 * A character source is untrusted: it has a length (tSrcLen, terminator
 * included) and need not be terminated within it. The text is the bytes
 * before the first NUL within that length, so nothing past tSrcLen is ever
 * read. A length of 0 is a value whose length was never set (a shallow
 * copy); such a text brings its own terminator. The parsers of the date,
 * decimal and UUID modules want a terminated text: CString gives one,
 * copying only a source that is not terminated within its length.
 *
 * The number and date syntaxes are constant state tables of ScanEntry rows.
 */
#ifndef KIV_BASE_CONVERT_TEXT_H
#define KIV_BASE_CONVERT_TEXT_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/types/convert.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"

namespace kiv::cnv {

struct SourceText {
    const char *chars = nullptr;
    size_t length = 0;       // bytes of the text, without a terminator
    bool terminated = false; // chars[length] is a NUL that may be read
};

// The text of a character source; eINVARG for a NULL source.
KIV_NODISCARD KIV_RETCODE sourceText(const CNVCB *cb, SourceText *text);

// The text as a C string: the source itself when it is terminated, else a
// copy (on the stack when short, else on the heap for the length of the
// call; eNOMEMORY when that fails).
class CString {
  public:
    CString() = default;
    CString(const CString &) = delete;
    CString &operator=(const CString &) = delete;
    ~CString() { delete[] heap_; }

    KIV_NODISCARD KIV_RETCODE init(const SourceText &text);
    const char *get() const { return str_; }

  private:
    static constexpr size_t kInline = 128;
    char inline_[kInline] = {};
    char *heap_ = nullptr;
    const char *str_ = "";
};

// One entry of a scan state: what it matches (a character, any digit, the
// end of the text, anything), its action, whether it consumes the
// character, and the next state. A state's entries are tried in order and
// its last one matches anything.
enum class ScanMatch : uint8_t { Char, Digit, End, Any };

template <typename Act>
struct ScanEntry {
    ScanMatch match;
    char ch;
    Act act;
    bool consume;
    uint8_t next;
};

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

template <typename Act>
const ScanEntry<Act> &scanEntry(std::span<const ScanEntry<Act>> state, bool atEnd, char c) {
    for (const ScanEntry<Act> &e : state) {
        switch (e.match) {
            case ScanMatch::Char:
                if (!atEnd && c == e.ch) return e;
                break;
            case ScanMatch::Digit:
                if (!atEnd && isDigit(c)) return e;
                break;
            case ScanMatch::End:
                if (atEnd) return e;
                break;
            case ScanMatch::Any:
                return e;
        }
    }
    KIV_ASSERT(false); // every state ends with an entry for anything
    return state.back();
}

} // namespace kiv::cnv

#endif /* KIV_BASE_CONVERT_TEXT_H */
