#include "korvo/template/diagnostics_internal.h"

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace korvo::tpl {
namespace {

thread_local std::string* t_sink = nullptr;

// Sits permanently in front of std::cerr's own buffer. It keeps no put area
// and no mutable state, so concurrent writers only meet in the buffer it
// forwards to, exactly as they would without it.
class SinkOrForward : public std::streambuf {
 public:
  explicit SinkOrForward(std::streambuf* forward) : forward_(forward) {}

 protected:
  int overflow(int c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    if (t_sink != nullptr) {
      t_sink->push_back(traits_type::to_char_type(c));
      return c;
    }
    return forward_->sputc(traits_type::to_char_type(c));
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (t_sink != nullptr) {
      t_sink->append(s, static_cast<size_t>(n));
      return n;
    }
    return forward_->sputn(s, n);
  }

  int sync() override { return t_sink != nullptr ? 0 : forward_->pubsync(); }

 private:
  std::streambuf* const forward_;
};

// Installed once and never removed: swapping std::cerr's buffer back and
// forth would race with other threads writing to it. Never destroyed, since
// std::cerr is flushed through it at exit after static objects are gone.
bool install() {
  static SinkOrForward* const buffer = new SinkOrForward(std::cerr.rdbuf());
  std::cerr.rdbuf(buffer);
  return true;
}

bool ensureInstalled() {
  static const bool installed = install();
  return installed;
}

// Installs the buffer during start-up, before any thread of the program can
// be writing to std::cerr.
[[maybe_unused]] const bool kInstalledAtStart = ensureInstalled();

}  // namespace

EngineDiagnostics::EngineDiagnostics() : previous_(t_sink) {
  ensureInstalled();
  t_sink = &text_;
}

EngineDiagnostics::~EngineDiagnostics() { t_sink = previous_; }

std::vector<std::string> EngineDiagnostics::Lines() const {
  std::vector<std::string> lines;
  std::istringstream in(text_);
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace korvo::tpl
