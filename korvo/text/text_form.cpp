#include <algorithm>
#include <charconv>
#include <vector>

#include <boost/json.hpp>

#include "json/writer.h"
#include "korvo/text/text_internal.h"

namespace korvo {
namespace internal {
namespace {

void AppendArray(std::string& out, const boost::json::array& array) {
  out.push_back('[');
  bool first = true;
  for (const Value& element : array) {
    if (!first) out.push_back(' ');
    first = false;
    AppendTextForm(out, element);
  }
  out.push_back(']');
}

// A decoded object keeps the sender's order (and may repeat a key); the
// text form is that of a map: sorted, one entry per key, the last one
// winning.
void AppendObject(std::string& out, const boost::json::object& obj) {
  std::vector<const boost::json::key_value_pair*> entries;
  entries.reserve(obj.size());
  for (const auto& kv : obj) entries.push_back(&kv);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return a->key() < b->key(); });
  out.append("map[");
  bool first = true;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1]->key() == entries[i]->key()) continue;
    if (!first) out.push_back(' ');
    first = false;
    out.append(entries[i]->key().data(), entries[i]->key().size());
    out.push_back(':');
    AppendTextForm(out, entries[i]->value());
  }
  out.push_back(']');
}

}  // namespace

void AppendTextForm(std::string& out, const Value& value) {
  char digits[24];
  switch (value.kind()) {
    case boost::json::kind::null:
      out.append("<nil>");
      return;
    case boost::json::kind::bool_:
      out.append(value.get_bool() ? "true" : "false");
      return;
    case boost::json::kind::int64: {
      auto r = std::to_chars(digits, digits + sizeof digits, value.get_int64());
      out.append(digits, r.ptr);
      return;
    }
    case boost::json::kind::uint64: {
      auto r = std::to_chars(digits, digits + sizeof digits, value.get_uint64());
      out.append(digits, r.ptr);
      return;
    }
    case boost::json::kind::double_:
      out.append(jsonio::FormatFloat(value.get_double()));
      return;
    case boost::json::kind::string: {
      const boost::json::string& s = value.get_string();
      out.append(s.data(), s.size());
      return;
    }
    case boost::json::kind::array:
      return AppendArray(out, value.get_array());
    case boost::json::kind::object:
      return AppendObject(out, value.get_object());
  }
}

}  // namespace internal

std::string TextForm(const Value& value) {
  if (value.is_string()) {
    const boost::json::string& s = value.get_string();
    return std::string(s.data(), s.size());
  }
  std::string out;
  internal::AppendTextForm(out, value);
  return out;
}

}  // namespace korvo
