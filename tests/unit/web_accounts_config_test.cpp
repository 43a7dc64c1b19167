// The account settings of app.conf: defaults, values and the faults that
// stop the start.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "web/dispatch/app_config.h"

namespace web {
namespace {

namespace fs = std::filesystem;

class AccountsConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "accounts-conf-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }
  AppConfigResult Load(const std::string& text) {
    fs::create_directories(root_ / "conf");
    std::ofstream(root_ / "conf" / "app.conf") << text;
    return LoadAppConfig({root_.string()}, std::nullopt);
  }
  fs::path root_;
};

TEST_F(AccountsConfigTest, DefaultsKeepTodaysAnswers) {
  AppConfigResult r = Load("");
  ASSERT_FALSE(r.error);
  EXPECT_TRUE(r.value.add_user_open);
  EXPECT_FALSE(r.value.access_log);
  EXPECT_EQ(r.value.login_failures_per_login, 10);
  EXPECT_EQ(r.value.login_failures_per_address, 100);
  EXPECT_EQ(r.value.login_failure_window_ms, 15 * 60 * 1000);
  EXPECT_EQ(r.value.login_throttle_entries, 100000);
  EXPECT_TRUE(r.value.trusted_proxies.empty());
}

TEST_F(AccountsConfigTest, Values) {
  AppConfigResult r = Load(
      "AddUserOpen = false\naccesslog = on\nLoginFailuresPerLogin = 0\n"
      "LoginFailuresPerAddress = 7\nLoginFailureWindow = 1h\nLoginThrottleEntries = 500\n"
      "TrustedProxies = 10.0.0.1, 192.168.0.0/16 ::1\n");
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_FALSE(r.value.add_user_open);
  EXPECT_TRUE(r.value.access_log);
  EXPECT_EQ(r.value.login_failures_per_login, 0);
  EXPECT_EQ(r.value.login_failures_per_address, 7);
  EXPECT_EQ(r.value.login_failure_window_ms, 3600 * 1000);
  EXPECT_EQ(r.value.login_throttle_entries, 500);
  EXPECT_EQ(r.value.trusted_proxies.size(), 3u);
}

TEST_F(AccountsConfigTest, FaultsNameTheKey) {
  const char* cases[][2] = {
      {"AddUserOpen = maybe", "AddUserOpen"},
      {"AccessLog = 2", "AccessLog"},
      {"LoginFailuresPerLogin = -1", "LoginFailuresPerLogin"},
      {"LoginFailuresPerAddress = ten", "LoginFailuresPerAddress"},
      {"LoginFailureWindow = 500ms", "LoginFailureWindow"},
      {"LoginFailureWindow = 25h", "LoginFailureWindow"},
      {"LoginThrottleEntries = 10", "LoginThrottleEntries"},
      {"TrustedProxies = 10.0.0.1, proxy.example", "TrustedProxies"},
      {"TrustedProxies = 10.0.0.0/33", "TrustedProxies"},
  };
  for (const auto& c : cases) {
    AppConfigResult r = Load(std::string(c[0]) + "\n");
    ASSERT_TRUE(r.error) << c[0];
    EXPECT_NE(r.error.text().find(c[1]), std::string::npos) << r.error.text();
  }
}

}  // namespace
}  // namespace web
