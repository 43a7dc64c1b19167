// Helpers for the settings reader tests: a temporary folder tree, and
// running an outside program (the reference parsers) to capture its output.
#ifndef KORVO_TESTS_SUPPORT_CONFIG_FILES_H_
#define KORVO_TESTS_SUPPORT_CONFIG_FILES_H_

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with all its
// contents on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string Sub(std::string_view relative) const;
  // Writes bytes to a file, creating parent folders; returns its path.
  std::string Write(std::string_view relative, std::string_view bytes) const;
  // Creates a folder (and its parents); returns its path.
  std::string Mkdir(std::string_view relative) const;

 private:
  std::string path_;
};

struct CommandResult {
  int exit_code = -1;  // -1 when the command could not be started
  std::string output;  // standard output
};

// Runs a shell command line and captures its standard output.
CommandResult RunCommand(const std::string& command);

// True when a program of that name is on PATH.
bool HaveProgram(const std::string& name);

// The folder holding the running test executable.
std::string ExecutableFolder();

// count texts, each a random run of 1 to max_atoms of the given atoms, from a
// fixed seed so that every run reads the same files.
std::vector<std::string> GeneratedTexts(const std::vector<std::string>& atoms, int count,
                                        int max_atoms, unsigned seed);

// Bytes as lower-case hex digits, for comparing texts without quoting.
std::string Hex(std::string_view bytes);

}  // namespace testsupport

#endif  // KORVO_TESTS_SUPPORT_CONFIG_FILES_H_
