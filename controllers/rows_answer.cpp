#include "controllers/rows_answer.h"

#include "json/csv_writer.h"

namespace controllers {
namespace {

// The standard-output line of the rows is held whole to be written at once;
// past this size the rows after are left out of it (the answer has them all).
constexpr size_t kRowsLineLimit = 1 << 20;

}  // namespace

RowsAnswer::RowsAnswer(web::Context& ctx, web::BodyWriter& body, RowFormat format,
                       const korvo::ReadPage& page, bool line)
    : ctx_(ctx),
      body_(body),
      format_(format),
      page_(page),
      json_({ctx.JsonIndent()}),
      line_(line) {}

void RowsAnswer::setKeys(const std::vector<std::string>& keys) {
  keyed_ = true;
  switch (format_) {
    case RowFormat::kJson:
      json_.SetKeys(keys);
      break;
    case RowFormat::kNdjson:
      ndjson_.SetKeys(keys);
      break;
    case RowFormat::kCsv:
      jsonio::AppendCsvHeader(buffer_, keys);
      break;
  }
}

korvo::Error RowsAnswer::Rows(const korvo::RowBatch& batch) {
  if (!keyed_) setKeys(batch.Columns());
  for (size_t i = 0; i < batch.Size(); ++i) {
    auto row = batch.Row(i);
    switch (format_) {
      case RowFormat::kJson:
        json_.AppendRow(buffer_, row);
        break;
      case RowFormat::kNdjson:
        ndjson_.AppendRow(buffer_, row);
        break;
      case RowFormat::kCsv:
        jsonio::AppendCsvRow(buffer_, row, &korvo::RowBatch::IsNull);
        break;
    }
    if (line_) appendLine(batch.Columns(), row);
  }
  return flush();
}

korvo::Error RowsAnswer::Total(uint64_t total) {
  total_ = total;
  return korvo::Error();
}

korvo::Error RowsAnswer::NoRows(const std::vector<std::string>& columns) {
  if (format_ == RowFormat::kCsv && !keyed_) setKeys(columns);
  return korvo::Error();
}

korvo::Error RowsAnswer::Finish() {
  if (format_ == RowFormat::kJson) json_.Finish(buffer_);
  return flush();
}

std::string RowsAnswer::Line() const {
  std::string line = "[" + rows_line_;
  if (left_out_ > 0) {
    line += " ... (" + std::to_string(left_out_) + " rows more)";
  }
  return line + "]";
}

// The count's headers go with the first bytes: a read that fails before
// them answers its error without them.
korvo::Error RowsAnswer::flush() {
  if (!headed_ && total_) {
    headed_ = true;
    ctx_.SetHeader("Content-Range", ContentRange(*total_, page_));
    ctx_.SetHeader("Preference-Applied", "count=exact");
  }
  bool taken = body_.Write(buffer_.View());
  buffer_.Clear();
  if (!taken) return korvo::Error("the client went away before the answer was complete");
  return korvo::Error();
}

void RowsAnswer::appendLine(const std::vector<std::string>& keys,
                            std::span<const std::string_view> row) {
  if (rows_line_.size() >= kRowsLineLimit) {
    ++left_out_;
    return;
  }
  if (!rows_line_.empty()) rows_line_ += ' ';
  rows_line_ += "map[";
  for (size_t k = 0; k < keys.size(); ++k) {
    if (k > 0) rows_line_ += ' ';
    rows_line_ += keys[k];
    rows_line_ += ':';
    rows_line_ += row[k];
  }
  rows_line_ += ']';
}

}  // namespace controllers
