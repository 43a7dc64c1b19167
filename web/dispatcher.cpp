#include "web/dispatcher.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

#include "web/cookie.h"
#include "web/fault_trace.h"
#include "web/log.h"
#include "web/pages.h"
#include "web/request_context.h"

namespace web {

namespace http = boost::beast::http;

namespace {

constexpr char kServerName[] = "korvo-ws";

bool IsDev(const AppConfig& c) { return c.run_mode == "dev"; }

Response Make(const AppConfig& config, int status, unsigned version, std::string type,
              std::string body) {
  Response res{static_cast<http::status>(status), version};
  if (!type.empty()) res.set(http::field::content_type, type);
  if (IsDev(config)) res.set(http::field::server, kServerName);
  // No answer of this service is to be taken for another type than it says.
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// The value of the session cookie among the request's Cookie headers.
std::string SessionCookie(const Request& req) {
  const std::string_view name = kSessionCookie;
  auto range = req.equal_range(http::field::cookie);
  for (auto it = range.first; it != range.second; ++it) {
    if (auto value = CookieValue(it->value(), name)) return std::string(*value);
  }
  return {};
}

bool IsFormType(std::string_view type) {
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  if (type.size() < kForm.size()) return false;
  if (!boost::beast::iequals(type.substr(0, kForm.size()), kForm)) return false;
  return type.size() == kForm.size() || type[kForm.size()] == ';' ||
         type[kForm.size()] == ' ';
}

struct Outcome {
  bool faulted = false;
  std::string fault;
  // Where the fault was thrown, as FaultTraceScope::LastThrowSite gives it.
  std::string throw_site;
};

// Runs the filters and the handler; a fault escaping either is caught here.
Outcome RunHandler(const DispatchSetup& setup, const Segments& segments, RequestContext& ctx,
                   bool& routed, std::string& route) {
  Outcome out;
  FaultTraceScope trace;
  try {
    // Looked up first only to name the route in the figures; filters still
    // answer before a route is used.
    auto match = setup.router.Match(ctx.method, segments);
    if (match) route = *match->pattern;
    for (const Filter* f : setup.router.FiltersFor(segments)) {
      (*f)(ctx);
      if (ctx.answered) return out;
    }
    if (!match) return out;
    routed = true;
    ctx.path_params = std::move(match->params);
    std::unique_ptr<Controller> controller = match->record->make();
    controller->Init(ctx);
    std::string override_to;
    if (ctx.method == "POST") {
      auto m = FindParam(ctx.query, "_method");
      if (!m) m = FindParam(ctx.form, "_method");
      if (m && (*m == "PUT" || *m == "DELETE")) override_to = *m;
    }
    if (override_to == "PUT") {
      controller->Put();
    } else if (override_to == "DELETE") {
      controller->Delete();
    } else {
      match->record->invoke(*controller);
    }
  } catch (const std::exception& e) {
    out.faulted = true;
    out.fault = e.what();
  } catch (...) {
    out.faulted = true;
    out.fault = "unknown exception";
  }
  if (out.faulted) {
    routed = true;
    out.throw_site = trace.LastThrowSite();
  }
  return out;
}

Response DispatchInner(const DispatchSetup& setup, Request& req, AfterAnswerList& after,
                       const Channel* channel, std::string& route) {
  const AppConfig& config = setup.config;
  const unsigned version = req.version();
  std::string method(req.method_string());
  if (!KnownMethod(method)) return PageResponse(config, 405, version);

  auto [raw_path, raw_query] = SplitTarget(req.target());
  if (raw_path.empty() || raw_path.front() != '/') return PageResponse(config, 400, version);
  auto segments = SplitPath(raw_path);
  if (!segments) return PageResponse(config, 400, version);
  RequestContext ctx;
  ctx.method = method;
  ctx.path = JoinPath(*segments);
  const bool head = method == "HEAD";
  const bool read_only = method == "GET" || head;

  if (read_only) {
    if (auto file = ServeStatic(setup.statics, setup.directory_index, *segments)) {
      route = "static";
      Response res = Make(config, file->status, version, file->content_type,
                          std::move(file->body));
      return res;
    }
  }

  if (auto q = ParseForm(raw_query)) {
    ctx.query = std::move(*q);
  } else if (!read_only) {
    return PageResponse(config, 500, version);
  }
  if (!read_only) {
    if (IsFormType(req[http::field::content_type])) {
      auto f = ParseForm(req.body());
      if (!f) return PageResponse(config, 500, version);
      ctx.form = std::move(*f);
    }
    if (config.copy_request_body) ctx.body = std::move(req.body());
  }

  if (setup.sessions != nullptr) {
    std::string id = SessionCookie(req);
    if (!id.empty()) {
      auto [found, err] = setup.sessions->Find(id);
      ctx.session = std::move(found);
      ctx.session_unavailable = static_cast<bool>(err);
    }
    if (!ctx.session) ctx.session = setup.sessions->Start();
  }
  ctx.json_indent = config.run_mode == "prod" ? "" : "  ";

  // Whether the answer carries the session cookie; decided when the head of
  // a streamed answer goes out, else after the handler (the same either way).
  //
  // A changed session is written before the answer goes out, so that a
  // login or logout holds on every process sharing the store by the time the
  // client learns of it. A fresh session is stored only once it holds a
  // value (or was renewed), so that requests without one leave no trace.
  bool store_failed = false;
  bool send_cookie = false;
  bool settled = false;
  auto settle_session = [&] {
    if (settled) return;
    settled = true;
    store_failed = ctx.session_failed;
    if (ctx.session && !ctx.session_misused && !ctx.session_unavailable &&
        ctx.session->Changed()) {
      const bool stored = !ctx.session->StoredId().empty();
      if (stored || ctx.send_cookie || !ctx.session->Empty()) {
        if (base::Error err = setup.sessions->Save(ctx.session); !err) {
          send_cookie = ctx.send_cookie || !stored;
        } else {
          store_failed = true;
        }
      }
    }
  };
  auto set_cookie = [&](Response& res) {
    if (send_cookie) {
      res.set(http::field::set_cookie, std::string(kSessionCookie) + "=" + ctx.session->id() +
                                           "; Path=/; HttpOnly; SameSite=Lax");
    }
  };
  if (channel != nullptr && channel->stream) {
    ctx.stream = channel->stream;
    ctx.stream->SetHead([&] {
      settle_session();
      Response head = Make(config, ctx.status != 0 ? ctx.status : 200, version,
                           ctx.content_type, "");
      for (auto& [name, value] : ctx.headers) head.set(name, value);
      set_cookie(head);
      return head;
    });
  }
  if (channel != nullptr) ctx.departure = channel->departure;

  bool routed = false;
  Outcome outcome = RunHandler(setup, *segments, ctx, routed, route);
  if (ctx.stream) ctx.stream->SetHead(nullptr);

  if (ctx.streaming && ctx.stream->Started()) {
    if (outcome.faulted) {
      LogWeb("ERROR", "handler fault on " + std::string(raw_path) + ": " + outcome.fault,
             outcome.throw_site);
      ctx.stream->Cut();
    }
    after = std::move(ctx.after_answer);
    return Make(config, ctx.status != 0 ? ctx.status : 200, version, "", "");
  }
  if (ctx.streaming) {
    ctx.streaming = false;
    ctx.response_body = ctx.stream->TakeBuffered();
  }
  settle_session();

  if (ctx.session_misused && !outcome.faulted) {
    // A session access with sessions off is a handler fault like any other,
    // and always 500: the handler may have set a status before it.
    outcome.faulted = true;
    outcome.fault = "session store used with SessionOn off";
    ctx.status = 500;
  }

  if (outcome.faulted) {
    LogWeb("ERROR", "handler fault on " + std::string(raw_path) + ": " + outcome.fault,
           outcome.throw_site);
  }
  Response res;
  if (store_failed) {
    // Never a 401 for a session that may well be valid: the client may retry.
    res = PageResponse(config, 503, version);
  } else if (outcome.faulted) {
    int status = ctx.status != 0 ? ctx.status : 500;
    if (IsDev(config)) {
      res = Make(config, status, version, kHtmlType, ErrorPage(status, outcome.fault));
    } else {
      res = Make(config, status, version, "", "");
    }
  } else if (!routed && !ctx.answered) {
    res = PageResponse(config, 404, version);
  } else if (ctx.answered) {
    res = Make(config, ctx.status != 0 ? ctx.status : 200, version, ctx.content_type,
               std::move(ctx.response_body));
  } else if (config.auto_render && ctx.status == 0) {
    res = Make(config, 500, version, "", "");
  } else {
    res = Make(config, ctx.status != 0 ? ctx.status : 200, version, "", "");
  }
  for (auto& [name, value] : ctx.headers) res.set(name, value);
  set_cookie(res);
  after = std::move(ctx.after_answer);
  return res;
}

}  // namespace

void RunAfterAnswer(AfterAnswerList& after) {
  for (auto& fn : after) {
    try {
      fn();
    } catch (...) {
      // The answer is out; nothing is left to tell the client.
    }
  }
  after.clear();
}

bool KnownMethod(std::string_view method) {
  static constexpr std::string_view kMethods[] = {
      "GET",  "POST",  "PUT",  "DELETE",   "PATCH",     "OPTIONS", "HEAD",  "TRACE",
      "CONNECT", "MKCOL", "COPY", "MOVE", "PROPFIND", "PROPPATCH", "LOCK", "UNLOCK"};
  for (auto m : kMethods) {
    if (m == method) return true;
  }
  return false;
}

Response PageResponse(const AppConfig& config, int status, unsigned version) {
  return Make(config, status, version, kHtmlType, ErrorPage(status));
}

Response Dispatch(const DispatchSetup& setup, Request& req, AfterAnswerList* after,
                  const Channel* channel) {
  auto start = std::chrono::steady_clock::now();
  if (setup.metrics != nullptr) setup.metrics->Enter();
  Response res;
  AfterAnswerList later;
  std::string route = "none";
  try {
    res = DispatchInner(setup, req, later, channel, route);
  } catch (...) {
    // Only allocation failures can get here; answer without a page.
    res = Make(setup.config, 500, req.version(), "", "");
    if (channel != nullptr && channel->stream && channel->stream->Started()) {
      channel->stream->Cut();
    }
  }
  if (req.method() == http::verb::head) {
    // HEAD keeps the length of what GET would send, without the bytes.
    auto length = res.body().size();
    res.body().clear();
    res.content_length(length);
  }
  if (setup.metrics != nullptr) {
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    setup.metrics->Record(route, req.method_string(), res.result_int(), took.count());
    setup.metrics->Leave();
  }
  if (IsDev(setup.config)) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    char dur[32];
    std::snprintf(dur, sizeof dur, "%.3fms", static_cast<double>(us) / 1000.0);
    // The path only: a query may carry a password (POST /v1/l/adduser).
    LogWeb("DEBUG", std::string(req.method_string()) + " " +
                        std::string(SplitTarget(req.target()).first) + " " +
                        std::to_string(res.result_int()) + " " + dur);
  }
  if (after != nullptr) {
    *after = std::move(later);
  } else {
    RunAfterAnswer(later);
  }
  return res;
}

}  // namespace web
