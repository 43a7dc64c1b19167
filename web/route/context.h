// One request as a handler and a filter see it, and the answer they give.
// A Context lives for one request and is used by one thread at a time.
#ifndef KORVO_WEB_CONTEXT_H_
#define KORVO_WEB_CONTEXT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "web/http/body_writer.h"

namespace web {

class Context {
 public:
  virtual ~Context() = default;

  // ---- Request
  // The method token as sent, e.g. "POST" (not changed by "_method").
  virtual const std::string& Method() const = 0;
  // The decoded path without repeated or trailing slashes ("/" for the root).
  virtual const std::string& Path() const = 0;
  // A request parameter by name: the path parameters first (stored under
  // their name with the colon, e.g. ":table", one URL-decoded segment), then
  // the query string, then a form-encoded body or the text parts of a
  // multipart/form-data body (file parts are not parameters). "" when absent.
  virtual std::string Param(std::string_view name) const = 0;
  // The raw request body (empty unless CopyRequestBody is on).
  virtual const std::string& Body() const = 0;
  // The client's address: the peer's, or the one a trusted proxy forwarded
  // (TrustedProxies); "" when unknown (no socket).
  virtual const std::string& ClientAddress() const = 0;
  // Raises the request's share of the body budget by bytes, held until the
  // answer is out: for what decoding the body makes. False when the budget
  // has no room; the handler then answers as for a body it cannot read.
  virtual bool ChargeBody(uint64_t bytes) {
    (void)bytes;
    return true;
  }
  // The request's header fields of that name (case ignored), joined by ", "
  // when it came more than once; "" when absent.
  virtual std::string Header(std::string_view name) const {
    (void)name;
    return {};
  }

  // ---- Session (the web layer's store; SessionOn must be true)
  // False when sessions are off.
  virtual bool HasSession() const = 0;
  // With sessions off, the accessors below fail the request as a handler
  // fault: after the handler returns (it should return at once) the fault is
  // logged with the path and answered 500 (the fault page in run mode "dev",
  // else an empty body), whatever the handler answered.
  virtual std::optional<std::string> SessionGet(std::string_view key) = 0;
  virtual void SessionSet(std::string key, std::string value) = 0;
  virtual void SessionDelete(std::string_view key) = 0;
  // Gives the session a fresh id, keeping its values; the old id no longer
  // finds it. The new cookie goes out with this answer.
  virtual void SessionRegenerate() = 0;

  // ---- Response
  // The status the answer will carry; 0 while none is set (then 200).
  virtual void SetStatus(int status) = 0;
  virtual int Status() const = 0;
  // Stores value under the response data key "json" and serves it as JSON
  // (Content-Type "application/json; charset=utf-8", indented outside run
  // mode "prod", no trailing line break) with the status set, else 200.
  virtual void ServeJson(boost::json::value value) = 0;
  // Answers status with an empty body and ends the request: a filter that
  // calls it stops route lookup.
  virtual void Abort(int status) = 0;
  // Answers a plain body with the given content type.
  virtual void WriteText(int status, std::string_view content_type, std::string body) = 0;
  // Adds a header to the answer, whatever it turns out to be (also one a
  // filter gives); a later call with the same name replaces the value.
  virtual void SetHeader(std::string name, std::string value) = 0;
  // Answers with a body written piece by piece as it is made (rows as they
  // come from the database), with the status set, else 200. A body that
  // stays within a first buffer goes out whole as any other answer; a longer
  // one goes out while it is made, and a failure then can only cut it (see
  // BodyWriter). ServeJson, Abort or WriteText replace the answer while the
  // writer has not Started.
  virtual BodyWriter& StreamBody(std::string_view content_type) = 0;
  // The indentation of JSON answers: "" in run mode "prod", else "  ".
  virtual const std::string& JsonIndent() const = 0;
  // True once an answer has been given (ServeJson, Abort, WriteText or
  // StreamBody).
  virtual bool Answered() const = 0;

  // ---- Finishing later
  // For a handler that waits for work done elsewhere (the hash gate) without
  // holding a worker thread: it calls Suspend, hands the Resume to that work
  // and returns at once, touching the Context no more. Calling the Resume
  // (once, from any thread, even before the handler has returned) runs rest
  // on a worker with this Context and the same controller, as if the handler
  // still ran; then the answer goes out as usual. A Resume dropped without
  // being called is a handler fault (500); one called after the handler
  // faulted is ignored.
  using Resume = std::function<void(std::function<void()> rest)>;
  virtual Resume Suspend() = 0;

  // Keeps fn until the answer has been handed to the connection, then runs
  // it (also after a fault), e.g. to close a database handle only once the
  // client has its answer. Dropping fn unrun must be safe too.
  virtual void AfterAnswer(std::function<void()> fn) = 0;

  // Keeps fn until the answer is out; runs it once if the client goes away
  // before that (at once when it has gone already), e.g. to cancel the
  // statement the handler waits for. It runs on a thread of the web layer's
  // own while the handler may still run, so it must be safe from any thread;
  // it may block briefly. Never run for a client that stays.
  virtual void OnDeparture(std::function<void()> fn) = 0;
};

}  // namespace web

#endif  // KORVO_WEB_CONTEXT_H_
