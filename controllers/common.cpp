#include "controllers/common.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "base/line.h"
#include "base/log_text.h"
#include "json/lenient.h"
#include "web/log/log.h"

namespace controllers {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

int64_t statement_timeout_ms = 0;

}  // namespace

void SetStatementTimeout(int64_t milliseconds) { statement_timeout_ms = milliseconds; }

korvo::Db& OpenForRequest(web::Context& ctx) {
  return KeepForRequest(ctx, korvo::Open(Env("driverdb"), Env("paramsdb")));
}

korvo::Db& KeepForRequest(web::Context& ctx, korvo::Db opened) {
  auto db = std::make_shared<korvo::Db>(std::move(opened));
  db->SetStatementTimeout(statement_timeout_ms);
  ctx.AfterAnswer([db] { db->Close(); });
  // A client that has gone wants no answer: its statement stops, and its
  // worker and connection are free for others.
  ctx.OnDeparture([cancel = db->CancelHandle()] { cancel->Cancel(); });
  return *db;
}

boost::json::value ErrorObject(const korvo::Error& err) {
  return boost::json::object{{"error", err.text()}};
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

korvo::AssRow DecodeRecord(std::string_view body, jsonio::Charge charge) {
  korvo::AssRow record;
  jsonio::DecodeBound bound(body.size(), std::move(charge));
  boost::json::value v = jsonio::ParseLenient(body, bound);
  boost::json::object* o = v.if_object();
  if (o == nullptr) return record;
  for (auto& m : *o) {
    // The keys are held twice from here on, in the record and in the values.
    if (!bound.Take(m.key().size() + 64)) return korvo::AssRow();
    record.insert_or_assign(std::string(m.key()), std::move(m.value()));
  }
  // json and jsonb columns take the sender's own text of a value; strings
  // are written by their content, so only the others are kept.
  auto texts = jsonio::NonStringMemberTexts(body, bound);
  if (!texts) return korvo::AssRow();
  for (auto& [key, text] : *texts) {
    auto it = record.find(key);
    if (it != record.end() && !it->second.is_string()) {
      record.json_text.emplace(key, std::move(text));
    }
  }
  return record;
}

jsonio::Charge BodyCharge(web::Context& ctx) {
  return [&ctx](uint64_t more) { return ctx.ChargeBody(more); };
}

void StdoutLine(std::string_view text) { base::WriteLine(STDOUT_FILENO, base::EscapeForLog(text)); }

void StderrLine(std::string_view text) { base::WriteLine(STDERR_FILENO, base::LogText(text)); }

}  // namespace controllers
