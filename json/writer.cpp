#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"

namespace jsonio {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The shortest digits that read back as the same finite double, and the
// power of ten of the first one: value = d1.d2d3... x 10^exp.
struct Decimal {
  bool negative = false;
  std::string digits;  // no dot, no trailing zeros (at least one digit)
  int exp = 0;         // power of ten of the first digit
};

Decimal ToDecimal(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  Decimal d;
  size_t i = 0;
  if (text[i] == '-') {
    d.negative = true;
    ++i;
  }
  size_t e = text.find('e');
  for (; i < e; ++i) {
    if (text[i] != '.') d.digits += text[i];
  }
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  d.exp);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

std::string Plain(const Decimal& d) {
  std::string out = d.negative ? "-" : "";
  int n = static_cast<int>(d.digits.size());
  if (d.exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.exp - 1), '0');
    out += d.digits;
  } else if (d.exp + 1 >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(d.exp + 1 - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(d.exp + 1));
    out += '.';
    out.append(d.digits, static_cast<size_t>(d.exp + 1));
  }
  return out;
}

std::string Exponent(const Decimal& d, int min_exp_digits) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  out += d.exp < 0 ? '-' : '+';
  std::string e = std::to_string(d.exp < 0 ? -d.exp : d.exp);
  if (static_cast<int>(e.size()) < min_exp_digits) {
    out.append(static_cast<size_t>(min_exp_digits) - e.size(), '0');
  }
  out += e;
  return out;
}

// Numbers inside JSON documents follow the JSON encoder's convention (plain
// between 1e-6 and 1e21), which is not the text form of values.
void AppendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  Decimal d = ToDecimal(value);
  double a = std::fabs(value);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    out += Exponent(d, 1);
  } else {
    out += Plain(d);
  }
}

class Writer {
 public:
  Writer(std::string& out, const WriteOptions& options) : out_(out), indent_(options.indent) {}

  void Value(const boost::json::value& v, int depth) {
    switch (v.kind()) {
      case boost::json::kind::null:
        out_ += "null";
        break;
      case boost::json::kind::bool_:
        out_ += v.get_bool() ? "true" : "false";
        break;
      case boost::json::kind::int64:
        out_ += std::to_string(v.get_int64());
        break;
      case boost::json::kind::uint64:
        out_ += std::to_string(v.get_uint64());
        break;
      case boost::json::kind::double_:
        AppendJsonNumber(out_, v.get_double());
        break;
      case boost::json::kind::string:
        AppendString(out_, v.get_string());
        break;
      case boost::json::kind::array:
        Array(v.get_array(), depth);
        break;
      case boost::json::kind::object:
        Object(v.get_object(), depth);
        break;
    }
  }

 private:
  void NewLine(int depth) {
    if (indent_.empty()) return;
    out_ += '\n';
    for (int i = 0; i < depth; ++i) out_ += indent_;
  }

  void Array(const boost::json::array& a, int depth) {
    if (a.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const auto& e : a) {
      if (!first) out_ += ',';
      first = false;
      NewLine(depth + 1);
      Value(e, depth + 1);
    }
    NewLine(depth);
    out_ += ']';
  }

  void Object(const boost::json::object& o, int depth) {
    if (o.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (const auto& m : o) {
      if (!first) out_ += ',';
      first = false;
      NewLine(depth + 1);
      AppendString(out_, m.key());
      out_ += indent_.empty() ? ":" : ": ";
      Value(m.value(), depth + 1);
    }
    NewLine(depth);
    out_ += '}';
  }

  std::string& out_;
  const std::string& indent_;
};

// Bytes copied as they stand: printable ASCII but the quote, the backslash
// and the three HTML-special characters.
struct PlainBytes {
  bool table[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x80; ++c) table[c] = true;
    for (char c : {'"', '\\', '<', '>', '&'}) table[static_cast<unsigned char>(c)] = false;
  }
};
constexpr PlainBytes kPlain;

