/*
 * convert_escapes.cpp - b_convertEscapesToSQL, which rewrites the escape
 * clauses of ODBC-style SQL text into the system's own dialect before the
 * SQL compiler sees it: {d '...'}, {t '...'} and {ts '...'} become the
 * '@'-prefixed literals that the date and time parsers accept, {fn ...} and
 * {oj ...} leave their body, {call ...} and {escape '...'} keep their
 * keyword, and the long form --(*vendor(...),product(...) ...*)-- reads like
 * a brace.
 *
 * The rewriter is one pass of a character-driven state machine
 * (EscStateTable) with a hold buffer of at most four characters: the
 * beginnings of "--(*" and of "*)--", and the word "call", are held until it
 * is known whether they are copied or dropped. The input is read up to its
 * terminator and never beyond; the output is written within tOutLen.
 */
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/types/convert.h"
#include "psp/kiv_assert.h"

namespace {

enum EscMatch : uint8_t {
    kExact,      // the entry's character
    kEitherCase, // the entry's letter in upper or lower case
    kEnd,        // the terminator, once the input is used up
    kAny,        // any character but the terminator
};

enum EscAction : uint8_t {
    kNone = 0,   // nothing
    kHold = 1,   // append the character to the hold buffer
    kCopy = 2,   // append the character to the output
    kFlush = 3,  // append the held characters to the output, empty the buffer
    kError = 4,  // the clause is malformed: eESCAPE
    kEmitAt = 5, // append '@' to the output
    kDrop = 6,   // empty the hold buffer
};

constexpr uint16_t kStates = 59;
constexpr uint16_t kEndScan = 65535;
constexpr size_t kHoldMax = 4;
constexpr bool kUnread = false;

struct EscEntry {
    uint16_t state;
    EscMatch match;
    char ch;
    EscAction action;
    bool consume; // false: the next state sees the same character again
    uint16_t next;
};

constexpr EscEntry on(uint16_t s, char c, EscAction a, uint16_t next, bool consume = true) {
    return {s, kExact, c, a, consume, next};
}
constexpr EscEntry onLetter(uint16_t s, char c, EscAction a, uint16_t next) {
    return {s, kEitherCase, c, a, true, next};
}
constexpr EscEntry atEnd(uint16_t s, EscAction a, uint16_t next, bool consume = true) {
    return {s, kEnd, '\0', a, consume, next};
}
constexpr EscEntry other(uint16_t s, EscAction a, uint16_t next, bool consume = true) {
    return {s, kAny, '\0', a, consume, next};
}
constexpr EscEntry refuse(uint16_t s) { return {s, kAny, '\0', kError, true, kEndScan}; }

/* The states in order, each a list of entries tried in order. A state whose
 * entries do not match the terminator refuses a text that ends there
 * (eESCAPE): a clause, a literal or a quoted text left open. */
constexpr EscEntry EscStateTable[] = {
    // 0: plain text.
    on(0, '-', kHold, 1),
    on(0, '{', kNone, 22),
    on(0, '"', kCopy, 39),
    on(0, '\'', kCopy, 40),
    atEnd(0, kCopy, kEndScan),
    onLetter(0, 'c', kCopy, 41),
    other(0, kCopy, 0),
    // 1 to 3: "-", "--", "--(" held until "--(*" is complete; otherwise they
    // are plain text, also at the end of the input.
    on(1, '-', kHold, 2),
    atEnd(1, kFlush, 0, kUnread),
    other(1, kFlush, 0, kUnread),
    on(2, '(', kHold, 3),
    atEnd(2, kFlush, 0, kUnread),
    other(2, kFlush, 0, kUnread),
    on(3, '*', kDrop, 4),
    atEnd(3, kFlush, 0, kUnread),
    other(3, kFlush, 0, kUnread),
    // 4 to 21: the long form's prefix vendor(name),product(name); the names
    // are skipped.
    onLetter(4, 'v', kNone, 5),
    on(4, ' ', kNone, 4),
    refuse(4),
    onLetter(5, 'e', kNone, 6),
    refuse(5),
    onLetter(6, 'n', kNone, 7),
    refuse(6),
    onLetter(7, 'd', kNone, 8),
    refuse(7),
    onLetter(8, 'o', kNone, 9),
    refuse(8),
    onLetter(9, 'r', kNone, 10),
    refuse(9),
    on(10, '(', kNone, 11),
    on(10, ' ', kNone, 10),
    refuse(10),
    on(11, ')', kNone, 12),
    other(11, kNone, 11),
    on(12, ',', kNone, 13),
    on(12, ' ', kNone, 12),
    refuse(12),
    onLetter(13, 'p', kNone, 14),
    on(13, ' ', kNone, 13),
    refuse(13),
    onLetter(14, 'r', kNone, 15),
    refuse(14),
    onLetter(15, 'o', kNone, 16),
    refuse(15),
    onLetter(16, 'd', kNone, 17),
    refuse(16),
    onLetter(17, 'u', kNone, 18),
    refuse(17),
    onLetter(18, 'c', kNone, 19),
    refuse(18),
    onLetter(19, 't', kNone, 20),
    refuse(19),
    on(20, '(', kNone, 21),
    on(20, ' ', kNone, 20),
    refuse(20),
    on(21, ')', kNone, 22),
    other(21, kNone, 21),
    // 22: the clause keyword, lower case only.
    on(22, 'd', kEmitAt, 24),
    on(22, 't', kNone, 23),
    on(22, 'f', kNone, 26),
    on(22, 'o', kNone, 28),
    on(22, 'c', kHold, 30),
    on(22, 'e', kCopy, 51),
    on(22, ' ', kNone, 22),
    on(22, '\n', kNone, 22),
    refuse(22),
    // 23 to 25: t and ts, then the quoted literal.
    on(23, ' ', kEmitAt, 24),
    on(23, 's', kEmitAt, 24),
    refuse(23),
    on(24, ' ', kNone, 24),
    on(24, '\'', kCopy, 25),
    refuse(24),
    on(25, '\'', kCopy, 33),
    other(25, kCopy, 25),
    // 26 to 29: fn and oj leave one blank.
    on(26, 'n', kNone, 27),
    refuse(26),
    on(27, ' ', kCopy, 33),
    refuse(27),
    on(28, 'j', kNone, 29),
    refuse(28),
    on(29, ' ', kCopy, 33),
    refuse(29),
    // 30 to 32: "call" is held until its blank shows it complete (38).
    on(30, 'a', kHold, 31),
    refuse(30),
    on(31, 'l', kHold, 32),
    refuse(31),
    on(32, 'l', kHold, 38),
    refuse(32),
    // 33 to 37: the clause body, up to "}" or "*)--".
    other(33, kDrop, 34, kUnread),
    on(34, '}', kDrop, 0),
    on(34, '*', kHold, 35),
    other(34, kCopy, 34),
    on(35, ')', kHold, 36),
    other(35, kFlush, 34, kUnread),
    on(36, '-', kHold, 37),
    other(36, kFlush, 34, kUnread),
    on(37, '-', kDrop, 0),
    other(37, kFlush, 34, kUnread),
    on(38, ' ', kFlush, 27, kUnread),
    refuse(38),
    // 39, 40: quoted names and strings are copied whole.
    on(39, '"', kCopy, 0),
    other(39, kCopy, 39),
    on(40, '\'', kCopy, 0),
    other(40, kCopy, 40),
    // 41 to 50: after c_data [blanks, [groups]] st, text up to and including
    // the next "{" is copied, so that brace opens no clause.
    on(41, '_', kCopy, 42),
    atEnd(41, kCopy, kEndScan),
    other(41, kCopy, 0),
    onLetter(42, 'd', kCopy, 43),
    atEnd(42, kCopy, kEndScan),
    other(42, kCopy, 0),
    onLetter(43, 'a', kCopy, 44),
    atEnd(43, kCopy, kEndScan),
    other(43, kCopy, 0),
    onLetter(44, 't', kCopy, 45),
    atEnd(44, kCopy, kEndScan),
    other(44, kCopy, 0),
    onLetter(45, 'a', kCopy, 46),
    atEnd(45, kCopy, kEndScan),
    other(45, kCopy, 0),
    on(46, '[', kCopy, 47),
    on(46, ' ', kCopy, 46),
    atEnd(46, kCopy, kEndScan),
    other(46, kNone, 48, kUnread),
    on(47, ']', kCopy, 46),
    atEnd(47, kCopy, kEndScan),
    other(47, kCopy, 47),
    on(48, ' ', kCopy, 48),
    onLetter(48, 's', kCopy, 49),
    atEnd(48, kCopy, kEndScan),
    other(48, kCopy, 0),
    onLetter(49, 't', kCopy, 50),
    atEnd(49, kCopy, kEndScan),
    other(49, kCopy, 0),
    // The terminator is copied once here as everywhere: copying it again
    // would count the first one into the result length.
    on(50, '{', kCopy, 0),
    atEnd(50, kCopy, kEndScan),
    other(50, kCopy, 50),
    // 51 to 58: escape, its blanks and its quoted character stay.
    on(51, 's', kCopy, 52),
    refuse(51),
    on(52, 'c', kCopy, 53),
    refuse(52),
    on(53, 'a', kCopy, 54),
    refuse(53),
    on(54, 'p', kCopy, 55),
    refuse(54),
    on(55, 'e', kCopy, 56),
    refuse(55),
    on(56, ' ', kCopy, 56),
    on(56, '\'', kCopy, 57),
    refuse(56),
    other(57, kCopy, 58),
    on(58, '\'', kCopy, 34),
    on(58, ' ', kNone, 58),
    refuse(58),
};

constexpr size_t kEntries = sizeof EscStateTable / sizeof EscStateTable[0];

/* The first entry of each state; kStart[kStates] is the end of the table.
 * The table is in state order, so a state's entries run from its start to
 * the next state's. */
constexpr std::array<uint16_t, kStates + 1> stateStarts() {
    std::array<uint16_t, kStates + 1> starts{};
    size_t i = 0;
    for (uint16_t s = 0; s <= kStates; ++s) {
        while (i < kEntries && EscStateTable[i].state < s) ++i;
        starts[s] = static_cast<uint16_t>(i);
    }
    return starts;
}
constexpr std::array<uint16_t, kStates + 1> kStart = stateStarts();

/* The table is in state order with every state present, names only real
 * states, and ends the scan exactly on a refusal or a copied terminator. */
constexpr bool tableIsWellFormed() {
    for (size_t i = 0; i < kEntries; ++i) {
        const EscEntry &e = EscStateTable[i];
        if (e.state >= kStates) return false;
        if (i > 0 && e.state != EscStateTable[i - 1].state && e.state != EscStateTable[i - 1].state + 1) return false;
        if (e.next != kEndScan && e.next >= kStates) return false;
        if ((e.action == kError) != (e.next == kEndScan && e.match != kEnd)) return false;
        if (e.match == kEnd && e.next == kEndScan && e.action != kCopy) return false;
        if (e.match == kEitherCase && !(e.ch >= 'a' && e.ch <= 'z')) return false;
    }
    if (EscStateTable[0].state != 0 || EscStateTable[kEntries - 1].state != kStates - 1) return false;
    for (uint16_t s = 0; s < kStates; ++s) {
        if (kStart[s] >= kStart[s + 1]) return false; // every state has an entry
        // An ANY entry, where present, is the state's last: later ones could never match.
        for (uint16_t i = kStart[s]; i + 1 < kStart[s + 1]; ++i)
            if (EscStateTable[i].match == kAny) return false;
    }
    return kStart[kStates] == kEntries;
}
static_assert(tableIsWellFormed(), "EscStateTable is malformed");

constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool matches(const EscEntry &e, bool atEndOfInput, char c) {
    switch (e.match) {
        case kEnd:
            return atEndOfInput;
        case kAny:
            return !atEndOfInput;
        case kExact:
            return !atEndOfInput && c == e.ch;
        case kEitherCase:
            return !atEndOfInput && lower(c) == e.ch;
    }
    return false;
}

/* The output: every character counts, those within the room are stored. */
struct EscOut {
    char *buf;
    size_t room;
    size_t n;
    void put(char c) {
        if (n < room) buf[n] = c;
        ++n;
    }
};

} // namespace

