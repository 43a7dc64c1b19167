// korvo: the data-access library. Every database access of korvo-ws passes
// through this interface. SQL text goes in, rows of text come out.
//
// Errors are values: every fallible operation returns its result together
// with a korvo::Error, which is empty when all went well. Nothing is thrown.
// The library writes its own diagnostics to the plain log on standard error
// ("YYYY/MM/DD HH:MM:SS message") and returns errors unchanged.
#ifndef KORVO_PG_H_
#define KORVO_PG_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

namespace korvo {

// An error's text, exactly as libpq, the server or the operating system words
// it. A default-constructed Error means success.
class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : failed_(true), text_(std::move(text)) {}
  // sqlstate: the server's five-character SQLSTATE code, when it sent one.
  Error(std::string text, std::string sqlstate)
      : failed_(true), text_(std::move(text)), sqlstate_(std::move(sqlstate)) {}

  // True when this holds an error.
  explicit operator bool() const { return failed_; }
  bool ok() const { return !failed_; }
  const std::string& text() const { return text_; }
  // "" when the error did not come from the server (e.g. no connection).
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  bool failed_ = false;
  std::string text_;
  std::string sqlstate_;
};

// Any value the library handles: rows read from the database hold strings
// only; rows to be written hold whatever a JSON object decodes to (integers
// that fit in 64 bits stay integers, other numbers are doubles).
using Value = boost::json::value;

// The one conversion of any value to text that the library uses for
// everything it reads and writes. null becomes "<nil>", doubles use the
// shortest round-trip form (exponent form below 1e-4 and from 1e+06 on),
// arrays "[a b]", objects "map[k:v k2:v2]" in ascending key order.
std::string TextForm(const Value& value);

// One row: column name to value, in ascending key order.
struct AssRow : std::map<std::string, Value> {
  using std::map<std::string, Value>::map;

  // Text form of the column's value; "<nil>" when the row lacks the column.
  std::string GetString(std::string_view column) const;
  // The text read as a decimal integer (optional sign, digits only); 0 when it
  // is not one; clamped to the 64-bit range.
  int64_t GetInt(std::string_view column) const;
  // The text read as a floating-point number; 0 when it is not one.
  double GetFloat(std::string_view column) const;

  // Rows to be written only: the JSON text each value had in the body it was
  // decoded from, by column name. A json or jsonb column is written from it
  // (exact numbers, the sender's escapes); without it, from the value.
  std::map<std::string, std::string> json_text;
};

// Rows in the server's order. An absent list (std::nullopt) means no rows,
// and is written as JSON null, never as an empty array.
using Rows = std::vector<AssRow>;
using OptionalRows = std::optional<Rows>;

// Column name to description string: the type text ("varchar(80)",
// "integer", ...), then "|" and the column comment when there is one.
using ColumnMap = std::map<std::string, std::string>;

// A reference from one table to another, derived from a column name ending in
// "_id" (template generation).
struct Link {
  std::string Source;
  std::string Destination;
};

// PostgreSQL string-literal quoting: single quotes doubled; a text holding a
// backslash has its backslashes doubled and is written as " E'...'".
std::string Quote(std::string_view str);

// SQL text for one value written into a column of the given description:
// NULL, a bare number or a Quote()d literal. null is NULL for every column.
// A value other than a string for a json or jsonb column is written as its
// JSON text (json_text when given, else the value written as JSON); a list
// for an array column (type ARRAY) as an array literal: items in their text
// form, double-quoted, nested lists nested, null items NULL. Everything else
// goes by the description: quoted for "char" and "date" types, bare when its
// text form is a plain number, NULL for an empty text outside "char" types.
std::string FormatForSQL(std::string_view datatype, const Value& value,
                         std::string_view json_text = {});

class Db;

// A table named by a caller and, after GetSchema, described. It refers to the
// Db that made it without owning it: the Db must outlive it and must not be
// moved while it is in use.
struct TableInfo {
  std::string Name;
  std::optional<ColumnMap> Columns;

  // Describes the table from the information schema into a new TableInfo
  // (same Name and Db); the receiver is never changed. Fails for a table that
  // does not exist in the public schema.
  [[nodiscard]] std::pair<std::optional<TableInfo>, Error> GetSchema() const;

  // Reads rows with one select statement built by buildSelect, inside a
  // read-only transaction so that the restriction cannot change data.
  [[nodiscard]] std::pair<OptionalRows, Error> GetAssociativeArray(
      const std::vector<std::string>& columns, const std::string& restriction,
      const std::vector<std::string>& sortkeys, const std::string& dir) const;

