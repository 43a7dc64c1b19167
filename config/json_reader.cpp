#include <boost/json.hpp>

#include "config/readers.h"

namespace config {

namespace {

// "line L, column C" of byte offset at in text, both counted from 1.
std::string Where(std::string_view text, size_t at) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

TopLevelResult ParseJsonTopLevel(std::string_view text) {
  TopLevelResult result;
  boost::system::error_code ec;
  // The stream parser tells where it stopped, so the error names the line.
  boost::json::stream_parser parser;
  size_t used = parser.write(text.data(), text.size(), ec);
  if (!ec) parser.finish(ec);
  if (ec) {
    result.error = base::Error("JSON: " + ec.message() + " at " + Where(text, used));
    return result;
  }
  boost::json::value doc = parser.release();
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
      case boost::json::kind::uint64:
        entry.text = std::to_string(v.get_uint64());
        break;
      case boost::json::kind::double_:
        entry.text = DoubleText(v.get_double());
        break;
      case boost::json::kind::bool_:
        entry.text = v.get_bool() ? "true" : "false";
        break;
      default:
        break;
    }
    result.value.push_back(std::move(entry));
  }
  return result;
}

}  // namespace config
