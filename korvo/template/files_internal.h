// The files that template generation writes, through the system
// calls directly: the file mode and the truncation of an output file are part
// of the contract. Error texts name the operation and the path, then the
// system's error, e.g. "open out/a.html: No such file or directory".
#ifndef KORVO_TEMPLATE_FILES_INTERNAL_H_
#define KORVO_TEMPLATE_FILES_INTERNAL_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvo/pg.h"

namespace korvo::tpl {

// An output file, open for reading and writing. Closed by Close or, at the
// latest, by the destructor.
class OutputFile {
 public:
  // Opens path read-write, creating it with mode 0666 less the process's
  // umask or truncating it when it exists. Creates no folders.
  [[nodiscard]] static base::Result<std::optional<OutputFile>> Create(const std::string& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all of text; on failure what was written before stays.
  [[nodiscard]] Error Write(std::string_view text);
  // Closes the file; later calls do nothing and succeed.
  [[nodiscard]] Error Close();

 private:
  OutputFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  int fd_ = -1;
};

}  // namespace korvo::tpl

#endif  // KORVO_TEMPLATE_FILES_INTERNAL_H_
