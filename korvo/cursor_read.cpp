#include "korvo/cursor_read_internal.h"

#include <algorithm>
#include <deque>
#include <string>

#include "korvo/pipeline_internal.h"
#include "korvo/row_batches_internal.h"
#include "korvo/sqlstate.h"

namespace korvo::internal {
namespace {

using Clock = std::chrono::steady_clock;

// FETCHes on their way at once: the server finds the next one waiting when it
// ends a batch, rather than sleeping until the client has read that batch.
constexpr size_t kAhead = 3;

// What each statement sent gives, in the order sent.
enum class Sent { kIgnored, kCount, kFetch, kSync };

// The statement as a comment after each FETCH, so that what a server shows
// as running (pg_stat_activity, its log) still tells which read it is. Every
// slash gets a blank on each side: no text can end the comment or open a
// nested one. Only its start, as the server keeps only that much of a
// statement to show (track_activity_query_size), cut where a character
// begins.
std::string Shown(std::string_view statement) {
  constexpr size_t kShown = 1000;
  size_t end = std::min(statement.size(), kShown);
  while (end < statement.size() && end > 0 &&
         (static_cast<unsigned char>(statement[end]) & 0xC0) == 0x80) {
    --end;
  }
  std::string shown = " /* ";
  for (char c : statement.substr(0, end)) {
    if (c == '/') {
      shown.append(" / ");
    } else {
      shown.push_back(c);
    }
  }
  shown.append(end < statement.size() ? " ... */" : " */");
  return shown;
}

class CursorPipeline {
 public:
  CursorPipeline(Connection& conn, PGconn* pg, const CursorRead& read, RowSink& sink)
      : conn_(conn),
        pg_(pg),
        read_(read),
        sink_(sink),
        session_(nullptr),
        shown_(Shown(read.statement)) {}

  Error Run();

 private:
  bool send(const std::string& statement, Sent what, int format = 0);
  bool setLimit();
  bool sendFetch(size_t rows);
  bool sendEnd();
  bool flush() { return PQsendFlushRequest(pg_) == 1 && PQflush(pg_) == 0; }
  // The time left of the statement limit, in ms; 0 when there is none.
  int64_t msLeft() const;
  Error take(PGresult* r, Sent what);
  Error takeRows(const PGresult* r);
  Error broken();

