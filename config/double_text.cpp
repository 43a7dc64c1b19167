/*
 * Formats a double as the shortest text that reads back as the same value.
 */
#include <charconv>
#include <string>

#include "config/readers.h"

namespace config {

std::string DoubleText(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

}  // namespace config
