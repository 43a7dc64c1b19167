// Byte-wise references of the rules of the row value writers, which their
// block-wise scans must agree with, for the tests and the fuzz targets.
#ifndef KORVO_TESTS_REFERENCE_JSON_ESCAPES_H_
#define KORVO_TESTS_REFERENCE_JSON_ESCAPES_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace testref {

// The escapes one byte at a time, as the writer's contract states them: the
// reference the block-wise scan must agree with.
inline std::string ReferenceLiteral(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  auto unicode = [](std::string& out, unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xf];
  };
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t n = base::ValidUtf8Length(text, i);
      if (n == 0) {
        unicode(out, 0xfffd);
        ++i;
      } else if (text.substr(i, n) == "\xe2\x80\xa8" || text.substr(i, n) == "\xe2\x80\xa9") {
        unicode(out, text[i + 2] == '\xa8' ? 0x2028 : 0x2029);
        i += n;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          unicode(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

}  // namespace testref

#endif  // KORVO_TESTS_REFERENCE_JSON_ESCAPES_H_
