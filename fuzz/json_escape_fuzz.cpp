// The writers of row values (JSON string literals, CSV fields) against
// byte-wise references of their rules: the block-wise scans must find every
// byte to escape or quote wherever it stands.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "json/csv_writer.h"
#include "json/writer.h"

namespace {

std::string ReferenceLiteral(std::string_view text) {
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
        n = 1;
      } else if (n == 3 && (text.substr(i, 3) == "\xe2\x80\xa8" || text.substr(i, 3) == "\xe2\x80\xa9")) {
        unicode(out, text[i + 2] == '\xa8' ? 0x2028 : 0x2029);
      } else {
        out.append(text.substr(i, n));
      }
      i += n;
      continue;
    }
    const char* two = nullptr;
    switch (c) {
      case '"': two = "\\\""; break;
      case '\\': two = "\\\\"; break;
      case '\n': two = "\\n"; break;
      case '\r': two = "\\r"; break;
      case '\t': two = "\\t"; break;
      case '\b': two = "\\b"; break;
      case '\f': two = "\\f"; break;
      default: break;
    }
    if (two != nullptr) {
      out += two;
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      unicode(out, c);
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

std::string ReferenceCsv(std::string_view text) {
  bool quote = text.empty();
  for (char c : text) quote = quote || c == ',' || c == '"' || c == '\r' || c == '\n';
  if (!quote) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string want = ReferenceLiteral(text);
  std::string out;
  jsonio::AppendString(out, text);
  jsonio::OutBuffer buffer;
  jsonio::AppendString(buffer, text);
  std::string room(jsonio::StringBound(text), '\0');
  char* end = jsonio::WriteString(room.data(), text);
  if (out != want || buffer.View() != want ||
      std::string_view(room.data(), static_cast<size_t>(end - room.data())) != want) {
    __builtin_trap();
  }
  jsonio::OutBuffer csv;
  jsonio::AppendCsvField(csv, text);
  if (csv.View() != ReferenceCsv(text)) __builtin_trap();
  return 0;
}
