// Text helpers shared by the modules of korvo. Internal to the library (its
// modules and their tests).
#ifndef KORVO_TEXT_TEXT_INTERNAL_H_
#define KORVO_TEXT_TEXT_INTERNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvo/text/text.h"

namespace korvo::internal {

// Appends TextForm(value) to out.
void AppendTextForm(std::string& out, const Value& value);

// An optional "+" or "-" followed by one or more ASCII digits, nothing else.
// nullopt when text is not such a number; out-of-range values give nullopt
// too unless clamp is set, in which case they give the nearest limit.
std::optional<int64_t> ParseDecimalInt(std::string_view text, bool clamp);

// Optional sign, digits, optionally "." and digits, optionally e/E, optional
// sign and digits.
bool IsPlainNumber(std::string_view text);

// text unchanged when it is a plain number, else Quote(text).
std::string NumberOrLiteral(std::string_view text);

// text without white space (in the Unicode sense, UTF-8) at either end.
std::string_view TrimSpace(std::string_view text);

}  // namespace korvo::internal

#endif  // KORVO_TEXT_TEXT_INTERNAL_H_
