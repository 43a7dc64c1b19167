// The request's way through the dispatcher as a list of named phases, in
// the order phases.cpp runs them (see Phase in request_state_internal.h):
//
//   read -> preflight -> static -> body -> session -> filter -> route -> handler
//        -> save session -> answer -> settle
//
// Each phase is one function that works on the RequestState and tells the
// runner where to go on. The runner stops where a phase needs a worker or
// the handler suspended, and starts again at that phase later.
#ifndef KORVO_WEB_DISPATCH_PHASES_INTERNAL_H_
#define KORVO_WEB_DISPATCH_PHASES_INTERNAL_H_

#include "web/dispatch/request_state_internal.h"

namespace web {

// What a phase tells the runner.
enum class Then {
  kNext,         // on to the following phase
  kMakeAnswer,   // the filters or the handler have answered: on to save session
  kAnswered,     // the response (or file) is made: on to settle
  kNeedsWorker,  // stop here; this phase runs again on a worker
  kSuspended,    // stop here; the handler's rest resumes at this phase
};

// The phases (phases_*.cpp).
Then CheckMethodAndTarget(RequestState& s);
Then AnswerPreflight(RequestState& s);
Then ServeStaticFile(RequestState& s);
Then ReadParameters(RequestState& s);
Then FindSession(RequestState& s);
Then RunFilters(RequestState& s);
Then TakeRoute(RequestState& s);
Then RunHandler(RequestState& s);
Then SaveSession(RequestState& s);
Then BuildAnswer(RequestState& s);
Then SettleRequest(RequestState& s);

// For the head of a streamed answer, which leaves while the handler runs:
// the changed session is stored then (once), and the answer's cookie set.
void StoreChangedSession(RequestState& s);
void SetSessionCookie(const RequestState& s, Response& res);
// The status the handler set, else 200.
int AnswerStatus(const RequestState& s);

// Runs the phases from s.next on; false when it stopped before the end
// (kNeedsWorker, kSuspended).
bool RunPhases(RequestState& s);

// The handler's rest came after the handler returned: runs the phases from
// there on the calling thread, and hands the answer to the hooks' done.
void ContinueWithRest(const std::shared_ptr<RequestState>& s, HandlerRest rest);

}  // namespace web

#endif  // KORVO_WEB_DISPATCH_PHASES_INTERNAL_H_
