// Connection parameters shown with their passwords masked.
#include <string>

#include <gtest/gtest.h>

#include "config/params_text.h"

namespace {

TEST(MaskPassword, EveryFormKeepsAllButThePassword) {
  const struct {
    const char* params;
    const char* shown;
  } cases[] = {
      {"host=127.0.0.1 port=5432 user=test dbname=test",
       "host=127.0.0.1 port=5432 user=test dbname=test"},
      {"host=db password=s3cret user=app", "host=db password=******** user=app"},
      {"password = 's3 cr\\'et' host=db", "password = '********' host=db"},
      {"PASSWORD=x", "PASSWORD=********"},
      {"host=db password=", "host=db password=********"},
      {"user='a b' password=p\\ q", "user='a b' password=********"},
      {"postgresql://app:s3cret@db:5432/app?sslmode=disable",
       "postgresql://app:********@db:5432/app?sslmode=disable"},
      {"postgres://app@db/app?password=s3cret&sslmode=disable",
       "postgres://app@db/app?password=********&sslmode=disable"},
      {"postgresql://db/app", "postgresql://db/app"},
      {"host=db password='open", "(not shown: an unclosed quote)"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config::MaskPassword(c.params), c.shown) << c.params;
  }
}

}  // namespace
