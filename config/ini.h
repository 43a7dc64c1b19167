// A small INI reader: "key = value" lines, optional [section] headers, "#"
// and ";" comment lines. Used for config.ini and for the web layer's
// app.conf. Lines have no length limit.
//
// Details: lines end in LF or CRLF; a leading UTF-8 byte order mark is
// skipped; keys and values are trimmed of blanks; the value is everything
// after the first "=", so a "#" or ";" inside a value is kept; one pair of
// matching double or single quotes around a value is removed; a section
// header may be followed by a comment; a key given twice in a section keeps
// its last value. Any other non-blank line is an error naming its number.
#ifndef KORVO_CONFIG_INI_H_
#define KORVO_CONFIG_INI_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace config {

// Section name ("" for keys before any header) to key to value. Section
// names and keys are stored in lower case, since lookups ignore case.
struct IniFile {
  std::map<std::string, std::map<std::string, std::string>> sections;

  // The value of key in section, matched without regard to case.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
};

// On failure the error names the line and the fault, and the file is empty.
using IniResult = base::Result<IniFile>;

[[nodiscard]] IniResult ParseIni(std::string_view text);
// Reads and parses a file; the error names the file on failure.
[[nodiscard]] IniResult ReadIniFile(const std::string& path);

}  // namespace config

#endif  // KORVO_CONFIG_INI_H_
