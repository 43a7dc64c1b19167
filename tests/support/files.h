// Whole-file reads and writes for test fixtures.
#ifndef KORVO_TESTS_SUPPORT_FILES_H_
#define KORVO_TESTS_SUPPORT_FILES_H_

#include <filesystem>
#include <string>

namespace testsupport {

// The file's bytes; "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Writes text as the whole file, making missing parent folders.
void WriteFile(const std::filesystem::path& path, const std::string& text);

}  // namespace testsupport

#endif  // KORVO_TESTS_SUPPORT_FILES_H_
