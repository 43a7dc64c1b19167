// The writers of row values (JSON string literals, CSV fields) against
// byte-wise references of their rules: the block-wise scans must find every
// byte to escape or quote wherever it stands.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/csv_writer.h"
#include "json/writer.h"
#include "tests/reference/json_escapes.h"

namespace {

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
  const std::string want = testref::ReferenceLiteral(text);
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
