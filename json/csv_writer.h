// Rows of text values as CSV (RFC 4180): a header row of the column names,
// CRLF after every record, a field quoted (quotes doubled) when it holds a
// comma, a quote, CR or LF. As PostgreSQL's own CSV: a NULL is an empty
// field, an empty text the quoted empty field "".
#ifndef KORVO_JSON_CSV_WRITER_H_
#define KORVO_JSON_CSV_WRITER_H_

#include <span>
#include <string>
#include <string_view>

#include "json/writer.h"

namespace jsonio {

// Tells a NULL cell from a text one.
using IsNullFn = bool (*)(std::string_view cell);

// The record of the column names.
void AppendCsvHeader(OutBuffer& out, std::span<const std::string> names);
// One record; is_null tells which values are NULL.
void AppendCsvRow(OutBuffer& out, std::span<const std::string_view> values, IsNullFn is_null);
// One field, quoted when it must be (an empty text always is).
void AppendCsvField(OutBuffer& out, std::string_view text);

}  // namespace jsonio

#endif  // KORVO_JSON_CSV_WRITER_H_
