/*
 * Renders a value as SQL: empty text becomes NULL unless the type contains "char", and other text
 * goes bare only as a plain number outside char and date types.
 */
#include <string>

#include "korvo/pg.h"
#include "korvo/text.h"

namespace korvo {

std::string FormatForSQL(std::string_view datatype, const Value& value) {
  std::string text = TextForm(value);
  bool is_char = datatype.find("char") != std::string_view::npos;
  if (!is_char && text.empty()) return "NULL";
  if (is_char || datatype.find("date") != std::string_view::npos) {
    return Quote(text);
  }
  if (internal::IsPlainNumber(text)) return text;
  return Quote(text);
}

}  // namespace korvo
