// Whole-file reads for the settings readers.
#ifndef KORVO_CONFIG_FILE_TEXT_H_
#define KORVO_CONFIG_FILE_TEXT_H_

#include <string>

#include "base/error.h"

namespace config {

// The text; on failure the error names the file and the fault.
using FileText = base::Result<std::string>;

// The bytes of the file at path. Fails for a folder or any read error.
[[nodiscard]] FileText ReadFileText(const std::string& path);

}  // namespace config

#endif  // KORVO_CONFIG_FILE_TEXT_H_
