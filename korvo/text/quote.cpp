#include "korvo/text/text.h"

namespace korvo {

// The same rules as libpq's PQescapeLiteral, without needing a connection.
std::string Quote(std::string_view str) {
  size_t extra = 2;
  bool backslash = false;
  for (char c : str) {
    if (c == '\'') ++extra;
    if (c == '\\') {
      ++extra;
      backslash = true;
    }
  }
  std::string out;
  out.reserve(str.size() + extra + (backslash ? 2 : 0));
  if (backslash) out.append(" E");
  out.push_back('\'');
  for (char c : str) {
    if (c == '\'' || (backslash && c == '\\')) out.push_back(c);
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace korvo
