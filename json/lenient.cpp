#include "json/lenient.h"

#include <boost/json/parse.hpp>

namespace jsonio {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

boost::json::value ParseLenient(std::string_view text) {
  boost::system::error_code ec;
  boost::json::parse_options options;
  options.max_depth = 1000;
  try {
    boost::json::value v = boost::json::parse(text, ec, {}, options);
    if (ec) return nullptr;
    return v;
  } catch (...) {
    // Only allocation can throw here; a body we cannot hold reads as empty.
    return nullptr;
  }
}

const boost::json::value* FindField(const boost::json::value& obj,
                                    std::string_view key) {
  const boost::json::object* o = obj.if_object();
  if (o == nullptr) return nullptr;
  const boost::json::value* found = nullptr;
  for (const auto& m : *o) {
    if (EqualFold(m.key(), key)) found = &m.value();
  }
  return found;
}

std::string StringField(const boost::json::value& obj, std::string_view key) {
  const boost::json::object* o = obj.if_object();
  if (o == nullptr) return "";
  std::string result;
  for (const auto& m : *o) {
    if (EqualFold(m.key(), key) && m.value().is_string()) {
      result = m.value().get_string();
    }
  }
  return result;
}

}  // namespace jsonio
