// Accounts and the logged-in mark of a session (key "user_id"), under /v1/l.
#ifndef KORVO_CONTROLLERS_LOGIN_H_
#define KORVO_CONTROLLERS_LOGIN_H_

#include <string>
#include <string_view>

#include "json/decode_bound.h"
#include "password/password.h"
#include "web/route/controller.h"

namespace controllers {

// The body of POST /v1/l/login; keys matched without regard to case.
struct Credential {
  std::string Login;
  std::string Password;
};

// Within the bound of json/decode_bound.h, charge asked for what is held.
Credential DecodeCredential(std::string_view body, jsonio::Charge charge = {});

class LoginController : public web::Controller {
 public:
  // With AddUserOpen off: 403, nothing read, hashed or stored.
  // Parameters "username" and "password" (query or form). 200 when the
  // account was created, 403 when the login exists, 500 when the lookup,
  // the hash or the insert failed, 503 with Retry-After (and nothing done)
  // when too many hashes wait already. Empty body in every case.
  void AddUser();
  // JSON body {"login", "password"}: {"login":"ok"} and the session logged in
  // under a new session id; 403 {"login":"fail"} when already logged in as
  // that login; otherwise null (403 for an empty login or password); 503
  // with Retry-After when too many hashes wait already; 429 with
  // Retry-After (empty body, nothing looked up or hashed) while the login
  // name or the client address is past its limit of failed logins.
  void Login();
  // Removes "user_id" from the session. 200, empty body.
  void Logout();

 private:
  // What follows the hash, run once the hash gate is done with it.
  void StoreUser(const std::string& username, const password::HashResult& hash);
  void Answer(const std::string& login, const password::VerifyResult& v);
};

}  // namespace controllers

#endif  // KORVO_CONTROLLERS_LOGIN_H_
