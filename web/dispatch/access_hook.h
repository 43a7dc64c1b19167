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

// The status and body bytes of an answer Prepare made (a whole one or a
// file; none for HEAD).
int AnswerStatus(const Triage& t);
uint64_t AnswerBytes(const Request& req, const Triage& t);

// Queues the access log's line, when there is an access log.
void LogAccess(const DispatchSetup& setup, const Request& req, std::string_view client,
               std::string_view route, int status, uint64_t bytes,
               std::chrono::steady_clock::time_point start);

}  // namespace web

#endif  // KORVO_WEB_ACCESS_HOOK_H_
