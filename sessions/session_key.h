// What the session table holds in place of a session id: the SHA-256 of the
// id, as 64 lower-case hex digits. A copy of the table (a backup, a replica,
// a query) then holds nothing a client could send as its cookie; the id has
// 128 random bits, so no salt or slow hash is needed against guessing.
#ifndef KORVO_SESSIONS_SESSION_KEY_H_
#define KORVO_SESSIONS_SESSION_KEY_H_

#include <string>
#include <string_view>

namespace sessions {

std::string SessionKey(std::string_view id);

}  // namespace sessions

#endif  // KORVO_SESSIONS_SESSION_KEY_H_
