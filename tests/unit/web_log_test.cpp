#include "web/log/log.h"

#include <stdlib.h>
#include <time.h>

#include <regex>

#include <gtest/gtest.h>

namespace web {
namespace {

// Runs body with TZ set to zone, then restores the old zone.
template <class F>
void WithZone(const char* zone, F body) {
  const char* old = getenv("TZ");
  // Copied before setenv, which may invalidate the string getenv returned; from here on, old only
  // tells whether TZ was set.
  std::string saved = old ? old : "";
  setenv("TZ", zone, 1);
  tzset();
  body();
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

constexpr std::time_t kChristmasEve = 1798106400;  // 2026-12-24T10:00:00Z

TEST(WebLogTest, TimeIsLocalRfc3339WithOffset) {
  // POSIX TZ offsets count west as positive, so CET-1 is one hour ahead of UTC and 10:00Z reads
  // 11:00+01:00.
  WithZone("CET-1", [] { EXPECT_EQ(Rfc3339Local(kChristmasEve), "2026-12-24T11:00:00+01:00"); });
  WithZone("UTC0", [] { EXPECT_EQ(Rfc3339Local(kChristmasEve), "2026-12-24T10:00:00Z"); });
  WithZone("<-0330>3:30",
           [] { EXPECT_EQ(Rfc3339Local(kChristmasEve), "2026-12-24T06:30:00-03:30"); });
}

TEST(WebLogTest, StructuredLineFormat) {
  WithZone("UTC0", [] {
    EXPECT_EQ(StructuredLine("pq: relation \"x\" does not exist", kChristmasEve),
              R"({"level":"error","time":"2026-12-24T10:00:00Z",)"
              R"("message":"pq: relation \"x\" does not exist"})");
    // An empty message leaves the key out altogether.
    EXPECT_EQ(StructuredLine("", kChristmasEve),
              R"({"level":"error","time":"2026-12-24T10:00:00Z"})");
    EXPECT_EQ(StructuredLine("a<b>&\n", kChristmasEve),
              R"({"level":"error","time":"2026-12-24T10:00:00Z",)"
              R"("message":"a\u003cb\u003e\u0026\n"})");
  });
}

TEST(WebLogTest, LogErrorWritesOneLineToStandardError) {
  testing::internal::CaptureStderr();
  LogError("boom");
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      out, std::regex(
               R"re(\{"level":"error","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)",)re"
               R"re("message":"boom"\}\n)re")))
      << out;
}

}  // namespace
}  // namespace web
