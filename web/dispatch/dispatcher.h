// One parsed request in, one answer out, through the phases that
// web/dispatch/phases_internal.h lists in order. Safe to call from many
// threads at once; one request is on one thread at a time.
#ifndef KORVO_WEB_DISPATCHER_H_
#define KORVO_WEB_DISPATCHER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/dispatch/answers.h"
#include "web/dispatch/app_config.h"
#include "web/dispatch/metrics.h"
#include "web/dispatch/static_files.h"
#include "web/http/departure.h"
#include "web/http/file_answer.h"
#include "web/http/body_budget.h"
#include "web/http/streamed_answer.h"
#include "web/log/access_log.h"
#include "web/route/router.h"
#include "web/session/session.h"

namespace web {

// Everything the phases read; outlives every request (and the worker pool,
// which drops the jobs posted after it has ended).
struct DispatchSetup {
  AppConfig config;
  Router router;
  std::vector<StaticMapping> statics;
  bool directory_index = false;
  SessionStore* sessions = nullptr;  // null when sessions are off
  Metrics* metrics = nullptr;        // null: nothing is counted
  AccessLog* access_log = nullptr;   // null: no access log
};

// What handlers asked to run once their answer is out (Context::AfterAnswer).
using AfterAnswerList = std::vector<std::function<void()>>;

// What a connection lends a request that runs on a worker. Any may be null.
//
// For a handler that suspends (Context::Suspend), post runs a job on a
// worker and done takes the answer once the handler's rest has run; both
// may be called from any thread, done exactly once. Without done,
// RunOnWorker waits for the rest, which then runs on the thread that
// resumes it.
struct ConnectionHooks {
  std::shared_ptr<StreamedAnswer> stream;
  std::shared_ptr<Departure> departure;
  std::function<void(std::function<void()> job)> post;
  std::function<void(Response, AfterAnswerList)> done;
  // The request's share of the body budget, for what decoding its body
  // makes (Context::ChargeBody).
  BodyLease* body_lease = nullptr;
};

// One request between its phases. Opaque; RunOnWorker takes it.
struct RequestState;

// What the phases that need no worker make of a request: exactly one of
// answer, file and for_worker is set.
struct AnswerBeforeWorker {
  std::optional<Response> answer;            // a whole answer: errors, filter answers, 404
  std::shared_ptr<FileAnswer> file;          // a static file, to be sent from disk
  std::shared_ptr<RequestState> for_worker;  // the rest of the phases: RunOnWorker
  std::string route = "none";                // as the figures name it
};

// The phases that are quick enough for an I/O thread, up to the first that
// needs a worker (the handler; the session when the store's lookups may
// block, SessionStore::FindsQuickly). Never throws. Takes the request's body,
// and for a request that goes on to a worker its header fields. peer: the
// connection's address, from which the client's is found (ClientAddress).
AnswerBeforeWorker RunUntilWorker(const DispatchSetup& setup, Request& req,
                                  std::string_view peer = {});

// The rest of the phases, on a worker. Never throws: a fault in the handler
// becomes the answer for faults. The functions handlers registered with
// AfterAnswer go into *after, for the caller to run once the answer is
// written; with after null they run before this returns. When the hooks'
// stream has Started, the answer is that stream (a fault after the start
// cuts it) and the Response returned only carries its status. Nullopt when
// the handler suspended, or its answer waits for the session store
// (Session::AnswerHeldUntil), and hooks has a done: the answer goes there.
std::optional<Response> RunOnWorker(std::shared_ptr<RequestState> request,
                                    AfterAnswerList* after = nullptr,
                                    const ConnectionHooks* hooks = nullptr);

// Both in one, for callers without a socket (tests): a static file comes
// back read whole. Keep-alive and version are left to the caller.
Response Dispatch(const DispatchSetup& setup, Request& req, AfterAnswerList* after = nullptr,
                  const ConnectionHooks* hooks = nullptr);

// Runs and empties the list; a function that throws is passed over.
void RunAfterAnswer(AfterAnswerList& after);

}  // namespace web

#endif  // KORVO_WEB_DISPATCHER_H_
