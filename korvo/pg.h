// korvo: the data-access library. Every database access of korvo-ws passes
// through this interface. SQL text goes in, rows of text come out.
//
// This header is the core module (target korvo_lib): the handle, statements,
// reads, writes and table descriptions. The schema operations over a handle
// (listing, changes, schema files) are korvo/schema/schema.h's (target
// korvo_schema), template generation korvo/template/template.h's (target
// korvo_template). The value types and SQL text of values come from
// korvo/text/text.h.
//
// Errors are values: every fallible operation returns a base::Error, or a
// base::Result<T> holding its value and error; the error is empty when all
// went well. Nothing is thrown. An error carries a base::Code for callers to
// act on, and the server's SQLSTATE when it came from the server (their
// names and what they mean: korvo/sqlstate.h).
// The library writes its own diagnostics to the plain log on standard error
// ("YYYY/MM/DD HH:MM:SS message") and returns errors unchanged.
#ifndef KORVO_PG_H_
#define KORVO_PG_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "base/error.h"
#include "korvo/canceller.h"
#include "korvo/text/text.h"

namespace korvo {

// The project's one error type, under the name the library has always used.
using Error = base::Error;

// Column name to description string: the type text ("varchar(80)",
// "integer", ...), then "|" and the column comment when there is one.
using ColumnMap = std::map<std::string, std::string>;

class Db;
namespace internal {
struct Connection;
struct Statements;
struct BatchBuilder;
}  // namespace internal

// One batch of rows of a streamed read, valid only during the RowSink call
// that receives it. Values are in their text form, as in an AssRow ("<nil>"
// for NULL); columns come in ascending name order, one per name.
class RowBatch {
 public:
  const std::vector<std::string>& Columns() const { return *columns_; }
  size_t Size() const { return rows_; }
  // The values of row i, parallel to Columns().
  std::span<const std::string_view> Row(size_t i) const {
    size_t width = columns_->size();
    return std::span<const std::string_view>(cells_).subspan(i * width, width);
  }
  // True for a cell of Row that was NULL (its text is "<nil>", as is that of
  // a text value "<nil>", which this tells apart).
  static bool IsNull(std::string_view cell) { return cell.data() == NullCell().data(); }
  static std::string_view NullCell() {
    static constexpr char kNil[] = "<nil>";
    return std::string_view(kNil, 5);
  }

 private:
  friend struct internal::BatchBuilder;
  const std::vector<std::string>* columns_ = nullptr;
  std::vector<std::string_view> cells_;
  size_t rows_ = 0;
};

// Receives a streamed read's rows in batches, in the server's order. An error
// returned stops the read; the read then returns that error.
class RowSink {
 public:
  virtual ~RowSink() = default;
  [[nodiscard]] virtual Error Rows(const RowBatch& batch) = 0;
  // A read that asked for a count: the total, once, before the first batch.
  [[nodiscard]] virtual Error Total(uint64_t total) {
    (void)total;
    return Error();
  }
  // A read that gave no rows: the result's column names (ascending, one per
  // name), once, so that a sink can still write a header.
  [[nodiscard]] virtual Error NoRows(const std::vector<std::string>& columns) {
    (void)columns;
    return Error();
  }
};

// A page of a streamed read: LIMIT and OFFSET after the sort keys and the
// direction (numbers only), and whether to count the rows the restriction
// gives without the page.
struct ReadPage {
  std::optional<uint64_t> limit;
  std::optional<uint64_t> offset;
  bool count = false;
};

// A table named by a caller and, after GetSchema, described. It refers to the
// Db that made it without owning it: the Db must outlive it and must not be
// moved while it is in use.
struct TableInfo {
  std::string Name;
  std::optional<ColumnMap> Columns;

  // Describes the table from the information schema into a new TableInfo
  // (same Name and Db); the receiver is never changed. Fails for a table that
  // does not exist in the public schema.
  [[nodiscard]] base::Result<std::optional<TableInfo>> GetSchema() const;

  // Reads rows with one select statement built by buildSelect, inside a
  // read-only transaction so that the restriction cannot change data.
  [[nodiscard]] base::Result<OptionalRows> GetAssociativeArray(
      const std::vector<std::string>& columns, const std::string& restriction,
      const std::vector<std::string>& sortkeys, const std::string& dir) const;

