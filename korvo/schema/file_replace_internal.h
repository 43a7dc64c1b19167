// Writing a file whole or not at all.
#ifndef KORVO_SCHEMA_FILE_REPLACE_INTERNAL_H_
#define KORVO_SCHEMA_FILE_REPLACE_INTERNAL_H_

#include <string>
#include <string_view>

#include "korvo/pg.h"

namespace korvo {

// Writes contents to a new temporary file in path's folder and renames it
// over path, so that readers see the old file or the new one, never a part.
// A new file gets permission bits 0644 less the process's file-creation mask;
// an existing file keeps its permission bits. A symbolic link at path is
// followed and the file it names is replaced. On failure the old file is
// untouched, the temporary file is removed, and the error names the step and
// path ("rename /a/b.json: Permission denied"). Logs nothing.
[[nodiscard]] Error ReplaceFile(const std::string& path, std::string_view contents);

}  // namespace korvo

#endif  // KORVO_SCHEMA_FILE_REPLACE_INTERNAL_H_