extern "C" KIV_RETCODE b_convertEscapesToSQL(const char *pszIn, char *pszOut, size_t tOutLen, size_t *ptResLen) {
    if (pszIn == nullptr || pszOut == nullptr) return eINVNULLARG;
    if (tOutLen == 0) return eINVARG; // not even the terminator fits

    const size_t inLen = std::strlen(pszIn);
    size_t pos = 0;
    char held[kHoldMax];
    size_t heldCount = 0;
    EscOut out{pszOut, tOutLen, 0};
    KIV_RETCODE rc = sOKAY;

    uint16_t state = 0;
    while (state != kEndScan) {
        const bool atEndOfInput = pos >= inLen;
        const char c = atEndOfInput ? '\0' : pszIn[pos];
        const EscEntry *entry = nullptr;
        for (uint16_t i = kStart[state]; i < kStart[state + 1]; ++i) {
            if (matches(EscStateTable[i], atEndOfInput, c)) {
                entry = &EscStateTable[i];
                break;
            }
        }
        if (entry == nullptr || entry->action == kError) {
            rc = eESCAPE;
            break;
        }
        switch (entry->action) {
            case kHold:
                KIV_ASSERT(heldCount < kHoldMax);
                held[heldCount++] = c;
                break;
            case kCopy:
                out.put(c);
                break;
            case kFlush:
                for (size_t i = 0; i < heldCount; ++i) out.put(held[i]);
                heldCount = 0;
                break;
            case kEmitAt:
                out.put('@');
                break;
            case kDrop:
                heldCount = 0;
                break;
            case kNone:
            case kError:
                break;
        }
        if (entry->consume && !atEndOfInput) ++pos;
        state = entry->next;
    }

    if (rc != sOKAY) {
        // What was written before the refusal stays, terminated.
        pszOut[out.n < tOutLen ? out.n : tOutLen - 1] = '\0';
        return rc;
    }
    // The scan ends only after copying the terminator, which n counts.
    KIV_ASSERT(out.n >= 1);
    if (out.n <= tOutLen) {
        if (ptResLen != nullptr) *ptResLen = out.n - 1;
        return sOKAY;
    }
    // Cut: the caller gets what fits, and is told that text was lost.
    pszOut[tOutLen - 1] = '\0';
    if (ptResLen != nullptr) *ptResLen = tOutLen - 1;
    return eDATALOST;
}
