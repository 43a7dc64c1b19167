// The JSON writer shared by the web layer (answers) and the library (schema
// files). Boost.JSON's serializer cannot indent nor escape for HTML, so the
// text is ours.
#ifndef KORVO_JSON_WRITER_H_
#define KORVO_JSON_WRITER_H_

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace jsonio {

struct WriteOptions {
  // Written once per nesting level before each member or element; empty
  // gives the compact form. Answers use "  " outside run mode "prod", schema
  // files " ".
  std::string indent;
};

// Writes value as JSON text with no trailing line break. Object members come
// out in their insertion order (callers insert map members sorted). Strings
// escape '<', '>', '&', U+2028 and U+2029 as \u003c-style escapes; other
// non-ASCII text is written as UTF-8; invalid UTF-8 bytes become \ufffd.
// Doubles are written by FormatFloat; an empty object or array is "{}" / "[]".
std::string Write(const boost::json::value& value,
                  const WriteOptions& options = {});

// Appends one JSON string literal (quotes included) with the escapes above.
void AppendString(std::string& out, std::string_view text);

// The shortest decimal that reads back as the same double; plain when the
// decimal exponent lies in [-4, 6), else d.ddde+XX. NaN, +Inf, -Inf.
// Examples: 5, 2.5, 123456, 1e+06, 1.234567e+06, 0.0001, 1e-05.
std::string FormatFloat(double value);

}  // namespace jsonio

#endif  // KORVO_JSON_WRITER_H_