  Connection& conn_;
  PGconn* pg_;
  const CursorRead& read_;
  RowSink& sink_;
  BatchBuilder builder_;
  ZoneMemo session_;
  std::deque<Sent> sent_;
  std::deque<size_t> asked_;  // rows asked for by the FETCHes on their way
  bool ended_ = false;        // ROLLBACK and the sync point are sent
  bool done_ = false;         // a FETCH gave fewer rows than asked
  Error failed_;              // the first failure; the server skips the rest
  const std::string shown_;
  int64_t limit_set_ = 0;  // the statement_timeout in force, in ms; 0: none set
};

int64_t CursorPipeline::msLeft() const {
  if (conn_.statement_timeout_ms <= 0) return 0;
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - read_.started).count();
  return conn_.statement_timeout_ms - spent;
}

bool CursorPipeline::send(const std::string& statement, Sent what, int format) {
  if (PQsendQueryParams(pg_, statement.c_str(), 0, nullptr, nullptr, nullptr, nullptr, format) !=
      1) {
    return false;
  }
  sent_.push_back(what);
  return true;
}

// The limit each statement of the transaction gets is set again only when
// the time left has fallen a tenth of the limit below it: a read's FETCHes
// end within a tenth of the limit past it, for a few statements more.
bool CursorPipeline::setLimit() {
  const int64_t limit = conn_.statement_timeout_ms;
  if (limit <= 0) return true;
  // At least 1: 0 would lift the limit.
  const int64_t left = std::max<int64_t>(msLeft(), 1);
  if (limit_set_ != 0 && limit_set_ - left <= limit / 10) return true;
  limit_set_ = left;
  return send("SET LOCAL statement_timeout = " + std::to_string(left), Sent::kIgnored);
}

bool CursorPipeline::sendFetch(size_t rows) {
  if (!setLimit()) return false;
  if (!send("FETCH " + std::to_string(rows) + " FROM korvo_rows" + shown_, Sent::kFetch,
            read_.forms.empty() ? 0 : 1)) {
    return false;
  }
  asked_.push_back(rows);
  return true;
}

bool CursorPipeline::sendEnd() {
  ended_ = true;
  if (!failed_ && !send("ROLLBACK", Sent::kIgnored)) return false;
  if (PQpipelineSync(pg_) != 1) return false;
  sent_.push_back(Sent::kSync);
  return true;
}

Error CursorPipeline::broken() {
  Error err = failed_ ? failed_ : Error(base::Code::kUnavailable, ErrorText(nullptr, pg_));
  // A pipeline broken off cannot be trusted: start afresh next time.
  conn_.pg.reset();
  return err;
}

Error CursorPipeline::takeRows(const PGresult* r) {
  const size_t asked = asked_.front();
  asked_.pop_front();
  if (done_) return Error();  // the FETCH sent ahead of the last batch
  const auto got = static_cast<size_t>(PQntuples(r));
  done_ = got < asked;
  // The next FETCH goes out before these rows are handed, so that the server
  // works on it meanwhile.
  if (done_) {
    if (!ended_ && (!sendEnd() || PQflush(pg_) != 0)) return broken();
  } else if (conn_.statement_timeout_ms > 0 && msLeft() <= 0) {
    // The limit is spent: no batch more, and the error the server gives.
    return Error(sqlstate::CodeOf(sqlstate::kQueryCanceled),
                 "ERROR:  canceling statement due to statement timeout", sqlstate::kQueryCanceled);
  } else if (!ended_ && (!sendFetch(read_.rows) || !flush())) {
    return broken();
  }
  if (!builder_.planned) {
    builder_.Plan(r);
    if (builder_.plan.zoned) {
      session_ = SessionZone(conn_.zones, pg_);
    }
    // The very statement: its columns are the first run's.
    if (!read_.forms.empty() && !FormsFit(builder_.plan, read_.forms)) {
      return Error(base::Code::kInternal, "sql: the read's columns changed between its runs");
    }
    if (got == 0) return sink_.NoRows(builder_.plan.names);
  }
  return builder_.HandAll(r, session_, sink_, read_.forms.empty() ? nullptr : &read_.forms);
}

Error CursorPipeline::take(PGresult* r, Sent what) {
  ResultPtr owned(r, &PQclear);
  const ExecStatusType status = PQresultStatus(r);
  if (status == PGRES_PIPELINE_ABORTED) {
    if (what == Sent::kFetch) asked_.pop_front();
    return Error();
  }
  if (!Succeeded(status)) {
    if (!failed_) failed_ = ResultError(r, pg_);
    if (what == Sent::kFetch) asked_.pop_front();
    // The server skips what follows up to a sync point.
    if (!ended_ && (!sendEnd() || PQflush(pg_) != 0)) return broken();
    return Error();
  }
  if (failed_) return Error();
  if (what == Sent::kCount) return HandTotal(r, sink_);
  if (what == Sent::kFetch) return takeRows(r);
  return Error();
}

Error CursorPipeline::Run() {
  if (PQenterPipelineMode(pg_) != 1) {
    Error err(base::Code::kUnavailable, ErrorText(nullptr, pg_));
    conn_.DropIfBad();
    return err;
  }
  bool sent = send(read_.begin, Sent::kIgnored) && setLimit();
  sent = sent && send("SET LOCAL cursor_tuple_fraction = 1", Sent::kIgnored);
  if (sent && !read_.count.empty()) sent = send(std::string(read_.count), Sent::kCount);
  sent = sent && send("DECLARE korvo_rows NO SCROLL CURSOR FOR " + std::string(read_.statement),
                      Sent::kIgnored);
  sent = sent && sendFetch(read_.first_rows);
  for (size_t i = 1; sent && i < kAhead; ++i) sent = sendFetch(read_.rows);
  sent = sent && flush();
  if (!sent) return broken();
  while (!sent_.empty()) {
    const Sent what = sent_.front();
    sent_.pop_front();
    PGresult* r = PQgetResult(pg_);
    if (r == nullptr) return broken();
    if (what == Sent::kSync) {
      const bool synced = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
      PQclear(r);
      if (!synced) return broken();
      continue;
    }
    if (Error stop = take(r, what)) {
      Abandon(conn_, pg_);
      return stop;
    }
    // Each statement's results end with a null.
    if (PGresult* extra = PQgetResult(pg_)) {
      PQclear(extra);
      return broken();
    }
  }
  if (PQexitPipelineMode(pg_) != 1) return broken();
  if (failed_) EndTransaction(conn_, pg_);
  return failed_;
}

}  // namespace

Error RunCursorRead(Connection& conn, PGconn* pg, const CursorRead& read, RowSink& sink) {
  return CursorPipeline(conn, pg, read, sink).Run();
}

}  // namespace korvo::internal
