#include "web/dispatch/answers.h"

#include <boost/beast/http/field.hpp>

#include "web/dispatch/pages.h"

namespace web {

namespace http = boost::beast::http;

Response MakeAnswer(const AppConfig& config, int status, unsigned version, std::string type,
                    std::string body) {
  Response res{static_cast<http::status>(status), version};
  if (!type.empty()) res.set(http::field::content_type, type);
  if (IsDevMode(config)) res.set(http::field::server, kServerName);
  // No answer of this service is to be taken for another type than it says.
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response PageResponse(const AppConfig& config, int status, unsigned version) {
  return MakeAnswer(config, status, version, kHtmlType, ErrorPage(status));
}

bool KnownMethod(std::string_view method) {
  static constexpr std::string_view kMethods[] = {
      "GET",     "POST",  "PUT",  "DELETE", "PATCH",    "OPTIONS",   "HEAD", "TRACE",
      "CONNECT", "MKCOL", "COPY", "MOVE",   "PROPFIND", "PROPPATCH", "LOCK", "UNLOCK"};
  for (auto m : kMethods) {
    if (m == method) return true;
  }
  return false;
}

}  // namespace web
