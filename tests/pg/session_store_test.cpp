// The session rules every store follows, run for the memory store and for
// the PostgreSQL store against a real database; then what only the shared
// store does: several processes' stores on one table, the rare writes of the
// last access, and an unreachable database.
#include "sessions/pg_store.h"
#include "sessions/session_key.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/pg_database.h"
#include "tests/support/pgbouncer.h"
#include "tests/support/service.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/wait.h"
#include "tests/support/tcp_proxy.h"
#include "web/session/memory_store.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PgDatabase;
using testsupport::StoreParams;
using testsupport::StoreScalar;
using web::SessionStore;

constexpr char kPlanted[] = "0123456789abcdef0123456789abcdef";

sessions::PgStoreOptions PgOptions(const std::string& params) {
  sessions::PgStoreOptions o;
  o.params = params;
  o.connections = 2;
  return o;
}

sessions::PgStoreOptions CachedOptions(const std::string& params) {
  sessions::PgStoreOptions o = PgOptions(params);
  o.cache_lease = 50ms;
  return o;
}

// Until the change holds on every store sharing the table, as the web
// layer waits before the answer that tells of it goes out.
void WaitHeld(const std::shared_ptr<web::Session>& s) {
  std::this_thread::sleep_until(s->AnswerHeldUntil());
}

// A session with a user saved through store.
std::shared_ptr<web::Session> LogIn(SessionStore& store) {
  auto s = store.Start();
  s->Set("user_id", "ann");
  EXPECT_FALSE(store.Save(s));
  return s;
}

// The session id, read through store, saved again without its user.
void LogOut(SessionStore& store, const std::string& id) {
  auto s = store.Find(id).value;
  ASSERT_NE(s, nullptr);
  s->Delete("user_id");
  ASSERT_FALSE(store.Save(s));
  WaitHeld(s);
}

// Whom store finds in session id: the user, "no user", "no session" or
// "error".
std::string UserIn(SessionStore& store, const std::string& id) {
  auto found = store.Find(id);
  if (found.error) return "error";
  if (!found.value) return "no session";
  return found.value->Get("user_id").value_or("no user");
}

// One store under test, with the idle limit the rules need.
struct StoreKind {
  const char* name;
  std::function<std::unique_ptr<SessionStore>(const PgDatabase&, std::chrono::seconds)> make;
  std::function<void(SessionStore&)> sweep;
};

const StoreKind kKinds[] = {
    {"memory",
     [](const PgDatabase&, std::chrono::seconds idle) -> std::unique_ptr<SessionStore> {
       return std::make_unique<web::MemorySessionStore>(idle, std::chrono::hours(1));
     },
     [](SessionStore& s) { static_cast<web::MemorySessionStore&>(s).Sweep(); }},
    {"postgres",
     [](const PgDatabase& db, std::chrono::seconds idle) -> std::unique_ptr<SessionStore> {
       sessions::PgStoreOptions o = PgOptions(StoreParams(db));
       o.max_idle = idle;
       o.touch_every = 0s;
       return std::make_unique<sessions::PgSessionStore>(o);
     },
     [](SessionStore& s) { EXPECT_FALSE(static_cast<sessions::PgSessionStore&>(s).Sweep()); }},
    // The touch comes at half the idle limit, and the cache keeps a session
    // no longer than until its touch is due.
    {"postgres_cached",
     [](const PgDatabase& db, std::chrono::seconds idle) -> std::unique_ptr<SessionStore> {
       sessions::PgStoreOptions o = CachedOptions(StoreParams(db));
       o.max_idle = idle;
       return std::make_unique<sessions::PgSessionStore>(o);
     },
     [](SessionStore& s) { EXPECT_FALSE(static_cast<sessions::PgSessionStore&>(s).Sweep()); }},
};

class SessionRulesTest : public testing::TestWithParam<StoreKind> {
 protected:
  std::unique_ptr<SessionStore> Make(std::chrono::seconds idle = 3600s) {
    return GetParam().make(db_, idle);
  }
  PgDatabase db_;
};

