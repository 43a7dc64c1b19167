// The way of a suspended handler's rest back to the dispatcher: every order
// in which the handler's return and its Resume can come.
#include "web/dispatch/suspension.h"

#include <thread>

#include <gtest/gtest.h>

namespace web {
namespace {

using Do = Suspension::AfterReturn::Do;
using State = Suspension::State;

// A suspension whose late rests are collected.
struct Probe {
  int late_calls = 0;
  bool late_rest_empty = false;
  bool late_ran = false;
  std::shared_ptr<Suspension> s = Suspension::Make([this](HandlerRest rest) {
    ++late_calls;
    late_rest_empty = !rest;
    if (rest) {
      rest();
      late_ran = true;
    }
  });
};

TEST(WebSuspensionTest, OrdersOfReturnAndResume) {
  struct Case {
    const char* name;
    bool resume_first;  // the Resume is called before the handler returns
    bool drop_resume;   // every copy dropped uncalled instead
    bool faulted;       // the handler threw after Suspend
    Do expect_do;
    State expect_state;  // after both happened
    int expect_late_calls;
    bool expect_late_empty;
  };
  const Case cases[] = {
      {"return, then resume", false, false, false, Do::kWait, State::kResumed, 1, false},
      {"resume, then return", true, false, false, Do::kRunRest, State::kResumed, 0, false},
      {"return, then drop", false, true, false, Do::kWait, State::kResumed, 1, true},
      {"drop, then return", true, true, false, Do::kRunRest, State::kResumed, 0, false},
      {"fault, then resume", false, false, true, Do::kAnswer, State::kAbandoned, 0, false},
      {"resume, then fault", true, false, true, Do::kAnswer, State::kAbandoned, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    bool rest_ran = false;
    auto resume = std::make_unique<Context::Resume>(p.s->MakeResume());
    auto act = [&] {
      if (c.drop_resume) {
        resume.reset();
      } else {
        (*resume)([&rest_ran] { rest_ran = true; });
      }
    };
    EXPECT_EQ(p.s->state(), State::kHandlerRunning);
    if (c.resume_first) {
      act();
      EXPECT_EQ(p.s->state(), State::kResumedEarly);
    }
    Suspension::AfterReturn after = p.s->HandlerReturned(c.faulted);
    EXPECT_EQ(after.what, c.expect_do);
    if (after.what == Do::kRunRest) {
      EXPECT_EQ(static_cast<bool>(after.rest), !c.drop_resume);
      if (after.rest) after.rest();
      EXPECT_EQ(rest_ran, !c.drop_resume);
    }
    if (!c.resume_first) act();
    EXPECT_EQ(p.s->state(), c.expect_state);
    EXPECT_EQ(p.late_calls, c.expect_late_calls);
    EXPECT_EQ(p.late_rest_empty, c.expect_late_empty);
    if (c.faulted) {
      EXPECT_FALSE(rest_ran);
    }
  }
}

TEST(WebSuspensionTest, AResumeRunsItsRestOnce) {
  Probe p;
  Context::Resume resume = p.s->MakeResume();
  Context::Resume copy = resume;
  ASSERT_EQ(p.s->HandlerReturned(false).what, Do::kWait);
  int runs = 0;
  resume([&runs] { ++runs; });
  copy([&runs] { ++runs; });
  resume = nullptr;
  copy = nullptr;
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(p.late_calls, 1);
}

TEST(WebSuspensionTest, AbandonedDropsALateRest) {
  Probe p;
  Context::Resume resume = p.s->MakeResume();
  ASSERT_EQ(p.s->HandlerReturned(false).what, Do::kWait);
  p.s->Abandon();
  bool ran = false;
  resume([&ran] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(p.late_calls, 0);
  EXPECT_EQ(p.s->state(), State::kAbandoned);
}

// The Resume from another thread while the handler returns: the rest runs
// exactly once, on one side or the other.
TEST(WebSuspensionTest, ResumeRacingTheReturnRunsTheRestOnce) {
  for (int round = 0; round < 200; ++round) {
    Probe p;
    std::atomic<int> runs{0};
    Context::Resume resume = p.s->MakeResume();
    std::thread other([resume, &runs] { resume([&runs] { ++runs; }); });
    Suspension::AfterReturn after = p.s->HandlerReturned(false);
    other.join();
    if (after.what == Do::kRunRest) after.rest();
    EXPECT_EQ(runs.load(), 1);
  }
}

}  // namespace
}  // namespace web
