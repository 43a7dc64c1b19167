// The request pipeline on parsed requests, without sockets: order of the
// checks, session handling, the answers after a handler, faults.
#include "web/dispatch/dispatcher.h"
#include "web/session/memory_store.h"

#include <deque>
#include <future>
#include <stdexcept>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

// Exported (this test links with -rdynamic) so that its name shows in a
// backtrace of the throw.
extern "C" [[gnu::noinline]] void korvo_test_throw_site() {
  throw std::runtime_error("it broke <here>");
}

namespace web {
namespace {

namespace http = boost::beast::http;

class TestController : public Controller {
 public:
  void Json() { Ctx().ServeJson(boost::json::value{{"b", 1}, {"a", "x<y"}}); }
  void Nothing() {}
  void StatusOnly() { Ctx().SetStatus(403); }
  void Throw() {
    Ctx().SetStatus(409);
    korvo_test_throw_site();
  }
  void ThrowNoStatus() { throw 42; }
  void Echo() {
    Ctx().ServeJson(boost::json::value{
        {"table", Ctx().Param(":table")}, {"q", Ctx().Param("q")}, {"body", Ctx().Body()}});
  }
  void Login() {
    Ctx().SessionSet("user_id", Ctx().Param("who"));
    Ctx().SetStatus(200);
  }
  void Whoami() {
    auto v = Ctx().SessionGet("user_id");
    Ctx().WriteText(200, "text/plain", v.value_or("<none>"));
  }
  void Renew() {
    Ctx().SessionRegenerate();
    Ctx().SetStatus(204);
  }
  void Put() override { Ctx().WriteText(200, "text/plain", "put"); }
  static inline int later_runs = 0;
  void Later() {
    Ctx().AfterAnswer([] { ++later_runs; });
    Ctx().WriteText(200, "text/plain", "now");
  }
  // Finishes on another thread, as a handler waiting for the hash gate does.
  void Suspended() {
    Context::Resume resume = Ctx().Suspend();
    std::thread([this, resume] {
      resume([this] {
        Ctx().SessionSet("user_id", "resumed");
        Ctx().SetHeader("Retry-After", "7");
        Ctx().WriteText(200, "text/plain", "later");
      });
    }).detach();
  }
  // Resumed before the handler has returned: the rest waits for that.
  void ResumedAtOnce() {
    Context::Resume resume = Ctx().Suspend();
    resume([this] { Ctx().WriteText(200, "text/plain", returned_ ? "after" : "before"); });
    returned_ = true;
  }
  void SuspendedAndDropped() { (void)Ctx().Suspend(); }
  // Hands its Resume to the test, which calls it when it likes.
  static inline Context::Resume parked;
  void Parked() {
    Ctx().AfterAnswer([] { ++later_runs; });
    parked = Ctx().Suspend();
  }
  void SuspendedThenThrow() {
    parked = Ctx().Suspend();
    throw std::runtime_error("after suspending");
  }
  bool returned_ = false;
  void LaterThenThrow() {
    Ctx().AfterAnswer([] { ++later_runs; });
    throw std::runtime_error("after registering");
  }
};

RouteRecord R(std::string pattern, std::string method, void (TestController::*fn)()) {
  return Route<TestController>("TestController", "h", std::move(pattern), std::move(method), fn);
}

DispatchSetup MakeSetup(AppConfig config, SessionStore* sessions) {
  DispatchSetup setup;
  setup.config = std::move(config);
  setup.sessions = sessions;
  Namespace v1("/v1");
  v1.Add(Namespace("/t")
             .Before([](Context& ctx) {
               if (!ctx.SessionGet("user_id")) ctx.Abort(401);
             })
             .Include({R("/:table", "GET", &TestController::Echo)}));
  v1.Add(Namespace("/x").Include({
      R("/json", "GET", &TestController::Json),
      R("/nothing", "GET", &TestController::Nothing),
      R("/status", "GET", &TestController::StatusOnly),
      R("/throw", "GET", &TestController::Throw),
      R("/throw2", "GET", &TestController::ThrowNoStatus),
      R("/echo/:table", "POST", &TestController::Echo),
      R("/login", "POST", &TestController::Login),
      R("/whoami", "GET", &TestController::Whoami),
      R("/renew", "POST", &TestController::Renew),
      R("/later", "GET", &TestController::Later),
      R("/later-throw", "GET", &TestController::LaterThenThrow),
      R("/suspended", "GET", &TestController::Suspended),
      R("/resumed-at-once", "GET", &TestController::ResumedAtOnce),
      R("/dropped", "GET", &TestController::SuspendedAndDropped),
      R("/parked", "GET", &TestController::Parked),
      R("/suspend-throw", "GET", &TestController::SuspendedThenThrow),
  }));
  setup.router.Add(v1);
  return setup;
}

AppConfig Deployment(std::string run_mode = "prod") {
  AppConfig c;
  c.run_mode = std::move(run_mode);
  c.session_on = true;
  c.copy_request_body = true;
  c.auto_render = false;
  return c;
}

Request Req(std::string method, std::string target, std::string body = "",
            std::string content_type = "") {
  Request req;
  // Setting the method as text lets a test send verbs that Beast does not know, such as "FOO" or
  // lower-case "get".
  req.method_string(method);
  req.target(target);
  req.version(11);
  if (!content_type.empty()) req.set(http::field::content_type, content_type);
  req.body() = std::move(body);
  req.prepare_payload();
  return req;
}

std::string CookieOf(const Response& res) {
  std::string v(res[http::field::set_cookie]);
  // For "korvo_session=abc; Path=/" this gives "abc": eq is 13 and semi is 17, so the count is 17
  // - 13 - 1 = 3. An answer without the cookie gives an empty string.
  auto eq = v.find('=');
  auto semi = v.find(';');
  if (eq == std::string::npos) return {};
  return v.substr(eq + 1, semi - eq - 1);
}

class WebDispatcherTest : public testing::Test {
 protected:
  Response Run(Request req) { return Dispatch(setup_, req); }

