// Follows the two steps of java.util.Properties.load: logical lines first
// (comments, continuations, leading white space), then key/value splitting
// and escapes. Only ASCII characters are special, so working on UTF-8 bytes
// gives the same pairs as Java working on UTF-16 units.
#include <cstdint>

#include "config/readers.h"
#include "base/utf8.h"

namespace config {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// Splits text into logical lines the way Java's LineReader does.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : in_(text) {}

  // The next logical line, or false at the end.
  bool Next(std::string& line) {
    line.clear();
    bool skip_white_space = true;
    bool appended_line_begin = false;
    bool preceding_backslash = false;
    while (true) {
      if (pos_ >= in_.size()) {
        if (line.empty()) return false;
        if (preceding_backslash) line.pop_back();
        return true;
      }
      char c = in_[pos_++];
      if (skip_white_space) {
        if (IsBlank(c)) continue;
        if (!appended_line_begin && (c == '\r' || c == '\n')) continue;
        skip_white_space = false;
        appended_line_begin = false;
      }
      if (line.empty() && (c == '#' || c == '!')) {
        while (pos_ < in_.size() && in_[pos_] != '\r' && in_[pos_] != '\n') {
          ++pos_;
        }
        if (pos_ >= in_.size()) return false;
        ++pos_;
        skip_white_space = true;
        continue;
      }
      if (c != '\n' && c != '\r') {
        line.push_back(c);
        preceding_backslash = c == '\\' ? !preceding_backslash : false;
        continue;
      }
      if (line.empty()) {
        skip_white_space = true;
        continue;
      }
      if (pos_ >= in_.size()) {
        if (preceding_backslash) line.pop_back();
        return true;
      }
      if (!preceding_backslash) return true;
      line.pop_back();
      skip_white_space = true;
      appended_line_begin = true;
      preceding_backslash = false;
      if (c == '\r' && in_[pos_] == '\n') ++pos_;
    }
  }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Java's loadConvert: resolves escapes. "\uXXXX" yields a UTF-16 unit, so a
// high surrogate waits for the low one that should follow it.
bool Unescape(std::string_view in, std::string& out) {
  out.clear();
  char16_t pending_high = 0;
  auto flush_high = [&] {
    if (pending_high != 0) base::AppendUtf8(out, 0xFFFD);
    pending_high = 0;
  };
  std::size_t i = 0;
  while (i < in.size()) {
    char c = in[i++];
    if (c != '\\') {
      flush_high();
      out.push_back(c);
      continue;
    }
    if (i >= in.size()) break;  // a trailing lone backslash is dropped
    c = in[i++];
    if (c != 'u') {
      flush_high();
      switch (c) {
        case 't':
          c = '\t';
          break;
        case 'r':
          c = '\r';
          break;
        case 'n':
          c = '\n';
          break;
        case 'f':
          c = '\f';
          break;
        default:
          break;
      }
      out.push_back(c);
      continue;
    }
    if (in.size() - i < 4) return false;
    std::uint32_t unit = 0;
    for (int k = 0; k < 4; ++k) {
      int d = HexDigit(in[i++]);
      if (d < 0) return false;
      unit = (unit << 4) | static_cast<std::uint32_t>(d);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      flush_high();
      pending_high = static_cast<char16_t>(unit);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (pending_high != 0) {
        base::AppendUtf8(out, 0x10000 + ((pending_high - 0xD800) << 10) + (unit - 0xDC00));
        pending_high = 0;
      } else {
        base::AppendUtf8(out, 0xFFFD);
      }
    } else {
      flush_high();
      base::AppendUtf8(out, unit);
    }
  }
  flush_high();
  return true;
}

}  // namespace

PropertiesResult ParseProperties(std::string_view text) {
  PropertiesResult result;
  // Java's UTF-8 reader turns malformed bytes into U+FFFD.
  std::string utf8 = base::EncodeUtf8(base::DecodeUtf8(text));
  LineReader reader(utf8);
  std::string line, key, value;
  int logical_line = 0;
  while (reader.Next(line)) {
    ++logical_line;
    std::size_t key_len = 0;
    std::size_t value_start = line.size();
    bool has_sep = false;
    bool preceding_backslash = false;
    while (key_len < line.size()) {
      char c = line[key_len];
      if ((c == '=' || c == ':') && !preceding_backslash) {
        value_start = key_len + 1;
        has_sep = true;
        break;
      }
      if (IsBlank(c) && !preceding_backslash) {
        value_start = key_len + 1;
        break;
      }
      preceding_backslash = c == '\\' ? !preceding_backslash : false;
      ++key_len;
    }
    while (value_start < line.size()) {
      char c = line[value_start];
      if (!IsBlank(c)) {
        if (has_sep || (c != '=' && c != ':')) break;
        has_sep = true;
      }
      ++value_start;
    }
    std::string_view view(line);
    if (!Unescape(view.substr(0, key_len), key) || !Unescape(view.substr(value_start), value)) {
      result.error = base::Error("properties: malformed \\uxxxx escape in entry " +
                                 std::to_string(logical_line));
      result.value.clear();
      return result;
    }
    result.value[key] = value;
  }
  return result;
}

}  // namespace config
