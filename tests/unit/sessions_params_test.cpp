#include <gtest/gtest.h>

#include "sessions/pg_store.h"

namespace {

TEST(SessionsParamsTest, ConnectTimeoutAddedOnlyWhereNoneIsNamed) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "connect_timeout=2"},
      {"host=db dbname=app", "host=db dbname=app connect_timeout=2"},
      {"host=db connect_timeout=10", "host=db connect_timeout=10"},
      {"postgresql://u@db/app", "postgresql://u@db/app?connect_timeout=2"},
      {"postgresql://u@db/app?sslmode=disable",
       "postgresql://u@db/app?sslmode=disable&connect_timeout=2"},
  };
  for (const auto& c : cases) EXPECT_EQ(sessions::WithConnectTimeout(c.in, 2), c.out) << c.in;
}

}  // namespace