  MemorySessionStore store_;
  // Declared after store_, whose address it holds: members are built in this order and destroyed
  // in reverse, so the store is there for as long as the setup.
  DispatchSetup setup_ = MakeSetup(Deployment(), &store_);
};

TEST_F(WebDispatcherTest, ErrorAnswersBeforeRouting) {
  struct Case {
    Request req;
    int status;
  } cases[] = {
      {Req("FOO", "/v1/x/json"), 405},
      {Req("get", "/v1/x/json"), 405},
      {Req("GET", "/v1/%zz"), 400},
      {Req("GET", "*"), 400},
      {Req("GET", "/nowhere"), 404},
      {Req("HEAD", "/v1/x/json"), 404},
      {Req("OPTIONS", "/v1/x/json"), 404},
      {Req("POST", "/v1/x/echo/t?a=%zz"), 500},
      {Req("POST", "/v1/x/echo/t", "a=%zz", "application/x-www-form-urlencoded"), 500},
      {Req("POST", "/nowhere", "a=%zz", "application/x-www-form-urlencoded; charset=utf-8"), 500},
  };
  for (auto& c : cases) {
    const bool head = c.req.method() == http::verb::head;
    std::string what = std::string(c.req.method_string()) + " " + std::string(c.req.target());
    Response res = Run(std::move(c.req));
    EXPECT_EQ(res.result_int(), static_cast<unsigned>(c.status)) << what;
    EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8") << what;
    if (!head) {
      EXPECT_NE(res.body().find(std::to_string(c.status)), std::string::npos) << what;
    }
  }
}

TEST_F(WebDispatcherTest, AbsoluteFormTargetIsRouted) {
  Response res = Run(Req("POST", "http://127.0.0.1:8080//v1/x/echo/t?q=1"));
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), R"({"table":"t","q":"1","body":""})");
}

TEST_F(WebDispatcherTest, BadQueryOnGetIsIgnored) {
  Response res = Run(Req("GET", "/v1/x/json?a=%zz"));
  EXPECT_EQ(res.result_int(), 200u);
}

TEST_F(WebDispatcherTest, JsonAnswerCompactInProdIndentedElsewhere) {
  Response res = Run(Req("GET", "/v1/x/json"));
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res[http::field::content_type], "application/json; charset=utf-8");
  EXPECT_EQ(res.body(), R"({"b":1,"a":"x\u003cy"})");
  EXPECT_EQ(res[http::field::content_length], std::to_string(res.body().size()));
  EXPECT_EQ(res[http::field::server], "");

  // "Dev" is indented like the other two, yet gets no Server header: that check wants exactly
  // "dev".
  for (const char* mode : {"dev", "Dev", "test"}) {
    DispatchSetup setup = MakeSetup(Deployment(mode), &store_);
    Request req = Req("GET", "/v1/x/json");
    Response r = Dispatch(setup, req);
    EXPECT_EQ(r.body(), "{\n  \"b\": 1,\n  \"a\": \"x\\u003cy\"\n}") << mode;
    EXPECT_EQ(r[http::field::server], std::string(mode) == "dev" ? "korvo-ws" : "") << mode;
  }
}

