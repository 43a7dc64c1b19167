// The readers of the settings file formats. Each one parses a whole file's
// text; none throws. The service settings only need the top-level scalar
// entries, so the library-backed formats (JSON, TOML, YAML) and HCL report
// just those; the properties and dotenv readers give every pair, as their
// reference parsers do.
#ifndef KORVO_CONFIG_READERS_H_
#define KORVO_CONFIG_READERS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace config {

// One top-level entry: its key as written, and its value as text when the
// value is a scalar (string, number, bool; TOML dates and times too); nullopt
// for every other kind (arrays, tables, null).
struct TopLevelEntry {
  std::string key;
  std::optional<std::string> text;
};

// The entries in the file's order where the format keeps one (JSON, YAML,
// HCL), in key order for TOML. The error says what was wrong, with its line
// where known; then there are no entries.
using TopLevelResult = base::Result<std::vector<TopLevelEntry>>;

// A JSON object at the top level; any other top-level value is an error.
[[nodiscard]] TopLevelResult ParseJsonTopLevel(std::string_view text);
// A TOML document (toml++).
[[nodiscard]] TopLevelResult ParseTomlTopLevel(std::string_view text);
// The first YAML document (yaml-cpp): a mapping, or nothing at all (an empty
// file has no entries); a top-level scalar or sequence is an error.
[[nodiscard]] TopLevelResult ParseYamlTopLevel(std::string_view text);
// HCL native syntax: top-level `key = value` attributes with string, number
// and bool literals (heredocs included); blocks, lists, objects and other
// expressions are checked for balance and reported as non-scalar (attributes)
// or left out (blocks). Comments "#", "//" and "/* */". An attribute defined
// twice in one body is an error, as in HCL; so are blocks, or interpolations
// within strings within interpolations, nested deeper than 64.
[[nodiscard]] TopLevelResult ParseHclTopLevel(std::string_view text);

// Key to value.
using PropertiesResult = base::Result<std::map<std::string, std::string>>;

// Java properties as java.util.Properties.load(Reader) reads them, with the
// text taken as UTF-8 (a malformed byte sequence reads as U+FFFD).
// "\uXXXX" escapes become UTF-8; a lone surrogate becomes U+FFFD. A malformed
// "\u" escape is the only error (and then no pairs are given). A key given
// twice keeps its last value.
[[nodiscard]] PropertiesResult ParseProperties(std::string_view text);

// A dotenv file as the npm package `dotenv` parses it (its default parser):
// lines that do not form a pair are skipped, so this never fails. Invalid
// UTF-8 is read as U+FFFD, as Node does. A key given twice keeps its last
// value.
std::map<std::string, std::string> ParseDotenv(std::string_view text);

// Shortest text that reads back as the same double ("1.5", "1e+21", "inf").
std::string DoubleText(double value);

}  // namespace config

#endif  // KORVO_CONFIG_READERS_H_
