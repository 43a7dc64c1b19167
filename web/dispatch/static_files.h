// Static directories: URL prefixes mapped to folders of the file system,
// served for GET and HEAD before routing.
#ifndef KORVO_WEB_STATIC_FILES_H_
#define KORVO_WEB_STATIC_FILES_H_

#include <optional>
#include <string>
#include <vector>

#include "web/route/target.h"

namespace web {

struct StaticMapping {
  Segments prefix;     // e.g. {"static"}
  std::string folder;  // relative to the working folder, or absolute
};

struct StaticAnswer {
  int status = 200;
  std::string content_type;
  std::string body;  // a listing or a page, when file is empty
  std::string file;  // a regular file to send from disk
};

// The answer for a request path under one of the mappings (the longest
// prefix wins): a regular file is itself (file, not read here); a folder is
// its index.html, else a listing when listings are on, else 404. A path outside every
// mapping, naming nothing, or holding "." or ".." or "/" inside a segment
// gives nullopt: routing takes over.
std::optional<StaticAnswer> ServeStatic(const std::vector<StaticMapping>& mappings,
                                        bool directory_index, const Segments& path);

// The content type for a file name by its extension
// (application/octet-stream when unknown).
std::string ContentTypeFor(const std::string& filename);

}  // namespace web

#endif  // KORVO_WEB_STATIC_FILES_H_