TEST_F(WebDispatcherTest, ParamsFromPathQueryFormAndBody) {
  Response res = Run(Req("POST", "//v1/x//echo/my%20table/?q=from+query&q=second",
                         "q=from+form&x=1", "application/x-www-form-urlencoded"));
  EXPECT_EQ(res.body(), R"({"table":"my table","q":"from query","body":"q=from+form\u0026x=1"})");
  res = Run(Req("POST", "/v1/x/echo/t", "q=from+form", "application/x-www-form-urlencoded"));
  EXPECT_EQ(res.body(), R"({"table":"t","q":"from form","body":"q=from+form"})");
  // A JSON body is no form.
  res = Run(Req("POST", "/v1/x/echo/t", R"({"q":1})", "application/json"));
  EXPECT_EQ(res.body(), R"({"table":"t","q":"","body":"{\"q\":1}"})");
}

TEST_F(WebDispatcherTest, BodyIsKeptOnlyWithCopyRequestBody) {
  AppConfig c = Deployment();
  c.copy_request_body = false;
  DispatchSetup setup = MakeSetup(c, &store_);
  Request req = Req("POST", "/v1/x/echo/t", "raw");
  EXPECT_EQ(Dispatch(setup, req).body(), R"({"table":"t","q":"","body":""})");
}

TEST_F(WebDispatcherTest, MethodOverrideOnPost) {
  Response res = Run(Req("POST", "/v1/x/echo/t?_method=PUT"));
  EXPECT_EQ(res.body(), "put");
  // TestController overrides nothing for DELETE, so the call ends in a 405, in plain text and not
  // as the HTML page that an unknown method gets.
  res = Run(Req("POST", "/v1/x/echo/t", "_method=DELETE", "application/x-www-form-urlencoded"));
  EXPECT_EQ(res.result_int(), 405u);
  EXPECT_EQ(res.body(), "Method Not Allowed");
  EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
  // The value is matched with case: lower-case "put" is no override, and Echo runs as for a plain
  // POST.
  res = Run(Req("POST", "/v1/x/echo/t?_method=put"));
  EXPECT_EQ(res.body(), R"({"table":"t","q":"","body":""})");
}

TEST_F(WebDispatcherTest, UnansweredHandlers) {
  Response res = Run(Req("GET", "/v1/x/nothing"));
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), "");
  EXPECT_EQ(res[http::field::content_length], "0");
  res = Run(Req("GET", "/v1/x/status"));
  EXPECT_EQ(res.result_int(), 403u);
  EXPECT_EQ(res.body(), "");

  AppConfig c = Deployment();
  // With auto_render on, a handler that neither writes nor sets a status is a fault, 500; a status
  // alone, 403, still counts as an answer.
  c.auto_render = true;
  DispatchSetup setup = MakeSetup(c, &store_);
  Request req = Req("GET", "/v1/x/nothing");
  EXPECT_EQ(Dispatch(setup, req).result_int(), 500u);
  req = Req("GET", "/v1/x/status");
  EXPECT_EQ(Dispatch(setup, req).result_int(), 403u);
}

TEST_F(WebDispatcherTest, FaultsAreCaught) {
  testing::internal::CaptureStderr();
  Response res = Run(Req("GET", "/v1/x/throw"));
  // The 409 set before the throw stays, while the handler that set none gets 500 below. In run
  // mode prod the body is empty and the text of the fault goes to the log.
  EXPECT_EQ(res.result_int(), 409u);
  EXPECT_EQ(res.body(), "");
  res = Run(Req("GET", "/v1/x/throw2"));
  EXPECT_EQ(res.result_int(), 500u);
  EXPECT_EQ(res.body(), "");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("/v1/x/throw"), std::string::npos) << log;
  EXPECT_NE(log.find("it broke <here>"), std::string::npos) << log;
  // The backtrace is the throw's, not the catcher's unwound stack.
  EXPECT_NE(log.find("korvo_test_throw_site"), std::string::npos) << log;

  DispatchSetup dev = MakeSetup(Deployment("dev"), &store_);
  testing::internal::CaptureStderr();
  Request req = Req("GET", "/v1/x/throw");
  res = Dispatch(dev, req);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(res.result_int(), 409u);
  EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(res.body().find("it broke &lt;here&gt;"), std::string::npos) << res.body();
}

