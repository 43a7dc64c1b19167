// Hash and Verify of our own strings, alone and under concurrency.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "password/hash_gate.h"
#include "password/phc_string.h"
#include "password/password.h"

namespace password {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kPrefix = "$argon2id$v=19$m=65536,t=3,p=4$";

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

TEST(PasswordHashTest, StringHasTheFixedShape) {
  HashResult hashed = Hash("correct horse battery staple");
  ASSERT_FALSE(hashed.error) << hashed.error.text();
  const std::string& s = hashed.value;
  ASSERT_EQ(s.size(), 97u);
  EXPECT_TRUE(s.starts_with(kPrefix)) << s;
  const std::string_view salt = std::string_view(s).substr(kPrefix.size(), 22);
  const std::string_view tag = std::string_view(s).substr(kPrefix.size() + 23);
  EXPECT_EQ(s[kPrefix.size() + 22], '$');
  EXPECT_EQ(tag.size(), 43u);
  for (char c : std::string(salt) + std::string(tag)) {
    EXPECT_TRUE(IsBase64Char(c)) << s;
  }
}

struct RoundTripCase {
  const char* name;
  std::string_view password;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, OwnStringVerifiesOnlyWithItsPassword) {
  const std::string password(GetParam().password);
  HashResult hashed = Hash(password);
  ASSERT_FALSE(hashed.error) << hashed.error.text();
  VerifyResult right = Verify(password, hashed.value);
  EXPECT_FALSE(right.error) << right.error.text();
  EXPECT_TRUE(right.value);
  VerifyResult wrong = Verify(password + "x", hashed.value);
  EXPECT_FALSE(wrong.error) << wrong.error.text();
  EXPECT_FALSE(wrong.value);
}

INSTANTIATE_TEST_SUITE_P(Passwords, RoundTripTest,
                         ::testing::Values(RoundTripCase{"Empty", ""sv},
                                           RoundTripCase{"Ascii", "pw"sv},
                                           RoundTripCase{"InnerNul", "p\0w"sv},
                                           RoundTripCase{"Utf8", "пароль 🔑"sv},
                                           RoundTripCase{"NotUtf8", "\xff\xfe not UTF-8"sv}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PasswordHashTest, LongPasswordRoundTrips) {
  const std::string password(100000, 'a');
  HashResult hashed = Hash(password);
  ASSERT_FALSE(hashed.error) << hashed.error.text();
  EXPECT_TRUE(Verify(password, hashed.value).value);
  EXPECT_FALSE(Verify(password.substr(1), hashed.value).value);
}

TEST(PasswordHashTest, SamePasswordGivesDifferentStrings) {
  HashResult a = Hash("same");
  HashResult b = Hash("same");
  ASSERT_FALSE(a.error) << a.error.text();
  ASSERT_FALSE(b.error) << b.error.text();
  EXPECT_NE(a.value.substr(kPrefix.size(), 22), b.value.substr(kPrefix.size(), 22));
  EXPECT_NE(a.value, b.value);
  EXPECT_TRUE(Verify("same", a.value).value);
  EXPECT_TRUE(Verify("same", b.value).value);
}

TEST(PasswordHashTest, ManyThreadsHashingAtOnceAllSucceed) {
  constexpr int kThreads = 32;
  std::vector<HashResult> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&results, i] { results[i] = Hash("user" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_FALSE(results[i].error) << results[i].error.text() << i;
    EXPECT_TRUE(Verify("user" + std::to_string(i), results[i].value).value);
  }
  EXPECT_GE(internal::GatePeakResidentBytes(), internal::kWorkBufferBytes);
  EXPECT_LE(internal::GatePeakResidentBytes(), internal::TheGateSize().memory_budget_bytes);
}

// Two hundred callers at once, as in a burst of logins: all are served (they
// queue at the gate) and the work memory never grows past the gate's
// buffers. A stored string with small settings keeps the test short; it takes
// a gate slot and a work buffer like any other.
TEST(PasswordHashTest, TwoHundredConcurrentVerifiesQueueAndSucceed) {
  // "pw" hashed by the reference tool: -id -t 1 -k 8 -p 1 -l 32.
  const std::string encoded =
      "$argon2id$v=19$m=8,t=1,p=1$Y2hlYXBzYWx0Y2hlYXA$"
      "mpk0zApd58YMbZH5arGbjUBAU1aE9hfBs9f5I6JvL5Y";
  constexpr int kCallers = 200;
  std::atomic<int> right_matches = 0;
  std::atomic<int> wrong_matches = 0;
  std::atomic<int> errors = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      const bool right = i % 2 == 0;
      VerifyResult r = Verify(right ? "pw" : "wrong", encoded);
      if (r.error) ++errors;
      if (r.value) ++(right ? right_matches : wrong_matches);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(right_matches, kCallers / 2);
  EXPECT_EQ(wrong_matches, 0);
  EXPECT_LE(internal::GatePeakResidentBytes(), internal::TheGateSize().memory_budget_bytes);
}

// Stored strings that need more memory than one work buffer, verified while
// our own hashes run: a share of the budget each, and one larger than the
// whole budget alone, so that the hash memory resident at once never passes
// the larger of the budget and the largest string.
TEST(PasswordHashTest, LargerStringsShareTheMemoryBudget) {
  const std::size_t budget = internal::TheGateSize().memory_budget_bytes;
  const std::uint32_t budget_kib = static_cast<std::uint32_t>(budget / 1024);
  const std::uint32_t sizes_kib[] = {65536 + 1024, budget_kib / 2 + 65536, budget_kib + 65536};
  std::vector<std::string> strings;
  for (std::uint32_t kib : sizes_kib) {
    internal::PhcFields fields;
    fields.params = {internal::Variant::kArgon2id, internal::kVersion13, kib, 1, 4};
    fields.salt.assign(16, 7);
    fields.tag.assign(32, 9);
    strings.push_back(internal::EncodePhc(fields));
  }
  std::atomic<int> errors = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i) {
    threads.emplace_back([&, i] {
      if (i % 2 == 0) {
        if (Hash("pw").error) ++errors;
      } else {
        VerifyResult r = Verify("pw", strings[(i / 2) % strings.size()]);
        if (r.error || r.value) ++errors;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(errors, 0);
  EXPECT_LE(
      internal::GatePeakResidentBytes(),
      std::max<std::size_t>(budget, std::size_t{sizes_kib[2]} * 1024 + (std::size_t{2} << 20)));
}

}  // namespace
}  // namespace password
