// The npm `dotenv` package parses with one global, multi-line regular
// expression:
//   ^\s*(?:export\s+)?([\w.-]+)(?:\s*=\s*?|:\s+?)(VALUE)?\s*(?:#.*)?$
//   VALUE = \s*'(?:\\'|[^'])*'  |  \s*"(?:\\"|[^"])*"  |  \s*`(?:\\`|[^`])*`
//         | [^#\r\n]+
// then trims the value, strips one pair of surrounding quotes and, when the
// value began with a double quote, turns "\n" and "\r" into line breaks.
// This file walks the same choices in the order the regular expression's
// backtracking tries them, so odd inputs (values spanning lines, a quote that
// closes late, a key on one line and "=" on the next) give the same pairs.
// JavaScript's \s is Unicode white space, hence the code points.
#include "config/readers.h"
#include "base/utf8.h"

namespace config {

namespace {

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool IsLineEnd(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

bool IsKeyChar(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

bool IsQuote(char32_t c) { return c == '\'' || c == '"' || c == '`'; }

std::u32string_view Trim(std::u32string_view v) {
  while (!v.empty() && IsSpace(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsSpace(v.back())) v.remove_suffix(1);
  return v;
}

// value.replace(/^(['"`])([\s\S]*)\1$/mg, '$2')
std::u32string StripQuotes(std::u32string_view v) {
  std::u32string out;
  std::size_t i = 0;
  while (i < v.size()) {
    bool line_start = i == 0 || IsLineEnd(v[i - 1]);
    if (line_start && IsQuote(v[i])) {
      std::size_t close = 0;
      for (std::size_t e = v.size() - 1; e > i; --e) {
        if (v[e] == v[i] && (e + 1 == v.size() || IsLineEnd(v[e + 1]))) {
          close = e;
          break;
        }
      }
      if (close != 0) {
        out.append(v.substr(i + 1, close - i - 1));
        i = close + 1;
        continue;
      }
    }
    out.push_back(v[i++]);
  }
  return out;
}

std::u32string ReplaceAll(const std::u32string& in, std::u32string_view from, char32_t to) {
  std::u32string out;
  std::size_t i = 0;
  while (i < in.size()) {
    if (in.compare(i, from.size(), from) == 0) {
      out.push_back(to);
      i += from.size();
    } else {
      out.push_back(in[i++]);
    }
  }
  return out;
}

class Matcher {
 public:
  explicit Matcher(std::u32string text) : s_(std::move(text)) {}

  std::map<std::string, std::string> Run() {
    std::map<std::string, std::string> pairs;
    std::size_t last = 0;
    while (true) {
      bool found = false;
      for (std::size_t i = last; i <= s_.size(); ++i) {
        if (i != 0 && !IsLineEnd(s_[i - 1])) continue;
        if (MatchAt(i)) {
          found = true;
          break;
        }
        // ^\s* swallows line breaks: every line start up to the end of the
        // white space after i faces the same text and fails alike. Skipping
        // them keeps a run of blank lines linear.
        std::size_t k = SkipSpace(i);
        if (k > i) i = k;
      }
      if (!found) break;
      // A plain object ignores a string stored under "__proto__".
      if (key_ != U"__proto__") {
        pairs[base::EncodeUtf8(key_)] = base::EncodeUtf8(CookValue(value_));
      }
      last = end_;
    }
    return pairs;
  }

 private:
  std::size_t SkipSpace(std::size_t p) const {
    while (p < s_.size() && IsSpace(s_[p])) ++p;
    return p;
  }

  bool MatchAt(std::size_t i) {
    std::size_t k = SkipSpace(i);
    static constexpr std::u32string_view kExport = U"export";
    if (s_.compare(k, kExport.size(), kExport) == 0 && k + kExport.size() < s_.size() &&
        IsSpace(s_[k + kExport.size()])) {
      if (KeyAndRest(SkipSpace(k + kExport.size()))) return true;
    }
    return KeyAndRest(k);
  }

  bool KeyAndRest(std::size_t k) {
    std::size_t e = k;
    while (e < s_.size() && IsKeyChar(s_[e])) ++e;
    if (e == k) return false;
    key_ = s_.substr(k, e - k);
    std::size_t j = SkipSpace(e);
    if (j < s_.size() && s_[j] == '=') return Rest(j + 1);
    if (e + 1 < s_.size() && s_[e] == ':' && IsSpace(s_[e + 1])) {
      return Rest(e + 2);
    }
    return false;
  }

  // The value group and the tail from p; once the separator has matched,
  // one of the alternatives always does.
  bool Rest(std::size_t p) {
    for (char32_t quote : {U'\'', U'"', U'`'}) {
      std::size_t q = SkipSpace(p);
      if (q >= s_.size() || s_[q] != quote) continue;
      // Closing quotes the (?:\\Q|[^Q])* loop can stop before: every quote up
      // to the first one without a backslash before it, furthest first.
      std::vector<std::size_t> closes;
      for (std::size_t j = q + 1; j < s_.size(); ++j) {
        if (s_[j] != quote) continue;
        closes.push_back(j);
        if (s_[j - 1] != '\\') break;
      }
      for (auto it = closes.rbegin(); it != closes.rend(); ++it) {
        if (Tail(*it + 1)) {
          value_ = s_.substr(p, *it + 1 - p);
          return true;
        }
      }
    }
    if (p < s_.size() && s_[p] != '#' && s_[p] != '\r' && s_[p] != '\n') {
      std::size_t r = p;
      while (r < s_.size() && s_[r] != '#' && s_[r] != '\r' && s_[r] != '\n') {
        ++r;
      }
      value_ = s_.substr(p, r - p);
      return Tail(r);
    }
    value_.clear();
    return Tail(p);
  }

  // \s*(?:#.*)?$ from p; sets where the match ends.
  bool Tail(std::size_t p) {
    std::size_t r = SkipSpace(p);
    if (r < s_.size() && s_[r] == '#') {
      while (r < s_.size() && !IsLineEnd(s_[r])) ++r;
      end_ = r;
      return true;
    }
    if (r == s_.size()) {
      end_ = r;
      return true;
    }
    for (std::size_t q = r; q > p; --q) {
      if (IsLineEnd(s_[q - 1])) {
        end_ = q - 1;
        return true;
      }
    }
    return false;
  }

  static std::u32string CookValue(std::u32string_view raw) {
    std::u32string_view trimmed = Trim(raw);
    bool double_quoted = !trimmed.empty() && trimmed.front() == '"';
    std::u32string value = StripQuotes(trimmed);
    if (double_quoted) {
      value = ReplaceAll(value, U"\\n", U'\n');
      value = ReplaceAll(value, U"\\r", U'\r');
    }
    return value;
  }

  std::u32string s_;
  std::u32string key_;
  std::u32string value_;
  std::size_t end_ = 0;
};

}  // namespace

std::map<std::string, std::string> ParseDotenv(std::string_view text) {
  std::u32string decoded = base::DecodeUtf8(text);
  std::u32string lines;
  lines.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (decoded[i] == '\r') {
      lines.push_back('\n');
      if (i + 1 < decoded.size() && decoded[i + 1] == '\n') ++i;
    } else {
      lines.push_back(decoded[i]);
    }
  }
  return Matcher(std::move(lines)).Run();
}

}  // namespace config
