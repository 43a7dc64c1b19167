// Ending a user's sessions in the postgres session store from outside the
// service (the korvo tool's passwd and deluser).
//
// What it relies on of the store, all of it in end_sessions.cpp: the
// sessions are the rows of the table kSessionTable (pg_store.h), reached
// with the store's connection parameters; a row's column "value" holds the
// session's values as a JSON object of strings, the logged-in login under
// "user_id"; a process that caches sessions drops the one whose row's "key"
// is notified on kChangeChannel (change_feed.h); caching processes record
// their leases in kLeaseTable.
#ifndef KORVO_SESSIONS_END_SESSIONS_H_
#define KORVO_SESSIONS_END_SESSIONS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace sessions {

struct EndedSessions {
  int64_t count = 0;
  // The longest lease a caching process recorded in the last minute: after
  // it, no process answers from what it kept of the ended sessions.
  std::chrono::milliseconds longest_lease{0};
};

// Deletes every session logged in as login, telling the caches of the
// running processes. A store whose tables do not exist yet holds no
// sessions: 0.
[[nodiscard]] base::Result<EndedSessions> EndUserSessions(const std::string& params,
                                                          std::string_view login);

}  // namespace sessions

#endif  // KORVO_SESSIONS_END_SESSIONS_H_
