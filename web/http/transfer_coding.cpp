#include "web/http/transfer_coding.h"

#include <cctype>
#include <optional>
#include <string>

#include <boost/beast/core/string.hpp>

namespace web {

namespace {

bool IsTchar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool AtEnd() const { return i_ >= s_.size(); }
  // Peek and Skip check no bounds, so callers test AtEnd first.
  char Peek() const { return s_[i_]; }
  void Skip() { ++i_; }
  void SkipOws() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t')) ++i_;
  }
  // Takes the longest run of token characters, possibly none: an empty result leaves the cursor
  // where it was, and ParseList reads it as malformed.
  std::string_view Token() {
    size_t start = i_;
    while (!AtEnd() && IsTchar(Peek())) ++i_;
    return s_.substr(start, i_ - start);
  }
  // A quoted-string with its quotes; false when it is not closed.
  bool QuotedString() {
    if (AtEnd() || Peek() != '"') return false;
    ++i_;
    while (!AtEnd()) {
      // Unsigned, so that bytes from 0x80 up are not taken for controls below 0x20 where char is
      // signed.
      unsigned char c = static_cast<unsigned char>(Peek());
      ++i_;
      if (c == '"') return true;
      if (c == '\\') {
        // The escaped byte is stepped over unseen, so \" does not close the string; a backslash as
        // the last byte leaves it open.
        if (AtEnd()) return false;
        ++i_;
      } else if (c < 0x20 && c != '\t') {
        return false;
      } else if (c == 0x7f) {
        return false;
      }
    }
    return false;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

struct Coding {
  std::string_view name;
  bool has_params = false;
};

// One field value as a list of codings; nullopt when it is malformed.
std::optional<std::vector<Coding>> ParseList(std::string_view value) {
  std::vector<Coding> out;
  Cursor c(value);
  for (;;) {
    c.SkipOws();
    if (c.AtEnd()) break;
    if (c.Peek() == ',') {  // an empty element
      c.Skip();
      continue;
    }
    Coding coding;
    coding.name = c.Token();
    if (coding.name.empty()) return std::nullopt;
    c.SkipOws();
    while (!c.AtEnd() && c.Peek() == ';') {
      c.Skip();
      c.SkipOws();
      if (c.Token().empty()) return std::nullopt;
      c.SkipOws();
      if (c.AtEnd() || c.Peek() != '=') return std::nullopt;
      c.Skip();
      c.SkipOws();
      if (!c.AtEnd() && c.Peek() == '"') {
        if (!c.QuotedString()) return std::nullopt;
      } else if (c.Token().empty()) {
        return std::nullopt;
      }
      c.SkipOws();
      coding.has_params = true;
    }
    out.push_back(coding);
    if (c.AtEnd()) break;
    // Only a comma may follow a coding: "chunked gzip" stops at the g and is malformed.
    if (c.Peek() != ',') return std::nullopt;
    c.Skip();
  }
  return out;
}

bool IsChunked(std::string_view name) { return boost::beast::iequals(name, "chunked"); }

}  // namespace

TransferCodingVerdict JudgeTransferCodings(const std::vector<std::string_view>& values) {
  std::vector<Coding> codings;
  for (std::string_view v : values) {
    auto list = ParseList(v);
    if (!list) return TransferCodingVerdict::kMalformed;
    codings.insert(codings.end(), list->begin(), list->end());
  }
  if (codings.empty()) return TransferCodingVerdict::kMalformed;
  size_t chunked = 0;
  bool unknown = false;
  for (const Coding& c : codings) {
    if (IsChunked(c.name)) {
      ++chunked;
      if (c.has_params) return TransferCodingVerdict::kMalformed;
    } else {
      unknown = true;
    }
  }
  // Without chunked last the end of the body cannot be told: that is a
  // framing fault whatever the other codings are.
  if (chunked > 1 || (chunked == 1 && !IsChunked(codings.back().name))) {
    return TransferCodingVerdict::kMalformed;
  }
  // "gzip, chunked" gets here with one chunked in last place and gives kUnknown, as does "gzip"
  // alone; "chunked, gzip" was refused above.
  return unknown ? TransferCodingVerdict::kUnknown : TransferCodingVerdict::kChunked;
}

}  // namespace web
