#include "json/rows_writer.h"

namespace jsonio {

RowsWriter::RowsWriter(const WriteOptions& options) : indent_(options.indent) {
  std::string line = indent_.empty() ? "" : "\n";
  row_open_ = line + indent_ + "{";
  row_close_ = line + indent_ + "}";
}

void RowsWriter::SetKeys(std::span<const std::string> keys) {
  member_prefix_.clear();
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string p = i == 0 ? "" : ",";
    if (!indent_.empty()) p += "\n" + indent_ + indent_;
    AppendString(p, keys[i]);
    p += indent_.empty() ? ":" : ": ";
    member_prefix_.push_back(std::move(p));
  }
}

void RowsWriter::AppendRow(std::string& out, std::span<const std::string_view> values) {
  out += rows_ == 0 ? '[' : ',';
  ++rows_;
  if (member_prefix_.empty()) {
    out.append(row_open_);
    out += '}';
    return;
  }
  out.append(row_open_);
  for (size_t i = 0; i < member_prefix_.size(); ++i) {
    out.append(member_prefix_[i]);
    AppendString(out, i < values.size() ? values[i] : std::string_view());
  }
  out.append(row_close_);
}

void RowsWriter::Finish(std::string& out) const {
  if (rows_ == 0) {
    out.append("null");
    return;
  }
  if (!indent_.empty()) out += '\n';
  out += ']';
}

}  // namespace jsonio
