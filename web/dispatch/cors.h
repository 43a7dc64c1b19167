// Cross-origin calls from the pages of the origins listed in CorsOrigins:
// their preflight answered before the filters and the routes, and the
// headers that let their page read an answer made with the session cookie.
// A request from any other origin, or without one, is left as it is.
#ifndef KORVO_WEB_CORS_H_
#define KORVO_WEB_CORS_H_

#include <optional>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "web/dispatch/app_config.h"

namespace web {

// The answer to a preflight (OPTIONS with Access-Control-Request-Method) from
// a listed origin: 204 with the origin, credentials, the methods, the request
// headers a page may send and how long a browser may keep it. Nullopt for
// every other request.
std::optional<boost::beast::http::response<boost::beast::http::string_body>> CorsPreflight(
    const AppConfig& config,
    const boost::beast::http::request<boost::beast::http::string_body>& req);

// For a request from a listed origin: Access-Control-Allow-Origin (that
// origin), Access-Control-Allow-Credentials, Access-Control-Expose-Headers
// (the paging headers) and Vary: Origin on the answer's head.
void AddCorsHeaders(const AppConfig& config, const boost::beast::http::fields& request,
                    boost::beast::http::fields& head);

}  // namespace web

#endif  // KORVO_WEB_CORS_H_
