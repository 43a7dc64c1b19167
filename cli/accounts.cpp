#include "cli/accounts.h"

#include <algorithm>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/line.h"
#include "cli/password_input.h"
#include "password/password.h"
#include "sessions/end_sessions.h"
#include "web/dispatch/app_config.h"

namespace cli {
namespace {

using korvo::Error;

// The same lock as korvo-ws's account creation takes, so that the tool and
// the service never both create one login.
std::string LockStatement(const std::string& login) {
  return "SELECT pg_advisory_xact_lock(1263421, hashtext(" + korvo::Quote(login) + "))";
}

base::Result<bool> Exists(korvo::Db& db, const std::string& login) {
  auto [rows, err] = db.QueryQuietly("SELECT 1 FROM dbuser WHERE login = " + korvo::Quote(login));
  return {rows && !rows->empty(), err};
}

struct Store {
  std::string params;
  // How long a running korvo-ws may still answer from its cache.
  std::chrono::milliseconds lease{0};
};

// Where korvo-ws keeps its sessions, read before anything changes so that a
// broken app.conf stops the command early; nullopt: not in PostgreSQL.
base::Result<std::optional<Store>> SessionParams(const korvo::Db& db) {
  std::error_code ec;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  std::optional<std::string> mode;
  if (const char* v = std::getenv("KORVO_RUNMODE")) mode = v;
  web::AppConfigResult conf =
      web::LoadAppConfig(web::AppConfigFolders(ec ? nullptr : self.c_str()), mode);
  if (conf.error) return {std::nullopt, conf.error};
  const web::AppConfig& c = conf.value;
  if (!c.session_on || c.session_store != "postgres") return {std::nullopt, {}};
  return {Store{c.session_store_params.empty() ? db.Url() : c.session_store_params,
                std::chrono::milliseconds(c.session_cache_ms)},
          {}};
}

Error EndSessions(const std::optional<Store>& store, const std::string& login) {
  if (!store) {
    base::WriteLine(STDERR_FILENO,
                    "korvo: note: sessions kept in a running korvo-ws's memory last until they "
                    "idle out or it restarts");
    return {};
  }
  auto [ended, err] = sessions::EndUserSessions(store->params, login);
  if (err) return err;
  // As the store's own changes do: by the end of the longest lease any
  // process holds, none answers from what it kept of those sessions.
  if (ended.count > 0) {
    std::this_thread::sleep_for(
        std::min(std::max(store->lease, ended.longest_lease), std::chrono::milliseconds(10000)));
  }
  base::WriteLine(STDOUT_FILENO, "sessions ended: " + std::to_string(ended.count));
  return {};
}

base::Result<std::string> NewHash() {
  auto [text, err] = ReadPassword(/*confirm=*/true);
  if (err) return {"", err};
  password::HashResult hash = password::Hash(text);
  return {std::move(hash.value), std::move(hash.error)};
}

}  // namespace

Error AddUser(korvo::Db& db, const std::vector<std::string>& args) {
  const std::string& login = args[0];
  auto [exists, err] = Exists(db, login);
  if (err) return err;
  if (exists) return Error("login \"" + login + "\" exists");
  auto [hash, hash_err] = NewHash();
  if (hash_err) return hash_err;
  auto [tx, begin_err] = db.Begin();
  if (begin_err) return begin_err;
  if (Error lock_err = tx.Exec(LockStatement(login))) return lock_err;
  auto [again, again_err] = Exists(db, login);
  if (again_err) return again_err;
  if (again) return Error("login \"" + login + "\" exists");
  korvo::AssRow record{{"login", boost::json::value(login)},
                       {"password", boost::json::value(hash)}};
  auto [id, insert_err] = db.Table("dbuser").Insert(record);
  (void)id;
  if (insert_err) return insert_err;
  return tx.Commit();
}

Error Passwd(korvo::Db& db, const std::vector<std::string>& args) {
  const std::string& login = args[0];
  auto [store, conf_err] = SessionParams(db);
  if (conf_err) return conf_err;
  auto [exists, err] = Exists(db, login);
  if (err) return err;
  if (!exists) return Error("no login \"" + login + "\"");
  auto [hash, hash_err] = NewHash();
  if (hash_err) return hash_err;
  auto [rows, update_err] =
      db.QueryQuietly("UPDATE dbuser SET password = " + korvo::Quote(hash) +
                      " WHERE login = " + korvo::Quote(login) + " RETURNING id");
  if (update_err) return update_err;
  if (!rows || rows->empty()) return Error("no login \"" + login + "\"");
  return EndSessions(store, login);
}

Error DelUser(korvo::Db& db, const std::vector<std::string>& args) {
  const std::string& login = args[0];
  auto [store, conf_err] = SessionParams(db);
  if (conf_err) return conf_err;
  auto [rows, err] =
      db.QueryQuietly("DELETE FROM dbuser WHERE login = " + korvo::Quote(login) + " RETURNING id");
  if (err) return err;
  if (!rows || rows->empty()) return Error("no login \"" + login + "\"");
  return EndSessions(store, login);
}

}  // namespace cli
