#include "web/dispatch/dispatcher.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

#include "web/dispatch/access_hook.h"
#include "web/dispatch/client_address.h"
#include "web/dispatch/answer_hold.h"
#include "web/route/cookie.h"
#include "web/dispatch/cors.h"
#include "web/http/compression.h"
#include "web/dispatch/fault_trace.h"
#include "web/log/log.h"
#include "web/dispatch/pages.h"
#include "web/route/body_params.h"
#include "web/dispatch/request_context.h"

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


struct Outcome {
  bool faulted = false;
  std::string fault;
  // Where the fault was thrown, as FaultTraceScope::LastThrowSite gives it.
  std::string throw_site;
};

// Runs fn; a fault escaping it is caught here.
template <class Fn>
Outcome Guarded(Fn fn) {
  Outcome out;
  FaultTraceScope trace;
  try {
    fn();
  } catch (const std::exception& e) {
    out.faulted = true;
    out.fault = e.what();
  } catch (...) {
    out.faulted = true;
    out.fault = "unknown exception";
  }
  if (out.faulted) out.throw_site = trace.LastThrowSite();
  return out;
}

}  // namespace

// A request past the filters with its route found, waiting for a worker.
struct Prepared {
  RequestContext ctx;
  RouteMatch match;
  Segments segments;
  std::string raw_path;
  std::string route = "none";  // as the figures name it
  // The session is looked up on the worker: the store may block.
  bool deferred = false;
  // The session settled: whether storing it failed, whether the answer
  // carries its cookie.
  bool settled = false;
  bool store_failed = false;
  bool send_cookie = false;
  // The answer telling of the saved session waits until then (the store's
  // AnswerHeldUntil); the clock's epoch holds nothing.
  std::chrono::steady_clock::time_point hold_until{};
  std::chrono::steady_clock::time_point start;
  // Made for the handler, and kept while the handler is suspended.
  std::unique_ptr<Controller> controller;
  // That of the handler's latest Suspend.
  std::shared_ptr<struct Suspension> suspension;
};

// One Suspend of a handler, between its Resume and the dispatcher.
struct Suspension {
  std::mutex mu;
  bool handler_returned = false;  // the dispatcher has seen the handler return
  bool called = false;            // the Resume came before that: rest waits
  bool abandoned = false;         // the request was answered without the rest
  std::function<void()> rest;
};

