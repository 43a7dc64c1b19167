// The phases after the handler: the session stored, the answer made from
// what the filters or the handler gave, and the request settled.
#include <charconv>
#include <cstdio>

#include "web/dispatch/access_hook.h"
#include "web/dispatch/cors.h"
#include "web/dispatch/pages.h"
#include "web/http/compression.h"
#include "web/dispatch/phases_internal.h"
#include "web/log/log.h"
#include "web/route/cookie.h"

namespace web {

namespace http = boost::beast::http;

int AnswerStatus(const RequestState& s) {
  return s.ctx.answer.status != 0 ? s.ctx.answer.status : 200;
}

// A changed session is written before the answer goes out, so that a login
// or logout holds on every process sharing the store by the time the client
// learns of it. A fresh session is stored only once it holds a value (or was
// renewed), so that requests without one leave no trace.
void StoreChangedSession(RequestState& s) {
  if (s.session_saved) return;
  s.session_saved = true;
  const RequestContext::SessionUse& use = s.ctx.session;
  s.store_failed = use.fault == RequestContext::SessionUse::Fault::kStoreUnreachable;
  if (!use.session || use.unavailable || !use.session->Changed()) return;
  const bool stored = !use.session->StoredId().empty();
  if (!stored && !use.renewed && use.session->Empty()) return;
  if (base::Error err = s.setup->sessions->Save(use.session); !err) {
    s.send_cookie = use.renewed || !stored;
    s.hold_until = use.session->AnswerHeldUntil();
  } else {
    s.store_failed = true;
  }
}

void SetSessionCookie(const RequestState& s, Response& res) {
  if (!s.send_cookie) return;
  res.set(http::field::set_cookie, std::string(kSessionCookie) + "=" + s.ctx.session.session->id() +
                                       "; Path=/; HttpOnly; SameSite=Lax");
}

Then SaveSession(RequestState& s) {
  StoreChangedSession(s);
  return Then::kNext;
}

namespace {

// A session access with sessions off, or a Suspend where nothing resumes,
// is a handler fault like any other, and always 500: the handler may have
// set a status before it.
void NoteMisuse(RequestState& s) {
  if (s.fault.happened) return;
  const char* what = nullptr;
  if (s.ctx.session.fault == RequestContext::SessionUse::Fault::kSessionsOff) {
    what = "session store used with SessionOn off";
  } else if (s.ctx.lent.suspend_misused) {
    what = "Suspend called where nothing can resume";
  }
  if (what == nullptr) return;
  s.fault = Fault{true, what, ""};
  s.ctx.answer.status = 500;
}

Response AnswerFromContext(RequestState& s) {
  const AppConfig& config = s.setup->config;
  RequestContext::Answer& a = s.ctx.answer;
  if (s.store_failed) {
    // Never a 401 for a session that may well be valid: the client may retry.
    return PageResponse(config, 503, s.version);
  }
  if (s.fault.happened) {
    int status = a.status != 0 ? a.status : 500;
    if (!IsDevMode(config)) return MakeAnswer(config, status, s.version, "", "");
    return MakeAnswer(config, status, s.version, kHtmlType, ErrorPage(status, s.fault.what));
  }
  if (!s.routed && !s.ctx.Answered()) return PageResponse(config, 404, s.version);
  if (s.ctx.Answered()) {
    return MakeAnswer(config, AnswerStatus(s), s.version, a.content_type, std::move(a.body));
  }
  if (config.auto_render && a.status == 0) return MakeAnswer(config, 500, s.version, "", "");
  return MakeAnswer(config, AnswerStatus(s), s.version, "", "");
}

// The body bytes the answer carries, for the access log (none for HEAD).
uint64_t SentBytes(const RequestState& s) {
  if (s.ctx.lent.stream && s.ctx.lent.stream->Started()) return s.ctx.lent.stream->BodyBytes();
  if (s.method == "HEAD") return 0;
  if (s.response) return s.response->body().size();
  if (!s.file) return 0;
  auto length = s.file->head()[http::field::content_length];
  uint64_t n = 0;
  std::from_chars(length.data(), length.data() + length.size(), n);
  return n;
}

}  // namespace

Then BuildAnswer(RequestState& s) {
  NoteMisuse(s);
  if (s.fault.happened) {
    LogWeb("ERROR", "handler fault on " + s.raw_path + ": " + s.fault.what, s.fault.throw_site);
  }
  Response res = AnswerFromContext(s);
  for (auto& [name, value] : s.ctx.answer.headers) res.set(name, value);
  SetSessionCookie(s, res);
  s.response = std::move(res);
  s.after = std::move(s.ctx.answer.after_answer);
  return Then::kNext;
}

// HEAD keeps the length of what GET would send, without the bytes; dev mode
// logs one line per request; the figures count it.
Then SettleRequest(RequestState& s) {
  const DispatchSetup& setup = *s.setup;
  int status = s.file ? s.file->head().result_int() : s.response->result_int();
  if (s.response && s.ctx.in.fields != nullptr) {
    const boost::beast::http::fields& fields = *s.ctx.in.fields;
    CompressWhole(*s.response, ChooseCoding(fields[http::field::accept_encoding]),
                  setup.config.compress);
    AddCorsHeaders(setup.config, fields, s.response->base());
  }
  const uint64_t bytes = SentBytes(s);
  if (s.response && s.method == "HEAD") {
    auto length = s.response->body().size();
    s.response->body().clear();
    s.response->content_length(length);
  }
  const auto took = std::chrono::steady_clock::now() - s.start;
  if (IsDevMode(setup.config)) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    char dur[32];
    std::snprintf(dur, sizeof dur, "%.3fms", static_cast<double>(us) / 1000.0);
    // The path only: a query may carry a password (POST /v1/l/adduser).
    LogWeb("DEBUG", s.method + " " + s.raw_path + " " + std::to_string(status) + " " + dur);
  }
  if (setup.metrics != nullptr) {
    setup.metrics->Record(s.route, s.method, status, std::chrono::duration<double>(took).count());
    setup.metrics->Leave();
  }
  LogAccess(setup, s.ctx.in.client_address, s.method, s.target, s.route, status, bytes, s.start);
  return Then::kNext;
}

}  // namespace web
