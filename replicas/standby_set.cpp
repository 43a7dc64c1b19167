#include "replicas/standby_set.h"

#include "korvo/pg.h"
#include "replicas/lsn.h"

namespace replicas {
namespace {

// The first value of a one-row answer, or "" when there is none.
std::string Value(const korvo::OptionalRows& rows, const char* column) {
  if (!rows || rows->empty()) return "";
  return rows->front().GetString(column);
}

}  // namespace

StandbySet::StandbySet(StandbySetOptions options) : options_(std::move(options)) {
  for (size_t i = 0; i < options_.standbys.size(); ++i) {
    standbys_.push_back(std::make_unique<State>());
  }
  checker_ = std::thread([this] { loop(); });
}

StandbySet::~StandbySet() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  checker_.join();
}

bool StandbySet::Serving(size_t i) const {
  return standbys_[i]->serving.load(std::memory_order_acquire);
}

std::optional<size_t> StandbySet::Pick() {
  const size_t n = standbys_.size();
  const size_t start = next_.fetch_add(1, std::memory_order_relaxed);
  for (size_t k = 0; k < n; ++k) {
    size_t i = (start + k) % n;
    if (Serving(i)) return i;
  }
  return std::nullopt;
}

void StandbySet::MarkDown(size_t i, const std::string& why) {
  std::lock_guard lock(check_mu_);
  setState(i, false, why);
}

void StandbySet::CheckNow() { checkRound(); }

void StandbySet::loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    lock.unlock();
    checkRound();
    lock.lock();
    wake_.wait_for(lock, options_.check_every, [this] { return stopping_; });
  }
}

void StandbySet::checkRound() {
  std::lock_guard lock(check_mu_);
  samplePrimary();
  for (size_t i = 0; i < standbys_.size(); ++i) {
    std::string why = check(i);
    setState(i, why.empty(), why);
  }
}

void StandbySet::samplePrimary() {
  korvo::Db db = korvo::Open("postgres", options_.primary_params);
  auto [rows, err] = db.QueryQuietly("SELECT pg_current_wal_lsn()::text AS lsn");
  // A primary out of reach leaves the lag as last seen: reads fall back to
  // it anyway, and a standby is not blamed for it.
  if (err) return;
  if (auto lsn = ParseLsn(Value(rows, "lsn"))) {
    const auto now = std::chrono::steady_clock::now();
    if (samples_.empty() || samples_.back().lsn != *lsn) samples_.push_back({now, *lsn});
    // The oldest sample is kept while it may still tell a lag past the bound.
    while (samples_.size() > 1 && now - samples_[1].at > options_.max_lag) {
      samples_.pop_front();
    }
  }
}

std::chrono::milliseconds StandbySet::lag(uint64_t replayed) const {
  for (const Sample& s : samples_) {
    if (s.lsn > replayed) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - s.at);
    }
  }
  return std::chrono::milliseconds(0);
}

std::string StandbySet::check(size_t i) {
  korvo::Db db = korvo::Open("postgres", options_.standbys[i].params);
  auto [rows, err] = db.QueryQuietly(
      "SELECT pg_is_in_recovery()::text AS standby, "
      "coalesce(pg_last_wal_replay_lsn(), '0/0')::text AS replayed");
  if (err) return err.text();
  if (Value(rows, "standby") != "true") return "it is not in recovery (promoted?)";
  auto replayed = ParseLsn(Value(rows, "replayed"));
  if (!replayed) return "it tells no replay position";
  if (auto behind = lag(*replayed); behind > options_.max_lag) {
    return "it lags " + std::to_string(behind.count()) + " ms behind the primary";
  }
  return "";
}

void StandbySet::setState(size_t i, bool serving, const std::string& why) {
  State& s = *standbys_[i];
  const bool was = s.serving.exchange(serving, std::memory_order_acq_rel);
  if (s.told && was == serving) return;
  // A standby that serves from the first check on has nothing to report.
  if (!s.told && serving) {
    s.told = true;
    return;
  }
  s.told = true;
  s.why = why;
  if (!options_.log) return;
  const std::string& name = options_.standbys[i].name;
  if (serving) {
    options_.log("INFO", "standby " + name + " serves reads again");
  } else {
    options_.log("WARN", "standby " + name + " serves no reads (" + why +
                             "); they go to paramsdb until it does");
  }
}

}  // namespace replicas