// Whether all bytes of w (eight or four) are plain, tested at once: a byte
// below 0x20 or with its top bit set, or equal to one of the five, makes it
// not.
template <typename Word>
inline bool PlainWord(Word w) {
  constexpr Word k01 = static_cast<Word>(0x0101010101010101ULL);
  constexpr Word k80 = static_cast<Word>(0x8080808080808080ULL);
  // Nonzero when some byte of v is zero (exact as to whether, not which).
  auto zero_byte = [](Word v) -> Word { return (v - k01) & ~v & k80; };
  Word bad = w & k80;
  bad |= (w - k01 * 0x20) & ~w & k80;
  bad |= zero_byte(w ^ (k01 * '"')) | zero_byte(w ^ (k01 * '\\')) | zero_byte(w ^ (k01 * '<')) |
         zero_byte(w ^ (k01 * '>')) | zero_byte(w ^ (k01 * '&'));
  return bad == 0;
}

#if defined(__SSE2__)
// One bit per byte of v that is not plain.
inline unsigned NotPlain(__m128i v) {
  // Signed: below 0x20, or 0x80 and over.
  __m128i bad = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  for (char c : {'"', '\\', '<', '>', '&'}) {
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(bad));
}
#endif

// Whether the last left (4 to 16) bytes before end are all plain, tested as
// two pieces that may overlap.
inline bool PlainRest(const char* end, size_t left) {
#if defined(__SSE2__)
  if (left >= 8) {
    __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(end - left));
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(end - 8));
    return NotPlain(_mm_unpacklo_epi64(a, b)) == 0;
  }
  uint32_t a, b;
  std::memcpy(&a, end - left, 4);
  std::memcpy(&b, end - 4, 4);
  __m128i v = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(a)),
                                 _mm_cvtsi32_si128(static_cast<int>(b)));
  return (NotPlain(v) & 0xff) == 0;
#else
  if (left >= 8) {
    uint64_t a, b;
    std::memcpy(&a, end - left, 8);
    std::memcpy(&b, end - 8, 8);
    return PlainWord(a) && PlainWord(b);
  }
  uint32_t a, b;
  std::memcpy(&a, end - left, 4);
  std::memcpy(&b, end - 4, 4);
  return PlainWord(a) && PlainWord(b);
#endif
}

// Copies n (4 to 16) bytes as two pieces that may overlap.
inline void CopyShort(char* p, const char* t, size_t n) {
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, t, 8);
    std::memcpy(&b, t + n - 8, 8);
    std::memcpy(p, &a, 8);
    std::memcpy(p + n - 8, &b, 8);
    return;
  }
  uint32_t a, b;
  std::memcpy(&a, t, 4);
  std::memcpy(&b, t + n - 4, 4);
  std::memcpy(p, &a, 4);
  std::memcpy(p + n - 4, &b, 4);
}

// Copies the plain bytes of text from i on to p, up to the first byte that
// is not plain or to stop; returns where it stopped. Writes up to 16 bytes
// past what it copies only while 16 or more bytes are left before stop
// (which the six bytes of room per byte read allow).
inline size_t CopyPlain(char*& out, const char* t, size_t i, size_t stop) {
  char* p = out;
#if defined(__SSE2__)
  while (stop - i >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    unsigned mask = NotPlain(v);
    if (mask != 0) {
      unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
      out = p + k;
      return i + k;
    }
    p += 16;
    i += 16;
  }
#else
  while (stop - i >= 8) {
    uint64_t w;
    std::memcpy(&w, t + i, 8);
    if (!PlainWord(w)) break;
    std::memcpy(p, t + i, 8);
    p += 8;
    i += 8;
  }
#endif
  size_t left = stop - i;
  if (left >= 4 && left <= 16 && PlainRest(t + stop, left)) {
    CopyShort(p, t + i, left);
    out = p + left;
    return stop;
  }
  while (i < stop && kPlain.table[static_cast<unsigned char>(t[i])]) *p++ = t[i++];
  out = p;
  return i;
}

