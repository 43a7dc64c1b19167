/*
 * Reads a whole file through stdio, closing it on every return path by way of unique_ptr.
 */
#include "config/file_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace config {

FileText ReadFileText(const std::string& path) {
  FileText result;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(
      std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    result.error = base::Error(path + ": " + std::strerror(errno));
    return result;
  }
  char buf[1 << 14];
  std::size_t n;
  // fread returns 0 both at the end and on a fault; ferror tells them apart afterwards.
  while ((n = std::fread(buf, 1, sizeof buf, file.get())) > 0) {
    result.value.append(buf, n);
  }
  // Reading a folder opens fine and fails here (EISDIR).
  if (std::ferror(file.get())) {
    result.error = base::Error(path + ": " + std::strerror(errno));
    // Drops bytes read before the fault.
    result.value.clear();
  }
  return result;
}

}  // namespace config
