// Streamed reads. A read runs first with a LIMIT over it, read row by row
// (libpq's single-row mode): a read of a few rows stays one round trip, as
// before. A read that turns out to hold more rows than that runs again as a
// cursor over the very statement, fetched in batches with a FETCH always on
// its way: single-row mode makes a result per row, which costs the client
// more than the server spends on the row. The cursor is planned as the plain
// statement is (cursor_tuple_fraction = 1), though PostgreSQL plans cursors
// without parallel workers. Its batches come in binary where that gives the
// same cells (binary_cells_internal.h). A first run that fails runs the plain
// statement as before, so that a failure is the same as ever.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "korvo/binary_cells_internal.h"
#include "korvo/connection_internal.h"
#include "korvo/cursor_read_internal.h"
#include "korvo/log_internal.h"
#include "korvo/pg.h"
#include "korvo/pipeline_internal.h"
#include "korvo/row_batches_internal.h"
#include "korvo/sqlstate.h"

namespace korvo {
namespace {

// The statement's rows, batch by batch, to sink.
class StreamRows : public internal::MainResults {
 public:
  StreamRows(internal::Connection& conn, PGconn* pg, RowSink& sink)
      : conn_(conn), pg_(pg), sink_(sink) {}
  bool SingleRow() const override { return true; }

  Error TakeBefore(internal::ResultPtr result) override {
    return internal::HandTotal(result.get(), sink_);
  }

  Error Take(internal::ResultPtr result) override {
    const PGresult* r = result.get();
    // The last result holds no rows: what is left goes out, and a read
    // without rows still tells its column names.
    if (PQresultStatus(r) != PGRES_SINGLE_TUPLE) {
      if (!builder_.planned && PQresultStatus(r) == PGRES_TUPLES_OK) {
        builder_.Plan(r);
        if (Error stop = sink_.NoRows(builder_.plan.names)) return stop;
      }
      return builder_.Hand(sink_);
    }
    if (!builder_.planned) {
      builder_.Plan(r);
      if (builder_.plan.zoned) {
        session_ = internal::SessionZone(conn_.zones, pg_);
      }
    }
    builder_.Add(r, 0, session_);
    result.reset();
    return builder_.Full() ? builder_.Hand(sink_) : Error();
  }

 private:
  internal::Connection& conn_;
  PGconn* pg_;
  RowSink& sink_;
  internal::BatchBuilder builder_;
  internal::ZoneMemo session_{nullptr};
};

// The first run: at most kRows rows, held until it is known that they are
// all there is; past kBytes they are only counted.
class ProbeRows : public internal::MainResults {
 public:
  static constexpr size_t kRows = 1000;
  static constexpr size_t kBytes = 256 * 1024;

  ProbeRows(internal::Connection& conn, PGconn* pg) : conn_(conn), pg_(pg) {}
  bool SingleRow() const override { return true; }

  Error TakeBefore(internal::ResultPtr result) override {
    total_ = std::move(result);
    return Error();
  }

  Error Take(internal::ResultPtr result) override {
    const PGresult* r = result.get();
    if (held_.empty()) {
      held_.emplace_back().Plan(r);
      if (held_.back().plan.zoned) {
        session_ = internal::SessionZone(conn_.zones, pg_);
      }
    }
    if (PQresultStatus(r) != PGRES_SINGLE_TUPLE) return Error();
    ++rows_;
    // What a row takes in a result of many: its text, a NUL and a slot each.
    for (int col : held_.front().plan.index) {
      bytes_ += static_cast<size_t>(PQgetlength(r, 0, col)) + 17;
    }
    if (over_) return Error();
    if (held_.back().Full()) held_.emplace_back().PlanLike(held_.front());
    held_.back().Add(r, 0, session_);
    over_ = bytes_ > kBytes;
    if (over_) {
      // Only counted from here: the read goes on through the cursor.
      held_.resize(1);
      held_.front().Drop();
    }
    return Error();
  }

  bool Complete() const { return !over_ && rows_ <= kRows; }
  // The columns of the read; null before the first result.
  const internal::ColumnPlan* Plan() const { return held_.empty() ? nullptr : &held_.front().plan; }
  // Rows of a FETCH that hold about that many bytes.
  size_t RowsFor(size_t bytes) const {
    const size_t row = std::max<size_t>(1, bytes_ / std::max<size_t>(1, rows_));
    return std::clamp<size_t>(bytes / row, 16, 10000);
  }

  Error Hand(RowSink& sink) {
    if (total_) {
      if (Error err = internal::HandTotal(total_.get(), sink)) return err;
    }
    if (held_.empty()) return Error();
    if (rows_ == 0) return sink.NoRows(held_.front().plan.names);
    for (internal::BatchBuilder& batch : held_) {
      if (Error err = batch.Hand(sink)) return err;
    }
    return Error();
  }

