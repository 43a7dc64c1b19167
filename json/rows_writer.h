// Rows of text values written as a JSON array one row at a time, for answers
// that go out while the rows still arrive.
#ifndef KORVO_JSON_ROWS_WRITER_H_
#define KORVO_JSON_ROWS_WRITER_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"

namespace jsonio {

// The text is byte for byte what Write gives for the whole array of objects
// (string members, keys in the order given): "null" when no row was written,
// "[...]" otherwise, indented as options say.
class RowsWriter {
 public:
  explicit RowsWriter(const WriteOptions& options);

  // The member names of the rows that follow, in the order they are written.
  void SetKeys(std::span<const std::string> keys);
  // Appends one object; values parallel to the keys.
  void AppendRow(OutBuffer& out, std::span<const std::string_view> values);
  void AppendRow(std::string& out, std::span<const std::string_view> values);
  // Appends what ends the text.
  void Finish(OutBuffer& out) const;
  void Finish(std::string& out) const;

  bool wrote_rows() const { return rows_ > 0; }

 private:
  std::string indent_;
  std::vector<std::string> member_prefix_;  // separator, line break, key
  std::string row_open_;                    // line break and "{" for every row but the first
  std::string row_close_;                   // line break and "}"
  size_t fixed_bytes_ = 0;                  // of a row, but for its values
  size_t rows_ = 0;
};

}  // namespace jsonio

#endif  // KORVO_JSON_ROWS_WRITER_H_
