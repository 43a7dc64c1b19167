#include "web/dispatch/app_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <boost/beast/core/string.hpp>

#include "config/ini.h"

namespace web {

namespace fs = std::filesystem;

namespace {

std::optional<bool> ParseBool(const std::string& text) {
  for (std::string_view v : {"true", "1", "t", "yes", "on"}) {
    if (boost::beast::iequals(text, v)) return true;
  }
  for (std::string_view v : {"false", "0", "f", "no", "off"}) {
    if (boost::beast::iequals(text, v)) return false;
  }
  return std::nullopt;
}

std::optional<int64_t> ParseInt(const std::string& text) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so the end test is what rejects "80x".
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// "30s", "500ms", "2min", "1h", or a bare number of milliseconds (as
// PostgreSQL reads statement_timeout); at most a day.
std::optional<int64_t> ParseDuration(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0 || digits > 9) return std::nullopt;
  int64_t n = std::stoll(text.substr(0, digits));
  std::string_view unit = std::string_view(text).substr(digits);
  while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
  int64_t scale = 0;
  if (unit.empty() || boost::beast::iequals(unit, "ms"))
    scale = 1;
  else if (boost::beast::iequals(unit, "s"))
    scale = 1000;
  else if (boost::beast::iequals(unit, "min"))
    scale = 60 * 1000;
  else if (boost::beast::iequals(unit, "h"))
    scale = 60 * 60 * 1000;
  else
    return std::nullopt;
  if (n * scale > 24LL * 60 * 60 * 1000) return std::nullopt;
  return n * scale;
}

// Edits (insert, delete, replace, swap of neighbours) from a to b, ignoring
// letter case; stops counting past 3.
size_t Distance(std::string_view a, std::string_view b) {
  auto lower = [](char ch) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  };
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return std::min<size_t>(d[a.size()][b.size()], 3);
}

// A warning for every key of the file that is not known but close to one
// that is. Short keys are left alone: two edits turn them into anything.
void WarnOfTypos(const config::IniFile& ini, const std::vector<std::string>& known,
                 const std::string& path, std::vector<std::string>& warnings) {
  for (const auto& [section, pairs] : ini.sections) {
    for (const auto& [key, value] : pairs) {
      bool is_known = false;
      const std::string* likely = nullptr;
      size_t best = 3;
      for (const std::string& k : known) {
        size_t d = Distance(key, k);
        is_known = is_known || d == 0;
        if (d < best) {
          best = d;
          likely = &k;
        }
      }
      if (is_known || likely == nullptr || key.size() < 5) continue;
      std::string where = section.empty() ? "" : " in [" + section + "]";
      warnings.push_back(path + ": unknown key \"" + key + "\"" + where +
                         " is ignored; did you mean " + *likely + "?");
    }
  }
}

// "scheme://host[:port]" with scheme http or https and nothing after the
// authority: what a browser sends in Origin.
bool IsOrigin(std::string_view o) {
  size_t rest = o.starts_with("http://") ? 7 : o.starts_with("https://") ? 8 : 0;
  return rest > 0 && o.size() > rest && o.find_first_of("/?#*, \t", rest) == std::string_view::npos;
}

// The settings of answers (compression, CORS) into c; a fault names the key.
std::optional<std::string> ReadAnswerSettings(
    const std::function<std::optional<std::string>(const char*)>& get, AppConfig& c) {
  if (auto v = get("Compress")) {
    auto b = ParseBool(*v);
    if (!b) return "Compress = \"" + *v + "\" is not a boolean";
    c.compress.enabled = *b;
  }
  if (auto v = get("CompressMinSize")) {
    auto n = ParseInt(*v);
    if (!n || *n < 0 || *n > 65536) {
      return "CompressMinSize = \"" + *v + "\" is not a byte count from 0 to 65536";
    }
    c.compress.min_size = static_cast<size_t>(*n);
  }
  if (auto v = get("CorsOrigins")) {
    std::string_view list = *v;
    while (!list.empty()) {
      size_t end = list.find_first_of(", \t");
      std::string_view item = list.substr(0, end);
      if (!item.empty()) {
        if (!IsOrigin(item)) {
          return "CorsOrigins = \"" + *v + "\" holds \"" + std::string(item) +
                 "\", which is not an origin such as https://app.example.com";
        }
        c.cors_origins.emplace_back(item);
      }
      if (end == std::string_view::npos) break;
      list.remove_prefix(end + 1);
    }
  }
  return std::nullopt;
}

