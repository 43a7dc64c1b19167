#include "web/dispatch/cors.h"

#include <algorithm>
#include <string>

#include "web/http/compression.h"

namespace web {

namespace http = boost::beast::http;

namespace {

constexpr char kMethods[] = "GET, HEAD, POST, PUT, DELETE";
constexpr char kRequestHeaders[] = "Accept, Content-Type, Prefer";
constexpr char kExposed[] = "Content-Range, Preference-Applied";
// Ten minutes: what Chromium keeps at most.
constexpr char kMaxAge[] = "600";

// The request's Origin when it is one of the listed ones.
std::optional<std::string> Listed(const AppConfig& config, const http::fields& request) {
  if (config.cors_origins.empty()) return std::nullopt;
  // A request with Origin twice is no browser's; it gets nothing.
  if (request.count(http::field::origin) != 1) return std::nullopt;
  std::string origin(request[http::field::origin]);
  const auto& list = config.cors_origins;
  if (std::find(list.begin(), list.end(), origin) == list.end()) return std::nullopt;
  return origin;
}

}  // namespace

std::optional<http::response<http::string_body>> CorsPreflight(
    const AppConfig& config, const http::request<http::string_body>& req) {
  if (req.method() != http::verb::options) return std::nullopt;
  if (req.count(http::field::access_control_request_method) == 0) return std::nullopt;
  auto origin = Listed(config, req.base());
  if (!origin) return std::nullopt;
  http::response<http::string_body> res{http::status::no_content, req.version()};
  res.set(http::field::access_control_allow_origin, *origin);
  res.set(http::field::access_control_allow_credentials, "true");
  res.set(http::field::access_control_allow_methods, kMethods);
  res.set(http::field::access_control_allow_headers, kRequestHeaders);
  res.set(http::field::access_control_max_age, kMaxAge);
  AddVary(res.base(), "Origin");
  res.set("X-Content-Type-Options", "nosniff");
  return res;
}

void AddCorsHeaders(const AppConfig& config, const http::fields& request, http::fields& head) {
  auto origin = Listed(config, request);
  if (!origin) return;
  head.set(http::field::access_control_allow_origin, *origin);
  head.set(http::field::access_control_allow_credentials, "true");
  head.set(http::field::access_control_expose_headers, kExposed);
  AddVary(head, "Origin");
}

}  // namespace web
