// The library's one pipeline: a statement wrapped in a transaction of its
// own, all sent in one round trip. Internal to korvo.
#ifndef KORVO_PIPELINE_INTERNAL_H_
#define KORVO_PIPELINE_INTERNAL_H_

#include <string_view>

#include "korvo/connection_internal.h"

namespace korvo::internal {

// Receives the results of a pipeline's main statement.
class MainResults {
 public:
  virtual ~MainResults() = default;
  // True: the rows come one result each (libpq's single-row mode,
  // PGRES_SINGLE_TUPLE), then a last PGRES_TUPLES_OK without rows.
  virtual bool SingleRow() const { return false; }
  // Each successful result of the main statement, in order, until its first
  // failure. An error returned stops the pipeline: the server is told to
  // cancel, the connection is dropped and RunPipeline returns that error.
  [[nodiscard]] virtual Error Take(ResultPtr result) = 0;
  // The successful result of the statement run before the main one, when
  // there is one; an error returned stops the pipeline as Take's does.
  [[nodiscard]] virtual Error TakeBefore(ResultPtr result) {
    (void)result;
    return Error();
  }
};

// A pipeline stopped before its end: the server is told to stop, and the
// connection is given up rather than drained of the rows still coming.
void Abandon(Connection& conn, PGconn* pg);

// Sends begin; [SET LOCAL statement_timeout]; [before;] statement; end in one
// pipeline and reads every result up to its sync point, handing the main
// statement's to main. SET LOCAL lasts only for this transaction, so it
// needs no startup options and holds behind a pooler in transaction mode.
// Returns the first failure (the server skips the statements after it),
// the error main returned, or the connection's error when the pipeline
// broke off; a connection that cannot be trusted afterwards is dropped, and
// a transaction a failure left open is rolled back. statement (and before)
// must hold no NUL byte; before's results go to main.TakeBefore.
[[nodiscard]] Error RunPipeline(Connection& conn, PGconn* pg, const char* begin,
                                std::string_view statement, const char* end, MainResults& main,
                                std::string_view before = {});

}  // namespace korvo::internal

#endif  // KORVO_PIPELINE_INTERNAL_H_