// The keys of one file, read into settings: the first fault is kept (and
// no key is read after it), and every key asked for counts as known.
class SettingsReader {
 public:
  SettingsReader(const config::IniFile& ini, std::string run_mode, std::string path)
      : ini_(ini), run_mode_(std::move(run_mode)), path_(std::move(path)) {}

  base::Error error;
  std::vector<std::string> known = {"RunMode", "AppName"};

  // A key in the run mode's section wins over the one outside sections.
  std::optional<std::string> Get(const char* key) {
    known.push_back(key);
    if (error) return std::nullopt;
    if (auto v = ini_.Get(run_mode_, key)) return v;
    return ini_.Get("", key);
  }
  void Text(const char* key, std::string& field) {
    if (auto v = Get(key)) field = *v;
  }
  void Bool(const char* key, bool& field) {
    auto v = Get(key);
    if (!v) return;
    if (auto b = ParseBool(*v)) return void(field = *b);
    Fault(key, *v, "a boolean");
  }
  // A whole number from lo to hi, else the fault naming kind.
  template <class Int>
  void Number(const char* key, int64_t lo, int64_t hi, const char* kind, Int& field) {
    auto v = Get(key);
    if (!v) return;
    auto n = ParseInt(*v);
    if (n && *n >= lo && *n <= hi) return void(field = static_cast<Int>(*n));
    Fault(key, *v, kind);
  }
  // A duration (ParseDuration) from lo to hi milliseconds.
  void Duration(const char* key, int64_t lo, int64_t hi, const char* kind, int64_t& field) {
    auto v = Get(key);
    if (!v) return;
    auto ms = ParseDuration(*v);
    if (ms && *ms >= lo && *ms <= hi) return void(field = *ms);
    Fault(key, *v, kind);
  }
  void Fault(const char* key, const std::string& value, const char* kind) {
    error = base::Error(path_ + ": " + key + " = \"" + value + "\" is not " + kind);
  }

 private:
  const config::IniFile& ini_;
  const std::string run_mode_;
  const std::string path_;
};

constexpr int64_t kDay = 24LL * 60 * 60 * 1000;

