// One request as it goes through the phases (web/dispatch/phases_internal.h):
// what each phase leaves for the next. For the dispatcher's own files.
#ifndef KORVO_WEB_DISPATCH_REQUEST_STATE_INTERNAL_H_
#define KORVO_WEB_DISPATCH_REQUEST_STATE_INTERNAL_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/http/fields.hpp>

#include "web/dispatch/dispatcher.h"
#include "web/dispatch/request_context.h"
#include "web/dispatch/suspension.h"
#include "web/route/controller.h"
#include "web/route/router.h"

namespace web {

// The phases in their order; phases.cpp holds the one list that runs them.
enum class Phase {
  kRead,         // the method and the target, the last of reading the request
  kPreflight,    // a CORS preflight of a listed origin, answered here
  kStatic,       // a file or listing under a static folder (GET, HEAD)
  kBody,         // the query and the body's parameters
  kSession,      // the session the cookie names (on a worker if the store may block)
  kFilter,       // the filters of the route's namespaces (a preflight answer goes before)
  kRoute,        // the route found, or 404
  kHandler,      // the handler (on a worker); may suspend and resume
  kSaveSession,  // a changed session is stored before the answer leaves
  kAnswer,       // the response from what the filters or the handler gave
  kSettle,       // HEAD without body, the dev log line, the figures
  kDone,
};

// A fault that escaped a filter or a handler.
struct Fault {
  bool happened = false;
  std::string what;
  std::string throw_site;  // as FaultTraceScope::LastThrowSite gives it
};

struct RequestState : std::enable_shared_from_this<RequestState> {
  const DispatchSetup* setup = nullptr;
  Phase next = Phase::kRead;
  bool on_worker = false;
  std::chrono::steady_clock::time_point start;

  // Of the request, kept here so that no phase refers to the connection's
  // copy of it.
  unsigned version = 11;
  std::string method;    // as sent
  std::string raw_path;  // the target's path, undecoded
  std::string target;    // the whole target as sent, for the access log
  // The request's header fields once it has gone on to a worker (the
  // connection's request is gone by then); ctx.in.fields points here.
  boost::beast::http::fields fields;
  std::string cookie;  // the session cookie's value, "" when none
  Segments segments;
  // The connection's request, for the phases before a worker only; its
  // body moves into ctx.
  Request* request = nullptr;

  RequestContext ctx;
  std::optional<RouteMatch> match;         // looked up before the filters, to name the route
  bool routed = false;                     // the route was taken after the filters
  std::string route = "none";              // as the figures name it
  std::unique_ptr<Controller> controller;  // kept while the handler is suspended
  Fault fault;

  // The handler's latest Suspend, and the rest it has to run.
  std::shared_ptr<Suspension> suspension;
  std::optional<HandlerRest> rest;

  // The session stored (kSaveSession): whether that failed, whether the
  // answer carries its cookie.
  bool session_saved = false;
  bool store_failed = false;
  bool send_cookie = false;
  // The answer telling of the saved session waits until then (the store's
  // AnswerHeldUntil); the clock's epoch holds nothing.
  std::chrono::steady_clock::time_point hold_until{};

  // The answer, once made.
  std::optional<Response> response;
  std::shared_ptr<FileAnswer> file;
  AfterAnswerList after;

  ConnectionHooks hooks;
};

}  // namespace web

#endif  // KORVO_WEB_DISPATCH_REQUEST_STATE_INTERNAL_H_
