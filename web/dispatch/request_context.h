// The Context of one request: what the dispatcher hands the handler, and
// what the handler answers, in four parts with one writer each.
#ifndef KORVO_WEB_REQUEST_CONTEXT_H_
#define KORVO_WEB_REQUEST_CONTEXT_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/beast/http/fields.hpp>

#include "web/http/body_budget.h"
#include "web/http/departure.h"
#include "web/http/streamed_answer.h"
#include "web/route/body_params.h"
#include "web/route/context.h"
#include "web/route/target.h"
#include "web/session/session.h"

namespace web {

class RequestContext : public Context {
 public:
  // The request, set by the dispatcher before the filters run.
  struct Incoming {
    std::string method;
    std::string path;
    Params path_params;
    Params query;
    BodyParams body_params;  // refers into body or held_body
    std::string body;        // kept for handlers (CopyRequestBody)
    std::string held_body;   // the body otherwise, while its parameters are read
    std::string json_indent;
    // The peer's address, or the one a trusted proxy forwarded.
    std::string client_address;
    // The request's header fields; valid while the handler runs.
    const boost::beast::http::fields* fields = nullptr;
  };

  // The session and how the handler used it.
  struct SessionUse {
    enum class Fault {
      kNone,
      kSessionsOff,       // a session call with sessions off: a handler fault
      kStoreUnreachable,  // a session call while the store was unreachable: 503
    };
    std::shared_ptr<Session> session;  // null when sessions are off
    // The store could not be asked: session is a stand-in.
    bool unavailable = false;
    Fault fault = Fault::kNone;
    bool renewed = false;  // the answer carries the new cookie
  };

  // The answer as the handler (or a filter) gave it.
  struct Answer {
    enum class Kind {
      kNone,    // nothing answered yet
      kWhole,   // status, content_type and body
      kStream,  // the stream's body, with status and content_type
    };
    Kind kind = Kind::kNone;
    int status = 0;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::function<void()>> after_answer;
  };

  // What the dispatcher lends while a handler runs; all null outside.
  struct Lent {
    std::shared_ptr<StreamedAnswer> stream;
    std::shared_ptr<Departure> departure;
    // Makes the Resume of a Suspend; null where nothing could resume.
    std::function<Resume()> suspend;
    // Suspend was called where nothing could resume: a handler fault.
    bool suspend_misused = false;
    // The request's share of the body budget, for what decoding the body
    // makes (ChargeBody); null: nothing is charged.
    BodyLease* body_lease = nullptr;
  };

  Incoming in;
  SessionUse session;
  Answer answer;
  Lent lent;

  bool Answered() const override { return answer.kind != Answer::Kind::kNone; }
  bool Streaming() const { return answer.kind == Answer::Kind::kStream; }

  const std::string& Method() const override { return in.method; }
  const std::string& Path() const override { return in.path; }
  std::string Param(std::string_view name) const override;
  const std::string& Body() const override { return in.body; }
  const std::string& ClientAddress() const override { return in.client_address; }
  bool ChargeBody(uint64_t bytes) override {
    return lent.body_lease == nullptr || lent.body_lease->GrowTo(lent.body_lease->held() + bytes);
  }
  std::string Header(std::string_view name) const override;

  bool HasSession() const override { return session.session != nullptr; }
  std::optional<std::string> SessionGet(std::string_view key) override;
  void SessionSet(std::string key, std::string value) override;
  void SessionDelete(std::string_view key) override;
  void SessionRegenerate() override;

  void SetStatus(int s) override { answer.status = s; }
  int Status() const override { return answer.status; }
  void ServeJson(boost::json::value value) override;
  BodyWriter& StreamBody(std::string_view type) override;
  const std::string& JsonIndent() const override { return in.json_indent; }
  void Abort(int s) override;
  void WriteText(int s, std::string_view type, std::string text) override;
  void SetHeader(std::string name, std::string value) override;
  Resume Suspend() override;
  void AfterAnswer(std::function<void()> fn) override {
    answer.after_answer.push_back(std::move(fn));
  }
  void OnDeparture(std::function<void()> fn) override {
    if (lent.departure) lent.departure->Add(std::move(fn));
  }

 private:
  // A plain answer replaces a stream that has not started; one that has is
  // cut, since its status and headers are out.
  void dropStream();
  void answerWhole(int status, std::string type, std::string body);
  // False (and the fault noted) when the session cannot be used.
  bool sessionUsable();
};

}  // namespace web

#endif  // KORVO_WEB_REQUEST_CONTEXT_H_
