// The connection behind a Db. Internal to korvo.
#ifndef KORVO_CONNECTION_INTERNAL_H_
#define KORVO_CONNECTION_INTERNAL_H_

#include <memory>
#include <string>
#include <string_view>

#include <libpq-fe.h>

#include "korvo/pg.h"
#include "korvo/result_rows_internal.h"

namespace korvo::internal {

// Seconds libpq waits for a connection when neither paramsdb nor
// PGCONNECT_TIMEOUT says otherwise.
inline constexpr char kDefaultConnectTimeout[] = "5";

struct Connection {
  explicit Connection(std::shared_ptr<Canceller> c) : canceller(std::move(c)) {}
  ~Connection() { canceller->Attach(nullptr); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::unique_ptr<PGconn, decltype(&PQfinish)> pg{nullptr, &PQfinish};
  ZoneCache zones;
  // SET LOCAL statement_timeout for every statement; 0 for none. Inside a
  // Transaction it is set once, for the whole transaction.
  int64_t statement_timeout_ms = 0;
  // Set while a Transaction is open: a lost connection is then an error
  // rather than replaced, and no statement gets a transaction of its own,
  // so that none runs outside the caller's transaction.
  bool in_transaction = false;
  std::shared_ptr<Canceller> canceller;  // never null
  // Statements prepared on the current connection, by name; emptied with
  // each new connection.
  std::vector<std::string> prepared;
  // The connection lost a statement it had prepared (a pooler handing out
  // server connections by transaction): statements run unprepared.
  bool prepare_unkept = false;

  // The open connection, connecting first when there is none or the last
  // one has gone bad (outside a transaction). nullptr with the error when
  // connecting fails.
  [[nodiscard]] base::Result<PGconn*> Ready(const std::string& url);
  // Forgets the connection when it has gone bad, so the next statement
  // connects afresh.
  void DropIfBad();
};

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

// One line of error text for a failed result (or for the connection when
// res is null): the server's severity and primary message, or libpq's
// message with its line breaks folded into blanks.
std::string ErrorText(const PGresult* res, PGconn* pg);

// The handle's connection for a statement: fails for an unknown driver, a
// closed or cancelled Db, or a failed connect.
[[nodiscard]] base::Result<PGconn*> Acquire(bool known_driver, const std::string& driver,
                                            const std::string& url, Connection* conn);
bool Succeeded(ExecStatusType status);
bool IsCopy(ExecStatusType status);
// The error of a failed result, with the server's SQLSTATE when it sent one
// and the code that SQLSTATE stands for (no result, or none sent: the
// server could not be reached).
Error ResultError(const PGresult* res, PGconn* pg);
// The error for a statement holding a NUL byte (libpq would send only the
// text before it); empty for any other.
[[nodiscard]] Error HoldsNul(std::string_view statement);
// Rolls back a transaction a failed statement left open; drops a connection
// in any other state but idle.
void EndTransaction(Connection& conn, PGconn* pg);
// "SET LOCAL statement_timeout = N" for a handle with a statement time
// limit, else "".
std::string TimeoutStatement(const Connection& conn);
// The rows of a result as the library hands them out, with the values of
// zoned types in the connection's time zone.
[[nodiscard]] base::Result<OptionalRows> ReadRowsOf(const PGresult* res, Connection& conn,
                                                    PGconn* pg);

}  // namespace korvo::internal

#endif  // KORVO_CONNECTION_INTERNAL_H_
