// Statements prepared once per connection and then only executed, with
// parameters: the session store's lookups.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "korvo/connection_internal.h"
#include "korvo/sqlstate.h"

namespace korvo {
namespace {

using internal::ResultPtr;

bool HasState(const PGresult* res, const char* state) {
  const char* s = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  return s != nullptr && std::string_view(s) == state;
}

// The server's name holds a digest of the text, so that processes sharing a
// server connection through a pooler never take each other's statement for
// theirs.
std::string ServerName(std::string_view name, const std::string& text) {
  std::uint64_t digest = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : text) digest = (digest ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
  return std::string(name) + "_" + hex;
}

// Prepares the statement under name unless this connection has it; the
// server's error when it refuses it.
Error EnsurePrepared(internal::Connection& conn, PGconn* pg, const std::string& name,
                     const std::string& text) {
  for (const std::string& n : conn.prepared) {
    if (n == name) return Error();
  }
  ResultPtr res(PQprepare(pg, name.c_str(), text.c_str(), 0, nullptr), &PQclear);
  // Made by an earlier use of this server connection (through a pooler):
  // the same name is the same statement.
  if (internal::Succeeded(PQresultStatus(res.get())) ||
      HasState(res.get(), sqlstate::kDuplicatePreparedStatement)) {
    conn.prepared.push_back(name);
    return Error();
  }
  Error err = internal::ResultError(res.get(), pg);
  conn.DropIfBad();
  return err;
}

// Executes the statement, prepared when the connection keeps prepared
// statements; a null result with the error when preparing fails.
base::Result<ResultPtr> Execute(internal::Connection& conn, PGconn* pg, const std::string& key,
                                const std::string& text, const std::vector<const char*>& values) {
  const int n = static_cast<int>(values.size());
  ResultPtr res(nullptr, &PQclear);
  for (int attempt = 0; attempt < 2 && !res; ++attempt) {
    if (conn.prepare_unkept) {
      res.reset(PQexecParams(pg, text.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0));
      break;
    }
    if (Error err = EnsurePrepared(conn, pg, key, text)) return {ResultPtr(nullptr, &PQclear), err};
    res.reset(PQexecPrepared(pg, key.c_str(), n, values.data(), nullptr, nullptr, 0));
    if (HasState(res.get(), sqlstate::kInvalidStatementName) && !conn.in_transaction) {
      // Prepared on one server connection, run on another: from now on
      // this connection runs its statements unprepared.
      conn.prepared.clear();
      conn.prepare_unkept = true;
      res.reset();
    }
  }
  return {std::move(res), Error()};
}

}  // namespace

base::Result<OptionalRows> Db::QueryPreparedQuietly(std::string_view name, std::string_view query,
                                                    const std::vector<std::string>& params) {
  auto [pg, err] = internal::Acquire(known_driver_, driver_, url_, conn_.get());
  if (pg == nullptr) return {std::nullopt, err};
  if (Error nul = internal::HoldsNul(query)) return {std::nullopt, nul};
  if (Error nul = internal::HoldsNul(name)) return {std::nullopt, nul};
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const std::string& p : params) values.push_back(p.c_str());
  const std::string text(query);
  auto [res, prepare_err] = Execute(*conn_, pg, ServerName(name, text), text, values);
  if (prepare_err) return {std::nullopt, prepare_err};
  if (!res || !internal::Succeeded(PQresultStatus(res.get()))) {
    Error failed = internal::ResultError(res.get(), pg);
    conn_->DropIfBad();
    return {std::nullopt, failed};
  }
  return internal::ReadRowsOf(res.get(), *conn_, pg);
}

}  // namespace korvo
