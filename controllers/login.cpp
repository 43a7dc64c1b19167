#include "controllers/login.h"

#include "controllers/accounts.h"
#include "controllers/common.h"
#include "json/fields.h"
#include "korvo/pg.h"
#include "korvo/sqlstate.h"
#include "password/password.h"
#include "web/log/log.h"

namespace controllers {
namespace {

// Keeps concurrent AddUser calls for one login apart even when dbuser has no
// unique constraint: the lock lives until the transaction ends. The first key
// sets these locks apart from other users of advisory locks.
std::string LockStatement(const std::string& login) {
  return "SELECT pg_advisory_xact_lock(1263421, hashtext(" + korvo::Quote(login) + "))";
}

// The hash gate's queue is full: nothing was done, and the client may try
// again shortly.
void AnswerBusy(web::Context& ctx) {
  ctx.SetHeader("Retry-After", "1");
  ctx.Abort(503);
}

template <class Result>
bool Busy(const Result& r) {
  return r.refusal == password::Refusal::kBusy;
}

// A client that has gone gets no hash: one still waiting for the gate is
// dropped unrun, and what follows a hash checks Cancelled() first.
password::Cancellation CancelOnDeparture(web::Context& ctx) {
  password::Cancellation cancel;
  ctx.OnDeparture([cancel] { cancel.Cancel(); });
  return cancel;
}

// Past a limit of failed logins: 429 with the seconds to wait, nothing looked
// up, nothing hashed. A counter that cannot be reached admits nobody (503).
bool Throttled(web::Context& ctx, const std::string& login) {
  web::LoginThrottle* throttle = Accounts().throttle;
  if (throttle == nullptr) return false;
  auto [wait, err] = throttle->Admit(login, ctx.ClientAddress());
  if (err) {
    web::LogError(err.text());
    AnswerBusy(ctx);
    return true;
  }
  if (wait == 0) return false;
  ctx.SetHeader("Retry-After", std::to_string(wait));
  ctx.Abort(429);
  return true;
}

// The outcome of an admitted attempt, for the counter.
void Settle(web::Context& ctx, const std::string& login, bool matched, bool tried) {
  web::LoginThrottle* throttle = Accounts().throttle;
  if (throttle == nullptr || (!matched && tried)) return;
  base::Error err = matched ? throttle->Succeeded(login, ctx.ClientAddress())
                            : throttle->NotTried(login, ctx.ClientAddress());
  if (err) web::LogError(err.text());
}

}  // namespace

Credential DecodeCredential(std::string_view body, jsonio::Charge charge) {
  jsonio::DecodeBound bound(body.size(), std::move(charge));
  auto f = jsonio::StringFields(body, {"login", "password"}, bound);
  return Credential{std::move(f[0]), std::move(f[1])};
}

void LoginController::AddUser() {
  if (!Accounts().add_user_open) {
    Ctx().SetStatus(403);
    return;
  }
  // The hash waits for the gate without holding a worker; the account is
  // written once it is there, unless the client has gone meanwhile.
  password::Cancellation cancel = CancelOnDeparture(Ctx());
  web::Context::Resume resume = Ctx().Suspend();
  password::HashAsync(
      Ctx().Param("password"),
      [this, resume, cancel,
       username = Ctx().Param("username")](password::HashResult hash) mutable {
        resume([this, cancel, username = std::move(username), hash = std::move(hash)] {
          if (!cancel.Cancelled()) StoreUser(username, hash);
        });
      },
      cancel);
}

void LoginController::StoreUser(const std::string& username, const password::HashResult& hash) {
  if (Busy(hash)) return AnswerBusy(Ctx());
  if (hash.error) {
    // Never store an account without a usable hash.
    web::LogError(hash.error.text());
    Ctx().SetStatus(500);
    return;
  }

  korvo::Db& db = OpenForRequest(Ctx());
  // Every return before the commit rolls the transaction back.
  auto fail = [&](const korvo::Error& err, int status) {
    if (err) web::LogError(err.text());
    Ctx().SetStatus(status);
  };

  auto [tx, begin_err] = db.Begin();
  if (begin_err) return fail(begin_err, 500);
  if (korvo::Error err = tx.Exec(LockStatement(username)); err) {
    return fail(err, 500);
  }
  auto [rows, err] =
      db.QueryAssociativeArray("SELECT * FROM dbuser WHERE login =" + korvo::Quote(username) + ";");
  if (err) return fail(err, 500);
  if (rows) return fail(korvo::Error(), 403);

  korvo::AssRow record{{"login", boost::json::value(username)},
                       {"password", boost::json::value(hash.value)}};
  auto [id, insert_err] = db.Table("dbuser").Insert(record);
  (void)id;
  if (insert_err) {
    return fail(insert_err, insert_err.sqlstate() == korvo::sqlstate::kUniqueViolation ? 403 : 500);
  }
  if (korvo::Error commit_err = tx.Commit(); commit_err) {
    return fail(commit_err, 500);
  }
  Ctx().SetStatus(200);
}

void LoginController::Login() {
  Credential cred = DecodeCredential(Ctx().Body(), BodyCharge(Ctx()));

  std::optional<std::string> current = Ctx().SessionGet("user_id");
  // With sessions off that read has failed the request: no lookup, no hash.
  if (!Ctx().HasSession()) return;
  if (current && *current == cred.Login) {
    Ctx().SetStatus(403);
    Ctx().ServeJson(boost::json::object{{"login", "fail"}});
    return;
  }
  if (Throttled(Ctx(), cred.Login)) return;
  if (cred.Login.empty() || cred.Password.empty()) Ctx().SetStatus(403);

  korvo::Db& db = OpenForRequest(Ctx());
  auto [rows, err] = db.Table("dbuser").GetAssociativeArray(
      {"password"}, "login=" + korvo::Quote(cred.Login), {}, "");
  if (err) web::LogError(err.text());

  if (rows && !rows->empty()) {
    std::string stored = rows->front().GetString("password");
    // Neither a database connection nor a worker is held while the hash
    // waits for the gate.
    db.Close();
    password::Cancellation cancel = CancelOnDeparture(Ctx());
    web::Context::Resume resume = Ctx().Suspend();
    password::VerifyAsync(
        std::move(cred.Password), stored,
        [this, resume, cancel, login = std::move(cred.Login)](password::VerifyResult v) mutable {
          resume([this, cancel, login = std::move(login), v = std::move(v)] {
            // No session for a client that has gone.
            if (!cancel.Cancelled()) Answer(login, v);
          });
        },
        cancel);
    return;
  }
  Answer(cred.Login, password::VerifyResult{});
}

void LoginController::Answer(const std::string& login, const password::VerifyResult& v) {
  Settle(Ctx(), login, v.value, !Busy(v));
  if (Busy(v)) return AnswerBusy(Ctx());
  if (v.error) web::LogError(v.error.text());
  if (v.value) {
    // A session id known before the login must not carry it afterwards.
    Ctx().SessionRegenerate();
    Ctx().SessionSet("user_id", login);
    Ctx().SetStatus(200);
    StdoutLine("Password Matches: yes \xF0\x9F\x94\x93");
    Ctx().ServeJson(boost::json::object{{"login", "ok"}});
    return;
  }
  StdoutLine("Password Matches: no \xF0\x9F\x94\x92");
  Ctx().ServeJson(nullptr);
}

void LoginController::Logout() {
  std::optional<std::string> current = Ctx().SessionGet("user_id");
  if (!Ctx().HasSession()) return;  // the read has failed the request
  if (current) Ctx().SessionDelete("user_id");
  Ctx().SetStatus(200);
}

}  // namespace controllers
