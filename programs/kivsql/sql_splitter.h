// sql_splitter.h - cuts the text a user types or a script holds into SQL
// statements: a statement ends at a ';' that stands outside a string
// literal, a quoted identifier and a comment (-- to the end of the line,
// /* to */), and may span lines. Each statement keeps the line and column
// of its first character in the input, so that the compiler's positions
// are the script's. The body of a CREATE PROCEDURE, FUNCTION or TRIGGER
// may hold ';' between BEGIN (or CASE) and its END: the statement ends at
// the first ';' outside every such block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::shell {

// One statement: its text from its first character that is not blank to
// the character before its ';', where that first character stands, and
// where its first character outside comments stands (the statement's own
// line, after any comment that leads it; all counted from 1).
struct ScriptStatement {
    std::string text;
    uint32_t line = 1;
    uint32_t column = 1;
    uint32_t codeLine = 1;
};

class StatementSplitter {
  public:
    // Takes the next piece of the input (cut anywhere, even inside a
    // statement or a line); the statements it completes are appended to
    // out. A statement of nothing but comments is dropped.
    void feed(const char *data, size_t len, std::vector<ScriptStatement> &out);
    // The end of the input: the statement begun and not ended by ';' into
    // *last (true), or false when only blanks and comments are left.
    bool finish(ScriptStatement *last);
    // A statement has begun and not ended (the interactive prompt shows a
    // continuation then).
    bool pending() const { return !text_.empty(); }
    // The line the next character of the input is on.
    uint32_t line() const { return line_; }

  private:
    enum class State { kCode, kString, kStringEscape, kIdentifier, kLineComment, kBlockComment };
    void take(char c, std::vector<ScriptStatement> &out);
    void reset();
    // The word just ended in code (a name or a keyword): follows the
    // blocks of a routine's body.
    void endWord();

    State state_ = State::kCode;
    std::string text_;       // the statement so far
    uint32_t codeChars_ = 0; // characters of it outside comments, blanks excluded
    char last_ = '\0';       // the previous character in code ('-' or '/' may open a comment)
    bool lastStar_ = false;  // in a block comment: the previous character was '*'
    uint32_t line_ = 1, column_ = 1;
    uint32_t startLine_ = 1, startColumn_ = 1;
    uint32_t codeLine_ = 1; // the line of the first character counted in codeChars_
    std::string word_;      // the word being read in code, in upper case
    uint32_t words_ = 0;    // the words of the statement so far
    bool create_ = false;   // the statement's first word is CREATE
    bool routine_ = false;  // it creates a procedure, function or trigger
    uint32_t depth_ = 0;    // BEGIN and CASE blocks open in its body
    bool endSeen_ = false;  // the last word was END: the next word tells what it ends
};

} // namespace kiv::shell