  // Single-row writes. Insert returns the new row's id, or -1 with the error.
  [[nodiscard]] std::pair<int64_t, Error> Insert(const AssRow& record) const;
  [[nodiscard]] Error Update(const AssRow& record) const;
  [[nodiscard]] Error Delete(const AssRow& record) const;
  // Update when the record holds "id", else Insert. Returns the id.
  [[nodiscard]] std::pair<int64_t, Error> UpdateOrInsert(
      const AssRow& record) const;

  // Schema changes on the Db this table refers to.
  [[nodiscard]] Error DeleteTable() const;
  [[nodiscard]] Error AddColumn(const std::string& name,
                                const std::string& sqltype,
                                const std::string& comment) const;
  [[nodiscard]] Error DeleteColumn(const std::string& name) const;

  // The handle, or nullptr for a table decoded from a file.
  Db* db() const { return db_; }

 private:
  friend class Db;
  Db* db_ = nullptr;
};

// The select statement for a filtered read. Pure text; never fails. Only the
// first element of dir is used. Exposed for tests.
std::string buildSelect(const TableInfo& table, const std::string& key,
                        const std::vector<std::string>& columns,
                        const std::string& restriction,
                        const std::vector<std::string>& sortkeys,
                        const std::vector<std::string>& dir);

// Links for every column of every table whose name ends in "_id"; also writes
// each table's name as a line on standard output.
std::vector<Link> buildLinks(const std::vector<TableInfo>& tables);

// JSON forms: a TableInfo is {"name":..., "columns": {...} or null}; an absent
// row list is null.
boost::json::value ToJson(const TableInfo& table);
boost::json::value ToJson(const OptionalRows& rows);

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

  // A new TableInfo with that name, no columns, and this handle.
  TableInfo Table(std::string name);

  // Runs one complete SQL statement (a second statement after ";" is refused
  // by the server). On failure logs the error and the statement.
  [[nodiscard]] std::pair<OptionalRows, Error> QueryAssociativeArray(
      std::string_view query);

  // Tables (views included) and sequences of the public schema, by name.
  [[nodiscard]] std::pair<OptionalRows, Error> ListTables();
  [[nodiscard]] std::pair<OptionalRows, Error> ListSequences();

  // Every table of the public schema, described; the whole schema or nothing.
  [[nodiscard]] std::pair<std::optional<std::vector<TableInfo>>, Error>
  GetSchema();

  // Creates the table a TableInfo describes (an "id" column becomes a serial
  // primary key; comments after "|"). Column maps are walked in ascending
  // name order.
  [[nodiscard]] Error CreateTable(const TableInfo& t);

  // Schema files: a JSON array of {"name", "columns"} objects. SaveSchema
  // writes the file whole or not at all. ImportSchema / ClearImportSchema try
  // every table of the file; each table that fails gives one log line,
  // 'table "NAME": ' and the server's error, and the error returned names
  // them all ('not created: "a", "b" (2 of 5 tables)'). A column described
  // by kind only (ARRAY, USER-DEFINED) cannot be re-created from a file.
  [[nodiscard]] Error SaveSchema(const std::string& generatedFilename);
  [[nodiscard]] Error ImportSchema(const std::string& filename);
  [[nodiscard]] Error ClearImportSchema(const std::string& filename);

  // Template generation over the schema (ctemplate, HTML auto-escaping).
  [[nodiscard]] Error GenerateTemplate(const std::string& templateFilename,
                                       const std::string& generatedFilename);
  [[nodiscard]] Error GenerateTableTemplates(
      const std::string& templateFilename, const std::string& outputFolder,
      const std::string& extension);

  // Statement primitives for the library's own operations. Each runs exactly
  // one statement and logs nothing; the caller decides what to log.
  struct Connection;
  // A statement whose rows are not needed.
  [[nodiscard]] Error exec(std::string_view statement);
  // A statement that returns one row; its first column as an integer.
  [[nodiscard]] std::pair<int64_t, Error> queryId(std::string_view statement);
  // Rows of one statement; readOnly wraps it in BEGIN READ ONLY ... COMMIT,
  // pipelined in one round trip.
  [[nodiscard]] std::pair<OptionalRows, Error> query(std::string_view statement,
                                                     bool readOnly);

 private:
  friend Db Open(std::string driver, std::string url);

  std::string driver_;
  std::string url_;
  bool known_driver_ = false;
  std::unique_ptr<Connection> conn_;
};

// Makes a handle; never fails and opens no connection. An unknown driver name
// (anything but "postgres") is logged, and every operation on the handle then
// fails.
Db Open(std::string driver, std::string url);

}  // namespace korvo

#endif  // KORVO_PG_H_
