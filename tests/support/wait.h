// Waiting for a state that can only be observed by asking for it: a backend
// in pg_stat_activity, a port that accepts, a count in /proc.
#ifndef KORVO_TESTS_SUPPORT_WAIT_H_
#define KORVO_TESTS_SUPPORT_WAIT_H_

#include <functional>

namespace testsupport {

// Asks holds() until it returns true or timeout_s passes; its last answer.
// Generous timeouts keep a busy machine from failing a correct test.
bool WaitUntil(const std::function<bool()>& holds, double timeout_s = 30);

}  // namespace testsupport

#endif  // KORVO_TESTS_SUPPORT_WAIT_H_
