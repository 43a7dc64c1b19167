// Rows of text values as newline-delimited JSON: one compact object per
// line, each the object the JSON array answer holds for that row.
#ifndef KORVO_JSON_NDJSON_WRITER_H_
#define KORVO_JSON_NDJSON_WRITER_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"

namespace jsonio {

class NdjsonWriter {
 public:
  // The member names of the rows that follow, in the order they are written.
  void SetKeys(std::span<const std::string> keys);
  // Appends one object and its "\n"; values parallel to the keys.
  void AppendRow(OutBuffer& out, std::span<const std::string_view> values);

 private:
  std::vector<std::string> member_prefix_;  // separator and key
  size_t fixed_bytes_ = 3;
};

}  // namespace jsonio

#endif  // KORVO_JSON_NDJSON_WRITER_H_
