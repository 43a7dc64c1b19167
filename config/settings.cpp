#include "config/settings.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <boost/beast/core/string.hpp>

#include "base/file.h"
#include "config/ini.h"
#include "config/readers.h"

namespace config {

namespace {

namespace fs = std::filesystem;

enum class Format { kJson, kToml, kYaml, kProperties, kHcl, kDotenv, kIni };

Format FormatOf(const std::string& ext) {
  if (ext == "json") return Format::kJson;
  if (ext == "toml") return Format::kToml;
  if (ext == "yaml" || ext == "yml") return Format::kYaml;
  if (ext == "properties" || ext == "props" || ext == "prop") {
    return Format::kProperties;
  }
  if (ext == "hcl" || ext == "tfvars") return Format::kHcl;
  if (ext == "dotenv" || ext == "env") return Format::kDotenv;
  // Unlisted extensions are read as INI too, so a new entry in SettingsExtensions needs a branch
  // here unless it is INI.
  return Format::kIni;
}

// The map yields its keys in byte order, so for these formats "the first" spelling in Lookup is
// the one that sorts first: "DRIVERDB" comes before "DriverDB".
TopLevelResult FromMap(const std::map<std::string, std::string>& values) {
  TopLevelResult result;
  for (const auto& [key, value] : values) result.value.push_back({key, value});
  return result;
}

TopLevelResult ParseAs(Format format, std::string_view text) {
  switch (format) {
    case Format::kJson:
      return ParseJsonTopLevel(text);
    case Format::kToml:
      return ParseTomlTopLevel(text);
    case Format::kYaml:
      return ParseYamlTopLevel(text);
    case Format::kHcl:
      return ParseHclTopLevel(text);
    case Format::kDotenv:
      return FromMap(ParseDotenv(text));
    case Format::kProperties: {
      PropertiesResult parsed = ParseProperties(text);
      if (parsed.error) return {{}, parsed.error};
      return FromMap(parsed.value);
    }
    case Format::kIni: {
      IniResult parsed = ParseIni(text);
      if (parsed.error) return {{}, parsed.error};
      return FromMap(parsed.value.sections[""]);
    }
  }
  return {};
}

// When several spellings of the key are present, the lower-case one wins,
// else the first; a non-scalar value reads as empty text.
std::string Lookup(const std::vector<TopLevelEntry>& entries, std::string_view key) {
  const TopLevelEntry* found = nullptr;
  for (const TopLevelEntry& entry : entries) {
    if (entry.key == key) {
      found = &entry;
      break;
    }
    if (found == nullptr && boost::beast::iequals(entry.key, key)) found = &entry;
  }
  return found != nullptr && found->text ? *found->text : std::string();
}

// Makes a form for comparing: "/etc/x/" and "/etc/./x" both become "/etc/x". The root "/" keeps
// its slash.
std::string Normalized(const std::string& folder) {
  std::string s = fs::path(folder).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

const std::vector<std::string>& SettingsExtensions() {
  static const std::vector<std::string> kExtensions = {"json",       "toml",   "yaml", "yml",
                                                       "properties", "props",  "prop", "hcl",
                                                       "tfvars",     "dotenv", "env",  "ini"};
  return kExtensions;
}

std::vector<std::string> DefaultSearchFolders() {
  std::vector<std::string> candidates = {"/etc/korvo-ws/"};
  if (const char* home = std::getenv("HOME")) {
    candidates.push_back(std::string(home) + "/.korvo-ws");
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) candidates.push_back(fs::absolute(cwd, ec).string());
  std::vector<std::string> folders;
  for (const std::string& candidate : candidates) {
    bool known = false;
    for (const std::string& folder : folders) {
      // Folders are compared in normalized form but kept as first spelled, so running from the
      // home settings folder does not search it twice.
      known = known || Normalized(folder) == Normalized(candidate);
    }
    if (!known) folders.push_back(candidate);
  }
  return folders;
}

ServiceSettings LoadServiceSettings(const std::vector<std::string>& folders) {
  ServiceSettings settings{kDefaultDriver, kDefaultParams, "", "", false, "", "", {}};
  std::string first;  // the file found first: later ones are never read
  for (const std::string& folder : folders) {
    for (const std::string& ext : SettingsExtensions()) {
      fs::path path = fs::path(folder) / ("config." + ext);
      std::error_code ec;
      if (!fs::exists(path, ec)) continue;
      if (!fs::is_regular_file(path, ec)) {
        settings.passed.push_back({path.string(), "not a regular file"});
        continue;
      }
      if (!first.empty()) {
        settings.passed.push_back({path.string(), "not read: " + first + " comes first"});
        continue;
      }
      first = path.string();
      base::Result<std::string> file = base::ReadFile(path.string());
      TopLevelResult parsed;
      if (file.error) {
        parsed.error = file.error;
      } else {
        parsed = ParseAs(FormatOf(ext), file.value);
      }
      if (parsed.error) {
        settings.problem = path.string() + ": " + parsed.error.text();
        continue;
      }
      settings.driverdb = Lookup(parsed.value, "driverdb");
      settings.paramsdb = Lookup(parsed.value, "paramsdb");
      settings.argon2maxmemory = Lookup(parsed.value, "argon2maxmemory");
      settings.argon2maxpasses = Lookup(parsed.value, "argon2maxpasses");
      settings.from_file = true;
      settings.path = path.string();
    }
  }
  return settings;
}

}  // namespace config
