// A cursor over text for the small grammars of korvo/text (the server's time
// forms, POSIX TZ rules). Each step either consumes what it names and
// returns true, or fails; a failed step may have consumed part of it.
// Internal to korvo.
#ifndef KORVO_TEXT_SCANNER_INTERNAL_H_
#define KORVO_TEXT_SCANNER_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvo::internal {

class TextScanner {
 public:
  explicit TextScanner(std::string_view text) : text_(text) {}

  bool done() const { return i_ == text_.size(); }
  bool Peek(char c) const { return i_ < text_.size() && text_[i_] == c; }
  bool AtDigit() const { return i_ < text_.size() && IsDigit(text_[i_]); }
  bool AtSign() const { return Peek('+') || Peek('-'); }

  bool Skip(char c) {
    if (!Peek(c)) return false;
    ++i_;
    return true;
  }
  bool SkipText(std::string_view what) {
    if (text_.substr(i_, what.size()) != what) return false;
    i_ += what.size();
    return true;
  }

  // Exactly n digits.
  bool Fixed(size_t n, unsigned& value) {
    if (text_.size() - i_ < n) return false;
    value = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = text_[i_ + k];
      if (!IsDigit(c)) return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    i_ += n;
    return true;
  }
  // At least min digits; none consumed (and empty) when fewer.
  std::string_view Digits(size_t min) {
    size_t start = i_;
    while (AtDigit()) ++i_;
    if (i_ - start < min) {
      i_ = start;
      return {};
    }
    return text_.substr(start, i_ - start);
  }
  // One or more digits whose value is at most max.
  bool Number(int max, int& out) {
    if (!AtDigit()) return false;
    int64_t v = 0;
    while (AtDigit()) {
      v = v * 10 + (text_[i_++] - '0');
      if (v > max) return false;
    }
    out = static_cast<int>(v);
    return true;
  }
  // A run of ASCII letters, perhaps empty.
  std::string_view Letters() {
    size_t start = i_;
    while (i_ < text_.size() &&
           ((text_[i_] >= 'A' && text_[i_] <= 'Z') || (text_[i_] >= 'a' && text_[i_] <= 'z'))) {
      ++i_;
    }
    return text_.substr(start, i_ - start);
  }
  // The text before the next c, consuming c too; false (nothing consumed)
  // when no c follows.
  bool Until(char c, std::string_view& out) {
    size_t close = text_.find(c, i_);
    if (close == std::string_view::npos) return false;
    out = text_.substr(i_, close - i_);
    i_ = close + 1;
    return true;
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  size_t i_ = 0;
};

}  // namespace korvo::internal

#endif  // KORVO_TEXT_SCANNER_INTERNAL_H_
