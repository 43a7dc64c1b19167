// Rows of a read handed to a RowSink in bounded batches, from single-row
// results or from results of many rows. Internal to korvo.
#ifndef KORVO_ROW_BATCHES_INTERNAL_H_
#define KORVO_ROW_BATCHES_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <libpq-fe.h>

#include "korvo/binary_cells_internal.h"
#include "korvo/pg.h"
#include "korvo/result_rows_internal.h"

namespace korvo::internal {

struct BatchBuilder {
  // A batch ends at whichever bound it meets first: rows, values (cells,
  // for wide rows of small values) or bytes of values.
  static constexpr size_t kMaxRows = 2048;
  static constexpr size_t kMaxCells = 8192;
  static constexpr size_t kMaxBytes = 64 * 1024;

  ColumnPlan plan;
  bool planned = false;

  // Takes the columns (names, kinds) of the read from its first result.
  void Plan(const PGresult* r);
  // The same columns as other's.
  void PlanLike(const BatchBuilder& other);
  // Copies row of r into the batch. A single-row result is freed right
  // after: freeing each before the next arrives lets the allocator hand the
  // same blocks back, where holding a batch of them sends every allocation
  // through its slow paths.
  void Add(const PGresult* r, int row, ZoneMemo& session);
  bool Full() const { return RowsFull() || store_.size() >= kMaxBytes; }
  size_t Rows() const { return batch_.rows_; }
  size_t StoredBytes() const { return store_.size(); }
  // Hands what the batch holds to sink (nothing when it holds no row) and
  // empties it.
  [[nodiscard]] Error Hand(RowSink& sink);
  // Forgets what the batch holds, giving its room back.
  void Drop();
  // Every row of r (a result of many rows, alive until this returns), in
  // batches of the same bounds; values without a conversion are not copied.
  // With forms (parallel to plan.names), r is in binary form.
  [[nodiscard]] Error HandAll(const PGresult* r, ZoneMemo& session, RowSink& sink,
                              const std::vector<BinaryForm>* forms = nullptr);

 private:
  // A cell of the batch: a view of a value that stays where it is (at), or
  // an offset and length in store_, made into a view in Hand as the store
  // may move while it grows; kNull marks a NULL.
  struct Cell {
    const char* at;
    size_t offset;
    size_t size;
  };
  static constexpr size_t kNull = SIZE_MAX;

  bool RowsFull() const { return batch_.rows_ >= kMaxRows || cells_.size() >= kMaxCells; }
  // Returns the bytes of the row's values as the result holds them.
  size_t addRow(const PGresult* r, int row, ZoneMemo& session, bool in_place,
                const std::vector<BinaryForm>* forms);

  RowBatch batch_;
  std::string store_;
  std::vector<Cell> cells_;
};

// The zone of the connection's TimeZone setting, for a read whose columns
// need it (ColumnPlan::zoned).
ZoneMemo SessionZone(ZoneCache& zones, PGconn* pg);

// The one value of a count statement, handed to the sink.
[[nodiscard]] Error HandTotal(const PGresult* r, RowSink& sink);

}  // namespace korvo::internal

#endif  // KORVO_ROW_BATCHES_INTERNAL_H_