TEST_P(SessionRulesTest, IdsTheStoreDidNotIssueFindNothing) {
  auto store = Make();
  for (const char* id : {kPlanted, "", "x", "0123456789abcdef0123456789abcde'"}) {
    auto found = store->Find(id);
    EXPECT_EQ(found.value, nullptr) << id;
    EXPECT_FALSE(found.error) << id;
  }
  // Started but not saved: not issued yet.
  auto started = store->Start();
  EXPECT_TRUE(web::IsSessionId(started->id()));
  EXPECT_EQ(store->Find(started->id()).value, nullptr);
}

TEST_P(SessionRulesTest, SavedValuesAreFoundAgain) {
  auto store = Make();
  auto s = store->Start();
  const std::string odd = "it's a \\ \"quote\" \xC3\xA9 \n";
  s->Set("user_id", "");
  s->Set("other", odd);
  ASSERT_FALSE(store->Save(s));
  auto found = store->Find(s->id()).value;
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Get("user_id"), "");
  EXPECT_EQ(found->Get("other"), odd);
  EXPECT_EQ(found->Get("never"), std::nullopt);
  EXPECT_FALSE(found->Changed());
}

TEST_P(SessionRulesTest, ADeleteHoldsForEveryLaterLookup) {
  auto store = Make();
  auto s = store->Start();
  s->Set("user_id", "ann");
  ASSERT_FALSE(store->Save(s));
  auto a = store->Find(s->id()).value;
  ASSERT_NE(a, nullptr);
  a->Delete("user_id");
  ASSERT_FALSE(store->Save(a));
  auto again = store->Find(s->id()).value;
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Get("user_id"), std::nullopt);
  EXPECT_TRUE(again->Empty());
}

TEST_P(SessionRulesTest, RenewMovesTheSessionToAFreshId) {
  auto store = Make();
  auto s = store->Start();
  s->Set("k", "v");
  ASSERT_FALSE(store->Save(s));
  const std::string old = s->id();
  auto found = store->Find(old).value;
  ASSERT_NE(found, nullptr);
  found->Renew();
  found->Set("user_id", "ann");
  ASSERT_FALSE(store->Save(found));
  EXPECT_NE(found->id(), old);
  EXPECT_TRUE(web::IsSessionId(found->id()));
  EXPECT_EQ(store->Find(old).value, nullptr);
  auto fresh = store->Find(found->id()).value;
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->Get("k"), "v");
  EXPECT_EQ(fresh->Get("user_id"), "ann");
}

TEST_P(SessionRulesTest, IdleSessionsAreDiscardedUsedOnesKept) {
  auto store = Make(2s);
  auto idle = store->Start();
  auto busy = store->Start();
  idle->Set("user_id", "a");
  busy->Set("user_id", "b");
  ASSERT_FALSE(store->Save(idle));
  ASSERT_FALSE(store->Save(busy));
  // Use one session until the other has been idle past the limit (asking
  // for that one would count as using it); the one in use stays all along.
  const auto idle_past = std::chrono::steady_clock::now() + 3s;
  bool busy_kept = true;
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    busy_kept = busy_kept && store->Find(busy->id()).value != nullptr;
    return std::chrono::steady_clock::now() >= idle_past;
  }));
  EXPECT_TRUE(busy_kept);
  GetParam().sweep(*store);
  EXPECT_EQ(store->Find(idle->id()).value, nullptr);
  EXPECT_NE(store->Find(busy->id()).value, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Stores, SessionRulesTest, testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PgSessionStoreTest, StoresOnOneTableShareLoginsAndLogouts) {
  PgDatabase db;
  sessions::PgSessionStore one(PgOptions(StoreParams(db)));
  sessions::PgSessionStore two(PgOptions(StoreParams(db)));
  auto s = one.Start();
  s->Set("user_id", "ann");
  ASSERT_FALSE(one.Save(s));
  EXPECT_EQ(StoreScalar(db, "SELECT count(*) FROM korvo_private.korvo_session"), "1");

  auto there = two.Find(s->id()).value;
  ASSERT_NE(there, nullptr);
  EXPECT_EQ(there->Get("user_id"), "ann");
  there->Delete("user_id");
  ASSERT_FALSE(two.Save(there));
  auto back = one.Find(s->id()).value;
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Get("user_id"), std::nullopt);
}

