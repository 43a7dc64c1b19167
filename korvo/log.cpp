#include "korvo/log_internal.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "base/line.h"
#include "base/log_text.h"

namespace korvo::internal {

void Log(std::initializer_list<std::string_view> items) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  int n = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // A statement or value can be as long as a request body and can hold
  // line breaks: each item is capped and escaped, so one request neither
  // floods the log nor writes a line that looks like another.
  std::vector<std::string> safe;
  safe.reserve(items.size());
  size_t size = static_cast<size_t>(n);
  for (std::string_view item : items) {
    safe.push_back(base::LogText(item));
    size += safe.back().size() + 1;
  }
  std::string line;
  line.reserve(size);
  line.append(stamp, static_cast<size_t>(n));
  bool first = true;
  for (const std::string& item : safe) {
    if (!first) line.push_back(' ');
    first = false;
    line.append(item);
  }
  base::WriteLine(STDERR_FILENO, line);
}

base::Error NoHandleError(std::string_view table) {
  return base::Error(base::Code::kInvalid,
                     "sql: no database handle for table " + std::string(table));
}

void LogFailed(const base::Error& err, std::string_view statement) {
  Log(err.text());
  Log(statement);
}

}  // namespace korvo::internal
