// Streamed reads. Single-row mode rather than a cursor fetched in batches:
// it runs the very statement the buffered read runs (a cursor may get
// another plan and other error texts), a read of a few rows stays one round
// trip, and the server sends rows while we turn earlier ones into JSON. On
// large reads the server's sending bounds the time either way, and waiting
// for each FETCH of a cursor was slower still.
#include <cstdint>
#include <string>
#include <vector>

#include "korvo/connection_internal.h"
#include "korvo/log_internal.h"
#include "korvo/pg.h"
#include "korvo/pipeline_internal.h"

namespace korvo {
namespace internal {

// Fills a RowBatch from single-row results. Each row's values are copied
// into one store and its result freed at once: single-row mode makes a
// result (a few allocations) per row, and freeing each before the next
// arrives lets the allocator hand the same blocks back, where holding a
// batch of them sends every allocation through its slow paths.
struct BatchBuilder {
  static constexpr size_t kMaxRows = 512;
  static constexpr size_t kMaxBytes = 64 * 1024;
  // Marks a NULL cell in spans.
  static constexpr size_t kNull = SIZE_MAX;

  internal::ColumnPlan plan;
  bool planned = false;
  RowBatch batch;
  std::string store;
  // Offset and length in store of each cell; views are made in Hand, as the
  // store may move while it grows.
  std::vector<std::pair<size_t, size_t>> spans;

  bool Full() const { return batch.rows_ >= kMaxRows || store.size() >= kMaxBytes; }

  void Plan(const PGresult* r) {
    plan = internal::PlanColumns(r);
    batch.columns_ = &plan.names;
    planned = true;
  }

  void Add(const PGresult* r, internal::ZoneMemo& session) {
    for (size_t c = 0; c < plan.names.size(); ++c) {
      int col = plan.index[c];
      if (PQgetisnull(r, 0, col)) {
        spans.emplace_back(kNull, 0);
        continue;
      }
      std::string_view text(PQgetvalue(r, 0, col),
                            static_cast<size_t>(PQgetlength(r, 0, col)));
      size_t start = store.size();
      if (!internal::AppendConverted(store, plan.kinds[c], text, session)) {
        store.append(text);
      }
      spans.emplace_back(start, store.size() - start);
    }
    ++batch.rows_;
  }

  Error Hand(RowSink& sink) {
    if (batch.rows_ == 0) return Error();
    for (const auto& [offset, size] : spans) {
      if (offset == kNull) {
        batch.cells_.emplace_back("<nil>");
      } else {
        batch.cells_.emplace_back(store.data() + offset, size);
      }
    }
    Error err = sink.Rows(batch);
    batch.cells_.clear();
    batch.rows_ = 0;
    store.clear();
    spans.clear();
    // A row far larger than a batch leaves its room behind: given back, so
    // that what a read holds stays near one batch.
    if (store.capacity() > 4 * kMaxBytes) std::string().swap(store);
    return err;
  }
};

}  // namespace internal

namespace {

// The statement's rows, batch by batch, to sink.
class StreamRows : public internal::MainResults {
 public:
  StreamRows(internal::Connection& conn, PGconn* pg, RowSink& sink)
      : conn_(conn), pg_(pg), sink_(sink) {}
  bool SingleRow() const override { return true; }

  Error Take(internal::ResultPtr result) override {
    const PGresult* r = result.get();
    // The last result holds no rows: what is left goes out.
    if (PQresultStatus(r) != PGRES_SINGLE_TUPLE) return builder_.Hand(sink_);
    if (!builder_.planned) {
      builder_.Plan(r);
      if (builder_.plan.zoned) {
        session_ = internal::ZoneMemo(conn_.zones.Get(PQparameterStatus(pg_, "TimeZone")));
      }
    }
    builder_.Add(r, session_);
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

// Tells a stop asked for by the sink (the caller's, not a failed read) from
// a failure.
class WatchSink : public RowSink {
 public:
  explicit WatchSink(RowSink& inner) : inner_(inner) {}
  Error Rows(const RowBatch& batch) override {
    Error e = inner_.Rows(batch);
    if (e) stopped_ = true;
    return e;
  }
  bool stopped() const { return stopped_; }

 private:
  RowSink& inner_;
  bool stopped_ = false;
};

}  // namespace

// The buffered read's pipeline, with the statement's rows taken one by one.
Error Db::queryStream(std::string_view statement, RowSink& sink) {
  auto [pg, err] = internal::Acquire(known_driver_, driver_, url_, conn_.get());
  if (pg == nullptr) return err;
  if (Error nul = internal::HoldsNul(statement)) return nul;
  // Its ROLLBACK would end the caller's transaction.
  if (conn_->in_transaction) {
    return Error(base::Code::kInvalid, "sql: a read-only read cannot run inside a transaction");
  }
  StreamRows rows(*conn_, pg, sink);
  return internal::RunPipeline(*conn_, pg, "BEGIN READ ONLY", statement, "ROLLBACK", rows);
}

Error TableInfo::StreamAssociativeArray(const std::vector<std::string>& columns,
                                        const std::string& restriction,
                                        const std::vector<std::string>& sortkeys,
                                        const std::string& dir, RowSink& sink) const {
  std::string statement = buildSelect(*this, "", columns, restriction, sortkeys, {dir});
  if (db_ == nullptr) {
    Error err = internal::NoHandleError(Name);
    internal::LogFailed(err, statement);
    return err;
  }
  WatchSink watch(sink);
  Error err = db_->queryStream(statement, watch);
  if (err && !watch.stopped()) internal::LogFailed(err, statement);
  return err;
}

}  // namespace korvo