 private:
  internal::Connection& conn_;
  PGconn* pg_;
  // Batches of the usual bounds; a deque, as each batch refers to its own
  // column names.
  std::deque<internal::BatchBuilder> held_;
  internal::ZoneMemo session_{nullptr};
  internal::ResultPtr total_{nullptr, &PQclear};
  size_t rows_ = 0;
  size_t bytes_ = 0;
  bool over_ = false;
};

// What a batch of the cursor holds, about: the first like the answer's first
// piece, so that a failure in it is answered as an error as before; the
// others larger, as each FETCH costs the server a statement and a wake-up.
constexpr size_t kFirstBatchBytes = 64 * 1024;
constexpr size_t kBatchBytes = 256 * 1024;

// A first run that failed for what the statement says (not for a cancel, a
// time limit or a lost connection) is run again as the plain statement, so
// that the failure is exactly the one it gives.
bool RunPlainAfter(const Error& err) {
  return !err.sqlstate().empty() && err.sqlstate() != sqlstate::kQueryCanceled &&
         !ConnectionLost(err);
}

// Tells a stop asked for by the sink (the caller's, not a failed read) from
// a failure.
class WatchSink : public RowSink {
 public:
  explicit WatchSink(RowSink& inner) : inner_(inner) {}
  Error Rows(const RowBatch& batch) override { return watched(inner_.Rows(batch)); }
  Error Total(uint64_t total) override { return watched(inner_.Total(total)); }
  Error NoRows(const std::vector<std::string>& names) override {
    return watched(inner_.NoRows(names));
  }
  bool stopped() const { return stopped_; }

 private:
  Error watched(Error e) {
    if (e) stopped_ = true;
    return e;
  }

  RowSink& inner_;
  bool stopped_ = false;
};

}  // namespace

Error Db::queryStream(std::string_view statement, RowSink& sink, std::string_view count,
                      std::string_view first) {
  auto [pg, err] = internal::Acquire(known_driver_, driver_, url_, conn_.get());
  if (pg == nullptr) return err;
  if (Error nul = internal::HoldsNul(statement)) return nul;
  if (Error nul = internal::HoldsNul(first)) return nul;
  // Its ROLLBACK would end the caller's transaction.
  if (conn_->in_transaction) {
    return Error(base::Code::kInvalid, "sql: a read-only read cannot run inside a transaction");
  }
  // With a count, one snapshot serves it and the rows.
  const char* begin =
      count.empty() ? "BEGIN READ ONLY" : "BEGIN READ ONLY ISOLATION LEVEL REPEATABLE READ";
  const auto started = std::chrono::steady_clock::now();
  if (!first.empty()) {
    ProbeRows probe(*conn_, pg);
    Error failed = internal::RunPipeline(*conn_, pg, begin, first, "ROLLBACK", probe, count);
    if (!failed && probe.Complete()) return probe.Hand(sink);
    if (failed && !RunPlainAfter(failed)) return failed;
    base::Result<PGconn*> again = internal::Acquire(known_driver_, driver_, url_, conn_.get());
    if (again.value == nullptr) return again.error;
    pg = again.value;
    if (!failed) {
      internal::CursorRead read;
      read.begin = begin;
      read.statement = statement;
      read.count = count;
      read.first_rows = probe.RowsFor(kFirstBatchBytes);
      read.rows = probe.RowsFor(kBatchBytes);
      read.started = started;
      if (const internal::ColumnPlan* plan = probe.Plan()) {
        read.forms = internal::BinaryForms(*plan, internal::SessionTextOf(pg));
      }
      return internal::RunCursorRead(*conn_, pg, read, sink);
    }
  }
  StreamRows rows(*conn_, pg, sink);
  return internal::RunPipeline(*conn_, pg, begin, statement, "ROLLBACK", rows, count);
}

Error TableInfo::StreamAssociativeArray(const std::vector<std::string>& columns,
                                        const std::string& restriction,
                                        const std::vector<std::string>& sortkeys,
                                        const std::string& dir, RowSink& sink) const {
  return StreamAssociativeArray(columns, restriction, sortkeys, dir, ReadPage{}, sink);
}

Error TableInfo::StreamAssociativeArray(const std::vector<std::string>& columns,
                                        const std::string& restriction,
                                        const std::vector<std::string>& sortkeys,
                                        const std::string& dir, const ReadPage& page,
                                        RowSink& sink) const {
  const std::string select = buildSelect(*this, "", columns, restriction, sortkeys, {dir});
  std::string statement = AppendPage(select, page);
  // No first run for a page that fits one, nor where a comment in the route's
  // text might swallow the LIMIT (a restriction holding a LIMIT of its own
  // makes the first run fail, and then run plain).
  std::string first;
  if ((!page.limit || *page.limit > ProbeRows::kRows) && select.find("--") == std::string::npos) {
    ReadPage probe = page;
    probe.limit = ProbeRows::kRows + 1;
    first = AppendPage(select, probe);
  }
  std::string count = page.count ? buildCount(*this, columns, restriction) : std::string();
  if (db_ == nullptr) {
    Error err = internal::NoHandleError(Name);
    internal::LogFailed(err, statement);
    return err;
  }
  WatchSink watch(sink);
  Error err = db_->queryStream(statement, watch, count, first);
  if (err && !watch.stopped()) internal::LogFailed(err, statement);
  return err;
}

}  // namespace korvo
