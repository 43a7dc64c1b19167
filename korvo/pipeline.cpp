#include "korvo/pipeline_internal.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::internal {
namespace {

Error BrokenOff(PGconn* pg) { return Error(base::Code::kUnavailable, ErrorText(nullptr, pg)); }

// The statements in order; the main one is at index 1, 2 or 3.
Error Send(Connection& conn, PGconn* pg, const std::vector<const char*>& statements) {
  if (PQenterPipelineMode(pg) != 1) {
    Error err = BrokenOff(pg);
    conn.DropIfBad();
    return err;
  }
  for (const char* s : statements) {
    if (PQsendQueryParams(pg, s, 0, nullptr, nullptr, nullptr, nullptr, 0) != 1) {
      Error err = BrokenOff(pg);
      // A half-sent pipeline cannot be trusted: start afresh next time.
      conn.pg.reset();
      return err;
    }
  }
  if (PQpipelineSync(pg) != 1) {
    Error err = BrokenOff(pg);
    conn.pg.reset();
    return err;
  }
  return Error();
}

// Results come per statement, each ended by a null, then the sync point.
Error Receive(Connection& conn, PGconn* pg, size_t before_index, size_t main_index,
              MainResults& main) {
  Error err;
  size_t index = 0;  // the statement whose results come now
  bool synced = false;
  int nulls = 0;
  while (!synced) {
    PGresult* r = PQgetResult(pg);
    if (r == nullptr) {
      // Two nulls in a row: the connection has nothing more to give.
      if (PQstatus(pg) != CONNECTION_OK || ++nulls > 1) break;
      if (++index == main_index && main.SingleRow() && !err && PQsetSingleRowMode(pg) != 1) {
        err = Error(base::Code::kInternal, "cannot read the rows one by one");
      }
      continue;
    }
    nulls = 0;
    ResultPtr owned(r, &PQclear);
    const ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_PIPELINE_SYNC) {
      synced = true;
    } else if (IsCopy(status)) {
      // The connection now waits for COPY data; it is given up rather than
      // driven through a protocol the library does not speak.
      conn.pg.reset();
      return Error(base::Code::kInvalid, "COPY is not supported");
    } else if (status == PGRES_SINGLE_TUPLE || Succeeded(status)) {
      if ((index != main_index && index != before_index) || err) continue;
      if (Error stop = index == main_index ? main.Take(std::move(owned))
                                           : main.TakeBefore(std::move(owned))) {
        Abandon(conn, pg);
        return stop;
      }
    } else if (status != PGRES_PIPELINE_ABORTED && !err) {
      // The first failure is the one to report; the statements after it are
      // skipped by the server (PGRES_PIPELINE_ABORTED).
      err = ResultError(r, pg);
    }
  }
  if (!synced || PQexitPipelineMode(pg) != 1) {
    if (!err) err = BrokenOff(pg);
    conn.pg.reset();
    return err;
  }
  // A failed statement leaves the transaction block open and aborted.
  EndTransaction(conn, pg);
  return err;
}

}  // namespace

void Abandon(Connection& conn, PGconn* pg) {
  if (PGcancel* cancel = PQgetCancel(pg)) {
    char buf[256];
    PQcancel(cancel, buf, sizeof buf);
    PQfreeCancel(cancel);
  }
  conn.pg.reset();
}

Error RunPipeline(Connection& conn, PGconn* pg, const char* begin, std::string_view statement,
                  const char* end, MainResults& main, std::string_view before) {
  const std::string text(statement);
  const std::string first(before);
  const std::string limit = TimeoutStatement(conn);
  std::vector<const char*> statements = {begin};
  if (!limit.empty()) statements.push_back(limit.c_str());
  size_t before_index = SIZE_MAX;
  if (!first.empty()) {
    before_index = statements.size();
    statements.push_back(first.c_str());
  }
  const size_t main_index = statements.size();
  statements.push_back(text.c_str());
  statements.push_back(end);
  if (Error err = Send(conn, pg, statements)) return err;
  return Receive(conn, pg, before_index, main_index, main);
}

}  // namespace korvo::internal
