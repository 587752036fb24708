// lob_text.h - how the shell shows a large-object column (BLOB, CLOB,
// WCLOB) of a fetched row. The fetched row holds no value for such a
// column: its size and contents are read through the statement's
// large-object calls.
#pragma once

#include <cstddef>
#include <string>

#include "kivsqltypes.h"
#include "kivvaluetypes.h"

namespace kiv::shell {

// The most of an object that --lobs shows: bytes of a BLOB (as hex
// digits), characters of a character object. A longer object is cut there
// and its size follows.
constexpr size_t kLobShownBytes = 64;
constexpr size_t kLobShownCharacters = 200;

// Whether values of the type are large objects.
bool isLobType(KIV_TYPE type);

// The text of large-object column colno (of type type) of the current row
// of hstmt. By default its size: "<BLOB 25 bytes>", "<CLOB 5 characters>",
// "<WCLOB 1 character>". With contents, the object itself: a character
// object as its text, a BLOB as 0x and two hex digits a byte; cut after
// kLobShownBytes bytes or kLobShownCharacters characters as
// "0x0001...(5000 bytes)" or "text...(300 characters)". "NULL" for a NULL
// object. Reads the object from the column's read position, so once per
// row. sOKAY, or the code of the call that failed.
KIV_RETCODE lobText(KIV_STMT hstmt, uint16_t colno, KIV_TYPE type, bool contents, std::string *text);

} // namespace kiv::shell