std::string FindConfFile(const std::vector<std::string>& folders, const std::string& name) {
  for (const auto& folder : folders) {
    fs::path candidate = fs::path(folder) / "conf" / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return {};
}

// Serving: the listener, bodies, time limits, the admin port.
void ReadServing(SettingsReader& r, AppConfig& c) {
  r.Bool("SessionOn", c.session_on);
  r.Bool("CopyRequestBody", c.copy_request_body);
  r.Bool("AutoRender", c.auto_render);
  r.Text("HTTPAddr", c.http_addr);
  r.Number("HTTPPort", 1, 65535, "a port number", c.http_port);
  r.Number("ShutdownTimeout", 0, 86400, "a number of seconds (0-86400)", c.shutdown_timeout_s);
  r.Number("StreamWaitMax", 1, 100000, "a number of streams (1-100000)", c.stream_wait_max);
  r.Text("AdminAddr", c.admin_addr);
  r.Number("AdminPort", 0, 65535, "a port number", c.admin_port);
  r.Number("MaxMemory", 1, std::numeric_limits<int64_t>::max(), "a positive byte count",
           c.max_memory);
  r.Duration("StatementTimeout", 0, kDay, "a duration (30s, 500ms, 2min; 0 for none; at most 24h)",
             c.statement_timeout_ms);
  r.Duration("SendTimeout", 1, kDay, "a duration (60s, 500ms, 2min; at most 24h)",
             c.send_timeout_ms);
}

void ReadSessions(SettingsReader& r, AppConfig& c) {
  if (auto v = r.Get("SessionStore")) {
    if (boost::beast::iequals(*v, "memory")) {
      c.session_store = "memory";
    } else if (boost::beast::iequals(*v, "postgres")) {
      c.session_store = "postgres";
    } else {
      r.Fault("SessionStore", *v, "memory or postgres");
    }
  }
  r.Text("SessionStoreParams", c.session_store_params);
  r.Duration("SessionStoreTimeout", 1, 60000, "a duration from 1ms to 1min (2s)",
             c.session_store_timeout_ms);
  // A change waits as long as the lease: longer would slow every logout.
  r.Duration("SessionCache", 0, 1000, "a duration up to 1s (50ms; 0 for none)", c.session_cache_ms);
}

void ReadAccounts(SettingsReader& r, AppConfig& c) {
  r.Bool("AddUserOpen", c.add_user_open);
  r.Bool("AccessLog", c.access_log);
  r.Number("LoginFailuresPerLogin", 0, 1000000, "a count (0-1000000)", c.login_failures_per_login);
  r.Number("LoginFailuresPerAddress", 0, 1000000, "a count (0-1000000)",
           c.login_failures_per_address);
  r.Number("LoginThrottleEntries", 100, 10000000, "a count (100-10000000)",
           c.login_throttle_entries);
  r.Duration("LoginFailureWindow", 1000, kDay, "a duration from 1s to 24h (15min)",
             c.login_failure_window_ms);
  if (auto v = r.Get("TrustedProxies")) {
    if (auto list = ParseProxyList(*v)) {
      c.trusted_proxies = std::move(*list);
    } else {
      r.Fault("TrustedProxies", *v, "a list of addresses or networks (10.0.0.1, 10.1.0.0/16)");
    }
  }
}

void ReadStandbys(SettingsReader& r, AppConfig& c) {
  r.Text("ReadParams", c.read_params);
  r.Duration("ReadWait", 0, kDay, "a duration (100ms, 30s, 2min; at most 24h)", c.read_wait_ms);
  r.Duration("ReadMaxLag", 0, kDay, "a duration (100ms, 30s, 2min; at most 24h)",
             c.read_max_lag_ms);
}

}  // namespace

std::vector<std::string> AppConfigFolders(const char* argv0) {
  std::error_code ec;
  std::vector<std::string> out;
  fs::path cwd = fs::current_path(ec);
  if (!ec) out.push_back(cwd.string());
  if (argv0 != nullptr && *argv0 != '\0') {
    fs::path dir = fs::absolute(fs::path(argv0), ec).parent_path();
    // A bare argv0 such as "ws", run in /srv, resolves to /srv/ws, whose parent is the working
    // folder and is not listed again. The list is empty here when the working folder could not be
    // read.
    if (!ec && (out.empty() || dir.lexically_normal() != fs::path(out[0]).lexically_normal())) {
      out.push_back(dir.string());
    }
  }
  return out;
}

AppConfigResult LoadAppConfig(const std::vector<std::string>& folders,
                              std::optional<std::string> run_mode_env) {
  AppConfigResult result;
  if (run_mode_env && run_mode_env->empty()) run_mode_env.reset();
  const std::string path =
      FindConfFile(folders, run_mode_env ? *run_mode_env + ".app.conf" : "app.conf");
  if (path.empty()) return result;
  config::IniResult ini = config::ReadIniFile(path);
  if (ini.error) return {{}, ini.error};  // it names the file
  AppConfig& c = result.value;
  c.conf_path = path;
  if (auto mode = ini.value.Get("", "runmode")) c.run_mode = *mode;
  if (run_mode_env) c.run_mode = *run_mode_env;
  SettingsReader r(ini.value, c.run_mode, path);
  ReadServing(r, c);
  ReadSessions(r, c);
  ReadAccounts(r, c);
  ReadStandbys(r, c);
  if (!r.error) {
    if (auto bad = ReadAnswerSettings([&r](const char* key) { return r.Get(key); }, c)) {
      r.error = base::Error(path + ": " + *bad);
    }
  }
  // Last: every key read above counts as known.
  WarnOfTypos(ini.value, r.known, path, c.warnings);
  result.error = r.error;
  return result;
}

}  // namespace web
