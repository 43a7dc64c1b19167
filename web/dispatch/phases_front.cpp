// The phases before the handler: all but a blocking session lookup run on
// the I/O thread, so that their answers wait for no worker.
#include <boost/beast/http/field.hpp>

#include "web/dispatch/cors.h"
#include "web/dispatch/fault_guard_internal.h"
#include "web/dispatch/phases_internal.h"
#include "web/route/cookie.h"

namespace web {

namespace http = boost::beast::http;

namespace {

// The value of the session cookie among the request's Cookie headers.
std::string SessionCookie(const Request& req) {
  const std::string_view name = kSessionCookie;
  auto range = req.equal_range(http::field::cookie);
  for (auto it = range.first; it != range.second; ++it) {
    if (auto value = CookieValue(it->value(), name)) return std::string(*value);
  }
  return {};
}

bool ReadOnly(const RequestState& s) { return s.method == "GET" || s.method == "HEAD"; }

void AnswerPage(RequestState& s, int status) {
  s.response = PageResponse(s.setup->config, status, s.version);
}

}  // namespace

Then CheckMethodAndTarget(RequestState& s) {
  const Request& req = *s.request;
  s.method = std::string(req.method_string());
  s.target = std::string(req.target());
  auto raw_path = SplitTarget(req.target()).first;
  s.raw_path = std::string(raw_path);
  if (!KnownMethod(s.method)) {
    AnswerPage(s, 405);
    return Then::kAnswered;
  }
  std::optional<Segments> segments;
  if (!raw_path.empty() && raw_path.front() == '/') segments = SplitPath(raw_path);
  if (!segments) {
    AnswerPage(s, 400);
    return Then::kAnswered;
  }
  s.segments = std::move(*segments);
  return Then::kNext;
}

// Before the filters and the routes: a preflight carries no session.
Then AnswerPreflight(RequestState& s) {
  auto preflight = CorsPreflight(s.setup->config, *s.request);
  if (!preflight) return Then::kNext;
  s.response = std::move(*preflight);
  return Then::kAnswered;
}

Then ServeStaticFile(RequestState& s) {
  if (!ReadOnly(s)) return Then::kNext;
  const DispatchSetup& setup = *s.setup;
  auto found = ServeStatic(setup.statics, setup.directory_index, s.segments);
  if (!found) return Then::kNext;
  if (found->file.empty()) {
    s.response = MakeAnswer(setup.config, found->status, s.version, found->content_type,
                            std::move(found->body));
    s.route = "static";
    return Then::kAnswered;
  }
  const Request& req = *s.request;
  auto range = req[http::field::range];
  // An If-Range can never match: no validators are sent.
  if (req.count(http::field::if_range) > 0) range = {};
  auto file = FileAnswer::Open(found->file, found->content_type, range, s.method != "HEAD");
  if (!file) return Then::kNext;
  file->head().version(s.version);
  if (IsDevMode(setup.config)) file->head().set(http::field::server, kServerName);
  file->head().set("X-Content-Type-Options", "nosniff");
  AddCorsHeaders(setup.config, req.base(), file->head().base());
  s.file = std::make_shared<FileAnswer>(std::move(*file));
  s.route = "static";
  return Then::kAnswered;
}

Then ReadParameters(RequestState& s) {
  const AppConfig& config = s.setup->config;
  Request& req = *s.request;
  RequestContext::Incoming& in = s.ctx.in;
  in.method = s.method;
  in.path = JoinPath(s.segments);
  in.json_indent = config.run_mode == "prod" ? "" : "  ";
  if (auto q = ParseForm(SplitTarget(req.target()).second)) {
    in.query = std::move(*q);
  } else if (!ReadOnly(s)) {
    AnswerPage(s, 500);
    return Then::kAnswered;
  }
  if (ReadOnly(s)) return Then::kNext;
  // The body moves into the request's state, which stays where it is from
  // here on: the parameters refer into it.
  std::string& body = config.copy_request_body ? in.body : in.held_body;
  body = std::move(req.body());
  auto type = req[http::field::content_type];
  auto [params, err] = BodyParams::Parse(type, body);
  if (err) {
    // A form that cannot be parsed is the web layer's 500, as a query is;
    // a malformed multipart body is the client's fault.
    AnswerPage(s, IsMediaType(type, "multipart/form-data") ? 400 : 500);
    return Then::kAnswered;
  }
  in.body_params = std::move(params);
  return Then::kNext;
}

Then FindSession(RequestState& s) {
  SessionStore* store = s.setup->sessions;
  if (store == nullptr) return Then::kNext;
  if (s.request != nullptr) s.cookie = SessionCookie(*s.request);
  // A store that may block (one in PostgreSQL) is asked on a worker;
  // without a cookie nothing is asked, so an anonymous request stays here.
  if (!s.cookie.empty() && !s.on_worker && !store->FindsQuickly()) return Then::kNeedsWorker;
  RequestContext::SessionUse& use = s.ctx.session;
  if (!s.cookie.empty()) {
    auto [found, err] = store->Find(s.cookie);
    use.session = std::move(found);
    use.unavailable = static_cast<bool>(err);
  }
  if (!use.session) use.session = store->Start();
  return Then::kNext;
}

Then RunFilters(RequestState& s) {
  const Router& router = s.setup->router;
  s.fault = Guarded([&s, &router] {
    // Looked up first only to name the route in the figures; the filters
    // still answer before a route is used.
    s.match = router.Match(s.ctx.in.method, s.segments);
    if (s.match) s.route = *s.match->pattern;
    for (const Filter* f : router.FiltersFor(s.segments)) {
      (*f)(s.ctx);
      if (s.ctx.Answered()) return;
    }
  });
  if (s.fault.happened || s.ctx.Answered()) return Then::kMakeAnswer;
  return Then::kNext;
}

Then TakeRoute(RequestState& s) {
  if (!s.match) return Then::kMakeAnswer;
  s.routed = true;
  s.ctx.in.path_params = std::move(s.match->params);
  return Then::kNext;
}

}  // namespace web
