#include <yaml-cpp/yaml.h>

#include "config/readers.h"

namespace config {

TopLevelResult ParseYamlTopLevel(std::string_view text) {
  TopLevelResult result;
  try {
    YAML::Node doc = YAML::Load(std::string(text));
    if (doc.IsNull()) return result;
    if (!doc.IsMap()) {
      result.error = "YAML: the top level is not a mapping";
      return result;
    }
    for (const auto& item : doc) {
      if (!item.first.IsScalar()) continue;
      TopLevelEntry entry{item.first.Scalar(), std::nullopt};
      if (item.second.IsScalar()) entry.text = item.second.Scalar();
      result.entries.push_back(std::move(entry));
    }
  } catch (const YAML::Exception& e) {
    result.error = std::string("YAML: ") + e.what();
  } catch (const std::exception& e) {
    result.error = std::string("YAML: ") + e.what();
  }
  return result;
}

}  // namespace config
