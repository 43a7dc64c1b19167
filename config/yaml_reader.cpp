#include <set>
#include <utility>

#include <yaml-cpp/yaml.h>

#include "config/readers.h"

namespace config {
namespace {

// True when the quoted scalar that opens at text[pos] has its closing quote.
// yaml-cpp takes a quote that is never closed as running to the end of the
// input, which would turn the rest of the file into one value.
bool QuoteClosed(std::string_view text, size_t pos) {
  const char quote = text[pos];
  for (size_t i = pos + 1; i < text.size(); ++i) {
    if (quote == '"' && text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
        ++i;  // '' stands for one quote inside single quotes
      } else {
        return true;
      }
    }
  }
  return false;
}

// The nodes already checked, by where they start and their kind: an alias
// is the node it names, so a node reached again through one (its own
// descendant included: aliases can make cycles) is not walked twice, which
// keeps the walk linear in the text however the aliases nest.
using Seen = std::set<std::pair<int, YAML::NodeType::value>>;

// False when some quoted scalar of the tree is never closed.
bool QuotesClosed(const YAML::Node& node, std::string_view text, Seen& seen) {
  const int start = node.Mark().pos;
  if (start >= 0 && !seen.emplace(start, node.Type()).second) return true;
  switch (node.Type()) {
    case YAML::NodeType::Scalar: {
      // Quoted and block scalars carry the non-specific tag "!"; only the
      // quoted ones start at a quote.
      if (node.Tag() != "!") return true;
      int pos = node.Mark().pos;
      if (pos < 0 || static_cast<size_t>(pos) >= text.size()) return true;
      char c = text[static_cast<size_t>(pos)];
      return (c != '"' && c != '\'') || QuoteClosed(text, static_cast<size_t>(pos));
    }
    case YAML::NodeType::Sequence:
      for (const auto& item : node) {
        if (!QuotesClosed(item, text, seen)) return false;
      }
      return true;
    case YAML::NodeType::Map:
      for (const auto& item : node) {
        if (!QuotesClosed(item.first, text, seen) || !QuotesClosed(item.second, text, seen)) {
          return false;
        }
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

TopLevelResult ParseYamlTopLevel(std::string_view text) {
  TopLevelResult result;
  try {
    YAML::Node doc = YAML::Load(std::string(text));
    if (doc.IsNull()) return result;
    Seen seen;
    if (!QuotesClosed(doc, text, seen)) {
      result.error = base::Error("YAML: a quoted scalar is not closed");
      return result;
    }
    if (!doc.IsMap()) {
      result.error = base::Error("YAML: the top level is not a mapping");
      return result;
    }
    for (const auto& item : doc) {
      if (!item.first.IsScalar()) continue;
      TopLevelEntry entry{item.first.Scalar(), std::nullopt};
      if (item.second.IsScalar()) entry.text = item.second.Scalar();
      result.value.push_back(std::move(entry));
    }
  } catch (const YAML::Exception& e) {
    result.error = base::Error(std::string("YAML: ") + e.what());
  } catch (const std::exception& e) {
    result.error = base::Error(std::string("YAML: ") + e.what());
  }
  return result;
}

}  // namespace config
