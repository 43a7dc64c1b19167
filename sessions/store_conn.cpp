#include "sessions/store_conn.h"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <utility>

#include <libpq-fe.h>

namespace sessions {
namespace {

constexpr char kUnknownStatement[] = "26000";
constexpr char kDuplicateStatement[] = "42P05";
// Cancels that may wait at once on a stalled network; past that a statement
// is only dropped (the server ends it when it finds its client gone).
constexpr int kMaxCancels = 16;
std::atomic<int> cancels_in_flight{0};

std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

base::Error ConnError(PGconn* pg, const char* what) {
  return base::Error(std::string(what) + (pg ? ": " + OneLine(PQerrorMessage(pg)) : ""));
}

base::Error ResultError(const PGresult* res, PGconn* pg) {
  const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  std::string text =
      primary != nullptr ? std::string("ERROR: ") + primary : OneLine(PQresultErrorMessage(res));
  if (text.empty()) text = OneLine(PQerrorMessage(pg));
  return base::Error(text, state != nullptr ? state : "");
}

// The name a statement is prepared under: a digest of its text beside the
// caller's name, so that processes sharing a server connection through a
// pooler never take each other's statement for theirs.
std::string KeyOf(const char* name, const std::string& text) {
  std::uint64_t digest = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : text) digest = (digest ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
  return std::string(name) + "_" + hex;
}

void CancelApart(PGcancel* cancel) {
  if (cancel == nullptr) return;
  if (cancels_in_flight.fetch_add(1) >= kMaxCancels) {
    cancels_in_flight.fetch_sub(1);
    PQfreeCancel(cancel);
    return;
  }
  try {
    std::thread([cancel] {
      char buf[256];
      (void)PQcancel(cancel, buf, sizeof buf);
      PQfreeCancel(cancel);
      cancels_in_flight.fetch_sub(1);
    }).detach();
  } catch (...) {
    cancels_in_flight.fetch_sub(1);
    PQfreeCancel(cancel);
  }
}

}  // namespace

StoreConn::StoreConn(std::string params) : params_(std::move(params)) {}

StoreConn::~StoreConn() { Drop(); }

StoreConn::StoreConn(StoreConn&& other) noexcept
    : params_(std::move(other.params_)),
      pg_(std::exchange(other.pg_, nullptr)),
      prepared_(std::move(other.prepared_)),
      prepare_unkept_(other.prepare_unkept_),
      notifications_(std::move(other.notifications_)) {}

StoreConn& StoreConn::operator=(StoreConn&& other) noexcept {
  if (this != &other) {
    Drop();
    params_ = std::move(other.params_);
    pg_ = std::exchange(other.pg_, nullptr);
    prepared_ = std::move(other.prepared_);
    prepare_unkept_ = other.prepare_unkept_;
    notifications_ = std::move(other.notifications_);
  }
  return *this;
}

void StoreConn::Drop() {
  if (pg_ != nullptr) PQfinish(pg_);
  pg_ = nullptr;
  prepared_.clear();
  prepare_unkept_ = false;
}

bool StoreConn::Connected() const { return pg_ != nullptr && PQstatus(pg_) == CONNECTION_OK; }

int StoreConn::BackendPid() const { return pg_ != nullptr ? PQbackendPID(pg_) : 0; }

int StoreConn::CancelsInFlight() { return cancels_in_flight.load(); }

base::Error StoreConn::waitFor(bool write, Deadline deadline) {
  while (true) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return base::Error("timed out", kDeadlineState);
    pollfd fd{PQsocket(pg_), static_cast<short>(write ? POLLOUT | POLLIN : POLLIN), 0};
    if (fd.fd < 0) return ConnError(pg_, "session store: no socket");
    const int n = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return base::Error("session store: poll failed");
  }
}

base::Error StoreConn::timedOut() {
  CancelApart(pg_ != nullptr ? PQgetCancel(pg_) : nullptr);
  Drop();
  return base::Error("session store: no answer within the deadline", kDeadlineState);
}

base::Error StoreConn::Ready(Deadline deadline) {
  if (Connected()) return {};
  Drop();
  pg_ = PQconnectStart(params_.c_str());
  if (pg_ == nullptr) return base::Error("session store: cannot connect (out of memory)");
  if (PQstatus(pg_) == CONNECTION_BAD) {
    base::Error err = ConnError(pg_, "session store: cannot connect");
    Drop();
    return err;
  }
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  while (st != PGRES_POLLING_OK) {
    if (st == PGRES_POLLING_FAILED) {
      base::Error err = ConnError(pg_, "session store: cannot connect");
      Drop();
      return err;
    }
    if (base::Error err = waitFor(st == PGRES_POLLING_WRITING, deadline)) {
      // No cancel: there is no backend to cancel yet.
      Drop();
      return err.sqlstate() == kDeadlineState
                 ? base::Error("session store: no connection within the deadline", kDeadlineState)
                 : err;
    }
    st = PQconnectPoll(pg_);
  }
  // Notices ("already exists, skipping") are not for the log.
  PQsetNoticeProcessor(
      pg_, [](void*, const char*) {}, nullptr);
  if (PQsetnonblocking(pg_, 1) != 0) {
    base::Error err = ConnError(pg_, "session store: cannot connect");
    Drop();
    return err;
  }
  return {};
}