// A logout through one process holds in another that had the session in
// its cache as soon as the logout has been answered; so does a new id at
// login for the old one.
TEST(PgSessionStoreTest, CachedStoresSeeAChangeAtOnce) {
  PgDatabase db;
  sessions::PgSessionStore one(CachedOptions(StoreParams(db)));
  sessions::PgSessionStore two(CachedOptions(StoreParams(db)));
  for (int i = 0; i < 20; ++i) {
    auto s = LogIn(one);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(UserIn(two, s->id()), "ann");
    if (i % 2 == 0) {
      LogOut(one, s->id());
      EXPECT_EQ(UserIn(two, s->id()), "no user") << i;
    } else {
      auto here = one.Find(s->id()).value;
      ASSERT_NE(here, nullptr);
      here->Renew();
      ASSERT_FALSE(one.Save(here));
      WaitHeld(here);
      EXPECT_EQ(UserIn(two, s->id()), "no session") << i;
      EXPECT_EQ(UserIn(two, here->id()), "ann") << i;
    }
  }
}

// The cases where the change feed cannot be trusted: its backend was
// replaced (what it missed meanwhile is unknown), and the link to the
// database is down (no lease). Either way a logout through the other store
// holds at once.
TEST(PgSessionStoreTest, ACachedStoreWithoutItsFeedAsksTheDatabase) {
  PgDatabase db;
  testsupport::TcpProxy link(std::stoi(testsupport::ParamValue(db.params(), "port")));
  const std::string through =
      testsupport::WithParam(StoreParams(db), "port", std::to_string(link.port()));
  sessions::PgSessionStore one(CachedOptions(StoreParams(db)));
  sessions::PgSessionStore two(CachedOptions(through));
  // Logged in, and read through two while its cache may keep it: kept.
  auto cached_login = [&] {
    auto s = LogIn(one);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return two.CacheLeased(); }));
    const int64_t held = two.CacheHeld();
    EXPECT_EQ(UserIn(two, s->id()), "ann");
    EXPECT_EQ(two.CacheHeld(), held + 1);
    return s;
  };

  // The feed's backend ends; the logout comes before the feed listens
  // again, and the lookup after it does: the notification it missed must
  // not leave the session kept.
  auto s = cached_login();
  db.AdminExec(
      "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity"
      " WHERE query LIKE '%pg_listening_channels%' AND pid <> pg_backend_pid()");
  LogOut(one, s->id());
  EXPECT_TRUE(testsupport::WaitUntil([&] { return two.CacheLeased(); }));
  EXPECT_EQ(UserIn(two, s->id()), "no user");

  s = cached_login();
  link.Cut();
  LogOut(one, s->id());
  EXPECT_EQ(UserIn(two, s->id()), "error");
  link.Resume();
  // Back by itself, with the logout seen.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return UserIn(two, s->id()) != "error"; }));
  EXPECT_EQ(UserIn(two, s->id()), "no user");
}

