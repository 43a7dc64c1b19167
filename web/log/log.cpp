#include "web/log/log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/line.h"
#include "base/log_text.h"
#include "json/writer.h"

namespace web {

std::string Rfc3339Local(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken first, so the division works on a positive number: -12600 gives '-', then
  // 12600 / 3600 = 3 and 1800 / 60 = 30, so "-03:30".
  off = std::labs(off);
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return out + buf;
}

std::string StructuredLine(std::string_view message, std::time_t when) {
  std::string line = R"({"level":"error","time":")" + Rfc3339Local(when) + "\"";
  if (!message.empty()) {
    line += ",\"message\":";
    AppendLogString(line, message);
  }
  line += "}";
  return line;
}

void AppendLogString(std::string& line, std::string_view text) {
  // JSON escapes C0 controls already; DEL and the C1 controls, which JSON
  // lets through, get \u escapes too, so no terminal or collector sees them.
  std::string quoted;
  jsonio::AppendString(quoted, base::CapForLog(text));
  for (size_t i = 0; i < quoted.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(quoted[i]);
    unsigned char next = i + 1 < quoted.size() ? static_cast<unsigned char>(quoted[i + 1]) : 0;
    if (c == 0x7F) {
      line += "\\u007f";
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", next);
      line += buf;
      ++i;
    } else {
      line += static_cast<char>(c);
    }
  }
}

void LogError(std::string_view message) {
  base::WriteLine(STDERR_FILENO, StructuredLine(message, std::time(nullptr)));
}

void LogWeb(std::string_view level, std::string_view text, std::string_view detail) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = buf;
  line += " [";
  line.append(level);
  line += "] ";
  line += base::LogText(text);
  line.append(detail);
  base::WriteLine(STDERR_FILENO, line);
}

}  // namespace web
