#include "web/dispatch/request_context.h"

#include <boost/beast/core/string.hpp>

#include "json/writer.h"

namespace web {

std::string RequestContext::Param(std::string_view name) const {
  for (const Params* p : {&path_params, &query}) {
    if (auto v = FindParam(*p, name)) return *v;
  }
  return body_params.Find(name).value_or(std::string());
}

std::string RequestContext::Header(std::string_view name) const {
  std::string joined;
  if (request_fields == nullptr) return joined;
  auto range = request_fields->equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    if (!joined.empty()) joined += ", ";
    joined.append(it->value());
  }
  return joined;
}

bool RequestContext::sessionUsable() {
  if (!session) {
    session_misused = true;
    return false;
  }
  if (session_unavailable) {
    session_failed = true;
    return false;
  }
  return true;
}

std::optional<std::string> RequestContext::SessionGet(std::string_view key) {
  if (!sessionUsable()) return std::nullopt;
  return session->Get(key);
}

void RequestContext::SessionSet(std::string key, std::string value) {
  if (!sessionUsable()) return;
  session->Set(std::move(key), std::move(value));
}

void RequestContext::SessionDelete(std::string_view key) {
  if (!sessionUsable()) return;
  session->Delete(key);
}

void RequestContext::SessionRegenerate() {
  if (!sessionUsable()) return;
  session->Renew();
  send_cookie = true;
}

void RequestContext::SetHeader(std::string name, std::string value) {
  for (auto& [n, v] : headers) {
    if (boost::beast::iequals(n, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

void RequestContext::dropStream() {
  if (!streaming) return;
  streaming = false;
  if (stream->Started()) {
    stream->Cut();
  } else {
    stream->TakeBuffered();
  }
}

BodyWriter& RequestContext::StreamBody(std::string_view type) {
  if (!stream) stream = std::make_shared<StreamedAnswer>();
  dropStream();
  streaming = true;
  response_body.clear();
  content_type = std::string(type);
  answered = true;
  return *stream;
}

void RequestContext::ServeJson(boost::json::value value) {
  dropStream();
  response_body = jsonio::Write(value, {json_indent});
  content_type = "application/json; charset=utf-8";
  answered = true;
}

Context::Resume RequestContext::Suspend() {
  if (!suspend_hook) {
    // A filter, or a context outside a dispatch: nothing could resume it.
    suspend_misused = true;
    return [](std::function<void()>) {};
  }
  suspended = true;
  return suspend_hook();
}

void RequestContext::Abort(int s) {
  dropStream();
  status = s;
  response_body.clear();
  content_type.clear();
  answered = true;
}

void RequestContext::WriteText(int s, std::string_view type, std::string text) {
  dropStream();
  status = s;
  content_type = std::string(type);
  response_body = std::move(text);
  answered = true;
}

}  // namespace web
