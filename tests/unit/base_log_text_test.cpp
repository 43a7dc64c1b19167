#include "base/log_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvo/log_internal.h"
#include "tests/support/stderr_capture.h"
#include "web/log/log.h"

namespace {

TEST(LogText, ControlCharactersAreEscaped) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text, \\ and 'quotes'", "plain text, \\ and 'quotes'"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
      {"esc\x1b[2Jdel\x7f", "esc\\x1b[2Jdel\\x7f"},
      {"nel\xc2\x85 csi\xc2\x9b", "nel\\u0085 csi\\u009b"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
      {"\xc2\xa0 \xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x93",
       "\xc2\xa0 \xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x93"},
      {"cut \xc2", "cut \xc2"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::EscapeForLog(c.in), c.out) << c.in;
}

TEST(LogText, LongTextKeepsItsHeadAndLength) {
  EXPECT_EQ(base::CapForLog(std::string(4096, 'a')), std::string(4096, 'a'));
  EXPECT_EQ(base::CapForLog(std::string(4097, 'a')), std::string(4096, 'a') + " ... [4097 bytes]");
  // A character that would be split at the cut is left out whole.
  std::string euros = "ab";
  for (int i = 0; i < 10; ++i) euros += "\xe2\x82\xac";
  EXPECT_EQ(base::CapForLog(euros, 6), "ab\xe2\x82\xac ... [32 bytes]");
  EXPECT_EQ(base::LogText(std::string(5000, '\n')), [] {
    std::string s;
    for (int i = 0; i < 4096; ++i) s += "\\n";
    return s + " ... [5000 bytes]";
  }());
}

TEST(LogText, EveryLogWriterEscapesAndCaps) {
  const std::string forged = "x\n2026/12/24 00:00:00 [CRIT] forged";
  {
    korvotest::StderrCapture capture;
    korvo::internal::Log({"sql:", forged});
    korvo::internal::Log(std::string(10000, 's'));
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{"sql: x\\n2026/12/24 00:00:00 [CRIT] forged",
                                        std::string(4096, 's') + " ... [10000 bytes]"}));
  }
  // The first capture has ended with its block, so descriptor 2 is restored before it is
  // redirected again. Text() is read here because Lines() would report the unstamped detail line
  // as a failure.
  korvotest::StderrCapture capture;
  web::LogWeb("ERROR", forged, "\n    frame");
  web::LogError(forged + "\x7f\xc2\x85");
  std::string text = capture.Text();
  std::string web_line = text.substr(0, text.find('\n'));
  // The stamp "YYYY/MM/DD HH:MM:SS" takes 19 characters, which are skipped since they vary.
  EXPECT_EQ(web_line.substr(19), " [ERROR] x\\n2026/12/24 00:00:00 [CRIT] forged") << text;
  // The process's own detail follows unchanged.
  size_t frame = text.find("\n    frame\n");
  ASSERT_NE(frame, std::string::npos) << text;
  // 11 is the length of the "\n    frame\n" just found.
  std::string json_line = text.substr(frame + 11);
  EXPECT_NE(json_line.find(R"("message":"x\n2026/12/24 00:00:00 [CRIT] forged\u007f\u0085"})"),
            std::string::npos)
      << json_line;
  // The first newline is also the last character, so the JSON record stays on one line.
  EXPECT_EQ(json_line.find('\n'), json_line.size() - 1);
}

}  // namespace