  // The same read (statement, read-only transaction, errors and log lines)
  // with the rows handed to sink in batches as they arrive, so that no whole
  // result is held: the server's rows come one at a time (libpq's single-row
  // mode) and a batch holds a few hundred of them or about 64 KiB of values.
  // No rows: sink is not called. A failure after some batches were handed
  // over returns the error like one before the first. An error that sink
  // returns stops the read (the statement is cancelled and the connection
  // dropped, so the next statement connects afresh) and is returned as it
  // stands without being logged. Refused inside a Transaction.
  [[nodiscard]] Error StreamAssociativeArray(const std::vector<std::string>& columns,
                                             const std::string& restriction,
                                             const std::vector<std::string>& sortkeys,
                                             const std::string& dir, RowSink& sink) const;
  // The same with a page. With page.count the total comes first (RowSink::
  // Total), counted by "select count(*)" over the unsorted, unpaged
  // statement in the same read-only transaction, which is then REPEATABLE
  // READ so that the count and the rows see the same snapshot.
  [[nodiscard]] Error StreamAssociativeArray(const std::vector<std::string>& columns,
                                             const std::string& restriction,
                                             const std::vector<std::string>& sortkeys,
                                             const std::string& dir, const ReadPage& page,
                                             RowSink& sink) const;

  // Single-row writes. Insert returns the new row's id, or -1 with the error.
  [[nodiscard]] base::Result<int64_t> Insert(const AssRow& record) const;
  [[nodiscard]] Error Update(const AssRow& record) const;
  [[nodiscard]] Error Delete(const AssRow& record) const;
  // Update when the record holds "id", else Insert. Returns the id.
  [[nodiscard]] base::Result<int64_t> UpdateOrInsert(const AssRow& record) const;

  // The handle, or nullptr for a table decoded from a file.
  Db* db() const { return db_; }

 private:
  friend class Db;
  Db* db_ = nullptr;
};

// The select statement for a filtered read. Pure text; never fails. Only the
// first element of dir is used. Exposed for tests.
std::string buildSelect(const TableInfo& table, const std::string& key,
                        const std::vector<std::string>& columns, const std::string& restriction,
                        const std::vector<std::string>& sortkeys,
                        const std::vector<std::string>& dir);
// statement with " limit N" and " offset M" appended for what page holds;
// unchanged for an empty page.
std::string AppendPage(std::string statement, const ReadPage& page);
// The count of the rows of the unsorted, unpaged read.
std::string buildCount(const TableInfo& table, const std::vector<std::string>& columns,
                       const std::string& restriction);

// JSON forms: a TableInfo is {"name":..., "columns": {...} or null}; an absent
// row list is null.
boost::json::value ToJson(const TableInfo& table);
boost::json::value ToJson(const OptionalRows& rows);

// A transaction on a Db, made by Db::Begin. It ends with Commit or, when it
// goes out of scope uncommitted, with ROLLBACK: an early return undoes
// everything. Every statement of the handle while it is open, through the
// Transaction or through the Db and its TableInfos, runs inside it (reads
// with GetAssociativeArray, which need a read-only transaction of their own,
// fail instead); a connection lost meanwhile is not replaced until the
// transaction ends, so that nothing runs outside it unseen. The Db must outlive it and must not be
// moved while it is open. Movable, not copyable; a default-constructed one
// holds no transaction and all its operations fail.
class Transaction {
 public:
  Transaction() = default;
  Transaction(Transaction&& other) noexcept;
  // Rolls back the transaction this one held, then takes other's.
  Transaction& operator=(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // One statement inside the transaction whose rows are not needed (e.g. a
  // lock). Logs nothing.
  [[nodiscard]] Error Exec(std::string_view statement);
  // The rows of one statement inside the transaction. Logs nothing.
  [[nodiscard]] base::Result<OptionalRows> Query(std::string_view statement);

  // Commits and ends the transaction. Fails when COMMIT fails, or when a
  // statement inside had failed, in which case the server rolled it all back
  // ("sql: the transaction failed and was rolled back"). Either way the
  // transaction is over afterwards.
  [[nodiscard]] Error Commit();

 private:
  friend class Db;
  explicit Transaction(Db* db) : db_(db) {}
  // Ends the transaction with ROLLBACK (its failure is of no use: the
  // server rolls back a transaction whose connection is gone).
  void rollback();

  Db* db_ = nullptr;
};

// A database handle: a driver name, connection parameters in libpq's
// key/value form, and a private connection (opened by the first statement,
// kept for the next ones, closed by Close or the destructor). Used by one
// caller at a time. Movable, not copyable.
class Db {
 public:
  Db();
  Db(Db&&) noexcept;
  Db& operator=(Db&&) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  const std::string& Driver() const { return driver_; }
  const std::string& Url() const { return url_; }

  // Closes the connection. Every operation afterwards fails.
  void Close();

