// Positions in PostgreSQL's write-ahead log, in the server's text form
// ("16/B374D848": two hexadecimal halves of a 64-bit position).
#ifndef KORVO_REPLICAS_LSN_H_
#define KORVO_REPLICAS_LSN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace replicas {

// The position, or nothing for text of any other form (so that only text of
// this form is ever put into a statement).
std::optional<uint64_t> ParseLsn(std::string_view text);
// The server's text form of a position.
std::string FormatLsn(uint64_t lsn);

}  // namespace replicas

#endif  // KORVO_REPLICAS_LSN_H_
