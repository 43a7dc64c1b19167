#include "json/lenient.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <boost/beast/core/string.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value_stack.hpp>

namespace jsonio {
namespace {

// The nearest double to a JSON number token; nullopt when it lies past the
// double range. Boost.JSON's own conversion is off by an ulp or two for many
// decimals with exponents.
std::optional<double> NearestDouble(const std::string& token) {
  double value = 0;
  const char* first = token.data();
  const char* last = first + token.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc() && ptr == last) return value;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range either way: strtod (correctly rounded too) tells overflow,
  // which is no value, from underflow, which rounds to zero or a subnormal.
  errno = 0;
  double v = std::strtod(token.c_str(), nullptr);
  if (std::isinf(v)) return std::nullopt;
  return v;
}

// Builds values as Boost.JSON's own parser does, except for the numbers.
struct Handler {
  static constexpr size_t max_object_size = boost::json::object::max_size();
  static constexpr size_t max_array_size = boost::json::array::max_size();
  static constexpr size_t max_key_size = boost::json::string::max_size();
  static constexpr size_t max_string_size = boost::json::string::max_size();

  explicit Handler(boost::json::storage_ptr sp = {}) : st(std::move(sp)) {}

  boost::json::value_stack st;
  std::string number;

  using ec_t = boost::system::error_code;
  using sv = boost::json::string_view;

  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_object_begin(ec_t&) { return true; }
  bool on_object_end(size_t n, ec_t&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(ec_t&) { return true; }
  bool on_array_end(size_t n, ec_t&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(sv s, size_t, ec_t&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(sv s, size_t, ec_t&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(sv s, size_t, ec_t&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(sv s, size_t, ec_t&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(sv s, ec_t&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t i, sv, ec_t&) {
    number.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(uint64_t u, sv, ec_t&) {
    number.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double, sv s, ec_t&) {
    number.append(s.data(), s.size());
    std::optional<double> d = NearestDouble(number);
    number.clear();
    // A number past the double range cannot be taken from the text: it
    // stays empty (null), as whatever else cannot be decoded.
    if (d) {
      st.push_double(*d);
    } else {
      st.push_null();
    }
    return true;
  }
  bool on_bool(bool b, ec_t&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(ec_t&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(sv, ec_t&) { return true; }
  bool on_comment(sv, ec_t&) { return true; }
};

void SkipSpace(std::string_view t, size_t& i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
}

// i at an opening quote; moves past the closing one.
bool SkipString(std::string_view t, size_t& i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      ++i;
      return true;
    }
  }
  return false;
}

// Moves past one value of well-formed JSON text.
bool SkipValue(std::string_view t, size_t& i) {
  if (i >= t.size()) return false;
  if (t[i] == '"') return SkipString(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    while (i < t.size()) {
      char c = t[i];
      if (c == '"') {
        if (!SkipString(t, i)) return false;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++i;
      if (depth == 0) return true;
    }
    return false;
  }
  size_t start = i;
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' &&
         t[i] != '\n' && t[i] != '\r') {
    ++i;
  }
  return i > start;
}

}  // namespace

namespace {

// sp holds the parser's working stack and the values made.
boost::json::value Parse(std::string_view text, const boost::json::storage_ptr& sp) {
  boost::json::parse_options options;
  options.max_depth = 1000;
  try {
    boost::json::basic_parser<Handler> p(options, sp);
    p.handler().st.reset(sp);
    boost::system::error_code ec;
    size_t n = p.write_some(false, text.data(), text.size(), ec);
    if (ec || n != text.size()) return nullptr;
    return p.handler().st.release();
  } catch (...) {
    // Only allocation can throw here; a body we cannot hold reads as empty.
    return nullptr;
  }
}

}  // namespace

boost::json::value ParseLenient(std::string_view text) { return Parse(text, {}); }

boost::json::value ParseLenient(std::string_view text, DecodeBound& bound) {
  BoundStorage storage(bound);
  boost::json::value v = Parse(text, storage.get());
  storage.Detach();
  return v;
}

namespace {

// Calls take(key, value text) for each member of the one JSON object text
// holds, in order; false when text is no such object or take returns false.
template <typename Take>
bool WalkMembers(std::string_view text, Take take) {
  size_t i = 0;
  SkipSpace(text, i);
  if (i >= text.size() || text[i] != '{') return false;
  ++i;
  SkipSpace(text, i);
  if (i < text.size() && text[i] == '}') return true;
  while (i < text.size()) {
    size_t key_start = i;
    if (text[i] != '"' || !SkipString(text, i)) return false;
    boost::json::value key = ParseLenient(text.substr(key_start, i - key_start));
    if (!key.is_string()) return false;
    SkipSpace(text, i);
    if (i >= text.size() || text[i] != ':') return false;
    ++i;
    SkipSpace(text, i);
    size_t value_start = i;
    if (!SkipValue(text, i)) return false;
    if (!take(key.get_string(), text.substr(value_start, i - value_start))) return false;
    SkipSpace(text, i);
    if (i >= text.size()) return false;
    if (text[i] == '}') return true;
    if (text[i] != ',') return false;
    ++i;
    SkipSpace(text, i);
  }
  return false;
}

// What one kept member costs beside its key and text: a map node.
constexpr uint64_t kMemberCost = 96;

}  // namespace

std::map<std::string, std::string> MemberTexts(std::string_view text) {
  std::map<std::string, std::string> members;
  bool whole = WalkMembers(text, [&](std::string_view key, std::string_view value) {
    members.insert_or_assign(std::string(key), std::string(value));
    return true;
  });
  if (!whole) return {};
  return members;
}

std::optional<std::map<std::string, std::string>> NonStringMemberTexts(std::string_view text,
                                                                       DecodeBound& bound) {
  std::map<std::string, std::string> members;
  bool refused = false;
  bool whole = WalkMembers(text, [&](std::string_view key, std::string_view value) {
    if (value.front() == '"') return true;
    // A repeated key replaces its text, and its first count stays: the
    // bound is over-counted, never under.
    if (!bound.Take(key.size() + value.size() + kMemberCost)) {
      refused = true;
      return false;
    }
    members.insert_or_assign(std::string(key), std::string(value));
    return true;
  });
  if (refused) return std::nullopt;
  if (!whole) return std::map<std::string, std::string>{};
  return members;
}

const boost::json::value* FindField(const boost::json::value& obj, std::string_view key) {
  const boost::json::object* o = obj.if_object();
  if (o == nullptr) return nullptr;
  const boost::json::value* found = nullptr;
  for (const auto& m : *o) {
    if (boost::beast::iequals(m.key(), key)) found = &m.value();
  }
  return found;
}

std::string StringField(const boost::json::value& obj, std::string_view key) {
  const boost::json::object* o = obj.if_object();
  if (o == nullptr) return "";
  std::string result;
  for (const auto& m : *o) {
    if (boost::beast::iequals(m.key(), key) && m.value().is_string()) {
      result = m.value().get_string();
    }
  }
  return result;
}

}  // namespace jsonio
