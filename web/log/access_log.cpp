#include "web/log/access_log.h"

#include <cctype>
#include <cstdio>

#include "base/line.h"
#include "web/log/log.h"

namespace web {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The parameter name as a form decodes it, in lower case.
std::string DecodedName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '+') c = ' ';
    if (c == '%' && i + 2 < name.size() && HexValue(name[i + 1]) >= 0 &&
        HexValue(name[i + 2]) >= 0) {
      c = static_cast<char>(HexValue(name[i + 1]) * 16 + HexValue(name[i + 2]));
      i += 2;
    }
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool Secret(std::string_view name) {
  const std::string n = DecodedName(name);
  for (const char* word : {"pass", "pwd", "secret", "token"}) {
    if (n.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string MaskTarget(std::string_view target) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, q + 1));
  std::string_view query = target.substr(q + 1);
  bool first = true;
  while (true) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!first) out += '&';
    first = false;
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && Secret(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1));
      out += "***";
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::string AccessLine(const AccessEntry& e, std::time_t when) {
  std::string line = "{\"time\":\"" + Rfc3339Local(when) + "\",\"client\":";
  AppendLogString(line, e.client);
  line += ",\"method\":";
  AppendLogString(line, e.method);
  line += ",\"path\":";
  AppendLogString(line, MaskTarget(e.target));
  char figures[96];
  std::snprintf(figures, sizeof figures, ",\"status\":%d,\"bytes\":%llu,\"duration_ms\":%.3f",
                e.status, static_cast<unsigned long long>(e.bytes), e.seconds * 1000.0);
  line += figures;
  line += ",\"route\":";
  AppendLogString(line, e.route);
  line += "}";
  return line;
}

AccessLog::AccessLog(int fd, size_t max_queued_bytes)
    : fd_(fd), max_queued_bytes_(max_queued_bytes), writer_([this] { loop(); }) {}

AccessLog::~AccessLog() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  ready_.notify_one();
  writer_.join();
}

void AccessLog::Record(const AccessEntry& entry) {
  std::string line = AccessLine(entry, std::time(nullptr));
  {
    std::lock_guard lock(mu_);
    if (queued_bytes_ + line.size() > max_queued_bytes_) {
      ++dropped_;
      return;
    }
    queued_bytes_ += line.size();
    queue_.push_back(std::move(line));
  }
  ready_.notify_one();
}

uint64_t AccessLog::Dropped() {
  std::lock_guard lock(mu_);
  return dropped_;
}

void AccessLog::loop() {
  std::unique_lock lock(mu_);
  while (true) {
    ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything written
    std::deque<std::string> batch;
    batch.swap(queue_);
    queued_bytes_ = 0;
    lock.unlock();
    for (const std::string& line : batch) base::WriteLine(fd_, line);
    lock.lock();
  }
}

}  // namespace web
