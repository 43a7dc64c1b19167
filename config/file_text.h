// Whole-file reads for the settings readers.
#ifndef KORVO_CONFIG_FILE_TEXT_H_
#define KORVO_CONFIG_FILE_TEXT_H_

#include <string>

namespace config {

struct FileText {
  std::string text;
  // Empty on success; otherwise names the file and the fault.
  std::string error;
};

// The bytes of the file at path. Fails for a folder or any read error.
[[nodiscard]] FileText ReadFileText(const std::string& path);

}  // namespace config

#endif  // KORVO_CONFIG_FILE_TEXT_H_
