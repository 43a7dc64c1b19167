// What the dispatcher hands the access log once an answer is complete.
#ifndef KORVO_WEB_ACCESS_HOOK_H_
#define KORVO_WEB_ACCESS_HOOK_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/dispatch/dispatcher.h"

namespace web {

// Every X-Forwarded-For value of the request in order, joined by ",".
std::string ForwardedFor(const Request& req);

// Queues the access log's line, when there is an access log.
void LogAccess(const DispatchSetup& setup, std::string_view client, std::string_view method,
               std::string_view target, std::string_view route, int status, uint64_t bytes,
               std::chrono::steady_clock::time_point start);

}  // namespace web

#endif  // KORVO_WEB_ACCESS_HOOK_H_
