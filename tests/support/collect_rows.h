// A RowSink for tests of streamed reads: every row as the buffered read
// gives it, how many batches came, the total and whether the read said it
// had no rows; it stops the read with an error after stop_after batches.
#ifndef KORVO_TESTS_SUPPORT_COLLECT_ROWS_H_
#define KORVO_TESTS_SUPPORT_COLLECT_ROWS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvo/pg.h"

namespace testsupport {

struct CollectRows : korvo::RowSink {
  korvo::Rows rows;
  size_t batches = 0;
  size_t stop_after = 0;  // 0: never
  std::optional<uint64_t> total;
  bool no_rows = false;

  korvo::Error Rows(const korvo::RowBatch& batch) override {
    ++batches;
    for (size_t i = 0; i < batch.Size(); ++i) {
      korvo::AssRow row;
      auto values = batch.Row(i);
      for (size_t c = 0; c < batch.Columns().size(); ++c) {
        row.emplace(batch.Columns()[c], std::string(values[c]));
      }
      rows.push_back(std::move(row));
    }
    if (stop_after != 0 && batches >= stop_after) return korvo::Error("enough");
    return korvo::Error();
  }
  korvo::Error Total(uint64_t n) override {
    total = n;
    return korvo::Error();
  }
  korvo::Error NoRows(const std::vector<std::string>&) override {
    no_rows = true;
    return korvo::Error();
  }
};

}  // namespace testsupport

#endif  // KORVO_TESTS_SUPPORT_COLLECT_ROWS_H_
