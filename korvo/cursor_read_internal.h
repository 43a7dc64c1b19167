// A read of many rows through a cursor fetched in batches, in one read-only
// transaction: a result per batch rather than per row. Internal to korvo.
#ifndef KORVO_CURSOR_READ_INTERNAL_H_
#define KORVO_CURSOR_READ_INTERNAL_H_

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "korvo/binary_cells_internal.h"
#include "korvo/connection_internal.h"

namespace korvo::internal {

struct CursorRead {
  const char* begin = "BEGIN READ ONLY";
  std::string_view statement;  // no NUL byte
  std::string_view count;      // run first in the same transaction, when set
  size_t first_rows = 1;       // rows of the first FETCH
  size_t rows = 1;             // rows of each later one
  // The columns' binary forms (BinaryForms of the first run's columns), or
  // empty for rows in text.
  std::vector<BinaryForm> forms;
  // When the handle's statement time limit began: the cursor's FETCHes
  // share it, as the one statement they stand for would.
  std::chrono::steady_clock::time_point started;
};

// Sends BEGIN; [SET LOCAL statement_timeout]; SET LOCAL cursor_tuple_fraction
// = 1 (the plan a plain statement gets); [count]; DECLARE; three FETCHes in
// one round trip, then one FETCH more for each full batch, so that the
// server always has the next waiting; then ROLLBACK.
// Errors, the stop of a sink, and the connection afterwards as RunPipeline.
[[nodiscard]] Error RunCursorRead(Connection& conn, PGconn* pg, const CursorRead& read,
                                  RowSink& sink);

}  // namespace korvo::internal

#endif  // KORVO_CURSOR_READ_INTERNAL_H_
