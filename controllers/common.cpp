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

korvo::AssRow DecodeRecord(std::string_view body) {
  korvo::AssRow record;
  boost::json::value v = jsonio::ParseLenient(body);
  if (const boost::json::object* o = v.if_object()) {
    for (const auto& m : *o) {
      record.insert_or_assign(std::string(m.key()), m.value());
    }
    // json and jsonb columns take the sender's own text of a value; strings
    // are written by their content, so only the others are kept.
    for (auto& [key, text] : jsonio::MemberTexts(body)) {
      auto it = record.find(key);
      if (it != record.end() && !it->second.is_string()) {
        record.json_text.emplace(key, std::move(text));
      }
    }
  }
  return record;
}

void StdoutLine(std::string_view text) {
  base::WriteLine(STDOUT_FILENO, base::EscapeForLog(text));
}

void StderrLine(std::string_view text) {
  base::WriteLine(STDERR_FILENO, base::LogText(text));
}

}  // namespace controllers
