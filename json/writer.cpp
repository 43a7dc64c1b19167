#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/utf8.h"

namespace jsonio {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, uint32_t code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xf];
  out += kHex[(code >> 8) & 0xf];
  out += kHex[(code >> 4) & 0xf];
  out += kHex[code & 0xf];
}

// The shortest digits that read back as the same finite double, and the
// power of ten of the first one: value = d1.d2d3... x 10^exp.
struct Decimal {
  bool negative = false;
  std::string digits;  // no dot, no trailing zeros (at least one digit)
  int exp = 0;         // power of ten of the first digit
};

Decimal ToDecimal(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value,
                           std::chars_format::scientific);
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
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0),
                  text.data() + text.size(), d.exp);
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
  Writer(std::string& out, const WriteOptions& options)
      : out_(out), indent_(options.indent) {}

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

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size() && kPlain.table[static_cast<unsigned char>(text[run])]) ++run;
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      if (i == text.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: AppendEscape(out, c);
      }
      ++i;
      continue;
    }
    size_t n = base::ValidUtf8Length(text, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript source.
    if (n == 3 && c == 0xe2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xfe) == 0xa8) {
      AppendEscape(out, 0x2028 | (static_cast<unsigned char>(text[i + 2]) & 1));
    } else {
      out.append(text, i, n);
    }
    i += n;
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
