// The handler phase: the route's handler on a worker, with what the
// connection lends it, and its rest after a Suspend.
#include <boost/beast/http/field.hpp>

#include <thread>

#include "web/dispatch/cors.h"
#include "web/dispatch/fault_guard_internal.h"
#include "web/dispatch/phases_internal.h"
#include "web/log/log.h"

namespace web {
namespace {

constexpr int kClientLeft = 499;

// The handler of the matched route, or Put/Delete for a POST carrying
// "_method".
void CallRoute(RequestState& s) {
  RequestContext& ctx = s.ctx;
  s.controller = s.match->record->make();
  s.controller->Init(ctx);
  std::string override_to;
  if (ctx.in.method == "POST") {
    auto m = FindParam(ctx.in.query, "_method");
    if (!m) m = ctx.in.body_params.Find("_method");
    if (m && (*m == "PUT" || *m == "DELETE")) override_to = *m;
  }
  if (override_to == "PUT") {
    s.controller->Put();
  } else if (override_to == "DELETE") {
    s.controller->Delete();
  } else {
    s.match->record->invoke(*s.controller);
  }
}

Response StreamHead(RequestState& s) {
  StoreChangedSession(s);
  // Rare (a streamed answer that changed the session): waited here.
  std::this_thread::sleep_until(s.hold_until);
  const RequestContext& ctx = s.ctx;
  Response head =
      MakeAnswer(s.setup->config, AnswerStatus(s), s.version, ctx.answer.content_type, "");
  for (auto& [name, value] : ctx.answer.headers) head.set(name, value);
  SetSessionCookie(s, head);
  if (ctx.in.fields != nullptr) AddCorsHeaders(s.setup->config, *ctx.in.fields, head.base());
  return head;
}

// A rest that comes later is posted to a worker and runs the phases on
// from here.
std::shared_ptr<Suspension> Suspend(RequestState& s) {
  auto later = [self = s.shared_from_this()](HandlerRest rest) {
    auto post = self->hooks.post;
    post([self, rest = std::move(rest)]() mutable { ContinueWithRest(self, std::move(rest)); });
  };
  s.suspension = Suspension::Make(std::move(later));
  return s.suspension;
}

// What the handler may use of the connection while it runs on this thread.
void LendConnection(RequestState& s, bool& suspended) {
  RequestContext& ctx = s.ctx;
  if (ctx.lent.stream) ctx.lent.stream->SetHead([&s] { return StreamHead(s); });
  ctx.lent.suspend = [&s, &suspended] {
    suspended = true;
    return Suspend(s)->MakeResume();
  };
}

void TakeConnectionBack(RequestState& s) {
  s.ctx.lent.suspend = nullptr;
  if (s.ctx.lent.stream) s.ctx.lent.stream->SetHead(nullptr);
}

Fault NeverResumed() { return Fault{true, "a suspended handler was never resumed", ""}; }

// After the handler's last run: a stream that has started is the answer.
Then HandlerDone(RequestState& s) {
  RequestContext& ctx = s.ctx;
  if (ctx.lent.stream && ctx.lent.stream->Refused()) {
    // Nothing went out, whatever the handler made of the refusal.
    LogWeb("INFO", "streamed answer refused: as many wait already as StreamWaitMax allows");
    s.response = PageResponse(s.setup->config, 503, s.version);
    s.response->set(boost::beast::http::field::retry_after, "1");
    s.after = std::move(ctx.answer.after_answer);
    return Then::kAnswered;
  }
  if (!ctx.Streaming()) return Then::kMakeAnswer;
  if (!ctx.lent.stream->Started()) {
    ctx.answer.kind = RequestContext::Answer::Kind::kWhole;
    ctx.answer.body = ctx.lent.stream->TakeBuffered();
    return Then::kMakeAnswer;
  }
  if (s.fault.happened) {
    LogWeb("ERROR", "handler fault on " + s.raw_path + ": " + s.fault.what, s.fault.throw_site);
    ctx.lent.stream->Cut();
  }
  s.after = std::move(ctx.answer.after_answer);
  s.response = MakeAnswer(s.setup->config, AnswerStatus(s), s.version, "", "");
  return Then::kAnswered;
}

}  // namespace

Then RunHandler(RequestState& s) {
  if (!s.on_worker) return Then::kNeedsWorker;
  if (!s.rest && s.hooks.departure && s.hooks.departure->Gone()) {
    // The client left before its handler began: nothing is run for it, as
    // a handler that ran would have been cancelled. The status (nginx's
    // "client closed request") is only counted, never sent.
    s.ctx.Abort(kClientLeft);
    return Then::kMakeAnswer;
  }
  HandlerRest body = [&s] { CallRoute(s); };
  if (s.rest) {
    body = std::move(*s.rest);
    s.rest.reset();
    if (!body) {
      s.fault = NeverResumed();
      return HandlerDone(s);
    }
  }
  for (;;) {
    bool suspended = false;
    LendConnection(s, suspended);
    s.fault = Guarded(body);
    TakeConnectionBack(s);
    if (!suspended) break;
    Suspension::AfterReturn after = s.suspension->HandlerReturned(s.fault.happened);
    if (after.what == Suspension::AfterReturn::Do::kWait) return Then::kSuspended;
    if (after.what == Suspension::AfterReturn::Do::kAnswer) break;
    // The rest came before the handler returned: it runs here, at once.
    body = std::move(after.rest);
    if (!body) {
      s.fault = NeverResumed();
      break;
    }
  }
  return HandlerDone(s);
}

}  // namespace web