namespace {

// The handler of a matched route, or Put/Delete for a POST carrying
// "_method".
void RunRoute(Prepared& p) {
  RequestContext& ctx = p.ctx;
  p.controller = p.match.record->make();
  p.controller->Init(ctx);
  std::string override_to;
  if (ctx.method == "POST") {
    auto m = FindParam(ctx.query, "_method");
    if (!m) m = ctx.body_params.Find("_method");
    if (m && (*m == "PUT" || *m == "DELETE")) override_to = *m;
  }
  if (override_to == "PUT") {
    p.controller->Put();
  } else if (override_to == "DELETE") {
    p.controller->Delete();
  } else {
    p.match.record->invoke(*p.controller);
  }
}

// Whether the answer carries the session cookie; decided when the head of a
// streamed answer goes out, else after the handler (the same either way).
//
// A changed session is written before the answer goes out, so that a login
// or logout holds on every process sharing the store by the time the client
// learns of it. A fresh session is stored only once it holds a value (or was
// renewed), so that requests without one leave no trace.
void Settle(const DispatchSetup& setup, Prepared& p) {
  if (p.settled) return;
  p.settled = true;
  RequestContext& ctx = p.ctx;
  p.store_failed = ctx.session_failed;
  if (ctx.session && !ctx.session_misused && !ctx.session_unavailable &&
      ctx.session->Changed()) {
    const bool stored = !ctx.session->StoredId().empty();
    if (stored || ctx.send_cookie || !ctx.session->Empty()) {
      if (base::Error err = setup.sessions->Save(ctx.session); !err) {
        p.send_cookie = ctx.send_cookie || !stored;
        p.hold_until = ctx.session->AnswerHeldUntil();
      } else {
        p.store_failed = true;
      }
    }
  }
}

void SetCookie(const Prepared& p, Response& res) {
  if (p.send_cookie) {
    res.set(http::field::set_cookie, std::string(kSessionCookie) + "=" + p.ctx.session->id() +
                                         "; Path=/; HttpOnly; SameSite=Lax");
  }
}

// The answer from the context once filters or the handler have run.
Response Conclude(const DispatchSetup& setup, unsigned version, Prepared& p, bool routed,
                  Outcome outcome, AfterAnswerList& after) {
  const AppConfig& config = setup.config;
  RequestContext& ctx = p.ctx;
  Settle(setup, p);
  if (ctx.session_misused && !outcome.faulted) {
    // A session access with sessions off is a handler fault like any other,
    // and always 500: the handler may have set a status before it.
    outcome.faulted = true;
    outcome.fault = "session store used with SessionOn off";
    ctx.status = 500;
  }
  if (ctx.suspend_misused && !outcome.faulted) {
    outcome.faulted = true;
    outcome.fault = "Suspend called where nothing can resume";
    ctx.status = 500;
  }
  if (outcome.faulted) {
    LogWeb("ERROR", "handler fault on " + p.raw_path + ": " + outcome.fault, outcome.throw_site);
  }
  Response res;
  if (p.store_failed) {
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
  SetCookie(p, res);
  after = std::move(ctx.after_answer);
  return res;
}

// The session, then the filters and the route: the answer when a filter
// gives one or no route matches, else nullopt with the route in p.match.
std::optional<Response> SessionAndRoute(const DispatchSetup& setup, const Request& req,
                                        Prepared& p) {
  RequestContext& ctx = p.ctx;
  if (setup.sessions != nullptr) {
    std::string id = SessionCookie(req);
    if (!id.empty()) {
      auto [found, err] = setup.sessions->Find(id);
      ctx.session = std::move(found);
      ctx.session_unavailable = static_cast<bool>(err);
    }
    if (!ctx.session) ctx.session = setup.sessions->Start();
  }
  bool answered_early = false;
  std::optional<RouteMatch> match;
  Outcome outcome = Guarded([&] {
    // Looked up first only to name the route in the figures; filters still
    // answer before a route is used.
    match = setup.router.Match(ctx.method, p.segments);
    if (match) p.route = *match->pattern;
    for (const Filter* f : setup.router.FiltersFor(p.segments)) {
      (*f)(ctx);
      if (ctx.answered) {
        answered_early = true;
        return;
      }
    }
  });
  if (outcome.faulted || answered_early || !match) {
    AfterAnswerList after;
    Response res = Conclude(setup, req.version(), p, outcome.faulted, outcome, after);
    RunAfterAnswer(after);
    return res;
  }
  p.match = std::move(*match);
  ctx.path_params = std::move(p.match.params);
  return std::nullopt;
}

// HEAD keeps the length of what GET would send, without the bytes; dev mode
// logs one line per request.
void Finalize(const DispatchSetup& setup, const Request& req, Response& res,
              std::chrono::steady_clock::time_point start) {
  CompressWhole(res, ChooseCoding(req[http::field::accept_encoding]), setup.config.compress);
  AddCorsHeaders(setup.config, req.base(), res.base());
  if (req.method() == http::verb::head) {
    auto length = res.body().size();
    res.body().clear();
    res.content_length(length);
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
}

// Everything up to the handler: the answers that need no worker come back
// in the triage, the rest as a Prepared request.
Triage PrepareInner(const DispatchSetup& setup, Request& req, const std::string& client) {
  const AppConfig& config = setup.config;
  const unsigned version = req.version();
  Triage t;
  std::string method(req.method_string());
  if (!KnownMethod(method)) {
    t.answer = PageResponse(config, 405, version);
    return t;
  }
  if (auto preflight = CorsPreflight(config, req)) {
    t.answer = std::move(*preflight);
    return t;
  }
  auto [raw_path, raw_query] = SplitTarget(req.target());
  std::optional<Segments> segments;
  if (!raw_path.empty() && raw_path.front() == '/') segments = SplitPath(raw_path);
  if (!segments) {
    t.answer = PageResponse(config, 400, version);
    return t;
  }
  const bool head = method == "HEAD";
  const bool read_only = method == "GET" || head;

  if (read_only) {
    if (auto found = ServeStatic(setup.statics, setup.directory_index, *segments)) {
      if (found->file.empty()) {
        t.answer = Make(config, found->status, version, found->content_type,
                        std::move(found->body));
        t.route = "static";
        return t;
      }
      auto range = req[http::field::range];
      // An If-Range can never match: no validators are sent.
      if (req.count(http::field::if_range) > 0) range = {};
      if (auto file = FileAnswer::Open(found->file, found->content_type, range, !head)) {
        file->head().version(version);
        if (IsDev(config)) file->head().set(http::field::server, kServerName);
        file->head().set("X-Content-Type-Options", "nosniff");
        AddCorsHeaders(config, req.base(), file->head().base());
        t.file = std::make_shared<FileAnswer>(std::move(*file));
        t.route = "static";
        return t;
      }
    }
  }

  auto prepared = std::make_shared<Prepared>();
  RequestContext& ctx = prepared->ctx;
  ctx.method = method;
  ctx.path = JoinPath(*segments);
  ctx.client_address = client;
  prepared->raw_path = std::string(raw_path);
  if (auto q = ParseForm(raw_query)) {
    ctx.query = std::move(*q);
  } else if (!read_only) {
    t.answer = PageResponse(config, 500, version);
    return t;
  }

  if (!read_only) {
    // The body moves into the prepared request, which stays where it is
    // from here on: the parameters refer into it.
    std::string& body = config.copy_request_body ? ctx.body : ctx.held_body;
    body = std::move(req.body());
    auto type = req[http::field::content_type];
    auto [params, err] = BodyParams::Parse(type, body);
    if (err) {
      // A form that cannot be parsed is the web layer's 500, as a query is;
      // a malformed multipart body is the client's fault.
      t.answer = PageResponse(config, IsMediaType(type, "multipart/form-data") ? 400 : 500,
                              version);
      return t;
    }
    ctx.body_params = std::move(params);
  }

  ctx.json_indent = config.run_mode == "prod" ? "" : "  ";
  ctx.request_fields = &req.base();
  prepared->segments = std::move(*segments);
  // A store that may block (one in PostgreSQL) is asked on a worker; without
  // a cookie nothing is asked, so an anonymous request is answered here.
  if (setup.sessions != nullptr && !setup.sessions->FindsQuickly() &&
      !SessionCookie(req).empty()) {
    prepared->deferred = true;
    t.rest = std::move(prepared);
    return t;
  }
  if (auto answer = SessionAndRoute(setup, req, *prepared)) {
    t.route = prepared->route;
    t.answer = std::move(answer);
    return t;
  }
  t.rest = std::move(prepared);
  return t;
}

std::optional<Response> Step(const DispatchSetup& setup, Request& req,
                             const std::shared_ptr<Prepared>& p, AfterAnswerList& after,
                             const Channel& channel, const std::function<void()>& body);

// What the handler's rest runs with, and how its answer leaves. Made by
// Suspend; when the last copy of its Resume goes without a call, the rest is
// a fault.
class ResumeToken {
 public:
  ResumeToken(const DispatchSetup& setup, Request& req, std::shared_ptr<Prepared> p,
              Channel channel, std::shared_ptr<Suspension> s)
      : setup_(setup), req_(req), p_(std::move(p)), channel_(std::move(channel)),
        s_(std::move(s)) {}
  ResumeToken(const ResumeToken&) = delete;
  ResumeToken& operator=(const ResumeToken&) = delete;
  ~ResumeToken() {
    try {
      Fire([] { throw std::logic_error("a suspended handler was never resumed"); });
    } catch (...) {
      // Out of memory: the request stays unanswered until its client leaves.
    }
  }

  void Fire(std::function<void()> rest) {
    if (fired_.exchange(true)) return;
    {
      std::lock_guard lock(s_->mu);
      if (s_->abandoned) return;
      if (!s_->handler_returned) {
        // The handler is still on its thread: it takes the rest from there.
        s_->called = true;
        s_->rest = std::move(rest);
        return;
      }
    }
    channel_.post([&setup = setup_, &req = req_, p = p_, channel = channel_,
                   rest = std::move(rest)] {
      AfterAnswerList after;
      if (auto res = Step(setup, req, p, after, channel, rest)) {
        channel.done(std::move(*res), std::move(after));
      }
    });
  }

 private:
  const DispatchSetup& setup_;
  Request& req_;
  std::shared_ptr<Prepared> p_;
  Channel channel_;
  std::shared_ptr<Suspension> s_;
  std::atomic<bool> fired_{false};
};

// What the handler needs of the connection while body runs: the stream, the
// departure, and the way back from a Suspend.
void Lend(const DispatchSetup& setup, Request& req, const std::shared_ptr<Prepared>& p,
          const Channel& channel) {
  RequestContext& ctx = p->ctx;
  if (channel.stream) {
    ctx.stream = channel.stream;
    if (setup.config.compress.enabled) {
      ctx.stream->SetCoding(ChooseCoding(req[http::field::accept_encoding]));
    }
    // The head goes out when the stream starts: the session is settled then
    // as it is for a whole answer.
    ctx.stream->SetHead([&setup, &prepared = *p, version = req.version()] {
      RequestContext& c = prepared.ctx;
      Settle(setup, prepared);
      // Rare (a streamed answer that changed the session): waited here.
      std::this_thread::sleep_until(prepared.hold_until);
      Response head = Make(setup.config, c.status != 0 ? c.status : 200, version,
                           c.content_type, "");
      for (auto& [name, value] : c.headers) head.set(name, value);
      SetCookie(prepared, head);
      if (c.request_fields != nullptr) AddCorsHeaders(setup.config, *c.request_fields, head.base());
      return head;
    });
  }
  ctx.departure = channel.departure;
  ctx.body_lease = channel.body_lease;
  ctx.suspend_hook = [&setup, &req, weak = std::weak_ptr<Prepared>(p), channel] {
    std::shared_ptr<Prepared> prepared = weak.lock();
    auto s = std::make_shared<Suspension>();
    prepared->suspension = s;
    auto token = std::make_shared<ResumeToken>(setup, req, prepared, channel, s);
    return Context::Resume(
        [token](std::function<void()> rest) { token->Fire(std::move(rest)); });
  };
}

// Runs body (the handler, or the rest of a suspended one) and makes the
// answer from what it did; nullopt when it suspended and its rest is to come.
std::optional<Response> RunBody(const DispatchSetup& setup, Request& req,
                                const std::shared_ptr<Prepared>& p, AfterAnswerList& after,
                                const Channel& channel, std::function<void()> body) {
  const AppConfig& config = setup.config;
  const unsigned version = req.version();
  RequestContext& ctx = p->ctx;
  Outcome outcome;
  while (true) {
    Lend(setup, req, p, channel);
    ctx.suspended = false;
    outcome = Guarded(body);
    ctx.suspend_hook = nullptr;
    if (ctx.stream) ctx.stream->SetHead(nullptr);
    if (!ctx.suspended) break;
    std::shared_ptr<Suspension> s = p->suspension;
    std::lock_guard lock(s->mu);
    if (outcome.faulted) {
      // Answered now: a later Resume finds nothing to run.
      s->abandoned = true;
      break;
    }
    if (!s->called) {
      s->handler_returned = true;
      return std::nullopt;
    }
    body = std::move(s->rest);
  }

  if (ctx.streaming && ctx.stream->Started()) {
    if (outcome.faulted) {
      LogWeb("ERROR", "handler fault on " + p->raw_path + ": " + outcome.fault,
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
  return Conclude(setup, version, *p, true, outcome, after);
}

// One run on a worker, body's or the first (the session when deferred, then
// the handler): the answer logged and counted, or nullopt while suspended.
std::optional<Response> Step(const DispatchSetup& setup, Request& req,
                             const std::shared_ptr<Prepared>& p, AfterAnswerList& after,
                             const Channel& channel, const std::function<void()>& body) {
  std::optional<Response> res;
  try {
    if (body) {
      res = RunBody(setup, req, p, after, channel, body);
    } else {
      // A filter's answer, or none when no route matched.
      std::optional<Response> early;
      if (p->deferred) early = SessionAndRoute(setup, req, *p);
      res = early ? std::move(early)
                  : RunBody(setup, req, p, after, channel,
                            [&prepared = *p] { RunRoute(prepared); });
    }
  } catch (...) {
    // Only allocation failures can get here; answer without a page.
    res = Make(setup.config, 500, req.version(), "", "");
    if (channel.stream && channel.stream->Started()) channel.stream->Cut();
    if (p->suspension) {
      std::lock_guard lock(p->suspension->mu);
      p->suspension->abandoned = true;
    }
  }
  if (!res) return res;
  Finalize(setup, req, *res, p->start);
  if (setup.metrics != nullptr) {
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - p->start;
    setup.metrics->Record(p->route, req.method_string(), res->result_int(), took.count());
    setup.metrics->Leave();
  }
  LogAccess(setup, req, p->ctx.client_address, p->route, res->result_int(),
            p->ctx.stream && p->ctx.stream->Started() ? p->ctx.stream->BodyBytes()
                                                      : res->body().size(),
            p->start);
  return res;
}

// An answer held by the session store leaves from the hold's thread at its
// time, through a worker as a resumed handler's does: no worker waits.
void HoldAnswers(const std::shared_ptr<Prepared>& p, Channel& lent) {
  lent.done = [weak = std::weak_ptr<Prepared>(p), done = lent.done, post = lent.post](
                  Response res, AfterAnswerList later) {
    std::shared_ptr<Prepared> held = weak.lock();
    if (!held || held->hold_until <= std::chrono::steady_clock::now()) {
      return done(std::move(res), std::move(later));
    }
    auto answer = std::make_shared<std::pair<Response, AfterAnswerList>>(std::move(res),
                                                                         std::move(later));
    RunAt(held->hold_until, [done, post, answer] {
      auto give = [done, answer] { done(std::move(answer->first), std::move(answer->second)); };
      if (post) return post(give);
      give();
    });
  };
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

Triage Prepare(const DispatchSetup& setup, Request& req, std::string_view peer) {
  auto start = std::chrono::steady_clock::now();
  if (setup.metrics != nullptr) setup.metrics->Enter();
  Triage t;
  std::string client;
  try {
    client = ClientAddress(peer, ForwardedFor(req), setup.config.trusted_proxies);
    t = PrepareInner(setup, req, client);
  } catch (...) {
    // Only allocation failures can get here; answer without a page.
    t = Triage();
    t.answer = Make(setup.config, 500, req.version(), "", "");
  }
  if (t.answer) Finalize(setup, req, *t.answer, start);
  if (t.file) {
    Response shown{t.file->head().result(), req.version()};
    Finalize(setup, req, shown, start);
  }
  if (!t.rest && setup.metrics != nullptr) {
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    int status = t.answer ? t.answer->result_int() : t.file->head().result_int();
    setup.metrics->Record(t.route, req.method_string(), status, took.count());
    setup.metrics->Leave();
  }
  if (!t.rest) LogAccess(setup, req, client, t.route, AnswerStatus(t), AnswerBytes(req, t), start);
  if (t.rest) t.rest->start = start;
  return t;
}

std::optional<Response> Finish(const DispatchSetup& setup, Request& req,
                               std::shared_ptr<Prepared> prepared, AfterAnswerList* after,
                               const Channel* channel) {
  Channel lent = channel != nullptr ? *channel : Channel{};
  // Without a way to answer later, this thread waits for the rest.
  using Answer = std::pair<Response, AfterAnswerList>;
  std::shared_ptr<std::promise<Answer>> waiting;
  if (!lent.done) {
    waiting = std::make_shared<std::promise<Answer>>();
    lent.post = [](std::function<void()> job) { job(); };
    lent.done = [waiting](Response res, AfterAnswerList later) {
      waiting->set_value({std::move(res), std::move(later)});
    };
  }
  HoldAnswers(prepared, lent);
  AfterAnswerList later;
  std::optional<Response> res = Step(setup, req, prepared, later, lent, nullptr);
  if (res && prepared->hold_until > std::chrono::steady_clock::now()) {
    lent.done(std::move(*res), std::move(later));
    res.reset();
  }
  if (!res) {
    if (!waiting) return res;
    Answer answer = waiting->get_future().get();
    res = std::move(answer.first);
    later = std::move(answer.second);
  }
  if (after != nullptr) {
    *after = std::move(later);
  } else {
    RunAfterAnswer(later);
  }
  return res;
}

Response Dispatch(const DispatchSetup& setup, Request& req, AfterAnswerList* after,
                  const Channel* channel) {
  Triage t = Prepare(setup, req);
  if (t.answer) return std::move(*t.answer);
  if (t.file) {
    Response res{t.file->head().result(), req.version()};
    for (const auto& f : t.file->head()) res.set(f.name_string(), f.value());
    if (req.method() != http::verb::head) {
      res.body() = t.file->ReadAll();
      res.prepare_payload();
    }
    return res;
  }
  return *Finish(setup, req, t.rest, after, channel);
}

}  // namespace web
