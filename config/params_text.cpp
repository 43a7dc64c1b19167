#include "config/params_text.h"

#include <algorithm>
#include <cctype>

#include <boost/beast/core/string.hpp>

namespace config {

namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A URI: the password after "user:" in the authority, and any
// password=... among the query's parameters.
std::string MaskUri(std::string_view uri) {
  std::string out(uri);
  size_t start = out.find("://") + 3;
  size_t end = out.find_first_of("/?", start);
  size_t at = out.rfind('@', end == std::string::npos ? out.size() : end);
  if (at != std::string::npos && at >= start) {
    size_t colon = out.find(':', start);
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, kMasked);
  }
  size_t query = out.find('?');
  while (query != std::string::npos) {
    size_t from = query + 1;
    size_t next = out.find('&', from);
    std::string_view pair = std::string_view(out).substr(from, next - from);
    if (boost::beast::iequals(pair.substr(0, 9), "password=")) {
      out.replace(from + 9, pair.size() - 9, kMasked);
      next = out.find('&', from);
    }
    query = next;
  }
  return out;
}

}  // namespace

std::string MaskPassword(std::string_view params) {
  if (params.rfind("postgresql://", 0) == 0 || params.rfind("postgres://", 0) == 0) {
    return MaskUri(params);
  }
  std::string out;
  size_t i = 0;
  while (i < params.size()) {
    size_t key_start = i;
    while (i < params.size() && params[i] != '=' && !IsBlank(params[i])) ++i;
    std::string_view key = params.substr(key_start, i - key_start);
    while (i < params.size() && IsBlank(params[i])) ++i;
    if (i >= params.size() || params[i] != '=') {
      // A lone word (or trailing blanks): kept as it is.
      out.append(params.substr(key_start, i - key_start));
      continue;
    }
    ++i;
    while (i < params.size() && IsBlank(params[i])) ++i;
    size_t value_start = i;
    if (i < params.size() && params[i] == '\'') {
      for (++i; i < params.size() && params[i] != '\''; ++i) {
        if (params[i] == '\\') ++i;
      }
      if (i >= params.size()) return "(not shown: an unclosed quote)";
      ++i;
    } else {
      while (i < params.size() && !IsBlank(params[i])) {
        if (params[i] == '\\') ++i;
        ++i;
      }
      i = std::min(i, params.size());
    }
    out.append(params.substr(key_start, value_start - key_start));
    if (boost::beast::iequals(key, "password")) {
      bool quoted = value_start < params.size() && params[value_start] == '\'';
      out.append(quoted ? std::string("'") + kMasked + "'" : std::string(kMasked));
    } else {
      out.append(params.substr(value_start, i - value_start));
    }
    size_t blanks = i;
    while (i < params.size() && IsBlank(params[i])) ++i;
    out.append(params.substr(blanks, i - blanks));
  }
  return out;
}

}  // namespace config
