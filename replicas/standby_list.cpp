#include "replicas/standby_list.h"

#include <libpq-fe.h>

#include <map>
#include <memory>

namespace replicas {
namespace {

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    pieces.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return pieces;
    start = comma + 1;
  }
}

// A key/value pair in libpq's quoting.
std::string Pair(const std::string& key, const std::string& value) {
  std::string out = key + "='";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "' ";
}

// The i-th entry of a list of one (shared) or n entries; "" for none.
std::string Entry(const std::vector<std::string>& list, size_t i) {
  if (list.empty()) return "";
  return list.size() == 1 ? list[0] : list[i];
}

}  // namespace

base::Result<std::vector<StandbyTarget>> SplitStandbys(const std::string& params) {
  char* message = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
      PQconninfoParse(params.c_str(), &message), &PQconninfoFree);
  if (!options) {
    std::string text = message != nullptr ? message : "out of memory";
    PQfreemem(message);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return {{}, base::Error("ReadParams: " + text)};
  }
  std::map<std::string, std::vector<std::string>> lists;  // host, hostaddr, port
  std::string rest;
  bool connect_timeout = false, user_timeout = false;
  for (PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    std::string key = o->keyword;
    if (key == "host" || key == "hostaddr" || key == "port") {
      lists[key] = SplitCommas(o->val);
    } else {
      rest += Pair(key, o->val);
      connect_timeout = connect_timeout || key == "connect_timeout";
      user_timeout = user_timeout || key == "tcp_user_timeout";
    }
  }
  // A standby that stops answering must cost a read no more than a bound:
  // the read then goes to the primary.
  if (!connect_timeout) rest += Pair("connect_timeout", "2");
  if (!user_timeout) rest += Pair("tcp_user_timeout", "10000");
  size_t n = 1;
  for (const char* key : {"host", "hostaddr"}) {
    if (lists.count(key)) n = std::max(n, lists[key].size());
  }
  for (const auto& [key, list] : lists) {
    if (list.size() != 1 && list.size() != n) {
      return {{},
              base::Error("ReadParams: " + key + " names " + std::to_string(list.size()) +
                          " entries for " + std::to_string(n) + " hosts")};
    }
  }
  std::vector<StandbyTarget> targets;
  for (size_t i = 0; i < n; ++i) {
    std::string host = Entry(lists["host"], i), addr = Entry(lists["hostaddr"], i);
    std::string port = Entry(lists["port"], i);
    std::string one = rest;
    if (!host.empty()) one += Pair("host", host);
    if (!addr.empty()) one += Pair("hostaddr", addr);
    if (!port.empty()) one += Pair("port", port);
    targets.push_back({(host.empty() ? addr : host) + ":" + port, one});
  }
  return {targets, {}};
}

}  // namespace replicas
