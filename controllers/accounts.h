// What start-up decides about accounts for LoginController: whether anybody
// may create one, and the counter of failed logins.
#ifndef KORVO_CONTROLLERS_ACCOUNTS_H_
#define KORVO_CONTROLLERS_ACCOUNTS_H_

#include "web/session/login_throttle.h"

namespace controllers {

struct AccountOptions {
  // AddUserOpen: false answers POST /v1/l/adduser 403 without doing anything.
  bool add_user_open = true;
  // Null: logins are not counted. Not owned; it outlives serving.
  web::LoginThrottle* throttle = nullptr;
};

// Set once by start-up before serving; only read afterwards.
void SetAccountOptions(AccountOptions options);
const AccountOptions& Accounts();

}  // namespace controllers

#endif  // KORVO_CONTROLLERS_ACCOUNTS_H_
