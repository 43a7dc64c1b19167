#include "web/dispatch/request_context.h"

#include <boost/beast/core/string.hpp>

#include "json/writer.h"

namespace web {

std::string RequestContext::Param(std::string_view name) const {
  for (const Params* p : {&in.path_params, &in.query}) {
    if (auto v = FindParam(*p, name)) return *v;
  }
  return in.body_params.Find(name).value_or(std::string());
}

std::string RequestContext::Header(std::string_view name) const {
  std::string joined;
  if (in.fields == nullptr) return joined;
  auto range = in.fields->equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    if (!joined.empty()) joined += ", ";
    joined.append(it->value());
  }
  return joined;
}

bool RequestContext::sessionUsable() {
  using Fault = SessionUse::Fault;
  if (!session.session) {
    session.fault = Fault::kSessionsOff;
    return false;
  }
  if (session.unavailable) {
    if (session.fault == Fault::kNone) session.fault = Fault::kStoreUnreachable;
    return false;
  }
  return true;
}

std::optional<std::string> RequestContext::SessionGet(std::string_view key) {
  if (!sessionUsable()) return std::nullopt;
  return session.session->Get(key);
}

void RequestContext::SessionSet(std::string key, std::string value) {
  if (!sessionUsable()) return;
  session.session->Set(std::move(key), std::move(value));
}

void RequestContext::SessionDelete(std::string_view key) {
  if (!sessionUsable()) return;
  session.session->Delete(key);
}

void RequestContext::SessionRegenerate() {
  if (!sessionUsable()) return;
  session.session->Renew();
  session.renewed = true;
}

void RequestContext::SetHeader(std::string name, std::string value) {
  for (auto& [n, v] : answer.headers) {
    if (boost::beast::iequals(n, name)) {
      v = std::move(value);
      return;
    }
  }
  answer.headers.emplace_back(std::move(name), std::move(value));
}

void RequestContext::dropStream() {
  if (!Streaming()) return;
  answer.kind = Answer::Kind::kNone;
  if (lent.stream->Started()) {
    lent.stream->Cut();
  } else {
    lent.stream->TakeBuffered();
  }
}

BodyWriter& RequestContext::StreamBody(std::string_view type) {
  if (!lent.stream) lent.stream = std::make_shared<StreamedAnswer>();
  dropStream();
  answer.kind = Answer::Kind::kStream;
  answer.body.clear();
  answer.content_type = std::string(type);
  return *lent.stream;
}

void RequestContext::answerWhole(int status, std::string type, std::string body) {
  dropStream();
  answer.kind = Answer::Kind::kWhole;
  answer.status = status;
  answer.content_type = std::move(type);
  answer.body = std::move(body);
}

void RequestContext::ServeJson(boost::json::value value) {
  answerWhole(answer.status, "application/json; charset=utf-8",
              jsonio::Write(value, {in.json_indent}));
}

void RequestContext::Abort(int s) { answerWhole(s, "", ""); }

void RequestContext::WriteText(int s, std::string_view type, std::string text) {
  answerWhole(s, std::string(type), std::move(text));
}

Context::Resume RequestContext::Suspend() {
  if (!lent.suspend) {
    // A filter, or a context outside a dispatch: nothing could resume it.
    lent.suspend_misused = true;
    return [](std::function<void()>) {};
  }
  return lent.suspend();
}

}  // namespace web
