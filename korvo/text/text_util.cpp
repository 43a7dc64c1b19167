#include <cstdint>
#include <limits>

#include "korvo/text/text_internal.h"

namespace korvo::internal {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the UTF-8 white-space character that starts at text[i], or 0.
size_t SpaceAt(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto byte = [&](size_t k) -> unsigned char {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
  };
  if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
  if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  if (c == 0xE2) {
    unsigned char b1 = byte(1), b2 = byte(2);
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  }
  return 0;
}

// Length of the white-space character that ends just before text[end], or 0.
size_t SpaceBefore(std::string_view text, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    // The lengths must agree, so that the character found ends exactly at end.
    if (SpaceAt(text, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::optional<int64_t> ParseDecimalInt(std::string_view text, bool clamp) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulate as a negative number so that the minimum fits.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    // Digits are still checked after an overflow, so a long number with a stray letter gives
    // nullopt even when clamping.
    if (!IsDigit(text[i])) return std::nullopt;
    int digit = text[i] - '0';
    if (!overflow) {
      // Division rounds toward zero, giving the lowest value that can still take this digit. For 8
      // that is -922337203685477580, which leads exactly to kMin; for 9 it is -922337203685477579.
      if (value < (kMin + digit) / 10) {
        overflow = true;
      } else {
        value = value * 10 - digit;
      }
    }
  }
  // Without a minus, 9223372036854775808 is one above the maximum, and negating kMin would
  // overflow.
  if (!negative && !overflow && value == kMin) overflow = true;
  if (overflow) {
    if (!clamp) return std::nullopt;
    return negative ? kMin : std::numeric_limits<int64_t>::max();
  }
  return negative ? value : -value;
}

bool IsPlainNumber(std::string_view text) {
  size_t i = 0, n = text.size();
  auto digits = [&] {
    size_t start = i;
    while (i < n && IsDigit(text[i])) ++i;
    // Reporting an empty run as failure is what refuses ".5", "1." and "1e".
    return i > start;
  };
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  if (!digits()) return false;
  if (i < n && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

std::string NumberOrLiteral(std::string_view text) {
  if (IsPlainNumber(text)) return std::string(text);
  return Quote(text);
}

std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len = SpaceAt(text, begin);
    if (len == 0) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t len = SpaceBefore(text, end);
    if (len == 0 || end - len < begin) break;
    end -= len;
  }
  // The result points into the caller's text and lives no longer than it; a text of white space
  // alone gives an empty view.
  return text.substr(begin, end - begin);
}

}  // namespace korvo::internal
