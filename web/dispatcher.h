// One parsed request in, one answer out: method check, path decoding, static
// files, parameters, session, filters, route lookup and the handler, in that
// order. Runs on a worker thread; safe to call from many at once.
#ifndef KORVO_WEB_DISPATCHER_H_
#define KORVO_WEB_DISPATCHER_H_

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <vector>

#include "web/app.h"
#include "web/departure.h"
#include "web/metrics.h"
#include "web/router.h"
#include "web/session.h"
#include "web/static_files.h"
#include "web/streamed_answer.h"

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
};

// What handlers asked to run once their answer is out (Context::AfterAnswer).
using AfterAnswerList = std::vector<std::function<void()>>;

// What a connection lends one request: the answer a handler may stream, and
// where the client's departure is told. Either may be null.
struct Channel {
  std::shared_ptr<StreamedAnswer> stream;
  std::shared_ptr<Departure> departure;
};

// The answer to req (keep-alive and version are left to the caller). Never
// throws: a fault in a filter or handler becomes the answer for faults. The
// functions handlers registered with AfterAnswer go into *after, for the
// caller to run once the answer is written; with after null they run before
// Dispatch returns. When channel's stream has Started, the answer is that
// stream (a fault after the start cuts it) and the Response returned only
// carries its status.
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
