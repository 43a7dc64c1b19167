// Streamed reads. Single-row mode rather than a cursor fetched in batches:
// it runs the very statement the buffered read runs (a cursor may get
// another plan and other error texts), a read of a few rows stays one round
// trip, and the server sends rows while we turn earlier ones into JSON. On
// large reads the server's sending bounds the time either way, and waiting
// for each FETCH of a cursor was slower still.
#include <cstdint>
#include <cstdlib>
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
      std::string_view text(PQgetvalue(r, 0, col), static_cast<size_t>(PQgetlength(r, 0, col)));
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
        batch.cells_.emplace_back(RowBatch::NullCell());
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

// The one value of a count statement, handed to the sink.
Error HandTotal(const PGresult* r, RowSink& sink) {
  if (PQntuples(r) != 1 || PQnfields(r) != 1) {
    return Error(base::Code::kInternal, "the count gave no number");
  }
  return sink.Total(std::strtoull(PQgetvalue(r, 0, 0), nullptr, 10));
}

}  // namespace internal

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

// The buffered read's pipeline, with the statement's rows taken one by one.
Error Db::queryStream(std::string_view statement, RowSink& sink, std::string_view count) {
  auto [pg, err] = internal::Acquire(known_driver_, driver_, url_, conn_.get());
  if (pg == nullptr) return err;
  if (Error nul = internal::HoldsNul(statement)) return nul;
  // Its ROLLBACK would end the caller's transaction.
  if (conn_->in_transaction) {
    return Error(base::Code::kInvalid, "sql: a read-only read cannot run inside a transaction");
  }
  StreamRows rows(*conn_, pg, sink);
  // With a count, one snapshot serves it and the rows.
  const char* begin =
      count.empty() ? "BEGIN READ ONLY" : "BEGIN READ ONLY ISOLATION LEVEL REPEATABLE READ";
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
  std::string statement =
      AppendPage(buildSelect(*this, "", columns, restriction, sortkeys, {dir}), page);
  std::string count = page.count ? buildCount(*this, columns, restriction) : std::string();
  if (db_ == nullptr) {
    Error err = internal::NoHandleError(Name);
    internal::LogFailed(err, statement);
    return err;
  }
  WatchSink watch(sink);
  Error err = db_->queryStream(statement, watch, count);
  if (err && !watch.stopped()) internal::LogFailed(err, statement);
  return err;
}

}  // namespace korvo
