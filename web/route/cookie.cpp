/*
 * Scans the header pair by pair without copying; the returned view points into the header's
 * storage and must not outlive it.
 */
#include "web/route/cookie.h"

namespace web {

std::optional<std::string_view> CookieValue(std::string_view header, std::string_view name) {
  std::string_view v = header;
  while (!v.empty()) {
    size_t semi = v.find(';');
    std::string_view pair = v.substr(0, semi);
    v = semi == std::string_view::npos ? std::string_view() : v.substr(semi + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t eq = pair.find('=');
    // A piece without "=" is skipped, even when its text equals name.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      return pair.substr(eq + 1);
    }
  }
  return std::nullopt;
}

}  // namespace web
