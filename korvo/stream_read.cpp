// Streamed reads. Single-row mode rather than a cursor fetched in batches:
// it runs the very statement the buffered read runs (a cursor may get
// another plan and other error texts), a read of a few rows stays one round
// trip, and the server sends rows while we turn earlier ones into JSON.
// Measured on 1,000,000 rows, the server's sending bounds the time either
// way (about 0.26 s here); FETCH 1000 with the next FETCH sent ahead spends
// less of the client's CPU in libpq (0.10 s against 0.17 s), waiting for
// each FETCH took longer (0.45-0.8 s).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "korvo/connection_internal.h"
#include "korvo/log_internal.h"
#include "korvo/pg.h"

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
  if (PQntuples(r) != 1 || PQnfields(r) != 1) return Error("the count gave no number");
  return sink.Total(std::strtoull(PQgetvalue(r, 0, 0), nullptr, 10));
}

}  // namespace internal

namespace {

using internal::ResultPtr;

// The read stopped before its end: the server is told to stop, and the
// connection is given up rather than drained of the rows still coming.
void Abandon(internal::Connection& conn, PGconn* pg) {
  if (PGcancel* cancel = PQgetCancel(pg)) {
    char buf[256];
    PQcancel(cancel, buf, sizeof buf);
    PQfreeCancel(cancel);
  }
  conn.pg.reset();
}

}  // namespace

void Canceller::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (cancel_ != nullptr) {
    char buf[256];
    PQcancel(cancel_, buf, sizeof buf);
  }
}

bool Canceller::Cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void Canceller::Attach(pg_cancel* cancel) {
  std::lock_guard lock(mutex_);
  if (cancel_ != nullptr) PQfreeCancel(cancel_);
  cancel_ = cancel;
}

Canceller::~Canceller() {
  if (cancel_ != nullptr) PQfreeCancel(cancel_);
}

// BEGIN READ ONLY; [SET LOCAL statement_timeout]; statement; ROLLBACK in one
// pipeline as in the buffered read, with the statement's rows taken one by
// one.
Error Db::queryStream(std::string_view statement, RowSink& sink, std::string_view count) {
  Error err;
  PGconn* pg = internal::Acquire(known_driver_, driver_, url_, conn_.get(), err);
  if (pg == nullptr) return err;
  if (internal::HoldsNul(statement, err)) return err;
  // Its ROLLBACK would end the caller's transaction.
  if (conn_->in_transaction) {
    return Error("sql: a read-only read cannot run inside a transaction");
  }
  internal::Connection& conn = *conn_;
  std::string text(statement);
  if (PQenterPipelineMode(pg) != 1) {
    err = Error(internal::ErrorText(nullptr, pg));
    conn.DropIfBad();
    return err;
  }
  std::string limit = internal::TimeoutStatement(conn);
  std::string counting(count);
  std::vector<const char*> statements = {
      count.empty() ? "BEGIN READ ONLY" : "BEGIN READ ONLY ISOLATION LEVEL REPEATABLE READ"};
  if (!limit.empty()) statements.push_back(limit.c_str());
  const int counted = count.empty() ? -1 : static_cast<int>(statements.size());
  if (!count.empty()) statements.push_back(counting.c_str());
  const int main = static_cast<int>(statements.size());
  statements.push_back(text.c_str());
  statements.push_back("ROLLBACK");
  for (const char* s : statements) {
    if (PQsendQueryParams(pg, s, 0, nullptr, nullptr, nullptr, nullptr, 0) != 1) {
      err = Error(internal::ErrorText(nullptr, pg));
      conn.pg.reset();
      return err;
    }
  }
  if (PQpipelineSync(pg) != 1) {
    err = Error(internal::ErrorText(nullptr, pg));
    conn.pg.reset();
    return err;
  }

  internal::BatchBuilder builder;
  internal::ZoneMemo session(nullptr);
  int index = 0;  // the statement whose results come now
  bool synced = false;
  int nulls = 0;
  while (!synced) {
    PGresult* r = PQgetResult(pg);
    if (r == nullptr) {
      // Each statement's results end in a null; two in a row mean the
      // connection has nothing more to give.
      if (PQstatus(pg) != CONNECTION_OK || ++nulls > 1) break;
      if (++index == main && !err && PQsetSingleRowMode(pg) != 1) {
        err = Error("cannot read the rows one by one");
      }
      continue;
    }
    nulls = 0;
    ResultPtr owned(r, &PQclear);
    ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_PIPELINE_SYNC) {
      synced = true;
    } else if (status == PGRES_SINGLE_TUPLE) {
      if (err) continue;
      if (!builder.planned) {
        builder.Plan(r);
        if (builder.plan.zoned) {
          session = internal::ZoneMemo(conn.zones.Get(PQparameterStatus(pg, "TimeZone")));
        }
      }
      builder.Add(r, session);
      owned.reset();
      if (builder.Full()) {
        if (Error stop = builder.Hand(sink)) {
          Abandon(conn, pg);
          return stop;
        }
      }
    } else if (status == PGRES_TUPLES_OK && index == counted && !err) {
      if (Error stop = internal::HandTotal(r, sink)) {
        Abandon(conn, pg);
        return stop;
      }
    } else if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK ||
               status == PGRES_EMPTY_QUERY || status == PGRES_PIPELINE_ABORTED) {
      if (index == main && !err && status == PGRES_TUPLES_OK && !builder.planned) {
        builder.Plan(r);
        if (Error stop = sink.NoRows(builder.plan.names)) {
          Abandon(conn, pg);
          return stop;
        }
      }
      if (index == main && !err) {
        if (Error stop = builder.Hand(sink)) {
          Abandon(conn, pg);
          return stop;
        }
      }
    } else if (internal::IsCopy(status)) {
      // The connection now waits for COPY data; it is given up rather than
      // driven through a protocol the library does not speak.
      conn.pg.reset();
      return Error("COPY is not supported");
    } else if (!err) {
      // The first failure is the one to report; the statements after it are
      // skipped by the server (PGRES_PIPELINE_ABORTED).
      err = internal::ResultError(r, pg);
    }
  }
  if (!synced || PQexitPipelineMode(pg) != 1) {
    if (!err) err = Error(internal::ErrorText(nullptr, pg));
    conn.pg.reset();
    return err;
  }
  internal::EndTransaction(conn, pg);
  return err;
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
    Error err("sql: no database handle for table " + Name);
    internal::Log(err.text());
    internal::Log(statement);
    return err;
  }
  // A stop asked for by the sink is the caller's, not a failed read.
  bool stopped = false;
  struct Watch : RowSink {
    RowSink& inner;
    bool& stopped;
    Watch(RowSink& s, bool& f) : inner(s), stopped(f) {}
    Error Rows(const RowBatch& batch) override { return watched(inner.Rows(batch)); }
    Error Total(uint64_t total) override { return watched(inner.Total(total)); }
    Error NoRows(const std::vector<std::string>& names) override {
      return watched(inner.NoRows(names));
    }
    Error watched(Error e) {
      if (e) stopped = true;
      return e;
    }
  } watch(sink, stopped);
  Error err = db_->queryStream(statement, watch, count);
  if (err && !stopped) {
    internal::Log(err.text());
    internal::Log(statement);
  }
  return err;
}

}  // namespace korvo
