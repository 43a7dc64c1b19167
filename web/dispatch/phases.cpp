#include "web/dispatch/phases_internal.h"

#include <future>
#include <iterator>
#include <utility>

#include <boost/beast/http/field.hpp>

#include "web/dispatch/access_hook.h"
#include "web/dispatch/answer_hold.h"
#include "web/dispatch/client_address.h"
#include "web/http/compression.h"

namespace web {
namespace {

struct PhaseStep {
  Phase phase;
  Then (*run)(RequestState&);
};

// The one list of the phases, in the order they run.
constexpr PhaseStep kPhases[] = {
    {Phase::kRead, CheckMethodAndTarget}, {Phase::kPreflight, AnswerPreflight},
    {Phase::kStatic, ServeStaticFile},    {Phase::kBody, ReadParameters},
    {Phase::kSession, FindSession},       {Phase::kFilter, RunFilters},
    {Phase::kRoute, TakeRoute},           {Phase::kHandler, RunHandler},
    {Phase::kSaveSession, SaveSession},   {Phase::kAnswer, BuildAnswer},
    {Phase::kSettle, SettleRequest},
};
static_assert(std::size(kPhases) == static_cast<size_t>(Phase::kDone));

constexpr Phase After(Phase p) { return static_cast<Phase>(static_cast<int>(p) + 1); }

// Only allocation failures get here: an answer without a page.
void AnswerAfterFailure(RequestState& s) {
  s.response = MakeAnswer(s.setup->config, 500, s.version, "", "");
  s.file.reset();
  if (s.ctx.lent.stream && s.ctx.lent.stream->Started()) s.ctx.lent.stream->Cut();
  if (s.suspension) s.suspension->Abandon();
}

// An answer held by the session store leaves from the hold's thread at its
// time, through a worker as a resumed handler's does: no worker waits.
void HoldAnswers(RequestState& s) {
  s.hooks.done = [weak = std::weak_ptr<RequestState>(s.shared_from_this()), done = s.hooks.done,
                  post = s.hooks.post](Response res, AfterAnswerList later) {
    std::shared_ptr<RequestState> held = weak.lock();
    if (!held || held->hold_until <= std::chrono::steady_clock::now()) {
      return done(std::move(res), std::move(later));
    }
    auto answer =
        std::make_shared<std::pair<Response, AfterAnswerList>>(std::move(res), std::move(later));
    RunAt(held->hold_until, [done, post, answer] {
      auto give = [done, answer] { done(std::move(answer->first), std::move(answer->second)); };
      if (post) return post(give);
      give();
    });
  };
}

// What a handler may use of the connection on the worker.
void LendToHandler(RequestState& s) {
  s.ctx.lent.departure = s.hooks.departure;
  s.ctx.lent.body_lease = s.hooks.body_lease;
  if (!s.hooks.stream) return;
  s.ctx.lent.stream = s.hooks.stream;
  if (s.setup->config.compress.enabled && s.ctx.in.fields != nullptr) {
    s.ctx.lent.stream->SetCoding(
        ChooseCoding((*s.ctx.in.fields)[boost::beast::http::field::accept_encoding]));
  }
}

}  // namespace

bool RunPhases(RequestState& s) {
  while (s.next != Phase::kDone) {
    const Phase now = s.next;
    Then then;
    try {
      then = kPhases[static_cast<size_t>(now)].run(s);
    } catch (...) {
      AnswerAfterFailure(s);
      then = Then::kAnswered;
      if (now == Phase::kSettle) then = Then::kNext;
    }
    switch (then) {
      case Then::kNext:
        s.next = After(now);
        break;
      case Then::kMakeAnswer:
        s.next = Phase::kSaveSession;
        break;
      case Then::kAnswered:
        s.next = Phase::kSettle;
        break;
      case Then::kNeedsWorker:
      case Then::kSuspended:
        return false;
    }
  }
  return true;
}

void ContinueWithRest(const std::shared_ptr<RequestState>& s, HandlerRest rest) {
  s->rest = std::move(rest);
  s->on_worker = true;
  if (!RunPhases(*s)) return;
  s->hooks.done(std::move(*s->response), std::move(s->after));
}

AnswerBeforeWorker RunUntilWorker(const DispatchSetup& setup, Request& req, std::string_view peer) {
  auto s = std::make_shared<RequestState>();
  s->setup = &setup;
  s->start = std::chrono::steady_clock::now();
  s->version = req.version();
  s->request = &req;
  s->ctx.in.fields = &req.base();
  s->ctx.in.client_address = ClientAddress(peer, ForwardedFor(req), setup.config.trusted_proxies);
  if (setup.metrics != nullptr) setup.metrics->Enter();
  const bool finished = RunPhases(*s);
  s->request = nullptr;
  AnswerBeforeWorker out;
  out.route = s->route;
  if (!finished) {
    // The connection's request ends here: its fields go along.
    s->fields = std::move(static_cast<boost::beast::http::fields&>(req.base()));
    s->ctx.in.fields = &s->fields;
    out.for_worker = std::move(s);
  } else if (s->file) {
    out.file = std::move(s->file);
  } else {
    out.answer = std::move(s->response);
    // Only a filter's answer can have registered any.
    RunAfterAnswer(s->after);
  }
  return out;
}

std::optional<Response> RunOnWorker(std::shared_ptr<RequestState> s, AfterAnswerList* after,
                                    const ConnectionHooks* hooks) {
  if (hooks != nullptr) s->hooks = *hooks;
  // Without a way to answer later, this thread waits for the rest.
  using Answer = std::pair<Response, AfterAnswerList>;
  std::shared_ptr<std::promise<Answer>> waiting;
  if (!s->hooks.done) {
    waiting = std::make_shared<std::promise<Answer>>();
    s->hooks.post = [](std::function<void()> job) { job(); };
    s->hooks.done = [waiting](Response res, AfterAnswerList later) {
      waiting->set_value({std::move(res), std::move(later)});
    };
  }
  HoldAnswers(*s);
  s->on_worker = true;
  LendToHandler(*s);
  std::optional<Response> res;
  AfterAnswerList later;
  bool finished = RunPhases(*s);
  if (finished && s->hold_until > std::chrono::steady_clock::now()) {
    s->hooks.done(std::move(*s->response), std::move(s->after));
    finished = false;
  }
  if (finished) {
    res = std::move(s->response);
    later = std::move(s->after);
  } else if (waiting) {
    s.reset();
    Answer answer = waiting->get_future().get();
    res = std::move(answer.first);
    later = std::move(answer.second);
  } else {
    return std::nullopt;
  }
  if (after != nullptr) {
    *after = std::move(later);
  } else {
    RunAfterAnswer(later);
  }
  return res;
}

Response Dispatch(const DispatchSetup& setup, Request& req, AfterAnswerList* after,
                  const ConnectionHooks* hooks) {
  AnswerBeforeWorker first = RunUntilWorker(setup, req);
  if (first.answer) return std::move(*first.answer);
  if (first.file) {
    namespace http = boost::beast::http;
    Response res{first.file->head().result(), req.version()};
    for (const auto& f : first.file->head()) res.set(f.name_string(), f.value());
    if (req.method() != http::verb::head) {
      res.body() = first.file->ReadAll();
      res.prepare_payload();
    }
    return res;
  }
  return *RunOnWorker(std::move(first.for_worker), after, hooks);
}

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

}  // namespace web