  // The longest any one statement of this handle may run, in milliseconds;
  // 0 (the default) leaves it to the server's settings. With a limit each
  // statement runs in a transaction of its own that begins with SET LOCAL
  // statement_timeout (no startup options, so it holds behind PgBouncer in
  // transaction mode); a statement past it fails with the server's
  // "canceling statement due to statement timeout".
  void SetStatementTimeout(int64_t milliseconds);

  // The Canceller of this handle's statements (the same one for the life of
  // the Db, also across reconnects).
  std::shared_ptr<Canceller> CancelHandle() const { return canceller_; }

  // A new TableInfo with that name, no columns, and this handle.
  TableInfo Table(std::string name);

  // Runs one complete SQL statement (a second statement after ";" is refused
  // by the server). On failure logs the error and the statement.
  [[nodiscard]] base::Result<OptionalRows> QueryAssociativeArray(std::string_view query);
  // The same, logging nothing: for a caller whose statements carry secrets
  // (a session id) and that reports its failures itself.
  [[nodiscard]] base::Result<OptionalRows> QueryQuietly(std::string_view query);
  // The same for a statement run again and again on this handle, such as a
  // session lookup: prepared on the connection when first run there (under
  // name and a digest of its text), and then only executed, with params as
  // the text values of $1, $2, ... (none null). A connection that does not keep prepared statements
  // (a pooler in transaction mode) runs it unprepared with the same parameters. Outside a
  // Transaction it runs in one of its own, without the statement timeout.
  [[nodiscard]] base::Result<OptionalRows> QueryPreparedQuietly(
      std::string_view name, std::string_view query, const std::vector<std::string>& params);

  // The payloads of the notifications (LISTEN) that reached this handle's
  // connection so far, oldest first, for the channel given; each is given
  // once, and those of other channels are dropped. The server sends the
  // notifications committed before a statement ahead of that statement's
  // answer. A new connection (after a lost one) listens to nothing.
  std::vector<std::string> TakeNotifications(std::string_view channel);
  // The process id the server gave this handle's connection when it was
  // made (0 without one). A pooler in between gives its own, so it differs
  // from what the server's pg_backend_pid() answers.
  int ConnectionPid() const;

  // Begins a transaction on this handle (BEGIN, or BEGIN READ ONLY): the
  // handle's statements run inside it until it ends. Logs nothing. Fails when
  // BEGIN fails or a transaction is already open on the handle.
  [[nodiscard]] base::Result<Transaction> Begin(bool readOnly = false);

 private:
  friend Db Open(std::string driver, std::string url);
  friend struct TableInfo;
  friend class Transaction;
  friend struct internal::Statements;

  // Statement primitives of the library's own operations. Each runs exactly
  // one statement and logs nothing; the caller decides what to log.
  // A statement whose rows are not needed; *command_tag (when given) receives
  // the server's command tag, e.g. "COMMIT".
  [[nodiscard]] Error exec(std::string_view statement, std::string* command_tag = nullptr);
  // A statement that returns one row; its first column as an integer.
  [[nodiscard]] base::Result<int64_t> queryId(std::string_view statement);
  // Rows of one statement; readOnly wraps it in BEGIN READ ONLY ... ROLLBACK,
  // pipelined in one round trip (refused inside a Transaction).
  [[nodiscard]] base::Result<OptionalRows> query(std::string_view statement, bool readOnly);
  // Rows of one statement in a read-only transaction, to sink in batches.
  // count, when not empty, runs first in the same transaction and its one
  // value goes to RowSink::Total.
  // first, when not empty, is the statement with a LIMIT of one row more
  // than a first run holds: run first, so that a read of few rows takes one
  // round trip; a read of more goes on through a cursor over statement.
  [[nodiscard]] Error queryStream(std::string_view statement, RowSink& sink,
                                  std::string_view count = {}, std::string_view first = {});

  std::string driver_;
  std::string url_;
  bool known_driver_ = false;
  std::unique_ptr<internal::Connection> conn_;
  std::shared_ptr<Canceller> canceller_ = std::make_shared<Canceller>();
};

// Called with the seconds each successful connect took, from the thread
// that connected; for a process's figures. Set once before any connection
// is made (nullptr: none).
using ConnectObserver = void (*)(double seconds);
void SetConnectObserver(ConnectObserver observer);

// Makes a handle; never fails and opens no connection. An unknown driver name
// (anything but "postgres") is logged, and every operation on the handle then
// fails.
Db Open(std::string driver, std::string url);

}  // namespace korvo

#endif  // KORVO_PG_H_
