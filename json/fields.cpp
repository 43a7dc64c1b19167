#include "json/fields.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include <boost/beast/core/string.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/value.hpp>
#include <boost/json/parse_options.hpp>

namespace jsonio {
namespace {

// The members of one field: each distinct key that matches it, in the
// order of its first occurrence, with its last value when that is a string.
struct Matches {
  struct Entry {
    std::string key;
    std::optional<std::string> value;
  };
  std::vector<Entry> entries;
  std::unordered_map<std::string, size_t> index;
};

// Only members of the top-level object are read; anything else is skipped
// as the parser checks it, building nothing.
class FieldHandler {
 public:
  static constexpr size_t max_object_size = boost::json::object::max_size();
  static constexpr size_t max_array_size = boost::json::array::max_size();
  static constexpr size_t max_key_size = boost::json::string::max_size();
  static constexpr size_t max_string_size = boost::json::string::max_size();

  using ec_t = boost::system::error_code;
  using sv = boost::json::string_view;

  FieldHandler(std::initializer_list<std::string_view> names, DecodeBound& bound)
      : names_(names), fields_(names.size()), bound_(bound) {
    for (std::string_view n : names) longest_ = std::max(longest_, n.size());
  }

  std::vector<std::string> Result() {
    std::vector<std::string> out(fields_.size());
    for (size_t f = 0; f < fields_.size(); ++f) {
      for (auto& e : fields_[f].entries) {
        if (e.value) out[f] = std::move(*e.value);
      }
    }
    return out;
  }

  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_object_begin(ec_t& ec) { return begin(true, ec); }
  bool on_object_end(size_t, ec_t&) { return end(); }
  bool on_array_begin(ec_t& ec) { return begin(false, ec); }
  bool on_array_end(size_t, ec_t&) { return end(); }
  bool on_key_part(sv s, size_t, ec_t&) { return keyPart(s); }
  bool on_key(sv s, size_t, ec_t&) {
    if (depth_ != 1) return true;
    keyPart(s);
    key_done_ = true;
    field_ = -1;
    if (key_.size() <= longest_) {
      for (size_t f = 0; f < names_.size(); ++f) {
        if (boost::beast::iequals(key_, names_.begin()[f])) field_ = static_cast<int>(f);
      }
    }
    return true;
  }
  bool on_string_part(sv s, size_t, ec_t& ec) { return depth_ == 0 ? fail(ec) : take(s); }
  bool on_string(sv s, size_t, ec_t& ec) {
    if (depth_ == 0) return fail(ec);
    if (!take(s)) return false;
    if (depth_ == 1 && field_ >= 0) keep(std::move(value_));
    value_ = {};
    field_ = -1;
    return true;
  }
  bool on_number_part(sv, ec_t&) { return true; }
  bool on_int64(int64_t, sv, ec_t& ec) { return scalar(ec); }
  bool on_uint64(uint64_t, sv, ec_t& ec) { return scalar(ec); }
  bool on_double(double, sv, ec_t& ec) { return scalar(ec); }
  bool on_bool(bool, ec_t& ec) { return scalar(ec); }
  bool on_null(ec_t& ec) { return scalar(ec); }
  bool on_comment_part(sv, ec_t&) { return true; }
  bool on_comment(sv, ec_t&) { return true; }

  bool refused() const { return refused_; }

 private:
  // Anything but an object at the top is no record: stop at once.
  bool fail(ec_t& ec) {
    ec = boost::json::error::syntax;
    return false;
  }
  bool begin(bool object, ec_t& ec) {
    if (depth_ == 0 && !object) return fail(ec);
    if (depth_ == 1 && field_ >= 0) keep(std::nullopt);
    field_ = -1;
    ++depth_;
    return true;
  }
  bool end() {
    --depth_;
    return true;
  }
  bool scalar(ec_t& ec) {
    if (depth_ == 0) return fail(ec);
    if (depth_ == 1 && field_ >= 0) keep(std::nullopt);
    field_ = -1;
    return true;
  }
  // Keys are held only as long as a field name, to tell a match.
  bool keyPart(sv s) {
    if (depth_ != 1) return true;
    if (key_done_) {
      key_.clear();
      key_done_ = false;
    }
    if (key_.size() <= longest_)
      key_.append(s.data(), std::min(s.size(), longest_ + 1 - key_.size()));
    return true;
  }
  bool take(sv s) {
    if (depth_ != 1 || field_ < 0) return true;
    const size_t before = value_.capacity();
    if (value_.size() + s.size() > before) {
      const size_t want = std::max(value_.size() + s.size(), 2 * before);
      if (!bound_.Take(want - before)) {
        refused_ = true;
        return false;
      }
      value_.reserve(want);
    }
    value_.append(s.data(), s.size());
    return true;
  }
  void keep(std::optional<std::string> value) {
    Matches& m = fields_[static_cast<size_t>(field_)];
    auto [it, fresh] = m.index.try_emplace(key_, m.entries.size());
    if (fresh) m.entries.push_back({key_, std::nullopt});
    auto& slot = m.entries[it->second].value;
    if (slot) bound_.Give(slot->capacity());
    slot = std::move(value);
  }

  std::initializer_list<std::string_view> names_;
  std::vector<Matches> fields_;
  DecodeBound& bound_;
  size_t longest_ = 0;
  int depth_ = 0;
  std::string key_;       // the current key, cut past longest_ bytes
  bool key_done_ = true;  // key_ belongs to a member already read
  int field_ = -1;        // the field the current member's key matches
  std::string value_;     // the string value being read for it
  bool refused_ = false;
};

}  // namespace

std::vector<std::string> StringFields(std::string_view text,
                                      std::initializer_list<std::string_view> names,
                                      DecodeBound& bound) {
  boost::json::parse_options options;
  options.max_depth = 1000;
  try {
    boost::json::basic_parser<FieldHandler> p(options, names, bound);
    boost::system::error_code ec;
    size_t n = p.write_some(false, text.data(), text.size(), ec);
    if (ec || n != text.size()) return std::vector<std::string>(names.size());
    return p.handler().Result();
  } catch (...) {
    // Only allocation can throw here; a body we cannot hold reads as empty.
    return std::vector<std::string>(names.size());
  }
}

}  // namespace jsonio
