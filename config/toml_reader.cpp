/*
 * Turns TOML text into a flat list of top-level keys, each with its value as text. A key holding a
 * table or an array stays in the list without text, and a parse failure comes back as the result's
 * error, not as an exception.
 */
#include <sstream>

#include <toml++/toml.h>

#include "config/readers.h"

namespace config {

namespace {

std::optional<std::string> ScalarText(const toml::node& node) {
  if (auto s = node.as_string()) return s->get();
  if (auto i = node.as_integer()) return std::to_string(i->get());
  if (auto f = node.as_floating_point()) return DoubleText(f->get());
  if (auto b = node.as_boolean()) return b->get() ? "true" : "false";
  if (node.is_date() || node.is_time() || node.is_date_time()) {
    // Dates and times are written through the library's own stream operator.
    std::ostringstream out;
    node.visit([&out](const auto& v) { out << v; });
    return out.str();
  }
  return std::nullopt;
}

}  // namespace

TopLevelResult ParseTomlTopLevel(std::string_view text) {
  TopLevelResult result;
  // The system library is built with exceptions, so its parse errors arrive
  // as toml::parse_error; they stop here.
  try {
    toml::table doc = toml::parse(text);
    for (const auto& [key, node] : doc) {
      result.value.push_back({std::string(key.str()), ScalarText(node)});
    }
  } catch (const toml::parse_error& e) {
    // Caught ahead of std::exception, its base class, whose handler would leave out the line
    // number.
    std::ostringstream out;
    out << "TOML: " << e.description() << " at line " << e.source().begin.line;
    result.error = base::Error(out.str());
  } catch (const std::exception& e) {
    result.error = base::Error(std::string("TOML: ") + e.what());
  }
  return result;
}

}  // namespace config
