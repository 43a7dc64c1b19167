#include "korvo/row_batches_internal.h"

#include <cstdlib>
#include <string_view>

namespace korvo::internal {

void BatchBuilder::Plan(const PGresult* r) {
  plan = PlanColumns(r);
  batch_.columns_ = &plan.names;
  planned = true;
}

void BatchBuilder::PlanLike(const BatchBuilder& other) {
  plan = other.plan;
  batch_.columns_ = &plan.names;
  planned = true;
}

size_t BatchBuilder::addRow(const PGresult* r, int row, ZoneMemo& session, bool in_place,
                            const std::vector<BinaryForm>* forms) {
  size_t received = 0;
  for (size_t c = 0; c < plan.names.size(); ++c) {
    const int col = plan.index[c];
    if (PQgetisnull(r, row, col)) {
      cells_.push_back({nullptr, kNull, 0});
      continue;
    }
    const char* value = PQgetvalue(r, row, col);
    const auto length = static_cast<size_t>(PQgetlength(r, row, col));
    received += length;
    const size_t start = store_.size();
    const std::string_view text(value, length);
    if (forms != nullptr ? AppendBinaryCell(store_, (*forms)[c], text, session)
                         : AppendConverted(store_, plan.kinds[c], text, session)) {
      cells_.push_back({nullptr, start, store_.size() - start});
    } else if (in_place) {
      cells_.push_back({value, 0, length});
    } else {
      store_.append(value, length);
      cells_.push_back({nullptr, start, length});
    }
  }
  ++batch_.rows_;
  return received;
}

void BatchBuilder::Add(const PGresult* r, int row, ZoneMemo& session) {
  addRow(r, row, session, false, nullptr);
}

Error BatchBuilder::Hand(RowSink& sink) {
  if (batch_.rows_ == 0) return Error();
  for (const Cell& cell : cells_) {
    if (cell.at != nullptr) {
      batch_.cells_.emplace_back(cell.at, cell.size);
    } else if (cell.offset == kNull) {
      batch_.cells_.emplace_back(RowBatch::NullCell());
    } else {
      batch_.cells_.emplace_back(store_.data() + cell.offset, cell.size);
    }
  }
  Error err = sink.Rows(batch_);
  batch_.cells_.clear();
  batch_.rows_ = 0;
  store_.clear();
  cells_.clear();
  // A row far larger than a batch leaves its room behind: given back, so
  // that what a read holds stays near one batch.
  if (store_.capacity() > 4 * kMaxBytes) std::string().swap(store_);
  return err;
}

void BatchBuilder::Drop() {
  batch_.cells_.clear();
  batch_.rows_ = 0;
  cells_.clear();
  std::string().swap(store_);
}

// The values the result holds as they are stay in it: only converted ones
// are written out, and the bytes counted against a batch are those of the
// result's rows.
Error BatchBuilder::HandAll(const PGresult* r, ZoneMemo& session, RowSink& sink,
                            const std::vector<BinaryForm>* forms) {
  const int rows = PQntuples(r);
  size_t bytes = 0;
  for (int row = 0; row < rows; ++row) {
    const size_t before = store_.size();
    bytes += addRow(r, row, session, true, forms);
    bytes += store_.size() - before;
    if (RowsFull() || bytes >= kMaxBytes) {
      if (Error err = Hand(sink)) return err;
      bytes = 0;
    }
  }
  return Hand(sink);
}

ZoneMemo SessionZone(ZoneCache& zones, PGconn* pg) {
  return ZoneMemo(zones.Get(PQparameterStatus(pg, "TimeZone")));
}

Error HandTotal(const PGresult* r, RowSink& sink) {
  if (PQntuples(r) != 1 || PQnfields(r) != 1) {
    return Error(base::Code::kInternal, "the count gave no number");
  }
  return sink.Total(std::strtoull(PQgetvalue(r, 0, 0), nullptr, 10));
}

}  // namespace korvo::internal