char* WriteEscape(char* p, uint32_t code) {
  p[0] = '\\';
  p[1] = 'u';
  p[2] = kHex[(code >> 12) & 0xf];
  p[3] = kHex[(code >> 8) & 0xf];
  p[4] = kHex[(code >> 4) & 0xf];
  p[5] = kHex[code & 0xf];
  return p + 6;
}

char* WriteTwo(char* p, char a, char b) {
  p[0] = a;
  p[1] = b;
  return p + 2;
}

// Writes the escaped form of text from byte i on at p until byte stop is
// reached (a character that begins before stop is written whole: up to
// three bytes past it); returns where it stopped. At most six bytes are
// written per byte read.
size_t Escape(char*& out, std::string_view text, size_t i, size_t stop) {
  const char* t = text.data();
  char* p = out;
  while (i < stop) {
    i = CopyPlain(p, t, i, stop);
    if (i >= stop) break;
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          p = WriteTwo(p, '\\', '"');
          break;
        case '\\':
          p = WriteTwo(p, '\\', '\\');
          break;
        case '\n':
          p = WriteTwo(p, '\\', 'n');
          break;
        case '\r':
          p = WriteTwo(p, '\\', 'r');
          break;
        case '\t':
          p = WriteTwo(p, '\\', 't');
          break;
        case '\b':
          p = WriteTwo(p, '\\', 'b');
          break;
        case '\f':
          p = WriteTwo(p, '\\', 'f');
          break;
        default:
          p = WriteEscape(p, c);
      }
      ++i;
      continue;
    }
    size_t n = base::ValidUtf8Length(text, i);
    if (n == 0) {
      p = WriteEscape(p, 0xfffd);
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript source.
    if (n == 3 && c == 0xe2 && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(t[i + 2]) & 0xfe) == 0xa8) {
      p = WriteEscape(p, 0x2028 | (static_cast<unsigned char>(t[i + 2]) & 1));
    } else {
      std::memcpy(p, t + i, n);
      p += n;
    }
    i += n;
  }
  out = p;
  return i;
}

// Long texts are escaped a piece at a time, so that the room made ahead
// stays small however long the text.
constexpr size_t kPiece = 4096;

}  // namespace

char* WriteString(char* p, std::string_view text) {
  *p++ = '"';
  Escape(p, text, 0, text.size());
  *p++ = '"';
  return p;
}

void OutBuffer::Grow(size_t n) { bytes_.resize(std::max(bytes_.size() * 2, used_ + n)); }

void AppendString(OutBuffer& out, std::string_view text) {
  if (text.size() <= kPiece) {
    out.Commit(WriteString(out.Room(StringBound(text)), text));
    return;
  }
  char* p = out.Room(1);
  *p++ = '"';
  out.Commit(p);
  size_t i = 0;
  while (i < text.size()) {
    size_t stop = std::min(text.size(), i + kPiece);
    p = out.Room(6 * (stop - i + 3));
    i = Escape(p, text, i, stop);
    out.Commit(p);
  }
  p = out.Room(1);
  *p++ = '"';
  out.Commit(p);
}

void AppendString(std::string& out, std::string_view text) {
  size_t i = 0;
  out += '"';
  while (i < text.size()) {
    size_t stop = std::min(text.size(), i + kPiece);
    size_t old = out.size();
    out.resize(old + 6 * (stop - i + 3));
    char* p = out.data() + old;
    i = Escape(p, text, i, stop);
    out.resize(static_cast<size_t>(p - out.data()));
  }
  out += '"';
}

std::string Write(const boost::json::value& value, const WriteOptions& options) {
  std::string out;
  Writer(out, options).Value(value, 0);
  return out;
}

std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  Decimal d = ToDecimal(value);
  if (value == 0) d.exp = 0;
  if (d.exp < -4 || d.exp >= 6) return Exponent(d, 2);
  return Plain(d);
}

}  // namespace jsonio
