// slt_value.h - the text of a result value under its column's type letter
// (I integer, R real, T text). The runner formats every value itself, so
// that results do not hang on the connection's date and time formats, and
// the --sqlite mode formats SQLite's values through the same number rules.
//
// I: integers in decimal, floating and decimal values truncated toward
//    zero, BOOL 0 or 1; R: "%.3f" of the number; T: integers in decimal,
//    floating values as "%.15g", decimals as their plain text without
//    trailing fraction zeros, texts as their bytes ("(empty)" for none,
//    bytes outside 0x20-0x7E as '@'), dates, times, timestamps, UUIDs,
//    binary data in lower-case hex and arrays as [e1,e2,...]. NULL is NULL
//    under every letter; a value of another status is <status:N>, a type
//    a letter does not show <type:N>.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kivvaluetypes.h"

namespace kiv::slt {

std::string formatValue(const KIV_VALUE &v, char letter);

// The number rules, shared with the --sqlite mode.
std::string fixed3(double d);                  // "%.3f"
std::string general15(double d);               // "%.15g"
std::string truncated(double d);               // toward zero, in decimal
std::string textBytes(std::string_view bytes); // "(empty)", '@' for the unprintable
std::string hexBytes(const void *bytes, size_t n);

} // namespace kiv::slt
