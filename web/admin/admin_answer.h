// The answer of the admin listener to one request head: the routes /live,
// /ready and /metrics, as whole HTTP/1.1 texts that close the connection.
#ifndef KORVO_WEB_ADMIN_ANSWER_H_
#define KORVO_WEB_ADMIN_ANSWER_H_

#include <functional>
#include <string>
#include <string_view>

namespace web {

// True once head holds a whole request head (up to its blank line).
bool AdminHeadComplete(std::string_view head);

// head: what the client sent, at least its request line. ready: "" when
// ready, else why not (may block); metrics: the Prometheus text; notes:
// lines that /ready shows below its verdict (may be empty). Each is called
// only for its own route.
std::string AdminAnswer(std::string_view head, const std::function<std::string()>& ready,
                        const std::function<std::string()>& metrics,
                        const std::function<std::string()>& notes = nullptr);

}  // namespace web

#endif  // KORVO_WEB_ADMIN_ANSWER_H_