TEST_F(WebDispatcherTest, FiltersSeeTheNormalisedPath) {
  // The last target has more segments than the namespace's one route, "/:table", and still gets
  // 401 from the filter, not 404. /v1/tx below is outside, because the prefix has to end at a
  // segment border.
  for (const char* target : {"/v1/t", "/v1/t/", "/v1/t/x", "//v1//t//x", "/v1/t/x/y/z"}) {
    Response res = Run(Req("GET", target));
    EXPECT_EQ(res.result_int(), 401u) << target;
    EXPECT_EQ(res.body(), "") << target;
  }
  EXPECT_EQ(Run(Req("GET", "/v1/tx")).result_int(), 404u);
}

TEST_F(WebDispatcherTest, SessionsStartOnlyWhenTheyHoldAValue) {
  Response res = Run(Req("GET", "/v1/x/whoami"));
  EXPECT_EQ(res.body(), "<none>");
  // Reading a missing value makes neither a cookie nor a store entry; the login below is the first
  // to write one.
  EXPECT_EQ(res[http::field::set_cookie], "");
  EXPECT_EQ(store_.Held(), 0);

  res = Run(Req("POST", "/v1/x/login?who=ann"));
  std::string cookie(res[http::field::set_cookie]);
  std::string id = CookieOf(res);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(cookie, "korvo_session=" + id + "; Path=/; HttpOnly; SameSite=Lax");
  EXPECT_EQ(store_.Held(), 1);

  Request req = Req("GET", "/v1/x/whoami");
  req.set(http::field::cookie, "other=1; korvo_session=" + id);
  res = Run(std::move(req));
  EXPECT_EQ(res.body(), "ann");
  EXPECT_EQ(res[http::field::set_cookie], "");

  req = Req("GET", "/v1/t/users");
  req.set(http::field::cookie, "korvo_session=" + id);
  EXPECT_EQ(Run(std::move(req)).result_int(), 200u);
}

TEST_F(WebDispatcherTest, UnknownSessionIdIsNotAdopted) {
  // Has the length of a real id, 32, but the store never issued it. The login has to get a new id
  // and leave nothing stored under this one.
  const std::string planted = "0123456789abcdef0123456789abcdef";
  Request req = Req("POST", "/v1/x/login?who=mallory");
  req.set(http::field::cookie, "korvo_session=" + planted);
  Response res = Run(std::move(req));
  std::string id = CookieOf(res);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_NE(id, planted);
  EXPECT_EQ(store_.Find(planted).value, nullptr);
}

TEST_F(WebDispatcherTest, RegenerateSendsTheNewCookie) {
  Response res = Run(Req("POST", "/v1/x/login?who=ann"));
  std::string old = CookieOf(res);
  Request req = Req("POST", "/v1/x/renew");
  req.set(http::field::cookie, "korvo_session=" + old);
  res = Run(std::move(req));
  std::string fresh = CookieOf(res);
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(store_.Find(old).value, nullptr);
  ASSERT_NE(store_.Find(fresh).value, nullptr);
  EXPECT_EQ(store_.Find(fresh).value->Get("user_id"), "ann");
}

TEST_F(WebDispatcherTest, SessionUseWithSessionsOffIs500) {
  AppConfig c = Deployment();
  c.session_on = false;
  DispatchSetup setup = MakeSetup(c, nullptr);
  // The first target reads the session in the handler, the second in the filter; both faults end
  // in an empty 500. /v1/x/json below uses no session and is served as usual.
  for (const char* target : {"/v1/x/whoami", "/v1/t/users"}) {
    Request req = Req("GET", target);
    Response res = Dispatch(setup, req);
    EXPECT_EQ(res.result_int(), 500u) << target;
    EXPECT_EQ(res.body(), "") << target;
  }
  Request req = Req("GET", "/v1/x/json");
  EXPECT_EQ(Dispatch(setup, req).result_int(), 200u);

  // A fault like any other: in run mode dev the answer is the fault page.
  AppConfig dev = Deployment("dev");
  dev.session_on = false;
  DispatchSetup dev_setup = MakeSetup(dev, nullptr);
  Request whoami = Req("GET", "/v1/x/whoami");
  Response res = Dispatch(dev_setup, whoami);
  EXPECT_EQ(res.result_int(), 500u);
  EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(res.body().find("SessionOn"), std::string::npos) << res.body();
}

