#include "web/admin/admin_answer.h"

namespace web {
namespace {

std::string Answer(int status, std::string_view type, const std::string& body, bool head) {
  const char* reason = status == 200   ? "OK"
                       : status == 404 ? "Not Found"
                       : status == 405 ? "Method Not Allowed"
                       : status == 400 ? "Bad Request"
                                       : "Service Unavailable";
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  out += "Content-Type: " + std::string(type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  if (!head) out += body;
  return out;
}

}  // namespace

bool AdminHeadComplete(std::string_view head) {
  return head.find("\r\n\r\n") != std::string_view::npos;
}

std::string AdminAnswer(std::string_view head, const std::function<std::string()>& ready,
                        const std::function<std::string()>& metrics,
                        const std::function<std::string()>& notes) {
  const char* text = "text/plain; charset=utf-8";
  const size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || !AdminHeadComplete(head)) {
    return Answer(400, text, "bad request\n", false);
  }
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  target = target.substr(0, target.find('?'));
  const bool head_only = method == "HEAD";
  if (target != "/live" && target != "/ready" && target != "/metrics") {
    return Answer(404, text, "not found\n", head_only);
  }
  if (method != "GET" && !head_only) return Answer(405, text, "method not allowed\n", false);
  if (target == "/live") return Answer(200, text, "ok\n", head_only);
  if (target == "/ready") {
    std::string err = ready();
    std::string body = (err.empty() ? "ready" : err) + "\n";
    if (notes) body += notes();
    return Answer(err.empty() ? 200 : 503, text, body, head_only);
  }
  return Answer(200, "text/plain; version=0.0.4; charset=utf-8", metrics(), head_only);
}

}  // namespace web
