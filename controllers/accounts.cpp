#include "controllers/accounts.h"

namespace controllers {
namespace {

AccountOptions& Options() {
  static AccountOptions options;
  return options;
}

}  // namespace

void SetAccountOptions(AccountOptions options) { Options() = options; }
const AccountOptions& Accounts() { return Options(); }

}  // namespace controllers
