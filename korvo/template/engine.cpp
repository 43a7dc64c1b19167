#include "korvo/template/engine_internal.h"

#include <ctemplate/template.h>
#include <ctemplate/template_cache.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file.h"
#include "korvo/log_internal.h"
#include "korvo/template/diagnostics_internal.h"
#include "korvo/template/files_internal.h"

namespace korvo::tpl {
namespace {

// Blank lines of the template survive expansion unchanged: generated files
// look exactly like their template.
constexpr ctemplate::Strip kStrip = ctemplate::DO_NOT_STRIP;

// The engine only takes an AUTOESCAPE pragma at the very top of the text.
constexpr std::string_view kHtmlPragma = "{{%AUTOESCAPE context=\"HTML\"}}";

// True for the text after "{{" of an AUTOESCAPE pragma marker.
bool isAutoescapePragma(std::string_view marker) {
  if (!marker.starts_with("%")) return false;
  marker.remove_prefix(1);
  marker.remove_prefix(std::min(marker.find_first_not_of(" \t"), marker.size()));
  return marker.starts_with("AUTOESCAPE");
}

// The text after a pragma of its own at its top, if it starts with one.
std::string_view withoutLeadingPragma(std::string_view text) {
  if (!text.starts_with("{{") || !isAutoescapePragma(text.substr(2))) {
    return text;
  }
  const size_t end = text.find("}}");
  if (end == std::string_view::npos) return text;
  return text.substr(end + 2);
}

// True when an AUTOESCAPE pragma stands anywhere but at the top. The engine
// refuses those, but leaks its HTML parser doing so once a pragma is already
// in force, as ours always is; so they never reach it. The scan stops at a
// change of delimiters and leaves the rest to the engine.
bool hasLaterPragma(std::string_view text) {
  for (size_t at = text.find("{{"); at != std::string_view::npos; at = text.find("{{", at)) {
    const std::string_view marker = text.substr(at + 2);
    if (marker.starts_with("=")) return false;
    if (isAutoescapePragma(marker)) return true;
    const size_t end = text.find("}}", at + 2);
    if (end == std::string_view::npos) return false;
    at = end + 2;
  }
  return false;
}

// The engine's lines look like "ERROR: Template : ERROR: <fault>"; the fault
// is what an error text needs.
std::string withoutSeverity(std::string line) {
  const size_t error = line.rfind("ERROR: ");
  if (error != std::string::npos) return line.substr(error + 7);
  if (line.starts_with("WARNING: ")) return line.substr(9);
  return line;
}

std::string faultText(const std::string& name, const std::vector<std::string>& lines,
                      std::string_view fallback) {
  std::string text = "template " + name + ": ";
  if (lines.empty()) return text + std::string(fallback);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "; ";
    text += withoutSeverity(lines[i]);
  }
  return text;
}

}  // namespace

base::Result<std::optional<ParsedTemplate>> ParsedTemplate::FromFile(const std::string& path) {
  auto [text, err] = base::ReadFile(path);
  if (err) return {std::nullopt, err};
  return FromText(path, text);
}

base::Result<std::optional<ParsedTemplate>> ParsedTemplate::FromText(const std::string& name,
                                                                     std::string_view text) {
  const std::string_view body = withoutLeadingPragma(text);
  if (hasLaterPragma(body)) {
    return {std::nullopt,
            Error("template " + name + ": AUTOESCAPE pragma must be at the top of the template")};
  }
  std::string source(kHtmlPragma);
  source += body;

  auto cache = std::make_unique<ctemplate::TemplateCache>();
  std::vector<std::string> lines;
  bool parsed;
  {
    EngineDiagnostics diagnostics;
    parsed = cache->StringToTemplateCache(name, source, kStrip);
    lines = diagnostics.Lines();
  }
  if (!parsed) {
    return {std::nullopt, Error(faultText(name, lines, "cannot be parsed"))};
  }
  for (const std::string& line : lines) {
    internal::Log("template " + name + ": " + withoutSeverity(line));
  }
  return {ParsedTemplate(name, std::move(cache)), Error()};
}

ParsedTemplate::ParsedTemplate(std::string name, std::unique_ptr<ctemplate::TemplateCache> cache)
    : name_(std::move(name)), cache_(std::move(cache)) {}

ParsedTemplate::ParsedTemplate(ParsedTemplate&&) noexcept = default;
ParsedTemplate& ParsedTemplate::operator=(ParsedTemplate&&) noexcept = default;
ParsedTemplate::~ParsedTemplate() = default;

base::Result<std::string> ParsedTemplate::Expand(const ctemplate::TemplateDictionary& data) const {
  std::string output;
  std::vector<std::string> lines;
  bool expanded;
  {
    EngineDiagnostics diagnostics;
    expanded = cache_->ExpandWithData(name_, kStrip, &data, nullptr, &output);
    lines = diagnostics.Lines();
  }
  if (!expanded) {
    return {std::move(output), Error(faultText(name_, lines, "cannot be expanded"))};
  }
  return {std::move(output), Error()};
}

}  // namespace korvo::tpl
