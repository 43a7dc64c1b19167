// The Context of one request as the dispatcher fills it in.
#ifndef KORVO_WEB_REQUEST_CONTEXT_H_
#define KORVO_WEB_REQUEST_CONTEXT_H_

#include <memory>
#include <string>
#include <vector>

#include <boost/beast/http/fields.hpp>

#include "web/route/body_params.h"
#include "web/route/context.h"
#include "web/http/body_budget.h"
#include "web/http/departure.h"
#include "web/session/session.h"
#include "web/http/streamed_answer.h"
#include "web/route/target.h"

namespace web {

class RequestContext : public Context {
 public:
  RequestContext() = default;

  // Request side, set by the dispatcher before filters run.
  std::string method;
  std::string path;
  Params path_params;
  Params query;
  BodyParams body_params;  // refers into body or held_body
  std::string body;        // kept for handlers (CopyRequestBody)
  std::string held_body;   // the body otherwise, while its parameters are read
  // Null when sessions are off.
  std::shared_ptr<Session> session;
  // The store could not be asked for this request's session: session is a
  // stand-in, and touching it fails the request with 503.
  bool session_unavailable = false;
  std::string json_indent;
  std::string client_address;
  // The request's header fields; valid while the handler runs.
  const boost::beast::http::fields* request_fields = nullptr;

  // Answer side, read by the dispatcher afterwards.
  int status = 0;
  bool answered = false;
  std::string content_type;
  std::string response_body;
  bool session_misused = false;  // a session call with sessions off
  bool session_failed = false;   // a session call while the store was unreachable
  bool send_cookie = false;      // the session was regenerated
  std::vector<std::function<void()>> after_answer;
  std::vector<std::pair<std::string, std::string>> headers;
  // Lent by the connection; null without one.
  std::shared_ptr<StreamedAnswer> stream;
  std::shared_ptr<Departure> departure;
  BodyLease* body_lease = nullptr;  // the connection's, lent with the stream
  bool streaming = false;  // the answer is the stream's body
  // Set by the dispatcher while a handler runs: makes the Resume of Suspend.
  std::function<Resume()> suspend_hook;
  bool suspended = false;  // the handler that just returned called Suspend
  bool suspend_misused = false;  // Suspend where nothing could resume

  const std::string& Method() const override { return method; }
  const std::string& Path() const override { return path; }
  std::string Param(std::string_view name) const override;
  const std::string& Body() const override { return body; }
  const std::string& ClientAddress() const override { return client_address; }
  bool ChargeBody(uint64_t bytes) override {
    return body_lease == nullptr || body_lease->GrowTo(body_lease->held() + bytes);
  }
  std::string Header(std::string_view name) const override;

  bool HasSession() const override { return session != nullptr; }
  std::optional<std::string> SessionGet(std::string_view key) override;
  void SessionSet(std::string key, std::string value) override;
  void SessionDelete(std::string_view key) override;
  void SessionRegenerate() override;

  void SetStatus(int s) override { status = s; }
  int Status() const override { return status; }
  void ServeJson(boost::json::value value) override;
  BodyWriter& StreamBody(std::string_view type) override;
  const std::string& JsonIndent() const override { return json_indent; }
  void Abort(int s) override;
  void WriteText(int s, std::string_view type, std::string text) override;
  void SetHeader(std::string name, std::string value) override;
  bool Answered() const override { return answered; }
  Resume Suspend() override;
  void AfterAnswer(std::function<void()> fn) override {
    after_answer.push_back(std::move(fn));
  }
  void OnDeparture(std::function<void()> fn) override {
    if (departure) departure->Add(std::move(fn));
  }

 private:
  // A plain answer replaces a stream that has not started; one that has is
  // cut, since its status and headers are out.
  void dropStream();
  // False (and the request marked) when the session cannot be used.
  bool sessionUsable();
};

}  // namespace web

#endif  // KORVO_WEB_REQUEST_CONTEXT_H_
