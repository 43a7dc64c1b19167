// The answers the web layer makes itself, with the headers every answer of
// this service carries.
#ifndef KORVO_WEB_DISPATCH_ANSWERS_H_
#define KORVO_WEB_DISPATCH_ANSWERS_H_

#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "web/dispatch/app_config.h"

namespace web {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

inline constexpr char kServerName[] = "korvo-ws";

inline bool IsDevMode(const AppConfig& c) { return c.run_mode == "dev"; }

// status with body of type (no Content-Type when type is empty), the dev
// "Server" header and nosniff; Content-Length set.
Response MakeAnswer(const AppConfig& config, int status, unsigned version, std::string type,
                    std::string body);

// A web layer page (e.g. 400 for a malformed request): HTML body, Content-Type,
// Content-Length, and the dev "Server" header.
Response PageResponse(const AppConfig& config, int status, unsigned version);

// True for the method tokens the web layer knows.
bool KnownMethod(std::string_view method);

}  // namespace web

#endif  // KORVO_WEB_DISPATCH_ANSWERS_H_
