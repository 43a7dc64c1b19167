/*
 * Parses a JSON document into a tree and flattens its top-level members into entries, turning
 * scalars into text.
 */
#include <boost/json.hpp>

#include "config/readers.h"

namespace config {

TopLevelResult ParseJsonTopLevel(std::string_view text) {
  TopLevelResult result;
  boost::system::error_code ec;
  // The overload with an error code reports bad syntax through ec instead of throwing.
  boost::json::value doc = boost::json::parse(text, ec);
  if (ec) {
    result.error = base::Error("JSON: " + ec.message());
    return result;
  }
  if (!doc.is_object()) {
    result.error = base::Error("JSON: the top level is not an object");
    return result;
  }
  for (const auto& member : doc.get_object()) {
    TopLevelEntry entry{std::string(member.key()), std::nullopt};
    const boost::json::value& v = member.value();
    switch (v.kind()) {
      case boost::json::kind::string:
        entry.text = std::string(v.get_string());
        break;
      case boost::json::kind::int64:
        entry.text = std::to_string(v.get_int64());
        break;
      // The library uses this kind for integers above the signed 64-bit range, so
      // 18446744073709551615 keeps all its digits.
      case boost::json::kind::uint64:
        entry.text = std::to_string(v.get_uint64());
        break;
      case boost::json::kind::double_:
        entry.text = DoubleText(v.get_double());
        break;
      case boost::json::kind::bool_:
        entry.text = v.get_bool() ? "true" : "false";
        break;
      // Null, arrays and objects keep the empty text, but the key is still reported.
      default:
        break;
    }
    result.value.push_back(std::move(entry));
  }
  return result;
}

}  // namespace config
