// korvo/text: the text and value forms of the library. Values, rows of
// values, the one text form of any value, and the SQL text of values
// (Quote, FormatForSQL). Pure functions: nothing here fails, logs or needs a
// server.
#ifndef KORVO_TEXT_TEXT_H_
#define KORVO_TEXT_TEXT_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace korvo {

// Any value the library handles: rows read from the database hold strings
// only; rows to be written hold whatever a JSON object decodes to (integers
// that fit in 64 bits stay integers, other numbers are doubles).
using Value = boost::json::value;

// The one conversion of any value to text that the library uses for
// everything it reads and writes. null becomes "<nil>", doubles use the
// shortest round-trip form (exponent form below 1e-4 and from 1e+06 on),
// arrays "[a b]", objects "map[k:v k2:v2]" in ascending key order.
std::string TextForm(const Value& value);

// One row: column name to value, in ascending key order.
struct AssRow : std::map<std::string, Value> {
  using std::map<std::string, Value>::map;

  // Text form of the column's value; "<nil>" when the row lacks the column.
  std::string GetString(std::string_view column) const;
  // The text read as a decimal integer (optional sign, digits only); 0 when it
  // is not one; clamped to the 64-bit range.
  int64_t GetInt(std::string_view column) const;
  // The text read as a floating-point number; 0 when it is not one.
  double GetFloat(std::string_view column) const;

  // Rows to be written only: the JSON text each value had in the body it was
  // decoded from, by column name. A json or jsonb column is written from it
  // (exact numbers, the sender's escapes); without it, from the value.
  std::map<std::string, std::string> json_text;
};

// Rows in the server's order. An absent list (std::nullopt) means no rows,
// and is written as JSON null, never as an empty array.
using Rows = std::vector<AssRow>;
using OptionalRows = std::optional<Rows>;

// PostgreSQL string-literal quoting: single quotes doubled; a text holding a
// backslash has its backslashes doubled and is written as " E'...'".
std::string Quote(std::string_view str);

// SQL text for one value written into a column of the given description:
// NULL, a bare number or a Quote()d literal. null is NULL for every column.
// A value other than a string for a json or jsonb column is written as its
// JSON text (json_text when given, else the value written as JSON); a list
// for an array column (type ARRAY) as an array literal: items in their text
// form, double-quoted, nested lists nested, null items NULL. Everything else
// goes by the description: quoted for "char" and "date" types, bare when its
// text form is a plain number, NULL for an empty text outside "char" types.
std::string FormatForSQL(std::string_view datatype, const Value& value,
                         std::string_view json_text = {});

}  // namespace korvo

#endif  // KORVO_TEXT_TEXT_H_
