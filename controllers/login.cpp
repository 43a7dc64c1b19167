#include "controllers/login.h"

#include "controllers/common.h"
#include "json/lenient.h"
#include "korvo/pg.h"
#include "password/password.h"
#include "web/log/log.h"

namespace controllers {
namespace {

constexpr char kUniqueViolation[] = "23505";

// Keeps concurrent AddUser calls for one login apart even when dbuser has no
// unique constraint: the lock lives until the transaction ends. The first key
// sets these locks apart from other users of advisory locks.
std::string LockStatement(const std::string& login) {
  return "SELECT pg_advisory_xact_lock(1263421, hashtext(" +
         korvo::Quote(login) + "))";
}

}  // namespace

Credential DecodeCredential(std::string_view body) {
  boost::json::value v = jsonio::ParseLenient(body);
  return Credential{jsonio::StringField(v, "login"),
                    jsonio::StringField(v, "password")};
}

void LoginController::AddUser() {
  std::string username = Ctx().Param("username");
  password::HashResult hash = password::Hash(Ctx().Param("password"));
  if (hash.error) {
    // Never store an account without a usable hash.
    web::LogError(hash.error.text());
    Ctx().SetStatus(500);
    return;
  }

  korvo::Db& db = OpenForRequest(Ctx());
  // Every return before the commit rolls the transaction back.
  auto fail = [&](const korvo::Error& err, int status) {
    if (!err.text().empty()) web::LogError(err.text());
    Ctx().SetStatus(status);
  };

  auto [tx, begin_err] = db.Begin();
  if (begin_err) return fail(begin_err, 500);
  if (korvo::Error err = tx.Exec(LockStatement(username)); err) {
    return fail(err, 500);
  }
  auto [rows, err] = db.QueryAssociativeArray(
      "SELECT * FROM dbuser WHERE login =" + korvo::Quote(username) + ";");
  if (err) return fail(err, 500);
  if (rows) return fail(korvo::Error(), 403);

  korvo::AssRow record{{"login", boost::json::value(username)},
                       {"password", boost::json::value(hash.value)}};
  auto [id, insert_err] = db.Table("dbuser").Insert(record);
  (void)id;
  if (insert_err) {
    return fail(insert_err,
                insert_err.sqlstate() == kUniqueViolation ? 403 : 500);
  }
  if (korvo::Error commit_err = tx.Commit(); commit_err) {
    return fail(commit_err, 500);
  }
  Ctx().SetStatus(200);
}

void LoginController::Login() {
  Credential cred = DecodeCredential(Ctx().Body());

  std::optional<std::string> current = Ctx().SessionGet("user_id");
  // With sessions off that read has failed the request: no lookup, no hash.
  if (!Ctx().HasSession()) return;
  if (current && *current == cred.Login) {
    Ctx().SetStatus(403);
    Ctx().ServeJson(boost::json::object{{"login", "fail"}});
    return;
  }
  if (cred.Login.empty() || cred.Password.empty()) Ctx().SetStatus(403);

  korvo::Db& db = OpenForRequest(Ctx());
  auto [rows, err] = db.Table("dbuser").GetAssociativeArray(
      {"password"}, "login=" + korvo::Quote(cred.Login), {}, "");
  if (err) web::LogError(err.text());

  bool match = false;
  if (rows && !rows->empty()) {
    password::VerifyResult v =
        password::Verify(cred.Password, rows->front().GetString("password"));
    if (v.error) web::LogError(v.error.text());
    match = v.value;
  }

  if (match) {
    // A session id known before the login must not carry it afterwards.
    Ctx().SessionRegenerate();
    Ctx().SessionSet("user_id", cred.Login);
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
