// Answers that must not leave before a moment (a session change that the
// other processes sharing the store learn of a moment later), held without
// a worker: one thread of the dispatcher's own runs each job at its time,
// and the job only hands the answer on. At most one job per request in
// flight.
#ifndef KORVO_WEB_ANSWER_HOLD_H_
#define KORVO_WEB_ANSWER_HOLD_H_

#include <chrono>
#include <cstdint>
#include <functional>

namespace web {

// Runs job at `at` (at once from the hold's thread when that has passed).
// job must be quick and must not throw.
void RunAt(std::chrono::steady_clock::time_point at, std::function<void()> job);

// Jobs waiting now, for figures and tests.
int64_t AnswersHeld();

}  // namespace web

#endif  // KORVO_WEB_ANSWER_HOLD_H_
