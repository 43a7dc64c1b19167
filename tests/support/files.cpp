/*
 * Copies whole files to and from strings through binary streams, so that line endings and NUL
 * bytes pass unchanged; folder-creation errors land in ec instead of throwing.
 */
#include "tests/support/files.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace testsupport {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace testsupport
