#include "json/csv_writer.h"

#include <cstring>

namespace jsonio {

void AppendCsvField(OutBuffer& out, std::string_view text) {
  if (!text.empty() && text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.Append(text);
    return;
  }
  char* p = out.Room(2 * text.size() + 2);
  *p++ = '"';
  for (char c : text) {
    if (c == '"') *p++ = '"';
    *p++ = c;
  }
  *p++ = '"';
  out.Commit(p);
}

void AppendCsvHeader(OutBuffer& out, std::span<const std::string> names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.Append(",");
    AppendCsvField(out, names[i]);
  }
  out.Append("\r\n");
}

void AppendCsvRow(OutBuffer& out, std::span<const std::string_view> values, IsNullFn is_null) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.Append(",");
    if (!is_null(values[i])) AppendCsvField(out, values[i]);
  }
  out.Append("\r\n");
}

}  // namespace jsonio
