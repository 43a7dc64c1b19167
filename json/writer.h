// The JSON writer shared by the web layer (answers) and the library (schema
// files). Boost.JSON's serializer cannot indent nor escape for HTML, so the
// text is ours.
#ifndef KORVO_JSON_WRITER_H_
#define KORVO_JSON_WRITER_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace jsonio {

struct WriteOptions {
  // Written once per nesting level before each member or element; empty
  // gives the compact form. Answers use "  " outside run mode "prod", schema
  // files " ".
  std::string indent;
};

// Writes value as JSON text with no trailing line break. Object members come
// out in their insertion order (callers insert map members sorted). Strings
// escape '<', '>', '&', U+2028 and U+2029 as \u003c-style escapes; other
// non-ASCII text is written as UTF-8; invalid UTF-8 bytes become \ufffd.
// Doubles are written by FormatFloat; an empty object or array is "{}" / "[]".
std::string Write(const boost::json::value& value, const WriteOptions& options = {});

// Writes bytes at p and returns their end. Separators, keys and most values
// are short: those are copied inline, as two pieces that may overlap, rather
// than by a call of memcpy each.
inline char* PutBytes(char* p, std::string_view bytes) {
  const char* t = bytes.data();
  const size_t n = bytes.size();
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, t, 8);
    std::memcpy(&b, t + n - 8, 8);
    std::memcpy(p, &a, 8);
    std::memcpy(p + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    std::memcpy(&a, t, 4);
    std::memcpy(&b, t + n - 4, 4);
    std::memcpy(p, &a, 4);
    std::memcpy(p + n - 4, &b, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) p[i] = t[i];
  } else {
    std::memcpy(p, t, n);
  }
  return p + n;
}

// A growing byte buffer written through a pointer: room is made first and
// then filled, without the checks std::string makes on every byte.
class OutBuffer {
 public:
  // At least n writable bytes at the returned pointer, valid until the next
  // call of Room or Append.
  char* Room(size_t n) {
    if (bytes_.size() - used_ < n) Grow(n);
    return bytes_.data() + used_;
  }
  // The bytes from the last Room up to end are now part of the buffer.
  void Commit(const char* end) { used_ = static_cast<size_t>(end - bytes_.data()); }
  void Append(std::string_view bytes) { Commit(PutBytes(Room(bytes.size()), bytes)); }
  std::string_view View() const { return {bytes_.data(), used_}; }
  size_t size() const { return used_; }
  void Clear() { used_ = 0; }

 private:
  void Grow(size_t n);
  std::string bytes_;  // all of it is room; the first used_ bytes are written
  size_t used_ = 0;
};

// Appends one JSON string literal (quotes included) with the escapes above.
void AppendString(std::string& out, std::string_view text);
void AppendString(OutBuffer& out, std::string_view text);

// The most bytes WriteString writes for text.
constexpr size_t StringBound(std::string_view text) { return 6 * text.size() + 2; }
// Writes the literal AppendString appends at p, which has room for
// StringBound(text) bytes; returns its end.
char* WriteString(char* p, std::string_view text);

// The shortest decimal that reads back as the same double; plain when the
// decimal exponent lies in [-4, 6), else d.ddde+XX. NaN, +Inf, -Inf.
// Examples: 5, 2.5, 123456, 1e+06, 1.234567e+06, 0.0001, 1e-05.
std::string FormatFloat(double value);

}  // namespace jsonio

#endif  // KORVO_JSON_WRITER_H_
