#include <algorithm>

#include "base/file.h"

#include "config/ini.h"

namespace config {

namespace {

// Changes ASCII letters alone, independent of the locale, so the bytes of UTF-8 names stay intact.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\f\v";
  std::size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

}  // namespace

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  auto s = sections.find(Lower(section));
  if (s == sections.end()) return std::nullopt;
  auto k = s->second.find(Lower(key));
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

IniResult ParseIni(std::string_view text) {
  IniResult result;
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  std::string section;
  result.value.sections[section];
  int number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t eol = text.find('\n');
    std::string_view line = Trim(text.substr(0, eol == std::string_view::npos ? text.size() : eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      std::string_view rest = close == std::string_view::npos ? "" : Trim(line.substr(close + 1));
      if (close == std::string_view::npos ||
          (!rest.empty() && rest.front() != '#' && rest.front() != ';')) {
        result.error =
            base::Error("line " + std::to_string(number) + ": a section header must be \"[name]\"");
        result.value = {};
        return result;
      }
      section = Lower(Trim(line.substr(1, close - 1)));
      result.value.sections[section];
      continue;
    }
    std::size_t eq = line.find('=');
    std::string_view key = Trim(line.substr(0, eq == std::string_view::npos ? 0 : eq));
    if (eq == std::string_view::npos || key.empty()) {
      result.error = base::Error("line " + std::to_string(number) +
                                 ": expected \"key = value\", a [section] or a comment");
      result.value = {};
      return result;
    }
    result.value.sections[section][Lower(key)] = std::string(Unquote(Trim(line.substr(eq + 1))));
  }
  return result;
}

IniResult ReadIniFile(const std::string& path) {
  base::Result<std::string> file = base::ReadFile(path);
  if (file.error) return {{}, file.error};
  IniResult result = ParseIni(file.value);
  if (result.error) result.error = base::Error(path + ": " + result.error.text());
  return result;
}

}  // namespace config
