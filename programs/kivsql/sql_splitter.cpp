// sql_splitter.cpp - the statement splitter of the shell (sql_splitter.h).
// It follows the SQL lexer's rules for what hides a ';': a string literal
// ends at a quote not escaped by a backslash (a doubled quote closes and
// reopens it, which comes to the same), a quoted identifier at the next
// double quote, a block comment at the first "*/" (they do not nest).
// In a routine's body, BEGIN and CASE open a block that END closes; END IF,
// END LOOP, END WHILE, END REPEAT and END FOR close the statements their
// second word names, which open no block here (their ';' sits inside the
// BEGIN around them).
#include "sql_splitter.h"

#include <cctype>

namespace kiv::shell {

void StatementSplitter::reset() {
    text_.clear();
    codeChars_ = 0;
    last_ = '\0';
    lastStar_ = false;
    state_ = State::kCode;
    word_.clear();
    words_ = 0;
    create_ = routine_ = endSeen_ = false;
    depth_ = 0;
}

void StatementSplitter::endWord() {
    if (word_.empty()) return;
    const std::string w = std::move(word_);
    word_.clear();
    const uint32_t index = words_++;
    if (index == 0) create_ = w == "CREATE";
    if (create_ && index >= 1 && index <= 3 && (w == "PROCEDURE" || w == "FUNCTION" || w == "TRIGGER")) routine_ = true;
    if (!routine_) return;
    if (endSeen_) {
        endSeen_ = false;
        const bool statementEnd = w == "IF" || w == "LOOP" || w == "WHILE" || w == "REPEAT" || w == "FOR";
        if (!statementEnd && depth_ > 0) --depth_;
        // The word after END is what it ends or a label, unless it is a
        // second END.
        if (w != "END") return;
    }
    if (w == "BEGIN" || w == "CASE")
        ++depth_;
    else if (w == "END")
        endSeen_ = true;
}

void StatementSplitter::take(char c, std::vector<ScriptStatement> &out) {
    const uint32_t line = line_, column = column_;
    if (c == '\n') {
        ++line_;
        column_ = 1;
    } else {
        ++column_;
    }
    const bool blank = static_cast<unsigned char>(c) < 33;
    switch (state_) {
        case State::kCode:
            if (text_.empty()) {
                // Blanks and empty statements before a statement are no
                // part of it.
                if (blank || c == ';') return;
                startLine_ = line;
                startColumn_ = column;
            }
            {
                const unsigned char u = static_cast<unsigned char>(c);
                if (std::isalnum(u) || c == '_' || c == '$') {
                    word_ += static_cast<char>(std::toupper(u));
                } else {
                    endWord();
                }
            }
            if (c == ';' && endSeen_) {
                // END right before ';' closes a block.
                endSeen_ = false;
                if (depth_ > 0) --depth_;
            }
            if (c == ';' && depth_ > 0) {
                // A ';' inside a routine's body.
                text_ += c;
                last_ = c;
                return;
            }
            if (c == ';') {
                if (codeChars_ > 0) out.push_back(ScriptStatement{text_, startLine_, startColumn_, codeLine_});
                reset();
                return;
            }
            text_ += c;
            if ((last_ == '-' && c == '-') || (last_ == '/' && c == '*')) {
                // The first character of the pair was counted as code.
                --codeChars_;
                state_ = c == '-' ? State::kLineComment : State::kBlockComment;
                last_ = '\0';
                lastStar_ = false;
                return;
            }
            if (!blank && codeChars_++ == 0) codeLine_ = line;
            if (c == '\'') {
                state_ = State::kString;
                last_ = '\0';
            } else if (c == '"') {
                state_ = State::kIdentifier;
                last_ = '\0';
            } else {
                last_ = c;
            }
            return;
        case State::kString:
            text_ += c;
            if (c == '\\') state_ = State::kStringEscape;
            if (c == '\'') state_ = State::kCode;
            return;
        case State::kStringEscape:
            text_ += c;
            state_ = State::kString;
            return;
        case State::kIdentifier:
            text_ += c;
            if (c == '"') state_ = State::kCode;
            return;
        case State::kLineComment:
            text_ += c;
            if (c == '\n') state_ = State::kCode;
            return;
        case State::kBlockComment:
            text_ += c;
            if (lastStar_ && c == '/') state_ = State::kCode;
            lastStar_ = c == '*';
            return;
    }
}

void StatementSplitter::feed(const char *data, size_t len, std::vector<ScriptStatement> &out) {
    for (size_t i = 0; i < len; ++i) take(data[i], out);
}

bool StatementSplitter::finish(ScriptStatement *last) {
    const bool some = codeChars_ > 0;
    if (some) *last = ScriptStatement{text_, startLine_, startColumn_, codeLine_};
    reset();
    return some;
}

} // namespace kiv::shell
