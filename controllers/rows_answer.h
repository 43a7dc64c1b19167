// The rows of a streamed table read written into the answer as they arrive,
// in the form the client asked for (JSON array, CSV or NDJSON), with the
// page's Content-Range once the total is known.
#ifndef KORVO_CONTROLLERS_ROWS_ANSWER_H_
#define KORVO_CONTROLLERS_ROWS_ANSWER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "controllers/read_options.h"
#include "json/rows_writer.h"
#include "json/ndjson_writer.h"
#include "korvo/pg.h"
#include "web/http/streamed_answer.h"
#include "web/route/context.h"

namespace controllers {

class RowsAnswer : public korvo::RowSink {
 public:
  // line: build the standard-output line of the rows too.
  RowsAnswer(web::Context& ctx, web::BodyWriter& body, RowFormat format,
             const korvo::ReadPage& page, bool line);

  korvo::Error Rows(const korvo::RowBatch& batch) override;
  korvo::Error Total(uint64_t total) override;
  korvo::Error NoRows(const std::vector<std::string>& columns) override;

  // Ends the text ("null" for a JSON read without rows).
  korvo::Error Finish();

  // "[map[k:v ...] ...]" of the rows read.
  std::string Line() const;

 private:
  korvo::Error flush();
  void setKeys(const std::vector<std::string>& keys);
  void appendLine(const std::vector<std::string>& keys, std::span<const std::string_view> row);

  web::Context& ctx_;
  web::BodyWriter& body_;
  RowFormat format_;
  korvo::ReadPage page_;
  std::optional<uint64_t> total_;
  bool headed_ = false;
  jsonio::RowsWriter json_;
  jsonio::NdjsonWriter ndjson_;
  bool keyed_ = false;
  jsonio::OutBuffer buffer_;
  bool line_;
  std::string rows_line_;
  size_t left_out_ = 0;
};

}  // namespace controllers

#endif  // KORVO_CONTROLLERS_ROWS_ANSWER_H_
