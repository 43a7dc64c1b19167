// The standbys reads may go to, and which of them serve now.
//
// A thread of its own checks each standby every check_every: it must answer,
// be in recovery (a promoted one no longer replays the primary's writes) and
// have replayed what the primary had written max_lag ago. One that fails is
// left out of Pick until a check passes again; each change of state is
// logged once. Requests that could not use a standby report it (MarkDown),
// so that the next requests do not wait for the next check.
#ifndef KORVO_REPLICAS_STANDBY_SET_H_
#define KORVO_REPLICAS_STANDBY_SET_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "replicas/standby_list.h"

namespace replicas {

struct StandbySetOptions {
  // The primary's parameters (paramsdb), for how far its log has come.
  std::string primary_params;
  std::vector<StandbyTarget> standbys;
  std::chrono::milliseconds max_lag{std::chrono::seconds(30)};
  std::chrono::milliseconds check_every{500};
  // A connect to a standby that does not answer gives up after this.
  int connect_timeout_s = 2;
  // Where a change of state is told (level "INFO" or "WARN", text).
  std::function<void(std::string_view level, const std::string& text)> log;
};

class StandbySet {
 public:
  // Every standby counts as down until its first check has passed; the
  // first check starts at once.
  explicit StandbySet(StandbySetOptions options);
  ~StandbySet();
  StandbySet(const StandbySet&) = delete;
  StandbySet& operator=(const StandbySet&) = delete;

  size_t Size() const { return standbys_.size(); }
  const StandbyTarget& Target(size_t i) const { return options_.standbys[i]; }
  bool Serving(size_t i) const;

  // The next serving standby in turn, or nothing when none serves.
  std::optional<size_t> Pick();
  // A request could not use standby i: it serves no reads until a check
  // passes again.
  void MarkDown(size_t i, const std::string& why);

  // Runs one round of checks now (for tests; the thread runs them anyway).
  void CheckNow();

 private:
  struct State {
    std::atomic<bool> serving{false};
    bool told = false;  // a state has been logged once
    std::string why;
  };
  struct Sample {
    std::chrono::steady_clock::time_point at;
    uint64_t lsn;
  };

  void loop();
  void checkRound();
  // "" when standby i may serve reads, else why not.
  std::string check(size_t i);
  void samplePrimary();
  // How long ago the primary had written what replayed does not hold yet.
  std::chrono::milliseconds lag(uint64_t replayed) const;
  void setState(size_t i, bool serving, const std::string& why);

  const StandbySetOptions options_;
  std::vector<std::unique_ptr<State>> standbys_;
  std::atomic<size_t> next_{0};

  std::mutex check_mu_;  // one round at a time; guards samples_ and the states' text
  std::deque<Sample> samples_;

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread checker_;
};

}  // namespace replicas

#endif  // KORVO_REPLICAS_STANDBY_SET_H_