base::Error StoreConn::send(const std::string& statement, const char* name,
                            const std::vector<std::string>& params, bool prepare,
                            Deadline deadline) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const std::string& p : params) values.push_back(p.c_str());
  const int n = static_cast<int>(values.size());
  int sent = 0;
  if (prepare) {
    sent = PQsendPrepare(pg_, name, statement.c_str(), n, nullptr);
  } else if (name != nullptr) {
    sent = PQsendQueryPrepared(pg_, name, n, values.data(), nullptr, nullptr, 0);
  } else {
    sent =
        PQsendQueryParams(pg_, statement.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0);
  }
  if (sent != 1) {
    base::Error err = ConnError(pg_, "session store");
    Drop();
    return err;
  }
  while (true) {
    const int f = PQflush(pg_);
    if (f == 0) return {};
    if (f < 0) {
      base::Error err = ConnError(pg_, "session store");
      Drop();
      return err;
    }
    if (base::Error err = waitFor(true, deadline)) {
      return err.sqlstate() == kDeadlineState ? timedOut() : err;
    }
    if (PQconsumeInput(pg_) == 0) {
      base::Error err = ConnError(pg_, "session store");
      Drop();
      return err;
    }
  }
}

base::Result<StoreRows> StoreConn::collect(Deadline deadline, std::string* state) {
  StoreRows rows;
  base::Error first;
  while (true) {
    while (PQisBusy(pg_) == 1) {
      if (base::Error err = waitFor(false, deadline)) {
        return {{}, err.sqlstate() == kDeadlineState ? timedOut() : err};
      }
      if (PQconsumeInput(pg_) == 0) {
        base::Error err = ConnError(pg_, "session store");
        Drop();
        return {{}, err};
      }
    }
    PGresult* res = PQgetResult(pg_);
    if (res == nullptr) break;
    const ExecStatusType status = PQresultStatus(res);
    if (status == PGRES_TUPLES_OK) {
      rows.clear();
      const int n = PQntuples(res);
      const int cols = PQnfields(res);
      rows.reserve(static_cast<size_t>(n));
      for (int r = 0; r < n; ++r) {
        std::vector<std::string> row;
        row.reserve(static_cast<size_t>(cols));
        for (int c = 0; c < cols; ++c) row.emplace_back(PQgetvalue(res, r, c));
        rows.push_back(std::move(row));
      }
    } else if (status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY && !first) {
      first = ResultError(res, pg_);
    }
    PQclear(res);
  }
  takeNotifies();
  if (first) {
    if (state != nullptr) *state = first.sqlstate();
    if (PQstatus(pg_) != CONNECTION_OK || PQtransactionStatus(pg_) != PQTRANS_IDLE) Drop();
    return {{}, first};
  }
  return {std::move(rows), {}};
}

void StoreConn::takeNotifies() {
  if (pg_ == nullptr) return;
  while (PGnotify* n = PQnotifies(pg_)) {
    notifications_.emplace_back(n->relname, n->extra);
    PQfreemem(n);
  }
}

std::vector<std::string> StoreConn::TakeNotifications(std::string_view channel) {
  std::vector<std::string> payloads;
  for (auto& [name, payload] : notifications_) {
    if (name == channel) payloads.push_back(std::move(payload));
  }
  notifications_.clear();
  return payloads;
}

base::Result<StoreRows> StoreConn::Run(const std::string& statement, const char* name,
                                       const std::vector<std::string>& params, Deadline deadline) {
  if (base::Error err = Ready(deadline)) return {{}, err};
  std::string key;
  if (name != nullptr && !prepare_unkept_) {
    key = KeyOf(name, statement);
    bool have = false;
    for (const std::string& p : prepared_) have = have || p == key;
    if (!have) {
      if (base::Error err = send(statement, key.c_str(), params, true, deadline)) return {{}, err};
      std::string state;
      auto [ignored, err] = collect(deadline, &state);
      // Made by an earlier use of this server connection (a pooler): the
      // same name is the same statement.
      if (err && state != kDuplicateStatement) return {{}, err};
      if (pg_ == nullptr) return {{}, base::Error("session store: connection lost")};
      prepared_.push_back(key);
    }
  }
  if (base::Error err =
          send(statement, key.empty() ? nullptr : key.c_str(), params, false, deadline)) {
    return {{}, err};
  }
  std::string state;
  auto result = collect(deadline, &state);
  if (result.error && !key.empty() && state == kUnknownStatement && pg_ != nullptr) {
    // Prepared on one server connection, run on another: from now on this
    // connection runs its statements unprepared.
    prepared_.clear();
    prepare_unkept_ = true;
    if (base::Error err = send(statement, nullptr, params, false, deadline)) return {{}, err};
    return collect(deadline, nullptr);
  }
  return result;
}

}  // namespace sessions
