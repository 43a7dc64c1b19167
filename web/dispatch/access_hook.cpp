#include "web/dispatch/access_hook.h"

#include <charconv>

namespace web {

namespace http = boost::beast::http;

std::string ForwardedFor(const Request& req) {
  std::string out;
  auto range = req.equal_range("X-Forwarded-For");
  for (auto it = range.first; it != range.second; ++it) {
    if (!out.empty()) out += ',';
    out.append(it->value());
  }
  return out;
}

int AnswerStatus(const Triage& t) {
  if (t.answer) return t.answer->result_int();
  return t.file ? t.file->head().result_int() : 0;
}

uint64_t AnswerBytes(const Request& req, const Triage& t) {
  if (t.answer) return t.answer->body().size();
  if (!t.file || req.method() == http::verb::head) return 0;
  auto length = t.file->head()[http::field::content_length];
  uint64_t n = 0;
  std::from_chars(length.data(), length.data() + length.size(), n);
  return n;
}

void LogAccess(const DispatchSetup& setup, const Request& req, std::string_view client,
               std::string_view route, int status, uint64_t bytes,
               std::chrono::steady_clock::time_point start) {
  if (setup.access_log == nullptr) return;
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  setup.access_log->Record(
      {client, req.method_string(), req.target(), route, status, bytes, took.count()});
}

}  // namespace web
