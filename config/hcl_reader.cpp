// A recursive-descent reader for the parts of HCL native syntax a settings
// file uses. Literal values are kept as text; other expressions are only
// checked for balanced brackets, strings and comments, since their value
// would need an evaluator and the settings never need one. Interpolations
// inside strings and heredocs are kept as written.
#include <set>

#include "config/readers.h"
#include "base/utf8.h"

namespace config {

namespace {

// Bytes from 0x80 up count as letters, so a name in UTF-8 passes whole without being decoded. The
// cast is needed because plain char may be signed, and such bytes would then compare as negative.
bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '-'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is not a hex digit. That includes the '\0' Peek returns at the end
// of the text, so a cut-off escape is caught by the same test.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Blocks inside blocks, and interpolations inside strings inside
// interpolations, are read by recursion: past this depth the file is refused
// (so the settings search gives the defaults) before the stack runs out.
constexpr int kMaxNesting = 64;

class HclParser {
 public:
  // The parser holds a view, not a copy, so the text must outlive it.
  explicit HclParser(std::string_view text) : s_(text) {}

  TopLevelResult Parse() {
    TopLevelResult result;
    if (!ParseBody(/*nested=*/false, &result.value)) {
      result.value.clear();
      result.error = base::Error("HCL: line " + std::to_string(LineAt(error_pos_)) + ": " + error_);
    }
    return result;
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  // Past the end this gives '\0', which matches none of the syntax characters, so lookahead needs
  // no bounds check. A NUL byte in the text looks the same, so code that must know about the end
  // asks AtEnd.
  char Peek(std::size_t ahead = 0) const {
    return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0';
  }

  // Keeps the first message and the position where it arose. It returns false so that callers can
  // write "return Fail(...)".
  bool Fail(std::string message) {
    if (error_.empty()) {
      error_ = std::move(message);
      error_pos_ = pos_;
    }
    return false;
  }

  // Counts line breaks before pos, from 1. It rescans the text, which is cheap enough because
  // Parse calls it just once, on failure.
  int LineAt(std::size_t pos) const {
    int line = 1;
    for (std::size_t i = 0; i < pos && i < s_.size(); ++i) {
      if (s_[i] == '\n') ++line;
    }
    return line;
  }

  bool AtLineComment() const { return Peek() == '#' || (Peek() == '/' && Peek(1) == '/'); }

  void SkipLineComment() {
    while (!AtEnd() && Peek() != '\n') ++pos_;
  }

  // Blanks and block comments within a line.
  bool SkipInline() {
    // '\r' is treated as a blank, so CRLF files need no handling of their own: the '\n' that
    // follows still ends the line.
    while (!AtEnd()) {
      char c = Peek();
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '/' && Peek(1) == '*') {
        std::size_t close = s_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) {
          return Fail("unterminated /* comment");
        }
        pos_ = close + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // Blanks, line breaks and all comments.
  bool SkipAll() {
    while (true) {
      if (!SkipInline()) return false;
      if (AtLineComment()) {
        SkipLineComment();
      } else if (Peek() == '\n') {
        ++pos_;
      } else {
        return true;
      }
    }
  }

  // Returns an empty view and leaves pos_ alone when no name starts here; callers use that as the
  // test for "not a name".
  std::string_view Ident() {
    std::size_t start = pos_;
    if (!IsIdentStart(Peek())) return {};
    while (!AtEnd() && IsIdentChar(Peek())) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  bool ParseBody(bool nested, std::vector<TopLevelEntry>* entries) {
    // Holds the attribute names of this body alone. A nested block gets its own set from the
    // recursive call and may reuse a name, and block names are not entered, so blocks can repeat.
    std::set<std::string> seen;
    while (true) {
      if (!SkipAll()) return false;
      if (AtEnd()) return nested ? Fail("a block is not closed") : true;
      if (Peek() == '}') {
        if (!nested) return Fail("unexpected '}'");
        ++pos_;
        return true;
      }
      std::string name;
      if (Peek() == '"') {
        if (!QuotedString(&name)) return false;
      } else {
        name = std::string(Ident());
        if (name.empty()) return Fail("expected an attribute or a block");
      }
      if (!SkipInline()) return false;
      // The second test keeps "a == b" from being read as an attribute; it falls through to Block,
      // which reports the error.
      if (Peek() == '=' && Peek(1) != '=') {
        ++pos_;
        std::optional<std::string> text;
        // EndOfItem must follow the value, otherwise "a = 1 b = 2" on one line would pass as two
        // attributes.
        if (!Expression(&text) || !EndOfItem(nested)) return false;
        if (!seen.insert(name).second) {
          return Fail("attribute \"" + name + "\" is defined twice");
        }
        // Block passes a null list, so nested attributes get the same syntax and duplicate checks
        // but are not reported.
        if (entries != nullptr) entries->push_back({name, std::move(text)});
        continue;
      }
      if (!Block()) return false;
      if (!EndOfItem(nested)) return false;
    }
  }

  // Labels, then a body in braces.
  bool Block() {
    // The block's type was already read by ParseBody as the name. What remains is any number of
    // labels, quoted or bare, as in: service "web" main {
    while (true) {
      if (!SkipInline()) return false;
      if (Peek() == '{') break;
      if (Peek() == '"') {
        std::string label;
        if (!QuotedString(&label)) return false;
      } else if (Ident().empty()) {
        return Fail("expected '=' or a block");
      }
    }
    ++pos_;
    if (!Enter("blocks")) return false;
    bool ok = ParseBody(/*nested=*/true, nullptr);
    --depth_;
    return ok;
  }

  // Blocks and interpolations share the one counter, so the limit covers their combined depth. The
  // caller lowers depth_ again after a successful Enter.
  bool Enter(const char* what) {
    if (++depth_ <= kMaxNesting) return true;
    return Fail(std::string(what) + " nested deeper than " + std::to_string(kMaxNesting));
  }

  // After an attribute or block: the end of the line, or the closing brace
  // of a one-line block.
  bool EndOfItem(bool nested) {
    if (!SkipInline()) return false;
    if (AtEnd()) return true;
    if (AtLineComment()) {
      SkipLineComment();
      return true;
    }
    if (Peek() == '\n') {
      ++pos_;
      return true;
    }
    // The brace is left in place for ParseBody, which takes it as the end of the block. In "b { a
    // = 1 }" the value ends at the blank and the next round closes b.
    if (nested && Peek() == '}') return true;
    return Fail("expected a line break after the value");
  }

  bool Expression(std::optional<std::string>* text) {
    if (!SkipInline()) return false;
    std::size_t start = pos_;
    std::optional<std::string> literal;
    if (!Literal(&literal)) return false;
    if (literal) {
      std::size_t after = pos_;
      if (!SkipInline()) return false;
      // A literal counts as the value when nothing else follows it on the line. In "a = 1 + 2" the
      // 1 is followed by '+', so the whole is read again as an expression and has no text.
      if (AtEnd() || Peek() == '\n' || Peek() == '}' || AtLineComment()) {
        *text = std::move(literal);
        // Goes back to the end of the literal; EndOfItem skips the same blanks and comments again.
        pos_ = after;
        return true;
      }
    }
    // Literal may have moved pos_ partway into the operand, so the skipping starts over from the
    // first character.
    pos_ = start;
    *text = std::nullopt;
    return SkipExpression();
  }

  // A string, number, bool or heredoc at pos_; leaves literal empty (and
  // pos_ unspecified) when the operand is something else.
  bool Literal(std::optional<std::string>* literal) {
    char c = Peek();
    if (c == '"') {
      std::string value;
      if (!QuotedString(&value)) return false;
      *literal = std::move(value);
      return true;
    }
    if (c == '<' && Peek(1) == '<') {
      std::string value;
      if (!Heredoc(&value)) return false;
      *literal = std::move(value);
      return true;
    }
    if (IsDigit(c) || (c == '-' && IsDigit(Peek(1)))) {
      std::size_t start = pos_;
      if (c == '-') ++pos_;
      while (IsDigit(Peek())) ++pos_;
      if (Peek() == '.' && IsDigit(Peek(1))) {
        ++pos_;
        while (IsDigit(Peek())) ++pos_;
      }
      if (Peek() == 'e' || Peek() == 'E') {
        // The exponent counts only if a digit follows. In "1e+" the position returns to the 'e',
        // which the next test then sees as a name character, so the operand is not taken as a
        // number.
        std::size_t save = pos_++;
        if (Peek() == '+' || Peek() == '-') ++pos_;
        if (IsDigit(Peek())) {
          while (IsDigit(Peek())) ++pos_;
        } else {
          pos_ = save;
        }
      }
      if (IsIdentChar(Peek()) || Peek() == '.') return true;  // not a number
      *literal = std::string(s_.substr(start, pos_ - start));
      return true;
    }
    // Other words, null among them, leave the literal empty and so end up as non-scalar.
    std::string_view word = Ident();
    if (word == "true" || word == "false") *literal = std::string(word);
    return true;
  }

  // Any expression: operands, operators, calls, lists and objects, up to
  // the end of the line outside brackets.
  bool SkipExpression() {
    std::string closers;
    bool any = false;
    while (true) {
      if (!(closers.empty() ? SkipInline() : SkipAll())) return false;
      if (AtEnd()) {
        if (!closers.empty()) return Fail("a bracket is not closed");
        break;
      }
      char c = Peek();
      if (closers.empty() && (c == '\n' || AtLineComment())) break;
      if (c == '(' || c == '[' || c == '{') {
        closers.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
        ++pos_;
      } else if (c == ')' || c == ']' || c == '}') {
        if (closers.empty()) {
          if (c == '}') break;
          return Fail(std::string("unexpected '") + c + "'");
        }
        if (closers.back() != c) {
          return Fail(std::string("unexpected '") + c + "'");
        }
        closers.pop_back();
        ++pos_;
      } else if (c == '"') {
        std::string ignored;
        if (!QuotedString(&ignored)) return false;
      } else if (c == '<' && Peek(1) == '<' && (Peek(2) == '-' || IsIdentStart(Peek(2)))) {
        std::string ignored;
        if (!Heredoc(&ignored)) return false;
      } else if (closers.empty() && c == '=' && Peek(1) != '=' && Peek(1) != '>' &&
                 !IsOperatorBefore(pos_)) {
        // Only objects and for-expressions (in brackets) hold a bare "=".
        return Fail("expected a line break before another attribute");
      } else {
        ++pos_;
      }
      any = true;
    }
    return any ? true : Fail("expected a value");
  }

  // Whether the "=" at pos is the end of "==", "!=", "<=" or ">=".
  bool IsOperatorBefore(std::size_t pos) const {
    if (pos == 0) return false;
    char b = s_[pos - 1];
    return b == '=' || b == '!' || b == '<' || b == '>';
  }

  // An interpolation or directive body after "${" or "%{", up to its "}".
  bool SkipTemplateSequence() {
    // Starts at 1 because QuotedString has already taken the opening brace. Inner braces raise it,
    // so "${ {a = 1} }" ends at the second '}'. Strings are read whole, so a brace in one is not
    // counted.
    int depth = 1;
    while (true) {
      if (!SkipAll()) return false;
      if (AtEnd()) return Fail("an interpolation is not closed");
      char c = Peek();
      if (c == '"') {
        std::string ignored;
        if (!QuotedString(&ignored)) return false;
        continue;
      }
      ++pos_;
      if (c == '{') ++depth;
      if (c == '}' && --depth == 0) return true;
    }
  }

  bool QuotedString(std::string* out) {
    ++pos_;  // the opening quote
    while (true) {
      if (AtEnd() || Peek() == '\n') return Fail("a string is not closed");
      char c = s_[pos_++];
      if (c == '"') return true;
      if ((c == '$' || c == '%') && Peek() == c && Peek(1) == '{') {
        out->push_back(c);
        out->push_back('{');
        pos_ += 2;
        continue;
      }
      if ((c == '$' || c == '%') && Peek() == '{') {
        std::size_t start = pos_ - 1;
        ++pos_;
        if (!Enter("interpolations")) return false;
        bool ok = SkipTemplateSequence();
        --depth_;
        if (!ok) return false;
        out->append(s_.substr(start, pos_ - start));
        continue;
      }
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (AtEnd()) return Fail("a string is not closed");
      char e = s_[pos_++];
      switch (e) {
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case '"':
          out->push_back('"');
          break;
        case '\\':
          out->push_back('\\');
          break;
        case 'u':
        case 'U': {
          int digits = e == 'u' ? 4 : 8;
          char32_t cp = 0;
          for (int k = 0; k < digits; ++k) {
            int d = HexValue(Peek());
            if (d < 0) return Fail("invalid \\u escape in a string");
            cp = (cp << 4) | static_cast<char32_t>(d);
            ++pos_;
          }
          if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return Fail("invalid code point in a string");
          }
          base::AppendUtf8(*out, cp);
          break;
        }
        default:
          return Fail(std::string("invalid escape \\") + e + " in a string");
      }
    }
  }

  // <<MARKER or <<-MARKER, a line break, lines, then a line holding only the
  // marker. The "-" form drops the indent common to all lines.
  bool Heredoc(std::string* out) {
    pos_ += 2;
    bool indented = Peek() == '-';
    if (indented) ++pos_;
    std::string marker(Ident());
    if (marker.empty()) return Fail("expected a heredoc marker");
    while (Peek() == ' ' || Peek() == '\t' || Peek() == '\r') ++pos_;
    if (Peek() != '\n') return Fail("expected a line break after the marker");
    ++pos_;
    std::vector<std::string_view> lines;
    while (true) {
      if (AtEnd()) return Fail("heredoc <<" + marker + " is not closed");
      std::size_t eol = s_.find('\n', pos_);
      std::size_t stop = eol == std::string_view::npos ? s_.size() : eol;
      std::string_view line = s_.substr(pos_, stop - pos_);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::string_view trimmed = line;
      while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) {
        trimmed.remove_prefix(1);
      }
      while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) {
        trimmed.remove_suffix(1);
      }
      if (trimmed == marker) {
        pos_ = stop;  // the line break after the marker ends the attribute
        break;
      }
      lines.push_back(line);
      pos_ = eol == std::string_view::npos ? s_.size() : eol + 1;
    }
    std::size_t indent = std::string_view::npos;
    if (indented) {
      for (std::string_view line : lines) {
        std::size_t n = line.find_first_not_of(" \t");
        if (n == std::string_view::npos) continue;  // blank lines don't count
        indent = std::min(indent, n);
      }
    }
    if (indent == std::string_view::npos) indent = 0;
    for (std::string_view line : lines) {
      out->append(line.substr(std::min(indent, line.size())));
      out->push_back('\n');
    }
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string error_;
  std::size_t error_pos_ = 0;
  int depth_ = 0;
};

}  // namespace

TopLevelResult ParseHclTopLevel(std::string_view text) { return HclParser(text).Parse(); }

}  // namespace config