TEST_F(WebDispatcherTest, HeadKeepsTheLengthWithoutTheBody) {
  Response res = Run(Req("HEAD", "/nowhere"));
  EXPECT_EQ(res.result_int(), 404u);
  EXPECT_EQ(res.body(), "");
  // The header still gives the length of the error page that was left out; 0 would mean that it
  // was computed after the body had been dropped.
  EXPECT_NE(res[http::field::content_length], "0");
}

TEST_F(WebDispatcherTest, AfterAnswerRunsOnlyOnceTheCallerHasTheAnswer) {
  // The second target throws after registering; its function must survive the fault and still come
  // out in the list.
  for (const char* target : {"/v1/x/later", "/v1/x/later-throw"}) {
    SCOPED_TRACE(target);
    TestController::later_runs = 0;
    AfterAnswerList after;
    Request req = Req("GET", target);
    Response res = Dispatch(setup_, req, &after);
    // Dispatch only hands the functions over; RunAfterAnswer calls them and empties the list, so
    // that none is left to run twice.
    EXPECT_EQ(TestController::later_runs, 0);
    ASSERT_EQ(after.size(), 1u);
    RunAfterAnswer(after);
    EXPECT_EQ(TestController::later_runs, 1);
    EXPECT_TRUE(after.empty());
  }
  // Without a list they run before Dispatch returns.
  TestController::later_runs = 0;
  EXPECT_EQ(Run(Req("GET", "/v1/x/later")).body(), "now");
  EXPECT_EQ(TestController::later_runs, 1);
}

TEST_F(WebDispatcherTest, SuspendedHandlerAnswersOnceResumed) {
  // Run passes no channel, so Dispatch has to wait here until the handler's thread has resumed,
  // and res is complete when it returns.
  Response res = Run(Req("GET", "/v1/x/suspended"));
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body(), "later");
  EXPECT_EQ(res["Retry-After"], "7");
  // The session written after the resume is the one the cookie names.
  const std::string cookie = CookieOf(res);
  ASSERT_FALSE(cookie.empty());
  auto [session, err] = store_.Find(cookie);
  ASSERT_FALSE(err);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->Get("user_id").value_or(""), "resumed");
}

TEST_F(WebDispatcherTest, ResumeBeforeTheHandlerReturnsWaitsForIt) {
  EXPECT_EQ(Run(Req("GET", "/v1/x/resumed-at-once")).body(), "after");
}

TEST_F(WebDispatcherTest, SuspendedHandlerFaults) {
  // Never resumed: a fault, answered 500.
  EXPECT_EQ(Run(Req("GET", "/v1/x/dropped")).result_int(), 500);
  // Thrown after suspending: answered at once; the late Resume runs nothing.
  EXPECT_EQ(Run(Req("GET", "/v1/x/suspend-throw")).result_int(), 500);
  bool ran = false;
  // The request has been answered by now, so the function passed in must be dropped, not run.
  TestController::parked([&ran] { ran = true; });
  TestController::parked = nullptr;
  EXPECT_FALSE(ran);
}

// With a connection's hooks, the worker is free while the handler waits:
// RunOnWorker returns, and the answer comes through done from the job that the
// Resume posts.
TEST_F(WebDispatcherTest, SuspendedHandlerHoldsNoWorker) {
  std::deque<std::function<void()>> jobs;
  std::promise<std::pair<Response, AfterAnswerList>> answered;
  ConnectionHooks channel;
  channel.post = [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); };
  channel.done = [&answered](Response res, AfterAnswerList after) {
    answered.set_value({std::move(res), std::move(after)});
  };

  Request req = Req("GET", "/v1/x/parked");
  AnswerBeforeWorker t = RunUntilWorker(setup_, req);
  ASSERT_TRUE(t.for_worker);
  AfterAnswerList after;
  EXPECT_FALSE(RunOnWorker(std::move(t.for_worker), &after, &channel));
  ASSERT_TRUE(TestController::parked);
  EXPECT_TRUE(jobs.empty());

  // Another request is served meanwhile.
  EXPECT_EQ(Run(Req("GET", "/v1/x/json")).result_int(), 200);

  TestController::parked([] {});
  TestController::parked = nullptr;
  ASSERT_EQ(jobs.size(), 1u);
  jobs.front()();
  auto [res, later] = answered.get_future().get();
  // Nothing answered: the handler's status stays, as it would unsuspended.
  EXPECT_EQ(res.result_int(), 200);
  // What the first part registered comes with the answer, unrun.
  TestController::later_runs = 0;
  EXPECT_EQ(later.size(), 1u);
  RunAfterAnswer(later);
  EXPECT_EQ(TestController::later_runs, 1);
}

}  // namespace
}  // namespace web