// Through a pooler the feed's LISTEN would sit on server connections that
// other clients share and that take its notifications: the store says so
// once and keeps its cache off, and a logout holds at once.
TEST(PgSessionStoreTest, ACachedStoreThroughAPoolerKeepsItsCacheOff) {
  PgDatabase db;
  testsupport::PgBouncer pooler(StoreParams(db));
  if (pooler.problem() == "pgbouncer is not installed") GTEST_SKIP() << pooler.problem();
  ASSERT_TRUE(pooler.started()) << pooler.problem();
  korvotest::StderrCapture capture;
  sessions::PgSessionStore one(CachedOptions(StoreParams(db)));
  sessions::PgSessionStore two(CachedOptions(pooler.params()));
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return capture.Text().find("session cache off") != std::string::npos; }));
  auto s = LogIn(one);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(UserIn(two, s->id()), "ann");
  EXPECT_FALSE(two.CacheLeased());
  EXPECT_EQ(two.CacheHeld(), 0);
  LogOut(one, s->id());
  EXPECT_EQ(UserIn(two, s->id()), "no user");
  const std::string text = capture.Text();
  EXPECT_EQ(text.find("session cache off"), text.rfind("session cache off")) << text;
}

TEST(PgSessionStoreTest, LookupsWriteTheLastAccessOnlyWhenItIsStale) {
  PgDatabase db;
  sessions::PgSessionStore store(PgOptions(StoreParams(db)));
  auto s = store.Start();
  s->Set("user_id", "ann");
  ASSERT_FALSE(store.Save(s));
  const std::string where =
      " FROM korvo_private.korvo_session WHERE key = '" + sessions::SessionKey(s->id()) + "'";
  const std::string saved = StoreScalar(db, "SELECT last_access" + where);
  for (int i = 0; i < 3; ++i) ASSERT_NE(store.Find(s->id()).value, nullptr);
  EXPECT_EQ(StoreScalar(db, "SELECT last_access" + where), saved);

  StoreScalar(db,
              "UPDATE korvo_private.korvo_session SET last_access = now() - interval '2 minutes'");
  ASSERT_NE(store.Find(s->id()).value, nullptr);
  EXPECT_EQ(StoreScalar(db, "SELECT last_access > now() - interval '1 minute'" + where), "t");
}

TEST(PgSessionStoreTest, AnUnreachableDatabaseIsAnErrorNotAMissingSession) {
  PgDatabase db;
  // The store reaches the database through a link the test can cut.
  testsupport::TcpProxy link(std::stoi(testsupport::ParamValue(db.params(), "port")));
  const std::string through =
      testsupport::WithParam(StoreParams(db), "port", std::to_string(link.port()));
  sessions::PgSessionStore store(PgOptions(through));
  auto s = store.Start();
  s->Set("user_id", "ann");
  ASSERT_FALSE(store.Save(s));

  link.Cut();
  auto lost = store.Find(s->id());
  EXPECT_EQ(lost.value, nullptr);
  EXPECT_TRUE(lost.error);
  auto other = store.Start();
  other->Set("user_id", "bob");
  EXPECT_TRUE(store.Save(other));
  EXPECT_TRUE(store.Ping());

  // Back by itself once the database can be reached again.
  link.Resume();
  auto found = store.Find(s->id());
  EXPECT_FALSE(found.error);
  ASSERT_NE(found.value, nullptr);
  EXPECT_EQ(found.value->Get("user_id"), "ann");
  EXPECT_FALSE(store.Ping());
}

TEST(PgSessionStoreTest, MakesItsTableWhenMissing) {
  PgDatabase db;
  sessions::PgSessionStore store(PgOptions(StoreParams(db)));
  const std::string count =
      "SELECT count(*) FROM pg_tables WHERE schemaname = 'korvo_private'"
      " AND tablename IN ('korvo_session', 'korvo_session_lease')";
  EXPECT_EQ(db.Scalar(count), "0");
  EXPECT_FALSE(store.Ping());
  EXPECT_EQ(db.Scalar(count), "2");
  // Dropped while the store runs: made again on the next use.
  StoreScalar(db, "DROP TABLE korvo_private.korvo_session");
  auto s = store.Start();
  s->Set("user_id", "ann");
  EXPECT_FALSE(store.Save(s));
  EXPECT_NE(store.Find(s->id()).value, nullptr);
}

}  // namespace
