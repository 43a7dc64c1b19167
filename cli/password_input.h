// The password of an account command: typed at the terminal without echo,
// or read from standard input when that is not a terminal. Never from an
// argument, where other users of the machine could read it.
#ifndef KORVO_CLI_PASSWORD_INPUT_H_
#define KORVO_CLI_PASSWORD_INPUT_H_

#include <cstddef>
#include <string>

#include "base/error.h"

namespace cli {

// The longest password taken, in bytes.
inline constexpr size_t kMaxPassword = 4096;

// From a terminal on standard input: prompts on the terminal ("Password: "
// and, with confirm, "Password again: "), reads with echo off and restores
// the terminal (also on SIGINT, SIGTERM, SIGHUP); two entries that differ are
// an error. Otherwise: the first line of standard input without its line end
// (\n or \r\n); no line at all is an error. Either way an empty password or
// one longer than kMaxPassword is an error.
[[nodiscard]] base::Result<std::string> ReadPassword(bool confirm);

}  // namespace cli

#endif  // KORVO_CLI_PASSWORD_INPUT_H_
