#include "controllers/read_db.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "controllers/common.h"
#include "replicas/lsn.h"

namespace controllers {
namespace {

replicas::StandbySet* standbys = nullptr;
std::chrono::milliseconds read_wait{100};

// What the session's reads must see: nothing, a position, or (for a write
// whose position could not be read) everything, which only paramsdb has.
struct ReadAfter {
  bool any = true;
  std::optional<uint64_t> lsn;
};

ReadAfter SessionReadAfter(web::Context& ctx) {
  if (!ctx.HasSession()) return {};
  std::optional<std::string> text = ctx.SessionGet(kReadAfterKey);
  if (!text) return {};
  return {false, replicas::ParseLsn(*text)};
}

std::string ProbeStatement(const ReadAfter& after) {
  std::string caught_up = "true";
  if (after.lsn) {
    caught_up = "coalesce(pg_last_wal_replay_lsn() >= '" + replicas::FormatLsn(*after.lsn) +
                "'::pg_lsn, false)::text";
  }
  return "SELECT pg_is_in_recovery()::text AS standby, " + caught_up + " AS caught_up";
}

korvo::Db& Primary(web::Context& ctx) { return OpenForRequest(ctx); }

// Asks standby i until it has replayed what the session needs, at most the
// read wait; nothing when it cannot serve this read.
std::optional<korvo::Db> CaughtUp(size_t i, const ReadAfter& after) {
  const char* driver = std::getenv("driverdb");
  korvo::Db db = korvo::Open(driver == nullptr ? "" : driver, standbys->Target(i).params);
  const std::string probe = ProbeStatement(after);
  const auto deadline = std::chrono::steady_clock::now() + read_wait;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    auto [rows, err] = db.QueryQuietly(probe);
    if (err) {
      standbys->MarkDown(i, err.text());
      return std::nullopt;
    }
    const korvo::AssRow& row = rows->front();
    if (row.GetString("standby") != "true") {
      standbys->MarkDown(i, "it is not in recovery (promoted?)");
      return std::nullopt;
    }
    if (row.GetString("caught_up") == "true") return db;
    if (std::chrono::steady_clock::now() + pause > deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
  }
}

}  // namespace

void SetReadRouting(replicas::StandbySet* set, std::chrono::milliseconds wait) {
  standbys = set;
  read_wait = wait;
}

korvo::Db& OpenForRead(web::Context& ctx) {
  if (standbys == nullptr) return OpenForRequest(ctx);
  ReadAfter after = SessionReadAfter(ctx);
  if (!after.any && !after.lsn) return Primary(ctx);
  std::optional<size_t> i = standbys->Pick();
  if (!i) return Primary(ctx);
  std::optional<korvo::Db> db = CaughtUp(*i, after);
  if (!db) return Primary(ctx);
  return KeepForRequest(ctx, std::move(*db));
}

void NoteWrite(web::Context& ctx, korvo::Db& db) {
  if (standbys == nullptr || !ctx.HasSession()) return;
  // The insert position is past the write's commit record even when the
  // commit is not flushed yet (synchronous_commit off).
  auto [rows, err] = db.QueryQuietly("SELECT pg_current_wal_insert_lsn()::text AS lsn");
  std::string lsn = err || !rows || rows->empty() ? "" : rows->front().GetString("lsn");
  // Without the position, the session reads from paramsdb until its next write.
  ctx.SessionSet(kReadAfterKey, replicas::ParseLsn(lsn) ? lsn : "paramsdb");
}

}  // namespace controllers
