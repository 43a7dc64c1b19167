#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include <boost/json.hpp>

#include "korvo/text/text_internal.h"

namespace korvo {
namespace {

// Reads text the way the text form writes numbers (and the usual variants):
// digits with fraction and exponent, NaN, Inf, Infinity, an optional sign.
// Anything else, or anything left over, is not a number.
std::optional<double> ParseFloat(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  std::string_view rest = text;
  if (rest[0] == '+' || rest[0] == '-') {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  // from_chars takes no "+" and no sign before a nan/inf word; hex floats
  // are not numbers here.
  if (rest.empty() || rest[0] == '+' || rest[0] == '-') return std::nullopt;
  if (rest.size() > 1 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    return std::nullopt;
  }
  double value = 0;
  auto [ptr, ec] =
      std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  if (ptr != rest.data() + rest.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves value alone here; strtod gives the nearest value.
    std::string copy(rest);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

std::string AssRow::GetString(std::string_view column) const {
  auto it = find(std::string(column));
  if (it == end()) return "<nil>";
  return TextForm(it->second);
}

int64_t AssRow::GetInt(std::string_view column) const {
  return internal::ParseDecimalInt(GetString(column), /*clamp=*/true).value_or(0);
}

double AssRow::GetFloat(std::string_view column) const {
  return ParseFloat(GetString(column)).value_or(0.0);
}

}  // namespace korvo
