#include "json/ndjson_writer.h"

namespace jsonio {

void NdjsonWriter::SetKeys(std::span<const std::string> keys) {
  member_prefix_.clear();
  fixed_bytes_ = 3;
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string p = i == 0 ? "" : ",";
    AppendString(p, keys[i]);
    p += ':';
    fixed_bytes_ += p.size() + StringBound({});
    member_prefix_.push_back(std::move(p));
  }
}

void NdjsonWriter::AppendRow(OutBuffer& out, std::span<const std::string_view> values) {
  out.Append("{");
  for (size_t i = 0; i < member_prefix_.size(); ++i) {
    std::string_view value = i < values.size() ? values[i] : std::string_view();
    const std::string& prefix = member_prefix_[i];
    char* p = out.Room(prefix.size() + StringBound(value));
    out.Commit(WriteString(PutBytes(p, prefix), value));
  }
  out.Append("}\n");
}

}  // namespace jsonio
