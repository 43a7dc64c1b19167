// One parsed request in, one answer out: method check, path decoding, static
// files, parameters, session, filters, route lookup and the handler, in that
// order. Runs on a worker thread; safe to call from many at once.
#ifndef KORVO_WEB_DISPATCHER_H_
#define KORVO_WEB_DISPATCHER_H_

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "web/dispatch/app_config.h"
#include "web/http/body_budget.h"
#include "web/http/departure.h"
#include "web/dispatch/metrics.h"
#include "web/http/file_answer.h"
#include "web/log/access_log.h"
#include "web/route/router.h"
#include "web/session/session.h"
#include "web/dispatch/static_files.h"
#include "web/http/streamed_answer.h"

namespace web {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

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

// What a connection lends one request: the answer a handler may stream, and
// where the client's departure is told. Either may be null.
//
// For a handler that suspends (Context::Suspend), post runs a job on a
// worker and done takes the answer once the handler's rest has run; both
// may be called from any thread, done exactly once. Without done, Finish
// waits for the rest, which then runs on the thread that resumes it.
struct Channel {
  std::shared_ptr<StreamedAnswer> stream;
  std::shared_ptr<Departure> departure;
  std::function<void(std::function<void()> job)> post;
  std::function<void(Response, AfterAnswerList)> done;
  BodyLease* body_lease = nullptr;  // what decoding the body takes is counted here
};

// A request past everything that needs no worker: the filters have let it
// through and its route is found. Opaque; Finish takes it.
struct Prepared;

// What Prepare makes of a request: exactly one of the three is set.
struct Triage {
  std::optional<Response> answer;     // a whole answer: errors, filter answers, 404, listings
  std::shared_ptr<FileAnswer> file;   // a static file, to be sent from disk
  std::shared_ptr<Prepared> rest;     // for a worker: Finish
  std::string route = "none";         // as the figures name it
};

// The first half of dispatching, quick enough for an I/O thread: method
// check, path decoding, static files (opened, not read), the query, the
// body's parameters (a form-encoded or multipart/form-data body, found in
// place: a broken form is 500, a malformed multipart body 400), the session
// and the filters, route lookup. Never throws. A request with a session
// cookie leaves the session, the filters and the route to Finish when the
// store's lookups may block (SessionStore::FindsQuickly).
// peer: the connection's address, from which the client's is found
// (ClientAddress).
Triage Prepare(const DispatchSetup& setup, Request& req, std::string_view peer = {});

// The second half, on a worker: the handler. Never throws: a fault in the
// handler becomes the answer for faults. The functions handlers registered
// with AfterAnswer go into *after, for the caller to run once the answer is
// written; with after null they run before Finish returns. When channel's
// stream has Started, the answer is that stream (a fault after the start cuts
// it) and the Response returned only carries its status. Nullopt when the
// handler suspended, or its answer waits for the session store
// (Session::AnswerHeldUntil), and channel has a done: the answer goes there,
// and req must stay as it is until then.
std::optional<Response> Finish(const DispatchSetup& setup, Request& req,
                               std::shared_ptr<Prepared> prepared,
                               AfterAnswerList* after = nullptr,
                               const Channel* channel = nullptr);

// Prepare and Finish in one, for callers without a socket (tests): a static
// file comes back read whole. Keep-alive and version are left to the caller.
Response Dispatch(const DispatchSetup& setup, Request& req,
                  AfterAnswerList* after = nullptr, const Channel* channel = nullptr);

// Runs and empties the list; a function that throws is passed over.
void RunAfterAnswer(AfterAnswerList& after);

// A web layer page (e.g. 400 for a malformed request): HTML body, Content-Type,
// Content-Length, and the dev "Server" header.
Response PageResponse(const AppConfig& config, int status, unsigned version);

// True for the method tokens the web layer knows.
bool KnownMethod(std::string_view method);

}  // namespace web

#endif  // KORVO_WEB_DISPATCHER_H_
