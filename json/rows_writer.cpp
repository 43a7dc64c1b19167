#include "json/rows_writer.h"


namespace jsonio {
namespace {

char* Put(char* p, std::string_view bytes) { return PutBytes(p, bytes); }

// Values longer than this are written on their own, a piece at a time.
constexpr size_t kLongValue = 4096;

}  // namespace

RowsWriter::RowsWriter(const WriteOptions& options) : indent_(options.indent) {
  std::string line = indent_.empty() ? "" : "\n";
  row_open_ = line + indent_ + "{";
  row_close_ = line + indent_ + "}";
  fixed_bytes_ = 2 + row_open_.size() + row_close_.size();
}

void RowsWriter::SetKeys(std::span<const std::string> keys) {
  member_prefix_.clear();
  fixed_bytes_ = 2 + row_open_.size() + row_close_.size();
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string p = i == 0 ? "" : ",";
    if (!indent_.empty()) p += "\n" + indent_ + indent_;
    AppendString(p, keys[i]);
    p += indent_.empty() ? ":" : ": ";
    // StringBound of empty text is 2, the value's quotes; AppendRow adds 6 per value byte, the
    // longest escape. Compact key "a" with value "x" reserves 10 + 6 = 16 bytes.
    fixed_bytes_ += p.size() + StringBound({});
    member_prefix_.push_back(std::move(p));
  }
}

void RowsWriter::AppendRow(OutBuffer& out, std::span<const std::string_view> values) {
  // Room for the whole row at once, unless a value is long: then for all
  // but the values, which make their own.
  size_t bound = fixed_bytes_;
  bool piecewise = false;
  for (size_t i = 0; i < member_prefix_.size() && i < values.size(); ++i) {
    if (values[i].size() > kLongValue) piecewise = true;
    bound += 6 * values[i].size();
  }
  char* p = out.Room(piecewise ? fixed_bytes_ : bound);
  *p++ = rows_ == 0 ? '[' : ',';
  ++rows_;
  p = Put(p, row_open_);
  // Without keys the row is "{}" with no break inside, as Write gives an empty object.
  if (member_prefix_.empty()) {
    *p++ = '}';
    out.Commit(p);
    return;
  }
  for (size_t i = 0; i < member_prefix_.size(); ++i) {
    // A row with fewer values than keys gets "" for the rest; surplus values are ignored.
    std::string_view value = i < values.size() ? values[i] : std::string_view();
    // Append and AppendString may move the buffer, so p is committed before them and fetched again
    // after, with room for the row's end.
    if (piecewise) {
      out.Commit(p);
      out.Append(member_prefix_[i]);
      AppendString(out, value);
      p = out.Room(row_close_.size());
      continue;
    }
    p = Put(p, member_prefix_[i]);
    p = WriteString(p, value);
  }
  p = Put(p, row_close_);
  out.Commit(p);
}

void RowsWriter::AppendRow(std::string& out, std::span<const std::string_view> values) {
  OutBuffer buffer;
  AppendRow(buffer, values);
  out.append(buffer.View());
}

void RowsWriter::Finish(OutBuffer& out) const {
  if (rows_ == 0) {
    out.Append("null");
    return;
  }
  if (!indent_.empty()) out.Append("\n");
  out.Append("]");
}

void RowsWriter::Finish(std::string& out) const {
  OutBuffer buffer;
  Finish(buffer);
  out.append(buffer.View());
}

}  // namespace jsonio
