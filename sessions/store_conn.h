// One connection of the session store, on which nothing waits past a
// deadline: the connect and every statement run on libpq's non-blocking
// interface and poll the socket only until the deadline. A statement past
// it is cancelled on the server (PQcancel, from a thread of its own so that
// a stalled network cannot hold the caller) and the connection is dropped;
// the next use connects afresh.
//
// The korvo library's statements block until the server answers, which a
// network that stops forwarding but keeps the socket open can make last
// for as long as the stall: the store cannot be built on them.
//
// Used by one thread at a time; movable, not copyable.
#ifndef KORVO_SESSIONS_STORE_CONN_H_
#define KORVO_SESSIONS_STORE_CONN_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct pg_conn;

namespace sessions {

// The rows of one statement's answer, each a list of text values in the
// order of the statement's columns (NULL as "").
using StoreRows = std::vector<std::vector<std::string>>;

// The SQLSTATE-like mark of an error that is a missed deadline (never sent
// by a server: its class is ours).
inline constexpr char kDeadlineState[] = "KVTMO";

class StoreConn {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Connects nothing yet. params: libpq key/value parameters or a URI.
  explicit StoreConn(std::string params);
  ~StoreConn();
  StoreConn(StoreConn&&) noexcept;
  StoreConn& operator=(StoreConn&&) noexcept;
  StoreConn(const StoreConn&) = delete;
  StoreConn& operator=(const StoreConn&) = delete;

  // Connects unless connected; fails when that is not done by deadline.
  [[nodiscard]] base::Error Ready(Deadline deadline);
  // One statement with params as $1, $2, ... (text). With a name it is
  // prepared once per connection and then only executed; a connection
  // whose prepared statements do not last (a pooler in transaction mode)
  // runs it unprepared. Connects first when needed. On a missed deadline
  // the error's sqlstate is kDeadlineState. A lost connection is dropped.
  [[nodiscard]] base::Result<StoreRows> Run(const std::string& statement, const char* name,
                                            const std::vector<std::string>& params,
                                            Deadline deadline);
  // The payloads of the notifications on channel that came with the answers
  // so far, oldest first, each once; other channels' are dropped.
  std::vector<std::string> TakeNotifications(std::string_view channel);
  // The process id the connection reported when made (0 without one).
  int BackendPid() const;
  bool Connected() const;
  void Drop();

  // Cancels now in flight on threads of their own (for tests and figures).
  static int CancelsInFlight();

 private:
  base::Error waitFor(bool write, Deadline deadline);
  base::Error send(const std::string& statement, const char* name,
                   const std::vector<std::string>& params, bool prepare, Deadline deadline);
  base::Result<StoreRows> collect(Deadline deadline, std::string* state);
  base::Error timedOut();
  void takeNotifies();

  std::string params_;
  pg_conn* pg_ = nullptr;
  std::vector<std::string> prepared_;
  bool prepare_unkept_ = false;
  std::vector<std::pair<std::string, std::string>> notifications_;
};

}  // namespace sessions

#endif  // KORVO_SESSIONS_STORE_CONN_H_
