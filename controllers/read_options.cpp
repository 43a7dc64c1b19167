#include "controllers/read_options.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <boost/beast/core/string.hpp>

namespace controllers {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls fn(item) for each comma-separated item of a header value.
template <class Fn>
void EachItem(std::string_view value, Fn fn) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    fn(Trim(value.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

// The media type of an Accept item and its q (1 when not given; 0 when
// malformed, which excludes it).
std::pair<std::string_view, double> MediaRange(std::string_view item) {
  size_t semi = item.find(';');
  std::string_view type = Trim(item.substr(0, semi));
  double q = 1;
  while (semi != std::string_view::npos) {
    item.remove_prefix(semi + 1);
    semi = item.find(';');
    std::string_view param = Trim(item.substr(0, semi));
    if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
      std::string text(param.substr(2));
      char* end = nullptr;
      q = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0' || q < 0 || q > 1) q = 0;
    }
  }
  return {type, q};
}

base::Result<std::optional<uint64_t>> WholeNumber(const std::string& name,
                                                  const std::string& text) {
  base::Result<std::optional<uint64_t>> out;
  if (text.empty()) return out;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.front() == '-' ||
      n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out.error = base::Error(name + " must be a whole number from 0 to " +
                            std::to_string(std::numeric_limits<int64_t>::max()));
    return out;
  }
  out.value = n;
  return out;
}

}  // namespace

RowFormat PreferredFormat(std::string_view accept) {
  RowFormat best = RowFormat::kJson;
  double best_q = -1;
  bool named = false;
  EachItem(accept, [&](std::string_view item) {
    auto [type, q] = MediaRange(item);
    if (q <= 0) return;
    std::optional<RowFormat> f;
    if (boost::beast::iequals(type, "text/csv")) {
      f = RowFormat::kCsv;
    } else if (boost::beast::iequals(type, "application/x-ndjson")) {
      f = RowFormat::kNdjson;
    } else if (boost::beast::iequals(type, "application/json") ||
               boost::beast::iequals(type, "application/*") || type == "*/*") {
      f = RowFormat::kJson;
    }
    if (f && q > best_q) {
      best = *f;
      best_q = q;
      named = true;
    }
  });
  return named ? best : RowFormat::kJson;
}

std::string_view FormatType(RowFormat format) {
  switch (format) {
    case RowFormat::kCsv:
      return "text/csv; charset=utf-8";
    case RowFormat::kNdjson:
      return "application/x-ndjson";
    case RowFormat::kJson:
      break;
  }
  return "application/json; charset=utf-8";
}

bool PrefersExactCount(std::string_view prefer) {
  bool found = false;
  EachItem(prefer, [&](std::string_view item) {
    if (boost::beast::iequals(item, "count=exact")) found = true;
  });
  return found;
}

base::Result<korvo::ReadPage> PageFromRequest(const web::Context& ctx) {
  base::Result<korvo::ReadPage> out;
  auto limit = WholeNumber("limit", ctx.Param("limit"));
  auto offset = WholeNumber("offset", ctx.Param("offset"));
  if (limit.error || offset.error) {
    out.error = limit.error ? limit.error : offset.error;
    return out;
  }
  out.value.limit = limit.value;
  out.value.offset = offset.value;
  out.value.count = PrefersExactCount(ctx.Header("Prefer"));
  return out;
}

std::string ContentRange(uint64_t total, const korvo::ReadPage& page) {
  uint64_t first = page.offset.value_or(0);
  uint64_t rows = total > first ? total - first : 0;
  if (page.limit) rows = std::min(rows, *page.limit);
  if (rows == 0) return "*/" + std::to_string(total);
  return std::to_string(first) + "-" + std::to_string(first + rows - 1) + "/" +
         std::to_string(total);
}

}  // namespace controllers
