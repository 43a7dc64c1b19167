/*
 * Checks that a Log call writes one whole line to standard error, even when threads log at the
 * same time. The capture must exist before the first call.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvo/log_internal.h"
#include "tests/support/stderr_capture.h"

namespace {

TEST(KorvoLog, ItemsJoinedByOneBlank) {
  korvotest::StderrCapture capture;
  korvo::internal::Log("one message");
  // The empty item still gets its separators, hence two blanks in a row.
  korvo::internal::Log({"create file:", "", "no such file"});
  korvo::internal::Log({});
  EXPECT_EQ(capture.Lines(),
            (std::vector<std::string>{"one message", "create file:  no such file", ""}));
}

TEST(KorvoLog, ConcurrentLinesNeverInterleave) {
  korvotest::StderrCapture capture;
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::string body(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) korvo::internal::Log({body, body});
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    // 300 letters, one blank and 300 letters; a mixed line would show a foreign letter or another
    // length.
    ASSERT_EQ(line.size(), 601u);
    char c = line[0];
    EXPECT_EQ(line, std::string(300, c) + " " + std::string(300, c));
  }
}

}  // namespace
